// Step rules and repairs that keep cone blocks strictly inside their cones,
// and the cone measures of the termination test.
#include <algorithm>
#include <cmath>

#include "barrier/barrier_steps.h"
#include "barrier/cones/cone_loop.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"

using namespace cone_detail;

// For x inside the cone, x + a dx lies in it exactly when e + a y does, with
// y = P(x^(-1/2)) dx; e + a y is inside while a (||ybar|| - y0) < 1.
double SOConeMaxSteplength(TX_context* ctx, const double* x, const double* dx, double tau) {
    const BarrierState* b = coneState(ctx);
    if (!b) return 1.0;
    const SOConeData& c = b->cones;
    const int32_t count = b->layout.coneCount;
    const size_t entries = static_cast<size_t>(b->layout.coneEntries);
    TrackedArray<double> work(ctx, 2 * entries);
    double* u = work.data();
    double* y = work.data() + entries;
    forEachCone(c, count, [&](int32_t i) noexcept {
        const int32_t at = c.coneStart[i], k = c.coneSize[i];
        sqrtBlock(k, x + at, u + at, true);
        quadRep(k, u + at, det(k, u + at), dx + at, y + at);
    });
    double alpha = 1.0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = c.coneStart[i], k = c.coneSize[i];
        if (dx[at] < 0.0) alpha = std::min(alpha, -tau * x[at] / dx[at]);
        const double d = coordNorm(k, y + at) - y[at];
        if (d > 0.0) alpha = std::min(alpha, std::min(tau / d, 1.0));
    }
    return alpha;
}

void SOConeSteplengthCenterCut(TX_context* ctx, const double* s, const double* ds, double* alphaP, const double* z,
                               const double* dz, double* alphaD) {
    BarrierState* b = coneState(ctx);
    if (!b) return;
    const SOConeData& c = b->cones;
    const int32_t count = b->layout.coneCount;
    const size_t entries = static_cast<size_t>(b->layout.coneEntries), cones = static_cast<size_t>(count);
    TrackedArray<double> work(ctx, 2 * entries + 2 * cones);
    double* st = work.data();
    double* zt = st + entries;
    double* detS = zt + entries;
    double* detZ = detS + cones;
    const double aP = *alphaP, aD = *alphaD;
    const double threshold = 0.01 * (1.0 - std::min(aP, aD)) * b->mu;
    double f = 1.0;
    for (int32_t tries = 1;; ++tries) {
        const double fP = f * aP, fD = f * aD;
        forEachCone(c, count, [&](int32_t i) noexcept {
            const int32_t at = c.coneStart[i], k = c.coneSize[i];
            for (int32_t j = at; j < at + k; ++j) {
                st[j] = s[j] + fP * ds[j];
                zt[j] = z[j] + fD * dz[j];
            }
            detS[i] = det(k, st + at);
            detZ[i] = det(k, zt + at);
        });
        bool central = true;
        for (int32_t i = 0; i < count && central; ++i) {
            // A negative product is no evidence of a cone leaving the centre.
            const double p = detS[i] * detZ[i];
            central = !(p >= 0.0 && std::sqrt(p) < threshold);
        }
        if (central) break;
        f *= 0.5;
        if (tries >= 2) break;  // the quarter step is taken untested
    }
    *alphaP = f * aP;
    *alphaD = f * aD;
}

void SOConeSetInfeasibleToZero(TX_context* ctx, double* x) {
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t, int32_t at, int32_t k) noexcept {
        double* xi = x + at;
        const double g = coordNorm(k, xi);
        if (xi[0] < 0.0 || (xi[0] - g) * (xi[0] + g) < 0.0) xi[0] = g;
    });
}

namespace barrier_body {

// A block with x0 <= 0 is outside the cone whatever its determinant (the
// mirror cone has det > 0 too): it is raised like a block below the margin.
void SOConeShiftByMargin(TX_context* ctx, double* x, double margin) {
    const double m2 = margin * margin;
    forEachConeBlock(ctx, [&](const SOConeData&, int32_t, int32_t at, int32_t k) noexcept {
        double* xi = x + at;
        const double g = coordNorm(k, xi);
        if (xi[0] <= 0.0 || (xi[0] - g) * (xi[0] + g) < m2) xi[0] = std::sqrt(m2 + g * g);
    });
}

}  // namespace barrier_body

void updateSOConeCompErr(TX_context* ctx, const double* multipliers, double* err) {
    const BarrierState* b = coneState(ctx);
    if (!b) return;
    const SOConeData& c = b->cones;
    const int32_t count = b->layout.coneCount;
    const double* z = multipliers + b->layout.coneRowStart();
    TrackedArray<double> products(ctx, static_cast<size_t>(count));
    double* p = products.data();
    forEachCone(c, count, [&](int32_t i) noexcept {
        const int32_t at = c.coneStart[i];
        p[i] = dot(c.coneSize[i], c.coneSlacks + at, z + at);
    });
    double largest = 0.0;
    for (int32_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(p[i]));
    *err = std::max(*err, largest);
}

void coneCompResidual(TX_context* ctx, const double* multipliers, const double* primal, double mu, double* err) {
    const BarrierState* b = coneState(ctx);
    if (!b) return;
    const SOConeData& c = b->cones;
    const double* s = primal + b->layout.coneEntryStart();
    const double* z = multipliers + b->layout.coneRowStart();
    double largest = 0.0;
    for (int32_t i = 0; i < b->layout.coneCount; ++i) {
        const int32_t at = c.coneStart[i];
        largest = std::max(largest, std::fabs(dot(c.coneSize[i], s + at, z + at) - mu));
    }
    *err = std::max(*err, largest);
}
