/*
 * Runs each sparse matrix-vector kernel on random matrices and compares the result with a plain
 * dense product. The parameter tuple picks a kernel, an index base and a shape; the test builds a
 * Dense, converts it to the storage that kernel reads, calls it and checks y within a tolerance.
 * Symmetric kernels get a mirrored square matrix but are handed only one copy of each off-diagonal
 * pair. A separate test fixes how coordinate kernels treat entries whose row lies outside the
 * matrix.
 */
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>

#include "linalg/sparse.h"
#include "sparse_fixture.h"

namespace {

// Each value stands for one kernel call in the switch of AgreeWithDenseProduct. A new one also
// needs a name in kernelName, an entry in the instantiation list and, where it applies, a place in
// isSymmetric or isTransposed.
enum class Kernel {
    CsrAx,
    CsrATx,
    CsrSymUpper,
    SymCompressed,
    CoordAx,
    CoordATx,
    Coord64ATx,
    CoordSym,
    CoordSymAdd,
};

// The result becomes part of the generated test names, which GoogleTest restricts to letters,
// digits and underscores, and the names must stay distinct.
const char* kernelName(Kernel k) {
    switch (k) {
        case Kernel::CsrAx: return "CsrAx";
        case Kernel::CsrATx: return "CsrATx";
        case Kernel::CsrSymUpper: return "CsrSymUpper";
        case Kernel::SymCompressed: return "SymCompressed";
        case Kernel::CoordAx: return "CoordAx";
        case Kernel::CoordATx: return "CoordATx";
        case Kernel::Coord64ATx: return "Coord64ATx";
        case Kernel::CoordSym: return "CoordSym";
        case Kernel::CoordSymAdd: return "CoordSymAdd";
    }
    return "?";
}

// For these kernels the test uses a rows x rows matrix and ignores the column count of the shape.
bool isSymmetric(Kernel k) {
    return k == Kernel::CsrSymUpper || k == Kernel::SymCompressed || k == Kernel::CoordSym ||
           k == Kernel::CoordSymAdd;
}
// Decides which dimension sizes x and which sizes y, as well as the direction of the dense
// reference product.
bool isTransposed(Kernel k) { return k == Kernel::CsrATx || k == Kernel::CoordATx || k == Kernel::Coord64ATx; }

struct Shape {
    const char* name;
    int32_t rows;
    int32_t cols;
    double density;
};

// Triplets in shuffled order, some entries split into two duplicates that add up.
struct Triplets {
    std::vector<int32_t> row, col;
    std::vector<double> val;
};

// Lists the nonzeros of d as triplets with base added to both indices. upperOnly keeps j >= i, and
// randomTriangle then moves about half of those entries to the mirrored position, so a symmetric
// kernel has to accept a mix of both triangles.
Triplets toTriplets(std::mt19937& rng, const Dense& d, int32_t base, bool upperOnly, bool randomTriangle) {
    Triplets t;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t i = 0; i < d.rows; ++i) {
        for (int32_t j = upperOnly ? i : 0; j < d.cols; ++j) {
            const double v = d.at(i, j);
            if (v == 0.0) continue;
            int32_t r = i, c = j;
            // The swap happens before the split, so both halves of a duplicate stay in the same
            // triangle. On the diagonal it changes nothing.
            if (randomTriangle && u(rng) < 0.5) std::swap(r, c);
            if (u(rng) < 0.25) {
                t.row.push_back(r + base);
                t.col.push_back(c + base);
                t.val.push_back(v / 3.0);
                t.row.push_back(r + base);
                t.col.push_back(c + base);
                // Taking the remainder instead of two thirds keeps the sum at v up to rounding; v
                // = 1.5 becomes 0.5 and 1.0.
                t.val.push_back(v - v / 3.0);
            } else {
                t.row.push_back(r + base);
                t.col.push_back(c + base);
                t.val.push_back(v);
            }
        }
    }
    // One permutation of indices is shuffled and applied to all three arrays, which keeps every
    // triplet intact.
    std::vector<size_t> order(t.val.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    Triplets s;
    for (size_t k : order) {
        s.row.push_back(t.row[k]);
        s.col.push_back(t.col[k]);
        s.val.push_back(t.val[k]);
    }
    return s;
}

// Compressed rows of the whole matrix, or of one triangle (upper: j >= i; lower: j <= i).
struct Compressed {
    // col64 and col32 hold the same indices in two widths, because the kernels differ in the index
    // type they take.
    std::vector<int64_t> ptr, col64;
    std::vector<int32_t> col32;
    std::vector<double> val;
};

Compressed toCompressed(const Dense& d, int32_t base, int triangle) {
    Compressed c;
    // The pointers carry the base as well. With base 1 and rows of 2 and 1 entries, ptr is 1, 3,
    // 4.
    c.ptr.push_back(base);
    for (int32_t i = 0; i < d.rows; ++i) {
        // Columns of a row in descending order: the kernels must not rely on sorted rows.
        for (int32_t j = d.cols - 1; j >= 0; --j) {
            // triangle is 0 for the whole matrix, positive for the upper and negative for the
            // lower triangle; the diagonal belongs to both.
            if (d.at(i, j) == 0.0 || (triangle > 0 && j < i) || (triangle < 0 && j > i)) continue;
            c.col64.push_back(j + base);
            c.col32.push_back(j + base);
            c.val.push_back(d.at(i, j));
        }
        c.ptr.push_back(static_cast<int64_t>(c.val.size()) + base);
    }
    return c;
}

// The upper triangle of a square d mirrored below the diagonal.
Dense symmetrize(const Dense& d) {
    Dense s(d.rows, d.rows);
    // Only positions with j >= i are read, so whatever d holds below its diagonal is dropped.
    for (int32_t i = 0; i < d.rows; ++i)
        for (int32_t j = i; j < d.rows; ++j) s.at(i, j) = s.at(j, i) = d.at(i, j);
    return s;
}

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of Kernel and Shape.
void PrintTo(Kernel k, std::ostream* os) { *os << kernelName(k); }
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

using ProductCase = std::tuple<Kernel, int32_t, Shape>;

// SparseFixture already derives from Test, so the parameter access is added through the interface
// class; TestWithParam would bring in a second Test base.
struct SparseProducts : SparseFixture, ::testing::WithParamInterface<ProductCase> {};

TEST_P(SparseProducts, AgreeWithDenseProduct) {
    const auto [kernel, base, shape] = GetParam();
    // The seed leaves out the kernel, so CsrAx and CoordAx, for example, see the same matrix and x
    // for a given shape and base. Small with base 1 gives 1234 + 49 + 1 = 1284.
    std::mt19937 rng(1234u + static_cast<unsigned>(shape.rows) * 7u + static_cast<unsigned>(base));
    Dense a = isSymmetric(kernel) ? symmetrize(randomDense(rng, shape.rows, shape.rows, shape.density))
                                  : randomDense(rng, shape.rows, shape.cols, shape.density);

    const int32_t inLen = isTransposed(kernel) ? a.rows : a.cols;
    const int32_t outLen = isTransposed(kernel) ? a.cols : a.rows;
    const std::vector<double> x = randomVector(rng, inLen);
    // Every kernel but the adding one must overwrite y completely.
    const std::vector<double> y0 =
        kernel == Kernel::CoordSymAdd ? randomVector(rng, outLen) : std::vector<double>(outLen, 1e300);

    std::vector<double> expected(outLen, 0.0);
    // The reference uses the full matrix even for symmetric kernels, so one that forgets the
    // mirrored half of a triangle fails.
    for (int32_t i = 0; i < a.rows; ++i)
        for (int32_t j = 0; j < a.cols; ++j) {
            if (isTransposed(kernel))
                expected[j] += a.at(i, j) * x[i];
            else
                expected[i] += a.at(i, j) * x[j];
        }
    if (kernel == Kernel::CoordSymAdd)
        for (int32_t i = 0; i < outLen; ++i) expected[i] += y0[i];

    std::vector<double> y = y0;
    const Compressed full = toCompressed(a, base, 0);
    const int64_t fullNnz = static_cast<int64_t>(full.val.size());
    switch (kernel) {
        case Kernel::CsrAx:
            // The column count comes before the row count in this argument list. The transposed
            // kernels take the same order and still get the dimensions of A, not of A'.
            sparseMatVecMkl(ctx, base, a.cols, a.rows, fullNnz, full.val.data(), full.ptr.data(), full.col64.data(),
                            x.data(), y.data());
            break;
        case Kernel::CsrATx:
            sparseMatTransVecMkl(ctx, base, a.cols, a.rows, fullNnz, full.val.data(), full.ptr.data(),
                                 full.col64.data(), x.data(), y.data());
            break;
        case Kernel::CsrSymUpper: {
            // Only j >= i is stored, so the kernel has to supply the part below the diagonal
            // itself.
            const Compressed up = toCompressed(a, base, 1);
            symSparseMatVecMkl(ctx, base, a.rows, up.val.data(), up.ptr.data(), up.col64.data(), x.data(),
                               y.data());
            break;
        }
        case Kernel::SymCompressed: {
            // This kernel receives the opposite triangle, j <= i, and 32-bit column indices next
            // to 64-bit row pointers.
            const Compressed low = toCompressed(a, base, -1);
            symCsrMatVec(ctx, base, a.rows, low.val.data(), low.ptr.data(), low.col32.data(), x.data(), y.data());
            break;
        }
        case Kernel::CoordAx:
        case Kernel::CoordATx:
        case Kernel::Coord64ATx: {
            const Triplets t = toTriplets(rng, a, base, false, false);
            const int64_t nnz = static_cast<int64_t>(t.val.size());
            if (kernel == Kernel::CoordAx) {
                coordMatVec(ctx, base, a.cols, a.rows, nnz, t.val.data(), t.row.data(), t.col.data(), x.data(),
                            y.data());
            } else if (kernel == Kernel::CoordATx) {
                coordMatTransVec(ctx, base, a.cols, a.rows, nnz, t.val.data(), t.row.data(), t.col.data(),
                                 x.data(), y.data());
            } else {
                // Widens the same triplets to 64-bit indices; the values are shared with the
                // 32-bit variant.
                const std::vector<int64_t> r64(t.row.begin(), t.row.end()), c64(t.col.begin(), t.col.end());
                coordMatTransVec64(ctx, base, a.cols, a.rows, nnz, t.val.data(), r64.data(), c64.data(), x.data(),
                                   y.data());
            }
            break;
        }
        case Kernel::CoordSym:
        case Kernel::CoordSymAdd: {
            // Each off-diagonal pair is listed once, in a random triangle, and must contribute to
            // both y[i] and y[j].
            const Triplets t = toTriplets(rng, a, base, true, true);
            const int64_t nnz = static_cast<int64_t>(t.val.size());
            if (kernel == Kernel::CoordSym)
                symCoordMatVec(ctx, base, a.rows, nnz, t.val.data(), t.row.data(), t.col.data(), x.data(),
                               y.data());
            else
                symCoordMatVecAdd(ctx, base, a.rows, nnz, t.val.data(), t.row.data(), t.col.data(), x.data(),
                                  y.data());
            break;
        }
    }
    // The tolerance is absolute near zero and relative for large results, since duplicates and
    // shuffled order change the rounding.
    for (int32_t i = 0; i < outLen; ++i)
        EXPECT_NEAR(y[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
}

// Empty has density 0 and so no entries, which means a kernel must still write zeros over y.
// Single has density 1, so its one entry is present. The names go into the test names and have to
// be unique.
const Shape kShapes[] = {
    {"Empty", 6, 4, 0.0},
    {"Single", 1, 1, 1.0},
    {"Small", 7, 5, 0.4},
    {"Wide", 9, 31, 0.2},
    {"Larger", 40, 33, 0.15},
};

// Nine kernels, two bases and five shapes make 90 cases.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, SparseProducts,
    ::testing::Combine(::testing::Values(Kernel::CsrAx, Kernel::CsrATx, Kernel::CsrSymUpper, Kernel::SymCompressed,
                                         Kernel::CoordAx, Kernel::CoordATx, Kernel::Coord64ATx, Kernel::CoordSym,
                                         Kernel::CoordSymAdd),
                       ::testing::Values(0, 1), ::testing::ValuesIn(kShapes)),
    [](const ::testing::TestParamInfo<ProductCase>& info) {
        // Builds names such as CsrAx_Base0_Empty, which can be used to select a single case.
        return std::string(kernelName(std::get<0>(info.param))) + "_Base" +
               std::to_string(std::get<1>(info.param)) + "_" + std::get<2>(info.param).name;
    });

using CoordRowLimit = SparseFixture;

// Rows beyond the given row count, and row 0 under base 1, are left out; the
// column indices are not tested.
TEST_F(CoordRowLimit, EntriesOutsideTheRowRangeAreSkipped) {
    // Base 1: entries (1,1)=2, (2,3)=3, (3,2)=5, and (0,1)=7 which lies before the first row.
    const std::vector<int32_t> rows = {1, 2, 3, 0};
    const std::vector<int32_t> cols = {1, 3, 2, 1};
    const std::vector<double> vals = {2.0, 3.0, 5.0, 7.0};
    const std::vector<double> x = {1.0, 10.0, 100.0};

    // Two rows are declared, so (3,2) lies past the end and (0,1) maps to row -1. What remains is
    // 2 * 1 = 2 and 3 * 100 = 300.
    std::vector<double> y(2, -1.0);
    coordMatVec(ctx, 1, 3, 2, 4, vals.data(), rows.data(), cols.data(), x.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{2.0, 300.0}));

    // In the transposed product the row selects the element of xt, which has only two, so using a
    // skipped entry would read outside it. The others give 2 * 1 = 2 in column 1 and 3 * 10 = 30
    // in column 3, and column 2 must be set to 0.
    std::vector<double> yt(3, -1.0);
    const std::vector<double> xt = {1.0, 10.0};
    coordMatTransVec(ctx, 1, 3, 2, 4, vals.data(), rows.data(), cols.data(), xt.data(), yt.data());
    EXPECT_EQ(yt, (std::vector<double>{2.0, 0.0, 30.0}));

    const std::vector<int64_t> rows64(rows.begin(), rows.end()), cols64(cols.begin(), cols.end());
    std::vector<double> yt64(3, -1.0);
    coordMatTransVec64(ctx, 1, 3, 2, 4, vals.data(), rows64.data(), cols64.data(), xt.data(), yt64.data());
    // The 64-bit variant has to skip the same entries, and the small whole numbers allow an exact
    // comparison.
    EXPECT_EQ(yt64, yt);
}

}  // namespace
