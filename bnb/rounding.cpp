#include "bnb/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "bnb/node_task.h"
#include "bnb/number_text.h"
#include "core/error_measures.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"

namespace tarvex {

namespace {

constexpr const char* kCodes[] = {"TRV0", "TRV1", "TRVL", "TRVU", "DRDG", "URDG", "FRDG", "CRDG",
                                  "LRDG", "PRDG", "GRDG", "RRDG", "FCRD", "FRRD", "LFCR"};

enum Rule : int {
    kTrivialZero = 0,
    kTrivialOne,
    kTrivialLower,
    kTrivialUpper,
    kDown,
    kUp,
    kNearest,
    kDirections,
    kLine,
    kNoRuleP,
    kNoRuleG,
    kParity,
    kNearDirections,
    kNearParity,
    kLineNearDirections,
};

// A point under construction: values and the variables a stage decided.
struct Rounded {
    std::vector<double> value;
    std::vector<char> decided;
    explicit Rounded(int32_t n) : value(static_cast<size_t>(std::max(n, 0)), 0.0), decided(value.size(), 0) {}
};

struct IntegerBox {
    double lo;
    double hi;
};

IntegerBox integerBox(const TX_context* ctx, int32_t j) {
    const double t = ctx->options.mip_integer_tol;
    return {std::floor(ctx->app_xLoBnds[j] + t), std::ceil(ctx->app_xUpBnds[j] - t)};
}

// The box's nearest member to v.
double clampToBox(double v, IntegerBox box) { return std::min(std::max(v, box.lo), box.hi); }

// Nearest member of the box to a: a inside, else the nearer end.
double boxMemberNearest(double a, IntegerBox box) {
    if (box.lo <= a && a <= box.hi) return a;
    return box.hi <= a ? box.hi : box.lo;
}

// Outside-the-box step shared by the box step and the snap: a value the box
// reaches, or NaN when x lies inside it. Points far outside land on the box.
double outsideBox(double x, double t, IntegerBox box) {
    if (box.lo > std::floor(x + t)) return clampToBox(std::floor(x + t) + 1.0, box);
    if (box.hi < std::ceil(x - t)) return clampToBox(std::ceil(x - t) - 1.0, box);
    return NAN;
}

void boxStep(TX_context* ctx, const double* x, bool up, Rounded& r) {
    const double t = ctx->options.mip_integer_tol;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        double v = x[j];
        if (isIntegerVar(ctx, j)) {
            v = outsideBox(x[j], t, integerBox(ctx, j));
            if (std::isnan(v)) v = up ? std::ceil(x[j]) : std::floor(x[j]);
        }
        r.value[j] = v;
        r.decided[j] = 1;
    }
}

void snap(TX_context* ctx, const double* x, Rounded& r) {
    const double t = ctx->options.mip_integer_tol;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerVar(ctx, j)) {
            r.value[j] = x[j];
            r.decided[j] = 1;
            continue;
        }
        double v = outsideBox(x[j], t, integerBox(ctx, j));
        if (std::isnan(v) && std::floor(x[j] + t) == std::ceil(x[j] - t)) v = std::floor(x[j] + t);
        if (std::isnan(v)) continue;
        r.value[j] = v;
        r.decided[j] = 1;
    }
}

void roundWithin(const double* x, double d, Rounded& r) {
    for (size_t j = 0; j < r.value.size(); ++j) {
        if (r.decided[j]) continue;
        const double nearest = std::round(x[j]);
        if (std::fabs(x[j] - nearest) <= d) {
            r.value[j] = nearest;
            r.decided[j] = 1;
        }
    }
}

