// Dense Householder QR: the kernels (pivoted and blocked factorisation,
// elementary and block reflectors, forming and applying Q) and the dense-QR
// linear solver built on them (factors of a transposed constraint Jacobian and
// the solves on those factors).
//
// The kernels follow the reference LAPACK routines named at each one, with
// reflectors trimmed to their last non-zero row and column and generated with a
// non-negative beta, so every diagonal entry of R is >= 0. Matrices are stored
// by columns (element (i,j) at i + j*ld, 0-based in memory); pivots are
// 1-based; sizes and scalars are passed by value, outputs by pointer; info is 0
// or -i for a bad i-th argument after the context. work[0] receives a workspace
// size where the routine says so, and lwork = -1 is a query that only stores
// it. All arithmetic goes through the BLAS wrappers of linalg/blas.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/context.h"

// ---------------------------------------------------------------- kernels

// Tuning of the blocked kernels: block size and the count of columns or
// reflectors below which the unblocked loops take over.
constexpr int32_t kQrBlockSize = 32;
constexpr int32_t kQrCrossover = 128;

// A P = Q R with column pivoting (DGEQP3). Columns with jpvt[j] != 0 on entry
// are moved to the front and factorised first, unpivoted; on exit jpvt[j] is
// the 1-based original index of column j of A P. tau: min(m,n). lwork >= 3n+1
// (1 when min(m,n) = 0); 34n + 32 runs the blocked panels. Query answer 34n+32
// (1 when min(m,n) = 0); on exit work[0] holds the workspace the run needed.
// info: -1 m, -2 n, -4 lda < max(1,m), -8 lwork.
void qrPivotedFactor(TX_context* ctx, int32_t m, int32_t n, double* a, int32_t lda, int32_t* jpvt, double* tau,
                     double* work, int32_t lwork, int32_t* info);

// One panel of at most nb pivoted columns of the m x n block (DLAQPS); rows
// 1..offset are already factorised. *kb: columns done, fewer than nb when a
// column norm had to be recomputed. vn1/vn2: partial and exact column norms;
// auxv: nb doubles; f: n x nb with leading dimension ldf >= n.
void qrPivotedPanel(TX_context* ctx, int32_t m, int32_t n, int32_t offset, int32_t nb, int32_t* kb, double* a,
                    int32_t lda, int32_t* jpvt, double* tau, double* vn1, double* vn2, double* auxv, double* f,
                    int32_t ldf);

// Unblocked pivoted QR of the rows below offset (DLAQP2); work: n doubles.
void qrPivotedUnblocked(TX_context* ctx, int32_t m, int32_t n, int32_t offset, double* a, int32_t lda,
                        int32_t* jpvt, double* tau, double* vn1, double* vn2, double* work);

// A = Q R without pivoting (DGEQRF). lwork >= max(1,n); 32n runs the blocked
// code. Query answer 32n. info: -1 m, -2 n, -4 lda, -7 lwork.
void qrBlockedFactor(TX_context* ctx, int32_t m, int32_t n, double* a, int32_t lda, double* tau, double* work,
                     int32_t lwork, int32_t* info);

// H = I - tau v v' with v = (1, x) such that H (alpha, x) = (beta, 0), beta >= 0
// (DLARFGP). On exit *alpha = beta and x holds v(2:n). Tiny beta is computed on
// scaled data, so it does not underflow to zero.
void householderGenerate(TX_context* ctx, int32_t n, double* alpha, double* x, int32_t incx, double* tau);

// C := H C for the m x n matrix C (DLARF, side left); work: n doubles. The
// reflector and C are trimmed to their last non-zero row and column first.
void householderApplyLeft(TX_context* ctx, int32_t m, int32_t n, const double* v, int32_t incv, double tau,
                          double* c, int32_t ldc, double* work);
// C := C H (DLARF, side right); work: m doubles.
void householderApplyRight(TX_context* ctx, int32_t m, int32_t n, const double* v, int32_t incv, double tau,
                           double* c, int32_t ldc, double* work);

// 1-based index of the last row of the m x n matrix with a non-zero (or NaN)
// entry, 0 when there is none (ILADLR); m when m = 0.
int32_t lastNonzeroRow(int32_t m, int32_t n, const double* a, int32_t lda);
// 1-based index of the last such column, 0 when there is none (ILADLC).
int32_t lastNonzeroColumn(int32_t m, int32_t n, const double* a, int32_t lda);

// Upper triangular T of the block reflector H = H(1) ... H(k) = I - V T V',
// reflectors stored forward by columns in the n x k matrix V (DLARFT).
void householderBlockTriangle(TX_context* ctx, int32_t n, int32_t k, const double* v, int32_t ldv,
                              const double* tau, double* t, int32_t ldt);

// C := op(H) C (side kBlasLeft) or C op(H) (kBlasRight), H = I - V T V' from
// householderBlockTriangle, op selected by trans (DLARFB). work: ldwork x k with
// ldwork >= n (left) or m (right).
void householderBlockApply(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k,
                           const double* v, int32_t ldv, const double* t, int32_t ldt, double* c, int32_t ldc,
                           double* work, int32_t ldwork);

// C := op(Q) C or C op(Q), Q the product of the k reflectors of a QR
// factorisation in a and tau (DORMQR). nq = m (left) or n (right), nw = n
// (left) or m (right). Blocked when k > 32 and lwork >= 32 nw, otherwise
// unblocked. Query answer 32 max(1,nw). info: -1 side, -2 trans, -3 m, -4 n,
// -5 k, -7 lda, -10 ldc, -12 lwork < max(1,nw). The diagonal of a is
// overwritten and restored while a reflector is applied.
void qrApplyQ(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k, double* a,
              int32_t lda, const double* tau, double* c, int32_t ldc, double* work, int32_t lwork, int32_t* info);
// The unblocked form (DORM2R); work: nw doubles; info -1 to -10 as above.
void qrApplyQUnblocked(TX_context* ctx, int32_t side, int32_t trans, int32_t m, int32_t n, int32_t k, double* a,
                       int32_t lda, const double* tau, double* c, int32_t ldc, double* work, int32_t* info);

// Overwrites the m x n matrix a (n <= m) with the first n columns of the
// product of its k reflectors (DORGQR). lwork >= max(1,n); 32n runs the blocked
// code. Query answer 32 max(1,n). info: -1 m, -2 n, -3 k, -5 lda, -8 lwork.
void qrFormQ(TX_context* ctx, int32_t m, int32_t n, int32_t k, double* a, int32_t lda, const double* tau,
             double* work, int32_t lwork, int32_t* info);
// The unblocked form (DORG2R); work: n doubles; info -1, -2, -3, -5 as above.
void qrFormQUnblocked(TX_context* ctx, int32_t m, int32_t n, int32_t k, double* a, int32_t lda, const double* tau,
                      double* work, int32_t* info);

// ---------------------------------------------------------------- dense-QR solver

// One set of QR factors A P = Q R of an m x n matrix (for the Jacobian: one row
// per variable, one column per constraint row). Trivial, so the context can
// hold it by value; its arrays are tracked and released by denseQRStoreFree.
struct DenseQRStore {
    int32_t lwork;     // length of work: 66 maxDim + 64, enough for every blocked path
    int32_t maxDim;    // max(rows, columns) of the largest matrix the store holds
    int32_t rank;      // numerical rank of the last factorisation, 0 before any
    double rankTol;    // rank tolerance of the last factorisation
    int32_t* jpvt;     // maxDim: column k of A P is column jpvt[k] (1-based) of A
    int32_t* invPerm;  // maxDim: invPerm[jpvt[k] - 1] = k
    double* work;      // lwork
    double* tau;       // maxDim: scalar factors of the reflectors
    double* a;         // rows x columns: the matrix, then R above and reflectors below the diagonal
    double* q;         // rows x rows: the explicit Q
};
static_assert(std::is_trivial_v<DenseQRStore>, "DenseQRStore lives in zero-filled records");

// Sizes the arrays for matrices of up to rows x cols (zero-filled on first
// allocation) and sets lwork and maxDim; rank and rankTol become 0. Running out
// of memory abandons the call; the store is then released by denseQRStoreFree.
void denseQRStoreAllocate(TX_context* ctx, DenseQRStore* store, int32_t rows, int32_t cols);
// Frees every array and zeroes the store.
void denseQRStoreFree(DenseQRStore* store);

// Pivoted QR of the m x n matrix a (lda must be m), numerical rank and explicit
// Q (m x m, leading dimension lda). The rank counts the leading diagonal entries
// of R until the first with |R(i,i)| <= rankTol. Returns the status of forming
// Q, or the negative status of the factorisation when that failed (then rank is
// 0, the pivots are the identity and q is left as it was). debug = 1 reports
// failures and rank deficiency.
int32_t qrJacobianFactor(TX_context* ctx, int32_t m, int32_t n, double rankTol, double* a, double* q, int32_t lda,
                         int32_t* jpvt, int32_t* invPerm, double* tau, int32_t* rank, double* work, int32_t lwork);
// qrJacobianFactor on the store's arrays; records rankTol and the rank there.
int32_t denseQRStoreFactor(TX_context* ctx, DenseQRStore* store, int32_t rows, int32_t cols, double rankTol);

// The solves read the factors (lda serves a and q) and accept b and x (v and
// out) being the same array. Their temporaries are tracked: running out of
// memory abandons the call.

// Basic least-squares solution x (n) of min ||A x - b||, b (m): only the rank
// leading pivoted columns are used, the other entries of x are 0. Returns the
// status of applying Q' (x untouched when negative).
int32_t qrLSSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, double* a, int32_t lda, const int32_t* jpvt,
                  const double* tau, double* work, int32_t lwork, const double* b, double* x);
// Minimum-norm solution x (m) of the rank independent pivoted equations of
// A' x = b, b (n). Always 0.
int32_t qrMinNormSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, const double* a, const double* q,
                       int32_t lda, const int32_t* invPerm, const double* b, double* x);
// out = Q2 Q2' v, Q2 the columns of Q beyond the rank (leading dimension m):
// the projection onto the null space of A'.
void qrNullSpaceProject(TX_context* ctx, int32_t m, int32_t rank, const double* q, const double* v, double* out);
// x = (R11' R11)^-1 b in the leading rank entries, 0 beyond; b and x (n) are in
// the pivoted column order.
void qrSemiNormalSolve(TX_context* ctx, int32_t m, int32_t n, int32_t rank, const double* a, int32_t lda,
                       const double* b, double* x);
