// Variables of the current interface: the adder that grows every per-variable
// array, and the setters and getters of bounds and types.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "api/call_checks.h"
#include "api/model_instance.h"

namespace {

// ---- growth ----

template <class T>
void fillTail(T* array, size_t from, size_t to, T value) {
    // Entries below `from` keep their values, and an equal `from` and `to` writes nothing. Growing
    // from 2 to 5 entries sets positions 2, 3 and 4.
    for (size_t i = from; i < to; ++i) array[i] = value;
}

// An array the adder grows, and the value of its new entries.
template <class T>
struct Growth {
    // The address of the owning pointer, not the pointer itself: resizing may move the block, and
    // the later fill has to read the pointer as it stands afterwards.
    T** slot;
    // Also what a new variable reads as until a setter changes it.
    T value;
};

// Every array is resized before any count changes: a failure part way leaves
// n describing arrays that are all at least n long (the failed slot aside,
// which the tracked helper leaves NULL; the error state then bars further use).
void growVariables(TX_context* ctx, int nV) {
    // Relies on numVars and app_n being equal on entry: the array lengths are worked out from
    // app_n, but the new app_n is taken from numVars at the end.
    ModelInstance* model = ctx->modelInstance;
    const size_t oldN = static_cast<size_t>(ctx->app_n);
    const size_t newN = oldN + static_cast<size_t>(nV);
    const size_t m = static_cast<size_t>(ctx->app_m);
    // The largest finite double stands for "no bound". Being finite, it also passes the isfinite
    // tests of the bound setters, which refuse a true infinity.
    const double inf = DBL_MAX;

    // These tables are resized without a null test, so they exist after the first successful
    // growth. A new variable starts unbounded on both sides with zero in the other arrays.
    const Growth<double> alwaysD[] = {
        {&ctx->app_xLoBnds, -inf},  {&ctx->app_xUpBnds, inf}, {&ctx->app_x, 0.0},
        {&ctx->varInitLambda, 0.0}, {&ctx->objGrad, 0.0},     {&ctx->hessVecProd, 0.0},
    };
    const Growth<int32_t> alwaysI[] = {{&ctx->varTypes, 0}, {&ctx->initXGiven, 0}};
    // Arrays that exist only once something has created them. The values here should match the
    // fill used at creation, or a variable's default would depend on whether it was added before
    // or after the array appeared.
    const Growth<double> optionalD[] = {
        {&ctx->origVarLoBnds, -inf},  {&ctx->origVarUpBnds, inf},   {&ctx->varFeasTols, 0.0},
        {&ctx->varScaleFactors, 1.0}, {&ctx->varScaleCenters, 0.0}, {&ctx->mipInitX, 0.0},
    };
    // Not all defaults are zero: varCompPartner and intVarStrategies start at -1, so clearing the
    // new tail with zeros would not do.
    const Growth<int32_t> optionalI[] = {
        {&ctx->varIntegrality, 0}, {&ctx->varCompPartner, -1},  {&ctx->varPropertyFlags, 0},
        {&ctx->varHonorBnds, 0},   {&ctx->branchPriorities, 0}, {&ctx->intVarStrategies, -1},
        {&ctx->varAuxFlags, 0},    {&ctx->savedVarTypes, 0},
    };

    for (const auto& g : alwaysD) resizeDoubleArray(ctx, g.slot, newN);
    for (const auto& g : alwaysI) resizeIntArray(ctx, g.slot, newN);
    // This array holds m constraint entries followed by n variable entries, so its length is the
    // checked sum of both and new variables extend it at the end.
    resizeDoubleArray(ctx, &ctx->initLambda, checkedSizeSum(ctx, m, newN));
    // A slot that is NULL stays NULL, which keeps "never created" distinct from "created with
    // defaults".
    for (const auto& g : optionalD)
        if (*g.slot) resizeDoubleArray(ctx, g.slot, newN);
    for (const auto& g : optionalI)
        if (*g.slot) resizeIntArray(ctx, g.slot, newN);
    if (ctx->varNames) {
        // Grown into a new block so that a failure keeps the owned names
        // reachable for the release.
        char** grown = nullptr;
        // `grown` starts as NULL, so this allocates a separate block and leaves the old table
        // untouched. The product is checked because it is a byte count, one pointer per variable.
        resizeByteArray(ctx, &grown, checkedSizeProduct(ctx, newN, sizeof(char*)));
        // Copies the pointers, not the strings, so each name simply passes to the new table with
        // its owner.
        std::memcpy(grown, ctx->varNames, oldN * sizeof(char*));
        // Frees the old pointer table alone. The name strings must survive, since the new table
        // now points at them.
        freePointer(&ctx->varNames);
        ctx->varNames = grown;
    }
    // The objective-gradient sources of an earlier assembly: the new
    // variables have no entry until the next one, and readers index them by n.
    if (model->objGradSources) resizeByteArray(ctx, &model->objGradSources, newN);
    // Each callback may carry its own per-variable arrays. They follow the same two passes as the
    // context's arrays: resized here, filled once every allocation has succeeded.
    for (int32_t c = 0; c < model->numCallbacks; ++c) {
        CallbackStructure* cb = model->callbacks[c];
        if (cb->fdFlags) resizeIntArray(ctx, &cb->fdFlags, newN);
        if (cb->relStepSizes) resizeDoubleArray(ctx, &cb->relStepSizes, newN);
    }

    // Nothing below allocates.
    for (const auto& g : alwaysD) fillTail(*g.slot, oldN, newN, g.value);
    for (const auto& g : alwaysI) fillTail(*g.slot, oldN, newN, g.value);
    // The variable part starts after the m constraint entries. With m = 3, oldN = 2 and newN = 4
    // the array has 7 entries, and positions 5 and 6 are cleared.
    fillTail(ctx->initLambda, m + oldN, m + newN, 0.0);
    for (const auto& g : optionalD)
        if (*g.slot) fillTail(*g.slot, oldN, newN, g.value);
    for (const auto& g : optionalI)
        if (*g.slot) fillTail(*g.slot, oldN, newN, g.value);
    // NULL marks a variable without a name of its own. The template argument is spelled out
    // because nullptr alone would not deduce as char*.
    if (ctx->varNames) fillTail<char*>(ctx->varNames, oldN, newN, nullptr);
    if (model->objGradSources) fillTail<uint8_t>(model->objGradSources, oldN, newN, 0);
    for (int32_t c = 0; c < model->numCallbacks; ++c) {
        CallbackStructure* cb = model->callbacks[c];
        // New variables get flag 1 here, unlike the zero default of most other integer arrays.
        if (cb->fdFlags) fillTail(cb->fdFlags, oldN, newN, 1);
        if (cb->relStepSizes) fillTail(cb->relStepSizes, oldN, newN, 0.0);
    }

    // The counts change last, when every array is both long enough and filled up to the new n.
    model->varsAdded = 1;
    model->numVars += nV;
    ctx->app_n = model->numVars;
}

// Checks the count, grows the arrays and reports the new indices. The limit is tested by
// subtraction, because adding nV to app_n could itself overflow: with 2147483000 variables
// present, at most 647 more are accepted.
int addVariables(TX_context* ctx, int nV, int* indexVars) {
    if (nV < 0 || nV > std::numeric_limits<int32_t>::max() - ctx->app_n)
        return failCall(ctx, TX_RC_BAD_COUNT, "ERROR: TX_add_vars given a bad problem size.\n");
    int code = runArmed(ctx, true, [&] {
        // Read before the growth, which overwrites app_n. Indices are consecutive: adding 3
        // variables to 5 returns 5, 6 and 7.
        const int oldN = ctx->app_n;
        growVariables(ctx, nV);
        if (indexVars)
            for (int k = 0; k < nV; ++k) indexVars[k] = oldN + k;
        return 0;
    });
    // Arrays may have lost their contents: the model can only be freed now.
    if (code == TX_RC_NO_MEMORY) markFailure(ctx, FailureKind::ModelCall, code);
    return code;
}

// ---- setters ----

int storeLoBnd(TX_context* ctx, int j, double v) {
    // Refuses NaN as well as both infinities; an absent bound is given as a large finite value
    // such as -DBL_MAX.
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_VAR_BOUND_UNDEFINED,
                        "ERROR: The lower bound specified for variable index %d is undefined.\n", j);
    // The value is not compared with the upper bound, so the two bounds can be set in either
    // order.
    ctx->app_xLoBnds[j] = v;
    return 0;
}

