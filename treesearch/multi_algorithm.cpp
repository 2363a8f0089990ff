// The multi-algorithm driver (algorithm 5): the problem is solved by each of
// the four algorithms on role-3 children, in turn or in one parallel region,
// and the best run is copied back into the parent.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "tarvex_params.h"
#include "treesearch/driver_runs.h"

using namespace tarvex;

namespace {

// Algorithms are indexed 0 to 3 here and numbered 1 to 4 in options, log names and printed rows.
// As the first value of bestAlgorithm, 4 is one past the last index.
constexpr int kAlgorithmCount = 4;

// Shared by all threads of the region. The sums change under the critical section multiAlgSums;
// the counters and the best run change under multiAlgBest.
struct MultiAlgResult {
    int32_t runsFinished = 0;
    int32_t optimalFound = 0;
    int32_t feasibleFound = 0;
    BestRun best;
    DriverSums sums;
    // Runs that rank equal keep the lower algorithm number, whichever finished
    // first, so that the result does not depend on the threads' timing.
    int32_t bestAlgorithm = kAlgorithmCount;
    int32_t bestClass = 0;  // 2 optimal, 1 feasible, 0 neither
    int32_t stop = 0;       // shared by the threads; read and written atomically
    // A run log could not be opened: no further ones are, and the parent's
    // ma_outsub is cleared once the threads are done (they read the options).
    int32_t logsSilenced = 0;
    explicit MultiAlgResult(const TX_context* parent) : best(parent) {}
};

DriverLimits multiAlgLimits(const TX_context* ctx) {
    return {kCpuTimerMultiAlgorithm, kTimerMultiAlgorithm, ctx->options.ma_maxtime_cpu, ctx->options.ma_maxtime_real,
            &TX_context::maFeasibleFound};
}

int multiAlgLogCallback(const char* text, void* userParams) {
    return writeRunLog(text, userParams, &OptionsBlock::ma_outsub);
}

void multiAlgUpdateBest(TX_context* parent, MultiAlgResult& r, TX_context* child, int a, int32_t s, double f,
                        const DriverThread& t, const RunErrors& e) {
    const int32_t k = ++r.runsFinished;
    // A run whose status does not count as feasible still qualifies if its absolute feasibility
    // error is within the child's threshold.
    const bool feasible = feasibleStatus(s) || e.absFeas <= runFeasibilityThreshold(child);
    const bool optimal = s == 0;
    const int32_t runClass = optimal ? 2 : feasible ? 1 : 0;
    // The first finished run is taken whatever its quality, so later runs are compared with a real
    // run and not with the initial record.
    bool better = k == 1;
    if (!better) {
        if (runClass != r.bestClass) {
            better = runClass > r.bestClass;
        } else if (runClass == 0) {
            better = e.absFeas < r.best.absFeas || (e.absFeas == r.best.absFeas && a < r.bestAlgorithm);
        } else {
            // If indices 2 and 0 both end at exactly 1.5, index 0 replaces 2 when it comes later
            // and is kept when it came first.
            better = objectiveBetter(parent, f, r.best.objective) || (f == r.best.objective && a < r.bestAlgorithm);
        }
    }
    if (parent->options.debug == 2) {
        if (better)
            printMessage(parent, "--- Debug:   multiple algorithms making this the new best solution\n");
        else
            printMessage(parent, "--- Debug:   multiple algorithms ignoring solution because it's no better\n");
    }
    if (better) {
        r.best.take(child, s, f, t.x.data(), t.lambda.data(), t.c.data(), e);
        r.bestAlgorithm = a;
        r.bestClass = runClass;
    }
    if (feasible) {
        r.feasibleFound = 1;
        sharedStore(parent->maFeasibleFound, 1);
    }
    if (optimal) r.optimalFound = 1;
}

// 1 when the driver is over; the result is then in the parent.
int multiAlgFinish(TX_context* parent, MultiAlgResult& r) {
    const OptionsBlock& o = parent->options;
    const bool talk = o.outlev > 1;
    const char* line = nullptr;
    // The order of the tests picks the message: with ma_terminate 1, four finished runs and one
    // optimal, the local-optimum line is printed and not the completion line. Before any run the
    // counters are zero, so only the time limit can end the driver.
    if (o.ma_terminate == 3 && r.runsFinished > 0) {
        line = "Multiple algorithms stopping after first completed solve.\n";
    } else if (o.ma_terminate == 1 && r.optimalFound) {
        line = "Multiple algorithms stopping, found local optimal solution.\n";
    } else if (o.ma_terminate == 2 && r.feasibleFound) {
        line = "Multiple algorithms stopping, found feasible solution estimate.\n";
    } else if (r.runsFinished >= kAlgorithmCount) {
        line = "Multiple algorithms stopping, all solves have completed.\n";
    } else if (driverTimeUp(parent, multiAlgLimits(parent))) {
        // An optimal best run keeps its status 0 even when time ran out; any other status gives
        // way to the time limit code.
        if (r.best.status != 0) r.best.status = driverTimeLimitCode(parent, multiAlgLimits(parent));
        line = "Multiple algorithms stopping, reached time limit.\n";
    } else {
        return 0;
    }
    if (talk) printMessage(parent, "%s", line);
    copyBestToParent(parent, r.best, r.sums);
    return 1;
}

// The column widths match the row format in multiAlgOnePass, so the two must change together.
void printHeader(TX_context* parent, int threads) {
    if (threads == 1)
        printMessage(parent, "\nTarvex running multiple algorithms with 1 thread.\n\n");
    else
        printMessage(parent, "\nTarvex running multiple algorithms in parallel with %i threads.\n\n", threads);
    printMessage(parent, "   Alg      Status    Objective      FeasError   OptError   Real Time\n");
    printMessage(parent, "--------  --------- --------------  ----------  ---------- ----------\n");
}

// Runs algorithm index a on the thread's own child, which is reused from pass to pass.
void multiAlgOnePass(TX_context* parent, int a, MultiAlgResult& r, DriverThread& t) {
    // Once the driver is stopped, the remaining indices return here before a log is opened or the
    // child is touched.
    if (driverStopped(&r.stop)) return;
    const OptionsBlock& o = parent->options;
    SubSolveLogData& log = *t.log;
    TX_context* child = t.child.get();

    if (o.ma_outsub >= 1 && o.outlev >= 1 && !sharedLoad(r.logsSilenced)) {
        char name[32];
        std::snprintf(name, sizeof name, "tarvex_ma_%d.log", a + 1);
        log.file = openOutputFile(parent, name);
        if (!log.file) {
#pragma omp critical(multiAlgRows)
            printMessage(parent, "*** Could not open 'tarvex_ma.log' for output.\n");
            log.level = 0;
            sharedStore(r.logsSilenced, 1);
        }
    }

    prepareRunOptions(parent, child, o.ma_maxtime_cpu, o.ma_maxtime_real, kCpuTimerMultiAlgorithm,
                      kTimerMultiAlgorithm);
    // Set after prepareRunOptions, so that nothing written there can replace this run's algorithm
    // number.
    TX_set_int_param(child, TX_PARAM_ALGORITHM, a + 1);
    if (o.outlev > 1 && o.ma_outsub > 0 && log.file) {
        printMessage(child, "\n");
        printMessage(child, "Solving with algorithm %d <multi algorithms>.\n\n", a + 1);
    }
    // From the second solve on, the child has already been used, so the parent's start is put back
    // and each algorithm begins from the same point.
    if (t.runs > 0) restoreStart(parent, child);

    // Another thread may have stopped the driver during the preparation. The solve is then
    // skipped, but the log is still closed and the arrays freed below.
    if (!driverStopped(&r.stop)) {
        child->putsUserParams = &log;
        const int32_t status = solveRun(child);
        int ignored = 0;
        double f = 0.0;
        TX_get_solution(child, &ignored, &f, t.x.data(), t.lambda.data());
#pragma omp critical(multiAlgSums)
        // Work is summed for every completed solve, including one whose result is dropped below
        // because the driver has stopped.
        r.sums.add(child);
        ++t.runs;

        RunErrors e;
        if (!parentLimitReached(parent)) {
            e = readRunErrors(child);
            readRunValues(child, t.c.data());
#pragma omp critical(multiAlgRows)
            printMessage(parent, "%8u  %8d  %14.6e %11.3e %11.3e %10.3f\n", static_cast<unsigned>(a + 1), status, f,
                         e.absFeas, e.absOpt, static_cast<double>(elapsedTime(child->timers, kTimerSolve)));
        } else {
            // With the largest double as its error, the run loses to any infeasible run with a
            // smaller measured one.
            e.absFeas = e.relFeas = e.absOpt = e.relOpt = DBL_MAX;
        }

#pragma omp critical(multiAlgBest)
        // The stop flag is tested again inside the critical section. With ma_terminate 3, a second
        // run waiting here while the first sets the flag is dropped, and runsFinished stays 1.
        if (!driverStopped(&r.stop)) {
            multiAlgUpdateBest(parent, r, child, a, status, f, t, e);
            // These conditions mirror those of multiAlgFinish, which later finds the same reason
            // and prints it; keep the two in step.
            const bool over = (o.ma_terminate == 1 && r.optimalFound) || (o.ma_terminate == 2 && r.feasibleFound) ||
                              o.ma_terminate == 3 || r.runsFinished >= kAlgorithmCount ||
                              driverTimeUp(parent, multiAlgLimits(parent));
            if (over) stopDriverRuns(parent, &r.stop);
        }
    }

    closeRunLog(t);
    freeSolveArrays(child);
}

}  // namespace

