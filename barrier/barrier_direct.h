// The direct step's helpers that other barrier code calls: fraction-to-the-
// boundary step lengths and factor, the dense reduced-Hessian routines of the
// dense QR solver, the rows of the direct-step debug log, and the corrector
// phase with its quality search. The step itself is barrierDirectStep
// (barrier_steps.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "barrier/barrier_state.h"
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

// Fixed variables whose bounds must hold never move: their entries of the
// primal step dx become 0.
void zeroHonouredFixedSteps(const BarrierState& b, double* dx);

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

// The direct-step log ("tdbg_directIP.log") while it is open with debug 1 and
// outlev > 0; null otherwise.
FILE* directStepLog(const TX_context* ctx);
// The header written at the first call of a solve; release is the text of
// TXR_get_release.
void writeDirectStepHeader(FILE* f, const char* release);
// The whole row of a step refused for its inertia.
void writeDirectStepInertiaRow(FILE* f, int32_t iteration, const char* result);
// The start of a row when no corrector phase writes one.
void writeDirectStepRowStart(FILE* f, int32_t iteration);
// One corrector: mu, the corrector target, the step lengths of the direction
// corrected, the norms of that direction and of the corrector solution. Every
// corrector after the first starts a new line; the last one is closed by
// writeDirectStepRowEnd.
void writeCorrectorRow(FILE* f, bool newLine, int32_t iteration, double mu, double target, double cutP, double cutD,
                       double dxNorm, double dlambdaNorm, double correctorNorm, double correctorDlambdaNorm);
// The start of the row of a step the quality search chose.
void writeQualitySearchRowStart(FILE* f, int32_t iteration);
// The end of every other row: norms of the step before scaling, the step
// lengths, the result word, the perturbation and the KKT regularisation.
void writeDirectStepRowEnd(FILE* f, double dxNorm, double dlambdaNorm, double alphaP, double alphaD,
                           const char* result, double pertH, double regKKT);

// ---- the corrector phase (barrier_correctors.cpp) ----
// After the predictor solve of a direct step under bar_murule 3 to 7 (the
// predictor is then an affine-scaling step, in dx and dlambda), or under the
// monotone rule when centrality correctors are due. Correctors reuse the factors of the predictor; nothing is
// refactorised.

// What the phase leaves for the final step lengths of the direct step.
struct CorrectorOutcome {
    int32_t qualitySearch;         // qualityMuSearch chooses the step from predictor and centring direction
    int32_t afterFailedCorrector;  // the centring replaced a first corrector that shortened the step
    double muMax;                  // then the largest mu the search may choose
};

// Chooses muDyn and tau, applies the correctors to dx and dlambda, writes the
// corrector rows and sets correctorCount (correctors kept, the centring solve
// of rules 3, 6 and 7 not counted). centralityRatio and
// averageComplementarity are those of the iterate.
CorrectorOutcome predictorCorrectorPhase(TX_context* ctx, int32_t correctorFlag, double centralityRatio,
                                         double averageComplementarity);

// The right-hand side (primalLength + mSys) of a corrector system for the
// direction (dx, dlambda) from (x, lambda), whose step lengths are stepP and
// stepD. Primal and constraint rows are 0 and each pair's slack row holds its
// target, by rule (the effective bar_murule, 6 for a pure centring system)
// with target mu. Gondzio mode (cycle > 1 or correctorFlag) aims the products
// at the damped point into [0.1 mu, 10 mu]; outAllInside is then 1 for rules
// other than 3, 6 and 7 while every product already lies in that box, else 0.
// For a QCQP a Gondzio corrector of a product outside the box also carries
// the residuals at the damped point in its primal and constraint rows; when
// the functions cannot be evaluated there the right-hand side stays as built.
void rhs2ndsystem(TX_context* ctx, int32_t cycle, int32_t correctorFlag, const double* x, const double* lambda,
                  const double* dx, const double* dlambda, double* rhs, double mu, int32_t rule, double stepP,
                  double stepD, int32_t* outAllInside);

// Quality of the step predictor + sigma x centring direction, (dx, dlambda)
// here, with step lengths alphaP and alphaD: after a failed corrector
// 1 - min(alphaP, alphaD); in variant 3 (bar_murule 7) minus the predicted
// merit reduction, stored in modelReduction and infeasReduction; in variant 1
// the scaled squares of the feasibility and dual errors and of the average
// complementarity left after the step. predictorHd and centringHd (variant 3,
// nSys entries, null for an LP) are the Hessian times the two directions.
struct QualityTerms {
    double value;
    double primalPart;  // feasibility error left (variant 1)
    double dualPart;    // dual infeasibility left (variant 1)
    double average;     // average complementarity at the trial point (variant 1)
    double centrality;  // smallest over average complementarity there (variant 1)
};
QualityTerms qualityFunction(TX_context* ctx, int32_t afterFailedCorrector, double sigma, const double* dx,
                             const double* dlambda, double alphaP, double alphaD, const double* predictorHd,
                             const double* centringHd);

// The sigma search of qualityMuSearch over a quality function q: sigma = 1
// and 0.99 first (left out after a failed corrector or when sigmaMax <= 1),
// then a golden-section search on the interval they point to, at most 25
// evaluations. variant 1 stops on a narrow interval before 12 evaluations,
// variant 3 before 25; later only at 25 or when the best value is <= 0.
struct SigmaSearch {
    double sigma;  // of the smallest value
    double value;
    int32_t evaluations;
};
SigmaSearch searchSigma(double sigmaMin, double sigmaMax, int32_t afterFailedCorrector, int32_t variant,
                        const std::function<double(double)>& q);

// Chooses sigma for the step predictor + sigma x centring direction; sets dx,
// dlambda, the step lengths (and per-pair ratios), muDyn = sigma x
// averageComplementarity and tau. Returns 0.
int32_t qualityMuSearch(TX_context* ctx, int32_t afterFailedCorrector, double averageComplementarity,
                        double* inOutMuMin, double muMax);
