// Bound strengthening, singleton columns, doubleton equalities and their
// support routines on small models presolved directly: what each reduction
// changes and records, what it must leave alone, its errors, its post-solve
// and the mapping of the variables it eliminates.
#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/context.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/singleton_cols.h"
#include "presolve/snapshots.h"
#include "presolve/substitution_support.h"
#include "presolve_fixture.h"

namespace {

constexpr double kInf = DBL_MAX;

using ColumnReductions = PresolveFixture;

// ---- bound strengthening ----

// x0 + x1 <= cUp over x0 in [lo0, up0], x1 in [lo1, 10]; level 1, so that
// only the strengthening reduces (its mode given by tighten).
struct StrengthenCase {
    const char* name;
    int tighten;
    int drop;
    bool integer;  // x0 integer, the row 2 x0 + x1 <= cUp
    double lo0, up0, lo1, cUp;
    int rc;
    double work0, pre0, work1, pre1;  // upper bounds after presolve
    int records;
};

using Strengthening = PresolveCases<StrengthenCase>;

TEST_P(Strengthening, RowsBoundTheirVariables) {
    const StrengthenCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    p.setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, k.tighten);
    p.setInt(TX_PARAM_PRESOLVEOP_VARBND_DROP_REDUNDANT, k.drop);
    p.model({k.lo0, k.lo1}, {k.up0, 10.0}, {-kInf}, {k.cUp}, {{0, 0, k.integer ? 2.0 : 1.0}, {0, 1, 1.0}},
            {1.0, 1.0});
    if (k.integer) {
        ASSERT_EQ(TX_set_var_type(p.ctx, 0, 1), 0);
    }
    ASSERT_EQ(p.prepareAndAnalyze(), k.rc) << k.name;
    TX_context* ctx = p.ctx;
    if (k.rc != 1) {
        EXPECT_EQ(p.puts.take(),
                  "ERROR: Infeasible variable bound deduced from presolve.\n"
                  "       Variable: x[0]\n"
                  "       deduced upper bound =     1.00000000000000e+00 is less than\n"
                  "       deduced lower bound =     2.00000000000000e+00\n");
        EXPECT_EQ(p.presolveError(), std::make_tuple(1, 0, TX_RC_INFEAS_VAR_BOUNDS, 1.0));
        return;
    }
    EXPECT_EQ(ctx->workVarUp[0], k.work0) << k.name;
    EXPECT_EQ(ctx->presolveVarUp[0], k.pre0) << k.name;
    EXPECT_EQ(ctx->workVarUp[1], k.work1) << k.name;
    EXPECT_EQ(ctx->presolveVarUp[1], k.pre1) << k.name;
    EXPECT_EQ(ctx->presolve->nBoundStrengthened, k.records) << k.name;
    // Lower bounds entered every activity: they are never dropped.
    EXPECT_EQ(ctx->presolveVarLo[0], k.lo0) << k.name;
    EXPECT_EQ(ctx->presolveVarLo[1], k.lo1) << k.name;
    if (k.drop == 1 && k.records == 2) {
        EXPECT_EQ(ctx->varBoundDropUp[0], -1);
        EXPECT_EQ(ctx->varBoundDropLo[0], 1);
        EXPECT_EQ(ctx->varBoundDropLo[1], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Strengthening,
    ::testing::Values(
        StrengthenCase{"drop final", 1, 1, false, 0, 10, 0, 4, 1, 4, kInf, 4, kInf, 2},
        StrengthenCase{"tight", 1, 3, false, 0, 10, 0, 4, 1, 4, 4, 4, 4, 2},
        StrengthenCase{"no drop", 1, 0, false, 0, 10, 0, 4, 1, 4, 10, 4, 10, 2},
        StrengthenCase{"a change below 1e-3", 1, 1, false, 0, 10, 0, 9.9995, 1, 10, 10, 10, 10, 0},
        StrengthenCase{"a bound beyond 1e8", 1, 1, false, 0, 1e9, 0, 2e8, 1, 1e9, 1e9, 10, 10, 0},
        // One unbounded term: only it gets a bound (x0 <= 4 - 0); two: none.
        StrengthenCase{"one unbounded term", 1, 0, false, -kInf, 10, 0, 4, 1, 4, 10, 10, 10, 1},
        StrengthenCase{"two unbounded terms", 1, 0, false, -kInf, 10, -kInf, 4, 1, 10, 10, 10, 10, 0},
        // Integer: floor(2.5 + 1e-6) in the presolve bounds too; multipass,
        // as the final call skips integer models.
        StrengthenCase{"integer", 4, 0, true, 0, 10, 0, 5, 1, 2, 2, 5, 10, 2},
        StrengthenCase{"crossing", 1, 1, false, 2, 10, 0, 1, TX_RC_INFEAS_VAR_BOUNDS, 0, 0, 0, 0, 0}),
    caseName<StrengthenCase>);

// min x0 + x1 over 2 x0 + x1 <= 4: records x0 <= 2 (coefficient 2) and
// x1 <= 4 from one row snapshot. A bound multiplier 3 of x0 moves to the row
// as 1.5, and x1 loses 1.5 x 1 of its own.
TEST_F(ColumnReductions, ADerivedBoundsMultiplierMovesOntoItsRow) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 1);
    setInt(TX_PARAM_PRESOLVEOP_VARBND_DROP_REDUNDANT, 0);
    model({0.0, 0.0}, {10.0, 10.0}, {-kInf}, {4.0}, {{0, 0, 2.0}, {0, 1, 1.0}}, {1.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nBoundStrengthened, 2);
    EXPECT_EQ(pd->boundRecords[0].extra, 2.0);
    EXPECT_EQ(pd->boundRecords[0].snapshot, pd->boundRecords[1].snapshot);
    const std::vector<double> before{0.5, 3.0, -0.25};
    std::copy(before.begin(), before.end(), ctx->initLambda);
    ASSERT_EQ(postSolve(), 0);
    EXPECT_EQ(lambda(), (std::vector<double>{2.0, 0.0, -1.75}));
}

// ---- singleton columns ----

// s (variable 2) in row c0 with x0 and x1, which c1: x0 + x1 >= 0.5 and
// c2: x0 - x1 <= 0.5 keep out of the singleton rules; x0, x1 in [0, 1];
// cost c on s alone.
struct SingletonColCase {
    const char* name;
    double sLo, sUp;
    double cLo, cUp;  // of x0 + x1 + a s
    double a, c;
    bool eliminated;
    double sWorkLo, sWorkUp;  // working bounds of s afterwards
};

using SingletonColumns = PresolveCases<SingletonColCase>;

TEST_P(SingletonColumns, AnImpliedFreeColumnLeavesThroughARowItsCostMakesActive) {
    const SingletonColCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 0);
    p.model({0.0, 0.0, k.sLo}, {1.0, 1.0, k.sUp}, {k.cLo, 0.5, -kInf}, {k.cUp, kInf, 0.5},
            {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, k.a}, {1, 0, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {2, 1, -1.0}},
            {0.0, 0.0, k.c});
    ASSERT_EQ(p.prepareAndAnalyze(), 1) << p.puts.take();
    TX_context* ctx = p.ctx;
    EXPECT_EQ(ctx->removedVar[2], k.eliminated ? 1 : 0) << k.name;
    EXPECT_EQ(ctx->removedCon[0], k.eliminated ? 1 : 0) << k.name;
    EXPECT_EQ(ctx->workVarLo[2], k.sWorkLo) << k.name;
    EXPECT_EQ(ctx->workVarUp[2], k.sWorkUp) << k.name;
    if (!k.eliminated) return;
    EXPECT_EQ(ctx->varRemovalKind[2], kVarSingletonCol);
    EXPECT_EQ(ctx->conRemovalKind[0], kConSingletonColRow);
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nSingletonVars, 1);
    const SingletonColRecord& rec = pd->singletonColRecords[0];
    EXPECT_EQ(std::make_tuple(rec.row, rec.var, rec.objCoef, rec.coef, rec.doubletonIndex),
              std::make_tuple(0, 2, k.c, k.a, -1));
    EXPECT_EQ(rec.rowSide, k.cLo > -kInf ? k.cLo : k.cUp);
    // The host Jacobian entries of s: only the one in c0.
    ASSERT_EQ(rec.jacCount, 1);
    EXPECT_EQ(ctx->jacIndexVars[rec.jacPositions[0]], 2);
    // Its cost moved onto the row's other variables.
    EXPECT_EQ(pd->objCoef[0], -k.c / k.a);
    EXPECT_EQ(pd->objCoef[1], -k.c / k.a);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingletonColumns,
    ::testing::Values(
        // x0 + x1 + s = 4 implies s in [2, 4]: its lower bound 0 is dropped.
        SingletonColCase{"equality with a cost", 0, kInf, 4, 4, 1, 1, true, 2, kInf},
        SingletonColCase{"equality against its cost", 0, kInf, 4, 4, 1, -1, true, 2, kInf},
        SingletonColCase{"equality without cost", 0, kInf, 4, 4, 1, 0, true, 2, kInf},
        // x0 + x1 - s = -4: s = 4 + x0 + x1 >= 4.
        SingletonColCase{"a negative coefficient", 0, kInf, -4, -4, -1, 1, true, 4, kInf},
        // Lower side only: a cost pushing s down makes it active.
        SingletonColCase{"lower side", 0, kInf, 3, kInf, 1, 1, true, 1, kInf},
        SingletonColCase{"lower side against the cost", 0, kInf, 3, kInf, 1, -1, false, 1, kInf},
        SingletonColCase{"upper side", -kInf, 0, -kInf, -3, 1, -1, true, -kInf, -3},
        SingletonColCase{"a range row", 0, kInf, 3, 4, 1, 1, false, 1, kInf},
        // s <= 3 is not implied (s may reach 4): s stays, its lower bound
        // tightened to what the row implies.
        SingletonColCase{"an own bound the row does not imply", 0, 3, 4, 4, 1, 1, false, 2, 3}),
    caseName<SingletonColCase>);

