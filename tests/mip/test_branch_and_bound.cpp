// The sequential branch and bound (mip_method 4) end to end through TX_solve:
// the small models to their optima, its limits, branching and selection
// rules, strong branching, the root feasibility heuristic, the node log, the
// host's node routine, and MIPLIB files when the shared data is present; and
// the rounding heuristic's rounded point and acceptance rules on assembled
// models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "core/vector_kernels.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/mip_models.h"
#include "mip/primal_heuristics.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

using namespace mipmodels;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool explored(int code) { return code == 0 || code == TX_RC_MIP_EXPLORED_FEAS; }

struct Sequential : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void use(const char* name) {
        release();
        ctx = newContext(name);
        ASSERT_NE(ctx, nullptr) << name;
        attach();
    }
    void attach() {
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt("mip_method", TX_MIP_METHOD_SEQBB);
    }
    void release() {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void TearDown() override { release(); }
    void setInt(const char* name, int value) { ASSERT_EQ(TX_set_int_param_by_name(ctx, name, value), 0) << name; }
    void setDouble(const char* name, double value) {
        ASSERT_EQ(TX_set_double_param_by_name(ctx, name, value), 0) << name;
    }
    // T7 as the Parts ask for it: convex, so that an optimum is "optimal".
    void useT7() {
        use("T7");
        setInt("convex", 1);
    }

    // The point the solve reports: every bound and constraint holds, the
    // integer variables are integral, and the objective is the model's.
    void expectOptimal(const Model& m, const std::string& label) {
        int n = 0, mc = 0;
        ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
        ASSERT_EQ(TX_get_number_cons(ctx, &mc), 0);
        std::vector<double> x(n), lo(n), up(n), c(mc), clo(mc), cup(mc);
        double obj = 0.0;
        int status = 0;
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), nullptr), 0);
        EXPECT_NEAR(obj, m.optimum, 1e-6 * std::fmax(1.0, std::fabs(m.optimum))) << label;
        ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
        ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
        for (int j = 0; j < n; ++j) {
            EXPECT_GE(x[j], lo[j] - 1e-8) << label << " x" << j;
            EXPECT_LE(x[j], up[j] + 1e-8) << label << " x" << j;
            if (j < static_cast<int>(m.integerPart.size()) && !std::isnan(m.integerPart[j])) {
                EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << label << " x" << j;
            }
        }
        if (mc > 0) {
            ASSERT_EQ(TX_get_con_values_all(ctx, c.data()), 0);
            ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
            ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
            for (int i = 0; i < mc; ++i) {
                EXPECT_GE(c[i], clo[i] - 1e-6) << label << " c" << i;
                EXPECT_LE(c[i], cup[i] + 1e-6) << label << " c" << i;
            }
        }
        if (!m.xStar.empty()) {
            for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], m.xStar[j], 1e-6) << label << " x" << j;
        }
    }
};

// ---- the models ----

TEST_F(Sequential, TheSmallModelsReachTheirOptima) {
    const struct {
        const char* model;
        int nodealg;  // 0: as resolved (the active-set method)
    } cases[] = {
        {"T1", 1}, {"T2", 1}, {"T3", 1}, {"T4", 1}, {"T4ge", 1}, {"T5", 1}, {"T7", 0}, {"T1", 0}, {"T5", 0}, {"T2", 0},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.model) + " nodealg " + std::to_string(c.nodealg);
        if (std::string(c.model) == "T7")
            useT7();
        else
            use(c.model);
        if (c.nodealg) setInt("mip_nodealg", c.nodealg);
        const int code = TX_solve(ctx);
        ASSERT_TRUE(explored(code)) << label << " " << code;
        const std::string log = puts.take();
        if (code == 0) {
            EXPECT_TRUE(contains(log, "EXIT: Optimal solution found.\n")) << label << log;
        }
        expectOptimal(model(c.model), label);

        // The getters agree with the final report.
        double incumbent = 0.0, relGap = 0.0;
        int nodes = 0;
        ASSERT_EQ(TX_get_mip_incumbent_obj(ctx, &incumbent), 0);
        ASSERT_EQ(TX_get_mip_number_nodes(ctx, &nodes), 0);
        ASSERT_EQ(TX_get_mip_rel_gap(ctx, &relGap), 0);
        char line[128];
        std::snprintf(line, sizeof line, "Final objective value               = %22.14e\n", incumbent);
        EXPECT_TRUE(contains(log, line)) << label << log;
        std::snprintf(line, sizeof line, "# of nodes processed                = %8d\n", nodes);
        EXPECT_TRUE(contains(log, line)) << label << log;
        const size_t gapAt = log.find("Final optimality gap (abs / rel)   =");
        ASSERT_NE(gapAt, std::string::npos) << label;
        double absShown = -1.0, relShown = -1.0;
        ASSERT_EQ(std::sscanf(log.c_str() + gapAt, "Final optimality gap (abs / rel)   = %lf / %lf", &absShown,
                              &relShown),
                  2)
            << label;
        EXPECT_NEAR(relGap, relShown, 1e-2 * std::fmax(relShown, 1e-12)) << label;
        if (code == 0) {
            EXPECT_LE(relGap, 1e-6) << label;
        }
    }
}

TEST_F(Sequential, T8HasNoIntegerPoint) {
    use("T8");
    setInt("mip_knapsack", 0);
    setInt("mip_nodealg", 1);
    EXPECT_EQ(TX_solve(ctx), TX_RC_MIP_EXPLORED_INFEAS);
    EXPECT_TRUE(contains(puts.take(), "EXIT: All nodes have been explored. No integer feasible point found.\n"));
    double obj = 0.0;
    EXPECT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 1) << "no incumbent to report";
}

// ---- limits ----

TEST_F(Sequential, LimitsEndTheSearchWithTheirCodes) {
    const struct {
        const char* option;
        double value;
        int feasible, infeasible;
        const char* line;  // NULL: not checked
    } cases[] = {
        {"mip_maxnodes", 1, TX_RC_NODELIMIT_FEAS, TX_RC_NODELIMIT_INFEAS, nullptr},
        {"mip_terminate", 1, TX_RC_MIP_FIRST_FEAS, TX_RC_MIP_FIRST_FEAS,
         "EXIT: Terminating at first integer feasible point.\n"},
        {"mip_maxsolves", 2, TX_RC_SUBSOLVELIMIT_FEAS, TX_RC_SUBSOLVELIMIT_INFEAS, nullptr},
        {"mip_maxtime_real", 0, TX_RC_TIMELIMIT_INFEAS, TX_RC_TIMELIMIT_INFEAS, nullptr},
    };
    for (const auto& c : cases) {
        useT7();
        if (std::string(c.option) == "mip_maxtime_real")
            setDouble(c.option, c.value);
        else
            setInt(c.option, static_cast<int>(c.value));
        const int code = TX_solve(ctx);
        EXPECT_TRUE(code == c.feasible || code == c.infeasible) << c.option << " " << code;
        const std::string log = puts.take();
        if (c.line) {
            EXPECT_TRUE(contains(log, c.line)) << c.option << log;
        }
        int nodes = 0;
        ASSERT_EQ(TX_get_mip_number_nodes(ctx, &nodes), 0);
        if (std::string(c.option) == "mip_maxnodes") {
            EXPECT_EQ(nodes, 1) << "at the first selection after the root";
        }
        if (std::string(c.option) == "mip_terminate") {
            // The first point is kept, and is a feasible one.
            double obj = 0.0;
            ASSERT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 0);
            EXPECT_GE(obj, model("T7").optimum - 1e-6);
        }
    }
}

// ---- rules ----

