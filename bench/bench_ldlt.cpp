// Factorise-and-solve baseline of the sparse symmetric indefinite layer on
// interior-point KKT matrices [[H, J'], [J, -delta I]]: H the 5-point 2-D
// Laplacian on a k x k grid (n = k^2) plus a diagonal shift, J a random sparse
// m x n Jacobian (m = n / 4, four entries a row, each row's columns within a few
// grid cells of one another, as constraints of a discretised problem are). Reported per back end and
// ordering: time, entries in the factors (fill), predicted flops, inertia.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "linalg/ldlt/sparse_ldlt.h"

namespace {

struct Kkt {
    int32_t dim = 0;
    int32_t m = 0;
    std::vector<int32_t> row, col;
    std::vector<double> val;
    void add(int32_t r, int32_t c, double v) {
        row.push_back(r + 1);
        col.push_back(c + 1);
        val.push_back(v);
    }
};

Kkt makeKkt(int32_t k, double delta) {
    Kkt a;
    const int32_t n = k * k;
    a.m = n / 4;
    a.dim = n + a.m;
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t v = r * k + c;
            a.add(v, v, 4.01);
            if (c + 1 < k) a.add(v + 1, v, -1.0);
            if (r + 1 < k) a.add(v + k, v, -1.0);
        }
    std::mt19937 gen(12345u + static_cast<unsigned>(k));
    std::uniform_int_distribution<int32_t> near(-2, 2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t i = 0; i < a.m; ++i) {
        const int32_t centre = (4 * i) % n;  // a distinct column per row keeps full row rank
        a.add(n + i, centre, 2.0 + u(gen));
        for (int e = 0; e < 3; ++e) {
            const int32_t r = std::clamp(centre / k + near(gen), 0, k - 1), c = std::clamp(centre % k + near(gen), 0, k - 1);
            if (r * k + c != centre) a.add(n + i, r * k + c, u(gen));
        }
        a.add(n + i, n + i, -delta);
    }
    return a;
}

const Kkt& kktFor(int32_t k) {
    static std::vector<std::pair<int32_t, Kkt>> cache;
    for (auto& entry : cache)
        if (entry.first == k) return entry.second;
    cache.emplace_back(k, makeKkt(k, 1e-8));
    return cache.back().second;
}

void factoriseAndSolve(benchmark::State& state, int32_t backend, int32_t ordering) {
    const Kkt& a = kktFor(static_cast<int32_t>(state.range(0)));
    const ldlt::LdltPattern pattern =
        ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(), a.col.data());
    std::vector<double> rhs(static_cast<size_t>(a.dim));
    ldlt::LdltInfo info;
    for (auto _ : state) {
        ldlt::SparseLdlt sys;
        sys.controls.backend = backend;
        sys.controls.ordering = ordering;
        sys.controls.raiseFailures = 0;
        sys.analyse(nullptr, pattern);
        sys.factorise(nullptr, a.val.data());
        std::fill(rhs.begin(), rhs.end(), 1.0);
        sys.solve(nullptr, rhs.data());
        benchmark::DoNotOptimize(rhs.data());
        info = sys.info();
    }
    state.counters["dim"] = a.dim;
    state.counters["fill"] = static_cast<double>(info.factorEntries);
    state.counters["pred_flops"] = info.predictedFlops;
    state.counters["neg_eig"] = static_cast<double>(info.negEig);
    state.counters["inertia_ok"] = info.negEig == a.m ? 1 : 0;
}

// Refactorisation with new values on an analysed pattern: the per-iteration cost.
void refactorise(benchmark::State& state, int32_t backend, int32_t ordering) {
    const Kkt& a = kktFor(static_cast<int32_t>(state.range(0)));
    ldlt::SparseLdlt sys;
    // kBackendNativeOrdered: the host solve's route (native factors on the asked ordering).
    sys.controls.backend = backend == ldlt::kBackendNativeOrdered ? ldlt::kBackendSparse : backend;
    if (backend == ldlt::kBackendNativeOrdered) sys.controls.sparseEngine = backend;
    sys.controls.ordering = ordering;
    sys.controls.raiseFailures = 0;
    sys.analyse(nullptr, ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(), a.col.data()));
    std::vector<double> values = a.val, rhs(static_cast<size_t>(a.dim));
    double shift = 0.0;
    for (auto _ : state) {
        shift += 1e-3;
        for (size_t k = 0; k < values.size(); ++k)
            if (a.row[k] == a.col[k] && a.row[k] <= a.dim - a.m) values[k] = a.val[k] + shift;
        sys.factorise(nullptr, values.data());
        std::fill(rhs.begin(), rhs.end(), 1.0);
        sys.solve(nullptr, rhs.data());
        benchmark::DoNotOptimize(rhs.data());
    }
    state.counters["dim"] = a.dim;
    state.counters["fill"] = static_cast<double>(sys.info().factorEntries);
}

