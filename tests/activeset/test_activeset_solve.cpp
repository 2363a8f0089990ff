// The active-set method end to end through the C API: Hock-Schittkowski
// problems, linear programs, the limits, and the crossover after an
// interior-point run. A solve that says optimal is checked as a host checks
// it: the objective against the published value and the first-order
// conditions with the returned multipliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/timers.h"
#include "hs_problems.h"
#include "host_kkt.h"
#include "public_data.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

struct Outcome {
    int rc = 0;
    double obj = 0.0;
    int iterations = 0;
    std::vector<double> x, lambda;
    std::string log;
};

struct Solver {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    Solver() {
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~Solver() { EXPECT_EQ(TX_free(&ctx), 0); }
    void setInt(int param, int value) { EXPECT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void setDouble(int param, double value) { EXPECT_EQ(TX_set_double_param(ctx, param, value), 0); }
    Outcome solve(int n, int m) {
        Outcome r;
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        r.lambda.assign(static_cast<size_t>(m + n), 0.0);
        int status = 0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), r.lambda.data()), 0);
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        r.log = puts.take();
        return r;
    }
};

// The host's conditions at the returned point of a problem with routines.
void expectKkt(const hs::Problem& p, const Outcome& r, const kkt::Tolerances& tol = {1e-6, 1e-8, 1e-6}) {
    double f = 0.0;
    std::vector<double> c(static_cast<size_t>(p.m)), g(static_cast<size_t>(p.n)), J(static_cast<size_t>(p.m * p.n));
    p.fc(r.x.data(), &f, c.data());
    p.grad(r.x.data(), g.data(), J.data());
    const kkt::Model model{0, p.xLo, p.xUp, p.cLo, p.cUp};
    kkt::expectConditions(model, r.x, c, g, J, r.lambda, tol);
}

TEST(ActiveSetSolve, HockSchittkowskiProblemsReachTheirOptima) {
    for (const char* name : {"HS6", "HS14", "HS21", "HS35", "HS43", "HS71"}) {
        SCOPED_TRACE(name);
        const hs::Problem& p = *hs::find(name);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        // The conditions are checked to 1e-8: the solve is asked for that much.
        s.setDouble(TX_PARAM_FEASTOL, 1e-10);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << r.log;
        expectKkt(p, r);
        double optError = -1.0;
        ASSERT_EQ(TX_get_rel_opt_error(s.ctx, &optError), 0);
        EXPECT_GE(optError, 0.0);
        EXPECT_LE(optError, 1e-6) << "the report's error is the last test's";
    }
}

// HS76, a convex QP stated as structure.
TEST(ActiveSetSolve, StructuredQuadraticProgram) {
    const hs::Structured& p = *hs::findStructured("HS76");
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 3);
    s.setDouble(TX_PARAM_FEASTOL, 1e-10);
    ASSERT_EQ(p.load(s.ctx), 0);
    const Outcome r = s.solve(p.n, p.m);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_NEAR(r.obj, -4.6818181818, 1e-6 * 4.68) << r.log;
    std::vector<double> c(static_cast<size_t>(p.m)), g(static_cast<size_t>(p.n)), J(static_cast<size_t>(p.m * p.n));
    p.constraints(r.x.data(), c.data());
    p.gradient(r.x.data(), g.data());
    p.jacobian(r.x.data(), J.data());
    kkt::expectConditions(kkt::Model{0, p.xLo, p.xUp, p.cLo, p.cUp}, r.x, c, g, J, r.lambda, {1e-6, 1e-8, 1e-6});
}

// HS8's routine registered without the objective: a feasibility problem.
int hs8Constraints(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    const hs::Problem& p = *hs::find("HS8");
    double f = 0.0, g[2];
    switch (rq->type) {
        case TX_EVALFC: p.fc(rq->x, &f, res->conValues); return 0;
        case TX_EVALGA: p.grad(rq->x, g, res->jacValues); return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: p.hess(rq->x, rq->lambda, 0.0, res->hessValues); return 0;
        default: return -500;
    }
}

TEST(ActiveSetSolve, FeasibilityProblemEndsWithZeroMultipliers) {
    const hs::Problem& p = *hs::find("HS8");
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 3);
    const int vars[] = {0, 1}, cons[] = {0, 1}, jc[] = {0, 0, 1, 1}, jv[] = {0, 1, 0, 1}, h1[] = {0, 0, 1},
              h2[] = {0, 1, 1};
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_vars(s.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(s.ctx, p.x0.data()), 0);
    ASSERT_EQ(TX_add_cons(s.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_con_eqbnds_all(s.ctx, p.cLo.data()), 0);
    ASSERT_EQ(TX_add_eval_callback(s.ctx, 0, 2, cons, &hs8Constraints, &cb), 0);
    ASSERT_EQ(TX_set_cb_grad(s.ctx, cb, 0, vars, 4, jc, jv, &hs8Constraints), 0);
    ASSERT_EQ(TX_set_cb_hess(s.ctx, cb, 3, h1, h2, &hs8Constraints), 0);
    const Outcome r = s.solve(p.n, p.m);
    ASSERT_EQ(r.rc, 0) << r.log;
    double f = 0.0, c[2];
    p.fc(r.x.data(), &f, c);
    EXPECT_NEAR(c[0], 25.0, 1e-5);
    EXPECT_NEAR(c[1], 9.0, 1e-5);
    for (double l : r.lambda) EXPECT_EQ(l, 0.0);
}

// ---- linear programs ----

// Rows of linear constraints with bounds, the objective's coefficients.
struct Lp {
    int goal;
    std::vector<double> cost, xLo, xUp, cLo, cUp;
    std::vector<int> rows, cols;
    std::vector<double> coefs;
    int load(TX_context_ptr ctx) const {
        const int n = static_cast<int>(cost.size()), m = static_cast<int>(cLo.size());
        std::vector<int> vars(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) vars[j] = j;
        int rc = TX_add_vars(ctx, n, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, xLo.data());
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, xUp.data());
        if (rc == 0) rc = TX_add_cons(ctx, m, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, cLo.data());
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cUp.data());
        if (rc == 0) rc = TX_add_con_linear_struct(ctx, static_cast<int64_t>(coefs.size()), rows.data(), cols.data(),
                                                   coefs.data());
        if (rc == 0) rc = TX_add_obj_linear_struct(ctx, n, vars.data(), cost.data());
        if (rc == 0) rc = TX_set_obj_goal(ctx, goal);
        return rc;
    }
};

TEST(ActiveSetSolve, LinearProgramOptimalInfeasibleUnbounded) {
    const hs::Structured& wyndor = *hs::findStructured("LP3x2");
    {
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        ASSERT_EQ(wyndor.load(s.ctx), 0);
        const Outcome r = s.solve(2, 3);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, 36.0, 1e-9);
        EXPECT_NEAR(r.x[0], 2.0, 1e-9);
        EXPECT_NEAR(r.x[1], 6.0, 1e-9);
        const std::vector<double> lambda{0.0, -1.5, -1.0, 0.0, 0.0};
        for (size_t k = 0; k < lambda.size(); ++k) EXPECT_NEAR(r.lambda[k], lambda[k], 1e-9) << k;
    }
    const double inf = TX_INFBOUND;
    const struct {
        const char* what;
        Lp lp;
        int presolve;
        std::vector<int> codes;
    } cases[] = {
        {"x + y >= 3 and x + y <= 1",
         {0, {1, 1}, {0, 0}, {inf, inf}, {3, -inf}, {inf, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}},
         0,
         {TX_RC_LOCALLY_INFEASIBLE, TX_RC_INFEAS_STALLED}},
        {"min -x - y with x - y <= 1",
         {0, {-1, -1}, {0, 0}, {inf, inf}, {-inf}, {1}, {0, 0}, {0, 1}, {1, -1}},
         1,
         {TX_RC_UNBOUNDED}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        s.setInt(TX_PARAM_PRESOLVE, k.presolve);
        ASSERT_EQ(k.lp.load(s.ctx), 0);
        const Outcome r = s.solve(2, static_cast<int>(k.lp.cLo.size()));
        EXPECT_NE(std::find(k.codes.begin(), k.codes.end(), r.rc), k.codes.end()) << r.rc << "\n" << r.log;
    }
}

// ---- limits ----

// HS71's routine, slowed down.
int slowHs71(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return hs::evaluate(ctx, cb, rq, res, params);
}

