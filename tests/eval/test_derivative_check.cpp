// The derivative checker before a solve (option derivcheck): its report on
// HS71, wrong gradients, Jacobian patterns and Hessians, the random point, and
// host errors, which end the solve with their own code and no verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/random.h"
#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// Runs TX_solve on HS71 with the derivative check switched on and judges it by the return code and
// by the text that the puts callback captured. The fixture makes a context and hooks up the
// capture in SetUp; a test then loads the model, sets knobs and options, solves and takes the
// output. Five of the six tests use knobbedRoutine, which finds its knobs through the global
// gKnobs, as its params pointer carries the hs::Problem. Table-driven tests call renew at the
// start of a case, so it has to come before the model is loaded and before a knob is set.
const std::string kDashes73 = std::string(73, '-') + "\n";

// What the test routine changes in the answers of an HS problem.
struct Knobs {
    // With -1 here and in hessIndex the routine passes on the true derivatives unchanged.
    int gradIndex = -1;  // objGrad[gradIndex] += 1
    int hessIndex = -1;  // hess[hessIndex] += 1
    int failRequest = 0;  // this request answers failCode ...
    int failAfter = 0;    // ... after this many calls of it
    int failCode = TX_RC_EVAL_ERROR;
    // Counts requests of type failRequest alone: in knobbedRoutine the && skips the increment for
    // other types.
    int calls = 0;
    std::vector<std::vector<double>> points;  // x of every function evaluation
};

// Valid from SetUp to TearDown. knobbedRoutine dereferences it without a null test, so a solve
// with that routine has to fall between the two.
Knobs* gKnobs = nullptr;

int knobbedRoutine(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    Knobs& k = *gKnobs;
    const hs::Problem& p = *static_cast<const hs::Problem*>(params);
    // Recorded before a possible refusal, so points holds the refused points as well and its front
    // is the first point the library asked for.
    if (rq->type == TX_EVALFC) k.points.emplace_back(rq->x, rq->x + p.n);
    // The old count is compared, then raised. With failAfter 2 the counts 0 and 1 pass, and the
    // third and later calls return failCode with the result arrays unwritten.
    if (rq->type == k.failRequest && k.calls++ >= k.failAfter) return k.failCode;
    const int rc = hs::evaluate(ctx, cb, rq, res, params);
    // Added after the true values are in place. The function values stay right, so finite
    // differences still give the true derivative and the check sees a gap of exactly 1.
    if (rq->type == TX_EVALGA && k.gradIndex >= 0) res->objGrad[k.gradIndex] += 1.0;
    if (rq->type == TX_EVALH && k.hessIndex >= 0) res->hessValues[k.hessIndex] += 1.0;
    return rc;
}

// The pieces must appear in this order, the next after the end of the last.
void expectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its
        // other expectations.
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << piece << "\n--- output:\n" << text;
        // Moving past the match makes a repeated piece need a second occurrence: where kDashes73
        // opens and closes a list, the closing entry has to be a later rule in the output.
        at = found + piece.size();
    }
}

// Searches again one character after each match, so overlapping matches count: "aa" is found twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

struct DerivCheck : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    Knobs knobs;
    const hs::Problem& hs71 = *hs::find("HS71");

    void SetUp() override {
        gKnobs = &knobs;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        EXPECT_EQ(TX_free(&ctx), 0);
        gKnobs = nullptr;
    }
    // Gives a case a fresh context, so options, model and knobs of the case before do not carry
    // over. The test framework has already run SetUp once, hence the TearDown first; without it
    // that context would leak. The take() drops leftover text, which would otherwise be counted in
    // the next report.
    void renew() {
        TearDown();
        knobs = Knobs{};
        puts.take();
        SetUp();
    }
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    void loadHs71(bool startPoint = true) {
        hs::LoadOptions how;
        how.routine = &knobbedRoutine;
        how.startPoint = startPoint;
        ASSERT_EQ(hs::load(ctx, hs71, how), 0);
    }
};

