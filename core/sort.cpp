#include "core/sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/memory.h"
#include "core/vector_kernels.h"

namespace {

template <class K>
bool strictlyAscending(const K* keys, int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
        if (!(keys[i] < keys[i + 1])) return false;
    }
    return true;
}

template <class K>
bool strictlyDescending(const K* keys, int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
        if (!(keys[i] > keys[i + 1])) return false;
    }
    return true;
}

// Hoare partition with the first element as pivot. The scans compare with
// `>` and `<` so that every element swapped behind them stops the next scan:
// no scan leaves [first, last], NaN keys included.
//
// With the first element as pivot, ordered input costs quadratic time. Two
// shortcuts give exactly the partitioning's result on such ranges: a strictly
// ascending range is never exchanged, and distinct keys have only one sorted
// arrangement, so a strictly descending range is simply reversed. Ties and
// NaNs fail both tests and take the partitioning, whose arrangement of equal
// keys is the contract. On unordered ranges the tests stop within a few keys.
template <class K>
void quickSort(K* keys, int32_t* companion, int64_t first, int64_t last) {
    while (first < last) {
        if (strictlyAscending(keys, first, last)) return;
        if (strictlyDescending(keys, first, last)) {
            std::reverse(keys + first, keys + last + 1);
            std::reverse(companion + first, companion + last + 1);
            return;
        }
        const K pivot = keys[first];
        int64_t i = first - 1;
        int64_t j = last + 1;
        for (;;) {
            do --j;
            while (keys[j] > pivot);
            do ++i;
            while (keys[i] < pivot);
            if (i >= j) break;
            std::swap(keys[i], keys[j]);
            std::swap(companion[i], companion[j]);
        }
        // The two parts are sorted independently, so recursing on the shorter
        // one and looping on the longer leaves the result unchanged and keeps
        // the depth logarithmic (sorted and reversed input included).
        if (j - first < last - j) {
            quickSort(keys, companion, first, j);
            first = j + 1;
        } else {
            quickSort(keys, companion, j + 1, last);
            last = j;
        }
    }
}

// counts -> running sums, then placement from the last element to the first so
// that equal keys keep their input order. keyOf maps an element to its slot.
template <class Key, class Perm, class Count, class KeyOf>
void countingSort(const Key* keys, Key* sortedKeys, Perm* permutation, Count* counts, int32_t range, int64_t count,
                  KeyOf keyOf) {
    if (range < 1) return;
    std::memset(counts, 0, static_cast<size_t>(range) * sizeof(Count));
    for (int64_t i = 0; i < count; ++i) ++counts[keyOf(keys[i])];
    for (int32_t v = 1; v < range; ++v) counts[v] += counts[v - 1];
    for (int64_t i = count - 1; i >= 0; --i) {
        Count& c = counts[keyOf(keys[i])];
        sortedKeys[c - 1] = keys[i];
        if (permutation) permutation[c - 1] = static_cast<Perm>(i);
        --c;
    }
}

// Work arrays of the triplet sort: tracked blocks released on every exit,
// an abandoned call included.
template <class T>
struct WorkArray {
    T* data = nullptr;
    WorkArray(TX_context* ctx, int64_t count) {
        resizeByteArray(ctx, &data, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(T)));
    }
    ~WorkArray() { freePointer(&data); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
};

}  // namespace

void quickSortDoubleIdx(double* keys, int32_t* companion, int64_t first, int64_t last) {
    quickSort(keys, companion, first, last);
}

void quickSortIntIdx(int32_t* keys, int32_t* companion, int64_t first, int64_t last) {
    quickSort(keys, companion, first, last);
}

void countingSortLong(TX_context* /*ctx*/, const int64_t* keys, int64_t* sortedKeys, int64_t* permutation,
                      int64_t* counts, int32_t range, int64_t count) {
    countingSort(keys, sortedKeys, permutation, counts, range, count, [](int64_t k) { return k - 1; });
}

void countingSortInt32(const int32_t* keys, int32_t* sortedKeys, int32_t* permutation, int32_t* counts,
                       int32_t range, int32_t count) {
    countingSort(keys, sortedKeys, permutation, counts, range, count, [](int32_t k) { return k; });
}

void countingSortInt(const int32_t* keys, int32_t* sortedKeys, int64_t* permutation, int64_t* counts, int32_t range,
                     int64_t count) {
    countingSort(keys, sortedKeys, permutation, counts, range, count, [](int32_t k) { return k; });
}

void sortSparseTriplets(TX_context* ctx, int32_t m, int32_t n, const int64_t* nnz, int32_t* rows, int32_t* cols,
                        double* values, int64_t* positions) {
    const int64_t count = *nnz;
    if (count < 2) return;
    WorkArray<int64_t> order(ctx, count);  // input index of each place
    WorkArray<int32_t> keyCopy(ctx, count);
    WorkArray<int64_t> counts(ctx, std::max<int64_t>({m, n, 1}));
    WorkArray<int64_t> rowStart(ctx, static_cast<int64_t>(m) + 1);

    // Pass 1, by column: positions keeps the column order.
    countingSortInt(cols, keyCopy.data, order.data, counts.data, n, count);
    copyInt64Array(ctx, count, order.data, 1, positions, 1);

    // Pass 2, stably by row: entries taken in column order fill their row.
    fillInt64Array(ctx, m, 0, counts.data, 1);
    for (int64_t e = 0; e < count; ++e) ++counts.data[rows[e]];
    rowStart.data[0] = 0;
    for (int32_t r = 0; r < m; ++r) rowStart.data[r + 1] = rowStart.data[r] + counts.data[r];
    fillInt64Array(ctx, m, 0, counts.data, 1);  // now: entries placed per row
    for (int64_t k = 0; k < count; ++k) {
        const int32_t r = rows[positions[k]];
        order.data[rowStart.data[r] + counts.data[r]++] = k;
    }
    for (int64_t q = 0; q < count; ++q) order.data[q] = positions[order.data[q]];
    for (int64_t q = 0; q < count; ++q) positions[order.data[q]] = q;

    // Move columns, rows and values to their places.
    copyIntArrayN(ctx, count, cols, 1, keyCopy.data, 1);
    for (int64_t e = 0; e < count; ++e) cols[positions[e]] = keyCopy.data[e];
    copyIntArrayN(ctx, count, rows, 1, keyCopy.data, 1);
    for (int64_t e = 0; e < count; ++e) rows[positions[e]] = keyCopy.data[e];
    if (values) {
        WorkArray<double> valueCopy(ctx, count);
        copyDoubleArray(ctx, count, values, 1, valueCopy.data, 1);
        for (int64_t e = 0; e < count; ++e) values[positions[e]] = valueCopy.data[e];
    }
}
