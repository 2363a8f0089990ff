// The rules at the end of an active-set iteration and at its exits: radii,
// the accepted trial's bookkeeping, the penalty parameter, restarts, the new
// point through the host's routine, and the mixed-integer SQP finish.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "eval/solve_driver.h"
#include "step_fixture.h"

namespace activeset_test {
namespace {

using Vec = std::vector<double>;

// Copies n doubles from behind a raw pointer into a vector, so EXPECT_EQ can compare a whole array
// of the state and print both sides when they differ. v must point to at least n values.
Vec values(const double* v, int32_t n) { return Vec(v, v + n); }

// ---- trust radii ----

struct RadiusCase {
    const char* what;
    int32_t accepted;
    // The two step norms are independent inputs and need not belong to one real vector: a row may
    // pair step 10 with stepInf 0.1 to show which radius reads which norm.
    double ratio, step, stepInf, cauchyLength, cauchyInf;
    int32_t qpMode, residuals;
    double delta, deltaLp;  // before
    double newDelta, newDeltaLp;
};

// A rejected step halves the smaller of delta and the step: from 4, a step of 10 gives 2 and a
// step of 1 gives 0.5. At ratio 0.95 a step of 1 gives 7, seven times the step, yet a delta of 10
// stays because 7 is less. In QP mode the radius becomes twice the step, up or down, so 4 and 10
// both end at 2. In the last row 7e308 exceeds the double range, and DBL_MAX is expected rather
// than infinity.
TEST_F(StepTest, TrustRadiiAfterAStep) {
    const RadiusCase cases[] = {
        {"rejected", 0, 0.95, 1, 1, 1, 1, 0, 0, 4, 1, 0.5, 0.5},
        {"rejected long step", 0, 0.95, 10, 0.1, 1, 1, 0, 0, 4, 1, 2, 0.1},
        {"very good", 1, 0.95, 1, 1, 1, 0.5, 0, 0, 4, 1, 7, 1.2},
        {"good", 1, 0.5, 1, 1, 0.5, 0.5, 0, 0, 4, 1, 4, 1},
        {"poor", 1, 0.1, 1, 10, 1, 0.5, 0, 0, 4, 1, 4, 7},
        {"never shrinks", 1, 0.95, 1, 1, 0.5, 0.5, 0, 0, 10, 1, 10, 1},
        {"SQP QP step", 1, 0.95, 1, 1, 1, 1, 1, 0, 4, 1, 2, 1.2},
        {"SQP QP step shrinks", 1, 0.1, 1, 1, 1, 1, 1, 0, 10, 1, 2, 1.2},
        {"residual mode", 1, 0.95, 1, 1, 0.5, 0.5, 0, 1, 4, 1, 7, 1.2},
        {"small steps", 1, 0.95, 0.01, 0.01, 1, 0.01, 0, 0, 4, 1, 4, 0.1},
        {"overflow", 1, 0.95, 1e308, 1e308, 1, 1e308, 0, 0, 4, 1e308, DBL_MAX, 1.2e308},
    };
    load();
    run([&cases](TX_context* c, ActiveSetState& s) {
        // A row writes all its inputs, both radii included, before the call. The radii one row
        // leaves behind therefore don't reach the next, and rows can be added or reordered.
        for (const RadiusCase& k : cases) {
            s.reductionRatio = k.ratio;
            s.fullStepNorm2 = k.step;
            s.fullStepNormInf = k.stepInf;
            s.cauchyStepLength = k.cauchyLength;
            s.cauchyStepNormInf = k.cauchyInf;
            s.qpMode = k.qpMode;
            s.eqpUsesResiduals = k.residuals;
            s.trustRadius = k.delta;
            s.lpTrustRadius = k.deltaLp;
            updateTrustRadii(c, k.accepted);
            EXPECT_EQ(s.trustRadius, k.newDelta) << k.what;
            EXPECT_DOUBLE_EQ(s.lpTrustRadius, k.newDeltaLp) << k.what;
        }
        s.qpMode = s.eqpUsesResiduals = 0;
    });
}

// After a rejection the integer radius is half the smaller of the largest integer move and the old
// radius, rounded down: move 5 with radius 3 gives 1.5, so 1, and move 6 with radius 9 gives 3.
// Accepted at ratio 0.95, a move of 2 gives 14, seven times the move.
TEST_F(StepTest, IntegerRadiusAndABadStepAcceptValue) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        s.misqpMode = 1;
        const struct {
            int32_t accepted;
            double ratio, stepInf, integerStep, radius, newRadius, newDelta;
        } cases[] = {
            {0, 0.95, 1, 1, 3, 1, 0.5},    // floor(0.5) = 0 stays 1
            {0, 0.95, 8, 5, 3, 1, 2},      // floor(1.5)
            {0, 0.95, 8, 6, 9, 3, 2},
            {1, 0.95, 1, 2, 3, 14, 7},     // the integer radius grows with the largest integer move
            {1, 0.5, 1, 1, 3, 3, 4},
            {1, 0.1, 1, 0.2, 0.4, 1, 4},   // never below 1
        };
        for (const auto& k : cases) {
            s.reductionRatio = k.ratio;
            // With 100 as the step length the first row would halve delta 4 to 2. The expected 0.5
            // is half of fullStepNormInf = 1.
            s.fullStepNorm2 = 100.0;  // the mixed-integer radius reads max |d_j|
            s.fullStepNormInf = k.stepInf;
            s.integerStepSize = k.integerStep;
            s.integerTrustRadius = k.radius;
            s.trustRadius = 4.0;
            s.qpMode = 1;  // the mixed-integer QP steps follow the ratio
            updateTrustRadii(c, k.accepted);
            EXPECT_EQ(s.integerTrustRadius, k.newRadius) << k.accepted << " " << k.integerStep;
            EXPECT_EQ(s.trustRadius, k.newDelta) << k.accepted << " " << k.integerStep;
        }
        s.misqpMode = s.qpMode = 0;

