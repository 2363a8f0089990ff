// The low-rank correction of the barrier's KKT solves for the limited-memory
// Hessian, and the hooks through which the KKT layer reaches it.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "linalg/dense_factor.h"
#include "barrier/linsys/linsys.h"
#include "barrier/quasi_newton.h"

namespace {

inline size_t toSize(int64_t v) { return static_cast<size_t>(std::max<int64_t>(v, 0)); }

// Columns solved in one call of the solver: several at once save the
// solver's fixed cost per call. With concurrent solves the chunks are smaller,
// to spread them over the threads; their size never depends on the thread
// count, so that every thread count gives the same columns.
constexpr int32_t kConcurrentChunk = 4;

// The KKT columns of Z = K0^-1 W. W's column i is the stored y of the pair of
// age i (i < l), then theta times the stored s of the pair of age i - l.
class ColumnSolves {
public:
    ColumnSolves(TX_context* ctx, int32_t n, int32_t lmsize, int32_t corrLd, int32_t kktDim, const double* sStore,
                 const double* yStore, const double* rhsTemplate, double theta, int32_t l, int32_t oldestSlot,
                 double* zt)
        : ctx_(ctx), n_(n), lmsize_(lmsize), corrLd_(corrLd), kktDim_(kktDim), sStore_(sStore), yStore_(yStore),
          rhsTemplate_(rhsTemplate), theta_(theta), l_(l), oldestSlot_(oldestSlot), zt_(zt) {}

    // Every column; several threads only when the factors allow concurrent solves.
    void run(bool concurrent, int32_t threadCount) {
        const int32_t columns = 2 * l_;
        chunk_ = concurrent ? kConcurrentChunk : columns;
        const int32_t chunks = (columns + chunk_ - 1) / chunk_;
        const int32_t threads = concurrent ? std::max(1, std::min(threadCount, chunks)) : 1;
        // Per thread: the chunk's right-hand sides and the work of their
        // solves. Allocated here, on the calling thread, so that running out
        // of memory never happens inside the parallel region.
        const size_t dim = toSize(kktDim_), width = toSize(chunk_);
        stride_ = checkedSizeProduct(ctx_, checkedSizeSum(ctx_, width, checkedSizeSum(ctx_, 3 * width, 2)), dim);
        TrackedArray<double> buffers(ctx_, checkedSizeProduct(ctx_, toSize(threads), stride_));
        buffers_ = buffers.data();
        if (threads <= 1) {
            for (int32_t c = 0; c < chunks; ++c) solve(0, c);
            return;
        }
        // The factors are only read; each thread writes its own buffer and
        // its own rows of zt. A failure is carried to the calling thread.
        PlatformBlasSerialRegion serialBlas;
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
#pragma omp parallel num_threads(threads)
        {
            const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
            for (int32_t c = 0; c < chunks; ++c) {
                if (failed.load(std::memory_order_relaxed)) continue;
                try {
                    solve(thread, c);
                } catch (...) {
#pragma omp critical(lbfgsColumnFailure)
                    {
                        if (!failure) failure = std::current_exception();
                    }
                    failed.store(true, std::memory_order_relaxed);
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    void solve(int thread, int32_t c) {
        const int32_t first = c * chunk_;
        const int32_t count = std::min(chunk_, 2 * l_ - first);
        double* rhs = buffers_ + static_cast<size_t>(thread) * stride_;
        double* work = rhs + toSize(chunk_) * toSize(kktDim_);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t i = first + k;
            double* x = rhs + static_cast<ptrdiff_t>(k) * kktDim_;
            std::copy(rhsTemplate_, rhsTemplate_ + kktDim_, x);
            const bool isY = i < l_;
            const int32_t slot = (oldestSlot_ - 1 + (isY ? i : i - l_)) % lmsize_;
            blasDaxpy(ctx_, n_, isY ? 1.0 : theta_, (isY ? yStore_ : sStore_) + slot, lmsize_, x, 1);
        }
        barrierKKTsolveColumns(ctx_, count, rhs, kktDim_, work);
        for (int32_t k = 0; k < count; ++k) {
            const double* x = rhs + static_cast<ptrdiff_t>(k) * kktDim_;
            double* row = zt_ + first + k;
            for (int32_t col = 0; col < kktDim_; ++col) row[static_cast<ptrdiff_t>(col) * corrLd_] = x[col];
        }
    }

    TX_context* ctx_;
    int32_t n_, lmsize_, corrLd_, kktDim_;
    const double* sStore_;
    const double* yStore_;
    const double* rhsTemplate_;
    double theta_;
    int32_t l_, oldestSlot_;
    double* zt_;
    int32_t chunk_ = 1;
    size_t stride_ = 0;
    double* buffers_ = nullptr;
};

// Several threads only for the MA27, MA57 and MA97 solvers (a PARDISO solve
// rewrites its controls), and only when the factors may be solved with from
// several threads at once.
bool concurrentColumnSolves(const TX_context* ctx) {
    const KKTSystem* kkt = ctx->kktSystem;
    if (!kkt || !kkt->solver) return false;
    if (kkt->code != kSolverMa27 && kkt->code != kSolverMa57 && kkt->code != kSolverMa97) return false;
    return kkt->solver->concurrentSolves();
}

// The store and the correction arrays as this run sized them; anything else
// (a size left from an earlier solve) cannot be used safely.
void requireCorrectionArrays(TX_context* ctx) {
    const BarrierState* b = ctx->barrier;
    const int32_t lmsize = ctx->options.lmsize;
    const bool store = lmsize >= 1 && lmsize <= kLbfgsMaxPairs && ctx->middleLd == 2 * lmsize && ctx->sStore &&
                       ctx->yStore && ctx->middleFactor;
    const bool arrays = b && ctx->corrLd == 2 * lmsize && ctx->kktDim == b->layout.primalLength + b->layout.mSys &&
                        ctx->corrLU && ctx->zt && ctx->negMinvWt && ctx->rhsTemplate;
    if (!store || !arrays) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

void correctionUpdateHook(TX_context* ctx) {
    requireCorrectionArrays(ctx);
    const int32_t n = ctx->barrier->layout.n;
    const int32_t lmsize = ctx->options.lmsize;
    const int32_t pairs = ctx->storedCount;
    ctx->corrPairCount = 0;
    const int32_t info = lmKKTupdate(ctx, &n, &lmsize, &ctx->middleLd, &ctx->corrLd, &ctx->kktDim, ctx->sStore,
                                     ctx->yStore, ctx->middleFactor, ctx->corrLU, ctx->zt, ctx->negMinvWt,
                                     ctx->rhsTemplate, &ctx->barrier->lbfgsTheta, pairs, ctx->oldestSlot);
    if (info != 0) {
        // A singular T would put inf and NaN into every step: the solves of
        // this factorisation go without the correction.
        linsysDebugLine(ctx, "*** L-BFGS correction dropped: zero pivot %d in its LU factorization (lmKKTupdate)\n",
                        info);
        return;
    }
    ctx->corrPairCount = pairs;
}

void correctionHook(TX_context* ctx, double* rhs) {
    if (ctx->corrPairCount <= 0) return;
    requireCorrectionArrays(ctx);
    const int32_t n = ctx->barrier->layout.n;
    lmKKTcorrection(ctx, &ctx->corrLd, &ctx->kktDim, &n, ctx->corrLU, ctx->zt, ctx->negMinvWt, rhs,
                    ctx->corrPairCount);
}

}  // namespace

int32_t lmKKTupdate(TX_context* ctx, const int32_t* n, const int32_t* lmsize, const int32_t* middleLd,
                    const int32_t* corrLd, const int32_t* kktDim, const double* sStore, const double* yStore,
                    const double* middleFactor, double* corrLU, double* zt, double* negMinvWt, double* rhsTemplate,
                    const double* theta, int32_t storedCount, int32_t oldestSlot) {
    const int32_t l = storedCount;
    if (l <= 0) return 0;
    const int32_t nn = *n, ms = *lmsize, ld = *corrLd, dim = *kktDim, m = 2 * l;
    const double th = *theta;
    auto slotOfAge = [ms, oldestSlot](int32_t a) { return (oldestSlot - 1 + a) % ms; };
    fillDoubleArray(ctx, dim, 0.0, rhsTemplate, 1);

    if (ctx->barrier && ctx->barrier->unconstrained) {
        // K0 = theta I: Z = W / theta without a solve.
        for (int32_t i = 0; i < l; ++i) {
            const int32_t slot = slotOfAge(i);
            for (int32_t j = 0; j < nn; ++j) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(j) * ms + slot;
                zt[i + static_cast<ptrdiff_t>(j) * ld] = yStore[at] / th;
                zt[l + i + static_cast<ptrdiff_t>(j) * ld] = sStore[at];
            }
        }
        for (int32_t c = nn; c < dim; ++c)
            for (int32_t i = 0; i < m; ++i) zt[i + static_cast<ptrdiff_t>(c) * ld] = 0.0;
    } else {
        if (!ctx->barrier || !ctx->kktSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        ColumnSolves(ctx, nn, ms, ld, dim, sStore, yStore, rhsTemplate, th, l, oldestSlot, zt)
            .run(concurrentColumnSolves(ctx), ctx->threadCount);
    }

    // -M^-1 W' for every variable at once: the rows of W as right-hand sides
    // of R' Z = W', then R X = E Z.
    for (int32_t j = 0; j < nn; ++j) {
        double* column = negMinvWt + static_cast<ptrdiff_t>(j) * ld;
        for (int32_t i = 0; i < l; ++i) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(j) * ms + slotOfAge(i);
            column[i] = yStore[at];
            column[l + i] = th * sStore[at];
        }
    }
    const double unit = 1.0;
    blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasTrans, kBlasNonUnit, &m, &nn, &unit, middleFactor, middleLd, negMinvWt,
              &ld);
    for (int32_t j = 0; j < nn; ++j)
        for (int32_t i = 0; i < l; ++i) negMinvWt[i + static_cast<ptrdiff_t>(j) * ld] *= -1.0;
    blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasNoTrans, kBlasNonUnit, &m, &nn, &unit, middleFactor, middleLd,
              negMinvWt, &ld);
    for (int32_t j = 0; j < nn; ++j)
        for (int32_t i = 0; i < m; ++i) negMinvWt[i + static_cast<ptrdiff_t>(j) * ld] *= -1.0;

