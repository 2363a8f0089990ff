// Rows prepared after a node solve: Gomory rows from a simplex basis and
// from the interior point's KKT system, lift-and-project rows, their
// clean-up and storing, and their pooling; end to end through TX_solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "activeset/lp/clp_model_handle.h"
#include "barrier/barrier_problem.h"
#include "barrier/barrier_state.h"
#include "core/memory.h"
#include "core/services.h"
#include "cuts/cut_pool.h"
#include "cuts/cut_rows.h"
#include "cuts/lift_project.h"
#include "cuts/node_model.h"
#include "cuts/separation.h"
#include "mip/mip_models.h"
#include "public_data.h"
#include "puts_capture.h"

namespace {

constexpr double kInf = 1e20;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sequential search stops with -515 below a fractional root until it is
// built; its end-to-end checks wait for it here, in one place.
// A row sum c_j x_j <= rhs over the host's variables.
struct Row {
    std::vector<double> c;
    double rhs;
    double slack(const std::vector<double>& x) const {
        double s = rhs;
        for (size_t j = 0; j < c.size(); ++j) s -= c[j] * x[j];
        return s;
    }
};

std::vector<Row> storedRows(const CutRowStore& store) {
    std::vector<Row> rows;
    for (int32_t r = 0; r < store.count; ++r) {
        const double* c = store.coefs + static_cast<size_t>(r) * store.n;
        rows.push_back(Row{std::vector<double>(c, c + store.n), store.rhs[r]});
    }
    return rows;
}

// ---- candidates, clean-up, the Gomory formula ----

TEST(PreparedRows, FractionalCandidates) {
    const struct {
        int32_t type;
        double x;
        bool fractional;
    } cases[] = {
        {TX_VARTYPE_INTEGER, 2.005, false}, {TX_VARTYPE_INTEGER, 2.02, true}, {TX_VARTYPE_INTEGER, 1.995, false},
        {TX_VARTYPE_BINARY, 0.4, true},     {TX_VARTYPE_CONTINUOUS, 0.5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFractionalCandidate(c.type, c.x), c.fractional) << c.x;
}

TEST(PreparedRows, TinyCoefficientsNeedTheirBound) {
    const double bnd = 1e20;
    const struct {
        double coef;
        double lo, up;
        int result;
        double rhs;  // after the drop; the row started at 1
    } cases[] = {
        {5e-9, 0, kInf, 0, 1.0},           // dropped against the lower bound 0
        {5e-9, 2, kInf, 0, 1.0 - 1e-8},    // the bound's share moves to the right-hand side
        {5e-9, -kInf, 3, 1, 1.0},          // no lower bound: the row is discarded
        {-5e-9, 0, kInf, 1, 1.0},          // a negative one needs an upper bound
        {-5e-9, -kInf, 4, 0, 1.0 + 2e-8},  //
        {2e-8, -kInf, kInf, 0, 1.0},       // not tiny
    };
    for (const auto& c : cases) {
        double coefs[2] = {1.0, c.coef};
        const double lo[2] = {0, c.lo}, up[2] = {1, c.up};
        double rhs = 1.0;
        EXPECT_EQ(dropTinyCutCoefficients(2, coefs, &rhs, lo, up, bnd), c.result) << c.coef << " " << c.lo;
        if (c.result == 0) {
            EXPECT_NEAR(rhs, c.rhs, 1e-15) << c.coef;
            EXPECT_EQ(coefs[1], std::fabs(c.coef) < 1e-8 ? 0.0 : c.coef);
        }
    }
}

// One row over an integer x0 in [0, 10], a continuous x1 in [0, 10] and an
// integer x2 bounded above only (complemented): the cut holds at every point
// of the row with integral x0, x2, and cuts off the row's vertex.
TEST(PreparedRows, GomoryFormulaOnOneRow) {
    const int32_t types[] = {TX_VARTYPE_INTEGER, TX_VARTYPE_CONTINUOUS, TX_VARTYPE_INTEGER};
    const double lo[] = {0, 0, -kInf}, up[] = {10, 10, 3};
    // x0 + 0.5 x1 + 1.25 x2 = 2.5 + 1.25 * 3 with x2 complemented at its upper bound.
    const double a[] = {1.0, 0.5, 1.25};
    double pi[3], rhs;
    ASSERT_EQ(gomoryRowFromTableau(3, 3, a, 6.25, types, lo, up, 1e20, pi, &rhs), 0);
    for (int x0 = 0; x0 <= 10; ++x0)
        for (int x2 = -3; x2 <= 3; ++x2) {
            const double x1 = (6.25 - x0 - 1.25 * x2) / 0.5;
            if (x1 < 0 || x1 > 10) continue;
            EXPECT_LE(pi[0] * x0 + pi[1] * x1 + pi[2] * x2, rhs + 1e-9) << x0 << " " << x2;
        }
    // The row's own vertex x0 = 2.5 (x1 = 0, x2 = 3) is cut off.
    EXPECT_GT(pi[0] * 2.5 + pi[2] * 3, rhs + 0.1);
    // A free variable in the row, or no integer column, gives no cut.
    const double freeLo[] = {0, -kInf, -kInf}, freeUp[] = {10, kInf, 3};
    EXPECT_EQ(gomoryRowFromTableau(3, 3, a, 6.25, types, freeLo, freeUp, 1e20, pi, &rhs), 1);
    const int32_t continuous[] = {TX_VARTYPE_CONTINUOUS, TX_VARTYPE_CONTINUOUS, TX_VARTYPE_CONTINUOUS};
    EXPECT_EQ(gomoryRowFromTableau(3, 3, a, 6.25, continuous, lo, up, 1e20, pi, &rhs), 1);
}

// ---- stores and pooling ----

struct Pooling : ::testing::Test {
    TX_context* ctx = nullptr;   // the mixed-integer solve's
    TX_context* node = nullptr;  // the node sub-solve's, ten variables
    MipCutPool* pool = nullptr;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_new(&node), 0);
        for (TX_context* c : {ctx, node}) {
            ASSERT_EQ(TX_set_int_param(c, TX_PARAM_OUTLEV, 0), 0);
            ASSERT_EQ(TX_add_vars(c, 10, nullptr), 0);
        }
        ASSERT_EQ(TX_update(node), 0);
        resizeDoubleArray(node, &node->app_x, 10);
        for (int j = 0; j < 10; ++j) node->app_x[j] = 1.0;
        pool = poolCreate(node, nullptr, kCutPoolGenerated, 64);
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
    }
    void TearDown() override {
        poolRelease(pool);
        freePointer(&pool);
        EXPECT_EQ(TX_free(&node), 0);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    void prepare(CutRowStore* store, const std::vector<Row>& rows) {
        cutRowStoreReset(node, store, static_cast<int32_t>(rows.size()));
        for (const Row& r : rows) storeCutRow(node, store, r.c.data(), r.rhs);
    }
};

TEST_F(Pooling, RowsAreTakenByViolationDynamismAndDensity) {
    auto row = [](std::vector<std::pair<int, double>> nz, double rhs) {
        Row r{std::vector<double>(10, 0.0), rhs};
        for (auto [j, v] : nz) r.c[static_cast<size_t>(j)] = v;
        return r;
    };
    // At x = 1: sums 3, 2e6 + 1, 4, 3 and 2.
    prepare(&node->gomoryRows, {
                                   row({{0, 1}, {1, 1}, {2, 1}}, 2.0),         // violated by 1: taken
                                   row({{0, 1}, {1, 2e6}}, 1.0),               // dynamism 2e6
                                   row({{0, 1}, {1, 1}, {2, 1}, {3, 1}}, 1.0), // 4 of 10 nonzero
                                   row({{3, 1}, {4, 1}, {5, 1}}, 3.0),         // not violated
                                   row({{6, 1}, {7, 1e-20}, {8, 1}}, 1.5),     // 2 nonzeros, violated by 0.5
                               });
    node->gomoryResult = 0;
    CUTSpoolGomoryRows(ctx, node, pool, kCutScopeGlobal);
    ASSERT_EQ(poolNumCuts(pool), 2);
    EXPECT_EQ(poolNumGlobalCuts(pool), 2);
    EXPECT_EQ(poolGetCutFamilies(pool)[0], kCutFamilyGomory);
    EXPECT_EQ(poolGetCutUpper(pool, 0), 2.0);
    EXPECT_EQ(poolGetCutLower(pool, 0), -DBL_MAX);
    const int32_t* starts = poolGetRowStarts(pool);
    EXPECT_EQ(starts[2] - starts[1], 2) << "the entry below 2^-52 is not a nonzero";
    EXPECT_EQ(node->gomoryResult, 1);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsGomory].calls, 1);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsGomory].treeCuts, 2);

    prepare(&node->liftProjectRows, {row({{9, 1}}, 0.0)});
    node->liftProjectResult = 0;
    CUTSpoolLiftProjectRows(ctx, node, pool, kCutScopeGlobal);
    ASSERT_EQ(poolNumCuts(pool), 3);
    EXPECT_EQ(poolGetCutFamilies(pool)[2], kCutFamilyLiftProject);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsLiftProject].treeCuts, 1);
    EXPECT_EQ(node->liftProjectResult, 1);
}

