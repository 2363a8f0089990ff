// The parallel branch and bound end to end through the C API: known optima of
// the shared models and of MIPLIB files, the log and its exit lines, the
// limits and the host's routines, and identical results at every thread count.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cJSON.h>

#include "mip/mip_models.h"
#include "point_check.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Outcome {
    int code = 1;
    double objective = NAN;
    double bound = NAN;
    int nodes = -1;
    int solves = -1;
    int iterations = -1;
    int fcEvals = -1;
    int gaEvals = -1;
    int hEvals = -1;
    std::vector<double> x;
    std::string log;
};

// Options every run here shares: node sub-problems by the interior point,
// for the linear models too.
void commonOptions(TX_context* ctx, int threads) {
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1), 0);
}

Outcome solve(TX_context* ctx) {
    Outcome r;
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    r.code = TX_solve(ctx);
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    r.x.assign(static_cast<size_t>(n), NAN);
    TX_get_obj_value(ctx, &r.objective);
    TX_get_var_primal_values_all(ctx, r.x.data());
    r.bound = TXR_get_mip_relaxation_bnd(ctx);
    r.nodes = TXR_get_mip_num_nodes(ctx);
    r.solves = TXR_get_mip_num_solves(ctx);
    r.iterations = TXR_get_number_iters(ctx);
    r.fcEvals = TXR_get_number_FC_evals(ctx);
    r.gaEvals = TXR_get_number_GA_evals(ctx);
    r.hEvals = TXR_get_number_H_evals(ctx);
    TX_set_puts_callback(ctx, nullptr, nullptr);
    r.log = puts.take();
    return r;
}

Outcome solveModel(const std::string& name, int threads, void (*extra)(TX_context*) = nullptr) {
    TX_context* ctx = mipmodels::newContext(name);
    EXPECT_NE(ctx, nullptr) << name;
    if (!ctx) return {};
    commonOptions(ctx, threads);
    if (extra) extra(ctx);
    Outcome r = solve(ctx);
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

// The point satisfies the model's bounds, integrality and rows.
void expectFeasible(const std::string& name, const std::vector<double>& x) {
    TX_context* ctx = mipmodels::newContext(name);
    ASSERT_NE(ctx, nullptr);
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(ctx, &m), 0);
    std::vector<double> lo(n), up(n);
    std::vector<int> types(n);
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
    ASSERT_EQ(TX_get_var_types_all(ctx, types.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], lo[j] - 1e-6) << name << " x" << j;
        EXPECT_LE(x[j], up[j] + 1e-6) << name << " x" << j;
        if (types[j] != TX_VARTYPE_CONTINUOUS) EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << name << " x" << j;
    }
    if (m > 0) {
        // The rows evaluated at x by a start-point-only solve.
        std::vector<double> clo(m), cup(m), c(m);
        ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
        ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x.data()), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, -2), 0);
        TX_solve(ctx);
        ASSERT_EQ(TX_get_con_values_all(ctx, c.data()), 0);
        for (int i = 0; i < m; ++i) {
            EXPECT_GE(c[i], clo[i] - 1e-6) << name << " c" << i;
            EXPECT_LE(c[i], cup[i] + 1e-6) << name << " c" << i;
        }
    }
    TX_free(&ctx);
}

struct Known {
    const char* name;
    int code;
    double objective;
    double tol;
};

class KnownOptimum : public ::testing::TestWithParam<Known> {};

TEST_P(KnownOptimum, SolvesToItWithFourThreads) {
    const Known& k = GetParam();
    const Outcome r = solveModel(k.name, 4);
    ASSERT_EQ(r.code, k.code) << r.log;
    if (k.code != 0) return;
    EXPECT_NEAR(r.objective, k.objective, k.tol) << r.log;
    expectFeasible(k.name, r.x);
    EXPECT_TRUE(contains(r.log, "Tarvex using Branch and Bound method with 4 threads.\n")) << r.log;
    EXPECT_GT(r.nodes, 0);
    const mipmodels::Model& m = mipmodels::model(k.name);
    for (size_t j = 0; j < m.xStar.size(); ++j) EXPECT_NEAR(r.x[j], m.xStar[j], 1e-5) << k.name << " x" << j;
}

INSTANTIATE_TEST_SUITE_P(Models, KnownOptimum,
                         ::testing::Values(Known{"T1", 0, 6.0, 1e-6}, Known{"K", 0, 9.0, 1e-6},
                                           Known{"T5", 0, 5.0, 1e-6}, Known{"T7", 0, 0.8817968, 1e-6},
                                           Known{"Q", 0, 0.25, 1e-6}, Known{"T8", -200, 0.0, 0.0}),
                         [](const ::testing::TestParamInfo<Known>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- MIPLIB files ----

struct MiplibCase {
    const char* name;
    int threads;
    // Node LPs by the options as loaded (the active set) instead of the
    // interior point, and a node limit (0: none) the run must end within.
    bool defaultNodeLps = false;
    int maxNodes = 0;
};

class MiplibOptimum : public ::testing::TestWithParam<MiplibCase> {};

TEST_P(MiplibOptimum, SolvesToTheRecordedOptimum) {
    const MiplibCase& file = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at(file.name);
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", file.name).c_str()), TX_MPS_READ);
    if (file.defaultNodeLps) {
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, file.threads), 0);
    } else {
        commonOptions(ctx, file.threads);
    }
    if (file.maxNodes > 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, file.maxNodes), 0);
    const Outcome r = solve(ctx);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, optimum, 1e-4 * std::fmax(1.0, std::fabs(optimum)));
    expectFeasibleInContext(ctx, r.x);
    EXPECT_EQ(TX_free(&ctx), 0);
}

// p0201's active-set node LPs prove many nodes infeasible: pruned, the search
// ends in under a thousand nodes; branched as if unsolved, it takes tens of
// thousands.
INSTANTIATE_TEST_SUITE_P(Files, MiplibOptimum,
                         ::testing::Values(MiplibCase{"p0033", 16}, MiplibCase{"flugpl", 16},
                                           MiplibCase{"p0201", 8, true, 3000}),
                         [](const ::testing::TestParamInfo<MiplibCase>& info) {
                             return std::string(info.param.name) + (info.param.defaultNodeLps ? "_default" : "");
                         });

// ---- what a stopped search may claim ----

// ---- the cut generators at the root ----

struct GeneratorCase {
    const char* name;
    int option;         // a family's option set to 1 (root only); 0: the defaults
    const char* label;  // the family's line in the cut statistics
    int maxNodes;       // the search ends within this many nodes (0: not checked)
};

// The run's count of cuts generated by one family, from the line
// "<label> cuts = generated / added" of the final report.
long generatedCuts(const std::string& log, const std::string& label) {
    const std::regex line(label + " cuts +=  ([0-9]+) / ");
    std::smatch found;
    if (!std::regex_search(log, found, line)) return -1;
    return std::stol(found[1].str());
}

// A debug options file in `dir` whose reference solution is x: every cut
// the search derives where x lies within the node's bounds is checked
// against it.
std::string referenceOptions(const TempFolder& dir, const std::vector<double>& x) {
    const std::string reference = dir.path() + "/reference.sol";
    {
        std::ofstream out(reference);
        out << "name value ignored\n";
        out.precision(17);
        for (size_t j = 0; j < x.size(); ++j) out << "x" << j << " " << x[j] << "\n";
    }
    const std::string options = dir.path() + "/debug.json";
    std::ofstream(options) << R"({"MIP": {"SolutionPathTarvex": ")" << reference << R"("}})";
    return options;
}

class MiplibGenerators : public ::testing::TestWithParam<GeneratorCase> {};

// Each family finds cuts on its file under the default options and method
// (zero-half found none before its generator was refreshed on the node's LP;
// p0548 took 534 nodes before probing's proven bounds reached the LP; the
// root's tightened rows, bounds and implications count as probing's: p0282's
// knapsack and big-M rows tighten), and
// none of them removes the file's optimal point: the runs hold that point as
// their reference, which every cut is checked against, and still end at the
// optimum.
TEST_P(MiplibGenerators, EachFamilyCutsAndKeepsTheOptimalPoint) {
    const GeneratorCase& c = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at(c.name);
    const double tol = 1e-4 * std::fmax(1.0, std::fabs(optimum));
    const std::string file = publicDataFile("miplib3", c.name);
    TempFolder dir("tx_generators_");

    std::vector<double> best;
    {
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, file.c_str()), TX_MPS_READ);
        const Outcome r = solve(ctx);
        ASSERT_EQ(r.code, 0) << r.log;
        ASSERT_NEAR(r.objective, optimum, tol);
        best = r.x;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    const std::string options = referenceOptions(dir, best);

    for (int threads : {1, 4}) {
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, file.c_str()), TX_MPS_READ);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
        if (c.option) EXPECT_EQ(TX_set_int_param(ctx, c.option, 1), 0);
        EXPECT_EQ(TX_set_char_param_by_name(ctx, "debugoptionsname", options.c_str()), 0);
        const Outcome r = solve(ctx);
        EXPECT_TRUE(contains(r.log, "Read Tarvex solution file")) << r.log;
        EXPECT_GT(generatedCuts(r.log, c.label), 0) << r.log;
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_NEAR(r.objective, optimum, tol) << threads;
        if (c.maxNodes > 0) EXPECT_LE(r.nodes, c.maxNodes) << threads;
        expectFeasibleInContext(ctx, r.x);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MiplibGenerators,
                         ::testing::Values(GeneratorCase{"p0033", TX_PARAM_MIP_ZEROHALF, "Zero-half", 0},
                                           GeneratorCase{"p0548", 0, "Probing", 50},
                                           GeneratorCase{"p0282", 0, "Probing", 0}),
                         [](const ::testing::TestParamInfo<GeneratorCase>& info) {
                             return std::string(info.param.name) + "_" +
                                    (info.param.option == TX_PARAM_MIP_ZEROHALF ? "zerohalf" : "defaults");
                         });

