// Shared helpers of the QR tests: the LAPACK routines used as the reference,
// column-major matrix helpers and the checks of a factorisation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "linalg/blas_test_util.h"
#include "linalg/qr.h"

extern "C" {
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
void dgeqrfp_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
              int* info);
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info, size_t transLen);
}

namespace qrtest {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;

inline size_t pos(int32_t i, int32_t j, int32_t ld) { return static_cast<size_t>(i) + static_cast<size_t>(j) * ld; }

// m x n matrix with entries in [-1, 1].
inline Vec randomMatrix(blastest::Random& rnd, int32_t m, int32_t n) {
    return rnd.vec(static_cast<size_t>(m) * static_cast<size_t>(n));
}

// op(A) op(B) for column-major A (ar x ac as stored) and B (br x bc as stored).
inline Vec matmul(const Vec& a, int32_t ar, int32_t ac, bool ta, const Vec& b, int32_t br, int32_t bc, bool tb) {
    const int32_t rows = ta ? ac : ar;
    const int32_t inner = ta ? ar : ac;
    const int32_t cols = tb ? br : bc;
    Vec c(static_cast<size_t>(rows) * cols, 0.0);
    for (int32_t j = 0; j < cols; ++j)
        for (int32_t l = 0; l < inner; ++l) {
            const double blj = tb ? b[pos(j, l, br)] : b[pos(l, j, br)];
            for (int32_t i = 0; i < rows; ++i) c[pos(i, j, rows)] += (ta ? a[pos(l, i, ar)] : a[pos(i, l, ar)]) * blj;
        }
    return c;
}

inline double maxAbs(const Vec& v) {
    double r = 0.0;
    for (double x : v) r = std::fmax(r, std::fabs(x));
    return r;
}

inline double maxAbsDiff(const Vec& a, const Vec& b) {
    double r = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) r = std::fmax(r, std::fabs(a[i] - b[i]));
    return r;
}

// Explicit m x m Q from the reflectors of a factored m x n matrix.
inline Vec formFullQ(TX_context* ctx, int32_t m, int32_t n, const Vec& factored, const Vec& tau) {
    const int32_t k = std::min(m, n);
    Vec q(static_cast<size_t>(m) * m, 0.0);
    std::copy(factored.begin(), factored.begin() + static_cast<ptrdiff_t>(m) * k, q.begin());
    Vec work(static_cast<size_t>(32) * std::max(1, m) + 1);
    int32_t info = -99;
    qrFormQ(ctx, m, m, k, q.data(), std::max(1, m), tau.data(), work.data(), static_cast<int32_t>(work.size()),
            &info);
    EXPECT_EQ(info, 0);
    return q;
}

// Checks Q'Q = I, Q R = A P and R(i,i) >= 0 for the factors of a0.
inline void expectValidFactorisation(TX_context* ctx, int32_t m, int32_t n, const Vec& a0, const Vec& factored,
                                     const IVec& jpvt, const Vec& tau, double tol) {
    const Vec q = formFullQ(ctx, m, n, factored, tau);
    Vec qtq = matmul(q, m, m, true, q, m, m, false);
    for (int32_t i = 0; i < m; ++i) qtq[pos(i, i, m)] -= 1.0;
    EXPECT_LE(maxAbs(qtq), tol) << "Q'Q - I, m " << m << " n " << n;

    Vec r(static_cast<size_t>(m) * n, 0.0), ap(r.size());
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i <= std::min(j, m - 1); ++i) r[pos(i, j, m)] = factored[pos(i, j, m)];
        for (int32_t i = 0; i < m; ++i) ap[pos(i, j, m)] = a0[pos(i, jpvt[j] - 1, m)];
    }
    for (int32_t i = 0; i < std::min(m, n); ++i) EXPECT_GE(r[pos(i, i, m)], 0.0) << "R(" << i << "," << i << ")";
    EXPECT_LE(maxAbsDiff(matmul(q, m, m, false, r, m, n, false), ap), tol * std::max(1, n)) << "Q R - A P";
}

}  // namespace qrtest
