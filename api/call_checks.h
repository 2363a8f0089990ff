// Checks and failure reports shared by the exported model functions.
//
// Order of checks of a plural function: context (-516), error state (-515,
// silent), a solve running when the call table refuses the function (-515,
// nothing recorded), call order and solve rule (-515), a count of 0 (return
// 0), a bad count (-526), NULL arrays (-517), then under the lock each item's
// index and value. A model-building failure sets returnCode, statusWord 5 and
// the sticky error state; a getter's own argument failure sets only returnCode.
#pragma once

#include <cstdint>
#include <utility>

#include "core/context.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"

// What a function needs added before it may run (combine with |). A context
// made by TX_new is always needed.
enum CallNeeds : unsigned {
    kNeedsNewContext = 0,
    kNeedsVars = 1u << 0,
    kNeedsCons = 1u << 1,
    kNeedsObj = 1u << 2,
    kNeedsRsds = 1u << 3,
};

// When a function may run relative to the first solve.
enum class SolveRule {
    Any,
    BeforeSolve,  // shapes a model not yet solved (checkBeforeSolve)
    AfterSolve,   // changes or deletes after a solve (checkAfterSolve)
};

// Who pays for an argument failure.
enum class FailureKind {
    ModelCall,  // returnCode, statusWord 5, error state
    Getter,     // returnCode only
};

// The four guards: 0 when the call may go on, else 1 after the report
// (returnCode -515, statusWord 5, error state).
int checkCallOrder(TX_context* ctx, int needVars, int needCons, int needObj, int needRsds, const char* name);
int checkAfterSolve(TX_context* ctx, const char* name);
int checkBeforeSolve(TX_context* ctx, const char* name);
int checkCreatedByNew(TX_context* ctx, const char* name);

// Checks 1 and 2: the context (named name) and the error state; then, for a
// function the call table refuses while solving, a solve running on the
// context (-515 with its message, nothing recorded). Returns 0 when the call
// may go on, else its code.
int checkContextUsable(TX_context* ctx, const char* name);

// Checks 1 to 3 of every model function: the context (named contextName, or
// name when NULL), the error state, the refusal while solving, the call order
// and the solve rule (named name). Returns 0 when the call may go on, else its
// code.
int checkModelCall(TX_context* ctx, const char* name, unsigned needs, SolveRule rule = SolveRule::Any,
                   const char* contextName = nullptr);

// Records a failure of the given kind without a message; returns code.
int markFailure(TX_context* ctx, FailureKind kind, int code);
// Prints the message, then records the failure; returns code.
int failCall(TX_context* ctx, int code, const char* format, ...) TX_PRINTF(3, 4);
int failGetter(TX_context* ctx, int code, const char* format, ...) TX_PRINTF(3, 4);

// Complementarity pairs are items of their own: their attribute setters
// address them by pair index.
enum class ItemKind { Variable, Constraint, Residual, CompPair };
// n, m, the number of residuals or of complementarity pairs.
int itemLimit(const TX_context* ctx, ItemKind kind);
// The index-range code of the kind: -528, -510, -532, -510.
int indexRangeCode(ItemKind kind);
// "<Kind> index %d outside of range." and the limit line; returns the kind's code.
int reportIndexRange(TX_context* ctx, FailureKind failure, ItemKind kind, int index, int limit);
// "ERROR: Parameter <argument> passed to <name>() is NULL."; returns -517.
int reportNullArgument(TX_context* ctx, FailureKind failure, const char* argument, const char* name);
// "The number of <items> passed to <name>() must be non-negative." / "must
// not exceed <limit>."; return -526.
int reportNegativeCount(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name);
int reportCountAboveLimit(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name);

// Checks 4 to 6 of a plural function: a count of 0 gives kEmptyList (the call
// returns 0 without looking at its arrays); a negative count, with
// countAtMostLimit a count above the number of items, or a NULL index list
// (indexVars, indexCons, indexRsds, indexCompCons) or value array (named valueArg) gives its
// code after the report. 0 lets the call go on.
constexpr int kEmptyList = 1;
int checkListArguments(TX_context* ctx, FailureKind failure, ItemKind kind, const char* name, int count,
                       const void* indices, const void* values, const char* valueArg, bool countAtMostLimit = false);

