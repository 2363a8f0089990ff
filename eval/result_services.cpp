#include "barrier/barrier_state.h"
#include "core/services.h"

// The dense BFGS or SR1 matrix the interior-point run left, over its dense
// pattern: the upper triangle row by row, as the Hessian getters give it.
bool quasiNewtonMatrix(const TX_context* ctx, SymmetricEntries* out) {
    const int32_t mode = ctx->effectiveHessopt;
    const BarrierState* b = ctx->barrier;
    if ((mode != TX_HESSOPT_BFGS && mode != TX_HESSOPT_SR1) || !b || !b->hessValues || !b->hessRows ||
        !b->hessCols || b->modelHessCount <= 0)
        return false;
    *out = {b->modelHessCount, b->hessRows, b->hessCols, b->hessValues};
    return true;
}
