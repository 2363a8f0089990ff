// HS71 through the C API, made ready for a barrier run the way the solve
// driver makes it: automatic options resolved and the start point evaluated.
//
//   min x0 x3 (x0 + x1 + x2) + x2
//   s.t. x0 x1 x2 x3 >= 25, x0^2 + x1^2 + x2^2 + x3^2 = 40, 1 <= x <= 5,
//   start (1, 5, 5, 1).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/guard.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "puts_capture.h"
#include "tarvex.h"

// Registers a small model whose callbacks can be told to answer NaN, and brings a context to the
// point where the barrier can start. The fixture passes its host object as the callbacks' user
// pointer, so a test can change the host's fields at any time and the next evaluation follows
// them. A test calls build, then prepare, then init or solve. Options have to be set before
// prepare, which resolves the automatic ones and evaluates the start point.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The host's routines; the tests set what they answer.
struct Hs71Host {
    bool nanCons = false;  // every constraint value is NaN
    // -1 turns the injection off, here and in the three fields below. Other values index the array
    // the routine fills, so 4 to 7 in the Jacobian belong to the second constraint.
    int nanGrad = -1;  // objective-gradient entry that is NaN
    int nanJac = -1;   // Jacobian entry that is NaN
    int nanHess = -1;  // Hessian entry that is NaN
    int nanHv = -1;    // product entry that is NaN
    int newptResult = 0;
    int newptCalls = 0;
    std::vector<int> newptIterations;  // the solve's iteration count at each new-point call

