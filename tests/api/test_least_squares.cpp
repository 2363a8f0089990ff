// Least-squares models solved through TX_solve with the Gauss-Newton Hessian:
// residuals as linear structure and as a routine with its Jacobian.
#include <gtest/gtest.h>

#include <vector>

#include "tarvex.h"

namespace {

// Owns one silent context for the length of a test. The constructor uses EXPECT because the ASSERT
// macros return from the function, which a constructor does not allow.
struct Context {
    TX_context_ptr ctx = nullptr;
    Context() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    }
    ~Context() { TX_free(&ctx); }
};

// The starting values differ from a successful zero-residual outcome, so results left unwritten
// fail the checks.
struct Result {
    int status = 1;
    double obj = -1.0;
    std::vector<double> x;
};

Result solution(TX_context_ptr ctx, int n) {
    Result r;
    r.x.assign(static_cast<size_t>(n), 0.0);
    // One multiplier per variable is enough, as these models have no constraints.
    std::vector<double> lambda(static_cast<size_t>(n));
    EXPECT_EQ(TX_get_solution(ctx, &r.status, &r.obj, r.x.data(), lambda.data()), 0);
    return r;
}

TEST(LeastSquares, LinearResidualsReachTheirCommonZero) {
    // r0 = x0 - 1, r1 = x1 - 2, r2 = x0 + x1 - 3: all vanish at (1, 2).
    Context c;
    ASSERT_EQ(TX_add_vars(c.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_rsds(c.ctx, 3, nullptr), 0);
    // Entry k adds coefs[k] * x[vars[k]] to residual rsds[k], so r2 takes two entries. With its
    // constant it is 1 + 2 - 3 = 0 at the solution.
    const int rsds[] = {0, 1, 2, 2};
    const int vars[] = {0, 1, 0, 1};
    const double coefs[] = {1.0, 1.0, 1.0, 1.0};
    ASSERT_EQ(TX_add_rsd_linear_struct(c.ctx, 4, rsds, vars, coefs), 0);
    const double constants[] = {-1.0, -2.0, -3.0};
    ASSERT_EQ(TX_add_rsd_constants_all(c.ctx, constants), 0);
    EXPECT_EQ(TX_solve(c.ctx), 0);
    const Result r = solution(c.ctx, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.obj, 0.0, 1e-10);
    EXPECT_NEAR(r.x[0], 1.0, 1e-6);
    EXPECT_NEAR(r.x[1], 2.0, 1e-6);
}

// Rosenbrock as residuals: r0 = 10 (x1 - x0^2), r1 = 1 - x0, with their
// Jacobian in the pattern (0,0), (0,1), (1,0).
int rosenbrock(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    const double* x = rq->x;
    if (rq->type == TX_EVALRSD) {
        res->rsdValues[0] = 10.0 * (x[1] - x[0] * x[0]);
        res->rsdValues[1] = 1.0 - x[0];
        return 0;
    }
    if (rq->type == TX_EVALRSDJAC) {
        // Values follow the order of the pattern given to TX_set_cb_rsd_jac, not a dense layout.
        // At the start x0 = -1.2 the first one is -20 * -1.2 = 24.
        res->rsdJac[0] = -20.0 * x[0];
        res->rsdJac[1] = 10.0;
        res->rsdJac[2] = -1.0;
        return 0;
    }
    // Other request types are refused with a negative code instead of returning with the results
    // unset.
    return -500;
}

TEST(LeastSquares, RosenbrockResidualsFromARoutineReachTheirZero) {
    Context c;
    ASSERT_EQ(TX_add_vars(c.ctx, 2, nullptr), 0);
    // Far from the zero: r0 = 10 * (1 - 1.44) = -4.4 and r1 = 2.2.
    const double x0[] = {-1.2, 1.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(c.ctx, x0), 0);
    ASSERT_EQ(TX_add_rsds(c.ctx, 2, nullptr), 0);
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_lsq_eval_callback_all(c.ctx, &rosenbrock, &cb), 0);
    const int rsds[] = {0, 0, 1};
    const int vars[] = {0, 1, 0};
    // The same routine serves both registrations and tells them apart by the request type.
    ASSERT_EQ(TX_set_cb_rsd_jac(c.ctx, cb, 3, rsds, vars, &rosenbrock), 0);
    EXPECT_EQ(TX_solve(c.ctx), 0);
    const Result r = solution(c.ctx, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.obj, 0.0, 1e-10);
    EXPECT_NEAR(r.x[0], 1.0, 1e-5);
    EXPECT_NEAR(r.x[1], 1.0, 1e-5);
}

}  // namespace
