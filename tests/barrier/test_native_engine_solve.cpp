// Whole solves on the native sparse engine (forced by the test hook) reach
// the optima they reach on MUMPS and the dense back end, and a solve gives the
// same bits alone and beside fifteen concurrent copies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "hs_problems.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct Result {
    int rc = -1, status = -1;
    double obj = 0.0;
    std::vector<double> x;
};

Result solveOnce(const hs::Problem& p) {
    Result r;
    TX_context_ptr ctx = nullptr;
    if (TX_new(&ctx) != 0) return r;
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
    TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-9);
    TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1e-9);
    if (hs::load(ctx, p) == 0) {
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(p.n), 0.0);
        TX_get_solution(ctx, &r.status, &r.obj, r.x.data(), nullptr);
    }
    TX_free(&ctx);
    return r;
}

class NativeEngine : public ::testing::Test {
protected:
    void TearDown() override { ldlt::ldltForceNativeEngine(false); }
};

TEST_F(NativeEngine, HsProblemsReachTheOptimaOfTheOtherEngines) {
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
TEST_F(NativeEngine, ScalableChainReachesTheMumpsOptimum) {
    const hs::Chain chain(10000);
    double objective[2] = {0.0, 0.0};
    for (int forced = 0; forced < 2; ++forced) {
        ldlt::ldltForceNativeEngine(forced == 1);
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
        TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1);
        ASSERT_EQ(chain.load(ctx), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        int status = -1;
        std::vector<double> x(static_cast<size_t>(chain.n));
        ASSERT_EQ(TX_get_solution(ctx, &status, &objective[forced], x.data(), nullptr), 0);
        EXPECT_EQ(status, 0);
        TX_free(&ctx);
    }
    EXPECT_NEAR(objective[1], objective[0], 1e-8 * objective[0]);
    EXPECT_NEAR(objective[1], chain.optimum(), 1e-6 * chain.optimum());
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
        for (const Result& c : copies) {
            EXPECT_EQ(c.status, alone.status);
            EXPECT_EQ(c.obj, alone.obj);
            EXPECT_TRUE(c.x == alone.x);
        }
    }
}

}  // namespace
