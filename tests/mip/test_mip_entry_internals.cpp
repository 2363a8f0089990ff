// Pieces of the mixed-integer entry on assembled shared models: the problem
// flags, the choice of the strategy transform, the start-point shifts, the
// resolution of the automatic options, and running out of memory anywhere in
// a solve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/services.h"
#include "mip/mip_entry.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// Drives the steps of the mixed-integer entry one at a time, by writing straight into a context
// and reading back flags, options and printed text. One fixture owns the context and its captured
// output; a derived one adds a call that resolves the automatic options for a chosen problem
// class. Printed text is compared whole in several places, so whatever the setup printed has to be
// taken out of the capture first. The last two tests run whole solves instead and let an
// allocation fail later on each pass, until a solve gets through.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Owns the context of the running test. A test may call use() again, as the one on the problem
// flags does: the previous context is freed first, and the last one is left to TearDown.
struct Entry : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void use(const char* name) {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        // The callback is registered with one context, so a new context has to be given it again
        // or the capture would stay empty.
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void assemble() {
        ASSERT_EQ(TX_update(ctx), 0);
        // Drops what assembling printed, so that the next take() returns the text of the step
        // under test alone.
        puts.take();
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
};

// ---- problem flags ----

TEST_F(Entry, ConvexityOfTheNonlinearPartsAsDeclared) {
    use("T1");
    assemble();
    // A linear model counts as convex with no curvature declared here, unlike T7 below, where a
    // missing declaration gives 0.
    EXPECT_EQ(mipProblemFlags(ctx).linear, 1);
    EXPECT_EQ(mipProblemFlags(ctx).convex, 1);

    use("T7");  // minimises a quadratic; x^2 + y1 <= 4
    assemble();
    MipProblemFlags f = mipProblemFlags(ctx);
    EXPECT_EQ(f.linear, 0);
    EXPECT_EQ(f.convex, 0) << "nothing declared";
    // The objective and the nonlinear row both need a declaration; 1 stands for convex and -1 for
    // concave. The test writes the fields directly, so the flags have to be worked out afresh on
    // each call.
    ctx->objectiveCurvature = 1;
    ctx->conCurvature[0] = 1;
    EXPECT_EQ(mipProblemFlags(ctx).convex, 1);
    ctx->objectiveGoal = TX_OBJGOAL_MAXIMIZE;
    EXPECT_EQ(mipProblemFlags(ctx).convex, 0) << "a convex objective maximised";
    ctx->objectiveGoal = TX_OBJGOAL_MINIMIZE;
    // The bound kinds used here are 1 for a lower bound, 2 for an upper one and 3 for both. A
    // convex function bounded below need not leave a convex region: x^2 >= 1 falls apart into x <=
    // -1 and x >= 1. Once the curvature is -1, the same kind passes.
    ctx->conBoundKinds[0] = 1;  // lower bound only
    EXPECT_EQ(mipProblemFlags(ctx).convex, 0);
    ctx->conCurvature[0] = -1;
    EXPECT_EQ(mipProblemFlags(ctx).convex, 1) << "a concave row bounded below";
    // The upper side would need a convex function and the lower side a concave one, which a
    // nonlinear row cannot be at once.
    ctx->conBoundKinds[0] = 3;
    EXPECT_EQ(mipProblemFlags(ctx).convex, 0) << "a nonlinear range row";
    // The row is convex and bounded above again, so the 0 that follows can come from the
    // objective's 2 alone. A check for any nonzero curvature would let it pass.
    ctx->conBoundKinds[0] = 2;
    ctx->conCurvature[0] = 1;
    ctx->objectiveCurvature = 2;  // the older loader's "non-convex"
    EXPECT_EQ(mipProblemFlags(ctx).convex, 0);
    ctx->objectiveCurvature = 1;
    // Only the count is raised, with no pair behind it, and it goes back to 0 before the fixture
    // frees the context.
    ctx->numCompPairs = 1;
    f = mipProblemFlags(ctx);
    EXPECT_EQ(f.linear, 0);
    EXPECT_EQ(f.convex, 0) << "complementarity pairs";
    ctx->numCompPairs = 0;
}

// ---- strategy transform ----

TEST_F(Entry, TheStrategyTransformRunsOnlyWhenAStrategyAsksForIt) {
    use("T2");
    EXPECT_EQ(checkIntVarStrategy(ctx), 0);
    ctx->options.mip_intvar_strategy = 1;
    EXPECT_EQ(checkIntVarStrategy(ctx), 1);
    // The model-wide option is off again, so the next 1 comes from the strategy of variable 0.
    ctx->options.mip_intvar_strategy = 0;
    ASSERT_EQ(TX_set_mip_intvar_strategy(ctx, 0, TX_MIP_INTVAR_STRATEGY_MPEC), 0);
    EXPECT_EQ(checkIntVarStrategy(ctx), 1);
    ctx->isLeastSquares = 1;
    EXPECT_EQ(checkIntVarStrategy(ctx), 1) << "a variable's own strategy applies";
    // On a least-squares model the model-wide option is refused with a warning and set back to 0.
    // This call then returns 0, even though variable 0 still has the strategy that gave 1 just
    // before.
    ctx->options.mip_intvar_strategy = 2;
    puts.take();
    EXPECT_EQ(checkIntVarStrategy(ctx), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: Option mip_intvar_strategy=2 is not valid when solving a least-squares model.\n"
              "         This option setting will be ignored.\n");
    EXPECT_EQ(ctx->options.mip_intvar_strategy, 0);
    ctx->isLeastSquares = 0;
}

TEST(OlderMipSettings, PrioritiesOfContinuousVariablesAreZeroAndStrategiesCountEveryStore) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    ASSERT_EQ(mipmodels::loadOlderT1(ctx), 0);
    // Changed in the context itself, so that the setters below meet a variable that can take
    // neither a priority nor a strategy.
    ctx->varTypes[2] = TX_VARTYPE_CONTINUOUS;
    const int priorities[] = {3, 0, 5};
    EXPECT_EQ(TXR_mip_set_branching_priorities(ctx, priorities), 0);
    // The 5 given for the continuous variable is stored as 0. The count covers nonzero stored
    // priorities, so {3, 0, 0} gives 1.
    EXPECT_EQ(std::vector<int32_t>(ctx->branchPriorities, ctx->branchPriorities + 3), (std::vector<int32_t>{3, 0, 0}));
    EXPECT_EQ(ctx->branchPriorityCount, 1);
    // A null array withdraws the priorities: the stored array goes and the count returns to 0.
    EXPECT_EQ(TXR_mip_set_branching_priorities(ctx, nullptr), 0);
    EXPECT_EQ(ctx->branchPriorities, nullptr);
    EXPECT_EQ(ctx->branchPriorityCount, 0);

