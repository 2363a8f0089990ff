// Step acceptance of the barrier method: the exact-penalty merit function
// (barrier value + nu x residual norm) with its penalty parameter, and the line
// search, watchdog and second-order correction built on it. The step routine
// barrierLineSearch itself is declared in barrier_steps.h.
//
// Everything reads and writes the barrier state (ctx->barrier).
#pragma once

#include <cstdint>

#include "barrier/barrier_state.h"
#include "core/context.h"

// alpha_P of the step the search runs on: the direct step's primal step
// length, 1 for a CG step. stepLength x alpha_P is the length along the
// unscaled direction.
inline double primalStepOf(const BarrierState& b) { return b.directStepInUse ? b.primalStepLength : 1.0; }

// Allocates the line search's vectors (secondStep, secondDlambda,
// trialResidualSaved) once per run. They are dead between searches: the
// direct step forms its Newton right-hand side in secondStep and
// secondDlambda (one block), and its correctors work there.
void ensureSearchArrays(TX_context* ctx, BarrierState& b);

// ---- merit function ----

// Predicted reduction and penalty for the current stepLength: modelReduction,
// infeasReduction, predictedReduction, meritPenalty (and the flexible interval),
// directionalDerivative; clears directionOk for a step that is no descent step
// for the merit. Does nothing while watchdogState is 2.
void meritPredict(TX_context* ctx);
// Merit values and actual reduction at xTrial once formfc has evaluated it,
// with the rules that raise the penalty when feasibility lags.
void meritReduction(TX_context* ctx);
// meritReduction after a slack reset of the trial point, retried once with
// the lowering rule when the first result does not pass. Reads the copy of
// trialResidual in trialResidualSaved.
void trialMerit(TX_context* ctx);
// reductionRatio (and the flexible ratios) from the reductions.
void meritRatio(TX_context* ctx);
// The flexible interval after a trial was accepted with ratio >= 1e-8.
void flexPenaltyUpdate(TX_context* ctx);

// ---- line search ----

// The search of the weak-Wolfe option; same contract as barrierLineSearch.
int wolfeLineSearch(TX_context* ctx);
// trial (a copy of x on entry) += step: variables additively, slacks
// relatively (floored at slackFloor), cone blocks additively and then shifted
// back inside their cones.
void formTrialPoint(TX_context* ctx, int32_t nV, int32_t nP, const double* step, double* trial);
// 1 when a watchdog step begins (the point is saved), else 0.
int watchdogStart(TX_context* ctx);
// Sets socTaken when a second-order correction is worth trying.
void socDecide(TX_context* ctx);
// The correction into secondStep / secondDlambda and its trial point in
// xTrial (and lambdaTrial); sets socFailed when it is unusable.
void socStep(TX_context* ctx);
