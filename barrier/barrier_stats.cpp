// Read-only measures of the barrier iterate over the blocks of the primal and
// multiplier vectors.
#include <algorithm>
#include <cfloat>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"

using namespace barrier_detail;

// Scans that reduce blocks of the iterate to one number or a few, taking block positions from the
// layout in the barrier state and changing neither. Slacks and multipliers are ordered as
// inequalities, cone entries, then bounds, so the loops step over or into the cone block between
// the other two. An empty set of blocks gives 0 instead of the huge starting value of the minimum.
double minSlackValue(TX_context* ctx, const double* v) {
    const BarrierLayout& L = stateOf(ctx).layout;
    if (L.mSys < 1 || L.slackCount < 1) return 0.0;
    double smallest = 1e99;
    for (int32_t i = L.mEq; i < L.conRows - L.coneEntries - L.coneExtraCount; ++i) smallest = std::min(smallest, v[i]);
    for (int32_t i = L.conRows + L.nFixed; i < L.mSys; ++i) smallest = std::min(smallest, v[i]);
    return smallest;
}

double maxExtraBlockValue(TX_context* ctx, const double* x) {
    const BarrierLayout& L = stateOf(ctx).layout;
    // Starting at 0 makes 0 the result when there are no penalty variables or all are negative.
    double largest = 0.0;
    for (int32_t j = L.n; j < L.n + L.penaltyVars; ++j) largest = std::max(largest, x[j]);
    return largest;
}

double minCompBlockValue(TX_context* ctx, const double* slackPart) {
    const BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (L.slackCount + L.coneEntries == 0) return 0.0;
    double smallest = DBL_MAX;
    const int32_t ineq = std::min(L.slackCount, L.ineqRows);
    for (int32_t k = 0; k < ineq; ++k) smallest = std::min(smallest, slackPart[k]);
    const int32_t boundStart = L.ineqRows + L.coneEntries;
    for (int32_t k = 0; k < L.slackCount - L.ineqRows; ++k) smallest = std::min(smallest, slackPart[boundStart + k]);
    int32_t offset = L.ineqRows;
    for (int32_t c = 0; c < L.coneCount; ++c) {
        // Only the first entry of a cone counts; its other entries may be negative inside the
        // cone.
        smallest = std::min(smallest, slackPart[offset]);
        offset += b.cones.coneSize[c];
    }
    return smallest;
}

double complementarityStats(TX_context* ctx, const double* x, const double* z, int32_t uncapped, double* minimum,
                            double* maximum, double* average) {
    const BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    auto give = [](double* out, double v) {
        if (out) *out = v;
    };
    if (L.slackCount == 0 && L.coneEntries == 0) {
        give(minimum, 0.0);
        give(maximum, 0.0);
        give(average, 0.0);
        return 0.0;
    }
    double lo = DBL_MAX, hi = 0.0, sum = 0.0;
    auto take = [&](double product) {
        lo = std::min(lo, product);
        hi = std::max(hi, product);
        sum += product;
    };
    int32_t offset = 0;
    for (int32_t c = 0; c < L.coneCount; ++c) {
        const int32_t size = b.cones.coneSize[c];
        const double* xs = x + L.nSys + L.ineqRows + offset;
        const double* zs = z + L.mEq + L.ineqRows + offset;
        double product = 0.0;
        if (xs[0] > 0.0 && zs[0] > 0.0)
            for (int32_t k = 0; k < size; ++k) product += xs[k] * zs[k];
        // The cap acts as a multiplier limit of 1: slack 0.5 with multiplier 4 gives 0.5, not 2.
        if (!uncapped) product = std::min(product, std::max(0.0, xs[0]));
        take(product);
        offset += size;
    }
    for (int32_t i = 0; i < L.slackCount; ++i) {
        const bool ineq = i < L.ineqRows;
        // Bound slacks follow the cone entries: with 2 inequality rows and 3 cone entries, i = 2
        // reads x[nSys + 5].
        const double s = ineq ? x[L.nSys + i] : x[L.nSys + L.coneEntries + i];
        const double m = ineq ? z[L.mEq + i] : z[L.nFixed + L.conRows + (i - L.ineqRows)];
        double product = std::max(0.0, m) * std::max(0.0, s);
        if (!uncapped) product = std::min(product, std::max(0.0, s));
        take(product);
    }
    // A cone product can be negative even with positive heads: (1, 2) times (1, -2) gives -3.
    lo = std::max(lo, 0.0);
    sum = std::max(sum, 0.0);
    give(minimum, lo);
    give(maximum, hi);
    // A cone counts once whatever its size: one cone of 3 and two slacks divide by 3.
    give(average, sum / (L.coneCount + L.slackCount));
    return sum;
}
