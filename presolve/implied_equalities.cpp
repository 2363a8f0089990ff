// Implied equalities: two parallel one-sided rows bounding the normalised row
// from opposite sides at the same value force it to that value. The earlier
// row leaves, the later becomes an equality, and post-solve hands the dropped
// row the part of the kept row's multiplier that belongs to the dropped side.
#include <algorithm>

#include "core/print.h"
#include "core/timers.h"
#include "presolve/owned.h"
#include "presolve/parallel_rows.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"

int presolveImpliedEqualities(TX_context* ctx, PresolveData* pd) {
    PresolveTimer timer(ctx, kTimerPresolveImpliedEq);
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering implied equalities check.\n");
    ParallelRows rows(ctx, pd, false);
    if (rows.candidates < 2 || rows.columns < 2) return 0;
    const int32_t count = rows.candidates;
    ParallelGroups groups(ctx, rows, kGroupImpliedEqualities);
    if (groups.next < 0) {
        setPresolveError(pd, kErrComponentConstraint, -groups.next, TX_RC_INFEAS_CON_BOUNDS, 0.0);
        return TX_RC_INFEAS_CON_BOUNDS;
    }
    int32_t* labels = groups.labels.data();
    int32_t* sizes = groups.sizes.data();

    // One call per presolve run: nothing on the stack points into an older array.
    freeRecordArray(&pd->impliedEqRecords);
    pd->impliedEqRecords = newSingletonRecords<ImpliedEqRecord>(ctx, count);
    const int32_t* toCon = rows.candCon.data();
    const int32_t* sides = rows.sides.data();
    int32_t recorded = 0;
    for (int32_t c = 0; c < count; ++c) {
        const int32_t g = labels[c];
        if (g <= 0 || sizes[g] < 2) continue;
        int32_t partner = 0;
        while (partner == c || labels[partner] != g) ++partner;
        const int32_t dropped = toCon[c];
        const int32_t kept = toCon[partner];
        if (dbg)
            printMessage(ctx, "    ->Grouping implied equality: drop %s, set %s as equality\n",
                         presolveConLabel(ctx, dropped).c_str(), presolveConLabel(ctx, kept).c_str());
        labels[c] = -1;
        markConRemoved(ctx, dropped, kConImpliedEqDropped);
        labels[partner] = -1;
        ctx->conRemovalKind[kept] = kConImpliedEqKept;
        if (sides[kept] == kRowSideLower)
            ctx->presolveConUp[kept] = ctx->presolveConLo[kept];
        else
            ctx->presolveConLo[kept] = ctx->presolveConUp[kept];
        sizes[g] -= 2;
        const double sign = firstRemainingCoef(ctx, pd, dropped) * firstRemainingCoef(ctx, pd, kept);
        ImpliedEqRecord* rec = &pd->impliedEqRecords[recorded];
        *rec = ImpliedEqRecord{dropped, kept, sides[dropped], sides[kept], sign >= 0.0 ? 1 : 0};
        presolveStackPush(pd->stack, kOpImpliedEq, recorded, rec);
        ++recorded;
        ++pd->nImpliedEq;
    }
    if (dbg) printMessage(ctx, "    ->Number of implied (linear) equalities = %d\n", recorded);
    return recorded;
}
