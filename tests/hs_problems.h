// Small problems of the Hock-Schittkowski collection with their published
// optima (more of them in hs_collection.h), and a scalable sparse problem,
// registered with a context through the public C API as a host does: one
// evaluation routine for values, first derivatives and the Hessian of the
// Lagrangian (upper triangle). A few problems are stated as linear and
// quadratic structure only.
//
// Multiplier convention of the routines: H = sigma grad^2 f + sum_i lambda_i
// grad^2 c_i, lambda the constraint multipliers the solver passes.
#pragma once

#include <algorithm>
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
    // Objective values of other first-order points that local methods are
    // known to stop at from x0 (local minima, and saddle points where the
    // gradient of the Lagrangian vanishes).
    std::vector<double> otherPoints = {};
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
        // The start lies far from the optimum (0.5, 2): the first direct steps
        // are rejected and trust-region steps take over. (-0.7921, -1.2624) is
        // a local minimum.
        {"HS15", 2, 2, {-kInf, -kInf}, {0.5, kInf}, {1.0, 0.0}, {kInf, kInf}, {-2.0, 1.0}, 306.5,
         [](const double* x, double* f, double* c) {
             const double a = x[1] - x[0] * x[0];
             *f = 100 * a * a + (1 - x[0]) * (1 - x[0]);
             c[0] = x[0] * x[1];
             c[1] = x[0] + x[1] * x[1];
         },
         [](const double* x, double* g, double* J) {
             const double a = x[1] - x[0] * x[0];
             g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
             g[1] = 200 * a;
             J[0] = x[1];
             J[1] = x[0];
             J[2] = 1;
             J[3] = 2 * x[1];
         },
         [](const double* x, const double* l, double s, double* h) {
             h[tri(2, 0, 0)] = s * (1200 * x[0] * x[0] - 400 * x[1] + 2);
             h[tri(2, 0, 1)] = -400 * s * x[0] + l[0];
             h[tri(2, 1, 1)] = 200 * s + 2 * l[1];
         },
         {360.379767}},
        {"HS100", 7, 4, std::vector<double>(7, -kInf), std::vector<double>(7, kInf), {0, 0, 0, 0},
         {kInf, kInf, kInf, kInf}, {1, 2, 0, 4, 0, 1, 1}, 680.6300573,
         [](const double* x, double* f, double* c) {
             *f = (x[0] - 10) * (x[0] - 10) + 5 * (x[1] - 12) * (x[1] - 12) + std::pow(x[2], 4) +
                  3 * (x[3] - 11) * (x[3] - 11) + 10 * std::pow(x[4], 6) + 7 * x[5] * x[5] + std::pow(x[6], 4) -
                  4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
             c[0] = 127 - 2 * x[0] * x[0] - 3 * std::pow(x[1], 4) - x[2] - 4 * x[3] * x[3] - 5 * x[4];
             c[1] = 282 - 7 * x[0] - 3 * x[1] - 10 * x[2] * x[2] - x[3] + x[4];
             c[2] = 196 - 23 * x[0] - x[1] * x[1] - 6 * x[5] * x[5] + 8 * x[6];
             c[3] = -4 * x[0] * x[0] - x[1] * x[1] + 3 * x[0] * x[1] - 2 * x[2] * x[2] - 5 * x[5] + 11 * x[6];
         },
         [](const double* x, double* g, double* J) {
             g[0] = 2 * (x[0] - 10);
             g[1] = 10 * (x[1] - 12);
             g[2] = 4 * std::pow(x[2], 3);
             g[3] = 6 * (x[3] - 11);
             g[4] = 60 * std::pow(x[4], 5);
             g[5] = 14 * x[5] - 4 * x[6] - 10;
             g[6] = 4 * std::pow(x[6], 3) - 4 * x[5] - 8;
             const double rows[4][7] = {
                 {-4 * x[0], -12 * std::pow(x[1], 3), -1, -8 * x[3], -5, 0, 0},
                 {-7, -3, -20 * x[2], -1, 1, 0, 0},
                 {-23, -2 * x[1], 0, 0, 0, -12 * x[5], 8},
                 {-8 * x[0] + 3 * x[1], -2 * x[1] + 3 * x[0], -4 * x[2], 0, 0, -5, 11}};
             for (int i = 0; i < 4; ++i)
                 for (int j = 0; j < 7; ++j) J[7 * i + j] = rows[i][j];
         },
         [](const double* x, const double* l, double s, double* h) {
             for (int k = 0; k < 28; ++k) h[k] = 0;
             h[tri(7, 0, 0)] = 2 * s - 4 * l[0] - 8 * l[3];
             h[tri(7, 0, 1)] = 3 * l[3];
             h[tri(7, 1, 1)] = 10 * s - 36 * x[1] * x[1] * l[0] - 2 * l[2] - 2 * l[3];
             h[tri(7, 2, 2)] = 12 * s * x[2] * x[2] - 20 * l[1] - 4 * l[3];
             h[tri(7, 3, 3)] = 6 * s - 8 * l[0];
             h[tri(7, 4, 4)] = 300 * s * std::pow(x[4], 4);
             h[tri(7, 5, 5)] = 14 * s - 12 * l[2];
             h[tri(7, 5, 6)] = -4 * s;
             h[tri(7, 6, 6)] = 12 * s * x[6] * x[6];
         }},
        // HS44: a non-convex QP with linear constraints; -15 at (0, 3, 0, 4) is
        // its global optimum, other vertices are local optima.
        {"HS44", 4, 6, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, {0, 0, 0, 0, 0, 0},
         {kInf, kInf, kInf, kInf, kInf, kInf}, {0, 0, 0, 0}, -15.0,
         [](const double* x, double* f, double* c) {
             *f = x[0] - x[1] - x[2] - x[0] * x[2] + x[0] * x[3] + x[1] * x[2] - x[1] * x[3];
             c[0] = 8 - x[0] - 2 * x[1];
             c[1] = 12 - 4 * x[0] - x[1];
             c[2] = 12 - 3 * x[0] - 4 * x[1];
             c[3] = 8 - 2 * x[2] - x[3];
             c[4] = 8 - x[2] - 2 * x[3];
             c[5] = 5 - x[2] - x[3];
         },
         [](const double* x, double* g, double* J) {
             g[0] = 1 - x[2] + x[3];
             g[1] = -1 + x[2] - x[3];
             g[2] = -1 - x[0] + x[1];
             g[3] = x[0] - x[1];
             const double rows[6][4] = {{-1, -2, 0, 0}, {-4, -1, 0, 0}, {-3, -4, 0, 0},
                                        {0, 0, -2, -1}, {0, 0, -1, -2}, {0, 0, -1, -1}};
             for (int i = 0; i < 6; ++i)
                 for (int j = 0; j < 4; ++j) J[4 * i + j] = rows[i][j];
         },
         [](const double*, const double*, double s, double* h) {
             for (int k = 0; k < 10; ++k) h[k] = 0;
             h[tri(4, 0, 2)] = -s;
             h[tri(4, 0, 3)] = s;
             h[tri(4, 1, 2)] = s;
             h[tri(4, 1, 3)] = -s;
         }},
        // HS8: a feasibility problem, x0^2 + x1^2 = 25, x0 x1 = 9 (the objective
        // is the constant 0; hosts may register the routine without it).
        {"HS8", 2, 2, {-kInf, -kInf}, {kInf, kInf}, {25.0, 9.0}, {25.0, 9.0}, {2.0, 1.0}, 0.0,
         [](const double* x, double* f, double* c) {
             *f = 0.0;
             c[0] = x[0] * x[0] + x[1] * x[1];
             c[1] = x[0] * x[1];
         },
         [](const double* x, double* g, double* J) {
             g[0] = g[1] = 0.0;
             J[0] = 2 * x[0];
             J[1] = 2 * x[1];
             J[2] = x[1];
             J[3] = x[0];
         },
         [](const double*, const double* l, double, double* h) {
             h[tri(2, 0, 0)] = 2 * l[0];
             h[tri(2, 0, 1)] = l[1];
             h[tri(2, 1, 1)] = 2 * l[0];
         }},
    };
    return table;
}

