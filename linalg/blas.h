// Dense vector and matrix kernels: the one way the rest of the system calls
// BLAS. Every wrapper takes the context first, returns at once for an empty or
// trivial call, counts itself when debug is 1, and runs on the platform CBLAS,
// on a routine of a host-named library, or on its own reference loop.
//
// Level-1 wrappers take their arguments by value. The level-2/3 wrappers take
// sizes, increments, leading dimensions and scalars by reference (as the dense
// factorisations call them) and their codes by value; blasDgemv alone takes
// everything by value and works on matrices stored by rows. Matrices are stored
// by columns: element (i,j) at i + j*ld, 0-based.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/context.h"

// BlasTransCode: 3 is a synonym of 2 where a wrapper accepts it.
constexpr int32_t kBlasNoTrans = 1;
constexpr int32_t kBlasTrans = 2;
constexpr int32_t kBlasTransAlt = 3;
// BlasUploCode
constexpr int32_t kBlasUpper = 1;
constexpr int32_t kBlasLower = 2;
// BlasDiagCode: a unit diagonal is taken as 1 and never read.
constexpr int32_t kBlasUnit = 1;
constexpr int32_t kBlasNonUnit = 2;
// BlasSideCode
constexpr int32_t kBlasLeft = 1;
constexpr int32_t kBlasRight = 2;

// ---- level 1 ----
void blasDaxpy(TX_context* ctx, int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy);
void blasDcopy(TX_context* ctx, int32_t n, const double* x, int32_t incx, double* y, int32_t incy);
double blasDdot(TX_context* ctx, int32_t n, const double* x, int32_t incx, const double* y, int32_t incy);
// Euclidean norm; a non-finite sum of squares gives 1e100 on the built-in path.
double blasDnrm2(TX_context* ctx, int32_t n, const double* x, int32_t incx);
void blasDscal(TX_context* ctx, int32_t n, double alpha, double* x, int32_t incx);
// As blasDscal for counts beyond 32 bits.
void blasDscal2(TX_context* ctx, int64_t n, double alpha, double* x, int32_t incx);
void blasDswap(TX_context* ctx, int32_t n, double* x, int32_t incx, double* y, int32_t incy);
// 0-based index of the first entry of largest absolute value; always built-in.
int32_t blasIdamax(TX_context* ctx, int32_t n, const double* x, int32_t incx);

// ---- level 2 ----
// y := alpha op(A) x + beta y, A m x n by columns; trans 1, 2 or 3.
void blasDgemvRef(TX_context* ctx, int32_t trans, const int32_t* m, const int32_t* n, const double* alpha,
                  const double* a, const int32_t* lda, const double* x, const int32_t* incx, const double* beta,
                  double* y, const int32_t* incy);
// y := alpha op(A) x + beta y, A m x n by rows (element (i,j) at i*lda + j);
// rows is a declared row count used only in the argument check; trans 1 or 2.
void blasDgemv(TX_context* ctx, int32_t trans, int32_t m, int32_t n, double alpha, const double* a, int32_t rows,
               int32_t lda, const double* x, int32_t incx, double beta, double* y, int32_t incy);
// Solves op(A) z = x in place, A triangular packed by columns.
void blasDtpsv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, const int32_t* n, const double* ap,
               double* x, const int32_t* incx);
// x := op(A) x, A triangular.
void blasDtrmv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, const int32_t* n, const double* a,
               const int32_t* lda, double* x, const int32_t* incx);
// A := alpha x y' + A.
void blasDger(TX_context* ctx, const int32_t* m, const int32_t* n, const double* alpha, const double* x,
              const int32_t* incx, const double* y, const int32_t* incy, double* a, const int32_t* lda);
// y := alpha A x + beta y, A symmetric packed by columns.
void blasDspmv(TX_context* ctx, int32_t uplo, const int32_t* n, const double* alpha, const double* ap,
               const double* x, const int32_t* incx, const double* beta, double* y, const int32_t* incy);
// y := alpha A x + beta y, A symmetric band with k off-diagonals (lda >= k + 1).
void blasDsbmv(TX_context* ctx, int32_t uplo, const int32_t* n, const int32_t* k, const double* alpha,
               const double* a, const int32_t* lda, const double* x, const int32_t* incx, const double* beta,
               double* y, const int32_t* incy);

// ---- level 3 ----
// C := alpha op(A) op(B) + beta C; transa and transb 1 or 2.
void blasDgemm(TX_context* ctx, int32_t transa, int32_t transb, const int32_t* m, const int32_t* n, const int32_t* k,
               const double* alpha, const double* a, const int32_t* lda, const double* b, const int32_t* ldb,
               const double* beta, double* c, const int32_t* ldc);
// B := alpha op(A) B (side 1) or alpha B op(A) (side 2), A triangular.
void blasDtrmm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, const int32_t* m,
               const int32_t* n, const double* alpha, const double* a, const int32_t* lda, double* b,
               const int32_t* ldb);
// Solves op(A) X = alpha B (side 1) or X op(A) = alpha B (side 2); X overwrites B.
void blasDtrsm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, const int32_t* m,
               const int32_t* n, const double* alpha, const double* a, const int32_t* lda, double* b,
               const int32_t* ldb);
// C := alpha A A' + beta C (trans 1) or alpha A' A + beta C (trans 2, 3); only
// the uplo triangle of C is referenced.
void blasDsyrk(TX_context* ctx, int32_t uplo, int32_t trans, const int32_t* n, const int32_t* k, const double* alpha,
               const double* a, const int32_t* lda, const double* beta, double* c, const int32_t* ldc);

// ---- host-named library (blasoption 2) ----
// Routines of the library: CBLAS argument lists with 32-bit integers; the
// level-2/3 ones take the CBLAS layout and enumeration values first.
extern "C" {
using BlasLibDasum = double (*)(int, const double*, int);
using BlasLibDaxpy = void (*)(int, double, const double*, int, double*, int);
using BlasLibDcopy = void (*)(int, const double*, int, double*, int);
using BlasLibDdot = double (*)(int, const double*, int, const double*, int);
using BlasLibDnrm2 = double (*)(int, const double*, int);
using BlasLibDscal = void (*)(int, double, double*, int);
using BlasLibDswap = void (*)(int, double*, int, double*, int);
using BlasLibIdamax = size_t (*)(int, const double*, int);
using BlasLibDgemv = void (*)(int, int, int, int, double, const double*, int, const double*, int, double, double*,
                              int);
using BlasLibDtpsv = void (*)(int, int, int, int, int, const double*, double*, int);
using BlasLibDtrmv = void (*)(int, int, int, int, int, const double*, int, double*, int);
using BlasLibDger = void (*)(int, int, int, double, const double*, int, const double*, int, double*, int);
using BlasLibDspmv = void (*)(int, int, int, double, const double*, const double*, int, double, double*, int);
using BlasLibDsbmv = void (*)(int, int, int, int, double, const double*, int, const double*, int, double, double*,
                              int);
using BlasLibDgemm = void (*)(int, int, int, int, int, int, double, const double*, int, const double*, int, double,
                              double*, int);
using BlasLibDtrmm = void (*)(int, int, int, int, int, int, int, double, const double*, int, double*, int);
using BlasLibDtrsm = void (*)(int, int, int, int, int, int, int, double, const double*, int, double*, int);
using BlasLibDsyrk = void (*)(int, int, int, int, int, double, const double*, int, double, double*, int);
}

// The loaded library and its routines (null when not exported). Allocated
// zeroed into ctx->blasFunctions; members in binding order.
struct BlasFunctionTable {
    void* module;
    BlasLibDasum dasum;  // bound, never called
    BlasLibDaxpy daxpy;
    BlasLibDcopy dcopy;
    BlasLibDdot ddot;
    BlasLibDnrm2 dnrm2;
    BlasLibDscal dscal;
    BlasLibDswap dswap;
    BlasLibIdamax idamax;  // bound, never called: blasIdamax is always built-in
    BlasLibDgemv dgemv;
    BlasLibDtpsv dtpsv;
    BlasLibDtrmv dtrmv;
    BlasLibDger dger;
    BlasLibDspmv dspmv;
    BlasLibDsbmv dsbmv;
    BlasLibDgemm dgemm;
    BlasLibDtrmm dtrmm;
    BlasLibDtrsm dtrsm;
    BlasLibDsyrk dsyrk;
};

// Prepares the BLAS choice once per preparation (the flag): warns and falls
// back for choices this platform lacks, and for effective option 2 loads the
// named library and binds its routines. Every fallback lets the solve go on
// (only running out of memory abandons the call, as everywhere).
void loadBlasLibrary(TX_context* ctx, int32_t* effectiveOption, const char* libraryName, uint32_t* prepared,
                     BlasFunctionTable** table);
// Looks every routine up in table->module; 1 when all but TX_idamax were found.
int bindBlasFunctions(TX_context* ctx, const char* libraryName, BlasFunctionTable* table);
// freeBlasLibrary(prepared, &table) is declared in core/services.h.

// ---- which implementation runs ----
enum class BlasPath : int32_t { kBuiltin = 0, kPlatform = 1, kLibrary = 2 };
enum class BlasRoutine : int32_t {
    kDaxpy,
    kDcopy,
    kDdot,
    kDnrm2,
    kDscal,
    kDswap,
    kIdamax,
    kDgemv,
    kDtpsv,
    kDtrmv,
    kDger,
    kDspmv,
    kDsbmv,
    kDgemm,
    kDtrmm,
    kDtrsm,
    kDsyrk,
};
// The implementation a wrapper of `routine` hands its work to now (argument
// checks of the wrapper aside).
BlasPath blasPathFor(const TX_context* ctx, BlasRoutine routine);

// ---- platform BLAS threads ----
// Thread set-up: the platform BLAS's own pool follows blas_numthreads (0 keeps
// the library's default). Process-wide, like the pool itself.
void setPlatformBlasThreads(int32_t blasNumThreads);
// Held around a parallel region of ours: meanwhile each platform BLAS call runs
// on the calling thread alone, so a team does not start one BLAS pool per member.
// Nested and concurrent holders share one process-wide depth.
class PlatformBlasSerialRegion {
public:
    PlatformBlasSerialRegion();
    ~PlatformBlasSerialRegion();
    PlatformBlasSerialRegion(const PlatformBlasSerialRegion&) = delete;
    PlatformBlasSerialRegion& operator=(const PlatformBlasSerialRegion&) = delete;
};

// ---- debug accounting (debug = 1 only) ----
// BLAS work (the wrappers and the vector kernels) counts in SolveCounters::blasCalls
// and is timed in timer slot 8; dense factorisations count in lapackCalls, slot 9.
void blasTimingBegin(TX_context* ctx);
void blasTimingEnd(TX_context* ctx);
void lapackTimingBegin(TX_context* ctx);
void lapackTimingEnd(TX_context* ctx);

// Scope of one timed BLAS call; costs one comparison when debug is not 1.
class BlasTiming {
public:
    explicit BlasTiming(TX_context* ctx) : ctx_(ctx->options.debug == 1 ? ctx : nullptr) {
        if (ctx_) blasTimingBegin(ctx_);
    }
    ~BlasTiming() {
        if (ctx_) blasTimingEnd(ctx_);
    }
    BlasTiming(const BlasTiming&) = delete;
    BlasTiming& operator=(const BlasTiming&) = delete;

private:
    TX_context* ctx_;
};

class LapackTiming {
public:
    explicit LapackTiming(TX_context* ctx) : ctx_(ctx->options.debug == 1 ? ctx : nullptr) {
        if (ctx_) lapackTimingBegin(ctx_);
    }
    ~LapackTiming() {
        if (ctx_) lapackTimingEnd(ctx_);
    }
    LapackTiming(const LapackTiming&) = delete;
    LapackTiming& operator=(const LapackTiming&) = delete;

private:
    TX_context* ctx_;
};
