// The tuner (tuner 1) through the shared library, as a host uses it: the
// default table on HS71, the stopping rules and final reports, the summary
// files and the same set of rows at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver_host.h"
#include "temp_folder.h"

namespace {

// (solve, status, objective) of each continuous row of the tuner's table.
using Row = std::tuple<long, int, std::string>;
// Only lines that match the whole pattern become rows, so the heading, the dashes and the closing
// reports drop out. The objective stays as printed text with its padding, which makes a later
// comparison exact to the printed digits without a tolerance.
std::vector<Row> tableRows(const std::string& text) {
    static const std::regex row(R"( *(\d+)  ([ 0-9-]{6}) ([ 0-9.e+-]{14}) [ 0-9.e+-]{11} [ 0-9.e+-]{11} [ 0-9]{10} [ 0-9.]{10})");
    std::vector<Row> rows;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, row)) rows.emplace_back(std::stol(m[1]), std::stoi(m[2]), m[3].str());
    return rows;
}

// Every barrier rule meets the relative optimality tolerance 1e-6; which
// combination wins may depend on timing.
constexpr double kTolerance = 17.0140171 * 1e-6;

// Being a struct, the fixture leaves SetUp public, so TunerThreads below can build one per thread
// count and call it by hand.
struct Tuner : DriverHost {
    void SetUp() override { start(TX_PARAM_TUNER, 1); }
};

// bar_murule (4 values) x linsolver (4) x algorithm (4): 64 combinations, of
// which algorithms 3 and 4 solve only the first of each run of four, as they
// skip the barrier's settings: 40 solves.
TEST_F(Tuner, DefaultTableExploresEveryCombination) {
    solve();
    expectOptimal(kTolerance);
    EXPECT_TRUE(printed("\nTarvex Tuner using default tuning options.\n"
                        "Tarvex Tuner will explore up to 64 option combinations.\n"
                        "Tarvex running Tuner with 1 thread.\n\n"
                        "  Solve   Status   Objective      FeasError   OptError  #FuncEvals  Real Time\n"
                        "--------  ------ --------------  ----------  ---------- ---------- ----------\n"))
        << log;
    const std::vector<Row> rows = tableRows(log);
    // Algorithms 1 and 2 give 2 x 16 = 32 rows, algorithms 3 and 4 give 2 x 4 = 8. The heading
    // above still announces 64, because skipped repeats count as combinations there.
    EXPECT_EQ(rows.size(), 40u) << log;
    EXPECT_TRUE(printed("Tuner stopping, all solves have completed.\n"));
    // Both times differ from run to run, so only their layout with three decimals is checked.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(Tuner total time \(secs\) =  +\d+\.\d{3} \( +\d+\.\d{3} CPU time\)\n)")));
    EXPECT_TRUE(printed("\nThe fastest locally optimal solution was found by Solve "));
    EXPECT_TRUE(printed("Summary Statistics\n"));
    EXPECT_TRUE(printed("\n" + std::string(79, '=') + "\n"));
    // Solve 33 is the first of algorithm 3, solve 34 repeats its settings.
    const auto solved = [&](long k) {
        return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return std::get<0>(r) == k; });
    };
    EXPECT_TRUE(solved(33));
    EXPECT_FALSE(solved(34));
    // Solves 33 to 36 differ only in bar_murule. Solve 37 starts the next run of four with another
    // linear solver, so it is solved again.
    EXPECT_TRUE(solved(37));
}

// An algorithm the host sets itself leaves the table. With algorithm 3 the barrier rule drops out
// too, which leaves the 4 linear solvers; with algorithm 1 it stays and 4 x 4 = 16 combinations
// remain, as PerSolveLogsNameTheirSolve expects.
TEST_F(Tuner, AFixedAlgorithmTunesTheLinearSolverOnly) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3), 0);
    solve();
    EXPECT_TRUE(printed("Tarvex Tuner will explore up to 4 option combinations.\n")) << log;
    EXPECT_EQ(tableRows(log).size(), 4u);
}

// The first combination already solves HS71, so with this stopping rule the table ends after one
// row, and the report speaks of the first solution instead of the fastest.
TEST_F(Tuner, StopsAtTheFirstOptimalSolve) {
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_TERMINATE, 1), 0);
    solve();
    expectOptimal(kTolerance);
    EXPECT_EQ(tableRows(log).size(), 1u) << log;
    EXPECT_TRUE(printed("Tuner stopping, found local optimal solution.\n"));
    EXPECT_TRUE(printed("\nThe first locally optimal solution was found by Solve 1\n"
                        "Tuner non-default option settings for this solve are:\n"))
        << log;
    EXPECT_TRUE(printed("bar_murule               1\n"));
}