TEST_F(Sequential, EveryRuleReachesTheSameOptimum) {
    const struct {
        const char* option;
        int value;
        const char* second;  // another option set to 2, or NULL
    } cases[] = {
        {"mip_selectrule", 1, nullptr}, {"mip_selectrule", 2, nullptr}, {"mip_selectrule", 3, nullptr},
        {"mip_branchrule", 1, nullptr}, {"mip_branchrule", 2, nullptr}, {"mip_branchrule", 3, nullptr},
        {"mip_branchrule", 2, "mip_pseudoinit"}, {"mip_rounding", 4, nullptr}, {"mip_cutting_plane", 2, nullptr},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.option) + " " + std::to_string(c.value) + (c.second ? " +" : "");
        useT7();
        setInt(c.option, c.value);
        if (c.second) setInt(c.second, 2);
        const int code = TX_solve(ctx);
        ASSERT_TRUE(explored(code)) << label << " " << code;
        puts.take();
        expectOptimal(model("T7"), label);
    }
}

TEST_F(Sequential, StrongBranchingTriesAtMostTwiceTheCandidateLimitPerNode) {
    TempFolder dir("tx_strong_");
    useT7();
    setInt("mip_branchrule", 3);
    setInt("mip_strong_candlim", 3);
    setInt("mip_debug", 1);
    ASSERT_EQ(TX_set_char_param_by_name(ctx, "outdir", dir.path().c_str()), 0);
    ASSERT_TRUE(explored(TX_solve(ctx)));
    puts.take();
    expectOptimal(model("T7"), "strong branching");
    const std::string log = readText(dir.file("tdbg_mip.log"));
    // Count the strong-branching solves between node relaxations.
    int perNode = 0, most = 0, total = 0;
    for (const std::string& line : lines(log)) {
        if (contains(line, "Initializing new Tarvex to solve BB MINLP-R")) perNode = 0;
        if (contains(line, "Initializing new Tarvex to solve BB strong branching MINLP(y_k)")) {
            ++total;
            most = std::max(most, ++perNode);
        }
    }
    EXPECT_GT(total, 0) << log;
    EXPECT_LE(most, 6);
}

// ---- the root feasibility heuristic ----

TEST_F(Sequential, TheFeasibilityPumpFindsAPointBeforeTheTree) {
    useT7();
    setInt("mip_heuristic_feaspump", 1);
    ASSERT_TRUE(explored(TX_solve(ctx)));
    const std::string log = puts.take();
    const size_t pump = log.find("Tarvex searching for integer feasible point using heuristic\n");
    const size_t tree = log.find("Tarvex using Branch and Bound method.\n");
    ASSERT_NE(pump, std::string::npos) << log;
    ASSERT_NE(tree, std::string::npos) << log;
    EXPECT_LT(pump, tree);
    // The first node line already shows an incumbent, no better than the optimum.
    const size_t header = log.find("  ------  ------  ------", tree);
    ASSERT_NE(header, std::string::npos);
    const size_t lineStart = log.find('\n', header) + 1;
    const std::string first = log.substr(lineStart, log.find('\n', lineStart) - lineStart);
    double a = 0, b = 0, incumbent = 0;
    int node = 0, left = 0, iinf = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), " %d %d %d %lf %lf %lf", &node, &left, &iinf, &a, &b, &incumbent), 6) << first;
    EXPECT_GE(incumbent, model("T7").optimum - 1e-4) << first;
    expectOptimal(model("T7"), "pump");
}

// MPEC mode is for models whose integers are all binary.
TEST_F(Sequential, TheComplementarityHeuristicRunsOnBinaryModels) {
    use("T1");
    setInt("mip_nodealg", 1);
    setInt("mip_knapsack", 0);
    setInt("mip_heuristic_feaspump", 0);
    setInt("mip_heuristic_mpec", 1);
    ASSERT_TRUE(explored(TX_solve(ctx)));
    EXPECT_TRUE(contains(puts.take(), "Tarvex searching for integer feasible point using heuristic\n"));
    expectOptimal(model("T1"), "mpec");
}

// ---- cut counting entries ----

