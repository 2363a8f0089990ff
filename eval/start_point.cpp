// Start points of a continuous solve: random points when the host gave none
// or its point cannot be evaluated, the shift away from the bounds before an
// interior-point run, the constraint-consensus improvement of the advanced
// start strategy, and the restart points around the best iterate.
#include "eval/start_point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/error_measures.h"
#include "core/random.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/scaling.h"

namespace {

// Consensus vectors shorter than this do not count.
constexpr double kConsensusLength = 0.1;
// A step whose Euclidean norm is at or below this isn't applied, and improveStartPoint stops after
// one more evaluation.
constexpr double kConsensusStop = 0.001;

bool interiorPoint(int32_t algorithm) { return algorithm == 1 || algorithm == 2; }
bool activeSet(int32_t algorithm) { return algorithm == 3 || algorithm == 4; }

// The comparison is strict, so a bound exactly at -bndrange already counts as absent, as does one
// at +bndrange in finiteUpper.
bool finiteLower(const TX_context* ctx, double lo) { return lo > -ctx->options.bndrange; }
bool finiteUpper(const TX_context* ctx, double up) { return up < ctx->options.bndrange; }

// Gives -1 when no kinds are stored, which matches no kind tested here. The callers treat kind 4
// as a fixed variable, next to their own test for equal bounds.
int32_t boundKind(const TX_context* ctx, int32_t i) { return ctx->varBoundKinds ? ctx->varBoundKinds[i] : -1; }

// Linear and quadratic problems get more consensus iterations.
bool quadraticClass(const TX_context* ctx) { return ctx->isLP || ctx->isQP || ctx->isQCQP; }

// The mode of the random points: spread over the box (1) or near the bounds (2).
bool boxMode(const TX_context* ctx) {
    const int32_t initpt = ctx->options.bar_initpt;
    return ctx->isLP || ctx->isQP || initpt == 1 || initpt == 2;
}

// The random value of one variable by its bounds; v is the tentative value.
double randomValue(const TX_context* ctx, double v, double u, double lo, double up, bool simple, int mode) {
    const bool lowerFinite = finiteLower(ctx, lo);
    const bool upperFinite = finiteUpper(ctx, up);
    // Upper bound only. The simple form may sit on the bound; the others keep a distance of 1 to 2
    // below it, for u between 0 and 1.
    if (upperFinite && !lowerFinite) {
        if (simple) return mode == 2 ? up : std::min(v, up);
        const double t = up - 2.0 + u;
        if (mode != 2) return std::min(v, t);
        // In mode 2 the distance grows with the size of the bound. For up = 100 and u = 0.3, t is
        // 98.3 but 0.9 * up = 90 is smaller and is taken; for up = -100 the factor 1.1 gives -110,
        // again further inside.
        if (up >= 1.0) return std::min(0.9 * up, t);
        if (up <= -1.0) return std::min(1.1 * up, t);
        return t;
    }
    // The mirror image for a lower bound only: for lo = 100 and u = 0.3, t is 101.7 and mode 2
    // takes 110. The factors swap with the sign so that the product lies above the bound in both
    // cases.
    if (lowerFinite && !upperFinite) {
        if (simple) return mode == 2 ? lo : std::max(v, lo);
        const double t = lo + 2.0 - u;
        if (mode != 2) return std::max(v, t);
        if (lo >= 1.0) return std::max(1.1 * lo, t);
        if (lo <= -1.0) return std::max(0.9 * lo, t);
        return t;
    }
    if (!lowerFinite) return v;
    // Fixed variables, and crossed bounds too, get the lower bound; the divisions of the box below
    // need a positive width.
    if (lo >= up) return lo;
    if (simple) return std::min(std::max(v, lo), up);
    const double w = up - lo;
    const double mid = 0.5 * (lo + up);
    // Narrow boxes ignore v and spread around the middle: by up to 1 each way if three quarters of
    // the width reach 2, else by 0.375 of the width. Bounds 0 and 8 give values from 3 to 5,
    // bounds 0 and 2 values from 0.25 to 1.75.
    if (w <= 10.0) return 0.75 * w >= 2.0 ? mid + (u - 0.5) * 2.0 : mid + (u - 0.5) * 0.75 * w;
    // Keeps v at least 1 to 2 away from both bounds. For bounds 0 and 100 with v = u = 0.4, the
    // upper limit 98.4 leaves v alone and the lower limit lifts it to 1.6.
    const double q = std::max(std::min(v, up - 2.0 + u), lo + 2.0 - u);
    if (mode == 1) return q;
    const double t = mid + u;
    // The middle of a very wide box can be a huge number. With bounds 0 and 1e6 and u = 0.4, t =
    // 500000.4 exceeds both 1e4 and ten times q = 1.6, so q is used instead.
    return std::fabs(t) > 1e4 && std::fabs(t) > 10.0 * std::fabs(q) ? q : t;
}

// The shifted value of a variable near a finite bound of a two-sided box.
double shiftFromLower(double lb, double ub, double b, bool warm) {
    const double w = ub - lb;
    const double mid = 0.5 * (lb + ub);
    // A cold start in a box no wider than 2 goes just short of the middle: bounds 0 and 2 give 0.9
    // here and 1.1 in shiftFromUpper, so the point stays on its own side.
    if (w <= 2.0 && !warm) return mid - 0.1 * (ub - mid);
    // The distance b must fit into its half of the box; otherwise a tenth of the width is used. In
    // a warm start with b = 1e-4, a width of 1 gives lb + 0.0001 and a width of 0.0001 gives lb +
    // 0.00001.
    return w <= 2.0 * b ? lb + 0.1 * w : lb + b;
}
double shiftFromUpper(double lb, double ub, double b, bool warm) {
    const double w = ub - lb;
    const double mid = 0.5 * (lb + ub);
    if (w <= 2.0 && !warm) return mid + 0.1 * (ub - mid);
    return w <= 2.0 * b ? ub - 0.1 * w : ub - b;
}

// Objective, constraints and first derivatives at the context's x, leaving
// the status word alone: 0, -2 (cannot evaluate here) or -1.
int evaluateWithDerivatives(TX_context* ctx) { return callbackEvalFCGAatX0(ctx, nullptr, 1); }

double feasErrorAtX(TX_context* ctx) {
    // Evaluates nothing: app_c must already hold the constraint values of the current app_x.
    return computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
}

void saveCurrentAsBest(TX_context* ctx, double feasError) {
    // Stores x, multipliers and values as one set, so the values must belong to the x now in the
    // context. The optimality error is unknown at a start point, hence DBL_MAX.
    saveBestIterate(ctx, feasError, DBL_MAX, ctx->objValue, ctx->app_x, ctx->initLambda, evaluationOutput(ctx),
                    ctx->objGrad, jacobianValues(ctx));
}

// The best iterate back into the context's x and values; its feasibility error.
double restoreBest(TX_context* ctx) {
    // If nothing was ever saved, x and the values stay as they are and the context's present
    // infeasibility is returned.
    double feasError = ctx->infeasibility;
    if (ctx->bestSaved)
        restoreBestIterate(ctx, &feasError, nullptr, &ctx->objValue, ctx->app_x, ctx->initLambda,
                           evaluationOutput(ctx), ctx->objGrad, jacobianValues(ctx));
    return feasError;
}

// How far v lies outside its finite bounds, with the sign of the way back
// (+1 up to the lower bound, -1 down to the upper one; the lower bound decides
// when both are crossed); 0 and sign 0 inside.
double boundViolation(const TX_context* ctx, double v, double lo, double up, double* sign) {
    double violation = 0.0;
    *sign = 0.0;
    if (finiteUpper(ctx, up) && v > up) {
        violation = v - up;
        *sign = -1.0;
    }
    if (finiteLower(ctx, lo) && lo > v) {
        violation = lo - v;
        *sign = 1.0;
    }
    return violation;
}

// One consensus step: the averaged feasibility vectors of the violated
// constraints, pairs and bounds at x into d. False when none was long enough
// to count.
bool consensusStep(TX_context* ctx, const double* x, std::vector<int32_t>& count, std::vector<double>& sum,
                   std::vector<double>& d) {
    const int32_t n = ctx->app_n;
    std::fill(count.begin(), count.end(), 0);
    std::fill(sum.begin(), sum.end(), 0.0);
    int32_t accepted = 0;

    const double* c = ctx->app_c;
    // Without a Jacobian structure the loop doesn't run and only pairs and bounds contribute. The
    // Jacobian values must belong to x, which is why the caller evaluates derivatives before each
    // step.
    for (int32_t j = 0; j < ctx->app_m && ctx->jacRowStarts; ++j) {
        double sign = 0.0;
        const double violation = boundViolation(ctx, c[j], ctx->app_cLoBnds[j], ctx->app_cUpBnds[j], &sign);
        if (sign == 0.0) continue;
        const int64_t first = ctx->jacRowStarts[j];
        const int64_t last = ctx->jacRowStarts[j + 1];
        double squares = 0.0;
        for (int64_t k = first; k < last; ++k) squares += ctx->jacValues[k] * ctx->jacValues[k];
        // Written as a negated comparison so that a NaN is skipped as well as an empty or all-zero
        // row, which would otherwise divide by zero.
        if (!(squares > 0.0)) continue;
        // The vector J_j sign violation / |J_j|^2 has length violation / |J_j|.
        if (!(violation / std::sqrt(squares) > kConsensusLength)) continue;
        ++accepted;
        for (int64_t k = first; k < last; ++k) {
            const int32_t col = ctx->jacIndexVars[k];
            ++count[col];
            // The shortest step that satisfies the linearised constraint. For x0 + x1 <= 2 at c =
            // 4, the violation is 2, the sign -1 and squares 2, so each variable is asked to move
            // by -1, which brings c to 2.
            sum[col] += ctx->jacValues[k] * sign * violation / squares;
        }
    }

    for (int32_t p = 0; p < ctx->numCompPairs; ++p) {
        const int32_t a = ctx->compIndex1[p];
        const int32_t b = ctx->compIndex2[p];
        // A pair is violated when the product of its variables is positive. The product's gradient
        // is (x[b], x[a]), so t scales it to the linearised step: x[a] = x[b] = 1 gives v = 1, q =
        // 2, t = -0.5 and a move of -0.5 for each.
        const double v = x[a] * x[b];
        const double q = x[a] * x[a] + x[b] * x[b];
        if (!(v > 0.0 && q > 0.0)) continue;
        const double t = -v / q;
        if (!(std::fabs(t) * std::sqrt(q) > kConsensusLength)) continue;
        ++accepted;
        ++count[a];
        ++count[b];
        sum[a] += x[b] * t;
        sum[b] += x[a] * t;
    }

    for (int32_t i = 0; i < n; ++i) {
        double sign = 0.0;
        const double violation = boundViolation(ctx, x[i], ctx->app_xLoBnds[i], ctx->app_xUpBnds[i], &sign);
        // A bound touches one variable only, so the violation is itself the length of the vector
        // and no scaling is needed.
        if (!(violation > kConsensusLength)) continue;
        ++accepted;
        ++count[i];
        sum[i] += sign * violation;
    }

    if (accepted == 0) return false;
    // Averages over the vectors that mention the variable, not over all accepted ones: requests of
    // -1 and -3 give -2. d is written only on this path, so a caller must not use it after a false
    // result.
    for (int32_t i = 0; i < n; ++i) d[i] = count[i] > 0 ? sum[i] / count[i] : 0.0;
    return true;
}

}  // namespace

