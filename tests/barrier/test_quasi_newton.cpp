// The quasi-Newton updates: the limited-memory store against the compact
// form written out densely, its slot cycle and rollback; the dense BFGS and
// SR1 updates on a convex quadratic; the guards of both (non-finite
// differences, overflowing entries, linear variables).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "linalg/blas_test_util.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/options.h"
#include "lbfgs_reference.h"
#include "barrier/quasi_newton.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

using Vec = std::vector<double>;
constexpr size_t kSmall = size_t{kLbfgsMaxPairs} * kLbfgsMaxPairs;
using lbfgsref::Pair;

// A context with n host variables (the internal problem when presolve prepared
// none) and the quasi-Newton arrays of a run with `lmsize` pairs.
class QuasiNewton : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override {
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }

    void open(int32_t vars, int32_t pairs) {
        n = vars;
        lmsize = pairs;
        ctx->options.lmsize = pairs;
        ctx->middleLd = 2 * pairs;
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               const size_t un = static_cast<size_t>(n), ld = static_cast<size_t>(ctx->middleLd);
                               for (double** slot : {&ctx->prevObjGrad, &ctx->gradLagNew, &ctx->gradLagOld})
                                   resizeDoubleArray(ctx, slot, un);
                               resizeDoubleArray(ctx, &ctx->middleFactor, ld * ld);
                               resizeDoubleArray(ctx, &ctx->sStore, un * static_cast<size_t>(pairs));
                               resizeDoubleArray(ctx, &ctx->yStore, un * static_cast<size_t>(pairs));
                               resizeDoubleArray(ctx, &ctx->curvDiag, kLbfgsMaxPairs);
                               resizeDoubleArray(ctx, &ctx->ssUpper, kSmall);
                               resizeDoubleArray(ctx, &ctx->syLower, kSmall);
                               return 0;
                           }),
                  0);
    }
    void markLinear(int32_t j) {
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               if (!ctx->linearVarMask) resizeIntArray(ctx, &ctx->linearVarMask, static_cast<size_t>(n));
                               ctx->linearVarMask[j] = 1;
                               return 0;
                           }),
                  0);
    }
    // Adds (s, y) to the store; the result of lbfgsUpdate.
    int32_t add(const Vec& s, const Vec& y, int32_t iteration) {
        int32_t info = -1;
        EXPECT_EQ(runArmed(ctx, false,
                           [&] {
                               info = lbfgsUpdate(ctx, n, lmsize, ctx->middleLd, s.data(), y.data(),
                                                  lbfgsref::dot(s, y), lbfgsref::dot(y, y), lbfgsref::dot(s, s),
                                                  ctx->sStore, ctx->yStore, ctx->middleFactor, &theta,
                                                  &ctx->updateCount, &ctx->storedCount, &ctx->oldestSlot,
                                                  &ctx->newestSlot, ctx->curvDiag, ctx->ssUpper, ctx->syLower,
                                                  iteration);
                               return 0;
                           }),
                  0);
        return info;
    }
    Vec hessVec(const Vec& v) {
        Vec out(static_cast<size_t>(n));
        EXPECT_EQ(runArmed(ctx, false,
                           [&] {
                               lbfgsHessVec(ctx, n, lmsize, ctx->middleLd, v.data(), ctx->sStore, ctx->yStore,
                                            ctx->middleFactor, out.data(), &theta, ctx->storedCount,
                                            ctx->oldestSlot);
                               return 0;
                           }),
                  0);
        return out;
    }
    // One call of quasiNewtonUpdate with the step s from a point whose
    // objective gradient was gOld to one where it is gNew (no constraints).
    void update(int32_t hessopt, int32_t iteration, const Vec& s, const Vec& gOld, const Vec& gNew, double* hess) {
        std::copy(gOld.begin(), gOld.end(), ctx->prevObjGrad);
        std::copy(gNew.begin(), gNew.end(), ctx->objGrad);
        Vec work(3 * static_cast<size_t>(n));
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               quasiNewtonUpdate(ctx, n, nullptr, ctx->gradLagNew, ctx->gradLagOld, s.data(), hess,
                                                 &iteration, work.data(), work.data() + n, work.data() + 2 * n,
                                                 lmsize, ctx->sStore, ctx->yStore, ctx->middleFactor,
                                                 ctx->middleLd, hessopt, &theta, &ctx->updateCount);
                               return 0;
                           }),
                  0);
    }

    // A pair with s'y > 0.
    Pair randomPair(blastest::Random& rnd) {
        Pair p{rnd.vec(static_cast<size_t>(n)), {}};
        p.y = p.s;
        for (double& v : p.y) v = 2.0 * v + 0.3 * rnd.next();
        return p;
    }

    TX_context* ctx = nullptr;
    int32_t n = 0, lmsize = 0;
    double theta = 1.0;
};

