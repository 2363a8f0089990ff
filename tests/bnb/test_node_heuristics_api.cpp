// Node rounding, node cut rounds, the repair of a host's start point and the
// reference solution checks of the parallel branch and bound, through the C
// API on models with known optima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Outcome {
    int code = 1;
    double objective = NAN;
    std::vector<double> x;
    std::string log;
};

Outcome solve(const std::string& model, const std::vector<std::pair<const char*, int>>& options,
          void (*extra)(TX_context*) = nullptr) {
    Outcome r;
    TX_context* ctx = mipmodels::newContext(model);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return r;
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, 2), 0);
    for (const auto& [name, value] : options) EXPECT_EQ(TX_set_int_param_by_name(ctx, name, value), 0) << name;
    if (extra) extra(ctx);
    r.code = TX_solve(ctx);
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    r.x.assign(static_cast<size_t>(n), NAN);
    TX_get_obj_value(ctx, &r.objective);
    TX_get_var_primal_values_all(ctx, r.x.data());
    r.log = puts.take();
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

// Generated and added counts of a row of the cut table.
std::pair<int, int> cutRow(const std::string& log, const std::string& family) {
    std::smatch m;
    const std::regex row(family + " cuts +=  ([0-9]+) / ([0-9]+)\n");
    if (!std::regex_search(log, m, row)) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

void expectOptimum(const Outcome& r, const mipmodels::Model& m) {
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, m.optimum, 1e-6 * std::fmax(1.0, std::fabs(m.optimum))) << r.log;
    for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], 1e-5) << "x" << j;
}

// ---- cut rounds ----

TEST(NodeCutRounds, KnapsackCoversKeepTheKnapsackOptima) {
    for (const char* name : {"K", "T1"}) {
        const Outcome r = solve(name, {{"mip_knapsack", 2}});
        expectOptimum(r, mipmodels::model(name));
        if (std::string(name) == "K") EXPECT_GE(cutRow(r.log, "Knapsack").first, 1) << r.log;
    }
}

// Root and tree generated counts of a family in the detailed cut table.
std::pair<int, int> generatedAtRootAndInTree(const std::string& log, const std::string& family) {
    std::smatch m;
    const std::regex rows(family + " cuts +=  ([0-9]+) / [^\n]*\n +([0-9]+) / ");
    if (!std::regex_search(log, m, rows)) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

// lseu branches under either setting (p0033 closes at its root once MIR runs
// in the tree too).
TEST(NodeCutRounds, MixedIntegerRoundingAtOneRunsOnlyAtTheRoot) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at("lseu");
    std::pair<int, int> counts[2];
    for (int mir : {1, 2}) {
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "lseu").c_str()), TX_MPS_READ);
        PutsCapture puts;
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 4), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MIR, mir), 0);
        EXPECT_EQ(TX_solve(ctx), 0);
        double objective = NAN;
        EXPECT_EQ(TX_get_obj_value(ctx, &objective), 0);
        EXPECT_NEAR(objective, optimum, 1e-6 * optimum);
        counts[mir - 1] = generatedAtRootAndInTree(puts.take(), "Mixed-integer rounding");
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    EXPECT_GT(counts[0].first, 0);
    EXPECT_EQ(counts[0].second, counts[0].first) << "none generated below the root";
    EXPECT_GT(counts[1].second, counts[1].first) << "generated below the root too";
}

// The debug options file of the reference runs (the setters take no user
// pointer).
std::string g_debugOptions;

void useDebugOptions(TX_context* ctx) {
    EXPECT_EQ(TX_set_char_param(ctx, TX_PARAM_DEBUGOPTIONSNAME, g_debugOptions.c_str()), 0);
}

TEST(NodeCutRounds, AReferenceSolutionChecksEveryCut) {
    TempFolder dir("tx_reference_");
    const std::string values = dir.file("k.sol");
    g_debugOptions = dir.write("debug.json", "{\"MIP\": {\"SolutionPathTarvex\": \"" + values + "\"}}");
    // The optimum (1, 1, 0) survives every cut.
    dir.write("k.sol", "name value obj a 1 b 1 c 0\n");
    const Outcome good = solve("K", {{"mip_knapsack", 2}}, &useDebugOptions);
    expectOptimum(good, mipmodels::model("K"));
    EXPECT_TRUE(contains(good.log, "Read Tarvex solution file...")) << good.log;
    EXPECT_FALSE(contains(good.log, "Violation: ")) << good.log;
    // (1, 1, 1) is cut off by the cover a + b + c <= 2: the check stops the run.
    // (The root's row tightening finds the same row first; without probing
    // the cover comes from the knapsack family.)
    dir.write("k.sol", "name value obj a 1 b 1 c 1\n");
    // The internal error goes to standard error.
    ::testing::internal::CaptureStderr();
    const Outcome bad = solve("K", {{"mip_knapsack", 2}, {"mip_cut_probing", 0}}, &useDebugOptions);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.code, -600);
    EXPECT_TRUE(contains(out, "Type: Knapsack\n")) << out;
    EXPECT_TRUE(contains(out, "\nViolation: 1\n")) << out;
    // The tightened row a + b + c <= 2 is checked like every other cut.
    ::testing::internal::CaptureStderr();
    const Outcome tightened = solve("K", {}, &useDebugOptions);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tightened.code, -600);
    EXPECT_TRUE(contains(text, "Type: Probing\n")) << text;
    EXPECT_TRUE(contains(text, "\nViolation: 1\n")) << text;
    // A missing file ends the solve with its name.
    std::filesystem::remove(values);
    const Outcome missing = solve("K", {}, &useDebugOptions);
    EXPECT_EQ(missing.code, -600);
    EXPECT_TRUE(contains(missing.log, "Unable to open file \"" + values + "\".")) << missing.log;
}

