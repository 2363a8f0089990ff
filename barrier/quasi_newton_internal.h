// What the quasi-Newton files share.
#pragma once

#include "core/context.h"

// An interior-point algorithm (direct or conjugate-gradient steps) runs: the
// barrier's weighting and phases then shape the Lagrangian the updates see.
inline bool interiorPointRuns(const TX_context* ctx) {
    return ctx->effectiveAlgorithm == 1 || ctx->effectiveAlgorithm == 2;
}
