// Whole solves on the sparse engine: small problems (sent to it by the test
// hook) reach the optima they reach on the dense back end, a scalable problem
// reaches its optimum, a solve gives the same bits alone and beside fifteen
// concurrent copies, and a grid QP gives the same bits on every thread count
// of its factorisations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hs_problems.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct Result {
    int rc = -1, status = -1, iterations = -1;
    double obj = 0.0;
    std::vector<double> x;
    bool sameBits(const Result& o) const {
        return rc == o.rc && status == o.status && iterations == o.iterations &&
               std::memcmp(&obj, &o.obj, sizeof obj) == 0 && x.size() == o.x.size() &&
               std::memcmp(x.data(), o.x.data(), x.size() * sizeof(double)) == 0;
    }
};

template <class Load>
Result solveWith(int n, Load&& load, int linsolver = 0, int threads = 0) {
    Result r;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return r;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
    TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-9);
    TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1e-9);
    if (linsolver > 0) TX_set_int_param(ctx, TX_PARAM_LINSOLVER, linsolver);
    if (threads > 0) TX_set_int_param(ctx, TX_PARAM_LINSOLVER_NUMTHREADS, threads);
    if (load(ctx) == 0) {
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        TX_get_solution(ctx, &r.status, &r.obj, r.x.data(), nullptr);
        TX_get_number_iters(ctx, &r.iterations);
    }
    TX_free(&ctx);
    return r;
}

Result solveOnce(const hs::Problem& p) {
    return solveWith(p.n, [&](TX_context_ptr ctx) { return hs::load(ctx, p); });
}

class NativeEngine : public ::testing::Test {
protected:
    void TearDown() override { ldlt::ldltForceNativeEngine(false); }
};

TEST_F(NativeEngine, HsProblemsReachTheOptimaOfTheDenseBackEnd) {
    for (const hs::Problem& p : hs::problems()) {
        SCOPED_TRACE(p.name);
        ldlt::ldltForceNativeEngine(false);
        const Result reference = solveOnce(p);
        ldlt::ldltForceNativeEngine(true);
        const Result native = solveOnce(p);
        ASSERT_EQ(native.rc, reference.rc);
        ASSERT_EQ(native.status, reference.status);
        if (reference.status != 0) continue;
        EXPECT_NEAR(native.obj, reference.obj, 1e-8 * std::max(1.0, std::fabs(reference.obj)));
        EXPECT_NEAR(native.obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar)));
    }
}

// The scalable chain at n = 10^4: sparse systems of about 2 10^4 rows.
TEST_F(NativeEngine, ScalableChainReachesItsOptimum) {
    const hs::Chain chain(10000);
    const Result r = solveWith(chain.n, [&](TX_context_ptr ctx) { return chain.load(ctx); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.obj, chain.optimum(), 1e-6 * chain.optimum());
    // The point against the model: every constraint x_i^2 + x_{i+1}^2 <= 1 holds.
    for (int i = 0; i + 1 < chain.n; ++i) {
        const double x0 = r.x[static_cast<size_t>(i)], x1 = r.x[static_cast<size_t>(i) + 1];
        ASSERT_LE(x0 * x0 + x1 * x1, 1.0 + 1e-8) << i;
    }
}

TEST_F(NativeEngine, SolveGivesTheSameBitsAloneAndBesideFifteenCopies) {
    ldlt::ldltForceNativeEngine(true);
    for (const char* name : {"HS71", "HS14"}) {
        SCOPED_TRACE(name);
        const hs::Problem& p = *hs::find(name);
        const Result alone = solveOnce(p);
        ASSERT_EQ(alone.status, 0);
        std::vector<Result> copies(16);
        std::vector<std::thread> pool;
        for (size_t t = 0; t < copies.size(); ++t) pool.emplace_back([&, t] { copies[t] = solveOnce(p); });
        for (auto& th : pool) th.join();
        for (const Result& c : copies) EXPECT_TRUE(c.sameBits(alone));
    }
}

// A grid QP with a known optimum under minimum-degree (MA57) and nested
// dissection (PARDISO) orderings, its factorisations on 1, 2, 4 and 8
// threads: optimal at x*, and the same bits, iterations included.
TEST_F(NativeEngine, GridQpGivesTheSameBitsOnEveryThreadCount) {
    const hs::GridQp qp(50);
    for (int linsolver : {TX_LINSOLVER_MA57, TX_LINSOLVER_MKLPARDISO}) {
        SCOPED_TRACE(linsolver);
        Result first;
        for (int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(threads);
            const Result r = solveWith(qp.n, [&](TX_context_ptr ctx) { return qp.load(ctx); }, linsolver, threads);
            ASSERT_EQ(r.rc, 0);
            ASSERT_EQ(r.status, 0);
            EXPECT_NEAR(r.obj, qp.fStar, 1e-7 * std::fabs(qp.fStar));
            double worst = 0.0;
            for (int i = 0; i < qp.n; ++i)
                worst = std::max(worst, std::fabs(r.x[static_cast<size_t>(i)] - qp.xStar[static_cast<size_t>(i)]));
            EXPECT_LE(worst, 1e-5);
            if (threads == 1)
                first = r;
            else
                EXPECT_TRUE(r.sameBits(first));
        }
    }
}

}  // namespace
