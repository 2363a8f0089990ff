// Small models with a linear or quadratic objective and linear (or
// quadratic) rows, stated and loaded through the public C API as a host does,
// and the host's KKT check on what the getters return (linear rows only).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host_kkt.h"
#include "puts_capture.h"
#include "tarvex.h"

struct LinearTerm {
    int con;
    int var;
    double coef;
};

// A term q x_i x_j of the objective.
struct QuadTerm {
    int var1;
    int var2;
    double coef;
};

// A term q x_i x_j of a constraint.
struct ConQuadTerm {
    int con;
    int var1;
    int var2;
    double coef;
};

struct HostProblem {
    std::vector<double> xLo, xUp, cLo, cUp, cost, start;
    std::vector<LinearTerm> terms;
    std::vector<QuadTerm> quad;
    std::vector<ConQuadTerm> conQuad;
    int goal = 0;

    int n() const { return static_cast<int>(xLo.size()); }
    int m() const { return static_cast<int>(cLo.size()); }

    std::vector<double> gradient(const std::vector<double>& x) const {
        std::vector<double> g(cost);
        for (const QuadTerm& q : quad) {
            g[static_cast<size_t>(q.var1)] += q.coef * x[static_cast<size_t>(q.var2)];
            g[static_cast<size_t>(q.var2)] += q.coef * x[static_cast<size_t>(q.var1)];
        }
        return g;
    }
    std::vector<double> rows(const std::vector<double>& x) const {
        std::vector<double> c(cLo.size(), 0.0);
        for (const LinearTerm& t : terms) c[static_cast<size_t>(t.con)] += t.coef * x[static_cast<size_t>(t.var)];
        for (const ConQuadTerm& q : conQuad)
            c[static_cast<size_t>(q.con)] += q.coef * x[static_cast<size_t>(q.var1)] * x[static_cast<size_t>(q.var2)];
        return c;
    }
    // Dense and row-major, at x (only the quadratic terms depend on it).
    std::vector<double> jacobian(const std::vector<double>& x = {}) const {
        const size_t n = xLo.size();
        std::vector<double> J(cLo.size() * n, 0.0);
        for (const LinearTerm& t : terms) J[static_cast<size_t>(t.con) * n + static_cast<size_t>(t.var)] += t.coef;
        for (const ConQuadTerm& q : conQuad) {
            const size_t row = static_cast<size_t>(q.con) * n;
            J[row + static_cast<size_t>(q.var1)] += q.coef * x[static_cast<size_t>(q.var2)];
            J[row + static_cast<size_t>(q.var2)] += q.coef * x[static_cast<size_t>(q.var1)];
        }
        return J;
    }
};

// Loads the model into an empty context.
inline void loadProblem(TX_context_ptr ctx, const HostProblem& p) {
    const int n = p.n();
    const int m = p.m();
    ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, p.xLo.data()), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, p.xUp.data()), 0);
    if (!p.start.empty()) {
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, p.start.data()), 0);
    }
    ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0);
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, p.cLo.data()), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, p.cUp.data()), 0);
    std::vector<int> cons, vars;
    std::vector<double> coefs;
    for (const LinearTerm& t : p.terms) {
        cons.push_back(t.con);
        vars.push_back(t.var);
        coefs.push_back(t.coef);
    }
    ASSERT_EQ(TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), cons.data(), vars.data(), coefs.data()),
              0);
    std::vector<int> objVars;
    for (int j = 0; j < n; ++j) objVars.push_back(j);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, n, objVars.data(), p.cost.data()), 0);
    for (const QuadTerm& q : p.quad) ASSERT_EQ(TX_add_obj_quadratic_term(ctx, q.var1, q.var2, q.coef), 0);
    for (const ConQuadTerm& q : p.conQuad)
        ASSERT_EQ(TX_add_con_quadratic_term(ctx, q.con, q.var1, q.var2, q.coef), 0);
    ASSERT_EQ(TX_set_obj_goal(ctx, p.goal), 0);
}

