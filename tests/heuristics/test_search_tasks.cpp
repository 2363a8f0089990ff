// The search heuristics of the parallel branch and bound through the C API:
// which tasks the root and the repair start, their statistics rows and JSON
// objects, the optimum they must leave alone, and the same run at every
// thread count.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "point_check.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

constexpr double kT7 = 0.8817968;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trace without its timing columns (start, end, thread).
std::string stableColumns(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        size_t k = 0;
        for (std::string field; std::getline(fields, field, ';'); ++k)
            if (k != 2 && k != 3 && k != 4) out += field + ";";
        out += "\n";
    }
    return out;
}

struct SolveRun {
    int code = 1;
    double objective = NAN;
    std::vector<double> x;
    int nodes = -1;
    std::string log, json, tasks;
};

using Options = std::function<void(TX_context*)>;

SolveRun solve(TX_context* ctx, int threads, const Options& options) {
    TempFolder dir("tx_search_tasks_");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUT_JSONINFO, 1), 0);
    EXPECT_EQ(TX_set_char_param_by_name(ctx, "out_jsonname", "solve.json"), 0);
    if (options) options(ctx);
    SolveRun r;
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    r.code = TX_solve(ctx);
    TX_set_puts_callback(ctx, nullptr, nullptr);
    r.log = puts.take();
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    r.x.assign(static_cast<size_t>(n), NAN);
    TX_get_obj_value(ctx, &r.objective);
    TX_get_var_primal_values_all(ctx, r.x.data());
    TX_get_mip_number_nodes(ctx, &r.nodes);
    r.json = readText("solve.json");
    r.tasks = stableColumns(readText("tdbg_mip_gantt_tasks.csv"));
    std::filesystem::current_path(previous);
    return r;
}

SolveRun solveT7(int threads, const Options& options) {
    TX_context* ctx = mipmodels::newContext("T7");
    EXPECT_NE(ctx, nullptr);
    SolveRun r = solve(ctx, threads, options);
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

// T7's optimum, and its point inside the rows x^2 + y1 <= 4, y1 + y2 <= 3.5.
void expectT7Optimum(const SolveRun& r) {
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, kT7, 1e-6);
    ASSERT_EQ(r.x.size(), 3u);
    EXPECT_LE(r.x[0] * r.x[0] + r.x[1], 4.0 + 1e-6);
    EXPECT_LE(r.x[1] + r.x[2], 3.5 + 1e-6);
    EXPECT_NEAR(r.x[1], std::round(r.x[1]), 1e-6);
    EXPECT_NEAR(r.x[2], std::round(r.x[2]), 1e-6);
}

void setInt(TX_context* ctx, int param, int value) { EXPECT_EQ(TX_set_int_param(ctx, param, value), 0); }

// The objects of "NLPBB" / "Heuristics" / `array`, each as its member names.
std::vector<std::vector<std::string>> heuristicObjects(const std::string& json, const char* array) {
    std::vector<std::vector<std::string>> out;
    cJSON* doc = cJSON_Parse(json.c_str());
    EXPECT_NE(doc, nullptr) << json;
    if (!doc) return out;
    const cJSON* items =
        cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "NLPBB"), "Heuristics"), array);
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, items) {
        out.emplace_back();
        const cJSON* field = nullptr;
        cJSON_ArrayForEach(field, item) out.back().push_back(field->string);
    }
    cJSON_Delete(doc);
    return out;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(SearchTasks, DivesStartAtTheRootAndKeepTheOptimum) {
    const SolveRun r = solveT7(4, [](TX_context* ctx) { setInt(ctx, TX_PARAM_MIP_HEUR_DIVING, 31); });
    expectT7Optimum(r);
    for (const char* code : {"_FDIV;", "_VDIV;", "_CDIV;"}) EXPECT_TRUE(contains(r.tasks, code)) << code << r.tasks;
    EXPECT_FALSE(contains(r.tasks, "_LDIV;")) << r.tasks;
    EXPECT_TRUE(std::regex_search(r.log, std::regex("Fractional diving heuristic += +[1-9]"))) << r.log;
}

TEST(SearchTasks, PumpObjectsCarryTheirIterations) {
    const SolveRun r = solveT7(4, [](TX_context* ctx) { setInt(ctx, TX_PARAM_MIP_HEUR_FEASPUMP, 1); });
    expectT7Optimum(r);
    const auto objects = heuristicObjects(r.json, "FeasibilityPump");
    ASSERT_FALSE(objects.empty()) << r.json;
    for (const auto& keys : objects)
        EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Time", "NumberOfIterations", "HasImprovedBestSolution"}));
    EXPECT_EQ(objects.size(), countOf(r.tasks, "_feaspump;")) << r.tasks;
}

