// The presolve driver: its lines, the unboundedness check with its error
// fields, free constraints, the pass limit, the classification and running
// out of memory anywhere in it.
#include <cfloat>
#include <tuple>

#include "barrier/barrier_problem.h"
#include "core/context.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve_fixture.h"

namespace {

// Builds tiny models by hand, runs analyze() on them and compares the return code, the captured
// text and the fields of ctx with values worked out from the model. The usual path is parameters,
// variables, rows and objective first, then assemble(), which must come before analyze(). Text
// gathers in puts until take() empties it, so a take() just before the call under test leaves only
// that call's output to compare. The parameterised suites hold their model in p, while the single
// tests are the model themselves. kInf as a bound means that there is no bound on that side.
constexpr double kInf = DBL_MAX;

// min x0 + x1 s.t. 1 <= x0 + x1 <= 3, x0 - x1 >= -2; 0 <= x <= 10.
void buildSmallLp(PresolveModel& p) {
    p.addVars({0.0, 0.0}, {10.0, 10.0});
    // Entries are {row, column, coefficient}. Row 0 has two finite bounds and is carried as two
    // presolved rows, so these two rows count as m=3 in the pass line and in pre_m.
    p.addCons({1.0, -2.0}, {3.0, kInf}, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, -1.0}});
    p.addObjective({0, 1}, {1.0, 1.0});
}

// Pins the debug text as a whole, so a changed label, space or line order fails here. The measured
// times differ between runs and are set to zero before the comparison.
TEST_F(PresolveFixture, DebugLevelOnePrintsThePassSummaryAndEliminationLines) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEDEBUG, 1);
    setInt(TX_PARAM_SCALE, 0);
    buildSmallLp(*this);
    assemble();
    // Drops what building the model printed, so that the full comparison below sees the output of
    // analyze() alone.
    puts.take();
    ASSERT_EQ(analyze(), 1);
    EXPECT_EQ(withTimesZeroed(puts.take()),
              "Presolve starting operations:\n"
              "Presolve pass 0/10 starting (n=2, m=3)\n"
              "Presolve pass 0/10: Total Ops = 0 / Pass Ops = 0\n"
              "Presolve final operations:\n"
              "Presolve Summary:\n"
              "  Fixed variables:         0 (0.00s)\n"
              "  Singleton constraints:   0 (0.00s)\n"
              "  Forcing:                 0 (0.00s)\n"
              "  Singleton variables:     0 (0.00s) (doubleton: 0)\n"
              // x0 + x1 <= 3 bounds both by 3, which drops their bounds of 10.
              "  Var bound strengthening: 2 (0.00s) (Redundant: 2 / Tightened: 2)\n"
              "  Var coeff strengthening: 0 (0.00s)\n"
              "  Implied comp:            0 (0.00s)\n"
              "  Simple substitution:     0 (0.00s)\n"
              "  N-ary substitution:      0 (0.00s) (No implied-free: 0 / Too large fillin: 0)\n"
              "  Duplicate constraints:   0 (0.00s)\n"
              "  Implied equalities:      0 (0.00s)\n"
              "Tarvex presolve eliminated 0 variables and 0 constraints.\n"
              "\n");
    // The two tightened bounds are not counted as operations: Total Ops stays 0, so pass 0 ends
    // the loop and no pass 1 is started.
    EXPECT_EQ(ctx->presolve->pass, 0);
    // A second call in the same solve does nothing.
    EXPECT_EQ(analyze(), 1);
    EXPECT_EQ(puts.take(), "");
}

// The pass field is 0 both when no pass ran and when pass 0 changed nothing. Only the missing
// "Presolve pass" text tells the two apart, so both are checked.
TEST_F(PresolveFixture, WithoutPassesThePassFieldIsZeroAndNoPassLineIsPrinted) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEDEBUG, 1);
    setInt(TX_PARAM_PRESOLVE_PASSES, 0);
    buildSmallLp(*this);
    assemble();
    puts.take();
    ASSERT_EQ(analyze(), 1);
    EXPECT_EQ(puts.take().find("Presolve pass"), std::string::npos);
    EXPECT_EQ(ctx->presolve->pass, 0);
}

// The singleton row 2 x0 <= 6 is removed in pass 0; pass 1 changes nothing
// and ends the loop. A limit the passes run into is the pass field.
TEST(PassField, IsTheLastPassRunOrTheLimitWhenEveryPassChangedSomething) {
    const struct {
        // With limit 1, pass 0 removes the row and the loop stops at the limit, which gives 1.
        // With limits 2 and 10, pass 1 runs, finds nothing and is the last pass, which also gives
        // 1.
        int limit, pass;
    } cases[] = {{1, 1}, {2, 1}, {10, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.limit);
        PresolveModel p;
        // Each limit gets a newly opened model, because a second analyze() in the same solve does
        // nothing and would keep the first case's result.
        p.open();
        p.setInt(TX_PARAM_PRESOLVE, 1);
        p.setInt(TX_PARAM_PRESOLVE_PASSES, k.limit);
        p.addVars({0.0, 0.0}, {10.0, 10.0});
        // Row 0 has the single entry 2 x0 and turns into the bound x0 <= 3. Row 1 has two entries,
        // so the count of singleton rows must be exactly 1.
        p.addCons({-kInf, 1.0}, {6.0, kInf}, {{0, 0, 2.0}, {1, 0, 1.0}, {1, 1, 1.0}});
        p.addObjective({0, 1}, {1.0, 1.0});
        p.assemble();
        ASSERT_EQ(p.analyze(), 1);
        EXPECT_EQ(p.ctx->presolve->nSingletonCons, 1);
        EXPECT_EQ(p.ctx->presolve->pass, k.pass);
        p.close();
    }
}

TEST_F(PresolveFixture, FreeConstraintsAreRemovedEvenWithPresolveOff) {
    setInt(TX_PARAM_PRESOLVE, 0);
    addVars({0.0, 0.0}, {10.0, 10.0});
    // Row 0 is infinite on both sides and can restrict nothing. Row 1, 1 <= 2 x0 + x1 <= 4, has to
    // survive with both sides.
    addCons({-kInf, 1.0}, {kInf, 4.0}, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 2.0}, {1, 1, 1.0}});
    addObjective({0}, {1.0});
    assemble();
    puts.take();
    ASSERT_EQ(analyze(), 1);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(ctx->pre_m, 2);  // row 1 and its upper half
    EXPECT_EQ(ctx->removedCon[0], 1);
    EXPECT_EQ(ctx->conRemovalKind[0], 0);
    // The map runs from the host's row index to the presolved one: -1 marks a removed row, and the
    // rows after it move up, so host row 1 becomes row 0.
    EXPECT_EQ(ctx->appToPreCon[0], -1);
    EXPECT_EQ(ctx->appToPreCon[1], 0);
    // The two coefficients of row 1 are stored once for each of its halves: 2 * 2 = 4.
    EXPECT_EQ(ctx->pre_nnzJ, 4);
    // No reductions ran, so there is no presolve record. Code that reads ctx->presolve has to
    // expect null even though a row was removed.
    EXPECT_EQ(ctx->presolve, nullptr);
}

// A complementarity pair together with linear rows overrides the parameter value 0. The debug text
// is the evidence that the passes ran.
TEST_F(PresolveFixture, ComplementarityWithLinearConstraintsRunsTheReductionsWithPresolveOff) {
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_PRESOLVEDEBUG, 1);
    buildSmallLp(*this);
    const int first[] = {0};
    const int second[] = {1};
    // The pair has to be registered before assemble(), like the rest of the model.
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    assemble();
    puts.take();
    ASSERT_EQ(analyze(), 1);
    const std::string out = puts.take();
    EXPECT_NE(out.find("Presolve pass 0/10: Total Ops = 0 / Pass Ops = 0\n"), std::string::npos);
    EXPECT_EQ(out.find("Presolve pass 1/10"), std::string::npos);
    // The closing line stays away with the parameter at 0, although the same model prints it with
    // "0 variables and 0 constraints" when the parameter is 1.
    EXPECT_EQ(out.find("Tarvex presolve eliminated"), std::string::npos);
    ASSERT_NE(ctx->presolve, nullptr);
    // Applied and changed are separate facts: the reductions ran, but they left this model as it
    // was.
    EXPECT_EQ(ctx->presolveApplied, 1);
    EXPECT_EQ(ctx->presolveModelChanged, 0);
    EXPECT_EQ(ctx->hasComplementarity, 1);
    // The partner table is symmetric and uses presolved variable indices: 0 points to 1 and 1
    // points back to 0.
    EXPECT_EQ(ctx->preCompPartner[0], 1);
    EXPECT_EQ(ctx->preCompPartner[1], 0);
}

TEST_F(PresolveFixture, OneRemovedConstraintIsReportedInTheSingular) {
    setInt(TX_PARAM_PRESOLVE, 1);
    addVars({0.0, 0.0}, {10.0, 10.0});
    // Only row 0 is free, so one row goes and both variables stay, which needs "constraint" next
    // to the plural "variables". Debug output is off, so this line is the whole output.
    addCons({-kInf, 1.0}, {kInf, kInf}, {{0, 0, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}});
    addObjective({0}, {1.0});
    assemble();
    puts.take();
    ASSERT_EQ(analyze(), 1);
    EXPECT_EQ(puts.take(), "Tarvex presolve eliminated 0 variables and 1 constraint.\n\n");
}

TEST_F(PresolveFixture, PostProcessWithoutARecordOnlyMeasuresTheLagrangian) {
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_PRESOLVEDEBUG, 1);
    buildSmallLp(*this);
    assemble();
    ASSERT_EQ(analyze(), 1);
    puts.take();
    // gradient (1, 1) + J'(0.5, 0) + bound multipliers (-1.5, -0.5) = (0, 1)
    const double lambda[] = {0.5, 0.0, -1.5, -0.5};
    // Multipliers of the two host rows come first, then those of the two variables. For x0 this
    // gives 1 + 0.5 - 1.5 = 0 and for x1 1 + 0.5 - 0.5 = 1, and the reported dualFeas is the
    // larger size, 1.
    std::copy(lambda, lambda + 4, ctx->initLambda);
    const auto post = [&] {
        return runArmed(ctx, true, [&] {
            presolvePostProcess(ctx, ctx->presolve);
            return 0;
        });
    };
    ASSERT_EQ(post(), 0);
    EXPECT_EQ(puts.take(), "Enter Presolve Post-Process phase...\n->BEFORE: dualFeas=1.000000e+00\n");
    ctx->roleMipSubsolve = 1;  // node sub-solves leave the multipliers to the mixed-integer code
    ASSERT_EQ(post(), 0);
    ctx->roleMipSubsolve = 0;
    EXPECT_EQ(puts.take(), "");
    // Neither call may write to the multipliers: without a record there is nothing to restore.
    EXPECT_EQ((std::vector<double>(ctx->initLambda, ctx->initLambda + 4)), (std::vector<double>(lambda, lambda + 4)));
}

// One variable x1 with its goal (0 minimises, 1 maximises), bounds and cost. An expected value of
// 1 means that analyze() succeeds; other values are the error code it must return.
struct UnboundedCase {
    int goal;
    double lo, up, coef;
    bool named;
    int expected;
};

using Unboundedness = PresolveCases<UnboundedCase>;

