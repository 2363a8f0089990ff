// Recovery of a stuck barrier run: restarts through the driver, the switch
// into a feasibility phase (every constraint penalised, the objective weighted
// down) and back, the MPEC heuristic that fixes complementarity pairs, and the
// penalty weights of penalised constraints.
#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"
#include "presolve/presolve.h"
#include "tarvex.h"

using namespace barrier_detail;

namespace {

// A mixed-integer sub-solve that may give up after 100 fruitless iterations.
bool impatientSubsolve(const TX_context* ctx) { return ctx->roleMipSubsolve && !ctx->mipSecondSubsolve; }

// The squares are summed without scaling, and a length of 0 gives 0; the entries 3 and 4 give 5.
double norm2(const double* v, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

// Entries of the true-violation vector: the constraint, fixed-variable and
// model-bound rows, then the bound rows of the cone auxiliaries, which follow
// the model bounds in the bound list.
int32_t violationRows(const BarrierLayout& L) { return L.conRows + L.nFixed + L.nBounds + L.coneAuxCount; }

// The buffer takes its length from the layout at the first call and keeps it while the pointer is
// set, so a changed layout needs it released first, as freeBarrierArrays does. At least one entry
// is asked for even when there are no rows.
void ensureTrueViolation(TX_context* ctx, BarrierState& b) {
    if (!b.trueViolation) allocExactly(ctx, &b.trueViolation, std::max(1, violationRows(b.layout)));
}

// ||trueViolation|| combined with the complementarity value when pairs exist.
double withComp(const BarrierState& b, double violation, double comp) {
    // With pairs, a violation of 3 and a complementarity value of 4 give 5; without pairs the
    // result is 3 whatever comp holds.
    return b.compPairCount > 0 ? std::sqrt(violation * violation + comp * comp) : violation;
}

// Between 1e-8 and 1e-4 the last termination test decides, above 1e-4 the error alone does: 1e-6
// counts as infeasible unless that test passed, 1e-3 counts either way.
bool pointInfeasible(const BarrierState& b) {
    return (b.feasError > 1e-8 && !b.lastTestFeasible) || b.feasError > 1e-4;
}

// Fixing and undoing both pick their arrays through these three helpers, so appToPreVar must be in
// the same state at both times, or the saved bounds would be written into the other problem's
// arrays.
double* workingVarLo(TX_context* ctx) { return ctx->appToPreVar ? ctx->preVarLo : ctx->app_xLoBnds; }
double* workingVarUp(TX_context* ctx) { return ctx->appToPreVar ? ctx->preVarUp : ctx->app_xUpBnds; }
int32_t* workingVarKind(TX_context* ctx) { return ctx->appToPreVar ? ctx->preVarBoundKinds : ctx->varBoundKinds; }

// MPEC heuristic: the smaller member of every pair is fixed at 0 in the
// working bounds and the barrier point; the bounds and strat_warm_start are
// kept to be put back when the solve's last run ends.
void fixComplementarityPairs(TX_context* ctx, BarrierState& b) {
    BarrierSavedRun& s = b.saved;
    BarrierProblem P = barrierProblem(ctx);
    double* lo = workingVarLo(ctx);
    double* up = workingVarUp(ctx);
    int32_t* kind = workingVarKind(ctx);
    const int32_t pairs = b.compPairCount;
    allocExactly(ctx, &s.fixedVar, pairs);
    allocExactly(ctx, &s.fixedLo, pairs);
    allocExactly(ctx, &s.fixedUp, pairs);
    allocExactly(ctx, &s.fixedKind, pairs);
    s.fixedCount = 0;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t a = b.compFirst[k], c = b.compSecond[k];
        // On a tie the first member is fixed: values 0.5 and 0.5 choose a, values 0.5 and 0.2
        // choose c.
        const int32_t j = b.x[c] < b.x[a] ? c : a;
        const int32_t f = s.fixedCount++;
        s.fixedVar[f] = j;
        // The old bounds are recorded before the variable is fixed. A variable that belongs to two
        // pairs gets two records, the second holding the zeros written by the first, which is why
        // the undo runs backwards.
        s.fixedLo[f] = lo[j];
        s.fixedUp[f] = up[j];
        s.fixedKind[f] = kind ? kind[j] : 0;
        lo[j] = up[j] = 0.0;
        if (kind) kind[j] = 4;
        b.x[j] = 0.0;
        // The evaluation array is set along with the barrier point, so that the next evaluation
        // sees the same value.
        P.x[j] = 0.0;
    }
    // A negative value means that no option is saved yet. Without the test a second fixing would
    // save the 1 set below and lose the original setting.
    if (s.warmStartSaved < 0) s.warmStartSaved = ctx->options.strat_warm_start;
    ctx->options.strat_warm_start = 1;
    if (ctx->appToPreVar) classifyVarBounds(ctx);
}

}  // namespace

