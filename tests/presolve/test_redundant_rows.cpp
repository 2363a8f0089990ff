// Redundant linear rows on small models presolved directly: duplicate rows,
// implied equalities and dependent equalities.
#include <cfloat>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve_fixture.h"

namespace {

constexpr double kInf = DBL_MAX;

// ---- parallel rows: duplicates and implied equalities ----

// Rows over x, y in [0, 10] (objective x + y); substitutions off so that
// equalities stay rows.
struct ParallelCase {
    const char* name;
    std::vector<double> cLo, cUp;
    std::vector<LinearTerm> terms;
    std::vector<int> removed;  // per row
    std::vector<int> kinds;    // per row: its removal kind
    int duplicates, impliedEqualities;
    const char* line;  // in the presolve_dbg 2 output; empty: none
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

using ParallelRowsTable = PresolveCases<ParallelCase>;

TEST_P(ParallelRowsTable, RemovesRedundantCopiesAndJoinsOppositeSides) {
    const ParallelCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0);
    p.setInt(TX_PARAM_PRESOLVEDEBUG, 2);
    p.model({0, 0}, {10, 10}, k.cLo, k.cUp, k.terms, {1, 1});
    ASSERT_EQ(p.prepareAndAnalyze(), 1);
    const std::string out = p.puts.take();
    const TX_context* ctx = p.ctx;
    for (size_t i = 0; i < k.removed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ctx->removedCon[i], k.removed[i]);
        EXPECT_EQ(ctx->conRemovalKind[i], k.kinds[i]);
        if (k.kinds[i] == kConImpliedEqKept) {
            EXPECT_EQ(ctx->presolveConLo[i], ctx->presolveConUp[i]);
        }
    }
    const PresolveData* pd = ctx->presolve;
    EXPECT_EQ(pd->nDuplicate, k.duplicates);
    EXPECT_EQ(pd->nImpliedEq, k.impliedEqualities);
    if (*k.line) {
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
    }
    // One post-solve entry per implied equality, pointing at its record.
    int entries = 0;
    for (int32_t e = 0; e <= pd->stack->top; ++e) {
        const PresolveStackEntry* entry = pd->stack->entries[e];
        if (entry->type != kOpImpliedEq) continue;
        const ImpliedEqRecord& rec = *static_cast<const ImpliedEqRecord*>(entry->record);
        EXPECT_EQ(ctx->conRemovalKind[rec.dropped], kConImpliedEqDropped);
        EXPECT_EQ(ctx->conRemovalKind[rec.kept], kConImpliedEqKept);
        ++entries;
    }
    EXPECT_EQ(entries, k.impliedEqualities);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelRowsTable,
    ::testing::Values(
        // Equal normalised sides: all but the last in constraint order leave.
        ParallelCase{"EqualityCopies", {6, 3}, {6, 3}, {{0, 0, 2}, {0, 1, 4}, {1, 0, 1}, {1, 1, 2}}, {1, 0}, {0, 0},
                     1, 0, "      ->Removing duplicate constraint c0\n"},
        // The sides differ: the model is infeasible, which is the solver's to say.
        ParallelCase{"InconsistentEqualities", {1, 3}, {1, 3}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {0, 0},
                     {0, 0}, 0, 0, "    ->Number of duplicate rows (linear equality) removed = 0\n"},
        ParallelCase{"TighterCopyStays", {-kInf, -kInf}, {4, 6}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {1, 0},
                     {0, 0}, 1, 0, "    ->Number of duplicate rows (linear inequality) removed = 1\n"},
        // x + y <= 4 and -x - y >= -3 bound x + y from above alike.
        ParallelCase{"OppositeTypesSameDirection", {-kInf, -3}, {4, kInf},
                     {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 1, -1}}, {1, 0}, {0, 0}, 1, 0, ""},
        // A looser copy after the tighter one leaves too.
        ParallelCase{"LooserCopyLeaves", {-kInf, -kInf}, {3, 8}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 2}}, {0, 1},
                     {0, 0}, 1, 0, "      ->Removing duplicate constraint c1\n"},
        ParallelCase{"ImpliedEquality", {2, -kInf}, {kInf, 2}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {1, 0},
                     {kConImpliedEqDropped, kConImpliedEqKept}, 0, 1,
                     "    ->Grouping implied equality: drop c0, set c1 as equality\n"},
        // -2x - 2y <= -4 and x + y <= 2: opposite signs, the same value.
        ParallelCase{"ImpliedEqualityScaledAndNegated", {-kInf, -kInf}, {-4, 2},
                     {{0, 0, -2}, {0, 1, -2}, {1, 0, 1}, {1, 1, 1}}, {1, 0}, {kConImpliedEqDropped, kConImpliedEqKept},
                     0, 1, "    ->Number of implied (linear) equalities = 1\n"},
        // The duplicate of c1 leaves first; c0 and c1 then make the equality.
        ParallelCase{"ThreeRows", {2, -kInf, -kInf}, {kInf, 2, 2},
                     {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {2, 1, 1}}, {1, 0, 1},
                     {kConImpliedEqDropped, kConImpliedEqKept, 0}, 1, 1, "      ->Removing duplicate constraint c2\n"},
        // A coefficient of 1e-7 proves no proportionality: no group.
        ParallelCase{"SmallFirstCoefficient", {-kInf, -kInf}, {4, 3},
                     {{0, 0, 1e-7}, {0, 1, 1}, {1, 0, 1e-7}, {1, 1, 1}}, {0, 0}, {0, 0}, 0, 0, ""},
        // One pattern, coefficients not proportional.
        ParallelCase{"NotProportional", {2, -kInf}, {kInf, 2}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}}, {0, 0},
                     {0, 0}, 0, 0, ""}),
    caseName<ParallelCase>);

