// The trust-region step of the interior-point method: a normal step towards
// the linearised constraints, a dogleg inside 0.8 x the radius, and a
// tangential step in the null space of the Jacobian by projected CG inside
// what is left. The slack entries of the steps are relative (s becomes
// s (1 + ds)): the normal step keeps them at or above -tau/2 and the
// composite step at or above -tau.
//
// The tangential step also serves the direct algorithm after a rejected direct
// step (the dogleg mode): it then runs one CG iteration and takes the dogleg
// between that iterate and the step of the KKT system already factorised,
// with a multiplier step of its own.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/projected_cg.h"
#include "api/complementarity.h"
#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

constexpr double kNormalShare = 0.8;                     // of the radius, for the normal step
constexpr double kTinyGradient = 0x1p-52;                // below it the residual's gradient vanishes
constexpr double kTinyPlainGamma = 7.458340731200208e-155;  // just above 2^-512: ||g||^2 underflows below
constexpr double kDegreesPerRadian = 57.296;
constexpr double kSigmaFloor = 1e-9;
constexpr double kSigmaShift = 1e-8;
constexpr double kKktRegularized = 1e-15;

double dot(int32_t n, const double* u, const double* v) {
    double s = 0.0;
    for (int32_t j = 0; j < n; ++j) s += u[j] * v[j];
    return s;
}
double norm(int32_t n, const double* v) { return std::sqrt(dot(n, v, v)); }
void scale(int32_t n, double a, double* v) {
    for (int32_t j = 0; j < n; ++j) v[j] *= a;
}
void copyTo(int32_t n, const double* from, double* to) {
    for (int32_t j = 0; j < n; ++j) to[j] = from[j];
}

double* cgSlot(TX_context* ctx, BarrierState& b, int32_t slot) {
    if (!b.cgWork) allocExactly(ctx, &b.cgWork, kCgSlots * int64_t{b.layout.primalLength});
    return b.cgWork + int64_t{slot} * b.layout.primalLength;
}

bool denseQr(const TX_context* ctx) { return ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR; }

// The switching tests between the optimality and the feasibility phase run:
// the complementarity row then enters the residuals.
bool complementarityRow(const TX_context* ctx, const BarrierState& b) {
    const int32_t rule = ctx->effectiveBarSwitchrule;
    return b.compPairCount > 0 && (rule == 2 || rule == 3) && !b.feasibilityPhase;
}

// The linear algebra of the normal step on the factors of the iterate: the
// AUG system [I A'; A 0] without refinement, or the dense QR factors of A'.
class NullSpaceSolver {
public:
    NullSpaceSolver(TX_context* ctx, BarrierState& b)
        : ctx_(ctx), b_(b), n_(b.layout.primalLength), m_(b.layout.mSys) {}
    // v (n): the minimum-norm solution of A v = h (m).
    void minNorm(const double* h, double* v) {
        if (denseQr(ctx_)) {
            DenseQRStore& q = b_.qr;
            qrMinNormSolve(ctx_, n_, m_, q.rank, q.a, q.q, n_, q.invPerm, h, v);
            return;
        }
        ready();
        solve(zeroN_.data(), h, v);
    }
    // a (n): the primal part of [I A'; A 0] [a; w] = [z; 0], the projection
    // of z onto the null space of A.
    void project(const double* z, double* a) {
        if (denseQr(ctx_)) {
            qrNullSpaceProject(ctx_, n_, b_.qr.rank, b_.qr.q, z, a);
            return;
        }
        ready();
        solve(z, zeroM_.data(), a);
    }

private:
    // The work comes with the first solve, after parked AUG factors are
    // rebuilt: a factorisation need not run beside it. An AUG solve without
    // refinement reads only its first work vector; one through the KKT
    // storage reads all four.
    void ready() {
        const size_t full = static_cast<size_t>(n_) + static_cast<size_t>(m_);
        const size_t need = (throughKkt() ? 4 : 1) * full;
        if (work_.size() >= need && !cons_.empty()) return;
        unparkForAugSolve(ctx_);
        work_.resize(std::max(work_.size(), need));
        if (cons_.empty()) {
            zeroN_.assign(static_cast<size_t>(n_), 0.0);
            zeroM_.assign(static_cast<size_t>(m_), 0.0);
            cons_.resize(std::max<size_t>(static_cast<size_t>(m_), 1));
        }
    }
    bool throughKkt() const { return ctx_->augSystem && ctx_->augSystem->solvedThroughKkt; }
    void solve(const double* f, const double* h, double* v) {
        const size_t full = static_cast<size_t>(n_) + static_cast<size_t>(m_);
        double* w = work_.data();
        const bool four = work_.size() >= 4 * full;
        solveaug(ctx_, v, cons_.data(), f, h, w, four ? w + full : nullptr, four ? w + 2 * full : nullptr,
                 four ? w + 3 * full : nullptr, 0);
    }
    TX_context* ctx_;
    BarrierState& b_;
    int32_t n_, m_;
    std::vector<double> work_, zeroN_, zeroM_, cons_;
};

