// Barrier values, residuals and slacks on a one-variable model:
//   min x  s.t.  x >= 1 (row 0, lower only), x <= 5 (row 1, upper only), 0 <= x <= 10.
// Primal vector [x | s0 s1 | s_lo s_up]; rows [c0 c1 | x >= 0, x <= 10].
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier_fixture.h"
#include "tarvex_params.h"

namespace {

struct LineModel : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_BAR_RELAXCONS, 0), 0);
        ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnd(ctx, 0, 0.0), 0);
        ASSERT_EQ(TX_set_var_upbnd(ctx, 0, 10.0), 0);
        ASSERT_EQ(TX_set_var_primal_init_value(ctx, 0, 4.0), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_set_con_lobnd(ctx, 0, 1.0), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, 1, 5.0), 0);
        const int cons[] = {0, 1}, vars[] = {0, 0};
        const double coefs[] = {1.0, 1.0};
        ASSERT_EQ(TX_add_con_linear_struct(ctx, 2, cons, vars, coefs), 0);
        const int objVar[] = {0};
        const double objCoef[] = {1.0};
        ASSERT_EQ(TX_add_obj_linear_struct(ctx, 1, objVar, objCoef), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               resolveAutoOptions(ctx);
                               callbackForFC(ctx, ctx->app_x, nullptr, &ctx->objValue, ctx->app_c, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
                               evalFirstDerivs(ctx, ctx->app_x, nullptr, &ctx->objValue, ctx->app_c, ctx->objGrad,
                                               ctx->jacValues, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                               return barrierInit(ctx);
                           }),
                  0);
        ASSERT_EQ(state().layout.primalLength, 5);
        ASSERT_EQ(state().layout.mSys, 4);
        puts.take();
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    BarrierState& state() { return *ctx->barrier; }

    struct Values {
        double objPart = 0, value = 0;
        double residual[4] = {}, cmb[4] = {};
        int32_t atBound = 0;
    };
    Values values(double mu, std::vector<double> x, double c0, double c1) {
        Values v;
        const double c[] = {c0, c1};
        runArmed(ctx, false, [&] {
            formfcValues(ctx, mu, x.data(), x[0], c, &v.objPart, &v.value, v.residual, v.cmb, &v.atBound);
            return 0;
        });
        return v;
    }
};

TEST_F(LineModel, ConstraintMinusBoundValuesResidualsAndBarrierTerms) {
    const double mu = 0.1;
    // x = 4 inside [0, 10] with exact bound slacks; c0 = 3 >= 1 with slack 2;
    // c1 = 3 <= 5 with slack 2.
    Values v = values(mu, {4, 2, 2, 4, 6}, 3, 3);
    EXPECT_DOUBLE_EQ(v.cmb[0], 2.0);
    EXPECT_DOUBLE_EQ(v.residual[0], 0.0);
    EXPECT_DOUBLE_EQ(v.cmb[1], -2.0);
    EXPECT_DOUBLE_EQ(v.residual[1], 0.0);
    EXPECT_DOUBLE_EQ(v.cmb[2], 4.0);  // x - lower
    EXPECT_DOUBLE_EQ(v.residual[2], 0.0);
    EXPECT_DOUBLE_EQ(v.cmb[3], -6.0);  // x - upper
    EXPECT_DOUBLE_EQ(v.residual[3], 0.0);
    EXPECT_EQ(v.atBound, 0);
    EXPECT_DOUBLE_EQ(v.objPart, 4.0);
    EXPECT_NEAR(v.value, 4.0 - mu * (2 * std::log(2.0) + std::log(4.0) + std::log(6.0)), 1e-14);

    // A zero slack has no barrier term; with debug 1 it is reported with its
    // index in the primal vector. c0 = 1 sits at its bound, c1 = 6 beyond.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
    ctx->options.debug = 1;
    v = values(mu, {4, 0, 2, 4, 6}, 1, 6);
    EXPECT_DOUBLE_EQ(v.cmb[0], 0.0);
    EXPECT_DOUBLE_EQ(v.residual[0], 0.0);
    EXPECT_DOUBLE_EQ(v.cmb[1], 1.0);
    EXPECT_DOUBLE_EQ(v.residual[1], -3.0);
    EXPECT_EQ(v.atBound, 2);
    EXPECT_NEAR(v.value, 4.0 - mu * (std::log(2.0) + std::log(4.0) + std::log(6.0)), 1e-14);
    EXPECT_EQ(puts.take(), "ERROR: non-positive slack: 1, 0 <formfc>\n");
}

// Slack resets towards the targets: raised when below, lowered only with the
// flag and a full step, scaled up only after a short step at an infeasible point.
TEST_F(LineModel, SlackResetRules) {
    BarrierState& b = state();
    const double mu = 0.1;
    struct Case {
        const char* name;
        double slack;   // of row 0; its target is c0 - 1 = 2
        double ratio;   // primal step ratio of the slack
        int lowering;
        int feasible;   // the last termination test found the point feasible
        double nu;      // merit penalty
        double expect;  // the slack afterwards
    };
    const Case cases[] = {
        {"raised_to_target", 1.0, 1.0, 0, 0, 1.0, 2.0},
        {"raised_whatever_the_flags", 1.0, 0.001, 1, 1, 0.0, 2.0},
        {"lowering_needs_a_full_step", 3.0, 0.5, 1, 0, 10.0, 3.0},
        {"lowered_with_full_step", 3.0, 1.0, 1, 0, 10.0, 2.0},
        {"not_lowered_without_flag", 3.0, 1.0, 0, 0, 10.0, 3.0},
        {"scaled_after_short_step", 3.0, 0.005, 0, 0, 0.0, 600.0},
        {"never_scaled_when_feasible", 3.0, 0.005, 0, 1, 0.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = {4, c.slack, 2, 4, 6};
        Values v = values(mu, x, 3, 3);
        std::copy(v.cmb, v.cmb + 4, b.conMinusBound);
        b.residualSquareSum = 0.0;
        for (int i = 0; i < 4; ++i) {
            b.residualSquares[i] = v.residual[i] * v.residual[i];
            b.residualSquareSum += b.residualSquares[i];
        }
        std::copy(x.begin(), x.end(), b.x);  // the current point
        b.slackStepRatio[0] = c.ratio;
        b.lastTestFeasible = c.feasible;
        b.meritPenalty = c.nu;
        double value = v.value;
        runArmed(ctx, false, [&] {
            resetSlacks(ctx, mu, x.data(), &value, v.residual, c.lowering);
            return 0;
        });
        EXPECT_DOUBLE_EQ(x[1], c.expect);
        // The barrier value, the residual and its squares follow the slack.
        EXPECT_NEAR(value, v.value + mu * (std::log(c.slack) - std::log(c.expect)), 1e-12);
        EXPECT_DOUBLE_EQ(v.residual[0], 2.0 - c.expect);
        EXPECT_DOUBLE_EQ(b.residualSquares[0], v.residual[0] * v.residual[0]);
        EXPECT_DOUBLE_EQ(b.residualSquareSum, b.residualSquares[0]);
    }
}

TEST_F(LineModel, SlackShiftMovesSlacksAndMultipliersInside) {
    BarrierState& b = state();
    const std::vector<double> x = {4, 1, 2, 1, 1};
    std::copy(x.begin(), x.end(), b.x);
    std::vector<double> lambda = {0.5, 0.5, 2.0, 0.1};
    std::copy(lambda.begin(), lambda.end(), b.lambda);
    struct Case {
        std::vector<double> dx;       // relative slack steps
        std::vector<double> dlambda;  // multiplier steps (row 0 is no slack row: shifted too)
        std::vector<double> slacks;
        std::vector<double> multipliers;
    };
    const Case cases[] = {
        // Trial slacks 1.5, 0.2, 2, 1 all positive: each gets trial + 1, or its
        // current value when larger; multipliers alike.
        {{0, 0.5, -0.9, 1, 0}, {0.5, -0.4, 0, 0}, {2.5, 2.0, 3.0, 2.0}, {2.0, 1.1, 3.0, 1.1}},
        // A trial slack of -3 shifts every slack by 7; a trial multiplier of -1 by 3.
        {{0, -4, 0, 0, 0}, {0, -1.5, 0, 0}, {4.0, 9.0, 8.0, 8.0}, {3.5, 2.0, 5.0, 3.1}},
    };
    for (const Case& c : cases) {
        std::vector<double> trial(5, 0.0), lambdaTrial(4, 0.0);
        runArmed(ctx, false, [&] {
            slackShift(ctx, trial.data(), c.dx.data(), c.dlambda.data(), lambdaTrial.data(), x.data(), 3);
            return 0;
        });
        EXPECT_DOUBLE_EQ(trial[0], 4.0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(trial[1 + k], c.slacks[k]) << k;
            EXPECT_DOUBLE_EQ(lambdaTrial[k], c.multipliers[k]) << k;
        }
    }
}

// Multipliers in the host's layout: a lower-bounded row and a lower bound
// give -lambda, an upper-bounded row +lambda, a two-sided variable upper less
// lower.
TEST_F(LineModel, MultipliersInTheHostsLayout) {
    const double lambda[] = {0.25, 0.5, 3.0, 7.0};
    double out[3] = {};
    runArmed(ctx, false, [&] {
        barrierMultipliersToUser(ctx, lambda, out);
        return 0;
    });
    EXPECT_DOUBLE_EQ(out[0], -0.25);
    EXPECT_DOUBLE_EQ(out[1], 0.5);
    EXPECT_DOUBLE_EQ(out[2], 4.0);
}

}  // namespace
