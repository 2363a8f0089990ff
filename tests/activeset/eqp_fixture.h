// Quadratic models with linear equality rows for the active-set method's
// linear systems and EQP step, loaded through the C API without presolve or
// scaling. A test runs its body on the state the initialisation of an SQP run
// leaves, with the Hessian values and the working set it chooses.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset_fixture.h"
#include "linalg/sparse.h"
#include "presolve/presolve.h"

namespace activeset_test {

using Dense = std::vector<std::vector<double>>;

// min 0.5 x'Hx + g0'x  s.t.  A x = b, every variable in [lo, up].
struct QuadraticModel {
    Dense H;  // symmetric; its upper-triangle pattern is the objective's
    std::vector<double> g0;
    Dense A;
    std::vector<double> b;
    std::vector<double> x0;
    double lo = -TX_INFBOUND, up = TX_INFBOUND;

    size_t n() const { return H.size(); }
    size_t m() const { return A.size(); }

    int load(TX_context* ctx) const {
        const int nv = static_cast<int>(n()), mc = static_cast<int>(m());
        std::vector<int> v1, v2, lin;
        std::vector<double> q, linCoef;
        for (int i = 0; i < nv; ++i)
            for (int j = i; j < nv; ++j)
                if (H[i][j] != 0.0) v1.push_back(i), v2.push_back(j), q.push_back(i == j ? 0.5 * H[i][j] : H[i][j]);
        for (int j = 0; j < nv; ++j)
            if (g0[j] != 0.0) lin.push_back(j), linCoef.push_back(g0[j]);
        std::vector<int> rows, cols;
        std::vector<double> coefs;
        for (int i = 0; i < mc; ++i)
            for (int j = 0; j < nv; ++j)
                if (A[i][j] != 0.0) rows.push_back(i), cols.push_back(j), coefs.push_back(A[i][j]);
        const std::vector<double> los(n(), lo), ups(n(), up);
        int rc = TX_add_vars(ctx, nv, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, los.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, ups.data());
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0.data());
        if (rc == 0 && !q.empty())
            rc = TX_add_obj_quadratic_struct(ctx, static_cast<int64_t>(q.size()), v1.data(), v2.data(), q.data());
        if (rc == 0 && !lin.empty())
            rc = TX_add_obj_linear_struct(ctx, static_cast<int>(lin.size()), lin.data(), linCoef.data());
        if (rc == 0 && mc > 0) rc = TX_add_cons(ctx, mc, nullptr);
        if (rc == 0 && mc > 0) rc = TX_set_con_lobnds_all(ctx, b.data());
        if (rc == 0 && mc > 0) rc = TX_set_con_upbnds_all(ctx, b.data());
        if (rc == 0 && !coefs.empty())
            rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(),
                                          coefs.data());
        return rc;
    }

    std::vector<double> gradient(const std::vector<double>& x) const {
        std::vector<double> g(g0);
        for (size_t i = 0; i < n(); ++i)
            for (size_t j = 0; j < n(); ++j) g[i] += H[i][j] * x[j];
        return g;
    }
};

// A random convex model: H = B'B + I (dense), A of full row rank (dense).
inline QuadraticModel randomModel(size_t n, size_t m, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    QuadraticModel p;
    Dense B(n, std::vector<double>(n));
    for (auto& row : B)
        for (double& e : row) e = u(gen);
    p.H.assign(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < n; ++k) p.H[i][j] += B[k][i] * B[k][j] / static_cast<double>(n);
            if (i == j) p.H[i][j] += 1.0;
        }
    p.g0.resize(n);
    for (double& e : p.g0) e = u(gen);
    p.A.assign(m, std::vector<double>(n));
    for (auto& row : p.A)
        for (double& e : row) e = u(gen);
    p.x0.assign(n, 0.0);
    p.b.assign(m, 0.0);
    return p;
}

struct EqpTest : ActiveSetTest {
    QuadraticModel model;

