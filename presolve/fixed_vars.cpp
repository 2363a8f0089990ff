// Fixed variables: removal of variables whose bounds have met, the rows they
// leave empty, and the restoration of their bound multipliers.
#include <algorithm>
#include <cmath>

#include "core/guard.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/snapshots.h"
#include "presolve/substitution_support.h"

namespace {

bool isIntegerType(int32_t type) { return type == 1 || type == 2; }

// A negative partner index means the variable belongs to no complementarity pair.
bool hasPartner(const TX_context* ctx, int32_t var) {
    return ctx->numCompPairs > 0 && ctx->varCompPartner && ctx->varCompPartner[var] >= 0;
}

// A value presolve may give the variable: the start point may move there, or
// the variable already starts there.
bool startAllowsShift(const TX_context* ctx, int32_t var, double value) {
    const int32_t initpt = ctx->effectivePresolveInitpt;
    if (initpt == 2) return true;
    if (initpt == 1 && ctx->varConClass && (ctx->varConClass[var] == -1 || ctx->varConClass[var] == 1)) return true;
    // From here on a start value the user supplied is respected. If the start is 3 and the bounds
    // have met at 5, the answer is false and presolveFixedVars leaves the variable in the problem.
    const bool given = ctx->noInitX == 0 && ctx->initXGiven && ctx->initXGiven[var];
    if (!given) return true;
    return relNearlyEqual(value, ctx->app_x[var], kPresolveExactTol) != 0;
}

// Step that removes one variable: with a single variable left its bounds
// collapse instead.
int removeFixedVar(TX_context* ctx, PresolveData* pd, int32_t var, double value) {
    // The problem is never reduced to zero variables here. The last one is neither marked removed
    // nor given a record, so there is nothing for pFixed to restore.
    if (ctx->pre_n <= 1) {
        ctx->presolveVarLo[var] = ctx->presolveVarUp[var] = value;
        ctx->workVarLo[var] = ctx->workVarUp[var] = value;
        return 0;
    }
    if (int rc = fixVarAndCheckRows(ctx, pd, var, value, kVarFixedByBounds); rc != 0) return rc;
    // fixVarAndCheckRows has just written the column snapshot. Closing the segment right after it
    // gives the record an index under which pFixed finds exactly this column.
    const int32_t segment = snapshotClose(ctx, pd->snapshots);
    // Every variable is fixed at most once: the n records suffice.
    if (!pd->fixedRecords || pd->nFixed >= pd->fixedRecordCapacity) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    FixedVarRecord* rec = &pd->fixedRecords[pd->nFixed];
    *rec = FixedVarRecord{var, value, segment};
    presolveStackPush(pd->stack, kOpFixedVar, pd->nFixed, rec);
    ++pd->nFixed;
    return 0;
}

// A complementarity partner of a variable fixed at a clearly positive value
// is zero.
int fixPartner(TX_context* ctx, PresolveData* pd, int32_t var) {
    if (!hasPartner(ctx, var)) return 0;
    const int32_t partner = ctx->varCompPartner[var];
    if (ctx->removedVar[partner]) return 0;
    const OptionsBlock& o = ctx->options;
    const double scale = ctx->feasScaleFactor > 0.0 ? ctx->feasScaleFactor : 1.0;
    // For a scale of 10, feastol 1e-6 and feastol_abs 1e-3 the threshold is 1e-5; it never falls
    // below 1e-6. A scale that is not positive counts as 1.
    const double threshold = std::max(1e-6, std::min(scale * o.feastol, o.feastol_abs));
    // Both presolve bounds of the variable were set to its fixed value just before this call, so
    // the lower one is that value.
    if (ctx->presolveVarLo[var] <= threshold) return 0;
    // A partner that cannot be zero makes the model infeasible.
    const double tol = o.presolve_tol;
    const double lo = ctx->presolveVarLo[partner];
    const double up = ctx->presolveVarUp[partner];
    // Intersects the partner's bounds with zero for the report: bounds 2 and 5 are reported as 2
    // and 0, which visibly cross.
    if (lo > tol || up < -tol) return reportCrossingBounds(ctx, pd, partner, std::max(lo, 0.0), std::min(up, 0.0));
    // This calls back into fixPartner for the partner, but the recursion ends there: the partner
    // now sits at 0, which is not above the threshold.
    return presolveFixVar(ctx, pd, partner, 0.0);
}

}  // namespace

// Sums the constant and the terms of fixed variables, whose value can be read from presolveVarLo
// because fixing makes both bounds equal. Variables removed by other means are left out. The range
// test relies on the fixing kinds being numbered contiguously from kVarFixedByBounds to
// kVarFixedByForcing.
double fixedRowActivity(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    const SparseRowStore* store = pd->rowStore;
    double activity = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t var = store->indices[p];
        const int32_t kind = ctx->varRemovalKind[var];
        if (ctx->removedVar[var] && kind >= kVarFixedByBounds && kind <= kVarFixedByForcing)
            activity += store->values[p] * ctx->presolveVarLo[var];
    }
    return activity;
}

void computeRowLengths(TX_context* ctx, PresolveData* pd, int32_t* rowLengths) {
    const SparseRowStore* store = pd->rowStore;
    for (int32_t r = 0; r < ctx->app_m; ++r) {
        // Rows that are not linear report their stored length, whatever has been removed from
        // them. A linear row with three entries, one removed and one zero, counts as 1.
        if (ctx->conType[r] != 1) {
            rowLengths[r] = static_cast<int32_t>(rowLength(store, r));
            continue;
        }
        int32_t count = 0;
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p)
            if (!ctx->removedVar[store->indices[p]] && store->values[p] != 0.0) ++count;
        rowLengths[r] = count;
    }
}

// Expects a row with no active entries, whose activity is therefore a constant. It can be dropped
// if that constant lies within the sides up to the tolerance; otherwise the model is infeasible
// and the row stays marked as present.
int presolveRemoveEmptyCon(TX_context* ctx, PresolveData* pd, int32_t row) {
    const double tol = ctx->options.presolve_tol;
    const double activity = fixedRowActivity(ctx, pd, row);
    const double lo = ctx->presolveConLo[row];
    const double up = ctx->presolveConUp[row];
    if ((isFiniteBound(ctx, lo) && activity < lo - tol) || (isFiniteBound(ctx, up) && activity > up + tol))
        return reportInfeasibleRow(ctx, pd, row, activity);
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "      Removing empty constraint %s: %g <= %g <= %g\n", presolveConLabel(ctx, row).c_str(),
                     lo, activity, up);
    markConRemoved(ctx, row, kConEmpty);
    return 0;
}

// Bounds and removal mark must be set before the rows are visited: the active count must no longer
// include this variable, and fixedRowActivity reads its value from presolveVarLo. A nonzero result
// means an emptied row was infeasible.
int fixVarAndCheckRows(TX_context* ctx, PresolveData* pd, int32_t var, double value, int32_t kind) {
    ctx->presolveVarLo[var] = ctx->presolveVarUp[var] = value;
    ctx->workVarLo[var] = ctx->workVarUp[var] = value;
    markVarRemoved(ctx, var, kind);
    const SparseRowStore* column = pd->columnView;
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var); ++p) {
        const int32_t row = column->indices[p];
        if (ctx->removedCon[row] || ctx->conType[row] != 1) continue;
        if (countActiveRowEntries(ctx, pd->rowStore, row, -1) > 0) continue;
        if (int rc = presolveRemoveEmptyCon(ctx, pd, row); rc != 0) return rc;
    }
    // The snapshot segment is left open for the caller to close. That lets applyForcingCon gather
    // several columns in one segment, while removeFixedVar closes after a single one.
    snapshotColumn(ctx, pd, var);
    return 0;
}

int presolveFixVar(TX_context* ctx, PresolveData* pd, int32_t var, double value) {
    if (int rc = removeFixedVar(ctx, pd, var, value); rc != 0) return rc;
    return fixPartner(ctx, pd, var);
}

int presolveFixedVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks) {
    const OptionsBlock& o = ctx->options;
    PresolveTimer timer(ctx, kTimerPresolveFixedVars);
    if (o.presolve_dbg >= 2) printMessage(ctx, "  ->Entering presolveFixedVars...\n");
    const double tol = presolveFixTol(ctx);
    // Integer variables of a diving subproblem stay in place unless the subsolve is set to fix
    // them.
    const bool keepIntegers = ctx->varTypes && ctx->divingSubproblem && !ctx->subsolveFixesIntegers;
    for (int32_t i = 0; i < ctx->app_n; ++i) {
        // Tested on each turn because fixPartner may have removed a later variable earlier in this
        // same loop.
        if (ctx->removedVar[i]) continue;
        const double lo = ctx->workVarLo[i];
        const double up = ctx->workVarUp[i];
        if (!isFiniteBound(ctx, lo) || !isFiniteBound(ctx, up)) continue;
        if ((coneMarks && coneMarks[i]) || (keepIntegers && isIntegerType(ctx->varTypes[i]))) continue;
        // A negative pass accepts just bounds that agree to the tight relative tolerance; other
        // passes use the wider fixing tolerance. The variable then takes its lower bound as value.
        const bool fixed = pass < 0 ? relNearlyEqual(lo, up, kPresolveExactTol) != 0 : nearlyEqual(lo, up, tol) != 0;
        if (!fixed || !startAllowsShift(ctx, i, lo)) continue;
        if (o.presolve_dbg >= 2)
            printMessage(ctx, "    Removing fixed variable %s=%g\n", presolveVarLabel(ctx, i).c_str(), lo);
        if (int rc = removeFixedVar(ctx, pd, i, lo); rc != 0) return rc;
        if (int rc = fixPartner(ctx, pd, i); rc != 0) return rc;
    }
    // A pair ends as soon as either of its variables is gone, whichever reduction removed it.
    for (int32_t p = 0; p < ctx->numCompPairs && ctx->removedCompPair; ++p)
        if (ctx->removedVar[ctx->compIndex1[p]] || ctx->removedVar[ctx->compIndex2[p]]) ctx->removedCompPair[p] = 1;
    return 0;
}

// Reads one column snapshot: a word for the objective coefficient, a word with the linear and
// nonlinear counts, then the entries. An objective of 4 and one linear entry of 2 whose row
// multiplier is 3 give 10. Nonlinear entries store a position in jacValues, so they use the
// current Jacobian. The position ends just past the column, ready for the next one in the segment.
double lagrangianGradFromColumn(TX_context* ctx, const PresolveData* pd, int32_t var, int64_t* position,
                                const double* multipliers) {
    const SnapshotStore* snap = pd->snapshots;
    int64_t p = *position;
    double g = snapshotInt(snap, p) == 1 ? snapshotWordDouble(snap, p) : (ctx->objGrad ? ctx->objGrad[var] : 0.0);
    const int32_t linear = snapshotInt(snap, p + 1);
    const int64_t nonlinear = snapshotWordInt(snap, p + 1);
    p += 2;
    for (int32_t k = 0; k < linear; ++k, ++p) g += snapshotWordDouble(snap, p) * multipliers[snapshotInt(snap, p)];
    for (int64_t k = 0; k < nonlinear; ++k, ++p) {
        const double jac = ctx->jacValues ? ctx->jacValues[snapshotWordInt(snap, p)] : 0.0;
        g += jac * multipliers[snapshotInt(snap, p)];
    }
    *position = p;
    return g;
}

// Sets the bound multiplier so that gradient plus multiplier is zero. The gradient uses the row
// multipliers as they stand in lambda, so rows in this column must have theirs restored first. A
// variable already put back is left alone.
void pFixed(TX_context* ctx, PresolveData* pd, const FixedVarRecord& rec, double* residual, double* lambda) {
    const int32_t j = rec.var;
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "  ->pFixed: %s, val=%e, removed=%d\n", presolveVarLabel(ctx, j).c_str(), rec.value,
                     ctx->removedVar[j]);
    if (!ctx->removedVar[j]) return;
    int64_t position = snapshotStart(pd->snapshots, rec.columnSnapshot);
    const double g = lagrangianGradFromColumn(ctx, pd, j, &position, lambda);
    lambda[ctx->app_m + j] = -g;
    residual[j] = 0.0;
    ctx->removedVar[j] = 0;
}
