#include "bnb/node_task.h"

#include <omp.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "api/child_context.h"
#include "bnb/cut_round.h"
#include "bnb/node_context.h"
#include "bnb/number_text.h"
#include "core/host_routine.h"
#include "core/print.h"
#include "eval/auto_options.h"

namespace tarvex {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kActiveSetAlgorithm = 3;

bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }

// Within tol of the nearest integer, halves rounded away from zero.
bool integral(double value, double tol) { return std::fabs(value - std::round(value)) <= tol; }

// Removals whose stored bounds are bounds: fixed by its bounds, a doubleton
// or a forcing row.
bool fixedByPresolve(int32_t kind) { return kind >= 1 && kind <= 3; }

bool isPowerOfTwoOrZero(int64_t d) { return d == 0 || (d > 0 && (d & (d - 1)) == 0); }

[[noreturn]] void childCallFailed(const char* call, int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("Failed in 'process' (") + call + "); tarvex_return_code: '" +
                             std::to_string(code) + "'.'");
}

// The stored root context never prints: the task that made it is gone long
// before the run ends.
int silentPrint(const char*, void*) { return 0; }

// Whether a node task's sub-solves carry its cut requests and its round.
bool node_cuts_allowed(const OptionsBlock& o, int64_t depth, int64_t f, bool is_root, bool linear) {
    bool allowed = isPowerOfTwoOrZero(depth);
    if (f == 99) allowed = false;
    if (f == 1) {
        if (o.mip_cutting_plane == 0) allowed = false;
        if (o.mip_cutting_plane == 1 && !is_root) allowed = false;
    }
    if (linear && (o.act_lpsolver == 2 || o.act_lpsolver == 3)) allowed = false;
    return allowed;
}

// The cuts the relaxation's solver is asked to prepare for the cut round.
void request_cuts(TX_context* ch, const OptionsBlock& o, bool is_root, int64_t f) {
    ch->liftProjectRequest = (o.mip_liftproject != 0 && is_root && f == 0) ? 1 : 0;
    if ((o.mip_gomory == 1 && is_root) || o.mip_gomory == 2) ch->gomoryRequest = 1;
}

const Solution* feasibleIncumbent(const MachineGlobalData::TimeStampData* stamp) {
    if (!stamp) return nullptr;
    const auto best = std::dynamic_pointer_cast<Solution>(stamp->solution_pool->get_best());
    return best && best->feasible() ? best.get() : nullptr;
}

}  // namespace

NodeTaskDynamicData::~NodeTaskDynamicData() = default;

bool integer_feasible(const TX_context* child) {
    const double tol = child->options.mip_integer_tol;
    for (int32_t j = 0; j < child->app_n; ++j) {
        if (!isIntegerVar(child, j)) continue;
        const double x = child->app_x[j];
        if (x < child->app_xLoBnds[j] || x > child->app_xUpBnds[j]) continue;
        if (!integral(x, tol)) return false;
    }
    return true;
}

double node_cutoff(const TX_context* ctx, const Solution* incumbent, const ObjectiveGrid& grid) {
    const OptionsBlock& o = ctx->options;
    const bool max = maximising(ctx);
    const bool cutoffInForce = o.mip_cutoff < o.objrange;
    double c = max ? -kInf : kInf;
    if (!incumbent || !incumbent->feasible()) {
        if (cutoffInForce) c = o.mip_cutoff;
        return c;
    }
    c = gridCutoff(grid, incumbent->objective(), max);
    if (cutoffInForce) c = max ? std::fmax(o.mip_cutoff, c) : std::fmin(o.mip_cutoff, c);
    return c;
}

// ---- the task ----

NodeTask::NodeTask(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, const double* point,
                   int64_t ms_id)
    : AbstractTask(&father->machine()),
      TarvexTask(&father->machine(), std::move(node_), round, father),
      multi_start_solve_id(ms_id) {
    if (point) start_point = copy_primal_point(machine().context, point);
}

NodeTask::~NodeTask() {
    // A solve prepared for this root reads the task: it ends first.
    if (node && node->first_solve) node->first_solve->release(this);
}

NodeTask* NodeTask::add(TarvexTask* father, std::shared_ptr<NodeNLPBB> node_, int64_t round, const double* point,
                        int64_t ms_id, int64_t restart_id) {
    auto task = std::make_unique<NodeTask>(father, std::move(node_), round, point, ms_id);
    if (restart_id >= 0) task->task_info().restart_id = restart_id;
    NodeTask* raw = task.get();
    father->machine().add_task(father, std::move(task));
    return raw;
}

std::unique_ptr<treesearch::TaskDynamicData> NodeTask::create_dynamic_data() {
    return std::make_unique<NodeTaskDynamicData>(this);
}

