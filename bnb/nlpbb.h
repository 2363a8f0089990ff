// The parallel branch and bound's face to the mixed-integer driver.
#pragma once

#include "core/context.h"

// Runs the parallel branch and bound (mip_method 1) on the context from its
// evaluated start point: prints its own final report, writes the
// mixed-integer results into the context and returns the ReturnCode.
int nlpbbSolve(TX_context* ctx);
