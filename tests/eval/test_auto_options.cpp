/*
 * Checks how options left automatic become concrete values that suit the model at hand. Some tests
 * hand a made-up ProblemClass to chooseAutoValues, which fills an AutoChoices snapshot taken from
 * the context's options; others build a model through the C API and let classifyHostModel derive
 * the class. The resolveAutoOptions tests run the whole chain, whose results end in the effective
 * fields of the context and in the printed text. Options and results stay on the context, so the
 * table-driven tests call renew() first in each case, then set options, and only then take the
 * snapshot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "api/model_instance.h"
#include "eval/auto_options.h"
#include "eval/eval_fixture.h"

namespace {

// Base of the hand-made classes. Value initialisation leaves every other count and flag at 0, so
// each builder below sets only what makes its class different. The start point counts as given,
// which matters for the start strategy.
ProblemClass sized(int n, int m) {
    ProblemClass pc{};
    pc.numVars = n;
    pc.numCons = m;
    pc.startPointGiven = 1;
    return pc;
}

// Every row is an inequality and there are no bounds, so the rows alone make this a problem with
// inequalities.
ProblemClass convexQp(int n, int m) {
    ProblemClass pc = sized(n, m);
    pc.numInequalities = m;
    pc.isQP = 1;
    pc.convexity = 1;
    pc.linearlyConstrained = 1;
    return pc;
}

// Splits the rows between the two kinds and gives the odd one to the inequalities: m = 5 makes 2
// equalities and 3 inequalities. Convexity -1 marks the problem as non-convex, as opposed to 0,
// which classifyHostModel gives a QP that is not declared convex.
ProblemClass generalNlp(int n, int m) {
    ProblemClass pc = sized(n, m);
    pc.numEqualities = m / 2;
    pc.numInequalities = m - m / 2;
    pc.numBounds = n;
    pc.convexity = -1;
    return pc;
}

ProblemClass linearlyConstrainedNlp(int n, int m) {
    ProblemClass pc = generalNlp(n, m);
    pc.linearlyConstrained = 1;
    return pc;
}

// Works on its own copy, so the class passed in stays unchanged. Convexity goes back from -1 to 0,
// so the problem no longer counts as known to be non-convex.
ProblemClass withL2(ProblemClass pc) {
    pc.numL2Structures = 2;
    pc.convexity = 0;
    return pc;
}

// Counts a lower and an upper bound for each variable: n = 3000 gives 6000 bounds. Without rows it
// is also linearly constrained.
ProblemClass boundConstrained(int n) {
    ProblemClass pc = sized(n, 0);
    pc.numBounds = 2 * n;
    pc.boundConstrained = 1;
    pc.linearlyConstrained = 1;
    return pc;
}

// Convexity stays 0, and all m rows are inequalities, as in the QP builder, but here with two
// bounds for each variable.
ProblemClass mpec(int n, int m) {
    ProblemClass pc = sized(n, m);
    pc.numInequalities = m;
    pc.numBounds = 2 * n;
    pc.isMPEC = 1;
    return pc;
}

// Six equalities stand against four variables. The flag is set by hand because these classes never
// pass through classifyHostModel, which would otherwise derive it.
ProblemClass equalityHeavy() {
    ProblemClass pc = sized(4, 6);
    pc.numEqualities = 6;
    pc.numBounds = 2;
    pc.equalityHeavy = 1;
    return pc;
}

// Convexity is 1 here because classifyHostModel gives the same value to an LP without any test.
ProblemClass linearProgram() {
    ProblemClass pc = sized(10, 5);
    pc.numInequalities = 5;
    pc.isLP = 1;
    pc.convexity = 1;
    pc.linearlyConstrained = 1;
    return pc;
}

// One row of the table below. The rows are filled by position and almost every field is an int, so
// two swapped fields or values would still compile; a new field needs its value at the same place
// in every row. The four inputs after pc are not part of the class: the test writes them to the
// context, where chooseAutoValues looks them up.
struct ChoiceCase {
    const char* name;
    ProblemClass pc;
    int hessopt;
    int mipSubsolve;
    int rootRelaxation;
    int algorithmOption;
    // expected values
    int algorithm, barMurule, barInitpt, barDirectinterval, barMaxcorrectors, barSwitchrule, barPenaltycons,
        barPenaltyrule, linsolver, maxit, restarts, actQpalg, linesearch;
};

// Every option automatic; the values the rules give for each class.
const ChoiceCase kChoiceCases[] = {
    {"convex QP with inequalities below 5000 rows and columns", convexQp(2999, 2000), 1, 0, 0, 0,  //
     1, 4, 1, 0, 5, 2, 0, 2, 2, 10000, 0, 1, 1},
    {"convex QP with inequalities at 5000 rows and columns", convexQp(3000, 2000), 1, 0, 0, 0,  //
     1, 4, 1, 0, 5, 2, 0, 2, 5, 10000, 0, 1, 1},
    {"non-convex NLP with the product Hessian", generalNlp(10, 5), 5, 0, 0, 0,  //
     2, 1, 3, 10, 0, 2, 0, 2, 4, 10000, 3, 1, 1},
    {"mixed-integer node of 1500 rows and columns never switches to the feasibility phase", generalNlp(1000, 500),
     1, 1, 0, 0,  //
     1, 4, 3, 10, 1, 0, 0, 2, 4, 3000, 0, 1, 1},
    {"mixed-integer node with linear rows switches aggressively", linearlyConstrainedNlp(1000, 500), 1, 1, 0, 0,  //
     1, 4, 3, 10, 1, 3, 0, 2, 4, 3000, 0, 1, 1},
    {"root relaxation of 2000 rows and columns", generalNlp(1200, 800), 1, 1, 1, 0,  //
     1, 4, 3, 10, 1, 2, 0, 2, 2, 3000, 3, 1, 1},
    {"L2 constraints take the direct method even with Hessian products", withL2(generalNlp(6, 2)), 5, 0, 0, 0,  //
     1, 4, 3, 10, 1, 2, 0, 2, 2, 10000, 3, 1, 1},
    {"bound constrained with L-BFGS, 3000 variables", boundConstrained(3000), 6, 0, 0, 0,  //
     1, 4, 3, 10, 5, 0, 0, 2, 2, 10000, 3, 2, 2},
    {"MPEC with finite-difference products", mpec(4, 2), 4, 0, 0, 0,  //
     2, 1, 3, 10, 0, 2, 0, 2, 4, 10000, 3, 1, 1},
    {"equality-heavy problem penalises its constraints", equalityHeavy(), 1, 0, 0, 0,  //
     1, 4, 3, 10, 1, 0, 2, 2, 2, 10000, 3, 1, 1},
    {"LP under the active-set algorithm leaves the barrier rules alone", linearProgram(), 1, 0, 0, 3,  //
     3, 0, 0, 10, 1, 2, -1, 0, 4, 10000, 0, 1, 1},
};

using AutoOptions = EvalContext;

// The rows pair up to show where a rule turns. For example, 2999 + 2000 = 4999 rows and columns
// give linsolver 2, while 3000 + 2000 = 5000 give 5 with all other values equal. In the same way,
// the two nodes of 1500 differ in linear rows only, and barSwitchrule moves from 0 to 3.
TEST_F(AutoOptions, ChooseAutoValuesFollowsTheRulesForEachProblemClass) {
    for (const ChoiceCase& k : kChoiceCases) {
        SCOPED_TRACE(k.name);
        // Needed because chooseAutoValues also writes options.xtol_iters on the context; without a
        // fresh one, the next case would find that option already set and no longer automatic.
        renew();
        ctx->effectiveHessopt = k.hessopt;
        ctx->roleMipSubsolve = k.mipSubsolve;
        ctx->rootRelaxation = k.rootRelaxation;
        ctx->options.algorithm = k.algorithmOption;
        // The snapshot copies the options as they are now, so options.algorithm has to be set
        // before it.
        AutoChoices c = autoChoicesFromOptions(ctx);
        chooseAutoValues(ctx, k.pc, c);
        // Hessian options 4 and 5 lead to algorithm 2 in this table, except for the class with L2
        // structures, which stays with 1. An explicit choice, such as the 3 of the LP row, is
        // kept.
        EXPECT_EQ(c.algorithm, k.algorithm);
        EXPECT_EQ(c.barMurule, k.barMurule);
        EXPECT_EQ(c.barInitpt, k.barInitpt);
        EXPECT_EQ(c.barDirectinterval, k.barDirectinterval);
        EXPECT_EQ(c.barMaxcorrectors, k.barMaxcorrectors);
        EXPECT_EQ(c.barSwitchrule, k.barSwitchrule);
        EXPECT_EQ(c.barPenaltycons, k.barPenaltycons);
        EXPECT_EQ(c.barPenaltyrule, k.barPenaltyrule);
        EXPECT_EQ(c.linsolver, k.linsolver);
        // The three rows with mipSubsolve set expect 3000 iterations, the root relaxation
        // included; the others expect 10000.
        EXPECT_EQ(c.maxit, k.maxit);
        EXPECT_EQ(c.restarts, k.restarts);
        EXPECT_EQ(c.actQpalg, k.actQpalg);
        EXPECT_EQ(c.linesearch, k.linesearch);
        // Every class: the same fixed fallbacks.
        EXPECT_EQ(c.blasoption, 1);
        EXPECT_DOUBLE_EQ(c.barInitmu, 0.1);
        EXPECT_DOUBLE_EQ(c.barSlackboundpush, 0.1);
        EXPECT_EQ(c.ncvxQcqpInit, 0);
        EXPECT_EQ(c.barLinsys, -1) << "the barrier initialisation picks the system form";
        // Checked on the context because this value is not carried by AutoChoices.
        EXPECT_EQ(ctx->options.xtol_iters, 3);
        // Choosing values is silent here; the list of changes is the work of printAutoChange,
        // which this test does not call.
        EXPECT_EQ(puts.take(), "");
    }
}

// Without a start point the strategy is 2, unless callbacks are present and eval_cost is 0, which
// gives 1; with eval_cost 1 the same callbacks give 2 again. A given start point, or
// ncvx_qcqp_init 2, also leads to 1. The step tolerance count drops from 3 to 1 in the one row
// with integer variables.
TEST_F(AutoOptions, StartStrategyAndStepToleranceFollowTheProblem) {
    struct Case {
        const char* name;
        int startPointGiven, callbacks, evalCost, ncvx, integer;
        int initptStrategy, xtolIters;
    } cases[] = {
        {"no start point, model given as data", 0, 0, 0, -1, 0, 2, 3},
        {"no start point, costly callbacks", 0, 1, 0, -1, 0, 1, 3},
        {"no start point, inexpensive callbacks", 0, 1, 1, -1, 0, 2, 3},
        {"start point given", 1, 0, 0, -1, 1, 1, 1},
        {"non-convex quadratic start strategy", 0, 0, 0, 2, 0, 1, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        // All cases share one small convex QP, so a difference in the result can come only from
        // the fields and options set below.
        ProblemClass pc = convexQp(3, 1);
        pc.startPointGiven = k.startPointGiven;
        pc.numCallbackStructures = k.callbacks;
        pc.hasIntegerVars = k.integer;
        ctx->options.eval_cost = k.evalCost;
        ctx->options.ncvx_qcqp_init = k.ncvx;
        AutoChoices c = autoChoicesFromOptions(ctx);
        chooseAutoValues(ctx, pc, c);
        EXPECT_EQ(c.initptStrategy, k.initptStrategy);
        EXPECT_EQ(ctx->options.xtol_iters, k.xtolIters);
    }
}

// A value the user set must survive, whatever the problem class would suggest: here maxit stays 7,
// although the rules give 10000 to an ordinary non-convex problem.
TEST_F(AutoOptions, NothingAutomaticChangesNothing) {
    // Each option gets an explicit value, since one left automatic would be filled in and show up
    // as a difference. An option newly added to AutoChoices needs a line here too.
    OptionsBlock& o = ctx->options;
    o.algorithm = 2;
    o.bar_murule = 3;
    o.bar_initpt = 2;
    o.bar_penaltyrule = 1;
    o.bar_penaltycons = 0;
    o.bar_switchrule = 3;
    o.act_qpalg = 2;
    o.maxit = 7;
    o.linsolver = 5;
    o.linesearch = 2;
    o.xtol_iters = 4;
    o.bar_initmu = 0.5;
    o.bar_directinterval = 3;
    o.bar_maxcorrectors = 2;
    o.bar_slackboundpush = 0.25;
    o.bar_linsys = 1;
    o.restarts = 2;
    o.ncvx_qcqp_init = 0;
    o.blasoption = 0;
    o.initpt_strategy = 1;
    ctx->effectiveHessopt = 1;
    const AutoChoices before = autoChoicesFromOptions(ctx);
    AutoChoices c = before;
    chooseAutoValues(ctx, generalNlp(4, 2), c);
    // Comparing the bytes covers every field at once, so a field that gets changed cannot be
    // missed because nobody listed it.
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
    // Needs its own check, as xtol_iters is changed in the options and would not show in the
    // comparison of the two snapshots.
    EXPECT_EQ(o.xtol_iters, 4);
}

TEST_F(AutoOptions, LinearSolverCallbackWarnsOutsideTheInteriorPointMethods) {
    static int dummyRoutine = 0;
    // The address only makes the pointer non-null. It points to an int and not to code, so nothing
    // in this test may go on to a solve that would call it.
    ctx->linsolverRoutine = reinterpret_cast<decltype(ctx->linsolverRoutine)>(&dummyRoutine);
    // Algorithm 1 can use the callback and prints nothing; algorithm 3 cannot and prints the
    // two-line warning. One context serves both passes, because take() empties the captured text
    // after each.
    for (int algorithm : {1, 3}) {
        SCOPED_TRACE(algorithm);
        ctx->options.algorithm = algorithm;
        AutoChoices c = autoChoicesFromOptions(ctx);
        chooseAutoValues(ctx, generalNlp(4, 2), c);
        const std::string expected = algorithm == 3 ? "WARNING: linear solver callback option not yet available for "
                                                      "this algorithm choice.\n         Using internal linear solver.\n"
                                                    : "";
        EXPECT_EQ(puts.take(), expected);
    }
    // Cleared before TearDown, so that TX_free does not see the made-up address.
    ctx->linsolverRoutine = nullptr;
}

// Three things decide what is printed: the output level, which options are still automatic, and
// the quiet flag. The context is kept throughout, and each step changes one of them.
TEST_F(AutoOptions, ChangesArePrintedFromOutlevFourOnly) {
    ctx->effectiveHessopt = 1;
    // The chosen values stay in the local c and are not written back to the options it was taken
    // from. That is why a later run still sees those options as automatic and reports them again.
    const auto run = [&] {
        AutoChoices c = autoChoicesFromOptions(ctx);
        chooseAutoValues(ctx, convexQp(20, 10), c);
        printAutoChange(ctx, c);
        return puts.take();
    };
    ctx->options.outlev = 3;
    EXPECT_EQ(run(), "");

    ctx->options.outlev = 4;
    // The hessopt line compares options.hessopt with the effectiveHessopt of 1 set above, a value
    // the choice step takes as given. The lines follow the alphabetical order of the option names.
    EXPECT_EQ(run(),
              "Tarvex changing algorithm from AUTO to 1.\n"
              "Tarvex changing blasoption from AUTO to 1.\n"
              "Tarvex changing bar_initpt from AUTO to 1.\n"
              "Tarvex changing bar_murule from AUTO to 4.\n"
              "Tarvex changing bar_penaltycons from AUTO to 0.\n"
              "Tarvex changing bar_penaltyrule from AUTO to 2.\n"
              "Tarvex changing bar_switchrule from AUTO to 2.\n"
              "Tarvex changing hessopt from AUTO to 1.\n"
              "Tarvex changing initpt_strategy from AUTO to 1.\n"
              "Tarvex changing linesearch from AUTO to 1.\n"
              "Tarvex changing linsolver from AUTO to 2.\n");

    // Only the options left automatic are reported; the active-set method
    // reports its QP algorithm instead of the barrier options.
    ctx->options.algorithm = 3;
    // Value 1 is reported as INTERNAL and is still replaced by a concrete solver, here 4, so it
    // keeps its line. The explicit algorithm and hessopt lose theirs.
    ctx->options.linsolver = 1;
    ctx->options.hessopt = 1;
    EXPECT_EQ(run(),
              "Tarvex changing act_qpalg from AUTO to 1.\n"
              "Tarvex changing blasoption from AUTO to 1.\n"
              "Tarvex changing initpt_strategy from AUTO to 1.\n"
              "Tarvex changing linesearch from AUTO to 1.\n"
              "Tarvex changing linsolver from INTERNAL to 4.\n");

    // The quiet flag wins even though outlev is still 4.
    ctx->quietCharacteristics = 1;
    EXPECT_EQ(run(), "");
}

// ---------------------------------------------------------------- class of a host's model

TEST_F(AutoOptions, HostModelClassCountsBoundsConstraintsAndStructure) {
    // Bounds of this size count as infinite. So x0 adds two bounds, x1 none, and the fixed x2 two
    // more, which makes the 4 expected below; x2 is counted in numFixedVars as well.
    const double inf = 1e20;
    // x0 in [0, 1], x1 free, x2 fixed at 2; one equality and one ranged row.
    addVars({0, -inf, 2}, {1, inf, 2});
    // Row 0 has equal limits of 1 and counts as an equality. Row 1 runs from -1 to 4 and counts as
    // one inequality, although both its sides are finite.
    addLinearCons({1, -1}, {1, 4});
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, 1.0), 0);
    ProblemClass pc{};
    classifyHostModel(ctx, &pc);
    EXPECT_EQ(pc.numVars, 3);
    EXPECT_EQ(pc.numCons, 2);
    EXPECT_EQ(pc.numEqualities, 1);
    EXPECT_EQ(pc.numInequalities, 1);
    EXPECT_EQ(pc.numBounds, 4);
    EXPECT_EQ(pc.numFixedVars, 1);
    EXPECT_TRUE(pc.isLP && pc.linearlyConstrained);
    EXPECT_FALSE(pc.isQP || pc.isQCQP || pc.isMPEC || pc.unconstrained || pc.boundConstrained);
    EXPECT_EQ(pc.convexity, 1) << "an LP is convex without a test";
    EXPECT_FALSE(pc.equalityHeavy);
    // addVars was called without start values.
    EXPECT_FALSE(pc.startPointGiven);

    // A quadratic objective makes it a QP, convex only when declared so.
    const int i0 = 0;
    const double two = 2.0;
    ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 1, &i0, &i0, &two), 0);
    // The same pc is filled again, so flags from the last call have to be cleared and not just
    // added to: isLP must be gone once the objective is quadratic.
    classifyHostModel(ctx, &pc);
    EXPECT_TRUE(pc.isQP && !pc.isLP);
    EXPECT_EQ(pc.convexity, 0);
    // Declaring the model convex is what turns the value from 0 to 1; the objective itself has not
    // changed.
    ctx->options.convex = 1;
    classifyHostModel(ctx, &pc);
    EXPECT_EQ(pc.convexity, 1);

    // A quadratic constraint makes it a QCQP.
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 0, 1, 1.0), 0);
    classifyHostModel(ctx, &pc);
    // The three classes exclude each other, so isQP has to go when isQCQP comes, even though the
    // objective is still quadratic. One quadratic row also ends linearlyConstrained.
    EXPECT_TRUE(pc.isQCQP && !pc.isQP && !pc.linearlyConstrained);
}

TEST_F(AutoOptions, ProblemClassLines) {
    // Static, so that the lambdas below can use it without a capture; with a capture they would
    // not convert to the plain function pointer in Case.
    static constexpr double inf = 1e20;
    struct Case {
        const char* name;
        void (*build)(AutoOptions*);
        const char* text;
    } cases[] = {
        {"unconstrained",
         [](AutoOptions* t) {
             t->addVars({-inf, -inf}, {inf, inf});
             // Objective type 0 stands for a general nonlinear objective here. The LP case and the
             // linearly constrained case below differ in just this setting, and it alone changes
             // the class that is printed.
             t->ctx->objectiveType = 0;
         },
         "The problem is identified as unconstrained.\n"},
        {"bound constrained",
         [](AutoOptions* t) {
             // A single finite bound, the 0 below x0, is enough to leave the unconstrained class.
             t->addVars({0, -inf}, {inf, inf});
             t->ctx->objectiveType = 0;
         },
         "The problem is identified as bound constrained only.\n"},
        {"LP",
         [](AutoOptions* t) {
             t->addVars({0, 0}, {1, 1});
             t->addLinearCons({-inf}, {1});
         },
         "The problem is identified as an LP.\n"},
        {"linearly constrained nonlinear objective",
         [](AutoOptions* t) {
             t->addVars({0, 0}, {1, 1});
             t->addLinearCons({-inf}, {1});
             t->ctx->objectiveType = 0;
         },
         "The problem is linearly constrained.\n"},
        {"convex QP",
         [](AutoOptions* t) {
             t->addVars({0, 0}, {1, 1});
             t->addLinearCons({-inf}, {1});
             const int i = 1;
             const double c = 1.0;
             TX_add_obj_quadratic_struct(t->ctx, 1, &i, &i, &c);
             // Without this the model would still be a QP, but with convexity 0 and so not
             // reported as convex.
             t->ctx->options.convex = 1;
         },
         "The problem is identified as a convex QP.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        k.build(this);
        ProblemClass pc{};
        classifyHostModel(ctx, &pc);
        printProblemClass(ctx, pc);
        EXPECT_EQ(puts.take(), k.text);
        // Only the printing is silenced: the class passed in is the same as before. The next
        // renew() drops the flag with the context.
        ctx->quietCharacteristics = 1;
        printProblemClass(ctx, pc);
        EXPECT_EQ(puts.take(), "");
    }
}

// ---------------------------------------------------------------- the run's first half

TEST_F(AutoOptions, ResolveStoresEffectiveValuesOfAnLp) {
    // Start values are given, and both variables have two finite bounds, so with the one row this
    // is a small LP of 3 rows and columns.
    addVars({0, 0}, {10, 10}, {1, 1});
    addLinearCons({-1e20}, {4});
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, -1.0), 0);
    // A value that does not suit an LP, set so that the switch to the exact Hessian, value 1, can
    // be seen in the output and in the effective field.
    ctx->effectiveHessopt = 2;
    ctx->options.initpenalty = 25.0;
    // This and the return code below play the part of leftovers from an earlier run. A new run has
    // to clear both, or it would begin as if it had already stopped.
    ctx->stoppedAtFstopval = 1;
    ctx->work.returnCode = -400;
    ASSERT_EQ(resolveAutoOptions(ctx), 0);
    // The option changed by the host is listed before the run's own changes.
    EXPECT_EQ(puts.take(),
              "initpenalty              25\n"
              "Tarvex changing hessopt to exact (because the problem is an LP).\n"
              "The problem is identified as an LP.\n");
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(ctx->stoppedAtFstopval, 0);
    EXPECT_EQ(ctx->restartKind, 1);
    // The largest finite double, so the error starts out as bad as it can be until a run has
    // computed one.
    EXPECT_EQ(ctx->finalOptError, 1.7976931348623157e308);
    EXPECT_EQ(ctx->effectiveHessopt, 1);
    // The values from here on match the small convex QP row of the choice table: algorithm 1,
    // start rule 1, barrier rule 4, interval 0, 5 correctors, and linsolver 2 because 3 is below
    // 5000.
    EXPECT_EQ(ctx->effectiveAlgorithm, 1);
    EXPECT_EQ(ctx->effectiveBarInitpt, 1);
    EXPECT_EQ(ctx->effectiveBarMurule, 4);
    EXPECT_EQ(ctx->effectiveBarDirectinterval, 0);
    EXPECT_EQ(ctx->effectiveBarMaxcorrectors, 5);
    EXPECT_EQ(ctx->effectiveLinsolver, 2);
    EXPECT_EQ(ctx->effectiveBlas, 1);
    EXPECT_EQ(ctx->effectiveBarLinsys, -1);
    EXPECT_EQ(ctx->effectiveRestarts, 0);
    // Takes over initpenalty; a new context has 10 here.
    EXPECT_DOUBLE_EQ(ctx->crossoverPenalty, 25.0);
    // No L2 structures in the model, so the automatic cone option resolves to off.
    EXPECT_EQ(ctx->options.bar_conic_enable, 0);
    EXPECT_EQ(ctx->options.xtol_iters, 3);
    EXPECT_TRUE(ctx->problemClass.isLP);
}

// Explicit options that do not fit the algorithm or the model are replaced, some with a warning
// and some without. The last four columns are the values in force afterwards, so a correction that
// is printed but not applied would fail as well.
TEST_F(AutoOptions, CorrectionsOfCombinationsTheAlgorithmCannotUse) {
    const double inf = 1e20;
    struct Case {
        const char* name;
        bool bounded;      // x0 >= 0, else free variables
        bool constrained;  // one equality row
        void (*options)(TX_context*);
        const char* warning;  // "" for none
        int murule, linesearch, conic, penaltycons;
    } cases[] = {
        {"bar_murule 4 under the CG method", true, true,
         [](TX_context* c) {
             // Rule 4 is what the automatic choice gives to the direct method, but the CG method
             // has to fall back to 1.
             c->options.algorithm = 2;
             c->options.bar_murule = 4;
         },
         "WARNING: Option bar_murule=4 not valid for Interior/CG algorithm.\n"
         "         Switching to bar_murule=1.\n",
         1, 1, 0, 0},
        {"quiet set-up keeps the correction silent", true, true,
         [](TX_context* c) {
             // The flag takes away the message only; barrier rule 4 still becomes 1.
             c->options.algorithm = 2;
             c->options.bar_murule = 4;
             c->quietCharacteristics = 1;
         },
         "", 1, 1, 0, 0},
        {"no inequality and no bound: monotone rule without a word", false, true,
         [](TX_context* c) { c->options.bar_murule = 5; }, "", 1, 1, 0, 0},
        {"weak Wolfe on a constrained problem", true, true, [](TX_context* c) { c->options.linesearch = 3; },
         "WARNING:  The weak Wolfe linesearch option is currently only available for\n"
         "          unconstrained models. Changing 'linesearch' from 3 to AUTO.\n",
         4, 0, 0, 0},
        {"weak Wolfe under the CG method", false, false,
         [](TX_context* c) {
             // The model is unconstrained this time, so the warning names the algorithm and not
             // the constraints as the reason.
             c->options.linesearch = 3;
             c->options.algorithm = 2;
         },
         "WARNING:  The weak Wolfe linesearch option is currently only available for\n"
         "          the Interior/Direct algorithm. Changing 'linesearch' from 3 to AUTO.\n",
         1, 0, 0, 0},
        {"weak Wolfe unconstrained under the direct method", false, false,
         [](TX_context* c) { c->options.linesearch = 3; }, "", 1, 3, 0, 0},
        {"cone method under the active-set algorithm", true, true,
         [](TX_context* c) {
             // Algorithm 3 leaves the barrier choices alone, which is why the row expects barrier
             // rule 0 and penaltycons still automatic at -1, while the cone option is actively set
             // back to 0.
             c->options.algorithm = 3;
             c->options.bar_conic_enable = 1;
         },
         "WARNING: Option bar_conic_enable=1 not valid for algorithm=3.\n"
         "         Switching to bar_conic_enable=0.\n",
         0, 1, 0, -1},
        {"penalised equalities without equalities", true, false, [](TX_context* c) { c->options.bar_penaltycons = 3; },
         "", 4, 2, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        // x1 is always free, so the bounded flag decides alone whether the model has any bound.
        // Start values keep the start point rules out of the comparison.
        addVars({k.bounded ? 0.0 : -inf, -inf}, {inf, inf}, {1, 1});
        if (k.constrained) addLinearCons({1}, {1});
        // Makes the objective a general nonlinear one, so that no case is treated as an LP.
        ctx->objectiveType = 0;
        ctx->effectiveHessopt = 1;
        k.options(ctx);
        ASSERT_EQ(resolveAutoOptions(ctx), 0);
        const std::string text = puts.take();
        // The warning is searched for and not compared whole, since the same text also holds the
        // lines on changed options and the problem class. Cases with an empty warning must show no
        // warning at all.
        if (*k.warning)
            EXPECT_NE(text.find(k.warning), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        EXPECT_EQ(ctx->effectiveBarMurule, k.murule);
        // A rejected weak Wolfe choice ends as 0, the automatic value itself, and not as one of
        // the 1 or 2 the other rows get from the rules.
        EXPECT_EQ(ctx->effectiveLinesearch, k.linesearch);
        EXPECT_EQ(ctx->options.bar_conic_enable, k.conic);
        // Penalised equalities are switched off, from 3 to 0, when the model has no equality row.
        EXPECT_EQ(ctx->effectiveBarPenaltycons, k.penaltycons);
    }
}

TEST_F(AutoOptions, ConeMethodForL2StructuresUnderTheDirectMethod) {
    // ||(x0, x1)|| <= 1
    addVars({-1e20, -1e20}, {1e20, 1e20});
    // The row starts empty and gets only the L2 structure. Each of its two coordinates holds one
    // variable with coefficient 1, so the norm is taken of (x0, x1) itself.
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 1.0), 0);
    const int coords[] = {0, 1}, vars[] = {0, 1};
    const double coefs[] = {1.0, 1.0};
    ASSERT_EQ(TX_add_con_L2norm(ctx, 0, 2, 2, coords, vars, coefs, nullptr), 0);
    // Hessian products would lead to algorithm 2 for an ordinary nonlinear model, as in the choice
    // table, so a result of 1 shows that the L2 structure takes precedence.
    ctx->effectiveHessopt = 5;
    ASSERT_EQ(resolveAutoOptions(ctx), 0);
    EXPECT_EQ(ctx->problemClass.numL2Structures, 1);
    EXPECT_EQ(ctx->effectiveAlgorithm, 1) << "the direct method even with Hessian products";
    // Turned on by the run itself, since the test leaves the option at its default.
    EXPECT_EQ(ctx->options.bar_conic_enable, 1);
}

// A value of -1 leaves the level or the tightening automatic. Automatic tightening is 1, but 0
// under algorithm 3 or at level 1; an explicit 3 is kept. Turning presolve off beats all of this:
// level 2 and tightening 3 both end as 0.
TEST_F(AutoOptions, PresolveOptionsResolve) {
    struct Case {
        const char* name;
        int presolve, algorithm, level, tighten;
        bool generalCon;
        int effLevel, effTighten, effInitpt, effSubstitution;
    } cases[] = {
        {"presolve off, all automatic", 0, 0, -1, -1, false, 0, 0, 2, 2},
        {"presolve on, all automatic", 1, 0, -1, -1, false, 2, 1, 2, 2},
        {"active-set algorithm", 1, 3, -1, -1, false, 2, 0, 2, 0},
        {"first level only", 1, 0, 1, -1, false, 1, 0, 2, 2},
        {"a general constraint stops substitution", 1, 0, -1, 3, true, 2, 3, 2, 0},
        {"presolve off overrides explicit values", 0, 0, 2, 3, false, 0, 0, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        addVars({0, 0}, {1, 1});
        addLinearCons({-1e20, 0}, {1, 1});
        // Written straight to the context to make the second row a general constraint. Its linear
        // coefficients are still there, so it is the type alone that stops substitution, from 2 to
        // 0.
        if (k.generalCon) ctx->conType[1] = 0;
        ctx->options.presolve = k.presolve;
        ctx->options.algorithm = k.algorithm;
        ctx->options.presolve_level = k.level;
        ctx->options.presolveop_tighten = k.tighten;
        // Reads the options and the model directly, so no class and no automatic choices have to
        // be worked out first.
        resolvePresolveAuto(ctx);
        EXPECT_EQ(ctx->effectivePresolveLevel, k.effLevel);
        EXPECT_EQ(ctx->effectivePresolveTighten, k.effTighten);
        EXPECT_EQ(ctx->effectivePresolveInitpt, k.effInitpt);
        // Follows the algorithm and the row types and not the presolve switch: with presolve off
        // it is still 2.
        EXPECT_EQ(ctx->effectivePresolveSubstitution, k.effSubstitution);
    }
}

TEST_F(AutoOptions, VariablePredicates) {
    addVars({0, 0, 0}, {1, 1, 1});
    // Checked before any property is set, so that the 1 at the end can come only from the
    // properties given below.
    EXPECT_EQ(anyLinearVar(ctx), 0);
    const int types[] = {0, 1, 2};
    ASSERT_EQ(TX_set_var_types_all(ctx, types), 0);
    EXPECT_EQ(isIntegerVar(ctx, 0), 0);
    // Types 1 and 2 both count as integer, so code that needs to tell them apart cannot rely on
    // this predicate.
    EXPECT_EQ(isIntegerVar(ctx, 1), 1);
    EXPECT_EQ(isIntegerVar(ctx, 2), 1);
    const int properties[] = {0, 1, 0};
    ASSERT_EQ(TX_set_var_properties_all(ctx, properties), 0);
    EXPECT_EQ(isLinearVar(ctx, 0), 0);
    // x1 is both integer and linear by now; type and property are stored apart, and setting one
    // leaves the other as it was.
    EXPECT_EQ(isLinearVar(ctx, 1), 1);
    EXPECT_EQ(anyLinearVar(ctx), 1);
}

// These starting values are what the resolve tests move away from: 0 means that no choice has been
// made yet, and a crossover penalty other than 10 comes from initpenalty.
TEST_F(AutoOptions, NewContextHasNoAlgorithmChosen) {
    EXPECT_EQ(ctx->effectiveAlgorithm, 0);
    EXPECT_EQ(ctx->effectiveBarMurule, 0);
    EXPECT_EQ(ctx->effectiveBarInitpt, 0);
    EXPECT_DOUBLE_EQ(ctx->crossoverPenalty, 10.0);
}

}  // namespace
