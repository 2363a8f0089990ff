// The LP phase of an iteration: one solve with its start mode and
// bookkeeping (solveLpSubproblem), the steering loop that raises the penalty
// parameter until the step makes enough progress towards feasibility, and the
// parametric search over the LP radius (solveLpPhase).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/lp_subproblem.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"

namespace {

// 100 machine epsilons: infeasibilities this small count as zero.
constexpr double kZeroInfeasibility = 2.220446049250313e-14;
// Each retry widens the radius by a factor of 1000, so this limit ends the retries. From 0.5 the
// radius goes to 500, 5e5, 5e8, 5e11 and 5e14, and no further retry follows.
constexpr double kRetryRadiusLimit = 1e12;

// The host's basis statuses describe the LP's columns and rows only when the
// LP is the host's model itself: no presolve reduction, no elastic column,
// one row per constraint.
bool statusArraysServeLp(const TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    return s.lpPenaltyMode == kLpPenaltyNone && !s.qpMode && ctx->varStatus && ctx->conStatus &&
           !ctx->presolveApplied && s.sizes.n == ctx->app_n && s.sizes.m == ctx->app_m &&
           s.lpRowCount == s.sizes.m;
}

// Row statuses sit directly behind the n step columns, which holds only because
// statusArraysServeLp has ruled out elastic columns. Rows are looked up through constraintOfRow,
// since their order may differ from the constraints'.
void statusArraysToLp(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    std::copy(ctx->varStatus, ctx->varStatus + n, s.lpBasisStatus);
    for (int32_t i = 0; i < s.lpRowCount; ++i) s.lpBasisStatus[n + i] = ctx->conStatus[s.constraintOfRow[i]];
}

// The reverse of statusArraysToLp, under the same condition: the solved basis goes back to the
// host's arrays, each row to the constraint it came from.
void lpToStatusArrays(TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    std::copy(s.lpBasisStatus, s.lpBasisStatus + n, ctx->varStatus);
    for (int32_t i = 0; i < s.lpRowCount; ++i) ctx->conStatus[s.constraintOfRow[i]] = s.lpBasisStatus[n + i];
}

// The tests run in order of precedence, from the most that must be sent again to the least. lpPass
// has already raised lpSolvesIteration, so 1 means the first solve of the iteration.
int32_t startModeOf(const ActiveSetState& s) {
    if (s.lpReloadNeeded) return kLpLoadAll;
    if (s.redoLpAfterQp) return kLpAllButBasis;
    // This must come before the test on lpSolvesIteration: setupParametricLp sets that count to 1
    // and lpPass raises it to 2, so a search pass would otherwise fall through to the
    // objective-only mode and its new column bounds would not be announced.
    if (s.parametricCount > 1) return kLpObjectiveAndColumnBounds;
    if (s.lpSolvesIteration <= 1) return s.lpIterateChanged ? kLpAllButBasis : kLpObjectiveAndColumnBounds;
    // Later steering passes change only the penalty parameter or the kind of objective, so the
    // bounds and matrix can stay.
    return kLpObjectiveOnly;
}

// The feasibility objective has zero cost on the step columns and 1 on each elastic column, so it
// minimises the summed violation and ignores the gradient. The penalty objective restores the
// gradient and prices the elastic columns at the current penalty parameter.
void refreshObjective(ActiveSetState& s) {
    const int32_t n = s.sizes.n;
    const bool feasibility = s.lpObjectiveMode == kLpFeasibilityObjective;
    if (feasibility)
        std::fill(s.lpObjective, s.lpObjective + n, 0.0);
    else
        std::copy(s.gradient, s.gradient + n, s.lpObjective);
    std::fill(s.lpObjective + n, s.lpObjective + s.lpColumnCount, feasibility ? 1.0 : s.penaltyParameter);
}

// Rows that carry no elastic column in penalty mode 2 can make the LP infeasible.
bool hasLinearRow(const TX_context* ctx) {
    const ActiveSetState& s = *ctx->activeSet;
    for (int32_t i = 0; i < s.lpRowCount; ++i)
        if (!lpRowPenalized(ctx, kLpPenaltyNonlinear, i)) return true;
    return false;
}

// The SQP method's QP in place of the LP. True when its step stands; false
// when it was abandoned and the LP of the iteration is set up instead.
bool qpStepStands(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    TimerBlock* t = ctx->timers;
    const bool timed = ctx->options.debug == 1 && t;
    if (timed) startTimer(t, kTimerInternalLp);
    s.qpReturnCode = solveQpSubproblem(ctx, s.lpStartMode);
    if (timed) stopTimer(t, kTimerInternalLp);
    ++s.qpSolvesIteration;
    ++s.qpSolvesRun;
    // The QP solve reports its iterations in the same lpIterations field as an LP; they are booked
    // here as QP iterations, and countSolve is not reached when the step stands.
    s.qpItersIteration += s.lpIterations;
    s.qpItersRun += s.lpIterations;
    ++ctx->counters.iqpSolves;
    ctx->counters.iqpIterations += s.lpIterations;
    // A spent time limit ends the iteration: the pass's own test reports it.
    if (s.lpStatus == kLpLimit && (s.qpReturnCode == TX_RC_TIMELIMIT_FEAS || s.qpReturnCode == TX_RC_TIMELIMIT_INFEAS))
        return true;
    double slope = -1.0;  // a step of the feasibility objective counts as descent
    if (s.lpObjectiveMode != kLpFeasibilityObjective) {
        std::vector<double> jd(static_cast<size_t>(s.lpRowCount));
        slope = meritDirectionalDerivative(ctx, s.penaltyParameter, s.lpStep, jd.data());
    }
    // A zero slope does not count as descent. In misqpMode the step is kept whatever its slope.
    if (slope < 0.0 || s.misqpMode) return true;
    // The mode must be cleared before the setup below, which reads it to choose the radius of the
    // column bounds.
    s.qpMode = 0;
    s.eqpDirect = 0;
    // Any raises made by steering on the QP are undone, so the LP is steered from the iteration's
    // starting penalty.
    s.penaltyParameter = s.penaltyAtIterationStart;
    setupLpSubproblem(ctx, s.linearProgram || s.penalizeConstraints ? s.lpPenaltyMode : kLpPenaltyAll);
    // The setup has zeroed the count, but the LP about to be solved belongs to the pass that
    // lpPass has already counted.
    s.lpSolvesIteration = 1;
    // The start mode chosen for the QP no longer fits, since bounds, objective and matrix have all
    // been rebuilt.
    s.lpStartMode = s.lpReloadNeeded ? kLpLoadAll : kLpAllButBasis;
    return false;
}

int runBackEnd(TX_context* ctx) {
    switch (ctx->options.act_lpsolver) {
        case 2: return solveLpCplex(ctx);
        case 3: return solveLpXpress(ctx);
        default: return solveLpClp(ctx);
    }
}

// The run's counts, and the solve's that the final statistics and the
// debug files' profile report read.
void countSolve(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    SolveCounters& k = ctx->counters;
    const int32_t iterations = s.lpIterations;
    s.simplexItersIteration += iterations;
    ++s.lpSolvesRun;
    s.simplexItersRun += iterations;
    ++k.lpSolves;
    k.lpIterations += iterations;
    if (s.lpSolvesIteration > 1) {
        ++s.lpResolvesRun;
        s.lpResolveItersRun += iterations;
        ++k.extraLpSolvesPenalty;
        k.extraLpItersPenalty += iterations;
    }
    if (s.parametricCount > 1) {
        ++s.parametricSolvesRun;
        s.parametricItersRun += iterations;
        ++k.extraLpSolvesCauchy;
        k.extraLpItersCauchy += iterations;
    }
}

// ---- the phase ----

double linearFeasibilityTol(const ActiveSetState& s) {
    // The tolerance grows with the number of rows because it is compared with a sum over them: 50
    // rows give 5e-7 for an LP and 5e-5 for a QP.
    return (s.qpMode ? 1e-6 : 1e-8) * std::max(1, s.lpRowCount);
}

// One pass: count it, solve, and test the time limits. False when a limit is
// reached (returnCode -401 with a feasible iterate known, else -411).
bool lpPass(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    TimerBlock* t = ctx->timers;
    // The count rises before the solve because startModeOf and countSolve both read it during the
    // solve.
    ++s.lpSolvesIteration;
    if (o.debug == 1 && t) startTimer(t, kTimerLpSubproblems);
    solveLpSubproblem(ctx);
    if (o.debug == 1 && t) stopTimer(t, kTimerLpSubproblems);
    // Without timers no time limit is tested.
    if (!t) return true;
    if (elapsedCpuTime(t, kCpuTimerSolve) < o.maxtime_cpu && elapsedTime(t, kTimerSolve) < o.maxtime_real) return true;
    ctx->work.returnCode = ctx->feasiblePointFound ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
    return false;
}

void computeStepNorms(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    s.lpStepNorm2 = blasDnrm2(ctx, n, s.lpStep, 1);
    s.lpStepNormInf = maxAbsElement(ctx, n, s.lpStep, 1);
    // A zero step has no length to divide by. A QP step's factor may exceed 1 and so lengthen the
    // step, while an LP step is only ever shortened.
    if (s.lpStepNorm2 == 0.0)
        s.stepScaleToTrustRadius = 1.0;
    else if (s.qpMode)
        s.stepScaleToTrustRadius = s.trustRadius / s.lpStepNorm2;
    else
        s.stepScaleToTrustRadius = std::min(1.0, s.trustRadius / s.lpStepNorm2);
}

// The step array is copied with one entry more than there are columns and rows, the basis without
// it. restoreStep uses the current counts, so a kept copy fits only while the LP keeps its size.
void keepStep(ActiveSetState& s, double* step, int32_t* basis) {
    std::copy(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, step);
    std::copy(s.lpBasisStatus, s.lpBasisStatus + s.lpColumnCount + s.lpRowCount, basis);
}

void restoreStep(ActiveSetState& s, const double* step, const int32_t* basis) {
    std::copy(step, step + s.lpColumnCount + s.lpRowCount + 1, s.lpStep);
    std::copy(basis, basis + s.lpColumnCount + s.lpRowCount, s.lpBasisStatus);
}

// The cap can cut the last raise short: 10 with a maximum of 50 becomes 50, not 100. The steering
// loop then stops after the next solve.
void raisePenalty(ActiveSetState& s) { s.penaltyParameter = std::min(10.0 * s.penaltyParameter, s.maxPenaltyParameter); }

// The steering loop. 0 with the step ready, 1 at a time limit.
int steer(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    const double tol = linearFeasibilityTol(s);
    // Passes without penalties leave this true, so the first penalised pass is the one whose step
    // is kept as the reference.
    bool first = true;
    bool feasibleFirst = false;
    double vFirst = 0.0, vLast = 0.0, v = 0.0;
    bool feasible = false;
    std::vector<double> hd;
    for (;;) {
        if (!lpPass(ctx)) return 1;
        const double* d = s.lpStep;
        if (s.lpPenaltyMode == kLpPenaltyNone) {
            if (s.linearProgram) {
                v = 0.0;
                feasible = true;
                break;
            }
            v = linearizedRowViolation(ctx, d);
            feasible = v < tol;
            if (feasible) break;
            // The rows cannot all be met: penalise them.
            setupLpSubproblem(ctx, kLpPenaltyAll);
            // Every row is penalised from here on, so the branch for unpenalised rows is not
            // entered again.
            continue;
        }

        v = linearizedRowViolation(ctx, d);
        feasible = v < tol;
        const double vCur = s.currentInfeasibility;
        const double red = vCur - v;
        const double nu = s.penaltyParameter;
        double pred = -blasDdot(ctx, n, s.gradient, 1, d, 1);
        // For a QP the curvature term d'Hd/2 lowers the predicted decrease. It is left out under
        // the feasibility objective. The product vector is zeroed before each call.
        if (s.qpMode && s.lpObjectiveMode == kLpPenaltyObjective) {
            hd.assign(static_cast<size_t>(n), 0.0);
            storedHessVec(ctx, d, hd.data());
            pred -= 0.5 * blasDdot(ctx, n, d, 1, hd.data(), 1);
        }
        // Rearranged, the test asks that pred + nu * red, the predicted drop of the penalty
        // function, be at least half of nu * red. With nu = 10 and red = 0.2 the limit is -1: pred
        // = -0.8 passes, pred = -1.5 does not, and a larger nu loosens the limit while red is
        // positive.
        const bool decrease = pred >= -0.5 * nu * red;

        // The relaxation of an integer QP takes its first penalised step as it is, without
        // steering.
        if (s.misqpMode && s.integerRelaxation) break;
        if (nu >= s.maxPenaltyParameter || s.lpStatus != kLpOptimal) {
            s.steeringResult = kSteeringStopped;
            // The last solve used the feasibility objective, so its step ignores the gradient. The
            // first pass's step, saved before that objective was switched on, is handed on
            // instead.
            if (s.lpObjectiveMode == kLpFeasibilityObjective && nu < s.maxPenaltyParameter) {
                restoreStep(s, s.savedLpStep, s.savedLpBasis);
                v = vFirst;
                feasible = feasibleFirst;
            }
            break;
        }
        if (first) {
            first = false;
            vFirst = vLast = v;
            feasibleFirst = feasible;
            // This copy is the fallback for the feasibility pass and the reference for the first
            // raised penalty.
            keepStep(s, s.savedLpStep, s.savedLpBasis);
            if (!feasible) {
                // How feasible can the linearisation get at all?
                s.lpObjectiveMode = kLpFeasibilityObjective;
                continue;
            }
            s.steeringResult = kSteeringFeasibleFirst;
            // A feasible first step is taken when it gives enough decrease, when the iterate had
            // practically no infeasibility and the step adds none, when neither objective nor
            // infeasibility changes noticeably, or when the step is less feasible than the
            // iterate. Otherwise only the penalty is raised, and no feasibility pass is needed.
            if (decrease || (std::fabs(vCur) < kZeroInfeasibility && red >= 0.0) ||
                (pred >= -1e-15 && std::fabs(red) < kZeroInfeasibility) || vCur < v)
                break;
            raisePenalty(s);
            continue;
        }
        if (s.lpObjectiveMode == kLpFeasibilityObjective) {
            // v is now the least infeasibility the linearisation allows.
            s.bestInfeasibilityReduction = std::max(0.0, vCur - v);
            // Progress is measured relative to the size of the infeasibility: with vFirst = 3, a
            // gain below 4e-8 means that raising the penalty could not help, and the first step is
            // restored.
            if ((vFirst + 1.0) * 1e-8 > std::max(0.0, vFirst - v)) {
                s.steeringResult = kSteeringFirstAsGood;
                // The linearisation can hardly reduce the violation at all, so the iterate is
                // marked locally infeasible. With vCur = 4 and infeastol = 1e-6 the limit is 5e-6.
                if (!feasible && s.bestInfeasibilityReduction < (vCur + 1.0) * ctx->options.infeastol)
                    s.lpLocallyInfeasible = 1;
                restoreStep(s, s.savedLpStep, s.savedLpBasis);
                v = vFirst;
                feasible = feasibleFirst;
                break;
            }
            // The result recorded here selects the acceptance test applied to the passes that
            // follow.
            s.steeringResult = feasible ? kSteeringFeasibilityLpFeasible : kSteeringFeasibilityLpInfeasible;
            s.lpObjectiveMode = kLpPenaltyObjective;
            raisePenalty(s);
            continue;
        }
        // The pass is compared with the last kept step, which is the first one until a raised
        // penalty has been tried and rejected.
        if ((vLast + 1.0) * 1e-8 > std::max(0.0, vLast - v)) {
            // No progress over the last kept step.
            if (v > vLast) {
                restoreStep(s, s.savedLpStep, s.savedLpBasis);
                v = vLast;
                // The flag belongs to the step just discarded, so it is derived again from the
                // restored infeasibility.
                feasible = v < tol;
            }
            break;
        }
        bool accept;
        switch (s.steeringResult) {
            case kSteeringFeasibleFirst: accept = decrease || vCur < v; break;
            case kSteeringFeasibilityLpFeasible: accept = feasible && (decrease || vCur < v); break;
            // The linearisation cannot be made feasible, so a tenth of the best possible reduction
            // is enough. With vCur = 5 and a best of 1 the reduction is 4, so red must reach 0.4,
            // that is v at most 4.6, along with the decrease test.
            default: accept = red >= 0.1 * s.bestInfeasibilityReduction && decrease; break;
        }
        if (accept) break;
        // The rejected step becomes the reference that the next, larger penalty must improve on.
        vLast = v;
        keepStep(s, s.savedLpStep, s.savedLpBasis);
        raisePenalty(s);
    }
    s.linearizedInfeasibility = v;
    s.lpStepLinearFeasible = feasible ? 1 : 0;
    s.lpStepInfeasibility = v;
    // The loop ended without returning to the penalty objective, so the first pass's step was put
    // back; its infeasibility is reported and it counts as not feasible.
    if (s.lpObjectiveMode == kLpFeasibilityObjective) {
        s.lpStepInfeasibility = vFirst;
        s.lpStepLinearFeasible = 0;
    }
    computeStepNorms(ctx);
    return 0;
}

// The parametric search over DeltaLP, started by the Cauchy step's test. 0,
// or 1 when a model evaluation failed or a time limit was reached.
int parametricSearch(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // The search needs a count of at least 2, so after ordinary steering, where the count is still
    // 1, the call returns at once.
    if (!(s.parametricEnabled && s.parametricCount >= 2 && s.parametricContinue)) return 0;
    s.parametricHasBest = 0;
    s.parametricBestValue = DBL_MAX;
    const double eta = s.lpReductionRatio;
    const int32_t n = s.sizes.n;
    double lin, quad, viol;
    for (;;) {
        if (!lpPass(ctx)) return 1;
        computeStepNorms(ctx);
        if (evalPenaltyModel(ctx, s.lpStep, &lin, &quad, &viol)) return 1;
        const double value = quad;
        const double ref = s.modelReferenceValue;
        const bool growing = s.parametricDirection > 0;
        bool stop = false;
        // Shrinking goes on while the model value misses the share eta of the decrease the linear
        // model promised. With a reference of 10, a linear value of 6 and eta = 0.1 the value must
        // come down to 9.6; 9.8 halves the radius again.
        if (!growing && value > ref - std::max(0.0, ref - s.lpLinearModelValue) * eta) {
            s.lpTrustRadius *= 0.5;
            s.parametricRadiusRatio *= 0.5;
        } else if (growing && value > s.parametricPrevValue) {
            // Larger was worse: back to the previous radius and its step.
            restoreStep(s, s.savedLpStep, s.savedLpBasis);
            s.parametricRadiusRatio = s.parametricPrevRatio;
            s.lpTrustRadius = s.parametricPrevRadius;
            stop = true;
        } else if (growing) {
            // Only a step that fits the trust region unscaled can become the best one, as it is
            // later compared with a scaled step.
            if (s.lpStepNorm2 <= s.trustRadius) {
                keepStep(s, s.bestLpStep, s.bestLpBasis);
                s.parametricHasBest = 1;
                s.parametricBestValue = value;
                s.parametricBestRatio = s.parametricRadiusRatio;
                s.parametricBestRadius = s.lpTrustRadius;
            }
            keepStep(s, s.savedLpStep, s.savedLpBasis);
            s.parametricPrevValue = value;
            s.parametricPrevRatio = s.parametricRadiusRatio;
            s.parametricPrevRadius = s.lpTrustRadius;
            // Growth doubles the radius but stops at the trust radius, and the ratio follows the
            // factor actually applied: from 3 with a trust radius of 5 the radius becomes 5 and
            // the ratio is multiplied by 5/3.
            const double grown = std::min(2.0 * s.lpTrustRadius, s.trustRadius);
            s.parametricRadiusRatio *= grown / s.lpTrustRadius;
            s.lpTrustRadius = grown;
        } else {
            stop = true;  // shrinking far enough
        }
        stop = stop || s.parametricCount >= s.parametricLimit ||
               (!growing && s.lpTrustRadius <= s.minLpTrustRadius) || (growing && s.lpTrustRadius >= s.trustRadius);
        if (stop) break;
        setupParametricLp(ctx);
        // The count is raised for each further solve and is what the search limit above is tested
        // against.
        ++s.parametricCount;
    }
    // A second call in the same iteration returns at once; setupLpSubproblem allows the search
    // again.
    s.parametricContinue = 0;
    computeStepNorms(ctx);
    // The final step would have to be cut back to the trust region. Its scaled form is evaluated
    // and competes with the best step that fitted unscaled; the lower model value wins, and its
    // radius and ratio come back with it.
    if (s.stepScaleToTrustRadius < 1.0 && s.parametricHasBest) {
        std::vector<double> scaled(s.lpStep, s.lpStep + n);
        for (double& e : scaled) e *= s.stepScaleToTrustRadius;
        if (evalPenaltyModel(ctx, scaled.data(), &lin, &quad, &viol)) return 1;
        if (s.parametricBestValue < quad) {
            restoreStep(s, s.bestLpStep, s.bestLpBasis);
            s.parametricRadiusRatio = s.parametricBestRatio;
            s.lpTrustRadius = s.parametricBestRadius;
            computeStepNorms(ctx);
        }
    }
    // The step handed on is the search's: its linearised rows with it.
    s.linearizedInfeasibility = s.lpStepInfeasibility = linearizedRowViolation(ctx, s.lpStep);
    s.lpStepLinearFeasible = s.linearizedInfeasibility < linearFeasibilityTol(s) ? 1 : 0;
    return 0;
}

}  // namespace

void setupParametricLp(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    // Only the column bounds depend on the radius; rows and matrix stay as setupLpSubproblem left
    // them.
    setLpColumnBounds(ctx, s.x, p.varLo, p.varUp, s.lpTrustRadius, s.lpColumnLower, s.lpColumnUpper,
                      ctx->options.act_lpsolver, s.lpPenaltyMode, s.qpMode);
    s.steeringResult = kSteeringNone;
    s.lpObjectiveMode = kLpPenaltyObjective;
    s.lpSolvesIteration = 1;
}

int solveLpSubproblem(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const OptionsBlock& o = ctx->options;
    s.lpStartMode = startModeOf(s);
    const bool statusArrays = statusArraysServeLp(ctx);
    // The host's statuses are copied in before the solve so that the LP can start from them.
    if (statusArrays) statusArraysToLp(ctx);
    refreshObjective(s);
    // When the QP is abandoned, control falls through to the loop with the LP already set up.
    if (s.qpMode && qpStepStands(ctx)) return 0;
    if (s.unconstrained) return 0;
    for (;;) {
        // The objective is written again because an abandoned QP resets the penalty parameter and
        // a widened retry may change the objective mode.
        refreshObjective(s);
        if (o.act_lpdumpmps == 1) dumpLpSubproblemMps(ctx);
        const bool solved = runBackEnd(ctx) != 0;
        s.lpSolvedBefore = 1;
        s.lpIterateChanged = 0;
        // A linear problem's LP is in x-space; a failed solve keeps its zero step.
        if (s.linearProgram && solved)
            for (int32_t j = 0; j < s.sizes.n; ++j) s.lpStep[j] -= s.x[j];
        if (statusArrays) lpToStatusArrays(ctx);
        countSolve(ctx);
        // Only an infeasible LP with at least one row lacking elastic columns is retried, since
        // only such a row can be out of reach of the box.
        if (s.lpPenaltyMode == kLpPenaltyNonlinear && s.lpStatus == kLpInfeasible && s.lpTrustRadius < kRetryRadiusLimit &&
            hasLinearRow(ctx)) {
            // The rows without elastic columns may be out of reach: widen the box.
            s.lpTrustRadius = std::max(1.0, 1000.0 * s.lpTrustRadius);
            const ActiveSetProblem p = activeSetProblem(ctx);
            setLpColumnBounds(ctx, s.x, p.varLo, p.varUp, s.lpTrustRadius, s.lpColumnLower, s.lpColumnUpper,
                              o.act_lpsolver, s.lpPenaltyMode, s.qpMode);
            s.lpObjectiveMode = kLpPenaltyObjective;
            // The matrix is unchanged, so the retry sends the new bounds and objective only,
            // unless a reload is pending.
            s.lpStartMode = s.lpReloadNeeded ? kLpLoadAll : kLpObjectiveAndColumnBounds;
            continue;
        }
        return 0;
    }
}

void startLpRun(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // Marks the matrix as new, so the run's first solve sends everything but the basis unless a
    // full reload is pending.
    s.lpIterateChanged = 1;
    s.qpMode = s.redoLpAfterQp = s.integerRelaxation = 0;
    s.lpUnbounded = 0;
    s.lpStatus = kLpOptimal;
    s.lpSolvesIteration = s.simplexItersIteration = s.qpSolvesIteration = s.qpItersIteration = 0;
    s.lpSolvesRun = s.simplexItersRun = s.lpResolvesRun = s.lpResolveItersRun = 0;
    s.parametricSolvesRun = s.parametricItersRun = s.qpSolvesRun = s.qpItersRun = 0;
}

int solveLpPhase(TX_context* ctx) {
    // A count of 2 or more means that steering is already done for this iteration, so the call
    // goes straight to the search.
    if (ctx->activeSet->parametricCount < 2)
        if (int rc = steer(ctx)) return rc;
    return parametricSearch(ctx);
}
