// The merit function of the barrier method and its penalty parameter.
//
// merit = barrier value + nu x ||residual||. nu is chosen for every trial
// (meritPenalty) from the predicted reductions and carried between iterations
// in barrierPenalty. Under the flexible rule (effective bar_penaltyrule 2) the
// penalty lives in the interval [penaltyLow, penaltyHigh]: a trial passes when
// it passes for the low end, and the interval moves with the trials.
#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_accept.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"
#include "core/debug_files.h"
#include "core/error_measures.h"
#include "linalg/blas.h"

using namespace barrier_detail;

namespace {

constexpr double kAcceptRatio = 1e-8;
constexpr double kTinyReduction = 2.22e-15;
// The base of the flexible interval's geometric step; deliberately not e.
constexpr double kFlexBase = 2.7182812;

bool flexibleRule(const TX_context* ctx) { return ctx->effectiveBarPenaltyrule == 2; }

double norm2(TX_context* ctx, int32_t n, const double* v) { return n > 0 ? blasDnrm2(ctx, n, v, 1) : 0.0; }
double dot(TX_context* ctx, int32_t n, const double* a, const double* b) {
    return n > 0 ? blasDdot(ctx, n, a, 1, b, 1) : 0.0;
}

// The quality-function rule of the barrier parameter is in force; outside its
// monotone fallback a direct step is measured by the model objective and the
// bound violation instead of the barrier value and the residual.
bool qualityCase(const TX_context* ctx, const BarrierState& b) {
    return b.qualityRuleState == 3 && (ctx->effectiveBarMurule == 6 || ctx->effectiveBarMurule == 7);
}
bool qualityDirect(const TX_context* ctx, const BarrierState& b) {
    return b.directStepInUse && qualityCase(ctx, b) && !(b.monotoneMode && b.monotoneCount > 1);
}

}  // namespace

// ---------------------------------------------------------------- prediction

void meritPredict(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    if (b.watchdogState == 2) return;
    const BarrierLayout& L = b.layout;
    const bool direct = b.directStepInUse != 0;
    const bool flex = flexibleRule(ctx);
    const bool qd = qualityDirect(ctx, b);
    const double a = b.stepLength;
    const double t = a * primalStepOf(b);

    double s = b.infeasReduction;
    if (direct) s = t * (qualityCase(ctx, b) ? b.boundViolation : b.residualNorm);
    const int32_t span = qd ? L.nSys : L.primalLength;
    const double S = a * dot(ctx, span, b.gBar, b.dx);
    const double Q = a * a * dot(ctx, span, b.hDx, b.dx);
    double r;
    if (!direct) {
        r = -S - Q / 2.0;
    } else if (Q < 0.0) {
        r = -S;
    } else if (qd) {
        r = -S - Q / 2.0;
    } else if (S < kUnitRoundoff) {
        r = -S - std::min(Q / 2.0, std::max(0.0, 1000.0 * b.barrierPenalty * s / 1.5 - S));
    } else {
        r = -S - std::min(Q / 2.0, 1000.0 * S);
    }
    b.modelReduction = r;
    b.infeasReduction = s;
    b.directionalDerivative = t > 0.0 ? S / t : 0.0;

    double pred;
    bool flagged = false;
    if (L.mSys == 0) {
        b.meritPenalty = 0.0;
        pred = r;
        if (std::fabs(r) < kUnitRoundoff) pred = r > 0.0 ? kUnitRoundoff : -kUnitRoundoff;
    } else if (!(s > 0.0)) {
        b.infeasReduction = 0.0;
        b.meritPenalty = b.barrierPenalty;
        pred = r;
        flagged = r < 0.0;
    } else {
        // The penalty at which pred is half the model decrease.
        double nu = 1.5 * (-r) / s;
        if (direct && b.correctorCount > 0 && nu >= std::max(b.barrierPenalty, 1e10)) b.directionOk = 0;
        if (penalisedMode(b) && !b.switchChecksOn) nu = std::max(nu, std::min(1000.0 * nu, 0.01 * b.penaltyWeight));
        if (flex) b.penaltyHigh = std::max(b.penaltyLow, nu);
        // Right after a mu update the penalty may fall back.
        bool fallBack = b.itersAtMuAccepted == 0;
        if (direct)
            fallBack = fallBack && !qd;
        else
            fallBack = fallBack && b.normalStepSquaredNorm < 0.8 * b.barrierRadius / 10.0 &&
                       1000.0 * b.muLogged > b.maxAbsResidual && b.barrierPenalty > b.penaltyResetValue;
        if (fallBack) {
            b.meritPenalty = std::max(b.penaltyResetValue, nu);
            if (flex) b.penaltyLow = std::min(b.penaltyLow, b.meritPenalty);
        } else {
            b.meritPenalty = std::max(b.barrierPenalty, nu);
        }
        const double P = flex ? b.penaltyHigh : b.meritPenalty;
        pred = std::max(kUnitRoundoff, P * s + r);
        flagged = P * s + r < 0.0;
    }
    if (L.mSys > 0) b.directionalDerivative -= b.meritPenalty * norm2(ctx, L.mSys, b.residual);
    if (!flex) b.penaltyLow = b.meritPenalty;
    b.predictedReduction = pred;

    if (flagged) {
        b.directionOk = 0;
        if (FILE* log = barrierDebugFile(ctx, kBarrierDebugBarrier)) {
            if (direct)
                std::fprintf(log, "WARNING: increase direction for merit! pred = %e\n", pred);
            else
                std::fprintf(log, "WARNING: negative predicted reduction! pred = %e\n", pred);
        }
    }
}

// ---------------------------------------------------------------- actual reduction

void meritReduction(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    const bool flex = flexibleRule(ctx);
    // While a watchdog step is pending the trial is measured against the saved point.
    const bool watch = b.watchdogState != 0;
    const double curRes = watch ? b.wdResidualNorm : b.residualNorm;
    const double curBar = watch ? b.wdBarrierValue : b.barrierValue;
    const double E = b.feasError;
    const double pred = b.predictedReduction;

    b.trialResidualNorm = norm2(ctx, L.mSys, b.trialResidual);
    const double trialViolation =
        sumBoundViolations(ctx, P.m, P.n, P.c, P.conLo, P.conUp, P.x, P.varLo, P.varUp, nullptr, nullptr);
    const double V = computeFeasError(ctx, P.x, P.c, nullptr, nullptr, nullptr);

    b.meritCurrent = b.meritPenalty * curRes + curBar;
    b.meritTrial = b.meritPenalty * b.trialResidualNorm + b.trialBarrierValue;
    double od = curBar - b.trialBarrierValue;
    double rd = curRes - b.trialResidualNorm;
    if (qualityDirect(ctx, b)) {
        od = (watch ? b.wdObjValue : b.objValue) - b.trialObjValue;
        rd = (watch ? b.wdBoundViolation : b.boundViolation) - trialViolation;
    }
    b.objectiveDrop = od;
    b.residualDrop = rd;

    double ared = L.mSys == 0 ? od : b.meritPenalty * rd + od;
    if (flex) {
        b.reductionLow = b.penaltyLow * rd + od;
        b.reductionHigh = b.penaltyHigh * rd + od;
    } else if (ared < 0.0 && b.barrierPenalty > b.meritPenalty && od + b.barrierPenalty * rd > 0.0) {
        ared = od + b.barrierPenalty * rd;
        b.meritPenalty = b.barrierPenalty;
    }
    // Under the single rule the low end is the penalty itself.
    auto syncSingle = [&] {
        if (!flex) b.reductionLow = b.reductionHigh = ared;
    };
    syncSingle();

    const bool noPenaltyVars = L.penaltyVars == 0;
    // Feasibility lags: raise the penalty so the trial stops passing.
    if ((flex || b.feasibilityPhase) && noPenaltyVars && L.mSys > 0 &&
        std::max(ared, b.reductionLow) < kAcceptRatio * pred && curRes > kTinyReduction && E > kTinyReduction) {
        const double feasScale = std::max(1.0, b.startFeasError);
        const double optScale = std::max(1.0, b.optScale);
        const double F = std::min(1.0, std::max(E / feasScale, b.optError / optScale));
        if (rd >= 1e-5 * F * (curRes + 1.0) && E - V >= 1e-5 * F * (E + 1.0)) {
            const double nuR = 1.1 * (kAcceptRatio * pred - od) / rd;
            if (nuR > b.meritPenalty && nuR <= std::min(1e16, 1e5 * b.meritPenalty)) {
                b.meritPenalty = nuR;
                ared = nuR * rd + od;
                syncSingle();
            }
        }
    }

    // Pushes the low end of the interval up to the penalty that makes the
    // trial just fail, the other penalties with it.
    auto push = [&](bool capByFactor) {
        const double nuR = 1.1 * (kAcceptRatio * pred - od) / rd;
        if (!std::isfinite(nuR) || !(nuR > b.penaltyLow)) return;
        b.penaltyLow = capByFactor ? std::min({nuR, 1e5 * b.penaltyLow, 1e16}) : std::min(nuR, 1e16);
        b.barrierPenalty = std::max(b.barrierPenalty, b.penaltyLow);
        b.penaltyHigh = std::max(b.meritPenalty, b.penaltyLow);
        b.meritPenalty = std::max(b.meritPenalty, b.barrierPenalty);
        b.reductionLow = b.penaltyLow * rd + od;
        b.reductionHigh = b.penaltyHigh * rd + od;
        ared = b.meritPenalty * rd + od;
    };
    const bool afterFeasibility =
        b.feasibilitySwitches > 0 && b.optPhaseIterations == 0 && b.barrierRunKind == kRunOptimality;
    if ((flex || b.feasibilityPhase || afterFeasibility) && noPenaltyVars && L.mSys > 0 &&
        std::max(ared, b.reductionLow) >= kAcceptRatio * pred) {
        const bool phase = b.feasibilityPhase != 0;
        const double E0 = b.startFeasError;
        if ((!phase && E0 < 1e-3 && V >= std::max(1.0, 1e5 * E0)) ||
            (!phase && E < 1e-3 && V >= std::max(1e-3, 1e5 * E)) ||
            (phase && b.trialResidualNorm >= std::max(1e-4, 10.0 * curRes)) ||
            (afterFeasibility && V >= std::max(1e-3, 1000.0 * E)))
            push(true);
    }
    // Once a feasible point was met, an infeasible trial must not pass.
    if (ctx->effectiveBarFeasible == 4 && noPenaltyVars && L.mSys > 0 &&
        std::max(ared, b.reductionLow) >= kAcceptRatio * pred && b.everFeasible &&
        !isFeasibleByTolerances(ctx, P.n, P.m, P.x, P.varLo, P.varUp, P.c, P.conLo, P.conUp, V,
                                ctx->effectiveFeasTol))
        push(false);

    if (flex) {
        b.reductionSingle = ared;
        ared = std::max(ared, b.reductionLow);
    }
    b.actualReduction = ared;
}

