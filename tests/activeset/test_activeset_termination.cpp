// The end of an active-set iteration on hand-set states of HS71 (rows: the
// equality row 12, the inequality row 0 at the start (1, 5, 5, 1), bounds
// [1, 5]): the termination test's ordered codes, its counts and the
// mixed-integer SQP continuations, the working set read off an LP or QP
// solution with its Jacobian, the warm-start statuses, and integer rounding.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "eval/solve_driver.h"
#include "step_fixture.h"

namespace activeset_test {
namespace {

// Copies the first n entries of a raw state array into a vector, so that one EXPECT_EQ compares
// the whole array and prints both sides on a mismatch.
template <typename T>
std::vector<T> values(const T* v, int32_t n) {
    return std::vector<T>(v, v + n);
}

// ---- termination test ----

struct CodeCase {
    // Label shown by SCOPED_TRACE, the way to tell which row of the table failed.
    const char* what;
    // Applied after neutral(), so it states just what makes this case differ from a state that
    // passes no test.
    std::function<void(TX_context*, ActiveSetState&)> set;
    // Written to iterateFeasible after set has run; neutral() leaves that field alone.
    int32_t feasible;
    // The return code after one call; 0 means that no test passed and the iteration would go on.
    int expected;
};

// A state that passes no test: rejected step at the infeasible start, no iteration.
void neutral(TX_context* c, ActiveSetState& s) {
    // The cases of a test share one state, and the termination test writes counts and codes into
    // it, so this runs before each case. iterateFeasible and optScale are not touched here; a test
    // that depends on them sets them after this call.
    s.stepAccepted = 0;
    s.majorIterations = s.minorIterations = 0;
    s.lpLocallyInfeasible = 0;
    // Radius and step norm are both far from the values that matter below: a radius of 1e-17 ends
    // the iteration, and a zero step norm holds the small-step code back.
    s.trustRadius = 1.0;
    s.fullStepNorm2 = 1.0;
    // These counts carry over from one call to the next, so a leftover 100 would end the following
    // case at once.
    s.term.xtolCount = s.term.ftolCount = s.term.consecutiveFeasible = 0;
    s.linearProgram = 0;
    s.lpStatus = kLpOptimal;
    s.lpUnbounded = 0;
    s.lpStepLinearFeasible = 1;
    s.misqpMode = 0;
    c->roleMipSubsolve = 0;
    // Cleared so that an expectation reads what the latest call wrote and not the code of the case
    // before.
    c->work.returnCode = 0;
    c->work.statusWord = kStatusRunning;
}

TEST_F(StepTest, TerminationCodesInTheirOrder) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        OptionsBlock& o = c->options;
        // o is a reference into the context while saved is a copy by value, so assigning saved to
        // o undoes whatever a case did to the options.
        const OptionsBlock saved = o;
        const CodeCase cases[] = {
            {"none", [](TX_context*, ActiveSetState&) {}, 1, 0},
            {"locally infeasible before the iteration limit",
             [](TX_context* k, ActiveSetState& t) {
                 t.minorIterations = 1;
                 t.lpLocallyInfeasible = 1;
                 // The iteration limit is reached as well, so the expected code shows that local
                 // infeasibility is looked at first.
                 t.majorIterations = k->effectiveMaxit;
             },
             0, TX_RC_LOCALLY_INFEASIBLE},
            {"iteration limit", [](TX_context* k, ActiveSetState& t) { t.majorIterations = k->effectiveMaxit; }, 1,
             TX_RC_ITERLIMIT_FEAS},
            {"iteration limit, infeasible",
             [](TX_context* k, ActiveSetState& t) { t.majorIterations = k->effectiveMaxit; }, 0,
             TX_RC_ITERLIMIT_INFEAS},
            {"evaluation limit before the small steps",
             [](TX_context* k, ActiveSetState& t) {
                 k->options.maxfevals = 1;
                 t.minorIterations = 1;
                 // A small-step count of 100 is enough for a code by itself, as the next case
                 // shows; here the evaluation limit has to win over it.
                 t.term.xtolCount = 100;
             },
             0, TX_RC_EVALLIMIT_INFEAS},
            {"small steps", [](TX_context*, ActiveSetState& t) { t.minorIterations = t.term.xtolCount = 100; }, 1,
             TX_RC_FEAS_STEP_SMALL},
            {"small steps, infeasible",
             [](TX_context*, ActiveSetState& t) { t.minorIterations = t.term.xtolCount = 100; }, 0,
             TX_RC_INFEAS_STEP_SMALL},
            {"small steps wait for a pending penalty increase",
             [](TX_context*, ActiveSetState& t) {
                 // The same counts as in the two cases above, which end with a small-step code.
                 // Only the zero step norm differs, and the result is 0.
                 t.minorIterations = t.term.xtolCount = 100;
                 t.fullStepNorm2 = 0.0;  // a step this short asks for a larger penalty
             },
             0, 0},
            {"objective stalled",
             [](TX_context*, ActiveSetState& t) {
                 t.stepAccepted = 1;
                 t.majorIterations = 1;
                 // The stalled objective is tried with an accepted step and one major iteration,
                 // both of which neutral() sets to zero.
                 t.term.ftolCount = 100;
             },
             0, TX_RC_FEAS_OBJ_STALLED},
            {"radius below the unit roundoff",
             [](TX_context*, ActiveSetState& t) {
                 t.minorIterations = 1;
                 // The unit roundoff of a double is about 1.1e-16, so a step of this length no
                 // longer changes a variable of size 1.
                 t.trustRadius = 1e-17;
             },
             1, TX_RC_FEAS_STALLED},
            {"radius below the unit roundoff, infeasible",
             [](TX_context*, ActiveSetState& t) {
                 t.minorIterations = 1;
                 t.trustRadius = 1e-17;
             },
             0, TX_RC_INFEAS_STALLED},
            {"MIP sub-solve feasible for 100 iterations near its largest objective",
             [](TX_context* k, ActiveSetState& t) {
                 k->roleMipSubsolve = 1;
                 t.term.consecutiveFeasible = 100;
                 // The objective lies 1 - 0.99995 = 0.005 % below its largest value, inside the
                 // 0.01 % band. For an objective of 16 the largest value is about 16.0008.
                 t.term.objHistoryMax = t.objValue / 0.99995;
             },
             1, TX_RC_FEAS_STALLED},
            {"... but not 0.01 % below it",
             [](TX_context* k, ActiveSetState& t) {
                 k->roleMipSubsolve = 1;
                 t.term.consecutiveFeasible = 100;
                 // Now the gap is 1 - 0.9998 = 0.02 %, outside the band, so 100 feasible
                 // iterations alone do not end the sub-solve.
                 t.term.objHistoryMax = t.objValue / 0.9998;
             },
             1, 0},
            {"time", [](TX_context* k, ActiveSetState&) { k->options.maxtime_real = 0.0; }, 1, TX_RC_TIMELIMIT_FEAS},
        };
        for (const CodeCase& k : cases) {
            SCOPED_TRACE(k.what);
            // The evaluation and time cases overwrite options. Without this line their limits
            // would still hold in the cases after them and decide those codes.
            o = saved;
            neutral(c, s);
            k.set(c, s);
            // Set last, because neutral() does not reset it and the value of the case before would
            // otherwise remain.
            s.iterateFeasible = k.feasible;
            // k 2: the counts and the history are those of the state.
            EXPECT_EQ(activeSetTerminationTest(c, 2), 0);
            EXPECT_EQ(c->work.returnCode, k.expected);
        }
        // The last case leaves maxtime_real at 0, which would stop later work on this context at
        // the time limit.
        o = saved;
    });
}