// Calling this again is harmless: the first call leaves a count of 0 and a saved option of -1, so
// a later one finds nothing to put back.
void undoMpecFixings(TX_context* ctx) {
    if (!ctx->barrier) return;
    BarrierSavedRun& s = ctx->barrier->saved;
    if (s.fixedCount > 0) {
        double* lo = workingVarLo(ctx);
        double* up = workingVarUp(ctx);
        int32_t* kind = workingVarKind(ctx);
        // Last first: a variable fixed twice gets its first bounds back.
        for (int32_t f = s.fixedCount - 1; f >= 0; --f) {
            const int32_t j = s.fixedVar[f];
            lo[j] = s.fixedLo[f];
            up[j] = s.fixedUp[f];
            if (kind) kind[j] = s.fixedKind[f];
        }
        if (ctx->appToPreVar) classifyVarBounds(ctx);
    }
    s.fixedCount = 0;
    if (s.warmStartSaved >= 0) ctx->options.strat_warm_start = s.warmStartSaved;
    s.warmStartSaved = -1;
}

void freeBarrierSaved(TX_context* ctx) {
    if (!ctx->barrier) return;
    // This must come before the arrays are freed, because the original bounds exist only in them
    // while variables are fixed.
    undoMpecFixings(ctx);
    BarrierSavedRun& s = ctx->barrier->saved;
    freeArray(&s.x);
    freeArray(&s.fixedVar);
    freeArray(&s.fixedLo);
    freeArray(&s.fixedUp);
    freeArray(&s.fixedKind);
    s = BarrierSavedRun{};
    // 0 would read as a saved option value and be written into the options by the next undo, so
    // the empty mark is set separately.
    s.warmStartSaved = -1;
}

