// Constraints and linear structure as a host builds them through the shared
// library: numbering, defaults, bounds, types, and every refused input.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

// Both values are refused as bounds, constants and coefficients, while DBL_MAX stays a legal "no
// bound" value. Being at namespace scope, they can be used by the table's lambdas without a
// capture.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives each TEST_F its own context, so an error state set by one test cannot reach the next.
// Whatever the library prints goes to puts, and the tests compare it exactly; an empty string
// means the calls before it were silent.
struct Cons : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    // The library is handed this object's address, so it has to outlive the context. As a member
    // it does: TearDown frees the context before the fixture is destroyed.
    PutsCapture puts;

    // A failed ASSERT here keeps the test body from running, so no test works on a null context or
    // with uncaptured output.
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    // Runs after a failed assertion in the body too, so the context is released either way.
    // Freeing must also return 0 for contexts left in the error state, as several tests do.
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // Sizes the result from the library's own constraint count, then lets the passed getter fill
    // it. T follows from the getter's signature: double for bounds, int for types. It uses EXPECT
    // because gtest's ASSERT macros return without a value and do not compile in a function that
    // returns one. The bound getters are refused in the error state, so lower() and upper() are of
    // use only before a test provokes that state.
    template <class T>
    std::vector<T> readAll(int (*getAll)(TX_context_ptr, T*)) {
        int m = 0;
        EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
        std::vector<T> v(static_cast<size_t>(m));
        EXPECT_EQ(getAll(ctx, v.data()), 0);
        return v;
    }
    std::vector<double> lower() { return readAll(TX_get_con_lobnds_all); }
    std::vector<double> upper() { return readAll(TX_get_con_upbnds_all); }
    std::vector<int> types() { return readAll(TX_get_con_types_all); }
};

// Numbers continue across calls of different forms: 3 give 0 to 2, then 2 give 3 and 4, a single
// one gives 5, and the one added without an output takes 6.
TEST_F(Cons, AddedConstraintsAreNumberedInOrderWithDefaults) {
    // The -1 fill tells a slot that was never written from a genuine index 0.
    int first[3] = {-1, -1, -1};
    int second[2] = {-1, -1};
    int single = -1;
    ASSERT_EQ(TX_add_cons(ctx, 3, first), 0);
    // Set between two additions on purpose: constraint 2 must still hold 7.0 at the end, which
    // shows that later additions leave existing bounds alone.
    ASSERT_EQ(TX_set_con_eqbnd(ctx, 2, 7.0), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, second), 0);
    ASSERT_EQ(TX_add_con(ctx, &single), 0);
    // The output pointer is optional, but the constraint still counts, which is why seven are
    // expected below.
    ASSERT_EQ(TX_add_con(ctx, nullptr), 0);
    EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(second, second + 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(single, 5);
    const std::vector<double> lo = lower();
    const std::vector<double> up = upper();
    ASSERT_EQ(lo.size(), 7u);
    for (size_t i = 0; i < lo.size(); ++i) {
        // The defaults are the finite extremes, equal to -DBL_MAX and DBL_MAX, not infinities.
        // Only constraint 2 differs, since its equality bound wrote 7.0 to both sides.
        EXPECT_EQ(lo[i], i == 2 ? 7.0 : -1.7976931348623157e308) << i;
        EXPECT_EQ(up[i], i == 2 ? 7.0 : 1.7976931348623157e308) << i;
    }
    // -1 is the type of a constraint with no terms yet; setting a bound on constraint 2 did not
    // change it.
    EXPECT_EQ(types(), std::vector<int>(7, -1));
    EXPECT_EQ(puts.take(), "");
}

// Adding zero constraints still counts as having called an add function. Without it the same
// setters and getters are refused with TX_RC_CALL_NOT_ALLOWED, as the bad-input table shows.
TEST_F(Cons, AnEmptyAdditionOpensTheConstraintFunctionsWithLimitZero) {
    ASSERT_EQ(TX_add_cons(ctx, 0, nullptr), 0);
    int m = -1;
    EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
    EXPECT_EQ(m, 0);
    // With no constraints there is nothing to read or write, so a null array passes; with two
    // constraints the same kind of call is a null-argument error.
    EXPECT_EQ(TX_set_con_upbnds_all(ctx, nullptr), 0);
    EXPECT_EQ(TX_get_con_types_all(ctx, nullptr), 0);
    // The function is open but no index is valid, so the refusal is about the range and reports a
    // limit of 0. It comes last because a setter's range error puts the context in the error
    // state.
    EXPECT_EQ(TX_set_con_lobnd(ctx, 0, 1.0), TX_RC_CON_INDEX_RANGE);
    EXPECT_EQ(puts.take(),
              "ERROR: Constraint index 0 outside of range.\n"
              "       The index should be less than 0 and non-negative.\n");
}