TEST(ActiveSetSolve, IterationEvaluationAndTimeLimits) {
    const hs::Problem& p = *hs::find("HS71");
    const struct {
        const char* what;
        int param;
        double value;
        TX_eval_callback* routine;
        int feasible, infeasible;
    } cases[] = {
        {"maxit 3", TX_PARAM_MAXIT, 3, &hs::evaluate, TX_RC_ITERLIMIT_FEAS, TX_RC_ITERLIMIT_INFEAS},
        {"maxfevals 3", TX_PARAM_MAXFEVALS, 3, &hs::evaluate, TX_RC_EVALLIMIT_FEAS, TX_RC_EVALLIMIT_INFEAS},
        {"maxtime_real 0.05", TX_PARAM_MAXTIMEREAL, 0.05, &slowHs71, TX_RC_TIMELIMIT_FEAS, TX_RC_TIMELIMIT_INFEAS},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        if (k.param == TX_PARAM_MAXTIMEREAL) {
            s.setDouble(k.param, k.value);
        } else {
            s.setInt(k.param, static_cast<int>(k.value));
        }
        ASSERT_EQ(hs::load(s.ctx, p, k.routine), 0);
        const Outcome r = s.solve(p.n, p.m);
        EXPECT_TRUE(r.rc == k.feasible || r.rc == k.infeasible) << r.rc << "\n" << r.log;
        if (k.param == TX_PARAM_MAXIT) {
            EXPECT_EQ(r.iterations, 3);
        }
    }
}

// ---- crossover ----

TEST(ActiveSetSolve, CrossoverAfterTheInteriorPoint) {
    {
        const hs::Problem& p = *hs::find("HS35");
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        s.setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
        s.setInt(TX_PARAM_OUTLEV, 2);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NE(r.log.find("Starting crossover mode...\n"), std::string::npos) << r.log;
        EXPECT_NEAR(r.obj, 1.0 / 9.0, 1e-9);
        EXPECT_NEAR(r.lambda[0], -2.0 / 9.0, 1e-9) << r.log;
        expectKkt(p, r, {1e-8, 1e-9, 1e-9});
    }
    {
        const hs::Problem& p = *hs::find("HS21");
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        s.setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, -99.96, 1e-9);
        EXPECT_NEAR(r.lambda[p.m + 0], -0.04, 1e-9) << r.log;
        expectKkt(p, r, {1e-8, 1e-9, 1e-9});
    }
    {
        const hs::Structured& wyndor = *hs::findStructured("LP3x2");
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        s.setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
        ASSERT_EQ(wyndor.load(s.ctx), 0);
        const Outcome r = s.solve(2, 3);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.x[0], 2.0, 1e-9);
        EXPECT_NEAR(r.x[1], 6.0, 1e-9);
    }
    {
        // Residual mode: no LP, the interior point's working set.
        const hs::Problem& p = *hs::find("HS71");
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        s.setInt(TX_PARAM_BAR_MAXCROSSIT, 1);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, 17.0140173, 1e-7);
    }
}

// HS71's routine whose objective is undefined after the interior point's
// nine evaluations: no crossover trial can be evaluated.
int gEvaluations = 0;
int undefinedAfterNine(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    const int rc = hs::evaluate(ctx, cb, rq, res, params);
    if (rq->type == TX_EVALFC && ++gEvaluations > 9) *res->objValue = std::nan("");
    return rc;
}

