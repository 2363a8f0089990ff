// Step acceptance of the barrier loop (phase 9): a trial point is accepted
// when the actual merit reduction is at least 1e-8 of the predicted one. A
// failing direct step is corrected once by a second-order correction and then
// shortened by backtracking (halving, or cubic interpolation on bound-only
// models); the watchdog takes a failing direct step whole for one iteration;
// a relaxed rule accepts steps too small to measure near a solution. The
// weak-Wolfe option brackets the step length instead.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_direct.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_steps.h"
#include "core/interpolation.h"
#include "core/print.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"

using namespace barrier_detail;

// The initialisation frees the search's arrays at every run; whichever step
// first needs the block sizes it.
void ensureSearchArrays(TX_context* ctx, BarrierState& b) {
    if (b.secondStep) return;
    const BarrierLayout& L = b.layout;
    allocExactly(ctx, &b.secondStep, int64_t{L.primalLength} + L.mSys);
    b.secondDlambda = b.secondStep + L.primalLength;
    allocExactly(ctx, &b.trialResidualSaved, L.mSys);
}

namespace {

constexpr double kAcceptRatio = 1e-8;
constexpr int32_t kSocRefineSteps = 4;
// The Newton system is solved for the correction as the direct step solves it.
constexpr int32_t kSocKktRefineSteps = 0;

double norm2(TX_context* ctx, int32_t n, const double* v) { return n > 0 ? blasDnrm2(ctx, n, v, 1) : 0.0; }
double dot(TX_context* ctx, int32_t n, const double* a, const double* b) {
    return n > 0 ? blasDdot(ctx, n, a, 1, b, 1) : 0.0;
}

bool evaluationLimitReached(const TX_context* ctx) {
    return ctx->options.maxfevals > 0 && ctx->counters.funcEvals >= ctx->options.maxfevals;
}

// Keeps residualSquares with the residual of the current point once a search
// leaves the trial behind.
void squaresOfCurrentResidual(BarrierState& b) {
    b.residualSquareSum = 0.0;
    for (int32_t i = 0; i < b.layout.mSys; ++i) {
        b.residualSquares[i] = b.residual[i] * b.residual[i];
        b.residualSquareSum += b.residualSquares[i];
    }
}

// The variables that must honour their bounds (all of them in the
// stay-feasible mode) and the penalty variables of a trial point: the
// variable-only feasibility test with margin 0.
bool honouredVariablesInside(TX_context* ctx, const BarrierState& b, const double* x) {
    const BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    const bool all = b.stayFeasible && b.feasibleMode;
    std::vector<int32_t> kinds(static_cast<size_t>(L.n), 0);
    for (int32_t j = 0; j < L.n; ++j)
        if (all || (b.honourBounds && b.honourBounds[j] == 1)) kinds[j] = P.varKind[j];
    return barrierVarFeasibilityTest(ctx, L.n, L.relaxVarStart(), x, P.varLo, P.varUp, kinds.data(), 0.0) == 1;
}

// When a pass checks those variables before it evaluates the trial.
bool checksVariablesFirst(const TX_context* ctx, const BarrierState& b) {
    return ctx->effectiveHonorbnds == 1 || (b.stayFeasible && b.feasibleMode) || b.penalizedCount > 0 ||
           b.compPairCount > 0;
}

// What the feasibility tests found at a trial point.
struct TrialChecks {
    bool evaluated = false;
    bool allInside = true;
    bool varsInside = true;
    bool consInside = true;
};

class LineSearch {
public:
    explicit LineSearch(TX_context* ctx) : ctx_(ctx), b_(stateOf(ctx)), L_(b_.layout), o_(ctx->options) {}

    int run();
    int runWolfe();

private:
    TX_context* ctx_;
    BarrierState& b_;
    const BarrierLayout& L_;
    const OptionsBlock& o_;
    std::vector<double> step_;
    bool inBounds_ = false;  // x and the trial lie inside the bounds: interpolation may be used
    double slope0_ = 0.0;    // merit slope of the first pass
    // The last two merit-tested trials, for interpolation: merit and length
    // along the unscaled direction.
    double lastMerit_ = 0.0, lastT_ = -1.0;
    double prevMerit_ = 0.0, prevT_ = -1.0;

