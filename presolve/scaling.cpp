/*
 * Moves the presolved problem into scaled space and brings solutions back. Constraint i is
 * multiplied by F[i], the objective by F[m], and a variable x becomes (x - c) / s. The first
 * scaleProblem call normally derives the factors from the unscaled values and scales the bounds;
 * later calls apply the stored factors to the current values. unscaleSolution inverts the steps
 * for variables and multipliers, so the factors must not change in between. The functions at the
 * end turn maximisation into minimisation by flipping signs.
 */
#include "presolve/scaling.h"

#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "core/print.h"
#include "core/solver_utilities.h"
#include "presolve/owned.h"
#include "presolve/presolve.h"
#include "presolve/presolved_problem.h"

namespace {

constexpr double kTiny = 0x1p-51;        // host factors and row maxima below this are ignored
constexpr double kUnitTol = 0x1p-52;     // |F_m - 1| below this skips the objective passes
constexpr double kTargetMagnitude = 100.0;
constexpr double kMinFactor = 1e-8;
constexpr double kMinVarFactor = 0.001;
constexpr double kMaxVarFactor = 1e6;

// Brings the largest magnitude down to 100 and never scales up: 250 gives 0.4, 40 gives 1, and
// 1e12 gives 1e-10, raised to the floor 1e-8. A zero maximum, as of an empty row, gives 1 and
// avoids the division.
double factorFor(double largest) {
    return largest < kTiny ? 1.0 : std::max(kMinFactor, std::min(1.0, kTargetMagnitude / largest));
}

bool objectiveFactorMatters(double fm) { return std::fabs(fm - 1.0) >= kUnitTol; }

bool hessianRequest(int32_t status) { return status == kStatusEvalH || status == kStatusEvalHNoF; }
bool productRequest(int32_t status) { return status == kStatusEvalHV || status == kStatusEvalHVNoF; }

void printConstraintFactors(TX_context* ctx, const double* F, int32_t m) {
    printMessage(ctx, "Constraints scaling:\n");
    // Host constraint of each internal row, for the names.
    struct HostRows {
        int32_t* map = nullptr;
        ~HostRows() { freeArray(&map); }
    } host;
    invertConMap(ctx, &host.map);
    bool any = false;
    for (int32_t i = 0; i < m; ++i) {
        if (F[i] == 1.0) continue;
        any = true;
        // Rows past pre_m, or without a host constraint, are printed under their internal index.
        const int32_t j = i < ctx->pre_m ? host.map[i] : -1;
        const char* name = ctx->conNames && j >= 0 ? ctx->conNames[j] : nullptr;
        if (name)
            printMessage(ctx, "  ->%.15s: %g\n", name, F[i]);
        else
            printMessage(ctx, "  ->c%d: %g\n", j >= 0 ? j : i, F[i]);
    }
    if (!any) printMessage(ctx, "  ->No constraint scaling.\n");
}

// Internal variable factors from the presolved bounds; returns how many
// variables were scaled.
int32_t computeVariableFactors(TX_context* ctx, int32_t n) {
    if (!ctx->preVarScaleFactors) resizeDoubleArray(ctx, &ctx->preVarScaleFactors, countOf(n));
    if (!ctx->preVarScaleCenters) resizeDoubleArray(ctx, &ctx->preVarScaleCenters, countOf(n));
    double* s = ctx->preVarScaleFactors;
    std::fill(ctx->preVarScaleCenters, ctx->preVarScaleCenters + n, 0.0);
    std::fill(s, s + n, 1.0);
    int32_t scaled = 0;
    for (int32_t j = 0; j < n; ++j) {
        // Bounds [5000, 9000] give s = 5000 and become [1, 1.8]; [-8000, -2000] give 2000 and
        // become [-4, -1].
        const double lo = ctx->preVarLo[j];
        const double up = ctx->preVarUp[j];
        if (lo > 1000.0) {
            s[j] = lo;
            ++scaled;
        } else if (up < -1000.0) {
            s[j] = -up;
            ++scaled;
        } else if (std::fabs(lo) < 0.001 && std::fabs(up) < 0.001) {
            s[j] = std::max(std::fabs(lo), std::fabs(up));
            ++scaled;
        }
        // The clamp also keeps s away from zero: a variable with both bounds at 0 gets 0.001. The
        // small-bounds case above ends at 0.001 in every instance, since its maximum lies below
        // that.
        s[j] = std::max(kMinVarFactor, std::min(s[j], kMaxVarFactor));
    }
    return scaled;
}

}  // namespace

