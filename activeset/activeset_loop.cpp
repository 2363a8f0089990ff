// The main loop of the active-set, SQP and crossover runs: one iteration
// chooses the subproblem (LP, or the SQP method's QP), solves it, reads the
// working set off its solution, builds the normal, Cauchy and EQP steps, tests
// the full step on the l1 merit function with its rejection ladder, and ends
// with the radius, penalty and restart rules, the termination test, the log,
// the new point and the multistart hook.
//
// The loop is a state machine over the steps of an iteration, because an
// iteration may go back: to the subproblem solve for a parametric re-solve,
// to the steps as an LP iteration when the direct EQP step failed, to the
// trial evaluation from the rejection ladder, and, in the mixed-integer SQP
// iterations, to the trial evaluation of the best point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/iteration_log.h"
#include "core/print.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// The steps of an iteration, and the two ends of the run.
enum LoopStep {
    kIterationStart,      // set-up and the choice of the subproblem
    kPenaltySwitch,       // the dynamic switch to penalty mode 2
    kQpHessian,           // the Hessian and the KKT matrix the QP reads
    kSetupSubproblem,
    kSolveSubproblem,
    kWorkingSet,
    kAugmentedSystem,
    kSteps,               // normal, Cauchy and EQP steps
    kFullStep,
    kPredictedReduction,
    kTrialEvaluation,
    kAcceptanceTest,
    kRejection,
    kEndOfIteration,
    kEnd,     // the results and the crossover's end lines
    kFinish,  // finishActiveSetSolve
};

// Predicted and actual reductions both this small count as ratio 1.
constexpr double kZeroReduction = 2.220446049250313e-15;
// A step this short is accepted whatever its ratio.
constexpr double kNegligibleStep = 4.440892098500626e-16;
constexpr double kAcceptRatio = 1e-8;
constexpr int32_t kMaxZeroReductionAcceptances = 5;
constexpr int32_t kMaxNearSolutionAcceptances = 5;
// A QP step predicted to raise the merit function by more than this is abandoned.
constexpr double kQpPredictionFloor = -1e-8;
// The Hessian shift while the QP's matrix is assembled.
constexpr double kQpAssemblyShift = 1e-8;
constexpr double kUnitStepTol = 1e-15;
constexpr double kSmallEqpStep = 1e-6;
constexpr double kQpRetryStepNorm = 1e-16;
// Algorithm codes of the effective algorithm.
constexpr int32_t kAlgorithmSqp = 4;

class ActiveSetLoop {
public:
    explicit ActiveSetLoop(TX_context* ctx)
        : ctx_(ctx), s_(*ctx->activeSet), o_(ctx->options), p_(activeSetProblem(ctx)) {}

    void run() {
        startRun();
        LoopStep step = entry();
        while (step != kFinish) step = next(step);
        finish();
    }

private:
    TX_context* ctx_;
    ActiveSetState& s_;
    const OptionsBlock& o_;
    const ActiveSetProblem p_;
    // Work of the iteration: violation signs, rows linearised at the normal
    // step and at the Cauchy point, J d_LP; the multipliers kept across a
    // mapping to the host's space.
    std::vector<int32_t> sigma_;
    std::vector<double> rowsAtNormal_;
    std::vector<double> rowsAtCauchy_;
    std::vector<double> jd_;
    std::vector<double> lambdaKept_;
    bool hasLinearRows_ = false;
    bool nearSolution_ = false;      // the trial passed the near-solution rule
    bool parametricStarted_ = false;  // the search starts at most once per iteration

    LoopStep next(LoopStep step) {
        switch (step) {
            case kIterationStart: return iterationStart();
            case kPenaltySwitch: return penaltySwitch();
            case kQpHessian: return qpHessian();
            case kSetupSubproblem:
                setupLpSubproblem(ctx_, s_.lpPenaltyMode);
                return kSolveSubproblem;
            case kSolveSubproblem: return solveSubproblem();
            case kWorkingSet: return workingSet();
            case kAugmentedSystem: return augmentedSystem();
            case kSteps: return steps();
            case kFullStep: return fullStep();
            case kPredictedReduction: return predictedReduction();
            case kTrialEvaluation: return trialEvaluation();
            case kAcceptanceTest: return acceptanceTest();
            case kRejection: return rejection();
            case kEndOfIteration: return endOfIteration();
            case kEnd: return end();
            case kFinish: break;
        }
        return kFinish;
    }

    // ---- small helpers ----

    int32_t n() const { return s_.sizes.n; }
    int32_t m() const { return s_.sizes.m; }
    int32_t rows() const { return s_.sizes.rowCount; }
    int64_t multiplierCount() const { return static_cast<int64_t>(m()) + n(); }
    bool crossover() const { return ctx_->crossoverMode != 0; }
    bool honourBounds() const { return ctx_->effectiveHonorbnds == 1; }
    bool debugTimers() const { return o_.debug == 1 && ctx_->timers; }
    bool restartsLeft() const { return s_.restartCount < ctx_->effectiveRestarts; }
    bool nonlinearConstraints() const { return rows() > 0 && !ctx_->problemClass.linearlyConstrained; }

