// The dense-QR linear solver: pivoted QR of a transposed Jacobian with rank
// decision and explicit Q, and the solves on those factors.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "linalg/qr.h"

namespace {

// A tracked temporary released on every way out, an abandoned call included.
class Scratch {
public:
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    Scratch(TX_context* ctx, int32_t count) { resizeDoubleArray(ctx, &data_, static_cast<size_t>(std::max(0, count))); }
    ~Scratch() { freeArray(&data_); }
    // A copy would free the same array a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    double* get() const { return data_; }

private:
    double* data_ = nullptr;
};

// Solves with R11, the leading rank x rank triangle of a, or with its transpose, overwriting x.
// ldx stays at least 1 because BLAS requires that even for an empty system.
void trsmColumn(TX_context* ctx, int32_t trans, int32_t rank, const double* a, int32_t lda, double* x) {
    const int32_t one = 1;
    const double alpha = 1.0;
    const int32_t ldx = std::max(1, rank);
    blasDtrsm(ctx, kBlasLeft, kBlasUpper, trans, kBlasNonUnit, &rank, &one, &alpha, a, &lda, x, &ldx);
}

// m and n describe a itself, whatever trans is. With beta 0 the old content of y does not enter
// the result; y must not overlap x.
void gemvColumn(TX_context* ctx, int32_t trans, int32_t m, int32_t n, const double* a, int32_t lda, const double* x,
                double* y) {
    const int32_t inc = 1;
    const double alpha = 1.0;
    const double beta = 0.0;
    blasDgemvRef(ctx, trans, &m, &n, &alpha, a, &lda, x, &inc, &beta, y, &inc);
}

}  // namespace

// ---------------------------------------------------------------- the store

void denseQRStoreAllocate(TX_context* ctx, DenseQRStore* store, int32_t rows, int32_t cols) {
    rows = std::max(0, rows);
    cols = std::max(0, cols);
    // Sizes are published only once every array has its new length.
    store->lwork = 0;
    store->maxDim = 0;
    store->rank = 0;
    store->rankTol = 0.0;
    const int32_t maxDim = std::max(rows, cols);
    // For a 10 x 4 matrix maxDim is 10 and lwork 724. This exceeds both the 34n + 32 of the
    // pivoted factorisation and the 32m that forming the m x m Q asks for.
    const size_t lwork = checkedSizeSum(ctx, checkedSizeProduct(ctx, 66, static_cast<size_t>(maxDim)), 64);
    // lwork is kept as an int32_t, so the largest maxDim that passes is 32537630, which gives
    // 2147483644.
    if (lwork > static_cast<size_t>(INT32_MAX)) reportOutOfMemory(ctx);
    resizeIntArray(ctx, &store->jpvt, static_cast<size_t>(maxDim));
    resizeIntArray(ctx, &store->invPerm, static_cast<size_t>(maxDim));
    resizeDoubleArray(ctx, &store->work, lwork);
    resizeDoubleArray(ctx, &store->tau, static_cast<size_t>(maxDim));
    resizeDoubleArray(ctx, &store->a, checkedSizeProduct(ctx, static_cast<size_t>(rows), static_cast<size_t>(cols)));
    // Q is square in the row count, since the null-space projection needs the columns beyond the
    // rank as well.
    resizeDoubleArray(ctx, &store->q, checkedSizeProduct(ctx, static_cast<size_t>(rows), static_cast<size_t>(rows)));
    store->lwork = static_cast<int32_t>(lwork);
    store->maxDim = maxDim;
}

void denseQRStoreFree(DenseQRStore* store) {
    freeArray(&store->jpvt);
    freeArray(&store->invPerm);
    freeArray(&store->work);
    freeArray(&store->tau);
    freeArray(&store->a);
    freeArray(&store->q);
    store->lwork = 0;
    store->maxDim = 0;
    store->rank = 0;
    store->rankTol = 0.0;
}

// ---------------------------------------------------------------- factorisation

int32_t qrJacobianFactor(TX_context* ctx, int32_t m, int32_t n, double rankTol, double* a, double* q, int32_t lda,
                         int32_t* jpvt, int32_t* invPerm, double* tau, int32_t* rank, double* work, int32_t lwork) {
    const bool debug = ctx->options.debug == 1;
    // Every column is free to move.
    fillIntArray(ctx, n, 0, jpvt, 1);
    int32_t info = 0;
    qrPivotedFactor(ctx, m, n, a, lda, jpvt, tau, work, lwork, &info);
    if (info < 0) {
        if (debug) printMessage(ctx, "*** QR Jacobian factor failed with status %d\n", info);
        // Nothing was factorised: leave factors that the solves can read
        // without leaving their arrays (the pivots would still be 0), and say so.
        *rank = 0;
        for (int32_t j = 0; j < n; ++j) {
            jpvt[j] = j + 1;
            invPerm[j] = j;
        }
        fillDoubleArray(ctx, std::min(m, n), 0.0, tau, 1);
        return info;
    }

    const int32_t k = std::min(m, n);
    *rank = 0;
    // Pivoting brings the largest remaining column forward, so the diagonal shrinks and the first
    // small entry ends the count: 4, 0.5, 1e-12 with rankTol 1e-10 gives rank 2. The index uses m
    // as the leading dimension, which is why lda must equal m.
    for (int32_t i = 0; i < k; ++i) {
        // A NaN diagonal passes: the comparison is false.
        if (std::fabs(a[i + static_cast<ptrdiff_t>(i) * m]) <= rankTol) break;
        *rank = i + 1;
    }
    if (debug && *rank < k) {
        printMessage(ctx, "Jacobian matrix is rank deficient: numRows=%d, numCols=%d rank=%d, rankTol=%e\n", m, n,
                     *rank, rankTol);
    }

    // The reflector columns; forming Q turns the rest into its trailing columns.
    copyDoubleArray(ctx, static_cast<int64_t>(m) * k, a, 1, q, 1);
    int32_t status = 0;
    qrFormQ(ctx, m, m, k, q, lda, tau, work, lwork, &status);

    // Turns the 1-based pivots into a 0-based inverse: jpvt {3, 1, 2} gives invPerm {1, 2, 0}.
    for (int32_t j = 0; j < n; ++j) invPerm[jpvt[j] - 1] = j;
    return status;
}

