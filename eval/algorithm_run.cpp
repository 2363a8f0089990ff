// Placeholder bodies until the algorithm run is built.
#include "eval/algorithm_run.h"

#include "tarvex.h"

int initAndRunAlgorithm(TX_context* ctx, double*, double*, int, double*, double*, double*, double*, double*,
                        double*) {
    setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    return 0;
}

int runAlgorithms(TX_context*) { return 1; }

void freeAlgorithmData(TX_context*) {}

void releaseLinearSolvers(TX_context*) {}
