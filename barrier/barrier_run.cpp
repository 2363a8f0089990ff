// Entry of the interior-point method; tests of the driver replace a whole run
// through the hook.
#include <atomic>

#include "barrier/barrier.h"
#include "barrier/barrier_state.h"
#include "core/services.h"

namespace {

std::atomic<AlgorithmEntry> gBarrierHook{nullptr};

}  // namespace

void setBarrierSolveHook(AlgorithmEntry entry) { gBarrierHook.store(entry); }

int barrierSolve(TX_context* ctx) {
    if (AlgorithmEntry hook = gBarrierHook.load()) {
        // The run takes the request; the hook sets it anew to ask for another.
        ctx->restartRequest = 0;
        hook(ctx);
        return 0;
    }
    const int init = barrierInit(ctx);
    if (init < 0) {
        // The solve ends here: the MPEC heuristic's fixings go back.
        undoMpecFixings(ctx);
        return init;
    }
    runBarrierLoop(ctx);
    return ctx->barrier->restartRequest ? 1 : 0;
}

// No cone is reformulated or identified yet: nothing to restore or release.
void undoConeToQuad(TX_context*) {}
void freeSOConeData(TX_context*) {}
