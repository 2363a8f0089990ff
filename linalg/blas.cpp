// The BLAS wrappers: quick return, debug count, then the platform CBLAS, the
// host-named library's routine or the built-in loop (linalg/blas_builtin.cpp).
#include "linalg/blas.h"

#include <omp.h>

#include "core/timers.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "linalg/blas_builtin.h"

namespace {

// The platform library's banded product of bandwidth 0 (a diagonal scaling),
// as it computes it: y = beta y, then per row y += (alpha x) a, fused into one
// rounding on processors with fused multiply-add as the library's kernels do
// there, plus alpha times the empty sum of the band above. The library spends
// two kernel calls per row on it; the results are the same bits.
void scaleForDiagonalProduct(int32_t n, double beta, double* y) {
    // Zero beta fills rather than multiplies, because 0 * NaN and 0 * infinity are NaN and would
    // let old contents of y leak into the result. Beta of 1 matches neither branch and leaves y
    // untouched.
    if (beta == 0.0)
        std::fill(y, y + n, 0.0);
    else if (beta != 1.0)
        for (int32_t i = 0; i < n; ++i) y[i] *= beta;
}

// The target attribute lets this one function use FMA instructions while the rest of the file
// stays runnable on processors without them. It must therefore be entered only after the CPU test
// in platformDiagonalProduct.
__attribute__((target("fma"))) void fusedDiagonalProduct(int32_t n, double alpha, const double* a, int32_t lda,
                                                         const double* x, double* y) {
    // Row i finds its diagonal entry at a[i * lda]. The index is widened first because the product
    // can pass 32 bits: i = 70000 with lda = 40000 gives 2800000000, above INT32_MAX.
    for (int32_t i = 0; i < n; ++i) {
        // alpha * x[i] is rounded on its own; the multiplication by a and the addition to y[i]
        // then share a single rounding. Folding alpha in elsewhere could change the last bit.
        y[i] = std::fma(alpha * x[i], a[static_cast<int64_t>(i) * lda], y[i]);
        // This is not a no-op and must not be simplified away. With positive alpha it turns a y[i]
        // of -0.0 into +0.0, and an infinite or NaN alpha makes y[i] NaN.
        y[i] += alpha * 0.0;
    }
}

// Counterpart of fusedDiagonalProduct for processors without FMA. Both take y already scaled by
// beta and assume unit strides for x and y.
void plainDiagonalProduct(int32_t n, double alpha, const double* a, int32_t lda, const double* x, double* y) {
    for (int32_t i = 0; i < n; ++i) {
        // Evaluated left to right with separate roundings: alpha * x[i] first, then times a, then
        // the sum. Regrouping as alpha * (x[i] * a) may give different bits.
        y[i] += alpha * x[i] * a[static_cast<int64_t>(i) * lda];
        // Same signed-zero and NaN effect as in the fused loop, so the two versions stay aligned.
        y[i] += alpha * 0.0;
    }
}

// Computes y = beta y + alpha D x for the diagonal D held with stride lda. For n = 2, alpha = 2, D
// = (3, 4), lda = 1, beta = 1 and x = y = (1, 1), y becomes (1 + 2*3, 1 + 2*4) = (7, 9).
void platformDiagonalProduct(int32_t n, double alpha, const double* a, int32_t lda, const double* x, double beta,
                             double* y) {
    // Scaling comes before the alpha test: with alpha = 0 and beta = 2, y still has to be doubled.
    // In that case a and x are not read.
    scaleForDiagonalProduct(n, beta, y);
    if (alpha == 0.0) return;
    // The processor is queried on the first call that gets here and the answer is kept.
    // Initialisation of a function-local static is thread-safe, so concurrent first calls are
    // fine.
    static const bool fused = __builtin_cpu_supports("fma");
    if (fused)
        fusedDiagonalProduct(n, alpha, a, lda, x, y);
    else
        plainDiagonalProduct(n, alpha, a, lda, x, y);
}

// The dispatch rule after the quick return: the platform CBLAS for effective
// option 1 (and 4 where the wrapper accepts it), else the library's routine
// when bound, else the built-in loop. Only prepared contexts leave the built-in
// loops. The fields read here change only outside parallel regions.
template <class F>
BlasPath route(const TX_context* ctx, F BlasFunctionTable::*member, bool appleToo, F* routine) {
    // Option 0 or an unusable library state ends at the built-in loop, whatever table is bound.
    if (ctx->effectiveBlas != 0 && ctx->blasLibraryUsable) {
        // Option 1 wins before the table is looked at. Option 4 with appleToo false is not
        // rejected here; it falls through to the table test, so with no table bound it ends at the
        // built-in loop.
        if (ctx->effectiveBlas == 1 || (appleToo && ctx->effectiveBlas == 4)) return BlasPath::kPlatform;
        const BlasFunctionTable* t = ctx->blasFunctions;
        // Both the table and the single routine may be null, so a library exporting only some
        // routines is used for those, and the others fall back one by one. *routine is written
        // only here: callers may call through it only when the result is kLibrary.
        if (t && t->*member) {
            *routine = t->*member;
            return BlasPath::kLibrary;
        }
    }
    return BlasPath::kBuiltin;
}

// Asks route for its decision and drops the function pointer, so the query and the wrappers share
// one rule. F is deduced from the member pointer, which gives the throwaway variable its matching
// type.
template <class F>
BlasPath pathOf(const TX_context* ctx, F BlasFunctionTable::*member, bool appleToo) {
    F unused = nullptr;
    return route(ctx, member, appleToo, &unused);
}

// A code outside a wrapper's list never reaches an outside library: the
// built-in path reports it through the system's own warning instead of the
// library printing on its own.
inline bool transOk(int32_t code, int32_t maxCode) { return code >= 1 && code <= maxCode; }
// These checks have to run before the translators below, which map each unexpected code to their
// second value instead of failing.
inline bool uploOk(int32_t code) { return code == kBlasUpper || code == kBlasLower; }
inline bool diagOk(int32_t code) { return code == kBlasUnit || code == kBlasNonUnit; }
inline bool sideOk(int32_t code) { return code == kBlasLeft || code == kBlasRight; }

// Anything but kBlasNoTrans becomes CblasTrans, which is how code 3 acts as a synonym of 2. An
// unchecked code such as 7 would also silently become a transpose, hence transOk first.
inline CBLAS_TRANSPOSE cblasTrans(int32_t code) { return code == kBlasNoTrans ? CblasNoTrans : CblasTrans; }
inline CBLAS_UPLO cblasUplo(int32_t code) { return code == kBlasUpper ? CblasUpper : CblasLower; }
inline CBLAS_DIAG cblasDiag(int32_t code) { return code == kBlasUnit ? CblasUnit : CblasNonUnit; }
inline CBLAS_SIDE cblasSide(int32_t code) { return code == kBlasLeft ? CblasLeft : CblasRight; }

}  // namespace

