/*
 * Checks the solver layer on top of the pivoted QR: the factor store and the least-squares,
 * minimum-norm, null-space and semi-normal solves. In tests that use the helpers, factor() has to
 * run first, since it fills the shared store with R and the reflectors, the explicit Q, the
 * permutation in both directions and the rank, which the other helpers pass on. Expected values
 * are worked by hand for small matrices and come from LAPACK on the pivot columns for random ones.
 * The last two tests provoke a short workspace and failed allocations and check the state left
 * behind.
 */
#include <cmath>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "linalg/blas.h"
#include "qr_test_util.h"

namespace {

using qrtest::IVec;
using qrtest::pos;
using qrtest::Vec;

class QrSolver : public blastest::ContextFixture {
protected:
    // This also runs for tests that never allocated the store or have already freed it, so
    // denseQRStoreFree has to accept an empty store.
    void TearDown() override {
        denseQRStoreFree(&store);
        blastest::ContextFixture::TearDown();
    }

    // Allocates the store for m x n, copies a0 in and factorises it.
    int32_t factor(int32_t m, int32_t n, const Vec& a0, double rankTol) {
        // Tests call this repeatedly with other sizes and no free in between. a0 must hold m * n
        // values, because its whole length is copied into store.a with leading dimension m.
        denseQRStoreAllocate(ctx, &store, m, n);
        std::copy(a0.begin(), a0.end(), store.a);
        return denseQRStoreFactor(ctx, &store, m, n, rankTol);
    }

    Vec ls(int32_t m, int32_t n, const Vec& b) {
        // 99 marks entries the solve did not write, such as those of columns beyond the rank,
        // which have to come back as 0.
        Vec x(n, 99.0);
        // EXPECT_EQ is used because ASSERT_EQ cannot appear in a function that returns a value.
        EXPECT_EQ(qrLSSolve(ctx, m, n, store.rank, store.a, m, store.jpvt, store.tau, store.work, store.lwork,
                            b.data(), x.data()),
                  0);
        return x;
    }

    Vec minNorm(int32_t m, int32_t n, const Vec& b) {
        // The system is A'x = b, so the sizes swap: b has n entries, one per column of A, and x
        // has m.
        Vec x(m, 99.0);
        EXPECT_EQ(qrMinNormSolve(ctx, m, n, store.rank, store.a, store.q, m, store.invPerm, b.data(), x.data()), 0);
        return x;
    }

    Vec project(int32_t m, const Vec& v) {
        Vec out(m, 99.0);
        qrNullSpaceProject(ctx, m, store.rank, store.q, v.data(), out.data());
        return out;
    }

    Vec semiNormal(int32_t m, int32_t n, const Vec& b) {
        Vec x(n, 99.0);
        // No permutation is passed in, so b and x are both in pivoted order, unlike in the
        // least-squares solve.
        qrSemiNormalSolve(ctx, m, n, store.rank, store.a, m, b.data(), x.data());
        return x;
    }

    // Zero-initialised so that TearDown can free it even if the test never filled it.
    DenseQRStore store{};
};

// Reference by LAPACK on the leading pivoted columns: the basic least-squares
// solution (trans 'N') or the minimum-norm solution of As' x = b (trans 'T').
Vec referenceOnColumns(int32_t m, const Vec& a0, const IVec& cols, char trans, const Vec& rhs) {
    const int r = static_cast<int>(cols.size());
    Vec as(static_cast<size_t>(m) * r);
    // cols holds 1-based column numbers as they come from jpvt. The columns are copied because
    // dgels_ overwrites its matrix.
    for (int k = 0; k < r; ++k)
        for (int32_t i = 0; i < m; ++i) as[pos(i, k, m)] = a0[pos(i, cols[k] - 1, m)];
    // dgels_ returns the solution in b, so b must hold the longer of the two vectors. With 'N' it
    // takes m values and returns r, with 'T' it takes r and returns m.
    const int ldb = std::max(m, r), nrhs = 1;
    Vec b(ldb, 0.0);
    std::copy(rhs.begin(), rhs.end(), b.begin());
    int lwork = 64 * (m + r + 1), info = 0;
    Vec work(lwork);
    // The last argument is the length of the trans string, which Fortran compilers expect after
    // the ordinary arguments.
    dgels_(&trans, &m, &r, &nrhs, as.data(), &m, b.data(), &ldb, work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return b;
}

TEST_F(QrSolver, IdentityOfOrderThree) {
    Vec a0(9, 0.0);
    for (int32_t i = 0; i < 3; ++i) a0[pos(i, i, 3)] = 1.0;
    ASSERT_EQ(factor(3, 3, a0, 1e-8), 0);
    EXPECT_EQ(store.rank, 3);
    EXPECT_EQ(store.rankTol, 1e-8);
    EXPECT_EQ(IVec(store.jpvt, store.jpvt + 3), (IVec{1, 2, 3}));
    // jpvt is 1-based but invPerm is 0-based; the identity shows the difference.
    EXPECT_EQ(IVec(store.invPerm, store.invPerm + 3), (IVec{0, 1, 2}));
    // Exact comparison works because each column already has a positive diagonal and a zero tail,
    // so no reflection is applied.
    EXPECT_EQ(Vec(store.q, store.q + 9), a0);
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i <= j; ++i) EXPECT_EQ(store.a[pos(i, j, 3)], i == j ? 1.0 : 0.0);
}

// Columns (0,0) and (3,4): the second is pivoted first, R(0,0) = 5 > 0, rank 1.
TEST_F(QrSolver, RankDeficientTwoByTwo) {
    const Vec a0 = {0.0, 0.0, 3.0, 4.0};
    for (int debug : {0, 1}) {
        // The captured text is cleared per round, so each check sees only its own factorisation.
        // The rank message appears with debug 1 alone, while the status is 0 in both rounds: rank
        // deficiency is not an error.
        blastest::captured().clear();
        ctx->options.debug = debug;
        ASSERT_EQ(factor(2, 2, a0, 1e-8), 0);
        EXPECT_EQ(blastest::captured(), debug == 1 ? "Jacobian matrix is rank deficient: numRows=2, numCols=2 rank=1, "
                                           "rankTol=1.000000e-08\n"
                                         : "");
    }
    EXPECT_EQ(store.rank, 1);
    EXPECT_EQ(IVec(store.jpvt, store.jpvt + 2), (IVec{2, 1}));
    EXPECT_EQ(IVec(store.invPerm, store.invPerm + 2), (IVec{1, 0}));
    EXPECT_DOUBLE_EQ(store.a[0], 5.0);
    const Vec q(store.q, store.q + 4);
    // The reflector for (3, 4) has tau 0.4 and v = (1, -2), so Q = I - 0.4 v v' has the columns
    // (0.6, 0.8) and (0.8, -0.6).
    const Vec qExpected = {0.6, 0.8, 0.8, -0.6};  // by columns
    EXPECT_LE(qrtest::maxAbsDiff(q, qExpected), 1e-15);

    // Q'b = (5, 0) and R(0,0) = 5 give the value 1, which belongs to the pivot column 2. Column 1
    // lies beyond the rank and gets 0.
    const Vec x = ls(2, 2, {3.0, 4.0});
    EXPECT_NEAR(x[0], 0.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    // The null space of A' is spanned by the second column of Q, (0.8, -0.6). Its product with (1,
    // 0) is 0.8, and 0.8 times that column is (0.64, -0.48).
    const Vec out = project(2, {1.0, 0.0});
    EXPECT_NEAR(out[0], 0.64, 1e-15);
    EXPECT_NEAR(out[1], -0.48, 1e-15);
}

// Tall, wide, rank-deficient and blocked-size matrices on both BLAS paths:
// each solve equals LAPACK's solution on the leading pivoted columns, the
// projection is orthogonal to every column and idempotent, and solving in
// place gives the same result.
TEST_F(QrSolver, RandomSolvesMatchReference) {
    struct Case {
        int32_t m, n;
        std::vector<std::pair<int32_t, int32_t>> copies;  // column dst = column src
        int32_t rank;
    };
    // Two of the twelve columns in the third case are exact copies, so its rank is 10. Once one
    // column of a pair is eliminated, only rounding noise is left of the other, far below the
    // tolerance of 1e-8.
    const Case cases[] = {
        {30, 10, {}, 10},
        {10, 30, {}, 10},
        {40, 12, {{5, 2}, {9, 0}}, 10},
        {150, 140, {}, 140},
    };
    blastest::Random rnd(31);
    for (int path : {0, 1}) {
        usePath(path);
        for (const Case& c : cases) {
            const int32_t m = c.m, n = c.n;
            const std::string where = std::to_string(m) + "x" + std::to_string(n) + " path " + std::to_string(path);
            Vec a0 = qrtest::randomMatrix(rnd, m, n);
            for (auto [dst, src] : c.copies)
                for (int32_t i = 0; i < m; ++i) a0[pos(i, dst, m)] = a0[pos(i, src, m)];
            ASSERT_EQ(factor(m, n, a0, 1e-8), 0) << where;
            ASSERT_EQ(store.rank, c.rank) << where;
            const int32_t r = store.rank;
            qrtest::expectValidFactorisation(ctx, m, n, a0, Vec(store.a, store.a + m * n),
                                             IVec(store.jpvt, store.jpvt + n), Vec(store.tau, store.tau + std::min(m, n)),
                                             1e-12);
            // invPerm must undo jpvt: the column chosen at step j maps back to j.
            for (int32_t j = 0; j < n; ++j) EXPECT_EQ(store.invPerm[store.jpvt[j] - 1], j) << where;

            // The leading pivots agree with LAPACK's.
            Vec lapackA = a0, lapackTau(std::min(m, n));
            IVec lapackPiv(n, 0);
            {
                int lwork = 64 * (n + 1), info = 0;
                Vec work(lwork);
                dgeqp3_(&m, &n, lapackA.data(), &m, lapackPiv.data(), lapackTau.data(), work.data(), &lwork, &info);
            }
            // Only the first r pivots are compared. Past the rank the remaining column norms are
            // rounding noise, so their order carries no meaning.
            const IVec lead(lapackPiv.begin(), lapackPiv.begin() + r);
            EXPECT_EQ(IVec(store.jpvt, store.jpvt + r), lead) << where;

            // Least squares.
            const Vec b = rnd.vec(m);
            const Vec x = ls(m, n, b);
            const Vec y = referenceOnColumns(m, a0, lead, 'N', b);
            Vec xRef(n, 0.0);
            // LAPACK's solution is in pivot order and is scattered back to the original columns.
            // Columns beyond the rank stay 0, which makes this the basic solution and not the one
            // of smallest norm.
            for (int32_t k = 0; k < r; ++k) xRef[lead[k] - 1] = y[k];
            EXPECT_LE(qrtest::maxAbsDiff(x, xRef), 1e-10 * (1.0 + qrtest::maxAbs(xRef))) << where;

            // Minimum norm over the independent equations.
            const Vec g = rnd.vec(n);
            Vec gLead(r);
            // Each column of A is one equation of A'x = g, so the right-hand side is gathered for
            // the pivot columns only. In the 10 x 30 case just 10 of the 30 equations are met.
            for (int32_t k = 0; k < r; ++k) gLead[k] = g[lead[k] - 1];
            const Vec z = minNorm(m, n, g);
            Vec zRef = referenceOnColumns(m, a0, lead, 'T', gLead);
            zRef.resize(m);
            EXPECT_LE(qrtest::maxAbsDiff(z, zRef), 1e-10 * (1.0 + qrtest::maxAbs(zRef))) << where;
            // The shared buffer holds n values on entry and m on return, so it needs the larger of
            // the two sizes.
            Vec inPlace(std::max(m, n), 0.0);
            std::copy(g.begin(), g.end(), inPlace.begin());
            qrMinNormSolve(ctx, m, n, r, store.a, store.q, m, store.invPerm, inPlace.data(), inPlace.data());
            EXPECT_EQ(Vec(inPlace.begin(), inPlace.begin() + m), z) << where;

            // Null-space projection.
            const Vec v = rnd.vec(m);
            const Vec p = project(m, v);
            // The product covers all n columns, so the dependent ones that were left out of R11
            // are checked as well.
            EXPECT_LE(qrtest::maxAbs(qrtest::matmul(a0, m, n, true, p, m, 1, false)), 1e-12) << where;
            EXPECT_LE(qrtest::maxAbsDiff(project(m, p), p), 1e-13) << where;
            // This is the 10 x 30 case. Q has no columns left beyond the rank, so the projection
            // is exactly zero and not merely small.
            if (r == m) {
                EXPECT_EQ(p, Vec(m, 0.0)) << where;
            }
            Vec pv = v;
            qrNullSpaceProject(ctx, m, r, store.q, pv.data(), pv.data());
            EXPECT_EQ(pv, p) << where;

            // (R11' R11) x = b in the pivoted order, zero beyond the rank.
            const Vec s = semiNormal(m, n, g);
            for (int32_t i = 0; i < n; ++i) {
                if (i >= r) {
                    EXPECT_EQ(s[i], 0.0) << where;
                    continue;
                }
                double rtr = 0.0;  // (R11' R11 s)_i
                // The product is built from the triangles alone: R11 s needs only columns j >= l,
                // and row i of R11' only rows l <= i. Entries below the diagonal of store.a are
                // reflectors and must stay out of it.
                for (int32_t l = 0; l <= i; ++l) {
                    double rs = 0.0;
                    for (int32_t j = l; j < r; ++j) rs += store.a[pos(l, j, m)] * s[j];
                    rtr += store.a[pos(l, i, m)] * rs;
                }
                EXPECT_NEAR(rtr, g[i], 1e-9) << where << " row " << i;
            }
            Vec sp = g;
            qrSemiNormalSolve(ctx, m, n, r, store.a, m, sp.data(), sp.data());
            EXPECT_EQ(sp, s) << where;
            // This holds for the rank-deficient case too, because the rank message is tied to
            // debug 1, which this test does not set.
            EXPECT_EQ(blastest::captured(), "") << where;
        }
    }
}

// Rank 0 gives zero solutions and the identity projection; an empty right-hand
// side of the minimum-norm solve only clears x.
TEST_F(QrSolver, RankZeroAndNoEquations) {
    blastest::Random rnd(9);
    const int32_t m = 5, n = 3;
    // With five rows and entries in [-1, 1] a column norm is at most about 2.24, so a tolerance of
    // 1e10 rejects every diagonal entry of R.
    ASSERT_EQ(factor(m, n, qrtest::randomMatrix(rnd, m, n), 1e10), 0);
    ASSERT_EQ(store.rank, 0);
    const Vec b = rnd.vec(m), g = rnd.vec(n);
    EXPECT_EQ(ls(m, n, b), Vec(n, 0.0));
    EXPECT_EQ(minNorm(m, n, g), Vec(m, 0.0));
    EXPECT_EQ(semiNormal(m, n, g), Vec(n, 0.0));
    EXPECT_LE(qrtest::maxAbsDiff(project(m, b), b), 1e-15);

    Vec x(4, 9.0);
    // With n = 0 there is nothing to read, so null is allowed for the factors, the permutation and
    // the right-hand side. x still has m entries to clear.
    EXPECT_EQ(qrMinNormSolve(ctx, 4, 0, 0, nullptr, nullptr, 4, nullptr, nullptr, x.data()), 0);
    EXPECT_EQ(x, Vec(4, 0.0));
}

// A factorisation that fails (workspace too small for it, not for forming Q)
// reports the failure and leaves factors the solves can use safely.
TEST_F(QrSolver, FailedFactorisationIsReportedAndLeavesSafeFactors) {
    blastest::Random rnd(12);
    const int32_t m = 6, n = 4, lwork = 10;  // forming Q needs 6, the factorisation 13
    // The outputs start with values no valid result would have, which shows afterwards what the
    // failed call reset and what it left alone.
    Vec a = qrtest::randomMatrix(rnd, m, n), q(static_cast<size_t>(m) * m, 7.0), tau(n, 3.0), work(lwork);
    IVec jpvt(n, 5), invPerm(n, 5);
    int32_t rank = 9;
    ctx->options.debug = 1;
    const int32_t status = qrJacobianFactor(ctx, m, n, 1e-8, a.data(), q.data(), m, jpvt.data(), invPerm.data(),
                                            tau.data(), &rank, work.data(), lwork);
    // -8 is passed on from qrPivotedFactor, where lwork is the eighth argument after ctx.
    EXPECT_EQ(status, -8);
    EXPECT_EQ(blastest::captured(), "*** QR Jacobian factor failed with status -8\n");
    // Rank 0, identity permutations and zero tau describe an empty but consistent factorisation.
    // The solve below can use it and returns zeros. q keeps its 7s, so it was not formed.
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(jpvt, (IVec{1, 2, 3, 4}));
    EXPECT_EQ(invPerm, (IVec{0, 1, 2, 3}));
    EXPECT_EQ(tau, Vec(n, 0.0));
    EXPECT_EQ(q, Vec(q.size(), 7.0));

    Vec x(n, 9.0);
    const Vec b = rnd.vec(m);
    EXPECT_EQ(qrLSSolve(ctx, m, n, rank, a.data(), m, jpvt.data(), tau.data(), work.data(), lwork, b.data(), x.data()),
              0);
    EXPECT_EQ(x, Vec(n, 0.0));

    // A bad workspace for applying Q' fails the solve and leaves x alone.
    blastest::captured().clear();
    // -12 is the position of lwork in qrApplyQ and not in qrLSSolve. It also shows that Q' is
    // applied even when the rank is 0.
    EXPECT_EQ(qrLSSolve(ctx, m, n, rank, a.data(), m, jpvt.data(), tau.data(), work.data(), 0, b.data(), x.data()), -12);
    EXPECT_EQ(blastest::captured(), "QR LS solve failed with status -12\n");
    EXPECT_EQ(x, Vec(n, 0.0));
}

TEST_F(QrSolver, StoreSizesAndOutOfMemory) {
    denseQRStoreAllocate(ctx, &store, 7, 3);
    EXPECT_EQ(store.maxDim, 7);
    // The size is built from the larger dimension: 66 * 7 + 64 = 526, well above the 34 * 7 + 32 =
    // 270 that a pivoted factorisation of 7 columns asks for.
    EXPECT_EQ(store.lwork, 66 * 7 + 64);
    ASSERT_NE(store.q, nullptr);
    ASSERT_NE(store.a, nullptr);
    denseQRStoreFree(&store);
    EXPECT_EQ(store.work, nullptr);
    EXPECT_EQ(store.maxDim, 0);

    // Failing on each of the six arrays abandons the call; the store is then
    // released without leaks and reports no size.
    for (long failAfter = 0; failAfter < 6; ++failAfter) {
        memorySetFailAfter(failAfter);
        // A failed allocation leaves the call without a normal return; runArmed catches that and
        // turns it into a return code.
        const int code = runArmed(ctx, false, [&] {
            denseQRStoreAllocate(ctx, &store, 5, 9);
            return 0;
        });
        // The forced failure is switched off before anything else runs, so it cannot hit later
        // allocations.
        memorySetFailAfter(-1);
        EXPECT_EQ(code, TX_RC_NO_MEMORY) << failAfter;
        // lwork stays 0 until the store is complete, even when some arrays were already obtained.
        // The free that follows releases those.
        EXPECT_EQ(store.lwork, 0) << failAfter;
        denseQRStoreFree(&store);
    }

    // A solve whose temporary cannot be had leaves x untouched.
    blastest::Random rnd(1);
    ASSERT_EQ(factor(4, 3, qrtest::randomMatrix(rnd, 4, 3), 1e-8), 0);
    const Vec b = rnd.vec(4);
    Vec x(3, 9.0);
    // 0 makes the very first allocation fail, which here is the temporary of the solve, since the
    // factorisation above is already finished.
    memorySetFailAfter(0);
    const int code = runArmed(ctx, false, [&] {
        return qrLSSolve(ctx, 4, 3, store.rank, store.a, 4, store.jpvt, store.tau, store.work, store.lwork, b.data(),
                         x.data());
    });
    memorySetFailAfter(-1);
    EXPECT_EQ(code, TX_RC_NO_MEMORY);
    EXPECT_EQ(x, Vec(3, 9.0));
}

}  // namespace
