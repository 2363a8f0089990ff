// The l1 merit quantities and the step pieces of an active-set iteration on
// HS71 at its start, with hand-set rows, working sets and steps.
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "linalg/qr.h"
#include "step_fixture.h"

namespace activeset_test {
namespace {

using Vec = std::vector<double>;

// Returns a copy, so a whole array is compared in one expectation and a later change to the solver
// state cannot alter what was taken.
Vec values(const double* v, int32_t n) { return Vec(v, v + n); }

// ---- violation signs ----

TEST_F(StepTest, ViolationSignsAndTheirChangesOverEveryState) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        const double t = s.rowActivityTol;
        ASSERT_EQ(t, 1e-8);
        // markViolatedConstraints: row 0 is the equality row, row 1 the inequality row.
        const struct {
            // The equality row takes the sign of its residual, while the inequality row is
            // violated only below zero and is then marked +1. The tolerance itself still counts as
            // met: -1e-8 in both rows gives 0 and 0.
            double r0, r1;
            int32_t sigma0, sigma1;
        } marks[] = {{2e-8, -2e-8, 1, 1}, {-2e-8, -5e-9, -1, 0}, {5e-9, 3.0, 0, 0}, {-1e-8, -1e-8, 0, 0}};
        int32_t sigma[2];
        for (const auto& k : marks) {
            const double r[] = {k.r0, k.r1};
            markViolatedConstraints(c, t, r, sigma);
            EXPECT_EQ(sigma[0], k.sigma0) << k.r0;
            EXPECT_EQ(sigma[1], k.sigma1) << k.r1;
            // The signs come from the same residuals that are then tested, so marking and counting
            // have to agree on where the tolerance lies.
            EXPECT_EQ(countViolationChanges(c, sigma, r), 0) << "a row's own state is no change";
        }

        // countViolationChanges: every sign against every state, one row at a time.
        const double states[] = {-2e-8, -1e-8, 0.0, 1e-8, 2e-8};
        // Entry q of changed belongs to states[q]. Equality row with sign -1: only r = -2e-8 keeps
        // that sign, so the other four states count as a change. The inequality row with sign 0
        // changes at -2e-8 alone, since positive values satisfy it.
        const struct {
            int32_t row, sigma;
            int changed[5];
        } changes[] = {
            {0, 0, {1, 0, 0, 0, 1}},  {0, -1, {0, 1, 1, 1, 1}}, {0, 1, {1, 1, 1, 1, 0}},
            {1, 0, {1, 0, 0, 0, 0}},  {1, 1, {0, 1, 1, 1, 1}},
        };
        for (const auto& k : changes) {
            for (int q = 0; q < 5; ++q) {
                // The other row stays at sign 0 and residual 0, which is no change, so the count
                // is that of the row under test.
                int32_t sg[2] = {0, 0};
                double r[2] = {0.0, 0.0};
                sg[k.row] = k.sigma;
                r[k.row] = states[q];
                EXPECT_EQ(countViolationChanges(c, sg, r), k.changed[q])
                    << "row " << k.row << " sigma " << k.sigma << " r " << states[q];
            }
        }

        // Working rows are neither marked nor counted.
        s.ws.rowPosition[0] = 1;
        // Both residuals are far past the tolerance, so a zero for row 0 can only come from its
        // place in the working set.
        const double r[] = {5.0, -5.0};
        markViolatedConstraints(c, t, r, sigma);
        EXPECT_EQ(sigma[0], 0);
        EXPECT_EQ(sigma[1], 1);
        const int32_t stale[] = {0, 0};
        EXPECT_EQ(countViolationChanges(c, stale, r), 1) << "only the inequality row";
        s.ws.rowPosition[0] = 0;
    });
}

// ---- merit quantities ----

