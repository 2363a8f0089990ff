/*
 * Computes bound violations, complementarity errors and Lagrangian-gradient residuals from plain
 * arrays of values, bounds and multipliers. The helpers in the unnamed namespace judge one item or
 * one array, and the public functions run them over constraints and variables to get a maximum, a
 * sum or a count. Feasibility goes through feasErrorOf for both the host's model and the internal
 * problem. On the optimality side computeOptError overwrites the bound multipliers it is given and
 * only then measures complementarity, so a caller that still needs the old ones must copy them
 * first.
 */
#include "core/error_measures.h"

#include <cmath>

#include "api/complementarity.h"
#include "core/vector_kernels.h"

namespace {

bool finiteLower(double lo, double bndrange) { return lo > -bndrange; }
bool finiteUpper(double up, double bndrange) { return up < bndrange; }

// Largest violation of finite bounds, from 0.
double maxBoundViolation(int32_t count, const double* v, const double* lo, const double* up, double bndrange) {
    // Starting at 0 keeps points strictly inside their bounds from giving a negative result: v = 2
    // in [0, 5] yields -3 and -2, and both lose to 0.
    double worst = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (finiteUpper(up[i], bndrange)) worst = std::fmax(worst, v[i] - up[i]);
        if (finiteLower(lo[i], bndrange)) worst = std::fmax(worst, lo[i] - v[i]);
    }
    return worst;
}

double sumBoundViolation(int32_t count, const double* v, const double* lo, const double* up, double bndrange) {
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        // Each side is clamped at 0 before it is added, otherwise the slack of one item would
        // cancel the violation of another.
        if (finiteUpper(up[i], bndrange)) sum += std::fmax(0.0, v[i] - up[i]);
        if (finiteLower(lo[i], bndrange)) sum += std::fmax(0.0, lo[i] - v[i]);
    }
    return sum;
}

void store(double* out, double value) {
    if (out) *out = value;
}

// The per-item array counts only while feasTolsGiven is set. A zero or negative entry means that
// the item has no tolerance of its own and falls back to the option-based one.
double itemFeasTol(const TX_context* ctx, const double* tols, int32_t i) {
    if (ctx->feasTolsGiven && tols && tols[i] > 0.0) return tols[i];
    return optionsFeasTol(ctx);
}

// The item's own tolerance when one is given and positive, else tol.
double ownTolerance(const double* tols, int32_t i, double tol) { return tols && tols[i] > 0.0 ? tols[i] : tol; }

// The comparison is strict, so a violation exactly equal to t still passes.
bool violatesBeyond(double v, double lo, double up, double bndrange, double t) {
    return (finiteUpper(up, bndrange) && v - up > t) || (finiteLower(lo, bndrange) && lo - v > t);
}

// Complementarity error of one item with value v, bounds [l, u] and
// multiplier lambda.
double complErrorOfItem(double v, double l, double u, double lambda, double bndrange) {
    const double mag = std::fabs(lambda);
    const bool hasLo = finiteLower(l, bndrange);
    const bool hasUp = finiteUpper(u, bndrange);
    if (hasLo && hasUp) {
        const double d = std::fmin(std::fabs(v - l), std::fabs(u - v));
        // The product is the smallest term only while both d and mag are below 1; otherwise the
        // smaller of the two caps it. With d = 0.1 and mag = 5 the product is 0.5 but the error is
        // 0.1, so a large multiplier cannot inflate the error of a point close to its bound.
        return std::fmin(mag * d, std::fmin(d, mag));
    }
    if (!hasLo && !hasUp) return 0.0;
    const double d = hasLo ? std::fabs(v - l) : std::fabs(u - v);
    return std::fmin(std::fabs(lambda * d), std::fmin(d, mag));
}

// The bound multiplier that best explains the gradient g at distance d from
// a bound whose multiplier has sign s.
double fitMultiplier(double s, double d, double g, double lambda) {
    const double mag = std::fabs(lambda);
    // The residual g + lambda vanishes at lambda = -g. This branch is taken when -g has the sign s
    // the bound allows, or is 0, so moving towards -g is permitted.
    if (s * g <= 0.0) {
        if (mag > std::fabs(g)) return -g;
        if (mag >= d) {
            // True when d is 0 or mag is at least 1. With s = -1, d = 0, g = 2 and lambda = -1.5
            // the result is -2 and the residual becomes 0.
            if (d <= mag * d) return -g;
            // Off the bound a full fit would raise the complementarity product, so -g is damped by
            // the distance. With d = 0.5, g = 1.2 and lambda = -0.6 the product 0.3 is below the
            // residual 0.6, and the result is -1.2 / 1.5 = -0.8.
            if (mag * d < std::fabs(lambda + g)) return -g / (d + 1.0);
        }
        return lambda;
    }
    // Here -g has the sign the bound forbids, so a multiplier of sign s only adds to the residual
    // and is dropped to 0.
    if (s * lambda > 0.0) return 0.0;
    return lambda;
}

void addConeTerms(const ConeTermList& list, int32_t n, int32_t firstCone, const double* multipliers, double* r) {
    for (int64_t k = 0; k < list.count; ++k) {
        // A cone term can refer to a variable index at or above n. Those are skipped because r
        // holds only n entries.
        const int32_t j = list.vars[k];
        if (j < n) r[j] -= list.coefficients[k] * multipliers[firstCone + list.multipliers[k]];
    }
}

double clipBySign(int32_t kind, double v, double l, double u, double multiplier) {
    switch (kind) {
        case 0: return 0.0;
        case 1: return std::fmin(multiplier, 0.0);
        case 2: return std::fmax(multiplier, 0.0);
        // A range item is clipped as if only its nearer bound existed. For v = 2 in [0, 10] the
        // distances are 8 and 2, so the lower bound wins and a multiplier of 3 becomes 0.
        case 3: return std::fabs(u - v) >= std::fabs(v - l) ? std::fmin(multiplier, 0.0) : std::fmax(multiplier, 0.0);
        default: return multiplier;
    }
}

}  // namespace

double optionsFeasTol(const TX_context* ctx) {
    // With feastol 1e-6 and feastol_abs 1e-3, a factor of 500 gives 5e-4, while a factor of 5000
    // would give 5e-3 and is capped at 1e-3.
    const double scale = ctx->feasScaleFactor > 0.0 ? ctx->feasScaleFactor : 1.0;
    return std::fmin(ctx->options.feastol * scale, ctx->options.feastol_abs);
}

double conFeasTol(const TX_context* ctx, int32_t i) { return itemFeasTol(ctx, ctx->conFeasTols, i); }

double varFeasTol(const TX_context* ctx, int32_t j) { return itemFeasTol(ctx, ctx->varFeasTols, j); }

double feasErrorOf(TX_context* ctx, const BoundedProblem& p, const double* x, const double* c, double* varError,
                   double* conError, double* complError) {
    const double bndrange = ctx->options.bndrange;
    // With a count of 0 the value and bound arrays are not touched, so they may be null then.
    const double con = p.m > 0 ? maxBoundViolation(p.m, c, p.cLoBnds, p.cUpBnds, bndrange) : 0.0;
    const double var = p.n > 0 ? maxBoundViolation(p.n, x, p.xLoBnds, p.xUpBnds, bndrange) : 0.0;
    const double compl_ = compInfeasibility(ctx, p.numPairs, p.pairFirst, p.pairSecond, x);
    store(varError, var);
    store(conError, con);
    store(complError, compl_);
    return std::fmax(con, std::fmax(compl_, var));
}

double computeFeasError(TX_context* ctx, const double* x, const double* c, double* varError, double* conError,
                        double* complError) {
    const BoundedProblem p{ctx->app_n,       ctx->app_m,        ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_cLoBnds,
                           ctx->app_cUpBnds, ctx->numCompPairs, ctx->compIndex1,  ctx->compIndex2};
    return feasErrorOf(ctx, p, x, c, varError, conError, complError);
}

double computeFeasErrorCompl(TX_context* ctx, const double* x, const double* c, double* varError, double* conError,
                             double* complError) {
    BoundedProblem p{};
    // Clearing p again discards whatever the unsuccessful call left in it; with n, m and numPairs
    // at 0 no bound array is read.
    if (!internalProblem(ctx, &p)) p = BoundedProblem{};
    return feasErrorOf(ctx, p, x, c, varError, conError, complError);
}

double sumBoundViolations(TX_context* ctx, int32_t m, int32_t n, const double* c, const double* cLo, const double* cUp,
                          const double* x, const double* xLo, const double* xUp, double* conSum, double* varSum) {
    const double bndrange = ctx->options.bndrange;
    const double con = m > 0 ? sumBoundViolation(m, c, cLo, cUp, bndrange) : 0.0;
    const double var = n > 0 ? sumBoundViolation(n, x, xLo, xUp, bndrange) : 0.0;
    store(conSum, con);
    store(varSum, var);
    return con + var;
}

int isFeasibleByTolerances(TX_context* ctx, int32_t n, int32_t m, const double* x, const double* xLo, const double* xUp,
                           const double* c, const double* cLo, const double* cUp, double feasError, double tol) {
    // feasError matters only on this path. Once per-item tolerances are given, the point is judged
    // again item by item, and the first item beyond its tolerance settles the answer.
    if (!ctx->feasTolsGiven) return feasError <= tol ? 1 : 0;
    const double bndrange = ctx->options.bndrange;
    for (int32_t i = 0; i < m; ++i)
        if (violatesBeyond(c[i], cLo[i], cUp[i], bndrange, ownTolerance(ctx->conFeasTols, i, tol))) return 0;
    for (int32_t j = 0; j < n; ++j)
        if (violatesBeyond(x[j], xLo[j], xUp[j], bndrange, ownTolerance(ctx->varFeasTols, j, tol))) return 0;
    for (int32_t k = 0; k < ctx->numCompPairs; ++k) {
        const double t = ownTolerance(ctx->compFeasTols, k, tol);
        // A pair passes as soon as one of its two variables is small enough: 0.5 and 1e-9 pass
        // with t = 1e-6, since only the smaller value is tested.
        if (std::fmin(x[ctx->compIndex1[k]], x[ctx->compIndex2[k]]) > t) return 0;
    }
    return 1;
}

double computeOptError(TX_context* ctx, int32_t goal, const KindedBounds& b, const JacobianEntries& jac,
                       double* multipliers, const double* objGrad, const double* x, const double* c, double* r,
                       double* optError, double* complError) {
    const int32_t n = b.n;
    const int32_t m = b.m;
    // r is built up in stages: objective gradient, Jacobian terms, cone terms. All of them must be
    // in before the loop over the variables, which fits each bound multiplier to the finished
    // r[j].
    copyDoubleArray(ctx, n, objGrad, 1, r, 1);
    for (int64_t k = 0; k < jac.nnz; ++k) {
        const int32_t i = jac.indexCons[k];
        if (b.conKinds[i] == 5 || b.conKinds[i] == 6) continue;
        // Adding rather than assigning lets several entries fall on the same variable, in any
        // order.
        r[jac.indexVars[k]] += multipliers[i] * jac.values[k];
    }

    ConeTerms cones{};
    if (coneTerms(ctx, &cones)) {
        const int32_t algorithm = ctx->effectiveAlgorithm;
        if (algorithm == 1 && cones.numCones > 0 && cones.list1.count > 0)
            addConeTerms(cones.list1, n, n + m, multipliers, r);
        // Both lists address the same block of cone multipliers, which starts at n + m behind the
        // constraint and bound multipliers.
        if ((algorithm == 1 || algorithm == 2) && cones.list2InUse > 0)
            addConeTerms(cones.list2, n, n + m, multipliers, r);
    }

    const double sLower = goal == 1 ? 1.0 : -1.0;
    const double sUpper = -sLower;
    double opt = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        const double g = r[j];
        double lambda = multipliers[m + j];
        switch (b.varKinds[j]) {
            case 1: lambda = fitMultiplier(sLower, std::fabs(x[j] - b.xLo[j]), g, lambda); break;
            case 2: lambda = fitMultiplier(sUpper, std::fabs(b.xUp[j] - x[j]), g, lambda); break;
            case 3: {
                const double dL = std::fabs(x[j] - b.xLo[j]);
                const double dU = std::fabs(b.xUp[j] - x[j]);
                if (dU > dL && lambda <= 0.0)
                    lambda = fitMultiplier(sLower, dL, g, lambda);
                else if (dU < dL && lambda >= 0.0)
                    lambda = fitMultiplier(sUpper, dU, g, lambda);
                break;
            }
            default: break;
        }
        // The fitted value is stored before computeComplErrorOf runs below, so both errors
        // describe the same multipliers. Free and fixed variables keep the multiplier they came
        // with.
        multipliers[m + j] = lambda;
        r[j] = g + lambda;
        opt = std::fmax(opt, std::fabs(g + lambda));
    }

    const double compl_ = computeComplErrorOf(ctx, b, multipliers, x, c);
    store(optError, opt);
    store(complError, compl_);
    return std::fmax(opt, compl_);
}

HostUnits::HostUnits(const TX_context* ctx) {
    // Leaving early keeps the defaults, an objective factor of 1 and no variable factors, so
    // gradient(j) is 1 and dividing by it changes nothing.
    if (!ctx->appToPreVar || ctx->options.scale == 0 || !ctx->scaleFactorsComputed) return;
    // The objective factor sits behind the pre_m constraint entries of scaleFactors. A value that
    // is not positive is ignored, which keeps the division in largest away from zero.
    if (ctx->scaleFactors && ctx->scaleFactors[ctx->pre_m] > 0.0) objective = ctx->scaleFactors[ctx->pre_m];
    variables = ctx->preVarScaleFactors;
}

double HostUnits::largest(const double* v, int32_t n) const {
    double worst = 0.0;
    // With an objective factor of 2 and a variable factor of 5, an entry of 30 counts as 30 / 10 =
    // 3.
    for (int32_t j = 0; j < n; ++j) worst = std::fmax(worst, std::fabs(v[j]) / gradient(j));
    return worst;
}

double computeComplErrorOf(TX_context* ctx, const KindedBounds& b, const double* multipliers, const double* x,
                           const double* c) {
    const double bndrange = ctx->options.bndrange;
    double worst = 0.0;
    for (int32_t i = 0; i < b.m; ++i)
        if (b.conKinds[i] != 4)
            worst = std::fmax(worst, complErrorOfItem(c[i], b.cLo[i], b.cUp[i], multipliers[i], bndrange));
    for (int32_t j = 0; j < b.n; ++j)
        if (b.varKinds[j] != 4)
            worst = std::fmax(worst, complErrorOfItem(x[j], b.xLo[j], b.xUp[j], multipliers[b.m + j], bndrange));
    return worst;
}

double computeComplError(TX_context* ctx) {
    if (!ctx->conBoundKinds || !ctx->varBoundKinds || !ctx->initLambda) return 0.0;
    const KindedBounds b{ctx->app_n,       ctx->app_m,         ctx->conBoundKinds, ctx->app_cLoBnds,
                         ctx->app_cUpBnds, ctx->varBoundKinds, ctx->app_xLoBnds,   ctx->app_xUpBnds};
    return computeComplErrorOf(ctx, b, ctx->initLambda, ctx->app_x, ctx->app_c);
}

int countWrongSignMultipliers(TX_context* ctx) {
    if (!ctx->conBoundKinds || !ctx->varBoundKinds || !ctx->initLambda) return 0;
    const double f = ctx->options.feastol;
    const double sign = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -1.0 : 1.0;
    int count = 0;
    auto judge = [&](int32_t kind, double v, double l, double u, double multiplier) {
        // Flipping the sign when maximising lets one set of tests serve both goals: a lower-bound
        // item with multiplier -0.5 has mu = 0.5 and is counted.
        const double mu = sign * multiplier;
        switch (kind) {
            case 1: count += mu > f; break;
            case 2: count += mu < -f; break;
            case 3:
                // Only a range wide enough to tell its bounds apart, at a bound it touches.
                if (u - l > f) count += (v - l <= f && mu > f) + (u - v <= f && mu < -f);
                break;
            default: break;
        }
    };
    for (int32_t i = 0; i < ctx->app_m; ++i)
        judge(ctx->conBoundKinds[i], ctx->app_c[i], ctx->app_cLoBnds[i], ctx->app_cUpBnds[i], ctx->initLambda[i]);
    for (int32_t j = 0; j < ctx->app_n; ++j)
        judge(ctx->varBoundKinds[j], ctx->app_x[j], ctx->app_xLoBnds[j], ctx->app_xUpBnds[j],
              ctx->initLambda[ctx->app_m + j]);
    return count;
}

double lagrangianGradNorm(TX_context* ctx, int32_t n, int32_t m, const JacobianEntries& jac, const double* objGrad,
                          const double* multipliers, double* r) {
    // Unlike computeOptError, this takes the multipliers as they are, leaves out no constraint
    // kind and adds no cone terms. r is overwritten.
    copyDoubleArray(ctx, n, objGrad, 1, r, 1);
    for (int64_t k = 0; k < jac.nnz; ++k) r[jac.indexVars[k]] += jac.values[k] * multipliers[jac.indexCons[k]];
    for (int32_t j = 0; j < n; ++j) r[j] += multipliers[m + j];
    double norm = 0.0;
    for (int32_t j = 0; j < n; ++j) norm = std::fmax(norm, std::fabs(r[j]));
    return norm;
}

// The signs are those of minimisation, as no goal is passed in. Free items get 0, and fixed items
// or other kinds keep their multiplier.
void fixMultiplierSigns(TX_context*, const KindedBounds& b, const double* x, const double* c, double* multipliers) {
    for (int32_t i = 0; i < b.m; ++i)
        multipliers[i] = clipBySign(b.conKinds[i], c[i], b.cLo[i], b.cUp[i], multipliers[i]);
    for (int32_t j = 0; j < b.n; ++j)
        multipliers[b.m + j] = clipBySign(b.varKinds[j], x[j], b.xLo[j], b.xUp[j], multipliers[b.m + j]);
}
