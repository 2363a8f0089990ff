// Coordinate entries to compressed rows, and the row measures.
#include <gtest/gtest.h>

#include <vector>

#include "core/sparse_convert.h"

namespace {

using I32 = std::vector<int32_t>;
using I64 = std::vector<int64_t>;
using D = std::vector<double>;

// Gives each test its own context, released in the destructor through the pointer's address.
struct SparseConvert : ::testing::Test {
    TX_context* ctx = TXR_new();
    ~SparseConvert() override { TXR_free(&ctx); }

    struct Csr {
        I64 rowStart, perm;
        I32 colIndex;
        int64_t count = -1;
    };
    // Runs one conversion and returns its four outputs by value. The arrays start at -1, a value
    // no expected result holds, so an element left unwritten fails the comparison.
    Csr convert(int32_t m, int32_t n, const I64& rows, const I64& cols) {
        Csr c;
        const size_t nnz = rows.size();
        // One more element than rows, so that row i spans rowStart[i] up to rowStart[i + 1]; with
        // m = 0 a single start of 0 remains.
        c.rowStart.assign(static_cast<size_t>(m) + 1, -1);
        c.colIndex.assign(nnz, -1);
        c.perm.assign(nnz, -1);
        cooToCsr(ctx, 1, m, n, static_cast<int64_t>(nnz), rows.data(), cols.data(), &c.count, c.rowStart.data(),
                 c.colIndex.data(), c.perm.data());
        return c;
    }
};

TEST_F(SparseConvert, RowsAreSortedByColumnWithThePermutationFollowing) {
    struct Case {
        const char* name;
        int32_t m, n;
        I64 rows, cols;
        I64 rowStart;
        I32 colIndex;
        I64 perm;
    };
    // perm[k] is the input position of output entry k. In the first case row 0 holds inputs 1 and
    // 3, both in column 1, and row 1 holds inputs 2 and 0 in columns 0 and 2, hence perm {1, 3, 2,
    // 0}.
    const Case cases[] = {
        // Row 1 arrives unsorted; the duplicate (0, 1) keeps its input order.
        {"duplicates kept", 2, 3, {1, 0, 1, 0}, {2, 1, 0, 1}, {0, 2, 4}, {1, 1, 0, 2}, {1, 3, 2, 0}},
        {"one row out of order", 1, 6, {0, 0, 0}, {1, 5, 3}, {0, 3}, {1, 3, 5}, {0, 2, 1}},
        // A row longer than n: repeated positions within one row.
        {"row longer than n", 2, 2, {1, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 4}, {0, 0, 1, 1}, {3, 1, 0, 2}},
        {"empty rows", 3, 2, {2}, {1}, {0, 0, 0, 1}, {1}, {0}},
        {"no entries", 2, 3, {}, {}, {0, 0, 0}, {}, {}},
        {"no rows", 0, 0, {}, {}, {0}, {}, {}},
    };
    for (const Case& c : cases) {
        const Csr out = convert(c.m, c.n, c.rows, c.cols);
        EXPECT_EQ(out.rowStart, c.rowStart) << c.name;
        EXPECT_EQ(out.colIndex, c.colIndex) << c.name;
        EXPECT_EQ(out.perm, c.perm) << c.name;
        EXPECT_EQ(out.count, static_cast<int64_t>(c.rows.size())) << c.name;
    }
}

TEST_F(SparseConvert, OnlyTheLow32BitsOfAnIndexAreRead) {
    const int64_t high = int64_t{1} << 32;
    // The low halves are rows {1, 0} and columns {2, 1}, so input 1 comes first in the output.
    const Csr out = convert(2, 3, {high + 1, high + 0}, {high + 2, high + 1});
    EXPECT_EQ(out.rowStart, (I64{0, 1, 2}));
    EXPECT_EQ(out.colIndex, (I32{1, 2}));
    EXPECT_EQ(out.perm, (I64{1, 0}));
}

TEST_F(SparseConvert, RowMeasures) {
    D out(2, -1.0);
    // A symmetric matrix stored as its lower triangle: [[3, 4], [4, 0]].
    const D values = {3.0, 4.0};
    const I32 rows = {0, 1}, cols = {0, 0};
    // With the third argument 1 the off-diagonal 4 counts for both rows: row 0 gives sqrt(9 + 16)
    // = 5. With 0 only the stored entries count, giving 3.
    rowTwoNorms(ctx, 0, 1, 2, 2, values.data(), rows.data(), cols.data(), out.data());
    EXPECT_EQ(out, (D{5.0, 4.0}));
    rowTwoNorms(ctx, 0, 0, 2, 2, values.data(), rows.data(), cols.data(), out.data());
    EXPECT_EQ(out, (D{3.0, 4.0}));
    const I32 rows1 = {1, 2}, cols1 = {1, 1};
    rowTwoNorms(ctx, 1, 1, 2, 2, values.data(), rows1.data(), cols1.data(), out.data());
    EXPECT_EQ(out, (D{5.0, 4.0}));

    // Sums of absolute values, 1-based rows; a row without entries sums to 0.
    const D sumValues = {-2.0, 3.0};
    const I32 sumRows = {1, 1};
    // out still holds 5 and 4 from the norms, so the 0 for row 2 has to be written.
    rowAbsSums(ctx, 2, 2, sumValues.data(), sumRows.data(), out.data());
    EXPECT_EQ(out, (D{5.0, 0.0}));
}

}  // namespace