TEST_F(StepTest, DirectionalDerivativeBySignOfEachRow) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // The expected derivatives below are built from this gradient. Exact comparison works
        // because the start point and the derivatives are small integers.
        ASSERT_EQ(values(s.gradient, 4), (Vec{12, 1, 2, 11}));
        // d = +-e1: J d = +-(2, 25), g'd = +-12, nu = 10.
        const struct {
            // A violated row adds the change of its violation, a satisfied inequality adds
            // nothing, and a row at zero adds what the step would open up: |J d| for the equality,
            // max(0, -J d) for the inequality. First case: 12 + 10 (2 - 25) = -218.
            double c0, c1, dir, expected;
        } cases[] = {
            {1, -1, 1, 12 + 10 * (2 - 25)},   {-1, 0, 1, 12 + 10 * (-2 + 0)},   {0, 1, 1, 12 + 10 * (2 + 0)},
            {1, 0, -1, -12 + 10 * (-2 + 25)}, {-1, 1, -1, -12 + 10 * (2 + 0)}, {0, -1, -1, -12 + 10 * (2 + 25)},
        };
        for (const auto& k : cases) {
            s.rowValue[0] = k.c0;
            s.rowValue[1] = k.c1;
            const double d[] = {k.dir, 0, 0, 0};
            double jd[2] = {};
            // The call also writes J d to its last argument, which is checked below against the
            // first column (2, 25) of the Jacobian.
            EXPECT_EQ(meritDirectionalDerivative(c, 10.0, d, jd), k.expected) << k.c0 << " " << k.c1 << " " << k.dir;
            EXPECT_EQ(jd[0], 2 * k.dir);
            EXPECT_EQ(jd[1], 25 * k.dir);
        }
    });
}

TEST_F(StepTest, PredictedReductionFloorAndLinearFeasibility) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // H = 2 I; d = t e1: r = (12 + 2t, 25t), g'd = 12t, d'Hd = 2t^2.
        const struct {
            // The prediction is -(g'd + d'Hd / 2) + nu X, where X = viol(c) - viol(r) and viol(c)
            // = 12. For t = -1 the model part is 12 - 1 = 11 and X = 12 - (10 + 25) = -23. Normal
            // mode drops a negative X and keeps the sum at or above DBL_EPSILON, while residual
            // mode does neither.
            double t;
            int32_t residuals;
            double expected;
        } cases[] = {
            {-1, 0, 11.0},                         // r = (10, -25): X = 2 - 25 < 0 counts as 0
            {-1, 1, 11.0 + 10 * (2.0 - 25.0)},     // residual mode: X as it is
            {1, 0, 2.220446049250313e-16},         // the model rises: the floor
            {1, 1, -13.0 + 10 * (-2.0)},           // no floor
            {-6, 0, 72 - 36 + 10 * 0.0},           // r = (0, -150)
        };
        for (const auto& k : cases) {
            s.eqpUsesResiduals = k.residuals;
            const double d[] = {k.t, 0, 0, 0};
            double pred = 0.0;
            // Starts at a value that is neither answer, so the later check for 0 also shows that
            // the output was written.
            int32_t feasible = -1;
            ASSERT_EQ(predictedMeritReduction(c, d, &pred, &feasible), 0);
            EXPECT_EQ(pred, k.expected) << k.t << " " << k.residuals;
            EXPECT_EQ(feasible, 0);
        }
        s.eqpUsesResiduals = 0;

        // Linearly feasible exactly when viol(c + J d) <= 1e-6.
        double pred = 0.0;
        int32_t feasible = -1;
        // In row 0 the step changes the value by 0.5 - 6.5 - 6.5 + 0.5 = -12, which cancels the 12
        // at the start. Row 1 rises to 6 and stays satisfied.
        const double meets[] = {0.25, -0.65, -0.65, 0.25};  // r = (0, 6) up to rounding
        ASSERT_EQ(predictedMeritReduction(c, meets, &pred, &feasible), 0);
        EXPECT_EQ(feasible, 1);
        const double zero[] = {0, 0, 0, 0};
        // With a zero step r equals the row values themselves. Row 1 is still 0 here, so row 0
        // alone decides; the limit 1e-6 is included, and an equality counts by its magnitude on
        // either side.
        for (const auto& [row, expected] : {std::pair{1e-6, 1}, std::pair{2e-6, 0}, std::pair{-1e-6, 1}}) {
            s.rowValue[0] = row;
            ASSERT_EQ(predictedMeritReduction(c, zero, &pred, &feasible), 0);
            EXPECT_EQ(feasible, expected) << row;
            EXPECT_EQ(pred, 2.220446049250313e-16) << "a zero step predicts only the floor";
        }
        // Row 0 still holds -1e-6 from the last pass of the loop. Each row alone would be within
        // the limit, but the sum 2e-6 is not.
        s.rowValue[1] = -1e-6;
        ASSERT_EQ(predictedMeritReduction(c, zero, &pred, &feasible), 0);
        EXPECT_EQ(feasible, 0) << "the two rows' violations add up";
    });
}