    EXPECT_EQ(ctx->intVarStrategies, nullptr);
    // Skipping is not an error, and the call still creates the array, with -1 for a variable that
    // has no strategy of its own.
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 2, 1), 0) << "continuous: skipped";
    EXPECT_EQ(std::vector<int32_t>(ctx->intVarStrategies, ctx->intVarStrategies + 3),
              (std::vector<int32_t>{-1, -1, -1}));
    // Code 1 relaxes and code 2 asks for the complementarity form. Storing 1 twice for variable 0
    // counts 2, and overwriting variable 1's 2 with 0 leaves that count at 1. The counts therefore
    // do not tell how many variables have a strategy now.
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 0, 1), 0);
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 0, 1), 0);
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 1, 2), 0);
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 1, 0), 0);
    EXPECT_EQ(ctx->relaxStrategyCount, 2);
    EXPECT_EQ(ctx->mpecStrategyCount, 1) << "never lowered";
    EXPECT_EQ(std::vector<int32_t>(ctx->intVarStrategies, ctx->intVarStrategies + 3), (std::vector<int32_t>{1, 0, -1}));
    EXPECT_EQ(TXR_free(&ctx), 0);
}

// ---- start point ----

TEST_F(Entry, MisqpStartPointsAreClippedAndRoundedInsideTheBounds) {
    use("T7");  // x in [0,5] continuous, y1 and y2 integer in [0,4]
    assemble();
    struct Case {
        std::vector<double> lo, up, x, shifted;
        const char* line;
    };
    // The printed number covers moves onto a bound, not rounding. In the second case -1 goes to 0
    // and 9 to 4, which makes 2 variables, while 2.51 becomes 3 uncounted. The first case rounds
    // two values and must print nothing.
    const Case cases[] = {
        {{0, 0, 0}, {5, 4, 4}, {2.5, 2.5, 1.5}, {2.5, 2, 1}, ""},  // ties go down
        {{0, 0, 0},
         {5, 4, 4},
         {-1, 2.51, 9},
         {0, 3, 4},
         "MISQP solver shifted start point to satisfy bounds (2 variables).\n"},
        // 2 is below 2.2; 3.7 is clipped to 3.5 first, which rounds down
        {{0, 2.2, 0},
         {5, 4, 3.5},
         {1, 2.5, 3.7},
         {1, 3, 3},
         "MISQP solver shifted start point to satisfy bounds (1 variable).\n"},
        {{0, 0, 0}, {5, 3.5, 4}, {1, 3.5, 1}, {1, 3, 1}, ""},  // the tie's lower integer
        {{0, 0, 0},
         {5, 4, 4},
         {6, 1, 1},
         {5, 1, 1},
         "MISQP solver shifted start point to satisfy bounds (1 variable).\n"},
    };
    for (const Case& c : cases) {
        // Each case overwrites all three lower and upper bounds in the assembled arrays, so
        // nothing carries over from the case before.
        std::copy(c.lo.begin(), c.lo.end(), ctx->app_xLoBnds);
        std::copy(c.up.begin(), c.up.end(), ctx->app_xUpBnds);
        std::vector<double> x = c.x;
        shiftMisqpStartPoint(ctx, x.data());
        EXPECT_EQ(x, c.shifted);
        EXPECT_EQ(puts.take(), c.line);
    }
    ctx->options.bndrange = 4.0;  // bounds of 4 and beyond are infinite
    // The last case left upper bounds of 5, 4 and 4. With this one at 3 it is the only finite
    // upper bound: 6 comes down to 3, both 9s stay, and the message counts 1 variable.
    ctx->app_xUpBnds[0] = 3.0;
    std::vector<double> x{6, 9, 9};
    shiftStartPointIntoBounds(ctx, x.data());
    EXPECT_EQ(x, (std::vector<double>{3, 9, 9}));
    EXPECT_EQ(puts.take(), "MINLP solver shifted start point to satisfy bounds (1 variable).\n");
}

