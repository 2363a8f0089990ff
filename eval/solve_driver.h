// The continuous solve driver's internals: the context checksum, the checks
// at the start of a solve, the feasibility tolerance, the best iterate and the
// older interface's routines.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/services.h"

// Where a continuous solve stands (solvePhase).
enum SolvePhase : int32_t {
    kPhaseSetUp = 0,
    kPhasePresolveEvaluation = 2,
    kPhasePresolve = 4,
    kPhasePresolved = 5,  // the start point is still to be computed
    kPhaseDispatch = 7,
};

// ---- context checksum (a debug aid of debug = 2) ----

// Signed sum modulo 65536 of the record's bytes ahead of storedChecksum, the
// internal problem's current point and the interior-point primal vector, each
// value truncated to an int32, reduced modulo 256.
int32_t contextChecksum(const TX_context* ctx);
// At debug 2: storedChecksum = contextChecksum.
void storeContextChecksum(TX_context* ctx);

// ---- the context's arrays ----

// Objective and constraint values, residuals for a least-squares model.
double* evaluationOutput(TX_context* ctx);
// Jacobian values, of the residuals for a least-squares model.
double* jacobianValues(TX_context* ctx);
// count values unless either array is missing or both are the same.
void copyValues(double* to, const double* from, int64_t count);
// The presolve working bounds, or the host's bounds while presolve keeps none.
void workingBounds(const TX_context* ctx, const double** lo, const double** up);

// ---- checks at the start of a solve ----

// 1 when the bounds are acceptable, 0 after the ERROR lines of the first
// offender (returnCode -514 for a variable, -513 for a constraint).
int checkInfeasibleBounds(TX_context* ctx, double* xLo, const double* xUp, const double* cLo, const double* cUp);
// 1 when the solve must stop at the start point (satisfactory objective, or
// the evaluation limit reached), with returnCode and status set; else 0. Only
// evaluated values (startEvalState not 0) can be satisfactory.
int checkInitialTermination(TX_context* ctx);

// A model of the current interface is assembled by TX_solve: a driver called
// on its own may take it only when that assembly is in place for the model's
// present sizes, or the evaluations would address structures that do not
// exist or are too short. A loaded model is assembled by the driver itself.
bool modelAssembledForDriver(const TX_context* ctx);
// The derivative check a solve makes at its start when option derivcheck
// asks for it (or the warning why it cannot): 0 to go on, else the code the
// solve ends with (-523 failed, -524 finished by derivcheck_terminate 2)
// after its EXIT line.
int runStartDerivativeCheck(TX_context* ctx);

// ---- feasibility ----

// Fixes feasScaleFactor once per context (max(1, infeasibility) when the
// start point could be evaluated, else 1), sets effectiveFeasTol and
// startFeasible for the current point and its infeasibility.
void settleFeasibilityTolerance(TX_context* ctx, bool evaluated);

// ---- best iterate ----

// Sizes the best-iterate arrays for the model.
void allocateBestIterate(TX_context* ctx);
// Copies the given arrays (each may be NULL) and the three numbers.
void saveBestIterate(TX_context* ctx, double feasError, double optError, double objective, const double* x,
                     const double* lambda, const double* c, const double* objGrad, const double* jac);
// Copies the stored best iterate back into the given arrays (each may be NULL).
void restoreBestIterate(TX_context* ctx, double* feasError, double* optError, double* objective, double* x,
                        double* lambda, double* c, double* objGrad, double* jac);
void freeBestIterate(TX_context* ctx);

// ---- honour bounds ----

// effectiveHonorbnds from the option and the per-variable values; fills the
// per-variable array with the option's value when the host gave none.
void resolveHonorBounds(TX_context* ctx);

// ---- older interface ----

// Lets the new-point, node and multistart routines of the older setters serve
// in the slots of the current interface that the host left empty.
void bindOlderRoutines(TX_context* ctx);
// Points the structure of a model loaded through the older interface at the
// routines its slots hold now (a solve does this before it resolves the
// derivative and Hessian modes).
void syncLoadedStructure(TX_context* ctx);
// Which routines the derivative checker can work with: 1 when a function
// routine and a gradient routine of the same form are set, 0 when a function
// routine of some form is set without its partner, -1 when none is.
int olderDerivativePairs(const TX_context* ctx);
// How TXR_check_first_ders runs: 1 (evaluating the model) when the function
// and gradient routines of one form (plain or 64) are both set, 0 (reverse
// communication) when none of the four is, -1 for any other mix.
int olderFirstDerivRoutines(const TX_context* ctx);
