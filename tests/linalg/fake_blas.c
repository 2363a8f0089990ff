/* A stand-in for a host-named BLAS library: the TX_ routines with CBLAS
 * argument lists and 32-bit integers, forwarding to the platform CBLAS and
 * counting their calls. Each build leaves out the routine named by
 * FAKE_BLAS_OMIT_<routine>. */
#include <cblas.h>
#include <string.h>

/* Default visibility keeps a symbol findable by name at run time even if the library is built with
   hidden visibility. The table, the counters and count() are static and stay internal. */
#define EXPORT __attribute__((visibility("default")))

/* The position of a name here is its index in calls, and each wrapper passes the same spelling to
   count(). A new wrapper needs an entry here, or its calls go uncounted. */
static const char* const kNames[] = {"dasum", "daxpy", "dcopy", "ddot",  "dnrm2", "dscal", "dswap", "idamax", "dgemv",
                                     "dtpsv", "dtrmv", "dger",  "dspmv", "dsbmv", "dgemm", "dtrmm", "dtrsm",  "dsyrk"};
/* An enum constant, unlike a const int, is a constant expression in C, so it can size the static
   array below; the 18 names give 18 counters. */
enum { kRoutines = sizeof kNames / sizeof kNames[0] };
static long calls[kRoutines];

/* A name missing from the table matches nothing and is dropped silently. Wrappers count before
   they forward, so a call with n = 0 counts too. */
static void count(const char* name) {
    for (int i = 0; i < kRoutines; ++i)
        if (strcmp(kNames[i], name) == 0) ++calls[i];
}

/* Calls of one routine ("dgemm"), or of all with NULL. */
EXPORT long fake_blas_calls(const char* name) {
    /* After two TX_dgemm calls and one TX_ddot call, "dgemm" gives 2 and NULL gives 3. An unknown
       name gives 0, just like a routine that was not called. */
    long total = 0;
    /* The null test must come first, since strcmp may not be given a null pointer. */
    for (int i = 0; i < kRoutines; ++i)
        if (!name || strcmp(kNames[i], name) == 0) total += calls[i];
    return total;
}

/* calls is an array here, not a pointer, so sizeof covers every counter. */
EXPORT void fake_blas_reset(void) { memset(calls, 0, sizeof calls); }

#ifndef FAKE_BLAS_OMIT_dasum
/* With the omit macro defined the symbol is absent, while its name stays in kNames and its count
   stays 0. */
EXPORT double TX_dasum(int n, const double* x, int incx) {
    count("dasum");
    return cblas_dasum(n, x, incx);
}
#endif
EXPORT void TX_daxpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
    count("daxpy");
    cblas_daxpy(n, alpha, x, incx, y, incy);
}
EXPORT void TX_dcopy(int n, const double* x, int incx, double* y, int incy) {
    count("dcopy");
    cblas_dcopy(n, x, incx, y, incy);
}
EXPORT double TX_ddot(int n, const double* x, int incx, const double* y, int incy) {
    count("ddot");
    return cblas_ddot(n, x, incx, y, incy);
}
EXPORT double TX_dnrm2(int n, const double* x, int incx) {
    count("dnrm2");
    return cblas_dnrm2(n, x, incx);
}
EXPORT void TX_dscal(int n, double alpha, double* x, int incx) {
    count("dscal");
    cblas_dscal(n, alpha, x, incx);
}
EXPORT void TX_dswap(int n, double* x, int incx, double* y, int incy) {
    count("dswap");
    cblas_dswap(n, x, incx, y, incy);
}
#ifndef FAKE_BLAS_OMIT_idamax
/* The result is a 0-based position, as in CBLAS and unlike Fortran BLAS: for {1, -5, 3} with incx
   1 it is 1. */
EXPORT size_t TX_idamax(int n, const double* x, int incx) {
    count("idamax");
    return cblas_idamax(n, x, incx);
}
#endif
/* Layout and transpose arrive as plain ints and are only cast, so callers must pass the numeric
   values of the CBLAS enums. */
