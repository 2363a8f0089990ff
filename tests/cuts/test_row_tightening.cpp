// Root tightening of integer rows and probing of binaries: what each finds on
// small rows (a knapsack, a big-M row, a covering row behind a slack, general
// integers), that nothing is found where nothing holds (a continuous problem,
// a redundant row), and that every row, bound and implication it reports holds
// at every integer-feasible point of its rows, checked by enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cuts/row_tightening.h"

namespace {

using tarvex::Implication;
using tarvex::ProbingLimits;
using tarvex::ProbingResult;
using tarvex::RowsView;
using tarvex::RowTightening;
using tarvex::TightenedRow;

constexpr double kInf = 1e30;

struct Column {
    double lower;
    double upper;
    bool integer;
};

struct Row {
    Row(double lo, double up, std::vector<std::pair<int32_t, double>> t)
        : lower(lo), upper(up), terms(std::move(t)) {}
    double lower;
    double upper;
    std::vector<std::pair<int32_t, double>> terms;
};

// A problem in the form the tightening reads, owning its arrays.
struct Rows {
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::vector<int64_t> starts{0};
    std::vector<int32_t> indices;
    std::vector<double> values, lower, upper, colLower, colUpper;
    std::unique_ptr<bool[]> integer;
    RowsView view;

    Rows(std::vector<Column> c, std::vector<Row> r) : columns(std::move(c)), rows(std::move(r)) {
        for (const Row& row : rows) {
            for (const auto& [j, a] : row.terms) {
                indices.push_back(j);
                values.push_back(a);
            }
            starts.push_back(static_cast<int64_t>(indices.size()));
            lower.push_back(row.lower);
            upper.push_back(row.upper);
        }
        integer.reset(new bool[columns.size()]);
        for (size_t j = 0; j < columns.size(); ++j) {
            colLower.push_back(columns[j].lower);
            colUpper.push_back(columns[j].upper);
            integer[j] = columns[j].integer;
        }
        view.rows = static_cast<int32_t>(rows.size());
        view.columns = static_cast<int32_t>(columns.size());
        view.starts = starts.data();
        view.indices = indices.data();
        view.values = values.data();
        view.row_lower = lower.data();
        view.row_upper = upper.data();
        view.col_lower = colLower.data();
        view.col_upper = colUpper.data();
        view.integer = integer.get();
    }

    bool feasible(const std::vector<double>& x) const {
        for (const Row& row : rows) {
            double a = 0.0;
            for (const auto& [j, c] : row.terms) a += c * x[j];
            if (a < row.lower - 1e-9 || a > row.upper + 1e-9) return false;
        }
        return true;
    }

