// Mixed-integer SQP (mip_method 3): one run of the continuous solve driver on
// the same context with the SQP algorithm, which treats the integer variables
// itself.
#pragma once

#include <cstdio>

#include "mip/minlp_solver.h"

// lowerBounds and upperBounds stay owned by the MinlpSolver.
MisqpSolver* MISQPcreate(int debugLevel, FILE* debugLog, MinlpSolver* s, const double* lowerBounds,
                         const double* upperBounds);
// Runs the continuous driver on the MinlpSolver's context and returns its
// result; c (when given) receives the constraint values of the final point.
int MISQPrun(MisqpSolver* m, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
             double* jac, double* hess, double* hessVector, void* userParams);
// Nothing for NULL; *slot becomes NULL.
void MISQPfree(MisqpSolver** slot);
