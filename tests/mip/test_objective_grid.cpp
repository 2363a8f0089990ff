// Pruning by the objective's integrality through the C API: when every cost
// is an integer on an integer variable, a node within one step of the
// incumbent holds no better point and the bound may be rounded onto the
// grid. Each method must still reach the known optimum with a feasible point,
// never report a bound past it, and need fewer nodes than the same model whose
// grid is broken by a costed continuous variable (which keeps the old prune).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "point_check.h"
#include "public_data.h"
#include "tarvex.h"

namespace {

struct Outcome {
    int code = 1;
    double objective = NAN;
    double bound = NAN;
    int nodes = -1;
    std::vector<double> x;
};

enum class Grid { kKept, kBroken };

// A MIPLIB file by name, or the correlated knapsack of `items` items.
struct GridCase {
    const char* file;  // nullptr: the knapsack
    int items;
    int method;  // mip_method: 1 parallel, 2 hybrid, 4 sequential
};

std::string caseName(const GridCase& g) {
    return (g.file ? std::string(g.file) : "knapsack" + std::to_string(g.items)) + "_method" +
           std::to_string(g.method);
}

double knownOptimum(const GridCase& g) {
    if (g.file) return publicDataOptima("miplib3").at(g.file);
    return mipmodels::knapsackOptimum(mipmodels::correlatedKnapsack(g.items));
}

// The case solved on `threads` threads; an optimal point is checked against
// the model. kBroken adds a continuous variable fixed at 0 with cost 0.5: the
// model and its optimum stay, but its objective no longer lies on a grid.
Outcome solveCase(const GridCase& g, int threads, Grid grid, int maxNodes = 0) {
    Outcome r;
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    if (!ctx) return r;
    if (g.file)
        EXPECT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", g.file).c_str()), TX_MPS_READ);
    else
        EXPECT_EQ(mipmodels::buildKnapsack(ctx, mipmodels::correlatedKnapsack(g.items)), 0);
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    if (grid == Grid::kBroken) {
        int extra = -1;
        EXPECT_EQ(TX_add_var(ctx, &extra), 0);
        EXPECT_EQ(TX_set_var_fxbnd(ctx, extra, 0.0), 0);
        EXPECT_EQ(TX_add_obj_linear_term(ctx, extra, 0.5), 0);
    }
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, g.method), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    if (maxNodes > 0) EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_MAXNODES, maxNodes), 0);
    r.code = TX_solve(ctx);
    TX_get_obj_value(ctx, &r.objective);
    EXPECT_EQ(TX_get_mip_relaxation_bnd(ctx, &r.bound), 0);
    EXPECT_EQ(TX_get_mip_number_nodes(ctx, &r.nodes), 0);
    int all = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &all), 0);
    r.x.assign(static_cast<size_t>(all), NAN);
    TX_get_var_primal_values_all(ctx, r.x.data());
    if (r.code == 0) expectFeasibleInContext(ctx, r.x);
    r.x.resize(static_cast<size_t>(n));
    EXPECT_EQ(TX_free(&ctx), 0);
    return r;
}

class ObjectiveGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(ObjectiveGrid, PrunesWithinOneStepAndStillReachesTheOptimum) {
    const GridCase& g = GetParam();
    if (g.file && !publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const double optimum = knownOptimum(g);
    const double slack = 1e-6 * std::fmax(1.0, std::fabs(optimum));
    // The knapsacks maximise, vpm1 minimises: the bound lies on the far side.
    const double side = g.file ? 1.0 : -1.0;
    const Outcome kept = solveCase(g, 1, Grid::kKept);
    ASSERT_EQ(kept.code, 0);
    EXPECT_NEAR(kept.objective, optimum, slack);
    EXPECT_LE(side * kept.bound, side * optimum + slack);

    const Outcome broken = solveCase(g, 1, Grid::kBroken);
    ASSERT_EQ(broken.code, 0);
    EXPECT_NEAR(broken.objective, optimum, slack);
    EXPECT_LE(side * broken.bound, side * optimum + slack);
    EXPECT_LT(kept.nodes, broken.nodes) << "the grid's prune saved no node";

    if (g.method != 1) return;
    const Outcome wide = solveCase(g, 8, Grid::kKept);
    EXPECT_EQ(wide.code, kept.code);
    EXPECT_EQ(wide.nodes, kept.nodes);
    EXPECT_EQ(std::memcmp(&wide.objective, &kept.objective, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&wide.bound, &kept.bound, sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, ObjectiveGrid,
                         ::testing::Values(GridCase{nullptr, 12, 1}, GridCase{nullptr, 12, 2},
                                           GridCase{nullptr, 12, 4}, GridCase{nullptr, 20, 1},
                                           GridCase{nullptr, 20, 2}, GridCase{nullptr, 20, 4},
                                           GridCase{"vpm1", 0, 1}),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return caseName(info.param); });

// A search stopped early reports a bound on the grid (p0201's costs are
// multiples of 5) that lies below the optimum, the same at every thread count.
TEST(ObjectiveGridBound, AStoppedSearchRoundsItsBoundOntoTheGridAndNotPastTheOptimum) {
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    const GridCase g{"p0201", 0, 1};
    const double optimum = knownOptimum(g);
    std::vector<Outcome> runs;
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const Outcome r = solveCase(g, threads, Grid::kKept, 20);
        EXPECT_TRUE(r.code == TX_RC_NODELIMIT_FEAS || r.code == TX_RC_NODELIMIT_INFEAS || r.code == 0) << r.code;
        EXPECT_LE(r.bound, optimum + 1e-6);
        EXPECT_EQ(std::fmod(r.bound, 5.0), 0.0) << r.bound;
        runs.push_back(r);
    }
    EXPECT_EQ(runs[0].code, runs[1].code);
    EXPECT_EQ(runs[0].nodes, runs[1].nodes);
    EXPECT_EQ(std::memcmp(&runs[0].bound, &runs[1].bound, sizeof(double)), 0);
}

}  // namespace
