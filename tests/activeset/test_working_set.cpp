#include <gtest/gtest.h>

#include <vector>

#include "activeset/working_set.h"

namespace {

// A start of the active-set method built row by row: rows hold their
// coefficients and slack, variables their bound kind, bounds and point.
struct StartFixture : ::testing::Test {
    int32_t n = 0;
    std::vector<int32_t> conKinds, varKinds, rowIndex, rowPosition, boundSide;
    std::vector<double> lo, up, x, conMultipliers, varMultipliers, values, slacks, multipliers, rowNorm;
    ActiveSetStart start{};
    ActiveSetRows rows{};
    WorkingSet ws{};

    // A fresh start description for the next case of a table.
    void reset() {
        n = 0;
        for (auto* v : {&conKinds, &varKinds, &rowIndex, &rowPosition, &boundSide}) v->clear();
        for (auto* v : {&lo, &up, &x, &conMultipliers, &varMultipliers, &values, &slacks, &multipliers, &rowNorm})
            v->clear();
        start = {};
        rows = {};
        ws = {};
    }

    void addVar(int32_t kind, double l, double u, double value, double multiplier = 0) {
        varKinds.push_back(kind);
        lo.push_back(l);
        up.push_back(u);
        x.push_back(value);
        varMultipliers.push_back(multiplier);
        ++n;
    }
    // Constraints and their rows are added separately: equality rows first.
    void addCon(int32_t kind, double multiplier) {
        conKinds.push_back(kind);
        conMultipliers.push_back(multiplier);
    }
    void addRow(double slack, std::vector<double> coefficients) {
        const int32_t row = static_cast<int32_t>(slacks.size()) + 1;
        slacks.push_back(slack);
        for (double c : coefficients) {
            values.push_back(c);
            rowIndex.push_back(row);
        }
    }
    void build(int32_t numEqualities) {
        multipliers = conMultipliers;
        multipliers.insert(multipliers.end(), varMultipliers.begin(), varMultipliers.end());
        start = ActiveSetStart{n,
                               static_cast<int32_t>(conKinds.size()),
                               numEqualities,
                               conKinds.data(),
                               varKinds.data(),
                               lo.data(),
                               up.data(),
                               multipliers.data(),
                               x.data()};
        rows.rowCount = static_cast<int32_t>(slacks.size());
        rows.nnz = static_cast<int64_t>(values.size());
        rows.values = values.data();
        rows.rowIndex = rowIndex.data();
        rows.rowSlack = slacks.data();
        // Stale values where the working set is to write.
        rowNorm.assign(slacks.size(), -1.0);
        rowPosition.assign(slacks.size(), -1);
        boundSide.assign(static_cast<size_t>(n), -1);
        rows.rowNorm = rowNorm.data();
        ws.rowPosition = rowPosition.data();
        ws.boundSide = boundSide.data();
        TX_context scratch{};  // zero options: no timing, no output
        initWorkingSet(&scratch, start, rows, ws);
    }
    std::vector<int32_t> positions() const { return {ws.rowPosition, ws.rowPosition + rows.rowCount}; }
    std::vector<int32_t> sides() const { return {ws.boundSide, ws.boundSide + n}; }
};

using WorkingSetStart = StartFixture;

TEST_F(WorkingSetStart, OnlyTheFirstNEqualityRowsEnter) {
    for (int j = 0; j < 2; ++j) addVar(kVarFixed, 1, 1, 1);
    for (int i = 0; i < 3; ++i) {
        addCon(kConEquality, 0);
        addRow(0, {1.0, -2.0});
    }
    build(3);
    EXPECT_EQ(positions(), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(sides(), (std::vector<int32_t>{0, 0})) << "fixed variables wait behind a full working set";
    EXPECT_EQ(ws.wsCount, 2);
    EXPECT_EQ(ws.wsEqualities, 2);
    EXPECT_EQ(ws.wsInequalities, 0);
    EXPECT_EQ(ws.wsBounds, 0);
    EXPECT_EQ(std::vector<double>(rows.rowNorm, rows.rowNorm + 3), (std::vector<double>{3, 3, 3}));
}

TEST_F(WorkingSetStart, InequalityRowsEnterWhenCloseOrPricedAndFollowTheEqualities) {
    for (int j = 0; j < 6; ++j) addVar(kVarFree, -1e20, 1e20, 0);
    // Constraint order: an inequality, the equality, a ranged one, three more.
    addCon(kConLower, 0.002);  // far, but its multiplier is large: enters
    addCon(kConEquality, 0);
    addCon(kConFree, 1.0);  // no finite bound: no row, whatever its multiplier
    addCon(kConRanged, 0);  // both sides at slack 0: the lower side
    addCon(kConUpper, 0);   // far, small multiplier: stays out
    addCon(kConRanged, 0);  // the upper side is closer
    addCon(kConLower, 0);   // an empty row always enters
    addRow(0, {1.0});       // row 0: the equality comes first
    addRow(10, {1.0});      // row 1: constraint 0
    addRow(0, {2.0});       // rows 2, 3: constraint 2
    addRow(0, {2.0});
    addRow(10, {1.0, 1.0});  // row 4: constraint 3
    addRow(5, {1.0});        // rows 5, 6: constraint 4
    addRow(1e-4, {1.0});
    addRow(3, {});  // row 7: constraint 5
    build(1);
    EXPECT_EQ(positions(), (std::vector<int32_t>{1, 2, 3, 0, 0, 0, 4, 5}));
    EXPECT_EQ(ws.wsCount, 5);
    EXPECT_EQ(ws.wsEqualities, 1);
    EXPECT_EQ(ws.wsInequalities, 4);
    EXPECT_EQ(rows.rowNorm[4], 2.0);
    EXPECT_EQ(rows.rowNorm[7], 0.0);
}

TEST_F(WorkingSetStart, BoundsEnterByKindDistanceAndMultiplier) {
    struct Case {
        const char* name;
        int32_t kind;
        double lo, up, x, multiplier;
        int32_t side;
    } cases[] = {
        {"free never", kVarFree, -1e20, 1e20, 0, 1.0, 0},
        {"lower, far and unpriced", kVarLower, 0, 1e20, 0.5, 0, 0},
        {"lower, close", kVarLower, 0, 1e20, 1e-5, 0, -1},
        {"lower, far but priced", kVarLower, 0, 1e20, 0.5, -0.01, -1},
        {"upper, close", kVarUpper, -1e20, 1, 1, 0, 1},
        {"both, nearer the upper bound", kVarBoth, 0, 10, 9.99999, 0, 1},
        {"both, priced in the middle: the lower side on a tie", kVarBoth, 0, 10, 5, 0.5, -1},
        {"both, far from each", kVarBoth, 0, 10, 5, 0, 0},
        {"fixed always, at its lower bound", kVarFixed, 2, 2, 2, 0, -1},
    };
    for (const Case& k : cases) addVar(k.kind, k.lo, k.up, k.x, k.multiplier);
    build(0);
    for (int j = 0; j < n; ++j) EXPECT_EQ(ws.boundSide[j], cases[j].side) << cases[j].name;
    EXPECT_EQ(ws.wsBounds, 6);
    EXPECT_EQ(ws.wsCount, 6);
}

TEST_F(WorkingSetStart, StepBoundKeepsTheStartInsideWhatIsNotActive) {
    addVar(kVarLower, 0, 1e20, 2);   // 0.9 * 2
    addVar(kVarBoth, 0, 10, 9);      // 0.9 * 1
    addVar(kVarUpper, -1e20, 4, 0);  // 0.9 * 4
    addVar(kVarFree, -1e20, 1e20, 0);
    addCon(kConLower, 0);
    addRow(5, {1.0, 1.0});  // 0.9 * 5 / 2
    build(0);
    ASSERT_EQ(ws.wsCount, 0);
    EXPECT_DOUBLE_EQ(initialStepBound(start, rows, ws, 0), 0.9);
    // At the start of crossover at least 1.2 times the remembered bound.
    EXPECT_DOUBLE_EQ(initialStepBound(start, rows, ws, 5), 6.0);
    EXPECT_DOUBLE_EQ(initialStepBound(start, rows, ws, 0.5), 0.9);
}

TEST_F(WorkingSetStart, StepBoundLimits) {
    struct Case {
        const char* name;
        double varDistance;  // of the one variable's lower bound
        double zeroRowSlack;
        double expected;
    } cases[] = {
        {"everything far away", 1e30, 3, 1e12},
        {"an inactive bound touched", 0, 3, 1e-10},
        {"an empty inactive row bounds nothing", 1, 3, 0.9},
        {"an empty violated inactive row", 1, -3, 1e-10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        // One variable: the equality fills the working set, so the bound and
        // the empty row stay inactive.
        addVar(kVarLower, 0, 1e20, k.varDistance);
        addCon(kConEquality, 0);
        addCon(kConLower, 0);
        addRow(0, {1.0});
        addRow(k.zeroRowSlack, {});
        build(1);
        ASSERT_EQ(positions(), (std::vector<int32_t>{1, 0}));
        EXPECT_DOUBLE_EQ(initialStepBound(start, rows, ws, 0), k.expected);
    }
}

}  // namespace