// ---------------------------------------------------------------- accounting

void blasTimingBegin(TX_context* ctx) {
    // Wrappers run on several threads of one context at once.
    std::atomic_ref<int64_t>(ctx->counters.blasCalls).fetch_add(1, std::memory_order_relaxed);
    // Only calls outside parallel regions are timed: the slot holds one stamp.
    if (!omp_in_parallel()) startTimer(ctx->timers, kTimerBlas);
}

// Repeats the test made in blasTimingBegin. BlasTiming opens and closes within one wrapper call,
// so both tests see the same parallel state and each started timer is stopped.
void blasTimingEnd(TX_context* ctx) {
    if (!omp_in_parallel()) stopTimer(ctx->timers, kTimerBlas);
}

// Unlike the BLAS pair, this uses a plain increment and starts the timer without a parallel-region
// test. Calling it from several threads of one context would race on both.
void lapackTimingBegin(TX_context* ctx) {
    ctx->counters.lapackCalls += 1;  // dense factorisations run on the solving thread only
    startTimer(ctx->timers, kTimerLapack);
}

void lapackTimingEnd(TX_context* ctx) { stopTimer(ctx->timers, kTimerLapack); }

// Answers by the same rule the wrappers use, so each appleToo flag below must equal the one its
// wrapper passes to route. Changing one without the other would make this report a path that is
// not taken.
BlasPath blasPathFor(const TX_context* ctx, BlasRoutine routine) {
    // The generic lambda is needed because the table members have different function pointer
    // types; each case instantiates pathOf for its own.
    auto path = [ctx](auto member, bool appleToo) { return pathOf(ctx, member, appleToo); };
    switch (routine) {
        case BlasRoutine::kDaxpy: return path(&BlasFunctionTable::daxpy, true);
        case BlasRoutine::kDcopy: return path(&BlasFunctionTable::dcopy, true);
        case BlasRoutine::kDdot: return path(&BlasFunctionTable::ddot, true);
        case BlasRoutine::kDnrm2: return path(&BlasFunctionTable::dnrm2, true);
        // dscal is the one routine here that does not accept option 4 for the platform library,
        // matching blasDscal and blasDscal2.
        case BlasRoutine::kDscal: return path(&BlasFunctionTable::dscal, false);
        case BlasRoutine::kDswap: return path(&BlasFunctionTable::dswap, true);
        // Fixed answer, since blasIdamax does not consult route even when the table has an idamax
        // entry.
        case BlasRoutine::kIdamax: return BlasPath::kBuiltin;
        case BlasRoutine::kDgemv: return path(&BlasFunctionTable::dgemv, true);
        case BlasRoutine::kDtpsv: return path(&BlasFunctionTable::dtpsv, true);
        case BlasRoutine::kDtrmv: return path(&BlasFunctionTable::dtrmv, true);
        case BlasRoutine::kDger: return path(&BlasFunctionTable::dger, true);
        case BlasRoutine::kDspmv: return path(&BlasFunctionTable::dspmv, true);
        // kPlatform here also covers the bandwidth 0 case, which blasDsbmv computes in this file
        // rather than through cblas_dsbmv.
        case BlasRoutine::kDsbmv: return path(&BlasFunctionTable::dsbmv, true);
        case BlasRoutine::kDgemm: return path(&BlasFunctionTable::dgemm, true);
        case BlasRoutine::kDtrmm: return path(&BlasFunctionTable::dtrmm, true);
        case BlasRoutine::kDtrsm: return path(&BlasFunctionTable::dtrsm, true);
        case BlasRoutine::kDsyrk: return path(&BlasFunctionTable::dsyrk, true);
    }
    // Reached only for a value outside the enumerators. With no default label, compilers can warn
    // when a new routine is added but not listed.
    return BlasPath::kBuiltin;
}

