// The feasibility test of a linear problem's LP point with the rounding of
// double precision allowed for: rows with huge coefficients accept the noise
// the simplex leaves in unit-sized values, and nothing more; ordinary rows,
// bounds and non-finite values are judged as before.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "activeset/lp/lp_subproblem.h"
#include "core/context.h"
#include "tarvex.h"

namespace {

// Row 0: 6e8 x0 - 3e8 x1 - 3e8 x2 >= 0 (the size of harp2's rows), row 1:
// x0 + x1 >= 1; x in [0, 1]. The optimum of max x0 + x1 + x2 is x = 1.
TX_context* solvedModel() {
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    const int vars[] = {0, 1, 2}, rows[] = {0, 0, 0, 1, 1}, cols[] = {0, 1, 2, 0, 1};
    const double zero[] = {0, 0, 0}, one[] = {1, 1, 1}, coefs[] = {6e8, -3e8, -3e8, 1, 1};
    int rc = TX_add_vars(ctx, 3, nullptr);
    if (rc == 0) rc = TX_set_var_lobnds(ctx, 3, vars, zero);
    if (rc == 0) rc = TX_set_var_upbnds(ctx, 3, vars, one);
    if (rc == 0) rc = TX_add_cons(ctx, 2, nullptr);
    if (rc == 0) rc = TX_set_con_lobnd(ctx, 0, 0.0);
    if (rc == 0) rc = TX_set_con_lobnd(ctx, 1, 1.0);
    if (rc == 0) rc = TX_add_con_linear_struct(ctx, 5, rows, cols, coefs);
    if (rc == 0) rc = TX_add_obj_linear_struct(ctx, 3, vars, one);
    if (rc == 0) rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE);
    if (rc == 0) rc = TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3);
    if (rc == 0) rc = TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0);
    if (rc == 0) rc = TX_set_double_param(ctx, TX_PARAM_FEASTOLABS, 1e-6);
    if (rc == 0) rc = TX_solve(ctx);
    if (rc != 0) TX_free(&ctx);
    return ctx;
}

TEST(LpPointCheck, AllowsTheRoundingOfHugeRowsAndNothingMore) {
    TX_context* ctx = solvedModel();
    ASSERT_NE(ctx, nullptr);
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, 3.0, 1e-9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<double> x;
        bool feasible;
    } cases[] = {
        {"exact", {0.5, 0.5, 0.5}, true},
        // 3e-15 of noise in x0 moves row 0 by -1.8e-6, past feastol 1e-6.
        {"noise of the simplex", {0.5 - 3e-15, 0.5, 0.5}, true},
        {"a real violation of the huge row", {0.5 - 1e-13, 0.5, 0.5}, false},
        // Row 1 has unit coefficients: 2e-6 is beyond its tolerance.
        {"an ordinary row", {0.5, 0.5 - 2e-6, 0.5}, false},
        {"a bound", {0.5, 0.5, 1.0 + 2e-6}, false},
        {"not a number", {0.5, 0.5, nan}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double>& x = k.x;
        const double c[] = {6e8 * x[0] - 3e8 * x[1] - 3e8 * x[2], x[0] + x[1]};
        // Without the allowance the rounding case would fail the host's test.
        if (std::string(k.name) == "noise of the simplex") {
            EXPECT_LT(c[0], -1e-6);
        }
        EXPECT_EQ(linearPointFeasibleWithinRounding(ctx, x.data(), c), k.feasible);
    }
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
