/*
 * Stores sparse rows so that one row can be edited while the others stay put: a row may grow up to
 * the start of the next one. Stores are built from triplets or by transposing another store; the
 * entry edits then all go through mergeIntoRow, which rewrites one row and refuses to pass its
 * limit. Room requests add up in PresolveData, in the form compactRows takes when it rebuilds the
 * arrays. A row store and its column view are separate copies, so the caller has to repeat an edit
 * of one in the other. The vectors and lists at the end are independent of the stores.
 */
#include "presolve/row_store.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"

namespace {

// layOutTriplets takes the result as the whole width of a row, compactRows as free room on top of
// its entries. With extraPerRow 2, growFactor 1.5 and 4 entries it is 8: 4 slots are free after
// the layout, 8 after a compaction. For the layout the result must be at least `length`, which a
// growFactor of 1 or more ensures when extraPerRow is not negative.
int64_t roomFor(const SparseRowStore* s, int64_t length) {
    return static_cast<int64_t>(static_cast<double>(s->extraPerRow) + static_cast<double>(length) * s->growFactor);
}

void setRange(SparseRowStore* s, int32_t r, int64_t start, int64_t end) {
    s->ranges[2 * static_cast<int64_t>(r)] = start;
    s->ranges[2 * static_cast<int64_t>(r) + 1] = end;
}

// nRows and capacity must be set before the call. The extra pair in ranges is the sentinel that
// lets rowStart(s, row + 1) serve as the limit of the last row too.
void allocateStoreArrays(TX_context* ctx, SparseRowStore* s) {
    resizeDoubleArray(ctx, &s->values, countOf(s->capacity));
    resizeIntArray(ctx, &s->indices, countOf(s->capacity));
    resizeInt64Array(ctx, &s->ranges, 2 * (static_cast<int64_t>(s->nRows) + 1));
}

// Places the triplets (grouped by row, rows increasing) as the layout rule says.
void layOutTriplets(TX_context* ctx, SparseRowStore* s, int64_t nnz, const double* values, const int32_t* cols,
                    const int32_t* rows) {
    const int32_t nRows = s->nRows;
    if (nRows == 0) {
        if (nnz > 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        return;
    }
    int32_t current = 0;
    int64_t pos = 0;
    setRange(s, 0, 0, 0);
    // Example with growFactor 1.5, extraPerRow 2 and triplets in rows 0, 0 and 3 of 4: row 0 gets
    // (0, 2) and room up to 5, rows 1 and 2 get (5, 5), row 3 gets (5, 6) and room up to 8, while
    // the capacity is trunc(4.5 + 8) = 12.
    auto closeRow = [&](int32_t until) {
        // Ends the current row and gives the rows before `until` no room.
        const int64_t start = rowStart(s, current);
        setRange(s, current, start, pos);
        const int64_t next = start + roomFor(s, pos - start);
        for (int32_t r = current + 1; r < until; ++r) setRange(s, r, next, next);
        pos = next;
    };
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t r = rows[k];
        // Row order and index ranges are checked, the order of columns inside a row is not: the
        // caller must supply sorted columns for rows that mergeIntoRow will edit.
        if (r < current || r >= nRows || cols[k] < 0 || cols[k] >= s->nCols) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        if (r != current) {
            closeRow(r);
            setRange(s, r, pos, pos);
            current = r;
        }
        if (pos >= s->capacity) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        s->indices[pos] = cols[k];
        s->values[pos] = values ? values[k] : 0.0;
        ++pos;
    }
    closeRow(nRows);
    // Truncating row by row takes no more than truncating the total: two rows of 3 entries at
    // factor 1.5 without extra room take 4 + 4 of 9 slots.
    if (pos > s->capacity) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    // The sentinel stands at the capacity, not at pos, so the last row also owns the leftover
    // slots: 12 - 6 = 6 free ones in the example above.
    setRange(s, nRows, s->capacity, s->capacity);
}

// One change of a merge: add `delta` to column `col`.
struct ColumnChange {
    int32_t col;
    double delta;
};

// Merges sorted changes into the row, deleting column `removed` (or none
// when negative) and changed entries whose magnitude falls below tol.
int64_t mergeIntoRow(TX_context* ctx, SparseRowStore* s, int32_t row, const std::vector<ColumnChange>& changes,
                     int32_t removed, double tol) {
    // A two-way merge that needs strictly increasing columns on both sides; two changes of one
    // column would leave two entries for it. Example: row (1: 2, 4: 3) with changes (2: -1, 4:
    // -3), removed 1 and tol 1e-9 loses column 1, gains 2: -1 and drops column 4, whose sum is 0.
    // Its length becomes 1 and nnz falls by 1.
    const int64_t start = rowStart(s, row);
    const int64_t end = rowEnd(s, row);
    // The result is built aside because fill-in written straight into the row would overwrite
    // entries not yet read. It also leaves the row untouched when the length check below fails.
    std::vector<int32_t> cols;
    std::vector<double> vals;
    cols.reserve(static_cast<size_t>(end - start) + changes.size());
    vals.reserve(cols.capacity());
    int64_t p = start;
    size_t q = 0;
    // The tolerance applies to changed and newly created entries; an entry without a change is
    // kept however small it is.
    auto keepChanged = [&](int32_t col, double value) {
        if (std::fabs(value) >= tol && col != removed) {
            cols.push_back(col);
            vals.push_back(value);
        }
    };
    while (p < end || q < changes.size()) {
        if (q == changes.size() || (p < end && s->indices[p] < changes[q].col)) {
            if (s->indices[p] != removed) {
                cols.push_back(s->indices[p]);
                vals.push_back(s->values[p]);
            }
            ++p;
        } else if (p == end || changes[q].col < s->indices[p]) {
            keepChanged(changes[q].col, changes[q].delta);
            ++q;
        } else {
            keepChanged(s->indices[p], s->values[p] + changes[q].delta);
            ++p;
            ++q;
        }
    }
    const int64_t length = static_cast<int64_t>(cols.size());
    const int64_t limit = rowStart(s, row + 1);
    if (start + length > limit) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    std::copy(cols.begin(), cols.end(), s->indices + start);
    std::copy(vals.begin(), vals.end(), s->values + start);
    // Only the end moves. Slots behind it may hold old entries, which readers skip because they
    // stop at rowEnd.
    s->ranges[2 * static_cast<int64_t>(row) + 1] = start + length;
    s->nnz += length - (end - start);
    return length;
}

// Index nRows is refused as well: the sentinel has a range, but no start behind it that could
// limit an edit.
void checkRow(TX_context* ctx, const SparseRowStore* s, int32_t row) {
    if (row < 0 || row >= s->nRows) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

}  // namespace

void freeSparseRowStore(SparseRowStore* store) {
    if (!store) return;
    freeArray(&store->values);
    freeArray(&store->indices);
    freeArray(&store->ranges);
    freeArray(&store);
}

SparseRowStore* newSparseRowStore(TX_context* ctx, int32_t nRows, int32_t nCols, int64_t nnz, const double* values,
                                  const int32_t* colIndices, const int32_t* rowIndices, double growFactor,
                                  int32_t extraPerRow) {
    RecordUnderConstruction<SparseRowStore, freeSparseRowStore> s(ctx);
    s->nRows = nRows;
    s->nCols = nCols;
    s->growFactor = growFactor;
    s->extraPerRow = extraPerRow;
    s->capacity = static_cast<int64_t>(static_cast<double>(nnz) * growFactor +
                                       static_cast<double>(nRows) * static_cast<double>(extraPerRow));
    allocateStoreArrays(ctx, s.get());
    // With entries announced but no values, the ranges and nnz are not set here; the caller has to
    // fill them before the row accessors mean anything.
    if (values || nnz == 0) {
        layOutTriplets(ctx, s.get(), nnz, values, colIndices, rowIndices);
        s->nnz = nnz;
    }
    return s.release();
}

// A counting sort: the first sweep counts the entries per column, the counts become start
// positions, and the second sweep drops each entry into its column.
SparseRowStore* buildColumnView(TX_context* ctx, const SparseRowStore* store) {
    RecordUnderConstruction<SparseRowStore, freeSparseRowStore> v(ctx);
    v->nRows = store->nCols;
    v->nCols = store->nRows;
    v->growFactor = store->growFactor;
    v->extraPerRow = store->extraPerRow;
    v->nnz = store->nnz;
    v->capacity = static_cast<int64_t>(static_cast<double>(store->nnz) * store->growFactor +
                                       static_cast<double>(v->nRows) * static_cast<double>(store->extraPerRow));
    allocateStoreArrays(ctx, v.get());
    TrackedArray<int64_t> fill(ctx, countOf(v->nRows));
    for (int32_t r = 0; r < store->nRows; ++r)
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p) ++fill[static_cast<size_t>(store->indices[p])];
    int64_t pos = 0;
    for (int32_t j = 0; j < v->nRows; ++j) {
        const int64_t count = fill[static_cast<size_t>(j)];
        setRange(v.get(), j, pos, pos + count);
        // From here on the element holds the column's next write slot instead of its count. With
        // growFactor 1.5 and extraPerRow 1, a first column of 2 entries starts at 0 and the second
        // at trunc(1 + 3) = 4.
        fill[static_cast<size_t>(j)] = pos;
        pos += roomFor(v.get(), count);
    }
    if (pos > v->capacity) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    setRange(v.get(), v->nRows, v->capacity, v->capacity);
    // Visiting the rows in increasing order leaves the row indices in each column sorted, which
    // mergeIntoRow needs to edit the view.
    for (int32_t r = 0; r < store->nRows; ++r) {
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p) {
            const int64_t at = fill[static_cast<size_t>(store->indices[p])]++;
            v->indices[at] = r;
            v->values[at] = store->values[p];
        }
    }
    return v.release();
}

