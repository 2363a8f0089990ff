// The multistart's tasks, the children they solve on and the children's
// print and work-clock routines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/child_context.h"
#include "core/host_routine.h"
#include "core/timers.h"
#include "treesearch/multistart.h"

namespace tarvex::multistart {

namespace {

[[noreturn]] void childCallFailed(const char* call, const char* what, int code) {
    // Out of memory keeps its own exception type instead of becoming a text message.
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("build_context: '") + call + "' (" + what +
                             "); tarvex_return_code: '" + std::to_string(code) + "'.'");
}

void setInt(TX_context* child, int id, int value, const char* name) {
    if (const int code = TX_set_int_param(child, id, value)) childCallFailed("TX_set_int_param", name, code);
}

void setDouble(TX_context* child, int id, double value, const char* name) {
    if (const int code = TX_set_double_param(child, id, value)) childCallFailed("TX_set_double_param", name, code);
}

float realSeconds(const TX_context* ctx) { return ctx->timers ? elapsedTime(ctx->timers, kTimerMultistart) : 0.0f; }
float cpuSeconds(const TX_context* ctx) {
    return ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerMultistart) : 0.0f;
}

// Work of one iteration: the size of the problem the algorithm works on.
double iterationWork(const TX_context* ctx) {
    return static_cast<double>(ctx->pre_nnzJ) + static_cast<double>(ctx->pre_n) +
           2.0 * static_cast<double>(ctx->preNumCompPairs);
}

void workHook(TX_context* child, const double* x, const double* lambda, void* data) {
    multistart_work_callback(child, x, lambda, data);
}

// Ownership is given up before TX_free, so ContextPtr does not touch the context again when this
// throws.
void freeChild(ContextPtr& child) {
    TX_context* released = child.release();
    if (TX_free(&released) != 0) throw std::runtime_error("Failed in TX_free");
}

// Raises a failure the work clock kept during the sub-solve.
void raiseCallbackFailure(TarvexTask::DynamicData& data) {
    if (data.callback_failure) std::rethrow_exception(std::exchange(data.callback_failure, nullptr));
}

}  // namespace

// ---- task base ----

std::unique_ptr<treesearch::TaskDynamicData> TarvexTask::create_dynamic_data() {
    return std::make_unique<DynamicData>(this);
}

std::unique_ptr<treesearch::AbstractTask::AbstractTaskInfo> TarvexTask::create_task_info() {
    return std::make_unique<TaskInfo>();
}

TarvexTask::DynamicData& TarvexTask::dynamic_data() const {
    return static_cast<DynamicData&>(machine_->get_task_dynamic_data(*this));
}

TarvexTask::DynamicData::~DynamicData() = default;

// Without solutions the result is the worst value for the goal: plus infinity when minimising,
// minus infinity when maximising.
double TarvexTask::DynamicData::best_objective() const {
    const bool maximise = task->machine().context()->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    double best = maximise ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (const auto& solution : found_solutions)
        best = maximise ? std::max(best, solution->objective()) : std::min(best, solution->objective());
    return best;
}

const MachineGlobalData::TimeStampData& TarvexTask::DynamicData::start_data() const {
    return static_cast<const MachineGlobalData::TimeStampData&>(*time_stamp_data);
}

void merge_into_time_stamp_data(const TarvexNlpStatistics& statistics,
                                const std::vector<std::shared_ptr<Solution>>& solutions,
                                MachineGlobalData::TimeStampData& stamp) {
    stamp.statistics += statistics;
    for (const auto& solution : solutions) stamp.solution_pool->add(solution);
}

// ---- the children ----

ContextPtr build_context(TarvexTask::DynamicData& data) {
    // The child keeps a pointer to data for its log and its iteration hook, so data must outlive
    // the child. The caller ends the child with freeChild.
    TarvexTask& task = *data.task;
    MachineGlobalData& m = task.machine();
    TX_context* ctx = m.context();
    const OptionsBlock& o = ctx->options;

    ContextPtr owned(newChildContext(ctx, &multistart_log_callback, &data, nullptr, kRoleMultistart));
    if (!owned) throw std::bad_alloc();
    TX_context* child = owned.get();
    if (const int code = copyProblemToChild(ctx, child, 0, 0)) childCallFailed("copyProblemToChild", "problem", code);

    setInt(child, TX_PARAM_MULTISTART, 0, "ms_enable");
    setInt(child, TX_PARAM_OUT_JSONINFO, 0, "out_jsoninfo");
    setInt(child, TX_PARAM_NEWPOINT, 0, "newpoint");
    setInt(child, TX_PARAM_MIP_NUMTHREADS, 1, "mip_numthreads");

    // The initial task passes here too, so the parent's scale must be set before the run begins;
    // that task then replaces it by the one its child holds after solving.
    if (!ctx->feasScaleSet) throw std::logic_error("build_context: tarvex_context_orig->bHaveSetFeasScale is FALSE.");
    child->feasScaleFactor = ctx->feasScaleFactor;
    child->feasScaleSet = 1;

    // The child gets what is left of the multistart's budget: of 100 seconds, 70 after 30 have
    // passed. Once the budget is used up, the floor of 0.001 keeps the limit positive.
    if (o.ms_maxtime_real > 0.0)
        setDouble(child, TX_PARAM_MAXTIMEREAL, std::max(o.ms_maxtime_real - realSeconds(ctx), 0.001), "maxtime_real");
    if (o.ms_maxtime_cpu > 0.0)
        setDouble(child, TX_PARAM_MAXTIMECPU, std::max(o.ms_maxtime_cpu - cpuSeconds(ctx), 0.001), "maxtime_cpu");

    // The stream belongs to the task's data, and the test for an open one keeps a second build on
    // the same data from truncating the log.
    if (o.ms_outsub == 1) {
        setInt(child, TX_PARAM_OUTLEV, 6, "outlev");
        // The working directory, not outdir: one file per task start.
        if (!data.log_stream.is_open())
            data.log_stream.open("tarvex_ms_" + std::to_string(m.get_task_position(task)) + ".log",
                                 std::ios::out | std::ios::trunc);
    }

    child->iterationHook = &workHook;
    child->iterationHookUserParams = &data;
    return owned;
}

