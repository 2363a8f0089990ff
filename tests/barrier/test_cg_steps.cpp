// The trust-region steps of the interior-point method on small quadratic
// models whose barrier state is set up by hand: the normal step's kinds (zero,
// Newton, dogleg, cut Cauchy), the reuse of the Newton step after a
// rejection, the alternate normal step, the tangential step at a zero
// radius, its slack truncation, and its dogleg mode on the KKT factors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "activeset/projected_cg.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/guard.h"
#include "barrier/linsys/linsys.h"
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
        ASSERT_EQ(run([&] {
                      ensureTrustRegionVectors(ctx);
                      return 0;
                  }),
                  0);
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


// ---- the tangential step ----

// min 0.5 (x0^2 + 2 x1^2 + 3 x2^2) s.t. x0 + x1 + x2 = 0, start (1, 0, 0): a
// two-dimensional null space and no slack entries.
QpModel plane() {
    QpModel q = QpModel::diagonal({1.0, 2.0, 3.0});
    q.eqRows = {{1.0, 1.0, 1.0}};
    q.x0 = {1.0, 0.0, 0.0};
    return q;
}

struct Tangential : CgSteps {
    int cgStep() {
        return run([&] { return barrierCGStep(ctx); });
    }
    // dn = 0 and gBarHDn = gBar.
    void zeroNormalStep() {
        BarrierState& b = state();
        std::fill(b.dn, b.dn + n(), 0.0);
        std::fill(b.hDn, b.hDn + n(), 0.0);
        std::copy(b.gBar, b.gBar + n(), b.gBarHDn);
        b.normalStepSquaredNorm = 0.0;
        b.normalPredictedReduction = 0.0;
        b.normalResidualNorm = qp_barrier::norm2(vec(b.residual, m()));
    }
    // The direct algorithm's KKT factors at the iterate.
    void factorKkt() {
        ASSERT_EQ(run([&] {
                      ctx->kktSystem->kktHoldsAug = 0;
                      barrierKKTassemble(ctx, 1);
                      barrierKKTfactor(ctx, ctx->kktSystem->dim + 1);
                      return 0;
                  }),
                  0);
    }
    // The minimiser of the tangential model over the null space: c = gBarHDn
    // less A'lambda, H the model's Hessian.
    std::vector<double> kktStep(const QpModel& q) {
        const Matrix A = jacobian();
        std::vector<double> c = vec(state().gBarHDn, n());
        for (int i = 0; i < m(); ++i)
            for (int j = 0; j < n(); ++j) c[j] -= A[i][j] * state().lambda[i];
        return qp_barrier::equalityQpMinimiser(q.hess, A, c);
    }
};

// The radius is used up by the normal step: the first trial point fails the
// boundary test and the step is zero.
TEST_F(Tangential, NoRadiusLeftGivesAZeroStep) {
    begin(plane());
    BarrierState& b = state();
    zeroNormalStep();
    b.barrierRadius = 0.3;
    b.normalStepSquaredNorm = 0.09;
    ASSERT_EQ(cgStep(), 0);
    EXPECT_EQ(b.tangentialRadiusSq, 0.0);
    EXPECT_EQ(b.cgTerminationCode, kCgBoundary);
    for (int j = 0; j < n(); ++j) EXPECT_EQ(b.dt[j], 0.0);
    // A normal step longer than the radius leaves no negative radius behind.
    b.normalStepSquaredNorm = 0.1;
    ASSERT_EQ(cgStep(), 0);
    EXPECT_EQ(b.tangentialRadiusSq, 0.0);
    for (int j = 0; j < n(); ++j) EXPECT_EQ(b.dt[j], 0.0);
}

