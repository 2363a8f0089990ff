// Test matrices for the factorisation layer: one triangle as 1-based triplets.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "linalg/ldlt/sparse_ldlt.h"

namespace ldlt_test {

struct Triplets {
    int32_t n = 0;
    std::vector<int32_t> row, col;
    std::vector<double> val;

    explicit Triplets(int32_t order = 0) : n(order) {}
    void add(int32_t r, int32_t c, double v) {  // 0-based indices, either triangle
        row.push_back(r + 1);
        col.push_back(c + 1);
        val.push_back(v);
    }
    ldlt::LdltPattern pattern() const {
        return ldlt::LdltPattern::triplets(n, static_cast<int64_t>(val.size()), row.data(), col.data());
    }
    // y = A x with A symmetric.
    std::vector<double> multiply(const std::vector<double>& x) const {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (size_t k = 0; k < val.size(); ++k) {
            const size_t i = static_cast<size_t>(row[k] - 1), j = static_cast<size_t>(col[k] - 1);
            y[i] += val[k] * x[j];
            if (i != j) y[j] += val[k] * x[i];
        }
        return y;
    }
    // ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf)
    double relativeResidual(const std::vector<double>& x, const std::vector<double>& b) const {
        std::vector<double> ax = multiply(x), rowSum(static_cast<size_t>(n), 0.0);
        for (size_t k = 0; k < val.size(); ++k) {
            rowSum[static_cast<size_t>(row[k] - 1)] += std::fabs(val[k]);
            if (row[k] != col[k]) rowSum[static_cast<size_t>(col[k] - 1)] += std::fabs(val[k]);
        }
        double r = 0, a = 0, xn = 0, bn = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            r = std::max(r, std::fabs(b[i] - ax[i]));
            a = std::max(a, rowSum[i]);
            xn = std::max(xn, std::fabs(x[i]));
            bn = std::max(bn, std::fabs(b[i]));
        }
        return r / (a * xn + bn);
    }
};

inline Triplets dense(int32_t n, std::initializer_list<double> lowerByRows) {
    Triplets t(n);
    auto it = lowerByRows.begin();
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j, ++it)
            if (*it != 0.0 || i == j) t.add(i, j, *it);
    return t;
}

// [[H, J'], [J, -delta I]] with H sparse positive definite (n x n) and J (m x n)
// of full row rank; dependentRow >= 0 makes that row the sum of the two before it.
inline Triplets randomKkt(int32_t n, int32_t m, double delta, unsigned seed, int32_t dependentRow = -1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> pick(0, n - 1);
    Triplets t(n + m);
    for (int32_t i = 0; i < n; ++i) {
        t.add(i, i, 6.0 + u(gen));
        if (i + 1 < n) t.add(i + 1, i, u(gen));
        const int32_t j = pick(gen);
        if (j < i) t.add(i, j, u(gen));
    }
    std::vector<std::vector<std::pair<int32_t, double>>> rows(static_cast<size_t>(m));
    for (int32_t r = 0; r < m; ++r) {
        if (dependentRow == r && r >= 2) {
            std::vector<double> dense(static_cast<size_t>(n), 0.0);
            for (auto& e : rows[static_cast<size_t>(r - 1)]) dense[static_cast<size_t>(e.first)] += e.second;
            for (auto& e : rows[static_cast<size_t>(r - 2)]) dense[static_cast<size_t>(e.first)] += e.second;
            for (int32_t c = 0; c < n; ++c)
                if (dense[static_cast<size_t>(c)] != 0.0) rows[static_cast<size_t>(r)].push_back({c, dense[static_cast<size_t>(c)]});
            continue;
        }
        rows[static_cast<size_t>(r)].push_back({r % n, 2.0 + u(gen)});
        for (int k = 0; k < 3; ++k) {
            const int32_t c = pick(gen);
            if (c != r % n) rows[static_cast<size_t>(r)].push_back({c, u(gen)});
        }
    }
    for (int32_t r = 0; r < m; ++r) {
        for (auto& e : rows[static_cast<size_t>(r)]) t.add(n + r, e.first, e.second);
        t.add(n + r, n + r, -delta);
    }
    return t;
}

