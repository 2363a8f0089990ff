// Every Hock-Schittkowski problem of the shared fixture under every value of
// `algorithm` (1 and 2 the interior point, 3 active set, 4 SQP, 5 the
// multi-algorithm driver), from its published start point, through the C
// API: each solve returns (a crash or an abort of the host ends this test
// program), and a code 0 must come with a point that satisfies the model and
// with the published optimum, or one of the other first-order points the
// fixture lists for the problem. Problems whose optimum fails the constraint
// qualification are held to 5% of theirs. Whatever the code, the optimality
// error a host reads is at least the stationarity residual it measures with
// the multipliers it is handed back (scaling must not shrink it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

struct Entry {
    const hs::Problem* problem;
    bool degenerate;
};

std::vector<Entry> entries() {
    std::vector<Entry> all;
    for (const hs::Problem& p : hs::problems()) all.push_back({&p, false});
    for (const hs::Problem& p : hs::degenerateProblems()) all.push_back({&p, true});
    // The collection repeats a few problems the hand-written table holds.
    for (const hs::Problem& p : hs::collection())
        if (hs::find(p.name) == &p) all.push_back({&p, false});
    return all;
}

std::string entryName(const ::testing::TestParamInfo<Entry>& info) { return info.param.problem->name; }

// The largest violation of the bounds and rows at x.
double violation(const hs::Problem& p, const std::vector<double>& x) {
    double f = 0.0;
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1)));
    p.fc(x.data(), &f, c.data());
    double worst = 0.0;
    auto item = [&worst](double v, double lo, double up) {
        if (!std::isfinite(v)) worst = INFINITY;
        if (lo > -hs::kInf) worst = std::max(worst, lo - v);
        if (up < hs::kInf) worst = std::max(worst, v - up);
    };
    for (size_t j = 0; j < static_cast<size_t>(p.n); ++j) item(x[j], p.xLo[j], p.xUp[j]);
    for (size_t i = 0; i < static_cast<size_t>(p.m); ++i) item(c[i], p.cLo[i], p.cUp[i]);
    return worst;
}

// max_j |grad_j f + sum_i J_ij lambda_i + lambda_{m+j}| at x.
double stationarity(const hs::Problem& p, const std::vector<double>& x, const std::vector<double>& lambda) {
    std::vector<double> g(static_cast<size_t>(p.n)), J(static_cast<size_t>(p.n) * static_cast<size_t>(p.m) + 1);
    p.grad(x.data(), g.data(), J.data());
    double worst = 0.0;
    for (int j = 0; j < p.n; ++j) {
        double r = g[static_cast<size_t>(j)] + lambda[static_cast<size_t>(p.m + j)];
        for (int i = 0; i < p.m; ++i) r += J[static_cast<size_t>(i * p.n + j)] * lambda[static_cast<size_t>(i)];
        worst = std::max(worst, std::fabs(r));
    }
    return worst;
}

bool near(double f, double target, double relative) {
    return std::fabs(f - target) <= relative * std::max(1.0, std::fabs(target));
}

class EveryAlgorithm : public ::testing::TestWithParam<Entry> {};

TEST_P(EveryAlgorithm, ReturnsACodeAndAnOptimalCodeIsOptimal) {
    const hs::Problem& p = *GetParam().problem;
    const double tolerance = GetParam().degenerate ? 0.05 : 1e-4;
    for (int algorithm = 1; algorithm <= 5; ++algorithm) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm));
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, algorithm), 0);
        // Bounded work: a solve that cannot converge stops at a limit.
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MAXIT, 3000), 0);
        ASSERT_EQ(hs::load(ctx, p), 0);
        const int rc = TX_solve(ctx);
        std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
        int status = -1;
        double f = NAN, optError = -1.0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &f, x.data(), lambda.data()), 0);
        EXPECT_EQ(TX_get_abs_opt_error(ctx, &optError), 0);
        EXPECT_EQ(TX_free(&ctx), 0);
        EXPECT_LE(rc, 0);
        const double measured = stationarity(p, x, lambda);
        if (std::isfinite(measured)) EXPECT_GE(optError, 0.99 * measured);
        if (rc != 0) continue;
        // feastol (1e-6) scaled by the start point's violation, as the solvers
        // scale it.
        EXPECT_LE(violation(p, x), 1.1e-6 * std::max(1.0, violation(p, p.x0)));
        bool known = near(f, p.fStar, tolerance);
        for (double other : p.otherPoints) known = known || near(f, other, tolerance);
        std::ostringstream where;
        for (double v : x) where << ' ' << v;
        EXPECT_TRUE(known) << "objective " << f << " (published " << p.fStar << ") at" << where.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Hs, EveryAlgorithm, ::testing::ValuesIn(entries()), entryName);

}  // namespace
