// One L2-norm constraint of the model.
//
// The record grows with the L2-norm constraint functions; until then it only exists,
// so that the model instance can create, copy and release it.
#pragma once

#include <cstdint>

#include "core/context.h"

struct L2normStructure {
    int64_t numTerms;
};

// An empty store; NULL when memory runs out.
L2normStructure* newL2normStructure(TX_context* ctx);
// NULL is ignored.
void freeL2normStructure(L2normStructure* store);
// Deep copy into an existing, empty target.
void copyL2normStructure(TX_context* ctx, const L2normStructure* source, L2normStructure* target);