    bool direct() const { return b_.directStepInUse != 0; }
    int32_t backtrackBudget() const;
    void formTrial();
    void updateInBounds();
    bool withinBounds(const double* x) const;
    int evaluate(TrialChecks* checks, bool variablesChecked);
    int prepareTrial(TrialChecks* checks);
    bool meritTestAllowed(const TrialChecks& c) const;
    void relaxedRule();
    bool acceptable() const;
    int accept(bool socTrial);
    int notAccepted();
    void backtrack(int32_t budget);
};

int32_t LineSearch::backtrackBudget() const {
    int32_t B = std::max(0, o_.linesearch_maxtrials);
    const int32_t interval = ctx_->effectiveBarDirectinterval;
    if (interval >= 0 && b_.consecutiveCgSteps >= interval) B = std::max(B, 10);
    if (ctx_->problemClass.linearlyConstrained || ctx_->problemClass.convexity == 1) B = std::max(B, 6);
    if (L_.coneCount > 0) B = std::max(B, 10);
    if (b_.refinementCount > 0) B = std::max(B, 10);
    if (b_.correctorCount > 0) B = std::max(B, 3);
    return B;
}

void LineSearch::formTrial() {
    step_.resize(static_cast<size_t>(L_.primalLength));
    for (int32_t j = 0; j < L_.primalLength; ++j) step_[j] = b_.stepLength * b_.dx[j];
    std::copy(b_.x, b_.x + L_.primalLength, b_.xTrial);
    formTrialPoint(ctx_, L_.nSys, L_.primalLength, step_.data(), b_.xTrial);
}

bool LineSearch::withinBounds(const double* x) const {
    for (int32_t j = 0; j < L_.nSys; ++j)
        if (!(x[j] >= b_.varLo[j] && x[j] <= b_.varUp[j])) return false;
    return true;
}

void LineSearch::updateInBounds() {
    if (ctx_->problemClass.unconstrained)
        inBounds_ = true;
    else if (ctx_->problemClass.boundConstrained)
        inBounds_ = withinBounds(b_.x) && withinBounds(b_.xTrial);
}

// Evaluates the trial unless a variable that must stay inside its bounds left
// them; -1 when the evaluation failed hard.
int LineSearch::evaluate(TrialChecks* checks, bool variablesChecked) {
    *checks = TrialChecks{};
    b_.trialEvaluated = 0;
    if (!variablesChecked && checksVariablesFirst(ctx_, b_) && !honouredVariablesInside(ctx_, b_, b_.xTrial)) {
        checks->varsInside = false;
        return 0;
    }
    ctx_->work.statusWord = kStatusEvalFC;
    if (formfc(ctx_, b_.xTrial, &b_.trialBarrierValue, b_.trialResidual) != 0) return -1;
    checks->evaluated = true;
    b_.trialEvaluated = ctx_->lastEvalSucceeded ? 1 : 0;
    if (b_.stayFeasible || b_.someConHonoured) {
        const BarrierProblem P = barrierProblem(ctx_);
        const double conMargin = b_.feasibleMode ? 0.0 : o_.bar_feasmodetol;
        const FeasibilityTestResult t = barrierFeasibilityTest(ctx_, b_.xTrial, P.c, 0.0, conMargin, 0);
        checks->allInside = t.allInside != 0;
        checks->varsInside = t.honouredVarsInside != 0;
        checks->consInside = t.honouredConsInside != 0;
    }
    return 0;
}

// The first steps of a pass: prediction, trial point and multipliers,
// evaluation. 1 when the step is no descent step for the merit, -1 when the
// evaluation failed hard, else 0.
int LineSearch::prepareTrial(TrialChecks* checks) {
    meritPredict(ctx_);
    if (!b_.directionOk) return 1;
    formTrial();
    updateInBounds();
    if (direct() || b_.multipliersFromStep)
        for (int32_t i = 0; i < L_.mSys; ++i) b_.lambdaTrial[i] = b_.lambda[i] + b_.stepLength * b_.dlambda[i];
    b_.scaledVariableStepNorm = b_.stepLength * norm2(ctx_, L_.nSys, b_.dx);
    ctx_->work.statusWord = kStatusEvalFC;
    return evaluate(checks, false);
}

bool LineSearch::meritTestAllowed(const TrialChecks& c) const {
    if (!c.evaluated || !b_.trialEvaluated) return false;
    if (b_.stayFeasible && b_.feasibleMode && !c.allInside) return false;
    if (b_.someConHonoured && b_.feasibleMode && !c.consInside) return false;
    if (!c.varsInside) return false;
    return b_.scaledVariableStepNorm < std::max(1e20, o_.bndrange);
}

// A trial that fails the ratio near a solution, barely raises the merit and
// moves the variables by almost nothing is taken, at most five times a solve.
void LineSearch::relaxedRule() {
    const double kkt = std::max(b_.feasError, b_.optError);
    const double optScale = std::max(1.0, b_.optScale);
    if (b_.reductionRatio < kAcceptRatio && b_.trialEvaluated && (kkt < 1e-4 || kkt < 1e-6 * (1.0 + optScale)) &&
        b_.meritTrial < b_.meritCurrent + 1e-4 * std::fabs(b_.meritCurrent) &&
        b_.scaledVariableStepNorm < 1e-4 * (1.0 + b_.xNorm) && b_.relaxedAcceptCount < 5) {
        ++b_.relaxedAcceptCount;
        b_.relaxedAcceptFlag = 1;
    } else {
        b_.relaxedAcceptFlag = 0;
    }
}

bool LineSearch::acceptable() const {
    return b_.reductionRatio >= kAcceptRatio || b_.relaxedAcceptFlag || b_.watchdogState == 1 ||
           (b_.watchdogState == 2 && b_.meritTrial < b_.meritCurrent + 1e-4 * std::fabs(b_.meritCurrent));
}

int LineSearch::accept(bool socTrial) {
    if (ctx_->effectiveBarPenaltyrule == 2 && b_.reductionRatio >= kAcceptRatio) flexPenaltyUpdate(ctx_);
    if (socTrial && b_.socTaken && b_.backtrackCount == 0)
        std::copy(b_.secondStep, b_.secondStep + L_.primalLength, b_.dx);
    b_.backtrackStreak = (b_.backtrackCount > 0 || !direct()) ? b_.backtrackStreak + 1 : 0;
    b_.barrierPhase = kPhaseAccounting;
    b_.stepOutcome = kOutcomeAccepted;
    return 0;
}

int LineSearch::notAccepted() {
    squaresOfCurrentResidual(b_);
    return 0;
}

void LineSearch::backtrack(int32_t budget) {
    if (!b_.directionOk || b_.backtrackCount >= budget) {
        // From a restored point the last pass tests the zero step.
        if (b_.restoredStep) b_.stepLength = std::min(b_.stepLength, 0.0);
        return;
    }
    const int32_t k = ++b_.backtrackCount;
    const int32_t option = ctx_->effectiveLinesearch;
    if (option != 1 && option != 2) return;
    if (k == 1) {
        b_.stepLength = 0.5;
        // After a CG iteration the first cut brings the step back into the trust region.
        if (b_.stepNorm > 0.0 && (b_.stepKind == 1 || b_.stepKind == 3))
            b_.stepLength = std::min(0.5, b_.barrierRadius / b_.stepNorm);
        return;
    }
    const double old = b_.stepLength;
    b_.stepLength = 0.5 * old;
    const double alphaP = b_.primalStepLength;
    if (option == 2 && inBounds_ && alphaP > 0.0 && lastT_ > 0.0 && prevT_ > 0.0 && lastT_ == old * alphaP)
        b_.stepLength =
            cubicInterpStep(ctx_, slope0_, b_.meritCurrent, lastMerit_, lastT_, prevMerit_, prevT_) / alphaP;
}

int LineSearch::run() {
    ensureSearchArrays(ctx_, b_);
    if (ctx_->effectiveLinesearch == 3) return runWolfe();
    const int32_t budget = direct() ? backtrackBudget() : 0;
    const int32_t passes = direct() ? budget + 1 + (b_.restoredStep ? 1 : 0) : 1;

    for (int32_t pass = 1;; ++pass) {
        TrialChecks checks;
        const int trial = prepareTrial(&checks);
        if (pass == 1) slope0_ = b_.directionalDerivative;
        if (trial < 0) return -1;
        if (trial > 0) return notAccepted();

        bool socTrial = false;
        for (;;) {
            if (meritTestAllowed(checks)) {
                std::copy(b_.trialResidual, b_.trialResidual + L_.mSys, b_.trialResidualSaved);
                trialMerit(ctx_);
                if (!(socTrial && b_.backtrackCount == 0)) {
                    prevMerit_ = lastMerit_;
                    prevT_ = lastT_;
                    lastMerit_ = b_.meritTrial;
                    lastT_ = b_.stepLength * primalStepOf(b_);
                }
                meritRatio(ctx_);
                relaxedRule();
                if (b_.reductionRatio < kAcceptRatio && o_.bar_watchdog == 1 && b_.watchdogState == 0 &&
                    b_.trialEvaluated && !b_.relaxedAcceptFlag)
                    b_.watchdogState = watchdogStart(ctx_);
                if (acceptable()) return accept(socTrial);
            } else {
                // Not measured: rejected, whatever the watchdog state.
                b_.actualReduction = -1.0;
                b_.reductionRatio = -1.0;
                b_.relaxedAcceptFlag = 0;
            }

            if (evaluationLimitReached(ctx_)) return notAccepted();
            if (b_.socRule != 0 && !b_.socTried && b_.watchdogState == 0 && L_.coneCount == 0) {
                b_.socTried = 1;
                socDecide(ctx_);
                if (b_.socTaken) {
                    socStep(ctx_);
                    // The next direct step's correctors reuse the correction's vectors.
                    b_.socNorm = norm2(ctx_, L_.primalLength, b_.secondStep);
                    if (!b_.socFailed) {
                        ctx_->work.statusWord = kStatusEvalFC;
                        if (evaluate(&checks, true) < 0) return -1;
                        socTrial = true;
                        continue;
                    }
                }
                if (direct()) backtrack(budget);
            } else if (direct() && b_.watchdogState == 0) {
                backtrack(budget);
            }
            break;
        }
        if (pass >= passes) return notAccepted();
    }
}

// Brackets the step length on the weak Wolfe conditions: sufficient decrease
// of the merit and a directional derivative at most half as steep as at 0.
int LineSearch::runWolfe() {
    const int32_t trials = std::max(0, o_.linesearch_maxtrials);
    const int32_t passes = trials + 1;
    b_.stepLength = 1.0;
    const double g0 = dot(ctx_, L_.primalLength, b_.gBar, b_.dx);
    double lo = 0.0;
    double hi = DBL_MAX;
    BarrierProblem P = barrierProblem(ctx_);
    std::vector<double> objGrad;  // the gradient at x while trial gradients are evaluated

    // The last accepted trial, kept for when a later trial does not pass.
    struct Kept {
        std::vector<double> xTrial, residual, lambda, c;
        double barrierValue = 0.0, objPart = 0.0, objValue = 0.0, stepLength = 0.0, ratio = 0.0, ared = 0.0,
               penalty = 0.0;
    } kept;
    bool accepted = false;
    bool lastAccepted = false;
    auto keep = [&] {
        kept.xTrial.assign(b_.xTrial, b_.xTrial + L_.primalLength);
        kept.residual.assign(b_.trialResidual, b_.trialResidual + L_.mSys);
        kept.lambda.assign(b_.lambdaTrial, b_.lambdaTrial + L_.mSys);
        kept.c.assign(P.c, P.c + P.m);
        kept.barrierValue = b_.trialBarrierValue;
        kept.objPart = b_.trialObjPart;
        kept.objValue = b_.trialObjValue;
        kept.stepLength = b_.stepLength;
        kept.ratio = b_.reductionRatio;
        kept.ared = b_.actualReduction;
        kept.penalty = b_.meritPenalty;
    };
    auto finish = [&](int result) {
        if (!objGrad.empty()) std::copy(objGrad.begin(), objGrad.end(), P.objGrad);
        if (accepted && !lastAccepted) {
            std::copy(kept.xTrial.begin(), kept.xTrial.end(), b_.xTrial);
            std::copy(kept.residual.begin(), kept.residual.end(), b_.trialResidual);
            std::copy(kept.lambda.begin(), kept.lambda.end(), b_.lambdaTrial);
            std::copy(kept.c.begin(), kept.c.end(), P.c);
            b_.trialBarrierValue = kept.barrierValue;
            b_.trialObjPart = kept.objPart;
            b_.trialObjValue = kept.objValue;
            b_.stepLength = kept.stepLength;
            b_.reductionRatio = kept.ratio;
            b_.actualReduction = kept.ared;
            b_.meritPenalty = kept.penalty;
        }
        if (!accepted) squaresOfCurrentResidual(b_);
        return result;
    };

    for (int32_t pass = 1; pass <= passes; ++pass) {
        TrialChecks checks;
        const int trial = prepareTrial(&checks);
        if (trial < 0) return finish(-1);
        if (trial > 0) break;
        // A point the host could not evaluate is never measured, so never taken.
        const bool measured = checks.evaluated && b_.trialEvaluated;
        lastAccepted = false;
        if (measured) {
            std::copy(b_.trialResidual, b_.trialResidual + L_.mSys, b_.trialResidualSaved);
            trialMerit(ctx_);
            meritRatio(ctx_);
            relaxedRule();
            if (b_.reductionRatio >= kAcceptRatio || b_.relaxedAcceptFlag) {
                if (ctx_->effectiveBarPenaltyrule == 2 && b_.reductionRatio >= kAcceptRatio) flexPenaltyUpdate(ctx_);
                b_.barrierPhase = kPhaseAccounting;
                b_.stepOutcome = kOutcomeAccepted;
                accepted = lastAccepted = true;
                keep();
            }
        } else {
            b_.actualReduction = -1.0;
            b_.reductionRatio = -1.0;
            b_.relaxedAcceptFlag = 0;
        }

        if (evaluationLimitReached(ctx_) || b_.backtrackCount >= trials) break;
        ++b_.backtrackCount;
        if (measured && b_.meritTrial - b_.meritCurrent < 1e-4 * b_.stepLength * g0) {
            if (objGrad.empty()) objGrad.assign(P.objGrad, P.objGrad + P.n);
            if (!b_.trialGradient) allocExactly(ctx_, &b_.trialGradient, L_.primalLength);
            double scale = 0.0;
            if (barrierFirstDerivs(ctx_, b_.xTrial, b_.trialGradient, &scale, nullptr) != 0) return finish(-1);
            const double g1 = dot(ctx_, L_.primalLength, b_.trialGradient, b_.dx);
            if (g1 > 0.5 * g0) break;
            lo = b_.stepLength;
            b_.stepLength = hi == DBL_MAX ? 2.0 * lo : 0.5 * (lo + hi);
        } else {
            hi = b_.stepLength;
            b_.stepLength = 0.5 * (lo + hi);
        }
    }
    return finish(0);
}

}  // namespace