void referenceRule(TX_context* ctx, const double* x, const double* root, double minDistance, Rounded& r) {
    const double t = ctx->options.mip_integer_tol;
    for (size_t j = 0; j < r.value.size(); ++j) {
        if (r.decided[j]) continue;
        const double ref = root ? root[j] : x[j];
        if (std::fabs(ref - x[j]) < minDistance) continue;
        r.value[j] = ref > x[j] ? std::floor(x[j] + t) : ref < x[j] ? std::ceil(x[j] - t) : std::round(x[j]);
        r.decided[j] = 1;
    }
}

void parityRule(TX_context* ctx, const double* x, Rounded& r) {
    const double t = ctx->options.mip_integer_tol;
    int64_t s = 0;
    for (size_t j = 0; j < r.value.size(); ++j)
        if (!r.decided[j]) s += static_cast<int64_t>(j);
    for (size_t j = 0; j < r.value.size(); ++j) {
        if (r.decided[j]) continue;
        r.value[j] = (s % 2 != 0) ? std::floor(x[j] + t) : std::ceil(x[j] - t);
        r.decided[j] = 1;
        s += static_cast<int64_t>(j);
    }
}

// Rounds toward the side the nearly active constraints push each variable;
// a failed evaluation leaves the undecided variables at 0.
void directionRule(TX_context* ctx, const double* x, Rounded& r) {
    FirstOrderValues values;
    if (!evaluate_first_order(ctx, x, values)) return;
    const std::vector<double>& c = values.c;
    const std::vector<double>& jac = values.jacobian;
    const int64_t nnz = static_cast<int64_t>(jac.size());
    const double t = ctx->options.mip_integer_tol;
    const double range = ctx->options.bndrange;
    std::vector<double> norm(c.size(), 0.0);
    for (int64_t k = 0; k < nnz; ++k) norm[ctx->jacIndexCons[k]] += jac[k] * jac[k];
    for (double& v : norm) v = std::sqrt(v);
    std::vector<double> score(r.value.size(), 0.0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = ctx->jacIndexCons[k];
        const int32_t j = ctx->jacIndexVars[k];
        const double q = norm[i] != 0.0 ? jac[k] / norm[i] : jac[k];
        const double lo = ctx->app_cLoBnds[i];
        const double up = ctx->app_cUpBnds[i];
        if (lo > -range && c[i] - lo <= 0.01 * std::max(1.0, std::fabs(lo))) score[j] += q;
        if (up < range && up - c[i] <= 0.01 * std::max(1.0, std::fabs(up))) score[j] -= q;
    }
    for (size_t j = 0; j < r.value.size(); ++j) {
        if (r.decided[j]) continue;
        r.value[j] = score[j] > 0 ? std::ceil(x[j] - t) : score[j] < 0 ? std::floor(x[j] + t) : std::round(x[j]);
        r.decided[j] = 1;
    }
}

// The four trivial rules set every variable, continuous ones too.
std::vector<double> trivial(TX_context* ctx, int rule) {
    std::vector<double> y(static_cast<size_t>(std::max(ctx->app_n, 0)));
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const IntegerBox box = integerBox(ctx, j);
        switch (rule) {
            case kTrivialZero: y[j] = boxMemberNearest(0.0, box); break;
            case kTrivialOne: y[j] = boxMemberNearest(1.0, box); break;
            case kTrivialLower: y[j] = box.lo; break;
            default: y[j] = box.hi; break;
        }
    }
    return y;
}

std::vector<double> threshold(TX_context* ctx, const double* x, double d, bool up) {
    Rounded r(ctx->app_n);
    snap(ctx, x, r);
    roundWithin(x, d, r);
    for (size_t j = 0; j < r.value.size(); ++j)
        if (!r.decided[j]) r.value[j] = up ? std::ceil(x[j]) : std::floor(x[j]);
    return r.value;
}

}  // namespace

