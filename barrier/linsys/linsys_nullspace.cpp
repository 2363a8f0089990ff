// The KKT solve of the dense QR solver: a null-space method on the QR factors
// of the transposed barrier Jacobian and the Cholesky factor of the reduced
// Hessian that the direct step keeps.
#include <algorithm>

#include "linalg/blas.h"
#include "linalg/dense_factor.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "linalg/sparse.h"

namespace {

// Solves (Q2' W Q2) z = v in place; a failing solve is only reported.
void reducedHessianSolve(TX_context* ctx, int32_t order, const double* factor, int32_t ld, double* v) {
    const int32_t one = 1;
    int32_t info = 0;
    denseCholeskySolve(ctx, kBlasUpper, &order, &one, factor, &ld, v, &order, &info);
    if (info != 0 && ctx->options.outlev >= 1) linsysDebugLine(ctx, "*** KKT null space error %d\n", info);
}

}  // namespace

void denseQrHessianProduct(TX_context* ctx, const double* x, double* y) {
    const BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    const int32_t nSys = L.nSys;
    if (ctx->effectiveHessopt == 6) {
        for (int32_t j = 0; j < nSys; ++j) y[j] = b.lbfgsTheta * x[j];
    } else {
        symCoordMatVec(ctx, 0, nSys, b.hessNnz, b.hessValues, b.hessRows, b.hessCols, x, y);
    }
    const bool holdsAug = ctx->kktSystem && ctx->kktSystem->kktHoldsAug;
    for (int32_t i = 0; i < L.ineqRows; ++i) {
        const int32_t at = L.ineqSlackStart() + i;
        y[at] = holdsAug ? x[at] : b.slackWeight[i] * x[at];
    }
    for (int32_t c = 0; c < L.coneEntries; ++c) y[L.coneEntryStart() + c] = 0.0;
    for (int32_t k = 0; k < L.boundPairs; ++k) {
        const int32_t at = L.boundSlackStart() + k;
        y[at] = holdsAug ? x[at] : b.slackWeight[L.ineqRows + k] * x[at];
    }
}

void kktNullSpaceSolve(TX_context* ctx, int32_t n, int32_t m, int32_t rank, double* work1, double* work2,
                       const double* q, const double* rFactor, const int32_t* jpvt, const double* hessFactor,
                       int32_t hessLd, const double* rhsPrimal, const double* rhsCons, double* outPrimal,
                       double* outCons) {
    const int32_t one = 1;
    const double unit = 1.0, zero = 0.0;
    if (m == 0) {
        std::copy(rhsPrimal, rhsPrimal + n, outPrimal);
        if (n > 0) reducedHessianSolve(ctx, n, hessFactor, hessLd, outPrimal);
        return;
    }
    const int32_t r = rank;
    const int32_t d = n - r;
    const int32_t ldr = std::max(r, 1);
    // Range part: R' y = (P' rhsCons)[0 .. r-1]; the rows beyond the rank are dependent and ignored.
    for (int32_t k = 0; k < r; ++k) work1[k] = rhsCons[jpvt[k] - 1];
    if (r > 0) {
        blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasTrans, kBlasNonUnit, &r, &one, &unit, rFactor, &n, work1, &ldr);
        blasDgemvRef(ctx, kBlasNoTrans, &n, &r, &unit, q, &n, work1, &one, &zero, outPrimal, &one);
    } else {
        std::fill(outPrimal, outPrimal + n, 0.0);
    }
    // Null-space part: (Q2' W Q2) z = Q2' (rhsPrimal - W Q1 y); x = Q1 y + Q2 z.
    if (d >= 1) {
        const double* q2 = q + static_cast<int64_t>(r) * n;
        denseQrHessianProduct(ctx, outPrimal, work2);
        for (int32_t i = 0; i < n; ++i) work2[i] = rhsPrimal[i] - work2[i];
        blasDgemvRef(ctx, kBlasTrans, &n, &d, &unit, q2, &n, work2, &one, &zero, work1, &one);
        reducedHessianSolve(ctx, d, hessFactor, hessLd, work1);
        blasDgemvRef(ctx, kBlasNoTrans, &n, &d, &unit, q2, &n, work1, &one, &unit, outPrimal, &one);
    }
    // Multipliers: J' y = rhsPrimal - W x, so R P' y = -Q1' (W x - rhsPrimal); outCons = -y.
    denseQrHessianProduct(ctx, outPrimal, work2);
    for (int32_t i = 0; i < n; ++i) work2[i] -= rhsPrimal[i];
    std::fill(outCons, outCons + m, 0.0);
    if (r > 0) {
        blasDgemvRef(ctx, kBlasTrans, &n, &r, &unit, q, &n, work2, &one, &zero, work1, &one);
        blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasNoTrans, kBlasNonUnit, &r, &one, &unit, rFactor, &n, work1, &ldr);
        for (int32_t k = 0; k < r; ++k) outCons[jpvt[k] - 1] = work1[k];
    }
}
