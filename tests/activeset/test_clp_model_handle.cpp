// The internal LP solver's handle on its own, and the translations between
// the solver's codes and the LP layer's.
#include <gtest/gtest.h>

#include <ClpEventHandler.hpp>
#include <ClpSimplex.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "activeset/lp/clp_model_handle.h"
#include "activeset/lp/lp_subproblem.h"

namespace {

// Ties a handle to clpModelFree, so it is released even when an ASSERT leaves the test early.
struct HandleDeleter {
    void operator()(ClpModelHandle* h) const { clpModelFree(h); }
};
using Handle = std::unique_ptr<ClpModelHandle, HandleDeleter>;

// min -x - 2y  s.t.  x + y <= 4,  x - y >= -2,  0 <= x <= 3,  y >= 0: optimum (1, 3).
Handle smallLp() {
    Handle h(clpModelCreate());
    // The matrix is given by columns: starts[j] to starts[j + 1] marks column j in rows and
    // values. Column y has 1 in row 0 and -1 in row 1.
    const int32_t starts[] = {0, 2, 4};
    const int32_t rows[] = {0, 1, 0, 1};
    const double values[] = {1, 1, 1, -1};
    // DBL_MAX stands for a missing bound, on rows as well as on columns.
    const double colLo[] = {0, 0}, colUp[] = {3, DBL_MAX}, obj[] = {-1, -2};
    const double rowLo[] = {-DBL_MAX, -2}, rowUp[] = {4, DBL_MAX};
    // The number of columns comes before the number of rows; with 2 and 2 a swap would go
    // unnoticed here.
    EXPECT_EQ(clpModelLoad(h.get(), 2, 2, starts, rows, values, colLo, colUp, obj, rowLo, rowUp), 0);
    clpModelSetLogLevel(h.get(), -1);
    return h;
}

TEST(ClpModelHandle, ModelIsTheFirstFieldAndEveryHandleIsIndependent) {
    Handle h = smallLp();
    ASSERT_NE(h, nullptr);
    // Reads the handle's first bytes as the model pointer, which works only as long as model stays
    // the first field of the struct.
    EXPECT_EQ(*reinterpret_cast<ClpSimplex**>(h.get()), h->model);
    EXPECT_EQ(h->handler, nullptr);
    EXPECT_EQ(h->startFinishOptions, 0);
    // Copying no handle gives no handle, so a caller can pass on a failed creation.
    EXPECT_EQ(clpModelCopy(nullptr), nullptr);

    EXPECT_EQ(clpModelDual(h.get(), 0), 0);
    Handle copy(clpModelCopy(h.get()));
    ASSERT_NE(copy, nullptr);
    // The copy owns a separate model, so changing or freeing one handle leaves the other as it is.
    EXPECT_NE(copy->model, h->model);
    EXPECT_EQ(clpModelNumRows(copy.get()), 2);
    EXPECT_EQ(clpModelNumElements(copy.get()), 4);
    // The copy keeps the optimal basis: its re-solve needs no iteration.
    EXPECT_EQ(clpModelDual(copy.get(), 0), 0);
    EXPECT_EQ(clpModelStatus(copy.get()), kClpOptimal);
    EXPECT_EQ(clpModelIterCount(copy.get()), 0);
    // At (1, 3) the objective is -1 - 2 * 3 = -7.
    EXPECT_DOUBLE_EQ(clpModelObjValue(copy.get()), -7.0);
    EXPECT_NEAR(clpModelPrimalSolution(copy.get())[0], 1.0, 1e-9);
    EXPECT_NEAR(clpModelPrimalSolution(copy.get())[1], 3.0, 1e-9);

    // An empty model has no elements to count.
    Handle empty(clpModelCreate());
    EXPECT_EQ(clpModelNumElements(empty.get()), 0);
    // Freeing a null handle must be harmless.
    clpModelFree(nullptr);
}

// A knapsack-like LP of 40 columns and 12 rows with a fractional optimum, so
// that a node's bound change takes the dual simplex several iterations.
struct WideLp {
    static constexpr int32_t kColumns = 40, kRows = 12;
    std::vector<int32_t> starts{0}, rows;
    std::vector<double> values, colLo, colUp, obj, rowLo, rowUp;
    WideLp() {
        for (int32_t j = 0; j < kColumns; ++j) {
            for (int32_t i = 0; i < kRows; ++i) {
                // Keeps the entries whose residue modulo 5 is 0 or 1, about two in five. In column
                // 0, row 0 gives 0 and stays, row 1 gives 7 % 5 = 2 and is skipped, row 3 gives 21
                // % 5 = 1 and stays.
                if ((i * 7 + j * 3) % 5 > 1) continue;
                rows.push_back(i);
                // Values run from 1 to 1 + 8 * 0.37 = 3.96 in a fixed pattern, so that each run
                // sees the same LP.
                values.push_back(1.0 + ((i + 2 * j) % 9) * 0.37);
            }
            // Pushed once a column is complete. With the initial 0 this makes kColumns + 1 starts,
            // the last being the number of entries.
            starts.push_back(static_cast<int32_t>(rows.size()));
            colLo.push_back(0.0);
            colUp.push_back(1.0);
            // The negative sign makes it worth raising each column, so the row limits and not the
            // lower bounds shape the optimum.
            obj.push_back(-(1.0 + (j * 13 % 17) * 0.21));
        }
        rowLo.assign(kRows, -DBL_MAX);
        // Right sides run through 3, 4, 5 and 6.
        for (int32_t i = 0; i < kRows; ++i) rowUp.push_back(3.0 + (i % 4));
    }
    Handle load() const {
        Handle h(clpModelCreate());
        EXPECT_EQ(clpModelLoad(h.get(), kColumns, kRows, starts.data(), rows.data(), values.data(), colLo.data(),
                               colUp.data(), obj.data(), rowLo.data(), rowUp.data()),
                  0);
        clpModelSetLogLevel(h.get(), -1);
        return h;
    }
};

struct LpOutcome {
    int32_t status, iterations;
    std::vector<double> primal, dual, reduced;
    double objective;
    // The defaulted comparison tests the doubles with ==, without a tolerance; a single differing
    // last digit in a value, dual or reduced cost makes two outcomes unequal.
    bool operator==(const LpOutcome&) const = default;
};

// A node's solve: re-bounded columns, the parent's basis, the dual simplex.
LpOutcome solveAsNode(ClpModelHandle* h, const std::vector<double>& lower, const std::vector<double>& upper,
                      const std::vector<unsigned char>& basis) {
    // Bounds and basis are both in place before the solve, so the dual simplex starts from the
    // parent's basis with the node's bounds.
    clpModelSetColLower(h, lower.data());
    clpModelSetColUpper(h, upper.data());
    clpModelCopyInStatus(h, basis.data());
    EXPECT_NE(clpModelDual(h, 0), kClpFailure);
    const int32_t n = clpModelNumColumns(h), m = clpModelNumRows(h);
    // Braces fill the fields in the order of the struct; the three vectors start empty and are
    // filled below.
    LpOutcome r{clpModelStatus(h), clpModelIterCount(h), {}, {}, {}, clpModelObjValue(h)};
    r.primal.assign(clpModelPrimalSolution(h), clpModelPrimalSolution(h) + n);
    // There is one dual value per row, but one primal value and one reduced cost per column.
    r.dual.assign(clpModelDualSolution(h), clpModelDualSolution(h) + m);
    r.reduced.assign(clpModelReducedCosts(h), clpModelReducedCosts(h) + n);
    return r;
}

// What a copy was before it left out the row-ordered matrix: the solver's
// whole data copy.
Handle fullDataCopy(const ClpModelHandle* source) {
    Handle h(clpModelCreate());
    // A new handle already owns an empty model, which has to go before the pointer is replaced, or
    // it would leak.
    delete h->model;
    h->model = new ClpSimplex(static_cast<const ClpModel&>(*source->model), -1);
    // The event handler refers to a simplex object, so it is pointed at the new model and not left
    // with the one it was copied from.
    if (ClpEventHandler* handler = h->model->eventHandler()) handler->setSimplex(h->model);
    return h;
}

TEST(ClpModelHandle, ACopyOfACopySolvesANodeBitForBitAsTheSolversOwnCopy) {
    const WideLp lp;
    Handle root = lp.load();
    ASSERT_EQ(clpModelInitialDual(root.get()), 0);
    ASSERT_EQ(clpModelStatus(root.get()), kClpOptimal);
    // As the root's LP after its cut rounds: a solved model holding its
    // row-ordered matrix.
    if (!root->model->rowCopy()) root->model->setNewRowCopy(root->model->clpMatrix()->reverseOrderedCopy());
    ASSERT_NE(root->model->rowCopy(), nullptr);
    const unsigned char* status = clpModelStatusArray(root.get());
    // The array holds one code per column and then one per row. It is copied because the pointer
    // leads into root's own model.
    const std::vector<unsigned char> basis(status, status + WideLp::kColumns + WideLp::kRows);

    // The stored root is a copy of the root's solved model; a node copies it.
    Handle stored(clpModelCopy(root.get()));
    ASSERT_NE(stored, nullptr);
    // The stored copy leaves the row-ordered matrix out, and this is the one difference whose
    // effect on the solves is tested below.
    EXPECT_EQ(stored->model->rowCopy(), nullptr);

    // Branch on every column the root leaves fractional, down and up.
    int branched = 0;
    for (int32_t j = 0; j < WideLp::kColumns; ++j) {
        const double x = clpModelPrimalSolution(root.get())[j];
        // A column at 0 or 1 offers nothing to branch on; the test for this allows 1e-6 of
        // rounding.
        if (x < 1e-6 || x > 1.0 - 1e-6) continue;
        for (int side = 0; side < 2; ++side) {
            // Fresh bounds for each side, so that the down branch does not leave its change in the
            // up branch.
            std::vector<double> lower = lp.colLo, upper = lp.colUp;
            (side == 0 ? upper[j] : lower[j]) = side == 0 ? 0.0 : 1.0;
            // Copied twice, to match the copy of a copy below. The inner handle is a temporary
            // that lives until this statement ends, long enough for the outer copy.
            Handle whole = fullDataCopy(fullDataCopy(root.get()).get());
            // Makes sure that the reference solve really runs with a row-ordered matrix; without
            // it the comparison would show nothing.
            ASSERT_NE(whole->model->rowCopy(), nullptr);
            const LpOutcome expected = solveAsNode(whole.get(), lower, upper, basis);
            Handle copy(clpModelCopy(stored.get()));
            // Status, iteration count, objective and all three vectors have to match exactly, so
            // the two solves must have taken equally many pivots.
            EXPECT_EQ(solveAsNode(copy.get(), lower, upper, basis), expected) << "column " << j << " side " << side;
            ++branched;
        }
    }
    // A fractional column adds two solves, so this fails if the root's optimum was integral and
    // the loop compared nothing.
    EXPECT_GE(branched, 2);
}

TEST(ClpModelHandle, ReplacingTheMatrixTakesEveryChangedEntryAndKeepsAHeldOne) {
    struct Case {
        const char* what;
        std::vector<int32_t> starts, rows;
        std::vector<double> values;
        // Whether the model should still hold the same matrix object after the call.
        bool kept;
    };
    const Case cases[] = {
        {"the same entries", {0, 2, 4}, {0, 1, 0, 1}, {1, 1, 1, -1}, true},
        {"a value", {0, 2, 4}, {0, 1, 0, 1}, {1, 1, 1, -2}, false},
        {"a zero's sign", {0, 2, 4}, {0, 1, 0, 1}, {1, 1, 1, -0.0}, false},
        {"a row index", {0, 2, 4}, {0, 1, 1, 0}, {1, 1, 1, -1}, false},
        {"the column starts", {0, 1, 3}, {0, 0, 1}, {1, 1, -1}, false},
    };
    for (const Case& c : cases) {
        Handle h = smallLp();
        ClpModel& m = *h->model;
        ASSERT_EQ(clpModelDual(h.get(), 0), 0);
        // Sets change marks first, so that the 0 expected below shows that the call clears them,
        // even when it keeps the old matrix.
        m.setWhatsChanged(0x1ff);
        // Used just to compare addresses; after a replacement it must not be followed, since the
        // old matrix may be gone.
        const ClpMatrixBase* before = m.clpMatrix();
        ASSERT_EQ(clpModelReplaceMatrix(h.get(), 2, 2, c.starts.data(), c.rows.data(), c.values.data()), 0) << c.what;
        EXPECT_EQ(m.clpMatrix() == before, c.kept) << c.what;
        EXPECT_EQ(m.whatsChanged(), 0) << c.what;
        const CoinPackedMatrix& now = *m.matrix();
        // The last start is the number of entries; the case with other column starts goes from 4
        // entries to 3.
        ASSERT_EQ(now.getNumElements(), c.starts.back()) << c.what;
        for (int32_t k = 0; k < c.starts.back(); ++k) {
            EXPECT_EQ(now.getIndices()[k], c.rows[k]) << c.what;
            // The comparison after this one takes -0.0 and 0.0 as equal, so the sign needs a test
            // of its own.
            EXPECT_EQ(std::signbit(now.getElements()[k]), std::signbit(c.values[k])) << c.what;
            EXPECT_EQ(now.getElements()[k], c.values[k]) << c.what;
        }
    }
}

TEST(ClpModelHandle, BoundSettersTurnValuesBeyond1e20IntoInfinity) {
    Handle h = smallLp();
    ClpSimplex& m = *h->model;
    // The first entry lies beyond the limit on either side, the second exactly on it: 2e20 becomes
    // infinite, 1e20 stays a number.
    const double lo[] = {-2e20, -1e20}, up[] = {2e20, 1e20};
    clpModelSetColLower(h.get(), lo);
    clpModelSetColUpper(h.get(), up);
    clpModelSetRowLower(h.get(), lo);
    clpModelSetRowUpper(h.get(), up);
    EXPECT_EQ(m.columnLower()[0], -DBL_MAX);
    EXPECT_EQ(m.columnLower()[1], -1e20);
    EXPECT_EQ(m.columnUpper()[0], DBL_MAX);
    EXPECT_EQ(m.columnUpper()[1], 1e20);
    EXPECT_EQ(m.rowLower()[0], -DBL_MAX);
    EXPECT_EQ(m.rowUpper()[0], DBL_MAX);
    // Setting bounds through the handle leaves no change mark in the model.
    EXPECT_EQ(m.whatsChanged(), 0);

    // NULL: every row free, every column in [0, inf).
    clpModelSetColLower(h.get(), nullptr);
    clpModelSetColUpper(h.get(), nullptr);
    clpModelSetRowLower(h.get(), nullptr);
    clpModelSetRowUpper(h.get(), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m.columnLower()[i], 0.0);
        EXPECT_EQ(m.columnUpper()[i], DBL_MAX);
        EXPECT_EQ(m.rowLower()[i], -DBL_MAX);
        EXPECT_EQ(m.rowUpper()[i], DBL_MAX);
    }

