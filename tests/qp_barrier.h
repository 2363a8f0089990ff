// A quadratic model loaded through the C API and made ready for a barrier run
// the way the solve driver makes it (automatic options resolved, the start
// point evaluated), then initialised: the barrier state holds its Jacobian,
// its Hessian and, when asked, factorised linear systems. Presolve and scaling
// are off, so the barrier sees the model as written.
//
// The model: min 0.5 x'Hx subject to equality rows a'x = 0, inequality rows
// a'x >= lo and variable bounds.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/barrier_fixture.h"
#include "barrier/linsys/linsys.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace qp_barrier {

using Matrix = std::vector<std::vector<double>>;

struct QpModel {
    int n = 0;
    Matrix hess;  // n x n, symmetric
    Matrix eqRows;
    Matrix ineqRows;
    std::vector<double> ineqLo;
    std::vector<double> lo, up, x0;  // empty: free variables, start 0

    static QpModel diagonal(std::vector<double> d) {
        QpModel m;
        m.n = static_cast<int>(d.size());
        m.hess.assign(d.size(), std::vector<double>(d.size(), 0.0));
        for (size_t i = 0; i < d.size(); ++i) m.hess[i][i] = d[i];
        return m;
    }
};

struct QpBarrier : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt(TX_PARAM_OUTLEV, 0);
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_SCALE, 0);
        setInt(TX_PARAM_ALGORITHM, 2);
        // No slack shift at the start: the projected CG then runs its normal mode.
        setInt(TX_PARAM_BAR_INITPT, 2);
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    // A fresh context with the same defaults (for tables of cases).
    void restart() {
        TearDown();
        SetUp();
    }

    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void setDouble(int param, double value) { ASSERT_EQ(TX_set_double_param(ctx, param, value), 0); }

    void load(const QpModel& q) {
        const int n = q.n;
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        if (!q.lo.empty()) {
            ASSERT_EQ(TX_set_var_lobnds_all(ctx, q.lo.data()), 0);
        }
        if (!q.up.empty()) {
            ASSERT_EQ(TX_set_var_upbnds_all(ctx, q.up.data()), 0);
        }
        if (!q.x0.empty()) {
            ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, q.x0.data()), 0);
        }
        std::vector<int> v1, v2;
        std::vector<double> coefs;
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) {
                const double h = q.hess[static_cast<size_t>(i)][static_cast<size_t>(j)];
                if (h == 0.0) continue;
                v1.push_back(i);
                v2.push_back(j);
                coefs.push_back(i == j ? 0.5 * h : h);
            }
        if (!coefs.empty()) {
            ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, static_cast<int64_t>(coefs.size()), v1.data(), v2.data(),
                                                  coefs.data()),
                      0);
        }
        const int mEq = static_cast<int>(q.eqRows.size());
        const int m = mEq + static_cast<int>(q.ineqRows.size());
        if (m == 0) return;
        ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0);
        std::vector<double> clo(static_cast<size_t>(m), 0.0), cup(static_cast<size_t>(m), 0.0);
        for (int i = mEq; i < m; ++i) {
            clo[static_cast<size_t>(i)] = q.ineqLo[static_cast<size_t>(i - mEq)];
            cup[static_cast<size_t>(i)] = TX_INFBOUND;
        }
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, clo.data()), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, cup.data()), 0);
        std::vector<int> cons, vars;
        std::vector<double> vals;
        for (int i = 0; i < m; ++i) {
            const std::vector<double>& row = i < mEq ? q.eqRows[static_cast<size_t>(i)]
                                                     : q.ineqRows[static_cast<size_t>(i - mEq)];
            for (int j = 0; j < n; ++j)
                if (row[static_cast<size_t>(j)] != 0.0) {
                    cons.push_back(i);
                    vars.push_back(j);
                    vals.push_back(row[static_cast<size_t>(j)]);
                }
        }
        ASSERT_EQ(TX_add_con_linear_struct(ctx, static_cast<int64_t>(vals.size()), cons.data(), vars.data(),
                                           vals.data()),
                  0);
    }

    // Assembles, prepares as the driver does and initialises the barrier run;
    // then evaluates the Hessian at the start. 0, or the first failing code.
    int start() {
        int rc = prepareBarrierRun(ctx);
        if (rc != 0) return rc;
        rc = runArmed(ctx, false, [&] { return barrierInit(ctx); });
        if (rc != 0) return rc;
        return runArmed(ctx, false, [&] { return barrierEvalHessian(ctx, TX_EVALH, state().x, state().lambda); });
    }
    // The AUG factorisation the projections solve with.
    int factorAug() {
        return runArmed(ctx, false, [&] {
            factoraug(ctx);
            return 0;
        });
    }
    BarrierState& state() { return *ctx->barrier; }
};

// ---- small dense algebra for the references ----

// Solves M x = rhs by Gaussian elimination with partial pivoting (M square).
inline std::vector<double> denseSolve(Matrix M, std::vector<double> rhs) {
    const size_t n = rhs.size();
    for (size_t k = 0; k < n; ++k) {
        size_t piv = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(M[i][k]) > std::fabs(M[piv][k])) piv = i;
        std::swap(M[k], M[piv]);
        std::swap(rhs[k], rhs[piv]);
        for (size_t i = k + 1; i < n; ++i) {
            const double f = M[i][k] / M[k][k];
            for (size_t j = k; j < n; ++j) M[i][j] -= f * M[k][j];
            rhs[i] -= f * rhs[k];
        }
    }
    std::vector<double> x(n);
    for (size_t k = n; k-- > 0;) {
        double s = rhs[k];
        for (size_t j = k + 1; j < n; ++j) s -= M[k][j] * x[j];
        x[k] = s / M[k][k];
    }
    return x;
}

// min c'x + 0.5 x'Hx subject to A x = 0 (A of full row rank): x of [H A'; A 0].
inline std::vector<double> equalityQpMinimiser(const Matrix& H, const Matrix& A, const std::vector<double>& c) {
    const size_t n = c.size(), m = A.size();
    Matrix K(n + m, std::vector<double>(n + m, 0.0));
    std::vector<double> rhs(n + m, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) K[i][j] = H[i][j];
        rhs[i] = -c[i];
    }
    for (size_t r = 0; r < m; ++r)
        for (size_t j = 0; j < n; ++j) K[n + r][j] = K[j][n + r] = A[r][j];
    std::vector<double> sol = denseSolve(K, rhs);
    sol.resize(n);
    return sol;
}

inline double norm2(const std::vector<double>& v) {
    double s = 0.0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
}

}  // namespace qp_barrier
