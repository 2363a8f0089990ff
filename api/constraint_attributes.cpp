// Optional per-constraint attributes: declared curvature, feasibility
// tolerances, scale factors, names, honour-bounds settings and initial
// multipliers. Non-positive factors, bad honour-bounds values and undefined
// multipliers are warnings; a bad property value ends the call.
#include <cmath>

#include "api/variable_attributes.h"

namespace {

// Keeps optional settings in per-constraint arrays of the context and reads the names back. A
// setter for one constraint passes the addresses of its arguments to the plural form, and an
// all-constraints call reaches that same plural form through runAllConsForm. The numeric plurals
// go through setListedCons with a prepare function and a store function, the latter taking the
// list position and the constraint index. Prepare has to come first, because the store functions
// write to their arrays without testing for null. Curvature and multipliers need no preparation:
// the constraint adder sizes those two arrays whenever it grows the model.
void noPreparation(TX_context*) {}

// A constraint setter's plural form: the frame's checks with the constraints
// required, then prepare and the items.
template <class T, class Prepare, class Store>
int setListedCons(TX_context* ctx, const char* name, SolveRule rule, int nC, const int* indexCons, const T* values,
                  const char* valueArg, Prepare&& prepare, Store&& store) {
    // The item kind and the call requirement are fixed here, so a setter states just its solve
    // rule, its names and its two functions.
    return setListedAttributes(ctx, ItemKind::Constraint, kNeedsCons, name, rule, nC, indexCons, values, valueArg,
                               prepare, store);
}

// The callable receives a count and an index list and passes them to the plural form together with
// the caller's array. Entry k of that array therefore belongs to the k-th index of the generated
// list. The lambdas capture by reference, which holds because the call finishes before the public
// function returns.
template <class Plural>
int runAllConsForm(TX_context* ctx, const char* allName, const char* plural, Plural&& call) {
    return runAllForm(ctx, allName, plural, kNeedsCons, ItemKind::Constraint, call);
}

// ---- properties ----

const char kProperties[] = "TX_set_con_properties";
// Seven property bits exist; the five without a meaning yet are accepted.
constexpr int kMaxConProperty = 127;

// k is the position in the caller's list and i the constraint index; the message reports k, the
// array is written at i.
int storeProperty(TX_context* ctx, int k, int i, int value) {
    // 127 is the sum of the seven bits 1 to 64, so this range test accepts every combination of
    // them and refuses negative values.
    if (value < 0 || value > kMaxConProperty) {
        printMessage(ctx, "ERROR: Bad value for parameter cProperties passed to %s().\n", kProperties);
        return failCall(ctx, TX_RC_BAD_CON_DATA,
                        "       The value of cProperties[%d] should be less than 127 and non-negative.\n", k);
    }
    // The convex bit is tested first and wins when both bits are set. With neither bit set the
    // curvature declared earlier stays, so passing 0 does not reset it.
    if (value & TX_PROP_CONVEX)
        ctx->conCurvature[i] = 1;
    else if (value & TX_PROP_CONCAVE)
        ctx->conCurvature[i] = -1;
    return 0;
}

// ---- feasibility tolerances ----

const char kFeasTols[] = "TX_set_con_feastols";

// The array exists only once a tolerance has been set. Its 0.0 default means that constraints not
// listed stay with the options, and the constraint adder extends the array with the same value.
void prepareFeasTols(TX_context* ctx) {
    ctx->feasTolsGiven = 1;
    ensureItemDoubleArray(ctx, ItemKind::Constraint, &ctx->conFeasTols, 0.0);
}

int storeFeasTol(TX_context* ctx, int, int i, double value) {
    ctx->conFeasTols[i] = value;  // 0 or less leaves the constraint to the options
    return 0;
}

// ---- scalings ----

const char kScalings[] = "TX_set_con_scalings";

// The default of 1.0 is neutral for the division by the factor, so setting one constraint's factor
// leaves the unlisted ones unscaled. Constraints added later get 1.0 as well.
void prepareScalings(TX_context* ctx) {
    ctx->conScalingsGiven = 1;
    ensureItemDoubleArray(ctx, ItemKind::Constraint, &ctx->conScaleFactors, 1.0);
}

int storeScaleFactor(TX_context* ctx, int k, int i, double factor) {
    // The internal problem divides by the factor: only a positive one is kept
    // (NaN fails the test too); the factor set before stays.
    if (!(factor > 0.0)) {
        // Returning 0 makes this a warning, so the bad factor does not fail the call.
        printMessage(ctx, "WARNING: cScaleFactors[%d] corresponding to constraint %d\n", k, i);
        printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
        return 0;
    }
    ctx->conScaleFactors[i] = factor;
    return 0;
}

// ---- names ----

const char kSetNames[] = "TX_set_con_names";
const char kGetNames[] = "TX_get_con_names";
// The setter and the getter share these words, so both of their messages use the same function
// names, item word and argument name.
const NameWords kNameWords{kSetNames, kGetNames, "constraint", "cNames"};

// Both name getters begin with this check, before they look at a count or a buffer.
int checkNameGetterCall(TX_context* ctx) { return checkModelCall(ctx, kGetNames, kNeedsCons); }

// ---- honour-bounds settings ----

const char kHonorBnds[] = "TX_set_con_honorbnds";

// Constraints that are not listed hold TX_HONORBNDS_NO from the moment the array is created.
void prepareHonorBnds(TX_context* ctx) {
    ctx->conHonorBndsGiven = 1;
    ensureItemIntArray(ctx, ItemKind::Constraint, &ctx->conHonorBnds, TX_HONORBNDS_NO);
}

// Unlike a bad scale factor, which leaves the older one in place, a bad value here overwrites the
// earlier setting: a constraint marked TX_HONORBNDS_ALWAYS falls back to TX_HONORBNDS_NO. The call
// still goes on, because 0 is returned.
int storeHonorBnd(TX_context* ctx, int k, int i, int value) {
    // A constraint's bounds are honoured always or not at all.
    if (value != TX_HONORBNDS_NO && value != TX_HONORBNDS_ALWAYS) {
        printMessage(ctx,
                     "ERROR: A bad honorbnds value was specified for honorBnds[%d] corresponding to constraint %d.\n",
                     k, i);
        printMessage(ctx, "       This constraint will be marked as TX_HONORBNDS_NO.\n");
        value = TX_HONORBNDS_NO;
    }
    ctx->conHonorBnds[i] = value;
    return 0;
}

// ---- initial multipliers ----

const char kDualInit[] = "TX_set_con_dual_init_values";

// The multiplier array holds m constraint entries followed by the entries of the variables, so the
// constraint index is used without an offset. With m = 3, constraint 2 is entry 2 and the first
// variable is entry 3.
int storeDualInit(TX_context* ctx, int, int i, double value) {
    // NaN and both infinities are skipped. The entry keeps its earlier value, which is 0.0 for a
    // constraint whose multiplier was never set.
    if (!std::isfinite(value)) {
        printMessage(ctx, "WARNING: Initial dual value corresponding to constraint c[%d] is undefined.\n", i);
        printMessage(ctx, "         Skip initializing this dual variable.\n");
        return 0;
    }
    ctx->initLambda[i] = value;  // the constraint multipliers come first
    // The flag is cleared only when a finite value is stored, so a list made up entirely of
    // undefined values leaves it as it was.
    ctx->noInitLambda = 0;
    return 0;
}

}  // namespace

