/*
 * Picks the bound changes that split a node after its relaxation is solved and returns them as
 * child decisions. choose_branching reads the rule from the child context's options and hands over
 * to a dive, to GUB branching, to strong branching or to the most fractional variable. A dive
 * pairs a diver, which points at the context and may copy data from it on construction, with
 * guided_branching, which asks the diver for a rounded value and then for the score of the value
 * it settles on. The split routines defined here read the point and the bounds from the context
 * and leave it unchanged.
 */
#include "bnb/branching_rules.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "bnb/node.h"
#include "bnb/node_task.h"
#include "bnb/number_text.h"
#include "bnb/strong_branching.h"
#include "core/memory.h"
#include "eval/auto_options.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

// The result lies between 0 and 0.5: 2.7 gives 0.3, and 2.5 gives 0.5 whichever way round breaks
// the tie.
double distanceToInteger(double x) { return std::fabs(x - std::round(x)); }

// Saved types win over the current ones when both exist. A context without either array has no
// binary variables.
bool isBinary(const TX_context* ctx, int64_t j) {
    const int32_t* types = ctx->savedVarTypes ? ctx->savedVarTypes : ctx->varTypes;
    return types && types[j] == TX_VARTYPE_BINARY;
}

// The test is exact, without a tolerance, so a value a rounding error outside its bound counts as
// outside.
bool withinBounds(const TX_context* ctx, int64_t j) {
    return ctx->app_xLoBnds[j] <= ctx->app_x[j] && ctx->app_x[j] <= ctx->app_xUpBnds[j];
}

// Running out of memory keeps its own exception type, so a caller can tell it from a failed read.
[[noreturn]] void readFailed(const char* call, int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("Failed in 'diver' (") + call + "); tarvex_return_code: '" +
                             std::to_string(code) + "'.'");
}

// The context's Jacobian entries (constraint, variable, value).
struct Jacobian {
    std::vector<int> cons, vars;
    std::vector<double> values;
};

// The entry count has to be read first because the value getter writes into arrays the caller has
// sized. Without constraints the API is not called and the result is empty.
Jacobian jacobianOf(TX_context* ctx) {
    Jacobian J;
    if (ctx->app_m <= 0) return J;
    int64_t nnz = 0;
    if (const int code = TX_get_jacobian_nnz(ctx, &nnz)) readFailed("TX_get_jacobian_nnz", code);
    J.cons.resize(static_cast<size_t>(nnz));
    J.vars.resize(static_cast<size_t>(nnz));
    J.values.resize(static_cast<size_t>(nnz));
    if (nnz > 0)
        if (const int code = TX_get_jacobian_values(ctx, J.cons.data(), J.vars.data(), J.values.data()))
            readFailed("TX_get_jacobian_values", code);
    return J;
}

// score[0] is 1 for a value close to an integer and 0 otherwise, and score[1] is the diver's
// rating. Compared in that order, a nearly integral variable comes after the clearly fractional
// ones, however good its rating.
struct GuidedCandidate {
    int64_t index;
    double value;
    double score[2];
};

void addVariableChild(BranchingDecisionList& list, int64_t j, double x, double lower, double upper, double rank) {
    list.push_back(std::make_unique<BranchingDecisionVariable>(j, x, lower, upper, rank));
}

}  // namespace

AbstractDiver::~AbstractDiver() = default;

// ---- the divers ----

double GuidedDiver::get_rounded_value(int64_t j) const {
    // The guide need not lie near x: with x = 2.4 and a guide of 7 the distances are 5 and 4, so
    // the result is 3, not 7.
    const double x = context->app_x[j];
    const double down = std::floor(x), up = std::ceil(x);
    return std::fabs(guide[j] - down) < std::fabs(guide[j] - up) ? down : up;
}

double GuidedDiver::get_score(int64_t j, double v) const { return std::fabs(guide[j] - v); }