// Problems whose optimum fails the constraint qualification: no multipliers
// satisfy the first-order conditions there, and a solve may end near it with
// a point that passes the tests. Kept out of problems(), whose entries every
// method is expected to solve.
inline const std::vector<Problem>& degenerateProblems() {
    static const std::vector<Problem> table = {
        // HS13: the optimum (1, 0) is a cusp of the feasible set.
        {"HS13", 2, 1, {0.0, 0.0}, {kInf, kInf}, {0.0}, {kInf}, {-2.0, -2.0}, 1.0,
         [](const double* x, double* f, double* c) {
             *f = (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
             c[0] = (1 - x[0]) * (1 - x[0]) * (1 - x[0]) - x[1];
         },
         [](const double* x, double* g, double* J) {
             g[0] = 2 * (x[0] - 2);
             g[1] = 2 * x[1];
             J[0] = -3 * (1 - x[0]) * (1 - x[0]);
             J[1] = -1;
         },
         [](const double* x, const double* l, double s, double* h) {
             h[tri(2, 0, 0)] = 2 * s + 6 * (1 - x[0]) * l[0];
             h[tri(2, 0, 1)] = 0;
             h[tri(2, 1, 1)] = 2 * s;
         }},
    };
    return table;
}

}  // namespace hs

#include "hs_collection.h"