// Checks 1 to 6 of a plural model function, every one named name: 0 lets the
// call go on, kEmptyList returns 0 at once, else the code.
int checkListedModelCall(TX_context* ctx, ItemKind kind, unsigned needs, const char* name, SolveRule rule, int count,
                         const void* indices, const void* values, const char* valueArg);

// Steps 7 to 9 of a setter: under the lock and the recovery point, each item
// in order gets its index check, then store(ctx, index, value), which returns
// 0 or the code of a failure it reported. The first failure ends the call; the
// items before it stay stored.
template <class T, class Store>
int storeListedItems(TX_context* ctx, ItemKind kind, int count, const int* indices, const T* values, Store&& store) {
    return runArmed(ctx, true, [&] {
        const int limit = itemLimit(ctx, kind);
        for (int k = 0; k < count; ++k) {
            const int i = indices[k];
            if (i < 0 || i >= limit) return reportIndexRange(ctx, FailureKind::ModelCall, kind, i, limit);
            if (int rc = store(ctx, i, values[k])) return rc;
        }
        return 0;
    });
}

// A plural setter whose items need nothing prepared: checks 1 to 6, then the
// items in order.
template <class T, class Store>
int setListedItems(TX_context* ctx, ItemKind kind, unsigned needs, const char* name, int count, const int* indices,
                   const T* values, const char* valueArg, Store&& store) {
    int rc = checkListedModelCall(ctx, kind, needs, name, SolveRule::Any, count, indices, values, valueArg);
    if (rc == kEmptyList) return 0;
    return rc ? rc : storeListedItems(ctx, kind, count, indices, values, store);
}

// The body of a call that changes the model: under the lock with the
// recovery point armed. Running out of memory part way can leave arrays that
// lost their contents, so that failure also sets the error state.
template <class Body>
int runModelChange(TX_context* ctx, Body&& body) {
    int code = runArmed(ctx, true, std::forward<Body>(body));
    if (code == TX_RC_NO_MEMORY) markFailure(ctx, FailureKind::ModelCall, code);
    return code;
}

// The getters' loop: no lock; out[k] = source[indices[k]] after the index check.
template <class T, class U>
int loadListedItems(TX_context* ctx, ItemKind kind, int count, const int* indices, T* out, const U* source) {
    const int limit = itemLimit(ctx, kind);
    for (int k = 0; k < count; ++k) {
        const int i = indices[k];
        if (i < 0 || i >= limit) return reportIndexRange(ctx, FailureKind::Getter, kind, i, limit);
        out[k] = source[i];
    }
    return 0;
}

// A plural getter of a per-item array: the call order named orderName, the
// context and the argument checks named argName (a getter's failures), then
// out[k] = source(ctx)[indices[k]]. source is asked only after the checks.
template <class T, class Source>
int getListedItems(TX_context* ctx, ItemKind kind, unsigned needs, const char* orderName, const char* argName,
                   int count, const int* indices, T* out, const char* outArg, bool countAtMostLimit, Source&& source) {
    if (int rc = checkModelCall(ctx, orderName, needs, SolveRule::Any, argName)) return rc;
    int rc = checkListArguments(ctx, FailureKind::Getter, kind, argName, count, indices, out, outArg, countAtMostLimit);
    if (rc == kEmptyList) return 0;
    return rc ? rc : loadListedItems(ctx, kind, count, indices, out, source(ctx));
}

// The _all forms: runs plural(count, list) over the index list 0..count-1,
// built with the tracked helpers under an armed recovery point (a failure to
// build it returns -503). plural is the exported plural form.
template <class Plural>
int callWithAllIndices(TX_context* ctx, int count, Plural&& plural) {
    int32_t* list = nullptr;
    int code = runArmed(ctx, false, [&] {
        if (count > 0) {
            resizeIntArray(ctx, &list, static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) list[i] = i;
        }
        return plural(count, static_cast<const int*>(list));
    });
    freePointer(&list);
    return code;
}

// An _all form: the context check (named contextName), the error state and
// the call order (named allName), then the plural over every item of the kind.
// The plural makes the solve-rule check under its own name.
template <class Plural>
int runAllForm(TX_context* ctx, const char* allName, const char* contextName, unsigned needs, ItemKind kind,
               Plural&& plural) {
    if (int rc = checkModelCall(ctx, allName, needs, SolveRule::Any, contextName)) return rc;
    return callWithAllIndices(ctx, itemLimit(ctx, kind), plural);
}
