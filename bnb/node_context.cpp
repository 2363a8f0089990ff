// build_context and the callbacks of the children it builds.
#include "bnb/node_context.h"

#include <ClpSimplex.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/lp/clp_model_handle.h"
#include "api/child_context.h"
#include "barrier/barrier_state.h"
#include "barrier/linsys/linsys.h"
#include "bnb/event_handler.h"
#include "core/guard.h"
#include "core/host_routine.h"
#include "core/iteration_log.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "eval/auto_options.h"
#include "treesearch/solution.h"

namespace tarvex {

namespace {

constexpr int32_t kActiveSetAlgorithm = 3;

// ---- setting up the child ----

[[noreturn]] void childCallFailed(const char* call, const char* what, int code) {
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("build_context: '") + call + "' (" + what + "); return code: " +
                             std::to_string(code) + ".");
}

void setInt(TX_context* child, int id, int value, const char* name) {
    if (const int code = TX_set_int_param(child, id, value)) childCallFailed("TX_set_int_param", name, code);
}

void setDouble(TX_context* child, int id, double value, const char* name) {
    if (const int code = TX_set_double_param(child, id, value)) childCallFailed("TX_set_double_param", name, code);
}

void copyProblem(const TX_context* source, TX_context* child, int linear) {
    if (const int code = copyProblemToChild(source, child, 1, linear))
        childCallFailed("copyProblemToChild", "problem", code);
}

using BoundSetter = int (*)(TX_context*, int, const int*, const double*);

// One plural call per list instead of one call per bound: a node replays its
// path's bound changes and every ancestor's reduced-cost fixings, thousands
// of them on a wide file, and each exported call takes the child's lock and
// arms its recovery point. The list form stores in order and stops at its
// first refusal, which leaves the child refusing every later call, as a
// refused single call does.
int setBounds(TX_context* child, BoundSetter set, const BoundChanges& changes) {
    if (changes.empty()) return 0;
    std::vector<int> indices(changes.size());
    std::vector<double> values(changes.size());
    for (size_t k = 0; k < changes.size(); ++k) {
        indices[k] = changes[k].first;
        values[k] = changes[k].second;
    }
    return set(child, static_cast<int>(changes.size()), indices.data(), values.data());
}

// The node path replayed below the nearest ancestor that kept its solved
// context: decisions, then the bound changes of each node, top-down; the
// first node's from `own` when given. Refused bound changes are not reported.
void replayPath(TX_context* child, const std::vector<const NodeNLPBB*>& path, const NodeSnapshot* own) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const NodeNLPBB& node = **it;
        const bool first = own && *it == path.front();
        if (node.decision) node.decision->apply(child);
        setBounds(child, &TX_set_var_lobnds, first ? own->lower_bound_changes : node.lower_bound_changes);
        setBounds(child, &TX_set_var_upbnds, first ? own->upper_bound_changes : node.upper_bound_changes);
    }
}

// Copies the node's problem into the child: from the mixed-integer context or
// from the nearest stored ancestor. True when the child is the mixed-integer
// problem itself.
bool copyNodeProblem(const TX_context* ctx, const NodeNLPBB* node, const NodeSnapshot* own, TX_context* child,
                     int linear) {
    if (!node) {
        copyProblem(ctx, child, linear);
        return true;
    }
    // A root's kept context is made once, by the root's first task that
    // solves, before any later task of the root is created: every task that
    // reads it starts after it exists and it never changes.
    if (node->stored_context) {
        copyProblem(node->stored_context.get(), child, linear);
        return false;
    }
    if (!node->parent_node()) {
        copyProblem(ctx, child, linear);
        return true;
    }
    std::vector<const NodeNLPBB*> path;
    const NodeNLPBB* source = node;
    while (source && !source->stored_context) {
        path.push_back(source);
        source = source->parent_node();
    }
    // A root keeps its context once it has children; should none be stored,
    // the whole path is replayed on the mixed-integer problem.
    copyProblem(source ? source->stored_context.get() : ctx, child, linear);
    replayPath(child, path, own);
    return false;
}