// ---- the root's generators side by side ----

// The lines of the cut statistics, one per family, in the log's order.
std::vector<std::string> cutLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (contains(line, " cuts ") && contains(line, " =  ")) lines.push_back(line);
    return lines;
}

struct RootCutsCase {
    const char* name;
    int maxNodes;  // 0: solved to the end
};

class MiplibRootCuts : public ::testing::TestWithParam<RootCutsCase> {};

// With more than one thread the root's generators run side by side, each
// reader on its own copy of the LP, two-step MIR on the LP itself, after
// knapsack's refresh has fixed what its cliques force on it; their cuts are
// offered in the order of one thread. Every thread count generates and adds
// the same cuts of every family (clique and zero-half on too), and reaches
// the same tree, bound and point, which lies in the model.
TEST_P(MiplibRootCuts, EveryThreadCountFindsTheSameCuts) {
    const RootCutsCase& c = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at(c.name);
    const double slack = 1e-6 * std::fmax(1.0, std::fabs(optimum));
    Outcome first;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_CLIQUE, 1), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_ZEROHALF, 1), 0);
        if (c.maxNodes > 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, c.maxNodes), 0);
        const Outcome r = solve(ctx);
        if (c.maxNodes > 0) {
            ASSERT_EQ(r.code, TX_RC_NODELIMIT_FEAS) << r.log;
            EXPECT_LE(r.bound, optimum + slack);
            EXPECT_GE(r.objective, optimum - slack);
        } else {
            ASSERT_EQ(r.code, 0) << r.log;
            EXPECT_NEAR(r.objective, optimum, slack);
        }
        expectFeasibleInContext(ctx, r.x);
        EXPECT_EQ(TX_free(&ctx), 0);
        const std::vector<std::string> lines = cutLines(r.log);
        EXPECT_GE(lines.size(), 5u) << r.log;
        if (threads == 1) {
            first = r;
            continue;
        }
        EXPECT_EQ(lines, cutLines(first.log));
        EXPECT_EQ(r.nodes, first.nodes);
        EXPECT_EQ(std::memcmp(&r.bound, &first.bound, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&r.objective, &first.objective, sizeof(double)), 0);
        EXPECT_EQ(r.x, first.x);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MiplibRootCuts,
                         ::testing::Values(RootCutsCase{"p0201", 100}, RootCutsCase{"vpm2", 60},
                                           RootCutsCase{"misc03", 0}),
                         [](const ::testing::TestParamInfo<RootCutsCase>& info) { return info.param.name; });

// ---- the root's bound after its cut rounds ----

struct RootBoundCase {
    const char* name;
    double atLeast;                // the bound of a search that ends after the root
    std::vector<int> optimalOnes;  // the variables at 1 of an optimal point (all others 0 but these:)
    std::vector<std::pair<int, double>> otherValues = {};
};

class MiplibRootBound : public ::testing::TestWithParam<RootBoundCase> {};

