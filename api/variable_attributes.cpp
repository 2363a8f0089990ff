// Optional per-variable attributes: properties, feasibility tolerances,
// scalings, names, honour-bounds settings and initial primal and dual values.
// Bad property and honour-bounds values, non-positive factors and undefined
// initial values are repaired or skipped with a warning; only argument errors
// end a call.
#include "api/variable_attributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fills the preparation slot of setListedVars for the initial values, which need no flag raised
// ahead of the list: storePrimalInit and storeDualInit clear noInitX and noInitLambda themselves,
// and only when a finite value is stored.
void noPreparation(TX_context*) {}

// ---- properties ----

const char kProperties[] = "TX_set_var_properties";

// Accepts 0 or 1 and turns anything else into 0, so a value of 2 for variable 5 is reported and
// stored as 0. Returning 0 after the repair reports success, so a bad property does not become an
// error code.
int storeProperty(TX_context* ctx, int, int j, int value) {
    if (value != 0 && value != 1) {
        printMessage(ctx, "ERROR: A bad varProperties value was specified for variable %d.\n", j);
        printMessage(ctx, "       This variable will use default properties.\n");
        value = 0;
    }
    ctx->varPropertyFlags[j] = value;
    return 0;
}

// storeProperty writes through varPropertyFlags without a null test, so the array has to exist
// before the first value is stored. The fill of 0 is the same default that storeProperty falls
// back to.
void prepareProperties(TX_context* ctx) { ensureVarIntArray(ctx, &ctx->varPropertyFlags, 0); }

// ---- feasibility tolerances ----

const char kFeasTols[] = "TX_set_var_feastols";

void prepareFeasTols(TX_context* ctx) {
    ctx->feasTolsGiven = 1;  // stays set even when an index fails
    ensureVarDoubleArray(ctx, &ctx->varFeasTols, 0.0);
}

int storeFeasTol(TX_context* ctx, int, int j, double value) {
    ctx->varFeasTols[j] = value;
    return 0;
}

// ---- scalings ----

const char kScalings[] = "TX_set_var_scalings";

// k is the position in the caller's list and j the variable it names; the message needs both. With
// indexVars {4, 7} and factors {2.0, 0.0}, the second entry is reported as xScaleFactors[1] for
// variable 7 and stored as 1.0.
int storeScaleFactor(TX_context* ctx, int k, int j, double factor) {
    // A stored factor is never zero or negative: the solver divides by it.
    // NaN fails the test too and is repaired the same way.
    if (!(factor > 0.0)) {
        printMessage(ctx, "WARNING: xScaleFactors[%d] corresponding to variable %d\n", k, j);
        printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
        factor = 1.0;
    }
    ctx->varScaleFactors[j] = factor;
    return 0;
}

int storeScaleCenter(TX_context* ctx, int, int j, double center) {
    ctx->varScaleCenters[j] = center;
    return 0;
}

// Either value array may be NULL, but not both. The work runs in three steps: the model and index
// list are checked, then the two value arrays, then the given arrays are stored inside runArmed.
int setScalings(TX_context* ctx, int nV, const int* indexVars, const double* xScaleFactors,
                const double* xScaleCenters) {
    // Passing the index list as the values leaves the two value arrays to the
    // check below, which has its own message.
    int rc = checkListedModelCall(ctx, ItemKind::Variable, kNeedsVars, kScalings, SolveRule::Any, nV, indexVars,
                                  indexVars, "");
    // kEmptyList is an internal marker that callers must not see, so it becomes success here. This
    // comes before the test of the value arrays, so an empty list succeeds even when both of them
    // are NULL.
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    if (!xScaleFactors && !xScaleCenters)
        return failCall(ctx, TX_RC_NULL_ARGUMENT,
                        "ERROR: Both parameters xScaleFactors and xScaleCenters passed to %s() are NULL.\n", kScalings);
    return runArmed(ctx, true, [&] {
        // Raised before any index is looked at, so it stays set when a later entry fails.
        ctx->varScalingsGiven = 1;
        // All factors first: an index error among them leaves the centres untouched.
        if (xScaleFactors) {
            // 1.0 is the neutral factor, the same one storeScaleFactor uses for a repair, so
            // variables outside the list stay unscaled.
            ensureVarDoubleArray(ctx, &ctx->varScaleFactors, 1.0);
            if (int code = storeListedVars(ctx, nV, indexVars, xScaleFactors, storeScaleFactor)) return code;
        }
        // With factors alone the call ends here and varScaleCenters is left as it was, possibly
        // still NULL.
        if (!xScaleCenters) return 0;
        ensureVarDoubleArray(ctx, &ctx->varScaleCenters, 0.0);
        return storeListedVars(ctx, nV, indexVars, xScaleCenters, storeScaleCenter);
    });
}

