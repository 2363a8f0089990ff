// Wall-clock and processor-time slots of a context.
//
// A slot is stamped when its activity starts; it is either read as seconds
// since the stamp (totals, time limits) or stopped, which adds the seconds since
// the stamp to its accumulator (recurring activities such as evaluations).
// Accumulators are never reset by these functions.
#pragma once

#include <cstdint>

constexpr int kWallTimerSlots = 61;
constexpr int kCpuTimerSlots = 6;

// Wall-clock slots; numbers not named here are unused.
enum TimerSlot : int {
    kTimerSolve = 0,
    kTimerMultistart = 1,
    kTimerEvalFC = 2,
    kTimerEvalGA = 3,
    kTimerEvalH = 4,
    kTimerEvalAll = 5,
    kTimerBlas = 8,    // only when debug = 1
    kTimerLapack = 9,  // only when debug = 1
    kTimerAlgorithmSetup = 10,
    kTimerBarrierIterations = 11,
    kTimerCgSteps = 12,
    kTimerMultipliers = 13,
    kTimerAugAnalyse = 14,
    kTimerAugFactor = 15,
    kTimerAugSolve = 16,
    kTimerNewtonAnalyse = 17,
    kTimerNewtonFactor = 18,
    kTimerNewtonSolve = 19,
    kTimerLpSubproblems = 20,
    kTimerActiveSetIterations = 21,
    kTimerActiveSetStep = 22,
    kTimerMipSolve = 23,  // the whole mixed-integer solve; its parts are MipTimerSlot
    kTimerMultiAlgorithm = 33,
    kTimerSpMV = 34,
    kTimerSpMVTransposed = 35,
    kTimerSpMVSymmetric = 36,
    kTimerTuner = 37,
    kTimerInternalLp = 38,
    kTimerPresolve = 39,
    kTimerAtA = 40,
    kTimerAtAStructure = 41,
    kTimerModelLoad = 45,
    kTimerInternalEval = 46,
    kTimerConvexityCheck = 47,
    kTimerAugAssembly = 48,
    kTimerNewtonAssembly = 49,
    kTimerPresolveFixedVars = 50,
    kTimerPresolveSingletonCons = 51,
    kTimerPresolveForcingCons = 52,
    kTimerPresolveSingletonVars = 53,
    kTimerPresolveBounds = 54,
    kTimerPresolveImpliedComp = 56,
    kTimerPresolveSimpleSubst = 57,
    kTimerPresolveSubst = 58,
    kTimerPresolveDuplicateRows = 59,
    kTimerPresolveImpliedEq = 60,
};

// Wall-clock slots of the parts of a mixed-integer solve (the whole solve is
// kTimerMipSolve); they accumulate, started and stopped around each activity.
enum MipTimerSlot : int {
    kMipTimerNodeSubproblems = 24,  // every node sub-problem
    kMipTimerRootSubproblem = 25,
    kMipTimerRelaxedSubproblems = 26,
    kMipTimerFixedIntSubproblems = 27,
    kMipTimerHqgMaster = 28,
    kMipTimerHqgFeasibility = 29,
    kMipTimerHeuristics = 30,
    kMipTimerRounding = 31,
    kMipTimerStrongBranching = 32,
};

// Processor-time slots (5 is unused).
enum CpuTimerSlot : int {
    kCpuTimerSolve = 0,
    kCpuTimerMultistart = 1,
    kCpuTimerMip = 2,
    kCpuTimerMultiAlgorithm = 3,
    kCpuTimerTuner = 4,
};

// Zero-filled at creation. Processor-time stamps are 64-bit counts of 100 ns
// kept as two halves, low half first.
struct TimerBlock {
    uint32_t timerPeriod;  // ms, at least 1; begun at creation, ended at release
    uint32_t kernelStamps[kCpuTimerSlots][2];
    uint32_t userStamps[kCpuTimerSlots][2];
    uint32_t wallStamps[kWallTimerSlots];  // ms of the wrapping tick counter
    float cpuSeconds[kCpuTimerSlots];
    float wallSeconds[kWallTimerSlots];
};

// Stamps the slot with the current tick; returns the stamp.
uint32_t startTimer(TimerBlock* timers, int slot);
// Adds the seconds since the stamp to the slot; returns the elapsed ms. Safe
// from several threads on one slot (the evaluation slots are).
uint32_t stopTimer(TimerBlock* timers, int slot);
// Seconds since the slot's stamp; changes nothing.
float elapsedTime(const TimerBlock* timers, int slot);

// An accumulator's seconds, set and read where other threads may be stopping
// the slot (a parallel run's statistics stored into its context).
void setTimerSeconds(TimerBlock* timers, int slot, float seconds);
float timerSeconds(const TimerBlock* timers, int slot);

void startCpuTimer(TimerBlock* timers, int slot);
void stopCpuTimer(TimerBlock* timers, int slot);
float elapsedCpuTime(const TimerBlock* timers, int slot);

// The clock the timers read. Tests install their own; NULL restores the
// platform clock. Process-wide.
struct TimerClock {
    uint32_t (*tickMilliseconds)();
    void (*processTimes)(uint64_t* kernel100ns, uint64_t* user100ns);
};
void timerSetClock(const TimerClock* clock);
