// The barrier main loop on HS71 with scripted step routines: the phase traces
// of the typical cycles, the trust-radius rules, the iteration log at outlev 2
// and 3, and the new-point routine.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "barrier_fixture.h"
#include "core/memory.h"
#include "tarvex_params.h"

namespace {

// What the scripted step routines do; one script per test, on this thread.
struct Script {
    std::vector<int32_t> phases;
    int convergeAt = 1000;      // the termination test converges at this iteration count
    int remultiplyAt = -1;      // ... and asks once for new multipliers at this one
    bool remultiplied = false;
    bool directUsable = true;   // the direct step can be used
    std::vector<bool> accepts;  // the line search's answers in order; true once they run out
    size_t asked = 0;
    double ratio = 1.0;         // actual over predicted reduction of an accepted step
    double stepEntry = 0.01;    // every variable entry of a step
    std::vector<double> radii;  // the radius at each termination test
    bool monotone = false;      // the termination test puts the rule into its monotone mode
    std::vector<int32_t> monotoneCounts;  // monotoneCount at each termination test
    int32_t correctors = 0;               // correctorCount of a first attempt
    std::vector<int32_t> directCalls;     // the directStepRepeat argument of each direct step
};
thread_local Script* gScript = nullptr;

void setStep(BarrierState& b) {
    std::fill(b.dx, b.dx + b.layout.primalLength, 0.0);
    for (int32_t j = 0; j < b.layout.nSys; ++j) b.dx[j] = gScript->stepEntry;
    std::fill(b.dlambda, b.dlambda + b.layout.mSys, 0.0);
}

void lsMultipliers(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    std::fill(b.lambdaTrial, b.lambdaTrial + b.layout.mSys, 1.0);
}

void terminationTest(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    gScript->radii.push_back(b.barrierRadius);
    gScript->monotoneCounts.push_back(b.monotoneCount);
    if (gScript->monotone) b.monotoneMode = 1;
    if (b.iterationCount == gScript->remultiplyAt && !gScript->remultiplied) {
        gScript->remultiplied = true;
        b.remultiplyRequest = 1;
    }
    if (b.iterationCount >= gScript->convergeAt) {
        b.converged = 1;
        ctx->work.returnCode = 0;
        ctx->work.statusWord = kStatusFinished;
    }
}

void directStep(TX_context* ctx, int32_t repeat) {
    BarrierState& b = *ctx->barrier;
    gScript->directCalls.push_back(repeat);
    setStep(b);
    std::copy(b.lambda, b.lambda + b.layout.mSys, b.lambdaTrial);
    // A second attempt makes a plain step, which can be used.
    b.directStepInUse = gScript->directUsable || repeat ? 1 : 0;
    b.correctorCount = repeat ? 0 : gScript->correctors;
    b.primalStepLength = 1.0;
}

int lineSearch(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    const bool accept = gScript->asked < gScript->accepts.size() ? gScript->accepts[gScript->asked] : true;
    ++gScript->asked;
    if (!accept) return 0;
    const BarrierLayout& L = b.layout;
    for (int32_t j = 0; j < L.primalLength; ++j) b.xTrial[j] = j < L.nSys ? b.x[j] + b.dx[j] : b.x[j] * (1 + b.dx[j]);
    if (formfc(ctx, b.xTrial, &b.trialBarrierValue, b.trialResidual) != 0) return -1;
    b.reductionRatio = gScript->ratio;
    b.barrierPhase = kPhaseAccounting;
    b.stepOutcome = kOutcomeAccepted;
    return 0;
}

void normalStep(TX_context* ctx, int32_t) {
    BarrierState& b = *ctx->barrier;
    std::fill(b.dn, b.dn + b.layout.primalLength, 0.0);
    b.normalStepSquaredNorm = 0.0;
}

void normalStepPlain(TX_context* ctx) { normalStep(ctx, 0); }

int cgStep(TX_context* ctx) {
    setStep(*ctx->barrier);
    ctx->barrier->cgIterationsOfStep = 3;
    return 0;
}

void phaseEntered(TX_context*, int32_t phase) { gScript->phases.push_back(phase); }

BarrierStepHooks scriptedHooks() {
    BarrierStepHooks h{};
    h.lsMultipliers = &lsMultipliers;
    h.terminationTest = &terminationTest;
    h.directStep = &directStep;
    h.lineSearch = &lineSearch;
    h.normalStep = &normalStep;
    h.normalStepPlain = &normalStepPlain;
    h.cgStep = &cgStep;
    h.phaseEntered = &phaseEntered;
    return h;
}
const BarrierStepHooks kHooks = scriptedHooks();

struct ScriptedLoop : Hs71Barrier {
    Script script;
    void SetUp() override {
        Hs71Barrier::SetUp();
        script = Script{};
        gScript = &script;
        setBarrierStepHooks(ctx, &kHooks);
    }
    void TearDown() override {
        gScript = nullptr;
        Hs71Barrier::TearDown();
    }
    // Builds, prepares and runs the loop with the algorithm given.
    void run(int algorithm) {
        build();
        setInt(TX_PARAM_ALGORITHM, algorithm);
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(solve(), 0);
    }
    // The trace from the first entry of `from` on, `count` phases long.
    std::vector<int32_t> traceFrom(size_t start, size_t count) const {
        const auto& p = script.phases;
        return std::vector<int32_t>(p.begin() + static_cast<long>(std::min(start, p.size())),
                                    p.begin() + static_cast<long>(std::min(start + count, p.size())));
    }
};

using Trace = std::vector<int32_t>;

TEST_F(ScriptedLoop, AcceptedDirectStepsCycleThroughTheirPhases) {
    script.convergeAt = 2;
    run(1);
    // Start: factor, multipliers, test; then two direct iterations.
    EXPECT_EQ(script.phases, (Trace{1, 2, 3, 18, 11, 17, 9, 12, 16, 3, 18, 11, 17, 9, 12, 16, 3, 18}));
    EXPECT_EQ(state().iterationCount, 2);
    EXPECT_EQ(state().totalIterations, 2);
    EXPECT_EQ(ctx->work.returnCode, 0);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

TEST_F(ScriptedLoop, MonotoneModeCountIsLeftToTheGlobalisation) {
    // The loop counts accepted iterations in the monotone mode apart; the
    // mode's own count (which picks the mu rule) moves only with its test.
    script.convergeAt = 3;
    script.monotone = true;
    run(1);
    EXPECT_EQ(script.monotoneCounts, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(state().monotoneIterations, 3);
}

TEST_F(ScriptedLoop, ConjugateGradientStepsRefactorAndRemultiply) {
    script.convergeAt = 1;
    run(2);
    EXPECT_EQ(script.phases, (Trace{1, 2, 3, 18, 4, 5, 6, 7, 17, 9, 12, 16, 1, 2, 3, 18}));
    EXPECT_EQ(state().cgIterationsTotal, 3);
    EXPECT_EQ(ctx->counters.cgIterations, 3);
}

TEST_F(ScriptedLoop, RejectedDirectStepIsFollowedByACgStepWithoutANewIteration) {
    script.convergeAt = 1;
    script.accepts = {false, true};
    run(1);
    EXPECT_EQ(script.phases, (Trace{1, 2, 3, 18, 11, 17, 9, 12, 15, 3, 18, 4, 5, 6, 7, 17, 9, 12, 16, 1, 2, 3, 18}));
    EXPECT_EQ(state().iterationCount, 1);
    EXPECT_EQ(state().totalIterations, 2);
}

TEST_F(ScriptedLoop, UnusableDirectStepFallsBackToACgStep) {
    script.convergeAt = 1;
    script.directUsable = false;
    run(1);
    EXPECT_EQ(script.phases, (Trace{1, 2, 3, 18, 11, 4, 5, 6, 7, 17, 9, 12, 16, 1, 2, 3, 18}));
}

// A corrected direct step that is taken keeps its correctors; one that is
// refused gets a second attempt on the same factors, which is used.
TEST_F(ScriptedLoop, SecondAttemptOnlyAfterARefusedCorrectedStep) {
    script.convergeAt = 1;
    script.correctors = 2;
    run(1);
    EXPECT_EQ(script.directCalls, (std::vector<int32_t>{0}));
    EXPECT_EQ(state().correctorCountLogged, 2);

    TearDown();
    SetUp();
    script.convergeAt = 1;
    script.correctors = 2;
    script.directUsable = false;
    run(1);
    EXPECT_EQ(script.directCalls, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(script.phases, (Trace{1, 2, 3, 18, 11, 17, 9, 12, 16, 3, 18}));
}

TEST_F(ScriptedLoop, ConvexStartShiftsItsSlacks) {
    script.convergeAt = 2;
    setInt(TX_PARAM_BAR_INITPT, 1);
    run(1);
    // The shift once, then an ordinary direct iteration.
    EXPECT_EQ(traceFrom(3, 15), (Trace{18, 11, 10, 12, 16, 3, 18, 11, 17, 9, 12, 16, 3, 18}));
    EXPECT_EQ(state().shiftPending, 0);
}

// After an accepted direct step the radius is twice the step; after a CG step
// it grows to 7 or 2 times the step by the reduction ratio, or stays.
TEST_F(ScriptedLoop, TrustRadiusAfterAcceptedSteps) {
    struct Case {
        int algorithm;
        double ratio;
        double entry;   // step entries; the step norm is 2 x entry over four variables
        double expect;  // radius after the step, from a start radius of 2
    };
    const Case cases[] = {
        {1, 0.1, 0.01, 0.04},  // direct: 2 s whatever the ratio and the old radius
        {1, 1.0, 3.0, 12.0},
        {2, 0.95, 0.5, 7.0},  // CG, ratio >= 0.9: 7 s
        {2, 0.5, 0.1, 2.0},   // CG, 2 s = 0.4 below the radius: stays
        {2, 0.5, 2.0, 8.0},   // CG, 2 s
        {2, 0.2, 3.0, 2.0},   // CG, ratio below 0.3: stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algorithm * 100 + c.ratio);
        TearDown();
        SetUp();
        script.convergeAt = 1;
        script.ratio = c.ratio;
        script.stepEntry = c.entry;
        setDouble(TX_PARAM_DELTA, 1.0);
        run(c.algorithm);
        ASSERT_EQ(script.radii.size(), 2u);
        EXPECT_DOUBLE_EQ(script.radii[0], 2.0);
        EXPECT_DOUBLE_EQ(script.radii[1], c.expect);
    }
}

// Rejected CG steps halve min(radius, step) six times in a row, then shrink
// by 0.5^(k - 5); from the third rejection on the alternate normal step is off.
TEST_F(ScriptedLoop, TrustRadiusAfterRejectedCgSteps) {
    script.convergeAt = 1;
    script.accepts = std::vector<bool>(8, false);
    script.stepEntry = 0.75;  // step norm 1.5
    setDouble(TX_PARAM_DELTA, 1.0);
    run(2);
    const std::vector<double> expect = {2.0,         0.75,       0.375,      0.1875,         0.09375,
                                        0.046875,    0.0234375,  0.005859375, 7.32421875e-4};
    ASSERT_GE(script.radii.size(), expect.size());
    for (size_t k = 0; k < expect.size(); ++k) EXPECT_DOUBLE_EQ(script.radii[k], expect[k]) << k;
    EXPECT_EQ(state().iterationCount, 1);
    EXPECT_EQ(state().totalIterations, 9);
}

// The iteration lines: outlev 2 shows 0, 10, 20 and the last; outlev 3 all.
TEST_F(ScriptedLoop, IterationLinesAtOutlev2And3) {
    for (int outlev : {2, 3}) {
        SCOPED_TRACE(outlev);
        TearDown();
        SetUp();
        script.convergeAt = 25;
        setInt(TX_PARAM_OUTLEV, outlev);
        build();
        setInt(TX_PARAM_ALGORITHM, 1);
        ASSERT_EQ(prepare(), 0);
        puts.take();
        ASSERT_EQ(solve(), 0);
        std::istringstream out(puts.take());
        std::vector<int> shown;
        for (std::string line; std::getline(out, line);) {
            int iteration = -1;
            double objective = 0.0;
            if (line.size() > 8 && std::sscanf(line.c_str(), "%8d %lf", &iteration, &objective) == 2)
                shown.push_back(iteration);
        }
        std::vector<int> expect = {0, 10, 20, 25};
        if (outlev == 3) {
            expect.clear();
            for (int k = 0; k <= 25; ++k) expect.push_back(k);
        }
        EXPECT_EQ(shown, expect);
    }
}

// The new-point routine runs once per accounted iteration that moved the
// iterate: never at iteration 0, never after a rejected step, not again when
// the same iteration is tested again with new multipliers.
TEST_F(ScriptedLoop, NewPointRoutineOncePerAcceptedIteration) {
    ASSERT_EQ(TX_set_newpt_callback(ctx, &Hs71Host::newpt, &host), 0);
    script.convergeAt = 4;
    script.remultiplyAt = 2;
    script.accepts = {true, true, false, true, true};
    run(1);
    EXPECT_EQ(host.newptIterations, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ctx->work.returnCode, 0);
}

// The host asks to stop from its new-point routine: the solve ends with -504.
TEST_F(ScriptedLoop, NewPointRoutineStopsTheSolve) {
    ASSERT_EQ(TX_set_newpt_callback(ctx, &Hs71Host::newpt, &host), 0);
    host.newptResult = TX_RC_USER_STOP;
    run(1);
    EXPECT_EQ(host.newptCalls, 1);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_USER_STOP);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    EXPECT_EQ(state().iterationCount, 1);
}

// Through TX_solve, on presolve's problem: the driver ends with the stop code.
TEST_F(ScriptedLoop, NewPointStopEndsTxSolve) {
    ASSERT_EQ(TX_set_newpt_callback(ctx, &Hs71Host::newpt, &host), 0);
    host.newptResult = TX_RC_USER_STOP;
    build();
    setInt(TX_PARAM_ALGORITHM, 1);
    EXPECT_EQ(TX_solve(ctx), TX_RC_USER_STOP);
    EXPECT_EQ(host.newptIterations, std::vector<int>{1});
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

// ---- the loop's own arrays, with the real steps ----

struct LoopArraysCase {
    const char* label;
    int algorithm;
    int hessopt;
    bool trustRegionSteps;  // the run makes normal and tangential steps
};

void PrintTo(const LoopArraysCase& c, std::ostream* os) { *os << c.label; }

struct LoopArrays : Hs71Barrier, ::testing::WithParamInterface<LoopArraysCase> {
    struct Result {
        int rc = 0;
        int iterations = 0;
        double objective = 0.0;
    };
    void configure() {
        build();
        setInt(TX_PARAM_ALGORITHM, GetParam().algorithm);
        if (GetParam().hessopt) setInt(TX_PARAM_HESSOPT, GetParam().hessopt);
    }
    Result solveThroughApi() { return resultsOf(TX_solve(ctx)); }
    Result resultsOf(int rc) {
        Result r;
        r.rc = rc;
        if (r.rc != 0) return r;  // a model refused after running out of memory has no results
        EXPECT_EQ(TX_get_number_iters(ctx, &r.iterations), 0);
        EXPECT_EQ(TX_get_obj_value(ctx, &r.objective), 0);
        // The point against HS71's model.
        double x[4] = {};
        EXPECT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
        for (double v : x) {
            EXPECT_GE(v, 1.0 - 1e-8);
            EXPECT_LE(v, 5.0 + 1e-8);
        }
        EXPECT_GE(x[0] * x[1] * x[2] * x[3], 25.0 - 1e-6);
        EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3], 40.0, 1e-6);
        EXPECT_NEAR(x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2], r.objective, 1e-9 * 17.0);
        return r;
    }
};

// The vectors of the normal and tangential steps come with the first such
// step: a run of direct steps holds none of them, and the one with the
// quasi-Newton step only where a quasi-Newton Hessian is kept.
TEST_P(LoopArrays, TrustRegionVectorsOnlyForTrustRegionSteps) {
    configure();
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(solve(), 0);
    const BarrierState& b = state();
    EXPECT_EQ(b.converged, 1);
    for (const double* v : {b.dn, b.dt, b.hDn, b.gBarHDn})
        EXPECT_EQ(v != nullptr, GetParam().trustRegionSteps);
    EXPECT_EQ(b.qnStep != nullptr, GetParam().hessopt != 0);
}

// Out of memory at any tracked allocation of a solve, the late ones of the
// loop included: the solve ends -503 with a context that frees, and the first
// run that gets through gives the bits of an undisturbed one (HS71's optimum
// 17.0140173).
TEST_P(LoopArrays, OutOfMemoryAnywhereEndsTheSolveCleanly) {
    configure();
    const Result reference = solveThroughApi();
    ASSERT_EQ(reference.rc, 0);
    EXPECT_NEAR(reference.objective, 17.0140173, 1e-6 * 17.0140173);
    int abandoned = 0;
    Result last;
    for (long successes = 0;; ++successes) {
        ASSERT_LT(successes, 20000) << "the solve never got through";
        ASSERT_EQ(TX_free(&ctx), 0);
        ASSERT_EQ(TX_new(&ctx), 0);
        setInt(TX_PARAM_OUTLEV, 0);
        configure();
        memorySetFailAfter(successes);
        const int rc = TX_solve(ctx);
        memorySetFailAfter(-1);
        last = resultsOf(rc);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << successes;
        ++abandoned;
    }
    EXPECT_GT(abandoned, 0);
    EXPECT_EQ(last.iterations, reference.iterations);
    EXPECT_EQ(last.objective, reference.objective);
}

INSTANTIATE_TEST_SUITE_P(Steps, LoopArrays,
                         ::testing::Values(LoopArraysCase{"direct", 1, 0, false}, LoopArraysCase{"cg", 2, 0, true},
                                           LoopArraysCase{"direct_lbfgs", 1, 6, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
