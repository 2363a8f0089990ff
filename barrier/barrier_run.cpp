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
