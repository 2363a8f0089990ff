/*
 * Turns coordinate entries into a compressed-row pattern by counting and placing, and accumulates
 * absolute sums and Euclidean norms per row straight from the entries. In the conversion one pass
 * counts the entries of each row, running sums give the row starts, and a second pass places
 * columns and entry numbers. Rows out of order are then sorted on request, with both arrays
 * rearranged alike. The two measures need no conversion first.
 */
#include "core/sparse_convert.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/memory.h"
#include "core/sort.h"
#include "core/vector_kernels.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Work arrays for sorting rows, made when the first row out of order is met:
// most patterns arrive sorted and need none.
struct RowSortWork {
    TrackedArray<int32_t> columns;  // the row's columns before the sort
    TrackedArray<int32_t> order;    // row-local permutation of the sort
    TrackedArray<int32_t> counts;   // one counter per column value
    TrackedArray<int64_t> perm;     // the row's perm entries before the sort
    RowSortWork(TX_context* ctx, size_t length, size_t n)
        : columns(ctx, length), order(ctx, length), counts(ctx, n), perm(ctx, length) {}
};

bool rowInOrder(const int32_t* cols, int64_t length) {
    for (int64_t k = 1; k < length; ++k)
        if (cols[k] < cols[k - 1]) return false;
    return true;
}

}  // namespace

void cooToCsr(TX_context* ctx, int sortRows, int32_t m, int32_t n, int64_t nnz, const int64_t* rowIndex,
              const int64_t* colIndex, int64_t* outCount, int64_t* rowStart, int32_t* csrColIndex, int64_t* perm) {
    // Only the low 32 bits of an index are read.
    auto rowOf = [&](int64_t e) { return static_cast<int32_t>(rowIndex[e]); };
    // Counts are 64-bit: a row repeating positions may hold more than 2^31 entries.
    TrackedArray<int64_t> count(ctx, std::max<size_t>({countOf(m), countOf(n), 1}));
    // Entries in rows 1, 0, 1 give counts 1 and 2 and row starts 0, 1, 3; the placing pass then
    // writes perm = {1, 0, 2}.
    for (int64_t e = 0; e < nnz; ++e) ++count[static_cast<size_t>(rowOf(e))];
    rowStart[0] = 0;
    int64_t longest = 0;
    for (int32_t r = 0; r < m; ++r) {
        rowStart[r + 1] = rowStart[r] + count[static_cast<size_t>(r)];
        longest = std::max(longest, count[static_cast<size_t>(r)]);
    }
    // The counters start again from zero, now as the number of entries already placed in each row.
    fillInt64Array(ctx, m, 0, count.data(), 1);
    for (int64_t e = 0; e < nnz; ++e) {
        const int32_t r = rowOf(e);
        const int64_t p = rowStart[r] + count[static_cast<size_t>(r)]++;
        csrColIndex[p] = static_cast<int32_t>(colIndex[e]);
        perm[p] = e;
    }

    if (sortRows) {
        std::optional<RowSortWork> work;
        for (int32_t r = 0; r < m; ++r) {
            const int64_t start = rowStart[r];
            const int64_t length = rowStart[r + 1] - start;
            if (length < 2 || rowInOrder(csrColIndex + start, length)) continue;
            // Sized for the longest row and for n columns, so this one allocation serves the later
            // rows as well.
            if (!work) work.emplace(ctx, std::max(countOf(longest), countOf(n)), std::max<size_t>(countOf(n), 1));
            copyIntArrayN(ctx, length, csrColIndex + start, 1, work->columns.data(), 1);
            // The stable sort keeps entries at one position in input order; its range n requires
            // columns in 0..n-1.
            countingSortInt32(work->columns.data(), csrColIndex + start, work->order.data(), work->counts.data(), n,
                              static_cast<int32_t>(length));
            copyInt64Array(ctx, length, perm + start, 1, work->perm.data(), 1);
            // order holds places within the row, so it indexes the saved copy; reading perm itself
            // would pick up entries already overwritten.
            for (int64_t k = 0; k < length; ++k) perm[start + k] = work->perm[static_cast<size_t>(work->order[k])];
        }
    }
    *outCount = nnz;
}

void rowAbsSums(TX_context* ctx, int32_t m, int64_t nnz, const double* values, const int32_t* rowIndex, double* out) {
    fillDoubleArray(ctx, m, 0.0, out, 1);
    for (int64_t e = 0; e < nnz; ++e) out[rowIndex[e] - 1] += std::fabs(values[e]);
}

void rowTwoNorms(TX_context* ctx, int oneBased, int symmetric, int32_t m, int64_t nnz, const double* values,
                 const int32_t* rowIndex, const int32_t* colIndex, double* out) {
    fillDoubleArray(ctx, m, 0.0, out, 1);
    const int32_t base = oneBased ? 1 : 0;
    for (int64_t e = 0; e < nnz; ++e) {
        const double square = values[e] * values[e];
        out[rowIndex[e] - base] += square;
        // A diagonal entry is its own mirror image and must count once; an entry (1, 2) with value
        // 3 adds 9 to both rows.
        if (symmetric && rowIndex[e] != colIndex[e]) out[colIndex[e] - base] += square;
    }
    for (int32_t i = 0; i < m; ++i) out[i] = std::sqrt(out[i]);
}
