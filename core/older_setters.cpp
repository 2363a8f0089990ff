// The older interface's per-item settings of a loaded model (feasibility
// tolerances, scalings, names, linear-variable flags, honour-bounds values),
// its change of variable bounds between solves, and the internal setters
// beside them.
//
// A given array replaces the stored setting and a NULL one clears it; each
// setting counts as given from its setter's first call on.
#include "core/older_setters.h"

#include "core/call_table.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"

namespace {

// The bounds TXR_chgvarbnds gives when an array is left out, and the limit
// beyond which it counts a bound as absent.
constexpr double kChangedBoundRange = 1e20;

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Checks 1 to 4 of every setter; the refusals before a load and during a
// solve leave the codes and the error state alone.
int checkSetterCall(TX_context* ctx, const char* name) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (!ctx->problemLoaded) {
        printMessage(ctx, "ERROR: Cannot call %s before TXR_init_problem/TXR_mip_init_problem.\n", name);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    return refuseWhileSolving(ctx, name);
}

// The checks, then store() under the lock and the recovery point.
template <class Store>
int runSetter(TX_context* ctx, const char* name, Store&& store) {
    if (int rc = checkSetterCall(ctx, name)) return rc;
    return runArmed(ctx, true, [&] {
        store();
        return 0;
    });
}

template <class T>
void storeArray(TX_context* ctx, T** slot, int64_t count, const T* values) {
    if (!values || count <= 0) {
        freePointer(slot);
        return;
    }
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, countOf(count), sizeof(T)));
    std::memcpy(*slot, values, countOf(count) * sizeof(T));
}

// The scaling divides by its factors: one that is not finite and positive is 1.
double usableFactor(double factor) { return std::isfinite(factor) && factor > 0.0 ? factor : 1.0; }

void storeFactors(TX_context* ctx, double** slot, int64_t count, const double* factors) {
    storeArray(ctx, slot, count, factors);
    for (int64_t k = 0; factors && k < count; ++k) (*slot)[k] = usableFactor((*slot)[k]);
}

void freeNames(char*** list, int32_t count) {
    if (!*list) return;
    for (int32_t k = 0; k < count; ++k) freePointer(&(*list)[k]);
    freePointer(list);
}

// The new list is complete before the old one goes, so that running out of
// memory leaves the old names in place.
void storeNames(TX_context* ctx, char*** list, int32_t count, const char* const* names) {
    if (!names || count <= 0) {
        freeNames(list, count);
        return;
    }
    char** fresh = nullptr;
    try {
        resizeByteArray(ctx, &fresh, checkedSizeProduct(ctx, countOf(count), sizeof(char*)));
        for (int32_t k = 0; k < count; ++k) fresh[k] = duplicateString(ctx, names[k]);
    } catch (...) {
        freeNames(&fresh, count);
        throw;
    }
    freeNames(list, count);
    *list = fresh;
}

// The first NULL entry of a name list, or -1.
int32_t firstNullName(const char* const* names, int32_t count) {
    for (int32_t k = 0; names && k < count; ++k)
        if (!names[k]) return k;
    return -1;
}

int refuseNullName(TX_context* ctx, const char* list, int32_t index) {
    printMessage(ctx, "ERROR: Parameter %s[%d] passed to TXR_set_names() is NULL.\n", list, index);
    ctx->work.returnCode = TX_RC_NULL_ARGUMENT;
    ctx->work.statusWord = kStatusFinished;
    ctx->errorState = 1;
    return TX_RC_NULL_ARGUMENT;
}

// Per-variable values with a legal range; an illegal one is reported and
// stored as 0 (the "NO" value).
void storeCheckedValues(TX_context* ctx, int32_t** slot, const int* values, int lowest, int highest,
                        const char* firstLine, const char* secondLine, bool allZero) {
    const int32_t n = ctx->app_n;
    if (!values || n <= 0) {
        freePointer(slot);
        return;
    }
    resizeIntArray(ctx, slot, countOf(n));
    for (int32_t j = 0; j < n; ++j) {
        int32_t v = values[j];
        if (v < lowest || v > highest) {
            printMessage(ctx, firstLine, j);
            printMessage(ctx, "%s", secondLine);
            v = 0;
        }
        (*slot)[j] = allZero ? 0 : v;
    }
}

}  // namespace

extern "C" TX_API int TXR_set_feastols(TX_context* ctx, const double* cFeasTols, const double* xFeasTols,
                                       const double* ccFeasTols) {
    return runSetter(ctx, "TXR_set_feastols", [&] {
        ctx->feasTolsGiven = 1;
        storeArray(ctx, &ctx->conFeasTols, ctx->app_m, cFeasTols);
        storeArray(ctx, &ctx->varFeasTols, ctx->app_n, xFeasTols);
        storeArray(ctx, &ctx->compFeasTols, ctx->numCompPairs, ccFeasTols);
    });
}

extern "C" TX_API int TXR_set_var_scalings(TX_context* ctx, const double* xScaleFactors,
                                           const double* xScaleCenters) {
    return runSetter(ctx, "TXR_set_var_scalings", [&] {
        ctx->varScalingsGiven = 1;
        // The host's Hessian-vector products are taken in its own variables.
        const bool products = ctx->effectiveHessopt == TX_HESSOPT_PRODUCT;
        storeFactors(ctx, &ctx->varScaleFactors, ctx->app_n, products ? nullptr : xScaleFactors);
        storeArray(ctx, &ctx->varScaleCenters, ctx->app_n, xScaleCenters);
    });
}

