// The row form on a hand-made problem, including the unsplit range
// constraint presolve never leaves and a constraint without a finite bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/working_set.h"
#include "puts_capture.h"
#include "tarvex.h"

namespace {

// Constraints in this order: a range, a free one, an upper-only, an equality,
// a lower-only; variables x0..x2 at (2, -1, 3); the pair (x0, x2).
// Jacobian entries (constraint, variable, value), deliberately not grouped by
// variable.
struct RowProblem : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    std::vector<int32_t> conKind = {kConRanged, kConFree, kConUpper, kConEquality, kConLower};
    std::vector<double> conLo = {-1, -1e30, -1e30, 4, 0}, conUp = {5, 1e30, 7, 4, 1e30};
    std::vector<double> c = {3, 0, 6, 4.5, 1};
    std::vector<int32_t> jacCon = {0, 4, 3, 0, 2, 1, 3};
    std::vector<int32_t> jacVar = {1, 0, 2, 0, 1, 1, 1};
    std::vector<double> jac = {10, 20, 30, 40, 50, 60, 70};
    std::vector<int32_t> pairFirst = {0}, pairSecond = {2};
    std::vector<double> x = {2, -1, 3};
    std::vector<double> g = {0.5, -4, 1};
    ActiveSetProblem p{};
    static constexpr int32_t kRows = 6;  // 1 equality, range 2, upper 1, lower 1, pair 1

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        p.n = 3;
        p.m = 5;
        p.conKind = conKind.data();
        p.conLo = conLo.data();
        p.conUp = conUp.data();
        p.nnzJ = static_cast<int64_t>(jac.size());
        p.jacCon = jacCon.data();
        p.jacVar = jacVar.data();
        p.numPairs = 1;
        p.pairFirst = pairFirst.data();
        p.pairSecond = pairSecond.data();
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

TEST_F(RowProblem, RowsValuesAndJacobian) {
    std::vector<int32_t> rowOf(5), conOf(kRows);
    mapConstraintRows(p.m, kRows, 1, p.conKind, rowOf.data(), conOf.data());
    EXPECT_EQ(rowOf, (std::vector<int32_t>{2, 0, 4, 1, 5}));
    EXPECT_EQ(conOf, (std::vector<int32_t>{3, 0, 0, 2, 4, -1}));

    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_DEBUG, 1), 0);
    std::vector<double> rows(kRows);
    EXPECT_EQ(computeRowValues(ctx, p, 1, c.data(), x.data(), rows.data()), -1);
    // eq c - cl; range c - cl, cu - c; upper cu - c; lower c - cl; -x0 x2.
    EXPECT_EQ(rows, (std::vector<double>{0.5, 4, 2, 1, 1, -6}));
    EXPECT_EQ(puts.take(), "Bad value for conType[1]=0\n") << "the free constraint gets no row";

    std::vector<int32_t> columnCount(3), entries(kRows), fill(3), rowIdx(10), colIdx(10);
    std::vector<int64_t> starts(4);
    std::vector<double> values(10), gCopy(3);
    countRowJacobianColumns(p, kRows, rowOf.data(), columnCount.data(), starts.data(), entries.data());
    // The free constraint's entry (x1) has no row; the range's count twice.
    EXPECT_EQ(starts, (std::vector<int64_t>{1, 5, 9, 11}));
    EXPECT_EQ(entries, (std::vector<int32_t>{2, 2, 2, 1, 1, 2}));
    double infNorm = 0;
    ASSERT_EQ(buildRowJacobian(ctx, p, kRows, rowOf.data(), jac.data(), g.data(), x.data(), fill.data(),
                               RowJacobian{starts.data(), rowIdx.data(), colIdx.data(), values.data()}, gCopy.data(),
                               &infNorm),
              0);
    // By column, in the order of the problem's entries, the pair's last.
    EXPECT_EQ(rowIdx, (std::vector<int32_t>{5, 2, 3, 6, 2, 3, 4, 1, 1, 6}));
    EXPECT_EQ(colIdx, (std::vector<int32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(values, (std::vector<double>{20, 40, -40, -3, 10, -10, -50, 70, 30, -2}));
    EXPECT_EQ(gCopy, g);
    EXPECT_EQ(infNorm, 4.0);

    // Equality rows count by magnitude, inequality rows only when negative.
    EXPECT_EQ(l1ConstraintViolation(1, kRows, rows.data()), 6.5);
    rows[0] = -0.5;
    EXPECT_EQ(l1ConstraintViolation(1, kRows, rows.data()), 6.5);
}

TEST_F(RowProblem, UndefinedValues) {
    std::vector<int32_t> rowOf(5), conOf(kRows), columnCount(3), entries(kRows), fill(3), idx(20);
    std::vector<int64_t> starts(4);
    std::vector<double> rows(kRows), values(10), gCopy(3);
    mapConstraintRows(p.m, kRows, 1, p.conKind, rowOf.data(), conOf.data());
    c[0] = c[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(computeRowValues(ctx, p, 1, c.data(), x.data(), rows.data()), 3) << "the last one";

    countRowJacobianColumns(p, kRows, rowOf.data(), columnCount.data(), starts.data(), entries.data());
    const RowJacobian out{starts.data(), idx.data(), idx.data() + 10, values.data()};
    double infNorm = 0;
    jac[6] = INFINITY;
    EXPECT_EQ(buildRowJacobian(ctx, p, kRows, rowOf.data(), jac.data(), g.data(), x.data(), fill.data(), out,
                               gCopy.data(), &infNorm),
              TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.take(), "\nERROR: Jacobian undefined at current point.\n       No further progress can be made.\n");
    g[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(buildRowJacobian(ctx, p, kRows, rowOf.data(), jac.data(), g.data(), x.data(), fill.data(), out,
                               gCopy.data(), &infNorm),
              TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.take(),
              "\nERROR: Objective gradient undefined at current point.\n       No further progress can be made.\n")
        << "the gradient is tested before the Jacobian";
}

}  // namespace
