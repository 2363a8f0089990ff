// The solver's random stream.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/random.h"

namespace {

TEST(RandomUniform, StreamFromZero) {
    int32_t state = 0;
    EXPECT_EQ(randomUniform(&state), 1e-8);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(randomUniform(&state), 0.31415822);
    EXPECT_EQ(state, 31415822);
}

// The split arithmetic is the full product modulo 10^8, also at the states
// whose products overflow 32 bits.
TEST(RandomUniform, SplitArithmeticMatchesTheWideProduct) {
    for (int64_t s : {int64_t{0}, int64_t{9999}, int64_t{10000}, int64_t{12345678}, int64_t{99990000},
                      int64_t{99999999}}) {
        for (int64_t k = 0; k < 2000; ++k) {
            const int64_t start = (s + 4999 * k) % 100000000;
            int32_t state = static_cast<int32_t>(start);
            const double u = randomUniform(&state);
            const int64_t expected = (31415821 * start + 1) % 100000000;
            ASSERT_EQ(state, expected) << "from " << start;
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
        }
    }
}

}  // namespace
