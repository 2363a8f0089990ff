/*
 * Chooses how a node with fractional integer variables is split. Selection filters and ranks the
 * fractional variables of the node's solved relaxation, then either decides at once from
 * pseudo-costs or creates one evaluation task per variable without enough observations plus an
 * owner task that waits for them. An evaluation task solves the relaxation with its variable
 * rounded down and then up, and writes the result into the owner's estimates at the variable's
 * index. The owner then makes the final choice, turns the measurements into new pseudo-cost
 * observations, creates the child nodes and publishes both together. Estimates and pseudo-costs
 * are indexed by variable number throughout, not by position in the candidate list.
 */
#include "bnb/strong_branching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "bnb/node_context.h"
#include "bnb/node_task.h"
#include "bnb/number_text.h"
#include "eval/auto_options.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kActiveSet = 3;  // the `algorithm` value of the active set

double distanceToInteger(double x) { return std::fabs(x - std::round(x)); }
// Distance to the nearer neighbouring integer, so 2.7 gives 0.3 and the largest possible value is
// 0.5. An integral x gives 0, because floor and ceil then coincide.
double fractionality(double x) { return std::fmin(std::ceil(x) - x, x - std::floor(x)); }

bool isBinary(const TX_context* ctx, int64_t j) {
    // The saved types take precedence over the current ones. With neither array present no
    // variable counts as binary, and the filter that prefers binaries then changes nothing.
    const int32_t* types = ctx->savedVarTypes ? ctx->savedVarTypes : ctx->varTypes;
    return types && types[j] == TX_VARTYPE_BINARY;
}

[[noreturn]] void setterFailed(const char* call) {
    throw std::runtime_error(std::string("Failed in strong branching (") + call + ")");
}

// The changes a reliable variable's pseudo-costs predict at x; a side without
// observations predicts no change.
void estimateFromPseudoCosts(BranchingEstimate& e, const PseudoCostEntry& p, double x) {
    // Sums hold objective change per signed unit of movement, so the down side's factor and its
    // stored slope both carry the sign of floor(x) - x. With a down average of -2 and x = 4.5 the
    // prediction is -0.5 * -2 = 1. Leaving evaluated false keeps the final choice from treating
    // the record as a proof and the owner from learning from its own prediction.
    e.evaluated = false;
    e.down_change = p.down_count > 0 ? (std::floor(x) - x) * p.down_sum / p.down_count : 0.0;
    e.up_change = p.up_count > 0 ? (std::ceil(x) - x) * p.up_sum / p.up_count : 0.0;
}

std::string restartHead(const TarvexTask& task, const TarvexTask::DynamicData& data) {
    // The text ends inside the quoted SOLUTION_VALUE, so a caller has to start its continuation
    // with the closing quote and also close the object.
    return "{\"RESTART_ID\": " + std::to_string(task.task_info().restart_id) + ", \"SOLUTION_VALUE\": \"" +
           fixed_text(task.best_objective(data));
}

}  // namespace

// ---- candidate selection ----

