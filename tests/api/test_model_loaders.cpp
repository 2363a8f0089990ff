// The whole-model loaders as a host calls them: the models they build, solved,
// and the checks that keep them to a newly created model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

// Fixture for tests that work through the public header alone: one new context per test, its
// messages caught in puts, and a helper that solves a loaded model and returns its objective
// value.
struct Loaders : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    // Sets the output level to 0 and leaves it there, so a test that expects a message after a
    // solve must raise it again. obj starts as NAN, which fails any EXPECT_NEAR if no value is
    // written.
    double solve(TX_context_ptr c) {
        EXPECT_EQ(TX_set_int_param(c, TX_PARAM_OUTLEV, 0), 0);
        EXPECT_EQ(TX_solve(c), 0);
        double obj = NAN;
        EXPECT_EQ(TX_get_obj_value(c, &obj), 0);
        return obj;
    }
};

// minimise x - y over [0, 2] x [1, 3], and with x + y <= 2, x - y >= -1.5.
const double kObj[] = {1.0, -1.0};
const double kLo[] = {0.0, 1.0};
const double kUp[] = {2.0, 3.0};
// An infinite bound leaves that side open: row 0 has just the upper limit 2, row 1 just the lower
// limit -1.5.
const double kConLo[] = {-TX_INFBOUND, -1.5};
const double kConUp[] = {2.0, TX_INFBOUND};
// The three arrays are read together, one entry per term as row, variable and coefficient: the
// first two entries make x + y, the last two x - y.
const int kJacCons[] = {0, 0, 1, 1};
const int kJacVars[] = {0, 1, 0, 1};
const double kJacCoefs[] = {1.0, 1.0, 1.0, -1.0};

TEST_F(Loaders, AnLpWithBoundsOnlyAndOneWithConstraints) {
    ASSERT_EQ(TX_load_lp(ctx, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
    // m starts at -1 so that the expected 0 must have been written by the call.
    int n = 0, m = -1;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m, 0);
    // The minimum lies at the corner x = 0, y = 3, giving 0 - 3 = -3.
    EXPECT_NEAR(solve(ctx), -3.0, 1e-6);

    TX_context_ptr constrained = nullptr;
    ASSERT_EQ(TX_new(&constrained), 0);
    ASSERT_EQ(TX_load_lp(constrained, 2, kObj, kLo, kUp, 2, kConLo, kConUp, 4, kJacCons, kJacVars, kJacCoefs), 0);
    // The second row bounds the objective itself: -1.5.
    EXPECT_NEAR(solve(constrained), -1.5, 1e-6);
    TX_free(&constrained);
}

// With zero quadratic terms the two loaders must give the same optimum, and the objective type
// reads 1. The second half loads a model with quadratic terms into a new context.
TEST_F(Loaders, QpWithoutQuadraticTermsIsTheLpAndWithThemItsOwnModel) {
    TX_context_ptr qp = nullptr;
    ASSERT_EQ(TX_new(&qp), 0);
    ASSERT_EQ(TX_load_qp(qp, 2, kObj, kLo, kUp, 2, kConLo, kConUp, 4, kJacCons, kJacVars, kJacCoefs, 0, nullptr,
                         nullptr, nullptr),
              0);
    ASSERT_EQ(TX_load_lp(ctx, 2, kObj, kLo, kUp, 2, kConLo, kConUp, 4, kJacCons, kJacVars, kJacCoefs), 0);
    int type = -2;
    EXPECT_EQ(TX_get_obj_type(qp, &type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_NEAR(solve(qp), solve(ctx), 1e-8);
    TX_free(&qp);

    // x - y + x^2 + y^2 rises in both directions from the corner (0, 1) of the box: 0.
    const int h1[] = {0, 1};
    const int h2[] = {0, 1};
    // The coefficients apply as given, without a factor of one half: at (0, 1) the value is 0 - 1
    // + 0 + 1 = 0, while halving would give -0.5.
    const double hc[] = {1.0, 1.0};
    ASSERT_EQ(TX_new(&qp), 0);
    ASSERT_EQ(TX_load_qp(qp, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 2, h1, h2, hc), 0);
    EXPECT_NEAR(solve(qp), 0.0, 1e-6);
    TX_free(&qp);
}

// The optimum lies on the unit circle at x = -1/sqrt(2), y = 1/sqrt(2), well inside the box, so
// the quadratic constraint alone decides it. The lower bound array is null here, as one of the two
// arrays is enough.
TEST_F(Loaders, QcqpWithAQuadraticConstraint) {
    // minimise x - y subject to x^2 + y^2 <= 1 within [-2, 2]^2: -sqrt(2).
    const double obj[] = {1.0, -1.0};
    const double lo[] = {-2.0, -2.0};
    const double up[] = {2.0, 2.0};
    const double conUp[] = {1.0};
    const int qc[] = {0, 0};
    const int q1[] = {0, 1};
    const int q2[] = {0, 1};
    const double qv[] = {1.0, 1.0};
    ASSERT_EQ(TX_load_qcqp(ctx, 2, obj, lo, up, 1, nullptr, conUp, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr, 2, qc, q1, q2, qv),
              0);
    int type = -2;
    EXPECT_EQ(TX_get_con_type(ctx, 0, &type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_NEAR(solve(ctx), -std::sqrt(2.0), 1e-6);
}

// Two constraints are announced but both bound arrays are null. The load fails after the variables
// have gone in, and they are not taken out again.
TEST_F(Loaders, ConstraintsWithoutAnyBoundArrayEndSilentlyInTheErrorState) {
    EXPECT_EQ(TX_load_lp(ctx, 2, kObj, kLo, kUp, 2, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              TX_RC_BAD_CON_DATA);
    EXPECT_EQ(puts.take(), "");
    // The variables stay; the error state refuses every later model call.
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(TX_add_var(ctx, nullptr), TX_RC_CALL_NOT_ALLOWED);
}

TEST_F(Loaders, OnlyANewlyCreatedModelIsLoaded) {
    ASSERT_EQ(TX_load_lp(ctx, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
    // The first load added variables but no constraints, and that already makes the model no
    // longer new.
    EXPECT_EQ(TX_load_lp(ctx, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: The function TX_load_lp() can only be called on a newly created model.\n"
              "       This model already has variables or constraints.\n");
    // The refusal leaves the context usable.
    EXPECT_EQ(TX_add_var(ctx, nullptr), 0);

    TX_context_ptr withRsd = nullptr;
    ASSERT_EQ(TX_new(&withRsd), 0);
    ASSERT_EQ(TX_set_int_param(withRsd, TX_PARAM_OUTLEV, 0), 0);
    // A single residual is enough for a refusal too, although the model has no variables or
    // constraints and the load itself is empty.
    ASSERT_EQ(TX_add_rsd(withRsd, nullptr), 0);
    EXPECT_EQ(TX_load_qcqp(withRsd, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    TX_free(&withRsd);

    // After a solve the solve rule speaks first, and it sets the error state.
    TX_context_ptr solved = nullptr;
    ASSERT_EQ(TX_new(&solved), 0);
    ASSERT_EQ(TX_load_lp(solved, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
    solve(solved);
    ASSERT_EQ(TX_set_puts_callback(solved, &PutsCapture::routine, &puts), 0);
    // The solve helper left the output level at 0, so it goes back to 1 for the message to reach
    // puts.
    ASSERT_EQ(TX_set_int_param(solved, TX_PARAM_OUTLEV, 1), 0);
    EXPECT_EQ(TX_load_qp(solved, 2, kObj, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                         nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_load_qp() cannot be called to modify the existing problem\n       after a solve.\n");
    // Unlike the refusal of a second load above, this one blocks later model calls.
    EXPECT_EQ(TX_add_var(solved, nullptr), TX_RC_CALL_NOT_ALLOWED);
    TX_free(&solved);
}

// A loader passes on the failure of the function it calls, so the message names that function and
// its parameter and not TX_load_lp.
TEST_F(Loaders, TheCalledFunctionsReportTheirOwnFailures) {
    EXPECT_EQ(TX_load_lp(ctx, 2, nullptr, kLo, kUp, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter coefs passed to TX_add_obj_linear_struct() is NULL.\n");

    // Without a context there is no callback to send the message to, so it is caught from stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TX_load_lp(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal: TX_load_lp() passed NULL for tarvex context pointer.\n");

    // A context from TXR_new is refused even for an empty load. It has no puts callback, so the
    // message is read from stdout, and it is released by the matching TXR_free.
    TX_context_ptr older = TXR_new();
    ASSERT_NE(older, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TX_load_qcqp(older, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: TX_new*() must be called before calling TX_load_qcqp().\n");
    TXR_free(&older);
}

}  // namespace
