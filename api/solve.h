// The solve call's hand-off to the drivers.
#pragma once

#include "core/context.h"

// The signatures of TXR_solve and TXR_mip_solve.
using SolveDriver = int (*)(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                            double* objGrad, double* jac, double* hess, double* hessVector);
using MipSolveDriver = int (*)(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                               double* objGrad, double* jac, double* hess, double* hessVector, void* userParams);

// Test hook, process-wide: the drivers TX_solve hands a model to; NULL
// restores TXR_solve or TXR_mip_solve.
void setSolveDrivers(SolveDriver continuous, MipSolveDriver mixedInteger);

// A model loaded in one call through the older interface (TXR_init_problem,
// TXR_lsq_init_problem): it has a model instance but was not made by TX_new.
bool isLoadedModel(const TX_context* ctx);
// What TX_solve does for its models, done by TXR_solve for a loaded one at
// each solve, under the lock and the recovery point: the Hessian mode and the
// derivative modes from the options in effect now, the merged structures at
// the first solve, the Hessian structure of the mode, the finite-difference
// and per-solve arrays. Running out of memory leaves the model in the error
// state.
void prepareLoadedModel(TX_context* ctx);
