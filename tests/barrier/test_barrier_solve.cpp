// The interior-point method end to end through the shared library, as a host
// uses it: HS problems with their published optima under every barrier rule,
// the final report and the result getters, and the stopping codes of
// infeasible and unbounded LPs and of the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

struct Host : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// ---- HS problems: one parameterised test over problems and rules ----

struct Case {
    const char* problem;
    int murule;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.problem << " bar_murule " << c.murule; }

const char* ruleName(int rule) {
    static const char* const names[] = {"auto",    "monotone", "adaptive", "probing",
                                        "dampmpc", "fullmpc",  "quality",  "qualityfc"};
    return names[rule];
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.problem) + "_" + ruleName(info.param.murule);
}

struct RuleSolve : Host, ::testing::WithParamInterface<Case> {
    double obj = 0.0;
    std::vector<double> x, lambda;
    // Solves the loaded model (n variables, m constraints) under the case's
    // rule and checks the status and the published optimum f*; the
    // objective to 1e-6 relative asks for optimality below that.
    void solveAndCheck(int n, int m, double fStar) {
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_MURULE, GetParam().murule), 0);
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        int status = -1;
        x.assign(static_cast<size_t>(n), 0.0);
        lambda.assign(static_cast<size_t>(n + m), 0.0);
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, 0);
        EXPECT_NEAR(obj, fStar, 1e-6 * std::max(1.0, std::fabs(fStar))) << log;
    }
};

using HsSolve = RuleSolve;

TEST_P(HsSolve, ReachesThePublishedOptimum) {
    const hs::Problem& p = *hs::find(GetParam().problem);
    ASSERT_EQ(hs::load(ctx, p), 0);
    solveAndCheck(p.n, p.m, p.fStar);
    if (HasFatalFailure()) return;
    // The point the getters return is the one the objective belongs to.
    double f = 0.0;
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1))), cGot(c.size());
    p.fc(x.data(), &f, c.data());
    EXPECT_NEAR(f, obj, 1e-9 * std::max(1.0, std::fabs(obj)));
    ASSERT_EQ(TX_get_con_values_all(ctx, cGot.data()), 0);
    for (int i = 0; i < p.m; ++i) EXPECT_NEAR(cGot[i], c[i], 1e-9 * std::max(1.0, std::fabs(c[i]))) << i;

    // Stationarity of the Lagrangian with the returned multipliers:
    // grad f + J' lambda_c + lambda_x = 0.
    std::vector<double> g(static_cast<size_t>(p.n)), J(static_cast<size_t>(std::max(p.n * p.m, 1)));
    p.grad(x.data(), g.data(), J.data());
    for (int j = 0; j < p.n; ++j) {
        double r = g[j] + lambda[p.m + j];
        for (int i = 0; i < p.m; ++i) r += J[i * p.n + j] * lambda[i];
        EXPECT_NEAR(r, 0.0, 1e-5 * std::max(1.0, std::fabs(g[j]))) << "variable " << j;
    }

    double feas = -1.0, opt = -1.0, relFeas = -1.0, relOpt = -1.0;
    int iterations = 0, fcEvals = 0, gaEvals = 0, hEvals = 0;
    ASSERT_EQ(TX_get_abs_feas_error(ctx, &feas), 0);
    ASSERT_EQ(TX_get_abs_opt_error(ctx, &opt), 0);
    ASSERT_EQ(TX_get_rel_feas_error(ctx, &relFeas), 0);
    ASSERT_EQ(TX_get_rel_opt_error(ctx, &relOpt), 0);
    EXPECT_LE(feas, 1e-6);
    EXPECT_LE(relOpt, 1e-6);
    EXPECT_GE(opt, 0.0);
    ASSERT_EQ(TX_get_number_iters(ctx, &iterations), 0);
    ASSERT_EQ(TX_get_number_FC_evals(ctx, &fcEvals), 0);
    ASSERT_EQ(TX_get_number_GA_evals(ctx, &gaEvals), 0);
    ASSERT_EQ(TX_get_number_H_evals(ctx, &hEvals), 0);
    EXPECT_GT(iterations, 0);
    EXPECT_LT(iterations, 200);
    EXPECT_GE(fcEvals, iterations);
    EXPECT_GT(gaEvals, 0);
    EXPECT_GT(hEvals, 0);
    EXPECT_NE(log.find("optimal solution found.\n"), std::string::npos) << log;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int rule = 1; rule <= 7; ++rule)
        for (const char* name : {"HS71", "HS21", "HS35", "HS6", "HS14", "HS43"}) all.push_back({name, rule});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Barrier, HsSolve, ::testing::ValuesIn(cases()), caseName);

// linsolver 6 with inexact solves: the factors of earlier iterations serve
// while preconditioned conjugate gradients squared reach the tolerance, and
// every problem still reaches its published optimum.
TEST(InexactLinearSolves, HsProblemsReachThePublishedOptima) {
    for (const double tol : {1e-3, 1e-8})
        for (const char* name : {"HS71", "HS21", "HS35", "HS6", "HS14", "HS43"}) {
            SCOPED_TRACE(std::string(name) + " linsolver_inexacttol " + std::to_string(tol));
            const hs::Problem& p = *hs::find(name);
            TX_context_ptr ctx = nullptr;
            ASSERT_EQ(TX_new(&ctx), 0);
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_LINSOLVER, TX_LINSOLVER_MKLPARDISO), 0);
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_LINSOLVER_INEXACT, TX_LINSOLVER_INEXACT_YES), 0);
            ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_LINSOLVER_INEXACTTOL, tol), 0);
            // The objective to 1e-6 relative asks for optimality below that.
            ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
            ASSERT_EQ(hs::load(ctx, p), 0);
            EXPECT_EQ(TX_solve(ctx), 0);
            int status = -1;
            double obj = 0.0;
            std::vector<double> x(static_cast<size_t>(p.n));
            ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), nullptr), 0);
            EXPECT_EQ(status, 0);
            EXPECT_NEAR(obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar)));
            double f = 0.0, feas = 1.0;
            std::vector<double> c(static_cast<size_t>(std::max(p.m, 1)));
            p.fc(x.data(), &f, c.data());
            EXPECT_NEAR(f, obj, 1e-9 * std::max(1.0, std::fabs(obj)));
            ASSERT_EQ(TX_get_abs_feas_error(ctx, &feas), 0);
            EXPECT_LE(feas, 1e-6);
            EXPECT_EQ(TX_free(&ctx), 0);
        }
}

// ---- problems given as structure only ----

using StructuredSolve = RuleSolve;

TEST_P(StructuredSolve, ReachesThePublishedOptimum) {
    const hs::Structured& p = *hs::findStructured(GetParam().problem);
    ASSERT_EQ(p.load(ctx), 0);
    solveAndCheck(p.n, p.m, p.fStar);
    if (HasFatalFailure()) return;
    EXPECT_NEAR(p.objective(x.data()), obj, 1e-9 * std::max(1.0, std::fabs(obj)));
    // The host's own constraints hold at the point, which is the optimal one
    // where that is unique.
    std::vector<double> c(static_cast<size_t>(p.m));
    p.constraints(x.data(), c.data());
    for (int j = 0; j < p.n; ++j) {
        EXPECT_GE(x[j], p.xLo[j] - 1e-8) << "x" << j;
        EXPECT_LE(x[j], p.xUp[j] + 1e-8) << "x" << j;
    }
    for (int i = 0; i < p.m; ++i) {
        EXPECT_GE(c[i], p.cLo[i] - 1e-6) << "c" << i;
        EXPECT_LE(c[i], p.cUp[i] + 1e-6) << "c" << i;
    }
    for (size_t j = 0; j < p.xStar.size(); ++j) EXPECT_NEAR(x[j], p.xStar[j], 1e-6) << "x" << j;
}

std::vector<Case> structuredCases() {
    std::vector<Case> all;
    for (int rule = 1; rule <= 7; ++rule)
        for (const char* name : {"HS76", "HS43q", "LP3x2", "SOC2", "SOC3"}) all.push_back({name, rule});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Barrier, StructuredSolve, ::testing::ValuesIn(structuredCases()), caseName);

// Illegal values of the options that steer the corrector phase: the by-name
// setters refuse them and keep the old value; the by-identifier setters store
// them and the solve puts the default back with a warning.
TEST_F(Host, IllegalCorrectorOptions) {
    struct Case {
        const char* name;
        int id, value, replaced;
    };
    const Case cases[] = {
        {"bar_murule", TX_PARAM_BAR_MURULE, 8, 0},
        {"bar_murule", TX_PARAM_BAR_MURULE, -1, 0},
        {"bar_maxcorrectors", TX_PARAM_BAR_MAXCORRECTORS, -2, -1},
        {"strat_warm_start", TX_PARAM_STRAT_WARM_START, 2, 0},
    };
    const hs::Problem& p = *hs::find("HS35");
    ASSERT_EQ(hs::load(ctx, p), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.value);
        int before = 0, after = 0;
        ASSERT_EQ(TX_get_int_param(ctx, c.id, &before), 0);
        EXPECT_EQ(TX_set_int_param_by_name(ctx, c.name, c.value), 1);
        ASSERT_EQ(TX_get_int_param(ctx, c.id, &after), 0);
        EXPECT_EQ(after, before);
        ASSERT_EQ(TX_set_int_param(ctx, c.id, c.value), 0);
        log.clear();
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        const std::string warning = "WARNING:  Detected an illegal value for a user option.\n          Changing '" +
                                    std::string(c.name) + "' from " + std::to_string(c.value) + " to " +
                                    std::to_string(c.replaced) + ".\n";
        EXPECT_NE(log.find(warning), std::string::npos) << log;
        double obj = 0.0;
        ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
        EXPECT_NEAR(obj, p.fStar, 1e-6);
        ASSERT_EQ(TX_get_int_param(ctx, c.id, &after), 0);
        EXPECT_EQ(after, c.replaced);
    }
}

// A convex problem: the report says the solution is optimal, not only locally.
TEST_F(Host, ConvexProblemReportsAnOptimalSolution) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS35")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CONVEX, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_NE(log.find("EXIT: Optimal solution found.\n"), std::string::npos) << log;
}

// A refinement pass after convergence keeps the better of its two points.
TEST_F(Host, RefinementSharpensTheSolution) {
    const hs::Problem& p = *hs::find("HS35");
    ASSERT_EQ(hs::load(ctx, p), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_MURULE, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_REFINEMENT, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, p.fStar, 1e-9);
}

// The refinement's best iterate keeps the host's objective: a maximised LP
// whose one-variable row presolve turns into a bound reported -2.6.
TEST_F(Host, RefinedMaximumKeepsTheHostsObjective) {
    // max x + 2.1 y s.t. 2x + 4y <= 5, y <= 1, x, y in [0, 3]: 2.6 at (0.5, 1).
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double lo[2] = {0, 0}, up[2] = {3, 3}, cLo[2] = {-hs::kInf, -hs::kInf}, cUp[2] = {5, 1};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, cLo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, cUp), 0);
    int rows[3] = {0, 0, 1}, cols[3] = {0, 1, 1}, objVars[2] = {0, 1};
    double coefs[3] = {2, 4, 1}, objCoefs[2] = {1, 2.1};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, rows, cols, coefs), 0);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, objVars, objCoefs), 0);
    ASSERT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_REFINEMENT, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    double obj = 0.0, x[2] = {0, 0};
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
    EXPECT_NEAR(obj, 2.6, 1e-6);
    EXPECT_NEAR(obj, x[0] + 2.1 * x[1], 1e-9);
}

// A feasible point at or below fstopval is a satisfactory solution.
TEST_F(Host, ObjectiveStopValueEndsTheSolve) {
    // HS35 starts feasible at objective 2.25; its optimum is 1/9.
    ASSERT_EQ(hs::load(ctx, *hs::find("HS35")), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_FSTOPVAL, 1.0), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_LE(obj, 1.0);
    EXPECT_GT(obj, 0.2) << "stopped before the optimum";
    EXPECT_NE(log.find("EXIT: Satisfactory solution found.\n"), std::string::npos) << log;
}

// ---- stopping codes ----

// min c'x subject to rows lo <= A x <= up, x within [xLo, xUp].
void loadLp(TX_context_ptr ctx, const std::vector<double>& cost, const std::vector<double>& xLo,
            const std::vector<double>& xUp, const std::vector<std::vector<double>>& A, const std::vector<double>& lo,
            const std::vector<double>& up) {
    const int n = static_cast<int>(cost.size()), m = static_cast<int>(A.size());
    ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, xLo.data()), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, xUp.data()), 0);
    ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0);
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up.data()), 0);
    std::vector<int> rows, cols, vars;
    std::vector<double> coefs;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            if (A[i][j] != 0.0) rows.push_back(i), cols.push_back(j), coefs.push_back(A[i][j]);
    ASSERT_EQ(TX_add_con_linear_struct(ctx, static_cast<int64_t>(rows.size()), rows.data(), cols.data(), coefs.data()),
              0);
    for (int j = 0; j < n; ++j) vars.push_back(j);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, n, vars.data(), cost.data()), 0);
}

