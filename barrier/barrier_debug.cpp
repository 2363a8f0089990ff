// What the barrier hands to its debug files (debug 1): the start quantities of
// the iteration-0 lines, one row per printed iteration, and the counts the
// profile report reads when the files close.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "core/debug_files.h"
#include "linalg/blas.h"
#include "barrier/linsys/linsys.h"

using namespace barrier_detail;

namespace {

// An empty or null vector gives 0 without a call to BLAS, so a block that may not exist can be
// passed as it is.
double norm(TX_context* ctx, int32_t n, const double* v) { return n > 0 && v ? blasDnrm2(ctx, n, v, 1) : 0.0; }

// Narrows a 64-bit count by clamping instead of wrapping: 3000000000 becomes 2147483647 rather
// than a negative number. There is no clamp from below, so counts are expected to be nonnegative.
int32_t saturated(int64_t count) {
    return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

// Step kinds 1 and 3 are those for which barrierDebugRow fills the normal and tangential step
// columns; for other kinds these columns keep their start values.
bool subproblemMode(int32_t stepKind) { return stepKind == 1 || stepKind == 3; }

}  // namespace

void barrierDebugHeader(TX_context* ctx) {
    if (!ctx->barrierDebugFiles) return;
    const BarrierState& b = stateOf(ctx);
    BarrierDebugStart start{};
    start.iteration = b.iterationCount;
    start.objective = b.objValue;
    start.feasError = b.feasError;
    start.radius = b.barrierRadius;
    start.penalty = b.barrierPenalty;
    start.mu = b.mu;
    start.conCount = b.layout.mSys;
    start.conValues = b.residual;
    printBarrierDebugHeader(ctx, ctx->barrierDebugFiles, start);
}

void barrierDebugRow(TX_context* ctx) {
    if (!ctx->barrierDebugFiles) return;
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    // The empty braces give the columns defined start values, which matters because several groups
    // below are filled only under a condition.
    BarrierDebugRow r{};
    r.iteration = b.iterationCount;
    r.stepKind = b.stepOutcome;
    r.stepMode = b.stepKind;
    r.objective = b.objValue;
    r.feasError = b.feasError;
    r.dualInfeas = b.dualInfeas;
    r.complementarity = b.complPart;

    // The slack block starts nSys entries into x. The two slack extremes take this shifted
    // pointer, while complementarityStats and maxExtraBlockValue get x from its start, so the
    // pointers are not interchangeable.
    const double* slacks = b.x + L.nSys;
    complementarityStats(ctx, b.x, b.lambda, 0, &r.minComp, &r.maxComp, &r.aveComp);
    r.maxLambda = conInfNorm(ctx, b.lambda);
    r.minPairLambda = minSlackValue(ctx, b.lambda);
    r.minSlack = minCompBlockValue(ctx, slacks);
    r.maxSlack = maxCompBlockValue(ctx, slacks);
    r.maxJacobian = b.maxAbsJacobian;
    r.maxHessian = b.maxAbsHessian;
    r.mu = b.mu;
    r.theta = b.lbfgsTheta;
    r.monotoneMode = b.monotoneMode;
    r.feasibleMode = b.feasibleMode;
    r.watchdog = b.watchdogState != 0;

    r.radius = b.barrierRadius;
    r.stepNorm = b.stepNorm;
    if (subproblemMode(b.stepKind)) {
        // The stored square is clamped at 0 before the root, so a value that rounding pushed to
        // -1e-18 prints as 0 and not as NaN.
        r.normalStepNorm = std::sqrt(std::max(0.0, b.normalStepSquaredNorm));
        r.tangentialStepNorm = b.dt ? norm(ctx, L.primalLength, b.dt) : 0.0;
        // The Cauchy, interior and Newton norms of the normal step are not
        // kept; their columns read 0.
        r.vNorm = r.normalStepNorm;
        r.conNorm = b.residualNorm;
        r.conReduction = b.normalPredictedReduction;
        r.linearizedConNorm = b.normalResidualNorm;
        r.normalStepType = b.normalStepType;
        r.cgIterations = b.cgIterationsThisIteration;
        r.tangentialStepType = b.cgTerminationCode;
    }
    r.socComputed = b.socTried;
    // The norm is copied only when a correction was tried in this iteration; otherwise the column
    // keeps its start value and cannot show a leftover from another iteration.
    if (b.socTried) r.socNorm = b.socNorm;
    r.alphaS = b.primalStepLength;
    r.alphaLS = b.stepLength;
    r.backtracks = b.backtrackCount;
    r.correctors = b.correctorCountLogged;
    r.pertH = b.pertH;
    // Either linear system may be absent, so each pointer is tested on its own before its
    // regularisation is read.
    if (ctx->kktSystem) r.kktRegularization = ctx->kktSystem->eqRegularization;
    if (ctx->augSystem) r.augRegularization = ctx->augSystem->eqRegularization;

    r.objWeight = b.objWeight;
    r.penaltyWeight = b.penaltyWeight;
    r.penaltyLow = b.penaltyLow;
    r.penalty = b.barrierPenalty;
    r.actualReduction = b.actualReduction;
    r.actualConReduction = b.residualDrop;
    r.predictedReduction = b.predictedReduction;
    r.predictedConReduction = b.infeasReduction;
    r.penaltyError = maxExtraBlockValue(ctx, b.x);
    r.feasibilityPhase = b.feasibilityPhase;
    printBarrierDebugIter(ctx, ctx->barrierDebugFiles, r);
}

void storeBarrierCounts(TX_context* ctx) {
    const BarrierState& b = stateOf(ctx);
    SolveCounters& k = ctx->counters;
    // The iterations of earlier runs are added here because iterationCount alone does not include
    // them: 12 earlier and 5 now are reported as 17. The other counts are assigned as the state
    // holds them.
    k.iterations = b.earlierRunIterations + b.iterationCount;
    k.minorIterations = b.totalIterations;
    k.cgIterations = b.cgIterationsTotal;
    k.globalPhases = b.monotoneSwitches;
    k.globalIterations = b.monotoneIterations;
    k.restorationIterations = b.feasPhaseIterations;
    // The systems count only with debug 1, for the profile report.
    if (const AugSystem* aug = ctx->augSystem) {
        k.augAssemblies = saturated(aug->assemblyCount);
        k.augAnalyses = saturated(aug->analysisCount);
        k.augFactorisations = saturated(aug->factorisationCount);
        k.augSolves = saturated(aug->solveCount);
    }
    // This test is independent of the one above, so both groups can be filled in one call. A
    // system that does not exist leaves its counters untouched, not reset to 0.
    if (const KKTSystem* kkt = ctx->kktSystem) {
        k.kktAssemblies = saturated(kkt->assemblyCount);
        k.kktAnalyses = saturated(kkt->analysisCount);
        k.kktFactorisations = saturated(kkt->factorisationCount);
        k.kktSolves = saturated(kkt->solveCount);
    }
}
