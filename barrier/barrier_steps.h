// The step routines the barrier's main loop and initialisation call.
//
// Each routine is declared here once, with its arguments; everything else it
// reads or writes lives in the barrier state (ctx->barrier). A call runs the
// entry of the context's hook record when one is installed and the entry is
// set (tests script the loop that way), else the built-in body of the same
// name in namespace barrier_body. The built-in bodies live by group in
// barrier_steps_<group>.cpp (linsys, direct, accept, mu, unbuilt), so a group
// is replaced by rewriting its own file.
//
// Built-in bodies of pieces still to come answer "not used" (no cones, no
// penalised constraints, no restart) or keep the iterate as it is.
#pragma once

#include <cstdint>

#include "core/context.h"

struct BarrierStepHooks {
    // ---- linear systems ----
    void (*factorAug)(TX_context* ctx);
    void (*factorKktForAug)(TX_context* ctx);
    // ---- multipliers, termination, barrier parameter ----
    void (*lsMultipliers)(TX_context* ctx);
    void (*improveBoundMultipliers)(TX_context* ctx, double* lambda);
    void (*terminationTest)(TX_context* ctx);
    void (*updateMu)(TX_context* ctx);
    // ---- direct step and step acceptance ----
    void (*directStep)(TX_context* ctx, int32_t directStepRepeat);
    int (*lineSearch)(TX_context* ctx);
    void (*restoreWatchdogPoint)(TX_context* ctx);
    // ---- conjugate-gradient path ----
    void (*normalStep)(TX_context* ctx, int32_t variant);
    void (*normalStepPlain)(TX_context* ctx);
    void (*truncateCompositeStep)(TX_context* ctx);
    int (*cgStep)(TX_context* ctx);
    int (*precondSetup)(TX_context* ctx);
    void (*precondProjection)(TX_context* ctx);
    // ---- restarts and feasibility-phase switching ----
    int (*restartCheck)(TX_context* ctx);
    int (*switchToFeasibilityTest)(TX_context* ctx);
    int (*switchBackTest)(TX_context* ctx);
    void (*switchToFeasibilityPhase)(TX_context* ctx);
    void (*switchBackToOptimality)(TX_context* ctx);
    void (*computeTrueViolation)(TX_context* ctx, const double* residual, const double* x, double* out);
    void (*computeLinearizedViolation)(TX_context* ctx, const double* step, double* outNorm);
    // ---- penalised constraints ----
    void (*selectPenalizedConstraints)(TX_context* ctx);
    void (*updatePenaltyWeights)(TX_context* ctx, const double* x, double* pi, double* w);
    // ---- second-order cones ----
    int (*identifySOCones)(TX_context* ctx);
    int (*coneToQuad)(TX_context* ctx);
    void (*resetSOConeData)(TX_context* ctx);
    int (*initSOConeConsStuff)(TX_context* ctx);
    void (*countConeBlockNonzeros)(TX_context* ctx);
    void (*soConeInv)(TX_context* ctx, const double* x, double* out);
    void (*soConeScalingPoint)(TX_context* ctx);
    void (*soConeShiftByMargin)(TX_context* ctx, double* x, double margin);
    // ---- quasi-Newton Hessians ----
    void (*quasiNewtonUpdate)(TX_context* ctx);
    void (*lbfgsHessVec)(TX_context* ctx, const double* v, double* out);
    // ---- debug files ----
    int (*openDebugFiles)(TX_context* ctx);
    void (*closeDebugFiles)(TX_context* ctx);
    void (*printDebugHeader)(TX_context* ctx);
    void (*printDebugIter)(TX_context* ctx);
    // ---- observer, not a step: told each phase the loop enters ----
    void (*phaseEntered)(TX_context* ctx, int32_t phase);
    // ---- test double, not a step: the negative-eigenvalue count the direct
    // step takes from each KKT factorisation of its inertia loop, given the
    // count the factorisation reported (the factors themselves are real) ----
    int64_t (*kktInertia)(TX_context* ctx, int64_t reported);
};

// Installs a hook record on the context (null removes it). The record must
// outlive every barrier run on the context.
void setBarrierStepHooks(TX_context* ctx, const BarrierStepHooks* hooks);

// ---- linear systems ----
// factoraug on the current iterate; a fatal failure abandons the call with
// -522 (the loop treats a negative ReturnCode as outcome 3).
void barrierFactorAug(TX_context* ctx);
// The AUG system solved through the KKT factors: kktHoldsAug and
// kktStandsInForAug set, barrierKKTassemble with regularisation,
// barrierKKTfactor with dim + 1 expected negative eigenvalues. kktHoldsAug
// stays set afterwards: whoever assembles a true KKT matrix clears it first.
void barrierFactorKktForAug(TX_context* ctx);