// multiAlgFinish is called twice: before the runs, to catch a limit already reached, and after
// them, to print the reason and copy the best run to the parent.
int multiAlgSolve(TX_context* ctx, const SolveArguments&) {
    if (ctx->options.debug == 2) printMessage(ctx, "--- Debug: MA, entered multiAlgSolve\n");
    MultiAlgResult r(ctx);
    // Both flags are cleared before the first check, so that values from an earlier solve on this
    // context cannot affect this one.
    sharedStore(ctx->limitReached, 0);
    sharedStore(ctx->maFeasibleFound, 0);

    // A time limit reached before any run: the initial record is already in
    // the parent, and its line printed once.
    const bool finished = multiAlgFinish(ctx, r) == 1;
    bool failed = false;
    if (!finished) {
        const int threads = std::max(ctx->threadCount, 1);
        if (threads == 1) {
            printHeader(ctx, 1);
            DriverThread t;
            if (buildDriverThread(ctx, &multiAlgLogCallback, kRoleMultiAlgorithm, 0, t) != 0) {
                failed = true;
            } else {
                for (int a = 0; a < kAlgorithmCount; ++a) multiAlgOnePass(ctx, a, r, t);
            }
        } else {
            RegionFailures failures;
#pragma omp parallel num_threads(threads)
            {
                // The header gives the actual team size, which may be smaller than requested. The
                // barrier below keeps result rows from appearing before it.
                if (omp_get_thread_num() == 0) printHeader(ctx, omp_get_num_threads());
#pragma omp barrier
                bool ready = false;
                DriverThread t;
                // An exception may not leave an OpenMP region, so each thread catches its own and
                // records it.
                try {
                    ready = buildDriverThread(ctx, &multiAlgLogCallback, kRoleMultiAlgorithm, 0, t) == 0;
                    if (!ready) failures.record(nullptr);
                } catch (...) {
                    failures.recordCurrentException();
                }
                if (!ready) sharedStore(r.stop, 1);
#pragma omp for schedule(dynamic, 1)
                for (int a = 0; a < kAlgorithmCount; ++a) {
                    // Every thread of the team must reach the worksharing loop, so one without a
                    // child enters it too and skips the indices it is handed. The stop flag is
                    // already set by then.
                    if (!ready) continue;
                    try {
                        multiAlgOnePass(ctx, a, r, t);
                    } catch (...) {
                        failures.recordCurrentException();
                        sharedStore(r.stop, 1);
                    }
                }
            }
            failures.report();
            failed = failures.count > 0;
        }
    }
    if (r.logsSilenced) ctx->options.ma_outsub = 0;
    if (failed) setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    // Skipped when the first call already delivered the result, and after a failure, when no best
    // run is copied to the parent.
    if (!finished && !failed) multiAlgFinish(ctx, r);
    ctx->work.statusWord = kStatusFinished;
    return ctx->work.returnCode;
}

// Called for every evaluation of a role-3 child while the parent's stop flag
// is clear.
int multiAlgCheckTimeLimit(TX_context* parent) { return checkDriverTimeLimit(parent, multiAlgLimits(parent)); }