// ---------------------------------------------------------------- trial merit

void trialMerit(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (L.slackCount == 0) {
        meritReduction(ctx);
        return;
    }
    const bool retry = !(ctx->problemClass.isLP || ctx->problemClass.isQP);
    if (!b.directStepInUse && b.slackStepRatio) std::fill(b.slackStepRatio, b.slackStepRatio + L.slackCount, 1.0);

    // The slack reset keeps the squares and their sum with the residual it changes.
    b.residualSquareSum = 0.0;
    for (int32_t i = 0; i < L.mSys; ++i) {
        b.residualSquares[i] = b.trialResidual[i] * b.trialResidual[i];
        b.residualSquareSum += b.residualSquares[i];
    }
    std::vector<double> slacks, residual, conMinusBound, squares;
    double squareSum = 0.0;
    double scalars[5] = {};
    if (retry) {
        slacks.assign(b.xTrial + L.nSys, b.xTrial + L.primalLength);
        residual.assign(b.trialResidual, b.trialResidual + L.mSys);
        conMinusBound.assign(b.conMinusBound, b.conMinusBound + L.mSys);
        squares.assign(b.residualSquares, b.residualSquares + L.mSys);
        squareSum = b.residualSquareSum;
        const double s[5] = {b.barrierPenalty, b.penaltyLow, b.trialBarrierValue, b.meritPenalty, b.penaltyHigh};
        std::copy(s, s + 5, scalars);
    }

    resetSlacks(ctx, b.mu, b.xTrial, &b.trialBarrierValue, b.trialResidual, 0);
    meritReduction(ctx);
    const double pred = b.predictedReduction;
    if (!retry || (pred > 0.0 && b.actualReduction >= kAcceptRatio * pred)) return;

    // Second attempt from the trial as evaluated, with the lowering rule.
    std::copy(slacks.begin(), slacks.end(), b.xTrial + L.nSys);
    std::copy(residual.begin(), residual.end(), b.trialResidual);
    std::copy(conMinusBound.begin(), conMinusBound.end(), b.conMinusBound);
    std::copy(squares.begin(), squares.end(), b.residualSquares);
    b.residualSquareSum = squareSum;
    b.barrierPenalty = scalars[0];
    b.penaltyLow = scalars[1];
    b.trialBarrierValue = scalars[2];
    b.meritPenalty = scalars[3];
    b.penaltyHigh = scalars[4];
    resetSlacks(ctx, b.mu, b.xTrial, &b.trialBarrierValue, b.trialResidual, 1);
    meritReduction(ctx);
}