// ---- multipliers, termination, barrier parameter ----
// Least-squares multipliers at x into lambdaTrial [mSys] (the loop copies
// them to lambda). Reads x, jac, gBar and the AUG factors.
void barrierLSMultipliers(TX_context* ctx);
// Adjusts the bound multipliers of lambda [mSys] in place; called after an
// accepted direct step of a model that is neither LP nor QP and has no cones.
void improveBoundMultipliers(TX_context* ctx, double* lambda);
// Once per iteration (phase 3). Reads the iterate (x, lambda, residual, gBar,
// jac, objValue, cCurrent), stepOutcome, iterationCount, totalIterations, mu.
// Writes feasError and optError (the log and the loop read them),
// lastTestFeasible, testLambda [m + n] with testLambdaSet (barrierFinish hands
// them to the host), converged, muUpdateDue, remultiplyRequest, stepOutcome 4
// or 5 and iterationKind 5 where its rules say, and ReturnCode; an end of the
// solve with a negative code also sets RequestCode 5.
void barrierTerminationTest(TX_context* ctx);
// Called in phase 18 when muUpdateDue is set (the loop clears the flag after
// it): mu, muPrev, muStep, muPow04 and the rule's own state. shiftPending is
// still set in the iteration of the convex start's shift.
void barrierUpdateMu(TX_context* ctx);
// The rules the direct step chooses mu by (plain functions, no hook entry).
// Both end with the change bounds around muPrev and the safeguards.
// adaptiveMuRule: sigma x the average complementarity product at (x, lambda),
// sigma from the spread of the products; into *outMu and as the result.
double adaptiveMuRule(TX_context* ctx, const double* x, const double* lambda, double* outMu, double muPrev);
// probingMuRule: muDYN from the complementarity after the affine step (dx,
// dlambda) to the boundary; sumAtIterate is the complementarity sum at the
// iterate. The affine primal and dual step lengths go to alphaPAff and
// alphaDAff (either may be null).
double probingMuRule(TX_context* ctx, const double* x, const double* lambda, const double* dx, const double* dlambda,
                     double muPrev, double sumAtIterate, double* alphaPAff, double* alphaDAff);

// ---- direct step and step acceptance ----
// Reads x, lambda, gBar, jac, slackWeight, slackWeightInv, hessValues, mu,
// pertH and the KKT system; directStepRepeat is 1 on the second attempt of an
// iteration (the first factorisation is reused). Writes dx [primalLength]
// (slack entries relative: s becomes s (1 + ds)), dlambda [mSys], lambdaTrial
// (the multipliers the step leads to), directStepInUse (1 usable; 0 makes the
// iteration fall back to a CG step), correctorCount, primalStepLength (alpha_P)
// and slackStepRatio [slackCount]. Non-finite entries are zeroed by the loop.
void barrierDirectStep(TX_context* ctx, int32_t directStepRepeat);
// Phase 9. Reads dx, dlambda, hDx, gBar, x, residual, barrierValue, stepNorm,
// stepLength (1 on entry), directStepInUse, watchdogState, barrierPenalty.
// Forms and evaluates trial points (formfc: xTrial, trialResidual,
// trialBarrierValue, trialObjPart, trialObjValue, conMinusBound) and keeps
// residualSquares / residualSquareSum with the residual it describes. Writes
// stepLength, reductionRatio and meritPenalty (the trust-radius update and
// barrierPenalty read them), directionOk, backtrackCount, socTried, socTaken,
// watchdogState 1 when a watchdog step is taken. Acceptance: barrierPhase 12,
// stepOutcome 1, result 0. Not accepted: phase unchanged, result 0. A trial
// point that could not be evaluated: -1 (the loop ends).
int barrierLineSearch(TX_context* ctx);

// Copies back the iterate saved before a watchdog step: x, xTrial, gBar,
// lambda, lambdaTrial, dx, trialResidual and the merit values, stepKind, norms
// and penalties saved with them. The loop then sets directStepInUse 1 and
// stepLength 1.
void restoreWatchdogPoint(TX_context* ctx);

// ---- conjugate-gradient path ----
// Normal step into dn (variant 0) or the complementarity-penalty vectors
// (variant 1), with normalStepSquaredNorm; the AUG system is factorised. The
// built-in bodies give a zero normal step.
void barrierNormalStep(TX_context* ctx, int32_t variant);
void barrierNormalStepPlain(TX_context* ctx);
// Shortens dx = dn + dt to the trust region after the composite step.
void truncateCompositeStep(TX_context* ctx);
// Tangential step dt by projected CG from gBarHDn, and the composite step
// dx = dn + dt; sets cgIterationsOfStep, and multipliersFromStep with
// lambdaTrial in its dogleg mode. 0, or 1 on failure (ReturnCode set). The
// built-in body fails with TX_RC_CALL_NOT_ALLOWED.
int barrierCGStep(TX_context* ctx);
// Preconditioner structure: 0, positive when memory ran out, negative otherwise.
int precondSetup(TX_context* ctx);
void precondProjection(TX_context* ctx);

