// The barrier parameter: its first value after the convex start's shift, the
// per-iteration update, the adaptive and probing formulas, the safeguards
// every rule ends with, and the globalisation that switches the adaptive rules
// into a monotone mode and back.
//
// Rules (effective bar_murule): 1 monotone, 2 adaptive, 3 probing, 4 dampmpc,
// 5 fullmpc, 6 quality, 7 qualityfc. Rules 3 to 7 choose mu inside the direct
// step; the update here then only applies the safeguards.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "barrier/barrier_direct.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_steps.h"
#include "barrier/cones/cones.h"

using namespace barrier_detail;

namespace {

// Smallest barrier parameter in use: the clamps below stop here, and barrierUpdateMu jumps
// straight to it in the final reductions.
constexpr double kMuFloor = 3e-16;
constexpr double kMuCeiling = 1e16;

bool quasiNewtonHessian(const TX_context* ctx) {
    const int32_t h = ctx->effectiveHessopt;
    return h == 2 || h == 3 || h == 6;
}

// The monotone decrease: a fast reduction when the subproblem was solved in
// few iterations.
void monotoneDecrease(BarrierState& b) {
    b.muPrev = b.mu;
    // muPrev has to be saved before this line overwrites mu. From mu = 1e-2 the next value is 1e-4
    // after two accounted iterations, but 2e-3 after three.
    b.mu *= b.itersAtMuAccounted < 3 ? 0.01 : 0.2;
}

}  // namespace

double complementaritySums(TX_context* ctx, const double* x, const double* lambda, double* minimum, double* maximum,
                           double* average) {
    return complementarityStats(ctx, x, lambda, 1, minimum, maximum, average);
}

// Keeps a proposed mu within a wide range around the previous value m0. For m0 = 1e-4 the range is
// 1e-12 to 1e4; below m0 = 1e-8 the square m0 * m0 becomes the smaller lower limit, until kMuFloor
// takes over.
double muChangeBounds(double mu, double m0) {
    const double lo = std::max(std::min(1e-8 * m0, m0 * m0), kMuFloor);
    const double hi = std::min(std::max(std::sqrt(m0), 1e8 * m0), kMuCeiling);
    return std::min(std::max(mu, lo), hi);
}

// Raises mu to a floor tied to the current errors, so that an adaptive rule cannot drive it far
// below what the iterate has achieved. Monotone operation needs only kMuFloor.
double muLowerSafeguard(TX_context* ctx, double mu) {
    const BarrierState& b = stateOf(ctx);
    const bool monotone = ctx->effectiveBarMurule == 1 || (b.monotoneMode && !b.feasibilityPhase) ||
                          b.finalMuReductions > 1 || (ctx->problemClass.isMPEC && quasiNewtonHessian(ctx));
    double floor = kMuFloor;
    if (!monotone) {
        const double E = std::max(b.barrierDualInf, b.conResidual);
        const double So = b.ruleOptScale > 0.0 ? b.ruleOptScale : 1.0;
        const double Sf = b.feasScale > 0.0 ? b.feasScale : 1.0;
        const double R = std::max(b.barrierDualInf / So, b.conResidual / Sf);
        // The two branches meet at E = 0.01, where both give 1e-8. With E = R = 1e-3, D is 1e-9
        // and 0.01 * R is 1e-5, so the floor becomes 1e-9.
        double D = E <= 0.01 ? 1e-6 * E : 1e-8;
        if (b.refinementCount > 0 || (b.nearOptimal && b.tinyObjCount > 2)) D = std::min(1e-8, 1e-10 * E);
        floor = std::max(kMuFloor, std::min(D, 0.01 * R));
    }
    return std::max(mu, floor);
}

// The order sets the priority: bar_maxmu may cut below the error-based floor, and muMin comes
// last, so it wins over both.
double muSafeguards(TX_context* ctx, double mu) {
    const BarrierState& b = stateOf(ctx);
    mu = muLowerSafeguard(ctx, mu);
    mu = std::min(mu, ctx->options.bar_maxmu);
    return std::max(mu, b.muMin);
}