void applyNodeCuts(const TarvexTask& task, const NodeNLPBB& node, int64_t round, const BuildContextExtras& extras,
                   TX_context* child) {
    const CutRound* cuts = nullptr;
    if (task.node_snapshot) {
        cuts = &task.node_snapshot->cuts;
    } else if (const int64_t rounds = static_cast<int64_t>(node.cuts.size()); round >= 0 && round >= rounds) {
        throw std::logic_error(task.get_name() + ": cutting_plane_round " + std::to_string(round) +
                               " >= (Counter)node->cuts.size() " + std::to_string(rounds) + ".");
    } else if (round >= 0) {
        cuts = &node.cuts[static_cast<size_t>(round)];
    } else if (const NodeNLPBB* parent = node.parent_node(); parent && !parent->cuts.empty()) {
        cuts = &parent->cuts.back();
    }
    if (!cuts) return;
    apply_cuts(child, *cuts);
    if (extras.applied_cuts) extras.applied_cuts->insert(extras.applied_cuts->end(), cuts->begin(), cuts->end());
}

void applyReducedCostFixings(const NodeNLPBB* node, const NodeSnapshot* own, TX_context* child) {
    // Each fixing sets both bounds to one value, so a lower bound is refused
    // exactly where its upper bound would be: all lower bounds of a node
    // first, then all upper ones, fail as the pairs in turn would.
    for (const NodeNLPBB* up = node; up; up = up->parent_node()) {
        const BoundChanges& fixings = own && up == node ? own->reduced_cost_fixings : up->reduced_cost_fixings;
        if (setBounds(child, &TX_set_var_lobnds, fixings) != 0)
            throw std::runtime_error("Failed to apply reduced cost fixing (TX_set_var_lobnd)");
        if (setBounds(child, &TX_set_var_upbnds, fixings) != 0)
            throw std::runtime_error("Failed to apply reduced cost fixing (TX_set_var_upbnd)");
    }
}

// The child keeps the types it was built with beside its type array, so that
// relaxing integrality can be undone.
void copyVariableTypes(const TX_context* ctx, TX_context* child) {
    const int32_t n = ctx->app_n;
    if (n <= 0) return;
    try {
        if (!child->savedVarTypes) resizeIntArray(child, &child->savedVarTypes, static_cast<size_t>(n));
        if (!child->varTypes) resizeIntArray(child, &child->varTypes, static_cast<size_t>(n));
    } catch (const Abandon&) {
        throw std::bad_alloc();
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t type = ctx->varTypes ? ctx->varTypes[j] : TX_VARTYPE_CONTINUOUS;
        child->varTypes[j] = type;
        child->savedVarTypes[j] = type;
    }
}

float totalRealSeconds(const TX_context* ctx) { return ctx->timers ? elapsedTime(ctx->timers, kTimerMipSolve) : 0.0f; }
float totalCpuSeconds(const TX_context* ctx) { return ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerMip) : 0.0f; }

// ---- the callbacks ----

TarvexTask::DynamicData& taskData(void* user) { return *static_cast<TarvexTask::DynamicData*>(user); }

// Keeps the first failure of a callback for add_solve_statistics; the
// sub-solve is then stopped.
void keepFailure(TarvexTask::DynamicData& data) {
    if (!data.callback_failure) data.callback_failure = std::current_exception();
}

// One line of the root relaxation's log for the child's current iterate.
void printIterateLine(TX_context* ctx, TX_context* child) {
    const int level = ctx->options.mip_outlevel;
    if (level < 1 || level > 3) return;
    uint32_t iteration = static_cast<uint32_t>(child->counters.iterations);
    double objective = child->objValue;
    double feasError = child->finalFeasError;
    double optError = child->finalOptError;
    // The barrier keeps its iterate in its own state.
    const bool barrier = child->effectiveAlgorithm == 1 || child->effectiveAlgorithm == 2;
    if (barrier && child->barrier) {
        const BarrierState& b = *child->barrier;
        iteration = static_cast<uint32_t>(b.iterationCount);
        objective = shownObjective(child, b.objValue);
        feasError = b.feasError;
        optError = b.optError;
    }
    char obj[kNumberBufferSize];
    char feas[kNumberBufferSize];
    char opt[kNumberBufferSize];
    format_number(objective, obj);
    format_number(feasError, feas);
    format_number(optError, opt);
    printMessage(ctx, "%5u   %12s     %12s      %12s", iteration, obj, feas, opt);
    if (level >= 2) printMessage(ctx, "  %10.3f", static_cast<double>(totalRealSeconds(ctx)));
    printMessage(ctx, "\n");
}