// ---- names ----

const char kSetNames[] = "TX_set_var_names";
const char kGetNames[] = "TX_get_var_names";
// Wording that the shared name routines put into their messages. The last entry must match the
// parameter name in the public functions, since errors print it with a position, as in xNames[2].
const NameWords kNameWords{kSetNames, kGetNames, "variable", "xNames"};

int setNames(TX_context* ctx, int nV, const int* indexVars, const char* const* xNames) {
    int rc = checkListedModelCall(ctx, ItemKind::Variable, kNeedsVars, kSetNames, SolveRule::Any, nV, indexVars, xNames,
                                  "xNames");
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    // The address of varNames is passed because the table is created on the first naming call and
    // must be kept in the context. The getter passes the plain pointer, as it never creates a
    // table.
    return storeItemNames(ctx, ItemKind::Variable, kNameWords, &ctx->varNames, nV, indexVars, xNames);
}

int loadNames(TX_context* ctx, int nV, const int* indexVars, int bufferSize, char* const* xNames) {
    return loadItemNames(ctx, ItemKind::Variable, kNameWords, ctx->varNames, nV, indexVars, bufferSize, xNames);
}

// ---- honour-bounds settings ----

const char kHonorBnds[] = "TX_set_var_honorbnds";

void prepareHonorBnds(TX_context* ctx) {
    ctx->varHonorBndsGiven = 1;
    ensureVarIntArray(ctx, &ctx->varHonorBnds, TX_HONORBNDS_NO);
}

// Accepts the settings from TX_HONORBNDS_NO to TX_HONORBNDS_INITPT, both included, so the test
// relies on the valid constants lying next to each other. Anything else is reported and stored as
// TX_HONORBNDS_NO, which is also the fill for variables not listed.
int storeHonorBnd(TX_context* ctx, int k, int j, int value) {
    // The option's automatic value has no meaning for one variable.
    if (value < TX_HONORBNDS_NO || value > TX_HONORBNDS_INITPT) {
        printMessage(
            ctx, "ERROR: A bad honorbnds value was specified for honorBnds[%d] corresponding to variable %d.\n", k, j);
        printMessage(ctx, "       This variable will be marked as TX_HONORBNDS_NO.\n");
        value = TX_HONORBNDS_NO;
    }
    ctx->varHonorBnds[j] = value;
    return 0;
}

// ---- initial values ----

const char kPrimalInit[] = "TX_set_var_primal_init_values";
const char kDualInit[] = "TX_set_var_dual_init_values";

// A skipped value changes nothing: an initial value stored earlier for the variable stays, and so
// do initXGiven[j] and noInitX. If every value of a call is undefined, the model's record of
// having no initial point is therefore unchanged.
int storePrimalInit(TX_context* ctx, int, int j, double value) {
    if (skipUndefinedPrimalValue(ctx, j, value)) return 0;
    ctx->app_x[j] = value;
    ctx->initXGiven[j] = 1;
    ctx->noInitX = 0;
    return 0;
}

int storeDualInit(TX_context* ctx, int, int j, double value) {
    if (!std::isfinite(value)) {
        printMessage(ctx, "WARNING: Initial dual value corresponding to variable x[%d] is undefined.\n", j);
        printMessage(ctx, "         Skip initializing this dual variable.\n");
        return 0;
    }
    // The multiplier is kept twice, at an offset in the combined array and by plain variable index
    // in varInitLambda; both must be written together. With app_m = 3 and j = 2 the value goes to
    // initLambda[5] and varInitLambda[2].
    ctx->initLambda[ctx->app_m + j] = value;  // constraint multipliers come first
    ctx->varInitLambda[j] = value;
    ctx->noInitLambda = 0;
    return 0;
}

}  // namespace

// Returns true when the caller must not store the value. Infinities count as undefined just as NaN
// does, so an infinite starting value is skipped with the same warning.
bool skipUndefinedPrimalValue(TX_context* ctx, int j, double value) {
    if (std::isfinite(value)) return false;
    printMessage(ctx, "WARNING: Initial primal value x[%d] is undefined.\n", j);
    printMessage(ctx, "         Skip initializing this variable.\n");
    return true;
}

