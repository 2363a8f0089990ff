// Step acceptance of the barrier loop: the merit function's predicted and
// actual reductions, ratio and flexible interval on HS71's barrier state, and
// the searches through the loop with a scripted direct step on HS71 and on a
// one-variable model whose host scripts the objective at every trial.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "barrier/barrier_accept.h"
#include "barrier_fixture.h"
#include "barrier/linsys/linsys.h"
#include "tarvex_params.h"

namespace {

// ---------------------------------------------------------------- merit function on HS71's state

struct MeritUnits : Hs71Barrier {
    void SetUp() override {
        Hs71Barrier::SetUp();
        build();
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        ctx->effectiveBarPenaltyrule = 1;
        BarrierState& b = state();
        b.qualityRuleState = 1;
        b.directStepInUse = 1;
        b.primalStepLength = 1.0;
        b.stepLength = 1.0;
        b.directionOk = 1;
        b.correctorCount = 0;
        b.barrierPenalty = 10.0;
        b.penaltyResetValue = 2.0;
        b.itersAtMuAccepted = 1;
    }
    // A unit step whose slope gBar'dx is S and curvature hDx'dx is Q, at a
    // point whose residual has the norm r (all in its first row).
    void direction(double S, double Q, double r) {
        BarrierState& b = state();
        const BarrierLayout& L = b.layout;
        std::fill(b.dx, b.dx + L.primalLength, 0.0);
        std::fill(b.gBar, b.gBar + L.primalLength, 0.0);
        std::fill(b.hDx, b.hDx + L.primalLength, 0.0);
        std::fill(b.residual, b.residual + L.mSys, 0.0);
        b.dx[0] = 1.0;
        b.gBar[0] = S;
        b.hDx[0] = Q;
        b.residual[0] = r;
        b.residualNorm = r;
    }
};

// Penalty and predicted reduction of a direct step under the single rule
// (barrierPenalty 10; right after a mu update the penalty may fall to 2).
TEST_F(MeritUnits, PredictionChoosesThePenalty) {
    struct Case {
        const char* what;
        double S, Q, r;
        int itersAtMu;
        int correctors;
        double penalty, pred;
        int directionOk;
    };
    const Case cases[] = {
        // r = -1, s = 2: nu = 0.75 stays below the carried penalty.
        {"model rise 1, residual drop 2", 1.0, 0.0, 2.0, 1, 0, 10.0, 19.0, 1},
        {"no residual drop, model decrease", -3.0, 0.0, 0.0, 1, 0, 10.0, 3.0, 1},
        {"no residual drop, model rise: flagged", 1.0, 0.0, 0.0, 1, 0, 10.0, -1.0, 0},
        {"right after a mu update: the penalty falls back", 1.0, 0.0, 2.0, 0, 0, 2.0, 3.0, 1},
        // Negative curvature: the slope alone, r = 1.
        {"negative curvature", -1.0, -4.0, 2.0, 1, 0, 10.0, 21.0, 1},
        // Descent with curvature: r = 1 - min(5, ...) = -4, nu = 3.
        {"descent with curvature", -1.0, 10.0, 2.0, 1, 0, 10.0, 16.0, 1},
        // A corrected step asking for a penalty of 1e10 or more is no direction.
        {"huge penalty after correctors", 1e11, 0.0, 2.0, 1, 1, 7.5e10, 7.5e10 * 2.0 - 1e11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BarrierState& b = state();
        direction(c.S, c.Q, c.r);
        b.itersAtMuAccepted = c.itersAtMu;
        b.correctorCount = c.correctors;
        b.directionOk = 1;
        meritPredict(ctx);
        EXPECT_DOUBLE_EQ(b.meritPenalty, c.penalty);
        EXPECT_DOUBLE_EQ(b.predictedReduction, c.pred);
        EXPECT_EQ(b.directionOk, c.directionOk);
        EXPECT_DOUBLE_EQ(b.penaltyLow, b.meritPenalty);
        EXPECT_DOUBLE_EQ(b.directionalDerivative, c.S - b.meritPenalty * c.r);
    }
}

// While the watchdog step's follow-up runs, the prediction of the watchdog
// step stands.
TEST_F(MeritUnits, PredictionWaitsDuringTheWatchdogFollowUp) {
    BarrierState& b = state();
    direction(1.0, 0.0, 2.0);
    b.predictedReduction = 42.0;
    b.watchdogState = 2;
    meritPredict(ctx);
    EXPECT_EQ(b.predictedReduction, 42.0);
}

TEST_F(MeritUnits, RatioOfActualToPredictedReduction) {
    BarrierState& b = state();
    struct Case {
        double ared, pred, ratio;
    };
    const Case cases[] = {
        {1.0, 2.0, (1.0 + 0x1p-52) / 2.0},
        {-3.0, 2.0, (-3.0 + 0x1p-52) / 2.0},
        {5.0, 0.0, 0.0},   // nothing predicted: never accepted by the ratio
        {5.0, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        b.actualReduction = c.ared;
        b.predictedReduction = c.pred;
        meritRatio(ctx);
        EXPECT_DOUBLE_EQ(b.reductionRatio, c.ratio) << c.ared << " / " << c.pred;
    }
    // No rows: a zero prediction is -2^-52; with a reduction just as tiny the
    // ratio is 1, five times a solve.
    b.actualReduction = 1e-16;
    b.predictedReduction = -0x1p-52;
    std::vector<double> ratios;
    for (int k = 0; k < 6; ++k) {
        meritRatio(ctx);
        ratios.push_back(b.reductionRatio);
    }
    EXPECT_EQ(ratios, (std::vector<double>{1, 1, 1, 1, 1, 0}));
    // The zero step that ends a search from a restored point passes.
    b.restoredStep = 1;
    b.stepLength = 0.0;
    meritRatio(ctx);
    EXPECT_EQ(b.reductionRatio, 1.0);
}

TEST_F(MeritUnits, FlexibleUpdateMovesTheLowEndGeometrically) {
    BarrierState& b = state();
    ctx->effectiveBarPenaltyrule = 2;
    b.penaltyLow = 1.0;
    b.meritPenalty = 1e5;
    b.predictedReduction = 1.0;
    b.residualDrop = 0.0;
    b.objectiveDrop = 0.5;
    b.ratioSingle = 0.5;
    b.ratioLow = 0.0;
    b.ratioHigh = 0.25;
    b.reductionHigh = 0.25;
    flexPenaltyUpdate(ctx);
    EXPECT_EQ(b.penaltyNeeded, 1e5);
    // 2.7182812^(0.2 ln 1e5): the base is not e, so not exactly 10.
    EXPECT_DOUBLE_EQ(b.penaltyLow, 9.999994676489406);
    EXPECT_DOUBLE_EQ(b.reductionRatio, 0.25);
    EXPECT_DOUBLE_EQ(b.actualReduction, 0.25);
}

// The third trial in a row that passes only at the low end while the
// residual grows by much is taken at exactly the margin, and the low end rises.
TEST_F(MeritUnits, FlexibleStallIsTakenAtTheMargin) {
    BarrierState& b = state();
    ctx->effectiveBarPenaltyrule = 2;
    b.feasError = 1.0;
    b.residualNorm = 1e-3;
    b.meritPenalty = 10.0;
    b.penaltyLow = 0.1;
    std::vector<double> ratios;
    for (int trial = 0; trial < 3; ++trial) {
        b.predictedReduction = 1.0;
        b.objectiveDrop = 2.0;
        b.residualDrop = -1.0;
        b.actualReduction = 0.5;
        b.reductionLow = 0.5;
        b.reductionHigh = -0.5;
        b.reductionSingle = -0.5;
        meritRatio(ctx);
        ratios.push_back(b.reductionRatio);
        EXPECT_EQ(b.penaltyNeeded, -1.0);
    }
    EXPECT_DOUBLE_EQ(ratios[0], (0.5 + 0x1p-52));
    EXPECT_DOUBLE_EQ(ratios[1], (0.5 + 0x1p-52));
    EXPECT_EQ(ratios[2], 1e-8);
    EXPECT_EQ(b.actualReduction, 1e-8);
    EXPECT_DOUBLE_EQ(b.penaltyLow, 2.0 - 1e-8);
    EXPECT_EQ(b.flexStallCount, 0);
    EXPECT_EQ(b.flexStallSum, 0.0);
}

// The slack reset and its retry leave the stored squares describing the
// trial residual they end with.
TEST_F(MeritUnits, TrialMeritKeepsTheSquaresWithTheResidual) {
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    std::copy(b.x, b.x + L.primalLength, b.xTrial);
    // Bound slacks far from their targets, both ways.
    for (int32_t k = 0; k < L.boundPairs; ++k) b.xTrial[L.boundSlackStart() + k] *= (k % 2 == 0) ? 0.25 : 3.0;
    ASSERT_EQ(runArmed(ctx, false, [&] { return formfc(ctx, b.xTrial, &b.trialBarrierValue, b.trialResidual); }),
              0);
    b.predictedReduction = 1e9;  // unreachable: the retry runs
    b.meritPenalty = 10.0;
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  trialMerit(ctx);
                  return 0;
              }),
              0);
    double sum = 0.0;
    for (int32_t i = 0; i < L.mSys; ++i) {
        EXPECT_DOUBLE_EQ(b.residualSquares[i], b.trialResidual[i] * b.trialResidual[i]) << i;
        sum += b.trialResidual[i] * b.trialResidual[i];
    }
    EXPECT_NEAR(b.residualSquareSum, sum, 1e-12 * (1.0 + sum));
}

