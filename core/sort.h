// Sorts with exact, observable orders. The quicksorts are not stable, and their
// arrangement of equal keys is part of their contract (files are written in the
// order they leave); the counting sorts and the triplet sort are stable.
#pragma once

#include <cstdint>

#include "core/context.h"

// Sorts keys[first..last] ascending in place (Hoare partition, first element as
// pivot) and applies every exchange to companion. Recursion depth O(log n).
void quickSortDoubleIdx(double* keys, int32_t* companion, int64_t first, int64_t last);
void quickSortIntIdx(int32_t* keys, int32_t* companion, int64_t first, int64_t last);

// Counting sorts: sortedKeys[k] is the k-th key in order and permutation[k]
// the input index of that element; equal keys keep their input order. counts
// holds one counter per key value.
// Keys in 1..range; the context is not used.
void countingSortLong(TX_context* ctx, const int64_t* keys, int64_t* sortedKeys, int64_t* permutation,
                      int64_t* counts, int32_t range, int64_t count);
// Keys in 0..range-1.
void countingSortInt32(const int32_t* keys, int32_t* sortedKeys, int32_t* permutation, int32_t* counts,
                       int32_t range, int32_t count);
// Keys in 0..range-1; a null permutation produces the sorted keys only.
void countingSortInt(const int32_t* keys, int32_t* sortedKeys, int64_t* permutation, int64_t* counts, int32_t range,
                     int64_t count);

// Sorts the *nnz entries (rows in 0..m-1, columns in 0..n-1) by row, then
// column, in place, moving the values when given; positions[e] receives the new
// place of the entry that stood at e. Fewer than two entries: nothing written.
void sortSparseTriplets(TX_context* ctx, int32_t m, int32_t n, const int64_t* nnz, int32_t* rows, int32_t* cols,
                        double* values, int64_t* positions);
