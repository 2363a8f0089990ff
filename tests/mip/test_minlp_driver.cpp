// The mixed-integer driver's internals on a solver made for a shared model:
// the states of MINLPrun, the incumbent and sub-problem accounting, the node
// log and the final report.
#include <cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/timers.h"
#include "cuts/lincons_store.h"
#include "mip/minlp_solver.h"
#include "mip/mip_entry.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// TimerClock takes plain function pointers that carry no state, so the fake time lives in globals:
// wall time in milliseconds here, processor time below in units of 100 ns. A test moves time on by
// storing new values.
std::atomic<uint32_t> gTickMs{0};
std::atomic<uint64_t> gKernel100ns{0};
uint32_t fakeTick() { return gTickMs.load(); }
void fakeProcessTimes(uint64_t* kernel, uint64_t* user) {
    *kernel = gKernel100ns.load();
    *user = 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file that cannot be opened yields an empty string, so a missing golden file shows up as a
// failed comparison. Binary mode keeps line ends as they were written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Golden files of this folder; TX_UPDATE_GOLDEN=1 rewrites them.
void expectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(TX_MIP_GOLDEN_DIR) + "/" + name;
    if (std::getenv("TX_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, readFile(path)) << "golden file " << path;
}

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tx_minlp_XXXXXX";
        path = mkdtemp(pattern);
    }
    // rmdir removes an empty directory only, so the files go first. A test that writes some other
    // file here has to add it, or the directory stays behind.
    ~TempDir() {
        std::remove((path + "/tdbg_mip.log").c_str());
        std::remove((path + "/mip.csv").c_str());
        rmdir(path.c_str());
    }
};

// A solver on an assembled model, with a clock that stands still.
struct Driver : ::testing::Test {
    TX_context* ctx = nullptr;
    MinlpSolver* s = nullptr;
    PutsCapture puts;

