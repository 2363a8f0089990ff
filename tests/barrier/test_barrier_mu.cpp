// The barrier parameter rules, the complementarity measures they read, the
// multiplier safeguards and the stopping codes of the termination test, on
// HS71 set up for a run (4 variables with two bounds each, one equality, one
// inequality: 9 pairs, the inequality's first) and on an empty layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier_mu.h"
#include "barrier/barrier_problem.h"
#include "barrier_fixture.h"
#include "tarvex_params.h"

namespace {

struct MuRules : Hs71Barrier {
    void SetUp() override {
        Hs71Barrier::SetUp();
        build();
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(state().layout.slackCount, 9);
    }
    const BarrierLayout& L() { return state().layout; }
    // Every pair gets slack s and multiplier z; pair k of `pairs` gets its own.
    void setPairs(double s, double z, std::vector<std::pair<double, double>> pairs = {}) {
        BarrierState& b = state();
        int k = 0;
        forEachPair(L(), [&](int32_t row, int32_t slack) {
            const bool own = k < static_cast<int>(pairs.size());
            b.x[slack] = own ? pairs[k].first : s;
            b.lambda[row] = own ? pairs[k].second : z;
            ++k;
        });
        // The slack columns of the Jacobian follow the slacks.
        const BarrierProblem P = barrierProblem(ctx);
        double scale = 0.0;
        ASSERT_EQ(barrierStartDerivs(ctx, b.x, b.mu, P.objGrad, P.jac, b.gBar, b.jac.values, &scale), 0);
    }
};

// An empty layout: no rows, no slacks, no cones.
struct EmptyLayout : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ensureBarrierState(ctx);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// ---- complementarity measures ----

TEST_F(EmptyLayout, MeasuresWithoutPairsAreZero) {
    double lo = -1, hi = -1, avg = -1;
    EXPECT_EQ(complementarityStats(ctx, nullptr, nullptr, false, &lo, &hi, &avg), 0.0);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
    EXPECT_EQ(avg, 0.0);
    EXPECT_EQ(minSlackValue(ctx, nullptr), 0.0) << "not 1e99";
    EXPECT_EQ(minCompBlockValue(ctx, nullptr), 0.0);
    EXPECT_EQ(maxExtraBlockValue(ctx, nullptr), 0.0);
    EXPECT_EQ(maxNegativeMultiplier(ctx, nullptr), 0.0);
    // No pairs: the probing value is 0 and the change bounds and the floor decide.
    const double mu = probingMuRule(ctx, nullptr, nullptr, nullptr, nullptr, 0.1, 0.0, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(mu, 1e-9);
}

TEST_F(MuRules, ComplementarityStatistics) {
    struct Case {
        const char* what;
        double s, z;
        std::vector<std::pair<double, double>> own;
        bool uncapped;
        double min, max, sum;
    };
    const Case cases[] = {
        {"equal products", 2.0, 0.5, {}, true, 1.0, 1.0, 9.0},
        {"capped by the slack", 0.5, 4.0, {}, false, 0.5, 0.5, 4.5},
        {"uncapped", 0.5, 4.0, {}, true, 2.0, 2.0, 18.0},
        {"negative multiplier counts as 0", 1.0, 1.0, {{1.0, -3.0}}, true, 0.0, 1.0, 8.0},
        {"negative slack counts as 0", 1.0, 1.0, {{-2.0, 5.0}, {3.0, 1.0}}, true, 0.0, 3.0, 10.0},
    };
    for (const Case& c : cases) {
        setPairs(c.s, c.z, c.own);
        double lo = 0, hi = 0, avg = 0;
        const double sum = complementarityStats(ctx, state().x, state().lambda, c.uncapped, &lo, &hi, &avg);
        EXPECT_DOUBLE_EQ(sum, c.sum) << c.what;
        EXPECT_DOUBLE_EQ(lo, c.min) << c.what;
        EXPECT_DOUBLE_EQ(hi, c.max) << c.what;
        EXPECT_DOUBLE_EQ(avg, c.sum / 9.0) << c.what;
    }
    setPairs(1.0, 2.0, {{0.25, 7.0}});
    EXPECT_EQ(minCompBlockValue(ctx, state().x + L().nSys), 0.25);
    EXPECT_EQ(minSlackValue(ctx, state().lambda), 2.0) << "the equality row is not a pair";
}

// ---- barrier parameter ----

TEST(MuChangeBounds, AroundThePreviousValue) {
    struct Case {
        double mu, m0, expected;
    };
    const Case cases[] = {
        {0.0, 0.1, 1e-9},            // 1e-8 m0
        {1e9, 0.1, 1e7},             // 1e8 m0
        {0.05, 0.1, 0.05},           // inside
        {0.0, 1e-5, 1e-13},          // 1e-8 m0 again
        {0.0, 1e-20, 3e-16},         // absolute floor
        {1e20, 1e10, 1e16},          // absolute ceiling
        {10.0, 1e-18, 1e-9},         // sqrt(m0) above 1e8 m0
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(muChangeBounds(c.mu, c.m0), c.expected) << c.mu << " " << c.m0;
}

TEST_F(MuRules, LowerSafeguard) {
    BarrierState& b = state();
    b.ruleOptScale = b.feasScale = 1.0;
    b.muMin = 3e-16;
    struct Case {
        int rule;
        double dual, residual;
        int refinement;
        int monotone;
        double expected;
    };
    const Case cases[] = {
        {2, 1e-3, 0.0, 0, 0, 1e-9},    // 1e-6 E below 0.01 R
        {2, 1.0, 0.0, 0, 0, 1e-8},     // E above 0.01: 1e-8
        {2, 0.0, 1e-4, 0, 0, 1e-10},   // the constraint residual counts too
        {2, 1e-3, 0.0, 1, 0, 1e-13},   // refinement: min(1e-8, 1e-10 E)
        {2, 1e-3, 0.0, 0, 1, 3e-16},   // monotone mode
        {1, 1e-3, 0.0, 0, 0, 3e-16},   // monotone rule
        {2, 1e-12, 0.0, 0, 0, 3e-16},  // floor never below 3e-16
    };
    for (const Case& c : cases) {
        ctx->effectiveBarMurule = c.rule;
        b.barrierDualInf = c.dual;
        b.conResidual = c.residual;
        b.refinementCount = c.refinement;
        b.monotoneMode = c.monotone;
        EXPECT_DOUBLE_EQ(muLowerSafeguard(ctx, 0.0), c.expected) << c.dual << " " << c.residual;
        EXPECT_DOUBLE_EQ(muLowerSafeguard(ctx, 1.0), 1.0);
    }
    // bar_maxmu caps, and muMin wins over it.
    setDouble(TX_PARAM_BAR_MAXMU, 1e-3);
    EXPECT_DOUBLE_EQ(muSafeguards(ctx, 0.5), 1e-3);
    b.muMin = 0.01;
    EXPECT_DOUBLE_EQ(muSafeguards(ctx, 0.5), 0.01);
}

TEST_F(MuRules, AdaptiveRule) {
    BarrierState& b = state();
    ctx->effectiveBarMurule = 2;
    b.barrierDualInf = b.conResidual = 0.0;
    b.ruleOptScale = b.feasScale = 1.0;
    // Equal products: sigma = 0, so mu falls to the change bound.
    setPairs(0.1, 0.1);
    double mu = 0.0;
    EXPECT_DOUBLE_EQ(adaptiveMuRule(ctx, b.x, b.lambda, &mu, 0.1), 1e-9);
    EXPECT_DOUBLE_EQ(mu, 1e-9);
    // Spread xi = 0.01: sigma = 0.1 min(4.95, 2)^3 = 0.8.
    const double small = 0.08 / 8.99;
    setPairs(1.0, 1.0, {{1.0, small}});
    const double average = (8.0 + small) / 9.0;
    EXPECT_NEAR(adaptiveMuRule(ctx, b.x, b.lambda, &mu, 1.0), 0.8 * average, 1e-12);
}

TEST_F(MuRules, UpdateByRule) {
    BarrierState& b = state();
    b.shiftPending = 0;
    struct Case {
        const char* what;
        int rule, itersAtMu, monotoneMode, monotoneCount, finalReductions;
        double mu, muPrev;
    };
    const Case cases[] = {
        {"monotone right after a change", 1, 0, 0, 0, 0, 1e-3, 0.1},
        {"monotone after 3 iterations", 1, 3, 0, 0, 0, 2e-2, 0.1},
        {"monotone mode of the adaptive rule", 2, 5, 1, 2, 0, 2e-2, 0.1},
        {"two final reductions", 2, 5, 0, 0, 2, 3e-16, 0.1},
    };
    for (const Case& c : cases) {
        ctx->effectiveBarMurule = c.rule;
        b.mu = 0.1;
        b.muPrev = 0.05;
        b.itersAtMuAccounted = c.itersAtMu;
        b.monotoneMode = c.monotoneMode;
        b.monotoneCount = c.monotoneCount;
        b.finalMuReductions = c.finalReductions;
        b.feasError = 0.5;
        b.optError = 0.0;
        barrier_body::barrierUpdateMu(ctx);
        EXPECT_DOUBLE_EQ(b.mu, c.mu) << c.what;
        EXPECT_DOUBLE_EQ(b.muPrev, c.muPrev) << c.what;
        EXPECT_DOUBLE_EQ(b.muLogged, b.mu) << c.what;
        EXPECT_DOUBLE_EQ(b.muPow04, std::pow(b.mu, 0.4)) << c.what;
        EXPECT_DOUBLE_EQ(b.tau, 0.995) << c.what;
    }
    // The adaptive rule moves mu; the rules that choose mu in the direct step
    // keep its value, raised only by the safeguards.
    for (int rule : {2, 3, 4, 5, 6, 7}) {
        for (double mu : {0.1, 1e-30}) {
            ctx->effectiveBarMurule = rule;
            b.mu = b.muPrev = mu;
            b.monotoneMode = b.monotoneCount = b.finalMuReductions = 0;
            setPairs(1.0, 0.02, {{1.0, 0.001}});
            barrier_body::barrierUpdateMu(ctx);
            if (rule == 2 && mu == 0.1) {
                EXPECT_LT(b.mu, 0.1);
            } else if (rule > 2) {
                EXPECT_DOUBLE_EQ(b.mu, mu == 0.1 ? 0.1 : muSafeguards(ctx, mu)) << rule;
                EXPECT_GT(b.mu, 1e-30) << rule;
            }
        }
    }
    // The first monotone iteration starts from the complementarity.
    ctx->effectiveBarMurule = 2;
    b.finalMuReductions = 0;
    b.monotoneMode = 1;
    b.monotoneCount = 1;
    b.mu = b.muPrev = 0.1;
    setPairs(1.0, 0.5);
    b.complPart = 2.0;
    barrier_body::barrierUpdateMu(ctx);
    EXPECT_DOUBLE_EQ(b.mu, 0.4);
    EXPECT_DOUBLE_EQ(b.muPrev, 0.1) << "left unchanged";
}

TEST_F(MuRules, InitialMuAfterTheShift) {
    BarrierState& b = state();
    ctx->effectiveBarInitpt = 1;
    ctx->effectiveBarMurule = 1;
    b.shiftPending = 1;
    b.conResidual = 0.0;
    setPairs(2.0, 3.0);
    std::fill(b.lambda, b.lambda + L().conRows, 0.0);
    barrier_body::barrierUpdateMu(ctx);
    // The dual residual at a slack is lambda s: 6 at every pair, so a = 6;
    // the variables' largest residual may exceed it.
    EXPECT_GE(b.mu, 6.0);
    EXPECT_DOUBLE_EQ(b.muPrev, b.mu);
    EXPECT_DOUBLE_EQ(b.muLogged, 0.1 * b.mu);
    EXPECT_EQ(b.shiftPending, 0);
}

// ---- globalisation of the adaptive rules ----

TEST_F(MuRules, KktQualityNeverMonotoneInTheFirstTenIterations) {
    BarrierState& b = state();
    setInt(TX_PARAM_BAR_GLOBALIZE, 1);
    b.feasScale = b.optScale = 1.0;
    setPairs(1.0, 1.0);
    for (int k = 0; k < 12; ++k) {
        b.iterationCount = k;
        b.feasError = 1.0 + k;  // the quality measure grows every iteration
        muProgressMonitor(ctx);
        EXPECT_EQ(b.monotoneMode, k >= 10 ? 1 : 0) << k;
    }
    EXPECT_EQ(b.monotoneCount, 2);
    EXPECT_EQ(b.monotoneSwitches, 1);
    b.iterationCount = 12;
    b.feasError = 0.0;
    muProgressMonitor(ctx);
    EXPECT_EQ(b.monotoneMode, 0);
    EXPECT_EQ(b.monotoneCount, 0);
}

TEST_F(MuRules, FilterOfObjectiveAndInfeasibility) {
    BarrierState& b = state();
    setInt(TX_PARAM_BAR_GLOBALIZE, 2);
    ctx->effectiveBarInitpt = 2;
    b.muHistoryLength = 2;
    b.feasScale = b.optScale = 1.0;
    b.optError = 0.0;
    auto point = [&](int iteration, double phi, double theta) {
        b.iterationCount = iteration;
        b.objValue = phi;
        b.feasErrorCompl = theta;
        muProgressMonitor(ctx);
    };
    point(0, 10.0, 1.0);
    EXPECT_EQ(b.filterCount, 1);
    point(1, 9.0, 2.0);  // better objective, worse infeasibility: both stay
    EXPECT_EQ(b.filterCount, 2);
    EXPECT_EQ(b.filterRejections, 0);
    // A full filter: a new non-dominated point empties it and stays alone.
    point(2, 8.0, 3.0);
    ASSERT_EQ(b.filterCount, 1);
    EXPECT_EQ(b.filterPhi[0], 8.0);
    // A point dominated by the filter is rejected; more than 5 in a row switch
    // to the monotone mode.
    for (int k = 3; k <= 8; ++k) {
        point(k, 9.0, 4.0);
        EXPECT_EQ(b.monotoneMode, k == 8 ? 1 : 0) << k;
    }
    EXPECT_EQ(b.filterRejections, 6);
    EXPECT_EQ(b.monotoneCount, 1);
    // An acceptable point leaves the mode.
    point(9, 1.0, 0.5);
    EXPECT_EQ(b.monotoneMode, 0);
    EXPECT_EQ(b.filterRejections, 0);
}

// ---- multiplier safeguards ----

TEST_F(MuRules, NegativeLeastSquaresMultipliers) {
    BarrierState& b = state();
    b.mu = 0.1;
    struct Case {
        double worst;      // one pair's least-squares multiplier
        double largestNeg;  // maxNegativeMultiplier
        bool blended;       // the optimality check blends rather than clips
    };
    const Case cases[] = {{-1e-6, 1e-6, false}, {-1e-3, 1e-3, true}, {0.5, 0.0, false}};
    for (const Case& c : cases) {
        setPairs(1.0, 2.0, {{1.0, c.worst}});
        EXPECT_DOUBLE_EQ(maxNegativeMultiplier(ctx, b.lambda), c.largestNeg);
        EXPECT_EQ(maxNegativeMultiplier(ctx, b.lambda) >= 1e-5, c.blended);
    }
    // Blend: the worst pair decides alphaL = E / (E - D) with E = mu / s.
    setPairs(1.0, 2.0, {{0.5, -0.2}});
    std::vector<double> out(static_cast<size_t>(L().mSys));
    blendLSMultipliers(ctx, b.mu, b.x, b.lambda, 0.995, out.data(), 0);
    const double E = 0.2, alpha = E / (E + 0.2);
    const int32_t first = L().ineqRowStart();
    EXPECT_NEAR(out[first], E + alpha * (-0.2 - E), 1e-15);
    EXPECT_GE(out[first], 0.0);
    EXPECT_NEAR(out[L().boundRowStart()], 0.1 + alpha * (2.0 - 0.1), 1e-15);
    EXPECT_EQ(out[0], b.lambda[0]) << "the equality row keeps its estimate";
    // Every least-squares multiplier above its primal estimate: unchanged.
    setPairs(1.0, 2.0);
    blendLSMultipliers(ctx, b.mu, b.x, b.lambda, 0.995, out.data(), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), b.lambda));
    // replaceNegByZero clips pair multipliers only, in both arrays.
    setPairs(1.0, -1.0);
    b.lambda[0] = -4.0;
    replaceNegByZero(ctx, b.lambda, out.data());
    EXPECT_EQ(out[0], -4.0);
    EXPECT_EQ(out[first], 0.0);
    EXPECT_EQ(b.lambda[first], 0.0);
}

TEST_F(MuRules, PrimalEstimatesReplaceSmallMultipliers) {
    BarrierState& b = state();
    ctx->effectiveAlgorithm = 1;
    b.directStepInUse = 0;
    setPairs(0.5, 1.0, {{0.5, 1e-8}, {0.5, -2.0}, {0.5, 3e-6}});
    replaceNegByPrimal(ctx, 0.01, b.x, b.lambda);
    // Threshold 1e-5 mu / s = 2e-7 under the direct algorithm.
    const int32_t first = L().ineqRowStart(), bound = L().boundRowStart();
    EXPECT_DOUBLE_EQ(b.lambda[first], 0.02);
    EXPECT_DOUBLE_EQ(b.lambda[bound], 0.02);
    EXPECT_DOUBLE_EQ(b.lambda[bound + 1], 3e-6);
    EXPECT_DOUBLE_EQ(b.lambda[bound + 2], 1.0);
}

TEST_F(MuRules, LeastSquaresMultipliersAtTheStart) {
    BarrierState& b = state();
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           barrierFactorAug(ctx);
                           barrier_body::barrierLSMultipliers(ctx);
                           return 0;
                       }),
              0);
    // First iteration under the direct algorithm: every pair multiplier is
    // at least the slack push and at most 1e10.
    forEachPair(L(), [&](int32_t row, int32_t) {
        EXPECT_GE(b.lambdaTrial[row], 0.1) << row;
        EXPECT_LE(b.lambdaTrial[row], 1e10) << row;
    });
    for (int32_t i = 0; i < L().mSys; ++i) EXPECT_TRUE(std::isfinite(b.lambdaTrial[i])) << i;
}

TEST_F(MuRules, BoundMultipliersReduceTheDualResidual) {
    BarrierState& b = state();
    b.mu = 0.1;
    setPairs(1.0, 1e-3);
    std::vector<double> before(static_cast<size_t>(L().primalLength)), after(before.size());
    std::vector<double> lambda(b.lambda, b.lambda + L().mSys);
    barrierDualResidual(ctx, b.gBar, lambda.data(), before.data());
    b.iterationCount = 3;
    barrier_body::improveBoundMultipliers(ctx, lambda.data());
    barrierDualResidual(ctx, b.gBar, lambda.data(), after.data());
    double worstBefore = 0, worstAfter = 0;
    for (int32_t j = 0; j < L().n; ++j) {
        worstBefore = std::max(worstBefore, std::fabs(before[j]));
        worstAfter = std::max(worstAfter, std::fabs(after[j]));
    }
    EXPECT_LT(worstAfter, worstBefore);
    for (int32_t i = 0; i < L().mSys; ++i) {
        EXPECT_GE(lambda[i], b.lambda[i]) << "multipliers only grow";
        if (i < L().boundRowStart()) {
            EXPECT_EQ(lambda[i], b.lambda[i]) << "only bound rows change";
        } else {
            EXPECT_LE(lambda[i], b.mu / 1.0 + 1e-15) << "at most the primal estimate";
        }
    }
}