bool evaluate_first_order(TX_context* ctx, const double* point, FirstOrderValues& values) {
    // The evaluation may write into the arrays of the point it is given (the
    // context's own, for a solved child): it works on a copy.
    const std::vector<double> copy(point, point + std::max(ctx->app_n, 0));
    const double* x = copy.data();
    values.c.assign(static_cast<size_t>(std::max(ctx->app_m, 0)), 0.0);
    values.gradient.assign(static_cast<size_t>(std::max(ctx->app_n, 0)), 0.0);
    values.jacobian.assign(static_cast<size_t>(std::max<int64_t>(ctx->app_nnzJ, 0)), 0.0);
    if (callbackForFC(ctx, x, nullptr, &values.objective, values.c.data(), nullptr, nullptr, nullptr, nullptr,
                      nullptr) != 0)
        return false;
    return evalFirstDerivs(ctx, x, nullptr, &values.objective, values.c.data(), values.gradient.data(),
                           values.jacobian.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) >= 0;
}

int rounding_code_number(const char* code) {
    if (!code) return -1;
    for (size_t k = 0; k < std::size(kCodes); ++k)
        if (std::strcmp(code, kCodes[k]) == 0) return static_cast<int>(k);
    return -1;
}

const char* rounding_code_name(int number) {
    return number >= 0 && number < static_cast<int>(std::size(kCodes)) ? kCodes[number] : "";
}

std::optional<std::vector<double>> round_point(TX_context* ctx, int number, const double* x, const double* root) {
    Rounded r(ctx->app_n);
    switch (number) {
        case kTrivialZero:
        case kTrivialOne:
        case kTrivialLower:
        case kTrivialUpper: return trivial(ctx, number);
        case kDown:
        case kUp: boxStep(ctx, x, number == kUp, r); break;
        case kNearest:
            snap(ctx, x, r);
            roundWithin(x, 0.5, r);
            for (size_t j = 0; j < r.value.size(); ++j)
                if (!r.decided[j]) r.value[j] = std::round(x[j]);
            break;
        case kDirections:
            snap(ctx, x, r);
            directionRule(ctx, x, r);
            break;
        case kLine:
            snap(ctx, x, r);
            referenceRule(ctx, x, root, 0.0, r);
            break;
        case kParity:
            snap(ctx, x, r);
            parityRule(ctx, x, r);
            break;
        case kNearDirections:
            snap(ctx, x, r);
            roundWithin(x, 0.2, r);
            directionRule(ctx, x, r);
            break;
        case kNearParity:
            snap(ctx, x, r);
            roundWithin(x, 0.2, r);
            parityRule(ctx, x, r);
            break;
        case kLineNearDirections:
            snap(ctx, x, r);
            referenceRule(ctx, x, root, 0.4, r);
            roundWithin(x, 0.2, r);
            directionRule(ctx, x, r);
            break;
        default: return std::nullopt;
    }
    return std::move(r.value);
}

std::vector<double> round_point_nearest(TX_context* ctx, const double* x) {
    return *round_point(ctx, kNearest, x, nullptr);
}

std::vector<double> round_point_up(TX_context* ctx, const double* x, double d) { return threshold(ctx, x, d, true); }

std::vector<double> round_point_down(TX_context* ctx, const double* x, double d) {
    return threshold(ctx, x, d, false);
}

namespace {

// FNV-1a over the indices and values of the integer variables.
uint64_t integer_values_key(const TX_context* child, const std::vector<double>& y) {
    uint64_t h = 1469598103934665603ULL;
    const auto mix = [&h](uint64_t v) {
        for (int k = 0; k < 8; ++k) {
            h ^= (v >> (8 * k)) & 0xffU;
            h *= 1099511628211ULL;
        }
    };
    for (int32_t j = 0; j < static_cast<int32_t>(y.size()); ++j) {
        if (!isIntegerVar(child, j)) continue;
        const double value = y[static_cast<size_t>(j)] + 0.0;  // -0 and 0 alike
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        mix(static_cast<uint64_t>(j));
        mix(bits);
    }
    return h;
}

}  // namespace

