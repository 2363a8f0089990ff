// Forcing constraints: linear rows whose implied activity range touches one
// of their sides, so that every variable of the row sits at one of its
// bounds; rows whose sides the implied range makes redundant; and the
// restoration of their multipliers.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/snapshots.h"

namespace {

// These values serve both as the record's bound type and as the removal kind passed to
// markConRemoved.
constexpr int32_t kForcingLower = 2;
constexpr int32_t kForcingUpper = 3;
constexpr int32_t kImpliedFree = 4;

// A side without a finite limit is held as -DBL_MAX or DBL_MAX.
struct ImpliedRange {
    double lo;
    double up;
    bool eligible;  // no complementarity or cone variable: the row may force
};

// Finds the smallest and largest activity the variable bounds permit. For 1 + 2x - 3y with x in
// [0, 4] and y in [1, 2] the range is 1 + 0 - 6 = -5 to 1 + 8 - 3 = 6. Fixed variables need no
// special case, since their equal bounds add the same amount to both ends.
ImpliedRange impliedRange(const TX_context* ctx, const PresolveData* pd, int32_t row, const int32_t* coneMarks) {
    const SparseRowStore* store = pd->rowStore;
    const double constant = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    double lo = constant;
    double up = constant;
    bool loInfinite = false;
    bool upInfinite = false;
    bool eligible = true;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        const double a = store->values[p];
        // Tested before zero coefficients are skipped, so even a zero entry of such a variable
        // keeps the row from forcing.
        if ((ctx->numCompPairs > 0 && ctx->varCompPartner && ctx->varCompPartner[k] >= 0) ||
            (coneMarks && coneMarks[k]))
            eligible = false;
        if (a == 0.0) continue;
        const double toLo = a > 0.0 ? ctx->presolveVarLo[k] : ctx->presolveVarUp[k];
        const double toUp = a > 0.0 ? ctx->presolveVarUp[k] : ctx->presolveVarLo[k];
        // One infinite bound settles this end of the range but not the other, so each end has its
        // own flag.
        if (!loInfinite) {
            if (isFiniteBound(ctx, toLo))
                lo += a * toLo;
            else
                loInfinite = true;
        }
        if (!upInfinite) {
            if (isFiniteBound(ctx, toUp))
                up += a * toUp;
            else
                upInfinite = true;
        }
    }
    return ImpliedRange{loInfinite ? -DBL_MAX : lo, upInfinite ? DBL_MAX : up, eligible};
}

int reportUnsatisfiable(TX_context* ctx, PresolveData* pd, int32_t row, double violation) {
    if (const char* name = ctx->conNames ? ctx->conNames[row] : nullptr)
        printMessage(ctx, "Tarvex presolver has deduced that constraint %s cannot be satisfied.\n", name);
    else
        printMessage(ctx, "Tarvex presolver has deduced that constraint c[%d] cannot be satisfied.\n", row);
    setPresolveError(pd, kErrComponentConstraint, row, TX_RC_INFEAS_CON_BOUNDS, violation);
    return TX_RC_INFEAS_CON_BOUNDS;
}

// Asks about the host's sides, not the presolved ones: presolveForcingCons sets those equal once a
// row has forced, which would make an inequality look like an equality.
bool isEqualityRow(const TX_context* ctx, int32_t row) {
    if (ctx->conBoundKinds) return ctx->conBoundKinds[row] == kBoundFixed;
    return ctx->app_cLoBnds[row] == ctx->app_cUpBnds[row];
}

}  // namespace