TEST_F(Cons, BoundsAreSetAndReadInEveryForm) {
    ASSERT_EQ(TX_add_cons(ctx, 4, nullptr), 0);
    const double lo[4] = {-1, -2, -3, -4};
    const double up[4] = {10, 20, 30, 40};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up), 0);
    const int idx[2] = {3, 1};
    const double eq[2] = {7, 8};
    // Pairs by position: constraint 3 gets 7 and constraint 1 gets 8, on both sides. Lower bounds
    // are now {-1, 8, -3, 7} and upper bounds {10, 8, 30, 7}.
    ASSERT_EQ(TX_set_con_eqbnds(ctx, 2, idx, eq), 0);
    ASSERT_EQ(TX_set_con_upbnd(ctx, 0, -DBL_MAX), 0);  // crossed bounds wait for the solve
    // The shifted pointers pass the one-element lists {1} and {-3}, so only the lower side of
    // constraint 1 moves from 8 to -3. Its sides now differ, which lets the equality getters below
    // show which one they read.
    ASSERT_EQ(TX_set_con_lobnds(ctx, 1, idx + 1, lo + 2), 0);
    EXPECT_EQ(lower(), (std::vector<double>{-1, -3, -3, 7}));
    EXPECT_EQ(upper(), (std::vector<double>{-DBL_MAX, 8, 30, 7}));

    double got[2] = {};
    ASSERT_EQ(TX_get_con_eqbnds(ctx, 2, idx, got), 0);  // the lower bounds
    EXPECT_EQ(got[0], 7.0);
    EXPECT_EQ(got[1], -3.0);
    double one = 0;
    ASSERT_EQ(TX_get_con_upbnd(ctx, 2, &one), 0);
    EXPECT_EQ(one, 30.0);
    // Constraint 0 has lower bound -1 and upper bound -DBL_MAX, so -1 can only come from the lower
    // side.
    ASSERT_EQ(TX_get_con_eqbnd(ctx, 0, &one), 0);
    EXPECT_EQ(one, -1.0);
    std::vector<double> all(4);
    ASSERT_EQ(TX_get_con_eqbnds_all(ctx, all.data()), 0);
    EXPECT_EQ(all, lower());
    EXPECT_EQ(puts.take(), "");
}

