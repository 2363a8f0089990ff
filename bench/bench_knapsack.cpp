// The exact 0-1 knapsack solver of the knapsack cover cuts: time per solve on
// random instances of 100 to 100,000 items with real profits and weights,
// uncorrelated, weakly and strongly correlated, with the packing wanted and
// the surrogate step on ("value" is the optimum, -600 for an instance beyond
// the solver's state room, which ends the solve that asked). The peer is
// textbook dynamic programming over the weights rounded up, at the sizes
// where its table fits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/guard.h"
#include "cuts/knapsack.h"
#include "tarvex.h"

namespace {

enum Kind { kUncorrelated = 0, kWeak = 1, kStrong = 2 };

struct Instance {
    std::vector<KnapsackItem> items;
    double capacity;
};

Instance makeInstance(int n, int kind) {
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 7 + kind);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Instance in;
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = std::floor(1.0 + 999.0 * unit(rng)) + 0.25 * unit(rng);
        double p = 1.0 + 999.0 * unit(rng);
        if (kind == kWeak) p = std::max(1.0, w + 100.0 * (unit(rng) - 0.5));
        if (kind == kStrong) p = w + 100.0;
        in.items.push_back({p, w, -1, i});
        total += w;
    }
    in.capacity = std::floor(total / 2);
    return in;
}

void BM_KnapsackSolve(benchmark::State& state) {
    const Instance in = makeInstance(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TX_context* ctx = nullptr;
    TX_new(&ctx);
    double value = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<KnapsackItem> items = in.items;
        state.ResumeTiming();
        value = runArmedValue(ctx, false, double{TX_RC_INTERNAL_ERROR}, [&] {
            return knapsackSolve(ctx, items.data(), static_cast<int32_t>(items.size()), in.capacity, -1.0, 1e10,
                                 true, false);
        });
        benchmark::DoNotOptimize(value);
    }
    state.counters["value"] = value;
    TX_free(&ctx);
}

void BM_DynamicProgrammingPeer(benchmark::State& state) {
    const Instance in = makeInstance(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int capacity = static_cast<int>(in.capacity);
    double value = 0.0;
    for (auto _ : state) {
        std::vector<double> best(capacity + 1, 0.0);
        for (const KnapsackItem& it : in.items) {
            const int w = static_cast<int>(std::ceil(it.weight));
            for (int c = capacity; c >= w; --c) best[c] = std::max(best[c], best[c - w] + it.profit);
        }
        value = best[capacity];
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

BENCHMARK(BM_KnapsackSolve)
    ->ArgsProduct({{100, 1000, 10000, 100000}, {kUncorrelated, kWeak, kStrong}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DynamicProgrammingPeer)->ArgsProduct({{100, 1000}, {kUncorrelated, kWeak, kStrong}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