namespace hs {

inline const Problem* find(const std::string& name) {
    for (const std::vector<Problem>* table : {&problems(), &degenerateProblems(), &collection()})
        for (const Problem& p : *table)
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

// How a problem is registered: the routine that answers (it gets the Problem
// as its userParams); gradopt 2 or 3 registers no gradient routine and lets
// the solver difference the values; without hessian the callback has no
// Hessian routine; without startPoint no start value is given.
struct LoadOptions {
    TX_eval_callback* routine = &evaluate;
    int gradopt = 0;
    bool hessian = true;
    bool startPoint = true;
};

// Registers the problem with an empty context; 0 or the first failing code.
inline int load(TX_context_ptr ctx, const Problem& p, const LoadOptions& how) {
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
    if (how.startPoint) step(TX_set_var_primal_init_values_all(ctx, p.x0.data()));
    if (p.m > 0) {
        step(TX_add_cons(ctx, p.m, nullptr));
        step(TX_set_con_lobnds_all(ctx, p.cLo.data()));
        step(TX_set_con_upbnds_all(ctx, p.cUp.data()));
    }
    if (rc != 0) return rc;
    step(TX_add_eval_callback(ctx, 1, p.m, cons.data(), how.routine, &cb));
    if (rc != 0) return rc;
    const bool differenced = how.gradopt == TX_GRADOPT_FORWARD || how.gradopt == TX_GRADOPT_CENTRAL;
    step(TX_set_cb_grad(ctx, cb, p.n, vars.data(), static_cast<int64_t>(jc.size()), jc.data(), jv.data(),
                        differenced ? nullptr : how.routine));
    if (how.gradopt != 0) step(TX_set_cb_gradopt(ctx, cb, how.gradopt));
    if (how.hessian)
        step(TX_set_cb_hess(ctx, cb, static_cast<int64_t>(h1.size()), h1.data(), h2.data(), how.routine));
    step(TX_set_cb_user_params(ctx, cb, const_cast<Problem*>(&p)));
    return rc;
}

inline int load(TX_context_ptr ctx, const Problem& p, TX_eval_callback* routine = &evaluate,
                bool withHessian = true) {
    LoadOptions how;
    how.routine = routine;
    how.hessian = withHessian;
    return load(ctx, p, how);
}

// ---- the older interface ----

// A small problem as TXR_init_problem takes it: the dense patterns of
// Problem (Jacobian row by row, the Hessian's upper triangle row by row).
struct OlderPatterns {
    std::vector<int> cType, jacVars, jacCons, hessRows, hessCols;
    explicit OlderPatterns(const Problem& p) : cType(static_cast<size_t>(p.m), 0) {
        for (int i = 0; i < p.m; ++i)
            for (int j = 0; j < p.n; ++j) jacCons.push_back(i), jacVars.push_back(j);
        for (int i = 0; i < p.n; ++i)
            for (int j = i; j < p.n; ++j) hessRows.push_back(i), hessCols.push_back(j);
    }
};

inline int loadOlder(TX_context_ptr ctx, const Problem& p, const OlderPatterns& q) {
    return TXR_init_problem(ctx, p.n, TX_OBJGOAL_MINIMIZE, 0, p.xLo.data(), p.xUp.data(), p.m, q.cType.data(),
                            p.cLo.data(), p.cUp.data(), static_cast<int>(q.jacVars.size()), q.jacVars.data(),
                            q.jacCons.data(), static_cast<int>(q.hessRows.size()), q.hessRows.data(),
                            q.hessCols.data(), p.x0.data(), nullptr);
}

// The older routines get no user pointer: the problem they answer for.
inline const Problem* olderProblem = nullptr;

// One routine for values, first and second derivatives of olderProblem.
inline int olderRoutine(int request, int, int, int, int, const double* x, const double* lambda, double* obj, double* c,
                        double* objGrad, double* jac, double* hess, double*, void*) {
    const Problem& p = *olderProblem;
    switch (request) {
        case TX_EVALFC: p.fc(x, obj, c); return 0;
        case TX_EVALGA: p.grad(x, objGrad, jac); return 0;
        case TX_EVALH: p.hess(x, lambda, 1.0, hess); return 0;
        case TX_EVALH_NO_F: p.hess(x, lambda, 0.0, hess); return 0;
        default: return -500;
    }
}

// A problem stated as structure only, as a host without routines gives it:
// objective terms coef x_i (lin) and coef x_i x_j (quad), constraint rows
// from linear and quadratic coefficient lists. Empty x0: no start point given.
struct Structured {
    const char* name;
    int n, m;
    int goal;  // 1 maximise
    std::vector<double> xLo, xUp, cLo, cUp, x0;
    double fStar;  // published optimal objective
    std::vector<int> linVars;
    std::vector<double> linCoefs;
    std::vector<int> quadVars1, quadVars2;
    std::vector<double> quadCoefs;
    std::vector<int> rows, cols;
    std::vector<double> coefs;
    std::vector<int> conQuadRows, conQuadVars1, conQuadVars2;
    std::vector<double> conQuadCoefs;
    std::vector<double> xStar;  // the optimal point where it is unique; empty: not known

    double objective(const double* x) const {
        double f = 0.0;
        for (size_t k = 0; k < linVars.size(); ++k) f += linCoefs[k] * x[linVars[k]];
        for (size_t k = 0; k < quadCoefs.size(); ++k) f += quadCoefs[k] * x[quadVars1[k]] * x[quadVars2[k]];
        return f;
    }
    void gradient(const double* x, double* g) const {
        for (int j = 0; j < n; ++j) g[j] = 0.0;
        for (size_t k = 0; k < linVars.size(); ++k) g[linVars[k]] += linCoefs[k];
        for (size_t k = 0; k < quadCoefs.size(); ++k) {
            g[quadVars1[k]] += quadCoefs[k] * x[quadVars2[k]];
            g[quadVars2[k]] += quadCoefs[k] * x[quadVars1[k]];
        }
    }
    // Dense Hessian (n x n, symmetric) of sigma f + lambda' c.
    void hessian(const double* lambda, double sigma, double* H) const {
        for (int k = 0; k < n * n; ++k) H[k] = 0.0;
        auto add = [&](int i, int j, double v) {
            H[i * n + j] += v;
            H[j * n + i] += v;
        };
        for (size_t k = 0; k < quadCoefs.size(); ++k) add(quadVars1[k], quadVars2[k], sigma * quadCoefs[k]);
        for (size_t k = 0; k < conQuadCoefs.size(); ++k)
            add(conQuadVars1[k], conQuadVars2[k], lambda[conQuadRows[k]] * conQuadCoefs[k]);
    }
    void constraints(const double* x, double* c) const {
        for (int i = 0; i < m; ++i) c[i] = 0.0;
        for (size_t k = 0; k < coefs.size(); ++k) c[rows[k]] += coefs[k] * x[cols[k]];
        for (size_t k = 0; k < conQuadCoefs.size(); ++k)
            c[conQuadRows[k]] += conQuadCoefs[k] * x[conQuadVars1[k]] * x[conQuadVars2[k]];
    }
    // Dense row-major Jacobian (m x n).
    void jacobian(const double* x, double* J) const {
        for (int k = 0; k < n * m; ++k) J[k] = 0.0;
        for (size_t k = 0; k < coefs.size(); ++k) J[rows[k] * n + cols[k]] += coefs[k];
        for (size_t k = 0; k < conQuadCoefs.size(); ++k) {
            J[conQuadRows[k] * n + conQuadVars1[k]] += conQuadCoefs[k] * x[conQuadVars2[k]];
            J[conQuadRows[k] * n + conQuadVars2[k]] += conQuadCoefs[k] * x[conQuadVars1[k]];
        }
    }
    int load(TX_context_ptr ctx) const {
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, xLo.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, xUp.data());
        if (rc == 0 && !x0.empty()) rc = TX_set_var_primal_init_values_all(ctx, x0.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, cLo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cUp.data());
        if (rc == 0)
            rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(),
                                          coefs.data());
        if (rc == 0 && !conQuadCoefs.empty())
            rc = TX_add_con_quadratic_struct(ctx, static_cast<int64_t>(conQuadCoefs.size()), conQuadRows.data(),
                                             conQuadVars1.data(), conQuadVars2.data(), conQuadCoefs.data());
        if (rc == 0 && !linVars.empty())
            rc = TX_add_obj_linear_struct(ctx, static_cast<int>(linVars.size()), linVars.data(), linCoefs.data());
        if (rc == 0 && !quadCoefs.empty())
            rc = TX_add_obj_quadratic_struct(ctx, static_cast<int64_t>(quadCoefs.size()), quadVars1.data(),
                                             quadVars2.data(), quadCoefs.data());
        if (rc == 0) rc = TX_set_obj_goal(ctx, goal);
        return rc;
    }
};

