// Models assembled through the public interface and presolved directly, with
// the host-space evaluation arrays filled as an evaluation would fill them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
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

    // A linear model whose rows and costs evaluate() knows.
    std::vector<LinearTerm> terms;
    std::vector<double> cost;

    void model(const std::vector<double>& lo, const std::vector<double>& up, const std::vector<double>& cLo,
               const std::vector<double>& cUp, const std::vector<LinearTerm>& rows, const std::vector<double>& c) {
        terms = rows;
        cost = c;
        addVars(lo, up);
        addCons(cLo, cUp, rows);
        std::vector<int> vars;
        for (size_t j = 0; j < c.size(); ++j) vars.push_back(static_cast<int>(j));
        addObjective(vars, c);
    }
    // What the evaluation before presolve leaves: the gradient and the
    // Jacobian of the linear model.
    void evaluate() {
        std::copy(cost.begin(), cost.end(), ctx->objGrad);
        for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
            ctx->jacValues[e] = 0.0;
            for (const LinearTerm& t : terms)
                if (t.con == ctx->jacIndexCons[e] && t.var == ctx->jacIndexVars[e]) ctx->jacValues[e] += t.coef;
        }
        ctx->startEvalState = 3;
    }
    int prepareAndAnalyze() {
        assemble();
        evaluate();
        puts.take();
        return analyze();
    }
    int postSolve() {
        return runArmed(ctx, true, [&] {
            presolvePostProcess(ctx, ctx->presolve);
            return 0;
        });
    }
    std::tuple<int, int, int, double> presolveError() {
        int component = 9, index = 9, error = 9;
        double viol = 9.0;
        TX_get_presolve_error(ctx, &component, &index, &error, &viol);
        return {component, index, error, viol};
    }
    std::vector<double> lambda() const {
        return std::vector<double>(ctx->initLambda, ctx->initLambda + ctx->app_m + ctx->app_n);
    }

    // The mapping after an evaluation (mapIn) and before one (mapOut) under
    // the request status.
    void mapIn(int status) {
        ctx->work.statusWord = status;
        ASSERT_EQ(runArmed(ctx, true,
                           [&] {
                               appToPreEvalResults(ctx, ctx->presolve);
                               return 0;
                           }),
                  0);
    }
    void mapOut(int status) {
        ctx->work.statusWord = status;
        ASSERT_EQ(runArmed(ctx, true,
                           [&] {
                               preToAppEvalPoint(ctx, ctx->presolve);
                               return 0;
                           }),
                  0);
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
            // As a solve, every run starts from the host's bounds.
            EXPECT_EQ(runArmed(ctx, true,
                               [&] {
                                   initPresolveVarBounds(ctx);
                                   return 0;
                               }),
                      0);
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

// A table of cases, each on a model of its own.
template <class Case>
class PresolveCases : public ::testing::TestWithParam<Case> {
protected:
    PresolveModel p;
    void SetUp() override { p.open(); }
    void TearDown() override { p.close(); }
};

// Test names from the cases' own names.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
