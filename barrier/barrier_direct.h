// The direct step's helpers that other barrier code calls: fraction-to-the-
// boundary step lengths and factor, the dense reduced-Hessian routines of the
// dense QR solver, and the rows of the direct-step debug log. The step itself
// is barrierDirectStep (barrier_steps.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

// ---- fraction to the boundary ----

// tau = max(0.995, min(1 - mu, 1 - E)), E the current KKT error (the larger of
// the barrier's feasibility and optimality errors).
double fractionToBoundary(TX_context* ctx, double mu);

// Step lengths of the direction (dx, dlambda) from (x, lambda) that keep every
// slack and every slack multiplier at least a fraction 1 - tau of its value
// (slack entries of dx are relative), then the cone step lengths. The outputs
// get min(alpha_P, alpha_D), alpha_P and alpha_D; pairPrimalRatios and
// pairDualRatios (slackCount entries each, may be null) the per-pair ratios,
// 1 where a pair does not limit. Honoured variable bounds then lower the
// state's combinedStepLength and primalStepLength, and the outputs given.
void barrierStepLengths(TX_context* ctx, double tau, const double* x, const double* dx, const double* lambda,
                        const double* dlambda, double* outCombined, double* outPrimal, double* outDual,
                        double* pairPrimalRatios, double* pairDualRatios);

// ---- acceptance of a direct step ----

// Whether a direct step of combined step length a is taken, by bar_maxrefactor,
// the CG steps since the last direct step and the last perturbation.
bool directStepTaken(const TX_context* ctx, double a);
// The log's result word of a step: taken, "TRY_CUT_S" (cut by the primal
// step length), "TRY_CUT_L" (by the dual one) or "TRY_FULL "; refused,
// "REJ_CUT_S", "REJ_CUT_L" or "REJ_CUT".
const char* directStepResult(bool taken, double a, double alphaP, double alphaD);

// ---- dense QR solver: the reduced Hessian of the inertia loop ----

// Order d = primalLength - rank of the reduced Hessian (0 when negative); rank
// is that of the QR of the barrier Jacobian (0 without constraint rows).
int32_t denseReducedOrder(const TX_context* ctx);
// out (d x d, column-major) = Z' W Z, Z the d null-space columns in nullBasis
// (primalLength rows, leading dimension primalLength), W the Hessian of the
// Lagrangian with the slack weights. Without constraint rows Z is the identity
// and nullBasis is not read. Nothing when d < 1.
void denseReducedHessian(TX_context* ctx, const double* nullBasis, double* out);
// Adds shift to the d diagonal entries of the column-major d x d matrix.
void addDiagonalShift(TX_context* ctx, int32_t d, double shift, double* matrix);
// Upper Cholesky factor of the d x d matrix in place (then the L-BFGS
// correction's refresh); the Cholesky status, 0 when positive definite.
int32_t denseReducedHessianFactor(TX_context* ctx, int32_t d, double* matrix);

// ---- rows of the direct-step debug log ----

// The header written at the first call of a solve; release is the text of
// TXR_get_release.
void writeDirectStepHeader(FILE* f, const char* release);
// The whole row of a step refused for its inertia.
void writeDirectStepInertiaRow(FILE* f, int32_t iteration, const char* result);
// The start of a row when no corrector phase writes one.
void writeDirectStepRowStart(FILE* f, int32_t iteration);
// The end of every other row: norms of the step before scaling, the step
// lengths, the result word, the perturbation and the KKT regularisation.
void writeDirectStepRowEnd(FILE* f, double dxNorm, double dlambdaNorm, double alphaP, double alphaD,
                           const char* result, double pertH, double regKKT);

// ---- routines of other pieces the direct step calls ----
// The predictor-corrector phase and its quality search are not built: the
// phase reports itself unavailable, so the direct step never enters it.

// Whether the predictor-corrector phase exists in this build.
bool predictorCorrectorAvailable(const TX_context* ctx);
// Runs after the predictor solve: chooses muDyn and tau, applies correctors to
// dx and dlambda and sets correctorCount; 1 when the quality search must
// choose the step.
int32_t predictorCorrectorPhase(TX_context* ctx, int32_t correctorFlag, double centralityRatio,
                                double averageComplementarity);
// Chooses the step, its lengths, muDyn and tau.
int32_t qualityMuSearch(TX_context* ctx, int32_t afterFailedCorrector, double averageComplementarity,
                        double* inOutMuMin, double muMax);
// Largest step in [0, 1] along (v, dv) over the cone blocks of v, and the
// centring cut of both; no cones are identified in this build.
double SOConeMaxSteplength(TX_context* ctx, const double* v, const double* dv);
void SOConeSteplengthCenterCut(TX_context* ctx, const double* x, const double* dx, const double* lambda,
                               const double* dlambda, double* alphaP, double* alphaD);