// What a host reads after solving p on a new context with the given integer
// options (identifier, value).
struct HostSolve {
    int rc = 0;
    std::string log;
    double obj = 0.0;
    std::vector<double> x;
};
inline HostSolve solveHostProblem(const HostProblem& p, const std::vector<std::pair<int, int>>& intOptions) {
    HostSolve s;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    for (const auto& [id, value] : intOptions) EXPECT_EQ(TX_set_int_param(ctx, id, value), 0);
    loadProblem(ctx, p);
    s.rc = TX_solve(ctx);
    s.log = puts.take();
    s.x.assign(static_cast<size_t>(p.n()), 0.0);
    int status = 0;
    EXPECT_EQ(TX_get_solution(ctx, &status, &s.obj, s.x.data(), nullptr), 0);
    EXPECT_EQ(status, s.rc);
    EXPECT_EQ(TX_free(&ctx), 0);
    return s;
}

// The host's KKT conditions at x with the multipliers lambda (m then n).
inline void expectKkt(const HostProblem& p, const std::vector<double>& x, const std::vector<double>& lambda,
                      const kkt::Tolerances& tol = {}) {
    const kkt::Model model{p.goal, p.xLo, p.xUp, p.cLo, p.cUp};
    kkt::expectConditions(model, x, p.rows(x), p.gradient(x), p.jacobian(x), lambda, tol);
}

// min 3 x0 + x1 + 2 x2 - x3 + x4 (goal 1: max of the negated costs)
//  c0: x1 + x2 <= 0            forcing: x1 = x2 = 0
//  c1: 2 x3 <= 6               singleton: x3 <= 3
//  c2: x0 + x4 >= 3            singleton once x0 is fixed: x4 >= 1
//  c3: x1 + x3 + x4 <= 10      kept
//  x0 = 2 (fixed), x1, x2 in [0, 5], x3, x4 in [0, 10].
// The presolved problem is min -x3 + x4 over x3 in [0, 3], x4 in [1, 10]
// with x3 + x4 <= 10: optimum (3, 1), row inactive, bound multipliers 1, -1.
inline HostProblem reducibleModel(int goal) {
    HostProblem p;
    p.xLo = {2, 0, 0, 0, 0};
    p.xUp = {2, 5, 5, 10, 10};
    p.cLo = {-TX_INFBOUND, -TX_INFBOUND, 3, -TX_INFBOUND};
    p.cUp = {0, 6, TX_INFBOUND, 10};
    p.cost = {3, 1, 2, -1, 1};
    if (goal == 1)
        for (double& c : p.cost) c = -c;
    p.start = {2, 0, 0, 1, 1};
    p.terms = {{0, 1, 1}, {0, 2, 1}, {1, 3, 2}, {2, 0, 1}, {2, 4, 1}, {3, 1, 1}, {3, 3, 1}, {3, 4, 1}};
    p.goal = goal;
    return p;
}

// ---- models of the column reductions; optima with unique multipliers ----

// min x + z s.t. c0: x + 2 y = 4 (a doubleton with the singleton y),
// c1: x + z >= 0; x in [-10, 10], y, z in [0, 1]. y's bounds move onto x as
// [2, 4]; optimum (2, 1, 0), objective 2; multipliers c0 -1, y's upper
// bound 2, z's lower bound -1 (all negated for max -x - z).
inline HostProblem doubletonModel(int goal) {
    HostProblem p;
    p.xLo = {-10, 0, 0};
    p.xUp = {10, 1, 1};
    p.cLo = {4, 0};
    p.cUp = {4, TX_INFBOUND};
    p.cost = {1, 0, 1};
    p.terms = {{0, 0, 1}, {0, 1, 2}, {1, 0, 1}, {1, 2, 1}};
    if (goal == 1)
        for (double& c : p.cost) c = -c;
    p.goal = goal;
    return p;
}

