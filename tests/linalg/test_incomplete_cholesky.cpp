// The limited-memory incomplete Cholesky factor: the shift search, the fill
// rule, the triangular solves, the selection and sorts it is built on, and
// the sizes it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "linalg/incomplete_cholesky.h"

namespace {

using Vec = std::vector<double>;

// A symmetric matrix as the routines take it: diagonal, and the strictly lower
// triangle in 1-based compressed columns.
struct Sym {
    int32_t n = 0;
    Vec diag, values;
    std::vector<int64_t> colPtr;
    std::vector<int32_t> rowInd;

    // From a dense row-major matrix: every non-zero below the diagonal.
    static Sym fromDense(int32_t n, const Vec& a) {
        Sym s;
        s.n = n;
        s.colPtr.push_back(1);
        for (int32_t j = 0; j < n; ++j) {
            s.diag.push_back(a[j * n + j]);
            for (int32_t i = j + 1; i < n; ++i)
                if (a[i * n + j] != 0.0) {
                    s.values.push_back(a[i * n + j]);
                    s.rowInd.push_back(i + 1);
                }
            s.colPtr.push_back(static_cast<int64_t>(s.values.size()) + 1);
        }
        return s;
    }
    int64_t nnz() const { return static_cast<int64_t>(values.size()); }
    int64_t columnCount(int32_t j) const { return colPtr[j + 1] - colPtr[j]; }
};

struct Factor {
    Sym L;
    double alpha = 0.0;
    int rc = 0;
};

Factor factor(const Sym& a, int32_t p, double alphaIn = 0.0) {
    Factor f;
    const int32_t n = a.n;
    const size_t room = static_cast<size_t>(a.nnz() + static_cast<int64_t>(n) * p);
    f.L.n = n;
    f.L.diag.assign(static_cast<size_t>(n), 0.0);
    f.L.values.assign(std::max<size_t>(room, 1), 0.0);
    f.L.rowInd.assign(std::max<size_t>(room, 1), 0);
    f.L.colPtr.assign(static_cast<size_t>(n) + 1, 0);
    std::vector<int32_t> iwork(3 * static_cast<size_t>(n) + 1);
    Vec wa1(static_cast<size_t>(n) + 1), wa2(static_cast<size_t>(n) + 1);
    const int64_t nnz = a.nnz();
    f.alpha = alphaIn;
    f.rc = incompleteCholeskyFactor(&n, &nnz, a.values.data(), a.diag.data(), a.colPtr.data(), a.rowInd.data(),
                                    f.L.values.data(), f.L.diag.data(), f.L.colPtr.data(), f.L.rowInd.data(), &p,
                                    &f.alpha, iwork.data(), wa1.data(), wa2.data());
    return f;
}

// L L' as a dense row-major matrix.
Vec product(const Sym& L) {
    const int32_t n = L.n;
    Vec dense(static_cast<size_t>(n) * n, 0.0), out(dense.size(), 0.0);
    for (int32_t j = 0; j < n; ++j) {
        dense[j * n + j] = L.diag[j];
        for (int64_t q = L.colPtr[j] - 1; q < L.colPtr[j + 1] - 1; ++q) dense[(L.rowInd[q] - 1) * n + j] = L.values[q];
    }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < n; ++k) out[i * n + j] += dense[i * n + k] * dense[j * n + k];
    return out;
}

// The 5-point Laplacian of a k x k grid.
Vec laplacian(int32_t k) {
    const int32_t n = k * k;
    Vec a(static_cast<size_t>(n) * n, 0.0);
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t i = r * k + c;
            a[i * n + i] = 4.0;
            if (c + 1 < k) a[i * n + i + 1] = a[(i + 1) * n + i] = -1.0;
            if (r + 1 < k) a[i * n + i + k] = a[(i + k) * n + i] = -1.0;
        }
    return a;
}

void expectRowsAscending(const Sym& L) {
    for (int32_t j = 0; j < L.n; ++j)
        for (int64_t q = L.colPtr[j]; q < L.colPtr[j + 1] - 1; ++q)
            EXPECT_LT(L.rowInd[q - 1], L.rowInd[q]) << "column " << j + 1;
}

// ---- the shift search ----