// Bits 1 to 8 (-1 is resolved by mip_heuristic_strategy before the solve).
TEST(SearchTasks, NeighbourhoodRowsPrint) {
    const SolveRun r = solveT7(4, [](TX_context* ctx) {
        setInt(ctx, TX_PARAM_MIP_HEUR_LNS, 15);
        setInt(ctx, TX_PARAM_MIP_RESTART, 0);
    });
    expectT7Optimum(r);
    for (const char* row : {"RENS heuristic ", "RINS heuristic ", "Local Branching heuristic ", "Mutation heuristic "})
        EXPECT_TRUE(contains(r.log, row)) << row << r.log;
}

// Rounding the root point up breaks a row of each model (T7: y1 + y2 <= 3.5;
// K, linear, whose root takes 2/3 of its second item: 2a + 3b + c <= 5), so
// the presolve test keeps the up task from being made. A linear node's warm
// child keeps the stored reductions, and its presolve never saw the fixed
// rows: the test passed every rounding there. On one thread the launch tests
// itself; on several a root's cut round tests beside the round, and the same
// tasks must come of it.
TEST(SearchTasks, DichotomicRoundingStartsDownOnly) {
    for (const char* name : {"T7", "K"}) {
        const mipmodels::Model& model = mipmodels::model(name);
        std::string first;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(threads) + " threads");
            TX_context* ctx = mipmodels::newContext(name);
            ASSERT_NE(ctx, nullptr);
            const SolveRun r = solve(ctx, threads, [](TX_context* c) { setInt(c, TX_PARAM_MIP_ROUNDING, 3); });
            ASSERT_EQ(r.code, 0) << r.log;
            EXPECT_NEAR(r.objective, model.optimum, 1e-6);
            expectFeasibleInContext(ctx, r.x);
            EXPECT_TRUE(contains(r.tasks, "_dichotomic_down_rounding;")) << r.tasks;
            EXPECT_FALSE(contains(r.tasks, "_dichotomic_up_rounding;")) << r.tasks;
            if (first.empty()) first = r.tasks;
            else EXPECT_EQ(r.tasks, first);
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
}

// MPEC tasks need binaries only: none on T7, one object per task on K.
TEST(SearchTasks, MpecObjectsOnePerTask) {
    const auto mpec = [](TX_context* ctx) { setInt(ctx, TX_PARAM_MIP_HEUR_MPEC, 1); };
    const SolveRun t7 = solveT7(4, mpec);
    expectT7Optimum(t7);
    EXPECT_FALSE(contains(t7.tasks, "_mpec;")) << t7.tasks;

    TX_context* ctx = mipmodels::newContext("K");
    ASSERT_NE(ctx, nullptr);
    const SolveRun k = solve(ctx, 4, mpec);
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(k.code, 0) << k.log;
    EXPECT_NEAR(k.objective, 9.0, 1e-6);
    const auto objects = heuristicObjects(k.json, "MPEC");
    EXPECT_GE(objects.size(), 1u) << k.json;
    EXPECT_EQ(objects.size(), countOf(k.tasks, "_mpec;")) << k.tasks;
    for (const auto& keys : objects)
        EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Time", "HasImprovedBestSolution"}));
}

SolveRun repairT7(const std::vector<double>& start, int lns, int feaspump) {
    return solveT7(4, [&](TX_context* ctx) {
        EXPECT_EQ(TX_set_mip_var_primal_init_values_all(ctx, start.data()), 0);
        setInt(ctx, TX_PARAM_MIP_HEUR_LNS, lns);
        setInt(ctx, TX_PARAM_MIP_HEUR_FEASPUMP, feaspump);
    });
}

TEST(SearchTasks, TheRepairStartsImprovementsOrAPump) {
    const SolveRun improved = repairT7({1.7, 1.2, 2.2}, 12, 0);
    expectT7Optimum(improved);
    EXPECT_TRUE(contains(improved.tasks, "repair_localbranching;")) << improved.tasks;
    EXPECT_TRUE(contains(improved.tasks, "repair_mutation;")) << improved.tasks;

    // Rounding (1.0, 1.6, 2.4) breaks y1 + y2 <= 3.5: no repaired point.
    for (const int feaspump : {1, 0}) {
        SCOPED_TRACE(feaspump);
        const SolveRun r = repairT7({1.0, 1.6, 2.4}, 0, feaspump);
        expectT7Optimum(r);
        EXPECT_EQ(contains(r.tasks, "repair_feaspump;"), feaspump == 1) << r.tasks;
    }
}

// Everything on, the Gomory and lift-and-project rows too: T7 and p0033 end
// alike at every thread count.
Options allHeuristics() {
    return [](TX_context* ctx) {
        setInt(ctx, TX_PARAM_MIP_HEUR_DIVING, 31);
        setInt(ctx, TX_PARAM_MIP_HEUR_LNS, 15);
        setInt(ctx, TX_PARAM_MIP_HEUR_FEASPUMP, 1);
        setInt(ctx, TX_PARAM_MIP_HEUR_MPEC, 1);
        setInt(ctx, TX_PARAM_MIP_ROUNDING, 3);
        setInt(ctx, TX_PARAM_MIP_GOMORY, 2);
        setInt(ctx, TX_PARAM_MIP_LIFTPROJECT, 1);
    };
}