BranchingResult select_strong_branching_candidates(NodeTask& task, NodeTaskDynamicData& data, TX_context* child,
                                                   bool all_unreliable) {
    const TX_context* top = task.machine().context;
    const double tol = child->options.mip_integer_tol;
    const double* x = child->app_x;
    const double* lower = child->app_xLoBnds;
    const double* upper = child->app_xUpBnds;

    // Collected in index order, which the stable sort further down relies on for ties. A value
    // outside its bounds is no candidate, nor is one within the tolerance of an integer.
    std::vector<int64_t> c;
    for (int32_t j = 0; j < child->app_n; ++j)
        if (isIntegerVar(child, j) && lower[j] <= x[j] && x[j] <= upper[j] && distanceToInteger(x[j]) > tol)
            c.push_back(j);
    // Callers may come here only with a point that still has a fractional integer variable; an
    // integral point is a logic error, not an empty result.
    if (c.empty()) throw std::logic_error("No candidates found to reliability branching.");

    // Each filter keeps the candidates of its kind when there are any.
    const auto keepOnly = [&c](auto&& keep) {
        // A filter that would reject everything leaves c as it was. The list therefore never
        // becomes empty after this point, which c.front() in the fallback below needs.
        std::vector<int64_t> kept;
        for (const int64_t j : c)
            if (keep(j)) kept.push_back(j);
        if (!kept.empty()) c = std::move(kept);
    };
    if (child->branchPriorityCount > 0 && child->branchPriorities) {
        // Whether priorities apply is decided by the child context, but the values come from the
        // machine's context when it has them. Only the candidates sharing the highest priority
        // survive, so priority outranks the later criteria.
        const int32_t* priorities = top->branchPriorities ? top->branchPriorities : child->branchPriorities;
        int32_t highest = std::numeric_limits<int32_t>::min();
        for (const int64_t j : c) highest = std::max(highest, priorities[j]);
        keepOnly([&](int64_t j) { return priorities[j] == highest; });
    }
    // Values strictly between their bounds are preferred to values sitting on a bound.
    keepOnly([&](int64_t j) { return lower[j] < x[j] && x[j] < upper[j]; });
    double largest = 0.0;
    // Nearly integral values are dropped when a clearly fractional one exists: with
    // fractionalities 0.0004 and 0.3 only the second stays. If none exceeds 0.001, all stay.
    for (const int64_t j : c) largest = std::fmax(largest, fractionality(x[j]));
    if (largest > 0.001) keepOnly([&](int64_t j) { return fractionality(x[j]) > 0.001; });
    keepOnly([&](int64_t j) { return isBinary(child, j); });
    // Equal fractionalities keep index order.
    std::stable_sort(c.begin(), c.end(),
                     [&](int64_t a, int64_t b) { return fractionality(x[a]) > fractionality(x[b]); });

    // Visible pseudo-costs: those of the stamp the task started in and the
    // task's own observations.
    const MachineGlobalData::TimeStampData* stamp = data.start_data();
    const auto visible = [&](int64_t j) {
        // Both vectors may be shorter than the variable count, and there may be no stamp at all; a
        // missing entry simply adds nothing to the default record.
        PseudoCostEntry p;
        const size_t k = static_cast<size_t>(j);
        if (stamp && k < stamp->pseudo_costs.size()) p += stamp->pseudo_costs[k];
        if (k < data.pseudo_costs.size()) p += data.pseudo_costs[k];
        return p;
    };
    const auto reliable = [&](int64_t j) {
        // One observation on both sides is enough to trust the prediction. With all_unreliable
        // set, the observations are ignored and candidates are measured as far as the limit
        // allows.
        if (all_unreliable) return false;
        const PseudoCostEntry p = visible(j);
        return std::min(p.down_count, p.up_count) >= 1;
    };

    // The limit is compared with the whole retained list, reliable candidates included, while
    // reliable ones are kept even beyond it. With a limit of 2 and the order A unreliable, B
    // reliable, C unreliable, D reliable, the result is A, B and D, and only A is solved.
    const int64_t limit = top->options.mip_strong_candlim;
    std::vector<int64_t> retained;
    std::vector<bool> marked;
    for (const int64_t j : c) {
        if (reliable(j)) {
            retained.push_back(j);
            marked.push_back(false);
        } else if (static_cast<int64_t>(retained.size()) < limit) {
            retained.push_back(j);
            marked.push_back(true);
        }
    }
    // A limit of 0 with nothing reliable still branches: on the most
    // fractional candidate, by what its pseudo-costs say.
    if (retained.empty()) {
        retained.push_back(c.front());
        marked.push_back(false);
    }

    BranchingResult result;
    const size_t n = static_cast<size_t>(std::max(top->app_n, 0));
    if (std::find(marked.begin(), marked.end(), true) != marked.end()) {
        // The owner is built first because the evaluation tasks hold a plain pointer to it. Moving
        // the unique_ptr into the result later does not move the task itself, so that pointer
        // stays valid as long as the owner lives.
        auto owner = std::make_unique<StrongBranchingTask>(&task, task.node, task.cutting_plane_round, child, retained);
        for (size_t k = 0; k < retained.size(); ++k) {
            const int64_t j = retained[k];
            if (marked[k]) {
                auto evaluation = std::make_unique<StrongBranchingEvaluationTask>(
                    &task, task.node, task.cutting_plane_round, j, owner.get());
                // The owner must not run before its evaluations have finished, since it reads the
                // records they write.
                owner->add_predecessor(*evaluation);
                result.tasks.push_back(std::move(evaluation));
            } else {
                // Reliable candidates are filled in now, in the same array the evaluations write
                // to, so the final choice compares predictions and measurements side by side.
                estimateFromPseudoCosts(owner->estimates[static_cast<size_t>(j)], visible(j), x[j]);
            }
        }
        result.tasks.push_back(std::move(owner));
        return result;
    }
    // Nothing needs solving, so the choice is made here and the result carries decisions instead
    // of tasks.
    std::vector<BranchingEstimate> estimates(n);
    for (const int64_t j : retained) estimateFromPseudoCosts(estimates[static_cast<size_t>(j)], visible(j), x[j]);
    const std::vector<double> point = copy_primal_point(child, x);
    result.decisions = reliability_branching(data, lower, upper, point.data(), retained, estimates);
    return result;
}

