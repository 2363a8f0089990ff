// Zero-half cuts: the root derivation from single rows, the work system, the
// parity-graph and tabu searches, and the node separator. Every cut a test
// sees is checked against the integer points of its model.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "cuts/cut_pool.h"
#include "cuts/lincons_store.h"
#include "cuts/zero_half.h"
#include "mip/minlp_solver.h"
#include "mip/mip_entry.h"
#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

using mipmodels::kInf;
using mipmodels::kInt;

// ---- small integer models ----

// Rows sum a x (sense) rhs over integer variables in [lo, up].
struct IntModel {
    // One entry per variable in the bounds, one per row in sense and rhs. Rows are dense, with a
    // zero for each variable that does not occur.
    std::vector<int32_t> lo, up;
    std::vector<std::vector<int32_t>> a;
    std::vector<char> sense;
    std::vector<int32_t> rhs;

    // Checks the rows alone; the bounds hold because the points come from forEachPoint. The sums
    // are 64-bit, as products of 32-bit coefficients and values may not fit in 32 bits.
    bool feasible(const std::vector<int64_t>& p) const {
        for (size_t i = 0; i < a.size(); ++i) {
            int64_t s = 0;
            for (size_t j = 0; j < p.size(); ++j) s += a[i][j] * p[j];
            if ((sense[i] == 'L' && s > rhs[i]) || (sense[i] == 'G' && s < rhs[i]) || (sense[i] == 'E' && s != rhs[i]))
                return false;
        }
        return true;
    }
    // Calls f on every integer point in the bounds.
    template <class F>
    void forEachPoint(F f) const {
        // Counts like an odometer: variables at their upper bound go back to the lower one and the
        // next is raised. Bounds (0, 0) to (1, 2) give (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
        // Each lower bound must not exceed its upper one, and the ranges must be small, since
        // their product is the number of calls.
        std::vector<int64_t> p(lo.begin(), lo.end());
        for (;;) {
            f(p);
            size_t j = 0;
            for (; j < p.size() && p[j] == up[j]; ++j) p[j] = lo[j];
            if (j == p.size()) return;
            ++p[j];
        }
    }
};

// The model as the integer candidate list of the search.
struct IntSystem {
    // Owned by this object and freed in its destructor. Inputs hold a pointer to it, so the
    // IntSystem has to outlive them and must not be copied.
    CutCandidateList list{};
    IntSystem(TX_context* ctx, const IntModel& m) {
        candidateListInit(&list);
        const int32_t n = static_cast<int32_t>(m.lo.size());
        const int32_t rows = static_cast<int32_t>(m.a.size());
        int32_t nz = 0;
        // The nonzeros are counted before the allocation because the arrays get their final size
        // there and the loops below fill them without a check.
        for (const auto& r : m.a)
            for (int32_t v : r) nz += v != 0;
        candidateListAllocInt(ctx, &list, rows, nz, n);
        int32_t pos = 0;
        for (int32_t i = 0; i < rows; ++i) {
            list.candStart[i] = pos;
            for (int32_t j = 0; j < n; ++j) {
                if (m.a[i][j] == 0) continue;
                list.candCols[pos] = j;
                list.candValsInt[pos++] = m.a[i][j];
            }
            // Rows lie one after another, so the length is the distance the position has moved
            // since the row's start. A row of zeros gets length 0.
            list.candLength[i] = pos - list.candStart[i];
            list.candRhsInt[i] = m.rhs[i];
            list.candSense[i] = m.sense[i];
        }
        for (int32_t j = 0; j < n; ++j) {
            list.candVarLowerInt[j] = m.lo[j];
            list.candVarUpperInt[j] = m.up[j];
        }
    }
    ~IntSystem() { candidateListFree(&list); }
};

// Every integer point of the model satisfies the cut, and x violates it by
// more than the search's threshold.
void expectValid(const IntModel& m, const ZeroHalfCut& cut, const std::vector<double>& x, const std::string& what) {
    // Recomputes the violation from x, independently of the search, and holds the value the search
    // reported against it.
    double activity = 0.0;
    for (size_t k = 0; k < cut.cols.size(); ++k) activity += cut.coefs[k] * x[cut.cols[k]];
    EXPECT_GT(activity - cut.rhs, 0.0011) << what;
    EXPECT_NEAR(activity - cut.rhs, cut.violation, 1e-9) << what;
    int64_t bad = 0;
    // This part is done in integers, so no rounding can hide a removed point. Violations are
    // counted and reported once, which keeps a bad cut from flooding the log.
    m.forEachPoint([&](const std::vector<int64_t>& p) {
        if (!m.feasible(p)) return;
        int64_t s = 0;
        for (size_t k = 0; k < cut.cols.size(); ++k) s += static_cast<int64_t>(cut.coefs[k]) * p[cut.cols[k]];
        if (s > cut.rhs) ++bad;
    });
    EXPECT_EQ(bad, 0) << what << ": the cut removes integer points";
}

struct ZeroHalf : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

