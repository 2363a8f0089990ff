// Feasibility and optimality measures on small hand-made problems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/error_measures.h"

namespace {

constexpr double kInf = 1e20;  // at bndrange: absent

struct Measures : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

TEST_F(Measures, FeasibilityTolerancesScaleAndPerItemValues) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    ctx->options.feastol = 1e-6;
    ctx->options.feastol_abs = 1e-3;
    EXPECT_DOUBLE_EQ(conFeasTol(ctx, 0), 1e-6);  // before the algorithms set a scale
    ctx->feasScaleFactor = 100.0;
    EXPECT_DOUBLE_EQ(conFeasTol(ctx, 0), 1e-4);
    ctx->feasScaleFactor = 1e4;
    EXPECT_DOUBLE_EQ(varFeasTol(ctx, 1), 1e-3);  // capped by feastol_abs

    ASSERT_EQ(TX_set_var_feastol(ctx, 1, 5e-2), 0);
    ASSERT_EQ(TX_set_var_feastol(ctx, 0, 0.0), 0);
    EXPECT_DOUBLE_EQ(varFeasTol(ctx, 1), 5e-2);
    EXPECT_DOUBLE_EQ(varFeasTol(ctx, 0), 1e-3);  // a zero tolerance leaves the options'
    EXPECT_DOUBLE_EQ(conFeasTol(ctx, 1), 1e-3);  // no constraint tolerances given
}

TEST_F(Measures, FeasibilityErrorAndSumOfViolations) {
    struct Case {
        double lo, up, c;
        double expected;
    };
    const Case cases[] = {
        {1, 2, 2.5, 0.5},       {1, 2, 0.5, 0.5},
        {1, 2, 1.5, 0.0},       {1, kInf, 1e30, 0.0},  // an upper bound at bndrange is absent
        {-kInf, 2, -1e30, 0.0}, {-1e21, 3, 2, 0.0},
    };
    for (const Case& k : cases) {
        const BoundedProblem p{0, 1, nullptr, nullptr, &k.lo, &k.up, 0, nullptr, nullptr};
        double var = -1, con = -1, compl_ = -1;
        EXPECT_DOUBLE_EQ(feasErrorOf(ctx, p, nullptr, &k.c, &var, &con, &compl_), k.expected) << k.c;
        EXPECT_DOUBLE_EQ(con, k.expected);
        EXPECT_EQ(var, 0.0);
        EXPECT_EQ(compl_, 0.0);
    }

    // Variables and pairs: the largest of the three measures.
    const double x[] = {0.3, 0.7, -2.0};
    const double xLo[] = {0, 0, -1};
    const double xUp[] = {1, 1, kInf};
    const int32_t first[] = {0};
    const int32_t second[] = {1};
    const BoundedProblem p{3, 0, xLo, xUp, nullptr, nullptr, 1, first, second};
    double var = 0, con = 0, compl_ = 0;
    EXPECT_DOUBLE_EQ(feasErrorOf(ctx, p, x, nullptr, &var, &con, &compl_), 1.0);
    EXPECT_DOUBLE_EQ(var, 1.0);
    EXPECT_DOUBLE_EQ(compl_, 0.3);

    const double c[] = {2.5, 0.0};
    const double cLo[] = {1, 1};
    const double cUp[] = {2, 2};
    double conSum = 0, varSum = 0;
    EXPECT_DOUBLE_EQ(sumBoundViolations(ctx, 2, 3, c, cLo, cUp, x, xLo, xUp, &conSum, &varSum), 2.5);
    EXPECT_DOUBLE_EQ(conSum, 1.5);
    EXPECT_DOUBLE_EQ(varSum, 1.0);
}

// A model of three variables (two of them a pair) and one constraint [1, 2].
struct ModelMeasures : Measures {
    const double xLo[3] = {0, 0, -1};
    const double xUp[3] = {10, 10, 1};
    const double cLo[1] = {1};
    const double cUp[1] = {2};

    void SetUp() override {
        Measures::SetUp();
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, xLo), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, xUp), 0);
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, cLo), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, cUp), 0);
        const int types[] = {TX_CCTYPE_VAR};
        const int first[] = {0};
        const int second[] = {1};
        ASSERT_EQ(TX_set_compcons(ctx, 1, types, first, second), 0);
    }
    int feasible(const double* x, double c, double feasError, double tol) {
        return isFeasibleByTolerances(ctx, 3, 1, x, xLo, xUp, &c, cLo, cUp, feasError, tol);
    }
};

TEST_F(ModelMeasures, FeasibilityErrorOverTheModelCountsThePairs) {
    const double x[] = {0.25, 0.5, 1.1};
    const double c[] = {2.05};
    double var = 0, con = 0, compl_ = 0;
    EXPECT_DOUBLE_EQ(computeFeasError(ctx, x, c, &var, &con, &compl_), 0.25);
    EXPECT_NEAR(var, 0.1, 1e-15);
    EXPECT_NEAR(con, 0.05, 1e-15);
    EXPECT_DOUBLE_EQ(compl_, 0.25);
    // No internal problem yet: nothing to measure.
    EXPECT_EQ(computeFeasErrorCompl(ctx, x, c, &var, &con, &compl_), 0.0);
}

TEST_F(ModelMeasures, FeasibleByPerItemTolerancesOnlyOnceGiven) {
    const double x[] = {0.0, 0.5, 1.1};
    // Without per-item tolerances only the error and the tolerance count.
    EXPECT_EQ(feasible(x, 5.0, 1e-7, 1e-6), 1);
    EXPECT_EQ(feasible(x, 1.5, 1e-5, 1e-6), 0);

    // With them the error is not consulted: each item against its own
    // tolerance, or tol where its own is 0.
    ASSERT_EQ(TX_set_var_feastol(ctx, 2, 0.2), 0);
    EXPECT_EQ(feasible(x, 1.5, 1e9, 1e-6), 1);
    EXPECT_EQ(feasible(x, 2.05, 0.0, 1e-6), 0);  // the constraint's tolerance is 0: tol applies
    ASSERT_EQ(TX_set_con_feastol(ctx, 0, 0.1), 0);
    EXPECT_EQ(feasible(x, 2.05, 0.0, 1e-6), 1);
    const double paired[] = {0.3, 0.5, 0.0};
    EXPECT_EQ(feasible(paired, 1.5, 0.0, 1e-6), 0);
    ASSERT_EQ(TX_set_compcon_feastol(ctx, 0, 0.4), 0);
    EXPECT_EQ(feasible(paired, 1.5, 0.0, 1e-6), 1);
}

// One variable with a single bound, no constraints: the fitted multiplier and
// the residual of the Lagrangian gradient.
TEST_F(Measures, OptimalityErrorFitsBoundMultipliersBySign) {
    struct Case {
        const char* what;
        int32_t goal;
        int32_t kind;
        double lo, up, x, grad, lambda;
        double fitted, residual;
    };
    const Case cases[] = {
        {"at lower bound, gradient pushes out", 0, 1, 0, kInf, 0, 2, 0, -2, 0},
        {"lower bound, gradient pulls in: multiplier dropped", 0, 1, 0, kInf, 0, -2, -1, 0, -2},
        {"multiplier larger than the gradient", 0, 1, 0, kInf, 0.5, 1, -3, -1, 0},
        {"away from the bound with a small multiplier", 0, 1, 0, kInf, 2, 1, -0.5, -0.5, 0.5},
        {"near the bound: a damped fit", 0, 1, 0, kInf, 0.4, 2, -0.5, -2 / 1.4, 2 - 2 / 1.4},
        {"upper bound when maximising", 1, 2, -kInf, 1, 1, 3, 0, -3, 0},
        {"range at its upper bound", 0, 3, 0, 10, 10, -4, 0, 4, 0},
        {"range nearer its upper bound, multiplier too small to fit", 0, 3, 0, 10, 9.5, -4, 0, 0, -4},
        {"range with a wrong-sign multiplier stays", 0, 3, 0, 10, 0.5, 1, 2, 2, 3},
        {"free variable", 0, 0, -kInf, kInf, 1, 2, 0.5, 0.5, 2.5},
    };
    for (const Case& k : cases) {
        const int32_t conKinds[1] = {0};
        const KindedBounds b{1, 0, conKinds, nullptr, nullptr, &k.kind, &k.lo, &k.up};
        double multipliers[] = {k.lambda};
        double r = 0, opt = -1, compl_ = -1;
        const double worst =
            computeOptError(ctx, k.goal, b, JacobianEntries{}, multipliers, &k.grad, &k.x, nullptr, &r, &opt, &compl_);
        EXPECT_DOUBLE_EQ(multipliers[0], k.fitted) << k.what;
        EXPECT_DOUBLE_EQ(r, k.residual) << k.what;
        EXPECT_DOUBLE_EQ(opt, std::fabs(k.residual)) << k.what;
        EXPECT_DOUBLE_EQ(worst, std::fmax(opt, compl_)) << k.what;
    }
}

TEST_F(Measures, OptimalityErrorAddsJacobianTermsOfOrdinaryConstraintsOnly) {
    // Two free variables; constraint 0 ordinary, constraint 1 of internal kind 5.
    const int32_t conKinds[] = {0, 5};
    const int32_t varKinds[] = {0, 0};
    const double cLo[] = {-kInf, -kInf}, cUp[] = {kInf, kInf};
    const double xLo[] = {-kInf, -kInf}, xUp[] = {kInf, kInf};
    const KindedBounds b{2, 2, conKinds, cLo, cUp, varKinds, xLo, xUp};
    const double values[] = {1.0, 2.0, 4.0};
    const int32_t vars[] = {0, 1, 1};
    const int32_t cons[] = {0, 0, 1};
    const JacobianEntries jac{3, values, vars, cons};
    double multipliers[] = {0.5, 10.0, 0.0, 0.0};
    const double grad[] = {1.0, -1.0};
    const double x[] = {0, 0}, c[] = {0, 0};
    double r[2] = {};
    double opt = 0, compl_ = 0;
    computeOptError(ctx, 0, b, jac, multipliers, grad, x, c, r, &opt, &compl_);
    EXPECT_DOUBLE_EQ(r[0], 1.5);
    EXPECT_DOUBLE_EQ(r[1], 0.0);
    EXPECT_DOUBLE_EQ(opt, 1.5);

    // The plain norm counts every entry and the bound multipliers.
    multipliers[2] = 0.25;
    EXPECT_DOUBLE_EQ(lagrangianGradNorm(ctx, 2, 2, jac, grad, multipliers, r), 40.0);
    EXPECT_DOUBLE_EQ(r[0], 1.75);
}

TEST_F(Measures, ComplementarityErrorAndMultiplierSigns) {
    // Variables: [0, 10] at 3 with multiplier 0.5; fixed; lower bound only.
    const int32_t varKinds[] = {3, 4, 1};
    const double xLo[] = {0, 2, 1}, xUp[] = {10, 2, kInf};
    const double x[] = {3, 7, 1.5};
    const KindedBounds b{3, 0, nullptr, nullptr, nullptr, varKinds, xLo, xUp};
    double multipliers[] = {0.5, 100.0, -0.1};
    // min(1.5, min(3, 0.5)) for the first; the fixed one contributes nothing;
    // min(0.05, min(0.5, 0.1)) for the third.
    EXPECT_DOUBLE_EQ(computeComplErrorOf(ctx, b, multipliers, x, nullptr), 0.5);

    // Halfway between its bounds a range variable counts as at its lower bound.
    const int32_t kinds[] = {0, 1, 2, 3, 3, 4};
    const double lo[] = {-kInf, 0, -kInf, 0, 0, 1};
    const double up[] = {kInf, kInf, 0, 2, 2, 1};
    const double at[] = {0, 0, 0, 1, 1.5, 1};
    double signs[] = {3, 2, -2, 4, -4, 7};
    const KindedBounds all{6, 0, nullptr, nullptr, nullptr, kinds, lo, up};
    fixMultiplierSigns(ctx, all, at, nullptr, signs);
    const double expected[] = {0, 0, 0, 0, 0, 7};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(signs[j], expected[j]) << "variable " << j;
    double kept[] = {1, -2, 3, -4, 4, 7};
    fixMultiplierSigns(ctx, all, at, nullptr, kept);
    const double keptExpected[] = {0, -2, 3, -4, 4, 7};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(kept[j], keptExpected[j]) << "variable " << j;
}

}  // namespace

namespace {

// x0 >= 0, 0 <= x1 <= 1 and x0 + x1 <= 5, assembled so that the bound kinds
// of the model exist.
TEST_F(Measures, WrongSignMultipliersAndComplementarityOfTheSolvedModel) {
    EXPECT_EQ(countWrongSignMultipliers(ctx), 0);  // nothing solved yet
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_con(ctx, nullptr), 0);
    const double lo[] = {0, 0}, up[] = {DBL_MAX, 1};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 5.0), 0);
    const int vars[] = {0, 1};
    const double coefs[] = {1, 1};
    ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 0, vars, coefs), 0);
    ASSERT_EQ(TX_update(ctx), 0);

    // Each item at a bound with the multiplier of the other sign.
    ctx->app_x[0] = 0;
    ctx->app_x[1] = 1;
    ctx->app_c[0] = 5;
    const double wrong[] = {-1, 0.5, -0.5};
    std::copy(wrong, wrong + 3, ctx->initLambda);
    EXPECT_EQ(countWrongSignMultipliers(ctx), 3);
    ctx->objectiveGoal = TX_OBJGOAL_MAXIMIZE;
    EXPECT_EQ(countWrongSignMultipliers(ctx), 0);
    ctx->objectiveGoal = TX_OBJGOAL_MINIMIZE;
    ctx->initLambda[2] = -1e-7;  // within feastol
    EXPECT_EQ(countWrongSignMultipliers(ctx), 2);

    EXPECT_EQ(computeComplError(ctx), 0.0);  // every item sits at its bound
    ctx->app_x[0] = 2;                       // away from it with multiplier 0.5
    EXPECT_DOUBLE_EQ(computeComplError(ctx), 0.5);
}

}  // namespace