// ---- restarts and feasibility-phase switching ----
// 1 when a restart was decided; it then sets restartRequest and
// barrierRunKind of the state, which barrierFinish hands to the driver.
int barrierRestartCheck(TX_context* ctx);
int switchToFeasibilityTest(TX_context* ctx);
int switchBackTest(TX_context* ctx);
void switchToFeasibilityPhase(TX_context* ctx);
void switchBackToOptimality(TX_context* ctx);
void computeTrueViolation(TX_context* ctx, const double* residual, const double* x, double* out);
void computeLinearizedViolation(TX_context* ctx, const double* step, double* outNorm);

// ---- penalised constraints ----
// Lists the constraints to penalise (penalizedCon, penalizedCount) and sets
// the layout's penalty counts.
void selectPenalizedConstraints(TX_context* ctx);
void updatePenaltyWeights(TX_context* ctx, const double* x, double* pi, double* w);

// ---- second-order cones ----
// 0 when identification ran (cones found or none), -507 or -204 on errors.
int identifySOCones(TX_context* ctx);
int coneToQuad(TX_context* ctx);
// Sets the cone counts of the layout to 0.
void resetSOConeData(TX_context* ctx);
int initSOConeConsStuff(TX_context* ctx);
void countConeBlockNonzeros(TX_context* ctx);
// out = x^-1 per cone block; the scaling point of the current iterate.
void SOConeInv(TX_context* ctx, const double* x, double* out);
void SOConeScalingPoint(TX_context* ctx);
// Raises the leading entry of every cone block of x (coneEntries values) so
// that each block's determinant is at least margin^2.
void SOConeShiftByMargin(TX_context* ctx, double* x, double margin);

// ---- quasi-Newton Hessians ----
// Updates the BFGS, SR1 or L-BFGS approximation from the stored step and
// gradient differences.
void quasiNewtonUpdate(TX_context* ctx);
// out = B v over the n model variables for the L-BFGS approximation.
void lbfgsHessVec(TX_context* ctx, const double* v, double* out);

// ---- debug files (debug 1) ----
// 0, or non-zero when the files could not be opened (the routine reports).
int openBarrierDebugFiles(TX_context* ctx);
void closeBarrierDebugFiles(TX_context* ctx);
void printBarrierDebugHeader(TX_context* ctx);
void printBarrierDebugIter(TX_context* ctx);

// The built-in bodies, one per routine above, with the same arguments.
namespace barrier_body {
void barrierFactorAug(TX_context* ctx);
void barrierFactorKktForAug(TX_context* ctx);
void barrierLSMultipliers(TX_context* ctx);
void improveBoundMultipliers(TX_context* ctx, double* lambda);
void barrierTerminationTest(TX_context* ctx);
void barrierUpdateMu(TX_context* ctx);
void barrierDirectStep(TX_context* ctx, int32_t directStepRepeat);
int barrierLineSearch(TX_context* ctx);
void restoreWatchdogPoint(TX_context* ctx);
void barrierNormalStep(TX_context* ctx, int32_t variant);
void barrierNormalStepPlain(TX_context* ctx);
void truncateCompositeStep(TX_context* ctx);
int barrierCGStep(TX_context* ctx);
int precondSetup(TX_context* ctx);
void precondProjection(TX_context* ctx);
int barrierRestartCheck(TX_context* ctx);
int switchToFeasibilityTest(TX_context* ctx);
int switchBackTest(TX_context* ctx);
void switchToFeasibilityPhase(TX_context* ctx);
void switchBackToOptimality(TX_context* ctx);
void computeTrueViolation(TX_context* ctx, const double* residual, const double* x, double* out);
void computeLinearizedViolation(TX_context* ctx, const double* step, double* outNorm);
void selectPenalizedConstraints(TX_context* ctx);
void updatePenaltyWeights(TX_context* ctx, const double* x, double* pi, double* w);
int identifySOCones(TX_context* ctx);
int coneToQuad(TX_context* ctx);
void resetSOConeData(TX_context* ctx);
int initSOConeConsStuff(TX_context* ctx);
void countConeBlockNonzeros(TX_context* ctx);
void SOConeInv(TX_context* ctx, const double* x, double* out);
void SOConeScalingPoint(TX_context* ctx);
void SOConeShiftByMargin(TX_context* ctx, double* x, double margin);
void quasiNewtonUpdate(TX_context* ctx);
void lbfgsHessVec(TX_context* ctx, const double* v, double* out);
int openBarrierDebugFiles(TX_context* ctx);
void closeBarrierDebugFiles(TX_context* ctx);
void printBarrierDebugHeader(TX_context* ctx);
void printBarrierDebugIter(TX_context* ctx);
}  // namespace barrier_body