TEST_F(Sequential, CliqueAndRoundingEntriesCountInTheReport) {
    use("T3");
    setInt("mip_nodealg", 1);
    setInt("mip_clique", 2);
    setInt("mip_mir", 2);
    ASSERT_TRUE(explored(TX_solve(ctx)));
    const std::string log = puts.take();
    expectOptimal(model("T3"), "T3 clique mir");
    EXPECT_TRUE(contains(log, "  # of clique cuts                  =        0\n")) << log;
    EXPECT_TRUE(contains(log, "  # of mixed integer rounding cuts  =        0\n")) << log;
}

// ---- node log and the host's node routine ----

TEST_F(Sequential, TheOutputIntervalKeepsTenthAndIntegerNodeLines) {
    std::vector<std::string> printed[2];
    const int intervals[] = {1, 10};
    for (int k = 0; k < 2; ++k) {
        useT7();
        setInt("mip_heuristic_feaspump", 0);
        setInt("mip_outlevel", 1);
        setInt("mip_outinterval", intervals[k]);
        ASSERT_TRUE(explored(TX_solve(ctx)));
        const std::string log = puts.take();
        const size_t header = log.find("  ------  ------  ------");
        ASSERT_NE(header, std::string::npos) << log;
        for (const std::string& line : lines(log.substr(log.find('\n', header) + 1))) {
            if (line.empty()) break;
            printed[k].push_back(line);
        }
    }
    EXPECT_LT(printed[1].size(), printed[0].size());
    // With 10: the root's line, then only tenth-node lines and integer ones,
    // and the closing line of the node that closed the gap.
    int nodes = 0;
    ASSERT_EQ(TX_get_mip_number_nodes(ctx, &nodes), 0);
    ASSERT_GE(printed[1].size(), 2u);
    int last = -1;
    ASSERT_EQ(std::sscanf(printed[1].back().c_str() + 1, "%d", &last), 1);
    EXPECT_EQ(last, nodes);
    for (size_t i = 1; i + 1 < printed[1].size(); ++i) {
        const std::string& line = printed[1][i];
        int node = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + 1, "%d", &node), 1) << line;
        EXPECT_TRUE(line[0] == '*' || node % 10 == 0) << line;
    }
    // Every integer line of the full log is kept.
    int integer[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        for (const std::string& line : printed[k]) integer[k] += line[0] == '*';
    EXPECT_EQ(integer[0], integer[1]);
    EXPECT_GT(integer[1], 0);
}

struct NodeRoutine {
    int answer = 0;
    int calls = 0;
    static int call(TX_context*, const double*, const double*, void* self) {
        auto* r = static_cast<NodeRoutine*>(self);
        ++r->calls;
        return r->answer;
    }
};

TEST_F(Sequential, TheHostsNodeRoutineCanStopTheSearch) {
    const struct {
        int answer;
        int code;
        const char* text;
    } cases[] = {
        {TX_RC_USER_STOP, TX_RC_USER_STOP, "EXIT: User routine for node_callback returned -504.\n"},
        {-3, TX_RC_CALLBACK_ERROR,
         "ERROR: User routine for node_callback returned -3.\n"
         "       User's node operation apparently failed.\n"},
        {0, 0, "EXIT: Optimal solution found.\n"},
    };
    for (const auto& c : cases) {
        useT7();
        NodeRoutine routine{c.answer, 0};
        ASSERT_EQ(TX_set_mip_node_callback(ctx, &NodeRoutine::call, &routine), 0);
        EXPECT_EQ(TX_solve(ctx), c.code) << c.answer;
        EXPECT_TRUE(contains(puts.take(), c.text)) << c.answer;
        EXPECT_GE(routine.calls, 1);
        if (c.answer < 0) {
            EXPECT_EQ(routine.calls, 1) << "the first answer ends the search";
        }
    }
}

