/*
 * Implements double-precision BLAS kernels as plain loops over column-major arrays, with packed,
 * banded and row-strided storage where a routine takes it. Level 1 routines shift their pointers
 * for negative increments where they use origin, then run one loop. Level 2 and 3 routines first
 * check their arguments, and a bad one prints a warning and returns with the output untouched.
 * After that they apply beta or alpha and build the result column by column from addScaled,
 * subScaled and dotRun. Triangular routines overwrite their input, so the direction of each outer
 * loop decides whether an element is read before or after it changes. Nothing is kept between
 * calls.
 */
#include "linalg/blas_builtin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/print.h"
#include "linalg/blas.h"

namespace blas_builtin {

namespace {

using idx = std::ptrdiff_t;

// The element a negative increment starts from: the vector is walked from its
// far end, (n - 1)|inc| places in.
inline idx origin(idx n, idx inc) { return inc < 0 ? (1 - n) * inc : 0; }

// y[i*incy] += t * v[i*incv] for i < len, in increasing i.
inline void addScaled(idx len, double t, const double* v, idx incv, double* y, idx incy) {
    // Both branches compute the same values in the same order; this one walks contiguous memory
    // without an index multiply.
    if (incv == 1 && incy == 1) {
        for (idx i = 0; i < len; ++i) y[i] += t * v[i];
    } else {
        // Callers pass pointers already shifted by origin, so a negative increment simply walks
        // down. With n = 3 and inc = -2 the shift is (1 - 3) * -2 = 4, and the elements visited
        // are 4, 2 and 0.
        for (idx i = 0; i < len; ++i) y[i * incy] += t * v[i * incv];
    }
}

// y[i*incy] -= t * v[i*incv] for i < len.
inline void subScaled(idx len, double t, const double* v, idx incv, double* y, idx incy) {
    if (incv == 1 && incy == 1) {
        for (idx i = 0; i < len; ++i) y[i] -= t * v[i];
    } else {
        for (idx i = 0; i < len; ++i) y[i * incy] -= t * v[i * incv];
    }
}

// Sum of u[i*incu] * v[i*incv] for i < len, one running sum in increasing i.
inline double dotRun(idx len, const double* u, idx incu, const double* v, idx incv) {
    // An empty run returns this 0.0, which callers rely on when the inner dimension is zero.
    double s = 0.0;
    if (incu == 1 && incv == 1) {
        for (idx i = 0; i < len; ++i) s += u[i] * v[i];
    } else {
        for (idx i = 0; i < len; ++i) s += u[i * incu] * v[i * incv];
    }
    return s;
}

// v := beta v on len elements; beta 0 writes zeros (NaNs included), beta 1 leaves v.
inline void scaleByBeta(idx len, double beta, double* v, idx inc) {
    if (beta == 1.0) return;
    // Zero is assigned because 0 * NaN and 0 * infinity are NaN. With beta 0 the old contents are
    // thus never read, and the output array may start without meaningful values.
    if (beta == 0.0) {
        for (idx i = 0; i < len; ++i) v[i * inc] = 0.0;
    } else {
        for (idx i = 0; i < len; ++i) v[i * inc] *= beta;
    }
}

// Works on contiguous elements and always multiplies, so unlike scaleByBeta a factor of zero keeps
// NaNs.
inline void scaleColumn(idx len, double t, double* v) {
    for (idx i = 0; i < len; ++i) v[i] *= t;
}

// Both codes select the same transposed path in the triangular routines, since the matrices are
// real.
inline bool isTrans(int32_t code) { return code == kBlasTrans || code == kBlasTransAlt; }

// A failed argument check (info, the position of the first bad argument) is
// a warning and the routine does nothing; true when info is set.
bool badParameter(TX_context* ctx, const char* routine, int info) {
    if (!info) return false;
    printMessage(ctx, "WARNING:  Bad parameter for %s: %d\n", routine, info);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- level 1

void daxpy(int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy) {
    // Each vector gets its own shift, so the increments may differ in sign. An n of zero or less
    // does nothing. Alpha 0 has no shortcut here, so a NaN in x still reaches y.
    addScaled(n, alpha, x + origin(n, incx), incx, y + origin(n, incy), incy);
}

// Increments of opposite sign reverse the vector: with n = 3, incx = 1 and incy = -1, x[0] goes to
// y[2], x[1] to y[1] and x[2] to y[0].
void dcopy(int32_t n, const double* x, int32_t incx, double* y, int32_t incy) {
    const double* xs = x + origin(n, incx);
    double* ys = y + origin(n, incy);
    if (incx == 1 && incy == 1) {
        for (idx i = 0; i < n; ++i) ys[i] = xs[i];
    } else {
        for (idx i = 0; i < n; ++i) ys[i * idx{incy}] = xs[i * idx{incx}];
    }
}

double ddot(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
    // A single running sum in element order is the reference summation order.
    return dotRun(n, x + origin(n, incx), incx, y + origin(n, incy), incy);
}

// Keeps the sum of squares so far equal to scale * scale * ssq, with scale the largest magnitude
// met, so that large elements are not squared directly and cannot overflow. For 3, 4: after 3,
// scale = 3 and ssq = 1; after 4, ssq = 0.75 * 0.75 + 1 = 1.5625 and scale = 4, giving 4 * 1.25 =
// 5. An empty vector gives 0.
double dnrm2(int32_t n, const double* x, int32_t incx) {
    // A single element skips the scaling, so a lone NaN comes back as NaN and not as the 1e100
    // used below.
    if (n == 1) return std::fabs(x[0]);
    double scale = 0.0;
    double ssq = 1.0;
    for (idx i = 0; i < n; ++i) {
        const double v = x[i * idx{incx}];
        if (v != 0.0) {  // a NaN is not zero and poisons the sum
            const double a = std::fabs(v);
            if (a > scale) {
                // A new largest element becomes the scale: the old sum is re-expressed by the
                // squared ratio, and the element itself adds exactly 1.
                const double r = scale / a;
                ssq = (ssq * r) * r + 1.0;
                scale = a;
            } else {
                // The scale is nonzero here for ordinary numbers, because any positive magnitude
                // beats a scale of 0 and takes the other branch.
                const double t = a / scale;
                ssq += t * t;
            }
        }
    }
    // A NaN element makes ssq NaN, and so does a second infinity through inf / inf; both return
    // 1e100. A single infinity leaves ssq finite and returns infinity through scale.
    return std::isfinite(ssq) ? scale * std::sqrt(ssq) : 1e100;
}

// The count is 64-bit here, unlike in the other routines, so the loop index is too. Alpha 0
// multiplies and does not assign, so NaNs in x survive.
void dscal(int64_t n, double alpha, double* x, int32_t incx) {
    if (incx == 1) {
        for (int64_t i = 0; i < n; ++i) x[i] *= alpha;
    } else {
        for (int64_t i = 0; i < n; ++i) x[i * incx] *= alpha;
    }
}

void dswap(int32_t n, double* x, int32_t incx, double* y, int32_t incy) {
    double* xs = x + origin(n, incx);
    double* ys = y + origin(n, incy);
    for (idx i = 0; i < n; ++i) std::swap(xs[i * idx{incx}], ys[i * idx{incy}]);
}

// Returns a zero-based element number, not an array offset: the caller multiplies by incx to reach
// the element. For 1, -5, 5 the result is 1.
int32_t idamax(int32_t n, const double* x, int32_t incx) {
    int32_t best = 0;
    // Read before any test of n, so x must hold at least one element. A NaN here makes every later
    // comparison false, and the result is 0.
    double bestAbs = std::fabs(x[0]);
    for (int32_t i = 1; i < n; ++i) {
        const double a = std::fabs(x[i * idx{incx}]);
        if (a > bestAbs) {  // ties keep the earlier index; a NaN is never taken
            best = i;
            bestAbs = a;
        }
    }
    return best;
}

// ---------------------------------------------------------------- level 2

void dgemv(TX_context* ctx, bool rowMajor, int32_t maxTrans, int32_t trans, int32_t m, int32_t n, double alpha,
           const double* a, int32_t rows, int32_t lda, const double* x, int32_t incx, double beta, double* y,
           int32_t incy) {
    // The number reported is the position in the classic BLAS argument list, so ctx, rowMajor,
    // maxTrans and rows are not counted. Only the first failing check is reported.
    int info = 0;
    // The caller sets the highest transpose code it accepts. Further down, position 6 tests rows
    // in place of lda when the matrix is row-major.
    if (trans < 1 || trans > maxTrans) info = 1;
    else if (m < 0) info = 2;
    else if (n < 0) info = 3;
    else if ((rowMajor ? rows : lda) < std::max(1, m)) info = 6;
    else if (incx == 0) info = 8;
    else if (incy == 0) info = 11;
    if (badParameter(ctx, "dgemv", info)) return;
    // The row form is the column form with the roles of the two strides exchanged.
    const idx rs = rowMajor ? lda : 1;
    // Element (i, j) is at i * rs + j * cs. With lda = 4, element (1, 2) is at 1 * 4 + 2 = 6 in
    // row-major form and at 1 + 2 * 4 = 9 in column form.
    const idx cs = rowMajor ? 1 : lda;
    const bool notrans = trans == kBlasNoTrans;
    // The transpose swaps the vector lengths, and these must be settled before origin is called,
    // as it finds the starting element from the length.
    const idx lenx = notrans ? n : m;
    const idx leny = notrans ? m : n;
    const double* xs = x + origin(lenx, incx);
    double* ys = y + origin(leny, incy);

    // Beta has to go in first because both branches below only add to y. It also means y must not
    // overlap x, which is read afterwards.
    scaleByBeta(leny, beta, ys, incy);
    if (alpha == 0.0) return;
    if (notrans) {
        for (idx j = 0; j < n; ++j) {
            const double xj = xs[j * incx];
            // A zero in x skips the whole column, so NaNs stored in that column of A do not reach
            // y. The transposed branch has no such skip.
            if (xj != 0.0) addScaled(m, alpha * xj, a + j * cs, rs, ys, incy);
        }
    } else {
        for (idx j = 0; j < n; ++j) ys[j * incy] += alpha * dotRun(m, a + j * cs, rs, xs, incx);
    }
}

// Solves op(A) x = b in place for a packed triangular A: x holds b on entry and the solution on
// return. With a non-unit diagonal the diagonal elements must be nonzero, since they are used as
// divisors without a test; with a unit diagonal they are never read.
void dtpsv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double* ap, double* x,
           int32_t incx) {
    int info = 0;
    if (uplo != kBlasUpper && uplo != kBlasLower) info = 1;
    else if (trans < 1 || trans > 3) info = 2;
    else if (diag != kBlasUnit && diag != kBlasNonUnit) info = 3;
    else if (n < 0) info = 4;
    else if (incx == 0) info = 7;
    if (badParameter(ctx, "dtpsv", info)) return;
    const bool nounit = diag == kBlasNonUnit;
    const idx nn = n;
    // Packed columns: upper (i <= j) at j(j+1)/2 + i, lower (i >= j) at j(2n-j-1)/2 + i.
    auto up = [](idx i, idx j) { return j * (j + 1) / 2 + i; };
    // The product is always even, so the division is exact. For n = 3, lower element (1, 1) is at
    // 1 * (6 - 1 - 1) / 2 + 1 = 3, right after the three elements of column 0. Upper element (1,
    // 2) is at 3 + 1 = 4.
    auto lo = [nn](idx i, idx j) { return j * (2 * nn - j - 1) / 2 + i; };
    double* xs = x + origin(n, incx);
    // Gives logical element i whatever the sign of incx, so the loops below can be written as if
    // the vector were contiguous.
    auto X = [xs, incx](idx i) -> double& { return xs[i * incx]; };

    if (!isTrans(trans)) {
        if (uplo == kBlasUpper) {
            // Back substitution by columns: once X(j) is final, its multiple of column j is
            // removed from the rows above. For A = [2 1; 0 4] and b = (4, 8), X(1) = 8 / 4 = 2,
            // then X(0) = (4 - 2 * 1) / 2 = 1.
            for (idx j = nn - 1; j >= 0; --j) {
                // A zero unknown contributes nothing, so both the division and the update of the
                // other rows are skipped.
                if (X(j) != 0.0) {
                    if (nounit) X(j) /= ap[up(j, j)];
                    const double t = X(j);
                    for (idx i = j - 1; i >= 0; --i) X(i) -= t * ap[up(i, j)];
                }
            }
        } else {
            // The lower triangle depends on earlier rows only, so the same elimination runs
            // forward and updates the rows below.
            for (idx j = 0; j < nn; ++j) {
                if (X(j) != 0.0) {
                    if (nounit) X(j) /= ap[lo(j, j)];
                    const double t = X(j);
                    for (idx i = j + 1; i < nn; ++i) X(i) -= t * ap[lo(i, j)];
                }
            }
        }
    } else if (uplo == kBlasUpper) {
        // The transpose of an upper triangle is lower, so this runs forward. Each unknown gathers
        // the ones already solved through column j, and the division must wait until they are all
        // subtracted.
        for (idx j = 0; j < nn; ++j) {
            double t = X(j);
            for (idx i = 0; i < j; ++i) t -= ap[up(i, j)] * X(i);
            if (nounit) t /= ap[up(j, j)];
            X(j) = t;
        }
    } else {
        // Mirror case: the unknowns after j are solved first. The inner loop also runs downward,
        // which fixes the order in which rounding errors build up.
        for (idx j = nn - 1; j >= 0; --j) {
            double t = X(j);
            for (idx i = nn - 1; i > j; --i) t -= ap[lo(i, j)] * X(i);
            if (nounit) t /= ap[lo(j, j)];
            X(j) = t;
        }
    }
}

// Forms x := op(A) x in place. The outer loops run opposite to those of dtpsv for the same uplo
// and trans, because here an element must be read before it is replaced, while a solve needs the
// replaced values.
void dtrmv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double* a, int32_t lda,
           double* x, int32_t incx) {
    int info = 0;
    if (uplo != kBlasUpper && uplo != kBlasLower) info = 1;
    else if (trans < 1 || trans > 3) info = 2;
    else if (diag != kBlasUnit && diag != kBlasNonUnit) info = 3;
    else if (n < 0) info = 4;
    else if (lda < std::max(1, n)) info = 6;
    else if (incx == 0) info = 8;
    if (badParameter(ctx, "dtrmv", info)) return;
    const bool nounit = diag == kBlasNonUnit;
    const idx nn = n;
    const idx ld = lda;
    auto A = [a, ld](idx i, idx j) { return a[i + j * ld]; };
    double* xs = x + origin(n, incx);
    auto X = [xs, incx](idx i) -> double& { return xs[i * incx]; };

    if (!isTrans(trans)) {
        if (uplo == kBlasUpper) {
            // Column j changes only rows up to j, so going upward X(j) still holds its input value
            // when its turn comes.
            for (idx j = 0; j < nn; ++j) {
                if (X(j) != 0.0) {
                    const double t = X(j);
                    // Adds the old X(j) times the part of column j above the diagonal. The
                    // diagonal factor applies to X(j) alone and must not enter t.
                    addScaled(j, t, a + j * ld, 1, xs, incx);
                    if (nounit) X(j) *= A(j, j);
                }
            }
        } else {
            // Column j now changes rows j and below, so the walk starts from the last column to
            // keep the earlier elements unread and unchanged.
            for (idx j = nn - 1; j >= 0; --j) {
                if (X(j) != 0.0) {
                    const double t = X(j);
                    for (idx i = nn - 1; i > j; --i) X(i) += t * A(i, j);
                    if (nounit) X(j) *= A(j, j);
                }
            }
        }
    } else if (uplo == kBlasUpper) {
        // New X(j) needs the old values of rows 0 to j, so the highest row is finished first.
        for (idx j = nn - 1; j >= 0; --j) {
            double t = X(j);
            if (nounit) t *= A(j, j);
            for (idx i = j - 1; i >= 0; --i) t += A(i, j) * X(i);
            X(j) = t;
        }
    } else {
        // New X(j) needs the old values of rows j and up, so the lowest row is finished first.
        for (idx j = 0; j < nn; ++j) {
            double t = X(j);
            if (nounit) t *= A(j, j);
            for (idx i = j + 1; i < nn; ++i) t += A(i, j) * X(i);
            X(j) = t;
        }
    }
}

void dger(TX_context* ctx, int32_t m, int32_t n, double alpha, const double* x, int32_t incx, const double* y,
          int32_t incy, double* a, int32_t lda) {
    int info = 0;
    if (m < 0) info = 1;
    else if (n < 0) info = 2;
    else if (incx == 0) info = 5;
    else if (incy == 0) info = 7;
    else if (lda < std::max(1, m)) info = 9;
    if (badParameter(ctx, "dger", info)) return;
    const double* xs = x + origin(m, incx);
    const double* ys = y + origin(n, incy);
    // Adds alpha x y' one column at a time: column j receives x times the single factor alpha *
    // y(j), which keeps the writes to A contiguous.
    for (idx j = 0; j < n; ++j) {
        const double yj = ys[j * incy];
        // A zero y(j) leaves the column alone, NaNs in x included.
        if (yj != 0.0) addScaled(m, alpha * yj, xs, incx, a + j * idx{lda}, 1);
    }
}

// Multiplies by a symmetric matrix of which one packed triangle is stored. Each off-diagonal
// element serves twice in a single pass: t1 carries it to y(i), and t2 gathers its mirror image
// for y(j). The diagonal element is used once. Since y is written while x is still being read, the
// two must not overlap.
void dspmv(TX_context* ctx, int32_t uplo, int32_t n, double alpha, const double* ap, const double* x, int32_t incx,
           double beta, double* y, int32_t incy) {
    int info = 0;
    if (uplo != kBlasUpper && uplo != kBlasLower) info = 1;
    else if (n < 0) info = 2;
    else if (incx == 0) info = 6;
    else if (incy == 0) info = 9;
    if (badParameter(ctx, "dspmv", info)) return;
    const idx nn = n;
    const double* xs = x + origin(n, incx);
    double* ys = y + origin(n, incy);
    scaleByBeta(nn, beta, ys, incy);
    if (alpha == 0.0) return;
    idx kk = 0;  // start of column j in the packed array
    for (idx j = 0; j < nn; ++j) {
        const double t1 = alpha * xs[j * incx];
        double t2 = 0.0;
        if (uplo == kBlasUpper) {
            for (idx i = 0; i < j; ++i) {
                ys[i * incy] += t1 * ap[kk + i];
                t2 += ap[kk + i] * xs[i * incx];
            }
            // The t2 sum is complete only after the inner loop, so y(j) gets its mirrored part
            // here, together with the diagonal.
            ys[j * incy] = ys[j * incy] + t1 * ap[kk + j] + alpha * t2;
            // Upper column j holds j + 1 elements, so for n = 3 the columns start at 0, 1 and 3.
            kk += j + 1;
        } else {
            // A lower column begins with its diagonal, so row i is found at offset i - j from kk.
            ys[j * incy] += t1 * ap[kk];
            for (idx i = j + 1; i < nn; ++i) {
                ys[i * incy] += t1 * ap[kk + i - j];
                t2 += ap[kk + i - j] * xs[i * incx];
            }
            ys[j * incy] += alpha * t2;
            // Lower column j holds n - j elements, so for n = 3 the columns start at 0, 3 and 5.
            kk += nn - j;
        }
    }
}

// Uses the two-way pass of dspmv on a symmetric band with k off-diagonals. Each column of a stores
// one triangle's band, which takes k + 1 rows and explains the lda check.
void dsbmv(TX_context* ctx, int32_t uplo, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
           const double* x, int32_t incx, double beta, double* y, int32_t incy) {
    int info = 0;
    if (uplo != kBlasUpper && uplo != kBlasLower) info = 1;
    else if (n < 0) info = 2;
    else if (k < 0) info = 3;
    else if (lda < k + 1) info = 6;
    else if (incx == 0) info = 8;
    else if (incy == 0) info = 11;
    if (badParameter(ctx, "dsbmv", info)) return;
    const idx nn = n;
    const idx kb = k;
    const idx ld = lda;
    const double* xs = x + origin(n, incx);
    double* ys = y + origin(n, incy);
    scaleByBeta(nn, beta, ys, incy);
    if (alpha == 0.0) return;
    for (idx j = 0; j < nn; ++j) {
        const double t1 = alpha * xs[j * incx];
        double t2 = 0.0;
        const double* col = a + j * ld;
        if (uplo == kBlasUpper) {
            // Element (i,j), j-k <= i <= j, sits in row k + i - j of the band.
            for (idx i = std::max<idx>(0, j - kb); i < j; ++i) {
                // With k = 2 and j = 3 the loop covers rows 1 and 2: element (1, 3) is in band row
                // 2 + 1 - 3 = 0, element (2, 3) in band row 1, and the diagonal in band row 2.
                const double aij = col[kb + i - j];
                ys[i * incy] += t1 * aij;
                t2 += aij * xs[i * incx];
            }
            ys[j * incy] = ys[j * incy] + t1 * col[kb] + alpha * t2;
        } else {
            // Element (i,j), j <= i <= j+k, sits in row i - j of the band.
            ys[j * incy] += t1 * col[0];
            // The band is cut off at the last matrix row. With n = 5, k = 2 and j = 3, j + k would
            // be 5, so the loop stops at row 4.
            const idx last = std::min(nn - 1, j + kb);
            for (idx i = j + 1; i <= last; ++i) {
                const double aij = col[i - j];
                ys[i * incy] += t1 * aij;
                t2 += aij * xs[i * incx];
            }
            ys[j * incy] += alpha * t2;
        }
    }
}

// ---------------------------------------------------------------- level 3

void dgemm(TX_context* ctx, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k, double alpha,
           const double* a, int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
    // This flag sets both the stored shape of A, m by k or k by m, which the lda check needs, and
    // the algorithm used below.
    const bool nota = transa == kBlasNoTrans;
    const bool notb = transb == kBlasNoTrans;
    int info = 0;
    // Only two transpose codes pass here, whereas the triangular routines accept the range 1 to 3.
    if (transa != kBlasNoTrans && transa != kBlasTrans) info = 1;
    else if (transb != kBlasNoTrans && transb != kBlasTrans) info = 2;
    else if (m < 0) info = 3;
    else if (n < 0) info = 4;
    else if (k < 0) info = 5;
    else if (lda < std::max(1, nota ? m : k)) info = 8;
    else if (ldb < std::max(1, notb ? k : n)) info = 10;
    else if (ldc < std::max(1, m)) info = 13;
    if (badParameter(ctx, "dgemm", info)) return;
    const idx la = lda;
    const idx lb = ldb;
    const idx lc = ldc;
    auto B = [b, lb](idx i, idx j) { return b[i + j * lb]; };
    // With alpha 0 neither A nor B is read, so NaNs in them have no effect on C.
    if (alpha == 0.0) {
        for (idx j = 0; j < n; ++j) scaleByBeta(m, beta, c + j * lc, 1);
        return;
    }
    for (idx j = 0; j < n; ++j) {
        double* cj = c + j * lc;
        if (nota) {
            // Column form: C(:,j) += alpha B(l,j) A(:,l), skipping exact zeros of B.
            scaleByBeta(m, beta, cj, 1);
            for (idx l = 0; l < k; ++l) {
                // Picks element (l, j) of op(B). B's transpose changes only this lookup, since the
                // update itself runs down columns of A.
                const double blj = notb ? B(l, j) : B(j, l);
                if (blj != 0.0) addScaled(m, alpha * blj, a + l * la, 1, cj, 1);
            }
        } else {
            // Dot form with A' read down its columns.
            for (idx i = 0; i < m; ++i) {
                // Row i of A' is column i of A. Column j of op(B) is either column j of B with
                // stride 1, or row j of B with stride ldb.
                const double t = notb ? dotRun(k, a + i * la, 1, b + j * lb, 1) : dotRun(k, a + i * la, 1, b + j, lb);
                // Beta 0 is tested so that the old C element is not read at all; multiplying a NaN
                // by zero would keep it.
                cj[i] = beta == 0.0 ? alpha * t : alpha * t + beta * cj[i];
            }
        }
    }
}

namespace {

// Argument checks shared by dtrmm and dtrsm; 0 when all hold.
int checkTriangular3(int32_t side, int32_t uplo, int32_t transa, int32_t diag, int32_t m, int32_t n, int32_t lda,
                     int32_t ldb) {
    if (side != kBlasLeft && side != kBlasRight) return 1;
    if (uplo != kBlasUpper && uplo != kBlasLower) return 2;
    if (transa < 1 || transa > 3) return 3;
    if (diag != kBlasUnit && diag != kBlasNonUnit) return 4;
    if (m < 0) return 5;
    if (n < 0) return 6;
    // A is square, of order m when it stands left of B and of order n when it stands right.
    if (lda < std::max(1, side == kBlasLeft ? m : n)) return 9;
    if (ldb < std::max(1, m)) return 11;
    return 0;
}

// What dtrmm and dtrsm do before their own work: the argument checks, and
// alpha 0, which zeroes B. True when nothing is left to do.
bool triangular3Done(TX_context* ctx, const char* routine, int32_t side, int32_t uplo, int32_t transa, int32_t diag,
                     int32_t m, int32_t n, double alpha, int32_t lda, double* b, int32_t ldb) {
    // The checks come before the alpha test, so the zeroing loop below runs only with valid sizes.
    // True covers both a rejected call and a finished one, and the caller returns either way.
    if (badParameter(ctx, routine, checkTriangular3(side, uplo, transa, diag, m, n, lda, ldb))) return true;
    if (alpha != 0.0) return false;
    for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i) b[i + j * idx{ldb}] = 0.0;
    return true;
}

}  // namespace

