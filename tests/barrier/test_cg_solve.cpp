// The interior-point method's trust-region steps end to end through the C
// API: algorithm 2 on HS problems with and without the constraint
// preconditioner, the direct algorithm falling back to them after rejected
// direct steps, infeasible models, and complementarity constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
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
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    void setInt(int id, int value) { ASSERT_EQ(TX_set_int_param(ctx, id, value), 0); }

    int cgIterations() {
        int k = -1;
        EXPECT_EQ(TX_get_number_cg_iters(ctx, &k), 0);
        return k;
    }
    // The point of a solve that says optimal: objective f* (1e-6 relative),
    // and the point inside the problem's bounds and constraints.
    void expectOptimal(const hs::Problem& p, double fStar) {
        int status = -1;
        double obj = 0.0;
        std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, 0);
        EXPECT_NEAR(obj, fStar, 1e-6 * std::max(1.0, std::fabs(fStar))) << log;
        double f = 0.0;
        std::vector<double> c(static_cast<size_t>(std::max(p.m, 1)));
        p.fc(x.data(), &f, c.data());
        EXPECT_NEAR(f, obj, 1e-9 * std::max(1.0, std::fabs(obj)));
        for (int j = 0; j < p.n; ++j) {
            EXPECT_GE(x[j], p.xLo[j] - 1e-8) << "x" << j;
            EXPECT_LE(x[j], p.xUp[j] + 1e-8) << "x" << j;
        }
        for (int i = 0; i < p.m; ++i) {
            EXPECT_GE(c[i], p.cLo[i] - 1e-6) << "c" << i;
            EXPECT_LE(c[i], p.cUp[i] + 1e-6) << "c" << i;
        }
    }
};

// ---- algorithm 2 on the HS set ----

struct CgCase {
    const char* problem;
    int precond;
};

void PrintTo(const CgCase& c, std::ostream* os) { *os << c.problem << " cg_precond " << c.precond; }

struct CgAlgorithm : Host, ::testing::WithParamInterface<CgCase> {};

TEST_P(CgAlgorithm, ReachesThePublishedOptimumByCgSteps) {
    const hs::Problem& p = *hs::find(GetParam().problem);
    ASSERT_EQ(hs::load(ctx, p), 0);
    setInt(TX_PARAM_ALGORITHM, 2);
    setInt(TX_PARAM_CG_PRECOND, GetParam().precond);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    expectOptimal(p, p.fStar);
    EXPECT_GT(cgIterations(), 0);
    EXPECT_NE(log.find("Interior-Point/Barrier Conjugate Gradient algorithm.\n"), std::string::npos) << log;
}

std::vector<CgCase> cgCases() {
    std::vector<CgCase> all;
    for (int precond : {0, 1})
        for (const char* name : {"HS6", "HS14", "HS21", "HS35", "HS43", "HS71"}) all.push_back({name, precond});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Barrier, CgAlgorithm, ::testing::ValuesIn(cgCases()),
                         [](const ::testing::TestParamInfo<CgCase>& info) {
                             return std::string(info.param.problem) + "_precond" + std::to_string(info.param.precond);
                         });

// The HS routine, answering Hessian-vector products as well.
int evaluateWithProducts(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res,
                         void* params) {
    if (rq->type != TX_EVALHV && rq->type != TX_EVALHV_NO_F) return hs::evaluate(ctx, cb, rq, res, params);
    const hs::Problem& p = *static_cast<const hs::Problem*>(params);
    const double sigma = rq->type == TX_EVALHV_NO_F ? 0.0 : *rq->objFactor;
    std::vector<double> h(static_cast<size_t>(p.n * (p.n + 1) / 2));
    p.hess(rq->x, rq->lambda, sigma, h.data());
    for (int i = 0; i < p.n; ++i) res->hessVector[i] = 0.0;
    for (int i = 0; i < p.n; ++i)
        for (int j = i; j < p.n; ++j) {
            const double e = h[static_cast<size_t>(hs::tri(p.n, i, j))];
            res->hessVector[i] += e * rq->hvDirection[j];
            if (i != j) res->hessVector[j] += e * rq->hvDirection[i];
        }
    return 0;
}

