// Rows of (index, coefficient) entries with free room behind each row, so
// that presolve can edit a row in place (delete entries, change coefficients,
// add fill-in) without moving the others; and the small growable vectors of
// the snapshot store and the substitutions.
//
// Entries inside a row stay sorted by index when the row came from sorted
// input: every editing operation merges in sorted order. A row that needs
// more room than it has gets it at the next compactRows, between passes; an
// edit beyond a row's room is an internal error, never a write past it.
#pragma once

#include <cstdint>

#include "core/context.h"

struct PresolveData;

struct SparseRowStore {
    int32_t nRows;
    int32_t nCols;  // range of the entries' indices
    int64_t nnz;
    int64_t capacity;
    double growFactor;
    int32_t extraPerRow;
    double* values;    // capacity
    int32_t* indices;  // capacity
    // (start, end) of each row and a sentinel pair: row r occupies slots
    // start..end-1 and may grow up to the next row's start.
    int64_t* ranges;  // 2 * (nRows + 1)
};

inline int64_t rowStart(const SparseRowStore* s, int32_t r) { return s->ranges[2 * static_cast<int64_t>(r)]; }
inline int64_t rowEnd(const SparseRowStore* s, int32_t r) { return s->ranges[2 * static_cast<int64_t>(r) + 1]; }
inline int64_t rowLength(const SparseRowStore* s, int32_t r) { return rowEnd(s, r) - rowStart(s, r); }

// A store of nRows rows. With values (or nnz 0) the nnz triplets, grouped by
// row in increasing row order, are placed in input order; row r then gets
// room trunc(extraPerRow + length x growFactor) when it holds entries or is
// row 0, none otherwise. Without values only the arrays are allocated.
// Capacity = trunc(nnz x growFactor + nRows x extraPerRow).
SparseRowStore* newSparseRowStore(TX_context* ctx, int32_t nRows, int32_t nCols, int64_t nnz, const double* values,
                                  const int32_t* colIndices, const int32_t* rowIndices, double growFactor,
                                  int32_t extraPerRow);
// The transposed store with the same growth settings: one row per column of
// `store`, holding (row index, coefficient) in increasing row order; every
// column gets room, empty ones included.
SparseRowStore* buildColumnView(TX_context* ctx, const SparseRowStore* store);
// NULL does nothing.
void freeSparseRowStore(SparseRowStore* store);

// Empties the row; its slots are abandoned until the next compaction.
void clearStoreRow(SparseRowStore* store, int32_t row);
int64_t rowFreeRoom(const SparseRowStore* store, int32_t row);
// Rebuilds the arrays: every row keeps its entries and gets free room
// max(requested[r], trunc(length x growFactor + extraPerRow)) behind them
// (requested may be NULL); nnz unchanged.
void compactRows(TX_context* ctx, SparseRowStore* store, const int32_t* requested);

// Deletes the entry of column a and adds delta to the entry of column b
// (creating it); an entry whose new magnitude is below tol is deleted.
// Returns the row's new length.
int64_t substituteInRow(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t a, int32_t b, double delta,
                        double tol);
// Adds delta to one column's entry (creating it); deleted below tol.
int64_t addToRowEntry(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t col, double delta, double tol);
// Eliminates column pivotCols[pivotPos] from the row with the pivot row
// (count sorted columns and values): column k of the pivot row becomes
// value_k - (pivotVals[k] / pivotVals[pivotPos]) x c, c being the row's
// coefficient of the pivot column; the pivot column is deleted, results
// below tol are deleted, other columns are unchanged.
int64_t eliminateWithRow(TX_context* ctx, SparseRowStore* store, int32_t row, int32_t pivotPos, double c,
                         int32_t count, const int32_t* pivotCols, const double* pivotVals, double tol);

struct IndexValueList {
    int32_t count;
    int32_t* indices;
    double* values;
};

// Writes the row's entries whose column is neither flagged nor `skipped`
// into the list from its start, in row order; returns how many it wrote. The
// list's count is the caller's, and it must hold the row's length.
int32_t gatherRowEntries(TX_context* ctx, const SparseRowStore* store, int32_t row, IndexValueList* list,
                         const int32_t* flags, int32_t skipped);

// Adds to the room requested for one column of the column view or one row of
// the row store at the next compaction.
void requestColumnRoom(TX_context* ctx, PresolveData* pd, int32_t column, int32_t amount);
void requestRowRoom(TX_context* ctx, PresolveData* pd, int32_t row, int32_t amount);

struct IntVector {
    int32_t* data;
    int64_t size;
    int64_t capacity;
};
struct WordVector {
    uint64_t* data;
    int64_t size;
    int64_t capacity;
};

// `size` elements of `fill`, capacity `size`.
IntVector* newIntVector(TX_context* ctx, int64_t size, int32_t fill);
void freeIntVector(IntVector* vec);
// A full vector grows to capacity 1, else doubles.
void pushInt(TX_context* ctx, IntVector* vec, int32_t value);
WordVector* newWordVector(TX_context* ctx, int64_t size, uint64_t fill);
void freeWordVector(WordVector* vec);
void pushWord(TX_context* ctx, WordVector* vec, uint64_t value);

// count zero-filled entries.
IndexValueList* newIndexValueList(TX_context* ctx, int32_t count);
void freeIndexValueList(IndexValueList* list);
