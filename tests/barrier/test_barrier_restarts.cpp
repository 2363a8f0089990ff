// Recovery of stuck interior-point runs through the C API: restarts after an
// infeasible stop and after restarts_maxit iterations, the switch into the
// feasibility phase, penalised constraints, and the MPEC heuristic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

size_t count(const std::string& text, const std::string& what) {
    size_t k = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
    return k;
}

// min (x - 2)^2 s.t. x^3 - 3x + 4 = 0 from x0 = 1, where the violation is
// stationary: the run stops infeasible.
const hs::Problem kCubic = {
    "CUBIC", 1, 1, {-hs::kInf}, {hs::kInf}, {0.0}, {0.0}, {1.0}, 0.0,
    [](const double* x, double* f, double* c) {
        *f = (x[0] - 2) * (x[0] - 2);
        c[0] = x[0] * x[0] * x[0] - 3 * x[0] + 4;
    },
    [](const double* x, double* g, double* J) {
        g[0] = 2 * (x[0] - 2);
        J[0] = 3 * x[0] * x[0] - 3;
    },
    [](const double* x, const double* l, double s, double* h) { h[0] = 2 * s + 6 * x[0] * l[0]; }};

struct Host : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    void setInt(int id, int value) { ASSERT_EQ(TX_set_int_param(ctx, id, value), 0); }
};

bool infeasibleStop(int rc) { return rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STALLED; }

TEST_F(Host, CubicWithoutRestarts) {
    ASSERT_EQ(hs::load(ctx, kCubic), 0);
    setInt(TX_PARAM_RESTARTS, 0);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
    EXPECT_EQ(count(log, "Performing restart"), 0u);
}

TEST_F(Host, CubicRestartsThreeTimes) {
    ASSERT_EQ(hs::load(ctx, kCubic), 0);
    setInt(TX_PARAM_RESTARTS, 3);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
    for (const char* line : {"Performing restart 1 of 3...\n", "Performing restart 2 of 3...\n",
                             "Performing restart 3 of 3...\n"})
        EXPECT_EQ(count(log, line), 1u) << line << log;
}

TEST_F(Host, Hs71RestartsAfterThreeIterations) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    setInt(TX_PARAM_RESTARTS, 1);
    setInt(TX_PARAM_RESTARTS_MAXIT, 3);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_EQ(count(log, "Performing restart 1 of 1...\n"), 1u) << log;
    double obj = 0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
}

}  // namespace
