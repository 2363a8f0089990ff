// The mixed-integer solve call as a host meets it through TX_solve and
// TXR_mip_solve: state checks, the start point, presolve by method, the
// automatic options and their lines, the hand-off to the methods (the parallel
// branch and bound; the others are not in this build, each with its own
// line), the JSON entries and the codes.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// The prefix stops after "with ", so a match does not depend on what the solver prints next on
// that line.
constexpr char kParallelSearch[] = "Tarvex using Branch and Bound method with ";
// Compared below with the tail of the log, so both newlines count: anything printed after the
// report breaks the match.
constexpr char kReportEnd[] =
    "===========================================================================\n\n";

// Each test gets a fresh fixture with one context and one capture buffer. The context prints into
// `puts` through the callback, and `take()` hands over the text gathered so far and empties the
// buffer, so each check sees the output since the previous `take()`.
struct MipSolve : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    // Node sub-problems of the parallel search run the interior point unless
    // the automatic choice is under test.
    void use(const char* name, bool interiorNodes = true) {
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        // The context keeps a pointer to `puts`, so the fixture has to outlive the context. Set
        // before any solve so that the whole log is captured.
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        // Without this early return both options below would be set by the host, and an automatic
        // choice for them could not be observed.
        if (!interiorNodes) return;
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1), 0);
    }
    // Runs before the fixture's members are destroyed, so the context is freed while the buffer
    // its callback points to still exists. `ctx` is null when `use()` was not reached or got no
    // context.
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    // The ASSERT macros return from the enclosing function without a value, which is why this
    // helper is void, while `getInt` below has to use EXPECT.
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    int getInt(int param) {
        // A start value that none of the tests expects, so a getter that writes nothing shows up
        // as a mismatch.
        int value = -99;
        EXPECT_EQ(TX_get_int_param(ctx, param, &value), 0);
        return value;
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of `text` that start with `prefix`, in order.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // `getline` drops the newline, so the collected lines are compared without one. `rfind` with
    // position 0 can match at the start of the line and nowhere else.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Calls `use` without the interior-point settings so that mip_lpalg and mip_nodealg are still
// automatic. The whole list of change lines is compared, so an extra, missing or reordered line
// fails the test.
TEST_F(MipSolve, DefaultsResolveEveryAutomaticOptionInOrderAndHandMethodOneToTheParallelSearch) {
    use("T7", false);
    EXPECT_EQ(TX_solve(ctx), 0);
    const std::string log = puts.take();
    const size_t classLine = log.find("The problem is identified as a convex MIQCQP.\n");
    ASSERT_NE(classLine, std::string::npos) << log;
    // If no change line were printed, `find` would return npos and this comparison would still
    // hold; the list comparison below covers that case.
    EXPECT_LT(classLine, log.find("Tarvex changing"));
    const std::vector<std::string> expected = {
        "mip_method from AUTO to 1.",
        "mip_rootalg from AUTO to 1.",
        "mip_lpalg from AUTO to 3.",
        "mip_branchrule from AUTO to 2.",
        "mip_selectrule from AUTO to 2.",
        "mip_mir from AUTO to 2.",
        "mip_clique from AUTO to 0.",
        "mip_zerohalf from AUTO to 0.",
        "mip_liftproject from AUTO to 0.",
        "mip_knapsack from AUTO to 2.",
        "mip_gomory from AUTO to 1.",
        "mip_cut_flowcover from AUTO to 2.",
        "mip_cut_probing from AUTO to 1.",
        "mip_rounding from AUTO to 3.",
        "mip_heuristic_strategy from AUTO to 1.",
        "mip_heuristic_feaspump from AUTO to 1.",
        "mip_heuristic_misqp from AUTO to 0.",
        "mip_heuristic_mpec from AUTO to 1.",
        "mip_heuristic_diving from AUTO to 0.",
        "mip_heuristic_lns from AUTO to 0.",
        "mip_heuristic_localsearch from AUTO to 1.",
        "mip_pseudoinit from AUTO to 1.",
    };
    std::vector<std::string> changes;
    // "Tarvex changing " is 16 characters long, so the rest starts at the option name, as in
    // "mip_method from AUTO to 1.".
    for (const std::string& line : linesStarting(log, "Tarvex changing ")) changes.push_back(line.substr(16));
    EXPECT_EQ(changes, expected);
    // The silent ones and the one left automatic for a nonlinear model.
    EXPECT_EQ(getInt(TX_PARAM_MIP_HEURISTIC), 2);
    EXPECT_EQ(getInt(TX_PARAM_MIP_OUTINTERVAL), 0);
    EXPECT_EQ(getInt(TX_PARAM_MIP_NODEALG), 0);
    // Method 1 prints its own report, once.
    EXPECT_TRUE(contains(log, kParallelSearch));
    // `sizeof` counts the terminating null, so the `+ 1` makes the substring exactly as long as
    // the text: the report has to be the last thing printed.
    EXPECT_EQ(log.substr(log.size() - sizeof kReportEnd + 1), kReportEnd);
    EXPECT_EQ(linesStarting(log, "Final Statistics for MIP").size(), 1u);
    EXPECT_FALSE(contains(log, "Tarvex presolve")) << "presolve runs only for an explicit method 1 or 3";
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, nullptr, nullptr), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(obj, 0.8817968, 1e-6);
    // Starts at 1.0, which fails the check below unless the getter overwrites it.
    double gap = 1.0;
    ASSERT_EQ(TX_get_mip_abs_gap(ctx, &gap), 0);
    EXPECT_LE(gap, 1e-6);
    // Reuses `obj`: the incumbent's objective has to agree with the one from `TX_get_solution`.
    EXPECT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 0);
    EXPECT_NEAR(obj, 0.8817968, 1e-6);
}

