// The point a solve hands back when it stops before it converges, through the
// shared library as a host reads it. Presolve eliminates implied-free
// variables through equality rows and recomputes them from those rows; their
// bounds are implied by other rows, which an unconverged point does not
// satisfy, so the recomputed values may leave the bounds. Where the host asks
// for its bounds to be honoured the returned point must keep them at every
// exit, and the objective, the constraint values and the feasibility error
// reported must be those of that point. Infeasible and unbounded LPs end with
// codes of their families and such a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host_problem.h"
#include "public_data.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

constexpr double kInf = TX_INFBOUND;

// How the host asks for its bounds to be kept.
enum class Honour { Option, PerVariable, Default };

const char* honourName(Honour h) {
    switch (h) {
        case Honour::Option: return "honorbnds 1";
        case Honour::PerVariable: return "honour value 1 on every variable";
        default: return "default honorbnds";
    }
}

void setHonour(TX_context_ptr ctx, Honour h) {
    if (h == Honour::Option) {
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_HONORBNDS, 1), 0);
    } else if (h == Honour::PerVariable) {
        int n = 0;
        EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
        const std::vector<int> ones(static_cast<size_t>(n), 1);
        EXPECT_EQ(TX_set_var_honorbnds_all(ctx, ones.data()), 0);
    }
}

// Everything the host reads back after a solve.
struct Reported {
    int rc = 0;
    double objective = NAN;
    double absFeasError = NAN;
    std::vector<double> x, xLo, xUp, grad, c, cLo, cUp, jac;
    std::vector<int> jacRows, jacCols;
};

Reported readBack(TX_context_ptr ctx, int rc) {
    Reported r;
    r.rc = rc;
    int n = 0, m = 0;
    int64_t nnz = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
    EXPECT_EQ(TX_get_jacobian_nnz(ctx, &nnz), 0);
    const auto N = static_cast<size_t>(n), M = static_cast<size_t>(m), Z = static_cast<size_t>(nnz);
    r.x.assign(N, NAN);
    r.xLo.assign(N, NAN);
    r.xUp.assign(N, NAN);
    r.grad.assign(N, NAN);
    r.c.assign(M, NAN);
    r.cLo.assign(M, NAN);
    r.cUp.assign(M, NAN);
    r.jac.assign(Z, NAN);
    r.jacRows.assign(Z, -1);
    r.jacCols.assign(Z, -1);
    EXPECT_EQ(TX_get_obj_value(ctx, &r.objective), 0);
    EXPECT_EQ(TX_get_abs_feas_error(ctx, &r.absFeasError), 0);
    EXPECT_EQ(TX_get_var_primal_values_all(ctx, r.x.data()), 0);
    EXPECT_EQ(TX_get_var_lobnds_all(ctx, r.xLo.data()), 0);
    EXPECT_EQ(TX_get_var_upbnds_all(ctx, r.xUp.data()), 0);
    EXPECT_EQ(TX_get_objgrad_values_all(ctx, r.grad.data()), 0);
    if (m > 0) {
        EXPECT_EQ(TX_get_con_values_all(ctx, r.c.data()), 0);
        EXPECT_EQ(TX_get_con_lobnds_all(ctx, r.cLo.data()), 0);
        EXPECT_EQ(TX_get_con_upbnds_all(ctx, r.cUp.data()), 0);
        EXPECT_EQ(TX_get_jacobian_values(ctx, r.jacRows.data(), r.jacCols.data(), r.jac.data()), 0);
    }
    return r;
}

