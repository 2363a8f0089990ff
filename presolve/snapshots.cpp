/*
 * Writes rows and columns into a journal of two parallel arrays, 32-bit items and 64-bit words,
 * and reads them back by position. A snapshot is built by appending its items and then closing it,
 * which records where it ends and yields its number; nothing else may be appended in between.
 * Variable-bound changes build on this: each record carries the number of a row snapshot and is
 * pushed on the presolve stack, which points into the record array.
 */
#include "presolve/snapshots.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "api/model_instance.h"
#include "core/memory.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/row_store.h"
#include "presolve/substitution_support.h"

namespace {

// Both arrays grow together, so one index addresses an item and its word.
void append(TX_context* ctx, SnapshotStore* store, int32_t item, uint64_t word) {
    pushInt(ctx, store->items, item);
    pushWord(ctx, store->words, word);
}

// Doubles are stored by bit pattern and integers by value. The word does not tell which it is, so
// the reader must choose snapshotWordDouble or snapshotWordInt from the item's place in the
// layout.
uint64_t wordOf(double value) { return std::bit_cast<uint64_t>(value); }
uint64_t wordOf(int64_t value) { return static_cast<uint64_t>(value); }

// Position of variable j in row `row` of the host's merged Jacobian, -1 when
// the row has no entry for it.
int64_t jacobianPosition(const TX_context* ctx, int32_t row, int32_t j) {
    if (!ctx->jacRowStarts || !ctx->jacIndexVars) return -1;
    const int32_t* first = ctx->jacIndexVars + ctx->jacRowStarts[row];
    const int32_t* last = ctx->jacIndexVars + ctx->jacRowStarts[row + 1];
    // The binary search relies on the row's variables being in ascending order. For variables 1,
    // 5, 9 starting at position 4, j = 5 gives 5, while j = 6 lands on 9 and gives -1.
    const int32_t* at = std::lower_bound(first, last, j);
    return at != last && *at == j ? at - ctx->jacIndexVars : -1;
}

bool objectiveTermLinear(const TX_context* ctx, int32_t j) {
    if (isLinearVariable(ctx, j)) return true;
    const ModelInstance* model = ctx->modelInstance;
    return !model || !model->objGradSources || model->objGradSources[j] <= kSourceLinear;
}

}  // namespace

SnapshotStore* snapshotStoreCreate(TX_context* ctx) {
    SnapshotStore* store = nullptr;
    resizeByteArray(ctx, &store, sizeof(SnapshotStore));
    // Frees the half-built store if creating one of the vectors throws; clearing store at the end
    // disarms it.
    struct Release {
        SnapshotStore** slot;
        ~Release() {
            if (*slot) snapshotStoreFree(*slot);
        }
    } release{&store};
    store->items = newIntVector(ctx, 0, 0);
    store->words = newWordVector(ctx, 0, 0);
    store->starts = newIntVector(ctx, 1, 0);
    SnapshotStore* done = store;
    store = nullptr;
    return done;
}

void snapshotStoreFree(SnapshotStore* store) {
    if (!store) return;
    freeIntVector(store->items);
    freeWordVector(store->words);
    freeIntVector(store->starts);
    freeArray(&store);
}

void snapshotRow(TX_context* ctx, PresolveData* pd, int32_t row) {
    const SparseRowStore* store = pd->rowStore;
    SnapshotStore* snap = pd->snapshots;
    // The count is written ahead of the entries, so it must cover exactly those the loop below
    // appends, or a reader would run into the next snapshot.
    const int32_t k = countActiveRowEntries(ctx, store, row, -1);
    append(ctx, snap, row, wordOf(static_cast<int64_t>(k)));
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t var = store->indices[p];
        if (!ctx->removedVar[var]) append(ctx, snap, var, wordOf(store->values[p]));
    }
}

