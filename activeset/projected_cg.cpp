// Projected preconditioned conjugate gradients in a ball, for the barrier's
// tangential step and the active-set method's equality-constrained step.
#include "activeset/projected_cg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/activeset_steps.h"
#include "barrier/barrier.h"
#include "barrier/barrier_precond.h"
#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/timers.h"
#include "linalg/ldlt/personalities.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"
#include "tarvex.h"

namespace {

constexpr int32_t kDirectAlgorithm = 1;
constexpr int32_t kRefineSolves = 7;
// A projection is refined above 100 machine epsilons of relative row residual
// and is good once at machine epsilon.
constexpr double kRefineAbove = 2.220446049250313e-14;
constexpr double kRefinedAt = 2.220446049250313e-16;
constexpr double kInaccurate = 1e-4;
// A row this short has no meaningful relative residual: it always counts as inaccurate.
constexpr double kTinyRowWeight = 1e-15;
constexpr double kTinyRowRatio = 1e16;

enum class Path {
    kBarrierAug,      // solveaug on the barrier's AUG factors
    kActiveSetAug,    // actsetSolveAug on the active-set method's factors
    kDenseQr,         // the barrier's or the active-set method's QR factors of A'
    kPreconditioned,  // the barrier's constraint preconditioner
};

void setAnalysisRequest(const ProjectedCGArgs& a) {
    if (a.analysisRequest) *a.analysisRequest = 1;
}

double dot(int32_t n, const double* u, const double* v) {
    double s = 0.0;
    for (int32_t j = 0; j < n; ++j) s += u[j] * v[j];
    return s;
}

// One projected CG solve: the path it projects by, its scratch, and the
// routines both the initial projection and the iterations use.
class CgSolve {
public:
    CgSolve(TX_context* ctx, const ProjectedCGArgs& a) : ctx_(ctx), a_(a) {
        const int32_t algorithm = ctx->effectiveAlgorithm;
        interiorPoint_ = algorithm == 1 || algorithm == 2;
        if (interiorPoint_) {
            if (!ctx->barrier) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
            b_ = ctx->barrier;
        } else {
            s_ = ctx->activeSet;
        }
        base_ = interiorPoint_ ? 0 : 1;
        if (interiorPoint_ && ctx->options.cg_precond == 1 && !b_->feasibilityPhase && !b_->precondDisabled &&
            b_->precondReady && b_->precond.built)
            path_ = Path::kPreconditioned;
        else if (interiorPoint_ ? ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR
                                : s_ && s_->actsetLinsolver == kActsetDenseQr)
            path_ = Path::kDenseQr;
        else
            path_ = interiorPoint_ ? Path::kBarrierAug : Path::kActiveSetAug;

        // The refinement's residual and multiplier correction are sized at
        // its first pass: most projections need none, and the CG runs beside
        // the AUG factors.
        const size_t n = static_cast<size_t>(a.n), m = static_cast<size_t>(a.m);
        projRhs_.resize(n);
        dg_.resize(n);
        ag_.resize(m);
        zeroM_.assign(m, 0.0);
        if (path_ == Path::kBarrierAug) sizeSolverWork();
        if (path_ == Path::kActiveSetAug) augRhs_.resize(n + m);
        if (path_ == Path::kDenseQr) qrWork_.resize(std::max(n, m));
    }

    bool preconditioned() const { return path_ == Path::kPreconditioned; }
    bool interiorPoint() const { return interiorPoint_; }

    // The barrier's initial-point step: a slack shift pending with bar_initpt 1.
    bool initialPointStep() const {
        return interiorPoint_ && b_->shiftPending && ctx_->effectiveBarInitpt == 1;
    }
    bool firstIterateMode() const {
        return interiorPoint_ && ctx_->effectiveAlgorithm == kDirectAlgorithm && b_->firstIterateOnly;
    }

    // The linear-system layer rebuilds the AUG system in full form next time.
    void markTrouble() {
        if (interiorPoint_) b_->projectionsUnreliable = 1;
    }

    // Pivot threshold of the augmented-system factorisation in use; codes
    // without one report the engine's default.
    double pivotTolerance() const {
        if (interiorPoint_) {
            const LinearSystem* sys = ctx_->augSystem;
            if (sys && ctx_->augSystem->solvedThroughKkt && ctx_->kktSystem) sys = ctx_->kktSystem;
            return sys ? ldlt::ldltControlsFor(sys->words).pivotThreshold : ldlt::LdltControls{}.pivotThreshold;
        }
        return s_ ? ldlt::ldltControlsFor(s_->aug.words).pivotThreshold : ldlt::LdltControls{}.pivotThreshold;
    }
    void requestAnalysis() {
        if (pivotTolerance() <= 0.5) setAnalysisRequest(a_);
    }

    int hessianProduct(const double* v, double* hv) {
        if (interiorPoint_) return lagrHessVecProduct(ctx_, b_->x, v, hv, b_->lambda);
        const ProjectedCGHessian& h = a_.hessian;
        return actsetHessVec(ctx_, TX_EVALHV, a_.n, h.nnz, h.values, h.rows, h.rowStart, h.cols, h.x,
                             h.rowMultipliers, v, hv);
    }

    bool timeLimitReached() const {
        const TimerBlock* t = ctx_->timers;
        if (!t) return false;
        const OptionsBlock& o = ctx_->options;
        return elapsedCpuTime(t, kCpuTimerSolve) >= o.maxtime_cpu || elapsedTime(t, kTimerSolve) >= o.maxtime_real;
    }

    // out (n) += A' v over the m rows.
    void addTransposeProduct(const double* v, double* out) {
        coordMatTransVec(ctx_, base_, a_.n, a_.m, a_.nnzA, a_.aValues, a_.aRows, a_.aCols, v, dg_.data());
        for (int32_t j = 0; j < a_.n; ++j) out[j] += dg_[static_cast<size_t>(j)];
    }

    // g = P r and its multiplier part y (the projection of the iterations and
    // of projectResidual).
    void project(const double* r, double* g, double* y) {
        const int32_t n = a_.n;
        if (a_.m == 0 && !preconditioned()) {
            std::copy(r, r + n, g);
            return;
        }
        if (preconditioned()) {
            applyCgPreconditioner(ctx_, r, g, y);
            return;
        }
        std::copy(r, r + n, projRhs_.begin());
        solveSystem(projRhs_.data(), zeroM_.data(), g, y);

        double ratio = 0.0, rg = 0.0;
        measure(g, &ratio, &rg);
        if (std::fabs(ratio) <= kRefineAbove && rg >= 0.0) return;
        refineResidual_.resize(static_cast<size_t>(n));
        dy_.resize(static_cast<size_t>(a_.m));
        bool met = false;
        for (int32_t pass = 0; pass < kRefineSolves && !met; ++pass) {
            std::copy(projRhs_.begin(), projRhs_.end(), refineResidual_.begin());
            for (int32_t j = 0; j < n; ++j) refineResidual_[static_cast<size_t>(j)] -= g[j];
            coordMatTransVec(ctx_, base_, n, a_.m, a_.nnzA, a_.aValues, a_.aRows, a_.aCols, y, dg_.data());
            for (int32_t j = 0; j < n; ++j) refineResidual_[static_cast<size_t>(j)] -= dg_[static_cast<size_t>(j)];
            for (double& v : ag_) v = -v;
            solveSystem(refineResidual_.data(), ag_.data(), dg_.data(), dy_.data());
            for (int32_t j = 0; j < n; ++j) g[j] += dg_[static_cast<size_t>(j)];
            for (int32_t i = 0; i < a_.m; ++i) y[i] += dy_[static_cast<size_t>(i)];
            measure(g, &ratio, &rg);
            met = std::fabs(ratio) <= kRefinedAt && rg >= 0.0;
        }
        if (!met && std::fabs(ratio) > kInaccurate) {
            markTrouble();
            requestAnalysis();
        }
    }

private:
    // The AUG solves here have no refinement, so they read only their first
    // work vector; through the KKT storage they read all four. Returns the
    // length of one vector.
    size_t sizeSolverWork() {
        const size_t full = static_cast<size_t>(a_.n) + static_cast<size_t>(a_.m);
        const bool throughKkt = ctx_->augSystem && ctx_->augSystem->solvedThroughKkt;
        const size_t need = throughKkt ? 4 * full : a_.augWork ? 0 : full;
        if (solverWork_.size() < need) solverWork_.resize(need);
        return full;
    }

