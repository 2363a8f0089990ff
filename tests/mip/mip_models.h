// Small mixed-integer models with their known optima, built on a context
// through the public C API as a host builds them. Every mixed-integer test
// takes its models from here.
//
//   T1  max 4a + 6b + 5c; 3a + 5b + 4c <= 6; binary                  -> 6 at (0,1,0), LP 7.75
//   T2  max x + 2.1y; 2x + 4y <= 5; integer in [0,3]                   -> 2.1 at (0,1)
//   T3  max a + b + c; a+b, b+c, a+c <= 1; binary                      -> 1, LP 1.5
//   T4  max y; 3x + 2y <= 6; -3x + 2y <= 0; integer in [0,10]          -> 1 at (1,1), LP 1.5
//   T4ge  T4 with the rows -3x - 2y >= -6, 3x - 2y >= 0
//   T4w   T4 behind a variable w fixed at 1: 3x + 2y + w <= 7; -3x + 2y + w <= 1;
//         w first (presolve removes it, so the kept variables are not the model's) -> 1 at (1,1,1)
//   T5  max 5a + 8b + 8c + 5d; a+b+c+d = 1; 3a + 6b + 6c + 3d <= 4; binary -> 5, LP 6
//   T6  min 2x1 + 3x2 + 1.5y1 + 2y2 - 0.5y3; x1^2 + y1 = 1.25; x2^1.5 + 1.5y2 = 3;
//       x1 + y1 <= 1.6; 1.333x2 + y2 <= 3; y3 <= y1 + y2; x in [0,10]; y binary;
//       the powers through an evaluation routine, honorbnds 1       -> 7.667180 at y = (0,1,1)
//   T7  min (x-2)^2 + 2(y1-1.4)^2 + (y2-2.7)^2; x^2 + y1 <= 4; y1 + y2 <= 3.5;
//       x in [0,5]; y integer in [0,4]; quadratic structure, convex 1  -> 0.8817968 at (sqrt 3, 1, 2),
//       relaxation 0.343652
//   T8  min a + b; 2a + 2b = 1; binary                                -> infeasible
//   T9  min x; 2x >= 8; x integer in [0,3]                            -> presolve: infeasible bound (-205)
//   T10 min (x-1)^2, continuous                                        -> 0
//   K   max 5a + 4b + 3c; 2a + 3b + c <= 5; binary                    -> 9 at (1,1,0), LP 32/3
//   Q   min (x-2.6)^2 + (y-1.3)^2; x, y integer in [0,5]                -> 0.25 at (3,1)
//   P10 max y1 + y2 - 5z; yk - 10z <= 0; y1 + y2 + 1000z <= 1000; y in [0,10]; z binary -> 0
//
// Variables and constraints are numbered in the order written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tarvex.h"
#include "tarvex_params.h"