namespace {

// The rounded point's integer values fixed in the task's node sub-problem,
// the rest solved again; the solution (not kept anywhere yet) or null.
// `proven` tells whether the re-solve ended with a proof.
std::shared_ptr<Solution> solve_rounded_point(TarvexTask& task, TarvexTask::DynamicData& data,
                                              const std::vector<double>& y, const char* code, bool linear,
                                              bool& proven) {
    TX_context* ctx = task.machine().context;
    ContextPtr sub;
    int rc = 0;
    do {
        reset_context(sub);
        sub = task.build_context(data);
        fix_integer_variables(sub.get(), y.data());
        relax_integrality(sub.get());
        rc = TX_solve(sub.get());
        TarvexTask::add_solve_statistics(data, sub.get());
    } while (!task.check_lazy_constraints(ctx, sub.get(), rc, data));
    proven = relaxation_proof(sub.get(), rc, linear) != RelaxationProof::kNone;
    if (!relaxation_has_point(rc)) return nullptr;
    return std::make_shared<Solution>(ctx, sub.get(), code);
}

// The re-solve of a root's rounded point, as a task beside the root's later
// rounds. It builds the sub-problem the root's task would have built: the
// root's cut round and reduced-cost fixings as they stood at the rounding.
class NodeRoundingTask final : public TarvexTask {
public:
    NodeRoundingTask(NodeTask& father, std::vector<double> point, const char* code, bool linear)
        : AbstractTask(&father.machine()),
          TarvexTask(&father.machine(), father.node, father.cutting_plane_round, &father),
          point_(std::move(point)),
          code_(code),
          linear_(linear) {
        const NodeNLPBB& n = *father.node;
        const int64_t round = father.cutting_plane_round;
        if (round >= 0) {
            node_snapshot = snapshot_node(n, round);
        } else {
            // A root's first round has no cuts of its own.
            auto s = std::make_shared<NodeSnapshot>();
            s->lower_bound_changes = n.lower_bound_changes;
            s->upper_bound_changes = n.upper_bound_changes;
            s->reduced_cost_fixings = n.reduced_cost_fixings;
            node_snapshot = std::move(s);
        }
    }

    // Served right after the node tasks of a root.
    std::vector<double> get_priority() const override {
        return {static_cast<double>(task_info().restart_id), -2.0};
    }
    // Its point reaches the root's round after next; a long re-solve moves
    // the target by its counted work.
    int64_t get_targeted_time_stamp_offset() const override { return 1; }
    std::string get_name() const override {
        return std::to_string(task_info().restart_id) + "_" + node->get_name() + "_" +
               std::to_string(cutting_plane_round + 1) + "_node_rounding";
    }
    std::string get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const override {
        const auto& data = static_cast<const DynamicData&>(dynamic_data);
        return "{\"RESTART_ID\": " + std::to_string(task_info().restart_id) + ", \"SOLUTION_VALUE\": \"" +
               fixed_text(best_objective(data)) + "\", \"TYPE\": \"HEURISTIC\", \"NAME\": \"NODE_ROUNDING\"}";
    }

    void process_task() override {
        auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
        HeuristicStatistics record;
        if (!machine().is_out_of_time()) {
            bool proven = false;
            if (std::shared_ptr<Solution> s = solve_rounded_point(*this, data, point_, code_.c_str(), linear_, proven))
                data.solutions.push_back(std::move(s));
            record.calls = 1;
            record.successes = has_improved_best_solution(data) ? 1 : 0;
        }
        record.seconds = elapsed_seconds(data);
        publish(data, [record](MachineGlobalData::TimeStampData& stamp) {
            stamp.heuristic_counters[kHeuristicRounding] += record;
        });
    }

private:
    std::vector<double> point_;
    std::string code_;
    bool linear_;
};

// Whether a node's rounded point is re-solved beside the node's later
// rounds: at a root, where nothing else of the tree runs yet, on a schedule
// that starts more than one task per stamp. A host's lazy-constraint routine
// keeps it in the node's task, whose lazy rows the sub-problem must carry.
bool runsBesideRoot(const NodeTask& task) {
    const MachineGlobalData& m = task.machine();
    return task.node && !task.node->parent && m.get_parameters().threads > 1 && !m.context->lazyConstraintsRoutine;
}

}  // namespace

