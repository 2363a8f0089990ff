/*
 * Decides whether a call may go on and records why it may not. checkModelCall runs the context,
 * error-state, solving, call-order and solve-rule tests in that order and stops at the first
 * failure; the list checks come after it. A failure found by these guards prints its message first
 * and then goes through markFailure, which writes the return code and, for model calls, the sticky
 * error state. checkCallFrame reads that state before the order tests, so after one failed model
 * call later calls return without a message while the state is set.
 */
#include "api/call_checks.h"

#include <cstdarg>

#include "api/model_instance.h"
#include "core/call_table.h"

namespace {

// Gives 1 rather than the code, so that a guard reads as true in an if; checkModelCall turns that
// into TX_RC_CALL_NOT_ALLOWED.
int refuse(TX_context* ctx) {
    markFailure(ctx, FailureKind::ModelCall, TX_RC_CALL_NOT_ALLOWED);
    return 1;
}

struct KindWords {
    const char* item;     // "Variable"
    const char* items;    // "variables"
    const char* indices;  // the index list's argument name
};

KindWords kindWords(ItemKind kind) {
    switch (kind) {
        case ItemKind::Constraint: return {"Constraint", "constraints", "indexCons"};
        case ItemKind::Residual: return {"Residual", "residuals", "indexRsds"};
        case ItemKind::CompPair: return {"Complementarity constraint", "complementarity constraints", "indexCompCons"};
        case ItemKind::Variable: break;
    }
    // Variable breaks out of the switch to this return, so a value outside the enumeration also
    // gets words instead of running off the end of the function.
    return {"Variable", "variables", "indexVars"};
}

int vfail(TX_context* ctx, FailureKind kind, int code, const char* format, va_list args) TX_PRINTF(4, 0);
int vfail(TX_context* ctx, FailureKind kind, int code, const char* format, va_list args) {
    // This uses up args. The variadic wrappers own the va_start and va_end around the call.
    vprintMessage(ctx, format, args);
    return markFailure(ctx, kind, code);
}

// Checks 1 and 2, then the refusal of a call that a host routine makes inside
// a running solve, before any call-order report could set the error state.
int checkCallFrame(TX_context* ctx, const char* contextName, const char* name) {
    if (checkContext(ctx, 0, contextName)) return TX_RC_BAD_CONTEXT;
    // Nothing is printed or recorded here, so the return code already in the context stays as the
    // earlier failure left it.
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    return refuseWhileSolving(ctx, name);
}

}  // namespace

int checkCallOrder(TX_context* ctx, int needVars, int needCons, int needObj, int needRsds, const char* name) {
    const ModelInstance* model = ctx->modelInstance;
    // The model pointer is tested here because the tests below read its flags without looking at
    // the pointer again.
    if (!ctx->createdByNew || !model) {
        printMessage(ctx, "ERROR: TX_new*() must be called before calling %s().\n", name);
        return refuse(ctx);
    }
    // The needs are tested in a fixed order and only the first unmet one is reported: when
    // variables and constraints are both needed and neither was added, the message names
    // TX_add_var*().
    if (needVars && !model->varsAdded) {
        printMessage(ctx, "ERROR: TX_add_var*() must be called before %s().\n", name);
        return refuse(ctx);
    }
    if (needCons && !model->consAdded) {
        printMessage(ctx, "ERROR: TX_add_con*() must be called before %s().\n", name);
        return refuse(ctx);
    }
    if (needObj && !model->objAdded) {
        printMessage(ctx, "ERROR: TX_add_obj*() must be called before %s().\n", name);
        return refuse(ctx);
    }
    if (needRsds && !model->rsdsAdded) {
        printMessage(ctx, "ERROR: TX_add_rsd*() must be called before %s().\n", name);
        return refuse(ctx);
    }
    return 0;
}

int checkAfterSolve(TX_context* ctx, const char* name) {
    if (ctx->solved != 0) return 0;
    printMessage(ctx, "ERROR: %s() can only be called to modify the existing problem\n", name);
    printMessage(ctx, "       after an initial solve has been performed.\n");
    return refuse(ctx);
}

int checkBeforeSolve(TX_context* ctx, const char* name) {
    if (ctx->solved == 0) return 0;
    printMessage(ctx, "ERROR: %s() cannot be called to modify the existing problem\n", name);
    printMessage(ctx, "       after a solve.\n");
    return refuse(ctx);
}

int checkCreatedByNew(TX_context* ctx, const char* name) {
    if (ctx->createdByNew && ctx->modelInstance) return 0;
    printMessage(ctx, "ERROR: TX_new*() must be called before calling %s().\n", name);
    return refuse(ctx);
}

int checkContextUsable(TX_context* ctx, const char* name) { return checkCallFrame(ctx, name, name); }

