/*
 * Checks the closing text that printFinal and printHints write, and which context csvRowOwner
 * picks for a role. The fixture builds a two-variable context with a fake clock, fixed counters
 * and a capture of the printed output, so the expected times and counts are known in advance.
 * Tests change fields of that context directly, print, and compare the captured text with golden
 * files or literal strings. Taking the text empties the capture. Fields set by one case stay set,
 * so a table test must either renew the context or rewrite what it varies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/final_report.h"
#include "core/memory.h"
#include "core/timers.h"
#include "golden_file.h"
#include "puts_capture.h"

namespace {

std::atomic<uint32_t> gTickMs{0};
// Counts in units of 100 ns, so 10000000 is one second; gTickMs counts in milliseconds.
std::atomic<uint64_t> gKernel100ns{0};

uint32_t fakeTick() { return gTickMs.load(); }
void fakeProcessTimes(uint64_t* kernel, uint64_t* user) {
    *kernel = gKernel100ns.load();
    *user = 0;
}

// Golden files name the support address "@SUPPORT@", a build setting.
void expectGolden(const std::string& name, const std::string& actual) {
    golden::expectFile(TX_GOLDEN_DIR, name, actual, {{supportContact(), "@SUPPORT@"}});
}

// Has 82 characters: a line feed, 79 equal signs and two line feeds. exitText() cuts exactly this
// much off the end.
const std::string kRule = "\n" + std::string(79, '=') + "\n\n";

// The context is freed in TearDown, before the members are destroyed, so puts outlives the context
// that holds its address.
struct FinalReport : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    std::vector<double> x{1.5, -2.25};
    std::vector<double> c{0.75};
    // Multipliers of the constraints come first, then those of the variables: with one constraint,
    // lambda[0] belongs to c[0] and lambda[1] to x[0].
    std::vector<double> lambda{-0.5, 0.0, 3.125};

    // Also run by renew(), so it has to set every clock value again and not rely on the initial
    // zeros. The clock is static because timerSetClock is given its address, which must stay valid
    // after this method returns.
    void SetUp() override {
        static const TimerClock clock{&fakeTick, &fakeProcessTimes};
        timerSetClock(&clock);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        // A solve that began at 1 s, spent 0.25 s evaluating and 0.5 s of
        // processor time, and ends at 3.5 s.
        gTickMs = 1000;
        // Must be back at 0 before the CPU timer starts. After a renew() it would still hold
        // 5000000 from the previous run, and the processor time would come out as 0 instead of 0.5
        // s.
        gKernel100ns = 0;
        startTimer(ctx->timers, kTimerSolve);
        startCpuTimer(ctx->timers, kCpuTimerSolve);
        // Written straight into its slot, since no evaluation runs here. 0.25 is exact in a float,
        // so it prints as 0.250.
        ctx->timers->wallSeconds[kTimerEvalAll] = 0.25f;
        gTickMs = 3500;
        // 5000000 * 100 ns = 0.5 s since the CPU timer started at 0.
        gKernel100ns = 5000000;
        ctx->counters.iterations = 12;
        ctx->counters.cgIterations = 3;
        ctx->counters.funcEvals = 14;
        ctx->counters.gradEvals = 13;
        ctx->counters.hessEvals = 12;
        ctx->counters.hessVecEvals = 40;
        ctx->effectiveHessopt = 1;
        ctx->effectiveAlgorithm = 1;
    }
    // Frees the context while the fake clock is still installed, then removes the clock so that
    // later tests do not read these fakes.
    void TearDown() override {
        EXPECT_EQ(TX_free(&ctx), 0);
        timerSetClock(nullptr);
    }
    // A fresh context for the next case of a table.
    void renew() {
        // Only the context and the clock start afresh; x, c and lambda keep their values. TearDown
        // later frees the new context.
        EXPECT_EQ(TX_free(&ctx), 0);
        SetUp();
    }
    // Prints for two variables and m constraints and hands back what was captured. With m = 0 the
    // variables' multipliers start at lambda[0].
    std::string report(int code, int m = 1, int statistics = 1) {
        printFinal(ctx, 0, code, 2, m, 2.5, x.data(), c.data(), lambda.data(), 1e-9, 2.0, 4e-7, 8.0, statistics);
        return puts.take();
    }
    // The EXIT paragraph: what follows the leading empty line, up to the
    // statistics block or the closing rule.
    std::string exitText(int code) {
        // Statistics are off, so the closing rule directly follows the paragraph. The check that
        // the rule stands at the very end comes first because the cut below relies on it: one
        // character goes from the front and 82 from the back.
        std::string text = report(code, 1, 0);
        EXPECT_EQ(text.rfind(kRule), text.size() - kRule.size()) << text;
        return text.substr(1, text.size() - 1 - kRule.size());
    }
};

TEST_F(FinalReport, GoldenOptimalConvexSolveWithSolutionAndMultipliers) {
    ctx->convexityStatus = 1;
    ctx->options.outlev = 6;
    expectGolden("final_optimal_convex.txt", report(0));
}

// One below -521, which the message table expects to be reported as a fatal error, so this pins
// the text just past that code.
TEST_F(FinalReport, GoldenUnknownCode) { expectGolden("final_unknown_code.txt", report(-522)); }

TEST_F(FinalReport, GoldenTerminationAfterPresolve) {
    ctx->options.algorithm = -1;
    expectGolden("final_after_presolve.txt", report(0));
}

TEST_F(FinalReport, GoldenLeastSquaresModelWithNamedVariables) {
    ctx->isLeastSquares = 1;
    ctx->effectiveHessopt = 7;
    ctx->options.outlev = 5;
    const char* names[] = {"alpha", "beta"};
    ASSERT_EQ(TX_set_var_names_all(ctx, names), 0);
    expectGolden("final_least_squares.txt", report(-400, 0));
}

// The message depends on the code and on the state of the context together: code 0 alone has
// several wordings, chosen by convexityStatus, options.algorithm and stoppedAtFstopval.
TEST_F(FinalReport, ExitMessagesByCodeAndState) {
    struct Case {
        int code;
        void (*setup)(TX_context*);
        const char* text;
    };
    auto none = [](TX_context*) {};
    // Some texts rest on defaults of a new context. The -103 case sets only ftol_iters, so the
    // 1.000000e-15 it expects is the default ftol. With xtol_iters = 1 the "consecutive
    // iterations" phrase is dropped.
    const Case cases[] = {
        {0, none, "EXIT: Locally optimal solution found.\n"},
        {0, [](TX_context* c) { c->convexityStatus = 1; }, "EXIT: Optimal solution found.\n"},
        {0, [](TX_context* c) { c->options.algorithm = -2; }, "EXIT: Termination after initial point.\n"},
        {0, [](TX_context* c) { c->options.algorithm = -3; }, "EXIT: Unknown termination.\n"},
        {0,
         [](TX_context* c) {
             c->stoppedAtFstopval = 1;
             c->options.fstopval = 2.0;
         },
         "EXIT: Satisfactory solution found.\n"
         "      The solution estimate is feasible with objective <= 2.000000e+00\n"},
        {0,
         [](TX_context* c) {
             c->stoppedAtFstopval = 1;
             // The goal turns the comparison in the message from <= to >=; the threshold stays
             // 2.0.
             c->objectiveGoal = 1;
             c->options.fstopval = 2.0;
         },
         "EXIT: Satisfactory solution found.\n"
         "      The solution estimate is feasible with objective >= 2.000000e+00\n"},
        {-100, none,
         "EXIT: Primal feasible solution estimate cannot be improved. It appears to be\n"
         "      optimal, but desired accuracy in dual feasibility could not be achieved.\n"},
        {-101, [](TX_context* c) { c->options.xtol_iters = 1; },
         "EXIT: Primal feasible solution; terminate because the relative change in\n"
         "      solution estimate < xtol.\n"},
        {-101, [](TX_context* c) { c->options.xtol_iters = 3; },
         "EXIT: Primal feasible solution; terminate because the relative change in\n"
         "      solution estimate < xtol for 3 consecutive iterations.\n"},
        {-103, [](TX_context* c) { c->options.ftol_iters = 5; },
         "EXIT: Primal feasible solution; terminate because the relative change in\n"
         "      the objective function < 1.000000e-15 for 5 consecutive feasible iterations.\n"
         "      Decrease ftol or increase ftol_iters to try for more accuracy.\n"},
        {-200, none, "EXIT: The problem is determined to be infeasible.\n"},
        {-200,
         [](TX_context* c) {
             // Without modelAnalysed, code -200 gives the short message whatever else is default.
             // With it, convexityStatus decides between "determined to be infeasible" and "locally
             // infeasible".
             c->modelAnalysed = 1;
             c->convexityStatus = 1;
         },
         "EXIT: Convergence to an infeasible point. The problem is determined\n"
         "      to be infeasible.\n"},
        {-200, [](TX_context* c) { c->modelAnalysed = 1; },
         "EXIT: Convergence to an infeasible point. Problem appears to be locally\n"
         "      infeasible. If problem is believed to be feasible, try multistart \n"
         "      to search for feasible points, or decrease infeastol.\n"},
        {-201, [](TX_context* c) { c->options.xtol_iters = 1; },
         "EXIT: Terminate at infeasible point because the relative change in solution\n"
         "      estimate < xtol.\n"},
        {-202, [](TX_context* c) { c->convexityStatus = 1; },
         "EXIT: Current infeasible solution estimate cannot be improved.\n"},
        {-203, none, "MULTISTART: No primal feasible point found.\n"},
        {-300,
         [](TX_context* c) {
             c->isLinearProblem = 1;
             // The next case leaves the algorithm at the 1 set in SetUp and gets the longer text
             // about objrange, so being linear is not enough for the short one.
             c->effectiveAlgorithm = 3;
         },
         "EXIT: Problem appears to be unbounded.\n"},
        {-300, [](TX_context* c) { c->isLinearProblem = 1; },
         "EXIT: Problem appears to be unbounded. Iterate is feasible and objective\n"
         "      magnitude > objrange.\n"},
        {-412, none, "EXIT: Function evaluation limit reached. Current point is infeasible.\n"},
        {-504, none, "EXIT: Termination by user.\n"},
        {-505, none, "EXIT: Fatal Error, TXR_RC = -505.  Please check the User Manual.\n"},
        {-521, none, "EXIT: Fatal Error, TXR_RC = -521.  Please check the User Manual.\n"},
        {-403, none, "EXIT: Unknown termination code -403.\n      Please notify @SUPPORT@.\n"},
        {-600, none, "EXIT: Internal Error.  Please notify @SUPPORT@.\n"},
    };
    for (const Case& k : cases) {
        k.setup(ctx);
        EXPECT_EQ(golden::replaceAll(exitText(k.code), supportContact(), "@SUPPORT@"), k.text) << "code " << k.code;
        // Without this, a flag such as convexityStatus = 1 would carry over and change the wording
        // of later cases.
        renew();
    }
}

TEST_F(FinalReport, MultistartLineComesBeforeTheExitMessage) {
    struct Case {
        int code;
        double fstopval;
        int feasibleFound;
        const char* line;
    };
    // Code 0 is worded by fstopval: 5.0 brings in "or satisfactory", 1e300 does not. For the
    // nonzero codes, msFeasibleFound selects between the feasible and the least infeasible line.
    const Case cases[] = {
        {0, 5.0, 0,
         "MULTISTART: Best optimal or satisfactory solution is returned.\n"
         "EXIT: Optimal or satisfactory solution found.\n"},
        {0, 1e300, 0,
         "MULTISTART: Best locally optimal solution is returned.\n"
         "EXIT: Locally optimal solution found.\n"},
        {-400, 1e300, 1, "MULTISTART: Best feasible solution estimate is returned.\n"},
        {-410, 1e300, 0, "MULTISTART: Least infeasible point is returned.\n"},
    };
    ctx->options.ms_enable = 1;
    for (const Case& k : cases) {
        // The context is not renewed in this loop, so both varied fields are assigned in every
        // round.
        ctx->options.fstopval = k.fstopval;
        ctx->msFeasibleFound = k.feasibleFound;
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // rest of the paragraph is free.
        EXPECT_EQ(exitText(k.code).rfind(k.line, 0), 0u) << "code " << k.code;
    }
}

TEST_F(FinalReport, SilentAtOutlevZeroAndOnlyTheMultistartLineForMixedInteger) {
    ctx->options.outlev = 0;
    EXPECT_EQ(report(0), "");
    ctx->options.outlev = 2;
    ctx->isMip = 1;
    // Only the leading empty line remains: a mixed-integer solve gets no EXIT paragraph,
    // statistics or closing rule here.
    EXPECT_EQ(report(0), "\n");
    ctx->options.ms_enable = 1;
    EXPECT_EQ(report(-410), "\nMULTISTART: Least infeasible point is returned.\n");
}

TEST_F(FinalReport, HessianLineFollowsTheModeInEffect) {
    const std::string exact = "# of Hessian evaluations            =         12\n";
    const std::string product = "# of Hessian-vector product evals   =         40\n";
    ctx->effectiveHessopt = 1;
    std::string text = report(0);
    EXPECT_NE(text.find(exact), std::string::npos);
    EXPECT_EQ(text.find(product), std::string::npos);
    ctx->effectiveHessopt = 5;
    text = report(0);
    EXPECT_EQ(text.find(exact), std::string::npos);
    EXPECT_NE(text.find(product), std::string::npos);
    ctx->effectiveHessopt = 2;
    text = report(0);
    // Looks for the bare word, so neither the evaluation nor the product line may appear.
    EXPECT_EQ(text.find("Hessian"), std::string::npos);
}

TEST_F(FinalReport, TimeLineFollowsTheDriver) {
    // Multistart reads its own slots and has no evaluation line.
    gTickMs = 1000;
    // Starts at 1 s and is read at 5 s, hence 4.000. The solve timer also began at 1 s in SetUp,
    // so the ordinary report below shows the same total and differs by its evaluation line.
    startTimer(ctx->timers, kTimerMultistart);
    gTickMs = 5000;
    ctx->options.ms_enable = 1;
    std::string text = report(0);
    EXPECT_NE(text.find("Total program time (secs)           =       4.000 (     0.500 CPU time)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Time spent in evaluations"), std::string::npos);
    ctx->options.ms_enable = 0;
    text = report(0);
    EXPECT_NE(text.find("Total program time (secs)           =       4.000 (     0.500 CPU time)\n"
                        "Time spent in evaluations (secs)    =       0.250\n"),
              std::string::npos)
        << text;
}

TEST_F(FinalReport, OutlevSixWithoutConstraintsShowsTheBoundMultipliers) {
    ctx->options.outlev = 6;
    lambda = {7.0, 8.0};
    // Null is passed for the constraint values because m is 0. The second variable then pairs with
    // lambda[1] = 8; with one constraint it would pair with lambda[2].
    printFinal(ctx, 0, 0, 2, 0, 1.0, x.data(), nullptr, lambda.data(), 0.0, 1.0, 0.0, 1.0, 1);
    const std::string text = puts.take();
    EXPECT_EQ(text.find("Constraint Vector"), std::string::npos);
    EXPECT_NE(text.find("x[       1] =  -2.25000000000e+00,   lambda[       1] =   8.00000000000e+00\n"),
              std::string::npos)
        << text;
}

TEST_F(FinalReport, OutlevSixWithNamesAndAnUnnamedVariable) {
    ctx->options.outlev = 6;
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    // Room for one pointer, as there is one constraint. The name is a copy made through the
    // context, since the array belongs to the context.
    resizeByteArray(ctx, &ctx->conNames, sizeof(char*));
    ctx->conNames[0] = duplicateString(ctx, "budget");
    ASSERT_EQ(TX_set_var_name(ctx, 0, "alpha"), 0);
    const std::string text = report(0);
    // Names are right-aligned in 15 columns. The second variable was never named, so its column
    // stays blank and the equal signs still line up.
    EXPECT_NE(text.find("         budget =   7.50000000000e-01,  lambda[       0] =  -5.00000000000e-01\n"
                        "\n"
                        "Solution Vector\n"
                        "---------------\n"
                        "          alpha =   1.50000000000e+00,  lambda[       1] =   0.00000000000e+00\n"
                        "                =  -2.25000000000e+00,  lambda[       2] =   3.12500000000e+00\n"),
              std::string::npos)
        << text;
}

TEST_F(FinalReport, HintsInOrder) {
    struct Case {
        void (*setup)(TX_context*);
        const char* first;
    };
    // Each setup sets just enough state for one hint, and the expected text must open the output,
    // so no other hint may come before it.
    const Case cases[] = {
        {[](TX_context* c) { c->findiffErrorStop = 1; },
         "\nHINT: Stopped because error in finite-difference gradient approximation exceeds\n"},
        {[](TX_context* c) { c->msRuleStop = 1; },
         "\nHINT: Multi-start stopped because of a low estimated probability of finding\n"},
        {[](TX_context* c) {
             c->numConesFound = 2;
             c->options.bar_conic_enable = 0;
         },
         "\nHINT: Cone constraints were identified, but option bar_conic_enable=0.\n"},
        {[](TX_context* c) {
             // 60000 + 40000 = 100000. Further down the same total is reached by app_n alone, as
             // the fixture has no constraints.
             c->app_n = 60000;
             c->app_m = 40000;
         },
         "\nHINT: For large problems, one of the parallel linear solvers available in \n"},
        {[](TX_context* c) {
             c->isQpProblem = 1;
             c->options.convex = 0;
             // printHints takes no exit code, so the outcome has to be placed in the context.
             c->work.returnCode = -200;
         },
         "\nHINT: The problem appears to be a non-convex QP or QCQP.  It is advised to\n"},
        {[](TX_context* c) {
             c->isMip = 1;
             c->options.mip_method = 1;
         },
         "\nHINT: The problem may be a non-convex mixed-integer problem.  Set\n"},
        {[](TX_context* c) {
             c->isMip = 1;
             c->options.mip_method = 3;
         },
         "\nHINT: The MISQP algorithm is just a heuristic for mixed-integer problems.\n"},
    };
    printHints(ctx);
    EXPECT_EQ(puts.take(), "") << "a plain solve has no advice";
    for (const Case& k : cases) {
        k.setup(ctx);
        printHints(ctx);
        EXPECT_EQ(puts.take().rfind(k.first, 0), 0u) << k.first;
        renew();
    }
    // Everything at once prints in the listed order.
    ctx->findiffErrorStop = 1;
    ctx->msRuleStop = 1;
    ctx->app_n = 100000;
    printHints(ctx);
    const std::string text = puts.take();
    EXPECT_LT(text.find("finite-difference"), text.find("Multi-start"));
    EXPECT_LT(text.find("Multi-start"), text.find("parallel linear solvers"));
    // A parallel linear solver in effect needs no advice.
    ctx->findiffErrorStop = ctx->msRuleStop = 0;
    // app_n is still 100000, so the silence comes from the solver choice and not from the size.
    ctx->effectiveLinsolver = 6;
    printHints(ctx);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(FinalReport, ConvexityCheckShareHint) {
    ctx->isQcqpProblem = 1;
    ctx->convexityStatus = 1;
    // The clock stands at 3.5 s and the solve began at 1 s: 0.5 / 2.5 = 20.0%.
    ctx->timers->wallSeconds[kTimerConvexityCheck] = 0.5f;  // of 2.5 s elapsed
    printHints(ctx);
    EXPECT_EQ(puts.take(),
              "\nHINT: Tarvex spent  20.0% of solution time (0.500000 secs) checking model\n"
              "      convexity. To skip the automatic convexity checker for QPs and QCQPs,\n"
              "      explicity set the user option convex=0 or convex=1.\n");
    // 0.02 / 2.5 = 0.8%.
    ctx->timers->wallSeconds[kTimerConvexityCheck] = 0.02f;  // below 1%
    printHints(ctx);
    EXPECT_EQ(puts.take(), "");
    // A solve that has not lasted a millisecond has no share to report.
    startTimer(ctx->timers, kTimerSolve);
    // The solve timer was just restarted at the current tick, so the elapsed time is 0 and a share
    // would mean dividing by zero.
    ctx->timers->wallSeconds[kTimerConvexityCheck] = 0.5f;
    printHints(ctx);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(FinalReport, HintsFollowTheExitMessageOnlyWhenAsked) {
    ctx->findiffErrorStop = 1;
    EXPECT_NE(report(0).find("HINT: Stopped because"), std::string::npos);
    // findiffErrorStop is still 1, so only the option keeps the hint away.
    ctx->options.out_hints = 0;
    EXPECT_EQ(report(0).find("HINT:"), std::string::npos);
}

TEST_F(FinalReport, CsvRowOwnerByRole) {
    TX_context* parent = ctx;
    // Holds the creating context as its first member and is handed over by address, so it has to
    // outlive the children made in the loop.
    struct Link {
        TX_context* creator;
    } link{parent};
    struct Case {
        int role;
        TX_context* owner;
    };
    // A null owner means that the child is expected to own its row itself.
    const Case cases[] = {
        {kRoleMultiAlgorithm, parent}, {kRoleFlag11, parent},       {kRoleTuner, parent},
        {kRoleMultistart, parent},     {kRoleMipSubsolve, nullptr},
    };
    for (const Case& k : cases) {
        TX_context* child = allocRoleContext(nullptr, nullptr, &link, k.role);
        ASSERT_NE(child, nullptr);
        // Set for every role, so the kRoleMipSubsolve case shows that having a top context does
        // not by itself pass the row on to it.
        child->topContext = parent;
        EXPECT_EQ(csvRowOwner(child), k.owner ? k.owner : child) << "role " << k.role;
        EXPECT_EQ(TXR_free(&child), 0);
    }
}

}  // namespace
