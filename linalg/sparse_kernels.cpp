// Sparse matrix-vector products. All run serial loops on the caller's thread and
// allocate nothing; the order of additions into one y entry is not fixed.
#include <algorithm>
#include <atomic>

#include "linalg/sparse.h"
#include "linalg/sparse_internal.h"

#include <omp.h>

#include "core/timers.h"

// With debug 1, outside parallel regions: the slot's time, and the count of
// products the profile report of the debug files shows.
void sparseTimerEdge(TX_context* ctx, SparseTimerSlot slot, bool atExit) {
    if (ctx->options.debug != 1 || omp_in_parallel()) return;
    if (!atExit) {
        startTimer(ctx->timers, slot);
        return;
    }
    stopTimer(ctx->timers, slot);
    SolveCounters& k = ctx->counters;
    decltype(k.matVecProducts)* count = nullptr;
    switch (slot) {
        case kSlotSparseProduct: count = &k.matVecProducts; break;
        case kSlotSparseTransProduct: count = &k.matTransVecProducts; break;
        case kSlotSparseSymProduct: count = &k.symMatVecProducts; break;
        case kSlotAtaProduct: count = &k.ataProducts; break;
        default: return;  // the structure pass of A'A is timed, not counted
    }
    // Host threads may solve on one factorisation at once outside any parallel region.
    std::atomic_ref(*count).fetch_add(1, std::memory_order_relaxed);
}

namespace {

void clearVector(double* y, int32_t length) {
    if (length > 0) std::fill_n(y, length, 0.0);
}

// Products over compressed rows; `Index` is the width of the column indices.
template <bool transpose, bool symmetric, class Index>
void csrAccumulate(int32_t base, int32_t rows, const double* values, const int64_t* rowPtr, const Index* colIndex,
                   const double* x, double* y) {
    for (int32_t i = 0; i < rows; ++i) {
        const int64_t end = rowPtr[i + 1] - base;
        for (int64_t k = rowPtr[i] - base; k < end; ++k) {
            const int64_t j = static_cast<int64_t>(colIndex[k]) - base;
            const double v = values[k];
            if constexpr (transpose) {
                y[j] += v * x[i];
            } else {
                y[i] += v * x[j];
                if (symmetric && j != i) y[j] += v * x[i];
            }
        }
    }
}

// The general coordinate products skip entries whose row lies outside 0 .. rows - 1.
template <bool transpose, class Index>
void coordAccumulate(int32_t base, int32_t rows, int64_t nnz, const double* values, const Index* rowIndex,
                     const Index* colIndex, const double* x, double* y) {
    for (int64_t k = 0; k < nnz; ++k) {
        const int64_t i = static_cast<int64_t>(rowIndex[k]) - base;
        if (i < 0 || i >= rows) continue;
        const int64_t j = static_cast<int64_t>(colIndex[k]) - base;
        if constexpr (transpose)
            y[j] += values[k] * x[i];
        else
            y[i] += values[k] * x[j];
    }
}

// One triangle of a symmetric matrix: off-diagonal entries act in both places.
void symCoordAccumulate(int32_t base, int64_t nnz, const double* values, const int32_t* rowIndex,
                        const int32_t* colIndex, const double* x, double* y) {
    for (int64_t k = 0; k < nnz; ++k) {
        const int64_t i = static_cast<int64_t>(rowIndex[k]) - base;
        const int64_t j = static_cast<int64_t>(colIndex[k]) - base;
        y[i] += values[k] * x[j];
        if (j != i) y[j] += values[k] * x[i];
    }
}

}  // namespace

void sparseMatVecMkl(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                     const double* values, const int64_t* rowPtr, const int64_t* colIndex, const double* x,
                     double* y) {
    SparseTimerScope timer(ctx, kSlotSparseProduct);
    clearVector(y, rows);
    if (columns <= 0 || rows <= 0 || nnz <= 0) return;
    csrAccumulate<false, false>(base, rows, values, rowPtr, colIndex, x, y);
}

void sparseMatTransVecMkl(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                          const double* values, const int64_t* rowPtr, const int64_t* colIndex, const double* x,
                          double* y) {
    SparseTimerScope timer(ctx, kSlotSparseTransProduct);
    clearVector(y, columns);
    if (columns <= 0 || rows <= 0 || nnz <= 0) return;
    csrAccumulate<true, false>(base, rows, values, rowPtr, colIndex, x, y);
}

void symSparseMatVecMkl(TX_context* ctx, int32_t base, int32_t n, const double* values, const int64_t* rowPtr,
                        const int64_t* colIndex, const double* x, double* y) {
    SparseTimerScope timer(ctx, kSlotSparseSymProduct);
    clearVector(y, n);
    if (n <= 0 || rowPtr[n] == 0) return;
    csrAccumulate<false, true>(base, n, values, rowPtr, colIndex, x, y);
}

void symCsrMatVec(TX_context* ctx, int32_t base, int32_t n, const double* values, const int64_t* ptr,
                  const int32_t* index, const double* x, double* y) {
    SparseTimerScope timer(ctx, kSlotSparseSymProduct);
    clearVector(y, n);
    if (n <= 0) return;
    csrAccumulate<false, true>(base, n, values, ptr, index, x, y);
}

void coordMatVec(TX_context* ctx, int32_t base, int32_t, int32_t rows, int64_t nnz, const double* values,
                 const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y) {
    SparseTimerScope timer(ctx, kSlotSparseProduct);
    clearVector(y, rows);
    coordAccumulate<false>(base, rows, nnz, values, rowIndex, colIndex, x, y);
}

void coordMatTransVec(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                      const double* values, const int32_t* rowIndex, const int32_t* colIndex, const double* x,
                      double* y) {
    SparseTimerScope timer(ctx, kSlotSparseTransProduct);
    clearVector(y, columns);
    coordAccumulate<true>(base, rows, nnz, values, rowIndex, colIndex, x, y);
}

void coordMatTransVec64(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                        const double* values, const int64_t* rowIndex, const int64_t* colIndex, const double* x,
                        double* y) {
    SparseTimerScope timer(ctx, kSlotSparseTransProduct);
    clearVector(y, columns);
    coordAccumulate<true>(base, rows, nnz, values, rowIndex, colIndex, x, y);
}

void symCoordMatVec(TX_context* ctx, int32_t base, int32_t n, int64_t nnz, const double* values,
                    const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y) {
    SparseTimerScope timer(ctx, kSlotSparseSymProduct);
    clearVector(y, n);
    symCoordAccumulate(base, nnz, values, rowIndex, colIndex, x, y);
}

void symCoordMatVecAdd(TX_context* ctx, int32_t base, int32_t, int64_t nnz, const double* values,
                       const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y) {
    SparseTimerScope timer(ctx, kSlotSparseSymProduct);
    symCoordAccumulate(base, nnz, values, rowIndex, colIndex, x, y);
}
