// Small problems of the Hock-Schittkowski collection with their published
// optima, and a scalable sparse problem, registered with a context through the
// public C API as a host does: one evaluation routine for values, first
// derivatives and the Hessian of the Lagrangian (upper triangle).
//
// Multiplier convention of the routines: H = sigma grad^2 f + sum_i lambda_i
// grad^2 c_i, lambda the constraint multipliers the solver passes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvex.h"

namespace hs {

constexpr double kInf = TX_INFBOUND;

// A small problem with dense derivatives: the Jacobian row-major m x n, the
// Hessian's upper triangle row by row (n (n + 1) / 2 entries).
struct Problem {
    const char* name;
    int n, m;
    std::vector<double> xLo, xUp, cLo, cUp, x0;
    double fStar;  // published optimal objective
    void (*fc)(const double* x, double* f, double* c);
    void (*grad)(const double* x, double* g, double* jac);
    void (*hess)(const double* x, const double* lambda, double sigma, double* h);
};

// Index of (i, j), i <= j, in the packed upper triangle of order n.
inline int tri(int n, int i, int j) { return i * n - i * (i - 1) / 2 + (j - i); }

inline const std::vector<Problem>& problems() {
    static const std::vector<Problem> table = {
        {"HS6", 2, 1, {-kInf, -kInf}, {kInf, kInf}, {0.0}, {0.0}, {-1.2, 1.0}, 0.0,
         [](const double* x, double* f, double* c) {
             *f = (1 - x[0]) * (1 - x[0]);
             c[0] = 10 * (x[1] - x[0] * x[0]);
         },
         [](const double* x, double* g, double* J) {
             g[0] = -2 * (1 - x[0]);
             g[1] = 0;
             J[0] = -20 * x[0];
             J[1] = 10;
         },
         [](const double*, const double* l, double s, double* h) {
             h[tri(2, 0, 0)] = 2 * s - 20 * l[0];
             h[tri(2, 0, 1)] = 0;
             h[tri(2, 1, 1)] = 0;
         }},
        {"HS14", 2, 2, {-kInf, -kInf}, {kInf, kInf}, {0.0, 0.0}, {kInf, 0.0}, {2.0, 2.0},
         9.0 - 2.875 * std::sqrt(7.0),
         [](const double* x, double* f, double* c) {
             *f = (x[0] - 2) * (x[0] - 2) + (x[1] - 1) * (x[1] - 1);
             c[0] = -x[0] * x[0] / 4 - x[1] * x[1] + 1;
             c[1] = x[0] - 2 * x[1] + 1;
         },
         [](const double* x, double* g, double* J) {
             g[0] = 2 * (x[0] - 2);
             g[1] = 2 * (x[1] - 1);
             J[0] = -x[0] / 2;
             J[1] = -2 * x[1];
             J[2] = 1;
             J[3] = -2;
         },
         [](const double*, const double* l, double s, double* h) {
             h[tri(2, 0, 0)] = 2 * s - 0.5 * l[0];
             h[tri(2, 0, 1)] = 0;
             h[tri(2, 1, 1)] = 2 * s - 2 * l[0];
         }},
        {"HS21", 2, 1, {2.0, -50.0}, {50.0, 50.0}, {0.0}, {kInf}, {-1.0, -1.0}, -99.96,
         [](const double* x, double* f, double* c) {
             *f = 0.01 * x[0] * x[0] + x[1] * x[1] - 100;
             c[0] = 10 * x[0] - x[1] - 10;
         },
         [](const double* x, double* g, double* J) {
             g[0] = 0.02 * x[0];
             g[1] = 2 * x[1];
             J[0] = 10;
             J[1] = -1;
         },
         [](const double*, const double*, double s, double* h) {
             h[tri(2, 0, 0)] = 0.02 * s;
             h[tri(2, 0, 1)] = 0;
             h[tri(2, 1, 1)] = 2 * s;
         }},
        {"HS35", 3, 1, {0.0, 0.0, 0.0}, {kInf, kInf, kInf}, {0.0}, {kInf}, {0.5, 0.5, 0.5}, 1.0 / 9.0,
         [](const double* x, double* f, double* c) {
             *f = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
                  2 * x[0] * x[1] + 2 * x[0] * x[2];
             c[0] = 3 - x[0] - x[1] - 2 * x[2];
         },
         [](const double* x, double* g, double* J) {
             g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
             g[1] = -6 + 4 * x[1] + 2 * x[0];
             g[2] = -4 + 2 * x[2] + 2 * x[0];
             J[0] = -1;
             J[1] = -1;
             J[2] = -2;
         },
         [](const double*, const double*, double s, double* h) {
             h[tri(3, 0, 0)] = 4 * s;
             h[tri(3, 0, 1)] = 2 * s;
             h[tri(3, 0, 2)] = 2 * s;
             h[tri(3, 1, 1)] = 4 * s;
             h[tri(3, 1, 2)] = 0;
             h[tri(3, 2, 2)] = 2 * s;
         }},
        {"HS43", 4, 3, {-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}, {0.0, 0.0, 0.0}, {kInf, kInf, kInf},
         {0.0, 0.0, 0.0, 0.0}, -44.0,
         [](const double* x, double* f, double* c) {
             *f = x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] - 21 * x[2] +
                  7 * x[3];
             c[0] = 8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
             c[1] = 10 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3];
             c[2] = 5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3];
         },
         [](const double* x, double* g, double* J) {
             g[0] = 2 * x[0] - 5;
             g[1] = 2 * x[1] - 5;
             g[2] = 4 * x[2] - 21;
             g[3] = 2 * x[3] + 7;
             const double rows[3][4] = {{-2 * x[0] - 1, -2 * x[1] + 1, -2 * x[2] - 1, -2 * x[3] + 1},
                                        {-2 * x[0] + 1, -4 * x[1], -2 * x[2], -4 * x[3] + 1},
                                        {-4 * x[0] - 2, -2 * x[1] + 1, -2 * x[2], 1}};
             for (int i = 0; i < 3; ++i)
                 for (int j = 0; j < 4; ++j) J[4 * i + j] = rows[i][j];
         },
         [](const double*, const double* l, double s, double* h) {
             for (int k = 0; k < 10; ++k) h[k] = 0;
             h[tri(4, 0, 0)] = 2 * s - 2 * l[0] - 2 * l[1] - 4 * l[2];
             h[tri(4, 1, 1)] = 2 * s - 2 * l[0] - 4 * l[1] - 2 * l[2];
             h[tri(4, 2, 2)] = 4 * s - 2 * l[0] - 2 * l[1] - 2 * l[2];
             h[tri(4, 3, 3)] = 2 * s - 2 * l[0] - 4 * l[1];
         }},
        {"HS71", 4, 2, {1, 1, 1, 1}, {5, 5, 5, 5}, {25.0, 40.0}, {kInf, 40.0}, {1, 5, 5, 1}, 17.0140172891563,
         [](const double* x, double* f, double* c) {
             *f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
             c[0] = x[0] * x[1] * x[2] * x[3];
             c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
         },
         [](const double* x, double* g, double* J) {
             g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
             g[1] = x[0] * x[3];
             g[2] = x[0] * x[3] + 1;
             g[3] = x[0] * (x[0] + x[1] + x[2]);
             J[0] = x[1] * x[2] * x[3];
             J[1] = x[0] * x[2] * x[3];
             J[2] = x[0] * x[1] * x[3];
             J[3] = x[0] * x[1] * x[2];
             for (int k = 0; k < 4; ++k) J[4 + k] = 2 * x[k];
         },
         [](const double* x, const double* l, double s, double* h) {
             h[tri(4, 0, 0)] = s * 2 * x[3] + 2 * l[1];
             h[tri(4, 0, 1)] = s * x[3] + l[0] * x[2] * x[3];
             h[tri(4, 0, 2)] = s * x[3] + l[0] * x[1] * x[3];
             h[tri(4, 0, 3)] = s * (2 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
             h[tri(4, 1, 1)] = 2 * l[1];
             h[tri(4, 1, 2)] = l[0] * x[0] * x[3];
             h[tri(4, 1, 3)] = s * x[0] + l[0] * x[0] * x[2];
             h[tri(4, 2, 2)] = 2 * l[1];
             h[tri(4, 2, 3)] = s * x[0] + l[0] * x[0] * x[1];
             h[tri(4, 3, 3)] = 2 * l[1];
         }},
    };
    return table;
}