// min x + y + 3 s s.t. c0: x + y + s = 4; x, y in [0, 1], s >= 0. The row
// implies s in [2, 4]: s is implied free and eliminated. Optimum (1, 1, 2),
// objective 8; c0 takes -3, the upper bounds of x and y 2.
inline HostProblem impliedFreeSingletonModel(int goal) {
    HostProblem p;
    p.xLo = {0, 0, 0};
    p.xUp = {1, 1, TX_INFBOUND};
    p.cLo = {4};
    p.cUp = {4};
    p.cost = {1, 1, 3};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    if (goal == 1)
        for (double& c : p.cost) c = -c;
    p.goal = goal;
    return p;
}

// min x + 2 s s.t. c0: x + s >= 3; x in [0, 1], s >= 0. The objective
// presses s against c0's lower side, which implies s >= 2: s = 3 - x is
// eliminated through an inequality. Optimum (1, 2), objective 5; c0 takes
// -2, x's upper bound 1.
inline HostProblem inequalitySingletonModel(int goal) {
    HostProblem p;
    p.xLo = {0, 0};
    p.xUp = {1, TX_INFBOUND};
    p.cLo = {3};
    p.cUp = {TX_INFBOUND};
    p.cost = {1, 2};
    p.terms = {{0, 0, 1}, {0, 1, 1}};
    if (goal == 1)
        for (double& c : p.cost) c = -c;
    p.goal = goal;
    return p;
}

// min s s.t. c0: s - x0^2 - x1^2 = 0; x0 in [1, 2], x1 in [-1, 1], s free.
// The free s leaves through the quadratic row, so the presolved objective is
// x0^2 + x1^2, whose Hessian comes from the row's multiplier -1. Optimum
// (1, 0, 1), objective 1; c0 takes -1, x0's lower bound -2.
inline HostProblem quadraticRowSingletonModel() {
    HostProblem p;
    p.xLo = {1, -1, -TX_INFBOUND};
    p.xUp = {2, 1, TX_INFBOUND};
    p.cLo = {0};
    p.cUp = {0};
    p.cost = {0, 0, 1};
    p.terms = {{0, 2, 1}};
    p.conQuad = {{0, 0, 0, -1}, {0, 1, 1, -1}};
    return p;
}

// max x + 2 y s.t. c0: x + y <= 4, c1: x - y <= 5; x, y in [0, 10]. c0
// bounds both variables by 4. Optimum (0, 4), objective 8; c0 takes -2 and
// x's lower bound 1 (maximising: lower sides non-negative).
inline HostProblem strengtheningModel() {
    HostProblem p;
    p.xLo = {0, 0};
    p.xUp = {10, 10};
    p.cLo = {-TX_INFBOUND, -TX_INFBOUND};
    p.cUp = {4, 5};
    p.cost = {1, 2};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}};
    p.goal = 1;
    return p;
}

// ---- models of the substitutions ----

// min 2 x + y s.t. c0: x + y = 4, c1: x - y <= 1; x in [0, 3], y in [0, 3].
// Simple substitution takes y = 4 - x (the later of two equals), whose upper
// bound gives x >= 1: the presolved problem is min x + 4 over [1, 3]. Optimum
// (1, 3), objective 5; c0 takes -2 and y's upper bound 1 (negated for max).
inline HostProblem simpleSubstitutionModel(int goal) {
    HostProblem p;
    p.xLo = {0, 0};
    p.xUp = {3, 3};
    p.cLo = {4, -TX_INFBOUND};
    p.cUp = {4, 1};
    p.cost = {2, 1};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, -1}};
    if (goal == 1)
        for (double& c : p.cost) c = -c;
    p.goal = goal;
    return p;
}

