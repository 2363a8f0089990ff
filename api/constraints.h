// Constraint constants held pending between solves.
#pragma once

#include "core/context.h"

struct ModelInstance;

// Applies the constant changes made since the last solve: a deleted objective
// or constraint constant becomes 0, then the pending additions are added.
// Returns 0.
int addModelConstants(TX_context* ctx, ModelInstance* model);
// Marks the pending constant changes applied: the pending objective constant
// and its delete flag become 0, the per-constraint pending arrays are freed.
void clearPendingConstants(ModelInstance* model);