extern "C" TX_API int TXR_set_con_scalings(TX_context* ctx, const double* cScaleFactors,
                                           const double* ccScaleFactors) {
    return runSetter(ctx, "TXR_set_con_scalings", [&] {
        ctx->conScalingsGiven = 1;
        storeFactors(ctx, &ctx->conScaleFactors, ctx->app_m, cScaleFactors);
        storeFactors(ctx, &ctx->compScaleFactors, ctx->numCompPairs, ccScaleFactors);
    });
}

extern "C" TX_API int TXR_set_obj_scaling(TX_context* ctx, double objScaleFactor) {
    return runSetter(ctx, "TXR_set_obj_scaling", [&] {
        ctx->objectiveScaleGiven = 1;
        ctx->objectiveScale = usableFactor(objScaleFactor);
    });
}

extern "C" TX_API int TXR_set_names(TX_context* ctx, const char* objName, const char* const* varNames,
                                    const char* const* conNames) {
    static const char kName[] = "TXR_set_names";
    if (int rc = checkSetterCall(ctx, kName)) return rc;
    return runArmed(ctx, true, [&] {
        if (int32_t k = firstNullName(varNames, ctx->app_n); k >= 0) return refuseNullName(ctx, "varNames", k);
        if (int32_t k = firstNullName(conNames, ctx->app_m); k >= 0) return refuseNullName(ctx, "conNames", k);
        ctx->namesGiven = 1;
        char* name = duplicateString(ctx, objName);
        freePointer(&ctx->objectiveName);
        ctx->objectiveName = name;
        storeNames(ctx, &ctx->varNames, ctx->app_n, varNames);
        storeNames(ctx, &ctx->conNames, ctx->app_m, conNames);
        return 0;
    });
}

extern "C" TX_API int TXR_set_linearvars(TX_context* ctx, const int* isLinear) {
    return runSetter(ctx, "TXR_set_linearvars", [&] {
        ctx->linearVarsGiven = 1;
        storeCheckedValues(ctx, &ctx->varPropertyFlags, isLinear, 0, 1,
                           "ERROR: A bad variable type value was specified for variable %d.\n",
                           "       This variable will be marked as TXR_LINEARVAR_NO.\n", ctx->isLeastSquares != 0);
    });
}

extern "C" TX_API int TXR_set_honorbnds(TX_context* ctx, const int* honorBnds) {
    return runSetter(ctx, "TXR_set_honorbnds", [&] {
        storeCheckedValues(ctx, &ctx->varHonorBnds, honorBnds, -1, 2,
                           "ERROR: A bad honorbnds value was specified for variable %d.\n",
                           "       This variable will be marked as TXR_HONORBNDS_NO.\n", false);
        // The solve reads the values whenever they count as given: cleared
        // ones must not.
        ctx->varHonorBndsGiven = ctx->varHonorBnds != nullptr;
    });
}

extern "C" TX_API int TXR_chgvarbnds(TX_context* ctx, const double* xLoBnds, const double* xUpBnds) {
    static const char kName[] = "TXR_chgvarbnds";
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState || !ctx->problemLoaded) return TX_RC_CALL_NOT_ALLOWED;
    if (int rc = refuseWhileSolving(ctx, kName)) return rc;
    return runArmed(ctx, true, [&] {
        openLogFile(ctx);
        if (ctx->options.debug == 2)
            printMessage(ctx, "--- Debug: entered %s, status=%d\n", kName, ctx->work.statusWord);
        const int32_t n = ctx->app_n;
        resizeIntArray(ctx, &ctx->varBoundKinds, countOf(n));
        for (int32_t j = 0; j < n; ++j) {
            const double lo = xLoBnds ? xLoBnds[j] : -kChangedBoundRange;
            const double up = xUpBnds ? xUpBnds[j] : kChangedBoundRange;
            ctx->app_xLoBnds[j] = lo;
            ctx->app_xUpBnds[j] = up;
            ctx->varBoundKinds[j] = boundKindOf(lo, up, kChangedBoundRange);
        }
        int result = 0;
        for (int32_t j = 0; j < n && result == 0; ++j)
            if (ctx->app_xLoBnds[j] > ctx->app_xUpBnds[j])
                result = reportCrossedVarBound(ctx, j, ctx->app_xLoBnds[j], ctx->app_xUpBnds[j]);
        // Crossed or not, the new bounds stand and the next solve starts afresh
        // from the current point.
        ctx->solving = 0;
        ctx->solvePhase = 0;
        ctx->presolveDone = 0;
        ctx->presolveEvalDone = 0;
        ctx->work.statusWord = kStatusReady;
        ctx->restartMode = 1;
        if (ctx->isMip && ctx->initLambda)
            fillDoubleArrayN(ctx, static_cast<int64_t>(n) + ctx->app_m, 0.0, ctx->initLambda, 1);
        return setReturnCode(ctx, result);
    });
}

void setRestartMode(TX_context* ctx, int mode) {
    ContextLock held(ctx);
    ctx->restartMode = mode;
}

void setOriginalVarBounds(TX_context* ctx, const double* xLoBnds, const double* xUpBnds) {
    const int32_t n = ctx->app_n;
    if (xLoBnds) storeArray(ctx, &ctx->origVarLoBnds, n, xLoBnds);
    if (xUpBnds) storeArray(ctx, &ctx->origVarUpBnds, n, xUpBnds);
}

void setVarAuxFlag(TX_context* ctx, int index, int flag) {
    const int32_t n = ctx->app_n;
    if (index < 0 || index >= n) return;
    if (!ctx->varAuxFlags) {
        resizeIntArray(ctx, &ctx->varAuxFlags, countOf(n));
        fillIntArray(ctx, n, 0, ctx->varAuxFlags, 1);
    }
    if (ctx->varTypes[index] == TX_VARTYPE_CONTINUOUS) ctx->varAuxFlags[index] = flag != 0 ? 1 : 0;
}
