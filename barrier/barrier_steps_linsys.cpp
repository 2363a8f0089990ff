// Built-in factorisation steps of the barrier loop.
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "barrier/linsys/linsys.h"

namespace barrier_body {

void barrierFactorAug(TX_context* ctx) { factoraug(ctx); }

// The KKT storage takes the AUG matrix, regularised, and is factorised in the
// AUG's role without an inertia test. kktHoldsAug stays set: the factors hold
// the AUG matrix until a true KKT matrix is assembled (the direct step clears
// the flag first).
void barrierFactorKktForAug(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    KKTSystem& kkt = *ctx->kktSystem;
    kkt.kktHoldsAug = 1;
    b.kktStandsInForAug = 1;
    barrierKKTassemble(ctx, 1);
    barrierKKTfactor(ctx, kkt.dim + 1);
    b.kktStandsInForAug = 0;
}

}  // namespace barrier_body