// The row ends up with no room at all, so adding an entry to it fails until compactRows has run.
// As its start moves up to the next row's, the row before it can grow into the released slots:
// with ranges (0, 3), (6, 8) and a next start of 10, clearing the second row raises the free room
// of the first from 3 to 7.
void clearStoreRow(SparseRowStore* store, int32_t row) {
    // Must come before setRange, which overwrites the range the length is read from.
    store->nnz -= rowLength(store, row);
    const int64_t next = rowStart(store, row + 1);
    setRange(store, row, next, next);
}

int64_t rowFreeRoom(const SparseRowStore* store, int32_t row) { return rowStart(store, row + 1) - rowEnd(store, row); }

void compactRows(TX_context* ctx, SparseRowStore* store, const int32_t* requested) {
    const int32_t nRows = store->nRows;
    TrackedArray<int64_t> room(ctx, countOf(nRows));
    int64_t capacity = 0;
    for (int32_t r = 0; r < nRows; ++r) {
        const int64_t length = rowLength(store, r);
        const int64_t wanted = requested ? requested[r] : 0;
        // A request is a minimum, not an addition: if the usual room is 5, a request of 7 gives 7
        // and a request of 3 gives 5. Cleared rows get room again here as well.
        room[static_cast<size_t>(r)] = std::max(wanted, roomFor(store, length));
        capacity += length + room[static_cast<size_t>(r)];
    }
    SparseRowStore fresh{};
    fresh.nRows = nRows;
    fresh.capacity = capacity;
    // The new arrays are complete before the old ones are released, so a failed allocation leaves
    // the store as it was.
    try {
        allocateStoreArrays(ctx, &fresh);
    } catch (...) {
        freeArray(&fresh.values);
        freeArray(&fresh.indices);
        freeArray(&fresh.ranges);
        throw;
    }
    int64_t pos = 0;
    for (int32_t r = 0; r < nRows; ++r) {
        const int64_t length = rowLength(store, r);
        std::copy(store->indices + rowStart(store, r), store->indices + rowEnd(store, r), fresh.indices + pos);
        std::copy(store->values + rowStart(store, r), store->values + rowEnd(store, r), fresh.values + pos);
        setRange(&fresh, r, pos, pos + length);
        pos += length + room[static_cast<size_t>(r)];
    }
    setRange(&fresh, nRows, capacity, capacity);
    // Pointers into the old arrays are invalid from here on. The growth settings stay in `store`;
    // `fresh` never received them.
    freeArray(&store->values);
    freeArray(&store->indices);
    freeArray(&store->ranges);
    store->values = fresh.values;
    store->indices = fresh.indices;
    store->ranges = fresh.ranges;
    store->capacity = capacity;
}

