// Built-in direct step: no Newton step is formed yet. The step is zero and not
// in use, so the iteration falls back to a CG step.
#include <algorithm>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"

namespace barrier_body {

void barrierDirectStep(TX_context* ctx, int32_t) {
    BarrierState& b = *ctx->barrier;
    std::fill(b.dx, b.dx + b.layout.primalLength, 0.0);
    std::fill(b.dlambda, b.dlambda + b.layout.mSys, 0.0);
    b.directStepInUse = 0;
    b.correctorCount = 0;
}

}  // namespace barrier_body