namespace mipmodels {

enum class Outcome {
    Optimal,             // the optimum below
    Infeasible,          // no integer-feasible point
    PresolveInfeasible,  // presolve proves it (-205)
};

struct Model {
    const char* name;
    Outcome outcome;
    double optimum;             // objective at the optimum
    std::vector<double> xStar;  // the optimum, when it is unique
    // The integer and binary variables at an optimum, in variable order, NaN
    // for the continuous ones; empty for models without an optimum.
    std::vector<double> integerPart;
    double relaxation;  // optimum of the continuous relaxation; NaN when not recorded
    // Builds the model on a context made by TX_new. relaxed: every variable
    // continuous (binaries keep their bounds [0, 1]).
    int (*build)(TX_context* ctx, bool relaxed);
};

constexpr double kNotRecorded = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = TX_INFBOUND;

// ---- building blocks ----

struct Rows {
    std::vector<int> cons, vars;
    std::vector<double> coefs;
    void add(int con, int var, double coef) {
        cons.push_back(con);
        vars.push_back(var);
        coefs.push_back(coef);
    }
};

inline int addVars(TX_context* ctx, const std::vector<double>& lo, const std::vector<double>& up,
                   const std::vector<int>& types, bool relaxed) {
    const int n = static_cast<int>(lo.size());
    if (int rc = TX_add_vars(ctx, n, nullptr)) return rc;
    if (int rc = TX_set_var_lobnds_all(ctx, lo.data())) return rc;
    if (int rc = TX_set_var_upbnds_all(ctx, up.data())) return rc;
    if (relaxed) return 0;
    return TX_set_var_types_all(ctx, types.data());
}

inline int addCons(TX_context* ctx, const std::vector<double>& lo, const std::vector<double>& up, const Rows& rows) {
    const int m = static_cast<int>(lo.size());
    if (int rc = TX_add_cons(ctx, m, nullptr)) return rc;
    if (int rc = TX_set_con_lobnds_all(ctx, lo.data())) return rc;
    if (int rc = TX_set_con_upbnds_all(ctx, up.data())) return rc;
    if (rows.coefs.empty()) return 0;
    return TX_add_con_linear_struct(ctx, static_cast<int64_t>(rows.coefs.size()), rows.cons.data(), rows.vars.data(),
                                    rows.coefs.data());
}

inline int linearObjective(TX_context* ctx, int goal, const std::vector<double>& coefs) {
    if (int rc = TX_set_obj_goal(ctx, goal)) return rc;
    std::vector<int> vars;
    for (int j = 0; j < static_cast<int>(coefs.size()); ++j) vars.push_back(j);
    return TX_add_obj_linear_struct(ctx, static_cast<int>(coefs.size()), vars.data(), coefs.data());
}

// One row per entry of `rows`, each a list of coefficients over the variables.
inline Rows denseRows(const std::vector<std::vector<double>>& rows) {
    Rows r;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        for (int j = 0; j < static_cast<int>(rows[i].size()); ++j)
            if (rows[i][j] != 0.0) r.add(i, j, rows[i][j]);
    return r;
}

constexpr int kBin = TX_VARTYPE_BINARY;
constexpr int kInt = TX_VARTYPE_INTEGER;
constexpr int kCont = TX_VARTYPE_CONTINUOUS;

// ---- the models ----

inline int buildT1(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0, 0}, {1, 1, 1}, {kBin, kBin, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf}, {6}, denseRows({{3, 5, 4}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {4, 6, 5});
}

inline int buildT2(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0}, {3, 3}, {kInt, kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf}, {5}, denseRows({{2, 4}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 2.1});
}

inline int buildT3(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0, 0}, {1, 1, 1}, {kBin, kBin, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf, -kInf, -kInf}, {1, 1, 1}, denseRows({{1, 1, 0}, {0, 1, 1}, {1, 0, 1}})))
        return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 1, 1});
}

inline int buildT4(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0}, {10, 10}, {kInt, kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf, -kInf}, {6, 0}, denseRows({{3, 2}, {-3, 2}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {0, 1});
}

inline int buildT4ge(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0}, {10, 10}, {kInt, kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-6, 0}, {kInf, kInf}, denseRows({{-3, -2}, {3, -2}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {0, 1});
}