TEST_F(StepTest, PenaltyModelActualReductionAndAFailedProduct) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        const double d[] = {1, 0, 0, 0};
        double lin = 0, quad = 0, viol = 0;
        // The row value 12 + 2 = 14 is the whole violation, because 25 satisfies the inequality.
        // The linear model is therefore 12 + 140 = 152, and the quadratic one adds d'Hd / 2 = 1.
        ASSERT_EQ(evalPenaltyModel(c, d, &lin, &quad, &viol), 0);
        EXPECT_EQ(viol, 14.0);  // r = (14, 25)
        EXPECT_EQ(lin, 12 + 10 * 14.0);
        EXPECT_EQ(quad, lin + 1.0);

        // The trial violation is |-3| for the equality plus 4 for the inequality below zero. The
        // reduction is the objective's drop 5 - 2 = 3 plus ten times the violation's drop 5, so
        // 53.
        const double cTrial[] = {-3, -4};  // viol 7 against viol(12, 0) = 12
        EXPECT_EQ(actualMeritReduction(c, 10.0, 5.0, 2.0, s.rowValue, cTrial), 3.0 + 10 * (12 - 7));

        // A failed product ends the solve with the product's code.
        step.productFails = true;
        int32_t feasible = 0;
        EXPECT_EQ(evalPenaltyModel(c, d, &lin, &quad, &viol), 1);
        EXPECT_EQ(predictedMeritReduction(c, d, &lin, &feasible), 1);
        EXPECT_EQ(c->work.returnCode, TX_RC_EVAL_ERROR);
        // The scripted failure and the return code it left are both undone, so neither outlasts
        // this check.
        step.productFails = false;
        c->work.returnCode = 0;
    });
}

TEST_F(StepTest, LargestViolationOfTheLinearRowsOnly) {
    load(true);
    run([](TX_context* c, ActiveSetState& s) {
        // The model loaded here has a third, linear row next to the two nonlinear ones, with the
        // value 8 at the start.
        ASSERT_EQ(s.sizes.rowCount, 3);
        EXPECT_EQ(values(s.rowValue, 3), (Vec{12, 0, 8}));
        // The nonlinear rows are violated far more than the linear one, so a maximum that took
        // them in would be 30 instead of 0.5.
        const double r[] = {-30, -20, -0.5};
        EXPECT_EQ(maxPenalizedLinearViolation(c, r), 0.5) << "rows of nonlinear constraints never count";
        const double met[] = {-30, -20, 4};
        EXPECT_EQ(maxPenalizedLinearViolation(c, met), 0.0);
        const double d[] = {1, -2, 3, 0.5};
        EXPECT_EQ(integerStepNorm(c, d), 0.0) << "no integer variables";
        c->preVarTypes[2] = TX_VARTYPE_INTEGER;
        c->preVarTypes[3] = TX_VARTYPE_BINARY;
        // The norm is the largest magnitude over integer and binary variables: max(3, 0.5) = 3.
        // The -2 belongs to a continuous variable and is left out.
        EXPECT_EQ(integerStepNorm(c, d), 3.0);
        c->preVarTypes[2] = c->preVarTypes[3] = TX_VARTYPE_CONTINUOUS;
    });
}

// ---- normal step ----

// Working set: the equality row, x1 at its lower and x2 at its upper bound.
void workingRowAndTwoBounds(ActiveSetState& s) {
    // The fields are written directly, so the counts have to be kept in step by hand: one equality
    // row plus two bounds make wsCount 3. A non-zero rowPosition marks a working row, and
    // boundSide is -1 for a lower and 1 for an upper bound.
    s.ws.rowPosition[0] = 1;
    s.ws.wsEqualities = 1;
    s.ws.boundSide[0] = -1;
    s.ws.boundSide[1] = 1;
    s.ws.wsBounds = 2;
    s.ws.wsCount = 3;
}

TEST_F(StepTest, NormalStepRightHandSideTrustRegionAndResidualCut) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        workingRowAndTwoBounds(s);
        // x1 and x2 are moved off the bounds they work on, so that the two bound entries of the
        // right-hand side are not zero and their signs can be checked.
        s.x[0] = 1.5;
        s.x[1] = 4.0;
        Vec seen;
        // The script stands in for the augmented solve. It records the right-hand side and
        // overwrites it in place with a solution whose step is (3, 4, 0, 0), of norm 5.
        step.aug = [&seen](Vec& rhs) {
            seen = rhs;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            rhs[0] = 3;
            rhs[1] = 4;
        };
        s.trustRadius = 10.0;  // 0.8 Delta = 8 > 5
        computeNormalStep(c);
        // The four variable entries are zero, then comes minus the value of the working row, then
        // the bounds: lower bound minus x for a lower side, x minus upper bound for an upper side.
        EXPECT_EQ(seen, (Vec{0, 0, 0, 0, -12, 1 - 1.5, 4 - 5.0}));
        EXPECT_EQ(values(s.normalStep, 4), (Vec{3, 4, 0, 0}));
        EXPECT_EQ(s.normalStepNorm, 5.0);

        // The step of norm 5 now exceeds 0.8 of the radius and is scaled by 2 / 5, which turns (3,
        // 4) into (1.2, 1.6).
        s.trustRadius = 2.5;  // 0.8 Delta = 2
        computeNormalStep(c);
        EXPECT_DOUBLE_EQ(s.normalStepNorm, 2.0);
        EXPECT_DOUBLE_EQ(s.normalStep[0], 1.2);
        EXPECT_DOUBLE_EQ(s.normalStep[1], 1.6);

        // Residual mode: cut so that x2 reaches its upper bound 5.
        s.trustRadius = 10.0;
        s.eqpUsesResiduals = 1;
        // The full step would take x2 from 4 to 8. The room to the bound is 1 out of 4, so the
        // whole vector is scaled by 0.25 and keeps its direction.
        computeNormalStep(c);
        EXPECT_EQ(values(s.normalStep, 4), (Vec{0.75, 1, 0, 0}));
        EXPECT_EQ(s.normalStepNorm, 1.25);
        EXPECT_EQ(s.x[1] + s.normalStep[1], 5.0);
        s.eqpUsesResiduals = 0;

        // No working set: no step and no solve.
        s.ws = WorkingSet{0, 0, 0, 0, s.ws.rowPosition, s.ws.boundSide};
        // Cleared so that an empty vector afterwards proves the scripted solve did not run. The
        // row and bound marks are still in their arrays, so it is the zero counts that suppress
        // the step.
        seen.clear();
        computeNormalStep(c);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(values(s.normalStep, 4), (Vec{0, 0, 0, 0}));
    });
}

TEST_F(StepTest, NormalStepByDenseQrIsTheMinimumNormStep) {
    load();
    setInt(TX_PARAM_LINSOLVER, TX_LINSOLVER_DENSEQR);
    run([](TX_context* c, ActiveSetState& s) {
        // Confirms that the parameter set before the run took effect; with another linear solver
        // the factor stored below would not be what is tested.
        ASSERT_EQ(s.actsetLinsolver, kActsetDenseQr);
        s.ws.rowPosition[0] = 1;
        s.ws.wsEqualities = s.ws.wsCount = 1;
        // J_W' = (2, 10, 10, 2)': the step -12 a / |a|^2.
        const double a[] = {2, 10, 10, 2};
        std::copy(a, a + 4, s.qr.a);
        // The factor is that of the 4 by 1 transposed working Jacobian, and it must be in place
        // before the step is computed.
        ASSERT_GE(denseQRStoreFactor(c, &s.qr, 4, 1, 1e-12), 0);
        s.trustRadius = 100.0;
        computeNormalStep(c);
        // |a|^2 = 4 + 100 + 100 + 4 = 208. Multiplying the step by a gives -12, so it removes the
        // row's value of 12 exactly, and the radius of 100 leaves it uncut.
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.normalStep[j], -12.0 * a[j] / 208.0, 1e-14) << j;
    });
}

// ---- Cauchy step ----

TEST_F(StepTest, CauchyStepByModeAndTheSearchStart) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        const double lp[] = {3, 4, 0, 0};
        std::copy(lp, lp + 4, s.lpStep);
        // The norms are set by hand and must match the LP step (3, 4, 0, 0): 5 in the 2-norm and 4
        // in the maximum norm.
        s.lpStepNorm2 = 5.0;
        s.lpStepNormInf = 4.0;
        s.parametricEnabled = 0;
        const double reference = 10.0 * 12.0;  // nu viol(c)

        // A radius of 2 lets the search begin at 0.4 of the LP step. A radius of 10 would allow
        // more than the whole step, but the start stops at 1.
        for (const auto& [radius, start] : {std::pair{2.0, 0.4}, std::pair{10.0, 1.0}}) {
            s.trustRadius = radius;
            step.search = StepScript::Search{};
            ASSERT_EQ(computeCauchyStep(c), 0);
            EXPECT_EQ(step.search.mode, 1);
            EXPECT_EQ(step.search.startStep, start) << radius;
            EXPECT_EQ(step.search.reference, reference);
            // The scripted search settles on half the LP step, so the Cauchy step is half of (3,
            // 4) and its maximum norm is 2.
            EXPECT_EQ(s.cauchyStepLength, 0.5);
            EXPECT_EQ(values(s.cauchyStep, 4), (Vec{1.5, 2, 0, 0}));
            EXPECT_EQ(s.cauchyStepNormInf, 2.0);
            EXPECT_EQ(s.qCauchy, -3.0);
            EXPECT_EQ(s.lpLinearModelValue, -4.0);
            EXPECT_EQ(s.modelReferenceValue, reference);
        }

        // SQP QP iterations: the QP step itself, without a search.
        s.sqp = s.eqpDirect = s.qpMode = 1;
        // The counter is zeroed once here and not again, so the later checks for zero calls cover
        // the branches in between as well.
        step.search.calls = 0;
        ASSERT_EQ(computeCauchyStep(c), 0);
        EXPECT_EQ(s.cauchyStepLength, 1.0);
        EXPECT_EQ(values(s.cauchyStep, 4), values(lp, 4));
        EXPECT_EQ(s.cauchyStepNormInf, 4.0);
        EXPECT_EQ(step.search.calls, 0);
        s.sqp = s.eqpDirect = s.qpMode = 0;

        // Residual mode and unconstrained problems: no Cauchy step.
        s.eqpUsesResiduals = 1;
        ASSERT_EQ(computeCauchyStep(c), 0);
        EXPECT_EQ(s.cauchyStepLength, 0.0);
        // With no step the model value is just the penalty at the current point, 10 times 12. The
        // unconstrained case below has no penalty term and gives 0.
        EXPECT_EQ(s.qCauchy, reference);
        EXPECT_EQ(values(s.cauchyStep, 4), (Vec{0, 0, 0, 0}));
        s.eqpUsesResiduals = 0;
        s.unconstrained = 1;
        ASSERT_EQ(computeCauchyStep(c), 0);
        EXPECT_EQ(s.qCauchy, 0.0);
        EXPECT_EQ(s.cauchyStepLength, 0.0);
        s.unconstrained = 0;
        EXPECT_EQ(step.search.calls, 0);

        // The parametric search's first LP: the model at the full LP step.
        s.parametricEnabled = s.parametricContinue = s.parametricCount = 1;
        ASSERT_EQ(computeCauchyStep(c), 0);
        EXPECT_EQ(step.search.calls, 0);
        // r = (12 + 6 + 40, 75 + 20): viol 58; g'd = 36 + 4; d'Hd = 50.
        EXPECT_EQ(s.lpLinearModelValue, 40 + 10 * 58.0);
        // The quadratic value adds half of d'Hd, that is 2 (9 + 16) / 2 = 25, to the linear 620.
        EXPECT_EQ(s.qCauchy, 40 + 10 * 58.0 + 25);
        s.parametricEnabled = 0;

        // A failed search ends the solve.
        step.search.result = 1;
        // The parametric flag and the other special modes are off again by now, so the call does
        // reach the search and passes its failure on.
        EXPECT_EQ(computeCauchyStep(c), 1);
    });
}

TEST_F(StepTest, ParametricSearchStart) {
    const struct {
        // Growing doubles the radius but stops at the trust radius: 1.5 becomes 2, not 3, and the
        // ratio is 2 / 1.5. The interval is then half the new radius up to the new radius, so its
        // lower end is 1 and not the old 1.5. Shrinking halves the radius and spans the new radius
        // to twice that.
        double qCauchy, lpRadius, radius;
        bool starts;
        int32_t direction;
        double newRadius, low, high, ratio;
    } cases[] = {
        {9.0, 2.0, 2.0, false, 0, 2.0, 0, 0, 1},          // sufficient, DeltaLP already at Delta
        {9.0, 0.5, 2.0, true, 1, 1.0, 0.5, 1.0, 2.0},     // sufficient: doubles
        {9.0, 1.5, 2.0, true, 1, 2.0, 1.0, 2.0, 2.0 / 1.5},  // ... up to Delta
        {9.5, 0.5, 2.0, true, -1, 0.25, 0.25, 0.5, 0.5},  // insufficient: halves
        {9.5, 1e-6, 2.0, false, 0, 1e-6, 0, 0, 1},        // insufficient at the smallest radius
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.qCauchy);
        SCOPED_TRACE(k.lpRadius);
        // A start rewrites the LP radius, box, counters and saved step, so each case needs a state
        // untouched by the one before.
        fresh();
        run([&k](TX_context* c, ActiveSetState& s) {
            // Sufficient decrease: qCauchy <= 10 - 0.1 x (10 - 0) = 9.
            s.modelReferenceValue = 10.0;
            s.lpLinearModelValue = 0.0;
            // The test for sufficient decrease includes equality: 9.0 meets the limit of 9 and
            // makes the radius grow, while 9.5 misses it and makes it shrink.
            s.qCauchy = k.qCauchy;
            s.lpTrustRadius = k.lpRadius;
            s.trustRadius = k.radius;
            s.parametricCount = s.parametricContinue = 1;
            s.parametricRadiusRatio = 1.0;
            s.lpSolvesIteration = 3;
            s.lpObjectiveMode = kLpFeasibilityObjective;
            // Distinct values in each place make the copy in savedLpStep recognisable, since (1,
            // 2, 3, 4) can only be the first four entries in order.
            for (int32_t j = 0; j < s.lpColumnCount + s.lpRowCount + 1; ++j) s.lpStep[j] = j + 1.0;
            startParametricSearch(c);
            EXPECT_EQ(s.lpTrustRadius, k.newRadius);
            if (!k.starts) {
                EXPECT_EQ(s.parametricContinue, 0);
                EXPECT_EQ(s.parametricCount, 1);
                EXPECT_EQ(s.lpSolvesIteration, 3) << "nothing else changes";
                // Leaves only this lambda; the loop goes on with the next case.
                return;
            }
            EXPECT_EQ(s.parametricContinue, 1);
            EXPECT_EQ(s.parametricCount, 2);
            EXPECT_EQ(s.parametricDirection, k.direction);
            EXPECT_EQ(s.parametricRadiusLow, k.low);
            EXPECT_EQ(s.parametricRadiusHigh, k.high);
            EXPECT_EQ(s.parametricRadiusRatio, k.ratio);
            // The counter was set to 3 and the mode to the feasibility objective above, so these
            // two checks show that a start resets both.
            EXPECT_EQ(s.lpSolvesIteration, 1);
            EXPECT_EQ(s.lpObjectiveMode, kLpPenaltyObjective);
            // The LP box at x = (1, 5, 5, 1) inside [1, 5]: [max(lo - x, -r), min(up - x, r)].
            EXPECT_EQ(s.lpColumnLower[0], 0.0);
            // x1 sits on its lower bound, so it can only rise, by at most 5 - 1 = 4. x2 sits on
            // its upper bound and can only fall, and as the radii here stay below 4 its lower
            // limit is the radius itself.
            EXPECT_EQ(s.lpColumnUpper[0], std::min(4.0, k.newRadius));
            EXPECT_EQ(s.lpColumnLower[1], -k.newRadius);
            EXPECT_EQ(s.lpColumnUpper[1], 0.0);
            // A growing search keeps the value, radius, ratio and LP step it started from; the
            // shrinking case makes no claim about them.
            if (k.direction > 0) {
                EXPECT_EQ(s.parametricPrevValue, k.qCauchy);
                EXPECT_EQ(s.parametricPrevRadius, k.lpRadius);
                EXPECT_EQ(s.parametricPrevRatio, 1.0);
                EXPECT_EQ(values(s.savedLpStep, 4), (Vec{1, 2, 3, 4}));
            }
        });
    }
}

// ---- full step ----

TEST_F(StepTest, FullStepStaysInsideTheBoundsWhateverAlpha) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // A fixed seed makes each run draw the same sequence, so a failing trial number can be
        // reproduced.
        std::mt19937 rng(20261218);
        std::uniform_real_distribution<double> inBox(1.0, 5.0), dir(-10.0, 10.0), alphas(0.0, 2.0);
        Vec d(4);
        int clipped = 0, free = 0;
        for (int trial = 0; trial < 1000; ++trial) {
            for (int j = 0; j < 4; ++j) {
                // Now and then on a bound.
                s.x[j] = trial % 7 == j ? 5.0 : trial % 11 == j ? 1.0 : inBox(rng);
                // The target of the Cauchy step is drawn from the box, so apart from rounding only
                // the scaled EQP direction can push the point outside.
                s.cauchyStep[j] = inBox(rng) - s.x[j];
                s.eqpDirection[j] = dir(rng);
            }
            const double alpha = alphas(rng);
            composeFullStep(c, alpha, d.data());
            for (int j = 0; j < 4; ++j) {
                const double xj = s.x[j] + d[j];
                // There is no tolerance: x + d as rounded must itself lie within the bounds, which
                // a step computed as bound minus x does not ensure by itself.
                ASSERT_GE(xj, 1.0) << trial << " " << j;
                ASSERT_LE(xj, 5.0) << trial << " " << j;
                const double inside = s.x[j] + s.cauchyStep[j] + alpha * s.eqpDirection[j];
                // The margin of 1e-9 keeps out values so near a bound that rounding could decide
                // whether they are cut. Clearly inside it, the step has to be the plain sum, bit
                // for bit.
                if (inside > 1.0 + 1e-9 && inside < 5.0 - 1e-9) {
                    EXPECT_EQ(d[j], s.cauchyStep[j] + alpha * s.eqpDirection[j]);
                    ++free;
                } else {
                    ++clipped;
                }
            }
        }
        // Guards the test itself: among the 4000 components both the cut and the uncut case have
        // to occur often enough to mean something.
        EXPECT_GT(clipped, 100);
        EXPECT_GT(free, 100);

        // Residual mode: alpha (eqpStep + normalStep), no cut.
        s.eqpUsesResiduals = 1;
        const double eqp[] = {1, 2, 3, 4}, normal[] = {10, 0, -10, 0};
        std::copy(eqp, eqp + 4, s.eqpStep);
        std::copy(normal, normal + 4, s.normalStep);
        // For the first component 0.5 (1 + 10) = 5.5. As x1 is at least 1, this passes the upper
        // bound 5, which shows that no cut is made in this mode.
        composeFullStep(c, 0.5, d.data());
        EXPECT_EQ(d, (Vec{5.5, 1, -3.5, 2}));
        s.eqpUsesResiduals = 0;
    });
}

TEST_F(StepTest, RowsTheEqpDirectionNewlyViolates) {
    load(true);
    run([](TX_context* c, ActiveSetState& s) {
        // J dC = (0.2, 2.5, -0.1) and J dir = (2, 25, -1): at the Cauchy point
        // the rows are (0.2, 2.5, 0.4), at its end (2.2, 27.5, -0.6).
        const double rows[] = {0, 0, 0.5};
        std::copy(rows, rows + 3, s.rowValue);
        const double dC[] = {0.1, 0, 0, 0}, dir[] = {1, 0, 0, 0};
        int32_t sigma[] = {0, 0, 0};
        // Counted at the end of the direction are the equality at 2.2 and the linear row at -0.6;
        // the inequality at 27.5 is satisfied.
        EXPECT_EQ(countEqpViolations(c, sigma, dC, dir), 2);
        EXPECT_DOUBLE_EQ(s.eqpLargestViolation, 2.2);
        // The linear row falls from 0.4 at a rate of 1, so it reaches zero after 0.4. The equality
        // is already off zero at the Cauchy point, yet it does not pull the fraction to 0.
        EXPECT_DOUBLE_EQ(s.eqpViolationFraction, 0.4) << "the linear row meets zero after 0.4 of the direction";

        sigma[0] = 1;  // already violated at the normal step
        EXPECT_EQ(countEqpViolations(c, sigma, dC, dir), 1);
        EXPECT_DOUBLE_EQ(s.eqpLargestViolation, 0.6);

        s.ws.rowPosition[2] = 1;  // a working row
        // Row 0 is still excused by its sign and the linear row by the working set, so nothing is
        // left to count and the results fall back to a violation of 0 and a fraction of 1.
        EXPECT_EQ(countEqpViolations(c, sigma, dC, dir), 0);
        EXPECT_EQ(s.eqpLargestViolation, 0.0);
        EXPECT_EQ(s.eqpViolationFraction, 1.0);
        s.ws.rowPosition[2] = 0;

        // Violated at the Cauchy point already: fraction 0.
        s.rowValue[2] = 0.05;
        // At the Cauchy point the linear row is 0.05 - 0.1 = -0.05, so no part of the direction
        // can be taken before it is violated.
        EXPECT_EQ(countEqpViolations(c, sigma, dC, dir), 1);
        EXPECT_EQ(s.eqpViolationFraction, 0.0);
    });
}

// ---- second-order correction ----

TEST_F(StepTest, CorrectionRightHandSideSolvesAndRatioTest) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        workingRowAndTwoBounds(s);
        const double xTrial[] = {1.5, 4, 5, 1}, cTrial[] = {3, 7};
        std::copy(xTrial, xTrial + 4, s.xTrial);
        std::copy(cTrial, cTrial + 2, s.rowValueTrial);

        // Minimum-norm solve; x2 would pass 5: half the correction.
        Vec seen;
        step.aug = [&seen](Vec& rhs) {
            seen = rhs;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            rhs[0] = -0.5;
            rhs[1] = 2;
        };
        ASSERT_EQ(computeSocStep(c), 0);
        // The layout is that of the normal step, but built from the trial point and trial row
        // values. The 7 of the inequality does not appear because that row is not in the working
        // set.
        EXPECT_EQ(seen, (Vec{0, 0, 0, 0, -3, 1 - 1.5, 4 - 5.0}));
        // The solution would take x2 from 4 to 6 with room for only 1 of the 2, so both components
        // are halved. x1 alone would have just reached its bound 1.
        EXPECT_EQ(values(s.socStep, 4), (Vec{-0.25, 1, 0, 0}));
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(s.xTrial[j] + s.socStep[j], 1.0);
            EXPECT_LE(s.xTrial[j] + s.socStep[j], 5.0);
        }

        // With the direct EQP step: -(H eqpStep + eqpGradient) through the KKT factors.
        s.eqpDirect = s.eqpUsed = 1;
        const double eqp[] = {1, 0, 0, 0}, grad[] = {0, 1, 0, 0};
        std::copy(eqp, eqp + 4, s.eqpStep);
        std::copy(grad, grad + 4, s.eqpGradient);
        step.kkt = [&seen](Vec& rhs) {
            seen = rhs;
            std::fill(rhs.begin(), rhs.end(), 0.0);
            rhs[2] = -8;  // x3 may fall only to 1: half
        };
        ASSERT_EQ(computeSocStep(c), 0);
        // H eqpStep is (2, 0, 0, 0) and adding the gradient gives (2, 1, 0, 0), entered with a
        // minus sign. The working-set part is the same as in the minimum-norm solve.
        EXPECT_EQ(seen, (Vec{-2, -1, 0, 0, -3, -0.5, -1}));
        EXPECT_EQ(values(s.socStep, 4), (Vec{0, 0, -4, 0}));

        // A failed product ends the solve; a correction that is not finite is
        // none (the solve goes on).
        step.productFails = true;
        EXPECT_EQ(computeSocStep(c), 1);
        EXPECT_EQ(c->work.statusWord, kStatusFinished);
        step.productFails = false;
        // The failed product finished the solve, so the status is set back to running; otherwise
        // the last check could not tell that the non-finite correction left it alone.
        c->work.statusWord = kStatusRunning;
        c->work.returnCode = 0;
        // A single NaN is enough to reject the correction: the call reports failure and the stored
        // step is zeroed as a whole.
        step.kkt = [](Vec& rhs) { rhs[0] = std::nan(""); };
        EXPECT_NE(computeSocStep(c), 0);
        EXPECT_EQ(values(s.socStep, 4), (Vec{0, 0, 0, 0}));
        EXPECT_EQ(c->work.statusWord, kStatusRunning);
    });
}

// Mixed-integer SQP iterations: the correction moves only the continuous
// variables, on an AUG system without the integer column, which is then
// rebuilt whole.
TEST_F(StepTest, CorrectionWithoutTheIntegerColumns) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        ASSERT_NE(c->preVarTypes, nullptr);
        c->preVarTypes[1] = TX_VARTYPE_INTEGER;
        s.misqpMode = 1;
        workingRowAndTwoBounds(s);
        const double xTrial[] = {1.5, 4, 5, 1}, cTrial[] = {3, 7};
        std::copy(xTrial, xTrial + 4, s.xTrial);
        std::copy(cTrial, cTrial + 2, s.rowValueTrial);
        // Tells the scripted system to expect three variable columns, those of x1, x3 and x4.
        step.augColumns = 3;
        Vec seen;
        step.aug = [&seen](Vec& rhs) {
            seen = rhs;
            const double solution[] = {-0.25, -1, 0.5};
            std::copy(solution, solution + 3, rhs.begin());
        };
        ASSERT_EQ(computeSocStep(c), 0);
        // The variable part has three entries instead of four, but the working set keeps its
        // three, including the bound of the integer variable x2.
        EXPECT_EQ(seen, (Vec{0, 0, 0, -3, -0.5, -1}));
        // The three solution values are spread back over x1, x3 and x4, with 0 for x2. The trial
        // point plus this step stays inside [1, 5], so nothing is cut.
        EXPECT_EQ(values(s.socStep, 4), (Vec{-0.25, 0, -1, 0.5}));
        // The 1 is the assembly without the integer column and the 0 the complete one that
        // follows. The factorisations have to come in the same order, so that later solves find
        // the full system.
        EXPECT_EQ(step.augAssemblies, (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(step.augFactorisations, (std::vector<int32_t>{1, 0}));

        // Without integer variables the system in place serves.
        c->preVarTypes[1] = TX_VARTYPE_CONTINUOUS;
        step.augColumns = -1;
        step.augAssemblies.clear();
        step.aug = [](Vec& rhs) { std::fill(rhs.begin(), rhs.end(), 0.0); };
        ASSERT_EQ(computeSocStep(c), 0);
        // The record was cleared just before, so an empty one shows that no reduced system was
        // built although the mixed-integer mode is still on.
        EXPECT_TRUE(step.augAssemblies.empty());
        s.misqpMode = 0;
    });
}

}  // namespace
}  // namespace activeset_test