    // A routine ended the run with a failure (status word 5). Only steps 1 to
    // 14 use it; afterwards the status word 5 may also be the termination
    // test's end of the run.
    bool stopped() const { return ctx_->work.statusWord == kStatusFinished; }

    double norm2(const double* v) const { return n() > 0 ? blasDnrm2(ctx_, n(), v, 1) : 0.0; }
    double normInf(const double* v) const { return n() > 0 ? maxAbsElement(ctx_, n(), v, 1) : 0.0; }
    double hostObjective() const { return preToAppObjValue(ctx_, s_.objValue); }

    bool hasLower(int32_t j) const {
        const int32_t k = p_.varKind[j];
        return k == kVarLower || k == kVarBoth || k == kVarFixed;
    }
    bool hasUpper(int32_t j) const {
        const int32_t k = p_.varKind[j];
        return k == kVarUpper || k == kVarBoth || k == kVarFixed;
    }
    // Shortens d so that base + d stays within the finite bounds.
    void cutToBounds(const double* base, double* d) const {
        for (int32_t j = 0; j < n(); ++j) {
            double t = base[j] + d[j];
            if (hasLower(j)) t = std::max(t, p_.varLo[j]);
            if (hasUpper(j)) t = std::min(t, p_.varUp[j]);
            d[j] = t - base[j];
        }
    }
    static int32_t zeroNonFinite(int32_t count, double* v) {
        int32_t bad = 0;
        for (int32_t j = 0; j < count; ++j)
            if (!std::isfinite(v[j])) v[j] = 0.0, ++bad;
        return bad;
    }
    void setFullStepNorms() {
        s_.fullStepNorm2 = norm2(s_.fullStep);
        s_.fullStepNormInf = normInf(s_.fullStep);
    }
    // The LP step as the full step (scaled by t), with its norms.
    LoopStep fullStepAlongLpStep(double t) {
        for (int32_t j = 0; j < n(); ++j) s_.fullStep[j] = t * s_.lpStep[j];
        setFullStepNorms();
        if (s_.misqpMode) {
            s_.integerStepSize = integerStepNorm(ctx_, s_.fullStep);
            if (stopped()) return kFinish;
        }
        return kTrialEvaluation;
    }
    void dropEqp() {
        s_.eqpUsed = 0;
        std::fill(s_.eqpStep, s_.eqpStep + n(), 0.0);
        std::fill(s_.eqpDirection, s_.eqpDirection + n(), 0.0);
        s_.eqpStepNorm = 0.0;
    }

    // The current iterate in the host's space (app_x, initLambda, app_c). The
    // mapping works in place on the internal arrays, which are put back.
    void iterateToHost() {
        std::copy(s_.x, s_.x + n(), p_.x);
        lambdaKept_.assign(p_.lambda, p_.lambda + multiplierCount());
        preToAppEvalPoint(ctx_, ctx_->presolve);
        std::copy(lambdaKept_.begin(), lambdaKept_.end(), p_.lambda);
        std::copy(s_.x, s_.x + n(), p_.x);
        if (ctx_->app_c) preToAppConValues(ctx_, s_.conCurrent, ctx_->app_c);
    }
    // The current iterate becomes the run's result (the multipliers already
    // are); trial evaluations may have left other values behind.
    void setResults() {
        std::copy(s_.x, s_.x + n(), p_.x);
        std::copy(s_.conCurrent, s_.conCurrent + m(), p_.c);
        *p_.objValue = s_.objValue;
        ctx_->objValue = hostObjective();
        if (ctx_->app_c) preToAppConValues(ctx_, s_.conCurrent, ctx_->app_c);
    }
    void printLine() {
        printIterLine(ctx_, o_.outlev, static_cast<uint32_t>(s_.majorIterations),
                      static_cast<uint32_t>(ctx_->counters.funcEvals), s_.objValue, s_.feasError, s_.optError,
                      s_.fullStepNorm2, static_cast<uint32_t>(s_.cgIterationsIteration), s_.stepAccepted);
    }

    // ---- the run ----

    void startRun() {
        s_.majorIterations = s_.minorIterations = 0;
        s_.crossoverIterations = s_.crossoverMinorIterations = 0;
        s_.restartCount = s_.itersSinceRestart = 0;
        s_.zeroReductionAcceptances = s_.nearSolutionAcceptances = 0;
        s_.illConditionedCount = 0;
        s_.illConditioned = 0;
        s_.cgIterationsRun = 0;
        s_.cgIterationsIteration = s_.cgIterationsOfStep = 0;
        s_.cgResumeCode = 0;
        s_.eqpFactorFailed = 0;
        s_.crossoverFailed = s_.terminateFlag = s_.penaltyIncreaseFlag = 0;
        s_.restartFromBest = s_.hessianRescaleFlag = 0;
        s_.qpHessianShift = 0.0;
        s_.evaluateTrial = 0;
        s_.trialDefined = 1;
        s_.stepType = kStepFullEqp;
        s_.fullStepNorm2 = s_.fullStepNormInf = 0.0;
        s_.iterateFeasible = s_.feasError <= ctx_->effectiveFeasTol ? 1 : 0;
        s_.optScale = std::max(1.0, s_.gradientInfNorm);
        s_.tangentialRadius = s_.trustRadius;
        // The values of the start point; until a translation of row
        // multipliers the start's multipliers stand.
        std::copy(p_.c, p_.c + m(), s_.conCurrent);
        for (double* a : {s_.userMultipliers, s_.unsubstitutedMultipliers, s_.lpUserMultipliers})
            std::copy(p_.lambda, p_.lambda + multiplierCount(), a);
        const size_t R = static_cast<size_t>(rows());
        sigma_.assign(R, 0);
        rowsAtNormal_.assign(R, 0.0);
        rowsAtCauchy_.assign(R, 0.0);
        jd_.assign(R, 0.0);
        for (int32_t i = 0; i < rows() && !hasLinearRows_; ++i)
            hasLinearRows_ = s_.constraintOfRow[i] >= 0 && !lpRowPenalized(ctx_, kLpPenaltyNonlinear, i);
    }

    void finish() {
        ctx_->counters.lpSolves = static_cast<int32_t>(std::min<int64_t>(s_.lpSolvesRun, INT32_MAX));
        ctx_->counters.lpIterations = static_cast<int32_t>(std::min<int64_t>(s_.simplexItersRun, INT32_MAX));
        finishActiveSetSolve(ctx_);
        ctx_->work.statusWord = kStatusFinished;
    }

    // Mixed-integer SQP: the current iterate offered as the incumbent, with
    // its log line.
    void offerIncumbent() {
        iterateToHost();
        updateMisqpIncumbent(ctx_, hostObjective(), ctx_->app_x, ctx_->app_c);
        printMisqpIterLine(ctx_);
    }
    // mip_terminate 1: the first integer-feasible incumbent ends the run.
    bool firstIncumbentEnds() const { return o_.mip_terminate == 1 && ctx_->mipHasIncumbent; }

    // Entry of the mixed-integer SQP iterations: the rounded start as the
    // first incumbent.
    LoopStep entry() {
        if (!s_.misqpMode) return kIterationStart;
        roundIntegerVariables(ctx_, 1, s_.x);
        if (stopped()) return kFinish;
        offerIncumbent();
        if (firstIncumbentEnds()) {
            ctx_->work.returnCode = TX_RC_MIP_FIRST_FEAS;
            return kFinish;
        }
        return kIterationStart;
    }

    // ---- steps 1 and 2: set-up and the subproblem ----

    // Unconstrained problems solve no LP: a zero step and an empty working set.
    void clearSubproblemStep() {
        std::fill(s_.lpStep, s_.lpStep + s_.lpColumnCount + s_.lpRowCount + 1, 0.0);
        s_.lpStepNorm2 = s_.lpStepNormInf = 0.0;
        s_.ws.wsCount = s_.ws.wsEqualities = s_.ws.wsInequalities = s_.ws.wsBounds = 0;
        s_.wsJacCount = 0;
        std::fill(s_.ws.boundSide, s_.ws.boundSide + n(), 0);
        std::fill(s_.ws.rowPosition, s_.ws.rowPosition + rows(), 0);
    }

    LoopStep iterationStart() {
        s_.penaltyAtIterationStart = s_.penaltyParameter;
        s_.eqpSolvesIteration = 0;
        parametricStarted_ = false;
        if (s_.qpSubproblemEnabled && (s_.stepAccepted || s_.misqpMode)) {
            s_.qpMode = 1;
            s_.eqpDirect = 1;
            s_.redoLpAfterQp = 0;
            return kPenaltySwitch;
        }
        // After an abandoned or rejected QP the LP of the same point is solved.
        s_.redoLpAfterQp = s_.qpMode ? 1 : 0;
        if (s_.qpMode && (s_.linearProgram || !s_.penalizeConstraints)) s_.lpPenaltyMode = kLpPenaltyAll;
        s_.qpMode = 0;
        s_.eqpDirect = 0;
        if (s_.unconstrained) {
            clearSubproblemStep();
            return kAugmentedSystem;
        }
        return kPenaltySwitch;
    }

    // ---- steps 3 and 4 ----

    LoopStep penaltySwitch() {
        if (o_.act_lppenalty == 3 && s_.lpPenaltyMode == kLpPenaltyAll && !crossover() && hasLinearRows_) {
            const double violation = maxPenalizedLinearViolation(ctx_, s_.rowValue);
            if (stopped()) return kFinish;
            if (o_.act_lpfeastol > violation && switchToNonlinearPenalty(ctx_) != 0) return kFinish;
        }
        return s_.qpSubproblemEnabled ? kQpHessian : kSetupSubproblem;
    }

    LoopStep qpHessian() {
        if (!s_.stepAccepted) return kSetupSubproblem;
        if (s_.majorIterations == 0) {
            userToRowMultipliers(ctx_, p_.lambda, s_.rowMultipliers);
            if (stopped()) return kFinish;
        }
        if (actsetEvalH(ctx_, 1, kStatusEvalH, s_.x, s_.rowMultipliers) || stopped()) return kFinish;
        s_.qpHessianShift = kQpAssemblyShift;
        actsetAssembleKKT(ctx_, s_.qpHessianShift, 1, 1);
        s_.qpHessianShift = 0.0;
        if (stopped()) return kFinish;
        if (s_.linearProgram || !s_.penalizeConstraints) s_.lpPenaltyMode = kLpPenaltyNone;
        return kSetupSubproblem;
    }

