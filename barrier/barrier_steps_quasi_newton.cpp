// Built-in bodies of the quasi-Newton steps: the barrier's Hessian
// evaluation updates the approximation of the effective hessopt from its last
// accepted step, and its Hessian-vector products take the limited-memory one.
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/guard.h"
#include "core/memory.h"
#include "barrier/quasi_newton.h"

namespace {

// The arrays the run preparation sized for this run; a store sized for
// another lmsize or mode (left from an earlier solve) is not used.
bool limitedMemoryStoreReady(const TX_context* ctx) {
    const int32_t lmsize = ctx->options.lmsize;
    return lmsize >= 1 && lmsize <= kLbfgsMaxPairs && ctx->middleLd == 2 * lmsize && ctx->sStore && ctx->yStore &&
           ctx->middleFactor && ctx->curvDiag && ctx->ssUpper && ctx->syLower;
}

void requireStore(TX_context* ctx, int32_t mode) {
    const BarrierState& b = *ctx->barrier;
    bool ready = ctx->qnActive && ctx->prevObjGrad && ctx->gradLagNew && ctx->gradLagOld && b.qnStep;
    if (mode == TX_HESSOPT_LBFGS) {
        ready = ready && limitedMemoryStoreReady(ctx);
    } else {
        const int64_t n = b.layout.n;
        ready = ready && b.hessValues && b.modelHessCount == n * (n + 1) / 2;
    }
    if (!ready) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

}  // namespace

namespace barrier_body {

void quasiNewtonUpdate(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    const int32_t mode = ctx->effectiveHessopt;
    requireStore(ctx, mode);
    const int32_t n = b.layout.n;
    TrackedArray<double> work(ctx, 3 * static_cast<size_t>(n));
    double* y = work.data();
    ::quasiNewtonUpdate(ctx, n, ctx->prevJacValues, ctx->gradLagNew, ctx->gradLagOld, b.qnStep, b.hessValues,
                        &b.iterationCount, y, y + n, y + 2 * static_cast<size_t>(n), ctx->options.lmsize,
                        ctx->sStore, ctx->yStore, ctx->middleFactor, ctx->middleLd, mode, &b.lbfgsTheta,
                        &ctx->updateCount);
}

void lbfgsHessVec(TX_context* ctx, const double* v, double* out) {
    BarrierState& b = *ctx->barrier;
    if (!limitedMemoryStoreReady(ctx)) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    ::lbfgsHessVec(ctx, b.layout.n, ctx->options.lmsize, ctx->middleLd, v, ctx->sStore, ctx->yStore,
                   ctx->middleFactor, out, &b.lbfgsTheta, ctx->storedCount, ctx->oldestSlot);
}

}  // namespace barrier_body