// The statistics table of the log.
std::string heuristicRows(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    const std::regex row("^(.* heuristic|Feasibility pump) += +([0-9]+ / [0-9]+) /");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, row)) out += m[1].str() + " " + m[2].str() + "\n";
    return out;
}

// The first line where two texts differ, from both.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(ia, la)), hb = static_cast<bool>(std::getline(ib, lb));
        if (!ha && !hb) return "";
        if (!ha || !hb || la != lb) return "line " + std::to_string(line) + ":\n" + la + "\n" + lb;
    }
}

void expectSameRuns(const std::vector<SolveRun>& runs) {
    for (size_t k = 1; k < runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        EXPECT_EQ(runs[k].code, runs[0].code);
        EXPECT_EQ(std::memcmp(&runs[k].objective, &runs[0].objective, sizeof(double)), 0);
        EXPECT_EQ(runs[k].x, runs[0].x);
        EXPECT_EQ(runs[k].nodes, runs[0].nodes);
        EXPECT_EQ(heuristicRows(runs[k].log), heuristicRows(runs[0].log));
        EXPECT_TRUE(runs[k].tasks == runs[0].tasks) << firstDifference(runs[0].tasks, runs[k].tasks);
    }
}

TEST(SearchTasks, EveryThreadCountGivesTheSameT7Run) {
    std::vector<SolveRun> runs;
    for (const int threads : {1, 2, 4, 8, 16}) runs.push_back(solveT7(threads, allHeuristics()));
    expectT7Optimum(runs[0]);
    EXPECT_FALSE(heuristicRows(runs[0].log).empty()) << runs[0].log;
    expectSameRuns(runs);
}

SolveRun solveP0033(int threads, const Options& options) {
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    EXPECT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "p0033").c_str()), TX_MPS_READ);
    SolveRun r = solve(ctx, threads, options);
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

// A row of the stable trace: task, its stamp and targeted stamp.
struct TraceRow {
    std::string task;
    int stamp = 0, target = 0;
};

std::vector<TraceRow> traceRows(const std::string& tasks) {
    std::vector<TraceRow> rows;
    std::istringstream in(tasks);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ';');) f.push_back(field);
        if (f.size() >= 4) rows.push_back({f[0], std::stoi(f[2]), std::stoi(f[3])});
    }
    return rows;
}

// RENS and RINS start from the cut rounds too ("<restart>_<node>_<round>_<id>"
// followed by "_rens" or "_rins"), and the node's next round, made by the same
// round, starts before they are done: it does not wait for them. K's root
// round finds cuts and starts both.
TEST(SearchTasks, RensAndRinsStartFromCutRoundsBesideTheNextRound) {
    TX_context* ctx = mipmodels::newContext("K");
    ASSERT_NE(ctx, nullptr);
    // RINS needs an incumbent when the root's first round ends: the host's
    // start point gives it (the root's own rounding reaches the search only
    // with a later round).
    const SolveRun r = solve(ctx, 2, [](TX_context* c) {
        setInt(c, TX_PARAM_MIP_HEUR_LNS, 3);
        const double start[] = {1.0, 0.0, 1.0};
        EXPECT_EQ(TX_set_mip_var_primal_init_values_all(c, start), 0);
    });
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, mipmodels::model("K").optimum, 1e-6);
    const std::vector<TraceRow> rows = traceRows(r.tasks);
    const std::regex launched("^(.*)_([0-9]+)_([0-9]+)_(rens|rins)$");
    std::map<std::string, int> besideNextRound;
    for (const TraceRow& h : rows) {
        std::smatch m;
        if (!std::regex_match(h.task, m, launched)) continue;
        const std::string next = m[1].str() + "_" + std::to_string(std::stoi(m[2]) + 1) + "_" + m[3].str();
        for (const TraceRow& round : rows)
            if (round.task == next && round.stamp < h.target) ++besideNextRound[m[4].str()];
    }
    EXPECT_GT(besideNextRound["rens"], 0) << r.tasks;
    EXPECT_GT(besideNextRound["rins"], 0) << r.tasks;
}

TEST(SearchTasks, P0033WithTheHeuristicsSolvesToItsOptimumAtEveryThreadCount) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    std::vector<SolveRun> runs;
    for (const int threads : {1, 2, 4, 8, 16}) runs.push_back(solveP0033(threads, allHeuristics()));
    ASSERT_EQ(runs[0].code, 0) << runs[0].log;
    EXPECT_NEAR(runs[0].objective, 3089.0, 1e-6);
    expectSameRuns(runs);
}

}  // namespace
