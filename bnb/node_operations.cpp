// The operations a node task runs on its solved child: pseudo-cost updates,
// the duals test and reduced-cost fixing of linear nodes, the bound check of
// a node's point, the cut counters, and the children.
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "bnb/node_task.h"
#include "bnb/number_text.h"
#include "eval/auto_options.h"

namespace tarvex {

namespace {

bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }

// Splits a failed dual read into two exceptions: running out of memory becomes std::bad_alloc, so
// a caller can tell it from a solver failure, which carries the return code in its text.
[[noreturn]] void dualReadFailed(int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error("Failed in 'process' (TX_get_con_dual_value); tarvex_return_code: '" +
                             std::to_string(code) + "'.'");
}

[[noreturn]] void reducedCostReadFailed(const char* getter, int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("Failed in 'reduced_costs' (") + getter + "); tarvex_return_code: '" +
                             std::to_string(code) + "'.'");
}

// rc_j = g_j + sum_i lambda_i J_ij at the child's solution.
struct ReducedCosts {
    // Kept beside rc because the error text of reduced_cost_fixing reports it.
    std::vector<double> gradient;
    std::vector<double> rc;
    double z = 0.0;
    double tol = 0.0;
};

// Starts from the objective gradient and adds the multiplier-weighted Jacobian. Without
// constraints rc stays the gradient. The child must already be solved; a getter that fails throws
// instead of leaving partial values.
ReducedCosts reducedCosts(TX_context* child) {
    const size_t n = static_cast<size_t>(std::max(child->app_n, 0));
    const size_t m = static_cast<size_t>(std::max(child->app_m, 0));
    ReducedCosts r;
    r.gradient.assign(n, 0.0);
    if (const int code = TX_get_objgrad_values_all(child, r.gradient.data()))
        reducedCostReadFailed("TX_get_objgrad_values_all", code);
    r.rc = r.gradient;
    if (m > 0) {
        int64_t nnz = 0;
        if (const int code = TX_get_jacobian_nnz(child, &nnz))
            reducedCostReadFailed("TX_get_jacobian_nnz", code);
        std::vector<int> cons(static_cast<size_t>(nnz)), vars(static_cast<size_t>(nnz));
        std::vector<double> values(static_cast<size_t>(nnz));
        std::vector<double> lambda(m);
        // An empty vector may hand out a null data pointer, so the getter is called only when
        // there are entries to fill.
        if (nnz > 0)
            if (const int code = TX_get_jacobian_values(child, cons.data(), vars.data(), values.data()))
                reducedCostReadFailed("TX_get_jacobian_values", code);
        if (const int code = TX_get_con_dual_values_all(child, lambda.data()))
            reducedCostReadFailed("TX_get_con_dual_values_all", code);
        // The Jacobian comes as (constraint, variable, value) triplets in no assumed order, so
        // each entry is added to its variable's sum.
        for (size_t k = 0; k < values.size(); ++k)
            r.rc[static_cast<size_t>(vars[k])] += lambda[static_cast<size_t>(cons[k])] * values[k];
    }
    if (const int code = TX_get_obj_value(child, &r.z))
        reducedCostReadFailed("TX_get_obj_value", code);
    // Relative for large objectives, with a floor near zero: z = 2000 gives 0.002, z = 0.5 gives
    // 1e-6.
    r.tol = std::fmax(1e-6, 1e-6 * std::fabs(r.z));
    return r;
}

}  // namespace

// Adds one observed objective change per unit of branching distance, from parent value a to child
// value b. The divisor keeps its sign, so with a = 10, b = 12 and x = 2.4 down adds 2 / -0.4 = -5
// and up adds 2 / 0.6 = 3.33. x must be fractional, or the divisor is zero. A direction other than
// 0 or 1 changes nothing.
void update_pseudo_costs(PseudoCostEntry& entry, double a, double b, double x, int direction) {
    if (direction == 0) {
        ++entry.down_count;
        entry.down_sum += (b - a) / (std::floor(x) - x);
    } else if (direction == 1) {
        ++entry.up_count;
        entry.up_sum += (b - a) / (std::ceil(x) - x);
    }
}

