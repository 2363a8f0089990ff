// The multi-algorithm driver (algorithm 5) through the shared library, as a
// host uses it: HS71 solved by every algorithm, the table rows and stopping
// lines, the per-run logs, the time limit and the same result at every thread
// count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_host.h"
#include "temp_folder.h"

namespace {

// Lines in the layout of the driver's table rows.
int countRows(const std::string& text) {
    static const std::regex row(R"( {7}[1-4]  [ 0-9-]{8}  [ 0-9.e+-]{14} [ 0-9.e+-]{11} [ 0-9.e+-]{11} [ 0-9.]{10})");
    int rows = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) rows += std::regex_match(line, row) ? 1 : 0;
    return rows;
}

struct Host : DriverHost {
    void SetUp() override { start(TX_PARAM_ALGORITHM, 5); }
};

TEST_F(Host, EveryAlgorithmRunsAndTheOptimalRunIsKept) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    solve();
    expectOptimal();
    EXPECT_NE(log.find("\nTarvex running multiple algorithms with 1 thread.\n\n"
                       "   Alg      Status    Objective      FeasError   OptError   Real Time\n"
                       "--------  --------- --------------  ----------  ---------- ----------\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(countRows(log), 4) << log;
    EXPECT_NE(log.find("Multiple algorithms stopping, all solves have completed.\n"), std::string::npos);
    EXPECT_NE(log.find("       1         0    1.701402e+01"), std::string::npos) << log;
}

TEST_F(Host, StopsAtTheFirstOptimalRunByDefault) {
    solve();
    expectOptimal();
    EXPECT_EQ(countRows(log), 1) << log;
    EXPECT_NE(log.find("Multiple algorithms stopping, found local optimal solution.\n"), std::string::npos);
}

TEST_F(Host, TimeLimitReachedAtEntryRunsNothing) {
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MA_MAXTIMEREAL, 0.0), 0);
    solve();
    EXPECT_EQ(code, TX_RC_TIMELIMIT_INFEAS);
    EXPECT_EQ(countRows(log), 0) << log;
    EXPECT_NE(log.find("Multiple algorithms stopping, reached time limit.\n"), std::string::npos);
    // The initial best record: the zero point with the objective bound.
    for (double v : x) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(obj, 1e20);
}

TEST_F(Host, EachRunWritesItsOwnLog) {
    TempFolder folder("tx_ma_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_OUTSUB, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
    solve();
    expectOptimal();
    for (int a = 1; a <= 4; ++a) {
        SCOPED_TRACE(a);
        const std::string text = readText(folder.file("tarvex_ma_" + std::to_string(a) + ".log"));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Solving with algorithm"), std::string::npos);
    }
}

TEST_F(Host, AHeadedLogNamesItsAlgorithm) {
    TempFolder folder("tx_ma_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_OUTSUB, 1), 0);
    solve();
    expectOptimal();
    const std::string text = readText(folder.file("tarvex_ma_1.log"));
    EXPECT_EQ(text.rfind("\nSolving with algorithm 1 <multi algorithms>.\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("EXIT: Locally optimal solution found."), std::string::npos);
}

TEST_F(Host, ALogThatCannotBeOpenedSilencesTheRunLogs) {
    TempFolder folder("tx_ma_");
    // A folder where the file should be: it cannot be opened for writing.
    std::filesystem::create_directory(folder.file("tarvex_ma_1.log"));
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_OUTSUB, 1), 0);
    solve();
    expectOptimal();
    EXPECT_NE(log.find("*** Could not open 'tarvex_ma.log' for output.\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.file("tarvex_ma_2.log")));
    EXPECT_EQ(countRows(log), 4);
    int outsub = -1;
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_MA_OUTSUB, &outsub), 0);
    EXPECT_EQ(outsub, 0);
}

// ma_terminate 0: every run finishes and equal runs keep the lower algorithm,
// so the answer is the same bit for bit at every team size.
TEST(MultiAlgorithm, EveryThreadCountGivesTheSameResult) {
    Host one;
    one.SetUp();
    ASSERT_EQ(TX_set_int_param(one.ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    one.solve();
    one.expectOptimal();
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        Host h;
        h.SetUp();
        ASSERT_EQ(TX_set_int_param(h.ctx, TX_PARAM_MA_TERMINATE, 0), 0);
        ASSERT_EQ(TX_set_int_param(h.ctx, TX_PARAM_NUMTHREADS, threads), 0);
        h.solve();
        EXPECT_EQ(h.code, one.code);
        EXPECT_EQ(h.obj, one.obj);
        EXPECT_EQ(h.x, one.x);
        EXPECT_EQ(countRows(h.log), 4) << h.log;
        EXPECT_TRUE(h.printed("\nTarvex running multiple algorithms in parallel with " + std::to_string(threads) +
                              " threads.\n\n"))
            << h.log;
        h.TearDown();
    }
    one.TearDown();
}

}  // namespace