TEST_F(Tuner, InfeasibleProblemHasNoOptimalSolve) {
    // x1 + x2 + x3 + x4 >= 25 cannot hold within the bounds [1, 2].
    for (int j = 0; j < p.n; ++j) ASSERT_EQ(TX_set_var_upbnd(ctx, j, 2.0), 0);
    // Fixing the algorithm cuts the table from 64 combinations to 16; the outcome looked for here
    // does not depend on the algorithm.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    solve();
    EXPECT_NE(code, 0);
    EXPECT_TRUE(printed("\nTuner was unable to find a locally optimal solution.\n")) << log;
    // The statistics belong to the report on a successful solve, so they must be absent when no
    // solve was optimal.
    EXPECT_FALSE(printed("Summary Statistics"));
}

TEST_F(Tuner, SummaryFilesWithTheirHeaders) {
    TempFolder folder("tx_tuner_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_OUTSUB, 1), 0);
    solve();
    expectOptimal(kTolerance);
    const std::string summary = readText(folder.file("tarvex_tuner_summary.log"));
    // Searching backwards from position 0 can match only at the very start, so the result 0 means
    // the file begins with this text. The same prefix test serves for the other files below.
    EXPECT_EQ(summary.rfind("Tarvex Tuner Summary\n--------------------\n\n"
                            "  Solve   Status   Objective      FeasError   OptError  #FuncEvals  Real Time | "
                            "  bar_murule    linsolver    algorithm \n",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find("Summary Statistics\n"), std::string::npos);
    const std::string csv = readText(folder.file("tarvex_tuner_summary.csv"));
    EXPECT_EQ(csv.rfind("Tarvex Tuner Summary\n\n"
                        "Solve,Status,Objective,FeasError,OptError,#FuncEvals,Real Time,bar_murule,linsolver,algorithm,\n",
                        0),
              0u)
        << csv;
    EXPECT_NE(csv.find("Option Name,Value,#Runs,Percent Optimal,Average #Iters,Average #FuncEvals,Average Time\n"),
              std::string::npos);
    // One line per solve in each file.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2 + 1 + 40 + 2 + 1 + 3 * 4) << csv;
    // At level 1 only the summary files are written; logs of single solves need level 2.
    EXPECT_FALSE(std::filesystem::exists(folder.file("tarvex_tuner_1.log")));
}

// Output level 0 overrides the highest tuner_outsub used here: neither the logs of single solves
// nor the summary files may appear in the folder.
TEST_F(Tuner, PerSolveLogsNeedOutput) {
    TempFolder folder("tx_tuner_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_OUTSUB, 2), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    solve();
    expectOptimal(kTolerance);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(Tuner, PerSolveLogsNameTheirSolve) {
    TempFolder folder("tx_tuner_");
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_OUTSUB, 2), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    solve();
    expectOptimal(kTolerance);
    const std::string first = readText(folder.file("tarvex_tuner_1.log"));
    EXPECT_EQ(first.rfind("\nSolving with Tuner option settings 1 <tuner>.\n\n", 0), 0u) << first;
    // With algorithm 1 fixed there are 4 x 4 = 16 combinations and none is skipped, so the last
    // solve, and with it the last log, has number 16.
    EXPECT_TRUE(std::filesystem::exists(folder.file("tarvex_tuner_16.log")));
}

TEST_F(Tuner, APerSolveLogThatCannotBeOpenedSilencesTheOthers) {
    TempFolder folder("tx_tuner_");
    // A directory that already holds the log's name makes opening the file for writing fail,
    // without any need to change access rights.
    std::filesystem::create_directory(folder.file("tarvex_tuner_1.log"));
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_OUTSUB, 2), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3), 0);
    solve();
    // The message gives the base name without the solve's number, although it was the log of solve
    // 1 that failed to open.
    EXPECT_TRUE(printed("*** Could not open 'tarvex_tuner.log' for output.\n")) << log;
    // Losing a log must not cost a solve: all 4 linear solvers still get their row.
    EXPECT_EQ(tableRows(log).size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(folder.file("tarvex_tuner_2.log")));
    // The summary files were open already and keep their rows.
    EXPECT_NE(readText(folder.file("tarvex_tuner_summary.log")).find("Summary"), std::string::npos);
    int outsub = -1;
    ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_TUNER_OUTSUB, &outsub), 0);
    // The tuner switches the option off in the host's own context, so the host reads back 0
    // instead of the 2 it set. This is also why solve 2 wrote no log above.
    EXPECT_EQ(outsub, 0);
}

