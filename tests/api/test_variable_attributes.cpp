// Variable attributes and mixed-integer variable settings as a host uses them
// through the shared library: bad input, warnings and the name round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

// NaN and infinity are the initial values that the setters skip with a warning instead of storing
// them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Leaves out variable 1 so that position and index differ: position 1 holds variable 2. A message
// that quotes both, such as "xScaleFactors[1] corresponding to variable 2", would expose a mix-up.
const int kIdx2[2] = {0, 2};
// The first index is valid and the second, 3, is the first one past the end of a three-variable
// model. The check has to look at the whole list and not just at its first entry.
const int kIdxOut[2] = {0, 3};
const int kInts2[2] = {1, 1};
const double kVals2[2] = {1, 2};
// The length of "abc" matters. Its 3 characters need 4 bytes with the terminating zero, which the
// buffer size cases rely on.
const char* const kNames2[2] = {"a", "abc"};

// Builds the range message for a given index. The limit of 3 is written into the text, so it fits
// only the setups with three variables.
std::string indexLines(int index) {
    return "ERROR: Variable index " + std::to_string(index) +
           " outside of range.\n       The index should be less than 3 and non-negative.\n";
}

// Three variables: 0 integer, 1 and 2 continuous.
void threeVars(TX_context_ptr c) {
    // ASSERT needs a function that returns void, which is why the setups report trouble through
    // the test framework and not through a result.
    ASSERT_EQ(TX_add_vars(c, 3, nullptr), 0);
    // The mix of types is needed by the strategy case, which must warn on variable 1 because that
    // one is not an integer variable.
    ASSERT_EQ(TX_set_var_type(c, 0, TX_VARTYPE_INTEGER), 0);
}
// The same, with variables 0 and 2 named "a" and "abc".
void namedVars(TX_context_ptr c) {
    threeVars(c);
    // Variable 1 stays without a name, so the getter cases can ask for an unnamed variable in a
    // model that has names.
    ASSERT_EQ(TX_set_var_names(c, 2, kIdx2, kNames2), 0);
}
// For calls made before any variable has been added, which must be answered with
// TX_RC_CALL_NOT_ALLOWED.
void noVars(TX_context_ptr) {}

// One row of the table: prepare a new context, make one call, then compare the code, the full text
// and the state the context is left in.
struct Case {
    const char* what;
    // Must not print anything, since the test requires the capture to be empty before the call
    // under test.
    void (*setup)(TX_context_ptr);
    std::function<int(TX_context_ptr)> call;
    // 0 also for repaired values: the call succeeds with a default or a skipped entry, and only
    // the message tells of it.
    int code;
    std::string message;
    // True for the setters' argument errors and false for repaired values. The getter's argument
    // errors leave it false too, except when the getter is called before any variable exists.
    bool setsErrorState;
};

