/*
 * Checks the sparse A'A kernels, sparseATAnnz for the entry count and sparseATA for the triplets,
 * against products formed directly from a dense matrix. A random Dense goes through toCsr, which
 * scrambles column order and splits some entries, and computeAta then runs count, structure and
 * values in that order, because the count sizes the output arrays. The remaining tests call the
 * kernels directly with empty, malformed, unsizable or memory-starved input. They compare return
 * codes and look for sentinel values that must survive in the outputs.
 */
#include <cmath>
#include <limits>

#include "core/guard.h"
#include "linalg/sparse.h"
#include "sparse_fixture.h"

namespace {

// A 0-based CsrMatrix64 built from a dense matrix; columns of each row in a
// shuffled order, some entries split into two duplicates that add up.
struct Csr {
    int32_t rows = 0, cols = 0;
    // ptr starts with the leading 0, so appending one end offset per row yields rows + 1 pointers;
    // row i occupies ptr[i] up to but not including ptr[i + 1].
    std::vector<int64_t> ptr{0}, col;
    std::vector<double> val;
    int64_t nnz() const { return static_cast<int64_t>(val.size()); }
};

Csr toCsr(std::mt19937& rng, const Dense& d) {
    Csr a;
    a.rows = d.rows;
    a.cols = d.cols;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t i = 0; i < d.rows; ++i) {
        const size_t rowFirst = a.val.size();
        for (int32_t j = 0; j < d.cols; ++j) {
            const double v = d.at(i, j);
            if (v == 0.0) continue;
            // About one entry in five is stored as two parts of the same sign. For v = 2 these are
            // 0.5 and 1.5, so a kernel that overwrites instead of adding duplicates gives a wrong
            // product.
            if (u(rng) < 0.2) {
                a.col.push_back(j);
                a.val.push_back(0.25 * v);
                a.col.push_back(j);
                a.val.push_back(0.75 * v);
            } else {
                a.col.push_back(j);
                a.val.push_back(v);
            }
        }
        // Shuffles this row only, from its end backwards. With rowFirst = 4, k = 7 and a draw of
        // 0.5, s is 4 + 1 = 5, so positions 6 and 5 trade places. Rows with fewer than two stored
        // entries skip the loop.
        for (size_t k = a.val.size(); k > rowFirst + 1; --k) {
            const size_t s = rowFirst + static_cast<size_t>(u(rng) * static_cast<double>(k - rowFirst));
            // Column and value must move together, or the entry would change its position in the
            // matrix.
            std::swap(a.col[k - 1], a.col[s]);
            std::swap(a.val[k - 1], a.val[s]);
        }
        a.ptr.push_back(static_cast<int64_t>(a.val.size()));
    }
    return a;
}

struct AtaResult {
    int rcCount = 0, rcStructure = 0, rcValues = 0;
    int64_t count = -1;
    std::vector<int32_t> row, col;
    std::vector<double> val;
};

AtaResult computeAta(TX_context* ctx, const Csr& a) {
    AtaResult r;
    r.rcCount = sparseATAnnz(ctx, a.rows, a.cols, a.nnz(), a.ptr.data(), a.col.data(), &r.count);
    // Without a valid count the arrays cannot be sized: the initial -1 would turn into a huge
    // unsigned length. The two later codes then keep their initial 0, so callers have to check
    // rcCount first.
    if (r.rcCount != 0) return r;
    r.row.assign(r.count, -1);
    r.col.assign(r.count, -1);
    r.val.assign(r.count, 0.0);
    // Structure and values are requested separately, each with null for the outputs it does not
    // fill. The values therefore have to line up with the triplet order of a different call.
    r.rcStructure = sparseATA(ctx, kAtaStructure, a.rows, a.cols, a.nnz(), a.val.data(), a.ptr.data(), a.col.data(),
                              r.row.data(), r.col.data(), nullptr);
    r.rcValues = sparseATA(ctx, kAtaValues, a.rows, a.cols, a.nnz(), a.val.data(), a.ptr.data(), a.col.data(),
                           nullptr, nullptr, r.val.data());
    return r;
}

using SparseAta = SparseFixture;