std::shared_ptr<Solution> apply_node_rounding(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                                              const char* code) {
    TX_context* ctx = task.machine().context;
    const int number = rounding_code_number(code);
    const double* root = nullptr;
    if (number == kLine || number == kLineNearDirections) {
        const NodeNLPBB* up = task.node.get();
        while (up && up->parent_node()) up = up->parent_node();
        if (up && up->stored_context) root = up->stored_context->app_x;
    }
    std::optional<std::vector<double>> rounded = round_point(child, number, child->app_x, root);
    if (!rounded) return nullptr;
    std::vector<double>& y = *rounded;

    const int32_t rows = child->isLeastSquares ? std::max(child->app_nR, child->app_m) : child->app_m;
    std::vector<double> c(static_cast<size_t>(std::max(rows, 0)));
    double objective = 0.0;
    // Values an evaluation refused are not the point's: nothing is judged.
    if (callbackForFC(child, y.data(), nullptr, &objective, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return nullptr;

    const OptionsBlock& o = child->options;
    if (o.mip_rounding == 2) {
        const double e = computeFeasError(child, y.data(), c.data(), nullptr, nullptr, nullptr);
        if (!(e <= 1e-8)) return nullptr;
        auto solution = std::make_shared<Solution>(ctx, y, c.data(), objective, e, 0.0, 1.0, code);
        data.solutions.push_back(solution);
        return solution;
    }
    double v = 0.0;
    for (int32_t i = 0; i < child->app_m; ++i) {
        if (child->app_cUpBnds[i] < o.bndrange) v = std::max(v, c[i] - child->app_cUpBnds[i]);
        if (child->app_cLoBnds[i] > -o.bndrange) v = std::max(v, child->app_cLoBnds[i] - c[i]);
    }
    if (o.mip_rounding == 3 && task.node && task.node->parent && v > 1e-4) return nullptr;

    if (task.machine().is_out_of_time()) return nullptr;
    // The node's sub-problem lies within its parent's and within its own at
    // an earlier round: for a linear problem, whose optimum is global, a
    // rounded point whose integer values were re-solved there with a proof
    // gives nothing better here. A nonlinear re-solve may find a better local
    // optimum in the smaller box and is always run.
    NodeNLPBB* node = ctx->isLP ? task.node.get() : nullptr;
    const uint64_t key = integer_values_key(child, y);
    if (node) {
        const NodeNLPBB* parent = node->parent_node();
        if ((node->has_rounded_key && node->rounded_key == key) ||
            (parent && parent->has_rounded_key && parent->rounded_key == key))
            return nullptr;
    }

    // At a root the sub-solve is a task of its own: it runs beside the
    // root's next cut round, which does not wait for it, and its point
    // arrives in the stamp the task targets, the same at every thread count.
    // The digest is taken now, so that the root's later rounds skip the same
    // values whatever the task's progress.
    if (runsBesideRoot(task)) {
        if (node) {
            node->rounded_key = key;
            node->has_rounded_key = true;
        }
        task.machine().add_task(&task, std::make_unique<NodeRoundingTask>(task, std::move(y), code, child->isLP != 0));
        return nullptr;
    }
    bool proven = false;
    std::shared_ptr<Solution> solution = solve_rounded_point(task, data, y, code, child->isLP != 0, proven);
    ++data.rounding_calls;
    if (node && proven) {
        node->rounded_key = key;
        node->has_rounded_key = true;
    }
    if (solution) data.solutions.push_back(solution);
    return solution;
}

}  // namespace tarvex