// The products with the barrier Jacobian.
struct Jacobian {
    TX_context* ctx;
    const BarrierState& b;
    // out (m) = A v
    void times(const double* v, double* out) const {
        coordMatVec(ctx, 0, b.layout.primalLength, b.layout.mSys, b.jac.nnz, b.jac.values, b.jac.rowIndex,
                    b.jac.colIndex, v, out);
    }
    // out (n) = A' v
    void transposeTimes(const double* v, double* out) const {
        coordMatTransVec(ctx, 0, b.layout.primalLength, b.layout.mSys, b.jac.nnz, b.jac.values, b.jac.rowIndex,
                         b.jac.colIndex, v, out);
    }
    // ||c + A v||, with the work vector r (m)
    double residualNorm(const double* c, const double* v, double* r) const {
        const int32_t m = b.layout.mSys;
        times(v, r);
        for (int32_t i = 0; i < m; ++i) r[i] += c[i];
        return norm(m, r);
    }
};

// The largest fraction t <= 1 of a step v for which every slack entry stays
// at or above -bound: min over v_i < -bound of -bound / v_i (at least 0).
double slackFraction(const BarrierLayout& L, const double* v, double bound) {
    double t = 1.0;
    for (int32_t i = L.primalLength - L.slackCount; i < L.primalLength; ++i)
        if (v[i] < -bound) t = std::min(t, -bound / v[i]);
    return std::max(t, 0.0);
}

// The dogleg fraction w in [0, 1] of the segment from the Cauchy step (squared
// norm cc) to the Newton step (squared norm nn, vN'vC = u) at which the
// segment leaves the radius W.
double doglegFraction(double W, double cc, double nn, double u) {
    if (nn <= W * W) return 1.0;
    const double e = cc + nn - 2.0 * u;
    const double room = W * W - cc;
    if (e <= 0.0 || room <= 0.0) return 0.0;
    return (std::sqrt(room * e + (u - cc) * (u - cc)) - (u - cc)) / e;
}

// The angle statistic: the largest angle between the Newton and Cauchy
// directions seen in the iteration.
void recordAngle(BarrierState& b, double nvc, double cc, double nn) {
    const double denom = std::sqrt(cc * nn);
    const double cosine = denom > 0.0 ? std::min(1.0, std::fabs(nvc) / denom) : 1.0;
    b.normalStepAngle = std::max(b.normalStepAngle, std::acos(cosine) * kDegreesPerRadian);
}

// The normal step of the CG path with slack bounds (variants 0 and 1).
class NormalStep {
public:
    NormalStep(TX_context* ctx, int32_t variant)
        : ctx_(ctx),
          b_(stateOf(ctx)),
          L_(b_.layout),
          n_(L_.primalLength),
          m_(L_.mSys),
          variant_(variant),
          jac_{ctx, b_},
          solver_(ctx, b_),
          g_(static_cast<size_t>(n_)),
          vC_(static_cast<size_t>(n_)),
          a_(static_cast<size_t>(n_)),
          rWork_(static_cast<size_t>(m_)),
          mWork_(static_cast<size_t>(m_)) {
        if (variant_ == 1) {
            if (!b_.complNormalStep) allocExactly(ctx, &b_.complNormalStep, n_);
            if (!b_.complNewtonStep) allocExactly(ctx, &b_.complNewtonStep, n_);
            step_ = b_.complNormalStep;
            vN_ = b_.complNewtonStep;
        } else {
            step_ = b_.dn;
            vN_ = cgSlot(ctx, b_, kCgSlotSavedNewton);
        }
    }

