// The corrector phase of the direct step. After the predictor solve it picks
// the barrier parameter of the step (muDyn: probing, or the quality search of
// sigma), builds corrector right-hand sides (Mehrotra's second-order term,
// damped or full; Gondzio's box targets at the damped point) and solves them
// with the predictor's factors, keeping a corrector only when it does not
// shorten the step.
//
// Slack entries of a primal step are relative (s becomes s (1 + ds~)), so the
// slack row of a pair reads s z ds~ + s dz = target.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_direct.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "linalg/sparse.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

constexpr double kBoxLow = 0.1;  // Gondzio's box around the target: [0.1 mu, 10 mu]
constexpr double kBoxHigh = 10.0;
constexpr double kMuFloor = 3e-16;
constexpr int32_t kMaxCorrectorsRaised = 5;
constexpr int32_t kMaxQualityEvaluations = 25;
// The two fractions add up to 1, and 0.618 squared is about 0.382. That is why the sigma search
// can keep one of its two interior points when it cuts the interval and needs a single new
// evaluation per pass.
constexpr double kGolden = 0.618;
constexpr double kGoldenShort = 0.382;
constexpr double kGrowthLimit = 100.0;  // QCQP: a corrector may not blow the step up beyond this

// Rules counted here get the bare target mu in the slack rows, without a second-order term. Rule 3
// also counts as a Mehrotra rule, so run() adds its solution to the step, while without the
// corrector flag rules 6 and 7 keep theirs apart as a centring direction.
bool isCentringRule(int32_t rule) { return rule == 3 || rule == 6 || rule == 7; }
bool isMehrotraRule(int32_t rule) { return rule >= 3 && rule <= 5; }

double norm2(TX_context* ctx, int32_t n, const double* v) { return n > 0 ? blasDnrm2(ctx, n, v, 1) : 0.0; }