double startMerit(const TX_context* ctx, double feasError, double objective) {
    // Smaller is better for both goals, as the objective is negated when maximising. The weight
    // lets feasibility dominate: an error of 0.001 counts as much as an objective difference of
    // 1000.
    return ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? 1e6 * feasError - objective : 1e6 * feasError + objective;
}

int varHonorsBounds(const TX_context* ctx, int32_t i, int atInitialPoint) {
    // The per-variable value replaces the general option entirely when the array exists.
    const int32_t value = ctx->varHonorBnds ? ctx->varHonorBnds[i] : ctx->effectiveHonorbnds;
    // The value 2 asks for bounds to be honoured at the initial point only, so the same variable
    // can give 1 in shiftStartPoint and 0 in clipStartToBounds.
    const int r = value == 1 || (value == 2 && atInitialPoint) ? 1 : 0;
    if (!ctx->hasComplementarity) return r;
    // A variable in a complementarity pair honours its bounds whatever the options say. Pairs may
    // be known in the model's numbering or, below, in the presolved one, where a variable that
    // presolve removed has no valid index and is passed over.
    if (ctx->numCompPairs > 0 && ctx->varCompPartner && ctx->varCompPartner[i] >= 0) return 1;
    if (ctx->preNumCompPairs > 0 && ctx->appToPreVar && ctx->preCompPartner) {
        const int32_t p = ctx->appToPreVar[i];
        if (p >= 0 && p < ctx->pre_n && ctx->preCompPartner[p] >= 0) return 1;
    }
    return r;
}

