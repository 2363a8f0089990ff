// A separation round: the rows it prepares and projects, the round and
// family skipping, the early returns, time limits, concurrent rounds on one
// solve context, and the separators' shared helpers.
#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"
#include "eval/solve_driver.h"
#include "mip/mip_models.h"

namespace {

using mipmodels::kInf;

// y integer [0,10], z continuous [1,5], u, v integer [0,5];
// c0: u + v = 3; c1: u + 2v >= 2; c2: 2 <= 3y + 4z <= 10; min y + z + u + v.
int buildRows(TX_context* ctx, bool relaxed) {
    using namespace mipmodels;
    // Both contexts get the same rows and objective. The flag is passed on to addVars alone, so
    // the mixed-integer model and its relaxation can differ only in their variables.
    if (int rc = addVars(ctx, {0, 1, 0, 0}, {10, 5, 5, 5}, {kInt, kCont, kInt, kInt}, relaxed)) return rc;
    const Rows rows = denseRows({{0, 0, 1, 1}, {0, 0, 1, 2}, {3, 4, 0, 0}});
    if (int rc = addCons(ctx, {3, 2, 2}, {3, kInf, 10}, rows)) return rc;
    return linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {1, 1, 1, 1});
}

// Owns copies of a row's data, so a view stays valid after the list it came from is freed.
// Equality is exact, without tolerance, which suits the small whole numbers expected here.
struct RowView {
    std::vector<int32_t> cols;
    std::vector<double> vals;
    double lower, upper;
    bool operator==(const RowView& o) const {
        return cols == o.cols && vals == o.vals && lower == o.lower && upper == o.upper;
    }
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of RowView.
void PrintTo(const RowView& r, std::ostream* os) {
    *os << r.lower << " <= [";
    for (size_t k = 0; k < r.cols.size(); ++k) *os << " " << r.vals[k] << "*x" << r.cols[k];
    *os << " ] <= " << r.upper;
}

// Splits the roles as a node of the search does: options, timers and family statistics are set on
// ctx, while the bounds, constraint values and constants that the tests alter before preparing
// rows belong to node.
struct Separation : ::testing::Test {
    TX_context* ctx = nullptr;   // the mixed-integer model
    TX_context* node = nullptr;  // its relaxation, solved
    MipCutPool* pool = nullptr;
    SeparationRowList rows{};
    std::vector<double> x;
    double inf = 0.0;

