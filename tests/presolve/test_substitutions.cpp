// Simple and n-ary substitution on small models presolved directly: which
// variable leaves and which rows they leave alone, the records and the rows
// they rewrite, the mapping of the variables they eliminate, and running out
// of memory on the way.
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/guard.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/substitution.h"
#include "presolve/substitution_support.h"
#include "presolve_fixture.h"

namespace {

constexpr double kInf = DBL_MAX;

// Presolve on with its debug lines; the rest by the case.
void presolveOn(PresolveModel& p) {
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVEDEBUG, 2);
    p.setInt(TX_PARAM_SCALE, 0);
}

// The host model of a HostProblem through the fixture.
void load(PresolveModel& p, const HostProblem& h) {
    p.model(h.xLo, h.xUp, h.cLo, h.cUp, h.terms, h.cost);
    if (h.goal == 1) {
        ASSERT_EQ(TX_set_obj_goal(p.ctx, 1), 0);
    }
}

// ---- simple substitution ----

struct SimpleCase {
    const char* name;
    std::function<void(PresolveModel&)> build;
    int eliminated;  // variable removed with kind 10, -1 none
    const char* line;
};

using SimpleSubstitution = PresolveCases<SimpleCase>;

TEST_P(SimpleSubstitution, TakesOneVariableOfATwoVariableEqualityUnlessARuleForbidsIt) {
    const SimpleCase& k = GetParam();
    presolveOn(p);
    k.build(p);
    ASSERT_EQ(p.prepareAndAnalyze(), 1) << p.puts.text;
    const std::string out = p.puts.take();
    TX_context* ctx = p.ctx;
    int removed = -1;
    for (int j = 0; j < ctx->app_n; ++j)
        if (ctx->removedVar[j] && ctx->varRemovalKind[j] == kVarSimpleSubst) removed = j;
    EXPECT_EQ(removed, k.eliminated) << out;
    EXPECT_EQ(ctx->presolve->nSimpleSubst, k.eliminated < 0 ? 0 : 1);
    EXPECT_EQ(ctx->removedCon[0] != 0, k.eliminated >= 0);
    EXPECT_NE(out.find(k.line), std::string::npos) << out;
}

