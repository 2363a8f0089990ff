// CUTSseparate: one separation round at a node of the branch-and-bound.
#include <initializer_list>

#include "cuts/cut_pool.h"
#include "cuts/separation.h"

namespace {

// The row list of one round, freed on every way out.
struct RoundRows {
    // Value-initialised so that the destructor finds null pointers and zero counts even when the
    // round ends before any array is allocated.
    SeparationRowList rows{};
    ~RoundRows() { separationRowListFree(&rows); }
};

bool gomoryOn(const OptionsBlock& o) { return o.mip_gomory == 1 || o.mip_gomory == 2; }

}  // namespace

int CUTSseparate(TX_context* ctx, TX_context* node, int isRoot, MipCutPool* pool, const double* x,
                 const double* lambda, const void* passThrough, int forced) {
    const OptionsBlock& o = ctx->options;
    const bool sequential = o.mip_method == 4;
    // Runs ahead of every early return and gets an empty list, since it reads the node problem's
    // own rows. The pool may therefore have grown even when the result is -1.
    if (sequential && o.mip_knapsack == 2) {
        const SeparationRowList none{};
        CUTSnodeKnapsack(ctx, node, x, lambda, passThrough, pool, &none, forced);
    }

    const bool zeroHalf = o.mip_zerohalf == 2;
    const bool mir = o.mip_mir == 2;
    const bool clique = o.mip_clique == 2;
    // Rows prepared by the node's sub-solve and not pooled yet.
    const bool gomoryPending = gomoryOn(o) && node->gomoryResult == 0;
    const bool liftProjectPending = o.mip_liftproject == 1 && node->liftProjectResult == 0;
    if (!zeroHalf && !mir && !clique && !gomoryPending && !liftProjectPending) return -1;

    if (forced == 0 && zeroHalf && clique && mir) {
        CutFamilyStats* f = ctx->cutFamilyStats;
        const auto below = [](const CutFamilyStats& s) { return cutStatLoad(s.skipCounter) < cutStatLoad(s.skipPeriod); };
        // The whole round is skipped only while all three families are below their periods: with
        // periods 2 and counters 0, two calls return here and the third goes on. Pending Gomory
        // and lift-and-project rows wait as well.
        if (below(f[kCutStatsZeroHalf]) && below(f[kCutStatsMir]) && below(f[kCutStatsClique])) {
            for (int32_t slot : {kCutStatsZeroHalf, kCutStatsMir, kCutStatsClique}) cutStatAdd(f[slot].skipCounter, 1);
            return -1;
        }
    }

    RoundRows round;
    SeparationRowList* rows = &round.rows;
    if (prepareSeparationRows(ctx, node, rows, pool, x, isRoot ? kSepRowsConstraints : kSepRowsBoth) == -1)
        return -1;
    // Has to come before the projection, which overwrites coefficients and sides in place; the
    // separators after it receive the projected rows.
    if (sequential && mir) CUTSnodeMir(ctx, node, x, lambda, passThrough, pool, rows, forced);
    if (isRoot)
        projectSeparationRowsRoot(ctx, node, rows, x);
    else
        projectSeparationRowsNode(ctx, node, rows, x);
    if (zeroHalf) CUTSzeroHalf(ctx, node, x, pool, rows, forced);
    if (sequential && clique) CUTSnodeClique(ctx, node, x, lambda, passThrough, pool, rows, forced);
    const int32_t scope = isRoot ? kCutScopeGlobal : kCutScopeLocal;
    // Takes its rows from the node rather than from the round's list, but is reached only when
    // preparation finished within the time limit.
    if (gomoryOn(o) && node->gomoryRequest && node->gomoryResult == 0) CUTSpoolGomoryRows(ctx, node, pool, scope);
    if (o.mip_liftproject == 1 && node->liftProjectRequest && node->liftProjectResult == 0)
        CUTSpoolLiftProjectRows(ctx, node, pool, scope);
    return 0;
}