TEST_F(ColumnReductions, AnEmptyColumnGoesToTheBoundItsCostPrefersAndOneWithoutCostStays) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEDEBUG, 2);
    // x0 and x1 in no row; x2 keeps a row (with x3, so neither is a singleton
    // row). Maximising: the cost 1 of x0 takes its upper bound.
    model({-1.0, 0.0, 0.0, 0.0}, {2.0, 5.0, 1.0, 1.0}, {-kInf, 0.0}, {1.5, 0.0},
          {{0, 2, 1.0}, {0, 3, 1.0}, {1, 2, 1.0}, {1, 3, -1.0}}, {1.0, 0.0, 0.0, 0.0});
    ASSERT_EQ(TX_set_obj_goal(ctx, 1), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_NE(puts.take().find("    Fixing unconstrained linear variable at upper bound x[0]=2.000000e+00\n"),
              std::string::npos);
    EXPECT_EQ(ctx->removedVar[0], 1);
    EXPECT_EQ(ctx->presolveVarLo[0], 2.0);
    EXPECT_EQ(ctx->removedVar[1], 0);
    EXPECT_EQ(ctx->presolveVarLo[1], 0.0);
    EXPECT_EQ(ctx->presolveVarUp[1], 5.0);
}

TEST_F(ColumnReductions, TheLastVariableIsNotEliminated) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // s - x0^2 = 0 with x0 fixed: s, free, is the only variable left.
    model({1.0, -kInf}, {1.0, kInf}, {0.0}, {0.0}, {{0, 1, 1.0}}, {0.0, 1.0});
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 0, -1.0), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->removedVar[0], 1);
    EXPECT_EQ(ctx->removedVar[1], 0);
    EXPECT_EQ(ctx->pre_n, 1);
}

// Integer variables round their implied bounds with presolve_tol (1e-6).
TEST_F(ColumnReductions, IntegerImpliedBoundsRoundWithinThePresolveTolerance) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // The two rows contradict each other, which the implied-equality check
    // would report: only the bounds they imply are looked at here.
    setInt(TX_PARAM_PRESOLVEOP_REDUNDANT, 0);
    // c0: x0 + x1 <= 2.9999999, c1: x0 + x1 >= 4.0000001; x0 integer, x1 in
    // [0, 1].
    model({0.0, 0.0}, {10.0, 1.0}, {-kInf, 4.0000001}, {2.9999999, kInf},
          {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}}, {0.0, 0.0});
    ASSERT_EQ(TX_set_var_type(ctx, 0, 1), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    double lower = 0.0;
    double upper = 0.0;
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           PresolveData* pd = presolveCreate(ctx);
                           TrackedArray<int32_t> marks(ctx, 2);
                           impliedUpperFromRow(ctx, pd, 0, 0, 1.0, marks.data(), &upper);
                           impliedLowerFromRow(ctx, pd, 0, 1, 1.0, marks.data(), &lower);
                           return 0;
                       }),
              0);
    // 2.9999999 - 0 rounds down to 3, 4.0000001 - 1 up to 3.
    EXPECT_EQ(upper, 3.0);
    EXPECT_EQ(lower, 3.0);
}

// ---- doubleton equalities ----

// min x0 + x2 s.t. c0: x0 + 2 x1 = 4, c1: x0 + x2 >= 0; x0 in [-10, 10],
// x1, x2 in [0, 1].
TEST_F(ColumnReductions, ADoubletonMovesTheSingletonsBoundsOntoTheOtherVariable) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({-10.0, 0.0, 0.0}, {10.0, 1.0, 1.0}, {4.0, 0.0}, {4.0, kInf},
          {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 1.0}, {1, 2, 1.0}}, {1.0, 0.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    // (x0 in [2, 4] then makes c1 implied free, and x0 leaves as an empty
    // column: the record keeps the transferred bounds.)
    EXPECT_EQ(ctx->varRemovalKind[1], kVarSingletonCol);
    EXPECT_EQ(ctx->presolveVarLo[1], -kInf);
    EXPECT_EQ(ctx->presolveVarUp[1], kInf);
    const PresolveData* pd = ctx->presolve;
    ASSERT_EQ(pd->nDoubleton, 1);
    const DoubletonRecord& d = pd->doubletonRecords[0];
    EXPECT_EQ(std::make_tuple(d.row, d.singletonVar, d.otherVar, d.bndInfo, d.otherLo, d.otherUp, d.otherCoef),
              std::make_tuple(0, 1, 0, 3, 2.0, 4.0, 1.0));
    EXPECT_EQ(pd->singletonColRecords[0].doubletonIndex, 0);
}

// At level 1 the forcing rows, which would see the contradiction first, do
// not run; a complementarity pair (x2, x3) brings the doubleton step in.
TEST_F(ColumnReductions, ADoubletonWhoseTransferredBoundsCrossIsInfeasible) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    // x0 + x1 = 10 with x1 in [0, 1] needs x0 in [9, 10], but x0 <= 5.
    model({0.0, 0.0, 0.0, 0.0}, {5.0, 1.0, 1.0, 1.0}, {10.0, 0.0}, {10.0, kInf},
          {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}}, {1.0, 0.0, 1.0, 1.0});
    const int first[] = {2};
    const int second[] = {3};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    EXPECT_EQ(prepareAndAnalyze(), TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible variable bound deduced from presolve.\n"
              "       Variable: x[0]\n"
              "       deduced upper bound =     5.00000000000000e+00 is less than\n"
              "       deduced lower bound =     9.00000000000000e+00\n");
    EXPECT_EQ(presolveError(), std::make_tuple(1, 0, TX_RC_INFEAS_VAR_BOUNDS, 4.0));
}

// Complementarity singletons: x1, paired with x2, in c0: b x0 + a x1 = 4;
// c1: x0 + x4 >= 0.5 (x4 free) keeps x0 in two rows; x3 is fixed at 1 and
// may sit in c0 too (its side then 5).
struct MpecCase {
    const char* name;
    int presolve;
    double a, b;
    double x0Lo, x0Up;
    bool fixedVar;
    bool marked;
    double fixedAt;  // the value x1 is fixed at; NaN: not fixed
};

using MpecSingletons = PresolveCases<MpecCase>;

TEST_P(MpecSingletons, OnlyUnitPartnerRowsAreMarkedAndAPinnedSingletonIsFixed) {
    const MpecCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, k.presolve);
    p.setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 0);
    std::vector<LinearTerm> rows{{0, 0, k.b}, {0, 1, k.a}, {1, 0, 1.0}, {1, 4, 1.0}};
    if (k.fixedVar) rows.push_back({0, 3, 1.0});
    const double side = k.fixedVar ? 5.0 : 4.0;
    p.model({k.x0Lo, 0.0, 0.0, 1.0, -kInf}, {k.x0Up, 10.0, 10.0, 1.0, kInf}, {side, 0.5}, {side, kInf}, rows,
            {1.0, 1.0, 1.0, 0.0, 0.0});
    const int first[] = {1};
    const int second[] = {2};
    ASSERT_EQ(TXR_addcompcons(p.ctx, 1, first, second), 0);
    ASSERT_EQ(p.prepareAndAnalyze(), 1) << p.puts.take();
    TX_context* ctx = p.ctx;
    EXPECT_EQ(ctx->presolve->nSingletonVars, k.marked ? 1 : 0) << k.name;
    EXPECT_EQ(ctx->presolve->nDoubleton, 0) << k.name;
    if (!k.marked) return;
    if (std::isnan(k.fixedAt)) {
        EXPECT_EQ(ctx->varRemovalKind[1], kVarMpecSingleton) << k.name;
        EXPECT_EQ(ctx->removedVar[1], 0) << k.name;
        EXPECT_EQ(ctx->conRemovalKind[0], kConMpecSingletonRow) << k.name;
        EXPECT_EQ(ctx->removedCon[0], 0) << k.name;
        // Only marked: no bound of the other variable moved.
        EXPECT_EQ(ctx->presolveVarLo[0], k.x0Lo) << k.name;
        EXPECT_EQ(ctx->presolveVarUp[0], k.x0Up) << k.name;
        return;
    }
    EXPECT_EQ(ctx->removedVar[1], 1) << k.name;
    EXPECT_EQ(ctx->presolveVarLo[1], k.fixedAt) << k.name;
    // Fixed clearly above 0: its partner is fixed at 0.
    EXPECT_EQ(ctx->removedVar[2], 1) << k.name;
    EXPECT_EQ(ctx->presolveVarUp[2], 0.0) << k.name;
}