namespace barrier_body {

// ---------------------------------------------------------------- restarts

int barrierRestartCheck(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const OptionsBlock& o = ctx->options;
    // The limit covers every kind of restart below, the MPEC one included.
    if (b.restartCount >= ctx->effectiveRestarts) return 0;
    const int32_t rc = ctx->work.returnCode;
    const bool nonlinearCons = !ctx->problemClass.linearlyConstrained;
    const bool convex = ctx->problemClass.convexity == 1;
    // A run that ended with an infeasibility code is worth repeating only when another start could
    // end elsewhere. On a convex problem a local verdict is global, so it is left out.
    bool candidate = (rc == TX_RC_LOCALLY_INFEASIBLE || rc == -201 || rc == TX_RC_INFEAS_STALLED) &&
                     b.feasError > 1e-4 && (nonlinearCons || b.compPairCount > 0) && !convex;
    // A feasibility phase that has stopped improving also qualifies, whatever the return code;
    // switchBackTest keeps the stall count read here.
    if (b.feasibilityPhase && b.feasPhaseIterations >= 100 && b.switchBackStallCount >= 5 && b.feasError > 1e-4 &&
        nonlinearCons)
        candidate = true;

    bool mpec = false;
    // This restart is for a nearly feasible first run and takes precedence: once the pairs are
    // fixed, the stall and iteration-limit tests are skipped.
    if (o.bar_mpec_heuristic == 1 && b.compPairCount > 0 && b.iterationCount > 10 && b.restartCount == 0 &&
        b.feasError < 1e-4 && rc >= 0) {
        fixComplementarityPairs(ctx, b);
        mpec = true;
    }
    if (!mpec) {
        const BarrierLayout& L = b.layout;
        if (!b.restartRequest && ctx->effectiveRestarts > 0 && !candidate && b.stepOutcome == kOutcomeAccepted &&
            b.iterationCount >= 1) {
            bool stalled = false;
            const double q = std::max(b.conResidual, b.barrierDualInf);
            if (b.compPairCount > 0 || L.coneCount > 0) {
                const double e = b.barrierComplError > 0.0 ? b.barrierComplError : b.mu;
                // c compares complementarity with the other residuals and d measures centrality.
                // With q = 1e-2 and e = 1e-8, c is 1e-6; a smallest product of 1e-12 against an
                // average of 1e-7 gives d = 1e-5. Both are below 1e-4, so the iterate counts as
                // stalled: its products have collapsed while the residuals are still large.
                const double c = q / e > 0.0 ? e / q : 1.0;
                double average = 0.0, smallest = 0.0;
                complementarityStats(ctx, b.x, b.lambda, 0, &smallest, nullptr, &average);
                const double d = average > 0.0 ? smallest / average : 1.0;
                stalled = std::max(c, d) < 1e-4 && q > 1e-4 && std::max(b.feasError, b.optError) > 1e-4;
            }
            // Five stalled accepted steps are needed without a good one between them; rejected
            // steps do not reach this line and leave the count alone.
            b.stallCount = stalled ? b.stallCount + 1 : 0;
            if (b.stallCount >= 5) candidate = true;
        }
        // An abandoned run (memory, solver or host failures) is never restarted.
        const bool maxitRestart = o.restarts_maxit > 0 && b.itersSinceRestart >= o.restarts_maxit && rc >= 0;
        if (!candidate && !maxitRestart) return 0;
    }

    // The old verdict is cleared, since the run continues from here instead of ending with it.
    ctx->work.returnCode = 0;
    // barrierSolve returns 1 while this is set, which tells its caller to run again. The run kind
    // is chosen before restartCount goes up, so a new start point is asked for from the second
    // restart on; the first one keeps the kind already set.
    b.restartRequest = 1;
    if (mpec)
        b.barrierRunKind = kRunStart;
    else if (b.restartCount >= 1 && !b.feasibleMode)
        b.barrierRunKind = kRunNewStartPoint;
    b.restartFlag = 1;
    ++b.restartCount;
    b.itersSinceRestart = 0;
    if (!mpec && o.outlev > 1 && o.debug == 1)
        printMessage(ctx, "Performing restart %d of %d...\n", b.restartCount, ctx->effectiveRestarts);
    return 1;
}

// ---------------------------------------------------------------- switching

int switchToFeasibilityTest(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (b.feasibilityPhase || b.feasibilitySwitches >= 10) return 0;
    ensureTrueViolation(ctx, b);
    const int32_t rows = violationRows(L);
    // The trial violation goes into a local vector so that the stored one stays free for the
    // current point.
    std::vector<double> trial(static_cast<size_t>(std::max(rows, 1)));
    ::computeTrueViolation(ctx, b.trialResidual, b.xTrial, trial.data());
    const double trialViolation = withComp(b, norm2(trial.data(), rows), b.trialCompValue);
    // The history holds the last three accepted violations, newest first. It is updated before the
    // iteration guard below so that early steps are recorded too.
    if (b.stepOutcome == kOutcomeAccepted) {
        b.violationHistory[2] = b.violationHistory[1];
        b.violationHistory[1] = b.violationHistory[0];
        b.violationHistory[0] = trialViolation;
    }
    if (b.iterationCount < 3) return 0;

    ::computeTrueViolation(ctx, b.residual, b.x, nullptr);
    // The stored vector has just been filled for the current point, and computeLinearizedViolation
    // starts from it, so this order must be kept.
    double current = withComp(b, norm2(b.trueViolation, rows), b.compValue);
    double linearized = 0.0;
    bool applies = true;
    if (b.directStepInUse) {
        // Under this rule a direct step gives no evidence for a switch; an accepted one even ends
        // the streak.
        if (ctx->effectiveBarSwitchrule == 2) {
            if (b.stepOutcome == kOutcomeAccepted) b.switchStallCount = 0;
            applies = false;
        } else {
            ::computeLinearizedViolation(ctx, b.dx, &linearized);
            linearized = withComp(b, linearized, b.linearizedComp);
        }
    } else if (b.compPairCount > 0) {
        // Both sides of the comparison are replaced, so that the prediction is measured against a
        // residual that includes the pairs in the same way.
        linearized = b.complNormalResidualNorm;
        current = b.complResidualNorm;
    } else {
        linearized = b.normalResidualNorm;
    }

    if (applies && b.switchChecksOn && L.m > 0 && L.penaltyVars == 0 && pointInfeasible(b)) {
        // With current = 1, a trial violation of 0.995 is no progress. The next test also wants
        // the linear model to promise little, for example a linearized value of 0.95, so that a
        // poor step is not mistaken for a point where the constraints cannot be reduced.
        const bool noProgress =
            trialViolation > 0.99 * current || (b.stepOutcome == kOutcomeRejected && b.predictedReduction < 0.0);
        if (linearized >= 0.9 * current && trialViolation > 1e-8 && noProgress && b.optPhaseIterations >= 3) {
            // The switch needs a streak of such iterations. Iterations that fail the outer
            // condition neither extend nor reset it.
            ++b.switchStallCount;
            if (b.switchStallCount >= b.switchStallThreshold) return 1;
        } else {
            b.switchStallCount = 0;
        }
    }
    // This exit ignores the streak: a sub-solve still infeasible after 100 iterations switches
    // once.
    return impatientSubsolve(ctx) && !b.lastTestFeasible && b.feasibilitySwitches == 0 && b.iterationCount >= 100
               ? 1
               : 0;
}

// The point a switch leaves from, kept for the run that follows it.
void saveSwitchPoint(TX_context* ctx, BarrierState& b) {
    const BarrierLayout& L = b.layout;
    BarrierSavedRun& s = b.saved;
    if (s.xLength != L.primalLength || !s.x) {
        allocExactly(ctx, &s.x, L.primalLength);
        s.xLength = L.primalLength;
    }
    std::copy(b.x, b.x + L.primalLength, s.x);
    // The model's variable count is kept beside the full length because the rest of the point,
    // slacks and penalty variables, changes size when the penalised set changes.
    s.n = L.n;
    b.savedMu = b.mu;
}

// The point and the settings are saved before any of them is overwritten, since
// switchBackToOptimality restores from these copies. The phase itself is a new run, asked for
// through restartRequest.
void switchToFeasibilityPhase(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierSavedRun& s = b.saved;
    saveSwitchPoint(ctx, b);
    s.nu = b.barrierPenalty;
    s.nuLow = b.penaltyLow;
    b.savedSystemForm[0] = b.systemForm[0];
    b.savedSystemForm[1] = b.systemForm[1];
    s.barFeasible = ctx->effectiveBarFeasible;
    s.barPenaltycons = ctx->effectiveBarPenaltycons;
    s.honorbnds = ctx->effectiveHonorbnds;
    s.barMurule = ctx->effectiveBarMurule;
    s.barRelaxcons = b.relaxcons;
    b.restartRequest = 1;
    b.barrierRunKind = kRunEnterFeasibility;
    b.switchBackStallCount = 0;
    const int32_t rule = ctx->effectiveBarMurule;
    // The original rule is already saved above, so this replacement lasts for the phase.
    if ((rule == 6 || rule == 7) && b.qualityRuleState == 3) ctx->effectiveBarMurule = 4;
    // switchBackTest measures progress against this value: entered at 2.0, the phase can end once
    // the error is 0.2 or less and the linearized violation is a tenth of the current one.
    s.feasError = b.feasError;
    b.relaxcons = 0;
    // Rule 2 makes selectPenalizedConstraints take one-sided constraints as well as equalities.
    ctx->effectiveBarPenaltycons = 2;
    ctx->effectiveBarFeasible = b.stayFeasible ? 3 : 2;
    b.feasibilityPhase = 1;
    b.feasibilityPhaseEntered = 1;
    b.stepOutcome = kOutcomeRejected;
    ctx->work.statusWord = kStatusFinished;
    const int32_t obj = ctx->options.bar_switchobj;
    if (obj != 0) {
        // For mu = 1e-6 and 100 variables the weight is 1e-3 / 100 = 1e-5; the cap of 0.01 holds
        // for mu above 1e-4. The test on n avoids a division by zero.
        b.proximalWeight = b.proximalOn && L.n > 0 ? std::min(std::sqrt(b.mu), 0.01) / L.n : 0.0;
        double largest = 0.0;
        for (int32_t j = 0; j < L.n; ++j) largest = std::max(largest, std::fabs(b.x[j]));
        // A largest entry of 50 gives 0.02; entries below 1 give 1, so the factor stays finite at
        // the origin.
        b.proximalRho = largest >= 1.0 ? 1.0 / largest : 1.0;
    }
}

// A non-zero result means that the phase has done enough. The call also advances the stall count
// and stores its measures for the next comparison, so it is meant to run once per iteration.
int switchBackTest(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    if (!b.feasibilityPhase) return 0;
    ensureTrueViolation(ctx, b);
    const int32_t rows = violationRows(b.layout);
    const bool quality = (ctx->effectiveBarMurule == 6 || ctx->effectiveBarMurule == 7) && b.qualityRuleState == 3 &&
                         b.iterationKind == 2;
    double a = quality ? b.boundViolation : norm2(b.trueViolation, rows);
    a = withComp(b, a, b.trueViolationComp);
    const double lin = withComp(b, b.linearizedViolation, b.linearizedComp);
    const double fe = b.feasError;
    int pass = (0.1 * a >= lin && fe <= 0.1 * b.saved.feasError) || b.lastTestFeasible || a <= 1e-8 || fe <= 1e-8 ||
               fe <= 0.1 * b.startFeasError;
    if (!pass && b.feasPhaseIterations > 1) {
        // Both measures must fail to fall for the iteration to count as stalled; a drop in either
        // one clears the count.
        if (a >= 0.999999 * b.switchBackPrevViolation && fe >= 0.999999 * b.switchBackPrevFeasError) {
            ++b.switchBackStallCount;
            // When the barrier terms outweigh the objective part after five stalls, the current mu
            // may be what holds the iterate, so an update is made due, provided mu is still above
            // its floor.
            if (b.switchBackStallCount >= 5 && b.mu > std::max(1e-12, b.muMin) &&
                std::fabs(b.barrierValue - b.objPart) > std::fabs(b.objPart))
                b.muUpdateDue = 1;
        } else {
            b.switchBackStallCount = 0;
        }
    }
    b.switchBackPrevViolation = a;
    b.switchBackPrevFeasError = fe;
    return pass;
}

// This needs an earlier switchToFeasibilityPhase, whose saved settings it reads. The point reached
// in the phase replaces the one saved on entry.
void switchBackToOptimality(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    BarrierSavedRun& s = b.saved;
    saveSwitchPoint(ctx, b);
    // Relaxed equalities add columns to the saved point, so their number is needed to read it.
    s.relaxedEqs = L.relaxedEqs;
    b.restartRequest = 1;
    b.barrierRunKind = kRunLeaveFeasibility;
    // Exactly what the switch changed comes back.
    ctx->effectiveBarPenaltycons = s.barPenaltycons;
    ctx->effectiveBarFeasible = s.barFeasible;
    ctx->effectiveBarMurule = s.barMurule;
    ctx->effectiveHonorbnds = s.honorbnds;
    b.relaxcons = s.barRelaxcons;
    b.objWeight = 1.0;
    b.penaltyWeight = 1.0;
    b.feasibilityPhase = 0;
    b.switchStallCount = 0;
}

// ---------------------------------------------------------------- violations

void computeTrueViolation(TX_context* ctx, const double* residual, const double* x, double* out) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    // A null out fills the stored vector; any other buffer must hold violationRows entries.
    if (!out) {
        ensureTrueViolation(ctx, b);
        out = b.trueViolation;
    }
    std::copy(residual, residual + violationRows(L), out);
    // Take the penalty variables out: a lower or upper row holds +p, an
    // equality row -p1 + p2 (the sign of the upper rows is flipped already).
    const BarrierProblem P = barrierProblem(ctx);
    // The penalty variables are read in the order of penalizedCon, an equality taking two: a
    // one-sided constraint followed by an equality uses offsets 0, then 1 and 2.
    int32_t p = L.penaltyVarStart();
    for (int32_t k = 0; k < b.penalizedCount; ++k) {
        const int32_t con = b.penalizedCon[k];
        const int32_t row = b.rowOfConstraint[con];
        if (P.conKind[con] == 4) {
            // A relaxed row with residual 0, p1 = 3 and p2 = 1 is really off by 2.
            out[row] += x[p] - x[p + 1];
            p += 2;
        } else {
            out[row] -= x[p];
            ++p;
        }
    }
    // A trial evaluation goes to another buffer and so leaves the stored complementarity value
    // untouched.
    if (b.compPairCount > 0 && out == b.trueViolation) b.trueViolationComp = b.compValue;
}

