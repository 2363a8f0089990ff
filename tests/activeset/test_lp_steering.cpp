// The LP phase's loops on HS71 linearised at its start (1, 5, 5, 1): the
// steering of the penalty parameter, the radius retry of penalty mode 2 and
// the parametric search, with LP results and model values scripted where the
// rule under test needs a particular sequence, and the real LP solver where
// only the outcome's shape matters.
#include <cmath>
#include <functional>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset_fixture.h"

namespace activeset_test {
namespace {

// What the back end saw at each solve.
struct LpCall {
    int32_t startMode;
    int32_t objectiveMode;
    int32_t columns;
    int32_t parametricCount;
    double nu;
    double radius;
    double firstColumnUpper;
};

struct LpScript {
    // Writes the LP's result for solve k (lpStep, lpStatus, ...).
    std::function<void(TX_context*, size_t k)> solve;
    // The penalty model's quadratic value at evaluation k.
    std::function<double(size_t k)> model;
    std::vector<LpCall> calls;
    size_t evaluations = 0;
};

LpScript* gLp = nullptr;

int scriptedBackEnd(TX_context* c) {
    ActiveSetState& s = *c->activeSet;
    gLp->calls.push_back({s.lpStartMode, s.lpObjectiveMode, s.lpColumnCount, s.parametricCount, s.penaltyParameter,
                          s.lpTrustRadius, s.lpColumnUpper[0]});
    s.lpStatus = kLpOptimal;
    s.lpReloadNeeded = 0;  // the scripted solver holds whatever it was given
    std::fill(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, 0.0);
    gLp->solve(c, gLp->calls.size() - 1);
    return 1;
}

int scriptedModel(TX_context*, const double*, double* linear, double* quadratic, double* violation) {
    *quadratic = *linear = gLp->model(gLp->evaluations++);
    *violation = 0.0;
    return 0;
}

ActiveSetStepHooks scriptedHooks() {
    ActiveSetStepHooks h{};
    h.solveLpClp = &scriptedBackEnd;
    h.evalPenaltyModel = &scriptedModel;
    return h;
}
const ActiveSetStepHooks kScripted = scriptedHooks();

// A step along (1, -1, 0, 0) leaves the inequality row satisfied and the
// equality row (value 12, gradient (2, 10, 10, 2)) at v: viol = v.
void stepWithViolation(TX_context* c, double v) {
    double* d = c->activeSet->lpStep;
    const double t = (12.0 - v) / 8.0;
    d[0] = t;
    d[1] = -t;
}

struct Steering : ActiveSetTest {
    LpScript lp;
    int phaseResult = -1;