// ---- automatic options ----

struct AutoOptions : Entry {
    // The resolution for a MILP or a nonlinear model with the given settings.
    std::string resolve(bool milp, int linear, int convex) {
        // T7 stays as it is and only its class flags change, so a test can ask for the choices of
        // a MILP without loading a linear model. The linear and convex arguments are passed on
        // separately and need not agree with these flags.
        ctx->isLP = milp ? 1 : 0;
        ctx->isQCQP = milp ? 0 : 1;
        resolveMipAutoOptions(ctx, linear, convex, ctx->options);
        return puts.take();
    }
    void SetUp() override {
        use("T7");
        assemble();
    }
};

TEST_F(AutoOptions, CutStrategySettlesTheCutFamilies) {
    struct Case {
        int strategy;
        int mir, clique, zerohalf, liftproject, knapsack, gomory, flowcover, probing;
    };
    // Automatic (-1) picks a level per family, 0 turns the eight off and 1 sets them to 1.
    // Strategy 2 raises five of them to 2 but leaves lift-and-project, flow cover and probing at
    // 1.
    const Case cases[] = {
        {-1, 2, 0, 0, 0, 2, 1, 2, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 1, 1, 1},
        {2, 2, 2, 2, 1, 2, 2, 1, 1},
    };
    for (const Case& c : cases) {
        // The resolution writes its results over ctx->options. Without the reset, the values found
        // for one row would look like the host's own settings in the next.
        ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
        ctx->options.mip_cut_strategy = c.strategy;
        resolve(false, 0, 1);
        const OptionsBlock& o = ctx->options;
        EXPECT_EQ(o.mip_mir, c.mir) << c.strategy;
        EXPECT_EQ(o.mip_clique, c.clique) << c.strategy;
        EXPECT_EQ(o.mip_zerohalf, c.zerohalf) << c.strategy;
        EXPECT_EQ(o.mip_liftproject, c.liftproject) << c.strategy;
        EXPECT_EQ(o.mip_knapsack, c.knapsack) << c.strategy;
        EXPECT_EQ(o.mip_gomory, c.gomory) << c.strategy;
        EXPECT_EQ(o.mip_cut_flowcover, c.flowcover) << c.strategy;
        EXPECT_EQ(o.mip_cut_probing, c.probing) << c.strategy;
    }
}

TEST_F(AutoOptions, HeuristicStrategyAndProblemClassSettleTheHeuristics) {
    struct Case {
        int strategy;
        bool milp;
        int feaspump, mpec, diving, lns, localsearch;
    };
    // The first two rows differ in the problem class alone: the feasibility pump and the mpec
    // heuristic come out as 1 for the nonlinear model and 0 for the MILP. Strategies 2 and 3
    // differ only in lns.
    const Case cases[] = {
        {-1, false, 1, 1, 0, 0, 1}, {-1, true, 0, 0, 0, 0, 1},  {0, false, 0, 0, 0, 0, 0},
        {2, false, 1, 1, 31, 0, 1}, {3, false, 1, 1, 31, 3, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
        ctx->options.mip_heuristic_strategy = c.strategy;
        // The linear argument is 0 for the MILP row too, so its different result comes from the
        // class flags in the context.
        resolve(c.milp, 0, 1);
        const OptionsBlock& o = ctx->options;
        EXPECT_EQ(o.mip_heuristic_feaspump, c.feaspump) << c.strategy;
        EXPECT_EQ(o.mip_heuristic_mpec, c.mpec) << c.strategy;
        EXPECT_EQ(o.mip_heuristic_diving, c.diving) << c.strategy;
        EXPECT_EQ(o.mip_heuristic_lns, c.lns) << c.strategy;
        EXPECT_EQ(o.mip_heuristic_localsearch, c.localsearch) << c.strategy;
        EXPECT_EQ(o.mip_heuristic_misqp, 0);
    }
}

TEST_F(AutoOptions, MethodDependentChoices) {
    ctx->options.mip_method = 4;
    resolve(true, 1, 1);
    // A reference into the context, so the checks after the second resolution read the new values
    // through it.
    const OptionsBlock& o = ctx->options;
    EXPECT_EQ(o.mip_mir, 0) << "no rounding cuts in the sequential search";
    EXPECT_EQ(o.mip_branchrule, 2);
    EXPECT_EQ(o.mip_outinterval, 10);
    EXPECT_EQ(o.mip_nodealg, 3) << "a linear model";
    EXPECT_EQ(o.mip_gomory, 1) << "a linear model";

    ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
    ctx->options.mip_method = 2;
    // Gomory cuts come out as 0 with this root algorithm, against 1 for the linear model above and
    // 2 in the automatic row of the cut table.
    ctx->options.mip_rootalg = 2;
    resolve(false, 0, 0);
    EXPECT_EQ(o.mip_branchrule, 1);
    EXPECT_EQ(o.mip_gomory, 0) << "the root is not solved by the interior point";
    EXPECT_EQ(o.mip_nodealg, 0) << "left automatic for a nonlinear model";
}

TEST_F(AutoOptions, MethodCorrectionsComeAfterTheTable) {
    ctx->options.mip_method = 2;
    // Order matters here: method 2 first gives branching rule 1, then the pairs force method 1,
    // and the rule is not worked out again for the new method.
    ctx->numCompPairs = 1;
    std::string log = resolve(false, 0, 0);
    ctx->numCompPairs = 0;
    EXPECT_TRUE(contains(log,
                         "WARNING: Option mip_method=2 not valid for problems with\n"
                         "         complementarity constraints.\n"
                         "         Switching to branch and bound method.\n"));
    EXPECT_EQ(ctx->options.mip_method, 1);
    EXPECT_EQ(ctx->options.mip_branchrule, 1) << "kept from method 2";

    ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
    // The same nonconvex arguments without the pairs: the entry now only recommends a change, and
    // method 2 stays.
    ctx->options.mip_method = 2;
    log = resolve(false, 0, 0);
    EXPECT_TRUE(contains(log,
                         "WARNING: Option mip_method=2 not intended for nonconvex problem.\n"
                         "         Recommend switching to branch and bound method.\n"));
    EXPECT_EQ(ctx->options.mip_method, 2);

    ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
    ctx->options.mip_method = 4;
    ctx->options.newpoint = 1;
    log = resolve(false, 0, 1);
    EXPECT_TRUE(contains(log,
                         "WARNING: Option newpoint=1 not valid for MIP problem.\n"
                         "         Resetting to newpoint=0.\n"));
    EXPECT_EQ(ctx->options.newpoint, 0);
}

TEST_F(AutoOptions, TheHostsValuesAreRecordedAndAMilpTakesTheExactHessian) {
    // One cut family is set by the host and the rest stay automatic. The record has to be taken
    // before anything is resolved, so it shows method 0 although the option itself ends as 1.
    ctx->options.mip_knapsack = 1;
    ctx->effectiveHessopt = TX_HESSOPT_BFGS;
    const std::string log = resolve(true, 1, 1);
    const UserMipSettings& u = ctx->userMipSettings;
    EXPECT_EQ(u.mipMethod, 0);
    EXPECT_EQ(u.mipKnapsack, 1);
    EXPECT_EQ(u.mipMir, -1);
    EXPECT_EQ(u.mipOutinterval, 0);
    EXPECT_EQ(ctx->options.mip_method, 1);
    EXPECT_TRUE(contains(log,
                         "The problem is identified as a MILP.\nTarvex changing hessopt to exact (because the "
                         "problem is a MILP).\n"));
    EXPECT_EQ(ctx->effectiveHessopt, TX_HESSOPT_EXACT);
    // A MILP has no second derivatives, so no Hessian entries may remain, although T7's own
    // objective is quadratic.
    EXPECT_EQ(ctx->app_nnzH, 0);
    EXPECT_FALSE(contains(log, "no integer variables"));
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n") << "the resolution ends with an empty line";
}

TEST_F(AutoOptions, AModelWithoutIntegerVariablesIsNamed) {
    for (int j = 0; j < ctx->app_n; ++j) ctx->varTypes[j] = TX_VARTYPE_CONTINUOUS;
    EXPECT_TRUE(
        contains(resolve(false, 0, 1), "WARNING: MINLP solver invoked, but the problem has no integer variables.\n\n"));
}

// ---- running out of memory ----

// The SQP run of mixed-integer SQP: it ends at once, with no incumbent.
void emptySqpRun(TX_context* ctx) {
    // The run leaves mipHasIncumbent alone, which is why the test below expects the
    // explored-infeasible code from the solve that gets through.
    ctx->work.returnCode = 0;
    ctx->work.statusWord = kStatusFinished;
}

// Every allocation of a solve fails in turn: each attempt ends with -503, the
// context in the error state and nothing left running or allocated (the
// sanitizer build checks), until the solve gets through. The SQP run is
// scripted: the entry and the method's frame are under test, not the
// algorithm.
TEST(MipMemory, RunningOutOfMemoryAnywhereEndsTheSolveCleanly) {
    int rc = 0;
    long failures = 0;
    setActiveSetSolveHook(&emptySqpRun);
    // The counter is the number of allocations that succeed before one fails, so each pass gets
    // one step further. If the limit of 2000 were reached, rc would still be the out-of-memory
    // code and the check after the loop would fail.
    for (; failures < 2000; ++failures) {
        TX_context* ctx = mipmodels::newContext("T7");
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 3), 0);
        // Armed around the solve alone: building the context must succeed, and the failure is
        // switched off again before the checks and TX_free.
        memorySetFailAfter(failures);
        rc = TX_solve(ctx);
        memorySetFailAfter(-1);
        if (rc != TX_RC_NO_MEMORY) {
            EXPECT_EQ(TX_free(&ctx), 0);
            break;
        }
        EXPECT_EQ(ctx->errorState, 1) << failures;
        EXPECT_EQ(ctx->solving, 0) << failures;
        EXPECT_EQ(ctx->minlpSolver, nullptr) << failures;
        // The option must be back at the host's value even when the solve was abandoned halfway.
        EXPECT_EQ(ctx->options.presolve, 1) << failures;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    setActiveSetSolveHook(nullptr);
    EXPECT_EQ(rc, TX_RC_MIP_EXPLORED_INFEAS);
    // Guards the test itself: if the injected failures had no effect, the first pass would already
    // get through and nothing would have been tried.
    EXPECT_GT(failures, 20);
}

