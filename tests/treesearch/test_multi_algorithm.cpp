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

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

// Lines in the layout of the driver's table rows.
int countRows(const std::string& text) {
    static const std::regex row(R"( {7}[1-4]  [ 0-9-]{8}  [ 0-9.e+-]{14} [ 0-9.e+-]{11} [ 0-9.e+-]{11} [ 0-9.]{10})");
    int rows = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) rows += std::regex_match(line, row) ? 1 : 0;
    return rows;
}

struct Host : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    const hs::Problem& p = *hs::find("HS71");
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
        ASSERT_EQ(hs::load(ctx, p), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 5), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 2), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_NUMTHREADS, 1), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }

    struct Result {
        int code = 1;
        double obj = 0.0;
        std::vector<double> x;
    };
    Result solve() {
        Result r;
        r.code = TX_solve(ctx);
        r.x.assign(static_cast<size_t>(p.n), 0.0);
        std::vector<double> lambda(static_cast<size_t>(p.n + p.m));
        int status = 0;
        EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), lambda.data()), 0);
        EXPECT_EQ(status, r.code);
        return r;
    }
    // An optimal answer is the published optimum at a point within the bounds.
    void expectOptimal(const Result& r) {
        ASSERT_EQ(r.code, 0);
        EXPECT_NEAR(r.obj, 17.0140171, 1e-6);
        std::vector<double> c(static_cast<size_t>(p.m));
        double f = 0;
        p.fc(r.x.data(), &f, c.data());
        EXPECT_NEAR(f, r.obj, 1e-8);
        for (int j = 0; j < p.n; ++j) {
            EXPECT_GE(r.x[j], p.xLo[j] - 1e-6);
            EXPECT_LE(r.x[j], p.xUp[j] + 1e-6);
        }
        for (int i = 0; i < p.m; ++i) {
            EXPECT_GE(c[i], p.cLo[i] - 1e-6);
            EXPECT_LE(c[i], p.cUp[i] + 1e-6);
        }
    }
};

TEST_F(Host, EveryAlgorithmRunsAndTheOptimalRunIsKept) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    const Result r = solve();
    expectOptimal(r);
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
    const Result r = solve();
    expectOptimal(r);
    EXPECT_EQ(countRows(log), 1) << log;
    EXPECT_NE(log.find("Multiple algorithms stopping, found local optimal solution.\n"), std::string::npos);
}

TEST_F(Host, TimeLimitReachedAtEntryRunsNothing) {
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MA_MAXTIMEREAL, 0.0), 0);
    const Result r = solve();
    EXPECT_EQ(r.code, TX_RC_TIMELIMIT_INFEAS);
    EXPECT_EQ(countRows(log), 0) << log;
    EXPECT_NE(log.find("Multiple algorithms stopping, reached time limit.\n"), std::string::npos);
    // The initial best record: the zero point with the objective bound.
    for (double v : r.x) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(r.obj, 1e20);
}

TEST_F(Host, EachRunWritesItsOwnLog) {
    TempFolder folder("tx_ma_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MA_OUTSUB, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 1), 0);
    expectOptimal(solve());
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
    expectOptimal(solve());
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
    expectOptimal(solve());
    EXPECT_NE(log.find("*** Could not open 'tarvex_ma.log' for output.\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.file("tarvex_ma_2.log")));
    EXPECT_EQ(countRows(log), 4);
}

// ma_terminate 0: every run finishes and equal runs keep the lower algorithm,
// so the answer is the same bit for bit at every team size.
TEST(MultiAlgorithm, EveryThreadCountGivesTheSameResult) {
    struct Fresh : Host {
        void TestBody() override {}
    };
    Fresh base;
    base.SetUp();
    ASSERT_EQ(TX_set_int_param(base.ctx, TX_PARAM_MA_TERMINATE, 0), 0);
    const Host::Result one = base.solve();
    base.expectOptimal(one);
    base.TearDown();
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        Fresh h;
        h.SetUp();
        ASSERT_EQ(TX_set_int_param(h.ctx, TX_PARAM_MA_TERMINATE, 0), 0);
        ASSERT_EQ(TX_set_int_param(h.ctx, TX_PARAM_NUMTHREADS, threads), 0);
        const Host::Result r = h.solve();
        EXPECT_EQ(r.code, one.code);
        EXPECT_EQ(r.obj, one.obj);
        EXPECT_EQ(r.x, one.x);
        EXPECT_EQ(countRows(h.log), 4) << h.log;
        EXPECT_NE(h.log.find("Tarvex running multiple algorithms in parallel with"), std::string::npos) << h.log;
        h.TearDown();
    }
}

}  // namespace