// Creates the array on first use only. An existing array is left alone, so values from earlier
// calls survive later ones, and the slot stays NULL when the model has no items of the kind.
void ensureItemIntArray(TX_context* ctx, ItemKind kind, int32_t** slot, int32_t fill) {
    const int count = itemLimit(ctx, kind);
    if (*slot || count <= 0) return;
    const size_t size = static_cast<size_t>(count);
    resizeIntArray(ctx, slot, size);
    // Only a non-zero default is written here; for zero the contents are those resizeIntArray
    // leaves.
    if (fill != 0) std::fill(*slot, *slot + size, fill);
}

// The double counterpart of ensureItemIntArray, with the same rule: the default reaches the
// elements once, at creation, and never overwrites stored values.
void ensureItemDoubleArray(TX_context* ctx, ItemKind kind, double** slot, double fill) {
    const int count = itemLimit(ctx, kind);
    if (*slot || count <= 0) return;
    const size_t size = static_cast<size_t>(count);
    resizeDoubleArray(ctx, slot, size);
    if (fill != 0.0) std::fill(*slot, *slot + size, fill);
}

// Works in two passes: the first refuses NULL names and finds the longest, the second copies. The
// text is copied into buffers held by the table, so the caller may release its strings after the
// call.
int storeItemNames(TX_context* ctx, ItemKind kind, const NameWords& words, char*** table, int count, const int* indices,
                   const char* const* names) {
    return runArmed(ctx, true, [&] {
        ctx->namesGiven = 1;
        if (!*table) {
            const int items = itemLimit(ctx, kind);
            // loadItemNames reads a NULL entry as an item without a name, and the store step below
            // hands entries to resizeByteArray before they were ever set, so a new table has to
            // start with NULL entries.
            if (items > 0)
                resizeByteArray(ctx, table, checkedSizeProduct(ctx, static_cast<size_t>(items), sizeof(char*)));
        }
        // Every buffer of the call gets the length of its longest name.
        size_t longest = 0;
        for (int k = 0; k < count; ++k) {
            // A missing name would be read through: refuse it before anything is stored.
            if (!names[k])
                return failCall(ctx, TX_RC_NULL_ARGUMENT, "ERROR: Parameter %s[%d] passed to %s() is NULL.\n",
                                words.array, k, words.setter);
            longest = std::max(longest, std::strlen(names[k]));
        }
        // One more byte for the terminator, with the sum checked for overflow. For the names "a"
        // and "beta" the longest is 4, so both buffers get 5 bytes.
        const size_t bytes = checkedSizeSum(ctx, longest, 1);
        auto store = [&](TX_context* c, int i, const char* name) {
            resizeByteArray(c, &(*table)[i], bytes);
            // Copies the name's own length and terminator, not the full buffer size: reading that
            // many bytes from a shorter name would run past its end. In the example above, "a"
            // fills 2 of its 5 bytes.
            std::memcpy((*table)[i], name, std::strlen(name) + 1);
            return 0;
        };
        return storeListedItems(ctx, kind, count, indices, names, store);
    });
}

// Entries are checked and copied one at a time, so when entry k fails, the buffers before it have
// already been filled.
int loadItemNames(TX_context* ctx, ItemKind kind, const NameWords& words, char* const* table, int count,
                  const int* indices, int bufferSize, char* const* buffers) {
    if (!table) return 0;  // no item of the kind was named: the buffers stay as they are
    const int limit = itemLimit(ctx, kind);
    for (int k = 0; k < count; ++k) {
        const int i = indices[k];
        // The index is tested before table[i] is read. Indices start at 0 and the limit is
        // excluded: with 3 items, 0 to 2 pass.
        if (i < 0 || i >= limit) return reportIndexRange(ctx, FailureKind::Getter, kind, i, limit);
        // An item without a name yields an empty string, which still needs a buffer of at least
        // one byte.
        const char* name = table[i] ? table[i] : "";
        const size_t length = std::strlen(name);
        // The buffer must hold the terminator too, so a size of 5 takes at most 4 characters. The
        // sign is tested first because a negative size cast to size_t would become huge and pass
        // the comparison.
        if (bufferSize <= 0 || length >= static_cast<size_t>(bufferSize))
            return failGetter(ctx, TX_RC_BAD_COUNT, "ERROR: Length of %s name %s is greater than buffer size %d\n",
                              words.item, name, bufferSize);
        if (!buffers[k])
            return failGetter(ctx, TX_RC_NULL_ARGUMENT, "ERROR: Parameter %s[%d] passed to %s() is NULL.\n",
                              words.array, k, words.getter);
        std::memcpy(buffers[k], name, length + 1);
    }
    return 0;
}

