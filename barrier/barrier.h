// The interior-point (barrier) method: its entry, initialisation, barrier
// values and derivatives. The step routines it calls are in barrier_steps.h,
// its state in barrier_state.h.
#pragma once

#include <cstdint>

#include "core/context.h"

// ---- entry ----

// One barrier run: the initialisation, then the phase loop until the solve
// ends or asks the driver for a restart. Returns the initialisation's negative
// result (the loop did not start), else 0. The outcome is ReturnCode, with
// converged, restartRequest and the run kind in the context.
int barrierSolve(TX_context* ctx);

// The phase loop of a run that barrierInit set up, until it ends through
// barrierFinish.
void runBarrierLoop(TX_context* ctx);

// Sets up a run: sizes, solver codes and system forms, the structure of the
// barrier problem, the start values and the first derivatives. 0 when the loop
// may start; -1 after a reported start-point error or a failed debug-file open;
// -507 or -204 passed on from the cone set-up.
int barrierInit(TX_context* ctx);

// ---- the feasibility test of the feasible mode ----

struct FeasibilityTestResult {
    int32_t allInside;
    int32_t honouredVarsInside;
    int32_t honouredConsInside;
};

// Variables strictly more than varMargin inside their bounds (not tested when
// stay-feasible is requested and varsKnownFeasible is set), penalty and
// relaxation variables positive, inequality constraints more than conMargin
// inside their bounds. x is a barrier point, c the model constraint values.
FeasibilityTestResult barrierFeasibilityTest(TX_context* ctx, const double* x, const double* c, double varMargin,
                                             double conMargin, int varsKnownFeasible);
// The variable-only form: 1 when the first `count` variables (with the penalty
// pairs up to penaltyEnd) pass with the given margin.
int barrierVarFeasibilityTest(TX_context* ctx, int32_t count, int32_t penaltyEnd, const double* x, const double* lo,
                              const double* up, const int32_t* kinds, double margin);

// ---- barrier values ----

// Evaluates objective and constraints at the barrier point x and forms the
// barrier value and residual (the objective part, constraint-minus-bound
// values and rows at a bound go to the state). 0, or 1 when the evaluation
// failed hard (a code other than 0, -502, -402 or -412).
int formfc(TX_context* ctx, const double* x, double* barrierValue, double* residual);
// The same from given model values.
void formfcValues(TX_context* ctx, double mu, const double* x, double objValue, const double* c, double* objPart,
                  double* barrierValue, double* residual, double* conMinusBound, int32_t* rowsAtBound);
// Barrier value and gradient at x from the model objective and its gradient
// at that point (the problem's objective-gradient array).
void updatefg(TX_context* ctx, double mu, double objValue, double* objPart, double* barrierValue, double* gBar,
              const double* x);
// Moves slacks of x towards their constraint-minus-bound targets, keeping the
// barrier value, the residual and the stored residual squares consistent.
void resetSlacks(TX_context* ctx, double mu, double* x, double* barrierValue, double* residual, int lowering);
// Shifts slacks (mode 1), multipliers (mode 2) or both (3) of a convex start
// strictly inside: xTrial from x and the relative step dx, lambdaTrial from
// lambda + dlambda.
void slackShift(TX_context* ctx, double* xTrial, const double* dx, const double* dlambda, double* lambdaTrial,
                const double* x, int mode);
// The barrier multipliers in the host's layout: m constraint entries, then n
// variable entries.
void barrierMultipliersToUser(TX_context* ctx, const double* lambda, double* out);
// Offers the current point to the host. 1 when the host asked to stop.
int barrierNewPoint(TX_context* ctx);
// Every end of the loop: best iterate, results mapped back, final multipliers
// and point, debug files closed, RequestCode 5.
void barrierFinish(TX_context* ctx);

// ---- debug files (debug 1; nothing while they are closed) ----

// Titles and iteration-0 lines from the start of the run.
void barrierDebugHeader(TX_context* ctx);
// One row into each file for the iteration whose log line was just printed.
void barrierDebugRow(TX_context* ctx);
// The run's counts into ctx->counters (iterations, CG iterations and what the
// profile report reads); called before the files close.
void storeBarrierCounts(TX_context* ctx);

// ---- derivatives ----

// Barrier gradient and Jacobian values from given model derivatives. 0, or
// -502 when one is undefined (message printed).
int barrierStartDerivs(TX_context* ctx, const double* x, double mu, const double* objGrad, const double* jacValues,
                       double* gBar, double* barJac, double* multiplierScale);
// The barrier Jacobian's values at x from the model Jacobian's. 0, or -502
// when a model entry is undefined (message printed).
int barrierJacobianValues(TX_context* ctx, const double* x, const double* jacValues, double* barJac);
// Evaluates first derivatives at x and forms the barrier gradient and
// Jacobian. 0, or 1 on failure (ReturnCode -502 or the evaluation's code).
int barrierFirstDerivs(TX_context* ctx, const double* x, double* gBar, double* multiplierScale, double* barJac);
// Hessian of the barrier's Lagrangian at x, lambda (request 3 or 8) and the
// barrier diagonal of the slacks. 0, or 1 when the evaluation failed.
int barrierEvalHessian(TX_context* ctx, int request, const double* x, const double* lambda);
// hv = (Hessian of the barrier's Lagrangian) v over the primal vector. 0, or 1
// when an evaluation failed.
int lagrHessVecProduct(TX_context* ctx, const double* x, const double* v, double* hv, const double* lambda);
// out += proximal term times v (Hessian modes 1, 5 and 7).
void proximalHessVec(TX_context* ctx, const double* v, double* out);
// out = factor D x over count entries.
void proximalDiagProduct(TX_context* ctx, int32_t count, double factor, const double* d, const double* x, double* out);
