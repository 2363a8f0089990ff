/*
 * Checks the QR kernels against worked reflectors, LAPACK results, an explicit Q and their own
 * results with other workspace sizes. A typical test keeps an unmodified a0, factors copies of it
 * with our kernel and with LAPACK, and passes the packed result (R on and above the diagonal,
 * reflector vectors below it, their scales in tau) to qrFormQ or qrApplyQ. Pivot entries go in as
 * 0 for a free column or 1 for a fixed one and come out as 1-based column numbers. Kernels that
 * take lwork answer a call with lwork -1 by storing the wanted size in work[0].
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "linalg/blas.h"
#include "qr_test_util.h"

namespace {

using qrtest::IVec;
using qrtest::pos;
using qrtest::Vec;

class QrKernels : public blastest::ContextFixture {};

// Both BLAS paths: the built-in loops and the platform library.
class QrKernelPaths : public blastest::ContextFixture, public ::testing::WithParamInterface<int> {
protected:
    // GetParam() is 0 or 1 from the instantiation below, so a TEST_P body runs once per path
    // without a loop of its own. TEST_F tests that need a certain path call usePath themselves.
    void SetUp() override {
        blastest::ContextFixture::SetUp();
        usePath(GetParam());
    }
};

// Pivoted QR by our kernel with the workspace it asks for.
void pivotedFactor(TX_context* ctx, int32_t m, int32_t n, Vec& a, IVec& jpvt, Vec& tau) {
    // -99 is no status a kernel is expected to return, so a call that left info unset would fail
    // the check that follows.
    int32_t info = -99;
    double query = 0.0;
    // The size query must leave jpvt alone, because the second call still has to read the
    // fixed-column marks in it. max(1, m) keeps the leading dimension legal when m is 0.
    qrPivotedFactor(ctx, m, n, a.data(), std::max(1, m), jpvt.data(), tau.data(), &query, -1, &info);
    ASSERT_EQ(info, 0);
    Vec work(static_cast<size_t>(query));
    qrPivotedFactor(ctx, m, n, a.data(), std::max(1, m), jpvt.data(), tau.data(), work.data(),
                    static_cast<int32_t>(work.size()), &info);
    // ASSERT_EQ needs a function returning void and leaves only this helper on failure; the
    // calling test carries on with its own checks.
    ASSERT_EQ(info, 0);
}

// The same by LAPACK (reflectors of either sign).
void lapackPivotedFactor(int32_t m, int32_t n, Vec& a, IVec& jpvt, Vec& tau) {
    // dgeqp3_ reads jpvt on entry and overwrites it, just as our kernel does. A test that compares
    // the two must therefore give both the same marks in separate vectors.
    const int lda = std::max(1, m);
    int lwork = -1, info = 0;
    double query = 0.0;
    dgeqp3_(&m, &n, a.data(), &lda, jpvt.data(), tau.data(), &query, &lwork, &info);
    Vec work(static_cast<size_t>(query));
    lwork = static_cast<int>(work.size());
    dgeqp3_(&m, &n, a.data(), &lda, jpvt.data(), tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
}

// R of ours equals LAPACK's up to the sign of each row; ours has R(i,i) >= 0.
void expectSameR(int32_t m, int32_t n, const Vec& ours, const Vec& ref, double tol) {
    // Flipping the sign of row i of R together with column i of Q leaves Q R unchanged, so a
    // reference row (-5, 2) is compared as (5, -2). Only columns from the diagonal on are read:
    // the entries below hold reflectors, which depend on the sign chosen and cannot be matched
    // this way.
    double err = 0.0;
    for (int32_t i = 0; i < std::min(m, n); ++i) {
        EXPECT_GE(ours[pos(i, i, m)], 0.0);
        const double sign = ref[pos(i, i, m)] < 0.0 ? -1.0 : 1.0;
        for (int32_t j = i; j < n; ++j) err = std::fmax(err, std::fabs(ours[pos(i, j, m)] - sign * ref[pos(i, j, m)]));
    }
    EXPECT_LE(err, tol) << "m " << m << " n " << n;
}

TEST_F(QrKernels, ReflectorGenerationExamples) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double alpha;
        Vec x;
        double tau, beta;
        Vec v;  // x on exit
    };
    // The expected values follow from beta = norm of (alpha, x), tau = (beta - alpha) / beta and v
    // = x / (alpha - beta). For alpha 3 and x 4 this gives beta 5, tau 2/5 = 0.4 and v = 4 / (3 -
    // 5) = -2. With a zero or empty tail a positive alpha needs no reflection (tau 0), but a
    // negative one is still flipped with tau 2 to make beta positive.
    const Case cases[] = {
        {-3.0, {0.0}, 2.0, 3.0, {0.0}},
        {3.0, {0.0}, 0.0, 3.0, {0.0}},
        {3.0, {4.0}, 0.4, 5.0, {-2.0}},
        {-2.0, {}, 2.0, 2.0, {}},
        {0.0, {3.0, 0.0}, 1.0, 3.0, {-1.0, 0.0}},
        {-3.0, {4.0}, 1.6, 5.0, {-0.5}},
        // |beta| below the rescaling threshold: computed on scaled data.
        {1e-300, {1e-300}, 1.0 - std::sqrt(0.5), std::sqrt(2.0) * 1e-300, {-1.0 - std::sqrt(2.0)}},
        {1e-300, {1e-300, -2e-300}, 1.0 - 1.0 / std::sqrt(6.0), std::sqrt(6.0) * 1e-300,
         {1.0 / (1.0 - std::sqrt(6.0)), -2.0 / (1.0 - std::sqrt(6.0))}},
    };
    for (int path : {0, 1}) {
        usePath(path);
        for (const Case& c : cases) {
            const std::string where = "alpha " + std::to_string(c.alpha) + " path " + std::to_string(path);
            // tau starts at infinity so that a call which does not store it fails the comparison
            // below.
            double alpha = c.alpha, tau = inf;
            Vec x = c.x;
            // The order n counts alpha as well as the tail, so an empty x is the n = 1 case.
            const auto n = static_cast<int32_t>(x.size()) + 1;
            householderGenerate(ctx, n, &alpha, x.data(), 1, &tau);
            EXPECT_NEAR(tau, c.tau, 1e-14) << where;
            // The tolerance is relative to beta. An absolute 1e-14 would accept a beta of zero in
            // the cases near 1e-300.
            EXPECT_NEAR(alpha, c.beta, 1e-14 * c.beta) << where;
            EXPECT_GT(alpha, 0.0) << where;
            for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.v[i], 1e-13 * std::fabs(c.v[i]) + 1e-300) << where;
            // H (alpha, x) = (beta, 0) with v = (1, x).
            double vx = c.alpha;
            // vx is the product of v with the original vector. For alpha 3 and x 4 it is 3 +
            // (-2)(4) = -5, so the first entry becomes 3 - 0.4(-5) = 5 and the second 4 -
            // 0.4(-5)(-2) = 0.
            for (size_t i = 0; i < x.size(); ++i) vx += x[i] * c.x[i];
            EXPECT_NEAR(c.alpha - tau * vx, alpha, 1e-14 * alpha) << where;
            for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(c.x[i] - tau * vx * x[i], 0.0, 1e-14 * alpha) << where;
        }
        // A NaN in x ends with a NaN tau instead of rescaling for ever.
        double alpha = 0.0, tau = 0.0;
        Vec x = {std::nan(""), 0.0};
        householderGenerate(ctx, 3, &alpha, x.data(), 1, &tau);
        EXPECT_TRUE(std::isnan(tau) || std::isnan(x[0])) << "path " << path;
        // tau is set to a nonzero value first, so the order-0 call has to write the zero that
        // makes H the identity.
        tau = 1.0;
        householderGenerate(ctx, 0, &alpha, x.data(), 1, &tau);
        EXPECT_EQ(tau, 0.0);
    }
}

TEST_F(QrKernels, LastNonzeroRowAndColumn) {
    const double nan = std::nan("");
    struct Entry {
        int32_t i, j;  // 1-based
        double value;
    };
    struct Case {
        int32_t m, n;
        std::vector<Entry> entries;
        int32_t row, col;
    };
    // Results are 1-based, with 0 for an empty or all-zero matrix. Row and column are found
    // independently: in the 4x3 case row 2 comes from entry (2,1) and column 3 from entry (1,3). A
    // NaN counts as nonzero, since skipping it would drop it from later products.
    const Case cases[] = {
        {0, 3, {}, 0, 0},
        {3, 2, {}, 0, 0},
        {3, 2, {{1, 1, 2.0}}, 1, 1},
        {3, 3, {{2, 2, -1.0}}, 2, 2},
        {3, 3, {{3, 1, 1.0}}, 3, 1},
        {4, 3, {{1, 3, 1.0}, {2, 1, 1.0}}, 2, 3},
        {3, 3, {{2, 1, nan}}, 2, 1},
    };
    for (const Case& c : cases) {
        // The leading dimension stays at least 1 for the case with no rows, where the kernels
        // still have to return 0.
        const int32_t lda = std::max(1, c.m);
        Vec a(static_cast<size_t>(lda) * c.n, 0.0);
        for (const Entry& e : c.entries) a[pos(e.i - 1, e.j - 1, lda)] = e.value;
        EXPECT_EQ(lastNonzeroRow(c.m, c.n, a.data(), lda), c.row) << c.m << "x" << c.n;
        EXPECT_EQ(lastNonzeroColumn(c.m, c.n, a.data(), lda), c.col) << c.m << "x" << c.n;
    }
}

// Pivots and R agree with LAPACK's pivoted QR, the diagonal of R is never
// negative and Q R reproduces A P; the larger shapes go through the panels.
TEST_P(QrKernelPaths, PivotedFactorMatchesReference) {
    blastest::Random rnd(11);
    struct Shape {
        int32_t m, n;
        bool nearRepeats;  // columns 100 and 120 almost equal to column 5
    };
    // The shapes cover tall, wide, square, single-row and single-column matrices. The near-repeat
    // case needs more than 120 columns because it overwrites columns 100 and 120, counted from 0.
    const Shape shapes[] = {{5, 3, false},   {3, 5, false},    {1, 4, false},    {4, 1, false},
                            {40, 40, false}, {200, 160, false}, {150, 300, false}, {200, 160, true}};
    for (auto [m, n, nearRepeats] : shapes) {
        Vec a0 = qrtest::randomMatrix(rnd, m, n);
        if (nearRepeats) {
            // Chosen first; the two copies then lose all but about 1e-10 of
            // their norm, which must be recomputed inside the first panel.
            for (int32_t i = 0; i < m; ++i) {
                // The scaling comes before the copying in each row, so the two copies match the
                // enlarged column. The factor 10 is what lifts column 5 above the columns with
                // entries in [-1, 1].
                a0[pos(i, 5, m)] *= 10.0;
                for (int32_t j : {100, 120}) a0[pos(i, j, m)] = a0[pos(i, 5, m)] + 1e-10 * rnd.next();
            }
        }
        const int32_t k = std::min(m, n);
        Vec a = a0, ref = a0, tau(k), refTau(k);
        // Zeros leave every column free to be chosen as a pivot.
        IVec jpvt(n, 0), refJpvt(n, 0);
        pivotedFactor(ctx, m, n, a, jpvt, tau);
        lapackPivotedFactor(m, n, ref, refJpvt, refTau);
        // The pivots have to match exactly before the comparison of R means anything, because a
        // different order would put different columns of A side by side.
        EXPECT_EQ(jpvt, refJpvt) << "m " << m << " n " << n;
        expectSameR(m, n, a, ref, 1e-11);
        qrtest::expectValidFactorisation(ctx, m, n, a0, a, jpvt, tau, 1e-12);
        EXPECT_EQ(blastest::captured(), "");  // no BLAS argument warnings
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, QrKernelPaths, ::testing::Values(0, 1));

TEST_F(QrKernels, ZeroMatrixAndTiedColumns) {
    // Zero matrix: nothing moves, every tau and R is zero.
    Vec a(12, 0.0), tau(3, 5.0), work(64);
    // tau was filled with 5, so the zeros expected below must have been written by the kernel. The
    // 64 entries of work are above the minimum of 3 * 3 + 1 = 10 for three columns.
    IVec jpvt(3, 0);
    int32_t info = -99;
    qrPivotedFactor(ctx, 4, 3, a.data(), 4, jpvt.data(), tau.data(), work.data(), 64, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(jpvt, (IVec{1, 2, 3}));
    EXPECT_EQ(tau, Vec(3, 0.0));
    EXPECT_EQ(a, Vec(12, 0.0));

    // Equal norms: the first of the tied columns is the pivot.
    Vec b = {0.0, 1.0, 3.0, 0.0, 0.0, -3.0};  // columns (0,1), (3,0), (0,-3)
    // The column norms are 1, 3 and 3, so the 1-based pivot must be 2 and not 3. That column is
    // already (3, 0), which makes R(0,0) = 3.
    IVec piv(3, 0);
    qrPivotedFactor(ctx, 2, 3, b.data(), 2, piv.data(), tau.data(), work.data(), 64, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(piv[0], 2);
    EXPECT_DOUBLE_EQ(b[0], 3.0);
}

// Fixed columns go first in their order; with the workspace bound of the
// panels exactly met nothing past lwork is written.
TEST_F(QrKernels, FixedColumnsLeadAndStayInsideTheWorkspace) {
    usePath(1);
    blastest::Random rnd(5);
    const int32_t m = 200, n = 200;
    const Vec a0 = qrtest::randomMatrix(rnd, m, n);
    IVec jpvt(n, 0);
    // The marks are set at 0-based positions in mixed order. The kernel sees only which entries
    // are nonzero, so the fixed columns come out in ascending order, 1, 4, 8 and so on up to 200,
    // whatever the order of this list.
    for (int32_t j : {3, 50, 7, 120, 199, 0, 64, 65, 90, 11}) jpvt[j] = 1;
    // The marks are copied now because the factorisation overwrites jpvt with the permutation.
    IVec refJpvt = jpvt;
    Vec a = a0, ref = a0, tau(n), refTau(n);

    // Only the 190 free columns take part in the pivoted panels, so the bound is built from sn and
    // not from n: 2 * 190 + 191 * kQrBlockSize.
    const int32_t sn = n - 10;
    const int32_t lwork = 2 * sn + (sn + 1) * kQrBlockSize;
    const double sentinel = 12345.0;
    // The kernel is told about lwork entries only; the 300 behind them keep the sentinel unless a
    // panel writes too far.
    Vec work(static_cast<size_t>(lwork) + 300, sentinel);
    int32_t info = -99;
    qrPivotedFactor(ctx, m, n, a.data(), m, jpvt.data(), tau.data(), work.data(), lwork, &info);
    ASSERT_EQ(info, 0);
    for (size_t i = static_cast<size_t>(lwork); i < work.size(); ++i) ASSERT_EQ(work[i], sentinel) << "work[" << i << "]";

    lapackPivotedFactor(m, n, ref, refJpvt, refTau);
    EXPECT_EQ(jpvt, refJpvt);
    EXPECT_EQ((IVec(jpvt.begin(), jpvt.begin() + 10)), (IVec{1, 4, 8, 12, 51, 65, 66, 91, 121, 200}));
    expectSameR(m, n, a, ref, 1e-11);
    qrtest::expectValidFactorisation(ctx, m, n, a0, a, jpvt, tau, 1e-12);
}

// Blocked panels (full workspace), narrower panels (less) and the unblocked
// loop (the minimum) give one factorisation; the three really are different runs.
TEST_F(QrKernels, PivotedWorkspaceRegimesAgree) {
    blastest::Random rnd(21);
    const int32_t m = 200, n = 160;
    const Vec a0 = qrtest::randomMatrix(rnd, m, n);
    // A panel of width b needs 2n + (n + 1)b entries. For n = 160 the three sizes are 5472, 1608
    // and 481, which leave room for b = 32, 8 and 1; the last is too narrow for a panel and gives
    // the plain loop.
    const int32_t regimes[] = {34 * n + 32, 2 * n + (n + 1) * 8, 3 * n + 1};
    Vec first;
    IVec firstPiv;
    std::vector<int64_t> calls;
    for (int32_t lwork : regimes) {
        Vec a = a0, tau(n), work(lwork);
        IVec jpvt(n, 0);
        // debug is on only around the measured call, and the counter is read as a difference, so
        // BLAS calls made by the checks below do not enter the count.
        ctx->options.debug = 1;
        const int64_t before = ctx->counters.blasCalls;
        int32_t info = -99;
        qrPivotedFactor(ctx, m, n, a.data(), m, jpvt.data(), tau.data(), work.data(), lwork, &info);
        calls.push_back(ctx->counters.blasCalls - before);
        ctx->options.debug = 0;
        ASSERT_EQ(info, 0) << "lwork " << lwork;
        // work[0] reports the full-size wish of 5472 even when the call had to manage with less.
        EXPECT_EQ(work[0], 34.0 * n + 32) << "lwork " << lwork;
        qrtest::expectValidFactorisation(ctx, m, n, a0, a, jpvt, tau, 1e-12);
        if (first.empty()) {
            first = a;
            firstPiv = jpvt;
            continue;
        }
        EXPECT_EQ(jpvt, firstPiv) << "lwork " << lwork;
        // The whole array can be compared here, reflectors included, because the non-negative
        // diagonal of R settles the sign of every reflector.
        EXPECT_LE(qrtest::maxAbsDiff(a, first), 1e-11) << "lwork " << lwork;
    }
    // Agreement between the results would prove little if two sizes led to the same code path, so
    // the three call counts must differ pairwise.
    EXPECT_NE(calls[0], calls[1]);
    EXPECT_NE(calls[1], calls[2]);
    EXPECT_NE(calls[0], calls[2]);
}

// Unpivoted QR: the same reflectors as LAPACK's non-negative-diagonal QR in all
// three workspace regimes, and forming Q is regime-independent as well.
TEST_F(QrKernels, BlockedFactorAndFormQWorkspaceRegimesAgree) {
    usePath(1);
    blastest::Random rnd(8);
    for (auto [m, n] : {std::pair<int32_t, int32_t>{200, 160}, {30, 20}}) {
        const Vec a0 = qrtest::randomMatrix(rnd, m, n);
        Vec ref = a0, refTau(n);
        {
            int lwork = 64 * n, info = 0;
            Vec work(lwork);
            // dgeqrfp_ also makes the diagonal of R non-negative. Reflectors and tau can therefore
            // be compared entry by entry, without the row signs that the dgeqp3_ comparison needs.
            dgeqrfp_(&m, &n, ref.data(), &m, refTau.data(), work.data(), &lwork, &info);
            ASSERT_EQ(info, 0);
        }
        Vec firstQ;
        // Unpivoted panels need n entries per column of width, so these sizes allow widths 32, 4
        // and 1.
        for (int32_t lwork : {32 * n, 4 * n, n}) {
            Vec a = a0, tau(n), work(lwork);
            int32_t info = -99;
            qrBlockedFactor(ctx, m, n, a.data(), m, tau.data(), work.data(), lwork, &info);
            ASSERT_EQ(info, 0);
            // Above the crossover the kernel asks for a width of 32; at or below it blocking does
            // not pay and n entries are enough. The answer does not depend on the lwork passed in.
            EXPECT_EQ(work[0], n > kQrCrossover ? 32.0 * n : n);
            EXPECT_LE(qrtest::maxAbsDiff(a, ref), 1e-12) << m << "x" << n << " lwork " << lwork;
            EXPECT_LE(qrtest::maxAbsDiff(tau, refTau), 1e-12) << m << "x" << n << " lwork " << lwork;

            // Q1 (m x n) from the reference reflectors with the same workspace.
            Vec q = ref;
            // Q is formed from LAPACK's reflectors and not from a, so each size starts from
            // identical input and any difference lies in forming Q alone.
            qrFormQ(ctx, m, n, n, q.data(), m, refTau.data(), work.data(), lwork, &info);
            ASSERT_EQ(info, 0);
            // The first size is checked on its own merits, by Q R = A and Q'Q = I. The others only
            // have to match it.
            if (firstQ.empty()) {
                firstQ = q;
                Vec r(static_cast<size_t>(n) * n, 0.0);
                // Only the upper triangle is copied, since ref keeps the reflectors below it. The
                // leading dimension changes from m to n.
                for (int32_t j = 0; j < n; ++j)
                    for (int32_t i = 0; i <= j; ++i) r[pos(i, j, n)] = ref[pos(i, j, m)];
                EXPECT_LE(qrtest::maxAbsDiff(qrtest::matmul(q, m, n, false, r, n, n, false), a0), 1e-12);
                Vec qtq = qrtest::matmul(q, m, n, true, q, m, n, false);
                for (int32_t i = 0; i < n; ++i) qtq[pos(i, i, n)] -= 1.0;
                EXPECT_LE(qrtest::maxAbs(qtq), 1e-13);
            } else {
                EXPECT_LE(qrtest::maxAbsDiff(q, firstQ), 1e-13) << m << "x" << n << " lwork " << lwork;
            }
        }
    }
}

// All four products with Q, blocked (k > 32, full workspace) and unblocked
// (workspace one short), against the explicit Q.
TEST_P(QrKernelPaths, ApplyQMatchesExplicitQ) {
    blastest::Random rnd(17);
    const int32_t m = 80, n = 50, p = 7;
    const Vec a0 = qrtest::randomMatrix(rnd, m, n);
    Vec a = a0, tau(n);
    IVec jpvt(n, 0);
    // Pivoting only reorders the columns of A. The reflectors still define a plain Q, so jpvt
    // plays no part in the products below.
    pivotedFactor(ctx, m, n, a, jpvt, tau);
    const Vec q = qrtest::formFullQ(ctx, m, n, a, tau);
    const Vec factors = a;

    for (int32_t side : {kBlasLeft, kBlasRight}) {
        for (int32_t trans : {kBlasNoTrans, kBlasTrans}) {
            const bool left = side == kBlasLeft;
            // Q is 80 x 80, so C must have 80 rows when Q stands on the left and 80 columns when
            // it stands on the right.
            const int32_t rows = left ? m : p, cols = left ? p : m;
            const Vec c0 = qrtest::randomMatrix(rnd, rows, cols);
            const Vec expected = left ? qrtest::matmul(q, m, m, trans == kBlasTrans, c0, rows, cols, false)
                                      : qrtest::matmul(c0, rows, cols, false, q, m, m, trans == kBlasTrans);
            // The workspace follows the side of C that Q does not touch, which is 7 in both cases.
            // The two sizes tried are therefore 224 and 223.
            const int32_t nw = left ? cols : rows;
            for (int32_t lwork : {32 * nw, 32 * nw - 1}) {
                Vec c = c0, work(lwork);
                int32_t info = -99;
                qrApplyQ(ctx, side, trans, rows, cols, n, a.data(), m, tau.data(), c.data(), rows, work.data(), lwork,
                         &info);
                ASSERT_EQ(info, 0);
                EXPECT_EQ(work[0], 32.0 * nw);
                EXPECT_LE(qrtest::maxAbsDiff(c, expected), 1e-13)
                    << "side " << side << " trans " << trans << " lwork " << lwork;
                // Exact equality is right here: a may be changed during the call, but the old
                // values must be put back and not recomputed.
                EXPECT_EQ(a, factors);  // the diagonal is restored
            }
        }
    }
}

TEST_F(QrKernels, WorkspaceQueriesComputeNothing) {
    blastest::Random rnd(2);
    const int32_t m = 6, n = 4;
    const Vec a0 = qrtest::randomMatrix(rnd, m, n);
    struct Case {
        const char* name;
        std::function<void(double* a, double* work, int32_t* info)> call;
        double answer;
    };
    IVec jpvt(n, 0);
    // c has 36 entries, enough for the largest C described below, which is 5 x 6.
    Vec tau(n, 0.5), c(static_cast<size_t>(m) * m, 1.0);
    const Case cases[] = {
        {"pivoted", [&](double* a, double* w, int32_t* info) { qrPivotedFactor(ctx, m, n, a, m, jpvt.data(), tau.data(), w, -1, info); }, 34.0 * n + 32},
        {"pivoted m 0", [&](double* a, double* w, int32_t* info) { qrPivotedFactor(ctx, 0, n, a, 1, jpvt.data(), tau.data(), w, -1, info); }, 1.0},
        {"pivoted n 0", [&](double* a, double* w, int32_t* info) { qrPivotedFactor(ctx, m, 0, a, m, jpvt.data(), tau.data(), w, -1, info); }, 1.0},
        {"blocked", [&](double* a, double* w, int32_t* info) { qrBlockedFactor(ctx, m, n, a, m, tau.data(), w, -1, info); }, 32.0 * n},
        {"apply left", [&](double* a, double* w, int32_t* info) { qrApplyQ(ctx, kBlasLeft, kBlasTrans, m, 3, n, a, m, tau.data(), c.data(), m, w, -1, info); }, 96.0},
        {"apply right", [&](double* a, double* w, int32_t* info) { qrApplyQ(ctx, kBlasRight, kBlasNoTrans, 5, m, n, a, m, tau.data(), c.data(), 5, w, -1, info); }, 160.0},
        {"apply empty", [&](double* a, double* w, int32_t* info) { qrApplyQ(ctx, kBlasLeft, kBlasNoTrans, m, 0, n, a, m, tau.data(), c.data(), m, w, -1, info); }, 32.0},
        {"form q", [&](double* a, double* w, int32_t* info) { qrFormQ(ctx, m, n, n, a, m, tau.data(), w, -1, info); }, 32.0 * n},
        {"form q n 0", [&](double* a, double* w, int32_t* info) { qrFormQ(ctx, m, 0, 0, a, m, tau.data(), w, -1, info); }, 32.0},
    };
    // The expected sizes follow the kernels' own rules: 34 * 4 + 32 = 168 for the pivoted factor,
    // and 32 times the free side of C for applying Q, so 3 columns give 96 and 5 rows give 160. An
    // empty C or an empty Q counts as width 1 and gives 32, while an empty pivoted problem asks
    // for a single entry.
    for (const Case& cs : cases) {
        Vec a = a0, work(4, -7.0);
        const Vec c0 = c;
        int32_t info = -99;
        cs.call(a.data(), work.data(), &info);
        EXPECT_EQ(info, 0) << cs.name;
        EXPECT_EQ(work[0], cs.answer) << cs.name;
        EXPECT_EQ(a, a0) << cs.name;
        EXPECT_EQ(c, c0) << cs.name;
        EXPECT_EQ(jpvt, IVec(n, 0)) << cs.name;
    }
}

TEST_F(QrKernels, ArgumentErrorsChangeOnlyInfoAndTheWorkspaceSize) {
    blastest::Random rnd(4);
    const int32_t m = 6, n = 4;
    const Vec a0 = qrtest::randomMatrix(rnd, m, n);
    const double untouched = -7.0;
    struct Case {
        const char* name;
        std::function<void(double* a, double* work, int32_t* info)> call;
        int32_t info;
        double work0;  // untouched, or the size stored before the lwork check
    };
    IVec jpvt(n, 0);
    Vec tau(n, 0.5), c(static_cast<size_t>(m) * m, 1.0);
    auto pivoted = [&](int32_t mm, int32_t nn, int32_t lda, int32_t lwork) {
        // The numbers are captured by value because they are parameters of the outer lambda and
        // are gone by the time the returned one runs. jpvt and tau belong to the test and outlive
        // both, so references to them are fine.
        return [=, &jpvt, &tau, this](double* a, double* w, int32_t* info) {
            qrPivotedFactor(ctx, mm, nn, a, lda, jpvt.data(), tau.data(), w, lwork, info);
        };
    };
    auto blocked = [&](int32_t mm, int32_t lda, int32_t lwork) {
        return [=, &tau, this](double* a, double* w, int32_t* info) {
            qrBlockedFactor(ctx, mm, n, a, lda, tau.data(), w, lwork, info);
        };
    };
    auto apply = [&](int32_t side, int32_t trans, int32_t mm, int32_t nn, int32_t k, int32_t lda, int32_t ldc,
                     int32_t lwork) {
        return [=, &tau, &c, this](double* a, double* w, int32_t* info) {
            qrApplyQ(ctx, side, trans, mm, nn, k, a, lda, tau.data(), c.data(), ldc, w, lwork, info);
        };
    };
    auto formQ = [&](int32_t mm, int32_t nn, int32_t k, int32_t lda, int32_t lwork) {
        return [=, &tau, this](double* a, double* w, int32_t* info) {
            qrFormQ(ctx, mm, nn, k, a, lda, tau.data(), w, lwork, info);
        };
    };
    // A status of -i names the i-th argument, counted without ctx. The kernels differ in what they
    // store first: blocked and form write the size to work[0] even when m is bad, pivoted only
    // once the other arguments have passed, and apply not at all on an error. The bad lwork values
    // sit one below the minimum, for example 12 where the pivoted factor needs 3 * 4 + 1 = 13.
    const Case cases[] = {
        {"pivoted m", pivoted(-1, n, m, 100), -1, untouched},
        {"pivoted n", pivoted(m, -1, m, 100), -2, untouched},
        {"pivoted lda", pivoted(m, n, m - 1, 100), -4, untouched},
        {"pivoted lwork", pivoted(m, n, m, 3 * n), -8, 34.0 * n + 32},
        {"blocked m", blocked(-1, m, 100), -1, 32.0 * n},
        {"blocked lda", blocked(m, m - 1, 100), -4, 32.0 * n},
        {"blocked lwork", blocked(m, m, n - 1), -7, 32.0 * n},
        {"apply side", apply(3, kBlasTrans, m, 3, n, m, m, 100), -1, untouched},
        {"apply trans", apply(kBlasLeft, 3, m, 3, n, m, m, 100), -2, untouched},
        {"apply m", apply(kBlasLeft, kBlasTrans, -1, 3, n, m, m, 100), -3, untouched},
        {"apply n", apply(kBlasLeft, kBlasTrans, m, -1, n, m, m, 100), -4, untouched},
        {"apply k", apply(kBlasLeft, kBlasTrans, m, 3, m + 1, m, m, 100), -5, untouched},
        {"apply k right", apply(kBlasRight, kBlasTrans, m, 3, 4, m, m, 100), -5, untouched},
        {"apply lda", apply(kBlasLeft, kBlasTrans, m, 3, n, m - 1, m, 100), -7, untouched},
        {"apply ldc", apply(kBlasLeft, kBlasTrans, m, 3, n, m, m - 1, 100), -10, untouched},
        {"apply lwork", apply(kBlasLeft, kBlasTrans, m, 3, n, m, m, 2), -12, untouched},
        {"form m", formQ(-1, n, n, m, 100), -1, 32.0 * n},
        {"form n > m", formQ(m, m + 1, n, m, 100), -2, 32.0 * (m + 1)},
        {"form k > n", formQ(m, n, n + 1, m, 100), -3, 32.0 * n},
        {"form lda", formQ(m, n, n, m - 1, 100), -5, 32.0 * n},
        {"form lwork", formQ(m, n, n, m, n - 1), -8, 32.0 * n},
    };
    for (const Case& cs : cases) {
        Vec a = a0, work(100, untouched);
        const Vec c0 = c;
        // info starts at 0, the success value, so an error that was not reported shows up as a
        // mismatch.
        int32_t info = 0;
        cs.call(a.data(), work.data(), &info);
        EXPECT_EQ(info, cs.info) << cs.name;
        EXPECT_EQ(work[0], cs.work0) << cs.name;
        EXPECT_EQ(Vec(work.begin() + 1, work.end()), Vec(99, untouched)) << cs.name;
        EXPECT_EQ(a, a0) << cs.name;
        EXPECT_EQ(c, c0) << cs.name;
        EXPECT_EQ(jpvt, IVec(n, 0)) << cs.name;
    }
    // The unblocked forms check the same arguments.
    Vec a = a0, work(100);
    int32_t info = 0;
    // These forms take no lwork, but the earlier arguments keep their positions, so a bad k is
    // still -5 here and n > m is still -2 below.
    qrApplyQUnblocked(ctx, kBlasLeft, kBlasTrans, m, 3, -1, a.data(), m, tau.data(), c.data(), m, work.data(), &info);
    EXPECT_EQ(info, -5);
    qrFormQUnblocked(ctx, m, m + 1, n, a.data(), m, tau.data(), work.data(), &info);
    EXPECT_EQ(info, -2);
    EXPECT_EQ(a, a0);
}

}  // namespace
