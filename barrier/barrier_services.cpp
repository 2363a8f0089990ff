#include <cmath>

#include "barrier/barrier_state.h"
#include "core/services.h"
#include "linalg/linsys/linsys.h"

// The low-memory storage is the AUG system solved through the KKT factors.
bool barrierUsesLowMemoryStorage(const TX_context* ctx) {
    return ctx->augSystem != nullptr && ctx->augSystem->solvedThroughKkt != 0;
}

int32_t barrierRestartCount(const TX_context* ctx) { return ctx->barrier ? ctx->barrier->restartCount : 0; }

// No cone data exists: no cones are identified or reformulated yet.
bool coneTerms(const TX_context*, ConeTerms*) { return false; }
void SOConeMultiplyToP2Inv(TX_context* ctx, const double* in, double* out) {
    const BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    int32_t first = 0;
    for (int32_t j = 0; j < L.coneCount; ++j) {
        const int32_t size = b.cones.coneSize[j];
        const double w = b.cones.coneW[j];
        const double* u = b.cones.coneU + first;
        const double* x = in + first;
        double* y = out + first;
        double ux = 0.0;
        for (int32_t k = 0; k < size; ++k) ux += u[k] * x[k];
        for (int32_t k = 0; k < size; ++k) y[k] = 2.0 * u[k] * ux + (k == 0 ? -w : w) * x[k];
        first += size;
    }
}

double conInfNorm(TX_context* ctx, const double* multipliers) {
    const int32_t rows = ctx->barrier->layout.mSys;
    double norm = 0.0;
    for (int32_t i = 0; i < rows; ++i) norm = std::fmax(norm, std::fabs(multipliers[i]));
    return norm;
}

double maxCompBlockValue(TX_context* ctx, const double* slackPart) {
    const BarrierLayout& L = ctx->barrier->layout;
    double largest = 0.0;
    for (int32_t k = 0; k < L.primalLength - L.nSys; ++k) largest = std::fmax(largest, slackPart[k]);
    return largest;
}