// ---------------------------------------------------------------- trial point

void formTrialPoint(TX_context* ctx, int32_t nV, int32_t nP, const double* step, double* trial) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    for (int32_t j = 0; j < nV; ++j) trial[j] += step[j];
    const int32_t coneBegin = L.coneEntryStart();
    const int32_t coneEnd = coneBegin + L.coneEntries;
    for (int32_t i = nV; i < nP; ++i) {
        if (i >= coneBegin && i < coneEnd) continue;
        trial[i] *= step[i] + 1.0;
        if (!(trial[i] > 0.0) && ctx->options.debug == 1)
            printMessage(ctx, "ERROR: non-positive slack! xTrial[%d]=%g\n", i, trial[i]);
        if (!(trial[i] >= b.slackFloor)) trial[i] = b.slackFloor;
    }
    if (L.coneCount > 0) {
        for (int32_t i = coneBegin; i < coneEnd; ++i) trial[i] += step[i];
        SOConeShiftByMargin(ctx, trial + coneBegin, b.slackFloor);
    }
}

// ---------------------------------------------------------------- watchdog

int watchdogStart(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (ctx->problemClass.linearlyConstrained || !b.directStepInUse || b.backtrackStreak < 5 ||
        b.watchdogCount >= 10 || b.iterationCount <= 0)
        return 0;
    ++b.watchdogCount;
    b.backtrackStreak = 0;
    for (double** a : {&b.wdX, &b.wdGBar, &b.wdHDx, &b.wdDx})
        if (!*a) allocExactly(ctx, a, L.primalLength);
    for (double** a : {&b.wdLambda, &b.wdDlambda, &b.wdResidual})
        if (!*a) allocExactly(ctx, a, L.mSys);
    if (!b.wdC) allocExactly(ctx, &b.wdC, L.m);
    if (b.wdC) std::copy(b.cCurrent, b.cCurrent + L.m, b.wdC);
    std::copy(b.x, b.x + L.primalLength, b.wdX);
    std::copy(b.gBar, b.gBar + L.primalLength, b.wdGBar);
    std::copy(b.hDx, b.hDx + L.primalLength, b.wdHDx);
    std::copy(b.dx, b.dx + L.primalLength, b.wdDx);
    std::copy(b.lambda, b.lambda + L.mSys, b.wdLambda);
    std::copy(b.dlambda, b.dlambda + L.mSys, b.wdDlambda);
    std::copy(b.residual, b.residual + L.mSys, b.wdResidual);
    b.wdBarrierValue = b.barrierValue;
    b.wdObjPart = b.objPart;
    b.wdObjValue = b.objValue;
    b.wdResidualNorm = b.residualNorm;
    b.wdXNorm = b.xNorm;
    b.wdBoundViolation = b.boundViolation;
    b.wdPrimalStepLength = b.primalStepLength;
    b.wdMeritPenalty = b.meritPenalty;
    b.wdBarrierRadius = b.barrierRadius;
    b.wdStepNorm = b.stepNorm;
    b.wdStepKind = b.stepKind;
    return 1;
}

// ---------------------------------------------------------------- second-order correction

void socDecide(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    b.socTaken = 0;
    if (L.mSys < 1 || ctx->problemClass.linearlyConstrained || !b.trialEvaluated) return;
    const int32_t soc = b.socRule;
    bool worth = soc == 2;
    if (soc == 1) {
        worth = true;
        if (!b.directStepInUse) {
            const double normal = std::sqrt(b.normalStepSquaredNorm);
            const double tangential = b.dt ? norm2(ctx, L.primalLength, b.dt) : 0.0;
            worth = normal <= 0.1 * tangential ||
                    (L.mSys >= L.primalLength && normal <= 0.8 * 0.8 * b.barrierRadius);
        }
    }
    // A direct step is corrected only when the barrier value fell while the merit rose.
    if (worth && b.directStepInUse) worth = b.actualReduction < 0.0 && b.trialBarrierValue <= b.barrierValue;
    b.socTaken = worth ? 1 : 0;
}

void socStep(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const int32_t nP = L.primalLength;
    const int32_t nFull = nP + L.mSys;
    b.socFailed = 0;
    const double* residual = b.trialResidualSaved ? b.trialResidualSaved : b.trialResidual;
    std::vector<double> w1(static_cast<size_t>(nFull)), w2(w1.size()), w3(w1.size()), w4(w1.size());
    const bool direct = b.directStepInUse != 0;

    if (!direct) {
        // The minimum-norm correction for the trial residual.
        KKTSystem& kkt = *ctx->kktSystem;
        if (b.multipliersFromStep && b.augThroughKkt && !(kkt.kktHoldsAug && b.augFactored)) {
            barrierFactorKktForAug(ctx);
            ctx->augSystem->factorsCurrent = 1;
            b.augFactored = 1;
        }
        if (ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR) {
            qrMinNormSolve(ctx, nP, L.mSys, b.qr.rank, b.qr.a, b.qr.q, nP, b.qr.invPerm, residual, b.secondStep);
        } else {
            const std::vector<double> zero(static_cast<size_t>(nP), 0.0);
            solveaug(ctx, b.secondStep, b.secondDlambda, zero.data(), residual, w1.data(), w2.data(), w3.data(),
                     w4.data(), kSocRefineSteps);
        }
        for (int32_t j = 0; j < nP; ++j) b.secondStep[j] = -b.secondStep[j];
    } else {
        // The Newton system again, for the residual of the trial point.
        std::vector<double>& rhs = w1;
        coordMatTransVec(ctx, 0, nP, L.mSys, L.jacNnz, b.jac.values, b.jac.rowIndex, b.jac.colIndex, b.lambdaTrial,
                         rhs.data());
        for (int32_t j = 0; j < nP; ++j) rhs[j] = -(b.gBar[j] + b.hDx[j] - rhs[j]);
        for (int32_t i = 0; i < L.mSys; ++i) rhs[nP + i] = -residual[i];
        barrierKKTsolve(ctx, b.secondStep, b.secondDlambda, rhs.data(), w2.data(), w3.data(), w4.data(),
                        kSocKktRefineSteps, 0);
    }

    // A correction longer than twice the step it corrects is not trusted.
    if (norm2(ctx, nP, b.secondStep) > 2.0 * norm2(ctx, nP, b.dx)) {
        b.socFailed = 1;
        return;
    }
    for (int32_t j = 0; j < nP; ++j) b.secondStep[j] += b.dx[j];
    for (int32_t k = 0; k < L.nFixed; ++k) {
        const int32_t j = b.fixedVar[k];
        if (b.honourBounds && j < L.n && b.honourBounds[j] == 1) b.secondStep[j] = 0.0;
    }
    double primal = 1.0, dual = 1.0;
    if (!direct) {
        for (int32_t j = L.nSys; j < nP; ++j)
            if (b.secondStep[j] < -b.tau) primal = std::min(primal, -b.tau / b.secondStep[j]);
    } else {
        for (int32_t i = 0; i < L.mSys; ++i) b.secondDlambda[i] += b.dlambda[i];
        // The bounds belong to the correction: the step lengths of the
        // iterate's own step stay as they are.
        const double combined = b.combinedStepLength, alphaP = b.primalStepLength;
        barrierStepLengths(ctx, b.tau, b.x, b.secondStep, b.lambda, b.secondDlambda, nullptr, &primal, &dual,
                           nullptr, nullptr);
        b.combinedStepLength = combined;
        b.primalStepLength = alphaP;
    }
    for (int32_t j = 0; j < nP; ++j) b.secondStep[j] *= primal;

    std::copy(b.x, b.x + nP, b.xTrial);
    formTrialPoint(ctx, L.nSys, nP, b.secondStep, b.xTrial);
    if (!direct && b.multipliersFromStep) {
        std::copy(b.dlambda, b.dlambda + L.mSys, b.secondDlambda);
    } else if (direct) {
        for (int32_t i = 0; i < L.mSys; ++i) {
            b.secondDlambda[i] *= dual;
            b.lambdaTrial[i] = b.lambda[i] + b.secondDlambda[i];
        }
    }
    if (checksVariablesFirst(ctx, b) && !honouredVariablesInside(ctx, b, b.xTrial)) b.socFailed = 1;
}

