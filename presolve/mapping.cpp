// Conversions between the host's model and the presolved, scaled problem
// around every evaluation of the host's routines.
#include <algorithm>
#include <cmath>
#include <vector>

#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reductions.h"
#include "presolve/scaling.h"
#include "presolve/singleton_cols.h"

namespace {

bool isMaximisation(const TX_context* ctx) { return ctx->objectiveGoal == 1; }

// Both halves of an evaluation ask this, so the direction on the way out and the product on the
// way back move under the same condition.
bool productRequest(const TX_context* ctx) {
    const int32_t status = ctx->work.statusWord;
    return ctx->effectiveHessopt == TX_HESSOPT_PRODUCT && (status == kStatusEvalHV || status == kStatusEvalHVNoF);
}

// A removed variable whose value comes from its elimination record.
bool valueFromRecord(int32_t kind) {
    return kind == kVarSingletonCol || kind == kVarSimpleSubst || kind == kVarNarySubst;
}

// A removed row that defines an eliminated variable keeps its multiplier.
bool definesEliminatedVar(int32_t kind) {
    return kind == kConSingletonColRow || kind == kConSimpleSubstRow || kind == kConNarySubstRow;
}

bool eliminatesVariable(int32_t type) {
    return type == kOpSingletonCol || type == kOpSimpleSubst || type == kOpNarySubst;
}

// Accepts a null pd or a null stack, so a true result also tells callers that pd->stack can be
// dereferenced.
bool anyEliminationEntry(const PresolveData* pd) {
    if (!pd || !pd->stack) return false;
    for (int32_t k = 0; k <= pd->stack->top; ++k)
        if (eliminatesVariable(pd->stack->entries[k]->type)) return true;
    return false;
}

// Takes the contributions of eliminated variables out of the host-space
// values, bottom up, then recomputes the variables and adds them back, top
// down; returns how many values changed.
int32_t recomputeThroughStack(TX_context* ctx, PresolveData* pd) {
    const PresolveStack* stack = pd->stack;
    // All contributions are taken out before the first variable is recomputed. Mixing the two
    // passes would recompute a variable from values that still hold parts of other eliminated
    // ones.
    for (int32_t k = 0; k <= stack->top; ++k)
        if (eliminatesVariable(stack->entries[k]->type)) eliminatedVarContribution(ctx, pd, stack->entries[k], true);
    int32_t changed = 0;
    // The entry pushed last is handled first, because an earlier elimination may be defined
    // through a variable that was eliminated later.
    for (int32_t k = stack->top; k >= 0; --k)
        if (eliminatesVariable(stack->entries[k]->type))
            changed += recomputeEliminatedVar(ctx, pd, stack->entries[k], true);
    return changed;
}

bool functionValuesEvaluated(const TX_context* ctx) { return ctx->startEvalState != 0; }

}  // namespace

// Reductions can apply with the presolve option off: complementarity pairs together with linear
// constraints are enough, unless the model is a MIP.
bool presolveReductionsApply(const TX_context* ctx) {
    return ctx->options.presolve != 0 || (ctx->numCompPairs > 0 && ctx->numLinearCons > 0 && !ctx->isMip);
}

// ---------------------------------------------------------------- single vectors

double preToAppObjValue(const TX_context* ctx, double fPre) {
    // The scale factor is undone before the sign, the reverse of appToPreEvalResults, which
    // negates and then scales. The objective's factor sits at index pre_m, right behind those of
    // the rows. With a factor of 2 and maximisation, -6 becomes -3 and then 3.
    double f = fPre;
    if (ctx->options.scale != 0 && ctx->scaleFactors && ctx->scaleFactorsComputed) f /= ctx->scaleFactors[ctx->pre_m];
    return isMaximisation(ctx) ? -f : f;
}