    void run() {
        const double* c = b_.residual;
        W_ = kNormalShare * b_.barrierRadius;
        V_ = 0.5 * b_.tau;
        X_ = dot(m_, c, c);
        if (variant_ == 1) {
            complementarityTerms();
            X_ += U_ * U_;
            b_.complResidualNorm = std::sqrt(X_);
        }
        setType(0);

        const bool plain = plainGradient();
        if (plain) {
            jac_.transposeTimes(c, g_.data());
        } else {
            heldRowsGradient();
        }
        const double gNorm = norm(n_, g_.data());
        if (gNorm < kTinyGradient) {
            zeroStep(kNormalZero);
            if (variant_ == 0) std::fill(vN_, vN_ + n_, 0.0);
            return;
        }

        // Cauchy step.
        double gamma = gNorm * gNorm;
        if (!plain) gamma = heldGamma_;
        jac_.times(g_.data(), mWork_.data());
        double kappa = dot(m_, mWork_.data(), mWork_.data());
        if (variant_ == 1) kappa += zf_ * zf_;
        boundary_ = gNorm * gamma > W_ * kappa;
        if (boundary_) {
            N_ = W_ / gNorm;
            M_ = W_ * W_;
        } else {
            N_ = kappa > 0.0 ? gamma / kappa : 0.0;
            M_ = gNorm * gNorm * N_ * N_;
        }
        gamma_ = gamma;
        kappa_ = kappa;
        for (int32_t j = 0; j < n_; ++j) vC_[static_cast<size_t>(j)] = -N_ * g_[static_cast<size_t>(j)];

        newtonStep();
        const double nn = dot(n_, vN_, vN_);
        newtonShorter_ = nn < M_;
        double l = 0.0;
        double rho = X_;
        if (newtonShorter_) {
            rho = cauchyWithBounds();
        } else {
            recordAngle(b_, dot(n_, vN_, vC_.data()), M_, nn);
            const double bound = slackFraction(L_, vN_, V_);
            l = std::min(bound, W_ / std::sqrt(nn));
            if (relNearlyEqual(l, 1.0, 1e-15)) {
                copyTo(n_, vN_, step_);
                setType(kNormalNewton);
                squaredNorm(nn);
                residualCheck();
                return;
            }
            rho = boundary_ ? cauchyWithBounds() : dogleg(nn);
        }
        if (rho > X_ * (1.0 - l) * (1.0 - l)) {
            for (int32_t j = 0; j < n_; ++j) step_[j] = l * vN_[j];
            setType(kNormalNewtonScaled);
        }
        squaredNorm(dot(n_, step_, step_));
        residualCheck();
    }

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const int32_t n_, m_;
    const int32_t variant_;
    Jacobian jac_;
    NullSpaceSolver solver_;
    std::vector<double> g_, vC_, a_, rWork_, mWork_;
    double* step_ = nullptr;
    double* vN_ = nullptr;
    double W_ = 0.0, V_ = 0.0, X_ = 0.0;
    double U_ = 0.0;              // variant 1: the complementarity sum
    const double* z_ = nullptr;   // variant 1: its gradient
    std::vector<double> zLocal_;
    double sigma_ = 0.0;          // variant 1: the bordering pivot
    bool bordered_ = false;       // a_ and sigma_ are formed
    double zf_ = 0.0;             // variant 1: z'f
    double heldGamma_ = 0.0;
    double gamma_ = 0.0, kappa_ = 0.0, N_ = 0.0, M_ = 0.0;
    bool boundary_ = false;
    bool newtonShorter_ = false;
    double cauchyT_ = 1.0;

    void setType(int32_t type) {
        if (variant_ == 0)
            b_.normalStepType = type;
        else
            b_.complNormalStepType = type;
    }
    void squaredNorm(double v) {
        if (variant_ == 0)
            b_.normalStepSquaredNorm = v;
        else
            b_.complNormalStepSquaredNorm = v;
    }
    void store(double reduction, double residualNorm) {
        if (variant_ == 0) {
            b_.normalPredictedReduction = reduction;
            b_.normalResidualNorm = residualNorm;
        } else {
            b_.complNormalPredictedReduction = reduction;
            b_.complNormalResidualNorm = residualNorm;
        }
    }
    void zeroStep(int32_t type) {
        std::fill(step_, step_ + n_, 0.0);
        squaredNorm(0.0);
        store(0.0, std::sqrt(X_));
        setType(type);
    }

    void complementarityTerms() {
        const CompPairSet pairs = barrierCompPairs(b_);
        U_ = compProductSum(ctx_, pairs, b_.x);
        if (b_.compGradPlain) {
            z_ = b_.compGradPlain;
            return;
        }
        zLocal_.assign(static_cast<size_t>(n_), 0.0);
        CompPenaltyState unit = b_.compPenalty;
        unit.unitWeight = 1;
        addCompPenaltyGradient(ctx_, pairs, unit, b_.x, zLocal_.data());
        z_ = zLocal_.data();
    }

    // The plain gradient A'c serves unless some rows must keep their
    // linearisation (held rows) or the model has complementarity pairs.
    bool plainGradient() const {
        const bool feasible = b_.feasibleMode != 0;
        if (b_.stayFeasible && feasible && (L_.mEq > 0 || L_.nFixed > 0)) return false;
        if (b_.conHonour && feasible) return false;
        if (ctx_->effectiveHonorbnds == 1 && L_.conRows > 0) return false;
        if (penalisedMode(b_)) return false;
        return b_.compPairCount == 0;
    }

    // q = A A'c with the held rows cleared; the gradient is the minimum-norm
    // solution of A g = q, bordered with the complementarity row in variant 1.
    void heldRowsGradient() {
        std::vector<double> atc(static_cast<size_t>(n_)), q(static_cast<size_t>(m_));
        jac_.transposeTimes(b_.residual, atc.data());
        heldRowsGradientRhs(atc.data(), q.data());
        solver_.minNorm(q.data(), g_.data());
        if (variant_ == 0) {
            heldGamma_ = dot(n_, atc.data(), atc.data());
            return;
        }
        // f = A'c + U z; [A; z'] g = [q; z'f].
        for (int32_t j = 0; j < n_; ++j) atc[static_cast<size_t>(j)] += U_ * z_[j];
        heldGamma_ = dot(n_, atc.data(), atc.data());
        zf_ = dot(n_, z_, atc.data());
        border();
        const double t = (zf_ - dot(n_, z_, g_.data())) / sigma_;
        for (int32_t j = 0; j < n_; ++j) g_[static_cast<size_t>(j)] -= t * a_[static_cast<size_t>(j)];
    }