// One CG iteration whose step pushes a slack below -tau: the step is scaled
// so that the composite step's slack stops at -tau.
TEST_F(Tangential, OneIterationIsScaledToTheSlackBound) {
    setInt(TX_PARAM_CG_MAXIT, 1);
    begin(boundedRow());
    BarrierState& b = state();
    zeroNormalStep();
    b.alternateNormalStep = 0;
    b.barrierRadius = 1e3;
    // A large gradient on the first bound slack drives it down.
    b.gBarHDn[2] = 100.0;
    ASSERT_EQ(cgStep(), 0);
    EXPECT_EQ(b.cgIterationsOfStep, 1);
    EXPECT_EQ(b.truncationKind, 1);
    EXPECT_LT(b.tangentialFraction, 1.0);
    double lowest = 0.0;
    for (int j = 2; j < 4; ++j) {
        EXPECT_GE(b.dn[j] + b.dt[j], -b.tau - 1e-12);
        lowest = std::min(lowest, b.dn[j] + b.dt[j]);
        EXPECT_EQ(b.dx[j], b.dn[j] + b.dt[j]);
    }
    EXPECT_NEAR(lowest, -b.tau, 1e-12);
}

// Dogleg mode: the KKT step fits in the radius and is kept as it is, with its
// multiplier step.
TEST_F(Tangential, DoglegModeKeepsAKktStepInsideTheRadius) {
    setInt(TX_PARAM_ALGORITHM, 1);
    const QpModel q = plane();
    begin(q);
    BarrierState& b = state();
    zeroNormalStep();
    factorKkt();
    b.multipliersFromStep = 1;
    b.barrierRadius = 100.0;
    const std::vector<double> want = kktStep(q);
    ASSERT_EQ(cgStep(), 0);
    EXPECT_EQ(b.multipliersFromStep, 1);
    EXPECT_EQ(b.firstIterateOnly, 1);
    EXPECT_EQ(b.cgIterationsOfStep, 1);
    for (int j = 0; j < n(); ++j) {
        EXPECT_NEAR(b.dt[j], want[j], 1e-9) << j;
        EXPECT_EQ(b.dx[j], b.dn[j] + b.dt[j]);
    }
    for (int i = 0; i < m(); ++i) EXPECT_EQ(b.lambdaTrial[i], b.lambda[i] + b.dlambda[i]);
    // Outside the radius the step is the dogleg point on the boundary.
    b.barrierRadius = 0.5 * qp_barrier::norm2(want);
    ASSERT_EQ(cgStep(), 0);
    EXPECT_NEAR(qp_barrier::norm2(vec(b.dt, n())), b.barrierRadius, 1e-12);
}

// Dogleg mode on a regularised KKT system whose step spoils the residual
// reduction of the normal step: the plain projected CG takes over in the same call.
TEST_F(Tangential, DoglegModeFallsBackWhenTheKktStepRaisesTheResidual) {
    setInt(TX_PARAM_ALGORITHM, 1);
    const QpModel q = plane();
    begin(q);
    BarrierState& b = state();
    zeroNormalStep();
    factorKkt();
    b.multipliersFromStep = 1;
    b.barrierRadius = 100.0;
    ctx->kktSystem->eqRegularization = 1e-8;
    // A normal step that left no residual: any residual of dn + dt is a rise.
    b.normalResidualNorm = 0.0;
    ASSERT_EQ(cgStep(), 0);
    EXPECT_LT(b.tangentialPredictedReduction, 0.0);
    EXPECT_EQ(b.multipliersFromStep, 0);
    EXPECT_EQ(b.firstIterateOnly, 0);
    EXPECT_GT(b.cgIterationsOfStep, 1);
    const std::vector<double> want = kktStep(q);
    for (int j = 0; j < n(); ++j) EXPECT_NEAR(b.dt[j], want[j], 1e-6) << j;
}


// ---- the normal step with the complementarity row ----