TEST_F(StepTest, StepCodesBecomeDualInaccurateNearTheTolerance) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        OptionsBlock& o = c->options;
        const OptionsBlock saved = o;
        neutral(c, s);
        s.optScale = 1.0;
        // A first call made just to learn optError at this state; the tolerances below are chosen
        // relative to it, so the test holds no fixed error value.
        activeSetTerminationTest(c, 2);
        const double error = s.optError;
        ASSERT_GT(error, 0.0);
        // With the absolute tolerance out of the way, the relative one, opttol, decides between
        // the codes.
        o.opttol_abs = 1e30;
        // The limit lies at 100 times the tolerance: a share of 0.011 makes the error about 91
        // times the tolerance, which counts as near, and 0.009 makes it about 111 times, which
        // does not.
        for (const double share : {0.011, 0.009}) {
            SCOPED_TRACE(share);
            // Both ways to a step code are tried, the small-step count and the tiny radius, since
            // either code has to give way to the dual-inaccurate one.
            for (const int32_t minor : {0, 1}) {
                neutral(c, s);
                s.optScale = 1.0;
                // Set after neutral(), which leaves options alone, and before the call, which
                // reads the tolerance.
                o.opttol = share * error;  // the error is 1 / share times the tolerance
                s.iterateFeasible = 1;
                s.minorIterations = 1;
                if (minor) {
                    s.trustRadius = 1e-17;
                } else {
                    s.term.xtolCount = 100;
                }
                activeSetTerminationTest(c, 2);
                const int stepCode = minor ? TX_RC_FEAS_STALLED : TX_RC_FEAS_STEP_SMALL;
                // At share 0.011 both ways end in the same code; at 0.009 each keeps its own, so a
                // mix-up of the two would show.
                EXPECT_EQ(c->work.returnCode, share > 0.01 ? TX_RC_FEAS_DUAL_INACCURATE : stepCode);
            }
        }
        o = saved;
    });
}

