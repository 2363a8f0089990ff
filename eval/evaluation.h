// The evaluation layer: the only road from the algorithms to the host's
// evaluation routines and the model's data parts (constants, linear, quadratic
// and L2-norm structure).
//
// Argument convention: (context, x, lambda, obj, c, objGrad, jac, hess,
// hessVector, creation pointer); each operation uses only the arguments its
// request needs and callers pass NULL for the rest.
#pragma once

#include "core/context.h"

struct CallbackStructure;

// f and c at x (least squares: the residuals into c and f = 0.5 r'r). 0 or the
// failing code.
int callbackForFC(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                  double* jac, double* hess, double* hessVector, void* creationPointer);

// Evaluates at the context's own current point into its own arrays. 0 (and
// *statusOut = 2), -2 when the functions cannot be evaluated here (-502), -1 on
// any other failure. evaluateFunctions 0: derivatives only.
int callbackEvalFCGAatX0(TX_context* ctx, int32_t* statusOut, int evaluateFunctions);

// wholeModel != 0: as callbackForFC; else only the given structure.
int callbackForFinDiffFC(TX_context* ctx, CallbackStructure* cb, int wholeModel, const double* x,
                         const double* lambda, double* obj, double* c, double* objGrad, double* jac, double* hess,
                         double* hessVector, void* creationPointer);

// Objective gradient (n) and Jacobian values (nnzJ; least squares: the residual
// Jacobian). 1 on success, 0 on failure (code in the context).
int callbackForGA(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                  double* jac, double* hess, double* hessVector, void* creationPointer);

// callbackForFC then callbackForGA (least squares: objGrad = J'r). 1 or 0.
int callbackForFCGA(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, void* creationPointer);

// Second derivatives or Hessian-vector products; requestType TX_EVALH,
// TX_EVALHV, TX_EVALH_NO_F or TX_EVALHV_NO_F. For products hessVector holds the
// direction on entry and the product on return. 1 or 0.
int callbackForH(TX_context* ctx, int requestType, const double* x, const double* lambda, double* obj, double* c,
                 double* objGrad, double* jac, double* hess, double* hessVector, void* creationPointer);

// The host's new-point routine. 1 on success or when none is set, 0 on failure.
int callbackForNewPoint(TX_context* ctx, void* hostHandle, const double* x, const double* lambda);

// Whether the solve on ctx has been asked to stop: its own stop flag, or the
// stop of the driver it runs under (multistart, multi-algorithm, tuner).
bool solveStopRequested(TX_context* ctx);

// Adds the model's data parts to f and c (no host call, no counting). 0.
int addStructureFC(TX_context* ctx, const double* x, double* obj, double* c);

// Feasibility sub-solves of the mixed-integer code (role 8 or 9 with a slack
// or distance objective): the objective and its gradient replace the model's
// after the data parts. Nothing for any other context.
void feasibilitySubproblemObjective(const TX_context* ctx, const double* x, double* obj);
void feasibilitySubproblemGradient(const TX_context* ctx, double* objGrad);