        // Empties the captured output; lines printed earlier would otherwise break the comparison
        // with an empty string below.
        puts.take();
        s.trustRadius = 4.0;
        s.lpTrustRadius = 1.0;
        // 2 is neither the rejected value 0 nor the accepted value 1. Both radii must stay as they
        // are with debug on or off; the option decides just whether the message appears.
        updateTrustRadii(c, 2);
        EXPECT_EQ(puts.take(), "");
        c->options.debug = 1;
        updateTrustRadii(c, 2);
        c->options.debug = 0;
        EXPECT_EQ(puts.take(), "Bad value for stepAccept\n");
        EXPECT_EQ(s.trustRadius, 4.0);
        EXPECT_EQ(s.lpTrustRadius, 1.0);
    });
}

// ---- the accepted trial and the penalty parameter ----

TEST_F(StepTest, AcceptedTrialBecomesTheIterate) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        const double xTrial[] = {1.5, 4, 4.5, 1.25}, cTrial[] = {-2, 3};
        std::copy(xTrial, xTrial + 4, s.xTrial);
        std::copy(cTrial, cTrial + 2, s.rowValueTrial);
        s.objTrial = 7.5;
        s.trialInfeasibility = 2.0;
        s.qpMode = 1;
        // These flags start at the opposite of what is asserted below, so no assertion on them can
        // pass on a value that acceptTrialPoint left alone.
        s.lpIterateChanged = 0;
        s.stepAccepted = 0;
        s.evaluateTrial = 1;
        // With this step type the accepted move is d + soc = {1, -2, 0, 0}. The norms have to be
        // taken after the addition, giving sqrt(5) and 2; d alone would give 1 for both.
        s.stepType = kStepSoc;
        const double d[] = {1, 0, 0, 0}, soc[] = {0, -2, 0, 0};
        std::copy(d, d + 4, s.fullStep);
        std::copy(soc, soc + 4, s.socStep);
        acceptTrialPoint(c);
        EXPECT_EQ(values(s.x, 4), values(xTrial, 4));
        EXPECT_EQ(values(s.rowValue, 2), values(cTrial, 2));
        EXPECT_EQ(s.objValue, 7.5);
        EXPECT_EQ(c->preObjValue, 7.5);
        EXPECT_EQ(s.iterateInfeasibility, 2.0);
        EXPECT_DOUBLE_EQ(s.norm2X, std::sqrt(2.25 + 16 + 20.25 + 1.5625));
        EXPECT_EQ(s.lpIterateChanged, 1) << "the next LP linearises at the new point";
        EXPECT_EQ(s.stepAccepted, 1);
        EXPECT_EQ(s.evaluateTrial, 0);
        EXPECT_EQ(s.meritReductionByRadius, 2);
        EXPECT_EQ(values(s.fullStep, 4), (Vec{1, -2, 0, 0})) << "the correction is part of the step";
        EXPECT_DOUBLE_EQ(s.fullStepNorm2, std::sqrt(5.0));
        EXPECT_EQ(s.fullStepNormInf, 2.0);
        s.qpMode = 0;
        // socStep still holds its -2. For this step type it must be left out, as a second addition
        // would turn fullStep into {1, -4, 0, 0}.
        s.stepType = kStepFullEqp;
        acceptTrialPoint(c);
        EXPECT_EQ(s.meritReductionByRadius, 1);
        EXPECT_EQ(values(s.fullStep, 4), (Vec{1, -2, 0, 0}));
    });
}

