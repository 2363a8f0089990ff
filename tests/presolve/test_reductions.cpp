// The reductions on small linear models presolved directly: singleton rows,
// fixed variables, forcing and implied-free rows, implied complementarity,
// their error reports, snapshots and bound-change records, and the
// post-solve handlers.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/context.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/snapshots.h"
#include "presolve_fixture.h"

namespace {

// Each test builds a model of a few variables and rows, runs the presolve analysis on it, and
// compares the return code, the marks and bounds left on the context, and the text printed. Plain
// linear models go through one model call and prepareAndAnalyze. Those needing products, or other
// calls between the steps, add variables, rows and objective themselves and then call assemble and
// analyze. Return code 1 means the analysis went through, and infeasible models end with an error
// code and an error record. The post-solve tests go on after an analysis: they write a solution
// and multipliers into the context, then read the multipliers back.
constexpr double kInf = DBL_MAX;
// NaN compares unequal even to itself, so a case without a start value has to be recognised with
// std::isnan, not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

using Reductions = PresolveFixture;

// ---- singleton rows ----

struct SingletonCase {
    const char* name;
    double lo, up;
    bool integer;
    double coef, cLo, cUp;
    double start;  // kNone: no start value
    int initpt;    // -1: automatic
    int rc;
    double newLo, newUp;
    int uselo, useup;
    bool removed;  // x left the problem as a fixed variable
};

using SingletonRows = PresolveCases<SingletonCase>;

// x (variable 0) in one row coef * x in [cLo, cUp]; y in [0, 1] keeps the
// problem from running out of variables. Neither is in the objective, so
// that the empty columns they leave stay where the row put them.
TEST_P(SingletonRows, TheRowBecomesBoundsOnItsVariable) {
    const SingletonCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    // With -1 the parameter is never set, so the case runs at its default.
    if (k.initpt >= 0) p.setInt(TX_PARAM_PRESOLVE_INITPT, k.initpt);
    p.addVars({k.lo, 0.0}, {k.up, 1.0});
    p.addCons({k.cLo}, {k.cUp}, {{0, 0, k.coef}});
    p.addObjective({0, 1}, {0.0, 0.0});
    if (k.integer) {
        ASSERT_EQ(TX_set_var_type(p.ctx, 0, 1), 0);
    }
    if (!std::isnan(k.start)) {
        // y starts at 0.5, strictly inside [0, 1], so x's start is the only one that can conflict
        // with a deduced value.
        const double start[] = {k.start, 0.5};
        ASSERT_EQ(TX_set_var_primal_init_values_all(p.ctx, start), 0);
    }
    p.assemble();
    // Takes away whatever the setup printed before the analysis runs.
    p.puts.take();
    TX_context* ctx = p.ctx;
    ASSERT_EQ(p.analyze(), k.rc) << k.name;
    // An infeasible case has nothing more to compare; the bounds and flags in its table entry are
    // only fillers.
    if (k.rc != 1) return;
    // These bounds are indexed by the original variable, so they can be checked even when x has
    // left the problem.
    EXPECT_EQ(ctx->presolveVarLo[0], k.newLo) << k.name;
    EXPECT_EQ(ctx->presolveVarUp[0], k.newUp) << k.name;
    EXPECT_EQ(ctx->removedCon[0], 1);
    EXPECT_EQ(ctx->conRemovalKind[0], kConSingleton);
    // Stops the test before record 0 is read if the row left no record.
    ASSERT_EQ(ctx->presolve->nSingletonCons, 1);
    const SingletonConRecord& rec = ctx->presolve->singletonConRecords[0];
    // uselo and useup say which of x's bounds the row supplied. Both are 0 when the row is removed
    // but was looser than the bounds x already had.
    EXPECT_EQ(std::make_tuple(rec.cIndex, rec.xIndex, rec.uselo, rec.useup), std::make_tuple(0, 0, k.uselo, k.useup))
        << k.name;
    EXPECT_EQ(ctx->removedVar[0], k.removed ? 1 : 0) << k.name;
    EXPECT_EQ(ctx->pre_n, k.removed ? 1 : 2) << k.name;
    // With x gone, slot 0 of the presolved arrays would no longer be x, so they are compared only
    // when it stays.
    if (!k.removed) {
        EXPECT_EQ(ctx->preVarLo[0], k.newLo);
        EXPECT_EQ(ctx->preVarUp[0], k.newUp);
    }
}

// The row's sides are divided by the coefficient, and a negative one swaps them: -2x <= 6 gives x
// >= -3. Integer bounds are then rounded inwards, 2x >= 3 giving 1.5 and so 2, but with a
// tolerance: 5.9999999 / 3 is just under 2 and still gives 2, not 1. Where x = 5 but the start is
// 3, initpt 0 tightens both bounds to 5 yet keeps x in the problem, while initpt 2 removes it. In
// the last case 8 / 2 = 4 lies above the upper bound 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingletonRows,
    ::testing::Values(
        SingletonCase{"2x <= 6", 0, 10, false, 2, -kInf, 6, kNone, -1, 1, 0, 3, 0, 1, false},
        SingletonCase{"-2x <= 6", -10, 10, false, -2, -kInf, 6, kNone, -1, 1, -3, 10, 1, 0, false},
        SingletonCase{"integer 2x >= 3", 0, 10, true, 2, 3, kInf, kNone, -1, 1, 2, 10, 1, 0, false},
        SingletonCase{"integer 3x <= 5.9999999", 0, 10, true, 3, -kInf, 5.9999999, kNone, -1, 1, 0, 2, 0, 1, false},
        SingletonCase{"a looser row gives nothing", 0, 10, false, 1, -1, 20, kNone, -1, 1, 0, 10, 0, 0, false},
        SingletonCase{"x = 5 is fixed", 0, 10, false, 1, 5, 5, kNone, -1, 1, 5, 5, 1, 1, true},
        SingletonCase{"x = 5 keeps a start there", 0, 10, false, 1, 5, 5, 5.0, 0, 1, 5, 5, 1, 1, true},
        SingletonCase{"x = 5 stays at noshift", 0, 10, false, 1, 5, 5, 3.0, 0, 1, 5, 5, 1, 1, false},
        SingletonCase{"x = 5 moves at anyshift", 0, 10, false, 1, 5, 5, 3.0, 2, 1, 5, 5, 1, 1, true},
        SingletonCase{"2x >= 8 with x <= 3", 0, 3, false, 2, 8, kInf, kNone, -1, TX_RC_INFEAS_VAR_BOUNDS, 0, 0, 0, 0,
                      false}),
    caseName<SingletonCase>);

// The row 2 x0 >= 8 asks for x0 >= 4 against an upper bound of 3. The error record holds the
// variable's index, the return code and the gap 4 - 3 = 1; its first entry is 1 for a variable
// here and 3 for the constraint errors further down.
TEST_F(Reductions, CrossingBoundsFromASingletonRowAreReported) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({0.0, 0.0}, {3.0, 1.0}, {8.0}, {kInf}, {{0, 0, 2.0}}, {1.0, 1.0});
    // A named variable is reported by its name, so the expected text says flow and not an index.
    ASSERT_EQ(TX_set_var_name(ctx, 0, "flow"), 0);
    EXPECT_EQ(prepareAndAnalyze(), TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible variable bound deduced from presolve.\n"
              "       Variable: flow\n"
              "       deduced upper bound =     3.00000000000000e+00 is less than\n"
              "       deduced lower bound =     4.00000000000000e+00\n");
    EXPECT_EQ(presolveError(), std::make_tuple(1, 0, TX_RC_INFEAS_VAR_BOUNDS, 1.0));
}

TEST_F(Reductions, SingletonDebugLinesShowTheRowAndTheNewBound) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEDEBUG, 2);
    // x0 is not in the objective: its emptied column keeps the new bound.
    model({0.0, 1.0}, {10.0, 1.0}, {-kInf}, {6.0}, {{0, 0, 2.0}, {0, 1, 1.0}}, {0.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    // The output is taken once and kept, since several lines are looked for in it. Searching for
    // substrings leaves room for other debug lines around them.
    const std::string out = puts.take();
    // y is fixed at 1 first; the row then bounds x alone.
    EXPECT_NE(out.find("    Removing fixed variable x1=1\n"), std::string::npos) << out;
    // Both x1's term and its share of the side are gone: 2 x0 + 1 <= 6 is shown as 2 x0 <= 5,
    // which gives the new bound 2.5.
    EXPECT_NE(out.find("    ->Constraint is singleton: c0: + 2 x0 <= 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      Sup lowered: x0: 1.000000e+01 -> 2.500000e+00\n"), std::string::npos) << out;
    EXPECT_EQ(ctx->presolveVarUp[0], 2.5);
}

// ---- fixed variables and empty rows ----

TEST_F(Reductions, AFixedVariableWithAStartElsewhereStaysAtNoshift) {
    // Equal bounds alone would remove x0 at 2, but its start is 1 and initpt 0 does not let
    // presolve move it, so both variables stay.
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVE_INITPT, 0);
    model({2.0, 0.0}, {2.0, 1.0}, {}, {}, {}, {1.0, 1.0});
    const double start[] = {1.0, 0.5};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, start), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->removedVar[0], 0);
    EXPECT_EQ(ctx->pre_n, 2);
}

struct EmptyRowCase {
    // Upper side of row 1 before the constant; the model is given cUp + 2 to make up for the
    // constant 2.
    double cUp;
    int rc;
};

TEST_F(Reductions, AFixedVariableEmptiesItsRowWhichMustHoldWithinTheTolerance) {
    for (const EmptyRowCase& k : {EmptyRowCase{0.9999995, 1}, EmptyRowCase{0.5, TX_RC_INFEAS_CON_BOUNDS}}) {
        SCOPED_TRACE(k.cUp);
        // A fresh context for each case, so that no parameter, row or error of the previous one
        // carries over.
        close();
        open();
        setInt(TX_PARAM_PRESOLVE, 1);
        // x0 = 1 fixed; row 1: x0 + 2 <= cUp once its constant is counted.
        model({1.0, 0.0}, {1.0, 1.0}, {-kInf, 0.0}, {kInf, k.cUp + 2.0}, {{0, 1, 1.0}, {1, 0, 1.0}}, {1.0, 1.0});
        // With the constant the row reads x0 + 2 <= cUp + 2, so at x0 = 1 it misses its side by 1
        // - cUp. The first case misses by 5e-7 and is accepted as an empty row; the second misses
        // by 0.5 and is infeasible.
        ASSERT_EQ(TX_add_con_constant(ctx, 1, 2.0), 0);
        ASSERT_EQ(prepareAndAnalyze(), k.rc);
        if (k.rc == 1) {
            EXPECT_EQ(ctx->removedCon[1], 1);
            EXPECT_EQ(ctx->conRemovalKind[1], kConEmpty);
            EXPECT_EQ(ctx->removedVar[0], 1);
            EXPECT_EQ(ctx->varRemovalKind[0], kVarFixedByBounds);
            continue;
        }
        EXPECT_EQ(puts.take(),
                  "ERROR: Infeasible constraint deduced from presolve.\n"
                  "       Deduced constraint value: c[1] =     3.00000000000000e+00\n"
                  "       violates the constraint upper bound =     2.50000000000000e+00\n");
        // The printed value and side include the constant, 1 + 2 = 3 against 0.5 + 2 = 2.5; the
        // recorded violation is their difference.
        EXPECT_EQ(presolveError(), std::make_tuple(3, 1, TX_RC_INFEAS_CON_BOUNDS, 0.5));
    }
}