// ---------------------------------------------------------------- the step routines

namespace barrier_body {

int barrierLineSearch(TX_context* ctx) {
    LineSearch search(ctx);
    return search.run();
}

// The point saved when the watchdog step began, with what was measured there.
void restoreWatchdogPoint(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (!b.wdX) return;
    std::copy(b.wdX, b.wdX + L.primalLength, b.x);
    std::copy(b.wdX, b.wdX + L.primalLength, b.xTrial);
    std::copy(b.wdGBar, b.wdGBar + L.primalLength, b.gBar);
    std::copy(b.wdHDx, b.wdHDx + L.primalLength, b.hDx);
    std::copy(b.wdDx, b.wdDx + L.primalLength, b.dx);
    std::copy(b.wdLambda, b.wdLambda + L.mSys, b.lambda);
    std::copy(b.wdLambda, b.wdLambda + L.mSys, b.lambdaTrial);
    std::copy(b.wdDlambda, b.wdDlambda + L.mSys, b.dlambda);
    std::copy(b.wdResidual, b.wdResidual + L.mSys, b.residual);
    std::copy(b.wdResidual, b.wdResidual + L.mSys, b.trialResidual);
    b.barrierValue = b.trialBarrierValue = b.wdBarrierValue;
    b.objPart = b.trialObjPart = b.wdObjPart;
    b.objValue = b.trialObjValue = b.wdObjValue;
    b.residualNorm = b.wdResidualNorm;
    b.xNorm = b.wdXNorm;
    b.boundViolation = b.wdBoundViolation;
    b.primalStepLength = b.wdPrimalStepLength;
    b.meritPenalty = b.wdMeritPenalty;
    b.barrierRadius = b.wdBarrierRadius;
    b.stepNorm = b.wdStepNorm;
    b.stepKind = b.wdStepKind;
    squaresOfCurrentResidual(b);
    // The model point and constraint values, as an accepted zero step reads them.
    BarrierProblem P = barrierProblem(ctx);
    std::copy(b.x, b.x + L.n, P.x);
    if (b.wdC) {
        std::copy(b.wdC, b.wdC + L.m, b.cCurrent);
        std::copy(b.wdC, b.wdC + L.m, P.c);
    }
}

}  // namespace barrier_body