inline int buildT4w(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {1, 0, 0}, {1, 10, 10}, {kInt, kInt, kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf, -kInf}, {7, 1}, denseRows({{1, 3, 2}, {1, -3, 2}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {0, 0, 1});
}

inline int buildT5(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0, 0, 0}, {1, 1, 1, 1}, {kBin, kBin, kBin, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {1, -kInf}, {1, 4}, denseRows({{1, 1, 1, 1}, {3, 6, 6, 3}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {5, 8, 8, 5});
}

// T6's powers: c0 gets x1^2, c1 gets x2^1.5 (x1, x2 are variables 0 and 1).
// The second derivative of x2^1.5 is unbounded at 0; it is taken at 1e-8
// there, which honorbnds keeps the solver from passing below.
inline int t6Powers(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    const double* x = rq->x;
    const double x2 = std::fmax(x[1], 0.0);
    switch (rq->type) {
        case TX_EVALFC:
            res->conValues[0] = x[0] * x[0];
            res->conValues[1] = x2 * std::sqrt(x2);
            return 0;
        case TX_EVALGA:
            res->jacValues[0] = 2 * x[0];
            res->jacValues[1] = 1.5 * std::sqrt(x2);
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F:
            res->hessValues[0] = 2 * rq->lambda[0];
            res->hessValues[1] = 0.75 / std::sqrt(std::fmax(x2, 1e-8)) * rq->lambda[1];
            return 0;
        default: return -1;
    }
}

inline int buildT6(TX_context* ctx, bool relaxed) {
    // x1, x2, y1, y2, y3
    if (int rc = addVars(ctx, {0, 0, 0, 0, 0}, {10, 10, 1, 1, 1}, {kCont, kCont, kBin, kBin, kBin}, relaxed)) return rc;
    const Rows rows = denseRows({{0, 0, 1, 0, 0},    // x1^2 + y1 = 1.25
                                 {0, 0, 0, 1.5, 0},  // x2^1.5 + 1.5y2 = 3
                                 {1, 0, 1, 0, 0},
                                 {0, 1.333, 0, 1, 0},
                                 {0, 0, -1, -1, 1}});
    if (int rc = addCons(ctx, {1.25, 3, -kInf, -kInf, -kInf}, {1.25, 3, 1.6, 3, 0}, rows)) return rc;
    if (int rc = linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {2, 3, 1.5, 2, -0.5})) return rc;
    const int cons[] = {0, 1};
    const int jacCons[] = {0, 1};
    const int jacVars[] = {0, 1};
    const int hessVars[] = {0, 1};
    TX_callback* cb = nullptr;
    if (int rc = TX_add_eval_callback(ctx, 0, 2, cons, &t6Powers, &cb)) return rc;
    if (int rc = TX_set_cb_grad(ctx, cb, 0, nullptr, 2, jacCons, jacVars, &t6Powers)) return rc;
    if (int rc = TX_set_cb_hess(ctx, cb, 2, hessVars, hessVars, &t6Powers)) return rc;
    return TX_set_int_param(ctx, TX_PARAM_HONORBNDS, 1);
}

inline int buildT7(TX_context* ctx, bool relaxed) {
    // x, y1, y2
    if (int rc = addVars(ctx, {0, 0, 0}, {5, 4, 4}, {kCont, kInt, kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf, -kInf}, {4, 3.5}, denseRows({{0, 1, 0}, {0, 1, 1}}))) return rc;
    if (int rc = TX_add_con_quadratic_term(ctx, 0, 0, 0, 1.0)) return rc;  // x^2
    if (int rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE)) return rc;
    // (x-2)^2 + 2(y1-1.4)^2 + (y2-2.7)^2 = x^2 + 2y1^2 + y2^2 - 4x - 5.6y1 - 5.4y2 + 15.21
    const int diag[] = {0, 1, 2};
    const double squares[] = {1.0, 2.0, 1.0};
    if (int rc = TX_add_obj_quadratic_struct(ctx, 3, diag, diag, squares)) return rc;
    const double linear[] = {-4.0, -5.6, -5.4};
    if (int rc = TX_add_obj_linear_struct(ctx, 3, diag, linear)) return rc;
    if (int rc = TX_add_obj_constant(ctx, 15.21)) return rc;
    // Until the solver detects convexity itself.
    return TX_set_int_param(ctx, TX_PARAM_CONVEX, 1);
}

inline int buildT8(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0}, {1, 1}, {kBin, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {1}, {1}, denseRows({{2, 2}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {1, 1});
}

inline int buildT9(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0}, {3}, {kInt}, relaxed)) return rc;
    if (int rc = addCons(ctx, {8}, {kInf}, denseRows({{2}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {1});
}

inline int buildT10(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {-kInf}, {kInf}, {kCont}, relaxed)) return rc;
    if (int rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE)) return rc;
    if (int rc = TX_add_obj_quadratic_term(ctx, 0, 0, 1.0)) return rc;
    if (int rc = TX_add_obj_quadratic_term(ctx, 0, -1, -2.0)) return rc;
    return TX_add_obj_constant(ctx, 1.0);
}

inline int buildP10(TX_context* ctx, bool relaxed) {
    // y1, y2, z
    if (int rc = addVars(ctx, {0, 0, 0}, {10, 10, 1}, {kCont, kCont, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf, -kInf, -kInf}, {0, 0, 1000}, denseRows({{1, 0, -10}, {0, 1, -10}, {1, 1, 1000}})))
        return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 1, -5});
}

inline int buildK(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0, 0}, {1, 1, 1}, {kBin, kBin, kBin}, relaxed)) return rc;
    if (int rc = addCons(ctx, {-kInf}, {5}, denseRows({{2, 3, 1}}))) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {5, 4, 3});
}

