/*
 * Factors small dense matrices in place and solves with the factors, by Cholesky for symmetric
 * positive definite systems and by LU with partial pivoting for general square ones. The blocked
 * Cholesky updates each diagonal block, hands it to the unblocked loop, then uses the finished
 * block to solve for the entries beyond it. LU interleaves its row exchanges with the elimination,
 * and the solve has to replay them in that same order. A solve reads what its factor routine left
 * in the matrix, so info should be checked between the two calls.
 */
#include "linalg/dense_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "linalg/blas.h"

namespace {

using idx = std::ptrdiff_t;

// Also the switch point: orders up to 64 skip the blocked loop entirely.
constexpr int32_t kCholeskyBlock = 64;

// Codes shared by the factorisations: 0 or the negative info.
int32_t checkCholesky(int32_t uplo, int32_t n, int32_t lda) {
    if (uplo != kBlasUpper && uplo != kBlasLower) return -1;
    if (n < 0) return -2;
    if (lda < std::max(1, n)) return -4;
    return 0;
}

// A pivot that is not positive or not finite (infinite or NaN) fails.
inline bool badPivot(double ajj) { return !(ajj > 0.0) || !std::isfinite(ajj); }

}  // namespace

// Left-looking: column j receives the updates from columns 0 to j-1 only when its turn comes, so a
// failure leaves the later part of the triangle as it was. For the upper triangle of [4 2; 2 5],
// step 0 gives 2 and 2/2 = 1, and step 1 gives sqrt(5 - 1) = 2.
void denseCholeskyUnblocked(TX_context* ctx, int32_t uplo, const int32_t* n, double* a, const int32_t* lda,
                            int32_t* info) {
    *info = checkCholesky(uplo, *n, *lda);
    if (*info != 0 || *n == 0) return;
    const int32_t nn = *n;
    const idx ld = *lda;
    const int32_t one = 1;
    const double minusOne = -1.0;
    const double plusOne = 1.0;
    auto A = [a, ld](idx i, idx j) -> double& { return a[i + j * ld]; };

    for (int32_t j = 0; j < nn; ++j) {
        const int32_t rest = nn - j - 1;  // entries after the diagonal
        double ajj;
        if (uplo == kBlasUpper) {
            ajj = A(j, j) - blasDdot(ctx, j, &A(0, j), 1, &A(0, j), 1);
        } else {
            ajj = A(j, j) - blasDdot(ctx, j, &A(j, 0), *lda, &A(j, 0), *lda);
        }
        if (badPivot(ajj)) {
            A(j, j) = ajj;
            *info = j + 1;
            return;
        }
        ajj = std::sqrt(ajj);
        A(j, j) = ajj;
        // In the last column A(j, j + 1) would lie outside the matrix, so no address is formed
        // from it.
        if (rest == 0) continue;
        if (uplo == kBlasUpper) {
            // Row j of U right of the diagonal.
            blasDgemvRef(ctx, kBlasTrans, &j, &rest, &minusOne, &A(0, j + 1), lda, &A(0, j), &one, &plusOne,
                         &A(j, j + 1), lda);
            // The stride is lda because a row of a column-major matrix is not contiguous.
            blasDscal(ctx, rest, 1.0 / ajj, &A(j, j + 1), *lda);
        } else {
            // Column j of L below the diagonal.
            blasDgemvRef(ctx, kBlasNoTrans, &rest, &j, &minusOne, &A(j + 1, 0), lda, &A(j, 0), lda, &plusOne,
                         &A(j + 1, j), &one);
            blasDscal(ctx, rest, 1.0 / ajj, &A(j + 1, j), 1);
        }
    }
}

void denseCholeskyFactor(TX_context* ctx, int32_t uplo, const int32_t* n, double* a, const int32_t* lda,
                         int32_t* info) {
    *info = checkCholesky(uplo, *n, *lda);
    if (*info != 0 || *n == 0) return;
    LapackTiming timing(ctx);
    const int32_t nn = *n;
    if (nn <= kCholeskyBlock) {
        denseCholeskyUnblocked(ctx, uplo, n, a, lda, info);
        return;
    }
    const idx ld = *lda;
    const double minusOne = -1.0;
    const double plusOne = 1.0;
    auto A = [a, ld](idx i, idx j) { return a + i + j * ld; };

    // For n = 150 the blocks start at 0, 64 and 128 with jb = 64, 64 and 22, and rest = 86, 22 and
    // 0.
    for (int32_t j = 0; j < nn; j += kCholeskyBlock) {
        const int32_t jb = std::min(kCholeskyBlock, nn - j);
        const int32_t rest = nn - j - jb;  // columns (upper) or rows (lower) beyond the block
        if (uplo == kBlasUpper) {
            // Subtracts what the finished rows above contribute to this block; the factorisation
            // below needs the updated values.
            blasDsyrk(ctx, kBlasUpper, kBlasTrans, &jb, &j, &minusOne, A(0, j), lda, &plusOne, A(j, j), lda);
            denseCholeskyUnblocked(ctx, kBlasUpper, &jb, A(j, j), lda, info);
            // A failure in the third column of the block at 64 comes back as 3 and leaves as 67.
            if (*info != 0) {
                *info += j;  // the failing column counted in the whole matrix
                return;
            }
            if (rest > 0) {
                // The block row is brought up to date first, then divided by the transposed
                // diagonal block, which must already be factored.
                blasDgemm(ctx, kBlasTrans, kBlasNoTrans, &jb, &rest, &j, &minusOne, A(0, j), lda, A(0, j + jb), lda,
                          &plusOne, A(j, j + jb), lda);
                blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasTrans, kBlasNonUnit, &jb, &rest, &plusOne, A(j, j), lda,
                          A(j, j + jb), lda);
            }
        } else {
            blasDsyrk(ctx, kBlasLower, kBlasNoTrans, &jb, &j, &minusOne, A(j, 0), lda, &plusOne, A(j, j), lda);
            denseCholeskyUnblocked(ctx, kBlasLower, &jb, A(j, j), lda, info);
            if (*info != 0) {
                *info += j;  // the failing column counted in the whole matrix
                return;
            }
            if (rest > 0) {
                // Mirror of the upper case: the panel below the block is updated, then solved from
                // the right against L'.
                blasDgemm(ctx, kBlasNoTrans, kBlasTrans, &rest, &jb, &j, &minusOne, A(j + jb, 0), lda, A(j, 0), lda,
                          &plusOne, A(j + jb, j), lda);
                blasDtrsm(ctx, kBlasRight, kBlasLower, kBlasTrans, kBlasNonUnit, &rest, &jb, &plusOne, A(j, j), lda,
                          A(j + jb, j), lda);
            }
        }
    }
}

void denseCholeskySolve(TX_context* ctx, int32_t uplo, const int32_t* n, const int32_t* nrhs, const double* a,
                        const int32_t* lda, double* b, const int32_t* ldb, int32_t* info) {
    *info = 0;
    // The first bad argument wins. Codes are argument positions after the context, so -4 and -6,
    // the places of a and b, are not used.
    if (uplo != kBlasUpper && uplo != kBlasLower) *info = -1;
    else if (*n < 0) *info = -2;
    else if (*nrhs < 0) *info = -3;
    else if (*lda < std::max(1, *n)) *info = -5;
    else if (*ldb < std::max(1, *n)) *info = -7;
    if (*info != 0 || *n == 0 || *nrhs == 0) return;
    const double plusOne = 1.0;
    if (uplo == kBlasUpper) {
        // U'U X = B: U' Y = B, then U X = Y.
        blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasTrans, kBlasNonUnit, n, nrhs, &plusOne, a, lda, b, ldb);
        blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasNoTrans, kBlasNonUnit, n, nrhs, &plusOne, a, lda, b, ldb);
    } else {
        // L L' X = B: L Y = B, then L' X = Y.
        blasDtrsm(ctx, kBlasLeft, kBlasLower, kBlasNoTrans, kBlasNonUnit, n, nrhs, &plusOne, a, lda, b, ldb);
        blasDtrsm(ctx, kBlasLeft, kBlasLower, kBlasTrans, kBlasNonUnit, n, nrhs, &plusOne, a, lda, b, ldb);
    }
}