// x in [0,3], z in [0,3]; x + 2z <= 1 at (0.3, 0.25): a row edge of slack
// 0.2 to the bound node and the even lower-bound edge of x of weight 0.3.
const IntModel kOneRow{{0, 0}, {3, 3}, {{1, 2}}, {'L'}, {1}};
const std::vector<double> kOneRowX{0.3, 0.25};

TEST_F(ZeroHalf, AnOddRowEdgeAndAnEvenBoundEdgeCloseAWalkOfWeightOneHalf) {
    IntSystem s(ctx, kOneRow);
    // Holds addresses of the list and of the point rather than copies, so both must stay alive and
    // unchanged while the system is searched.
    const ZeroHalfInput in{&s.list, kOneRowX.data()};
    ZeroHalfSystem sys;
    ASSERT_EQ(zeroHalfBuildSystem(in, &sys), 0);
    EXPECT_NEAR(sys.slack[0], 0.2, 1e-12);
    // The right-hand side 1 is odd. Of the coefficients only that of x is odd, since 2z vanishes
    // modulo 2, so one column needs a bound substitution.
    EXPECT_EQ(sys.parity[0], 1);
    ASSERT_EQ(sys.oddCount[0], 1);
    EXPECT_EQ(sys.boundKind[0], 0);
    // x lies 0.3 above its lower bound 0, which is even; the odd bound 3 is 2.7 away and out of
    // reach. Kind 0 stands for a column with just an even bound to use.
    EXPECT_NEAR(sys.evenWeight[0], 0.3, 1e-12);
    // The rounding of the row alone predicts (1 - 0.5) / 2.
    std::vector<int64_t> coefs;
    int64_t rhs = 0;
    double predicted = 0.0;
    const int32_t row = 0;
    ASSERT_EQ(zeroHalfCombineRows(1, &row, &coefs, &rhs, true, sys, in), 1);
    ASSERT_EQ(zeroHalfRoundCombination(&coefs, &rhs, &predicted, true, sys, in), 1);
    EXPECT_NEAR(predicted, 0.25, 1e-12);
    // The walk joins x + 2z <= 1 with -x <= 0. Their sum is 2z <= 1, and halving and rounding down
    // gives z <= 0, violated at z = 0.25 by 0.25. The weights 0.2 and 0.3 predict the same: (1 -
    // 0.5) / 2.
    const std::vector<ZeroHalfCut> cuts = zeroHalfGraphSearch(sys, in);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].cols, (std::vector<int32_t>{1}));
    EXPECT_EQ(cuts[0].coefs, (std::vector<int32_t>{1}));
    EXPECT_EQ(cuts[0].rhs, 0);
    EXPECT_NEAR(cuts[0].violation, 0.25, 1e-12);
    expectValid(kOneRow, cuts[0], kOneRowX, "z <= 0");
}

TEST_F(ZeroHalf, ABoundStoredAsOneBillionIsNeverSubstituted) {
    // x - 2z <= 999,999,999 at (999,999,999.7, 0.45), x's bound beyond 1e9
    // stored as 1e9: substituting it would give x - z <= 999,999,999, which
    // x = 1,000,000,001, z = 1 violates while satisfying the row.
    const IntModel m{{0, 0}, {1000000000, 3}, {{1, -2}}, {'L'}, {999999999}};
    // Built for the search alone: with a billion values for x this model cannot go through
    // forEachPoint or expectValid.
    IntSystem s(ctx, m);
    const std::vector<double> x{999999999.7, 0.45};
    ZeroHalfSystem sys;
    ASSERT_EQ(zeroHalfBuildSystem(ZeroHalfInput{&s.list, x.data()}, &sys), 0);
    // The point is just 0.3 away from 1e9, near enough for an ordinary bound, so it is the value
    // itself that rules the substitution out.
    EXPECT_EQ(sys.boundKind[0], -1);
    CutCandidateList out;
    candidateListInit(&out);
    EXPECT_EQ(zeroHalfSeparate(ctx, ZeroHalfInput{&s.list, x.data()}, &out), 0);
    candidateListFree(&out);
    // The same row within reach of a genuine bound gives the cut.
    const IntModel near{{0, 0}, {999999998, 3}, {{1, -2}}, {'L'}, {999999997}};
    IntSystem s2(ctx, near);
    // The distances are those of the first model: slack 999,999,997 - 999,999,996.8 = 0.2, and x
    // is 0.3 below its bound 999,999,998. Adding that bound to the row and halving gives x - z <=
    // 999,999,997, violated by 0.25.
    const std::vector<double> x2{999999997.7, 0.45};
    ZeroHalfSystem sys2;
    ASSERT_EQ(zeroHalfBuildSystem(ZeroHalfInput{&s2.list, x2.data()}, &sys2), 0);
    EXPECT_EQ(zeroHalfGraphSearch(sys2, ZeroHalfInput{&s2.list, x2.data()}).size(), 1u);
}

