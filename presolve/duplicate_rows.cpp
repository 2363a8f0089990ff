// Duplicate rows: of parallel equalities with the same normalised side one
// stays; of parallel one-sided rows bounding the normalised row in the same
// direction the tightest stays. A removed copy needs no post-solve: the row
// that stays carries the multiplier, the copy's is 0.
#include <vector>

#include "core/print.h"
#include "core/timers.h"
#include "presolve/owned.h"
#include "presolve/parallel_rows.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"

namespace {

constexpr double kSmallCoef = 1e-6;

// The member's side as a bound on the normalised row: a lower bound when a
// lower-side row is normalised by a positive coefficient or an upper-side row
// by a negative one. 0 when the coefficient is too small to compare.
int boundDirection(int32_t side, double coef) {
    if (coef > -kSmallCoef && coef < kSmallCoef) return 0;
    const bool lower = (side == kRowSideLower) == (coef > 0.0);
    return lower ? 1 : -1;
}

// keep[c] = 1 for the tightest member of every group with more than one
// member (ties keep the earlier), 0 for every other candidate.
void markTightestDuplicates(TX_context* ctx, PresolveData* pd, ParallelRows& rows, int32_t labelCount,
                            const int32_t* groupSizes, const int32_t* labels, int32_t* keep) {
    struct Reference {
        int32_t cand = -1;
        int direction = 0;
        double normalised = 0.0;
    };
    std::vector<Reference> refs(countOf(labelCount));
    const int32_t* toCon = rows.candCon.data();
    for (int32_t c = 0; c < rows.candidates; ++c) {
        keep[c] = 0;
        const int32_t g = labels[c];
        if (g <= 0 || groupSizes[g] < 2) continue;
        const int32_t con = toCon[c];
        const int32_t side = rows.sides.data()[con];
        const double coef = firstRemainingCoef(ctx, pd, con);
        const int direction = boundDirection(side, coef);
        const double value = (side == kRowSideLower ? rows.L.data()[con] : rows.U.data()[con]) / coef;
        Reference& ref = refs[countOf(g)];
        if (ref.cand < 0) {
            ref = Reference{c, direction, value};
            continue;
        }
        if (direction == 0 || direction != ref.direction) continue;
        const bool tighter = direction > 0 ? value > ref.normalised : value < ref.normalised;
        if (tighter) ref = Reference{c, direction, value};
    }
    for (const Reference& ref : refs)
        if (ref.cand >= 0) keep[ref.cand] = 1;
}

int32_t removeDuplicateRows(TX_context* ctx, PresolveData* pd, bool eqPass) {
    ParallelRows rows(ctx, pd, eqPass);
    if (rows.candidates < 2 || rows.columns < 2) return 0;
    const int32_t count = rows.candidates;
    ParallelGroups groups(ctx, rows, kGroupDuplicates);
    const int32_t* labels = groups.labels.data();
    int32_t* sizes = groups.sizes.data();
    TrackedArray<int32_t> keepArray(ctx, countOf(count));
    int32_t* keep = keepArray.data();
    if (!eqPass) markTightestDuplicates(ctx, pd, rows, groups.next, sizes, labels, keep);

    const bool dbg = ctx->options.presolve_dbg >= 2;
    int32_t removed = 0;
    for (int32_t c = 0; c < count; ++c) {
        const int32_t g = labels[c];
        if (g <= 0 || sizes[g] < 2 || (!eqPass && keep[c])) continue;
        const int32_t con = rows.candCon.data()[c];
        if (dbg) printMessage(ctx, "      ->Removing duplicate constraint %s\n", presolveConLabel(ctx, con).c_str());
        // No removal kind: the presolved row count is recounted from the flags.
        ctx->removedCon[con] = 1;
        --sizes[g];
        ++pd->nDuplicate;
        ++removed;
    }
    return removed;
}

}  // namespace

int presolveDuplicateRows(TX_context* ctx, PresolveData* pd) {
    PresolveTimer timer(ctx, kTimerPresolveDuplicateRows);
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering duplicate rows check.\n");
    const int32_t equalities = removeDuplicateRows(ctx, pd, true);
    if (dbg) printMessage(ctx, "    ->Number of duplicate rows (linear equality) removed = %d\n", equalities);
    const int32_t inequalities = removeDuplicateRows(ctx, pd, false);
    if (dbg) printMessage(ctx, "    ->Number of duplicate rows (linear inequality) removed = %d\n", inequalities);
    return inequalities;
}