// ---------------------------------------------------------------- level 1

void blasDaxpy(TX_context* ctx, int32_t n, double alpha, const double* x, int32_t incx, double* y, int32_t incy) {
    // The quick return stands before BlasTiming, so trivial calls are neither counted nor timed.
    // Negative n is treated as empty, and zero alpha leaves y as it is.
    if (n < 1 || alpha == 0.0) return;
    // A scoped object, so the early returns inside the switch also stop the timer. It does nothing
    // unless debug is 1.
    BlasTiming timing(ctx);
    BlasLibDaxpy lib = nullptr;
    // The two outside paths return from within the switch; only kBuiltin breaks out to the call
    // below it. The other switch-based wrappers follow the same shape.
    switch (route(ctx, &BlasFunctionTable::daxpy, true, &lib)) {
        case BlasPath::kPlatform: cblas_daxpy(n, alpha, x, incx, y, incy); return;
        case BlasPath::kLibrary: lib(n, alpha, x, incx, y, incy); return;
        case BlasPath::kBuiltin: break;
    }
    blas_builtin::daxpy(n, alpha, x, incx, y, incy);
}

void blasDcopy(TX_context* ctx, int32_t n, const double* x, int32_t incx, double* y, int32_t incy) {
    if (n < 1) return;
    BlasTiming timing(ctx);
    BlasLibDcopy lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::dcopy, true, &lib)) {
        case BlasPath::kPlatform: cblas_dcopy(n, x, incx, y, incy); return;
        case BlasPath::kLibrary: lib(n, x, incx, y, incy); return;
        case BlasPath::kBuiltin: break;
    }
    blas_builtin::dcopy(n, x, incx, y, incy);
}

double blasDdot(TX_context* ctx, int32_t n, const double* x, int32_t incx, const double* y, int32_t incy) {
    if (n < 1) return 0.0;
    BlasTiming timing(ctx);
    BlasLibDdot lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::ddot, true, &lib)) {
        // The result is computed before timing is destroyed, so the measured span includes the
        // product itself.
        case BlasPath::kPlatform: return cblas_ddot(n, x, incx, y, incy);
        case BlasPath::kLibrary: return lib(n, x, incx, y, incy);
        case BlasPath::kBuiltin: break;
    }
    return blas_builtin::ddot(n, x, incx, y, incy);
}

double blasDnrm2(TX_context* ctx, int32_t n, const double* x, int32_t incx) {
    // A zero or negative stride yields 0.0 on all paths, before any library can apply its own
    // convention. blasDaxpy, blasDcopy, blasDdot and blasDswap, by contrast, pass such strides on.
    if (n < 1 || incx < 1) return 0.0;
    BlasTiming timing(ctx);
    BlasLibDnrm2 lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::dnrm2, true, &lib)) {
        case BlasPath::kPlatform: return cblas_dnrm2(n, x, incx);
        case BlasPath::kLibrary: return lib(n, x, incx);
        case BlasPath::kBuiltin: break;
    }
    return blas_builtin::dnrm2(n, x, incx);
}

void blasDscal(TX_context* ctx, int32_t n, double alpha, double* x, int32_t incx) {
    // A stride below 1 leaves x unscaled, and alpha is not part of the test: alpha = 1 still goes
    // through the chosen implementation.
    if (n < 1 || incx < 1) return;
    BlasTiming timing(ctx);
    BlasLibDscal lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::dscal, false, &lib)) {
        case BlasPath::kPlatform: cblas_dscal(n, alpha, x, incx); return;
        case BlasPath::kLibrary: lib(n, alpha, x, incx); return;
        case BlasPath::kBuiltin: break;
    }
    blas_builtin::dscal(n, alpha, x, incx);
}

void blasDscal2(TX_context* ctx, int64_t n, double alpha, double* x, int32_t incx) {
    if (n < 1 || incx < 1) return;
    BlasTiming timing(ctx);
    BlasLibDscal lib = nullptr;
    // The path is chosen once for the whole vector, so all pieces run on the same implementation
    // and the call counts as one.
    const BlasPath path = route(ctx, &BlasFunctionTable::dscal, false, &lib);
    // The built-in loop gets the full count in a single call; only the outside libraries need the
    // splitting below.
    if (path == BlasPath::kBuiltin) {
        blas_builtin::dscal(n, alpha, x, incx);
        return;
    }
    // Both outside BLAS take 32-bit counts: longer vectors go in pieces rather
    // than with a truncated count.
    constexpr int64_t kPiece = INT32_MAX;
    // For n = 5000000000 the pieces are 2147483647, 2147483647 and 705032706 entries long. Scaling
    // treats entries independently, so the cuts do not affect the result.
    for (int64_t done = 0; done < n; done += kPiece) {
        // The minimum is at most INT32_MAX, so the narrowing loses nothing.
        const auto len = static_cast<int32_t>(std::min(kPiece, n - done));
        // done is 64-bit, so the offset is computed in 64 bits even for strides above 1.
        double* p = x + done * incx;
        if (path == BlasPath::kPlatform) {
            cblas_dscal(len, alpha, p, incx);
        } else {
            // Reached only for kLibrary, the one path on which route has set lib.
            lib(len, alpha, p, incx);
        }
    }
}

void blasDswap(TX_context* ctx, int32_t n, double* x, int32_t incx, double* y, int32_t incy) {
    if (n < 1) return;
    BlasTiming timing(ctx);
    BlasLibDswap lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::dswap, true, &lib)) {
        case BlasPath::kPlatform: cblas_dswap(n, x, incx, y, incy); return;
        case BlasPath::kLibrary: lib(n, x, incx, y, incy); return;
        case BlasPath::kBuiltin: break;
    }
    blas_builtin::dswap(n, x, incx, y, incy);
}

int32_t blasIdamax(TX_context* ctx, int32_t n, const double* x, int32_t incx) {
    // With one entry the answer is 0 without reading x. Empty input and strides below 1 also give
    // 0, so the result alone does not show that an entry exists; the caller must know n.
    if (n < 2 || incx < 1) return 0;
    BlasTiming timing(ctx);
    return blas_builtin::idamax(n, x, incx);
}

// ---------------------------------------------------------------- level 2

void blasDgemvRef(TX_context* ctx, int32_t trans, const int32_t* m, const int32_t* n, const double* alpha,
                  const double* a, const int32_t* lda, const double* x, const int32_t* incx, const double* beta,
                  double* y, const int32_t* incy) {
    // Only alpha = 0 together with beta = 1 leaves y unchanged; alpha = 0 with beta = 0 must go
    // on, because y has to be cleared. Sizes are compared with 0 exactly, so negative ones reach
    // the chosen implementation.
    if (*m == 0 || *n == 0 || (*alpha == 0.0 && *beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDgemv lib = nullptr;
    // An invalid code skips route altogether: lib stays null and the built-in path is forced.
    const BlasPath path = transOk(trans, 3) ? route(ctx, &BlasFunctionTable::dgemv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dgemv(CblasColMajor, cblasTrans(trans), *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
    } else if (path == BlasPath::kLibrary) {
        // The CBLAS enumerators convert to the plain int parameters of the library's function
        // type, so both outside paths receive the same values.
        lib(CblasColMajor, cblasTrans(trans), *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
    } else {
        // The raw trans code is passed on, so a bad one can still be reported. The 3 matches the
        // limit given to transOk above, and lda also fills the place where blasDgemv passes its
        // declared row count.
        blas_builtin::dgemv(ctx, false, 3, trans, *m, *n, *alpha, a, *lda, *lda, x, *incx, *beta, y, *incy);
    }
}

void blasDgemv(TX_context* ctx, int32_t trans, int32_t m, int32_t n, double alpha, const double* a, int32_t rows,
               int32_t lda, const double* x, int32_t incx, double beta, double* y, int32_t incy) {
    if (m == 0 || n == 0 || (alpha == 0.0 && beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDgemv lib = nullptr;
    // The limit is 2 here, so code 3, accepted by blasDgemvRef, goes to the built-in path.
    const BlasPath path = transOk(trans, 2) ? route(ctx, &BlasFunctionTable::dgemv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        // Row-major layout: with lda = 10, element (2,3) lies at 2*10 + 3 = 23, where the
        // column-stored wrappers would look at 2 + 3*10 = 32. rows is not passed to either outside
        // library.
        cblas_dgemv(CblasRowMajor, cblasTrans(trans), m, n, alpha, a, lda, x, incx, beta, y, incy);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasRowMajor, cblasTrans(trans), m, n, alpha, a, lda, x, incx, beta, y, incy);
    } else {
        blas_builtin::dgemv(ctx, true, 2, trans, m, n, alpha, a, rows, lda, x, incx, beta, y, incy);
    }
}

void blasDtpsv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, const int32_t* n, const double* ap,
               double* x, const int32_t* incx) {
    if (*n == 0) return;
    BlasTiming timing(ctx);
    BlasLibDtpsv lib = nullptr;
    // All three codes must be valid before any is translated; one bad code sends the whole call to
    // the built-in path with the codes unchanged.
    const bool codesOk = uploOk(uplo) && transOk(trans, 3) && diagOk(diag);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dtpsv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dtpsv(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), cblasDiag(diag), *n, ap, x, *incx);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), cblasDiag(diag), *n, ap, x, *incx);
    } else {
        blas_builtin::dtpsv(ctx, uplo, trans, diag, *n, ap, x, *incx);
    }
}

void blasDtrmv(TX_context* ctx, int32_t uplo, int32_t trans, int32_t diag, const int32_t* n, const double* a,
               const int32_t* lda, double* x, const int32_t* incx) {
    if (*n == 0) return;
    BlasTiming timing(ctx);
    BlasLibDtrmv lib = nullptr;
    const bool codesOk = uploOk(uplo) && transOk(trans, 3) && diagOk(diag);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dtrmv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dtrmv(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), cblasDiag(diag), *n, a, *lda, x, *incx);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), cblasDiag(diag), *n, a, *lda, x, *incx);
    } else {
        blas_builtin::dtrmv(ctx, uplo, trans, diag, *n, a, *lda, x, *incx);
    }
}