struct ComplementarityRow : CgSteps {
    // min 0.5 x'x s.t. x0 + x1 = 1, x >= 0, x0 _|_ x1, start (0.6, 0.7).
    void beginPair(bool denseQr) {
        QpModel q = QpModel::diagonal({1.0, 1.0});
        q.eqRows = {{1.0, 1.0}};
        q.lo = {0.0, 0.0};
        q.up = {TX_INFBOUND, TX_INFBOUND};
        q.x0 = {0.6, 0.7};
        if (denseQr) setInt(TX_PARAM_LINSOLVER, 3);
        load(q);
        // The equality row's right-hand side.
        const int row = 0;
        const double one = 1.0;
        ASSERT_EQ(TX_set_con_lobnds(ctx, 1, &row, &one), 0);
        ASSERT_EQ(TX_set_con_upbnds(ctx, 1, &row, &one), 0);
        const int type = TX_CCTYPE_VAR, first = 0, second = 1;
        ASSERT_EQ(TX_set_compcons(ctx, 1, &type, &first, &second), 0);
        ASSERT_EQ(start(), 0) << puts.text;
        if (!denseQr) {
            ASSERT_EQ(factorAug(), 0);
        }
        ASSERT_EQ(state().compPairCount, 1);
    }
    struct Result {
        std::vector<double> step, newton;
        int type;
        double residualNorm, reduction;
    };
    Result variantOne(double radius) {
        BarrierState& b = state();
        b.barrierRadius = radius;
        normalStep(1);
        return {vec(b.complNormalStep, n()), vec(b.complNewtonStep, n()), b.complNormalStepType,
                b.complNormalResidualNorm, b.complNormalPredictedReduction};
    }
};

// The bordered Newton step solves [A; z'] v = -[c; U]; the dense QR factors
// give the same steps as the augmented system.
TEST_F(ComplementarityRow, DenseQrMatchesTheAugmentedSystem) {
    beginPair(false);
    BarrierState& b = state();
    const double U = b.x[0] * b.x[1];
    const std::vector<double> z = {b.x[1], b.x[0], 0.0, 0.0};
    const Result wide = variantOne(100.0);
    const Matrix A = jacobian();
    for (int i = 0; i < m(); ++i) {
        double r = b.residual[i];
        for (int j = 0; j < n(); ++j) r += A[i][j] * wide.newton[j];
        EXPECT_NEAR(r, 0.0, 1e-9) << "row " << i;
    }
    EXPECT_NEAR(dotv(z, wide.newton) + U, 0.0, 1e-9);
    EXPECT_GT(wide.reduction, 0.0);
    EXPECT_NEAR(b.complResidualNorm, std::sqrt(dotv(vec(b.residual, m()), vec(b.residual, m())) + U * U), 1e-12);
    // Its residual includes the complementarity row.
    double rr = 0.0;
    for (int i = 0; i < m(); ++i) {
        double r = b.residual[i];
        for (int j = 0; j < n(); ++j) r += A[i][j] * wide.step[j];
        rr += r * r;
    }
    const double row = dotv(z, wide.step) + U;
    EXPECT_NEAR(wide.residualNorm, std::sqrt(rr + row * row), 1e-12);
    const Result narrow = variantOne(0.05);
    EXPECT_NEAR(qp_barrier::norm2(narrow.step), 0.04, 1e-12);
    // The variant leaves the step of the loop alone.
    for (int j = 0; j < n(); ++j) EXPECT_EQ(b.dn[j], 0.0);

    restart();
    beginPair(true);
    for (const auto& [radius, want] : {std::pair{100.0, wide}, std::pair{0.05, narrow}}) {
        SCOPED_TRACE(radius);
        const Result got = variantOne(radius);
        EXPECT_EQ(got.type, want.type);
        for (int j = 0; j < n(); ++j) {
            EXPECT_NEAR(got.step[j], want.step[j], 1e-9) << j;
            EXPECT_NEAR(got.newton[j], want.newton[j], 1e-9) << j;
        }
        EXPECT_NEAR(got.residualNorm, want.residualNorm, 1e-9);
        EXPECT_NEAR(got.reduction, want.reduction, 1e-9);
    }
}

}  // namespace
