// Routines of other pieces that the direct step calls, where those pieces are
// not built: the predictor-corrector phase with its quality search, the
// cone step lengths. Each answers "not used".
#include <algorithm>

#include "barrier/barrier_direct.h"
#include "barrier/barrier_state.h"

// Without the phase the direct step takes plain Newton steps towards the
// current mu; the mu update of the main loop moves mu.
bool predictorCorrectorAvailable(const TX_context*) { return false; }

int32_t predictorCorrectorPhase(TX_context* ctx, int32_t, double, double) {
    ctx->barrier->correctorCount = 0;
    return 0;
}

int32_t qualityMuSearch(TX_context*, int32_t, double, double*, double) { return 0; }

// No cones are identified: no cone limits a step.
double SOConeMaxSteplength(TX_context*, const double*, const double*) { return 1.0; }

void SOConeSteplengthCenterCut(TX_context*, const double*, const double*, const double*, const double*, double*,
                               double*) {}
