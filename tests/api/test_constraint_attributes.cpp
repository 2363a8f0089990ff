// Constraint attributes, L2-norm terms and complementarity pairs as a host
// uses them through the shared library: every refused input with its code and
// message, the warnings that let a call succeed, and the error state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "puts_capture.h"
#include "tarvex.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Constraints 0 and 2, which leaves a gap at 1. The position in the list thus differs from the
// constraint index, and messages that print one or both can be told apart.
const int kIdx2[2] = {0, 2};
// As constraint indices the second entry is out of range, after a good first one. As variable
// indices both are valid and form the pairs (0, 1) and (2, 3) with kIdx2.
const int kIdxOut[2] = {1, 3};
const int kInts2[2] = {1, 1};
const double kVals2[2] = {1, 2};
const char* const kNames2[2] = {"a", "abc"};
const int kTypes2[2] = {TX_CCTYPE_VAR, TX_CCTYPE_VAR};

// Builds the shared range message. The default limit matches the three constraints that model()
// adds, so a change there has to be made here too.
std::string conIndexLines(int index, int limit = 3) {
    return "ERROR: Constraint index " + std::to_string(index) +
           " outside of range.\n       The index should be less than " + std::to_string(limit) + " and non-negative.\n";
}

// Ends in mid-sentence: a case appends the name of the called function, a full stop and the line
// break.
const char kNoPairs[] =
    "ERROR: There are currently no complementarity constraints in the model.\n"
    "       First call TX_set_compcons() before calling ";
// The first of two lines; a case appends the one that names the repeated variable.
const char kTwice[] = "ERROR: Tarvex only allows a variable to appear once in a complementarity constraint.\n";

// Four variables and three constraints.
void model(TX_context_ptr c) {
    // A failed ASSERT leaves just this helper. The test is marked as failed but runs on to the
    // call of its row, so the first failure reported is the one to read.
    ASSERT_EQ(TX_add_vars(c, 4, nullptr), 0);
    ASSERT_EQ(TX_add_cons(c, 3, nullptr), 0);
}
// The same with constraints 0 and 2 named "a" and "abc".
void namedCons(TX_context_ptr c) {
    model(c);
    ASSERT_EQ(TX_set_con_names(c, 2, kIdx2, kNames2), 0);
}
// The same with the pairs (0, 1) and (2, 3).
void paired(TX_context_ptr c) {
    model(c);
    const int first[2] = {0, 2};
    const int second[2] = {1, 3};
    // All four variables are now taken, so any further pair of valid indices must collide with one
    // of these.
    ASSERT_EQ(TX_set_compcons(c, 2, kTypes2, first, second), 0);
}
// Constraint 0 holds ||x0 + x1||.
void withNorm(TX_context_ptr c) {
    model(c);
    const int rows[2] = {0, 0};
    const int vars[2] = {0, 1};
    // The two terms share coordinate 0 and take their coefficients 1 and 2 from kVals2. The cases
    // depend just on constraint 0 already holding a norm.
    ASSERT_EQ(TX_add_con_L2norm(c, 0, 1, 2, rows, vars, kVals2, nullptr), 0);
}
// Constraint 0 holds x0 * x1, constraint 1 is computed by a host routine.
int noEval(TX_context_ptr, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; }
void quadAndCallback(TX_context_ptr c) {
    model(c);
    // One context serves two refusals: constraint 0 has quadratic structure and constraint 1
    // belongs to a host routine. No case solves the problem, so the routine is needed for its
    // registration alone.
    ASSERT_EQ(TX_add_con_quadratic_term(c, 0, 0, 1, 1.0), 0);
    TX_callback* cb = nullptr;
    ASSERT_EQ(TX_add_eval_callback_one(c, 1, noEval, &cb), 0);
}
// Leaves the constraints out, for calls that must be refused until constraints are added.
void varsOnly(TX_context_ptr c) { ASSERT_EQ(TX_add_vars(c, 4, nullptr), 0); }
void noItems(TX_context_ptr) {}

// A norm term of constraint con over nCoords coordinates with one term
// (row, var, coef) and the given constants.
int addNorm(TX_context_ptr c, int con, int nCoords, int row, int var, double coef, const double* constants) {
    // The term count is fixed at 1 and the three list pointers are the addresses of this
    // function's parameters. They are not null, so a case built with it gets past the null checks
    // and reaches the later ones.
    return TX_add_con_L2norm(c, con, nCoords, 1, &row, &var, &coef, constants);
}

// One row of the table: setup prepares a fresh context, call makes the one call under test, and
// the other fields hold what must follow. An empty message means that nothing may be written.
struct Case {
    const char* what;
    void (*setup)(TX_context_ptr);
    std::function<int(TX_context_ptr)> call;
    int code;
    std::string message;
    // True if the refusal must block later calls on the same context. The return code alone does
    // not tell: several cases fail with a code and still leave the context usable.
    bool setsErrorState;
};

