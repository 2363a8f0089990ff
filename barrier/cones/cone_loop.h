// The pattern every loop over cones follows, and the per-block arithmetic the
// kernels share. Used inside barrier/cones only.
#pragma once

#include <cmath>
#include <cstdint>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_state.h"
#include "linalg/blas.h"

namespace cone_detail {

// Runs body(i) for every cone i. Serially in cone order; or, with
// conesParallel, as one statically scheduled OpenMP loop of conicThreads
// threads (the calling thread alone when the runtime forms no team), while
// the platform BLAS runs single-threaded and gets its thread count back after.
// A body writes only cone i's slices, so the threads share nothing they write
// and any team gives the serial results. A body never throws: its work arrays
// exist before the loop.
template <class Body>
void forEachCone(const SOConeData& c, int32_t count, Body&& body) {
    static_assert(noexcept(body(int32_t{0})), "a cone loop body must not throw inside a parallel region");
    if (c.conesParallel != 1) {
        for (int32_t i = 0; i < count; ++i) body(i);
        return;
    }
    PlatformBlasSerialRegion serialBlas;
    const int threads = c.conicThreads > 1 ? c.conicThreads : 1;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int32_t i = 0; i < count; ++i) body(i);
}

// Plain loops over one block: the BLAS wrappers count and time from one
// thread only.
inline double dot(int32_t k, const double* a, const double* b) noexcept {
    double s = 0.0;
    for (int32_t j = 0; j < k; ++j) s += a[j] * b[j];
    return s;
}

// ||xbar|| without overflow or underflow for any finite block; NaN or
// infinity when an entry is.
inline double coordNorm(int32_t k, const double* x) noexcept {
    double scale = 0.0;
    for (int32_t j = 1; j < k; ++j)
        if (!(std::fabs(x[j]) <= scale)) scale = std::fabs(x[j]);
    if (scale == 0.0 || !std::isfinite(scale)) return scale;
    double s = 0.0;
    for (int32_t j = 1; j < k; ++j) {
        const double t = x[j] / scale;
        s += t * t;
    }
    return scale * std::sqrt(s);
}

// det(x) as (x0 - ||xbar||)(x0 + ||xbar||): near the boundary the difference
// of squares would lose the digits that matter.
inline double det(int32_t k, const double* x) noexcept {
    const double g = coordNorm(k, x);
    return (x[0] - g) * (x[0] + g);
}

// out = P(y) q = 2 (y'q) y + d (-q0, qbar) with d = det(y) given.
inline void quadRep(int32_t k, const double* y, double d, const double* q, double* out) noexcept {
    const double yq2 = 2.0 * dot(k, y, q);
    for (int32_t j = 0; j < k; ++j) out[j] = d * q[j] + yq2 * y[j];
    out[0] -= 2.0 * d * q[0];
}

// out = x^(1/2), or x^(-1/2) with `inverse`, by the spectral decomposition
// x = a^2 (1 + u)/2 + b^2 (1 - u)/2 along the unit direction u of xbar.
inline void sqrtBlock(int32_t k, const double* x, double* out, bool inverse) noexcept {
    const double g = coordNorm(k, x);
    double a = std::sqrt(x[0] + g), b = std::sqrt(x[0] - g);
    if (inverse) {
        a = 1.0 / a;
        b = 1.0 / b;
    }
    out[0] = 0.5 * (a + b);
    const double half = 0.5 * (a - b);
    if (g > barrier_detail::kUnitRoundoff) {
        for (int32_t j = 1; j < k; ++j) out[j] = half * x[j] / g;
    } else {
        // No direction to speak of: the first coordinate stands in for it.
        out[1] = half;
        for (int32_t j = 2; j < k; ++j) out[j] = 0.0;
    }
}

// out = x^-1 = (x0, -xbar) / det(x).
inline void invBlock(int32_t k, const double* x, double* out) noexcept {
    const double d = det(k, x);
    out[0] = x[0] / d;
    for (int32_t j = 1; j < k; ++j) out[j] = -x[j] / d;
}

// The barrier state when it holds cones, else null: with no cones every
// kernel changes nothing.
inline BarrierState* coneState(TX_context* ctx) {
    BarrierState* b = ctx->barrier;
    return b && b->layout.coneCount > 0 ? b : nullptr;
}

// Runs block(c, i, at, k) for every cone i (first entry at, size k) through
// forEachCone; nothing without cones.
template <class Block>
void forEachConeBlock(TX_context* ctx, Block&& block) {
    const BarrierState* b = coneState(ctx);
    if (!b) return;
    const SOConeData& c = b->cones;
    forEachCone(c, b->layout.coneCount, [&](int32_t i) noexcept {
        static_assert(noexcept(block(c, i, int32_t{0}, int32_t{0})), "a cone loop body must not throw");
        block(c, i, c.coneStart[i], c.coneSize[i]);
    });
}

// One cone of the scaling point w: its slice of the cone-entry vectors.
struct ScalingBlock {
    int32_t k;
    const double* w;  // w
    const double* u;  // w^(1/2)
    double detW;      // det(w) as the scaling point stored it
};

inline ScalingBlock scalingBlock(const SOConeData& c, int32_t i) noexcept {
    const int32_t at = c.coneStart[i];
    return {c.coneSize[i], c.coneScalingPoint + at, c.scalingPointSqrt + at, c.scalingPointDet[i]};
}

// out = P(y^-1) q for a block y whose det(y) is recomputed, given c = 1 / d
// for the det d the scale belongs to: y^-1 = (y0, -ybar) / det(y) formed on
// the fly, P(y^-1) q = 2 ((y^-1)'q) y^-1 + c (-q0, qbar).
inline void quadRepOfInverse(int32_t k, const double* y, double c, const double* q, double* out) noexcept {
    const double d = det(k, y);
    double yq = y[0] * q[0];
    for (int32_t j = 1; j < k; ++j) yq -= y[j] * q[j];
    const double f = 2.0 * yq / (d * d);  // 2 ((y^-1)'q) / det(y), times (y0, -ybar)
    out[0] = c * q[0] + f * y[0] - 2.0 * c * q[0];
    for (int32_t j = 1; j < k; ++j) out[j] = c * q[j] - f * y[j];
}

// out = P(w^(-1/2)) q, the scaling P.
inline void scaleP(const ScalingBlock& s, const double* q, double* out) noexcept {
    quadRepOfInverse(s.k, s.u, 1.0 / std::sqrt(s.detW), q, out);
}

// out = P(w^(1/2)) q, the inverse of P.
inline void scalePInv(const ScalingBlock& s, const double* q, double* out) noexcept {
    quadRep(s.k, s.u, std::sqrt(s.detW), q, out);
}

// out = u with x o u = r: the inverse of the arrow matrix of x (x strictly
// inside) applied to r.
inline void arrowSolve(int32_t k, const double* x, const double* r, double* out) noexcept {
    double xr = x[0] * r[0];
    for (int32_t j = 1; j < k; ++j) xr -= x[j] * r[j];
    out[0] = xr / det(k, x);
    for (int32_t j = 1; j < k; ++j) out[j] = (r[j] - out[0] * x[j]) / x[0];
}

}  // namespace cone_detail