// Hessian-vector products only (hessopt 5: the host answers EVALHV) or
// finite-difference products (hessopt 4): the automatic choice is algorithm 2.
TEST_F(Host, HessianProductsChooseTheCgAlgorithm) {
    for (int hessopt : {4, 5}) {
        SCOPED_TRACE(hessopt);
        log.clear();
        TearDown();
        SetUp();
        const hs::Problem& p = *hs::find("HS71");
        ASSERT_EQ(hs::load(ctx, p, &evaluateWithProducts), 0);
        setInt(TX_PARAM_HESSOPT, hessopt);
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        EXPECT_NE(log.find("Interior-Point/Barrier Conjugate Gradient algorithm.\n"), std::string::npos) << log;
        expectOptimal(p, p.fStar);
        EXPECT_GT(cgIterations(), 0);
    }
}

// A host whose Hessian-vector product fails after a few answers: the CG step
// stops the solve with the evaluation's code.
int gProducts = 0;
int productsThenFailure(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res,
                        void* params) {
    if (rq->type == TX_EVALHV && ++gProducts > 5) return -1;
    return evaluateWithProducts(ctx, cb, rq, res, params);
}

TEST_F(Host, AFailedHessianProductEndsTheSolve) {
    const hs::Problem& p = *hs::find("HS71");
    gProducts = 0;
    ASSERT_EQ(hs::load(ctx, p, &productsThenFailure), 0);
    setInt(TX_PARAM_HESSOPT, 5);
    EXPECT_EQ(TX_solve(ctx), TX_RC_CALLBACK_ERROR) << log;
}

// The time limit reached inside the projected CG (or at the next test) ends
// the solve with a time-limit code.
TEST_F(Host, TimeLimitDuringCgSteps) {
    hs::Chain chain(2000);
    ASSERT_EQ(chain.load(ctx), 0);
    setInt(TX_PARAM_ALGORITHM, 2);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MAXTIMEREAL, 0.05), 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_TIMELIMIT_FEAS || rc == TX_RC_TIMELIMIT_INFEAS) << rc << "\n" << log;
}

// Illegal values of the CG options: the by-name setter refuses them, the
// by-identifier setter stores them and the solve puts the default back with a
// warning, then solves.
TEST_F(Host, IllegalCgOptionsAreReplacedByTheirDefaults) {
    const hs::Problem& p = *hs::find("HS71");
    ASSERT_EQ(hs::load(ctx, p), 0);
    setInt(TX_PARAM_ALGORITHM, 2);
    EXPECT_EQ(TX_set_int_param_by_name(ctx, "cg_maxit", -5), 1);
    setInt(TX_PARAM_CG_MAXIT, -5);
    setInt(TX_PARAM_CG_PRECOND, 3);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_CG_STOPTOL, -1.0), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    for (const char* change : {"'cg_maxit' from -5 to -1.\n", "'cg_precond' from 3 to 0.\n",
                               "'cg_stoptol' from -1 to 0.01.\n"})
        EXPECT_NE(log.find(std::string("WARNING:  Detected an illegal value for a user option.\n          Changing ") +
                           change),
                  std::string::npos)
            << change << log;
    expectOptimal(p, p.fStar);
}

// ---- the direct algorithm falls back to trust-region steps ----

TEST_F(Host, RejectedDirectStepsFallBackToCgSteps) {
    for (const char* name : {"HS15", "HS100"}) {
        SCOPED_TRACE(name);
        log.clear();
        TearDown();
        SetUp();
        const hs::Problem& p = *hs::find(name);
        ASSERT_EQ(hs::load(ctx, p), 0);
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        EXPECT_NE(log.find("Interior-Point/Barrier Direct algorithm.\n"), std::string::npos) << log;
        expectOptimal(p, p.fStar);
        EXPECT_GT(cgIterations(), 0) << "no direct step was rejected";
    }
}

// ---- infeasible models end as infeasible ----

TEST_F(Host, InfeasibleLpStopsAsInfeasible) {
    // x1 + x2 <= 1, x1 + x2 >= 2, x >= 0, min x1 + x2.
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double zero[2] = {0, 0}, inf[2] = {TX_INFBOUND, TX_INFBOUND};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, zero), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, inf), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const double lo[2] = {-TX_INFBOUND, 2}, up[2] = {1, TX_INFBOUND};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up), 0);
    const int cons[4] = {0, 0, 1, 1}, vars[4] = {0, 1, 0, 1};
    const double ones[4] = {1, 1, 1, 1};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 4, cons, vars, ones), 0);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, ones), 0);
    // Presolve would find the crossed rows itself; the barrier is to find them here.
    setInt(TX_PARAM_PRESOLVE, 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STALLED) << rc << "\n" << log;
}

