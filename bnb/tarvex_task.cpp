/*
 * Runs a task's work and carries what it learned into the task's targeted stamp. While
 * process_task runs, statistics, solutions, lazy cuts and flags gather in the task's DynamicData;
 * publish copies the common part and posts an update that merges it into the stamp, followed by
 * the task's own additions. A shortage of memory takes a separate path: process posts only a flag.
 * Around a sub-solve, add_solve_statistics takes in the finished child and check_lazy_constraints
 * tells the caller whether the child must be solved again.
 */
#include "bnb/tarvex_task.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/guard.h"
#include "core/host_routine.h"

namespace tarvex {

namespace {

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool maximising(const TX_context* ctx) { return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE; }

}  // namespace

// ---- info and dynamic data ----

TarvexTask::TaskInfo::~TaskInfo() = default;

TarvexTask::DynamicData::DynamicData(TarvexTask* task) : owner(task), start_time(steadyNanoseconds()) {}

TarvexTask::DynamicData::~DynamicData() = default;

// The cast gives null both when no stamp data is set and when it is of another kind, so callers
// must test the result.
const MachineGlobalData::TimeStampData* TarvexTask::DynamicData::start_data() const {
    return dynamic_cast<const MachineGlobalData::TimeStampData*>(time_stamp_data);
}

// ---- the task ----

TarvexTask::TarvexTask(MachineGlobalData* machine, std::shared_ptr<NodeNLPBB> node_, int64_t cutting_plane_round_,
                       const TarvexTask* father)
    : AbstractTask(machine), node(std::move(node_)), cutting_plane_round(cutting_plane_round_) {
    // The information must exist before the next line, since task_info() throws when the cast
    // finds none. Without a father restart_id keeps its default of -1.
    task_info_ = TarvexTask::create_task_info();
    if (father) task_info().restart_id = father->task_info().restart_id;
}

TarvexTask::~TarvexTask() = default;

std::unique_ptr<treesearch::TaskDynamicData> TarvexTask::create_dynamic_data() {
    return std::make_unique<DynamicData>(this);
}

std::unique_ptr<treesearch::AbstractTask::AbstractTaskInfo> TarvexTask::create_task_info() {
    return std::make_unique<TaskInfo>();
}

MachineGlobalData& TarvexTask::machine() const {
    auto* m = dynamic_cast<MachineGlobalData*>(machine_);
    if (!m) throw std::logic_error("A branch-and-bound task runs on a machine of another kind.");
    return *m;
}

TarvexTask::TaskInfo& TarvexTask::task_info() const {
    auto* info = dynamic_cast<TaskInfo*>(task_info_.get());
    if (!info) throw std::logic_error("A branch-and-bound task holds task information of another kind.");
    return *info;
}

void TarvexTask::process() {
    bool outOfMemory = false;
    try {
        process_task();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const Abandon& a) {
        // The tracked helpers abandon a call on the mixed-integer context
        // itself (a point judged on it) with no exported call to catch it.
        if (a.code != TX_RC_NO_MEMORY) throw;
        outOfMemory = true;
    }
    if (!outOfMemory) return;
    // The flag reaches the progress output, which stops the run; the driver
    // then reports the shortage rather than an internal error.
    machine_->apply_to_time_stamp_data(*this, [](treesearch::AbstractMachineGlobalData::AbstractTimeStampData& d) {
        dynamic_cast<MachineGlobalData::TimeStampData&>(d).out_of_memory = true;
    });
}

// ---- publication ----

void TarvexTask::merge_into_time_stamp_data(const TaskResults& results, MachineGlobalData::TimeStampData& stamp) {
    // Counts and times add up, and host_stop stays set once one task has raised it, so a later
    // merge cannot clear it.
    stamp.statistics += results.statistics;
    for (const std::shared_ptr<Solution>& solution : results.solutions) stamp.solution_pool->add(solution);
    stamp.lazy_cuts.insert(results.lazy_cuts.begin(), results.lazy_cuts.end());
    stamp.lazy_time += results.lazy_time;
    stamp.host_stop = stamp.host_stop || results.host_stop;
}

void TarvexTask::publish(DynamicData& data, Update own) {
    // The cast cuts the copy down to the TaskResults part, leaving the log stream and clock state
    // behind. The update holds it through a shared pointer, so copying the update does not copy
    // the vectors, and what the task adds to `data` after this call is not published by it.
    auto results = std::make_shared<const TaskResults>(static_cast<const TaskResults&>(data));
    machine_->apply_to_time_stamp_data(
        *this, [results, own = std::move(own)](treesearch::AbstractMachineGlobalData::AbstractTimeStampData& d) {
            auto& stamp = dynamic_cast<MachineGlobalData::TimeStampData&>(d);
            merge_into_time_stamp_data(*results, stamp);
            // The task's own part runs last and therefore sees the stamp with the common results
            // already merged.
            if (own) own(stamp);
        });
}

// ---- results of the task ----

void TarvexTask::add_solve_statistics(DynamicData& data, TX_context* child) {
    if (data.callback_failure) {
        // The stored failure is cleared before it is raised, so a later call does not raise it
        // again. The child's statistics are not added in that case.
        const std::exception_ptr failure = data.callback_failure;
        data.callback_failure = nullptr;
        std::rethrow_exception(failure);
    }
    data.statistics += TarvexNlpStatistics(child);
    // The work clock stops sub-solves with -504 only when the machine stops
    // or its time is up (the stop flag may follow a moment later); any other
    // -504 came from the host (an evaluation routine). The sub-problem has no
    // answer then, and the search cannot go on without it.
    const treesearch::AbstractMachineGlobalData* m = data.owner ? data.owner->get_machine() : nullptr;
    if (m && child->work.returnCode == TX_RC_USER_STOP && !m->is_out_of_time() && !m->is_interrupted())
        data.host_stop = true;
}

double TarvexTask::best_objective(const DynamicData& data) const {
    const bool max = maximising(machine().context);
    // Starting from the goal's worst value lets the first solution win: minimising over 7 and 5
    // goes from infinity to 7 to 5.
    double best = max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (const std::shared_ptr<Solution>& s : data.solutions)
        best = max ? std::fmax(best, s->objective()) : std::fmin(best, s->objective());
    return best;
}

bool TarvexTask::has_improved_best_solution(const DynamicData& data) const {
    if (data.solutions.empty()) return false;
    const MachineGlobalData::TimeStampData* start = data.start_data();
    // The comparison is with the pool as the task found it at its start, not with what other tasks
    // have published since. Without start data any solution counts as an improvement.
    const std::shared_ptr<treesearch::AbstractSolution> best = start ? start->solution_pool->get_best() : nullptr;
    if (!best) return true;
    for (const std::shared_ptr<Solution>& s : data.solutions)
        if (s->is_better_than(*best)) return true;
    return false;
}

double TarvexTask::elapsed_seconds(const DynamicData& data) {
    return static_cast<double>(steadyNanoseconds() - data.start_time) * 1e-9;
}

// ---- lazy constraints ----

namespace {

[[noreturn]] void lazyCallFailed(const char* call, int code) {
    // As std::bad_alloc the shortage can reach process() and become the out_of_memory flag; a
    // runtime_error would pass it by.
    if (code == TX_RC_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("check_lazy_constraints: '") + call + "'; return code: " +
                             std::to_string(code) + ".");
}

}  // namespace

bool TarvexTask::check_lazy_constraints(TX_context* ctx, TX_context* child, int rc, DynamicData& data) {
    if (!relaxation_has_point(rc) || !ctx->lazyConstraintsRoutine) return true;
    // The row count before the routine marks where new rows begin. The clamps to zero below keep a
    // negative count from turning into a huge size_t.
    const int32_t m0 = child->app_m;
    const size_t n = static_cast<size_t>(std::max(child->app_n, 0));
    std::vector<double> x(n);
    // Sized for one multiplier per variable and one per constraint.
    std::vector<double> lambda(n + static_cast<size_t>(std::max(m0, 0)));
    int status = 0;
    double objective = 0.0;
    if (const int code = TX_get_solution(child, &status, &objective, x.data(), lambda.data()))
        lazyCallFailed("TX_get_solution", code);

    const auto started = std::chrono::steady_clock::now();
    {
        // The inner block ends this scope before TX_update is called. The routine and its
        // parameters come from `ctx`, but it is handed the child, whose solution it judges.
        HostRoutineScope inRoutine(child);
        ctx->lazyConstraintsRoutine(child, x.data(), lambda.data(), ctx->lazyConstraintsUserParams);
    }
    data.lazy_time += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (const int code = TX_update(child)) lazyCallFailed("TX_update", code);
    // The interface only adds constraints.
    const int32_t m1 = child->app_m;
    if (m1 <= m0) return true;
    // Rows m0 to m1 - 1 are the new ones: with 10 rows before and 12 after, rows 10 and 11 become
    // cuts and the result is false.
    for (int32_t i = m0; i < m1; ++i)
        data.lazy_cuts.push_back(std::make_shared<const Cut>(child, i, kCutLazyConstraint));
    return false;
}

}  // namespace tarvex