    void SetUp() override {
        ActiveSetTest::SetUp();
        gLp = &lp;
    }
    void TearDown() override {
        ActiveSetTest::TearDown();
        gLp = nullptr;
    }
    void load(bool withLinearRow = false) { loadHs71Rows(withLinearRow); }
    void fresh(bool withLinearRow = false) {
        renew();
        lp = LpScript{};
        phaseResult = -1;
        load(withLinearRow);
    }
    // Sets up the LP in `mode` (-1: the run's own), lets `adjust` change the
    // state, runs the phase with the scripted back end and model (unless
    // realSolver), and ends the run.
    void run(int32_t mode, std::function<void(TX_context*)> adjust = {}, bool realSolver = false) {
        script.activeSet = [this, mode, adjust, realSolver](TX_context* c) {
            if (!activeSetInit(c)) return;
            ActiveSetState& s = *c->activeSet;
            EXPECT_EQ(std::vector<double>(s.rowValue, s.rowValue + 2), (std::vector<double>{12, 0}));
            if (!realSolver) setActiveSetStepHooks(c, &kScripted);
            setupLpSubproblem(c, mode < 0 ? s.lpPenaltyMode : mode);
            if (adjust) adjust(c);
            phaseResult = solveLpPhase(c);
            setActiveSetStepHooks(c, nullptr);
            c->work.statusWord = kStatusFinished;
        };
        TX_solve(ctx);
    }
};

TEST_F(Steering, NuGrowsTenfoldPerRejectedPassAndStopsAt1e20) {
    // The first LP reaches 11.95, the feasibility LP 0; later LPs keep
    // improving a little but never enough to be accepted.
    load();
    lp.solve = [](TX_context* c, size_t k) { stepWithViolation(c, k == 0 ? 11.95 : k == 1 ? 0.0 : 11.95 - 0.01 * k); };
    run(kLpPenaltyAll);
    EXPECT_EQ(phaseResult, 0);
    ASSERT_EQ(lp.calls.size(), 21u);
    EXPECT_EQ(lp.calls[0].nu, 10.0);
    EXPECT_EQ(lp.calls[0].startMode, kLpLoadAll);
    EXPECT_EQ(lp.calls[1].objectiveMode, kLpFeasibilityObjective);
    EXPECT_EQ(lp.calls[1].nu, 10.0) << "the feasibility LP leaves nu alone";
    for (size_t k = 2; k < lp.calls.size(); ++k) {
        EXPECT_EQ(lp.calls[k].objectiveMode, kLpPenaltyObjective) << k;
        EXPECT_EQ(lp.calls[k].nu, std::pow(10.0, static_cast<double>(k))) << k;
        EXPECT_EQ(lp.calls[k].startMode, kLpObjectiveOnly) << k;
    }
    const ActiveSetState& s = state();
    EXPECT_EQ(s.penaltyParameter, 1e20);
    EXPECT_EQ(s.steeringResult, kSteeringStopped);
    EXPECT_EQ(s.bestInfeasibilityReduction, 12.0);
    EXPECT_NEAR(s.lpStepInfeasibility, 11.95 - 0.2, 1e-12);
}

TEST_F(Steering, AFirstLpAsFeasibleAsTheFeasibilityLpKeepsItsOwnStep) {
    const struct {
        double first, feasibility;
        int32_t locallyInfeasible;
    } cases[] = {{5.0, 5.0 - 1e-9, 0}, {12.0, 12.0, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.first);
        fresh();
        lp.solve = [&](TX_context* c, size_t i) {
            stepWithViolation(c, i == 0 ? k.first : k.feasibility);
            c->activeSet->lpStep[4] = static_cast<double>(i);  // an elastic value tells the two steps apart
        };
        run(kLpPenaltyAll);
        ASSERT_EQ(lp.calls.size(), 2u);
        const ActiveSetState& s = state();
        EXPECT_EQ(s.steeringResult, kSteeringFirstAsGood);
        EXPECT_EQ(s.lpStep[4], 0.0) << "the first LP's step";
        EXPECT_NEAR(s.lpStep[0], (12.0 - k.first) / 8.0, 1e-15);
        EXPECT_EQ(s.lpStepInfeasibility, k.first);
        EXPECT_EQ(s.lpStepLinearFeasible, 0);
        EXPECT_NEAR(s.bestInfeasibilityReduction, 12.0 - k.feasibility, 1e-12);
        EXPECT_EQ(s.lpLocallyInfeasible, k.locallyInfeasible);
        EXPECT_EQ(s.penaltyParameter, 10.0);
    }
}

TEST_F(Steering, PenaltyModeZeroTurnsToOneWhenTheRowsCannotBeMet) {
    load();
    lp.solve = [](TX_context* c, size_t k) { stepWithViolation(c, k == 0 ? 5.0 : 0.0); };
    run(kLpPenaltyNone);
    ASSERT_EQ(lp.calls.size(), 2u);
    EXPECT_EQ(lp.calls[0].columns, 4);
    EXPECT_EQ(lp.calls[1].columns, 4 + 2 + 1);
    const ActiveSetState& s = state();
    EXPECT_EQ(s.lpPenaltyMode, kLpPenaltyAll);
    EXPECT_EQ(s.steeringResult, kSteeringFeasibleFirst);
    EXPECT_EQ(s.lpStepLinearFeasible, 1);
    EXPECT_DOUBLE_EQ(s.lpStepNorm2, std::sqrt(2.0) * 1.5);
    EXPECT_EQ(s.lpStepNormInf, 1.5);
}

// The real LP solver: each step stays inside the variable bounds and the LP box.
TEST_F(Steering, StepsStayInsideBoundsAndRadius) {
    for (double radius : {0.8, 0.05, 100.0}) {
        SCOPED_TRACE(radius);
        fresh();
        run(kLpPenaltyAll, [radius](TX_context* c) {
            c->activeSet->lpTrustRadius = radius;
            setupLpSubproblem(c, kLpPenaltyAll);
        }, true);
        EXPECT_EQ(phaseResult, 0);
        const ActiveSetState& s = state();
        EXPECT_EQ(s.lpStatus, kLpOptimal);
        const double x[] = {1, 5, 5, 1};
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(s.lpStep[j], std::max(1.0 - x[j], -radius) - 1e-9) << j;
            EXPECT_LE(s.lpStep[j], std::min(5.0 - x[j], radius) + 1e-9) << j;
        }
        for (int j = 4; j < s.lpColumnCount; ++j) EXPECT_GE(s.lpStep[j], -1e-9) << "elastic " << j;
        EXPECT_NEAR(s.linearizedInfeasibility, linearizedRowViolation(ctx, s.lpStep), 1e-12);
    }
}

TEST_F(Steering, AnInfeasibleLpOfPenaltyModeTwoWidensTheBoxUpTo1e12) {
    const struct {
        bool linearRow;
        double start;
        std::vector<double> radii;
    } cases[] = {
        {true, 1e-4, {1e-4, 1, 1e3, 1e6, 1e9, 1e12}},
        {true, 0.8, {0.8, 800, 8e5, 8e8, 8e11, 8e14}},
        {false, 0.8, {0.8}},  // every row has elastic columns: it cannot be infeasible for lack of room
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.start + k.linearRow);
        fresh(k.linearRow);
        lp.solve = [](TX_context* c, size_t) { c->activeSet->lpStatus = kLpInfeasible; };
        run(kLpPenaltyNonlinear, [&](TX_context* c) {
            c->activeSet->lpTrustRadius = k.start;
            setupLpSubproblem(c, kLpPenaltyNonlinear);
        });
        ASSERT_EQ(lp.calls.size(), k.radii.size());
        for (size_t i = 0; i < k.radii.size(); ++i) {
            EXPECT_EQ(lp.calls[i].radius, k.radii[i]) << i;
            EXPECT_EQ(lp.calls[i].firstColumnUpper, std::min(4.0, k.radii[i])) << i;
            EXPECT_EQ(lp.calls[i].startMode, i == 0 ? kLpLoadAll : kLpObjectiveAndColumnBounds) << i;
        }
        EXPECT_EQ(state().steeringResult, kSteeringStopped);
        EXPECT_EQ(state().lpStatus, kLpInfeasible);
    }
}

