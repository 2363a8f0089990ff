// Shared helpers of the linear-algebra tests: a context whose messages are
// captured, the choice of BLAS path, and reproducible random data.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"

namespace blastest {

inline std::string& captured() {
    static std::string text;
    return text;
}

inline int capturePrint(const char* s, void*) {
    captured() += s;
    return 0;
}

// A context printing into captured(); freed with the fixture.
class ContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        captured().clear();
        int code = 0;
        ctx = allocContext(capturePrint, nullptr, &code);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { TXR_free(&ctx); }

    // 0: built-in loops; 1: platform CBLAS (as a prepared context with blasoption 1).
    void usePath(int option) {
        ctx->effectiveBlas = option;
        ctx->blasLibraryUsable = option != 0;
    }

    TX_context* ctx = nullptr;
};

// Values in [-1, 1] from a fixed seed.
class Random {
public:
    explicit Random(unsigned seed) : gen_(seed) {}
    double next() { return dist_(gen_); }
    std::vector<double> vec(size_t len) {
        std::vector<double> v(len);
        for (double& x : v) x = next();
        return v;
    }

private:
    std::mt19937 gen_;
    std::uniform_real_distribution<double> dist_{-1.0, 1.0};
};

// Storage of a vector of n elements with increment inc (at least one slot).
inline size_t span(int32_t n, int32_t inc) {
    return n < 1 ? 1 : 1 + static_cast<size_t>(n - 1) * static_cast<size_t>(std::abs(inc));
}

// Largest |a-b| relative to 1 + max|b|; sizes must agree.
inline double relDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double scale = 1.0, diff = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        scale = std::fmax(scale, std::fabs(b[i]));
        diff = std::fmax(diff, std::fabs(a[i] - b[i]));
        if (std::isnan(a[i]) != std::isnan(b[i])) return INFINITY;
    }
    return a.size() == b.size() ? diff / scale : INFINITY;
}

}  // namespace blastest