// The result is the norm of the stored violation plus the Jacobian times the step, so the
// violation and the Jacobian values must belong to the same point.
void computeLinearizedViolation(TX_context* ctx, const double* step, double* outNorm) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    ensureTrueViolation(ctx, b);
    const int32_t rows = violationRows(L);
    // Working on a copy keeps the stored violation intact for later tests.
    std::vector<double> r(b.trueViolation, b.trueViolation + rows);
    // Model and cone-auxiliary columns only: slacks and penalty variables are
    // what the violation leaves out.
    for (int64_t k = 0; k < L.jacNnz; ++k) {
        const int32_t row = b.jac.rowIndex[k], col = b.jac.colIndex[k];
        if (row >= rows) continue;
        if (col < L.n || (col >= L.coneAuxStart() && col < L.nSys)) r[static_cast<size_t>(row)] += b.jac.values[k] * step[col];
    }
    const double value = norm2(r.data(), rows);
    b.linearizedViolation = value;
    if (outNorm) *outNorm = value;
    if (b.compPairCount > 0) {
        double v = b.compValue;
        for (int32_t k = 0; k < b.compPairCount; ++k) {
            const int32_t i = b.compFirst[k], j = b.compSecond[k];
            // This is the first-order change of a product: values 2 and 3 with steps -1 and -1 add
            // -3 - 2 = -5, without the second-order term +1.
            v += b.x[j] * step[i] + b.x[i] * step[j];
        }
        b.linearizedComp = v;
    }
}

// ---------------------------------------------------------------- penalties

void selectPenalizedConstraints(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    const int32_t rule = ctx->effectiveBarPenaltycons;
    b.penalizedCount = 0;
    // The counts are cleared before the early return, so a previous run's selection cannot enlarge
    // the next layout.
    L.penaltyVars = L.penalizedOneSided = L.penalizedEqs = 0;
    const bool interior = ctx->effectiveAlgorithm == kAlgorithmDirect || ctx->effectiveAlgorithm == kAlgorithmCg;
    if (!interior || (rule != 2 && rule != 3)) return;
    // Room for all constraints is an upper bound, as the number chosen is known only after the
    // loop.
    allocExactly(ctx, &b.penalizedCon, P.m);
    const int32_t* cone = b.cones.constraintCone;
    const int32_t* reform = b.cones.constraintReform;
    for (int32_t i = 0; i < P.m; ++i) {
        const int32_t kind = P.conKind[i];
        // Free constraints have no row; cone constraints keep their cone.
        if ((cone && cone[i] >= 0) || (reform && reform[i] >= 0)) continue;
        const bool eq = kind == 4;
        const bool oneSided = kind == 1 || kind == 2 || kind == 3;
        if (!(eq || (rule == 2 && oneSided))) continue;
        b.penalizedCon[b.penalizedCount++] = i;
        if (eq)
            ++L.penalizedEqs;
        else
            ++L.penalizedOneSided;
    }
    // An equality can be missed in either direction and needs two variables: 3 one-sided
    // constraints and 2 equalities make 7.
    L.penaltyVars = L.penalizedOneSided + 2 * L.penalizedEqs;
}

// The penalty weight pi and the objective weight w change in place. Persistent violation first
// raises pi tenfold per update up to about the cap K; from there w is lowered instead, until the
// objective is left out.
void updatePenaltyWeights(TX_context* ctx, const double* x, double* pi, double* w) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const OptionsBlock& o = ctx->options;
    const double K = ctx->roleMipSubsolve && !b.switchChecksOn
                         ? std::min(1e20, std::max(b.switchWeight[1], 1e10 * b.mu))
                         : b.switchWeight[0];
    const double T = std::max(1.0, b.startFeasError) * b.muStep;
    double g = 0.0, c = 0.0;
    for (int32_t k = 0; k < L.penaltyVars; ++k) {
        const double p = x[L.penaltyVarStart() + k];
        // g, the largest penalty variable, tells whether violation remains; c, their sum, tells
        // whether it is falling.
        g = std::max(g, p);
        c += std::max(0.0, p);
    }
    double* h = b.penaltySumHistory;
    constexpr int32_t kHistory = 100;
    // Sums from the optimality phase would make the first values of the feasibility run look like
    // progress.
    if (b.feasibilityPhaseEntered && b.barrierRunKind == kRunFeasibility) std::fill(h, h + kHistory, 0.0);
    auto largest = [&](int32_t count) { return *std::max_element(h, h + count); };

    bool increase = false, decrease = false;
    const int32_t runIterations = b.iterationCount - b.runStartIteration;
    const bool feasible = b.lastTestFeasible != 0;
    if (runIterations == 0) {
        if (b.getFeasible && !feasible) b.feasibilityPhaseEntered = 1;
    } else if (feasible) {
        if (*w < 1.0 && *pi >= K && *pi > 1e6 * *w && !b.feasibilityPhase) decrease = true;
    } else if (g > T && (*pi < K || *w > kUnitRoundoff)) {
        // With recent sums 10, 8 and 9, a new sum of 9.5 exceeds 0.9 * 10 and asks for an
        // increase; 8.9 does not.
        if (runIterations > 3) increase = 0.9 * largest(3) < c;
    }
    if (*pi > 10.0 * K) {
        // Both weights shrink by one factor so that their ratio stays: pi = 1e8, w = 1 and K = 1e6
        // become 1e6 and 0.01, unless w meets its floor.
        if (*w > kUnitRoundoff) *w = std::max(kUnitRoundoff, K / (*pi / *w));
        *pi = K;
    }
    if (runIterations > 100 && !feasible && !increase && b.objectiveLeftOutUpdates == 0)
        increase = 0.999999 * largest(kHistory) < c;
    // The ranges overlap and move right, hence the backward copy. It follows the tests so that c
    // is compared with earlier sums and not with itself.
    std::copy_backward(h, h + kHistory - 1, h + kHistory);
    h[0] = c;

    const bool entered = b.feasibilityPhaseEntered != 0;
    if (increase || decrease || entered) {
        // Entering the phase lifts pi straight to K. Otherwise it grows tenfold, and if that
        // reaches K, w is already lowered in this same call.
        if (!decrease && (*pi < K || entered)) *pi = entered ? std::max(*pi, K) : 10.0 * *pi;
        // w falls by tenths down to 2^-52, where the objective is left out.
        if (*pi >= K || entered)
            *w = decrease  ? std::min(1.0, *pi / 1e6)
                 : entered ? std::min(*w, kUnitRoundoff)
                           : std::max(kUnitRoundoff, 0.1 * *w);
        // New weights define a new subproblem, so an earlier solution of the old one no longer
        // counts.
        b.subproblemSolved = 0;
        if (ctx->effectiveBarMurule == 1 || (b.monotoneMode && b.monotoneCount > 1)) b.muUpdateDue = 0;
    }
    if (*pi >= K && *w <= kUnitRoundoff) {
        // The values at the first such update are kept because the branch below puts them back
        // when the objective returns.
        if (b.objectiveLeftOutUpdates == 0) {
            b.leftOutNu = b.barrierPenalty;
            b.leftOutMu = b.mu;
        }
        if (o.bar_feasible != 2 && o.bar_feasible != 3) ctx->effectiveBarMurule = 1;
        b.feasibilityPhase = 1;
        ++b.objectiveLeftOutUpdates;
        // c is already in the history here, so the test says that no sum in it is noticeably
        // larger than the current one.
        if (impatientSubsolve(ctx) && !feasible && c > 0.999999 * largest(kHistory) &&
            b.objectiveLeftOutUpdates > 100) {
            ctx->work.returnCode = TX_RC_LOCALLY_INFEASIBLE;
            ctx->work.statusWord = kStatusFinished;
            b.stepOutcome = kOutcomeError;
        }
    } else if (!b.switchChecksOn) {
        // With the switch checks on, this branch is skipped and the phase ends through
        // switchBackToOptimality.
        if (b.feasibilityPhase && b.objectiveLeftOutUpdates > 0) {
            b.barrierPenalty = b.leftOutNu;
            b.mu = b.leftOutMu;
        }
        b.feasibilityPhase = 0;
        b.objectiveLeftOutUpdates = 0;
    }
    b.objWeightOn = *w != 1.0 ? 1 : 0;
    // The entry flag serves one update; left set, it would push w to its floor at each later call.
    b.feasibilityPhaseEntered = 0;
}

}  // namespace barrier_body