std::vector<double> NodeTask::get_priority() const {
    const double restart = static_cast<double>(task_info().restart_id);
    if (!node->parent) return {restart, -3.0};
    const double key = maximising(machine().context) ? -node->bound : node->bound;
    const double depth = static_cast<double>(node->depth);
    const double rank = node->decision ? node->decision->child_rank : 0.0;
    if (machine().context->options.mip_selectrule == 1) return {restart, 0.0, -depth, key, rank};
    return {restart, 0.0, key, -depth, rank};
}

int64_t NodeTask::get_targeted_time_stamp_offset() const {
    const int64_t d = node->depth;
    const int64_t t = machine().get_parameters().threads;
    if (d >= 16) return 4;
    const int64_t p = int64_t{1} << d;
    if (p <= t) return 1;
    if (p <= 4 * t) return 2;
    if (p <= 8 * t) return 3;
    return 4;
}

std::string NodeTask::get_name() const {
    return std::to_string(task_info().restart_id) + "_" + node->get_name() + "_" +
           std::to_string(cutting_plane_round + 1) + "_" + std::to_string(multi_start_solve_id);
}

std::string NodeTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    const auto& data = static_cast<const DynamicData&>(dynamic_data);
    std::string text = "{\"RESTART_ID\": " + std::to_string(task_info().restart_id);
    text += ", \"SOLUTION_VALUE\": \"" + fixed_text(best_objective(data));
    text += "\", \"TYPE\": \"NODE\", \"BOUND\": " + fixed_text(node->bound);
    text += ", \"BRANCHING_DECISION\": \"" + (node->decision ? node->decision->to_string() : std::string("NONE"));
    text += "\", \"DEPTH\": " + std::to_string(node->depth);
    text += ", \"CUTTING_PLANE_ROUND\": " + std::to_string(cutting_plane_round + 1);
    text += ",\"MULTI_START_SOLVE_ID\": " + std::to_string(multi_start_solve_id + 1) + "}";
    return text;
}

void NodeTask::add_multistart_follow_up(NodeTaskDynamicData& data, TX_context* child) {
    std::mt19937_64 generator(static_cast<uint64_t>(machine().get_task_position(*this)));
    const std::vector<double> point = random_start_point(child, child->app_x, generator);
    add(this, node, cutting_plane_round, point.data(), multi_start_solve_id + 1);
    ++data.created_tasks;
}

void NodeTask::publish_node(NodeTaskDynamicData& data) {
    TX_context* ctx = machine().context;
    struct Published {
        int32_t convexity_status;
        bool out_of_memory;
        bool method_unavailable;
        int64_t created_tasks;
        bool node_finished;
        bool count_nothing;
        bool restart_requested;
        bool closed_unproven;
        int64_t restart_id;
        std::shared_ptr<NodeNLPBB> node;
        PseudoCostObservations pseudo_costs;
        double work_quantum;
        std::vector<CutPtr> shared_cuts;
        std::vector<CutPtr> node_lazy_cuts;
        double node_lazy_time;
        int64_t root_cut_rounds, root_cut_samples, tree_cut_samples;
        double node_time;
        std::array<CutFamilyCounters, kCutTypeCount> cut_counters;
        HeuristicStatistics rounding;
    };
    auto p = std::make_shared<Published>(Published{
        data.convexity_status, data.out_of_memory, data.method_unavailable, data.created_tasks, data.node_finished, data.count_nothing,
        data.restart_requested, data.closed_unproven, task_info().restart_id, node, PseudoCostObservations(ctx, data.pseudo_costs), data.work_quantum, std::move(data.shared_cuts),
        std::move(data.node_lazy_cuts), data.node_lazy_time, data.root_cut_rounds, data.root_cut_samples,
        data.tree_cut_samples, data.node_time, data.cut_counters,
        HeuristicStatistics{data.rounding_time, data.rounding_calls, data.rounding_successes}});
    publish(data, [p](MachineGlobalData::TimeStampData& r) {
        if (r.convexity_status == 0 && p->convexity_status == -1) r.convexity_status = -1;
        r.out_of_memory = r.out_of_memory || p->out_of_memory;
        r.method_unavailable = r.method_unavailable || p->method_unavailable;
        // (3, the solutions, is the common part of the publication.)
        r.open_nodes += p->created_tasks;
        if (p->node_finished && !p->count_nothing) {
            ++r.processed_nodes;
            --r.open_nodes;
        }
        if (p->restart_requested) r.restart_count = 1;
        if (p->closed_unproven) ++r.unproven_nodes[p->restart_id > 0 ? 1 : 0];
        r.updated_nodes.push_back(p->node);
        r.max_node_depth = std::max(r.max_node_depth, p->node->depth);
        p->pseudo_costs.add_to(r.pseudo_costs);
        r.work_quantum = std::max(r.work_quantum, p->work_quantum);
        r.shared_cuts.insert(p->shared_cuts.begin(), p->shared_cuts.end());
        r.lazy_cuts.insert(p->node_lazy_cuts.begin(), p->node_lazy_cuts.end());
        r.lazy_time += p->node_lazy_time;
        // Updates run in position order: the last task's node value stands.
        r.has_last_node_value = true;
        r.last_node_value = p->node->relaxation_value;
        r.root_cut_rounds += p->root_cut_rounds;
        r.root_cut_samples += p->root_cut_samples;
        r.tree_cut_samples += p->tree_cut_samples;
        r.node_time += p->node_time;
        for (size_t f = 0; f < r.cut_counters.size(); ++f) r.cut_counters[f] += p->cut_counters[f];
        r.heuristic_counters[kHeuristicRounding] += p->rounding;
    });
}

