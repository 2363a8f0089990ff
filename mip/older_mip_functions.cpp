// The older interface's mixed-integer functions: loading a problem with
// variable types, branching priorities and per-variable strategies. Their
// results are read by the getters of mip/mip_results.cpp.
#include "api/call_checks.h"
#include "core/call_table.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/problem_loading.h"

namespace {

// Loads a mixed-integer problem into a context and then records how its integer variables are to
// be branched on or treated. A load must come first, because both setters refuse to run without
// one and read the variable count and types kept in the context. Each entry point checks the
// context, the error state and a running solve before it changes anything. Integer and binary
// variables are treated alike throughout, and settings for other variables are not kept.
bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// Checks of the two setters; the refusals before a load and during a solve
// leave the codes and the error state alone.
int checkMipSetter(TX_context* ctx, const char* name) {
    // The context is checked first because the tests after it read its fields.
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (!ctx->problemLoaded) {
        printMessage(ctx, "ERROR: Cannot call %s before TXR_mip_init_problem.\n", name);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    // The result is zero when no solve is running, which the setters take as leave to go on.
    return refuseWhileSolving(ctx, name);
}

constexpr char kStrategyName[] = "TXR_mip_set_intvar_strategy";

// Unlike the refusals in checkMipSetter, a bad argument is recorded in the context as a failure,
// and its result becomes the setter's return code.
int refuseStrategy(TX_context* ctx) { return markFailure(ctx, FailureKind::ModelCall, TX_RC_CALL_NOT_ALLOWED); }

}  // namespace

// Decides from the types whether the problem counts as mixed-integer, then leaves the loading and
// the checks of the other arguments to loadProblem.
extern "C" TX_API int TXR_mip_init_problem64(TX_context* ctx, int n, int objGoal, int objType, int objFnType,
                                             const int* xType, const double* xLoBnds, const double* xUpBnds, int m,
                                             const int* cType, const int* cFnType, const double* cLoBnds,
                                             const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                                             const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows,
                                             const int* hessIndexCols, const double* xInitial,
                                             const double* lambdaInitial) {
    constexpr char kName[] = "TXR_mip_init_problem64";
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (int rc = refuseWhileSolving(ctx, kName)) return rc;
    // Taken only after the refusals, and held until the function returns, so the flag and the load
    // change under one lock.
    ContextLock held(ctx);
    // Cleared first so that a context used before does not carry the flag of its previous problem
    // into this load.
    ctx->hasIntegerVars = 0;
    if (!xType) {
        // A missing type array is not an error: the flag stays 0 and the problem is loaded as a
        // continuous one.
        printMessage(ctx, "xType is set to NULL.  Solving the relaxed continuous problem.\n");
    } else {
        // n may be anything here: the loader refuses a bad size.
        for (int j = 0; j < n && !ctx->hasIntegerVars; ++j) ctx->hasIntegerVars = isIntegerType(xType[j]) ? 1 : 0;
        // The scan stops at the first integer or binary variable, so the flag is still 0 only if
        // none was found. This also happens when n is zero or negative, since the loop body then
        // never runs.
        if (!ctx->hasIntegerVars)
            printMessage(ctx, "WARNING: There are no integer variables.  Switching to continuous solver.\n");
    }
    return loadProblem(ctx, ctx->hasIntegerVars, n, objGoal, objType, objFnType, xType, xLoBnds, xUpBnds, m, cType,
                       cFnType, cLoBnds, cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols,
                       xInitial, lambdaInitial);
}

extern "C" TX_API int TXR_mip_init_problem(TX_context* ctx, int n, int objGoal, int objType, int objFnType,
                                           const int* xType, const double* xLoBnds, const double* xUpBnds, int m,
                                           const int* cType, const int* cFnType, const double* cLoBnds,
                                           const double* cUpBnds, int nnzJ, const int* jacIndexVars,
                                           const int* jacIndexCons, int nnzH, const int* hessIndexRows,
                                           const int* hessIndexCols, const double* xInitial,
                                           const double* lambdaInitial) {
    // Checking here as well lets a bad context be reported under this function's name; the 64-bit
    // version checks again under its own. Beyond that, the call only widens the two non-zero
    // counts from int to int64_t.
    if (checkContext(ctx, 0, "TXR_mip_init_problem")) return TX_RC_BAD_CONTEXT;
    return TXR_mip_init_problem64(ctx, n, objGoal, objType, objFnType, xType, xLoBnds, xUpBnds, m, cType, cFnType,
                                  cLoBnds, cUpBnds, nnzJ, jacIndexVars, jacIndexCons, nnzH, hessIndexRows,
                                  hessIndexCols, xInitial, lambdaInitial);
}

// Replaces all priorities at once. The array must hold one entry per variable of the loaded
// problem, including the continuous ones, whose entries are ignored.
extern "C" TX_API int TXR_mip_set_branching_priorities(TX_context* ctx, const int* xPriorities) {
    if (int rc = checkMipSetter(ctx, "TXR_mip_set_branching_priorities")) return rc;
    return runArmed(ctx, true, [&] {
        // Reset before the array is touched, so the count claims no priorities if the resize
        // fails. Passing NULL ends here too, with the array freed and no priorities set.
        ctx->branchPriorityCount = 0;
        if (!xPriorities) {
            freePointer(&ctx->branchPriorities);
            return 0;
        }
        const int32_t n = ctx->app_n;
        // The test keeps a negative count from turning into a huge size in the cast.
        resizeIntArray(ctx, &ctx->branchPriorities, static_cast<size_t>(n > 0 ? n : 0));
        for (int32_t j = 0; j < n; ++j) {
            // Zero stands for no priority and is stored for values below 1 and for variables that
            // are not integer. Types integer, continuous, binary with priorities 5, 7, 0 are
            // stored as 5, 0, 0, with a count of 1.
            const bool kept = isIntegerType(ctx->varTypes[j]) && xPriorities[j] >= 1;
            ctx->branchPriorities[j] = kept ? xPriorities[j] : 0;
            if (kept) ++ctx->branchPriorityCount;
        }
        return 0;
    });
}

extern "C" TX_API int TXR_mip_set_intvar_strategy(TX_context* ctx, int xIndex, int xStrategy) {
    if (int rc = checkMipSetter(ctx, kStrategyName)) return rc;
    return runArmed(ctx, true, [&] {
        const int32_t n = ctx->app_n;
        // All three arguments checks come before the array is created or written, so a refused
        // call leaves the stored strategies as they were.
        if (xIndex < 0) {
            printMessage(ctx, "ERROR: A negative variable index was passed to %s.\n", kStrategyName);
            printMessage(ctx, "       xIndex=%d.\n", xIndex);
            return refuseStrategy(ctx);
        }
        // Indices start at 0, so with n variables the last valid one is n - 1; a problem with no
        // variables refuses every index.
        if (xIndex >= n) {
            printMessage(ctx, "ERROR: Variable index passed to %s is out of bounds\n", kStrategyName);
            printMessage(ctx, "       xIndex=%d (must be less than %d).\n", xIndex, n);
            return refuseStrategy(ctx);
        }
        if (xStrategy < 0 || xStrategy > 2) {
            printMessage(ctx, "ERROR: Invalid strategy value passed to %s.\n", kStrategyName);
            printMessage(ctx, "       xStrategy=%d.\n", xStrategy);
            return refuseStrategy(ctx);
        }
        // Created at the first accepted call and filled with -1 for variables without a setting of
        // their own, because 0 is itself a valid strategy. Later calls change one entry and keep
        // the others.
        if (!ctx->intVarStrategies) {
            resizeIntArray(ctx, &ctx->intVarStrategies, static_cast<size_t>(n));
            for (int32_t j = 0; j < n; ++j) ctx->intVarStrategies[j] = -1;
        }
        // An index of a variable that is not integer is only warned about: nothing is stored for
        // it and the call still returns 0.
        if (isIntegerType(ctx->varTypes[xIndex])) {
            ctx->intVarStrategies[xIndex] = xStrategy;
            if (xStrategy == TX_MIP_INTVAR_STRATEGY_RELAX) ++ctx->relaxStrategyCount;
            if (xStrategy == TX_MIP_INTVAR_STRATEGY_MPEC) ++ctx->mpecStrategyCount;
        } else {
            printMessage(ctx, "WARNING: Index %d passed to %s does not\n", xIndex, kStrategyName);
            printMessage(ctx, "         correspond to an integer variable, ignoring.\n");
        }
        return 0;
    });
}
