// Entry of the interior-point method. Until the method is built, a run ends at
// once with its own message, so that no host takes the start point for a
// solution; tests script the run through the hook.
#include <atomic>

#include "barrier/barrier_state.h"
#include "core/print.h"
#include "core/services.h"

namespace {

std::atomic<AlgorithmEntry> gBarrierHook{nullptr};

}  // namespace

void setBarrierSolveHook(AlgorithmEntry entry) { gBarrierHook.store(entry); }

void barrierSolve(TX_context* ctx) {
    if (AlgorithmEntry hook = gBarrierHook.load()) {
        hook(ctx);
        return;
    }
    printMessage(ctx, "ERROR: The interior-point algorithms are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
}

// No cone is reformulated or identified yet: nothing to restore or release.
void undoConeToQuad(TX_context*) {}
void freeSOConeData(TX_context*) {}
