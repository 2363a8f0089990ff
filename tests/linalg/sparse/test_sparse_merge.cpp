/*
 * Checks the merging of two coordinate patterns into one, in coordinate form and in compressed row
 * form. Pattern supplies the inputs, mergeAll counts the merged entries and then fills both forms
 * into a Merged, and expectMerge compares that with an expected Pattern written by hand or built
 * by referenceMerge. Order matters as much as values: within a row, columns appear as first met in
 * A and then in B, not sorted. Further tests cover an unknown mode and failing allocations.
 */
#include <map>
#include <utility>

#include "core/guard.h"
#include "linalg/sparse.h"
#include "sparse_fixture.h"

namespace {

// A 0-based coordinate pattern grouped by ascending row.
struct Pattern {
    std::vector<int32_t> row, col;
    std::vector<double> val;
    int64_t nnz() const { return static_cast<int64_t>(val.size()); }
    // Appends without sorting or combining, so callers must add rows in ascending order
    // themselves.
    void add(int32_t i, int32_t j, double v) {
        row.push_back(i);
        col.push_back(j);
        val.push_back(v);
    }
};

// Rows in ascending order, columns in any order, duplicates and empty rows included.
Pattern randomPattern(std::mt19937& rng, int32_t n, int maxPerRow) {
    Pattern p;
    std::uniform_int_distribution<int> count(0, maxPerRow);
    std::uniform_int_distribution<int32_t> column(0, n - 1);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // Repeated columns arise by chance, and for n = 1 every entry lands in column 0. A count of 0
    // leaves the row empty.
    for (int32_t i = 0; i < n; ++i)
        for (int k = count(rng); k > 0; --k) p.add(i, column(rng), value(rng));
    return p;
}

// What the merge must produce: per row, first appearance over A then B, summed values.
Pattern referenceMerge(int32_t n, const Pattern& a, const Pattern& b) {
    Pattern out;
    for (int32_t i = 0; i < n; ++i) {
        // The map iterates by column number, so the order of first appearance needs its own list.
        // For A columns 3, 1, 3 and B columns 2, 1 the list becomes 3, 1, 2.
        std::vector<int32_t> order;
        std::map<int32_t, double> sums;
        for (const Pattern* m : {&a, &b})
            for (size_t k = 0; k < m->val.size(); ++k) {
                if (m->row[k] != i) continue;
                // This test has to come before the addition, because sums[...] inserts the column
                // and would make it look already seen.
                if (!sums.count(m->col[k])) order.push_back(m->col[k]);
                sums[m->col[k]] += m->val[k];
            }
        for (int32_t j : order) out.add(i, j, sums[j]);
    }
    return out;
}

struct Merged {
    std::vector<int32_t> row, col;
    std::vector<double> val;
    // Compressed form of the same merge, with n + 1 row pointers and 64-bit columns.
    std::vector<int64_t> csrPtr, csrCol;
    std::vector<double> csrVal;
};

// Runs the count and every mode of both output forms.
Merged mergeAll(TX_context* ctx, int32_t n, const Pattern& a, const Pattern& b) {
    int64_t count = -1;
    EXPECT_EQ(
        countMergedNnz(ctx, n, a.nnz(), a.row.data(), a.col.data(), b.nnz(), b.row.data(), b.col.data(), &count), 0);
    Merged m;
    m.row.assign(count, -1);
    m.col.assign(count, -1);
    // The fills of -1 and 99.0 are values the merge inputs do not produce, so an entry left
    // unwritten shows up in the comparison.
    m.val.assign(count, 99.0);
    m.csrPtr.assign(n + 1, -1);
    m.csrCol.assign(count, -1);
    m.csrVal.assign(count, 99.0);
    // The coordinate form is filled in two steps: first the pattern, then the values with null
    // index outputs. The value call must therefore place its sums in the order the pattern call
    // chose.
    EXPECT_EQ(mergeCoordPatterns(ctx, kMergePattern, n, a.nnz(), a.row.data(), a.col.data(), a.val.data(), b.nnz(),
                                 b.row.data(), b.col.data(), b.val.data(), count, m.row.data(), m.col.data(),
                                 m.val.data()),
              0);
    EXPECT_EQ(mergeCoordPatterns(ctx, kMergeValues, n, a.nnz(), a.row.data(), a.col.data(), a.val.data(), b.nnz(),
                                 b.row.data(), b.col.data(), b.val.data(), count, nullptr, nullptr, m.val.data()),
              0);
    // The compressed form is written by one call that produces pattern and values together.
    EXPECT_EQ(mergeCoordPatternsCsr(ctx, kMergeBoth, n, a.nnz(), a.row.data(), a.col.data(), a.val.data(), b.nnz(),
                                    b.row.data(), b.col.data(), b.val.data(), count, m.csrPtr.data(),
                                    m.csrCol.data(), m.csrVal.data()),
              0);
    return m;
}

// The coordinate form must equal the expected merge; the compressed form must
// hold the same entries in the same order.
void expectMerge(const Merged& m, const Pattern& expected) {
    EXPECT_EQ(m.row, expected.row);
    EXPECT_EQ(m.col, expected.col);
    // A size mismatch ends this helper before the loop indexes past an array, but the calling test
    // carries on.
    ASSERT_EQ(m.val.size(), expected.val.size());
    for (size_t k = 0; k < m.val.size(); ++k) EXPECT_NEAR(m.val[k], expected.val[k], 1e-14) << k;
    ASSERT_EQ(m.csrCol.size(), m.col.size());
    EXPECT_EQ(m.csrPtr.front(), 0);
    EXPECT_EQ(m.csrPtr.back(), static_cast<int64_t>(m.col.size()));
    // The coordinate rows serve as a check on the row pointers: every entry between ptr[i] and
    // ptr[i + 1] must carry row i there.
    for (size_t i = 0; i + 1 < m.csrPtr.size(); ++i)
        for (int64_t k = m.csrPtr[i]; k < m.csrPtr[i + 1]; ++k) {
            EXPECT_EQ(m.row[k], static_cast<int32_t>(i));
            EXPECT_EQ(m.csrCol[k], m.col[k]);
            // Exact equality demands that both forms add duplicates in the same order, while the
            // reference comparison above allows for rounding.
            EXPECT_EQ(m.csrVal[k], m.val[k]);
        }
}

using PatternMerge = SparseFixture;

TEST_F(PatternMerge, IdenticalPatternsKeepTheFirstOrderWithDoubledValues) {
    Pattern a;
    a.add(0, 2, 1.0);
    a.add(0, 0, 2.0);
    a.add(2, 3, 3.0);
    a.add(2, 1, 4.0);
    a.add(3, 3, 5.0);
    // Merging a pattern with itself adds no positions. Row 0 keeps column 2 before column 0, and
    // row 1 stays empty.
    Pattern expected = a;
    for (double& v : expected.val) v *= 2.0;
    expectMerge(mergeAll(ctx, 4, a, a), expected);
}

TEST_F(PatternMerge, RepeatedPositionsBecomeOneSummedEntry) {
    Pattern a, b;
    a.add(0, 1, 1.0);
    a.add(1, 0, 2.0);
    a.add(1, 2, 10.0);
    a.add(1, 0, 20.0);
    a.add(1, 0, 40.0);
    b.add(0, 0, 7.0);
    b.add(1, 2, 100.0);
    b.add(1, 1, 8.0);
    // Row 1 gathers 2 + 20 + 40 = 62 in column 0 and 10 + 100 = 110 in column 2, and column 1,
    // found only in B, comes last. In row 0 the column 0 from B follows column 1 from A although
    // it is smaller.
    Pattern expected;
    expected.add(0, 1, 1.0);
    expected.add(0, 0, 7.0);
    expected.add(1, 0, 62.0);
    expected.add(1, 2, 110.0);
    expected.add(1, 1, 8.0);
    expectMerge(mergeAll(ctx, 3, a, b), expected);
}

TEST_F(PatternMerge, RandomPatternsMatchTheReferenceAndTheCount) {
    std::mt19937 rng(77);
    for (int32_t n : {1, 5, 40, 200}) {
        const Pattern a = randomPattern(rng, n, 4);
        const Pattern b = randomPattern(rng, n, 3);
        SCOPED_TRACE(n);
        expectMerge(mergeAll(ctx, n, a, b), referenceMerge(n, a, b));
        // A pattern merged with an empty one is itself without duplicates.
        expectMerge(mergeAll(ctx, n, a, Pattern{}), referenceMerge(n, a, Pattern{}));
    }
}

TEST_F(PatternMerge, UnknownModeWritesNothing) {
    Pattern a;
    a.add(0, 0, 1.0);
    int32_t r = -1, c = -1;
    double v = 5.0;
    int64_t ptr[2] = {-1, -1}, col = -1;
    // An unknown mode is not an error: both calls return 0 and leave the sentinels alone.
    const auto mode = static_cast<PatternMergeMode>(3);
    EXPECT_EQ(mergeCoordPatterns(ctx, mode, 1, 1, a.row.data(), a.col.data(), a.val.data(), 0, nullptr, nullptr,
                                 nullptr, 1, &r, &c, &v),
              0);
    EXPECT_EQ(mergeCoordPatternsCsr(ctx, mode, 1, 1, a.row.data(), a.col.data(), a.val.data(), 0, nullptr, nullptr,
                                    nullptr, 1, ptr, &col, &v),
              0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(v, 5.0);
    EXPECT_EQ(ptr[0], -1);
    EXPECT_EQ(col, -1);
}

// Each failing work array abandons the call with -503 and frees the ones taken
// before it (the sanitizer build checks for leaks).
TEST_F(PatternMerge, RunningOutOfMemoryAbandonsTheCall) {
    std::mt19937 rng(5);
    const int32_t n = 6;
    const Pattern a = randomPattern(rng, n, 3);
    const Pattern b = randomPattern(rng, n, 3);
    const Pattern expected = referenceMerge(n, a, b);
    // The outputs are sized from the reference, so no counting call is needed before memory is
    // restricted.
    std::vector<int32_t> r(expected.nnz()), c(expected.nnz());
    std::vector<double> v(expected.nnz());
    // Five limits, 0 to 4, must each make the merge fail; the bound depends on how many
    // allocations the merge makes.
    for (long failAfter = 0; failAfter < 5; ++failAfter) {
        memorySetFailAfter(failAfter);
        const int rc = runArmed(ctx, false, [&] {
            return mergeCoordPatterns(ctx, kMergeBoth, n, a.nnz(), a.row.data(), a.col.data(), a.val.data(),
                                      b.nnz(), b.row.data(), b.col.data(), b.val.data(), expected.nnz(), r.data(),
                                      c.data(), v.data());
        });
        memorySetFailAfter(-1);
        EXPECT_EQ(rc, TX_RC_NO_MEMORY) << failAfter;
    }
    int64_t count = 0;
    // The count is tried with one limit only. It stays in force after the call until the fixture's
    // TearDown sets it back to -1.
    memorySetFailAfter(2);
    EXPECT_EQ(runArmed(ctx, false,
                       [&] {
                           return countMergedNnz(ctx, n, a.nnz(), a.row.data(), a.col.data(), b.nnz(),
                                                 b.row.data(), b.col.data(), &count);
                       }),
              TX_RC_NO_MEMORY);
}

}  // namespace