// At the start point (1, 5, 5, 1) the objective x0 x3 (x0 + x1 + x2) + x2 has the derivative x0 x3
// + 1 = 2 for x[2]. The knob makes the routine answer 3, so the report must show 3 against 2. The
// expected finite-difference text stops at 2.00000 because a forward difference is not exact in
// the later digits.
TEST_F(DerivCheck, Hs71FirstDerivativesPassFailOrStopTheSolve) {
    struct Case {
        const char* name;
        int gradIndex;
        // With 1 a passed check goes on into the solve and a failed one ends it; with 2 a passed
        // check ends it too, with TX_RC_DERIVCHECK_DONE.
        int terminate;
        int code;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"correct", -1, 1, 0,
         {kDashes73, "Tarvex Derivative Check Information\n\n",
          "Checking 1st derivatives with forward finite differences.\n",
          "Derivative check performed at user-supplied initial 'x' point.\n",
          "Using default finite-difference stepsize.\n", "Printing relative differences >   1.0000e-06.\n",
          "\nMaximum relative difference in the objective gradient = ",
          "Maximum relative difference in the Jacobian           = ", "Derivative check passed.\n",
          kDashes73 + "\n", "EXIT: Locally optimal solution found.\n"}},
        {"objGrad[2] off by 1", 2, 1, TX_RC_DERIVCHECK_FAILED,
         {"\nWARNING: The discrepancy for the objective gradient element\n",
          "     corresponding to variable x[2],\n",
          "     exceeds the derivative check relative tolerance of 1.000000e-06.\n",
          "     analytic (user-supplied) value =   3.000000000000e+00,\n",
          "     finite-difference value        =   2.00000", "Derivative check failed.\n", kDashes73 + "\n",
          "EXIT: Derivative check failed.\n"}},
        {"derivcheck_terminate 2", -1, 2, TX_RC_DERIVCHECK_DONE,
         {"Derivative check passed.\n", kDashes73 + "\n", "EXIT: Derivative check finished.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        loadHs71();
        // Set after renew, which puts the knobs back to their defaults.
        knobs.gradIndex = c.gradIndex;
        setInt(TX_PARAM_DERIVCHECK, TX_DERIVCHECK_FIRST);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, c.terminate);
        EXPECT_EQ(TX_solve(ctx), c.code);
        const std::string out = puts.take();
        expectInOrder(out, c.pieces);
        EXPECT_EQ(occurrences(out, "WARNING: The discrepancy"), c.gradIndex >= 0 ? 1u : 0u) << out;
        // A solution is read only where the solve ran to the end; the other two cases stop at the
        // check.
        if (c.code != 0) continue;
        int status = -1;
        double obj = 0.0;
        // Four variables, and six multipliers: two for the constraints and four for the variables.
        std::vector<double> x(4), lambda(6);
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_EQ(status, 0);
        EXPECT_NEAR(obj, 17.0140173, 1e-6);
    }
}

// HS71 whose Jacobian pattern leaves out (c0, x3), on which c0 = x0 x1 x2 x3
// depends: the routine writes the other seven entries row by row.
int patternGapRoutine(TX_context_ptr, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    // Looked up by name, as this callback is registered without user parameters.
    const hs::Problem& p = *hs::find("HS71");
    if (rq->type == TX_EVALFC) {
        p.fc(rq->x, res->objValue, res->conValues);
        return 0;
    }
    if (rq->type != TX_EVALGA) return TX_RC_CALLBACK_ERROR;
    double dense[8];
    p.grad(rq->x, res->objGrad, dense);
    // k runs over the dense 2 by 4 Jacobian by rows, so k = 3 is row 0, column 3. out advances on
    // kept entries alone: dense[4] goes to jacValues[3], which is the pair (1, 0) in the
    // registered pattern.
    for (int k = 0, out = 0; k < 8; ++k)
        if (k != 3) res->jacValues[out++] = dense[k];
    return 0;
}

TEST_F(DerivCheck, AVariableMissingFromTheJacobianPatternIsReportedOncePerColumn) {
    ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, hs71.xLo.data()), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, hs71.xUp.data()), 0);
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, hs71.x0.data()), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, hs71.cLo.data()), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, hs71.cUp.data()), 0);
    const int cons[] = {0, 1}, vars[] = {0, 1, 2, 3};
    // These seven pairs must stand in the order in which patternGapRoutine writes its values,
    // since the values carry no indices of their own.
    const int jc[] = {0, 0, 0, 1, 1, 1, 1}, jv[] = {0, 1, 2, 0, 1, 2, 3};
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 2, cons, &patternGapRoutine, &cb), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 4, vars, 7, jc, jv, &patternGapRoutine), 0);
    // No Hessian routine is registered here, so the solve is set to a mode that approximates
    // second derivatives.
    setInt(TX_PARAM_HESSOPT, TX_HESSOPT_LBFGS);
    setInt(TX_PARAM_DERIVCHECK, TX_DERIVCHECK_FIRST);

    EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_FAILED);
    const std::string out = puts.take();
    // c0 = x0 x1 x2 x3 at (1, 5, 5, 1): dc0/dx3 = 25.
    expectInOrder(out, {"WARNING: Nonzero constraint derivative found with no Jacobian element.\n"
                        "         Sparsity pattern of Jacobian may be wrong.\n"
                        "         @c[0]/@x[3] =   2.5000000e+01\n",
                        "Derivative check failed.\n", "EXIT: Derivative check failed.\n"});
    // The heading and the entry are counted apart: one missing pair must give one heading and one
    // entry line under it.
    EXPECT_EQ(occurrences(out, "WARNING: Nonzero constraint derivative"), 1u);
    EXPECT_EQ(occurrences(out, "@c["), 1u);
}