// The two summary files are independent of each other: a directory blocks the CSV file, while the
// log file must still be written.
TEST_F(Tuner, SummaryFileThatCannotBeOpenedIsLeftOut) {
    TempFolder folder("tx_tuner_");
    std::filesystem::create_directory(folder.file("tarvex_tuner_summary.csv"));
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, folder.path().c_str()), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_TUNER_OUTSUB, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 3), 0);
    solve();
    EXPECT_TRUE(printed("*** Could not open 'tarvex_tuner_summary.csv' for output.\n")) << log;
    EXPECT_NE(readText(folder.file("tarvex_tuner_summary.log")).find("Tarvex Tuner Summary"), std::string::npos);
}

TEST_F(Tuner, TimeLimitReachedAtEntrySolvesNothing) {
    // A limit of zero seconds is reached before the first solve can start. No feasible point
    // exists by then, hence the infeasible variant of the time-limit code.
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_TUNER_MAXTIMEREAL, 0.0), 0);
    solve();
    EXPECT_EQ(code, TX_RC_TIMELIMIT_INFEAS);
    EXPECT_TRUE(tableRows(log).empty());
    EXPECT_TRUE(printed("Tuner stopping, reached time limit.\n")) << log;
}

TEST_F(Tuner, ALoadedFileGivesTheTable) {
    TempFolder folder("tx_tuner_");
    // The first word of each line names an option and the rest are the values to try, so the table
    // has 2 x 3 x 1 = 6 combinations.
    const std::string path = folder.write("tune.opt", "bar_murule 1 4\nlinsolver 2 4 5\nalgorithm 1\n");
    ASSERT_EQ(TX_load_tuner_file(ctx, path.c_str()), 0);
    solve();
    expectOptimal(kTolerance);
    EXPECT_TRUE(printed("\nTarvex Tuner using options file " + path + " to tune.\n"
                        "Tarvex Tuner will explore up to 6 option combinations.\n"))
        << log;
    EXPECT_EQ(tableRows(log).size(), 6u);
    // The file stays in force for the next solve.
    log.clear();
    solve();
    EXPECT_TRUE(printed("Tarvex Tuner will explore up to 6 option combinations.\n")) << log;
}

// A refused value does not remove its combination. The file still gives 2 x 1 = 2 rows, and the
// one for the value 99 must end with status 0 like any other solve.
TEST_F(Tuner, ValuesTheSettersRefuseLeaveTheDefault) {
    TempFolder folder("tx_tuner_");
    const std::string path = folder.write("tune.opt", "bar_murule 1 99\nalgorithm 1\n");
    ASSERT_EQ(TX_load_tuner_file(ctx, path.c_str()), 0);
    solve();
    expectOptimal(kTolerance);
    const std::vector<Row> rows = tableRows(log);
    // This has to be an assertion that ends the test, as the index 1 below is valid only with two
    // rows.
    ASSERT_EQ(rows.size(), 2u) << log;
    EXPECT_EQ(std::get<1>(rows[1]), 0);
}

// The rows come in finishing order; the set of (solve, status, objective)
// does not depend on the team size.
TEST(TunerThreads, EveryThreadCountSolvesTheSameCombinations) {
    std::set<Row> first;
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        // Each thread count gets a fixture of its own, so no setting or log text carries over. As
        // the test framework does not manage this object, SetUp and TearDown are called
        // explicitly.
        Tuner t;
        t.SetUp();
        ASSERT_EQ(TX_set_int_param(t.ctx, TX_PARAM_NUMTHREADS, threads), 0);
        t.solve();
        t.expectOptimal(kTolerance);
        const std::vector<Row> rows = tableRows(t.log);
        // A set puts the rows in order of solve number, which removes the finishing order from the
        // comparison.
        const std::set<Row> set(rows.begin(), rows.end());
        EXPECT_EQ(set.size(), 40u);
        // The single-threaded run comes first in the list and serves as the reference for 2 and 4
        // threads.
        if (threads == 1)
            first = set;
        else
            EXPECT_EQ(set, first);
        t.TearDown();
    }
}

}  // namespace