// Removes one row, either as forcing, with its variables fixed at the bounds that attain the side,
// or as implied free, with no variable touched. The record starts with snapshot -1 and gets its
// real index at the end, so an early error return leaves it without one.
int applyForcingCon(TX_context* ctx, PresolveData* pd, int32_t row, int32_t boundType) {
    if (!pd->forcingRecords || pd->nForcing >= ctx->app_m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    ForcingRecord* rec = &pd->forcingRecords[pd->nForcing];
    *rec = ForcingRecord{row, boundType, -1};
    presolveStackPush(pd->stack, kOpForcingCon, pd->nForcing, rec);
    ++pd->nForcing;
    const bool forcing = boundType == kForcingLower || boundType == kForcingUpper;
    if (forcing) snapshotRow(ctx, pd, row);
    // The row has to be marked before its variables are fixed. fixVarAndCheckRows skips removed
    // rows; otherwise it would treat this one as an empty row once its last variable went.
    markConRemoved(ctx, row, boundType);
    if (forcing) {
        // One column snapshot follows the row snapshot for each of its
        // entries, in the same order: the handler reads them in step.
        const SparseRowStore* store = pd->rowStore;
        const bool dbg = ctx->options.presolve_dbg >= 2;
        for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
            const int32_t k = store->indices[p];
            const double a = store->values[p];
            if (ctx->removedVar[k]) continue;
            if (a == 0.0 || ctx->pre_n < 2) {
                // Not forced (or the last variable, which stays in the problem).
                if (a != 0.0) {
                    const bool atUpper = (a > 0.0) == (boundType == kForcingLower);
                    const double bound = atUpper ? ctx->presolveVarUp[k] : ctx->presolveVarLo[k];
                    ctx->presolveVarLo[k] = ctx->presolveVarUp[k] = bound;
                }
                // The variable stays, but its column is still written, because pForcing reads one
                // column for each entry of the row snapshot.
                snapshotColumn(ctx, pd, k);
                continue;
            }
            // At the lower side the row can just reach its limit at its maximum, so positive
            // coefficients need upper bounds and negative ones lower bounds. For 2x - 3y >= 8 with
            // x <= 4 and y >= 0 this gives x = 4 and y = 0. At the upper side the choice is
            // reversed.
            const bool atUpper = (a > 0.0) == (boundType == kForcingLower);
            const double bound = atUpper ? ctx->presolveVarUp[k] : ctx->presolveVarLo[k];
            if (dbg)
                printMessage(ctx,
                             atUpper ? "      Forcing variable %s at up=%g\n" : "      Forcing variable %s at lo=%g\n",
                             presolveVarLabel(ctx, k).c_str(), bound);
            if (int rc = fixVarAndCheckRows(ctx, pd, k, bound, kVarFixedByForcing); rc != 0) return rc;
        }
        // Row and columns share a single segment, which is what lets the record reach them through
        // one index.
        rec->rowSnapshot = snapshotClose(ctx, pd->snapshots);
    }
    return 0;
}

int presolveForcingCons(TX_context* ctx, PresolveData* pd, const int32_t* coneMarks, int32_t* rowLengths,
                        double* impliedLo, double* impliedUp) {
    const int32_t m = ctx->app_m;
    if (m == 0) return 0;
    const OptionsBlock& o = ctx->options;
    PresolveTimer timer(ctx, kTimerPresolveForcingCons);
    const bool dbg = o.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering presolveForcingCons...\n");
    const double tol = o.presolve_tol;
    const double t = presolveFixTol(ctx);
    int32_t forcing = 0;
    int32_t impliedFree = 0;
    for (int32_t i = 0; i < m; ++i) {
        // Rows not examined get an unlimited range, so the arrays hold a valid entry for each row.
        if (ctx->conType[i] != 1 || ctx->removedCon[i]) {
            impliedLo[i] = -DBL_MAX;
            impliedUp[i] = DBL_MAX;
            continue;
        }
        // Uses the current presolved bounds, so variables fixed by an earlier forcing row already
        // narrow the range of this one.
        const ImpliedRange range = impliedRange(ctx, pd, i, coneMarks);
        impliedLo[i] = range.lo;
        impliedUp[i] = range.up;
        // These are references: the assignments below change the presolved sides themselves.
        double& cLo = ctx->presolveConLo[i];
        double& cUp = ctx->presolveConUp[i];
        const bool hasLo = isFiniteBound(ctx, cLo);
        const bool hasUp = isFiniteBound(ctx, cUp);
        // With a lower side of 10 and an implied maximum of 7 the violation is 3. Both
        // infeasibility tests come before the forcing tests, which would otherwise see a side that
        // cannot be reached.
        if (hasLo && range.up < cLo - tol) return reportUnsatisfiable(ctx, pd, i, cLo - range.up);
        if (hasUp && range.lo > cUp + tol) return reportUnsatisfiable(ctx, pd, i, range.lo - cUp);

        if (hasLo && range.eligible && relNearlyEqual(range.up, cLo, t)) {
            if (dbg) {
                printMessage(ctx, "Presolve detected forcing constraint %s at lower bound...\n",
                             presolveConLabel(ctx, i).c_str());
                printMessage(ctx, "   daCLoBnd[%d]=%e, daCUpBnd[%d]=%e, cUpImplied[%d]=%e\n", i, cLo, i, cUp, i,
                             range.up);
            }
            if (int rc = applyForcingCon(ctx, pd, i, kForcingLower); rc != 0) return rc;
            // The forced activity equals the lower side, so the upper side is drawn down to it.
            // This follows the call, after the row has been recorded.
            cUp = cLo;
            ++forcing;
            continue;
        }
        if (hasUp && range.eligible && relNearlyEqual(range.lo, cUp, t)) {
            if (dbg) {
                printMessage(ctx, "Presolve detected forcing constraint %s at upper bound...\n",
                             presolveConLabel(ctx, i).c_str());
                printMessage(ctx, "   daCLoBnd[%d]=%e, daCUpBnd[%d]=%e, cLoImplied[%d]=%e\n", i, cLo, i, cUp, i,
                             range.lo);
            }
            if (int rc = applyForcingCon(ctx, pd, i, kForcingUpper); rc != 0) return rc;
            cLo = cUp;
            ++forcing;
            continue;
        }
        // Sides the implied range already keeps are redundant.
        if (cUp >= range.up) cUp = DBL_MAX;
        if (range.lo >= cLo) cLo = -DBL_MAX;
        if (!isFiniteBound(ctx, cLo) && !isFiniteBound(ctx, cUp) && !ctx->removedCon[i]) {
            if (dbg) printMessage(ctx, "    Removing implied free constraint %s\n", presolveConLabel(ctx, i).c_str());
            if (int rc = applyForcingCon(ctx, pd, i, kImpliedFree); rc != 0) return rc;
            ++impliedFree;
        }
    }
    int32_t emptied = 0;
    // Implied free rows remove no variable, so the lengths need recounting just after a forcing
    // row.
    if (forcing > 0) {
        computeRowLengths(ctx, pd, rowLengths);
        for (int32_t i = 0; i < m; ++i) {
            if (rowLengths[i] != 0 || ctx->removedCon[i]) continue;
            if (ctx->conType[i] > 1) {
                if (dbg) printMessage(ctx, "TBD: FOUND EMPTY NONLINEAR CONSTRAINT - CHECK FEASIBILTY!\n");
            } else if (ctx->conType[i] == 1) {
                if (int rc = presolveRemoveEmptyCon(ctx, pd, i); rc != 0) return rc;
                ++emptied;
            }
        }
    }
    // Linear rows that fixVarAndCheckRows emptied on the way are already marked removed and are
    // not part of this count.
    return forcing + impliedFree + emptied;
}

