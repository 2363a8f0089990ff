// The cone rows of a corrector right-hand side. A cone's slack row of the KKT
// system reads P(w)^-1 ds + dz = r, w the Nesterov-Todd point of the iterate.
// The targets of the scalar pairs are formed for the scaled iterate
// l = P(w^(-1/2)) s = P(w^(1/2)) z: a change t e - v of its Jordan product
// becomes r = t s^-1 - P(w^(-1/2)) (l \ v), l \ v the u with l o u = v.
// Mehrotra's second-order term v is the product of the scaled steps
// P(w^(-1/2)) ds and P(w^(1/2)) dz; Gondzio's the product of the scaled points
// damped by G and H.
#include <algorithm>
#include <cmath>

#include "barrier/cones/cone_loop.h"
#include "barrier/cones/cones.h"
#include "core/memory.h"

using namespace cone_detail;

namespace {

constexpr double kBoxLow = 0.1;  // Gondzio's box around the target: [0.1 mu, 10 mu]
constexpr double kBoxHigh = 10.0;

bool isCentringRule(int32_t rule) { return rule == 3 || rule == 6 || rule == 7; }

}  // namespace

void SOConeCorrectorRhs(TX_context* ctx, bool gondzio, int32_t correctorFlag, const double* x, const double* lambda,
                        const double* dx, const double* dlambda, double* rhs, double mu, int32_t rule, double stepP,
                        double stepD, double G, double H, int32_t* allInside, bool* outside) {
    (void)correctorFlag;  // the coefficient is mu for every rule that asks for one
    BarrierState* b = coneState(ctx);
    if (!b || rule == 2) return;  // the adaptive rule leaves the cone rows at 0
    const BarrierLayout& L = b->layout;
    const SOConeData& c = b->cones;
    const int32_t count = L.coneCount;
    const size_t entries = static_cast<size_t>(L.coneEntries);
    const double* s = x + L.coneEntryStart();
    const double* ds = dx + L.coneEntryStart();
    const double* z = lambda + L.coneRowStart();
    const double* dz = dlambda + L.coneRowStart();
    double* r = rhs + L.coneEntryStart();
    const bool centring = isCentringRule(rule);
    // Mehrotra's term enters damped by the step lengths under rules 1 and 4.
    const double factor = gondzio || rule == 5 ? 1.0 : stepP * stepD;

    TrackedArray<double> work(ctx, 4 * entries);
    TrackedArray<int32_t> outsideCone(ctx, static_cast<size_t>(count));
    double* lam = work.data();
    double* a = lam + entries;
    double* bz = a + entries;
    double* v = bz + entries;
    int32_t* out = outsideCone.data();
    forEachCone(c, count, [&](int32_t i) noexcept {
        const int32_t at = c.coneStart[i], k = c.coneSize[i];
        const double* si = s + at;
        double* ri = r + at;
        if (centring) {
            invBlock(k, si, ri);
            for (int32_t j = 0; j < k; ++j) ri[j] *= mu;
            return;
        }
        const ScalingBlock w = scalingBlock(c, i);
        double t = mu;
        if (gondzio) {
            for (int32_t j = 0; j < k; ++j) {
                v[at + j] = si[j] + G * ds[at + j];
                lam[at + j] = z[at + j] + H * dz[at + j];
            }
            const double p = det(k, v + at) * det(k, lam + at);
            const double centrality = std::sqrt(std::max(p, 0.0));
            if (p >= 0.0 && centrality <= kBoxLow * mu) {
                t = kBoxLow * mu;
            } else if (p >= 0.0 && centrality >= kBoxHigh * mu) {
                t = kBoxHigh * mu;
            } else {
                for (int32_t j = 0; j < k; ++j) ri[j] = 0.0;
                return;
            }
            out[i] = 1;
            scaleP(w, v + at, a + at);
            scalePInv(w, lam + at, bz + at);
        } else {
            scaleP(w, ds + at, a + at);
            scalePInv(w, dz + at, bz + at);
        }
        // v = a o bz, then lambda \ v mapped back by P(w^(-1/2)).
        v[at] = dot(k, a + at, bz + at);
        for (int32_t j = 1; j < k; ++j) v[at + j] = bz[at] * a[at + j] + a[at] * bz[at + j];
        scaleP(w, si, lam + at);
        arrowSolve(k, lam + at, v + at, a + at);
        scaleP(w, a + at, bz + at);
        invBlock(k, si, ri);
        for (int32_t j = 0; j < k; ++j) ri[j] = t * ri[j] - factor * bz[at + j];
    });
    for (int32_t i = 0; i < count; ++i)
        if (out[i]) {
            *outside = true;
            *allInside = 0;
        }
}