// The dynamic penalty rule stops penalising linear rows: the model loses
// their elastic columns, so the next solve loads it whole.
TEST_F(Steering, SwitchToNonlinearPenaltyDropsTheLinearRowsColumns) {
    for (bool reloadPending : {false, true}) {
        SCOPED_TRACE(reloadPending);
        fresh(true);
        run(kLpPenaltyAll, [&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            ASSERT_EQ(solveLpPhase(c), 0);
            ASSERT_EQ(s.lpColumnCount, 4 + 2 + 2);
            s.lpReloadNeeded = reloadPending;
            const ClpModelHandle* before = s.lpModel;
            const int64_t elements = clpModelNumElements(before);
            ASSERT_EQ(switchToNonlinearPenalty(c), 0);
            EXPECT_EQ(s.lpPenaltyMode, kLpPenaltyNonlinear);
            EXPECT_EQ(s.lpColumnCount, 4 + 2 + 1);
            EXPECT_EQ(s.lpColumnStarts[s.lpColumnCount], s.sizes.rowJacobianNonzeros + 3);
            EXPECT_EQ(s.lpReloadNeeded, 1);
            if (reloadPending) {
                EXPECT_EQ(clpModelNumElements(s.lpModel), elements) << "the model stays";
            } else {
                EXPECT_EQ(clpModelNumRows(s.lpModel), 0) << "a new, empty model";
            }
            setupLpSubproblem(c, s.lpPenaltyMode);
        }, true);
        EXPECT_EQ(phaseResult, 0);
        EXPECT_EQ(state().lpStartMode, kLpLoadAll);
        EXPECT_EQ(state().lpStatus, kLpOptimal);
        EXPECT_EQ(clpModelNumColumns(state().lpModel), 7);
    }

    // An outside library's problem drops the columns itself; without one
    // (never created here) the solve ends.
    fresh(true);
    int result = 0, code = 0;
    run(kLpPenaltyAll, [&](TX_context* c) {
        c->activeSet->lpReloadNeeded = 0;
        c->options.act_lpsolver = 2;
        result = switchToNonlinearPenalty(c);
        code = c->work.returnCode;
        c->options.act_lpsolver = 1;  // the phase that follows solves internally
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, TX_RC_LPSOLVER_ERROR);
}

TEST_F(Steering, ParametricSearchOverTheLpRadius) {
    // Steps of norm stepFactor x radius; model values in evaluation order
    // (the last one may be the scaled step's); reference 1 and linear
    // model value 0 make values above 0.9 an insufficient decrease.
    const struct {
        const char* name;
        int32_t direction;
        double start, trust, stepFactor;
        std::vector<double> values;
        std::vector<double> radii;  // of the LPs solved
        double finalRadius;
        double stepRadius;  // the radius whose step is handed on
    } cases[] = {
        {"shrinks to the count limit", -1, 0.8, 2, 1, {1, 1, 1, 1}, {0.8, 0.4, 0.2, 0.1}, 0.05, 0.1},
        {"shrinks to 1e-6", -1, 3e-6, 2, 1, {1, 1}, {3e-6, 1.5e-6}, 7.5e-7, 1.5e-6},
        {"decrease at once", -1, 0.8, 2, 1, {0.5}, {0.8}, 0.8, 0.8},
        {"grows to the trust radius", 1, 0.25, 2, 1, {0.9, 0.8, 0.7}, {0.25, 0.5, 1.0}, 2.0, 1.0},
        {"grows to the count limit", 1, 0.25, 100, 1, {0.9, 0.8, 0.7, 0.6}, {0.25, 0.5, 1, 2}, 4.0, 2.0},
        {"worse when grown", 1, 0.25, 2, 1, {0.5, 0.8}, {0.25, 0.5}, 0.25, 0.25},
        {"best kept over the scaled step", 1, 0.5, 2, 3, {0.5, 0.4, 0.6}, {0.5, 1.0}, 0.5, 0.5},
        {"scaled step better than the best", 1, 0.5, 2, 3, {0.5, 0.4, 0.3}, {0.5, 1.0}, 2.0, 1.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        lp.solve = [&](TX_context* c, size_t) {
            ActiveSetState& s = *c->activeSet;
            s.lpStep[0] = k.stepFactor * s.lpTrustRadius;
        };
        lp.model = [&](size_t i) { return i < k.values.size() ? k.values[i] : 1e9; };
        run(kLpPenaltyAll, [&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            // As the Cauchy step's test starts the search.
            s.parametricEnabled = s.parametricContinue = 1;
            s.parametricCount = 2;
            s.parametricDirection = k.direction;
            s.trustRadius = k.trust;
            s.lpTrustRadius = k.start;
            s.modelReferenceValue = 1.0;
            s.lpLinearModelValue = 0.0;
            s.parametricPrevValue = 1.0;
            s.parametricPrevRadius = k.start / 2;
            s.parametricPrevRatio = 1.0;
        });
        EXPECT_EQ(phaseResult, 0);
        ASSERT_EQ(lp.calls.size(), k.radii.size());
        for (size_t i = 0; i < k.radii.size(); ++i) {
            EXPECT_EQ(lp.calls[i].radius, k.radii[i]) << i;
            EXPECT_EQ(lp.calls[i].parametricCount, static_cast<int32_t>(i) + 2) << i;
            EXPECT_EQ(lp.calls[i].startMode, i == 0 ? kLpLoadAll : kLpObjectiveAndColumnBounds) << i;
        }
        EXPECT_LE(lp.calls.size(), 4u) << "with the LP that started it, at most 5 per iteration";
        const ActiveSetState& s = state();
        EXPECT_EQ(s.lpTrustRadius, k.finalRadius);
        EXPECT_EQ(s.lpStep[0], k.stepFactor * k.stepRadius);
        EXPECT_EQ(s.parametricContinue, 0);
    }
}

TEST_F(Steering, AnExhaustedTimeLimitEndsThePhase) {
    for (int feasible : {0, 1}) {
        SCOPED_TRACE(feasible);
        fresh();
        run(kLpPenaltyAll, [feasible](TX_context* c) {
            c->options.maxtime_real = 0.0;
            c->feasiblePointFound = feasible;
        }, true);
        EXPECT_EQ(phaseResult, 1);
        EXPECT_EQ(ctx->work.returnCode, feasible ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS);
        EXPECT_EQ(state().lpSolvesIteration, 1);
    }
}

}  // namespace
}  // namespace activeset_test