void blasDger(TX_context* ctx, const int32_t* m, const int32_t* n, const double* alpha, const double* x,
              const int32_t* incx, const double* y, const int32_t* incy, double* a, const int32_t* lda) {
    // There is no beta in this update, so zero alpha alone is enough to leave A unchanged. There
    // are no option codes to check either, which is why route is called directly.
    if (*m == 0 || *n == 0 || *alpha == 0.0) return;
    BlasTiming timing(ctx);
    BlasLibDger lib = nullptr;
    switch (route(ctx, &BlasFunctionTable::dger, true, &lib)) {
        case BlasPath::kPlatform: cblas_dger(CblasColMajor, *m, *n, *alpha, x, *incx, y, *incy, a, *lda); return;
        case BlasPath::kLibrary: lib(CblasColMajor, *m, *n, *alpha, x, *incx, y, *incy, a, *lda); return;
        case BlasPath::kBuiltin: break;
    }
    blas_builtin::dger(ctx, *m, *n, *alpha, x, *incx, y, *incy, a, *lda);
}

void blasDspmv(TX_context* ctx, int32_t uplo, const int32_t* n, const double* alpha, const double* ap,
               const double* x, const int32_t* incx, const double* beta, double* y, const int32_t* incy) {
    if (*n == 0 || (*alpha == 0.0 && *beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDspmv lib = nullptr;
    const BlasPath path = uploOk(uplo) ? route(ctx, &BlasFunctionTable::dspmv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dspmv(CblasColMajor, cblasUplo(uplo), *n, *alpha, ap, x, *incx, *beta, y, *incy);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasUplo(uplo), *n, *alpha, ap, x, *incx, *beta, y, *incy);
    } else {
        blas_builtin::dspmv(ctx, uplo, *n, *alpha, ap, x, *incx, *beta, y, *incy);
    }
}

void blasDsbmv(TX_context* ctx, int32_t uplo, const int32_t* n, const int32_t* k, const double* alpha,
               const double* a, const int32_t* lda, const double* x, const int32_t* incx, const double* beta,
               double* y, const int32_t* incy) {
    if (*n == 0 || (*alpha == 0.0 && *beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDsbmv lib = nullptr;
    const BlasPath path = uploOk(uplo) ? route(ctx, &BlasFunctionTable::dsbmv, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        // The direct loops use unit strides and a positive count, so any other case goes to the
        // library with its arguments intact. uplo has no influence here: with k = 0 the band is
        // just the diagonal, stored at a[i * lda] for either triangle.
        if (*k == 0 && *n > 0 && *lda >= 1 && *incx == 1 && *incy == 1)
            platformDiagonalProduct(*n, *alpha, a, *lda, x, *beta, y);
        else
            cblas_dsbmv(CblasColMajor, cblasUplo(uplo), *n, *k, *alpha, a, *lda, x, *incx, *beta, y, *incy);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasUplo(uplo), *n, *k, *alpha, a, *lda, x, *incx, *beta, y, *incy);
    } else {
        blas_builtin::dsbmv(ctx, uplo, *n, *k, *alpha, a, *lda, x, *incx, *beta, y, *incy);
    }
}

// ---------------------------------------------------------------- level 3

void blasDgemm(TX_context* ctx, int32_t transa, int32_t transb, const int32_t* m, const int32_t* n, const int32_t* k,
               const double* alpha, const double* a, const int32_t* lda, const double* b, const int32_t* ldb,
               const double* beta, double* c, const int32_t* ldc) {
    // k = 0 makes the product empty, the same as alpha = 0. With beta other than 1, C must still
    // be scaled or cleared, so such calls continue.
    if (*m == 0 || *n == 0 || ((*alpha == 0.0 || *k == 0) && *beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDgemm lib = nullptr;
    // Both codes stop at 2, unlike the triangular wrappers and blasDsyrk, which also take 3.
    const bool codesOk = transOk(transa, 2) && transOk(transb, 2);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dgemm, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dgemm(CblasColMajor, cblasTrans(transa), cblasTrans(transb), *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta,
                    c, *ldc);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasTrans(transa), cblasTrans(transb), *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c,
            *ldc);
    } else {
        blas_builtin::dgemm(ctx, transa, transb, *m, *n, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
    }
}

void blasDtrmm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, const int32_t* m,
               const int32_t* n, const double* alpha, const double* a, const int32_t* lda, double* b,
               const int32_t* ldb) {
    // Zero alpha is no reason to return: B is then to be overwritten with zeros, so the call has
    // to go through. a, by contrast, is sized by m or n depending on side, and both are nonzero
    // past this point.
    if (*m == 0 || *n == 0) return;
    BlasTiming timing(ctx);
    BlasLibDtrmm lib = nullptr;
    const bool codesOk = sideOk(side) && uploOk(uplo) && transOk(transa, 3) && diagOk(diag);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dtrmm, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dtrmm(CblasColMajor, cblasSide(side), cblasUplo(uplo), cblasTrans(transa), cblasDiag(diag), *m, *n,
                    *alpha, a, *lda, b, *ldb);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasSide(side), cblasUplo(uplo), cblasTrans(transa), cblasDiag(diag), *m, *n, *alpha, a,
            *lda, b, *ldb);
    } else {
        blas_builtin::dtrmm(ctx, side, uplo, transa, diag, *m, *n, *alpha, a, *lda, b, *ldb);
    }
}

