// The clique and mixed-integer rounding entries. Neither derives an
// inequality: the root clique step counts the constraints a clique search
// could use, and the node entries keep their statistics and skip counters,
// which the log, the final report and the round skipping show.
#include "core/memory.h"
#include "cuts/cut_internal.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"

namespace {

using cuts_detail::isIntegerType;

constexpr int32_t kMaxCliqueCandidates = 10000;
// The scan reads the clock once per this many Jacobian entries.
constexpr int64_t kTimeCheckStride = 128;

// Applies the skip rule; a run counts a call when there are rows.
void nodeEntry(TX_context* ctx, int32_t slot, const SeparationRowList* rows, int forced) {
    if (cutFamilySkips(ctx, slot, forced)) return;
    if (rows && rows->numRows > 0) cutStatAdd(ctx->cutFamilyStats[slot].calls, 1);
    cutFamilyAfterRun(ctx, slot, false, nullptr, nullptr);
}

}  // namespace

int CUTSrootClique(TX_context* ctx, const double*, int, FILE*, LinConsStore*, int32_t* examined, int32_t* derived) {
    *examined = 0;
    *derived = 0;
    const int32_t m = ctx->app_m;
    if (m <= 0) return -1;
    // Per constraint: 0 not met yet, 1 all its entries so far on integer
    // variables, -1 excluded for good.
    TrackedArray<int8_t> state(ctx, static_cast<size_t>(m));
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        if (e % kTimeCheckStride == 0 && mipTimeLimitReached(ctx)) return -1;
        const int32_t con = ctx->jacIndexCons[e];
        if (ctx->conType[con] != 1 || state[con] == -1) continue;
        state[con] = isIntegerType(ctx->varTypes[ctx->jacIndexVars[e]]) ? 1 : -1;
    }
    int32_t candidates = 0;
    for (int32_t i = 0; i < m && candidates < kMaxCliqueCandidates; ++i) {
        if (state[i] != 1) continue;
        if (mipTimeLimitReached(ctx)) return -1;
        ++candidates;
    }
    *examined = candidates;
    cutStatStore(ctx->cutFamilyStats[kCutStatsClique].rootCuts, 0);
    return 0;
}

int CUTSnodeClique(TX_context* ctx, TX_context*, const double*, const double*, const void*, MipCutPool*,
                   const SeparationRowList* rows, int forced) {
    nodeEntry(ctx, kCutStatsClique, rows, forced);
    return 0;
}

int CUTSnodeMir(TX_context* ctx, TX_context*, const double*, const double*, const void*, MipCutPool*,
                const SeparationRowList* rows, int forced) {
    nodeEntry(ctx, kCutStatsMir, rows, forced);
    return 0;
}