int storeUpBnd(TX_context* ctx, int j, double v) {
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_VAR_BOUND_UNDEFINED,
                        "ERROR: The upper bound specified for variable index %d is undefined.\n", j);
    ctx->app_xUpBnds[j] = v;
    return 0;
}

// Fixes a variable by giving both bounds the same value. The test comes before either store, so a
// refused value leaves the old pair intact.
int storeFxBnd(TX_context* ctx, int j, double v) {
    if (!std::isfinite(v))
        return failCall(ctx, TX_RC_VAR_BOUND_UNDEFINED,
                        "ERROR: The fixed bound specified for variable index %d is undefined.\n", j);
    ctx->app_xLoBnds[j] = v;
    ctx->app_xUpBnds[j] = v;
    return 0;
}

int storeType(TX_context* ctx, int j, int v) {
    // Accepts the whole range between the two named constants, both ends included.
    if (v < TX_VARTYPE_CONTINUOUS || v > TX_VARTYPE_BINARY)
        return failCall(ctx, TX_RC_BAD_VAR_TYPE, "ERROR: Bad value %d for variable type (x[%d]).\n", v, j);
    ctx->varTypes[j] = v;
    // Turning a variable binary replaces whatever bounds it had with 0 and 1. Bounds set
    // afterwards overwrite these, and a later change to another type does not bring the earlier
    // bounds back.
    if (v == TX_VARTYPE_BINARY) {
        ctx->app_xLoBnds[j] = 0.0;
        ctx->app_xUpBnds[j] = 1.0;
    }
    return 0;
}