int64_t substituteInRow(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t a, int32_t b, double delta,
                        double tol) {
    checkRow(ctx, store, row);
    // When a and b are the same column, nothing is deleted; passing it as the removed column would
    // throw away the sum just formed.
    return mergeIntoRow(ctx, store, row, {{b, delta}}, a == b ? -1 : a, tol);
}

int64_t addToRowEntry(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t col, double delta, double tol) {
    checkRow(ctx, store, row);
    return mergeIntoRow(ctx, store, row, {{col, delta}}, -1, tol);
}

// The caller supplies c, the row's present coefficient of the pivot column, and a non-zero pivot.
// Example: pivot row 2x + 4y with pivot x and a row 3x + y, so c = 3: y changes by -(4 / 2) * 3 =
// -6 and becomes -5. Right-hand sides are left to the caller.
int64_t eliminateWithRow(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t pivotPos, double c,
                         int32_t count, const int32_t* pivotCols, const double* pivotVals, double tol) {
    checkRow(ctx, store, row);
    if (pivotPos < 0 || pivotPos >= count) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    const double pivot = pivotVals[pivotPos];
    std::vector<ColumnChange> changes;
    changes.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        if (k != pivotPos) changes.push_back({pivotCols[k], -(pivotVals[k] / pivot) * c});
    // The pivot column is deleted by index rather than by subtraction, so rounding cannot leave a
    // remainder of it.
    return mergeIntoRow(ctx, store, row, changes, pivotCols[pivotPos], tol);
}