    void heldRowsGradientRhs(const double* atc, double* q) {
        jac_.times(atc, q);
        if (b_.feasibleMode) {
            for (int32_t row = L_.ineqRowStart(); row < L_.coneRowStart(); ++row) {
                const int32_t con = b_.constraintOfRow[row];
                const bool honoured = b_.conHonour && con >= 0 && b_.conHonour[con] == 1;
                if (b_.stayFeasible || honoured) q[row] = 0.0;
            }
        }
        for (int32_t k = 0; k < L_.nFixed; ++k)
            if (b_.honourBounds && b_.honourBounds[b_.fixedVar[k]] == 1) q[L_.fixedRowStart() + k] = 0.0;
    }

    // a = P z and sigma = -a'z, kept away from zero by the AUG system's
    // regularisation of its constraint block.
    void border() {
        if (bordered_) return;
        solver_.project(z_, a_.data());
        double sigma = -dot(n_, a_.data(), z_);
        const double reg = ctx_->augSystem ? ctx_->augSystem->eqRegularization : 0.0;
        const double shift = reg > 0.0 ? reg : kSigmaShift;
        if (sigma >= 0.0 && sigma < kSigmaFloor)
            sigma += shift;
        else if (sigma < 0.0 && sigma > -kSigmaFloor)
            sigma -= shift;
        sigma_ = sigma;
        bordered_ = true;
    }

    void newtonStep() {
        // After a rejected step the Newton step of the same iterate is still good.
        const bool reuse =
            b_.afterRejection && (ctx_->effectiveAlgorithm == kAlgorithmCg || b_.rejectionsInRow >= 1);
        if (reuse) return;
        solver_.minNorm(b_.residual, vN_);
        if (variant_ == 1) {
            border();
            const double t = (U_ - dot(n_, z_, vN_)) / sigma_;
            for (int32_t j = 0; j < n_; ++j) vN_[j] -= t * a_[static_cast<size_t>(j)];
        }
        for (int32_t j = 0; j < n_; ++j) vN_[j] = -vN_[j];
    }

    // Step 9: the Cauchy step cut by the slack bounds; its predicted squared residual.
    double cauchyWithBounds() {
        const double t = slackFraction(L_, vC_.data(), V_);
        cauchyT_ = t;
        for (int32_t j = 0; j < n_; ++j) step_[j] = t * vC_[static_cast<size_t>(j)];
        setType(t < 1.0 ? kNormalCauchyCut : kNormalCauchy);
        return X_ - 2.0 * gamma_ * N_ * t + kappa_ * (N_ * t) * (N_ * t);
    }

    // Step 8: the dogleg point, cut by the slack bounds, or the cut Cauchy step
    // when the bounds leave no part of the segment.
    double dogleg(double nn) {
        const double u = dot(n_, vN_, vC_.data());
        const double w = doglegFraction(W_, M_, nn, u);
        double v = w, lo = 0.0;
        for (int32_t i = n_ - L_.slackCount; i < n_; ++i) {
            const double c = vC_[static_cast<size_t>(i)], d = vN_[i] - c;
            if (c >= -V_) {
                if (d < 0.0) v = std::min(v, -(c + V_) / d);
            } else if (d > 0.0) {
                lo = std::max(lo, -(c + V_) / d);
            } else {
                return cauchyWithBounds();
            }
        }
        if (lo > v) return cauchyWithBounds();
        for (int32_t j = 0; j < n_; ++j) {
            const double c = vC_[static_cast<size_t>(j)];
            step_[j] = c + v * (vN_[j] - c);
        }
        setType(v < w ? kNormalDoglegCut : kNormalDogleg);
        return (X_ - gamma_ * N_) * (1.0 - v) * (1.0 - v);
    }

    double reduction(double* residualNorm) {
        const double r = jac_.residualNorm(b_.residual, step_, rWork_.data());
        if (variant_ == 0) {
            *residualNorm = r;
            return norm(m_, b_.residual) - r;
        }
        const double row = dot(n_, z_, step_) + U_;
        *residualNorm = std::sqrt(r * r + row * row);
        return std::sqrt(X_) - *residualNorm;
    }

    // Steps 11 and 12: the step must reduce the linearised residual; else the
    // cut Cauchy step, else none.
    void residualCheck() {
        double rNorm = 0.0;
        double red = reduction(&rNorm);
        if (red > 0.0) {
            store(red, rNorm);
            return;
        }
        setType(kNormalCauchyFallback);
        if (!(boundary_ || newtonShorter_)) {
            const double t = slackFraction(L_, vC_.data(), V_);
            for (int32_t j = 0; j < n_; ++j) step_[j] = t * vC_[static_cast<size_t>(j)];
            squaredNorm(dot(n_, step_, step_));
            red = reduction(&rNorm);
        }
        if (red > 0.0) {
            store(red, rNorm);
            return;
        }
        zeroStep(kNormalNoReduction);
    }
};

