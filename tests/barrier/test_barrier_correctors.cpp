// The corrector phase of the direct step: the corrector right-hand sides by
// rule and mode, the step the phase leaves (checked on the complementarity
// rows of the KKT system it solved), the KKT solves it makes, the sigma search
// of the quality rules, unusable corrector solutions, running out of memory,
// the QCQP residuals at the damped point and the debug-log rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier_direct.h"
#include "barrier/barrier_mu.h"
#include "barrier/barrier_problem.h"
#include "barrier_fixture.h"
#include "core/memory.h"
#include "hs_problems.h"
#include "barrier/linsys/linsys.h"
#include "tarvex_params.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---- what every direct step of a solve did ----

struct StepRecord {
    int32_t repeat;
    int32_t phaseActive;  // predictor-corrector phase
    int64_t solves;       // KKT solves of the call
    int32_t correctors;
    int32_t taken;
    // dampmpc with correctorCount 1 and a first corrector that let the loop
    // go on: whether the products of the second cycle were all in the box.
    int32_t secondCycleInside = -1;
};
thread_local std::vector<StepRecord>* gSteps = nullptr;

// The predictor of the last direct step, as the step solved for it (the
// phase adds its corrections to dx and dlambda in place).
struct Predictor {
    std::vector<double> dx, dlambda;
};
thread_local Predictor gPredictor;
void recordPredictor(TX_context* ctx) {
    const BarrierState& b = *ctx->barrier;
    gPredictor.dx.assign(b.dx, b.dx + b.layout.primalLength);
    gPredictor.dlambda.assign(b.dlambda, b.dlambda + b.layout.mSys);
}

// Lengths to the boundary (tau = 1) of a direction from the iterate.
struct Lengths {
    double combined, primal, dual;
};
Lengths lengthsOf(TX_context* ctx, const double* dx, const double* dl) {
    BarrierState& b = *ctx->barrier;
    Lengths l{};
    barrierStepLengths(ctx, 1.0, b.x, dx, b.lambda, dl, &l.combined, &l.primal, &l.dual, nullptr, nullptr);
    return l;
}

// The direction of a taken step before its scaling by alpha_P and alpha_D.
void unscaledStep(const BarrierState& b, std::vector<double>& d, std::vector<double>& dl) {
    const BarrierLayout& L = b.layout;
    d.assign(b.dx, b.dx + L.primalLength);
    dl.assign(b.dlambda, b.dlambda + L.mSys);
    for (double& v : d) v /= b.primalStepLength;
    for (double& v : dl) v /= b.dualStepLength;
}

void recordingDirectStep(TX_context* ctx, int32_t repeat) {
    KKTSystem& kkt = *ctx->kktSystem;
    const int64_t before = kkt.solveCount;
    barrier_body::barrierDirectStep(ctx, repeat);
    BarrierState& b = *ctx->barrier;
    StepRecord r{repeat, b.predictorCorrectorActive, kkt.solveCount - before, b.correctorCount, b.directStepInUse};
    if (r.phaseActive && r.taken && r.correctors == 1 && ctx->effectiveBarMurule == 4) {
        std::vector<double> d, dl;
        unscaledStep(b, d, dl);
        const Lengths trial = lengthsOf(ctx, d.data(), dl.data());
        const Lengths predictor = lengthsOf(ctx, gPredictor.dx.data(), gPredictor.dlambda.data());
        if (trial.primal >= 0.1 * predictor.primal) {
            std::vector<double> rhs(static_cast<size_t>(b.layout.primalLength + b.layout.mSys));
            int32_t inside = 0;
            rhs2ndsystem(ctx, 2, 0, b.x, b.lambda, d.data(), dl.data(), rhs.data(), b.muDyn, 4, trial.primal,
                         trial.dual, &inside);
            r.secondCycleInside = inside;
        }
    }
    gSteps->push_back(r);
}

BarrierStepHooks recordingHooks() {
    BarrierStepHooks h{};
    h.directStep = &recordingDirectStep;
    h.predictorSolved = &recordPredictor;
    return h;
}
const BarrierStepHooks kRecordingHooks = recordingHooks();
BarrierStepHooks predictorHooks() {
    BarrierStepHooks h{};
    h.predictorSolved = &recordPredictor;
    return h;
}
const BarrierStepHooks kPredictorHooks = predictorHooks();

