// HS71 on a fresh context, as the driver tests use it: the host's print
// routine collects the text, and an answer said to be optimal is checked
// against the published optimum, the bounds and the constraints.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

struct DriverHost : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    const hs::Problem& p = *hs::find("HS71");
    int code = 1;
    double obj = 0.0;
    std::vector<double> x;

    static int collect(const char* text, void* params) {
        static_cast<std::string*>(params)->append(text);
        return 0;
    }
    // driverParam: algorithm 5 or tuner 1.
    void start(int driverParam, int value) {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
        ASSERT_EQ(hs::load(ctx, p), 0);
        ASSERT_EQ(TX_set_int_param(ctx, driverParam, value), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 2), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, 1), 0);
    }
    void TearDown() override {
        if (ctx) EXPECT_EQ(TX_free(&ctx), 0);
    }
    void TestBody() override {}

    void solve() {
        code = TX_solve(ctx);
        x.assign(static_cast<size_t>(p.n), 0.0);
        std::vector<double> lambda(static_cast<size_t>(p.n + p.m));
        int status = 0;
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, code);
    }
    void expectOptimal(double tolerance = 1e-6) {
        ASSERT_EQ(code, 0) << log;
        EXPECT_NEAR(obj, 17.0140171, tolerance);
        std::vector<double> c(static_cast<size_t>(p.m));
        double f = 0;
        p.fc(x.data(), &f, c.data());
        EXPECT_NEAR(f, obj, 1e-8);
        for (int j = 0; j < p.n; ++j) {
            EXPECT_GE(x[j], p.xLo[j] - 1e-6);
            EXPECT_LE(x[j], p.xUp[j] + 1e-6);
        }
        for (int i = 0; i < p.m; ++i) {
            EXPECT_GE(c[i], p.cLo[i] - 1e-6);
            EXPECT_LE(c[i], p.cUp[i] + 1e-6);
        }
    }
    bool printed(const std::string& text) const { return log.find(text) != std::string::npos; }
};