TEST_F(StepTest, LinearProgramCodesFromTheLpStatus) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        const struct {
            // mipSubsolve goes to roleMipSubsolve and matters for kLpLimit: with a feasible
            // iterate the limit gives the iteration-limit code in a sub-solve and the stalled code
            // outside one.
            int32_t status, feasible, mipSubsolve;
            // Decides the feasible unbounded case: an error of 1e-7 is small enough to report
            // unboundedness, an error of 1.0 gives the stalled code instead.
            double feasError;
            int expected;
        } cases[] = {
            {kLpLimit, 1, 1, 0, TX_RC_ITERLIMIT_FEAS},    {kLpLimit, 0, 1, 0, TX_RC_ITERLIMIT_INFEAS},
            {kLpError, 1, 1, 0, TX_RC_LPSOLVER_ERROR},    {kLpUnboundedOutside, 0, 0, 0, TX_RC_UNBOUNDED},
            {kLpUnbounded, 0, 0, 0, TX_RC_LOCALLY_INFEASIBLE}, {kLpInfeasible, 0, 0, 0, TX_RC_LOCALLY_INFEASIBLE},
            {kLpOptimal, 0, 0, 0, TX_RC_INFEAS_STALLED},  {kLpUnbounded, 1, 0, 1e-7, TX_RC_UNBOUNDED},
            {kLpUnbounded, 1, 0, 1.0, TX_RC_FEAS_STALLED}, {kLpLimit, 1, 0, 0, TX_RC_FEAS_STALLED},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(::testing::Message() << "status " << k.status << " feasible " << k.feasible);
            neutral(c, s);
            // neutral() clears this flag, so it has to be set after that call for the LP status to
            // count.
            s.linearProgram = 1;
            s.lpSolvesRun = 1;
            s.minorIterations = 1;
            s.lpStatus = k.status;
            s.iterateFeasible = k.feasible;
            s.feasError = k.feasError;
            c->roleMipSubsolve = k.mipSubsolve;
            // The radius is 1 and the small-step count 0 here, so a stalled code can come from the
            // LP status but not from the step tests.
            activeSetTerminationTest(c, 2);
            EXPECT_EQ(c->work.returnCode, k.expected);
        }
        // Clears linearProgram and roleMipSubsolve, which the last case may have left set.
        neutral(c, s);
    });
}