// ---- properties ----

extern "C" TX_API int TX_set_con_properties(TX_context* ctx, int nC, const int* indexCons, const int* cProperties) {
    // Properties are the one attribute here under SolveRule::BeforeSolve; the other setters pass
    // SolveRule::Any.
    return setListedCons(ctx, kProperties, SolveRule::BeforeSolve, nC, indexCons, cProperties, "cProperties",
                         noPreparation, storeProperty);
}
extern "C" TX_API int TX_set_con_properties_all(TX_context* ctx, const int* cProperties) {
    return runAllConsForm(ctx, "TX_set_con_properties_all", kProperties,
                          [&](int m, const int* list) { return TX_set_con_properties(ctx, m, list, cProperties); });
}
extern "C" TX_API int TX_set_con_property(TX_context* ctx, int indexCon, int cProperty) {
    // The parameters are local copies, so their addresses form lists of one that are valid for the
    // length of the call.
    return TX_set_con_properties(ctx, 1, &indexCon, &cProperty);
}

// ---- feasibility tolerances ----

extern "C" TX_API int TX_set_con_feastols(TX_context* ctx, int nC, const int* indexCons, const double* cFeasTols) {
    return setListedCons(ctx, kFeasTols, SolveRule::Any, nC, indexCons, cFeasTols, "cFeasTols", prepareFeasTols,
                         storeFeasTol);
}
extern "C" TX_API int TX_set_con_feastols_all(TX_context* ctx, const double* cFeasTols) {
    return runAllConsForm(ctx, "TX_set_con_feastols_all", kFeasTols,
                          [&](int m, const int* list) { return TX_set_con_feastols(ctx, m, list, cFeasTols); });
}
extern "C" TX_API int TX_set_con_feastol(TX_context* ctx, int indexCon, double cFeasTol) {
    return TX_set_con_feastols(ctx, 1, &indexCon, &cFeasTol);
}