TEST_F(Host, InfeasibleLpEndsWithAnInfeasibleCode) {
    // x + y >= 3 and x + y <= 1; presolve is off so that the barrier's own
    // test decides.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_MURULE, 1), 0);
    loadLp(ctx, {1.0, 1.0}, {-hs::kInf, -hs::kInf}, {hs::kInf, hs::kInf}, {{1.0, 1.0}, {1.0, 1.0}},
           {3.0, -hs::kInf}, {hs::kInf, 1.0});
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STALLED) << rc << "\n" << log;
}

TEST_F(Host, UnboundedLpEndsAtObjrange) {
    // min -x - y with x - y <= 1 and x, y >= 0.
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OBJRANGE, 1e6), 0);
    loadLp(ctx, {-1.0, -1.0}, {0.0, 0.0}, {hs::kInf, hs::kInf}, {{1.0, -1.0}}, {-hs::kInf}, {1.0});
    EXPECT_EQ(TX_solve(ctx), TX_RC_UNBOUNDED) << log;
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_LT(obj, -1e6);
}

TEST_F(Host, IterationLimit) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, 3), 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_ITERLIMIT_FEAS || rc == TX_RC_ITERLIMIT_INFEAS) << rc << "\n" << log;
    int iterations = 0;
    ASSERT_EQ(TX_get_number_iters(ctx, &iterations), 0);
    EXPECT_EQ(iterations, 3);
}

// HS71 whose routine takes a few milliseconds per call.
int slowEvaluate(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return hs::evaluate(ctx, cb, rq, res, params);
}

TEST_F(Host, TimeLimitOnASlowRoutine) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71"), &slowEvaluate), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MAXTIMEREAL, 0.01), 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_TIMELIMIT_FEAS || rc == TX_RC_TIMELIMIT_INFEAS) << rc << "\n" << log;
}

// ---- the CG preconditioner's options: the structure is built at the start of
// a direct solve, illegal values are replaced at the solve, and the active-set
// algorithms keep their warning ----

double hs71Objective(TX_context_ptr ctx) {
    int status = -1;
    double obj = 0.0;
    std::vector<double> x(4), lambda(6);
    EXPECT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_EQ(status, 0);
    return obj;
}

TEST_F(Host, Hs71WithThePreconditionerStructure) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_NEAR(hs71Objective(ctx), 17.0140173, 1e-6);
}

TEST_F(Host, IllegalCgValuesAreReplacedByTheirDefaultsAtTheSolve) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_MAXIT, -2), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PMEM, -1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 2), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_CG_STOPTOL, -1.0), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_NEAR(hs71Objective(ctx), 17.0140173, 1e-6);
    for (const char* line : {"Changing 'cg_maxit' from -2 to -1.", "Changing 'cg_pmem' from -1 to 10.",
                             "Changing 'cg_precond' from 2 to 0.", "Changing 'cg_stoptol' from -1 to 0.01."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    int value = 0;
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_CG_PMEM, &value), 0);
    EXPECT_EQ(value, 10);
}

TEST_F(Host, ActiveSetAlgorithmsKeepThePreconditionerWarning) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CG_PRECOND, 1), 0);
    TX_solve(ctx);
    EXPECT_NE(log.find("WARNING: Preconditioner only available for Interior-Point algorithms.\n"), std::string::npos)
        << log;
}

}  // namespace