constexpr double kNotFixed = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, MpecSingletons,
    ::testing::Values(MpecCase{"marked", 1, 2, 1, 0, 10, false, true, kNotFixed},
                      MpecCase{"marked with presolve off", 0, 2, 1, 0, 10, false, true, kNotFixed},
                      MpecCase{"partner coefficient 2", 1, 1, 2, 0, 10, false, false, kNotFixed},
                      // x0 in [1 - 1e-12, 1] pins x1 = 4 - x0 at 3.
                      MpecCase{"pinned", 1, 1, 1, 1 - 1e-12, 1, false, true, 3},
                      // The fixed x3 takes its share of the side: 5 - 1 - x0.
                      MpecCase{"pinned beside a fixed variable", 1, 1, 1, 1 - 1e-12, 1, true, true, 3}),
    caseName<MpecCase>);

// ---- support routines ----

// A support routine on a fresh record of the model as presolve sees it.
template <class Body>
void withRecord(TX_context* ctx, Body&& body) {
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           body(presolveCreate(ctx));
                           return 0;
                       }),
              0);
}

// Presolve at level 1 without strengthening: its bounds are the host's.
void presolveWithoutReductions(PresolveModel& p) {
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
    p.setInt(TX_PARAM_PRESOLVEOP_TIGHTEN, 0);
}

TEST_F(ColumnReductions, ActivityBoundsAndTheImpliedFreeTest) {
    presolveWithoutReductions(*this);
    // c0: x0 + x1 + 3 <= 5 (constant 3); c1: x2 + x3 >= 1 with x2, x3 free;
    // c2: x0 - x2 = 0.
    model({0.0, -kInf, -kInf, -kInf}, {1.0, 1.0, kInf, kInf}, {-kInf, 1.0, 0.0}, {5.0, kInf, 0.0},
          {{0, 0, 1.0}, {0, 1, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {2, 0, 1.0}, {2, 2, -1.0}}, {0.0, 0.0, 0.0, 0.0});
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 3.0), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    withRecord(ctx, [&](PresolveData* pd) {
        computeRowActivityBounds(ctx, pd);
        const RowActivityBounds& r0 = pd->rowActivity[0];
        EXPECT_EQ(r0.minAct, -kInf);  // x1 has no lower bound: the only one
        EXPECT_EQ(r0.minInfVar, 1);
        EXPECT_EQ(r0.maxAct, 5.0);
        EXPECT_EQ(r0.maxInfVar, -1);
        const RowActivityBounds& r1 = pd->rowActivity[1];
        EXPECT_EQ(std::make_tuple(r1.minAct, r1.maxAct, r1.minInfVar, r1.maxInfVar),
                  std::make_tuple(-kInf, kInf, -1, -1));
        // x1 <= 1 is implied by c0 through x0 >= 0 (and x1's single infinite
        // term): 5 - 3 - 0 = 2 > 1, so not; x2, free, always is.
        EXPECT_EQ(isImpliedFree(ctx, pd, 1), 0);
        EXPECT_EQ(isImpliedFree(ctx, pd, 2), 1);
        // x0 <= 1 from c2 needs x2 <= 1, which nothing gives.
        EXPECT_EQ(isImpliedFree(ctx, pd, 0), 0);
        double lo = 0.0, up = 0.0;
        int32_t loRow = 9, loSide = 9, upRow = 9, upSide = 9;
        impliedBoundsWithRows(ctx, pd, 1, &lo, &up, &loRow, &loSide, &upRow, &upSide);
        EXPECT_EQ(std::make_tuple(lo, up, loRow, loSide, upRow, upSide), std::make_tuple(-1e20, 2.0, -1, 0, 0, -1));
        // The row's value at the host point: 3 + x0 + x1.
        ctx->app_x[0] = 0.25;
        ctx->app_x[1] = 0.5;
        EXPECT_EQ(rowActivityAtPoint(ctx, pd, 0), 3.75);
        OwnedIndexValueList row = collectRowEntries(ctx, pd->rowStore, 0, 1);
        ASSERT_EQ(row->count, 1);
        EXPECT_EQ(std::make_tuple(row->indices[0], row->values[0]), std::make_tuple(0, 1.0));
        OwnedIndexValueList column = collectColumnEntries(ctx, pd->columnView, 0, -1);
        ASSERT_EQ(column->count, 2);
        EXPECT_EQ(std::make_tuple(column->indices[1], column->values[1]), std::make_tuple(2, 1.0));
    });
}

// Substituting through c0: x0 + a1 x1 + x2 = 1, where x0 is also in c1 and
// c2 (rows with x3), x1 and x2 only in c0.
struct ChoiceCase {
    const char* name;
    double a1;
    double cost2;  // cost of x2
    int fillin;    // presolveop_substitution_fillin
    int chosen;    // variable, -1 none
};

using SubstitutionChoice = PresolveCases<ChoiceCase>;

TEST_P(SubstitutionChoice, TheShortestStableColumnWinsWithinTheFillinLimit) {
    const ChoiceCase& k = GetParam();
    presolveWithoutReductions(p);
    p.setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION_FILLIN, k.fillin);
    p.model({-kInf, -kInf, -kInf, 0.0}, {kInf, kInf, kInf, 1.0}, {1.0, -kInf, -kInf}, {1.0, 2.0, 3.0},
            {{0, 0, 1.0}, {0, 1, k.a1}, {0, 2, 1.0}, {1, 0, 1.0}, {1, 3, 1.0}, {2, 0, 1.0}, {2, 3, 2.0}},
            {0.0, 1.0, k.cost2, 0.0});
    ASSERT_EQ(p.prepareAndAnalyze(), 1);
    TX_context* ctx = p.ctx;
    withRecord(ctx, [&](PresolveData* pd) {
        OwnedIndexValueList row = collectRowEntries(ctx, pd->rowStore, 0, -1);
        TrackedArray<int32_t> cache(ctx, 4);
        const int32_t at = chooseSubstitutionVar(ctx, pd, 0, row->count, row->indices, row->values, pd->columnView,
                                                 true, true, cache.data());
        EXPECT_EQ(at < 0 ? -1 : row->indices[at], k.chosen) << k.name;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstitutionChoice,
    ::testing::Values(
        // x1 and x2 have columns of one row; x2's zero cost decides.
        ChoiceCase{"zero cost preferred", 1.0, 0.0, 10, 2},
        ChoiceCase{"first of equals", 1.0, 1.0, 10, 1},
        // x0 would add x1, x2 to c1 and c2 (4 entries); x1 and x2 add none.
        ChoiceCase{"no fill-in allowed", 1.0, 1.0, 0, 1}),
    caseName<ChoiceCase>);

// x0 with coefficient a in c0: a x0 + r x1 = 1, and 200 in c1.
TEST_F(ColumnReductions, SubstitutionStabilityLimits) {
    presolveWithoutReductions(*this);
    model({-kInf, -kInf}, {kInf, kInf}, {1.0, -kInf}, {1.0, 1000.0}, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 200.0}},
          {0.0, 0.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    withRecord(ctx, [&](PresolveData* pd) {
        const int32_t vars[] = {0, 1};
        const auto stable = [&](double a, double other) {
            const double coefs[] = {a, other};
            return substitutionStable(ctx, 0, 2, vars, coefs, 0, a, pd->columnView);
        };
        EXPECT_EQ(stable(1e8, 1.0), 1);
        EXPECT_EQ(stable(1.0000001e8, 1.0), 0);
        // The row's other coefficient within 1 / tol (100) of the pivot,
        // or the column's: 200 is not.
        EXPECT_EQ(stable(1.0, 99.0), 1);
        EXPECT_EQ(stable(1.0, 101.0), 0);
        EXPECT_EQ(stable(2.0, 101.0), 1);
    });
}

TEST_F(ColumnReductions, FillinThatDoesNotFitAsksForRoom) {
    presolveWithoutReductions(*this);
    // Row c1 holds x0 and x9 with six free slots behind them: substituting
    // x0 through c0 (x0 + x1 + ... + x8) adds eight entries to it.
    std::vector<LinearTerm> rows;
    for (int j = 0; j < 9; ++j) rows.push_back({0, j, 1.0});
    rows.push_back({1, 0, 1.0});
    rows.push_back({1, 9, 1.0});
    model(std::vector<double>(10, 0.0), std::vector<double>(10, 1.0), {1.0, -kInf}, {1.0, 2.0}, rows,
          std::vector<double>(10, 0.0));
    ASSERT_EQ(prepareAndAnalyze(), 1);
    withRecord(ctx, [&](PresolveData* pd) {
        OwnedIndexValueList row = collectRowEntries(ctx, pd->rowStore, 0, -1);
        ASSERT_EQ(rowFreeRoom(pd->rowStore, 1), 6);
        ctx->options.presolveop_substitution_fillin = 10;
        EXPECT_EQ(rowFillinFits(ctx, pd, 0, 0, row->count, row->indices, false), 1);
        EXPECT_EQ(pd->rowGrowth, nullptr);
        EXPECT_EQ(rowFillinFits(ctx, pd, 0, 0, row->count, row->indices, true), 0);
        ASSERT_NE(pd->rowGrowth, nullptr);
        EXPECT_EQ(pd->rowGrowth[1], 8);
        ctx->options.presolveop_substitution_fillin = 5;
        EXPECT_EQ(rowFillinFits(ctx, pd, 0, 0, row->count, row->indices, false), 0);
        // x1 keeps x0's other row c1 in its column: one more entry, which
        // its room holds.
        EXPECT_EQ(columnFillinFits(ctx, pd, 0, 1, 0, pd->columnView, true), 1);
    });
}

TEST_F(ColumnReductions, AStartPointThatMustStayForbidsARowItViolates) {
    presolveWithoutReductions(*this);
    setInt(TX_PARAM_PRESOLVE_INITPT, 0);
    model({-kInf, -kInf}, {kInf, kInf}, {4.0}, {4.0}, {{0, 0, 1.0}, {0, 1, 1.0}}, {0.0, 0.0});
    for (double start : {2.0, 2.5}) {
        const double x[] = {2.0, start};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x), 0);
        ASSERT_EQ(prepareAndAnalyze(), 1);
        std::copy(x, x + 2, ctx->app_x);
        withRecord(ctx, [&](PresolveData* pd) { EXPECT_EQ(startPointForbidsRow(ctx, pd, 0), start != 2.0); });
    }
}

