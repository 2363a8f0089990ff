// Store of the quadratic terms of the objective and the constraints.
//
// The record grows with the quadratic-structure functions; until then it only exists,
// so that the model instance can create, copy and release it.
#pragma once

#include <cstdint>

#include "core/context.h"

struct QuadraticStructure {
    int64_t numTerms;
};

// An empty store; NULL when memory runs out.
QuadraticStructure* newQuadraticStructure(TX_context* ctx);
// NULL is ignored.
void freeQuadraticStructure(QuadraticStructure* store);
// Deep copy into an existing, empty target.
void copyQuadraticStructure(TX_context* ctx, const QuadraticStructure* source, QuadraticStructure* target);