TEST_F(PresolveFixture, ContradictingParallelRowsEndPresolveWithTheLaterRow) {
    setInt(TX_PARAM_PRESOLVE, 1);
    model({0, 0, 0}, {10, 10, 10}, {1, 3, -kInf}, {kInf, kInf, 2},
          {{0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {2, 0, 1}, {2, 1, 1}}, {1, 1, 1});
    // c1: 2x + 2y >= 3 and c2: x + y <= 2 leave [1.5, 2]: consistent.
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->presolve->nImpliedEq, 0);

    // c1: 2x + 2y >= 5 and c2: x + y <= 2 leave nothing.
    PresolveModel q;
    q.open();
    q.setInt(TX_PARAM_PRESOLVE, 1);
    q.model({0, 0, 0}, {10, 10, 10}, {1, 5, -kInf}, {kInf, kInf, 2},
            {{0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {2, 0, 1}, {2, 1, 1}}, {1, 1, 1});
    EXPECT_EQ(q.prepareAndAnalyze(), TX_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(q.puts.take(), "ERROR: Inconsistent constraint bounds deduced from presolve.\n");
    EXPECT_EQ(q.presolveError(), std::make_tuple(3, 2, TX_RC_INFEAS_CON_BOUNDS, 0.0));
    q.close();
}

// The dropped row's multiplier comes back from the kept one by its side.
TEST_F(PresolveFixture, PostSolveHandsTheDroppedRowTheMultiplierOfItsSide) {
    setInt(TX_PARAM_PRESOLVE, 1);
    // c0: x + y >= 2 (dropped), c1: x + y <= 2 (kept as x + y = 2).
    model({0, 0}, {10, 10}, {2, -kInf}, {kInf, 2}, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}, {1, 2});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    ASSERT_EQ(ctx->presolve->nImpliedEq, 1);
    ASSERT_EQ(ctx->pre_m, 1);
    // The presolved solution of min x + 2y on x + y = 2: the row takes -1.
    const double x[] = {2, 0};
    std::copy(x, x + 2, ctx->app_x);
    ctx->initLambda[0] = 0.0;
    ctx->initLambda[1] = -1.0;
    ctx->initLambda[2] = 0.0;
    ctx->initLambda[3] = -1.0;
    ASSERT_EQ(postSolve(), 0);
    EXPECT_EQ(lambda(), (std::vector<double>{-1, 0, 0, -1}));
}

// ---- dependent equalities ----

struct DependentCase {
    const char* name;
    std::vector<double> xLo, xUp;
    std::vector<double> rhs;
    std::vector<LinearTerm> terms;
    int linsolver;  // effective linear-solver code
    int removed;
};

void PrintTo(const DependentCase& c, std::ostream* os) { *os << c.name; }

using DependentRows = PresolveCases<DependentCase>;

TEST_P(DependentRows, RemoveEqualitiesTheOthersImply) {
    const DependentCase& k = GetParam();
    p.setInt(TX_PARAM_PRESOLVE, 1);
    p.setInt(TX_PARAM_PRESOLVEOP_REDUNDANT, TX_PRESOLVEOP_REDUNDANT_DEPCON);
    p.setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0);
    std::vector<double> cost(k.xLo.size(), 1.0);
    p.model(k.xLo, k.xUp, k.rhs, k.rhs, k.terms, cost);
    p.assemble();
    p.evaluate();
    p.ctx->effectiveLinsolver = k.linsolver;
    ASSERT_EQ(p.analyze(), 1);
    const TX_context* ctx = p.ctx;
    int removed = 0;
    for (int32_t i = 0; i < ctx->app_m; ++i) removed += ctx->removedCon[i];
    EXPECT_EQ(removed, k.removed);
    EXPECT_EQ(ctx->pre_m, ctx->app_m - k.removed);
    EXPECT_EQ(ctx->presolve->nDuplicate, 0);
}

const std::vector<LinearTerm> kSumOfTwo = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1},
                                           {2, 0, 1}, {2, 1, 2}, {2, 2, 1}};  // c2 = c0 + c1

INSTANTIATE_TEST_SUITE_P(
    Cases, DependentRows,
    ::testing::Values(
        DependentCase{"SumOfTwoRows", {0, 0, 0}, {10, 10, 10}, {1, 1, 2}, kSumOfTwo, 0, 1},
        DependentCase{"ZeroRightHandSides", {-10, -10, -10}, {10, 10, 10}, {0, 0, 0}, kSumOfTwo, 0, 1},
        // The same rows with c2's side off by one: [A | b] has full rank.
        DependentCase{"InconsistentSides", {0, 0, 0}, {10, 10, 10}, {1, 1, 3}, kSumOfTwo, 0, 0},
        // Rows of very different scales are weighed alike: the small row is
        // no multiple of the large one.
        DependentCase{"RowsOfDifferentScales", {0, 0, 0}, {10, 10, 10}, {1e6, 1e-4},
                      {{0, 0, 1e6}, {0, 1, 1e6}, {0, 2, 1e6}, {1, 0, 1e-4}, {1, 1, 2e-4}, {1, 2, 3e-4}}, 0, 0},
        // w = 1 is fixed: c0 is x + y = 0 and c1 x + y = 1, no longer
        // dependent once the sides are shifted.
        DependentCase{"FixedVariableShiftsTheSide", {-10, -10, 1}, {10, 10, 1}, {1, 2},
                      {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}}, 0, 0},
        // c0: x + y + w = 1, c1: y + z = 1, c2: x + 2y + z + w = 2 with w = 1:
        // shifted, c2 is still c0 + c1.
        DependentCase{"FixedVariableInADependentRow", {-10, -10, -10, 1}, {10, 10, 10, 1}, {1, 1, 2},
                      {{0, 0, 1}, {0, 1, 1}, {0, 3, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 1, 2}, {2, 2, 1},
                       {2, 3, 1}},
                      0, 1},
        DependentCase{"LinsolverSix", {0, 0, 0}, {10, 10, 10}, {1, 1, 2}, kSumOfTwo, 6, 0},
        DependentCase{"LinsolverSeven", {0, 0, 0}, {10, 10, 10}, {1, 1, 2}, kSumOfTwo, 7, 0},
        DependentCase{"LinsolverEight", {0, 0, 0}, {10, 10, 10}, {1, 1, 2}, kSumOfTwo, 8, 0}),
    caseName<DependentCase>);

// The number of independent rows of [A | b] over the given constraints, by
// Gaussian elimination with partial pivoting on a dense copy.
int denseRank(const std::vector<LinearTerm>& terms, const std::vector<double>& rhs, int n,
              const std::vector<int>& rows) {
    std::vector<std::vector<double>> a;
    for (int con : rows) {
        std::vector<double> r(static_cast<size_t>(n) + 1, 0.0);
        for (const LinearTerm& t : terms)
            if (t.con == con) r[static_cast<size_t>(t.var)] += t.coef;
        r[static_cast<size_t>(n)] = rhs[static_cast<size_t>(con)];
        a.push_back(r);
    }
    int rank = 0;
    for (size_t col = 0; col <= static_cast<size_t>(n) && rank < static_cast<int>(a.size()); ++col) {
        size_t best = static_cast<size_t>(rank);
        for (size_t i = best; i < a.size(); ++i)
            if (std::fabs(a[i][col]) > std::fabs(a[best][col])) best = i;
        if (std::fabs(a[best][col]) < 1e-9) continue;
        std::swap(a[best], a[static_cast<size_t>(rank)]);
        const std::vector<double>& p = a[static_cast<size_t>(rank)];
        for (size_t i = static_cast<size_t>(rank) + 1; i < a.size(); ++i) {
            const double f = a[i][col] / p[col];
            for (size_t j = col; j <= static_cast<size_t>(n); ++j) a[i][j] -= f * p[j];
        }
        ++rank;
    }
    return rank;
}