// ---- eliminated variables in the mapping ----

// c0: x0 + x1 + 2 s = 8 with cost 3 on s: s = (8 - x0 - x1) / 2; c1 and
// c2 keep x0 and x1 (the substitutions, which would take x1 through c1,
// are off).
struct EliminatedSingleton : PresolveFixture {
    void SetUp() override {
        PresolveFixture::SetUp();
        setInt(TX_PARAM_PRESOLVE, 1);
        setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0);
        model({0.0, 0.0, -kInf}, {1.0, 1.0, kInf}, {8.0, 0.0, 0.5}, {8.0, 0.0, kInf},
              {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, 2.0}, {1, 0, 1.0}, {1, 1, -1.0}, {2, 0, 1.0}, {2, 1, 1.0}},
              {0.0, 0.0, 3.0});
        ASSERT_EQ(prepareAndAnalyze(), 1);
        ASSERT_EQ(ctx->varRemovalKind[2], kVarSingletonCol);
    }
    const SingletonColRecord& record() const { return ctx->presolve->singletonColRecords[0]; }
};

TEST_F(EliminatedSingleton, TheRowsMultiplierBeforeAHessianEvaluationPairsTheRequestWithItsMode) {
    struct Case {
        int hessopt;
        int request;
        double multiplier;
    };
    const Case cases[] = {{TX_HESSOPT_EXACT, kStatusEvalH, -1.5},
                          {TX_HESSOPT_EXACT, kStatusEvalHNoF, 0.0},
                          {TX_HESSOPT_EXACT, kStatusEvalHVNoF, -1.5},
                          {TX_HESSOPT_PRODUCT, kStatusEvalHVNoF, 0.0},
                          {kHessoptGaussNewton, kStatusEvalHNoF, 0.0}};
    for (const Case& k : cases) {
        ctx->effectiveHessopt = k.hessopt;
        std::fill(ctx->initLambda, ctx->initLambda + 6, 7.0);
        setEliminatedConMultipliers(ctx, ctx->presolve, k.request, ctx->initLambda);
        EXPECT_EQ(ctx->initLambda[0], k.multiplier) << k.hessopt << " " << k.request;
        EXPECT_EQ(ctx->initLambda[3 + 2], 0.0);
        EXPECT_EQ(ctx->initLambda[1], 7.0);
    }
}