    // ---- steps 6 and 7 ----

    LoopStep solveSubproblem() {
        if (s_.eqpUsesResiduals) {
            std::fill(s_.lpStep, s_.lpStep + s_.lpColumnCount + s_.lpRowCount + 1, 0.0);
            s_.lpStepNorm2 = s_.lpStepNormInf = 0.0;
        } else if (solveLpPhase(ctx_) != 0 || stopped()) {
            return kFinish;
        }
        if (s_.unconstrained && !s_.qpMode) {
            clearSubproblemStep();
            return kAugmentedSystem;
        }
        return kWorkingSet;
    }

    LoopStep workingSet() {
        s_.unchangedWorkingSetCount = workingSetFromLpSolution(ctx_);
        if (stopped()) return kFinish;
        if (s_.linearProgram && !s_.eqpUsesResiduals) return linearProgramStep();
        if (s_.ws.wsCount > 0) {
            const int32_t count = std::min(s_.ws.wsCount, n());
            std::fill(s_.wsRowSquaredNorms, s_.wsRowSquaredNorms + count, 0.0);
            for (int64_t k = 0; k < s_.wsJacCount; ++k) {
                const int32_t r = s_.wsJacRows[k] - 1;
                if (r >= 0 && r < count) s_.wsRowSquaredNorms[r] += s_.wsJacValues[k] * s_.wsJacValues[k];
            }
        }
        return kAugmentedSystem;
    }

    // A linear program's LP solution is the whole step, taken whatever its ratio.
    LoopStep linearProgramStep() {
        rowToUserMultipliers(ctx_, s_.x, 1, s_.rowMultipliers, s_.userMultipliers, s_.unsubstitutedMultipliers,
                             s_.lpUserMultipliers);
        if (stopped()) return kFinish;
        std::copy(s_.lpUserMultipliers, s_.lpUserMultipliers + multiplierCount(), p_.lambda);
        std::copy(s_.lpStep, s_.lpStep + n(), s_.cauchyStep);
        s_.cauchyStepLength = 1.0;
        s_.cauchyStepNormInf = s_.lpStepNormInf;
        s_.alpha = 0.0;
        s_.stepType = kStepCauchyOnly;
        s_.predicted = 1.0;
        s_.socAllowed = 0;
        s_.evaluateTrial = 1;
        s_.sqpBacktrackTrials = 0;
        s_.socStepNorm = 0.0;
        return fullStepAlongLpStep(1.0);
    }

    LoopStep augmentedSystem() {
        actsetAssembleAug(ctx_, 0);
        if (stopped()) return kFinish;
        actsetFactorAug(ctx_, 0);
        if (stopped()) return kFinish;
        return kSteps;
    }

    // ---- step 9: normal, Cauchy and EQP steps ----

    LoopStep steps() {
        const bool qpStepIsNormal = s_.eqpDirect && s_.sqp;
        if (s_.unconstrained && !s_.qpMode) {
            std::fill(s_.normalStep, s_.normalStep + n(), 0.0);
            s_.normalStepNorm = 0.0;
        } else if (qpStepIsNormal) {
            std::copy(s_.lpStep, s_.lpStep + n(), s_.normalStep);
            s_.normalStepNorm = s_.lpStepNorm2;
        } else {
            computeNormalStep(ctx_);
            if (stopped()) return kFinish;
        }

        linearizedRows(ctx_, s_.normalStep, rowsAtNormal_.data());
        markViolatedConstraints(ctx_, s_.rowActivityTol, rowsAtNormal_.data(), sigma_.data());
        if (stopped()) return kFinish;
        penaltyGradient(ctx_, s_.gradient, sigma_.data(), s_.penaltyParameter, s_.modelGradient);
        if (stopped()) return kFinish;
        if (debugTimers()) startTimer(ctx_->timers, kTimerMultipliers);
        computeLsqMultipliers(ctx_, s_.modelGradient, o_.opttol, s_.rowMultipliers, &s_.multiplierPenaltyEstimate);
        if (debugTimers()) stopTimer(ctx_->timers, kTimerMultipliers);
        if (stopped()) return kFinish;
        if (actsetEvalH(ctx_, 0, kStatusEvalH, s_.x, s_.rowMultipliers) || stopped()) return kFinish;

        if (computeCauchyStep(ctx_) || stopped()) return kFinish;
        if (s_.parametricEnabled && s_.parametricCount == 1 && s_.parametricContinue && !parametricStarted_) {
            parametricStarted_ = true;
            startParametricSearch(ctx_);
            if (stopped()) return kFinish;
            // The search solves its LPs in the subproblem step.
            if (s_.parametricContinue) return kSolveSubproblem;
            if (computeCauchyStep(ctx_) || stopped()) return kFinish;
        }

        if (s_.unconstrained) {
            s_.violationChanges = 0;
            std::copy(s_.gradient, s_.gradient + n(), s_.modelGradient);
        } else {
            // dC = alpha_C d_LP: at alpha_C = 1 these are the LP step's rows.
            linearizedRows(ctx_, s_.cauchyStep, rowsAtCauchy_.data());
            s_.violationChanges = countViolationChanges(ctx_, sigma_.data(), rowsAtCauchy_.data());
            if (stopped()) return kFinish;
            penaltyGradient(ctx_, s_.gradient, sigma_.data(), s_.penaltyParameter, s_.modelGradient);
            if (stopped()) return kFinish;
        }

        // The EQP starts from the normal step.
        if (actsetHessVecAdd(ctx_, s_.normalStep, s_.modelGradient, s_.eqpGradient) || stopped()) return kFinish;
        s_.noEqp = s_.qpMode && s_.degenerateCount > 0 ? 1 : 0;
        if (!qpStepIsNormal) {
            const double radius = s_.trustRadius;
            if (s_.normalStepNorm > radius) {
                if (o_.debug == 1)
                    printMessage(ctx_, "Error: normdN > Delta. normdN=%e, Delta=%e\n", s_.normalStepNorm, radius);
            } else {
                s_.tangentialRadius = std::sqrt(radius * radius - s_.normalStepNorm * s_.normalStepNorm);
            }
        }
        if (debugTimers()) startTimer(ctx_->timers, kTimerActiveSetIterations);

        ++s_.eqpSolvesIteration;
        s_.illConditioned = 0;
        // A QP that needed no shift to be convex already holds the EQP's answer.
        if ((s_.qpMode && !(s_.qpHessianShift > 0.0)) || s_.noEqp) {
            dropEqp();
        } else {
            s_.eqpUsed = 1;
            if (computeEqpStep(ctx_) || stopped()) return kFinish;
            if (zeroNonFinite(n(), s_.eqpStep) > 0) s_.eqpStepNorm = norm2(s_.eqpStep);
        }

        if (s_.eqpDirect) {
            if (!s_.eqpFactorFailed && s_.eqpStepNorm >= kSmallEqpStep) return kFullStep;
            s_.eqpUsed = 0;
            if (!s_.qpMode) {
                s_.eqpDirect = 0;
                return kSteps;
            }
            std::fill(s_.eqpStep, s_.eqpStep + n(), 0.0);
            s_.eqpStepNorm = 0.0;
        }

        if (s_.illConditioned) {
            ++s_.illConditionedCount;
            if (o_.outlev >= 1)
                activeSetDebugLine(ctx_, kDebugSummary, "*** Ill-conditioned: pivot = %e, regularize_aug = %d\n",
                                   s_.lastPivot, s_.illConditionedCount);
        } else {
            s_.illConditionedCount = 0;
        }
        return kFullStep;
    }

    // ---- step 10: the full step ----

    LoopStep fullStep() {
        if (s_.cgResumeCode != 7) {
            if (debugTimers()) stopTimer(ctx_->timers, kTimerActiveSetIterations);
            if (!s_.eqpDirect) {
                s_.cgIterationsIteration += s_.cgIterationsOfStep;
                s_.cgIterationsRun += s_.cgIterationsOfStep;
                ctx_->counters.cgIterations += s_.cgIterationsOfStep;
            }
            s_.cgIterationsOfStep = 0;
        }

        double* dir = s_.eqpDirection;
        if (s_.eqpUsesResiduals) {
            std::copy(s_.normalStep, s_.normalStep + n(), s_.cauchyStep);
            std::copy(s_.eqpStep, s_.eqpStep + n(), dir);
        } else if (!s_.eqpUsed) {
            std::fill(dir, dir + n(), 0.0);
        } else if (s_.qpMode) {
            std::copy(s_.eqpStep, s_.eqpStep + n(), dir);
        } else {
            for (int32_t j = 0; j < n(); ++j) dir[j] = s_.normalStep[j] + s_.eqpStep[j] - s_.cauchyStep[j];
        }

        s_.tauEqp = computeTauEqp(ctx_, s_.cauchyStep, dir);
        if (stopped()) return kFinish;
        if (s_.qpMode && s_.tauEqp <= 0.0) {
            dropEqp();
        } else if (s_.eqpUsed && rows() > 0) {
            s_.eqpViolationCount = countEqpViolations(ctx_, sigma_.data(), s_.cauchyStep, dir);
            if (stopped()) return kFinish;
            if (s_.qpMode && s_.eqpViolationCount >= 1) dropEqp();
        }
        if (!s_.eqpUsed) {
            s_.eqpViolationCount = 0;
            s_.eqpLargestViolation = 0.0;
            s_.eqpViolationFraction = 1.0;
        }

        if (s_.eqpUsesResiduals) {
            s_.alphaMax = 1.0;
            for (int32_t j = 0; j < n(); ++j) s_.eqpStep[j] *= s_.tauEqp;
        } else {
            s_.alphaMax = s_.tauEqp;
        }
        if (s_.eqpDirect) {
            s_.alpha = s_.alphaMax;
        } else {
            s_.eqpStartStep = s_.alphaMax;
            if (eqpLineSearch(ctx_, &s_.alpha) || stopped()) return kFinish;
        }

        composeFullStep(ctx_, s_.alpha, s_.fullStep);
        if (stopped()) return kFinish;
        zeroNonFinite(n(), s_.fullStep);
        if (honourBounds()) cutToBounds(s_.x, s_.fullStep);
        setFullStepNorms();
        if (s_.misqpMode) {
            s_.integerStepSize = integerStepNorm(ctx_, s_.fullStep);
            if (stopped()) return kFinish;
        }

        s_.evaluateTrial = 1;
        s_.sqpBacktrackTrials = 0;
        s_.socStepNorm = 0.0;
        s_.socAllowed = rows() > 0 && !ctx_->problemClass.linearlyConstrained ? 1 : 0;
        s_.stepType = std::fabs(s_.alpha - 1.0) <= kUnitStepTol ? kStepFullEqp
                      : std::fabs(s_.alpha) <= kUnitStepTol   ? kStepCauchyOnly
                                                              : kStepPartialEqp;
        // The quasi-Newton update pairs the derivatives at x with those at
        // the next accepted point.
        if (ctx_->qnActive && s_.stepAccepted) {
            if (ctx_->prevObjGrad) std::copy(p_.objGrad, p_.objGrad + n(), ctx_->prevObjGrad);
            if (ctx_->prevJacValues) std::copy(p_.jac, p_.jac + p_.nnzJ, ctx_->prevJacValues);
        }
        return kPredictedReduction;
    }

