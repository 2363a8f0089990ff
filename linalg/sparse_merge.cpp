// Union of two coordinate patterns with summed values. The count, the pattern and
// the values all come from one walk, so a values-only call lands in exactly the
// places of the pattern call and the count always equals the pattern's length.
#include <algorithm>
#include <cstddef>

#include "linalg/sparse.h"
#include "linalg/sparse_internal.h"

namespace {

struct CoordInput {
    int64_t nnz;
    const int32_t* rows;
    const int32_t* cols;
    const double* values;
};

// Row i of a pattern grouped by ascending row is then positions ptr[i] .. ptr[i+1] - 1.
void formRowStarts(const CoordInput& m, int32_t n, int64_t* ptr) {
    for (int64_t k = 0; k < m.nnz; ++k) ++ptr[m.rows[k] + 1];
    for (int32_t i = 0; i < n; ++i) ptr[i + 1] += ptr[i];
}

// Calls sink.rowStart(i, p) before each row and once more with (n, p) at the end,
// sink.entry(p, i, j) for each new position p, and sink.value(p, v) for each
// position's summed value once its row is complete. Returns the number of positions.
template <class Sink>
int64_t walkMerged(TX_context* ctx, int32_t n, const CoordInput& a, const CoordInput& b, bool pattern, bool values,
                   Sink& sink) {
    const size_t order = static_cast<size_t>(n);
    // marker[j] is one more than the last row in which column j was seen, so it
    // needs no clearing between rows.
    TrackedArray<int32_t> marker(ctx, order);
    TrackedArray<int64_t> ptrA(ctx, order + 1);
    TrackedArray<int64_t> ptrB(ctx, order + 1);
    formRowStarts(a, n, ptrA.data());
    formRowStarts(b, n, ptrB.data());
    TrackedArray<int32_t> rowColumns(ctx, values ? order : 0);
    TrackedArray<double> sums(ctx, values ? order : 0);

    int64_t p = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (pattern) sink.rowStart(i, p);
        const int64_t rowFirst = p;
        int32_t listed = 0;
        auto visit = [&](const CoordInput& m, const int64_t* ptr) {
            for (int64_t k = ptr[i]; k < ptr[i + 1]; ++k) {
                const int32_t j = m.cols[k];
                if (marker[j] <= i) {
                    marker[j] = i + 1;
                    if (pattern) sink.entry(p, i, j);
                    if (values) rowColumns[listed++] = j;
                    ++p;
                }
                if (values) sums[j] += m.values[k];
            }
        };
        visit(a, ptrA.data());
        visit(b, ptrB.data());
        for (int32_t t = 0; t < listed; ++t) {
            const int32_t j = rowColumns[t];
            sink.value(rowFirst + t, sums[j]);
            sums[j] = 0.0;
        }
    }
    if (pattern) sink.rowStart(n, p);
    return p;
}

struct CountSink {
    void rowStart(int32_t, int64_t) {}
    void entry(int64_t, int32_t, int32_t) {}
    void value(int64_t, double) {}
};

struct CoordSink {
    int32_t* rows;
    int32_t* cols;
    double* values;
    void rowStart(int32_t, int64_t) {}
    void entry(int64_t p, int32_t i, int32_t j) {
        rows[p] = i;
        cols[p] = j;
    }
    void value(int64_t p, double v) { values[p] = v; }
};

struct CsrSink {
    int64_t* rowPtr;
    int64_t* cols;
    double* values;
    void rowStart(int32_t i, int64_t p) { rowPtr[i] = p; }
    void entry(int64_t p, int32_t, int32_t j) { cols[p] = j; }
    void value(int64_t p, double v) { values[p] = v; }
};

template <class Sink>
int mergeInto(TX_context* ctx, PatternMergeMode mode, int32_t n, const CoordInput& a, const CoordInput& b,
              int64_t outLength, double* outValues, Sink& sink) {
    if (mode != kMergePattern && mode != kMergeValues && mode != kMergeBoth) return 0;
    if (n < 0) return 0;
    const bool values = mode != kMergePattern;
    if (values && outLength > 0) std::fill_n(outValues, outLength, 0.0);
    walkMerged(ctx, n, a, b, mode != kMergeValues, values, sink);
    return 0;
}

}  // namespace

int countMergedNnz(TX_context* ctx, int32_t n, int64_t nnzA, const int32_t* rowsA, const int32_t* colsA,
                   int64_t nnzB, const int32_t* rowsB, const int32_t* colsB, int64_t* result) {
    *result = 0;
    if (n <= 0) return 0;
    CountSink sink;
    *result = walkMerged(ctx, n, {nnzA, rowsA, colsA, nullptr}, {nnzB, rowsB, colsB, nullptr}, false, false, sink);
    return 0;
}

int mergeCoordPatterns(TX_context* ctx, PatternMergeMode mode, int32_t n, int64_t nnzA, const int32_t* rowsA,
                       const int32_t* colsA, const double* valuesA, int64_t nnzB, const int32_t* rowsB,
                       const int32_t* colsB, const double* valuesB, int64_t outLength, int32_t* outRows,
                       int32_t* outCols, double* outValues) {
    CoordSink sink{outRows, outCols, outValues};
    return mergeInto(ctx, mode, n, {nnzA, rowsA, colsA, valuesA}, {nnzB, rowsB, colsB, valuesB}, outLength,
                     outValues, sink);
}

int mergeCoordPatternsCsr(TX_context* ctx, PatternMergeMode mode, int32_t n, int64_t nnzA, const int32_t* rowsA,
                          const int32_t* colsA, const double* valuesA, int64_t nnzB, const int32_t* rowsB,
                          const int32_t* colsB, const double* valuesB, int64_t outLength, int64_t* outRowPtr,
                          int64_t* outCols, double* outValues) {
    CsrSink sink{outRowPtr, outCols, outValues};
    return mergeInto(ctx, mode, n, {nnzA, rowsA, colsA, valuesA}, {nnzB, rowsB, colsB, valuesB}, outLength,
                     outValues, sink);
}