// x1^2 + x2^2 = 1 and x1^2 + x2^2 = 4 cannot both hold.
TEST_F(Host, InfeasibleCirclesStopAsInfeasible) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double x0[2] = {0.5, 0.7};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const double rhs[2] = {1, 4};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, rhs), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, rhs), 0);
    const int cons[4] = {0, 0, 1, 1}, vars[4] = {0, 1, 0, 1};
    const double ones[4] = {1, 1, 1, 1};
    ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 4, cons, vars, vars, ones), 0);
    const int obj[2] = {0, 1};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, obj, ones), 0);
    // The iterate settles where ||c|| is least (x'x = 2.5) and the steps vanish.
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STEP_SMALL || rc == TX_RC_INFEAS_STALLED)
        << rc << "\n" << log;
    double feas = 0.0;
    ASSERT_EQ(TX_get_abs_feas_error(ctx, &feas), 0);
    EXPECT_NEAR(feas, 1.5, 1e-3);
}

// ---- complementarity ----

struct Mpec {
    const char* name;
    double b;        // min x1^2 - 2 x1 + x2^2 + b x2
    int algorithm;   // 0: automatic
    int switchrule;  // -1: default
};

void PrintTo(const Mpec& m, std::ostream* os) {
    *os << m.name << " algorithm " << m.algorithm << " bar_switchrule " << m.switchrule;
}

struct Complementarity : Host, ::testing::WithParamInterface<Mpec> {};

// min x1^2 - 2 x1 + x2^2 + b x2 with 0 <= x1 _|_ x2 >= 0: f* = -1 at (1, 0),
// for b = -2 also at (0, 1), where a member is held at 0 by its partner
// against its own gradient.
TEST_P(Complementarity, ReachesAnOptimumOfThePair) {
    const Mpec& k = GetParam();
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double zero[2] = {0, 0}, inf[2] = {TX_INFBOUND, TX_INFBOUND};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, zero), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, inf), 0);
    const int vars[2] = {0, 1};
    const double lin[2] = {-2, k.b}, quad[2] = {1, 1};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, lin), 0);
    ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 2, vars, vars, quad), 0);
    const int type = TX_CCTYPE_VAR, first = 0, second = 1;
    ASSERT_EQ(TX_set_compcons(ctx, 1, &type, &first, &second), 0);
    if (k.algorithm > 0) setInt(TX_PARAM_ALGORITHM, k.algorithm);
    if (k.switchrule >= 0) setInt(TX_PARAM_BAR_SWITCHRULE, k.switchrule);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    int status = -1;
    double obj = 0.0, x[2] = {0, 0}, lambda[4] = {0, 0, 0, 0};
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
    EXPECT_NEAR(obj, -1.0, 1e-6) << log;
    const bool atFirst = std::fabs(x[0] - 1.0) < 1e-4 && std::fabs(x[1]) < 1e-4;
    const bool atSecond = std::fabs(x[0]) < 1e-4 && std::fabs(x[1] - 1.0) < 1e-4;
    EXPECT_TRUE(atFirst || (k.b == -2.0 && atSecond)) << x[0] << " " << x[1];
    EXPECT_NEAR(x[0] * x[1], 0.0, 1e-6);
    EXPECT_GE(std::min(x[0], x[1]), -1e-8);
    if (k.algorithm == 2) EXPECT_GT(cgIterations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Barrier, Complementarity,
                         ::testing::Values(Mpec{"MPEC1", -2.0, 0, -1}, Mpec{"MPEC2", 2.0, 0, -1},
                                           Mpec{"MPEC1_cg", -2.0, 2, -1}, Mpec{"MPEC2_cg", 2.0, 2, -1},
                                           Mpec{"MPEC1_cg_switchrule2", -2.0, 2, 2}),
                         [](const ::testing::TestParamInfo<Mpec>& info) { return std::string(info.param.name); });

}  // namespace
