// The trust-region steps of the interior-point method on small quadratic
// models whose barrier state is set up by hand: the normal step's kinds (zero,
// Newton, dogleg, cut Cauchy), the reuse of the Newton step after a
// rejection, the alternate normal step, the tangential step at a zero
// radius, its slack truncation, and its dogleg mode on the KKT factors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/guard.h"
#include "linalg/linsys/linsys.h"
#include "qp_barrier.h"

namespace {

using qp_barrier::Matrix;
using qp_barrier::QpModel;

std::vector<double> vec(const double* v, int n) { return std::vector<double>(v, v + n); }

double dotv(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (size_t j = 0; j < a.size(); ++j) s += a[j] * b[j];
    return s;
}

struct CgSteps : qp_barrier::QpBarrier {
    void begin(const QpModel& q, bool denseQr = false) {
        if (denseQr) setInt(TX_PARAM_LINSOLVER, 3);
        load(q);
        ASSERT_EQ(start(), 0) << puts.text;
        if (!denseQr && state().layout.mSys > 0) {
            ASSERT_EQ(factorAug(), 0);
        }
        state().augFactored = 1;
    }
    int n() { return state().layout.primalLength; }
    int m() { return state().layout.mSys; }
    int run(const std::function<int()>& f) { return runArmed(ctx, false, [&] { return f(); }); }
    void normalStep(int variant = 0) {
        ASSERT_EQ(run([&] {
                      barrierNormalStep(ctx, variant);
                      return 0;
                  }),
                  0);
    }
    // The barrier Jacobian as a dense matrix (rows x primal unknowns).
    Matrix jacobian() {
        BarrierState& b = state();
        Matrix A(static_cast<size_t>(m()), std::vector<double>(static_cast<size_t>(n()), 0.0));
        for (int64_t k = 0; k < b.jac.nnz; ++k) A[b.jac.rowIndex[k]][b.jac.colIndex[k]] += b.jac.values[k];
        return A;
    }
    // ||c + A v||
    double residualNorm(const std::vector<double>& v) {
        const Matrix A = jacobian();
        double s = 0.0;
        for (int i = 0; i < m(); ++i) {
            double r = state().residual[i];
            for (int j = 0; j < n(); ++j) r += A[i][j] * v[j];
            s += r * r;
        }
        return std::sqrt(s);
    }
    // The minimum-norm solution of A v = -c.
    std::vector<double> newtonStep() {
        const Matrix A = jacobian();
        Matrix AAt(static_cast<size_t>(m()), std::vector<double>(static_cast<size_t>(m()), 0.0));
        for (int i = 0; i < m(); ++i)
            for (int k = 0; k < m(); ++k)
                for (int j = 0; j < n(); ++j) AAt[i][k] += A[i][j] * A[k][j];
        std::vector<double> rhs(static_cast<size_t>(m()));
        for (int i = 0; i < m(); ++i) rhs[i] = -state().residual[i];
        const std::vector<double> w = qp_barrier::denseSolve(AAt, rhs);
        std::vector<double> v(static_cast<size_t>(n()), 0.0);
        for (int j = 0; j < n(); ++j)
            for (int i = 0; i < m(); ++i) v[j] += A[i][j] * w[i];
        return v;
    }
};

// Two equality rows of different scales, free variables: no slack entries.
// Start (1, 0.1): c = (1, 1); the Newton step -(1, 0.1) is about ten times
// longer than the Cauchy step.
QpModel scaledRows() {
    QpModel q = QpModel::diagonal({1.0, 1.0});
    q.eqRows = {{1.0, 0.0}, {0.0, 10.0}};
    q.x0 = {1.0, 0.1};
    return q;
}

TEST_F(CgSteps, NormalStepKindsByRadius) {
    begin(scaledRows());
    BarrierState& b = state();
    ASSERT_EQ(b.layout.slackCount, 0);
    const std::vector<double> vN = newtonStep();
    const double newtonNorm = qp_barrier::norm2(vN);
    ASSERT_GT(newtonNorm, 0.5);

    // Newton step inside 0.8 x the radius: the full Newton step, no residual left.
    b.barrierRadius = 10.0;
    normalStep();
    EXPECT_EQ(b.normalStepType, kNormalNewton);
    for (int j = 0; j < n(); ++j) EXPECT_NEAR(b.dn[j], vN[static_cast<size_t>(j)], 1e-9);
    EXPECT_NEAR(b.normalResidualNorm, 0.0, 1e-9);
    EXPECT_NEAR(b.normalPredictedReduction, std::sqrt(2.0), 1e-9);

    // Newton step outside, Cauchy point inside: the dogleg point on the boundary.
    b.barrierRadius = 0.5 / 0.8;
    normalStep();
    EXPECT_EQ(b.normalStepType, kNormalDogleg);
    EXPECT_NEAR(std::sqrt(b.normalStepSquaredNorm), 0.5, 1e-12);
    EXPECT_NEAR(qp_barrier::norm2(vec(b.dn, n())), 0.5, 1e-12);
    EXPECT_NEAR(b.normalResidualNorm, residualNorm(vec(b.dn, n())), 1e-12);
    EXPECT_GT(b.normalPredictedReduction, 0.0);
    EXPECT_GT(b.normalStepAngle, 0.0);

    // The iterate already satisfies the rows: a zero step.
    std::fill(b.residual, b.residual + m(), 0.0);
    normalStep();
    EXPECT_EQ(b.normalStepType, kNormalZero);
    for (int j = 0; j < n(); ++j) EXPECT_EQ(b.dn[j], 0.0);
    EXPECT_EQ(b.normalStepSquaredNorm, 0.0);
    EXPECT_EQ(b.normalPredictedReduction, 0.0);
}

// After a rejected step the Newton step kept from the last call is taken as
// it is: plant a different one and the step follows it.
TEST_F(CgSteps, RejectedStepReusesTheSavedNewtonStep) {
    begin(scaledRows());
    BarrierState& b = state();
    b.barrierRadius = 10.0;
    normalStep();
    ASSERT_EQ(b.normalStepType, kNormalNewton);
    double* saved = b.cgWork + int64_t{kCgSlotSavedNewton} * n();
    const std::vector<double> vN = vec(saved, n());
    for (int j = 0; j < n(); ++j) saved[j] = 0.5 * vN[static_cast<size_t>(j)];
    b.afterRejection = 1;
    ctx->effectiveAlgorithm = 2;
    normalStep();
    EXPECT_EQ(b.normalStepType, kNormalNewton);
    for (int j = 0; j < n(); ++j) EXPECT_EQ(b.dn[j], 0.5 * vN[static_cast<size_t>(j)]);
    // Without the rejection the Newton step is solved for again.
    b.afterRejection = 0;
    normalStep();
    for (int j = 0; j < n(); ++j) EXPECT_NEAR(b.dn[j], vN[static_cast<size_t>(j)], 1e-12);
}

TEST_F(CgSteps, PlainNormalStepOfAVanishingResidual) {
    begin(scaledRows());
    BarrierState& b = state();
    b.barrierRadius = 10.0;
    // gamma = ||A'c||^2 ~ 1e-160
    b.residual[0] = 1e-80;
    b.residual[1] = 0.0;
    ASSERT_EQ(run([&] {
                  barrierNormalStepPlain(ctx);
                  return 0;
              }),
              0);
    EXPECT_EQ(b.normalStepType, kNormalZero);
    EXPECT_EQ(b.normalStepSquaredNorm, 0.0);
    EXPECT_EQ(b.normalResidualNorm, 1e-80);
    // A usable residual gets the full Newton step inside a large radius.
    b.residual[0] = b.residual[1] = 1.0;
    ASSERT_EQ(run([&] {
                  barrierNormalStepPlain(ctx);
                  return 0;
              }),
              0);
    EXPECT_EQ(b.normalStepType, kNormalNewton);
    EXPECT_NEAR(b.normalResidualNorm, 0.0, 1e-9);
}

// min 0.5 x'x s.t. x0 + 2 x1 = 0, x >= 0, start (1, 1): rows eq, then the two
// bound rows, with the slack entries last in the step.
QpModel boundedRow() {
    QpModel q = QpModel::diagonal({1.0, 1.0});
    q.eqRows = {{1.0, 2.0}};
    q.lo = {0.0, 0.0};
    q.up = {TX_INFBOUND, TX_INFBOUND};
    q.x0 = {1.0, 1.0};
    return q;
}

// A slack entry of the Cauchy step below -tau/2 that the dogleg direction
// drives further down: no dogleg point; the Cauchy step cut at the bound.
TEST_F(CgSteps, SlackBoundAbandonsTheDogleg) {
    begin(boundedRow());
    BarrierState& b = state();
    ASSERT_EQ(b.layout.slackCount, 2);
    const double c[3] = {1.0, 1.0, -2.0};
    std::copy(c, c + 3, b.residual);
    b.barrierRadius = 20.0;
    const double V = 0.5 * b.tau;
    // The Cauchy step -N A'c, N = ||A'c||^2 / ||A A'c||^2, well inside the radius.
    const Matrix A = jacobian();
    std::vector<double> g(4, 0.0), Ag(3, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) g[j] += A[i][j] * c[i];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) Ag[i] += A[i][j] * g[j];
    const double N = dotv(g, g) / dotv(Ag, Ag);
    std::vector<double> vC(4);
    for (int j = 0; j < 4; ++j) vC[j] = -N * g[j];
    ASSERT_LT(qp_barrier::norm2(vC), 0.8 * b.barrierRadius);
    const std::vector<double> vN = newtonStep();
    ASSERT_GT(dotv(vN, vN), dotv(vC, vC));
    bool abandons = false;
    double t = 1.0;
    for (int j = 2; j < 4; ++j) {
        if (vC[j] < -V && vN[j] - vC[j] <= 0.0) abandons = true;
        if (vC[j] < -V) t = std::min(t, -V / vC[j]);
    }
    ASSERT_TRUE(abandons);
    normalStep();
    EXPECT_EQ(b.normalStepType, kNormalCauchyCut);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(b.dn[j], t * vC[j], 1e-12) << j;
    for (int j = 2; j < 4; ++j) EXPECT_GE(b.dn[j], -V - 1e-12);
}

}  // namespace