// ---- the final choice ----

BranchingDecisionList reliability_branching(const TarvexTask::DynamicData& data, const double* lower,
                                            const double* upper, const double* point,
                                            const std::vector<int64_t>& candidates,
                                            const std::vector<BranchingEstimate>& estimates) {
    if (candidates.empty()) throw std::logic_error("No candidates given to reliability branching.");
    BranchingDecisionList list;
    const auto record = [&](int64_t j) -> const BranchingEstimate& { return estimates.at(static_cast<size_t>(j)); };
    // If both sides of one candidate are infeasible, the node contains no feasible point. The
    // empty list tells the caller so, and this check has to precede the tightening, which would
    // otherwise give that variable two contradictory ranges.
    for (const int64_t j : candidates) {
        const BranchingEstimate& e = record(j);
        if (e.evaluated && e.down_infeasible && e.up_infeasible) return list;
    }
    // A side strong branching found infeasible is cut off: the node is solved
    // again with the tighter bounds instead of being split.
    auto tightened = std::make_unique<BranchingDecisionVariables>();
    // The proofs of all candidates go into one decision. For x = 2.3 in [0, 5] with an infeasible
    // down side the variable gets [3, 5]; with an infeasible up side it gets [0, 2].
    for (const int64_t j : candidates) {
        const BranchingEstimate& e = record(j);
        if (!e.evaluated) continue;
        if (e.down_infeasible) tightened->decisions.emplace_back(j, point[j], std::ceil(point[j]), upper[j], 0.0);
        if (e.up_infeasible) tightened->decisions.emplace_back(j, point[j], lower[j], std::floor(point[j]), 0.0);
    }
    // Tightening takes precedence over the scores: while a proof is available, the node is not
    // split.
    if (!tightened->decisions.empty()) {
        list.push_back(std::move(tightened));
        return list;
    }
    // A lone candidate needs no score. A side is created only if its range is not empty: 2.4 in
    // [0, 2.5] gives the child [0, 2] but no up child, because 3 exceeds the upper bound.
    if (candidates.size() == 1) {
        const int64_t j = candidates.front();
        const double xj = point[j];
        if (lower[j] <= std::floor(xj))
            list.push_back(std::make_unique<BranchingDecisionVariable>(j, xj, lower[j], std::floor(xj), 0.0));
        if (upper[j] >= std::ceil(xj))
            list.push_back(std::make_unique<BranchingDecisionVariable>(j, xj, std::ceil(xj), upper[j], 0.0));
        return list;
    }
    const int32_t goal = data.owner->machine().context->objectiveGoal;
    // With a goal that is neither minimise nor maximise there is nothing to score, and the first
    // candidate stands; selection puts the most fractional one there.
    int64_t best = candidates.front();
    if (goal == TX_OBJGOAL_MINIMIZE || goal == TX_OBJGOAL_MAXIMIZE) {
        const bool minimise = goal == TX_OBJGOAL_MINIMIZE;
        double bestScore = 0.0;
        for (size_t k = 0; k < candidates.size(); ++k) {
            const BranchingEstimate& e = record(candidates[k]);
            const double lo = std::fmin(e.down_change, e.up_change);
            const double hi = std::fmax(e.down_change, e.up_change);
            // The weaker side's change weighs 0.9, so a balanced pair beats a lopsided one. When
            // minimising, changes of 1 and 4 score 0.9 + 0.4 = 1.3 and lose to 2 and 2, which
            // score 2. When maximising, the useful changes are negative, so the weights swap and
            // the lowest score wins: -1 and -4 give -1.3, -2 and -2 give -2.
            const double score = minimise ? 0.9 * lo + 0.1 * hi : 0.1 * lo + 0.9 * hi;
            // The first candidate sets the starting score whatever its value. The strict
            // comparison leaves ties with the earlier candidate.
            if (k == 0 || (minimise ? score > bestScore : score < bestScore)) {
                best = candidates[k];
                bestScore = score;
            }
        }
    }
    make_variable_children(list, best, lower[best], upper[best], point[best]);
    return list;
}