// Gomory rows come from the simplex basis of the active-set node LPs (the
// root's first solve by the interior point has none on an LP), lift-and-
// project rows from the root's first, interior-point solve only. The
// automatic method (the parallel search) leaves p0033 unpresolved and, with
// the generators' families off, with a tree to search.
TEST(NodeCutRounds, GomoryAndLiftAndProjectRowsArePooledAtTheRootAndInTheTree) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at("p0033");
    for (const int rootAlgorithm : {1, 3}) {
        SCOPED_TRACE("mip_rootalg " + std::to_string(rootAlgorithm));
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "p0033").c_str()), TX_MPS_READ);
        PutsCapture puts;
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        for (const auto& [name, value] :
             {std::pair{"outlev", 4}, std::pair{"mip_gomory", 2}, std::pair{"mip_liftproject", 1},
              std::pair{"mip_rootalg", rootAlgorithm}, std::pair{"mip_knapsack", 0}, std::pair{"mip_mir", 0},
              std::pair{"mip_cut_flowcover", 0}, std::pair{"mip_cut_probing", 0}})
            EXPECT_EQ(TX_set_int_param_by_name(ctx, name, value), 0) << name;
        EXPECT_EQ(TX_solve(ctx), 0);
        double objective = NAN;
        EXPECT_EQ(TX_get_obj_value(ctx, &objective), 0);
        EXPECT_NEAR(objective, optimum, 1e-6 * optimum);
        const std::string log = puts.take();
        EXPECT_EQ(TX_free(&ctx), 0);
        EXPECT_TRUE(contains(log, "Tarvex changing mip_method from AUTO to 1.\n")) << log;
        const std::pair<int, int> gomory = generatedAtRootAndInTree(log, "Gomory");
        const std::pair<int, int> liftProject = generatedAtRootAndInTree(log, "Lift-and-project");
        EXPECT_GT(gomory.first, 0) << log;
        EXPECT_GT(gomory.second, gomory.first) << "none generated below the root\n" << log;
        if (rootAlgorithm == 1) {
            EXPECT_GT(liftProject.first, 0) << log;
        } else {
            EXPECT_EQ(liftProject.second, 0) << log;
        }
    }
}

// Every integer point of a small model, taken as the reference solution,
// must hold every cut derived under bounds it lies in: the shared ones at
// every node, the others at the node that found them. A cut that removes it
// ends the run with -600.
TEST(NodeCutRounds, GomoryAndLiftAndProjectRowsHoldAtEveryIntegerPoint) {
    struct Case {
        const char* model;
        std::vector<std::vector<double>> points;  // every integer point that meets the rows
    };
    const Case cases[] = {
        {"T1", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"K", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}},
        {"T4", {{0, 0}, {1, 0}, {2, 0}, {1, 1}}},
        {"T4w", {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 1, 1}}},
        {"T5", {{1, 0, 0, 0}, {0, 0, 0, 1}}},
    };
    TempFolder dir("tx_every_point_");
    const std::string values = dir.file("point.sol");
    g_debugOptions = dir.write("debug.json", "{\"MIP\": {\"SolutionPathTarvex\": \"" + values + "\"}}");
    int gomory = 0, liftProject = 0;
    for (const Case& c : cases)
        for (const std::vector<double>& p : c.points) {
            std::string text = "name value obj";
            for (size_t j = 0; j < p.size(); ++j) text += " x" + std::to_string(j) + " " + std::to_string(p[j]);
            dir.write("point.sol", text + "\n");
            ::testing::internal::CaptureStderr();
            const Outcome r = solve(c.model, {{"mip_gomory", 2}, {"mip_liftproject", 1}, {"mip_knapsack", 0},
                                              {"mip_mir", 0}, {"mip_cut_flowcover", 0}, {"mip_cut_probing", 0},
                                              {"outlev", 4}},
                                    &useDebugOptions);
            const std::string err = ::testing::internal::GetCapturedStderr();
            SCOPED_TRACE(std::string(c.model) + " at " + text);
            expectOptimum(r, mipmodels::model(c.model));
            EXPECT_FALSE(contains(err, "Violation: ")) << err;
            gomory += generatedAtRootAndInTree(r.log, "Gomory").second;
            liftProject += generatedAtRootAndInTree(r.log, "Lift-and-project").second;
        }
    EXPECT_GT(gomory, 0);
    EXPECT_GT(liftProject, 0);
}