// A node sub-problem whose method this build lacks ends the search with that
// answer rather than being branched unsolved (which would report T7
// infeasible); once the method is there, the search reaches the optimum.
TEST_F(Sequential, ANodeMethodNotInThisBuildEndsTheSearch) {
    useT7();
    setInt("mip_rootalg", 4);
    setInt("mip_nodealg", 4);
    const int code = TX_solve(ctx);
    const std::string log = puts.take();
    if (code == TX_RC_CALL_NOT_ALLOWED) {
        EXPECT_TRUE(contains(log, "not available in this build.\n")) << log;
    } else {
        ASSERT_TRUE(explored(code)) << code << log;
        expectOptimal(model("T7"), "SQP nodes");
    }
}

// ---- MIPLIB ----

// The solve's point of a MIPLIB file: the incumbent, its integer variables
// integral and within their bounds, every row within its sides.
void expectFeasibleIncumbent(TX_context* ctx, const std::string& label) {
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(ctx, &m), 0);
    std::vector<double> x(n), incumbent(n), lo(n), up(n), c(m), clo(m), cup(m);
    std::vector<int> types(n);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), nullptr), 0);
    ASSERT_EQ(TX_get_mip_incumbent_x(ctx, incumbent.data()), 0);
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
    ASSERT_EQ(TX_get_var_types_all(ctx, types.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(x[j], incumbent[j], 1e-9) << label << " x" << j;
        EXPECT_GE(x[j], lo[j] - 1e-6) << label << " x" << j;
        EXPECT_LE(x[j], up[j] + 1e-6) << label << " x" << j;
        if (types[j] != TX_VARTYPE_CONTINUOUS) {
            EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << label << " x" << j;
        }
    }
    ASSERT_EQ(TX_get_con_values_all(ctx, c.data()), 0);
    ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
    ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
    for (int i = 0; i < m; ++i) {
        const double tol = 1e-6 * std::fmax(1.0, std::fabs(c[i]));
        EXPECT_GE(c[i], clo[i] - tol) << label << " c" << i;
        EXPECT_LE(c[i], cup[i] + tol) << label << " c" << i;
    }
}

struct Miplib : Sequential {
    std::map<std::string, double> optima;
    void SetUp() override {
        if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder";
        optima = publicDataOptima("miplib3");
    }
    // Loads a file of the shared data; false (with a failure) when missing.
    bool load(const char* name) {
        const std::string path = publicDataFile("miplib3", name);
        if (!std::filesystem::exists(path) || !optima.count(name)) {
            ADD_FAILURE() << name << " missing from the shared data";
            return false;
        }
        release();
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_load_mps_file(ctx, path.c_str()), TX_MPS_READ) << name;
        attach();
        setInt("outlev", 0);
        return true;
    }
};

// Those that finish within seconds here; the benchmark runs the others.
// mip_knapsack 1 lets every node re-solve the root's sub-problem, which the
// root's cut rounds rebuild (the nodes once kept the freed one: a crash on
// p0033, no integer point on lseu).
TEST_F(Miplib, FilesReachTheirKnownOptima) {
    const struct {
        const char* name;
        int nodealg;
        int knapsack;  // -1: the default
    } cases[] = {
        {"p0033", 1, -1}, {"p0033", 0, -1}, {"flugpl", 0, -1}, {"p0033", 0, 1}, {"lseu", 0, 1},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.name) + " nodealg " + std::to_string(c.nodealg) + " knapsack " +
                                  std::to_string(c.knapsack);
        if (!load(c.name)) continue;
        if (c.nodealg) setInt("mip_nodealg", c.nodealg);
        if (c.knapsack >= 0) setInt("mip_knapsack", c.knapsack);
        const int code = TX_solve(ctx);
        ASSERT_TRUE(explored(code)) << label << " " << code;
        double obj = 0.0;
        ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
        const double known = optima.at(c.name);
        EXPECT_NEAR(obj, known, 1e-4 * std::fmax(1.0, std::fabs(known))) << label;
        expectFeasibleIncumbent(ctx, label);
        puts.take();
    }
}

