// Checks and failure reports shared by the exported model functions.
//
// Order of checks of a plural function: context (-516), error state (-515,
// silent), call order and solve rule (-515), a count of 0 (return 0), a bad
// count (-526), NULL arrays (-517), then under the lock each item's index and
// value. A model-building failure sets returnCode, statusWord 5 and the sticky
// error state; a getter's own argument failure sets only returnCode.
#pragma once

#include <cstdint>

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

// Checks 1 to 3 of every model function: the context (named contextName, or
// name when NULL), the error state, the call order and the solve rule (named
// name). Returns 0 when the call may go on, else its code.
int checkModelCall(TX_context* ctx, const char* name, unsigned needs, SolveRule rule = SolveRule::Any,
                   const char* contextName = nullptr);

// Records a failure of the given kind without a message; returns code.
int markFailure(TX_context* ctx, FailureKind kind, int code);
// Prints the message, then records the failure; returns code.
int failCall(TX_context* ctx, int code, const char* format, ...) TX_PRINTF(3, 4);
int failGetter(TX_context* ctx, int code, const char* format, ...) TX_PRINTF(3, 4);

enum class ItemKind { Variable, Constraint, Residual };
// The index-range code of the kind: -528, -510, -532.
int indexRangeCode(ItemKind kind);
// "<Kind> index %d outside of range." and the limit line; returns the kind's code.
int reportIndexRange(TX_context* ctx, FailureKind failure, ItemKind kind, int index, int limit);
// "ERROR: Parameter <argument> passed to <name>() is NULL."; returns -517.
int reportNullArgument(TX_context* ctx, FailureKind failure, const char* argument, const char* name);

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