    void SetUp() override {
        static const TimerClock clock{&fakeTick, &fakeProcessTimes};
        timerSetClock(&clock);
        gTickMs = 1000;
        gKernel100ns = 0;
    }
    // Frees the solver while the context that points to it still exists, then the context. The
    // early return covers a second call, which counts on TX_free having cleared ctx; s is left
    // dangling until the next use.
    void release() {
        if (!ctx) return;
        MINLPfree(&ctx->minlpSolver);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // May be called repeatedly in a test, because it first releases what the last call made.
    // Values that a test changes on ctx or s have to be set after it, since each call starts from
    // a new context.
    void use(const char* name, int linear = 1) {
        release();
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        // New incumbents are measured against these two context fields, so they are filled from
        // the options here; the test of the tolerances overwrites them afterwards.
        ctx->mipIncumbentAbsTol = ctx->options.opttol_abs;
        ctx->mipIncumbentRelTol = ctx->options.opttol;
        s = MINLPcreate(ctx, linear, 1);
        puts.take();
    }
    void TearDown() override {
        release();
        timerSetClock(nullptr);
    }
    // Passes the context's own arrays. The 0 after the multipliers is the status of the start
    // evaluation; the test of a failing start passes 1 there instead.
    int run() {
        return MINLPrun(s, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, ctx->app_c, ctx->objGrad, ctx->jacValues,
                        ctx->hessValues, ctx->hessVecProd, nullptr);
    }
    // Offers a candidate with the given objective and an all-zero point, multipliers and
    // constraint values, so that acceptance turns on the objective alone. The point need not
    // produce that objective.
    void offer(double value) {
        std::vector<double> x(ctx->app_n, 0.0), lambda(ctx->app_n + ctx->app_m, 0.0), c(ctx->app_m, 0.0);
        updateIncumbent(s, value, x.data(), lambda.data(), c.data(), 0.0, 0.0, 0.0, 0.0);
    }
};

// ---- states ----

TEST_F(Driver, AFinishedOrFailedDriverRefusesEveryFurtherCall) {
    use("T2");
    s->state = kMinlpFinished;
    // Refusing the call also moves the state from finished to failed, which is why the next
    // message says 11 instead of 10.
    EXPECT_EQ(run(), TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(puts.take(), "*** ERROR Cannot call MINLPrun when state is 10\n");
    EXPECT_EQ(s->state, kMinlpFailed);
    EXPECT_EQ(run(), TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(puts.take(), "*** ERROR Cannot call MINLPrun when state is 11\n");
    s->state = 42;
    EXPECT_EQ(run(), TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(puts.take(), "*** Reached unknown state 42  <MINLPrun>.\n");
    EXPECT_EQ(s->state, kMinlpFailed);
}

TEST_F(Driver, TheStartPointIsEvaluatedOnceThenEachMethodTakesOver) {
    struct Case {
        int method;
        int evaluations;  // of the host's routine on this context: values, then first derivatives
        int rc;
        const char* line;
        int state;
    };
    // Method 1 hands the context to the parallel search, which runs to its
    // end; T6's root relaxation is integral, so the sequential methods solve
    // it at the root.
    const int kAnyCode = 1;
    const int kAnyCount = -1;
    const Case cases[] = {
        {1, kAnyCount, kAnyCode, "Tarvex using Branch and Bound method with ", kMinlpRootPreparation},
        {4, 1, 0, "*      1       0       0", kMinlpFinished},
        {2, 1, 0, "*      1       0       0", kMinlpFinished},
        {3, kAnyCount, kAnyCode, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n",
         kMinlpRunMethod},
    };
    for (const Case& c : cases) {
        use("T6");
        ctx->options.mip_method = c.method;
        // Cleared after use, so that evaluations made while setting up do not add to the one of
        // each kind expected below.
        ctx->counters = SolveCounters{};
        const int code = run();
        if (c.rc != kAnyCode) {
            EXPECT_EQ(code, c.rc) << c.method;
        }
        const std::string log = puts.take();
        EXPECT_TRUE(contains(log, c.line)) << log;
        // The parallel search's own counters (its sub-solves' sums) and those
        // of the SQP run replace those of the start point.
        if (c.evaluations != kAnyCount) {
            EXPECT_EQ(ctx->counters.funcEvals, c.evaluations) << c.method;
            EXPECT_EQ(ctx->counters.gradEvals, c.evaluations) << c.method;
        }
        EXPECT_EQ(s->state, c.state) << c.method;
        EXPECT_EQ(contains(log, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n"),
                  c.method == 3);
        if (c.method == 2 || c.method == 4) {
            EXPECT_EQ(s->hasIncumbent, 1);
            EXPECT_NEAR(s->incumbentValue, mipmodels::model("T6").optimum, 1e-5);
            EXPECT_EQ(countIntInfeasibilities(ctx, s->incumbentX), 0);
        }
    }
}

TEST_F(Driver, TheSequentialMethodsPrepareTheirRootBeforeTheRestOfTheirRootWork) {
    use("T3");
    OptionsBlock& o = ctx->options;
    // The hybrid method: the root work, then its method object.
    o.mip_method = 2;
    o.mip_knapsack = o.mip_zerohalf = o.mip_clique = 0;
    o.mip_mir = 2;
    o.mip_skipfactor = 5;
    o.mip_cutting_plane = 0;
    // Leftover numbers are planted in each family. After the run the four counts must be back at
    // zero and the period must equal the mip_skipfactor of 5 set above.
    for (CutFamilyStats& f : ctx->cutFamilyStats) f = {1, 2, 3, 4, 0};
    const int rc = run();
    EXPECT_TRUE(rc == 0 || rc == TX_RC_MIP_EXPLORED_FEAS) << rc;
    EXPECT_EQ(s->state, kMinlpRunMethod);
    const std::string log = puts.take();
    // rfind with position 0 looks at the very start alone, so this asks that the log begins with
    // these two lines.
    EXPECT_EQ(log.rfind("Tarvex detected 3 GUB constraints\n"
                        "Tarvex solving root node relaxation\n",
                        0),
              0u);
    EXPECT_TRUE(contains(log, "Tarvex using Hybrid QG method.\n"));
    ASSERT_NE(s->rootCuts, nullptr);
    EXPECT_EQ(linConsNumRows(s->rootCuts), 0);
    EXPECT_EQ(s->rootCutsDerived, 1) << "rounding cuts in the tree need the node pools";
    for (const CutFamilyStats& f : ctx->cutFamilyStats)
        EXPECT_EQ((std::vector<int32_t>{f.rootCuts, f.treeCuts, f.calls, f.skipCounter, f.skipPeriod}),
                  (std::vector<int32_t>{0, 0, 0, 0, 5}));
    // T3's costs are integers: its relaxation 1.5 is reported on the grid.
    EXPECT_NEAR(rootBound(s), std::floor(mipmodels::model("T3").relaxation), 1e-6);
    // A finished method refuses a further call.
    EXPECT_EQ(run(), TX_RC_INTERNAL_ERROR);
}

TEST_F(Driver, AnEvaluationFailureAtTheStartEndsTheRun) {
    use("T2");
    ctx->options.mip_method = 4;
    // Called directly because run passes 0: the 1 reports that the start evaluation has failed,
    // and the driver stops there with its message.
    EXPECT_EQ(MINLPrun(s, ctx->app_x, ctx->initLambda, 1, &ctx->objValue, ctx->app_c, ctx->objGrad, ctx->jacValues,
                       ctx->hessValues, ctx->hessVecProd, nullptr),
              TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.take(),
              "ERROR: Could not evaluate objective or constraints at the initial point.\n"
              "       Please choose an initial point where all functions are defined.\n");
    EXPECT_EQ(s->state, kMinlpFailed);
}

TEST_F(Driver, NodeLpsShareOneSubproblemOnlyForLinearModelsWithoutTreeCuts) {
    use("T1");
    OptionsBlock& o = ctx->options;
    o.mip_lpalg = 3;
    o.mip_method = 4;
    o.mip_knapsack = 1;
    o.mip_zerohalf = 0;
    o.mip_clique = 1;
    o.mip_mir = 0;
    o.mip_liftproject = 0;
    MINLPfree(&ctx->minlpSolver);  // the context holds the one solver being made
    const auto flag = [&](int linear) {
        MinlpSolver* t = MINLPcreate(ctx, linear, 1);
        const int value = useActiveSetForNodeLps(t);
        MINLPfree(&t);
        return value;
    };
    // From this base, where the answer is 1, the later steps break one condition at a time and put
    // the previous one back. Knapsack and clique cuts at 1 leave sharing on and knapsack at 2 ends
    // it, while for mip_mir a 1 is already enough to end it.
    EXPECT_EQ(flag(1), 1);
    EXPECT_EQ(flag(0), 0);
    o.mip_knapsack = 2;
    EXPECT_EQ(flag(1), 0);
    o.mip_knapsack = 1;
    o.mip_mir = 1;
    EXPECT_EQ(flag(1), 0);
    o.mip_mir = 0;
    o.mip_method = 2;
    EXPECT_EQ(flag(1), 0);
}

// ---- incumbent and sub-problems ----

TEST_F(Driver, ANewIncumbentMustImproveByTheTolerances) {
    use("T2");
    ctx->mipIncumbentAbsTol = 1e-3;
    ctx->mipIncumbentRelTol = 1e-6;
    // T2 maximises, so the goal is turned round for this half. At 100 the relative tolerance is
    // worth 1e-4 and the absolute one 1e-3: 99.9995 gains 5e-4 and is refused, 99.998 gains 2e-3
    // and is taken.
    ctx->objectiveGoal = TX_OBJGOAL_MINIMIZE;
    offer(100.0);
    EXPECT_EQ(s->incumbentValue, 100.0) << "the first is always accepted";
    offer(99.9995);
    EXPECT_EQ(s->incumbentValue, 100.0);
    offer(99.998);
    EXPECT_EQ(s->incumbentValue, 99.998);

    // The new context brings back the model's own goal and has no incumbent, so the tolerances are
    // set again. Now 100.0005 gains too little, 50 is worse, and 100.002 gains 2e-3.
    use("T2");  // maximises
    ctx->mipIncumbentAbsTol = 1e-3;
    ctx->mipIncumbentRelTol = 1e-6;
    offer(100.0);
    offer(100.0005);
    EXPECT_EQ(s->incumbentValue, 100.0);
    offer(50.0);
    EXPECT_EQ(s->incumbentValue, 100.0);
    offer(100.002);
    EXPECT_EQ(s->incumbentValue, 100.002);
    // A goal that is neither minimise nor maximise makes no candidate better, however large.
    ctx->objectiveGoal = 7;
    offer(1e6);
    EXPECT_EQ(s->incumbentValue, 100.002) << "no goal, no improvement";
}

TEST_F(Driver, EachIncumbentIsAJsonEntryAndCanBeReadBack) {
    use("T2");
    ctx->options.out_jsoninfo = 1;
    // The test makes this object, then deletes it and clears the pointer itself before the context
    // is freed, so that the context is not left holding a deleted object.
    ctx->solveJson = cJSON_CreateObject();
    offer(1.0);
    offer(2.0);
    // Entries are numbered in the order of acceptance. cJSON_GetNumberValue gives NaN for a
    // missing entry, and NaN equals nothing, so an absent one fails here instead of passing as 0.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(ctx->solveJson, "Solution1"), "Value")),
              1.0);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(ctx->solveJson, "Solution2"), "Value")),
              2.0);
    cJSON_Delete(ctx->solveJson);
    ctx->solveJson = nullptr;

    double value = 0.0;
    // Starts at -1, so the zeros read back must have been written. The null arguments in the call
    // leave out the parts not wanted.
    std::vector<double> x(2, -1.0);
    EXPECT_EQ(getIncumbent(s, &value, x.data(), nullptr, nullptr), 1);
    EXPECT_EQ(value, 2.0);
    EXPECT_EQ(x, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(getIncumbent(nullptr, &value, nullptr, nullptr, nullptr), 0);
}

TEST_F(Driver, TheSubproblemLimitRefusesAndDoesNotCount) {
    use("T2");
    ctx->options.mip_maxsolves = 3;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), 0);
    // Three solves have used up the limit. The refusal code depends on whether an incumbent
    // exists, so the offer below changes it; neither refusal is counted, which makes the next
    // accepted solve number 4.
    EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), TX_RC_SUBSOLVELIMIT_INFEAS);
    EXPECT_EQ(getSolveCount(s), 3);
    offer(1.0);
    EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), TX_RC_SUBSOLVELIMIT_FEAS);
    ctx->options.mip_maxsolves = 0;
    EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), 0) << "0 is no limit";
    EXPECT_EQ(getSolveCount(s), 4);
}