TEST_P(Unboundedness, ALinearVariableWithoutAnObjectiveBoundIsReported) {
    const UnboundedCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    // The model has no rows, so only its own bounds can stop x1. Goal and cost sign choose the
    // bound that counts: minimising -x1 over (-inf, 5] pushes x1 up to 5 and is fine, while
    // minimising +x1 over the same range has no end.
    p.addVars({0.0, k.lo}, {1.0, k.up});
    p.addObjective({0, 1}, {1.0, k.coef});
    ASSERT_EQ(TX_set_obj_goal(p.ctx, k.goal), 0);
    if (k.named) {
        ASSERT_EQ(TX_set_var_name(p.ctx, 1, "yield"), 0);
    }
    p.assemble();
    p.puts.take();
    // The 9s are values that the getter does not return here, so an output it failed to write
    // would show.
    int component = 9, index = 9, error = 9;
    double viol = 9.0;
    if (k.expected == 1) {
        EXPECT_EQ(p.analyze(), 1);
        // The getter returns 0 when there is no error and still writes all four outputs, with
        // index -1 for no variable.
        EXPECT_EQ(TX_get_presolve_error(p.ctx, &component, &index, &error, &viol), 0);
        EXPECT_EQ(std::make_tuple(component, index, error, viol), std::make_tuple(0, -1, 0, 0.0));
        return;
    }
    EXPECT_EQ(p.analyze(), k.expected);
    // The message uses the host's name for the variable if one was set and x[index] otherwise.
    EXPECT_EQ(p.puts.take(), std::string("ERROR: Unbounded variable deduced from presolve.\n") +
                                 (k.named ? "       Variable yield" : "       Variable x[1]") +
                                 " appearing linearly in the objective is unbounded.\n");
    EXPECT_EQ(TX_get_presolve_error(p.ctx, &component, &index, &error, &viol), 1);
    // Index 1 is the host's index of x1, and the error field repeats the code that analyze()
    // returned.
    EXPECT_EQ(std::make_tuple(component, index, error, viol), std::make_tuple(1, 1, k.expected, 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unboundedness,
    ::testing::Values(UnboundedCase{0, -kInf, 5.0, 1.0, false, TX_RC_UNBOUNDED},   // min pushes down, no lower
                      UnboundedCase{0, -kInf, 5.0, -1.0, false, 1},                // min pushes up to 5
                      UnboundedCase{0, 0.0, kInf, -1.0, true, TX_RC_UNBOUNDED},    // min pushes up, no upper
                      UnboundedCase{1, 0.0, kInf, 1.0, false, TX_RC_UNBOUNDED},    // max pushes up, no upper
                      UnboundedCase{1, -kInf, 0.0, 1.0, false, 1},                 // max pushes up to 0
                      UnboundedCase{1, -kInf, 0.0, -1.0, true, TX_RC_UNBOUNDED}));  // max pushes down

TEST_F(PresolveFixture, UnboundedWithComplementarityPairsIsUnboundedOrInfeasible) {
    setInt(TX_PARAM_PRESOLVE, 1);
    addVars({0.0, 0.0, 0.0}, {kInf, kInf, kInf});
    // x0 and x1 have cost 1 and rest on their lower bounds of 0. Only x2, with cost -1 and no
    // upper bound, runs off, so the error must name index 2.
    addObjective({0, 1, 2}, {1.0, 1.0, -1.0});
    const int first[] = {0};
    const int second[] = {1};
    ASSERT_EQ(TXR_addcompcons(ctx, 1, first, second), 0);
    assemble();
    puts.take();
    EXPECT_EQ(analyze(), TX_RC_UNBOUNDED_OR_INFEASIBLE);
    EXPECT_EQ(puts.take(),
              "ERROR: Unbounded variable deduced from presolve.\n"
              "       Variable x[2] appearing linearly in the objective is unbounded.\n"
              "       Problem is unbounded if feasible.\n");
    int component, index, error;
    double viol;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 1);
    EXPECT_EQ(std::make_tuple(component, index, error), std::make_tuple(1, 2, TX_RC_UNBOUNDED_OR_INFEASIBLE));
}

// Before any analysis the getter already gives the same values as after a successful one.
TEST_F(PresolveFixture, PresolveErrorGetterOnAFreshContext) {
    int component = 9, index = 9, error = 9;
    double viol = 9.0;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 0);
    EXPECT_EQ(std::make_tuple(component, index, error, viol), std::make_tuple(0, -1, 0, 0.0));
}

// ---- classification ----

struct ClassCase {
    const char* name;
    bool quadratic;  // objective x0^2
    bool constrained;
    // -1 detects convexity automatically, 1 declares the problem convex and 0 declares that it is
    // not.
    int convexOption;
    // Expected flags. They can hold together: a linear objective without rows is both an LP and
    // unconstrained.
    int isLP, isQP, isUnconstrained, isBoundConstrained, isConvex;
};

using Classification = PresolveCases<ClassCase>;

TEST_P(Classification, ThePresolvedProblemIsClassified) {
    const ClassCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 0);  // the classification runs without reductions too
    p.setInt(TX_PARAM_CONVEX, k.convexOption);
    // isBoundConstrained is an input as well as an expectation: it gives x0 the lower bound 0, the
    // only difference between the last two cases.
    const bool bounded = k.constrained || k.isBoundConstrained;
    p.addVars({bounded ? 0.0 : -kInf, -kInf}, {kInf, kInf});
    if (k.constrained) p.addCons({1.0}, {1.0}, {{0, 0, 1.0}, {0, 1, 1.0}});
    // x1 is free, so without rows this objective falls without end. The unboundedness cases above,
    // run with presolve at 1, reject such a variable, so the return value 1 expected below relies
    // on presolve being 0.
    p.addObjective({1}, {1.0});
    if (k.quadratic) {
        ASSERT_EQ(TX_add_obj_quadratic_term(p.ctx, 0, 0, 1.0), 0);
    }
    p.assemble();
    ASSERT_EQ(p.analyze(), 1);
    TX_context* ctx = p.ctx;
    EXPECT_EQ(ctx->isLP, k.isLP) << k.name;
    EXPECT_EQ(ctx->isQP, k.isQP) << k.name;
    EXPECT_EQ(ctx->isUnconstrained, k.isUnconstrained) << k.name;
    EXPECT_EQ(ctx->isBoundConstrained, k.isBoundConstrained) << k.name;
    EXPECT_EQ(ctx->isConvex, k.isConvex) << k.name;
    EXPECT_EQ(ctx->convexityStatus, k.isConvex) << k.name;
    // The same classification is read a second time through presolveProblemClass, which has to
    // agree with the context fields and also counts the equality row x0 + x1 = 1.
    ProblemClass pc{};
    ASSERT_TRUE(presolveProblemClass(ctx, &pc));
    EXPECT_EQ(pc.isLP, k.isLP);
    EXPECT_EQ(pc.numEqualities, k.constrained ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    ::testing::Values(ClassCase{"lp", false, true, -1, 1, 0, 0, 0, 1},
                      // x0^2: the automatic detection finds it convex; convex = 0 skips it.
                      ClassCase{"qp auto", true, true, -1, 0, 1, 0, 0, 1},
                      ClassCase{"qp declared convex", true, true, 1, 0, 1, 0, 0, 1},
                      ClassCase{"qp not declared convex", true, true, 0, 0, 1, 0, 0, 0},
                      ClassCase{"unconstrained", false, false, -1, 1, 0, 1, 0, 1},
                      ClassCase{"bound constrained", false, false, -1, 1, 0, 0, 1, 1}));

