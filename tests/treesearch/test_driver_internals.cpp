// The tuner with tables and runs a host cannot make: a table whose
// combinations overflow, and mixed-integer solves scripted to succeed, which
// fill the mixed-integer summary.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/tuner_file.h"
#include "hs_problems.h"
#include "mip/mip_models.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "treesearch/driver_runs.h"

namespace {

// Runs TX_solve on small problems while a hook takes the place of the solves that a driver starts,
// so that overflow, success and failure come about on demand. Each case gets a fresh context with
// the tuner on, one thread and its printed text caught in `puts`. It then loads a problem, sets
// the hook, solves, and checks return codes, text and context fields. The hook is set without
// naming a context, so it would outlive its case if TearDown did not clear it.
struct Host : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER, 1), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 2), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, 1), 0);
    }
    void TearDown() override {
        tarvex::setDriverRunHook(nullptr);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
};

TEST_F(Host, CombinationsBeyondTheInt64RangeAreRefused) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    // Ten options of 100 values: 1e20 combinations, as a tuner file could ask.
    TunerOptionSet* set = tunerOptionSet(ctx);
    // The set is emptied first, so that the ten slots added below alone decide the number of
    // combinations.
    clearTunerOptionSet(set);
    std::vector<double> values(kTunerMaxValues);
    for (int v = 0; v < kTunerMaxValues; ++v) values[v] = v;
    // One option name fills all ten slots, since only the product counts: nine slots of 100 give
    // 1e18, which still fits in an int64, and the tenth takes it past the limit of about 9.22e18.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(addTunerSlot(ctx, set, "lmsize", 1, values.data(), kTunerMaxValues));
    ctx->tunerFileRead = 1;
    // The hook only reports a failure and returns 0, so a tuner that did start solving would go on
    // to the checks below.
    tarvex::setDriverRunHook([](TX_context*) -> int {
        ADD_FAILURE() << "no combination may be solved";
        return 0;
    });
    EXPECT_EQ(TX_solve(ctx), TX_RC_TUNER_OVERFLOW);
    const std::string text = puts.take();
    EXPECT_NE(text.find("\nERROR: The number of tuner option combinations exceeds _I64_MAX=9223372036854775807.\n"
                        "       Please decrease the number of options for tuning.\n\n"),
              std::string::npos)
        << text;
    // The refusal must come before the line that announces the exploration.
    EXPECT_EQ(text.find("Tarvex Tuner will explore"), std::string::npos);
}

// T7's solves under mip_rootalg 1 are scripted to reach the optimum; those
// under 3 run the search for real.
int scriptedMipSolve(TX_context* child) {
    // The real solve runs under both settings. For mip_rootalg 1 its results are then overwritten
    // and its return code is dropped.
    const int code = TX_solve(child);
    if (child->options.mip_rootalg != 1) return code;
    const mipmodels::Model& t7 = mipmodels::model("T7");
    child->work.returnCode = 0;
    child->objValue = t7.optimum;
    for (int j = 0; j < child->app_n; ++j) child->app_x[j] = t7.xStar[j];
    // The text checks look for these values again: the 5 nodes in the row and as an average of
    // 5.0, the zero gap as 0.000e+00 and 0.000.
    child->mipNodeCount = 5;
    child->mipRelGap = 0.0;
    child->mipRelaxationBound = t7.relaxation;
    return 0;
}

TEST_F(Host, MixedIntegerTuningPrintsItsSummary) {
    const mipmodels::Model& t7 = mipmodels::model("T7");
    ASSERT_EQ(t7.build(ctx, false), 0);
    tarvex::setDriverRunHook(&scriptedMipSolve);
    EXPECT_EQ(TX_solve(ctx), 0);
    double obj = 0.0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    // The result of a child solve must arrive in the caller's own context, both the objective and
    // the point.
    EXPECT_NEAR(obj, t7.optimum, 1e-6);
    std::vector<double> x(3);
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x.data()), 0);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], t7.xStar[j], 1e-6);

    const std::string text = puts.take();
    // mip_clique, mip_heuristic_strategy, mip_mir, mip_nodealg, mip_rootalg.
    EXPECT_NE(text.find("Tarvex Tuner will explore up to 32 option combinations.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Solve   Status    Objective       Relaxation    Obj. gap    #Nodes    Real Time\n"
                        "--------  ------ ---------------  -------------  ---------- ---------- ----------\n"),
              std::string::npos);
    // The expected row stops before the real time, which differs from run to run.
    EXPECT_NE(text.find("       1       0    8.817968e-01   3.436520e-01   0.000e+00          5"), std::string::npos)
        << text;
    // Which solve was fastest depends on timing, so its number is left out.
    EXPECT_NE(text.find("\nThe fastest locally optimal solution was found by Solve "), std::string::npos);
    EXPECT_NE(text.find("Summary Statistics\n" + std::string(98, '-') +
                        "\n                                            Percent    Percent     Average     Average     "
                        "Average\n    Option Name          Value      #Runs   Optimal   Feasible      ObjGap      #Nodes"
                        "        Time\n"),
              std::string::npos)
        << text;
    // The 32 combinations split evenly over the two values of mip_rootalg, 16 runs each.
    EXPECT_NE(text.find("         mip_rootalg           1        16   100.00     100.00       0.000         5.0"),
              std::string::npos)
        << text;
    // Root relaxations by the active set reach the optimum too.
    EXPECT_NE(text.find("         mip_rootalg           3        16   100.00     100.00       0.000         5.0"),
              std::string::npos)
        << text;
}

// A run that throws inside the parallel region stops the others; the driver
// ends with -600 after the region and the context stays usable.
TEST_F(Host, AFailingRunEndsTheDriverWithAnInternalError) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, 2), 0);
    tarvex::setDriverRunHook([](TX_context*) -> int { throw std::runtime_error("scripted failure"); });
    const struct {
        int param;
        int value;
    } drivers[] = {{TX_PARAM_TUNER, 1}, {TX_PARAM_ALGORITHM, 5}};
    for (const auto& d : drivers) {
        SCOPED_TRACE(d.param);
        // The tuner goes off first, so that the second entry runs with TX_PARAM_ALGORITHM alone;
        // the first entry turns it on again in the next statement.
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, d.param, d.value), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TX_solve(ctx), TX_RC_INTERNAL_ERROR);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("\nInternal error:\n===============\nscripted failure\n"),
                  std::string::npos);
        // Both fields must show a finished solve, because the next pass of the loop sets
        // parameters and solves on this same context.
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        EXPECT_EQ(ctx->solving, 0);
    }
}

}  // namespace
