// Solves of the AUG and KKT systems: reduction to the system's form, the
// solver's solve, iterative refinement against the stored matrix, recovery of
// the full layout, the L-BFGS correction and the requests a poor refinement
// leaves for the next factorisation.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/timers.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "barrier/linsys/linsys_schur.h"

namespace {

constexpr double kAcceptedResidual = 1e-6;
constexpr double kPoorResidual = 1e-4;
constexpr double kNoResidual = 1e20;
constexpr double kLargeIterateValue = 1e10;

// Requests of concurrent KKT solves (form update, scaling switch) are made under this lock.
std::mutex gSolveRequests;

BarrierState& barrierFor(TX_context* ctx) {
    if (!ctx->barrier || !ctx->augSystem || !ctx->kktSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return *ctx->barrier;
}

double norm2(TX_context* ctx, int32_t n, const double* x) { return blasDnrm2(ctx, n, x, 1); }

void zeroNonFinite(int64_t n, double* v) {
    for (int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) v[i] = 0.0;
}

// Status a failed solve reports as its code's status word.
int32_t failedSolveFlag(const LinearSystem& sys, int status) {
    const bool memory = status == ldlt::kLdltOutOfMemory;
    if (sys.code == kSolverMa97) return memory ? -16 : -1;
    if (sys.code == kSolverMa86) return memory ? -1 : -2;
    return memory ? -3 : -1;
}

// Iterations of the inexact solve before it gives the old factors up.
constexpr int32_t kMaxCgsIterations = 25;

// Conjugate gradients squared on the stored matrix A of `sys`, preconditioned
// by the factors of earlier values, from x for the right-hand side b, until
// |b - A x| <= tol |b|. The iterations made (0: the factors' own solve was
// close enough), or -(10 its + reason) when they fail, with the reason 1 for
// a residual that grew or broke down, 2 for a true residual above the
// tolerance when the updated one met it, and 3 for the iteration limit.
int64_t preconditionedCgs(TX_context* ctx, const LinearSystem& sys, ldlt::SparseLdlt& factor, const double* b,
                          double* x, double tol) {
    const int32_t n = sys.dim;
    const size_t len = static_cast<size_t>(n);
    std::vector<double> r(len), shadow(len), u(len), p(len), q(len), vhat(len), work(len);
    const auto precondition = [&](double* y) { return factor.solve(ctx, y) >= 0; };
    const auto dot = [&](const std::vector<double>& a, const std::vector<double>& c) {
        return blasDdot(ctx, n, a.data(), 1, c.data(), 1);
    };
    const double target = tol * norm2(ctx, n, b);
    std::copy(b, b + n, x);
    if (!precondition(x)) return -1;
    systemProduct(ctx, sys, x, r.data());
    for (size_t i = 0; i < len; ++i) r[i] = b[i] - r[i];
    double residual = norm2(ctx, n, r.data());
    if (residual <= target) return 0;
    const double first = residual;
    shadow = r;
    double rhoOld = 0.0;
    for (int32_t it = 1; it <= kMaxCgsIterations; ++it) {
        const double rho = dot(shadow, r);
        if (rho == 0.0 || !std::isfinite(rho)) return -(10 * (it - 1) + 1);
        if (it == 1) {
            u = r;
            p = u;
        } else {
            const double beta = rho / rhoOld;
            for (size_t i = 0; i < len; ++i) {
                u[i] = r[i] + beta * q[i];
                p[i] = u[i] + beta * (q[i] + beta * p[i]);
            }
        }
        work = p;
        if (!precondition(work.data())) return -(10 * (it - 1) + 1);
        systemProduct(ctx, sys, work.data(), vhat.data());
        const double sigma = dot(shadow, vhat);
        if (sigma == 0.0 || !std::isfinite(sigma)) return -(10 * (it - 1) + 1);
        const double alpha = rho / sigma;
        for (size_t i = 0; i < len; ++i) {
            q[i] = u[i] - alpha * vhat[i];
            work[i] = u[i] + q[i];
        }
        if (!precondition(work.data())) return -(10 * (it - 1) + 1);
        for (size_t i = 0; i < len; ++i) x[i] += alpha * work[i];
        systemProduct(ctx, sys, work.data(), vhat.data());
        for (size_t i = 0; i < len; ++i) r[i] -= alpha * vhat[i];
        residual = norm2(ctx, n, r.data());
        if (residual <= target) {
            // The updated residual drifts from the true one: the answer is
            // the true residual's.
            systemProduct(ctx, sys, x, work.data());
            for (size_t i = 0; i < len; ++i) work[i] = b[i] - work[i];
            return norm2(ctx, n, work.data()) <= target ? it : -(10 * it + 2);
        }
        if (!std::isfinite(residual) || residual > first) return -(10 * it + 1);
        rhoOld = rho;
    }
    return -(10 * kMaxCgsIterations + 3);
}

// PARDISO's inexact mode (its phase 23): the factors of earlier values stay
// as long as conjugate gradients squared, preconditioned by them, reach the
// tolerance of iparm[3] (10 L + 2 asks for 10^-L) on the current values;
// otherwise the current values are factorised and solved exactly. iparm[19]
// keeps the iterations of the last right-hand side, negative when they failed.
int inexactSolve(TX_context* ctx, LinearSystem& sys, ldlt::SparseLdlt& solver, double* v, int32_t nrhs) {
    ldlt::PardisoWords& p = sys.words.pardiso;
    const double tol = std::pow(10.0, -static_cast<double>(p.iparm[3] / 10));
    const size_t len = static_cast<size_t>(sys.dim);
    if (solver.factorsValid()) {
        std::vector<double> x(len * static_cast<size_t>(std::max(nrhs, 0)));
        bool reused = true;
        for (int32_t k = 0; k < nrhs && reused; ++k) {
            p.iparm[19] = preconditionedCgs(ctx, sys, solver, v + len * k, x.data() + len * k, tol);
            reused = p.iparm[19] >= 0;
        }
        if (reused) {
            std::copy(x.begin(), x.end(), v);
            return ldlt::kLdltOk;
        }
    } else {
        p.iparm[19] = 0;
    }
    const int status = solver.factoriseIfChanged(ctx, sys.values);
    ldlt::wordsFromInfo(sys.words, ldlt::kCallFactorise, solver.info());
    if (status < 0 && status != ldlt::kLdltZeroPivot) return status;
    return solver.solve(ctx, v, nrhs);
}

// Solves in place on nrhs right-hand sides stored one after another in v
// (dim entries each) with the system's factors or the host's routine;
// non-finite entries of the result become 0.
void solveInPlace(TX_context* ctx, LinearSystem& sys, bool kkt, int32_t linsysId, double* v, int32_t nrhs = 1) {
    const bool debug = ctx->options.debug == 1;
    const int32_t nSys = ctx->barrier->layout.nSys;
    const int64_t entries = int64_t{sys.dim} * nrhs;
    if (sys.code == kSolverHostRoutine) {
        // The routine takes one right-hand side per call.
        for (int32_t k = 0; k < nrhs; ++k) {
            double* column = v + int64_t{sys.dim} * k;
            const int rc = invokeLinsolverCallback(ctx, linsysId, TX_LINSOLVER_PHASE_SOLVE, sys.dim, nSys,
                                                   sys.colIndex, sys.rowStart, sys.values, column, nullptr, column);
            if (rc < 0) linsolverCallbackFailure(ctx, linsysId, rc);
        }
        zeroNonFinite(entries, v);
        return;
    }
    if (sys.code < kSolverMa27 || sys.code > kSolverMa86 || !sys.solver) abandonCall(ctx, TX_RC_INTERNAL_ERROR);

    if (sys.code == kSolverPardiso) {
        // The only code whose solve controls change here; it never solves
        // from several threads at once.
        ldlt::PardisoWords& p = sys.words.pardiso;
        const bool inexact = sys.words.inexact != 0;
        p.phase = inexact ? 23 : 33;
        p.iparm[5] = 1;
        p.iparm[7] = inexact ? 0 : 2;
        ldlt::SparseLdlt& solver = systemSolver(ctx, sys);
        int status = inexact ? inexactSolve(ctx, sys, solver, v, nrhs) : solver.solve(ctx, v, nrhs);
        const int64_t err = ldlt::pardisoErrorFor(status == ldlt::kLdltNotReady ? ldlt::kLdltFailure : status);
        p.error = err;
        if (err != 0) {
            if (debug) {
                if (kkt)
                    printMessage(ctx, "Error detected during PARDISO backsolve (WA): %d (%d)\n", static_cast<int>(err),
                                 static_cast<int>(p.iparm[19]));
                else
                    printMessage(ctx, "Error detected during PARDISO backsolve: %d\n", static_cast<int>(err));
            }
            checkPardisoError(ctx, static_cast<int32_t>(err));
        }
        // No factors: nothing was solved, whatever the error number said.
        if (status < 0) abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
        zeroNonFinite(entries, v);
        return;
    }

    // The controls were attached by the factorisation: solves on the same
    // factors may run concurrently and only read them.
    const int status =
        throughRowSchur(ctx, sys) ? rowSchurSolve(ctx, *ctx->kktSystem, v, nrhs) : sys.solver->solve(ctx, v, nrhs);
    if (status < 0) {
        const int32_t flag = failedSolveFlag(sys, status);
        if (sys.code == kSolverMa57) {
            if (kkt)
                linsysDebugLine(ctx, "MA57CD: KKT INFO[0]=%lld\n", static_cast<long long>(flag));
            else
                linsysDebugLine(ctx, "MA57CDb: AUG INFO[0]=%lld\n", static_cast<long long>(flag));
        } else if ((sys.code == kSolverMa97 || sys.code == kSolverMa86) && debug) {
            printMessage(ctx, "Failure during solve with info.flag = %i\n", flag);
        }
        // The right-hand side is no solution: the run ends rather than going on with it.
        if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    }
    zeroNonFinite(entries, v);
}

void countSolve(TX_context* ctx, LinearSystem& sys) {
    if (ctx->options.debug != 1) return;
    std::atomic_ref<int64_t>(sys.solveCount).fetch_add(1, std::memory_order_relaxed);
}

void applyCorrection(TX_context* ctx, double* rhs) {
    KKTSystem& kkt = *ctx->kktSystem;
    if (!kkt.lowRankCorrection) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    kkt.lowRankCorrection(ctx, rhs);
}

// Refinement steps a KKT solve may take after its solve number g.
int32_t kktRefinementBudget(TX_context* ctx, KKTSystem& kkt, int32_t maxRefine) {
    const BarrierState& b = *ctx->barrier;
    const bool pardiso = kkt.code == kSolverPardiso;
    const bool inexact = pardiso && kkt.words.inexact;
    if (kkt.kktHoldsAug) return inexact ? 0 : maxRefine;
    int32_t a = maxRefine;
    if (kkt.code != kSolverMa27) a = std::max(a, ctx->options.linsolver_maxitref);
    if (pardiso) {
        if (inexact) a = 0;
        const int32_t kktRounds = std::atomic_ref<int32_t>(kkt.regularizeRound).load();
        if (kkt.words.pardiso.iparm[13] > 0 || b.wrongInertia || kktRounds > 0 || ctx->augSystem->regularizeRound > 0 ||
            b.projectionsUnreliable)
            a = std::max(a, 2);
    }
    if (a == 0) {
        const BarrierLayout& L = b.layout;
        if (conInfNorm(ctx, b.lambda) > kLargeIterateValue || maxCompBlockValue(ctx, b.x + L.nSys) > kLargeIterateValue)
            a = 2;
    }
    return a;
}

// Poor refinement: form 1 for a reduced form, else the solver's scaling for
// the next factorisation (dynamic scaling only).
void requestAfterPoorRefinement(TX_context* ctx, KKTSystem& kkt) {
    std::lock_guard<std::mutex> hold(gSolveRequests);
    if (kkt.form == kFormBounds || kkt.form == kFormIneqs) {
        kkt.formUpdateRequested = 1;
        return;
    }
    const int32_t code = kkt.code;
    if (code < kSolverMa57 || code > kSolverMa86 || ldlt::solverScalingOn(kkt.words) || kkt.kktHoldsAug ||
        !(kkt.eqRegularization > 0.0) || ctx->options.linsolver_scaling != 2)
        return;
    kkt.scalingActive = 0;
    switch (code) {
        case kSolverMa57:
            kkt.words.ma57.icntl[6] = 1;
            kkt.words.ma57.icntl[14] = 1;
            kkt.analysisNeeded = 1;
            break;
        case kSolverMa97: kkt.words.ma97.scaling = 2; break;
        case kSolverMa86: kkt.words.ma86.scaling = 1; break;
        case kSolverPardiso:
            kkt.words.pardiso.iparm[10] = 1;
            kkt.analysisNeeded = 1;
            break;
        default: break;
    }
}

// Iterative refinement of the KKT solution x (dim entries) of the reduced
// right-hand side W2, whose first solve x already holds, against the stored
// matrix. W3 and W4 are work (dim entries). Persistent poor accuracy makes
// later assemblies regularise; the refinement stops at the first step that
// does not improve.
struct Refinement {
    int32_t solves;
    double best;  // the best residual kept; kNoResidual when none was measured above the target
};
Refinement refineKktSolution(TX_context* ctx, KKTSystem& kkt, int32_t linsysId, const double* W2, double* W3,
                             double* W4, double* x, int32_t maxRefine) {
    const int32_t dim = kkt.dim;
    const double t = std::max(1.0, norm2(ctx, dim, W2));
    double best = kNoResidual;
    int32_t g = 1;
    for (;; ++g) {
        if (g > 1) {
            solveInPlace(ctx, kkt, true, linsysId, W4);
            blasDaxpy(ctx, dim, 1.0, W4, 1, x, 1);
        }
        const int32_t a = kktRefinementBudget(ctx, kkt, maxRefine);
        if (a < 1) break;
        kktResidual(ctx, dim, W2, x, W4);
        const double rho = norm2(ctx, dim, W4) / t;
        if (rho <= kAcceptedResidual) break;
        if (!kkt.kktHoldsAug) std::atomic_ref<int32_t>(kkt.regularizeRound).fetch_add(1);
        if (g > 1 && rho >= best) {
            std::copy(W3, W3 + dim, x);
            break;
        }
        std::copy(x, x + dim, W3);
        best = rho;
        if (g > a) break;
    }
    return {g, best};
}

}  // namespace

int64_t augSolveWorkLength(const TX_context* ctx) {
    const BarrierLayout& L = ctx->barrier->layout;
    const int64_t full = int64_t{L.primalLength} + L.mSys;
    const AugSystem* aug = ctx->augSystem;
    if (!aug || aug->solvedThroughKkt || !augMatrixExists(ctx) || aug->form == kFormFull || L.tailLength() == 0)
        return full;
    // A reduced right-hand side: the reduction writes every row into W1 before
    // it moves the kept ones together.
    return std::max<int64_t>({aug->dim, int64_t{L.nSys} + L.mSys, 1});
}

void solveaug(TX_context* ctx, double* outPrimal, double* outCons, const double* rhsPrimal, const double* rhsCons,
              double* W1, double* W2, double* W3, double* W4, int32_t maxRefine) {
    BarrierState& b = barrierFor(ctx);
    AugSystem& aug = *ctx->augSystem;
    const BarrierLayout& L = b.layout;
    const int32_t nFull = L.primalLength, mSys = L.mSys;
    if (aug.solvedThroughKkt) {
        // The KKT storage holds the AUG matrix and its factors.
        std::copy(rhsPrimal, rhsPrimal + nFull, W1);
        std::copy(rhsCons, rhsCons + mSys, W1 + nFull);
        barrierKKTsolve(ctx, outPrimal, outCons, W1, W2, W3, W4, maxRefine, 0);
        for (int32_t i = 0; i < mSys; ++i) outCons[i] = -outCons[i];
        return;
    }
    if (!augMatrixExists(ctx)) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    unparkAugFactors(ctx);
    LinsysTimer timer(ctx, kTimerAugSolve);
    const int32_t dim = aug.dim;
    EliminationValues elimRhs;
    if (aug.form != kFormFull && L.tailLength() > 0) {
        elimRhs = reduceAugRhs(ctx, rhsPrimal, rhsCons, W1);
    } else {
        std::copy(rhsPrimal, rhsPrimal + nFull, W1);
        std::copy(rhsCons, rhsCons + mSys, W1 + nFull);
    }

    const bool refine = maxRefine > 0 && !(aug.code == kSolverPardiso && aug.words.inexact);
    int32_t g = 1;
    double best = kNoResidual;
    if (!refine) {
        solveInPlace(ctx, aug, false, kLinsysAug, W1);
    } else {
        std::copy(W1, W1 + dim, W2);
        const double t = std::max(1.0, norm2(ctx, dim, W2));
        std::copy(W1, W1 + dim, W4);
        for (;;) {
            solveInPlace(ctx, aug, false, kLinsysAug, W4);
            if (g == 1)
                std::copy(W4, W4 + dim, W1);
            else
                blasDaxpy(ctx, dim, 1.0, W4, 1, W1, 1);
            systemProduct(ctx, aug, W1, W4);
            for (int32_t i = 0; i < dim; ++i) W4[i] = W2[i] - W4[i];
            const double rho = norm2(ctx, dim, W4) / t;
            if (rho <= kAcceptedResidual) break;
            // The AUG solve keeps refining while steps remain, keeping the best.
            if (g == 1 || rho < best) {
                std::copy(W1, W1 + dim, W3);
                best = rho;
            }
            if (g > maxRefine) {
                std::copy(W3, W3 + dim, W1);
                break;
            }
            ++g;
        }
    }
    recoverAugSolution(ctx, W1, rhsPrimal, rhsCons, elimRhs, outPrimal, outCons);
    // Solves on one factorisation may run in several threads: the request is one atomic store.
    if (g > 1 && best > kPoorResidual && aug.form == kFormBounds)
        std::atomic_ref<int32_t>(aug.formUpdateRequested).store(1, std::memory_order_relaxed);
    countSolve(ctx, aug);
}

int64_t kktSolveWorkLength(const TX_context* ctx) {
    const BarrierLayout& L = ctx->barrier->layout;
    const int64_t full = int64_t{L.primalLength} + L.mSys;
    const KKTSystem* kkt = ctx->kktSystem;
    // The null-space solve of the dense QR works in the full layout; a full
    // form may carry the cones' extra rows beyond it.
    if (!kkt || kkt->code == kSolverDenseQr) return full;
    if (kkt->form == kFormFull || L.tailLength() == 0) return std::max<int64_t>(full, kkt->dim);
    // The reduction writes every row before it moves the kept ones together.
    return std::max<int64_t>({kkt->dim, int64_t{L.nSys} + L.mSys, 1});
}

void barrierKKTsolve(TX_context* ctx, double* outPrimal, double* outCons, double* rhs, double* W2, double* W3,
                     double* W4, int32_t maxRefine, int32_t noCorrection) {
    BarrierState& b = barrierFor(ctx);
    KKTSystem& kkt = *ctx->kktSystem;
    const BarrierLayout& L = b.layout;
    const int32_t nFull = L.primalLength, mSys = L.mSys;
    const bool correct = ctx->effectiveHessopt == 6 && !noCorrection;
    unparkKktFactors(ctx);
    LinsysTimer timer(ctx, kTimerNewtonSolve);

    auto outputs = [&] {
        std::copy(rhs, rhs + nFull, outPrimal);
        for (int32_t i = 0; i < mSys; ++i) outCons[i] = -rhs[nFull + i];
    };

    if (kkt.code == kSolverDenseQr) {
        const DenseQRStore& qr = kkt.denseQr;
        if ((mSys > 0 && (!qr.q || !qr.a || !qr.jpvt)) || (nFull - qr.rank > 0 && !kkt.reducedHessFactor))
            abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        kktNullSpaceSolve(ctx, nFull, mSys, qr.rank, W3, W4, qr.q, qr.a, qr.jpvt, kkt.reducedHessFactor,
                          kkt.reducedHessLd, rhs, rhs + nFull, outPrimal, outCons);
        if (correct) {
            std::copy(outPrimal, outPrimal + nFull, rhs);
            for (int32_t i = 0; i < mSys; ++i) rhs[nFull + i] = -outCons[i];
            applyCorrection(ctx, rhs);
            outputs();
        }
        countSolve(ctx, kkt);
        return;
    }
    if (b.unconstrained && correct) {
        // The matrix is theta I with its low-rank correction: no factors are used.
        const double theta = b.lbfgsTheta;
        if (theta > 0.0 && theta != 1.0) blasDscal(ctx, nFull, 1.0 / theta, rhs, 1);
        applyCorrection(ctx, rhs);
        outputs();
        countSolve(ctx, kkt);
        return;
    }

    const int32_t linsysId = ctx->augSystem->solvedThroughKkt ? kLinsysAug : kLinsysKkt;
    const int32_t dim = kkt.dim;
    const bool reduced = kkt.form != kFormFull && L.tailLength() > 0;
    // Only the recovery of a reduced form reads the right-hand side again, and
    // only its slack part.
    const std::vector<double> saved = reduced ? std::vector<double>(rhs + L.nSys, rhs + nFull) : std::vector<double>();
    EliminationValues elimRhs;
    if (reduced)
        elimRhs = reduceKktRhs(ctx, rhs, W2);
    else
        std::copy(rhs, rhs + dim, W2);
    std::copy(W2, W2 + dim, W4);
    solveInPlace(ctx, kkt, true, linsysId, W4);
    std::copy(W4, W4 + dim, rhs);
    const Refinement r = refineKktSolution(ctx, kkt, linsysId, W2, W3, W4, rhs, maxRefine);
    if (reduced) recoverKktSolution(ctx, outPrimal, saved.data(), elimRhs, rhs);
    if (correct) applyCorrection(ctx, rhs);
    outputs();
    if (r.solves > 1 && r.best > kPoorResidual) requestAfterPoorRefinement(ctx, kkt);
    countSolve(ctx, kkt);
}

void barrierKKTsolveColumns(TX_context* ctx, int32_t count, double* rhs, int64_t stride, double* work) {
    BarrierState& b = barrierFor(ctx);
    KKTSystem& kkt = *ctx->kktSystem;
    const BarrierLayout& L = b.layout;
    const int32_t nFull = L.primalLength, mSys = L.mSys;
    const int64_t full = int64_t{nFull} + mSys;
    if (count < 1) return;
    auto column = [rhs, stride](int32_t k) { return rhs + stride * k; };
    unparkKktFactors(ctx);

    if (kkt.code == kSolverDenseQr || kkt.code == kSolverHostRoutine) {
        // One at a time, through the single solve.
        double* outPrimal = work;
        double* outCons = outPrimal + nFull;
        double* W2 = outCons + mSys;
        double* W3 = W2 + full;
        double* W4 = W3 + full;
        for (int32_t k = 0; k < count; ++k) {
            double* x = column(k);
            barrierKKTsolve(ctx, outPrimal, outCons, x, W2, W3, W4, 0, 1);
            std::copy(outPrimal, outPrimal + nFull, x);
            for (int32_t i = 0; i < mSys; ++i) x[nFull + i] = -outCons[i];
        }
        return;
    }

    LinsysTimer timer(ctx, kTimerNewtonSolve);
    const int32_t linsysId = ctx->augSystem->solvedThroughKkt ? kLinsysAug : kLinsysKkt;
    const int64_t dim = kkt.dim;
    const bool reduced = kkt.form != kFormFull && L.tailLength() > 0;
    // Per column: the reduced right-hand side, the first solution (all solved
    // in one call) and the saved right-hand side; then two vectors of work.
    double* reducedRhs = work;
    double* block = reducedRhs + dim * count;
    double* saved = block + dim * count;
    double* W3 = saved + full * count;
    double* scratch = W3 + full;
    std::vector<EliminationValues> elimRhs(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        double* x = column(k);
        std::copy(x, x + full, saved + full * k);
        if (reduced)
            elimRhs[static_cast<size_t>(k)] = reduceKktRhs(ctx, x, reducedRhs + dim * k);
        else
            std::copy(x, x + dim, reducedRhs + dim * k);
    }
    std::copy(reducedRhs, reducedRhs + dim * count, block);
    solveInPlace(ctx, kkt, true, linsysId, block, count);

    // Refinement and recovery column by column, as a single solve makes them;
    // a column's first solution is work once it is taken.
    for (int32_t k = 0; k < count; ++k) {
        double* x = column(k);
        double* first = block + dim * k;
        std::copy(first, first + dim, x);
        const Refinement r = refineKktSolution(ctx, kkt, linsysId, reducedRhs + dim * k, W3, first, x, 0);
        if (reduced) recoverKktSolution(ctx, scratch, saved + full * k + L.nSys, elimRhs[static_cast<size_t>(k)], x);
        if (r.solves > 1 && r.best > kPoorResidual) requestAfterPoorRefinement(ctx, kkt);
        countSolve(ctx, kkt);
    }
}
