// The main loop of the active-set method on models loaded through the C API,
// with its step routines scripted (loop_script.h): which routines an
// iteration calls in which order, the ratio and acceptance rules, the
// rejection ladder, the end-of-iteration rules, the log, the new point and
// the hook, the crossover's end lines, failures and routines not built.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "loop_script.h"

namespace activeset_test {
namespace {

// Copies the range, so a comparison made later does not follow the state's own array when it
// changes.
std::vector<double> values(const double* a, int64_t count) { return std::vector<double>(a, a + count); }

// The iteration numbers of the log lines after the header: lines that start
// with the right-aligned eight-wide count and two blanks.
std::vector<int> loggedIterations(const std::string& out) {
    // An output without the header's dashes gives an empty list, so a run that logged nothing
    // fails the comparison with the expected numbers instead of matching by chance.
    std::vector<int> lines;
    size_t at = out.find("--------  --------------");
    if (at == std::string::npos) return lines;
    at = out.find('\n', at) + 1;
    while (at < out.size()) {
        // The last line may lack its newline: find then gives npos, min cuts it to the text's
        // size, and at = end + 1 ends the loop.
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string text = out.substr(at, end - at);
        const size_t digits = text.find_first_not_of(' ');
        // The size test comes first because compare(8, ...) throws on a text shorter than eight
        // characters. For six blanks, "10" and two blanks, digits is 6 and the first non-digit
        // after it is at 8, so substr(6, 2) gives 10. An all-blank line has digits = npos and
        // fails digits < 8.
        if (text.size() >= 10 && digits >= 1 && digits < 8 && text.compare(8, 2, "  ") == 0 &&
            text.find_first_not_of("0123456789", digits) == 8)
            lines.push_back(std::stoi(text.substr(digits, 8 - digits)));
        at = end + 1;
    }
    return lines;
}

// The search moves on by one character after each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// ---- the steps an iteration takes ----

struct TraceCase {
    const char* name;
    // Runs after the fixture is renewed and before TX_solve, so it can load the model, set
    // parameters and replace single step routines.
    std::function<void(LoopTest&)> setup;
    // Runs once TX_solve has returned 0 and reads the trace and the state the run left behind.
    std::function<void(LoopTest&)> check;
};

// Presolve and scaling are off so that the loop works on the model's own four variables and tests
// can compare its arrays with the model's numbers. In the cases below, algorithm 3 leads to LP
// iterations and algorithm 4 to iterations that start with a QP.
void loadHs71(LoopTest& t, int algorithm) {
    t.loadHs("HS71");
    t.setInt(TX_PARAM_PRESOLVE, 0);
    t.setInt(TX_PARAM_SCALE, 0);
    t.setInt(TX_PARAM_ALGORITHM, algorithm);
}

// The SQP method's QP: a step of 0.1 per variable that needed a Hessian shift,
// and an EQP step of 0.01 per variable.
void scriptQpAndEqp(LoopScript& loop) {
    loop.solveQpSubproblem = [](TX_context* c, int32_t) {
        ActiveSetState& s = *c->activeSet;
        // The whole step is cleared first, rows and one further entry included, because the next
        // line sets just the n variables; old numbers in the rest would otherwise pass for part of
        // this QP's solution.
        std::fill(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, 0.0);
        std::fill(s.lpStep, s.lpStep + s.sizes.n, 0.1);
        s.qpHessianShift = 1e-4;
        s.lpIterations = 1;
        return 0;
    };
    loop.computeEqpStep = [](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        std::fill(s.eqpStep, s.eqpStep + s.sizes.n, 0.01);
        // The norm has to agree with the step written above: n entries of 0.01 have the Euclidean
        // norm 0.01 * sqrt(n), which is 0.02 for the four variables of HS71.
        s.eqpStepNorm = 0.01 * std::sqrt(static_cast<double>(s.sizes.n));
        // Reports that the step could be formed; a case below sets this flag to 1 to drive the
        // loop into its fallback.
        s.eqpFactorFailed = 0;
        return 0;
    };
}

// Each case scripts one kind of iteration, solves, and compares the trace with the expected order.
// Routines that must not run are checked separately through their count, since an ordered list
// alone says nothing about extra calls.
TEST_F(LoopTest, StepsOfEachKindOfIteration) {
    const TraceCase cases[] = {
        {"an LP iteration accepted", [](LoopTest& t) { loadHs71(t, 3); },
         [](LoopTest& t) {
             // penaltyGradient stands in the list twice: one call comes before the least-squares
             // multipliers and another after countViolationChanges. Both positions are part of the
             // expected order.
             EXPECT_TRUE(t.loop.inOrder({"solveLpClp", "workingSetFromLpSolution", "actsetAssembleAug",
                                         "actsetFactorAug", "computeNormalStep", "markViolatedConstraints",
                                         "penaltyGradient", "computeLsqMultipliers", "actsetEvalH",
                                         "computeCauchyStep", "countViolationChanges", "penaltyGradient",
                                         "actsetHessVecAdd", "computeEqpStep", "computeTauEqp", "countEqpViolations",
                                         "eqpLineSearch", "composeFullStep", "predictedMeritReduction", "actsetEvalFC",
                                         "meritDirectionalDerivative", "actualMeritReduction", "actsetEvalGA",
                                         "acceptTrialPoint", "updateTrustRadii", "computeFinalMultipliers",
                                         "finishActiveSetSolve"}));
             const ActiveSetState& s = t.state();
             EXPECT_EQ(s.stepType, kStepFullEqp);
             EXPECT_EQ(s.reductionRatio, 1.0);
             EXPECT_EQ(s.majorIterations, 1);
             EXPECT_EQ(t.ctx->counters.iterations, 1);
             EXPECT_EQ(t.ctx->counters.minorIterations, 1);
         }},
        {"a linear program takes the LP step whatever the ratio",
         [](LoopTest& t) {
             ASSERT_EQ(loadWyndor(t.ctx), 0);
             t.setInt(TX_PARAM_PRESOLVE, 0);
             t.setInt(TX_PARAM_SCALE, 0);
             t.setInt(TX_PARAM_ALGORITHM, 3);
             // A negative actual reduction is a rise of the merit, which the ratio test would
             // refuse on a nonlinear problem.
             t.loop.actual = -5.0;
         },
         [](LoopTest& t) {
             EXPECT_TRUE(t.loop.inOrder({"solveLpClp", "workingSetFromLpSolution", "rowToUserMultipliers",
                                         "actsetEvalFC", "actualMeritReduction", "actsetEvalGA", "acceptTrialPoint"}));
             for (const char* absent : {"actsetAssembleAug", "computeNormalStep", "computeEqpStep",
                                        "predictedMeritReduction"})
                 EXPECT_EQ(t.loop.count(absent), 0u) << absent;
             const ActiveSetState& s = t.state();
             EXPECT_EQ(s.stepType, kStepCauchyOnly);
             // predictedMeritReduction is not called on this path, as the loop above checks, yet
             // the prediction must read 1.0. The ratio is then -5.0 / 1.0 = -5.0, and the step is
             // still taken: the solution read below is the LP's vertex (2, 6).
             EXPECT_EQ(s.predicted, 1.0);
             EXPECT_EQ(s.reductionRatio, -5.0);
             EXPECT_EQ(s.majorIterations, 1);
             double obj = 0.0, x[2];
             int status = 1;
             ASSERT_EQ(TX_get_solution(t.ctx, &status, &obj, x, nullptr), 0);
             EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{2, 6}));
         }},
        {"an unconstrained problem solves no LP",
         [](LoopTest& t) {
             ASSERT_EQ(loadQuadratic(t.ctx, false), 0);
             t.setInt(TX_PARAM_ALGORITHM, 3);
         },
         [](LoopTest& t) {
             // The initialisation's termination test, then the AUG system.
             ASSERT_GE(t.loop.trace.size(), 2u);
             EXPECT_EQ(t.loop.trace[1], "actsetAssembleAug");
             for (const char* absent : {"solveLpClp", "workingSetFromLpSolution", "computeNormalStep"})
                 EXPECT_EQ(t.loop.count(absent), 0u) << absent;
             EXPECT_EQ(t.state().lpStepNorm2, 0.0);
             EXPECT_EQ(t.state().majorIterations, 1);
         }},
        {"an SQP iteration takes its QP step with alpha = alphaMax",
         [](LoopTest& t) {
             loadHs71(t, 4);
             scriptQpAndEqp(t.loop);
             // A bound below 1 cuts the EQP step short. As eqpLineSearch does not run here, alpha
             // is this 0.6 itself, and the step type becomes kStepPartialEqp where the uncut step
             // of the first case gives kStepFullEqp.
             t.loop.computeTauEqp = [](TX_context*, const double*, const double*) { return 0.6; };
         },
         [](LoopTest& t) {
             EXPECT_TRUE(t.loop.inOrder({"userToRowMultipliers", "actsetEvalH", "actsetAssembleKKT",
                                         "solveQpSubproblem", "workingSetFromLpSolution", "actsetAssembleAug",
                                         "computeEqpStep", "computeTauEqp", "composeFullStep",
                                         "predictedMeritReduction", "actsetEvalFC", "acceptTrialPoint"}));
             for (const char* absent : {"solveLpClp", "computeNormalStep", "eqpLineSearch"})
                 EXPECT_EQ(t.loop.count(absent), 0u) << absent;
             const ActiveSetState& s = t.state();
             EXPECT_EQ(s.alphaMax, 0.6);
             EXPECT_EQ(s.alpha, 0.6);
             EXPECT_EQ(s.stepType, kStepPartialEqp);
             EXPECT_EQ(values(s.normalStep, 4), std::vector<double>(4, 0.1)) << "the QP step is the normal step";
         }},
        {"a QP step predicted to raise the merit is dropped before any evaluation",
         [](LoopTest& t) {
             loadHs71(t, 4);
             t.loop.predictedMeritReduction = [](TX_context* c, const double*, double* pred, int32_t* feasible) {
                 *pred = c->activeSet->qpMode ? -1e-6 : 1.0;
                 *feasible = 1;
                 return 0;
             };
             t.loop.solveQpSubproblem = [](TX_context* c, int32_t mode) {
                 // The count is already 1 inside the first call, because the trace is written
                 // before the script runs. numbers[0] thus holds the penalty parameter as the QP
                 // found it, taken before the next line overwrites it.
                 if (gLoop->count("solveQpSubproblem") == 1) gLoop->numbers.push_back(c->activeSet->penaltyParameter);
                 c->activeSet->penaltyParameter = 1e6;  // steering of the QP
                 return stand_in::solveQpSubproblem(c, mode);
             };
             t.loop.solveLpClp = [](TX_context* c) {
                 const ActiveSetState& s = *c->activeSet;
                 // Looks at the first LP only, the one that replaces the dropped QP. Its penalty
                 // parameter becomes numbers[1]; had the 1e6 set by the QP survived, the
                 // comparison in the check would fail.
                 if (gLoop->count("solveLpClp") == 1) {
                     EXPECT_EQ(s.redoLpAfterQp, 1);
                     EXPECT_EQ(s.qpMode, 0);
                     gLoop->numbers.push_back(s.penaltyParameter);
                 }
                 return activeset_body::solveLpClp(c);
             };
         },
         [](LoopTest& t) {
             const size_t lp = t.loop.first("solveLpClp");
             // Guards the comparisons below: without an LP in the trace they would say nothing
             // about the order.
             ASSERT_LT(lp, t.loop.trace.size());
             EXPECT_LT(t.loop.first("solveQpSubproblem"), lp);
             EXPECT_GT(t.loop.first("actsetEvalFC"), lp);
             EXPECT_EQ(t.loop.accepted, (std::vector<int>{1})) << "the QP iteration reached no end of iteration";
             EXPECT_EQ(t.state().minorIterations, 1);
             ASSERT_EQ(t.loop.numbers.size(), 2u);
             EXPECT_EQ(t.loop.numbers[1], t.loop.numbers[0]) << "nu of the iteration's start";
         }},
        {"a failed direct EQP step outside qpMode redoes the steps as an LP iteration",
         [](LoopTest& t) {
             loadHs71(t, 4);
             t.loop.workingSetFromLpSolution = [](TX_context* c) {
                 const int32_t unchanged = stand_in::workingSetFromLpSolution(c);
                 // Cleared after the working set is taken and before the EQP step, so the failure
                 // scripted below meets the loop outside qpMode although the iteration began with
                 // a QP.
                 c->activeSet->qpMode = 0;
                 return unchanged;
             };
             t.loop.computeEqpStep = [](TX_context* c) {
                 stand_in::computeEqpStep(c);
                 // Only the first EQP step fails. The second has to succeed so that the redone
                 // iteration can reach a trial point and its evaluation.
                 c->activeSet->eqpFactorFailed = gLoop->count("computeEqpStep") == 1 ? 1 : 0;
                 return 0;
             };
         },
         [](LoopTest& t) {
             EXPECT_TRUE(t.loop.inOrder({"computeEqpStep", "computeNormalStep", "markViolatedConstraints",
                                         "computeCauchyStep", "computeEqpStep", "eqpLineSearch", "actsetEvalFC"}));
             // The counts show what is redone: the direct path had skipped the normal step, so it
             // runs once; the EQP step runs twice; the working set taken before the failure is
             // kept and not computed again.
             EXPECT_EQ(t.loop.count("computeNormalStep"), 1u);
             EXPECT_EQ(t.loop.count("computeEqpStep"), 2u);
             EXPECT_EQ(t.loop.count("workingSetFromLpSolution"), 1u);
         }},
        {"a parametric start solves the LP again",
         [](LoopTest& t) {
             loadHs71(t, 3);
             t.setInt(TX_PARAM_ACT_PARAMETRIC, 2);
             t.loop.startParametricSearch = [](TX_context* c) {
                 ++c->activeSet->parametricCount;
                 // This flag asks the loop to go back to the LP. The check then finds a second
                 // working set, built from the LP solved again, and still a single parametric
                 // start.
                 c->activeSet->parametricContinue = 1;
             };
         },
         [](LoopTest& t) {
             EXPECT_TRUE(t.loop.inOrder({"computeCauchyStep", "startParametricSearch", "solveLpClp",
                                         "evalPenaltyModel", "workingSetFromLpSolution", "computeCauchyStep",
                                         "actsetEvalFC"}));
             EXPECT_EQ(t.loop.count("startParametricSearch"), 1u);
             EXPECT_EQ(t.loop.count("workingSetFromLpSolution"), 2u);
         }},
    };
    for (const TraceCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Without a renewed fixture, the replaced routines, the parameters and the trace of one
        // case would carry over into the next.
        fresh();
        k.setup(*this);
        EXPECT_EQ(TX_solve(ctx), 0);
        k.check(*this);
    }
}