    // A load takes large bounds as infinite too.
    const int32_t starts[] = {0, 1};
    const int32_t rows[] = {0};
    const double one[] = {1}, big[] = {3e20}, small[] = {-3e20}, zero[] = {0};
    Handle g(clpModelCreate());
    // A single column and row with bounds of 3e20 in size, to show that loading applies the same
    // limit as the setters.
    ASSERT_EQ(clpModelLoad(g.get(), 1, 1, starts, rows, one, small, big, zero, small, big), 0);
    EXPECT_EQ(g->model->columnLower()[0], -DBL_MAX);
    EXPECT_EQ(g->model->columnUpper()[0], DBL_MAX);
    EXPECT_EQ(g->model->rowLower()[0], -DBL_MAX);
    EXPECT_EQ(g->model->rowUpper()[0], DBL_MAX);
}

TEST(ClpModelHandle, ControlsKeepOnlySensibleValues) {
    Handle h = smallLp();
    ClpSimplex& m = *h->model;
    clpModelSetPrimalTol(h.get(), 1e-9);
    clpModelSetDualTol(h.get(), 1e-6);
    // Both good values are read back, so the loop below can show that bad ones leave them as they
    // were.
    const double primal = m.primalTolerance(), dual = m.dualTolerance();
    EXPECT_EQ(primal, 1e-9);
    EXPECT_EQ(dual, 1e-6);
    // Zero, a negative number and a value far too large are each ignored and not clamped.
    for (double bad : {0.0, -1.0, 1e10}) {
        clpModelSetPrimalTol(h.get(), bad);
        clpModelSetDualTol(h.get(), bad);
    }
    EXPECT_EQ(m.primalTolerance(), primal);
    EXPECT_EQ(m.dualTolerance(), dual);
    clpModelSetMaxIter(h.get(), 17);
    // A negative limit is ignored too, so 17 stays in force.
    clpModelSetMaxIter(h.get(), -1);
    EXPECT_EQ(m.maximumIterations(), 17);
    clpModelSetMaxSeconds(h.get(), 2.5);
    // The solver counts the limit from the moment it is set, on its wall
    // clock; no processor-time limit is left.
    double wall = 0.0;
    ASSERT_TRUE(m.getDblParam(ClpMaxWallSeconds, wall));
    // The stored limit is a clock reading plus 2.5 and so can be larger than 2.5, but not smaller.
    EXPECT_GE(wall, 2.5);
    // A negative value means that no processor-time limit is set.
    EXPECT_LT(m.maximumSeconds(), 0.0);
}