// Works on a copy, so xPre stays scaled. Entries of xApp for variables whose value comes from an
// elimination record are left as they were, and the caller has to fill them by other means.
void preToAppPrimal(TX_context* ctx, const double* xPre, double* xApp) {
    const int32_t nPre = ctx->pre_n;
    std::vector<double> x(xPre, xPre + nPre);
    if (ctx->options.scale != 0) unscaleVector(ctx, nPre, ctx->preVarScaleFactors, ctx->preVarScaleCenters, x.data());
    int32_t i = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // Here i counts kept variables and j counts host variables. If only variable 1 of three is
        // removed as fixed, xApp[0] takes x[0], xApp[1] takes its presolved lower bound and
        // xApp[2] takes x[1].
        if (!ctx->removedVar[j]) {
            xApp[j] = x[static_cast<size_t>(i++)];
        } else if (!valueFromRecord(ctx->varRemovalKind[j]) && ctx->presolveVarLo) {
            xApp[j] = ctx->presolveVarLo[j];
        }
    }
}

// Packs the kept variables to the front, then scales the i values written. As i never passes j,
// packing overwrites no entry that is still to be read, even if both pointers name one array.
void appToPrePrimal(TX_context* ctx, const double* xApp, double* xPre) {
    int32_t i = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (!ctx->removedVar[j]) xPre[i++] = xApp[j];
    if (ctx->options.scale != 0) scaleVector(ctx, i, ctx->preVarScaleFactors, ctx->preVarScaleCenters, xPre);
}

void preToAppConValues(TX_context* ctx, const double* cPre, double* cApp) {
    const bool scaled = ctx->options.scale != 0 && ctx->scaleFactors && ctx->scaleFactorsComputed;
    // A row holding a substituted variable carries the constant part of the
    // substitution in the host's space only: the shift taken off the host's
    // values on the way in is added back.
    std::vector<double> shift;
    const PresolveData* pd = ctx->presolve;
    if (ctx->presolveApplied && anyEliminationEntry(pd)) {
        // The mapping runs on zeros, so what it leaves in shift is exactly what it adds to each
        // row's value. The gradient it also writes is not needed here and goes to a scratch
        // vector.
        shift.assign(static_cast<size_t>(ctx->app_m), 0.0);
        std::vector<double> unusedGradient(static_cast<size_t>(ctx->app_n), 0.0);
        for (int32_t k = 0; k <= pd->stack->top; ++k) {
            const PresolveStackEntry* entry = pd->stack->entries[k];
            if (entry->type == kOpSimpleSubst || entry->type == kOpNarySubst)
                mapEliminatedGradient(ctx, ctx->presolve, entry, unusedGradient.data(), shift.data());
        }
    }
    int32_t i = 0;
    for (int32_t j = 0; j < ctx->app_m; ++j) {
        if (ctx->removedCon[j]) {
            // A removed row has no entry in cPre, so its last host value is reported. When cApp is
            // app_c itself, that value is already in place.
            if (ctx->app_c && cApp != ctx->app_c) cApp[j] = ctx->app_c[j];
            continue;
        }
        // Unscaling comes first because the shift is measured in the host's space. With cPre 6,
        // factor 2 and shift -1, the row becomes 3 and then 4.
        cApp[j] = scaled ? cPre[i] / ctx->scaleFactors[i] : cPre[i];
        if (!shift.empty()) cApp[j] -= shift[static_cast<size_t>(j)];
        ++i;
    }
}

void appToPreHessValues(TX_context* ctx) {
    const int32_t mode = ctx->effectiveHessopt;
    if (!ctx->hessValues || !ctx->preHessValues) return;
    if (mode != TX_HESSOPT_EXACT && mode != TX_HESSOPT_BFGS && mode != TX_HESSOPT_SR1 && mode != kHessoptGaussNewton)
        return;
    // One write position per presolved row. Kept entries fill their row in the order in which the
    // host lists them, so the presolved structure must use that same order. With row starts 0, 2,
    // 3, entries of rows 1, 0, 0 land in slots 2, 0, 1.
    std::vector<int64_t> next(ctx->preHessRowStarts, ctx->preHessRowStarts + ctx->pre_n);
    for (int64_t e = 0; e < ctx->app_nnzH; ++e) {
        const int32_t r = ctx->appToPreVar[ctx->hessIndexRows[e]];
        if (r < 0 || ctx->appToPreVar[ctx->hessIndexCols[e]] < 0) continue;
        const int64_t at = next[static_cast<size_t>(r)]++;
        // Keeps a row with more entries than slots from running into the next row's values.
        if (at < ctx->preHessRowStarts[r + 1]) ctx->preHessValues[at] = ctx->hessValues[e];
    }
}

