// Multiplier estimates of the barrier rows and the safeguards that make them
// usable: pair multipliers positive, bound multipliers fitted to the dual
// residual, and the complementarity part of the optimality measure.
//
// Signs: the dual residual is r = g - A' lambda over the primal vector, g the
// barrier gradient. A slack column holds -s (relative slack steps) and g -mu
// there, so r at a slack is lambda s - mu. A bound row holds +1 (lower) or -1
// (upper) in its variable's column.
#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"
#include "core/timers.h"
#include "barrier/linsys/linsys.h"
#include "linalg/qr.h"

using namespace barrier_detail;

// Starts from g and subtracts each coordinate entry's share, so the entries need no order and
// repeated positions add up. r must hold primalLength values.
void barrierDualResidual(TX_context* ctx, const double* g, const double* lambda, double* r) {
    const BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    std::copy(g, g + L.primalLength, r);
    const CoordMatrix& A = b.jac;
    for (int64_t k = 0; k < L.jacNnz; ++k) r[A.colIndex[k]] -= A.values[k] * lambda[A.rowIndex[k]];
}

// The sign test reads lambdaIn while only lambdaOut is written, so it works the same when both are
// one array. Rows outside the pairs and cones, such as equalities, keep their sign.
void replaceNegByZero(TX_context* ctx, double* lambdaIn, double* lambdaOut) {
    const BarrierLayout& L = stateOf(ctx).layout;
    if (lambdaOut != lambdaIn) std::copy(lambdaIn, lambdaIn + L.mSys, lambdaOut);
    forEachPair(L, [&](int32_t row, int32_t) {
        if (lambdaIn[row] < 0.0) lambdaOut[row] = 0.0;
    });
    // Runs before the copy back, so the corrected cone blocks reach lambdaIn too.
    if (L.coneEntries > 0) SOConeSetInfeasibleToZero(ctx, lambdaOut + L.coneRowStart());
    if (lambdaOut != lambdaIn) std::copy(lambdaOut, lambdaOut + L.mSys, lambdaIn);
}

// Divides by each pair's slack, so the slacks in x must be positive for the estimates to be
// positive.
void replaceNegByPrimal(TX_context* ctx, double mu, const double* x, double* lambda) {
    const BarrierState& b = stateOf(ctx);
    const bool sharp = ctx->effectiveAlgorithm == kAlgorithmDirect && !b.directStepInUse && !b.multipliersFromStep;
    forEachPair(b.layout, [&](int32_t row, int32_t slack) {
        const double f = mu / x[slack];
        // In the sharp case, mu = 1e-3 and s = 1e-2 give f = 0.1 and h = 1e-6: a multiplier of
        // 1e-8 becomes 0.1, one of 1e-5 stays. Otherwise only values below 1e-15 are replaced.
        const double h = sharp && 1e-5 * f >= 1e-15 ? 1e-5 * f : 1e-15;
        if (lambda[row] < h) lambda[row] = f;
        if (ctx->options.debug == 1 && !(lambda[row] > 0.0))
            linsysDebugLine(ctx, "ERROR: non-positive lambda_positive[%d]=%e (replaceNegByPrimal)!\n", row,
                            lambda[row]);
    });
    const BarrierLayout& L = b.layout;
    if (L.coneEntries <= 0) return;
    // A cone block far from the central pair of its slacks becomes mu s^-1,
    // which has det(z) det(s) = mu^2.
    const SOConeData& c = b.cones;
    const double* s = x + L.coneEntryStart();
    double* z = lambda + L.coneRowStart();
    std::vector<double> detS(static_cast<size_t>(L.coneCount)), detZ(static_cast<size_t>(L.coneCount));
    SOConeDet(ctx, s, detS.data());
    SOConeDet(ctx, z, detZ.data());
    for (int32_t i = 0; i < L.coneCount; ++i) {
        const double ds = detS[static_cast<size_t>(i)];
        // The negated comparison also leaves a block alone when a determinant is NaN.
        if (!(detZ[static_cast<size_t>(i)] < mu * mu / ds)) continue;
        const int32_t at = c.coneStart[i];
        // The inverse flips the sign of the trailing entries and divides by the determinant. With
        // mu = 0.1 and s = (2, 1), det(s) = 3 and z = (0.0667, -0.0333), so det(z) = 0.00333 =
        // mu^2 / 3.
        z[at] = mu * s[at] / ds;
        for (int32_t j = at + 1; j < at + c.coneSize[i]; ++j) z[j] = -mu * s[j] / ds;
    }
    // Applied to all cone blocks, replaced or not; the lower limit keeps the margin positive when
    // mu is zero.
    SOConeShiftByMargin(ctx, z, std::max(1e-15, mu));
}

double maxNegativeMultiplier(TX_context* ctx, const double* lambda) {
    double smallest = 0.0;
    forEachPair(stateOf(ctx).layout, [&](int32_t row, int32_t) { smallest = std::min(smallest, lambda[row]); });
    return -smallest;
}

// Two passes: the first finds one alpha that suits every pair, the second applies it. A single
// pair with a strongly negative estimate therefore pulls all pairs towards mu / s, while equality
// rows keep their least-squares values.
void blendLSMultipliers(TX_context* ctx, double mu, const double* x, const double* lambdaLS, double tau, double* out,
                        int flag) {
    const BarrierLayout& L = stateOf(ctx).layout;
    const double l = flag ? tau : 1.0;
    double alpha = 1.0;
    forEachPair(L, [&](int32_t row, int32_t slack) {
        const double E = mu / x[slack];
        const double D = lambdaLS[row];
        // The largest alpha that keeps E + alpha (D - E) at or above (1 - l) E. For E = 1 and D =
        // -3, l = 1 gives alpha = 0.25 and a result of 0; l = 0.9 gives 0.225 and 0.1. D < E keeps
        // the divisor positive.
        if (D < E) alpha = std::min(alpha, l * E / (E - D));
    });
    if (alpha < 0.0) {
        if (ctx->options.debug == 1) printMessage(ctx, "ERROR: negative alphaL=%e\n", alpha);
        alpha = 0.0;
    }
    std::copy(lambdaLS, lambdaLS + L.mSys, out);
    const double floor = flag ? kUnitRoundoff : 0.0;
    forEachPair(L, [&](int32_t row, int32_t slack) {
        if (alpha < 1.0) {
            const double E = mu / x[slack];
            out[row] = E + alpha * (lambdaLS[row] - E);
        }
        // The pair that determined alpha can land just below zero by rounding, so the floor is
        // applied even after blending.
        out[row] = std::max(out[row], floor);
    });
    if (L.coneEntries > 0) SOConeShiftByMargin(ctx, out + L.coneRowStart(), std::max(mu, floor));
}

// Reads r only at the pair slacks, so r must match lambda there.
double complementarityError(TX_context* ctx, const double* x, const double* lambda, const double* r, double mu) {
    const BarrierLayout& L = stateOf(ctx).layout;
    if (L.slackCount + L.coneEntries == 0) return 0.0;
    double largest = 0.0;
    forEachPair(L, [&](int32_t, int32_t slack) { largest = std::max(largest, std::fabs(r[slack])); });
    double error = largest;
    // For small mu a large product is forgiven when z or s is itself small. With mu = 1e-6, z =
    // 1e3 and s = 1e-5, the residual is about 1e-2, but the smallest of z s, z and s is 1e-5, so
    // the error becomes 9e-6.
    if (mu <= 0.001) {
        double excess = 0.0;
        forEachPair(L, [&](int32_t row, int32_t slack) {
            const double z = lambda[row], s = x[slack];
            excess = std::max(excess, std::max(0.0, std::min(std::min(z * s, z), s) - mu));
        });
        error = std::min(largest, excess);
    }
    coneCompResidual(ctx, lambda, x, mu, &error);
    return error;
}

// Works on one bound row at a time and only ever raises multipliers. r must be the dual residual
// of lambda on entry, and is kept so for the entries each change touches.
void improveBoundMultipliersOf(TX_context* ctx, double* lambda, double* r, bool checkRule) {
    const BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (L.boundPairs < 1) return;
    const double mu = b.mu;
    const bool first = b.iterationCount == 0;
    const int64_t boundEntries = jacobianSegments(L).bound;
    // Lower-bound rows first, then upper-bound rows: a variable with two
    // bounds sees its upper row against the already improved lower one.
    for (const int32_t side : {int32_t{kSideLower}, int32_t{kSideUpper}}) {
        for (int32_t k = 0; k < L.boundPairs; ++k) {
            if ((b.boundSide[k] == kSideLower) != (side == kSideLower)) continue;
            const int32_t row = L.boundRowStart() + k;
            const int32_t var = b.boundVar[k];
            const int32_t slack = L.boundSlackStart() + k;
            // The bound segment of the Jacobian holds one entry per bound pair, in pair order.
            const double a = b.jac.values[boundEntries + k];
            const double s = b.x[slack];
            const double z = lambda[row];
            if (a == 0.0 || !(s > 0.0)) continue;
            // Takes this row's own share out of the residual; e is then the multiplier that makes
            // the entry zero. With r = 0.5, a = 1 and z = 0.2, e = 0.7.
            const double without = r[var] + a * z;
            const double e = without / a;
            const double estimate = mu / s;
            double candidate = z;
            if (checkRule) {
                // The second form balances both errors when a = 1: for mu = 0.1, s = 0.5 and e =
                // 0.5 the candidate is 0.4, leaving a dual residual of 0.1 and a complementarity
                // residual of 0.1.
                candidate = e < estimate ? e : (mu + e) / (1.0 + s);
            } else if (first) {
                candidate = std::min(e, 1e6 * estimate);
            } else if (e > z && e > 1e-15) {
                // Past the first iteration a raise stops at mu / s, so a multiplier already above
                // that estimate stays.
                candidate = std::min(e, estimate);
            }
            if (candidate > z) {
                lambda[row] = candidate;
                // Updated at once because the variable's other bound row, visited later, starts
                // from this entry.
                r[var] = without - a * candidate;
                r[slack] = candidate * s - mu;
            }
        }
    }
}

