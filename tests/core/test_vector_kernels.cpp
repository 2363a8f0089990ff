/*
 * Runs the strided copy and fill kernels, the debug call counter and the numeric predicates on
 * tiny arrays and compares them with results worked out by hand. The fixture builds a new context
 * for each test, and the kernels take their options and counters from it. A test may therefore
 * change options or the BLAS choice directly without affecting the next one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/context.h"
#include "core/vector_kernels.h"

namespace {

class VectorKernels : public ::testing::Test {
protected:
    void SetUp() override { ctx = TXR_new(); }
    void TearDown() override { TXR_free(&ctx); }
    TX_context* ctx = nullptr;
};

TEST_F(VectorKernels, StridedCopiesAndFills) {
    const int32_t src[] = {1, 2, 3};
    int32_t dst[] = {0, 0, 0};
    // With stride -1 the first source element lands at the far end: dst[2] = 1, dst[1] = 2, dst[0]
    // = 3.
    copyIntArray(ctx, 3, src, 1, dst, -1);
    EXPECT_EQ(std::vector<int32_t>(dst, dst + 3), (std::vector<int32_t>{3, 2, 1}));

    const int64_t src64[] = {10, 20, 30, 40, 50};
    int64_t dst64[] = {0, 0, 0};
    // Three elements at stride -2 span indices 4, 2, 0, so reading starts at 50.
    copyInt64Array(ctx, 3, src64, -2, dst64, 1);  // source walked from its far end
    EXPECT_EQ(std::vector<int64_t>(dst64, dst64 + 3), (std::vector<int64_t>{50, 30, 10}));

    int32_t overlap[] = {1, 2, 3, 4, 5};
    // A plain forward loop would read values it had just written and smear the leading 1 over the
    // array.
    copyIntArrayN(ctx, 4, overlap, 1, overlap + 1, 1);  // block move semantics
    EXPECT_EQ(std::vector<int32_t>(overlap, overlap + 5), (std::vector<int32_t>{1, 1, 2, 3, 4}));

    int a = 1, b = 2;
    void* ptrs[] = {&a, &b};
    void* out[] = {nullptr, nullptr};
    copyPointerArray(ctx, 2, ptrs, 1, out, -1);
    EXPECT_EQ(out[0], &b);
    EXPECT_EQ(out[1], &a);

    const double dsrc[] = {1.5, 2.5, 3.5};
    for (int option : {0, 1}) {  // own copy and the platform BLAS copy
        ctx->effectiveBlas = option;
        ctx->blasLibraryUsable = 1;
        double ddst[] = {0, 0, 0, 0, 0};
        // Stride -2 puts 1.5 at index 4, 2.5 at 2 and 3.5 at 0; the gaps keep their zeros.
        copyDoubleArray(ctx, 3, dsrc, 1, ddst, -2);
        EXPECT_EQ(std::vector<double>(ddst, ddst + 5), (std::vector<double>{3.5, 0, 2.5, 0, 1.5}));
    }

    int32_t ints[] = {7, 7, 7, 7, 7};
    fillIntArray(ctx, 3, 0, ints, 2);  // elements 0, 2 and 4 only
    EXPECT_EQ(std::vector<int32_t>(ints, ints + 5), (std::vector<int32_t>{0, 7, 0, 7, 0}));
    double dbl[] = {1, 1, 1};
    fillDoubleArray(ctx, 3, 7.0, dbl, 0);  // stride 0 stores nothing
    EXPECT_EQ(std::vector<double>(dbl, dbl + 3), (std::vector<double>{1, 1, 1}));
    fillDoubleArrayN(ctx, 3, -0.0, dbl, 1);  // a block clear: +0.0
    // -0.0 == 0.0 holds, so only the sign bit tells the two apart.
    EXPECT_FALSE(std::signbit(dbl[2]));
    fillDoubleArray(ctx, 2, -0.0, dbl, 2);  // strided: the value itself
    EXPECT_TRUE(std::signbit(dbl[2]));
    int64_t words[] = {0, 0, 0, 0, 0, 0, 0};
    fillInt64Array(ctx, 7, -3, words, 1);
    EXPECT_EQ(words[6], -3);
    uint64_t w[] = {0, 0};
    fillWordArray(ctx, 2, ~uint64_t{0}, w, 1);
    EXPECT_EQ(w[1], ~uint64_t{0});
    unsigned char bytes[] = {9, 9, 9};
    fillByteArray(ctx, 3, 0x1ff, bytes, 1);  // the low 8 bits
    EXPECT_EQ(bytes[2], 0xff);
    fillByteArray(ctx, 3, 0x100, bytes, 1);  // a zero low byte clears
    EXPECT_EQ(bytes[0], 0);
}

TEST_F(VectorKernels, DebugCountsOnlyNonEmptyCalls) {
    ctx->options.debug = 1;
    int32_t v[] = {1, 2};
    copyIntArray(ctx, 0, v, 1, v, 1);
    fillIntArray(ctx, -1, 0, v, 1);
    // With count 0 the arrays are not read, so null is accepted.
    copyDoubleArray(ctx, 0, nullptr, 1, nullptr, 1);
    EXPECT_EQ(ctx->counters.blasCalls, 0);
    fillIntArray(ctx, 2, 5, v, 1);
    double d[] = {1, 2};
    double e[] = {0, 0};
    copyDoubleArray(ctx, 2, d, 1, e, 1);
    EXPECT_EQ(ctx->counters.blasCalls, 2);
}

TEST_F(VectorKernels, NumericChecks) {
    const int64_t rows1[] = {1, 5, 3};
    const int64_t rows2[] = {1, 3, 3, 5};
    const int64_t rows3[] = {9};
    EXPECT_EQ(checkRowOrder(3, rows1), 0);
    // Equal neighbours are in order; only a decrease, as 5 before 3 above, is refused.
    EXPECT_EQ(checkRowOrder(4, rows2), 1);
    EXPECT_EQ(checkRowOrder(1, rows3), 1);
    EXPECT_EQ(checkRowOrder(0, nullptr), 1);

    const double x[] = {1, -3, 3};
    EXPECT_EQ(maxAbsElement(ctx, 3, x, 1), 3.0);

    struct EqualCase {
        double a, b, tol;
        int rel, abs;
    };
    // The results count the sides whose tolerance holds: for 100 and 101.005 the gap 1.005 exceeds
    // 1% of 100 but not 1% of 101.005 (1.01005), giving 1.
    const EqualCase eq[] = {
        {1.0, 1.0 + 1e-17, 0, 2, 2},
        {1e-20, 2e-20, 1e-10, 0, 2},
        {0.0, 0.0, 0, 2, 2},
        {1e-300, 0.0, 1e-6, 0, 2},
        {100.0, 100.5, 1e-2, 2, 2},
        {100.0, 101.005, 1e-2, 1, 1},  // within 1% of the larger only
        {1.0, 2.0, 1e-3, 0, 0},
    };
    for (const auto& c : eq) {
        EXPECT_EQ(relNearlyEqual(c.a, c.b, c.tol), c.rel) << c.a << " " << c.b;
        EXPECT_EQ(nearlyEqual(c.a, c.b, c.tol), c.abs) << c.a << " " << c.b;
    }

    struct WithinCase {
        double tol, x;
        int ok;
        int32_t value;
    };
    // A distance equal to the tolerance still passes, as 2.5 with 0.5 does. Refused inputs,
    // including 1e12 (beyond int32) and NaN, leave the output at its initial -1.
    const WithinCase within[] = {
        {1e-9, 2.9999999999, 1, 3}, {0.1, 2.5, 0, -1}, {0.5, 2.5, 1, 2}, {0.0, -4.0, 1, -4},
        {1e-9, -1.0000000001, 1, -1}, {0.5, 1e12, 0, -1}, {0.5, std::nan(""), 0, -1},
    };
    for (const auto& c : within) {
        int32_t out = -1;
        EXPECT_EQ(roundToIntegerWithin(c.tol, c.x, &out), c.ok) << c.x;
        EXPECT_EQ(out, c.value) << c.x;
    }

    struct HalfEvenCase {
        double x;
        int expected;
    };
    // 0.49999999999999994 is the double just below 0.5: adding 0.5 rounds to 1.0, so floor(x +
    // 0.5) would wrongly give 1. Values beyond int saturate.
    const HalfEvenCase half[] = {{2.5, 2},  {3.5, 4},   {-2.5, -2}, {2.6, 3},  {2.4, 2},
                                 {-3.5, -4}, {0.5, 0},  {-0.5, 0},  {1.5, 2},  {0.49999999999999994, 0},
                                 {7.0, 7},  {1e20, std::numeric_limits<int>::max()}};
    for (const auto& c : half) EXPECT_EQ(roundHalfEven(c.x), c.expected) << c.x;
}

}  // namespace