// Every argument error with its code and message, and every repaired value
// with its warning (code 0, no error state).
const Case kCases[] = {
    // properties
    {"properties before variables", noVars, [](TX_context_ptr c) { return TX_set_var_properties_all(c, kInts2); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_set_var_properties_all().\n", true},
    {"negative property count", threeVars,
     [](TX_context_ptr c) { return TX_set_var_properties(c, -1, kIdx2, kInts2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of variables passed to TX_set_var_properties() must be non-negative.\n", true},
    {"NULL property indices", threeVars,
     [](TX_context_ptr c) { return TX_set_var_properties(c, 2, nullptr, kInts2); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter indexVars passed to TX_set_var_properties() is NULL.\n", true},
    {"NULL properties", threeVars, [](TX_context_ptr c) { return TX_set_var_properties_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter varProperties passed to TX_set_var_properties() is NULL.\n", true},
    {"property index", threeVars, [](TX_context_ptr c) { return TX_set_var_property(c, 3, 1); },
     TX_RC_VAR_INDEX_RANGE, indexLines(3), true},
    {"property 2", threeVars, [](TX_context_ptr c) { return TX_set_var_property(c, 1, 2); }, 0,
     "ERROR: A bad varProperties value was specified for variable 1.\n"
     "       This variable will use default properties.\n",
     false},
    {"property -1", threeVars, [](TX_context_ptr c) { return TX_set_var_property(c, 2, -1); }, 0,
     "ERROR: A bad varProperties value was specified for variable 2.\n"
     "       This variable will use default properties.\n",
     false},
    // feasibility tolerances
    {"NULL tolerances", threeVars, [](TX_context_ptr c) { return TX_set_var_feastols_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xFeasTols passed to TX_set_var_feastols() is NULL.\n", true},
    {"tolerance index", threeVars, [](TX_context_ptr c) { return TX_set_var_feastol(c, -1, 1e-3); },
     TX_RC_VAR_INDEX_RANGE, indexLines(-1), true},
    // scalings
    {"both scaling arrays NULL", threeVars,
     [](TX_context_ptr c) { return TX_set_var_scalings(c, 2, kIdx2, nullptr, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Both parameters xScaleFactors and xScaleCenters passed to TX_set_var_scalings() are NULL.\n", true},
    {"both scaling arrays NULL in _all", threeVars,
     [](TX_context_ptr c) { return TX_set_var_scalings_all(c, nullptr, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Both parameters xScaleFactors and xScaleCenters passed to TX_set_var_scalings() are NULL.\n", true},
    {"NULL scaling indices", threeVars,
     [](TX_context_ptr c) { return TX_set_var_scalings(c, 2, nullptr, nullptr, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter indexVars passed to TX_set_var_scalings() is NULL.\n", true},
    {"negative scaling count", threeVars,
     [](TX_context_ptr c) { return TX_set_var_scalings(c, -2, kIdx2, kVals2, kVals2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of variables passed to TX_set_var_scalings() must be non-negative.\n", true},
    {"scaling index among the centres", threeVars,
     [](TX_context_ptr c) { return TX_set_var_scalings(c, 2, kIdxOut, nullptr, kVals2); }, TX_RC_VAR_INDEX_RANGE,
     indexLines(3), true},
    {"zero factor", threeVars, [](TX_context_ptr c) { return TX_set_var_scaling(c, 2, 0.0, 5.0); }, 0,
     "WARNING: xScaleFactors[0] corresponding to variable 2\n"
     "         is non-positive.  The default scaling will be used.\n",
     false},
    {"negative factor at position 1", threeVars,
     [](TX_context_ptr c) {
         // Only position 1 is bad, which is variable 2, and the message must name both numbers.
         // The null centres are accepted here because the factors are given; it is an error only
         // when both are null.
         const double factors[2] = {2.0, -3.0};
         return TX_set_var_scalings(c, 2, kIdx2, factors, nullptr);
     },
     0,
     "WARNING: xScaleFactors[1] corresponding to variable 2\n"
     "         is non-positive.  The default scaling will be used.\n",
     false},
    // names
    {"NULL names", threeVars, [](TX_context_ptr c) { return TX_set_var_names(c, 2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames passed to TX_set_var_names() is NULL.\n", true},
    {"NULL name in the list", threeVars,
     [](TX_context_ptr c) {
         // The list itself is present and only its second entry is null, so the message has to
         // give the position, xNames[1].
         const char* names[2] = {"x", nullptr};
         return TX_set_var_names(c, 2, kIdx2, names);
     },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames[1] passed to TX_set_var_names() is NULL.\n", true},
    {"NULL one-item name", threeVars, [](TX_context_ptr c) { return TX_set_var_name(c, 0, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames[0] passed to TX_set_var_names() is NULL.\n", true},
    {"name index", threeVars, [](TX_context_ptr c) { return TX_set_var_names(c, 2, kIdxOut, kNames2); },
     TX_RC_VAR_INDEX_RANGE, indexLines(3), true},
    {"name getter before variables", noVars,
     [](TX_context_ptr c) {
         // The buffer is valid and its size is not 0, so the missing variables are the only thing
         // wrong. This is the one getter row that leaves the context in the error state.
         char buf[4];
         return TX_get_var_name(c, 0, 4, buf);
     },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_get_var_names().\n", true},
    {"name getter count", namedVars,
     [](TX_context_ptr c) {
         // Index 0 is repeated so that each of the four indices is in range and each has a buffer.
         // That leaves the count of 4, one more than the 3 variables, as the only error.
         const int idx[4] = {0, 1, 2, 0};
         char b0[8], b1[8], b2[8], b3[8];
         char* bufs[4] = {b0, b1, b2, b3};
         return TX_get_var_names(c, 4, idx, 8, bufs);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of variables passed to TX_get_var_names() must not exceed 3.\n", false},
    {"negative name getter count", namedVars,
     [](TX_context_ptr c) { return TX_get_var_names(c, -1, kIdx2, 8, nullptr); }, TX_RC_BAD_COUNT,
     "ERROR: The number of variables passed to TX_get_var_names() must be non-negative.\n", false},
    {"NULL name buffers", namedVars, [](TX_context_ptr c) { return TX_get_var_names_all(c, 8, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames passed to TX_get_var_names() is NULL.\n", false},
    {"NULL one-item name buffer", namedVars, [](TX_context_ptr c) { return TX_get_var_name(c, 0, 8, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames passed to TX_get_var_names() is NULL.\n", false},
    {"NULL buffer in the list", namedVars,
     [](TX_context_ptr c) {
         // The first name has a proper buffer. The message must point to position 1, not to
         // variable 2, whose name belongs there.
         char b0[8];
         char* bufs[2] = {b0, nullptr};
         return TX_get_var_names(c, 2, kIdx2, 8, bufs);
     },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xNames[1] passed to TX_get_var_names() is NULL.\n", false},
    {"name getter index", namedVars,
     [](TX_context_ptr c) {
         char buf[8];
         return TX_get_var_name(c, 3, 8, buf);
     },
     TX_RC_VAR_INDEX_RANGE, indexLines(3), false},
    {"buffer of the name's length", namedVars,
     [](TX_context_ptr c) {
         // "abc" needs 4 bytes with its terminating zero. A size of 3 would hold the letters
         // alone, so it has to be refused.
         char buf[3];
         return TX_get_var_name(c, 2, 3, buf);
     },
     TX_RC_BAD_COUNT, "ERROR: Length of variable name abc is greater than buffer size 3\n", false},
    {"buffer size 0 for an unnamed variable", namedVars,
     [](TX_context_ptr c) {
         // Even the empty name needs one byte for its terminating zero, so size 0 is too small.
         // The two spaces in a row in the expected message are where the empty name is printed.
         char buf[1];
         return TX_get_var_name(c, 1, 0, buf);
     },
     TX_RC_BAD_COUNT, "ERROR: Length of variable name  is greater than buffer size 0\n", false},
    // honour-bounds settings
    {"NULL honour-bounds values", threeVars,
     [](TX_context_ptr c) { return TX_set_var_honorbnds(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter honorBnds passed to TX_set_var_honorbnds() is NULL.\n", true},
    {"honour-bounds automatic value", threeVars,
     [](TX_context_ptr c) { return TX_set_var_honorbnd(c, 1, TX_HONORBNDS_AUTO); }, 0,
     "ERROR: A bad honorbnds value was specified for honorBnds[0] corresponding to variable 1.\n"
     "       This variable will be marked as TX_HONORBNDS_NO.\n",
     false},
    {"honour-bounds 3 at position 1", threeVars,
     [](TX_context_ptr c) {
         // The first value is valid and must pass without a message. The bad 3 at position 1 is
         // reported with its position and with its variable, 2.
         const int values[2] = {TX_HONORBNDS_ALWAYS, 3};
         return TX_set_var_honorbnds(c, 2, kIdx2, values);
     },
     0,
     "ERROR: A bad honorbnds value was specified for honorBnds[1] corresponding to variable 2.\n"
     "       This variable will be marked as TX_HONORBNDS_NO.\n",
     false},
    // initial values
    {"NULL primal values", threeVars, [](TX_context_ptr c) { return TX_set_var_primal_init_values_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xInitVals passed to TX_set_var_primal_init_values() is NULL.\n", true},
    {"NaN primal value", threeVars, [](TX_context_ptr c) { return TX_set_var_primal_init_value(c, 1, kNaN); }, 0,
     "WARNING: Initial primal value x[1] is undefined.\n         Skip initializing this variable.\n", false},
    {"NULL dual values", threeVars,
     [](TX_context_ptr c) { return TX_set_var_dual_init_values(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter lambdaInitVals passed to TX_set_var_dual_init_values() is NULL.\n", true},
    {"infinite dual value", threeVars, [](TX_context_ptr c) { return TX_set_var_dual_init_value(c, 2, -kInf); }, 0,
     "WARNING: Initial dual value corresponding to variable x[2] is undefined.\n"
     "         Skip initializing this dual variable.\n",
     false},
    {"dual index", threeVars, [](TX_context_ptr c) { return TX_set_var_dual_init_values(c, 2, kIdxOut, kVals2); },
     TX_RC_VAR_INDEX_RANGE, indexLines(3), true},
    // mixed-integer settings
    {"priorities before variables", noVars,
     [](TX_context_ptr c) { return TX_set_mip_branching_priorities_all(c, kInts2); }, TX_RC_CALL_NOT_ALLOWED,
     "ERROR: TX_add_var*() must be called before TX_set_mip_branching_priorities_all().\n", true},
    {"NULL priorities", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_branching_priorities(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter xPriorities passed to TX_set_mip_branching_priorities() is NULL.\n", true},
    {"priority index", threeVars, [](TX_context_ptr c) { return TX_set_mip_branching_priority(c, 3, 1); },
     TX_RC_VAR_INDEX_RANGE, indexLines(3), true},
    {"negative strategy count", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_intvar_strategies(c, -1, kIdx2, kInts2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of variables passed to TX_set_mip_intvar_strategies() must be non-negative.\n", true},
    {"NULL strategy indices", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_intvar_strategies(c, 2, nullptr, kInts2); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter indexVars passed to TX_set_mip_intvar_strategies() is NULL.\n", true},
    {"NULL strategies", threeVars, [](TX_context_ptr c) { return TX_set_mip_intvar_strategies_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter xStrategies passed to TX_set_mip_intvar_strategies() is NULL.\n", true},
    {"strategy on a continuous variable", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_intvar_strategy(c, 1, TX_MIP_INTVAR_STRATEGY_RELAX); }, 0,
     "WARNING: Variable index 1 passed to TX_set_mip_intvar_strategies() does not\n"
     "         correspond to an integer variable, ignoring.\n",
     false},
    {"NULL start values", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_var_primal_init_values(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter xInitVals passed to TX_set_mip_var_primal_init_values() is NULL.\n", true},
    {"start value index", threeVars, [](TX_context_ptr c) { return TX_set_mip_var_primal_init_value(c, -4, 1.0); },
     TX_RC_VAR_INDEX_RANGE, indexLines(-4), true},
    {"infinite start value", threeVars,
     [](TX_context_ptr c) { return TX_set_mip_var_primal_init_value(c, 0, kInf); }, 0,
     "WARNING: Initial primal value x[0] is undefined.\n         Skip initializing this variable.\n", false},
};

// Runs each row on a context of its own, because an error state left by one row would make the
// next row's call fail for the wrong reason.
TEST(VariableAttributeInputs, ReturnTheirCodeMessageAndErrorState) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        c.setup(ctx);
        // Shows that the setup was silent, so the text taken after the call comes from that call
        // alone.
        ASSERT_EQ(puts.take(), "");
        EXPECT_EQ(c.call(ctx), c.code);
        // The whole text is compared, so an additional line is a failure too. Taking it empties
        // the capture for the silence check below.
        EXPECT_EQ(puts.take(), c.message);
        // The error state refuses even a valid call, without a word.
        EXPECT_EQ(TX_add_vars(ctx, 1, nullptr), c.setsErrorState ? TX_RC_CALL_NOT_ALLOWED : 0);
        EXPECT_EQ(puts.take(), "");
        // Freeing has to succeed in the error state as well, otherwise a host could not get rid of
        // a context after a mistake.
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// Starts with a context that has no variables; each test adds its own. Both tests leave the
// context alive, so TearDown can free it without a check.
struct Attributes : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

TEST_F(Attributes, EmptyListsAndEmptyModelsDoNothing) {
    // Adding zero variables still counts as having called TX_add_var*. Without this line the _all
    // forms below would be refused as called too early, as the rows with noVars show.
    ASSERT_EQ(TX_add_vars(ctx, 0, nullptr), 0);
    // Each array is null on purpose. With a count of 0, or a model of 0 variables, the null checks
    // that fail in the table above must not apply.
    const std::vector<std::function<int()>> calls = {
        [&] { return TX_set_var_properties(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_var_feastols(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_var_scalings(ctx, 0, nullptr, nullptr, nullptr); },
        [&] { return TX_set_var_names(ctx, 0, nullptr, nullptr); },
        [&] { return TX_get_var_names(ctx, 0, nullptr, 0, nullptr); },
        [&] { return TX_set_var_honorbnds(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_var_primal_init_values(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_var_dual_init_values(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_mip_branching_priorities(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_mip_intvar_strategies(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_mip_var_primal_init_values(ctx, 0, nullptr, nullptr); },
        // With no variables the _all forms have nothing to look at.
        [&] { return TX_set_var_properties_all(ctx, nullptr); },
        [&] { return TX_set_var_scalings_all(ctx, nullptr, nullptr); },
        [&] { return TX_get_var_names_all(ctx, 0, nullptr); },
        [&] { return TX_set_mip_intvar_strategies_all(ctx, nullptr); },
    };
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 0) << k;
    // Checked once after the loop, so it covers all of the calls together.
    EXPECT_EQ(puts.take(), "");
    char buf[4];
    // The one-item form asks for 1 name where the model has 0 variables, so the count check
    // answers before index 0 is looked at. With three variables and index 3 the count is fine and
    // the index error comes instead.
    EXPECT_EQ(TX_get_var_name(ctx, 0, 4, buf), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: The number of variables passed to TX_get_var_names() must not exceed 0.\n");
}

TEST_F(Attributes, NamesRoundTripIntoBuffersOfExactlyTheirLengthPlusOne) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    // "position9" takes 9 characters and a zero, 10 bytes in all. Buffers of 12 leave bytes 10 and
    // 11 as guards against writing too far.
    char b0[12], b1[12], b2[12];
    char* bufs[3] = {b0, b1, b2};
    // The size is taken from b0 because b is only a pointer and sizeof b would give the pointer's
    // size. The three arrays are equally long.
    for (char* b : bufs) std::memset(b, 'Z', sizeof b0);
    // No variable has a name yet: the buffers are not touched.
    EXPECT_EQ(TX_get_var_names_all(ctx, 12, bufs), 0);
    EXPECT_EQ(b0[0], 'Z');

    const char* names[2] = {"q", "position9"};
    // Names variables 0 and 2 and leaves variable 1 without a name.
    ASSERT_EQ(TX_set_var_names(ctx, 2, kIdx2, names), 0);
    // The smallest size that works: 9 characters and the terminating zero fill bytes 0 to 9, so
    // byte 10 must still hold its Z.
    EXPECT_EQ(TX_get_var_name(ctx, 2, 10, b2), 0);
    EXPECT_STREQ(b2, "position9");
    EXPECT_EQ(b2[10], 'Z') << "nothing is written past the terminating zero";
    // One byte less must fail, and the check on b1 shows that no shortened name was written.
    EXPECT_EQ(TX_get_var_name(ctx, 2, 9, b1), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: Length of variable name position9 is greater than buffer size 9\n");
    EXPECT_EQ(b1[0], 'Z');

    // A variable without a name reads as the empty name; later variables too.
    ASSERT_EQ(TX_add_var(ctx, nullptr), 0);
    // Replaces the earlier name "q" of variable 0, so the getter below must return the new name
    // and not the first one.
    ASSERT_EQ(TX_set_var_name(ctx, 0, "renamed"), 0);
    char b3[12];
    char* four[4] = {b0, b1, b2, b3};
    // With names in the model the unnamed variables 1 and 3 are written as empty strings. This
    // differs from the first call above, where no variable had a name and the buffers kept their
    // contents.
    EXPECT_EQ(TX_get_var_names_all(ctx, 12, four), 0);
    EXPECT_STREQ(b0, "renamed");
    EXPECT_STREQ(b1, "");
    EXPECT_STREQ(b2, "position9");
    EXPECT_STREQ(b3, "");

    // A list stops at the first name that does not fit, after copying the ones before it.
    std::memset(b1, 'Z', sizeof b1);
    // With a size of 8, "renamed" fits exactly with 7 characters and a zero, while "position9"
    // needs 10. The name that fits comes first, so the partial copy can be seen.
    const int order[2] = {0, 2};
    char* two[2] = {b1, b3};
    // Both targets are filled with Z beforehand, so a name left over from the calls above cannot
    // be taken for a result of this one.
    std::memset(b3, 'Z', sizeof b3);
    EXPECT_EQ(TX_get_var_names(ctx, 2, order, 8, two), TX_RC_BAD_COUNT);
    EXPECT_STREQ(b1, "renamed");
    // The name that does not fit is left out completely and not cut to size.
    EXPECT_EQ(b3[0], 'Z');
    EXPECT_EQ(puts.take(), "ERROR: Length of variable name position9 is greater than buffer size 8\n");
    // Several getter calls have failed by now, and a setter still works. A bad argument to a
    // setter would have put the context into the error state and made this call fail.
    EXPECT_EQ(TX_set_var_name(ctx, 3, "x3"), 0) << "a getter's error leaves the context usable";
}

}  // namespace