int32_t gatherRowEntries(TX_context* ctx, const SparseRowStore* store, int32_t row, IndexValueList* list,
                         const int32_t* flags, int32_t skipped) {
    checkRow(ctx, store, row);
    int32_t written = 0;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t col = store->indices[p];
        // A negative `skipped` matches no column, and flags is indexed by column, not by position
        // in the row.
        if (col == skipped || (flags && flags[col])) continue;
        list->indices[written] = col;
        list->values[written] = store->values[p];
        ++written;
    }
    return written;
}

// The counters are created at the first request, one per column, since the rows of the column view
// are columns. Repeated requests add up: 3 and then 4 ask for 7 slots.
void requestColumnRoom(TX_context* ctx, PresolveData* pd, int32_t column, int32_t amount) {
    if (!pd->columnGrowth) resizeIntArray(ctx, &pd->columnGrowth, countOf(pd->columnView->nRows));
    pd->columnGrowth[column] += amount;
}

void requestRowRoom(TX_context* ctx, PresolveData* pd, int32_t row, int32_t amount) {
    if (!pd->rowGrowth) resizeIntArray(ctx, &pd->rowGrowth, countOf(pd->rowStore->nRows));
    pd->rowGrowth[row] += amount;
}

// ---------------------------------------------------------------- vectors

namespace {

// IntVector and WordVector differ only in their element type.
template <class V>
using Element = std::remove_pointer_t<decltype(V::data)>;

template <class V>
void freeVector(V* vec) {
    if (!vec) return;
    freeArray(&vec->data);
    freeArray(&vec);
}

template <class V>
V* newVector(TX_context* ctx, int64_t size, Element<V> fill) {
    RecordUnderConstruction<V, freeVector<V>> vec(ctx);
    // The size is passed in bytes, so the product is checked before it can overflow.
    resizeByteArray(ctx, &vec->data, checkedSizeProduct(ctx, countOf(size), sizeof(Element<V>)));
    vec->size = size < 0 ? 0 : size;
    vec->capacity = vec->size;
    std::fill(vec->data, vec->data + vec->size, fill);
    return vec.release();
}

// Capacity doubles when full.
template <class V>
void pushValue(TX_context* ctx, V* vec, Element<V> value) {
    // Capacities run 1, 2, 4, 8 when starting from an empty vector. Growing may move the data, so
    // pointers into it must not be kept across a push.
    if (vec->size >= vec->capacity) {
        const int64_t capacity = vec->capacity < 1 ? 1 : 2 * vec->capacity;
        resizeByteArray(ctx, &vec->data, checkedSizeProduct(ctx, countOf(capacity), sizeof(Element<V>)));
        std::fill(vec->data + vec->capacity, vec->data + capacity, Element<V>{0});
        vec->capacity = capacity;
    }
    vec->data[vec->size++] = value;
}

}  // namespace

void freeIntVector(IntVector* vec) { freeVector(vec); }
IntVector* newIntVector(TX_context* ctx, int64_t size, int32_t fill) { return newVector<IntVector>(ctx, size, fill); }
void pushInt(TX_context* ctx, IntVector* vec, int32_t value) { pushValue(ctx, vec, value); }

void freeWordVector(WordVector* vec) { freeVector(vec); }
WordVector* newWordVector(TX_context* ctx, int64_t size, uint64_t fill) {
    return newVector<WordVector>(ctx, size, fill);
}
void pushWord(TX_context* ctx, WordVector* vec, uint64_t value) { pushValue(ctx, vec, value); }

void freeIndexValueList(IndexValueList* list) {
    if (!list) return;
    freeArray(&list->indices);
    freeArray(&list->values);
    freeArray(&list);
}

IndexValueList* newIndexValueList(TX_context* ctx, int32_t count) {
    RecordUnderConstruction<IndexValueList, freeIndexValueList> list(ctx);
    // A negative count gives an empty list; both arrays are sized from this corrected value.
    list->count = count < 0 ? 0 : count;
    resizeIntArray(ctx, &list->indices, countOf(list->count));
    resizeDoubleArray(ctx, &list->values, countOf(list->count));
    return list.release();
}
