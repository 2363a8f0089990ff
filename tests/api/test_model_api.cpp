// The model-building interface as a host uses it: context, variables and the
// objective through the shared library.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives each test a new context whose messages are collected in puts. Tests compare puts.take()
// with the exact text after a step, and with an empty string where a call must stay silent.
struct Model : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override {
        // Freeing has to succeed even after a test has put the context into its error state, and
        // it must clear the handle.
        EXPECT_EQ(TX_free(&ctx), 0);
        EXPECT_EQ(ctx, nullptr);
    }
    // Sizes the result by the current number of variables, because the _all getters take no length
    // and rely on the caller's array being large enough. T follows from the getter, so one helper
    // serves bounds and types.
    template <class T>
    std::vector<T> readAll(int (*getAll)(TX_context_ptr, T*)) {
        int n = 0;
        EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
        std::vector<T> v(static_cast<size_t>(n));
        EXPECT_EQ(getAll(ctx, v.data()), 0);
        return v;
    }
    std::vector<double> lower() { return readAll(TX_get_var_lobnds_all); }
    std::vector<double> upper() { return readAll(TX_get_var_upbnds_all); }
    std::vector<int> types() { return readAll(TX_get_var_types_all); }
};

// ---- context creation and freeing ----

TEST(ContextApi, NewAndFreeRoundTrip) {
    TX_context_ptr a = nullptr;
    TX_context_ptr b = nullptr;
    ASSERT_EQ(TX_new(&a), 0);
    ASSERT_EQ(TX_new(&b), 0);
    // Both contexts are alive at the same time here, so that freeing one can be shown to leave the
    // other working.
    EXPECT_NE(a, b);
    EXPECT_EQ(TX_add_vars(a, 2, nullptr), 0);
    EXPECT_EQ(TX_free(&a), 0);
    EXPECT_EQ(a, nullptr);
    // The other context is unaffected and a freed handle is refused quietly.
    int n = -1;
    EXPECT_EQ(TX_add_var(b, nullptr), 0);
    EXPECT_EQ(TX_get_number_vars(b, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(TX_free(&b), 0);
    // A handle that is already NULL has no context and so no puts callback; any message would go
    // to standard output, which is captured instead.
    CaptureStdout();
    EXPECT_EQ(TX_free(&b), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// A missing handle address is a mistake in the calling code and gets a message, whereas an empty
// handle is refused without one. TX_new reports a missing address as a NULL argument rather than a
// bad context.
TEST(ContextApi, FreeWithoutAHandleAddressWarns) {
    CaptureStdout();
    EXPECT_EQ(TX_free(nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(GetCapturedStdout(), "WARNING: TX_free() was passed a NULL handle (pointer to pointer).\n");
    CaptureStdout();
    EXPECT_EQ(TX_new(nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(GetCapturedStdout(), "ERROR: TX_new() was passed a NULL handle (pointer to pointer).\n");
}

TEST(ContextApi, OlderInterfaceContextRefusesModelCallsThenStaysRefused) {
    TX_context_ptr ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    PutsCapture puts;
    // Allowed at this point only because no model call has been refused yet; the list below shows
    // the same function being turned down afterwards.
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    // The first model call on such a context explains itself once and leaves the context in its
    // error state.
    EXPECT_EQ(TX_add_vars(ctx, 2, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_new*() must be called before calling TX_add_vars().\n");

    double bound = 0;
    int n = 0;
    // Different kinds of calls with valid arguments, so the refusal can come only from the state
    // left by the first one.
    const std::vector<std::function<int()>> later = {
        [&] { return TX_add_vars(ctx, 1, nullptr); },
        [&] { return TX_set_obj_goal(ctx, 1); },
        [&] { return TX_set_obj_name(ctx, "f"); },
        [&] { return TX_get_var_lobnd(ctx, 0, &bound); },
        [&] { return TX_set_puts_callback(ctx, nullptr, nullptr); },
    };
    for (const auto& call : later) EXPECT_EQ(call(), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);  // only the context check
    // The error state does not stop the context from being released.
    EXPECT_EQ(TXR_free(&ctx), 0);
}

// ---- variables ----

TEST_F(Model, AddedVariablesAreNumberedInOrderWithInfiniteBounds) {
    // Filled with -1 so that each index is seen to be written by the call.
    int first[3] = {-1, -1, -1};
    int second[2] = {-1, -1};
    int single = -1;
    // Numbering goes on across calls: three variables take 0 to 2, the next two take 3 and 4, and
    // the single one takes 5.
    ASSERT_EQ(TX_add_vars(ctx, 3, first), 0);
    ASSERT_EQ(TX_add_vars(ctx, 2, second), 0);
    ASSERT_EQ(TX_add_var(ctx, &single), 0);
    EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(second, second + 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(single, 5);
    // The infinite bounds are the largest finite doubles, not IEEE infinities. They are spelled
    // out as numbers so that a change of the library's constant would show here.
    for (double lo : lower()) EXPECT_EQ(lo, -1.7976931348623157e308);
    for (double up : upper()) EXPECT_EQ(up, 1.7976931348623157e308);
    EXPECT_EQ(types(), std::vector<int>(6, TX_VARTYPE_CONTINUOUS));
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Model, AnEmptyAdditionOpensTheVariableFunctions) {
    // A refused setter leaves the fixture's context in its error state, so the rest of the test
    // needs a fresh one.
    EXPECT_EQ(TX_set_var_lobnds_all(ctx, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_add_var*() must be called before TX_set_var_lobnds_all().\n");
    TX_context_ptr fresh = nullptr;
    ASSERT_EQ(TX_new(&fresh), 0);
    // Adding zero variables still counts as an addition: the functions that were refused above are
    // open from here on.
    ASSERT_EQ(TX_add_vars(fresh, 0, nullptr), 0);
    int n = -1;
    EXPECT_EQ(TX_get_number_vars(fresh, &n), 0);
    EXPECT_EQ(n, 0);
    // With no variables there is nothing to read, so a NULL array is accepted.
    EXPECT_EQ(TX_set_var_lobnds_all(fresh, nullptr), 0);
    EXPECT_EQ(TX_get_var_types_all(fresh, nullptr), 0);
    EXPECT_EQ(TX_set_var_upbnds(fresh, 0, nullptr, nullptr), 0);  // a count of 0 checks no arrays
    EXPECT_EQ(TX_free(&fresh), 0);
}

TEST_F(Model, BoundsAndTypesAreSetInEveryForm) {
    ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
    const double lo[4] = {-1, -2, -3, -4};
    const double up[4] = {10, 20, 30, 40};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
    // Given out of order to show that values follow the list and not the numbering: variable 3 is
    // fixed at 7 and variable 1 at 8.
    const int idx[2] = {3, 1};
    const double fixed[2] = {7, 8};
    ASSERT_EQ(TX_set_var_fxbnds(ctx, 2, idx, fixed), 0);
    ASSERT_EQ(TX_set_var_lobnd(ctx, 0, -0.5), 0);
    ASSERT_EQ(TX_set_var_upbnd(ctx, 2, 3.5), 0);
    // Later settings replace earlier ones per variable. Variable 1 had [-2, 20] and is now fixed
    // at 8, variable 0 keeps its upper bound 10 under the new lower bound, and variable 2 keeps
    // its lower bound -3.
    EXPECT_EQ(lower(), (std::vector<double>{-0.5, 8, -3, 7}));
    EXPECT_EQ(upper(), (std::vector<double>{10, 8, 3.5, 7}));

    // The largest finite doubles are ordinary values.
    ASSERT_EQ(TX_set_var_fxbnd(ctx, 0, DBL_MAX), 0);
    // Moves only the lower bound, so the variable is no longer fixed and its two bounds lie as far
    // apart as they can.
    ASSERT_EQ(TX_set_var_lobnd(ctx, 0, -DBL_MAX), 0);
    double got = 0;
    ASSERT_EQ(TX_get_var_fxbnd(ctx, 0, &got), 0);
    // The fixed-bound getter hands back the lower bound and does not require both to be equal; the
    // upper bound is still DBL_MAX here.
    EXPECT_EQ(got, -DBL_MAX);

    // Type 2 turns variable 2 binary, which replaces its bounds [-3, 3.5] by [0, 1].
    const int xTypes[4] = {1, 0, 2, 0};
    ASSERT_EQ(TX_set_var_types_all(ctx, xTypes), 0);
    EXPECT_EQ(types(), (std::vector<int>{1, 0, 2, 0}));
    // Binary brings bounds [0, 1]; a later bound is kept, as is the binary
    // variable's bounds after it turns continuous again.
    EXPECT_EQ(lower()[2], 0.0);
    EXPECT_EQ(upper()[2], 1.0);
    // Variable 1 was fixed at 8. Turning binary makes its bounds [0, 1], the next call raises the
    // upper one to 5, and the return to continuous leaves [0, 5] rather than bringing back the 8.
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_BINARY), 0);
    ASSERT_EQ(TX_set_var_upbnd(ctx, 1, 5), 0);
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_CONTINUOUS), 0);
    int t = -1;
    ASSERT_EQ(TX_get_var_type(ctx, 1, &t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(lower()[1], 0.0);
    EXPECT_EQ(upper()[1], 5.0);

    // Results come in the order of this list: first the lower bound of variable 2, then that of
    // variable 0.
    const int pick[2] = {2, 0};
    double fx[2] = {};
    ASSERT_EQ(TX_get_var_fxbnds(ctx, 2, pick, fx), 0);
    EXPECT_EQ(fx[0], 0.0);
    EXPECT_EQ(fx[1], -DBL_MAX);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Model, GetterArgumentErrorsLeaveTheContextUsable) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    const int idx[2] = {0, 1};
    // The bound getters share one check, so the message names getVariablesBounds() instead of the
    // function called. The type getters name themselves.
    EXPECT_EQ(TX_get_var_lobnds(ctx, 2, idx, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter bounds passed to getVariablesBounds() is NULL.\n");
    EXPECT_EQ(TX_get_var_types(ctx, 2, idx, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter xTypes passed to TX_get_var_types() is NULL.\n");
    // A setter is used as the probe, because it would be refused if the errors above had set the
    // error state.
    EXPECT_EQ(TX_set_var_lobnd(ctx, 0, 1.0), 0);
    double got = 0;
    EXPECT_EQ(TX_get_var_lobnd(ctx, 0, &got), 0);
    EXPECT_EQ(got, 1.0);

    // The bound getters take any count and fail only on an index; the type
    // getters refuse more than n items.
    const int four[4] = {2, 1, 0, 1};
    double b[4] = {};
    EXPECT_EQ(TX_get_var_lobnds(ctx, 4, four, b), 0);
    EXPECT_EQ(b[2], 1.0);
    int t[4] = {};
    EXPECT_EQ(TX_get_var_types(ctx, 4, four, t), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: The number of variables passed to TX_get_var_types() must not exceed 3.\n");
    // A refused count in a type getter leaves the model open to changes too.
    EXPECT_EQ(TX_add_var(ctx, nullptr), 0);
}

// ---- objective ----

TEST_F(Model, ObjectiveAttributesAreAcceptedWithoutVariables) {
    // The objective functions do not wait for variables, unlike the bound and type functions.
    EXPECT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE), 0);
    // 127 is the highest value accepted; the bad inputs below try its neighbour 128 and, at the
    // other end, -1.
    for (int property : {0, 1, 2, 3, 4, 127}) EXPECT_EQ(TX_set_obj_property(ctx, property), 0) << property;
    EXPECT_EQ(TX_add_obj_constant(ctx, 2.0), 0);
    // Constants as large as the largest finite double are accepted; only an undefined one is an
    // error.
    EXPECT_EQ(TX_add_obj_constant(ctx, -DBL_MAX), 0);
    EXPECT_EQ(TX_set_obj_scaling(ctx, 4.0), 0);
    EXPECT_EQ(puts.take(), "");
    // A factor of zero is not an error: the call succeeds with a warning and default scaling is
    // used. An infinite factor is refused, as the bad inputs show.
    EXPECT_EQ(TX_set_obj_scaling(ctx, 0.0), 0);
    EXPECT_EQ(puts.take(), "WARNING: objScaleFactor is non-positive.  The default scaling will be used.\n");
    // NULL is accepted as a name, and a name can be set again with a longer one.
    EXPECT_EQ(TX_set_obj_name(ctx, nullptr), 0);
    EXPECT_EQ(TX_set_obj_name(ctx, "profit"), 0);
    EXPECT_EQ(TX_set_obj_name(ctx, "a longer objective name"), 0);
    EXPECT_EQ(puts.take(), "");
}

// ---- bad input ----

struct BadInput {
    const char* what;
    bool withVars;  // three variables added first
    // Makes the faulty call on a context prepared by the test and returns its code. The closures
    // capture nothing, so each row stands alone.
    std::function<int(TX_context_ptr)> call;
    int code;
    std::string message;
    // Whether the context refuses later calls. Among the rows below, setters set this state, while
    // getters do so only when called before an addition of variables.
    bool setsErrorState;
};

const int kIdx2[2] = {0, 1};
// The first index is valid, so the fault is found only if the check goes through the whole list.
const int kIdxOut[2] = {0, 5};
const double kVals2[2] = {1, 2};

// The limit in the text is the number of variables, 3 whenever withVars is set.
const std::string kIndex5 =
    "ERROR: Variable index 5 outside of range.\n       The index should be less than 3 and non-negative.\n";

// Some rows carry two faults to fix the order of the checks: a getter called before variables
// reports that and not its NULL output, and a NULL output is reported ahead of the index 9. The
// large addition fails because 3 + 2147483646 = 2147483649 exceeds the int maximum 2147483647.
// One-item bound functions report under the name of their list form.
const BadInput kBadInputs[] = {
    {"negative add", false, [](TX_context_ptr c) { return TX_add_vars(c, -1, nullptr); }, TX_RC_BAD_COUNT,
     "ERROR: TX_add_vars given a bad problem size.\n", true},
    {"add beyond the int range", true, [](TX_context_ptr c) { return TX_add_vars(c, 2147483646, nullptr); },
     TX_RC_BAD_COUNT, "ERROR: TX_add_vars given a bad problem size.\n", true},
    {"setter before variables", false, [](TX_context_ptr c) { return TX_set_var_lobnds(c, 2, kIdx2, kVals2); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_set_var_lobnds().\n", true},
    {"getter before variables", false, [](TX_context_ptr c) { return TX_get_var_upbnd(c, 0, nullptr); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_get_var_upbnds().\n", true},
    {"_all getter before variables", false, [](TX_context_ptr c) { return TX_get_var_types_all(c, nullptr); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_get_var_types_all().\n", true},
    {"negative setter count", true, [](TX_context_ptr c) { return TX_set_var_lobnds(c, -1, kIdx2, kVals2); },
     TX_RC_BAD_COUNT, "ERROR: The number of variables passed to TX_set_var_lobnds() must be non-negative.\n", true},
    {"NULL index list", true, [](TX_context_ptr c) { return TX_set_var_lobnds(c, 2, nullptr, kVals2); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexVars passed to TX_set_var_lobnds() is NULL.\n", true},
    {"NULL values", true, [](TX_context_ptr c) { return TX_set_var_upbnds(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter xUpBnds passed to TX_set_var_upbnds() is NULL.\n", true},
    {"NULL values of _all", true, [](TX_context_ptr c) { return TX_set_var_fxbnds_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xFxBnds passed to TX_set_var_fxbnds() is NULL.\n", true},
    {"NULL types", true, [](TX_context_ptr c) { return TX_set_var_types(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter xTypes passed to TX_set_var_types() is NULL.\n", true},
    {"index in a list", true, [](TX_context_ptr c) { return TX_set_var_lobnds(c, 2, kIdxOut, kVals2); },
     TX_RC_VAR_INDEX_RANGE, kIndex5, true},
    {"index of one item", true, [](TX_context_ptr c) { return TX_set_var_type(c, -2, 0); }, TX_RC_VAR_INDEX_RANGE,
     "ERROR: Variable index -2 outside of range.\n       The index should be less than 3 and non-negative.\n", true},
    {"NaN upper bound", true, [](TX_context_ptr c) { return TX_set_var_upbnd(c, 0, kNaN); }, TX_RC_VAR_BOUND_UNDEFINED,
     "ERROR: The upper bound specified for variable index 0 is undefined.\n", true},
    {"infinite lower bound", true, [](TX_context_ptr c) { return TX_set_var_lobnd(c, 1, -kInf); },
     TX_RC_VAR_BOUND_UNDEFINED, "ERROR: The lower bound specified for variable index 1 is undefined.\n", true},
    {"infinite fixed bound", true, [](TX_context_ptr c) { return TX_set_var_fxbnd(c, 2, kInf); },
     TX_RC_VAR_BOUND_UNDEFINED, "ERROR: The fixed bound specified for variable index 2 is undefined.\n", true},
    {"bad type", true, [](TX_context_ptr c) { return TX_set_var_type(c, 2, 3); }, TX_RC_BAD_VAR_TYPE,
     "ERROR: Bad value 3 for variable type (x[2]).\n", true},
    {"negative getter count", true,
     [](TX_context_ptr c) {
         // A real output array and index list, so that the negative count is the only thing wrong.
         double b[2];
         return TX_get_var_lobnds(c, -1, kIdx2, b);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of variables passed to getVariablesBounds() must be non-negative.\n", false},
    {"NULL getter indices", true,
     [](TX_context_ptr c) {
         double b[2];
         return TX_get_var_fxbnds(c, 2, nullptr, b);
     },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexVars passed to getVariablesBounds() is NULL.\n", false},
    {"NULL one-item bound output", true, [](TX_context_ptr c) { return TX_get_var_lobnd(c, 9, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter bounds passed to getVariablesBounds() is NULL.\n", false},
    {"getter index", true,
     [](TX_context_ptr c) {
         double b[2];
         return TX_get_var_upbnds(c, 2, kIdxOut, b);
     },
     TX_RC_VAR_INDEX_RANGE, kIndex5, false},
    {"type getter count", true,
     [](TX_context_ptr c) {
         int t[4];
         // Every index is valid; the count of 4 against three variables is what gets refused.
         const int idx[4] = {0, 1, 2, 0};
         return TX_get_var_types(c, 4, idx, t);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of variables passed to TX_get_var_types() must not exceed 3.\n", false},
    {"one-item type getter index", true,
     [](TX_context_ptr c) {
         int t;
         return TX_get_var_type(c, 3, &t);
     },
     TX_RC_VAR_INDEX_RANGE,
     "ERROR: Variable index 3 outside of range.\n       The index should be less than 3 and non-negative.\n", false},
    {"one-item type getter without variables", false,
     [](TX_context_ptr c) {
         int t;
         // The empty addition opens the variable functions, so the call gets past the order check.
         // The single item is then already one more than the 0 allowed, and the count is reported
         // before the index.
         TX_add_vars(c, 0, nullptr);
         return TX_get_var_type(c, 0, &t);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of variables passed to TX_get_var_types() must not exceed 0.\n", false},
    {"NULL count output", false, [](TX_context_ptr c) { return TX_get_number_vars(c, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter nV passed to TX_get_number_vars() is NULL.\n", false},
    {"objective goal", false, [](TX_context_ptr c) { return TX_set_obj_goal(c, 2); }, TX_RC_BAD_OBJ_DATA,
     "ERROR: Bad value for objective goal.\n", true},
    {"objective property 128", false, [](TX_context_ptr c) { return TX_set_obj_property(c, 128); }, TX_RC_BAD_OBJ_DATA,
     "ERROR: Bad value for parameter objProperty passed to TX_set_obj_property().\n"
     "       The value of objProperty should be less than 127 and non-negative.\n",
     true},
    {"objective property -1", false, [](TX_context_ptr c) { return TX_set_obj_property(c, -1); }, TX_RC_BAD_OBJ_DATA,
     "ERROR: Bad value for parameter objProperty passed to TX_set_obj_property().\n"
     "       The value of objProperty should be less than 127 and non-negative.\n",
     true},
    {"NaN objective constant", false, [](TX_context_ptr c) { return TX_add_obj_constant(c, kNaN); }, TX_RC_BAD_OBJ_DATA,
     "ERROR: Objective constant passed to TX_add_obj_constant() is undefined.\n", true},
    {"delete constant before a solve", false, [](TX_context_ptr c) { return TX_del_obj_constant(c); },
     TX_RC_CALL_NOT_ALLOWED,
     "ERROR: TX_del_obj_constant() can only be called to modify the existing problem\n"
     "       after an initial solve has been performed.\n",
     true},
    {"change constant before a solve", false, [](TX_context_ptr c) { return TX_chg_obj_constant(c, 1.0); },
     TX_RC_CALL_NOT_ALLOWED,
     "ERROR: TX_chg_obj_constant() can only be called to modify the existing problem\n"
     "       after an initial solve has been performed.\n",
     true},
    {"infinite objective scale", false, [](TX_context_ptr c) { return TX_set_obj_scaling(c, kInf); },
     TX_RC_BAD_OBJ_DATA, "ERROR: objScaleFactor is undefined.\n", true},
};

TEST(BadInputs, ReturnTheirCodeMessageAndErrorState) {
    for (const auto& c : kBadInputs) {
        SCOPED_TRACE(c.what);
        // Each row needs its own context, because the error state left by one would make the next
        // fail for the wrong reason.
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        if (c.withVars) ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        EXPECT_EQ(c.call(ctx), c.code);
        EXPECT_EQ(puts.take(), c.message);
        // The error state refuses even a valid call, without a word.
        EXPECT_EQ(TX_add_vars(ctx, 1, nullptr), c.setsErrorState ? TX_RC_CALL_NOT_ALLOWED : 0);
        EXPECT_EQ(puts.take(), "");
        // Freeing works in both states.
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace
