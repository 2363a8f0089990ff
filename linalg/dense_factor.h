// Small dense factorisations: Cholesky (column-major, LAPACK conventions: sizes
// by reference, info codes counted after the context) and LU with partial
// pivoting (matrices stored by rows, sizes by value, LINPACK conventions).
// All arithmetic goes through the BLAS wrappers.
#pragma once

#include <cstdint>

#include "core/context.h"

// A = U'U (uplo 1, U in the upper triangle) or L L' (uplo 2); the other
// triangle is not referenced. info: 0; -1 bad uplo; -2 n < 0; -4 lda < max(1,n);
// k > 0: the leading minor of order k is not positive definite (A(k,k) then
// holds the failing non-positive or non-finite value). Blocked above order 64.
void denseCholeskyFactor(TX_context* ctx, int32_t uplo, const int32_t* n, double* a, const int32_t* lda,
                         int32_t* info);
// The unblocked column loop behind denseCholeskyFactor; same codes, not timed.
void denseCholeskyUnblocked(TX_context* ctx, int32_t uplo, const int32_t* n, double* a, const int32_t* lda,
                            int32_t* info);
// Solves A X = B with the factor of denseCholeskyFactor; B (n x nrhs) is
// overwritten. info: 0; -1 uplo; -2 n < 0; -3 nrhs < 0; -5 lda; -7 ldb.
void denseCholeskySolve(TX_context* ctx, int32_t uplo, const int32_t* n, const int32_t* nrhs, const double* a,
                        const int32_t* lda, double* b, const int32_t* ldb, int32_t* info);

// LU of the n x n matrix stored by rows (entry (i,j) at i*lda + j). Afterwards
// U is on and above the diagonal and the negated multipliers below it; ipvt
// (1-based) records the row exchanged at each step, ipvt[n-1] = n. info is 0 or
// the 1-based index of the last zero pivot; the elimination never stops early.
// n < 1 writes nothing.
void denseLUFactor(TX_context* ctx, double* a, int32_t lda, int32_t n, int32_t* ipvt, int32_t* info);
// Solves A x = b (job 0) or A' x = b (any other job) in place with the factors
// of denseLUFactor. No pivot is tested: factors with a zero pivot give
// non-finite entries.
void denseLUSolve(TX_context* ctx, const double* a, int32_t lda, int32_t n, const int32_t* ipvt, double* b,
                  int32_t job);
