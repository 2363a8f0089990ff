// Models assembled through the public interface and presolved directly, with
// the host-space evaluation arrays filled as an evaluation would fill them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/services.h"
#include "eval/auto_options.h"
#include "host_problem.h"
#include "presolve/presolve.h"
#include "puts_capture.h"
#include "tarvex.h"

struct PresolveModel {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void open() {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void close() {
        memorySetFailAfter(-1);
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }

    void setInt(int id, int value) { ASSERT_EQ(TX_set_int_param(ctx, id, value), 0); }

    void addVars(const std::vector<double>& lo, const std::vector<double>& up) {
        const int n = static_cast<int>(lo.size());
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo.data()), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up.data()), 0);
    }
    void addCons(const std::vector<double>& lo, const std::vector<double>& up, const std::vector<LinearTerm>& terms) {
        const int m = static_cast<int>(lo.size());
        ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0);
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo.data()), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, up.data()), 0);
        std::vector<int> cons, vars;
        std::vector<double> coefs;
        for (const LinearTerm& t : terms) {
            cons.push_back(t.con);
            vars.push_back(t.var);
            coefs.push_back(t.coef);
        }
        if (!terms.empty()) {
            ASSERT_EQ(TX_add_con_linear_struct(ctx, static_cast<int64_t>(terms.size()), cons.data(), vars.data(),
                                               coefs.data()),
                      0);
        }
    }
    void addObjective(const std::vector<int>& vars, const std::vector<double>& coefs) {
        ASSERT_EQ(TX_add_obj_linear_struct(ctx, static_cast<int>(vars.size()), vars.data(), coefs.data()), 0);
    }

    // Assembles the model without solving it and resolves the presolve
    // options as a run's start would.
    void assemble() {
        ASSERT_EQ(TX_update(ctx), 0);
        resolvePresolveAuto(ctx);
    }

    int analyze() {
        return runArmed(ctx, true, [&] { return presolveAnalyze(ctx); });
    }

    // Runs the analysis with the n-th allocation failing, n = 0, 1, ... below
    // limit, until one succeeds; every failed run must end with -503. Returns
    // the number of failed runs; *rc is the last run's result.
    long analyzeThroughAllocationFailures(long limit, int* rc) {
        long failures = 0;
        for (; failures < limit; ++failures) {
            ctx->presolveDone = 0;
            memorySetFailAfter(failures);
            *rc = analyze();
            memorySetFailAfter(-1);
            if (*rc == 1) break;
            EXPECT_EQ(*rc, TX_RC_NO_MEMORY) << failures;
            if (*rc != TX_RC_NO_MEMORY) break;
        }
        return failures;
    }
};

struct PresolveFixture : ::testing::Test, PresolveModel {
    void SetUp() override { open(); }
    void TearDown() override { close(); }
};
