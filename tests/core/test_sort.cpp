/*
 * Fixes the results of the sorting routines down to the order of equal keys. Quicksort is not
 * stable, so its arrangement is compared with listed cases and with a simple partitioning written
 * out here, then tried on a million keys for order and recursion depth. The counting sorts and the
 * triplet sort are checked for stability. Companion and permutation arrays give the old index
 * found at a new place, while the triplet positions give the new place of an old index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "core/context.h"
#include "core/sort.h"

namespace {

using I32 = std::vector<int32_t>;
using I64 = std::vector<int64_t>;

TEST(Sort, QuicksortKeepsItsExactOrder) {
    struct QuickCase {
        I32 keys, companion, sortedKeys, sortedCompanion;
    };
    // Four equal keys show the method: the first pass swaps places 0 and 3, then 1 and 2, giving
    // companions 3, 2, 1, 0; each half then swaps its own pair, giving 2, 3, 0, 1.
    const QuickCase cases[] = {
        {{3, 1, 2}, {0, 1, 2}, {1, 2, 3}, {1, 2, 0}},
        {{2, 2, 1}, {0, 1, 2}, {1, 2, 2}, {2, 1, 0}},  // equal keys exchanged by the first partition
        {{5}, {0}, {5}, {0}},
        {{4, 4, 4, 4}, {0, 1, 2, 3}, {4, 4, 4, 4}, {2, 3, 0, 1}},  // every tie is exchanged
    };
    for (const auto& c : cases) {
        I32 keys = c.keys, comp = c.companion;
        quickSortIntIdx(keys.data(), comp.data(), 0, static_cast<int64_t>(keys.size()) - 1);
        EXPECT_EQ(keys, c.sortedKeys);
        EXPECT_EQ(comp, c.sortedCompanion);
    }
    // first >= last does nothing; a sub-range leaves the rest alone.
    I32 keys = {3, 2, 1}, comp = {0, 1, 2};
    quickSortIntIdx(keys.data(), comp.data(), 2, 1);
    EXPECT_EQ(keys, (I32{3, 2, 1}));
    quickSortIntIdx(keys.data(), comp.data(), 1, 2);
    EXPECT_EQ(keys, (I32{3, 1, 2}));
    EXPECT_EQ(comp, (I32{0, 2, 1}));
}

// The plain partitioning, without any shortcut: the order every input must get.
void plainHoare(std::vector<double>& keys, I32& comp, int64_t first, int64_t last) {
    // The left part is sorted by recursion and the loop goes on with the right part. The pivot is
    // copied because a swap can move it.
    while (first < last) {
        const double pivot = keys[first];
        // Both indexes start one place outside because each scan steps before it looks. The pivot
        // at first stops the opening scans, and j ends below last, so both parts are shorter than
        // the range.
        int64_t i = first - 1, j = last + 1;
        for (;;) {
            do --j;
            while (keys[j] > pivot);
            do ++i;
            while (keys[i] < pivot);
            if (i >= j) break;
            std::swap(keys[i], keys[j]);
            std::swap(comp[i], comp[j]);
        }
        plainHoare(keys, comp, first, j);
        first = j + 1;
    }
}

// Small inputs full of ties, runs and monotone stretches: the exact same
// arrangement of keys and companions as the plain partitioning.
TEST(Sort, QuicksortMatchesThePlainPartitioning) {
    std::mt19937 gen(8);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 1 + trial % 40;
        std::vector<double> keys(n);
        // The product is taken before the sum: ranges run 1, 6 and so on up to 31, and a range of
        // 1 makes all drawn keys equal.
        const int range = 1 + trial % 7 * 5;
        for (double& k : keys) k = gen() % range;
        if (trial % 3 == 1) std::sort(keys.begin(), keys.begin() + n / 2);
        if (trial % 3 == 2) std::sort(keys.begin() + n / 3, keys.end(), std::greater<>());
        if (trial % 11 == 0) std::iota(keys.begin(), keys.end(), -n / 2.0);
        // Filling through reverse iterators gives a descending run that ends in 0.5. When trial is
        // a multiple of both 11 and 13, this fill wins.
        if (trial % 13 == 0) std::iota(keys.rbegin(), keys.rend(), 0.5);
        I32 comp(n);
        std::iota(comp.begin(), comp.end(), 0);
        std::vector<double> refKeys = keys;
        I32 refComp = comp;
        plainHoare(refKeys, refComp, 0, n - 1);
        quickSortDoubleIdx(keys.data(), comp.data(), 0, n - 1);
        ASSERT_EQ(keys, refKeys) << "trial " << trial;
        ASSERT_EQ(comp, refComp) << "trial " << trial;
    }
}

// A million descending, ascending and random keys: sorted, companions follow
// their keys, and no recursion blow-up on the ordered inputs.
TEST(Sort, QuicksortLargeInputs) {
    const int32_t n = 1000000;
    std::mt19937 gen(1);
    for (int shape : {0, 1, 2}) {
        std::vector<double> keys(n);
        // Shape 0 falls from n to 1, shape 1 rises from 0, and shape 2 has only 1000 possible
        // values, so its million keys hold many ties.
        for (int32_t i = 0; i < n; ++i) keys[i] = shape == 0 ? n - i : shape == 1 ? i : double(gen() % 1000);
        const std::vector<double> original = keys;
        I32 comp(n);
        std::iota(comp.begin(), comp.end(), 0);
        quickSortDoubleIdx(keys.data(), comp.data(), 0, n - 1);
        ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "shape " << shape;
        for (int32_t i = 0; i < n; i += 997) ASSERT_EQ(original[comp[i]], keys[i]);
    }
    I32 ikeys(n), comp(n);
    for (int32_t i = 0; i < n; ++i) ikeys[i] = n - i;
    std::iota(comp.begin(), comp.end(), 0);
    quickSortIntIdx(ikeys.data(), comp.data(), 0, n - 1);
    EXPECT_TRUE(std::is_sorted(ikeys.begin(), ikeys.end()));
    EXPECT_EQ(comp.front(), n - 1);
    EXPECT_EQ(comp.back(), 0);
}

TEST(Sort, CountingSortsAreStable) {
    {
        const I32 keys = {2, 0, 2, 1};
        I32 sorted(4), perm(4), counts(3);
        // The two keys of 2 sit at indexes 0 and 2 and must keep that order at the end of perm.
        // Three counters cover the key values 0 to 2.
        countingSortInt32(keys.data(), sorted.data(), perm.data(), counts.data(), 3, 4);
        EXPECT_EQ(sorted, (I32{0, 1, 2, 2}));
        EXPECT_EQ(perm, (I32{1, 3, 0, 2}));
    }
    {
        const I32 keys = {2, 0, 2, 1};
        I32 sorted(4);
        I64 perm(4), counts(3);
        countingSortInt(keys.data(), sorted.data(), perm.data(), counts.data(), 3, 4);
        EXPECT_EQ(sorted, (I32{0, 1, 2, 2}));
        EXPECT_EQ(perm, (I64{1, 3, 0, 2}));
        I32 only(4);
        // counts still holds what the call above left, so the routine cannot depend on zeroed
        // counters. The permutation may be null.
        countingSortInt(keys.data(), only.data(), nullptr, counts.data(), 3, 4);
        EXPECT_EQ(only, (I32{0, 1, 2, 2}));
    }
    {
        const I64 keys = {3, 1, 2};
        I64 sorted(3), perm(3), counts(3);
        countingSortLong(nullptr, keys.data(), sorted.data(), perm.data(), counts.data(), 3, 3);
        EXPECT_EQ(sorted, (I64{1, 2, 3}));
        EXPECT_EQ(perm, (I64{1, 2, 0}));
    }
}

TEST(Sort, SparseTriplets) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    {
        I32 rows = {1, 0, 0, 1}, cols = {0, 2, 1, 0};
        std::vector<double> values = {10, 20, 30, 40};
        I64 positions(4, -1);
        const int64_t nnz = 4;
        sortSparseTriplets(ctx, 2, 3, &nnz, rows.data(), cols.data(), values.data(), positions.data());
        EXPECT_EQ(rows, (I32{0, 0, 1, 1}));
        EXPECT_EQ(cols, (I32{1, 2, 0, 0}));
        EXPECT_EQ(values, (std::vector<double>{30, 20, 10, 40}));  // equal entries keep their order
        // Entry 0, at row 1 and column 0, moves to place 2 behind the two entries of row 0, so
        // positions[0] is 2.
        EXPECT_EQ(positions, (I64{2, 1, 0, 3}));
    }
    {
        I32 rows = {1}, cols = {2};
        I64 positions = {-1};
        const int64_t nnz = 1;
        sortSparseTriplets(ctx, 2, 3, &nnz, rows.data(), cols.data(), nullptr, positions.data());
        // With a single entry positions is left as it was, so a caller cannot expect a 0 there.
        EXPECT_EQ(positions[0], -1);
        EXPECT_EQ(rows[0], 1);
    }
    {
        // Random entries agree with a stable sort by (row, column).
        std::mt19937 gen(4);
        const int32_t m = 7, n = 5, nnz = 200;
        I32 rows(nnz), cols(nnz);
        for (int32_t e = 0; e < nnz; ++e) {
            rows[e] = gen() % m;
            cols[e] = gen() % n;
        }
        I32 order(nnz);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int32_t p, int32_t q) {
            return rows[p] != rows[q] ? rows[p] < rows[q] : cols[p] < cols[q];
        });
        std::vector<double> values(nnz);
        // Each value is its entry's original index, so after the sort values[k] must equal
        // order[k], also among duplicates, which 200 entries in 35 cells guarantee.
        std::iota(values.begin(), values.end(), 0.0);
        I64 positions(nnz);
        const int64_t count = nnz;
        const I32 rows0 = rows, cols0 = cols;
        sortSparseTriplets(ctx, m, n, &count, rows.data(), cols.data(), values.data(), positions.data());
        for (int32_t k = 0; k < nnz; ++k) {
            EXPECT_EQ(values[k], order[k]);
            EXPECT_EQ(positions[order[k]], k);
            EXPECT_EQ(rows[k], rows0[order[k]]);
            EXPECT_EQ(cols[k], cols0[order[k]]);
        }
    }
    TXR_free(&ctx);
}

}  // namespace
