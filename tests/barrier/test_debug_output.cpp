// The new-point file and the interior-point debug files of HS71 solves, as a
// host asks for them through options and finds them in its output folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

// The conjugate gradient test finds the one file it expects to be missing by comparing names with
// this list, so both spellings must agree.
const char* const kBarrierFiles[] = {"tdbg_summIP.log", "tdbg_stepIP.log",   "tdbg_barrierIP.log",
                                     "tdbg_normalIP.log", "tdbg_tangIP.log", "tdbg_directIP.log",
                                     "tdbg_profileIP.log"};
// The newlines on both sides belong to the separator, 72 characters in all, so a file that opens
// with it starts with an empty line.
const std::string kSeparator = "\n" + std::string(70, '=') + "\n";

std::string release() {
    char text[15];
    // The length passed is one less than the array, and the result is read as a C string, so a
    // terminating zero must fall within the 15 bytes.
    TXR_get_release(14, text);
    return text;
}

// Blank lines are kept as empty strings, but a newline at the end adds no entry: "a\n\nb\n" gives
// three lines and an empty text gives none. The row counts below rely on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". Two separators that share a newline would therefore still count as two.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The user pointer must point to an int that outlives every solve made with this callback.
// Returning 0 on each call lets the solves below finish with 0.
int countNewPoints(TX_context_ptr, const double*, const double*, void* calls) {
    ++*static_cast<int*>(calls);
    return 0;
}