// ---- evaluation ----

BranchingEstimate evaluate_candidate(TarvexTask::DynamicData& data, const std::vector<double>& point, int64_t j) {
    TarvexTask& task = *data.owner;
    MachineGlobalData& machine = task.machine();
    TX_context* top = machine.context;
    const bool linear = top->isLP != 0;
    const double x = point[static_cast<size_t>(j)];
    // The objective reported for an infeasible side without a point: the bad end of the objective
    // range for the goal, hence the negative sign when maximising.
    const double unsolved = top->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -top->options.objrange : top->options.objrange;
    BranchingEstimate e;
    for (const bool down : {true, false}) {
        ContextPtr child;
        int rc = 0;
        // One solve of the side, by `algorithm` (0: as the node's sub-problem
        // is built), from the node's point unless `afresh`; false when the
        // machine stopped meanwhile.
        const auto solveSide = [&](int algorithm, bool afresh, int32_t maxit, bool cold = false) {
            // The node's own basis is one bound change away from each side
            // (a fresh re-solve starts from nothing of the node's).
            BuildContextExtras extras;
            extras.start_from_own_basis = !afresh;
            extras.cold_start = cold;
            // Repeats with a newly built context for as long as check_lazy_constraints returns
            // false. The bound, algorithm and start point have to be set again on each pass,
            // because they belong to the context just replaced.
            for (;;) {
                child = task.build_context(data, extras);
                TX_context* ch = child.get();
                relax_integrality(ch);
                // Only one bound of the branching variable changes: for x = 2.3 the down side gets
                // upper bound 2, the up side lower bound 3.
                if (down) {
                    if (TX_set_var_upbnd(ch, static_cast<int>(j), std::floor(x))) setterFailed("TX_set_var_upbnd");
                } else {
                    if (TX_set_var_lobnd(ch, static_cast<int>(j), std::ceil(x))) setterFailed("TX_set_var_lobnd");
                }
                if (algorithm != 0) {
                    if (TX_set_int_param(ch, TX_PARAM_ALGORITHM, algorithm)) setterFailed("TX_set_int_param");
                    // Stored reductions warm-start the active set only.
                    if (algorithm != 3) ch->restartMode = 0;
                    if (maxit != ch->options.maxit && TX_set_int_param(ch, TX_PARAM_MAXIT, maxit))
                        setterFailed("TX_set_int_param");
                    attach_work_clock(ch, data);  // the other family's clock
                }
                if (!afresh && TX_set_var_primal_init_values_all(ch, point.data()))
                    setterFailed("TX_set_var_primal_init_values_all");
                rc = TX_solve(ch);
                // Recorded before the time check, so that a solve interrupted by the time limit
                // still counts in the statistics.
                TarvexTask::add_solve_statistics(data, ch);
                if (machine.is_out_of_time()) {
                    reset_context(child);
                    return false;
                }
                if (rc == TX_RC_NO_MEMORY) throw std::bad_alloc();
                if (task.check_lazy_constraints(top, ch, rc, data)) return true;
            }
        };
        // When time runs out the whole candidate is abandoned. A default estimate is returned, and
        // a down side already measured is dropped with it.
        if (!solveSide(0, false, 0)) return BranchingEstimate{};
        // Only a proof marks a side infeasible, and only an optimum teaches
        // pseudo-costs; a side that proves nothing is solved again as the
        // rule of treesearch/subsolve.h plans it.
        RelaxationSolves solves(linear);
        RelaxationProof proof = solves.record(child.get(), rc);
        // A linear side whose warm active set stalled is first solved again
        // by the active set from scratch (no basis, no stored reductions, no
        // start point): that mostly proves the side at the cost of one LP,
        // where the interior point the rule plans next took seconds per side
        // and mostly ended unproven too, while the node's branching waited.
        if (linear && proof == RelaxationProof::kNone && solves.resolve_due() &&
            child->options.algorithm == kActiveSet) {
            // Read before the reset, which gives up the context that holds the option.
            const int32_t maxit = child->options.maxit;
            reset_context(child);
            if (!solveSide(kActiveSet, true, maxit, true)) return BranchingEstimate{};
            // A separate record judges this extra attempt, so solves stays as the first attempt
            // left it and its planned sequence is unchanged if the cold solve proves nothing
            // either.
            RelaxationSolves cold(linear);
            proof = cold.record(child.get(), rc);
        }
        // Continues until a side is proved optimal or infeasible or the plan is exhausted. The
        // plan is queried before the context is released, because the iteration limit derives from
        // that context's options.
        while (proof == RelaxationProof::kNone && solves.resolve_due()) {
            const int algorithm = solves.next_algorithm();
            const bool afresh = solves.next_starts_afresh();
            const int32_t maxit = solves.next_iteration_limit(child->options.maxit);
            reset_context(child);
            if (!solveSide(algorithm, afresh, maxit)) return BranchingEstimate{};
            proof = solves.record(child.get(), rc);
        }
        TX_context* ch = child.get();
        const bool infeasible = proof == RelaxationProof::kInfeasible;
        double objective = unsolved;
        if (relaxation_has_point(rc)) {
            if (const int code = TX_get_obj_value(ch, &objective)) {
                if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
                throw std::runtime_error("Failed in strong branching (TX_get_obj_value); tarvex_return_code: '" +
                                         std::to_string(code) + "'.'");
            }
            // The side was solved with integrality relaxed, so the original types must be back
            // before the point is tested. A point that happens to be integral is kept as a
            // solution even if the side's optimality was not proved.
            restore_variable_types(ch);
            if (integer_feasible(ch)) data.solutions.push_back(std::make_shared<Solution>(top, ch, "SB"));
        }
        // A side without an optimum measures nothing: no change, no lesson.
        const bool measured = proof == RelaxationProof::kOptimal;
        // NAN marks a side that ended without any proof; the owner's finiteness test then keeps
        // the pair out of the pseudo-costs. An infeasible side keeps its number, since its flag
        // already excludes it.
        if (!measured && !infeasible) objective = NAN;
        // A signed difference from the node's own relaxation value: when minimising, a positive
        // change means the side got worse.
        const double change = measured ? objective - task.node->relaxation_value : 0.0;
        (down ? e.down_infeasible : e.up_infeasible) = infeasible;
        (down ? e.down_objective : e.up_objective) = objective;
        (down ? e.down_change : e.up_change) = change;
        reset_context(child);
    }
    // Set only after both sides have gone through, so a record with this flag never describes half
    // a candidate.
    e.evaluated = true;
    return e;
}

// ---- the tasks ----

StrongBranchingTask::StrongBranchingTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round,
                                         const TX_context* node_context, std::vector<int64_t> candidates_)
    : AbstractTask(&father->machine()),
      TarvexTask(&father->machine(), std::move(node_), round, father),
      candidates(std::move(candidates_)) {
    // Bounds and point are copied because the task runs later and keeps no reference to the node's
    // context.
    const size_t n = static_cast<size_t>(std::max(node_context->app_n, 0));
    lower_bounds.assign(node_context->app_xLoBnds, node_context->app_xLoBnds + n);
    upper_bounds.assign(node_context->app_xUpBnds, node_context->app_xUpBnds + n);
    point.assign(node_context->app_x, node_context->app_x + n);
    // Sized once for the variables of the machine's context, before any evaluation starts.
    // Evaluations write to different elements and nothing here resizes the vector afterwards, so
    // their writes do not disturb one another.
    estimates.resize(static_cast<size_t>(std::max(machine().context->app_n, 0)));
}

StrongBranchingTask::~StrongBranchingTask() = default;

std::vector<double> StrongBranchingTask::get_priority() const {
    return {static_cast<double>(task_info().restart_id), -3.0};
}

// The round is counted from 1 as in the node task's name: the node's first
// task (no cut round) gives 0.
std::string StrongBranchingTask::get_name() const {
    return std::to_string(task_info().restart_id) + "_" + node->get_name() + "_" +
           std::to_string(cutting_plane_round + 1) + "_strong_branching";
}

std::string StrongBranchingTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartHead(*this, static_cast<const DynamicData&>(dynamic_data)) + "\", \"TYPE\": \"STRONG_BRANCHING\"}";
}