TEST_F(Pooling, TheDenseStoreTakesAtMostItsShareOfCandidates) {
    // Ten variables: 1e6 rows fit, more are cut back.
    EXPECT_EQ(cutRowStoreReset(node, &node->gomoryRows, 7), 7);
    EXPECT_EQ(cutRowStoreReset(node, &node->gomoryRows, 2000000), 1000000);
    EXPECT_EQ(node->gomoryRows.count, 0);
    cutRowStoreReset(node, &node->gomoryRows, 1);
    const std::vector<double> c(10, 1.0);
    storeCutRow(node, &node->gomoryRows, c.data(), 1.0);
    storeCutRow(node, &node->gomoryRows, c.data(), 2.0);
    EXPECT_EQ(node->gomoryRows.count, 1) << "a full store takes no more rows";
}

// ---- the simplex route ----

// T4 (max y; 3x + 2y <= 6; -3x + 2y <= 0; integer in [0,10]) as an LP in
// the <= form or the >= form (rows negated), solved to (1, 1.5).
ClpModelHandle* loadT4(bool geForm) {
    ClpModelHandle* h = clpModelCreate();
    const double s = geForm ? -1.0 : 1.0;
    const int32_t starts[] = {0, 2, 4};
    const int32_t rows[] = {0, 1, 0, 1};
    const double values[] = {3 * s, -3 * s, 2 * s, 2 * s};
    const double colLo[] = {0, 0}, colUp[] = {10, 10}, obj[] = {0, -1};
    const double rowLo[] = {geForm ? -6.0 : -DBL_MAX, geForm ? 0.0 : -DBL_MAX};
    const double rowUp[] = {geForm ? DBL_MAX : 6.0, geForm ? DBL_MAX : 0.0};
    if (clpModelLoad(h, 2, 2, starts, rows, values, colLo, colUp, obj, rowLo, rowUp) != 0) return nullptr;
    clpModelSetLogLevel(h, -1);
    // The plain dual simplex keeps its factorisation for the tableau reads.
    clpModelSetStartFinish(h, 1);
    if (clpModelDual(h, 0) != 0 || clpModelStatus(h) != kClpOptimal) return nullptr;
    return h;
}