// ---- ratio and acceptance rules ----

TEST_F(LoopTest, RatioRulesAcceptAtMostFiveZeroAndFiveNearSolutionSteps) {
    const struct {
        const char* name;
        double predicted, actual, step;
        bool nearSolution;
        // One flag per iteration, 1 for an accepted step. Five ones and a zero show the cap at
        // work: the sixth step of the same kind is refused. The negligible step is accepted all
        // six times, so neither cap applies to it.
        std::vector<int> accepted;
    } cases[] = {
        {"zero reductions count as ratio 1", 1e-16, -1e-16, 1e-3, false, {1, 1, 1, 1, 1, 0}},
        {"near the solution", 1.0, -1e-12, 1e-6, true, {1, 1, 1, 1, 1, 0}},
        {"a negligible step", 1.0, -1.0, 1e-17, false, {1, 1, 1, 1, 1, 1}},
        {"a rise of the merit", 1.0, -1.0, 1e-3, false, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        ASSERT_EQ(loadQuadratic(ctx, true), 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        // Far out of reach, so that the limit of six minor iterations ends each run whether its
        // steps are accepted or rejected.
        loop.majorLimit = 100;
        loop.minorLimit = 6;
        loop.predicted = k.predicted;
        loop.actual = k.actual;
        const double step = k.step;
        // Moves the first variable alone, so the length of the step is exactly the case's number,
        // in the Euclidean and in the maximum norm.
        loop.composeFullStep = [step](TX_context* c, double, double* d) {
            std::fill(d, d + c->activeSet->sizes.n, 0.0);
            d[0] = step;
        };
        if (k.nearSolution)
            loop.computeFinalMultipliers = [](TX_context* c) {
                // Set at the end of each iteration, so that the next one starts with both errors
                // at 1e-6 and counts as near the solution.
                c->activeSet->feasError = c->activeSet->optError = 1e-6;
                stand_in::computeFinalMultipliers(c);
            };
        // Declared inside the loop so that it starts true for each case. The script below holds it
        // by reference, which is valid because it lives until TX_solve has returned.
        bool first = true;
        loop.predictedMeritReduction = [&first, &k](TX_context* c, const double* d, double* p, int32_t* f) {
            // The first iteration starts near the solution too.
            if (first && k.nearSolution) c->activeSet->feasError = c->activeSet->optError = 1e-6;
            first = false;
            return stand_in::predictedMeritReduction(c, d, p, f);
        };
        EXPECT_EQ(TX_solve(ctx), 0);
        EXPECT_EQ(loop.accepted, k.accepted);
        // The bound 1e-15 singles out the first case, whose reductions are 1e-16. The negligible
        // step must leave both counters at 0, so it does not use up the acceptances of the other
        // two rules.
        EXPECT_EQ(state().zeroReductionAcceptances, k.predicted < 1e-15 ? 5 : 0);
        EXPECT_EQ(state().nearSolutionAcceptances, k.nearSolution ? 5 : 0);
    }
}

// ---- the rejection ladder ----

TEST_F(LoopTest, RejectionLadderInOrder) {
    const struct {
        const char* name;
        bool socFails;
        // The types of the trial steps in the order they are tried, QP iteration first. Without a
        // correction both entries of type 3 disappear and the rest keeps its order.
        std::vector<int> stepTypes;
    } cases[] = {
        // QP iteration: EQP step, QP step alone, correction, two backtracking
        // trials; then the LP iteration: its step and its correction.
        {"every rung", false, {1, 5, 3, 6, 6, 1, 3}},
        {"a correction that cannot be formed", true, {1, 5, 6, 6, 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        loadHs71(*this, 4);
        // Two trials give the two entries of type 6 in the expected list.
        setInt(TX_PARAM_LINESEARCH_MAXTRIALS, 2);
        scriptQpAndEqp(loop);
        // Each trial raises the merit, so no rung is accepted and the ladder is walked to its end.
        loop.actual = -1.0;
        loop.minorLimit = 1;
        double startNu = 0.0;
        // Copied before the member is replaced: the new function calls this copy, whereas a call
        // through the member would be a call of itself.
        const auto qp = loop.solveQpSubproblem;
        loop.solveQpSubproblem = [&startNu, qp](TX_context* c, int32_t mode) {
            startNu = c->activeSet->penaltyAtIterationStart;
            // Stands for a QP that changed the penalty parameter. The LP after the rejection must
            // see the value of the iteration's start, not this one.
            c->activeSet->penaltyParameter = 1e6;
            return qp(c, mode);
        };
        double lpNu = 0.0;
        loop.solveLpClp = [&lpNu](TX_context* c) {
            // Zero marks a value not yet taken, so only the first LP is recorded. This works
            // because the parameter is positive, which the check on startNu confirms for the value
            // it is compared with.
            if (lpNu == 0.0) lpNu = c->activeSet->penaltyParameter;
            return activeset_body::solveLpClp(c);
        };
        if (k.socFails) {
            // A nonzero return says that there is no correction, and the loop must go on to
            // backtracking without evaluating a trial for it.
            loop.computeSocStep = [](TX_context*) { return 1; };
        } else {
            loop.computeSocStep = [](TX_context* c) {
                // Small against the QP step of 0.1, so that the corrected trial, 0.1 + 0.001 =
                // 0.101, can be told apart from the trial before it.
                std::fill(c->activeSet->socStep, c->activeSet->socStep + c->activeSet->sizes.n, 1e-3);
                return 0;
            };
        }
        // How far the first variable's trial point lies from x.
        loop.actsetEvalFC = [](TX_context* c, const double* x, double* f, double* r) {
            gLoop->numbers.push_back(c->activeSet->xTrial[0] - c->activeSet->x[0]);
            return stand_in::actsetEvalFC(c, x, f, r);
        };
        EXPECT_EQ(TX_solve(ctx), 0);
        EXPECT_EQ(loop.stepTypes, k.stepTypes);
        if (!k.socFails) {
            // The correction moves the trial of the QP step alone (0.1).
            ASSERT_EQ(loop.numbers.size(), 7u);
            EXPECT_NEAR(loop.numbers[1], 0.1, 1e-12);
            EXPECT_NEAR(loop.numbers[2], 0.101, 1e-12);
            EXPECT_NEAR(loop.numbers[3], 0.05, 1e-12) << "half the QP step";
        }
        EXPECT_EQ(loop.count("reduceMeritStep"), 2u);
        // Nothing was accepted in either iteration, so the trial point never became the iterate.
        EXPECT_EQ(loop.count("acceptTrialPoint"), 0u);
        EXPECT_EQ(loop.accepted, (std::vector<int>{0})) << "the QP iteration went straight to the LP";
        EXPECT_GT(startNu, 0.0);
        EXPECT_EQ(lpNu, startNu) << "the rejected QP iteration gave back its nu";
    }
}

TEST_F(LoopTest, EvaluationLimitEndsARejectionWithTheCurrentIterate) {
    for (const bool feasible : {false, true}) {
        SCOPED_TRACE(feasible);
        fresh();
        loadHs71(*this, 3);
        loop.actual = -1.0;
        loop.actsetEvalFC = [feasible](TX_context* c, const double* x, double* f, double* r) {
            const int rc = stand_in::actsetEvalFC(c, x, f, r);
            // Lowers the limit to the count just reached, after the evaluation has been counted.
            // The first rejected trial therefore already meets it, before any other rung of the
            // ladder is tried.
            c->options.maxfevals = c->counters.funcEvals;
            // Decides between the two return codes: the same limit ends with one code from a
            // feasible iterate and with another from an infeasible one.
            c->activeSet->iterateFeasible = feasible;
            return rc;
        };
        EXPECT_EQ(TX_solve(ctx), feasible ? TX_RC_EVALLIMIT_FEAS : TX_RC_EVALLIMIT_INFEAS);
        EXPECT_EQ(loop.stepTypes.size(), 1u);
        EXPECT_EQ(loop.count("computeSocStep"), 0u) << "the limit comes first";
        EXPECT_EQ(loop.trace.back(), "finishActiveSetSolve");
        double obj = 0.0, x[4];
        int status = 0;
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, nullptr), 0);
        // The start point of HS71: the rejected trial must not leak into the solution. Its
        // objective is 1 * 1 * (1 + 5 + 5) + 5 = 16.
        EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 5, 5, 1}));
        EXPECT_EQ(obj, 16.0) << "not the trial's 15";
    }
}