bool allFinite(const double* v, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

struct Lengths {
    double combined = 1.0;
    double primal = 1.0;
    double dual = 1.0;
};

// Measures a direction from the current iterate b.x, b.lambda. The corrector loop passes tau = 1
// so that directions are compared up to the boundary itself; the sigma search passes the real
// fraction b.tau. pairPrimalRatios is filled only for the step that is finally kept.
Lengths stepLengths(TX_context* ctx, double tau, const double* dx, const double* dlambda,
                    double* pairPrimalRatios = nullptr) {
    BarrierState& b = stateOf(ctx);
    Lengths l;
    barrierStepLengths(ctx, tau, b.x, dx, b.lambda, dlambda, &l.combined, &l.primal, &l.dual, pairPrimalRatios,
                       nullptr);
    return l;
}

// Damping of the step lengths in Gondzio mode: the products are measured a
// little beyond the point the step reaches.
double damping(const TX_context* ctx, double alpha) {
    // For alpha in [0, 1] the result is at least alpha and at most 1. A length of 0.4 gives 0.76
    // for a QCQP and 0.9 otherwise; full damping of 1 is reached from about 0.57 and 0.47 on.
    return ctx->problemClass.isQCQP ? std::min(0.2 + 1.4 * alpha, 1.0) : std::min(0.3 + 1.5 * alpha, 1.0);
}

// What formfc and the Hessian product overwrite when they evaluate at a point
// that is not a trial of the line search; put back by the destructor.
class EvaluationSnapshot {
public:
    // Has to be constructed before the evaluation it guards. P_ is a copy of the problem
    // description, so the destructor writes back through the pointers held at construction. The
    // multiplier array is optional and, when present, holds the m row entries followed by n
    // variable entries.
    explicit EvaluationSnapshot(TX_context* ctx)
        : ctx_(ctx), b_(stateOf(ctx)), P_(barrierProblem(ctx)) {
        const int32_t pn = std::max(P_.n, 0), pm = std::max(P_.m, 0);
        x_.assign(P_.x, P_.x + pn);
        c_.assign(P_.c, P_.c + pm);
        if (P_.lambda) lambda_.assign(P_.lambda, P_.lambda + pm + pn);
        objValue_ = *P_.objValue;
        if (ctx->appToPreVar) {
            // The host-space copies the mapping fills around every evaluation.
            appX_.assign(ctx->app_x, ctx->app_x + ctx->app_n);
            appC_.assign(ctx->app_c, ctx->app_c + ctx->app_m);
            appObj_ = ctx->objValue;
        }
        conMinusBound_.assign(b_.conMinusBound, b_.conMinusBound + b_.layout.mSys);
        trialObjValue_ = b_.trialObjValue;
        trialObjPart_ = b_.trialObjPart;
        trialCompValue_ = b_.trialCompValue;
        rowsAtBound_ = b_.rowsAtBound;
        lastFeasTestFailed_ = b_.lastFeasTestFailed;
        lastEvalSucceeded_ = ctx->lastEvalSucceeded;
        statusWord_ = ctx->work.statusWord;
    }
    ~EvaluationSnapshot() {
        std::copy(x_.begin(), x_.end(), P_.x);
        std::copy(c_.begin(), c_.end(), P_.c);
        if (P_.lambda) std::copy(lambda_.begin(), lambda_.end(), P_.lambda);
        *P_.objValue = objValue_;
        if (ctx_->appToPreVar) {
            std::copy(appX_.begin(), appX_.end(), ctx_->app_x);
            std::copy(appC_.begin(), appC_.end(), ctx_->app_c);
            ctx_->objValue = appObj_;
        }
        std::copy(conMinusBound_.begin(), conMinusBound_.end(), b_.conMinusBound);
        b_.trialObjValue = trialObjValue_;
        b_.trialObjPart = trialObjPart_;
        b_.trialCompValue = trialCompValue_;
        b_.rowsAtBound = rowsAtBound_;
        b_.lastFeasTestFailed = lastFeasTestFailed_;
        ctx_->lastEvalSucceeded = lastEvalSucceeded_;
        // A stop the host asked for stays: the loop ends on it.
        if (ctx_->work.statusWord != kStatusFinished) ctx_->work.statusWord = statusWord_;
    }
    EvaluationSnapshot(const EvaluationSnapshot&) = delete;
    EvaluationSnapshot& operator=(const EvaluationSnapshot&) = delete;

private:
    TX_context* ctx_;
    BarrierState& b_;
    BarrierProblem P_;
    std::vector<double> x_, c_, lambda_, appX_, appC_, conMinusBound_;
    double objValue_ = 0.0, appObj_ = 0.0;
    double trialObjValue_, trialObjPart_, trialCompValue_;
    int32_t rowsAtBound_, lastFeasTestFailed_, lastEvalSucceeded_, statusWord_;
};

// QCQP: the primal and constraint rows become the residuals at the damped
// point (x + G dx, lambda + H dlambda), which carry the curvature of the
// constraints that the linearisation misses.
void dampedPointResiduals(TX_context* ctx, const double* x, const double* lambda, const double* dx,
                          const double* dlambda, double G, double H, double* rhs) {
    // The right-hand side is written only after both the function evaluation and the Hessian
    // product have succeeded. On an early return the variable and constraint rows keep the zeros
    // that rhs2ndsystem put there, and the correction then works on the slack targets alone.
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t P = L.primalLength, m = L.mSys;
    std::vector<double> xt(x, x + P), v(static_cast<size_t>(P), 0.0), rt(static_cast<size_t>(m));
    for (int32_t j = 0; j < L.nSys; ++j) {
        v[j] = G * dx[j];
        xt[j] = x[j] + v[j];
    }
    // Slack steps are relative, so the damped slack is a product: with s = 2, ds = -0.5 and G =
    // 0.9 it becomes 2 x 0.55 = 1.1. Their entries in v stay zero, because v is the displacement
    // handed to the Hessian product.
    forEachPair(L, [&](int32_t, int32_t slack) { xt[slack] = x[slack] * (1.0 + G * dx[slack]); });
    if (L.coneEntries > 0) {
        for (int32_t k = 0; k < L.coneEntries; ++k) xt[L.coneEntryStart() + k] += G * dx[L.coneEntryStart() + k];
        SOConeShiftByMargin(ctx, xt.data() + L.coneEntryStart(), b.slackFloor);
    }

    // From here on the evaluation overwrites shared state, and the destructor restores it on every
    // return path below. Declaring this after formfc would save the damped point's values as if
    // they were the iterate's.
    EvaluationSnapshot saved(ctx);
    double value = 0.0;
    if (formfc(ctx, xt.data(), &value, rt.data()) != 0 || !ctx->lastEvalSucceeded) return;
    std::vector<double> lt(static_cast<size_t>(m)), hv(static_cast<size_t>(P)), r(static_cast<size_t>(P));
    for (int32_t i = 0; i < m; ++i) lt[i] = lambda[i] + H * dlambda[i];
    if (lagrHessVecProduct(ctx, xt.data(), v.data(), hv.data(), lt.data()) != 0) return;
    barrierDualResidual(ctx, b.gBar, lt.data(), r.data());
    // r is built from the gradient gBar and the damped multipliers; hv adds the change of the
    // Lagrangian gradient along the damped step. Only the first nSys entries are replaced, so the
    // slack rows keep their box targets.
    for (int32_t j = 0; j < L.nSys; ++j) rhs[j] = -(r[j] + hv[j]);
    for (int32_t i = 0; i < m; ++i) rhs[P + i] = -rt[i];
}

// ---------------------------------------------------------------- the phase

BarrierState* searchVectors(TX_context* ctx) {
    // Called from the constructor's initialiser list so that the arrays exist before corrDx_ and
    // corrDl_ copy their addresses. Members are initialised in declaration order, so corrDx_ must
    // stay declared ahead of corrDl_, whose initialiser reads secondDlambda directly.
    BarrierState& b = stateOf(ctx);
    ensureSearchArrays(ctx, b);
    return &b;
}

class CorrectorPhase {
public:
    CorrectorPhase(TX_context* ctx, bool correctorFlag, double centrality, double average)
        : ctx_(ctx),
          b_(stateOf(ctx)),
          L_(b_.layout),
          o_(ctx->options),
          P_(L_.primalLength),
          m_(L_.mSys),
          total_(static_cast<size_t>(P_) + static_cast<size_t>(m_)),
          flag_(correctorFlag),
          centrality_(centrality),
          average_(average),
          rule_(ctx->effectiveBarMurule),
          log_(directStepLog(ctx)),
          rhs_(ctx, total_),
          w2_(ctx, static_cast<size_t>(kktSolveWorkLength(ctx))),
          w3_(ctx, static_cast<size_t>(kktSolveWorkLength(ctx))),
          w4_(ctx, static_cast<size_t>(kktSolveWorkLength(ctx))),
          corrDx_(searchVectors(ctx)->secondStep),
          corrDl_(b_.secondDlambda) {}

    // Each cycle builds a right-hand side, solves for a correction, adds it to the current
    // direction and compares the step lengths of the sum with those in old_. An accepted sum
    // replaces dx and dlambda and becomes the reference for the next cycle. The outcome tells the
    // caller whether a sigma search has to follow, and with which upper limit on mu.
    CorrectorOutcome run() {
        CorrectorOutcome out{0, 0, 0.0};
        int32_t K = std::max(ctx_->effectiveBarMaxcorrectors, 1);
        // k counts the corrections in the step. Centring rules start at -1 so that their first
        // solve, which only supplies the centring part, brings k to 0 and is not reported as a
        // corrector.
        int32_t k = isCentringRule(rule_) ? -1 : 0;
        setUp(K);
        const bool measured = log_ || ctx_->problemClass.isQCQP;
        if (measured) {
            oldNormP_ = norm2(ctx_, P_, b_.dx);
            oldNormD_ = norm2(ctx_, m_, b_.dlambda);
        }
        bool rowOpen = false;
        for (int32_t cycle = 1;; ++cycle) {
            int32_t allInside = 0;
            rhs2ndsystem(ctx_, cycle, flag_ ? 1 : 0, b_.x, b_.lambda, b_.dx, b_.dlambda, rhs_.data(), target_, rule_,
                         old_.primal, old_.dual, &allInside);
            // Can happen only when box targets are in use: no product lies outside the box, so the
            // right-hand side has nothing to correct and a solve would be wasted.
            if (allInside) break;
            if (!solve(rhs_.data())) {
                // An unusable solution is never added: the step stays as it is.
                if (!flag_ && rule_ >= 6) b_.muDyn = b_.mu;
                break;
            }
            ++k;
            if (!flag_ && !isMehrotraRule(rule_)) {
                // Rules 6 and 7: the solution is the centring direction.
                keepCentring();
                out.qualitySearch = 1;
                break;
            }
            if (log_) {
                writeCorrectorRow(log_, k > 1, b_.iterationCount + 1, b_.mu, target_, old_.primal, old_.dual,
                                  oldNormP_, oldNormD_, norm2(ctx_, P_, corrDx_), norm2(ctx_, m_, corrDl_));
                rowOpen = true;
            }
            // The trial direction takes the corrector's place: the correction
            // itself is not read again once it is added.
            double* trialDx = corrDx_;
            double* trialDl = corrDl_;
            for (int32_t j = 0; j < P_; ++j) trialDx[j] = b_.dx[j] + trialDx[j];
            for (int32_t i = 0; i < m_; ++i) trialDl[i] = b_.dlambda[i] + trialDl[i];
            double trialNormP = 0.0, trialNormD = 0.0;
            if (measured) {
                trialNormP = norm2(ctx_, P_, trialDx);
                trialNormD = norm2(ctx_, m_, trialDl);
            }
            // Done before the lengths are measured, so that they belong to the direction that
            // would really be stored.
            zeroHonouredFixedSteps(b_, trialDx);
            const Lengths neu = stepLengths(ctx_, 1.0, trialDx, trialDl);
            // A asks for a gain of at least 1% in the combined length, B that the primal length
            // keeps a tenth, C that the combined length loses no more than 10%. From old lengths
            // 0.5 combined and 0.6 primal, 0.52 and 0.5 satisfy A and B: accept and try another.
            // With 0.46 and 0.5 only B and C hold: accept, then stop.
            const bool A = neu.combined >= 1.01 * old_.combined;
            const bool B = neu.primal >= 0.1 * old_.primal;
            const bool C = neu.combined >= 0.9 * old_.combined;
            const bool growth = ctx_->problemClass.isQCQP &&
                                (trialNormP > kGrowthLimit * oldNormP_ || trialNormD > kGrowthLimit * oldNormD_);
            bool accept = false, goOn = false;
            // The first correction is taken without the gain test, since it carries the
            // second-order and centring terms the predictor lacks; B merely decides whether
            // further ones follow. Later corrections have to pass the tests above and, for a QCQP,
            // the growth limit.
            if (k <= 1) {
                if (o_.strat_warm_start == 1 && !C) {
                    // The corrector shortened the step: centre instead and let
                    // the quality search choose below the probing mu.
                    --k;  // replaced, never applied
                    // The retry overwrites the rejected trial direction in corrDx_ and corrDl_,
                    // while dx and dlambda still hold the unchanged step. If it fails too, the
                    // outcome stays all zero and that step is used without a sigma search.
                    if (centringRetry()) {
                        out.qualitySearch = b_.predictorCorrectorActive ? 1 : 0;
                        out.afterFailedCorrector = 1;
                        out.muMax = b_.muDyn;
                    }
                    break;
                }
                accept = true;
                goOn = B;
            } else if (A && B) {
                accept = goOn = !growth;
            } else if (!A && B && C) {
                accept = !growth;
            }
            if (accept) {
                // Only the warm-start retry of a later cycle still at k <= 1
                // can send the quality search back to the predictor.
                if (k <= 0 && o_.strat_warm_start == 1 && b_.predictorCorrectorActive) keepPredictor();
                std::copy(trialDx, trialDx + P_, b_.dx);
                std::copy(trialDl, trialDl + m_, b_.dlambda);
                old_ = neu;
                oldNormP_ = trialNormP;
                oldNormD_ = trialNormD;
            } else {
                // A rejected trial also leaves goOn false, so the loop ends here with k back at
                // the number of corrections really contained in dx.
                --k;
            }
            if (!goOn || k >= K || rule_ == 3) break;
        }
        // qualityMuSearch starts its own log row. When it is going to run, a corrector row already
        // begun is closed with a newline, and no plain row start is written.
        if (log_ && !rowOpen && !out.qualitySearch) writeDirectStepRowStart(log_, b_.iterationCount + 1);
        if (log_ && rowOpen && out.qualitySearch) std::fputc('\n', log_);
        // k is still -1 when a centring rule leaves the loop before its first solution was usable,
        // hence the lower limit of 0.
        b_.correctorCount = std::max(k, 0);
        return out;
    }

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const OptionsBlock& o_;
    const int32_t P_, m_;
    const size_t total_;
    const bool flag_;
    const double centrality_, average_;
    const int32_t rule_;
    FILE* log_;
    TrackedArray<double> rhs_, w2_, w3_, w4_;
    // The line search's correction vectors, dead until the search: the
    // correction and the trial direction live there.
    double* const corrDx_;
    double* const corrDl_;
    // The mu that the right-hand sides aim at, fixed once by setUp: the current mu with the
    // corrector flag, the average complementarity for rules outside the Mehrotra group, and the
    // probing muDyn for the others.
    double target_ = 0.0;
    Lengths old_;  // of the direction being corrected
    double oldNormP_ = 0.0, oldNormD_ = 0.0;

    // More correctors when steps stay short.
    void raiseK(int32_t& K, bool resetSmallSteps) {
        if (K < 6) K = kMaxCorrectorsRaised;
        if (o_.bar_maxcorrectors >= 0) K = std::max(std::min(K, o_.bar_maxcorrectors), 1);
        if (resetSmallSteps) b_.smallStepCount = 0;
    }

    // Averages the first count entries of the history. count must be positive, as it is the
    // divisor.
    double meanStepLength(int32_t count) const {
        double sum = 0.0;
        for (int32_t k = 0; k < count; ++k) sum += b_.stepLengthHistory[k];
        return sum / count;
    }

    void setUp(int32_t& K) {
        // With the flag the box targets apply from the first cycle, so old_ must already hold the
        // real lengths of the incoming direction: they set the damping as well as the acceptance
        // tests.
        if (flag_) {
            raiseK(K, false);
            old_ = stepLengths(ctx_, 1.0, b_.dx, b_.dlambda);
            b_.combinedStepLength = old_.combined;
            target_ = b_.mu;
            return;
        }
        // The centring right-hand side does not depend on step lengths for the slack pairs, so
        // full lengths serve as placeholders and no probing is done. Neither muDyn nor tau is
        // touched here.
        if (!isMehrotraRule(rule_)) {
            target_ = average_;
            old_ = Lengths{};
            return;
        }
        const double muPrev = b_.muPrev;
        const double sum = complementaritySums(ctx_, b_.x, b_.lambda, nullptr, nullptr, nullptr);
        double alphaP = 1.0, alphaD = 1.0;
        // The corrector's vectors are free until its first solve.
        double muDyn = probingMuRule(ctx_, b_.x, b_.lambda, b_.dx, b_.dlambda, muPrev, sum, &alphaP, &alphaD,
                                     corrDx_, corrDl_);
        if (alphaP > 0.8 && muDyn > muPrev) {
            // A long affine step needs no larger mu.
            muDyn = muPrev;
            if (K < 6 && centrality_ < 0.01 && o_.bar_maxcorrectors < 0) K = kMaxCorrectorsRaised;
        } else if (muDyn < 0.001 && b_.iterationCount >= 26 &&
                   (b_.optPhaseIterations >= 10 || b_.feasPhaseIterations >= 10)) {
            const double a3 = meanStepLength(3), a10 = meanStepLength(10);
            // Short steps call for a larger mu: a mean of 0.02 over three steps divides by 0.2, so
            // 1e-4 becomes 5e-4, up to the cap bar_maxmu. The increase is limited to a factor of
            // 1000. Nearly full steps allow a cut instead, to a hundredth when ten were long and
            // to a tenth when only the last test on three holds.
            if (b_.smallStepCount > 2)
                muDyn = std::min(muDyn / std::max(std::min(10.0 * a3, 1.0), 0.001), o_.bar_maxmu);
            else if (a10 > 0.99)
                muDyn = std::max(0.01 * muDyn, kMuFloor);
            else if (a3 > 0.99)
                muDyn = std::max(0.1 * muDyn, kMuFloor);
        }
        // Stays below the block above, which reads smallStepCount: this call resets it to 0.
        if (b_.smallStepCount > 2) raiseK(K, true);
        b_.muDyn = muDyn;
        b_.tau = fractionToBoundary(ctx_, muDyn);
        target_ = muDyn;
        // These lengths come from the probing of the uncorrected direction. They scale the damped
        // second-order term in the first right-hand side and are the reference for judging the
        // first corrector.
        old_ = Lengths{std::min(alphaP, alphaD), alphaP, alphaD};
    }

    // The corrector solution of rhs into corrDx_, corrDl_; false when it has
    // a non-finite entry.
    bool solve(double* rhs) {
        barrierKKTsolve(ctx_, corrDx_, corrDl_, rhs, w2_.data(), w3_.data(), w4_.data(), 0, 0);
        return allFinite(corrDx_, P_) && allFinite(corrDl_, m_);
    }

    void keepPredictor() {
        // The first copy wins. Once predictorSaved is set, dx may already contain corrections, and
        // copying it again would lose the pure predictor.
        if (b_.predictorSaved) return;
        if (!b_.predictorDx) allocExactly(ctx_, &b_.predictorDx, P_);
        if (!b_.predictorDlambda) allocExactly(ctx_, &b_.predictorDlambda, m_);
        std::copy(b_.dx, b_.dx + P_, b_.predictorDx);
        std::copy(b_.dlambda, b_.dlambda + m_, b_.predictorDlambda);
        b_.predictorSaved = 1;
    }

    void keepCentring() {
        // A separate copy is needed because corrDx_ and corrDl_ are borrowed from the line search
        // and the next solve overwrites them. The sigma search reads the direction from here.
        if (!b_.centringDx) allocExactly(ctx_, &b_.centringDx, P_);
        if (!b_.centringDlambda) allocExactly(ctx_, &b_.centringDlambda, m_);
        std::copy(corrDx_, corrDx_ + P_, b_.centringDx);
        std::copy(corrDl_, corrDl_ + m_, b_.centringDlambda);
    }

    // The centring direction towards the average complementarity, from the
    // unchanged step. False when its solution is unusable.
    bool centringRetry() {
        int32_t allInside = 0;
        // Passing rule 6 explicitly makes each slack pair's target the average complementarity,
        // whatever rule the phase itself runs with.
        rhs2ndsystem(ctx_, 1, flag_ ? 1 : 0, b_.x, b_.lambda, b_.dx, b_.dlambda, rhs_.data(), average_, 6,
                     old_.primal, old_.dual, &allInside);
        if (!solve(rhs_.data())) return false;
        keepCentring();
        return true;
    }
};

// ---------------------------------------------------------------- the sigma search

// Hessian times the first nSys entries of v: the stored Hessian, or the
// L-BFGS product for the other Hessian options.
void hessianProduct(TX_context* ctx, const double* v, double* out) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t h = ctx->effectiveHessopt;
    if (h == TX_HESSOPT_EXACT || h == TX_HESSOPT_BFGS || h == TX_HESSOPT_SR1 || h == kHessoptGaussNewton) {
        symCoordMatVec(ctx, 0, L.nSys, b.hessNnz, b.hessValues, b.hessRows, b.hessCols, v, out);
        return;
    }
    std::fill(out, out + L.nSys, 0.0);
    lbfgsHessVec(ctx, v, out);
}

}  // namespace