TEST(ActiveSetSolve, ACrossoverThatCannotFinishReturnsTheInteriorPointResult) {
    const hs::Problem& p = *hs::find("HS71");
    Outcome alone;
    {
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        alone = s.solve(p.n, p.m);
        ASSERT_EQ(alone.rc, 0);
        int evaluations = 0;
        ASSERT_EQ(TX_get_number_FC_evals(s.ctx, &evaluations), 0);
        ASSERT_EQ(evaluations, 9) << "the routine below counts on it";
    }
    gEvaluations = 0;
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 1);
    s.setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
    s.setInt(TX_PARAM_OUTLEV, 2);
    ASSERT_EQ(hs::load(s.ctx, p, &undefinedAfterNine), 0);
    const Outcome r = s.solve(p.n, p.m);
    EXPECT_EQ(r.rc, 0) << r.log;
    EXPECT_NE(r.log.find("Starting crossover mode...\n"), std::string::npos);
    EXPECT_NE(r.log.find("Crossover mode unable to improve solution.\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.obj, alone.obj);
    EXPECT_EQ(r.x, alone.x);
    EXPECT_GT(gEvaluations, 9);
}

// min (x0 - 1)^2 + (x1 - 1)^2 - 2 over x >= 0 with the pair x0 x1 = 0: the
// optimum -1 sits at (1, 0) or (0, 1), where the pair's row carries the
// multiplier that the bound of the zero variable cannot.
TEST(ActiveSetSolve, ComplementarityPair) {
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 3);
    const int vars[] = {0, 1}, first[] = {0}, second[] = {1}, types[] = {TX_CCTYPE_VAR};
    const double lo[] = {0, 0}, x0[] = {0.5, 0.6}, quad[] = {1, 1}, lin[] = {-2, -2};
    ASSERT_EQ(TX_add_vars(s.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_var_lobnds_all(s.ctx, lo), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(s.ctx, x0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_struct(s.ctx, 2, vars, vars, quad), 0);
    ASSERT_EQ(TX_add_obj_linear_struct(s.ctx, 2, vars, lin), 0);
    ASSERT_EQ(TX_set_compcons(s.ctx, 1, types, first, second), 0);
    const Outcome r = s.solve(2, 0);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_NEAR(r.obj, -1.0, 1e-8);
    EXPECT_GE(std::min(r.x[0], r.x[1]), -1e-9);
    EXPECT_NEAR(r.x[0] * r.x[1], 0.0, 1e-9);
    EXPECT_NEAR(std::max(r.x[0], r.x[1]), 1.0, 1e-6);
}

// Netlib LPs whose presolve eliminates variables through rows (stocfor1,
// bandm): the start's values are those of the recomputed point, and the LP
// step lands on the optimum.
TEST(ActiveSetSolve, NetlibLinearProgramsWithPresolve) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const auto optima = publicDataOptima("netlib");
    for (const char* name : {"afiro", "stocfor1", "bandm"}) {
        SCOPED_TRACE(name);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 3);
        ASSERT_EQ(TX_load_mps_file(s.ctx, publicDataFile("netlib", name).c_str()), 0);
        const int rc = TX_solve(s.ctx);
        ASSERT_EQ(rc, 0) << s.puts.take();
        double obj = 0.0, feas = 1.0;
        ASSERT_EQ(TX_get_obj_value(s.ctx, &obj), 0);
        ASSERT_EQ(TX_get_abs_feas_error(s.ctx, &feas), 0);
        const double fStar = optima.at(name);
        EXPECT_NEAR(obj, fStar, 1e-6 * std::fabs(fStar));
        EXPECT_LE(feas, 1e-6);
    }
}

// Crossover after the interior point on a presolved LP whose presolve
// substitutes variables out of rows: the constraint values reported are those
// of the returned point, as a start-point-only solve at that point evaluates
// them, and they lie within their bounds.
TEST(ActiveSetSolve, CrossoverOnAPresolvedLpReportsTheValuesOfItsPoint) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
    const std::string file = publicDataFile("netlib", "stocfor1");
    double plainObj = 0.0;
    {
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 1);
        ASSERT_EQ(TX_load_mps_file(s.ctx, file.c_str()), 0);
        ASSERT_EQ(TX_solve(s.ctx), 0) << s.puts.take();
        ASSERT_EQ(TX_get_obj_value(s.ctx, &plainObj), 0);
    }
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 1);
    s.setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
    ASSERT_EQ(TX_load_mps_file(s.ctx, file.c_str()), 0);
    ASSERT_EQ(TX_solve(s.ctx), 0) << s.puts.take();
    // The crossover's own values are right, so it ends at its vertex rather
    // than falling back to the interior point.
    const std::string log = s.puts.take();
    EXPECT_NE(log.find("Starting crossover mode"), std::string::npos) << log;
    EXPECT_EQ(log.find("Crossover mode unable to improve solution"), std::string::npos) << log;
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(s.ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(s.ctx, &m), 0);
    double obj = 0.0, feas = 1.0;
    ASSERT_EQ(TX_get_obj_value(s.ctx, &obj), 0);
    ASSERT_EQ(TX_get_abs_feas_error(s.ctx, &feas), 0);
    EXPECT_NEAR(obj, plainObj, 1e-6 * std::fabs(plainObj));
    EXPECT_LE(feas, 1e-6);
    std::vector<double> x(static_cast<size_t>(n)), c(static_cast<size_t>(m));
    ASSERT_EQ(TX_get_var_primal_values_all(s.ctx, x.data()), 0);
    ASSERT_EQ(TX_get_con_values_all(s.ctx, c.data()), 0);

    Solver check;
    ASSERT_EQ(TX_load_mps_file(check.ctx, file.c_str()), 0);
    std::vector<double> lo(static_cast<size_t>(m)), up(static_cast<size_t>(m)), cAtX(static_cast<size_t>(m));
    ASSERT_EQ(TX_get_con_lobnds_all(check.ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_con_upbnds_all(check.ctx, up.data()), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(check.ctx, x.data()), 0);
    check.setInt(TX_PARAM_OUTLEV, 0);
    check.setInt(TX_PARAM_ALGORITHM, -2);
    TX_solve(check.ctx);
    ASSERT_EQ(TX_get_con_values_all(check.ctx, cAtX.data()), 0);
    for (int i = 0; i < m; ++i) {
        const size_t k = static_cast<size_t>(i);
        EXPECT_NEAR(c[k], cAtX[k], 1e-6 * (1.0 + std::fabs(cAtX[k]))) << "c" << i;
        EXPECT_GE(c[k], lo[k] - 1e-6) << "c" << i;
        EXPECT_LE(c[k], up[k] + 1e-6) << "c" << i;
    }
}

