// Models loaded through the C API and solved by the active-set method, whose
// runs the tests may script: a script replaces the run, usually to change what
// the driver evaluated and then run the method itself (runActiveSet). The
// method's state stays in the context after TX_solve for the tests to read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_state.h"
#include "barrier/barrier_state.h"
#include "core/memory.h"
#include "core/services.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "presolve/presolve.h"
#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace activeset_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Script {
    std::function<void(TX_context*)> activeSet;  // empty: the method's own run
    std::function<void(TX_context*)> barrier;
};

inline Script* gScript = nullptr;

inline void activeSetEntry(TX_context* ctx) {
    if (gScript && gScript->activeSet)
        gScript->activeSet(ctx);
    else
        runActiveSet(ctx);
}

inline void barrierEntry(TX_context* ctx) { gScript->barrier(ctx); }

// Four variables, the start (1, 2, 0.5, 3), and one constraint of each bound
// kind from one host routine, with the pair (x2, x3):
//   f  = x0^2 - 3 x1 + x3
//   c0 = x0 + x1^2        = 5      (equality)
//   c1 = x0 x1           >= -5     (lower only)
//   c2 = x0 - x2         <= 3      (upper only)
//   c3 = x1 + x3^2  in [-1, 20]    (range: presolve splits it)
// Jacobian entries, constraint by constraint: c0 (x0, x1), c1 (x0, x1),
// c2 (x0, x2), c3 (x1, x3).
struct RowModel {
    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
        const double* x = rq->x;
        if (rq->type == TX_EVALFC) {
            res->objValue[0] = x[0] * x[0] - 3 * x[1] + x[3];
            res->conValues[0] = x[0] + x[1] * x[1];
            res->conValues[1] = x[0] * x[1];
            res->conValues[2] = x[0] - x[2];
            res->conValues[3] = x[1] + x[3] * x[3];
            return 0;
        }
        if (rq->type != TX_EVALGA) return TX_RC_CALLBACK_ERROR;
        const double g[] = {2 * x[0], -3, 0, 1};
        const double j[] = {1, 2 * x[1], x[1], x[0], 1, -1, 1, 2 * x[3]};
        std::copy(g, g + 4, res->objGrad);
        std::copy(j, j + 8, res->jacValues);
        return 0;
    }
    static int load(TX_context* ctx) {
        const double lo[] = {-10, -10, 0, 0}, up[] = {10, 10, 10, 10}, x0[] = {1, 2, 0.5, 3};
        const double clo[] = {5, -5, -TX_INFBOUND, -1}, cup[] = {5, TX_INFBOUND, 3, 20};
        const int vars[] = {0, 1, 2, 3};
        const int jc[] = {0, 0, 1, 1, 2, 2, 3, 3};
        const int jv[] = {0, 1, 0, 1, 0, 2, 1, 3};
        const int first[] = {2}, second[] = {3}, types[] = {TX_CCTYPE_VAR};
        TX_callback* cb = nullptr;
        int rc = TX_add_vars(ctx, 4, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, lo);
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, up);
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0);
        if (rc == 0) rc = TX_add_cons(ctx, 4, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, clo);
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cup);
        if (rc == 0) rc = TX_add_eval_callback_all(ctx, &routine, &cb);
        if (rc == 0) rc = TX_set_cb_grad(ctx, cb, 4, vars, 8, jc, jv, &routine);
        if (rc == 0) rc = TX_set_compcons(ctx, 1, types, first, second);
        return rc;
    }
};