TEST_F(ZeroHalf, AnEdgeTableKeepsTheLighterEdgeAndOnEqualWeightTheFirst) {
    ParityGraph g;
    // The arguments are two nodes, the parity, the weight and the row. The swapped ends in the
    // next calls address the same edge, as the graph is undirected.
    g.add(0, 1, 1, 0.5, 7);
    g.add(1, 0, 1, 0.6, 8);  // heavier: dropped
    EXPECT_EQ(g.find(0, 1, 1)->row, 7);
    g.add(1, 0, 1, 0.5, 9);  // equal: the first stays
    EXPECT_EQ(g.find(0, 1, 1)->row, 7);
    g.add(0, 1, 1, 0.25, 10);  // lighter: replaces it
    EXPECT_EQ(g.find(1, 0, 1)->row, 10);
    EXPECT_EQ(g.find(0, 1, 1)->weight, 0.25);
    EXPECT_EQ(g.find(0, 1, 0), nullptr) << "each parity has its own table";
    g.add(0, 1, 0, 0.9, -1);
    // Four additions of odd parity share one entry, so the lighter edge took the place of the old
    // one and was not appended; the even edge is the second.
    EXPECT_EQ(g.edges.size(), 2u);
}

TEST_F(ZeroHalf, BoundSubstitutionTracksBothParities) {
    // Columns of kind 0 (even 0.1), 1 (odd 0.2) and 2 (even 0.3, odd 0.05).
    ZeroHalfSystem sys;
    // Filled by hand, without a candidate list. The last column has no bound in reach (-1), and a
    // weight of 1e9 stands wherever a parity is not available.
    sys.boundKind = {0, 1, 2, -1};
    sys.evenWeight = {0.1, 1e9, 0.3, 1e9};
    sys.oddWeight = {1e9, 0.2, 0.05, 1e9};
    sys.evenSide = {0, 0, 1, 0};
    sys.oddSide = {0, 1, 0, 0};
    const int32_t cols[] = {0, 1, 2, 3};
    double w0 = 0, w1 = 0;
    BoundSubstitutionList even, odd;
    // From an even start of weight 0.1: 0.2 even after column 0, odd 0.4
    // after column 1; column 2 then gives even 0.45 (odd bound), odd 0.7.
    EXPECT_EQ(zeroHalfBoundSubstitution(3, cols, 0, 0.1, &w0, &w1, &even, &odd, false, true, sys), 2);
    EXPECT_NEAR(w0, 0.45, 1e-12);
    EXPECT_NEAR(w1, 0.7, 1e-12);
    // Each list records the side chosen per column. Even parity took oddSide[1] = 1 and oddSide[2]
    // = 0; odd parity took oddSide[1] = 1 and evenSide[2] = 1. The same column can therefore use
    // different bounds in the two lists.
    EXPECT_EQ(even.sides, (std::vector<int16_t>{0, 1, 0}));
    EXPECT_EQ(odd.sides, (std::vector<int16_t>{0, 1, 1}));
    // The first flag restricts the answer to the odd parity. The result is 2 when both parities
    // are reached, 1 for odd, 0 for even and -1 for neither.
    EXPECT_EQ(zeroHalfBoundSubstitution(3, cols, 0, 0.1, &w0, &w1, &even, &odd, true, true, sys), 1);
    EXPECT_EQ(zeroHalfBoundSubstitution(4, cols, 0, 0.1, &w0, &w1, &even, &odd, false, true, sys), -1)
        << "a column without a bound in reach";
    // From an odd start of 0.9, column 0 adds 0.1 and makes 1.0, which early stopping gives up on:
    // a cut needs a total weight below 1 to be violated.
    EXPECT_EQ(zeroHalfBoundSubstitution(2, cols, 1, 0.9, &w0, &w1, &even, &odd, false, true, sys), -1)
        << "both weights beyond 0.9999";
    // Without early stop a reachable parity counts at any weight: odd 0.9,
    // then 1.0 odd, then 1.2 even; the odd side is out of reach.
    EXPECT_EQ(zeroHalfBoundSubstitution(2, cols, 1, 0.9, &w0, &w1, &even, &odd, false, false, sys), 0);
    EXPECT_NEAR(w0, 1.2, 1e-12);
}

