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
#include "presolve/row_store.h"
#include "presolve/singleton_cols.h"
#include "presolve/substitution.h"

namespace {

// A variable a record eliminated; one put back since is no longer its record's.
bool eliminatedAs(const TX_context* ctx, int32_t var, int32_t kind) {
    return ctx->removedVar[var] && ctx->varRemovalKind[var] == kind;
}

// The cast is unchecked, so the caller must already have matched entry->type to this record kind,
// as the switches at the end of the file do.
const SingletonColRecord& singletonRecord(const PresolveStackEntry* entry) {
    return *static_cast<const SingletonColRecord*>(entry->record);
}
const SimpleSubstRecord& simpleRecord(const PresolveStackEntry* entry) {
    return *static_cast<const SimpleSubstRecord*>(entry->record);
}
const NarySubstRecord& naryRecord(const PresolveStackEntry* entry) {
    return *static_cast<const NarySubstRecord*>(entry->record);
}

// Only the entries of eliminated variables reach these operations.
[[noreturn]] void unknownElimination(TX_context* ctx) { abandonCall(ctx, TX_RC_INTERNAL_ERROR); }

// An n-ary record stores no variable index of its own, just the position of the eliminated
// variable in its row. Both helpers dereference rowEntries, so callers test that pointer first.
int32_t naryVar(const NarySubstRecord& rec) { return rec.rowEntries->indices[rec.position]; }
double naryCoef(const NarySubstRecord& rec) { return rec.rowEntries->values[rec.position]; }

// Pushed inside (pushAmount) the host bounds lo, up of a variable; the
// midpoint when they are closer than that.
double pushedInside(const TX_context* ctx, double v, double lo, double up, double pushAmount) {
    // With bounds 0 and 1 and a push of 0.1, a value of 1.5 becomes 0.9. When the bounds are
    // between one and two pushes apart the upper side wins: for bounds 0 and 0.15 the result is
    // 0.05, which is still inside.
    if (isFiniteBound(ctx, lo) && isFiniteBound(ctx, up) && up - lo <= pushAmount) return 0.5 * (lo + up);
    return std::min(std::max(v, lo + pushAmount), up - pushAmount);
}

// The flag the integer-variable strategy transform sets on the variables it
// appends (setVarAuxFlag); a context that never had one set has no flags.
bool appendedVariable(const TX_context* ctx, int32_t j) { return ctx->varAuxFlags && ctx->varAuxFlags[j] != 0; }

}  // namespace

// Treats the variable's terms as linear, gradient or Jacobian entry times value, and folds the
// direction into the sign of x. With x = 2 and an entry of 3, subtracting takes 6 off that row's
// value. The value in app_x must be the same when terms are subtracted as when they were added, or
// the difference stays behind in the host's values.
void applySingletonContribution(TX_context* ctx, const SingletonColRecord& rec, bool subtract) {
    const double x = subtract ? -ctx->app_x[rec.var] : ctx->app_x[rec.var];
    if (ctx->objGrad) ctx->objValue += ctx->objGrad[rec.var] * x;
    if (!ctx->app_c || !ctx->jacValues) return;
    for (int32_t k = 0; k < rec.jacCount; ++k) {
        const int64_t p = rec.jacPositions[k];
        ctx->app_c[ctx->jacIndexCons[p]] += ctx->jacValues[p] * x;
    }
}

// Solves the row for the variable, taking app_c[rec.row] as the sum of the other terms. The
// variable's own contribution must therefore have been subtracted beforehand. With a row side of
// 10, a remaining row value of 4 and a coefficient of 2 the result is 3. A pushed value may no
// longer satisfy the row exactly.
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
    // Must follow the store above, because the contribution is computed from app_x and has to use
    // the new value.
    if (add) applySingletonContribution(ctx, rec, false);
    return changed;
}

// Unlike recomputeSingletonValue, this builds the rest of the row from the constant and the
// Jacobian entries at app_x, so it needs no evaluated constraint values and no prior subtraction.
// That sum is the row's value just for linear rows, hence the test for type 1.
int32_t recomputeSingletonAtPoint(TX_context* ctx, const SingletonColRecord& rec) {
    const int32_t j = rec.var;
    const int32_t r = rec.row;
    if (ctx->conType[r] != 1 || !ctx->jacValues || !eliminatedAs(ctx, j, kVarSingletonCol)) return 0;
    double rest = ctx->conConstants ? ctx->conConstants[r] : 0.0;
    for (int64_t e = ctx->jacRowStarts[r]; e < ctx->jacRowStarts[r + 1]; ++e)
        if (ctx->jacIndexVars[e] != j) rest += ctx->jacValues[e] * ctx->app_x[ctx->jacIndexVars[e]];
    const double v = (rec.rowSide - rest) / rec.coef;
    if (v == ctx->app_x[j]) return 0;
    ctx->app_x[j] = v;
    return 1;
}