TEST_F(Driver, RecordedSubproblemsAddTheirTimeIterationsAndObjective) {
    use("T2");
    // 0.5 already spent plus 0.25 twice gives 1.0, and 7 + 5 gives 12 iterations. The second
    // result has a nonzero code and is still added, and its objective becomes the last node's.
    ctx->timers->wallSeconds[kTimerEvalAll] = 0.5f;
    recordSubproblemResult(0, s, nullptr, 3.25, 0.25f, 7);
    recordSubproblemResult(-200, s, nullptr, 4.5, 0.25f, 5);
    EXPECT_FLOAT_EQ(ctx->timers->wallSeconds[kTimerEvalAll], 1.0f);
    EXPECT_EQ(getLpIterationCount(s), 12);
    EXPECT_EQ(ctx->mipLastNodeObj, 4.5);
    EXPECT_EQ(TXR_get_mip_lastnode_obj(ctx), 4.5);
}

TEST_F(Driver, IntegralityWithinTheTolerance) {
    use("T7");  // x continuous, y1 and y2 integer
    ctx->options.mip_integer_tol = 1e-6;
    // With a tolerance of 1e-6, y1 is 5e-7 from 1 and counts as 1, while y2 is halfway and gets
    // kNotIntegral. x is continuous, so its 2.5 is no infeasibility and its entry becomes 0.
    const double x[] = {2.5, 1.0000005, 2.5};
    int32_t values[3] = {-1, -1, -1};
    fixIntegersFromPoint(ctx, x, values);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[2], kNotIntegral);
    EXPECT_EQ(countIntInfeasibilities(ctx, x), 1);

    double feasAbs = -1, feasRel = -1, optAbs = -1, optRel = -1;
    EXPECT_EQ(startPointIsIncumbentCandidate(s, x, 0.0, ctx->app_c, &feasAbs, &feasRel, &optAbs, &optRel), 0);
    // This one is integral, and its constraint values 1 + 1 = 2 and 1 + 2 = 3 lie under 4 and 3.5,
    // so the feasibility error is 0. The optimality error comes back as DBL_MAX.
    const double integral[] = {1.0, 1.0, 2.0};
    const double c[] = {2.0, 3.0};  // x^2 + y1, y1 + y2
    EXPECT_EQ(startPointIsIncumbentCandidate(s, integral, 0.0, c, &feasAbs, &feasRel, &optAbs, &optRel), 1);
    EXPECT_EQ(feasAbs, 0.0);
    EXPECT_EQ(optAbs, DBL_MAX);
    // Integral as well, but 4 + 1 = 5 exceeds the limit, so integrality alone does not make a
    // candidate.
    const double beyond[] = {2.0, 1.0, 2.0};
    const double cBeyond[] = {5.0, 3.0};  // 1 above the bound of 4
    EXPECT_EQ(startPointIsIncumbentCandidate(s, beyond, 0.0, cBeyond, &feasAbs, &feasRel, &optAbs, &optRel), 0);
}

TEST_F(Driver, WithoutANodeTreeNothingIsPublishedAndTheGapIsInfinite) {
    use("T2");
    // A mark that has to survive: without a tree publishMipStats must leave the node count alone,
    // even when there is an incumbent.
    ctx->mipNodeCount = 17;
    EXPECT_EQ(getAbsGap(s), DBL_MAX);
    EXPECT_EQ(getAbsGap(nullptr), DBL_MAX);
    offer(1.0);
    EXPECT_EQ(publishMipStats(s, nullptr), 0);
    EXPECT_EQ(ctx->mipNodeCount, 17);
    EXPECT_EQ(rootBound(s), DBL_MAX) << "maximise: no bound yet";
}

// ---- node log ----

TEST_F(Driver, NodeLinesAtEachOutputLevel) {
    use("T1");  // maximise: the bound without a tree is +DBL_MAX
    countNode(s);
    countNode(s);
    countNode(s);
    // The second argument is the output level, the third the number of infeasibilities. Level 0
    // prints nothing, level 1 the long number format, and level 2 shortens the numbers and adds a
    // time, which is 0.000 because the clock stands still.
    printNodeLine(s, 0, 2, 1.5);
    EXPECT_EQ(puts.take(), "");
    printNodeLine(s, 1, 2, 1.5);
    EXPECT_EQ(puts.take(), "       3       0       2    1.500000e+00      1.797693e+308                \n");
    printNodeLine(s, 2, 2, 1.5);
    EXPECT_EQ(puts.take(), "       3       0       2    1.50e+00      1.80e+308                   0.000\n");
    offer(2.0);
    // The incumbent from offer now fills the column that was blank above. The 5 passed here does
    // not appear: the line has a star and 0 infeasibilities.
    printIntegerNodeLine(s, 1, 5, 2.0);
    EXPECT_EQ(puts.take(), "*      3       0       0    2.000000e+00      1.797693e+308    2.000000e+00\n");
    printIntegerNodeLine(s, 2, 5, 2.0);
    EXPECT_EQ(puts.take(), "*      3       0       0    2.00e+00      1.80e+308    2.00e+00       0.000\n");

    printNodeLogHeader(ctx, 1);
    EXPECT_EQ(puts.take(),
              "\n   Node    Left    Iinf     Objective         Best Relaxatn  Best Incumbent\n"
              "  ------  ------  ------  --------------     --------------  --------------\n");
    ctx->options.mip_method = 3;
    printNodeLogHeader(ctx, 3);
    EXPECT_EQ(puts.take(),
              "\n                                              Best                          Cumulative\n"
              "   Iter    fCount    Objective  FeasError   Incumbent  ||Step||  ||StepI||   Real Time\n"
              "  ------  --------  ----------  ---------  ----------  --------  ---------  ----------\n");
    printNodeLogHeader(ctx, 0);
    EXPECT_EQ(puts.take(), "");
}