void pForcing(TX_context* ctx, PresolveData* pd, const ForcingRecord& rec, double* residual, double* lambda) {
    const int32_t r = rec.con;
    const int32_t t = rec.boundType;
    const int32_t m = ctx->app_m;
    if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "  ->Forcing: cIndex=%d, bndType=%d\n", r, t);
    // Cleared before the gradients are formed, so that the row's old multiplier cannot enter them.
    // For an implied free row zero is also the final value.
    lambda[r] = 0.0;
    if (!ctx->removedCon[r]) return;
    if ((t == kForcingLower || t == kForcingUpper) && rec.rowSnapshot >= 0) {
        const SnapshotStore* snap = pd->snapshots;
        const int64_t start = snapshotStart(snap, rec.rowSnapshot);
        const int64_t count = snapshotWordInt(snap, start);
        // The row part is one count word followed by its entries. Starting at 20 with 3 entries,
        // the entries are at 21 to 23 and the first column at 24.
        int64_t column = start + 1 + count;  // the column snapshots follow the row
        const bool maximise = ctx->objectiveGoal == 1;
        // The side the row sits at bounds the multiplier's sign: the smallest
        // (or largest) multiplier that keeps every forced bound multiplier
        // on its side.
        const bool takeMin = (!maximise && t == kForcingLower) || (maximise && t == kForcingUpper);
        // An inequality starts from zero, so the multiplier cannot take the wrong sign. An
        // equality may have either sign, so it starts from the extreme that the first entry
        // replaces.
        double d = 0.0;
        if (isEqualityRow(ctx, r)) d = takeMin ? DBL_MAX : -DBL_MAX;
        for (int64_t e = 0; e < count; ++e) {
            const int32_t k = snapshotInt(snap, start + 1 + e);
            const double a = snapshotWordDouble(snap, start + 1 + e);
            // Must be called even for a zero coefficient, because it moves the position on to the
            // next column.
            const double g = lagrangianGradFromColumn(ctx, pd, k, &column, lambda);
            // A variable the row does not involve keeps what the algorithm gave it.
            if (a == 0.0) continue;
            lambda[m + k] = 0.0;
            // The residual array holds the gradient until the second loop, which needs it again
            // once d is known.
            residual[k] = g;
            const double l = -g / a;
            // Each candidate l would make one bound multiplier zero. Taking the minimum with g =
            // 6, a = 2 and g = -4, a = 1 gives candidates -3 and 4, so an inequality ends with d =
            // -3.
            d = takeMin ? std::min(d, l) : std::max(d, l);
        }
        lambda[r] = d;
        for (int64_t e = 0; e < count; ++e) {
            const int32_t k = snapshotInt(snap, start + 1 + e);
            const double a = snapshotWordDouble(snap, start + 1 + e);
            if (a == 0.0) continue;
            // Balances gradient, row term and bound multiplier to zero. In the example above the
            // multipliers are -6 + 6 = 0 and 4 + 3 = 7, so the entry that determined d gets zero.
            lambda[m + k] = -residual[k] - d * a;
            residual[k] = 0.0;
            // Forced variables are put back here because applyForcingCon pushes one record for the
            // whole row and none for each variable.
            ctx->removedVar[k] = 0;
        }
    }
    ctx->removedCon[r] = 0;
}
