#include "api/context_api.h"

#include <cstdio>

#include "api/model_instance.h"
#include "core/call_table.h"
#include "core/guard.h"
#include "core/host_routine.h"
#include "core/print.h"

int initModelState(TX_context* ctx) {
    return runArmed(ctx, true, [&] {
        ctx->createdByNew = 1;
        if (!newModelInstance(ctx, ctx->putsRoutine, ctx->putsUserParams)) return -1;

        ctx->solved = 0;
        ctx->threadingDone = 0;
        ctx->problemLoaded = 1;
        ctx->objectiveType = -1;  // no objective terms yet
        ctx->noInitX = 1;
        ctx->noInitLambda = 1;
        ctx->numCompPairs = 0;
        // Optional per-item settings: not given, arrays absent.
        ctx->linearVarsGiven = 0;
        ctx->varHonorBndsGiven = 0;
        ctx->feasTolsGiven = 0;
        ctx->namesGiven = 0;
        ctx->varScalingsGiven = 0;
        ctx->conScalingsGiven = 0;
        ctx->objectiveScaleGiven = 0;
        ctx->objectiveScale = 1.0;
        // A child gets its print routine back from its creator.
        ctx->putsRoutine = nullptr;
        ctx->putsUserParams = nullptr;
        ctx->newptRoutine = nullptr;
        ctx->newptUserParams = nullptr;
        ctx->mipNodeRoutine = nullptr;
        ctx->mipNodeUserParams = nullptr;
        ctx->userCutsRoutine = nullptr;
        ctx->userCutsUserParams = nullptr;
        ctx->lazyConstraintsRoutine = nullptr;
        ctx->lazyConstraintsUserParams = nullptr;
        ctx->msProcessRoutine = nullptr;
        ctx->msProcessUserParams = nullptr;
        ctx->msInitptRoutine = nullptr;
        ctx->msInitptUserParams = nullptr;
        ctx->linsolverRoutine = nullptr;
        ctx->linsolverUserParams = nullptr;
        return 0;
    });
}

extern "C" TX_API int TX_new(TX_context_ptr* handle) {
    if (!handle) {
        std::fputs("ERROR: TX_new() was passed a NULL handle (pointer to pointer).\n", stdout);
        std::fflush(stdout);
        return TX_RC_NULL_ARGUMENT;
    }
    int code = 0;
    TX_context* ctx = allocContext(nullptr, nullptr, &code);
    *handle = ctx;
    if (!ctx) return TX_RC_NO_MEMORY;
    if (initModelState(ctx) != 0) {
        TX_free(handle);
        return TX_RC_NO_MEMORY;
    }
    return 0;
}

extern "C" TX_API int TX_free(TX_context_ptr* handle) {
    if (!handle) {
        std::fputs("WARNING: TX_free() was passed a NULL handle (pointer to pointer).\n", stdout);
        std::fflush(stdout);
        return TX_RC_BAD_CONTEXT;
    }
    TX_context* ctx = *handle;
    if (checkContext(ctx, 1, "TX_free")) return TX_RC_BAD_CONTEXT;
    if (int rc = refuseFreeFromHostRoutine(ctx, "TX_free")) return rc;
    {
        // A solve running on another host thread holds the lock until it
        // ends; with the lock ours and `solving` set, this thread runs it.
        ContextLock held(ctx);
        if (int rc = refuseWhileSolving(ctx, "TX_free")) return rc;
        freeModelInstance(ctx->modelInstance);
        ctx->modelInstance = nullptr;
    }
    return TXR_free(handle);
}

extern "C" TX_API int TX_set_puts_callback(TX_context_ptr ctx, TX_puts* fnPtr, void* userParams) {
    if (checkContext(ctx, 0, "TX_set_puts_callback")) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    // A host routine of the solve may change the print routine on the solving
    // thread (which holds the lock); on a worker the lock would only come
    // free once the solve, which waits for the routine, has ended.
    if (insideHostRoutineOf(ctx)) {
        if (!ctx->lock->tryLock()) {
            printMessage(ctx, "ERROR: Cannot call %s while solving.\n", "TX_set_puts_callback");
            return TX_RC_CALL_NOT_ALLOWED;
        }
        ctx->lock->unlock();
    }
    ContextLock held(ctx);
    setPrintRoutine(ctx, fnPtr, &userParams);
    return 0;
}