// Three outcomes occur. A refusal with error state is usual for bad arguments of the setters; a
// refusal without it is used by the name getters and for the content of pair lists; code 0 with a
// message means that a value was repaired or skipped. Messages are compared character by
// character, so a change of wording in the library needs the same change here. Rows are
// independent of one another, and their order does not matter.
const Case kCases[] = {
    // ---- properties ----
    {"properties before constraints", varsOnly, [](TX_context_ptr c) { return TX_set_con_properties_all(c, kInts2); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_con*() must be called before TX_set_con_properties_all().\n", true},
    {"negative property count", model, [](TX_context_ptr c) { return TX_set_con_properties(c, -1, kIdx2, kInts2); },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_set_con_properties() must be non-negative.\n",
     true},
    {"NULL property indices", model, [](TX_context_ptr c) { return TX_set_con_properties(c, 2, nullptr, kInts2); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCons passed to TX_set_con_properties() is NULL.\n", true},
    {"NULL properties", model, [](TX_context_ptr c) { return TX_set_con_properties_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cProperties passed to TX_set_con_properties() is NULL.\n", true},
    {"property index", model, [](TX_context_ptr c) { return TX_set_con_property(c, 3, 1); }, TX_RC_CON_INDEX_RANGE,
     conIndexLines(3), true},
    {"property 128", model, [](TX_context_ptr c) { return TX_set_con_property(c, 1, 128); }, TX_RC_BAD_CON_DATA,
     "ERROR: Bad value for parameter cProperties passed to TX_set_con_properties().\n"
     "       The value of cProperties[0] should be less than 127 and non-negative.\n",
     true},
    {"property -1 at position 1", model,
     [](TX_context_ptr c) {
         // The first value is good, so the message must print the position in the list, 1, and not
         // the constraint index, 2.
         const int values[2] = {TX_PROP_CONVEX, -1};
         return TX_set_con_properties(c, 2, kIdx2, values);
     },
     TX_RC_BAD_CON_DATA,
     "ERROR: Bad value for parameter cProperties passed to TX_set_con_properties().\n"
     "       The value of cProperties[1] should be less than 127 and non-negative.\n",
     true},
    {"properties 127 and 4", model,
     [](TX_context_ptr c) {
         // The upper end 127 is accepted, while 128 is refused in a case above. A value such as 4
         // passes without a message.
         const int values[2] = {127, 4};
         return TX_set_con_properties(c, 2, kIdx2, values);
     },
     0, "", false},
    // ---- feasibility tolerances ----
    {"NULL tolerances", model, [](TX_context_ptr c) { return TX_set_con_feastols_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cFeasTols passed to TX_set_con_feastols() is NULL.\n", true},
    {"tolerance index", model, [](TX_context_ptr c) { return TX_set_con_feastol(c, -1, 1e-3); }, TX_RC_CON_INDEX_RANGE,
     conIndexLines(-1), true},
    {"negative tolerance", model, [](TX_context_ptr c) { return TX_set_con_feastol(c, 2, -1.0); }, 0, "", false},
    // ---- scalings ----
    {"NULL factors", model, [](TX_context_ptr c) { return TX_set_con_scalings(c, 2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cScaleFactors passed to TX_set_con_scalings() is NULL.\n", true},
    {"zero factor", model, [](TX_context_ptr c) { return TX_set_con_scaling(c, 2, 0.0); }, 0,
     "WARNING: cScaleFactors[0] corresponding to constraint 2\n"
     "         is non-positive.  The default scaling will be used.\n",
     false},
    {"negative factor at position 1", model,
     [](TX_context_ptr c) {
         // The warning gives both numbers, position 1 and constraint kIdx2[1] = 2. The call still
         // returns 0, since a bad factor is not an error.
         const double factors[2] = {2.0, -2.0};
         return TX_set_con_scalings(c, 2, kIdx2, factors);
     },
     0,
     "WARNING: cScaleFactors[1] corresponding to constraint 2\n"
     "         is non-positive.  The default scaling will be used.\n",
     false},
    {"factor index after a good one", model,
     [](TX_context_ptr c) { return TX_set_con_scalings(c, 2, kIdxOut, kVals2); }, TX_RC_CON_INDEX_RANGE,
     conIndexLines(3), true},
    // ---- names ----
    {"NULL names", model, [](TX_context_ptr c) { return TX_set_con_names(c, 2, kIdx2, nullptr); }, TX_RC_NULL_ARGUMENT,
     "ERROR: Parameter cNames passed to TX_set_con_names() is NULL.\n", true},
    {"NULL name in the list", model,
     [](TX_context_ptr c) {
         // The list itself is there, so the check has to look at the entries; the message carries
         // the position of the missing one.
         const char* names[2] = {"x", nullptr};
         return TX_set_con_names(c, 2, kIdx2, names);
     },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cNames[1] passed to TX_set_con_names() is NULL.\n", true},
    {"name index", model, [](TX_context_ptr c) { return TX_set_con_names(c, 2, kIdxOut, kNames2); },
     TX_RC_CON_INDEX_RANGE, conIndexLines(3), true},
    {"negative name getter count", namedCons,
     [](TX_context_ptr c) { return TX_get_con_names(c, -1, kIdx2, 8, nullptr); }, TX_RC_BAD_COUNT,
     "ERROR: The number of contraints passed to TX_get_con_names() must be non-negative.\n", false},
    {"name getter count", namedCons,
     [](TX_context_ptr c) {
         // The indices are all in range, with 0 given twice. The count alone is refused, because 4
         // exceeds the three constraints of the model.
         const int idx[4] = {0, 1, 2, 0};
         char b0[8], b1[8], b2[8], b3[8];
         char* bufs[4] = {b0, b1, b2, b3};
         return TX_get_con_names(c, 4, idx, 8, bufs);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_get_con_names() must not exceed 3.\n", false},
    {"name getter without constraints", [](TX_context_ptr c) { ASSERT_EQ(TX_add_cons(c, 0, nullptr), 0); },
     [](TX_context_ptr c) {
         // With no constraints the count of one item already exceeds the limit of 0, so the count
         // message appears and not the one about the index.
         char buf[4];
         return TX_get_con_name(c, 0, 4, buf);
     },
     TX_RC_BAD_COUNT, "ERROR: The number of constraints passed to TX_get_con_names() must not exceed 0.\n", false},
    {"NULL name buffers", namedCons, [](TX_context_ptr c) { return TX_get_con_names_all(c, 8, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cNames passed to TX_get_con_names() is NULL.\n", false},
    {"NULL one-item buffer", namedCons, [](TX_context_ptr c) { return TX_get_con_name(c, 0, 8, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter cNames passed to TX_get_con_names() is NULL.\n", false},
    {"name getter index", namedCons,
     [](TX_context_ptr c) {
         // A bad index in a getter has the same code and text as in a setter but leaves the
         // context usable.
         char buf[8];
         return TX_get_con_name(c, 3, 8, buf);
     },
     TX_RC_CON_INDEX_RANGE, conIndexLines(3), false},
    {"buffer of the name's length", namedCons,
     [](TX_context_ptr c) {
         // The name abc needs four bytes with its terminating zero, so a size equal to its length
         // is one too small.
         char buf[3];
         return TX_get_con_name(c, 2, 3, buf);
     },
     TX_RC_BAD_COUNT, "ERROR: Length of constraint name abc is greater than buffer size 3\n", false},
    // ---- honour-bounds settings ----
    {"NULL honour-bounds values", model, [](TX_context_ptr c) { return TX_set_con_honorbnds_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter honorBnds passed to TX_set_con_honorbnds() is NULL.\n", true},
    {"honour-bounds 2", model, [](TX_context_ptr c) { return TX_set_con_honorbnd(c, 1, TX_HONORBNDS_INITPT); }, 0,
     "ERROR: A bad honorbnds value was specified for honorBnds[0] corresponding to constraint 1.\n"
     "       This constraint will be marked as TX_HONORBNDS_NO.\n",
     false},
    {"honour-bounds -1 at position 1", model,
     [](TX_context_ptr c) {
         // The first value is valid and passes in silence. The second is replaced and reported
         // with its position, 1, and its constraint, 2, and the call as a whole succeeds.
         const int values[2] = {TX_HONORBNDS_ALWAYS, TX_HONORBNDS_AUTO};
         return TX_set_con_honorbnds(c, 2, kIdx2, values);
     },
     0,
     "ERROR: A bad honorbnds value was specified for honorBnds[1] corresponding to constraint 2.\n"
     "       This constraint will be marked as TX_HONORBNDS_NO.\n",
     false},
    // ---- initial multipliers ----
    {"NULL multipliers", model, [](TX_context_ptr c) { return TX_set_con_dual_init_values(c, 2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter lambdaInitVals passed to TX_set_con_dual_init_values() is NULL.\n", true},
    {"NaN multiplier", model, [](TX_context_ptr c) { return TX_set_con_dual_init_value(c, 1, kNaN); }, 0,
     "WARNING: Initial dual value corresponding to constraint c[1] is undefined.\n"
     "         Skip initializing this dual variable.\n",
     false},
    {"multiplier index", model, [](TX_context_ptr c) { return TX_set_con_dual_init_values(c, 2, kIdxOut, kVals2); },
     TX_RC_CON_INDEX_RANGE, conIndexLines(3), true},
    // ---- L2-norm terms ----
    {"norm before constraints", varsOnly, [](TX_context_ptr c) { return addNorm(c, 0, 1, 0, 0, 1.0, nullptr); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_con*() must be called before TX_add_con_L2norm().\n", true},
    {"empty matrix with constants (3, 4)", model,
     [](TX_context_ptr c) {
         // Null term lists are fine here because the term count is 0. The warning tells the host
         // that just the norm of the constants, 5, goes into the constraint.
         const double b[2] = {3, 4};
         return TX_add_con_L2norm(c, 1, 2, 0, nullptr, nullptr, nullptr, b);
     },
     0, "WARNING: The matrix passed to TX_add_con_L2norm() is empty.  Adding constant structure.\n", false},
    {"empty matrix without constants", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 1, 2, 0, nullptr, nullptr, nullptr, nullptr); }, 0, "", false},
    {"empty matrix without coordinates", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 9, 0, 0, nullptr, nullptr, nullptr, kVals2); }, 0, "", false},
    {"empty matrix with an infinite constant", model,
     [](TX_context_ptr c) {
         // The warning comes out before the constants are checked, so two messages are expected,
         // in this order. The infinite value is called undefined just as NaN is in the case on a
         // term's constants.
         const double b[2] = {3, kInf};
         return TX_add_con_L2norm(c, 1, 2, 0, nullptr, nullptr, nullptr, b);
     },
     TX_RC_BAD_CON_DATA,
     "WARNING: The matrix passed to TX_add_con_L2norm() is empty.  Adding constant structure.\n"
     "ERROR: L2 norm value constants[1] is undefined.\n",
     true},
    {"empty matrix on a constraint out of range", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 3, 2, 0, nullptr, nullptr, nullptr, kVals2); },
     TX_RC_CON_INDEX_RANGE,
     "WARNING: The matrix passed to TX_add_con_L2norm() is empty.  Adding constant structure.\n" + conIndexLines(3),
     true},
    {"negative term count", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 0, 1, -1, nullptr, nullptr, nullptr, nullptr); },
     TX_RC_BAD_COUNT, "ERROR: The number of nonzero elements passed to TX_add_con_L2norm() must be non-negative.\n",
     true},
    {"no coordinates", model, [](TX_context_ptr c) { return addNorm(c, 0, 0, 0, 0, 1.0, nullptr); }, TX_RC_BAD_COUNT,
     "ERROR: The number of coordinates nCoords passed to TX_add_con_L2norm() must be positive.\n", true},
    {"norm constraint index", model, [](TX_context_ptr c) { return addNorm(c, 3, 1, 0, 0, 1.0, nullptr); },
     TX_RC_CON_INDEX_RANGE,
     "ERROR: Constraint index 3 passed to TX_add_con_L2norm() outside of range.\n"
     "       The index should be less than 3 and non-negative.\n",
     true},
    {"NULL coordinates", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 0, 1, 1, nullptr, kInts2, kVals2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCoords passed to TX_add_con_L2norm() is NULL.\n", true},
    {"NULL variables", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 0, 1, 1, kInts2, nullptr, kVals2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexVars passed to TX_add_con_L2norm() is NULL.\n", true},
    {"NULL coefficients", model,
     [](TX_context_ptr c) { return TX_add_con_L2norm(c, 0, 1, 1, kInts2, kInts2, nullptr, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter coefs passed to TX_add_con_L2norm() is NULL.\n", true},
    {"second norm term", withNorm, [](TX_context_ptr c) { return addNorm(c, 0, 1, 0, 2, 1.0, nullptr); },
     TX_RC_BAD_CON_DATA,
     "ERROR: Currently L2 norm structure may only be added to constraints\n"
     "       with linear or constant structure.\n",
     true},
    {"norm on a quadratic constraint", quadAndCallback,
     [](TX_context_ptr c) { return addNorm(c, 0, 1, 0, 2, 1.0, nullptr); }, TX_RC_BAD_CON_DATA,
     "ERROR: Currently L2 norm structure may only be added to constraints\n"
     "       with linear or constant structure.\n",
     true},
    {"norm on a constraint of a host routine", quadAndCallback,
     [](TX_context_ptr c) { return addNorm(c, 1, 1, 0, 2, 1.0, nullptr); }, TX_RC_BAD_CON_DATA,
     "ERROR: Currently L2 norm structure may only be added to constraints\n"
     "       with linear or constant structure.\n",
     true},
    {"coordinate index nCoords", model, [](TX_context_ptr c) { return addNorm(c, 0, 2, 2, 0, 1.0, nullptr); },
     TX_RC_CON_INDEX_RANGE,
     "ERROR: L2 norm matrix row/coordinate index 2 in indexCoords[0] outside of range.\n"
     "       The index should be less than 2 and non-negative.\n",
     true},
    {"variable index n", model, [](TX_context_ptr c) { return addNorm(c, 0, 2, 1, 4, 1.0, nullptr); },
     TX_RC_VAR_INDEX_RANGE,
     "ERROR: L2 norm matrix column/variable index 4 in indexVars[0] outside of range.\n"
     "       The index should be less than 4 and non-negative.\n",
     true},
    {"NaN coefficient", model, [](TX_context_ptr c) { return addNorm(c, 0, 2, 1, 3, kNaN, nullptr); },
     TX_RC_BAD_CON_DATA,
     "ERROR: L2 norm matrix coefficient 0 corresponding to\n"
     "       coordinate index=1, variable index=3, is undefined.\n",
     true},
    {"NaN constant of a term", model,
     [](TX_context_ptr c) {
         // The term itself, coordinate 1 and variable 3, is valid, so the constant at position 0
         // must be what stops the call.
         const double b[2] = {kNaN, 1.0};
         return addNorm(c, 0, 2, 1, 3, 1.0, b);
     },
     TX_RC_BAD_CON_DATA, "ERROR: L2 norm value constants[0] is undefined.\n", true},
    // ---- pairs ----
    {"pairs before variables", noItems, [](TX_context_ptr c) { return TX_set_compcons(c, 1, kTypes2, kIdx2, kIdxOut); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_var*() must be called before TX_set_compcons().\n", true},
    {"negative pair count", model, [](TX_context_ptr c) { return TX_set_compcons(c, -1, kTypes2, kIdx2, kIdxOut); },
     TX_RC_BAD_COUNT,
     "ERROR: The number of complementarity constraints passed to TX_set_compcons() must be non-negative.\n", true},
    {"NULL pair types", model, [](TX_context_ptr c) { return TX_set_compcons(c, 1, nullptr, kIdx2, kIdxOut); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter ccTypes passed to TX_set_compcons() is NULL.\n", true},
    {"NULL first list", model, [](TX_context_ptr c) { return TX_set_compcons(c, 1, kTypes2, nullptr, kIdxOut); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexComps1 passed to TX_set_compcons() is NULL.\n", true},
    {"NULL second list", model, [](TX_context_ptr c) { return TX_set_compcons(c, 1, kTypes2, kIdx2, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexComps2 passed to TX_set_compcons() is NULL.\n", true},
    // Refusals of the pairs themselves leave the context usable.
    {"second pair list", paired, [](TX_context_ptr c) { return TX_set_compcons(c, 1, kTypes2, kIdx2, kIdxOut); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: Can only call TX_set_compcons once to set all complementarities.\n", false},
    {"pair type 1 at position 1", model,
     [](TX_context_ptr c) {
         // Pair 0 has a valid type, so the message must name position 1.
         const int types[2] = {TX_CCTYPE_VAR, 1};
         const int bad[2] = {1, -5};  // the type is examined before the indices
         return TX_set_compcons(c, 2, types, kIdx2, bad);
     },
     TX_RC_CALL_NOT_ALLOWED,
     "ERROR: The current version of Tarvex only supports complementarity constraints\n"
     "       of type TX_CCTYPE_VAR (two non-negative variables). ccTypes[1] is\n"
     "       marked as an invalid type.\n",
     false},
    {"negative first index", model,
     [](TX_context_ptr c) {
         // The second list starts with a valid variable, which leaves the -1 in the first list as
         // the cause.
         const int first[1] = {-1};
         return TX_set_compcons(c, 1, kTypes2, first, kIdxOut);
     },
     TX_RC_CON_INDEX_RANGE,
     "ERROR: A negative variable index was passed to TX_set_compcons().\n       indexComps1[0]=-1.\n", false},
    {"second index n", model,
     [](TX_context_ptr c) {
         // Pair 0 is valid. The 4 is the first index past the four variables, so this tests the
         // edge of the range.
         const int second[2] = {1, 4};
         return TX_set_compcons(c, 2, kTypes2, kIdx2, second);
     },
     TX_RC_CON_INDEX_RANGE,
     "ERROR: Variable index passed to TX_set_compcons() is out of bounds.\n"
     "       indexComps2[1]=4 (must be less than 4).\n",
     false},
    {"overlapping pairs", model,
     [](TX_context_ptr c) {
         // Variable 1 closes the first pair and opens the second, so the repetition runs across
         // the two lists and not within one of them.
         const int first[2] = {0, 1};
         const int second[2] = {1, 2};
         return TX_set_compcons(c, 2, kTypes2, first, second);
     },
     TX_RC_CON_INDEX_RANGE, std::string(kTwice) + "Variable 1 appears more than once.  Please reformulate.\n", false},
    {"a variable paired with itself", model,
     [](TX_context_ptr c) {
         // The same array serves as both lists. The variable counts as used once the first member
         // is taken, so its own partner entry is the repetition.
         const int same[1] = {3};
         return TX_set_compcons(c, 1, kTypes2, same, same);
     },
     TX_RC_CON_INDEX_RANGE, std::string(kTwice) + "Variable 3 appears more than once.  Please reformulate.\n", false},
    {"older adder: more pairs than variables", model,
     [](TX_context_ptr c) {
         // Five pairs cannot fit four variables. The refusal is silent, and since this list also
         // pairs variables with themselves, the missing text shows that the count is checked
         // before the entries.
         const int list[5] = {0, 1, 2, 3, 0};
         return TXR_addcompcons(c, 5, list, list);
     },
     TX_RC_BAD_CON_DATA, "", false},
    {"older adder: index out of bounds", paired,
     [](TX_context_ptr c) {
         // The older function prints its own parameter name, indexList1, where TX_set_compcons
         // prints indexComps1; the message is not shared between them.
         const int first[1] = {7};
         return TXR_addcompcons(c, 1, first, kIdx2);
     },
     TX_RC_CON_INDEX_RANGE,
     "ERROR: Variable index passed to TXR_addcompcons is out of bounds.\n"
     "       indexList1[0]=7 (must be less than 4).\n",
     false},
    {"older adder: variable already paired", paired,
     [](TX_context_ptr c) {
         // Both variables already have partners. The message names 3 because the first list is
         // looked at before the second.
         const int first[1] = {3};
         const int second[1] = {0};
         return TXR_addcompcons(c, 1, first, second);
     },
     TX_RC_CON_INDEX_RANGE, std::string(kTwice) + "Variable 3 appears more than once.  Please reformulate.\n", false},
    {"older setter twice", paired, [](TX_context_ptr c) { return TXR_set_compcons(c, 1, kIdx2, kIdxOut); },
     TX_RC_CALL_NOT_ALLOWED, "ERROR: Can only call TXR_set_compcons once to set all complementarities.\n", false},
    // ---- pair attributes ----
    {"pair tolerances without pairs", model,
     [](TX_context_ptr c) { return TX_set_compcon_feastols(c, 1, kIdx2, kVals2); }, TX_RC_BAD_COUNT,
     std::string(kNoPairs) + "TX_set_compcon_feastols().\n", true},
    {"one pair scaling without pairs", model, [](TX_context_ptr c) { return TX_set_compcon_scaling(c, 0, 2.0); },
     TX_RC_BAD_COUNT, std::string(kNoPairs) + "TX_set_compcon_scalings().\n", true},
    {"more pair names than pairs", paired,
     [](TX_context_ptr c) {
         // The indices are valid and 0 occurs twice; what is refused is a count above the two
         // pairs of the model.
         const int idx[3] = {0, 1, 0};
         const char* names[3] = {"p", "q", "r"};
         return TX_set_compcon_names(c, 3, idx, names);
     },
     TX_RC_BAD_COUNT,
     "ERROR: The number of complementarity constraints passed to TX_set_compcon_names()\n"
     "       exceeds the number of complementarity constraints in the model.\n",
     true},
    {"negative pair attribute count", paired,
     [](TX_context_ptr c) { return TX_set_compcon_scalings(c, -1, kIdx2, kVals2); }, TX_RC_BAD_COUNT,
     "ERROR: The number of complementarity constraints passed to TX_set_compcon_scalings() must be non-negative.\n",
     true},
    {"NULL pair indices", paired, [](TX_context_ptr c) { return TX_set_compcon_feastols(c, 1, nullptr, kVals2); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexCompCons passed to TX_set_compcon_feastols() is NULL.\n", true},
    {"NULL pair tolerances", paired, [](TX_context_ptr c) { return TX_set_compcon_feastols_all(c, nullptr); },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter ccFeasTols passed to TX_set_compcon_feastols() is NULL.\n", true},
    {"NULL pair name in the list", paired,
     [](TX_context_ptr c) {
         // The form for all pairs reports under the name of the list form, as the constraint
         // setters do.
         const char* names[2] = {"p", nullptr};
         return TX_set_compcon_names_all(c, names);
     },
     TX_RC_NULL_ARGUMENT, "ERROR: Parameter ccNames[1] passed to TX_set_compcon_names() is NULL.\n", true},
    {"pair index", paired, [](TX_context_ptr c) { return TX_set_compcon_feastol(c, 2, 1e-4); }, TX_RC_CON_INDEX_RANGE,
     "ERROR: Complementarity constraint index 2 outside of range.\n"
     "       The index should be less than 2 and non-negative.\n",
     true},
    {"zero pair factor", paired, [](TX_context_ptr c) { return TX_set_compcon_scaling(c, 1, 0.0); }, 0,
     "WARNING: ccScaleFactors[0] corresponding to complementarity constraint 1\n"
     "         is non-positive.  The default scaling will be used.\n",
     false},
};

// Runs the rows one by one: setup, the call, its code and text, and then a probe call that shows
// whether the error state is set. A fresh context per row keeps the error state of one from
// spoiling the next.
TEST(ConstraintAttributeInputs, ReturnTheirCodeMessageAndErrorState) {
    for (const auto& c : kCases) {
        // Adds the description of the row to a failure, which otherwise would point to the same
        // line for the whole table.
        SCOPED_TRACE(c.what);
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        c.setup(ctx);
        // The setup must be silent; without this check its output would be taken for that of the
        // call under test.
        ASSERT_EQ(puts.take(), "");
        EXPECT_EQ(c.call(ctx), c.code);
        // Reading the text also empties the capture, so the probe below starts from nothing.
        EXPECT_EQ(puts.take(), c.message);
        // The error state refuses even a valid call, without a word.
        EXPECT_EQ(TX_add_vars(ctx, 1, nullptr), c.setsErrorState ? TX_RC_CALL_NOT_ALLOWED : 0);
        EXPECT_EQ(puts.take(), "");
        // TX_free has to succeed in the error state as well, or a host could not get rid of a
        // context after a refusal.
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// Fixture with an empty context: unlike the table's setups it adds no variables or constraints, so
// a test builds the model it needs. TearDown frees the context while the capture still exists.
struct Attributes : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    int pairCount() {
        // Starts at -1, which no count can be, so a call that leaves it unset cannot pass for a
        // model without pairs.
        int count = -1;
        EXPECT_EQ(TX_get_number_compcons(ctx, &count), 0);
        return count;
    }
};

TEST_F(Attributes, EmptyListsDoNothing) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    // Adding zero constraints still counts as the TX_add_con call that the setters ask for, and it
    // leaves the forms for all constraints with nothing to do.
    ASSERT_EQ(TX_add_cons(ctx, 0, nullptr), 0);
    // A count of 0 makes null lists acceptable. A check for null placed ahead of the count would
    // break hosts that pass empty lists this way.
    const std::vector<std::function<int()>> calls = {
        [&] { return TX_set_con_properties(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_con_feastols(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_con_scalings(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_con_names(ctx, 0, nullptr, nullptr); },
        [&] { return TX_get_con_names(ctx, 0, nullptr, 0, nullptr); },
        [&] { return TX_set_con_honorbnds(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_con_dual_init_values(ctx, 0, nullptr, nullptr); },
        [&] { return TX_set_compcons(ctx, 0, nullptr, nullptr, nullptr); },
        [&] { return TX_set_compcon_names(ctx, 0, nullptr, nullptr); },
        // With no constraints or pairs the _all forms have nothing to look at.
        [&] { return TX_set_con_scalings_all(ctx, nullptr); },
        [&] { return TX_get_con_names_all(ctx, 0, nullptr); },
        [&] { return TX_set_compcon_feastols_all(ctx, nullptr); },
    };
    // The number of the failing call is printed, since the entries have no names of their own.
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 0) << k;
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(pairCount(), 0);
}

TEST_F(Attributes, ConstraintNamesRoundTripAndNewConstraintsHaveNone) {
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    char b0[12], b1[12], b2[12];
    char* bufs[3] = {b0, b1, b2};
    // The filler makes any write visible, including one past the end of a name.
    for (char* b : bufs) std::memset(b, 'Z', sizeof b0);
    // Only a variable is named: the constraint buffers are not touched.
    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_set_var_name(ctx, 0, "x"), 0);
    // With no constraint named yet the getter succeeds without writing. A host must therefore not
    // read the buffers before it has set at least one constraint name, or must clear them first.
    EXPECT_EQ(TX_get_con_names_all(ctx, 12, bufs), 0);
    EXPECT_EQ(b0[0], 'Z');

    const char* names[2] = {"c", "balance9"};
    ASSERT_EQ(TX_set_con_names(ctx, 2, kIdx2, names), 0);
    // Size 9 is an exact fit: eight characters and the terminating zero. Size 8 is refused a few
    // steps below.
    EXPECT_EQ(TX_get_con_name(ctx, 2, 9, b2), 0);
    EXPECT_STREQ(b2, "balance9");
    EXPECT_EQ(b2[9], 'Z') << "nothing is written past the terminating zero";
    EXPECT_EQ(TX_get_con_name(ctx, 2, 8, b1), TX_RC_BAD_COUNT);
    EXPECT_EQ(puts.take(), "ERROR: Length of constraint name balance9 is greater than buffer size 8\n");

    ASSERT_EQ(TX_add_con(ctx, nullptr), 0);
    // The new name is longer than the old c, so the setter has to provide a buffer large enough
    // for it and must leave the name of constraint 2 as it was.
    ASSERT_EQ(TX_set_con_name(ctx, 0, "renamed"), 0);
    char b3[12];
    char* four[4] = {b0, b1, b2, b3};
    EXPECT_EQ(TX_get_con_names_all(ctx, 12, four), 0);
    EXPECT_STREQ(b0, "renamed");
    // Constraint 1 was skipped by the setter. Once some constraint has a name, the getter writes
    // an empty string for one without, where it wrote nothing before.
    EXPECT_STREQ(b1, "");
    EXPECT_STREQ(b2, "balance9");
    EXPECT_STREQ(b3, "") << "a constraint added after the names has none";
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Attributes, NormTermsMakeTheirConstraintConicAndEmptyOnesDoNot) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 3, nullptr), 0);
    // Linear structure put in first shows that a norm term may join it; the table has the refusals
    // for quadratic structure and host routines.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 2.0), 0);
    const double b[2] = {3, 4};
    // The norm of (3, 4) goes into the constant of constraint 0 as 5, and so the type asked for
    // below is still -1.
    ASSERT_EQ(TX_add_con_L2norm(ctx, 0, 2, 0, nullptr, nullptr, nullptr, b), 0);
    const int rows[2] = {0, 1};
    const int vars[2] = {2, 2};
    // Both coordinates use variable 2, which gives the norm of (x2 + 3, 2 x2 + 4). A variable may
    // thus occur in several coordinates.
    ASSERT_EQ(TX_add_con_L2norm(ctx, 1, 2, 2, rows, vars, kVals2, b), 0);
    int types[3] = {};
    ASSERT_EQ(TX_get_con_types_all(ctx, types), 0);
    EXPECT_EQ(types[0], -1) << "an empty matrix only adds to the constant";
    EXPECT_EQ(types[1], 3) << "a linear constraint takes a norm term";
    EXPECT_EQ(types[2], -1);
    puts.take();
    // Linear terms may still join the norm.
    EXPECT_EQ(TX_add_con_linear_term(ctx, 1, 1, 1.0), 0);
    ASSERT_EQ(TX_get_con_type(ctx, 1, &types[1]), 0);
    EXPECT_EQ(types[1], 3);
}

TEST_F(Attributes, RefusedPairListsStoreNothingAndACorrectedListIsAccepted) {
    ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
    const int overlapping1[2] = {0, 1};
    const int overlapping2[2] = {1, 2};
    // The first pair (0, 1) is fine by itself, but the overlap at variable 1 rejects the list, and
    // a count of 0 shows that nothing of it was kept.
    EXPECT_EQ(TX_set_compcons(ctx, 2, kTypes2, overlapping1, overlapping2), TX_RC_CON_INDEX_RANGE);
    EXPECT_EQ(pairCount(), 0);
    const int first[2] = {0, 2};
    const int second[2] = {1, 3};
    // A refused list does not use up the single permitted call, so the host can correct it and try
    // again on the same context.
    EXPECT_EQ(TX_set_compcons(ctx, 2, kTypes2, first, second), 0);
    EXPECT_EQ(pairCount(), 2);
    // After a success the same call is refused even with the same list, and the stored pairs stay.
    EXPECT_EQ(TX_set_compcons(ctx, 2, kTypes2, first, second), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(pairCount(), 2);
    // The older interface appends; new variables have no partner yet.
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const int more1[1] = {4};
    const int more2[1] = {5};
    // TXR_addcompcons may follow TX_set_compcons. It needs variables 4 and 5, because the first
    // four all have partners.
    EXPECT_EQ(TXR_addcompcons(ctx, 1, more1, more2), 0);
    EXPECT_EQ(pairCount(), 3);
    // Index 2 is the pair just appended, so the naming call must go by the current number of
    // pairs.
    EXPECT_EQ(TX_set_compcon_name(ctx, 2, "third"), 0);
    puts.take();
}

// A context from TXR_new has no problem yet, and both interfaces must refuse pairs with the same
// code. The messages differ because each names the call that it wants first: TXR_init_problem in
// the older interface, TX_new in the newer one.
TEST(OlderInterfaceContexts, CannotTakePairsBeforeAProblemIsLoaded) {
    TX_context_ptr ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    EXPECT_EQ(TXR_addcompcons(ctx, 1, kIdx2, kIdxOut), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TXR_addcompcons before TXR_init_problem.\n");
    EXPECT_EQ(TX_set_compcons(ctx, 1, kTypes2, kIdx2, kIdxOut), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TX_new*() must be called before calling TX_set_compcons().\n");
    // The context came from TXR_new, so it is released through the same interface.
    EXPECT_EQ(TXR_free(&ctx), 0);
}

}  // namespace