// Both arrays are filled once, so the diver describes the context as it was on construction. A
// variable with entries in three rows gets a count of 3.
VectorlengthDiver::VectorlengthDiver(TX_context* ctx) : AbstractDiver(ctx) {
    const size_t n = static_cast<size_t>(std::max(ctx->app_n, 0));
    column_counts.assign(n, 0);
    gradient_.assign(n, 0.0);
    if (n > 0)
        if (const int code = TX_get_objgrad_values_all(ctx, gradient_.data()))
            readFailed("TX_get_objgrad_values_all", code);
    for (const int j : jacobianOf(ctx).vars) ++column_counts[static_cast<size_t>(j)];
}

// Minimizing with a positive gradient goes down, as does maximizing with a negative one.
// Everything else goes up, a zero gradient included.
double VectorlengthDiver::get_rounded_value(int64_t j) const {
    const double x = context->app_x[j];
    const double g = gradient_[static_cast<size_t>(j)];
    const int32_t goal = context->objectiveGoal;
    const bool down = (goal == TX_OBJGOAL_MINIMIZE && g > 0.0) || (goal == TX_OBJGOAL_MAXIMIZE && g < 0.0);
    return down ? std::floor(x) : std::ceil(x);
}

// Moving from 3.4 to 3 with gradient 2 and three constraints gives (-0.8 + 1e-5) / 4, about -0.2.
// The added 1 keeps the division defined for a variable in no constraint, and the 1e-5 lets the
// count still separate variables whose gradient is zero.
double VectorlengthDiver::get_score(int64_t j, double v) const {
    const size_t k = static_cast<size_t>(j);
    return ((v - context->app_x[j]) * gradient_[k] + 1e-5) / static_cast<double>(column_counts[k] + 1);
}

// This takes two passes over the entries: the first gathers each row's Euclidean norm, the second
// adds the scaled coefficients to the locks. The norms must be complete before the first division.
CoefficientDiver::CoefficientDiver(TX_context* ctx) : AbstractDiver(ctx) {
    const size_t n = static_cast<size_t>(std::max(ctx->app_n, 0));
    up_locks.assign(n, 0.0);
    down_locks.assign(n, 0.0);
    const Jacobian J = jacobianOf(ctx);
    std::vector<double> norm(static_cast<size_t>(std::max(ctx->app_m, 0)), 0.0);
    for (size_t k = 0; k < J.values.size(); ++k) norm[static_cast<size_t>(J.cons[k])] += J.values[k] * J.values[k];
    for (double& r : norm) r = std::sqrt(r);
    const double range = ctx->options.bndrange;
    for (size_t k = 0; k < J.values.size(); ++k) {
        const int i = J.cons[k];
        const size_t j = static_cast<size_t>(J.vars[k]);
        const double c = J.values[k];
        const double r = norm[static_cast<size_t>(i)];
        // A row of zero norm is left unscaled, which avoids a division by zero.
        const double scaled = r > 0.0 ? c / r : c;
        // Bounds at or beyond bndrange in size count as absent and lock nothing, while an equality
        // row contributes to both directions. For 3x + 4y <= 10 without a lower bound the norm is
        // 5, so x gains an up lock of 0.6 and y one of 0.8.
        if (ctx->app_cLoBnds[i] > -range) {
            if (c < 0.0)
                up_locks[j] += -scaled;
            else
                down_locks[j] += scaled;
        }
        if (ctx->app_cUpBnds[i] < range) {
            if (c > 0.0)
                up_locks[j] += scaled;
            else
                down_locks[j] += -scaled;
        }
    }
}

// Equal locks round down, which includes a variable without any lock.
double CoefficientDiver::get_rounded_value(int64_t j) const {
    const size_t k = static_cast<size_t>(j);
    const double x = context->app_x[j];
    return down_locks[k] > up_locks[k] ? std::ceil(x) : std::floor(x);
}

// The target value plays no part. A variable with no lock in one direction scores 0, the smallest
// possible score, since the weights are sums of non-negative terms.
double CoefficientDiver::get_score(int64_t j, double) const {
    const size_t k = static_cast<size_t>(j);
    return std::fmin(up_locks[k], down_locks[k]);
}

// With a reference of 5 and x = 3.4 the line runs downwards, so the result is 3; a reference of 1
// would give 4. Without a direction, when both are equal, the nearest integer is taken.
double LineSearchDiver::get_rounded_value(int64_t j) const {
    const double x = context->app_x[j];
    if (reference[j] > x) return std::floor(x);
    if (reference[j] < x) return std::ceil(x);
    return std::round(x);
}

// For reference 5, x = 3.4 and v = 3 the score is 0.4 / 1.6 = 0.25. The equality test comes first
// because the divisor would be zero there.
double LineSearchDiver::get_score(int64_t j, double v) const {
    const double x = context->app_x[j];
    if (reference[j] == x) return std::numeric_limits<double>::infinity();
    return std::fabs(v - x) / std::fabs(reference[j] - x);
}

// The result points into the context's own array, so it must not be used after set_guide_point has
// resized that array.
const double* first_guide_point(const TX_context* ctx) {
    if (!ctx->guidePoints || ctx->guidePointCount < 1 || ctx->guidePointLength != ctx->app_n) return nullptr;
    return ctx->guidePoints;
}

// The array is resized before the copy, so `point` must not lie in the old list. The stored length
// has to equal app_n, or first_guide_point will ignore the point.
void set_guide_point(TX_context* ctx, const double* point) {
    const int64_t n = ctx->app_n;
    resizeDoubleArray(ctx, &ctx->guidePoints, static_cast<size_t>(n));
    std::copy(point, point + n, ctx->guidePoints);
    ctx->guidePointCount = 1;
    ctx->guidePointLength = n;
}

// ---- most-fractional branching ----

bool prefer_candidate(const TX_context* ctx, int64_t i, int64_t j) {
    // The keys are tried in turn, and a later one matters only when the earlier ones tie. Two
    // candidates equal in all of them give false both ways round, so a scan that replaces its best
    // on true keeps the earlier one.
    const int32_t* priorities = ctx->branchPriorityCount > 0 ? ctx->branchPriorities : nullptr;
    if (priorities && priorities[i] != priorities[j]) return priorities[i] > priorities[j];
    if (withinBounds(ctx, i) != withinBounds(ctx, j)) return withinBounds(ctx, i);
    if (isBinary(ctx, i) != isBinary(ctx, j)) return isBinary(ctx, i);
    return distanceToInteger(ctx->app_x[i]) > distanceToInteger(ctx->app_x[j]);
}

// The caller must make sure that some integer variable is fractional beyond the tolerance and
// within its bounds; otherwise this throws instead of returning an empty list.
BranchingDecisionList most_fractional_branching(const TX_context* ctx) {
    const double tol = ctx->options.mip_integer_tol;
    int32_t best = -1;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerVar(ctx, j) || !withinBounds(ctx, j) || distanceToInteger(ctx->app_x[j]) <= tol) continue;
        // Values outside their bounds were skipped above, so the bounds key of prefer_candidate
        // cannot decide here. On a full tie the lowest index stays.
        if (best < 0 || prefer_candidate(ctx, j, best)) best = j;
    }
    if (best < 0) throw std::logic_error("No variable found to branch on in variable branching.");
    BranchingDecisionList list;
    make_variable_children(list, best, ctx->app_xLoBnds[best], ctx->app_xUpBnds[best], ctx->app_x[best]);
    return list;
}

// Splits the integer variable with the widest domain and needs no fractional value, so it also
// works at an integral point. The list is empty when no integer variable has two integers left to
// choose from.
BranchingDecisionList split_unfixed_integer(const TX_context* ctx) {
    const double tol = ctx->options.mip_integer_tol;
    // The domain within presolve's working bounds too: a decision may not
    // reach outside them.
    const auto domain = [&](int32_t j) {
        double lo = ctx->app_xLoBnds[j], up = ctx->app_xUpBnds[j];
        if (ctx->workVarLo && ctx->workVarUp) {
            lo = std::fmax(lo, ctx->workVarLo[j]);
            up = std::fmin(up, ctx->workVarUp[j]);
        }
        // The tolerance keeps a bound with a rounding error from losing an integer: with 1e-6, a
        // lower bound of 2.0000001 becomes 2, not 3.
        return std::pair<double, double>(std::ceil(lo - tol), std::floor(up + tol));
    };
    int32_t best = -1;
    double widest = 0.0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerVar(ctx, j)) continue;
        const auto [lo, up] = domain(j);
        if (!(up > lo)) continue;
        if (best < 0 || up - lo > widest) {
            best = j;
            widest = up - lo;
        }
    }
    BranchingDecisionList list;
    if (best < 0) return list;
    const auto [lo, up] = domain(best);
    // The split point lies between two integers, so that neither child holds
    // the other's values and the pseudo-costs see a distance of one half.
    double v = std::clamp(std::round(ctx->app_x[best]), lo, up);
    // Stepping back from the upper end leaves the upper child at least one integer. For the domain
    // [0, 3] and x = 2.9, v goes from 3 to 2, the split point is 2.5 and the children are [0, 2]
    // and [3, 3].
    if (v >= up) v = up - 1.0;
    const double split = v + 0.5;
    addVariableChild(list, best, split, lo, v, 0.0);
    addVariableChild(list, best, split, v + 1.0, up, 1.0);
    return list;
}

// ---- guided branching ----

BranchingDecisionList guided_branching(const NodeNLPBB& node, const TX_context* ctx, const AbstractDiver& diver) {
    const double tol = ctx->options.mip_integer_tol;
    const double* x = ctx->app_x;
    const double* lower = ctx->app_xLoBnds;
    const double* upper = ctx->app_xUpBnds;
    // N counts the unfixed variables, continuous ones included; F and NI count the integer
    // candidates that are clearly fractional and nearly integral.
    int64_t N = 0, F = 0, NI = 0;
    std::vector<GuidedCandidate> candidates;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (is_variable_fixed(ctx, j)) continue;
        ++N;
        const double d = distanceToInteger(x[j]);
        if (!isIntegerVar(ctx, j) || d <= tol) continue;
        // Unless a bound decides first, a nearly integral value is sent to the farther of its two
        // neighbours without asking the diver: 2.995 goes to 2 and 3.004 to 4.
        const bool near = d <= 0.01;
        ++(near ? NI : F);
        double v;
        // A bound between x and its neighbouring integer takes precedence: x = 1.98 with a lower
        // bound of 2 gives 2, since the floor of 1 is not allowed.
        if (lower[j] > std::floor(x[j]))
            v = lower[j];
        else if (std::ceil(x[j]) > upper[j])
            v = upper[j];
        else if (near)
            v = std::round(x[j]) == std::floor(x[j]) ? std::ceil(x[j]) : std::floor(x[j]);
        else
            v = diver.get_rounded_value(j);
        // Floor and ceiling both lie within the bounds once the cases above are passed, so these
        // checks catch crossed bounds or a diver that returns some other value.
        const std::string head = "Branching value '" + fixed_text(v) + "' for variable '" + std::to_string(j);
        if (v < lower[j])
            throw std::logic_error(head + "' is strictly lesser than its lower bound '" + fixed_text(lower[j]) + "'.");
        if (v > upper[j])
            throw std::logic_error(head + "' is strictly greater than its upper bound '" + fixed_text(upper[j]) + "'.");
        candidates.push_back({j, v, {near ? 1.0 : 0.0, diver.get_score(j, v)}});
    }
    if (candidates.empty()) throw std::logic_error("No variable found to branch on in guided branching.");
    // Equal scores keep index order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const GuidedCandidate& a, const GuidedCandidate& b) {
        return std::lexicographical_compare(a.score, a.score + 2, b.score, b.score + 2);
    });

    BranchingDecisionList list;
    if (N >= 64) {
        // The dive fixes many variables per node near the root and fewer as it
        // goes deeper; the size depends on the depth and the root only, so
        // every node of a dive finds it again.
        const NodeNLPBB* root = &node;
        while (const NodeNLPBB* up = root->parent_node()) root = up;
        int64_t R = N;
        if (const TX_context* rc = root->stored_context.get()) {
            R = 0;
            for (int32_t j = 0; j < rc->app_n; ++j)
                if (!is_variable_fixed(rc, j)) ++R;
        }
        for (int64_t k = 0; k <= node.depth; ++k) {
            // R is the number of variables meant to stay unfixed. It halves until it reaches 0 and
            // then drops by one per level. From 1000 it goes 500, 250, 125 and so on, is 0 after
            // ten steps and passes -32 at depth 42, where the dive ends with an empty list.
            R = std::min(R / 2, R - 1);
            if (R < -32) return list;
        }
        int64_t K = N - std::max<int64_t>(R, 0);
        // Nearly integral variables are fixed in bulk only when no clearly fractional one is left.
        // A K of 1 falls through to the single-variable split below.
        K = std::min(K, F >= 1 ? F : NI);
        if (K != 1) {
            auto dive = std::make_unique<BranchingDecisionVariables>();
            for (int64_t k = 0; k < K; ++k) {
                const GuidedCandidate& c = candidates[static_cast<size_t>(k)];
                dive->decisions.emplace_back(c.index, x[c.index], c.value, c.value, 0.0);
            }
            // This is the node's only child, so points that differ from the fixed values are not
            // explored below this node.
            list.push_back(std::move(dive));
            return list;
        }
    }
    // The children cover the values below v, above v and v itself, and a side without room is left
    // out. With x = 3.3, v = 3 and bounds [0, 5] they are [0, 2] with rank 1, [4, 5] with rank 2
    // and [3, 3] with rank 0. The ranks set the preference, so the fixing may come last in the
    // list.
    const GuidedCandidate& best = candidates.front();
    const int64_t j = best.index;
    const double v = best.value, xj = x[j], l = lower[j], u = upper[j];
    if (v - 1 >= l) addVariableChild(list, j, xj, l, v - 1, xj - std::floor(xj) <= 0.5 ? 1.0 : 2.0);
    if (v + 1 <= u) addVariableChild(list, j, xj, v + 1, u, std::ceil(xj) - xj <= 0.5 ? 1.0 : 2.0);
    addVariableChild(list, j, xj, v, v, 0.0);
    return list;
}

// ---- the dispatch ----

BranchingDecisionList choose_branching(NodeTask& task, NodeTaskDynamicData& data, TX_context* child) {
    // Tasks with restart id 0 ignore the configured rule altogether.
    if (task.task_info().restart_id == 0) return most_fractional_branching(child);
    const int32_t rule = child->options.mip_branchrule;
    switch (rule) {
        // The diver is a temporary that lives until guided_branching returns. That is enough, as
        // the decisions hold copies of the numbers and no reference to it.
        case 4: return guided_branching(*task.node, child, GuidedDiver(child, child->app_x));
        case 5: return guided_branching(*task.node, child, VectorlengthDiver(child));
        case 6: return guided_branching(*task.node, child, CoefficientDiver(child));
        case 7:
        case 8:
            // Without a guide point there is nothing to dive towards.
            if (const double* guide = first_guide_point(child)) {
                if (rule == 7) return guided_branching(*task.node, child, GuidedDiver(child, guide));
                return guided_branching(*task.node, child, LineSearchDiver(child, guide));
            }
            return most_fractional_branching(child);
        default: break;
    }
    // An empty result means that no set qualified, and the choice goes on to the rules below. The
    // GUB list comes from the machine's context, not from the child.
    if (child->options.mip_gub_branch == 1) {
        BranchingDecisionList gub = gub_branching(child, task.machine().context->mipGubList);
        if (!gub.empty()) return gub;
    }
    if (rule != 2 && rule != 3) return most_fractional_branching(child);
    // Rule 3 measures every candidate it keeps.
    BranchingResult result = select_strong_branching_candidates(task, data, child, rule == 3);
    // Strong branching can return tasks besides its decisions. They are moved to the machine here,
    // since whatever stays in the result is destroyed with it.
    for (std::unique_ptr<treesearch::AbstractTask>& t : result.tasks) task.machine().add_task(&task, std::move(t));
    // The explicit move is needed: the list is a member of a local object and holds unique
    // pointers, which cannot be copied.
    return std::move(result.decisions);
}

}  // namespace tarvex