void snapshotColumn(TX_context* ctx, PresolveData* pd, int32_t var) {
    const SparseRowStore* column = pd->columnView;
    SnapshotStore* snap = pd->snapshots;
    const bool linearVar = isLinearVariable(ctx, var);
    if (objectiveTermLinear(ctx, var))
        append(ctx, snap, 1, wordOf(pd->objCoef[var]));
    else
        append(ctx, snap, -1, wordOf(static_cast<int64_t>(var)));

    // The two counts precede the entries in the layout, so the entries are sorted into lists
    // before anything is appended.
    std::vector<int64_t> linear;
    std::vector<std::pair<int32_t, int64_t>> nonlinear;  // (row, Jacobian position)
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var); ++p) {
        const int32_t row = column->indices[p];
        if (ctx->removedCon[row]) continue;
        // An entry with no Jacobian position, be it of a linear variable, a linear row or a row
        // lacking the variable, counts as linear and keeps its stored coefficient. A nonlinear one
        // keeps its position, as its derivative depends on the point.
        const int64_t pos = linearVar || ctx->conType[row] == 1 ? -1 : jacobianPosition(ctx, row, var);
        const bool linearEntry = pos < 0 || (ctx->jacSources && ctx->jacSources[pos] == kSourceLinear);
        if (linearEntry)
            linear.push_back(p);
        else
            nonlinear.emplace_back(row, pos);
    }
    append(ctx, snap, static_cast<int32_t>(linear.size()), wordOf(static_cast<int64_t>(nonlinear.size())));
    for (int64_t p : linear) append(ctx, snap, column->indices[p], wordOf(column->values[p]));
    for (const auto& [row, pos] : nonlinear) append(ctx, snap, row, wordOf(pos));
}

int32_t snapshotClose(TX_context* ctx, SnapshotStore* store) {
    pushInt(ctx, store->starts, static_cast<int32_t>(store->items->size));
    // Starts begins as the single 0, so closing a first snapshot of 3 items makes it 0, 3 and
    // returns 0. Snapshot n spans starts[n] up to starts[n + 1].
    return static_cast<int32_t>(store->starts->size - 2);
}

int64_t snapshotStart(const SnapshotStore* store, int32_t number) { return store->starts->data[number]; }

int32_t snapshotInt(const SnapshotStore* store, int64_t item) { return store->items->data[item]; }

int64_t snapshotWordInt(const SnapshotStore* store, int64_t item) {
    return static_cast<int64_t>(store->words->data[item]);
}

double snapshotWordDouble(const SnapshotStore* store, int64_t item) {
    return std::bit_cast<double>(store->words->data[item]);
}

void pushVarBoundRecord(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, int32_t dir, double newBound,
                        double extra) {
    if (pd->nBoundStrengthened >= pd->boundRecordCapacity) {
        // Capacity grows from 0 through 2, 3, 4 to 6; the minimum of 2 gets it off zero. Growth
        // must come before rec is bound below, since that reference points into the array.
        const int32_t capacity = std::max(2, static_cast<int32_t>(1.5 * pd->boundRecordCapacity));
        resizeByteArray(ctx, &pd->boundRecords, checkedSizeProduct(ctx, countOf(capacity), sizeof(VarBoundRecord)));
        pd->boundRecordCapacity = capacity;
        // The array may have moved: the entries already pushed point into it.
        const PresolveStack* stack = pd->stack;
        for (int32_t k = 0; k <= stack->top; ++k) {
            PresolveStackEntry* entry = stack->entries[k];
            if (entry->type == kOpVarBound) entry->record = &pd->boundRecords[entry->recordIndex];
        }
    }
    VarBoundRecord& rec = pd->boundRecords[pd->nBoundStrengthened];
    // The struct holds extra before newBound, the reverse of the parameter order.
    rec = VarBoundRecord{var, dir, row, extra, newBound, -1};
    // Consecutive changes derived from one row share its snapshot.
    const PresolveStack* stack = pd->stack;
    // Only the top of the stack is compared: once another kind of reduction lies in between, the
    // row may have changed and needs a fresh snapshot.
    if (pd->nBoundStrengthened > 0 && stack->top >= 0 && stack->entries[stack->top]->type == kOpVarBound) {
        const auto* top = static_cast<const VarBoundRecord*>(stack->entries[stack->top]->record);
        if (top->row == row && top->snapshot >= 0) rec.snapshot = top->snapshot;
    }
    if (rec.snapshot < 0) {
        snapshotRow(ctx, pd, row);
        rec.snapshot = snapshotClose(ctx, pd->snapshots);
    }
    presolveStackPush(pd->stack, kOpVarBound, pd->nBoundStrengthened, &rec);
    ++pd->nBoundStrengthened;
}