// ---------------------------------------------------------------- rhs2ndsystem

void rhs2ndsystem(TX_context* ctx, int32_t cycle, int32_t correctorFlag, const double* x, const double* lambda,
                  const double* dx, const double* dlambda, double* rhs, double mu, int32_t rule, double stepP,
                  double stepD, int32_t* outAllInside) {
    // Apart from the slack and cone rows the right-hand side is zero, so the solution is a pure
    // correction to a direction that already answers the other rows. The exception is a QCQP box
    // correction, which fills those rows at the end.
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const bool gondzio = cycle > 1 || correctorFlag != 0;
    const bool centring = isCentringRule(rule);
    *outAllInside = gondzio && !centring ? 1 : 0;
    std::fill(rhs, rhs + static_cast<size_t>(L.primalLength) + static_cast<size_t>(L.mSys), 0.0);
    const double G = damping(ctx, stepP), H = damping(ctx, stepD);
    bool outside = false;
    forEachPair(L, [&](int32_t row, int32_t slack) {
        const double s = x[slack], ds = dx[slack], z = lambda[row], dz = dlambda[row];
        // v has two meanings: the complementarity product at the damped point for box targets,
        // otherwise the second-order term the linearised slack row drops. With s = 2, ds = -0.5, z
        // = 0.3, dz = -0.1 the latter is 0.1, and the product at full length is 0.2 x 1 = 0.2.
        const double v = gondzio ? (z + H * dz) * s * (1.0 + G * ds) : dz * s * ds;
        double entry;
        if (centring) {
            entry = mu;
        } else if (rule == 2) {
            entry = v;
        } else if (gondzio) {
            entry = 0.0;
            // The entry moves the product just to the nearer edge of the box, not to mu. With mu =
            // 0.01 a product of 0.0002 gets 0.0008, one of 0.5 gets -0.4 and one of 0.05 gets 0. A
            // product exactly on an edge counts as outside although its entry is zero.
            if (v <= kBoxLow * mu) {
                entry = kBoxLow * mu - v;
                outside = true;
            } else if (v >= kBoxHigh * mu) {
                entry = kBoxHigh * mu - v;
                outside = true;
            }
        } else if (rule == 5) {
            entry = mu - v;
        } else {
            // The second-order term is scaled by both step lengths, since a short step realises
            // only part of it. With mu = 0.01, lengths 0.5 and 0.4 and v = 0.1 the entry is 0.01 -
            // 0.02 = -0.01; rule 5 above would give -0.09.
            entry = mu - stepP * stepD * v;
        }
        rhs[slack] = entry;
    });
    if (L.coneCount > 0)
        SOConeCorrectorRhs(ctx, gondzio, correctorFlag, x, lambda, dx, dlambda, rhs, mu, rule, stepP, stepD, G, H,
                           outAllInside, &outside);
    if (outside) *outAllInside = 0;
    // This costs a function evaluation and a Hessian product, so it is skipped when no product
    // needs correcting. It runs after the slack rows are set and leaves them alone.
    if (gondzio && ctx->problemClass.isQCQP && correctorFlag == 0 && outside)
        dampedPointResiduals(ctx, x, lambda, dx, dlambda, G, H, rhs);
}

// ---------------------------------------------------------------- the phase

CorrectorOutcome predictorCorrectorPhase(TX_context* ctx, int32_t correctorFlag, double centralityRatio,
                                         double averageComplementarity) {
    return CorrectorPhase(ctx, correctorFlag != 0, centralityRatio, averageComplementarity).run();
}

// ---------------------------------------------------------------- quality function

QualityTerms qualityFunction(TX_context* ctx, int32_t afterFailedCorrector, double sigma, const double* dx,
                             const double* dlambda, double alphaP, double alphaD, const double* predictorHd,
                             const double* centringHd) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    QualityTerms q{0.0, 0.0, 0.0, 0.0, 1.0};
    // After a failed corrector only step length matters: lengths of 0.7 and 0.9 give 0.3. Smaller
    // values are better in all three measures of this function.
    if (afterFailedCorrector) {
        q.value = 1.0 - std::min(alphaP, alphaD);
        return q;
    }
    if (b.qualityRuleState == 3) {
        // The merit model of the line search: predicted decrease of the
        // barrier value and of the bound violation.
        double slope = 0.0, curvature = 0.0;
        for (int32_t j = 0; j < L.nSys; ++j) slope += b.gBar[j] * dx[j];
        // dx is predictor + sigma x centring, so its Hessian product follows from the two stored
        // products without a new one per trial. Without them the model is linear.
        if (predictorHd && centringHd)
            for (int32_t j = 0; j < L.nSys; ++j) curvature += dx[j] * (predictorHd[j] + sigma * centringHd[j]);
        // With slope -2, curvature 1 and alphaP = 0.5 the reduction is 1 - 0.125 = 0.875. Negative
        // curvature is ignored, so it cannot make a long step look better than the linear model
        // does.
        double r = -alphaP * slope;
        if (curvature > 0.0) r -= 0.5 * alphaP * alphaP * curvature;
        const double s = b.boundViolation * alphaP;
        // These fields are overwritten by each trial sigma, so the caller has to remember the pair
        // that belongs to the best one.
        b.modelReduction = r;
        b.infeasReduction = s;
        q.value = -r - b.barrierPenalty * s;
        return q;
    }
    const double Sf = b.feasScale > 0.0 ? b.feasScale : 1.0;
    const double So = b.optScale > 0.0 ? b.optScale : 1.0;
    // Linear prediction: a step of length alpha leaves the fraction 1 - alpha of each residual.
    // Both are divided by their scales below before they are squared and added to the scaled
    // average complementarity.
    q.primalPart = b.feasError * (1.0 - alphaP);
    q.dualPart = b.barrierDualInf * (1.0 - alphaD);
    std::vector<double> xt(b.x, b.x + L.primalLength), zt(static_cast<size_t>(L.mSys));
    forEachPair(L, [&](int32_t, int32_t slack) { xt[slack] = std::max(0.0, b.x[slack] * (1.0 + alphaP * dx[slack])); });
    if (L.coneEntries > 0) {
        for (int32_t k = 0; k < L.coneEntries; ++k) xt[L.coneEntryStart() + k] += alphaP * dx[L.coneEntryStart() + k];
        SOConeSetInfeasibleToZero(ctx, xt.data() + L.coneEntryStart());
    }
    for (int32_t i = 0; i < L.mSys; ++i) zt[i] = b.lambda[i] + alphaD * dlambda[i];
    double minimum = 0.0;
    complementarityStats(ctx, xt.data(), zt.data(), 0, &minimum, nullptr, &q.average);
    // The ratio of smallest to average product is 1 for a perfectly centred point. A tiny average
    // would make the division meaningless, so it counts as centred. The ratio is reported but does
    // not enter q.value.
    q.centrality = q.average >= 1e-15 ? minimum / q.average : 1.0;
    const double t = q.primalPart / Sf, u = q.dualPart / So, o = q.average / So;
    q.value = t * t + u * u + o * o;
    return q;
}