// egout's root cut rounds rebuild the root's sub-problem. Nodes that share
// it, in the search and in a dive's own search, must go on with the rebuilt
// one: the search runs to its node limit, and the dive's point is feasible.
TEST_F(Miplib, NodesSharingTheRootSubproblemOutliveTheRootCuts) {
    const struct {
        const char* option;
        int value;
        int maxnodes;
        bool incumbent;  // the run must end with one
    } cases[] = {
        {"mip_knapsack", 1, 200, false},
        {"mip_heuristic_diving", 31, 5, true},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.option) + " " + std::to_string(c.value);
        if (!load("egout")) continue;
        setInt(c.option, c.value);
        setInt("mip_maxnodes", c.maxnodes);
        const int code = TX_solve(ctx);
        ASSERT_TRUE(code == TX_RC_NODELIMIT_FEAS || code == TX_RC_NODELIMIT_INFEAS) << label << " " << code;
        int nodes = 0;
        ASSERT_EQ(TX_get_mip_number_nodes(ctx, &nodes), 0);
        EXPECT_EQ(nodes, c.maxnodes) << label;
        if (!c.incumbent) continue;
        ASSERT_EQ(code, TX_RC_NODELIMIT_FEAS) << label;
        double obj = 0.0;
        ASSERT_EQ(TX_get_mip_incumbent_obj(ctx, &obj), 0);
        EXPECT_GE(obj, optima.at("egout") - 1e-4 * optima.at("egout")) << label;
        expectFeasibleIncumbent(ctx, label);
        puts.take();
    }
}

// The number the final report gives for a cut family; -1 when absent.
int reportedCuts(const std::string& log, const std::string& family) {
    const std::string key = "# of " + family + " cuts";
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return -1;
    const size_t eq = log.find('=', at);
    return eq == std::string::npos ? -1 : std::atoi(log.c_str() + eq + 1);
}

// mip_gomory 1 asks for Gomory rows at the root only. Nodes that re-solve the
// root's sub-problem must not prepare them from their own bases (they hold
// only under the node's bounds): the search ends with the root's rows alone,
// with or without the root's cut rounds.
TEST_F(Miplib, NodesSharingTheRootSubproblemDeriveNoGomoryRows) {
    for (const int rounds : {0, 1}) {
        const std::string label = "mip_cutting_plane " + std::to_string(rounds);
        int counts[2] = {-1, -1};
        for (const int maxnodes : {1, 0}) {
            if (!load("p0033")) return;
            setInt("outlev", 1);
            setInt("mip_knapsack", 1);
            setInt("mip_cutting_plane", rounds);
            setInt("mip_maxnodes", maxnodes);
            const int code = TX_solve(ctx);
            if (maxnodes == 0) {
                ASSERT_TRUE(explored(code)) << label << " " << code;
                double obj = 0.0;
                ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
                EXPECT_NEAR(obj, optima.at("p0033"), 1e-4 * optima.at("p0033")) << label;
            }
            counts[maxnodes == 0] = reportedCuts(puts.take(), "gomory mixed-integer");
        }
        EXPECT_GE(counts[0], 0) << label;
        EXPECT_EQ(counts[1], counts[0]) << label << ": the whole search against the root alone";
    }
}

// ---- the rounding heuristic on assembled models ----

// y integer in [0, 5], x continuous in [0, xUp]; one row a y + x with the
// bounds given; minimise -x. The solver is made as the driver makes it.
struct Rounding : ::testing::Test {
    TX_context* ctx = nullptr;
    MinlpSolver* s = nullptr;
    PutsCapture puts;

    void build(double a, double rowLo, double rowUp, double xUp) {
        release();
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(addVars(ctx, {0, 0}, {5, xUp}, {kInt, kCont}, false), 0);
        ASSERT_EQ(addCons(ctx, {rowLo}, {rowUp}, denseRows({{a, 1.0}})), 0);
        ASSERT_EQ(linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {0.0, -1.0}), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, ctx->jacValues, 1);
        linearStructEvalGA(ctx->modelInstance->linear, ctx->app_x, ctx->objGrad, ctx->jacValues);
        s = MINLPcreate(ctx, 1, 1);
    }
    void release() {
        MINLPfree(&s);
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void TearDown() override { release(); }
};

TEST_F(Rounding, TheRoundedPointFollowsTheNearlyActiveRows) {
    const struct {
        double a, rowLo, y, expected;
        const char* label;
    } cases[] = {
        // a y + x >= lo active at y = 2.5, x = 0.5: the direction is a's sign.
        {1.0, 3.0, 2.5, 3.0, "positive direction"},
        {-1.0, -2.0, 2.5, 2.0, "negative direction"},
        {1.0, -100.0, 2.5, 2.0, "no nearly active row: the lower of a tie"},
        {-1.0, -2.495, 2.995, 3.0, "near an integer, against the direction"},
        {1.0, -100.0, 2.995, 3.0, "near an integer, no direction"},
    };
    for (const auto& c : cases) {
        build(c.a, c.rowLo, TX_INFBOUND, 10.0);
        const double point[] = {c.y, 0.5};
        const double rowValue = c.a * c.y + 0.5;
        std::vector<double> jac(static_cast<size_t>(ctx->app_nnzJ)), direction(2), x(2);
        for (int64_t k = 0; k < ctx->app_nnzJ; ++k) jac[k] = ctx->jacIndexVars[k] == 0 ? c.a : 1.0;
        roundingPoint(ctx, point, &rowValue, jac.data(), direction.data(), x.data());
        EXPECT_EQ(x[0], c.expected) << c.label;
        EXPECT_EQ(x[1], 0.5) << c.label << ": continuous variables keep their value";
    }
}

TEST_F(Rounding, TheOptionDecidesWhatARoundedPointNeeds) {
    const struct {
        int option;
        double xValue;  // y rounds to 3; the row y + x <= 3.5 is then off by 3 + x - 3.5
        int result;
        const char* label;
    } cases[] = {
        {2, 0.4, 0, "feasible as rounded: taken"},
        {2, 0.500001, -1, "error 1e-6 rejected"},
        {3, 0.500001, 0, "error 1e-6 completed"},
        {3, 1.0, -1, "error 0.5 rejected"},
        {4, 1.0, 0, "error 0.5 completed"},
        {0, 0.4, -1, "no rounding"},
    };
    for (const auto& c : cases) {
        build(1.0, -TX_INFBOUND, 3.5, 1.0);
        ctx->options.mip_rounding = c.option;
        MinlpNode* node = NODEcreate(ctx, -1, 0, nullptr, 1);
        NODEinit(ctx, node, nullptr, TX_OBJGOAL_MINIMIZE, 0, 0);
        RoundingHeuristic* r = nullptr;
        ROUNDcreate(ctx, 0, nullptr, &r);
        std::vector<double> x = {2.995, c.xValue}, lambda(3, 0.0), con(1, 0.0);
        double obj = 0.0;
        PointErrors e{};
        ROUNDsave(x.data(), r);
        EXPECT_EQ(ROUNDrun(r, s, node, nullptr, x.data(), lambda.data(), &obj, con.data(), &e), c.result) << c.label;
        if (c.result == 0) {
            EXPECT_EQ(x[0], 3.0) << c.label;
            EXPECT_LE(x[0] + x[1], 3.5 + 1e-7) << c.label;
            EXPECT_NEAR(obj, -x[1], 1e-7) << c.label;
            // A completed point is the best x with y fixed at 3.
            if (c.xValue > 0.5) {
                EXPECT_NEAR(x[1], 0.5, 1e-6) << c.label;
            }
        }
        ROUNDrestore(r, x.data());
        EXPECT_EQ(x[0], 2.995);
        ROUNDfree(r);
        NODEfree(node, 1, 0);
    }
}

}  // namespace