// Overwrites B with alpha op(A) B or alpha B op(A). Each of the eight cases picks its loop
// direction so that rows or columns of B still to be used hold their input values.
void dtrmm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, int32_t m, int32_t n,
           double alpha, const double* a, int32_t lda, double* b, int32_t ldb) {
    if (triangular3Done(ctx, "dtrmm", side, uplo, transa, diag, m, n, alpha, lda, b, ldb)) return;
    const idx la = lda;
    const idx lb = ldb;
    const bool nounit = diag == kBlasNonUnit;
    const bool upper = uplo == kBlasUpper;
    auto A = [a, la](idx i, idx j) { return a[i + j * la]; };
    const idx mm = m;
    const idx nn = n;

    if (side == kBlasLeft) {
        if (!isTrans(transa)) {  // B := alpha A B
            for (idx j = 0; j < nn; ++j) {
                double* bj = b + j * lb;
                if (upper) {
                    // Does for one column of B what dtrmv does for a vector, with alpha folded
                    // into t.
                    for (idx kk = 0; kk < mm; ++kk) {
                        if (bj[kk] != 0.0) {
                            double t = alpha * bj[kk];
                            addScaled(kk, t, a + kk * la, 1, bj, 1);
                            // Applied after the update above, because the other rows need alpha
                            // times the old element without this row's diagonal.
                            if (nounit) t *= A(kk, kk);
                            bj[kk] = t;
                        }
                    }
                } else {
                    for (idx kk = mm - 1; kk >= 0; --kk) {
                        if (bj[kk] != 0.0) {
                            const double t = alpha * bj[kk];
                            bj[kk] = t;
                            if (nounit) bj[kk] *= A(kk, kk);
                            // Starts just below the diagonal. With m = 3 and kk = 0 it covers A(1,
                            // 0) and A(2, 0); for the last row the length is 0.
                            addScaled(mm - kk - 1, t, a + kk + 1 + kk * la, 1, bj + kk + 1, 1);
                        }
                    }
                }
            }
        } else {  // B := alpha A' B
            for (idx j = 0; j < nn; ++j) {
                double* bj = b + j * lb;
                if (upper) {
                    for (idx i = mm - 1; i >= 0; --i) {
                        double t = bj[i];
                        if (nounit) t *= A(i, i);
                        for (idx kk = 0; kk < i; ++kk) t += A(kk, i) * bj[kk];
                        // Alpha multiplies the finished sum. The rows read for it are not yet
                        // processed, so they carry no alpha of their own.
                        bj[i] = alpha * t;
                    }
                } else {
                    for (idx i = 0; i < mm; ++i) {
                        double t = bj[i];
                        if (nounit) t *= A(i, i);
                        for (idx kk = i + 1; kk < mm; ++kk) t += A(kk, i) * bj[kk];
                        bj[i] = alpha * t;
                    }
                }
            }
        }
        return;
    }

    if (!isTrans(transa)) {  // B := alpha B A
        // Builds result column j by pulling in the other columns it depends on. Its own scaling
        // must come first, since the added columns already bring their alpha and must not meet the
        // diagonal factor.
        auto column = [&](idx j, idx kFrom, idx kTo) {
            double t = alpha;
            if (nounit) t *= A(j, j);
            scaleColumn(mm, t, b + j * lb);
            for (idx kk = kFrom; kk < kTo; ++kk) {
                if (A(kk, j) != 0.0) addScaled(mm, alpha * A(kk, j), b + kk * lb, 1, b + j * lb, 1);
            }
        };
        if (upper) {
            // Column j reads columns 0 to j - 1 unmodified, so the last column is done first; the
            // lower case below is the reverse.
            for (idx j = nn - 1; j >= 0; --j) column(j, 0, j);
        } else {
            for (idx j = 0; j < nn; ++j) column(j, j + 1, nn);
        }
    } else {  // B := alpha B A'
        // Works the other way round: column kk is pushed into result columns that already have
        // their own scaling, and is scaled itself only afterwards, as the pushes need its input
        // values.
        auto column = [&](idx kk, idx jFrom, idx jTo) {
            for (idx j = jFrom; j < jTo; ++j) {
                if (A(j, kk) != 0.0) addScaled(mm, alpha * A(j, kk), b + kk * lb, 1, b + j * lb, 1);
            }
            double t = alpha;
            if (nounit) t *= A(kk, kk);
            if (t != 1.0) scaleColumn(mm, t, b + kk * lb);
        };
        if (upper) {
            for (idx kk = 0; kk < nn; ++kk) column(kk, 0, kk);
        } else {
            for (idx kk = nn - 1; kk >= 0; --kk) column(kk, kk + 1, nn);
        }
    }
}

// Solves op(A) X = alpha B or X op(A) = alpha B and leaves X in B. The loops run opposite to those
// of dtrmm, as each step uses values already solved. Non-unit diagonal elements must be nonzero,
// because they are divided by without a test.
void dtrsm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, int32_t m, int32_t n,
           double alpha, const double* a, int32_t lda, double* b, int32_t ldb) {
    if (triangular3Done(ctx, "dtrsm", side, uplo, transa, diag, m, n, alpha, lda, b, ldb)) return;
    const idx la = lda;
    const idx lb = ldb;
    const bool nounit = diag == kBlasNonUnit;
    const bool upper = uplo == kBlasUpper;
    auto A = [a, la](idx i, idx j) { return a[i + j * la]; };
    const idx mm = m;
    const idx nn = n;

    if (side == kBlasLeft) {
        for (idx j = 0; j < nn; ++j) {
            double* bj = b + j * lb;
            if (!isTrans(transa)) {  // B := alpha inv(A) B
                // The whole right-hand side is scaled before elimination, because the updates
                // subtract solved values and those already include alpha.
                if (alpha != 1.0) scaleColumn(mm, alpha, bj);
                if (upper) {
                    for (idx kk = mm - 1; kk >= 0; --kk) {
                        if (bj[kk] != 0.0) {
                            if (nounit) bj[kk] /= A(kk, kk);
                            // The solved element is passed by value, and the update touches only
                            // the rows above it.
                            subScaled(kk, bj[kk], a + kk * la, 1, bj, 1);
                        }
                    }
                } else {
                    for (idx kk = 0; kk < mm; ++kk) {
                        if (bj[kk] != 0.0) {
                            if (nounit) bj[kk] /= A(kk, kk);
                            subScaled(mm - kk - 1, bj[kk], a + kk + 1 + kk * la, 1, bj + kk + 1, 1);
                        }
                    }
                }
            } else if (upper) {  // B := alpha inv(A') B
                for (idx i = 0; i < mm; ++i) {
                    // Alpha enters each element at its own turn, since the elements subtracted
                    // next are finished solutions.
                    double t = alpha * bj[i];
                    for (idx kk = 0; kk < i; ++kk) t -= A(kk, i) * bj[kk];
                    if (nounit) t /= A(i, i);
                    bj[i] = t;
                }
            } else {
                for (idx i = mm - 1; i >= 0; --i) {
                    double t = alpha * bj[i];
                    for (idx kk = i + 1; kk < mm; ++kk) t -= A(kk, i) * bj[kk];
                    if (nounit) t /= A(i, i);
                    bj[i] = t;
                }
            }
        }
        return;
    }

    if (!isTrans(transa)) {  // B := alpha B inv(A)
        // Finishes column j of X: scale by alpha, subtract the solved columns it depends on, then
        // divide by the diagonal. Upper triangles run forward because column j depends on columns
        // before it.
        auto column = [&](idx j, idx kFrom, idx kTo) {
            double* bj = b + j * lb;
            if (alpha != 1.0) scaleColumn(mm, alpha, bj);
            for (idx kk = kFrom; kk < kTo; ++kk) {
                if (A(kk, j) != 0.0) subScaled(mm, A(kk, j), b + kk * lb, 1, bj, 1);
            }
            // One division serves the whole column. Multiplying by the reciprocal can round
            // differently from the direct division in the left-side cases.
            if (nounit) scaleColumn(mm, 1.0 / A(j, j), bj);
        };
        if (upper) {
            for (idx j = 0; j < nn; ++j) column(j, 0, j);
        } else {
            for (idx j = nn - 1; j >= 0; --j) column(j, j + 1, nn);
        }
    } else {  // B := alpha B inv(A')
        // Solves column kk and pushes it into the columns still unsolved.
        auto column = [&](idx kk, idx jFrom, idx jTo) {
            double* bk = b + kk * lb;
            if (nounit) scaleColumn(mm, 1.0 / A(kk, kk), bk);
            for (idx j = jFrom; j < jTo; ++j) {
                if (A(j, kk) != 0.0) subScaled(mm, A(j, kk), bk, 1, b + j * lb, 1);
            }
            // Alpha has to come last: the remaining columns are still unscaled, so what is
            // subtracted from them must be unscaled too.
            if (alpha != 1.0) scaleColumn(mm, alpha, bk);
        };
        if (upper) {
            for (idx kk = nn - 1; kk >= 0; --kk) column(kk, 0, kk);
        } else {
            for (idx kk = 0; kk < nn; ++kk) column(kk, kk + 1, nn);
        }
    }
}

