// The interior-point method end to end on the scalable sparse problems of
// tests/sparse_nlp.h at small sizes, through the shared library: each solve
// ends 0 at the known optimum, on a point that satisfies the model's rows and
// bounds, within an iteration budget of twice what Ipopt needs (the stalls
// this guards against took hundreds to thousands of iterations; the cam
// shape, which the default dampmpc rule crosses in short steps, gets about
// three times Ipopt's 30 and 57). The same
// solves give the same iterates at every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "sparse_nlp.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

struct Case {
    const char* label;
    std::function<std::unique_ptr<sparse_nlp::Nlp>()> make;
    double tolerance;  // opttol and feastol when positive, else the defaults
    double fStar;      // optimal objective (minimised)
    int maxIterations;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

struct Outcome {
    int status = -1;
    int iterations = 0;
    double objective = 0.0;
    std::vector<double> x;
    std::string log;
};

Outcome solve(const sparse_nlp::Nlp& p, double tolerance, int threads = -1) {
    Outcome out;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    TX_set_puts_callback(ctx, &collect, &out.log);
    TX_set_int_param(ctx, TX_PARAM_OUTLEV, 2);
    if (threads >= 0) TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, threads);
    if (tolerance > 0.0) {
        TX_set_double_param(ctx, TX_PARAM_OPTTOL, tolerance);
        TX_set_double_param(ctx, TX_PARAM_FEASTOL, tolerance);
    }
    EXPECT_EQ(sparse_nlp::load(ctx, p), 0);
    out.status = TX_solve(ctx);
    TX_get_number_iters(ctx, &out.iterations);
    TX_get_obj_value(ctx, &out.objective);
    out.x.assign(static_cast<size_t>(p.n), 0.0);
    TX_get_var_primal_values_all(ctx, out.x.data());
    EXPECT_EQ(TX_free(&ctx), 0);
    return out;
}

using sparse_nlp::Camshape;
using sparse_nlp::Lukvle10;
using sparse_nlp::Rocket;

// Optima from Ipopt at tol 1e-10 (rocket, lukvle10) and from COPS (camshape).
const Case kCases[] = {
    {"rocket_405", [] { return std::make_unique<Rocket>(100); }, 0.0, -1.0128320239, 62},
    {"rocket_405_tight", [] { return std::make_unique<Rocket>(100); }, 1e-8, -1.0128320239, 62},
    {"rocket_1605_tight", [] { return std::make_unique<Rocket>(400); }, 1e-8, -1.0128366084, 68},
    {"camshape_100", [] { return std::make_unique<Camshape>(100); }, 0.0, -4.2841476, 100},
    {"camshape_400", [] { return std::make_unique<Camshape>(400); }, 1e-8, -4.2756950, 180},
    {"lukvle10_100", [] { return std::make_unique<Lukvle10>(100); }, 0.0, 34.924403381, 28},
    {"lukvle10_1000", [] { return std::make_unique<Lukvle10>(1000); }, 1e-8, 353.12245492, 28},
};

struct SparseNlpSolve : ::testing::TestWithParam<Case> {};

TEST_P(SparseNlpSolve, EndsOptimalAtTheKnownOptimumWithinTheBudget) {
    const Case& c = GetParam();
    const std::unique_ptr<sparse_nlp::Nlp> p = c.make();
    const Outcome o = solve(*p, c.tolerance);
    ASSERT_EQ(o.status, 0) << o.log;
    EXPECT_NEAR(o.objective, c.fStar, 1e-6 * std::fabs(c.fStar)) << o.log;
    EXPECT_LE(p->maxViolation(o.x.data()), 1e-6) << o.log;
    EXPECT_LE(o.iterations, c.maxIterations) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Models, SparseNlpSolve, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// HS46: the objective's Hessian is singular at the optimum 0, and the only
// constraints are equalities; Ipopt needs 19 iterations.
TEST(Hs46Solve, ReachesTheOptimumAtTheDefaultAndTheTightTolerance) {
    const hs::Problem& p = *hs::find("HS46");
    for (double opttol : {0.0, 1e-8}) {
        TX_context_ptr ctx = nullptr;
        std::string log;
        ASSERT_EQ(TX_new(&ctx), 0);
        TX_set_puts_callback(ctx, &collect, &log);
        TX_set_int_param(ctx, TX_PARAM_OUTLEV, 2);
        if (opttol > 0.0) TX_set_double_param(ctx, TX_PARAM_OPTTOL, opttol);
        ASSERT_EQ(hs::load(ctx, p), 0);
        EXPECT_EQ(TX_solve(ctx), 0) << log;
        int iterations = 0;
        double f = 1.0, c[2] = {1.0, 1.0};
        std::vector<double> x(5);
        TX_get_number_iters(ctx, &iterations);
        TX_get_obj_value(ctx, &f);
        TX_get_var_primal_values_all(ctx, x.data());
        p.fc(x.data(), &f, c);
        EXPECT_LE(std::fabs(f - p.fStar), 1e-6) << log;
        EXPECT_LE(std::fabs(c[0]) + std::fabs(c[1]), 1e-6) << log;
        EXPECT_LE(iterations, 38) << log;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// One large solve at 1, 2 and 4 threads: the same iterations and the same point,
// bit for bit.
TEST(SparseNlpThreads, EveryThreadCountGivesTheSameIterates) {
    for (const auto& make : std::vector<std::function<std::unique_ptr<sparse_nlp::Nlp>()>>{
             [] { return std::make_unique<Rocket>(400); }, [] { return std::make_unique<Lukvle10>(2000); }}) {
        const std::unique_ptr<sparse_nlp::Nlp> p = make();
        const Outcome one = solve(*p, 0.0, 1);
        ASSERT_EQ(one.status, 0) << p->name << one.log;
        for (int threads : {2, 4}) {
            const Outcome o = solve(*p, 0.0, threads);
            EXPECT_EQ(o.status, one.status) << p->name << " at " << threads;
            EXPECT_EQ(o.iterations, one.iterations) << p->name << " at " << threads;
            EXPECT_EQ(o.x, one.x) << p->name << " at " << threads;
        }
    }
}

}  // namespace