int multistart_log_callback(const char* text, void* data) {
    auto& d = *static_cast<TarvexTask::DynamicData*>(data);
    // The child's text goes to its log or is dropped; 0 is returned in both cases.
    if (d.task->machine().context()->options.ms_outsub == 1 && d.log_stream.is_open()) d.log_stream << text;
    return 0;
}

int multistart_work_callback(TX_context* child, const double*, const double*, void* data) {
    auto& d = *static_cast<TarvexTask::DynamicData*>(data);
    // Exceptions must not pass through the solver that calls this hook. The first one is kept, and
    // raiseCallbackFailure throws it after TX_solve.
    try {
        TarvexTask& task = *d.task;
        MachineGlobalData& m = task.machine();
        // After a stop no further work is booked and the target stamp stays where it is.
        if (m.is_stopped() || m.is_interrupted()) return TX_RC_USER_STOP;
        // A quantum is 20 iterations of the parent's size. With a work of 1000 for parent and
        // child it is 20000: iteration 21 brings d.work to 21000, moves the target by one stamp
        // and leaves 1000. Work is counted instead of time, so the speed of the machine does not
        // enter.
        const double quantum = 20.0 * iterationWork(m.context());
        // A parent without work would never use a quantum up.
        if (quantum <= 0.0) return 0;
        d.work += iterationWork(child);
        // A loop, because one iteration of a large child can use up several quanta; the remainder
        // is kept for the next call.
        while (d.work > quantum) {
            d.work -= quantum;
            m.change_targeted_time_stamp(task, 1);
        }
    } catch (...) {
        if (!d.callback_failure) d.callback_failure = std::current_exception();
    }
    return 0;
}

// ---- the initial task ----

InitialTask::InitialTask(MachineGlobalData* machine) : AbstractTask(machine) {}

std::string InitialTask::get_restart_record(const treesearch::TaskDynamicData&) const {
    return "{\"TYPE\": \"INITIAL\"}";
}

// Solves one child for the initial point and the feasibility scale, then creates the solve tasks.
// Both results must be stored before the first add_task, because the solve tasks read them through
// make_start_point and build_context.
void InitialTask::process() {
    DynamicData& data = dynamic_data();
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context();
    ContextPtr child = build_context(data);
    setInt(child.get(), TX_PARAM_ALGORITHM, -2, "algorithm");
    TX_solve(child.get());
    raiseCallbackFailure(data);
    m.set_initial_point(copy_primal_point(child.get(), child->app_x));
    if (!child->feasScaleSet) throw std::logic_error("build_context: tarvex_context->bHaveSetFeasScale is FALSE.");
    ctx->feasScaleFactor = child->feasScaleFactor;
    ctx->feasScaleSet = 1;

    const std::vector<int32_t> types = start_point_types(ctx);
    // Task i owns table row i. Its start type is written before the task is added, because the
    // task's process reads it.
    for (size_t i = 0; i < types.size(); ++i) {
        m.row(static_cast<int64_t>(i)).start_type = types[i];
        m.add_task(this, std::make_unique<MultiStartSolveTask>(*this, static_cast<int64_t>(i)));
    }
    // The update carries its own copy of the statistics, so it does not refer to the task's data
    // when it is applied.
    m.apply_to_time_stamp_data(*this, [statistics = data.statistics](auto& stamp) {
        merge_into_time_stamp_data(statistics, {}, static_cast<MachineGlobalData::TimeStampData&>(stamp));
    });
    freeChild(child);
}

// ---- the solve tasks ----

MultiStartSolveTask::MultiStartSolveTask(TarvexTask& father, int64_t k)
    : AbstractTask(father.get_machine()), k_(k) {}