// A context solved again from the infeasible start: nothing of the first
// run's optimal end (its terminate flag) may pass the second run's start test.
TEST(ActiveSetSolve, ASecondSolveOfTheContextStartsAfresh) {
    const hs::Problem& p = *hs::find("HS71");
    Solver s;
    ASSERT_EQ(hs::load(s.ctx, p), 0);
    for (int algorithm : {3, 4, 3}) {
        SCOPED_TRACE(algorithm);
        s.setInt(TX_PARAM_ALGORITHM, algorithm);
        ASSERT_EQ(TX_set_var_primal_init_values_all(s.ctx, p.x0.data()), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, p.fStar, 1e-6 * p.fStar);
        EXPECT_GE(r.iterations, 1);
    }
}

}  // namespace

namespace {

// The SQP method: each iteration's quadratic subproblem solved by a nested solve.
// HS56's first subproblems are not convex on the linearised rows: their
// nested solves stall far out, and the LP must take over from that point.
TEST(SqpSolve, HockSchittkowskiProblemsReachTheirOptima) {
    for (const char* name : {"HS6", "HS14", "HS21", "HS35", "HS43", "HS56", "HS71", "HS100"}) {
        SCOPED_TRACE(name);
        const hs::Problem& p = *hs::find(name);
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 4);
        s.setDouble(TX_PARAM_FEASTOL, 1e-10);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << r.log;
        expectKkt(p, r);
        // A convex QP is solved by its first subproblem.
        if (std::string(name) == "HS35") {
            EXPECT_LE(r.iterations, 3) << r.log;
        }
    }
}

// HS44's objective is not convex: its nested subproblems need the Hessian
// shift. -15 is the global optimum; a local one passes the host's check too.
TEST(SqpSolve, ANonConvexQuadraticProgramEndsAtAKktPoint) {
    const hs::Problem& p = *hs::find("HS44");
    Solver s;
    s.setInt(TX_PARAM_ALGORITHM, 4);
    s.setDouble(TX_PARAM_FEASTOL, 1e-10);
    ASSERT_EQ(hs::load(s.ctx, p), 0);
    const Outcome r = s.solve(p.n, p.m);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_GE(r.obj, p.fStar - 1e-6);
    expectKkt(p, r);
}

// A clock that moves on by one millisecond at every reading: every timed
// phase takes time.
std::atomic<uint32_t> gTicks{0};
uint32_t movingTick() { return gTicks.fetch_add(1) + 1; }
void noProcessTime(uint64_t* kernel, uint64_t* user) { *kernel = *user = 0; }

// With debug 1 the profile of the active-set files times the QP subproblems
// of the SQP method beside their count.
TEST(SqpSolve, TheProfileTimesTheQpSubproblems) {
    const TimerClock clock{&movingTick, &noProcessTime};
    timerSetClock(&clock);
    TempFolder dir{"tx_sqp_profile_"};
    {
        const hs::Problem& p = *hs::find("HS71");
        Solver s;
        s.setInt(TX_PARAM_ALGORITHM, 4);
        s.setInt(TX_PARAM_DEBUG, 1);
        s.setInt(TX_PARAM_OUTLEV, 1);
        EXPECT_EQ(TX_set_char_param(s.ctx, TX_PARAM_OUTDIR, dir.path().c_str()), 0);
        ASSERT_EQ(hs::load(s.ctx, p), 0);
        const Outcome r = s.solve(p.n, p.m);
        EXPECT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << r.log;
    }
    timerSetClock(nullptr);
    const std::string profile = readText(dir.file("tdbg_profileAS.log"));
    const size_t at = profile.find("IQP solve time/count .................. ");
    ASSERT_NE(at, std::string::npos) << profile;
    double seconds = 0.0;
    int count = 0;
    ASSERT_EQ(std::sscanf(profile.c_str() + at, "IQP solve time/count .................. %lf / %d", &seconds, &count),
              2);
    EXPECT_GT(count, 0);
    EXPECT_GT(seconds, 0.0) << profile;
}

}  // namespace