// The host's own checks of a reported point of a linear model with objective
// c'x + objConstant: bounds held exactly where they are honoured, the
// objective, the rows and the feasibility error those of the point.
void expectReportedPoint(const Reported& r, double objConstant, bool honoured) {
    const size_t n = r.x.size();
    double objective = objConstant, objScale = std::fabs(objConstant);
    for (size_t j = 0; j < n; ++j) {
        ASSERT_TRUE(std::isfinite(r.x[j])) << "x" << j;
        if (honoured) {
            EXPECT_GE(r.x[j], r.xLo[j]) << "x" << j << " below its honoured lower bound";
            EXPECT_LE(r.x[j], r.xUp[j]) << "x" << j << " above its honoured upper bound";
        }
        objective += r.grad[j] * r.x[j];
        objScale += std::fabs(r.grad[j] * r.x[j]);
    }
    EXPECT_NEAR(r.objective, objective, 1e-10 * std::max(1.0, objScale)) << "objective is not c'x";

    std::vector<double> rows(r.c.size(), 0.0), rowScale(r.c.size(), 1.0);
    for (size_t k = 0; k < r.jac.size(); ++k) {
        const double term = r.jac[k] * r.x[static_cast<size_t>(r.jacCols[k])];
        rows[static_cast<size_t>(r.jacRows[k])] += term;
        rowScale[static_cast<size_t>(r.jacRows[k])] += std::fabs(term);
    }
    double worst = 0.0, worstScale = 1.0;
    auto violation = [&](double v, double lo, double up, double scale) {
        if (lo > -kInf) {
            worst = std::max(worst, lo - v);
            worstScale = std::max(worstScale, scale);
        }
        if (up < kInf) {
            worst = std::max(worst, v - up);
            worstScale = std::max(worstScale, scale);
        }
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(r.c[i], rows[i], 1e-10 * rowScale[i]) << "row " << i << " is not the value at x";
        violation(rows[i], r.cLo[i], r.cUp[i], rowScale[i]);
    }
    for (size_t j = 0; j < n; ++j) violation(r.x[j], r.xLo[j], r.xUp[j], std::max(1.0, std::fabs(r.x[j])));
    EXPECT_NEAR(r.absFeasError, worst, 1e-10 * worstScale) << "feasibility error is not that of x";
}

// ---- an eliminated variable whose bound another row implies ----

// min x1 + x2 - 2 y + w
//  c0: w - x0 + x1 + x2 = 0     defines w (four variables: n-ary substitution)
//  c1: y - w <= 0               implies w >= y >= 0, so w is implied free
//  c2: x0 + x1 + x2 + y <= 600
//  x0 in [0, 500], x1, x2, y, w >= 0. Optimum x0 = y = w = 300, x1 = x2 = 0,
//  objective -300. From the start (0, 5, 5, 1, 0) the first iterates have
//  x0 < x1 + x2: the row gives w < 0 while c1 is still violated.
HostProblem impliedBoundModel() {
    HostProblem p;
    p.xLo = {0, 0, 0, 0, 0};
    p.xUp = {500, kInf, kInf, kInf, kInf};
    p.cLo = {0, -kInf, -kInf};
    p.cUp = {0, 0, 600};
    p.cost = {0, 1, 1, -2, 1};
    p.start = {0, 5, 5, 1, 0};
    p.terms = {{0, 4, 1}, {0, 0, -1}, {0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {1, 4, -1},
               {2, 0, 1}, {2, 1, 1},  {2, 2, 1}, {2, 3, 1}};
    return p;
}

// Solves the model load() states on a new context. maxit 0 keeps the
// default limit, objrange 0 the default objective limit.
template <class Load>
Reported solveWith(Load load, int presolve, Honour honour, int maxit, double objrange = 0.0) {
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    load(ctx);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, presolve), 0);
    if (maxit > 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, maxit), 0);
    if (objrange > 0.0) EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_OBJRANGE, objrange), 0);
    setHonour(ctx, honour);
    const int rc = TX_solve(ctx);
    Reported r = readBack(ctx, rc);
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

Reported solveHost(const HostProblem& p, int presolve, Honour honour, int maxit, double objrange = 0.0) {
    return solveWith([&p](TX_context_ptr ctx) { loadProblem(ctx, p); }, presolve, honour, maxit, objrange);
}

TEST(PresolveHonouredBounds, VariableEliminatedThroughARowStaysInItsBoundsOnEveryExit) {
    const HostProblem p = impliedBoundModel();
    for (Honour honour : {Honour::Option, Honour::PerVariable}) {
        for (int presolve : {1, 0}) {
            for (int maxit : {1, 2, 3, 0}) {
                SCOPED_TRACE(std::string(honourName(honour)) + ", presolve " + std::to_string(presolve) + ", maxit " +
                             std::to_string(maxit));
                const Reported r = solveHost(p, presolve, honour, maxit);
                expectReportedPoint(r, 0.0, true);
                if (maxit == 0) {
                    EXPECT_EQ(r.rc, 0);
                    EXPECT_NEAR(r.objective, -300.0, 1e-5);
                } else {
                    EXPECT_TRUE(r.rc == 0 || (r.rc <= -400 && r.rc >= -499)) << r.rc;
                }
            }
        }
    }
}

// ---- Netlib LPs stopped after a few iterations ----

Reported solveNetlib(const std::string& name, int presolve, Honour honour, int maxit) {
    const auto load = [&name](TX_context_ptr ctx) {
        EXPECT_EQ(TX_load_mps_file(ctx, publicDataFile("netlib", name).c_str()), TX_MPS_READ);
    };
    return solveWith(load, presolve, honour, maxit);
}

// None of these files gives its objective row a right-hand side: the
// objective is c'x. afiro stopped after 2 to 4 iterations, with presolve,
// used to return variables eliminated through its rows up to 1.3e4 below
// their honoured bounds; lotfi without presolve (maxit 0: no limit) reported
// the objective and rows of another point than the one it returned.
TEST(PresolveHonouredBounds, NetlibStoppedEarlyReturnsAPointInItsHonouredBounds) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const auto optima = publicDataOptima("netlib");
    for (const char* name : {"afiro", "scfxm1", "lotfi", "share2b"}) {
        for (int presolve : {1, 0}) {
            for (int maxit : {2, 3, 5, 0}) {
                SCOPED_TRACE(std::string(name) + ", presolve " + std::to_string(presolve) + ", maxit " +
                             std::to_string(maxit));
                const Reported r = solveNetlib(name, presolve, Honour::Option, maxit);
                expectReportedPoint(r, 0.0, true);
                if (r.rc == 0) {
                    const double known = optima.at(name);
                    EXPECT_NEAR(r.objective, known, 1e-4 * std::max(1.0, std::fabs(known)));
                }
            }
        }
    }
    // The per-variable honour values ask the same as the option.
    for (int maxit : {2, 3, 4}) {
        SCOPED_TRACE("afiro, honour values, maxit " + std::to_string(maxit));
        expectReportedPoint(solveNetlib("afiro", 1, Honour::PerVariable, maxit), 0.0, true);
    }
}

// ---- infeasible and unbounded LPs ----

struct FamilyCase {
    const char* name;
    HostProblem p;
    int family;  // -200 or -300: the code lies in [family - 99, family]
};

std::vector<FamilyCase> familyCases() {
    std::vector<FamilyCase> cases;
    {
        // x0 + x1 + x2 >= 4 and <= 2 in two rows.
        HostProblem p;
        p.xLo = {0, 0, 0};
        p.xUp = {kInf, kInf, kInf};
        p.cLo = {4, -kInf};
        p.cUp = {kInf, 2};
        p.cost = {1, 1, 1};
        p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}};
        cases.push_back({"contradicting rows", p, -200});
    }
    {
        // c0: x0 - x1 + x2 = 1, c1: x0 + 2 x1 + x3 >= 3, c2: x0 - x1/2 + x2 + x3 <= 1:
        // c2 - c0 gives x1/2 + x3 <= 0, so x1 = x3 = 0 and then c1 needs x0 >= 3
        // while c0 needs x0 <= 1.
        HostProblem p;
        p.xLo = {0, 0, 0, 0};
        p.xUp = {kInf, kInf, kInf, kInf};
        p.cLo = {1, 3, -kInf};
        p.cUp = {1, kInf, 1};
        p.cost = {1, 2, 0, 1};
        p.terms = {{0, 0, 1}, {0, 1, -1}, {0, 2, 1}, {1, 0, 1},  {1, 1, 2},
                   {1, 3, 1}, {2, 0, 1},  {2, 2, 1}, {2, 3, 1},  {2, 1, -0.5}};
        cases.push_back({"infeasible through an equality row", p, -200});
    }
    {
        // min -x0 - 2 x1 + x2 over x0 - x1 <= 1, x1 + x2 >= 2, x0 - x1 + x3 <= 5,
        // x3 free: x0 = x1 = t, x2 = 0 is feasible for every t >= 2.
        HostProblem p;
        p.xLo = {0, 0, 0, -kInf};
        p.xUp = {kInf, kInf, kInf, kInf};
        p.cLo = {-kInf, 2, -kInf};
        p.cUp = {1, kInf, 5};
        p.cost = {-1, -2, 1, 0};
        p.terms = {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, 1}, {2, 3, 1}, {2, 0, 1}, {2, 1, -1}};
        cases.push_back({"unbounded along a feasible ray", p, -300});
    }
    {
        // min -x0 + x1 over x1 <= 1, x0 free and in no row.
        HostProblem p;
        p.xLo = {-kInf, 0};
        p.xUp = {kInf, kInf};
        p.cLo = {-kInf};
        p.cUp = {1};
        p.cost = {-1, 1};
        p.terms = {{0, 1, 1}};
        cases.push_back({"free variable in no row", p, -300});
    }
    {
        // max x0 over x0 - x1 = 0, x0, x1 >= 0.
        HostProblem p;
        p.xLo = {0, 0};
        p.xUp = {kInf, kInf};
        p.cLo = {0};
        p.cUp = {0};
        p.cost = {1, 0};
        p.terms = {{0, 0, 1}, {0, 1, -1}};
        p.goal = 1;
        cases.push_back({"maximised along x0 = x1", p, -300});
    }
    {
        // min -x0 - x1 + x2/2 + x3/5 + x4 over x0 + x1 - x2 = 1, x1 - x3 <= 4,
        // x0 + x2 + x3 >= 2, x4 <= 3, x4 in [0, 10]: (1, 0, 1, 0, 0) and
        // (1, 1, 2, 1, 0) are rays of descent through several columns.
        HostProblem p;
        p.xLo = {0, 0, 0, 0, 0};
        p.xUp = {kInf, kInf, kInf, kInf, 10};
        p.cLo = {1, -kInf, 2, -kInf};
        p.cUp = {1, 4, kInf, 3};
        p.cost = {-1, -1, 0.5, 0.2, 1};
        p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, -1}, {1, 1, 1}, {1, 3, -1},
                   {2, 0, 1}, {2, 2, 1}, {2, 3, 1},  {3, 4, 1}};
        cases.push_back({"ray through several columns", p, -300});
    }
    {
        // min -3 x0 + x1 + x2/2 over 2 x0 - x1 = 0, 1e3 x1 - 2e3 x2 = 0,
        // x3 - x0/100 <= 100, x3 >= -5: x0 = x2 = t, x1 = 2t, rows of unlike
        // scales along the ray.
        HostProblem p;
        p.xLo = {0, 0, 0, -5};
        p.xUp = {kInf, kInf, kInf, kInf};
        p.cLo = {0, 0, -kInf};
        p.cUp = {0, 0, 100};
        p.cost = {-3, 1, 0.5, 0};
        p.terms = {{0, 0, 2}, {0, 1, -1}, {1, 1, 1e3}, {1, 2, -2e3}, {2, 3, 1}, {2, 0, -1e-2}};
        cases.push_back({"chain of scaled equalities", p, -300});
    }
    return cases;
}

// The largest violation of the rows and bounds of a linear model at the
// reported point, each relative to the size of its terms.
double relativeViolationOf(const Reported& r) {
    std::vector<double> rows(r.c.size(), 0.0), scale(r.c.size(), 1.0);
    for (size_t k = 0; k < r.jac.size(); ++k) {
        const double term = r.jac[k] * r.x[static_cast<size_t>(r.jacCols[k])];
        rows[static_cast<size_t>(r.jacRows[k])] += term;
        scale[static_cast<size_t>(r.jacRows[k])] += std::fabs(term);
    }
    double worst = 0.0;
    auto item = [&worst](double v, double lo, double up, double s) {
        if (lo > -kInf) worst = std::max(worst, (lo - v) / s);
        if (up < kInf) worst = std::max(worst, (v - up) / s);
    };
    for (size_t i = 0; i < rows.size(); ++i) item(rows[i], r.cLo[i], r.cUp[i], scale[i]);
    for (size_t j = 0; j < r.x.size(); ++j) item(r.x[j], r.xLo[j], r.xUp[j], std::max(1.0, std::fabs(r.x[j])));
    return worst;
}

// The objective limit is lowered so that the unbounded ray passes it within
// the iteration limit.
TEST(PresolveHonouredBounds, InfeasibleAndUnboundedLpsEndInTheirFamiliesWithinHonouredBounds) {
    for (const FamilyCase& k : familyCases()) {
        for (int presolve : {1, 0}) {
            for (Honour honour : {Honour::Option, Honour::Default}) {
                SCOPED_TRACE(std::string(k.name) + ", presolve " + std::to_string(presolve) + ", " +
                             honourName(honour));
                const Reported r = solveHost(k.p, presolve, honour, 0, 1e10);
                EXPECT_LE(r.rc, k.family);
                EXPECT_GT(r.rc, k.family - 100);
                expectReportedPoint(r, 0.0, honour != Honour::Default);
            }
        }
    }
}