// With mip_relaxable at 0 the solve ends up at method 3 by either route. That method stops with
// its own error line here, so the solve returns `TX_RC_CALL_NOT_ALLOWED`, yet the exit lines and
// the final statistics are still printed.
TEST_F(MipSolve, NonRelaxableIntegersResolveToMisqpWithAWarningOnlyWhenTheHostChoseAnotherMethod) {
    use("T7");
    setInt(TX_PARAM_MIP_RELAXABLE, 0);
    EXPECT_EQ(TX_solve(ctx), TX_RC_CALL_NOT_ALLOWED);
    std::string log = puts.take();
    EXPECT_TRUE(contains(log, "Tarvex changing mip_method from AUTO to 3.\n"));
    EXPECT_FALSE(contains(log, "WARNING: Option mip_method"));
    EXPECT_TRUE(contains(log, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n"));
    EXPECT_TRUE(contains(log, "ERROR: Mixed-integer SQP is not available in this build.\n"));
    EXPECT_TRUE(contains(log, "EXIT: Termination code -515.\n      Tarvex could not solve the problem.\n"));
    EXPECT_TRUE(contains(log, "Final Statistics for MIP\n"));

    // A solve leaves resolved values in the context's options, so the second half needs a new
    // context in which the remaining options are automatic again.
    TX_free(&ctx);
    use("T7");
    setInt(TX_PARAM_MIP_RELAXABLE, 0);
    setInt(TX_PARAM_MIP_METHOD, 1);
    EXPECT_EQ(TX_solve(ctx), TX_RC_CALL_NOT_ALLOWED);
    log = puts.take();
    EXPECT_TRUE(contains(log,
                         "WARNING: Option mip_method=1 not valid for problems with\n"
                         "         non-relaxable integer variables.\n"
                         "         Switching to mixed-integer SQP (MISQP) method.\n"));
    // The switch rewrites the host's option itself, from 1 to 3, and does not just pick another
    // method for this solve.
    EXPECT_EQ(getInt(TX_PARAM_MIP_METHOD), 3);
    // The branching rule was resolved for method 1 before the switch.
    EXPECT_EQ(getInt(TX_PARAM_MIP_BRANCHRULE), 2);
}

// Three solves on one context, without a restart between them: `TX_solve` accepts a context whose
// previous solve has finished. The value 7 becomes 0, which is automatic, and the automatic choice
// then leads to the parallel search.
TEST_F(MipSolve, ValidationResetsAnUnknownMethodAndKeepsTheHiddenSequentialSearch) {
    use("T1");
    setInt(TX_PARAM_MIP_METHOD, 7);
    EXPECT_EQ(TX_solve(ctx), 0);
    std::string log = puts.take();
    EXPECT_TRUE(contains(log,
                         "WARNING:  Detected an illegal value for a user option.\n"
                         "          Changing 'mip_method' from 7 to 0.\n"));
    EXPECT_TRUE(contains(log, kParallelSearch));

    // The hidden value 4 is kept: the sequential search solves T1.
    setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
    const int sequential = TX_solve(ctx);
    log = puts.take();
    EXPECT_FALSE(contains(log, "illegal value"));
    EXPECT_EQ(getInt(TX_PARAM_MIP_METHOD), 4);
    // Both codes count as solved, so the objective is checked against the model's known optimum in
    // either case.
    EXPECT_TRUE(sequential == 0 || sequential == TX_RC_MIP_EXPLORED_FEAS) << sequential;
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, mipmodels::model("T1").optimum, 1e-6);

    setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_HQG);
    const int hybrid = TX_solve(ctx);
    // A return of 0 is accepted as it is. Any other result must be the refusal together with its
    // own error line.
    if (hybrid != 0) {
        EXPECT_EQ(hybrid, TX_RC_CALL_NOT_ALLOWED);
        EXPECT_TRUE(
            contains(puts.take(), "ERROR: The hybrid Quesada-Grossman method is not available in this build.\n"));
    }
}