TEST_F(Reductions, ARowLeftWithOnlyFixedVariablesIsCheckedAgainstItsSides) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // x0 and x1 are fixed at 1 and 2, so the row's value is 3 against an upper side of 2, a
    // violation of 1. x2 is free to move but is not in the row, so it cannot help.
    model({1.0, 2.0, 0.0}, {1.0, 2.0, 1.0}, {-kInf}, {2.0}, {{0, 0, 1.0}, {0, 1, 1.0}}, {1.0, 1.0, 1.0});
    ASSERT_EQ(TX_set_con_name(ctx, 0, "cap"), 0);
    EXPECT_EQ(prepareAndAnalyze(), TX_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible constraint deduced from presolve.\n"
              "       Deduced constraint value: cap =     3.00000000000000e+00\n"
              "       violates the constraint upper bound =     2.00000000000000e+00\n");
    EXPECT_EQ(presolveError(), std::make_tuple(3, 0, TX_RC_INFEAS_CON_BOUNDS, 1.0));
}

TEST_F(Reductions, ThePartnerOfAVariableFixedAboveZeroIsFixedAtZero) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({2.0, 0.0, 0.0}, {2.0, 10.0, 10.0}, {-kInf}, {30.0}, {{0, 1, 1.0}, {0, 2, 1.0}}, {1.0, 1.0, 1.0});
    // The pair makes one of x0 and x1 zero. x0 is fixed at 2, so it has to be x1, whose bounds [0,
    // 10] allow it.
    const int first[] = {0};
    const int second[] = {1};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->removedVar[1], 1);
    EXPECT_EQ(ctx->presolveVarLo[1], 0.0);
    EXPECT_EQ(ctx->presolveVarUp[1], 0.0);
    EXPECT_EQ(ctx->removedCompPair[0], 1);
    // Counts both the variable fixed by its own bounds and the partner fixed because of it.
    EXPECT_EQ(ctx->presolve->nFixed, 2);
    // The pair is settled once its partner is zero, so none is handed on to the presolved problem.
    EXPECT_EQ(ctx->preNumCompPairs, 0);
}

TEST_F(Reductions, APartnerThatCannotBeZeroMakesTheModelInfeasible) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({2.0, 1.0, 0.0}, {2.0, 10.0, 10.0}, {-kInf}, {30.0}, {{0, 1, 1.0}, {0, 2, 1.0}}, {1.0, 1.0, 1.0});
    const int first[] = {0};
    const int second[] = {1};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    EXPECT_EQ(prepareAndAnalyze(), TX_RC_INFEAS_VAR_BOUNDS);
    // The record names variable 1, the partner, and not the fixed x0 that caused the conflict. The
    // amount is the distance from 0 to x1's lower bound of 1.
    EXPECT_EQ(presolveError(), std::make_tuple(1, 1, TX_RC_INFEAS_VAR_BOUNDS, 1.0));
}

// ---- forcing and implied-free rows ----

TEST_F(Reductions, AForcingRowAtItsLowerSideFixesEveryVariableAtTheBoundThatMeetsIt) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // x0 - x1 >= 5 with x0 <= 5, x1 >= 0: only x0 = 5, x1 = 0 satisfies it.
    model({0.0, 0.0, 0.0}, {5.0, 3.0, 1.0}, {5.0}, {kInf}, {{0, 0, 1.0}, {0, 1, -1.0}}, {1.0, 1.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->conRemovalKind[0], kConForcingLower);
    EXPECT_EQ(ctx->varRemovalKind[0], kVarFixedByForcing);
    EXPECT_EQ(ctx->varRemovalKind[1], kVarFixedByForcing);
    // The bound that had to move is the one checked: x0 is fixed at its upper bound, so its lower
    // rises from 0 to 5, and x1 at its lower bound, so its upper drops from 3 to 0.
    EXPECT_EQ(ctx->presolveVarLo[0], 5.0);
    EXPECT_EQ(ctx->presolveVarUp[1], 0.0);
    EXPECT_EQ(ctx->presolve->nForcing, 1);
    EXPECT_EQ(ctx->pre_n, 1);
}

TEST_F(Reductions, ARowInsideItsImpliedRangeIsImpliedFreeAndAnUnreachableOneInfeasible) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // Without objective terms the emptied columns stay in the problem.
    model({0.0, 0.0}, {5.0, 3.0}, {-kInf}, {20.0}, {{0, 0, 1.0}, {0, 1, 1.0}}, {0.0, 0.0});
    // Over the bounds x0 + x1 runs from 0 to 8, so a side of 20 can never bind and the row goes
    // without fixing a variable.
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->conRemovalKind[0], kConImpliedFree);
    EXPECT_EQ(ctx->pre_m, 0);
    EXPECT_EQ(ctx->pre_n, 2);
    EXPECT_EQ(puts.take(), "Tarvex presolve eliminated 0 variables and 1 constraint.\n\n");

    close();
    open();
    setInt(TX_PARAM_PRESOLVE, 1);
    model({0.0, 0.0}, {5.0, 3.0}, {10.0}, {kInf}, {{0, 0, 1.0}, {0, 1, 1.0}}, {1.0, 1.0});
    EXPECT_EQ(prepareAndAnalyze(), TX_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(puts.take(), "Tarvex presolver has deduced that constraint c[0] cannot be satisfied.\n");
    // The row's largest value is 5 + 3 = 8 but it needs at least 10, hence the shortfall of 2.
    EXPECT_EQ(presolveError(), std::make_tuple(3, 0, TX_RC_INFEAS_CON_BOUNDS, 2.0));
}

TEST_F(Reductions, ARedundantSideOfARangeRowIsDroppedSoTheRowIsNotSplit) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // x0 + x1 lies in [0, 8]: the lower side -1 is met anyway and can be dropped, while the upper
    // side 6 still cuts the range and has to stay.
    model({0.0, 0.0}, {5.0, 3.0}, {-1.0}, {6.0}, {{0, 0, 1.0}, {0, 1, 1.0}}, {1.0, 1.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->pre_m, 1);
    EXPECT_EQ(ctx->preConLo[0], -DBL_MAX);
    EXPECT_EQ(ctx->preConUp[0], 6.0);
    // A value of -1 means no partner row, so the range row was carried over as one single row.
    EXPECT_EQ(ctx->splitPartner[0], -1);
}

// min x0 + 3 x1 s.t. x0 + x1 = 0, x in [0, 5]: the row forces both to 0 at
// its upper side; its multiplier is the largest that keeps both lower-bound
// multipliers non-positive (an equality's multiplier has either sign).
TEST_F(Reductions, AForcedEqualityRowGetsTheMultiplierThatKeepsTheBoundMultipliersOnTheirSide) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({0.0, 0.0, 0.0}, {5.0, 5.0, 1.0}, {0.0}, {0.0}, {{0, 0, 1.0}, {0, 1, 1.0}}, {1.0, 3.0, 0.0});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(ctx->conRemovalKind[0], kConForcingUpper);
    // The multipliers are stored with the rows first and then the variables' bounds: one entry for
    // the row and three for x0 to x2.
    std::fill(ctx->initLambda, ctx->initLambda + 4, 0.0);
    ctx->app_x[0] = ctx->app_x[1] = 0.0;
    ASSERT_EQ(postSolve(), 0);
    // Cost plus row multiplier plus bound multiplier is zero for each variable. With the row at
    // -1, x0 gets -(1 - 1) = 0 and x1 gets -(3 - 1) = -2. A row multiplier below -1 would turn
    // x0's bound multiplier positive.
    EXPECT_EQ(lambda(), (std::vector<double>{-1.0, 0.0, -2.0, 0.0}));
    // The removal marks are still set after the post-solve.
    EXPECT_EQ(ctx->removedCon[0], 1);
    EXPECT_EQ(ctx->removedVar[0], 1);
}

TEST_F(Reductions, RunningOutOfMemoryInAnyReductionAbandonsCleanly) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // A fixed variable, a forcing row, a singleton row and a row that then
    // becomes implied free.
    model({2.0, 0.0, 0.0, 0.0}, {2.0, 5.0, 5.0, 10.0}, {-kInf, -kInf, -kInf}, {0.0, 6.0, 10.0},
          {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 2.0}, {2, 0, 1.0}, {2, 1, 1.0}, {2, 3, 1.0}}, {1.0, 1.0, 1.0, 1.0});
    // The model is assembled and evaluated beforehand, so the simulated failures fall on the
    // analysis itself.
    assemble();
    evaluate();
    int rc = 0;
    const long successes = analyzeThroughAllocationFailures(1000, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_GT(successes, 20);
    // Only x3 is left. x0 is fixed at 2, row 0 forces x1 = x2 = 0, and row 1 gives x3 <= 3. Row 2
    // can then reach at most 2 + 0 + 3 = 5 and is implied free; with x3's first bound of 10 it
    // could have reached 12, above its side of 10, so it depends on the singleton row having been
    // handled.
    EXPECT_EQ(ctx->pre_n, 1);
    EXPECT_EQ(ctx->pre_m, 0);
}

TEST_F(Reductions, AQuadraticRowPrintsItsProductsBeforeItsLinearTerms) {
    setInt(TX_PARAM_PRESOLVE, 1);
    addVars({0.0, 0.0, 0.0}, {10.0, 10.0, 10.0});
    addCons({-kInf}, {4.0}, {{0, 1, 3.0}, {0, 2, -2.0}});
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 1, 1.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 0, -2.5), 0);
    addObjective({0}, {1.0});
    assemble();
    ASSERT_EQ(analyze(), 1);
    puts.take();
    // The printing routine is called here directly, outside an analysis, so runArmed wraps it; the
    // 0 compared is the lambda's own return value.
    ASSERT_EQ(runArmed(ctx, true,
                       [&] {
                           presolveCreate(ctx);
                           printPresolveCon(ctx, 0, true);
                           return 0;
                       }),
              0);
    // The square comes first although it was added second, a factor of 1 is left out, and a
    // negative coefficient shows as a minus between terms.
    EXPECT_EQ(puts.take(), "c0#quad: [ -2.5 x0^2 + x0 * x1 ] + 3 x1 - 2 x2 <= 4\n");
}

// ---- implied complementarity ----

struct BilinearCase {
    const char* name;
    int var2;         // second variable of the product (0 gives x0 * x0)
    double coef;      // of the product
    double lo0;       // lower bound of x0
    double cLo, cUp;  // sides of the row
    double constant;
    bool linearTerm;  // x2 also in the row
    bool paired;      // x0 already in a complementarity pair with x2
    // When false, row 0 has to stay and the message about implied complementarity must be missing.
    bool detected;
};

using ImpliedComplementarity = PresolveCases<BilinearCase>;

