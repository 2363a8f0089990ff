/*
 * Runs whole solves of a parent's problem on child contexts and brings the best outcome back into
 * the parent. A thread builds its child once with buildDriverThread; each run then goes through
 * prepareRunOptions, restoreStart when the child is used again, solveRun and the functions that
 * read errors and values. DriverSums and BestRun collect the finished runs, and copyBestToParent
 * writes them out at the end. Stop and limit flags are shared through sharedLoad and sharedStore,
 * but the sums and the best run take no lock here, so threads that share them must do their own
 * locking.
 */
#include "treesearch/driver_runs.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <exception>

#include "api/child_context.h"
#include "core/option_copy.h"
#include "core/timers.h"
#include "eval/solve_driver.h"
#include "tarvex_params.h"

namespace tarvex {

// atomic_ref needs a non-const object, hence the cast; the load itself changes nothing. Acquire
// pairs with the release in sharedStore: a thread that sees the stored value also sees what the
// storing thread wrote before it.
int32_t sharedLoad(const int32_t& field) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_acquire);
}

void sharedStore(int32_t& field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

namespace {
std::atomic<DriverRunEntry> gRunHook{nullptr};
}  // namespace

void setDriverRunHook(DriverRunEntry entry) { gRunHook.store(entry); }

// The hook is read once into a local, so clearing it from another thread between the test and the
// call cannot lead to a call through null.
int solveRun(TX_context* child) {
    const DriverRunEntry hook = gRunHook.load();
    return hook ? hook(child) : TX_solve(child);
}

// The members would be destroyed in the right order anyway, but only after this body has closed
// the file. The child therefore has to go first, explicitly.
DriverThread::~DriverThread() {
    // The child's print routine may still write to the log while it is freed.
    child.reset();
    closeRunLog(*this);
}

// Clearing the pointer allows a second call, as from the destructor after a run's log was already
// closed, and makes writeRunLog drop later text.
void closeRunLog(DriverThread& t) {
    if (t.log && t.log->file) {
        std::fclose(t.log->file);
        t.log->file = nullptr;
    }
}

int32_t valueRowCount(const TX_context* ctx) { return ctx->isLeastSquares ? ctx->app_nR : ctx->app_m; }

// On failure t keeps the parts already built and its destructor releases them. The vector
// assignments can still throw, so a caller inside a parallel region has to catch.
int buildDriverThread(TX_context* parent, TX_puts* printRoutine, int role, int keepIntegrality, DriverThread& t) {
    // The log record comes before the child because the child receives its address twice, as owner
    // link and as print user pointer.
    t.log.reset(new (std::nothrow) SubSolveLogData{{parent}, parent->options.debug, parent->options.outlev, nullptr});
    if (!t.log) return TX_RC_INTERNAL_ERROR;
    t.child.reset(newChildContext(parent, printRoutine, t.log.get(), t.log.get(), role));
    if (!t.child) return TX_RC_INTERNAL_ERROR;
    if (copyProblemToChild(parent, t.child.get(), keepIntegrality, 0) != 0) return TX_RC_INTERNAL_ERROR;
    const int64_t n = parent->app_n;
    t.x.assign(parent->app_x, parent->app_x + n);
    t.lambda.assign(static_cast<size_t>(n + parent->app_m), 0.0);
    t.c.assign(static_cast<size_t>(valueRowCount(parent)), 0.0);
    return 0;
}

void prepareRunOptions(TX_context* parent, TX_context* child, double driverCpuLimit, double driverRealLimit,
                       int cpuSlot, int realSlot) {
    const OptionsBlock& o = parent->options;
    // A child is used for several runs, so settings left from its previous run must be cleared
    // before the parent's are copied.
    TXR_reset_params_to_defaults(child);
    copyOptionsToChild(parent, child);
    TX_set_int_param(child, TX_PARAM_LINSOLVER_NUMTHREADS, o.linsolver_numthreads);
    TX_set_int_param(child, TX_PARAM_CONCURRENT_EVALS, o.concurrent_evals);
    const double cpuLeft = driverCpuLimit - elapsedCpuTime(parent->timers, cpuSlot);
    const double realLeft = driverRealLimit - elapsedTime(parent->timers, realSlot);
    // The run gets the smaller of its own limit and what the driver has left, never below zero.
    // With maxtime_real 100, a driver limit of 30 and 12 seconds used, it gets 18; with 35 used
    // the rest is -5 and it gets 0.
    TX_set_double_param(child, TX_PARAM_MAXTIMECPU, std::max(0.0, std::min(o.maxtime_cpu, cpuLeft)));
    TX_set_double_param(child, TX_PARAM_MAXTIMEREAL, std::max(0.0, std::min(o.maxtime_real, realLeft)));
    // These must follow the copy, which could otherwise bring the parent's settings back, for
    // instance a multistart inside each run.
    TX_set_int_param(child, TX_PARAM_MULTISTART, 0);
    TX_set_int_param(child, TX_PARAM_DATACHECK, 0);
    TX_set_int_param(child, TX_PARAM_DERIVCHECK, 0);
    TX_set_int_param(child, TX_PARAM_OUT_CSVINFO, 0);
}

// An array is copied only when both contexts have it; otherwise the child's stays as it is. The
// two flags at the end go with the arrays, so that the child treats its start as given or missing
// just as the parent does.
void restoreStart(const TX_context* parent, TX_context* child) {
    const int64_t n = parent->app_n;
    const int64_t nm = n + parent->app_m;
    if (parent->app_x && child->app_x) copyValues(child->app_x, parent->app_x, n);
    if (parent->initXGiven && child->initXGiven) std::copy(parent->initXGiven, parent->initXGiven + n, child->initXGiven);
    if (parent->initLambda && child->initLambda) copyValues(child->initLambda, parent->initLambda, nm);
    if (parent->varInitLambda && child->varInitLambda) copyValues(child->varInitLambda, parent->varInitLambda, n);
    child->noInitX = parent->noInitX;
    child->noInitLambda = parent->noInitLambda;
}

RunErrors readRunErrors(TX_context* child) {
    RunErrors e;
    e.absFeas = TXR_get_abs_feas_error(child);
    e.relFeas = TXR_get_rel_feas_error(child);
    e.absOpt = TXR_get_abs_opt_error(child);
    e.relOpt = TXR_get_rel_opt_error(child);
    return e;
}

// Without a value array in the child, c keeps its former contents.
void readRunValues(const TX_context* child, double* c) {
    const double* values = child->isLeastSquares ? child->rsdValues : child->app_c;
    if (values) copyValues(c, values, valueRowCount(child));
}

// For example -401, a time limit with a feasible point, counts as feasible, while -411 and -200 do
// not.
bool feasibleStatus(int status) {
    return (status >= -199 && status <= 0) || status == TX_RC_UNBOUNDED || (status >= -409 && status <= -400);
}

double feasibilityScale(const TX_context* child) {
    return child->feasScaleFactor > 0.0 ? child->feasScaleFactor : 1.0;
}

// The absolute tolerance caps the scaled one: with feastol 1e-6, scale 1000 and feastol_abs 1e-4
// the threshold is 1e-4, not 1e-3.
double runFeasibilityThreshold(const TX_context* child) {
    return std::min(child->options.feastol * feasibilityScale(child), child->options.feastol_abs);
}

double optimalityScale(const RunErrors& e) { return e.relOpt > 0.0 ? e.absOpt / e.relOpt : 1.0; }

// On a tie the kept run stays, and a NaN candidate compares false and never replaces it.
bool objectiveBetter(const TX_context* parent, double candidate, double best) {
    return parent->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? candidate > best : candidate < best;
}

void DriverSums::add(const TX_context* child) {
    const SolveCounters& k = child->counters;
    iterations += k.iterations;
    minorIterations += k.minorIterations;
    cgIterations += k.cgIterations;
    funcEvals += k.funcEvals;
    gradEvals += k.gradEvals;
    hessEvals += k.hessEvals;
    hessVecEvals += k.hessVecEvals;
    // Runs on several threads overlap in time, so this sum can exceed the real time of the driver.
    evalTime += child->timers->wallSeconds[kTimerEvalAll];
}

BestRun::BestRun(const TX_context* parent)
    : objective(parent->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -parent->options.objrange : parent->options.objrange),
      x(static_cast<size_t>(parent->app_n), 0.0),
      lambda(static_cast<size_t>(parent->app_n) + parent->app_m, 0.0),
      c(static_cast<size_t>(valueRowCount(parent)), 0.0),
      objGrad(static_cast<size_t>(parent->app_n), 0.0),
      absFeas(DBL_MAX),
      absOpt(DBL_MAX) {}

// The copy lengths come from this record's own vectors, so the buffers must hold at least n, n + m
// and valueRowCount entries. The gradient is read from the child itself, so this has to happen
// before the child starts another run.
void BestRun::take(TX_context* child, int32_t s, double f, const double* runX, const double* runLambda,
                   const double* runC, const RunErrors& e) {
    objective = f;
    std::copy(runX, runX + x.size(), x.begin());
    std::copy(runLambda, runLambda + lambda.size(), lambda.begin());
    std::copy(runC, runC + c.size(), c.begin());
    TXR_get_objgrad_values(child, objGrad.data());
    absFeas = e.absFeas;
    feasScale = feasibilityScale(child);
    absOpt = e.absOpt;
    optScale = optimalityScale(e);
    status = s;
}

// To be called only after the last run: it overwrites app_x and initLambda, from which
// restoreStart gives children their start.
void copyBestToParent(TX_context* parent, const BestRun& best, const DriverSums& sums) {
    setReturnCode(parent, best.status);
    parent->objValue = best.objective;
    if (parent->app_x) copyValues(parent->app_x, best.x.data(), static_cast<int64_t>(best.x.size()));
    if (parent->initLambda) copyValues(parent->initLambda, best.lambda.data(), static_cast<int64_t>(best.lambda.size()));
    double* values = parent->isLeastSquares ? parent->rsdValues : parent->app_c;
    if (values) copyValues(values, best.c.data(), static_cast<int64_t>(best.c.size()));
    if (parent->objGrad) copyValues(parent->objGrad, best.objGrad.data(), static_cast<int64_t>(best.objGrad.size()));
    parent->finalFeasError = best.absFeas;
    parent->finalOptError = best.absOpt;
    if (!parent->feasScaleSet) {
        parent->feasScaleFactor = best.feasScale;
        parent->feasScaleSet = 1;
    }
    parent->finalOptScale = best.optScale;
    // The counters are replaced, not added to, so the parent shows the totals of the runs alone.
    SolveCounters& k = parent->counters;
    k.iterations = sums.iterations;
    k.minorIterations = sums.minorIterations;
    k.cgIterations = sums.cgIterations;
    k.funcEvals = sums.funcEvals;
    k.gradEvals = sums.gradEvals;
    k.hessEvals = sums.hessEvals;
    k.hessVecEvals = sums.hessVecEvals;
    parent->timers->wallSeconds[kTimerEvalAll] = sums.evalTime;
}

// Either clock is enough, and reaching the limit exactly counts, so a limit of 0 is up at once.
bool driverTimeUp(const TX_context* parent, const DriverLimits& limits) {
    return elapsedCpuTime(parent->timers, limits.cpuSlot) >= limits.cpuLimit ||
           elapsedTime(parent->timers, limits.realSlot) >= limits.realLimit;
}

int driverTimeLimitCode(const TX_context* parent, const DriverLimits& limits) {
    return sharedLoad(parent->*limits.feasibleFlag) ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
}

int checkDriverTimeLimit(TX_context* parent, const DriverLimits& limits) {
    if (!driverTimeUp(parent, limits)) return 0;
    // Only the sub-solve flag is set here; the driver's own stop flag is left to stopDriverRuns.
    sharedStore(parent->limitReached, 1);
    return driverTimeLimitCode(parent, limits);
}

// Text that is not wanted is dropped and 0 returned all the same. The option is read atomically
// because it may be switched off while other threads print. Each piece is flushed, so the log is
// current even during a long run.
int writeRunLog(const char* text, void* userParams, int32_t OptionsBlock::*outsub) {
    const auto* log = static_cast<const SubSolveLogData*>(userParams);
    if (!log || !log->file) return 0;
    const TX_context* parent = log->link.parent;
    if (sharedLoad(parent->options.*outsub) == 0 || parent->options.outlev == 0) return 0;
    std::fprintf(log->file, "%s", text);
    std::fflush(log->file);
    return 0;
}

// Every failure is counted but only the first can leave its text. If that one had none, later
// texts are not kept either and report prints nothing, so callers need count to detect a failure.
// The inner catch is needed because copying the text can throw, and no exception may leave the
// critical section.
void RegionFailures::record(const char* what) noexcept {
#pragma omp critical(driverFailures)
    {
        if (count++ == 0 && what) {
            try {
                first = what;
            } catch (...) {
            }
        }
    }
}

// Rethrowing recovers the type of the exception being handled; with none active, the bare throw
// would end the program.
void RegionFailures::recordCurrentException() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        record(e.what());
    } catch (...) {
        record("Unknown exception in a driver's run.");
    }
}

void RegionFailures::report() const {
    if (first.empty()) return;
    // One write, so that the block is not interleaved with other output.
    const std::string block = std::string("\nInternal error:\n===============\n") + first + "\n\n";
    std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
}

// The driver's flag is stored last, with release order, so a thread that sees it through
// driverStopped also sees the limit flag and the status word.
void stopDriverRuns(TX_context* parent, int32_t* stopFlag) {
    sharedStore(parent->limitReached, 1);
    sharedStore(parent->work.statusWord, kStatusFinished);
    sharedStore(*stopFlag, 1);
}

bool driverStopped(const int32_t* stopFlag) { return sharedLoad(*stopFlag) != 0; }

bool parentLimitReached(const TX_context* parent) { return sharedLoad(parent->limitReached) != 0; }

}  // namespace tarvex
