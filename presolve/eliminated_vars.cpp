// Variables eliminated through a row stay in the host's space: around every
// evaluation their contributions leave the host's values, they are
// recomputed from their rows and put back, their objective terms move onto
// the variables that remain, and before a Hessian evaluation their rows get
// the multipliers that make the Hessian the presolved objective's.
#include <algorithm>
#include <cmath>

#include "core/guard.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reductions.h"
#include "presolve/singleton_cols.h"

namespace {

bool eliminatedSingleton(const TX_context* ctx, int32_t var) {
    return ctx->removedVar[var] && ctx->varRemovalKind[var] == kVarSingletonCol;
}

const SingletonColRecord& singletonRecord(const PresolveStackEntry* entry) {
    return *static_cast<const SingletonColRecord*>(entry->record);
}

// Substitution records come with their operations; nothing pushes them yet.
[[noreturn]] void unknownElimination(TX_context* ctx) { abandonCall(ctx, TX_RC_INTERNAL_ERROR); }

// Pushed inside (pushAmount) the host bounds lo, up of a variable; the
// midpoint when they are closer than that.
double pushedInside(const TX_context* ctx, double v, double lo, double up, double pushAmount) {
    if (isFiniteBound(ctx, lo) && isFiniteBound(ctx, up) && up - lo <= pushAmount) return 0.5 * (lo + up);
    return std::min(std::max(v, lo + pushAmount), up - pushAmount);
}

// The flag the integer-variable strategy transform sets on the variables it
// appends (setVarAuxFlag); a context that never had one set has no flags.
bool appendedVariable(const TX_context* ctx, int32_t j) { return ctx->varAuxFlags && ctx->varAuxFlags[j] != 0; }

}  // namespace

void applySingletonContribution(TX_context* ctx, const SingletonColRecord& rec, bool subtract) {
    const double x = subtract ? -ctx->app_x[rec.var] : ctx->app_x[rec.var];
    if (ctx->objGrad) ctx->objValue += ctx->objGrad[rec.var] * x;
    if (!ctx->app_c || !ctx->jacValues) return;
    for (int32_t k = 0; k < rec.jacCount; ++k) {
        const int64_t p = rec.jacPositions[k];
        ctx->app_c[ctx->jacIndexCons[p]] += ctx->jacValues[p] * x;
    }
}

int32_t recomputeSingletonValue(TX_context* ctx, const SingletonColRecord& rec, bool push, double pushAmount,
                                bool add) {
    const int32_t j = rec.var;
    double v = (rec.rowSide - ctx->app_c[rec.row]) / rec.coef;
    if (push) v = pushedInside(ctx, v, ctx->app_xLoBnds[j], ctx->app_xUpBnds[j], pushAmount);
    int32_t changed = 0;
    if (v != ctx->app_x[j]) {
        ctx->app_x[j] = v;
        changed = 1;
    }
    if (add) applySingletonContribution(ctx, rec, false);
    return changed;
}

int32_t recomputeSingletonAtPoint(TX_context* ctx, const SingletonColRecord& rec) {
    const int32_t j = rec.var;
    const int32_t r = rec.row;
    if (ctx->conType[r] != 1 || !ctx->jacValues || !eliminatedSingleton(ctx, j)) return 0;
    double rest = ctx->conConstants ? ctx->conConstants[r] : 0.0;
    for (int64_t e = ctx->jacRowStarts[r]; e < ctx->jacRowStarts[r + 1]; ++e)
        if (ctx->jacIndexVars[e] != j) rest += ctx->jacValues[e] * ctx->app_x[ctx->jacIndexVars[e]];
    const double v = (rec.rowSide - rest) / rec.coef;
    if (v == ctx->app_x[j]) return 0;
    ctx->app_x[j] = v;
    return 1;
}

int32_t adjustSingletonGradient(TX_context* ctx, PresolveData*, int32_t var, int32_t row, double c, double a,
                                double* grad) {
    if (!grad) return 0;
    if (!ctx->jacValues) return 1;
    for (int64_t e = ctx->jacRowStarts[row]; e < ctx->jacRowStarts[row + 1]; ++e) {
        const int32_t k = ctx->jacIndexVars[e];
        if (k != var) grad[k] -= ctx->jacValues[e] * (c / a);
    }
    return 1;
}

// ---------------------------------------------------------------- by stack entry

void eliminatedVarContribution(TX_context* ctx, PresolveData*, const PresolveStackEntry* entry, bool remove) {
    if (entry->type != kOpSingletonCol) unknownElimination(ctx);
    applySingletonContribution(ctx, singletonRecord(entry), remove);
}

int32_t recomputeEliminatedVar(TX_context* ctx, PresolveData*, const PresolveStackEntry* entry, bool add) {
    if (entry->type != kOpSingletonCol) unknownElimination(ctx);
    return recomputeSingletonValue(ctx, singletonRecord(entry), false, 0.0, add);
}

void mapEliminatedGradient(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, double* g, double*) {
    if (entry->type != kOpSingletonCol) unknownElimination(ctx);
    const SingletonColRecord& rec = singletonRecord(entry);
    if (eliminatedSingleton(ctx, rec.var)) adjustSingletonGradient(ctx, pd, rec.var, rec.row, rec.objCoef, rec.coef, g);
}

void setEliminatedConMultipliers(TX_context* ctx, PresolveData* pd, int32_t request, double* appLambda) {
    if (!pd || !appLambda || !pd->singletonColRecords) return;
    const int32_t h = ctx->effectiveHessopt;
    // The zero rule pairs each request with its own Hessian mode.
    const bool withoutObjective = ((h == TX_HESSOPT_EXACT || h == kHessoptGaussNewton) && request == kStatusEvalHNoF) ||
                                  (h == TX_HESSOPT_PRODUCT && request == kStatusEvalHVNoF);
    const int32_t m = ctx->app_m;
    for (int32_t k = pd->nSingletonVars - 1; k >= 0; --k) {
        const SingletonColRecord& rec = pd->singletonColRecords[k];
        if (!eliminatedSingleton(ctx, rec.var)) continue;
        appLambda[m + rec.var] = 0.0;
        appLambda[rec.row] = withoutObjective ? 0.0 : -(rec.objCoef / rec.coef);
    }
}

int32_t presolveInitEliminatedVarStart(TX_context* ctx, PresolveData* pd, int32_t mode, bool push,
                                       double pushAmount) {
    const bool applies = ctx->options.presolve != 0 || (ctx->numCompPairs > 0 && ctx->numLinearCons > 0);
    if (!applies || !pd || !pd->singletonColRecords) return 0;
    int32_t changed = 0;
    for (int32_t k = pd->nSingletonVars - 1; k >= 0; --k) {
        const SingletonColRecord& rec = pd->singletonColRecords[k];
        const int32_t s = rec.var;
        if (mode != 1 || ctx->removedVar[s] || ctx->varRemovalKind[s] != kVarMpecSingleton || !appendedVariable(ctx, s))
            continue;
        const int32_t r = rec.row;
        double v = ctx->app_cLoBnds[r] - (ctx->conConstants ? ctx->conConstants[r] : 0.0);
        for (int64_t e = ctx->jacRowStarts[r]; e < ctx->jacRowStarts[r + 1]; ++e) {
            const int32_t k2 = ctx->jacIndexVars[e];
            // Every other term at its coefficient (1 for the partner in the
            // row, but a fixed variable may sit there too).
            if (k2 != s) v -= (ctx->jacValues ? ctx->jacValues[e] : 1.0) * ctx->app_x[k2];
        }
        v /= rec.coef;
        if (v == ctx->app_x[s]) continue;
        ++changed;
        ctx->app_x[s] = push ? pushedInside(ctx, v, ctx->app_xLoBnds[s], ctx->app_xUpBnds[s], pushAmount) : v;
    }
    return changed;
}