TEST_F(ZeroHalf, ARowViolatedAtTheSeparatorsPointSuppressesEveryCut) {
    const IntModel m{{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {'L', 'L', 'L', 'L'},
                     {1, 1, 1, 1}};
    IntSystem s(ctx, m);
    // The last row has activity 1.5 against a right-hand side of 1. The three pairs alone would
    // give a cut, as the next test shows, so the -1 comes from the violated row; finding no cut
    // gives 0 instead.
    const std::vector<double> x{0.5, 0.5, 0.5};  // the last row is violated
    CutCandidateList out;
    candidateListInit(&out);
    EXPECT_EQ(zeroHalfSeparate(ctx, ZeroHalfInput{&s.list, x.data()}, &out), -1);
    EXPECT_EQ(out.numCands, 0);
}

TEST_F(ZeroHalf, TheTriangleGivesTheCliqueCutWithViolationOneHalf) {
    const IntModel m{{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, {'L', 'L', 'L'}, {1, 1, 1}};
    IntSystem s(ctx, m);
    const std::vector<double> x{0.5, 0.5, 0.5};
    CutCandidateList out;
    candidateListInit(&out);
    // The three rows sum to 2a + 2b + 2c <= 3, and halving with rounding gives a + b + c <= 1. At
    // the point the left side is 1.5, hence the violation of one half.
    ASSERT_EQ(zeroHalfSeparate(ctx, ZeroHalfInput{&s.list, x.data()}, &out), 1);
    ASSERT_GE(out.numCands, 1);
    // Marks the candidates as held in the integer arrays, which is where the coefficients and
    // right-hand side are read below.
    EXPECT_EQ(out.integerForm, 1);
    EXPECT_EQ(std::vector<int32_t>(out.candCols, out.candCols + out.candLength[0]), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(out.candValsInt, out.candValsInt + 3), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(out.candRhsInt[0], 1);
    candidateListFree(&out);
}

// ---- tabu search ----

TEST_F(ZeroHalf, TheProhibitionPeriodReactsToRevisitsAndCalm) {
    struct Case {
        const char* what;
        int32_t m, T, lastChange, now, cycle;
        int32_t expectT;
    };
    // An increase or decrease is about a tenth, and at least 1 when increasing: 20 goes to 22 or
    // 18, 5 goes to 6. The cap m - 2 comes last, so for m = 3 an increase takes the period from 3
    // down to 1. A cycle of -1 means no revisit.
    const Case cases[] = {
        {"m = 3: an increase is capped at m - 2", 3, 3, 0, 5, 2, 1},
        {"m = 100: a revisit after 50 takes 20 to 22", 100, 20, 0, 60, 50, 22},
        {"m = 100: and 5 to 6", 100, 5, 0, 60, 50, 6},
        {"a long cycle and a recent change: no change", 100, 20, 0, 60, 500, 20},
        {"calm for more than 10 m: a decrease", 5, 20, 0, 51, -1, 18},
        {"calm for 10 m exactly: no decrease", 5, 20, 0, 50, -1, 20},
        {"a decrease never goes below 3", 5, 3, 0, 99, -1, 3},
    };
    for (const Case& c : cases) {
        TabuPeriod p{c.T, c.lastChange};
        zeroHalfTabuAdjustPeriod(&p, c.m, c.now, c.cycle);
        EXPECT_EQ(p.T, c.expectT) << c.what;
        // The time of the last change moves only when the period really changed. At the floor of 3
        // it stays, so the calm goes on counting from the old change.
        EXPECT_EQ(p.lastChange, c.expectT != c.T ? c.now : c.lastChange) << c.what;
    }
}

TEST_F(ZeroHalf, WithoutAnAllowedMoveEveryIterationRestarts) {
    struct Case {
        const char* what;
        IntModel m;
        bool restartsEveryIteration;
    };
    const Case cases[] = {
        {"one row: no flip is allowed", {{0, 0}, {1, 1}, {{1, 1}}, {'L'}, {1}}, true},
        {"two rows: neither a second row nor a removal", {{0, 0}, {1, 1}, {{1, 1}, {1, -1}}, {'L', 'L'}, {1, 0}},
         true},
        {"the triangle moves", {{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, {'L', 'L', 'L'}, {1, 1, 1}},
         false},
    };
    // Three values serve all cases; the models with two variables use the first two.
    const std::vector<double> x{0.5, 0.5, 0.5};
    for (const Case& c : cases) {
        IntSystem s(ctx, c.m);
        const ZeroHalfInput in{&s.list, x.data()};
        ZeroHalfSystem sys;
        ASSERT_EQ(zeroHalfBuildSystem(in, &sys), 0) << c.what;
        TabuCounters counters;
        zeroHalfTabuSearch(sys, in, &counters);
        // The search makes 100 iterations, so 100 restarts mean that none of them found an allowed
        // move.
        EXPECT_EQ(counters.restarts == 100, c.restartsEveryIteration) << c.what << ": " << counters.restarts;
        // A restart sets the period back to 3 and forgets the visited combinations, so revisits
        // are counted from the restart on.
        if (counters.restarts > 0) {
            EXPECT_EQ(counters.periodAfterRestart, 3) << c.what;
            EXPECT_EQ(counters.historyAfterRestart, 0) << c.what;
        }
    }
}

TEST_F(ZeroHalf, TwoTabuRunsOnTheSameDataListTheSameCuts) {
    // A fourth row, so that the search may hold three rows (at most m - 2 + 1).
    const IntModel m{{0, 0, 0}, {1, 1, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {'L', 'L', 'L', 'L'},
                     {1, 1, 1, 2}};
    // The added row a + b + c <= 2 has slack 0.5 at the point and is thus not violated. The three
    // pair rows have slack 0 and give the cut when combined.
    IntSystem s(ctx, m);
    const std::vector<double> x{0.5, 0.5, 0.5};
    const ZeroHalfInput in{&s.list, x.data()};
    ZeroHalfSystem sys;
    ASSERT_EQ(zeroHalfBuildSystem(in, &sys), 0);
    // Both runs use the same system and input, so equal lists show that a run leaves nothing
    // behind that steers the next one.
    const std::vector<ZeroHalfCut> first = zeroHalfTabuSearch(sys, in);
    const std::vector<ZeroHalfCut> second = zeroHalfTabuSearch(sys, in);
    ASSERT_FALSE(first.empty()) << "the three rows together give the clique cut";
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(zeroHalfSameCut(first[i], second[i]));
        expectValid(m, first[i], x, "tabu");
    }
}

// ---- validity on random systems ----

TEST_F(ZeroHalf, EveryCutOfEitherStageHoldsForAllIntegerPointsOfRandomSystems) {
    // The fixed seed makes a failing trial repeatable with one standard library. The distributions
    // may draw differently in another, so the counts at the end are low floors and not exact
    // numbers.
    std::mt19937 random(20261218u);
    zeroHalfSetTabuSeed(7u);
    auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int withCuts = 0, withTabuCuts = 0;
    for (int trial = 0; trial < 200; ++trial) {
        IntModel m;
        const int n = draw(2, 4);
        const int rows = draw(2, 5);
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) {
            // A range has at most four values and there are at most four variables, so at most 256
            // points are checked per cut.
            m.lo.push_back(draw(-1, 0));
            m.up.push_back(m.lo[j] + draw(1, 3));
            x[j] = m.lo[j] + std::uniform_real_distribution<double>(0.0, m.up[j] - m.lo[j])(random);
            // About a quarter of the coordinates are made integral, so that points on their bounds
            // and points partly integral occur as well.
            if (draw(0, 3) == 0) x[j] = std::round(x[j]);
        }
        for (int i = 0; i < rows; ++i) {
            std::vector<int32_t> a(n);
            double ax = 0.0;
            for (int j = 0; j < n; ++j) {
                a[j] = draw(-3, 3);
                ax += a[j] * x[j];
            }
            const bool ge = draw(0, 2) == 0;
            m.a.push_back(a);
            m.sense.push_back(ge ? 'G' : 'L');
            // Tight or nearly so at x, so that combinations are violated.
            m.rhs.push_back(ge ? static_cast<int32_t>(std::floor(ax)) - draw(0, 1)
                               : static_cast<int32_t>(std::ceil(ax)) + draw(0, 1));
        }
        IntSystem s(ctx, m);
        const ZeroHalfInput in{&s.list, x.data()};
        ZeroHalfSystem sys;
        ASSERT_EQ(zeroHalfBuildSystem(in, &sys), 0);
        const std::string what = "trial " + std::to_string(trial);
        const std::vector<ZeroHalfCut> graph = zeroHalfGraphSearch(sys, in);
        const std::vector<ZeroHalfCut> tabu = zeroHalfTabuSearch(sys, in);
        for (const ZeroHalfCut& c : graph) expectValid(m, c, x, what + " graph");
        for (const ZeroHalfCut& c : tabu) expectValid(m, c, x, what + " tabu");
        const std::vector<ZeroHalfCut> again = zeroHalfTabuSearch(sys, in);
        ASSERT_EQ(again.size(), tabu.size()) << what << ": two tabu runs differ";
        for (size_t i = 0; i < tabu.size(); ++i) EXPECT_TRUE(zeroHalfSameCut(again[i], tabu[i])) << what;
        // Counts trials and not cuts, so one productive system cannot satisfy the minimum below on
        // its own.
        withCuts += !graph.empty() || !tabu.empty();
        withTabuCuts += !tabu.empty();
    }
    EXPECT_GT(withCuts, 20) << "the systems should give cuts often enough to test something";
    EXPECT_GT(withTabuCuts, 10);
}

// ---- the node separator ----

// T3 (binary a, b, c) at (0.5, 0.5, 0.5) with separation rows given by hand.
struct NodeZeroHalf : ::testing::Test {
    TX_context* ctx = nullptr;
    MipCutPool* pool = nullptr;
    const std::vector<double> x{0.5, 0.5, 0.5};
    struct Row {
        std::vector<int32_t> cols;
        std::vector<double> vals;
        double lower, upper;
    };
    std::vector<Row> rows;
    PutsCapture puts;  // keeps the out-of-memory reports off the test log

    void SetUp() override {
        ctx = mipmodels::newContext("T3");
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        // Has to come before the statistics are initialised: -1 becomes a skip period of 0, so no
        // call is skipped unless a test sets a period.
        ctx->options.mip_skipfactor = -1;
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
        pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 64);
    }
    void TearDown() override {
        poolRelease(pool);
        freePointer(&pool);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Row k of the triangle joins variables 0-1, 1-2 or 0-2. The coefficient of the first can be
    // put slightly off 1 to make the row non-integral.
    static Row triangle(int k, double coef = 1.0) {
        const int32_t pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
        return Row{{pairs[k][0], pairs[k][1]}, {coef, 1.0}, -DBL_MAX, 1.0};
    }
    // Has no finite side and so cannot enter a derivation, but it takes up a position in the list,
    // which is what the position cases need.
    static Row filler() { return Row{{0}, {1.0}, -DBL_MAX, DBL_MAX}; }
    // Presents the rows as a separation list without copying their nonzeros: the pointer arrays
    // refer to the vectors inside rows, which must not change during the call. The context serves
    // as solve and node context at once, and the last argument forces the call.
    int separate() {
        std::vector<int32_t> lengths;
        std::vector<int32_t*> cols;
        std::vector<double*> vals;
        std::vector<double> lower, upper;
        for (Row& r : rows) {
            lengths.push_back(static_cast<int32_t>(r.cols.size()));
            cols.push_back(r.cols.data());
            vals.push_back(r.vals.data());
            lower.push_back(r.lower);
            upper.push_back(r.upper);
        }
        SeparationRowList list{};
        list.numRows = list.allocated = static_cast<int32_t>(rows.size());
        list.rowLength = lengths.data();
        list.rowCols = cols.data();
        list.rowVals = vals.data();
        list.rowLower = lower.data();
        list.rowUpper = upper.data();
        return CUTSzeroHalf(ctx, ctx, x.data(), pool, &list, 1);
    }
    // Every pooled cut is valid for the binary points of the triangle.
    void expectPooledCutsValid() {
        for (int32_t i = 0; i < poolNumCuts(pool); ++i) {
            // The bits of p are the values of a, b and c. Points with two ones break a pair row
            // and are passed over, which leaves 000, 100, 010 and 001.
            for (int p = 0; p < 8; ++p) {
                const double point[3] = {double(p & 1), double((p >> 1) & 1), double((p >> 2) & 1)};
                if (point[0] + point[1] > 1 || point[1] + point[2] > 1 || point[0] + point[2] > 1) continue;
                double s = 0.0;
                for (int32_t k = pool->rowStart[i]; k < pool->rowStart[i + 1]; ++k)
                    s += pool->coefs[k] * point[pool->colIdx[k]];
                EXPECT_LE(s, pool->upper[i]) << "cut " << i << " point " << p;
            }
        }
    }
};

TEST_F(NodeZeroHalf, RowsTakePartOnlyWithIntegralDataAndOnlyTheLastAddedRows) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        bool cut;
        int32_t calls;
    };
    // The first three positions do not count as added rows, so 2,503 rows hold 2,500 added ones.
    // The last 2,000 are positions 503 to 2502: a triangle at 3 to 5 is left out and one at 2500
    // to 2502 takes part.
    std::vector<Row> early(2503, filler()), late(2503, filler());
    for (int k = 0; k < 3; ++k) {
        early[3 + k] = triangle(k);
        late[2500 + k] = triangle(k);
    }
    // Here positions 3 to 2002 are exactly 2,000 added rows, so the triangle at the same early
    // place is now used.
    std::vector<Row> fewAdded(2003, filler());
    for (int k = 0; k < 3; ++k) fewAdded[3 + k] = triangle(k);
    // A call is counted once some usable row exists, even if no cut follows. With a coefficient
    // 1e-14 off, two triangle rows remain: the call counts, but two rows cannot close the
    // triangle.
    const Case cases[] = {
        {"the triangle", {triangle(0), triangle(1), triangle(2)}, true, 1},
        {"equality rows with an integral side", {{{0, 1}, {1, 1}, 1, 1}, triangle(1), triangle(2)}, true, 1},
        {"a coefficient 1e-14 off an integer", {triangle(0, 1 + 1e-14), triangle(1), triangle(2)}, false, 1},
        {"a ranged row", {{{0, 1}, {1, 1}, 0.5, 1}, triangle(1), triangle(2)}, false, 1},
        {"no finite side: no usable row", {filler(), filler()}, false, 0},
        {"2,500 added rows: the first 500 take no part", early, false, 0},
        {"2,500 added rows: the last 2,000 do", late, true, 1},
        {"2,000 added rows all take part", fewAdded, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poolRelease(pool);
        freePointer(&pool);
        // Pool and statistics start anew for each case, since the number of tree cuts is compared
        // with the whole content of the pool.
        pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 64);
        for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
        rows = c.rows;
        EXPECT_EQ(separate(), 0);
        const CutFamilyStats& f = ctx->cutFamilyStats[kCutStatsZeroHalf];
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(poolNumCuts(pool) > 0, c.cut);
        EXPECT_EQ(f.treeCuts, poolNumCuts(pool));
        if (!c.cut) {
            // A pool without cuts leads to the longest skip period, and this also holds when no
            // row was usable and no call was counted.
            EXPECT_EQ(f.skipPeriod, 32);
        }
        expectPooledCutsValid();
        if (c.cut) {
            const int32_t k = pool->rowStart[0];
            EXPECT_EQ(pool->rowStart[1] - k, 3);
            EXPECT_EQ(std::vector<double>(pool->coefs + k, pool->coefs + k + 3), (std::vector<double>{1, 1, 1}));
            EXPECT_EQ(pool->upper[0], 1.0);
        }
    }
}

TEST_F(NodeZeroHalf, TheSkipRuleHoldsUnlessForced) {
    rows = {triangle(0), triangle(1), triangle(2)};
    // Period 2 lets an unforced call be skipped and counted. It returns 0 and needs no rows, so an
    // empty list will do; the forced call then runs and sets the counter back to 0.
    ctx->cutFamilyStats[kCutStatsZeroHalf].skipPeriod = 2;
    SeparationRowList none{};
    EXPECT_EQ(CUTSzeroHalf(ctx, ctx, x.data(), pool, &none, 0), 0);
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsZeroHalf].skipCounter, 1);
    EXPECT_EQ(separate(), 0);  // forced
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsZeroHalf].skipCounter, 0);
    EXPECT_EQ(poolNumCuts(pool), 1);
}