int32_t presolveRecomputeEliminatedVars(TX_context* ctx, PresolveData* pd) {
    // Does nothing until function values exist, as the recomputation works from them.
    // appToPreEvalResults skips this test and calls recomputeThroughStack itself, since it runs
    // right after an evaluation.
    if (!ctx->presolveApplied || !pd || !pd->stack || !functionValuesEvaluated(ctx)) return 0;
    return recomputeThroughStack(ctx, pd);
}

int32_t clampEliminatedVarsToHonouredBounds(TX_context* ctx) {
    // Needs objGrad and jacValues to belong to the current point, since the objective and rows are
    // corrected from them and not evaluated again.
    if (!ctx->presolveApplied || !ctx->removedVar || !ctx->varRemovalKind || !ctx->varHonorBnds) return 0;
    const int32_t n = ctx->app_n;
    // These variables occur only linearly: the objective and the rows move by
    // their constant derivatives, and no other derivative changes.
    std::vector<double> delta;
    int32_t moved = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (!ctx->removedVar[j] || !valueFromRecord(ctx->varRemovalKind[j]) || ctx->varHonorBnds[j] != 1) continue;
        const double x = ctx->app_x[j];
        // fmin and fmax ignore a NaN operand, so without this test a NaN would turn into a bound
        // and leave a NaN step for the objective and the rows.
        if (!std::isfinite(x)) continue;
        const double v = std::fmax(ctx->app_xLoBnds[j], std::fmin(ctx->app_xUpBnds[j], x));
        if (v == x) continue;
        if (delta.empty()) delta.assign(static_cast<size_t>(n), 0.0);
        // With bounds 0 and 10, x = -0.5 moves to 0 and the step is 0.5; an objective derivative
        // of 4 then raises objValue by 2.
        delta[static_cast<size_t>(j)] = v - x;
        ctx->app_x[j] = v;
        if (ctx->objGrad) ctx->objValue += ctx->objGrad[j] * (v - x);
        ++moved;
    }
    // One pass over the Jacobian serves all moves together. delta is allocated at the first move,
    // so the test on moved also guards the indexing.
    if (moved > 0 && ctx->app_c && ctx->jacValues)
        for (int64_t e = 0; e < ctx->app_nnzJ; ++e)
            ctx->app_c[ctx->jacIndexCons[e]] += ctx->jacValues[e] * delta[static_cast<size_t>(ctx->jacIndexVars[e])];
    return moved;
}

// ---------------------------------------------------------------- around an evaluation

void preToAppEvalPoint(TX_context* ctx, PresolveData* pd) {
    if (!ctx->appToPreVar) return;  // no presolved problem yet
    const int32_t mPre = ctx->pre_m;
    const int32_t nPre = ctx->pre_n;
    const int32_t m = ctx->app_m;
    // Unscales preX and preLambda themselves. They stay in that form during the evaluation, until
    // appToPreEvalResults refills them and scales again.
    unscaleSolution(ctx, ctx->scaleFactors, mPre, nPre, ctx->preX, ctx->preLambda);
    if (isMaximisation(ctx)) negateMultipliers(ctx, mPre, nPre, ctx->preLambda);
    double* lambda = ctx->initLambda;
    // Rows that define an eliminated variable get their multipliers here; the row loop at the end
    // deliberately leaves them alone.
    setEliminatedConMultipliers(ctx, pd, ctx->work.statusWord, lambda);

    const bool product = productRequest(ctx);
    double* direction = ctx->hessVecProd;
    int32_t i = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!ctx->removedVar[j]) {
            ctx->app_x[j] = ctx->preX[i];
            // Multipliers hold the rows first and the variables behind them, in both spaces. With
            // m = 5 and mPre = 3, host variable 2 kept as presolved variable 1 takes preLambda[4]
            // into lambda[7].
            if (lambda) lambda[m + j] = ctx->preLambda[static_cast<int64_t>(mPre) + i];
            if (product && direction) direction[j] = ctx->preHessVec[i];
            ++i;
            continue;
        }
        const int32_t kind = ctx->varRemovalKind[j];
        // A singleton column's direction is 0 whatever its value.
        if (product && direction && (kind == kVarSingletonCol || !valueFromRecord(kind))) direction[j] = 0.0;
        // app_x must wait for the stack pass below, which needs the kept and fixed variables in
        // place first.
        if (valueFromRecord(kind)) continue;
        ctx->app_x[j] = ctx->presolveVarLo ? ctx->presolveVarLo[j] : ctx->app_x[j];
        if (lambda) lambda[m + j] = 0.0;
    }
    // Eliminated variables follow the point, top down (a variable may be
    // defined through one eliminated later). A singleton whose row is not
    // linear needs the evaluation and is recomputed after it.
    if (pd && pd->stack) {
        for (int32_t k = pd->stack->top; k >= 0; --k) {
            const PresolveStackEntry* entry = pd->stack->entries[k];
            if (entry->type == kOpSingletonCol)
                recomputeSingletonAtPoint(ctx, *static_cast<const SingletonColRecord*>(entry->record));
            else if (entry->type == kOpSimpleSubst || entry->type == kOpNarySubst)
                recomputeEliminatedVar(ctx, pd, entry, false);
        }
    }
    if (!lambda) return;
    i = 0;
    for (int32_t j = 0; j < m; ++j) {
        if (!ctx->removedCon[j]) {
            double value = ctx->preLambda[i];
            const int32_t partner = ctx->splitPartner ? ctx->splitPartner[i] : -1;
            // A split row appears twice in the presolved problem, and the host's single row gets
            // the sum: 2 and -0.5 give 1.5.
            if (partner >= 0) value += ctx->preLambda[partner];
            lambda[j] = value;
            ++i;
        } else if (!definesEliminatedVar(ctx->conRemovalKind[j])) {
            lambda[j] = 0.0;
        }
    }
}