void callHostNewPoint(TX_context* ctx) {
    if (!ctx->newptRoutine) return;
    HostRoutineScope inRoutine(ctx);
    ctx->newptRoutine(ctx, nullptr, nullptr, ctx->newptUserParams);
}

// Operations of a system's last factorisation and of one forward and one
// backward solve with it; nothing when no factorisation object serves it.
double factorWork(const LinearSystem* system) {
    if (!system || !system->solver) return 0.0;
    const ldlt::LdltInfo info = system->solver->info();
    return std::max(info.predictedFlops, 0.0) + 2.0 * static_cast<double>(std::max<int64_t>(info.factorEntries, 0));
}

// Work of one iterate against the root's quantum: the size of the problem
// the child's algorithm works on. The quantum is the root relaxation's work
// in the same unit.
double iterateWork(const TX_context* child) {
    return static_cast<double>(child->pre_n) + static_cast<double>(child->pre_nnzJ) +
           2.0 * static_cast<double>(child->preNumCompPairs);
}

// One iterate as simplex iterations of the same work: a simplex iteration
// costs about a pass over the problem, an interior-point iterate that pass
// plus its systems' factorisations, which are most of its cost (deterministic
// at every thread count, as the engine's factors are).
double simplexIterationsOfIterate(const TX_context* child) {
    const double pass = iterateWork(child);
    double factors = factorWork(child->kktSystem);
    if (child->augSystem && !child->augSystem->solvedThroughKkt) factors += factorWork(child->augSystem);
    return std::max(1.0, std::round((pass + factors) / std::max(pass, 1.0)));
}

}  // namespace

// ---- build_context ----

std::shared_ptr<const NodeSnapshot> snapshot_node(const NodeNLPBB& node, int64_t round) {
    if (round < 0 || round >= static_cast<int64_t>(node.cuts.size()))
        throw std::logic_error("snapshot_node: cutting_plane_round " + std::to_string(round) +
                               " >= (Counter)node->cuts.size() " + std::to_string(node.cuts.size()) + ".");
    auto s = std::make_shared<NodeSnapshot>();
    s->lower_bound_changes = node.lower_bound_changes;
    s->upper_bound_changes = node.upper_bound_changes;
    s->cuts = node.cuts[static_cast<size_t>(round)];
    s->reduced_cost_fixings = node.reduced_cost_fixings;
    return s;
}

