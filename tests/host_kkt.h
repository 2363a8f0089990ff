// The first-order optimality conditions as a host checks them on what the
// getters return: m constraint multipliers, then n bound multipliers, with
//   grad f + J' lambda_c + lambda_x = 0;
// minimising, a multiplier of a lower side is at most 0 and of an upper side
// at least 0 (the other way round when maximising), and a multiplier may only
// be nonzero at the side its sign points to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tarvex.h"

namespace kkt {

struct Tolerances {
    double stationarity = 1e-6;     // relative to max(1, |grad_j f|)
    double feasibility = 1e-9;      // bound violation of x and of c(x)
    double complementarity = 1e-9;  // |multiplier| times its distance to its side
};

struct Model {
    int goal = 0;  // 0 minimise, 1 maximise
    std::vector<double> xLo, xUp, cLo, cUp;
};

// grad and the dense row-major Jacobian jac (m x n) at x, c = c(x).
inline void expectConditions(const Model& p, const std::vector<double>& x, const std::vector<double>& c,
                             const std::vector<double>& grad, const std::vector<double>& jac,
                             const std::vector<double>& lambda, const Tolerances& tol = {}) {
    const size_t n = p.xLo.size();
    const size_t m = p.cLo.size();
    ASSERT_EQ(x.size(), n);
    ASSERT_EQ(c.size(), m);
    ASSERT_EQ(lambda.size(), m + n);
    for (size_t j = 0; j < n; ++j) {
        double r = grad[j] + lambda[m + j];
        for (size_t i = 0; i < m; ++i) r += jac[i * n + j] * lambda[i];
        EXPECT_NEAR(r, 0.0, tol.stationarity * std::max(1.0, std::fabs(grad[j]))) << "stationarity of x" << j;
    }
    const double sign = p.goal == 1 ? -1.0 : 1.0;
    const auto check = [&](const char* what, size_t k, double v, double lo, double up, double mu) {
        EXPECT_GE(v, lo - tol.feasibility) << what << k;
        EXPECT_LE(v, up + tol.feasibility) << what << k;
        if (mu == 0.0) return;
        // The side the multiplier's sign belongs to.
        const double side = sign * mu > 0.0 ? up : lo;
        if (std::fabs(side) >= TX_INFBOUND) {
            EXPECT_LE(std::fabs(mu), tol.complementarity) << what << k << ": multiplier of an infinite side";
            return;
        }
        EXPECT_LE(std::fabs(mu) * std::fabs(v - side), tol.complementarity)
            << what << k << ": multiplier " << mu << " off its side " << side << " at " << v;
    };
    for (size_t i = 0; i < m; ++i) check("c", i, c[i], p.cLo[i], p.cUp[i], lambda[i]);
    for (size_t j = 0; j < n; ++j) check("x", j, x[j], p.xLo[j], p.xUp[j], lambda[m + j]);
}

}  // namespace kkt
