// The problem the interior-point method iterates on, read in one place.
//
// The barrier works on presolve's internal problem; while presolve prepares
// none, the internal problem is the host's model as the solve call assembled
// it, and the mappings below copy nothing. Every evaluation goes through these
// routines: the barrier writes the point (and multipliers) into the problem's
// evaluation arrays, they are mapped to the host's space, evaluated, and the
// results mapped back.
#pragma once

#include <cstdint>

#include "core/context.h"

struct BarrierProblem {
    int32_t n;
    int32_t m;
    const double* varLo;  // [n]
    const double* varUp;
    const double* conLo;  // [m]
    const double* conUp;
    const int32_t* varKind;  // [n] BoundKind
    const int32_t* conKind;  // [m] BoundKind
    int64_t nnzJ;
    const int32_t* jacCon;  // [nnzJ] grouped by constraint
    const int32_t* jacVar;
    int64_t nnzH;  // 0 unless the exact Hessian's structure is held
    const int32_t* hessRow;
    const int32_t* hessCol;
    int32_t numPairs;  // complementarity pairs of the internal problem
    const int32_t* pairFirst;
    const int32_t* pairSecond;
    const int32_t* linearVar;  // [n] 1: the variable enters only linearly; NULL: ask the model

    // Evaluation arrays of the internal problem: the point and multipliers
    // evaluated at, and the results mapped back.
    double* x;          // [n]
    double* lambda;     // [m + n] constraints, then variables
    double* objValue;   // one value
    double* c;          // [m]
    double* objGrad;    // [n]
    double* jac;        // [nnzJ]
    double* hess;       // [nnzH]
    double* hessVec;    // [n] direction in, product out
};

// The view of the context's internal problem.
BarrierProblem barrierProblem(TX_context* ctx);

// Names of the host's variable j and constraint i for messages; null when the
// host named none.
const char* barrierVarName(const TX_context* ctx, int32_t j);
const char* barrierConName(const TX_context* ctx, int32_t i);

// The mappings around every evaluation: the internal point, multipliers and
// Hessian-vector direction to the host's space, and the results back.
void barrierPointToHost(TX_context* ctx);
void barrierResultsFromHost(TX_context* ctx);
// The host-space Hessian values into the internal Hessian storage.
void barrierHessValuesFromHost(TX_context* ctx);

// ---- evaluations ----
// Each maps the internal point (and multipliers, and direction) to the host's
// space and evaluates there, into the context's host-space arrays (app_x,
// initLambda, objValue, app_c, objGrad, jacValues, hessValues, hessVecProd).
// barrierEvalFC maps the results back; the derivative evaluations leave that
// to their callers, which test the host-space values first.

// Objective and constraints: 0 or the evaluation layer's code.
int barrierEvalFC(TX_context* ctx);
// Objective gradient and Jacobian values: 0, or non-zero on failure (the code
// is in ReturnCode).
int barrierEvalFirstDerivs(TX_context* ctx);
// Hessian (request 3 or 8) or Hessian-vector product (7 or 9) at the view's
// point and multipliers: 1 on success, 0 on failure.
int barrierEvalSecondDerivs(TX_context* ctx, int request);
// The host's new-point routine at the view's point and multipliers: 1 to go on.
int barrierEvalNewPoint(TX_context* ctx);