// The packed lower triangle (column by column) as a dense row-major matrix.
Vec unpack(const Vec& packed, int32_t n) {
    Vec d(static_cast<size_t>(n) * n);
    size_t k = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i; j < n; ++j, ++k) d[i * n + j] = d[j * n + i] = packed[k];
    return d;
}

// ---- the limited-memory store ----

// The small matrices of the store are sized for the largest lmsize the
// option table accepts.
TEST(LimitedMemoryStore, HoldsTheLargestLmsize) {
    const int pos = paramPositionForId(TX_PARAM_LMSIZE);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(ParamTable[pos].intMax, kLmsizeMax);
    EXPECT_GE(kLbfgsMaxPairs, ParamTable[pos].intMax);
}

// After each update, through several turns of the slot cycle and for one and
// several slots, B v equals the compact form written out densely from the
// last lmsize pairs.
TEST_F(QuasiNewton, LbfgsProductMatchesTheDenseCompactForm) {
    for (int32_t pairs : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "lmsize " << pairs);
        TearDown();
        SetUp();
        open(7, pairs);
        theta = 1.0;
        blastest::Random rnd(11 + pairs);
        std::deque<Pair> held;
        const Vec v = rnd.vec(7);
        EXPECT_EQ(hessVec(v), v) << "without pairs B v is v";
        for (int32_t k = 1; k <= 2 * pairs + 3; ++k) {
            const Pair p = randomPair(rnd);
            ASSERT_EQ(add(p.s, p.y, k), 0);
            held.push_back(p);
            if (static_cast<int32_t>(held.size()) > pairs) held.pop_front();
            ASSERT_EQ(ctx->storedCount, static_cast<int32_t>(held.size()));
            const Vec want =
                lbfgsref::times(lbfgsref::compactMatrix({held.begin(), held.end()}, theta, n), v);
            EXPECT_LT(blastest::relDiff(hessVec(v), want), 1e-12) << "update " << k;
        }
    }
}

// The first update takes the capped theta; update lmsize + 1 overwrites slot
// 1, the oldest pair moves to slot 2 and the new pair is last in age order.
TEST_F(QuasiNewton, SlotsCycleAndTheAgeOrderShifts) {
    open(4, 3);
    blastest::Random rnd(5);
    std::vector<Pair> pairs;
    for (int32_t k = 1; k <= 4; ++k) pairs.push_back(randomPair(rnd));
    ASSERT_EQ(add(pairs[0].s, pairs[0].y, 1), 0);
    EXPECT_EQ(ctx->updateCount, 1);
    EXPECT_EQ(ctx->storedCount, 1);
    EXPECT_EQ(ctx->newestSlot, 1);
    EXPECT_EQ(ctx->oldestSlot, 1);
    const Pair& p0 = pairs[0];
    EXPECT_DOUBLE_EQ(theta, std::min(1.0, lbfgsref::dot(p0.s, p0.y) / lbfgsref::dot(p0.s, p0.s)));
    for (int32_t k = 1; k < 4; ++k) ASSERT_EQ(add(pairs[k].s, pairs[k].y, k + 1), 0);

    EXPECT_EQ(ctx->updateCount, 4);
    EXPECT_EQ(ctx->storedCount, 3);
    EXPECT_EQ(ctx->newestSlot, 1);
    EXPECT_EQ(ctx->oldestSlot, 2);
    for (int32_t j = 0; j < 4; ++j) EXPECT_EQ(ctx->sStore[j * 3], pairs[3].s[j]) << "slot 1 holds the newest s";
    // Age order: pairs 1, 2, 3.
    for (int32_t a = 0; a < 3; ++a) {
        const Pair& pa = pairs[a + 1];
        EXPECT_NEAR(ctx->curvDiag[a], lbfgsref::dot(pa.s, pa.y), 1e-14) << a;
        for (int32_t b = a; b < 3; ++b)
            EXPECT_NEAR(ctx->ssUpper[a * kLbfgsMaxPairs + b], lbfgsref::dot(pa.s, pairs[b + 1].s), 1e-14);
        for (int32_t b = 0; b < a; ++b)
            EXPECT_NEAR(ctx->syLower[a * kLbfgsMaxPairs + b], lbfgsref::dot(pa.s, pairs[b + 1].y), 1e-14);
    }
}

// A step of zeros makes theta S'S + L D^-1 L' singular: the update is undone
// and every field of the store is as before, bit for bit (here after the
// cycle has turned, so that the shift of the small matrices is undone too).
TEST_F(QuasiNewton, FailedCholeskyLeavesTheStoreUnchanged) {
    open(5, 3);
    blastest::Random rnd(8);
    for (int32_t k = 1; k <= 4; ++k) {
        const Pair p = randomPair(rnd);
        ASSERT_EQ(add(p.s, p.y, k), 0);
    }
    const size_t slots = 15, ld2 = 36;
    const Vec s0(ctx->sStore, ctx->sStore + slots), y0(ctx->yStore, ctx->yStore + slots);
    const Vec r0(ctx->middleFactor, ctx->middleFactor + ld2);
    auto snapshot = [&] {
        Vec b(ctx->curvDiag, ctx->curvDiag + kLbfgsMaxPairs);
        b.insert(b.end(), ctx->ssUpper, ctx->ssUpper + kSmall);
        b.insert(b.end(), ctx->syLower, ctx->syLower + kSmall);
        return b;
    };
    const Vec small = snapshot();
    const int32_t counters[4] = {ctx->updateCount, ctx->storedCount, ctx->oldestSlot, ctx->newestSlot};
    const double theta0 = theta;

    EXPECT_GT(add(Vec(5, 0.0), rnd.vec(5), 5), 0);
    EXPECT_EQ(std::memcmp(s0.data(), ctx->sStore, slots * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(y0.data(), ctx->yStore, slots * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(r0.data(), ctx->middleFactor, ld2 * sizeof(double)), 0);
    EXPECT_TRUE(snapshot() == small);
    EXPECT_EQ(ctx->updateCount, counters[0]);
    EXPECT_EQ(ctx->storedCount, counters[1]);
    EXPECT_EQ(ctx->oldestSlot, counters[2]);
    EXPECT_EQ(ctx->newestSlot, counters[3]);
    EXPECT_EQ(theta, theta0);
}

// Memory running out anywhere in an update abandons the call with -503 and
// leaves the store as it was.
TEST_F(QuasiNewton, RunningOutOfMemoryLeavesTheStore) {
    open(5, 2);
    blastest::Random rnd(21);
    for (int32_t k = 1; k <= 3; ++k) {
        const Pair p = randomPair(rnd);
        ASSERT_EQ(add(p.s, p.y, k), 0);
    }
    auto state = [&] {
        Vec v(ctx->sStore, ctx->sStore + 10);
        v.insert(v.end(), ctx->yStore, ctx->yStore + 10);
        v.insert(v.end(), ctx->middleFactor, ctx->middleFactor + 16);
        v.insert(v.end(), ctx->curvDiag, ctx->curvDiag + 2);
        v.insert(v.end(), {theta, double(ctx->updateCount), double(ctx->oldestSlot), double(ctx->newestSlot)});
        return v;
    };
    const Vec before = state();
    const Pair p = randomPair(rnd);
    int rc = -1;
    long failures = 0;
    for (; failures < 50; ++failures) {
        memorySetFailAfter(failures);
        rc = runArmed(ctx, false, [&] {
            lbfgsUpdate(ctx, n, lmsize, ctx->middleLd, p.s.data(), p.y.data(), lbfgsref::dot(p.s, p.y),
                        lbfgsref::dot(p.y, p.y), lbfgsref::dot(p.s, p.s), ctx->sStore, ctx->yStore,
                        ctx->middleFactor, &theta, &ctx->updateCount, &ctx->storedCount, &ctx->oldestSlot,
                        &ctx->newestSlot, ctx->curvDiag, ctx->ssUpper, ctx->syLower, 4);
            return 0;
        });
        memorySetFailAfter(-1);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY);
        ASSERT_EQ(state(), before) << failures;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(failures, 0);
    EXPECT_EQ(ctx->updateCount, 4);
}

// Through quasiNewtonUpdate: a linear variable is stored as 0 and gets 0 in
// every product entry; a pair with an undefined difference is skipped; the
// first update of a solve resets the store.
TEST_F(QuasiNewton, LbfgsThroughTheUpdate) {
    open(3, 2);
    markLinear(1);
    const Vec zero(3, 0.0);
    update(TX_HESSOPT_LBFGS, 1, {0.5, 1.0, -0.25}, zero, {1.0, 0.7, -0.4}, nullptr);
    ASSERT_EQ(ctx->storedCount, 1);
    EXPECT_EQ(ctx->sStore[1 * 2], 0.0);
    EXPECT_EQ(ctx->yStore[1 * 2], 0.0);
    const Vec hv = hessVec({1.0, 2.0, 3.0});
    EXPECT_EQ(hv[1], 0.0);
    EXPECT_NE(hv[0], 0.0);

    const double theta0 = theta;
    update(TX_HESSOPT_LBFGS, 2, {0.1, 0.0, 0.2}, zero, {NAN, 0.0, 1.0}, nullptr);
    update(TX_HESSOPT_LBFGS, 3, {0.1, 0.0, 0.2}, zero, {INFINITY, 0.0, 1.0}, nullptr);
    EXPECT_EQ(ctx->updateCount, 1);
    EXPECT_EQ(theta, theta0);

    update(TX_HESSOPT_LBFGS, 0, {0.1, 0.0, 0.2}, zero, zero, nullptr);
    EXPECT_EQ(ctx->storedCount, 0);
    EXPECT_EQ(ctx->updateCount, 0);
    EXPECT_EQ(theta, 1.0);
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(ctx->sStore[k], 0.0);
}

// ---- dense BFGS and SR1 ----

// On a convex quadratic with steps along the BFGS direction and exact line
// searches, BFGS recovers the Hessian after n steps; SR1 does from any n
// independent steps (here the same ones).
TEST_F(QuasiNewton, DenseUpdatesRecoverAQuadraticsHessian) {
    const int32_t order = 4;
    const Vec A = {4.0, 1.0, 0.5, 0.0, 1.0, 3.0, 0.2, 0.1, 0.5, 0.2, 2.0, 0.3, 0.0, 0.1, 0.3, 1.5};
    const Vec c = {1.0, -2.0, 0.5, 3.0};
    auto gradient = [&](const Vec& x) {
        Vec g = c;
        for (int32_t i = 0; i < order; ++i)
            for (int32_t j = 0; j < order; ++j) g[i] += A[i * order + j] * x[j];
        return g;
    };
    for (int32_t mode : {TX_HESSOPT_BFGS, TX_HESSOPT_SR1}) {
        SCOPED_TRACE(mode == TX_HESSOPT_BFGS ? "bfgs" : "sr1");
        TearDown();
        SetUp();
        open(order, 1);
        Vec hess(static_cast<size_t>(order * (order + 1) / 2), 7.0);
        Vec x = {1.0, 1.0, -1.0, 2.0};
        update(mode, 0, Vec(order, 0.0), gradient(x), gradient(x), hess.data());
        EXPECT_EQ(unpack(hess, order), lbfgsref::compactMatrix({}, 1.0, order)) << "the reset gives the identity";
        for (int32_t k = 1; k <= order; ++k) {
            const Vec g = gradient(x);
            Vec p = g;
            lbfgsref::gaussSolve(unpack(hess, order), p, order, 1);
            for (double& v : p) v = -v;
            const double step = -lbfgsref::dot(g, p) / lbfgsref::dot(p, lbfgsref::times(A, p));
            Vec s = p, next = x;
            for (int32_t j = 0; j < order; ++j) s[j] *= step, next[j] += s[j];
            update(mode, k, s, g, gradient(next), hess.data());
            x = next;
        }
        EXPECT_LT(blastest::relDiff(unpack(hess, order), A), 1e-10);
    }
}

// An entry whose update overflows keeps its old value and the others are
// updated; a pair with an undefined difference changes nothing; a linear
// variable keeps a row and column of zeros with 1e-15 on the diagonal.
TEST_F(QuasiNewton, DenseUpdateGuards) {
    open(3, 1);
    const Vec start = {1e300, 0.0, 0.0, 1.0, 0.0, 1.0};  // diag(1e300, 1, 1)
    Vec hess = start;
    const Vec s = {1.0, 1.0, 1.0}, gOld(3, 0.0), y = {2.0, 1.0, 3.0};
    update(TX_HESSOPT_BFGS, 2, s, gOld, y, hess.data());
    EXPECT_EQ(hess[0], 1e300);
    const Vec h = {1e300, 1.0, 1.0};
    const double c = 1e300 + 2.0, q = lbfgsref::dot(s, y);
    size_t k = 0;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j, ++k)
            if (k > 0) {
                EXPECT_NEAR(hess[k], start[k] - h[i] * h[j] / c + y[i] * y[j] / q, 1e-12) << i << "," << j;
            }

    for (int32_t mode : {TX_HESSOPT_BFGS, TX_HESSOPT_SR1}) {
        Vec held = {2.0, 0.1, 0.0, 3.0, 0.2, 1.0};
        const Vec before = held;
        update(mode, 3, s, gOld, {1.0, NAN, 0.0}, held.data());
        EXPECT_EQ(held, before);
    }

    markLinear(1);
    for (int32_t mode : {TX_HESSOPT_BFGS, TX_HESSOPT_SR1}) {
        Vec held = {2.0, 0.1, 0.0, 3.0, 0.2, 1.0};
        update(mode, 3, {0.3, -0.2, 0.5}, gOld, {1.0, -0.5, 0.8}, held.data());
        EXPECT_EQ(held[1], 0.0);
        EXPECT_EQ(held[3], 1e-15);
        EXPECT_EQ(held[4], 0.0);
        update(mode, 0, s, gOld, gOld, held.data());
        EXPECT_EQ(held, (Vec{1.0, 0.0, 0.0, 1e-15, 0.0, 1.0}));
    }
}

}  // namespace
