// Bound kinds of variables and constraints and the checks of a model's bounds
// before a solve.
#pragma once

#include <cstdint>

#include "core/context.h"

// Kind of one variable's or constraint's bounds; a bound is finite when it
// lies strictly inside (-bndrange, bndrange).
enum BoundKind : int32_t {
    kBoundFree = 0,
    kBoundLowerOnly = 1,
    kBoundUpperOnly = 2,
    kBoundRange = 3,  // two different finite bounds
    kBoundFixed = 4,  // finite bounds equal within a relative 2^-51
};

// The kind of one pair of bounds, finite strictly inside (-range, range).
int32_t boundKindOf(double lo, double up, double range);
// Writes the kind of each of the n variables and the m constraints.
void classifyBounds(TX_context* ctx, int32_t n, int32_t m, const double* varLo, const double* varUp,
                    const double* conLo, const double* conUp, int32_t* conKinds, int32_t* varKinds);
// Number of range constraints, and of the nnzJ Jacobian entries (jacCons: the
// constraint of each) that lie in one.
void countRangeCons(TX_context* ctx, int32_t m, const int32_t* conKinds, int64_t nnzJ, const int32_t* jacCons,
                    int32_t* numRangeCons, int64_t* numRangeJacNz);
// Number of constraints of type 1 (linear).
int32_t countLinearCons(int32_t m, const int32_t* conTypes);

// Refuses a crossed bound of the context's model (variables first: -205, then
// constraints: -204) after its message. With integerProblem, rounds the
// fractional bounds of integer and binary variables inwards and settles the
// types of variables whose bounds make them binary or not. 0 otherwise.
int checkBoundsAndIntTypes(TX_context* ctx, int integerProblem);
// The four lines of a crossed bound of variable index; returns -205.
int reportCrossedVarBound(TX_context* ctx, int index, double lo, double up);
