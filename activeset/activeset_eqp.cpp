// The equality-constrained (EQP) step of the active-set method: the step on
// the working set, by the KKT system with a Hessian shift (the SQP method's
// direct path) or by projected conjugate gradients; the fraction of its
// direction that keeps the variable bounds; the line searches on the
// piecewise-quadratic l1-penalty model between the Cauchy point and the EQP
// point; and the step reduction of the SQP method's merit backtracking.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/projected_cg.h"
#include "core/guard.h"
#include "core/interpolation.h"
#include "core/print.h"
#include "core/timers.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// The first try is unshifted, so at most five positive shifts follow. Without a usable last shift
// they are 1e-4, 1e-2, 1, 100 and 1e4; after a last shift of 1e-2 they are 4e-3, 3.2e-2, 0.256,
// 2.048 and 16.384.
constexpr int32_t kShiftTries = 6;
constexpr double kNoLastShift = 1e-15;
constexpr double kFirstShift = 1e-4;
constexpr double kFirstShiftFactor = 0.4;
constexpr double kShiftGrowth = 100.0;
constexpr double kShiftGrowthAfterLast = 8.0;
constexpr double kSmallestShift = 1e-15;
// A bound that blocks the direction at a fraction below 100 machine epsilons.
constexpr double kBlockingFraction = 100.0 * 2.220446049250313e-16;
constexpr double kSmallestStep = 2e-16;
// Lower limit of a doubled step; without it a search that starts at 0 would stay at 0.
constexpr double kSmallestDoublingStep = 1e-8;
constexpr double kInfeasibilityFloor = 1e-8;
// Enough to reach the full step even from a start at 0: the second trial is then 1e-8, and 27
// doublings later, at trial 29, the step is cut to 1.
constexpr int32_t kMaxDoublingTrials = 30;
constexpr double kHalf = 0.5;
constexpr int32_t kInterpolationLineSearch = 2;
constexpr int32_t kFirstReductionByRadius = 1;
constexpr double kInf = std::numeric_limits<double>::infinity();

double dot(int32_t n, const double* u, const double* v) {
    double s = 0.0;
    for (int32_t j = 0; j < n; ++j) s += u[j] * v[j];
    return s;
}

// Finite bounds of variable j (infinite where it has none).
double lowerOf(const ActiveSetProblem& p, int32_t j) {
    // The infinite values let callers compare and clamp without asking whether the bound exists.
    const int32_t k = p.varKind[j];
    return k == kVarLower || k == kVarBoth || k == kVarFixed ? p.varLo[j] : -kInf;
}
double upperOf(const ActiveSetProblem& p, int32_t j) {
    const int32_t k = p.varKind[j];
    return k == kVarUpper || k == kVarBoth || k == kVarFixed ? p.varUp[j] : kInf;
}

// The multiplier part y of the EQP solution (working rows, then active
// bounds) as row multipliers: rows, then bounds. Inequality rows and bounds
// that are not fixed cannot hold a multiplier below -opttol.
void eqpMultipliersFrom(TX_context* ctx, ActiveSetState& s, const double* y) {
    const int32_t n = s.sizes.n, R = s.sizes.rowCount, E = s.sizes.equalities;
    const double tol = ctx->options.opttol;
    double* lambda = s.eqpMultipliers;
    // Counts the working rows in the first loop, so that it then indexes the first bound entry of
    // y. This relies on the working rows holding positions 1 to their count, with one entry per
    // active bound after them in variable order.
    int32_t next = 0;
    for (int32_t i = 0; i < R; ++i) {
        const int32_t position = s.ws.rowPosition[i];
        if (position <= 0) {
            lambda[i] = 0.0;
            continue;
        }
        ++next;
        // The solve returns the multipliers with the opposite sign to the row form, and positions
        // are 1-based.
        double v = -y[position - 1];
        // Equality rows keep either sign. With opttol 1e-6, an inequality value of -3e-7 is kept
        // and one of -0.01 becomes 0.
        if (i >= E && v < -tol) v = 0.0;
        lambda[i] = v;
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t side = s.ws.boundSide[j];
        if (side == 0) {
            lambda[R + j] = 0.0;
            continue;
        }
        double v = -y[next++];
        // A side of 2 or -2 leaves the multiplier free in sign, as for an equality row.
        if (std::abs(side) != 2 && v < -tol) v = 0.0;
        lambda[R + j] = v;
    }
}