    // Loads the model and runs body after the initialisation of an SQP run
    // with linsolver `linsolver`, with the Hessian values of the model.
    void run(int linsolver, const std::function<void(TX_context*, ActiveSetState&)>& body) {
        ASSERT_EQ(model.load(ctx), 0);
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_SCALE, 0);
        setInt(TX_PARAM_ALGORITHM, 4);
        setInt(TX_PARAM_LINSOLVER, linsolver);
        bool ran = false;
        script.activeSet = [&](TX_context* c) {
            ASSERT_EQ(activeSetInit(c), 1);
            fillHessian(c);
            body(c, *c->activeSet);
            ran = true;
            c->work.statusWord = kStatusFinished;
        };
        TX_solve(ctx);
        EXPECT_TRUE(ran);
    }

    void fillHessian(TX_context* c) const {
        if (!presolvedHessRows(c)) return;
        for (int64_t k = 0; k < c->pre_nnzH; ++k)
            c->preHessValues[k] = model.H[static_cast<size_t>(presolvedHessRows(c)[k])][static_cast<size_t>(presolvedHessCols(c)[k])];
    }

    // Every row (in row order) in the working set, then the bounds marked.
    static void workingSetOfAllRows(ActiveSetState& s, const std::vector<int32_t>& bounds = {}) {
        const int32_t R = s.sizes.rowCount;
        for (int32_t i = 0; i < R; ++i) s.ws.rowPosition[i] = i + 1;
        std::fill(s.ws.boundSide, s.ws.boundSide + s.sizes.n, 0);
        int64_t k = 0;
        for (int64_t e = 0; e < s.sizes.rowJacobianNonzeros; ++e, ++k) {
            s.wsJacRows[k] = s.rowJacRows[e];
            s.wsJacCols[k] = s.rowJacCols[e];
            s.wsJacValues[k] = s.rowJacValues[e];
        }
        int32_t count = R;
        for (int32_t j = 0; j < s.sizes.n; ++j) {
            const int32_t side = bounds.empty() ? 0 : bounds[static_cast<size_t>(j)];
            s.ws.boundSide[j] = side;
            if (side == 0) continue;
            s.wsJacRows[k] = ++count;
            s.wsJacCols[k] = j + 1;
            s.wsJacValues[k++] = side < 0 ? 1.0 : -1.0;
        }
        s.ws.wsCount = count;
        s.wsJacCount = k;
    }
};

// The stored matrix of a system as a dense symmetric one.
inline Dense storedMatrix(const ActsetSystem& sys, bool compressed) {
    Dense K(static_cast<size_t>(sys.dim), std::vector<double>(static_cast<size_t>(sys.dim), 0.0));
    const int32_t b = sys.base;
    auto add = [&](int64_t i, int64_t j, double v) {
        K[static_cast<size_t>(i)][static_cast<size_t>(j)] += v;
        if (i != j) K[static_cast<size_t>(j)][static_cast<size_t>(i)] += v;
    };
    if (compressed) {
        for (int32_t r = 0; r < sys.dim; ++r)
            for (int64_t p = sys.rowStart[r] - b; p < sys.rowStart[r + 1] - b; ++p)
                add(r, sys.colIndex64[p] - b, sys.values[p]);
    } else {
        for (int64_t k = 0; k < sys.nnz; ++k) add(sys.rowIndex[k] - b, sys.colIndex[k] - b, sys.values[k]);
    }
    return K;
}

inline std::vector<double> multiply(const Dense& K, const std::vector<double>& x) {
    std::vector<double> y(K.size(), 0.0);
    for (size_t i = 0; i < K.size(); ++i)
        for (size_t j = 0; j < x.size(); ++j) y[i] += K[i][j] * x[j];
    return y;
}

inline double residualNorm(const Dense& K, const std::vector<double>& x, const std::vector<double>& b) {
    const std::vector<double> kx = multiply(K, x);
    double s = 0.0;
    for (size_t i = 0; i < b.size(); ++i) s += (b[i] - kx[i]) * (b[i] - kx[i]);
    return std::sqrt(s);
}

}  // namespace activeset_test