// The same with the real SQP run, whose nested mixed-integer solve builds
// node and heuristic contexts: a failure anywhere in there ends the solve
// with -503 too, never a crash or a half-built context in use.
TEST(MipMemory, RunningOutOfMemoryInsideTheNestedSearchEndsTheSolveCleanly) {
    int rc = 0;
    long failures = 0;
    // The nested search allocates far more, so the step grows with the count. Up to 16 each value
    // is tried, then 16 is followed by 18 and 160 by 171, about one sixteenth further each time.
    for (; failures < 200000; failures += 1 + failures / 16) {
        TX_context* ctx = mipmodels::newContext("T7");
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 3), 0);
        memorySetFailAfter(failures);
        rc = TX_solve(ctx);
        memorySetFailAfter(-1);
        if (rc != TX_RC_NO_MEMORY) {
            EXPECT_EQ(TX_free(&ctx), 0);
            break;
        }
        EXPECT_EQ(ctx->errorState, 1) << failures;
        EXPECT_EQ(ctx->solving, 0) << failures;
        EXPECT_EQ(ctx->minlpSolver, nullptr) << failures;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Accepts the optimal code and the feasible ones down to -199. Running into the loop's limit
    // would leave -503 and fail the second check.
    EXPECT_LE(rc, 0);
    EXPECT_GE(rc, -199);
}

}  // namespace
