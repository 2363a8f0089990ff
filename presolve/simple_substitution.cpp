// Simple substitution: every linear equality t x_h + o x_g = b with two
// variables left loses x_g := (b - t x_h) / o. x_g's bounds move onto x_h,
// its other rows take x_h in its place, and the row goes.
#include <cstdint>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/print.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolve_driver.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/singleton_cols.h"
#include "presolve/substitution.h"
#include "presolve/substitution_support.h"

namespace {

constexpr int kLowerSide = 1;
constexpr int kUpperSide = 2;

enum class Outcome { kSkipped, kSubstituted, kNeedsRoom };

struct Pair {
    int32_t row;
    int32_t kept;  // x_h
    int32_t elim;  // x_g
    double t;      // x_h's coefficient
    double o;      // x_g's coefficient
    double b;
};

// The two variables of row j (store order) when it has exactly two left.
bool twoVariables(const TX_context* ctx, const SparseRowStore* store, int32_t j, int32_t* vars, double* coefs) {
    int32_t count = 0;
    for (int64_t p = rowStart(store, j); p < rowEnd(store, j); ++p) {
        const int32_t k = store->indices[p];
        if (ctx->removedVar[k]) continue;
        if (count == 2) return false;
        vars[count] = k;
        coefs[count] = store->values[p];
        ++count;
    }
    return count == 2;
}

void printSubstitution(TX_context* ctx, const char* what, const Pair& s) {
    if (ctx->options.presolve_dbg < 2) return;
    printMessage(ctx, "%s%s: %s := (%g - %g * %s) / %g\n", what, presolveConLabel(ctx, s.row).c_str(),
                 presolveVarLabel(ctx, s.elim).c_str(), s.b, s.t, presolveVarLabel(ctx, s.kept).c_str(), s.o);
}

// x_g's bounds through the row become x_h's where they are tighter; each
// change leaves a bound record with the row.
void transferBounds(TX_context* ctx, PresolveData* pd, const Pair& s) {
    const double c1 = boundThroughDoubleton(ctx, s.o, s.t, s.kept, s.b, ctx->presolveVarLo[s.elim], true);
    const double c2 = boundThroughDoubleton(ctx, s.o, s.t, s.kept, s.b, ctx->presolveVarUp[s.elim], false);
    // x_h = (b - o x_g) / t falls as x_g rises when t o > 0.
    const bool falling = s.t * s.o > 0.0;
    const double newLo = falling ? c2 : c1;
    const double newUp = falling ? c1 : c2;
    if (newLo > ctx->presolveVarLo[s.kept])
        tightenPresolveBound(ctx, pd, kLowerSide, s.kept, newLo, s.row, s.t > 0.0 ? kLowerSide : kUpperSide, s.t);
    if (newUp < ctx->presolveVarUp[s.kept])
        tightenPresolveBound(ctx, pd, kUpperSide, s.kept, newUp, s.row, s.t > 0.0 ? kUpperSide : kLowerSide, s.t);
}

// Row z had x_g with coefficient a: it takes x_h with d = -(t / o) a and
// its sides move by a b / o.
void rewriteRow(TX_context* ctx, PresolveData* pd, const Pair& s, int32_t z, double a) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    const double d = -(s.t / s.o) * a;
    if (dbg)
        printMessage(ctx, "      Coefficient increment: %s: %s -> %g\n", presolveConLabel(ctx, z).c_str(),
                     presolveVarLabel(ctx, s.kept).c_str(), d);
    const double zeroTol = o.presolveop_substitution_zero_tol;
    // Both stores take the same sum, so that they drop the same entries.
    substituteInRow(ctx, pd->rowStore, z, s.elim, s.kept, d, zeroTol);
    addToRowEntry(ctx, pd->columnView, s.kept, z, d, zeroTol);
    if (s.b != 0.0) {
        const double shift = a * s.b / s.o;
        const int32_t kind = ctx->conBoundKinds ? ctx->conBoundKinds[z] : kBoundRange;
        // A side presolve dropped stays infinite.
        double& lo = ctx->presolveConLo[z];
        if ((kind == kBoundLowerOnly || kind == kBoundRange || kind == kBoundFixed) && isFiniteBound(ctx, lo)) {
            if (dbg)
                printMessage(ctx, "      LHS update: %s: %g -> %g\n", presolveConLabel(ctx, z).c_str(), lo, lo - shift);
            lo -= shift;
        }
        double& up = ctx->presolveConUp[z];
        if ((kind == kBoundUpperOnly || kind == kBoundRange || kind == kBoundFixed) && isFiniteBound(ctx, up)) {
            if (dbg)
                printMessage(ctx, "      RHS update: %s: %g -> %g\n", presolveConLabel(ctx, z).c_str(), up, up - shift);
            up -= shift;
        }
    }
    pd->rowUsed[z] = 1;
}

// 0, or -205 when x_g's bounds leave x_h no value.
int substitute(TX_context* ctx, PresolveData* pd, const Pair& s) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (pd->nSimpleSubst >= ctx->app_m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    printSubstitution(ctx, "    ->Substitution from ", s);
    transferBounds(ctx, pd, s);
    // Crossed bounds would reach the algorithm as a model it cannot start on.
    if (int rc = settleCrossedPresolveBounds(ctx, pd, s.kept); rc != 0) return rc;

    const double cg = pd->objCoef[s.elim];
    // The record owns its column list only once it is on the stack.
    OwnedIndexValueList column = collectColumnEntries(ctx, pd->columnView, s.elim, s.row);
    SimpleSubstRecord* rec = &pd->simpleSubstRecords[pd->nSimpleSubst];
    const double keptLo = ctx->presolveVarLo[s.kept];
    const double keptUp = ctx->presolveVarUp[s.kept];
    *rec = SimpleSubstRecord{s.row, s.elim, s.kept, keptLo, keptUp, s.o, cg, s.t, s.b, 0, nullptr, nullptr};
    markVarRemoved(ctx, s.elim, kVarSimpleSubst);
    markConRemoved(ctx, s.row, kConSimpleSubstRow);

    double& ch = pd->objCoef[s.kept];
    const double before = ch;
    ch -= cg * s.t / s.o;
    if (dbg && ch != before)
        printMessage(ctx, "      Objective update: %s: %g -> %g\n", presolveVarLabel(ctx, s.kept).c_str(), before, ch);
    for (int32_t k = 0; k < column->count; ++k) rewriteRow(ctx, pd, s, column->indices[k], column->values[k]);
    clearStoreRow(pd->columnView, s.elim);
    clearStoreRow(pd->rowStore, s.row);

    if (presolveStackPush(pd->stack, kOpSimpleSubst, pd->nSimpleSubst, rec) == 0) {
        rec->column = column.release();
        ++pd->nSimpleSubst;
    }
    return 0;
}

// The outcome for row j; *rc receives -205 when the row proves the model
// infeasible.
Outcome trySimpleSubstitution(TX_context* ctx, PresolveData* pd, int32_t j, int* rc) {
    if (!isSubstitutionEquality(ctx, j)) return Outcome::kSkipped;
    int32_t vars[2];
    double coefs[2];
    if (!twoVariables(ctx, pd->rowStore, j, vars, coefs)) return Outcome::kSkipped;
    for (int k = 0; k < 2; ++k)
        if (!isSubstitutionVar(ctx, vars[k]) || coefs[k] == 0.0) return Outcome::kSkipped;
    if (startPointForbidsRow(ctx, pd, j)) return Outcome::kSkipped;
    const double b = ctx->presolveConLo[j] - fixedRowActivity(ctx, pd, j);

    // The row's second variable first: with equal merits it is the one to go.
    const int32_t list[2] = {vars[1], vars[0]};
    const double listCoefs[2] = {coefs[1], coefs[0]};
    const int32_t g = chooseSubstitutionVar(ctx, pd, j, 2, list, listCoefs, pd->columnView, false, false, nullptr);
    if (g < 0) return Outcome::kSkipped;
    const Pair s{j, list[1 - g], list[g], listCoefs[1 - g], listCoefs[g], b};

    if (!columnFillinFits(ctx, pd, j, s.kept, s.elim, pd->columnView, true)) {
        printSubstitution(ctx, "    -> Impossible to apply simple substitution from ", s);
        return Outcome::kNeedsRoom;
    }
    const int32_t pairVars[2] = {s.kept, s.elim};
    const double pairCoefs[2] = {s.t, s.o};
    if (!substitutionStable(ctx, j, 2, pairVars, pairCoefs, s.elim, s.o, pd->columnView)) {
        printSubstitution(ctx, "    -> Skipped simple substitution (numerical stability): ", s);
        return Outcome::kSkipped;
    }
    *rc = substitute(ctx, pd, s);
    return Outcome::kSubstituted;
}

void freeSimpleSubstRecord(SimpleSubstRecord& rec) {
    freeArray(&rec.jacPositions);
    freeIndexValueList(rec.column);
    rec.column = nullptr;
}

}  // namespace

SimpleSubstRecord* allocSimpleSubstRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<SimpleSubstRecord>(ctx, count);
}

void freeSimpleSubstRecords(PresolveData* pd) {
    if (!pd->simpleSubstRecords) return;
    for (int32_t k = 0; k < pd->nSimpleSubst; ++k) freeSimpleSubstRecord(pd->simpleSubstRecords[k]);
    freeArray(&pd->simpleSubstRecords);
}

int presolveSimpleSubstitution(TX_context* ctx, PresolveData* pd) {
    if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "  ->Entering presolveSimpleSubstitution...\n");
    PresolveTimer timer(ctx, kTimerPresolveSimpleSubst);
    if (!pd->simpleSubstRecords || !anyLinearVariable(ctx)) return 0;
    // Only a lack of room makes another scan, after the stores grew by what
    // the scan asked for; every scan visits all rows again.
    for (;;) {
        presolveResetJacobianBuffers(ctx, pd);
        if (!pd->rowStore || pd->rowStore->nRows == 0) return 0;
        bool retry = false;
        for (int32_t j = 0; j < ctx->app_m; ++j) {
            int rc = 0;
            if (trySimpleSubstitution(ctx, pd, j, &rc) == Outcome::kNeedsRoom) retry = true;
            if (rc != 0) return rc;
        }
        if (!retry || !storeGrowthRequested(pd)) return 0;
    }
}

void pSimpleSubstitution(TX_context* ctx, const SimpleSubstRecord* rec, double* residual, double* lambda) {
    if (!rec) return;
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "  ->PostProcess SimpleSubstitution: %s, substi=%s stay=%s\n",
                     presolveConLabel(ctx, rec->row).c_str(), presolveVarLabel(ctx, rec->elimVar).c_str(),
                     presolveVarLabel(ctx, rec->keptVar).c_str());
    recoverRowMultiplier(ctx, residual, lambda, rec->row, rec->elimVar, rec->elimObjCoef, rec->elimCoef, rec->column);
}