TEST_F(StepTest, OneLargeStepComponentResetsTheSmallStepCount) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        neutral(c, s);
        c->options.xtol = 1e-6;
        s.stepAccepted = 1;
        s.majorIterations = 1;
        const double small = 1e-8;
        // All four components are 1e-8, a hundredth of xtol, so the whole step counts as small.
        for (int32_t j = 0; j < 4; ++j) s.fullStep[j] = small;
        for (int expected : {1, 2, 3}) {
            // With 1 as the second argument the call counts the step; three such calls stand for
            // three iterations.
            activeSetTerminationTest(c, 1);
            EXPECT_EQ(s.term.xtolCount, expected);
        }
        // With 2 the test runs again on the same step and the count has to stay at 3, or one
        // iteration could be counted twice.
        activeSetTerminationTest(c, 2);
        EXPECT_EQ(s.term.xtolCount, 3) << "a repeat within the iteration does not count";
        // One component of 1e-3 exceeds xtol = 1e-6 while the other three stay at 1e-8. The count
        // falls back to 0 and not to 2, so it measures consecutive small steps.
        s.fullStep[2] = 1e-3;
        activeSetTerminationTest(c, 1);
        EXPECT_EQ(s.term.xtolCount, 0);
        neutral(c, s);
    });
}

// The HS71 optimum as the best iterate (host space) and the incumbent.
void keepOptimumAsIncumbent(TX_context* c, ActiveSetState& s) {
    const double x[] = {1.0, 4.742999637, 3.821149984, 1.379408291};
    // Constraint values in the host's order and without a shift: the product of the variables is
    // 25, their sum of squares 40. The state's rows have the equality first and measured from its
    // right side, which is why it reads 52 - 40 = 12 at the start.
    const double con[] = {25.0, 40.0};
    const double f = 17.0140172891563;
    // One multiplier for each of the two rows and four variables; their values play no part in
    // these tests.
    std::vector<double> lambda(6, 0.0);
    saveBestIterate(c, 0.0, 0.0, f, x, lambda.data(), con, nullptr, nullptr);
    // The saved point, its objective and the flag have to agree, since the continuations compare
    // against the objective and the iteration limit returns the point.
    s.incumbentObjective = f;
    c->mipHasIncumbent = 1;
}

TEST_F(StepTest, MixedIntegerSqpIterationLimitReturnsTheIncumbent) {
    load();
    run([this](TX_context* c, ActiveSetState& s) {
        neutral(c, s);
        s.misqpMode = 1;
        keepOptimumAsIncumbent(c, s);
        // The current iterate is infeasible, so a feasible code below can come only from the
        // restored incumbent.
        s.iterateFeasible = 0;
        s.majorIterations = c->effectiveMaxit;
        // Drops the output gathered so far, so that the search below sees the text of this one
        // call.
        puts.take();
        activeSetTerminationTest(c, 2);
        EXPECT_EQ(c->work.returnCode, TX_RC_ITERLIMIT_FEAS);
        // The start has x1 = 5, so this value shows that the incumbent's point was copied into the
        // state.
        EXPECT_NEAR(s.x[1], 4.742999637, 1e-12);
        // The state's objective is mapped back to the application's terms before it is compared
        // with the value that was saved there.
        EXPECT_NEAR(preToAppObjValue(c, s.objValue), 17.0140172891563, 1e-9);
        EXPECT_EQ(s.iterateFeasible, 1);
        EXPECT_NE(puts.take().find("MISQP restoring best incumbent point.\n"), std::string::npos);
        s.misqpMode = 0;
        // neutral() does not reset this flag, so it is cleared by hand.
        c->mipHasIncumbent = 0;
    });
}