void NodeTask::process_task() {
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context;
    const OptionsBlock& o = ctx->options;
    auto& data = static_cast<NodeTaskDynamicData&>(m.get_task_dynamic_data(*this));
    const MachineGlobalData::TimeStampData& stamp = *data.start_data();
    const bool max = maximising(ctx);
    const int64_t restart_id = task_info().restart_id;
    const int64_t f = cutting_plane_round + 1;
    const int32_t n = ctx->app_n;
    const bool linear = ctx->isLP != 0;

    // 1.
    const Solution* incumbent = feasibleIncumbent(&stamp);
    std::shared_ptr<Solution> best = incumbent ? std::dynamic_pointer_cast<Solution>(stamp.solution_pool->get_best())
                                               : nullptr;
    const int64_t maxsolves = o.ms_maxsolves >= 1 ? o.ms_maxsolves : 200;
    data.pseudo_costs.assign(static_cast<size_t>(std::max(n, 0)), PseudoCostEntry{});
    const auto better = [&](const std::shared_ptr<Solution>& s) {
        return s->feasible() && (!best || s->is_better_than(*best));
    };
    const auto keepLeaf = [&](TX_context* child) {
        auto leaf = std::make_shared<Solution>(ctx, child, "LEAF");
        data.solutions.push_back(leaf);
        if (better(leaf)) best = leaf;
    };
    const double worst = max ? -kInf : kInf;  // the bound of a fathomed node

    // 2. Restart trigger.
    if (stamp.convexity_status != -1 && restart_id == 0 && stamp.open_nodes > 100) {
        const std::shared_ptr<NodeNLPBB> root = m.node_at(0);
        if (root && root->stored_context) {
            // The restart root's first relaxation starts here, on one thread
            // beyond the team while it runs, before it is known whether the
            // restart comes: from the request on, the drain to the restart
            // root takes about 14 ms on dsbmip, too short to overlap the solve.
            if (stamp.restart_count == 0)
                if (const std::shared_ptr<NodeNLPBB> next = m.node_at(1); next && next->first_solve)
                    next->first_solve->start();
            const TX_context* rc = root->stored_context.get();
            int64_t fractional = 0;
            for (int32_t j = 0; j < rc->app_n; ++j) {
                if (!isIntegerVar(ctx, j)) continue;
                const double x = rc->app_x[j];
                const bool outside = x < rc->app_xLoBnds[j] || x > rc->app_xUpBnds[j];
                if (!outside && !integral(x, o.mip_integer_tol)) ++fractional;
            }
            if (4 * fractional < stamp.processed_nodes) data.restart_requested = true;
        }
    }
    // 3.
    if (o.mip_terminate == 2 && node->depth < stamp.max_node_depth) return publish_node(data);
    // 4. A later phase's root that starts while an earlier phase is current
    // was never counted open.
    if (restart_id != stamp.restart_count) {
        if (!node->parent && restart_id > stamp.restart_count) data.count_nothing = true;
        return publish_node(data);
    }
    // 5.
    const double c = node_cutoff(ctx, incumbent, m.objective_grid);
    const bool prune_allowed = o.mip_multistart == 0 || restart_id >= 1 || stamp.convexity_status == 1;
    const auto prunable = [&](double v) { return max ? c >= v : v >= c; };
    if (prune_allowed && prunable(node->bound)) return publish_node(data);
    // 6.
    const double w = node->relaxation_value;
    const bool is_root = !node->parent;
    data.keep_target = is_root;
    data.log_iterations = is_root && f == 0 && multi_start_solve_id == 0 &&
                          ((restart_id == 0 && o.mip_restart == 1) || (restart_id == 1 && o.mip_restart == 0));
    // 7. Node cuts allowed.
    const bool cuts_allowed = node_cuts_allowed(o, node->depth, f, is_root, linear);

    NodeSolveCallbackRecord record;
    record.machine = &m;
    record.data = &data;
    ContextPtr child;
    std::vector<CutPtr> applied;
    int rc = 0;
    double z = 0.0;
    // A relaxation whose solve proved nothing is solved again as the rule
    // of treesearch/subsolve.h plans it.
    RelaxationSolves solves(linear);
    int resolve_algorithm = 0;
    int32_t resolve_maxit = 0;
    bool fresh_start = false;
    RelaxationProof proof = RelaxationProof::kNone;
    for (;;) {
        // 8. Sub-solve loop. Past the time limit no sub-solve starts: the
        // node keeps its bound.
        for (int64_t attempt = 0;; ++attempt) {
            if (m.is_out_of_time()) return publish_node(data);
            applied.clear();
            reset_context(child);
            // A restart phase's root may find its first solve made beside
            // the first phase's tree: the same child, solved.
            double prepared_seconds = 0.0;
            const bool prepared = attempt == 0 && resolve_algorithm == 0 && node->first_solve &&
                                  node->first_solve->take(data, child, rc, prepared_seconds);
            if (prepared) {
                data.node_time += prepared_seconds;
            } else {
                AttemptBuild build;
                build.round = f;
                build.attempt = attempt;
                build.resolve_algorithm = resolve_algorithm;
                build.resolve_maxit = resolve_maxit;
                build.fresh_start = fresh_start;
                build.cuts_allowed = cuts_allowed;
                build.record = &record;
                child = build_attempt(data, build, applied);
                TX_context* ch = child.get();
                const auto started = std::chrono::steady_clock::now();
                rc = TX_solve(ch);
                data.node_time += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
            TX_context* ch = child.get();
            add_solve_statistics(data, ch);
            if (f == 0 && stamp.work_quantum == -1.0 && data.work_quantum == -1.0 &&
                !(linear && ch->effectiveAlgorithm == 3))
                data.work_quantum = data.work;
            data.log_iterations = false;
            if (check_lazy_constraints(ctx, ch, rc, data)) break;
        }
        // A sub-solve that ran out of memory, or that a host routine stopped
        // at its start point, left its child in the error state, where no
        // getter answers: those codes end the node before anything is read.
        if (rc == TX_RC_NO_MEMORY) {
            data.out_of_memory = true;
            return publish_node(data);
        }
        if (rc == TX_RC_USER_STOP) return publish_node(data);
        TX_context* ch = child.get();
        // 9. Only an optimum becomes the node's value (below); what an
        // unproven solve ends with is no value of the node.
        restore_variable_types(ch);
        if (const int code = TX_get_obj_value(ch, &z)) childCallFailed("TX_get_obj_value", code);
        // 10. Bounds presolve tightened hold for the node's later sub-problems
        // and its descendants. Integer ones are rounded inward: presolve's
        // arithmetic may leave them a little off an integer.
        bool point_cut_off = false;
        if (ch->workVarLo && ch->workVarUp && ch->presolveVarLo && ch->presolveVarUp) {
            const double tol = o.mip_integer_tol;
            for (int32_t j = 0; j < ch->app_n; ++j) {
                // Presolve keeps the value of a variable it substituted out
                // as both its bounds: a value, not a bound of the node.
                if (ch->removedVar && ch->varRemovalKind && ch->removedVar[j] && !fixedByPresolve(ch->varRemovalKind[j]))
                    continue;
                const double x = ch->app_x[j];
                const bool integer = isIntegerVar(ch, j) != 0;
                double lower = x >= ch->workVarLo[j]       ? ch->workVarLo[j]
                               : x >= ch->presolveVarLo[j] ? ch->presolveVarLo[j]
                               : integer                   ? ch->app_xLoBnds[j]
                                                           : ch->presolveVarLo[j];
                double upper = x <= ch->workVarUp[j]       ? ch->workVarUp[j]
                               : x <= ch->presolveVarUp[j] ? ch->presolveVarUp[j]
                               : integer                   ? ch->app_xUpBnds[j]
                                                           : ch->presolveVarUp[j];
                if (integer) {
                    // Presolve's arithmetic leaves integral bounds a little
                    // off; a bound that is not integral within the tolerance
                    // is not one presolve derived for the integer variable
                    // (it works on the relaxation) and is left out.
                    lower = integral(lower, tol) ? std::round(lower) : ch->app_xLoBnds[j];
                    upper = integral(upper, tol) ? std::round(upper) : ch->app_xUpBnds[j];
                }
                if (lower > ch->app_xLoBnds[j]) {
                    ch->app_xLoBnds[j] = lower;
                    node->lower_bound_changes.emplace_back(j, lower);
                }
                if (upper < ch->app_xUpBnds[j]) {
                    ch->app_xUpBnds[j] = upper;
                    node->upper_bound_changes.emplace_back(j, upper);
                }
                if (integer && (x < ch->app_xLoBnds[j] - tol || x > ch->app_xUpBnds[j] + tol)) point_cut_off = true;
            }
        }
        // A bound rounded inward cut the relaxation's point off: the node's
        // relaxation is solved again within its integer bounds.
        if (point_cut_off && relaxation_has_point(rc)) continue;
        // 11. (-503 and -504 ended the node before step 9.)
        if (rc == TX_RC_CALL_NOT_ALLOWED) {
            data.method_unavailable = true;
            return publish_node(data);
        }
        if (rc == TX_RC_TIMELIMIT_INFEAS || rc == TX_RC_TIMELIMIT_FEAS) return publish_node(data);
        // 12. Classify: only a proven result bounds or prunes the node.
        const bool has_point = relaxation_has_point(rc);
        proof = solves.record(ch, rc);
        // The dual test checks an optimal point; a proven infeasible LP has
        // none, and its multipliers are no optimality certificate to test.
        if (linear && proof == RelaxationProof::kOptimal && !lp_duals_are_consistent(*this, ch))
            proof = RelaxationProof::kNone;
        if (proof == RelaxationProof::kNone && solves.resolve_due() && !m.is_stopped() && !m.is_out_of_time()) {
            resolve_algorithm = solves.next_algorithm();
            resolve_maxit = solves.next_iteration_limit(ch->options.maxit);
            fresh_start = solves.next_starts_afresh();
            continue;
        }
        if (proof == RelaxationProof::kOptimal) node->relaxation_value = z;
        if (has_point && !linear) check_node_bounds(*this, ch);
        const bool int_feasible = integer_feasible(ch);
        // 13. Infeasible node.
        if (proof == RelaxationProof::kInfeasible) {
            node->bound = worst;
            if (o.mip_multistart == 1 && restart_id == 0 && stamp.convexity_status != 1 &&
                multi_start_solve_id + 1 < maxsolves)
                add_multistart_follow_up(data, ch);
            return publish_node(data);
        }
        // 14. The root keeps its relaxation for later tasks.
        if (is_root && !node->stored_context) {
            ContextPtr stored(newChildContext(ctx, &silentPrint, nullptr, nullptr, kRoleMipSubsolve));
            if (!stored) throw std::bad_alloc();
            if (const int code = copyProblemToChild(ch, stored.get(), 1, linear ? 1 : 0)) {
                if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
                childCallFailed("copyProblemToChild", code);
            }
            node->stored_context = std::move(stored);
        }
        // 15. Nothing proven, twice: the node keeps its bound and is
        // branched. An integral point is still a solution, but the sub-tree
        // may hold better ones: it is split on an integer variable that is
        // not fixed; a node with every integer fixed is closed unproven.
        if (proof == RelaxationProof::kNone) {
            node->cuts.emplace_back(applied.begin(), applied.end());
            BranchingDecisionList decisions;
            if (int_feasible) {
                if (has_point) keepLeaf(ch);
                decisions = split_unfixed_integer(ch);
                if (decisions.empty()) data.closed_unproven = true;
            } else {
                if (linear) keep_lp_basis(*node, ch);
                decisions = choose_branching(*this, data, ch);
            }
            create_child_nodes(*this, data, decisions);
            return publish_node(data);
        }
        // 16. Signs of non-convexity under node multistart.
        if (o.mip_multistart == 1 && stamp.convexity_status == 0) {
            const double gap = std::fabs(w - z);
            bool nonconvex = multi_start_solve_id > 0 && gap > 0.001 && gap / std::fabs(z) > 0.001;
            if (const NodeNLPBB* parent = node->parent_node()) {
                const double g = max ? parent->relaxation_value - z : z - parent->relaxation_value;
                if (g < -0.001 && g / std::fabs(z) < -0.001) nonconvex = true;
            }
            if (nonconvex) data.convexity_status = -1;
        }
        // 17. The host's lazy constraints at the final point. A routine that
        // adds rows now (after adding none for the same point in the loop)
        // gets them solved in: the task goes back to its sub-solve with the
        // same cut round, which the node holds.
        if (ctx->lazyConstraintsRoutine) {
            const int32_t m0 = ch->app_m;
            std::vector<double> x(static_cast<size_t>(std::max(ch->app_n, 0)));
            std::vector<double> lambda(x.size() + static_cast<size_t>(std::max(m0, 0)));
            int status = 0;
            double objective = 0.0;
            if (const int code = TX_get_solution(ch, &status, &objective, x.data(), lambda.data()))
                childCallFailed("TX_get_solution", code);
            const auto started = std::chrono::steady_clock::now();
            {
                HostRoutineScope inRoutine(ch);
                ctx->lazyConstraintsRoutine(ch, x.data(), lambda.data(), ctx->lazyConstraintsUserParams);
            }
            data.node_lazy_time += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (const int code = TX_update(ch)) {
                if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
                throw std::runtime_error("check_lazy_constraints: 'TX_update'; return code: " +
                                         std::to_string(code) + ".");
            }
            if (ch->app_m > m0) {
                auto cut = std::make_shared<const Cut>(ch, m0, kCutLazyConstraint);
                data.node_lazy_cuts.push_back(cut);
                data.lazy_cuts.push_back(cut);
                // A relaxation with more rows: what the earlier solves
                // claimed was about another problem.
                solves = RelaxationSolves(linear);
                resolve_algorithm = 0;
                resolve_maxit = 0;
                fresh_start = false;
                continue;
            }
        }
        break;
    }
    TX_context* ch = child.get();
    // 18.
    count_active_cuts(*this, data, ch, applied);
    // 19.
    node->bound = max ? std::fmin(node->bound, z) : std::fmax(node->bound, z);
    // 20.
    if (f == 0)
        if (const auto* d = dynamic_cast<const BranchingDecisionVariable*>(node->decision.get()))
            if (const NodeNLPBB* parent = node->parent_node())
                if (d->variable_index >= 0 && d->variable_index < n)
                    update_pseudo_costs(data.pseudo_costs[static_cast<size_t>(d->variable_index)],
                                        parent->relaxation_value, z, d->value, d->new_upper_bound < d->value ? 0 : 1);
    // 21.
    if (prune_allowed && prunable(z)) return publish_node(data);
    // 22. Integer feasible.
    if (integer_feasible(ch)) {
        keepLeaf(ch);
        if (o.mip_multistart == 1 && restart_id == 0 && stamp.convexity_status != 1 &&
            multi_start_solve_id + 1 < maxsolves) {
            node->bound *= max ? 0.9 : 1.1;
            add_multistart_follow_up(data, ch);
        }
        return publish_node(data);
    }
    // The node's bound stands; what follows only adds solutions, cuts and
    // children, none of which a stopped search would use.
    if (m.is_out_of_time()) return publish_node(data);
    // 23.
    if (o.mip_rounding != 0) {
        const auto started = std::chrono::steady_clock::now();
        if (std::shared_ptr<Solution> rounded = apply_node_rounding(*this, data, ch, "FCRD")) {
            if (better(rounded)) {
                best = rounded;
                ++data.rounding_successes;
            }
        }
        data.rounding_time += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // 24. The cut model evaluates the child at its point, which may rewrite
    // the derivative values the reduced costs read: those are read first, and
    // the model is built only when a round may run.
    if (linear && rc == 0) reduced_cost_fixing(*this, ch, c);
    if (m.is_out_of_time()) return publish_node(data);
    // 25.
    const bool scaled = ch->varScaleFactors || ch->varScaleCenters;
    CutModel cut_model;
    if (cuts_allowed && !scaled) cut_model = build_cut_model(*this, ch);
    if (cut_model.usable()) {
        bool run_round = true;
        if (f >= 1) {
            const double r = (max ? w - z : z - w) / std::fmax(std::fabs(w), 1e-6);
            run_round = r >= 1e-4;
        } else {
            node->cuts.reserve(100);
        }
        if (run_round) {
            drop_inactive_cuts(*this, ch, applied);
            if (run_cutting_plane_round(*this, data, ch, &cut_model, applied, best)) return publish_node(data);
        }
    }
    // 26. Finish the node.
    if (f >= 1 && is_root && cutting_plane_round >= 0 &&
        cutting_plane_round < static_cast<int64_t>(node->cuts.size()))
        for (const CutPtr& cut : node->cuts[static_cast<size_t>(cutting_plane_round)])
            if (cut) ++data.cut_counters[static_cast<size_t>(cut->type())].root_active_end;
    node->cuts.emplace_back(applied.begin(), applied.end());
    if (multi_start_solve_id > 0) node->stored_point = copy_primal_point(ctx, ch->app_x);
    if (linear) keep_lp_basis(*node, ch);
    launch_heuristic_tasks(*this, data, ch, best, true);
    BranchingDecisionList decisions = choose_branching(*this, data, ch);
    create_child_nodes(*this, data, decisions);
    publish_node(data);
}

ContextPtr NodeTask::build_attempt(TarvexTask::DynamicData& data, const AttemptBuild& a, std::vector<CutPtr>& applied) {
    const TX_context* ctx = machine().context;
    const OptionsBlock& o = ctx->options;
    const bool linear = ctx->isLP != 0;
    BuildContextExtras extras;
    extras.applied_cuts = &applied;
    ContextPtr child = build_context(data, extras);
    TX_context* ch = child.get();
    // A root's own tightenings reach its later sub-problems through
    // its stored context; before there is one they are set here.
    if (!node->parent && !node->stored_context) {
        for (const BoundChange& change : node->lower_bound_changes)
            ch->app_xLoBnds[change.first] = change.second;
        for (const BoundChange& change : node->upper_bound_changes)
            ch->app_xUpBnds[change.first] = change.second;
    }
    relax_integrality(ch);
    if (a.round >= 1 || a.attempt >= 1 || a.resolve_algorithm != 0) {
        const int algorithm = a.resolve_algorithm != 0 ? a.resolve_algorithm
                              : linear                 ? o.mip_lpalg
                                                       : o.mip_nodealg;
        if (const int code = TX_set_int_param(ch, TX_PARAM_ALGORITHM, algorithm))
            childCallFailed("TX_set_int_param", code);
        // The stored reductions that warm-start the active set need
        // not hold for another method under the node's bounds.
        if (a.resolve_algorithm != 0 && a.resolve_algorithm != kActiveSetAlgorithm) {
            ch->restartMode = 0;
            // The tree's sub-problems run without presolve, which
            // leaves the interior point the columns branching fixed:
            // on one of dsbmip's node LPs 88 iterations against 36
            // presolved.
            if (linear)
                if (const int code = TX_set_int_param(ch, TX_PARAM_PRESOLVE, 1))
                    childCallFailed("TX_set_int_param", code);
        }
        if (a.resolve_algorithm != 0 && a.resolve_maxit != ch->options.maxit)
            if (const int code = TX_set_int_param(ch, TX_PARAM_MAXIT, a.resolve_maxit))
                childCallFailed("TX_set_int_param", code);
        // The other family counts its work on its own clock.
        attach_work_clock(ch, data);
    }
    const double* start = start_point.empty() ? nullptr : start_point.data();
    if (!start && node->parent) {
        for (const NodeNLPBB* up = node.get(); up; up = up->parent_node()) {
            if (!up->stored_point.empty()) {
                start = up->stored_point.data();
                break;
            }
            if (up->stored_context) {
                start = up->stored_context->app_x;
                break;
            }
        }
    }
    // A linear re-solve by the other family starts afresh as well.
    if (a.fresh_start || (linear && a.resolve_algorithm != 0)) start = nullptr;
    if (start)
        if (const int code = TX_set_var_primal_init_values_all(ch, start))
            childCallFailed("TX_set_var_primal_init_values_all", code);
    if (a.cuts_allowed) request_cuts(ch, o, !node->parent, a.round);
    if (o.ms_enable == 1 && a.record) {
        a.record->log_iterations = data.log_iterations;
        if (const int code = TX_set_ms_process_callback(ch, &node_subsolve_callback, a.record))
            childCallFailed("TX_set_ms_process_callback", code);
    }
    return child;
}

// ---- the restart root's first solve ----

FirstRootSolve::~FirstRootSolve() { stop(); }

void FirstRootSolve::start() {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (started_.load(std::memory_order_relaxed) || !task_) return;
    // One try, whatever comes of it.
    started_.store(true, std::memory_order_release);
    const MachineGlobalData& m = task_->machine();
    const TX_context* ctx = m.context;
    const OptionsBlock& o = ctx->options;
    // The solve runs on one thread beyond the host's team, started once the
    // first phase holds more than 100 open nodes, before the restart is
    // known. Only where the run has a team, and only where nothing of the
    // host's would run on the extra thread: no host routine of a linear
    // sub-solve (the linear-solver routine would be handed thread number 0,
    // that of the team's first thread), no node multistart, no sub-solve log
    // (the task's own thread writes it).
    if (m.team <= 1 || !ctx->isLP || ctx->lazyConstraintsRoutine || ctx->newptRoutine || ctx->linsolverRoutine ||
        o.ms_enable == 1 || o.mip_outsub == 1)
        return;
    try {
        data_ = std::make_unique<TarvexTask::DynamicData>(task_);
        // As the root's own: its clock moves no target.
        data_->keep_target = true;
        data_->abandon = &abandon_;
        data_->count_simplex_work = true;
        helper_ = std::thread([this] { solve(); });
    } catch (const std::system_error&) {
        data_.reset();  // no thread to be had: the root solves in place
    } catch (const std::bad_alloc&) {
        data_.reset();
    }
}

void FirstRootSolve::solve() noexcept {
    // The sub-solves of a task run on one thread.
    omp_set_num_threads(1);
    try {
        // The root's first attempt: its first round, from the problem itself.
        NodeTask::AttemptBuild build;
        build.cuts_allowed = node_cuts_allowed(task_->machine().context->options, 0, 0, true, true);
        ContextPtr child = task_->build_attempt(*data_, build, applied_);
        // Timed as the attempt times its solve.
        const auto begun = std::chrono::steady_clock::now();
        rc_ = TX_solve(child.get());
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        child_ = std::move(child);
    } catch (...) {
        // No child: the root solves in place, and meets the failure itself.
    }
}

bool FirstRootSolve::take(TarvexTask::DynamicData& data, ContextPtr& child, int& rc, double& seconds) {
    std::lock_guard<std::mutex> hold(mutex_);
    started_.store(true, std::memory_order_release);
    if (taken_ || !task_ || data.owner != task_) return false;
    taken_ = true;
    if (helper_.joinable()) helper_.join();
    // Out of memory beside the whole first tree, the solve may succeed in
    // place.
    if (!child_ || rc_ == TX_RC_NO_MEMORY) return false;
    const NodeTask& task = *task_;
    const NodeNLPBB& node = *task.node;
    const MachineGlobalData::TimeStampData* start = data.start_data();
    // The attempt would have built this child: the root's first round from
    // the problem itself, with nothing of its own or of its start stamp.
    const bool same = !node.parent && task.cutting_plane_round == -1 && task.multi_start_solve_id == 0 &&
                      task.start_point.empty() && !node.stored_context && node.lower_bound_changes.empty() &&
                      node.upper_bound_changes.empty() && node.reduced_cost_fixings.empty() && applied_.empty() &&
                      data.lazy_cuts.empty() && (!start || start->lazy_cuts.empty()) &&
                      // The solve's work is added to none before it.
                      data.work == 0.0;
    // A solve that stopped for time ran under a limit taken at its start.
    const bool stopped = rc_ == TX_RC_USER_STOP || rc_ == TX_RC_TIMELIMIT_FEAS || rc_ == TX_RC_TIMELIMIT_INFEAS;
    if (!same || stopped) return false;
    // The solve's data has no start stamp, so its clock counted each
    // iterate's own work and, beside it, its simplex iterations: the root's
    // clock counts the latter under a stamp with simplex solves but no
    // quantum (dsbmip's restart).
    data.work += clock_counts_simplex_iterations(start) ? data_->simplex_work : data_->work;
    if (!data.callback_failure) data.callback_failure = data_->callback_failure;
    child = std::move(child_);
    rc = rc_;
    seconds = seconds_;
    return true;
}

void FirstRootSolve::stop_locked() {
    started_.store(true, std::memory_order_release);
    abandon_.store(true);
    if (helper_.joinable()) helper_.join();
}

void FirstRootSolve::stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_locked();
}

void FirstRootSolve::release(const NodeTask* task) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (task != task_) return;
    stop_locked();
    child_.reset();
    data_.reset();
    task_ = nullptr;
}

