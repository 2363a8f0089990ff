// Store of the linear terms of the objective, the constraints and the residuals.
//
// The record grows with the linear-structure functions; until then it only exists,
// so that the model instance can create, copy and release it.
#pragma once

#include <cstdint>

#include "core/context.h"

struct LinearStructure {
    int64_t numTerms;
};

// An empty store; NULL when memory runs out.
LinearStructure* newLinearStructure(TX_context* ctx);
// NULL is ignored.
void freeLinearStructure(LinearStructure* store);
// Deep copy into an existing, empty target.
void copyLinearStructure(TX_context* ctx, const LinearStructure* source, LinearStructure* target);