inline const Problem* find(const std::string& name) {
    for (const Problem& p : problems())
        if (name == p.name) return &p;
    return nullptr;
}

// The one routine of a small problem; userParams is the Problem.
inline int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const Problem& p = *static_cast<const Problem*>(params);
    switch (rq->type) {
        case TX_EVALFC: p.fc(rq->x, res->objValue, res->conValues); return 0;
        case TX_EVALGA: p.grad(rq->x, res->objGrad, res->jacValues); return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: p.hess(rq->x, rq->lambda, *rq->objFactor, res->hessValues); return 0;
        default: return -500;
    }
}

// Registers the problem with an empty context, answered by `routine` (which
// gets the Problem as its userParams); without `withHessian` the callback has
// no Hessian routine. 0 or the first failing code.
inline int load(TX_context_ptr ctx, const Problem& p, TX_eval_callback* routine = &evaluate,
                bool withHessian = true) {
    std::vector<int> vars(p.n), cons(p.m), jc, jv, h1, h2;
    for (int j = 0; j < p.n; ++j) vars[j] = j;
    for (int i = 0; i < p.m; ++i) cons[i] = i;
    for (int i = 0; i < p.m; ++i)
        for (int j = 0; j < p.n; ++j) jc.push_back(i), jv.push_back(j);
    for (int i = 0; i < p.n; ++i)
        for (int j = i; j < p.n; ++j) h1.push_back(i), h2.push_back(j);
    TX_callback* cb = nullptr;
    int rc = 0;
    auto step = [&](int code) {
        if (rc == 0) rc = code;
    };
    step(TX_add_vars(ctx, p.n, nullptr));
    step(TX_set_var_lobnds_all(ctx, p.xLo.data()));
    step(TX_set_var_upbnds_all(ctx, p.xUp.data()));
    step(TX_set_var_primal_init_values_all(ctx, p.x0.data()));
    step(TX_add_cons(ctx, p.m, nullptr));
    step(TX_set_con_lobnds_all(ctx, p.cLo.data()));
    step(TX_set_con_upbnds_all(ctx, p.cUp.data()));
    if (rc != 0) return rc;
    step(TX_add_eval_callback(ctx, 1, p.m, cons.data(), routine, &cb));
    if (rc != 0) return rc;
    step(TX_set_cb_grad(ctx, cb, p.n, vars.data(), static_cast<int64_t>(jc.size()), jc.data(), jv.data(), routine));
    if (withHessian) step(TX_set_cb_hess(ctx, cb, static_cast<int64_t>(h1.size()), h1.data(), h2.data(), routine));
    step(TX_set_cb_user_params(ctx, cb, const_cast<Problem*>(&p)));
    return rc;
}

// A scalable sparse problem (convex):
//   min sum_i (x_i - 1)^2   s.t.  x_i^2 + x_{i+1}^2 <= 1 (i < n - 1),  -2 <= x <= 2,
// started at 0.5. At the optimum every x_i = 1/sqrt(2), objective
// n (1 - 1/sqrt(2))^2.
struct Chain {
    int n;
    std::vector<double> xLo, xUp, cLo, cUp, x0;
    std::vector<int> jacCons, jacVars, hessRows, hessCols;
    explicit Chain(int size) : n(size) {
        const int m = n - 1;
        xLo.assign(n, -2.0);
        xUp.assign(n, 2.0);
        x0.assign(n, 0.5);
        cLo.assign(m, -kInf);
        cUp.assign(m, 1.0);
        for (int i = 0; i < m; ++i) {
            jacCons.push_back(i), jacVars.push_back(i);
            jacCons.push_back(i), jacVars.push_back(i + 1);
        }
        for (int j = 0; j < n; ++j) hessRows.push_back(j), hessCols.push_back(j);
    }
    double optimum() const {
        const double d = 1.0 - 1.0 / std::sqrt(2.0);
        return n * d * d;
    }
    static int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        const Chain& p = *static_cast<const Chain*>(params);
        const double* x = rq->x;
        const int n = p.n;
        switch (rq->type) {
            case TX_EVALFC: {
                double f = 0.0;
                for (int j = 0; j < n; ++j) f += (x[j] - 1) * (x[j] - 1);
                res->objValue[0] = f;
                for (int i = 0; i < n - 1; ++i) res->conValues[i] = x[i] * x[i] + x[i + 1] * x[i + 1];
                return 0;
            }
            case TX_EVALGA:
                for (int j = 0; j < n; ++j) res->objGrad[j] = 2 * (x[j] - 1);
                for (int i = 0; i < n - 1; ++i) {
                    res->jacValues[2 * i] = 2 * x[i];
                    res->jacValues[2 * i + 1] = 2 * x[i + 1];
                }
                return 0;
            case TX_EVALH:
            case TX_EVALH_NO_F: {
                const double s = *rq->objFactor;
                const double* l = rq->lambda;
                for (int j = 0; j < n; ++j) {
                    double h = 2 * s;
                    if (j < n - 1) h += 2 * l[j];
                    if (j > 0) h += 2 * l[j - 1];
                    res->hessValues[j] = h;
                }
                return 0;
            }
            default: return -500;
        }
    }
    int load(TX_context_ptr ctx, bool withHessian = true) const {
        const int m = n - 1;
        std::vector<int> vars(n), cons(m);
        for (int j = 0; j < n; ++j) vars[j] = j;
        for (int i = 0; i < m; ++i) cons[i] = i;
        TX_callback* cb = nullptr;
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, xLo.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, xUp.data());
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, cLo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cUp.data());
        if (rc == 0) rc = TX_add_eval_callback(ctx, 1, m, cons.data(), &Chain::evaluate, &cb);
        if (rc == 0)
            rc = TX_set_cb_grad(ctx, cb, n, vars.data(), static_cast<int64_t>(jacCons.size()), jacCons.data(),
                                jacVars.data(), &Chain::evaluate);
        if (rc == 0 && withHessian)
            rc = TX_set_cb_hess(ctx, cb, static_cast<int64_t>(hessRows.size()), hessRows.data(), hessCols.data(),
                                &Chain::evaluate);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, const_cast<Chain*>(this));
        return rc;
    }
};

}  // namespace hs