namespace barrier_body {

// Builds a fresh residual from the current barrier gradient and discards it afterwards; only
// lambda is changed.
void improveBoundMultipliers(TX_context* ctx, double* lambda) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    if (L.boundPairs < 1) return;
    std::vector<double> r(static_cast<size_t>(L.primalLength));
    barrierDualResidual(ctx, b.gBar, lambda, r.data());
    improveBoundMultipliersOf(ctx, lambda, r.data(), false);
}

// Leaves b.lambda untouched and writes b.lambdaTrial: solve, make the pairs positive, clamp, then
// fit the bound multipliers. The fit comes last since it compares against the clamped values.
void barrierLSMultipliers(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    // The convex start's shift already set the multipliers of its point.
    if ((b.shiftPending || b.shiftTaken) && ctx->effectiveBarInitpt == 1 && b.iterationCount == 1) {
        std::copy(b.lambda, b.lambda + L.mSys, b.lambdaTrial);
        return;
    }
    const bool timed = ctx->options.debug == 1 && ctx->timers;
    if (timed) startTimer(ctx->timers, kTimerMultipliers);
    const bool direct = ctx->effectiveAlgorithm == kAlgorithmDirect;
    if (ctx->effectiveLinsolver != TX_LINSOLVER_DENSEQR) unparkForAugSolve(ctx);
    std::vector<double> rhs(b.gBar, b.gBar + L.primalLength);
    // Outside the direct algorithm the right-hand side is the residual of the current multipliers,
    // so the solve yields a correction, which is added to b.lambda below. The direct algorithm
    // solves for the multipliers themselves.
    if (!direct && L.mSys > 0) barrierDualResidual(ctx, b.gBar, b.lambda, rhs.data());
    if (ctx->effectiveLinsolver == TX_LINSOLVER_DENSEQR) {
        DenseQRStore& q = b.qr;
        qrLSSolve(ctx, L.primalLength, L.mSys, q.rank, q.a, L.primalLength, q.jpvt, q.tau, q.work, q.lwork, rhs.data(),
                  b.lambdaTrial);
    } else {
        std::vector<double> zeros(static_cast<size_t>(L.mSys), 0.0), primal(static_cast<size_t>(L.primalLength));
        const size_t work = static_cast<size_t>(augSolveWorkLength(ctx));
        // One allocation split into four work arrays of equal length.
        std::vector<double> w(4 * work);
        solveaug(ctx, primal.data(), b.lambdaTrial, rhs.data(), zeros.data(), w.data(), w.data() + work,
                 w.data() + 2 * work, w.data() + 3 * work, 5);
    }
    if (!direct)
        for (int32_t i = 0; i < L.mSys; ++i) b.lambdaTrial[i] += b.lambda[i];
    replaceNegByPrimal(ctx, b.mu, b.x, b.lambdaTrial);

    double* z = b.lambdaTrial;
    if (b.iterationCount == 0) {
        const double v = direct ? ctx->effectiveBarSlackboundpush : 1e-15;
        forEachPair(L, [&](int32_t row, int32_t) { z[row] = std::clamp(z[row], v, 1e10); });
    }
    // Covers all rows, including equality multipliers, which may be negative.
    for (int32_t i = 0; i < L.mSys; ++i) z[i] = std::clamp(z[i], -1e20, 1e20);
    if (direct)
        forEachPair(L, [&](int32_t row, int32_t slack) {
            const double s = b.x[slack];
            // Caps z at 1e16 / s, but never below a cap of 1: s = 100 allows up to 1e14.
            const double c = std::min(std::max(1.0, 1e16 / s), z[row]);
            // A multiplier smaller than its slack is also lifted from below: s = 1e-3 and z =
            // 1e-15 give 3e-13, a product of 3e-16.
            z[row] = s > c ? std::max(c, std::clamp(3e-16 / s, 1e-20, 1.0)) : c;
        });
    if (timed) stopTimer(ctx->timers, kTimerMultipliers);
    ::improveBoundMultipliers(ctx, b.lambdaTrial);
}

}  // namespace barrier_body