// p2756's root LP has a large optimal face: the cuts of one separation pass
// only moved its vertex across the face, the rounds stopped on a stalled
// bound (2,703; optimum 3,124) and the tree took ~30 s. mitre's probing fixes
// thousands of binaries at the root, which every node then takes as bounds
// (as rows they found no integer point in 4,000 nodes). qnet1's rounds took
// 20-30 cuts each, the others skipped as nearly parallel to earlier rows, and
// stalled at 15,205 (optimum 16,030). The root's bound is
// valid, reaches most of the gap and is the same at every thread count, and
// no root cut or fixing removes the optimal point.
TEST_P(MiplibRootBound, CutRoundsCloseTheGapOfTheRoot) {
    const RootBoundCase& c = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at(c.name);
    const double slack = 1e-6 * std::fmax(1.0, std::fabs(optimum));
    TempFolder dir("tx_root_bound_");
    std::vector<double> bounds;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
        int n = 0;
        ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
        std::vector<double> best(static_cast<size_t>(n), 0.0);
        for (const int j : c.optimalOnes) best.at(static_cast<size_t>(j)) = 1.0;
        for (const auto& [j, value] : c.otherValues) best.at(static_cast<size_t>(j)) = value;
        EXPECT_EQ(TX_set_char_param_by_name(ctx, "debugoptionsname", referenceOptions(dir, best).c_str()), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, 1), 0);
        const Outcome r = solve(ctx);
        EXPECT_TRUE(contains(r.log, "Read Tarvex solution file")) << r.log;
        EXPECT_TRUE(r.code == TX_RC_NODELIMIT_FEAS || r.code == TX_RC_NODELIMIT_INFEAS || r.code == 0) << r.log;
        EXPECT_GE(r.bound, c.atLeast) << r.log;
        EXPECT_LE(r.bound, optimum + slack);
        if (r.code != TX_RC_NODELIMIT_INFEAS) {
            EXPECT_GE(r.objective, optimum - slack);
            expectFeasibleInContext(ctx, r.x);
        }
        bounds.push_back(r.bound);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    EXPECT_EQ(std::memcmp(&bounds[0], &bounds[1], sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MiplibRootBound,
    ::testing::Values(RootBoundCase{
        "p2756", 3100.0,
        {7,    25,   50,   63,   69,   71,   80,   124,  164,  207,  208,  210,  212,  214,  220,  266,  268,  285,
         299,  301,  322,  362,  399,  455,  461,  464,  468,  475,  518,  574,  588,  589,  612,  632,  648,  654,
         679,  750,  766,  794,  819,  838,  844,  892,  894,  913,  919,  954,  966,  996,  998,  1021, 1027, 1044,
         1188, 1230, 1248, 1315, 1348, 1366, 1367, 1420, 1436, 1473, 1507, 1509, 1521, 1555, 1558, 1607, 1659, 1715,
         1746, 1758, 1766, 1789, 1800, 1844, 1885, 1913, 1916, 1931, 1992, 2002, 2050, 2091, 2155, 2158, 2159, 2197,
         2198, 2238, 2264, 2292, 2318, 2345, 2481, 2496, 2497, 2522, 2531, 2573, 2583, 2587, 2588, 2596, 2635, 2637,
         2639, 2643, 2645, 2651, 2653, 2672, 2675, 2680, 2683, 2708, 2727, 2730, 2751}},
                      RootBoundCase{
        "mitre", 115150.0,
        {4, 37, 67, 93, 124, 154, 177, 209, 240, 255, 287, 319, 340, 372, 403, 425, 455, 486, 516, 547, 579, 596, 628,
          661, 676, 713, 744, 758, 795, 825, 851, 881, 910, 933, 963, 993, 1021, 1052, 1082, 1111, 1141, 1172, 1182,
          1212, 1242, 1272, 1303, 1332, 1351, 1382, 1414, 1445, 1478, 1508, 1516, 1546, 1576, 1601, 1632, 1662, 1693,
          1716, 1749, 1781, 1795, 1828, 1860, 1876, 1909, 1940, 1962, 1994, 2027, 2058, 2091, 2122, 2128, 2161, 2192,
          2226, 2261, 2290, 2304, 2339, 2369, 2393, 2426, 2457, 2465, 2500, 2529, 2555, 2590, 2619, 2633, 2665, 2696,
          2728, 2760, 2792, 2808, 2838, 2871, 2896, 2928, 2960, 2981, 3014, 3045, 3065, 3098, 3127, 3139, 3170, 3200,
          3227, 3260, 3292, 3310, 3345, 3375, 3404, 3437, 3467, 3482, 3513, 3543, 3558, 3593, 3623, 3654, 3687, 3718,
          3730, 3762, 3794, 3814, 3845, 3877, 3901, 3936, 3966, 3988, 4019, 4049, 4062, 4095, 4125, 4153, 4186, 4216,
          4245, 4276, 4306, 4318, 4350, 4383, 4402, 4435, 4464, 4486, 4519, 4550, 4577, 4610, 4640, 4663, 4695, 4726,
          4738, 4768, 4799, 4829, 4862, 4891, 4919, 4950, 4979, 4991, 5024, 5054, 5074, 5107, 5137, 5165, 5198, 5228,
          5243, 5274, 5306, 5325, 5355, 5384, 5406, 5436, 5469, 5508, 5538, 5568, 5585, 5615, 5646, 5675, 5705, 5734,
          5745, 5774, 5804, 5836, 5865, 5895, 5924, 5954, 5987, 6001, 6033, 6064, 6096, 6126, 6155, 6172, 6202, 6232,
          6250, 6280, 6309, 6328, 6361, 6392, 6420, 6450, 6482, 6500, 6531, 6561, 6598, 6629, 6639, 6669, 6699, 6731,
          6762, 6784, 6814, 6844, 6861, 6894, 6924, 6955, 6988, 7018, 7042, 7075, 7105, 7116, 7149, 7179, 7196, 7229,
          7258, 7282, 7312, 7345, 7376, 7409, 7438, 7457, 7487, 7520, 7534, 7563, 7593, 7624, 7662, 7692, 7701, 7738,
          7769, 7794, 7827, 7857, 7872, 7904, 7935, 7961, 7991, 8023, 8039, 8072, 8102, 8137, 8167, 8199, 8207, 8240,
          8269, 8302, 8335, 8364, 8387, 8420, 8450, 8470, 8502, 8534, 8550, 8580, 8610, 8639, 8669, 8699, 8709, 8741,
          8772, 8803, 8834, 8867, 8883, 8912, 8942, 8973, 9002, 9032, 9061, 9094, 9124, 9128, 9159, 9201, 9232, 9251,
          9280, 9310, 9333, 9338, 9405, 9415, 9427, 9428, 9465, 9472, 9482, 9526, 9639, 9644, 9666, 9673, 9729, 9746,
          9751, 9819, 9832, 9833, 9894, 9911, 9934, 9990, 10007, 10012, 10083, 10090, 10095, 10137, 10176, 10177, 10271,
          10279, 10283, 10284, 10292, 10295, 10303, 10319, 10351, 10490, 10505, 10553, 10571, 10579, 10600, 10612, 10683,
          10688}},
                      RootBoundCase{
        "qnet1", 15600.0,
        {61,   69,   79,   81,   101,  106,  107,  111,  115,  232,  266,  267,  268,  269,  271,  285,  398,
         412,  546,  547,  556,  642,  709,  718,  721,  741,  760,  1073, 1077, 1084, 1097, 1100, 1104, 1106,
         1109, 1248, 1260, 1263, 1265, 1273, 1276, 1291, 1302, 1306, 1307, 1351, 1363, 1371, 1381, 1409},
        {{1259, 2.0},      {1274, 3.0},      {1286, 2.0},      {1316, 6.0},       {1350, 3.0},      {1366, 5.0},
         {1368, 2.0},      {1372, 2.0},      {1380, 2.0},      {1385, 2.0},       {1417, 1869.5},   {1420, 443.1},
         {1421, 2358.34},  {1424, 262.18},   {1426, 223.15},   {1433, 1550.0},    {1434, 130.35},   {1435, 987.6225},
         {1437, 297.8},    {1447, 381.9},    {1452, 301.44},   {1463, 161.44},    {1467, 235.95},   {1468, 171.55},
         {1477, 1196.814546}, {1511, 421.65}, {1512, 182.35},  {1515, 2505.28},   {1524, 430.4},    {1527, 1033.563635},
         {1529, 321.1},    {1532, 289.512},  {1533, 274.7}}}),
    [](const ::testing::TestParamInfo<RootBoundCase>& info) { return std::string(info.param.name); });

enum class TrustStop { kLimit, kFirstPoint, kHost };

struct TrustCase {
    const char* name;
    int maxNodes;      // 0: none
    double timeLimit;  // 0: none
    int method = 1;    // mip_method: 1 the parallel search, 2 hybrid, 4 sequential
    TrustStop stop = TrustStop::kLimit;
};

// The host's node routine stops the search at its 30th call.
int stopLater(TX_context*, const double*, const double*, void* user) {
    return ++*static_cast<std::atomic<int>*>(user) >= 30 ? TX_RC_USER_STOP : 0;
}

class MiplibTrust : public ::testing::TestWithParam<TrustCase> {};

// mas74 and mas76 once closed their tree at the root on a local-search point
// (their root relaxation failed and was taken as a bound; the sequential and
// hybrid methods called them infeasible); harp2 once reported a bound above
// its optimum after a stop. Whatever stops the search, the code is honest,
// the bound lies below the optimum and the point is feasible; a node-limited
// search is the same at every thread count.
TEST_P(MiplibTrust, AStoppedSearchClaimsOnlyWhatItProved) {
    const TrustCase& c = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at(c.name);
    const double slack = 1e-6 * std::fmax(1.0, std::fabs(optimum));
    std::vector<Outcome> runs;
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, c.method), 0);
        if (c.maxNodes > 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, c.maxNodes), 0);
        if (c.timeLimit > 0) EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, c.timeLimit), 0);
        if (c.stop == TrustStop::kFirstPoint) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_TERMINATE, 1), 0);
        std::atomic<int> calls{0};
        if (c.stop == TrustStop::kHost) ASSERT_EQ(TX_set_mip_node_callback(ctx, &stopLater, &calls), 0);
        const Outcome r = solve(ctx);
        double incumbent = 0.0;
        double gapRel = 0.0, gapAbs = 0.0;
        EXPECT_EQ(TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPREL, &gapRel), 0);
        EXPECT_EQ(TX_get_double_param(ctx, TX_PARAM_MIP_OPTGAPABS, &gapAbs), 0);
        bool limit = c.maxNodes > 0 ? (r.code == TX_RC_NODELIMIT_FEAS || r.code == TX_RC_NODELIMIT_INFEAS)
                                    : (r.code == TX_RC_TIMELIMIT_FEAS || r.code == TX_RC_TIMELIMIT_INFEAS);
        if (c.stop == TrustStop::kFirstPoint) limit = r.code == TX_RC_MIP_FIRST_FEAS;
        if (c.stop == TrustStop::kHost) limit = r.code == TX_RC_USER_STOP;
        EXPECT_TRUE(limit || r.code == 0) << r.code;
        if (r.code == 0)
            EXPECT_LE(std::fabs(r.objective - optimum),
                      std::fmax(gapAbs, gapRel * std::fmax(1.0, std::fabs(r.objective))) + slack);
        EXPECT_LE(r.bound, optimum + slack);
        const bool point = r.code == 0 || r.code == TX_RC_NODELIMIT_FEAS || r.code == TX_RC_TIMELIMIT_FEAS ||
                           r.code == TX_RC_MIP_FIRST_FEAS ||
                           (r.code == TX_RC_USER_STOP && TX_get_mip_incumbent_obj(ctx, &incumbent) == 0);
        if (point) {
            EXPECT_GE(r.objective, optimum - slack);
            EXPECT_LE(r.bound, r.objective);
            expectFeasibleInContext(ctx, r.x);
        }
        runs.push_back(r);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Only the time limit and the host's routine, called once per pass of
    // the tree, may end runs at different thread counts differently.
    if (c.maxNodes == 0 && c.stop != TrustStop::kFirstPoint) return;
    for (size_t k = 1; k < runs.size(); ++k) {
        EXPECT_EQ(runs[0].code, runs[k].code);
        EXPECT_EQ(runs[0].nodes, runs[k].nodes);
        EXPECT_EQ(std::memcmp(&runs[0].objective, &runs[k].objective, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&runs[0].bound, &runs[k].bound, sizeof(double)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MiplibTrust,
                         ::testing::Values(TrustCase{"mas74", 300, 0.0}, TrustCase{"mas76", 300, 0.0},
                                           TrustCase{"harp2", 0, 2.0}, TrustCase{"mas74", 200, 0.0, 4},
                                           TrustCase{"mas76", 200, 0.0, 2},
                                           TrustCase{"harp2", 0, 0.0, 1, TrustStop::kFirstPoint},
                                           TrustCase{"mas76", 0, 0.0, 1, TrustStop::kHost}),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                             const TrustStop stop = info.param.stop;
                             return std::string(info.param.name) + "_method" + std::to_string(info.param.method) +
                                    (stop == TrustStop::kFirstPoint ? "_first"
                                     : stop == TrustStop::kHost     ? "_host"
                                                                    : "");
                         });

// After a stop without an integer point the getters claim none: the
// objective reads as the incumbent objective without one (the largest
// finite double, negated when maximising), never as the value of the start
// point (dano3mip and danoint used to give 1.99999999 after -411).
struct NoPointCase {
    const char* name;  // a fixture model, or a MIPLIB file
    int goal;
    double timeLimit;  // 0: none
    int code;
};

class NoPointGetters : public ::testing::TestWithParam<NoPointCase> {};

TEST_P(NoPointGetters, NothingLooksLikeAResult) {
    const NoPointCase& c = GetParam();
    const bool file = mipmodels::model(c.name).build == nullptr;
    if (file && !publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    TX_context* ctx = nullptr;
    if (file) {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
    } else {
        ctx = mipmodels::newContext(c.name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_obj_goal(ctx, c.goal), 0);
    }
    if (c.timeLimit > 0) ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, c.timeLimit), 0);
    const Outcome r = solve(ctx);
    ASSERT_EQ(r.code, c.code) << r.log;
    const double none = c.goal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
    EXPECT_EQ(r.objective, none);
    int status = 0;
    double objective = 0.0;
    std::vector<double> x(r.x.size());
    EXPECT_EQ(TX_get_solution(ctx, &status, &objective, x.data(), nullptr), 0);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(objective, none);
    double incumbent = 0.0;
    EXPECT_EQ(TX_get_mip_incumbent_obj(ctx, &incumbent), 1);
    EXPECT_EQ(TX_get_mip_incumbent_x(ctx, x.data()), 1);
    EXPECT_TRUE(contains(r.log, "Final objective value               =\n")) << r.log;
    EXPECT_EQ(TX_free(&ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, NoPointGetters,
                         ::testing::Values(NoPointCase{"T8", TX_OBJGOAL_MINIMIZE, 0.0, TX_RC_LOCALLY_INFEASIBLE},
                                           NoPointCase{"T8", TX_OBJGOAL_MAXIMIZE, 0.0, TX_RC_LOCALLY_INFEASIBLE},
                                           NoPointCase{"dano3mip", TX_OBJGOAL_MINIMIZE, 1.0,
                                                       TX_RC_TIMELIMIT_INFEAS}),
                         [](const ::testing::TestParamInfo<NoPointCase>& info) {
                             return std::string(info.param.name) +
                                    (info.param.goal == TX_OBJGOAL_MAXIMIZE ? "_max" : "");
                         });

// Long phases that once ran far past the time limit: a fixed-integer check
// of a rounded point took the interior point a minute per factorisation
// (seymour with a 7 s limit returned after a minute: presolve was off, every
// fixed column kept); the sequential search's strong branching solved every
// candidate after the limit (air04 with a 4 s limit returned after a
// minute). The stop comes near the limit now; the margin is generous, the
// code is what counts.
struct LongPhaseCase {
    const char* name;
    int method;      // 0: the default
    int branchrule;  // 0: the default
    double limit;
};

class NlpbbTimeLimit : public ::testing::TestWithParam<LongPhaseCase> {};

TEST_P(NlpbbTimeLimit, ALongPhaseEndsNearTheLimit) {
    const LongPhaseCase& c = GetParam();
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, 1), 0);
    if (c.method != 0) ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, c.method), 0);
    if (c.branchrule != 0) ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_BRANCHRULE, c.branchrule), 0);
    ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_MIP_MAXTIMEREAL, c.limit), 0);
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = solve(ctx);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.code == TX_RC_TIMELIMIT_FEAS || r.code == TX_RC_TIMELIMIT_INFEAS) << r.code;
    EXPECT_LT(seconds, c.limit + 20.0);
    const double optimum = publicDataOptima("miplib3").at(c.name);
    EXPECT_LE(r.bound, optimum + 1e-6 * std::fmax(1.0, std::fabs(optimum)));
    EXPECT_EQ(TX_free(&ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, NlpbbTimeLimit,
                         ::testing::Values(LongPhaseCase{"seymour", 0, 0, 7.0}, LongPhaseCase{"air04", 4, 3, 4.0}),
                         [](const ::testing::TestParamInfo<LongPhaseCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- the log, the exit lines and the limits ----

void quietOutlevel(TX_context* ctx) { EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTLEVEL, 1), 0); }

TEST(NlpbbLog, AnOptimalRunReportsItsPointsNodesAndObjective) {
    const Outcome r = solveModel("T7", 4, &quietOutlevel);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(contains(r.log, "Tarvex using Branch and Bound method with 4 threads.\n"));
    EXPECT_TRUE(contains(r.log,
                         "\nInitial points\n--------------\n"
                         "No initial point provided for the root node relaxation.\n"
                         "No primal point provided for the MIP.\n"));
    EXPECT_TRUE(contains(r.log, "\nRoot node relaxation\n--------------------\n\n"));
    EXPECT_TRUE(contains(r.log, "\nTree search\n-----------\n\n"));
    EXPECT_TRUE(contains(r.log, "EXIT: Optimal solution found"));
    EXPECT_TRUE(contains(r.log, "Final objective value               =  8.8179"));
    std::smatch nodes;
    ASSERT_TRUE(std::regex_search(r.log, nodes, std::regex("# of nodes processed                =  ([0-9]+) \\(")));
    EXPECT_EQ(std::stoi(nodes[1]), r.nodes);
    EXPECT_TRUE(contains(r.log, "Final optimality gap (abs / rel)    =  "));
    EXPECT_FALSE(contains(r.log, "Internal error"));
    // The bound never passes the objective.
    EXPECT_LE(r.bound, r.objective + 1e-9);
}

TEST(NlpbbLog, OneThreadIsSaidInTheSingular) {
    const Outcome r = solveModel("K", 1);
    EXPECT_TRUE(contains(r.log, "Tarvex using Branch and Bound method with 1 thread.\n")) << r.log;
}

void oneNode(TX_context* ctx) { EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, 1), 0); }
void firstFeasible(TX_context* ctx) { EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_TERMINATE, 1), 0); }

TEST(NlpbbLog, LimitsEndTheRunWithTheirCodeAndLine) {
    Outcome r = solveModel("T7", 4, &oneNode);
    if (r.code == TX_RC_NODELIMIT_FEAS) {
        EXPECT_TRUE(contains(r.log, "EXIT: Node limit reached. Integer feasible point found.\n")) << r.log;
    } else {
        EXPECT_EQ(r.code, TX_RC_NODELIMIT_INFEAS) << r.log;
        EXPECT_TRUE(contains(r.log, "EXIT: Node limit reached. No integer feasible point found.\n")) << r.log;
    }
    r = solveModel("T7", 4, &firstFeasible);
    EXPECT_EQ(r.code, TX_RC_MIP_FIRST_FEAS) << r.log;
    EXPECT_TRUE(contains(r.log, "EXIT: Terminating at first integer feasible point.\n"));
    expectFeasible("T7", r.x);
}

TEST(NlpbbLog, AnInfeasibleModelEndsWithoutIncumbent) {
    const Outcome r = solveModel("T8", 2);
    EXPECT_EQ(r.code, TX_RC_LOCALLY_INFEASIBLE) << r.log;
    EXPECT_TRUE(contains(r.log, "Final optimality gap (abs / rel)    =  Infinity\n") ||
                contains(r.log, "infeasible"))
        << r.log;
}

// A node relaxation whose method this build lacks ends the run with that
// answer: branching on relaxations nobody solved would report the feasible
// T7 infeasible. Once the method exists, the run reaches the optimum.
void sqpNodes(TX_context* ctx) {
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_ROOTALG, 4), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 4), 0);
}

TEST(NlpbbLog, ANodeMethodNotInThisBuildEndsTheRunWithItsCode) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const Outcome r = solveModel("T7", threads, &sqpNodes);
        if (r.code == TX_RC_CALL_NOT_ALLOWED) {
            EXPECT_TRUE(contains(r.log, "ERROR: A node relaxation needs a method that is not available in this build.\n"))
                << r.log;
        } else {
            ASSERT_EQ(r.code, 0) << r.log;
            EXPECT_NEAR(r.objective, mipmodels::model("T7").optimum, 1e-6);
            expectFeasible("T7", r.x);
        }
    }
}

int stopAtOnce(TX_context*, const double*, const double*, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    return TX_RC_USER_STOP;
}
int answerOther(TX_context*, const double* x, const double* lambda, void* user) {
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(lambda, nullptr);
    ++*static_cast<std::atomic<int>*>(user);
    return -3;
}

TEST(NlpbbHost, TheNodeRoutineStopsTheRunWithMinus504AndOtherAnswersAreIgnored) {
    for (const bool stop : {true, false}) {
        TX_context* ctx = mipmodels::newContext("T7");
        ASSERT_NE(ctx, nullptr);
        commonOptions(ctx, 4);
        std::atomic<int> calls{0};
        ASSERT_EQ(TX_set_mip_node_callback(ctx, stop ? &stopAtOnce : &answerOther, &calls), 0);
        const Outcome r = solve(ctx);
        EXPECT_GT(calls.load(), 0);
        if (stop) {
            EXPECT_EQ(r.code, TX_RC_USER_STOP);
            EXPECT_TRUE(contains(r.log, "EXIT: Termination by user.\n")) << r.log;
        } else {
            EXPECT_EQ(r.code, 0) << r.log;
            EXPECT_NEAR(r.objective, 0.8817968, 1e-6);
        }
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST(NlpbbHost, AFeasibleMipStartIsTheFirstIncumbent) {
    TX_context* ctx = mipmodels::newContext("T7");
    ASSERT_NE(ctx, nullptr);
    commonOptions(ctx, 2);
    const double start[] = {1.0, 1.0, 2.0};  // objective 1 + 0.32 + 0.49
    ASSERT_EQ(TX_set_mip_var_primal_init_values_all(ctx, start), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUT_JSONINFO, 1), 0);
    TempFolder dir("tx_nlpbb_");
    const std::string path = dir.file("solve.json");
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "out_jsonname", path.c_str()), 0);
    const Outcome r = solve(ctx);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, 0.8817968, 1e-6);
    EXPECT_TRUE(contains(r.log,
                         "The primal point provided for the MIP is feasible for the MIP and has objective value "
                         "1.810000e+00.\n"))
        << r.log;

    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    cJSON* doc = cJSON_Parse(text.str().c_str());
    ASSERT_NE(doc, nullptr) << text.str();
    const cJSON* nlpbb = cJSON_GetObjectItem(doc, "NLPBB");
    ASSERT_NE(nlpbb, nullptr) << text.str();
    for (const char* key : {"Status", "NumberOfNodes", "HighestNodeDepth", "NumberOfRestarts"})
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(nlpbb, key))) << key;
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(nlpbb, "Cuts")));
    EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(nlpbb, "Heuristics")));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(nlpbb, "NumberOfNodes")), r.nodes);
    const cJSON* outputs = cJSON_GetObjectItem(doc, "IntermediaryOutputs");
    ASSERT_TRUE(cJSON_IsArray(outputs));
    int bounds = 0, values = 0;
    double first_value = NAN;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, outputs) {
        if (cJSON_GetObjectItem(item, "Bound")) ++bounds;
        if (const cJSON* v = cJSON_GetObjectItem(item, "Value")) {
            if (values++ == 0) first_value = cJSON_GetNumberValue(v);
        }
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(item, "Time")));
    }
    EXPECT_GT(bounds, 0);
    EXPECT_GT(values, 0);
    EXPECT_NEAR(first_value, 1.81, 1e-9) << "the start point is the first incumbent";
    cJSON_Delete(doc);
    EXPECT_EQ(TX_free(&ctx), 0);
}

// The lazy routine forbids taking both of the first two items: K's optimum
// becomes 8 at (1, 0, 1).
std::atomic<int> gLazyAdded{0};
int forbidFirstTwo(TX_context* child, const double* x, const double*, void*) {
    if (x[0] + x[1] <= 1.0 + 1e-6) return 0;
    int con = -1;
    if (TX_add_con(child, &con) != 0) return -1;
    const int vars[] = {0, 1};
    const double coefs[] = {1.0, 1.0};
    TX_add_con_linear_struct_one(child, 2, con, vars, coefs);
    TX_set_con_upbnd(child, con, 1.0);
    ++gLazyAdded;
    return 0;
}

// Rows the child cannot take: crossed bounds.
int addCrossedRow(TX_context* child, const double*, const double*, void*) {
    int con = -1;
    if (TX_add_con(child, &con) != 0) return -1;
    const int vars[] = {0};
    const double coefs[] = {1.0};
    TX_add_con_linear_struct_one(child, 1, con, vars, coefs);
    TX_set_con_lobnd(child, con, 2.0);
    TX_set_con_upbnd(child, con, 1.0);
    return 0;
}

TEST(NlpbbHost, LazyConstraintsCutOffTheRelaxationsThatViolateThem) {
    TX_context* ctx = mipmodels::newContext("K");
    ASSERT_NE(ctx, nullptr);
    commonOptions(ctx, 4);
    gLazyAdded = 0;
    ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx, &forbidFirstTwo, nullptr), 0);
    const Outcome r = solve(ctx);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, 8.0, 1e-6);
    EXPECT_NEAR(r.x[0], 1.0, 1e-6);
    EXPECT_NEAR(r.x[1], 0.0, 1e-6);
    EXPECT_NEAR(r.x[2], 1.0, 1e-6);
    EXPECT_GT(gLazyAdded.load(), 0);
    EXPECT_TRUE(contains(r.log, "# of lazy constraints               =  ")) << r.log;
    EXPECT_EQ(TX_free(&ctx), 0);
}

TEST(NlpbbHost, ALazyRowTheChildRefusesIsAnInternalErrorAndTheContextSolvesAgain) {
    TX_context* ctx = mipmodels::newContext("K");
    ASSERT_NE(ctx, nullptr);
    commonOptions(ctx, 2);
    ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx, &addCrossedRow, nullptr), 0);
    Outcome r = solve(ctx);
    EXPECT_EQ(r.code, TX_RC_INTERNAL_ERROR) << r.log;
    EXPECT_TRUE(contains(r.log, "EXIT: Internal Error.  Please notify ")) << r.log;
    ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx, nullptr, nullptr), 0);
    r = solve(ctx);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, 9.0, 1e-6);
    EXPECT_EQ(TX_free(&ctx), 0);
}

// A host routine that frees a context of the solve it runs in: the one it was
// given and the top-level one, by both interfaces; and one that sets the
// top-level context's print routine, which the solving thread may do. The
// solving thread holds the top-level context's lock, so a routine on a worker
// that waited for it would never return. A few attempts per thread that runs
// the routine.
struct FreeAttempts {
    TX_context* top = nullptr;
    PutsCapture* capture = nullptr;  // the print routine's record during the solve
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::mutex mutex;
    std::map<std::thread::id, int> perThread;

    void attempt(TX_context* given) {
        {
            std::lock_guard<std::mutex> held(mutex);
            if (perThread[std::this_thread::get_id()]++ >= 3) return;
        }
        for (TX_context* c : {given, top}) {
            TX_context* handle = c;
            const int a = TX_free(&handle);
            const bool kept = handle == c;
            const int b = TXR_free(&handle);
            (a == TX_RC_CALL_NOT_ALLOWED && b == TX_RC_CALL_NOT_ALLOWED && kept && handle == c ? refused : other)++;
        }
        const int puts = TX_set_puts_callback(top, &PutsCapture::routine, capture);
        if (puts != 0 && puts != TX_RC_CALL_NOT_ALLOWED) ++other;
    }
    static FreeAttempts& of(void* user) { return *static_cast<FreeAttempts*>(user); }
};

int freeFromRoutine(TX_context* given, const double*, const double*, void* user) {
    FreeAttempts::of(user).attempt(given);
    return 0;
}

// The host's new-point routine reads the results on the workers that call it
// while the search publishes them (a thread-sanitized build checks the
// reads): the incumbent never beats T7's optimum and the bound never passes it.
struct ResultReads {
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
};

int readResults(TX_context* ctx, const double*, const double*, void* user) {
    auto& reads = *static_cast<ResultReads*>(user);
    ++reads.calls;
    constexpr double kOptimum = 0.8817968;
    double objective = 0.0, bound = 0.0, gap = 0.0;
    double x[3] = {0.0, 0.0, 0.0};
    int nodes = 0, evaluations = 0;
    const int hasObjective = TX_get_mip_incumbent_obj(ctx, &objective);
    const int hasPoint = TX_get_mip_incumbent_x(ctx, x);
    if (TX_get_mip_relaxation_bnd(ctx, &bound) != 0 || TX_get_mip_rel_gap(ctx, &gap) != 0 ||
        TX_get_mip_number_nodes(ctx, &nodes) != 0 || TX_get_number_FC_evals(ctx, &evaluations) != 0)
        ++reads.wrong;
    if (hasObjective == 0 && objective < kOptimum - 1e-6) ++reads.wrong;
    if (hasPoint == 0 && (std::fabs(x[1] - std::round(x[1])) > 1e-6 || std::fabs(x[2] - std::round(x[2])) > 1e-6))
        ++reads.wrong;  // y1 and y2 are integers
    if (bound > kOptimum + 1e-6 || gap < 0.0 || nodes < 0 || evaluations < 0) ++reads.wrong;
    return 0;
}

TEST(NlpbbHost, RoutinesOnTheWorkersReadTheResultsTheSearchPublishes) {
    TX_context* ctx = mipmodels::newContext("T7");
    ASSERT_NE(ctx, nullptr);
    commonOptions(ctx, 4);
    ResultReads reads;
    ASSERT_EQ(TX_set_newpt_callback(ctx, &readResults, &reads), 0);
    const Outcome r = solve(ctx);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, 0.8817968, 1e-6);
    EXPECT_GT(reads.calls.load(), 0);
    EXPECT_EQ(reads.wrong.load(), 0);
    EXPECT_EQ(TX_free(&ctx), 0);
}

TEST(NlpbbHost, FreeingAContextOfTheSolveFromItsRoutinesIsRefusedOnEveryThread) {
    using Setter = int (*)(TX_context*, TX_newpt_callback*, void*);
    const std::pair<const char*, Setter> routines[] = {
        {"new point", &TX_set_newpt_callback},
        {"node", &TX_set_mip_node_callback},
        {"lazy constraints", &TX_set_mip_lazyconstraints_callback},
    };
    for (const auto& [name, set] : routines) {
        TX_context* ctx = mipmodels::newContext("T7");
        ASSERT_NE(ctx, nullptr);
        commonOptions(ctx, 4);
        PutsCapture log;
        FreeAttempts attempts;
        attempts.top = ctx;
        attempts.capture = &log;
        ASSERT_EQ(set(ctx, &freeFromRoutine, &attempts), 0) << name;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &log), 0);
        EXPECT_EQ(TX_solve(ctx), 0) << name << log.text;
        double objective = NAN;
        std::vector<double> x(3, NAN);
        EXPECT_EQ(TX_get_obj_value(ctx, &objective), 0);
        EXPECT_EQ(TX_get_var_primal_values_all(ctx, x.data()), 0);
        EXPECT_NEAR(objective, 0.8817968, 1e-6) << name;
        expectFeasible("T7", x);
        EXPECT_GT(attempts.refused.load(), 0) << name;
        EXPECT_EQ(attempts.other.load(), 0) << name;
        EXPECT_TRUE(contains(log.text, "ERROR: Cannot call TX_free while solving.\n")) << name << log.text;
        TX_set_puts_callback(ctx, nullptr, nullptr);
        EXPECT_EQ(TX_free(&ctx), 0) << name;
    }
}

}  // namespace

namespace {

// ---- identical results at every thread count ----

// T7 with its objective and its quadratic row through an evaluation routine
// that sleeps 0 to 2 ms at random, so that the workers' timing varies.
int t7Values(const TX_eval_request* rq, TX_eval_result* res) {
    const double* x = rq->x;
    switch (rq->type) {
        case TX_EVALFC:
            *res->objValue = (x[0] - 2) * (x[0] - 2) + 2 * (x[1] - 1.4) * (x[1] - 1.4) + (x[2] - 2.7) * (x[2] - 2.7);
            res->conValues[0] = x[0] * x[0];
            return 0;
        case TX_EVALGA:
            res->objGrad[0] = 2 * (x[0] - 2);
            res->objGrad[1] = 4 * (x[1] - 1.4);
            res->objGrad[2] = 2 * (x[2] - 2.7);
            res->jacValues[0] = 2 * x[0];
            return 0;
        case TX_EVALH:
        case TX_EVALH_NO_F: {
            const double sigma = rq->type == TX_EVALH ? *rq->objFactor : 0.0;
            res->hessValues[0] = 2 * sigma + 2 * rq->lambda[0];
            res->hessValues[1] = 4 * sigma;
            res->hessValues[2] = 2 * sigma;
            return 0;
        }
        default: return -1;
    }
}

std::atomic<uint64_t> gSleepSeed{1};
int t7Routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    thread_local std::mt19937_64 random(gSleepSeed.fetch_add(1));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
    return t7Values(rq, res);
}

TX_context* newT7WithRoutine(TX_eval_callback* routine = &t7Routine) {
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(ctx, {0, 0, 0}, {5, 4, 4}, {kCont, kInt, kInt}, false), 0);
    EXPECT_EQ(addCons(ctx, {-kInf, -kInf}, {4, 3.5}, denseRows({{0, 1, 0}, {0, 1, 1}})), 0);
    EXPECT_EQ(TX_set_obj_goal(ctx, TX_OBJGOAL_MINIMIZE), 0);
    const int cons[] = {0};
    const int objVars[] = {0, 1, 2};
    const int jacCons[] = {0};
    const int jacVars[] = {0};
    const int hessVars[] = {0, 1, 2};
    TX_callback* cb = nullptr;
    EXPECT_EQ(TX_add_eval_callback(ctx, 1, 1, cons, routine, &cb), 0);
    EXPECT_EQ(TX_set_cb_grad(ctx, cb, 3, objVars, 1, jacCons, jacVars, routine), 0);
    EXPECT_EQ(TX_set_cb_hess(ctx, cb, 3, hessVars, hessVars, routine), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_CONVEX, 1), 0);
    return ctx;
}

// An evaluation routine that asks to stop from its n-th value request on,
// during the tree search: the sub-problems it stops have no answer, and the
// run ends with -504 rather than going on (and reporting an optimum) without
// them.
std::atomic<int> gValueCalls{0};
std::atomic<int> gStopAtValueCall{0};
int t7StoppingRoutine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void*) {
    if (rq->type == TX_EVALFC && ++gValueCalls >= gStopAtValueCall.load()) return TX_RC_USER_STOP;
    return t7Values(rq, res);
}

TEST(NlpbbHost, AnEvaluationRoutineThatAsksToStopEndsTheRunWithMinus504) {
    // A whole solve makes about a hundred value requests; the first two are
    // the start point's, the later ones the tree search's. Every stop comes
    // before the last request of a whole solve.
    for (const int threads : {1, 4}) {
        gValueCalls = 0;
        gStopAtValueCall = std::numeric_limits<int>::max();
        TX_context* whole = newT7WithRoutine(&t7StoppingRoutine);
        commonOptions(whole, threads);
        ASSERT_EQ(solve(whole).code, 0);
        EXPECT_EQ(TX_free(&whole), 0);
        const int calls = gValueCalls.load();
        ASSERT_GT(calls, 10);
        for (int stopAt = 1; stopAt < calls; stopAt += 3) {
            gValueCalls = 0;
            gStopAtValueCall = stopAt;
            TX_context* ctx = newT7WithRoutine(&t7StoppingRoutine);
            commonOptions(ctx, threads);
            const Outcome r = solve(ctx);
            // A solve that ends before the n-th request was never asked to
            // stop, and ends as it would without the routine's stop.
            const bool asked = gValueCalls.load() >= stopAt;
            EXPECT_EQ(r.code, asked ? TX_RC_USER_STOP : TX_RC_SOLVED)
                << threads << " threads, stop at call " << stopAt << r.log;
            if (asked && contains(r.log, "Tarvex using Branch and Bound method"))
                EXPECT_TRUE(contains(r.log, "EXIT: Termination by user.\n")) << "stop at call " << stopAt << r.log;
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the fields of each `;`-separated line whose index is not in `drop`.
std::string dropColumns(const std::string& text, const std::vector<size_t>& drop) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        size_t k = 0;
        for (std::string field; std::getline(fields, field, ';'); ++k)
            if (std::find(drop.begin(), drop.end(), k) == drop.end()) out += field + ";";
        out += "\n";
    }
    return out;
}

// The log without what depends on timing: times, and the advice that
// evaluations are expensive.
std::string withoutTimes(const std::string& log) {
    std::string text = std::regex_replace(log, std::regex("[0-9]+\\.[0-9]+s\\b"), "Ts");
    text = std::regex_replace(text, std::regex("(Total program time|Time spent in evaluations)[^\n]*\n"), "");
    // The thread count the host chose is in the log twice.
    text = std::regex_replace(text, std::regex("(mip_numthreads +|Branch and Bound method with )[0-9]+[^\n]*\n"),
                              "$1\n");
    text = std::regex_replace(text, std::regex("\nWARNING: Evaluations seem expensive[^]*?mip_numthreads=[0-9]+'\n\n"),
                              "");
    return text;
}

struct Fingerprint {
    Outcome outcome;
    std::string log;
    std::string tasks;
    std::string stamps;
};

// The last stamp the run passed to, from the stamp trace.
int64_t lastStamp(const std::string& stamps) {
    std::istringstream in(stamps);
    int64_t last = -1;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) last = std::stoll(line);
    return last;
}

// A task still running when the search ends (it targets a stamp the run never
// reached: a closed gap ended it beside a heuristic launched by a cut round)
// is interrupted wherever its sub-solves are: its record (EXTRA) and the
// stamp its work clock had reached depend on timing; nothing it found is
// merged.
std::string withoutUnfinishedTasks(const std::string& tasks, int64_t last) {
    std::istringstream in(tasks);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
        if (fields.size() > 9 && !fields[6].empty() && std::isdigit(static_cast<unsigned char>(fields[6][0])) &&
            std::stoll(fields[6]) > last) {
            fields[6] = "*";
            fields.resize(10);
            fields[9] = "*";
        }
        for (size_t k = 0; k < fields.size(); ++k) out += (k ? ";" : "") + fields[k];
        out += "\n";
    }
    return out;
}

// A run a limit stops interrupts the tasks then running wherever their
// sub-solves are: their trace records (EXTRA) and the stamp their work clock
// had reached depend on timing, what they published does not.
Fingerprint fingerprint(TX_context* ctx, int threads, bool stoppedByLimit = false, bool simplex = false) {
    TempFolder dir("tx_nlpbb_trace_");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    if (simplex)
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    else
        commonOptions(ctx, threads);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_OUTLEVEL, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    Fingerprint f;
    f.outcome = solve(ctx);
    f.log = withoutTimes(f.outcome.log);
    // START, END and THREAD depend on timing; the rest may not.
    const std::string stamps = readText("tdbg_mip_gantt_time_stamp_changes.csv");
    f.tasks = dropColumns(withoutUnfinishedTasks(readText("tdbg_mip_gantt_tasks.csv"), lastStamp(stamps)),
                          stoppedByLimit ? std::vector<size_t>{2, 3, 4, 6, 9} : std::vector<size_t>{2, 3, 4});
    f.stamps = dropColumns(stamps, {1});
    std::filesystem::current_path(previous);
    return f;
}

