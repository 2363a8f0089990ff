// N-ary substitution: an implied-free variable x_w of a linear equality with
// three or more variables leaves through it, x_w := (b - sum a_k x_k) / a_w.
// Its bounds go (its rows imply them), every other row of x_w takes the
// row's other variables, and the row goes; within the fill-in limit and the
// stability test, shortest rows first.
#include <cstdint>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/sort.h"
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

enum class Outcome { kSkipped, kSubstituted, kNeedsRoom };

// A row n-ary substitution may use: an equality of at least three linear,
// unpaired variables that the start point does not forbid.
bool isNaryCandidate(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    if (!isSubstitutionEquality(ctx, row)) return false;
    const SparseRowStore* store = pd->rowStore;
    int32_t active = 0;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        if (ctx->removedVar[k]) continue;
        if (!isSubstitutionVar(ctx, k)) return false;
        ++active;
    }
    return active >= 3 && !startPointForbidsRow(ctx, pd, row);
}

struct Elimination {
    int32_t row;
    int32_t pos;  // of x_w in the row list
    int32_t var;  // x_w
    double a;     // its coefficient
    double b;
    const IndexValueList* list;
};

void printSubstitution(TX_context* ctx, const PresolveData* pd, const Elimination& e) {
    const IndexValueList& l = *e.list;
    printMessage(ctx, "    ->Substitution");
    printMessage(ctx, " from %s: %s := (%g", presolveConLabel(ctx, e.row).c_str(), presolveVarLabel(ctx, e.var).c_str(),
                 e.b);
    for (int32_t k = 0; k < l.count; ++k)
        if (k != e.pos) printMessage(ctx, " %+g %s", -l.values[k], presolveVarLabel(ctx, l.indices[k]).c_str());
    printMessage(ctx, ") / %g (involved constraints=%d)\n", e.a,
                 static_cast<int>(rowLength(pd->columnView, e.var) - 1));
}

// x_w's bounds are about to go: the rows that implied them must keep
// implying them through bounds the presolved problem has.
void keepImpliedBounds(TX_context* ctx, PresolveData* pd, int32_t var) {
    const bool finiteLo = isFiniteBound(ctx, ctx->presolveVarLo[var]);
    const bool finiteUp = isFiniteBound(ctx, ctx->presolveVarUp[var]);
    if (!finiteLo && !finiteUp) return;
    double lower = 0.0, upper = 0.0;
    int32_t lowerRow = -1, lowerSide = 0, upperRow = -1, upperSide = 0;
    impliedBoundsWithRows(ctx, pd, var, &lower, &upper, &lowerRow, &lowerSide, &upperRow, &upperSide);
    if (finiteLo && lowerRow >= 0) restoreImpliedBounds(ctx, pd, var, lowerRow, lowerSide);
    if (finiteUp && upperRow >= 0) restoreImpliedBounds(ctx, pd, var, upperRow, upperSide);
}

// Row r had x_w with coefficient mw: it becomes row r - (mw / a_w) row X.
void eliminateFromRow(TX_context* ctx, PresolveData* pd, const Elimination& e, int32_t r, double mw) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    const IndexValueList& l = *e.list;
    if (dbg) {
        printMessage(ctx, "      Coefficient increments: %s:", presolveConLabel(ctx, r).c_str());
        for (int32_t k = 0; k < l.count; ++k)
            if (k != e.pos)
                printMessage(ctx, " %+g %s", -mw * l.values[k] / e.a, presolveVarLabel(ctx, l.indices[k]).c_str());
        printMessage(ctx, "\n");
    }
    const double zeroTol = o.presolveop_substitution_zero_tol;
    eliminateWithRow(ctx, pd->rowStore, r, e.pos, mw, l.count, l.indices, l.values, zeroTol);
    // The column view takes the very sums the row store took.
    for (int32_t k = 0; k < l.count; ++k)
        if (k != e.pos) addToRowEntry(ctx, pd->columnView, l.indices[k], r, -(l.values[k] / e.a) * mw, zeroTol);
    if (e.b != 0.0) {
        const double shift = mw * e.b / e.a;
        const int32_t kind = ctx->conBoundKinds ? ctx->conBoundKinds[r] : kBoundRange;
        // A side presolve dropped stays infinite.
        double& lo = ctx->presolveConLo[r];
        if ((kind == kBoundFixed || kind == kBoundLowerOnly || kind == kBoundRange) && isFiniteBound(ctx, lo)) {
            if (dbg)
                printMessage(ctx, "      LHS update: %s: %e -> %e\n", presolveConLabel(ctx, r).c_str(), lo, lo - shift);
            lo -= shift;
        }
        double& up = ctx->presolveConUp[r];
        if ((kind == kBoundFixed || kind == kBoundUpperOnly || kind == kBoundRange) && isFiniteBound(ctx, up)) {
            if (dbg)
                printMessage(ctx, "      RHS update: %s: %e -> %e\n", presolveConLabel(ctx, r).c_str(), up, up - shift);
            up -= shift;
        }
    }
    pd->rowUsed[r] = 1;
    updateRowActivityBounds(ctx, pd, r);
}

void substitute(TX_context* ctx, PresolveData* pd, const Elimination& e, OwnedIndexValueList& list) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (pd->nNarySubst >= ctx->app_m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    if (dbg) printSubstitution(ctx, pd, e);
    keepImpliedBounds(ctx, pd, e.var);

    const double cw = pd->objCoef[e.var];
    // The record owns its lists only once it is on the stack.
    OwnedIndexValueList column = collectColumnEntries(ctx, pd->columnView, e.var, e.row);
    NarySubstRecord* rec = &pd->naryRecords[pd->nNarySubst];
    *rec = NarySubstRecord{e.row, e.pos, cw, e.b, nullptr, nullptr, 0, nullptr};
    markVarRemoved(ctx, e.var, kVarNarySubst);
    markConRemoved(ctx, e.row, kConNarySubstRow);

    const IndexValueList& l = *e.list;
    if (cw != 0.0) {
        for (int32_t k = 0; k < l.count; ++k) {
            if (k == e.pos) continue;
            double& ck = pd->objCoef[l.indices[k]];
            const double before = ck;
            ck -= cw * l.values[k] / e.a;
            if (dbg && ck != before)
                printMessage(ctx, "      Objective update: %s: %g -> %g\n", presolveVarLabel(ctx, l.indices[k]).c_str(),
                             before, ck);
        }
    }
    for (int32_t k = 0; k < column->count; ++k) eliminateFromRow(ctx, pd, e, column->indices[k], column->values[k]);
    clearStoreRow(pd->columnView, e.var);
    clearStoreRow(pd->rowStore, e.row);

    if (presolveStackPush(pd->stack, kOpNarySubst, pd->nNarySubst, rec) == 0) {
        rec->rowEntries = list.release();
        rec->columnEntries = column.release();
        ++pd->nNarySubst;
    }
}

Outcome tryNarySubstitution(TX_context* ctx, PresolveData* pd, int32_t row, int32_t* notImpliedFree) {
    // The row may have changed since it became a candidate.
    if (!isNaryCandidate(ctx, pd, row)) return Outcome::kSkipped;
    const double b = ctx->presolveConLo[row] - fixedRowActivity(ctx, pd, row);
    OwnedIndexValueList list = collectRowEntries(ctx, pd->rowStore, row, -1);
    const SparseRowStore* columnView = pd->columnView;
    const int32_t g = chooseSubstitutionVar(ctx, pd, row, list->count, list->indices, list->values, columnView, true,
                                            true, notImpliedFree);
    if (g < 0) return Outcome::kSkipped;
    const Elimination e{row, g, list->indices[g], list->values[g], b, list.get()};
    // An explicit zero is no pivot.
    if (e.a == 0.0) return Outcome::kSkipped;

    // Every check runs, so that all the room missing is asked for at once.
    bool fits = rowFillinFits(ctx, pd, row, e.var, list->count, list->indices, true) != 0;
    for (int32_t k = 0; k < list->count; ++k)
        if (k != g && !columnFillinFits(ctx, pd, row, list->indices[k], e.var, columnView, true)) fits = false;
    if (!fits) return Outcome::kNeedsRoom;
    if (!substitutionStable(ctx, row, list->count, list->indices, list->values, e.var, e.a, columnView)) {
        if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "    -> Skipped substitution (numerical stability)");
        return Outcome::kSkipped;
    }
    substitute(ctx, pd, e, list);
    return Outcome::kSubstituted;
}

void freeNarySubstRecord(NarySubstRecord& rec) {
    freeArray(&rec.jacPositions);
    freeIndexValueList(rec.columnEntries);
    rec.columnEntries = nullptr;
    freeIndexValueList(rec.rowEntries);
    rec.rowEntries = nullptr;
}

}  // namespace