// ---------------------------------------------------------------- ratio

void meritRatio(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    // The zero step that ends a search from a restored point always passes.
    if (b.restoredStep && !(b.stepLength > 0.0)) {
        b.reductionRatio = 1.0;
        return;
    }
    const double pred = b.predictedReduction;
    const bool tinyAllowed = b.tinyReductionCount < 5;
    auto ratioOf = [&](double ared) {
        if (tinyAllowed && std::fabs(ared) < kTinyReduction && std::fabs(pred) < kTinyReduction) return 1.0;
        return pred <= 0.0 ? 0.0 : (ared + kUnitRoundoff) / pred;
    };
    if (tinyAllowed && std::fabs(b.actualReduction) < kTinyReduction && std::fabs(pred) < kTinyReduction)
        ++b.tinyReductionCount;
    const double ratio = ratioOf(b.actualReduction);
    if (!flexibleRule(ctx)) {
        b.reductionRatio = ratio;
        return;
    }

    b.ratioSingle = ratioOf(b.reductionSingle);
    b.ratioHigh = ratioOf(b.reductionHigh);
    const double ratioLow = ratioOf(b.reductionLow);
    const bool passing = ratio >= kAcceptRatio || b.relaxedAcceptFlag;
    // Trials that pass only at the low end while the residual grows.
    bool grew = false;
    if (passing && b.ratioSingle < kAcceptRatio && ratioLow >= kAcceptRatio && b.residualDrop < 0.0) {
        ++b.flexStallCount;
        b.flexStallSum += -b.residualDrop;
        grew = true;
    }
    if (grew && b.flexStallCount >= 3 && b.flexStallSum > 1000.0 * std::max(b.residualNorm, 1e-6) &&
        b.feasError > 1e-3 && pred > 0.0) {
        // Taken at exactly the acceptance margin, and the low end raised.
        b.actualReduction = kAcceptRatio * pred;
        b.reductionRatio = kAcceptRatio;
        b.flexStallCount = 0;
        b.flexStallSum = 0.0;
        b.penaltyLow =
            std::min(b.meritPenalty, std::max(b.penaltyLow, (kAcceptRatio * pred - b.objectiveDrop) / b.residualDrop));
        b.reductionLow = b.penaltyLow * b.residualDrop + b.objectiveDrop;
        b.ratioLow = (b.reductionLow + kUnitRoundoff) / pred;
    } else {
        b.ratioLow = ratioLow;
        b.reductionRatio = ratio;
        if (!grew && passing) {
            b.flexStallCount = 0;
            b.flexStallSum = 0.0;
        }
    }
    b.penaltyNeeded = -1.0;
}

// ---------------------------------------------------------------- flexible interval

void flexPenaltyUpdate(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const double pred = b.predictedReduction;
    b.actualReduction = std::max(b.reductionHigh, kAcceptRatio * pred);
    b.reductionRatio = std::max(b.ratioHigh, kAcceptRatio);
    if (!(b.ratioSingle >= kAcceptRatio && b.ratioLow < kAcceptRatio)) return;
    b.penaltyNeeded = b.residualDrop == 0.0
                          ? b.meritPenalty
                          : std::min(b.meritPenalty, (kAcceptRatio * pred - b.objectiveDrop) / b.residualDrop);
    // The low end moves a fifth of the way to the needed penalty, in logarithms.
    const double p = std::max(kUnitRoundoff, b.penaltyLow);
    double target = b.penaltyLow + 1e-4;
    if (b.penaltyNeeded > 0.0)
        target = std::max(target, std::pow(kFlexBase, std::log(p) + 0.2 * std::log(b.penaltyNeeded / p)));
    b.penaltyLow = std::min(b.meritPenalty, target);
}