    // The node must be solved before its point is copied into x and before the pool is created on
    // it. No mixed-integer solve runs here, so the two timers behind the time limits are started
    // by hand.
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(buildRows(ctx, false), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        ASSERT_EQ(TX_new(&node), 0);
        ASSERT_EQ(buildRows(node, true), 0);
        ASSERT_EQ(TX_set_int_param(node, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(TX_solve(node), 0);
        startTimer(ctx->timers, kTimerMipSolve);
        startCpuTimer(ctx->timers, kCpuTimerMip);
        x.assign(node->app_x, node->app_x + 4);
        pool = poolCreate(node, nullptr, kCutPoolGenerated, 1024);
        // Prepared rows mark a missing side with this value, whereas a pool cut keeps the -DBL_MAX
        // it was stored with. The expected rows below therefore use both.
        inf = ctx->options.bndrange;
        OptionsBlock& o = ctx->options;
        o.mip_method = 4;
        // With all families off, a test switches on just those it is about. The statistics take
        // their skip period from mip_skipfactor, so a test that changes the factor has to call
        // initStats again.
        o.mip_knapsack = o.mip_zerohalf = o.mip_clique = o.mip_mir = o.mip_gomory = o.mip_liftproject = 0;
        initStats();
    }
    void TearDown() override {
        separationRowListFree(&rows);
        poolRelease(pool);
        freePointer(&pool);
        EXPECT_EQ(TX_free(&node), 0);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    void initStats() {
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
    }
    // The node's constraint values, which order the rows: c0, then c2, then c1.
    void orderRowsByDistance() {
        // The distances to the nearest side become 0 for c0 (3 in [3, 3]), 8 for c1 (10 against >=
        // 2) and 2 for c2 (4 in [2, 10]). Setting them by hand keeps the order independent of
        // which optimum the solver returns.
        node->app_c[0] = 3;
        node->app_c[1] = 10;
        node->app_c[2] = 4;
    }
    // Index r counts positions in the prepared list, not constraints of the model: after
    // orderRowsByDistance, row 2 comes from constraint c2 and row 4 from c1.
    RowView row(int32_t r) const {
        const int32_t n = rows.rowLength[r];
        return RowView{std::vector<int32_t>(rows.rowCols[r], rows.rowCols[r] + n),
                       std::vector<double>(rows.rowVals[r], rows.rowVals[r] + n), rows.rowLower[r], rows.rowUpper[r]};
    }
    // Frees the previous list first, so a test can prepare several times without leaking. Views
    // taken with row() survive this, raw pointers into the list do not.
    int prepare(int mode) {
        separationRowListFree(&rows);
        return prepareSeparationRows(ctx, node, &rows, pool, x.data(), mode);
    }
    // Returns 0 when the round went ahead and -1 when it was skipped, had nothing to do or met a
    // time limit. By default it is a round below the root.
    int round(int forced, int isRoot = 0) {
        return CUTSseparate(ctx, node, isRoot, pool, x.data(), nullptr, nullptr, forced);
    }
    // Adds y + v <= 4 in two steps: a slot is reserved, then filled with two nonzeros and no lower
    // side.
    void addPoolCut() {
        int32_t slot = -1;
        const int32_t cols[] = {0, 3};
        const double vals[] = {1, 1};
        ASSERT_EQ(poolNewCut(pool, &slot), 0);
        ASSERT_EQ(poolSetCut(pool, 2, slot, -DBL_MAX, 4, cols, vals), 0);
    }
};

// ---- rows ----

TEST_F(Separation, RowsComeNearestFirstWithMirrorsAndNegatedLowerRows) {
    orderRowsByDistance();
    // Far above the five rows the model can give, so the limit cuts nothing off. Two-sided c0 and
    // c2 give two rows each, and c1 gives one: u + 2v >= 2 turned into -u - 2v <= -2.
    ctx->options.mip_maxsepcons = 100;
    ASSERT_EQ(prepare(kSepRowsConstraints), 0);
    ASSERT_EQ(rows.numRows, 5);
    EXPECT_EQ(row(0), (RowView{{2, 3}, {1, 1}, 3, 3}));
    EXPECT_EQ(row(1), (RowView{{2, 3}, {-1, -1}, -inf, -3}));
    EXPECT_EQ(row(2), (RowView{{0, 1}, {3, 4}, 2, 10}));
    EXPECT_EQ(row(3), (RowView{{0, 1}, {-3, -4}, -inf, -2}));
    EXPECT_EQ(row(4), (RowView{{2, 3}, {-1, -2}, -inf, -2}));
    EXPECT_EQ(rows.rowMarks, nullptr);
    EXPECT_EQ(rows.rowWeights, nullptr);

    // Below the root the pool's cuts follow as they are; mode 2 takes them alone.
    addPoolCut();
    ASSERT_EQ(prepare(kSepRowsBoth), 0);
    ASSERT_EQ(rows.numRows, 6);
    EXPECT_EQ(row(5), (RowView{{0, 3}, {1, 1}, -DBL_MAX, 4}));
    ASSERT_EQ(prepare(kSepRowsPoolCuts), 0);
    ASSERT_EQ(rows.numRows, 1);
    EXPECT_EQ(row(0), (RowView{{0, 3}, {1, 1}, -DBL_MAX, 4}));
}

TEST_F(Separation, MaxsepconsCountsATwoSidedRowAsTwo) {
    orderRowsByDistance();
    // The limit is tested before a constraint is taken, and a two-sided one then brings both its
    // rows. With a limit of 3, c0 gives 2 rows, 2 < 3 admits c2, and the list ends with 4; with 5,
    // c1 still fits as the fifth.
    const struct {
        int32_t max;
        int32_t rows;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 5}};
    for (const auto& c : cases) {
        ctx->options.mip_maxsepcons = c.max;
        ASSERT_EQ(prepare(kSepRowsConstraints), 0);
        EXPECT_EQ(rows.numRows, c.rows) << c.max;
        // The list is allocated for exactly the rows it holds, with no spare room to append to.
        EXPECT_EQ(rows.allocated, c.rows) << c.max;
    }
}

TEST_F(Separation, AConstraintsConstantLeavesItsSides) {
    orderRowsByDistance();
    // The constant moves to the sides: [2, 10] becomes [1, 9] for 3y + 4z, and the negated lower
    // row becomes -3y - 4z <= -1.
    node->conConstants[2] = 1.0;  // 2 <= 3y + 4z + 1 <= 10
    ASSERT_EQ(prepare(kSepRowsConstraints), 0);
    EXPECT_EQ(row(2), (RowView{{0, 1}, {3, 4}, 1, 9}));
    EXPECT_EQ(row(3), (RowView{{0, 1}, {-3, -4}, -inf, -1}));

    // A constant that makes a counted side infinite drops the mirror; the
    // rows stay within their count and the pool's cut keeps its place.
    node->conConstants[0] = -1e20;
    // Two rows are counted for c0 while its sides are still 3 and 3. With the constant its upper
    // side counts as infinite, so c0 writes one row, and the second place goes to c2, whose mirror
    // no longer fits. The pool cut comes third.
    ctx->options.mip_maxsepcons = 2;
    addPoolCut();
    ASSERT_EQ(prepare(kSepRowsBoth), 0);
    ASSERT_EQ(rows.numRows, 3);
    // Exact comparison works because 3 is lost when added to 1e20: neighbouring doubles of that
    // size are thousands apart.
    EXPECT_EQ(row(0).upper, -1e20) << "u + v >= 3 + 1e20, negated";
    EXPECT_EQ(row(1), (RowView{{0, 1}, {3, 4}, 1, 9}));
    EXPECT_EQ(row(2), (RowView{{0, 3}, {1, 1}, -DBL_MAX, 4}));
}

TEST_F(Separation, ProjectionMovesContinuousAndFixedVariablesIntoTheSides) {
    orderRowsByDistance();
    // u fixed at 1 in the node, and the node's point there.
    node->app_xLoBnds[2] = node->app_xUpBnds[2] = 1.0;
    // The third entry has to agree with the fixed value of u. The second puts z strictly between
    // its bounds, yet the sides expected below follow from the bounds 1 and 5, not from z = 2.
    x = {1.5, 2.0, 1.0, 2.0};
    ASSERT_EQ(prepare(kSepRowsConstraints), 0);
    ASSERT_EQ(projectSeparationRowsNode(ctx, node, &rows, x.data()), 0);
    // With u = 1, u + v = 3 becomes v = 2. The coefficient of u is set to zero but its entry
    // stays, so lengths and columns are unchanged by the projection.
    EXPECT_EQ(row(0), (RowView{{2, 3}, {0, 1}, 2, 2}));
    EXPECT_EQ(row(1), (RowView{{2, 3}, {0, -1}, -inf, -2}));
    // 2 <= 3y + 4z <= 10 with z in [1, 5]: 2 - 20 <= 3y <= 10 - 4.
    EXPECT_EQ(row(2), (RowView{{0, 1}, {3, 0}, -18, 6}));
    // From -3y - 4z <= -2 follows -3y <= -2 + 4z, which is at most -2 + 4 * 5 = 18. Taking the
    // weakest value over z keeps the row valid for each z in its range.
    EXPECT_EQ(row(3), (RowView{{0, 1}, {-3, 0}, -inf, 18}));
    EXPECT_EQ(row(4), (RowView{{2, 3}, {0, -2}, -inf, -1}));

    // The root variant treats the same rows; a row with no finite side is left.
    ASSERT_EQ(prepare(kSepRowsConstraints), 0);
    // Projection overwrites rows in place, which is why the list was prepared afresh above. Both
    // sides are now opened by hand, since no constraint of this model gives such a row.
    rows.rowLower[2] = -inf;
    rows.rowUpper[2] = inf;
    ASSERT_EQ(projectSeparationRowsRoot(ctx, node, &rows, x.data()), 0);
    EXPECT_EQ(row(2), (RowView{{0, 1}, {3, 4}, -inf, inf}));
    // The row after the open one is still projected, so an open row is passed over and does not
    // end the loop.
    EXPECT_EQ(row(3), (RowView{{0, 1}, {-3, 0}, -inf, 18}));
}

TEST_F(Separation, EligibleRowsHaveANonzeroAndHoldAtThePoint) {
    // Fixed in ctx and not in the node, because sepRowEligible is given ctx and takes the bounds
    // from there.
    ctx->app_xLoBnds[3] = 0.0;
    ctx->app_xUpBnds[3] = 0.0;  // v fixed at 0 in the model
    const std::vector<double> point = {1, 1, 1, 0};
    struct Case {
        const char* what;
        std::vector<int32_t> cols;
        std::vector<double> vals;
        double lower, upper;
        int eligible;
    };
    // For the first two rows the activity at the point is 1 + 1 = 2. An upper side of 2 - 1e-15 is
    // a different double from 2, so the row counts as violated: the test has no tolerance. A zero
    // weight on a fixed variable excludes a row when it stands first and the upper side is not
    // negative.
    const Case cases[] = {
        {"satisfied", {0, 2}, {1, 1}, -inf, 2, 1},
        {"violated above by 1e-15", {0, 2}, {1, 1}, -inf, 2 - 1e-15, 0},
        {"violated below", {0, 2}, {1, 1}, 3, inf, 0},
        {"all zero", {0, 2}, {0, 0}, -inf, 5, 0},
        {"no nonzero", {}, {}, -inf, 5, 0},
        {"zero weight on a variable fixed at 0 first", {3, 0}, {0, 1}, -inf, 1, 0},
        {"the same form with a negative upper side", {3, 0}, {0, -1}, -inf, -1e-10, 1},
        {"a weight on the fixed variable", {3, 0}, {1, 1}, -inf, 1, 1},
        {"the fixed variable second", {0, 3}, {1, 0}, -inf, 1, 1},
    };
    for (const Case& c : cases) {
        int32_t length = static_cast<int32_t>(c.cols.size());
        // The list wants pointers to mutable data although the cases are const, so nothing may be
        // written through these. For the case without nonzeros the pointers may be null, and the
        // length of 0 keeps them from being read.
        int32_t* cols = const_cast<int32_t*>(c.cols.data());
        double* vals = const_cast<double*>(c.vals.data());
        double lower = c.lower, upper = c.upper;
        // A list of one row: each array is the address of a single local, which has to outlive the
        // call. The values are positional and depend on the order of the fields in
        // SeparationRowList.
        const SeparationRowList list{1, &length, &cols, &vals, &lower, &upper, 1, nullptr, nullptr, 0, nullptr, nullptr};
        EXPECT_EQ(sepRowEligible(ctx, &list, point.data(), 0), c.eligible) << c.what;
    }
}

// ---- the round ----

TEST_F(Separation, RoundsSkipByTheFamiliesCountersUnlessForced) {
    OptionsBlock& o = ctx->options;
    o.mip_zerohalf = o.mip_clique = o.mip_mir = 2;
    o.mip_skipfactor = 3;
    // Copies the factor 3 into each family's skip period; SetUp filled the statistics before the
    // factor was set.
    initStats();
    std::vector<int> results;
    for (int k = 0; k < 8; ++k) results.push_back(round(0));
    // Three rounds raise the counters to the period and are skipped, the fourth runs and sets them
    // back to 0. Eight rounds therefore contain two that run, at k = 3 and k = 7.
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, 0, -1, -1, -1, 0}));
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].calls, 2);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsMir].calls, 2);
    for (int32_t slot : {kCutStatsZeroHalf, kCutStatsMir, kCutStatsClique})
        EXPECT_EQ(ctx->cutFamilyStats[slot].skipCounter, 0) << slot;
    initStats();
    // Forced rounds disregard the counters: none of the five is skipped, so the clique family is
    // called five times.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(round(1), 0) << k;
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].calls, 5);
}