inline int buildQ(TX_context* ctx, bool relaxed) {
    if (int rc = addVars(ctx, {0, 0}, {5, 5}, {kInt, kInt}, relaxed)) return rc;
    if (int rc = TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE)) return rc;
    // x^2 + y^2 - 5.2x - 2.6y + 8.45
    const int diag[] = {0, 1};
    const double ones[] = {1.0, 1.0};
    if (int rc = TX_add_obj_quadratic_struct(ctx, 2, diag, diag, ones)) return rc;
    const double linear[] = {-5.2, -2.6};
    if (int rc = TX_add_obj_linear_struct(ctx, 2, diag, linear)) return rc;
    return TX_add_obj_constant(ctx, 8.45);
}

inline const std::vector<Model>& models() {
    constexpr double c = kNotRecorded;  // a continuous variable's place in integerPart
    static const std::vector<Model> table = {
        {"T1", Outcome::Optimal, 6.0, {0, 1, 0}, {0, 1, 0}, 7.75, &buildT1},
        {"T2", Outcome::Optimal, 2.1, {0, 1}, {0, 1}, kNotRecorded, &buildT2},
        {"T3", Outcome::Optimal, 1.0, {}, {1, 0, 0}, 1.5, &buildT3},
        {"T4", Outcome::Optimal, 1.0, {1, 1}, {1, 1}, 1.5, &buildT4},
        {"T4ge", Outcome::Optimal, 1.0, {1, 1}, {1, 1}, 1.5, &buildT4ge},
        {"T4w", Outcome::Optimal, 1.0, {1, 1, 1}, {1, 1, 1}, 1.5, &buildT4w},
        {"T5", Outcome::Optimal, 5.0, {}, {1, 0, 0, 0}, 6.0, &buildT5},
        {"T6", Outcome::Optimal, 7.667180, {}, {c, c, 0, 1, 1}, kNotRecorded, &buildT6},
        {"T7", Outcome::Optimal, 0.8817968, {std::sqrt(3.0), 1, 2}, {c, 1, 2}, 0.343652, &buildT7},
        {"T8", Outcome::Infeasible, kNotRecorded, {}, {}, kNotRecorded, &buildT8},
        {"T9", Outcome::PresolveInfeasible, kNotRecorded, {}, {}, kNotRecorded, &buildT9},
        {"T10", Outcome::Optimal, 0.0, {1}, {c}, 0.0, &buildT10},
        {"P10", Outcome::Optimal, 0.0, {}, {c, c, 0}, kNotRecorded, &buildP10},
        {"K", Outcome::Optimal, 9.0, {1, 1, 0}, {1, 1, 0}, 32.0 / 3.0, &buildK},
        {"Q", Outcome::Optimal, 0.25, {3, 1}, {3, 1}, 0.0, &buildQ},
    };
    return table;
}

inline void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

inline const Model& model(const std::string& name) {
    for (const Model& m : models())
        if (name == m.name) return m;
    static const Model none{"none", Outcome::Optimal, kNotRecorded, {}, {}, kNotRecorded, nullptr};
    return none;
}

// A new context holding the model, or NULL when it cannot be built.
inline TX_context* newContext(const std::string& name, bool relaxed = false) {
    const Model& m = model(name);
    TX_context* ctx = nullptr;
    if (!m.build || TX_new(&ctx) != 0) return nullptr;
    if (m.build(ctx, relaxed) != 0) TX_free(&ctx);
    return ctx;
}

// ---- a strongly correlated 0-1 knapsack of any size ----
//   max sum (w_j + 7) x_j; sum w_j x_j <= floor(sum w / 2) + 0.5; x binary,
// the weights in [10, 49] from a fixed congruential sequence. Its profits are
// integers, so every integer point's objective is one; its optimum comes from
// the dynamic program over the integer weights.
struct Knapsack {
    std::vector<double> profit, weight;
    double capacity = 0.0;
};

