// The objective's integrality: when every cost sits on an integer or binary
// variable and all costs are integer multiples of a step g, every integer
// point's objective lies on the grid offset + k g. A node whose proven bound
// is within g of the incumbent then holds no better point, and a proven bound
// can be rounded onto the grid. Detected once per solve on the model the
// tree searches.
#pragma once

#include "core/context.h"

struct ObjectiveGrid {
    double step;    // g > 0 when the grid holds, 0 otherwise
    double offset;  // the objective constant
};

// The grid of ctx's objective; step 0 unless the objective is linear, every
// variable with a non-zero cost is integer or binary and every cost is an
// integer (up to 1e9 in magnitude).
ObjectiveGrid detectObjectiveGrid(const TX_context* ctx);

// The value a proven bound must beat for its node to hold a better point
// than an incumbent of objective z: z itself without the grid, else z moved
// one step towards the better side less a tolerance, never past z.
double gridCutoff(const ObjectiveGrid& grid, double z, bool maximising);

// A proven bound rounded onto the grid towards the worse side (up when
// minimising); unchanged without the grid or when not finite.
double gridRoundBound(const ObjectiveGrid& grid, double bound, bool maximising);
