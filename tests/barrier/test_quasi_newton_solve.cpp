// Interior-point solves with quasi-Newton Hessians, through the shared library
// as a host without second derivatives uses it: HS71 with BFGS, SR1 and
// L-BFGS and through the automatic switch, the chain problem with L-BFGS
// chosen for its size, an unconstrained problem on the closed-form path, the
// Hessian getters afterwards, and the same answer at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    void SetUp() override { open(); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    void open() {
        ASSERT_EQ(TX_new(&ctx), 0);
        log.clear();
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    }
    struct Result {
        int rc = -1;
        double obj = 0.0;
        int iterations = 0;
        std::vector<double> x;
    };
    Result solve(int n) {
        Result r;
        r.rc = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(n), 0.0);
        int status = 0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), nullptr), 0);
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        return r;
    }
};

// The point of an optimal HS solve meets the host's bounds and constraints.
void expectFeasible(const hs::Problem& p, const std::vector<double>& x) {
    for (int j = 0; j < p.n; ++j) {
        EXPECT_GE(x[j], p.xLo[j] - 1e-8) << j;
        EXPECT_LE(x[j], p.xUp[j] + 1e-8) << j;
    }
    double f = 0.0;
    std::vector<double> c(static_cast<size_t>(p.m));
    p.fc(x.data(), &f, c.data());
    for (int i = 0; i < p.m; ++i) {
        EXPECT_GE(c[i], p.cLo[i] - 1e-6) << i;
        EXPECT_LE(c[i], p.cUp[i] + 1e-6) << i;
    }
}

// ---- HS71 without a Hessian routine ----

struct Hs71 : Host, ::testing::WithParamInterface<int> {};

TEST_P(Hs71, ReachesTheOptimumWithoutSecondDerivatives) {
    const hs::Problem& p = *hs::find("HS71");
    ASSERT_EQ(hs::load(ctx, p, &hs::evaluate, false), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_HESSOPT, GetParam()), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    const Result r = solve(p.n);
    ASSERT_EQ(r.rc, 0) << log;
    EXPECT_NEAR(r.obj, 17.0140173, 1e-6 * 17.0140173);
    expectFeasible(p, r.x);
    int hEvals = -1;
    ASSERT_EQ(TX_get_number_H_evals(ctx, &hEvals), 0);
    EXPECT_EQ(hEvals, 0);
    const bool switched = GetParam() == TX_HESSOPT_EXACT;
    EXPECT_EQ(log.find("WARNING: Hessian option is hessopt=TX_HESSOPT_EXACT, but not all Hessian\n"
                       "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_BFGS.\n") !=
                  std::string::npos,
              switched)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Hessopt, Hs71,
                         ::testing::Values(TX_HESSOPT_BFGS, TX_HESSOPT_SR1, TX_HESSOPT_LBFGS, TX_HESSOPT_EXACT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                                 case TX_HESSOPT_BFGS: return std::string("bfgs");
                                 case TX_HESSOPT_SR1: return std::string("sr1");
                                 case TX_HESSOPT_LBFGS: return std::string("lbfgs");
                                 default: return std::string("exact_switches");
                             }
                         });

// ---- the Hessian getters afterwards ----

// A dense BFGS run leaves its packed matrix for the getters: the upper
// triangle row by row, positive definite; L-BFGS keeps no matrix.
TEST_F(Host, HessianGettersAfterQuasiNewtonSolves) {
    const hs::Problem& p = *hs::find("HS71");
    ASSERT_EQ(hs::load(ctx, p, &hs::evaluate, false), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_BFGS), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, 0), 0);
    ASSERT_EQ(solve(p.n).rc, 0) << log;
    int64_t nnz = -1;
    ASSERT_EQ(TX_get_hessian_nnz(ctx, &nnz), 0);
    ASSERT_EQ(nnz, 10);
    std::vector<int> rows(10), cols(10);
    std::vector<double> values(10);
    ASSERT_EQ(TX_get_hessian_values(ctx, rows.data(), cols.data(), values.data()), 0);
    std::vector<double> dense(16);
    for (int k = 0, i = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j, ++k) {
            EXPECT_EQ(rows[k], i);
            EXPECT_EQ(cols[k], j);
            ASSERT_TRUE(std::isfinite(values[k]));
            dense[i * 4 + j] = dense[j * 4 + i] = values[k];
        }
    // Cholesky: every pivot positive.
    for (int k = 0; k < 4; ++k) {
        ASSERT_GT(dense[k * 4 + k], 0.0) << "pivot " << k;
        dense[k * 4 + k] = std::sqrt(dense[k * 4 + k]);
        for (int i = k + 1; i < 4; ++i) dense[i * 4 + k] /= dense[k * 4 + k];
        for (int i = k + 1; i < 4; ++i)
            for (int j = k + 1; j <= i; ++j) dense[i * 4 + j] -= dense[i * 4 + k] * dense[j * 4 + k];
    }

    TX_free(&ctx);
    open();
    ASSERT_EQ(hs::load(ctx, p, &hs::evaluate, false), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS), 0);
    ASSERT_EQ(solve(p.n).rc, 0) << log;
    ASSERT_EQ(TX_get_hessian_nnz(ctx, &nnz), 0);
    EXPECT_EQ(nnz, 0);
    values.assign(10, -7.0);
    EXPECT_EQ(TX_get_hessian_values(ctx, rows.data(), cols.data(), values.data()), 1);
    EXPECT_EQ(values, std::vector<double>(10, -7.0));
}

// ---- larger and unconstrained problems with L-BFGS ----

// More than 1000 variables and no Hessian routine: the automatic choice is
// L-BFGS, silently.
TEST_F(Host, ChainWithLimitedMemoryHessian) {
    const hs::Chain chain(2000);
    ASSERT_EQ(chain.load(ctx, 0, false), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-8), 0);
    // The monotone rule takes this problem in a few dozen iterations.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_MURULE, TX_BAR_MURULE_MONOTONE), 0);
    const Result r = solve(chain.n);
    ASSERT_EQ(r.rc, 0) << log;
    EXPECT_NEAR(r.obj, chain.optimum(), 1e-6 * chain.optimum());
    EXPECT_EQ(log.find("WARNING: Hessian option"), std::string::npos);
    double worst = 0.0;
    for (int i = 0; i + 1 < chain.n; ++i) worst = std::max(worst, r.x[i] * r.x[i] + r.x[i + 1] * r.x[i + 1] - 1.0);
    EXPECT_LE(worst, 1e-6);
    for (double v : r.x) EXPECT_NEAR(v, 1.0 / std::sqrt(2.0), 1e-3);
    std::vector<int> rows(1), cols(1);
    std::vector<double> values(1);
    EXPECT_EQ(TX_get_hessian_values(ctx, rows.data(), cols.data(), values.data()), 1) << "L-BFGS keeps no matrix";
}

// Rosenbrock's function: no constraints and no bounds, so the KKT matrix is
// the diagonal theta I with its low-rank correction and nothing is factorised.
int rosenbrock(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    const double* x = rq->x;
    const double a = x[1] - x[0] * x[0], b = 1.0 - x[0];
    switch (rq->type) {
        case TX_EVALFC: *res->objValue = 100.0 * a * a + b * b; return 0;
        case TX_EVALGA:
            res->objGrad[0] = -400.0 * a * x[0] - 2.0 * b;
            res->objGrad[1] = 200.0 * a;
            return 0;
        default: return -500;
    }
}

TEST_F(Host, UnconstrainedRosenbrockWithLimitedMemoryHessian) {
    const int vars[2] = {0, 1};
    const double start[2] = {-1.2, 1.0};
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, start), 0);
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 0, nullptr, &rosenbrock, &cb), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, 0, nullptr, nullptr, &rosenbrock), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-10), 0);
    // The first step, before any pair, is the steepest descent step of unit
    // scale: from the classic start it needs more halvings than the default
    // budget, after which the barrier would turn to a conjugate-gradient step.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_LINESEARCH_MAXTRIALS, 12), 0);
    const Result r = solve(2);
    ASSERT_EQ(r.rc, 0) << log;
    EXPECT_LT(r.obj, 1e-10);
    EXPECT_NEAR(r.x[0], 1.0, 1e-5);
    EXPECT_NEAR(r.x[1], 1.0, 1e-5);
}

// ---- determinism ----

// The L-BFGS correction spreads its column solves over the threads when the
// factors allow it (a small KKT system): every thread count gives the same
// iterates.
TEST_F(Host, SameAnswerAtEveryThreadCount) {
    const hs::Problem& p = *hs::find("HS71");
    std::vector<Result> results;
    for (int threads : {1, 2, 4}) {
        TX_free(&ctx);
        open();
        ASSERT_EQ(hs::load(ctx, p, &hs::evaluate, false), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, threads), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_LMSIZE, 4), 0);
        results.push_back(solve(p.n));
        ASSERT_EQ(results.back().rc, 0) << log;
    }
    for (size_t k = 1; k < results.size(); ++k) {
        EXPECT_EQ(results[k].iterations, results[0].iterations);
        EXPECT_EQ(results[k].obj, results[0].obj);
        EXPECT_EQ(results[k].x, results[0].x);
    }
}

}  // namespace