inline const std::vector<Structured>& structuredProblems() {
    static const std::vector<Structured> table = {
        // HS76: a convex QP with three linear inequalities.
        {"HS76", 4, 3, 0, {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}, {-kInf, -kInf, 1.5}, {5.0, 4.0, kInf},
         {0.5, 0.5, 0.5, 0.5}, -4.681818181818182,
         {0, 1, 2, 3}, {-1.0, -3.0, 1.0, -1.0},
         {0, 1, 2, 3, 0, 2}, {0, 1, 2, 3, 2, 3}, {1.0, 0.5, 1.0, 0.5, -1.0, 1.0},
         {0, 0, 0, 0, 1, 1, 1, 1, 2, 2}, {0, 1, 2, 3, 0, 1, 2, 3, 1, 2},
         {1.0, 2.0, 1.0, 1.0, 3.0, 1.0, 2.0, -1.0, 1.0, 4.0}, {}, {}, {}, {}, {}},
        // HS43 as a QCQP: three convex quadratic inequalities, the constants
        // moved into the bounds.
        {"HS43q", 4, 3, 0, {-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}, {-8.0, -10.0, -5.0},
         {kInf, kInf, kInf}, {0.0, 0.0, 0.0, 0.0}, -44.0,
         {0, 1, 2, 3}, {-5.0, -5.0, -21.0, 7.0},
         {0, 1, 2, 3}, {0, 1, 2, 3}, {1.0, 1.0, 2.0, 1.0},
         {0, 0, 0, 0, 1, 1, 2, 2, 2}, {0, 1, 2, 3, 0, 3, 0, 1, 3}, {-1.0, 1.0, -1.0, 1.0, 1.0, 1.0, -2.0, 1.0, 1.0},
         {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2},
         {-1.0, -1.0, -1.0, -1.0, -1.0, -2.0, -1.0, -2.0, -2.0, -1.0, -1.0}, {}},
        // max 3 x0 + 5 x1 s.t. x0 <= 4, 2 x1 <= 12, 3 x0 + 2 x1 <= 18, x >= 0.
        {"LP3x2", 2, 3, 1, {0, 0}, {kInf, kInf}, {-kInf, -kInf, -kInf}, {4.0, 12.0, 18.0}, {}, 36.0,
         {0, 1}, {3.0, 5.0}, {}, {}, {},
         {0, 1, 2, 2}, {0, 1, 0, 1}, {1.0, 2.0, 3.0, 2.0}, {}, {}, {}, {}, {2.0, 6.0}},
        // SOC2: min x2 s.t. x0^2 + x1^2 - x2^2 <= 0, x0 + x1 = 2, x2 >= 0: a
        // second-order cone written as a quadratic constraint; sqrt 2 at (1, 1, sqrt 2).
        {"SOC2", 3, 2, 0, {-kInf, -kInf, 0.0}, {kInf, kInf, kInf}, {-kInf, 2.0}, {0.0, 2.0}, {}, std::sqrt(2.0),
         {2}, {1.0}, {}, {}, {},
         {1, 1}, {0, 1}, {1.0, 1.0}, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, {1.0, 1.0, std::sqrt(2.0)}},
        // SOC3: min x0 + x1 s.t. x2^2 - 2 x0 x1 <= 0, x2 = 1, x >= 0: a rotated
        // cone; sqrt 2 at (1/sqrt 2, 1/sqrt 2, 1).
        {"SOC3", 3, 2, 0, {0.0, 0.0, -kInf}, {kInf, kInf, kInf}, {-kInf, 1.0}, {0.0, 1.0}, {}, std::sqrt(2.0),
         {0, 1}, {1.0, 1.0}, {}, {}, {},
         {1}, {2}, {1.0}, {0, 0}, {2, 0}, {2, 1}, {1.0, -2.0}, {std::sqrt(0.5), std::sqrt(0.5), 1.0}},
    };
    return table;
}