    // ---- step 11 ----

    LoopStep predictedReduction() {
        const double* d = s_.qpMode && s_.sqpBacktrackTrials == 0 ? s_.lpStep : s_.fullStep;
        if (predictedMeritReduction(ctx_, d, &s_.predicted, &s_.stepLinearlyFeasible) || stopped()) return kFinish;
        if (s_.qpMode && s_.predicted < kQpPredictionFloor && (!crossover() || o_.bar_maxcrossit >= 2)) {
            // Abandoned before any evaluation; the next iteration solves the LP.
            s_.penaltyParameter = s_.penaltyAtIterationStart;
            s_.stepAccepted = 0;
            s_.evaluateTrial = 0;
            // The mixed-integer SQP iterations would solve the same QP again:
            // they go through the end of the iteration, which shrinks the radii.
            if (!s_.misqpMode) return kIterationStart;
            s_.eqpDirect = 0;
            return kEndOfIteration;
        }
        return kTrialEvaluation;
    }

    // ---- step 12: the trial point ----

    LoopStep notEvaluable() {
        s_.trialDefined = 0;
        s_.reductionRatio = -1.0;
        s_.actual = -1.0;
        nearSolution_ = false;
        return kAcceptanceTest;
    }

    LoopStep trialEvaluation() {
        nearSolution_ = false;
        if (!s_.evaluateTrial) return notEvaluable();
        // A correction's trial point is formed by the rejection ladder.
        if (s_.stepType != kStepSoc) {
            for (int32_t j = 0; j < n(); ++j) s_.xTrial[j] = s_.fullStep[j];
            if (honourBounds()) cutToBounds(s_.x, s_.xTrial);
            for (int32_t j = 0; j < n(); ++j) s_.xTrial[j] += s_.x[j];
        }
        if (s_.misqpMode) {
            roundIntegerVariables(ctx_, 1, s_.xTrial);
            if (stopped()) return kFinish;
        }
        s_.trialDefined = 1;
        if (actsetEvalFC(ctx_, s_.xTrial, &s_.objTrial, s_.rowValueTrial) || stopped()) return kFinish;
        if (s_.misqpMode)
            for (int32_t i = 0; i < rows(); ++i)
                if (s_.rowValueTrial[i] <= -o_.bndrange) s_.trialDefined = 0;
        if (!s_.trialDefined) return notEvaluable();

        const double nu = s_.penaltyParameter;
        s_.trialInfeasibility = l1ConstraintViolation(s_.sizes.equalities, rows(), s_.rowValueTrial);
        s_.meritCurrent = s_.objValue + nu * s_.iterateInfeasibility;
        s_.meritTrial = s_.objTrial + nu * s_.trialInfeasibility;
        if (s_.sqpBacktrackTrials == 0 && s_.stepType != kStepSoc) {
            s_.meritSlope = meritDirectionalDerivative(ctx_, nu, s_.lpStep, jd_.data());
            if (stopped()) return kFinish;
        }

        s_.actual = actualMeritReduction(ctx_, nu, s_.objValue, s_.objTrial, s_.rowValue, s_.rowValueTrial);
        if (stopped()) return kFinish;
        if (std::fabs(s_.predicted) < kZeroReduction && std::fabs(s_.actual) < kZeroReduction &&
            s_.zeroReductionAcceptances < kMaxZeroReductionAcceptances) {
            s_.reductionRatio = 1.0;
            ++s_.zeroReductionAcceptances;
        } else if (s_.predicted <= 0.0) {
            s_.reductionRatio = -1.0;
        } else {
            s_.reductionRatio = s_.actual / s_.predicted;
        }

        const double kktError = std::max(s_.feasError, s_.optError);
        if (s_.reductionRatio < kAcceptRatio && (kktError < 1e-4 || kktError < (1.0 + s_.optScale) * 1e-6) &&
            s_.fullStepNorm2 < (s_.norm2X + 1.0) * 1e-4 &&
            s_.meritCurrent + std::fabs(s_.meritCurrent) * 1e-8 > s_.meritTrial &&
            s_.nearSolutionAcceptances < kMaxNearSolutionAcceptances) {
            ++s_.nearSolutionAcceptances;
            nearSolution_ = true;
        }
        return kAcceptanceTest;
    }