void blasDtrsm(TX_context* ctx, int32_t side, int32_t uplo, int32_t transa, int32_t diag, const int32_t* m,
               const int32_t* n, const double* alpha, const double* a, const int32_t* lda, double* b,
               const int32_t* ldb) {
    // As in blasDtrmm, alpha = 0 goes on, since the solution that replaces B is then zero.
    if (*m == 0 || *n == 0) return;
    BlasTiming timing(ctx);
    BlasLibDtrsm lib = nullptr;
    const bool codesOk = sideOk(side) && uploOk(uplo) && transOk(transa, 3) && diagOk(diag);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dtrsm, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dtrsm(CblasColMajor, cblasSide(side), cblasUplo(uplo), cblasTrans(transa), cblasDiag(diag), *m, *n,
                    *alpha, a, *lda, b, *ldb);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasSide(side), cblasUplo(uplo), cblasTrans(transa), cblasDiag(diag), *m, *n, *alpha, a,
            *lda, b, *ldb);
    } else {
        blas_builtin::dtrsm(ctx, side, uplo, transa, diag, *m, *n, *alpha, a, *lda, b, *ldb);
    }
}

void blasDsyrk(TX_context* ctx, int32_t uplo, int32_t trans, const int32_t* n, const int32_t* k, const double* alpha,
               const double* a, const int32_t* lda, const double* beta, double* c, const int32_t* ldc) {
    // The size tested is n, the order of C. k = 0 returns only when beta is 1; otherwise the
    // referenced triangle of C still has to be scaled.
    if (*n == 0 || ((*alpha == 0.0 || *k == 0) && *beta == 1.0)) return;
    BlasTiming timing(ctx);
    BlasLibDsyrk lib = nullptr;
    // Code 3 passes and becomes CblasTrans, giving the A' A form just as code 2 does.
    const bool codesOk = uploOk(uplo) && transOk(trans, 3);
    const BlasPath path = codesOk ? route(ctx, &BlasFunctionTable::dsyrk, true, &lib) : BlasPath::kBuiltin;
    if (path == BlasPath::kPlatform) {
        cblas_dsyrk(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), *n, *k, *alpha, a, *lda, *beta, c, *ldc);
    } else if (path == BlasPath::kLibrary) {
        lib(CblasColMajor, cblasUplo(uplo), cblasTrans(trans), *n, *k, *alpha, a, *lda, *beta, c, *ldc);
    } else {
        blas_builtin::dsyrk(ctx, uplo, trans, *n, *k, *alpha, a, *lda, *beta, c, *ldc);
    }
}