// The direct path: up to six Hessian shifts until the KKT matrix has no more
// negative eigenvalues than working rows, then one solve. False when no shift
// served (eqpFactorFailed).
bool directStep(TX_context* ctx, ActiveSetState& s, std::vector<double>& y) {
    const int32_t n = s.sizes.n, mw = s.ws.wsCount;
    const double last = s.eqpLastShift;
    double sigma = 0.0;
    bool accepted = false;
    // The flag is tested again before each try, so the loop also ends, without an accepted shift,
    // if eqpDirect is cleared during assembly or factorisation.
    for (int32_t k = 0; k < kShiftTries && s.eqpDirect; ++k) {
        if (k == 1)
            sigma = last <= kNoLastShift ? kFirstShift : std::max(kSmallestShift, kFirstShiftFactor * last);
        else if (k >= 2)
            sigma *= last <= kNoLastShift ? kShiftGrowth : kShiftGrowthAfterLast;
        s.eqpShift = sigma;
        actsetAssembleKKT(ctx, sigma, 0, 0);
        actsetFactorKKT(ctx);
        // With mw independent constraints the KKT matrix has at least mw negative eigenvalues, and
        // exactly mw when the shifted Hessian is positive definite on their null space. More than
        // mw means the solve could yield a direction of negative curvature instead of a minimiser,
        // so a larger shift is tried.
        if (s.kkt.negEig <= mw) {
            accepted = true;
            break;
        }
    }
    // Kept after a failure too, so the next call scales its first shift from the largest one tried
    // here. An accepted unshifted matrix stores 0, which sends the next sequence back to 1e-4.
    s.eqpLastShift = sigma;
    if (!accepted) {
        s.eqpFactorFailed = 1;
        return false;
    }
    const ActiveSetProblem p = activeSetProblem(ctx);
    std::vector<double> rhs(static_cast<size_t>(n) + static_cast<size_t>(mw), 0.0);
    for (int32_t j = 0; j < n; ++j) rhs[static_cast<size_t>(j)] = -s.eqpGradient[j];
    if (s.eqpUsesResiduals) {
        // The step also removes the residuals of the working rows and bounds.
        int32_t rowsIn = 0;
        for (int32_t i = 0; i < s.sizes.rowCount; ++i) {
            const int32_t position = s.ws.rowPosition[i];
            if (position <= 0) continue;
            rhs[static_cast<size_t>(n + position - 1)] = -s.rowValue[i];
            ++rowsIn;
        }
        // Bound entries follow the working rows, in the order eqpMultipliersFrom reads them back.
        // The test against n + mw keeps the writes inside the vector.
        int32_t at = n + rowsIn;
        for (int32_t j = 0; j < n && at < n + mw; ++j) {
            const int32_t side = s.ws.boundSide[j];
            if (side < 0) rhs[static_cast<size_t>(at++)] = p.varLo[j] - s.x[j];
            // An upper bound enters as up - x >= 0, so its row has coefficient -1: with x = 3 and
            // up = 5 the right side is -2 and the step becomes 2.
            if (side > 0) rhs[static_cast<size_t>(at++)] = s.x[j] - p.varUp[j];
        }
    }
    // The solution overwrites the right side: first the n step entries, then the mw multipliers.
    actsetSolveKKT(ctx, rhs.data(), 0);
    std::copy(rhs.begin(), rhs.begin() + n, s.eqpStep);
    y.assign(rhs.begin() + n, rhs.end());
    return true;
}

// Products H v at x with the current row multipliers; 1 when one failed.
class HessianProducts {
public:
    // The zero vector is the added term of actsetHessVecAdd, which leaves the bare product.
    explicit HessianProducts(TX_context* ctx) : ctx_(ctx), zero_(static_cast<size_t>(ctx->activeSet->sizes.n), 0.0) {}
    int product(const double* v, double* hv) { return actsetHessVecAdd(ctx_, v, zero_.data(), hv); }

private:
    TX_context* ctx_;
    std::vector<double> zero_;
};

}  // namespace

namespace activeset_body {

// Returns 1 only when the run has to stop. A direct step for which no shift served also returns 0,
// with eqpFactorFailed set and the step, its norm and the solve counter left as they were, so
// callers must test that flag before using the step.
int computeEqpStep(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n;
    s.eqpFactorFailed = 0;
    std::vector<double> y;
    if (s.eqpDirect) {
        if (!directStep(ctx, s, y)) return 0;
    } else {
        const int32_t mw = s.ws.wsCount;
        ProjectedCGArgs a{};
        a.n = n;
        a.m = mw;
        a.nnzA = s.wsJacCount;
        a.aValues = s.wsJacValues;
        a.aRows = s.wsJacRows;
        a.aCols = s.wsJacCols;
        a.rowWeights = s.wsRowSquaredNorms;
        a.c = s.eqpGradient;
        a.lambda = nullptr;
        a.radiusSq = s.tangentialRadius * s.tangentialRadius;
        // The Hessian as the context holds it, with the point and the row
        // multipliers the products are taken at.
        a.hessian.nnz = presolvedHessRows(ctx) ? ctx->pre_nnzH : 0;
        a.hessian.values = ctx->preHessValues;
        a.hessian.rows = presolvedHessRows(ctx);
        a.hessian.rowStart = ctx->preHessRowStarts;
        a.hessian.cols = presolvedHessCols(ctx);
        a.hessian.x = s.x;
        a.hessian.rowMultipliers = s.rowMultipliers;
        a.x = s.eqpStep;
        a.firstIterate = s.cgFirstIterate;
        a.hv = s.cgHv;
        a.r = s.cgResidual;
        a.g = s.cgProjected;
        a.p = s.cgDirection;
        a.y = s.cgMultipliers;
        a.code = &s.cgResumeCode;
        a.iterations = &s.cgIterationsOfStep;
        // The main loop counts ill-conditioned factorisations from this flag.
        a.analysisRequest = &s.illConditioned;
        const int rc = projectedCGStep(ctx, a);
        // A negative code is the time limit, and the return code records whether the iterate was
        // feasible. A positive code passes on as a failure without a return code being set here.
        if (rc < 0) {
            ctx->work.returnCode = s.iterateFeasible ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
            return 1;
        }
        if (rc > 0) return 1;
        // The conjugate-gradient multipliers go through the same sign change and cut-off as those
        // of the direct path.
        y.assign(s.cgMultipliers, s.cgMultipliers + mw);
    }
    ++ctx->counters.eqpSolves;
    s.eqpStepNorm = n > 0 ? blasDnrm2(ctx, n, s.eqpStep, 1) : 0.0;
    eqpMultipliersFrom(ctx, s, y.data());
    return 0;
}

// Gives the largest fraction in [0, 1] of the direction, taken from x + dC, that stays within the
// bounds of variables outside the working set. It is also left in tauEqp, which eqpLineSearch
// reads to choose its search.
double computeTauEqp(TX_context* ctx, const double* dC, const double* direction) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const double slack = s.eqpBoundSlack;
    double tau = 1.0;
    for (int32_t i = 0; i < s.sizes.n; ++i) {
        // Cleared before the skip below, so that a variable in the working set keeps no mark from
        // an earlier call.
        s.blockingBound[i] = 0;
        if (s.ws.boundSide[i] != 0) continue;
        const double si = direction[i];
        const double from = s.x[i] + dC[i];
        if (si > 0.0) {
            const double up = upperOf(p, i);
            // The slack only decides whether the bound counts; the fraction is then measured to
            // the bound itself. An infinite bound fails this test.
            if (!(from + si > up + slack)) continue;
            // From 1 with a direction entry of 4 and an upper bound of 3 the fraction is (3 - 1) /
            // 4 = 0.5. A point already past its bound gives 0, not a negative fraction.
            const double t = std::max(0.0, (up - from) / si);
            tau = std::min(tau, t);
            if (t < kBlockingFraction) s.blockingBound[i] = 1;
        } else if (si < 0.0) {
            const double lo = lowerOf(p, i);
            if (!(from + si < lo - slack)) continue;
            const double t = std::max(0.0, (lo - from) / si);
            tau = std::min(tau, t);
            if (t < kBlockingFraction) s.blockingBound[i] = -1;
        }
    }
    s.tauEqp = tau;
    return tau;
}