TEST_P(ImpliedComplementarity, AOneProductRowAtItsConstantBecomesAPair) {
    const BilinearCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.addVars({k.lo0, 0.0, 0.0, 0.0}, {10.0, 10.0, 10.0, 10.0});
    // Row 1 is x2 + x3 in [1, 15]. The bounds let the sum run from 0 to 20, so both sides matter
    // and the row survives, leaving row 0 as the only one that can go.
    std::vector<LinearTerm> linear{{1, 2, 1.0}, {1, 3, 1.0}};
    if (k.linearTerm) linear.push_back({0, 2, 1.0});
    p.addCons({k.cLo, 1.0}, {k.cUp, 15.0}, linear);
    ASSERT_EQ(TX_add_con_quadratic_term(p.ctx, 0, 0, k.var2, k.coef), 0);
    if (k.constant != 0.0) {
        ASSERT_EQ(TX_add_con_constant(p.ctx, 0, k.constant), 0);
    }
    if (k.paired) {
        // The pair given is x0 with x3, so turning the product row into a pair would need x0 to
        // have a second partner.
        const int first[] = {0};
        const int second[] = {3};
        ASSERT_EQ(TXR_addcompcons(p.ctx, 1, first, second), 0);
    }
    p.addObjective({0, 1, 2, 3}, {1.0, 1.0, 1.0, 1.0});
    p.assemble();
    p.puts.take();
    ASSERT_EQ(p.analyze(), 1);
    TX_context* ctx = p.ctx;
    const std::string out = p.puts.take();
    const bool reported =
        out.find("Tarvex presolve detected 1 implied complementarity constraint.\n") != std::string::npos;
    EXPECT_EQ(reported, k.detected) << k.name << "\n" << out;
    EXPECT_EQ(ctx->presolve->nImpliedComp, k.detected ? 1 : 0) << k.name;
    EXPECT_EQ(ctx->removedCon[0], k.detected ? 1 : 0) << k.name;
    if (!k.detected) return;
    EXPECT_EQ(out,
              "Tarvex presolve eliminated 0 variables and 1 constraint.\n"
              "Tarvex presolve detected 1 implied complementarity constraint.\n\n");
    EXPECT_EQ(ctx->conRemovalKind[0], kConImpliedComp);
    // The flag is set although the model itself declared no pair; the converted row alone brings
    // it about.
    EXPECT_EQ(ctx->hasComplementarity, 1);
    ASSERT_EQ(ctx->preNumCompPairs, 1);
    // The partners point at each other. No variable was removed, so x0 and x1 keep their numbers
    // in the presolved problem.
    EXPECT_EQ(ctx->preCompPartner[0], 1);
    EXPECT_EQ(ctx->preCompPartner[1], 0);
}

// With both variables non-negative, x0 x1 <= 0 holds only if one of them is zero. A constant is
// first set against the side: x0 x1 + 3 <= 3 is the same row, but x0 x1 + 1 <= 0 is not. With x0
// >= -1 the product can be negative with neither factor zero. -x0 x1 <= 0 holds for all
// non-negative values and so says nothing about a pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImpliedComplementarity,
    ::testing::Values(BilinearCase{"x0 x1 <= 0", 1, 1.0, 0.0, -kInf, 0.0, 0.0, false, false, true},
                      BilinearCase{"x0 x1 = 0", 1, 2.5, 0.0, 0.0, 0.0, 0.0, false, false, true},
                      BilinearCase{"-x0 x1 >= 0", 1, -1.0, 0.0, 0.0, kInf, 0.0, false, false, true},
                      BilinearCase{"x0 x1 + 3 <= 3", 1, 1.0, 0.0, -kInf, 3.0, 3.0, false, false, true},
                      BilinearCase{"with a linear term", 1, 1.0, 0.0, -kInf, 0.0, 0.0, true, false, false},
                      BilinearCase{"constant off the side", 1, 1.0, 0.0, -kInf, 0.0, 1.0, false, false, false},
                      BilinearCase{"x0 >= -1", 1, 1.0, -1.0, -kInf, 0.0, 0.0, false, false, false},
                      BilinearCase{"a square", 0, 1.0, 0.0, -kInf, 0.0, 0.0, false, false, false},
                      BilinearCase{"the wrong side", 1, -1.0, 0.0, -kInf, 0.0, 0.0, false, false, false},
                      BilinearCase{"x0 already paired", 1, 1.0, 0.0, -kInf, 0.0, 0.0, false, true, false}),
    caseName<BilinearCase>);

TEST_F(Reductions, TwoProductRowsOnOneVariableGiveOnePair) {
    setInt(TX_PARAM_PRESOLVE, 1);
    addVars({0.0, 0.0, 0.0}, {10.0, 10.0, 10.0});
    addCons({-kInf, -kInf}, {0.0, 0.0}, {});
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 1, 1.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 0, 2, 1.0), 0);
    addObjective({0, 1, 2}, {1.0, 1.0, 1.0});
    assemble();
    ASSERT_EQ(analyze(), 1);
    EXPECT_EQ(ctx->presolve->nImpliedComp, 1);
    // Both products contain x0, and row 0 already gave it x1 as partner. Row 1 would need x2 as a
    // second one, so it stays as an ordinary row.
    EXPECT_EQ(ctx->removedCon[1], 0);
    EXPECT_EQ(ctx->preNumCompPairs, 1);
}

// ---- post-solve ----

// min x0 - 2 x1 + x2 s.t. 2 x0 x1 <= 0 (implied pair), x0 + x2 >= 1; x >= 0.
// At x = (1, 0, 0) the product row's multiplier makes x1 stationary.
TEST_F(Reductions, TheProductRowGetsTheMultiplierThatMakesTheZeroVariableStationary) {
    setInt(TX_PARAM_PRESOLVE, 1);
    addVars({0.0, 0.0, 0.0}, {10.0, 10.0, 10.0});
    addCons({-kInf, 1.0}, {0.0, kInf}, {{1, 0, 1.0}, {1, 2, 1.0}});
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 0, 1, 2.0), 0);
    addObjective({0, 1, 2}, {1.0, -2.0, 1.0});
    assemble();
    ASSERT_EQ(analyze(), 1);
    // Without the conversion the product row would still be in the presolved problem, and the
    // multiplier checked below would not come from the post-solve.
    ASSERT_EQ(ctx->presolve->nImpliedComp, 1);
    // The host's derivatives at the solution: the product row's gradient
    // there is (2 x1, 2 x0) = (0, 2).
    const double x[] = {1.0, 0.0, 0.0};
    std::copy(x, x + 3, ctx->app_x);
    const double grad[] = {1.0, -2.0, 1.0};
    std::copy(grad, grad + 3, ctx->objGrad);
    // Each entry is filled by looking up its row and variable, so the loop does not depend on the
    // order of the nonzeros.
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        const int con = ctx->jacIndexCons[e];
        const int var = ctx->jacIndexVars[e];
        ctx->jacValues[e] = con == 1 ? 1.0 : (var == 0 ? 2.0 * x[1] : 2.0 * x[0]);
    }
    // Row 1 at its lower side, x2 at its lower bound.
    const std::vector<double> before{0.0, -1.0, 0.0, 0.0, 0.0};
    std::copy(before.begin(), before.end(), ctx->initLambda);
    ASSERT_EQ(postSolve(), 0);
    // For x1 the cost -2 plus 2 times the row's multiplier must vanish, so the multiplier is 1. x0
    // and x2 were already balanced, 1 - 1 = 0, and the product row has no slope in either of them
    // here, so the other entries keep their values.
    EXPECT_EQ(lambda(), (std::vector<double>{1.0, -1.0, 0.0, 0.0, 0.0}));

    // Both variables at zero: the multiplier stays as the algorithm left it.
    std::fill(ctx->app_x, ctx->app_x + 3, 0.0);
    // A value that is neither the 1 computed before nor 0, so finding it again shows that the
    // post-solve left the entry alone.
    ctx->initLambda[0] = 0.25;
    // Clears the mark of the finished presolve so that the same context can be analysed a second
    // time.
    ctx->presolveDone = 0;
    ASSERT_EQ(analyze(), 1);
    ASSERT_EQ(postSolve(), 0);
    EXPECT_EQ(ctx->initLambda[0], 0.25);
}

}  // namespace
