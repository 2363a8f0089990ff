// Context fixture and dense reference matrices for the sparse kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/memory.h"
#include "tarvex.h"

struct SparseFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override {
        ctx = TXR_new();
        ASSERT_NE(ctx, nullptr);
        ctx->options.outlev = 0;
    }
    void TearDown() override {
        memorySetFailAfter(-1);
        EXPECT_EQ(TXR_free(&ctx), 0);
    }
};

// Row-major dense matrix; zero entries are structurally absent when converted.
struct Dense {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> a;
    Dense(int32_t r, int32_t c) : rows(r), cols(c), a(static_cast<size_t>(r) * c, 0.0) {}
    double& at(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * cols + j]; }
    double at(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * cols + j]; }
};

// Entries present with the given density, values in [-2, 2] away from zero.
inline Dense randomDense(std::mt19937& rng, int32_t rows, int32_t cols, double density) {
    Dense d(rows, cols);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (auto& v : d.a)
        if (u(rng) < density) v = (u(rng) < 0.5 ? -1.0 : 1.0) * (0.5 + 1.5 * u(rng));
    return d;
}

inline std::vector<double> randomVector(std::mt19937& rng, int32_t n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (auto& x : v) x = u(rng);
    return v;
}