// Every tracked allocation of a round may fail: the call ends with -503 and
// leaves nothing behind (the sanitizer build checks).
TEST_F(NodeZeroHalf, RunningOutOfMemoryAnywhereAbandonsCleanly) {
    rows = {triangle(0), triangle(1), triangle(2)};
    int rc = TX_RC_NO_MEMORY;
    long successes = 0;
    // Fails the first allocation, then the second, and so on until a call succeeds. Each pass
    // begins with a new pool made before the failure is armed, so the pool's own allocations are
    // not among those that fail.
    for (; rc != 0 && successes < 200; ++successes) {
        // An abandoned call may leave a reserved pool slot; a solve would not go on with that pool.
        poolRelease(pool);
        freePointer(&pool);
        pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 64);
        memorySetFailAfter(successes);
        rc = runArmed(ctx, false, [&] { return separate(); });
        memorySetFailAfter(-1);
        ASSERT_TRUE(rc == 0 || rc == TX_RC_NO_MEMORY) << rc;
    }
    EXPECT_EQ(rc, 0);
    // More than two passes show that real allocation points were hit before the successful one.
    EXPECT_GT(successes, 2);
    EXPECT_GE(poolNumCuts(pool), 1);
}

// ---- the root derivation ----

struct RootZeroHalf : ::testing::Test {
    TX_context* ctx = nullptr;
    MinlpSolver* s = nullptr;
    PutsCapture puts;