int checkModelCall(TX_context* ctx, const char* name, unsigned needs, SolveRule rule, const char* contextName) {
    if (int rc = checkCallFrame(ctx, contextName ? contextName : name, name)) return rc;
    // Each bit becomes a 0 or 1 argument: kNeedsVars | kNeedsRsds is 1 + 8 = 9 and gives needVars
    // 1, needCons 0, needObj 0, needRsds 1.
    if (checkCallOrder(ctx, (needs & kNeedsVars) != 0, (needs & kNeedsCons) != 0, (needs & kNeedsObj) != 0,
                       (needs & kNeedsRsds) != 0, name))
        return TX_RC_CALL_NOT_ALLOWED;
    if (rule == SolveRule::BeforeSolve && checkBeforeSolve(ctx, name)) return TX_RC_CALL_NOT_ALLOWED;
    if (rule == SolveRule::AfterSolve && checkAfterSolve(ctx, name)) return TX_RC_CALL_NOT_ALLOWED;
    return 0;
}

int markFailure(TX_context* ctx, FailureKind kind, int code) {
    ctx->work.returnCode = code;
    // A getter's failure stops at the return code. The error state stays as it was, so later calls
    // are not refused because of it.
    if (kind == FailureKind::ModelCall) {
        ctx->work.statusWord = kStatusFinished;
        ctx->errorState = 1;
    }
    return code;
}

int failCall(TX_context* ctx, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfail(ctx, FailureKind::ModelCall, code, format, args);
    va_end(args);
    return code;
}

int failGetter(TX_context* ctx, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfail(ctx, FailureKind::Getter, code, format, args);
    va_end(args);
    return code;
}

int itemLimit(const TX_context* ctx, ItemKind kind) {
    switch (kind) {
        case ItemKind::Constraint: return ctx->app_m;
        // With no model instance the limit is 0, so every residual index is out of range and no
        // null pointer is read.
        case ItemKind::Residual: return ctx->modelInstance ? ctx->modelInstance->numRsds : 0;
        case ItemKind::CompPair: return ctx->numCompPairs;
        case ItemKind::Variable: break;
    }
    return ctx->app_n;
}

int indexRangeCode(ItemKind kind) {
    switch (kind) {
        case ItemKind::Constraint:
        // Pairs share the constraint code, so a host can tell the two apart only by the message,
        // whose words come from kindWords.
        case ItemKind::CompPair: return TX_RC_CON_INDEX_RANGE;
        case ItemKind::Residual: return TX_RC_RSD_INDEX_RANGE;
        case ItemKind::Variable: break;
    }
    return TX_RC_VAR_INDEX_RANGE;
}

int reportIndexRange(TX_context* ctx, FailureKind failure, ItemKind kind, int index, int limit) {
    printMessage(ctx, "ERROR: %s index %d outside of range.\n", kindWords(kind).item, index);
    printMessage(ctx, "       The index should be less than %d and non-negative.\n", limit);
    return markFailure(ctx, failure, indexRangeCode(kind));
}

int reportNullArgument(TX_context* ctx, FailureKind failure, const char* argument, const char* name) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", argument, name);
    return markFailure(ctx, failure, TX_RC_NULL_ARGUMENT);
}

int reportNegativeCount(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must be non-negative.\n", kindWords(kind).items, name);
    return markFailure(ctx, failure, TX_RC_BAD_COUNT);
}

int reportCountAboveLimit(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must not exceed %d.\n", kindWords(kind).items, name,
                 itemLimit(ctx, kind));
    return markFailure(ctx, failure, TX_RC_BAD_COUNT);
}

int checkListArguments(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name, int count,
                       const void* indices, const void* values, const char* valueArg, bool countAtMostLimit) {
    // Tested before the pointers, so a count of 0 with NULL arrays is accepted. kEmptyList is
    // positive, unlike the failure codes, and callers must turn it into a plain 0.
    if (count == 0) return kEmptyList;
    if (count < 0) return reportNegativeCount(ctx, failure, kind, name);
    // Optional: checkListedModelCall leaves it off, so a list there may be longer than the number
    // of items, for example by repeating an index.
    if (countAtMostLimit && count > itemLimit(ctx, kind)) return reportCountAboveLimit(ctx, failure, kind, name);
    if (!indices) return reportNullArgument(ctx, failure, kindWords(kind).indices, name);
    if (!values) return reportNullArgument(ctx, failure, valueArg, name);
    return 0;
}

int checkListedModelCall(TX_context* ctx, ItemKind kind, unsigned needs, const char* name, SolveRule rule, int count,
                         const void* indices, const void* values, const char* valueArg) {
    if (int rc = checkModelCall(ctx, name, needs, rule)) return rc;
    return checkListArguments(ctx, FailureKind::ModelCall, kind, name, count, indices, values, valueArg);
}