// min x + 2 y + 3 z + w s.t. c0: x + y + z = 1, c1: 2 x + w <= 3; x free,
// y, z, w in [0, 10]. The free x leaves through c0, c1 becomes
// -2 y - 2 z + w <= 1. Optimum (1, 0, 0, 0), objective 1; c0 takes -1, the
// lower bounds of y, z and w -1, -2 and -1.
inline HostProblem narySubstitutionModel() {
    HostProblem p;
    p.xLo = {-TX_INFBOUND, 0, 0, 0};
    p.xUp = {TX_INFBOUND, 10, 10, 10};
    p.cLo = {1, -TX_INFBOUND};
    p.cUp = {1, 3};
    p.cost = {1, 2, 3, 1};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 3, 1}};
    return p;
}

// min x0 + 2 x3 s.t. c0: x1 + x2 = 2, c1: x0 + x1 = 3, c2: x2 + x3 >= 1,
// c3: x0 + x3 <= 8; x0, x3 in [0, 10], x1, x2 free. c0 takes x2 = 2 - x1,
// then c1 x1 = 3 - x0: x2 follows x1, which follows x0. The presolved
// problem is min x0 + 2 x3 with 2 <= x0 + x3 <= 8. Optimum (2, 1, 1, 0),
// objective 2; c0 takes 1, c1 -1, c2 -1 and x3's lower bound -1.
inline HostProblem chainedSubstitutionModel() {
    HostProblem p;
    p.xLo = {0, -TX_INFBOUND, -TX_INFBOUND, 0};
    p.xUp = {10, TX_INFBOUND, TX_INFBOUND, 10};
    p.cLo = {2, 3, 1, -TX_INFBOUND};
    p.cUp = {2, 3, TX_INFBOUND, 8};
    p.cost = {1, 0, 0, 2};
    p.terms = {{0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {2, 2, 1}, {2, 3, 1}, {3, 0, 1}, {3, 3, 1}};
    return p;
}

// ---- models of the row reductions ----

// min x + 2 y s.t. c0: x + y >= lo, c1: x + y <= 2; x, y in [0, 10]. With
// lo = 2 the pair is the equality x + y = 2: optimum (2, 0), objective 2,
// x + y's multiplier -1 and y's lower bound -1. With lo > 2 the rows
// contradict each other.
inline HostProblem parallelPairModel(double lo) {
    HostProblem p;
    p.xLo = {0, 0};
    p.xUp = {10, 10};
    p.cLo = {lo, -TX_INFBOUND};
    p.cUp = {TX_INFBOUND, 2};
    p.cost = {1, 2};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    return p;
}

// min -x - y s.t. c0: x + y <= 4, c1: 2 x + 2 y <= 6; x, y in [0, 10]. c1
// is the tighter copy: objective -3 on x + y = 3, c1's multiplier 0.5, c0's 0.
inline HostProblem duplicateRowsModel() {
    HostProblem p;
    p.xLo = {0, 0};
    p.xUp = {10, 10};
    p.cLo = {-TX_INFBOUND, -TX_INFBOUND};
    p.cUp = {4, 6};
    p.cost = {-1, -1};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}};
    return p;
}

// min x + z s.t. c0: x + y = 1, c1: y + z = 1, c2: x + 2 y + z = 2 (c0 +
// c1); x, y, z in [0, 10]. Optimum (0, 1, 0), objective 0.
inline HostProblem dependentRowsModel() {
    HostProblem p;
    p.xLo = {0, 0, 0};
    p.xUp = {10, 10, 10};
    p.cLo = {1, 1, 2};
    p.cUp = {1, 1, 2};
    p.cost = {1, 0, 1};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 1, 2}, {2, 2, 1}};
    return p;
}

// min x s.t. c0: x + y + w = 1, c1: 2 x + 2 y = 2; x, y in [-10, 10], w
// fixed at 1. With w in place c0 says x + y = 0 and c1 x + y = 1: no point
// satisfies both, though [1 1 | 1] and [2 2 | 2] look dependent.
inline HostProblem fixedShiftedPairModel() {
    HostProblem p;
    p.xLo = {-10, -10, 1};
    p.xUp = {10, 10, 1};
    p.cLo = {1, 2};
    p.cUp = {1, 2};
    p.cost = {1, 0, 0};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}};
    return p;
}
