// The presolved problem of a maximised model with a range constraint and the
// mapping of evaluations into it and of points and multipliers back, under
// presolve 0/1 and scaling 0/1, and the Hessian copy a QP's barrier run
// reuses.
#include <cfloat>
#include <cmath>
#include <tuple>

#include "barrier/barrier_problem.h"
#include "core/context.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/row_store.h"
#include "presolve_fixture.h"

namespace {

constexpr double kInf = DBL_MAX;

// max 200 x0 + 3 x1 - x2 + x0 x1
// s.t. 1 <= x0 + 2 x1 <= 6      (range: split into rows 0 and 3)
//      x1 - x2 = 0.5
//      300 x0 + x2 >= -1         (row factor 100/300 when scaled)
//      0 <= x0 <= 4, 0 <= x1 <= 5, x2 free (no side of a row is redundant)
struct RangeModel : PresolveModel {
    const std::vector<double> x{1.0, 2.0, 3.0};
    const double f = 205.0;
    const std::vector<double> g{202.0, 4.0, -1.0};
    const std::vector<double> c{5.0, -1.0, 303.0};
    const std::vector<double> jac{1.0, 2.0, 1.0, -1.0, 300.0, 1.0};
    const std::vector<double> lambda{0.7, -1.5, 2.0, 0.1, -0.2, 0.0};

    void build(int presolve, int scale) {
        open();
        setInt(TX_PARAM_PRESOLVE, presolve);
        setInt(TX_PARAM_SCALE, scale);
        addVars({0.0, 0.0, -kInf}, {4.0, 5.0, kInf});
        addCons({1.0, 0.5, -1.0}, {6.0, 0.5, kInf},
                {{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 1.0}, {1, 2, -1.0}, {2, 0, 300.0}, {2, 2, 1.0}});
        addObjective({0, 1, 2}, {200.0, 3.0, -1.0});
        ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 1, 1.0), 0);
        ASSERT_EQ(TX_set_obj_goal(ctx, 1), 0);
        assemble();
        evaluateHost();
    }
    // What an evaluation at x leaves in the host-space arrays.
    void evaluateHost() {
        std::copy(x.begin(), x.end(), ctx->app_x);
        ctx->objValue = f;
        std::copy(g.begin(), g.end(), ctx->objGrad);
        std::copy(c.begin(), c.end(), ctx->app_c);
        std::copy(jac.begin(), jac.end(), ctx->jacValues);
        std::copy(lambda.begin(), lambda.end(), ctx->initLambda);
        ctx->startEvalState = 3;
    }
    // Scale factor of a presolved row, the objective's at index pre_m.
    double factor(int row) const { return ctx->options.scale != 0 ? ctx->scaleFactors[row] : 1.0; }
};

class MappingRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    RangeModel model;
    void TearDown() override { model.close(); }
};

TEST_P(MappingRoundTrip, ResultsMappedInAndPointsMappedBackEqualTheHostValues) {
    const auto [presolve, scale] = GetParam();
    model.build(presolve, scale);
    model.puts.take();
    TX_context* ctx = model.ctx;
    model.ctx->work.statusWord = kStatusEvalGA;
    ASSERT_EQ(model.analyze(), 1);
    EXPECT_EQ(model.puts.take(), presolve ? "Tarvex presolve eliminated 0 variables and 0 constraints.\n\n" : "");

    // The range row's upper half comes after the kept rows, with duplicates
    // of its Jacobian entries after the kept entries.
    ASSERT_EQ(ctx->pre_n, 3);
    ASSERT_EQ(ctx->pre_m, 4);
    EXPECT_EQ(ctx->keptCons, 3);
    EXPECT_EQ(ctx->splitPartner[0], 3);
    EXPECT_EQ(ctx->splitPartner[3], 0);
    ASSERT_EQ(ctx->pre_nnzJ, 8);
    EXPECT_EQ(ctx->nnzJKept, 6);
    for (int k = 6; k < 8; ++k) {
        EXPECT_EQ(presolvedJacCons(ctx)[k], 3);
        EXPECT_EQ(presolvedJacVars(ctx)[k], k - 6);
        ASSERT_NE(ctx->splitJacMap, nullptr);
        EXPECT_EQ(ctx->splitJacMap[k - 6], k);
    }
    // Every presolved entry has its host entry: no map back is kept.
    EXPECT_EQ(ctx->preToAppJac, nullptr);
    EXPECT_EQ(ctx->preObjGoal, 0);

    model.mapIn(kStatusEvalGA);
    const double fm = model.factor(4);
    if (scale) {
        EXPECT_DOUBLE_EQ(model.factor(2), 100.0 / 300.0);
        EXPECT_DOUBLE_EQ(model.factor(0), 1.0);
        EXPECT_DOUBLE_EQ(model.factor(3), 1.0);
        EXPECT_DOUBLE_EQ(fm, 100.0 / 202.0);
    }
    // The algorithms minimise the negated, scaled objective.
    EXPECT_DOUBLE_EQ(ctx->preObjValue, -model.f * fm);
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(ctx->preX[j], model.x[j]);
        EXPECT_DOUBLE_EQ(ctx->preObjGrad[j], -model.g[j] * fm);
        EXPECT_DOUBLE_EQ(ctx->preLambda[4 + j], -model.lambda[3 + j] * fm);
    }
    const double rowOf[4] = {model.c[0], model.c[1], model.c[2], model.c[0]};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(ctx->preC[i], rowOf[i] * model.factor(i));
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(ctx->preLambda[i], -model.lambda[i] * fm / model.factor(i));
    EXPECT_EQ(ctx->preLambda[3], 0.0);
    for (int k = 0; k < 8; ++k)
        EXPECT_DOUBLE_EQ(ctx->preJacValues[k], model.jac[k < 6 ? k : k - 6] * model.factor(presolvedJacCons(ctx)[k]));
    EXPECT_DOUBLE_EQ(ctx->preConLo[0], 1.0 * model.factor(0));
    EXPECT_EQ(ctx->preConUp[0], DBL_MAX);
    EXPECT_EQ(ctx->preConLo[3], -DBL_MAX);
    EXPECT_DOUBLE_EQ(ctx->preConUp[3], 6.0 * model.factor(3));
    EXPECT_DOUBLE_EQ(ctx->preConLo[1], 0.5 * model.factor(1));

    // Single vectors back to the host's values.
    EXPECT_DOUBLE_EQ(preToAppObjValue(ctx, ctx->preObjValue), model.f);
    std::vector<double> out(3);
    preToAppConValues(ctx, ctx->preC, out.data());
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], model.c[i]);
    preToAppPrimal(ctx, ctx->preX, out.data());
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(out[j], model.x[j]);
    appToPrePrimal(ctx, model.x.data(), out.data());
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(out[j], ctx->preX[j]);

    // Before the next evaluation the point and multipliers go back unchanged.
    std::fill(ctx->app_x, ctx->app_x + 3, -7.0);
    std::fill(ctx->initLambda, ctx->initLambda + 6, -7.0);
    model.mapOut(kStatusEvalFC);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ctx->app_x[j], model.x[j], 1e-12);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(ctx->initLambda[k], model.lambda[k], 1e-12);
    model.mapIn(kStatusEvalFC);
    EXPECT_DOUBLE_EQ(ctx->preLambda[0], -model.lambda[0] * fm / model.factor(0));

    // The range constraint's multiplier is the sum of its two rows'; after
    // the evaluation the upper half starts from 0 again.
    ctx->preLambda[3] = ctx->preLambda[0];
    model.mapOut(kStatusEvalFC);
    EXPECT_NEAR(ctx->initLambda[0], 2 * model.lambda[0], 1e-12);
    model.mapIn(kStatusEvalFC);
    EXPECT_EQ(ctx->preLambda[3], 0.0);
    EXPECT_NEAR(ctx->preLambda[0], -2 * model.lambda[0] * fm / model.factor(0), 1e-12);

    // Hessian values of kept variables, negated and scaled.
    ASSERT_EQ(ctx->pre_nnzH, 1);
    ctx->hessValues[0] = 1.0;
    model.mapIn(kStatusEvalH);
    EXPECT_DOUBLE_EQ(ctx->preHessValues[0], -fm);
    // A QP's Hessian the barrier copies again without evaluating gets the
    // same sign and scaling.
    ctx->preHessValues[0] = 0.0;
    barrierHessValuesFromHost(ctx);
    EXPECT_DOUBLE_EQ(ctx->preHessValues[0], -fm);

    int component = 9, index = 9, error = 9;
    double viol = 9.0;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 0);
    EXPECT_EQ(std::make_tuple(component, index, error, viol), std::make_tuple(0, -1, 0, 0.0));
    EXPECT_EQ(ctx->presolve != nullptr, presolve == 1);
}

INSTANTIATE_TEST_SUITE_P(PresolveAndScaling, MappingRoundTrip,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)));

// ---- the presolved problem after removals ----

struct RemovalFixture : ::testing::Test {
    RangeModel model;
    void SetUp() override {
        model.build(1, 0);
        ASSERT_EQ(model.analyze(), 1);
        model.puts.take();
    }
    void TearDown() override { model.close(); }
    void rebuild(const double* conLo, const double* conUp) {
        TX_context* ctx = model.ctx;
        ASSERT_EQ(runArmed(ctx, true,
                           [&] {
                               buildPresolveMaps(ctx, conLo, conUp);
                               return 0;
                           }),
                  0);
    }
};

TEST_F(RemovalFixture, RemovedItemsShiftTheMapsAndARangeWithADroppedBoundIsNotSplit) {
    TX_context* ctx = model.ctx;
    ctx->removedVar[1] = 1;
    ctx->varRemovalKind[1] = 1;
    ctx->presolveVarLo[1] = ctx->presolveVarUp[1] = 2.0;
    ctx->removedCon[1] = 1;
    ctx->presolveConLo[0] = -DBL_MAX;  // presolve found the lower side redundant
    rebuild(ctx->presolveConLo, ctx->presolveConUp);

    EXPECT_EQ(ctx->pre_n, 2);
    EXPECT_EQ(ctx->pre_m, 2);
    EXPECT_EQ(ctx->rangeSplit[0], 0);
    EXPECT_EQ(ctx->splitPartner[0], -1);
    EXPECT_EQ((std::vector<int>(ctx->appToPreVar, ctx->appToPreVar + 3)), (std::vector<int>{0, -1, 1}));
    EXPECT_EQ((std::vector<int>(ctx->appToPreCon, ctx->appToPreCon + 3)), (std::vector<int>{0, -1, 1}));
    EXPECT_EQ((std::vector<int>(ctx->varShift, ctx->varShift + 3)), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ((std::vector<int>(ctx->conShift, ctx->conShift + 3)), (std::vector<int>{0, 1, 1}));
    // Entries of x0 in rows 0 and 2 and of x2 in row 2 remain.
    ASSERT_EQ(ctx->pre_nnzJ, 3);
    EXPECT_EQ((std::vector<int64_t>(ctx->appToPreJac, ctx->appToPreJac + 6)),
              (std::vector<int64_t>{0, -1, -1, -1, 1, 2}));
    EXPECT_EQ(ctx->preToAppJac, nullptr);  // each kept entry is its host entry
    EXPECT_EQ((std::vector<int>(presolvedJacVars(ctx), presolvedJacVars(ctx) + 3)), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ((std::vector<int>(presolvedJacCons(ctx), presolvedJacCons(ctx) + 3)), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(ctx->preJacPatternIsHost, 0);

    // A removed fixed variable evaluates at its value with bound multiplier 0.
    model.mapOut(kStatusEvalFC);
    EXPECT_EQ(ctx->app_x[1], 2.0);
    EXPECT_EQ(ctx->initLambda[3 + 1], 0.0);
    EXPECT_EQ(ctx->initLambda[1], 0.0);
}

// Nothing removed and no row split: both Jacobian maps would be the
// identity, so none is kept, the pattern is the host's own, and evaluations
// still map entry for entry. A later rebuild that removes an item holds a
// pattern of its own, and one that puts it back shares the host's again.
TEST_F(RemovalFixture, IdentityJacobianMapsAndPatternAreLeftImplicit) {
    TX_context* ctx = model.ctx;
    ctx->presolveConLo[0] = -DBL_MAX;
    rebuild(ctx->presolveConLo, ctx->presolveConUp);
    ASSERT_EQ(ctx->pre_nnzJ, 6);
    EXPECT_EQ(ctx->appToPreJac, nullptr);
    EXPECT_EQ(ctx->preToAppJac, nullptr);
    EXPECT_EQ(ctx->preJacPatternIsHost, 1);
    EXPECT_EQ(ctx->preJacVars, nullptr);
    EXPECT_EQ(ctx->preJacCons, nullptr);
    EXPECT_EQ(presolvedJacVars(ctx), ctx->jacIndexVars);
    EXPECT_EQ(presolvedJacCons(ctx), ctx->jacIndexCons);
    const BarrierProblem p = barrierProblem(ctx);
    EXPECT_EQ(p.jacVar, ctx->jacIndexVars);
    EXPECT_EQ(p.jacCon, ctx->jacIndexCons);
    for (int e = 0; e < 6; ++e) ctx->jacValues[e] = 10.0 + e;
    model.mapIn(kStatusEvalGA);
    for (int e = 0; e < 6; ++e) EXPECT_EQ(ctx->preJacValues[e], 10.0 + e);

    ctx->removedVar[1] = 1;
    ctx->varRemovalKind[1] = 1;
    ctx->presolveVarLo[1] = ctx->presolveVarUp[1] = 2.0;
    rebuild(ctx->presolveConLo, ctx->presolveConUp);
    ASSERT_EQ(ctx->pre_nnzJ, 4);
    EXPECT_EQ(ctx->preJacPatternIsHost, 0);
    EXPECT_EQ((std::vector<int>(ctx->preJacVars, ctx->preJacVars + 4)), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ((std::vector<int>(ctx->preJacCons, ctx->preJacCons + 4)), (std::vector<int>{0, 1, 2, 2}));

    ctx->removedVar[1] = 0;
    ctx->varRemovalKind[1] = 0;
    rebuild(ctx->presolveConLo, ctx->presolveConUp);
    ASSERT_EQ(ctx->pre_nnzJ, 6);
    EXPECT_EQ(ctx->preJacPatternIsHost, 1);
    EXPECT_EQ(ctx->preJacVars, nullptr);
    EXPECT_EQ(presolvedJacVars(ctx), ctx->jacIndexVars);
}

TEST_F(RemovalFixture, WithEveryVariableRemovedTheFirstComesBack) {
    TX_context* ctx = model.ctx;
    for (int j = 0; j < 3; ++j) {
        ctx->removedVar[j] = 1;
        ctx->varRemovalKind[j] = 1;
        ctx->presolveVarLo[j] = ctx->presolveVarUp[j] = 0.25 * (j + 1);
    }
    rebuild(ctx->presolveConLo, ctx->presolveConUp);
    EXPECT_EQ(ctx->pre_n, 1);
    EXPECT_EQ(ctx->removedVar[0], 0);
    EXPECT_EQ(ctx->appToPreVar[0], 0);
    EXPECT_EQ(ctx->preX[0], 0.25);
    EXPECT_EQ(ctx->preVarLo[0], 0.25);
    EXPECT_EQ(ctx->preVarUp[0], 0.25);
}

TEST_F(RemovalFixture, AnEntryWhoseCoefficientPresolveChangedKeepsItsValue) {
    TX_context* ctx = model.ctx;
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           PresolveData* pd = presolveCreate(ctx);
                           SparseRowStore* rows = pd->rowStore;
                           if (rows->indices[rowStart(rows, 2)] != 0) return -1;
                           rows->values[rowStart(rows, 2)] = 250.0;
                           buildPresolveMaps(ctx, ctx->presolveConLo, ctx->presolveConUp);
                           freePresolveStores(pd);
                           return 0;
                       }),
              0);
    EXPECT_EQ(ctx->appToPreJac[4], -1);
    EXPECT_EQ(ctx->preToAppJac[4], -1);
    EXPECT_EQ(ctx->preJacValues[4], 250.0);
    EXPECT_EQ(ctx->appToPreJac[5], 5);
    std::fill(ctx->jacValues, ctx->jacValues + 6, 9.0);
    model.mapIn(kStatusEvalGA);
    EXPECT_EQ(ctx->preJacValues[4], 250.0);
    EXPECT_EQ(ctx->preJacValues[5], 9.0);
    EXPECT_EQ(ctx->preJacValues[6], 9.0);  // duplicate of row 0's first entry
}

}  // namespace
