// A small model solved through the C API with the interior-point and
// active-set runs scripted by the tests.
//
// The model: f = x0^2 + x1^2 and c0 = x0 + x1 <= 5 from one host routine,
// -10 <= x <= 10, start (1, 1) where f = 2 and c0 = 2 (feasible).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier_state.h"
#include "core/context.h"
#include "core/services.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace driver_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the host routine answers, and what it saw.
struct Host {
    int funcResult = 0;
    bool nanObjective = false;
    // The first this many gradient calls answer -502.
    int gradFailures = 0;
    int calls = 0;
    // Length of the captured output at each function evaluation, when set:
    // only for serial solves, as the output may grow on another thread.
    std::vector<size_t> callOffsets;
    const PutsCapture* puts = nullptr;
    // Called inside the routine (re-entry tests).
    std::function<void(TX_context*)> during;

    static int routine(TX_context* ctx, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<Host*>(params);
        const double* x = rq->x;
        if (rq->type == TX_EVALGA) {
            res->objGrad[0] = 2.0 * x[0];
            res->objGrad[1] = 2.0 * x[1];
            res->jacValues[0] = 1.0;
            res->jacValues[1] = 1.0;
            return h->gradFailures-- > 0 ? TX_RC_EVAL_ERROR : 0;
        }
        ++h->calls;
        if (h->puts) h->callOffsets.push_back(h->puts->text.size());
        if (h->during) h->during(ctx);
        res->objValue[0] = h->nanObjective ? kNaN : x[0] * x[0] + x[1] * x[1];
        res->conValues[0] = x[0] + x[1];
        return h->funcResult;
    }
};

// The scripted methods: each run calls the step for its method (NULL: finish
// at once with code 0).
struct Script {
    std::function<void(TX_context*)> barrier;
    std::function<void(TX_context*)> activeSet;
    int barrierRuns = 0;
    int activeSetRuns = 0;
};

inline Script* gScript = nullptr;

inline void finishRun(TX_context* ctx, int code) {
    ctx->work.returnCode = code;
    ctx->work.statusWord = kStatusFinished;
}

// Runs of several methods at once enter from their own threads.
inline void countRun(int& runs) { std::atomic_ref<int>(runs).fetch_add(1, std::memory_order_relaxed); }

inline void barrierEntry(TX_context* ctx) {
    countRun(gScript->barrierRuns);
    if (gScript->barrier)
        gScript->barrier(ctx);
    else
        finishRun(ctx, 0);
}

inline void activeSetEntry(TX_context* ctx) {
    countRun(gScript->activeSetRuns);
    if (gScript->activeSet)
        gScript->activeSet(ctx);
    else
        finishRun(ctx, 0);
}

struct DriverTest : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Host host;
    Script script;
    TX_callback* cb = nullptr;

    void SetUp() override {
        gScript = &script;
        setBarrierSolveHook(&barrierEntry);
        setActiveSetSolveHook(&activeSetEntry);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        TX_free(&ctx);
        setBarrierSolveHook(nullptr);
        setActiveSetSolveHook(nullptr);
        gScript = nullptr;
    }

    // A fresh context, host and script for the next case of a table.
    void renew() {
        TearDown();
        host = Host{};
        script = Script{};
        puts.take();
        SetUp();
    }

    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void setDouble(int param, double value) { ASSERT_EQ(TX_set_double_param(ctx, param, value), 0); }

    void addVariables() {
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        const double lo[] = {-10.0, -10.0};
        const double up[] = {10.0, 10.0};
        const double x0[] = {1.0, 1.0};
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 5.0), 0);
    }

    // The model with the host routine for f and c0 and exact first derivatives.
    void build() {
        addVariables();
        ASSERT_EQ(TX_add_eval_callback_all(ctx, &Host::routine, &cb), 0);
        const int vars[] = {0, 1};
        const int cons[] = {0, 0};
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, 2, cons, vars, &Host::routine), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
    }

    // TXR_solve on the context's own arrays, as TX_solve hands it over.
    int solveDirect(double* obj = nullptr) {
        return TXR_solve(ctx, ctx->app_x, ctx->initLambda, 0, obj ? obj : &ctx->objValue, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    }
};

}  // namespace driver_test
