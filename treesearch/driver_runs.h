// What the multi-algorithm driver and the tuner share: each runs whole solves
// of the parent's problem on child contexts, one per thread of its parallel
// region, keeps the best run and copies it back into the parent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/services.h"
#include "treesearch/subsolve.h"

namespace tarvex {

// The owner link and print user pointer of a driver's child.
struct SubSolveLogData {
    ChildLinkRecord link;  // first: the evaluation layer reaches the parent through it
    int32_t level;         // the parent's debug
    int32_t outlev;        // the parent's outlev
    FILE* file;            // the run's own log, null when none is open
};

// One thread's child, reused for every run the thread takes, and its buffers.
struct DriverThread {
    std::unique_ptr<SubSolveLogData> log;  // outlives the child, which points to it
    ContextPtr child;
    std::vector<double> x;       // n
    std::vector<double> lambda;  // n + m
    std::vector<double> c;       // constraint values, or residuals of a least-squares model
    int32_t runs = 0;
    ~DriverThread();
};

// Builds the thread's child of the given role with the parent's problem
// (variable types kept when keepIntegrality is 1) and its buffers, the x
// buffer holding the parent's x. 0, or -600 when any part cannot be made.
int buildDriverThread(TX_context* parent, TX_puts* printRoutine, int role, int keepIntegrality, DriverThread& t);
void closeRunLog(DriverThread& t);

// Rows of the value buffers: residuals for a least-squares model.
int32_t valueRowCount(const TX_context* ctx);

// The solve of one run: TX_solve on the child, or the test hook while one is
// set (process-wide; NULL restores TX_solve).
using DriverRunEntry = int (*)(TX_context* child);
void setDriverRunHook(DriverRunEntry entry);
int solveRun(TX_context* child);

// Fresh options for one run: the defaults, the parent's non-default settings
// and thread settings, the time the driver has left (seconds used so far of
// its CPU and real slots), and no multistart, checks or CSV row.
void prepareRunOptions(TX_context* parent, TX_context* child, double driverCpuLimit, double driverRealLimit,
                       int cpuSlot, int realSlot);
// Gives a child that has solved before the parent's start again.
void restoreStart(const TX_context* parent, TX_context* child);

struct RunErrors {
    double absFeas = 0.0;
    double relFeas = 0.0;
    double absOpt = 0.0;
    double relOpt = 0.0;
};
RunErrors readRunErrors(TX_context* child);
// The child's constraint (or residual) values into c.
void readRunValues(const TX_context* child, double* c);

// A status that leaves a feasible point (optimal, feasible at a limit).
bool feasibleStatus(int status);
// min(feastol x feasibility scale, feastol_abs) of the child.
double runFeasibilityThreshold(const TX_context* child);
double feasibilityScale(const TX_context* child);
// abs / rel, 1 when rel is not positive.
double optimalityScale(const RunErrors& e);
// Strictly better in the direction of the objective goal.
bool objectiveBetter(const TX_context* parent, double candidate, double best);

// Counters and evaluation time summed over every finished run.
struct DriverSums {
    int32_t iterations = 0;
    int32_t minorIterations = 0;
    int32_t cgIterations = 0;
    int32_t funcEvals = 0;
    int32_t gradEvals = 0;
    int32_t hessEvals = 0;
    int32_t hessVecEvals = 0;
    float evalTime = 0.0f;
    void add(const TX_context* child);
};

// The kept run.
struct BestRun {
    double objective = 0.0;
    std::vector<double> x, lambda, c, objGrad;
    double absFeas = 0.0;
    double feasScale = 1.0;
    double absOpt = 0.0;
    double optScale = 1.0;
    int32_t status = TX_RC_LOCALLY_INFEASIBLE;
    // The record a driver starts with: zero point and values, the objective
    // bound with the sign of the goal, the largest errors.
    explicit BestRun(const TX_context* parent);
    // Takes the finished run of child (the buffers hold its point).
    void take(TX_context* child, int32_t s, double f, const double* runX, const double* runLambda,
              const double* runC, const RunErrors& e);
};

// The kept run and the sums into the parent: code, point, multipliers,
// values, gradient, errors and scales (the feasibility scale only when the
// parent has none yet), counters and evaluation time.
void copyBestToParent(TX_context* parent, const BestRun& best, const DriverSums& sums);

// A driver's time limits: its timer slots (started by the solve entry), its
// limits in seconds and its feasible-point flag of the parent.
struct DriverLimits {
    int cpuSlot;
    int realSlot;
    double cpuLimit;
    double realLimit;
    int32_t TX_context::*feasibleFlag;
};
bool driverTimeUp(const TX_context* parent, const DriverLimits& limits);
// -401 when the driver has a feasible point, else -411.
int driverTimeLimitCode(const TX_context* parent, const DriverLimits& limits);
// The evaluation layer's test for the driver's children: when the time is up,
// sets the parent's sub-solve stop flag and returns the time-limit code.
int checkDriverTimeLimit(TX_context* parent, const DriverLimits& limits);

// The print routine of a driver's children: the text into the run's log while
// the parent's outsub option (ma_outsub or tuner_outsub) and outlev are not 0.
int writeRunLog(const char* text, void* userParams, int32_t OptionsBlock::*outsub);

// Failures inside a driver's parallel region, which nothing may leave: a
// child that could not be built (no text) or a run that threw. Reported
// after the region on standard error, as the task machine reports its own.
struct RegionFailures {
    int32_t count = 0;
    std::string first;
    void record(const char* what) noexcept;
    void recordCurrentException() noexcept;  // inside a catch block
    void report() const;
};

// The shared stop decision: sets the parent's sub-solve stop flag and status
// word, then the driver's own flag, which every thread reads.
void stopDriverRuns(TX_context* parent, int32_t* stopFlag);
bool driverStopped(const int32_t* stopFlag);
bool parentLimitReached(const TX_context* parent);
// Atomic reads and writes of parent fields that threads share.
int32_t sharedLoad(const int32_t& field);
void sharedStore(int32_t& field, int32_t value);

}  // namespace tarvex