// Throughput: every thread factorises and solves its own k = 100 system (the
// parallel sub-solves' situation). MUMPS runs behind the process-wide mutex.
void throughput(benchmark::State& state, int32_t backend) {
    static const Kkt a = makeKkt(100, 1e-8);
    ldlt::SparseLdlt sys;
    sys.controls.backend = backend;
    sys.controls.ordering = ldlt::kOrderMetis;
    sys.controls.raiseFailures = 0;
    sys.analyse(nullptr, ldlt::LdltPattern::triplets(a.dim, static_cast<int64_t>(a.val.size()), a.row.data(), a.col.data()));
    std::vector<double> rhs(static_cast<size_t>(a.dim));
    for (auto _ : state) {
        sys.factorise(nullptr, a.val.data());
        std::fill(rhs.begin(), rhs.end(), 1.0);
        sys.solve(nullptr, rhs.data());
        benchmark::DoNotOptimize(rhs.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Grid sides: n = 1024, 10000, 99856.
void sparseSizes(benchmark::internal::Benchmark* b) { b->Arg(32)->Arg(100)->Arg(316)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(factoriseAndSolve, sparse_amd, ldlt::kBackendSparse, ldlt::kOrderAmd)->Apply(sparseSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, sparse_metis, ldlt::kBackendSparse, ldlt::kOrderMetis)->Apply(sparseSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, sparse_scotch, ldlt::kBackendSparse, ldlt::kOrderScotch)->Apply(sparseSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, sparse_auto, ldlt::kBackendSparse, ldlt::kOrderAuto)->Apply(sparseSizes);
BENCHMARK_CAPTURE(factoriseAndSolve, sparse_best, ldlt::kBackendSparse, ldlt::kOrderBest)->Apply(sparseSizes);
// The dense back end only where it is meant to serve.
BENCHMARK_CAPTURE(factoriseAndSolve, dense, ldlt::kBackendDense, ldlt::kOrderAuto)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(factoriseAndSolve, native, ldlt::kBackendNative, ldlt::kOrderMetis)->Apply(sparseSizes);
BENCHMARK_CAPTURE(refactorise, sparse_amd, ldlt::kBackendSparse, ldlt::kOrderAmd)->Apply(sparseSizes);
BENCHMARK_CAPTURE(refactorise, sparse_metis, ldlt::kBackendSparse, ldlt::kOrderMetis)->Apply(sparseSizes);
BENCHMARK_CAPTURE(refactorise, native, ldlt::kBackendNative, ldlt::kOrderMetis)->Apply(sparseSizes);
// Small KKT systems (dim 320 and 1445, the size of scagr25's): the
// per-iteration refactorisation, where call overhead counts most.
void smallSizes(benchmark::internal::Benchmark* b) { b->Arg(16)->Arg(34)->Unit(benchmark::kMicrosecond); }
BENCHMARK_CAPTURE(refactorise, small_mumps_amd, ldlt::kBackendSparse, ldlt::kOrderAmd)->Apply(smallSizes);
BENCHMARK_CAPTURE(refactorise, small_native_amd, ldlt::kBackendNativeOrdered, ldlt::kOrderAmd)->Apply(smallSizes);
BENCHMARK_CAPTURE(refactorise, small_native_metis, ldlt::kBackendNative, ldlt::kOrderMetis)->Apply(smallSizes);
BENCHMARK_CAPTURE(throughput, sparse, ldlt::kBackendSparse)
    ->ThreadRange(1, 16)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(throughput, native, ldlt::kBackendNative)
    ->ThreadRange(1, 16)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