ContextPtr TarvexTask::build_context(DynamicData& data, const BuildContextExtras& extras) {
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context;
    const OptionsBlock& o = ctx->options;
    const NodeNLPBB* n = node.get();
    if (n && cutting_plane_round == kUnsetRound)
        throw std::runtime_error("'build_context': 'parameters.cutting_plane_round' must be set");

    ContextPtr owned(newChildContext(ctx, &subsolve_print, &data, extras.user_data, kRoleMipSubsolve));
    if (!owned) throw std::bad_alloc();
    TX_context* child = owned.get();
    const int linear = ctx->isLP ? 1 : 0;
    const bool fromMip = copyNodeProblem(ctx, n, node_snapshot.get(), child, linear);

    if (const MachineGlobalData::TimeStampData* start = data.start_data())
        for (const CutPtr& cut : start->lazy_cuts) cut->apply(child);
    for (const CutPtr& cut : data.lazy_cuts) cut->apply(child);

    if (n) {
        applyNodeCuts(*this, *n, cutting_plane_round, extras, child);
        applyReducedCostFixings(n, node_snapshot.get(), child);
    }
    copyVariableTypes(ctx, child);

    child->rootRelaxation = 0;
    child->linearSubproblem = 0;
    child->mipNodeSubsolve = 1;
    if (!linear) {
        for (int32_t j = 0; j < child->app_n; ++j)
            if (isIntegerVar(child, j))
                if (const int code = TX_set_var_feastol(child, j, o.mip_integer_tol))
                    childCallFailed("TX_set_var_feastol", "integer variable", code);
        setInt(child, TX_PARAM_ALGORITHM, o.mip_nodealg, "algorithm");
    } else {
        setInt(child, TX_PARAM_ALGORITHM, o.mip_lpalg, "algorithm");
        child->linearSubproblem = 1;
        // Only bounds and rows differ from the stored problem: presolve keeps
        // its reductions and redoes the convexity check only. That re-solve
        // warm-starts the active set's LP; the interior point starts afresh,
        // as the stored reductions need not hold under the node's bounds.
        if (n && !fromMip && o.mip_lpalg == kActiveSetAlgorithm && !extras.cold_start) {
            child->restartMode = 2;
            // The parent's last basis is nearer the node's optimum than the
            // stored ancestor's. The node's own only where asked: it is kept
            // just before the node branches, while its heuristics may already
            // be building.
            const NodeNLPBB* from = extras.start_from_own_basis ? n : n->parent_node();
            if (from && !from->lp_basis.empty()) {
                child->lpStartStatus = from->lp_basis.data();
                child->lpStartColumns = from->lp_basis_columns;
                child->lpStartRows = from->lp_basis_rows;
            }
        }
        setInt(child, TX_PARAM_MULTISTART, 0, "ms_enable");
    }
    setInt(child, TX_PARAM_BAR_REFINEMENT, 1, "bar_refinement");
    // A linear node's crossover gives the basis its cuts are read from. A
    // nonlinear node gets none: its one crossover iteration rarely moved the
    // interior point's result, nothing reads its active set, and it built an
    // LP from scratch at every node (half the time of SLay04M, a third of
    // RSyn0805M).
    setInt(child, TX_PARAM_BAR_MAXCROSSIT, linear ? 5 : 0, "bar_maxcrossit");
    setDouble(child, TX_PARAM_FTOL, 1e-8, "ftol");
    if (!ctx->savedVarTypes && fromMip) {
        setDouble(child, TX_PARAM_FTOL, 1e-15, "ftol");
        setInt(child, TX_PARAM_ALGORITHM, o.mip_rootalg, "algorithm");
        child->rootRelaxation = 1;
    }
    setInt(child, TX_PARAM_CG_MAXIT, 10, "cg_maxit");
    setInt(child, TX_PARAM_OUT_JSONINFO, 0, "out_jsoninfo");
    setInt(child, TX_PARAM_NEWPOINT, 0, "newpoint");
    setInt(child, TX_PARAM_MIP_NUMTHREADS, 1, "mip_numthreads");
    setInt(child, TX_PARAM_MS_NUMTHREADS, static_cast<int>(m.node_ms_threads), "ms_numthreads");

    if (!ctx->feasScaleSet) throw std::logic_error("build_context: tarvex_context_orig->bHaveSetFeasScale is FALSE.");
    child->feasScaleFactor = ctx->feasScaleFactor;
    child->feasScaleSet = 1;

    // A child that runs a search of its own (a dive, RENS, RINS, ...) counts
    // its mixed-integer limits from its own start: it gets what is left of
    // this search's, as a continuous child gets it for its solve.
    if (o.mip_maxtime_real > 0.0) {
        const double left = std::max(o.mip_maxtime_real - totalRealSeconds(ctx), 0.001);
        setDouble(child, TX_PARAM_MAXTIMEREAL, left, "maxtime_real");
        setDouble(child, TX_PARAM_MIP_MAXTIMEREAL, left, "mip_maxtime_real");
    }
    if (o.mip_maxtime_cpu > 0.0) {
        const double left = std::max(o.mip_maxtime_cpu - totalCpuSeconds(ctx), 0.001);
        setDouble(child, TX_PARAM_MAXTIMECPU, left, "maxtime_cpu");
        setDouble(child, TX_PARAM_MIP_MAXTIMECPU, left, "mip_maxtime_cpu");
    }

    if (o.mip_outsub == 1) {
        setInt(child, TX_PARAM_OUTLEV, 6, "outlev");
        if (!data.log_stream.is_open())
            data.log_stream.open("tdbg_mip_" + std::to_string(m.get_task_position(*this)) + ".log",
                                 std::ios::out | std::ios::trunc);
    }

    attach_work_clock(child, data);

    setInt(child, TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0, "presolveop_substitution");
    setInt(child, TX_PARAM_DEBUG, 0, "debug");
    setInt(child, TX_PARAM_MIP_OUTSUB, 0, "mip_outsub");
    // Nested searches (dives, RENS, RINS, local branching, mutation, MISQP)
    // must not write over the outer run's debug files in the working folder.
    setInt(child, TX_PARAM_MIP_DEBUG, 0, "mip_debug");
    if (extras.cold_start) child->restartMode = 0;
    return owned;
}

void attach_work_clock(TX_context* child, TarvexTask::DynamicData& data) {
    if (child->linearSubproblem && child->options.algorithm == kActiveSetAlgorithm) {
        child->lpSolveHook = &attach_event_handler;
        child->lpSolveHookUserParams = &data;
        if (const int code = TX_set_newpt_callback(child, nullptr, nullptr))
            childCallFailed("TX_set_newpt_callback", "none", code);
    } else {
        if (const int code = TX_set_newpt_callback(child, &subsolve_work_callback, &data))
            childCallFailed("TX_set_newpt_callback", "subsolve_work_callback", code);
        child->lpSolveHook = nullptr;
        child->lpSolveHookUserParams = nullptr;
    }
}

void keep_lp_basis(NodeNLPBB& node, const TX_context* child) {
    if (!child->activeSet || !child->activeSet->lpModel || !child->activeSet->lpModel->model) return;
    const ClpModelHandle* h = child->activeSet->lpModel;
    const int32_t columns = clpModelNumColumns(h), rows = clpModelNumRows(h);
    const unsigned char* status = clpModelStatusArray(h);
    if (!status) return;
    node.lp_basis.assign(status, status + columns + rows);
    node.lp_basis_columns = columns;
    node.lp_basis_rows = rows;
}

// ---- the callbacks ----

int subsolve_print(const char* text, void* task_data) {
    TarvexTask::DynamicData& data = taskData(task_data);
    try {
        if (data.owner->machine().context->options.mip_outsub == 1 && data.log_stream.is_open())
            data.log_stream << text;
    } catch (...) {
        keepFailure(data);
    }
    return 0;
}

bool clock_counts_simplex_iterations(const MachineGlobalData::TimeStampData* start) {
    return start && start->work_quantum < 0.0 && start->statistics.lp_solves > 0;
}

int subsolve_work_callback(TX_context* child, const double*, const double*, void* task_data) {
    TarvexTask::DynamicData& data = taskData(task_data);
    try {
        TarvexTask& task = *data.owner;
        MachineGlobalData& m = task.machine();
        TX_context* ctx = m.context;
        if (m.is_out_of_time() || m.is_interrupted() || data.abandoned()) return TX_RC_USER_STOP;
        if (data.log_iterations && ctx->options.ms_enable == 0) printIterateLine(ctx, child);
        const MachineGlobalData::TimeStampData* start = data.start_data();
        const double q = start ? start->work_quantum : -1.0;
        if (clock_counts_simplex_iterations(start)) {
            // No quantum, but a simplex clock: a linear tree whose root ended
            // in the simplex. The iterate counts as the simplex iterations of
            // the same work, and the target moves as the event handler moves
            // it; a re-solve by the interior point keeps pace with the tree.
            const double before = data.work;
            data.work += simplexIterationsOfIterate(child);
            const int64_t k = start->statistics.lp_iterations / start->statistics.lp_solves;
            const int64_t moves = k == 0 ? 1
                                         : static_cast<int64_t>(data.work) / (2 * k) -
                                               static_cast<int64_t>(before) / (2 * k);
            if (!data.keep_target && moves > 0) m.change_targeted_time_stamp(task, moves);
        } else {
            data.work += iterateWork(child);
        }
        if (data.count_simplex_work) data.simplex_work += simplexIterationsOfIterate(child);
        if (!data.keep_target && q >= 0.0) {
            if (q == 0.0) {
                // A quantum of no work would never be used up: every iterate
                // moves the target by one.
                data.work = 0.0;
                m.change_targeted_time_stamp(task, 1);
            }
            while (q > 0.0 && data.work > q) {
                data.work -= q;
                m.change_targeted_time_stamp(task, 1);
            }
        }
        callHostNewPoint(ctx);
    } catch (...) {
        keepFailure(data);
        return TX_RC_USER_STOP;
    }
    return 0;
}

namespace {

// Clp deletes the handler it holds before it asks the one passed in for its
// clone, and keeps whatever the clone call gives: a clone that cannot
// allocate would leave Clp holding freed memory. The handler Clp keeps is
// therefore made first, and this one hands it over without allocating.
class HandOver final : public EventHandler {
public:
    explicit HandOver(std::unique_ptr<EventHandler> kept) : EventHandler(*kept), kept_(std::move(kept)) {}
    ClpEventHandler* clone() const override { return kept_ ? kept_.release() : EventHandler::clone(); }

private:
    mutable std::unique_ptr<EventHandler> kept_;
};

}  // namespace

void attach_event_handler(TX_context* child, const double*, const double*, void* task_data) {
    TarvexTask::DynamicData& data = taskData(task_data);
    if (!child->activeSet || !child->activeSet->lpModel || !child->activeSet->lpModel->model) return;
    std::unique_ptr<EventHandler> kept;
    try {
        kept = std::make_unique<EventHandler>(&data, &data.work);
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(child);  // the sub-solve ends with -503; Clp keeps the handler it had
    }
    const HandOver handler(std::move(kept));
    child->activeSet->lpModel->model->passInEventHandler(&handler);
}

EventHandler::EventHandler(TarvexTask::DynamicData* data, double* work) : data_(data), work_(work) {}

EventHandler::~EventHandler() = default;

ClpEventHandler* EventHandler::clone() const { return new EventHandler(*this); }

int EventHandler::event(Event) {
    try {
        TarvexTask& task = *data_->owner;
        MachineGlobalData& m = task.machine();
        if (m.is_out_of_time() || m.is_interrupted() || data_->abandoned()) return 0;
        *work_ += 1.0;
        const MachineGlobalData::TimeStampData* start = data_->start_data();
        const int64_t solves = start ? start->statistics.lp_solves : 0;
        if (solves > 0 && !data_->keep_target) {
            const int64_t k = start->statistics.lp_iterations / solves;
            if (k == 0 || static_cast<int64_t>(*work_) % (2 * k) == 0) m.change_targeted_time_stamp(task, 1);
        }
        callHostNewPoint(m.context);
    } catch (...) {
        keepFailure(*data_);
        return 0;
    }
    return -1;
}

int node_subsolve_callback(TX_context* child, const double* x, const double*, void* record) {
    auto& r = *static_cast<NodeSolveCallbackRecord*>(record);
    try {
        TX_context* ctx = r.machine->context;
        auto solution = std::make_shared<Solution>(ctx, x ? x : child->app_x, "MS");
        if (solution->feasible()) {
            std::lock_guard<std::mutex> held(r.mutex);
            r.data->solutions.push_back(std::move(solution));
        }
        if (r.machine->is_out_of_time() || r.machine->is_interrupted()) return TX_RC_USER_STOP;
        if (r.log_iterations) printIterateLine(ctx, child);
    } catch (...) {
        std::lock_guard<std::mutex> held(r.mutex);
        keepFailure(*r.data);
        return TX_RC_USER_STOP;
    }
    return 0;
}

}  // namespace tarvex