bool requestHasFirstDerivs(const TX_context* ctx) {
    const int32_t status = ctx->work.statusWord;
    return status == kStatusEvalGA || status == kStatusRunning || ctx->options.eval_fcga == 1;
}

// F holds m + 1 factors, the objective's last. Mode 1 combines internal and host factors, with the
// host's winning, mode 2 uses the host's alone and mode 3 the internal ones alone. The Jacobian
// and gradient must still be unscaled.
void computeScaleFactors(TX_context* ctx, double* F, int32_t m, int64_t nnzJ, const double* jacValues,
                         const int32_t* jacCons, int32_t n, const double* gradient, const double* hostConFactors) {
    const OptionsBlock& o = ctx->options;
    const int32_t scale = o.scale;
    if (scale == 0) return;
    const bool internal = scale == 1 || scale == 3;
    const bool host = scale == 1 || scale == 2;
    // Internal scaling starts from 0 because F first collects row maxima; in mode 2 the value 1
    // remains wherever the host gives no usable factor.
    std::fill(F, F + m + 1, scale == 2 ? 1.0 : 0.0);
    if (internal) {
        // A row with entries 3 and -400 has the maximum 400 and gets the factor 0.25.
        for (int64_t k = 0; k < nnzJ; ++k) F[jacCons[k]] = std::max(F[jacCons[k]], std::fabs(jacValues[k]));
        for (int32_t i = 0; i < m; ++i) F[i] = factorFor(F[i]);
    }
    if (host && hostConFactors)
        for (int32_t i = 0; i < m; ++i)
            if (hostConFactors[i] >= kTiny) F[i] = hostConFactors[i];
    if (internal) {
        double largest = F[m];
        // Without a gradient the maximum stays 0 and the objective factor becomes 1.
        for (int32_t j = 0; j < n && gradient; ++j) largest = std::max(largest, std::fabs(gradient[j]));
        F[m] = factorFor(largest);
    }
    if (host && ctx->objectiveScaleGiven && ctx->objectiveScale >= kTiny) F[m] = ctx->objectiveScale;
    // Placed last so that it overrides a host factor too.
    if (ctx->effectiveHessopt == kHessoptGaussNewton) F[m] = 1.0;

    int32_t scaledVars = 0;
    const bool hostGaveVarScaling = ctx->varScaleFactors != nullptr || ctx->varScaleCenters != nullptr;
    // In mode 1 either host array, factors or centers, is enough to switch the internal variable
    // factors off; mode 3 ignores both.
    const bool internalVars = scale == 3 || (scale == 1 && !hostGaveVarScaling);
    // Product mode is excluded: scaleProblem gives the Hessian vector the objective factor but no
    // variable factors.
    if (o.scale_vars == 1 && ctx->effectiveHessopt != TX_HESSOPT_PRODUCT && internalVars)
        scaledVars = computeVariableFactors(ctx, n);

    if (o.presolve_dbg >= 2) printConstraintFactors(ctx, F, m);
    if (o.presolve_dbg >= 1) {
        int32_t scaledCons = 0;
        for (int32_t i = 0; i < m; ++i)
            if (F[i] != 1.0) ++scaledCons;
        printMessage(ctx, "Scaling: %d scaled constraints, objective scaling: %g\n", scaledCons, F[m]);
        if (scaledVars > 0) printMessage(ctx, "Tarvex applying internal scaling to %d variables.\n", scaledVars);
    }
    if (o.presolve_dbg >= 2 && scaledVars == 0) printMessage(ctx, "  ->No variable scaling.\n");
}

