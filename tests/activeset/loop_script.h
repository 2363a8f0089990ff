// A scripted active-set method for the tests of its main loop: every step
// routine of the list goes through one trampoline that records its name and
// runs the test's override, else a small stand-in that keeps the run going
// (or, for the LP back ends, the QP seam and the working-set starts, the
// built-in body). The stand-ins move x to the trial point on acceptance and
// end the run once `majorLimit` steps were accepted or `minorLimit`
// iterations made.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "activeset/activeset_steps.h"
#include "activeset_fixture.h"
#include "linalg/blas.h"

namespace activeset_test {

struct LoopScript {
// Each entry of the step list becomes one std::function member with that step's own signature, so
// an override with different parameter types does not compile.
#define ACTSET_STEP(ret, name, field, params, args) std::function<ret params> field;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
    // One name per call through a trampoline, pushed before the body runs. An override that calls
    // a stand_in or activeset_body routine directly adds no entry for it.
    std::vector<std::string> trace;
    int majorLimit = 1;
    int minorLimit = 50;
    int endCode = 0;
    // Together these two set the merit ratio of a trial step: 1.0 and 1.0 give a ratio of 1. They
    // have no effect once the matching reduction step is overridden or built in.
    double predicted = 1.0;
    double actual = 1.0;
    // Per finished iteration: stepAccepted, and stepType at each trial evaluation.
    std::vector<int> accepted;
    std::vector<int> stepTypes;
    std::vector<double> numbers;  // whatever a case records

    size_t count(const std::string& name) const { return std::count(trace.begin(), trace.end(), name); }
    // Index of the first entry at or after `from`, or trace.size() when there is none. For the
    // trace a, b, a: first("a", 1) is 2 and first("c") is 3.
    size_t first(const std::string& name, size_t from = 0) const {
        auto it = std::find(trace.begin() + static_cast<std::ptrdiff_t>(std::min(from, trace.size())), trace.end(),
                            name);
        return static_cast<size_t>(it - trace.begin());
    }
    // The names occur in this order (others may come between).
    bool inOrder(std::initializer_list<const char*> names) const {
        size_t at = 0;
        for (const char* name : names) {
            // Taking the earliest match each time is enough: it leaves the longest tail for the
            // names that follow.
            at = first(name, at);
            if (at == trace.size()) return false;
            // Steps past the match, so a name listed twice needs two separate calls. For the trace
            // a, b, a, the list {a, a} holds (0, then 2) while {b, b} does not.
            ++at;
        }
        return true;
    }
};

// Non-owning. The hooks are plain function pointers and can't capture a script, so it has to be
// set before a scripted run starts.
inline LoopScript* gLoop = nullptr;

namespace stand_in {

inline ActiveSetState& st(TX_context* ctx) { return *ctx->activeSet; }
inline int32_t nOf(TX_context* ctx) { return st(ctx).sizes.n; }
inline int32_t rowsOf(TX_context* ctx) { return st(ctx).sizes.rowCount; }

// Reports an objective 1 below the current one and unchanged row values, whatever the trial point
// is.
inline int actsetEvalFC(TX_context* ctx, const double*, double* f, double* rowValues) {
    ++ctx->counters.funcEvals;
    gLoop->stepTypes.push_back(st(ctx).stepType);
    *f = st(ctx).objValue - 1.0;
    std::copy(st(ctx).rowValue, st(ctx).rowValue + rowsOf(ctx), rowValues);
    return 0;
}
// Writes nothing: the gradient and row Jacobian stay as they were before the call, even after x
// has moved.
inline int actsetEvalGA(TX_context*, const double*) { return 0; }
inline int actsetEvalH(TX_context*, int32_t, int32_t, const double*, const double*) { return 0; }
inline int actsetHessVec(TX_context* ctx, int32_t, int32_t, int64_t, const double*, const int32_t*, const int64_t*,
                         const int32_t*, const double*, const double*, const double*, double* y) {
    std::fill(y, y + nOf(ctx), 0.0);
    return 0;
}
// The sum H v + z with H = 0, in line with the zero product of actsetHessVec.
inline int actsetHessVecAdd(TX_context* ctx, const double*, const double* z, double* y) {
    std::copy(z, z + nOf(ctx), y);
    return 0;
}
using activeset_body::storedHessVec;
inline void penaltyGradient(TX_context* ctx, const double* g, const int32_t*, double, double* out) {
    std::copy(g, g + nOf(ctx), out);
}
inline void computeLsqMultipliers(TX_context* ctx, const double*, double, double* rowMultipliers, double* norm) {
    std::fill(rowMultipliers, rowMultipliers + rowsOf(ctx) + nOf(ctx), 0.0);
    *norm = 0.0;
}
inline void rowToUserMultipliers(TX_context* ctx, const double*, int32_t, const double*, double* user,
                                 double* unsubstituted, double* lpBased) {
    // Host multipliers run per constraint, then per variable, so the length is m + n and not
    // rowCount + n: a range constraint has two rows but one multiplier.
    const int64_t count = static_cast<int64_t>(st(ctx).sizes.m) + nOf(ctx);
    for (double* a : {user, unsubstituted, lpBased}) std::fill(a, a + count, 0.0);
}
inline void userToRowMultipliers(TX_context* ctx, const double*, double* rowMultipliers) {
    std::fill(rowMultipliers, rowMultipliers + rowsOf(ctx) + nOf(ctx), 0.0);
}
inline void actsetAssembleAug(TX_context*, int32_t) {}
inline void actsetFactorAug(TX_context*, int32_t) {}
inline void actsetAssembleKKT(TX_context*, double, int32_t, int32_t) {}
inline void actsetFactorKKT(TX_context*) {}
// Leaves the right-hand side untouched, so the caller reads it back as the solution. The same
// holds for actsetSolveKKT.
inline void actsetSolveAug(TX_context*, double*, int32_t) {}
inline void actsetSolveKKT(TX_context*, double*, int32_t) {}
inline void actsetDenseQRFactor(TX_context*) {}
// The EQP point is the Cauchy point, so that the full step is dC whatever alpha.
inline int computeEqpStep(TX_context* ctx) {
    ActiveSetState& s = st(ctx);
    std::copy(s.cauchyStep, s.cauchyStep + nOf(ctx), s.eqpStep);
    s.eqpStepNorm = blasDnrm2(ctx, nOf(ctx), s.eqpStep, 1);
    s.eqpFactorFailed = 0;
    return 0;
}
inline double computeTauEqp(TX_context*, const double*, const double*) { return 1.0; }
inline int eqpLineSearch(TX_context* ctx, double* alpha) {
    *alpha = st(ctx).eqpStartStep;
    return 0;
}
inline int eqpBacktrackSearch(TX_context*, int32_t, const double*, const double*, double startStep, double,
                              double* step, double* modelValue, double* linearValue) {
    *step = startStep;
    *modelValue = *linearValue = 0.0;
    return 0;
}
inline int eqpProjectedSearch(TX_context*, double* alpha) {
    *alpha = 1.0;
    return 0;
}
inline double reduceMeritStep(TX_context*, double, double, double) { return 0.5; }
inline double maxPenalizedLinearViolation(TX_context*, const double*) { return 0.0; }
inline double integerStepNorm(TX_context*, const double*) { return 0.0; }
// Marks no row as violated, which fits penaltyGradient returning g without any penalty term.
inline void markViolatedConstraints(TX_context* ctx, double, const double*, int32_t* sigma) {
    std::fill(sigma, sigma + rowsOf(ctx), 0);
}
inline int32_t countViolationChanges(TX_context*, const int32_t*, const double*) { return 0; }
inline int evalPenaltyModel(TX_context*, const double*, double* linearValue, double* quadraticValue,
                            double* violation) {
    *linearValue = *quadraticValue = *violation = 0.0;
    return 0;
}
inline int predictedMeritReduction(TX_context*, const double*, double* predicted, int32_t* linearlyFeasible) {
    *predicted = gLoop->predicted;
    *linearlyFeasible = 1;
    return 0;
}
inline double actualMeritReduction(TX_context*, double, double, double, const double*, const double*) {
    return gLoop->actual;
}
// A fixed negative slope, so the direction counts as one of descent.
inline double meritDirectionalDerivative(TX_context*, double, const double*, double*) { return -1.0; }
inline void computeNormalStep(TX_context* ctx) {
    std::fill(st(ctx).normalStep, st(ctx).normalStep + nOf(ctx), 0.0);
    st(ctx).normalStepNorm = 0.0;
}
inline int computeCauchyStep(TX_context* ctx) {
    ActiveSetState& s = st(ctx);
    s.cauchyStepLength = 1.0;
    // Takes the whole LP step, in keeping with the step length of 1. Only the first n entries are
    // copied, because the elastic columns follow them in lpStep.
    std::copy(s.lpStep, s.lpStep + nOf(ctx), s.cauchyStep);
    return 0;
}
inline void startParametricSearch(TX_context* ctx) { st(ctx).parametricContinue = 0; }
// With residuals the step is alpha times the sum of EQP and normal steps; otherwise it starts at
// the Cauchy step and moves along eqpDirection. For alpha 0.5, eqpStep 4 and normalStep 1 give
// 2.5, while cauchyStep 4 and eqpDirection -2 give 3.
inline void composeFullStep(TX_context* ctx, double alpha, double* d) {
    const ActiveSetState& s = st(ctx);
    for (int32_t j = 0; j < nOf(ctx); ++j)
        d[j] = s.eqpUsesResiduals ? alpha * (s.eqpStep[j] + s.normalStep[j])
                                  : s.cauchyStep[j] + alpha * s.eqpDirection[j];
}
inline int32_t countEqpViolations(TX_context*, const int32_t*, const double*, const double*) { return 0; }
inline int computeSocStep(TX_context* ctx) {
    std::fill(st(ctx).socStep, st(ctx).socStep + nOf(ctx), 0.0);
    return 0;
}
inline void updateTrustRadii(TX_context*, int32_t) {}
inline void acceptTrialPoint(TX_context* ctx) {
    ActiveSetState& s = st(ctx);
    std::copy(s.xTrial, s.xTrial + nOf(ctx), s.x);
    std::copy(s.rowValueTrial, s.rowValueTrial + rowsOf(ctx), s.rowValue);
    std::copy(ctx->preC, ctx->preC + s.sizes.m, s.conCurrent);
    s.objValue = s.objTrial;
    s.stepAccepted = 1;
    s.evaluateTrial = 0;
}
inline int updatePenaltyParameter(TX_context*) { return 0; }
inline void restartActiveSet(TX_context* ctx) {
    ++st(ctx).restartCount;
    st(ctx).itersSinceRestart = 0;
}
inline void resetTrustRadii(TX_context*) {}
inline void resetEqpMode(TX_context* ctx) {
    // Residual mode needs both crossover and a bar_maxcrossit of at most 1; the conditional
    // applies to the whole && expression.
    st(ctx).eqpUsesResiduals = ctx->crossoverMode && ctx->options.bar_maxcrossit <= 1 ? 1 : 0;
}
inline int activeSetNewPoint(TX_context*) { return 0; }
using activeset_body::finishActiveSetSolve;
// Never asks to stop; a fully scripted run is ended by computeFinalMultipliers instead.
inline int activeSetTerminationTest(TX_context*, int32_t) { return 0; }
inline void computeFinalMultipliers(TX_context* ctx) {
    ActiveSetState& s = st(ctx);
    gLoop->accepted.push_back(s.stepAccepted);
    // The second limit ends runs whose steps are all rejected: majorIterations then stays below
    // majorLimit, and with the defaults the run stops once minorIterations reaches 50.
    if (s.majorIterations >= gLoop->majorLimit || s.minorIterations >= gLoop->minorLimit) {
        ctx->work.returnCode = gLoop->endCode;
        ctx->work.statusWord = kStatusFinished;
    }
}
inline int solveFinalLp(TX_context*) { return 0; }
// A zero step: its directional derivative of 0 sends the iteration back to the LP.
inline int solveQpSubproblem(TX_context* ctx, int32_t) {
    ActiveSetState& s = st(ctx);
    // Clears the elastic columns as well as the step in x, since rows violated at the LP step are
    // read off those columns. With 7 columns and 2 rows that is 10 entries.
    std::fill(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, 0.0);
    s.lpIterations = 0;
    return 0;
}
inline int roundIntegerVariables(TX_context*, int32_t, double*) { return 0; }
inline int rescaleHessianValues(TX_context*, double) { return 0; }
inline void updateMisqpIncumbent(TX_context*, double, const double*, const double*) {}
inline void printMisqpIterLine(TX_context*) {}
// Gives an empty working set by zeroing the counts only; rowPosition and boundSide keep their
// contents. buildWorkingSetJacobian returns 0 to match.
inline int32_t workingSetFromLpSolution(TX_context* ctx) {
    ActiveSetState& s = st(ctx);
    s.ws.wsCount = s.ws.wsEqualities = s.ws.wsInequalities = s.ws.wsBounds = 0;
    s.wsJacCount = 0;
    s.degenerateCount = 0;
    return 0;
}
inline int64_t buildWorkingSetJacobian(TX_context*) { return 0; }
using activeset_body::crashLpBasis;
using activeset_body::dropOutsideElasticColumns;
using activeset_body::dumpLpSubproblemMps;
using activeset_body::initialWorkingSet;
using activeset_body::solveLpClp;
using activeset_body::solveLpCplex;
using activeset_body::solveLpXpress;

}  // namespace stand_in

namespace trampoline {
// Defines one function per listed step. Each needs a stand_in function of the same name and a
// matching signature, so a step added to the list doesn't compile until it has one. The name is
// recorded first, so an override finds its own call as the last trace entry.
#define ACTSET_STEP(ret, name, field, params, args) \
    inline ret name params {                        \
        gLoop->trace.push_back(#name);              \
        if (gLoop->field) return gLoop->field args; \
        return stand_in::name args;                 \
    }
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
}  // namespace trampoline

// Fills the hook of each listed step, so that none of them bypasses the trace.
inline ActiveSetStepHooks scriptedLoopHooks() {
    ActiveSetStepHooks h{};
#define ACTSET_STEP(ret, name, field, params, args) h.field = &trampoline::name;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
    return h;
}
inline const ActiveSetStepHooks kLoopHooks = scriptedLoopHooks();

// Makes `name` run its built-in body: for a routine not built yet, the
// "not available" answer.
inline void useBuiltIn(LoopScript& loop, const std::string& name) {
// Compares against each listed name, so `name` must be spelled as in the step list; one that
// matches nothing leaves the script unchanged. The built-in body is stored as an override, so its
// calls are still traced.
#define ACTSET_STEP(ret, routine, field, params, args) \
    if (name == #routine) loop.field = activeset_body::routine;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
}

// Makes `name` fail as an evaluation does: returnCode `code`, status word 5,
// and a result of 1.
inline void failWith(LoopScript& loop, const std::string& name, int code) {
// The generic lambda takes any parameters after the context, which lets one body serve all
// signatures. `code` is captured by value because the lambda outlives this call.
#define ACTSET_STEP(ret, routine, field, params, args)                  \
    if (name == #routine)                                                \
        loop.field = [code](TX_context* c, auto...) -> ret {             \
            c->work.returnCode = code;                                   \
            c->work.statusWord = kStatusFinished;                        \
            if constexpr (!std::is_void_v<ret>) return static_cast<ret>(1); \
        };
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
}

// The method's own run with every step routine scripted.
struct LoopTest : ActiveSetTest {
    LoopScript loop;

    void SetUp() override {
        ActiveSetTest::SetUp();
        gLoop = &loop;
        script.activeSet = scriptedRun;
    }
    // gLoop is cleared only after the base fixture has torn down, so a step called during that
    // teardown would still find its script.
    void TearDown() override {
        ActiveSetTest::TearDown();
        gLoop = nullptr;
    }
    // The hooks are installed just for the run and removed afterwards, so later work on this
    // context does not go through the trampolines.
    static void scriptedRun(TX_context* c) {
        setActiveSetStepHooks(c, &kLoopHooks);
        runActiveSet(c);
        setActiveSetStepHooks(c, nullptr);
    }
    // A fresh context and script for the next case of a table.
    void fresh() {
        renew();
        // Drops all overrides, limits and recorded calls, so a test sets its overrides again after
        // fresh(), not before.
        loop = LoopScript{};
        gLoop = &loop;
        script.activeSet = scriptedRun;
    }
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    void setDouble(int param, double value) { ASSERT_EQ(TX_set_double_param(ctx, param, value), 0); }
};

}  // namespace activeset_test
