// The frame shared by the per-variable attribute setters (plain variable
// attributes and the mixed-integer settings).
#pragma once

#include "api/call_checks.h"

// Creates an optional per-variable array on first use: n entries, each at the
// value new variables get. Nothing happens while n is 0.
void ensureVarIntArray(TX_context* ctx, int32_t** slot, int32_t fill);
void ensureVarDoubleArray(TX_context* ctx, double** slot, double fill);

// An initial primal value that is NaN or infinite is skipped: true after its
// two-line warning.
bool skipUndefinedPrimalValue(TX_context* ctx, int j, double value);

// Steps 7 to 9 with the list position: store(ctx, k, j, value) for the item at
// position k with variable index j, after its index check.
template <class T, class Store>
int storeListedVars(TX_context* ctx, int nV, const int* indexVars, const T* values, Store&& store) {
    // storeListedItems visits the items in order and stops at the first
    // failure, so its k-th call is the item at position k.
    int position = 0;
    return storeListedItems(ctx, ItemKind::Variable, nV, indexVars, values,
                            [&](TX_context* c, int j, const T& value) { return store(c, position++, j, value); });
}

// A plural setter: checks 1 to 6 with the given solve rule, then under the
// lock and the recovery point prepare(ctx) once and the items in order.
template <class T, class Prepare, class Store>
int setListedVars(TX_context* ctx, const char* name, SolveRule rule, int nV, const int* indexVars, const T* values,
                  const char* valueArg, Prepare&& prepare, Store&& store) {
    if (int rc = checkModelCall(ctx, name, kNeedsVars, rule)) return rc;
    int rc = checkListArguments(ctx, FailureKind::ModelCall, ItemKind::Variable, name, nV, indexVars, values, valueArg);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return runArmed(ctx, true, [&] {
        prepare(ctx);
        return storeListedVars(ctx, nV, indexVars, values, store);
    });
}

// The _all form of a variable setter or getter whose plural is given.
template <class Plural>
int runAllVarsForm(TX_context* ctx, const char* allName, const char* plural, Plural&& call) {
    return runAllForm(ctx, allName, plural, kNeedsVars, ItemKind::Variable, call);
}