TEST_F(Separation, ARoundWithNothingToDoReturnsAtOnce) {
    OptionsBlock& o = ctx->options;
    struct Case {
        const char* what;
        int32_t gomory, liftProject, gomoryResult, liftProjectResult, mir, expected;
    };
    // A nonzero result in the node means that family's rows were taken before, so it no longer
    // gives the round work. A setting of 2 lets a family work in the tree and 1 at the root, which
    // is why mip_mir = 1 alone leaves this non-root round idle.
    const Case cases[] = {
        {"every family off", 0, 0, 0, 0, 0, -1},
        {"Gomory rows taken already", 1, 0, 1, 0, 0, -1},
        {"Gomory rows pending", 1, 0, 0, 0, 0, 0},
        {"Gomory in the tree, rows pending", 2, 0, 0, 0, 0, 0},
        {"lift-and-project rows taken already", 0, 1, 0, 2, 0, -1},
        {"lift-and-project rows pending", 0, 1, 0, 0, 0, 0},
        {"rounding cuts in the tree", 0, 0, 1, 1, 2, 0},
        {"rounding cuts at the root only", 0, 0, 1, 1, 1, -1},
    };
    for (const Case& c : cases) {
        o.mip_gomory = c.gomory;
        o.mip_liftproject = c.liftProject;
        o.mip_mir = c.mir;
        node->gomoryResult = c.gomoryResult;
        node->liftProjectResult = c.liftProjectResult;
        EXPECT_EQ(round(0), c.expected) << c.what;
    }
}