void StrongBranchingTask::process_task() {
    MachineGlobalData& m = machine();
    // Evaluations cut short by the time limit leave default estimates behind, so no decision is
    // taken from them: the task ends without creating children or publishing the node.
    if (m.is_out_of_time()) return;
    auto& data = static_cast<DynamicData&>(m.get_task_dynamic_data(*this));
    const TX_context* top = m.context;
    BranchingDecisionList decisions =
        reliability_branching(data, lower_bounds.data(), upper_bounds.data(), point.data(), candidates, estimates);

    // What the measurements teach: one observation per side of each
    // candidate whose both children were solved.
    std::vector<PseudoCostEntry> learned(estimates.size());
    // The node's relaxation value is the common reference for both sides, the same one the
    // measured changes were taken from.
    const double v = node->relaxation_value;
    for (const int64_t j : candidates) {
        const size_t k = static_cast<size_t>(j);
        const BranchingEstimate& e = estimates[k];
        // Predictions are skipped, since learning from them would feed pseudo-costs back into
        // themselves. An infeasible side has no objective change to measure, so its candidate
        // teaches nothing on either side.
        if (!e.evaluated || e.down_infeasible || e.up_infeasible) continue;
        if (!std::isfinite(e.down_objective) || !std::isfinite(e.up_objective)) continue;
        const double xj = point[k];
        ++learned[k].down_count;
        // Stored per signed unit of movement. With v = 10, x = 2.3 and a down objective of 10.6
        // the observation is 0.6 / -0.3 = -2. The divisor is not zero because selection kept only
        // values further from an integer than the tolerance.
        learned[k].down_sum += (e.down_objective - v) / (std::floor(xj) - xj);
        ++learned[k].up_count;
        learned[k].up_sum += (e.up_objective - v) / (std::ceil(xj) - xj);
    }
    // No decision means no child can hold a solution, so the node gets the worst possible bound
    // for the goal: plus infinity when minimising, minus infinity when maximising.
    if (decisions.empty()) node->bound = top->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -kInf : kInf;
    // Done before publishing, because the update adds the number of children to the open nodes.
    const int64_t children = create_child_nodes(*this, decisions);

    auto observed = std::make_shared<const PseudoCostObservations>(top, learned);
    // The callback captures shared pointers and a count instead of this task, so it does not
    // depend on the task still existing when it is applied. The finished node, its children and
    // the new observations enter the record in one update.
    std::shared_ptr<NodeNLPBB> finished = node;
    publish(data, [observed, finished, children](MachineGlobalData::TimeStampData& r) {
        r.updated_nodes.push_back(finished);
        r.open_nodes += children;
        observed->add_to(r.pseudo_costs);
    });
}

StrongBranchingEvaluationTask::StrongBranchingEvaluationTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_,
                                                             int64_t round, int64_t variable, StrongBranchingTask* owner_)
    : AbstractTask(&father->machine()),
      TarvexTask(&father->machine(), std::move(node_), round, father),
      variable_index(variable),
      owner(owner_) {}

StrongBranchingEvaluationTask::~StrongBranchingEvaluationTask() = default;

std::vector<double> StrongBranchingEvaluationTask::get_priority() const {
    return {static_cast<double>(task_info().restart_id), -0.5};
}

int64_t StrongBranchingEvaluationTask::get_targeted_time_stamp_offset() const { return node->depth == 0 ? 4 : 2; }

std::string StrongBranchingEvaluationTask::get_name() const {
    return std::to_string(task_info().restart_id) + "_" + node->get_name() + "_" +
           std::to_string(cutting_plane_round + 1) + "_strong_branching_" + std::to_string(variable_index);
}

std::string StrongBranchingEvaluationTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    return restartHead(*this, static_cast<const DynamicData&>(dynamic_data)) +
           "\", \"TYPE\": \"STRONG_BRANCHING_EVALUATION\", \"VARIABLE_ID\": " + std::to_string(variable_index) + "}";
}

void StrongBranchingEvaluationTask::process_task() {
    auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
    // Only this task writes this record, and the owner reads it only after
    // this task has finished.
    owner->estimates.at(static_cast<size_t>(variable_index)) = evaluate_candidate(data, owner->point, variable_index);
    // Taken after the evaluation, so that it covers the solves of both sides.
    const double seconds = elapsed_seconds(data);
    // An evaluation abandoned for lack of time is published too, with its seconds and its count.
    publish(data, [seconds](MachineGlobalData::TimeStampData& r) {
        r.strong_branching_time += seconds;
        r.strong_branching_evaluations += 1;
    });
}

}  // namespace tarvex
