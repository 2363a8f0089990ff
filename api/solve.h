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