    // Every point of the problem with its integer columns at integers and its
    // continuous ones on a grid of `steps` + 1 values over their bounds (at
    // most 20 above the lower bound), one at a time.
    void forEachPoint(const std::function<void(const std::vector<double>&)>& visit, int steps = 20) const {
        std::vector<double> x(columns.size());
        std::function<void(size_t)> walk = [&](size_t j) {
            if (j == columns.size()) {
                if (feasible(x)) visit(x);
                return;
            }
            const Column& c = columns[j];
            const double top = std::fmin(c.upper, c.lower + 20.0);
            if (c.integer) {
                for (double v = c.lower; v <= top; v += 1.0) {
                    x[j] = v;
                    walk(j + 1);
                }
            } else {
                for (int s = 0; s <= steps; ++s) {
                    x[j] = c.lower + (top - c.lower) * s / steps;
                    walk(j + 1);
                }
            }
        };
        walk(0);
    }
};

double activity(const TightenedRow& row, const std::vector<double>& x) {
    double a = 0.0;
    for (size_t k = 0; k < row.indices.size(); ++k) a += row.values[k] * x[row.indices[k]];
    return a;
}

bool holds(const TightenedRow& row, const std::vector<double>& x) {
    const double a = activity(row, x);
    return a >= row.lower - 1e-6 && a <= row.upper + 1e-6;
}

bool holds(const Implication& i, const std::vector<double>& x) {
    const double bound = i.at_zero + (i.at_one - i.at_zero) * x[i.binary];
    return i.upper ? x[i.column] <= bound + 1e-6 : x[i.column] >= bound - 1e-6;
}

// Everything reported holds at every point of the problem.
void expectValid(const Rows& p, const RowTightening& t, const std::string& name) {
    size_t points = 0;
    p.forEachPoint([&](const std::vector<double>& x) {
        ++points;
        for (size_t j = 0; j < x.size(); ++j) {
            EXPECT_GE(x[j], t.col_lower[j] - 1e-6) << name << " x" << j;
            EXPECT_LE(x[j], t.col_upper[j] + 1e-6) << name << " x" << j;
        }
        for (const TightenedRow& row : t.rows) EXPECT_TRUE(holds(row, x)) << name;
    });
    EXPECT_GT(points, 0u) << name;
}

struct TighteningCase {
    const char* name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    // The single tightened row expected (empty terms: none), as
    // lower <= terms <= upper.
    Row expected;
    // A point of the rows' relaxation the tightened row cuts off.
    std::vector<double> cutOff = {};
    // Expected bounds after propagation, or empty.
    std::vector<std::pair<double, double>> bounds = {};
};

const Column kBinaryColumn{0.0, 1.0, true};

std::vector<TighteningCase> tighteningCases() {
    return {
        // 5a + 3b + 2c <= 6: a = 0 leaves 5 of the 6 unreachable, so a's
        // coefficient and the side drop by 1.
        {"knapsack",
         {kBinaryColumn, kBinaryColumn, kBinaryColumn},
         {{-kInf, 6.0, {{0, 5.0}, {1, 3.0}, {2, 2.0}}}},
         {-kInf, 5.0, {{0, 4.0}, {1, 3.0}, {2, 2.0}}},
         {0.5, 1.0, 0.25}},
        // y <= 100 z with y <= 10: z's coefficient is y's bound.
        {"big-M",
         {{0.0, 10.0, false}, kBinaryColumn},
         {{-kInf, 0.0, {{0, 1.0}, {1, -100.0}}}},
         {-kInf, 0.0, {{0, 1.0}, {1, -10.0}}},
         {10.0, 0.1}},
        // The same with y's bound implied by another row (y + w <= 7): the
        // implied bound, with the slack of a derived continuous bound.
        {"big-M implied",
         {{0.0, kInf, false}, kBinaryColumn, {0.0, kInf, false}},
         {{-kInf, 0.0, {{0, 1.0}, {1, -100.0}}}, {-kInf, 7.0, {{0, 1.0}, {2, 1.0}}}},
         {-kInf, 0.0, {{0, 1.0}, {1, -7.0}}},
         {7.0, 0.07, 0.0}},
        // 22a + 22b + 18c - s = 20 with s >= 0: the >= side without the
        // slack is a covering row whose coefficients above 20 become 20.
        {"covering behind a slack",
         {kBinaryColumn, kBinaryColumn, kBinaryColumn, {0.0, kInf, false}},
         {{20.0, 20.0, {{0, 22.0}, {1, 22.0}, {2, 18.0}, {3, -1.0}}}},
         {20.0, kInf, {{0, 20.0}, {1, 20.0}, {2, 18.0}}},
         {0.91, 0.0, 0.0, 0.02}},
        // General integers: the bounds round down to integers; no binary, no row.
        {"integer bounds",
         {{0.0, 10.0, true}, {0.0, 10.0, true}},
         {{-kInf, 7.0, {{0, 2.0}, {1, 3.0}}}},
         {0.0, 0.0, {}},
         {},
         {{0.0, 3.0}, {0.0, 2.0}}},
        // A row no point can violate is left alone.
        {"redundant",
         {kBinaryColumn, kBinaryColumn},
         {{-kInf, 5.0, {{0, 1.0}, {1, 1.0}}}},
         {0.0, 0.0, {}},
         {},
         {{0.0, 1.0}, {0.0, 1.0}}},
        // Without integer columns nothing is tightened and no bound reported.
        {"continuous",
         {{0.0, 10.0, false}, {0.0, 1.0, false}},
         {{-kInf, 0.0, {{0, 1.0}, {1, -100.0}}}},
         {0.0, 0.0, {}}},
    };
}

// A side as expected: absent (at or beyond the view's infinity) or near.
void expectSide(double side, double expected, double infinity, const char* name) {
    if (std::fabs(expected) >= infinity)
        EXPECT_GE(std::fabs(side), infinity) << name;
    else
        EXPECT_NEAR(side, expected, 1e-5) << name;
}

TEST(RowTightening, FindsTheTightenedRowAndNothingThatCutsAnIntegerPoint) {
    for (const TighteningCase& c : tighteningCases()) {
        const Rows p(c.columns, c.rows);
        const RowTightening t = tarvex::tighten_rows(p.view);
        ASSERT_FALSE(t.crossed) << c.name;
        expectValid(p, t, c.name);
        if (c.expected.terms.empty()) {
            EXPECT_TRUE(t.rows.empty()) << c.name;
        } else {
            ASSERT_EQ(t.rows.size(), 1u) << c.name;
            const TightenedRow& row = t.rows[0];
            ASSERT_EQ(row.indices.size(), c.expected.terms.size()) << c.name;
            for (size_t k = 0; k < row.indices.size(); ++k) {
                EXPECT_EQ(row.indices[k], c.expected.terms[k].first) << c.name;
                EXPECT_NEAR(row.values[k], c.expected.terms[k].second, 1e-5) << c.name;
            }
            expectSide(row.lower, c.expected.lower, p.view.infinity, c.name);
            expectSide(row.upper, c.expected.upper, p.view.infinity, c.name);
            // The relaxation shrank: a point of the rows fails the new one.
            ASSERT_TRUE(p.feasible(c.cutOff)) << c.name;
            EXPECT_FALSE(holds(row, c.cutOff)) << c.name;
        }
        for (size_t j = 0; j < c.bounds.size(); ++j) {
            EXPECT_EQ(t.col_lower[j], c.bounds[j].first) << c.name << " x" << j;
            EXPECT_EQ(t.col_upper[j], c.bounds[j].second) << c.name << " x" << j;
        }
        if (std::string(c.name) == "continuous") {
            EXPECT_TRUE(t.tightened_columns.empty());
        }
    }
}

TEST(RowTightening, CrossedBoundsReportNothingElse) {
    const Rows p({kBinaryColumn, kBinaryColumn}, {{3.0, kInf, {{0, 1.0}, {1, 1.0}}}});
    const RowTightening t = tarvex::tighten_rows(p.view);
    EXPECT_TRUE(t.crossed);
    EXPECT_TRUE(t.rows.empty());
}

// ---- probing ----

ProbingResult probe(const Rows& p, const std::vector<double>& x) {
    ProbingLimits limits;
    limits.work = 1000000;
    limits.probes = 100;
    limits.implications = 100;
    return tarvex::probe_binaries(p.view, x.data(), limits);
}

void expectValid(const Rows& p, const ProbingResult& r, const std::string& name) {
    p.forEachPoint([&](const std::vector<double>& x) {
        for (size_t j = 0; j < x.size(); ++j) {
            EXPECT_GE(x[j], r.col_lower[j] - 1e-6) << name << " x" << j;
            EXPECT_LE(x[j], r.col_upper[j] + 1e-6) << name << " x" << j;
        }
        for (const Implication& i : r.implications) EXPECT_TRUE(holds(i, x)) << name;
    });
}

TEST(Probing, FixesImpliesAndBoundsOnlyWhatEveryIntegerPointAllows) {
    // 3a + 3b + 2c <= 4: a = 1 forces b = 0, which the point (1, 1/3, 0)
    // violates: b <= 1 - a.
    {
        const Rows p({kBinaryColumn, kBinaryColumn, kBinaryColumn}, {{-kInf, 4.0, {{0, 3.0}, {1, 3.0}, {2, 2.0}}}});
        const std::vector<double> x{1.0, 1.0 / 3.0, 0.0};
        const ProbingResult r = probe(p, x);
        ASSERT_FALSE(r.crossed);
        expectValid(p, r, "knapsack");
        bool found = false;
        for (const Implication& i : r.implications) {
            EXPECT_FALSE(holds(i, x)) << "only violated implications are kept";
            found = found || (i.column == 1 && i.binary == 0 && i.upper && i.at_zero == 1.0 && i.at_one == 0.0);
        }
        EXPECT_TRUE(found);
    }
    // a = 1 forces c = d = 1, which c + d <= 1 forbids: a is fixed at 0.
    {
        const Rows p({kBinaryColumn, kBinaryColumn, kBinaryColumn},
                     {{-kInf, 0.0, {{0, 1.0}, {1, -1.0}}},
                      {-kInf, 0.0, {{0, 1.0}, {2, -1.0}}},
                      {-kInf, 1.0, {{1, 1.0}, {2, 1.0}}}});
        const ProbingResult r = probe(p, {0.5, 0.5, 0.5});
        ASSERT_FALSE(r.crossed);
        expectValid(p, r, "fixing");
        EXPECT_EQ(r.col_upper[0], 0.0);
        EXPECT_EQ(r.tightened_columns, std::vector<int32_t>{0});
    }
    // y - 5z <= 2 and y + 5z <= 6: y <= 2 at z = 0 and y <= 1 at z = 1, so
    // y <= 2 either way (with the slack of a derived continuous bound).
    {
        const Rows p({{0.0, 10.0, false}, kBinaryColumn},
                     {{-kInf, 2.0, {{0, 1.0}, {1, -5.0}}}, {-kInf, 6.0, {{0, 1.0}, {1, 5.0}}}});
        const ProbingResult r = probe(p, {2.0, 0.5});
        ASSERT_FALSE(r.crossed);
        expectValid(p, r, "both values");
        EXPECT_NEAR(r.col_upper[0], 2.0, 1e-5);
    }
    // Both values of a cross: nothing is reported.
    {
        const Rows p({kBinaryColumn, kBinaryColumn},
                     {{-kInf, 0.0, {{0, 1.0}, {1, -1.0}}}, {1.0, kInf, {{0, 1.0}, {1, -1.0}}}});
        EXPECT_TRUE(probe(p, {0.5, 0.5}).crossed);
    }
}

TEST(Probing, TheSameProblemAndPointGiveTheSameResult) {
    const Rows p({kBinaryColumn, kBinaryColumn, kBinaryColumn, kBinaryColumn},
                 {{-kInf, 7.0, {{0, 5.0}, {1, 4.0}, {2, 3.0}, {3, 3.0}}}, {1.0, kInf, {{1, 1.0}, {2, 1.0}}}});
    const std::vector<double> x{0.6, 0.5, 0.5, 0.2};
    const ProbingResult a = probe(p, x);
    const ProbingResult b = probe(p, x);
    expectValid(p, a, "repeat");
    EXPECT_EQ(a.col_lower, b.col_lower);
    EXPECT_EQ(a.col_upper, b.col_upper);
    ASSERT_EQ(a.implications.size(), b.implications.size());
    for (size_t k = 0; k < a.implications.size(); ++k) {
        EXPECT_EQ(a.implications[k].column, b.implications[k].column);
        EXPECT_EQ(a.implications[k].binary, b.implications[k].binary);
        EXPECT_EQ(a.implications[k].at_zero, b.implications[k].at_zero);
        EXPECT_EQ(a.implications[k].at_one, b.implications[k].at_one);
    }
}

}  // namespace
