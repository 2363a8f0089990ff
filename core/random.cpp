#include "core/random.h"

// state := (31415821 state + 1) mod 10^8, with the product split into its
// 10^4 halves so that no intermediate leaves 32-bit arithmetic.
double randomUniform(int32_t* state) {
    constexpr int32_t kHalf = 10000;
    constexpr int32_t kModulus = 100000000;
    const int32_t s1 = *state / kHalf;
    const int32_t s0 = *state % kHalf;
    const int32_t t = ((s1 * 5821 + s0 * 3141) % kHalf) * kHalf + s0 * 5821;
    *state = (t % kModulus + 1) % kModulus;
    return static_cast<double>(*state) / 1e8;
}