inline const Structured* findStructured(const std::string& name) {
    for (const Structured& p : structuredProblems())
        if (name == p.name) return &p;
    return nullptr;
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
    // gradopt 2 or 3: no gradient routine, the solver differences the values;
    // without withHessian no Hessian routine.
    int load(TX_context_ptr ctx, int gradopt = 0, bool withHessian = true) const {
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
        const bool differenced = gradopt == TX_GRADOPT_FORWARD || gradopt == TX_GRADOPT_CENTRAL;
        if (rc == 0)
            rc = TX_set_cb_grad(ctx, cb, n, vars.data(), static_cast<int64_t>(jacCons.size()), jacCons.data(),
                                jacVars.data(), differenced ? nullptr : &Chain::evaluate);
        if (rc == 0 && gradopt != 0) rc = TX_set_cb_gradopt(ctx, cb, gradopt);
        if (rc == 0 && withHessian)
            rc = TX_set_cb_hess(ctx, cb, static_cast<int64_t>(hessRows.size()), hessRows.data(), hessCols.data(),
                                &Chain::evaluate);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, const_cast<Chain*>(this));
        return rc;
    }
};

// A convex QP on a k x k grid with a known optimum, stated as structure:
// min 1/2 x'Qx - c'x with Q the identity plus the grid's 5-point Laplacian,
// one equality row per grid row (the sum of its variables), 0 <= x <= 10.
// c = Q x* + A' mu for a chosen x* inside the bounds and any mu, so x* is the
// optimum. Its Newton systems have the grid's two-dimensional pattern.
struct GridQp {
    int k, n, m;
    std::vector<double> xStar, c, rowSum;
    std::vector<int> qRow, qCol, aRow, aCol;
    std::vector<double> qCoef, aCoef;
    double fStar = 0.0;
    explicit GridQp(int side) : k(side), n(side * side), m(side) {
        xStar.resize(n);
        for (int i = 0; i < n; ++i) xStar[i] = 1.0 + 0.5 * std::sin(0.37 * i);
        std::vector<double> qx(n, 0.0);
        for (int r = 0; r < k; ++r)
            for (int col = 0; col < k; ++col) {
                const int v = r * k + col;
                const int right = col + 1 < k ? v + 1 : -1, down = r + 1 < k ? v + k : -1;
                const int degree = (col > 0) + (col + 1 < k) + (r > 0) + (r + 1 < k);
                // 1/2 x'Qx: half the diagonal, the whole of each pair.
                qRow.push_back(v), qCol.push_back(v), qCoef.push_back(0.5 * (1.0 + degree));
                qx[v] += (1.0 + degree) * xStar[v];
                for (int w : {right, down}) {
                    if (w < 0) continue;
                    qRow.push_back(v), qCol.push_back(w), qCoef.push_back(-1.0);
                    qx[v] -= xStar[w];
                    qx[w] -= xStar[v];
                }
                aRow.push_back(r), aCol.push_back(v), aCoef.push_back(1.0);
            }
        rowSum.assign(m, 0.0);
        c = qx;
        for (int r = 0; r < k; ++r)
            for (int col = 0; col < k; ++col) {
                rowSum[r] += xStar[r * k + col];
                c[r * k + col] += 0.3 * std::cos(r);
            }
        double half = 0.0, lin = 0.0;
        for (int i = 0; i < n; ++i) {
            half += xStar[i] * qx[i];
            lin += c[i] * xStar[i];
        }
        fStar = 0.5 * half - lin;
    }
    int load(TX_context_ptr ctx) const {
        std::vector<double> lo(n, 0.0), up(n, 10.0), minusC(n);
        std::vector<int> vars(n);
        for (int i = 0; i < n; ++i) vars[i] = i, minusC[i] = -c[i];
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, lo.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, up.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_eqbnds_all(ctx, rowSum.data());
        if (rc == 0)
            rc = TX_add_obj_quadratic_struct(ctx, static_cast<int64_t>(qCoef.size()), qRow.data(), qCol.data(),
                                             qCoef.data());
        if (rc == 0) rc = TX_add_obj_linear_struct(ctx, n, vars.data(), minusC.data());
        if (rc == 0)
            rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(aCoef.size()), aRow.data(), aCol.data(),
                                          aCoef.data());
        return rc;
    }
};

