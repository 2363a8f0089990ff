/*
 * Checks how a context is made ready for a run: the warm-start barrier parameter, the
 * honour-bounds mode, the move of the start point into the bounds, and the storage for derivative
 * approximations. The tests set context fields directly, then call one step or the whole of
 * prepareRun(). Requests that a step makes of its neighbours go to ScriptedServices, which answers
 * from prepared lists and counts calls, so a needless evaluation fails a test just as a wrong
 * point does. Tables that build a model for each case call renew() first, and messages are
 * compared through puts.take().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory.h"
#include "eval/auto_options.h"
#include "eval/eval_fixture.h"
#include "eval/run_preparation.h"

namespace {

// A bound of this size counts as absent: a model whose bounds are all plus or minus kInf is the
// one tested below as having nothing bounded.
constexpr double kInf = 1e20;

// Neighbours of the run's preparation, scripted: each shift moves x to the
// next scripted point, each evaluation returns the next scripted error, and
// the best-iterate store keeps a copy of x.
struct ScriptedServices : RunServices {
    // While this is false, presolveView() leaves the caller's record untouched and reports that
    // there is no view.
    bool hasView = false;
    PresolveRunView view{};
    // One point per call, picked by call number. A call beyond the end leaves x alone and returns
    // 0, so an empty list means that shifts move nothing.
    std::vector<std::vector<double>> shiftTo;
    // Consumed in order through at(), so an evaluation the test did not script throws
    // std::out_of_range instead of returning a made-up error.
    std::vector<double> feasErrors;
    // Holds the pointers, not the values, so that a test can tell by address which bounds array
    // was used. Its size also serves as the number of shift calls made so far.
    std::vector<const double*> shiftLowerBounds;
    int evaluations = 0;
    int restores = 0;
    int newPoints = 0;
    bool ncvxStart = false;
    std::vector<double> ncvxPoint;
    // Empty until something is saved. A restore before that copies nothing into x and returns 0,
    // so tests that expect a rejected shift to be undone save the start first.
    std::vector<double> bestX;
    double bestError = 0;

    bool presolveView(TX_context*, PresolveRunView* out) override {
        if (hasView) *out = view;
        return hasView;
    }
    int32_t shiftStartPoint(TX_context* ctx, double* x, const double* lo, const double*) override {
        // The index is read before the call is recorded, so the first call uses shiftTo[0]; calls
        // without a scripted point are recorded too.
        const size_t call = shiftLowerBounds.size();
        shiftLowerBounds.push_back(lo);
        if (call >= shiftTo.size()) return 0;
        int32_t moved = 0;
        for (int32_t j = 0; j < ctx->app_n; ++j) {
            // Counts the coordinates that differ exactly, before overwriting them. From {0, 10} to
            // {0.1, 9.9} the result is 2, the number that then appears in the message.
            if (x[j] != shiftTo[call][j]) ++moved;
            x[j] = shiftTo[call][j];
        }
        return moved;
    }
    double evaluateFeasError(TX_context*, const double*) override { return feasErrors.at(evaluations++); }
    void saveBestIterate(TX_context* ctx, const double* x, double error) override {
        bestX.assign(x, x + ctx->app_n);
        bestError = error;
    }
    double restoreBestIterate(TX_context*, double* x) override {
        ++restores;
        std::copy(bestX.begin(), bestX.end(), x);
        return bestError;
    }
    // The limit is a plain 1e-6 on the error: 0.5 gives 0 and 0.0 gives 1. A NaN error compares
    // false and therefore counts as infeasible.
    int32_t startFeasible(TX_context*, const double*, double error) override { return error <= 1e-6; }
    bool ncvxQcqpInitStart(TX_context*, double* x) override {
        if (ncvxStart) std::copy(ncvxPoint.begin(), ncvxPoint.end(), x);
        return ncvxStart;
    }
    void saveNewPoint(TX_context*, const double*) override { ++newPoints; }
};

struct RunPreparation : EvalContext {
    // Two variables in [0, 10] starting at x, an algorithm and the start's state
    // as the solve left it before the run.
    void start(std::vector<double> x, int algorithm, double infeasibility, int startFeasible) {
        addVars({0, 0}, {10, 10}, x);
        // This fills problemClass from the model, so tests that force a field such as isMPEC do so
        // after calling start().
        classifyHostModel(ctx, &ctx->problemClass);
        ctx->effectiveAlgorithm = algorithm;
        ctx->infeasibility = infeasibility;
        ctx->startFeasible = startFeasible;
        // 1 says that the stored evaluation belongs to the current point. The tests expect 0 once
        // x has moved without an accepted evaluation.
        ctx->startEvalState = 1;
    }
    std::vector<double> point() const { return {ctx->app_x, ctx->app_x + ctx->app_n}; }
};

// A warm start under algorithm 1 or 2 takes the infeasibility as barrier parameter, held within
// [1e-6, 0.1]: 1e-9 becomes 1e-6, 5.0 becomes 0.1 and 0.003 stays. The slack push gets the same
// number. A barrier parameter given by option is kept, and the push then follows it rather than
// the infeasibility: 0.5 is capped to 0.1, where 1e-9 would have led to 1e-6.
TEST_F(RunPreparation, WarmStartTakesItsBarrierParameterFromTheInfeasibility) {
    struct Case {
        const char* name;
        int warm, algorithm;
        double initmuOption, infeasibility;
        int initpt;
        double initmu, push;
    } cases[] = {
        {"nearly feasible", 1, 1, -1, 1e-9, 2, 1e-6, 1e-6},
        {"far from feasible", 1, 2, -1, 5.0, 2, 0.1, 0.1},
        {"in between", 1, 1, -1, 0.003, 2, 0.003, 0.003},
        {"a given barrier parameter stays", 1, 1, 0.5, 1e-9, 2, 0.5, 0.1},
        {"not under the active-set method", 1, 3, -1, 1e-9, 7, 7.0, 7.0},
        {"no warm start", 0, 1, -1, 1e-9, 7, 7.0, 7.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ctx->options.strat_warm_start = k.warm;
        ctx->options.bar_initmu = k.initmuOption;
        ctx->effectiveAlgorithm = k.algorithm;
        ctx->infeasibility = k.infeasibility;
        // No warm-start row expects 7, so a 7 left in these fields afterwards proves that the call
        // did not touch them.
        ctx->effectiveBarInitpt = 7;
        // A given option has already reached the effective value by the time applyWarmStart()
        // runs, so the table starts from that state.
        ctx->effectiveBarInitmu = k.initmuOption > 0 ? k.initmuOption : 7.0;
        ctx->effectiveBarSlackboundpush = 7.0;
        applyWarmStart(ctx);
        EXPECT_EQ(ctx->effectiveBarInitpt, k.initpt);
        EXPECT_DOUBLE_EQ(ctx->effectiveBarInitmu, k.initmu);
        EXPECT_DOUBLE_EQ(ctx->effectiveBarSlackboundpush, k.push);
    }
}

// Automatic (-1) becomes 0 from a feasible start and 2 from an infeasible one. Under algorithms 1
// and 2 a warm start turns 2 into 0 but leaves 1 alone. When there are neither bounds nor
// penalised constraints the mode is 0 and clearAll is set, except where the option was 0 from the
// beginning.
TEST_F(RunPreparation, HonourBoundsResolution) {
    struct Case {
        const char* name;
        // option is what the user set and h is the effective mode on entry. They differ in the
        // warm-start rows, where the option is still -1 while h is already 1 or 2.
        int warm, algorithm, option, h, startFeasible, bounds, penaltycons;
        int expected;
        bool clearAll;
    } cases[] = {
        {"automatic, feasible start", 0, 1, -1, -1, 1, 4, 0, 0, false},
        {"automatic, infeasible start", 0, 1, -1, -1, 0, 4, 0, 2, false},
        {"always", 0, 1, 1, 1, 0, 4, 0, 1, false},
        {"no stays no, even with nothing bounded", 0, 1, 0, 0, 0, 0, 0, 0, false},
        {"nothing bounded, nothing penalised", 0, 1, 2, 2, 0, 0, 0, 0, true},
        {"nothing bounded, constraints penalised", 0, 1, -1, -1, 0, 0, 2, 2, false},
        {"warm start drops initpt", 1, 1, -1, 2, 0, 4, 0, 0, false},
        {"warm start keeps always", 1, 2, -1, 1, 0, 4, 0, 1, false},
        {"warm start, always, nothing bounded", 1, 1, -1, 1, 0, 0, 0, 0, true},
        {"warm start does not apply to the active-set method", 1, 3, -1, -1, 0, 4, 0, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ctx->options.strat_warm_start = k.warm;
        ctx->options.honorbnds = k.option;
        ctx->effectiveAlgorithm = k.algorithm;
        ctx->effectiveHonorbnds = k.h;
        ctx->startFeasible = k.startFeasible;
        ctx->problemClass.numBounds = k.bounds;
        ctx->effectiveBarPenaltycons = k.penaltycons;
        // Starts as the opposite of the expected answer, so a path that forgets to write the flag
        // fails.
        bool clearAll = !k.clearAll;
        EXPECT_EQ(settleHonorBounds(ctx, &clearAll), k.expected);
        EXPECT_EQ(clearAll, k.clearAll);
    }
}

TEST_F(RunPreparation, HonourBoundsReachTheInternalProblem) {
    // Host variables 0..2; presolve removed variable 1 and keeps a
    // complementarity pair on internal variable 1 (host variable 2).
    addVars({0, 0, -kInf}, {1, 1, kInf});
    addLinearCons({0, 0}, {1, 1});
    const int honor[] = {0, 1, 0};
    ASSERT_EQ(TX_set_var_honorbnds_all(ctx, honor), 0);
    // The setter gave this variable 0. Putting -1 back makes it the one entry that must take the
    // mode settled for the whole run.
    ctx->varHonorBnds[2] = -1;
    const int conHonor[] = {0, 1};
    ASSERT_EQ(TX_set_con_honorbnds_all(ctx, conHonor), 0);
    // Indexed by host variable, with the internal index as value and -1 for a removed one. Host
    // variable 2 thus becomes internal variable 1, and below, host constraint 1 becomes internal
    // constraint 0.
    const int32_t varIndex[] = {0, -1, 1};
    const int32_t conIndex[] = {-1, 0};
    // Indexed by internal variable, with -1 for no partner. Only internal variable 1 names a
    // partner, so it alone is forced to 1; variable 0 keeps its 0 although it is the other half of
    // the pair.
    const int32_t partner[] = {-1, 0};
    ScriptedServices services;
    services.hasView = true;
    services.view = hostRunView(ctx);
    services.view.n_pre = 2;
    services.view.m_pre = 1;
    services.view.varIndex = varIndex;
    services.view.conIndex = conIndex;
    services.view.compPartner = partner;

    classifyHostModel(ctx, &ctx->problemClass);
    ctx->effectiveAlgorithm = 1;
    ctx->effectiveHonorbnds = -1;
    ASSERT_EQ(prepareRun(ctx, services), 0);
    EXPECT_EQ(ctx->effectiveHonorbnds, 2) << "an infeasible start";
    EXPECT_EQ(std::vector<int32_t>(ctx->varHonorBnds, ctx->varHonorBnds + 3), (std::vector<int32_t>{0, 1, 2}));
    // Internal variable 0 copies the 0 of host variable 0. Internal variable 1 would inherit 2
    // from host variable 2, but the pair overrides that with 1.
    EXPECT_EQ(std::vector<int32_t>(ctx->preVarHonorBnds, ctx->preVarHonorBnds + 2), (std::vector<int32_t>{0, 1}))
        << "the paired variable is always kept inside";
    EXPECT_EQ(ctx->preConHonorBnds[0], 1);

    // With nothing bounded and nothing penalised every entry becomes 0 but the pair's.
    renew();
    addVars({-kInf, -kInf}, {kInf, kInf});
    // Variable 1 asks for 1 here, so the 0 expected in the host array shows that the clearing
    // overrides a choice made for a single variable.
    ASSERT_EQ(TX_set_var_honorbnds_all(ctx, honor), 0);
    const int32_t pairedSecond[] = {-1, 0};
    // A new object is needed because the first one's view was taken from the context that renew()
    // has replaced.
    ScriptedServices plain;
    plain.hasView = true;
    plain.view = hostRunView(ctx);
    plain.view.compPartner = pairedSecond;
    classifyHostModel(ctx, &ctx->problemClass);
    ctx->effectiveAlgorithm = 1;
    ctx->effectiveHonorbnds = 1;
    ctx->effectiveBarPenaltycons = 0;
    ASSERT_EQ(prepareRun(ctx, plain), 0);
    EXPECT_EQ(ctx->effectiveHonorbnds, 0);
    EXPECT_EQ(std::vector<int32_t>(ctx->varHonorBnds, ctx->varHonorBnds + 2), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(std::vector<int32_t>(ctx->preVarHonorBnds, ctx->preVarHonorBnds + 2), (std::vector<int32_t>{0, 1}));
}

// Under algorithm 3 the start is clamped to the nearest bound, not pushed inside it. With working
// upper bounds of 4, {12, 5} becomes {4, 4}, so two variables are reported, and the text names the
// presolved bounds.
TEST_F(RunPreparation, ActiveSetStartIsClampedIntoTheBounds) {
    struct Case {
        const char* name;
        int presolve;
        bool tighter;  // presolve's working upper bounds are 4 instead of 10
        int quiet;
        std::vector<double> start, clamped;
        const char* text;
    } cases[] = {
        {"one variable above its upper bound",
         0,
         false,
         0,
         {12, 5},
         {10, 5},
         "Tarvex shifted start point to satisfy bounds (1 variable).\n"},
        {"inside: nothing moves", 0, false, 0, {1, 5}, {1, 5}, ""},
        {"presolved bounds",
         1,
         true,
         0,
         {12, 5},
         {4, 4},
         "Tarvex shifted start point to satisfy presolved bounds (2 variables).\n"},
        {"quiet set-up clamps without a word", 0, false, 1, {-1, 5}, {0, 5}, ""},
    };
    const double tightUp[] = {4, 4};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        start(k.start, 3, 1.0, 0);
        ctx->options.presolve = k.presolve;
        ctx->quietCharacteristics = k.quiet;
        PresolveRunView view = hostRunView(ctx);
        if (k.tighter) view.workUp = tightUp;
        // No errors are scripted, so this also checks that clamping does not evaluate the point:
        // an evaluation would throw.
        ScriptedServices services;
        adjustStartPoint(ctx, services, view, ctx->app_x);
        EXPECT_EQ(point(), k.clamped);
        EXPECT_EQ(puts.take(), k.text);
        // Any moved coordinate makes the stored evaluation stale, even when quiet set-up
        // suppresses the message.
        EXPECT_EQ(ctx->startEvalState, k.start == k.clamped ? 1 : 0);
    }
}

// A shift that gets evaluated may raise the infeasibility slightly. From 2.0 the table accepts
// 2.001 and rejects 2.003, and it rejects NaN, which an acceptance test must not let through by a
// false comparison. Rejection brings back the saved point and its error but leaves startEvalState
// at 0, since the last evaluation was made elsewhere. An explicit honorbnds, or an MPEC with a
// feasible start, keeps the shift without evaluating it, so the old infeasibility stays beside a
// state of 0.
TEST_F(RunPreparation, InteriorPointStartIsShiftedInsideTheBounds) {
    struct Case {
        const char* name;
        std::vector<double> start;
        int honorOption, h, startFeasible, mpec;
        std::vector<std::vector<double>> shiftTo;
        std::vector<double> feasErrors;
        std::vector<double> result;
        double infeasibility;
        int evalState, restores;
        const char* text;
    } cases[] = {
        {"feasible start with automatic honour bounds: no shift",
         {0, 5},
         -1,
         0,
         1,
         0,
         {{1, 5}},
         {},
         {0, 5},
         2.0,
         1,
         0,
         ""},
        {"a rise from 2.0 to 2.003 is rejected", {0, 5}, -1, 2, 0, 0, {{0.1, 5}}, {2.003}, {0, 5}, 2.0, 0, 1, ""},
        {"a rise from 2.0 to 2.001 is accepted",
         {0, 5},
         -1,
         2,
         0,
         0,
         {{0.1, 5}},
         {2.001},
         {0.1, 5},
         2.001,
         1,
         0,
         "Tarvex shifted start point further inside bounds (1 variable).\n"},
        {"an explicit honorbnds keeps the shift without evaluating it",
         {0, 10},
         1,
         1,
         0,
         0,
         {{0.1, 9.9}},
         {},
         {0.1, 9.9},
         2.0,
         0,
         0,
         "Tarvex shifted start point further inside bounds (2 variables).\n"},
        {"a shift the host cannot evaluate is rejected",
         {0, 5},
         -1,
         2,
         0,
         0,
         {{0.1, 5}},
         {std::nan("")},
         {0, 5},
         2.0,
         0,
         1,
         ""},
        {"a start outside the bounds",
         {-1, 5},
         -1,
         2,
         0,
         0,
         {{0.1, 5}},
         {1.0},
         {0.1, 5},
         1.0,
         1,
         0,
         "Tarvex shifted start point to satisfy bounds (1 variable).\n"},
        {"an MPEC is shifted even from a feasible start",
         {0, 5},
         -1,
         0,
         1,
         1,
         {{0.1, 5}},
         {},
         {0.1, 5},
         2.0,
         0,
         0,
         "Tarvex shifted start point further inside bounds (1 variable).\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        start(k.start, 1, 2.0, k.startFeasible);
        ctx->options.presolve = 0;
        ctx->options.honorbnds = k.honorOption;
        ctx->effectiveHonorbnds = k.h;
        ctx->problemClass.isMPEC = k.mpec;
        ScriptedServices services;
        services.shiftTo = k.shiftTo;
        services.feasErrors = k.feasErrors;
        // Seeds the store with the start and its error. Otherwise a rejected shift would restore
        // an empty point and leave the shifted values in x.
        services.saveBestIterate(ctx, ctx->app_x, 2.0);
        adjustStartPoint(ctx, services, hostRunView(ctx), ctx->app_x);
        EXPECT_EQ(point(), k.result);
        EXPECT_DOUBLE_EQ(ctx->infeasibility, k.infeasibility);
        EXPECT_EQ(ctx->startEvalState, k.evalState);
        EXPECT_EQ(services.restores, k.restores);
        // Matching the length of the list catches a skipped evaluation; one too many would already
        // have thrown.
        EXPECT_EQ(services.evaluations, static_cast<int>(k.feasErrors.size()));
        EXPECT_EQ(puts.take(), k.text);
    }
}

TEST_F(RunPreparation, SecondShiftFromTheHostStartWhenPresolveTightenedBounds) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> shiftTo;
        std::vector<double> feasErrors;
        std::vector<double> result;
        int restores;
        const char* text;
    } cases[] = {
        // The second pass must improve on the first accepted one at all.
        {"second pass improves",
         {{1.1, 5}, {0.1, 5}},
         {1.5, 1.4},
         {0.1, 5},
         0,
         "Tarvex shifted start point further inside presolved bounds (1 variable).\n"},
        {"second pass no better", {{1.1, 5}, {0.1, 5}}, {1.5, 1.5}, {1.1, 5}, 1, ""},
        {"second pass moves nothing", {{1.1, 5}, {0, 5}}, {1.5}, {1.1, 5}, 1, ""},
    };
    const double workLo[] = {1, 0};
    const double workUp[] = {10, 10};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        start({0, 5}, 2, 2.0, 0);
        // The second shift needs a start supplied by the host, so the test first makes sure that
        // the model records one.
        ASSERT_TRUE(ctx->problemClass.startPointGiven);
        ctx->effectiveHonorbnds = 2;
        PresolveRunView view = hostRunView(ctx);
        view.workLo = workLo;
        view.workUp = workUp;
        // Together with the differing lower bound, this tells the step that presolve tightened
        // something, which is what opens the second pass.
        view.tightenedCount = 1;
        ScriptedServices services;
        services.shiftTo = k.shiftTo;
        services.feasErrors = k.feasErrors;
        services.saveBestIterate(ctx, ctx->app_x, 2.0);
        adjustStartPoint(ctx, services, view, ctx->app_x);
        ASSERT_EQ(services.shiftLowerBounds.size(), 2u);
        // Compared by address: the first call must receive presolve's array itself, the second the
        // host's.
        EXPECT_EQ(services.shiftLowerBounds[0], workLo);
        EXPECT_EQ(services.shiftLowerBounds[1], ctx->app_xLoBnds);
        EXPECT_EQ(point(), k.result);
        EXPECT_EQ(services.restores, k.restores);
        EXPECT_EQ(puts.take(), k.text);
    }
}

// Variables 0 and 2 are flagged and take 2 and 5 from workLo, while variable 1 keeps its 5
// although its working bound is 3. Variable 2 already stood at 5 but is still counted, hence "2
// variables" in the message.
TEST_F(RunPreparation, VariablesPresolveFixedTakeTheirLowerWorkingBound) {
    addVars({0, 0, 0}, {10, 10, 10}, {5, 5, 5});
    classifyHostModel(ctx, &ctx->problemClass);
    ctx->effectiveAlgorithm = 1;
    ctx->startFeasible = 1;
    ctx->startEvalState = 1;
    const double workLo[] = {2, 3, 5};
    const int32_t removed[] = {1, 0, 1};
    const int32_t kinds[] = {1, 0, 3};
    PresolveRunView view = hostRunView(ctx);
    view.workLo = workLo;
    view.removalFlags = removed;
    view.removalKinds = kinds;
    ScriptedServices services;
    adjustStartPoint(ctx, services, view, ctx->app_x);
    EXPECT_EQ(point(), (std::vector<double>{2, 5, 5}));
    EXPECT_EQ(puts.take(), "Tarvex fixing 2 variables eliminated from the presolve.\n");
    EXPECT_EQ(ctx->startEvalState, 0);
}

TEST_F(RunPreparation, QuasiNewtonAndFiniteDifferenceStorage) {
    addVars({0, 0, 0, 0}, {1, 1, 1, 1});
    classifyHostModel(ctx, &ctx->problemClass);
    // Set by hand after the classification, because this model has no callbacks of its own.
    ctx->problemClass.numCallbackStructures = 2;
    ctx->effectiveAlgorithm = 1;
    ctx->options.lmsize = 3;
    ctx->options.gradopt = 2;
    ctx->effectiveHessopt = 6;
    ScriptedServices services;
    ASSERT_EQ(prepareRun(ctx, services), 0);
    EXPECT_EQ(ctx->qnActive, 1);
    // The leading dimension is twice lmsize, 2 * 3 = 6, so the middle factor holds 6 * 6 = 36
    // numbers. The s and y stores hold three vectors of four variables each, 12 numbers.
    EXPECT_EQ(ctx->middleLd, 6);
    // The last entry of each array is addressable (the sanitizer build checks the sizes).
    for (auto [array, count] : {std::pair{ctx->prevObjGrad, 4},
                                {ctx->gradLagNew, 4},
                                {ctx->gradLagOld, 4},
                                {ctx->middleFactor, 36},
                                {ctx->sStore, 12},
                                {ctx->yStore, 12},
                                {ctx->fdErrSavedX, 4},
                                {ctx->fdErrSamples, 10},
                                {ctx->fdErrSteps, 8},
                                {ctx->fdErrEstimates, 4}}) {
        ASSERT_NE(array, nullptr);
        array[count - 1] = 1.0;
    }
    EXPECT_EQ(ctx->fdErrEstActive, 1);
    EXPECT_EQ(ctx->cgPmem, ctx->options.cg_pmem);

    // A re-solve after bound changes keeps the sizes; exact Hessians need none.
    ctx->restartMode = 2;
    // With restartMode 2 the quasi-Newton flag goes off but the dimension stays 6. Only the later
    // call with restartMode 0 works out the sizes again, and it arrives at 1.
    ctx->effectiveHessopt = 1;
    ASSERT_EQ(prepareRun(ctx, services), 0);
    EXPECT_EQ(ctx->qnActive, 0);
    EXPECT_EQ(ctx->middleLd, 6);
    ctx->restartMode = 0;
    ASSERT_EQ(prepareRun(ctx, services), 0);
    EXPECT_EQ(ctx->middleLd, 1);
}

TEST_F(RunPreparation, PreconditionerNewPointAndQuadraticStart) {
    start({1, 1}, 3, 0.0, 1);
    ctx->options.cg_precond = 1;
    ctx->options.newpoint = 1;
    // The quadratic start replaces {1, 1} by {2, 3}, and the replacement is evaluated once. Its
    // error 0.5 lies above the scripted 1e-6 limit, so startFeasible drops from the 1 given by
    // start() to 0.
    ctx->effectiveNcvxQcqpInit = 2;
    ScriptedServices services;
    services.ncvxStart = true;
    services.ncvxPoint = {2, 3};
    services.feasErrors = {0.5};
    ASSERT_EQ(prepareRun(ctx, services), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: Preconditioner only available for Interior-Point algorithms.\n"
              "         Turning off preconditioner (precond=0).\n"
              "Tarvex set start point with the strategy specified by ncvx_qcqp_init.\n");
    // The option itself is switched off, not just ignored, which is why the later calls on this
    // context do not repeat the warning.
    EXPECT_EQ(ctx->options.cg_precond, 0);
    EXPECT_EQ(services.newPoints, 1);
    EXPECT_EQ(point(), (std::vector<double>{2, 3}));
    EXPECT_DOUBLE_EQ(ctx->infeasibility, 0.5);
    EXPECT_EQ(ctx->startFeasible, 0);

    // The start-point child itself does not run the strategy.
    ctx->roleNcvxStart = 1;
    ScriptedServices child;
    // The strategy is offered here but must not be used: x keeps {2, 3}, and since no error is
    // scripted, an evaluation would throw.
    child.ncvxStart = true;
    child.ncvxPoint = {4, 4};
    ASSERT_EQ(prepareRun(ctx, child), 0);
    EXPECT_EQ(point(), (std::vector<double>{2, 3}));
    EXPECT_EQ(puts.take(), "");

    // At outlev 0 the strategy still runs, silently.
    ctx->roleNcvxStart = 0;
    ctx->options.outlev = 0;
    ScriptedServices quiet;
    quiet.ncvxStart = true;
    quiet.ncvxPoint = {5, 6};
    quiet.feasErrors = {0.0};
    ASSERT_EQ(prepareRun(ctx, quiet), 0);
    EXPECT_EQ(point(), (std::vector<double>{5, 6}));
    EXPECT_EQ(puts.take(), "");
}

}  // namespace