// ---- the fixture: HS71, or another problem, ready for direct steps ----

struct Correctors : Hs71Barrier {
    std::vector<StepRecord> steps;

    void SetUp() override {
        Hs71Barrier::SetUp();
        gSteps = &steps;
        gPredictor = {};
        setBarrierStepHooks(ctx, &kPredictorHooks);
        setInt(TX_PARAM_ALGORITHM, 1);
    }
    void TearDown() override {
        memorySetFailAfter(-1);
        gSteps = nullptr;
        gPredictor = {};
        if (ctx) ctx->barrierDebugFiles = nullptr;
        Hs71Barrier::TearDown();
    }

    // Prepares the run for the loaded model and evaluates the Hessian at the
    // start with the multipliers the loop's first estimate gives.
    void start(int rule) {
        setInt(TX_PARAM_BAR_MURULE, rule);
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        BarrierState& b = state();
        b.shiftPending = 0;
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               if (b.augThroughKkt)
                                   barrierFactorKktForAug(ctx);
                               else
                                   barrierFactorAug(ctx);
                               barrierLSMultipliers(ctx);
                               std::copy(b.lambdaTrial, b.lambdaTrial + b.layout.mSys, b.lambda);
                               return barrierEvalHessian(ctx, kStatusEvalH, b.x, b.lambda);
                           }),
                  0);
    }
    int step(int repeat = 0) {
        return runArmed(ctx, false, [&] {
            barrierDirectStep(ctx, repeat);
            return 0;
        });
    }
    int64_t solves() const { return ctx->kktSystem->solveCount; }
    // Solves with the step routines recorded.
    void solveRecorded(int rule, const char* structured = nullptr) {
        if (structured)
            ASSERT_EQ(hs::findStructured(structured)->load(ctx), 0);
        else
            build();
        setInt(TX_PARAM_BAR_MURULE, rule);
        setInt(TX_PARAM_OUTLEV, 1);  // debug 1 needs it
        setInt(TX_PARAM_DEBUG, 1);   // the KKT record counts its solves
        ASSERT_EQ(prepare(), 0);
        setBarrierStepHooks(ctx, &kRecordingHooks);
        ASSERT_EQ(solve(), 0);
        EXPECT_EQ(ctx->work.returnCode, 0) << puts.text;
        setBarrierStepHooks(ctx, &kPredictorHooks);
    }

    // s z ds~ + s dz of each pair for the direction (d, dl): the slack rows of
    // the KKT system, whose right-hand side the phase sets.
    std::vector<double> slackRows(const std::vector<double>& d, const std::vector<double>& dl) {
        const BarrierState& b = state();
        std::vector<double> rows;
        forEachPair(b.layout, [&](int32_t row, int32_t slack) {
            const double s = b.x[slack], z = b.lambda[row];
            rows.push_back(z * s * d[static_cast<size_t>(slack)] + s * dl[static_cast<size_t>(row)]);
        });
        return rows;
    }
    // s z and the predictor's product v = s ds~ dz of each pair.
    void pairProducts(std::vector<double>& sz, std::vector<double>& v) {
        const BarrierState& b = state();
        forEachPair(b.layout, [&](int32_t row, int32_t slack) {
            const double s = b.x[slack];
            sz.push_back(s * b.lambda[row]);
            v.push_back(s * gPredictor.dx[static_cast<size_t>(slack)] * gPredictor.dlambda[static_cast<size_t>(row)]);
        });
    }
};

void expectRows(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-8 * std::max(1.0, std::fabs(want[i]))) << what << " pair " << i;
}

// ---- right-hand sides ----

TEST_F(Correctors, RightHandSideByRuleAndMode) {
    build();
    start(4);
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    // Every pair: s = 2, ds~ = -0.5, z = 1, dz = -0.5; step lengths 0.2 and 0.4.
    std::vector<double> x(b.x, b.x + L.primalLength), lambda(b.lambda, b.lambda + L.mSys);
    std::vector<double> dx(static_cast<size_t>(L.primalLength), 0.3), dl(static_cast<size_t>(L.mSys), 0.7);
    forEachPair(L, [&](int32_t row, int32_t slack) {
        x[slack] = 2.0, dx[slack] = -0.5, lambda[row] = 1.0, dl[row] = -0.5;
    });
    const double plain = -0.5 * 2.0 * -0.5;                  // dz s ds~
    const double damped = (1.0 - 0.9 * 0.5) * 2.0 * (1.0 - 0.6 * 0.5);  // G = 0.3 + 1.5 x 0.2, H = 0.3 + 1.5 x 0.4
    struct Case {
        int rule, cycle, flag;
        double mu, entry;
        int allInside;
    };
    const double low = damped / 0.05, high = damped / 20.0;  // v = 0.05 mu, v = 20 mu
    const Case cases[] = {
        {1, 1, 0, 1.0, 1.0 - 0.2 * 0.4 * plain, 0},  {4, 1, 0, 1.0, 1.0 - 0.2 * 0.4 * plain, 0},
        {5, 1, 0, 1.0, 1.0 - plain, 0},              {2, 1, 0, 1.0, plain, 0},
        {3, 1, 0, 1.0, 1.0, 0},                      {6, 1, 0, 1.0, 1.0, 0},
        {7, 1, 0, 1.0, 1.0, 0},
        // Gondzio mode: the second cycle, or the corrector flag from the first.
        {4, 2, 0, low, 0.1 * low - damped, 0},       {5, 3, 0, low, 0.1 * low - damped, 0},
        {1, 1, 1, low, 0.1 * low - damped, 0},       {4, 2, 0, high, 10.0 * high - damped, 0},
        {4, 2, 0, 1.0, 0.0, 1},                      {1, 1, 1, 1.0, 0.0, 1},
        {2, 2, 0, 1.0, damped, 1},                   {3, 2, 0, 1.0, 1.0, 0},
        {6, 2, 0, 1.0, 1.0, 0},                      {7, 1, 1, 1.0, 1.0, 0},
    };
    std::vector<double> rhs(static_cast<size_t>(L.primalLength + L.mSys), 99.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rule " << c.rule << " cycle " << c.cycle << " flag " << c.flag
                                          << " mu " << c.mu);
        int32_t inside = -1;
        rhs2ndsystem(ctx, c.cycle, c.flag, x.data(), lambda.data(), dx.data(), dl.data(), rhs.data(), c.mu, c.rule,
                     0.2, 0.4, &inside);
        EXPECT_EQ(inside, c.allInside);
        std::vector<bool> isSlack(rhs.size(), false);
        forEachPair(L, [&](int32_t, int32_t slack) {
            isSlack[static_cast<size_t>(slack)] = true;
            EXPECT_NEAR(rhs[static_cast<size_t>(slack)], c.entry, 1e-14);
        });
        for (size_t k = 0; k < rhs.size(); ++k)
            if (!isSlack[k]) {
                EXPECT_EQ(rhs[k], 0.0) << "row " << k;
            }
    }

    // A QCQP damps with 0.2 + 1.4 alpha (the corrector flag keeps the
    // damped-point residuals out).
    ctx->problemClass.isQCQP = 1;
    const double qcqp = (1.0 - 0.76 * 0.5) * 2.0 * (1.0 - 0.48 * 0.5);
    int32_t inside = -1;
    rhs2ndsystem(ctx, 1, 1, x.data(), lambda.data(), dx.data(), dl.data(), rhs.data(), 100.0, 1, 0.2, 0.4, &inside);
    EXPECT_EQ(inside, 0);
    forEachPair(L, [&](int32_t, int32_t slack) { EXPECT_NEAR(rhs[static_cast<size_t>(slack)], 10.0 - qcqp, 1e-14); });
}

// ---- the step the phase leaves ----

// Each Mehrotra rule solves the slack rows it promises: the predictor targets
// 0; probing adds a centring solve towards muDYN, dampmpc the damped and
// fullmpc the whole second-order term.
TEST_F(Correctors, MehrotraStepsSolveTheirTargets) {
    for (int rule : {3, 4, 5}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        TearDown();
        SetUp();
        build();
        start(rule);
        setInt(TX_PARAM_DEBUG, 1);
        const int64_t before = solves();
        ASSERT_EQ(step(), 0);
        const BarrierState& b = state();
        ASSERT_EQ(b.predictorCorrectorActive, 1);
        ASSERT_EQ(b.directStepInUse, 1);
        EXPECT_EQ(solves() - before, 2);
        EXPECT_EQ(b.correctorCount, rule == 3 ? 0 : 1);
        EXPECT_DOUBLE_EQ(b.mu, b.muDyn);

        std::vector<double> sz, v, d, dl;
        pairProducts(sz, v);
        const Lengths affine = lengthsOf(ctx, gPredictor.dx.data(), gPredictor.dlambda.data());
        unscaledStep(b, d, dl);
        std::vector<double> want;
        for (size_t i = 0; i < sz.size(); ++i) {
            const double second = rule == 3 ? 0.0 : rule == 4 ? affine.primal * affine.dual * v[i] : v[i];
            want.push_back(b.muDyn - sz[i] - second);
        }
        expectRows(slackRows(d, dl), want, "step");
        const std::vector<double> predictor = gPredictor.dx;
        const std::vector<double> predictorDl = gPredictor.dlambda;
        std::vector<double> minusSz;
        for (double p : sz) minusSz.push_back(-p);
        expectRows(slackRows(predictor, predictorDl), minusSz, "predictor");
    }
}

// HS71 from its start under fullmpc: the first corrector shortens the step
// below 0.9 of the predictor's. It is kept; with strat_warm_start the phase
// centres instead and the quality search chooses mu below the probing value.
TEST_F(Correctors, FirstCorrectorThatShortensTheStep) {
    build();
    start(5);
    setInt(TX_PARAM_DEBUG, 1);
    BarrierState& b = state();
    // The same iterate twice: the second step reuses nothing of the first.
    const std::vector<double> x0(b.x, b.x + b.layout.primalLength), lambda0(b.lambda, b.lambda + b.layout.mSys);
    const double mu0 = b.mu, muPrev0 = b.muPrev, tau0 = b.tau;
    auto restore = [&] {
        std::copy(x0.begin(), x0.end(), b.x);
        std::copy(lambda0.begin(), lambda0.end(), b.lambda);
        b.mu = mu0, b.muPrev = muPrev0, b.tau = tau0;
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               updatefg(ctx, b.mu, b.objValue, &b.objPart, &b.barrierValue, b.gBar, b.x);
                               return barrierEvalHessian(ctx, kStatusEvalH, b.x, b.lambda);
                           }),
                  0);
    };

    int64_t before = solves();
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(b.directStepInUse, 1);
    EXPECT_EQ(solves() - before, 2);
    EXPECT_EQ(b.correctorCount, 1);
    std::vector<double> d, dl;
    unscaledStep(b, d, dl);
    const Lengths predictor = lengthsOf(ctx, gPredictor.dx.data(), gPredictor.dlambda.data());
    const Lengths kept = lengthsOf(ctx, d.data(), dl.data());
    ASSERT_LT(kept.combined, 0.9 * predictor.combined) << "the scenario: a corrector that shortens the step";
    const double probing = b.muDyn;

    restore();
    ctx->options.strat_warm_start = 1;
    before = solves();
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(b.directStepInUse, 1);
    EXPECT_EQ(solves() - before, 3) << "predictor, corrector, centring";
    EXPECT_EQ(b.correctorCount, 0);
    double average = 0.0;
    complementarityStats(ctx, b.x, b.lambda, 0, nullptr, nullptr, &average);
    EXPECT_LE(b.muDyn, std::min(probing, average) * (1.0 + 1e-12));
    // predictor + sigma x centring: the slack rows target sigma x average = muDYN.
    std::vector<double> sz, v;
    pairProducts(sz, v);
    unscaledStep(b, d, dl);
    std::vector<double> want;
    for (double p : sz) want.push_back(b.muDyn - p);
    expectRows(slackRows(d, dl), want, "centred step");
}

// ---- KKT solves per direct step over whole solves ----

// Probing and the quality rules: the predictor and one centring solve, no
// corrector counted; the sigma search solves nothing.
TEST_F(Correctors, TwoSolvesPerStepUnderProbingAndQualityRules) {
    for (int rule : {3, 6, 7}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        TearDown();
        SetUp();
        solveRecorded(rule);
        size_t phases = 0;
        for (const StepRecord& r : steps) {
            if (!r.phaseActive) continue;
            ++phases;
            EXPECT_EQ(r.solves, 2);
            EXPECT_EQ(r.correctors, 0);
        }
        EXPECT_GT(phases, 2u);
    }
}

// dampmpc with up to five correctors: a second cycle whose damped products
// all lie in the box ends without a solve, and a corrector that is solved
// but rejected is not counted.
TEST_F(Correctors, SecondCyclesAndRejectedCorrectors) {
    size_t insideSeen = 0, rejectedSeen = 0;
    for (const char* problem : {"HS71", "HS76", "HS43q", "LP3x2"}) {
        SCOPED_TRACE(problem);
        TearDown();
        SetUp();
        setInt(TX_PARAM_BAR_MAXCORRECTORS, 5);
        solveRecorded(4, std::string(problem) == "HS71" ? nullptr : problem);
        for (const StepRecord& r : steps) {
            if (!r.phaseActive) continue;
            const int64_t uncounted = r.solves - 1 - r.correctors;
            EXPECT_TRUE(uncounted == 0 || uncounted == 1) << r.solves << " solves, " << r.correctors << " counted";
            rejectedSeen += uncounted == 1 ? 1 : 0;
            if (r.secondCycleInside == 1) {
                ++insideSeen;
                EXPECT_EQ(r.solves, 2);
            }
        }
    }
    EXPECT_GT(insideSeen, 0u);
    EXPECT_GT(rejectedSeen, 0u);
}

// Under the monotone rule centrality correctors run only after more than two
// short steps in a row; the count of short steps starts again.
TEST_F(Correctors, CentralityCorrectorsAfterShortSteps) {
    build();
    setInt(TX_PARAM_BAR_MAXCORRECTORS, 3);
    start(1);
    setInt(TX_PARAM_DEBUG, 1);
    BarrierState& b = state();
    // Products far from mu, so that the damped point leaves the box.
    forEachPair(b.layout, [&](int32_t row, int32_t slack) { b.lambda[row] = (row % 2 ? 100.0 : 0.01) * b.mu / b.x[slack]; });
    ASSERT_EQ(runArmed(ctx, false, [&] { return barrierEvalHessian(ctx, kStatusEvalH, b.x, b.lambda); }), 0);
    b.smallStepCount = 2;
    int64_t before = solves();
    ASSERT_EQ(step(), 0);
    EXPECT_EQ(solves() - before, 1);
    EXPECT_EQ(b.smallStepCount, 2);
    b.smallStepCount = 3;
    before = solves();
    ASSERT_EQ(step(), 0);
    EXPECT_GT(solves() - before, 1);
    EXPECT_EQ(b.smallStepCount, 0);
    EXPECT_EQ(b.predictorCorrectorActive, 0);
}

// ---- the sigma search ----

struct Probe {
    std::vector<double> sigmas;
    std::function<double(double)> q;
    double operator()(double s) {
        sigmas.push_back(s);
        return q(s);
    }
};

TEST(SigmaSearch, StartsAtOneUnlessTheIntervalIsBelowIt) {
    Probe p{{}, [](double s) { return (s - 3.0) * (s - 3.0) + 1.0; }};
    SigmaSearch r = searchSigma(1e-3, 10.0, 0, 1, std::ref(p));
    ASSERT_GE(p.sigmas.size(), 3u);
    EXPECT_EQ(p.sigmas[0], 1.0);
    EXPECT_EQ(p.sigmas[1], 0.99);
    EXPECT_DOUBLE_EQ(p.sigmas[2], 1.0 + 0.618 * 9.0) << "q(1) <= q(0.99): [1, sigma_max]";
    EXPECT_NEAR(r.sigma, 3.0, 0.1);

    // q falls below 1: [sigma_min, 0.99].
    p = Probe{{}, [](double s) { return (s - 0.3) * (s - 0.3); }};
    r = searchSigma(0.01, 10.0, 0, 1, std::ref(p));
    EXPECT_DOUBLE_EQ(p.sigmas[2], 0.01 + 0.618 * 0.98);

    // sigma_max <= 1, or after a failed corrector: evaluation 3 first, on
    // [sigma_min, sigma_max].
    for (int afterFailed : {0, 1}) {
        p = Probe{{}, [](double s) { return (s - 0.3) * (s - 0.3) + 1.0; }};
        const double top = afterFailed ? 5.0 : 0.8;
        r = searchSigma(0.05, top, afterFailed, 1, std::ref(p));
        EXPECT_DOUBLE_EQ(p.sigmas[0], 0.05 + 0.618 * (top - 0.05)) << afterFailed;
        EXPECT_EQ(r.evaluations, static_cast<int32_t>(p.sigmas.size()) + 2) << afterFailed;
    }
}

TEST(SigmaSearch, NumberOfEvaluations) {
    struct Case {
        int variant;
        double lo, hi, offset;  // q = offset + ((s - centre) / hi)^2
        int evaluations;
    };
    const Case cases[] = {
        {1, 0.01, 1000.0, 1.0, 25},   // narrow after 16, but 12 were made and the best is positive: on to 25
        {1, 0.01, 1000.0, -1.0, 12},  // a best value <= 0 stops it at 12, however wide
        {3, 0.01, 1000.0, 1.0, 16},   // variant 3 stops once narrow, before 25
        {3, 0.01, 1000.0, -1.0, 16},
        {1, 0.1, 0.1005, 1.0, 3},     // narrow from the start, fewer than 12
    };
    for (const Case& c : cases) {
        Probe p{{}, [&](double s) {
                    const double r = (s - 0.4 * c.hi) / c.hi;
                    return c.offset + r * r;
                }};
        const SigmaSearch r = searchSigma(c.lo, c.hi, 0, c.variant, std::ref(p));
        EXPECT_EQ(r.evaluations, c.evaluations) << c.variant << " " << c.offset << " " << c.hi;
        EXPECT_LE(r.evaluations, 25);
        EXPECT_EQ(static_cast<int32_t>(p.sigmas.size()), c.hi > 1.0 ? r.evaluations : r.evaluations - 2);
        for (double s : p.sigmas) EXPECT_TRUE(s >= std::min(c.lo, 1.0) - 1e-15 && s <= c.hi + 1e-12) << s;
    }
}

// ---- unusable corrector solutions, memory ----

TEST_F(Correctors, NonFiniteCorrectorOrCentringSolutionsAreNeverAdded) {
    for (int rule : {5, 6}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        TearDown();
        SetUp();
        build();
        start(rule);
        ASSERT_EQ(step(), 0);  // the factors the phase solves with
        BarrierState& b = state();
        ASSERT_EQ(b.predictorCorrectorActive, 1);
        // fullmpc: a second-order term that overflows; quality: an infinite target.
        std::vector<double> dx = gPredictor.dx;
        std::vector<double> dl = gPredictor.dlambda;
        double average = 1.0;
        if (rule == 5)
            forEachPair(b.layout, [&](int32_t row, int32_t slack) { dx[slack] = 1e200, dl[row] = 1e200; });
        else
            average = kInfinity;
        std::copy(dx.begin(), dx.end(), b.dx);
        std::copy(dl.begin(), dl.end(), b.dlambda);
        CorrectorOutcome out{-1, -1, 0.0};
        ASSERT_EQ(runArmed(ctx, false,
                           [&] {
                               out = predictorCorrectorPhase(ctx, 0, 1.0, average);
                               return 0;
                           }),
                  0);
        EXPECT_EQ(out.qualitySearch, 0);
        EXPECT_EQ(b.correctorCount, 0);
        for (int32_t j = 0; j < b.layout.primalLength; ++j) EXPECT_EQ(b.dx[j], dx[static_cast<size_t>(j)]) << j;
        for (int32_t i = 0; i < b.layout.mSys; ++i) EXPECT_EQ(b.dlambda[i], dl[static_cast<size_t>(i)]) << i;
        if (rule == 6) {
            EXPECT_EQ(b.muDyn, b.mu);
        }
    }
}

TEST_F(Correctors, OutOfMemoryInTheWorkVectorsAbandonsTheCall) {
    build();
    start(4);
    ASSERT_EQ(step(), 0);
    setInt(TX_PARAM_OUTLEV, 1);
    memorySetFailAfter(0);
    const int rc = runArmed(ctx, false, [&] {
        predictorCorrectorPhase(ctx, 0, 1.0, 1.0);
        return 0;
    });
    memorySetFailAfter(-1);
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_NE(puts.take().find("ERROR: Not enough memory."), std::string::npos);
    ctx->work.returnCode = 0;
    EXPECT_EQ(step(), 0) << "the context goes on";
    EXPECT_EQ(state().directStepInUse, 1);
}

// ---- QCQP: residuals at the damped point ----

// HS43's routine, which cannot evaluate while `gRefuse` is set.
thread_local bool gRefuse = false;
int refusingEvaluate(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    if (gRefuse && rq->type == TX_EVALFC) return TX_RC_EVAL_ERROR;
    return hs::evaluate(ctx, cb, rq, res, params);
}

// A Gondzio corrector of a QCQP with products outside the box: its primal and
// constraint rows are the residuals at the damped point, and the evaluation
// there leaves the iterate's values as they were.
TEST_F(Correctors, QcqpCorrectorCarriesTheResidualsAtTheDampedPoint) {
    const hs::Problem& p = *hs::find("HS43");
    ASSERT_EQ(hs::load(ctx, p, &refusingEvaluate), 0);
    start(4);
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    ctx->problemClass.isQCQP = 1;  // stated through a routine, HS43 is a general model
    // stepP = stepD = 0.5: G = H = 0.2 + 1.4 x 0.5 = 0.9.
    std::vector<double> dx(static_cast<size_t>(L.primalLength), 0.0), dl(static_cast<size_t>(L.mSys), 0.0);
    for (int32_t j = 0; j < L.nSys; ++j) dx[static_cast<size_t>(j)] = 0.1 * (j + 1);
    forEachPair(L, [&](int32_t, int32_t slack) { dx[slack] = -0.5; });
    const BarrierProblem P = barrierProblem(ctx);
    const std::vector<double> px(P.x, P.x + P.n), pc(P.c, P.c + P.m), cmb(b.conMinusBound, b.conMinusBound + L.mSys);
    const double obj = *P.objValue, trialObj = b.trialObjValue;
    auto unchanged = [&] {
        for (int32_t j = 0; j < P.n; ++j) EXPECT_EQ(P.x[j], px[static_cast<size_t>(j)]);
        for (int32_t i = 0; i < P.m; ++i) EXPECT_EQ(P.c[i], pc[static_cast<size_t>(i)]);
        for (int32_t i = 0; i < L.mSys; ++i) EXPECT_EQ(b.conMinusBound[i], cmb[static_cast<size_t>(i)]);
        EXPECT_EQ(*P.objValue, obj);
        EXPECT_EQ(b.trialObjValue, trialObj);
        EXPECT_EQ(ctx->lastEvalSucceeded, 1);
    };
    const double mu = 1e6;  // every product below 0.1 mu
    std::vector<double> rhs(static_cast<size_t>(L.primalLength + L.mSys));
    auto build = [&] {
        int32_t inside = -1;
        EXPECT_EQ(runArmed(ctx, false,
                           [&] {
                               rhs2ndsystem(ctx, 2, 0, b.x, b.lambda, dx.data(), dl.data(), rhs.data(), mu, 4, 0.5,
                                            0.5, &inside);
                               return 0;
                           }),
                  0);
        EXPECT_EQ(inside, 0);
    };
    build();
    unchanged();
    // Constraint rows: minus c(x + G dx) - s (1 + G ds~) (the rows are HS43's
    // three inequalities c >= 0, in order).
    ASSERT_EQ(L.ineqRows, 3);
    std::vector<double> xt(b.x, b.x + L.n), c(static_cast<size_t>(p.m));
    for (int32_t j = 0; j < L.n; ++j) xt[static_cast<size_t>(j)] += 0.9 * dx[static_cast<size_t>(j)];
    double f = 0.0;
    p.fc(xt.data(), &f, c.data());
    for (int32_t k = 0; k < L.ineqRows; ++k) {
        const int32_t row = L.ineqRowStart() + k;
        const double residual = c[static_cast<size_t>(k)] - b.rowLo[row] - b.x[L.ineqSlackStart() + k] * (1.0 - 0.9 * 0.5);
        EXPECT_NEAR(rhs[static_cast<size_t>(L.primalLength + row)], -residual, 1e-12) << k;
    }
    double primal = 0.0;
    for (int32_t j = 0; j < L.nSys; ++j) primal += std::fabs(rhs[static_cast<size_t>(j)]);
    EXPECT_GT(primal, 0.0);

    // A damped point the host cannot evaluate: the right-hand side stays as
    // the pairs built it.
    gRefuse = true;
    build();
    gRefuse = false;
    unchanged();
    for (int32_t j = 0; j < L.nSys; ++j) EXPECT_EQ(rhs[static_cast<size_t>(j)], 0.0) << j;
    for (int32_t i = 0; i < L.mSys; ++i) EXPECT_EQ(rhs[static_cast<size_t>(L.primalLength + i)], 0.0) << i;
}