// Luksan and Vlcek's problem 1, the chained Rosenbrock function under
// trigonometric-exponential constraints:
//   min sum_{i < n-1} 100 (x_i^2 - x_{i+1})^2 + (x_i - 1)^2
//   s.t. c_k(x) = 0 (lukvle1) or <= 0 (lukvli1), k < n - 2, with a = x_k,
//   b = x_{k+1}, d = x_{k+2}:
//   c_k = 3 b^3 + 2 d - 5 + sin(b - d) sin(b + d) + 4 b - a exp(a - b) - 3,
// from x_i = -1.2 for even i (odd in 1-based terms) and 1 otherwise. The
// inequality form is 0 at x = 1, its global optimum; it also has the
// chained Rosenbrock's local minimum near x_0 = -0.95 (5.7152553 at n = 30
// and at n = 1000).
struct LuksanVlcek1 {
    int n;
    bool inequality;
    std::vector<double> x0, cLo, cUp;
    std::vector<int> jacCons, jacVars, hessRows, hessCols;
    LuksanVlcek1(int size, bool ineq) : n(size), inequality(ineq) {
        const int m = n - 2;
        x0.resize(n);
        for (int i = 0; i < n; ++i) x0[i] = i % 2 == 0 ? -1.2 : 1.0;
        cLo.assign(m, ineq ? -kInf : 0.0);
        cUp.assign(m, 0.0);
        for (int k = 0; k < m; ++k)
            for (int j = 0; j < 3; ++j) jacCons.push_back(k), jacVars.push_back(k + j);
        // Upper triangle: (i, i) at 2i, (i, i + 1) at 2i + 1.
        for (int i = 0; i < n; ++i) {
            hessRows.push_back(i), hessCols.push_back(i);
            if (i + 1 < n) hessRows.push_back(i), hessCols.push_back(i + 1);
        }
    }
    static int evaluate(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        const LuksanVlcek1& p = *static_cast<const LuksanVlcek1*>(params);
        const double* x = rq->x;
        const int n = p.n, m = n - 2;
        switch (rq->type) {
            case TX_EVALFC: {
                double f = 0.0;
                for (int i = 0; i + 1 < n; ++i) {
                    const double t = x[i] * x[i] - x[i + 1];
                    f += 100 * t * t + (x[i] - 1) * (x[i] - 1);
                }
                *res->objValue = f;
                for (int k = 0; k < m; ++k) {
                    const double a = x[k], b = x[k + 1], d = x[k + 2];
                    res->conValues[k] = 3 * b * b * b + 2 * d - 5 + std::sin(b - d) * std::sin(b + d) + 4 * b -
                                        a * std::exp(a - b) - 3;
                }
                return 0;
            }
            case TX_EVALGA: {
                double* g = res->objGrad;
                for (int i = 0; i < n; ++i) g[i] = 0.0;
                for (int i = 0; i + 1 < n; ++i) {
                    const double t = x[i] * x[i] - x[i + 1];
                    g[i] += 400 * x[i] * t + 2 * (x[i] - 1);
                    g[i + 1] -= 200 * t;
                }
                double* J = res->jacValues;
                for (int k = 0; k < m; ++k) {
                    const double a = x[k], b = x[k + 1], d = x[k + 2], e = std::exp(a - b);
                    J[3 * k] = -(1 + a) * e;
                    J[3 * k + 1] = 9 * b * b + std::sin(2 * b) + 4 + a * e;
                    J[3 * k + 2] = 2 - std::sin(2 * d);
                }
                return 0;
            }
            case TX_EVALH:
            case TX_EVALH_NO_F: {
                const double s = rq->type == TX_EVALH ? *rq->objFactor : 0.0;
                const double* l = rq->lambda;
                double* h = res->hessValues;
                for (int i = 0; i < 2 * n - 1; ++i) h[i] = 0.0;
                for (int i = 0; i + 1 < n; ++i) {
                    h[2 * i] += s * (1200 * x[i] * x[i] - 400 * x[i + 1] + 2);
                    h[2 * (i + 1)] += s * 200;
                    h[2 * i + 1] += s * (-400 * x[i]);
                }
                for (int k = 0; k < m; ++k) {
                    const double a = x[k], b = x[k + 1], d = x[k + 2], e = std::exp(a - b);
                    h[2 * k] += l[k] * (-(2 + a) * e);
                    h[2 * k + 1] += l[k] * ((1 + a) * e);
                    h[2 * (k + 1)] += l[k] * (18 * b + 2 * std::cos(2 * b) - a * e);
                    h[2 * (k + 2)] += l[k] * (-2 * std::cos(2 * d));
                }
                return 0;
            }
            default: return -500;
        }
    }
    int load(TX_context_ptr ctx) const {
        const int m = n - 2;
        std::vector<int> vars(n), cons(m);
        for (int j = 0; j < n; ++j) vars[j] = j;
        for (int i = 0; i < m; ++i) cons[i] = i;
        TX_callback* cb = nullptr;
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, cLo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cUp.data());
        if (rc == 0) rc = TX_add_eval_callback(ctx, 1, m, cons.data(), &evaluate, &cb);
        if (rc == 0)
            rc = TX_set_cb_grad(ctx, cb, n, vars.data(), static_cast<int64_t>(jacCons.size()), jacCons.data(),
                                jacVars.data(), &evaluate);
        if (rc == 0)
            rc = TX_set_cb_hess(ctx, cb, static_cast<int64_t>(hessRows.size()), hessRows.data(), hessCols.data(),
                                &evaluate);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, const_cast<LuksanVlcek1*>(this));
        return rc;
    }
};

}  // namespace hs
