// Built-in multiplier estimates, termination test and barrier parameter
// update. Until the termination test exists a run ends at its first test with
// TX_RC_CALL_NOT_ALLOWED: nothing is claimed about the point.
#include <algorithm>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"

namespace barrier_body {

void barrierLSMultipliers(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    std::copy(b.lambda, b.lambda + b.layout.mSys, b.lambdaTrial);
}

void improveBoundMultipliers(TX_context*, double*) {}

void barrierTerminationTest(TX_context* ctx) {
    printMessage(ctx, "ERROR: The interior-point algorithms are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
}

void barrierUpdateMu(TX_context*) {}

}  // namespace barrier_body