// ---- debug log ----

std::string written(const std::function<void(FILE*)>& write) {
    FILE* f = std::tmpfile();
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

TEST(CorrectorLog, RowFormats) {
    EXPECT_EQ(written([](FILE* f) { writeCorrectorRow(f, false, 4, 0.5, 0.25, 1.0, 0.125, 2.0, 3.0, 4.0, 5.0); }),
              "     4  5.00e-01  2.50e-01  1.00e+00  1.25e-01  2.00e+00  3.00e+00  4.00e+00  5.00e+00");
    EXPECT_EQ(written([](FILE* f) { writeCorrectorRow(f, true, 12, 1e-3, 2e-4, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0); }),
              "\n    12  1.00e-03  2.00e-04  1.00e+00  1.00e+00  1.00e+00  1.00e+00  1.00e+00  1.00e+00");
    EXPECT_EQ(written([](FILE* f) { writeQualitySearchRowStart(f, 7); }), "     7 \t\t\t\t\t\t\t\t\t\t     ");
}

// One row per corrector kept or tried, closed once by the step's row end; the
// quality rules open their row with the search.
TEST_F(Correctors, DebugRowsOfAStep) {
    struct Files {
        FILE* slots[7] = {};
        Files() {
            for (FILE*& f : slots) f = std::tmpfile();
        }
        ~Files() {
            for (FILE* f : slots) std::fclose(f);
        }
        std::string direct() {
            FILE* f = slots[5];
            std::fflush(f);
            std::rewind(f);
            std::string s;
            for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
            return s;
        }
    };
    for (int rule : {4, 6}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        TearDown();
        SetUp();
        build();
        setInt(TX_PARAM_BAR_MAXCORRECTORS, 5);
        start(rule);
        Files files;
        ctx->barrierDebugFiles = files.slots;
        ctx->options.debug = 1;
        ctx->options.outlev = 1;
        BarrierState& b = state();
        b.iterationCount = 2;  // no header
        const double mu = b.mu;
        const int64_t before = solves();
        ASSERT_EQ(step(), 0);
        const int64_t made = solves() - before;
        ctx->barrierDebugFiles = nullptr;
        const std::string text = files.direct();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 1) << text;
        const size_t rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        if (rule == 4) {
            EXPECT_EQ(static_cast<int64_t>(rows), made - 1) << text;  // a row per corrector solved
            char start[32];
            std::snprintf(start, sizeof start, "     3 %9.2e %9.2e", mu, b.muDyn);
            EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        } else {
            EXPECT_EQ(rows, 1u);
            EXPECT_EQ(text.rfind("     3 \t\t\t\t\t\t\t\t\t\t      | ", 0), 0u) << text;
        }
    }
}

}  // namespace
