// The new-point file: the record of an iterate or an incumbent, the two open
// modes, the release line, names, and a file that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/services.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

// Builds the expected line for the fixture's model of 3 variables and 2 constraints. The buffer
// has one character more than the length passed, for the terminator.
std::string releaseLine() {
    char release[15];
    TXR_get_release(14, release);
    return std::string(release) + ", n=3, m=2\n";
}

// Fills the context by hand with a known point, multipliers and objective, so that a record can be
// written without a solve. The multiplier array has n + m = 5 entries, which is why a record runs
// from L[0] to L[4].
struct NewPointFile : ::testing::Test {
    TempFolder dir{"tx_newpoint_"};
    PutsCapture puts;
    TX_context* ctx = nullptr;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
        ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, dir.path().c_str()), 0);
        ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        const double x[] = {1.5, -2.0, 0.0};
        const double lambda[] = {0.25, -1.0, 0.0, 3.0, -0.5};
        std::copy(x, x + 3, ctx->app_x);
        std::copy(lambda, lambda + 5, ctx->initLambda);
        ctx->objValue = 17.014;
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // Sets the open mode and the iteration number straight in the context, where saveNewPoint
    // reads them, then writes one record. A nonzero incumbent selects the incumbent's point and
    // objective.
    void save(int newpoint, int iteration, int incumbent = 0) {
        ctx->options.newpoint = newpoint;
        ctx->counters.iterations = iteration;
        saveNewPoint(ctx, incumbent);
    }
    std::string file() const { return readText(dir.file("tarvex_newpoint.log")); }
};

// The record that the fixture's values give at iteration 4. Numbers are 19 characters wide, so a
// minus sign takes up one of the two blanks after the equals sign.
const std::string kRecordAt4 =
    "Iter=4, obj=  1.70140000000e+01\n"
    "X[0]=  1.50000000000e+00\n"
    "X[1]= -2.00000000000e+00\n"
    "X[2]=  0.00000000000e+00\n"
    "L[0]=  2.50000000000e-01\n"
    "L[1]= -1.00000000000e+00\n"
    "L[2]=  0.00000000000e+00\n"
    "L[3]=  3.00000000000e+00\n"
    "L[4]= -5.00000000000e-01\n";

TEST_F(NewPointFile, NewpointOneKeepsOnlyTheLatestRecord) {
    save(1, 0);
    save(1, 4);
    EXPECT_EQ(file(), kRecordAt4);
}

// The four saves stand for three runs: one that begins at iteration 3, one with iterations 0 and
// 4, and one that begins at 0 again. Two release lines are therefore expected, the second directly
// after the record of iteration 4.
TEST_F(NewPointFile, NewpointTwoAppendsAndStartsARunAtIterationZeroWithTheRelease) {
    save(2, 3);  // a run whose first record is not at iteration 0 has no release line
    save(2, 0);
    save(2, 4);
    save(2, 0);
    const std::string text = file();
    // Searching backwards from position 0 can match only at the start of the text, so this checks
    // that the file begins with the record and not with a release line.
    EXPECT_EQ(text.rfind("Iter=3, obj=", 0), 0u);
    size_t releases = 0;
    for (size_t at = text.find(releaseLine()); at != std::string::npos; at = text.find(releaseLine(), at + 1))
        ++releases;
    EXPECT_EQ(releases, 2u);
    EXPECT_NE(text.find(releaseLine() + "Iter=0, obj="), std::string::npos);
    EXPECT_NE(text.find(kRecordAt4 + releaseLine() + "Iter=0"), std::string::npos);
}

// Names are padded on the left to 15 characters, so "flow" gets 11 blanks and the six-character
// name 9. The unnamed variable between them keeps its X[1] form without padding.
TEST_F(NewPointFile, NamedVariablesAreRightAlignedAndUnnamedOnesKeepTheIndexForm) {
    ASSERT_EQ(TX_set_var_name(ctx, 0, "flow"), 0);
    ASSERT_EQ(TX_set_var_name(ctx, 2, "%s%n%d"), 0);  // host text is never a format
    save(1, 4);
    EXPECT_EQ(file(), "Iter=4, obj=  1.70140000000e+01\n"
                      "           flow=  1.50000000000e+00\n"
                      "X[1]= -2.00000000000e+00\n"
                      "         %s%n%d=  0.00000000000e+00\n"
                      "L[0]=  2.50000000000e-01\n"
                      "L[1]= -1.00000000000e+00\n"
                      "L[2]=  0.00000000000e+00\n"
                      "L[3]=  3.00000000000e+00\n"
                      "L[4]= -5.00000000000e-01\n");
}

TEST_F(NewPointFile, AnIncumbentRecordHasNoMultipliers) {
    std::vector<double> incumbent = {1.0, 0.0, 2.0};
    ctx->mipIncumbentX = incumbent.data();
    ctx->mipIncumbentObj = -4.0;
    save(1, 7, 1);
    // Must happen before the test returns: the vector is destroyed then, and TearDown would
    // otherwise free a context that still points into it.
    ctx->mipIncumbentX = nullptr;  // the vector is the test's
    EXPECT_EQ(file(), "Iter=7, obj= -4.00000000000e+00\n"
                      "X[0]=  1.00000000000e+00\n"
                      "X[1]=  0.00000000000e+00\n"
                      "X[2]=  2.00000000000e+00\n");
}

// Standard error gets its message at each failed attempt, while the host's output gets the warning
// at iteration 0 alone, so a long run does not repeat it. The captured text is emptied on each
// pass, which lets the pass at iteration 3 expect nothing.
TEST_F(NewPointFile, AFileThatCannotBeOpenedWarnsAtIterationZeroOnly) {
    // A folder of the file's name cannot be opened for writing.
    std::filesystem::create_directory(dir.file("tarvex_newpoint.log"));
    for (int iteration : {0, 3}) {
        ::testing::internal::CaptureStderr();
        save(2, iteration);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error opening " + dir.file("tarvex_newpoint.log") + ".\n");
        EXPECT_EQ(puts.take(),
                  iteration == 0 ? "WARNING: Could not open 'tarvex_newpoint.log' for writing\n" : "");
    }
}

}  // namespace
