#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "ldlt_matrices.h"
#include "linalg/ldlt/engine_pool.h"
#include "linalg/ldlt/sparse_ldlt.h"

using namespace ldlt;
using ldlt_test::Triplets;

namespace {

struct Outcome {
    int status = 0;
    int64_t negEig = -1, nullPivots = -1;
    double flops = 0;
    std::vector<double> x;
    bool operator==(const Outcome& o) const {
        return status == o.status && negEig == o.negEig && nullPivots == o.nullPivots && flops == o.flops && x == o.x;
    }
};

// One system's life: analyse, then factorise and solve for a few value sets.
std::vector<Outcome> runSystem(const Triplets& base, int32_t ordering, int rounds) {
    std::vector<Outcome> out;
    TX_context* ctx = TXR_new();
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.ordering = ordering;
    sys.controls.scaling = 1;
    Triplets a = base;
    sys.analyse(ctx, a.pattern());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < a.val.size(); ++k) a.val[k] *= 1.0 + 0.01 * r;
        Outcome o;
        o.status = sys.factorise(ctx, a.val.data());
        const LdltInfo info = sys.info();
        o.negEig = info.negEig;
        o.nullPivots = info.nullPivots;
        o.flops = info.predictedFlops;
        o.x = ldlt_test::randomVector(a.n, 7u + static_cast<unsigned>(r));
        sys.solve(ctx, o.x.data());
        out.push_back(std::move(o));
    }
    TXR_free(&ctx);
    return out;
}

// Concurrent systems give exactly what they give one after the other, with
// the orderings of both libraries running at once.
TEST(LdltThreads, ConcurrentSystemsGiveTheSerialResults) {
    const Triplets first = ldlt_test::randomKkt(800, 250, 1e-8, 71);
    const Triplets second = ldlt_test::randomKkt(600, 200, 0.0, 72, 9);
    const int rounds = 3;
    const auto serialFirst = runSystem(first, kOrderMetis, rounds);
    const auto serialSecond = runSystem(second, kOrderBest, rounds);
    ASSERT_EQ(serialFirst[0].negEig, 250);
    ASSERT_EQ(serialSecond[0].nullPivots, 1);
    for (int repeat = 0; repeat < 2; ++repeat) {
        std::vector<Outcome> a, b;
        std::thread ta([&] { a = runSystem(first, kOrderMetis, rounds); });
        std::thread tb([&] { b = runSystem(second, kOrderBest, rounds); });
        ta.join();
        tb.join();
        EXPECT_TRUE(a == serialFirst);
        EXPECT_TRUE(b == serialSecond);
    }
}

// The native engine shares nothing: sixteen systems of orders 1e2 to 1e4
// factorise at once and give the serial bits, and factorising twice repeats them.
TEST(LdltThreads, NativeSystemsInSixteenThreadsGiveTheSerialBits) {
    const int count = 16, rounds = 50;
    std::vector<Triplets> systems;
    for (int t = 0; t < count; ++t) {
        const int32_t k = 9 + (t * t * 80) / ((count - 1) * (count - 1));  // 100 .. 10^4 rows
        systems.push_back(ldlt_test::gridKkt(k, t % 2 ? 0.0 : 1e-8, 200u + static_cast<unsigned>(t)));
    }
    std::vector<std::vector<Outcome>> serial(count), parallel(count);
    for (int t = 0; t < count; ++t) {
        serial[static_cast<size_t>(t)] = runSystem(systems[static_cast<size_t>(t)], t % 2 ? kOrderAmd : kOrderMetis, rounds);
        ASSERT_TRUE(runSystem(systems[static_cast<size_t>(t)], t % 2 ? kOrderAmd : kOrderMetis, 2) ==
                    std::vector<Outcome>(serial[static_cast<size_t>(t)].begin(), serial[static_cast<size_t>(t)].begin() + 2));
        ASSERT_EQ(serial[static_cast<size_t>(t)][0].negEig, systems[static_cast<size_t>(t)].n / 5);
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < count; ++t)
        pool.emplace_back([&, t] {
            parallel[static_cast<size_t>(t)] = runSystem(systems[static_cast<size_t>(t)], t % 2 ? kOrderAmd : kOrderMetis, rounds);
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < count; ++t) EXPECT_TRUE(parallel[static_cast<size_t>(t)] == serial[static_cast<size_t>(t)]) << t;
}

// One object shared by threads: calls never overlap inside it.
TEST(LdltThreads, OneSystemSharedByThreadsStaysConsistent) {
    const Triplets a = ldlt_test::randomKkt(400, 120, 1e-8, 73);
    SparseLdlt sys;
    sys.controls.backend = kBackendSparse;
    sys.controls.raiseFailures = 0;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
    const std::vector<double> b = ldlt_test::randomVector(a.n, 74);
    std::vector<double> reference(b);
    ASSERT_EQ(sys.solve(nullptr, reference.data()), kLdltOk);
    std::thread refactor([&] {
        for (int i = 0; i < 20; ++i) sys.factorise(nullptr, a.val.data());
    });
    int mismatches = 0;
    for (int i = 0; i < 40; ++i) {
        std::vector<double> x(b);
        // A solve lands either on the old or the new (identical) factors, never in between.
        if (sys.solve(nullptr, x.data()) != kLdltOk || x != reference) ++mismatches;
    }
    refactor.join();
    EXPECT_EQ(mismatches, 0);
}

// Factors are read-only in a solve: several threads solve at once.
TEST(LdltThreads, FactorsServeConcurrentSolves) {
  for (int32_t backend : {kBackendDense, kBackendSparse}) {
    SCOPED_TRACE(backend);
    const Triplets a = ldlt_test::randomKkt(80, 30, 1e-8, 75);
    SparseLdlt sys;
    sys.controls.backend = backend;
    ASSERT_EQ(sys.analyse(nullptr, a.pattern()), kLdltOk);
    ASSERT_EQ(sys.factorise(nullptr, a.val.data()), kLdltOk);
    ASSERT_TRUE(sys.concurrentSolves());
    const int threads = 4, perThread = 25;
    std::vector<std::vector<double>> serial(threads * perThread), parallel(threads * perThread);
    for (int k = 0; k < threads * perThread; ++k) {
        serial[static_cast<size_t>(k)] = ldlt_test::randomVector(a.n, 100u + static_cast<unsigned>(k));
        parallel[static_cast<size_t>(k)] = serial[static_cast<size_t>(k)];
        ASSERT_EQ(sys.solve(nullptr, serial[static_cast<size_t>(k)].data()), kLdltOk);
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = t; k < threads * perThread; k += threads) sys.solve(nullptr, parallel[static_cast<size_t>(k)].data());
        });
    for (auto& th : pool) th.join();
    EXPECT_TRUE(parallel == serial);
  }
}

// One factorisation and solve on 1, 2, 4 and 8 threads: the same status,
// inertia, null and perturbed pivots, fill and solution bits, with delayed
// 2x2 pivots, scaling and refinement, null pivots, static pivoting, pivots in
// order, and a zero pivot that stops the factorisation at the same rank.
// parallelFrom 0 spreads every front above the subtrees over the team too.
TEST(LdltThreads, EveryThreadCountGivesTheSameBits) {
    struct Case {
        const char* name;
        Triplets matrix;
        int32_t ordering;
        double threshold;
        int32_t scaling, refine, detect;
        double staticPivot;
        int expected;
        double parallelFrom;
        int32_t compressed = 0;
    };
    const std::vector<Case> cases = {
        {"delays, nested dissection", ldlt_test::gridKkt(36, 0.0, 301), kOrderMetis, 0.5, 0, 0, 1, -1.0, kLdltOk, 0.0},
        {"scaled, refined, minimum degree", ldlt_test::gridKkt(36, 1e-8, 302), kOrderAmd, 0.01, 1, 2, 1, -1.0, kLdltOk,
         0.0},
        {"null pivots", ldlt_test::randomKkt(1500, 500, 0.0, 303, 400), kOrderMetis, 0.01, 0, 0, 1, -1.0,
         kLdltSingular, 0.0},
        {"static pivots", ldlt_test::gridKkt(30, 0.0, 304), kOrderMetis, 1e-8, 0, 0, 0, 1e-3, kLdltOk, 0.0},
        {"pivots in order", ldlt_test::gridKkt(30, 1e-4, 305), kOrderAmd, 0.0, 0, 0, 1, -1.0, kLdltOk, 0.0},
        {"zero pivot in order", ldlt_test::gridKkt(30, 0.0, 306), kOrderMetis, 0.0, 0, 0, 1, -1.0, kLdltZeroPivot,
         0.0},
        {"default thresholds", ldlt_test::gridKkt(100, 0.0, 307), kOrderMetis, 0.01, 0, 0, 1, -1.0, kLdltOk, 2e6},
        // Random couplings fill in: the last fronts hold hundreds of fully-summed
        // columns, so their panels go through the tiled products.
        {"wide fronts", ldlt_test::randomIndefinite(1500, 310), kOrderAmd, 0.1, 0, 0, 1, -1.0, kLdltOk, 0.0},
        // A matched order's fronts take the leaves of other columns than
        // their first.
        {"matched pairs", ldlt_test::gridAugmented(40), kOrderAmd, 1e-8, 1, 0, 1, -1.0, kLdltOk, 0.0, 1},
        // Thousands of one-pivot leaves, each a subtree of its own on the
        // threads, some delayed to the rows' front.
        {"one-column leaves", ldlt_test::fewRowsLp(30, 3000, 311), kOrderAmd, 1e-8, 1, 0, 1, -1.0, kLdltOk, 0.0},
        {"one-column leaves in order", ldlt_test::fewRowsLp(30, 3000, 311), kOrderAmd, 0.0, 1, 0, 1, -1.0,
         kLdltZeroPivot, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> b = ldlt_test::randomVector(c.matrix.n, 307);
        const std::vector<double> b2 = ldlt_test::randomVector(c.matrix.n, 308);
        b.insert(b.end(), b2.begin(), b2.end());
        LdltInfo first;
        std::vector<double> firstX;
        for (int32_t threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(threads);
            SparseLdlt sys;
            sys.controls.backend = kBackendSparse;
            sys.controls.ordering = c.ordering;
            sys.controls.pivotThreshold = c.threshold;
            sys.controls.scaling = c.scaling;
            sys.controls.refineSteps = c.refine;
            sys.controls.detectNullPivots = c.detect;
            sys.controls.staticPivot = c.staticPivot;
            sys.controls.staticPivotRelative = c.staticPivot > 0 ? 1 : 0;
            sys.controls.threads = threads;
            sys.controls.parallelFrom = c.parallelFrom;
            sys.controls.compressedOrdering = c.compressed;
            sys.controls.raiseFailures = 0;
            ASSERT_EQ(sys.analyse(nullptr, c.matrix.pattern(), c.matrix.val.data()), kLdltOk);
            ASSERT_EQ(sys.factorise(nullptr, c.matrix.val.data()), c.expected);
            const LdltInfo info = sys.info();
            std::vector<double> x = b;
            if (c.expected != kLdltZeroPivot) {
                ASSERT_EQ(sys.solve(nullptr, x.data(), 2), kLdltOk);
                // Static pivots perturb the matrix: only the bits are compared.
                if (c.expected == kLdltOk && c.staticPivot < 0) {
                    const std::vector<double> x1(x.begin(), x.begin() + c.matrix.n);
                    EXPECT_LE(c.matrix.relativeResidual(x1, std::vector<double>(b.begin(), b.begin() + c.matrix.n)),
                              1e-12);
                }
            }
            // The split over threads is taken where the work allows it; at
            // the default parallelFrom a mid-size grid keeps only the threads
            // its work pays for (fewer than 8), with the same bits.
            if (c.expected != kLdltZeroPivot && c.parallelFrom == 0.0) {
                EXPECT_EQ(info.threads, threads);
            }
            EXPECT_LE(info.threads, threads);
            if (c.parallelFrom > 0.0 && threads == 8) {
                EXPECT_LT(info.threads, threads);
            }
            if (threads == 1) {
                first = info;
                firstX = x;
                continue;
            }
            EXPECT_EQ(info.negEig, first.negEig);
            EXPECT_EQ(info.nullPivots, first.nullPivots);
            EXPECT_EQ(info.perturbed, first.perturbed);
            EXPECT_EQ(info.rank, first.rank);
            EXPECT_EQ(info.factorEntries, first.factorEntries);
            EXPECT_EQ(0, std::memcmp(x.data(), firstX.data(), x.size() * sizeof(double)));
        }
        if (c.expected == kLdltSingular) {
            EXPECT_GT(first.nullPivots, 0);
        }
        if (c.staticPivot > 0) {
            EXPECT_GT(first.perturbed, 0);
        }
        if (c.expected == kLdltZeroPivot) {
            EXPECT_LT(first.rank, c.matrix.n);
        }
    }
}

// Refactorisations over several threads reuse the buffers of the last call
// (a small system keeps every lane's; the blocks of an LP's thousands of
// one-column subtrees, taken a task at a time, stay mapped): each round,
// delayed pivots included, and one that a zero pivot stops in between, gives
// the bits of a fresh one-thread factorisation of the same values.
TEST(LdltThreads, RefactorisationsOnKeptBuffersGiveFreshBits) {
    struct System {
        const char* name;
        Triplets base;
        int32_t ordering, scaling;
        double thresholdScale;  // the leaves' diagonals span six decades
    };
    // Enough leaves that a task's blocks are mapped; zero diagonals (delayed
    // to the rows' front) only among the first 8000, so that the rows can
    // pivot them all.
    Triplets leaves = ldlt_test::fewRowsLp(30, 30000, 313);
    for (size_t k = 0; k < leaves.val.size(); ++k)
        if (leaves.row[k] == leaves.col[k] && leaves.row[k] >= 8000 && leaves.val[k] == 0.0) leaves.val[k] = 1.0;
    const System systems[] = {{"grid", ldlt_test::gridKkt(30, 0.0, 311), kOrderMetis, 0, 1.0},
                              {"one-column leaves", leaves, kOrderAmd, 1, 1e-6}};
    struct Round {
        double threshold, diagonalShift;
        int expected;
    };
    const Round rounds[] = {{0.5, 0.0, kLdltOk},   {0.01, 0.3, kLdltOk},        {0.0, 0.0, kLdltZeroPivot},
                            {0.5, -0.2, kLdltOk},  {0.01, 0.0, kLdltOk}};
    auto configure = [](SparseLdlt& sys, const System& sysCase, double threshold, int32_t threads) {
        sys.controls.backend = kBackendSparse;
        sys.controls.ordering = sysCase.ordering;
        sys.controls.scaling = sysCase.scaling;
        sys.controls.pivotThreshold = threshold * sysCase.thresholdScale;
        sys.controls.threads = threads;
        sys.controls.parallelFrom = 0.0;
        sys.controls.raiseFailures = 0;
    };
    for (const System& sysCase : systems)
        for (int32_t threads : {2, 4, 8}) {
            SCOPED_TRACE(sysCase.name);
            SCOPED_TRACE(threads);
            const Triplets& base = sysCase.base;
            SparseLdlt kept;
            configure(kept, sysCase, 0.5, threads);
            ASSERT_EQ(kept.analyse(nullptr, base.pattern()), kLdltOk);
            for (const Round& r : rounds) {
                SCOPED_TRACE(r.threshold);
                Triplets a = base;
                for (size_t k = 0; k < a.val.size(); ++k)
                    if (a.row[k] == a.col[k] && a.row[k] <= 900) a.val[k] += r.diagonalShift;
                configure(kept, sysCase, r.threshold, threads);
                ASSERT_EQ(kept.factorise(nullptr, a.val.data()), r.expected);
                if (r.expected != kLdltOk) continue;
                EXPECT_EQ(kept.info().threads, threads);
                SparseLdlt fresh;
                configure(fresh, sysCase, r.threshold, 1);
                ASSERT_EQ(fresh.analyse(nullptr, a.pattern()), kLdltOk);
                ASSERT_EQ(fresh.factorise(nullptr, a.val.data()), kLdltOk);
                EXPECT_EQ(kept.info().negEig, fresh.info().negEig);
                EXPECT_EQ(kept.info().factorEntries, fresh.info().factorEntries);
                std::vector<double> x = ldlt_test::randomVector(a.n, 312), y = x;
                ASSERT_EQ(kept.solve(nullptr, x.data()), kLdltOk);
                ASSERT_EQ(fresh.solve(nullptr, y.data()), kLdltOk);
                EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
            }
        }
}

// The pool runs every task once, on any of its threads; a task's exception
// reaches the caller after the others have run, and the pool serves again;
// a second caller finds it held and works alone.
TEST(LdltThreads, PoolRunsEveryTaskAndHandsBackAFailure) {
    EnginePool pool(4);
    ASSERT_TRUE(pool.tryAcquire());
    EXPECT_FALSE(pool.tryAcquire());
    for (int round = 0; round < 50; ++round) {
        std::vector<int> runs(97, 0);
        pool.run(97, [&](int32_t thread, int32_t k) {
            ASSERT_TRUE(thread >= 0 && thread < 4);
            ++runs[static_cast<size_t>(k)];
        });
        for (int r : runs) ASSERT_EQ(r, 1);
    }
    std::vector<char> done(20, 0);
    EXPECT_THROW(pool.run(20,
                          [&](int32_t, int32_t k) {
                              if (k == 7) throw std::bad_alloc();
                              done[static_cast<size_t>(k)] = 1;
                          }),
                 std::bad_alloc);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(done[static_cast<size_t>(k)], k == 7 ? 0 : 1) << k;
    std::atomic<int> count{0};
    pool.run(3, [&](int32_t, int32_t) { ++count; });
    EXPECT_EQ(count.load(), 3);
    pool.release();
    EXPECT_TRUE(pool.tryAcquire());
    pool.release();
}

// A factorisation inside another parallel region runs on one thread (one
// level of parallelism) and gives the same bits.
TEST(LdltThreads, InsideAParallelRegionOneThreadServes) {
    const Triplets a = ldlt_test::gridKkt(60, 1e-8, 309);
    std::vector<double> outside = ldlt_test::randomVector(a.n, 310), inside = outside;
    auto run = [&](std::vector<double>& x) {
        SparseLdlt sys;
        sys.controls.backend = kBackendSparse;
        sys.controls.threads = 8;
        sys.controls.parallelFrom = 0.0;  // spread however small the work
        sys.controls.raiseFailures = 0;
        sys.analyse(nullptr, a.pattern());
        sys.factorise(nullptr, a.val.data());
        sys.solve(nullptr, x.data());
        return sys.info().threads;
    };
    EXPECT_EQ(run(outside), 8);
    int32_t used = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        used = run(inside);
    }
    EXPECT_EQ(used, 1);
    EXPECT_EQ(outside, inside);
}

}  // namespace
