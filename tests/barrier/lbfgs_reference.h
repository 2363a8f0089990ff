// The limited-memory matrix written out densely from its definition, for the
// tests of the compact factor and of the KKT correction:
//   B = theta I - W M^-1 W',  W = [Y, theta S],  M = [[-D, L'], [L, theta S'S]],
// D_i = s_i'y_i, L(i, j) = s_i'y_j for i > j, pairs oldest first.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace lbfgsref {

struct Pair {
    std::vector<double> s, y;
};

inline double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double t = 0.0;
    for (size_t i = 0; i < a.size(); ++i) t += a[i] * b[i];
    return t;
}

// Solves A X = B in place (A order m, row-major; B m x k, row-major) by
// Gaussian elimination with partial pivoting.
inline void gaussSolve(std::vector<double> a, std::vector<double>& b, int m, int k) {
    for (int c = 0; c < m; ++c) {
        int p = c;
        for (int r = c + 1; r < m; ++r)
            if (std::fabs(a[r * m + c]) > std::fabs(a[p * m + c])) p = r;
        if (p != c) {
            for (int j = 0; j < m; ++j) std::swap(a[c * m + j], a[p * m + j]);
            for (int j = 0; j < k; ++j) std::swap(b[c * k + j], b[p * k + j]);
        }
        for (int r = c + 1; r < m; ++r) {
            const double f = a[r * m + c] / a[c * m + c];
            for (int j = c; j < m; ++j) a[r * m + j] -= f * a[c * m + j];
            for (int j = 0; j < k; ++j) b[r * k + j] -= f * b[c * k + j];
        }
    }
    for (int c = m - 1; c >= 0; --c)
        for (int j = 0; j < k; ++j) {
            double t = b[c * k + j];
            for (int q = c + 1; q < m; ++q) t -= a[c * m + q] * b[q * k + j];
            b[c * k + j] = t / a[c * m + c];
        }
}

// B (n x n, row-major).
inline std::vector<double> compactMatrix(const std::vector<Pair>& pairs, double theta, int n) {
    const int l = static_cast<int>(pairs.size()), m = 2 * l;
    std::vector<double> M(static_cast<size_t>(m) * m, 0.0), X(static_cast<size_t>(m) * n);
    for (int i = 0; i < l; ++i) {
        M[i * m + i] = -dot(pairs[i].s, pairs[i].y);
        for (int j = 0; j < l; ++j) {
            M[(l + i) * m + l + j] = theta * dot(pairs[i].s, pairs[j].s);
            if (i > j) M[(l + i) * m + j] = M[j * m + l + i] = dot(pairs[i].s, pairs[j].y);
        }
    }
    for (int i = 0; i < l; ++i)
        for (int c = 0; c < n; ++c) {
            X[i * n + c] = pairs[i].y[c];
            X[(l + i) * n + c] = theta * pairs[i].s[c];
        }
    const std::vector<double> Wt = X;
    gaussSolve(M, X, m, n);
    std::vector<double> B(static_cast<size_t>(n) * n, 0.0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double t = r == c ? theta : 0.0;
            for (int i = 0; i < m; ++i) t -= Wt[i * n + r] * X[i * n + c];
            B[r * n + c] = t;
        }
    return B;
}

inline std::vector<double> times(const std::vector<double>& B, const std::vector<double>& v) {
    const size_t n = v.size();
    std::vector<double> out(n, 0.0);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) out[r] += B[r * n + c] * v[c];
    return out;
}

}  // namespace lbfgsref