// TearDown frees the context before the members are destroyed, so the capture object and the
// folder outlive every solve that uses them.
struct Hs71 : ::testing::Test {
    TempFolder dir{"tx_barrier_out_"};
    PutsCapture puts;
    TX_context_ptr ctx = nullptr;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
        ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, dir.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    // A failed ASSERT here leaves only this helper; the test that called it runs on, with the
    // failure recorded.
    void set(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
    std::string read(const char* name) const { return readText(dir.file(name)); }
    bool exists(const char* name) const { return std::filesystem::exists(dir.file(name)); }
};

// ---- new-point file ----

TEST_F(Hs71, NewpointOneLeavesTheLastPointOfTheSolve) {
    set(TX_PARAM_OUTLEV, 0);
    set(TX_PARAM_NEWPOINT, 1);
    ASSERT_EQ(TX_solve(ctx), 0);
    int status = -1;
    double obj = 0.0, x[4], lambda[6];
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
    const std::vector<std::string> record = lines(read("tarvex_newpoint.log"));
    // One "Iter=" line, four X lines and six L lines, one for each of the 2 constraints and 4
    // variables. Multiplier j is thus at index 5 + j. A second point in the file would break the
    // exact size.
    ASSERT_EQ(record.size(), 1u + 4u + 6u);
    EXPECT_EQ(record[0], "Iter=" + std::to_string(TXR_get_number_iters(ctx)) + ", obj=" + formatted("%19.11e", obj));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(record[1 + i], "X[" + std::to_string(i) + "]=" + formatted("%19.11e", x[i]));
    // The multipliers the barrier had at that point; the solution's come from
    // the post-solve after it.
    for (int j = 0; j < 6; ++j) {
        const std::string prefix = "L[" + std::to_string(j) + "]=";
        // With start position 0, rfind can match only at the beginning, which makes it a prefix
        // test. It has to hold before the prefix is cut off and the rest parsed as a number.
        ASSERT_EQ(record[5 + j].rfind(prefix, 0), 0u) << record[5 + j];
        EXPECT_NEAR(std::stod(record[5 + j].substr(prefix.size())), lambda[j], 1e-5) << j;
    }
}

TEST_F(Hs71, NewpointTwoKeepsTheStartAndEveryNewPointAndEachSolveStartsWithTheRelease) {
    set(TX_PARAM_OUTLEV, 0);
    set(TX_PARAM_NEWPOINT, 2);
    int calls = 0;
    ASSERT_EQ(TX_set_newpt_callback(ctx, &countNewPoints, &calls), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    const std::string first = read("tarvex_newpoint.log");
    EXPECT_EQ(first.rfind(release() + ", n=4, m=2\nIter=0, obj=", 0), 0u);
    // Without this, a callback that never ran would still agree with a file holding just the
    // starting point.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(count(first, "Iter="), 1u + static_cast<size_t>(calls)) << "the start and each new point";
    ASSERT_EQ(TX_solve(ctx), 0);
    const std::string both = read("tarvex_newpoint.log");
    // The whole first text must be a prefix of the second, so the later solve may add to the file
    // but not rewrite it, although TX_PARAM_OUTAPPEND is not set here.
    EXPECT_EQ(both.rfind(first, 0), 0u) << "appended";
    EXPECT_EQ(count(both, release() + ", n=4, m=2\n"), 2u);
}

TEST_F(Hs71, AnUnwritableNewPointFileWarnsOnceAndTheSolveGoesOn) {
    set(TX_PARAM_OUTLEV, 1);
    set(TX_PARAM_NEWPOINT, 1);
    // A directory that already has the file's name makes opening it for writing fail, whatever
    // rights the user running the test has.
    std::filesystem::create_directory(dir.file("tarvex_newpoint.log"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TX_solve(ctx), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(puts.text, "WARNING: Could not open 'tarvex_newpoint.log' for writing\n"), 1u);
}

// ---- debug files ----

TEST_F(Hs71, DebugFilesNeedOutlevOne) {
    set(TX_PARAM_DEBUG, 1);
    set(TX_PARAM_OUTLEV, 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    // The folder must be entirely empty, so a log or any other output written at this level fails
    // the test as well.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Hs71, OutlevOneWritesTheSevenFilesAndTheProfile) {
    set(TX_PARAM_DEBUG, 1);
    set(TX_PARAM_OUTLEV, 1);
    ASSERT_EQ(TX_solve(ctx), 0);
    for (const char* name : kBarrierFiles) EXPECT_TRUE(exists(name)) << name;
    const std::string profile = read("tdbg_profileIP.log");
    EXPECT_EQ(profile.rfind("Built ", 0), 0u);
    EXPECT_NE(profile.find(" for Linux (x86_64 64-bit), unknown compiler\n"), std::string::npos);
    EXPECT_NE(profile.find(release() + " (Barrier Algorithm)\n\nCPU information\n"), std::string::npos);
    EXPECT_NE(profile.find("\nTotal solution time (real) ............ "), std::string::npos);
    char major[64];
    std::snprintf(major, sizeof major, "# Major Iterations (barrier) ..........%10d\n", TXR_get_number_iters(ctx));
    EXPECT_NE(profile.find(major), std::string::npos);
}

TEST_F(Hs71, EachFileStartsWithItsTitlesAndIterationZeroAndHasARowPerPrintedLine) {
    for (int outlev : {2, 3}) {
        set(TX_PARAM_DEBUG, 1);
        set(TX_PARAM_OUTLEV, outlev);
        // The scan below reads all of puts.text, so lines left from the pass at level 2 would be
        // counted again at level 3.
        puts.take();
        ASSERT_EQ(TX_solve(ctx), 0);
        const std::string summary = read("tdbg_summIP.log");
        EXPECT_EQ(summary.rfind(release() +
                                    " (Barrier Algorithm)\nSummary information\n\n"
                                    "  Iter    Res    Objective   PrimFeas  DualFeas    Comp     minComp   maxComp   "
                                    "aveComp  maxLmbda  minLmb_g  minSlack/ maxSlack    maxJ      maxH       mu\n"
                                    "--------  --- ------------- --------- --------- --------- --------- --------- "
                                    "--------- --------- --------- ---------/---------  --------  --------  --------\n"
                                    "       0  --- ",
                                0),
                  0u);
        // Iteration lines of the log: the header's line of iteration 0, then one per printed iteration.
        size_t printed = 0;
        const std::vector<std::string> log = lines(puts.text);
        // From a rule at index k, k + 1 is the row of iteration 0 and counting starts at k + 2, up
        // to a blank line or the end of the log. Each rule found adds its own block.
        for (size_t k = 0; k < log.size(); ++k)
            if (log[k].rfind("--------  ----------", 0) == 0)
                for (size_t j = k + 2; j < log.size() && !log[j].empty(); ++j) ++printed;
        // Only level 3 is held to one line per iteration; at level 2 the files just have to agree
        // with the log.
        if (outlev == 3) EXPECT_EQ(printed, static_cast<size_t>(TXR_get_number_iters(ctx)));
        for (const char* name : {"tdbg_summIP.log", "tdbg_stepIP.log", "tdbg_barrierIP.log", "tdbg_normalIP.log",
                                 "tdbg_tangIP.log"}) {
            const std::vector<std::string> text = lines(read(name));
            size_t zero = 0;
            while (zero < text.size() && text[zero].rfind("       0  ---", 0) != 0) ++zero;
            ASSERT_LT(zero, text.size()) << name;
            EXPECT_EQ(text[zero - 1].rfind("--------  ---", 0), 0u) << name << ": the rule ends the titles";
            // Every line after iteration 0 counts as a row: 20 lines with iteration 0 at index 9
            // leave 10. Rows surviving from the previous pass, or a closing line, would break the
            // equality.
            EXPECT_EQ(text.size() - zero - 1, printed) << name << " at outlev " << outlev;
        }
    }
}

TEST_F(Hs71, TheConjugateGradientAlgorithmHasNoDirectStepFile) {
    set(TX_PARAM_DEBUG, 1);
    set(TX_PARAM_OUTLEV, 1);
    set(TX_PARAM_ALGORITHM, 2);
    TX_solve(ctx);  // the outcome is the CG path's; the files are this test's
    // Six files must exist and the direct step file must not, so both a missing and a surplus file
    // fail.
    for (const char* name : kBarrierFiles)
        EXPECT_EQ(exists(name), std::string(name) != "tdbg_directIP.log") << name;
}

TEST_F(Hs71, AppendedSolvesSeparateTheirParts) {
    set(TX_PARAM_DEBUG, 1);
    set(TX_PARAM_OUTLEV, 1);
    set(TX_PARAM_OUTAPPEND, 1);
    ASSERT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    for (const char* name : kBarrierFiles) {
        const std::string text = read(name);
        // The first part has a separator in front of it too, so two solves give two separators
        // rather than one between them.
        EXPECT_EQ(text.rfind(kSeparator, 0), 0u) << name;
        EXPECT_EQ(count(text, kSeparator), 2u) << name;
    }
}

TEST_F(Hs71, ADebugFileThatCannotBeOpenedEndsTheSolve) {
    set(TX_PARAM_DEBUG, 1);
    set(TX_PARAM_OUTLEV, 1);
    std::filesystem::create_directory(dir.file("tdbg_normalIP.log"));
    ::testing::internal::CaptureStderr();
    // Unlike the new-point file, which costs only a warning, a debug file that fails to open makes
    // the solve return an error.
    EXPECT_EQ(TX_solve(ctx), TX_RC_FILE_OPEN_ERROR);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error opening " + dir.file("tdbg_normalIP.log") + "."),
              std::string::npos);
    // The profile must not appear either, so the solve has to stop before creating it.
    EXPECT_FALSE(exists("tdbg_profileIP.log"));
}

}  // namespace
