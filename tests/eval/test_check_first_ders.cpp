// TXR_check_first_ders as a host calls it: the reverse communication on loaded
// and assembled models, the direct mode on the registered routines, and the
// refusals and argument errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/memory.h"
#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// The trailing newline makes a rule of dashes count once: a longer run would match at its last 53
// dashes and nowhere else.
const std::string kDashes53 = std::string(53, '-') + "\n";

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa". An empty piece would match at each position, so callers pass real
// text.
size_t occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Answers the requests of the protocol with a problem's values; jac in the
// order of the pattern the model was given (row by row, or variable by
// variable when columnMajor). gradOffset adds 1 to objGrad[gradOffset].
struct Responder {
    // Must be set before drive(), which dereferences it without a check.
    const hs::Problem* p = nullptr;
    bool columnMajor = false;
    int gradOffset = -1;
    // Counted from 1 over the codes returned so far: 3 means the answer to the third code carries
    // the error. The default -1 matches no call.
    int failAt = -1;  // the call whose evalStatus is non-zero
    bool dropC = false;

    // Plays the host. The first call passes no arrays; after that, code 1 is answered with
    // function values and code 2 with derivatives, both taken at x as the check left it, since it
    // moves x between calls. Returns the codes in order, the final one included, so a test can
    // compare the whole conversation at once.
    std::vector<int> drive(TX_context_ptr ctx, int method, double* x) const {
        const int n = p->n;
        const int m = p->m;
        double obj = 0.0;
        std::vector<double> c(m), g(n), rowMajor(static_cast<size_t>(n) * m), jac(rowMajor.size());
        std::vector<int> codes;
        int rc = TXR_check_first_ders(ctx, x, method, 1e-6, 1e-6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        codes.push_back(rc);
        // The cap of 100 codes turns a protocol that fails to end into a mismatch instead of a
        // hang. The longest sequence expected here has 10 codes.
        while ((rc == 1 || rc == 2) && codes.size() < 100) {
            if (rc == 1) {
                p->fc(x, &obj, c.data());
            } else {
                p->grad(x, g.data(), rowMajor.data());
                if (gradOffset >= 0) g[gradOffset] += 1.0;
                // Reorders the dense row-by-row Jacobian into the order of the loaded pattern. For
                // n = 4, m = 2, the entry of row 1 and variable 2 goes to 2 * 2 + 1 = 5 when
                // columnMajor, otherwise to 1 * 4 + 2 = 6.
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < n; ++j)
                        jac[columnMajor ? j * m + i : i * n + j] = rowMajor[static_cast<size_t>(i) * n + j];
            }
            const int status = static_cast<int>(codes.size()) == failAt ? 1 : 0;
            // All four arrays are handed over whichever request is being answered. They live
            // outside the loop, so the one not refreshed this round still holds its earlier
            // values.
            rc = TXR_check_first_ders(ctx, x, method, 1e-6, 1e-6, status, &obj, dropC ? nullptr : c.data(), g.data(),
                                      jac.data(), nullptr);
            codes.push_back(rc);
        }
        return codes;
    }
};

// A problem loaded through the older interface with its Jacobian pattern row
// by row, or variable by variable.
int loadOlder(TX_context_ptr ctx, const hs::Problem& p, bool columnMajor) {
    hs::OlderPatterns q(p);
    if (columnMajor) {
        q.jacVars.clear();
        q.jacCons.clear();
        // Lists each (variable, constraint) pair, zeros included, with the constraint running
        // fastest: for m = 2 the variables go 0, 0, 1, 1 and the constraints 0, 1, 0, 1.
        // Responder's index j * m + i relies on exactly this order.
        for (int j = 0; j < p.n; ++j)
            for (int i = 0; i < p.m; ++i) q.jacVars.push_back(j), q.jacCons.push_back(i);
    }
    return hs::loadOlder(ctx, p, q);
}

// Gives each test a fresh context whose messages land in puts. The context holds the address of
// puts, so it has to be freed while the fixture still exists, which TearDown does.
struct CheckFirstDers : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ctx = TXR_new();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override { EXPECT_EQ(TXR_free(&ctx), 0); }
    // Lets a loop run its cases on separate contexts. The captured text is dropped between the two
    // steps, so nothing printed for the old context is counted for the new one.
    void renew() {
        TearDown();
        puts.take();
        SetUp();
    }
};

// The codes follow from the variable count n. Forward differences ask for base values, the
// gradient, then one evaluation per variable: 1, 2 and three more 1s for HS35. Central differences
// need no base values but two evaluations per variable: 2, then six 1s for HS35 or eight for HS71.
TEST_F(CheckFirstDers, ReverseCommunicationAsksForEveryColumnAndLeavesXAsItWas) {
    const hs::Problem& hs35 = *hs::find("HS35");
    const hs::Problem& hs71 = *hs::find("HS71");
    struct Case {
        const char* name;
        const hs::Problem* p;
        bool columnMajor;
        bool solvedFirst;  // the loaded patterns at their merged places
        int method;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"forward", &hs35, false, false, 1, {1, 2, 1, 1, 1, 0}},
        {"central", &hs35, false, false, 2, {2, 1, 1, 1, 1, 1, 1, 0}},
        {"variable-by-variable pattern", &hs71, true, false, 1, {1, 2, 1, 1, 1, 1, 0}},
        {"variable-by-variable pattern after a solve", &hs71, true, true, 2, {2, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        for (const int gradOffset : {-1, 1}) {
            SCOPED_TRACE(std::string(c.name) + (gradOffset < 0 ? "" : ", objGrad[1] off by 1"));
            renew();
            ASSERT_EQ(loadOlder(ctx, *c.p, c.columnMajor), 0);
            std::vector<double> x = c.p->x0;
            if (c.solvedFirst) {
                // hs::olderRoutine takes its problem from this global, so it has to be set before
                // the solve calls the routine.
                hs::olderProblem = c.p;
                ASSERT_EQ(TXR_set_func_callback(ctx, &hs::olderRoutine), 0);
                ASSERT_EQ(TXR_set_grad_callback(ctx, &hs::olderRoutine), 0);
                double obj = 0.0;
                std::vector<double> lambda(static_cast<size_t>(c.p->n + c.p->m));
                ASSERT_EQ(TXR_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr),
                          0);
                // Back to reverse communication.
                ASSERT_EQ(TXR_set_func_callback(ctx, nullptr), 0);
                // Both routines are cleared, since a context with just one of the two is refused
                // by the check.
                ASSERT_EQ(TXR_set_grad_callback(ctx, nullptr), 0);
            }
            // Drops what the solve printed; the header is expected at a fixed offset below.
            puts.take();
            // Copied after the optional solve, which may have moved x away from x0. The check has
            // to give back the point it was handed, not the starting point.
            const std::vector<double> before = x;
            Responder r;
            r.p = c.p;
            r.columnMajor = c.columnMajor;
            r.gradOffset = gradOffset;
            EXPECT_EQ(r.drive(ctx, c.method, x.data()), c.codes);
            // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal. Undoing a
            // step by subtracting it could also leave a rounding difference in the last bit.
            EXPECT_EQ(std::memcmp(x.data(), before.data(), sizeof(double) * x.size()), 0) << "x restored bit for bit";
            const std::string out = puts.take();
            EXPECT_EQ(occurrences(out, kDashes53), 2u) << out;
            EXPECT_EQ(out.find(kDashes53), 1u) << "after one empty line";
            EXPECT_NE(out.find(c.method == 1 ? "Check 1st Derivatives with Forward Finite Differences\n"
                                             : "Check 1st Derivatives with Central Finite Differences\n"),
                      std::string::npos);
            // The offset touches objGrad[1] and leaves the Jacobian correct, so exactly one
            // element may be reported. The final code stays 0: a mismatch shows in the text, not
            // in the return code.
            EXPECT_EQ(occurrences(out, "WARNING"), gradOffset < 0 ? 0u : 1u) << out;
            if (gradOffset >= 0) {
                EXPECT_NE(out.find("     corresponding to variable x[1],\n"
                                   "     exceeds the derivative check relative and absolute tolerances of "
                                   "1.000000e-06 / 1.000000e-06.\n"),
                          std::string::npos)
                    << out;
            }
            // No summary: the element reports are the protocol's only output.
            EXPECT_EQ(out.find("Maximum"), std::string::npos);
        }
    }
}

TEST_F(CheckFirstDers, AModelOfTheCurrentInterfaceIsCheckedInItsAssembledOrder) {
    const hs::Problem& hs71 = *hs::find("HS71");
    // A second context made through TX_new, separate from the fixture's. It shares the fixture's
    // capture and is freed at the end of the test, because TearDown knows nothing of it.
    TX_context_ptr own = nullptr;
    ASSERT_EQ(TX_new(&own), 0);
    ASSERT_EQ(TX_set_puts_callback(own, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(hs::load(own, hs71), 0);
    std::vector<double> x = hs71.x0;
    double* none = nullptr;
    EXPECT_EQ(TXR_check_first_ders(own, x.data(), 1, 1e-6, 1e-6, 0, none, none, none, none, nullptr),
              TX_RC_CALL_NOT_ALLOWED)
        << "not assembled yet";
    EXPECT_EQ(puts.take(), "");
    // The same call that was refused without a message above is accepted once the update has
    // assembled the model.
    ASSERT_EQ(TX_update(own), 0);
    Responder r;
    r.p = &hs71;
    EXPECT_EQ(r.drive(own, 1, x.data()), (std::vector<int>{1, 2, 1, 1, 1, 1, 0}));
    EXPECT_EQ(puts.take().find("WARNING"), std::string::npos);
    EXPECT_EQ(TX_free(&own), 0);
}

TEST_F(CheckFirstDers, TheProtocolEndsOnAHostErrorOrAMissingArray) {
    const hs::Problem& hs35 = *hs::find("HS35");
    ASSERT_EQ(loadOlder(ctx, hs35, false), 0);
    std::vector<double> x = hs35.x0;
    Responder r;
    r.p = &hs35;
    // Codes one and two are the base values and the gradient, so the third asks for values at the
    // first moved point. Failing there tests that x is restored in the middle of a column.
    r.failAt = 3;
    EXPECT_EQ(r.drive(ctx, 1, x.data()), (std::vector<int>{1, 2, 1, TX_RC_EVAL_ERROR}));
    EXPECT_EQ(x, hs35.x0) << "the column under way gets its value back";

    // A new check starts from the beginning, with its header.
    puts.take();
    x = hs35.x0;
    r.failAt = -1;
    // With c missing, the answer to the very first request is rejected, so the sequence ends after
    // two codes.
    r.dropC = true;
    EXPECT_EQ(r.drive(ctx, 1, x.data()), (std::vector<int>{1, TX_RC_NULL_ARGUMENT}));
    const std::string out = puts.take();
    EXPECT_EQ(occurrences(out, kDashes53), 2u);
    EXPECT_NE(out.find("ERROR: TXR_check_first_ders given a NULL pointer for c.\n"), std::string::npos) << out;
    r.dropC = false;
    // A full central check right after two aborted forward ones: neither the earlier position nor
    // the earlier method may carry over.
    EXPECT_EQ(r.drive(ctx, 2, x.data()), (std::vector<int>{2, 1, 1, 1, 1, 1, 1, 0}));
}

// The older routine of hs::olderProblem with knobs: objGrad[1] off by 1, or
// every function evaluation refused.
int gOlderGradOffset = 0;
int gOlderFuncAnswer = 0;
int knobbedOlder(int request, int n, int m, int nnzJ, int nnzH, const double* x, const double* lambda, double* obj,
                 double* c, double* objGrad, double* jac, double* hess, double* hv, void* user) {
    // Refuses before hs::olderRoutine runs, so obj and c stay unwritten. Gradient requests are
    // still answered.
    if (request == TX_EVALFC && gOlderFuncAnswer != 0) return gOlderFuncAnswer;
    const int rc = hs::olderRoutine(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hv, user);
    // Added after the shared routine has filled objGrad; an earlier addition would be overwritten.
    if (request == TX_EVALGA) objGrad[1] += gOlderGradOffset;
    return rc;
}

// With both routines registered, a single call runs the whole check and returns its outcome
// instead of a request. The cases separate a wrong gradient, which is reported but still gives 0,
// from a routine that fails, which ends the check with an error code.
TEST_F(CheckFirstDers, DirectModeEvaluatesTheRegisteredRoutinesAndLeavesTheContextReady) {
    const hs::Problem& hs71 = *hs::find("HS71");
    hs::olderProblem = &hs71;
    struct Case {
        const char* name;
        int gradOffset;
        // What the function routine returns: 0 evaluates normally, TX_RC_EVAL_ERROR comes back
        // from the check unchanged, and -7 comes back as TX_RC_CALLBACK_ERROR.
        int funcAnswer;
        int gradopt;
        int code;
        // Text expected in the output along with exactly one WARNING; nullptr means no warning at
        // all.
        const char* line;
    };
    const std::vector<Case> cases = {
        {"correct", 0, 0, TX_GRADOPT_EXACT, 0, nullptr},
        {"objGrad[1] off by 1", 1, 0, TX_GRADOPT_EXACT, 0, "     corresponding to variable x[1],\n"},
        // The solve would difference the values; the check still reads the host's gradient.
        {"gradopt forward", 1, 0, TX_GRADOPT_FORWARD, 0, "     corresponding to variable x[1],\n"},
        {"values refused", 0, TX_RC_EVAL_ERROR, TX_GRADOPT_EXACT, TX_RC_EVAL_ERROR,
         "WARNING: Evaluation error in derivative check.\n         Terminating derivative check.\n"},
        // A routine error finishes an evaluation; the context stays ready.
        {"values error", 0, -7, TX_GRADOPT_EXACT, TX_RC_CALLBACK_ERROR,
         "WARNING: Error in derivative check.\n         Terminating derivative check.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        ASSERT_EQ(loadOlder(ctx, hs71, false), 0);
        ASSERT_EQ(TXR_set_func_callback(ctx, &knobbedOlder), 0);
        ASSERT_EQ(TXR_set_grad_callback(ctx, &knobbedOlder), 0);
        // Registered for the solve at the end of the case. Neither knob concerns the Hessian, so
        // the shared routine is used directly.
        ASSERT_EQ(TXR_set_hess_callback(ctx, &hs::olderRoutine), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_GRADOPT, c.gradopt), 0);
        gOlderGradOffset = c.gradOffset;
        gOlderFuncAnswer = c.funcAnswer;
        std::vector<double> x = hs71.x0;
        EXPECT_EQ(TXR_check_first_ders(ctx, x.data(), 2, 1e-6, 1e-6, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.code);
        // Holds for the failing cases as well: x is back at its start even when the check stops
        // early.
        EXPECT_EQ(x, hs71.x0);
        const std::string out = puts.take();
        EXPECT_EQ(occurrences(out, "WARNING"), c.line ? 1u : 0u) << out;
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }

        // The check changed nothing a solve depends on.
        gOlderGradOffset = 0;
        gOlderFuncAnswer = 0;
        // Together with the cleared knobs, this gives the solve correct routines and exact
        // gradients, so a failure would come from state the check left behind.
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_GRADOPT, TX_GRADOPT_EXACT), 0);
        double obj = 0.0;
        // One multiplier for each of the four variables and two constraints of HS71.
        std::vector<double> lambda(6);
        EXPECT_EQ(TXR_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_NEAR(obj, hs71.fStar, 1e-6);
    }
}

TEST_F(CheckFirstDers, RefusalsAndArgumentErrors) {
    const hs::Problem& hs35 = *hs::find("HS35");
    std::vector<double> x = hs35.x0;
    auto check = [&](TX_context_ptr c, double* point, int method) {
        return TXR_check_first_ders(c, point, method, 1e-6, 1e-6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    };

    // Without a context there is no message routine to call, so the text is expected on stderr and
    // not in puts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(check(nullptr, x.data(), 1), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TXR_check_first_ders() passed NULL for tarvex context pointer.\n");

    EXPECT_EQ(check(ctx, x.data(), 1), TX_RC_CALL_NOT_ALLOWED) << "nothing loaded";
    EXPECT_EQ(puts.take(), "");

    ASSERT_EQ(loadOlder(ctx, hs35, false), 0);
    EXPECT_EQ(check(ctx, nullptr, 1), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TXR_check_first_ders given a NULL pointer for x.\n");
    // The neighbours of the two accepted methods, 1 and 2.
    for (const int method : {0, 3}) {
        EXPECT_EQ(check(ctx, x.data(), method), TX_RC_CALL_NOT_ALLOWED);
        EXPECT_EQ(puts.take(),
                  "ERROR: Bad value " + std::to_string(method) + " for 'finiteDiffMethod' in TXR_check_first_ders.\n");
    }

    // A function routine without its gradient partner, and the reverse.
    hs::olderProblem = &hs35;
    for (const bool func : {true, false}) {
        ASSERT_EQ(TXR_set_func_callback(ctx, func ? &hs::olderRoutine : nullptr), 0);
        // Clears a gradient routine set through the 64-bit call too, so that with func true no
        // gradient partner is registered by either call.
        ASSERT_EQ(TXR_set_grad_callback64(ctx, nullptr), 0);
        ASSERT_EQ(TXR_set_grad_callback(ctx, func ? nullptr : &hs::olderRoutine), 0);
        EXPECT_EQ(check(ctx, x.data(), 1), TX_RC_CALLBACK_ERROR);
        const std::string out = puts.take();
        EXPECT_NE(out.find("ERROR: TXR_check_first_ders cannot run with partial callbacks.\n"
                           "       Must set both func_callback and grad_callback, or neither.\n"),
                  std::string::npos)
            << out;
    }

    // A context whose load failed stays refused.
    TX_context_ptr failed = TXR_new();
    ASSERT_NE(failed, nullptr);
    const double lo[] = {0.0}, up[] = {1.0}, x0[] = {0.5}, cLo[] = {0.0}, cUp[] = {1.0};
    // The model has one variable, so index 5 is out of range and the load fails.
    const int cType[] = {0}, jacVars[] = {5}, jacCons[] = {0};
    EXPECT_EQ(TXR_init_problem(failed, 1, 0, 0, lo, up, 1, cType, cLo, cUp, 1, jacVars, jacCons, 0, nullptr, nullptr,
                               x0, nullptr),
              TX_RC_JAC_INDEX_RANGE);
    double one = 0.5;
    EXPECT_EQ(check(failed, &one, 1), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TXR_free(&failed), 0);
}

// Moves the injected allocation failure one step further each round until the check gets through.
// After each failure the context must look as if no check had begun, because the next round starts
// a new one on it.
TEST_F(CheckFirstDers, RunningOutOfMemoryEndsTheCheckCleanly) {
    const hs::Problem& hs71 = *hs::find("HS71");
    ASSERT_EQ(loadOlder(ctx, hs71, false), 0);
    std::vector<double> x = hs71.x0;
    int rc = 0;
    long failures = 0;
    for (; failures < 200; ++failures) {
        memorySetFailAfter(failures);
        rc = TXR_check_first_ders(ctx, x.data(), 1, 1e-6, 1e-6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Switched off before the assertions, so the injected failure covers the check alone.
        memorySetFailAfter(-1);
        if (rc != TX_RC_NO_MEMORY) break;
        EXPECT_EQ(ctx->checkState, 0);
        EXPECT_EQ(ctx->checkConValues, nullptr);
        EXPECT_EQ(ctx->work.statusWord, kStatusReady);
        EXPECT_EQ(ctx->errorState, 0);
    }
    // Without at least one failing round, the assertions in the loop would have tested nothing.
    EXPECT_GT(failures, 0);
    // Code 1 is the first request of a forward check. If the loop reached 200 rounds, rc would
    // still be TX_RC_NO_MEMORY and the test would stop here.
    ASSERT_EQ(rc, 1);
    // The check goes on once its arrays exist.
    double obj = 0.0;
    std::vector<double> c(2);
    hs71.fc(x.data(), &obj, c.data());
    // The answer to a request for values may leave out the gradient and Jacobian; the next
    // request, 2, asks for them.
    EXPECT_EQ(TXR_check_first_ders(ctx, x.data(), 1, 1e-6, 1e-6, 0, &obj, c.data(), nullptr, nullptr, nullptr), 2);
}

// HS71 whose routine asks for a derivative check of its own context once.
struct Reentry {
    // The value 1 means the nested check has not been tried yet. The refusal overwrites it, so
    // later evaluations skip the attempt.
    int code = 1;
    std::string printed;
    PutsCapture* puts = nullptr;
};
// Carries the state to the routine, because params is passed on untouched to hs::evaluate.
Reentry* gReentry = nullptr;

int reentrantRoutine(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    if (gReentry->code == 1) {
        // Remembers where the captured text ends, so printed holds just what the nested call wrote
        // and not the log of the solve around it.
        const size_t mark = gReentry->puts->text.size();
        // A local point, so the nested call has no access to the solver's own x.
        double x[4] = {1, 5, 5, 1};
        gReentry->code =
            TXR_check_first_ders(ctx, x, 1, 1e-6, 1e-6, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        gReentry->printed = gReentry->puts->text.substr(mark);
    }
    return hs::evaluate(ctx, cb, rq, res, params);
}

TEST(CheckFirstDersWhileSolving, IsRefusedWithAWarningAndTheSolveGoesOn) {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    Reentry reentry;
    reentry.puts = &puts;
    gReentry = &reentry;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71"), &reentrantRoutine), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(reentry.code, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(reentry.printed, "WARNING: Cannot call TXR_check_first_ders while solving.\n");
    double obj = 0.0;
    int status = -1;
    std::vector<double> x(4), lambda(6);
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
    EXPECT_EQ(TX_free(&ctx), 0);
    // The state is a local of this test; the pointer is cleared before it goes out of scope.
    gReentry = nullptr;
}

}  // namespace