// ---- properties ----

extern "C" TX_API int TX_set_var_properties(TX_context* ctx, int nV, const int* indexVars, const int* varProperties) {
    // Properties are the one attribute here bound to SolveRule::BeforeSolve; the other setters use
    // SolveRule::Any.
    return setListedVars(ctx, kProperties, SolveRule::BeforeSolve, nV, indexVars, varProperties, "varProperties",
                         prepareProperties, storeProperty);
}
extern "C" TX_API int TX_set_var_properties_all(TX_context* ctx, const int* varProperties) {
    // Refused after a solve before the index list is built.
    if (int rc = checkModelCall(ctx, "TX_set_var_properties_all", kNeedsVars, SolveRule::BeforeSolve, kProperties))
        return rc;
    // app_n is read only after checkModelCall has accepted the context. The list form then makes
    // its own checks again.
    return callWithAllIndices(
        ctx, ctx->app_n, [&](int n, const int* list) { return TX_set_var_properties(ctx, n, list, varProperties); });
}
// The parameters serve as lists of one, which is enough because storeProperty copies the value
// during the call.
extern "C" TX_API int TX_set_var_property(TX_context* ctx, int indexVar, int varProperty) {
    return TX_set_var_properties(ctx, 1, &indexVar, &varProperty);
}

// ---- feasibility tolerances ----

extern "C" TX_API int TX_set_var_feastols(TX_context* ctx, int nV, const int* indexVars, const double* xFeasTols) {
    return setListedVars(ctx, kFeasTols, SolveRule::Any, nV, indexVars, xFeasTols, "xFeasTols", prepareFeasTols,
                         storeFeasTol);
}
extern "C" TX_API int TX_set_var_feastols_all(TX_context* ctx, const double* xFeasTols) {
    return runAllVarsForm(ctx, "TX_set_var_feastols_all", kFeasTols,
                          [&](int n, const int* list) { return TX_set_var_feastols(ctx, n, list, xFeasTols); });
}
extern "C" TX_API int TX_set_var_feastol(TX_context* ctx, int indexVar, double xFeasTol) {
    return TX_set_var_feastols(ctx, 1, &indexVar, &xFeasTol);
}

// ---- scalings ----

extern "C" TX_API int TX_set_var_scalings(TX_context* ctx, int nV, const int* indexVars, const double* xScaleFactors,
                                          const double* xScaleCenters) {
    return setScalings(ctx, nV, indexVars, xScaleFactors, xScaleCenters);
}
extern "C" TX_API int TX_set_var_scalings_all(TX_context* ctx, const double* xScaleFactors,
                                              const double* xScaleCenters) {
    return runAllVarsForm(ctx, "TX_set_var_scalings_all", kScalings, [&](int n, const int* list) {
        return TX_set_var_scalings(ctx, n, list, xScaleFactors, xScaleCenters);
    });
}
// Both addresses are non-NULL, so this form sets factor and centre together. To change just one of
// them, use the list form with NULL for the other array.
extern "C" TX_API int TX_set_var_scaling(TX_context* ctx, int indexVar, double xScaleFactor, double xScaleCenter) {
    return TX_set_var_scalings(ctx, 1, &indexVar, &xScaleFactor, &xScaleCenter);
}

// ---- names ----

extern "C" TX_API int TX_set_var_names(TX_context* ctx, int nV, const int* indexVars, const char* const* xNames) {
    return setNames(ctx, nV, indexVars, xNames);
}
extern "C" TX_API int TX_set_var_names_all(TX_context* ctx, const char* const* xNames) {
    return runAllVarsForm(ctx, "TX_set_var_names_all", kSetNames,
                          [&](int n, const int* list) { return TX_set_var_names(ctx, n, list, xNames); });
}
// The address of xName is never NULL, so a NULL name passes as a list and is refused by the name
// check in storeItemNames, reported as xNames[0].
extern "C" TX_API int TX_set_var_name(TX_context* ctx, int indexVar, const char* xName) {
    return TX_set_var_names(ctx, 1, &indexVar, &xName);
}