std::string MultiStartSolveTask::get_restart_record(const treesearch::TaskDynamicData& dynamic) const {
    const auto& data = static_cast<const DynamicData&>(dynamic);
    char value[64];
    std::snprintf(value, sizeof value, "%f", data.best_objective());
    return std::string("{\"SOLUTION_VALUE\": \"") + value +
           "\", \"TYPE\": \"MULTI_START_EVALUATION\", \"MULTI_START_SOLVE_ID\": " + std::to_string(k_) + "}";
}

// The table row k_ belongs to this task alone, so it is filled without a lock. The stamp receives
// the row's number and not its content, and print_progress and the merge find the row through that
// number.
void MultiStartSolveTask::process() {
    DynamicData& data = dynamic_data();
    MachineGlobalData& m = machine();
    TX_context* ctx = m.context();
    const int32_t n = std::max(ctx->app_n, 0);
    const int32_t mc = std::max(ctx->app_m, 0);
    MultiStartSolveRecord& row = m.row(k_);

    ContextPtr owned = build_context(data);
    TX_context* child = owned.get();
    // The zeros stay for start types other than 2; make_start_point replaces them just for random
    // points.
    row.start_point.assign(static_cast<size_t>(n), 0.0);
    // Seeded with the task's position and not with the thread or the time: a task at the same
    // position draws the same sequence again.
    std::mt19937_64 generator(static_cast<uint64_t>(m.get_task_position(*this)));
    const int32_t rejected = make_start_point(m, data.start_data(), row.start_type, row.start_point, generator, child);

    int r1 = 0;
    // The routine may change the start point in x, which is set on the child again afterwards. A
    // nonzero return does not skip this solve; it becomes part of the stop request at the end.
    if (ctx->msInitptRoutine) {
        std::vector<double> x = copy_primal_point(child, child->app_x);
        x.resize(static_cast<size_t>(n), 0.0);
        std::vector<double> lambda(static_cast<size_t>(n) + static_cast<size_t>(mc), 0.0);
        if (child->initLambda) std::copy_n(child->initLambda, lambda.size(), lambda.begin());
        {
            HostRoutineScope inRoutine(child);
            r1 = ctx->msInitptRoutine(child, static_cast<int>(k_), x.data(), lambda.data(), ctx->msInitptUserParams);
        }
        if (const int rc = TX_set_var_primal_init_values_all(child, x.data()); rc != 0 && rc != TX_RC_NO_MEMORY)
            throw std::runtime_error("MultiStartSolveTask: 'TX_set_var_primal_init_values_all' returned " +
                                     std::to_string(rc) + ".");
    }
    row.rejections = rejected;

    const int rc = TX_solve(child);
    // Comes before the results are read, so a solve whose callback failed adds no solution and no
    // statistics.
    raiseCallbackFailure(data);
    if (relaxation_has_point(rc)) data.found_solutions.push_back(std::make_shared<Solution>(ctx, child, "MS"));
    data.statistics += TarvexNlpStatistics(child);
    row.thread = static_cast<int32_t>(m.get_task_thread(*this));
    row.status = rc;

    // The getters write into plain buffers, so the vectors must have their full length first.
    row.final_point.assign(static_cast<size_t>(n), 0.0);
    row.bound_multipliers.assign(static_cast<size_t>(n), 0.0);
    TX_get_var_primal_values_all(child, row.final_point.data());
    TX_get_var_dual_values_all(child, row.bound_multipliers.data());
    if (mc > 0) {
        row.constraint_multipliers.assign(static_cast<size_t>(mc), 0.0);
        TX_get_con_dual_values_all(child, row.constraint_multipliers.data());
    }
    TX_get_obj_value(child, &row.objective);
    TX_get_abs_feas_error(child, &row.feasibility_error);
    TX_get_abs_opt_error(child, &row.optimality_error);
    TX_get_solve_time_real(child, &row.real_time);

    int r2 = 0;
    if (ctx->msProcessRoutine) {
        // The routine sees the result as the getters give it: constraint
        // multipliers first, then the bounds'.
        std::vector<double> lambda(row.constraint_multipliers);
        lambda.resize(static_cast<size_t>(mc));
        lambda.insert(lambda.end(), row.bound_multipliers.begin(), row.bound_multipliers.end());
        HostRoutineScope inRoutine(child);
        r2 = ctx->msProcessRoutine(child, row.final_point.data(), lambda.data(), ctx->msProcessUserParams);
    }

    const bool stop = r1 != 0 || r2 != 0;
    // The number is reported after the row is complete, since print_progress and the merge read
    // the row from then on. The stop flag is raised but not cleared here, so the request of
    // another task survives.
    m.apply_to_time_stamp_data(*this, [statistics = data.statistics, solutions = data.found_solutions, k = k_,
                                       stop](auto& stamp) {
        auto& data_of_stamp = static_cast<MachineGlobalData::TimeStampData&>(stamp);
        merge_into_time_stamp_data(statistics, solutions, data_of_stamp);
        data_of_stamp.finished_solves.push_back(k);
        if (stop) data_of_stamp.stop = true;
    });
    freeChild(owned);
}

}  // namespace tarvex::multistart
