// The bridge to the host's linear-solver routine: one call per phase of each
// linear system.
#pragma once

#include <cstdint>

#include "core/context.h"

using LinsolverRequest = TX_linsolver_request;
using LinsolverResult = TX_linsolver_result;

// Calls the routine registered in ctx->linsolverRoutine for one phase
// (TX_LINSOLVER_PHASE_*) of system linsysID. In the analyse, factorize and
// solve phases rowStarts (n + 1 entries) and indexCols, 1-based, are made
// 0-based for the routine and are 1-based again when this returns, on every
// path. Phase 2 writes the negative-eigenvalue count (at least 0) to
// negeigOut, phase 3 the routine's solution to solutionOut (which may be rhs).
// Returns 0, -500 (no routine, a failing routine, or a negative-eigenvalue
// count missing where the algorithm needs it) or, in phase 1, -522 when the
// host leaves this system to the library's own solver.
int invokeLinsolverCallback(TX_context* ctx, int32_t linsysID, int32_t phase, int32_t n, int32_t nnz,
                            int32_t* indexCols, int64_t* rowStarts, double* values, double* rhs, int32_t* negeigOut,
                            double* solutionOut);