// The sequential search prepares its root (GUB line, rows derived from the
// linear constraints) before its root relaxation. T3's three rows are
// inequality GUBs.
TEST_F(MipSolve, TheSequentialSearchDerivesItsRootRowsFirst) {
    use("T3");
    setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
    // Cliques on, the other two off: the single "Tarvex derived " line counted below can then come
    // from the clique step alone. That line is printed even when it reports 0 cuts.
    setInt(TX_PARAM_MIP_CLIQUE, 1);
    setInt(TX_PARAM_MIP_KNAPSACK, 0);
    setInt(TX_PARAM_MIP_ZEROHALF, 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    std::string log = puts.take();
    const size_t gub = log.find("Tarvex detected 3 GUB constraints\n");
    const size_t clique = log.find("Tarvex derived 0 clique cuts after examining 3 constraints\n");
    ASSERT_NE(gub, std::string::npos) << log;
    ASSERT_NE(clique, std::string::npos) << log;
    EXPECT_LT(gub, clique);
    EXPECT_LT(clique, log.find("Tarvex solving root node relaxation\n"));
    EXPECT_EQ(linesStarting(log, "Tarvex derived ").size(), 1u) << log;

    // Knapsack and zero-half are still 0 from above, so no derivation is left to print a line. The
    // GUB detection does not depend on the clique option and reports its 3 constraints again.
    setInt(TX_PARAM_MIP_CLIQUE, 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    log = puts.take();
    EXPECT_TRUE(contains(log, "Tarvex detected 3 GUB constraints\n"));
    EXPECT_FALSE(contains(log, "Tarvex derived")) << log;
}

// Knapsack covers at the root (mip_knapsack 2, its automatic value for the
// sequential search): T1's single row gives its extended cover, T5's second
// row two fixings and a cover, T8's row fixes both binaries.
TEST_F(MipSolve, TheSequentialSearchDerivesKnapsackCoversAtItsRoot) {
    // Fixings count as covers in these lines: two fixings and one cover make T5's 3, two fixings
    // make T8's 2. The texts also pin the singular and plural forms.
    const struct {
        const char* model;
        const char* line;
    } cases[] = {
        {"T1", "Tarvex derived 1 knapsack cover after examining 1 constraint\n"},
        {"T5", "Tarvex derived 3 knapsack covers after examining 2 constraints\n"},
        {"T8", "Tarvex derived 2 knapsack covers after examining 1 constraint\n"},
    };
    for (const auto& c : cases) {
        // `use` overwrites `ctx`, so the previous model's context is freed first. On the first
        // pass there is none, and the last one is left to `TearDown`.
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
        use(c.model);
        setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
        setInt(TX_PARAM_MIP_NODEALG, 1);
        const int code = TX_solve(ctx);
        const std::string log = puts.take();
        const size_t line = log.find(c.line);
        ASSERT_NE(line, std::string::npos) << c.model << log;
        // The root rows come before the root's own outcome: the search's
        // optimum, or an infeasible root.
        EXPECT_LT(line, log.find("Tarvex solving root node relaxation\n"));
        // An objective is compared only when the search ended with a solution. T8 is infeasible,
        // so it is the one model allowed to return another code.
        if (code == 0 || code == TX_RC_MIP_EXPLORED_FEAS) {
            double obj = 0.0;
            ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
            EXPECT_NEAR(obj, mipmodels::model(c.model).optimum, 1e-6) << c.model;
        } else {
            EXPECT_EQ(std::string(c.model), "T8") << code;
        }
        EXPECT_FALSE(contains(log, "may be unsatisfiable")) << c.model;
        // The report counts are checked for T1 alone: its total of 1 cut equals its 1 knapsack
        // cut, so no other kind of cut was counted.
        if (std::string(c.model) != "T1") continue;
        // The root rows count as knapsack cuts in the report.
        EXPECT_TRUE(contains(log, "# of cuts                           =        1\n")) << log;
        EXPECT_TRUE(contains(log, "  # of knapsack cuts                =        1\n")) << log;
    }
}

// The same infeasible model is solved twice. With method 1 set by the host, presolve finds the
// contradiction and ends the solve; with method 4 the root relaxation finds it, and the code
// differs accordingly.
TEST_F(MipSolve, PresolveRunsForAnExplicitMethodOneAndIsOffButRestoredForTheSequentialSearch) {
    use("T9");
    setInt(TX_PARAM_MIP_METHOD, 1);
    EXPECT_EQ(TX_solve(ctx), TX_RC_INFEAS_VAR_BOUNDS);
    std::string log = puts.take();
    const size_t error = log.find("ERROR: Infeasible variable bound deduced from presolve.\n");
    ASSERT_NE(error, std::string::npos) << log;
    // Searching from the error line onward ties the two bounds to that error and not to earlier
    // output.
    EXPECT_TRUE(contains(log.substr(error),
                         "       deduced upper bound =     3.00000000000000e+00 is less than\n"
                         "       deduced lower bound =     4.00000000000000e+00\n"));
    EXPECT_FALSE(contains(log, "Tarvex changing")) << "the solve ends before the automatic options";
    int component = 0, index = 0, code = 0;
    double viol = 0.0;
    // The getter answers 1 here, with an error to report, and not the 0 that other getters return
    // on success. The violation is the gap between the deduced bounds: 4 - 3 = 1.
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &code, &viol), 1);
    EXPECT_EQ(component, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(code, TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_DOUBLE_EQ(viol, 1.0);

    // Without presolve the sequential search finds its root relaxation
    // infeasible, which ends the solve of a convex problem.
    setInt(TX_PARAM_MIP_METHOD, 4);
    EXPECT_EQ(TX_solve(ctx), TX_RC_LOCALLY_INFEASIBLE);
    log = puts.take();
    EXPECT_FALSE(contains(log, "Infeasible variable bound")) << log;
    EXPECT_TRUE(contains(log, "Tarvex solving root node relaxation\n")) << log;
    // The presolve option still reads 1 after a solve that ran without presolve, so the host's
    // setting survives the sequential search.
    EXPECT_EQ(getInt(TX_PARAM_PRESOLVE), 1);
}

TEST_F(MipSolve, PresolveDebugOutputOfAnExplicitMethodOne) {
    use("P10");
    // Method 1 has to be set explicitly: when the automatic choice arrives at method 1, presolve
    // does not run and there would be no debug output.
    setInt(TX_PARAM_MIP_METHOD, 1);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "presolve_dbg", 1), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    // y1 + y2 + 1000 z <= 1000 with both y linked to z becomes y1 + y2 <= 0.
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "  Var coeff strengthening: 1 (")) << log;
}

// The check ends the solve before the automatic options are resolved, so no change line appears
// and mip_method is still automatic for the second solve.
TEST_F(MipSolve, TheDerivativeCheckCanEndTheSolve) {
    use("T6");
    setInt(TX_PARAM_DERIVCHECK, 1);
    setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
    EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE);
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "EXIT: Derivative check finished.\n"));
    EXPECT_FALSE(contains(log, "Tarvex changing"));
    // The solve is over: the context takes the next one.
    setInt(TX_PARAM_DERIVCHECK, 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_TRUE(contains(puts.take(), kParallelSearch));
}

// The warning does not stop anything: the solve still returns 0. The expected text includes the
// empty line that closes the block.
TEST_F(MipSolve, ConvexityWarningsForAModelTheHostCallsNonConvex) {
    use("T2");
    setInt(TX_PARAM_CONVEX, 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_TRUE(contains(puts.take(),
                         "WARNING: Problem marked as non-convex by user.\n"
                         "         The Tarvex mixed integer solver is designed for convex problems.\n"
                         "         For non-convex problems it is only a heuristic, and the reported\n"
                         "         bounds and optimality claims cannot be verified.\n\n"));
}

TEST_F(MipSolve, TheJsonDocumentHasTheBoundAndNoSolutionWithoutIncumbent) {
    use("T8");
    // `mkdtemp` replaces the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/tx_mip_json_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/solve.json";
    setInt(TX_PARAM_OUT_JSONINFO, 1);
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "out_jsonname", path.c_str()), 0);
    EXPECT_EQ(TX_solve(ctx), TX_RC_LOCALLY_INFEASIBLE);
    // The context is still alive here, so the solve must have written the document completely by
    // the time it returns.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    cJSON* doc = cJSON_Parse(text.str().c_str());
    ASSERT_NE(doc, nullptr) << text.str();
    const cJSON* solution = cJSON_GetObjectItem(doc, "Solution");
    ASSERT_NE(solution, nullptr);
    // JSON has no number for infinity, so the value is written as a string. `cJSON_GetStringValue`
    // returns null for an item that is not a string, which `EXPECT_STREQ` reports as a failure.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(solution, "Value")), "+inf");
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(solution, "Time")));
    const cJSON* bound = cJSON_GetObjectItem(doc, "Bound");
    ASSERT_NE(bound, nullptr);
    // Every node is infeasible: nothing is left below +infinity.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(bound, "Value")), "+inf");
    // `solution` and `bound` point into `doc` and end with it. The file is removed before the
    // directory because `rmdir` needs an empty one.
    cJSON_Delete(doc);
    std::remove(path.c_str());
    rmdir(dir);
}

