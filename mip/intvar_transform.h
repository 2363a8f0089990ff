// The integer-variable strategy transform: a problem whose integer variables
// are relaxed (strategy 1) or whose binaries are replaced by complementarity
// pairs (strategy 2) is solved on a child context instead of by the
// mixed-integer methods.
#pragma once

#include <cstdint>

#include "core/context.h"

// The record the child's print routine and evaluations receive.
struct IntVarMapRecord {
    int32_t n;  // the parent's sizes
    int32_t m;
    int64_t nnzJ;
    int64_t nnzH;
    TX_context* child;
    int32_t childN;  // n + b
    int32_t childM;  // m + b
    int64_t childNnzJ;
    int64_t childNnzH;
    TX_context* parent;
    double* parentX;       // n
    double* parentLambda;  // n + m
    int32_t* kinds;        // n: 0 unchanged, 1 relaxed, 2 complementarity pair
    void* userParams;      // the caller's, while the child solves
};

// Forwards the child's messages to the parent's output.
int printToParent(const char* text, void* record);

IntVarTransform* intVarTransformCreate(TX_context* ctx);
// 0 when the transformed problem is built, else -503 (memory) or -600; the
// child is then not solved.
int intVarTransformBuild(IntVarTransform* t);
// Solves the built problem, maps its point, multipliers, constraint values
// and counters back into the parent and fills x, lambda and obj (each may be
// NULL) from it; returns the child's solve result.
int intVarTransformSolve(IntVarTransform* t, double* x, double* lambda, double* obj, void* userParams);
// Frees the child, the map record and the arrays, then the transform; *slot
// becomes NULL. Nothing for NULL.
void intVarTransformFree(IntVarTransform** slot);
// The child of a built transform (tests read its model); NULL before.
TX_context* intVarTransformChild(const IntVarTransform* t);