// Types go from -1 to 1 only when a term with a nonzero coefficient arrives. The test moves from
// calls that store nothing, through a mixed list, to a single term.
TEST_F(Cons, LinearTermsMakeConstantConstraintsLinearExceptWithZeroCoefficients) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 4, nullptr), 0);
    // Nothing to store: no index is looked at, not even a bad one.
    const int badCons[2] = {9, -4};
    const int badVars[2] = {0, 17};
    // Negative zero compares equal to zero, so it counts as nothing to store as well.
    const double zeros[2] = {0.0, -0.0};
    EXPECT_EQ(TX_add_con_linear_struct(ctx, 2, badCons, badVars, zeros), 0);
    EXPECT_EQ(TX_add_con_linear_term(ctx, 99, -1, 0.0), 0);
    EXPECT_EQ(types(), std::vector<int>(4, -1));

    const int cons[3] = {1, 1, 3};
    const int vars[3] = {0, 2, 2};
    // Constraint 1 becomes linear through 1.5 and constraint 3 through -2. The 0.0 in the middle
    // is accepted because its indices are in range; once a list stores something, its zero terms
    // are checked too.
    const double coefs[3] = {1.5, 0.0, -2};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, cons, vars, coefs), 0);
    const int oneVars[2] = {0, 1};
    const double oneCoefs[2] = {0.0, 0.0};
    // The first 2 is the term count and the second the constraint index. Both coefficients are
    // zero, so constraint 2 keeps type -1.
    ASSERT_EQ(TX_add_con_linear_struct_one(ctx, 2, 2, oneVars, oneCoefs), 0);
    EXPECT_EQ(types(), (std::vector<int>{-1, 1, -1, 1}));
    // Constraint 0, variable 1: the one-term form changes the type just as the list form does.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 1, 4.0), 0);
    int t = 0;
    ASSERT_EQ(TX_get_con_type(ctx, 0, &t), 0);
    EXPECT_EQ(t, 1);

    // Objective terms are kept with any coefficient; the counts of 0 need no arrays.
    EXPECT_EQ(TX_add_obj_linear_term(ctx, 2, 0.0), 0);
    EXPECT_EQ(TX_add_obj_linear_struct(ctx, 0, nullptr, nullptr), 0);
    EXPECT_EQ(TX_add_con_linear_struct(ctx, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(TX_add_con_linear_struct_one(ctx, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(puts.take(), "");
}

// Separates two kinds of failure. A getter given bad arguments returns a code and prints, but
// leaves the context usable; a setter given a bad bound shuts the bound functions, while types and
// the constraint count can still be read.
TEST_F(Cons, TypeGettersAnswerInTheErrorStateAndGetterErrorsDoNotSetIt) {
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    // Three entries with 0 repeated, one more than the two constraints, so the same list passes
    // the bound getter and exceeds the type getter's limit.
    const int idx[3] = {0, 1, 0};
    double b[3] = {};
    EXPECT_EQ(TX_get_con_upbnds(ctx, 2, idx, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(puts.take(), "ERROR: Parameter cUpBnds passed to getConstraintBounds() is NULL.\n");
    // Bound getters take any count; the type getters at most m.
    EXPECT_EQ(TX_get_con_lobnds(ctx, 3, idx, b), 0);
    int t[3] = {};
    EXPECT_EQ(TX_get_con_types(ctx, 3, idx, t), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: The number of constraints passed to TX_get_con_types() must not exceed 2.\n");
    // A setter is refused in the error state, so its success proves that neither getter error
    // above set it.
    ASSERT_EQ(TX_set_con_lobnd(ctx, 1, 1.0), 0);  // still usable

    // From here on the context is in the error state, and nothing later in the test leaves it.
    EXPECT_EQ(TX_set_con_upbnd(ctx, 0, kNaN), TX_RC_CON_BOUND_UNDEFINED);
    // Drops the bound message, so that the check at the end covers only the calls made in the
    // error state, including the refused one.
    puts.take();
    EXPECT_EQ(TX_get_con_lobnds(ctx, 2, idx, b), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(TX_get_con_types(ctx, 2, idx, t), 0);
    // The array started as zeros, so -1 shows that the getter really wrote its answer.
    EXPECT_EQ(t[0], -1);
    EXPECT_EQ(TX_get_con_type(ctx, 1, t), 0);
    EXPECT_EQ(TX_get_con_types_all(ctx, t), 0);
    int m = 0;
    EXPECT_EQ(TX_get_number_cons(ctx, &m), 0);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(puts.take(), "");
}

// ---- bad input ----

enum Setup { kFresh, kVarsAndCons };

// One refused call and all that is expected of it. The driver compares code and message exactly,
// then tries a valid addition to learn whether the error state was set.
struct BadInput {
    const char* what;
    Setup setup;  // kVarsAndCons: 3 variables and 2 constraints
    std::function<int(TX_context_ptr)> call;
    int code;
    // Covers everything printed during call, so any preparing call inside it must be silent. It is
    // a std::string because many rows build theirs with the helpers below.
    std::string message;
    // True for refused setters and for calls made too early. Getters refused for their arguments
    // have false.
    bool setsErrorState;
};

// In range both as constraint and as variable indices under kVarsAndCons, so rows using it fail
// for some other reason.
const int kIdx2[2] = {0, 1};
// The first entry is valid and the second equals the constraint count, so a row passes only if the
// whole list is checked, not just its head.
const int kConOut[2] = {1, 2};
const double kVals2[2] = {1, 2};

// limit is the number of constraints, one past the last valid index: conIndex(2, 2) describes
// index 2 in a problem that has constraints 0 and 1.
std::string conIndex(int index, int limit) {
    return "ERROR: Constraint index " + std::to_string(index) +
           " outside of range.\n       The index should be less than " + std::to_string(limit) +
           " and non-negative.\n";
}
std::string varIndex(int index, int limit) {
    return "ERROR: Variable index " + std::to_string(index) +
           " outside of range.\n       The index should be less than " + std::to_string(limit) +
           " and non-negative.\n";
}
// name goes in without parentheses. One-item and _all calls are reported under the name of the
// list function, so deleting one constant expects TX_del_con_constants, while the _one forms
// appear under their own name.
std::string afterSolveOnly(const std::string& name) {
    return "ERROR: " + name +
           "() can only be called to modify the existing problem\n"
           "       after an initial solve has been performed.\n";
}

// Some rows break two rules at once and so fix the order of checks: a null output is reported
// before the bad index 9, and a bad variable index before a bad constraint index. Adding
// 2147483647 constraints is refused because the two existing ones would push the total past the
// int range. When adding a row, keep everything except the tested rule valid, or the message may
// come from another check.
const BadInput kBadInputs[] = {
    // constraints
    {"negative add", kFresh, [](TX_context_ptr c) { return TX_add_cons(c, -1, nullptr); }, TX_RC_BAD_COUNT,
     "ERROR: TX_add_cons given a bad problem size.\n", true},
    {"add beyond the int range", kVarsAndCons, [](TX_context_ptr c) { return TX_add_cons(c, 2147483647, nullptr); },
     TX_RC_BAD_COUNT, "ERROR: TX_add_cons given a bad problem size.\n", true},
    {"setter before constraints", kFresh, [](TX_context_ptr c) { return TX_set_con_lobnds(c, 2, kIdx2, kVals2); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_con*() must be called before TX_set_con_lobnds().\n", true},
    {"_all getter before constraints", kFresh, [](TX_context_ptr c) { return TX_get_con_upbnds_all(c, nullptr); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_con*() must be called before TX_get_con_upbnds_all().\n", true},
    {"type getter before constraints", kFresh, [](TX_context_ptr c) { return TX_get_con_type(c, 0, nullptr); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_con*() must be called before TX_get_con_types().\n", true},
    {"negative setter count", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_upbnds(c, -1, kIdx2, kVals2); },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_set_con_upbnds() must be non-negative.\n", true},
    {"NULL index list", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_eqbnds(c, 2, nullptr, kVals2); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCons passed to TX_set_con_eqbnds() is NULL.\n", true},
    {"NULL values of _all", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_lobnds_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cLoBnds passed to TX_set_con_lobnds() is NULL.\n", true},
    {"index in a list", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_lobnds(c, 2, kConOut, kVals2); },
     TX_RC_CON_INDEX_RANGE, conIndex(2, 2), true},
    {"index of one item", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_upbnd(c, -1, 0.0); },
     TX_RC_CON_INDEX_RANGE, conIndex(-1, 2), true},
    {"NaN lower bound", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_lobnd(c, 1, kNaN); },
     TX_RC_CON_BOUND_UNDEFINED, "ERROR: The lower bound specified for constraint index 1 is undefined.\n", true},
    {"infinite upper bound", kVarsAndCons, [](TX_context_ptr c) { return TX_set_con_upbnd(c, 0, kInf); },
     TX_RC_CON_BOUND_UNDEFINED, "ERROR: The upper bound specified for constraint index 0 is undefined.\n", true},
    {"infinite equality bound", kVarsAndCons,
     [](TX_context_ptr c) {
         // The infinity sits at position 1, which kIdx2 maps to constraint 1, the index the
         // message must name.
         const double v[2] = {1.0, -kInf};
         return TX_set_con_eqbnds(c, 2, kIdx2, v);
     },
     TX_RC_CON_BOUND_UNDEFINED, "ERROR: The equality bound specified for constraint index 1 is undefined.\n", true},
    {"NaN constant in a list", kVarsAndCons,
     [](TX_context_ptr c) {
         // Listed in reverse so that position and constraint differ: the NaN is constants[1] but
         // belongs to constraint 0, and the message has to give both.
         const int idx[2] = {1, 0};
         const double v[2] = {1.0, kNaN};
         return TX_add_con_constants(c, 2, idx, v);
     },
     TX_RC_BAD_CON_DATA, "ERROR: constants[1] corresponding to constraint 0 is undefined.\n", true},
    {"infinite single constant", kVarsAndCons, [](TX_context_ptr c) { return TX_add_con_constant(c, 1, kInf); },
     TX_RC_BAD_CON_DATA, "ERROR: constants[0] corresponding to constraint 1 is undefined.\n", true},
    {"NULL constants", kVarsAndCons, [](TX_context_ptr c) { return TX_add_con_constants(c, 2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter constants passed to TX_add_con_constants() is NULL.\n", true},
    {"delete constant before a solve", kVarsAndCons, [](TX_context_ptr c) { return TX_del_con_constant(c, 0); },
     TX_RC_CALL_NOT_ALLOWED, afterSolveOnly("TX_del_con_constants"), true},
    {"change constants before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_chg_con_constants_all(c, kVals2); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_chg_con_constants"), true},
    {"negative getter count", kVarsAndCons,
     [](TX_context_ptr c) {
         // A real array, so that the count is the only thing wrong.
         double b[2];
         return TX_get_con_eqbnds(c, -3, kIdx2, b);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to getConstraintBounds() must be non-negative.\n",
     false},
    {"NULL one-item bound output", kVarsAndCons, [](TX_context_ptr c) { return TX_get_con_lobnd(c, 9, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cLoBnds passed to getConstraintBounds() is NULL.\n", false},
    {"getter index", kVarsAndCons,
     [](TX_context_ptr c) {
         // Valid output again; the refusal comes from the second entry of kConOut, which is 2.
         double b[2];
         return TX_get_con_upbnds(c, 2, kConOut, b);
     },
     TX_RC_CON_INDEX_RANGE, conIndex(2, 2), false},
    {"NULL types", kVarsAndCons, [](TX_context_ptr c) { return TX_get_con_types(c, 2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cTypes passed to TX_get_con_types() is NULL.\n", false},
    {"one-item type getter without constraints", kFresh,
     [](TX_context_ptr c) {
         int t;
         // Opens the constraint functions without creating a constraint; otherwise the call would
         // be refused as made too early.
         TX_add_cons(c, 0, nullptr);
         // Asking for one type counts as a list of one, and 1 exceeds the 0 constraints present.
         // The count is checked first, so the error is about the count and not about index 0.
         return TX_get_con_type(c, 0, &t);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_get_con_types() must not exceed 0.\n", false},
    {"one-item type getter index", kVarsAndCons,
     [](TX_context_ptr c) {
         int t;
         // With two constraints a count of 1 is acceptable, so this call gets as far as the index
         // check, where 2 is the first value out of range.
         return TX_get_con_type(c, 2, &t);
     },
     TX_RC_CON_INDEX_RANGE, conIndex(2, 2), false},
    {"NULL count output", kFresh, [](TX_context_ptr c) { return TX_get_number_cons(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter nC passed to TX_get_number_cons() is NULL.\n", false},

    // linear structure
    {"constraint terms before variables", kFresh,
     [](TX_context_ptr c) {
         // The constraint exists, so the absent variables are the only reason for refusal.
         TX_add_cons(c, 1, nullptr);
         return TX_add_con_linear_term(c, 0, 0, 1.0);
     },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_add_con_linear_struct().\n", true},
    {"negative term count", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_con_linear_struct(c, -1, kIdx2, kIdx2, kVals2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of nonzero elements passed to TX_add_con_linear_struct() must be non-negative.\n", true},
    {"negative count of a _one form", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_con_linear_struct_one(c, -2, 0, kIdx2, kVals2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of nonzero elements passed to TX_add_con_linear_struct_one() must be non-negative.\n", true},
    {"NULL constraint list", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_con_linear_struct(c, 2, nullptr, nullptr, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter indexCons passed to TX_add_con_linear_struct() is NULL.\n", true},
    {"NULL coefficients of a _one form", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_con_linear_struct_one(c, 2, 1, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter coefs passed to TX_add_con_linear_struct() is NULL.\n", true},
    {"a zero term's bad variable once one term is stored", kVarsAndCons,
     [](TX_context_ptr c) {
         // Variable 3 is one past the last, and its coefficient is zero. Alone it would be
         // ignored, but the 1.0 before it gives the list something to store, so all its indices
         // are checked.
         const int vars[2] = {0, 3};
         const double coefs[2] = {1.0, 0.0};
         return TX_add_con_linear_struct(c, 2, kIdx2, vars, coefs);
     },
     TX_RC_VAR_INDEX_RANGE, varIndex(3, 3), true},
    {"variable index reported before constraint index", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_con_linear_term(c, 5, -1, 2.0); }, TX_RC_VAR_INDEX_RANGE, varIndex(-1, 3),
     true},
    {"constraint index of a term", kVarsAndCons, [](TX_context_ptr c) { return TX_add_con_linear_term(c, 2, 1, 2.0); },
     TX_RC_CON_INDEX_RANGE, conIndex(2, 2), true},
    {"NaN constraint coefficient", kVarsAndCons,
     [](TX_context_ptr c) {
         // Position 1 maps to variable 1 through kIdx2, and the call names constraint 1, so all
         // three numbers in the message are 1.
         const double coefs[2] = {1.0, kNaN};
         return TX_add_con_linear_struct_one(c, 2, 1, kIdx2, coefs);
     },
     TX_RC_BAD_CON_DATA,
     "ERROR: Coefficient 1 corresponding to constraint 1 and variable 1.\n       is undefined.\n", true},
    {"infinite objective coefficient", kVarsAndCons,
     [](TX_context_ptr c) {
         // Variable 2 appears twice, first with a zero coefficient, and neither is refused. The
         // error is for position 2, variable 0, where the infinity stands.
         const int vars[3] = {2, 2, 0};
         const double coefs[3] = {0.0, 1.0, -kInf};
         return TX_add_obj_linear_struct(c, 3, vars, coefs);
     },
     TX_RC_BAD_OBJ_DATA, "ERROR: Objective coefficient 2 corresponding to variable 0.\n       is undefined.\n", true},
    {"objective term before variables", kFresh, [](TX_context_ptr c) { return TX_add_obj_linear_term(c, 0, 1.0); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_add_obj_linear_struct().\n", true},
    {"objective variable index", kVarsAndCons, [](TX_context_ptr c) { return TX_add_obj_linear_term(c, 3, 0.0); },
     TX_RC_VAR_INDEX_RANGE, varIndex(3, 3), true},
    {"NULL objective coefficients", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_obj_linear_struct(c, 1, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter coefs passed to TX_add_obj_linear_struct() is NULL.\n", true},
    {"delete a constraint term before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_del_con_linear_term(c, 0, 0); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_del_con_linear_struct"), true},
    {"delete with a _one form before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_del_con_linear_struct_one(c, 1, 0, kIdx2); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_del_con_linear_struct_one"), true},
    {"change a constraint term before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_chg_con_linear_term(c, 0, 0, 1.0); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_chg_con_linear_struct"), true},
    {"delete an objective term before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_del_obj_linear_struct(c, 1, kIdx2); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_del_obj_linear_struct"), true},
    {"change an objective term before a solve", kVarsAndCons,
     [](TX_context_ptr c) { return TX_chg_obj_linear_term(c, 0, 1.0); }, TX_RC_CALL_NOT_ALLOWED,
     afterSolveOnly("TX_chg_obj_linear_struct"), true},
    {"residual terms without residuals", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_rsd_linear_term(c, 0, 0, 1.0); }, TX_RC_CALL_NOT_ALLOWED,
     "ERROR: TX_add_rsd*() must be called before TX_add_rsd_linear_struct().\n", true},
    {"residual _one form without residuals", kVarsAndCons,
     [](TX_context_ptr c) { return TX_add_rsd_linear_struct_one(c, 1, 0, kIdx2, kVals2); }, TX_RC_CALL_NOT_ALLOWED,
     "ERROR: TX_add_rsd*() must be called before TX_add_rsd_linear_struct_one().\n", true},
};

// Every row gets its own context, because a row that sets the error state would make the following
// ones fail.
TEST(ConsBadInputs, ReturnTheirCodeMessageAndErrorState) {
    for (const auto& c : kBadInputs) {
        // Adds the row's name to any failure below, which would otherwise point only at this
        // shared loop.
        SCOPED_TRACE(c.what);
        TX_context_ptr ctx = nullptr;
        // A failed ASSERT leaves the whole test, not just this row, so the remaining rows would
        // not run.
        ASSERT_EQ(TX_new(&ctx), 0);
        // Declared inside the loop and destroyed at the end of the pass, after the context that
        // holds its address has been freed.
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        // Three and two differ on purpose: the limit printed in a range message shows whether it
        // was checked against variables or constraints.
        if (c.setup == kVarsAndCons) {
            ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
            ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        }
        EXPECT_EQ(c.call(ctx), c.code);
        // Taking the text here also empties the capture, so the later check sees only what the
        // follow-up addition prints.
        EXPECT_EQ(puts.take(), c.message);
        // The error state refuses even a valid call, without a word.
        EXPECT_EQ(TX_add_cons(ctx, 1, nullptr), c.setsErrorState ? TX_RC_CALL_NOT_ALLOWED : 0);
        EXPECT_EQ(puts.take(), "");
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace
