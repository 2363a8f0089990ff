// The older interface as a host uses it: a model loaded in one call, its
// routines set one kind at a time, TXR_solve, bound changes between solves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace {

using D = std::vector<double>;

struct OlderHost : ::testing::Test {
    TX_context_ptr ctx = TXR_new();
    PutsCapture puts;
    D x, lambda;
    double obj = 0.0;

    void SetUp() override {
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~OlderHost() override { TXR_free(&ctx); }

    void setRoutines() {
        ASSERT_EQ(TXR_set_func_callback(ctx, &hs::olderRoutine), 0);
        ASSERT_EQ(TXR_set_grad_callback(ctx, &hs::olderRoutine), 0);
        ASSERT_EQ(TXR_set_hess_callback(ctx, &hs::olderRoutine), 0);
    }
    int solve(int n, int m) {
        x.assign(static_cast<size_t>(n), 0.0);
        lambda.assign(static_cast<size_t>(n + m), 0.0);
        return TXR_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void expectPoint(const D& expected, double tol) {
        ASSERT_EQ(x.size(), expected.size());
        for (size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], expected[j], tol) << "x[" << j << "]";
    }
};

// HS71 with its 8 Jacobian and 10 Hessian entries; the routines may be set
// before the load or after it.
class Hs71 : public OlderHost, public ::testing::WithParamInterface<bool> {};

TEST_P(Hs71, LoadedWithItsRoutinesItSolvesToItsOptimum) {
    const hs::Problem& p = *hs::find("HS71");
    hs::olderProblem = &p;
    const hs::OlderPatterns q(p);
    const bool routinesFirst = GetParam();
    if (routinesFirst) setRoutines();
    ASSERT_EQ(hs::loadOlder(ctx, p, q), 0);
    if (!routinesFirst) setRoutines();
    EXPECT_EQ(solve(p.n, p.m), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
    expectPoint({1.0, 4.7429996, 3.8211500, 1.3794083}, 1e-5);
    EXPECT_GT(TXR_get_number_H_evals(ctx), 0);  // the exact Hessian served the solve

    // The current interface's model functions still refuse the context.
    puts.take();
    EXPECT_EQ(TX_add_vars(ctx, 1, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_new*() must be called before calling TX_add_vars().\n");
}

INSTANTIATE_TEST_SUITE_P(RoutineOrder, Hs71, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RoutinesFirst" : "LoadFirst"; });

TEST_F(OlderHost, HessianOptionsChangedAfterTheLoadApplyAtEachSolve) {
    const hs::Problem& p = *hs::find("HS71");
    hs::olderProblem = &p;
    const hs::OlderPatterns q(p);
    ASSERT_EQ(hs::loadOlder(ctx, p, q), 0);
    setRoutines();
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_BFGS), 0);
    ASSERT_EQ(solve(p.n, p.m), 0);
    EXPECT_EQ(TXR_get_number_H_evals(ctx), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-4);
    expectPoint({1.0, 4.7429996, 3.8211500, 1.3794083}, 1e-2);

    // Back to the exact Hessian: the loaded pattern serves again.
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_EXACT), 0);
    ASSERT_EQ(TXR_restart(ctx, p.x0.data(), nullptr), 0);
    ASSERT_EQ(solve(p.n, p.m), 0);
    EXPECT_GT(TXR_get_number_H_evals(ctx), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
    expectPoint({1.0, 4.7429996, 3.8211500, 1.3794083}, 1e-5);
}

TEST_F(OlderHost, WithoutALoadedHessianPatternTheExactModeFallsBackToQuasiNewton) {
    const hs::Problem& p = *hs::find("HS71");
    hs::olderProblem = &p;
    const hs::OlderPatterns q(p);
    // Loaded in the BFGS mode, the Hessian pattern is not read.
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_BFGS), 0);
    ASSERT_EQ(TXR_init_problem(ctx, p.n, TX_OBJGOAL_MINIMIZE, 0, p.xLo.data(), p.xUp.data(), p.m, q.cType.data(),
                               p.cLo.data(), p.cUp.data(), 8, q.jacVars.data(), q.jacCons.data(), 10, nullptr,
                               nullptr, p.x0.data(), nullptr),
              0);
    setRoutines();
    ASSERT_EQ(TXR_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_EXACT), 0);
    puts.take();
    ASSERT_EQ(solve(p.n, p.m), 0);
    EXPECT_NE(puts.take().find("WARNING: Hessian option is hessopt=TX_HESSOPT_EXACT, but not all Hessian\n"
                               "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_BFGS.\n"),
              std::string::npos);
    EXPECT_EQ(TXR_get_number_H_evals(ctx), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-4);
    expectPoint({1.0, 4.7429996, 3.8211500, 1.3794083}, 1e-2);
}

// HS21: min 0.01 x0^2 + x1^2 - 100 s.t. 10 x0 - x1 >= 10, 2 <= x0 <= 50,
// -50 <= x1 <= 50; optimum (2, 0). With x0 >= 3 it moves to (3, 0).
TEST_F(OlderHost, ChangedBoundsServeTheNextSolve) {
    const hs::Problem& p = *hs::find("HS21");
    hs::olderProblem = &p;
    const hs::OlderPatterns q(p);
    ASSERT_EQ(hs::loadOlder(ctx, p, q), 0);
    setRoutines();
    // Per-variable honour-bounds values set and cleared again leave the option.
    const int honour[] = {TXR_HONORBNDS_ALWAYS, TXR_HONORBNDS_NO};
    ASSERT_EQ(TXR_set_honorbnds(ctx, honour), 0);
    ASSERT_EQ(TXR_set_honorbnds(ctx, nullptr), 0);
    ASSERT_EQ(solve(p.n, p.m), 0);
    EXPECT_NEAR(obj, -99.96, 1e-6);
    expectPoint({2.0, 0.0}, 1e-5);

    // Crossed bounds are reported and leave the context ready for new ones.
    const D crossedLo = {2.0, -50.0}, crossedUp = {1.0, 50.0};
    puts.take();
    EXPECT_EQ(TXR_chgvarbnds(ctx, crossedLo.data(), crossedUp.data()), TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible variable bound specified.\n"
              "       Variable: x[0]\n"
              "       upper bound =     1.00000000000000e+00 is less than\n"
              "       lower bound =     2.00000000000000e+00\n");

    const D lo = {3.0, -50.0}, up = {50.0, 50.0};
    ASSERT_EQ(TXR_chgvarbnds(ctx, lo.data(), up.data()), 0);
    ASSERT_EQ(solve(p.n, p.m), 0);
    EXPECT_NEAR(obj, -99.91, 1e-6);
    expectPoint({3.0, 0.0}, 1e-5);
}

TEST_F(OlderHost, SettersNeedALoadedModelAndRefuseDuringTheSolve) {
    const D values = {1.0, 1.0};
    EXPECT_EQ(TXR_set_feastols(ctx, values.data(), values.data(), nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TXR_set_feastols before TXR_init_problem/TXR_mip_init_problem.\n");
    EXPECT_EQ(TXR_chgvarbnds(ctx, values.data(), values.data()), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "");

    // Neither refusal ends the context: the load and a solve still run.
    const hs::Problem& p = *hs::find("HS21");
    hs::olderProblem = &p;
    const hs::OlderPatterns q(p);
    ASSERT_EQ(hs::loadOlder(ctx, p, q), 0);
    // A setter, a bound change and a second load from inside the solve: each
    // would change arrays the solve reads, so each is refused and the solve goes on.
    static TX_context_ptr solving = nullptr;
    static const hs::OlderPatterns* patterns = nullptr;
    static std::vector<int> duringSolve;
    solving = ctx;
    patterns = &q;
    duringSolve.clear();
    auto fc = [](int request, int n, int m, int nnzJ, int nnzH, const double* px, const double* l, double* f,
                 double* c, double* g, double* j, double* h, double* hv, void* u) {
        if (request == TX_EVALFC && duringSolve.empty()) {
            const double bounds[2] = {0.0, 0.0};
            duringSolve.push_back(TXR_set_obj_scaling(solving, 2.0));
            duringSolve.push_back(TXR_chgvarbnds(solving, bounds, bounds));
            duringSolve.push_back(hs::loadOlder(solving, *hs::olderProblem, *patterns));
        }
        return hs::olderRoutine(request, n, m, nnzJ, nnzH, px, l, f, c, g, j, h, hv, u);
    };
    ASSERT_EQ(TXR_set_func_callback(ctx, fc), 0);
    ASSERT_EQ(TXR_set_grad_callback(ctx, &hs::olderRoutine), 0);
    ASSERT_EQ(TXR_set_hess_callback(ctx, &hs::olderRoutine), 0);
    EXPECT_EQ(solve(p.n, p.m), 0);
    EXPECT_EQ(duringSolve, std::vector<int>(3, TX_RC_CALL_NOT_ALLOWED));
    const std::string text = puts.take();
    for (const char* name : {"TXR_set_obj_scaling", "TXR_chgvarbnds", "TXR_init_problem"})
        EXPECT_NE(text.find(std::string("ERROR: Cannot call ") + name + " while solving.\n"), std::string::npos) << name;
    EXPECT_NEAR(obj, -99.96, 1e-6);
}

// Rosenbrock as residuals r0 = 10 (x1 - x0^2), r1 = 1 - x0 with the Jacobian
// pattern (0, 0), (0, 1), (1, 0).
int rosenbrock(int, int, int, const double* x, double* rsd, double* jac, void*) {
    if (rsd) {
        rsd[0] = 10.0 * (x[1] - x[0] * x[0]);
        rsd[1] = 1.0 - x[0];
    }
    if (jac) {
        jac[0] = -20.0 * x[0];
        jac[1] = 10.0;
        jac[2] = -1.0;
    }
    return 0;
}

TEST_F(OlderHost, ALoadedLeastSquaresModelSolvesWithGaussNewton) {
    const D x0 = {-1.2, 1.0};
    const int vars[] = {0, 1, 0};
    const int rsds[] = {0, 0, 1};
    ASSERT_EQ(TXR_lsq_init_problem(ctx, 2, nullptr, nullptr, 2, nullptr, 3, vars, rsds, x0.data(), nullptr), 0);
    ASSERT_EQ(TXR_lsq_set_res_callback(ctx, &rosenbrock), 0);
    ASSERT_EQ(TXR_lsq_set_jac_callback(ctx, &rosenbrock), 0);
    EXPECT_EQ(solve(2, 0), 0);
    EXPECT_NEAR(obj, 0.0, 1e-10);
    expectPoint({1.0, 1.0}, 1e-5);
    EXPECT_EQ(TXR_get_number_H_evals(ctx), 0);  // no routine of the host's: J'J
}

TEST(OlderLoad, ANullContextIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TXR_init_problem(nullptr, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               0, nullptr, nullptr, nullptr, nullptr),
              TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_set_names(nullptr, nullptr, nullptr, nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TXR_init_problem() passed NULL for tarvex context pointer.\n"
              "Fatal: TXR_set_names() passed NULL for tarvex context pointer.\n");
}

}  // namespace
