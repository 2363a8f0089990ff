// One algorithm run of the continuous solve driver.
#pragma once

#include "core/context.h"

// Checks the result pointers, resolves automatic options, evaluates the start
// point, runs the algorithm. 0, or -1 when the run failed in a way that puts the
// context in its error state (the caller sets it). The outcome is returnCode.
int initAndRunAlgorithm(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                        double* objGrad, double* jac, double* hess, double* hessVector);

// 1 normally, 0 when an algorithm ended with -505 or -503.
int runAlgorithms(TX_context* ctx);

void freeAlgorithmData(TX_context* ctx);
void releaseLinearSolvers(TX_context* ctx);
