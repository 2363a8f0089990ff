// Parallel linear rows: rows with the same remaining variables and
// proportional coefficients. Duplicate rows, implied equalities and the
// dependent-row check compare rows through their sides shifted by the row's
// constant and its fixed variables, so that the sides match the coefficients
// of the variables still in the problem.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/memory.h"

struct PresolveData;

// RowSideType: which sides of a row are finite.
constexpr int32_t kRowSideNone = -1;  // removed, free, or two different finite sides
constexpr int32_t kRowSideLower = 1;
constexpr int32_t kRowSideUpper = 2;
constexpr int32_t kRowSideEqual = 4;

// Shifted sides and side types of every constraint (each array m long).
void prepareRowSides(TX_context* ctx, PresolveData* pd, double* U, double* L, int32_t* types);

// The linear rows one operation compares, numbered in constraint order, with
// the columns of their remaining variables in order of first occurrence and
// the transposed copy of those rows (each column's entries in candidate
// order).
struct ParallelRows {
    int32_t candidates = 0;
    int32_t columns = 0;
    TrackedArray<double> U;           // m: shifted sides
    TrackedArray<double> L;           // m
    TrackedArray<int32_t> sides;      // m: RowSideType
    TrackedArray<int32_t> candCon;    // candidate -> constraint
    TrackedArray<int32_t> conCand;    // m: constraint -> candidate, -1 none
    TrackedArray<int64_t> colStarts;  // columns + 1
    TrackedArray<int32_t> entryCand;  // candidate of each entry
    TrackedArray<double> entryCoef;

    // equalities: linear equality rows; otherwise rows with one finite side.
    ParallelRows(TX_context* ctx, PresolveData* pd, bool equalities);
};

constexpr int kGroupDuplicates = 1;
constexpr int kGroupImpliedEqualities = 2;

// Labels the candidates (labels: one per candidate): -1 no partner, else a
// group of at least two. mode kGroupDuplicates groups rows that bound the
// normalised row in the same direction; kGroupImpliedEqualities groups rows
// bounding it from opposite sides at the same value. Returns the next free
// label, or in the implied-equality mode minus the constraint index of the
// later row of a pair whose sides contradict each other (after the message).
int32_t groupParallelRows(TX_context* ctx, ParallelRows& rows, int mode, int32_t* labels);

// The groups of one grouping: labels per candidate and the member count of
// every label. next is what groupParallelRows returned (negative: the
// contradiction it reported, and no sizes).
struct ParallelGroups {
    TrackedArray<int32_t> labels;
    int32_t next;
    TrackedArray<int32_t> sizes;

    ParallelGroups(TX_context* ctx, ParallelRows& rows, int mode);
};

// The coefficient of the row's first variable still in the problem, in
// row-store order (0 when there is none).
double firstRemainingCoef(const TX_context* ctx, const PresolveData* pd, int32_t row);