EXPORT void TX_dgemv(int layout, int trans, int m, int n, double alpha, const double* a, int lda, const double* x,
                     int incx, double beta, double* y, int incy) {
    count("dgemv");
    cblas_dgemv((enum CBLAS_ORDER)layout, (enum CBLAS_TRANSPOSE)trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
/* The solution overwrites the right-hand side in x; ap holds one packed triangle of n(n+1)/2
   values. */
EXPORT void TX_dtpsv(int layout, int uplo, int trans, int diag, int n, const double* ap, double* x, int incx) {
    count("dtpsv");
    cblas_dtpsv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans, (enum CBLAS_DIAG)diag, n,
                ap, x, incx);
}
EXPORT void TX_dtrmv(int layout, int uplo, int trans, int diag, int n, const double* a, int lda, double* x, int incx) {
    count("dtrmv");
    cblas_dtrmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans, (enum CBLAS_DIAG)diag, n,
                a, lda, x, incx);
}
EXPORT void TX_dger(int layout, int m, int n, double alpha, const double* x, int incx, const double* y, int incy,
                    double* a, int lda) {
    count("dger");
    cblas_dger((enum CBLAS_ORDER)layout, m, n, alpha, x, incx, y, incy, a, lda);
}
EXPORT void TX_dspmv(int layout, int uplo, int n, double alpha, const double* ap, const double* x, int incx,
                     double beta, double* y, int incy) {
    count("dspmv");
    cblas_dspmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, n, alpha, ap, x, incx, beta, y, incy);
}
/* k is the number of off-diagonals in the stored triangle, so lda must be at least k + 1. */
EXPORT void TX_dsbmv(int layout, int uplo, int n, int k, double alpha, const double* a, int lda, const double* x,
                     int incx, double beta, double* y, int incy) {
    count("dsbmv");
    cblas_dsbmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, n, k, alpha, a, lda, x, incx, beta, y, incy);
}
/* In column-major layout without transposes, m = 2, n = 4, k = 3 needs lda >= 2, ldb >= 3 and ldc
   >= 2. */
EXPORT void TX_dgemm(int layout, int transa, int transb, int m, int n, int k, double alpha, const double* a, int lda,
                     const double* b, int ldb, double beta, double* c, int ldc) {
    count("dgemm");
    cblas_dgemm((enum CBLAS_ORDER)layout, (enum CBLAS_TRANSPOSE)transa, (enum CBLAS_TRANSPOSE)transb, m, n, k, alpha, a,
                lda, b, ldb, beta, c, ldc);
}
/* B is overwritten by the product; A has order m when side is left and n when it is right. */
EXPORT void TX_dtrmm(int layout, int side, int uplo, int transa, int diag, int m, int n, double alpha, const double* a,
                     int lda, double* b, int ldb) {
    count("dtrmm");
    cblas_dtrmm((enum CBLAS_ORDER)layout, (enum CBLAS_SIDE)side, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)transa,
                (enum CBLAS_DIAG)diag, m, n, alpha, a, lda, b, ldb);
}
EXPORT void TX_dtrsm(int layout, int side, int uplo, int transa, int diag, int m, int n, double alpha, const double* a,
                     int lda, double* b, int ldb) {
    count("dtrsm");
    cblas_dtrsm((enum CBLAS_ORDER)layout, (enum CBLAS_SIDE)side, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)transa,
                (enum CBLAS_DIAG)diag, m, n, alpha, a, lda, b, ldb);
}
/* Just the triangle of c chosen by uplo is updated, so a comparison must leave out the other one. */
EXPORT void TX_dsyrk(int layout, int uplo, int trans, int n, int k, double alpha, const double* a, int lda,
                     double beta, double* c, int ldc) {
    count("dsyrk");
    cblas_dsyrk((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans, n, k, alpha, a, lda, beta,
                c, ldc);
}
