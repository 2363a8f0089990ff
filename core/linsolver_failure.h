// Failures of the sparse solvers turned into the system's error convention:
// one message, then the running exported call is abandoned with its code.
#pragma once

#include <cstdint>

#include "core/context.h"

// Returns for err >= 0, -4 and -7 (conditions the caller handles); any other
// error number of the platform's sparse direct solver prints its message and
// abandons the call with -503 (out of memory: -2, -9) or -522.
void checkPardisoError(TX_context* ctx, int32_t err);

// The host's linear-solver routine failed on system linsysID (0 augmented, 1
// interior-point KKT): abandons the call with -522. The routine's result is
// not used.
[[noreturn]] void linsolverCallbackFailure(TX_context* ctx, int32_t linsysID, int32_t result);