TEST_F(SparseAta, RowVectorGivesEveryUpperPosition) {
    const double a = 2.0, b = -3.0, c = 5.0;
    Csr m;
    m.rows = 1;
    m.cols = 3;
    m.ptr = {0, 3};
    // The columns are stored out of order on purpose, while the expected triplets are sorted.
    // Three columns sharing the single row give 3 * 4 / 2 = 6 upper positions, with values 4, -6,
    // 10, 9, -15 and 25, all exact in double, so plain equality works.
    m.col = {2, 0, 1};
    m.val = {c, a, b};
    const AtaResult r = computeAta(ctx, m);
    ASSERT_EQ(r.rcCount, 0);
    EXPECT_EQ(r.rcStructure, 0);
    EXPECT_EQ(r.rcValues, 0);
    ASSERT_EQ(r.count, 6);
    EXPECT_EQ(r.row, (std::vector<int32_t>{0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(r.col, (std::vector<int32_t>{0, 1, 2, 1, 2, 2}));
    EXPECT_EQ(r.val, (std::vector<double>{a * a, a * b, a * c, b * b, b * c, c * c}));
}

struct RandomShape {
    int32_t rows, cols;
    double density;
};

// The triplets equal the upper triangle of the dense A'A: rows ascending, columns
// ascending within a row, one entry per position that two columns share a row in.
TEST_F(SparseAta, RandomMatricesEqualTheDenseProduct) {
    // The shapes include tall, wide and very sparse cases. At 12x40 with density 0.05 a column
    // holds 0.6 entries on average, so many columns are empty and must yield no diagonal entry.
    const RandomShape shapes[] = {{1, 1, 1.0},   {5, 3, 0.5},     {3, 8, 0.4},
                                  {30, 20, 0.1}, {12, 40, 0.05}, {60, 25, 0.3}};
    std::mt19937 rng(2024);
    for (const RandomShape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.rows << "x" << s.cols);
        const Dense d = randomDense(rng, s.rows, s.cols, s.density);
        const Csr a = toCsr(rng, d);
        const AtaResult r = computeAta(ctx, a);
        ASSERT_EQ(r.rcCount, 0);
        ASSERT_EQ(r.rcStructure, 0);
        ASSERT_EQ(r.rcValues, 0);

        int64_t expectedCount = 0;
        // Maps each upper position to its triplet index, with -1 for absent. The strict ordering
        // check below also rules out repeated positions, which would overwrite a slot.
        std::vector<int64_t> slot(static_cast<size_t>(s.cols) * s.cols, -1);
        for (int64_t k = 0; k < r.count; ++k) {
            if (k > 0) {
                EXPECT_TRUE(r.row[k - 1] < r.row[k] || (r.row[k - 1] == r.row[k] && r.col[k - 1] < r.col[k])) << k;
            }
            ASSERT_LE(r.row[k], r.col[k]);
            slot[static_cast<size_t>(r.row[k]) * s.cols + r.col[k]] = k;
        }
        for (int32_t i = 0; i < s.cols; ++i)
            for (int32_t j = i; j < s.cols; ++j) {
                double dense = 0.0;
                bool shared = false;
                for (int32_t row = 0; row < s.rows; ++row) {
                    dense += d.at(row, i) * d.at(row, j);
                    // Presence is decided by the pattern, not by the sum: contributions such as 1
                    // and -1 may cancel to zero, yet the position still belongs to the result.
                    shared = shared || (d.at(row, i) != 0.0 && d.at(row, j) != 0.0);
                }
                const int64_t k = slot[static_cast<size_t>(i) * s.cols + j];
                EXPECT_EQ(k >= 0, shared) << i << "," << j;
                if (!shared) continue;
                ++expectedCount;
                EXPECT_NEAR(r.val[k], dense, 1e-12 * (1.0 + std::fabs(dense))) << i << "," << j;
            }
        // Together with the per-position checks, this catches surplus triplets that the slot table
        // alone would hide.
        EXPECT_EQ(r.count, expectedCount);
    }
}

TEST_F(SparseAta, EmptyMatrixWritesNothing) {
    int64_t ptr[3] = {0, 0, 0};
    int64_t count = -1;
    int32_t row = -1;
    double val = -1.0;
    EXPECT_EQ(sparseATAnnz(ctx, 2, 4, 0, ptr, nullptr, &count), 0);
    EXPECT_EQ(count, 0);
    // Zero rows count as empty even though the entry count says 3 and the column array is null.
    // The call must return 0 without reading any column.
    EXPECT_EQ(sparseATAnnz(ctx, 0, 4, 3, ptr, nullptr, &count), 0);
    EXPECT_EQ(sparseATA(ctx, kAtaValues, 2, 0, 0, nullptr, ptr, nullptr, nullptr, nullptr, &val), 0);
    // The same variable serves as row and column output, so a write through either pointer would
    // disturb the -1 checked below.
    EXPECT_EQ(sparseATA(ctx, kAtaStructure, 2, 4, 0, nullptr, ptr, nullptr, &row, &row, nullptr), 0);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(val, -1.0);
}

struct Malformed {
    const char* what;
    int32_t rows, cols;
    int64_t nnz;
    // Kept as vectors so that each case can have its own length; ptr holds rows + 1 offsets except
    // where the row count itself is the invalid part.
    std::vector<int64_t> ptr, col;
};

TEST_F(SparseAta, MalformedMatrixIsRejected) {
    // Each case breaks one rule. In the decreasing case row 1 would run from 2 to 1; in the one
    // beyond the count the last pointer is 3 while only 2 entries are declared.
    const Malformed cases[] = {
        {"column past the end", 2, 3, 3, {0, 2, 3}, {0, 3, 1}},
        {"negative column", 2, 3, 3, {0, 2, 3}, {0, -1, 1}},
        {"decreasing row pointers", 2, 3, 3, {0, 2, 1}, {0, 1, 2}},
        {"row pointers beyond the count", 2, 3, 2, {0, 2, 3}, {0, 1, 2}},
        {"negative row pointer", 1, 3, 2, {-1, 1}, {0, 1}},
        {"negative rows", -1, 3, 1, {0, 1}, {0}},
        {"negative count", 1, 3, -1, {0, 1}, {0}},
    };
    for (const Malformed& m : cases) {
        SCOPED_TRACE(m.what);
        int64_t count = 42;
        EXPECT_EQ(sparseATAnnz(ctx, m.rows, m.cols, m.nnz, m.ptr.data(), m.col.data(), &count), -1);
        EXPECT_EQ(count, 42);
        // Eight slots are enough for any result here, since 3 columns have at most 6 upper
        // positions. The fill values reveal a write made before the rejection.
        std::vector<int32_t> r(8, -1), c(8, -1);
        std::vector<double> v(8, 1.0), values(8, 1.0);
        EXPECT_EQ(sparseATA(ctx, kAtaStructure, m.rows, m.cols, m.nnz, values.data(), m.ptr.data(), m.col.data(),
                            r.data(), c.data(), nullptr),
                  -1);
        EXPECT_EQ(sparseATA(ctx, kAtaValues, m.rows, m.cols, m.nnz, values.data(), m.ptr.data(), m.col.data(),
                            nullptr, nullptr, v.data()),
                  -1);
        EXPECT_EQ(r, std::vector<int32_t>(8, -1));
        EXPECT_EQ(v, std::vector<double>(8, 1.0));
    }
}

// An entry count whose work arrays cannot be sized is out of memory, never a
// wrapped-around allocation.
TEST_F(SparseAta, UnsizableEntryCountIsOutOfMemory) {
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // The row pointers agree with the entry count, so the expected failure is the memory code and
    // not the -1 of a malformed matrix. Since col holds a single element, the call has to give up
    // before it walks the entries.
    const int64_t ptr[2] = {0, huge};
    const int64_t col[1] = {0};
    int64_t count = 42;
    EXPECT_EQ(runArmed(ctx, false, [&] { return sparseATAnnz(ctx, 1, 2, huge, ptr, col, &count); }),
              TX_RC_NO_MEMORY);
    EXPECT_EQ(count, 42);
}

TEST_F(SparseAta, RunningOutOfMemoryAbandonsTheCall) {
    std::mt19937 rng(9);
    const Csr a = toCsr(rng, randomDense(rng, 6, 5, 0.5));
    // Five columns have at most 5 * 6 / 2 = 15 upper positions, so the buffer fits whatever
    // pattern is drawn.
    std::vector<double> v(15);
    // All six limits are expected to fail, which ties the bound to the number of allocations made
    // by the call. A change in the kernel's work arrays may require a different bound.
    for (long failAfter = 0; failAfter < 6; ++failAfter) {
        memorySetFailAfter(failAfter);
        const int rc = runArmed(ctx, false, [&] {
            return sparseATA(ctx, kAtaValues, a.rows, a.cols, a.nnz(), a.val.data(), a.ptr.data(), a.col.data(),
                             nullptr, nullptr, v.data());
        });
        // Lifts the limit before the result is checked, so that later allocations are not affected
        // by it.
        memorySetFailAfter(-1);
        EXPECT_EQ(rc, TX_RC_NO_MEMORY) << failAfter;
    }
}

}  // namespace