// One iteration's end as the main loop runs it: accepted (feasible or not)
// or rejected, then the penalty rule. Returns its result.
int iterationEnd(TX_context* c, char kind) {
    ActiveSetState& s = *c->activeSet;
    // acceptTrialPoint takes a nu above its value at the start of the iteration as a raise made
    // within it, and then clears the increase flag and the count. Recording the start value first
    // keeps the tests' direct writes to penaltyParameter from looking like such a raise.
    s.penaltyAtIterationStart = s.penaltyParameter;
    if (kind == 'R') {
        s.stepAccepted = 0;
    } else {
        acceptTrialPoint(c);
        // Has to be set before the penalty rule runs, because an infeasible iterate ends the
        // series of counted iterations. A rejected step leaves the value as it was.
        s.iterateFeasible = kind == 'A' ? 1 : 0;
    }
    return updatePenaltyParameter(c);
}

TEST_F(StepTest, PenaltyDecreasesAfterFiveAcceptedFeasibleIterations) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // The value nu falls to: 1.2 (1e-8 + estimate), which is 1.200000012 for an estimate of 1.
        const double lowered = 1.2 * (1e-8 + 1.0);
        s.multiplierPenaltyEstimate = 1.0;  // nu counts as too large above 100 (1e-8 + 1)
        s.penaltyParameter = 1000.0;
        // Rejected steps neither count nor interrupt.
        for (char kind : std::string("AARAARA")) {
            // Worked out before the call, because the decrease sets the count back to 0. In
            // AARAARA the count stands at 4 when the last A comes, so that letter alone expects 1.
            const bool last = s.penaltyTooLargeCount == 4 && kind == 'A';
            EXPECT_EQ(iterationEnd(c, kind), last ? 1 : 0);
        }
        EXPECT_EQ(s.penaltyParameter, lowered);
        EXPECT_EQ(s.penaltyDecreases, 1);
        EXPECT_EQ(s.penaltyTooLargeCount, 0);

        // An accepted step at an infeasible iterate starts the count again.
        s.penaltyParameter = 1000.0;
        for (char kind : std::string("AAAAIAAAA")) EXPECT_EQ(iterationEnd(c, kind), 0) << kind;
        EXPECT_EQ(iterationEnd(c, 'A'), 1);
        EXPECT_EQ(s.penaltyDecreases, 2);

        // At most three decreases per solve.
        s.penaltyParameter = 1000.0;
        for (int k = 0; k < 5; ++k) iterationEnd(c, 'A');
        EXPECT_EQ(s.penaltyDecreases, 3);
        s.penaltyParameter = 1000.0;
        // Twenty iterations would be enough for four more decreases, so the limit on their number
        // is what keeps nu at 1000.
        for (int k = 0; k < 20; ++k) EXPECT_EQ(iterationEnd(c, 'A'), 0);
        EXPECT_EQ(s.penaltyParameter, 1000.0);

        // Not too large: no count.
        s.penaltyDecreases = 0;
        // 100 lies just below the bound 100 (1e-8 + 1) = 100.000001. With penaltyDecreases back at
        // 0, the limit of three cannot be what holds nu here.
        s.penaltyParameter = 100.0;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(iterationEnd(c, 'A'), 0);
        EXPECT_EQ(s.penaltyTooLargeCount, 0);
    });
}

TEST_F(StepTest, PenaltyIncreaseAndItsCap) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // Puts the bound for a too large nu near 1e8, so at nu = 10 the decrease rule stays out of
        // play and the flag alone decides.
        s.multiplierPenaltyEstimate = 1e6;
        for (char kind : std::string("ARI")) {
            s.penaltyParameter = 10.0;
            s.penaltyIncreaseFlag = 1;
            EXPECT_EQ(iterationEnd(c, kind), 1) << kind;
            EXPECT_EQ(s.penaltyParameter, 100.0) << kind;
        }
        s.penaltyParameter = 5e19;
        // The flag from the loop's last pass is still on, as a raise does not clear it. Ten times
        // 5e19 would be 5e20, so the cap of 1e20 applies: this call still changes nu and returns
        // 1, the next one changes nothing and returns 0.
        EXPECT_EQ(iterationEnd(c, 'R'), 1);
        EXPECT_EQ(s.penaltyParameter, 1e20);
        EXPECT_EQ(iterationEnd(c, 'R'), 0) << "nu stays at its largest value";
        EXPECT_EQ(s.penaltyParameter, 1e20);
        s.penaltyIncreaseFlag = 0;

        // A nu raised within the iteration clears the flag and the count.
        s.penaltyParameter = 1e3;
        s.multiplierPenaltyEstimate = 1.0;
        for (int k = 0; k < 3; ++k) iterationEnd(c, 'A');
        EXPECT_EQ(s.penaltyTooLargeCount, 3);
        // Makes nu = 1e3 look raised from 1e2 within the iteration. acceptTrialPoint is called
        // directly, since iterationEnd would overwrite this start value. The count goes from 3 to
        // 1 without updatePenaltyParameter, so the counting is done by the acceptance.
        s.penaltyAtIterationStart = 1e2;
        s.penaltyIncreaseFlag = 1;
        acceptTrialPoint(c);
        EXPECT_EQ(s.penaltyIncreaseFlag, 0);
        EXPECT_EQ(s.penaltyTooLargeCount, 1) << "counted afresh";

        // A multiplier estimate that is not finite never lowers nu.
        s.penaltyTooLargeCount = 0;
        s.multiplierPenaltyEstimate = std::nan("");
        // Five such iterations lowered a large nu when the estimate was 1. A bound computed from a
        // NaN is itself a NaN, and ordered comparisons with it are false.
        for (int k = 0; k < 8; ++k) EXPECT_EQ(iterationEnd(c, 'A'), 0);
        EXPECT_EQ(s.penaltyParameter, 1e3);
    });
}

// ---- restarts and resets ----

TEST_F(StepTest, RestartAndResets) {
    // The restart line needs debug and an output level of at least 2: level 1 with debug and level
    // 3 without it both stay silent.
    const struct {
        int debug, outlev;
        bool line;
    } cases[] = {{1, 2, true}, {1, 1, false}, {0, 3, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.outlev);
        fresh();
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_DELTA, 2.0), 0);
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_INITPENALTY, 7.0), 0);
        setInt(TX_PARAM_RESTARTS, 3);
        setInt(TX_PARAM_OUTLEV, k.outlev);
        run([this, &k](TX_context* c, ActiveSetState& s) {
            puts.take();
            // The values a restart sets are first moved away from their starting values, so a
            // field it skipped would fail its assertion.
            s.penaltyParameter = s.penaltyAtIterationStart = 1e5;
            s.trustRadius = s.lpTrustRadius = 1e-3;
            s.penaltyIncreaseFlag = 1;
            s.penaltyTooLargeCount = 4;
            s.itersSinceRestart = 9;
            c->options.debug = k.debug;  // after the initialisation: no debug files
            restartActiveSet(c);
            c->options.debug = 0;
            EXPECT_EQ(puts.take(), k.line ? "Performing restart 1 of 3...\n" : "");
            EXPECT_EQ(s.restartCount, 1);
            EXPECT_EQ(s.itersSinceRestart, 0);
            EXPECT_EQ(s.penaltyParameter, 7.0);
            EXPECT_EQ(s.penaltyAtIterationStart, 7.0);
            EXPECT_EQ(s.trustRadius, 4.0);  // delta sqrt(n)
            // The LP radius has no factor sqrt(n): 0.8 * 2 = 1.6.
            EXPECT_DOUBLE_EQ(s.lpTrustRadius, 1.6);
            EXPECT_EQ(s.penaltyIncreaseFlag, 0);
            EXPECT_EQ(s.penaltyTooLargeCount, 0);

            s.trustRadius = s.lpTrustRadius = 1e-3;
            s.integerTrustRadius = s.savedIntegerTrustRadius = 1.0;
            // Changed after the restart, so the radii must come from the option's present value:
            // 1.3 * sqrt(4) = 2.6, whose whole part 2 becomes both integer radii.
            c->options.delta = 1.3;
            resetTrustRadii(c);
            EXPECT_DOUBLE_EQ(s.trustRadius, 2.6);
            EXPECT_EQ(s.integerTrustRadius, 2.0);
            EXPECT_EQ(s.savedIntegerTrustRadius, 2.0);
            EXPECT_DOUBLE_EQ(s.lpTrustRadius, 0.8 * 1.3);

            // Residual mode only in a crossover allowed a single iteration.
            const struct {
                int32_t crossover, maxcrossit, residuals;
            } modes[] = {{0, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 2, 0}};
            for (const auto& m : modes) {
                c->crossoverMode = m.crossover;
                c->options.bar_maxcrossit = m.maxcrossit;
                // Starts from the opposite mode, so resetEqpMode has to write the flag when the
                // answer is 0 as well as when it is 1.
                s.eqpUsesResiduals = 1 - m.residuals;
                // Moves x with the limit, so an xSaved kept from a row with another limit would
                // not match.
                s.x[2] = 2.0 + m.maxcrossit;
                resetEqpMode(c);
                EXPECT_EQ(s.eqpUsesResiduals, m.residuals);
                EXPECT_EQ(values(s.xSaved, 4), values(s.x, 4));
            }
            c->crossoverMode = 0;
        });
    }
}

// ---- new point ----

struct NewPointSeen {
    int result = 0;
    int calls = 0;
    Vec x, lambda;
};
// The callback's route to the record, as its user pointer is registered as null. It must point at
// a live NewPointSeen while the callback can run, and the test clears it at the end because the
// record is a local variable.
NewPointSeen* gSeen = nullptr;

int recordNewPoint(TX_context*, const double* x, const double* lambda, void*) {
    ++gSeen->calls;
    gSeen->x.assign(x, x + 4);
    // The host's four constraints and four variables make eight multipliers, one fewer than the
    // solver holds.
    gSeen->lambda.assign(lambda, lambda + 8);
    return gSeen->result;
}

// The host's routine sees the host's point and multipliers: the range
// constraint c3 is two internal rows whose multipliers add up.
TEST_F(StepTest, NewPointThroughTheHostsRoutine) {
    NewPointSeen seen;
    gSeen = &seen;
    const struct {
        int result, code;
        const char* lines;
    } cases[] = {
        {0, 0, ""},
        {TX_RC_USER_STOP, TX_RC_USER_STOP, ""},
        {-1, TX_RC_CALLBACK_ERROR,
         "ERROR: User routine for newptCallback returned -1.\n       User's newpoint operation failed.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.result);
        renew();
        // Assigned in place, so gSeen still points at the same object.
        seen = NewPointSeen{};
        seen.result = k.result;
        ASSERT_EQ(RowModel::load(ctx), 0);
        // Without presolve and scaling the internal iterate equals the host's point number for
        // number, so the same literals serve for both below.
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_SCALE, 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        ASSERT_EQ(TX_set_newpt_callback(ctx, &recordNewPoint, nullptr), 0);
        // Neither 0 nor 1. A failing ASSERT inside the lambda leaves just the lambda, and the
        // check of stop after the run then fails too.
        int stop = -1;
        Vec xAfter, lambdaAfter;
        const int rc = run([&](TX_context* c, ActiveSetState& s) {
            ASSERT_EQ(s.sizes.m, 5);
            const double x[] = {0.5, 1.5, 0.25, 2};
            std::copy(x, x + 4, s.x);
            // Five row multipliers, then four for the variables. The 4 and 5 belong to the two
            // rows of c3, so the host must see their sum 9 in one place.
            const double lambda[] = {1, 2, 3, 4, 5, 0.1, 0.2, 0.3, 0.4};
            std::copy(lambda, lambda + 9, c->preLambda);
            puts.take();
            c->work.statusWord = kStatusNewPoint;
            stop = activeSetNewPoint(c);
            xAfter = values(c->preX, 4);
            lambdaAfter = values(c->preLambda, 9);
            if (!stop) {
                EXPECT_EQ(c->work.statusWord, kStatusNewPoint);
                c->work.statusWord = kStatusRunning;
            }
        });
        EXPECT_EQ(stop, k.result == 0 ? 0 : 1);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.x, (Vec{0.5, 1.5, 0.25, 2}));
        EXPECT_EQ(seen.lambda, (Vec{1, 2, 3, 4 + 5, 0.1, 0.2, 0.3, 0.4}));
        EXPECT_EQ(xAfter, (Vec{0.5, 1.5, 0.25, 2})) << "the internal iterate stays";
        EXPECT_EQ(lambdaAfter, (Vec{1, 2, 3, 4, 5, 0.1, 0.2, 0.3, 0.4}));
        EXPECT_EQ(ctx->work.returnCode, k.code);
        EXPECT_EQ(rc, k.code);
        EXPECT_NE(puts.take().find(k.lines), std::string::npos);
    }
    gSeen = nullptr;
}

// ---- finish ----

TEST_F(StepTest, MisqpFinishRestoresTheIncumbentAndMapsTheCodes) {
    // HS71's best point (host space) with objective 17 against iterates that
    // are feasible or not, better or worse.
    const double best[] = {1, 4.75, 3.8, 1.4};
    // At 17 the tolerance is 1e-4 * 18 = 0.0018, so an excess of 0.0015 gives no message and 0.01
    // does. The incumbent's point, objective and code are expected in all five rows, message or
    // not.
    const struct {
        int32_t feasible;
        double f;
        bool maximise, message;
    } cases[] = {
        {1, 17.0015, false, false},  // within 1e-4 (|f| + 1)
        {1, 17.01, false, true},
        {0, 16.0, false, true},      // infeasible: whatever its objective
        {1, 16.99, true, true},      // maximising: lower is worse
        {1, 17.5, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.f);
        fresh();
        if (k.maximise) {
            ASSERT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE), 0);
        }
        run([&](TX_context* c, ActiveSetState& s) {
            const double bestC[] = {25.0, 40.0};
            saveBestIterate(c, 0.0, 0.0, 17.0, best, nullptr, bestC, nullptr, nullptr);
            s.misqpMode = 1;
            c->mipHasIncumbent = 1;
            s.incumbentObjective = 17.0;
            s.iterateFeasible = k.feasible;
            // The state holds the objective in minimising form: a maximised 16.99 becomes -16.99,
            // which is worse than -17. incumbentObjective and c->objValue keep the host's sign.
            s.objValue = k.maximise ? -k.f : k.f;
            c->work.returnCode = TX_RC_ITERLIMIT_INFEAS;
            puts.take();
            finishActiveSetSolve(c);
            const std::string out = puts.take();
            EXPECT_EQ(out, k.message ? "MISQP restoring best incumbent point.\n" : "");
            EXPECT_EQ(c->work.returnCode, TX_RC_ITERLIMIT_FEAS);
            EXPECT_EQ(c->work.statusWord, kStatusFinished);
            EXPECT_EQ(values(s.x, 4), values(best, 4));
            EXPECT_EQ(values(c->preX, 4), values(best, 4));
            EXPECT_EQ(s.objValue, k.maximise ? -17.0 : 17.0);
            EXPECT_EQ(c->objValue, 17.0);
            s.misqpMode = 0;
            c->mipHasIncumbent = 0;
            c->work.returnCode = 0;
        });
    }

    // The codes.
    const int32_t codes[][2] = {{-410, -400}, {-412, -402}, {-411, -401}, {-201, -101}, {-202, -102},
                                {-413, -403}, {-415, -403}, {-416, -403}, {-200, -403}, {-203, -403},
                                {-250, -403}, {-299, -403}, {-400, -400}, {-300, -300}, {-101, -101},
                                {-100, -100}, {0, 0},       {-502, -502}};
    fresh();
    run([&](TX_context* c, ActiveSetState& s) {
        saveBestIterate(c, 0.0, 0.0, 17.0, best, nullptr, nullptr, nullptr, nullptr);
        for (const auto& code : codes) {
            s.misqpMode = 1;
            c->mipHasIncumbent = 1;
            s.iterateFeasible = 1;
            s.incumbentObjective = s.objValue = 17.0;
            c->work.returnCode = code[0];
            finishActiveSetSolve(c);
            EXPECT_EQ(c->work.returnCode, code[1]) << code[0];
        }
        // Without an incumbent, or outside the mixed-integer SQP iterations,
        // the code and the iterate stay.
        for (const auto& [misqp, incumbent] : {std::pair{1, 0}, std::pair{0, 1}}) {
            s.misqpMode = misqp;
            c->mipHasIncumbent = incumbent;
            // Differs from the incumbent's x[0] = 1, so a restoration would show.
            s.x[0] = 3.0;
            c->work.returnCode = TX_RC_ITERLIMIT_INFEAS;
            finishActiveSetSolve(c);
            EXPECT_EQ(c->work.returnCode, TX_RC_ITERLIMIT_INFEAS);
            EXPECT_EQ(s.x[0], 3.0);
        }
        s.misqpMode = 0;
        c->mipHasIncumbent = 0;
        c->work.returnCode = 0;
    });
}

}  // namespace
}  // namespace activeset_test