// ---------------------------------------------------------------- sigma search

SigmaSearch searchSigma(double sigmaMin, double sigmaMax, int32_t afterFailedCorrector, int32_t variant,
                        const std::function<double(double)>& q) {
    SigmaSearch best{1.0, DBL_MAX, 0};
    int32_t count = 0;
    bool any = false;
    auto evaluate = [&](double sigma) {
        double v = q(sigma);
        if (std::isnan(v)) v = DBL_MAX;  // a trial that cannot be measured is the worst
        ++count;
        // The flag any makes the first trial count even if its value is DBL_MAX, so best.sigma is
        // always a sigma that was evaluated.
        if (!any || v < best.value) {
            best.sigma = sigma;
            best.value = v;
            any = true;
        }
        return v;
    };
    const bool skipUnit = afterFailedCorrector != 0 || sigmaMax <= 1.0;
    double lo, hi;
    // Trials at 1 and 0.99 tell on which side of 1 the measure falls, and only that side is
    // searched: [1, sigmaMax], or [sigmaMin, 0.99]. A tie goes to the upper side.
    if (!skipUnit) {
        const double atOne = evaluate(1.0);
        const double below = evaluate(0.99);
        if (atOne <= below) {
            lo = 1.0;
            hi = std::max(sigmaMax, lo);
        } else {
            hi = 0.99;
            lo = std::min(sigmaMin, hi);
        }
    } else {
        // Counts the two unit trials although they are skipped, which leaves the golden section
        // the same budget on both paths.
        count = 2;
        hi = sigmaMax;
        lo = std::min(sigmaMin, hi);
    }
    const int32_t limit = variant == 3 ? kMaxQualityEvaluations : 12;
    // Below the limit only a narrow interval ends the search, for example [0.496, 0.5], whose
    // width 0.004 is within 1% of 0.5. From the limit on a best value of zero or less ends it, and
    // 25 evaluations end it in any case. For variant 3 the limit is already 25.
    auto done = [&] {
        const bool narrow = hi - lo <= 0.01 * hi;
        if (narrow) return best.value <= 0.0 || count < limit || count >= kMaxQualityEvaluations;
        return count >= limit && (best.value <= 0.0 || count >= kMaxQualityEvaluations);
    };
    double upper = lo + kGolden * (hi - lo);
    double qUpper = evaluate(upper);
    if (done()) {
        best.evaluations = count;
        return best;
    }
    double lower = lo + kGoldenShort * (hi - lo);
    double qLower = evaluate(lower);
    while (!done()) {
        // lower < upper stay inside [lo, hi] with their values beside them. From [1, 11] the
        // points are 4.82 and 7.18; if the lower one is better the interval becomes [1, 7.18],
        // 4.82 serves as the new upper point and only 3.36 is evaluated.
        if (qLower < qUpper) {
            hi = upper;
            upper = lower;
            qUpper = qLower;
            lower = lo + kGoldenShort * (hi - lo);
            qLower = evaluate(lower);
        } else {
            lo = lower;
            lower = upper;
            qLower = qUpper;
            upper = lo + kGolden * (hi - lo);
            qUpper = evaluate(upper);
        }
    }
    best.evaluations = count;
    return best;
}

int32_t qualityMuSearch(TX_context* ctx, int32_t afterFailedCorrector, double averageComplementarity,
                        double* inOutMuMin, double muMax) {
    // Searches the steps predictor + sigma x centring and stores the best one with its lengths, mu
    // and tau. keepCentring must have run before. The centring direction belongs to the average
    // complementarity, so sigma stands for mu = avg x sigma, and avg must not be zero.
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t P = L.primalLength, m = L.mSys;
    const double avg = averageComplementarity;
    if (FILE* log = directStepLog(ctx)) writeQualitySearchRowStart(log, b.iterationCount + 1);
    // dx and dlambda hold the predictor unless the corrector added to them;
    // they are written only once the search has chosen.
    const double* predictorDx = b.predictorSaved ? b.predictorDx : b.dx;
    const double* predictorDlambda = b.predictorSaved ? b.predictorDlambda : b.dlambda;

    // Variant 3 measures curvature: the Hessian times both directions, once.
    std::vector<double> predHd, centHd;
    if (b.qualityRuleState == 3 && !ctx->problemClass.isLP && !afterFailedCorrector) {
        predHd.assign(static_cast<size_t>(L.nSys), 0.0);
        centHd.assign(static_cast<size_t>(L.nSys), 0.0);
        hessianProduct(ctx, predictorDx, predHd.data());
        hessianProduct(ctx, b.centringDx, centHd.data());
    }

    const double floor = std::max(muLowerSafeguard(ctx, *inOutMuMin), b.muMin);
    // A floor of 1e-6 with an average of 1e-3 gives 1e-3. After a failed corrector sigma may
    // exceed neither 1 nor muMax / avg. The last limit keeps sigmaMin at a tenth of sigmaMax or
    // less, so the interval cannot be empty; the matching mu is returned through inOutMuMin.
    double sigmaMin = std::clamp(floor / avg, 1e-8, 0.1);
    double sigmaMax = ctx->options.bar_maxmu / avg;
    if (afterFailedCorrector) sigmaMax = std::min(sigmaMax, std::min(muMax / avg, 1.0));
    sigmaMax = std::min(sigmaMax, 1000.0);
    sigmaMin = std::min(sigmaMin, 0.1 * sigmaMax);
    *inOutMuMin = avg * sigmaMin;

    TrackedArray<double> dx(ctx, static_cast<size_t>(P)), dl(ctx, static_cast<size_t>(m));
    // Fixed during the search so that the trials are measured with the same fraction to the
    // boundary. b.tau is renewed only at the end, from the chosen mu.
    const double tau = b.tau;
    auto form = [&](double sigma) {
        for (int32_t j = 0; j < P; ++j) dx[j] = predictorDx[j] + sigma * b.centringDx[j];
        for (int32_t i = 0; i < m; ++i) dl[i] = predictorDlambda[i] + sigma * b.centringDlambda[i];
        zeroHonouredFixedSteps(b, dx.data());
    };
    double bestValue = DBL_MAX, bestModel = 0.0, bestInfeas = 0.0;
    const SigmaSearch found = searchSigma(sigmaMin, sigmaMax, afterFailedCorrector, b.qualityRuleState,
                                          [&](double sigma) {
                                              form(sigma);
                                              const Lengths l = stepLengths(ctx, tau, dx.data(), dl.data());
                                              const QualityTerms q =
                                                  qualityFunction(ctx, afterFailedCorrector, sigma, dx.data(), dl.data(),
                                                                  l.primal, l.dual, predHd.empty() ? nullptr : predHd.data(),
                                                                  centHd.empty() ? nullptr : centHd.data());
                                              if (q.value < bestValue) {
                                                  bestValue = q.value;
                                                  bestModel = b.modelReduction;
                                                  bestInfeas = b.infeasReduction;
                                              }
                                              return q.value;
                                          });
    // The last trial is usually not the best one, so its model values are replaced. After a failed
    // corrector qualityFunction does not write them, and they are left as they were.
    if (b.qualityRuleState == 3 && !afterFailedCorrector) {
        b.modelReduction = bestModel;
        b.infeasReduction = bestInfeas;
    }

    // The work arrays hold the last trial, so the chosen step is formed again before it is copied.
    // Measuring it once more also fills slackStepRatio for this step.
    form(found.sigma);
    std::copy(dx.data(), dx.data() + P, b.dx);
    std::copy(dl.data(), dl.data() + m, b.dlambda);
    const Lengths l = stepLengths(ctx, tau, b.dx, b.dlambda, b.slackStepRatio);
    b.primalStepLength = l.primal;
    b.dualStepLength = l.dual;
    b.combinedStepLength = std::min(l.primal, l.dual);
    b.muDyn = avg * found.sigma;
    b.tau = fractionToBoundary(ctx, b.muDyn);
    return 0;
}