// The least-squares multiplier system of a control problem on a k x k grid:
// [[I, J'], [J, 0]] with J = [A, -h^2 I], A the 5-point Laplacian, h the
// mesh width (2k^2 variables, k^2 constraint rows with a zero diagonal).
inline Triplets gridAugmented(int32_t k) {
    const int32_t nn = k * k;
    const double h = 1.0 / (k + 1);
    Triplets t(3 * nn);
    for (int32_t v = 0; v < 2 * nn; ++v) t.add(v, v, 1.0);
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t v = r * k + c, row = 2 * nn + v;
            t.add(row, v, 4.0);
            if (c > 0) t.add(row, v - 1, -1.0);
            if (c + 1 < k) t.add(row, v + 1, -1.0);
            if (r > 0) t.add(row, v - k, -1.0);
            if (r + 1 < k) t.add(row, v + k, -1.0);
            t.add(row, nn + v, -h * h);
            t.add(row, row, 0.0);
        }
    return t;
}

// Least-squares system [[D, J'], [J, 0]] of chained constraints, row k on
// variables k, k + 1, k + 2 with entries of one order, D small (a banded
// problem's multiplier system). Minimum degree eliminates it along the
// chain; a matched order splits the tree into a front per pair.
inline Triplets chainAugmented(int32_t n, unsigned seed) {
    const int32_t m = n - 2;
    Triplets t(n + m);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.5, 8.0);
    for (int32_t v = 0; v < n; ++v) t.add(v, v, 1e-4);
    for (int32_t k = 0; k < m; ++k) {
        const int32_t row = n + k;
        for (int32_t v = k; v < k + 3; ++v) t.add(row, v, u(gen));
        t.add(row, row, 0.0);
    }
    return t;
}

// Interior-point Newton system [[D, A'], [A, -delta I]] of an LP with few
// rows and many columns: each column is a front of one pivot and its rows.
// D spans six orders; every 400th column has a zero diagonal (a free
// column at a vertex), whose pivot cannot be taken alone and waits for the
// rows' front.
inline Triplets fewRowsLp(int32_t rows, int32_t columns, unsigned seed) {
    Triplets t(columns + rows);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> pick(0, rows - 1);
    std::uniform_real_distribution<double> logD(-3.0, 3.0), u(0.5, 1.5);
    for (int32_t j = 0; j < columns; ++j) {
        t.add(j, j, j % 400 == 3 ? 0.0 : std::pow(10.0, logD(gen)));
        std::vector<int32_t> picked;
        while (picked.size() < 4) {
            const int32_t r = pick(gen);
            if (std::find(picked.begin(), picked.end(), r) == picked.end()) picked.push_back(r);
        }
        for (int32_t r : picked) t.add(columns + r, j, u(gen));
    }
    for (int32_t r = 0; r < rows; ++r) t.add(columns + r, columns + r, -1e-8);
    return t;
}

// Random sparse symmetric indefinite matrix with a well-spread spectrum.
// Interior-point KKT [[H, J'], [J, -delta I]] on a k x k grid: H the 5-point
// Laplacian plus a shift, J with n/4 rows of four nearby columns (full row rank).
inline Triplets gridKkt(int32_t k, double delta, unsigned seed) {
    const int32_t n = k * k, m = n / 4;
    Triplets t(n + m);
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c) {
            const int32_t v = r * k + c;
            t.add(v, v, 4.01);
            if (c + 1 < k) t.add(v + 1, v, -1.0);
            if (r + 1 < k) t.add(v + k, v, -1.0);
        }
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> near(-2, 2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t i = 0; i < m; ++i) {
        const int32_t centre = (4 * i) % n;
        t.add(n + i, centre, 2.0 + u(gen));
        for (int e = 0; e < 3; ++e) {
            const int32_t r = std::clamp(centre / k + near(gen), 0, k - 1), c = std::clamp(centre % k + near(gen), 0, k - 1);
            if (r * k + c != centre) t.add(n + i, r * k + c, u(gen));
        }
        t.add(n + i, n + i, -delta);
    }
    return t;
}

inline Triplets randomIndefinite(int32_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int32_t> pick(0, n - 1);
    Triplets t(n);
    for (int32_t i = 0; i < n; ++i) {
        t.add(i, i, (i % 3 == 0 ? -1.0 : 1.0) * (4.0 + u(gen)));
        for (int k = 0; k < 3; ++k) {
            const int32_t j = pick(gen);
            if (j < i) t.add(i, j, u(gen));
        }
    }
    return t;
}

inline std::vector<double> randomVector(int32_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (auto& x : v) x = u(gen);
    return v;
}

}  // namespace ldlt_test
