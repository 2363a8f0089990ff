// The integer-variable strategy transform: a problem whose integer variables
// are relaxed (strategy 1) or replaced by complementarity pairs (strategy 2)
// is solved on a child context instead of by the mixed-integer methods.
#pragma once

#include "core/context.h"

IntVarTransform* intVarTransformCreate(TX_context* ctx);
// 0 when the transformed problem is built, else the code the solve ends with.
int intVarTransformBuild(IntVarTransform* t);
// Solves the built problem and maps its point, multipliers and objective
// back into x, lambda and obj (each may be NULL); returns the solve's code.
int intVarTransformSolve(IntVarTransform* t, double* x, double* lambda, double* obj, void* userParams);
// Frees the transform; *slot becomes NULL. Nothing for NULL.
void intVarTransformFree(IntVarTransform** slot);
