// TX_ms_solve: the multistart's machine, its stamp merge, progress table and
// stop rules, and the time test of its sub-solves' evaluations.
#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "treesearch/multistart.h"

namespace tarvex::multistart {

namespace {

// The schedule width of every multistart machine: the same tasks start in
// the same stamps at every team size up to it.
constexpr int64_t kMinimumWidth = 16;

// Without timers both clocks read 0, so a positive time limit is never reached.
float realSeconds(const TX_context* ctx) { return ctx->timers ? elapsedTime(ctx->timers, kTimerMultistart) : 0.0f; }
float cpuSeconds(const TX_context* ctx) {
    return ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerMultistart) : 0.0f;
}

// The columns follow the two headers printed by the machine's constructor: with integer variables
// the optimality error is left out, otherwise it stands before the time.
void printRow(TX_context* ctx, int64_t k, const MultiStartSolveRecord& row) {
    char objective[kNumberBufferSize];
    char feasibility[kNumberBufferSize];
    char optimality[kNumberBufferSize];
    char time[kNumberBufferSize];
    format_number(row.objective, objective);
    format_number(row.feasibility_error, feasibility);
    format_number(row.optimality_error, optimality);
    format_number(row.real_time, time);
    const auto number = static_cast<unsigned>(k);
    if (ctx->hasIntegerVars)
        printMessage(ctx, "%7u   %8i %7i    %12s %12s %12s\n", number, row.thread, row.status, objective, feasibility,
                     time);
    else
        printMessage(ctx, "%7u   %8i %7i    %12s %12s %12s %12s\n", number, row.thread, row.status, objective,
                     feasibility, optimality, time);
}

// Holds once the estimate of unseen solutions plus the share of distinct or failed solves is at
// most the threshold: 25 solves with one common objective give 0 + 1/25 = 0.04, which is enough at
// 0.05. A single solve never ends the run by this rule.
bool ruleBasedStop(const TX_context* ctx, const MultiStartStatistics& s) {
    return s.solves > 1 &&
           MultiStartStatistics::rule_based_stop_threshold(ctx) >= s.unseen_solution_estimate() +
                                                                       s.distinct_or_failed_ratio();
}

// Rules 1 to 3 of ms_terminate over all rows done so far.
bool rowRuleStop(int32_t rule, const std::vector<MultiStartSolveRecord>& table) {
    // Rows not yet reported are skipped through done, which print_progress sets. Rule 3 takes the
    // first finished row, rule 1 needs status 0 and rule 2 a status that relaxation_has_point
    // accepts.
    for (const MultiStartSolveRecord& row : table) {
        if (!row.done) continue;
        if (rule == 3 || (rule == 1 && row.status == 0) || (rule == 2 && relaxation_has_point(row.status)))
            return true;
    }
    return false;
}

// Bytes of the solve table: S rows of 3n + m doubles beside the rows
// themselves; 0 when the count overflows.
size_t tableBytes(int64_t S, int32_t n, int32_t m) {
    // The product is formed in 128 bits so that it cannot wrap before the test below. The 3n
    // doubles are the start point, the final point and the bound multipliers, the m doubles the
    // constraint multipliers: n = 100 and m = 50 add 350 doubles, 2800 bytes, to a row.
    const auto rows = static_cast<unsigned __int128>(S);
    const auto perRow = static_cast<unsigned __int128>(sizeof(MultiStartSolveRecord)) +
                        sizeof(double) * (3 * static_cast<unsigned __int128>(std::max(n, 0)) +
                                          static_cast<unsigned __int128>(std::max(m, 0)));
    const unsigned __int128 total = rows * perRow;
    if (total > std::numeric_limits<size_t>::max() / 2) return 0;
    return static_cast<size_t>(total);
}

// The memory a table may take: the machine's physical memory.
bool tableFits(int64_t S, int32_t n, int32_t m) {
    const size_t bytes = tableBytes(S, n, m);
    // A size of zero with rows to store means overflow and is refused.
    if (bytes == 0 && S > 0) return false;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return true;
    return bytes / static_cast<size_t>(pageSize) < static_cast<size_t>(pages);
}

// The size of a parallel region opened now with the context's thread count.
int64_t regionThreads(const TX_context* ctx) {
    // The runtime may grant fewer threads than requested, so a region is really opened and its
    // size read. Thread 0 alone writes the shared variable, which avoids a race.
    const int requested = ctx->threadCount > 0 ? ctx->threadCount : omp_get_max_threads();
    int threads = 1;
#pragma omp parallel num_threads(std::max(requested, 1))
    {
        if (omp_get_thread_num() == 0) threads = omp_get_num_threads();
    }
    return std::max(threads, 1);
}

// The run's result row for the best solution: the solve whose final point it
// is, for its multipliers.
const MultiStartSolveRecord* rowOf(const std::vector<MultiStartSolveRecord>& table, const Solution& best) {
    // The match is exact, element by element, and the first row wins. Null comes back when no row
    // holds this point; TX_ms_solve then leaves the multipliers as they are.
    for (const MultiStartSolveRecord& row : table)
        if (relaxation_has_point(row.status) && row.final_point == best.x()) return &row;
    return nullptr;
}

}  // namespace

// ---- the machine ----

MachineGlobalData::MachineGlobalData(TX_context* ctx, const treesearch::MachineParameters& parameters, int64_t team)
    : AbstractMachineGlobalData(parameters), copy_(parameters), context_(ctx), team_(team) {
    const int64_t S = number_of_multistart_solves(ctx);
    // Tested before the resize, so an oversized table ends as bad_alloc, which TX_ms_solve turns
    // into TX_RC_NO_MEMORY. The statistics keep raw pointers into the rows' vectors, so the table
    // must not be resized during the run.
    if (!tableFits(S, ctx->app_n, ctx->app_m)) throw std::bad_alloc();
    table_.resize(static_cast<size_t>(S));

    if (team_ == 1)
        printMessage(ctx, "\nTarvex multistart will run with 1 thread.\n\n");
    else
        printMessage(ctx, "\nTarvex parallel multistart will run with %i threads.\n\n", static_cast<int>(team_));
    if (ctx->hasIntegerVars) {
        printMessage(ctx, " Solve #  ThreadID  Status     Objective      FeasError    Real Time \n");
        printMessage(ctx, "--------  --------  ------  --------------   ----------   ----------\n");
    } else {
        printMessage(ctx, " Solve #  ThreadID  Status     Objective      FeasError    OptError    Real Time \n");
        printMessage(ctx, "--------  --------  ------  --------------   ----------   ----------  ----------\n");
    }
    add_task(nullptr, std::make_unique<InitialTask>(this));
}

MachineGlobalData::~MachineGlobalData() {
    // The tasks' dynamic data and the stamps' statistics point into the table.
    release_tasks();
}

std::unique_ptr<treesearch::AbstractMachineGlobalData::AbstractTimeStampData>
MachineGlobalData::create_time_stamp_data() {
    return std::make_unique<TimeStampData>(this, parameters_.threads == 1 ? 1 : parameters_.tasks_per_time_stamp);
}

MachineGlobalData::TimeStampData::TimeStampData(MachineGlobalData* machine, int64_t capacity)
    : AbstractTimeStampData(machine, capacity), multistart_statistics(machine->context()) {}

std::shared_ptr<Solution> MachineGlobalData::best_posted_solution() {
    // Later stamps may already hold solutions posted by tasks, so their pools are gathered into a
    // temporary one. The walk ends at the first stamp number that does not exist.
    treesearch::SolutionPool pool(this);
    for (int64_t t = current_time_stamp_; time_stamp_datas_.count(t) != 0; ++t)
        for (const auto& solution : *get_time_stamp_data(t).solution_pool) pool.add(solution);
    return std::static_pointer_cast<Solution>(pool.get_best());
}

MachineGlobalData::TimeStampData& MachineGlobalData::current_data() {
    return static_cast<TimeStampData&>(get_time_stamp_data());
}

void MachineGlobalData::merge_time_stamp_data() {
    // The solver counters are added because the next stamp may already hold posts, while the
    // multistart statistics are replaced: they grow here, from stamp to stamp, by the solves
    // finished in the current one.
    const auto& from = static_cast<const TimeStampData&>(get_time_stamp_data());
    auto& into = static_cast<TimeStampData&>(get_next_time_stamp_data());
    into.statistics += from.statistics;
    into.multistart_statistics = from.multistart_statistics;
    for (const int64_t k : from.finished_solves) {
        // Rows of start type 2, the random points, are the sole input of the statistics. A row
        // must have passed print_progress, which sets done, before its stamp is merged, or the
        // statistics miss it.
        const MultiStartSolveRecord& r = row(k);
        if (!r.done || r.start_type != 2) continue;
        into.multistart_statistics.add_solve(r.objective, r.feasibility_error, r.status, r.start_point.data(),
                                             r.final_point.data(), r.rejections);
    }
    // Runs once per merge, after the stamp's solves are counted, and not after each solve.
    if (context_->options.ms_initpt_cluster > 0) into.multistart_statistics.adjust_radius();
    into.stop = into.stop || from.stop;
}

void MachineGlobalData::print_progress() {
    TX_context* ctx = context_;
    const OptionsBlock& o = ctx->options;
    const double real = realSeconds(ctx);
    const double cpu = cpuSeconds(ctx);
    TimeStampData& c = current_data();
    const bool rows = o.mip_outlevel >= 1 && o.mip_outlevel <= 3;
    for (const int64_t k : c.finished_solves) {
        MultiStartSolveRecord& r = row(k);
        // Set whether or not the row is printed: rowRuleStop and the merge depend on it.
        r.done = true;
        if (rows) printRow(ctx, k, r);
    }
    // Running sub-solves read the parent: only the flag their time test
    // reads is written now; the best solution goes in after the run.
    if (const auto best = std::static_pointer_cast<Solution>(c.solution_pool->get_best()); best && best->feasible())
        std::atomic_ref<int32_t>(ctx->msFeasibleFound).store(1, std::memory_order_relaxed);

    bool stop = c.stop || real >= o.ms_maxtime_real || cpu >= o.ms_maxtime_cpu;
    switch (o.ms_terminate) {
        case 1:
        case 2:
        case 3: stop = stop || rowRuleStop(o.ms_terminate, table_); break;
        // Rule 4 judges the solves of earlier stamps; those finished in this stamp join the
        // statistics at the merge.
        case 4: stop = stop || ruleBasedStop(ctx, c.multistart_statistics); break;
        default: break;
    }
    if (stop) stopped_.store(true);
}

}  // namespace tarvex::multistart

using tarvex::multistart::MachineGlobalData;
using tarvex::multistart::MultiStartStatistics;

int TX_ms_solve(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    std::atomic_ref<int32_t>(ctx->msFeasibleFound).store(0);
    std::atomic_ref<int32_t>(ctx->limitReached).store(0);
    ctx->msRuleStop = 0;

    const int64_t team = tarvex::multistart::regionThreads(ctx);
    treesearch::MachineParameters parameters;
    // A team of 4 gives width 16 and 32 tasks per stamp, a team of 24 gives 24 and 48. The real
    // team size is passed to the machine separately.
    parameters.threads = std::max(tarvex::multistart::kMinimumWidth, team);
    parameters.tasks_per_time_stamp = 2 * parameters.threads;
    parameters.time_limit = std::numeric_limits<double>::infinity();
    if (o.mip_debug == 1) parameters.trace_prefix = "tdbg_mip_gantt";

    int result = 0;
    try {
        MachineGlobalData machine(ctx, parameters, team);
        const int32_t ran = machine.run(team);
        MachineGlobalData::TimeStampData& d = machine.current_data();
        auto best = std::static_pointer_cast<tarvex::Solution>(d.solution_pool->get_best());
        // After a failed task the run's work so far is the result: the posts
        // delivered into later stamps count too.
        if (ran == 1) best = machine.best_posted_solution();

        if (best) {
            best->copy_to_context(ctx, true);
            // initLambda takes the m constraint multipliers first, then the n bound multipliers.
            if (const auto* r = tarvex::multistart::rowOf(machine.table(), *best); r && ctx->initLambda) {
                std::copy(r->constraint_multipliers.begin(), r->constraint_multipliers.end(), ctx->initLambda);
                std::copy(r->bound_multipliers.begin(), r->bound_multipliers.end(), ctx->initLambda + ctx->app_m);
            }
        }
        d.statistics.store_in_context(ctx);

        if (o.ms_terminate == 4 && tarvex::multistart::ruleBasedStop(ctx, d.multistart_statistics))
            ctx->msRuleStop = 1;
        // The order decides: a failed task outranks a stop, and a stop outranks a feasible
        // solution. d.stop carries the requests of the host routines; print_progress leaves it
        // alone when a rule or a time limit ends the run.
        if (ran == 1)
            result = machine.ran_out_of_memory() ? TX_RC_NO_MEMORY : TX_RC_INTERNAL_ERROR;
        else if (machine.is_interrupted() || d.stop)
            result = TX_RC_USER_STOP;
        else if (best && best->feasible())
            result = 0;
        else
            result = TX_RC_LOCALLY_INFEASIBLE;
    } catch (const std::bad_alloc&) {
        printOutOfMemoryReport(ctx);
        result = TX_RC_NO_MEMORY;
    } catch (const std::exception& e) {
        printMessage(ctx, "\nInternal error:\n===============\n%s\n\n", e.what());
        result = TX_RC_INTERNAL_ERROR;
    }
    std::atomic_ref<int32_t>(ctx->limitReached).store(1);
    ctx->work.statusWord = kStatusFinished;
    return result;
}

int msCheckTimeLimit(TX_context* root) {
    const OptionsBlock& o = root->options;
    // A limit counts as reached at equality: with 100 seconds allowed on both clocks, readings of
    // 99.9 return 0, while 100 on either one does not.
    if (tarvex::multistart::cpuSeconds(root) < o.ms_maxtime_cpu &&
        tarvex::multistart::realSeconds(root) < o.ms_maxtime_real)
        return 0;
    std::atomic_ref<int32_t>(root->limitReached).store(1, std::memory_order_relaxed);
    // The code tells whether print_progress had seen a feasible solution by now; one from a stamp
    // not yet reported does not count.
    return std::atomic_ref<int32_t>(root->msFeasibleFound).load(std::memory_order_relaxed) ? TX_RC_TIMELIMIT_FEAS
                                                                                            : TX_RC_TIMELIMIT_INFEAS;
}