void scaleProblem(TX_context* ctx) {
    if (ctx->options.scale == 0 || !ctx->scaleFactors) return;
    double* F = ctx->scaleFactors;
    const int32_t m = ctx->pre_m;
    const int32_t n = ctx->pre_n;
    bool factorCall = false;
    if (!ctx->scaleFactorsComputed) {
        // A sub-solve context that was never solved keeps the factors it was given.
        if (!(ctx->restartMode == 2 && ctx->solved == 0)) {
            // Has to run before anything below is scaled: it reads the raw Jacobian, gradient and
            // variable bounds.
            computeScaleFactors(ctx, F, m, ctx->pre_nnzJ, ctx->preJacValues, presolvedJacCons(ctx), n, ctx->preObjGrad,
                                ctx->preConScaleFactors);
            for (int32_t i = 0; i < m; ++i) {
                // Only finite bounds are multiplied, so a bound that stands for infinity keeps the
                // value isFiniteBound recognises.
                if (isFiniteBound(ctx, ctx->preConLo[i])) ctx->preConLo[i] *= F[i];
                if (isFiniteBound(ctx, ctx->preConUp[i])) ctx->preConUp[i] *= F[i];
            }
            scaleBounds(ctx, n, ctx->preVarScaleFactors, ctx->preVarScaleCenters, ctx->preVarLo, ctx->preVarUp);
            factorCall = true;
        }
        ctx->scaleFactorsComputed = 1;
        ctx->objScaleFactor = F[m];
    }
    // Read after the factors are computed, because computeVariableFactors may have just allocated
    // this array.
    const double* s = ctx->preVarScaleFactors;
    const double fm = F[m];
    scaleVector(ctx, n, s, ctx->preVarScaleCenters, ctx->preX);
    ctx->preObjValue *= fm;
    for (int32_t i = 0; i < m; ++i) ctx->preC[i] *= F[i];

    const int32_t status = ctx->work.statusWord;
    const bool firstDerivs = requestHasFirstDerivs(ctx);
    if (firstDerivs) {
        for (int32_t j = 0; j < n; ++j) {
            // The chain rule: with x = c + s * x', a derivative by x' is s times the one by x.
            // Jacobian entries therefore get s of their column and F of their row.
            if (s) ctx->preObjGrad[j] *= s[j];
            ctx->preObjGrad[j] *= fm;
        }
        // Entries presolve keeps between evaluations are scaled only once.
        const int32_t* jacVars = presolvedJacVars(ctx);
        const int32_t* jacCons = presolvedJacCons(ctx);
        for (int64_t k = 0; k < ctx->pre_nnzJ; ++k) {
            if (!factorCall && ctx->preToAppJac && ctx->preToAppJac[k] < 0) continue;
            if (s) ctx->preJacValues[k] *= s[jacVars[k]];
            ctx->preJacValues[k] *= F[jacCons[k]];
        }
    }
    const int32_t mode = ctx->effectiveHessopt;
    if ((mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) && hessianRequest(status) && ctx->preHessValues) {
        scaleHessianValues(ctx, s, m, F, ctx->pre_nnzH, ctx->preHessValues, presolvedHessRows(ctx), presolvedHessCols(ctx));
    } else if (mode == TX_HESSOPT_PRODUCT && productRequest(status) && objectiveFactorMatters(fm)) {
        for (int32_t j = 0; j < n; ++j) ctx->preHessVec[j] *= fm;
    }
    // Keeps the Lagrangian gradient consistent: constraint i carries F[i] and the objective fm, so
    // its multiplier becomes lambda * fm / F[i]. With lambda 6, F[i] 0.25 and fm 0.5 that is 12.
    for (int32_t i = 0; i < m; ++i) ctx->preLambda[i] /= F[i];
    if (objectiveFactorMatters(fm))
        for (int64_t k = 0; k < static_cast<int64_t>(m) + n; ++k) ctx->preLambda[k] *= fm;
    // The residual Jacobian takes the variable factors alone; computeScaleFactors sets the
    // objective factor to 1 in this mode.
    if (ctx->isLeastSquares && mode == kHessoptGaussNewton && firstDerivs && s && residualJacobianInRows(ctx) &&
        ctx->preRsdJacValues)
        for (int64_t k = 0; k < ctx->preRsdJacCount; ++k) ctx->preRsdJacValues[k] *= s[ctx->preRsdJacCols[k]];
}

