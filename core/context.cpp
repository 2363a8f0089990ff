#include "core/context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/call_table.h"
#include "core/debug_files.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/print.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "core/timers.h"
#include "platform/clock.h"
#include "platform/mutex.h"

namespace {

void setRoleFlag(TX_context* ctx, int role) {
    switch (role) {
        case kRoleMipSubsolve:
        case kRoleMipSubsolve8:
        case kRoleMipSubsolve9:
            ctx->roleMipSubsolve = 1;
            break;
        case kRoleMultistart: ctx->roleMultistart = 1; break;
        case kRoleMultiAlgorithm: ctx->roleMultiAlgorithm = 1; break;
        case kRoleTuner: ctx->roleTuner = 1; break;
        case kRoleActiveSetQp: ctx->roleActiveSetQp = 1; break;
        case kRoleIntvarTransform: ctx->roleIntvarTransform = 1; break;
        case kRoleNcvxStart: ctx->roleNcvxStart = 1; break;
        case kRoleFlag11: ctx->roleFlag11 = 1; break;
        default: break;  // 10 and unknown codes set no flag
    }
}

void reportNoMemory(TX_puts* printRoutine, void* userParams) {
    static const char kMessage[] = "Out of memory -- cannot create Tarvex solver instance.\n";
    if (printRoutine) {
        printRoutine(kMessage, userParams);
    } else {
        std::fputs(kMessage, stdout);
        std::fflush(stdout);
    }
}

// Steps shared by the three constructors. NULL when memory runs out (nothing
// is left allocated).
TX_context* construct(TX_puts* printRoutine, void* printUserParams, void* ownerLink, bool child, int role) {
    auto* ctx = static_cast<TX_context*>(memoryInjectedFailure() ? nullptr : std::calloc(1, sizeof(TX_context)));
    platform::RecursiveMutex* lock = ctx ? new (std::nothrow) platform::RecursiveMutex : nullptr;
    auto* timers = lock ? static_cast<TimerBlock*>(std::calloc(1, sizeof(TimerBlock))) : nullptr;
    if (!timers) {
        delete lock;
        std::free(ctx);
        reportNoMemory(printRoutine, printUserParams);
        return nullptr;
    }
    ctx->putsRoutine = printRoutine;
    ctx->putsUserParams = printUserParams;
    ctx->magic = kContextMagic;
    ctx->ownerLink = ownerLink;
    ctx->lock = lock;

    uint32_t period = platform::timerMinPeriodMs();
    timers->timerPeriod = period < 1 ? 1 : period;
    platform::timerBeginPeriod(timers->timerPeriod);
    ctx->timers = timers;

    if (child) {
        // The flag precedes the option reset: feastol_abs's default depends on it.
        ContextLock held(ctx);
        ctx->role = role;
        setRoleFlag(ctx, role);
    }
    {
        ContextLock held(ctx);
        resetOptionsToDefaults(ctx);
        resetAlgorithmChoice(ctx);
        ctx->work.statusWord = kStatusReady;
        if (!child) {
            ctx->isTopLevel = 1;
            ctx->topContext = ctx;
        }
    }
    return ctx;
}

}  // namespace

TX_context* allocContext(TX_puts* printRoutine, void* ownerLink, int* code) {
    TX_context* ctx = construct(printRoutine, nullptr, ownerLink, false, 0);
    if (code) *code = ctx ? 0 : TX_RC_NO_MEMORY;
    return ctx;
}

TX_context* allocRoleContext(TX_puts* printRoutine, void* printUserParams, void* ownerLink, int role) {
    return construct(printRoutine, printUserParams, ownerLink, true, role);
}

void clearSolveWorkArea(TX_context* ctx) { ctx->work = PerSolveWorkArea{}; }

extern "C" TX_API TX_context_ptr TXR_new(void) { return construct(nullptr, nullptr, nullptr, false, 0); }

extern "C" TX_API int TXR_free(TX_context_ptr* handle) {
    if (!handle) {
        std::fputs("WARNING: TX_free()/TXR_free() was passed a NULL handle (pointer to pointer).\n", stdout);
        std::fflush(stdout);
        return TX_RC_BAD_CONTEXT;
    }
    TX_context* ctx = *handle;
    if (checkContext(ctx, 1, "TXR_free")) return TX_RC_BAD_CONTEXT;
    if (int rc = refuseFreeFromHostRoutine(ctx, "TXR_free")) return rc;

    // A solve running on another host thread holds the lock, so freeing waits
    // for its end. Holding it with `solving` still set means this thread runs
    // that solve, which would go on reading what was freed.
    platform::RecursiveMutex* lock = ctx->lock;
    lock->lock();
    if (int rc = refuseWhileSolving(ctx, "TXR_free")) {
        lock->unlock();
        return rc;
    }
    platform::timerEndPeriod(ctx->timers->timerPeriod);
    // Releasing never allocates; the guard only keeps a stray failure from
    // escaping into the host.
    runArmed(ctx, false, [&] {
        freeSolveArrays(ctx);
        discardDebugFiles(ctx);  // left open by a solve that was abandoned
        closeCsvFile(ctx);
        closeLogFile(ctx);
        freeSolveJson(ctx);  // a solve abandoned before writing it
        freeBlasLibrary(ctx->blasLibraryUsable, &ctx->blasFunctions);
        std::free(ctx->cpuInfo);
        ctx->cpuInfo = nullptr;
        freeAlgorithmArrays(ctx);
        presolveFree(ctx, &ctx->presolve);
        freePresolveArrays(ctx);
        freeModelArrays(ctx);
        if (ctx->isLeastSquares) freeLsqArrays(ctx);
        if (ctx->isTopLevel) releasePlatformBuffers();
        return 0;
    });
    std::free(ctx->timers);
    ctx->timers = nullptr;
    freeOptionStrings(ctx);
    freePointer(&ctx->tunerOptions);
    ctx->magic = 0;  // a stale handle is refused rather than trusted
    lock->unlock();
    delete lock;
    std::free(ctx);
    *handle = nullptr;
    return 0;
}
