#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ldlt_matrices.h"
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
std::vector<Outcome> runSystem(const Triplets& base, int32_t ordering, int rounds, int32_t backend = kBackendSparse) {
    std::vector<Outcome> out;
    TX_context* ctx = TXR_new();
    SparseLdlt sys;
    sys.controls.backend = backend;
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

// Separate engine instances are not safe in separate threads with the library
// we link; the layer serialises them, so concurrent systems must give exactly
// what they give one after the other.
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
        serial[static_cast<size_t>(t)] = runSystem(systems[static_cast<size_t>(t)], kOrderMetis, rounds, kBackendNative);
        ASSERT_TRUE(runSystem(systems[static_cast<size_t>(t)], kOrderMetis, 2, kBackendNative) ==
                    std::vector<Outcome>(serial[static_cast<size_t>(t)].begin(), serial[static_cast<size_t>(t)].begin() + 2));
        ASSERT_EQ(serial[static_cast<size_t>(t)][0].negEig, systems[static_cast<size_t>(t)].n / 5);
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < count; ++t)
        pool.emplace_back([&, t] {
            parallel[static_cast<size_t>(t)] = runSystem(systems[static_cast<size_t>(t)], kOrderMetis, rounds, kBackendNative);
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

// Dense factors are read-only in a solve: several threads solve at once.
TEST(LdltThreads, DenseFactorsServeConcurrentSolves) {
    const Triplets a = ldlt_test::randomKkt(80, 30, 1e-8, 75);
    SparseLdlt sys;
    sys.controls.backend = kBackendDense;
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

}  // namespace