// With derivcheck_terminate 2 a correct Hessian still ends in TX_RC_DERIVCHECK_DONE, so the four
// cases differ in their code only through the altered element.
TEST_F(DerivCheck, SecondDerivativesByForwardAndCentralDifferences) {
    struct Case {
        const char* name;
        int type;
        int hessIndex;
        int code;
    };
    for (const Case& c : {Case{"forward", 1, -1, TX_RC_DERIVCHECK_DONE}, Case{"central", 2, -1, TX_RC_DERIVCHECK_DONE},
                          Case{"forward, H[0][1] off", 1, hs::tri(4, 0, 1), TX_RC_DERIVCHECK_FAILED},
                          Case{"central, H[2][3] off", 2, hs::tri(4, 2, 3), TX_RC_DERIVCHECK_FAILED}}) {
        SCOPED_TRACE(c.name);
        renew();
        loadHs71();
        knobs.hessIndex = c.hessIndex;
        setInt(TX_PARAM_DERIVCHECK, TX_DERIVCHECK_SECOND);
        setInt(TX_PARAM_DERIVCHECK_TYPE, c.type);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
        EXPECT_EQ(TX_solve(ctx), c.code);
        const std::string out = puts.take();
        const std::string kind = c.type == 1 ? "forward" : "central";
        std::vector<std::string> pieces = {"Checking 2nd derivatives (Hessian) with " + kind + " finite differences.\n",
                                           "Derivative check performed at user-supplied initial 'x' point.\n",
                                           "Derivative check performed at randomly generated 'lambda'.\n"};
        if (c.hessIndex >= 0) {
            pieces.push_back("\nWARNING: The discrepancy for the Hessian element\n");
            // The report has to name the pair of variables from which hs::tri made hessIndex. A
            // checker that numbered the packed triangle differently would name another pair and
            // fail here.
            pieces.push_back(c.hessIndex == hs::tri(4, 0, 1) ? "     Var1 Index           0, Var2 Index         1,\n"
                                                             : "     Var1 Index           2, Var2 Index         3,\n");
        }
        pieces.push_back("\n\nMaximum relative difference in the Hessian            = ");
        pieces.push_back(c.hessIndex >= 0 ? "Derivative check failed.\n" : "Derivative check passed.\n");
        expectInOrder(out, pieces);
        // Only the first-derivative check has gradient lines.
        EXPECT_EQ(out.find("objective gradient ="), std::string::npos);
        EXPECT_EQ(occurrences(out, "WARNING: The discrepancy"), c.hessIndex >= 0 ? 1u : 0u) << out;
    }
}

// With TX_DERIVCHECK_SECOND the skipped Hessian leaves nothing to compare and the check still
// counts as passed. With TX_DERIVCHECK_ALL the first derivatives are compared and give the
// verdict.
TEST_F(DerivCheck, AQuasiNewtonHessianIsNotCheckedAndTheFirstDerivativesDecide) {
    for (const int derivcheck : {TX_DERIVCHECK_SECOND, TX_DERIVCHECK_ALL}) {
        SCOPED_TRACE(derivcheck);
        renew();
        loadHs71();
        setInt(TX_PARAM_HESSOPT, TX_HESSOPT_BFGS);
        setInt(TX_PARAM_DERIVCHECK, derivcheck);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
        EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE);
        const std::string out = puts.take();
        expectInOrder(out, {"\nWARNING: Hessian derivative check requires user-supplied Hessian option.\n"
                            "         Skipping the Hessian derivative check.\n",
                            "Derivative check passed.\n"});
        EXPECT_EQ(out.find("in the Hessian"), std::string::npos);
        // Tests both directions: the gradient line must be there for TX_DERIVCHECK_ALL and must be
        // absent for TX_DERIVCHECK_SECOND.
        EXPECT_EQ(out.find("objective gradient =") != std::string::npos, derivcheck == TX_DERIVCHECK_ALL);
    }
}