// The matrix must already be in store->a, packed with leading dimension rows even when the store
// was allocated for a larger one; the factors overwrite it.
int32_t denseQRStoreFactor(TX_context* ctx, DenseQRStore* store, int32_t rows, int32_t cols, double rankTol) {
    store->rankTol = rankTol;
    return qrJacobianFactor(ctx, rows, cols, rankTol, store->a, store->q, rows, store->jpvt, store->invPerm,
                            store->tau, &store->rank, store->work, store->lwork);
}

// ---------------------------------------------------------------- solves

int32_t qrLSSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, double* a, int32_t lda, const int32_t* jpvt,
                  const double* tau, double* work, int32_t lwork, const double* b, double* x) {
    // The same temporary holds b (m entries) first and the pivoted solution (n entries) later,
    // hence the larger of the two lengths.
    Scratch scratch(ctx, std::max(m, n));
    double* t = scratch.get();
    blasDcopy(ctx, m, b, 1, t, 1);
    // t = Q' b
    int32_t status = 0;
    // All min(m,n) reflectors are applied, not just rank of them, because Q is their full product.
    // a is not const since its diagonal is changed and restored on the way.
    qrApplyQ(ctx, kBlasLeft, kBlasTrans, m, 1, std::min(m, n), a, lda, tau, t, std::max(1, m), work, lwork, &status);
    if (status < 0) {
        if (ctx->options.debug == 1) printMessage(ctx, "QR LS solve failed with status %d\n", status);
        return status;
    }
    trsmColumn(ctx, kBlasNoTrans, rank, a, lda, t);
    // Past the rank, t still holds components of Q'b, which must not leak into the solution.
    fillDoubleArray(ctx, n - rank, 0.0, t + rank, 1);
    // Undoes the pivoting: jpvt {3, 1, 2} and t {5, 7, 0} give x {7, 0, 5}.
    for (int32_t k = 0; k < n; ++k) x[jpvt[k] - 1] = t[k];
    return status;
}

// With A P = Q R, the system A'x = b becomes R'(Q'x) = P'b. Solving R11'y for the leading rank
// entries and taking x = Q1 y leaves no component outside the span of Q1, which makes the norm
// minimal. Equations beyond the rank are not checked for consistency.
int32_t qrMinNormSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, const double* a, const double* q,
                       int32_t lda, const int32_t* invPerm, const double* b, double* x) {
    // Without equations the zero vector is the minimum-norm answer.
    if (n == 0) {
        fillDoubleArray(ctx, m, 0.0, x, 1);
        return 0;
    }
    Scratch scratch(ctx, std::max(m, n));
    double* t = scratch.get();
    // t = P' b
    for (int32_t i = 0; i < n; ++i) t[invPerm[i]] = b[i];
    trsmColumn(ctx, kBlasTrans, rank, a, lda, t);
    fillDoubleArray(ctx, n - rank, 0.0, t + rank, 1);
    // x = Q1 y; zeroed first because no product runs at rank 0.
    fillDoubleArray(ctx, m, 0.0, x, 1);
    gemvColumn(ctx, kBlasNoTrans, m, rank, q, lda, t, x);
    return 0;
}

void qrNullSpaceProject(TX_context* ctx, int32_t m, int32_t rank, const double* q, const double* v, double* out) {
    // At full row rank no columns are left in Q2, so the projection is the zero vector.
    const int32_t k = std::max(0, m - rank);
    if (k < 1) {
        fillDoubleArray(ctx, m, 0.0, out, 1);
        return;
    }
    Scratch scratch(ctx, m);
    double* w = scratch.get();
    // Skips the rank columns of Q1: m = 5 and rank = 2 start at q + 10.
    const double* q2 = q + static_cast<ptrdiff_t>(m) * rank;
    // Going through w = Q2'v avoids forming the m x m projector and lets out be the same array as
    // v.
    gemvColumn(ctx, kBlasTrans, m, k, q2, m, v, w);
    gemvColumn(ctx, kBlasNoTrans, m, k, q2, m, w, out);
}

// Uses R'R = P'A'A P, so Q is not needed: a solve with R11' is followed by one with R11. No
// permutation is applied here.
void qrSemiNormalSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, const double* a, int32_t lda,
                       const double* b, double* x) {
    const int32_t len = std::max(m, n);
    Scratch scratch(ctx, len);
    double* t = scratch.get();
    blasDcopy(ctx, n, b, 1, t, 1);
    trsmColumn(ctx, kBlasTrans, rank, a, lda, t);
    fillDoubleArray(ctx, len - rank, 0.0, t + rank, 1);
    trsmColumn(ctx, kBlasNoTrans, rank, a, lda, t);
    // x is first written after b has been copied and used, so both may be one array.
    blasDcopy(ctx, rank, t, 1, x, 1);
    fillDoubleArray(ctx, n - rank, 0.0, x + rank, 1);
}
