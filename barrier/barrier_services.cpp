/*
 * Answers small questions about the barrier's state without changing it. The restart count is 0
 * before a state exists, whereas the two maxima read the layout and need one.
 */
#include <cmath>

#include "barrier/barrier_state.h"
#include "core/services.h"
#include "barrier/linsys/linsys.h"

// The low-memory storage is the AUG system solved through the KKT factors.
bool barrierUsesLowMemoryStorage(const TX_context* ctx) {
    return ctx->augSystem != nullptr && ctx->augSystem->solvedThroughKkt != 0;
}

int32_t barrierRestartCount(const TX_context* ctx) { return ctx->barrier ? ctx->barrier->restartCount : 0; }

double conInfNorm(TX_context* ctx, const double* multipliers) {
    const int32_t rows = ctx->barrier->layout.mSys;
    double norm = 0.0;
    for (int32_t i = 0; i < rows; ++i) norm = std::fmax(norm, std::fabs(multipliers[i]));
    return norm;
}

double maxCompBlockValue(TX_context* ctx, const double* slackPart) {
    const BarrierLayout& L = ctx->barrier->layout;
    double largest = 0.0;
    // Starting from 0 gives the largest positive entry; an empty or wholly negative part gives 0.
    for (int32_t k = 0; k < L.primalLength - L.nSys; ++k) largest = std::fmax(largest, slackPart[k]);
    return largest;
}
