// Feasibility-phase switching and the penalty weights on HS71's barrier
// state: the run kinds of a switch and the switch back through TX_solve, the
// stall thresholds of the switch test, and the penalty and objective-weight
// updates.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "barrier/barrier_internal.h"
#include "barrier_fixture.h"
#include "tarvex_params.h"

namespace {

// ---- run kinds through the driver ----

struct RunStart {
    int32_t handedOver;  // the kind the driver handed to the run
    int32_t running;     // the kind the run runs as
    int32_t penaltycons; // effective values at its start
    int32_t murule;
    bool operator==(const RunStart&) const = default;
};
void PrintTo(const RunStart& r, std::ostream* os) {
    *os << "{" << r.handedOver << " -> " << r.running << ", bar_penaltycons " << r.penaltycons << ", bar_murule "
        << r.murule << "}";
}

struct KindScript {
    std::vector<RunStart> runs;
};
thread_local KindScript* gKinds = nullptr;

void recordKind(TX_context* ctx, int32_t phase) {
    if (phase != kPhaseFactor || !ctx->barrier) return;
    const RunStart k{ctx->restartKind, ctx->barrier->barrierRunKind, ctx->effectiveBarPenaltycons,
                     ctx->effectiveBarMurule};
    if (gKinds->runs.empty() || gKinds->runs.back().handedOver != k.handedOver) gKinds->runs.push_back(k);
}
// A stall after three iterations of the first optimality run.
int scriptedStall(TX_context* ctx) {
    const BarrierState& b = *ctx->barrier;
    return b.barrierRunKind == kRunOptimality && b.feasibilitySwitches == 0 && b.iterationCount == 3 ? 1 : 0;
}
// The feasibility phase succeeds after two iterations.
int scriptedSuccess(TX_context* ctx) { return ctx->barrier->feasPhaseIterations >= 2 ? 1 : 0; }

struct Switching : Hs71Barrier {
    KindScript script;
    BarrierStepHooks hooks{};
    void SetUp() override {
        Hs71Barrier::SetUp();
        gKinds = &script;
        hooks.phaseEntered = &recordKind;
        hooks.switchToFeasibilityTest = &scriptedStall;
        hooks.switchBackTest = &scriptedSuccess;
        setBarrierStepHooks(ctx, &hooks);
    }
    void TearDown() override {
        gKinds = nullptr;
        Hs71Barrier::TearDown();
    }
};

TEST_F(Switching, TheRunKindsOfASwitchAndTheSwitchBack) {
    build();
    setInt(TX_PARAM_BAR_SWITCHRULE, 3);
    setInt(TX_PARAM_ALGORITHM, 1);
    const int murule = 4;
    setInt(TX_PARAM_BAR_MURULE, murule);
    ASSERT_EQ(TX_solve(ctx), 0) << puts.text;
    // The feasibility run penalises every constraint; the switch back
    // restores what the switch changed.
    const std::vector<RunStart> expected = {{1, 2, 0, murule}, {4, 3, 2, murule}, {5, 2, 0, murule}};
    EXPECT_EQ(script.runs, expected);
    EXPECT_EQ(state().feasibilitySwitches, 1);
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
}

// x1 + x2 >= 3 and x1 + x2 <= 1 over free variables, min x1 + x2: the
// violation stalls, the run switches into the feasibility phase and stops
// there at a point between the two sides.
TEST_F(Switching, AnInfeasibleLpEntersTheFeasibilityPhase) {
    hooks.switchToFeasibilityTest = nullptr;
    hooks.switchBackTest = nullptr;
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const double lo[2] = {3, -TX_INFBOUND}, up[2] = {TX_INFBOUND, 1};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up), 0);
    const int cons[4] = {0, 0, 1, 1}, vars[4] = {0, 1, 0, 1};
    const double ones[4] = {1, 1, 1, 1};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 4, cons, vars, ones), 0);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, ones), 0);
    setInt(TX_PARAM_BAR_SWITCHRULE, 3);
    setInt(TX_PARAM_PRESOLVE, 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STALLED) << rc;
    ASSERT_GE(script.runs.size(), 2u);
    EXPECT_EQ(script.runs[1].handedOver, kRunEnterFeasibility);
    EXPECT_EQ(script.runs[1].running, kRunFeasibility);
    EXPECT_EQ(script.runs[1].penaltycons, 2);
    double x[2] = {0, 0};
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
    EXPECT_GE(x[0] + x[1], 1 - 1e-6);
    EXPECT_LE(x[0] + x[1], 3 + 1e-6);
}

// ---- the switch test on a hand-set state ----

struct SwitchTest : Hs71Barrier {
    void SetUp() override {
        Hs71Barrier::SetUp();
        build();
    }
    // A run set up under the options given, its iterate stalled: the trial
    // point repeats the current one and the direct step predicts no progress.
    BarrierState& stalled(int switchrule, bool linearCons) {
        setInt(TX_PARAM_BAR_SWITCHRULE, switchrule);
        setInt(TX_PARAM_ALGORITHM, 1);
        EXPECT_EQ(prepare(), 0);
        if (linearCons) ctx->problemClass.linearlyConstrained = 1;
        EXPECT_EQ(init(), 0);
        BarrierState& b = state();
        const BarrierLayout& L = b.layout;
        std::copy(b.x, b.x + L.primalLength, b.xTrial);
        std::copy(b.residual, b.residual + L.mSys, b.trialResidual);
        std::fill(b.dx, b.dx + L.primalLength, 0.0);
        b.iterationCount = b.optPhaseIterations = 5;
        b.directStepInUse = 1;
        b.stepOutcome = kOutcomeAccepted;
        b.feasError = 1.0;
        b.lastTestFeasible = 0;
        return b;
    }
    int test() {
        return runArmed(ctx, false, [&] { return barrier_body::switchToFeasibilityTest(ctx); });
    }
};