// The production-planning LP: max 3a + 5b, a <= 4, 2b <= 12, 3a + 2b <= 18,
// a, b >= 0, as linear structure.
inline int loadWyndor(TX_context* ctx) {
    const int vars[] = {0, 1}, rows[] = {0, 1, 2, 2}, cols[] = {0, 1, 0, 1};
    const double zero[] = {0, 0}, profit[] = {3, 5}, capacity[] = {4, 12, 18}, coefs[] = {1, 2, 3, 2};
    const int cons[] = {0, 1, 2};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 2, vars, zero);
    if (rc == 0) rc = TX_add_cons(ctx, 3, nullptr);
    if (rc == 0) rc = TX_set_con_upbnds(ctx, 3, cons, capacity);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 4, rows, cols, coefs);
    if (rc == 0) rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 2, vars, profit);
    return rc;
}

// min x0^2 + x1^2 - 2 x0 without constraints; `bounded` gives x0 <= 10.
inline int loadQuadratic(TX_context* ctx, bool bounded) {
    const int vars[] = {0, 1}, linVar[] = {0};
    const double coefs[] = {1, 1}, linCoef[] = {-2};
    int rc = TX_add_vars(ctx, 2, nullptr);
    if (rc == 0) rc = TX_add_obj_quadratic_struct(ctx, 2, vars, vars, coefs);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 1, linVar, linCoef);
    if (rc == 0 && bounded) rc = TX_set_var_upbnd(ctx, 0, 10.0);
    return rc;
}

struct ActiveSetTest : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Script script;

    void SetUp() override {
        gScript = &script;
        setActiveSetSolveHook(&activeSetEntry);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        memorySetFailAfter(-1);
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
        setActiveSetSolveHook(nullptr);
        setBarrierSolveHook(nullptr);
        gScript = nullptr;
    }
    // A fresh context and script for the next case of a table.
    void renew() {
        TearDown();
        script = Script{};
        puts.take();
        SetUp();
    }

    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void loadHs(const char* name) { ASSERT_EQ(hs::load(ctx, *hs::find(name)), 0); }
    // HS71 for algorithm 3 as the method sees it (no presolve, no scaling);
    // withLinearRow adds x1 + x2 + x3 + x4 <= 20, a linear row, 8 at the start.
    void loadHs71Rows(bool withLinearRow) {
        loadHs("HS71");
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_SCALE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        if (!withLinearRow) return;
        const int cons[] = {2, 2, 2, 2}, vars[] = {0, 1, 2, 3};
        const double ones[] = {1, 1, 1, 1};
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 2, 20.0), 0);
        ASSERT_EQ(TX_add_con_linear_struct(ctx, 4, cons, vars, ones), 0);
    }
    // The interior point's run replaced by `run`, which leaves its result.
    void scriptBarrier(std::function<void(TX_context*)> run) {
        script.barrier = std::move(run);
        setBarrierSolveHook(&barrierEntry);
    }
    ActiveSetState& state() { return *ctx->activeSet; }
    // The method's runs stop after their initialisation: the state is the start's.
    void stopAfterInit() {
        script.activeSet = [](TX_context* c) {
            if (activeSetInit(c) && c->work.statusWord != kStatusFinished) closeActiveSetDebugFiles(c);
            c->work.statusWord = kStatusFinished;
        };
    }
    // HS35's interior-point run replaced by one that ends at its optimum
    // (4/3, 7/9, 4/9) with the constraint multiplier -2/9 and *code, its
    // point evaluated as the method leaves it.
    void barrierEndsAtHs35Optimum(const int* code) {
        scriptBarrier([code](TX_context* c) {
            ensureBarrierState(c)->layout.mSys = 1;
            const double x[] = {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0};
            std::copy(x, x + 3, c->preX);
            std::fill(c->preLambda, c->preLambda + 4, 0.0);
            c->preLambda[0] = -2.0 / 9.0;
            preToAppEvalPoint(c, c->presolve);
            callbackForFC(c, c->app_x, c->initLambda, &c->objValue, c->app_c, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
            evalFirstDerivs(c, c->app_x, c->initLambda, &c->objValue, c->app_c, c->objGrad, c->jacValues, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
            c->work.returnCode = *code;
            c->work.statusWord = kStatusFinished;
        });
    }
};

}  // namespace activeset_test