TEST_F(Driver, TheDebugLogFollowsMipDebug) {
    TempDir dir;
    // Not built through use, because the directory and mip_debug must be set before MINLPcreate,
    // which opens the log.
    ctx = mipmodels::newContext("T2");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "outdir", dir.path.c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    s = MINLPcreate(ctx, 1, 1);
    ASSERT_NE(s->debugLog, nullptr);
    EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), 0);
    countNode(s);
    printNodeLine(s, 1, 1, 0.5);
    // Freed before the file is read, so that no log text is still waiting in a buffer.
    MINLPfree(&ctx->minlpSolver);
    const std::string log = readFile(dir.path + "/tdbg_mip.log");
    EXPECT_TRUE(contains(log, "\n[    1] Initializing new Tarvex to solve Root MINLP-R\n"));
    EXPECT_TRUE(contains(log, std::string(76, '-') + "\n   Node    Left    Iinf     Objective         Best relaxatn"));
}

// ---- final report ----

struct Report : Driver {
    TempDir dir;
    std::vector<double> x, lambda, c;
    // Resets the clock because a test may prepare twice, and the second solve must also begin at 1
    // s. The vectors are fillers, 1 for each variable and 2 for each constraint, not a solution of
    // the model.
    void prepare(const char* name, int linear = 1) {
        gTickMs = 1000;
        gKernel100ns = 0;
        use(name, linear);
        x.assign(ctx->app_n, 1.0);
        lambda.assign(ctx->app_n + ctx->app_m, 0.0);
        c.assign(ctx->app_m, 2.0);
        // The solve began at 1 s; it is 3.5 s now, 0.5 s of processor time.
        startTimer(ctx->timers, kTimerMipSolve);
        startCpuTimer(ctx->timers, kCpuTimerMip);
        // 3500 - 1000 ms makes 2.5 s of wall time, and 5000000 units of 100 ns make 0.5 s. The
        // clock moves after both timers have started, or they would measure nothing.
        gTickMs = 3500;
        gKernel100ns = 5000000;
        ctx->timers->wallSeconds[kTimerEvalAll] = 0.25f;
    }
    std::string report(double objective, int code) {
        printFinalStats(ctx, s, objective, code, x.data(), lambda.data(), c.data());
        return puts.take();
    }
    // The EXIT lines: from the leading empty line to the statistics block.
    std::string exitText(int code) {
        // The report starts with a line break, which position 1 skips; the second argument of
        // substr is a length, so 1 comes off there too. If the heading were found at position 9,
        // the 8 characters from 1 to 8 would be kept.
        const std::string text = report(1.0, code);
        return text.substr(1, text.find("\nFinal Statistics") - 1);
    }
};

