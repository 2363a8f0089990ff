// Upper triangle of A'A for A in 0-based compressed rows.
//
// Row i of the result is column i of A paired with every column j >= i:
// through a column-wise copy of A, each row r holding column i contributes
// a_ri * a_rj to entry (i, j). The count, the structure and the values run the
// same walk and sort each row's columns, so separate calls agree entry by entry.
#include <algorithm>
#include <cstddef>

#include "linalg/sparse.h"
#include "linalg/sparse_internal.h"

namespace {

// Row pointers must stay in 0 .. nnz and never decrease; the column indices are
// checked while the column-wise copy is counted.
bool rowPointersValid(int32_t rows, int64_t nnz, const int64_t* rowPtr) {
    if (rowPtr[0] < 0 || rowPtr[rows] > nnz) return false;
    for (int32_t r = 0; r < rows; ++r)
        if (rowPtr[r + 1] < rowPtr[r]) return false;
    return true;
}

// Walks the rows of the result in ascending order; for each calls
// sink(i, columns, count, sums) with the row's columns (ascending when `sorted`)
// and, with `withValues`, the sums indexed by column, which the sink must reset
// to zero. Returns 0, or -1 for a malformed A.
template <bool withValues, class RowSink>
int walkAta(TX_context* ctx, int32_t rows, int32_t columns, int64_t nnz, const double* values,
            const int64_t* rowPtr, const int64_t* colIndex, bool sorted, RowSink&& sink) {
    if (rows < 0 || columns < 0 || nnz < 0) return -1;
    if (rows == 0 || columns == 0 || nnz == 0) return 0;
    if (!rowPointersValid(rows, nnz, rowPtr)) return -1;

    const int64_t first = rowPtr[0];
    const size_t stored = static_cast<size_t>(rowPtr[rows] - first);
    const size_t order = static_cast<size_t>(columns);
    TrackedArray<int64_t> colStart(ctx, order + 1);
    TrackedArray<int32_t> colRows(ctx, stored);
    TrackedArray<double> colValues(ctx, withValues ? stored : 0);

    for (int64_t k = first; k < rowPtr[rows]; ++k) {
        const int64_t c = colIndex[k];
        if (c < 0 || c >= columns) return -1;
        ++colStart[c + 1];
    }
    for (size_t c = 0; c < order; ++c) colStart[c + 1] += colStart[c];
    // Placing advances each start to the next column's start; shift them back after.
    for (int32_t r = 0; r < rows; ++r) {
        for (int64_t k = rowPtr[r]; k < rowPtr[r + 1]; ++k) {
            const int64_t at = colStart[colIndex[k]]++;
            colRows[at] = r;
            if constexpr (withValues) colValues[at] = values[k];
        }
    }
    for (size_t c = order; c > 0; --c) colStart[c] = colStart[c - 1];
    colStart[0] = 0;

    // marker[j] = i + 1 once column j is listed in row i.
    TrackedArray<int32_t> marker(ctx, order);
    TrackedArray<int32_t> rowColumns(ctx, order);
    TrackedArray<double> sums(ctx, withValues ? order : 0);
    for (int32_t i = 0; i < columns; ++i) {
        int32_t listed = 0;
        for (int64_t t = colStart[i]; t < colStart[i + 1]; ++t) {
            const int32_t r = colRows[t];
            for (int64_t k = rowPtr[r]; k < rowPtr[r + 1]; ++k) {
                const int32_t j = static_cast<int32_t>(colIndex[k]);
                if (j < i) continue;
                if (marker[j] != i + 1) {
                    marker[j] = i + 1;
                    rowColumns[listed++] = j;
                }
                if constexpr (withValues) sums[j] += colValues[t] * values[k];
            }
        }
        if (sorted) std::sort(rowColumns.data(), rowColumns.data() + listed);
        sink(i, rowColumns.data(), listed, sums.data());
    }
    return 0;
}

}  // namespace

int sparseATAnnz(TX_context* ctx, int32_t rows, int32_t columns, int64_t nnz, const int64_t* rowPtr,
                 const int64_t* colIndex, int64_t* result) {
    SparseTimerScope timer(ctx, kSlotAtaCount);
    int64_t count = 0;
    const int rc = walkAta<false>(ctx, rows, columns, nnz, nullptr, rowPtr, colIndex, false,
                                  [&](int32_t, const int32_t*, int32_t listed, double*) { count += listed; });
    if (rc == 0) *result = count;
    return rc;
}

int sparseATA(TX_context* ctx, AtaPart part, int32_t rows, int32_t columns, int64_t nnz, const double* values,
              const int64_t* rowPtr, const int64_t* colIndex, int32_t* outRows, int32_t* outCols,
              double* outValues) {
    SparseTimerScope timer(ctx, kSlotAtaProduct);
    int64_t k = 0;
    if (part == kAtaStructure) {
        return walkAta<false>(ctx, rows, columns, nnz, nullptr, rowPtr, colIndex, true,
                              [&](int32_t i, const int32_t* cols, int32_t listed, double*) {
                                  for (int32_t t = 0; t < listed; ++t, ++k) {
                                      outRows[k] = i;
                                      outCols[k] = cols[t];
                                  }
                              });
    }
    if (part == kAtaValues) {
        return walkAta<true>(ctx, rows, columns, nnz, values, rowPtr, colIndex, true,
                             [&](int32_t, const int32_t* cols, int32_t listed, double* sums) {
                                 for (int32_t t = 0; t < listed; ++t, ++k) {
                                     outValues[k] = sums[cols[t]];
                                     sums[cols[t]] = 0.0;
                                 }
                             });
    }
    return 0;
}