    // The system of the projection, [I A'; A 0] [outG; outY] = [u; v], on the
    // augmented-system paths, without refinement.
    void solveSystem(const double* u, const double* v, double* outG, double* outY) {
        const int32_t n = a_.n, m = a_.m;
        switch (path_) {
            case Path::kBarrierAug: {
                const size_t full = sizeSolverWork();
                const bool four = solverWork_.size() >= 4 * full;
                double* w = four || !a_.augWork ? solverWork_.data() : a_.augWork;
                solveaug(ctx_, outG, outY, u, v, w, four ? w + full : nullptr, four ? w + 2 * full : nullptr,
                         four ? w + 3 * full : nullptr, 0);
                break;
            }
            case Path::kActiveSetAug:
                std::copy(u, u + n, augRhs_.begin());
                std::copy(v, v + m, augRhs_.begin() + n);
                actsetSolveAug(ctx_, augRhs_.data(), 0);
                std::copy(augRhs_.begin(), augRhs_.begin() + n, outG);
                std::copy(augRhs_.begin() + n, augRhs_.end(), outY);
                break;
            case Path::kDenseQr: {
                // outG: the null-space part of u plus the minimum-norm solution
                // of A outG = v; outY: least squares of A' outY = u - outG.
                DenseQRStore& q = interiorPoint_ ? b_->qr : s_->qr;
                qrNullSpaceProject(ctx_, n, q.rank, q.q, u, outG);
                if (std::any_of(v, v + m, [](double e) { return e != 0.0; })) {
                    qrMinNormSolve(ctx_, n, m, q.rank, q.a, q.q, n, q.invPerm, v, qrWork_.data());
                    for (int32_t j = 0; j < n; ++j) outG[j] += qrWork_[static_cast<size_t>(j)];
                }
                for (int32_t j = 0; j < n; ++j) qrWork_[static_cast<size_t>(j)] = u[j] - outG[j];
                qrLSSolve(ctx_, n, m, q.rank, q.a, n, q.jpvt, q.tau, q.work, q.lwork, qrWork_.data(), outY);
                break;
            }
            case Path::kPreconditioned: break;
        }
    }

    // The accuracy of g: the largest |a_i'g| / w_i over ||g||, and r'g with
    // the vector being projected. A signed maximum would hide a large
    // negative row residual, so the magnitudes are compared.
    void measure(const double* g, double* ratio, double* rg) {
        const int32_t n = a_.n;
        const double gNorm = std::sqrt(dot(n, g, g));
        *rg = dot(n, projRhs_.data(), g);
        if (!(gNorm > 0.0)) {
            std::fill(ag_.begin(), ag_.end(), 0.0);
            *ratio = 0.0;
            return;
        }
        coordMatVec(ctx_, base_, n, a_.m, a_.nnzA, a_.aValues, a_.aRows, a_.aCols, g, ag_.data());
        double largest = 0.0;
        for (int32_t i = 0; i < a_.m; ++i) {
            const double w = a_.rowWeights[i];
            const double q = w <= kTinyRowWeight ? kTinyRowRatio : std::fabs(ag_[static_cast<size_t>(i)]) / w;
            largest = std::max(largest, q);
        }
        *ratio = largest / gNorm;
    }

    TX_context* ctx_;
    const ProjectedCGArgs& a_;
    bool interiorPoint_ = false;
    BarrierState* b_ = nullptr;
    ActiveSetState* s_ = nullptr;
    int32_t base_ = 0;
    Path path_ = Path::kBarrierAug;
    std::vector<double> projRhs_, refineResidual_, dg_, ag_, dy_, zeroM_, solverWork_, augRhs_, qrWork_;
};

// x += tau p with tau >= 0 such that ||x + tau p|| = Delta.
void boundaryStep(TX_context* ctx, int32_t n, double radiusSq, double* x, const double* p) {
    const double pp = dot(n, p, p), xx = dot(n, x, x), xp = dot(n, x, p);
    double disc = xp * xp + pp * (radiusSq - xx);
    if (disc < 0.0) {
        if (ctx->options.debug == 1) printMessage(ctx, "ERROR: negative square root!\n");
        disc = 0.0;
    }
    const double tau = pp > 0.0 ? (std::sqrt(disc) - xp) / pp : 0.0;
    for (int32_t j = 0; j < n; ++j) x[j] += tau * p[j];
}

// The last iteration K (the solve stops once the counter exceeds it).
int64_t iterationLimit(const TX_context* ctx, const ProjectedCGArgs& a) {
    const int64_t d = int64_t{a.n} - a.m;
    const bool direct = ctx->effectiveAlgorithm == kDirectAlgorithm;
    const int32_t maxit = ctx->options.cg_maxit;
    if (maxit > 0) return std::min(direct ? d : 2 * d, int64_t{maxit} - 1);
    if (!direct) return 2 * d;
    return std::min<int64_t>(d, ctx->problemClass.convexity == 1 ? 10 : 100);
}

}  // namespace

void projectResidual(TX_context* ctx, const ProjectedCGArgs& args, const double* r, double* g, double* y) {
    CgSolve solve(ctx, args);
    solve.project(r, g, y);
}

int projectedCGStep(TX_context* ctx, const ProjectedCGArgs& a) {
    CgSolve solve(ctx, a);
    const int32_t n = a.n;
    double* x = a.x;
    double* r = a.r;
    double* g = a.g;
    double* p = a.p;
    const bool initialPoint = solve.initialPointStep();
    const int64_t limit = iterationLimit(ctx, a);
    int32_t& code = *a.code;
    int32_t& iterations = *a.iterations;

    if (code != kCgResume) {
        iterations = 0;
        code = 0;
        ctx->cgAddMultiplierTerm = initialPoint || solve.preconditioned() ? 0 : 1;
        std::fill(x, x + n, 0.0);
        std::fill(a.firstIterate, a.firstIterate + n, 0.0);
        for (int32_t j = 0; j < n; ++j) r[j] = -a.c[j];
        if (ctx->cgAddMultiplierTerm && solve.interiorPoint() && a.lambda && a.m > 0)
            solve.addTransposeProduct(a.lambda, r);
        solve.project(r, g, a.y);
        std::copy(g, g + n, p);
        const double rho = dot(n, r, g);
        ctx->cgRho = ctx->cgRhoPrevious = rho;
        // A non-finite r'g passes none of the tests below: it is unusable.
        if (!std::isfinite(rho)) {
            solve.markTrouble();
            code = kCgZero;
            return 0;
        }
        double gNorm = 0.0;
        if (rho < 0.0) {
            solve.markTrouble();
            if (rho < -1e-8) solve.requestAnalysis();
        } else {
            gNorm = std::sqrt(rho);
        }
        if (rho >= 1e20) solve.markTrouble();
        if (rho < 0.0 || rho >= 1e100 || gNorm < 1e-10) {
            if (rho >= 1e100) setAnalysisRequest(a);
            code = kCgZero;
            return 0;
        }
        ctx->cgStopTolerance = initialPoint ? std::max(1e-6 * gNorm, 1e-10) : ctx->options.cg_stoptol * gNorm;
    } else {
        code = 0;
    }

    int result = 0;
    for (;;) {
        ++iterations;
        if (solve.hessianProduct(p, a.hv) != 0) return 1;
        const double kappa = dot(n, p, a.hv);
        if (kappa <= 0.0) {
            if (!initialPoint) boundaryStep(ctx, n, a.radiusSq, x, p);
            code = kCgNegCurvature;
            break;
        }
        const double alpha = ctx->cgRho / kappa;
        double trialSq = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            const double t = x[j] + alpha * p[j];
            trialSq += t * t;
        }
        if (trialSq >= a.radiusSq) {
            boundaryStep(ctx, n, a.radiusSq, x, p);
            code = kCgBoundary;
            break;
        }
        for (int32_t j = 0; j < n; ++j) x[j] += alpha * p[j];
        if (iterations == 1) std::copy(x, x + n, a.firstIterate);
        if (solve.firstIterateMode()) return 0;

        for (int32_t j = 0; j < n; ++j) r[j] -= alpha * a.hv[j];
        solve.project(r, g, a.y);
        if (!initialPoint) {
            if (!solve.preconditioned()) {
                std::copy(g, g + n, r);
            } else {
                // Multiplier estimates of the slack rows, from the barrier's slacks.
                const BarrierState& b = *ctx->barrier;
                const CgPreconditioner& P = b.precond;
                for (int32_t i = 0; i < P.slackRows; ++i) {
                    const int32_t k = P.nSys + i;
                    a.y[P.slackBarrierRow[i]] = b.x[k] * g[k] / (b.x[k] * b.x[k]) - r[k];
                }
            }
        }
        double rhoNew = dot(n, r, g);
        const bool unusable = !std::isfinite(rhoNew);
        if (rhoNew < 0.0) {
            ctx->cgRho = 0.0;
            solve.markTrouble();
            rhoNew = 0.0;
        } else if (!unusable) {
            ctx->cgRho = rhoNew;
        }
        if (unusable || rhoNew >= 1e20) {
            solve.markTrouble();
            std::copy(a.firstIterate, a.firstIterate + n, x);
            code = kCgIllConditioned;
            break;
        }
        if (std::sqrt(rhoNew) <= ctx->cgStopTolerance) {
            code = kCgConverged;
            break;
        }
        if (iterations > limit) {
            if (iterations > int64_t{n} - a.m) solve.markTrouble();
            code = kCgIterationLimit;
            break;
        }
        // The direction is updated before the time test, so that a solve
        // resumed after the limit (code 7) goes on as if never stopped.
        const double beta = ctx->cgRho / ctx->cgRhoPrevious;
        ctx->cgRhoPrevious = ctx->cgRho;
        for (int32_t j = 0; j < n; ++j) p[j] = beta * p[j] + g[j];
        if (!solve.preconditioned()) ctx->cgRho = dot(n, r, p);
        if (solve.timeLimitReached()) {
            code = kCgTimeLimit;
            result = -1;
            break;
        }
    }
    if (iterations == 1) std::copy(x, x + n, a.firstIterate);
    return result;
}