TEST_F(Separation, ATimeLimitEndsTheRoundKeepingThePoolsCuts) {
    ctx->options.mip_clique = 2;
    addPoolCut();
    // The timer has been running since SetUp, so a limit of 0 has already passed when the round
    // begins. No family is called, and preparing rows stops in the same way with an empty list.
    ctx->options.mip_maxtime_real = 0.0;
    EXPECT_EQ(round(1), -1);
    EXPECT_EQ(poolNumCuts(pool), 1);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].calls, 0);
    EXPECT_EQ(prepare(kSepRowsBoth), -1);
    EXPECT_EQ(rows.numRows, 0);
    // Lifts the wall-clock limit out of reach, so that the CPU limit alone can end the next round.
    ctx->options.mip_maxtime_real = 1e8;
    ctx->options.mip_maxtime_cpu = 0.0;
    EXPECT_EQ(round(1), -1);
}

TEST_F(Separation, AnAutomaticSkipFactorRunsTheCliqueEntryThenSkipsThirtyTwoRounds) {
    ctx->options.mip_clique = 2;
    ctx->options.mip_skipfactor = -1;
    initStats();
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].skipPeriod, 0);
    std::vector<int32_t> callsAfter;
    // Period 0 lets round k = 0 run the family, which then sets the period to 32. Rounds 1 to 32
    // are skipped and k = 33 is the second call. Unlike with a fixed factor, the round itself
    // still returns 0 while its family is skipped.
    for (int k = 0; k < 35; ++k) {
        EXPECT_EQ(round(0), 0);
        callsAfter.push_back(ctx->cutFamilyStats[kCutStatsClique].calls);
    }
    EXPECT_EQ(callsAfter[0], 1);
    EXPECT_EQ(callsAfter[32], 1);
    EXPECT_EQ(callsAfter[33], 2);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].skipPeriod, 32);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].treeCuts, 0) << "the clique entry adds no cut";
}

// The parallel search's node tasks run rounds on one solve context.
TEST_F(Separation, ConcurrentRoundsCountEveryCallAndLeaveTheChecksumAlone) {
    OptionsBlock& o = ctx->options;
    o.mip_clique = o.mip_mir = 2;
    o.debug = 2;
    // A marker value: if a thread inside the region stored a checksum, it would be overwritten.
    // The single round after the region shows that the checksum is written outside one.
    ctx->storedChecksum = 12345;
    int failures = 0;
    int rounds = 0;
    int team = 0;
#pragma omp parallel num_threads(8) reduction(+ : failures, rounds) reduction(max : team)
    {
        team = omp_get_num_threads();
        // Each thread fills a pool of its own, while ctx, the node and x are shared. The
        // statistics in ctx are thus what the threads compete for.
        MipCutPool* own = poolCreate(node, nullptr, kCutPoolGenerated, 1024);
        for (int k = 0; k < 25; ++k, ++rounds)
            if (CUTSseparate(ctx, node, 0, own, x.data(), nullptr, nullptr, 1) != 0) ++failures;
        poolRelease(own);
        freePointer(&own);
    }
    // With one thread there would be no competition and the counts below would prove nothing. A
    // full team of 8 makes 200 rounds, and a lost increment would leave calls short of that.
    ASSERT_GT(team, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsClique].calls, rounds);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsMir].calls, rounds);
    EXPECT_EQ(ctx->storedChecksum, 12345) << "no thread of a parallel region writes it";
    EXPECT_EQ(round(1), 0);
    EXPECT_EQ(ctx->storedChecksum, contextChecksum(ctx));
}

// Every allocation of a round may fail: the round ends with -503 and what
// it made is freed (the sanitizer build checks).
TEST_F(Separation, RunningOutOfMemoryInARoundAbandonsCleanly) {
    OptionsBlock& o = ctx->options;
    o.mip_zerohalf = o.mip_clique = o.mip_mir = 2;
    addPoolCut();
    int rc = TX_RC_NO_MEMORY;
    long successes = 0;
    // Lets 0, 1, 2 and so on allocations succeed before one fails, until a round gets through. The
    // bound of 200 stops a round that never succeeds, which the check of rc after the loop then
    // reports.
    for (; rc != 0 && successes < 200; ++successes) {
        memorySetFailAfter(successes);
        rc = runArmed(node, false, [&] { return round(1); });
        // Disarmed at once, so that neither the assertions nor the clean-up run into the simulated
        // failure.
        memorySetFailAfter(-1);
        ASSERT_TRUE(rc == 0 || rc == TX_RC_NO_MEMORY) << rc;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(successes, 10);
}

// ---- shared helpers ----

TEST_F(Separation, TheFamilyStatisticsStartFromTheSkipFactor) {
    // Starts from nonzero fields, so that a field the initialisation missed would show. A factor
    // of -1 gives period 0, which lets the first call run; other factors are taken as the period
    // itself.
    ctx->cutFamilyStats[kCutStatsGomory] = {1, 2, 3, 4, 5};
    for (int32_t factor : {-1, 0, 3}) {
        ctx->options.mip_skipfactor = factor;
        CUTSinitFamilyStats(ctx, &ctx->cutFamilyStats[kCutStatsGomory]);
        const CutFamilyStats& f = ctx->cutFamilyStats[kCutStatsGomory];
        EXPECT_EQ((std::vector<int32_t>{f.rootCuts, f.treeCuts, f.calls, f.skipCounter, f.skipPeriod}),
                  (std::vector<int32_t>{0, 0, 0, 0, factor == -1 ? 0 : factor}));
    }
    EXPECT_EQ(cutStatsSlotOfFamily(kCutFamilyKnapsack), kCutStatsKnapsack);
    EXPECT_EQ(cutStatsSlotOfFamily(kCutFamilyGomory), kCutStatsGomory);
    EXPECT_EQ(cutStatsSlotOfFamily(kCutFamilyLiftProject), kCutStatsLiftProject);
    EXPECT_EQ(cutStatsSlotOfFamily(1), -1);
}

TEST(SeparationHelpers, GreatestCommonDivisorsOfReals) {
    // Two zeros give 1 and not 0, so a caller may divide by the result. With a single zero the
    // other value is returned.
    EXPECT_EQ(gcdOfTwo(0, 0), 1);
    EXPECT_EQ(gcdOfTwo(0, 3), 3);
    EXPECT_EQ(gcdOfTwo(3, 0), 3);
    EXPECT_EQ(gcdOfTwo(12, 18), 6);
    EXPECT_EQ(gcdOfTwo(1.5, 0.5), 0.5);
    EXPECT_EQ(gcdOfTwo(18, 12), 6);
    // Signs are ignored and tiny values such as 1e-17 count as zero. If nothing else is left, the
    // result is 1, as for the empty list.
    const struct {
        std::vector<double> values;
        double gcd;
    } cases[] = {
        {{}, 1}, {{1e-17}, 1}, {{-4}, 4}, {{6, -9}, 3}, {{4, 6, 10}, 2}, {{1e-20, 4, -6}, 2}, {{0, 0, 0}, 1},
        {{2.5, 7.5, 10}, 2.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gcdOfValues(c.values.data(), static_cast<int32_t>(c.values.size())), c.gcd) << c.values.size();
    // Values without a remainder end the loop instead of running it forever.
    EXPECT_FALSE(std::isnan(gcdOfTwo(NAN, 2.0)));
    EXPECT_FALSE(std::isnan(gcdOfTwo(INFINITY, 2.0)));
}

// The adaptive period from the pool's mean distance D to x, the integer
// variables N and the fractional ones F: min(32, |ceil(F / (15 D log10 N))|).
TEST(SeparationHelpers, TheAdaptiveSkipPeriod) {
    struct Case {
        const char* what;
        int32_t integers;
        int32_t fractional;
        double upper;  // of the one cut x0 <= upper; NAN for an empty pool
        int32_t period;
    };
    // Worked through for F 3, D 0.01, N 10: 3 / (15 * 0.01 * 1) = 20. With D 0.5 the quotient is
    // 0.4, rounded up to 1; with F 10 and D 1e-3 it is about 667, capped at 32. For one integer
    // log10 N is 0, so the result depends on whether F is 0 as well.
    const Case cases[] = {
        {"empty pool", 10, 3, NAN, 32},
        {"a cut through x", 10, 3, 0.5, 32},
        {"F 3, D 0.5, N 10", 10, 3, 1.0, 1},
        {"F 10, D 1e-3, N 10", 10, 10, 0.501, 32},
        {"F 3, D 0.01, N 10", 10, 3, 0.51, 20},
        {"one integer, none fractional", 1, 0, 1.0, 0},
        {"one integer, fractional", 1, 1, 1.0, 32},
        {"no integer", 0, 0, 1.0, 32},
    };
    for (const Case& c : cases) {
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_add_vars(ctx, 10, nullptr), 0);
        std::vector<int> types(10, TX_VARTYPE_CONTINUOUS);
        std::vector<double> x(10, 0.5);
        for (int32_t j = 0; j < c.integers; ++j) {
            types[j] = TX_VARTYPE_INTEGER;
            // The first F integers sit at 0.5 and the others at 0, so exactly F of them are
            // fractional.
            x[j] = j < c.fractional ? 0.5 : 0.0;
        }
        x[0] = 0.5;
        // Clears the value just set, since otherwise variable 0 would be a fractional integer in
        // the case that wants none.
        if (c.integers > 0 && c.fractional == 0) x[0] = 0.0;
        ASSERT_EQ(TX_set_var_types_all(ctx, types.data()), 0);
        MipCutPool* pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 10);
        if (!std::isnan(c.upper)) {
            int32_t slot = -1;
            const int32_t col = 0;
            const double one = 1.0;
            ASSERT_EQ(poolNewCut(pool, &slot), 0);
            // Shifting by x[0] - 0.5 keeps the distance at upper - 0.5 in each case. With x[0] = 0
            // and upper 1.0 the cut is x0 <= 0.5, again at distance 0.5.
            ASSERT_EQ(poolSetCut(pool, 1, slot, -DBL_MAX, c.upper + x[0] - 0.5, &col, &one), 0);
        }
        EXPECT_EQ(adaptiveSkipPeriod(ctx, pool, x.data()), c.period) << c.what;
        poolRelease(pool);
        freePointer(&pool);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace
