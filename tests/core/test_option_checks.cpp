// The option checks before a solve: illegal values reset with their warning,
// the time caps, the list of non-default settings and the conflict rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "api/structure_fixture.h"
#include "core/option_checks.h"
#include "core/options.h"

namespace {

// Runs the checks made before a solve on the fixture's context and compares the resulting fields
// with the printed text. Tests write straight into the options block, which lets them plant values
// that a setter might clamp or refuse, and then call a check. The conflict rules also read working
// values kept in the context, so Conflicts fills those before each run. Messages gather in the
// fixture until puts.take() returns and empties them, so one comparison can cover several runs.
struct Options : StructureFixture {
    OptionsBlock& o() { return ctx->options; }
};

// Only builds the expected two-line warning. The values are passed as they are printed, with six
// significant digits, so 1e-6 has to be given as "1e-06".
std::string reset(const char* name, const char* from, const char* to) {
    return std::string("WARNING:  Detected an illegal value for a user option.\n          Changing '") + name +
           "' from " + from + " to " + to + ".\n";
}

TEST_F(Options, IllegalValuesGoBackToTheirDefaultsWithTwoLines) {
    struct Case {
        std::function<void(OptionsBlock&)> set;
        std::function<bool(const OptionsBlock&)> holds;
        std::string printed;
    };
    // Out-of-range, unlisted and NaN values are all replaced by the default. For fstopval that
    // default is the largest double, which prints as 1.79769e+308; the row only checks that the
    // NaN is gone.
    const Case cases[] = {
        {[](OptionsBlock& b) { b.maxit = -7; }, [](const OptionsBlock& b) { return b.maxit == 0; },
         reset("maxit", "-7", "0")},
        {[](OptionsBlock& b) { b.lmsize = 0; }, [](const OptionsBlock& b) { return b.lmsize == 10; },
         reset("lmsize", "0", "10")},
        {[](OptionsBlock& b) { b.mip_integer_tol = 2.0; },
         [](const OptionsBlock& b) { return b.mip_integer_tol == 1e-8; }, reset("mip_integer_tol", "2", "1e-08")},
        {[](OptionsBlock& b) { b.algorithm = -2; }, [](const OptionsBlock& b) { return b.algorithm == -2; },
         ""},  // a hidden value is a value
        {[](OptionsBlock& b) { b.algorithm = 7; }, [](const OptionsBlock& b) { return b.algorithm == 0; },
         reset("algorithm", "7", "0")},
        // Not a number fails the range however the comparisons fall.
        {[](OptionsBlock& b) { b.feastol = NAN; }, [](const OptionsBlock& b) { return b.feastol == 1e-6; },
         reset("feastol", "nan", "1e-06")},
        {[](OptionsBlock& b) { b.linsolver_pivottol = NAN; },
         [](const OptionsBlock& b) { return b.linsolver_pivottol == 1e-8; }, reset("linsolver_pivottol", "nan", "1e-08")},
        {[](OptionsBlock& b) { b.fstopval = NAN; }, [](const OptionsBlock& b) { return !std::isnan(b.fstopval); },
         reset("fstopval", "nan", "1.79769e+308")},
        {[](OptionsBlock& b) { b.feastol_abs = -1.0; }, [](const OptionsBlock& b) { return b.feastol_abs == 1e-3; },
         reset("feastol_abs", "-1", "0.001")},
    };
    for (const Case& c : cases) {
        c.set(o());
        validateOptions(ctx);
        EXPECT_TRUE(c.holds(o())) << c.printed;
        EXPECT_EQ(puts.take(), c.printed);
        // The cases share one context, so each must hand the next a block of defaults. A failed
        // reset ends the test, because the later rows would mean nothing.
        ASSERT_EQ(TX_reset_params_to_defaults(ctx), 0);
    }
}

TEST_F(Options, TimeLimitsAreCappedSilently) {
    o().ms_maxtime_cpu = 10.0;
    o().tuner_maxtime_real = 20.0;
    // Loses to the tuner's limit: the smallest cap wins, so maxtime_real becomes 20 and not 30.
    o().ma_maxtime_real = 30.0;
    validateOptions(ctx);
    EXPECT_EQ(o().maxtime_cpu, 10.0) << "multistart is off, the cap applies anyway";
    EXPECT_EQ(o().maxtime_real, 20.0);
    // Only the overall limit is lowered; the cap itself keeps its value.
    EXPECT_EQ(o().ms_maxtime_cpu, 10.0);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Options, NonDefaultListUsesTheRuntimeDefaultOfFeastolAbs) {
    printNonDefaultOptions(ctx, o());
    EXPECT_EQ(puts.take(), "");
    o().feastol_abs = 1e-3 * (1.0 + 0x1p-53);  // equal within the tolerance
    o().maxit = 40;
    printNonDefaultOptions(ctx, o());
    EXPECT_EQ(puts.take(), "maxit                    40\n");
    o().feastol_abs = 1e-6;
    printNonDefaultOptions(ctx, o());
    EXPECT_EQ(puts.take(), "feastol_abs              1e-06\nmaxit                    40\n");

    // A mixed-integer sub-solve has 1e-6 as the default: the line moves to 1e-3.
    ctx->roleMipSubsolve = 1;
    // Back to its default, which leaves feastol_abs as the only candidate. It still holds the 1e-6
    // from above, which the sub-solve treats as its default, so nothing is listed.
    o().maxit = 0;
    printNonDefaultOptions(ctx, o());
    EXPECT_EQ(puts.take(), "");
    o().feastol_abs = 1e-3;
    // Stores a duplicate, as the block holds its own copies of text options; a string literal
    // could not be freed.
    o().outname = duplicateString(ctx, "run.log");
    printNonDefaultOptions(ctx, o());
    EXPECT_EQ(puts.take(), "feastol_abs              0.001\noutname                  run.log\n");
    // Restores the flag so that the fixture is torn down with the context it set up.
    ctx->roleMipSubsolve = 0;
}

// Working values as the automatic resolution would leave them.
struct Working {
    // The starting values trigger no conflict in the plain model, so a test names only the fields
    // that its rule needs.
    int32_t algorithm = 1, hessopt = 1, linsolver = 0, barFeasible = 0, honorbnds = 0, penaltycons = 0;
};

struct Conflicts : Options {
    // Writes all six working values each time, so changes made by an earlier run do not carry
    // over. Changes to the options block and uncollected messages do.
    void run(const Working& w) {
        ctx->effectiveAlgorithm = w.algorithm;
        ctx->effectiveHessopt = w.hessopt;
        ctx->effectiveLinsolver = w.linsolver;
        ctx->effectiveBarFeasible = w.barFeasible;
        ctx->effectiveHonorbnds = w.honorbnds;
        ctx->effectiveBarPenaltycons = w.penaltycons;
        checkOptionConflicts(ctx);
    }
    // Callbacks whose derivatives all come from finite differences (central
    // when asked).
    void finiteDifferencesOnly(bool central) {
        // Kind 2 stands for central differences and 1 for forward ones. Clearing userDerivatives
        // says that the callbacks supply none of their own.
        ctx->modelInstance->fdKinds = central ? 2 : 1;
        ctx->modelInstance->userDerivatives = 0;
    }
};

TEST_F(Conflicts, L2NormModelsTakeTheInteriorDirectAlgorithmBeforeTheHessianRule) {
    ctx->modelInstance->numL2norms = 1;
    run({.algorithm = 3, .hessopt = 2});
    EXPECT_EQ(ctx->effectiveAlgorithm, 1);
    EXPECT_EQ(puts.take(),
              "WARNING: This model has L2 norm (e.g. conic) structure.\n"
              "         Switching to Interior/Direct algorithm.\n");
    // Algorithm 4 becomes 1 first, and only then is hessopt 5 replaced by 6. In the other order
    // the Hessian rule would move the algorithm from 4 to 3, as in the next test.
    run({.algorithm = 4, .hessopt = 5});
    EXPECT_EQ(ctx->effectiveAlgorithm, 1);
    EXPECT_EQ(ctx->effectiveHessopt, 6);
    EXPECT_EQ(puts.take(),
              "WARNING: This model has L2 norm (e.g. conic) structure.\n"
              "         Switching to Interior/Direct algorithm.\n"
              "WARNING: Option hessopt=5 not valid for model with L2 norm structure.\n"
              "         Changing hessopt to 6 (LBFGS).\n");
    ctx->modelInstance->numL2norms = 0;
}

TEST_F(Conflicts, ProductHessiansMoveToTheCgVariants) {
    // With hessopt 4 or 5 the algorithm gives way, not the option: 1 becomes 2, and 4 becomes 3.
    run({.algorithm = 1, .hessopt = 4});
    EXPECT_EQ(ctx->effectiveAlgorithm, 2);
    run({.algorithm = 4, .hessopt = 5});
    EXPECT_EQ(ctx->effectiveAlgorithm, 3);
    EXPECT_EQ(puts.take(),
              "WARNING: Option hessopt=4 not valid for Interior/Direct algorithm.\n"
              "         Switching to Interior/CG algorithm.\n"
              "WARNING: Option hessopt=5 not valid for Active-Set/SQP algorithm.\n"
              "         Switching to Active-Set/CG algorithm.\n");

    // With this option on, algorithm 2 could stay, but hessopt 4 cannot and falls back to 6.
    o().eval_fcga = 1;
    run({.algorithm = 2, .hessopt = 4});
    EXPECT_EQ(ctx->effectiveHessopt, 6);
}

TEST_F(Conflicts, FiniteDifferenceGradientsSwitchOffOnlyTheFirstDerivativeCheck) {
    finiteDifferencesOnly(false);
    // Value 2 survives finite-difference gradients, while value 1 below is set to 0.
    o().derivcheck = 2;
    run({.algorithm = 1, .hessopt = 1, .barFeasible = 1});
    EXPECT_EQ(o().derivcheck, 2);
    EXPECT_EQ(puts.take(),
              "WARNING: Option bar_feasible=1 not guaranteed when using finite difference gradients.\n"
              "         Use exact gradients to ensure feasibility stays satisfied.\n");
    o().derivcheck = 1;
    // The gradients are not exact here, so hessopt 4 also changes to 6 although the algorithm is
    // already a CG variant.
    run({.algorithm = 2, .hessopt = 4});
    EXPECT_EQ(o().derivcheck, 0);
    EXPECT_EQ(ctx->effectiveHessopt, 6);

    // A callback with its own gradients leaves only the central-difference rule.
    ctx->modelInstance->fdKinds = 2;
    ctx->modelInstance->userDerivatives = 1;
    o().derivcheck = 1;
    // Throws away the messages of the run before, which would otherwise join the text compared
    // below.
    puts.take();
    run({.algorithm = 2, .hessopt = 4, .barFeasible = 1, .honorbnds = 1});
    EXPECT_EQ(o().derivcheck, 1);
    EXPECT_EQ(puts.take(),
              "WARNING: Option honorbnds not guaranteed when using central difference gradients.\n"
              "         Use exact gradients or forward differences to ensure feasibility.\n");
}

TEST_F(Conflicts, DebugMultistartAndPenaltyRules) {
    o().outlev = 0;
    // With outlev at 0, debug 2 stays and debug 1 is turned off.
    o().debug = 2;
    run({});
    EXPECT_EQ(o().debug, 2);
    o().debug = 1;
    run({});
    EXPECT_EQ(o().debug, 0);
    o().outlev = 2;

    o().ms_seed = 5;
    o().ms_maxbndrange = 1000.0;  // the default: no line
    run({});
    // Covers the two debug runs as well, so turning debug off printed nothing.
    EXPECT_EQ(puts.take(), "WARNING: Option ms_seed was set, but option ms_enable='no'.\n");

    // Back to 0, or the line about ms_seed would appear again in the next comparison.
    o().ms_seed = 0;
    // The penalty value starts at 0 and is raised to 2, because bar_feasible 3 depends on it.
    run({.algorithm = 2, .barFeasible = 3});
    EXPECT_EQ(ctx->effectiveBarPenaltycons, 2);
    EXPECT_EQ(puts.take(),
              "WARNING: Option bar_feasible=3 requires bar_penaltycons=2 (all).\n"
              "         Changing bar_penaltycons to 2.\n");
}

TEST_F(Conflicts, GomoryCutsOfANonlinearProblemNeedTheDirectRootAlgorithm) {
    o().mip_gomory = 1;
    o().mip_rootalg = 2;
    // The second argument decides: with 1 the cuts stay although mip_rootalg is 2, with 0 they are
    // switched off. The single warning compared below shows that this first call prints nothing.
    checkMipGomory(ctx, 1);
    EXPECT_EQ(o().mip_gomory, 1);
    checkMipGomory(ctx, 0);
    EXPECT_EQ(o().mip_gomory, 0);
    EXPECT_EQ(puts.take(),
              "WARNING: For MINLP, option mip_gomory=1 requires mip_rootalg=1.\n"
              "         Changing mip_gomory to 0.\n");
}

}  // namespace