namespace {

// Scaling multiplies the objective (here by min(1, 100 / its largest start
// gradient entry)); the optimality error a host reads must be in its own
// units, the one it measures with the multipliers it is handed back, not the
// smaller one of the scaled problem (lukvli1 reported 5e-7 where the host
// measured 4e-6).
struct HostMeasure {
    const char* name;
    int n, m;
    // Objective gradient and dense row-major Jacobian at x.
    std::function<void(const double* x, double* g, double* jac)> derivatives;
    std::function<int(TX_context_ptr)> load;
};

TEST(BarrierHostUnits, TheOptimalityErrorIsTheOneTheHostMeasures) {
    static const hs::LuksanVlcek1 lv(30, true);
    const hs::Problem& hs15 = *hs::find("HS15");
    const hs::Problem& hs19 = *hs::find("HS19");
    auto fromProblem = [](const hs::Problem& p) {
        return HostMeasure{p.name, p.n, p.m, [&p](const double* x, double* g, double* J) { p.grad(x, g, J); },
                           [&p](TX_context_ptr c) { return hs::load(c, p); }};
    };
    const HostMeasure cases[] = {
        {"lukvli1", lv.n, lv.n - 2,
         [](const double* x, double* g, double* J) {
             std::vector<double> sparse(lv.jacCons.size());
             TX_eval_request rq{};
             TX_eval_result res{};
             rq.type = TX_EVALGA;
             rq.x = x;
             res.objGrad = g;
             res.jacValues = sparse.data();
             hs::LuksanVlcek1::evaluate(nullptr, nullptr, &rq, &res, const_cast<hs::LuksanVlcek1*>(&lv));
             std::fill(J, J + static_cast<size_t>(lv.n) * (lv.n - 2), 0.0);
             for (size_t k = 0; k < sparse.size(); ++k) J[lv.jacCons[k] * lv.n + lv.jacVars[k]] = sparse[k];
         },
         [](TX_context_ptr c) { return lv.load(c); }},
        fromProblem(hs15),
        fromProblem(hs19),
    };
    for (const HostMeasure& p : cases) {
        SCOPED_TRACE(p.name);
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(p.load(ctx), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
        int status = -1;
        double obj = 0.0, absError = -1.0, relError = -1.0;
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        ASSERT_EQ(TX_get_abs_opt_error(ctx, &absError), 0);
        ASSERT_EQ(TX_get_rel_opt_error(ctx, &relError), 0);
        EXPECT_EQ(TX_free(&ctx), 0);

        std::vector<double> g(static_cast<size_t>(p.n)), J(static_cast<size_t>(p.n) * p.m);
        p.derivatives(x.data(), g.data(), J.data());
        double measured = 0.0;
        for (int j = 0; j < p.n; ++j) {
            double r = g[j] + lambda[p.m + j];
            for (int i = 0; i < p.m; ++i) r += J[static_cast<size_t>(i) * p.n + j] * lambda[i];
            measured = std::max(measured, std::fabs(r));
        }
        // The reported error also holds the complementarity part.
        EXPECT_GE(absError, 0.99 * measured);
        EXPECT_LE(relError, absError);
    }
}

}  // namespace

namespace {

// min x0 + x1 on the circle x0^2 + x1^2 = 2 from the feasible (1.4, -0.2):
// the steps leave the circle (by up to 2e-3) on their way to (-1, -1). A run
// stopped by a limit (or by any infeasible stop) on such a point hands back
// the feasible iterate it had, with the code of a feasible end, not the last
// point with the code of an infeasible one.
TEST(BarrierFeasibleIterate, AnEndAtAnInfeasiblePointReturnsTheFeasibleIterateOfTheRun) {
    for (int maxit : {1, 3, 100}) {
        SCOPED_TRACE("maxit " + std::to_string(maxit));
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, maxit), 0);
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        const double x0[2] = {1.4, -0.2}, two = 2.0;
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, &two), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, &two), 0);
        const int rows[2] = {0, 0}, vars[2] = {0, 1};
        const double ones[2] = {1.0, 1.0};
        ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 2, rows, vars, vars, ones), 0);
        ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, ones), 0);
        const int rc = TX_solve(ctx);
        int status = -1;
        double f = NAN, x[2] = {0, 0}, lambda[3] = {0, 0, 0}, c = NAN;
        ASSERT_EQ(TX_get_solution(ctx, &status, &f, x, lambda), 0);
        ASSERT_EQ(TX_get_con_values_all(ctx, &c), 0);
        EXPECT_EQ(TX_free(&ctx), 0);
        EXPECT_EQ(rc, maxit < 100 ? TX_RC_ITERLIMIT_FEAS : 0);
        // A limit stop hands back the start's own circle point; an optimal
        // end is held to feastol.
        EXPECT_NEAR(x[0] * x[0] + x[1] * x[1], 2.0, maxit < 100 ? 1e-8 : 1e-6);
        EXPECT_NEAR(c, x[0] * x[0] + x[1] * x[1], 1e-12);
        EXPECT_NEAR(f, x[0] + x[1], 1e-12);
        if (maxit == 100) EXPECT_NEAR(f, -2.0, 1e-6);
    }
}

}  // namespace