// Updates only the triangle named by uplo; the other half of C is neither read nor written. Any
// accepted code other than kBlasNoTrans selects A' A.
void dsyrk(TX_context* ctx, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha, const double* a,
           int32_t lda, double beta, double* c, int32_t ldc) {
    const bool notrans = trans == kBlasNoTrans;
    int info = 0;
    if (uplo != kBlasUpper && uplo != kBlasLower) info = 1;
    else if (trans < 1 || trans > 3) info = 2;
    else if (n < 0) info = 3;
    else if (k < 0) info = 4;
    else if (lda < std::max(1, notrans ? n : k)) info = 7;
    else if (ldc < std::max(1, n)) info = 10;
    if (badParameter(ctx, "dsyrk", info)) return;
    const bool upper = uplo == kBlasUpper;
    const idx la = lda;
    const idx lc = ldc;
    const idx nn = n;
    // Rows first..last of column j belong to the referenced triangle.
    auto first = [upper](idx j) { return upper ? idx{0} : j; };
    // For n = 3, column 1 has two elements in either case: rows 0 and 1 for upper, rows 1 and 2
    // for lower.
    auto count = [upper, nn](idx j) { return upper ? j + 1 : nn - j; };

    if (alpha == 0.0) {
        for (idx j = 0; j < nn; ++j) scaleByBeta(count(j), beta, c + first(j) + j * lc, 1);
        return;
    }
    for (idx j = 0; j < nn; ++j) {
        // Points at the first stored row of column j, so the index into cj counts from first(j)
        // and not from row 0.
        double* cj = c + first(j) + j * lc;
        const idx len = count(j);
        if (notrans) {  // C := alpha A A' + beta C, column form
            scaleByBeta(len, beta, cj, 1);
            for (idx l = 0; l < k; ++l) {
                const double ajl = a[j + l * la];
                // The column of A starts at the same row as cj, which keeps the two aligned.
                // Column l adds A(j, l) times itself, so a zero A(j, l) skips it.
                if (ajl != 0.0) addScaled(len, alpha * ajl, a + first(j) + l * la, 1, cj, 1);
            }
        } else {  // C := alpha A' A + beta C, dot form
            for (idx r = 0; r < len; ++r) {
                // Element (first(j) + r, j) of A' A is the dot product of those two columns of A,
                // both contiguous.
                const double t = dotRun(k, a + (first(j) + r) * la, 1, a + j * la, 1);
                cj[r] = beta == 0.0 ? alpha * t : alpha * t + beta * cj[r];
            }
        }
    }
}

}  // namespace blas_builtin