TEST_F(StepTest, MixedIntegerSqpContinuationsAreBounded) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        neutral(c, s);
        s.misqpMode = 1;
        c->options.mip_relaxable = 0;
        keepOptimumAsIncumbent(c, s);
        s.incumbentObjective = 10.0;  // the start (16) is worse
        // A quasi-Newton matrix far larger than the gradient's scale.
        const int32_t hessopt = c->effectiveHessopt;
        c->effectiveHessopt = TX_HESSOPT_BFGS;
        // The values are overwritten here and again by the rescaling, so a copy is kept for the
        // end of the test.
        std::vector<double> hessian(c->preHessValues, c->preHessValues + c->pre_nnzH);
        std::fill(c->preHessValues, c->preHessValues + c->pre_nnzH, 1e6);
        // Builds the same stall again for each call: a rejected step, a tiny radius, an infeasible
        // iterate. It clears the request flags and the code but leaves s.term alone, because the
        // counts there have to add up over the calls for the bounds to take effect.
        const auto stalled = [&] {
            s.stepAccepted = 0;
            s.minorIterations = 1;
            s.trustRadius = 1e-17;
            s.iterateFeasible = 0;
            s.restartFromBest = 0;
            s.hessianRescaleFlag = 0;
            s.integerRelaxation = 0;
            c->work.returnCode = 0;
            c->work.statusWord = kStatusRunning;
            activeSetTerminationTest(c, 2);
        };
        // The first five stalls each ask for a restart from the best point and report no code.
        for (int k = 0; k < 5; ++k) {
            stalled();
            EXPECT_EQ(c->work.returnCode, 0);
            EXPECT_EQ(s.restartFromBest, 1) << "jump back " << k;
        }
        // The sixth stall finds the jumps used up and goes on to the next remedy, the rescaling of
        // the matrix.
        stalled();
        EXPECT_EQ(c->work.returnCode, 0);
        EXPECT_EQ(s.hessianRescaleFlag, 1);
        // The entry was 1e6 before the call; the new one follows from the gradient's largest
        // component.
        EXPECT_DOUBLE_EQ(c->preHessValues[0], s.gradientInfNorm / 4);
        // With jumps and rescaling spent, the seventh stall asks for an integer relaxation.
        stalled();
        EXPECT_EQ(s.integerRelaxation, 1) << "the first restart";
        // The eighth stall has no remedy left, and the code that was held back so far comes
        // through.
        stalled();
        EXPECT_EQ(c->work.returnCode, TX_RC_INFEAS_STALLED) << "a later restart needs a better feasible point";
        // The eight calls add up to five jumps, one rescaling and one restart; the last call added
        // to none of them.
        EXPECT_EQ(s.term.jumpBacks, 5);
        EXPECT_EQ(s.term.hessianRescales, 1);
        EXPECT_EQ(s.term.restarts, 1);

        // Feasible points better than the incumbent at each restart: five restarts in all.
        s.incumbentObjective = 1000.0;
        // Each pass calls the test twice: stalled() with an infeasible iterate, then again with a
        // feasible one whose objective, 16 at the start, beats both values of 1000.
        for (int k = 0; k < 6; ++k) {
            stalled();
            s.iterateFeasible = 1;
            // Renewed in each pass, so that the present point again counts as better than that of
            // the previous restart.
            s.term.hasRestartObjective = 1;
            s.term.restartObjective = 1000.0;
            s.stepAccepted = 0;
            s.integerRelaxation = 0;
            c->work.returnCode = 0;
            activeSetTerminationTest(c, 2);
        }
        // One restart was already counted above, so four of the six passes add one and the rest
        // meet the bound.
        EXPECT_EQ(s.term.restarts, 5);
        // The last pass was refused a restart and therefore ends with the stalled code, the
        // feasible one this time.
        EXPECT_EQ(c->work.returnCode, TX_RC_FEAS_STALLED);
        std::copy(hessian.begin(), hessian.end(), c->preHessValues);
        c->effectiveHessopt = hessopt;
        s.misqpMode = 0;
        c->mipHasIncumbent = 0;
        neutral(c, s);
    });
}

