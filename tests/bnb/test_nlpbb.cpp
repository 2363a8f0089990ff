// The parallel branch and bound end to end through the C API: known optima of
// the shared models and of MIPLIB files, the log and its exit lines, the
// limits and the host's routines, and identical results at every thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "mip/mip_models.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Outcome {
    int code = 1;
    double objective = NAN;
    double bound = NAN;
    int nodes = -1;
    int solves = -1;
    int iterations = -1;
    int fcEvals = -1;
    int gaEvals = -1;
    int hEvals = -1;
    std::vector<double> x;
    std::string log;
};

// Options every run here shares: node sub-problems by the interior point,
// for the linear models too.
void commonOptions(TX_context* ctx, int threads) {
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1), 0);
}

Outcome solve(TX_context* ctx) {
    Outcome r;
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    r.code = TX_solve(ctx);
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    r.x.assign(static_cast<size_t>(n), NAN);
    TX_get_obj_value(ctx, &r.objective);
    TX_get_var_primal_values_all(ctx, r.x.data());
    r.bound = TXR_get_mip_relaxation_bnd(ctx);
    r.nodes = TXR_get_mip_num_nodes(ctx);
    r.solves = TXR_get_mip_num_solves(ctx);
    r.iterations = TXR_get_number_iters(ctx);
    r.fcEvals = TXR_get_number_FC_evals(ctx);
    r.gaEvals = TXR_get_number_GA_evals(ctx);
    r.hEvals = TXR_get_number_H_evals(ctx);
    TX_set_puts_callback(ctx, nullptr, nullptr);
    r.log = puts.take();
    return r;
}

Outcome solveModel(const std::string& name, int threads, void (*extra)(TX_context*) = nullptr) {
    TX_context* ctx = mipmodels::newContext(name);
    EXPECT_NE(ctx, nullptr) << name;
    if (!ctx) return {};
    commonOptions(ctx, threads);
    if (extra) extra(ctx);
    Outcome r = solve(ctx);
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

// The point satisfies the model's bounds, integrality and rows.
void expectFeasible(const std::string& name, const std::vector<double>& x) {
    TX_context* ctx = mipmodels::newContext(name);
    ASSERT_NE(ctx, nullptr);
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(ctx, &m), 0);
    std::vector<double> lo(n), up(n);
    std::vector<int> types(n);
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
    ASSERT_EQ(TX_get_var_types_all(ctx, types.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], lo[j] - 1e-6) << name << " x" << j;
        EXPECT_LE(x[j], up[j] + 1e-6) << name << " x" << j;
        if (types[j] != TX_VARTYPE_CONTINUOUS) EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << name << " x" << j;
    }
    if (m > 0) {
        // The rows evaluated at x by a start-point-only solve.
        std::vector<double> clo(m), cup(m), c(m);
        ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
        ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x.data()), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, -2), 0);
        TX_solve(ctx);
        ASSERT_EQ(TX_get_con_values_all(ctx, c.data()), 0);
        for (int i = 0; i < m; ++i) {
            EXPECT_GE(c[i], clo[i] - 1e-6) << name << " c" << i;
            EXPECT_LE(c[i], cup[i] + 1e-6) << name << " c" << i;
        }
    }
    TX_free(&ctx);
}

struct Known {
    const char* name;
    int code;
    double objective;
    double tol;
};

class KnownOptimum : public ::testing::TestWithParam<Known> {};

TEST_P(KnownOptimum, SolvesToItWithFourThreads) {
    const Known& k = GetParam();
    const Outcome r = solveModel(k.name, 4);
    ASSERT_EQ(r.code, k.code) << r.log;
    if (k.code != 0) return;
    EXPECT_NEAR(r.objective, k.objective, k.tol) << r.log;
    expectFeasible(k.name, r.x);
    EXPECT_TRUE(contains(r.log, "Tarvex using Branch and Bound method with 4 threads.\n")) << r.log;
    EXPECT_GT(r.nodes, 0);
    const mipmodels::Model& m = mipmodels::model(k.name);
    for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], 1e-5) << k.name << " x" << j;
}

INSTANTIATE_TEST_SUITE_P(Models, KnownOptimum,
                         ::testing::Values(Known{"T1", 0, 6.0, 1e-6}, Known{"K", 0, 9.0, 1e-6},
                                           Known{"T5", 0, 5.0, 1e-6}, Known{"T7", 0, 0.8817968, 1e-6},
                                           Known{"Q", 0, 0.25, 1e-6}, Known{"T8", -200, 0.0, 0.0}),
                         [](const ::testing::TestParamInfo<Known>& info) { return std::string(info.param.name); });

}  // namespace
