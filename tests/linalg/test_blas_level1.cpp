/*
 * Checks the vector-vector wrappers on a context that the fixture supplies. usePath(0) selects the
 * built-in loops and usePath(1) the platform CBLAS, so each test picks a path before its first
 * wrapper call. Hand-computed values fix the edge cases of the built-in loops, random vectors
 * compare the two paths, and the last test checks which calls raise the context's call counter.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "blas_test_util.h"
#include "linalg/blas.h"

namespace {

using blastest::ContextFixture;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class BlasLevel1 : public ContextFixture {};

TEST_F(BlasLevel1, BuiltInEdgeCases) {
    usePath(0);
    // idamax: 0-based, ties keep the first, NaN never taken after the first.
    struct IdamaxCase {
        std::vector<double> x;
        int32_t n, inc, expected;
    };
    // The result counts elements, not array slots: {1, 9, 2, 0, 4} with n 3 and inc 2 reads 1, 2
    // and 4 and expects 2, although the 4 sits in slot 4. Zero n and increments below 1 expect 0.
    const IdamaxCase idamaxCases[] = {
        {{1, -3, 3}, 3, 1, 1},    {{5}, 1, 1, 0},          {{}, 0, 1, 0},           {{kNaN, 1, 2}, 3, 1, 0},
        {{1, kNaN, 2}, 3, 1, 2},  {{1, 9, 2, 0, 4}, 3, 2, 2}, {{1, 9, 2}, 3, 0, 0},  {{1, 9, 2}, 3, -1, 0},
    };
    for (const auto& c : idamaxCases) {
        EXPECT_EQ(blasIdamax(ctx, c.n, c.x.data(), c.inc), c.expected) << "n " << c.n << " inc " << c.inc;
    }

    // nrm2: one element is |x|, NaN gives 1e100, no overflow for huge entries.
    struct Nrm2Case {
        std::vector<double> x;
        int32_t n, inc;
        double expected;
    };
    // Squaring 1e300 overflows, so the sqrt(2) * 1e300 row fails for a loop that just sums
    // squares. The infinite entry must come out as infinity and not as the NaN that dividing
    // infinity by itself would give.
    const Nrm2Case nrm2Cases[] = {
        {{-3}, 1, 1, 3.0},          {{3, 4}, 2, 1, 5.0},        {{1, kNaN, 2}, 3, 1, 1e100},
        {{3, 9, 4}, 2, 2, 5.0},     {{3, 4}, 2, 0, 0.0},        {{3, 4}, 2, -1, 0.0},
        {{1e300, 1e300}, 2, 1, std::sqrt(2.0) * 1e300},         {{0, 0, 0}, 3, 1, 0.0},
        {{INFINITY, 1}, 2, 1, INFINITY},
    };
    for (const auto& c : nrm2Cases) {
        EXPECT_DOUBLE_EQ(blasDnrm2(ctx, c.n, c.x.data(), c.inc), c.expected) << "n " << c.n << " inc " << c.inc;
    }

    // A negative increment walks from the far end.
    const double x[] = {1, 2, 3};
    double y[] = {0, 0, 0};
    blasDcopy(ctx, 3, x, 1, y, -1);
    EXPECT_EQ(std::vector<double>(y, y + 3), (std::vector<double>{3, 2, 1}));
    double z[] = {0, 0, 0, 0, 0};
    // Reads x as 3, 2, 1 and writes slots 0, 2 and 4; the zeros left in slots 1 and 3 show that
    // the gaps are not written.
    blasDcopy(ctx, 3, x, -1, z, 2);
    EXPECT_EQ(std::vector<double>(z, z + 5), (std::vector<double>{3, 0, 2, 0, 1}));

    // alpha 0 leaves y untouched, even with NaN in x.
    const double withNaN[] = {kNaN, kNaN};
    double keep[] = {4, 5};
    // Computing 0 * NaN would give NaN, so 4 and 5 survive only if x is left out of the sum.
    blasDaxpy(ctx, 2, 0.0, withNaN, 1, keep, 1);
    EXPECT_EQ(keep[0], 4);
    EXPECT_EQ(keep[1], 5);

    EXPECT_EQ(blasDdot(ctx, 0, x, 1, x, 1), 0.0);
    EXPECT_EQ(blasDdot(ctx, 3, x, -1, x, 1), 3 * 1 + 2 * 2 + 1 * 3);

    double s[] = {1, 2, 3, 4, 5};
    blasDscal(ctx, 3, 2.0, s, 2);  // 0, 2, 4 only
    EXPECT_EQ(std::vector<double>(s, s + 5), (std::vector<double>{2, 2, 6, 4, 10}));
    blasDscal(ctx, 3, 2.0, s, 0);  // incx < 1: nothing
    // One comparison covers both calls: the increment 0 call must leave 2, 2, 6, 4, 10, and this
    // one then negates just the first two.
    blasDscal2(ctx, int64_t{2}, -1.0, s, 1);
    EXPECT_EQ(std::vector<double>(s, s + 5), (std::vector<double>{-2, -2, 6, 4, 10}));

    double a[] = {1, 2, 3};
    double b[] = {7, 8, 9};
    blasDswap(ctx, 3, a, 1, b, -1);
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{9, 8, 7}));
    EXPECT_EQ(std::vector<double>(b, b + 3), (std::vector<double>{3, 2, 1}));
}

TEST_F(BlasLevel1, DotSumsInElementOrder) {
    usePath(0);
    // Cancellation makes the order visible: ((1e16 + 1) - 1e16) + ... in sequence.
    const std::vector<double> x = {1e16, 1, -1e16, 1, 1, 1, 1};
    const std::vector<double> ones(x.size(), 1.0);
    double sequential = 0.0;
    for (double v : x) sequential += v;
    EXPECT_EQ(blasDdot(ctx, 7, x.data(), 1, ones.data(), 1), sequential);
}

// Every level-1 wrapper: the built-in loop agrees with the platform CBLAS over
// sizes and strides.
TEST_F(BlasLevel1, BuiltInMatchesPlatform) {
    blastest::Random rnd(11);
    const int32_t sizes[] = {1, 2, 5, 7, 13};
    const int32_t incs[][2] = {{1, 1}, {2, 1}, {1, -1}, {-3, 2}, {-1, -2}};
    for (int32_t n : sizes) {
        for (const auto& inc : incs) {
            const auto x0 = rnd.vec(blastest::span(n, inc[0]));
            const auto y0 = rnd.vec(blastest::span(n, inc[1]));
            // nrm2 and scal do no work for a negative increment, so they get the absolute stride.
            const int32_t ax = std::abs(inc[0]);
            std::vector<double> results[2];
            for (int path : {0, 1}) {
                usePath(path);
                // Fresh copies per path, because the calls below overwrite x and y and each works
                // on what the one before left.
                auto x = x0, y = y0;
                auto& out = results[path];
                blasDaxpy(ctx, n, 0.75, x.data(), inc[0], y.data(), inc[1]);
                out.insert(out.end(), y.begin(), y.end());
                out.push_back(blasDdot(ctx, n, x.data(), inc[0], y.data(), inc[1]));
                out.push_back(blasDnrm2(ctx, n, x.data(), ax));
                blasDscal(ctx, n, -1.5, x.data(), ax);
                blasDscal2(ctx, n, 0.5, y.data(), std::abs(inc[1]));
                blasDswap(ctx, n, x.data(), inc[0], y.data(), inc[1]);
                blasDcopy(ctx, n, y.data(), inc[1], x.data(), inc[0]);
                out.insert(out.end(), x.begin(), x.end());
                out.insert(out.end(), y.begin(), y.end());
            }
            // A tolerance, not equality, since the library may add in another order and round
            // differently.
            EXPECT_LE(blastest::relDiff(results[0], results[1]), 1e-14) << "n " << n << " inc " << inc[0] << ","
                                                                         << inc[1];
        }
    }
}

TEST_F(BlasLevel1, DebugCountsOnlyCallsThatWork) {
    usePath(0);
    // Counting depends on this option: with debug back at 0 below, the copy does its work but the
    // counter stays at 3.
    ctx->options.debug = 1;
    double x[] = {1, 2, 3};
    double y[] = {0, 0, 0};
    const int32_t zero = 0, two = 2;
    const double one = 1.0;
    // Quick returns: not counted.
    blasDcopy(ctx, 0, x, 1, y, 1);
    blasDaxpy(ctx, 3, 0.0, x, 1, y, 1);
    blasDnrm2(ctx, 3, x, 0);
    blasIdamax(ctx, 1, x, 1);
    blasDgemvRef(ctx, 1, &zero, &two, &one, x, &two, x, &two, &one, y, &two);
    EXPECT_EQ(ctx->counters.blasCalls, 0);
    // Work, a one-element shortcut and a rejected argument: counted.
    blasDcopy(ctx, 3, x, 1, y, 1);
    blasDnrm2(ctx, 1, x, 1);
    blasDgemv(ctx, 9, 2, 2, 1.0, x, 2, 2, x, 1, 0.0, y, 1);
    EXPECT_EQ(ctx->counters.blasCalls, 3);
    ctx->options.debug = 0;
    blasDcopy(ctx, 3, x, 1, y, 1);
    EXPECT_EQ(ctx->counters.blasCalls, 3);
}

}  // namespace
