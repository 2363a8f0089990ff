/*
 * Builds, fills and releases the working data of one presolve. presolveCreate frees what the
 * context still holds from an earlier run, then allocates the stack, the record arrays and the
 * sparse row and column stores directly under ctx->presolve. Reductions keep their details in the
 * record arrays and push a pointer to them with presolveStackPush, for post-solve to pop in
 * reverse order. The mark functions keep the removal flags and the presolved sizes in step.
 * presolveFree takes everything down again and also copes with a half-built structure.
 */
#include "presolve/presolve_data.h"

#include <algorithm>

#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "presolve/owned.h"
#include "presolve/reduction_support.h"
#include "presolve/row_store.h"
#include "presolve/singleton_cols.h"
#include "presolve/snapshots.h"
#include "presolve/substitution.h"

namespace {

// The step by which a full stack grows, and also the cap on its first capacity.
constexpr int32_t kStackGrowth = 1000;

// Runs to capacity, not to top, because unused slots own entries too. The records the entries
// point to belong to the arrays in PresolveData and are not freed here.
void freeStack(PresolveStack** slot) {
    PresolveStack* stack = *slot;
    if (!stack) return;
    if (stack->entries)
        for (int32_t k = 0; k < stack->capacity; ++k) freeArray(&stack->entries[k]);
    freeArray(&stack->entries);
    freeArray(slot);
}

// Gives every slot from `from` to the new capacity its own entry.
void growStack(TX_context* ctx, PresolveStack* stack, int32_t capacity) {
    resizeByteArray(ctx, &stack->entries, checkedSizeProduct(ctx, countOf(capacity), sizeof(PresolveStackEntry*)));
    // New slots are nulled before capacity covers them, so if an entry allocation below abandons
    // the call, freeStack finds null and no stray pointer.
    std::fill(stack->entries + stack->capacity, stack->entries + capacity, nullptr);
    const int32_t from = stack->capacity;
    stack->capacity = capacity;  // the slots are owned (and freed) from here on
    for (int32_t k = from; k < capacity; ++k) resizeByteArray(ctx, &stack->entries[k], sizeof(PresolveStackEntry));
}

}  // namespace

PresolveData* presolveCreate(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // Owned by the context from the start: an allocation that abandons the
    // call leaves everything made so far to presolveFree.
    presolveFree(ctx, &ctx->presolve);
    resizeByteArray(ctx, &ctx->presolve, sizeof(PresolveData));
    PresolveData* pd = ctx->presolve;
    // 0 is a valid index, so the zero fill alone could not say that no error is set.
    pd->errIndex = -1;

    resizeByteArray(ctx, &pd->stack, sizeof(PresolveStack));
    pd->stack->owner = ctx;
    pd->stack->top = -1;
    // Summed in 64 bits so that large models do not overflow. With n = 300 and m = 100 the stack
    // starts at 800 entries; 2000 and 500 would give 5000 and are cut to 1000.
    const int64_t wanted = 2 * (static_cast<int64_t>(n) + m);
    growStack(ctx, pd->stack, static_cast<int32_t>(std::min<int64_t>(wanted, kStackGrowth)));

    pd->snapshots = snapshotStoreCreate(ctx);

    pd->fixedRecords = allocFixedVarRecords(ctx, n);
    pd->fixedRecordCapacity = pd->fixedRecords ? n : 0;
    pd->singletonConRecords = newSingletonRecords<SingletonConRecord>(ctx, m);
    pd->forcingRecords = allocForcingRecords(ctx, m);
    pd->doubletonRecords = newBoundRecords<DoubletonRecord>(ctx, m);
    pd->singletonColRecords = allocSingletonColRecords(ctx, n);
    pd->impliedCompRecords = allocImpliedCompRecords(ctx, m);
    pd->simpleSubstRecords = allocSimpleSubstRecords(ctx, m);
    pd->naryRecords = allocNarySubstRecords(ctx, m);
    const int32_t tighten = ctx->effectivePresolveTighten;
    if (tighten == 1 || tighten == 3 || tighten == 4) {
        const int64_t capacity = 2 * static_cast<int64_t>(n);
        // Checked before the cast to 32 bits: 1.2 billion variables would need 2.4 billion
        // records, above INT32_MAX.
        if (capacity > INT32_MAX) reportOutOfMemory(ctx);
        pd->boundRecords = newBoundRecords<VarBoundRecord>(ctx, static_cast<int32_t>(capacity));
        pd->boundRecordCapacity = pd->boundRecords ? static_cast<int32_t>(capacity) : 0;
    }

    resizeDoubleArray(ctx, &pd->objCoef, countOf(n));
    // A separate copy, because reductions move objective coefficients and must not alter the
    // host's gradient. Without a gradient the coefficients stay 0.
    if (ctx->objGrad) std::copy(ctx->objGrad, ctx->objGrad + n, pd->objCoef);

    pd->rowStore = newSparseRowStore(ctx, m, n, ctx->app_nnzJ, ctx->jacValues, ctx->jacIndexVars, ctx->jacIndexCons,
                                     2.0, 4);
    // Built from the row store, which must therefore be complete first.
    pd->columnView = buildColumnView(ctx, pd->rowStore);
    resizeIntArray(ctx, &pd->rowUsed, countOf(m));
    return pd;
}

// Can run ahead of presolveFree, which calls it again; the two store pointers are nulled so that
// they are not released twice.
void freePresolveStores(PresolveData* pd) {
    if (!pd) return;
    freeSparseRowStore(pd->rowStore);
    pd->rowStore = nullptr;
    freeSparseRowStore(pd->columnView);
    pd->columnView = nullptr;
    freeArray(&pd->columnGrowth);
    freeArray(&pd->rowGrowth);
    freeArray(&pd->rowUsed);
    freeArray(&pd->rowActivity);
}

void presolveFree(TX_context*, PresolveData** record) {
    if (!record || !*record) return;
    PresolveData* pd = *record;
    freeStack(&pd->stack);
    // Records with nested arrays are released by their operations' own
    // release functions, which come with them.
    freeRecordArray(&pd->fixedRecords);
    freeRecordArray(&pd->singletonConRecords);
    freeRecordArray(&pd->forcingRecords);
    freeRecordArray(&pd->doubletonRecords);
    freeSingletonColRecords(pd);
    freeRecordArray(&pd->boundRecords);
    freeRecordArray(&pd->coefRecords);
    freeRecordArray(&pd->redundancyRecords);
    freeRecordArray(&pd->impliedCompRecords);
    freeSimpleSubstRecords(pd);
    freeNarySubstRecords(pd);
    freeRecordArray(&pd->impliedEqRecords);
    freeArray(&pd->objCoef);
    snapshotStoreFree(pd->snapshots);
    pd->snapshots = nullptr;
    freePresolveStores(pd);
    // The structure itself goes last, since the steps above read their pointers from it.
    freeArray(record);
}

// The stack keeps only the pointer, so the record must stay at its address until post-solve has
// popped the entry. The result is 0 on every return.
int presolveStackPush(PresolveStack* stack, int32_t type, int32_t recordIndex, void* record) {
    TX_context* ctx = stack->owner;
    // With capacity 1000 and top 999 the next index 1000 does not fit, and the stack grows to
    // 2000.
    if (stack->top + 1 >= stack->capacity) {
        const int32_t capacity = stack->capacity + kStackGrowth;
        if (ctx->options.presolve_dbg >= 2)
            printMessage(ctx, "Increasing presolve stack size from %d to %d\n", stack->capacity, capacity);
        growStack(ctx, stack, capacity);
    }
    // Read only after a possible growth, which may have moved the table of entries.
    PresolveStackEntry* entry = stack->entries[stack->top + 1];
    entry->id = stack->top + 1;
    entry->type = type;
    entry->recordIndex = recordIndex;
    entry->record = record;
    ++stack->top;
    return 0;
}

// Does not test whether the variable is already removed, so call it once per removal; a second
// call would lower pre_n again.
void markVarRemoved(TX_context* ctx, int32_t var, int32_t kind) {
    ctx->removedVar[var] = 1;
    ctx->varRemovalKind[var] = kind;
    --ctx->pre_n;
}

// The same rule holds for constraints and pre_m.
void markConRemoved(TX_context* ctx, int32_t con, int32_t kind) {
    ctx->removedCon[con] = 1;
    ctx->conRemovalKind[con] = kind;
    --ctx->pre_m;
}

// Overwrites an earlier error, so the last call is the one reported.
void setPresolveError(PresolveData* pd, int32_t component, int32_t index, int32_t code, double violation) {
    pd->errComponent = component;
    pd->errIndex = index;
    pd->errCode = code;
    pd->errViolation = violation;
}

FixedVarRecord* allocFixedVarRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<FixedVarRecord>(ctx, count);
}

ForcingRecord* allocForcingRecords(TX_context* ctx, int32_t count) { return newSingletonRecords<ForcingRecord>(ctx, count); }

ImpliedCompRecord* allocImpliedCompRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<ImpliedCompRecord>(ctx, count);
}

// The table is indexed by the kind's number, so its order and the limit 7 must follow the
// constants. Values outside 0 to 6 give "unknown".
const char* conBoundKindName(int32_t kind) {
    static const char* const kNames[] = {"free", "lower", "upper", "range", "equality", "socone", "conetoquad"};
    return kind >= 0 && kind < 7 ? kNames[kind] : "unknown";
}
