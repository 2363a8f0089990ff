// The cut pool: hashing and deduplicating 1e5 cuts of 10 to 100 nonzeros
// over 1e5 variables into one pool, beside Cgl's hashed store of unique row
// cuts (CglUniqueRowCuts) fed the same cuts; and the activity sort of that
// pool at 1, 4 and 8 threads. Peak memory is the process's resident peak;
// "pool_MB" is what the pool holds, "dense_MB" what n nonzeros per slot
// would take.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <CglPreProcess.hpp>
#include <OsiRowCut.hpp>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/solver_utilities.h"
#include "cuts/cut_pool.h"
#include "tarvex.h"

namespace {

// Column indices are drawn from 0 to kVars - 1 and newContext adds the same number of variables,
// so each column of a cut names a variable that exists.
constexpr int32_t kVars = 100000;
constexpr int32_t kCuts = 100000;

// One cut, the sum of vals[k] * x[cols[k]] at most upper. The two vectors run in parallel and must
// keep equal length; the lower side is not stored, and both stores are given -DBL_MAX for it.
struct CutData {
    std::vector<int32_t> cols;
    std::vector<double> vals;
    double upper;
};

// 1e5 cuts with sorted columns; one in ten repeats an earlier cut exactly.
const std::vector<CutData>& cuts() {
    // Built on the first call and shared from then on, so both stores are fed identical data. The
    // deduplication benchmarks call cuts() once before their loops to keep this work out of the
    // measured time.
    static const std::vector<CutData> data = [] {
        std::mt19937_64 rng(20240601);
        std::uniform_int_distribution<int32_t> length(10, 100);
        std::uniform_int_distribution<int32_t> column(0, kVars - 1);
        std::uniform_real_distribution<double> value(-10.0, 10.0);
        std::vector<CutData> out;
        out.reserve(kCuts);
        for (int32_t i = 0; i < kCuts; ++i) {
            // Repeats fall at i = 10, 20, ..., 99990, which is 9,999 of them, so at most 90,001
            // cuts are distinct. Index 0 is left out because it has no earlier cut to copy.
            if (i > 0 && i % 10 == 0) {
                out.push_back(out[std::uniform_int_distribution<int32_t>(0, i - 1)(rng)]);
                continue;
            }
            CutData c;
            const int32_t len = length(rng);
            while (static_cast<int32_t>(c.cols.size()) < len) c.cols.push_back(column(rng));
            // std::unique drops only neighbouring equals, hence the sort first: 5, 9, 5 becomes 5,
            // 5, 9 and then 5, 9. A cut can thus end up shorter than len, which is why the values
            // are drawn only afterwards.
            std::sort(c.cols.begin(), c.cols.end());
            c.cols.erase(std::unique(c.cols.begin(), c.cols.end()), c.cols.end());
            for (size_t k = 0; k < c.cols.size(); ++k) c.vals.push_back(value(rng));
            c.upper = value(rng);
            out.push_back(std::move(c));
        }
        return out;
    }();
    return data;
}

// On Linux ru_maxrss is in kilobytes. It is a high-water mark of the whole process, so a benchmark
// never reports less than one that ran before it.
double peakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

double poolMb(const MipCutPool* pool) {
    // With 4-byte and 8-byte members this is 32 + 8 + 24 = 64 bytes a slot. The sum below works
    // from the capacities, not the used counts, so spare room is included.
    const double perSlot = 8 * sizeof(int32_t) + sizeof(uint64_t) + 3 * sizeof(double);
    const double bytes = pool->rowCapacity * perSlot + pool->nzCapacity * (sizeof(int32_t) + sizeof(double)) +
                         pool->numBuckets * sizeof(CutBucket) + pool->n * sizeof(double);
    return bytes / (1024.0 * 1024.0);
}

// The caller owns the context and must release it with TX_free, after any pool created on it.
TX_context* newContext() {
    TX_context* ctx = nullptr;
    TX_new(&ctx);
    TX_add_vars(ctx, kVars, nullptr);
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    return ctx;
}

// Adds every cut not already in the pool; returns the cuts kept.
int32_t fill(MipCutPool* pool, TX_context* ctx) {
    const double inf = ctx->options.bndrange;
    for (const CutData& c : cuts()) {
        const int32_t len = static_cast<int32_t>(c.cols.size());
        // The hash covers length, columns and coefficients but not the upper bound. Cuts that
        // differ only in that bound share a hash, and poolCutsEqual, which also gets the bounds,
        // has to tell them apart.
        const uint64_t h = static_cast<uint64_t>(hashCutData(len, c.cols.data(), c.vals.data()));
        bool duplicate = false;
        if (poolHashBucketUsed(pool, h)) {
            int32_t count = 0;
            // The list belongs to this function and is freed after the scan, whether or not a
            // duplicate was found.
            int32_t* list = poolHashBucketCuts(pool, h, &count);
            for (int32_t k = 0; k < count && !duplicate; ++k) {
                const int32_t j = list[k];
                const int32_t start = pool->rowStart[j];
                duplicate = poolCutsEqual(pool, ctx, pool->n, len, pool->rowStart[j + 1] - start, c.cols.data(),
                                          pool->colIdx + start, -DBL_MAX, pool->lower[j], c.upper, pool->upper[j],
                                          c.vals.data(), pool->coefs + start, inf) == 1;
            }
            freeArray(&list);
        }
        if (duplicate) continue;
        int32_t slot = -1;
        // The slot is obtained first, under the hash already computed, and poolSetCut then writes
        // the row into it.
        poolNewCutHashed(pool, &slot, h);
        poolSetCut(pool, len, slot, -DBL_MAX, c.upper, c.cols.data(), c.vals.data());
    }
    return poolNumCuts(pool);
}

void BM_PoolDeduplicate(benchmark::State& state) {
    cuts();
    TX_context* ctx = newContext();
    int32_t kept = 0;
    double mb = 0.0;
    for (auto _ : state) {
        // A new pool for each iteration: in one already filled, each cut would be found as a
        // duplicate. Creation and release are therefore part of the measured time.
        MipCutPool* pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 1024);
        kept = fill(pool, ctx);
        mb = poolMb(pool);
        poolRelease(pool);
        freePointer(&pool);
    }
    state.counters["kept"] = kept;
    state.counters["pool_MB"] = mb;
    // Rounds up to whole thousands by integer division: 90,001 kept cuts give 91,000 slots. At 12
    // bytes a nonzero (index and value) and 1e5 variables that makes about 104,141 MB.
    const double slots = 1000.0 * ((kept + 999) / 1000);
    state.counters["dense_MB"] = 12.0 * kVars * slots / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = peakRssMb();
    TX_free(&ctx);
}
BENCHMARK(BM_PoolDeduplicate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same cuts as Osi row cuts into Cgl's hashed unique store.
void BM_CglUniqueRowCuts(benchmark::State& state) {
    cuts();
    int32_t kept = 0;
    for (auto _ : state) {
        CglUniqueRowCuts store(1024);
        for (const CutData& c : cuts()) {
            OsiRowCut cut;
            // The row cut is assembled inside the timed loop, so its cost counts towards the
            // peer's time.
            cut.setRow(static_cast<int>(c.cols.size()), c.cols.data(), c.vals.data());
            cut.setLb(-DBL_MAX);
            cut.setUb(c.upper);
            store.insertIfNotDuplicate(cut);
        }
        kept = store.numberCuts();
    }
    state.counters["kept"] = kept;
    state.counters["peak_rss_MB"] = peakRssMb();
}
BENCHMARK(BM_CglUniqueRowCuts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ActivitySort(benchmark::State& state) {
    TX_context* ctx = newContext();
    // Set before the pool is created and filled; the fill happens once, outside the timed loop.
    ctx->threadCount = static_cast<int32_t>(state.range(0));
    MipCutPool* pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 1024);
    fill(pool, ctx);
    std::vector<double> x(kVars);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (double& v : x) v = value(rng);
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the identity order with the clock stopped, so no iteration starts from the
        // order left by the one before.
        std::iota(pool->order, pool->order + pool->numCuts, 0);
        state.ResumeTiming();
        poolSortCutsByActivity(pool, kVars, x.data(), ctx->options.bndrange);
    }
    state.counters["cuts"] = pool->numCuts;
    state.counters["peak_rss_MB"] = peakRssMb();
    poolRelease(pool);
    freePointer(&pool);
    TX_free(&ctx);
}
// Wall-clock time is used because the CPU time of the calling thread would leave out work done on
// other threads.
BENCHMARK(BM_ActivitySort)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