// 60 rows over 120 variables, each with a variable of its own, and 30 rows
// that combine two of them with their sides: exactly 30 rows leave, the
// marks name them, and the rows kept have full rank. With every combined
// side off by one, [A | b] has rank 61: 29 of them leave, and the one kept
// carries the inconsistency to the solver.
TEST_F(PresolveFixture, ManyDependentRowsLeaveAndTheirMarksAreSet) {
    for (const bool consistent : {true, false}) {
        SCOPED_TRACE(consistent ? "consistent sides" : "inconsistent sides");
        close();
        open();
        const int n = 120, base = 60, combined = 30;
        std::vector<LinearTerm> rows;
        std::vector<double> rhs;
        for (int i = 0; i < base; ++i) {
            rows.push_back({i, i, 1.0 + 0.5 * (i % 3)});
            rows.push_back({i, base + i, 2.0});
            rows.push_back({i, (i + 1) % base, -1.0});
            rhs.push_back(1.0 + (i % 5));
        }
        for (int k = 0; k < combined; ++k) {
            const int con = base + k, p = (7 * k) % base, q = (7 * k + 3) % base;
            const double alpha = 2.0 + k % 4, beta = -0.25 * (1 + k % 3);
            for (const LinearTerm& t : std::vector<LinearTerm>(rows.begin(), rows.begin() + 3 * base)) {
                if (t.con == p) rows.push_back({con, t.var, alpha * t.coef});
                if (t.con == q) rows.push_back({con, t.var, beta * t.coef});
            }
            rhs.push_back(alpha * rhs[static_cast<size_t>(p)] + beta * rhs[static_cast<size_t>(q)] +
                          (consistent ? 0.0 : 1.0));
        }
        setInt(TX_PARAM_PRESOLVE, 1);
        setInt(TX_PARAM_PRESOLVE_LEVEL, 1);
        model(std::vector<double>(n, -100.0), std::vector<double>(n, 100.0), rhs, rhs, rows,
              std::vector<double>(n, 1.0));
        ASSERT_EQ(prepareAndAnalyze(), 1);
        const int m = base + combined;
        std::vector<int32_t> marks(static_cast<size_t>(m), 7);
        const int removed =
            runArmed(ctx, true, [&] { return presolveDependentCons(ctx, presolveCreate(ctx), marks.data()); });
        std::vector<int> kept;
        for (int i = 0; i < m; ++i) {
            EXPECT_EQ(marks[static_cast<size_t>(i)], ctx->removedCon[i]) << i;
            if (!ctx->removedCon[i]) kept.push_back(i);
        }
        EXPECT_EQ(removed, consistent ? combined : combined - 1);
        EXPECT_EQ(static_cast<int>(kept.size()), m - removed);
        EXPECT_EQ(denseRank(rows, rhs, n, kept), static_cast<int>(kept.size()));
    }
}

// presolveop_redundant 1 runs the parallel-row checks only.
TEST_F(PresolveFixture, DependentEqualitiesStayAtRedundantOne) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0);
    model({0, 0, 0}, {10, 10, 10}, {1, 1, 2}, {1, 1, 2}, kSumOfTwo, {1, 1, 1});
    ASSERT_EQ(prepareAndAnalyze(), 1);
    EXPECT_EQ(ctx->pre_m, 3);
}

// Running out of memory anywhere in the three checks abandons the analysis
// with -503 and leaks nothing; enough memory gives the reductions.
TEST_F(PresolveFixture, RunningOutOfMemoryInTheRowChecksAbandonsTheAnalysis) {
    setInt(TX_PARAM_PRESOLVE, 1);
    setInt(TX_PARAM_PRESOLVEOP_REDUNDANT, TX_PRESOLVEOP_REDUNDANT_DEPCON);
    setInt(TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0);
    // c0, c1 an implied equality, c2 a copy of c3, c5 = c3 + c4.
    model({0, 0, 0, 0}, {10, 10, 10, 10}, {2, -kInf, 2, 1, 1, 2}, {kInf, 2, 2, 1, 1, 2},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 2, 2}, {2, 3, 2}, {3, 2, 1}, {3, 3, 1}, {4, 1, 1},
           {4, 2, 1}, {5, 1, 1}, {5, 2, 2}, {5, 3, 1}},
          {1, 1, 1, 1});
    assemble();
    evaluate();
    int rc = 0;
    const long failures = analyzeThroughAllocationFailures(400, &rc);
    ASSERT_EQ(rc, 1);
    EXPECT_GT(failures, 0);
    EXPECT_EQ(ctx->presolve->nImpliedEq, 1);
    EXPECT_EQ(ctx->presolve->nDuplicate, 1);
    EXPECT_EQ(ctx->pre_m, 3);
}

}  // namespace