void denseLUFactor(TX_context* ctx, double* a, int32_t lda, int32_t n, int32_t* ipvt, int32_t* info) {
    *info = 0;
    if (n < 1) return;
    LapackTiming timing(ctx);
    const idx ld = lda;
    // Entry (i,j) of the matrix stored by rows; a column is strided by lda.
    auto A = [a, ld](idx i, idx j) -> double& { return a[i * ld + j]; };

    // On rows [2 1; 4 3], p = 1 and ipvt[0] = 2; the multiplier becomes -2/4 = -0.5 and the last
    // entry 1 + 3 * -0.5 = -0.5, leaving U = [4 3; 0 -0.5].
    for (int32_t k = 0; k < n - 1; ++k) {
        const int32_t below = n - k - 1;
        // blasIdamax is used as a 0-based offset from row k, so p is a 0-based row.
        const int32_t p = k + blasIdamax(ctx, n - k, &A(k, k), lda);
        ipvt[k] = p + 1;
        if (A(p, k) == 0.0) {  // a NaN pivot is not zero: elimination goes on with it
            *info = k + 1;
            continue;
        }
        // Swaps column k only; later columns are exchanged in the loop below. Multipliers of
        // earlier columns stay where they are, which is why denseLUSolve cannot apply all
        // exchanges up front.
        if (p != k) std::swap(A(p, k), A(k, k));
        // Storing the multipliers negated turns every later elimination step into a plain
        // addition.
        blasDscal(ctx, below, -1.0 / A(k, k), &A(k + 1, k), lda);
        for (int32_t j = k + 1; j < n; ++j) {
            // Read before the exchange: t is the entry that ends up in pivot row k, whether or not
            // rows are swapped.
            const double t = A(p, j);
            if (p != k) {
                A(p, j) = A(k, j);
                A(k, j) = t;
            }
            blasDaxpy(ctx, below, t, &A(k + 1, k), lda, &A(k + 1, j), lda);
        }
    }
    // The loop stops before the last column, so its pivot is recorded and tested here.
    ipvt[n - 1] = n;
    if (A(n - 1, n - 1) == 0.0) *info = n;
}

void denseLUSolve(TX_context* ctx, const double* a, int32_t lda, int32_t n, const int32_t* ipvt, double* b,
                  int32_t job) {
    if (n < 1) return;
    LapackTiming timing(ctx);
    const idx ld = lda;
    auto A = [a, ld](idx i, idx j) -> const double& { return a[i * ld + j]; };

    if (job == 0) {
        // L y = P b, then U x = y.
        for (int32_t k = 0; k < n - 1; ++k) {
            const int32_t l = ipvt[k] - 1;
            // Each exchange comes just before its own elimination step, matching the
            // factorisation. With the factors of [2 1; 4 3] and b = (3, 7), b becomes (7, 3), then
            // (7, -0.5), and back substitution gives (1, 1).
            const double t = b[l];
            if (l != k) {
                b[l] = b[k];
                b[k] = t;
            }
            blasDaxpy(ctx, n - k - 1, t, &A(k + 1, k), lda, &b[k + 1], 1);
        }
        // Works by columns: once b[k] is final, its multiple of column k is removed from the
        // entries above.
        for (int32_t k = n - 1; k >= 0; --k) {
            b[k] /= A(k, k);
            blasDaxpy(ctx, k, -b[k], &A(0, k), lda, b, 1);
        }
        return;
    }
    // U' y = b, then L' x = y with the exchanges undone in reverse.
    for (int32_t k = 0; k < n; ++k) {
        const double t = blasDdot(ctx, k, &A(0, k), lda, b, 1);
        b[k] = (b[k] - t) / A(k, k);
    }
    for (int32_t k = n - 2; k >= 0; --k) {
        // Added, not subtracted, because the multipliers are stored negated. The exchange follows
        // the product, the reverse of the order used for job 0.
        b[k] += blasDdot(ctx, n - k - 1, &A(k + 1, k), lda, &b[k + 1], 1);
        const int32_t l = ipvt[k] - 1;
        if (l != k) std::swap(b[l], b[k]);
    }
}