    // ---- step 13 ----

    LoopStep acceptanceTest() {
        const bool accepted =
            s_.trialDefined &&
            (s_.reductionRatio >= kAcceptRatio || (s_.misqpMode && s_.restartFromBest) || s_.integerRelaxation ||
             nearSolution_ || s_.fullStepNorm2 < kNegligibleStep || (s_.linearProgram && !s_.eqpUsesResiduals) ||
             (crossover() && o_.bar_maxcrossit <= 1));
        if (!accepted) return kRejection;
        ctx_->work.returnCode = 0;
        if (actsetEvalGA(ctx_, s_.xTrial) || stopped()) return kFinish;
        if (ctx_->work.returnCode < 0) {
            // Derivatives that cannot be used make the trial one that could
            // not be evaluated.
            if (crossover()) s_.crossoverFailed = 1;
            notEvaluable();
            return kAcceptanceTest;
        }
        acceptTrialPoint(ctx_);
        if (stopped()) return kFinish;
        return kEndOfIteration;
    }

    // ---- step 14: the rejection ladder ----

    LoopStep rejection() {
        if (o_.maxfevals >= 1 && ctx_->counters.funcEvals >= o_.maxfevals) {
            ctx_->work.returnCode = s_.iterateFeasible ? TX_RC_EVALLIMIT_FEAS : TX_RC_EVALLIMIT_INFEAS;
            setResults();
            return kFinish;
        }
        // The QP step alone.
        if (s_.qpMode && s_.eqpUsed && s_.lpStepNorm2 > kQpRetryStepNorm) {
            dropEqp();
            s_.alpha = 0.0;
            s_.stepType = kStepSubproblem;
            return fullStepAlongLpStep(1.0);
        }
        // The merit rose through the constraints: one correction per iteration.
        if (s_.socAllowed && s_.trialDefined && s_.actual < 0.0 && s_.objValue >= s_.objTrial) {
            s_.socAllowed = 0;
            const int failed = computeSocStep(ctx_);
            if (stopped()) return kFinish;
            if (!failed) {
                if (honourBounds()) cutToBounds(s_.xTrial, s_.socStep);
                s_.socStepNorm = norm2(s_.socStep);
                for (int32_t j = 0; j < n(); ++j) s_.xTrial[j] += s_.socStep[j];
                s_.stepType = kStepSoc;
                return kTrialEvaluation;
            }
        }
        if (s_.sqpBacktrackTrials < o_.linesearch_maxtrials && ctx_->effectiveAlgorithm == kAlgorithmSqp &&
            !s_.misqpMode && s_.eqpDirect) {
            ++s_.sqpBacktrackTrials;
            const double t = reduceMeritStep(ctx_, s_.meritSlope, s_.meritCurrent, s_.meritTrial);
            if (stopped()) return kFinish;
            s_.cauchyStepLength = t;
            s_.stepType = kStepBacktrack;
            const LoopStep step = fullStepAlongLpStep(t);
            return step == kFinish ? kFinish : kPredictedReduction;
        }
        s_.penaltyParameter = s_.penaltyAtIterationStart;
        s_.stepAccepted = 0;
        s_.evaluateTrial = 0;
        if (s_.qpMode && !s_.misqpMode) return kIterationStart;
        s_.eqpDirect = 0;
        return kEndOfIteration;
    }

    // ---- step 15: the end of the iteration ----