// ---- TXR_mip_solve on its own ----

TEST_F(MipSolve, AFinishedSolveAnswersFiveAndOtherStatesAreRefusedWithTheCodesKept) {
    // The context is checked even when every other argument is null or zero.
    EXPECT_EQ(
        TXR_mip_solve(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        TX_RC_BAD_CONTEXT);
    use("T1");
    // Not yet handed over by TX_solve: not a mixed-integer problem yet.
    double obj = 0.0;
    EXPECT_EQ(TXR_mip_solve(ctx, nullptr, nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TX_solve(ctx), 0);
    puts.take();
    // Unlike `TX_solve`, a direct call does not start over on a finished context: it answers 5 and
    // prints nothing until `TXR_restart` is called.
    EXPECT_EQ(TXR_mip_solve(ctx, nullptr, nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(puts.take(), "");
    int status = -1;
    // The stored status is still the 0 of the solve, not the 5 just returned or the earlier
    // refusal.
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, nullptr, nullptr), 0);
    EXPECT_EQ(status, 0) << "the last solve's code";
    // Interior-point nodes with cut rows end near the vertex, not on it.
    EXPECT_NEAR(obj, 6.0, 1e-6);
}

TEST_F(MipSolve, ARestartedContextSolvesAgainWithoutArraysAndFillsTheCallersStartPoint) {
    use("T2");
    EXPECT_EQ(TX_solve(ctx), 0);
    // The restart is what makes the direct call below run a solve. With both arrays null there is
    // no start point, so the solver computes one and says so.
    ASSERT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    puts.take();
    // NULL x, lambda and obj receive nothing.
    EXPECT_EQ(TXR_mip_solve(ctx, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(contains(puts.take(), "No start point provided -- Tarvex computing one.\n"));

    ASSERT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    // The -7.0 fill values lie away from the solution, so the checks on `x` and `obj` fail if the
    // call does not write them.
    std::vector<double> x(2, -7.0), lambda(3, -7.0);
    double obj = -7.0;
    EXPECT_EQ(
        TXR_mip_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The solution: (0, 1) with 2.1.
    EXPECT_NEAR(x[0], 0.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_NEAR(obj, 2.1, 1e-6);
    double own[2];
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, own), 0);
    // Compared exactly: the caller's array and the context's own getter must give the same
    // numbers, not merely close ones.
    EXPECT_EQ(own[0], x[0]);
    EXPECT_EQ(own[1], x[1]);
    // Recomputes the objective from the returned point, at (0, 1) about 0 + 2.1 * 1 = 2.1. The
    // near-exact comparison requires `obj` to belong to this very `x`, including its small
    // deviations from integers.
    EXPECT_DOUBLE_EQ(obj, x[0] + 2.1 * x[1]);
}

TEST_F(MipSolve, AGivenStartPointIsShiftedIntoTheBoundsAndForMisqpRounded) {
    use("T2");
    // 5.0 lies above the first variable's upper bound of 3 and is shifted, while 1.5 is within
    // bounds. Hence "1 variable" in the message.
    const double start[] = {5.0, 1.5};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, start), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_TRUE(contains(puts.take(), "MINLP solver shifted start point to satisfy bounds (1 variable).\n"));

    // The start point is passed again with the restart, so the second solve repeats the same shift
    // before method 3 takes over.
    ASSERT_EQ(TXR_restart(ctx, start, nullptr), 0);
    setInt(TX_PARAM_MIP_METHOD, 3);
    std::vector<double> x(2);
    double obj = 0.0;
    // The method refuses to solve, yet `x` is filled with the prepared start point, which is how
    // the test can see the rounding.
    EXPECT_EQ(TXR_mip_solve(ctx, x.data(), nullptr, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "MINLP solver shifted start point to satisfy bounds (1 variable).\n"));
    EXPECT_FALSE(contains(log, "MISQP solver shifted")) << "roundings are not counted";
    // 1.5 rounds down (a tie), 3 stays.
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(x[1], 1.0);
}

// A restarted context would accept the direct call, as an earlier test shows. The solve and
// restart come first so that the refusal can be put down to the failed bound call with index 99.
TEST_F(MipSolve, TheErrorStateRefusesTheCall) {
    use("T1");
    EXPECT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    // An argument error of a model call leaves the error state.
    EXPECT_EQ(TX_set_var_lobnd(ctx, 99, 0.0), TX_RC_VAR_INDEX_RANGE);
    puts.take();
    EXPECT_EQ(TXR_mip_solve(ctx, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    // The refusal shows in the return code alone, with nothing printed.
    EXPECT_EQ(puts.take(), "");
}

}  // namespace
