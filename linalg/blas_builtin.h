// The built-in loops behind the BLAS wrappers (linalg/blas.h): reference BLAS
// semantics and loop order, sizes by value, no allocation. The level-2/3 loops
// check their arguments first and print the routine's warning on the first bad
// one, leaving every output untouched.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace blas_builtin {

void daxpy(int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy);
void dcopy(int32_t n, const double* x, int32_t incx, double* y, int32_t incy);
double ddot(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy);
double dnrm2(int32_t n, const double* x, int32_t incx);
void dscal(int64_t n, double alpha, double* x, int32_t incx);
void dswap(int32_t n, double* x, int32_t incx, double* y, int32_t incy);
int32_t idamax(int32_t n, const double* x, int32_t incx);

// maxTrans: the largest accepted transpose code (3 for the column form, 2 for
// the row form); rowMajor selects element (i,j) at i*lda + j.
void dgemv(TX_context* ctx, bool rowMajor, int32_t maxTrans, int32_t trans, int32_t m, int32_t n, double alpha,
           const double* a, int32_t rows, int32_t lda, const double* x, int32_t incx, double beta, double* y,
           int32_t incy);
void dtpsv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double* ap, double* x,
           int32_t incx);
void dtrmv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, int32_t n, const double* a, int32_t lda,
           double* x, int32_t incx);
void dger(TX_context* ctx, int32_t m, int32_t n, double alpha, const double* x, int32_t incx, const double* y,
          int32_t incy, double* a, int32_t lda);
void dspmv(TX_context* ctx, int32_t uplo, int32_t n, double alpha, const double* ap, const double* x, int32_t incx,
           double beta, double* y, int32_t incy);
void dsbmv(TX_context* ctx, int32_t uplo, int32_t n, int32_t k, double alpha, const double* a, int32_t lda,
           const double* x, int32_t incx, double beta, double* y, int32_t incy);
void dgemm(TX_context* ctx, int32_t transa, int32_t transb, int32_t m, int32_t n, int32_t k, double alpha,
           const double* a, int32_t lda, const double* b, int32_t ldb, double beta, double* c, int32_t ldc);
void dtrmm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, int32_t m, int32_t n,
           double alpha, const double* a, int32_t lda, double* b, int32_t ldb);
void dtrsm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, int32_t m, int32_t n,
           double alpha, const double* a, int32_t lda, double* b, int32_t ldb);
void dsyrk(TX_context* ctx, int32_t uplo, int32_t trans, int32_t n, int32_t k, double alpha, const double* a,
           int32_t lda, double beta, double* c, int32_t ldc);

}  // namespace blas_builtin