// ---- scalings ----

extern "C" TX_API int TX_set_con_scalings(TX_context* ctx, int nC, const int* indexCons, const double* cScaleFactors) {
    // A call with a non-positive factor still creates the array and sets the given flag if its
    // list passes the checks, since preparation comes before the items.
    return setListedCons(ctx, kScalings, SolveRule::Any, nC, indexCons, cScaleFactors, "cScaleFactors", prepareScalings,
                         storeScaleFactor);
}
extern "C" TX_API int TX_set_con_scalings_all(TX_context* ctx, const double* cScaleFactors) {
    return runAllConsForm(ctx, "TX_set_con_scalings_all", kScalings,
                          [&](int m, const int* list) { return TX_set_con_scalings(ctx, m, list, cScaleFactors); });
}
extern "C" TX_API int TX_set_con_scaling(TX_context* ctx, int indexCon, double cScaleFactor) {
    return TX_set_con_scalings(ctx, 1, &indexCon, &cScaleFactor);
}

// ---- names ----

extern "C" TX_API int TX_set_con_names(TX_context* ctx, int nC, const int* indexCons, const char* const* cNames) {
    // Names do not fit the numeric frame, so the checks are called directly and storeItemNames
    // does the rest. It receives the address of the name table, which can still be null at this
    // point.
    int rc = checkListedModelCall(ctx, ItemKind::Constraint, kNeedsCons, kSetNames, SolveRule::Any, nC, indexCons,
                                  cNames, "cNames");
    // kEmptyList is a nonzero result that means nothing to do, so it has to be turned into 0
    // before the general test below returns it as an error.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return storeItemNames(ctx, ItemKind::Constraint, kNameWords, &ctx->conNames, nC, indexCons, cNames);
}
extern "C" TX_API int TX_set_con_names_all(TX_context* ctx, const char* const* cNames) {
    return runAllConsForm(ctx, "TX_set_con_names_all", kSetNames,
                          [&](int m, const int* list) { return TX_set_con_names(ctx, m, list, cNames); });
}
extern "C" TX_API int TX_set_con_name(TX_context* ctx, int indexCon, const char* cName) {
    return TX_set_con_names(ctx, 1, &indexCon, &cName);
}