// Substitutes the row into the objective: a variable with cost c and row coefficient a equals
// (side - other terms) / a, so each other variable k in the row takes on -(c / a) times its own
// coefficient. With c = 6, a = 2 and a coefficient of 5, grad[k] drops by 15. The entry of the
// eliminated variable itself is left alone, and the constant part c * side / a is not handled
// here.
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

// ---------------------------------------------------------------- substitutions

void applySubstContribution(TX_context* ctx, int32_t j, double aj, int32_t jacCount, const int64_t* jacPositions,
                            int32_t partners, const int32_t* partnerVars, const double* partnerCoefs,
                            const IndexValueList* column, bool subtract) {
    const double sign = subtract ? -1.0 : 1.0;
    // The sign goes into the value once, so the objective and Jacobian updates below serve both
    // directions unchanged.
    const double xj = sign * ctx->app_x[j];
    if (ctx->objGrad) ctx->objValue += ctx->objGrad[j] * xj;
    double* c = ctx->app_c;
    if (!c) return;
    if (ctx->jacValues)
        for (int32_t k = 0; k < jacCount; ++k)
            c[ctx->jacIndexCons[jacPositions[k]]] += ctx->jacValues[jacPositions[k]] * xj;
    // Replacing the variable by its row also changes the partners' coefficients in the rows of its
    // column, by -(partner coefficient / aj) * column entry. Subtracting brings the row values to
    // those changed coefficients. With aj = 2, a partner coefficient of 4, a column entry of 3 and
    // a partner value of 5, the row loses 3 * (4 / 2) * 5 = 30.
    if (!column) return;
    // Partners eliminated too change between the two walks: their terms are
    // left to their own records.
    for (int32_t k = 0; k < partners; ++k) {
        const int32_t v = partnerVars[k];
        // An n-ary row lists the eliminated variable among its own entries, so it has to be
        // skipped here; its term was handled through the Jacobian above.
        if (v == j || ctx->removedVar[v]) continue;
        const double term = sign * (partnerCoefs[k] / aj) * ctx->app_x[v];
        for (int32_t e = 0; e < column->count; ++e) c[column->indices[e]] += column->values[e] * term;
    }
}

// Solves aj * xj + partner terms = rhs for xj. With rhs = 10, aj = 2 and one partner of
// coefficient 4 at value 1 the result is 3. Partners are read from app_x as they stand, so their
// values must be current before this runs. The result is 1 when the stored value changed, by exact
// comparison.
int32_t recomputeSubstValue(TX_context* ctx, int32_t j, double aj, int32_t partners, const int32_t* partnerVars,
                            const double* partnerCoefs, double rhs) {
    double rest = rhs;
    for (int32_t k = 0; k < partners; ++k)
        if (partnerVars[k] != j) rest -= partnerCoefs[k] * ctx->app_x[partnerVars[k]];
    const double v = rest / aj;
    if (v == ctx->app_x[j]) return 0;
    ctx->app_x[j] = v;
    return 1;
}

// Splits xj = (rhs - partner terms) / aj into its constant and its variable part. The constant
// part goes to shift: rhs = 10, aj = 2 and a column entry of 3 lower that row's shift by 15. The
// variable part moves the cost onto the partners: cj = 6, aj = 2 and a partner coefficient of 4
// lower grad by 12. The shift is written first because it is wanted even when grad is null.
int32_t mapSubstGradient(TX_context*, int32_t j, double aj, double cj, int32_t partners, const int32_t* partnerVars,
                         const double* partnerCoefs, double rhs, const IndexValueList* column, double* grad,
                         double* shift) {
    if (shift && column)
        for (int32_t e = 0; e < column->count; ++e) shift[column->indices[e]] -= (rhs / aj) * column->values[e];
    if (!grad) return 0;
    for (int32_t k = 0; k < partners; ++k)
        if (partnerVars[k] != j) grad[partnerVars[k]] -= (cj / aj) * partnerCoefs[k];
    return 1;
}

// Works in both directions despite its name: with subtract false it adds the terms back, which is
// how recomputeSimpleSubstValue uses it. The kept variable is passed as a partner list of length
// one, so both substitution kinds share the same arithmetic.
void removeSimpleSubstContribution(TX_context* ctx, const SimpleSubstRecord& rec, bool subtract) {
    if (!eliminatedAs(ctx, rec.elimVar, kVarSimpleSubst)) return;
    applySubstContribution(ctx, rec.elimVar, rec.elimCoef, rec.jacCount, rec.jacPositions, 1, &rec.keptVar,
                           &rec.keptCoef, rec.column, subtract);
}

void removeNarySubstContribution(TX_context* ctx, const NarySubstRecord& rec, bool subtract) {
    // The null test has to come first, since naryVar reads through rowEntries.
    if (!rec.rowEntries || !eliminatedAs(ctx, naryVar(rec), kVarNarySubst)) return;
    const IndexValueList& row = *rec.rowEntries;
    applySubstContribution(ctx, naryVar(rec), naryCoef(rec), rec.jacCount, rec.jacPositions, row.count, row.indices,
                           row.values, rec.columnEntries, subtract);
}

int32_t recomputeSimpleSubstValue(TX_context* ctx, const SimpleSubstRecord& rec, bool add) {
    if (!eliminatedAs(ctx, rec.elimVar, kVarSimpleSubst)) return 0;
    const int32_t changed =
        recomputeSubstValue(ctx, rec.elimVar, rec.elimCoef, 1, &rec.keptVar, &rec.keptCoef, rec.rhs);
    // Runs after the new value is stored, so what is added back matches app_x. It is added even
    // when the value did not change, because the caller's earlier subtraction still has to be
    // undone.
    if (add) removeSimpleSubstContribution(ctx, rec, false);
    return changed;
}

int32_t recomputeNarySubstValue(TX_context* ctx, const NarySubstRecord& rec, bool add) {
    if (!rec.rowEntries || !eliminatedAs(ctx, naryVar(rec), kVarNarySubst)) return 0;
    const IndexValueList& row = *rec.rowEntries;
    const int32_t changed =
        recomputeSubstValue(ctx, naryVar(rec), naryCoef(rec), row.count, row.indices, row.values, rec.rhs);
    if (add) removeNarySubstContribution(ctx, rec, false);
    return changed;
}

int32_t mapSimpleSubstGradient(TX_context* ctx, const SimpleSubstRecord& rec, double* grad, double* shift) {
    // A record whose variable has been put back leaves grad and shift untouched, yet the result
    // still depends just on whether grad was given, as in mapSubstGradient.
    if (!eliminatedAs(ctx, rec.elimVar, kVarSimpleSubst)) return grad ? 1 : 0;
    return mapSubstGradient(ctx, rec.elimVar, rec.elimCoef, rec.elimObjCoef, 1, &rec.keptVar, &rec.keptCoef, rec.rhs,
                            rec.column, grad, shift);
}

int32_t mapNarySubstGradient(TX_context* ctx, const NarySubstRecord& rec, double* grad, double* shift) {
    if (!rec.rowEntries || !eliminatedAs(ctx, naryVar(rec), kVarNarySubst)) return grad ? 1 : 0;
    const IndexValueList& row = *rec.rowEntries;
    return mapSubstGradient(ctx, naryVar(rec), naryCoef(rec), rec.objCoef, row.count, row.indices, row.values, rec.rhs,
                            rec.columnEntries, grad, shift);
}

// ---------------------------------------------------------------- by stack entry

void eliminatedVarContribution(TX_context* ctx, PresolveData*, const PresolveStackEntry* entry, bool remove) {
    switch (entry->type) {
        case kOpSingletonCol: applySingletonContribution(ctx, singletonRecord(entry), remove); return;
        case kOpSimpleSubst: removeSimpleSubstContribution(ctx, simpleRecord(entry), remove); return;
        case kOpNarySubst: removeNarySubstContribution(ctx, naryRecord(entry), remove); return;
        default: unknownElimination(ctx);
    }
}

