// Entry of the active-set and SQP methods. Until they are built, a run ends at
// once with its own message, so that no host takes the start point for a
// solution; tests script the run through the hook.
#include <atomic>

#include "core/print.h"
#include "core/services.h"

namespace {

std::atomic<AlgorithmEntry> gActiveSetHook{nullptr};

}  // namespace

void setActiveSetSolveHook(AlgorithmEntry entry) { gActiveSetHook.store(entry); }

void activeSetSolve(TX_context* ctx) {
    if (AlgorithmEntry hook = gActiveSetHook.load()) {
        hook(ctx);
        return;
    }
    printMessage(ctx, "ERROR: The active-set algorithms are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
}

// The method keeps no work arrays, linear-system states or LP solvers yet.
void freeActiveSetWorkArrays(TX_context*) {}
void releaseActiveSetSystems(TX_context*) {}
void releaseActiveSetLpSolver(TX_context*) {}