// Halves the step from startStep until the penalty model is low enough against the reference. The
// Hessian products and linearised rows are computed once, so a trial costs only a pass over the
// rows. In mode 0 with a start the path begins there; otherwise it begins at the zero step and q0
// is 0. Returns 1 when a Hessian product fails.
int eqpBacktrackSearch(TX_context* ctx, int32_t mode, const double* start, const double* direction,
                       double startStep, double reference, double* step, double* modelValue, double* linearValue) {
    ActiveSetState& s = *ctx->activeSet;
    const int32_t n = s.sizes.n, R = s.sizes.rowCount, E = s.sizes.equalities;
    const double nu = s.penaltyParameter;
    const double eta = s.eqpDecreaseFactor;
    const double* g = s.gradient;
    const bool fromStart = mode == 0 && start;
    const size_t nn = static_cast<size_t>(n), rr = static_cast<size_t>(R);
    std::vector<double> origin(nn, 0.0), hv(nn, 0.0), rowsAtOrigin(rr, 0.0), rowsAtEnd(rr, 0.0), rows(rr, 0.0);
    if (fromStart) std::copy(start, start + n, origin.begin());

    // q(t) = q0 + q1 t + q2 t^2 + nu viol(c + A (origin + t direction)).
    HessianProducts products(ctx);
    double q0 = 0.0, q1 = dot(n, g, direction);
    if (fromStart) {
        if (products.product(origin.data(), hv.data())) return 1;
        q0 = dot(n, g, origin.data()) + kHalf * dot(n, origin.data(), hv.data());
        // The cross term: by symmetry of H, the two halves of origin'H direction add up to one
        // whole.
        q1 += dot(n, hv.data(), direction);
    }
    if (products.product(direction, hv.data())) return 1;
    const double q2 = kHalf * dot(n, direction, hv.data());
    linearizedRows(ctx, origin.data(), rowsAtOrigin.data());
    std::vector<double> end(origin);
    for (size_t j = 0; j < nn; ++j) end[j] += direction[j];
    linearizedRows(ctx, end.data(), rowsAtEnd.data());
    const double gOrigin = dot(n, g, origin.data()), gDirection = dot(n, g, direction);
    *linearValue = nu * l1ConstraintViolation(E, R, rowsAtEnd.data()) + gOrigin + gDirection;

    double t = startStep;
    double q = reference;
    s.eqpLineSearchTrials = 0;
    for (;;) {
        // The linearised rows are affine in t, so interpolating between the two ends gives them
        // exactly, up to rounding. The violation is not affine and has to be summed anew for each
        // trial.
        for (size_t i = 0; i < rr; ++i) rows[i] = rowsAtOrigin[i] + t * (rowsAtEnd[i] - rowsAtOrigin[i]);
        const double violation = l1ConstraintViolation(E, R, rows.data());
        q = q0 + t * (q1 + t * q2) + nu * violation;
        const double gd = gOrigin + t * gDirection;
        s.eqpLinearModelValue = nu * violation + gd;
        if (++s.eqpLineSearchTrials == 1 && mode == 0) s.eqpReferenceLinearValue = s.eqpLinearModelValue;
        // The demanded decrease scales with the drop in the linear objective over the whole
        // displacement, origin included. With eta at 0 any value not above the reference passes; a
        // NaN model value fails and leads to further halving.
        if (q <= reference - eta * std::max(0.0, -gd)) break;
        // From a start of 1 the last trial is 2^-53, about 1.1e-16. After it the step is 0 and the
        // reference value is reported as the model value.
        if (t < kSmallestStep) {
            t = 0.0;
            q = reference;
            break;
        }
        t *= kHalf;
    }
    *step = t;
    *modelValue = q;
    return 0;
}

// Searches along the direction from the Cauchy point with each variable stopped at its own bound,
// so one blocking variable does not shorten the step of the others. It lengthens the step if the
// first trial beats the target and a bound cuts the direction, and halves it otherwise.
int eqpProjectedSearch(TX_context* ctx, double* alpha) {
    ActiveSetState& s = *ctx->activeSet;
    const ActiveSetProblem p = activeSetProblem(ctx);
    const int32_t n = s.sizes.n;
    const double* dC = s.cauchyStep;
    const double* dir = s.eqpDirection;
    const double qCauchy = s.qCauchy;
    const double eta = s.eqpDecreaseFactor;
    std::vector<double> d(static_cast<size_t>(n), 0.0);
    int32_t count = 0;
    double q = 0.0, infeasibility = 0.0, gd = 0.0;
    // The trial dC + alpha s with each step entry cut to the variable's bounds.
    auto trial = [&](double a) -> int {
        for (int32_t j = 0; j < n; ++j) {
            const double base = s.x[j] + dC[j];
            // Both limits are widened to include 0, which keeps them ordered for clamp when the
            // base lies slightly outside a bound. With base 2, bounds 0 and 3 and a wanted move of
            // 4, the move is 1; with base 3.1 no upward move is left.
            const double t = std::clamp(a * dir[j], std::min(lowerOf(p, j) - base, 0.0),
                                        std::max(upperOf(p, j) - base, 0.0));
            d[static_cast<size_t>(j)] = dC[j] + t;
        }
        double linear = 0.0;
        if (::evalPenaltyModel(ctx, d.data(), &linear, &q, &infeasibility)) return 1;
        gd = dot(n, s.gradient, d.data());
        ++count;
        return 0;
    };
    // Reads gd by reference, so it belongs to the latest trial and must be called after it.
    auto target = [&] { return qCauchy - eta * std::max(0.0, -gd); };

    double a = s.eqpStartStep;
    if (trial(a)) return 1;
    // The comparison is strict: a first trial exactly at the target goes to the other branch and
    // is accepted there at once.
    if (q < target() && s.tauEqp < 1.0) {
        // Doubling: longer steps while the model keeps improving and the
        // linearised infeasibility does not grow.
        double bestA = a, bestQ = q, bestInf = infeasibility;
        for (;;) {
            a = std::max(std::min(2.0 * a, 1.0), kSmallestDoublingStep);
            if (trial(a)) return 1;
            // The floor keeps rounding-sized changes in an almost feasible point from ending the
            // doubling.
            const double limit = std::max(bestInf, kInfeasibilityFloor);
            const bool goOn = q <= bestQ && a < 1.0 && infeasibility <= limit && count < kMaxDoublingTrials;
            if (goOn) {
                bestA = a;
                bestQ = q;
                bestInf = infeasibility;
                continue;
            }
            // A worse last trial falls back to the best step and its value. A last trial that was
            // no worse, ended by the full step or the trial limit, is kept.
            if (!(q <= bestQ && infeasibility <= limit)) {
                a = bestA;
                q = bestQ;
            }
            break;
        }
    } else {
        for (;;) {
            if (q <= target()) break;
            if (a < kSmallestStep) {
                a = 0.0;
                q = qCauchy;
                break;
            }
            a *= kHalf;
            // The path bends where variables meet their bounds, so the model has to be evaluated
            // afresh at the shorter step.
            if (trial(a)) return 1;
        }
    }
    s.eqpLineSearchTrials = count;
    s.qd = q;
    *alpha = a;
    return 0;
}

int eqpLineSearch(TX_context* ctx, double* alpha) {
    ActiveSetState& s = *ctx->activeSet;
    const bool timed = ctx->options.debug == 1 && ctx->timers;
    s.eqpLineSearchTrials = 0;
    // Both searches read this factor, so it must be set before either runs. At 0 they accept a
    // point whose model value is no higher than at the Cauchy point.
    s.eqpDecreaseFactor = 0.0;
    if (timed) startTimer(ctx->timers, kTimerActiveSetStep);
    int rc;
    // Cutting entries to their bounds matters only when a bound shortens the direction; otherwise
    // the cheaper search along the straight line serves.
    if (s.tauEqp < 1.0 && !s.eqpPlainBacktracking) {
        rc = ::eqpProjectedSearch(ctx, alpha);
    } else {
        double linear = 0.0;
        rc = ::eqpBacktrackSearch(ctx, 0, s.cauchyStep, s.eqpDirection, s.eqpStartStep, s.qCauchy, alpha, &s.qd,
                                &linear);
    }
    // Stopped before the error return, so that a failed search does not leave the timer running.
    if (timed) stopTimer(ctx->timers, kTimerActiveSetStep);
    if (rc != 0) return 1;
    if (ctx->options.debug == 1 && s.qCauchy < s.qd)
        printMessage(ctx, "Bad EQP line search. qCauchy=%g, qd=%g\n", s.qCauchy, s.qd);
    return 0;
}

// Returns the next step length after a rejected merit trial. The state of the last two trials
// lives in the context, so the first rejection of a sequence must arrive with sqpBacktrackTrials
// at most 1 to start it afresh.
double reduceMeritStep(TX_context* ctx, double slope, double meritCurrent, double meritTrial) {
    ActiveSetState& s = *ctx->activeSet;
    double previous;
    double next;
    if (s.sqpBacktrackTrials <= 1) {
        // The rejected trial was the whole step.
        previous = 1.0;
        const double stepNorm = s.fullStepNorm2;
        double factor = kHalf;
        // With radius 1 and step norm 4 the factor is 0.25; with radius 3 it would be 0.75 and is
        // held at 0.5.
        if (s.meritReductionByRadius == kFirstReductionByRadius && stepNorm > 0.0)
            factor = std::min(kHalf, s.trustRadius / stepNorm);
        s.meritFirstFactor = factor;
        next = factor * previous;
    } else {
        previous = s.meritStepLength;
        next = ctx->effectiveLinesearch == kInterpolationLineSearch
                   ? cubicInterpStep(ctx, slope, meritCurrent, meritTrial, previous, s.meritPrevValue,
                                     s.meritPrevStepLength)
                   : kHalf * previous;
    }
    // Stored only after the interpolation has read the older trial from the same fields.
    s.meritPrevValue = meritTrial;
    s.meritPrevStepLength = previous;
    s.meritStepLength = next;
    return next;
}

}  // namespace activeset_body