// Tests the sign of the reduced cost at each unfixed integer variable that sits on a bound. When
// it returns false, process_task takes the optimum as unproven, so the node is solved again or
// branched rather than pruned on that value.
bool lp_duals_are_consistent(const TarvexTask&, TX_context* child) {
    const ReducedCosts r = reducedCosts(child);
    const bool max = maximising(child);
    const double itol = child->options.mip_integer_tol;
    for (int32_t j = 0; j < child->app_n; ++j) {
        // A fixed variable sits on both bounds at once, where either sign is valid.
        if (!isIntegerVar(child, j) || is_variable_fixed(child, j)) continue;
        const double x = child->app_x[j];
        const double rc = r.rc[static_cast<size_t>(j)];
        // When minimising, a negative reduced cost at the lower bound means that raising x would
        // still improve the objective, so the point is not optimal. Maximising mirrors the signs,
        // and the upper bound mirrors them again.
        if (std::fabs(x - child->app_xLoBnds[j]) <= itol && (max ? rc > r.tol : rc < -r.tol)) return false;
        if (std::fabs(x - child->app_xUpBnds[j]) <= itol && (max ? rc < -r.tol : rc > r.tol)) return false;
    }
    return true;
}

// Finds integer variables that cannot leave their bound without the objective passing the cutoff,
// and records them in the node. An infinite cutoff, as node_cutoff gives with neither an incumbent
// nor a user cutoff, fixes nothing. A wrong sign throws here, since process_task has already put
// an optimal child through lp_duals_are_consistent.
void reduced_cost_fixing(TarvexTask& task, TX_context* child, double cutoff) {
    const ReducedCosts r = reducedCosts(child);
    const bool max = maximising(child);
    const double itol = child->options.mip_integer_tol;
    for (int32_t j = 0; j < child->app_n; ++j) {
        if (!isIntegerVar(child, j) || is_variable_fixed(child, j)) continue;
        const double x = child->app_x[j];
        const double lb = child->app_xLoBnds[j];
        const double ub = child->app_xUpBnds[j];
        const double rc = r.rc[static_cast<size_t>(j)];
        // The texts are made only for the error: this loop runs at every
        // linear node, over every integer variable.
        const auto head = [&] {
            return "reduced_costs - variable_id: " + std::to_string(j) + "; lb: " + fixed_text(lb) +
                   "; x: " + fixed_text(x) + "; ub: " + fixed_text(ub);
        };
        const auto tail = [&] {
            return "; rc: " + fixed_text(rc) + "; relobj: " + fixed_text(r.z) + "; tol: " + fixed_text(r.tol) +
                   "; cutoff: " + fixed_text(cutoff) + ".";
        };
        if (std::fabs(x - lb) <= itol) {
            if (max ? rc > r.tol : rc < -r.tol)
                throw std::logic_error(head() + "; obj: " + fixed_text(r.gradient[static_cast<size_t>(j)]) + tail());
            // An integer variable leaves its bound by at least one unit, which costs at least rc.
            // Minimising with z = 100, rc = 7 and cutoff 105, 107 > 105 fixes it at lb; a tie with
            // the cutoff does not.
            if (max ? r.z + rc < cutoff : r.z + rc > cutoff) task.node->reduced_cost_fixings.emplace_back(j, lb);
        }
        if (std::fabs(x - ub) <= itol) {
            if (max ? rc < -r.tol : rc > r.tol) throw std::logic_error(head() + tail());
            // At the upper bound the step goes down, so rc is subtracted: z = 100 and rc = -7
            // again give 107.
            if (max ? r.z - rc < cutoff : r.z - rc > cutoff) task.node->reduced_cost_fixings.emplace_back(j, ub);
        }
    }
}

// Throws when an integer variable has a fractional value outside the child's bounds by more than
// ftol. integer_feasible passes over variables outside their bounds, so process_task runs this
// check before it on nonlinear nodes.
void check_node_bounds(const TarvexTask& task, TX_context* child) {
    const TX_context* ctx = task.machine().context;
    const double itol = ctx->options.mip_integer_tol;
    // Violations within the child's feasibility tolerance are the solver's
    // accuracy, not an inconsistency of the node.
    const double ftol = std::fmin(child->feasScaleFactor * child->options.feastol, child->options.feastol_abs);
    const auto text = [&](int32_t j, bool lower) {
        const double* pre = lower ? child->presolveVarLo : child->presolveVarUp;
        const double* tight = lower ? child->workVarLo : child->workVarUp;
        // Stands in for the presolve bounds in the message when the child has no such arrays.
        const double nan = std::nan("");
        std::string s = "variable_id: " + std::to_string(j) +
                        "; tarvex_context_orig->app_xLoBnds[variable_id]: " + fixed_text(ctx->app_xLoBnds[j]) +
                        "; tarvex_context_orig->app_xUpBnds[variable_id]: " + fixed_text(ctx->app_xUpBnds[j]);
        s += lower ? "; tarvex_context->app_xLoPresolve[variable_id]: " : "; tarvex_context->app_xUpPresolve[variable_id]: ";
        s += fixed_text(pre ? pre[j] : nan);
        s += lower ? "; tarvex_context->app_xLoTight[variable_id]: " : "; tarvex_context->app_xUpTight[variable_id]: ";
        s += fixed_text(tight ? tight[j] : nan);
        s += "; tarvex_context->app_x[variable_id] = " + fixed_text(child->app_x[j]);
        s += lower ? " < tarvex_context->app_xLoBnds[variable_id] = " : " > tarvex_context->app_xUpBnds[variable_id] = ";
        s += fixed_text(lower ? child->app_xLoBnds[j] : child->app_xUpBnds[j]) + ".";
        return s;
    };
    for (int32_t j = 0; j < child->app_n; ++j) {
        if (!isIntegerVar(ctx, j)) continue;
        const double x = child->app_x[j];
        if (std::fabs(x - std::round(x)) <= itol) continue;
        const bool below = x < child->app_xLoBnds[j] - ftol;
        const bool above = x > child->app_xUpBnds[j] + ftol;
        if (!below && !above) continue;
        std::printf("%.15g\n", x);
        throw std::logic_error(text(j, below));
    }
}

