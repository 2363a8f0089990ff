// The check every solve test makes of a returned point: the solved context's
// bounds, integrality and rows, as the context holds them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tarvex.h"

// x holds at least the context's variables.
inline void expectFeasibleInContext(TX_context* ctx, const std::vector<double>& x) {
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(ctx, &m), 0);
    ASSERT_GE(x.size(), static_cast<size_t>(n));
    std::vector<double> lo(n), up(n), clo(m), cup(m), c(m);
    std::vector<int> types(n);
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
    ASSERT_EQ(TX_get_var_types_all(ctx, types.data()), 0);
    ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
    ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
    ASSERT_EQ(TX_get_con_values_all(ctx, c.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], lo[j] - 1e-6) << "x" << j;
        EXPECT_LE(x[j], up[j] + 1e-6) << "x" << j;
        if (types[j] != TX_VARTYPE_CONTINUOUS) EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << "x" << j;
    }
    for (int i = 0; i < m; ++i) {
        const double tol = 1e-6 * std::fmax(1.0, std::fabs(c[i]));
        EXPECT_GE(c[i], clo[i] - tol) << "c" << i;
        EXPECT_LE(c[i], cup[i] + tol) << "c" << i;
    }
}