TEST(IncompleteCholesky, ShiftSearch) {
    // Scaled, [[1, a], [a, 1]] / sqrt(1 + a^2) + alpha I factorises when alpha
    // exceeds (a - 1) / sqrt(1 + a^2) = 3e-6: it fails at 0, succeeds at the
    // bound 1e-3, fails at 1e-3 / 512 and succeeds at twice that.
    const double a = 1.0 + 3e-6 * std::sqrt(1.0 + (1.0 + 3e-6) * (1.0 + 3e-6));
    struct Case {
        const char* name;
        int32_t n;
        Vec dense;
        double alphaIn;
        double alpha;
    };
    const Case cases[] = {
        {"positive diagonal", 3, {4, 0, 0, 0, 9, 0, 0, 0, 1}, 0.0, 0.0},
        {"positive definite", 2, {4, 1, 1, 3}, 0.0, 0.0},
        {"zero diagonal: bound, then twice smaller", 2, {0, 0, 0, 4}, 0.0, 1e-3 / (512.0 * 512.0)},
        {"given bound", 2, {0, 0, 0, 4}, 0.02, 0.02 / (512.0 * 512.0)},
        {"failure at the smaller bound doubles", 2, {1, a, a, 1}, 0.0, 2e-3 / 512.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sym A = Sym::fromDense(c.n, c.dense);
        const Factor f = factor(A, 0, c.alphaIn);
        ASSERT_EQ(f.rc, 0);
        EXPECT_DOUBLE_EQ(f.alpha, c.alpha);
        for (double d : f.L.diag) EXPECT_GT(d, 0.0);
    }
    // Without off-diagonal entries L is the square root of the diagonal.
    const Factor f = factor(Sym::fromDense(3, {4, 0, 0, 0, 9, 0, 0, 0, 1}), 2);
    EXPECT_EQ(f.L.diag, (Vec{2.0, 3.0, 1.0}));
    EXPECT_EQ(f.L.colPtr.back(), 1);
    // A zero pivot takes the final shift: L(1,1) = sqrt(alpha) (no scaling of a zero column).
    const Factor z = factor(Sym::fromDense(2, {0, 0, 0, 4}), 0);
    EXPECT_DOUBLE_EQ(z.L.diag[0], std::sqrt(1e-3 / (512.0 * 512.0)));
}

// ---- the fill rule ----

// With p = n nothing is dropped: L L' = A, and the solves with L and L'
// solve A x = b.
TEST(IncompleteCholesky, FullMemoryIsTheCholeskyFactor) {
    const int32_t k = 4, n = k * k;
    const Vec dense = laplacian(k);
    const Factor f = factor(Sym::fromDense(n, dense), n);
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.alpha, 0.0);
    expectRowsAscending(f.L);
    const Vec LLt = product(f.L);
    for (size_t q = 0; q < dense.size(); ++q) EXPECT_NEAR(LLt[q], dense[q], 1e-12) << q;

    Vec x(static_cast<size_t>(n)), b(static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i) x[i] = std::sin(1.0 + i);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) b[i] += dense[i * n + j] * x[j];
    Vec r = b;
    for (int32_t task : {1, 2})
        incompleteCholeskySolve(&n, f.L.values.data(), f.L.diag.data(), f.L.colPtr.data(), f.L.rowInd.data(),
                                r.data(), &task);
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(r[i], x[i], 1e-12) << i;
    for (int32_t task : {0, 3, -1}) {
        Vec same = b;
        incompleteCholeskySolve(&n, f.L.values.data(), f.L.diag.data(), f.L.colPtr.data(), f.L.rowInd.data(),
                                same.data(), &task);
        EXPECT_EQ(same, b) << "task " << task;
    }
}

// Each column of L keeps at most its count in A plus p entries: with p = 0
// the pattern of A; a column with nothing below the diagonal in A keeps up to
// p of the fill it receives.
TEST(IncompleteCholesky, MemoryBoundsEachColumn) {
    // Arrow: column 1 couples every row, so every later column receives fill.
    const int32_t n = 6;
    Vec dense(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i) dense[i * n + i] = 8.0;
    for (int32_t i = 1; i < n; ++i) dense[i * n] = dense[i] = 1.0;
    const Sym A = Sym::fromDense(n, dense);
    for (int32_t p : {0, 1, 2, n}) {
        SCOPED_TRACE(testing::Message() << "p " << p);
        const Factor f = factor(A, p);
        ASSERT_EQ(f.rc, 0);
        expectRowsAscending(f.L);
        for (int32_t j = 0; j < n; ++j) {
            const int64_t fill = n - 1 - j;  // what an exact factor holds in the column
            EXPECT_EQ(f.L.columnCount(j), std::min<int64_t>(A.columnCount(j) + p, fill)) << "column " << j + 1;
        }
    }
    // The same on a grid, whose fill is irregular.
    const int32_t k = 5;
    const Sym grid = Sym::fromDense(k * k, laplacian(k));
    for (int32_t p : {0, 3}) {
        const Factor f = factor(grid, p);
        ASSERT_EQ(f.rc, 0);
        expectRowsAscending(f.L);
        for (int32_t j = 0; j < grid.n; ++j) EXPECT_LE(f.L.columnCount(j), grid.columnCount(j) + p);
        if (p == 0) {
            for (int32_t j = 0; j < grid.n; ++j) EXPECT_EQ(f.L.columnCount(j), grid.columnCount(j));
        }
    }
}