// Applies the inverse of the steps in scaleProblem: the multiplier 12 from the example there
// returns to 12 * 0.25 / 0.5 = 6. Until factors have been computed, x and lambda are left alone.
void unscaleSolution(TX_context* ctx, const double* F, int32_t m, int32_t n, double* x, double* lambda) {
    if (ctx->options.scale == 0 || !F || !ctx->scaleFactorsComputed) return;
    unscaleVector(ctx, n, ctx->preVarScaleFactors, ctx->preVarScaleCenters, x);
    for (int32_t i = 0; i < m; ++i) lambda[i] *= F[i];
    if (objectiveFactorMatters(F[m]))
        for (int64_t k = 0; k < static_cast<int64_t>(m) + n; ++k) lambda[k] /= F[m];
}

// The center goes first, then the factor; a null array skips its step. With c = 2 and s = 5, the
// value 12 becomes 2.
void scaleVector(TX_context*, int32_t n, const double* s, const double* c, double* v) {
    if (c)
        for (int32_t j = 0; j < n; ++j) v[j] -= c[j];
    if (s)
        for (int32_t j = 0; j < n; ++j) v[j] /= s[j];
}

// Reverses the order of scaleVector, factor before center: 2 * 5 + 2 = 12. Adding the center first
// would give 20.
void unscaleVector(TX_context*, int32_t n, const double* s, const double* c, double* v) {
    if (s)
        for (int32_t j = 0; j < n; ++j) v[j] *= s[j];
    if (c)
        for (int32_t j = 0; j < n; ++j) v[j] += c[j];
}

// Same transformation as scaleVector, for finite bounds only. The factors must be positive: a
// negative one would make lower bounds exceed upper ones.
void scaleBounds(TX_context* ctx, int32_t n, const double* s, const double* c, double* lo, double* up) {
    for (int32_t j = 0; j < n; ++j) {
        if (isFiniteBound(ctx, lo[j])) {
            if (c) lo[j] -= c[j];
            if (s) lo[j] /= s[j];
        }
        if (isFiniteBound(ctx, up[j])) {
            if (c) up[j] -= c[j];
            if (s) up[j] /= s[j];
        }
    }
}

// An entry in row i and column j gets s[i] * s[j], so a diagonal entry gets the square. The row
// factors F[i] do not appear because they cancel against the scaled multipliers, which leaves F[m]
// as a common factor of the whole Lagrangian.
void scaleHessianValues(TX_context*, const double* s, int32_t m, const double* F, int64_t count, double* values,
                        const int32_t* rows, const int32_t* cols) {
    if (s)
        for (int64_t k = 0; k < count; ++k) values[k] *= s[rows[k]] * s[cols[k]];
    if (F && objectiveFactorMatters(F[m]))
        for (int64_t k = 0; k < count; ++k) values[k] *= F[m];
}

// ---------------------------------------------------------------- maximisation

void negateMultipliers(TX_context*, int32_t m, int32_t n, double* lambda) {
    if (!lambda) return;
    // Summed in 64 bits, since m + n can exceed the int32_t range.
    const int64_t count = static_cast<int64_t>(m) + n;
    for (int64_t k = 0; k < count; ++k) lambda[k] = -lambda[k];
}

void negateForMaximize(TX_context* ctx, int32_t m, int32_t n, double* objective, double* gradient, int64_t nnzH,
                       double* hessValues, double* lambda, int32_t hessMode, double* hessVector) {
    if (objective) *objective = -*objective;
    // A gradient is flipped only when the request delivers one; flipping values kept from an
    // earlier request would restore their old sign. The Hessian branches follow the same rule.
    if (gradient && requestHasFirstDerivs(ctx))
        for (int32_t j = 0; j < n; ++j) gradient[j] = -gradient[j];
    const int32_t status = ctx->work.statusWord;
    if ((hessMode == TX_HESSOPT_EXACT || hessMode == kHessoptGaussNewton) && hessianRequest(status)) {
        if (hessValues)
            for (int64_t k = 0; k < nnzH; ++k) hessValues[k] = -hessValues[k];
    } else if (hessMode == TX_HESSOPT_PRODUCT && productRequest(status) && hessVector) {
        for (int32_t j = 0; j < n; ++j) hessVector[j] = -hessVector[j];
    }
    // Negating objective and multipliers together changes the sign of the whole Lagrangian, which
    // is why the Hessian values above can be negated as one. This step does not depend on the
    // request, so a second call with the same arguments undoes the first.
    negateMultipliers(ctx, m, n, lambda);
}