int rejectedRow(TX_context* child, const double*, const double*, void*) {
    int con = -1;
    if (TX_add_con(child, &con) != 0) return 1;
    const int vars[] = {0};
    const double values[] = {1.0};
    TX_add_con_linear_struct_one(child, 1, con, vars, values);
    TX_set_con_lobnd(child, con, 3.0);
    TX_set_con_upbnd(child, con, 1.0);
    return 0;
}

TEST(NodeCutRounds, UserCutsThatTheUpdateRefusesEndTheRun) {
    ::testing::internal::CaptureStderr();
    const Outcome r = solve("K", {}, [](TX_context* ctx) {
        EXPECT_EQ(TX_set_mip_usercuts_callback(ctx, &rejectedRow, nullptr), 0);
    });
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.code, -600) << r.log;
    EXPECT_TRUE(contains(out, "'TX_update'; return code: -")) << out;
}

// ---- rounding and repair ----

TEST(NodeRoundingRuns, ReSolvingEveryRoundedPointKeepsTheOptimum) {
    const Outcome r = solve("T7", {{"mip_rounding", 4}});
    expectOptimum(r, mipmodels::model("T7"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex("Rounding heuristic {18}=  ([0-9]+) / ([0-9]+) / ")))
        << r.log;
    EXPECT_GT(std::stoi(m[1]), 0);
}

// A root's rounded point is re-solved by a task of its own beside the root's
// next round; its point reaches the search as any heuristic's does.
TEST(NodeRoundingRuns, TheRootsRoundedPointsAreReSolvedByTasksOfTheirOwn) {
    TempFolder dir("tx_root_rounding_");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Outcome r = solve("T7", {{"mip_rounding", 4}, {"mip_heuristic_localsearch", 0}, {"mip_debug", 1}});
    const std::string tasks = readText("tdbg_mip_gantt_tasks.csv");
    std::filesystem::current_path(previous);
    expectOptimum(r, mipmodels::model("T7"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        tasks, m, std::regex("\n0_root_0_node_rounding;[^\n]*\"SOLUTION_VALUE\": \"([^\"]+)\", \"TYPE\": "
                             "\"HEURISTIC\", \"NAME\": \"NODE_ROUNDING\"\\}\n")))
        << tasks;
    // T7's root rounds to its optimum.
    EXPECT_NEAR(std::stod(m[1]), mipmodels::model("T7").optimum, 1e-6) << tasks;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex("Rounding heuristic {18}=  ([0-9]+) / ([0-9]+) / ")))
        << r.log;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_GT(std::stoi(m[2]), 0) << r.log;
}

TEST(RepairTask, AnInfeasibleStartPointIsRepairedIntoTheFirstIncumbent) {
    // The task trace goes to the working folder.
    TempFolder dir("tx_repair_");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Outcome r = solve("T7", {{"mip_rounding", 0}, {"mip_heuristic_localsearch", 0}, {"mip_debug", 1}},
                            [](TX_context* ctx) {
                                const double start[] = {1.7, 1.2, 2.2};
                                EXPECT_EQ(TX_set_mip_var_primal_init_values_all(ctx, start), 0);
                            });
    const std::string tasks = readText("tdbg_mip_gantt_tasks.csv");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::regex_search(
        tasks, std::regex("\nrepair;[^\n]*;\\{\"SOLUTION_VALUE\": \"0\\.881797\", \"TYPE\": \"HEURISTIC\", "
                          "\"NAME\": \"REPAIR\"\\}\n")))
        << tasks;
    expectOptimum(r, mipmodels::model("T7"));
    EXPECT_TRUE(contains(r.log, "The primal point provided for the MIP is not feasible.\nTarvex will try to repair it."))
        << r.log;
    // The first line with a solution shows the repair's.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, std::regex("\n +[0-9]+ +[0-9]+ +([0-9.]+) ([A-Z]+) "))) << r.log;
    EXPECT_EQ(m[2], "IRRD");
    EXPECT_NEAR(std::stod(m[1]), 0.881797, 1e-6);
}

}  // namespace