    // T = I + (-M^-1 W') Z, by rows: T(i, k) at i * corrLd + k is entry (k, i)
    // of the column-major product Z' (-M^-1 W')'. Only the variables' columns
    // of -M^-1 W' are not 0.
    fillDoubleArrayN(ctx, int64_t{ld} * ld, 0.0, corrLU, 1);
    const double zero = 0.0;
    blasDgemm(ctx, kBlasNoTrans, kBlasTrans, &m, &m, &nn, &unit, zt, &ld, negMinvWt, &ld, &zero, corrLU, &ld);
    for (int32_t i = 0; i < m; ++i) corrLU[static_cast<ptrdiff_t>(i) * ld + i] += 1.0;
    int32_t info = 0;
    denseLUFactor(ctx, corrLU, ld, m, ctx->corrPivots, &info);
    return info;
}

void lmKKTcorrection(TX_context* ctx, const int32_t* corrLd, const int32_t* kktDim, const int32_t* n,
                     const double* corrLU, const double* zt, const double* negMinvWt, double* x, int32_t pairs) {
    if (pairs <= 0) return;
    const int32_t m = 2 * pairs, one = 1;
    const double unit = 1.0, zero = 0.0, minusOne = -1.0;
    double r[2 * kLbfgsMaxPairs];
    blasDgemvRef(ctx, kBlasNoTrans, &m, n, &unit, negMinvWt, corrLd, x, &one, &zero, r, &one);
    denseLUSolve(ctx, corrLU, *corrLd, m, ctx->corrPivots, r, 0);
    blasDgemvRef(ctx, kBlasTrans, &m, kktDim, &minusOne, zt, corrLd, r, &one, &unit, x, &one);
}

void prepareLbfgsCorrection(TX_context* ctx, bool direct, int32_t n, int32_t kktDimension) {
    const int32_t lmsize = ctx->options.lmsize;
    if (lmsize < 1 || lmsize > kLbfgsMaxPairs || !ctx->kktSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    ctx->corrLd = direct ? 2 * lmsize : 1;
    ctx->kktDim = direct ? kktDimension : 1;
    ctx->corrPairCount = 0;
    const size_t ld = toSize(ctx->corrLd);
    resizeDoubleArray(ctx, &ctx->corrLU, ld * ld);
    resizeDoubleArray(ctx, &ctx->rhsTemplate, toSize(ctx->kktDim));
    resizeDoubleArray(ctx, &ctx->zt, checkedSizeProduct(ctx, ld, toSize(ctx->kktDim)));
    resizeDoubleArray(ctx, &ctx->negMinvWt, checkedSizeProduct(ctx, ld, toSize(std::max(n, 1))));
    ctx->kktSystem->lowRankUpdate = correctionUpdateHook;
    ctx->kktSystem->lowRankCorrection = correctionHook;
}

void freeLbfgsCorrection(TX_context* ctx) {
    for (double** slot : {&ctx->rhsTemplate, &ctx->corrLU, &ctx->zt, &ctx->negMinvWt}) freeArray(slot);
    ctx->corrLd = ctx->kktDim = 0;
    ctx->corrPairCount = 0;
}
