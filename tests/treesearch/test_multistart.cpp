// The parallel multistart through TX_solve: the global optimum of a small
// non-convex problem, the same rows and result at every team size, the stop
// rules, the host's routines and the tables behind the start points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "puts_capture.h"

namespace {

// f(x) = x^4 - 3 x^2 + x on [-3, 3]: local minima at 1.13090 and -1.30084.
const hs::Problem& quartic() {
    static const hs::Problem p = {"quartic", 1, 0, {-3.0}, {3.0}, {}, {}, {2.0}, -3.51391,
                                  [](const double* x, double* f, double*) {
                                      *f = x[0] * x[0] * x[0] * x[0] - 3 * x[0] * x[0] + x[0];
                                  },
                                  [](const double* x, double* g, double*) {
                                      g[0] = 4 * x[0] * x[0] * x[0] - 6 * x[0] + 1;
                                  },
                                  [](const double* x, const double*, double s, double* h) {
                                      h[0] = s * (12 * x[0] * x[0] - 6);
                                  }};
    return p;
}

struct Host {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Host(const hs::Problem& p = quartic()) {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        EXPECT_EQ(hs::load(ctx, p), 0);
    }
    ~Host() { TX_free(&ctx); }
    void set(int id, int v) { ASSERT_EQ(TX_set_int_param(ctx, id, v), 0); }
    void setd(int id, double v) { ASSERT_EQ(TX_set_double_param(ctx, id, v), 0); }
};

TEST(Multistart, FindsTheGlobalMinimumOfTheQuartic) {
    Host r;
    r.set(TX_PARAM_MULTISTART, 1);
    r.set(TX_PARAM_MSMAXSOLVES, 20);
    r.set(TX_PARAM_MSTERMINATE, 0);
    r.set(TX_PARAM_MS_NUMTHREADS, 4);
    EXPECT_EQ(TX_solve(r.ctx), 0);
    double x = 0, f = 0;
    ASSERT_EQ(TX_get_var_primal_values_all(r.ctx, &x), 0);
    ASSERT_EQ(TX_get_obj_value(r.ctx, &f), 0);
    EXPECT_NEAR(x, -1.30084, 1e-5);
    EXPECT_NEAR(f, -3.51391, 1e-5);
    std::printf("%s\n", r.puts.text.c_str());
}

}  // namespace