TEST(ClpModelHandle, BasisCodesAndWhatTheyMove) {
    Handle h = smallLp();
    // x goes to its upper side and y to its lower, row 0 to its upper; these are the codes that
    // the values below follow from.
    clpModelSetColStatus(h.get(), 0, kClpAtUpper);
    clpModelSetColStatus(h.get(), 1, kClpAtLower);
    clpModelSetRowStatus(h.get(), 0, kClpAtUpper);
    clpModelSetRowStatus(h.get(), 1, kClpBasic);
    EXPECT_EQ(clpModelColStatus(h.get(), 0), kClpAtUpper);
    EXPECT_EQ(clpModelColStatus(h.get(), 1), kClpAtLower);
    EXPECT_EQ(clpModelRowStatus(h.get(), 0), kClpAtUpper);
    EXPECT_EQ(clpModelRowStatus(h.get(), 1), kClpBasic);
    // Setting a nonbasic code also moves the variable to that bound: x to 3 and y to 0.
    EXPECT_EQ(clpModelPrimalSolution(h.get())[0], 3.0);
    EXPECT_EQ(clpModelPrimalSolution(h.get())[1], 0.0);
    // Row activity moves in the same way, to the row's upper bound 4. It is not computed from the
    // columns, which would give 3 + 0 = 3.
    EXPECT_EQ(h->model->primalRowSolution()[0], 4.0);
    // Codes above 5 change nothing.
    clpModelSetColStatus(h.get(), 0, 6);
    clpModelSetRowStatus(h.get(), 0, 9);
    EXPECT_EQ(clpModelColStatus(h.get(), 0), kClpAtUpper);
    EXPECT_EQ(clpModelRowStatus(h.get(), 0), kClpAtUpper);
    // The values differ from the bounds that the codes chose, so the next check shows that the
    // given solution replaced them.
    const double sol[] = {1.5, 2.5};
    clpModelSetColSolution(h.get(), sol);
    EXPECT_EQ(clpModelPrimalSolution(h.get())[1], 2.5);
}