// c0: a0 x0 + a1 x1 = 4 and c1: x0 - x1 + x2 <= 0 keep x0 and x1 in two
// rows (x2 keeps c1 a row when x1 has left it); x0 free, x1 in [1, 3], x2
// in [0, 1]; x0 costs c0 and x1 c1.
void pair(PresolveModel& p, double a0, double a1, double c0 = 0.0, double c1 = 0.0) {
    p.model({-kInf, 1.0, 0.0}, {kInf, 3.0, 1.0}, {4.0, -kInf}, {4.0, 0.0},
            {{0, 0, a0}, {0, 1, a1}, {1, 0, 1.0}, {1, 1, -1.0}, {1, 2, 1.0}}, {c0, c1, 0.0});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleSubstitution,
    ::testing::Values(
        // Equal merits: the row's later variable goes.
        SimpleCase{"equal merits", [](PresolveModel& p) { pair(p, 1.0, 1.0); }, 1,
                   "    ->Substitution from c0: x1 := (4 - 1 * x0) / 1\n"},
        // x1 as pivot would multiply c1's 1 by 2e9: x0 goes instead.
        SimpleCase{"unstable pivot", [](PresolveModel& p) { pair(p, 2.0, 1e-9); }, 0,
                   "    ->Substitution from c0: x0 := (4 - 1e-09 * x1) / 2\n"},
        SimpleCase{"coefficients beyond the limit", [](PresolveModel& p) { pair(p, 1e9, 1e9); }, -1,
                   "    -> Skipped simple substitution (numerical stability): c0: x1 := (4 - 1e+09 * x0) / 1e+09\n"},
        SimpleCase{"complementarity member",
                   [](PresolveModel& p) {
                       pair(p, 1.0, 1.0);
                       const int first[] = {1}, second[] = {2};
                       ASSERT_EQ(TXR_addcompcons(p.ctx, 1, first, second), 0);
                   },
                   -1, "Tarvex presolve eliminated 0 variables"},
        // The start point may not move (noshift) and misses the row by 1.
        SimpleCase{"start point off the row",
                   [](PresolveModel& p) {
                       p.setInt(TX_PARAM_PRESOLVE_INITPT, 0);
                       pair(p, 1.0, 1.0);
                       const double x[] = {2.0, 3.0, 0.0};
                       ASSERT_EQ(TX_set_var_primal_init_values_all(p.ctx, x), 0);
                   },
                   -1, "Tarvex presolve eliminated 0 variables"},
        SimpleCase{"start point on the row",
                   [](PresolveModel& p) {
                       p.setInt(TX_PARAM_PRESOLVE_INITPT, 0);
                       pair(p, 1.0, 1.0);
                       const double x[] = {1.0, 3.0, 0.0};
                       ASSERT_EQ(TX_set_var_primal_init_values_all(p.ctx, x), 0);
                   },
                   1, "Tarvex presolve eliminated 1 variable"},
        // x1 (x0 unstable) has seven more rows, c2..c8 (each with a zk of
        // its own); x0's column has room for six: one scan asks for room,
        // the next substitutes.
        SimpleCase{"room after a rescan",
                   [](PresolveModel& p) {
                       std::vector<LinearTerm> rows = {{0, 0, 1e-9}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 2, -1.0}};
                       std::vector<double> lo(10, 0.0), up(10, 10.0), cLo{4.0, -kInf}, cUp{4.0, 3.0};
                       lo[0] = lo[1] = -kInf;
                       up[0] = up[1] = kInf;
                       for (int k = 2; k <= 8; ++k) {
                           rows.push_back({k, 1, 1.0});
                           rows.push_back({k, k + 1, 1.0});
                           cLo.push_back(-kInf);
                           cUp.push_back(5.0);
                       }
                       p.model(lo, up, cLo, cUp, rows, std::vector<double>(10, 0.0));
                   },
                   1,
                   "    -> Impossible to apply simple substitution from c0: x1 := (4 - 1e-09 * x0) / 1\n"
                   "Resetting CW-jacobian buffers: "}),
    caseName<SimpleCase>);

TEST_F(PresolveFixture, SimpleSubstitutionMovesTheBoundsAndRewritesTheOtherRows) {
    presolveOn(*this);
    // Both cost: the later still goes, and x0's 1 becomes 1 - 2.
    pair(*this, 1.0, 1.0, 1.0, 2.0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nSimpleSubst, 1);
    const SimpleSubstRecord& rec = pd->simpleSubstRecords[0];
    EXPECT_EQ(std::make_tuple(rec.row, rec.elimVar, rec.keptVar, rec.elimCoef, rec.keptCoef, rec.rhs, rec.elimObjCoef),
              std::make_tuple(0, 1, 0, 1.0, 1.0, 4.0, 2.0));
    // x0 = 4 - x1 over x1 in [1, 3], each bound with its record (the
    // final strengthening drops the upper one again, c1 implying x0 <= 2).
    EXPECT_EQ(std::make_tuple(rec.keptLo, rec.keptUp), std::make_tuple(1.0, 3.0));
    const std::string out = puts.take();
    EXPECT_NE(out.find("    ->From c0 LO on x0: Inf raised: -1.79769e+308 -> 1\n"
                       "    ->From c0 UP on x0: Sup lowered: 1.79769e+308 -> 3\n"
                       "      Objective update: x0: 1 -> -1\n"),
              std::string::npos)
        << out;
    ASSERT_NE(rec.column, nullptr);
    ASSERT_EQ(rec.column->count, 1);
    EXPECT_EQ(std::make_tuple(rec.column->indices[0], rec.column->values[0]), std::make_tuple(1, -1.0));
    // c1: x0 - (4 - x0) + x2 <= 0 is 2 x0 + x2 <= 4.
    EXPECT_EQ(ctx->presolveConUp[1], 4.0);
    ASSERT_EQ(ctx->pre_nnzJ, 2);
    EXPECT_EQ(ctx->preJacValues[0], 2.0);
    EXPECT_EQ(ctx->preToAppJac[0], -1);
    EXPECT_EQ(ctx->preJacValues[1], 1.0);
    EXPECT_EQ(pd->objCoef[0], -1.0);
}

// x integer, y continuous in x + 1e-6 y = 4 (y also in another row, so
// unstable as a pivot): y goes all the same, in either list order.
TEST_F(PresolveFixture, AnIntegerVariableStaysWhenTheOtherIsContinuous) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    model({0.0, -kInf}, {10.0, kInf}, {4.0, -kInf}, {4.0, 1.0}, {{0, 0, 1.0}, {0, 1, 1e-6}, {1, 1, 1.0}}, {0.0, 0.0});
    ASSERT_EQ(TX_set_var_type(ctx, 0, 1), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           PresolveData* pd = presolveCreate(ctx);
                           const int32_t yFirst[] = {1, 0}, xFirst[] = {0, 1};
                           const double yFirstCoefs[] = {1e-6, 1.0}, xFirstCoefs[] = {1.0, 1e-6};
                           EXPECT_EQ(chooseSubstitutionVar(ctx, pd, 0, 2, yFirst, yFirstCoefs, pd->columnView, false,
                                                           false, nullptr),
                                     0);
                           EXPECT_EQ(chooseSubstitutionVar(ctx, pd, 0, 2, xFirst, xFirstCoefs, pd->columnView, false,
                                                           false, nullptr),
                                     1);
                           return 0;
                       }),
              0);
}

// ---- n-ary substitution ----

TEST_F(PresolveFixture, NarySubstitutionKeepsTheRowAndRewritesTheFreeVariablesOtherRows) {
    presolveOn(*this);
    load(*this, narySubstitutionModel());
    ASSERT_EQ(prepareAndAnalyze(), 1);
    const std::string out = puts.take();
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nNarySubst, 1) << out;
    EXPECT_EQ(ctx->varRemovalKind[0], kVarNarySubst);
    EXPECT_EQ(ctx->conRemovalKind[0], kConNarySubstRow);
    const NarySubstRecord& rec = pd->naryRecords[0];
    EXPECT_EQ(std::make_tuple(rec.row, rec.position, rec.objCoef, rec.rhs), std::make_tuple(0, 0, 1.0, 1.0));
    ASSERT_EQ(rec.rowEntries->count, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rec.rowEntries->indices[k], k);
        EXPECT_EQ(rec.rowEntries->values[k], 1.0);
    }
    ASSERT_EQ(rec.columnEntries->count, 1);
    EXPECT_EQ(std::make_tuple(rec.columnEntries->indices[0], rec.columnEntries->values[0]), std::make_tuple(1, 2.0));
    // x's entries: c0 and c1 of the host's Jacobian.
    EXPECT_EQ(rec.jacCount, 2);
    // c1 becomes -2 y - 2 z + w <= 1 (presolved variables y, z, w = 0, 1, 2).
    EXPECT_EQ(ctx->presolveConUp[1], 1.0);
    ASSERT_EQ(ctx->pre_nnzJ, 3);
    const double values[] = {-2.0, -2.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(presolvedJacVars(ctx)[k], k);
        EXPECT_EQ(ctx->preJacValues[k], values[k]);
    }
    EXPECT_EQ(ctx->preToAppJac[0], -1);
    EXPECT_GE(ctx->preToAppJac[2], 0);  // w's coefficient is the host's
    EXPECT_EQ(pd->objCoef[1], 1.0);
    EXPECT_EQ(pd->objCoef[2], 2.0);
    EXPECT_NE(out.find("      Coefficient increments: c1: -2 x1 -2 x2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      RHS update: c1: 3.000000e+00 -> 1.000000e+00\n"), std::string::npos) << out;
}

// c0: x + 0.1 y + z = 1, c1: 3 x + 0.3 y + w <= 3: y's coefficient in c1
// becomes 0.3 - 0.1 x 3, about 6e-17, and leaves the row; y, in no row
// then, is fixed where its cost puts it.
TEST_F(PresolveFixture, NarySubstitutionDropsCoefficientsThatCancel) {
    presolveOn(*this);
    model({-kInf, 0.0, 0.0, 0.0}, {kInf, 10.0, 10.0, 10.0}, {1.0, -kInf}, {1.0, 3.0},
          {{0, 0, 1.0}, {0, 1, 0.1}, {0, 2, 1.0}, {1, 0, 3.0}, {1, 1, 0.3}, {1, 3, 1.0}}, {1.0, 1.0, 1.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(ctx->presolve->nNarySubst, 1) << puts.text;
    EXPECT_EQ(ctx->varRemovalKind[1], kVarFixedByBounds);
    // Left in c1: z and w (presolved 0 and 1).
    ASSERT_EQ(ctx->pre_nnzJ, 2);
    EXPECT_EQ(presolvedJacVars(ctx)[0], 0);
    EXPECT_EQ(ctx->preJacValues[0], -3.0);
    EXPECT_EQ(presolvedJacVars(ctx)[1], 1);
    EXPECT_EQ(ctx->preJacValues[1], 1.0);
}

// The operation alone on a presolve-free record: the two-variable row c0
// (with the free x0) is no candidate; the three-variable row c2 is.
TEST_F(PresolveFixture, ATwoVariableRowIsNoNaryCandidate) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 0);
    model({-kInf, 0.0, 0.0, -kInf, 0.0, 0.0}, {kInf, 10.0, 10.0, kInf, 10.0, 10.0}, {1.0, -kInf, 1.0, -kInf},
          {1.0, 3.0, 1.0, 3.0},
          {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {2, 4, 1.0}, {2, 5, 1.0}, {3, 3, 1.0},
           {3, 1, 1.0}},
          std::vector<double>(6, 0.0));
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           PresolveData* pd = presolveCreate(ctx);
                           EXPECT_EQ(presolveSubstitution(ctx, pd), 0);
                           EXPECT_EQ(pd->nNarySubst, 1);
                           EXPECT_EQ(pd->nNoImpliedFree + pd->nTooLargeFillin, 0u);
                           return 0;
                       }),
              0);
    EXPECT_EQ(ctx->removedCon[0], 0);
    EXPECT_EQ(ctx->removedVar[0], 0);
    EXPECT_EQ(ctx->varRemovalKind[3], kVarNarySubst);
}

// ---- the mapping ----

struct SubstitutionMapping : PresolveFixture {
    void SetUp() override {
        PresolveFixture::SetUp();
        presolveOn(*this);
    }
};

// x2 follows x1 (c0), which follows x0 (c1, eliminated later): from the top
// of the stack down, x1 comes first.
TEST_F(SubstitutionMapping, ChainedSubstitutionsRecomputeFromTheTopOfTheStackDown) {
    load(*this, chainedSubstitutionModel());
    ASSERT_EQ(prepareAndAnalyze(), 1);
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nSimpleSubst, 2) << puts.text;
    EXPECT_EQ(pd->simpleSubstRecords[0].elimVar, 2);
    EXPECT_EQ(pd->simpleSubstRecords[0].keptVar, 1);
    EXPECT_EQ(pd->simpleSubstRecords[1].elimVar, 1);
    EXPECT_EQ(pd->simpleSubstRecords[1].keptVar, 0);
    ASSERT_EQ(ctx->pre_n, 2);
    ctx->preX[0] = 2.0;  // x0
    ctx->preX[1] = 0.5;  // x3
    ctx->app_x[1] = ctx->app_x[2] = 99.0;
    mapOut(kStatusEvalFC);
    EXPECT_EQ(ctx->app_x[0], 2.0);
    EXPECT_EQ(ctx->app_x[1], 1.0);
    EXPECT_EQ(ctx->app_x[2], 1.0);
    // A presolved point spread into the host's keeps what the rows gave.
    const double xPre[] = {3.0, 0.0};
    preToAppPrimal(ctx, xPre, ctx->app_x);
    EXPECT_EQ(ctx->app_x[0], 3.0);
    EXPECT_EQ(ctx->app_x[1], 1.0);
}

// A host evaluation of the n-ary model at (x, y, z, w) = (5, 0.25, 0.5, 2)
// with x stale: x becomes 1 - y - z = 0.25, and the presolved problem sees
// its objective and rows with x substituted.
TEST_F(SubstitutionMapping, TheEliminatedVariablesTermsMoveIntoThePresolvedValues) {
    load(*this, narySubstitutionModel());
    ASSERT_EQ(prepareAndAnalyze(), 1);
    const double x[] = {5.0, 0.25, 0.5, 2.0};
    std::copy(x, x + 4, ctx->app_x);
    ctx->objValue = 5.0 + 0.5 + 1.5 + 2.0;
    ctx->app_c[0] = 5.75;
    ctx->app_c[1] = 12.0;
    mapIn(kStatusEvalGA);
    EXPECT_EQ(ctx->app_x[0], 0.25);
    EXPECT_EQ(ctx->objValue, 4.25);
    EXPECT_EQ(ctx->app_c[0], 1.0);
    EXPECT_EQ(ctx->app_c[1], 2.5);
    EXPECT_EQ(ctx->preObjValue, 4.25);
    // min 1 + y + 2 z + w over -2 y - 2 z + w <= 1.
    EXPECT_EQ(ctx->preObjGrad[0], 1.0);
    EXPECT_EQ(ctx->preObjGrad[1], 2.0);
    EXPECT_EQ(ctx->preObjGrad[2], 1.0);
    ASSERT_EQ(ctx->pre_m, 1);
    EXPECT_EQ(ctx->preC[0], -2.0 * 0.25 - 2.0 * 0.5 + 2.0);
}

TEST_F(SubstitutionMapping, TheDefiningRowsMultiplierBeforeAHessianEvaluationPairsTheRequestWithItsMode) {
    load(*this, simpleSubstitutionModel(0));
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(ctx->varRemovalKind[1], kVarSimpleSubst);
    ctx->effectiveHessopt = TX_HESSOPT_EXACT;
    for (const auto& [request, multiplier] :
         {std::make_pair(kStatusEvalH, -1.0), std::make_pair(kStatusEvalHNoF, 0.0)}) {
        std::fill(ctx->initLambda, ctx->initLambda + 4, 7.0);
        setEliminatedConMultipliers(ctx, ctx->presolve, request, ctx->initLambda);
        EXPECT_EQ(ctx->initLambda[0], multiplier) << request;
        EXPECT_EQ(ctx->initLambda[2 + 1], 0.0);
        EXPECT_EQ(ctx->initLambda[2 + 0], 7.0);
    }
}

// ---- failures ----

TEST_F(PresolveFixture, AnEntryTypeNothingPushesIsAnInternalError) {
    presolveOn(*this);
    load(*this, simpleSubstitutionModel(0));
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(runArmed(ctx, true, [&] { return presolveStackPush(ctx->presolve->stack, 4, 0, nullptr); }), 0);
    EXPECT_EQ(postSolve(), TX_RC_INTERNAL_ERROR);
}

TEST_F(PresolveFixture, RunningOutOfMemoryInTheSubstitutionsAbandonsCleanly) {
    presolveOn(*this);
    setInt(TX_PARAM_PRESOLVEDEBUG, 0);
    // The chain (two simple substitutions) beside the n-ary model's rows.
    HostProblem h = chainedSubstitutionModel();
    const HostProblem nary = narySubstitutionModel();
    const int n0 = h.n(), m0 = h.m();
    for (int j = 0; j < nary.n(); ++j) {
        h.xLo.push_back(nary.xLo[j]);
        h.xUp.push_back(nary.xUp[j]);
        h.cost.push_back(nary.cost[j]);
    }
    for (int i = 0; i < nary.m(); ++i) {
        h.cLo.push_back(nary.cLo[i]);
        h.cUp.push_back(nary.cUp[i]);
    }
    for (const LinearTerm& t : nary.terms) h.terms.push_back({t.con + m0, t.var + n0, t.coef});
    load(*this, h);
    assemble();
    evaluate();
    int rc = 0;
    const long failures = analyzeThroughAllocationFailures(3000, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_GT(failures, 40);
    EXPECT_EQ(ctx->presolve->nSimpleSubst, 2);
    EXPECT_EQ(ctx->presolve->nNarySubst, 1);
}

}  // namespace