void appToPreEvalResults(TX_context* ctx, PresolveData* pd) {
    if (!ctx->appToPreVar) return;  // no presolved problem yet
    const int32_t m = ctx->app_m;
    const int32_t mPre = ctx->pre_m;
    const int32_t nPre = ctx->pre_n;
    const bool firstDerivs = requestHasFirstDerivs(ctx);
    ctx->preObjValue = ctx->objValue;

    if (firstDerivs && ctx->jacValues) {
        // Without splitJacMap, the second copies of split rows' entries are appended behind the
        // kept ones in the order met. With nnzJKept = 7 they go to slots 7, 8 and so on.
        int64_t nextDuplicate = ctx->nnzJKept;
        for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
            const int64_t at = ctx->appToPreJac ? ctx->appToPreJac[e] : e;
            if (at < 0) continue;
            const int32_t row = ctx->appToPreCon[ctx->jacIndexCons[e]];
            if (row < 0 || ctx->appToPreVar[ctx->jacIndexVars[e]] < 0) continue;
            ctx->preJacValues[at] = ctx->jacValues[e];
            if (ctx->splitPartner && ctx->splitPartner[row] >= 0 && row < ctx->keptCons) {
                const int64_t dup = ctx->splitJacMap ? ctx->splitJacMap[at] : nextDuplicate++;
                if (dup >= 0) ctx->preJacValues[dup] = ctx->jacValues[e];
            }
        }
    }
    const bool records = anyEliminationEntry(pd);
    // These results come from an evaluation at the current point, so the
    // eliminated variables follow it even when the start point's values were
    // never evaluated.
    if (ctx->presolveApplied && records) recomputeThroughStack(ctx, pd);

    // Read after the recomputation, which may have changed objValue.
    ctx->preObjValue = ctx->objValue;
    const double* lambda = ctx->initLambda;
    // Substitutions are mapped into copies of the gradient and the row values, so the host's own
    // arrays keep their values. A null objGrad gives an empty g, which is tested before use.
    std::vector<double> g(ctx->objGrad, ctx->objGrad + (ctx->objGrad ? ctx->app_n : 0));
    std::vector<double> cCopy;
    const double* c = ctx->app_c;
    if (records) {
        cCopy.assign(ctx->app_c, ctx->app_c + m);
        for (int32_t k = 0; k <= pd->stack->top; ++k)
            if (eliminatesVariable(pd->stack->entries[k]->type))
                mapEliminatedGradient(ctx, pd, pd->stack->entries[k], g.data(), cCopy.data());
        c = cCopy.data();
    }

    const bool product = productRequest(ctx);
    int32_t i = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (ctx->removedVar[j]) continue;
        ctx->preX[i] = ctx->app_x[j];
        if (firstDerivs && !g.empty()) ctx->preObjGrad[i] = g[static_cast<size_t>(j)];
        if (product && ctx->hessVecProd) ctx->preHessVec[i] = ctx->hessVecProd[j];
        if (lambda) ctx->preLambda[static_cast<int64_t>(mPre) + i] = lambda[m + j];
        ++i;
    }
    i = 0;
    for (int32_t j = 0; j < m; ++j) {
        if (ctx->removedCon[j]) continue;
        if (c) ctx->preC[i] = c[j];
        if (lambda) ctx->preLambda[i] = lambda[j];
        const int32_t partner = ctx->splitPartner ? ctx->splitPartner[i] : -1;
        if (partner >= 0) {
            ctx->preC[partner] = ctx->preC[i];
            // The whole multiplier stays with the first copy, so the sum taken in
            // preToAppEvalPoint returns the same value.
            ctx->preLambda[partner] = 0.0;
        }
        ++i;
    }
    if (pd && ctx->options.presolveop_bigm == 1) applyBigMCorrection(ctx, pd);

    const int32_t mode = ctx->effectiveHessopt;
    const int32_t status = ctx->work.statusWord;
    if ((mode == TX_HESSOPT_EXACT || mode == kHessoptGaussNewton) &&
        (status == kStatusEvalH || status == kStatusEvalHNoF))
        appToPreHessValues(ctx);
    if (ctx->isLeastSquares && mode == kHessoptGaussNewton && firstDerivs && ctx->rsdJacValues &&
        ctx->preRsdJacValues && residualJacobianInRows(ctx)) {
        // Entries of removed variables drop out and the rest close up within their residual's row.
        // Residuals are not renumbered, so the host's index is used directly.
        std::vector<int64_t> next(ctx->preRsdJacRowStarts, ctx->preRsdJacRowStarts + ctx->app_nR);
        for (int64_t e = 0; e < ctx->rsdJacCount; ++e) {
            if (ctx->appToPreVar[ctx->rsdJacIndexVars[e]] < 0) continue;
            ctx->preRsdJacValues[next[static_cast<size_t>(ctx->rsdJacIndexRsds[e])]++] = ctx->rsdJacValues[e];
        }
    }
    if (isMaximisation(ctx))
        negateForMaximize(ctx, mPre, nPre, &ctx->preObjValue, ctx->preObjGrad, ctx->pre_nnzH, ctx->preHessValues,
                          ctx->preLambda, mode, ctx->preHessVec);
    // Comes last because everything above writes unscaled values; anything stored after it would
    // have to be scaled already.
    scaleProblem(ctx);
}
