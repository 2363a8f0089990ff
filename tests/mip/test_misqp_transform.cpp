// Mixed-integer SQP and the integer-variable strategy transform through the
// solve call: the relaxed and complementarity copies of a model on their
// child context, and the single SQP run with the codes it maps to. SQP runs
// are scripted through the active-set hook where a test needs an outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/services.h"
#include "mip/intvar_transform.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// Runs solves on models whose integer variables are relaxed, turned into complementarity pairs, or
// handled by mixed-integer SQP, and checks the host's view afterwards: code, log, objective and
// point. The transform solves a changed copy on a child context, and the results are read back
// through the parent in the parent's own variables. Where a test needs a certain outcome, a hook
// replaces the algorithm run with a script held in a global. Hooks, script and the allocation
// failure outlive a single solve, so the fixture resets them after each test.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The hook is a plain function that receives the context alone, so a test's capturing lambda is
// kept here for it to call.
std::function<void(TX_context*)> gRun;

// Stands in for a whole algorithm run: the script decides the outcome.
void scriptedRun(TX_context* ctx) {
    // Set before the script, so that the script can replace it. The status word comes after the
    // script, so the run ends whatever the script did.
    ctx->work.returnCode = 0;
    if (gRun) gRun(ctx);
    ctx->work.statusWord = kStatusFinished;
}

struct Solved {
    int rc = 0;
    std::string log;
    double obj = 0.0;
    std::vector<double> x;
};

// Here use() does not free an earlier context. A test that loads several models in a loop has to
// call TX_free itself at the end of each pass, which must leave ctx null for TearDown.
struct IntVarMethods : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void use(const char* name) {
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    Solved solve() {
        Solved s;
        s.rc = TX_solve(ctx);
        // Taken right after the solve, so the log holds nothing from the queries that follow.
        s.log = puts.take();
        int n = 0;
        // The size is asked of the parent. For T6 as pairs it is 5, although the child works on 8
        // variables.
        EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
        s.x.assign(n, 0.0);
        int status = 0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &s.obj, s.x.data(), nullptr), 0);
        EXPECT_EQ(status, s.rc);
        return s;
    }
    void TearDown() override {
        setActiveSetSolveHook(nullptr);
        setBarrierSolveHook(nullptr);
        // The script may hold references to locals of a test body that has already ended, so it
        // must not outlive the test.
        gRun = nullptr;
        // A failure still armed by a test would otherwise carry over into the next one, since the
        // setting does not belong to a context.
        memorySetFailAfter(-1);
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
};

// T6's constraints at x (variables x1, x2, y1, y2, y3).
void expectT6Feasible(const std::vector<double>& x) {
    constexpr double tol = 1e-6;
    EXPECT_NEAR(x[0] * x[0] + x[2], 1.25, tol);
    EXPECT_NEAR(std::pow(x[1], 1.5) + 1.5 * x[3], 3.0, tol);
    EXPECT_LE(x[0] + x[2], 1.6 + tol);
    EXPECT_LE(1.333 * x[1] + x[3], 3.0 + tol);
    EXPECT_LE(x[4], x[2] + x[3] + tol);
    // The first two variables are continuous with bounds 0 and 10; the other three are binaries,
    // checked here against 0 and 1 but not for being integral.
    for (int j = 0; j < 5; ++j) {
        EXPECT_GE(x[j], -tol);
        EXPECT_LE(x[j], (j < 2 ? 10.0 : 1.0) + tol);
    }
}

// ---- the strategy transform ----

TEST_F(IntVarMethods, RelaxingEveryIntegerSolvesTheContinuousRelaxation) {
    use("T7");
    setInt(TX_PARAM_MIP_INTVAR_STRATEGY, TX_MIP_INTVAR_STRATEGY_RELAX);
    const Solved s = solve();
    EXPECT_EQ(s.rc, 0);
    // Searching backwards from position 0 can match only at the very start, so the log must open
    // with these lines.
    EXPECT_EQ(s.log.rfind(
                  "\nModel with integer variables has been modified.\n"
                  "Option 'mip_intvar_strategy' is set to 'relax'.\n"
                  "Relaxing 2 integer variables.\n",
                  0),
              0u);
    EXPECT_NEAR(s.obj, 0.343652, 1e-6);
    EXPECT_LE(s.x[0] * s.x[0] + s.x[1], 4.0 + 1e-6);
    EXPECT_LE(s.x[1] + s.x[2], 3.5 + 1e-6);
    // The transform and its child must be gone once the solve returns; the parent keeps only the
    // results.
    EXPECT_EQ(ctx->intVarTransform, nullptr);
    EXPECT_EQ(ctx->solving, 0);
    // The parent reports what its child did.
    int iterations = 0;
    EXPECT_EQ(TX_get_number_iters(ctx, &iterations), 0);
    EXPECT_GT(iterations, 0);
}

TEST_F(IntVarMethods, AVariablesOwnStrategyRelaxesOnlyItAndTheChildSolvesTheRestAsIntegers) {
    use("T7");
    setInt(TX_PARAM_MIP_LPALG, 1);
    setInt(TX_PARAM_MIP_NODEALG, 1);
    ASSERT_EQ(TX_set_mip_intvar_strategy(ctx, 1, TX_MIP_INTVAR_STRATEGY_RELAX), 0);
    const Solved s = solve();
    ASSERT_EQ(s.rc, 0);
    EXPECT_TRUE(contains(s.log, "\nModel with integer variables has been modified.\nRelaxing 1 integer variable.\n"));
    EXPECT_FALSE(contains(s.log, "Option 'mip_intvar_strategy' is set"));
    // First and last occurrence coincide only if the heading was printed once.
    EXPECT_EQ(s.log.find("Model with integer variables"), s.log.rfind("Model with integer variables"))
        << "the child must not transform again";
    // y2 stays integral; relaxing y1 can only improve on T7's optimum.
    EXPECT_NEAR(s.x[2], std::round(s.x[2]), 1e-6);
    // With one of the two integers relaxed, the optimum must lie between the full relaxation,
    // 0.343652, and T7's own optimum, 0.8817968.
    EXPECT_LE(s.obj, 0.8817968 + 1e-6);
    EXPECT_GE(s.obj, 0.343652 - 1e-6);
    EXPECT_LE(s.x[0] * s.x[0] + s.x[1], 4.0 + 1e-6);
    EXPECT_LE(s.x[1] + s.x[2], 3.5 + 1e-6);
}

TEST_F(IntVarMethods, BinariesBecomeComplementarityPairsWithAStartForTheirPartners) {
    use("T6");
    const double start[5] = {1.0, 1.0, 0.25, 0.5, 1.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, start), 0);
    setInt(TX_PARAM_MIP_INTVAR_STRATEGY, TX_MIP_INTVAR_STRATEGY_MPEC);
    // The test calls the transform itself instead of going through a solve, so it assembles the
    // model first and then drops the text this printed.
    ASSERT_EQ(TX_update(ctx), 0);
    puts.take();

    IntVarTransform* t = intVarTransformCreate(ctx);
    ASSERT_EQ(intVarTransformBuild(t), 0);
    EXPECT_EQ(puts.take(),
              "\nModel with integer variables has been modified.\n"
              "Option 'mip_intvar_strategy' is set to 'mpec'.\n"
              "Transforming 3 binary variables to complementarity constraints.\n");
    TX_context* child = intVarTransformChild(t);
    ASSERT_EQ(TX_update(child), 0);
    int n = 0, m = 0, pairs = 0;
    EXPECT_EQ(TX_get_number_vars(child, &n), 0);
    EXPECT_EQ(TX_get_number_cons(child, &m), 0);
    EXPECT_EQ(TX_get_number_compcons(child, &pairs), 0);
    // Each of the three binaries brings one partner variable and one row: 5 + 3 variables and 5 +
    // 3 constraints.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(m, 8);
    ASSERT_EQ(pairs, 3);
    std::vector<int> types(8, -1);
    EXPECT_EQ(TX_get_var_types_all(child, types.data()), 0);
    EXPECT_EQ(types, std::vector<int>(8, TX_VARTYPE_CONTINUOUS));
    // Binary 2 + k is paired with partner 5 + k, and row 5 + k is fixed at 1 from both sides. With
    // the sum of the two held at 1 and one of them at zero, the binary can only be 0 or 1. The
    // partner starts where that row holds: a start of 0.25 gives 0.75.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(child->compIndex1[k], 2 + k);
        EXPECT_EQ(child->compIndex2[k], 5 + k);
        EXPECT_DOUBLE_EQ(child->app_x[5 + k], 1.0 - start[2 + k]);
        EXPECT_EQ(child->app_cLoBnds[5 + k], 1.0);
        EXPECT_EQ(child->app_cUpBnds[5 + k], 1.0);
        EXPECT_EQ(child->varAuxFlags[5 + k], 1);
    }
    // The child must not ask for a transform of its own, so neither the option nor any variable's
    // strategy is carried over.
    EXPECT_EQ(child->options.mip_intvar_strategy, 0);
    EXPECT_EQ(child->relaxStrategyCount + child->mpecStrategyCount, 0);
    intVarTransformFree(&t);
    EXPECT_EQ(t, nullptr);
}

TEST_F(IntVarMethods, ComplementarityPairsGiveAnIntegralFeasiblePoint) {
    use("T6");
    setInt(TX_PARAM_MIP_INTVAR_STRATEGY, TX_MIP_INTVAR_STRATEGY_MPEC);
    const Solved s = solve();
    ASSERT_EQ(s.rc, 0);
    EXPECT_TRUE(contains(s.log, "Transforming 3 binary variables to complementarity constraints.\n"));
    ASSERT_EQ(s.x.size(), 5u);
    for (int j = 2; j < 5; ++j) EXPECT_NEAR(s.x[j], std::round(s.x[j]), 1e-6) << j;
    expectT6Feasible(s.x);
    // A local point of a non-convex model: no better than the optimum.
    EXPECT_GE(s.obj, 7.667180 - 1e-6);
    // Recomputes T6's objective from the returned point, so the value and the five variables must
    // belong to the same solution.
    EXPECT_NEAR(s.obj, 2 * s.x[0] + 3 * s.x[1] + 1.5 * s.x[2] + 2 * s.x[3] - 0.5 * s.x[4], 1e-9);
}