TEST_F(DerivCheck, WithoutAStartPointTheCheckDrawsTheSamePointEveryRun) {
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        renew();
        loadHs71(false);
        // The bounds give variable 0 the range [2, 4] and fix variable 3 at 3, while variable 1
        // keeps its own [1, 5]. This covers a changed range, an original one and one of zero
        // width.
        ASSERT_EQ(TX_set_var_lobnd(ctx, 0, 2.0), 0);
        ASSERT_EQ(TX_set_var_upbnd(ctx, 0, 4.0), 0);
        ASSERT_EQ(TX_set_var_lobnd(ctx, 3, 3.0), 0);
        ASSERT_EQ(TX_set_var_upbnd(ctx, 3, 3.0), 0);
        setInt(TX_PARAM_DERIVCHECK, TX_DERIVCHECK_FIRST);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
        EXPECT_EQ(TX_solve(ctx), TX_RC_DERIVCHECK_DONE);
        expectInOrder(puts.take(), {"Derivative check performed at randomly generated 'x' point.\n"});
        ASSERT_FALSE(knobs.points.empty());
        if (run == 0) first = knobs.points.front();
        EXPECT_EQ(knobs.points.front(), first) << "the same point in every run";
    }
    // Replays the generator from state 0. Variable j gets lower + r[j] * (upper - lower), so r[0]
    // = 0.5 would put variable 0 at 3. The comparison is exact, so the checker must start from the
    // same state and draw in variable order.
    int32_t state = 0;
    std::vector<double> r(4);
    for (double& v : r) v = randomUniform(&state);
    EXPECT_EQ(first[0], 2.0 + r[0] * 2.0);  // in [2, 4]
    EXPECT_EQ(first[1], 1.0 + r[1] * 4.0);  // in [1, 5]
    EXPECT_EQ(first[3], 3.0);               // fixed
}

TEST_F(DerivCheck, AHostErrorEndsTheSolveWithItsCodeAndNoVerdict) {
    struct Case {
        const char* name;
        int derivcheck;
        int request;
        int after;
        int code;  // the host's answer
        // Differs from code in one case: the gradient answer -7 comes back as
        // TX_RC_CALLBACK_ERROR, while refusals and stops keep their own code.
        int result;
        // The text "Evaluation error" belongs to refused function values; a failing gradient, a
        // refused Hessian and a host stop give the plain "Error" wording.
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"values refused at the point", TX_DERIVCHECK_FIRST, TX_EVALFC, 0, TX_RC_EVAL_ERROR, TX_RC_EVAL_ERROR,
         "WARNING: Evaluation error in derivative check.\n         Terminating derivative check.\n"},
        {"values refused at a perturbed point", TX_DERIVCHECK_FIRST, TX_EVALFC, 2, TX_RC_EVAL_ERROR,
         TX_RC_EVAL_ERROR, "WARNING: Evaluation error in derivative check.\n         Terminating derivative check.\n"},
        {"gradient error", TX_DERIVCHECK_FIRST, TX_EVALGA, 0, -7, TX_RC_CALLBACK_ERROR,
         "WARNING: Error in derivative check.\n         Terminating derivative check.\n"},
        {"Hessian refused", TX_DERIVCHECK_SECOND, TX_EVALH, 0, TX_RC_EVAL_ERROR, TX_RC_EVAL_ERROR,
         "WARNING: Error in derivative check.\n         Terminating derivative check.\n"},
        {"host stop in the Hessian check", TX_DERIVCHECK_ALL, TX_EVALFC, 7, TX_RC_USER_STOP, TX_RC_USER_STOP,
         "WARNING: Error in derivative check.\n         Terminating derivative check.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        loadHs71();
        knobs.failRequest = c.request;
        // Number of requests answered normally first: 0 fails the first one, 2 the third and 7 the
        // eighth.
        knobs.failAfter = c.after;
        knobs.failCode = c.code;
        setInt(TX_PARAM_DERIVCHECK, c.derivcheck);
        setInt(TX_PARAM_DERIVCHECK_TERMINATE, 2);
        EXPECT_EQ(TX_solve(ctx), c.result);
        const std::string out = puts.take();
        expectInOrder(out, {c.lines, kDashes73 + "\n"});
        // derivcheck_terminate is 2, which would end a passed check with its own EXIT line, so the
        // absence of both verdicts and of that line shows that the error took precedence.
        EXPECT_EQ(out.find("Derivative check passed"), std::string::npos) << out;
        EXPECT_EQ(out.find("Derivative check failed"), std::string::npos) << out;
        EXPECT_EQ(out.find("EXIT: Derivative check"), std::string::npos) << out;
    }
}

}  // namespace