TEST_F(PresolveFixture, QuasiNewtonModesGetTheDenseUpperTriangle) {
    // Presolve would fix these unconstrained linear variables at a bound.
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_HESSOPT, TX_HESSOPT_BFGS);
    addVars({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    addObjective({0, 1, 2}, {1.0, 1.0, 1.0});
    assemble();
    ASSERT_EQ(analyze(), 1);
    // The objective is linear, yet a quasi-Newton matrix may fill in anywhere, so the full upper
    // triangle is laid out: 3 * 4 / 2 = 6 entries.
    ASSERT_EQ(ctx->pre_nnzH, 6);
    const std::vector<int> rows(presolvedHessRows(ctx), presolvedHessRows(ctx) + 6);
    const std::vector<int> cols(presolvedHessCols(ctx), presolvedHessCols(ctx) + 6);
    EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(cols, (std::vector<int>{0, 1, 2, 1, 2, 2}));
    // Row i holds 3 - i entries, so the starts are 0, 3, 5 and the closing 6. The array has one
    // more element than there are rows.
    EXPECT_EQ((std::vector<int64_t>(ctx->preHessRowStarts, ctx->preHessRowStarts + 4)),
              (std::vector<int64_t>{0, 3, 5, 6}));
}

// An exact Hessian keeps no copy of its pattern when presolve removed no
// variable: the presolved problem and the barrier read the host's merged one.
// A fixed variable shifts the columns, and the pattern is presolve's own.
struct HessianPatternCase {
    const char* name;
    double x1Up;  // 0 fixes x1 at its lower bound
    // Expected preHessPatternIsHost: 1 when the host's arrays are read directly, 0 when presolve
    // owns the pattern.
    int shared;
    std::vector<int> rows, cols;
};

class HessianPattern : public PresolveFixture, public ::testing::WithParamInterface<HessianPatternCase> {};

TEST_P(HessianPattern, IsTheHostsOnlyWhenNoVariableWasRemoved) {
    const HessianPatternCase& k = GetParam();
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_HESSOPT, TX_HESSOPT_EXACT);
    addVars({0.0, 0.0, 0.0}, {10.0, k.x1Up, 10.0});
    addCons({1.0}, {kInf}, {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, 1.0}});
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 0, 1.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 2, 1.0), 0);
    // This is the only term with x1. Fixing x1 drops it and renumbers x2 from 2 to 1, so (0,0),
    // (0,2), (2,2) become (0,0), (0,1), (1,1).
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 1, 2, 1.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 2, 2, 1.0), 0);
    assemble();
    ASSERT_EQ(analyze(), 1);
    const auto n = static_cast<int64_t>(k.rows.size());
    ASSERT_EQ(ctx->pre_nnzH, n) << k.name;
    EXPECT_EQ(ctx->preHessPatternIsHost, k.shared) << k.name;
    EXPECT_EQ(std::vector<int>(presolvedHessRows(ctx), presolvedHessRows(ctx) + n), k.rows) << k.name;
    EXPECT_EQ(std::vector<int>(presolvedHessCols(ctx), presolvedHessCols(ctx) + n), k.cols) << k.name;
    // From here on pointers are compared, not contents: equal entries in a separate copy would
    // fail the shared case.
    const BarrierProblem p = barrierProblem(ctx);
    EXPECT_EQ(p.nnzH, n);
    if (k.shared) {
        // Shared means that presolve's own arrays stay null, so readers should go through
        // presolvedHessRows and presolvedHessCols, which serve both cases.
        EXPECT_EQ(ctx->preHessRows, nullptr);
        EXPECT_EQ(ctx->preHessCols, nullptr);
        EXPECT_EQ(p.hessRow, ctx->hessIndexRows);
        EXPECT_EQ(p.hessCol, ctx->hessIndexCols);
    } else {
        EXPECT_EQ(p.hessRow, ctx->preHessRows);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HessianPattern,
                         ::testing::Values(HessianPatternCase{"nothing removed", 10.0, 1, {0, 0, 1, 2}, {0, 2, 2, 2}},
                                           HessianPatternCase{"x1 fixed", 0.0, 0, {0, 0, 1}, {0, 1, 1}}));

// Every allocation of presolve may fail: the call ends with -503 and the
// context can presolve again.
TEST_F(PresolveFixture, RunningOutOfMemoryAnywhereAbandonsCleanly) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_SCALE, 1);
    buildSmallLp(*this);
    assemble();
    int rc = 0;
    const long successes = analyzeThroughAllocationFailures(400, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_GT(successes, 10);
    // After the failed attempts the last call must still give the complete result: two rows plus
    // the second half of the ranged one.
    EXPECT_EQ(ctx->pre_m, 3);
}

}  // namespace
