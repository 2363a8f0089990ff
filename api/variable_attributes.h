// The frame shared by the per-item attribute setters: plain variable
// attributes, the mixed-integer settings, and the attributes of constraints and
// complementarity pairs.
#pragma once

#include "api/call_checks.h"

// Creates an optional per-item array on first use: one entry per item of the
// kind, each at the value new items get. Nothing happens while there is none.
void ensureItemIntArray(TX_context* ctx, ItemKind kind, int32_t** slot, int32_t fill);
void ensureItemDoubleArray(TX_context* ctx, ItemKind kind, double** slot, double fill);
inline void ensureVarIntArray(TX_context* ctx, int32_t** slot, int32_t fill) {
    ensureItemIntArray(ctx, ItemKind::Variable, slot, fill);
}
inline void ensureVarDoubleArray(TX_context* ctx, double** slot, double fill) {
    ensureItemDoubleArray(ctx, ItemKind::Variable, slot, fill);
}

// An initial primal value that is NaN or infinite is skipped: true after its
// two-line warning.
bool skipUndefinedPrimalValue(TX_context* ctx, int j, double value);

// Steps 7 to 9 with the list position: store(ctx, k, i, value) for the item at
// position k with index i, after its index check.
template <class T, class Store>
int storeListedWithPosition(TX_context* ctx, ItemKind kind, int count, const int* indices, const T* values,
                            Store&& store) {
    // storeListedItems visits the items in order and stops at the first
    // failure, so its k-th call is the item at position k.
    int position = 0;
    return storeListedItems(ctx, kind, count, indices, values,
                            [&](TX_context* c, int i, const T& value) { return store(c, position++, i, value); });
}
template <class T, class Store>
int storeListedVars(TX_context* ctx, int nV, const int* indexVars, const T* values, Store&& store) {
    return storeListedWithPosition(ctx, ItemKind::Variable, nV, indexVars, values, store);
}

// A plural setter of items that need `needs`: checks 1 to 6 with the given
// solve rule, then under the lock and the recovery point prepare(ctx) once and
// the items in order.
template <class T, class Prepare, class Store>
int setListedAttributes(TX_context* ctx, ItemKind kind, unsigned needs, const char* name, SolveRule rule, int count,
                        const int* indices, const T* values, const char* valueArg, Prepare&& prepare, Store&& store) {
    int rc = checkListedModelCall(ctx, kind, needs, name, rule, count, indices, values, valueArg);
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    return runArmed(ctx, true, [&] {
        prepare(ctx);
        return storeListedWithPosition(ctx, kind, count, indices, values, store);
    });
}
template <class T, class Prepare, class Store>
int setListedVars(TX_context* ctx, const char* name, SolveRule rule, int nV, const int* indexVars, const T* values,
                  const char* valueArg, Prepare&& prepare, Store&& store) {
    return setListedAttributes(ctx, ItemKind::Variable, kNeedsVars, name, rule, nV, indexVars, values, valueArg,
                               prepare, store);
}

// The _all form of a variable setter or getter whose plural is given.
template <class Plural>
int runAllVarsForm(TX_context* ctx, const char* allName, const char* plural, Plural&& call) {
    return runAllForm(ctx, allName, plural, kNeedsVars, ItemKind::Variable, call);
}

// How a kind's names are spoken of in the name functions' messages.
struct NameWords {
    const char* setter;  // plural setter, named in its messages
    const char* getter;  // plural getter
    const char* item;    // "variable": "Length of variable name %s ..."
    const char* array;   // value argument: "xNames"
};

// The body of a name setter after its argument checks: under the lock and the
// recovery point sets namesGiven, creates the kind's name table (*table, one
// NULL per item) when missing and gives each listed item a copy of its name in
// a buffer as long as the call's longest name plus its terminating zero.
int storeItemNames(TX_context* ctx, ItemKind kind, const NameWords& words, char*** table, int count, const int* indices,
                   const char* const* names);
// The loop of a name getter after its argument checks: copies each listed
// item's name with its terminating zero into buffers[k]; an item without a
// name of its own reads as the empty name. Nothing is written while the kind
// has no name table.
int loadItemNames(TX_context* ctx, ItemKind kind, const NameWords& words, char* const* table, int count,
                  const int* indices, int bufferSize, char* const* buffers);