// The alternate normal step: a dogleg without slack bounds, the composite
// step being cut afterwards.
void plainNormalStep(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t n = L.primalLength, m = L.mSys;
    const Jacobian jac{ctx, b};
    double* step = b.dn;
    double* saved = cgSlot(ctx, b, kCgSlotSavedNewton);
    const double* c = b.residual;
    const double W = kNormalShare * b.barrierRadius;
    const double cNorm = norm(m, c);
    std::vector<double> g(static_cast<size_t>(n)), vC(static_cast<size_t>(n)), r(static_cast<size_t>(m));
    jac.transposeTimes(c, g.data());
    const double gamma = dot(n, g.data(), g.data());

    auto finish = [&](int32_t type, double reduction, double residualNorm) {
        b.normalStepType = type;
        b.normalPredictedReduction = reduction;
        b.normalResidualNorm = residualNorm;
        b.normalStepSquaredNorm = dot(n, step, step);
    };
    if (gamma < kTinyPlainGamma) {
        std::fill(step, step + n, 0.0);
        std::fill(saved, saved + n, 0.0);
        finish(kNormalZero, 0.0, cNorm);
        return;
    }
    const double gNorm = std::sqrt(gamma);
    jac.times(g.data(), r.data());
    const double kappa = dot(m, r.data(), r.data());
    int32_t type = kNormalCauchy;
    if ((kappa < 1.0 && DBL_MAX * kappa < gamma) || W * kappa <= gamma * gNorm) {
        for (int32_t j = 0; j < n; ++j) vC[static_cast<size_t>(j)] = -(W / gNorm) * g[static_cast<size_t>(j)];
        std::copy(vC.begin(), vC.end(), step);
        std::fill(saved, saved + n, 0.0);
    } else {
        const double N = kappa > 0.0 ? gamma / kappa : 0.0;
        const double M = gamma * N * N;
        for (int32_t j = 0; j < n; ++j) vC[static_cast<size_t>(j)] = -N * g[static_cast<size_t>(j)];
        if (!b.afterRejection) {
            NullSpaceSolver solver(ctx, b);
            solver.minNorm(c, saved);
            for (int32_t j = 0; j < n; ++j) saved[j] = -saved[j];
        }
        const double* vN = saved;
        const double nn = dot(n, vN, vN);
        if (nn <= M) {
            std::copy(vC.begin(), vC.end(), step);
        } else {
            const double u = dot(n, vN, vC.data());
            recordAngle(b, u, M, nn);
            if (std::fabs(std::min(1.0, W / std::sqrt(nn)) - 1.0) <= 1e-8) {
                copyTo(n, vN, step);
                type = kNormalNewton;
            } else {
                const double w = doglegFraction(W, M, nn, u);
                for (int32_t j = 0; j < n; ++j) step[j] = (1.0 - w) * vC[static_cast<size_t>(j)] + w * vN[j];
                type = kNormalDogleg;
            }
        }
    }
    double rNorm = jac.residualNorm(c, step, r.data());
    if (cNorm - rNorm > 0.0) {
        finish(type, cNorm - rNorm, rNorm);
        return;
    }
    std::copy(vC.begin(), vC.end(), step);
    rNorm = jac.residualNorm(c, step, r.data());
    if (cNorm - rNorm > 0.0) {
        finish(kNormalCauchyFallback, cNorm - rNorm, rNorm);
        return;
    }
    std::fill(step, step + n, 0.0);
    finish(kNormalNoReduction, 0.0, cNorm);
}

// ---------------------------------------------------------------- tangential step

class TangentialStep {
public:
    explicit TangentialStep(TX_context* ctx)
        : ctx_(ctx),
          b_(stateOf(ctx)),
          L_(b_.layout),
          o_(ctx->options),
          n_(L_.primalLength),
          m_(L_.mSys),
          jac_{ctx, b_},
          y_(static_cast<size_t>(m_)),
          cgVectors_(ctx, 4 * static_cast<size_t>(n_)) {
        firstIterate_ = cgSlot(ctx, b_, kCgSlotFirstIterate);
        savedTangential_ = cgSlot(ctx, b_, kCgSlotSavedTangential);
        hv_ = cgVectors_.data();
    }

    int run() {
        b_.tangentialRadiusSq = b_.barrierRadius * b_.barrierRadius - b_.normalStepSquaredNorm;
        if (b_.tangentialRadiusSq < 0.0) {
            if (o_.debug == 1) printMessage(ctx_, "ERROR: negative trust region radius for tangential step!\n");
            b_.tangentialRadiusSq = 0.0;
        }
        b_.tangentialPredictedReduction = 0.0;
        bool dogleg = b_.multipliersFromStep == 1;
        bool doglegChecked = false;
        for (;;) {
            int32_t undefined = 0;
            if (dogleg) {
                undefined = doglegMode();
            } else if (normalMode() != 0) {
                return 1;
            }
            undefined += zeroNonFinite(n_, b_.dt);
            if (undefined > 0 && o_.debug == 1)
                printMessage(ctx_, "WARNING: Zustep undefined (%d components)\n", undefined);
            const bool productFailed = slackBounds(dogleg) != 0;
            if (productFailed && !dogleg) return 1;
            if (!dogleg) break;
            // The dogleg mode: a regularised KKT step may spoil the residual
            // reduction of the normal step; the plain projected CG then takes over.
            if (kktRegularized() && !productFailed) {
                doglegChecked = true;
                b_.tangentialPredictedReduction = compositeReduction();
                if (b_.tangentialPredictedReduction < 0.0) {
                    b_.multipliersFromStep = 0;
                    b_.firstIterateOnly = 0;
                    dogleg = false;
                    continue;
                }
            }
            if (!b_.normalStepReused) multiplierFraction();
            if (productFailed) return 1;
            break;
        }
        for (int32_t j = 0; j < n_; ++j) b_.dx[j] = b_.dn[j] + b_.dt[j];
        b_.infeasReduction = dogleg && doglegChecked ? b_.tangentialPredictedReduction : b_.normalPredictedReduction;
        if (dogleg)
            for (int32_t i = 0; i < m_; ++i) b_.lambdaTrial[i] = b_.lambda[i] + b_.dlambda[i];
        return 0;
    }

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const OptionsBlock& o_;
    const int32_t n_, m_;
    Jacobian jac_;
    std::vector<double> y_;
    // The CG's Hessian product, residual, projected residual and direction:
    // every CG starts them afresh, so they live only as long as the step and
    // are not held through the factorisations of the next iteration.
    TrackedArray<double> cgVectors_;
    double* firstIterate_ = nullptr;
    double* savedTangential_ = nullptr;
    double* hv_ = nullptr;