// ---- getters ----

// The bound getters name this in their context check and argument messages.
const char* const kBoundsGetterName = "getVariablesBounds";

// The getters pass these accessors instead of the array itself, so the public functions need not
// dereference ctx before its check.
const double* loBnds(const TX_context* ctx) { return ctx->app_xLoBnds; }
const double* upBnds(const TX_context* ctx) { return ctx->app_xUpBnds; }
const int32_t* types(const TX_context* ctx) { return ctx->varTypes; }

// Shared by the lower, upper and fixed getters, which differ in their own name and in the accessor
// that picks the array.
int getBounds(TX_context* ctx, const char* plural, int nV, const int* indexVars, double* out,
              const double* (*source)(const TX_context*)) {
    return getListedItems(ctx, ItemKind::Variable, kNeedsVars, plural, kBoundsGetterName, nV, indexVars, out, "bounds",
                          false, source);
}

}  // namespace

// ---- adders ----

extern "C" TX_API int TX_add_vars(TX_context* ctx, int nV, int* indexVars) {
    if (int rc = checkModelCall(ctx, "TX_add_vars", kNeedsNewContext)) return rc;
    // Adding no variables still sets varsAdded, so a problem without variables counts as having
    // had them added. No array is touched and indexVars is not written.
    if (nV == 0) {
        ContextLock held(ctx);
        ctx->modelInstance->varsAdded = 1;
        return 0;
    }
    // A negative count also arrives here and is refused by the range test in addVariables.
    return addVariables(ctx, nV, indexVars);
}