extern "C" TX_API int TX_get_var_names(TX_context* ctx, int nV, const int* indexVars, int bufferSize,
                                       char* const* xNames) {
    if (int rc = checkModelCall(ctx, kGetNames, kNeedsVars)) return rc;
    int rc = checkListArguments(ctx, FailureKind::Getter, ItemKind::Variable, kGetNames, nV, indexVars, xNames,
                                "xNames", true);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return loadNames(ctx, nV, indexVars, bufferSize, xNames);
}
extern "C" TX_API int TX_get_var_names_all(TX_context* ctx, int bufferSize, char* const* xNames) {
    return runAllVarsForm(ctx, "TX_get_var_names_all", kGetNames,
                          [&](int n, const int* list) { return TX_get_var_names(ctx, n, list, bufferSize, xNames); });
}
extern "C" TX_API int TX_get_var_name(TX_context* ctx, int indexVar, int bufferSize, char* xName) {
    if (int rc = checkModelCall(ctx, kGetNames, kNeedsVars)) return rc;
    // The plural form's checks for a list of one.
    if (int rc = checkListArguments(ctx, FailureKind::Getter, ItemKind::Variable, kGetNames, 1, &indexVar, xName,
                                    "xNames", true))
        return rc;
    return loadNames(ctx, 1, &indexVar, bufferSize, &xName);
}

// ---- honour-bounds settings ----

extern "C" TX_API int TX_set_var_honorbnds(TX_context* ctx, int nV, const int* indexVars, const int* honorBnds) {
    return setListedVars(ctx, kHonorBnds, SolveRule::Any, nV, indexVars, honorBnds, "honorBnds", prepareHonorBnds,
                         storeHonorBnd);
}
extern "C" TX_API int TX_set_var_honorbnds_all(TX_context* ctx, const int* honorBnds) {
    return runAllVarsForm(ctx, "TX_set_var_honorbnds_all", kHonorBnds,
                          [&](int n, const int* list) { return TX_set_var_honorbnds(ctx, n, list, honorBnds); });
}
extern "C" TX_API int TX_set_var_honorbnd(TX_context* ctx, int indexVar, int honorBnd) {
    return TX_set_var_honorbnds(ctx, 1, &indexVar, &honorBnd);
}

// ---- initial values ----

extern "C" TX_API int TX_set_var_primal_init_values(TX_context* ctx, int nV, const int* indexVars,
                                                    const double* xInitVals) {
    return setListedVars(ctx, kPrimalInit, SolveRule::Any, nV, indexVars, xInitVals, "xInitVals", noPreparation,
                         storePrimalInit);
}
// An undefined entry can leave a variable out: {1.0, NaN, 3.0} sets variables 0 and 2 and skips
// variable 1 with a warning.
extern "C" TX_API int TX_set_var_primal_init_values_all(TX_context* ctx, const double* xInitVals) {
    return runAllVarsForm(ctx, "TX_set_var_primal_init_values_all", kPrimalInit, [&](int n, const int* list) {
        return TX_set_var_primal_init_values(ctx, n, list, xInitVals);
    });
}
extern "C" TX_API int TX_set_var_primal_init_value(TX_context* ctx, int indexVar, double xInitVal) {
    return TX_set_var_primal_init_values(ctx, 1, &indexVar, &xInitVal);
}

extern "C" TX_API int TX_set_var_dual_init_values(TX_context* ctx, int nV, const int* indexVars,
                                                  const double* lambdaInitVals) {
    return setListedVars(ctx, kDualInit, SolveRule::Any, nV, indexVars, lambdaInitVals, "lambdaInitVals", noPreparation,
                         storeDualInit);
}
extern "C" TX_API int TX_set_var_dual_init_values_all(TX_context* ctx, const double* lambdaInitVals) {
    return runAllVarsForm(ctx, "TX_set_var_dual_init_values_all", kDualInit, [&](int n, const int* list) {
        return TX_set_var_dual_init_values(ctx, n, list, lambdaInitVals);
    });
}
extern "C" TX_API int TX_set_var_dual_init_value(TX_context* ctx, int indexVar, double lambdaInitVal) {
    return TX_set_var_dual_init_values(ctx, 1, &indexVar, &lambdaInitVal);
}