// ---- the rules of the iteration's end ----

TEST_F(LoopTest, APenaltyChangeRestartsBothRadii) {
    loadHs71(*this, 3);
    // The restarted radii can be seen only in a second iteration.
    loop.majorLimit = 2;
    loop.updatePenaltyParameter = [](TX_context* c) {
        c->activeSet->penaltyIncreaseFlag = 1;
        return 1;
    };
    std::vector<double> radii;
    loop.workingSetFromLpSolution = [&radii](TX_context* c) {
        const ActiveSetState& s = *c->activeSet;
        // Three numbers per iteration, so entries 0 to 2 belong to the first and 3 to 5 to the
        // second, the one after the penalty change.
        radii.insert(radii.end(), {s.trustRadius, s.lpTrustRadius, static_cast<double>(s.penaltyIncreaseFlag)});
        return stand_in::workingSetFromLpSolution(c);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(radii.size(), 6u);
    EXPECT_EQ(radii[3], 1.0);
    // The LP radius is 0.8 divided by the square root of the number of variables, 0.8 / 2 = 0.4
    // for HS71. The flag next to it is back at 0, so one change causes one restart of the radii.
    EXPECT_EQ(radii[4], 0.8 / std::sqrt(4.0));
    EXPECT_EQ(radii[5], 0.0);
}

TEST_F(LoopTest, InfeasibleRestartAfterAnInfeasibleEnd) {
    const struct {
        const char* name;
        // The first row restarts, and each later row changes one entry of it: two other infeasible
        // codes still restart, while a feasible code, a small error, no restarts left, convexity
        // or linear constraints each prevent it.
        int code;
        double feasError;
        int restarts;
        bool convex, linear;
        bool restart;
    } cases[] = {
        {"locally infeasible", TX_RC_LOCALLY_INFEASIBLE, 1.0, 3, false, false, true},
        {"small step while infeasible", TX_RC_INFEAS_STEP_SMALL, 1.0, 3, false, false, true},
        {"stalled while infeasible", TX_RC_INFEAS_STALLED, 1.0, 3, false, false, true},
        {"a feasible end", TX_RC_FEAS_STEP_SMALL, 1.0, 3, false, false, false},
        {"nearly feasible", TX_RC_LOCALLY_INFEASIBLE, 1e-5, 3, false, false, false},
        {"no restarts left", TX_RC_LOCALLY_INFEASIBLE, 1.0, 0, false, false, false},
        {"a convex problem", TX_RC_LOCALLY_INFEASIBLE, 1.0, 3, true, false, false},
        {"linear constraints", TX_RC_LOCALLY_INFEASIBLE, 1.0, 3, false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        loadHs71(*this, 3);
        setInt(TX_PARAM_RESTARTS, k.restarts);
        loop.computeFinalMultipliers = [&k](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            gLoop->accepted.push_back(s.stepAccepted);
            c->work.statusWord = kStatusFinished;
            // The status word ends each iteration, but only the first carries the case's code. A
            // restart thus leads to a second iteration that ends with 0; without one the run stops
            // after the first and returns the code.
            c->work.returnCode = s.minorIterations == 1 ? k.code : 0;
            s.feasError = k.feasError;
            c->problemClass.convexity = k.convex ? 1 : -1;
            c->problemClass.linearlyConstrained = k.linear;
        };
        EXPECT_EQ(TX_solve(ctx), k.restart ? 0 : k.code);
        EXPECT_EQ(loop.count("restartActiveSet"), k.restart ? 1u : 0u);
        EXPECT_EQ(state().minorIterations, k.restart ? 2 : 1);
    }
}

TEST_F(LoopTest, StalledInfeasibleRestartAfterAnAcceptedStep) {
    const struct {
        const char* name;
        int feasible, linearlyFeasible;
        // A restart needs either no possible reduction of the infeasibility or a tiny LP radius:
        // with a reduction of 1.0 left, the radius 1e-6 restarts and the radius 1.0 does not. The
        // last row restarts from a feasible iterate too, because restarts_maxit has been reached.
        double feasError, bestReduction, lpRadius;
        int restartsMaxit;
        bool restart;
    } cases[] = {
        {"stalled", 0, 0, 1.0, 0.0, 1.0, 0, true},
        {"a radius gone to nothing", 0, 0, 1.0, 1.0, 1e-6, 0, true},
        {"a feasible iterate", 1, 0, 1.0, 0.0, 1.0, 0, false},
        {"a linearly feasible step", 0, 1, 1.0, 0.0, 1.0, 0, false},
        {"a small infeasibility", 0, 0, 0.05, 0.0, 1.0, 0, false},
        {"progress still possible", 0, 0, 1.0, 1.0, 1.0, 0, false},
        {"restarts_maxit reached", 1, 0, 1.0, 0.0, 1.0, 1, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        loadHs71(*this, 3);
        setInt(TX_PARAM_RESTARTS, 3);
        setInt(TX_PARAM_RESTARTS_MAXIT, k.restartsMaxit);
        // The second accepted step ends the run, so at most the first can lead to a restart and
        // the expected count is 1.
        loop.majorLimit = 2;
        loop.computeFinalMultipliers = [&k](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            // Called before the assignments, so that the case's numbers are the ones the rules at
            // the iteration's end read.
            stand_in::computeFinalMultipliers(c);
            s.iterateFeasible = k.feasible;
            s.lpStepLinearFeasible = k.linearlyFeasible;
            s.feasError = k.feasError;
            s.bestInfeasibilityReduction = k.bestReduction;
            s.currentInfeasibility = 0.0;
            s.lpTrustRadius = k.lpRadius;
            c->problemClass.convexity = -1;
        };
        EXPECT_EQ(TX_solve(ctx), 0);
        EXPECT_EQ(loop.count("restartActiveSet"), k.restart ? 1u : 0u);
        if (k.restart) {
            // The reset has to follow the restart directly, before another step routine can run
            // with the old mode.
            EXPECT_EQ(loop.trace[loop.first("restartActiveSet") + 1], "resetEqpMode");
        }
        // A restart does not set back the count of accepted steps: both kinds of case end at 2.
        EXPECT_EQ(state().majorIterations, 2);
    }
}

// ---- new point and the multistart hook ----

struct HookCall {
    // Copies, because the loop goes on changing its arrays after the hook returns; lambda has one
    // entry per variable and one per constraint.
    std::vector<double> x, lambda;
    int32_t statusWord;
};
// The hook is a plain function pointer and cannot capture the test's vector, so it finds it here.
// Set for the length of one solve and cleared afterwards, since the vector is a local of the test.
std::vector<HookCall>* gHookCalls = nullptr;

void recordHook(TX_context* ctx, const double* x, const double* lambda, void*) {
    gHookCalls->push_back({std::vector<double>(x, x + ctx->app_n),
                           std::vector<double>(lambda, lambda + ctx->app_n + ctx->app_m), ctx->work.statusWord});
}

// Needs only to be registered and does nothing itself: the tests below script the loop's
// activeSetNewPoint and observe the calls there.
int hostNewPoint(TX_context*, const double*, const double*, void*) { return 0; }

TEST_F(LoopTest, NewPointAfterEachAcceptedStepAndTheHookEveryIteration) {
    loadHs71(*this, 3);
    ASSERT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MAXIMIZE), 0);
    ASSERT_EQ(TX_set_newpt_callback(ctx, &hostNewPoint, nullptr), 0);
    loop.majorLimit = 2;
    // The second iteration's trials all raise the merit.
    loop.actualMeritReduction = [](TX_context* c, double, double, double, const double*, const double*) {
        // The minor count is still 0 during the first iteration, so the value 1 means the second.
        // Its trials are all refused, which gives the flags 1, 0, 1, and the second accepted step
        // meets the major limit.
        return c->activeSet->minorIterations == 1 ? -1.0 : 1.0;
    };
    // The Hessian evaluation translates the row multipliers: 1, 2, ... in
    // the internal problem's layout.
    loop.actsetEvalH = [](TX_context* c, int32_t, int32_t, const double*, const double*) {
        ActiveSetState& s = *c->activeSet;
        // HS71 has four variables and two constraints, so the entries are 1 to 6, and the expected
        // host values are -1 to -6. Distinct numbers show a wrong order as well as a wrong sign.
        for (int32_t k = 0; k < s.sizes.m + s.sizes.n; ++k) s.unsubstitutedMultipliers[k] = k + 1;
        return 0;
    };
    std::vector<int32_t> newPointStatus;
    loop.activeSetNewPoint = [&newPointStatus](TX_context* c) {
        // The status word must already announce the new point while the routine runs. Two entries
        // for three iterations show that the rejected one gives none.
        newPointStatus.push_back(c->work.statusWord);
        return 0;
    };
    std::vector<HookCall> calls;
    gHookCalls = &calls;
    ctx->iterationHook = &recordHook;
    EXPECT_EQ(TX_solve(ctx), 0);
    gHookCalls = nullptr;

    EXPECT_EQ(loop.accepted, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(newPointStatus, (std::vector<int32_t>{kStatusNewPoint, kStatusNewPoint}));
    ASSERT_EQ(calls.size(), 3u) << "once per iteration";
    // The host maximises: its multipliers have the other sign.
    const std::vector<double> hostLambda = {-1, -2, -3, -4, -5, -6};
    for (const HookCall& call : calls) {
        EXPECT_NE(call.statusWord, kStatusNewPoint) << "restored after the new point";
        EXPECT_EQ(call.lambda, hostLambda);
    }
    EXPECT_EQ(calls[0].x, calls[1].x) << "a rejected step leaves x";
    EXPECT_NE(calls[1].x, calls[2].x);
    EXPECT_EQ(calls[2].x, values(state().x, 4));
    // The multipliers the run leaves are mapped once, not once more per hook call.
    double obj = 0.0, lambda[6];
    int status = 1;
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, nullptr, lambda), 0);
    // The sign shows how often the mapping ran: one pass turns 1 into -1, a second pass would turn
    // it back into 1.
    EXPECT_EQ(std::vector<double>(lambda, lambda + 6), hostLambda);
}

TEST_F(LoopTest, ANewPointThatAsksToStopEndsTheRun) {
    loadHs71(*this, 3);
    ASSERT_EQ(TX_set_newpt_callback(ctx, &hostNewPoint, nullptr), 0);
    // Leaves room for more iterations, so that the single new point below is due to the stop and
    // not to the limit.
    loop.majorLimit = 5;
    loop.activeSetNewPoint = [](TX_context* c) {
        // The code and the status word are both set before the nonzero return; TX_solve must hand
        // this code on unchanged, and only the finishing routine may still run.
        c->work.returnCode = TX_RC_USER_STOP;
        c->work.statusWord = kStatusFinished;
        return 1;
    };
    EXPECT_EQ(TX_solve(ctx), TX_RC_USER_STOP);
    EXPECT_EQ(loop.count("activeSetNewPoint"), 1u);
    EXPECT_EQ(loop.trace.back(), "finishActiveSetSolve");
    EXPECT_EQ(loop.trace[loop.trace.size() - 2], "activeSetNewPoint");
}

// ---- the log ----

TEST_F(LoopTest, LogLinesByOutlev) {
    const struct {
        int outlev, majorLimit;
        std::vector<double> reductions;
        // At level 2 every tenth iteration is logged and the last one as well: 23 adds a line of
        // its own, while 20 is already a tenth and must not appear twice. At level 3 each accepted
        // step gets a line; the rejected one in the middle adds none, so three iterations after
        // the start give 0, 1, 2.
        std::vector<int> lines;
    } cases[] = {
        {2, 23, {1.0}, {0, 10, 20, 23}},
        {2, 20, {1.0}, {0, 10, 20}},
        {3, 2, {1.0, -1.0, 1.0}, {0, 1, 2}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.outlev * 100 + k.majorLimit);
        fresh();
        ASSERT_EQ(loadQuadratic(ctx, true), 0);
        setInt(TX_PARAM_ALGORITHM, 3);
        setInt(TX_PARAM_OUTLEV, k.outlev);
        loop.majorLimit = k.majorLimit;
        // By iteration.
        const std::vector<double> reductions = k.reductions;
        loop.actualMeritReduction = [reductions](TX_context* c, double, double, double, const double*,
                                                 const double*) {
            // Iterations beyond the list reuse its last entry: with the single entry 1.0,
            // iteration 7 reads index min(7, 0) = 0, so each step is accepted.
            return reductions[std::min(static_cast<size_t>(c->activeSet->minorIterations), reductions.size() - 1)];
        };
        EXPECT_EQ(TX_solve(ctx), 0);
        EXPECT_EQ(loggedIterations(puts.take()), k.lines);
    }
}

// ---- crossover ----

// HS35's crossover after an interior-point run that ended at the optimum.
void crossoverFromTheOptimum(LoopTest& t, int maxcrossit) {
    // Static because its address is handed to the scripted barrier run and has to stay valid after
    // this function returns.
    static const int kSolved = 0;
    t.loadHs("HS35");
    t.setInt(TX_PARAM_PRESOLVE, 0);
    t.setInt(TX_PARAM_ALGORITHM, 1);
    t.setInt(TX_PARAM_BAR_MAXCROSSIT, maxcrossit);
    t.setInt(TX_PARAM_OUTLEV, 2);
    t.barrierEndsAtHs35Optimum(&kSolved);
}

TEST_F(LoopTest, CrossoverEndLines) {
    const struct {
        // The crossover iteration at which the script gives up. Failing at 1 of 3 gives the plain
        // line; failing at the limit names the limit, with "iterations" for 3 and "iteration" for
        // 1.
        int maxcrossit, failAt;
        const char* line;
    } cases[] = {
        {3, 1, "Crossover mode unable to improve solution.\n"},
        {3, 3, "Crossover mode unable to improve solution within 3 iterations.\n"},
        {1, 1, "Crossover mode unable to improve solution within 1 iteration.\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        fresh();
        crossoverFromTheOptimum(*this, k.maxcrossit);
        // Every trial raises the merit: only bar_maxcrossit 1 accepts it.
        loop.actual = k.maxcrossit <= 1 ? -1.0 : 1.0;
        const int failAt = k.failAt;
        loop.computeFinalMultipliers = [failAt](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            gLoop->accepted.push_back(s.stepAccepted);
            // Returns before the status word is set, so the loop carries on until the chosen
            // iteration.
            if (s.crossoverIterations < failAt) return;
            s.crossoverFailed = 1;
            c->work.statusWord = kStatusFinished;
        };
        // A failed crossover is not a failed solve: the barrier run had ended at the optimum, and
        // the return code stays 0.
        EXPECT_EQ(TX_solve(ctx), 0);
        const std::string out = puts.take();
        // Searches for the part common to all three lines, so a second line with another ending
        // would be noticed too.
        EXPECT_EQ(occurrences(out, "Crossover mode unable to improve solution"), 1u) << out;
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        EXPECT_EQ(state().crossoverIterations, k.failAt);
        // The crossover accepts each step although the scripted reductions differ in sign between
        // the cases.
        EXPECT_EQ(loop.accepted, std::vector<int>(static_cast<size_t>(k.failAt), 1));
        if (k.maxcrossit <= 1) {
            // The residual mode solves no LP.
            EXPECT_EQ(state().eqpUsesResiduals, 1);
            EXPECT_EQ(loop.count("solveLpClp"), 0u);
        }
    }
}

// ---- failures and routines not built ----

TEST_F(LoopTest, AFailingEvaluationEndsTheRunWithItsCode) {
    const struct {
        const char* routine;
        int code;
    } cases[] = {
        {"actsetEvalFC", TX_RC_CALLBACK_ERROR},  {"actsetEvalGA", TX_RC_EVAL_ERROR},
        {"actsetEvalH", TX_RC_USER_STOP},        {"actsetHessVecAdd", TX_RC_CALLBACK_ERROR},
        {"computeCauchyStep", TX_RC_USER_STOP},  {"predictedMeritReduction", TX_RC_CALLBACK_ERROR},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.routine);
        fresh();
        loadHs71(*this, 3);
        const std::string routine = k.routine;
        // Makes the named routine return the code. The cases spread over evaluations and computed
        // steps, since each call in the loop has to pass a failure on.
        failWith(loop, routine, k.code);
        EXPECT_EQ(TX_solve(ctx), k.code);
        ASSERT_GE(loop.trace.size(), 2u);
        // The last entry but one must be the failing routine, so the finishing routine is the only
        // call after it; the size check above keeps the index valid.
        EXPECT_EQ(loop.trace[loop.trace.size() - 2], routine) << "nothing runs after the failure";
        EXPECT_EQ(loop.trace.back(), "finishActiveSetSolve");
    }

    // A run that has ended does nothing more.
    const size_t calls = loop.trace.size();
    // The loop is called directly here, without TX_solve, so the scripted routines have to be
    // installed by hand and removed again. With the status word already at finished, the trace
    // must not grow, not even by finishActiveSetSolve.
    setActiveSetStepHooks(ctx, &kLoopHooks);
    ctx->work.statusWord = kStatusFinished;
    activeSetLoop(ctx);
    setActiveSetStepHooks(ctx, nullptr);
    EXPECT_EQ(loop.trace.size(), calls);
}

// ---- mixed-integer SQP iterations (reached through the integer entry point
// only: the continuous model stands for a relaxation here) ----

TEST_F(LoopTest, MixedIntegerSqpEntryAndAbandonedQps) {
    // Takes the place of the script's active-set entry: it marks the problem as having integer
    // variables before runActiveSet starts, and installs the scripted steps only for the length of
    // that call.
    const auto misqp = [](TX_context* c) {
        c->problemClass.hasIntegerVars = 1;
        setActiveSetStepHooks(c, &kLoopHooks);
        runActiveSet(c);
        setActiveSetStepHooks(c, nullptr);
    };
    // Ends the run without touching the return code, so the code the loop chose is what TX_solve
    // reports.
    const auto plainFinish = [](TX_context* c) {
        closeActiveSetDebugFiles(c);
        c->work.statusWord = kStatusFinished;
    };

    // A feasible start is an incumbent: mip_terminate 1 ends at once.
    loadHs("HS35");
    setInt(TX_PARAM_ALGORITHM, 4);
    setInt(TX_PARAM_MIP_TERMINATE, 1);
    script.activeSet = misqp;
    loop.finishActiveSetSolve = plainFinish;
    EXPECT_EQ(TX_solve(ctx), TX_RC_MIP_FIRST_FEAS);
    EXPECT_TRUE(loop.inOrder({"roundIntegerVariables", "updateMisqpIncumbent", "printMisqpIterLine",
                              "finishActiveSetSolve"}));
    // The run ended on the start point itself, before a first QP.
    EXPECT_EQ(loop.count("solveQpSubproblem"), 0u);

    // A QP predicted to raise the merit: the iteration still ends, so that
    // the radii shrink before the same QP comes again.
    fresh();
    loadHs71(*this, 4);
    script.activeSet = misqp;
    loop.finishActiveSetSolve = plainFinish;
    // Each QP step is predicted to raise the merit, so it is dropped without a trial evaluation,
    // as the last check confirms.
    loop.predicted = -1.0;
    loop.minorLimit = 3;
    loop.solveQpSubproblem = [](TX_context* c, int32_t mode) {
        // A stop for a loop that keeps repeating the same QP without ending an iteration: three
        // calls are enough for the limit of three, and beyond twenty the run ends with an error
        // code instead of hanging.
        if (gLoop->count("solveQpSubproblem") > 20) {
            c->work.returnCode = TX_RC_INTERNAL_ERROR;
            c->work.statusWord = kStatusFinished;
        }
        return stand_in::solveQpSubproblem(c, mode);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    // Three iterations ended, none with an accepted step, and each updated the radii. The
    // continuous method instead redoes a dropped QP as an LP within the same iteration.
    EXPECT_EQ(loop.accepted, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(loop.count("updateTrustRadii"), 3u);
    EXPECT_EQ(loop.count("actsetEvalFC"), 0u);
}

}  // namespace
}  // namespace activeset_test
