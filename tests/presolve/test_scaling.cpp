// Scale factors of the presolved problem, the scaling round trip and the
// maximisation sign flips.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/context.h"
#include "core/guard.h"
#include "presolve/scaling.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace {

// Checks how scale factors are chosen, how a scaled solution is mapped back, and which values
// change sign for a maximisation. The tests set options and arrays directly on the context, call
// the scaling functions and compare the results with exact numbers. Factors come back in one
// array, constraints first and the objective last, while variable factors are kept in the context.
// Arrays lent to the context belong to the test, so they are detached again before the context is
// freed.
struct ScalingFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        // The tests below switch to 7, which leaves the objective unscaled, and to 5, which leaves
        // the variables unscaled.
        ctx->effectiveHessopt = 1;
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // Factors of one constraint per Jacobian row maximum and of the objective.
    std::vector<double> factors(const std::vector<double>& rowMax, double gradMax, const double* host = nullptr) {
        const int32_t m = static_cast<int32_t>(rowMax.size());
        std::vector<int32_t> rows(rowMax.size());
        for (int32_t i = 0; i < m; ++i) rows[i] = i;
        // One slot per constraint plus a last one for the objective, so the objective's factor is
        // at index m.
        std::vector<double> F(rowMax.size() + 1);
        const double grad[] = {gradMax, -0.5};
        EXPECT_EQ(runArmed(ctx, false,
                           [&] {
                               computeScaleFactors(ctx, F.data(), m, m, rowMax.data(), rows.data(), 2, grad, host);
                               return 0;
                           }),
                  0);
        return F;
    }
};

TEST_F(ScalingFixture, RowsAndObjectiveAreScaledTowardsMagnitude100) {
    ctx->options.scale = 1;
    // The factor is 100 / |maximum| when that is below 1: 200 gives 0.5, and the objective's -400
    // gives 0.25. A maximum of 50 is left alone, 1e12 would give 1e-10 but is held at 1e-8, and an
    // empty row's 0 gives 1 instead of a division by zero.
    const std::vector<double> F = factors({200.0, -50.0, 1e12, 0.0}, -400.0);
    EXPECT_DOUBLE_EQ(F[0], 0.5);
    EXPECT_DOUBLE_EQ(F[1], 1.0);
    EXPECT_DOUBLE_EQ(F[2], 1e-8);
    EXPECT_DOUBLE_EQ(F[3], 1.0);
    EXPECT_DOUBLE_EQ(F[4], 0.25);
}

TEST_F(ScalingFixture, HostFactorsByScaleOption) {
    const double host[] = {3.0, 0.0};
    ctx->objectiveScale = 7.0;
    ctx->objectiveScaleGiven = 1;
    struct Case {
        int scale;
        std::vector<double> expected;
    };
    // A host factor of 0 counts as not given. Option 1 then computes 100 / 200 = 0.5 for that row,
    // while option 2 leaves it at 1. Option 3 ignores the host's factors, the objective's 7
    // included, and computes everything; the objective's largest gradient entry of 1 needs no
    // scaling.
    for (const Case& k : {Case{1, {3.0, 0.5, 7.0}}, Case{2, {3.0, 1.0, 7.0}}, Case{3, {0.5, 0.5, 1.0}}}) {
        ctx->options.scale = k.scale;
        EXPECT_EQ(factors({200.0, 200.0}, 1.0, host), k.expected) << k.scale;
    }
    ctx->options.scale = 2;
    EXPECT_EQ(factors({200.0}, 400.0), (std::vector<double>{1.0, 7.0}));
    // The 7 is still stored, but without the flag it is not used. Option 2 does not compute 100 /
    // 400 either, so the factor is 1.
    ctx->objectiveScaleGiven = 0;
    EXPECT_EQ(factors({200.0}, 400.0), (std::vector<double>{1.0, 1.0}));
    ctx->options.scale = 1;
    ctx->effectiveHessopt = 7;  // Gauss-Newton keeps the sum of squares unscaled
    EXPECT_EQ(factors({1.0}, 400.0)[1], 1.0);
}