    // Hessian of s times the objective plus l[0] and l[1] times the two constraints. At the start
    // point (1, 5, 5, 1), entry (0,3) is s * (2 + 5 + 5) + l[0] * 25. The diagonal has no l[0]
    // term because the product is linear in each variable.
    static void hessian(const double* x, const double* l, double s, double* h) {
        // Upper triangle by rows: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3).
        h[0] = s * 2.0 * x[3] + 2.0 * l[1];
        h[1] = s * x[3] + l[0] * x[2] * x[3];
        h[2] = s * x[3] + l[0] * x[1] * x[3];
        h[3] = s * (2.0 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
        h[4] = 2.0 * l[1];
        h[5] = l[0] * x[0] * x[3];
        h[6] = s * x[0] + l[0] * x[0] * x[2];
        h[7] = 2.0 * l[1];
        h[8] = s * x[0] + l[0] * x[0] * x[1];
        h[9] = 2.0 * l[1];
    }
    // The row and column lists are used both to register the pattern and to form products, so
    // their order must match the order in which hessian fills its values.
    static const int* hessRows() {
        static const int r[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
        return r;
    }
    static const int* hessCols() {
        static const int c[] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};
        return c;
    }

    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<Hs71Host*>(params);
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC:
                // At the start point the objective is 1 * 1 * 11 + 5 = 16, and the constraints are
                // 25 and 52: the first sits on its limit, the second is 12 above its required 40.
                res->objValue[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
                res->conValues[0] = x[0] * x[1] * x[2] * x[3];
                res->conValues[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
                // The objective stays finite, so a test can tell bad constraint values from a bad
                // objective.
                if (h->nanCons) res->conValues[0] = res->conValues[1] = kNaN;
                return 0;
            case TX_EVALGA: {
                double* g = res->objGrad;
                g[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
                g[1] = x[0] * x[3];
                g[2] = x[0] * x[3] + 1.0;
                g[3] = x[0] * (x[0] + x[1] + x[2]);
                // First the four entries of constraint 0, then the four of constraint 1, in the
                // order registered in build.
                double* j = res->jacValues;
                j[0] = x[1] * x[2] * x[3];
                j[1] = x[0] * x[2] * x[3];
                j[2] = x[0] * x[1] * x[3];
                j[3] = x[0] * x[1] * x[2];
                for (int k = 0; k < 4; ++k) j[4 + k] = 2.0 * x[k];
                if (h->nanGrad >= 0) g[h->nanGrad] = kNaN;
                if (h->nanJac >= 0) j[h->nanJac] = kNaN;
                return 0;
            }
            // Hessian and product requests share one evaluation of the ten values; only the way
            // they are returned differs.
            default: {
                double hv[10];
                hessian(x, rq->lambda, *rq->objFactor, hv);
                if (rq->type == TX_EVALH || rq->type == TX_EVALH_NO_F) {
                    for (int k = 0; k < 10; ++k) res->hessValues[k] = hv[k];
                    if (h->nanHess >= 0) res->hessValues[h->nanHess] = kNaN;
                    return 0;
                }
                const double* v = rq->hvDirection;
                // The loop below adds to the result, so it must start from zero.
                for (int i = 0; i < 4; ++i) res->hessVector[i] = 0.0;
                for (int k = 0; k < 10; ++k) {
                    const int r = hessRows()[k], c = hessCols()[k];
                    res->hessVector[r] += hv[k] * v[c];
                    // Only the upper triangle is stored, so an off-diagonal value counts twice.
                    // Entry (0,3) adds h * v[3] to component 0 and h * v[0] to component 3. A
                    // diagonal value must be added once only.
                    if (r != c) res->hessVector[c] += hv[k] * v[r];
                }
                if (h->nanHv >= 0) res->hessVector[h->nanHv] = kNaN;
                return 0;
            }
        }
    }

    static int newpt(TX_context* ctx, const double*, const double*, void* params) {
        auto* h = static_cast<Hs71Host*>(params);
        ++h->newptCalls;
        // -1 records a call made while the context has no barrier state.
        h->newptIterations.push_back(ctx->barrier ? ctx->barrier->iterationCount : -1);
        return h->newptResult;
    }
};

// Assembles the model of ctx and prepares the run as the driver does. 0, or
// the code of the assembly.
inline int prepareBarrierRun(TX_context* ctx) {
    // Nothing is evaluated when the assembly fails.
    const int rc = TX_update(ctx);
    if (rc != 0) return rc;
    return runArmed(ctx, false, [&] {
        resolveAutoOptions(ctx);
        ctx->work.returnCode = 0;
        callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
        evalFirstDerivs(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, ctx->objGrad, ctx->jacValues,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Drops any code the evaluations left, so the barrier starts clean and a NaN injected
        // before prepare does not end the run here.
        ctx->work.returnCode = 0;
        ctx->work.statusWord = kStatusRunning;
        return 0;
    });
}

struct Hs71Barrier : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Hs71Host host;
    TX_callback* cb = nullptr;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt(TX_PARAM_OUTLEV, 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // A failed ASSERT leaves only this helper, not the test that called it. The same holds for
    // build.
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void setDouble(int param, double value) { ASSERT_EQ(TX_set_double_param(ctx, param, value), 0); }

    // The model; `names` gives the variables and constraints names. `routine`
    // and `params` replace the host's routines and their user pointer.
    void build(bool names = false, TX_eval_callback* routine = &Hs71Host::routine, void* params = nullptr) {
        ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
        const double lo[] = {1, 1, 1, 1}, up[] = {5, 5, 5, 5}, x0[] = {1, 5, 5, 1};
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        // The first constraint has no upper limit. Equal limits of 40 make the second one an
        // equation.
        const double clo[] = {25, 40}, cup[] = {TX_INFBOUND, 40};
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, clo), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, cup), 0);
        const int cons[] = {0, 1};
        // One callback covers the objective and both constraints. The handle it returns in cb is
        // needed by the calls that follow.
        ASSERT_EQ(TX_add_eval_callback(ctx, 1, 2, cons, routine, &cb), 0);
        const int vars[] = {0, 1, 2, 3};
        const int jacCons[] = {0, 0, 0, 0, 1, 1, 1, 1};
        const int jacVars[] = {0, 1, 2, 3, 0, 1, 2, 3};
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, 4, vars, 8, jacCons, jacVars, routine), 0);
        ASSERT_EQ(TX_set_cb_hess(ctx, cb, 10, Hs71Host::hessRows(), Hs71Host::hessCols(), routine), 0);
        // Without params the routine receives the fixture's host, even when the routine itself was
        // replaced.
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, params ? params : &host), 0);
        if (names) {
            const char* xn[] = {"alpha", "beta", "gamma", "delta"};
            const char* cn[] = {"product", "sphere"};
            ASSERT_EQ(TX_set_var_names_all(ctx, xn), 0);
            ASSERT_EQ(TX_set_con_names_all(ctx, cn), 0);
        }
    }

    int prepare() { return prepareBarrierRun(ctx); }

    int init() {
        return runArmed(ctx, false, [&] { return barrierInit(ctx); });
    }
    int solve() {
        return runArmed(ctx, false, [&] { return barrierSolve(ctx); });
    }
    // Dereferences the pointer unchecked, so call it only while the context holds a barrier state.
    BarrierState& state() { return *ctx->barrier; }
};