TEST_F(Report, ExitLinesByCodeAndMethod) {
    prepare("T1");
    struct Case {
        int method;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {4, -403, "EXIT: All nodes have been explored. Integer feasible point found.\n"},
        {3, -403, "EXIT: MISQP algorithm completed. Integer feasible point found.\n"},
        {4, -413, "EXIT: All nodes have been explored. No integer feasible point found.\n"},
        {3, -413, "EXIT: MISQP algorithm completed. No integer feasible point found.\n"},
        {4, -200, "EXIT: Problem appears to be infeasible.\n"},
        {3, -201, "EXIT: MISQP algorithm completed. No integer feasible point found.\n"},
        {3, -205, "EXIT: Problem appears to be infeasible.\n"},
        {4, -414, "EXIT: Termination code -414.\n      Tarvex could not solve the problem.\n"},
        {4, -409, "EXIT: Termination code -409.\n      Tarvex could not solve the problem.\n"},
        {4, -404, "EXIT: Terminating at first integer feasible point.\n"},
        {2, -406, "EXIT: Node limit reached. Integer feasible point found.\n"},
        {2, -415, "EXIT: Subproblem solve limit reached. No integer feasible point found.\n"},
        {4, -504, "EXIT: Termination by user.\n"},
        {3, -102, "EXIT: MISQP feasible solution estimate cannot be improved.\n"},
        {3, -101,
         "EXIT: MISQP converged to a feasible solution estimate; terminate because the\n"
         "      relative change in solution estimate < xtol for 3 consecutive iterations.\n"},
        {3, 0,
         "EXIT: Satisfactory solution found.\n"
         "      The solution estimate is feasible with objective >= 1.000000e+00\n"},
    };
    // The 3 appears in the text for -101 as the number of iterations. fstopval is set to the same
    // 1.0 that exitText reports as the objective.
    ctx->options.xtol_iters = 3;
    ctx->options.fstopval = 1.0;
    ctx->options.out_hints = 0;
    for (const Case& k : cases) {
        ctx->options.mip_method = k.method;
        EXPECT_EQ(exitText(k.code), k.text) << k.method << " " << k.code;
    }
    // For code 0 under method 4 the wording depends on convexityStatus: 1 states optimality, 0
    // states it under an assumption, and -1 claims a feasible point within the gap tolerance.
    ctx->options.mip_method = 4;
    const struct {
        int convexity;
        const char* text;
    } optimal[] = {
        {1, "EXIT: Optimal solution found.\n"},
        {0, "EXIT: Optimal solution found (assuming convexity).\n"},
        {-1,
         "EXIT: Satisfactory solution found.\n"
         "      The solution estimate is feasible and satisfies the optimality gap\n"
         "      tolerance. Optimality not verified since model is non-convex.\n"},
    };
    for (const auto& k : optimal) {
        ctx->convexityStatus = k.convexity;
        EXPECT_EQ(exitText(0), k.text) << k.convexity;
    }
}