// Expects the cuts to be the child's last rows, in list order: with 50 rows and 4 cuts they are
// rows 46 to 49. It must run before drop_inactive_cuts, which breaks that match.
void count_active_cuts(const TarvexTask& task, NodeTaskDynamicData& data, TX_context* child,
                       const std::vector<CutPtr>& cuts) {
    const bool root = !task.node->parent;
    if (root) ++data.root_cut_samples;
    ++data.tree_cut_samples;
    const int64_t first = static_cast<int64_t>(child->app_m) - static_cast<int64_t>(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        // A null entry is not counted but still takes up its row number.
        if (!cuts[i]) continue;
        CutFamilyCounters& k = data.cut_counters[static_cast<size_t>(cuts[i]->type())];
        if (root) ++k.root_in;
        ++k.tree_in;
        double multiplier = 0.0;
        if (const int code = TX_get_con_dual_value(child, static_cast<int>(first + static_cast<int64_t>(i)), &multiplier))
            dualReadFailed(code);
        // The magnitude is compared because the multiplier's sign may go either way;
        // drop_inactive_cuts uses the same threshold.
        if (std::fabs(multiplier) > 0.01) {
            if (root) ++k.root_active;
            ++k.tree_active;
        }
    }
}

// Keeps only cuts whose multiplier exceeds 0.01 in magnitude. Afterwards positions in the list no
// longer give row numbers of this child.
void drop_inactive_cuts(const TarvexTask&, TX_context* child, std::vector<CutPtr>& cuts) {
    const int64_t first = static_cast<int64_t>(child->app_m) - static_cast<int64_t>(cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (!cuts[i]) continue;
        double multiplier = 0.0;
        if (const int code = TX_get_con_dual_value(child, static_cast<int>(first + static_cast<int64_t>(i)), &multiplier))
            dualReadFailed(code);
        if (std::fabs(multiplier) <= 0.01) cuts[i].reset();
    }
    // Erasing waits until all multipliers are read, because removing an entry earlier would shift
    // the later ones off their rows.
    std::erase_if(cuts, [](const CutPtr& cut) { return !cut; });
}

// Adds the new children to created_tasks, from which publish_node raises the count of open nodes.
void create_child_nodes(NodeTask& task, NodeTaskDynamicData& data, BranchingDecisionList& decisions) {
    data.created_tasks += create_child_nodes(task, decisions);
}

// Queues one node task per decision and returns their number; an empty list creates none. The
// node's bound and relaxation value must be final by now, as the children copy them for their
// priority and first pruning test.
int64_t create_child_nodes(TarvexTask& task, BranchingDecisionList& decisions) {
    const int64_t count = static_cast<int64_t>(decisions.size());
    task.node->child_bounds.reserve(task.node->child_bounds.size() + static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        auto child = NodeNLPBB::make();
        child->parent = task.node;
        child->depth = task.node->depth + 1;
        child->index = k;
        // With three decisions the children get 2, 1 and 0.
        child->later_siblings = count - 1 - k;
        child->bound = task.node->bound;
        child->relaxation_value = task.node->relaxation_value;
        child->decision = std::move(decisions[static_cast<size_t>(k)]);
        // Read before the next statement moves the child away and leaves this pointer null.
        task.node->child_bounds.push_back(child->bound);
        // Round -1 makes the child begin with its first relaxation, before any cut round. Given no
        // point, build_attempt looks for a stored one up the ancestors.
        NodeTask::add(&task, std::move(child), -1, nullptr, 0);
    }
    // The entries were moved from and hold no usable decisions any more.
    decisions.clear();
    return count;
}

}  // namespace tarvex