// ---- the initial task ----

InitialTask::InitialTask(MachineGlobalData* machine)
    : AbstractTask(machine), TarvexTask(machine, nullptr, kUnsetRound) {}

InitialTask::~InitialTask() = default;

std::string InitialTask::get_restart_record(const treesearch::TaskDynamicData& dynamic_data) const {
    const auto& data = static_cast<const DynamicData&>(dynamic_data);
    return "{\"SOLUTION_VALUE\": \"" + fixed_text(best_objective(data)) + "\", \"TYPE\": \"INITIAL\"}";
}

void InitialTask::process_task() {
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context;
    const OptionsBlock& o = ctx->options;
    auto& data = static_cast<DynamicData&>(m.get_task_dynamic_data(*this));

    printMessage(ctx, "\nInitial points\n--------------\n");
    if (!ctx->noInitX) {
        auto start = std::make_shared<Solution>(ctx, ctx->app_x, "INIT");
        if (start->feasible()) {
            printMessage(ctx,
                         "The initial point provided for the root node relaxation is feasible for the MIP and has "
                         "objective value %e.\n",
                         start->objective());
            data.solutions.push_back(start);
        } else {
            printMessage(ctx, "The initial point provided for the root node relaxation is not feasible for the MIP.\n");
        }
    } else {
        printMessage(ctx, "No initial point provided for the root node relaxation.\n");
    }
    if (ctx->mipInitX) {
        auto start = std::make_shared<Solution>(ctx, ctx->mipInitX, "INIT");
        if (start->feasible()) {
            printMessage(ctx, "The primal point provided for the MIP is feasible for the MIP and has objective value %e.\n",
                         start->objective());
            data.solutions.push_back(start);
        } else {
            printMessage(ctx, "The primal point provided for the MIP is not feasible.\nTarvex will try to repair it.");
            add_repair_task(*this, ctx->mipInitX);
        }
    } else {
        printMessage(ctx, "No primal point provided for the MIP.\n");
    }
    add_initial_heuristic_tasks(*this);
    if (o.mip_restart == 1) NodeTask::add(this, m.create_node(0), -1, nullptr, 0, 0);
    NodeTask* last_root = NodeTask::add(this, m.create_node(1), -1, nullptr, 0, 1);
    if (o.mip_restart == 1) last_root->node->first_solve = std::make_shared<FirstRootSolve>(last_root);

    const int32_t convex = ctx->isConvex == 1 ? 1 : 0;
    const int64_t restart = o.mip_restart == 1 ? 0 : 1;
    publish(data, [convex, restart](MachineGlobalData::TimeStampData& r) {
        r.convexity_status = convex;
        r.open_nodes += 1;
        r.restart_count = restart;
    });
}

}  // namespace tarvex