bool satisfiesT4(int x, int y) { return 3 * x + 2 * y <= 6 && -3 * x + 2 * y <= 0; }

TEST(SimplexRoute, RowsOfT4HoldAtEveryIntegerPointAndCutTheVertex) {
    for (bool geForm : {false, true}) {
        SCOPED_TRACE(geForm ? ">= form" : "<= form");
        TX_context* ctx = mipmodels::newContext("T4");
        ASSERT_NE(ctx, nullptr);
        ClpModelHandle* h = loadT4(geForm);
        ASSERT_NE(h, nullptr);
        const double* x = clpModelPrimalSolution(h);
        ASSERT_NEAR(x[1], 1.5, 1e-9);
        const int32_t types[] = {TX_VARTYPE_INTEGER, TX_VARTYPE_INTEGER};
        const double lo[] = {0, 0}, up[] = {10, 10};
        ASSERT_EQ(gomoryRowsFromLpBasis(ctx, h, 2, types, lo, up, 0), 0);
        const std::vector<Row> rows = storedRows(ctx->gomoryRows);
        ASSERT_GE(rows.size(), 1u);
        bool cutsVertex = false;
        for (const Row& r : rows) {
            for (int xi = 0; xi <= 10; ++xi)
                for (int yi = 0; yi <= 10; ++yi)
                    if (satisfiesT4(xi, yi)) {
                        EXPECT_GE(r.slack({double(xi), double(yi)}), -1e-9) << xi << "," << yi;
                    }
            cutsVertex = cutsVertex || r.slack({x[0], x[1]}) < -1e-3;
        }
        EXPECT_TRUE(cutsVertex);
        // Without a kept factorisation the basis cannot be read.
        clpModelSetStartFinish(h, 0);
        clpModelInitialDual(h);
        EXPECT_EQ(gomoryRowsFromLpBasis(ctx, h, 2, types, lo, up, 0), 2);
        clpModelFree(h);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// ---- end to end ----

// A mixed-integer solve with one family's rows asked for: the optimum is
// kept, the point is feasible and the report counts the family.
struct EndToEndCase {
    const char* name;  // a model of mip_models.h, or a MIPLIB file
    bool file;
    int method;
    int gomory, liftProject;
    int algorithm;  // of the root and the nodes
    double optimum;
    double tolerance;
    const char* reportLine;
};

void PrintTo(const EndToEndCase& c, std::ostream* os) {
    *os << c.name << " method " << c.method << " gomory " << c.gomory << " liftproject " << c.liftProject;
}

const char kGomoryLine[] = "  # of gomory mixed-integer cuts        =";
const char kLiftProjectLine[] = "  # of lift and project cuts        =";

class EndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, TheOptimumIsKept) {
    const EndToEndCase& c = GetParam();
    TX_context* ctx = nullptr;
    if (c.file) {
        if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", c.name).c_str()), TX_MPS_READ);
    } else {
        ctx = mipmodels::newContext(c.name);
        ASSERT_NE(ctx, nullptr);
    }
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    for (auto [param, value] : {std::pair{TX_PARAM_MIP_METHOD, c.method}, std::pair{TX_PARAM_MIP_GOMORY, c.gomory},
                                std::pair{TX_PARAM_MIP_LIFTPROJECT, c.liftProject}, std::pair{TX_PARAM_MIP_ROOTALG, c.algorithm},
                                std::pair{TX_PARAM_MIP_NODEALG, c.algorithm}, std::pair{TX_PARAM_MIP_NUMTHREADS, 1}})
        ASSERT_EQ(TX_set_int_param(ctx, param, value), 0);
    const int rc = TX_solve(ctx);
    // An exhaustive sequential search may end with -403 at the optimum.
    EXPECT_TRUE(rc == 0 || rc == -403) << rc << puts.text;
    double obj = 0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, c.optimum, c.tolerance * std::fmax(1.0, std::fabs(c.optimum)));
    if (c.reportLine) {
        EXPECT_TRUE(contains(puts.text, c.reportLine)) << puts.text;
    }
    int n = 0, m = 0;
    ASSERT_EQ(TX_get_number_vars(ctx, &n), 0);
    ASSERT_EQ(TX_get_number_cons(ctx, &m), 0);
    std::vector<double> x(n), lo(n), up(n), clo(m), cup(m), cv(m);
    std::vector<int> types(n);
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x.data()), 0);
    ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo.data()), 0);
    ASSERT_EQ(TX_get_var_upbnds_all(ctx, up.data()), 0);
    ASSERT_EQ(TX_get_var_types_all(ctx, types.data()), 0);
    ASSERT_EQ(TX_get_con_lobnds_all(ctx, clo.data()), 0);
    ASSERT_EQ(TX_get_con_upbnds_all(ctx, cup.data()), 0);
    ASSERT_EQ(TX_get_con_values_all(ctx, cv.data()), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], lo[j] - 1e-6);
        EXPECT_LE(x[j], up[j] + 1e-6);
        if (types[j] != TX_VARTYPE_CONTINUOUS) {
            EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << "x" << j;
        }
    }
    for (int i = 0; i < m; ++i) {
        const double tol = 1e-6 * std::fmax(1.0, std::fabs(cv[i]));
        EXPECT_GE(cv[i], clo[i] - tol) << "c" << i;
        EXPECT_LE(cv[i], cup[i] + tol) << "c" << i;
    }
    EXPECT_EQ(TX_free(&ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, EndToEnd,
    ::testing::Values(
        // The sequential branch and bound pools the rows into its node pools.
        EndToEndCase{"T7", false, TX_MIP_METHOD_SEQBB, 1, 0, 1, 0.8817968, 1e-6, kGomoryLine},
        // A linear model's nodes by the active set: rows from the simplex basis.
        EndToEndCase{"T4", false, TX_MIP_METHOD_SEQBB, 1, 0, 3, 1.0, 1e-6, kGomoryLine},
        EndToEndCase{"p0033", true, TX_MIP_METHOD_SEQBB, 1, 0, 3, 3089, 1e-4, kGomoryLine},
        EndToEndCase{"T4ge", false, TX_MIP_METHOD_SEQBB, 0, 1, 1, 1.0, 1e-6, kLiftProjectLine},
        EndToEndCase{"T7", false, TX_MIP_METHOD_SEQBB, 0, 1, 1, 0.8817968, 1e-6, kLiftProjectLine},
        EndToEndCase{"p0033", true, TX_MIP_METHOD_SEQBB, 0, 1, 1, 3089, 1e-4, kLiftProjectLine},
        EndToEndCase{"flugpl", true, TX_MIP_METHOD_SEQBB, 0, 1, 1, 1201500, 1e-4, kLiftProjectLine},
        // The parallel search's node solves prepare rows too, which its cut
        // rounds pool (tests/bnb/test_node_heuristics_api.cpp).
        EndToEndCase{"T7", false, TX_MIP_METHOD_BB, 1, 1, 1, 0.8817968, 1e-6, nullptr},
        EndToEndCase{"T4ge", false, TX_MIP_METHOD_BB, 0, 1, 1, 1.0, 1e-6, nullptr}),
    [](const ::testing::TestParamInfo<EndToEndCase>& info) {
        return std::string(info.param.name) + "_method" + std::to_string(info.param.method) + "_g" +
               std::to_string(info.param.gomory) + "_lp" + std::to_string(info.param.liftProject) + "_alg" + std::to_string(info.param.algorithm);
    });

}  // namespace

namespace {

// ---- after an interior-point node solve ----

// The relaxation of a model solved the way the mixed-integer code solves a
// node: a sub-solve context that knows the integer types beside its
// continuous model; the producers run at the end of the solve.
struct NodeSolve : ::testing::Test {
    TX_context* ctx = nullptr;
    // convex -1: the model's own setting.
    void solve(const char* name, bool gomory, bool liftProject, int convex = -1) {
        ctx = mipmodels::newContext(name, true);
        ASSERT_NE(ctx, nullptr);
        if (convex >= 0) {
            ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CONVEX, convex), 0);
        }
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
        const mipmodels::Model& m = mipmodels::model(name);
        const int32_t n = static_cast<int32_t>(m.xStar.size());
        std::vector<int32_t> types(static_cast<size_t>(n));
        TX_context* typed = mipmodels::newContext(name);
        ASSERT_NE(typed, nullptr);
        std::copy(typed->varTypes, typed->varTypes + n, types.begin());
        EXPECT_EQ(TX_free(&typed), 0);
        resizeIntArray(ctx, &ctx->varIntegrality, static_cast<size_t>(n));
        std::copy(types.begin(), types.end(), ctx->varIntegrality);
        ctx->roleMipSubsolve = 1;
        ctx->gomoryRequest = gomory ? 1 : 0;
        ctx->liftProjectRequest = liftProject ? 1 : 0;
        ctx->gomoryResult = ctx->liftProjectResult = 99;
        ASSERT_EQ(TX_solve(ctx), 0);
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
};

}  // namespace

namespace {

// T7's feasible points with integral y: y1 + y2 <= 3.5, x^2 <= 4 - y1, x in
// [0, 5]; x sampled over its range, its best value sqrt(3) or 2 among them.
std::vector<std::vector<double>> t7Points() {
    std::vector<std::vector<double>> points;
    for (int y1 = 0; y1 <= 4; ++y1)
        for (int y2 = 0; y2 <= 4; ++y2) {
            if (y1 + y2 > 3.5) continue;
            const double top = std::sqrt(4.0 - y1);
            for (int k = 0; k <= 20; ++k) points.push_back({top * k / 20.0, double(y1), double(y2)});
            points.push_back({std::min(2.0, top), double(y1), double(y2)});
        }
    return points;
}

void expectRowsHold(const std::vector<Row>& rows, const std::vector<std::vector<double>>& points) {
    for (size_t r = 0; r < rows.size(); ++r)
        for (const auto& p : points) {
            EXPECT_GE(rows[r].slack(p), -1e-7) << "row " << r << " at (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
        }
}

// Declared convex, or not: then its quadratic row is tested alone.
TEST_F(NodeSolve, KktGomoryRowsOfT7HoldAtEveryFeasibleIntegralPoint) {
    for (int convex : {1, 0}) {
        SCOPED_TRACE(convex);
        solve("T7", true, false, convex);
        EXPECT_EQ(ctx->gomoryResult, 0);
        EXPECT_EQ(ctx->liftProjectResult, 99) << "not asked for";
        const std::vector<Row> rows = storedRows(ctx->gomoryRows);
        EXPECT_EQ(rows.size(), 2u);
        expectRowsHold(rows, t7Points());
        NodeModel d;
        ASSERT_TRUE(readNodeModel(ctx, &d));
        std::vector<int32_t> flags(2), degenerate(1000);
        int32_t degenerateCount = 0;
        EXPECT_EQ(findActiveConstraints(ctx, flags.data(), degenerate.data(), &degenerateCount, 0), 2);
        EXPECT_EQ(flags, (std::vector<int32_t>{2, 1}));
        EXPECT_EQ(degenerateCount, 0);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

TEST_F(NodeSolve, LiftAndProjectRowsOfT7HoldAtEveryFeasibleIntegralPoint) {
    solve("T7", false, true);
    EXPECT_EQ(ctx->liftProjectResult, 0);
    const std::vector<Row> rows = storedRows(ctx->liftProjectRows);
    EXPECT_EQ(rows.size(), 2u) << "one row per fractional y";
    expectRowsHold(rows, t7Points());
    // The solve's point is put back after the evaluations at the disjuncts.
    double x[3];
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
    EXPECT_NEAR(x[0] * x[0] + x[1], 4.0, 1e-6);
}

TEST_F(NodeSolve, LiftAndProjectRowOfT4CutsTheRelaxation) {
    for (const char* name : {"T4", "T4ge"}) {
        SCOPED_TRACE(name);
        solve(name, false, true);
        EXPECT_EQ(ctx->liftProjectResult, 0);
        const std::vector<Row> rows = storedRows(ctx->liftProjectRows);
        ASSERT_EQ(rows.size(), 1u) << "only y is fractional at (1, 1.5)";
        for (int xi = 0; xi <= 10; ++xi)
            for (int yi = 0; yi <= 10; ++yi)
                if (satisfiesT4(xi, yi)) {
                    EXPECT_GE(rows[0].slack({double(xi), double(yi)}), -1e-7) << xi << "," << yi;
                }
        // Nothing of T4 lies in y >= 2: the row is y <= 1 in effect.
        EXPECT_LT(rows[0].slack({1.0, 1.5}), -0.1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace

namespace {

// ---- what the producers refuse, and their parts ----

TEST_F(NodeSolve, ForeignRowGroupsAndPresolveRemovalsLeaveTheStoresUntouched) {
    solve("T7", true, true);
    const int32_t gomoryRows = ctx->gomoryRows.count, liftRows = ctx->liftProjectRows.count;
    BarrierLayout& L = ctx->barrier->layout;
    const struct {
        const char* what;
        int32_t BarrierLayout::*count;
    } groups[] = {
        {"second-order cones", &BarrierLayout::coneCount},
        {"penalised constraints", &BarrierLayout::penaltyVars},
        {"relaxed equalities", &BarrierLayout::relaxedEqs},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.what);
        L.*g.count = 1;
        EXPECT_EQ(CUTSgomory(ctx), -2);
        EXPECT_EQ(CUTSliftAndProject(ctx), -3);
        L.*g.count = 0;
    }
    // A variable substituted away by presolve: no lift-and-project rows.
    resizeIntArray(ctx, &ctx->removedVar, 3);
    resizeIntArray(ctx, &ctx->varRemovalKind, 3);
    ctx->removedVar[2] = 1;
    ctx->varRemovalKind[2] = 10;
    EXPECT_EQ(CUTSliftAndProject(ctx), -3);
    ctx->removedVar[2] = 0;
    // Host scalings of the variables.
    ctx->varScalingsGiven = 1;
    EXPECT_EQ(CUTSgomory(ctx), -1);
    EXPECT_EQ(CUTSliftAndProject(ctx), -1);
    ctx->varScalingsGiven = 0;
    EXPECT_EQ(ctx->gomoryRows.count, gomoryRows);
    EXPECT_EQ(ctx->liftProjectRows.count, liftRows);
}

// The call answers for its last candidate: a free y2 gives 2 whatever y1
// gave; with y1 free instead, y2's row holds that free variable (1).
TEST_F(NodeSolve, TheLastCandidateDecidesTheResult) {
    solve("T7", true, false);
    ASSERT_EQ(ctx->gomoryResult, 0);
    const BarrierProblem P = barrierProblem(ctx);
    double* lo = const_cast<double*>(P.varLo);
    double* up = const_cast<double*>(P.varUp);
    const struct {
        int32_t freeVar;
        int result;
    } cases[] = {{2, 2}, {1, 1}};
    for (const auto& c : cases) {
        const double l = lo[c.freeVar], u = up[c.freeVar];
        lo[c.freeVar] = -1e30;
        up[c.freeVar] = 1e30;
        EXPECT_EQ(CUTSgomory(ctx), c.result) << c.freeVar;
        EXPECT_EQ(ctx->gomoryRows.count, 0) << "each row holds the free variable";
        lo[c.freeVar] = l;
        up[c.freeVar] = u;
    }
    EXPECT_EQ(CUTSgomory(ctx), 0);
    EXPECT_EQ(ctx->gomoryRows.count, 2);
}

TEST_F(NodeSolve, OneLpPerCandidateUnlessConvexRowsAreLinearised) {
    for (const char* name : {"T4ge", "T7"}) {
        SCOPED_TRACE(name);
        solve(name, false, true);
        NodeModel d;
        ASSERT_TRUE(readNodeModel(ctx, &d));
        std::vector<int32_t> flags(static_cast<size_t>(d.m)), degenerate(1000);
        int32_t degenerateCount = 0;
        ASSERT_GT(findActiveConstraints(ctx, flags.data(), degenerate.data(), &degenerateCount, 1), 0);
        const bool linear = std::string(name) == "T4ge";
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 2), linear ? 0 : 1);
        std::vector<int32_t> classes(static_cast<size_t>(d.n), kLpClassInside);
        const int32_t l = 1;
        classes[l] = kLpClassCandidate;
        std::vector<int32_t> rowStatus;
        int32_t solves = 0;
        ASSERT_EQ(liftProjectCut(ctx, d, l, std::floor(d.x[l]), classes.data(), flags.data(), &rowStatus, &solves), 0);
        if (linear) {
            EXPECT_EQ(solves, 1);
        } else {
            EXPECT_GE(solves, 2);
            EXPECT_LE(solves, 3);
        }
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

// Two binaries in [0, 1] at (0.4, 1): the second sits at its upper bound.
NodeModel twoBinaries() {
    static const double lo[] = {0, 0}, up[] = {1, 1};
    NodeModel d;
    d.n = 2;
    d.varLo = lo;
    d.varUp = up;
    d.typeStore = {TX_VARTYPE_BINARY, TX_VARTYPE_BINARY};
    d.types = d.typeStore.data();
    d.bndrange = 1e20;
    d.start = {0};
    d.x = {0.4, 1.0};
    return d;
}

TEST(LiftAndProject, TheDisjunctionRowsOfABinaryCandidate) {
    const NodeModel d = twoBinaries();
    const int32_t classes[] = {kLpClassCandidate, kLpClassAtBound};
    LiftProjectLp lp;
    buildLiftProjectRows(d, 0, 0.0, classes, nullptr, &lp);
    // -y0 >= 0 and -y0 + Y >= 0.6, then y0's bound pairs; y1 has none.
    ASSERT_EQ(lp.rows(), 6);
    auto row = [&](int32_t r) {
        std::vector<double> dense(4, 0.0);
        for (int32_t k = lp.start[r]; k < lp.start[r + 1]; ++k) dense[lp.col[k]] = lp.val[k];
        return dense;
    };
    EXPECT_EQ(row(0), (std::vector<double>{-1, 0, 0, 0}));
    EXPECT_EQ(lp.lower[0], 0.0);
    EXPECT_EQ(row(1), (std::vector<double>{-1, 0, 1, 0}));
    EXPECT_NEAR(lp.lower[1], 0.6, 1e-15);
    EXPECT_EQ(row(3), (std::vector<double>{-1, 0, 0, 1})) << "-y0 + 0 Y + t >= 0 - 0.4";
}

TEST(LiftAndProject, StrengtheningNeedsWeightOnTheDisjunction) {
    const NodeModel d = twoBinaries();
    const int32_t classes[] = {kLpClassCandidate, kLpClassAtBound};
    const std::vector<double> alpha0{0.0, -0.2};
    const struct {
        double u0, u1;
        double alpha1;  // of variable 1 after the call
    } cases[] = {
        {0.0, 0.0, 1.3}, {4e-9, 5e-9, 1.3},
        // mu = (1.3 + 0.2) / 1 = 1.5: max(-0.2 + 0.5, 1.3 - 0.5 * 2) = 0.3.
        {0.5, 0.5, 0.3},
    };
    for (const auto& c : cases) {
        std::vector<double> alpha1{0.7, 1.3};
        double beta = 2.0;
        strengthenLiftProjectCut(d, 0, classes, c.u0, c.u1, alpha0, &alpha1, &beta);
        EXPECT_NEAR(alpha1[1], c.alpha1, 1e-15) << c.u0;
        EXPECT_EQ(alpha1[0], 0.7) << "the candidate itself is never strengthened";
        EXPECT_EQ(beta, 2.0);
    }
}

}  // namespace
