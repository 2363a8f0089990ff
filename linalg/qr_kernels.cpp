// Householder QR kernels. Loop indices are 1-based as in the reference
// routines these follow; at() maps them to column-major storage.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "linalg/qr.h"

namespace {

using idx = std::ptrdiff_t;

// Machine constants: safe minimum 1e-308, relative precision 2^-52.
constexpr double kSmallNum = 1e-308 / 0x1p-52;  // below this beta is rescaled
// About 2.2e292, still finite, so one scaling step cannot itself be infinite.
constexpr double kBigNum = 1.0 / kSmallNum;
// A downdated column norm below this relative size is recomputed.
constexpr double kNormTol = 0x1p-26;
// Local T of the blocked application of Q: room for blocks of up to 64.
constexpr int32_t kApplyTRows = 65;
constexpr int32_t kApplyTCols = 64;

// Entry (i, j), 1-based, of a matrix with leading dimension ld.
template <class T>
inline T* at(T* a, int32_t ld, idx i, idx j) {
    // j - 1 is already pointer-sized, so the product does not wrap in 32 bits: column 50001 at ld
    // 50000 lies 2.5e9 entries in.
    return a + (i - 1) + (j - 1) * static_cast<idx>(ld);
}

// By-value forms of the level-2/3 wrappers.
void gemv(TX_context* ctx, int32_t trans, int32_t m, int32_t n, double alpha, const double* a, int32_t lda,
          const double* x, int32_t incx, double beta, double* y, int32_t incy) {
    // The wrapper takes sizes and scalars by address; the by-value parameters supply addresses
    // that last for the call.
    blasDgemvRef(ctx, trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy);
}
void ger(TX_context* ctx, int32_t m, int32_t n, double alpha, const double* x, int32_t incx, const double* y,
         int32_t incy, double* a, int32_t lda) {
    blasDger(ctx, &m, &n, &alpha, x, &incx, y, &incy, a, &lda);
}
void gemm(TX_context* ctx, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k, double alpha,
          const double* a, int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc) {
    blasDgemm(ctx, transa, transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
void trmv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double* a, int32_t lda,
          double* x, int32_t incx) {
    blasDtrmv(ctx, uplo, trans, diag, &n, a, &lda, x, &incx);
}
void trmm(TX_context* ctx, int32_t side, int32_t uplo, int32_t trans, int32_t diag, int32_t m, int32_t n,
          double alpha, const double* a, int32_t lda, double* b, int32_t ldb) {
    blasDtrmm(ctx, side, uplo, trans, diag, &m, &n, &alpha, a, &lda, b, &ldb);
}

// sqrt(x^2 + y^2) without overflow. A NaN input gives NaN: the rescaling loop
// of householderGenerate relies on a NaN beta failing its test.
double hypotSafe(double x, double y) {
    // std::max and std::min can drop a NaN depending on argument order, so it is passed on
    // explicitly.
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double xa = std::fabs(x);
    const double ya = std::fabs(y);
    const double w = std::max(xa, ya);
    const double z = std::min(xa, ya);
    // Also avoids 0/0 when both inputs are zero.
    if (z == 0.0) return w;
    // r is at most 1, so its square cannot overflow: for 3 and 4, r = 0.75 and the result is 4 *
    // 1.25 = 5.
    const double r = z / w;
    return w * std::sqrt(1.0 + r * r);
}

// The unblocked QR loop (DGEQR2); work: n doubles.
void qrUnblockedLoop(TX_context* ctx, int32_t m, int32_t n, double* a, int32_t lda, double* tau, double* work) {
    const int32_t k = std::min(m, n);
    for (int32_t i = 1; i <= k; ++i) {
        // In the last row the reflector has length 1 and x is empty; min(i + 1, m) keeps the
        // address inside the column.
        householderGenerate(ctx, m - i + 1, at(a, lda, i, i), at(a, lda, std::min(i + 1, m), i), 1, &tau[i - 1]);
        if (i < n) {
            double* aii = at(a, lda, i, i);
            // The leading 1 of v is implied, not stored, and its slot holds R(i,i). Writing 1
            // there for the call lets the column itself serve as v; the saved entry must go back
            // afterwards or R loses its diagonal.
            const double saved = *aii;
            *aii = 1.0;
            householderApplyLeft(ctx, m - i + 1, n - i, aii, 1, tau[i - 1], at(a, lda, i, i + 1), lda, work);
            *aii = saved;
        }
    }
}

// Pivot of step k among columns k..n: the largest partial norm, the first on
// ties. Swaps the columns of A, the jpvt entries and the norms; returns the
// 1-based pivot.
int32_t choosePivot(TX_context* ctx, int32_t m, int32_t n, int32_t k, double* a, int32_t lda, int32_t* jpvt,
                    double* vn1, double* vn2) {
    // blasIdamax counts from 0 here, so k = 3 and a result of 2 select column 5.
    const int32_t pvt = (k - 1) + 1 + blasIdamax(ctx, n - k + 1, &vn1[k - 1], 1);
    if (pvt != k) {
        // The swap covers all m rows, so rows of R that are already finished move along with their
        // column.
        blasDswap(ctx, m, at(a, lda, 1, pvt), 1, at(a, lda, 1, k), 1);
        std::swap(jpvt[pvt - 1], jpvt[k - 1]);
        // A one-way copy is enough: column k is about to be factorised and its norm is not read
        // again.
        vn1[pvt - 1] = vn1[k - 1];
        vn2[pvt - 1] = vn2[k - 1];
    }
    return pvt;
}

}  // namespace

// ---------------------------------------------------------------- reflectors

void householderGenerate(TX_context* ctx, int32_t n, double* alpha, double* x, int32_t incx, double* tau) {
    // An empty vector gets tau 0, which the appliers treat as the identity.
    if (n <= 0) {
        *tau = 0.0;
        return;
    }
    // For n = 1 this is the norm of an empty vector, so control goes to the branch below, which
    // only settles the sign.
    double xnorm = blasDnrm2(ctx, n - 1, x, incx);
    if (xnorm == 0.0) {
        // H is I or -I on the first entry, chosen so that beta >= 0. A non-zero
        // tau makes the appliers read x, so x is cleared explicitly.
        if (*alpha >= 0.0) {
            *tau = 0.0;
        } else {
            *tau = 2.0;
            for (int32_t j = 0; j < n - 1; ++j) x[static_cast<idx>(j) * incx] = 0.0;
            *alpha = -*alpha;
        }
        return;
    }
    // Zero alpha counts as positive.
    auto signedNorm = [](double alphaValue, double norm) {
        // The norm takes the sign of alpha, so that alpha + beta below adds two numbers of equal
        // sign and loses no digits.
        const double h = hypotSafe(alphaValue, norm);
        return alphaValue < 0.0 ? -h : h;
    };
    double beta = signedNorm(*alpha, xnorm);
    // Counts the scalings so that the end of the function can undo exactly as many on beta.
    int32_t scalings = 0;
    if (std::fabs(beta) < kSmallNum) {
        // beta and xnorm may be inaccurate: scale up and recompute them. beta is
        // non-zero here (xnorm is), so the loop ends.
        do {
            ++scalings;
            blasDscal(ctx, n - 1, kBigNum, x, incx);
            beta *= kBigNum;
            *alpha *= kBigNum;
        } while (std::fabs(beta) < kSmallNum);
        // The scaled entries are no longer tiny, so the norm taken now is accurate and replaces
        // the running product.
        xnorm = blasDnrm2(ctx, n - 1, x, incx);
        beta = signedNorm(*alpha, xnorm);
    }
    // For alpha = 3 and x = (4), xnorm is 4, beta 5 and head 8. The non-negative branch makes head
    // 4 * (4 / 8) = 2 and tau 2 / 5 = 0.4, then negates head, so x becomes -2. With v = (1, -2), H
    // maps (3, 4) to (5, 0).
    double head = *alpha + beta;
    // For alpha = -3 and x = (4), beta is -5 and head -8. Flipping beta to 5 gives tau = 1.6 and x
    // = -0.5, and H maps (-3, 4) to (5, 0). Here head already equals alpha minus the final beta.
    if (beta < 0.0) {
        beta = -beta;
        *tau = -head / beta;
    } else {
        // alpha - beta without cancellation.
        head = xnorm * (xnorm / head);
        *tau = head / beta;
        // The sign makes head equal to alpha - beta, the divisor that scales x to a vector whose
        // first entry is 1.
        head = -head;
    }
    blasDscal(ctx, n - 1, 1.0 / head, x, incx);
    // Only beta has to be scaled back: tau and v are ratios and do not depend on the scaling.
    for (int32_t j = 0; j < scalings; ++j) beta *= kSmallNum;
    *alpha = beta;
}

// Tests the two bottom corners first, since a dense matrix usually ends the search there without a
// scan.
int32_t lastNonzeroRow(int32_t m, int32_t n, const double* a, int32_t lda) {
    if (m == 0) return m;
    if (n <= 0) return 0;
    // NaN counts as non-zero: != is true for it.
    if (*at(a, lda, m, 1) != 0.0 || *at(a, lda, m, n) != 0.0) return m;
    // Each column is scanned upwards from row m and the deepest hit is kept: last non-zeros in
    // rows 2, 4 and 0 give 4.
    int32_t last = 0;
    for (int32_t j = 1; j <= n; ++j) {
        int32_t i = m;
        while (i >= 1 && *at(a, lda, i, j) == 0.0) --i;
        last = std::max(last, i);
    }
    return last;
}

// Searches from the right and stops at the first column with a non-zero entry, so the cost is
// small unless many trailing columns are zero.
int32_t lastNonzeroColumn(int32_t m, int32_t n, const double* a, int32_t lda) {
    if (n <= 0 || m <= 0) return 0;
    if (*at(a, lda, 1, n) != 0.0 || *at(a, lda, m, n) != 0.0) return n;
    for (int32_t j = n; j >= 1; --j) {
        for (int32_t i = 1; i <= m; ++i) {
            if (*at(a, lda, i, j) != 0.0) return j;
        }
    }
    return 0;
}

namespace {

// Length of the reflector v (m entries, stride incv) up to its last non-zero.
int32_t trimmedLength(int32_t m, const double* v, int32_t incv) {
    // Gives 2 for v = (1, 0.5, 0, 0) and 0 when all entries are zero. A NaN stops the scan,
    // because it does not compare equal to zero.
    int32_t last = m;
    // With a negative stride BLAS keeps the last logical element at the start of the array, so the
    // scan begins at 0 and moves forward as incv is subtracted.
    idx pos = incv > 0 ? static_cast<idx>(last - 1) * incv : 0;
    while (last > 0 && v[pos] == 0.0) {
        --last;
        pos -= incv;
    }
    return last;
}

// Panel width nb and crossover nx of the blocked factorisation and of the
// formation of Q over k reflectors, and the workspace the blocked code wants
// (iws); the panels narrow to what lwork holds at ldwork doubles a column.
struct QrBlocking {
    // Columns per panel. Callers use the unblocked loop alone when this drops below 2.
    int32_t nb;
    // Number of trailing columns roughly left to the unblocked loop; the blocked code runs when it
    // is below k.
    int32_t nx;
    // Workspace in doubles, reported to the caller through work[0].
    int32_t iws;
};

// For k = ldwork = 200, lwork = 6400 keeps nb at 32, while lwork = 2000 narrows it to 10; iws is
// 6400 in both cases. For k = 100 the crossover is not passed, so iws stays at ldwork and nb is
// not narrowed.
QrBlocking qrBlocking(int32_t k, int32_t ldwork, int32_t lwork) {
    QrBlocking b{kQrBlockSize, 0, ldwork};
    if (b.nb < k) {
        b.nx = kQrCrossover;
        if (b.nx < k) {
            b.iws = ldwork * b.nb;
            if (lwork < b.iws) b.nb = lwork / ldwork;
        }
    }
    return b;
}

}  // namespace

// v must hold its leading 1 explicitly, which callers arrange by overwriting the diagonal for the
// duration of the call.
void householderApplyLeft(TX_context* ctx, int32_t m, int32_t n, const double* v, int32_t incv, double tau,
                          double* c, int32_t ldc, double* work) {
    // tau 0 means H = I, so neither v nor C is read.
    if (tau == 0.0) return;
    const int32_t lastv = trimmedLength(m, v, incv);
    if (lastv == 0) return;
    // Columns past lastc are zero in the first lastv rows, so v'C vanishes there and the update
    // would not change them.
    const int32_t lastc = lastNonzeroColumn(lastv, n, c, ldc);
    // w = C' v, C = C - tau v w'.
    gemv(ctx, kBlasTrans, lastv, lastc, 1.0, c, ldc, v, incv, 0.0, work, 1);
    // Needs the complete w from the product above, since it overwrites the C that w was computed
    // from.
    ger(ctx, lastv, lastc, -tau, v, incv, work, 1, c, ldc);
}

// Mirror image of the left form: v runs along the n columns, and lastc counts rows.
void householderApplyRight(TX_context* ctx, int32_t m, int32_t n, const double* v, int32_t incv, double tau,
                           double* c, int32_t ldc, double* work) {
    if (tau == 0.0) return;
    const int32_t lastv = trimmedLength(n, v, incv);
    if (lastv == 0) return;
    const int32_t lastc = lastNonzeroRow(m, lastv, c, ldc);
    // w = C v, C = C - tau w v'.
    gemv(ctx, kBlasNoTrans, lastc, lastv, 1.0, c, ldc, v, incv, 0.0, work, 1);
    ger(ctx, lastc, lastv, -tau, work, 1, v, incv, c, ldc);
}

// Builds T one column at a time, each from the columns before it. Entries below the diagonal of T
// are not written, so T must be read as an upper triangle.
void householderBlockTriangle(TX_context* ctx, int32_t n, int32_t k, const double* v, int32_t ldv,
                              const double* tau, double* t, int32_t ldt) {
    if (n == 0) return;
    // prevlastv bounds the rows in which the earlier reflectors are non-zero.
    int32_t prevlastv = n;
    for (int32_t i = 1; i <= k; ++i) {
        prevlastv = std::max(i, prevlastv);
        const double taui = tau[i - 1];
        // A reflector with tau 0 is the identity, and a zero column in T makes it contribute
        // nothing to V T V'.
        if (taui == 0.0) {
            for (int32_t j = 1; j <= i; ++j) *at(t, ldt, j, i) = 0.0;
            continue;
        }
        // Trailing zeros of column i need not enter the product. The scan stops at row i, whose 1
        // is implied.
        int32_t lastv = n;
        while (lastv > i && *at(v, ldv, lastv, i) == 0.0) --lastv;
        // T(1:i-1,i) = -tau(i) V(i:j,1:i-1)' V(i:j,i) with V(i,i) = 1.
        for (int32_t j = 1; j < i; ++j) *at(t, ldt, j, i) = -taui * *at(v, ldv, i, j);
        // Beyond the shorter of the two lengths one factor is zero. With lastv = 7 and prevlastv =
        // 5 the product stops at row 5.
        const int32_t last = std::min(lastv, prevlastv);
        // Row i was handled by the loop above, because V(i,i) is stored as an entry of R and not
        // as 1. beta = 1 adds rows i+1 to last on top of it.
        gemv(ctx, kBlasTrans, last - i, i - 1, -taui, at(v, ldv, i + 1, 1), ldv, at(v, ldv, i + 1, i), 1, 1.0,
             at(t, ldt, 1, i), 1);
        // Multiplies by the finished leading block T(1:i-1,1:i-1); the column is complete once tau
        // goes on the diagonal.
        trmv(ctx, kBlasUpper, kBlasNoTrans, kBlasNonUnit, i - 1, t, ldt, at(t, ldt, 1, i), 1);
        *at(t, ldt, i, i) = taui;
        // The initial bound n is only a placeholder, so the first reflector replaces it; later
        // ones can only raise it.
        prevlastv = i > 1 ? std::max(prevlastv, lastv) : lastv;
    }
}

// Gathers the product of C with V in W, multiplies W by T or T', and subtracts the product with V
// from C. Working on k reflectors at once moves most of the arithmetic into matrix-matrix
// products.
void householderBlockApply(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k,
                           const double* v, int32_t ldv, const double* t, int32_t ldt, double* c, int32_t ldc,
                           double* work, int32_t ldwork) {
    if (m <= 0 || n <= 0) return;
    // On the left W holds C'V, the transpose of what T multiplies in H C = C - V T V'C. T is
    // therefore applied from the right with the opposite transposition.
    const int32_t transT = trans == kBlasNoTrans ? kBlasTrans : kBlasNoTrans;
    double* w = work;
    if (side == kBlasLeft) {
        // C = (C1; C2), V = (V1; V2) with V1 unit lower triangular k x k.
        const int32_t lastv = std::max(k, lastNonzeroRow(m, k, v, ldv));
        // lastv is at least k because the unit diagonal of V1 is implied and a scan of the stored
        // entries cannot see it. Columns past lastc are zero in those rows and stay unchanged.
        const int32_t lastc = lastNonzeroColumn(lastv, n, c, ldc);
        // W = C1' V1 + C2' V2
        for (int32_t j = 1; j <= k; ++j) blasDcopy(ctx, lastc, at(c, ldc, j, 1), ldc, at(w, ldwork, 1, j), 1);
        // The lower, unit-diagonal form reads V1 strictly below its diagonal, so the entries of R
        // stored in the same block are ignored.
        trmm(ctx, kBlasRight, kBlasLower, kBlasNoTrans, kBlasUnit, lastc, k, 1.0, v, ldv, w, ldwork);
        if (lastv > k) {
            gemm(ctx, kBlasTrans, kBlasNoTrans, lastc, k, lastv - k, 1.0, at(c, ldc, k + 1, 1), ldc,
                 at(v, ldv, k + 1, 1), ldv, 1.0, w, ldwork);
        }
        // W = W T' (H C) or W T (H' C)
        trmm(ctx, kBlasRight, kBlasUpper, transT, kBlasNonUnit, lastc, k, 1.0, t, ldt, w, ldwork);
        // C = C - V W'
        if (lastv > k) {
            gemm(ctx, kBlasNoTrans, kBlasTrans, lastv - k, lastc, k, -1.0, at(v, ldv, k + 1, 1), ldv, w, ldwork, 1.0,
                 at(c, ldc, k + 1, 1), ldc);
        }
        // Turns W into W V1', the part to take from C1. This must follow the C2 update, which
        // still needs W without that factor.
        trmm(ctx, kBlasRight, kBlasLower, kBlasTrans, kBlasUnit, lastc, k, 1.0, v, ldv, w, ldwork);
        for (int32_t j = 1; j <= k; ++j) {
            // W is stored transposed relative to C on this side, hence the swapped indices.
            for (int32_t i = 1; i <= lastc; ++i) *at(c, ldc, j, i) -= *at(w, ldwork, i, j);
        }
    } else {
        // C = (C1 C2), V = (V1; V2).
        const int32_t lastv = std::max(k, lastNonzeroRow(n, k, v, ldv));
        // On the right it is trailing zero rows of C that can be skipped, so lastc counts rows
        // here.
        const int32_t lastc = lastNonzeroRow(m, lastv, c, ldc);
        // W = C1 V1 + C2 V2
        for (int32_t j = 1; j <= k; ++j) blasDcopy(ctx, lastc, at(c, ldc, 1, j), 1, at(w, ldwork, 1, j), 1);
        trmm(ctx, kBlasRight, kBlasLower, kBlasNoTrans, kBlasUnit, lastc, k, 1.0, v, ldv, w, ldwork);
        if (lastv > k) {
            gemm(ctx, kBlasNoTrans, kBlasNoTrans, lastc, k, lastv - k, 1.0, at(c, ldc, 1, k + 1), ldc,
                 at(v, ldv, k + 1, 1), ldv, 1.0, w, ldwork);
        }
        // W = W T (C H) or W T' (C H')
        trmm(ctx, kBlasRight, kBlasUpper, trans, kBlasNonUnit, lastc, k, 1.0, t, ldt, w, ldwork);
        // C = C - W V'
        if (lastv > k) {
            gemm(ctx, kBlasNoTrans, kBlasTrans, lastc, lastv - k, k, -1.0, w, ldwork, at(v, ldv, k + 1, 1), ldv, 1.0,
                 at(c, ldc, 1, k + 1), ldc);
        }
        // As on the left, C2 has to be updated before W is multiplied by V1'.
        trmm(ctx, kBlasRight, kBlasLower, kBlasTrans, kBlasUnit, lastc, k, 1.0, v, ldv, w, ldwork);
        for (int32_t j = 1; j <= k; ++j) {
            for (int32_t i = 1; i <= lastc; ++i) *at(c, ldc, i, j) -= *at(w, ldwork, i, j);
        }
    }
}

// ---------------------------------------------------------------- factorisations

void qrBlockedFactor(TX_context* ctx, int32_t m, int32_t n, double* a, int32_t lda, double* tau, double* work,
                     int32_t lwork, int32_t* info) {
    *info = 0;
    // Written before the arguments are checked, so work needs at least one element even for a
    // query or a rejected call.
    work[0] = static_cast<double>(kQrBlockSize) * n;
    const bool query = lwork == -1;
    if (m < 0) *info = -1;
    else if (n < 0) *info = -2;
    else if (lda < std::max(1, m)) *info = -4;
    else if (lwork < std::max(1, n) && !query) *info = -7;
    if (*info != 0 || query) return;

    const int32_t k = std::min(m, n);
    if (k == 0) {
        work[0] = 1.0;
        return;
    }
    const int32_t ldwork = n;
    // T and W share columns of length n in work, so narrower panels are the way to fit a smaller
    // lwork.
    const QrBlocking blocking = qrBlocking(k, ldwork, lwork);
    const int32_t nb = blocking.nb;
    const int32_t nx = blocking.nx;
    int32_t i = 1;
    if (nb >= 2 && nb < k && nx < k) {
        // For m = n = 200 and full workspace, k - nx is 72 and panels start at columns 1, 33 and
        // 65. The loop leaves i at 97, and columns 97 to 200 go to the unblocked loop.
        for (; i <= k - nx; i += nb) {
            const int32_t ib = std::min(k - i + 1, nb);
            // Only the panel's own ib columns are updated here; the columns to its right wait for
            // the block reflector.
            qrUnblockedLoop(ctx, m - i + 1, ib, at(a, lda, i, i), lda, &tau[i - 1], work);
            if (i + ib <= n) {
                // T in the leading ib rows of work, the update's W below it.
                householderBlockTriangle(ctx, m - i + 1, ib, at(a, lda, i, i), lda, &tau[i - 1], work, ldwork);
                // Transposed, because R = Q'A: the remaining columns must receive the reflectors
                // in the order they were generated.
                householderBlockApply(ctx, kBlasLeft, kBlasTrans, m - i + 1, n - i - ib + 1, ib, at(a, lda, i, i),
                                      lda, work, ldwork, at(a, lda, i, i + ib), lda, work + ib, ldwork);
            }
        }
    }
    // Takes the remaining columns, or the whole matrix when no panel ran and i is still 1.
    if (i <= k) qrUnblockedLoop(ctx, m - i + 1, n - i + 1, at(a, lda, i, i), lda, &tau[i - 1], work);
    work[0] = blocking.iws;
}

// a starts at the first free column but at row 1, so step i works on row offset + i while swaps
// still carry the rows above. vn1 and vn2 must hold the column norms below offset on entry.
void qrPivotedUnblocked(TX_context* ctx, int32_t m, int32_t n, int32_t offset, double* a, int32_t lda,
                        int32_t* jpvt, double* tau, double* vn1, double* vn2, double* work) {
    const int32_t mn = std::min(m - offset, n);
    for (int32_t i = 1; i <= mn; ++i) {
        const int32_t offpi = offset + i;
        choosePivot(ctx, m, n, i, a, lda, jpvt, vn1, vn2);
        // In the last row just the diagonal entry is left. The length-1 reflector fixes its sign,
        // and x, given the same address, is empty.
        if (offpi < m) {
            householderGenerate(ctx, m - offpi + 1, at(a, lda, offpi, i), at(a, lda, offpi + 1, i), 1, &tau[i - 1]);
        } else {
            householderGenerate(ctx, 1, at(a, lda, m, i), at(a, lda, m, i), 1, &tau[i - 1]);
        }
        if (i < n) {
            double* aii = at(a, lda, offpi, i);
            const double saved = *aii;
            *aii = 1.0;
            householderApplyLeft(ctx, m - offpi + 1, n - i, aii, 1, tau[i - 1], at(a, lda, offpi, i + 1), lda, work);
            *aii = saved;
        }
        // Downdate the norms of the remaining columns; recompute the ones that
        // lost too many digits to cancellation.
        for (int32_t j = i + 1; j <= n; ++j) {
            // Such a column has nothing left below the finished rows, and the ratio would divide
            // by zero.
            if (vn1[j - 1] == 0.0) continue;
            // Removing one entry from a column reduces its squared norm by that entry's square.
            // Norm 5 with entry 3 gives ratio 0.6 and temp 0.64, so the new norm is 5 * 0.8 = 4.
            const double ratio = std::fabs(*at(a, lda, offpi, j)) / vn1[j - 1];
            // Rounding can push the ratio just above 1, and a negative value would make the square
            // root fail.
            const double temp = std::max(0.0, 1.0 - ratio * ratio);
            // vn2 is the norm at the last exact computation, so temp * rel * rel is the squared
            // fraction of it that remains. With both norms 1 and an entry of 1 - 1e-9, about 2e-9
            // remains, below the limit of about 1.5e-8, and the norm is recomputed.
            const double rel = vn1[j - 1] / vn2[j - 1];
            if (temp * rel * rel <= kNormTol) {
                if (offpi < m) {
                    // The reflector has already been applied to column j, so the rows below the
                    // pivot row hold current values.
                    vn1[j - 1] = blasDnrm2(ctx, m - offpi, at(a, lda, offpi + 1, j), 1);
                    vn2[j - 1] = vn1[j - 1];
                } else {
                    vn1[j - 1] = 0.0;
                    vn2[j - 1] = 0.0;
                }
            } else {
                vn1[j - 1] *= std::sqrt(temp);
            }
        }
    }
}

// Delays the update of the trailing block: F collects what has to be subtracted, and each step
// brings only the pivot column and the pivot row up to date. One matrix product at the end does
// the rest. a, jpvt and both norm arrays start at the panel's first column.
void qrPivotedPanel(TX_context* ctx, int32_t m, int32_t n, int32_t offset, int32_t nb, int32_t* kb, double* a,
                    int32_t lda, int32_t* jpvt, double* tau, double* vn1, double* vn2, double* auxv, double* f,
                    int32_t ldf) {
    // At row lastrk either no rows or no columns remain for another pivot, so norms need no
    // downdating from there on.
    const int32_t lastrk = std::min(m, n + offset);
    // Head of the list of columns whose norms must be recomputed; the links
    // live in vn2 as doubles.
    int32_t recompute = 0;
    int32_t k = 0;
    // A flagged norm ends the panel early: its column cannot be measured until the delayed update
    // has reached it, and the next pivot choice needs that norm.
    while (k < nb && recompute == 0) {
        ++k;
        const int32_t rk = offset + k;
        const int32_t pvt = choosePivot(ctx, m, n, k, a, lda, jpvt, vn1, vn2);
        // Row j of F belongs to column j of A, so it must follow the swap. Only the k - 1 columns
        // filled so far matter.
        if (pvt != k) blasDswap(ctx, k - 1, at(f, ldf, pvt, 1), ldf, at(f, ldf, k, 1), ldf);

        // A(rk:m,k) -= A(rk:m,1:k-1) F(k,1:k-1)'
        if (k > 1) {
            // The pivot column still lacks the updates of the panel's earlier reflectors, which
            // must be in place before its own reflector is generated.
            gemv(ctx, kBlasNoTrans, m - rk + 1, k - 1, -1.0, at(a, lda, rk, 1), lda, at(f, ldf, k, 1), ldf, 1.0,
                 at(a, lda, rk, k), 1);
        }
        if (rk < m) {
            householderGenerate(ctx, m - rk + 1, at(a, lda, rk, k), at(a, lda, rk + 1, k), 1, &tau[k - 1]);
        } else {
            householderGenerate(ctx, 1, at(a, lda, rk, k), at(a, lda, rk, k), 1, &tau[k - 1]);
        }
        double* akkSlot = at(a, lda, rk, k);
        // The 1 stays on the diagonal until the end of the step, because the products below all
        // read this column as v.
        const double akk = *akkSlot;
        *akkSlot = 1.0;

        // F(k+1:n,k) = tau(k) A(rk:m,k+1:n)' A(rk:m,k)
        if (k < n) {
            // The trailing block is still without this panel's updates, so this product is
            // incomplete; the correction with auxv below makes up the difference.
            gemv(ctx, kBlasTrans, m - rk + 1, n - k, tau[k - 1], at(a, lda, rk, k + 1), lda, at(a, lda, rk, k), 1,
                 0.0, at(f, ldf, k + 1, k), 1);
        }
        // Columns 1 to k are finished and get no contribution from the product above, yet the
        // correction adds to all n rows, so these entries need a defined start.
        for (int32_t j = 1; j <= k; ++j) *at(f, ldf, j, k) = 0.0;
        // F(1:n,k) -= tau(k) F(1:n,1:k-1) A(rk:m,1:k-1)' A(rk:m,k)
        if (k > 1) {
            // auxv holds -tau V'v for the k - 1 earlier reflectors; multiplying it by F gives the
            // correction without touching the trailing block.
            gemv(ctx, kBlasTrans, m - rk + 1, k - 1, -tau[k - 1], at(a, lda, rk, 1), lda, at(a, lda, rk, k), 1, 0.0,
                 auxv, 1);
            gemv(ctx, kBlasNoTrans, n, k - 1, 1.0, f, ldf, auxv, 1, 1.0, at(f, ldf, 1, k), 1);
        }
        // A(rk,k+1:n) -= A(rk,1:k) F(k+1:n,1:k)'
        if (k < n) {
            // The downdate below reads A(rk,j), so the pivot row cannot wait for the final
            // product.
            gemv(ctx, kBlasNoTrans, n - k, k, -1.0, at(f, ldf, k + 1, 1), ldf, at(a, lda, rk, 1), lda, 1.0,
                 at(a, lda, rk, k + 1), lda);
        }

        if (rk < lastrk) {
            for (int32_t j = k + 1; j <= n; ++j) {
                if (vn1[j - 1] == 0.0) continue;
                const double ratio = std::fabs(*at(a, lda, rk, j)) / vn1[j - 1];
                // Equal to 1 - ratio * ratio, written as a product, and clamped at 0 for the same
                // reason as in the unblocked loop.
                const double temp = std::max(0.0, (1.0 + ratio) * (1.0 - ratio));
                const double rel = vn1[j - 1] / vn2[j - 1];
                if (temp * rel * rel <= kNormTol) {
                    // The old head is stored in the column's own slot and the column becomes the
                    // new head. If columns 5 and 8 are flagged, vn2 of 5 holds 0 and vn2 of 8
                    // holds 5, so the walk visits 8, then 5, and ends at 0.
                    vn2[j - 1] = static_cast<double>(recompute);
                    recompute = j;
                } else {
                    vn1[j - 1] *= std::sqrt(temp);
                }
            }
        }
        *akkSlot = akk;
    }
    *kb = k;
    const int32_t rk = offset + k;

    // A(rk+1:m,kb+1:n) -= A(rk+1:m,1:kb) F(kb+1:n,1:kb)'
    if (k < std::min(n, m - offset)) {
        // Skipped when no columns remain to the right or no rows below. F supplies rows k + 1 to
        // n, one for each remaining column.
        gemm(ctx, kBlasNoTrans, kBlasTrans, m - rk, n - k, k, -1.0, at(a, lda, rk + 1, 1), lda, at(f, ldf, k + 1, 1),
             ldf, 1.0, at(a, lda, rk + 1, k + 1), lda);
    }
    while (recompute > 0) {
        // The link has to be read before the new norm overwrites it two lines down.
        const int32_t next = roundHalfEven(vn2[recompute - 1]);
        // Valid only after the product above, which brought these rows up to date. Columns are
        // flagged only while rk < lastrk, so at least one row lies below.
        vn1[recompute - 1] = blasDnrm2(ctx, m - rk, at(a, lda, rk + 1, recompute), 1);
        vn2[recompute - 1] = vn1[recompute - 1];
        recompute = next;
    }
}

// Works in three stages: marked columns move to the front and are factorised without pivoting,
// their reflectors are applied to the free columns, and those are then factorised with pivoting,
// in panels first and unblocked at the end.
void qrPivotedFactor(TX_context* ctx, int32_t m, int32_t n, double* a, int32_t lda, int32_t* jpvt, double* tau,
                     double* work, int32_t lwork, int32_t* info) {
    *info = 0;
    const bool query = lwork == -1;
    if (m < 0) *info = -1;
    else if (n < 0) *info = -2;
    else if (lda < std::max(1, m)) *info = -4;
    if (*info != 0) return;

    const int32_t minmn = std::min(m, n);
    int32_t iws = 1;
    int32_t lwkopt = 1;
    if (minmn > 0) {
        // The minimum is two norm arrays of n, plus n for the unblocked loop, plus 1. The
        // preferred size for n = 10 is 20 + 11 * 32 = 372.
        iws = 3 * n + 1;
        lwkopt = 2 * n + (n + 1) * kQrBlockSize;
    }
    work[0] = lwkopt;
    if (lwork < iws && !query) {
        *info = -8;
        return;
    }
    if (query || minmn == 0) return;

    // Columns marked on entry go to the front, in order.
    int32_t nfxd = 1;
    // jpvt entries before j already hold column indices, so the swap can pass them on. With {0, 0,
    // 1}, column 3 trades places with column 1 and jpvt becomes {3, 2, 1}.
    for (int32_t j = 1; j <= n; ++j) {
        if (jpvt[j - 1] != 0) {
            if (j != nfxd) {
                blasDswap(ctx, m, at(a, lda, 1, j), 1, at(a, lda, 1, nfxd), 1);
                jpvt[j - 1] = jpvt[nfxd - 1];
                jpvt[nfxd - 1] = j;
            } else {
                jpvt[j - 1] = j;
            }
            ++nfxd;
        } else {
            jpvt[j - 1] = j;
        }
    }
    // nfxd pointed at the next free slot; from here on it is the number of marked columns.
    --nfxd;

    if (nfxd > 0) {
        // More columns than rows may be marked, but no more than m can be given a reflector.
        const int32_t na = std::min(m, nfxd);
        int32_t status = 0;
        qrBlockedFactor(ctx, m, na, a, lda, tau, work, lwork, &status);
        iws = std::max(iws, static_cast<int32_t>(work[0]));
        if (na < n) {
            // The free columns must be multiplied by Q' of the fixed part before their norms below
            // row nfxd mean anything to the pivoting.
            qrApplyQ(ctx, kBlasLeft, kBlasTrans, m, n - na, na, a, lda, tau, at(a, lda, 1, na + 1), lda, work, lwork,
                     &status);
            iws = std::max(iws, static_cast<int32_t>(work[0]));
        }
    }

    // Nothing is left to pivot when the fixed columns already used up min(m,n).
    if (nfxd < minmn) {
        const int32_t sm = m - nfxd;
        const int32_t sn = n - nfxd;
        const int32_t sminmn = minmn - nfxd;
        int32_t nb = kQrBlockSize;
        int32_t nx = 0;
        if (nb < sminmn) {
            nx = kQrCrossover;
            if (nx < sminmn) {
                // The panels keep both norm arrays of all n columns ahead of
                // auxv and F (sn + 1 entries per panel column), so the bound
                // counts 2n: with fixed columns 2 sn would let F run past lwork.
                const int32_t minws = 2 * n + (sn + 1) * nb;
                // With n = sn = 200, minws is 400 + 201 * 32 = 6832. An lwork of 3000 narrows the
                // panels to (3000 - 400) / 201 = 12 columns.
                iws = std::max(iws, minws);
                // Less workspace: narrower panels.
                if (lwork < minws) nb = (lwork - 2 * n) / (sn + 1);
            }
        }
        // work(1:n) partial, work(n+1:2n) exact norms of the free columns.
        for (int32_t j = nfxd + 1; j <= n; ++j) {
            // Rows 1 to nfxd belong to finished rows of R and must not influence the pivot choice.
            work[j - 1] = blasDnrm2(ctx, sm, at(a, lda, nfxd + 1, j), 1);
            work[n + j - 1] = work[j - 1];
        }
        int32_t j = nfxd + 1;
        if (nb >= 2 && nb < sminmn && nx < sminmn) {
            const int32_t topbmn = minmn - nx;
            // A panel may stop short of jb, so j advances by the count it reports. That count is
            // at least 1, because a panel starts with no norm flagged, and so the loop ends.
            while (j <= topbmn) {
                const int32_t jb = std::min(nb, topbmn - j + 1);
                int32_t fjb = 0;
                // auxv takes jb doubles after the norms and F follows with n - j + 1 rows, at most
                // sn. Together they stay within the (sn + 1) * nb counted in minws.
                qrPivotedPanel(ctx, m, n - j + 1, j - 1, jb, &fjb, at(a, lda, 1, j), lda, &jpvt[j - 1], &tau[j - 1],
                               &work[j - 1], &work[n + j - 1], &work[2 * n], &work[2 * n + jb], n - j + 1);
                j += fjb;
            }
        }
        if (j <= minmn) {
            // Continues with the norms the panels left behind; the space of auxv and F now serves
            // as the n doubles of scratch.
            qrPivotedUnblocked(ctx, m, n - j + 1, j - 1, at(a, lda, 1, j), lda, &jpvt[j - 1], &tau[j - 1],
                               &work[j - 1], &work[n + j - 1], &work[2 * n]);
        }
    }
    work[0] = iws;
}

// ---------------------------------------------------------------- Q

namespace {

// Returns the first failed check in argument order. nq is the order of Q, the side of C it
// multiplies, and bounds both k and the rows of a.
int32_t checkApplyQ(int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k, int32_t lda, int32_t ldc) {
    const int32_t nq = side == kBlasLeft ? m : n;
    if (side != kBlasLeft && side != kBlasRight) return -1;
    if (trans != kBlasNoTrans && trans != kBlasTrans) return -2;
    if (m < 0) return -3;
    if (n < 0) return -4;
    if (k < 0 || k > nq) return -5;
    if (lda < std::max(1, nq)) return -7;
    if (ldc < std::max(1, m)) return -10;
    return 0;
}

// Reflectors go first to last for Q' C and C Q, last to first otherwise.
inline bool forwardOrder(int32_t side, int32_t trans) {
    // With Q = H(1)...H(k), Q'C = H(k)...H(1) C meets H(1) first, and so does C Q = C H(1)...H(k).
    // In the other two cases H(k) is next to C.
    return (side == kBlasLeft) == (trans == kBlasTrans);
}

// Q has m rows, so at most m columns can be formed, and each reflector needs a column of its own.
int32_t checkFormQ(int32_t m, int32_t n, int32_t k, int32_t lda) {
    if (m < 0) return -1;
    if (n < 0 || n > m) return -2;
    if (k < 0 || k > n) return -3;
    if (lda < std::max(1, m)) return -5;
    return 0;
}

}  // namespace

void qrApplyQUnblocked(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k, double* a,
                       int32_t lda, const double* tau, double* c, int32_t ldc, double* work, int32_t* info) {
    *info = checkApplyQ(side, trans, m, n, k, lda, ldc);
    if (*info != 0 || m == 0 || n == 0 || k == 0) return;
    const bool left = side == kBlasLeft;
    const bool forward = forwardOrder(side, trans);
    for (int32_t step = 0; step < k; ++step) {
        const int32_t i = forward ? step + 1 : k - step;
        double* aii = at(a, lda, i, i);
        const double saved = *aii;
        *aii = 1.0;
        if (left) {
            // The first i - 1 entries of v are zero, so H(i) leaves the rows above i alone and the
            // call starts at row i of C.
            householderApplyLeft(ctx, m - i + 1, n, aii, 1, tau[i - 1], at(c, ldc, i, 1), ldc, work);
        } else {
            householderApplyRight(ctx, m, n - i + 1, aii, 1, tau[i - 1], at(c, ldc, 1, i), ldc, work);
        }
        *aii = saved;
    }
}

void qrApplyQ(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k, double* a,
              int32_t lda, const double* tau, double* c, int32_t ldc, double* work, int32_t lwork, int32_t* info) {
    *info = checkApplyQ(side, trans, m, n, k, lda, ldc);
    const bool left = side == kBlasLeft;
    const int32_t nq = left ? m : n;
    const int32_t nw = left ? n : m;
    const bool query = lwork == -1;
    if (*info == 0 && lwork < std::max(1, nw) && !query) *info = -12;
    if (*info != 0) return;
    // Computed in double so that a large nw does not overflow the 32-bit product.
    const double lwkopt = static_cast<double>(kQrBlockSize) * std::max(1, nw);
    work[0] = lwkopt;
    if (query) return;
    if (m == 0 || n == 0 || k == 0) {
        work[0] = 1.0;
        return;
    }

    const int32_t nb = kQrBlockSize;
    // Short of the full workspace the unblocked loop runs: no narrower blocks.
    if (k <= nb || lwork < nb * nw) {
        int32_t status = 0;
        qrApplyQUnblocked(ctx, side, trans, m, n, k, a, lda, tau, c, ldc, work, &status);
    } else {
        // 4160 doubles, about 33 KB on the stack, so T takes nothing from work and W can use all
        // of it.
        double t[kApplyTRows * kApplyTCols];
        const bool forward = forwardOrder(side, trans);
        // Going backwards starts at the last block, which may be short: k = 70 gives 65, then 33,
        // then 1, with blocks of 6, 32 and 32 reflectors.
        const int32_t first = forward ? 1 : ((k - 1) / nb) * nb + 1;
        const int32_t step = forward ? nb : -nb;
        for (int32_t i = first; forward ? i <= k : i >= 1; i += step) {
            const int32_t ib = std::min(nb, k - i + 1);
            // The block routines treat the diagonal of V as an implied 1, so a is not modified on
            // this path.
            householderBlockTriangle(ctx, nq - i + 1, ib, at(a, lda, i, i), lda, &tau[i - 1], t, kApplyTRows);
            if (left) {
                householderBlockApply(ctx, side, trans, m - i + 1, n, ib, at(a, lda, i, i), lda, t, kApplyTRows,
                                      at(c, ldc, i, 1), ldc, work, nw);
            } else {
                householderBlockApply(ctx, side, trans, m, n - i + 1, ib, at(a, lda, i, i), lda, t, kApplyTRows,
                                      at(c, ldc, 1, i), ldc, work, nw);
            }
        }
    }
    work[0] = lwkopt;
}

// Columns are finished from last to first, because H(i) must act on columns that already contain
// the product of the later reflectors.
void qrFormQUnblocked(TX_context* ctx, int32_t m, int32_t n, int32_t k, double* a, int32_t lda, const double* tau,
                      double* work, int32_t* info) {
    *info = checkFormQ(m, n, k, lda);
    if (*info != 0 || n <= 0) return;
    // Columns without a reflector start as unit vectors, which the reflectors below then turn into
    // columns of Q.
    for (int32_t j = k + 1; j <= n; ++j) {
        for (int32_t l = 1; l <= m; ++l) *at(a, lda, l, j) = 0.0;
        *at(a, lda, j, j) = 1.0;
    }
    for (int32_t i = k; i >= 1; --i) {
        double* aii = at(a, lda, i, i);
        if (i < n) {
            *aii = 1.0;
            // Must come before column i is rewritten, since that column still holds v.
            householderApplyLeft(ctx, m - i + 1, n - i, aii, 1, tau[i - 1], at(a, lda, i, i + 1), lda, work);
        }
        // Column i becomes H(i) e_i = e_i - tau v. For tau = 0.4 and v = (1, -2) this gives (0.6,
        // 0.8), a column of length 1.
        if (i < m) blasDscal(ctx, m - i, -tau[i - 1], at(a, lda, i + 1, i), 1);
        *aii = 1.0 - tau[i - 1];
        for (int32_t l = 1; l < i; ++l) *at(a, lda, l, i) = 0.0;
    }
}

void qrFormQ(TX_context* ctx, int32_t m, int32_t n, int32_t k, double* a, int32_t lda, const double* tau,
             double* work, int32_t lwork, int32_t* info) {
    work[0] = static_cast<double>(kQrBlockSize) * std::max(1, n);
    const bool query = lwork == -1;
    *info = checkFormQ(m, n, k, lda);
    if (*info == 0 && lwork < std::max(1, n) && !query) *info = -8;
    if (*info != 0 || query) return;
    if (n <= 0) {
        work[0] = 1.0;
        return;
    }

    const int32_t ldwork = n;
    const QrBlocking blocking = qrBlocking(k, ldwork, lwork);
    const int32_t nb = blocking.nb;
    const int32_t nx = blocking.nx;
    int32_t ki = 0;
    int32_t kk = 0;
    if (nb >= 2 && nb < k && nx < k) {
        // The blocked code handles the first kk columns, the unblocked loop the rest.
        ki = ((k - nx - 1) / nb) * nb;
        // For k = 200 and nb = 32, ki is (71 / 32) * 32 = 64 and kk is 96, so blocks start at 65,
        // 33 and 1 and the unblocked loop takes the columns from 97 on.
        kk = std::min(k, ki + nb);
        // The trailing columns start out zero in the first kk rows, since the later reflectors do
        // not reach those rows; the blocks fill them in afterwards.
        for (int32_t j = kk + 1; j <= n; ++j) {
            for (int32_t i = 1; i <= kk; ++i) *at(a, lda, i, j) = 0.0;
        }
    }
    int32_t status = 0;
    if (kk < n) {
        // Runs before the blocks, as Q is built from its last reflector back to its first. With kk
        // = 0 it forms all of Q.
        qrFormQUnblocked(ctx, m - kk, n - kk, k - kk, at(a, lda, kk + 1, kk + 1), lda, &tau[kk], work, &status);
    }
    if (kk > 0) {
        for (int32_t i = ki + 1; i >= 1; i -= nb) {
            const int32_t ib = std::min(nb, k - i + 1);
            if (i + ib <= n) {
                // T and the update of the columns to the right both read the reflectors, so they
                // must precede the call that overwrites this block with columns of Q.
                householderBlockTriangle(ctx, m - i + 1, ib, at(a, lda, i, i), lda, &tau[i - 1], work, ldwork);
                // Not transposed, unlike in the factorisation: here the product H(1)...H(k) itself
                // is built.
                householderBlockApply(ctx, kBlasLeft, kBlasNoTrans, m - i + 1, n - i - ib + 1, ib, at(a, lda, i, i),
                                      lda, work, ldwork, at(a, lda, i, i + ib), lda, work + ib, ldwork);
            }
            qrFormQUnblocked(ctx, m - i + 1, ib, ib, at(a, lda, i, i), lda, &tau[i - 1], work, &status);
            for (int32_t j = i; j < i + ib; ++j) {
                // Reflectors i and later leave the rows above i untouched, so these entries of Q
                // are zero at this stage; the storage still holds entries of R.
                for (int32_t l = 1; l < i; ++l) *at(a, lda, l, j) = 0.0;
            }
        }
    }
    work[0] = blocking.iws;
}
