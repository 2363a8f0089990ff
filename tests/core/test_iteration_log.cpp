/*
 * Checks the text of the iteration table, character by character for the header and the lines, and
 * by search for the objective's sign and scale. The fixture sends a context's output to a
 * PutsCapture, and the tests set context fields directly instead of running a solve. Taking the
 * captured text also empties it, so each comparison sees just what was printed since the one
 * before.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/iteration_log.h"
#include "puts_capture.h"

namespace {

struct IterationLog : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        // The header at level 4 shows this count under fCount. An iteration line shows the count
        // passed to it instead, 21 in the table of cases below.
        ctx->counters.funcEvals = 7;
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

TEST_F(IterationLog, HeaderAddsTheEvaluationColumnAboveLevelThree) {
    printIterHeader(ctx, 3, 0, 12.5, 0.25);
    EXPECT_EQ(puts.take(),
              "\n"
              "  Iter      Objective      FeasError   OptError    ||Step||    CGits \n"
              "--------  --------------  ----------  ----------  ----------  -------\n"
              "       0    1.250000e+01   2.500e-01\n");
    printIterHeader(ctx, 4, 0, 12.5, 0.25);
    EXPECT_EQ(puts.take(),
              "\n"
              "  Iter     fCount     Objective      FeasError   OptError    ||Step||    CGits \n"
              "--------  --------  --------------  ----------  ----------  ----------  -------\n"
              "       0         7    1.250000e+01   2.500e-01\n");
}

TEST_F(IterationLog, LinesByLevelStepKindAndStatus) {
    const std::string shortLine = "      10    1.250000e+01   2.500e-01   1.000e-03   5.000e-01        3\n";
    const std::string longLine = "      10        21    1.250000e+01   2.500e-01   1.000e-03   5.000e-01        3\n";
    struct Case {
        int level;
        int stepKind;
        int status;
        const std::string* expected;  // NULL: nothing printed
    };
    const Case cases[] = {
        {2, 1, kStatusRunning, &shortLine},
        {3, 4, kStatusRunning, &shortLine},
        {4, 1, kStatusRunning, &longLine},
        {6, 4, kStatusRunning, &longLine},
        // A rejected step shows only as the last line of a run logged every
        // tenth iteration, and always in the short form.
        {2, 2, kStatusRunning, nullptr},
        {2, 2, kStatusFinished, &shortLine},
        {3, 2, kStatusFinished, nullptr},
        {4, 2, kStatusFinished, nullptr},
    };
    for (const Case& k : cases) {
        // The line printer reads the run's status from the context, so it must be set before the
        // call; it decides whether a rejected step (kind 2) is shown at level 2.
        ctx->work.statusWord = k.status;
        printIterLine(ctx, k.level, 10, 21, 12.5, 0.25, 1e-3, 0.5, 3, k.stepKind);
        EXPECT_EQ(puts.take(), k.expected ? *k.expected : "")
            << "level " << k.level << " kind " << k.stepKind << " status " << k.status;
    }
}

TEST_F(IterationLog, ObjectiveShownInTheHostsTerms) {
    // A maximisation runs on the negated objective.
    ctx->objectiveGoal = TX_OBJGOAL_MAXIMIZE;
    // The two leading blanks in the searched text matter: a value printed as -3 would have a minus
    // sign in place of the second one.
    printIterLine(ctx, 3, 1, 1, -3.0, 0, 0, 0, 0, 1);
    EXPECT_NE(puts.take().find("  3.000000e+00"), std::string::npos);
    // The internal objective is scaled while the option scale is on.
    ctx->objectiveGoal = TX_OBJGOAL_MINIMIZE;
    ctx->objScaleFactor = 0.5;
    // The printed value is the internal one divided by the factor: 3.0 / 0.5 = 6.
    printIterLine(ctx, 3, 1, 1, 3.0, 0, 0, 0, 0, 1);
    EXPECT_NE(puts.take().find("  6.000000e+00"), std::string::npos);
    // The factor is still 0.5 here, but with the option off it must be ignored, so 3.0 prints
    // unchanged.
    ctx->options.scale = 0;
    printIterHeader(ctx, 2, 0, 3.0, 0);
    EXPECT_NE(puts.take().find("  3.000000e+00"), std::string::npos);
}

}  // namespace