// Sets mu to sigma times the average complementarity, where sigma grows as the smallest product
// falls behind the average. The result is limited relative to muPrev before the safeguards.
double adaptiveMuRule(TX_context* ctx, const double* x, const double* lambda, double* outMu, double muPrev) {
    double minimum = 0.0, average = 0.0;
    complementaritySums(ctx, x, lambda, &minimum, nullptr, &average);
    const double xi = std::fabs(average) < 1e-15 ? 1.0 : minimum / average;
    // An evenly centred point (xi = 1) gives sigma = 0, and xi = 0.5 gives 1.25e-5. At xi = 0.01
    // the quotient 4.95 is capped at 2, so sigma is 0.8, its largest value; a vanishing xi takes
    // that cap directly, avoiding the division.
    const double inner = std::fabs(xi) < 1e-15 ? 2.0 : std::min(0.05 * (1.0 - xi) / xi, 2.0);
    const double sigma = 0.1 * inner * inner * inner;
    *outMu = muSafeguards(ctx, muChangeBounds(sigma * average, muPrev));
    return *outMu;
}

// Takes the trial step dx, dlambda to the boundary and derives mu from how much complementarity is
// left there. sumAtIterate is the sum at x, lambda. Work arrays given by the caller need
// primalLength and mSys entries and hold the trial point on return; null ones are replaced
// locally.
double probingMuRule(TX_context* ctx, const double* x, const double* lambda, const double* dx, const double* dlambda,
                     double muPrev, double sumAtIterate, double* alphaPAff, double* alphaDAff, double* xWork,
                     double* zWork) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    // To the boundary (tau = 1), cones and honoured bounds included.
    double alphaP = 1.0, alphaD = 1.0;
    barrierStepLengths(ctx, 1.0, x, dx, lambda, dlambda, nullptr, &alphaP, &alphaD, nullptr, nullptr);
    if (alphaPAff) *alphaPAff = alphaP;
    if (alphaDAff) *alphaDAff = alphaD;
    // Declared at function scope because xWork and zWork may point into them until the end.
    std::vector<double> ownX, ownZ;
    if (!xWork) {
        ownX.resize(static_cast<size_t>(L.primalLength));
        xWork = ownX.data();
    }
    if (!zWork) {
        ownZ.resize(static_cast<size_t>(L.mSys));
        zWork = ownZ.data();
    }
    double* xa = xWork;
    double* za = zWork;
    std::copy(x, x + L.primalLength, xa);
    for (int32_t j = 0; j < L.nSys; ++j) xa[j] += alphaP * dx[j];
    forEachPair(L, [&](int32_t, int32_t slack) {
        // A slack's step is relative to the slack itself: x = 2, dx = -0.5 and alphaP = 1 give 1.
        // The max stops rounding at the boundary from leaving a negative slack.
        xa[slack] = std::max(0.0, x[slack] * (1.0 + alphaP * dx[slack]));
    });
    if (L.coneEntries > 0) {
        // Cone entries take an absolute step, unlike the slacks above.
        for (int32_t k = L.coneEntryStart(); k < L.coneEntryStart() + L.coneEntries; ++k) xa[k] += alphaP * dx[k];
        SOConeSetInfeasibleToZero(ctx, xa + L.coneEntryStart());
    }
    for (int32_t i = 0; i < L.mSys; ++i) za[i] = lambda[i] + alphaD * dlambda[i];
    replaceNegByZero(ctx, za, za);
    const double sumAffine = complementaritySums(ctx, xa, za, nullptr, nullptr, nullptr);
    const int32_t pairs = L.slackCount + L.coneCount;
    double mu = 0.0;
    if (sumAtIterate > 0.0 && pairs > 0) {
        const double ratio = sumAffine / sumAtIterate;
        // The average complementarity times the cube of the remaining fraction: a sum of 4 falling
        // to 1 over 2 pairs gives 4 / 64 / 2 = 0.03125. Without pairs or a positive sum mu stays 0
        // and the bounds below lift it.
        mu = sumAtIterate * ratio * ratio * ratio / pairs;
    }
    return muSafeguards(ctx, muChangeBounds(mu, muPrev));
}

void initialBarrierMu(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    // The gradient covers only the first nSys entries; the zero padding lets the residual run over
    // slacks and cone entries too.
    std::vector<double> g(static_cast<size_t>(L.primalLength), 0.0), r(static_cast<size_t>(L.primalLength));
    std::copy(b.gBar, b.gBar + L.nSys, g.begin());
    barrierDualResidual(ctx, g.data(), b.lambda, r.data());
    double u = 0.0;
    for (int32_t j = 0; j < L.nSys; ++j) u = std::max(u, std::fabs(r[j]));
    double a = 0.0;
    const int32_t count = L.slackCount + L.coneCount;
    if (count > 0) {
        forEachPair(L, [&](int32_t, int32_t slack) { a += std::fabs(r[slack]); });
        // A cone's term: its residual block against its scaling point.
        const SOConeData& c = b.cones;
        for (int32_t i = 0; i < L.coneCount; ++i) {
            const int32_t at = c.coneStart[i];
            double rw = 0.0;
            for (int32_t j = at; j < at + c.coneSize[i]; ++j) rw += r[L.coneEntryStart() + j] * c.coneScalingPoint[j];
            a += std::fabs(rw);
        }
        a /= count;
    }
    double mu = b.mu;
    // Only this start option derives mu from the residuals, taking the largest of the average
    // slack and cone term, the largest dual residual and the constraint residual. Otherwise the
    // existing mu is merely safeguarded.
    if (ctx->effectiveBarInitpt == 1) mu = std::max(std::max(a, u), b.conResidual);
    b.mu = muSafeguards(ctx, mu);
    // barrierUpdateMu returns right after this call, so the logged value stays a tenth of mu here,
    // while later updates log mu itself.
    b.muLogged = 0.1 * b.mu;
}

void muProgressMonitor(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const int32_t limit = ctx->problemClass.convexity == 1 && ctx->effectiveAlgorithm == kAlgorithmDirect ? 10 : 5;
    const double Sf = b.feasScale > 0.0 ? b.feasScale : 1.0;
    const double So = b.optScale > 0.0 ? b.optScale : 1.0;
    auto enterMonotone = [&] {
        b.monotoneMode = 1;
        // Counts a switch only on entry; repeated calls while the mode lasts raise monotoneCount
        // alone.
        if (b.monotoneCount == 0) ++b.monotoneSwitches;
        ++b.monotoneCount;
    };
    auto leaveMonotone = [&] {
        b.monotoneMode = 0;
        b.monotoneCount = 0;
    };

    if (ctx->options.bar_globalize == 1) {
        double average = 0.0;
        complementarityStats(ctx, b.x, b.lambda, 0, nullptr, nullptr, &average);
        const double F = b.feasError / Sf, D = b.dualInfeas / So, C = average / So;
        const double q = F * F + D * D + C * C;
        if (b.iterationCount == 0) {
            b.qualityHistory[0] = q;
            b.qualityCount = 1;
            return;
        }
        double largest = 0.0;
        const int32_t kept = std::min(b.qualityCount, std::min(b.iterationCount, 10));
        for (int32_t k = 0; k < kept; ++k) largest = std::max(largest, b.qualityHistory[k]);
        // Compares with the worst of up to ten stored values, not the latest, so q may rise for a
        // while. With a largest value of 2, q must reach 1.9998. The first ten iterations always
        // pass.
        if (q <= 0.9999 * largest || b.iterationCount < 10) {
            // Shifts from the back so the newest value lands at index 0 and the oldest drops out
            // once ten are held. Rejected values are never stored.
            for (int32_t k = std::min(b.qualityCount, 9); k > 0; --k) b.qualityHistory[k] = b.qualityHistory[k - 1];
            b.qualityHistory[0] = q;
            b.qualityCount = std::min(b.qualityCount + 1, 10);
            leaveMonotone();
        } else {
            enterMonotone();
        }
        return;
    }
    if (ctx->options.bar_globalize != 2) return;

    // Filter of (objective, infeasibility) pairs.
    const int32_t capacity = std::max(b.muHistoryLength, 1);
    if (!b.filterPhi) {
        allocExactly(ctx, &b.filterPhi, capacity);
        allocExactly(ctx, &b.filterTheta, capacity);
        b.filterCount = 0;
    }
    const double theta = b.feasErrorCompl;
    const double phi = b.objValue;
    // The required gain is at most 1e-5 and shrinks with the scaled errors, so small improvements
    // still count near a solution.
    const double margin = 1e-5 * std::min(1.0, std::max(theta / Sf, b.optError / So));
    const bool first = b.iterationCount == 0 || (b.iterationCount == 1 && ctx->effectiveBarInitpt == 1);
    if (first) {
        b.filterPhi[0] = phi;
        b.filterTheta[0] = theta;
        b.filterCount = 1;
        b.filterRejections = 0;
        if (b.monotoneMode) {
            leaveMonotone();
            return;
        }
    } else {
        bool acceptable = true, dominated = false;
        int32_t kept = 0;
        for (int32_t k = 0; k < b.filterCount; ++k) {
            const double p = b.filterPhi[k], t = b.filterTheta[k];
            // The point must beat each stored pair in at least one of the two measures by the
            // margin; one pair that it fails against is enough to reject it.
            if (!(theta <= t - margin || phi <= p - margin)) acceptable = false;
            const bool pointDominates = (theta <= t - margin && (phi <= p - margin || phi < p)) ||
                                        (phi <= p - margin && theta < t);
            const bool pairDominates = (t <= theta - margin && (p <= phi - margin || p < phi)) ||
                                       (p <= phi - margin && t < theta);
            dominated = dominated || pairDominates;
            if (pointDominates) continue;
            // Compacts in place: kept never exceeds k, so no unread pair is overwritten.
            b.filterPhi[kept] = p;
            b.filterTheta[kept] = t;
            ++kept;
        }
        b.filterCount = kept;
        if (!dominated) {
            // A full filter is emptied, and the new point then becomes its only pair.
            if (b.filterCount >= capacity) b.filterCount = 0;
            b.filterPhi[b.filterCount] = phi;
            b.filterTheta[b.filterCount] = theta;
            ++b.filterCount;
        }
        if (acceptable) {
            b.filterRejections = 0;
            if (b.monotoneMode) {
                leaveMonotone();
                return;
            }
        } else {
            ++b.filterRejections;
            if (b.monotoneMode) {
                // barrierUpdateMu reads this count: 1 picks a fresh mu on entry, larger values
                // decrease it.
                ++b.monotoneCount;
                return;
            }
        }
    }
    // Reached only outside monotone mode, since the branches above return while it is on.
    // Acceptance resets the counter, so it takes 6 rejections in a row, or 11 with the larger
    // limit.
    if (b.filterRejections > limit) {
        enterMonotone();
        // With cones the effective rule itself becomes monotone, and nothing in this function
        // restores it.
        if (b.layout.coneEntries > 0 && ctx->effectiveBarMurule != 1) ctx->effectiveBarMurule = 1;
    } else {
        b.monotoneCount = 0;
    }
}