TEST_F(ScalingFixture, VariablesAreScaledByTheirBoundsWhenAsked) {
    ctx->options.scale = 1;
    ctx->options.scale_vars = 1;
    ctx->options.presolve_dbg = 1;
    const int32_t n = 5;
    // Bounds of 1e20 count as infinite. Variable 0 takes its finite bound 5000, variable 1 is
    // capped from 2e7 to 1e6, and variables 2 and 4 are raised to 0.001. A magnitude of 5 needs no
    // scaling, so four variables are reported as scaled.
    std::vector<double> lo{5000.0, -1e20, 0.0, -5.0, 0.0};
    std::vector<double> up{1e20, -2e7, 0.0005, 5.0, 0.0};
    ctx->preVarLo = lo.data();
    ctx->preVarUp = up.data();
    const double grad[n] = {1, 1, 1, 1, 1};
    // With no constraints, the objective's factor is the only entry.
    double F[1];
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           computeScaleFactors(ctx, F, 0, 0, nullptr, nullptr, n, grad, nullptr);
                           return 0;
                       }),
              0);
    ctx->preVarLo = ctx->preVarUp = nullptr;
    EXPECT_EQ((std::vector<double>(ctx->preVarScaleFactors, ctx->preVarScaleFactors + n)),
              (std::vector<double>{5000.0, 1e6, 0.001, 1.0, 0.001}));
    EXPECT_EQ(puts.take(),
              "Scaling: 0 scaled constraints, objective scaling: 1\n"
              "Tarvex applying internal scaling to 4 variables.\n");

    // Products of the host's Hessian are taken unscaled.
    ctx->effectiveHessopt = 5;
    ctx->options.presolve_dbg = 2;
    // The 2.0 is a marker: finding it unchanged after the call shows that the stored factors were
    // not written.
    std::fill(ctx->preVarScaleFactors, ctx->preVarScaleFactors + n, 2.0);
    ctx->preVarLo = lo.data();
    ctx->preVarUp = up.data();
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           computeScaleFactors(ctx, F, 0, 0, nullptr, nullptr, n, grad, nullptr);
                           return 0;
                       }),
              0);
    ctx->preVarLo = ctx->preVarUp = nullptr;
    EXPECT_EQ(ctx->preVarScaleFactors[0], 2.0);
    EXPECT_EQ(puts.take(),
              "Constraints scaling:\n"
              "  ->No constraint scaling.\n"
              "Scaling: 0 scaled constraints, objective scaling: 1\n"
              "  ->No variable scaling.\n");
}

TEST_F(ScalingFixture, UnscalingUndoesScalingOfPointAndMultipliers) {
    ctx->options.scale = 1;
    ctx->scaleFactorsComputed = 1;
    double s[] = {2.0, 0.5};
    double c[] = {1.0, -3.0};
    ctx->preVarScaleFactors = s;
    ctx->preVarScaleCenters = c;
    const double F[] = {0.5, 4.0, 0.25};
    double x[] = {3.0, -1.0};
    double lambda[] = {1.0, -2.0, 0.5, 8.0};
    // Each variable becomes x s + c: 3 x 2 + 1 = 7 and -1 x 0.5 - 3 = -3.5. Scaling below applies
    // (x - c) / s and returns to the start.
    unscaleSolution(ctx, F, 2, 2, x, lambda);
    EXPECT_EQ(x[0], 7.0);
    EXPECT_EQ(x[1], -3.5);
    // lambda_i F_i / F_m, bound multipliers / F_m
    EXPECT_EQ((std::vector<double>(lambda, lambda + 4)), (std::vector<double>{2.0, -32.0, 2.0, 32.0}));
    scaleVector(ctx, 2, s, c, x);
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(x[1], -1.0);
    ctx->preVarScaleFactors = ctx->preVarScaleCenters = nullptr;
}

TEST_F(ScalingFixture, NegationFollowsTheRequest) {
    struct Case {
        int status;
        int hessMode;
        bool gradient, hessian, product;
    };
    // The objective value and the multipliers flip in each case, but derivatives flip only when
    // the request delivers them. A Hessian request in mode 5 flips neither the matrix nor the
    // product.
    const Case cases[] = {{kStatusEvalFC, 1, false, false, false}, {kStatusEvalGA, 1, true, false, false},
                          {kStatusEvalH, 1, false, true, false},   {kStatusEvalH, 5, false, false, false},
                          {kStatusEvalHV, 5, false, false, true},  {kStatusEvalHNoF, 7, false, true, false}};
    for (const Case& k : cases) {
        ctx->work.statusWord = k.status;
        // The arrays are rebuilt in each round, so sign flips do not add up. The -0.0 is there
        // because it compares equal to 0.0, and only its sign bit shows whether it was negated.
        double f = 2.0, g[] = {1.0, -0.0}, h[] = {3.0}, lambda[] = {1.0, 2.0, -4.0}, hv[] = {5.0, 6.0};
        negateForMaximize(ctx, 1, 2, &f, g, 1, h, lambda, k.hessMode, hv);
        EXPECT_EQ(f, -2.0);
        EXPECT_EQ(g[0], k.gradient ? -1.0 : 1.0) << k.status;
        EXPECT_EQ(std::signbit(g[1]), !k.gradient) << k.status;
        EXPECT_EQ(h[0], k.hessian ? -3.0 : 3.0) << k.status << " " << k.hessMode;
        EXPECT_EQ(hv[0], k.product ? -5.0 : 5.0) << k.status << " " << k.hessMode;
        EXPECT_EQ((std::vector<double>(lambda, lambda + 3)), (std::vector<double>{-1.0, -2.0, 4.0}));
    }
}

}  // namespace