// The relative gap is the absolute gap over max(1, |objective|). T1
// maximises: with no node tree its bound is +DBL_MAX, so an incumbent at 0
// leaves an absolute gap of DBL_MAX and the objective scales it.
TEST_F(Report, GapLineForms) {
    prepare("T1");
    ctx->options.mip_method = 4;
    EXPECT_TRUE(contains(report(1.0, -413), "Final optimality gap (abs / rel)   =   Infinity\n"));
    offer(0.0);
    // DBL_MAX / (DBL_MAX / 5) = 5, which prints as 500.00%. The next report divides by DBL_MAX /
    // 2e4 and gets 2e4, a percentage of 2000000 that is printed in exponent form.
    const std::string text = report(DBL_MAX / 5, -403);
    EXPECT_TRUE(contains(text, "= 1.80e+308 /   5.00e+00 (500.00%)\n")) << text;
    EXPECT_TRUE(contains(report(DBL_MAX / 2e4, -403), "= 1.80e+308 /   2.00e+04 (  2.00e+06%)\n"));
}

TEST_F(Report, CutLinesFollowTheirOptions) {
    prepare("T1");
    OptionsBlock& o = ctx->options;
    o.mip_method = 4;
    o.mip_knapsack = 1;
    o.mip_zerohalf = 0;
    o.mip_clique = 0;
    o.mip_mir = 0;
    o.mip_gomory = 0;
    o.mip_liftproject = 0;
    EXPECT_FALSE(contains(report(1.0, -413), "cuts"));
    CutFamilyStats* f = ctx->cutFamilyStats;
    // Knapsack counts 2 + 3 = 5 and Gomory its 4 tree cuts. The total of 10 also holds the 1 of
    // the clique family, which gets no line of its own while mip_clique is 0.
    f[kCutStatsKnapsack] = {2, 3, 0, 0, 0};
    f[kCutStatsClique] = {1, 0, 0, 0, 0};
    f[kCutStatsGomory] = {7, 4, 0, 0, 0};  // root rows of this family are not counted
    o.mip_knapsack = 2;
    o.mip_gomory = 2;
    const std::string text = report(1.0, -413);
    EXPECT_TRUE(contains(text,
                         "# of cuts                           =       10\n"
                         "  # of knapsack cuts                =        5\n"
                         "  # of gomory mixed-integer cuts        =        4\n"))
        << text;
}

TEST_F(Report, TheWholeReportOfASequentialSearchWithItsVectors) {
    prepare("T7", 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 6), 0);
    ctx->options.mip_method = 4;
    ctx->options.mip_knapsack = 2;
    ctx->options.mip_zerohalf = 0;
    ctx->options.mip_clique = 0;
    ctx->options.mip_mir = 0;
    ctx->options.mip_gomory = 0;
    ctx->options.mip_liftproject = 0;
    ctx->cutFamilyStats[kCutStatsKnapsack] = {1, 2, 0, 0, 0};
    countNode(s);
    EXPECT_EQ(beginSubproblemSolve(s, "Root MINLP-R"), 0);
    expectGolden("final_sequential_search.txt", report(0.8817968, -413));

    // Drops the first context and solver and restarts the clock, so both reports cover the same
    // 2.5 s.
    prepare("T7", 0);
    const char* const names[] = {"x", "y1", "y2"};
    ASSERT_EQ(TX_set_var_names_all(ctx, names), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 5), 0);
    ctx->options.mip_method = 3;
    ctx->finalFeasError = 1e-7;
    ctx->finalFeasScale = 2.0;
    ctx->counters.iterations = 9;
    ctx->counters.funcEvals = 11;
    expectGolden("final_misqp.txt", report(0.8817968, -403));
}

TEST_F(Report, TheCsvRecordAndTheDebugTiming) {
    prepare("T1");
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "outdir", dir.path.c_str()), 0);
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "out_csvname", "mip.csv"), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUT_CSVINFO, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    // prepare made its solver before mip_debug was set, so it is replaced by one that opens the
    // debug log.
    MINLPfree(&ctx->minlpSolver);
    s = MINLPcreate(ctx, 1, 1);
    ctx->options.mip_method = 4;
    // 1.25 s of the 2.5 s total makes the 50.0% expected below.
    ctx->timers->wallSeconds[kMipTimerRootSubproblem] = 1.25f;
    report(1.0, -413);
    EXPECT_EQ(ctx->csvFile, nullptr) << "the record is written whole and the file closed";
    const std::string csv = readFile(dir.path + "/mip.csv");
    ASSERT_EQ(csv.rfind("txr_version;", 0), 0u) << csv;
    const std::string row = csv.substr(csv.find('\n') + 1);
    EXPECT_TRUE(contains(row, ";-413;")) << row;
    EXPECT_TRUE(contains(row, ";minlp;") || contains(row, ";lp;")) << row;
    MINLPfree(&ctx->minlpSolver);
    const std::string log = readFile(dir.path + "/tdbg_mip.log");
    EXPECT_TRUE(contains(log,
                         "Timing information for MINLP\n----------------------------\n"
                         "Total program time (secs)           =       2.500 (     0.500 CPU time)\n"
                         "Time spent in all node subproblems  =       0.00000 (  0.0% )\n"
                         "  Root node subproblem              =       1.25000 ( 50.0% )\n"
                         "  Relaxed subproblems               =       0.00000 (  0.0% )\n"))
        << log;
}

}  // namespace