namespace barrier_body {

void barrierUpdateMu(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    if (b.shiftPending) {
        initialBarrierMu(ctx);
        b.muPrev = b.mu;
        b.muStep = b.mu;
        b.shiftPending = 0;
        return;
    }
    const int32_t rule = ctx->effectiveBarMurule;
    if (b.finalMuReductions > 1 || b.refinementCount > 0 || (b.nearOptimal && b.tinyObjCount > 2)) {
        b.muPrev = b.mu;
        b.mu = kMuFloor;
    } else if (rule == 1) {
        monotoneDecrease(b);
    } else if (b.monotoneMode) {
        if (b.monotoneCount > 1) {
            monotoneDecrease(b);
        } else if (b.monotoneCount == 1) {
            double average = 0.0;
            complementaritySums(ctx, b.x, b.lambda, nullptr, nullptr, &average);
            // First monotone iteration: mu restarts from the current complementarity. An average
            // of 1e-2 and a complPart of 5e-3 give 4e-3.
            b.mu = std::clamp(0.8 * std::min(average, b.complPart), kMuFloor, kMuCeiling);
        }
    } else if (rule == 2) {
        b.muPrev = b.mu;
        adaptiveMuRule(ctx, b.x, b.lambda, &b.mu, b.muPrev);
    }
    // Rules 3 to 7 keep the mu the direct step's corrector phase chose.
    // Every rule ends with the safeguards (the adaptive one applied them
    // already; they leave its value as it is).
    b.mu = muSafeguards(ctx, b.mu);
    // The values from here on derive from mu, so they must follow the safeguards or they would
    // belong to a different mu.
    b.muStep = b.mu;
    b.muLogged = b.mu;
    b.muPow04 = std::pow(b.mu, 0.4);
    b.tau = fractionToBoundary(ctx, b.mu);
}

}  // namespace barrier_body
