// The solver context: the one record that carries a solver instance.
//
// The record is allocated zero-filled and released field by field, so it holds
// only trivial members: owned arrays are raw pointers sized by the tracked
// helpers (core/memory.h), subsystem states are pointers to their own records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/options_block.h"
#include "tarvex.h"

namespace platform {
class RecursiveMutex;
}
struct TimerBlock;
struct ModelInstance;
struct BlasFunctionTable;
struct CpuInfo;
struct PresolveData;
struct BarrierState;
struct AugSystem;
struct KKTSystem;
struct LinsysShared;

// Tag written into the first word of every live context.
constexpr uint32_t kContextMagic = 0x4aec329au;

// Why a child context exists.
enum ContextRole : int32_t {
    kRoleTopLevel = 0,
    kRoleMipSubsolve = 1,
    kRoleMultistart = 2,
    kRoleMultiAlgorithm = 3,
    kRoleTuner = 4,
    kRoleActiveSetQp = 5,
    kRoleIntvarTransform = 6,
    kRoleNcvxStart = 7,
    kRoleMipSubsolve8 = 8,
    kRoleMipSubsolve9 = 9,
    kRoleMultiplierEstimate = 10,
    kRoleFlag11 = 11,
};

// Status word values (RequestCode).
enum RequestCode : int32_t {
    kStatusReady = 0,
    kStatusEvalFC = 1,
    kStatusEvalGA = 2,
    kStatusEvalH = 3,
    kStatusRunning = 4,
    kStatusFinished = 5,
    kStatusNewPoint = 6,
    kStatusEvalHV = 7,
    kStatusEvalHNoF = 8,
    kStatusEvalHVNoF = 9,
};

// Counts and results of the last solve.
struct SolveCounters {
    int32_t iterations;
    int32_t minorIterations;
    int32_t cgIterations;
    int32_t funcEvals;
    int32_t gradEvals;
    int32_t hessEvals;
    int32_t hessVecEvals;
    int64_t lapackCalls;
};

// Tail of the context, zeroed before each algorithm run.
struct PerSolveWorkArea {
    int32_t returnCode;  // ReturnCode of the last call or solve
    int32_t statusWord;  // RequestCode
};

struct TX_context {
    uint32_t magic;  // must stay the first member
    OptionsBlock options;

    TX_context* topContext;
    int32_t isTopLevel;
    int32_t isMip;

    // Role flags; at most one is set, in a child only.
    int32_t roleMipSubsolve;
    int32_t roleIntvarTransform;
    int32_t roleFlag11;
    int32_t roleMultistart;
    int32_t roleMultiAlgorithm;
    int32_t roleTuner;
    int32_t roleActiveSetQp;
    int32_t roleNcvxStart;
    int32_t role;

    int32_t problemLoaded;
    int32_t isLeastSquares;
    int32_t solving;
    int32_t errorState;   // sticky: never cleared once set
    int32_t restartMode;  // 0 none, 1 older-interface restart, 2 re-solve after bound changes
    int32_t solved;       // 0 new, -1 solved or updated, 1 changed by linear terms after a solve

    int32_t effectiveAlgorithm;
    int32_t effectiveHessopt;
    int32_t effectiveHonorbnds;
    int32_t effectiveLinsolver;
    int32_t effectiveBlas;
    // Related algorithm-choice words reset with effectiveAlgorithm.
    int32_t algorithmChoiceState1;
    int32_t algorithmChoiceState2;
    double algorithmChoiceValue;  // reset to 10.0

    platform::RecursiveMutex* lock;

    // ---- host routine slots (routine, then the user pointer passed back) ----
    TX_puts* putsRoutine;
    void* putsUserParams;
    // The host's linear-solver routine, stored in a generic function-pointer
    // type (the registration casts it back); non-null makes both interior-point
    // systems use it.
    void (*linsolverRoutine)(void);
    void* linsolverUserParams;

    void* ownerLink;
    // Nesting depth of armed exported calls on this context (the recovery point).
    int32_t armedDepth;
    int32_t createdByNew;
    ModelInstance* modelInstance;

    // ---- model of the host ----
    int32_t app_n;
    int32_t app_m;

    int32_t isLinearProblem;

    // ---- output ----
    FILE* logFile;
    FILE* csvFile;

    // ---- counters, timers, platform services ----
    SolveCounters counters;
    TimerBlock* timers;
    uint32_t blasLibraryUsable;
    int32_t blasPrepared;  // 0 until the BLAS choice was prepared for a solve
    BlasFunctionTable* blasFunctions;
    CpuInfo* cpuInfo;
    int32_t threadCount;
    int32_t threadingDone;

    // ---- subsystem states ----
    PresolveData* presolve;

    // ---- interior point: the barrier state and its two linear systems ----
    BarrierState* barrier;
    AugSystem* augSystem;
    KKTSystem* kktSystem;
    LinsysShared* linsysShared;  // values both systems share

    // Must stay last: zeroed by clearSolveWorkArea.
    PerSolveWorkArea work;
};

static_assert(std::is_trivial_v<TX_context>, "TX_context is allocated zero-filled and must stay trivial");

// Constructors and the per-run reset (the release is TXR_free).
TX_context* allocContext(TX_puts* printRoutine, void* ownerLink, int* code);
TX_context* allocRoleContext(TX_puts* printRoutine, void* printUserParams, void* ownerLink, int role);
void clearSolveWorkArea(TX_context* ctx);

// Sets or reads the codes of the last call.
inline int setReturnCode(TX_context* ctx, int code) {
    ctx->work.returnCode = code;
    return code;
}