inline Knapsack correlatedKnapsack(int n) {
    Knapsack k;
    uint32_t seed = 12345u;
    double total = 0.0;
    for (int j = 0; j < n; ++j) {
        seed = seed * 1103515245u + 12345u;
        const double w = 10.0 + static_cast<double>((seed >> 16) % 40u);
        k.weight.push_back(w);
        k.profit.push_back(w + 7.0);
        total += w;
    }
    k.capacity = std::floor(total / 2.0) + 0.5;
    return k;
}

inline int buildKnapsack(TX_context* ctx, const Knapsack& k) {
    const size_t n = k.profit.size();
    if (int rc = addVars(ctx, std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::vector<int>(n, kBin),
                         false))
        return rc;
    Rows rows;
    for (size_t j = 0; j < n; ++j) rows.add(0, static_cast<int>(j), k.weight[j]);
    if (int rc = addCons(ctx, {-kInf}, {k.capacity}, rows)) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, k.profit);
}

inline double knapsackOptimum(const Knapsack& k) {
    const size_t cap = static_cast<size_t>(k.capacity);
    std::vector<double> best(cap + 1, 0.0);
    for (size_t j = 0; j < k.weight.size(); ++j) {
        const size_t w = static_cast<size_t>(k.weight[j]);
        for (size_t c = cap; c >= w; --c) best[c] = std::max(best[c], best[c - w] + k.profit[j]);
    }
    return best[cap];
}

// ---- the older interface: T1 and T10 loaded in one call ----

inline int t1Routine(int request, int, int, int, int, const double* x, const double*, double* obj, double* c,
                     double* objGrad, double* jac, double*, double*, void*) {
    if (request == TX_EVALFC) {
        *obj = 4 * x[0] + 6 * x[1] + 5 * x[2];
        c[0] = 3 * x[0] + 5 * x[1] + 4 * x[2];
    } else if (request == TX_EVALGA) {
        objGrad[0] = 4;
        objGrad[1] = 6;
        objGrad[2] = 5;
        jac[0] = 3;
        jac[1] = 5;
        jac[2] = 4;
    }
    return 0;
}

inline int t10Routine(int request, int, int, int, int, const double* x, const double*, double* obj, double*,
                      double* objGrad, double*, double* hess, double*, void*) {
    if (request == TX_EVALFC) *obj = (x[0] - 1) * (x[0] - 1);
    if (request == TX_EVALGA) objGrad[0] = 2 * (x[0] - 1);
    if (request == TX_EVALH) hess[0] = 2;
    return 0;
}

// Loads T1 into a context made by TXR_new: variable types, one linear row,
// the routines for values and gradients. Returns the loader's code.
inline int loadOlderT1(TX_context* ctx) {
    const int types[] = {kBin, kBin, kBin};
    const double lo[] = {0, 0, 0};
    const double up[] = {1, 1, 1};
    const int cType[] = {TXR_CONTYPE_LINEAR};
    const int cFnType[] = {1};
    const double cLo[] = {-kInf};
    const double cUp[] = {6};
    const int jacVars[] = {0, 1, 2};
    const int jacCons[] = {0, 0, 0};
    const int rc = TXR_mip_init_problem(ctx, 3, TX_OBJGOAL_MAXIMIZE, TXR_OBJTYPE_LINEAR, 1, types, lo, up, 1, cType,
                                        cFnType, cLo, cUp, 3, jacVars, jacCons, 0, nullptr, nullptr, nullptr, nullptr);
    if (rc) return rc;
    if (int r = TXR_set_func_callback(ctx, &t1Routine)) return r;
    return TXR_set_grad_callback(ctx, &t1Routine);
}

// T10 through the mixed-integer loader: no integer variable, so a continuous
// model.
inline int loadOlderT10(TX_context* ctx) {
    const int types[] = {kCont};
    const int hessRows[] = {0};
    const int hessCols[] = {0};
    const double x0[] = {3.0};
    const int rc =
        TXR_mip_init_problem(ctx, 1, TX_OBJGOAL_MINIMIZE, TXR_OBJTYPE_GENERAL, 1, types, nullptr, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1, hessRows, hessCols, x0, nullptr);
    if (rc) return rc;
    if (int r = TXR_set_func_callback(ctx, &t10Routine)) return r;
    if (int r = TXR_set_grad_callback(ctx, &t10Routine)) return r;
    return TXR_set_hess_callback(ctx, &t10Routine);
}

}  // namespace mipmodels