// When a second-order correction is worth a try.
TEST_F(MeritUnits, CorrectionDecision) {
    struct Case {
        const char* what;
        int soc;
        int direct;
        double ared, trialValue;  // the barrier value is 0
        double normalSq, dtNorm;
        int evaluated;
        int linear;
        int taken;
    };
    const Case cases[] = {
        {"yes: merit rose while the barrier value fell", 2, 1, -1.0, -0.5, 0, 0, 1, 0, 1},
        {"yes: merit fell", 2, 1, 1.0, -0.5, 0, 0, 1, 0, 0},
        {"yes: barrier value rose", 2, 1, -1.0, 0.5, 0, 0, 1, 0, 0},
        {"maybe, direct", 1, 1, -1.0, 0.0, 0, 0, 1, 0, 1},
        {"maybe, CG with a small normal step", 1, 0, 1.0, 1.0, 0.01, 1.0, 1, 0, 1},
        {"maybe, CG with a large normal step", 1, 0, 1.0, 1.0, 0.04, 1.0, 1, 0, 0},
        {"no", 0, 1, -1.0, -0.5, 0, 0, 1, 0, 0},
        {"trial not evaluated", 2, 1, -1.0, -0.5, 0, 0, 0, 0, 0},
        {"only linear constraints", 2, 1, -1.0, -0.5, 0, 0, 1, 1, 0},
    };
    BarrierState& b = state();
    // The tangential step a CG iteration would have made.
    ASSERT_EQ(runArmed(ctx, false, [&] {
                  ensureTrustRegionVectors(ctx);
                  return 0;
              }),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b.socRule = c.soc;
        ctx->problemClass.linearlyConstrained = c.linear;
        b.directStepInUse = c.direct;
        b.actualReduction = c.ared;
        b.barrierValue = 0.0;
        b.trialBarrierValue = c.trialValue;
        b.normalStepSquaredNorm = c.normalSq;
        std::fill(b.dt, b.dt + b.layout.primalLength, 0.0);
        b.dt[0] = c.dtNorm;
        b.trialEvaluated = c.evaluated;
        socDecide(ctx);
        EXPECT_EQ(b.socTaken, c.taken);
    }
}

// ---------------------------------------------------------------- searches through the loop

// The host's side: HS71 with a raised objective at every trial, or a model in
// one variable x (start 0) with objective x + K x^2 plus a scripted offset
// per trial, optionally one constraint the host holds at 50 (<= 100) or the
// bounds [-10, 10]. The Hessian it reports is 0.
struct TrialHost {
    Hs71Host model;
    bool counting = false;  // from the first direct step on
    double raise = 0.0;     // HS71: added to the objective at every trial
    double conRaise = 0.0;  // HS71: added to the equality constraint at every trial
    double K = 0.0;
    std::deque<double> offsets;       // one per trial, then `laterOffset`
    double laterOffset = 0.0;
    std::set<size_t> undefinedAt;     // trials the host cannot evaluate
    std::vector<std::vector<double>> points;  // the trial points, in order

    double takeOffset() {
        if (offsets.empty()) return laterOffset;
        const double o = offsets.front();
        offsets.pop_front();
        return o;
    }

    static int hs71(TX_context* ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<TrialHost*>(params);
        const int rc = Hs71Host::routine(ctx, cb, rq, res, &h->model);
        if (rq->type == TX_EVALFC && h->counting) {
            h->points.emplace_back(rq->x, rq->x + 4);
            res->objValue[0] += h->raise;
            res->conValues[1] += h->conRaise;
        }
        return rc;
    }

    // f = -x + y^2 / 2, c = y - x^2; the Hessian it reports is the identity.
    static int parabola(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<TrialHost*>(params);
        const double x = rq->x[0], y = rq->x[1];
        switch (rq->type) {
            case TX_EVALFC:
                if (h->counting) h->points.push_back({x, y});
                res->objValue[0] = -x + 0.5 * y * y;
                res->conValues[0] = y - x * x;
                return 0;
            case TX_EVALGA:
                res->objGrad[0] = -1.0;
                res->objGrad[1] = y;
                res->jacValues[0] = -2.0 * x;
                res->jacValues[1] = 1.0;
                return 0;
            case TX_EVALH:
            case TX_EVALH_NO_F:
                res->hessValues[0] = res->hessValues[1] = 1.0;
                return 0;
            default:
                res->hessVector[0] = rq->hvDirection[0];
                res->hessVector[1] = rq->hvDirection[1];
                return 0;
        }
    }

    static int oneVar(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<TrialHost*>(params);
        const double x = rq->x[0];
        switch (rq->type) {
            case TX_EVALFC: {
                double f = x + h->K * x * x;
                if (h->counting) {
                    f += h->takeOffset();
                    if (h->undefinedAt.count(h->points.size())) f = kNaN;
                    h->points.push_back({x});
                }
                res->objValue[0] = f;
                if (res->conValues) res->conValues[0] = 50.0;
                return 0;
            }
            case TX_EVALGA:
                res->objGrad[0] = 1.0 + 2.0 * h->K * x;
                if (res->jacValues) res->jacValues[0] = 0.0;
                return 0;
            case TX_EVALH:
            case TX_EVALH_NO_F:
                res->hessValues[0] = 0.0;
                return 0;
            default:
                res->hessVector[0] = 0.0;
                return 0;
        }
    }
};

// What the scripted step routines do.
struct StepScript {
    TrialHost* host = nullptr;
    std::vector<double> dx;  // leading entries of every direct step, the rest 0
    int correctors = 0;
    std::function<void(BarrierState&, TX_context*)> tweak;
    int convergeAt = 1000;   // accepted iterations
    int stopAfter = 1000;    // accounted iterations
    double kktError = 1.0;   // what the termination test reports
    int shiftCalls = 0;
    double shiftMargin = 0.0;
};
thread_local StepScript* gScript = nullptr;

void directStep(TX_context* ctx, int32_t) {
    BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    std::fill(b.dx, b.dx + L.primalLength, 0.0);
    std::copy(gScript->dx.begin(), gScript->dx.end(), b.dx);
    std::fill(b.dlambda, b.dlambda + L.mSys, 0.0);
    std::copy(b.lambda, b.lambda + L.mSys, b.lambdaTrial);
    b.directStepInUse = 1;
    b.primalStepLength = 1.0;
    b.correctorCount = gScript->correctors;
    if (gScript->tweak) gScript->tweak(b, ctx);
    gScript->host->counting = true;
}

void terminationTest(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    b.feasError = b.optError = gScript->kktError;
    if (b.iterationCount >= gScript->convergeAt || b.totalIterations >= gScript->stopAfter) {
        b.converged = 1;
        ctx->work.returnCode = 0;
        ctx->work.statusWord = kStatusFinished;
    }
}

void coneShift(TX_context*, double*, double margin) {
    ++gScript->shiftCalls;
    gScript->shiftMargin = margin;
}

BarrierStepHooks scriptedHooks() {
    BarrierStepHooks h{};
    h.directStep = &directStep;
    h.terminationTest = &terminationTest;
    h.soConeShiftByMargin = &coneShift;
    return h;
}
const BarrierStepHooks kHooks = scriptedHooks();

struct SearchLoop : Hs71Barrier {
    TrialHost trials;
    StepScript script;

    void SetUp() override {
        Hs71Barrier::SetUp();
        script = StepScript{};
        script.host = &trials;
        gScript = &script;
        setBarrierStepHooks(ctx, &kHooks);
        setInt(TX_PARAM_ALGORITHM, 1);
    }
    void TearDown() override {
        gScript = nullptr;
        Hs71Barrier::TearDown();
    }
    void reset() {
        TearDown();
        trials = TrialHost{};
        SetUp();
    }

    // HS71, evaluated through the recording routine.
    void buildHs71() { build(false, &TrialHost::hs71, &trials); }

    enum OneVarKind { kFree, kConstrained, kBounded };
    void buildOneVar(OneVarKind kind) {
        ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
        const double x0[] = {0.0};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
        if (kind == kBounded) {
            const double lo[] = {-10.0}, up[] = {10.0};
            ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
            ASSERT_EQ(TX_set_var_upbnds_all(ctx, up), 0);
        }
        const int vars[] = {0};
        const int zero[] = {0};
        if (kind == kConstrained) {
            ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
            const double clo[] = {-TX_INFBOUND}, cup[] = {100.0};
            ASSERT_EQ(TX_set_con_lobnds_all(ctx, clo), 0);
            ASSERT_EQ(TX_set_con_upbnds_all(ctx, cup), 0);
            ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, zero, &TrialHost::oneVar, &cb), 0);
            ASSERT_EQ(TX_set_cb_grad(ctx, cb, 1, vars, 1, zero, zero, &TrialHost::oneVar), 0);
        } else {
            ASSERT_EQ(TX_add_eval_callback(ctx, 1, 0, nullptr, &TrialHost::oneVar, &cb), 0);
            ASSERT_EQ(TX_set_cb_grad(ctx, cb, 1, vars, 0, nullptr, nullptr, &TrialHost::oneVar), 0);
        }
        ASSERT_EQ(TX_set_cb_hess(ctx, cb, 1, zero, zero, &TrialHost::oneVar), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &trials), 0);
    }

    void run() {
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(solve(), 0);
    }
    std::vector<double> trialX() const {
        std::vector<double> out;
        for (const auto& p : trials.points) out.push_back(p[0]);
        return out;
    }
};

// A direct step of HS71 whose every trial raises the merit: the search tries
// B + 1 lengths, halving from 1, and gives up. B is linesearch_maxtrials,
// raised for linear or convex models (6), with cones, a refinement or forced
// direct steps (10), and after correctors (3).
TEST_F(SearchLoop, FailingSearchEvaluationCounts) {
    struct Case {
        const char* what;
        int maxtrials;
        int linesearch;
        int correctors;
        std::function<void(BarrierState&, TX_context*)> tweak;
        size_t evaluations;
        int shiftCalls;
    };
    const Case cases[] = {
        {"nonlinear constraints", 3, 1, 0, nullptr, 4, 0},
        {"one trial allowed", 1, 1, 0, nullptr, 2, 0},
        {"interpolation option: general constraints halve", 3, 2, 0, nullptr, 4, 0},
        {"linear constraints", 3, 1, 0, [](BarrierState&, TX_context* c) { c->problemClass.linearlyConstrained = 1; },
         7, 0},
        {"marked convex", 3, 1, 0, [](BarrierState&, TX_context* c) { c->problemClass.convexity = 1; }, 7, 0},
        {"cones", 3, 1, 0, [](BarrierState& b, TX_context*) { b.layout.coneCount = 1; }, 11, 11},
        {"refinement", 3, 1, 0, [](BarrierState& b, TX_context*) { b.refinementCount = 1; }, 11, 0},
        {"direct step forced after CG steps", 3, 1, 0,
         [](BarrierState& b, TX_context*) { b.consecutiveCgSteps = 10; }, 11, 0},
        {"after correctors", 1, 1, 1, nullptr, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        buildHs71();
        setInt(TX_PARAM_LINESEARCH_MAXTRIALS, c.maxtrials);
        setInt(TX_PARAM_LINESEARCH, c.linesearch);
        setInt(TX_PARAM_SOC, 2);  // never taken here: the barrier value rises with the merit
        trials.raise = 1e6;
        script.dx = {0.01};
        script.correctors = c.correctors;
        script.tweak = c.tweak;
        script.stopAfter = 1;
        run();
        ASSERT_EQ(trials.points.size(), c.evaluations);
        double length = 1.0;
        for (const auto& p : trials.points) {
            EXPECT_DOUBLE_EQ(p[0], 1.0 + length * 0.01);
            length *= 0.5;
        }
        EXPECT_EQ(state().iterationCount, 0);
        EXPECT_EQ(state().stepOutcome, kOutcomeRejected);
        EXPECT_EQ(script.shiftCalls, c.shiftCalls);
        if (c.shiftCalls > 0) {
            EXPECT_EQ(script.shiftMargin, 5e-16);
        }
    }
}

// The Newton system at the iterate, factorised as the direct step leaves it.
void factorKkt(BarrierState&, TX_context* ctx) {
    KKTSystem& kkt = *ctx->kktSystem;
    kkt.kktHoldsAug = 0;
    barrierKKTassemble(ctx, 1);
    barrierKKTfactor(ctx, static_cast<int32_t>(kkt.dim + 1));
}

// The correction of a trial whose residual is far larger than the step can
// fix is longer than twice the step: it is discarded and the search
// backtracks as without it.
TEST_F(SearchLoop, CorrectionLongerThanTwiceTheStepIsDiscarded) {
    buildHs71();
    setInt(TX_PARAM_SOC, 2);
    setInt(TX_PARAM_BAR_PENRULE, 1);
    trials.conRaise = 1e3;  // the merit rises, the barrier value falls
    script.dx = {0, -0.01};
    script.tweak = &factorKkt;
    script.stopAfter = 1;
    run();
    EXPECT_EQ(state().socTried, 1);
    EXPECT_EQ(state().socTaken, 1);
    EXPECT_EQ(state().socFailed, 1);
    EXPECT_EQ(trials.points.size(), 4u);
    EXPECT_EQ(state().stepOutcome, kOutcomeRejected);
}

// min -x + y^2/2 s.t. y - x^2 = 0 from (0, 0), along the tangent (1, 0): the
// trial (1, 0) leaves the parabola and the merit rises; the correction (0, 1)
// brings it back to (1, 1), which is taken, and the step becomes the
// corrected one.
TEST_F(SearchLoop, CorrectionBringsTheTrialBack) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double x0[] = {0.0, 0.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    const double rhs[] = {0.0};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, rhs), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, rhs), 0);
    const int con[] = {0}, vars[] = {0, 1}, jacCons[] = {0, 0}, diag[] = {0, 1};
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, con, &TrialHost::parabola, &cb), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, cb, 2, vars, 2, jacCons, vars, &TrialHost::parabola), 0);
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, diag, diag, &TrialHost::parabola), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &trials), 0);
    setInt(TX_PARAM_SOC, 2);
    setInt(TX_PARAM_BAR_PENRULE, 1);
    script.dx = {1.0, 0.0};
    script.tweak = &factorKkt;
    script.convergeAt = 1;
    run();
    ASSERT_EQ(trials.points.size(), 2u);
    EXPECT_EQ(trials.points[0], (std::vector<double>{1.0, 0.0}));
    EXPECT_NEAR(trials.points[1][0], 1.0, 1e-8);
    EXPECT_NEAR(trials.points[1][1], 1.0, 1e-8);
    EXPECT_EQ(state().socTaken, 1);
    EXPECT_EQ(state().iterationCount, 1);
    EXPECT_NEAR(state().dx[0], 1.0, 1e-8);
    EXPECT_NEAR(state().dx[1], 1.0, 1e-8);
    EXPECT_NEAR(state().x[1], 1.0, 1e-8);
}

// On a bound-constrained model the interpolating option fits a cubic from the
// second backtrack on: the merit along the step is close to -t + 3 t^2, so
// the third length is near its minimiser 1/6, where the trial passes.
TEST_F(SearchLoop, InterpolationOnABoundConstrainedModel) {
    buildOneVar(kBounded);
    setInt(TX_PARAM_LINESEARCH, 2);
    trials.K = 3.0;
    // Slack steps that keep both bound residuals at 0: s = 10 -+ t.
    script.dx = {-1.0, -0.1, 0.1};
    script.convergeAt = 1;
    run();
    const std::vector<double> x = trialX();
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(x[1], -0.5);
    EXPECT_GT(-x[2], 0.15);
    EXPECT_LT(-x[2], 0.18);
    EXPECT_EQ(state().iterationCount, 1);
    EXPECT_EQ(state().x[0], x[2]);
}

// Five iterations in a row that needed backtracking; then a failing direct
// step is taken whole. In the next iteration a trial whose merit is not below
// the saved point's brings the saved point back, and the search runs again
// from there; a trial that is low enough is taken.
TEST_F(SearchLoop, WatchdogTakesAFailingStepAndRestoresThePoint) {
    struct Case {
        const char* what;
        std::vector<double> followUp;  // offsets of the trials after the watchdog step
        std::vector<double> expectFollowUp;
        double finalX;
        int iterations;
    };
    const Case cases[] = {
        {"merit not low enough: saved point restored", {10, 10, 10, 10, 10, 0}, {-4.5, -4.5, -4.5, -4.5, -3.5, -3.0},
         -3.0, 7},
        {"merit low enough: taken", {0}, {-4.5}, -4.5, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        buildOneVar(kConstrained);
        setInt(TX_PARAM_LINESEARCH, 1);
        setInt(TX_PARAM_SOC, 0);
        setInt(TX_PARAM_BAR_WATCHDOG, 1);
        script.dx = {-1.0};
        script.convergeAt = 7;
        // Five iterations: the full step fails, half of it passes.
        for (int k = 0; k < 5; ++k) trials.offsets.insert(trials.offsets.end(), {10.0, 0.0});
        trials.offsets.push_back(10.0);  // the watchdog step
        trials.offsets.insert(trials.offsets.end(), c.followUp.begin(), c.followUp.end());
        run();
        std::vector<double> expect = {-1, -0.5, -1.5, -1, -2, -1.5, -2.5, -2, -3, -2.5, -3.5};
        expect.insert(expect.end(), c.expectFollowUp.begin(), c.expectFollowUp.end());
        EXPECT_EQ(trialX(), expect);
        EXPECT_EQ(state().x[0], c.finalX);
        EXPECT_EQ(state().iterationCount, c.iterations);
        EXPECT_EQ(state().watchdogCount, 1);
        EXPECT_EQ(state().watchdogState, 0);
    }
}

// Near a solution (KKT error 1e-5) a tiny step that raises the merit by less
// than 1e-4 of its size is taken, five times a solve; the sixth is shortened
// like any failing step.
TEST_F(SearchLoop, RelaxedRuleAtMostFiveTimes) {
    buildOneVar(kConstrained);
    setInt(TX_PARAM_LINESEARCH, 1);
    setInt(TX_PARAM_SOC, 0);
    script.dx = {-1e-6};
    script.kktError = 1e-5;
    script.stopAfter = 6;
    // Each step raises the objective by 1e-6 more than it saves.
    trials.offsets = {2e-6, 4e-6, 6e-6, 8e-6, 10e-6};
    trials.laterOffset = 12e-6;
    run();
    EXPECT_EQ(state().relaxedAcceptCount, 5);
    EXPECT_EQ(state().iterationCount, 5);
    EXPECT_EQ(trials.points.size(), 5u + 4u);
}

// The weak-Wolfe search on x + 0.1 x^2 along -1: the trials at 1 and 2
// decrease the merit enough but are still steep, so the length doubles; at
// 4 the slope has flattened and the search ends there.
TEST_F(SearchLoop, WeakWolfeSearchExpandsUntilTheSlopeFlattens) {
    buildOneVar(kFree);
    setInt(TX_PARAM_LINESEARCH, 3);
    trials.K = 0.1;
    script.dx = {-1.0};
    script.convergeAt = 1;
    run();
    EXPECT_EQ(trialX(), (std::vector<double>{-1, -2, -4}));
    EXPECT_EQ(state().x[0], -4.0);
    EXPECT_EQ(state().iterationCount, 1);
}

// When the host cannot evaluate the last trial, the search keeps the last
// trial it accepted rather than taking a point without values.
TEST_F(SearchLoop, WeakWolfeSearchNeverTakesAnUnevaluablePoint) {
    buildOneVar(kFree);
    setInt(TX_PARAM_LINESEARCH, 3);
    setInt(TX_PARAM_LINESEARCH_MAXTRIALS, 2);
    trials.K = 0.1;
    trials.undefinedAt = {2};
    script.dx = {-1.0};
    script.convergeAt = 1;
    run();
    EXPECT_EQ(trialX(), (std::vector<double>{-1, -2, -4}));
    EXPECT_EQ(state().x[0], -2.0);
    EXPECT_TRUE(std::isfinite(state().objValue));
    EXPECT_EQ(state().iterationCount, 1);
}

}  // namespace