// indexVar may be NULL, as the index list is optional in the plural form.
extern "C" TX_API int TX_add_var(TX_context* ctx, int* indexVar) { return TX_add_vars(ctx, 1, indexVar); }

// ---- bound and type setters ----

extern "C" TX_API int TX_set_var_lobnds(TX_context* ctx, int nV, const int* indexVars, const double* xLoBnds) {
    return setListedItems(ctx, ItemKind::Variable, kNeedsVars, "TX_set_var_lobnds", nV, indexVars, xLoBnds, "xLoBnds",
                          storeLoBnd);
}
extern "C" TX_API int TX_set_var_lobnds_all(TX_context* ctx, const double* xLoBnds) {
    // The lambda hands the generated count and index list to the public plural setter, so the _all
    // form stores through the same path and needs no loop of its own.
    return runAllForm(ctx, "TX_set_var_lobnds_all", "TX_set_var_lobnds", kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_set_var_lobnds(ctx, n, list, xLoBnds); });
}
extern "C" TX_API int TX_set_var_lobnd(TX_context* ctx, int indexVar, double xLoBnd) {
    // The by-value parameters serve as arrays of one entry; their addresses stay valid until the
    // call returns.
    return TX_set_var_lobnds(ctx, 1, &indexVar, &xLoBnd);
}

extern "C" TX_API int TX_set_var_upbnds(TX_context* ctx, int nV, const int* indexVars, const double* xUpBnds) {
    return setListedItems(ctx, ItemKind::Variable, kNeedsVars, "TX_set_var_upbnds", nV, indexVars, xUpBnds, "xUpBnds",
                          storeUpBnd);
}
extern "C" TX_API int TX_set_var_upbnds_all(TX_context* ctx, const double* xUpBnds) {
    return runAllForm(ctx, "TX_set_var_upbnds_all", "TX_set_var_upbnds", kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_set_var_upbnds(ctx, n, list, xUpBnds); });
}
extern "C" TX_API int TX_set_var_upbnd(TX_context* ctx, int indexVar, double xUpBnd) {
    return TX_set_var_upbnds(ctx, 1, &indexVar, &xUpBnd);
}

extern "C" TX_API int TX_set_var_fxbnds(TX_context* ctx, int nV, const int* indexVars, const double* xFxBnds) {
    // One value per variable is enough, as storeFxBnd writes it to both bounds.
    return setListedItems(ctx, ItemKind::Variable, kNeedsVars, "TX_set_var_fxbnds", nV, indexVars, xFxBnds, "xFxBnds",
                          storeFxBnd);
}
extern "C" TX_API int TX_set_var_fxbnds_all(TX_context* ctx, const double* xFxBnds) {
    return runAllForm(ctx, "TX_set_var_fxbnds_all", "TX_set_var_fxbnds", kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_set_var_fxbnds(ctx, n, list, xFxBnds); });
}
extern "C" TX_API int TX_set_var_fxbnd(TX_context* ctx, int indexVar, double xFxBnd) {
    return TX_set_var_fxbnds(ctx, 1, &indexVar, &xFxBnd);
}

extern "C" TX_API int TX_set_var_types(TX_context* ctx, int nV, const int* indexVars, const int* xTypes) {
    // Types are stored item by item through storeType, so listing a binary variable here also
    // resets its bounds.
    return setListedItems(ctx, ItemKind::Variable, kNeedsVars, "TX_set_var_types", nV, indexVars, xTypes, "xTypes",
                          storeType);
}
extern "C" TX_API int TX_set_var_types_all(TX_context* ctx, const int* xTypes) {
    return runAllForm(ctx, "TX_set_var_types_all", "TX_set_var_types", kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_set_var_types(ctx, n, list, xTypes); });
}
extern "C" TX_API int TX_set_var_type(TX_context* ctx, int indexVar, int xType) {
    return TX_set_var_types(ctx, 1, &indexVar, &xType);
}

// ---- getters ----

