// What the mixed-integer solver, its branching and its heuristics read of the
// host's per-variable mixed-integer settings. The arrays are created by the
// setters of the public interface and grown by TX_add_vars.
#pragma once

#include "core/context.h"

// The start point for the mixed-integer solve (n values, 0 where none was
// given), or NULL when the host never gave one.
inline const double* mipStartPoint(const TX_context* ctx) { return ctx->mipInitX; }

// The branching priorities (n values, higher branches earlier, 0 none), or
// NULL when no positive priority was ever stored.
inline const int32_t* activeBranchPriorities(const TX_context* ctx) {
    return ctx->branchPriorityCount > 0 ? ctx->branchPriorities : nullptr;
}