extern "C" TX_API int TX_get_con_names(TX_context* ctx, int nC, const int* indexCons, int bufferSize,
                                       char* const* cNames) {
    // The context is checked before the count, so a bad context is reported even for an empty
    // list.
    if (int rc = checkNameGetterCall(ctx)) return rc;
    if (nC == 0) return 0;
    // This message has its own wording.
    if (nC < 0)
        return failGetter(ctx, TX_RC_BAD_COUNT,
                          "ERROR: The number of contraints passed to %s() must be non-negative.\n", kGetNames);
    int rc = checkListArguments(ctx, FailureKind::Getter, ItemKind::Constraint, kGetNames, nC, indexCons, cNames,
                                "cNames", true);
    // A count of 0 was answered above, so kEmptyList needs no separate test here.
    if (rc) return rc;
    return loadItemNames(ctx, ItemKind::Constraint, kNameWords, ctx->conNames, nC, indexCons, bufferSize, cNames);
}
extern "C" TX_API int TX_get_con_names_all(TX_context* ctx, int bufferSize, char* const* cNames) {
    return runAllConsForm(ctx, "TX_get_con_names_all", kGetNames,
                          [&](int m, const int* list) { return TX_get_con_names(ctx, m, list, bufferSize, cNames); });
}
// This getter does not call the plural form. There the buffer list would be the address of the
// local cName, which is never null; here cName itself goes to the argument check, so a null buffer
// is caught.
extern "C" TX_API int TX_get_con_name(TX_context* ctx, int indexCon, int bufferSize, char* cName) {
    if (int rc = checkNameGetterCall(ctx)) return rc;
    // The plural form's checks for a list of one.
    if (int rc = checkListArguments(ctx, FailureKind::Getter, ItemKind::Constraint, kGetNames, 1, &indexCon, cName,
                                    "cNames", true))
        return rc;
    // The address of cName makes a list of one buffer, which is the form that loadItemNames takes.
    return loadItemNames(ctx, ItemKind::Constraint, kNameWords, ctx->conNames, 1, &indexCon, bufferSize, &cName);
}

// ---- honour-bounds settings ----

extern "C" TX_API int TX_set_con_honorbnds(TX_context* ctx, int nC, const int* indexCons, const int* honorBnds) {
    return setListedCons(ctx, kHonorBnds, SolveRule::Any, nC, indexCons, honorBnds, "honorBnds", prepareHonorBnds,
                         storeHonorBnd);
}
extern "C" TX_API int TX_set_con_honorbnds_all(TX_context* ctx, const int* honorBnds) {
    return runAllConsForm(ctx, "TX_set_con_honorbnds_all", kHonorBnds,
                          [&](int m, const int* list) { return TX_set_con_honorbnds(ctx, m, list, honorBnds); });
}
extern "C" TX_API int TX_set_con_honorbnd(TX_context* ctx, int indexCon, int honorBnd) {
    return TX_set_con_honorbnds(ctx, 1, &indexCon, &honorBnd);
}

// ---- initial multipliers ----

extern "C" TX_API int TX_set_con_dual_init_values(TX_context* ctx, int nC, const int* indexCons,
                                                  const double* lambdaInitVals) {
    // No array has to be created: the multipliers exist for every constraint from the time it is
    // added, starting at 0.0.
    return setListedCons(ctx, kDualInit, SolveRule::Any, nC, indexCons, lambdaInitVals, "lambdaInitVals", noPreparation,
                         storeDualInit);
}
extern "C" TX_API int TX_set_con_dual_init_values_all(TX_context* ctx, const double* lambdaInitVals) {
    return runAllConsForm(ctx, "TX_set_con_dual_init_values_all", kDualInit, [&](int m, const int* list) {
        return TX_set_con_dual_init_values(ctx, m, list, lambdaInitVals);
    });
}
extern "C" TX_API int TX_set_con_dual_init_value(TX_context* ctx, int indexCon, double lambdaInitVal) {
    return TX_set_con_dual_init_values(ctx, 1, &indexCon, &lambdaInitVal);
}
