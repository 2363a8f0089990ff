// Routines of other pieces that the direct step and its corrector phase call,
// where those pieces are not built: the cone step lengths and the cone rows of
// the corrector right-hand sides. Each answers for a model without cones.
#include <algorithm>

#include "barrier/barrier_direct.h"
#include "barrier/barrier_state.h"

// No cones are identified: no cone limits a step.
double SOConeMaxSteplength(TX_context*, const double*, const double*) { return 1.0; }

void SOConeSteplengthCenterCut(TX_context*, const double*, const double*, const double*, const double*, double*,
                               double*) {}

// No cones are identified: no cone rows to fill or blocks to move.
void SOConeCorrectorRhs(TX_context*, bool, int32_t, const double*, const double*, const double*, const double*,
                        double*, double, int32_t, double, double, double, double, int32_t*, bool*) {}

void SOConeSetInfeasibleToZero(TX_context*, double*) {}
