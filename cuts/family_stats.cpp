// Per-solve state of the cut families: their statistics with the skip rule
// of the node separators, the adaptive skip period, the mixed-integer time
// limits the cut code honours and the knapsack separator's work arrays.
#include <atomic>
#include <cmath>

#include "core/memory.h"
#include "core/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"
#include "linalg/blas.h"
#include "mip/minlp_solver.h"

namespace {

constexpr int32_t kLongestSkipPeriod = 32;

}  // namespace

void CUTSinitFamilyStats(TX_context* ctx, CutFamilyStats* record) {
    const int32_t factor = ctx->options.mip_skipfactor;
    cutStatStore(record->rootCuts, 0);
    cutStatStore(record->treeCuts, 0);
    cutStatStore(record->calls, 0);
    cutStatStore(record->skipCounter, 0);
    // A factor of -1 selects the adaptive period, which starts at 0 so that the first call is not
    // skipped. Any other factor stays as the fixed period, since cutFamilyAfterRun then leaves it
    // alone.
    cutStatStore(record->skipPeriod, factor == -1 ? 0 : factor);
}

int32_t cutStatsSlotOfFamily(int32_t familyCode) {
    switch (familyCode) {
        case kCutFamilyKnapsack: return kCutStatsKnapsack;
        case kCutFamilyZeroHalf: return kCutStatsZeroHalf;
        case kCutFamilyClique: return kCutStatsClique;
        case kCutFamilyMir: return kCutStatsMir;
        case kCutFamilyLiftProject: return kCutStatsLiftProject;
        case kCutFamilyGomory: return kCutStatsGomory;
        default: return -1;
    }
}

// The counters are plain fields of the context record; every access of the
// cut code goes through these so that node tasks may share them.
int32_t cutStatLoad(const int32_t& counter) {
    // atomic_ref needs a non-const object here, hence the cast; the counter is only read. Relaxed
    // order keeps each single access atomic but orders nothing between different counters.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(counter)).load(std::memory_order_relaxed);
}

void cutStatAdd(int32_t& counter, int32_t delta) {
    std::atomic_ref<int32_t>(counter).fetch_add(delta, std::memory_order_relaxed);
}

void cutStatStore(int32_t& counter, int32_t value) {
    std::atomic_ref<int32_t>(counter).store(value, std::memory_order_relaxed);
}

bool cutFamilySkips(TX_context* ctx, int32_t slot, int forced) {
    CutFamilyStats& f = ctx->cutFamilyStats[slot];
    // With a period of 3, three calls are skipped while the counter goes from 0 to 3; the fourth
    // runs and resets it. A forced call runs at once and also restarts the count.
    if (forced == 0 && cutStatLoad(f.skipCounter) < cutStatLoad(f.skipPeriod)) {
        cutStatAdd(f.skipCounter, 1);
        return true;
    }
    cutStatStore(f.skipCounter, 0);
    return false;
}

void cutFamilyAfterRun(TX_context* ctx, int32_t slot, bool addedCuts, const MipCutPool* pool, const double* x) {
    if (ctx->options.mip_skipfactor != -1) return;
    // A run that added nothing gets the longest period without looking at the pool.
    const int32_t period = addedCuts ? adaptiveSkipPeriod(ctx, pool, x) : kLongestSkipPeriod;
    cutStatStore(ctx->cutFamilyStats[slot].skipPeriod, period);
}

// Averages the distance of x to the cuts of the whole pool, whichever family they came from, and
// sets it against the number of fractional integer variables: deeper cuts shorten the period.
int32_t adaptiveSkipPeriod(const TX_context* ctx, const MipCutPool* pool, const double* x) {
    const int32_t cuts = poolNumCuts(pool);
    double meanDistance = -1.0;
    if (cuts > 0) {
        double sum = 0.0;
        for (int32_t i = 0; i < cuts; ++i) {
            const int32_t start = pool->rowStart[i];
            // Reads the start of the following row, so every reserved slot must have been written
            // by now.
            const int32_t length = pool->rowStart[i + 1] - start;
            double activity = 0.0;
            for (int32_t k = start; k < start + length; ++k) activity += pool->coefs[k] * x[pool->colIdx[k]];
            const double norm = blasDnrm2(pool->ctx, length, pool->coefs + start, 1);
            // Euclidean distance from x to the hyperplane a.x = upper.
            sum += std::fabs(pool->upper[i] - activity) / norm;
        }
        meanDistance = sum / cuts;
    }
    const int32_t integers = countIntegerVars(ctx);
    // An empty pool arrives here with the initial -1 and takes this exit too.
    if (meanDistance <= 0.0 || integers < 1) return kLongestSkipPeriod;
    const double fractional = countIntInfeasibilities(ctx, x);
    // With 100 integer variables, 10 of them fractional, and a mean distance of 0.1 this is 10 /
    // (15 * 0.1 * 2), about 3.3, which rounds up to a period of 4.
    const double quotient = fractional / (15.0 * meanDistance * std::log10(static_cast<double>(integers)));
    // One integer variable makes the logarithm 0: nothing fractional gives
    // 0 / 0, something fractional an infinite quotient.
    if (std::isnan(quotient)) return 0;
    if (std::isinf(quotient)) return kLongestSkipPeriod;
    const double period = std::fabs(std::ceil(quotient));
    // Compared as a double first, so a huge quotient is capped before the conversion to int32.
    return period >= kLongestSkipPeriod ? kLongestSkipPeriod : static_cast<int32_t>(period);
}

bool mipTimeLimitReached(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    // Either limit alone is enough.
    return elapsedCpuTime(ctx->timers, kCpuTimerMip) >= o.mip_maxtime_cpu ||
           elapsedTime(ctx->timers, kTimerMipSolve) >= o.mip_maxtime_real;
}

void CUTSfreeKnapsackWork(TX_context* ctx) {
    KnapsackWorkArrays& w = ctx->knapsackWork;
    // Iterates by reference so that freeArray gets the address of the member pointer, not of a
    // copy.
    for (int32_t*& a : w.ints) freeArray(&a);
    for (double*& a : w.doubles) freeArray(&a);
    freeArray(&w.single);
    freeArray(&w.items);
}