    LoopStep endOfIteration() {
        s_.loggedTangentialRadius = s_.tangentialRadius;
        s_.loggedLpTrustRadius = s_.lpTrustRadius;
        s_.loggedTrustRadius = s_.trustRadius;
        updateTrustRadii(ctx_, s_.stepAccepted);
        if (stopped()) return kFinish;

        if (s_.stepAccepted) {
            ++s_.majorIterations;
            ++ctx_->counters.iterations;
            ++s_.itersSinceRestart;
            if (crossover()) ++s_.crossoverIterations;
            s_.integerRelaxation = 0;
        }
        ++s_.minorIterations;
        ++ctx_->counters.minorIterations;
        if (crossover()) ++s_.crossoverMinorIterations;

        // From here the status word 5 may be the termination test's end of
        // the run, read below.
        std::copy(s_.unsubstitutedMultipliers, s_.unsubstitutedMultipliers + multiplierCount(), p_.lambda);
        computeFinalMultipliers(ctx_);

        if (s_.misqpMode) {
            offerIncumbent();
            if (firstIncumbentEnds()) {
                ctx_->work.returnCode = TX_RC_MIP_FIRST_FEAS;
                ctx_->work.statusWord = kStatusFinished;
            }
        } else if ((o_.outlev == 2 && s_.majorIterations % 10 == 0) || o_.outlev >= 3) {
            printLine();
        }
        if (o_.debug == 1) printActiveSetDebugIter(ctx_);

        if (s_.stepAccepted) {
            s_.cgIterationsIteration = 0;
            if (!s_.misqpMode && !crossover()) {
                iterateToHost();
                saveBestIterate(ctx_, s_.feasError, s_.optError, hostObjective(), ctx_->app_x, ctx_->initLambda,
                                evaluationOutput(ctx_), ctx_->objGrad, jacobianValues(ctx_));
            }
        }

        if ((o_.newpoint != 0 || ctx_->newptRoutine) && s_.stepAccepted) {
            const int32_t status = ctx_->work.statusWord;
            ctx_->work.statusWord = kStatusNewPoint;
            if (activeSetNewPoint(ctx_)) return kFinish;
            if (ctx_->roleActiveSetQp) {
                // The new-point routine of a QP sub-solve may change its objective.
                s_.objValue = *p_.objValue;
                std::copy(p_.objGrad, p_.objGrad + n(), s_.gradient);
                s_.gradientInfNorm = normInf(s_.gradient);
            }
            ctx_->work.statusWord = status;
        }

        if (ctx_->iterationHook) {
            iterateToHost();
            ctx_->iterationHook(ctx_, ctx_->app_x, ctx_->initLambda, ctx_->iterationHookUserParams);
        }

        const bool finished = ctx_->work.statusWord == kStatusFinished;
        if (s_.misqpMode) {
            if (finished) return kEnd;
            if (s_.restartFromBest) return jumpBackToBest();
            s_.hessianRescaleFlag = 0;
        } else {
            const int32_t rc = ctx_->work.returnCode;
            const bool infeasibleEnd =
                rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STEP_SMALL || rc == TX_RC_INFEAS_STALLED;
            if (!crossover() && restartsLeft() && infeasibleEnd && s_.feasError > 1e-4 && nonlinearConstraints() &&
                ctx_->problemClass.convexity != 1) {
                ctx_->work.returnCode = 0;
                s_.terminateFlag = 0;
                // Status word 1 here means that the run goes on.
                ctx_->work.statusWord = kStatusEvalFC;
                restartActiveSet(ctx_);
                return kIterationStart;
            }
            if (finished) return kEnd;
        }

        if (updatePenaltyParameter(ctx_)) {
            s_.trustRadius = 1.0;
            s_.lpTrustRadius = 0.8 / std::sqrt(static_cast<double>(n()));
            s_.penaltyIncreaseFlag = 0;
        }

        if (!s_.misqpMode && !crossover() && s_.stepAccepted && restartsLeft()) {
            const bool stalled = !s_.iterateFeasible && !s_.lpStepLinearFeasible && s_.feasError > 0.1 &&
                                 nonlinearConstraints() &&
                                 (s_.bestInfeasibilityReduction < (1.0 + s_.currentInfeasibility) * 1e-5 ||
                                  s_.lpTrustRadius < 1e-5);
            if (stalled) {
                restartActiveSet(ctx_);
                resetEqpMode(ctx_);
                return kIterationStart;
            }
            if (o_.restarts_maxit >= 1 && s_.itersSinceRestart >= o_.restarts_maxit) {
                restartActiveSet(ctx_);
            }
        }
        resetEqpMode(ctx_);
        return kIterationStart;
    }

    // The mixed-integer SQP iterations go on from the best point found.
    LoopStep jumpBackToBest() {
        if (ctx_->qnActive) {
            rescaleHessianValues(ctx_, s_.gradientInfNorm);
        }
        if (ctx_->bestX) appToPrePrimal(ctx_, ctx_->bestX, s_.xTrial);
        for (int32_t j = 0; j < n(); ++j) s_.fullStep[j] = s_.xTrial[j] - s_.x[j];
        setFullStepNorms();
        s_.integerStepSize = integerStepNorm(ctx_, s_.fullStep);
        s_.evaluateTrial = 1;
        resetTrustRadii(ctx_);
        return kTrialEvaluation;
    }

    // ---- step 16 ----

    LoopStep end() {
        if (s_.majorIterations >= 1 && !s_.misqpMode && o_.outlev == 2 && s_.majorIterations % 10 != 0) printLine();
        if (!s_.crossoverFailed) {
            setResults();
        } else if (o_.outlev >= 2) {
            if (s_.crossoverIterations < o_.bar_maxcrossit)
                printMessage(ctx_, "Crossover mode unable to improve solution.\n");
            else
                printMessage(ctx_, "Crossover mode unable to improve solution within %d iteration%s",
                             o_.bar_maxcrossit, o_.bar_maxcrossit >= 2 ? "s.\n" : ".\n");
        }
        return kFinish;
    }
};

}  // namespace

void activeSetLoop(TX_context* ctx) {
    if (ctx->work.statusWord == kStatusFinished || !ctx->activeSet) return;
    ActiveSetLoop(ctx).run();
}
