// A context with a captured print routine for the run-start tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "puts_capture.h"
#include "tarvex.h"

// Each test starts with its own context, and everything the library prints on it lands in puts,
// where take() hands the text over and empties it. The helpers only append to the model, so
// variables have to be added before the rows that use them.
struct EvalContext : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    // Gives the next case of a table a context without the options or model of the last one.
    // Captured text is dropped after the old context is freed, so nothing it printed can reach the
    // next comparison.
    void renew() {
        TearDown();
        puts.take();
        SetUp();
    }

    // n variables with the given bounds and start values.
    void addVars(const std::vector<double>& lo, const std::vector<double>& up, const std::vector<double>& x0 = {}) {
        const int n = static_cast<int>(lo.size());
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        std::vector<int> index(n);
        // app_n already includes the new variables here, so the block starts at app_n - n: adding
        // 2 to a model of 3 gives indices 3 and 4.
        for (int j = 0; j < n; ++j) index[j] = ctx->app_n - n + j;
        ASSERT_EQ(TX_set_var_lobnds(ctx, n, index.data(), lo.data()), 0);
        ASSERT_EQ(TX_set_var_upbnds(ctx, n, index.data(), up.data()), 0);
        // With no start values the model counts as having no start point, which changes the
        // automatic choices.
        if (!x0.empty()) {
            ASSERT_EQ(TX_set_var_primal_init_values(ctx, n, index.data(), x0.data()), 0);
        }
    }
    // Linear constraints, one row each: lo <= sum_j x_j <= up over every variable.
    void addLinearCons(const std::vector<double>& lo, const std::vector<double>& up) {
        const int count = static_cast<int>(lo.size());
        // Read before the rows are added, while app_m is still the index of the first new row.
        const int first = ctx->app_m;
        ASSERT_EQ(TX_add_cons(ctx, count, nullptr), 0);
        std::vector<int> index(count), cons, vars;
        std::vector<double> coefs;
        for (int i = 0; i < count; ++i) {
            index[i] = first + i;
            for (int j = 0; j < ctx->app_n; ++j) {
                cons.push_back(first + i);
                vars.push_back(j);
                coefs.push_back(1.0);
            }
        }
        ASSERT_EQ(TX_set_con_lobnds(ctx, count, index.data(), lo.data()), 0);
        ASSERT_EQ(TX_set_con_upbnds(ctx, count, index.data(), up.data()), 0);
        ASSERT_EQ(
            TX_add_con_linear_struct(ctx, static_cast<int64_t>(cons.size()), cons.data(), vars.data(), coefs.data()),
            0);
    }
};
