// Two small knapsacks stated with continuous variables in [0, 1], as the
// relaxations of the branch-and-bound's nodes are, built through the public
// C API:
//   K  = max 5x1 + 4x2 + 3x3, 2x1 + 3x2 + x3 <= 5: 32/3 at (1, 2/3, 1);
//   T1 = max 4x1 + 6x2 + 5x3, 3x1 + 5x2 + 4x3 <= 6: 7.75 at (1, 0, 0.75).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "treesearch/subsolve.h"

namespace knapsacks {

inline tarvex::ContextPtr relaxation(const std::vector<double>& profit, const std::vector<double>& weight,
                                     double capacity) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    tarvex::ContextPtr ctx(raw);
    const int n = static_cast<int>(profit.size());
    std::vector<int> vars(profit.size());
    EXPECT_EQ(TX_add_vars(raw, n, vars.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(TX_set_var_lobnd(raw, j, 0.0), 0);
        EXPECT_EQ(TX_set_var_upbnd(raw, j, 1.0), 0);
    }
    int con = 0;
    EXPECT_EQ(TX_add_con(raw, &con), 0);
    EXPECT_EQ(TX_add_con_linear_struct_one(raw, n, con, vars.data(), weight.data()), 0);
    EXPECT_EQ(TX_set_con_upbnd(raw, con, capacity), 0);
    EXPECT_EQ(TX_add_obj_linear_struct(raw, n, vars.data(), profit.data()), 0);
    EXPECT_EQ(TX_set_obj_goal(raw, TX_OBJGOAL_MAXIMIZE), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    return ctx;
}

inline tarvex::ContextPtr K() { return relaxation({5, 4, 3}, {2, 3, 1}, 5); }
inline tarvex::ContextPtr T1() { return relaxation({4, 6, 5}, {3, 5, 4}, 6); }

struct Result {
    int code = -1;
    double objective = 0.0;
    std::vector<double> x;
};

inline Result solve(TX_context* ctx) {
    Result r;
    r.code = TX_solve(ctx);
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    r.x.resize(static_cast<size_t>(n));
    EXPECT_EQ(TX_get_obj_value(ctx, &r.objective), 0);
    EXPECT_EQ(TX_get_var_primal_values_all(ctx, r.x.data()), 0);
    return r;
}

// The interior point's accuracy on these problems.
constexpr double kTol = 1e-5;

inline void expectSolution(const Result& r, double objective, const std::vector<double>& x) {
    EXPECT_EQ(r.code, 0);
    EXPECT_NEAR(r.objective, objective, kTol);
    ASSERT_EQ(r.x.size(), x.size());
    for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(r.x[j], x[j], kTol) << "x" << j + 1;
}

}  // namespace knapsacks
