// The step routines the barrier's main loop and initialisation call.
//
// Each routine is declared here once, with its arguments; everything else it
// reads or writes lives in the barrier state (ctx->barrier). A call runs the
// entry of the context's hook record when one is installed and the entry is
// set (tests script the loop that way), else the built-in body of the same
// name in namespace barrier_body.
//
// Built-in bodies of pieces still to come answer "not used" (no cones, no
// penalised constraints, no restart) or keep the iterate as it is; the
// termination test ends the run with TX_RC_CALL_NOT_ALLOWED until it exists,
// so that no run claims a solution it did not find.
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
};

// Installs a hook record on the context (null removes it). The record must
// outlive every barrier run on the context.
void setBarrierStepHooks(TX_context* ctx, const BarrierStepHooks* hooks);

// ---- linear systems ----
// Factorises the AUG system at the current iterate (analysis first when
// needed); a fatal failure leaves a negative ReturnCode.
void barrierFactorAug(TX_context* ctx);
// Assembles the KKT matrix with regularisation holding the AUG matrix and
// factorises it with the KKT dimension + 1 as the expected negative
// eigenvalues (the AUG system solved through the KKT factors).
void barrierFactorKktForAug(TX_context* ctx);

// ---- multipliers, termination, barrier parameter ----
// Least-squares multipliers into lambdaTrial.
void barrierLSMultipliers(TX_context* ctx);
// Adjusts the bound multipliers of lambda in place.
void improveBoundMultipliers(TX_context* ctx, double* lambda);
// Sets converged, muUpdateDue, remultiplyRequest, stepOutcome 4 or 5 and
// ReturnCode as its rules fire.
void barrierTerminationTest(TX_context* ctx);
// Updates mu (and muPrev, muPow04) for a new barrier subproblem.
void barrierUpdateMu(TX_context* ctx);

// ---- direct step and step acceptance ----
// Fills dx, dlambda and lambdaTrial; leaves directStepInUse 1 for a usable
// direct step (0 makes the iteration fall back to a CG step); sets
// correctorCount.
void barrierDirectStep(TX_context* ctx, int32_t directStepRepeat);
// Tests xTrial = x + stepLength dx. 0 when the search ended (an accepted step
// sets barrierPhase 12 and stepOutcome 1; otherwise the step is rejected),
// -1 when a trial point could not be evaluated. Sets reductionRatio and
// meritPenalty for the trust-radius update.
int barrierLineSearch(TX_context* ctx);

// Copies back the iterate saved before a watchdog step: x, xTrial, gBar,
// lambda, lambdaTrial, dx, trialResidual and the merit values, stepKind, norms
// and penalties saved with them.
void restoreWatchdogPoint(TX_context* ctx);

// ---- conjugate-gradient path ----
// Normal step into dn (variant 0) or the complementarity-penalty vectors
// (variant 1), with normalStepSquaredNorm.
void barrierNormalStep(TX_context* ctx, int32_t variant);
void barrierNormalStepPlain(TX_context* ctx);
// Shortens dx = dn + dt to the trust region after the composite step.
void truncateCompositeStep(TX_context* ctx);
// Tangential step dt by projected CG and the composite step dx; sets
// cgIterationsOfStep. 0, or 1 on failure (ReturnCode set).
int barrierCGStep(TX_context* ctx);
// Preconditioner structure: 0, positive when memory ran out, negative otherwise.
int precondSetup(TX_context* ctx);
void precondProjection(TX_context* ctx);

// ---- restarts and feasibility-phase switching ----
// 1 when a restart was decided (restartRequest and the run kind set).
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
void quasiNewtonUpdate(TX_context* ctx);
void lbfgsHessVec(TX_context* ctx, const double* v, double* out);
int openBarrierDebugFiles(TX_context* ctx);
void closeBarrierDebugFiles(TX_context* ctx);
void printBarrierDebugHeader(TX_context* ctx);
void printBarrierDebugIter(TX_context* ctx);
}  // namespace barrier_body