// Under the default objective limit the steps along a ray used to grow the
// objective by about 2e15 per iteration and end at the iteration limit (-400,
// or -410 once a row along the ray lost its digits), or stall (-102, -202).
// Now the interior point recognises the ray: -300 on a feasible point. With
// presolve on, presolve may prove the ray itself and end -301 (unbounded if
// feasible) without a feasible point.
TEST(PresolveHonouredBounds, UnboundedLpsEndUnboundedOnAFeasiblePointUnderTheDefaultObjectiveLimit) {
    for (const FamilyCase& k : familyCases()) {
        if (k.family != -300) continue;
        for (int presolve : {1, 0}) {
            for (Honour honour : {Honour::Option, Honour::Default}) {
                SCOPED_TRACE(std::string(k.name) + ", presolve " + std::to_string(presolve) + ", " +
                             honourName(honour));
                const Reported r = solveHost(k.p, presolve, honour, 0);
                if (presolve == 0) EXPECT_EQ(r.rc, -300);
                EXPECT_LE(r.rc, -300);
                EXPECT_GT(r.rc, -400);
                expectReportedPoint(r, 0.0, honour != Honour::Default);
                if (r.rc == -300) {
                    EXPECT_LE(relativeViolationOf(r), 1e-6) << "an unbounded verdict needs a feasible point";
                    const double f = k.p.goal == 1 ? -r.objective : r.objective;
                    EXPECT_LT(f, -1e6) << "the point has not moved along the ray";
                }
            }
        }
    }
}

// Bounded LPs whose optimum lies far out along a direction that is almost a
// ray: the steps run a long way in one direction before a row stops them.
// They must end optimal, never unbounded.
TEST(PresolveHonouredBounds, BoundedLpsWithFarOptimaEndOptimalNotUnbounded) {
    struct Far {
        const char* name;
        HostProblem p;
        double optimum;
    };
    std::vector<Far> cases;
    {
        // min -x0 - x1 over x0 - x1 = 0, 1e-7 x0 <= 1.
        HostProblem p;
        p.xLo = {0, 0};
        p.xUp = {kInf, kInf};
        p.cLo = {0, -kInf};
        p.cUp = {0, 1};
        p.cost = {-1, -1};
        p.terms = {{0, 0, 1}, {0, 1, -1}, {1, 0, 1e-7}};
        cases.push_back({"row of a tiny coefficient", p, -2e7});
    }
    {
        // min -x0 - x1 over x0 - x1 = 0, x1 <= 1e12.
        HostProblem p;
        p.xLo = {0, 0};
        p.xUp = {kInf, kInf};
        p.cLo = {0, -kInf};
        p.cUp = {0, 1e12};
        p.cost = {-1, -1};
        p.terms = {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}};
        cases.push_back({"row bound far out", p, -2e12});
    }
    {
        // min -x0 over x0 - x1 = 0, 1e-6 x1 - 1e-6 x2 <= 1, x2 in [0, 1e3]:
        // x0 = x1 = 1e6 + 1e3.
        HostProblem p;
        p.xLo = {0, 0, 0};
        p.xUp = {kInf, kInf, 1e3};
        p.cLo = {0, -kInf};
        p.cUp = {0, 1};
        p.cost = {-1, 0, 0};
        p.terms = {{0, 0, 1}, {0, 1, -1}, {1, 1, 1e-6}, {1, 2, -1e-6}};
        cases.push_back({"ray closed by a bounded column", p, -(1e6 + 1e3)});
    }
    for (const Far& k : cases) {
        for (int presolve : {1, 0}) {
            SCOPED_TRACE(std::string(k.name) + ", presolve " + std::to_string(presolve));
            const Reported r = solveHost(k.p, presolve, Honour::Default, 0);
            EXPECT_EQ(r.rc, 0);
            EXPECT_NEAR(r.objective, k.optimum, 1e-6 * std::fabs(k.optimum));
            expectReportedPoint(r, 0.0, false);
        }
    }
}

}  // namespace