NarySubstRecord* allocNarySubstRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<NarySubstRecord>(ctx, count);
}

void freeNarySubstRecords(PresolveData* pd) {
    if (!pd->naryRecords) return;
    for (int32_t k = 0; k < pd->nNarySubst; ++k) freeNarySubstRecord(pd->naryRecords[k]);
    freeArray(&pd->naryRecords);
}

int presolveSubstitution(TX_context* ctx, PresolveData* pd) {
    PresolveTimer timer(ctx, kTimerPresolveSubst);
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering presolveSubstitution...\n");
    if (!pd->naryRecords || !anyLinearVariable(ctx)) return 0;
    computeRowActivityBounds(ctx, pd);
    const int32_t m = ctx->app_m;
    TrackedArray<int32_t> notImpliedFree(ctx, countOf(ctx->app_n));
    TrackedArray<int32_t> rows(ctx, countOf(m));
    TrackedArray<int32_t> keys(ctx, countOf(m));
    int32_t candidates = 0;
    for (int32_t r = 0; r < m; ++r) {
        if (!isNaryCandidate(ctx, pd, r)) continue;
        rows[static_cast<size_t>(candidates)] = r;
        keys[static_cast<size_t>(candidates)] = countActiveRowEntries(ctx, pd->rowStore, r, -1);
        ++candidates;
    }
    // Shortest rows first keeps the fill-in small.
    if (candidates > 1) quickSortIntIdx(keys.data(), rows.data(), 0, candidates - 1);
    // Only a lack of room makes another scan, after the stores grew by what
    // the scan asked for; the order stays, and rows removed meanwhile fail
    // their checks.
    for (;;) {
        presolveResetJacobianBuffers(ctx, pd);
        if (candidates == 0) break;
        bool retry = false;
        for (int32_t k = 0; k < candidates; ++k)
            if (tryNarySubstitution(ctx, pd, rows[static_cast<size_t>(k)], notImpliedFree.data()) ==
                Outcome::kNeedsRoom)
                retry = true;
        if (!retry || !storeGrowthRequested(pd)) break;
    }
    if (dbg)
        printMessage(ctx, "  ->Leaving presolveSubstitution: No implied-free: %d / Too large fillin: %d \n",
                     static_cast<int>(pd->nNoImpliedFree), static_cast<int>(pd->nTooLargeFillin));
    return 0;
}

void restoreImpliedBounds(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, int32_t side) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    const SparseRowStore* store = pd->rowStore;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        if (k == var || ctx->removedVar[k]) continue;
        const double d = store->values[p];
        // Side -1: the row's upper bound through its smallest activity, which
        // took the lower bounds of positive terms and the upper of negative ones.
        if ((d > 0.0 && side == -1) || (d < 0.0 && side == 1)) {
            if (ctx->workVarLo[k] > ctx->presolveVarLo[k]) {
                if (dbg)
                    printMessage(ctx, "      Inf raised: %s: %g -> %g (from previous deduction)\n",
                                 presolveVarLabel(ctx, k).c_str(), ctx->presolveVarLo[k], ctx->workVarLo[k]);
                ctx->presolveVarLo[k] = ctx->workVarLo[k];
            }
        } else if ((d > 0.0 && side == 1) || (d < 0.0 && side == -1)) {
            if (ctx->presolveVarUp[k] > ctx->workVarUp[k]) {
                if (dbg)
                    printMessage(ctx, "      Sup lowered: %s: %g -> %g (from previous deduction)\n",
                                 presolveVarLabel(ctx, k).c_str(), ctx->presolveVarUp[k], ctx->workVarUp[k]);
                ctx->presolveVarUp[k] = ctx->workVarUp[k];
            }
        }
    }
}

void pSubstitution(TX_context* ctx, const NarySubstRecord* rec, double* residual, double* lambda) {
    if (!rec || !rec->rowEntries) return;
    const int32_t var = rec->rowEntries->indices[rec->position];
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "  ->PostProcess Substitution: %s, substi=%s\n", presolveConLabel(ctx, rec->row).c_str(),
                     presolveVarLabel(ctx, var).c_str());
    recoverRowMultiplier(ctx, residual, lambda, rec->row, var, rec->objCoef, rec->rowEntries->values[rec->position],
                         rec->columnEntries);
}
