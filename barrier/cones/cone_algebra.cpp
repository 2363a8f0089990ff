// The Jordan algebra of the second-order cone over every cone block, the
// Nesterov-Todd scaling point and its four transforms.
#include <cmath>

#include "barrier/barrier_steps.h"
#include "barrier/cones/cone_loop.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"

using namespace cone_detail;

// Applies the cone operations block by block: a cone's entries sit at offset at with length k, and
// results land at the same offset in out, except the determinant, which is one number per cone
// stored at the cone's index. The transforms take the scaling point w through scalingBlock, while
// SOConeScalingPoint computes w from the current slacks and multipliers. It therefore has to run
// after the iterate changes and before the transforms are applied for that iterate.
void SOConeProduct(TX_context* ctx, const double* x, const double* y, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t, int32_t at, int32_t k) noexcept {
        const double *xi = x + at, *yi = y + at;
        double* o = out + at;
        // The first entry is written before the loop reads xi[0] and yi[0], so out must not
        // overlap x or y. For x = (2, 1) and y = (3, 1) the result is (7, 5).
        o[0] = dot(k, xi, yi);
        for (int32_t j = 1; j < k; ++j) o[j] = yi[0] * xi[j] + xi[0] * yi[j];
    });
}

void SOConeDet(TX_context* ctx, const double* x, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t i, int32_t at, int32_t k) noexcept { out[i] = det(k, x + at); });
}

void SOConeSqrt(TX_context* ctx, const double* x, double* out, bool inverse) {
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t, int32_t at, int32_t k) noexcept {
        sqrtBlock(k, x + at, out + at, inverse);
    });
}

void SOConeMultiplyToP2Inv(TX_context* ctx, const double* q, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData& c, int32_t i, int32_t at, int32_t) noexcept {
        const ScalingBlock s = scalingBlock(c, i);
        quadRep(s.k, s.w, s.detW, q + at, out + at);
    });
}

void SOConeMultiplyToP2(TX_context* ctx, const double* q, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData& c, int32_t i, int32_t at, int32_t) noexcept {
        const ScalingBlock s = scalingBlock(c, i);
        // Applies P(w)^-1 through the inverse point, whose determinant is the reciprocal, so detW
        // must not be zero.
        quadRepOfInverse(s.k, s.w, 1.0 / s.detW, q + at, out + at);
    });
}

void SOConeMultiplyToPInv(TX_context* ctx, const double* q, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData& c, int32_t i, int32_t at, int32_t) noexcept {
        scalePInv(scalingBlock(c, i), q + at, out + at);
    });
}

void SOConeMultiplyToP(TX_context* ctx, const double* q, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData& c, int32_t i, int32_t at, int32_t) noexcept {
        scaleP(scalingBlock(c, i), q + at, out + at);
    });
}

namespace barrier_body {

void SOConeInv(TX_context* ctx, const double* x, double* out) {
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t, int32_t at, int32_t k) noexcept {
        invBlock(k, x + at, out + at);
    });
}

// w = P(s^(1/2)) (P(s^(1/2)) z)^(-1/2), which gives P(w) z = s, from the cone
// slacks s and cone multipliers z of the iterate.
void SOConeScalingPoint(TX_context* ctx) {
    BarrierState* b = coneState(ctx);
    if (!b) return;
    SOConeData& c = b->cones;
    TrackedArray<double> t(ctx, static_cast<size_t>(b->layout.coneEntries));
    double* work = t.data();
    forEachCone(c, b->layout.coneCount, [&](int32_t i) noexcept {
        const int32_t at = c.coneStart[i], k = c.coneSize[i];
        double* r = c.coneSlackSqrt + at;
        double* w = c.coneScalingPoint + at;
        sqrtBlock(k, c.coneSlacks + at, r, false);
        const double detR = det(k, r);
        // The block of w first serves as scratch for P(r) z; its inverse root goes to work, and
        // the second quadRep overwrites w with the final point.
        quadRep(k, r, detR, c.coneMultipliers + at, w);
        sqrtBlock(k, w, work + at, true);
        quadRep(k, r, detR, work + at, w);
        // The determinant and root belong to the finished w, so they are taken after the last
        // write to it.
        c.scalingPointDet[i] = det(k, w);
        sqrtBlock(k, w, c.scalingPointSqrt + at, false);
    });
}

}  // namespace barrier_body