void clipStartToBounds(TX_context* ctx, int force, double* p) {
    const double* wlo = nullptr;
    const double* wup = nullptr;
    workingBounds(ctx, &wlo, &wup);
    const int32_t algorithm = ctx->effectiveAlgorithm;
    const double bndrange = ctx->options.bndrange;
    for (int32_t i = 0; i < ctx->app_n; ++i) {
        // Active-set methods may start exactly on a bound, so the host's bounds are applied
        // without a margin. With force set, this and the interior clip below can both act, in this
        // order.
        if (activeSet(algorithm) || force) p[i] = std::min(std::max(p[i], ctx->app_xLoBnds[i]), ctx->app_xUpBnds[i]);
        if (interiorPoint(algorithm) && (force || varHonorsBounds(ctx, i, 0))) {
            // A fixed variable has no interior, so it takes its value directly; the margin formula
            // would serve no purpose there.
            if (boundKind(ctx, i) == 4 || wlo[i] == wup[i]) {
                p[i] = wlo[i];
            } else {
                // Interior-point methods need a strictly interior start. The margin is 1e-4 or, in
                // boxes narrower than 1, that fraction of the width: bounds 0 and 0.5 give
                // 0.00005, so p ends between 0.00005 and 0.49995.
                const double d = 1e-4 * std::min(1.0, wup[i] - wlo[i]);
                p[i] = std::max(p[i], wlo[i] + d);
                p[i] = std::min(wup[i] - d, p[i]);
            }
        }
        // Applied to each variable last, whatever the algorithm, so even one without finite bounds
        // stays within the range that counts as finite.
        p[i] = std::min(bndrange, std::max(-bndrange, p[i]));
    }
}

// Moves p away from the bounds L and U and returns how many variables changed. p arrives and
// leaves in the model's own units; in between it is scaled in place together with copies of both
// sets of bounds, and the caller's L and U stay as they are.
int32_t shiftStartPoint(TX_context* ctx, int32_t n, double* p, const double* L, const double* U) {
    if (n <= 0) return 0;
    const double* s = ctx->varScaleFactors;
    const double* centres = ctx->varScaleCenters;
    const double* wloHost = nullptr;
    const double* wupHost = nullptr;
    workingBounds(ctx, &wloHost, &wupHost);
    // Every bound and value is compared in the scaled units: scaled values
    // against unscaled working bounds would move the wrong variables.
    std::vector<double> lb(L, L + n), ub(U, U + n), wlo(wloHost, wloHost + n), wup(wupHost, wupHost + n);
    scaleBounds(ctx, n, s, centres, lb.data(), ub.data());
    scaleBounds(ctx, n, s, centres, wlo.data(), wup.data());
    scaleVector(ctx, n, s, centres, p);

    const OptionsBlock& o = ctx->options;
    const double tol = o.bar_initshifttol;
    const bool warm = o.strat_warm_start == 1;
    // A warm start is trusted to be near the solution and moves by only the tolerance or 1e-4; a
    // cold start moves by 0.99.
    const double b = warm ? std::max(tol, 1e-4) : 0.99;
    int32_t moved = 0;
    for (int32_t i = 0; i < n; ++i) {
        const bool honour = varHonorsBounds(ctx, i, 1) != 0;
        const double v = p[i];
        // With a positive tolerance a value counts as near when it is within tol above lb, so lb =
        // 0 and tol = 0.1 catch v = 0.05. With a zero tolerance it must also be at or beyond the
        // working bound.
        const bool nearLower = (v <= wlo[i] || tol > 0.0) && v <= lb[i] + tol;
        const bool nearUpper = (v >= wup[i] || tol > 0.0) && v >= ub[i] - tol;
        const bool lowerFinite = finiteLower(ctx, lb[i]);
        const bool upperFinite = finiteUpper(ctx, ub[i]);
        if (lowerFinite && upperFinite) {
            // Fixed variables are set even if they don't honour bounds, and count as moved only
            // when the value really changes.
            if (boundKind(ctx, i) == 4 || lb[i] == ub[i]) {
                if (p[i] != lb[i]) ++moved;
                p[i] = lb[i];
            } else if (nearLower && honour) {
                p[i] = shiftFromLower(lb[i], ub[i], b, warm);
                ++moved;
            } else if (nearUpper && honour) {
                p[i] = shiftFromUpper(lb[i], ub[i], b, warm);
                ++moved;
            }
        } else if (lowerFinite) {
            // With one finite bound there is room on the other side, so the plain distance is
            // enough: lb = 0 in a cold start gives 0.99. A variable with no finite bound falls
            // through both branches and stays put.
            if (nearLower && honour) {
                p[i] = lb[i] + b;
                ++moved;
            }
        } else if (upperFinite) {
            if (nearUpper && honour) {
                p[i] = ub[i] - b;
                ++moved;
            }
        }
    }
    // Needed even when nothing moved, because p was scaled in place above.
    unscaleVector(ctx, n, s, centres, p);
    return moved;
}

// Repeats consensus steps from `in`, pulling the point towards feasibility, and writes the last
// point to `out`. It works directly in the context's x, so app_x and the evaluated values are
// overwritten. Returns 0 when the last evaluation succeeded; -1 before the loop means that `out`
// wasn't written.
int improveStartPoint(TX_context* ctx, const double* in, double* out) {
    if (ctx->isLeastSquares) return -1;
    const int32_t n = ctx->app_n;
    const int limit = quadraticClass(ctx) ? 50 : 25;
    double* x = ctx->app_x;
    copyValues(x, in, n);
    // The forced clip ensures that the host's routines see a point inside the bounds, even for
    // variables that don't have to honour them.
    clipStartToBounds(ctx, 1, x);
    if (evaluateWithDerivatives(ctx) != 0) return -1;

    std::vector<int32_t> count(static_cast<size_t>(n));
    std::vector<double> sum(static_cast<size_t>(n)), d(static_cast<size_t>(n));
    int code = 0;
    for (int iteration = 0; iteration < limit; ++iteration) {
        bool last = !consensusStep(ctx, x, count, sum, d);
        if (!last) {
            // A step this short is dropped rather than added, and the loop ends after the
            // evaluation below.
            if (blasDnrm2(ctx, n, d.data(), 1) <= kConsensusStop)
                last = true;
            else
                for (int32_t i = 0; i < n; ++i) x[i] += d[i];
        }
        // Runs after the final pass too, so that the context's values belong to the point that is
        // copied out.
        clipStartToBounds(ctx, 1, x);
        code = evaluateWithDerivatives(ctx);
        if (code != 0 || last) break;
    }
    // The point is copied even if its evaluation failed; callers must look at the code before they
    // use the values.
    copyValues(out, x, n);
    return code;
}

void randomStartPoint(TX_context* ctx, int32_t* state, int fresh, int keepInterior, int mode, const double* lo,
                      const double* up, double* p) {
    // Active-set methods accept points on the bounds, so they get the simple form unless the
    // caller asks to stay inside.
    const bool simple = activeSet(ctx->effectiveAlgorithm) && !keepInterior;
    for (int32_t i = 0; i < ctx->app_n; ++i) {
        // One number is drawn per variable, fixed or not, so a variable gets the same u in
        // repeated calls from the same state even if the bounds differ.
        const double u = randomUniform(state);
        const double jitter = mode == 2 ? (u - 0.5) * 2e-6 : 0.0;
        // A fresh start ignores the old p: it begins within 1e-6 of zero in mode 2 and at u
        // otherwise. A start that isn't fresh shifts the present value by u. randomValue then fits
        // the result to the bounds.
        const double v = fresh ? (mode == 2 ? jitter : u) : p[i] + u + jitter;
        p[i] = randomValue(ctx, v, u, lo[i], up[i], simple, mode);
    }
}

int randomStartSearch(TX_context* ctx) {
    const bool quadratic = ctx->isLP || ctx->isQP;
    const int mode = boxMode(ctx) ? 1 : 2;
    // Box-spread points are taken without comparison, and so is a point after a failed first
    // evaluation, when the baseline merit would rest on undefined values.
    const bool acceptAny = ctx->firstEvalResult != 0 || boxMode(ctx);
    double best = startMerit(ctx, ctx->initialInfeasibility, ctx->initialObjective);
    const int32_t seed = std::max(ctx->options.ms_seed, 0);
    const double* workLo = nullptr;
    const double* workUp = nullptr;
    workingBounds(ctx, &workLo, &workUp);
    // A second attempt makes sense only if presolve tightened some variable; otherwise both sets
    // of bounds would give the same point.
    const int attempts = !quadratic && ctx->tightenedVarCount >= 1 ? 2 : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Both attempts draw the same numbers, the second inside the host's bounds.
        ctx->randomSeed = seed;
        const double* lo = attempt == 1 ? workLo : ctx->app_xLoBnds;
        const double* up = attempt == 1 ? workUp : ctx->app_xUpBnds;
        randomStartPoint(ctx, &ctx->randomSeed, 1, 0, mode, lo, up, ctx->app_x);
        const int code = callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, evaluationOutput(ctx),
                                       nullptr, nullptr, nullptr, nullptr, ctx->ownerLink);
        if (code == 0) ctx->startEvalState = 1;
        const double e = feasErrorAtX(ctx);
        ctx->infeasibility = e;
        const double merit = startMerit(ctx, e, ctx->objValue);
        // A point that isn't accepted outright must have been evaluated and be no worse than the
        // best merit so far; equal merit is enough. Otherwise x, values and infeasibility go back
        // to the saved iterate together.
        if (acceptAny || (merit <= best && code == 0)) {
            saveCurrentAsBest(ctx, e);
            best = merit;
        } else {
            ctx->infeasibility = restoreBest(ctx);
            ctx->startEvalState = 0;
        }
    }
    return 0;
}

int replaceStartPoint(TX_context* ctx, double* x) {
    // Saved first because the search overwrites the context's x and values; this is what
    // restoreBest returns to if the new point is no better.
    saveCurrentAsBest(ctx, ctx->infeasibility);
    const double before = startMerit(ctx, ctx->infeasibility, ctx->objValue);
    // With perturb = 0 no random number is drawn: the call runs the consensus improvement from x
    // and clips the result.
    const int result = randomPointInBounds(ctx, 0, x, x);
    const double e = feasErrorAtX(ctx);
    // An improvement whose evaluation failed has no values to compare.
    if (result != 0 || startMerit(ctx, e, ctx->objValue) > before)
        ctx->infeasibility = restoreBest(ctx);
    else
        ctx->infeasibility = e;
    return 0;
}

int randomPointInBounds(TX_context* ctx, int perturb, double* cur, double* out) {
    const int32_t n = ctx->app_n;
    // The best iterate's own x is the centre of internal restarts; moving the
    // centre must not leave that store with an x that its values do not belong to.
    std::vector<double> ownCentre;
    double* centre = cur;
    // The caller's own array is used as centre, and may be moved, unless it is the stored best x,
    // which is copied first.
    if (cur == ctx->bestX) {
        ownCentre.assign(cur, cur + n);
        centre = ownCentre.data();
    }
    if (perturb) {
        // The restart count is also the seed, so a given restart repeats its points while
        // successive restarts differ.
        const int32_t k = barrierRestartCount(ctx);
        int32_t state = k;
        // The radius follows the norm of the centre, held between 1 and 1e6, and grows fivefold
        // per restart. For a norm of 1 it is 0.002 at k = 1 and 0.05 at k = 3; the exponent stops
        // at 10, which gives 19531.25.
        const double s = std::min(1e6, std::max(1.0, blasDnrm2(ctx, n, centre, 1))) * 0.002 *
                         std::pow(5.0, std::min(k - 1, 10));
        const double* wlo = nullptr;
        const double* wup = nullptr;
        workingBounds(ctx, &wlo, &wup);
        for (int32_t i = 0; i < n; ++i) {
            // Variables whose working bounds agree up to rounding take the bound and draw no
            // random number.
            if (relNearlyEqual(wlo[i], wup[i], 0x1p-51) != 0) {
                out[i] = wup[i];
                continue;
            }
            const double u = randomUniform(&state);
            const double w = wup[i] - wlo[i];
            // A radius at least as wide as the box samples the whole box. Otherwise the range on
            // each side is cut to twice the distance to the bound, and as u - 0.5 is at most a
            // half, a centre inside stays inside: centre 5, lower bound 4 and s = 10 reach down to
            // 4 at u = 0.
            if (s >= w)
                out[i] = wlo[i] + u * w;
            else if (u < 0.5)
                out[i] = centre[i] + (u - 0.5) * std::min(2.0 * (centre[i] - wlo[i]), s);
            else
                out[i] = centre[i] + (u - 0.5) * std::min(2.0 * (wup[i] - centre[i]), s);
        }
        copyValues(ctx->app_x, out, n);
        const int rc = evaluateWithDerivatives(ctx);
        // A perturbed point is dropped if it can't be evaluated or is over 1000 times less
        // feasible than the best iterate. The search then goes on from the old centre, except
        // after -1.
        if (rc != 0 || feasErrorAtX(ctx) > 1000.0 * ctx->bestFeasError) {
            restoreBest(ctx);
            // A stop, a failure or the evaluation limit ends the search here:
            // the host is not asked again.
            if (rc == -1) return -1;
        } else {
            // An accepted point becomes the new centre, and through it the caller's array changes
            // too, unless the centre is the private copy.
            copyValues(centre, out, n);
        }
    }
    const int result = improveStartPoint(ctx, centre, out);
    // improveStartPoint can return before it writes `out`, so this clips whatever `out` held until
    // then. Without force, only the bounds that the algorithm and the options call for are
    // applied.
    clipStartToBounds(ctx, 0, out);
    return result;
}