struct ThresholdCase {
    int switchrule;
    bool linearCons;
    int threshold;  // stalled iterations that switch; 0: never on direct steps
};

TEST_F(SwitchTest, StallThresholds) {
    const ThresholdCase cases[] = {{3, false, 1}, {3, true, 3}, {2, false, 0}, {2, true, 0}};
    for (const ThresholdCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "bar_switchrule " << k.switchrule << " linear " << k.linearCons);
        TearDown();
        SetUp();
        BarrierState& b = stalled(k.switchrule, k.linearCons);
        if (k.threshold > 0) {
            EXPECT_EQ(b.switchStallThreshold, k.threshold);
        }
        int switched = 0;
        for (int it = 1; it <= 4 && !switched; ++it) {
            if (test()) switched = it;
        }
        EXPECT_EQ(switched, k.threshold);
    }
}

TEST_F(SwitchTest, NoSwitchAfterTenSwitchesNorWithPenalisedConstraints) {
    BarrierState& b = stalled(3, false);
    b.feasibilitySwitches = 10;
    EXPECT_EQ(test(), 0);
    b.feasibilitySwitches = 9;
    b.layout.penaltyVars = 1;
    EXPECT_EQ(test(), 0);
    b.layout.penaltyVars = 0;
    EXPECT_EQ(test(), 1);
}

// ---- penalty weights ----

struct PenaltyWeights : Hs71Barrier {
    void SetUp() override {
        Hs71Barrier::SetUp();
        build();
        setInt(TX_PARAM_BAR_PENCONS, TX_BAR_PENCONS_ALL);
        setInt(TX_PARAM_BAR_SWITCHRULE, 0);  // cap K = 1e6
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        BarrierState& b = state();
        ASSERT_GT(b.layout.penaltyVars, 0);
        b.iterationCount = 10;
        b.lastTestFeasible = 0;
        b.mu = b.muStep = 1e-3;
    }
    // One update with every penalty variable at p.
    void update(double p) {
        BarrierState& b = state();
        const BarrierLayout& L = b.layout;
        std::fill(b.x + L.penaltyVarStart(), b.x + L.relaxVarStart(), p);
        runArmed(ctx, false, [&] {
            barrier_body::updatePenaltyWeights(ctx, b.x, &b.penaltyWeight, &b.objWeight);
            return 0;
        });
        ++b.iterationCount;
    }
};

TEST_F(PenaltyWeights, PiGrowsToTheCapThenTheWeightFalls) {
    BarrierState& b = state();
    b.penaltyWeight = 10.0;
    b.objWeight = 1.0;
    std::vector<double> pis, ws;
    for (int k = 0; k < 30; ++k) {
        update(1.0 + k);  // the penalty sum keeps growing
        pis.push_back(b.penaltyWeight);
        ws.push_back(b.objWeight);
    }
    const std::vector<double> expectedPi = {100, 1e3, 1e4, 1e5, 1e6};
    for (size_t k = 0; k < expectedPi.size(); ++k) EXPECT_DOUBLE_EQ(pis[k], expectedPi[k]) << k;
    EXPECT_DOUBLE_EQ(ws[3], 1.0);
    EXPECT_DOUBLE_EQ(ws[4], 0.1);  // pi reached the cap in this update
    EXPECT_DOUBLE_EQ(ws[5], 0.01);
    EXPECT_DOUBLE_EQ(pis.back(), 1e6);
    EXPECT_DOUBLE_EQ(ws.back(), barrier_detail::kUnitRoundoff);
    EXPECT_EQ(b.feasibilityPhase, 1) << "the objective is left out";
}

TEST_F(PenaltyWeights, AFeasiblePointRaisesTheWeight) {
    BarrierState& b = state();
    b.penaltyWeight = 1e6;
    b.objWeight = 1e-3;
    b.lastTestFeasible = 1;
    update(0.0);
    EXPECT_DOUBLE_EQ(b.objWeight, 1.0);
    b.objWeight = 1e-9;
    b.penaltyWeight = 1e6;
    update(0.0);
    EXPECT_DOUBLE_EQ(b.objWeight, 1.0);
}

TEST_F(PenaltyWeights, AFlaggedMixedIntegerSubsolveGivesUpAfterAHundredStalledUpdates) {
    for (int mark = 0; mark < 2; ++mark) {
        SCOPED_TRACE(mark);
        BarrierState& b = state();
        ctx->roleMipSubsolve = 1;
        ctx->mipSecondSubsolve = mark;
        ctx->work.returnCode = 0;
        b.objectiveLeftOutUpdates = 0;
        b.penaltyWeight = 1e20;
        b.objWeight = barrier_detail::kUnitRoundoff;
        int updates = 0;
        while (ctx->work.returnCode == 0 && updates < 150) {
            update(1.0);
            ++updates;
        }
        if (mark == 0) {
            EXPECT_EQ(ctx->work.returnCode, TX_RC_LOCALLY_INFEASIBLE);
            EXPECT_EQ(updates, 101);
        } else {
            EXPECT_EQ(ctx->work.returnCode, 0);
        }
    }
}

}  // namespace