    bool kktRegularized() const { return ctx_->kktSystem && ctx_->kktSystem->eqRegularization > kKktRegularized; }
    bool shiftStep() const { return b_.shiftPending && ctx_->effectiveBarInitpt == 1; }

    static int32_t zeroNonFinite(int32_t n, double* v) {
        int32_t bad = 0;
        for (int32_t j = 0; j < n; ++j)
            if (!std::isfinite(v[j])) v[j] = 0.0, ++bad;
        return bad;
    }

    ProjectedCGArgs cgArgs() {
        ProjectedCGArgs a{};
        a.n = n_;
        a.m = m_;
        a.nnzA = b_.jac.nnz;
        a.aValues = b_.jac.values;
        a.aRows = b_.jac.rowIndex;
        a.aCols = b_.jac.colIndex;
        a.rowWeights = b_.jacRowSquaredNorms;
        a.c = b_.gBarHDn;
        a.lambda = b_.lambda;
        a.radiusSq = b_.tangentialRadiusSq;
        a.x = b_.dt;
        a.firstIterate = firstIterate_;
        a.hv = hv_;
        a.r = cgVectors_.data() + n_;
        a.g = cgVectors_.data() + 2 * int64_t{n_};
        a.p = cgVectors_.data() + 3 * int64_t{n_};
        a.y = y_.data();
        a.code = &b_.cgTerminationCode;
        a.iterations = &b_.cgIterationsOfStep;
        a.analysisRequest = ctx_->augSystem ? &ctx_->augSystem->analysisNeeded : nullptr;
        // The line search's vectors (primalLength + mSys, one block) are dead
        // until the search that follows the step.
        ensureSearchArrays(ctx_, b_);
        a.augWork = b_.secondStep;
        return a;
    }

    int projectedCg() {
        b_.cgTerminationCode = 0;
        return projectedCGStep(ctx_, cgArgs());
    }

    // Step 3: the projected CG in the remaining radius. 0, or 1 when the solve
    // must stop (time limit, failed Hessian product).
    int normalMode() {
        if (!b_.augFactored && b_.augThroughKkt) {
            barrierFactorKktForAug(ctx_);
            ctx_->augSystem->factorsCurrent = 1;
            b_.augFactored = 1;
        }
        const int rc = projectedCg();
        if (rc < 0) {
            ctx_->work.returnCode = b_.lastTestFeasible ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
            return 1;
        }
        if (rc > 0) return 1;
        if (shiftStep())
            for (int32_t i = 0; i < m_; ++i) b_.dlambda[i] = -(b_.lambda[i] + y_[static_cast<size_t>(i)]);
        return 0;
    }

    // Step 2: one CG iteration and the step of the factorised KKT system,
    // joined by a dogleg in the remaining radius. Returns the count of
    // non-finite entries replaced in the CG iterate.
    int32_t doglegMode() {
        b_.firstIterateOnly = 1;
        b_.cgIterationsOfStep = 0;
        const double radiusSq = b_.tangentialRadiusSq;
        int32_t undefined = 0;
        if (b_.normalStepReused) {
            const double ff = dot(n_, firstIterate_, firstIterate_);
            if (ff > radiusSq) scale(n_, std::min(1.0, std::max(0.0, std::sqrt(radiusSq / ff))), firstIterate_);
            copyTo(n_, savedTangential_, b_.dt);
        } else {
            projectedCg();  // its outcome is not needed: the KKT step decides
            if (b_.cgTerminationCode == kCgZero) {
                std::fill(b_.dt, b_.dt + n_, 0.0);
                std::fill(b_.dlambda, b_.dlambda + m_, 0.0);
            } else {
                kktStep();
                copyTo(n_, b_.dt, savedTangential_);
            }
            undefined += zeroNonFinite(n_, b_.dt) + zeroNonFinite(n_, firstIterate_);
        }
        const double dd0 = dot(n_, b_.dt, b_.dt);
        if (dd0 > radiusSq) {
            std::vector<double> D(static_cast<size_t>(n_));
            for (int32_t j = 0; j < n_; ++j) D[static_cast<size_t>(j)] = b_.dt[j] - firstIterate_[j];
            const double dd = dot(n_, D.data(), D.data());
            const double ff = dot(n_, firstIterate_, firstIterate_);
            const double fd = dot(n_, firstIterate_, D.data());
            double t = dd > 0.0 ? (std::sqrt(std::max(0.0, (radiusSq - ff) * dd + fd * fd)) - fd) / dd : 0.0;
            if (!std::isfinite(t)) t = 0.0;
            if (t < 1.0)
                for (int32_t j = 0; j < n_; ++j) b_.dt[j] = firstIterate_[j] + t * D[static_cast<size_t>(j)];
        }
        return undefined;
    }

    // [H A'; A 0] [dt; -dlambda] = [-(c - A'lambda); 0] on the KKT factors of
    // the direct step.
    void kktStep() {
        KKTSystem& kkt = *ctx_->kktSystem;
        if (b_.augThroughKkt && kkt.kktHoldsAug) {
            kkt.kktHoldsAug = 0;
            barrierKKTassemble(ctx_, 0);
            barrierKKTfactor(ctx_, kkt.dim + 1);
            b_.augFactored = 0;  // the AUG factors are gone
        }
        const size_t full = static_cast<size_t>(n_) + static_cast<size_t>(m_);
        const size_t work = static_cast<size_t>(kktSolveWorkLength(ctx_));
        // The CG's own vectors are dead once its iteration is done (every CG
        // starts them afresh, and the Hessian product is written before it
        // is read): the solve's right-hand side and work vectors take their
        // place as far as they fit, beside the KKT factors.
        const size_t lengths[4] = {full, work, work, work};
        const size_t room = 4 * static_cast<size_t>(n_);
        size_t inPlace = 0, spilled = 0;
        int32_t fitting = 0;
        while (fitting < 4 && inPlace + lengths[fitting] <= room) inPlace += lengths[fitting++];
        for (int32_t k = fitting; k < 4; ++k) spilled += lengths[k];
        std::fill(cgVectors_.data(), cgVectors_.data() + inPlace, 0.0);
        std::vector<double> spill(spilled, 0.0);
        double* v[4];
        for (size_t k = 0, at = 0, out = 0; k < 4; ++k) {
            if (static_cast<int32_t>(k) < fitting) {
                v[k] = cgVectors_.data() + at;
                at += lengths[k];
            } else {
                v[k] = spill.data() + out;
                out += lengths[k];
            }
        }
        double* rhs = v[0];
        copyTo(n_, b_.gBarHDn, rhs);
        if (m_ > 0) {
            std::vector<double> jtl(static_cast<size_t>(n_));
            jac_.transposeTimes(b_.lambda, jtl.data());
            for (int32_t j = 0; j < n_; ++j) rhs[j] -= jtl[static_cast<size_t>(j)];
        }
        for (int32_t j = 0; j < n_; ++j) rhs[j] = -rhs[j];
        barrierKKTsolve(ctx_, b_.dt, b_.dlambda, rhs, v[1], v[2], v[3], 0, 0);
    }

    // q(v) = c'v + 0.5 v'Hv; 1 when the Hessian product failed.
    int modelValue(const double* v, double* out) {
        if (lagrHessVecProduct(ctx_, b_.x, v, hv_, b_.lambda) != 0) return 1;
        *out = dot(n_, b_.gBarHDn, v) + 0.5 * dot(n_, v, hv_);
        return 0;
    }

    // min(1, min over slack entries with dn_j + v_j < -tau of -(dn_j + tau) / v_j)
    double compositeFraction(const double* v) const {
        const double tau = b_.tau;
        double t = 1.0;
        for (int32_t j = n_ - L_.slackCount; j < n_; ++j)
            if (b_.dn[j] + v[j] < -tau) t = std::min(t, -(b_.dn[j] + tau) / v[j]);
        return t;
    }

    // Step 5: the composite step keeps its slack entries at or above -tau.
    // 1 when a Hessian product failed.
    int slackBounds(bool dogleg) {
        if (b_.alternateNormalStep || L_.slackCount == 0) return 0;
        b_.truncationKind = 0;
        b_.tangentialFraction = 1.0;
        if (b_.cgTerminationCode == kCgZero) return 0;
        b_.firstIterateFraction = 1.0;
        double* dt = b_.dt;
        const double U = compositeFraction(dt);
        b_.tangentialFraction = U;
        const bool simple =
            !dogleg && (b_.cgIterationsOfStep == 1 || b_.cgTerminationCode == kCgIllConditioned);
        if (simple) {
            if (U < 1.0) {
                scale(n_, U, dt);
                b_.truncationKind = 1;
            }
            return 0;
        }
        if (U >= 1.0) return 0;
        double* e = firstIterate_;
        const double d = compositeFraction(e);
        b_.firstIterateFraction = d;
        double qDt = 0.0;
        if (d < 1.0) {
            scale(n_, d, e);
            double qE = 0.0;
            if (modelValue(e, &qE) != 0) return 1;
            b_.truncationModelValue = qE;
            scale(n_, U, dt);
            if (modelValue(dt, &qDt) != 0) return 1;
            if (qDt > qE) {
                copyTo(n_, e, dt);
                b_.truncationKind = 1;
            } else {
                b_.truncationKind = 2;
            }
            return 0;
        }
        // The point of the segment from the first iterate to dt where the
        // first slack reaches its bound.
        const double tau = b_.tau;
        double g = 1.0;
        for (int32_t j = n_ - L_.slackCount; j < n_; ++j)
            if (b_.dn[j] + dt[j] < -tau) g = std::min(g, (-(b_.dn[j] + tau) - e[j]) / (dt[j] - e[j]));
        g = std::max(0.0, g);
        std::vector<double> point(static_cast<size_t>(n_));
        for (int32_t j = 0; j < n_; ++j) point[static_cast<size_t>(j)] = e[j] + g * (dt[j] - e[j]);
        double qB = 0.0;
        if (modelValue(point.data(), &qB) != 0) return 1;
        b_.segmentModelValue = qB;
        scale(n_, U, dt);
        if (modelValue(dt, &qDt) != 0) return 1;
        if (qB < qDt) {
            std::copy(point.begin(), point.end(), dt);
            b_.truncationKind = 3;
        } else {
            b_.truncationKind = 2;
        }
        return 0;
    }

    // The residual reduction of the composite step dn + dt.
    double compositeReduction() {
        std::vector<double> d(static_cast<size_t>(n_)), r(static_cast<size_t>(m_));
        for (int32_t j = 0; j < n_; ++j) d[static_cast<size_t>(j)] = b_.dn[j] + b_.dt[j];
        const double rNorm = jac_.residualNorm(b_.residual, d.data(), r.data());
        if (!complementarityRow(ctx_, b_)) return b_.normalResidualNorm - rNorm;
        const CompPairSet pairs = barrierCompPairs(b_);
        const double U = compProductSum(ctx_, pairs, b_.x);
        std::vector<double> z(static_cast<size_t>(n_), 0.0);
        if (b_.compGradPlain) {
            copyTo(n_, b_.compGradPlain, z.data());
        } else {
            CompPenaltyState unit = b_.compPenalty;
            unit.unitWeight = 1;
            addCompPenaltyGradient(ctx_, pairs, unit, b_.x, z.data());
        }
        const double row = dot(n_, z.data(), d.data()) + U;
        return b_.complResidualNorm - std::sqrt(rNorm * rNorm + row * row);
    }

    // The multiplier step of the dogleg mode keeps the slack multipliers
    // positive: a fraction tau of the way to zero at most.
    void multiplierFraction() {
        for (int32_t i = 0; i < m_; ++i)
            if (!std::isfinite(b_.dlambda[i])) {
                b_.dlambda[i] = 0.0;
                if (o_.debug == 1) printMessage(ctx_, "WARNING: dlambda[%d] undefined\n", i);
            }
        const double tau = b_.tau;
        double e = 1.0;
        forEachPair(L_, [&](int32_t row, int32_t) {
            if (b_.dlambda[row] < 0.0) e = std::min(e, -tau * b_.lambda[row] / b_.dlambda[row]);
        });
        if (e < 1.0) scale(m_, e, b_.dlambda);
    }
};

}  // namespace

void ensureTrustRegionVectors(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    for (double** v : {&b.dn, &b.dt, &b.hDn, &b.gBarHDn})
        if (!*v) allocExactly(ctx, v, b.layout.primalLength);
}

namespace barrier_body {

void barrierNormalStep(TX_context* ctx, int32_t variant) {
    ensureTrustRegionVectors(ctx);
    NormalStep step(ctx, variant);
    step.run();
}

void barrierNormalStepPlain(TX_context* ctx) {
    ensureTrustRegionVectors(ctx);
    plainNormalStep(ctx);
}

void truncateCompositeStep(TX_context* ctx) {
    ensureTrustRegionVectors(ctx);
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t n = L.primalLength, m = L.mSys;
    double a = 1.0;
    for (int32_t j = L.nSys; j < n; ++j)
        if (b.dx[j] < -b.tau) a = std::min(a, -b.tau / b.dx[j]);
    b.compositeTruncation = a;
    if (a >= 1.0) return;
    scale(n, a, b.dn);
    scale(n, a, b.dt);
    scale(n, a, b.dx);
    std::vector<double> r(static_cast<size_t>(m));
    const Jacobian jac{ctx, b};
    b.normalResidualNorm = jac.residualNorm(b.residual, b.dn, r.data());
    b.normalPredictedReduction = norm(m, b.residual) - b.normalResidualNorm;
    b.normalStepSquaredNorm = dot(n, b.dn, b.dn);
    b.infeasReduction = b.normalPredictedReduction;
}

int barrierCGStep(TX_context* ctx) {
    ensureTrustRegionVectors(ctx);
    const bool timed = ctx->options.debug == 1 && ctx->timers;
    if (timed) startTimer(ctx->timers, kTimerCgSteps);
    TangentialStep step(ctx);
    const int rc = step.run();
    if (timed) stopTimer(ctx->timers, kTimerCgSteps);
    return rc;
}

}  // namespace barrier_body
