// The rules the active-set main loop applies after every trial and at its
// exits: the trust-radius update, the bookkeeping of an accepted trial, the
// penalty-parameter rule, restarts, the reset of the radii and of the EQP
// mode, the new-point actions and the finishing routine with the
// mixed-integer SQP incumbent restore.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/debug_files.h"
#include "core/services.h"
#include "eval/evaluation.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// Accepted trials grow Delta to 7 s from this ratio on, to 2 s from the next.
constexpr double kVeryGoodRatio = 0.9;
constexpr double kGoodRatio = 0.3;
// nu counts as too large above this multiple of the multiplier estimate ...
constexpr double kExcessivePenalty = 100.0;
// ... for this many accepted feasible iterations in a row; it then drops to
// this multiple.
constexpr int32_t kExcessivePenaltyIterations = 5;
constexpr double kDecreasedPenalty = 1.2;
constexpr double kPenaltyEstimateFloor = 1e-8;
// An incumbent this much better than the final iterate replaces it.
constexpr double kIncumbentMargin = 1e-4;

double sqrtN(const ActiveSetState& s) { return std::sqrt(static_cast<double>(s.sizes.n)); }

// The final codes of the mixed-integer SQP iterations.
int32_t misqpReturnCode(int32_t rc) {
    switch (rc) {
        case TX_RC_ITERLIMIT_INFEAS: return TX_RC_ITERLIMIT_FEAS;
        case TX_RC_EVALLIMIT_INFEAS: return TX_RC_EVALLIMIT_FEAS;
        case TX_RC_TIMELIMIT_INFEAS: return TX_RC_TIMELIMIT_FEAS;
        case TX_RC_INFEAS_STEP_SMALL: return TX_RC_FEAS_STEP_SMALL;
        case TX_RC_INFEAS_STALLED: return TX_RC_FEAS_STALLED;
        case TX_RC_MIP_EXPLORED_INFEAS:
        case TX_RC_SUBSOLVELIMIT_INFEAS:
        case TX_RC_NODELIMIT_INFEAS:
        case TX_RC_LOCALLY_INFEASIBLE: return TX_RC_MIP_EXPLORED_FEAS;
        default: break;
    }
    return rc <= TX_RC_MS_NO_FEASIBLE && rc >= -299 ? TX_RC_MIP_EXPLORED_FEAS : rc;
}

// The run ends at its integer-feasible incumbent: the best iterate kept
// (host space) becomes the result and the current iterate.
void restoreIncumbent(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const double f = preToAppObjValue(ctx, s.objValue);
    const double margin = kIncumbentMargin * (std::fabs(f) + 1.0);
    const bool worse = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? f < s.incumbentObjective - margin
                                                                 : f > s.incumbentObjective + margin;
    if (!s.iterateFeasible || worse) printMessage(ctx, "MISQP restoring best incumbent point.\n");
    if (ctx->bestSaved) {
        restoreBestIterate(ctx, &s.feasError, &s.optError, &ctx->objValue, ctx->app_x, ctx->initLambda,
                           evaluationOutput(ctx), ctx->objGrad, jacobianValues(ctx));
        appToPreEvalResults(ctx, ctx->presolve);
        std::copy(p.x, p.x + s.sizes.n, s.x);
        std::copy(p.c, p.c + s.sizes.m, s.conCurrent);
        s.objValue = *p.objValue;
    }
    ctx->work.returnCode = misqpReturnCode(ctx->work.returnCode);
}

}  // namespace

namespace activeset_body {

void updateTrustRadii(TX_context* ctx, int32_t stepAccepted) {
    ActiveSetState& s = *ctx->activeSet;
    const bool misqp = s.misqpMode != 0;
    // The integer radius moves in whole steps.
    const double step = misqp ? s.fullStepNormInf : s.fullStepNorm2;
    const double integerStep = s.integerStepSize;
    double& delta = s.trustRadius;
    double& deltaLp = s.lpTrustRadius;
    double& integerRadius = s.integerTrustRadius;
    if (stepAccepted == 0) {
        delta = 0.5 * std::min(delta, step);
        if (misqp) integerRadius = std::floor(0.5 * std::min(integerStep, integerRadius));
        deltaLp = std::max(0.1 * deltaLp, std::min(deltaLp, 0.5 * s.fullStepNormInf));
    } else if (stepAccepted == 1) {
        if (s.qpMode && !misqp) {
            delta = 2.0 * step;
        } else if (s.reductionRatio >= kVeryGoodRatio) {
            delta = std::max(delta, 7.0 * step);
            if (misqp) integerRadius = std::max(integerRadius, 7.0 * integerStep);
        } else if (s.reductionRatio >= kGoodRatio) {
            delta = std::max(delta, 2.0 * step);
            if (misqp) integerRadius = std::max(integerRadius, 2.0 * integerStep);
        }
        const double t = std::max(1.2 * std::max(s.fullStepNormInf, s.cauchyStepNormInf), 0.1 * deltaLp);
        deltaLp = s.cauchyStepLength < 1.0 && !s.eqpUsesResiduals ? std::min(t, deltaLp) : std::min(t, 7.0 * deltaLp);
    } else {
        if (ctx->options.debug == 1) printMessage(ctx, "Bad value for stepAccept\n");
        return;
    }
    delta = std::min(delta, DBL_MAX);
    deltaLp = std::min(deltaLp, DBL_MAX);
    if (misqp) integerRadius = std::max(1.0, std::floor(std::min(integerRadius, DBL_MAX)));
}

void acceptTrialPoint(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    std::copy(s.xTrial, s.xTrial + n, s.x);
    std::copy(s.rowValueTrial, s.rowValueTrial + s.sizes.rowCount, s.rowValue);
    // The internal problem's constraint values are those of the last point
    // evaluated: the trial.
    std::copy(p.c, p.c + s.sizes.m, s.conCurrent);
    s.objValue = s.objTrial;
    *p.objValue = s.objTrial;
    s.iterateInfeasibility = s.trialInfeasibility;
    s.norm2X = n > 0 ? blasDnrm2(ctx, n, s.x, 1) : 0.0;
    // The LP of the next iteration linearises at the new point.
    s.lpIterateChanged = 1;

    // Penalty bookkeeping: a nu raised during the iteration starts the count
    // of excessive iterations afresh.
    if (s.penaltyParameter > s.penaltyAtIterationStart) {
        s.penaltyIncreaseFlag = 0;
        s.penaltyTooLargeCount = 0;
    }
    if (s.penaltyParameter > kExcessivePenalty * (kPenaltyEstimateFloor + s.multiplierPenaltyEstimate) &&
        s.penaltyDecreases < s.penaltyDecreaseLimit)
        ++s.penaltyTooLargeCount;
    else
        s.penaltyTooLargeCount = 0;

    if (s.stepType == kStepSoc) {
        for (int32_t j = 0; j < n; ++j) s.fullStep[j] += s.socStep[j];
        s.fullStepNorm2 = n > 0 ? blasDnrm2(ctx, n, s.fullStep, 1) : 0.0;
        s.fullStepNormInf = 0.0;
        for (int32_t j = 0; j < n; ++j) s.fullStepNormInf = std::max(s.fullStepNormInf, std::fabs(s.fullStep[j]));
        if (s.misqpMode) s.integerStepSize = ::integerStepNorm(ctx, s.fullStep);
    }
    s.meritReductionByRadius = s.qpMode ? 2 : 1;
    s.stepAccepted = 1;
    s.evaluateTrial = 0;
}

int updatePenaltyParameter(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const double before = s.penaltyParameter;
    bool change;
    if (s.stepAccepted == 1 && !s.iterateFeasible) {
        s.penaltyTooLargeCount = 0;
        change = s.penaltyIncreaseFlag == 1;
    } else {
        change = s.penaltyIncreaseFlag == 1 || s.penaltyTooLargeCount >= kExcessivePenaltyIterations;
    }
    if (!change) return 0;
    double nu = before;
    if (s.penaltyIncreaseFlag == 1) {
        nu = 10.0 * nu;
    } else if (s.penaltyDecreases < s.penaltyDecreaseLimit) {
        ++s.penaltyDecreases;
        nu = kDecreasedPenalty * (kPenaltyEstimateFloor + s.multiplierPenaltyEstimate);
    }
    s.penaltyTooLargeCount = 0;
    // Also catches a non-finite estimate.
    if (!(nu <= s.maxPenaltyParameter)) nu = s.maxPenaltyParameter;
    s.penaltyParameter = nu;
    return nu != before ? 1 : 0;
}

void restartActiveSet(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    ++s.restartCount;
    if (o.outlev > 1 && o.debug == 1)
        printMessage(ctx, "Performing restart %d of %d...\n", s.restartCount, ctx->effectiveRestarts);
    s.itersSinceRestart = 0;
    s.penaltyParameter = s.penaltyAtIterationStart = o.initpenalty;
    s.trustRadius = o.delta * sqrtN(s);
    s.lpTrustRadius = s.lpRadiusScale * o.delta;
    s.penaltyIncreaseFlag = 0;
    s.penaltyTooLargeCount = 0;
}

void resetTrustRadii(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const double delta = ctx->options.delta;
    s.trustRadius = delta * sqrtN(s);
    s.integerTrustRadius = s.savedIntegerTrustRadius = std::floor(s.trustRadius);
    s.lpTrustRadius = s.lpRadiusScale * delta;
}

void resetEqpMode(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    s.eqpUsesResiduals = ctx->crossoverMode && ctx->options.bar_maxcrossit <= 1 ? 1 : 0;
    std::copy(s.x, s.x + s.sizes.n, s.xSaved);
}

int activeSetNewPoint(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    const int64_t multipliers = static_cast<int64_t>(s.sizes.m) + n;
    // The mapping works in place on the internal arrays; the iterate and its
    // multipliers are put back exactly afterwards.
    const std::vector<double> lambdaKept(p.lambda, p.lambda + multipliers);
    std::copy(s.x, s.x + n, p.x);
    preToAppEvalPoint(ctx, ctx->presolve);
    if (ctx->app_c) preToAppConValues(ctx, s.conCurrent, ctx->app_c);
    ctx->objValue = preToAppObjValue(ctx, s.objValue);

    const int stop = callbackForNewPoint(ctx, ctx, ctx->app_x, ctx->initLambda) != 1 ? 1 : 0;
    if (ctx->options.newpoint == 1 || ctx->options.newpoint == 2) saveNewPoint(ctx, 0);

    // A QP sub-solve's routine may change its objective: the gradient is
    // mapped back too.
    const int32_t status = ctx->work.statusWord;
    if (ctx->roleActiveSetQp) ctx->work.statusWord = kStatusEvalGA;
    appToPreEvalResults(ctx, ctx->presolve);
    ctx->work.statusWord = status;
    std::copy(lambdaKept.begin(), lambdaKept.end(), p.lambda);
    std::copy(s.x, s.x + n, p.x);
    return stop;
}

void finishActiveSetSolve(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    if (s.misqpMode && ctx->mipHasIncumbent) restoreIncumbent(ctx);
    // The last test's optimality error, in the host's units, for the report
    // and the getters; after a failed crossover the interior point's stands.
    if (!s.crossoverFailed && s.optError < DBL_MAX) {
        ctx->finalOptError = s.hostOptError;
        ctx->finalOptScale = s.hostOptScale;
        ctx->measuredOptError = s.optError;
    }
    closeActiveSetDebugFiles(ctx);
    ctx->work.statusWord = kStatusFinished;
}

}  // namespace activeset_body