extern "C" TX_API int TX_get_var_lobnds(TX_context* ctx, int nV, const int* indexVars, double* bounds) {
    return getBounds(ctx, "TX_get_var_lobnds", nV, indexVars, bounds, loBnds);
}
extern "C" TX_API int TX_get_var_lobnds_all(TX_context* ctx, double* bounds) {
    // The shared getter name is given as the plural, where the setters' _all forms give their own
    // plural's name.
    return runAllForm(ctx, "TX_get_var_lobnds_all", kBoundsGetterName, kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_get_var_lobnds(ctx, n, list, bounds); });
}
extern "C" TX_API int TX_get_var_lobnd(TX_context* ctx, int indexVar, double* bound) {
    // The caller's pointer goes straight through as an output array of one entry.
    return TX_get_var_lobnds(ctx, 1, &indexVar, bound);
}

extern "C" TX_API int TX_get_var_upbnds(TX_context* ctx, int nV, const int* indexVars, double* bounds) {
    return getBounds(ctx, "TX_get_var_upbnds", nV, indexVars, bounds, upBnds);
}
extern "C" TX_API int TX_get_var_upbnds_all(TX_context* ctx, double* bounds) {
    return runAllForm(ctx, "TX_get_var_upbnds_all", kBoundsGetterName, kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_get_var_upbnds(ctx, n, list, bounds); });
}
extern "C" TX_API int TX_get_var_upbnd(TX_context* ctx, int indexVar, double* bound) {
    return TX_get_var_upbnds(ctx, 1, &indexVar, bound);
}

// A fixed variable's lower bound is its fixing value.
extern "C" TX_API int TX_get_var_fxbnds(TX_context* ctx, int nV, const int* indexVars, double* bounds) {
    // The upper bound is not consulted: for a variable with bounds 1 and 4 this returns 1, so the
    // result is a fixing value only if the variable really is fixed.
    return getBounds(ctx, "TX_get_var_fxbnds", nV, indexVars, bounds, loBnds);
}
extern "C" TX_API int TX_get_var_fxbnds_all(TX_context* ctx, double* bounds) {
    return runAllForm(ctx, "TX_get_var_fxbnds_all", kBoundsGetterName, kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_get_var_fxbnds(ctx, n, list, bounds); });
}
extern "C" TX_API int TX_get_var_fxbnd(TX_context* ctx, int indexVar, double* bound) {
    return TX_get_var_fxbnds(ctx, 1, &indexVar, bound);
}

extern "C" TX_API int TX_get_var_types(TX_context* ctx, int nV, const int* indexVars, int* xTypes) {
    static const char kName[] = "TX_get_var_types";
    // Types have a single getter, so one name fills both name arguments, where the bound getters
    // pass two different ones.
    return getListedItems(ctx, ItemKind::Variable, kNeedsVars, kName, kName, nV, indexVars, xTypes, "xTypes", true,
                          types);
}
extern "C" TX_API int TX_get_var_types_all(TX_context* ctx, int* xTypes) {
    return runAllForm(ctx, "TX_get_var_types_all", "TX_get_var_types", kNeedsVars, ItemKind::Variable,
                      [&](int n, const int* list) { return TX_get_var_types(ctx, n, list, xTypes); });
}
extern "C" TX_API int TX_get_var_type(TX_context* ctx, int indexVar, int* xType) {
    return TX_get_var_types(ctx, 1, &indexVar, xType);
}

extern "C" TX_API int TX_get_number_vars(TX_context* ctx, int* nV) {
    // The needs argument is 0, and any failure of the check is returned as TX_RC_BAD_CONTEXT
    // whatever code it gave.
    if (checkContext(ctx, 0, "TX_get_number_vars")) return TX_RC_BAD_CONTEXT;
    // Tested after the context, since reporting the null argument uses ctx.
    if (!nV) return reportNullArgument(ctx, FailureKind::Getter, "nV", "TX_get_number_vars");
    *nV = ctx->app_n;
    return 0;
}
