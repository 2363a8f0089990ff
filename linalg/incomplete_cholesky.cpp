#include "linalg/incomplete_cholesky.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

constexpr double kDefaultShiftBound = 1e-3;
// A success at the lower bound is retried at bound / 512, then / 512^2.
constexpr double kShiftReduction = 512.0;
constexpr int32_t kMaxAttemptsAtBound = 3;
// Above this many kept entries a column's rows are sorted by heap sort.
constexpr int32_t kInsertionSortLimit = 20;

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

void insertionSortInt(const int32_t* m, int32_t* a) {
    for (int32_t i = 1; i < *m; ++i) {
        const int32_t v = a[i];
        int32_t j = i;
        for (; j > 0 && a[j - 1] > v; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

void heapSortInt(const int32_t* m, int32_t* a) {
    const int32_t count = *m;
    if (count <= 1) return;
    // Max-heap over a[0 .. size-1]; the largest goes to the end each round.
    auto siftDown = [a](int32_t root, int32_t size) {
        const int32_t v = a[root];
        int32_t i = root;
        for (int32_t child = 2 * i + 1; child < size; child = 2 * i + 1) {
            if (child + 1 < size && a[child + 1] > a[child]) ++child;
            if (a[child] <= v) break;
            a[i] = a[child];
            i = child;
        }
        a[i] = v;
    };
    for (int32_t root = count / 2 - 1; root >= 0; --root) siftDown(root, count);
    for (int32_t size = count - 1; size > 0; --size) {
        std::swap(a[0], a[size]);
        siftDown(0, size);
    }
}

void partialSelectAbs(const int32_t* m, const double* x, int32_t* keys, const int32_t* k) {
    const int32_t count = *m, kth = *k;
    if (count <= 1 || kth <= 0 || kth > count) return;
    // 1-based positions into keys; a(i) is the magnitude the position holds.
    auto key = [keys](int32_t i) -> int32_t& { return keys[i - 1]; };
    auto a = [&](int32_t i) { return std::fabs(x[key(i) - 1]); };
    auto swap = [&](int32_t i, int32_t j) { std::swap(key(i), key(j)); };
    auto order = [&](int32_t i, int32_t j) {
        if (a(i) > a(j)) swap(i, j);
    };

    int32_t l = 1, u = count;
    int64_t lc = count, lp = 2 * int64_t{count};
    while (l < u) {
        // Pivot: a median of three positions spread over the interval, moved to l.
        const int32_t p1 = static_cast<int32_t>((3 * int64_t{l} + u) / 4);
        const int32_t p2 = static_cast<int32_t>((int64_t{l} + u) / 2);
        const int32_t p3 = static_cast<int32_t>((int64_t{l} + 3 * int64_t{u}) / 4);
        order(l, p1);
        order(p2, p3);
        if (a(p3) > a(p1)) {
            swap(p3, u);
            order(p2, p3);
        } else {
            swap(p1, u);
            order(l, p1);
        }
        if (a(p1) > a(p3)) {
            if (a(p3) >= a(l)) swap(l, p3);
        } else if (a(p1) >= a(p2)) {
            swap(l, p1);
        } else {
            swap(l, p2);
        }

        // Partition: positions l+1 .. q hold the values below the pivot.
        int32_t q = l;
        for (int32_t i = l + 1; i <= u; ++i)
            if (a(i) < a(l)) {
                ++q;
                swap(q, i);
            }
        swap(l, q);

        if (kth < q) {
            u = q - 1;
        } else if (kth == q) {
            return;
        } else {
            l = q + 1;
            // Slow progress (many equal values): gather the pivot's equals
            // right after it and step over them.
            if (3 * (int64_t{u} - l) > 2 * lp) {
                const double pivot = a(q);
                int32_t place = q;
                for (int32_t i = l; i <= u; ++i)
                    if (a(i) == pivot) {
                        ++place;
                        swap(place, i);
                    }
                l = place + 1;
                if (kth <= place) u = place - 1;
            }
        }
        lp = lc;
        lc = int64_t{u} - l;
    }
}

void incompleteCholeskyCore(const int32_t* n, const int64_t* nnz, double* values, double* diag, int64_t* colPtr,
                            int32_t* rowInd, const int32_t* p, int32_t* info, int32_t* iw1, int32_t* iw2,
                            int32_t* iw3, double* w) {
    const int32_t order = *n;
    const int64_t count = *nnz;
    const int32_t memory = *p;
    // iw1: for a row i >= j, the first column on its list; for a finished
    //      column k < j, the next column on the same list (0 ends a list).
    // iw2: for a finished column k < j, the position of its next unused entry;
    //      for a row i > j, 1 while it is in the current column's pattern.
    // iw3: the rows of the current column's pattern.
    // A finished column and a row still to come never share an index, so
    // each array serves both purposes.
    int32_t* lists = iw1;
    int32_t* next = iw2;
    int32_t* rows = iw3;
    std::fill(lists, lists + order, 0);
    std::fill(next, next + order, 0);

    // Room for L: A moves to the last nnz places.
    const int64_t room = int64_t{order} * memory;
    for (int32_t j = 0; j <= order; ++j) colPtr[j] += room;
    for (int64_t q = count - 1; q >= 0; --q) {
        values[room + q] = values[q];
        rowInd[room + q] = rowInd[q];
    }

    // 1-based helpers over the arrays.
    auto V = [values](int64_t pos) -> double& { return values[pos - 1]; };
    auto Row = [rowInd](int64_t pos) -> int32_t& { return rowInd[pos - 1]; };
    auto W = [w](int32_t i) -> double& { return w[i - 1]; };
    auto List = [lists](int32_t i) -> int32_t& { return lists[i - 1]; };
    auto Next = [next](int32_t i) -> int32_t& { return next[i - 1]; };

    int64_t aStart = colPtr[0];
    colPtr[0] = 1;
    for (int32_t j = 1; j <= order; ++j) {
        const int64_t aEnd = colPtr[j] - 1;
        const int64_t aCount = aEnd - aStart + 1;
        int32_t nlj = 0;
        for (int64_t q = aStart; q <= aEnd; ++q) {
            const int32_t i = Row(q);
            W(i) = V(q);
            rows[nlj++] = i;
            Next(i) = 1;
        }

        if (diag[j - 1] <= 0.0) {
            *info = -j;
            return;
        }
        diag[j - 1] = std::sqrt(diag[j - 1]);

        // The earlier columns with an entry in row j.
        int32_t k = List(j);
        while (k != 0) {
            const int32_t following = List(k);
            int64_t at = Next(k);
            const int64_t kEnd = colPtr[k] - 1;
            const double lval = V(at);
            ++at;
            // k moves on to its next entry's row when entries remain below it.
            Next(k) = static_cast<int32_t>(at);
            if (at < kEnd) {
                const int32_t r = Row(at);
                List(k) = List(r);
                List(r) = k;
            }
            for (int64_t q = at; q <= kEnd; ++q) {
                const int32_t i = Row(q);
                if (Next(i) != 0) {
                    W(i) -= lval * V(q);
                } else {
                    Next(i) = 1;
                    rows[nlj++] = i;
                    W(i) = -lval * V(q);
                }
            }
            k = following;
        }

        const double pivot = diag[j - 1];
        for (int32_t t = 0; t < nlj; ++t) W(rows[t]) /= pivot;

        // Keep the largest entries: A's count plus p of them.
        const int64_t keepLimit = aCount + memory;
        const int32_t mlj = static_cast<int32_t>(std::min<int64_t>(keepLimit, nlj));
        const int32_t kth = nlj - mlj + 1;
        partialSelectAbs(&nlj, w, rows, &kth);
        int32_t* kept = rows + (nlj - mlj);
        if (mlj <= kInsertionSortLimit)
            insertionSortInt(&mlj, kept);
        else
            heapSortInt(&mlj, kept);

        const int64_t lStart = colPtr[j - 1];
        for (int32_t t = 0; t < mlj; ++t) {
            const int32_t i = kept[t];
            V(lStart + t) = W(i);
            Row(lStart + t) = i;
            diag[i - 1] -= W(i) * W(i);
        }
        for (int32_t t = 0; t < nlj; ++t) Next(rows[t]) = 0;
        // A column with one entry changes no later column but that entry's
        // diagonal, done above.
        if (mlj > 1) {
            const int32_t r = Row(lStart);
            List(j) = List(r);
            List(r) = j;
            Next(j) = static_cast<int32_t>(lStart);
        }

        aStart = colPtr[j];
        colPtr[j] = lStart + mlj;
    }
    *info = 0;
}

int incompleteCholeskyFactor(const int32_t* n, const int64_t* nnz, const double* aValues, const double* aDiag,
                             const int64_t* aColPtr, const int32_t* aRowInd, double* lValues, double* lDiag,
                             int64_t* lColPtr, int32_t* lRowInd, const int32_t* p, double* alpha, int32_t* iwork,
                             double* wa1, double* wa2) {
    const int32_t order = *n;
    const int64_t count = *nnz;
    if (order <= 0) return 0;
    // Positions in L are 32-bit; a factor that would not fit is not made.
    if (count < 0 || count > kInt32Max || int64_t{order} * std::max(*p, 0) > kInt32Max - count) return -1;

    // Euclidean norms of the columns, diagonal included.
    for (int32_t i = 0; i < order; ++i) wa1[i] = aDiag[i] * aDiag[i];
    for (int32_t j = 0; j < order; ++j)
        for (int64_t q = aColPtr[j] - 1; q < aColPtr[j + 1] - 1; ++q) {
            const double v = aValues[q] * aValues[q];
            wa1[j] += v;
            wa1[aRowInd[q] - 1] += v;
        }
    for (int32_t i = 0; i < order; ++i) wa1[i] = std::sqrt(wa1[i]);
    // The scaled matrix is D^-1/2 A D^-1/2.
    for (int32_t i = 0; i < order; ++i) wa2[i] = wa1[i] > 0.0 ? 1.0 / std::sqrt(wa1[i]) : 1.0;

    double lowerBound = *alpha > 0.0 ? *alpha : kDefaultShiftBound;
    double shift = 0.0;
    for (int32_t i = 0; i < order; ++i) {
        if (aDiag[i] == 0.0)
            shift = lowerBound;
        else
            shift = std::max(shift, -aDiag[i] * wa2[i] * wa2[i]);
    }
    if (shift > 0.0) shift = std::max(shift, lowerBound);

    int32_t* iw1 = iwork;
    int32_t* iw2 = iwork + order;
    int32_t* iw3 = iwork + 2 * static_cast<ptrdiff_t>(order);
    for (int32_t attempt = 1;;) {
        std::copy(aColPtr, aColPtr + order + 1, lColPtr);
        std::copy(aRowInd, aRowInd + count, lRowInd);
        for (int32_t j = 0; j < order; ++j) {
            lDiag[j] = aDiag[j] * wa2[j] * wa2[j] + shift;
            for (int64_t q = aColPtr[j] - 1; q < aColPtr[j + 1] - 1; ++q)
                lValues[q] = aValues[q] * wa2[j] * wa2[aRowInd[q] - 1];
        }
        int32_t info = 0;
        incompleteCholeskyCore(n, nnz, lValues, lDiag, lColPtr, lRowInd, p, &info, iw1, iw2, iw3, wa1);
        if (info < 0) {
            shift = std::max(2.0 * shift, lowerBound);
        } else if (shift == lowerBound && attempt < kMaxAttemptsAtBound) {
            lowerBound /= kShiftReduction;
            shift = lowerBound;
            ++attempt;
        } else {
            break;
        }
    }

    // Back to A's scale: L = D^1/2 L_scaled.
    for (int32_t i = 0; i < order; ++i) lDiag[i] /= wa2[i];
    for (int32_t j = 0; j < order; ++j)
        for (int64_t q = lColPtr[j] - 1; q < lColPtr[j + 1] - 1; ++q) lValues[q] /= wa2[lRowInd[q] - 1];
    *alpha = shift;
    return 0;
}

void incompleteCholeskySolve(const int32_t* n, const double* lValues, const double* lDiag, const int64_t* lColPtr,
                             const int32_t* lRowInd, double* r, const int32_t* task) {
    const int32_t order = *n;
    if (order <= 0) return;
    if (*task == 1) {
        for (int32_t j = 0; j < order; ++j) {
            r[j] /= lDiag[j];
            const double v = r[j];
            for (int64_t q = lColPtr[j] - 1; q < lColPtr[j + 1] - 1; ++q) r[lRowInd[q] - 1] -= lValues[q] * v;
        }
    } else if (*task == 2) {
        r[order - 1] /= lDiag[order - 1];
        for (int32_t j = order - 2; j >= 0; --j) {
            double t = 0.0;
            for (int64_t q = lColPtr[j] - 1; q < lColPtr[j + 1] - 1; ++q) t += lValues[q] * r[lRowInd[q] - 1];
            r[j] = (r[j] - t) / lDiag[j];
        }
    }
}