// One binary of T1 made a complementarity pair by its own strategy: the
// child is a mixed-integer model over four variables whose node relaxations
// carry the pair (1, 3). Under a dense quasi-Newton Hessian the interior
// point adds penalty unknowns after the variables, which the pair's entry in
// the packed triangle must not count.
TEST_F(IntVarMethods, OneBinaryAsAPairLeavesTheOtherIntegersToTheSearch) {
    struct Case {
        int nodealg;  // 0: the default
        int hessopt;
    };
    for (const Case c : {Case{0, 0}, Case{TX_ALG_BAR_CG, TX_HESSOPT_BFGS}, Case{TX_ALG_BAR_CG, TX_HESSOPT_SR1}}) {
        SCOPED_TRACE(testing::Message() << "nodealg " << c.nodealg << ", hessopt " << c.hessopt);
        use("T1");
        ASSERT_EQ(TX_set_mip_intvar_strategy(ctx, 1, TX_MIP_INTVAR_STRATEGY_MPEC), 0);
        // A 0 in the case leaves the option untouched, so the first pass runs with the defaults.
        if (c.nodealg) setInt(TX_PARAM_MIP_NODEALG, c.nodealg);
        if (c.hessopt) setInt(TX_PARAM_HESSOPT, c.hessopt);
        const Solved s = solve();
        EXPECT_TRUE(s.rc == 0 || s.rc == TX_RC_MIP_EXPLORED_FEAS) << s.rc;
        EXPECT_TRUE(contains(s.log, "Transforming 1 binary variable to a complementarity constraint.\n"));
        ASSERT_EQ(s.x.size(), 3u);
        // With weights 3, 5 and 4 against a limit of 6, no two of the binaries fit together, so
        // the best single one counts: 4, 6 or 5. The winner is variable 1, the very one that
        // became a pair.
        EXPECT_NEAR(s.obj, 6.0, 1e-6);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(s.x[j], std::round(s.x[j]), 1e-6) << j;
            EXPECT_GE(s.x[j], -1e-6) << j;
            EXPECT_LE(s.x[j], 1.0 + 1e-6) << j;
        }
        EXPECT_LE(3 * s.x[0] + 5 * s.x[1] + 4 * s.x[2], 6.0 + 1e-6);
        EXPECT_NEAR(s.obj, 4 * s.x[0] + 6 * s.x[1] + 5 * s.x[2], 1e-9);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST_F(IntVarMethods, AChildThatCannotBeBuiltEndsTheSolveWithoutSolving) {
    use("T7");
    setInt(TX_PARAM_MIP_INTVAR_STRATEGY, TX_MIP_INTVAR_STRATEGY_RELAX);
    ASSERT_EQ(TX_update(ctx), 0);
    puts.take();
    // The number of allocations that still succeed; the three values make the build break off at
    // different depths. The parent is reused on each pass, so a failed build must leave it usable.
    for (long successes : {0L, 3L, 40L}) {
        // Created before the failure is armed, so it is the build that runs out of memory.
        IntVarTransform* t = intVarTransformCreate(ctx);
        memorySetFailAfter(successes);
        // The build abandons through the recovery point of the solve call;
        // here the test arms one.
        const int rc = runArmed(ctx, false, [&] { return intVarTransformBuild(t); });
        memorySetFailAfter(-1);
        EXPECT_TRUE(rc == TX_RC_NO_MEMORY || rc == TX_RC_INTERNAL_ERROR) << successes << ": " << rc;
        // Must cope with a transform whose child is missing or half built.
        intVarTransformFree(&t);
    }
}

// ---- mixed-integer SQP ----

TEST_F(IntVarMethods, MisqpMapsTheSqpRunsEndToItsOwnCodes) {
    struct Case {
        bool incumbent;
        int code;
        const char* exitLine;
    };
    const Case cases[] = {
        {true, TX_RC_MIP_EXPLORED_FEAS, "EXIT: MISQP algorithm completed. Integer feasible point found.\n"},
        {false, TX_RC_MIP_EXPLORED_INFEAS, "EXIT: MISQP algorithm completed. No integer feasible point found.\n"},
    };
    for (const Case& c : cases) {
        use("T6");
        setInt(TX_PARAM_MIP_METHOD, 3);
        // A host's choice that the method has to override: the script sees 4 during the run, and 1
        // must be back afterwards.
        setInt(TX_PARAM_ALGORITHM, 1);
        // Unlike the algorithm, this limit is not undone: after the solve the ordinary time limit
        // reads 321 as well.
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMECPU, 321.0), 0);
        // The -1 would survive if the hook were never called, and the checks below would then
        // fail.
        int algorithmSeen = -1, datacheckSeen = -1;
        gRun = [&](TX_context* run) {
            algorithmSeen = run->options.algorithm;
            datacheckSeen = run->options.datacheck;
            // The incumbent flag alone tells the two cases apart; the scripted run ends with
            // return code 0 in both.
            run->mipHasIncumbent = c.incumbent ? 1 : 0;
        };
        setActiveSetSolveHook(&scriptedRun);
        const Solved s = solve();
        EXPECT_EQ(s.rc, c.code);
        EXPECT_TRUE(contains(s.log, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n"));
        EXPECT_TRUE(contains(s.log, c.exitLine)) << s.log;
        EXPECT_EQ(algorithmSeen, 4);
        EXPECT_EQ(datacheckSeen, 0);
        int algorithm = 0;
        double maxtime = 0.0;
        EXPECT_EQ(TX_get_int_param(ctx, TX_PARAM_ALGORITHM, &algorithm), 0);
        EXPECT_EQ(TX_get_double_param(ctx, TX_PARAM_MAXTIMECPU, &maxtime), 0);
        EXPECT_EQ(algorithm, 1) << "restored";
        EXPECT_EQ(maxtime, 321.0) << "the mixed-integer limit stays";
        EXPECT_EQ(ctx->solving, 0);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST_F(IntVarMethods, MisqpReachesTheOptimumOfSmallConvexModels) {
    for (const char* name : {"T7", "T2"}) {
        const mipmodels::Model& model = mipmodels::model(name);
        use(name);
        // No hook is set here, so the real SQP run does the work, and both the objective and the
        // point are compared with the model table.
        setInt(TX_PARAM_MIP_METHOD, 3);
        const Solved s = solve();
        // A heuristic's codes: a feasible point, found or not improvable.
        EXPECT_LE(s.rc, 0) << name;
        EXPECT_GE(s.rc, -199) << name;
        EXPECT_NEAR(s.obj, model.optimum, 1e-6) << name;
        ASSERT_EQ(s.x.size(), model.xStar.size());
        for (size_t j = 0; j < s.x.size(); ++j) EXPECT_NEAR(s.x[j], model.xStar[j], 1e-5) << name << " " << j;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// The host's print routine that runs the context out of memory once the
// final report starts, after the inner SQP solve has returned.
struct FailingPrint {
    TX_context* ctx = nullptr;
    std::string text;
    static int routine(const char* str, void* user) {
        auto* self = static_cast<FailingPrint*>(user);
        self->text += str;
        // Matches at the start of the string only, so the failure waits for the exit line and the
        // run before it is undisturbed.
        if (std::string(str).rfind("EXIT: MISQP", 0) == 0) {
            // With 0 successes left, the next allocation is the one that fails. The resize below
            // makes it at once, on the context being solved, so the solve is abandoned from inside
            // the host's print routine.
            memorySetFailAfter(0);
            double* block = nullptr;
            resizeDoubleArray(self->ctx, &block, 16);
        }
        return 0;
    }
};

TEST_F(IntVarMethods, RunningOutOfMemoryAfterTheSqpRunEndsTheCallCleanly) {
    use("T6");
    setInt(TX_PARAM_MIP_METHOD, 3);
    FailingPrint print{ctx, {}};
    // Replaces the fixture's capture, so the printed text is collected in print instead.
    ASSERT_EQ(TX_set_puts_callback(ctx, &FailingPrint::routine, &print), 0);
    // No script is set, so the run just ends with code 0 and the solve goes on to its final
    // report.
    setActiveSetSolveHook(&scriptedRun);
    EXPECT_EQ(TX_solve(ctx), TX_RC_NO_MEMORY);
    // The print routine armed the failure and nothing in it switches it off again.
    memorySetFailAfter(-1);
    // Shows that the exit line was reached, so the out-of-memory code comes from the report and
    // not from an earlier step.
    EXPECT_TRUE(contains(print.text, "EXIT: MISQP"));
    // The method's frame was still in place when the report failed, and the abandoned call has to
    // release it.
    EXPECT_EQ(ctx->minlpSolver, nullptr);
    EXPECT_EQ(ctx->solving, 0);
    EXPECT_EQ(ctx->errorState, 1);
}

}  // namespace
