// The Gauss-Newton Hessian J'J of a least-squares model: its structure, made
// before each solve from the residual Jacobian, and the compressed-row copy of
// J that the solve's numeric products read.
#include "core/memory.h"
#include "core/services.h"
#include "core/sparse_convert.h"
#include "core/vector_kernels.h"
#include "linalg/sparse.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void resizeInt64s(TX_context* ctx, int64_t** slot, int64_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, countOf(count), sizeof(int64_t)));
}

}  // namespace

void freeLsqArrays(TX_context* ctx) {
    freePointer(&ctx->gnPermutation);
    freePointer(&ctx->gnJacValues);
    freePointer(&ctx->gnJacRowPtr);
    freePointer(&ctx->gnJacColIndex);
}

int setupGaussNewtonHessian(TX_context* ctx, int32_t* productOnly) {
    freeLsqArrays(ctx);
    *productOnly = 0;
    if (ctx->effectiveHessopt != kHessoptGaussNewton) return 0;
    const int32_t algorithm = ctx->options.algorithm;
    if (algorithm == 2 || algorithm == 3) {
        *productOnly = 1;
        return 0;
    }
    const int32_t rows = ctx->app_nR;
    const int32_t columns = ctx->app_n;
    const int64_t nnz = ctx->rsdJacCount;
    // With every value 1 no structural entry can cancel in a numeric product.
    fillDoubleArrayN(ctx, nnz, 1.0, ctx->rsdJacValues, 1);

    resizeInt64s(ctx, &ctx->gnPermutation, nnz);
    resizeInt64s(ctx, &ctx->gnJacColIndex, nnz);
    resizeDoubleArray(ctx, &ctx->gnJacValues, countOf(nnz));
    resizeInt64s(ctx, &ctx->gnJacRowPtr, static_cast<int64_t>(rows) + 1);
    // The 32-bit columns of the conversion are only a step to the 64-bit ones
    // the product kernels take.
    TrackedArray<int32_t> columns32(ctx, countOf(nnz));
    int64_t count = 0;
    cooToCsr(ctx, 1, rows, columns, nnz, ctx->rsdJacIndexRsds, ctx->rsdJacIndexVars, &count, ctx->gnJacRowPtr,
             columns32.data(), ctx->gnPermutation);
    for (int64_t k = 0; k < nnz; ++k) {
        ctx->gnJacValues[k] = ctx->rsdJacValues[ctx->gnPermutation[k]];
        ctx->gnJacColIndex[k] = columns32[static_cast<size_t>(k)];
    }
    ctx->gnColumns = columns;

    int64_t nnzH = 0;
    if (const int rc = sparseATAnnz(ctx, rows, columns, nnz, ctx->gnJacRowPtr, ctx->gnJacColIndex, &nnzH)) {
        freeLsqArrays(ctx);
        return rc;
    }
    ctx->app_nnzH = nnzH;
    resizeIntArray(ctx, &ctx->hessIndexRows, countOf(nnzH));
    resizeIntArray(ctx, &ctx->hessIndexCols, countOf(nnzH));
    resizeDoubleArray(ctx, &ctx->hessValues, countOf(nnzH));
    fillDoubleArrayN(ctx, nnzH, 0.0, ctx->hessValues, 1);
    if (const int rc = sparseATA(ctx, kAtaStructure, rows, columns, nnz, nullptr, ctx->gnJacRowPtr,
                                 ctx->gnJacColIndex, ctx->hessIndexRows, ctx->hessIndexCols, nullptr)) {
        freeLsqArrays(ctx);
        return rc;
    }
    return 0;
}