    // The solver hangs off the context, so it goes first. Afterwards s is dangling until run sets
    // it again.
    void release() {
        if (!ctx) return;
        MINLPfree(&ctx->minlpSolver);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    void TearDown() override { release(); }
    // Integer x, y in [0,3] and one row lower <= a.(x, y) <= upper; the
    // sequential driver's root work derives into its store.
    void run(std::vector<double> a, double lower, double upper) {
        // Lets a test call run in a loop: each call works on a new context and a new store.
        release();
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(mipmodels::addVars(ctx, {0, 0}, {3, 3}, {kInt, kInt}, false), 0);
        ASSERT_EQ(mipmodels::addCons(ctx, {lower}, {upper}, mipmodels::denseRows({a})), 0);
        ASSERT_EQ(mipmodels::linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1, 2.1}), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        OptionsBlock& o = ctx->options;
        o.mip_method = 4;
        o.mip_knapsack = o.mip_clique = o.mip_mir = o.mip_gomory = o.mip_liftproject = 0;
        // The value 1 asks for zero-half cuts at the root, and with the other families off the
        // store receives nothing else.
        o.mip_zerohalf = 1;
        s = MINLPcreate(ctx, 1, 1);
        // Drops the text captured so far, so that a later take() sees just what the run printed.
        puts.take();
        MINLPrun(s, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, ctx->app_c, ctx->objGrad, ctx->jacValues,
                 ctx->hessValues, ctx->hessVecProd, nullptr);
    }
    // Stored rows as text "lo <= a0 x0 + a1 x1 <= up".
    std::vector<std::string> stored() const {
        std::vector<std::string> out;
        const LinConsStore* st = s->rootCuts;
        for (int32_t r = 0; r < st->numRows; ++r) {
            std::string t = st->rowLo[r] == -DBL_MAX ? "" : std::to_string(st->rowLo[r]) + " <=";
            // The nonzeros are kept as triplets, so the whole store is scanned for each row and
            // terms appear in stored order. Values are printed with six decimals, hence
            // differences below that do not show in the comparison.
            for (int64_t k = 0; k < st->nnz; ++k)
                if (st->nzRow[k] == r) {
                    t += ' ';
                    t += std::to_string(st->nzVal[k]);
                    t += "*x";
                    t += std::to_string(st->nzCol[k]);
                }
            t += " <= ";
            t += std::to_string(st->rowUp[r]);
            out.push_back(std::move(t));
        }
        return out;
    }
};