TEST_F(MuRules, ComplementarityErrorOfTheBarrier) {
    BarrierState& b = state();
    setPairs(2.0, 0.5, {{2.0, 0.75}});
    std::vector<double> r(static_cast<size_t>(L().primalLength));
    barrierDualResidual(ctx, b.gBar, b.lambda, r.data());
    // At a slack r = lambda s - mu: 1 - mu and 1.5 - mu.
    EXPECT_NEAR(complementarityError(ctx, b.x, b.lambda, r.data(), 0.1), 1.4, 1e-12);
    // Small mu: also bounded by min(lambda s, lambda, s) - mu.
    std::vector<double> r0(r.size());
    for (size_t k = 0; k < r.size(); ++k) r0[k] = r[k] + 0.1;
    EXPECT_NEAR(complementarityError(ctx, b.x, b.lambda, r0.data(), 0.0), 0.75, 1e-12);
}

// ---- stopping codes ----

TEST_F(MuRules, StoppingCodesAtTheStartPoint) {
    // The start (1, 5, 5, 1) violates the equality: every code is the infeasible one.
    struct Case {
        const char* what;
        void (*setUp)(TX_context*);
        int code;
    };
    const Case cases[] = {
        {"iteration limit", [](TX_context* c) { c->effectiveMaxit = 0; }, TX_RC_ITERLIMIT_INFEAS},
        {"evaluation limit",
         [](TX_context* c) {
             c->options.maxfevals = 1;
             c->counters.funcEvals = 1;
         },
         TX_RC_EVALLIMIT_INFEAS},
        {"time limit", [](TX_context* c) { c->options.maxtime_real = 0.0; }, TX_RC_TIMELIMIT_INFEAS},
        {"stalled infeasibility", [](TX_context* c) { c->barrier->infeasStallCount = c->options.infeastol_iters; },
         TX_RC_INFEAS_STALLED},
        {"nothing", [](TX_context*) {}, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        c.setUp(ctx);
        barrier_body::barrierTerminationTest(ctx);
        EXPECT_EQ(ctx->work.returnCode, c.code) << c.what;
        EXPECT_EQ(state().lastTestFeasible, 0) << c.what;
        EXPECT_EQ(state().converged, 0) << c.what;
        EXPECT_EQ(ctx->work.statusWord, c.code ? kStatusFinished : kStatusRunning) << c.what;
    }
}

TEST_F(MuRules, TinyStepWithPairsLowersMu) {
    BarrierState& b = state();
    barrier_body::barrierTerminationTest(ctx);
    ASSERT_EQ(ctx->work.returnCode, 0);
    // A second test after an accepted iteration whose step did not move.
    b.iterationCount = 2;
    b.stepOutcome = kOutcomeAccepted;
    std::fill(b.dx, b.dx + L().primalLength, 0.0);
    b.mu = b.muPrev = 0.1;
    ctx->effectiveBarMurule = 2;
    barrier_body::barrierTerminationTest(ctx);
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(b.finalMuReductions, 1);
    EXPECT_DOUBLE_EQ(b.mu, 1e-8);
    EXPECT_DOUBLE_EQ(b.muPrev, 1e-8);
    EXPECT_EQ(ctx->effectiveBarMurule, 1);
    EXPECT_EQ(b.stepOutcome, kOutcomeMuLowered);
    EXPECT_EQ(b.muUpdateDue, 1);
    EXPECT_EQ(b.iterationCount, 2) << "an accepted iteration is not counted again";
}

// ---- finite-difference bookkeeping of the termination test ----

TEST_F(MuRules, SmallStepsCountForTheErrorTestOnlyWhileItIsArmed) {
    BarrierState& b = state();
    barrier_body::barrierTerminationTest(ctx);
    // Steps below 1e-10 (1 + |x|) but above xtol and the tiny-step level.
    auto smallStep = [&] {
        b.iterationCount = 3;
        b.stepOutcome = kOutcomeAccepted;
        b.stepLength = 1.0;
        for (int32_t j = 0; j < L().primalLength; ++j) b.dx[j] = 5e-11 * (1.0 + std::fabs(b.x[j]));
        barrier_body::barrierTerminationTest(ctx);
    };
    smallStep();
    EXPECT_EQ(ctx->stallStepCount, 0) << "not armed";
    EXPECT_EQ(b.xtolCount, 0) << "above xtol";
    ctx->fdErrEstActive = 1;
    smallStep();
    smallStep();
    EXPECT_EQ(ctx->stallStepCount, 2);
    EXPECT_EQ(ctx->stallObjCount, 0) << "the start point is infeasible";
}

TEST_F(MuRules, ARejectedStepEstimatesTheNoiseAgainTenIterationsAfterTheLast) {
    BarrierState& b = state();
    barrier_body::barrierTerminationTest(ctx);
    ctx->options.findiff_estnoise = 1;
    // An iterate inside the bounds, where the samples can be taken.
    const double inside[] = {2.0, 3.0, 3.0, 2.0};
    std::copy(inside, inside + 4, b.x);
    struct Case {
        const char* what;
        int32_t iteration;
        double errBound;  // of the last estimate: 2^-52 when it failed
        bool estimates;
    };
    for (const Case& c : {Case{"nine iterations on", 9, 1e-10, false}, Case{"ten iterations on", 10, 1e-10, true},
                          Case{"the last estimate failed", 20, 0x1p-52, false}}) {
        SCOPED_TRACE(c.what);
        b.iterationCount = c.iteration;
        ctx->counters.iterations = c.iteration;
        ctx->lastNoiseEstimateIteration = 0;
        ctx->objErrBound = c.errBound;
        b.stepOutcome = kOutcomeRejected;
        const int before = ctx->counters.funcEvals;
        barrier_body::barrierTerminationTest(ctx);
        EXPECT_EQ(ctx->counters.funcEvals > before, c.estimates);
        EXPECT_EQ(ctx->lastNoiseEstimateIteration, c.estimates ? c.iteration : 0);
    }
}

}  // namespace