TEST_F(StepTest, RoundingOfIntegerVariables) {
    load();
    run([](TX_context* c, ActiveSetState&) {
        // 1 marks an integer variable, 0 a continuous one.
        int32_t types[] = {1, 1, 1, 0};
        int32_t* savedTypes = c->preVarTypes;
        // The context now points at an array on this stack frame, so the old pointer has to be
        // back in place before the lambda returns.
        c->preVarTypes = types;
        double* lo = c->preVarLo;
        const double savedLo = lo[2];
        // A fractional lower bound, so that rounding down from 1.3 to 1 would leave the bounds.
        lo[2] = 1.2;
        // x0 below its bound, x1 nearer its ceiling, x2's floor below its bound, x3 continuous.
        double x[] = {0.5, 2.6, 1.3, 2.5};
        double probe[] = {0.5, 2.6, 1.3, 2.5};
        // With 0 as the second argument the function just reports that something would change.
        EXPECT_NE(roundIntegerVariables(c, 0, probe), 0);
        EXPECT_EQ(values(probe, 4), values(x, 4)) << "testing leaves x alone";
        EXPECT_NE(roundIntegerVariables(c, 1, x), 0);
        // 0.5 becomes 1 because 0 is below the bound 1; 2.6 goes to the nearer 3; 1.3 becomes 2
        // because 1 is below 1.2; the continuous 2.5 stays.
        EXPECT_EQ(values(x, 4), (std::vector<double>{1.0, 3.0, 2.0, 2.5}));
        // Rounding a rounded point reports no change, so a caller can use the result to see
        // whether x moved.
        EXPECT_EQ(roundIntegerVariables(c, 1, x), 0);
        double high[] = {4.7, 4.4, 1.5, 6.0};
        roundIntegerVariables(c, 1, high);
        // 4.7 and 4.4 go to the nearer integer and 1.5 rises to 2 over the bound 1.2. The
        // continuous 6.0 is not rounded but still cut back to its upper bound 5.
        EXPECT_EQ(values(high, 4), (std::vector<double>{5.0, 4.0, 2.0, 5.0}));
        lo[2] = savedLo;
        c->preVarTypes = savedTypes;
    });
}

// ---- working set ----

// LP statuses: every elastic column at zero, the rows and the step columns as given.
void lpStatuses(ActiveSetState& s, std::vector<int32_t> columns, std::vector<int32_t> rows) {
    // The fill has to come first: it covers the step columns too, and the next line then
    // overwrites those with the given codes.
    std::fill(s.lpBasisStatus, s.lpBasisStatus + s.lpColumnCount, kLpAtLower);
    std::copy(columns.begin(), columns.end(), s.lpBasisStatus);
    // Row codes follow the column codes in the same array, so row i stands at lpColumnCount + i.
    std::copy(rows.begin(), rows.end(), s.lpBasisStatus + s.lpColumnCount);
}

TEST_F(StepTest, WorkingSetFromAnLpSolutionNeverExceedsN) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        s.qpMode = 0;
        std::fill(s.lpStep, s.lpStep + s.lpColumnCount, 0.0);
        // Both rows and all four bounds are at their bounds in the LP: only n = 4 fit.
        lpStatuses(s, {kLpAtLower, kLpAtUpper, kLpAtUpper, kLpAtLower}, {kLpAtLower, kLpAtLower});
        workingSetFromLpSolution(c);
        // Six candidates, two rows and four bounds, compete for four places. The rows go in first,
        // then bounds by index until the set is full.
        EXPECT_EQ(s.ws.wsCount, 4);
        EXPECT_EQ(s.ws.wsEqualities, 1);
        EXPECT_EQ(s.ws.wsInequalities, 1);
        // Positions count from 1, and 0 means that the row is not in the set.
        EXPECT_EQ(values(s.ws.rowPosition, 2), (std::vector<int32_t>{1, 2}));
        // -1 stands for the lower bound and 1 for the upper. x2 and x3 are at bounds in the LP as
        // well but show 0, because x0 and x1 took the last places.
        EXPECT_EQ(values(s.ws.boundSide, 4), (std::vector<int32_t>{-1, 1, 0, 0}));
        // The Jacobian: the rows' entries by their positions, then +1 and -1 bound rows.
        ASSERT_EQ(s.wsJacCount, 10);
        const int64_t last = s.wsJacCount - 2;
        // Rows and columns count from 1: the bounds of x0 and x1 follow the two constraint rows as
        // rows 3 and 4.
        EXPECT_EQ(values(s.wsJacRows + last, 2), (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(values(s.wsJacCols + last, 2), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(values(s.wsJacValues + last, 2), (std::vector<double>{1.0, -1.0}));
        for (int64_t e = 0; e < last; ++e) EXPECT_LE(s.wsJacRows[e], 2);
        // Bounds that found no place are noted here with the same signs as boundSide: x2 at its
        // upper bound, x3 at its lower.
        EXPECT_EQ(values(s.lpSideFlag, 4), (std::vector<int32_t>{0, 0, 1, -1}));
        EXPECT_EQ(s.degenerateCount, 2) << "x2 and x3 stay at their bounds";

        // A basic row and an inequality row merely nonbasic (at its upper side) stay out.
        lpStatuses(s, {kLpBasic, kLpBasic, kLpBasic, kLpBasic}, {kLpBasic, kLpAtUpper});
        workingSetFromLpSolution(c);
        EXPECT_EQ(s.ws.wsCount, 0);
        lpStatuses(s, {kLpBasic, kLpBasic, kLpBasic, kLpBasic}, {kLpAtUpper, kLpBasic});
        workingSetFromLpSolution(c);
        EXPECT_EQ(values(s.ws.rowPosition, 2), (std::vector<int32_t>{1, 0})) << "an equality row only nonbasic";
        // An elastic column off zero keeps its row out.
        s.lpBasisStatus[4] = kLpBasic;
        workingSetFromLpSolution(c);
        EXPECT_EQ(s.ws.wsCount, 0);
    });
}

TEST_F(StepTest, WorkingSetOfTheQpByTheRowValuesAlone) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        const struct {
            int32_t qp;
            double eq, ineq;
            std::vector<int32_t> rows;
        } cases[] = {
            {1, 0.5e-4, 2e-4, {1, 0}},   // within 1e-4 max(1, |c|)
            {1, 12.0, 0.0, {0, 1}},      // 12 is far from 0 relative to 12
            {1, 1e-3, -1e-3, {0, 0}},
            {0, 12.0, 3.0, {1, 2}},      // the LP's basis alone decides
        };
        std::fill(s.lpStep, s.lpStep + s.lpColumnCount, 0.0);
        for (const auto& k : cases) {
            SCOPED_TRACE(::testing::Message() << k.qp << " " << k.eq << " " << k.ineq);
            // With qpMode 1 a row joins by its value, with 0 by its basis code.
            s.qpMode = k.qp;
            s.rowValue[0] = k.eq;
            s.rowValue[1] = k.ineq;
            // Both rows get the same codes in each case, so differing results must come from the
            // row values or from qpMode.
            lpStatuses(s, {kLpBasic, kLpBasic, kLpBasic, kLpBasic}, {kLpAtLower, kLpAtLower});
            workingSetFromLpSolution(c);
            EXPECT_EQ(values(s.ws.rowPosition, 2), k.rows);
        }
        s.qpMode = 0;
    });
}

TEST_F(StepTest, FixedVariableAndUnchangedWorkingSets) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        int32_t* kind = c->preVarBoundKinds;
        double* up = c->preVarUp;
        const double savedUp = up[0];
        // Kind and upper bound are changed together, so that x0 is fixed at its lower bound 1
        // without a contradiction.
        kind[0] = kVarFixed;
        up[0] = 1.0;
        s.qpMode = 0;
        std::fill(s.lpStep, s.lpStep + s.lpColumnCount, 0.0);
        lpStatuses(s, {kLpAtLower, kLpBasic, kLpBasic, kLpBasic}, {kLpBasic, kLpBasic});
        // Empties the old set, so that the first call finds a difference.
        std::fill(s.ws.boundSide, s.ws.boundSide + 4, 0);
        s.unchangedWorkingSetCount = 5;
        // The function returns the new count and the caller stores it; the next call builds on the
        // stored value. Here the 5 falls to 0 because x0 entered the set.
        s.unchangedWorkingSetCount = workingSetFromLpSolution(c);
        EXPECT_EQ(s.unchangedWorkingSetCount, 0);
        // -2 marks a fixed variable, apart from -1 for an ordinary lower bound. Its Jacobian entry
        // is +1 all the same.
        EXPECT_EQ(values(s.ws.boundSide, 4), (std::vector<int32_t>{-2, 0, 0, 0}));
        ASSERT_EQ(s.wsJacCount, 1);
        EXPECT_EQ(s.wsJacValues[0], 1.0);
        EXPECT_EQ(s.wsJacCols[0], 1);
        // The LP solution stays as it was, so two more calls find the same set and count 1, then
        // 2.
        for (int expected : {1, 2}) {
            s.unchangedWorkingSetCount = workingSetFromLpSolution(c);
            EXPECT_EQ(s.unchangedWorkingSetCount, expected);
        }
        // The inequality row moves to its lower side and enters the set, so the count starts again
        // from 0.
        s.lpBasisStatus[s.lpColumnCount + 1] = kLpAtLower;
        EXPECT_EQ(workingSetFromLpSolution(c), 0);
        kind[0] = kVarBoth;
        up[0] = savedUp;
    });
}

TEST_F(StepTest, InitialWorkingSetFromThePoint) {
    load();
    run([](TX_context* c, ActiveSetState& s) {
        // Every inequality row above 1e-4; x0 within 1e-4 of its lower bound.
        s.rowValue[1] = 1.0;
        const double x[] = {1.00005, 3.0, 3.0, 3.0};
        std::copy(x, x + 4, s.x);
        const int32_t nonbasic = initialWorkingSet(c);
        // The equality row is in although nothing here puts it at its bound; the inequality row at
        // 1.0 is far outside 1e-4.
        EXPECT_EQ(values(s.ws.rowPosition, 2), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(values(s.ws.boundSide, 4), (std::vector<int32_t>{-1, 0, 0, 0}));
        EXPECT_EQ(s.ws.wsCount, 2);
        // Step columns, elastic columns (three), then the rows.
        const int32_t columns = s.lpColumnCount;
        ASSERT_EQ(columns, 7);
        EXPECT_EQ(values(s.lpBasisStatus, columns + 2),
                  (std::vector<int32_t>{kLpAtLower, kLpBasic, kLpBasic, kLpBasic, kLpAtLower, kLpAtLower, kLpAtLower,
                                        kLpAtLower, kLpBasic}));
        // Nonbasic are x0, the three elastic columns and the equality row: 1 + 3 + 1 = 5.
        EXPECT_EQ(nonbasic, 5);
        // At the row's bound and the upper bounds of x1, x2: the working set fills up to n.
        s.rowValue[1] = 0.0;
        // x2 is 5e-5 from its upper bound and so counts as being on it.
        const double y[] = {1.0, 5.0, 4.99995, 3.0};
        std::copy(y, y + 4, s.x);
        initialWorkingSet(c);
        EXPECT_EQ(values(s.ws.rowPosition, 2), (std::vector<int32_t>{1, 2}));
        // Two rows and three bounds ask for four places, so x2 is left out.
        EXPECT_EQ(values(s.ws.boundSide, 4), (std::vector<int32_t>{-1, 1, 0, 0}));
    });
}

}  // namespace
}  // namespace activeset_test