void expectSame(const Fingerprint& a, const Fingerprint& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.outcome.code, b.outcome.code);
    EXPECT_EQ(std::memcmp(&a.outcome.objective, &b.outcome.objective, sizeof(double)), 0)
        << a.outcome.objective << " " << b.outcome.objective;
    ASSERT_EQ(a.outcome.x.size(), b.outcome.x.size());
    EXPECT_EQ(std::memcmp(a.outcome.x.data(), b.outcome.x.data(), a.outcome.x.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.outcome.bound, &b.outcome.bound, sizeof(double)), 0);
    EXPECT_EQ(a.outcome.nodes, b.outcome.nodes);
    EXPECT_EQ(a.outcome.solves, b.outcome.solves);
    EXPECT_EQ(a.outcome.iterations, b.outcome.iterations);
    EXPECT_EQ(a.outcome.fcEvals, b.outcome.fcEvals);
    EXPECT_EQ(a.outcome.gaEvals, b.outcome.gaEvals);
    EXPECT_EQ(a.outcome.hEvals, b.outcome.hEvals);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.tasks, b.tasks);
    EXPECT_EQ(a.stamps, b.stamps);
}

bool isMiplibFile(const std::string& name) { return name == "p0033" || name == "bell3a" || name == "lseu"; }

// A model of the shared fixture, or a file of the MIPLIB set; null when it
// cannot be read.
TX_context* openProblem(const std::string& name) {
    if (!isMiplibFile(name)) return mipmodels::newContext(name);
    TX_context* ctx = nullptr;
    if (TX_new(&ctx) != 0) return nullptr;
    if (TX_load_mps_file(ctx, publicDataFile("miplib3", name).c_str()) != TX_MPS_READ) TX_free(&ctx);
    return ctx;
}

struct DeterminismCase {
    const char* name;
    int maxNodes;  // 0: to the end
    const char* label = nullptr;  // the case's name when the model has several
    // Options of the case: every rounded point re-solved, or knapsack cuts at
    // every node.
    int rounding = -2;
    int knapsack = -2;
    // Node LPs by the simplex (the default) instead of the interior point:
    // the simplex's iterations move the tasks' targets.
    bool simplex = false;
};

class Determinism : public ::testing::TestWithParam<DeterminismCase> {};

TEST_P(Determinism, EveryThreadCountGivesTheSameRun) {
    const DeterminismCase& c = GetParam();
    const bool file = isMiplibFile(c.name);
    if (file && !publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    std::vector<Fingerprint> runs;
    for (const int threads : {1, 2, 4, 8, 16}) {
        TX_context* ctx = openProblem(c.name);
        ASSERT_NE(ctx, nullptr);
        if (c.maxNodes > 0) ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, c.maxNodes), 0);
        if (c.rounding != -2) ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_ROUNDING, c.rounding), 0);
        if (c.knapsack != -2) ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_KNAPSACK, c.knapsack), 0);
        runs.push_back(fingerprint(ctx, threads, c.maxNodes > 0, c.simplex));
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    EXPECT_FALSE(runs[0].tasks.empty());
    if (c.maxNodes == 0) EXPECT_EQ(runs[0].outcome.code, 0) << runs[0].outcome.log;
    for (size_t k = 1; k < runs.size(); ++k) expectSame(runs[0], runs[k], "run " + std::to_string(k));
}

INSTANTIATE_TEST_SUITE_P(Models, Determinism,
                         ::testing::Values(DeterminismCase{"T7", 0}, DeterminismCase{"K", 0},
                                           DeterminismCase{"p0033", 400},
                                           DeterminismCase{"p0033", 0, "p0033_rounding_4", 4},
                                           DeterminismCase{"T7", 0, "T7_rounding_4", 4},
                                           DeterminismCase{"K", 0, "K_knapsack_2", -2, 2},
                                           DeterminismCase{"bell3a", 300, "bell3a_simplex", -2, -2, true},
                                           // Stops once the restart root's first relaxation is being
                                           // solved beside the tree, before that root runs.
                                           DeterminismCase{"lseu", 250, "lseu_before_restart"}),
                         [](const ::testing::TestParamInfo<DeterminismCase>& info) {
                             return std::string(info.param.label ? info.param.label : info.param.name);
                         });

TEST(Determinism, TenRunsWithSlowEvaluationsAgreeBitForBit) {
    std::vector<Fingerprint> runs;
    for (int k = 0; k < 10; ++k) {
        TX_context* ctx = newT7WithRoutine();
        runs.push_back(fingerprint(ctx, 4));
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    ASSERT_EQ(runs[0].outcome.code, 0) << runs[0].outcome.log;
    EXPECT_NEAR(runs[0].outcome.objective, 0.8817968, 1e-6);
    for (size_t k = 1; k < runs.size(); ++k) expectSame(runs[0], runs[k], "run " + std::to_string(k));
}

TEST(NlpbbTrace, WithoutRestartTheOnlyRootIsThatOfPhaseOne) {
    TX_context* ctx = mipmodels::newContext("T7");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_RESTART, 0), 0);
    const Fingerprint f = fingerprint(ctx, 2);
    EXPECT_EQ(f.outcome.code, 0) << f.outcome.log;
    EXPECT_TRUE(contains(f.tasks, "\n1_root_0_0;")) << f.tasks;
    EXPECT_FALSE(contains(f.tasks, "0_root_0_0;")) << f.tasks;
    EXPECT_TRUE(contains(f.tasks, "initial;0;")) << f.tasks;
    EXPECT_TRUE(contains(f.log, "# of restarts                       =  0\n"));
    EXPECT_EQ(TX_free(&ctx), 0);
}

// The bound a task's trace line records, NAN when the trace has no such task.
double tracedBound(const std::string& tasks, const std::string& name) {
    std::istringstream in(tasks);
    const std::regex bound("\"BOUND\": ([-+0-9.eE]+|inf|-inf)");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ";", 0) != 0) continue;
        std::smatch found;
        return std::regex_search(line, found, bound) ? std::stod(found[1].str()) : NAN;
    }
    return NAN;
}

// With the default restart lseu searches two trees, each from its own root
// (a root-bound run stops at one node and never reaches the second). Every
// cut and fixing of both roots holds at lseu's optimal point, the debug
// reference; the run ends at the optimum with a feasible point and is the
// same at 1 and 4 threads.
TEST(NlpbbRestart, BothRootsKeepTheOptimumAndEveryThreadCountAgrees) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = publicDataOptima("miplib3").at("lseu");
    TempFolder dir("tx_restart_root_");
    std::vector<double> best(89, 0.0);
    for (const int j : {0, 1, 6, 13, 26, 33, 38, 43, 50, 52, 63, 65, 85}) best[static_cast<size_t>(j)] = 1.0;
    const std::string options = referenceOptions(dir, best);
    std::vector<Fingerprint> runs;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "lseu").c_str()), TX_MPS_READ);
        EXPECT_EQ(TX_set_char_param_by_name(ctx, "debugoptionsname", options.c_str()), 0);
        runs.push_back(fingerprint(ctx, threads, false, true));
        const Outcome& r = runs.back().outcome;
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_NEAR(r.objective, optimum, 1e-6 * optimum);
        expectFeasibleInContext(ctx, r.x);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    const Fingerprint& f = runs[0];
    EXPECT_TRUE(contains(f.outcome.log, "Read Tarvex solution file")) << f.outcome.log;
    EXPECT_TRUE(contains(f.outcome.log, "# of restarts                       =  1\n")) << f.outcome.log;
    // The second root's first LP is the first root's LP: never weaker.
    EXPECT_GE(tracedBound(f.tasks, "1_root_0_0"), tracedBound(f.tasks, "0_root_0_0")) << f.tasks;
    EXPECT_TRUE(contains(f.tasks, "\n1_root_1_0;")) << f.tasks;
    expectSame(runs[0], runs[1], "4 threads");
}

// The host's linear-solver routine is told the thread number of its caller:
// with restart at 4 threads each number it is handed stays one thread's,
// no solve beside the team calls it (a helper outside the team would be
// handed 0, the team's first thread's number).
TEST(NlpbbRestart, TheHostLinearSolverRoutineRunsOnlyOnTheTeam) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    struct Calls {
        std::mutex mutex;
        std::map<int, std::set<std::thread::id>> threads;
    } calls;
    const auto routine = [](TX_context_ptr, TX_linsolver_request* request, TX_linsolver_result*, void* user) {
        auto* c = static_cast<Calls*>(user);
        std::lock_guard<std::mutex> hold(c->mutex);
        c->threads[request->threadNumber].insert(std::this_thread::get_id());
        // Declined: the library's own solver serves the system.
        return request->phase == TX_LINSOLVER_PHASE_ANALYZE ? TX_RC_LINSOLVER_FAILURE : 0;
    };
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "lseu").c_str()), TX_MPS_READ);
    ASSERT_EQ(TX_set_linsolver_callback(ctx, routine, &calls), 0);
    const Fingerprint f = fingerprint(ctx, 4, false, true);
    EXPECT_EQ(f.outcome.code, 0) << f.outcome.log;
    EXPECT_NEAR(f.outcome.objective, publicDataOptima("miplib3").at("lseu"), 1e-6 * 1120);
    EXPECT_TRUE(contains(f.outcome.log, "# of restarts                       =  1\n")) << f.outcome.log;
    expectFeasibleInContext(ctx, f.outcome.x);
    EXPECT_FALSE(calls.threads.empty());
    for (const auto& [number, ids] : calls.threads) EXPECT_EQ(ids.size(), 1u) << "thread number " << number;
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace

namespace {

// ---- branching rules ----

struct RuleCase {
    int rule;
    int restart;
    int candlim;  // -1: the default
};

void ruleOptions(TX_context* ctx, const RuleCase& c) {
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_BRANCHRULE, c.rule), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_RESTART, c.restart), 0);
    if (c.candlim >= 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_STRONG_CANDLIM, c.candlim), 0);
}

int strongBranchingEvaluations(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex("# of strong branching evaluations   =  ([0-9]+) \\([0-9.]+s\\)\n")))
        return -1;
    return std::stoi(m[1]);
}

// Every rule reaches T7's optimum; the measured rules show their evaluations
// (without restart: with it the first pass, which branches on the most
// fractional variable, solves T7), and a candidate limit of 0 still branches.
TEST(NlpbbBranching, EveryRuleReachesTheOptimumOfT7) {
    const RuleCase cases[] = {{1, 1, -1}, {2, 1, -1}, {3, 1, -1}, {2, 0, -1}, {3, 0, -1},
                              {2, 0, 0},  {3, 0, 0},  {9, 0, -1}, {4, 0, -1}, {5, 0, -1},
                              {6, 0, -1}, {7, 0, -1}, {8, 0, -1}};
    for (const RuleCase& c : cases) {
        SCOPED_TRACE("rule " + std::to_string(c.rule) + " restart " + std::to_string(c.restart) + " candlim " +
                     std::to_string(c.candlim));
        TX_context* ctx = mipmodels::newContext("T7");
        ASSERT_NE(ctx, nullptr);
        commonOptions(ctx, 4);
        ruleOptions(ctx, c);
        const Outcome r = solve(ctx);
        // A value outside the option's range is taken back to the automatic
        // choice, which is reliability branching here.
        if (c.rule == 9) EXPECT_TRUE(contains(r.log, "Changing 'mip_branchrule' from 9 to 0.")) << r.log;
        ASSERT_EQ(r.code, 0) << r.log;
        EXPECT_NEAR(r.objective, 0.8817968, 1e-6);
        expectFeasible("T7", r.x);
        const int evaluations = strongBranchingEvaluations(r.log);
        if (c.rule == 1 || (c.rule >= 4 && c.rule <= 8)) {
            EXPECT_LE(evaluations, 0) << r.log;
        } else {
            EXPECT_GE(evaluations, 0) << r.log;
            if (c.restart == 0 && c.candlim != 0) EXPECT_GT(evaluations, 0) << r.log;
            if (c.candlim == 0) EXPECT_EQ(evaluations, 0) << r.log;
        }
        EXPECT_FALSE(contains(r.log, "Internal error")) << r.log;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST(NlpbbBranching, ReliabilityBranchingSolvesP0033) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    for (const int restart : {0, 1}) {
        TX_context* ctx = openProblem("p0033");
        ASSERT_NE(ctx, nullptr);
        commonOptions(ctx, 8);
        ruleOptions(ctx, {2, restart, -1});
        const Outcome r = solve(ctx);
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_NEAR(r.objective, 3089.0, 1e-6) << r.log;
        if (restart == 0) EXPECT_GT(strongBranchingEvaluations(r.log), 0) << r.log;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// Strong branching's tasks run on every worker and write their records
// without a lock: the run is the same at every thread count.
class BranchingDeterminism : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(BranchingDeterminism, EveryThreadCountGivesTheSameRun) {
    const std::string name = std::get<0>(GetParam());
    const int restart = std::get<1>(GetParam());
    const bool file = name == "p0033";
    if (file && !publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    std::vector<Fingerprint> runs;
    for (const int threads : {1, 2, 4, 8, 16}) {
        TX_context* ctx = openProblem(name);
        ASSERT_NE(ctx, nullptr);
        ruleOptions(ctx, {2, restart, -1});
        runs.push_back(fingerprint(ctx, threads));
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    ASSERT_EQ(runs[0].outcome.code, 0) << runs[0].outcome.log;
    EXPECT_NEAR(runs[0].outcome.objective, file ? 3089.0 : 0.8817968, 1e-6);
    const int evaluations = strongBranchingEvaluations(runs[0].outcome.log);
    // With a restart the first pass (most-fractional, with node heuristics
    // and cut rounds) may finish the search before strong branching starts.
    if (restart == 0) {
        EXPECT_TRUE(contains(runs[0].tasks, "_strong_branching;")) << runs[0].tasks;
        EXPECT_GT(evaluations, 0) << runs[0].outcome.log;
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        expectSame(runs[0], runs[k], "run " + std::to_string(k));
        EXPECT_EQ(strongBranchingEvaluations(runs[k].outcome.log), evaluations);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BranchingDeterminism,
                         ::testing::Combine(::testing::Values("T7", "p0033"), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + "_restart" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace

namespace {

TEST(NlpbbTrace, StrongBranchingTasksAreNamedAfterTheirNodeAndRecordTheirKind) {
    TX_context* ctx = mipmodels::newContext("T7");
    ASSERT_NE(ctx, nullptr);
    ruleOptions(ctx, {2, 0, -1});
    const Fingerprint f = fingerprint(ctx, 2);
    ASSERT_EQ(f.outcome.code, 0) << f.outcome.log;
    EXPECT_TRUE(contains(f.tasks, "\n1_root_0_strong_branching;")) << f.tasks;
    EXPECT_TRUE(std::regex_search(f.tasks, std::regex("\n1_root_0_strong_branching_[12];")))
        << f.tasks;
    EXPECT_TRUE(contains(f.tasks, "\"TYPE\": \"STRONG_BRANCHING\"}")) << f.tasks;
    EXPECT_TRUE(std::regex_search(f.tasks, std::regex("\"TYPE\": \"STRONG_BRANCHING_EVALUATION\", \"VARIABLE_ID\": [12]\\}")))
        << f.tasks;
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace

namespace {

// ---- the interrupt signal ----

void (*currentInterruptHandler())(int) {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
}

volatile sig_atomic_t gHostInterrupts = 0;
void hostInterruptHandler(int) { gHostInterrupts = gHostInterrupts + 1; }

void installHostInterruptHandler() {
    struct sigaction host {};
    host.sa_handler = &hostInterruptHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGINT, &host, nullptr);
}

// Node LPs by the active set: every worker runs the LP solver's initial
// solves, which would save, replace and restore the handler on their own.
TEST(NlpbbInterrupt, TheHostsHandlerIsInPlaceAfterEveryParallelSolve) {
    installHostInterruptHandler();
    const bool files = publicDataPresent();
    for (const char* name : {"K", "T7", "p0033"}) {
        if (std::string(name) == "p0033" && !files) continue;
        for (int run = 0; run < 3; ++run) {
            double optimum = 0.0;
            TX_context* ctx = nullptr;
            if (std::string(name) == "p0033") {
                optimum = publicDataOptima("miplib3").at(name);
                ASSERT_EQ(TX_new(&ctx), 0);
                ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", name).c_str()), TX_MPS_READ);
            } else {
                optimum = mipmodels::model(name).optimum;
                ctx = mipmodels::newContext(name);
            }
            ASSERT_NE(ctx, nullptr);
            EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
            EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, 8), 0);
            EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 3), 0);
            const Outcome r = solve(ctx);
            EXPECT_EQ(r.code, 0) << name << r.log;
            EXPECT_NEAR(r.objective, optimum, 1e-6 * std::fmax(1.0, std::fabs(optimum))) << name;
            EXPECT_EQ(currentInterruptHandler(), &hostInterruptHandler) << name << ", run " << run;
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    signal(SIGINT, SIG_DFL);
}

// The interrupt flag is process-wide and never reset: the case runs in a
// child process. An interrupt during the search stops it with -504; after the
// solve the host's handler takes the next one, and the process goes on.
int interruptOnce(TX_context*, const double*, const double*, void* user) {
    if (static_cast<std::atomic<int>*>(user)->fetch_add(1) == 2) raise(SIGINT);
    return 0;
}

TEST(NlpbbInterrupt, AnInterruptStopsTheSearchAndTheHostTakesTheNextOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installHostInterruptHandler();
            TX_context* ctx = mipmodels::newContext("T7");
            commonOptions(ctx, 4);
            std::atomic<int> calls{0};
            TX_set_newpt_callback(ctx, &interruptOnce, &calls);
            const Outcome r = solve(ctx);
            int failed = 0;
            if (r.code != TX_RC_USER_STOP) failed = 1;
            else if (!contains(r.log, "EXIT: Termination by user.\n")) failed = 2;
            else if (gHostInterrupts != 0) failed = 3;
            else if (currentInterruptHandler() != &hostInterruptHandler) failed = 4;
            raise(SIGINT);
            if (!failed && gHostInterrupts != 1) failed = 5;
            TX_free(&ctx);
            std::_Exit(failed);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
