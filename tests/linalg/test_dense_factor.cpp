/*
 * Checks the dense Cholesky and LU routines by undoing their work: a Cholesky factor is multiplied
 * out and compared with its matrix, and solves are compared with a known x from which b was
 * formed. Factor and solve run in that order on one array, since the factor overwrites the matrix
 * and the solve reads it from there, for LU together with ipvt. Cholesky matrices are stored by
 * columns, LU matrices by rows, so the index formulas differ between the two groups of tests.
 * Failures are reported through info, with 1-based positions.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "blas_test_util.h"
#include "linalg/blas.h"
#include "linalg/dense_factor.h"

namespace {

using Vec = std::vector<double>;

class DenseFactor : public blastest::ContextFixture {};

// A symmetric positive definite matrix of order n in an ld x n array.
Vec spdMatrix(blastest::Random& rnd, int32_t n, int32_t ld) {
    // B is packed with stride n, while the result uses stride ld; rows n to ld - 1 of the result
    // stay zero.
    Vec b = rnd.vec(static_cast<size_t>(n) * n);
    Vec a(static_cast<size_t>(ld) * n, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
            // The sum gives B B' + n I. B B' has no negative eigenvalue, so the added n keeps
            // every eigenvalue at n or more and no pivot comes near zero.
            double s = i == j ? n : 0.0;
            for (int32_t k = 0; k < n; ++k) s += b[i + k * n] * b[j + k * n];
            a[i + static_cast<size_t>(j) * ld] = s;
        }
    }
    return a;
}

// Orders around the block size of 64, both triangles, both BLAS paths: the
// factor reproduces A, the other triangle is not touched, and the solve works.
TEST_F(DenseFactor, CholeskyFactorsAndSolvesAroundTheBlockBoundary) {
    blastest::Random rnd(3);
    for (int path : {0, 1}) {
        usePath(path);
        // With blocks of 64, order 65 leaves a second block of one column and 129 a third one; 1
        // and 5 stay inside a single block.
        for (int32_t n : {1, 5, 63, 64, 65, 129}) {
            for (int32_t uplo : {kBlasUpper, kBlasLower}) {
                // A stride larger than n exposes code that confuses the order with the leading
                // dimension.
                const int32_t ld = n + 3;
                const Vec a0 = spdMatrix(rnd, n, ld);
                Vec f = a0;
                // Preset to a value that is not success, so the check for 0 passes only if the
                // call writes info.
                int32_t info = -9;
                denseCholeskyFactor(ctx, uplo, &n, f.data(), &ld, &info);
                ASSERT_EQ(info, 0) << "n " << n << " uplo " << uplo;
                double err = 0.0;
                for (int32_t j = 0; j < n; ++j) {
                    for (int32_t i = 0; i < n; ++i) {
                        const bool inTriangle = uplo == kBlasUpper ? i <= j : i >= j;
                        const size_t at = i + static_cast<size_t>(j) * ld;
                        // a0 is filled on both sides of the diagonal, so the unused triangle holds
                        // real values and even a write of zeros there would show. The comparison
                        // is exact because nothing may be computed in it.
                        if (!inTriangle) {
                            EXPECT_EQ(f[at], a0[at]);
                            continue;
                        }
                        // (U'U)(i,j) = sum_k U(k,i) U(k,j); (L L')(i,j) = sum_k L(i,k) L(j,k).
                        double s = 0.0;
                        // The factor is zero beyond min(i, j), but f still holds entries of A
                        // there, so a longer sum would add them. For the upper entry (1, 3) only k
                        // = 0 and 1 count.
                        for (int32_t k = 0; k <= std::min(i, j); ++k) {
                            s += uplo == kBlasUpper
                                     ? f[k + static_cast<size_t>(i) * ld] * f[k + static_cast<size_t>(j) * ld]
                                     : f[i + static_cast<size_t>(k) * ld] * f[j + static_cast<size_t>(k) * ld];
                        }
                        err = std::fmax(err, std::fabs(s - a0[at]));
                    }
                }
                // The bound grows with n because the diagonal of A is itself at least n.
                EXPECT_LE(err, 1e-10 * n) << "n " << n << " uplo " << uplo << " path " << path;

                // Two right-hand sides with known solutions.
                const int32_t nrhs = 2, ldb = n + 1;
                Vec x(static_cast<size_t>(ldb) * nrhs), b(x.size(), 0.0);
                for (double& v : x) v = rnd.next();
                for (int32_t r = 0; r < nrhs; ++r)
                    for (int32_t j = 0; j < n; ++j)
                        for (int32_t i = 0; i < n; ++i) {
                            const bool inTriangle = uplo == kBlasUpper ? i <= j : i >= j;
                            // The product uses a0, as f no longer holds A, and takes entries
                            // outside the chosen triangle from their mirror image.
                            const double aij =
                                inTriangle ? a0[i + static_cast<size_t>(j) * ld] : a0[j + static_cast<size_t>(i) * ld];
                            b[i + static_cast<size_t>(r) * ldb] += aij * x[j + static_cast<size_t>(r) * ldb];
                        }
                // The solution replaces b in place, so b is compared with x afterwards.
                denseCholeskySolve(ctx, uplo, &n, &nrhs, f.data(), &ld, b.data(), &ldb, &info);
                EXPECT_EQ(info, 0);
                double solveErr = 0.0;
                for (int32_t r = 0; r < nrhs; ++r)
                    for (int32_t i = 0; i < n; ++i)
                        solveErr = std::fmax(solveErr, std::fabs(b[i + static_cast<size_t>(r) * ldb] -
                                                                 x[i + static_cast<size_t>(r) * ldb]));
                EXPECT_LE(solveErr, 1e-10) << "n " << n << " uplo " << uplo << " path " << path;
            }
        }
    }
}

// A diagonal matrix with one bad pivot: info is its 1-based column, the pivot
// holds the failing value, and the columns before it hold their factor.
TEST_F(DenseFactor, CholeskyReportsTheFirstBadPivot) {
    struct PivotCase {
        int32_t n, at;  // at: 1-based position of the bad entry
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Columns 65 and 129 open the second and third block and 70 lies inside the second, so a
    // position counted from the block start would be wrong. Zero and infinity must be refused as
    // well as negative values and NaN.
    const PivotCase cases[] = {{100, 3, -1.0}, {100, 70, -1.0}, {100, 65, 0.0},
                               {5, 2, inf},    {130, 129, inf}, {4, 4, std::numeric_limits<double>::quiet_NaN()}};
    for (int32_t uplo : {kBlasUpper, kBlasLower}) {
        for (const auto& c : cases) {
            Vec a(static_cast<size_t>(c.n) * c.n, 0.0);
            for (int32_t i = 0; i < c.n; ++i) a[i + static_cast<size_t>(i) * c.n] = 4.0;
            // Stepping by n + 1 walks down the diagonal: for n = 5 and at = 2 the index is 6,
            // which is row 1, column 1 counted from 0.
            a[(c.at - 1) * (static_cast<size_t>(c.n) + 1)] = c.value;
            int32_t info = 0;
            denseCholeskyFactor(ctx, uplo, &c.n, a.data(), &c.n, &info);
            EXPECT_EQ(info, c.at) << "n " << c.n << " at " << c.at << " uplo " << uplo;
            const double failed = a[(c.at - 1) * (static_cast<size_t>(c.n) + 1)];
            // NaN compares unequal to itself, so it needs its own test.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(failed));
            } else {
                EXPECT_EQ(failed, c.value);
            }
            // Column 1 was finished before the failure and holds sqrt(4) = 2.
            EXPECT_EQ(a[0], c.at > 1 ? 2.0 : c.value);
        }
    }
}

TEST_F(DenseFactor, CholeskyArgumentErrorsChangeNothing) {
    ctx->options.debug = 1;
    struct ArgCase {
        int32_t uplo, n, nrhs, lda, ldb, factorInfo, solveInfo;
    };
    // A negative info is the position of the bad argument, not counting ctx. In the third case lda
    // 2 is below n 3: lda is the fourth argument of the factor and the fifth of the solve, hence
    // -4 and -5. The last case, order 0, is valid and gives 0.
    const ArgCase cases[] = {
        {0, 2, 1, 2, 2, -1, -1}, {1, -1, 1, 2, 2, -2, -2}, {2, 3, 1, 2, 3, -4, -5},
        {1, 2, -1, 2, 2, 0, -3}, {2, 2, 1, 2, 1, 0, -7},   {1, 0, 1, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        Vec a = {4, 1, 1, 4, 0, 0, 0, 0, 0}, b = {1, 2, 3};
        const Vec a0 = a, b0 = b;
        int32_t info = 99;
        // The cases with a bad nrhs or ldb are valid for the factor, which would then overwrite a
        // and raise the call count checked below.
        if (c.factorInfo != 0 || c.n == 0) {
            denseCholeskyFactor(ctx, c.uplo, &c.n, a.data(), &c.lda, &info);
            EXPECT_EQ(info, c.factorInfo);
            denseCholeskyUnblocked(ctx, c.uplo, &c.n, a.data(), &c.lda, &info);
            EXPECT_EQ(info, c.factorInfo);
            EXPECT_EQ(a, a0);
        }
        denseCholeskySolve(ctx, c.uplo, &c.n, &c.nrhs, a.data(), &c.lda, b.data(), &c.ldb, &info);
        EXPECT_EQ(info, c.solveInfo);
        EXPECT_EQ(b, b0);
    }
    // Neither rejected calls nor order 0 are timed or counted.
    EXPECT_EQ(ctx->counters.lapackCalls, 0);
    Vec a = {4, 1, 1, 4};
    const int32_t two = 2;
    int32_t info = 0;
    denseCholeskyFactor(ctx, kBlasLower, &two, a.data(), &two, &info);
    EXPECT_EQ(ctx->counters.lapackCalls, 1);
}

// Column 1 is (0, 2), so rows 1 and 2 are exchanged and ipvt[0] is 2. The multiplier is 0 / 2 = 0,
// which leaves {2, 3, 0, 1}. Both right-hand sides belong to x = (1, 1): the row sums are 1 and 5,
// the column sums 2 and 4. These small integers carry no rounding, so the comparisons are exact.
TEST_F(DenseFactor, LUOfTheTwoByTwoExample) {
    for (int path : {0, 1}) {
        usePath(path);
        Vec a = {0, 1, 2, 3};  // by rows
        int32_t ipvt[2] = {0, 0};
        int32_t info = -1;
        denseLUFactor(ctx, a.data(), 2, 2, ipvt, &info);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(ipvt[0], 2);
        EXPECT_EQ(ipvt[1], 2);
        EXPECT_EQ(a, (Vec{2, 3, 0, 1}));
        Vec b = {1, 5};
        denseLUSolve(ctx, a.data(), 2, 2, ipvt, b.data(), 0);
        EXPECT_EQ(b, (Vec{1, 1}));
        Vec bt = {2, 4};
        denseLUSolve(ctx, a.data(), 2, 2, ipvt, bt.data(), 1);
        EXPECT_EQ(bt, (Vec{1, 1}));
    }
}

TEST_F(DenseFactor, LUReportsTheLastZeroPivot) {
    struct ZeroCase {
        int32_t n;
        Vec a;  // by rows
        int32_t info;
    };
    // In the second case row 2 becomes the pivot row with multiplier 1/2, and the last pivot is 2
    // - 4/2 = 0, so info is 2.
    const ZeroCase cases[] = {
        {3, {0, 0, 1, 0, 0, 2, 0, 0, 3}, 2},  // two zero columns: the later one
        {2, {1, 2, 2, 4}, 2},                 // only the last pivot vanishes: n
        {1, {0}, 1},
        {3, {1, 0, 0, 0, 0, 1, 0, 1, 0}, 0},  // a permutation needs an exchange
    };
    for (const auto& c : cases) {
        Vec a = c.a;
        std::vector<int32_t> ipvt(c.n, 0);
        int32_t info = -1;
        denseLUFactor(ctx, a.data(), c.n, c.n, ipvt.data(), &info);
        EXPECT_EQ(info, c.info) << "n " << c.n;
        // The last step has no row below to exchange with, so its entry is n even when the matrix
        // is singular.
        EXPECT_EQ(ipvt[c.n - 1], c.n);
    }
}

// Random systems, both jobs, padded rows: the solve reproduces x.
TEST_F(DenseFactor, LUSolvesRandomSystems) {
    blastest::Random rnd(9);
    for (int path : {0, 1}) {
        usePath(path);
        for (int32_t n : {1, 2, 5, 17}) {
            for (int32_t job : {0, 1}) {
                const int32_t lda = n + 2;
                // The two padding columns receive random values too, so reading them as part of
                // the matrix would spoil the solution.
                Vec a = rnd.vec(static_cast<size_t>(n) * lda);
                for (int32_t i = 0; i < n; ++i) a[i * static_cast<size_t>(lda) + i] += 0.5;
                const Vec x = rnd.vec(n);
                Vec b(n, 0.0);
                // Job 0 forms b = A x and job 1 forms b = A' x by swapping the indices, matching
                // the system each job solves.
                for (int32_t i = 0; i < n; ++i)
                    for (int32_t j = 0; j < n; ++j)
                        b[i] += (job == 0 ? a[i * static_cast<size_t>(lda) + j] : a[j * static_cast<size_t>(lda) + i]) *
                                x[j];
                std::vector<int32_t> ipvt(n);
                int32_t info = -1;
                denseLUFactor(ctx, a.data(), lda, n, ipvt.data(), &info);
                // Stops here on a zero pivot, since the solve divides by the pivots.
                ASSERT_EQ(info, 0);
                denseLUSolve(ctx, a.data(), lda, n, ipvt.data(), b.data(), job);
                EXPECT_LE(blastest::relDiff(b, x), 1e-10) << "n " << n << " job " << job << " path " << path;
            }
        }
    }
}

}  // namespace
