// One line per iteration of the interior-point and active-set runs.
#pragma once

#include <cstdint>

#include "core/context.h"

// The algorithm's objective in the host's terms: unscaled, and with the sign
// of a maximisation restored.
double shownObjective(const TX_context* ctx, double objective);

// Column titles and the line of iteration 0. `level` is the outlev the caller
// runs at; above 3 the function-evaluation column is shown.
void printIterHeader(TX_context* ctx, int level, uint32_t iteration, double objective, double feasError);

// The line of a later iteration. Steps of kind 1 and 4 always print; any
// other kind prints only at level 2 once the solve has finished, so that the
// last iterate of a run logged every tenth iteration still shows.
void printIterLine(TX_context* ctx, int level, uint32_t iteration, uint32_t funcEvals, double objective,
                   double feasError, double optError, double stepNorm, uint32_t cgIterations, int32_t stepKind);