// Builds the log line with singular and plural chosen separately for the two counts, since one
// constraint may give two cuts.
std::string rootLine(int derived, int examined) {
    return "Tarvex derived " + std::to_string(derived) + (derived == 1 ? " zero-half cut" : " zero-half cuts") +
           " after examining " + std::to_string(examined) + (examined == 1 ? " constraint\n" : " constraints\n");
}

TEST_F(RootZeroHalf, EachSideOfARowGivesItsOwnCut) {
    struct Case {
        const char* what;
        std::vector<double> a;
        double lower, upper;
        int examined;
        std::vector<std::string> rows;
    };
    // The doubles next to 2 on either side, to show that a coefficient is rounded to its integer
    // before its parity is taken.
    const double two = std::nextafter(2.0, 3.0), belowTwo = std::nextafter(2.0, 1.0);
    // Halving 2x + 4y <= 5 gives x + 2y <= 2.5, rounded down to 2. The lower side 2x + 4y >= 1 is
    // first negated: -x - 2y <= -0.5 rounds down to -1, not to 0. With 6 on the right nothing is
    // left to round off. The coefficient 4e9 exceeds 32 bits and must still be halved exactly.
    const Case cases[] = {
        {"2x + 4y <= 5", {2, 4}, -kInf, 5, 1, {" 1.000000*x0 2.000000*x1 <= 2.000000"}},
        {"4x + 6y <= 10: divided by 2, then 3 is odd", {4, 6}, -kInf, 10, 1, {}},
        {"an even right-hand side with even coefficients", {2, 4}, -kInf, 6, 1, {}},
        {"a coefficient just above 2 counts as 2", {two, 4}, -kInf, 5, 1, {" 1.000000*x0 2.000000*x1 <= 2.000000"}},
        {"a coefficient just below 2 counts as 2", {belowTwo, 4}, -kInf, 5, 1,
         {" 1.000000*x0 2.000000*x1 <= 2.000000"}},
        {"a coefficient 2.5 excludes the row", {2.5, 4}, -kInf, 5, 0, {}},
        {"large even data: 4e9 x + 2e9 y <= 6e9 + 1", {4e9, 2e9}, -kInf, 6e9 + 1, 1,
         {" 2000000000.000000*x0 1000000000.000000*x1 <= 3000000000.000000"}},
        {"the lower side: 2x + 4y >= 1", {2, 4}, 1, kInf, 1, {" -1.000000*x0 -2.000000*x1 <= -1.000000"}},
        {"both sides", {2, 4}, 1, 5, 1,
         {" -1.000000*x0 -2.000000*x1 <= -1.000000", " 1.000000*x0 2.000000*x1 <= 2.000000"}},
    };
    for (const Case& c : cases) {
        run(c.a, c.lower, c.upper);
        const int derived = static_cast<int>(c.rows.size());
        // take() empties the capture, so each case sees its own line. A row with a non-integral
        // coefficient is not counted as examined, while one that yields no cut is.
        EXPECT_NE(puts.take().find(rootLine(derived, c.examined)), std::string::npos) << c.what;
        EXPECT_EQ(stored(), c.rows) << c.what;
        EXPECT_EQ(ctx->cutFamilyStats[kCutStatsZeroHalf].rootCuts, derived) << c.what;
    }
}

