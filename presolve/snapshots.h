// The append-only journal of rows and columns as they were when a reduction
// was made, which the post-solve handlers read back after later reductions
// have rewritten the stores; and the records of variable-bound changes.
//
// A row snapshot is the items (row, k as a 64-bit word), then k items
// (variable, coefficient bits), one per entry of a variable still in the
// problem. A column snapshot of variable j is (1, objective coefficient bits)
// when j's objective term is linear, else (-1, j); then (L, N); then L linear
// entries (row, coefficient bits) and N nonlinear ones (row, position in the
// host's merged Jacobian). Items are never moved, so snapshot numbers stay
// valid until the record is freed.
#pragma once

#include <cstdint>

#include "core/context.h"

struct PresolveData;
struct SnapshotStore;
struct SparseRowStore;

struct VarBoundRecord {
    int32_t var;
    int32_t dir;   // -1 a lower bound was raised, 1 an upper bound was lowered
    int32_t row;   // the row the new bound came from
    double extra;  // passed by the caller (simple substitution: the kept variable's coefficient)
    double newBound;
    int32_t snapshot;  // number of the row snapshot of row, -1 none
};

// An empty journal whose starts hold the single item 0.
SnapshotStore* snapshotStoreCreate(TX_context* ctx);
// NULL does nothing.
void snapshotStoreFree(SnapshotStore* store);

// Append the items of one snapshot; snapshotClose makes the items appended
// since the last close one snapshot and returns its number.
void snapshotRow(TX_context* ctx, PresolveData* pd, int32_t row);
void snapshotColumn(TX_context* ctx, PresolveData* pd, int32_t var);
int32_t snapshotClose(TX_context* ctx, SnapshotStore* store);
// First item of snapshot `number`.
int64_t snapshotStart(const SnapshotStore* store, int32_t number);
// Reading items back.
int32_t snapshotInt(const SnapshotStore* store, int64_t item);
int64_t snapshotWordInt(const SnapshotStore* store, int64_t item);
double snapshotWordDouble(const SnapshotStore* store, int64_t item);

// Appends the record of a bound change and pushes it (stack type 9). A change
// from the same row as the record on top of the stack shares its row snapshot.
void pushVarBoundRecord(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, int32_t dir, double newBound,
                        double extra);