// Singletons are solved without a push here, so the value satisfies the row rather than being kept
// away from its bounds. The result is 1 when the variable's value changed, 0 otherwise.
int32_t recomputeEliminatedVar(TX_context* ctx, PresolveData*, const PresolveStackEntry* entry, bool add) {
    switch (entry->type) {
        case kOpSingletonCol: return recomputeSingletonValue(ctx, singletonRecord(entry), false, 0.0, add);
        case kOpSimpleSubst: return recomputeSimpleSubstValue(ctx, simpleRecord(entry), add);
        case kOpNarySubst: return recomputeNarySubstValue(ctx, naryRecord(entry), add);
        default: unknownElimination(ctx);
    }
}

void mapEliminatedGradient(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, double* g, double* c) {
    switch (entry->type) {
        case kOpSingletonCol: {
            const SingletonColRecord& rec = singletonRecord(entry);
            // adjustSingletonGradient does not look at the variable's state, so the test is made
            // here; the two substitution mappers make theirs themselves. Singletons contribute
            // nothing to c.
            if (eliminatedAs(ctx, rec.var, kVarSingletonCol))
                adjustSingletonGradient(ctx, pd, rec.var, rec.row, rec.objCoef, rec.coef, g);
            return;
        }
        case kOpSimpleSubst: mapSimpleSubstGradient(ctx, simpleRecord(entry), g, c); return;
        case kOpNarySubst: mapNarySubstGradient(ctx, naryRecord(entry), g, c); return;
        default: unknownElimination(ctx);
    }
}

void setEliminatedConMultipliers(TX_context* ctx, PresolveData* pd, int32_t request, double* appLambda) {
    if (!pd || !appLambda) return;
    const int32_t h = ctx->effectiveHessopt;
    // The zero rule pairs each request with its own Hessian mode.
    const bool withoutObjective = ((h == TX_HESSOPT_EXACT || h == kHessoptGaussNewton) && request == kStatusEvalHNoF) ||
                                  (h == TX_HESSOPT_PRODUCT && request == kStatusEvalHVNoF);
    const int32_t m = ctx->app_m;
    // The array holds the row multipliers first and the bound multipliers from index m on. The row
    // multiplier solves c + a * lambda = 0, cancelling the variable's cost: c = 6 and a = 2 give
    // -3. Without an objective there is no cost to cancel, so it becomes zero.
    const auto set = [&](int32_t var, int32_t row, double c, double a) {
        appLambda[m + var] = 0.0;
        appLambda[row] = withoutObjective ? 0.0 : -(c / a);
    };
    if (pd->singletonColRecords) {
        for (int32_t k = pd->nSingletonVars - 1; k >= 0; --k) {
            const SingletonColRecord& rec = pd->singletonColRecords[k];
            if (eliminatedAs(ctx, rec.var, kVarSingletonCol)) set(rec.var, rec.row, rec.objCoef, rec.coef);
        }
    }
    // N-ary rows are left as they are.
    if (pd->simpleSubstRecords) {
        for (int32_t k = pd->nSimpleSubst - 1; k >= 0; --k) {
            const SimpleSubstRecord& rec = pd->simpleSubstRecords[k];
            if (eliminatedAs(ctx, rec.elimVar, kVarSimpleSubst))
                set(rec.elimVar, rec.row, rec.elimObjCoef, rec.elimCoef);
        }
    }
}

int32_t presolveInitEliminatedVarStart(TX_context* ctx, PresolveData* pd, int32_t mode, bool push,
                                       double pushAmount) {
    // Appended variables can need a start value even with presolve switched off, as long as there
    // are complementarity pairs and linear constraints.
    const bool applies = ctx->options.presolve != 0 || (ctx->numCompPairs > 0 && ctx->numLinearCons > 0);
    if (!applies || !pd || !pd->singletonColRecords) return 0;
    int32_t changed = 0;
    for (int32_t k = pd->nSingletonVars - 1; k >= 0; --k) {
        const SingletonColRecord& rec = pd->singletonColRecords[k];
        const int32_t s = rec.var;
        // Handles variables that are still in the problem, in contrast to the routines above,
        // which need them removed. A mode other than 1 skips each record and the result is 0.
        if (mode != 1 || ctx->removedVar[s] || ctx->varRemovalKind[s] != kVarMpecSingleton || !appendedVariable(ctx, s))
            continue;
        const int32_t r = rec.row;
        // The row's lower side serves as its right-hand side. With a lower side of 5, a constant
        // of 1, one other term worth 2 and a coefficient of -1, the variable starts at (5 - 1 - 2)
        // / -1 = -2 before any push.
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