// Sizes the 32-bit positions of L cannot hold give no factor; n = 0 nothing.
TEST(IncompleteCholesky, RefusedSizes) {
    const int64_t big = int64_t{std::numeric_limits<int32_t>::max()} + 1, small = 10;
    const int32_t n = 3, zero = 0, p = 10, hugeP = 1 << 30;
    double alpha = 0.5;
    struct Case {
        const int32_t* n;
        const int64_t* nnz;
        const int32_t* p;
        int rc;
    };
    for (const Case& c : {Case{&n, &big, &p, -1}, Case{&n, &small, &hugeP, -1}, Case{&zero, &small, &p, 0}}) {
        EXPECT_EQ(incompleteCholeskyFactor(c.n, c.nnz, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, c.p, &alpha, nullptr, nullptr, nullptr),
                  c.rc);
        EXPECT_EQ(alpha, 0.5) << "alpha untouched";
    }
}

// ---- selection and sorts ----

TEST(IncompleteCholesky, PartialSelectAbs) {
    std::mt19937 gen(4);
    // Random magnitudes, few distinct magnitudes (the gathering of equals), signs mixed.
    for (int32_t distinct : {1000, 3, 1}) {
        for (int32_t m : {2, 3, 7, 50, 301}) {
            std::uniform_int_distribution<int32_t> pick(0, distinct - 1);
            Vec x(static_cast<size_t>(m));
            for (double& v : x) v = (pick(gen) + 1) * (gen() % 2 ? 1.0 : -1.0);
            for (int32_t k : {1, m / 2 + 1, m}) {
                SCOPED_TRACE(testing::Message() << "m " << m << " k " << k << " distinct " << distinct);
                std::vector<int32_t> keys(static_cast<size_t>(m));
                for (int32_t i = 0; i < m; ++i) keys[i] = m - i;  // a permutation of 1..m
                partialSelectAbs(&m, x.data(), keys.data(), &k);
                std::vector<int32_t> sorted = keys;
                std::sort(sorted.begin(), sorted.end());
                for (int32_t i = 0; i < m; ++i) ASSERT_EQ(sorted[i], i + 1) << "keys stay a permutation";
                Vec mags(static_cast<size_t>(m));
                for (int32_t i = 0; i < m; ++i) mags[i] = std::fabs(x[keys[i] - 1]);
                Vec all = mags;
                std::nth_element(all.begin(), all.begin() + (k - 1), all.end());
                EXPECT_EQ(mags[k - 1], all[k - 1]) << "the k-th smallest at k";
                for (int32_t i = 0; i < k; ++i) EXPECT_LE(mags[i], mags[k - 1]);
                for (int32_t i = k; i < m; ++i) EXPECT_GE(mags[i], mags[k - 1]);
            }
        }
    }
    // Outside its range the call leaves the keys.
    const Vec x = {3.0, -1.0, 2.0};
    for (auto [m, k] : {std::pair{3, 0}, std::pair{3, 4}, std::pair{1, 1}}) {
        std::vector<int32_t> keys = {1, 2, 3};
        partialSelectAbs(&m, x.data(), keys.data(), &k);
        EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
    }
}

TEST(IncompleteCholesky, Sorts) {
    std::mt19937 gen(9);
    for (int32_t m : {0, 1, 2, 5, 21, 200}) {
        std::vector<int32_t> a(static_cast<size_t>(m));
        for (int32_t& v : a) v = static_cast<int32_t>(gen() % 17) - 8;
        std::vector<int32_t> want = a;
        std::sort(want.begin(), want.end());
        for (auto sort : {&insertionSortInt, &heapSortInt}) {
            std::vector<int32_t> b = a;
            sort(&m, b.data());
            EXPECT_EQ(b, want) << "m " << m;
        }
    }
}

}  // namespace