TEST_F(RootZeroHalf, ATimeLimitStopsTheDerivationWithTheRowsStoredSoFar) {
    run({2, 4}, -kInf, 5);
    ASSERT_EQ(stored().size(), 1u);
    ctx->options.mip_maxtime_real = 0.0;
    // Start values of -1 show that both results are written even when the limit stops the
    // derivation before the first row.
    int32_t examined = -1, derived = -1;
    CUTSderiveRootZeroHalf(ctx, ctx->jacValues, s->rootCuts, &examined, &derived);
    EXPECT_EQ(examined, 0);
    EXPECT_EQ(derived, 0);
    EXPECT_EQ(stored().size(), 1u) << "the rows stored before stay";
}

TEST(RootZeroHalfSolve, TheRootLineComesBeforeTheSequentialSearch) {
    TX_context* ctx = mipmodels::newContext("T2");
    ASSERT_NE(ctx, nullptr);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_method", 4), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_zerohalf", 1), 0);
    ASSERT_EQ(TX_set_int_param_by_name(ctx, "mip_nodealg", 1), 0);
    // T2's optimum is 2.1 at (0, 1), the only one; the cut line comes first.
    ASSERT_EQ(TX_solve(ctx), 0);
    const std::string log = puts.take();
    // One constraint gives one cut, so both nouns are singular. Comparing positions in the log
    // then shows that the line is printed before the search reports its end.
    const size_t line = log.find("Tarvex derived 1 zero-half cut after examining 1 constraint\n");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_LT(line, log.find("EXIT:")) << log;
    double obj = 0.0;
    EXPECT_EQ(TX_get_obj_value(ctx, &obj), 0);
    // The objective and the point agree with the known optimum, so the root cut has not removed
    // it.
    EXPECT_NEAR(obj, 2.1, 1e-6);
    std::vector<double> x(2);
    EXPECT_EQ(TX_get_var_primal_values_all(ctx, x.data()), 0);
    EXPECT_NEAR(x[0], 0.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