TEST_F(EliminatedSingleton, ItsValueFollowsTheRowAndItsCostMovesOntoTheOthers) {
    // A host evaluation at x = (1, 0.5, s = 9): c0 = 19.5, f = 27.
    const double x[] = {1.0, 0.5, 9.0};
    std::copy(x, x + 3, ctx->app_x);
    ctx->app_c[0] = 19.5;
    ctx->objValue = 27.0;
    const SingletonColRecord& rec = record();
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           applySingletonContribution(ctx, rec, true);
                           return recomputeSingletonValue(ctx, rec, false, 0.0, true);
                       }),
              1);
    EXPECT_EQ(ctx->app_x[2], 3.25);
    EXPECT_EQ(ctx->app_c[0], 8.0);
    EXPECT_EQ(ctx->objValue, 9.75);
    // The presolved gradient of x0 and x1: 0 - 3 / 2.
    double g[] = {0.0, 0.0, 3.0};
    EXPECT_EQ(adjustSingletonGradient(ctx, ctx->presolve, 2, 0, rec.objCoef, rec.coef, g), 1);
    EXPECT_EQ(g[0], -1.5);
    EXPECT_EQ(g[1], -1.5);
    EXPECT_EQ(adjustSingletonGradient(ctx, ctx->presolve, 2, 0, rec.objCoef, rec.coef, nullptr), 0);
    // With a linear row the point alone gives the value, before evaluating.
    ctx->app_x[0] = 0.0;
    EXPECT_EQ(recomputeSingletonAtPoint(ctx, rec), 1);
    EXPECT_EQ(ctx->app_x[2], 3.75);
    EXPECT_EQ(recomputeSingletonAtPoint(ctx, rec), 0);
}

TEST_F(EliminatedSingleton, APushedValueStaysInsideTheHostBoundsOrTakesTheirMidpoint) {
    ctx->app_xLoBnds[2] = 0.0;
    ctx->app_xUpBnds[2] = 1e-13;
    ctx->app_c[0] = 8.0;  // the row without s: s = 0 lies on its lower bound
    const SingletonColRecord& rec = record();
    EXPECT_EQ(recomputeSingletonValue(ctx, rec, true, 1e-12, false), 1);
    EXPECT_EQ(ctx->app_x[2], 5e-14);
    ctx->app_xUpBnds[2] = 1.0;
    EXPECT_EQ(recomputeSingletonValue(ctx, rec, true, 1e-12, false), 1);
    EXPECT_EQ(ctx->app_x[2], 1e-12);
}

// ---- out of memory ----

TEST_F(ColumnReductions, RunningOutOfMemoryInTheColumnReductionsAbandonsCleanly) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // A doubleton (c0), an implied-free singleton (x3 in c1), an empty column
    // with a cost (x4) and a row that strengthens bounds (c2); c3 keeps the
    // other variables in two rows.
    model({-10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {10.0, 1.0, 1.0, kInf, 1.0, 10.0, 10.0}, {4.0, 6.0, -kInf, 0.0},
          {4.0, 6.0, 4.0, kInf},
          {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {2, 5, 1.0}, {2, 6, 1.0}, {3, 0, 1.0},
           {3, 2, 1.0}, {3, 5, 1.0}, {3, 6, -1.0}},
          {1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0});
    assemble();
    evaluate();
    int rc = 0;
    const long failures = analyzeThroughAllocationFailures(2000, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_GT(failures, 40);
    const PresolveData* pd = ctx->presolve;
    EXPECT_EQ(pd->nDoubleton, 1);
    EXPECT_GE(pd->nSingletonVars, 2);
    EXPECT_GE(pd->nBoundStrengthened, 1);
    EXPECT_EQ(ctx->removedVar[4], 1);
}

}  // namespace
