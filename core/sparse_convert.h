// Coordinate entries to compressed rows, and per-row measures taken straight
// from coordinate entries.
#pragma once

#include <cstdint>

#include "core/context.h"

// The compressed-row pattern of nnz coordinate entries of an m x n matrix
// (0-based indices below 2^31 held in 64-bit arrays): rowStart (m + 1, from
// 0), colIndex (nnz) and perm (nnz), where perm[k] is the coordinate entry at
// compressed place k. With sortRows each row's columns ascend; entries at the
// same position stay adjacent in their input order and are not merged.
// *outCount receives nnz. The caller sizes the outputs.
void cooToCsr(TX_context* ctx, int sortRows, int32_t m, int32_t n, int64_t nnz, const int64_t* rowIndex,
              const int64_t* colIndex, int64_t* outCount, int64_t* rowStart, int32_t* csrColIndex, int64_t* perm);

// out[r - 1] = sum of |value| over the entries of 1-based row r (m rows).
void rowAbsSums(TX_context* ctx, int32_t m, int64_t nnz, const double* values, const int32_t* rowIndex, double* out);

// out[i] = Euclidean norm of row i (m rows), indices 1-based with oneBased.
// With symmetric the entries are one triangle of a symmetric matrix: an
// off-diagonal entry also counts for the row named by its column.
void rowTwoNorms(TX_context* ctx, int oneBased, int symmetric, int32_t m, int64_t nnz, const double* values,
                 const int32_t* rowIndex, const int32_t* colIndex, double* out);