TEST(ClpModelHandle, TableauNeedsTheFactorisationAKeptSolveLeaves) {
    Handle h = smallLp();
    // Starts at -1, which is no column number, so entries that were never written would show in
    // the comparison.
    std::vector<int32_t> basics(2, -1);
    std::vector<double> z(2), slack(2);
    ASSERT_EQ(clpModelDual(h.get(), 0), 0);
    // An ordinary solve keeps no factorisation, so both tableau calls return 0.
    EXPECT_EQ(clpModelGetBasics(h.get(), basics.data()), 0);
    EXPECT_EQ(clpModelGetBInvARow(h.get(), 0, z.data(), slack.data()), 0);

    // Asks the next solve to keep its factorisation; it takes effect with the solve and not at
    // this call.
    clpModelSetStartFinish(h.get(), 1);
    ASSERT_EQ(clpModelDual(h.get(), 0), 0);
    ASSERT_EQ(clpModelGetBasics(h.get(), basics.data()), 1);
    // At (1, 3) both rows are tight: x and y are basic.
    std::sort(basics.begin(), basics.end());
    EXPECT_EQ(basics, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(clpModelGetBInvARow(h.get(), 0, z.data(), slack.data()), 1);
    // B^-1 A restricted to the basic columns is a unit row.
    EXPECT_NEAR(std::fabs(z[0]) + std::fabs(z[1]), 1.0, 1e-12);
    // The LP has rows 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(clpModelGetBInvARow(h.get(), 2, z.data(), slack.data()), 0) << "no such row";

    // A solve without it gives the work arrays up again.
    clpModelSetStartFinish(h.get(), 0);
    ASSERT_EQ(clpModelDual(h.get(), 0), 0);
    EXPECT_EQ(clpModelGetBasics(h.get(), basics.data()), 0);
}

TEST(LpCodes, SolverStatusAndBasisInTheLayersTerms) {
    const int32_t statuses[][2] = {{kClpOptimal, kLpOptimal},          {kClpPrimalInfeasible, kLpInfeasible},
                                   {kClpDualInfeasible, kLpUnbounded}, {kClpStoppedOnLimits, kLpLimit},
                                   {kClpStoppedOnErrors, kLpError},    {5, kLpError},
                                   {-1, kLpError}};
    // 5 and -1 are outside the named statuses and fall to the error code, so an unexpected solver
    // result is never taken for an optimum.
    for (const auto& k : statuses) EXPECT_EQ(lpStatusOfClp(k[0]), k[1]) << k[0];

    // Solver code: column code, row code.
    const int32_t basis[][3] = {{kClpFree, kLpBasic, kLpBasic},         {kClpBasic, kLpBasic, kLpBasic},
                                {kClpAtUpper, kLpAtUpper, kLpAtLower},  {kClpAtLower, kLpAtLower, kLpAtLower},
                                {kClpSuperbasic, kLpSuperbasic, kLpBasic}, {kClpFixed, kLpAtLower, kLpAtLower}};
    // Columns and rows differ for two codes: at the upper side a column stays at upper while a row
    // becomes at lower, and superbasic turns into basic for a row.
    for (const auto& k : basis) {
        EXPECT_EQ(lpColumnCodeOfClp(k[0]), k[1]) << k[0];
        EXPECT_EQ(lpRowCodeOfClp(k[0]), k[2]) << k[0];
    }
    // And back for a warm start; superbasic sets nothing.
    EXPECT_EQ(clpCodeOfLpBasis(kLpAtLower), kClpAtLower);
    EXPECT_EQ(clpCodeOfLpBasis(kLpAtUpper), kClpAtUpper);
    EXPECT_EQ(clpCodeOfLpBasis(kLpBasic), kClpBasic);
    // The basis setters ignore codes above the solver's last one, so a superbasic entry leaves the
    // existing status in place.
    EXPECT_GT(clpCodeOfLpBasis(kLpSuperbasic), kClpFixed);
}

// The simplex code ends the process (an assertion) on an objective
// coefficient of 1e25 or more, a NaN, or a bound or element beyond 1e30:
// each solve entry point clamps the objective or refuses with kClpFailure.
TEST(ClpModelHandle, SolvesRefuseOrClampWhatTheSimplexCodeWouldAbortOn) {
    enum Entry { kDual, kPrimal, kInitialDual, kInitialPrimal };
    // Gives the four entry points one shape, so that each spoiled LP can be run through all of
    // them.
    auto solve = [](ClpModelHandle* h, Entry e) {
        switch (e) {
            case kDual: return clpModelDual(h, 0);
            case kPrimal: return clpModelPrimal(h, 0);
            case kInitialDual: return clpModelInitialDual(h);
            default: return clpModelInitialPrimal(h);
        }
    };
    struct Case {
        const char* what;
        // Writes straight into the solver's arrays, past the handle's setters, which would turn
        // large bounds into infinite ones first.
        void (*spoil)(ClpSimplex& m);
        // True if the solve has to return kClpFailure; false if it has to reach an optimum all the
        // same.
        bool refused;
    };
    const Case cases[] = {
        {"objective -1e30 (clamped: the same vertex)", [](ClpSimplex& m) { m.objective()[0] = -1e30; }, false},
        {"NaN objective", [](ClpSimplex& m) { m.objective()[1] = NAN; }, true},
        {"infinite objective", [](ClpSimplex& m) { m.objective()[0] = -INFINITY; }, true},
        {"NaN column bound", [](ClpSimplex& m) { m.columnLower()[0] = NAN; }, true},
        {"lower bound at +infinity", [](ClpSimplex& m) { m.columnLower()[1] = INFINITY; }, true},
        {"upper bound at -infinity", [](ClpSimplex& m) { m.rowUpper()[1] = -DBL_MAX; }, true},
        {"NaN row bound", [](ClpSimplex& m) { m.rowUpper()[0] = NAN; }, true},
        {"infinite bounds of the right sides", [](ClpSimplex& m) {
             m.columnUpper()[1] = INFINITY;
             m.rowLower()[0] = -INFINITY;
         }, false},
        {"NaN element", [](ClpSimplex& m) { m.matrix()->getMutableElements()[2] = NAN; }, true},
        {"element 1e31", [](ClpSimplex& m) { m.matrix()->getMutableElements()[0] = 1e31; }, true},
    };
    for (const Case& c : cases)
        for (Entry e : {kDual, kPrimal, kInitialDual, kInitialPrimal}) {
            SCOPED_TRACE(std::string(c.what) + ", entry " + std::to_string(e));
            // A fresh LP for each entry, since spoiling changes the model for good and a solve
            // leaves a basis behind.
            Handle h = smallLp();
            c.spoil(*h->model);
            const int rc = solve(h.get(), e);
            if (c.refused) {
                EXPECT_EQ(rc, kClpFailure);
                // After a refusal there is no solution to look at.
                continue;
            }
            EXPECT_GE(rc, 0);
            ASSERT_EQ(clpModelStatus(h.get()), kClpOptimal);
            const double* x = clpModelPrimalSolution(h.get());
            // Picks out the clamped case by the model's own objective; in the other accepted case
            // the coefficient is still -1.
            if (h->model->objective()[0] < -1e19) {
                EXPECT_EQ(h->model->objective()[0], -1e20);
                // With -1e20 on x against -2 on y, x goes to its bound 3, and x + y <= 4 leaves y
                // = 1.
                EXPECT_NEAR(x[0], 3.0, 1e-9);
                EXPECT_NEAR(x[1], 1.0, 1e-9);
            } else {
                // Here infinite values replaced bounds that were already infinite, so the optimum
                // is still (1, 3).
                EXPECT_NEAR(x[0], 1.0, 1e-9);
                EXPECT_NEAR(x[1], 3.0, 1e-9);
            }
        }
}

TEST(LpCodes, CleaningDropsTinyEntriesThenUncrossesBounds) {
    // The limit is 5e-16 in size: 4e-16 and -4.9e-16 are dropped, 5e-16 itself is kept.
    double obj[] = {4e-16, -4.9e-16, 5e-16, 1.0};
    double values[] = {1e-17, 2.0};
    // Column 0 is truly crossed, 1 against 0.5, and its upper bound rises to 1. Column 1 is
    // crossed by rounding alone, 3e-16 against -2e-16; dropping tiny values first turns both into
    // 0. In the other order its upper bound would have become 3e-16.
    double colLo[] = {1.0, 3e-16, 0.0, -1.0}, colUp[] = {0.5, -2e-16, 1e-20, 2.0};
    double rowLo[] = {2.0}, rowUp[] = {-1.0};
    // The sizes are columns, rows and matrix entries, in that order.
    cleanLpData(4, 1, 2, obj, values, colLo, colUp, rowLo, rowUp);
    EXPECT_EQ(std::vector<double>(obj, obj + 4), (std::vector<double>{0, 0, 5e-16, 1}));
    EXPECT_EQ(std::vector<double>(values, values + 2), (std::vector<double>{0, 2}));
    EXPECT_EQ(std::vector<double>(colLo, colLo + 4), (std::vector<double>{1, 0, 0, -1}));
    EXPECT_EQ(std::vector<double>(colUp, colUp + 4), (std::vector<double>{1, 0, 0, 2}));
    // Rows are uncrossed like columns: the upper bound -1 is raised to the lower bound 2.
    EXPECT_EQ(rowUp[0], 2.0);
}

}  // namespace
