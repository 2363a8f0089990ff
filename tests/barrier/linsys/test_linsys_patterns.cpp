#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "linsys_fixture.h"

namespace {

using Row = std::vector<int64_t>;

// Three unknowns, two constraint rows, Jacobian (0,0), (0,2), (1,1): each stored
// row in every storage.
TEST_F(LinsysFixture, AugFullFormExample) {
    ShapeData d;
    d.nSys = 3;
    d.eqRows = 2;
    d.jac(0, 0);
    d.jac(0, 2);
    d.jac(1, 1);
    for (int32_t code : {kSolverHostRoutine, kSolverMa27, kSolverMa57, kSolverPardiso, kSolverMa97, kSolverMa86}) {
        SCOPED_TRACE(code);
        Built b = buildPattern(ctx, d.view(), false, kFormFull, code);
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(b.rowStart, (std::vector<int64_t>{1, 3, 5, 7, 8, 9}));
        EXPECT_EQ(b.row(0), (Row{0, 3}));
        EXPECT_EQ(b.row(1), (Row{1, 4}));
        EXPECT_EQ(b.row(2), (Row{2, 3}));
        EXPECT_EQ(b.row(3), (Row{3}));
        EXPECT_EQ(b.row(4), (Row{4}));
        if (code == kSolverMa27 || code == kSolverMa57)
            EXPECT_EQ(b.rows, (std::vector<int32_t>{1, 1, 2, 2, 3, 3, 4, 5}));
        else
            EXPECT_TRUE(b.rows.empty());
    }
}

// Two unknowns and one cone of three rows; the cone rows' block, dense or through
// two extra rows.
TEST_F(LinsysFixture, KktConeBlocks) {
    ShapeData d;
    d.nSys = 2;
    d.coneRows = 3;
    d.coneSize = {3};
    d.jac(0, 0);
    d.jac(1, 1);
    d.jac(2, 0);
    d.addTail();
    d.hess(0, 0);
    d.hess(1, 1);
    d.flagMissingDiagonals();
    struct Case {
        int32_t lowRank;
        std::vector<Row> coneRows;  // rows 2 .. dim - 1
    };
    const Case cases[] = {
        {0, {{2, 3, 4}, {3, 4}, {4}}},
        {1, {{2, 5, 6}, {3, 5}, {4, 5}, {5}, {6}}},
    };
    for (const Case& c : cases)
        for (int32_t form : {kFormSlacks, kFormBounds}) {
            SCOPED_TRACE(testing::Message() << "lowRank " << c.lowRank << " form " << form);
            d.lowRank = c.lowRank;
            Built b = buildPattern(ctx, d.view(), true, form, kSolverMa57);
            ASSERT_EQ(b.rc, 0);
            ASSERT_EQ(b.dim, 2 + static_cast<int32_t>(c.coneRows.size()));
            EXPECT_EQ(b.row(0), (Row{0, 2, 4}));
            EXPECT_EQ(b.row(1), (Row{1, 3}));
            for (size_t k = 0; k < c.coneRows.size(); ++k) EXPECT_EQ(b.row(2 + static_cast<int32_t>(k)), c.coneRows[k]);
        }
}

// The L-BFGS primal block is its diagonal, the first entry of every primal row,
// whatever the Hessian pattern holds.
TEST_F(LinsysFixture, KktLbfgsDiagonalOnly) {
    ShapeData d;
    d.nSys = 3;
    d.eqRows = 1;
    d.ineqRows = 1;
    d.boundRows = 1;
    d.jac(0, 0);
    d.jac(0, 1);
    d.jac(1, 1);
    d.jac(1, 2);
    d.jac(2, 2);
    d.addTail();
    d.hessopt = 6;
    d.hess(0, 1);
    d.hess(2, 2);
    d.flagMissingDiagonals();
    for (int32_t form : {kFormFull, kFormSlacks, kFormBounds}) {
        SCOPED_TRACE(form);
        Built b = buildPattern(ctx, d.view(), true, form, kSolverMa57);
        ASSERT_EQ(b.rc, 0);
        const int32_t primal = form == kFormFull ? 5 : 3;
        for (int32_t j = 0; j < 5; ++j) {
            if (j < primal) {
                EXPECT_EQ(b.row(j).front(), j);
                EXPECT_EQ(b.diagPos[j], b.rowStart[j] - 1);
            } else {
                EXPECT_EQ(b.diagPos[j], -1);
            }
        }
        // No Hessian off-diagonal (0, 1) anywhere.
        const Row row0 = b.row(0);
        EXPECT_EQ(std::count(row0.begin(), row0.end(), 1), 0);
    }
}

// Compressed rows of code 6: each row sorted by column, sortPerm giving each
// sorted entry's place before the sort; 1-based starts.
TEST_F(LinsysFixture, PardisoRowsSortedWithPermutation) {
    ShapeData d;
    d.nSys = 9;
    d.hessopt = 2;
    d.hess(0, 3);
    d.hess(8, 0);
    d.hess(0, 6);
    d.hess(1, 2);
    d.hess(1, 5);
    d.hess(2, 2);
    d.flagMissingDiagonals();
    Built b = buildPattern(ctx, d.view(), true, kFormSlacks, kSolverPardiso);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.rowStart.front(), 1);
    EXPECT_EQ(b.rowStart.back(), b.nnz + 1);
    EXPECT_EQ(b.nnz, 6);
    EXPECT_TRUE(b.cols.empty());
    EXPECT_EQ(std::vector<int64_t>(b.cols64.begin(), b.cols64.begin() + 3), (std::vector<int64_t>{4, 7, 9}));
    EXPECT_EQ(std::vector<int64_t>(b.perm.begin(), b.perm.begin() + 3), (std::vector<int64_t>{0, 2, 1}));
    EXPECT_EQ(std::vector<int64_t>(b.perm.begin() + 3, b.perm.end()), (std::vector<int64_t>{0, 1, 0}));
}

// Form 3 with one eliminated inequality row and the bound row: coupling pairs,
// the kept rows moved up, the merged Hessian block with a created diagonal.
TEST_F(LinsysFixture, IneqsFormExample) {
    ShapeData d;
    d.nSys = 4;
    d.eqRows = 1;
    d.ineqRows = 2;
    d.boundRows = 1;
    d.jac(0, 0);
    d.jac(0, 1);
    d.jac(0, 3);
    d.jac(1, 1);
    d.jac(1, 2);
    d.jac(2, 0);
    d.jac(2, 2);
    d.jac(3, 2);
    d.addTail();
    d.eliminated = {0, 0, 1, 1};
    d.shift = {0, 0, 0, 1};
    d.nElimRows = 2;
    d.nElimNnz = 3;
    d.ataRows = {0, 0, 2};  // E'E of rows {0, 2} and {2}
    d.ataCols = {0, 2, 2};
    d.hess(0, 1);
    d.hess(1, 1);
    d.flagMissingDiagonals();

    Built aug = buildPattern(ctx, d.view(), false, kFormIneqs, kSolverMa57);
    ASSERT_EQ(aug.rc, 0);
    const std::vector<Row> augRows = {{0, 2, 4}, {1, 4, 5}, {2, 5}, {3, 4}, {4}, {5}};
    ASSERT_EQ(aug.dim, 6);
    for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(aug.row(r), augRows[r]) << "AUG row " << r;

    Built kkt = buildPattern(ctx, d.view(), true, kFormIneqs, kSolverMa57);
    ASSERT_EQ(kkt.rc, 0);
    // Row 0 merges the Hessian's (0,1) with the coupling (0,0), (0,2); row 3 lacks
    // a diagonal in both and gets one in front.
    const std::vector<Row> kktRows = {{1, 0, 2, 4}, {1, 4, 5}, {2, 5}, {3, 4}, {4}, {5}};
    ASSERT_EQ(kkt.dim, 6);
    for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(kkt.row(r), kktRows[r]) << "KKT row " << r;
    EXPECT_EQ(kkt.diagPos[0], kkt.rowStart[0]);  // second entry of row 0
    for (int32_t r = 1; r < 4; ++r) EXPECT_EQ(kkt.diagPos[r], kkt.rowStart[r] - 1);

    Built sorted = buildPattern(ctx, d.view(), true, kFormIneqs, kSolverPardiso);
    ASSERT_EQ(sorted.rc, 0);
    EXPECT_EQ(sorted.row(0), (Row{0, 1, 2, 4}));
    EXPECT_EQ(std::vector<int64_t>(sorted.perm.begin(), sorted.perm.begin() + 4), (std::vector<int64_t>{1, 0, 2, 3}));
}

// ---- every form against the sizing formulas and the row counts ----------------

struct Rich {
    bool cones = false;
    bool lowRank = false;
    bool comp = false;
    int32_t hessopt = 1;
};

// Equality, inequality, cone, L2, fixed and bound rows over six unknowns (the last
// an L2 auxiliary), random Jacobian and Hessian patterns.
ShapeData richShape(uint32_t seed, const Rich& r) {
    std::mt19937 rng(seed);
    ShapeData d;
    d.nSys = 6;
    d.eqRows = 2;
    d.ineqRows = 2;
    d.coneRows = r.cones ? 3 : 0;
    d.l2Rows = 1;
    d.fixedRows = 1;
    d.boundRows = 3;
    d.hessopt = r.hessopt;
    if (r.cones) d.coneSize = {3};
    d.lowRank = r.lowRank ? 1 : 0;
    std::uniform_int_distribution<int32_t> var(0, d.nSys - 2);
    auto randomRow = [&](int32_t row, int count) {
        std::set<int32_t> used;
        while (static_cast<int>(used.size()) < count) used.insert(var(rng));
        std::vector<int32_t> cols(used.begin(), used.end());
        std::shuffle(cols.begin(), cols.end(), rng);
        for (int32_t c : cols) d.jac(row, c);
    };
    std::uniform_int_distribution<int> count(1, 3);
    int32_t row = 0;
    for (int32_t i = 0; i < d.eqRows + d.ineqRows + d.coneRows; ++i) randomRow(row++, count(rng));
    d.jac(row, var(rng));  // L2 row: a variable and the auxiliary
    d.jac(row++, d.nSys - 1);
    d.jac(row++, var(rng));  // fixed variable
    for (int32_t k = 0; k < d.boundRows; ++k) d.jac(row++, var(rng));
    d.addTail();
    for (int k = 0; k < 7; ++k) d.hess(var(rng), var(rng));
    d.hess(2, 2);
    if (r.hessopt == 2) {  // quasi-Newton: the full lower triangle of the model variables
        d.hessRows.clear();
        d.hessCols.clear();
        for (int32_t i = 0; i < d.nSys - 1; ++i)
            for (int32_t j = 0; j <= i; ++j) d.hess(i, j);
    }
    d.flagMissingDiagonals();
    if (r.comp) {
        d.compFirst = {d.hessRows[0], 0};
        d.compSecond = {d.hessCols[0], 4};
        d.compHessPos = {0, static_cast<int64_t>(d.hessRows.size()) + 3};
    }
    return d;
}

// Per unknown: Jacobian entries (of form 0) and, for form 2, those in bound rows.
struct ColumnCounts {
    std::vector<int32_t> all, inBoundRows;
};
ColumnCounts columnCounts(const ShapeData& d) {
    const SystemShape s = d.view();
    ColumnCounts c{std::vector<int32_t>(static_cast<size_t>(s.nFull())), std::vector<int32_t>(static_cast<size_t>(s.nFull()))};
    for (size_t k = 0; k < d.jacRows.size(); ++k) {
        ++c.all[d.jacCols[k]];
        if (static_cast<int64_t>(k) >= s.tailStart() - s.boundRows && static_cast<int64_t>(k) < s.tailStart())
            ++c.inBoundRows[d.jacCols[k]];
    }
    return c;
}

// The same pattern in triplets (code 5) and sorted compressed rows (code 6):
// identical row starts, each sorted row a permutation of the triplets' row through
// sortPerm, and the same entries handed to the factorisation layer, in the order
// of each storage.
void checkStorage(const Built& triplets, const Built& sorted) {
    ASSERT_EQ(triplets.rowStart, sorted.rowStart);
    ASSERT_EQ(triplets.triplets.size(), static_cast<size_t>(triplets.nnz));
    for (size_t p = 0; p < triplets.triplets.size(); ++p) {
        EXPECT_EQ(triplets.triplets[p].first, triplets.rows[p]);
        EXPECT_EQ(triplets.triplets[p].second, triplets.cols[p]);
        EXPECT_EQ(sorted.triplets[p].second, sorted.cols64[p]);
    }
    auto a = triplets.triplets, b = sorted.triplets;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(triplets.rowStart.front(), 1);
    EXPECT_EQ(triplets.rowStart.back(), triplets.nnz + 1);
    for (int32_t r = 0; r < triplets.dim; ++r) {
        const Row row = triplets.row(r);
        const Row srt = sorted.row(r);
        EXPECT_TRUE(std::is_sorted(srt.begin(), srt.end())) << "row " << r;
        for (size_t t = 0; t < row.size(); ++t) {
            const int64_t p = triplets.rowStart[r] - 1 + static_cast<int64_t>(t);
            EXPECT_EQ(triplets.rows[p], r + 1);
            EXPECT_GE(row[t], r);
            EXPECT_EQ(srt[t], row[sorted.perm[p]]) << "row " << r;
        }
    }
}

struct FormCase {
    const char* name;
    bool kkt;
    int32_t form;
    Rich rich;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name << " form " << c.form; }

class FormConsistency : public LinsysFixture, public ::testing::WithParamInterface<FormCase> {};

TEST_P(FormConsistency, WalkMatchesFormulasAndRowCounts) {
    const FormCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const ShapeData d = richShape(seed, c.rich);
        const SystemShape s = d.view();
        // Both builds succeed only when the walk fills exactly the formula's count.
        const Built b = buildPattern(ctx, s, c.kkt, c.form, kSolverMa57);
        const Built p = buildPattern(ctx, s, c.kkt, c.form, kSolverPardiso);
        ASSERT_EQ(b.rc, 0);
        ASSERT_EQ(p.rc, 0);
        checkStorage(b, p);
        // Lower-triangle columns (code 7) are the triplets' entries in the same order.
        EXPECT_EQ(buildPattern(ctx, s, c.kkt, c.form, kSolverMa97).triplets, b.triplets);

        const ColumnCounts cc = columnCounts(d);
        const int32_t primal = s.primalRows(c.form);
        for (int32_t j = 0; j < primal; ++j) {
            int64_t expected = cc.all[j] - (c.form == kFormBounds ? cc.inBoundRows[j] : 0);
            if (!c.kkt || s.lbfgs()) {
                expected += j < s.nSys || !c.kkt || c.form == kFormFull ? 1 : 0;
            } else if (j < s.nSys) {
                for (size_t k = 0; k < d.hessRows.size(); ++k) expected += std::min(d.hessRows[k], d.hessCols[k]) == j;
                if (s.hessopt == 1 || s.hessopt == 7) expected += d.hessLacksDiag[j];
            } else {
                expected += 1;  // the slack unknown's diagonal
            }
            if (c.kkt && s.compInKkt())
                for (size_t k = 0; k < d.compFirst.size(); ++k)
                    expected += d.compHessPos[k] >= s.hessNnz && std::min(d.compFirst[k], d.compSecond[k]) == j;
            EXPECT_EQ(b.rowLength(j), expected) << "primal row " << j;
            if (c.kkt && (s.lbfgs() || s.hessopt == 1 || s.hessopt == 7 || j >= s.nSys)) {
                ASSERT_GE(b.diagPos[j], 0) << "primal row " << j;
                EXPECT_EQ(b.cols[b.diagPos[j]], j + 1);
            }
        }
        // Constraint rows hold only their own diagonal, or (KKT) their cone block;
        // L2 rows and, outside form 0, nothing else is empty.
        for (int32_t i = 0; i < s.mSys(); ++i) {
            if (c.form == kFormBounds && i >= s.generalRows() + s.fixedRows) break;
            const int32_t r = s.constraintRow(c.form, i);
            const bool l2 = i >= s.eqRows + s.ineqRows + s.coneRows && i < s.generalRows();
            const bool cone = i >= s.eqRows + s.ineqRows && i < s.eqRows + s.ineqRows + s.coneRows;
            if (c.form != kFormFull && l2) {
                EXPECT_EQ(b.rowLength(r), 0) << "L2 row " << i;
            } else if (!(c.kkt && cone)) {
                EXPECT_EQ(b.row(r), (Row{r})) << "constraint row " << i;
            }
        }
    }
}

std::vector<FormCase> formCases() {
    std::vector<FormCase> out;
    for (int32_t form : {kFormFull, kFormSlacks, kFormBounds}) {
        const bool cones = form != kFormFull;
        out.push_back({"aug", false, form, {cones, false, false, 1}});
        out.push_back({"kkt_exact_dense_cones_comp", true, form, {cones, false, true, 1}});
        out.push_back({"kkt_gauss_newton_lowrank_cones", true, form, {cones, true, false, 7}});
        out.push_back({"kkt_bfgs", true, form, {false, false, false, 2}});
        out.push_back({"kkt_lbfgs_comp", true, form, {false, false, true, 6}});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Forms, FormConsistency, ::testing::ValuesIn(formCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_form" + std::to_string(info.param.form);
                         });

// Form 3 on random models: eliminated inequality rows and every bound row.
TEST_F(LinsysFixture, IneqsFormMatchesFormulas) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ShapeData d;
        d.nSys = 7;
        d.eqRows = 2;
        d.ineqRows = 4;
        d.boundRows = 3;
        std::uniform_int_distribution<int32_t> var(0, d.nSys - 1);
        std::vector<std::set<int32_t>> rowCols(static_cast<size_t>(d.mSys()));
        for (int32_t i = 0; i < d.mSys(); ++i) {
            const int count = i < d.eqRows + d.ineqRows ? 1 + static_cast<int>(rng() % 3) : 1;
            while (static_cast<int>(rowCols[i].size()) < count) rowCols[i].insert(var(rng));
            for (int32_t c : rowCols[i]) d.jac(i, c);
        }
        d.addTail();
        d.eliminated.assign(static_cast<size_t>(d.mSys()), 0);
        d.shift.assign(static_cast<size_t>(d.mSys()), 0);
        std::set<std::pair<int32_t, int32_t>> ata;
        int32_t before = 0;
        for (int32_t i = 0; i < d.mSys(); ++i) {
            d.shift[i] = before;
            const bool bound = i >= d.mSys() - d.boundRows;
            if (!bound && (i < d.eqRows || rng() % 2)) continue;
            d.eliminated[i] = 1;
            ++before;
            ++d.nElimRows;
            d.nElimNnz += static_cast<int64_t>(rowCols[i].size());
            for (int32_t a : rowCols[i])
                for (int32_t b : rowCols[i])
                    if (a <= b) ata.insert({a, b});
        }
        for (auto [a, b] : ata) {
            d.ataRows.push_back(a);
            d.ataCols.push_back(b);
        }
        std::set<std::pair<int32_t, int32_t>> hess;
        for (int k = 0; k < 6; ++k) {
            const int32_t a = var(rng), b = var(rng);
            hess.insert({std::min(a, b), std::max(a, b)});
        }
        for (auto [a, b] : hess) d.hess(a, b);
        d.flagMissingDiagonals();

        for (bool kkt : {false, true}) {
            SCOPED_TRACE(kkt ? "KKT" : "AUG");
            const Built b = buildPattern(ctx, d.view(), kkt, kFormIneqs, kSolverMa57);
            const Built p = buildPattern(ctx, d.view(), kkt, kFormIneqs, kSolverPardiso);
            ASSERT_EQ(b.rc, 0);
            ASSERT_EQ(p.rc, 0);
            checkStorage(b, p);
            // Every primal row starts with its diagonal unless the merged KKT block
            // holds it further in; each kept constraint row has only its diagonal.
            for (int32_t j = 0; j < d.nSys; ++j) {
                const Row row = b.row(j);
                EXPECT_EQ(std::count(row.begin(), row.end(), j), 1) << "row " << j;
                if (!kkt) {
                    EXPECT_EQ(row.front(), j);
                }
            }
            for (int32_t i = 0; i < d.mSys(); ++i)
                if (!d.eliminated[i] && i < d.eqRows + d.ineqRows) {
                    const int32_t r = d.nSys + i - d.shift[i];
                    EXPECT_EQ(b.row(r), (Row{r}));
                }
        }
    }
}

// A pattern that does not fit the sized arrays is refused before anything is written.
TEST_F(LinsysFixture, SizeMismatchIsInternalError) {
    ShapeData d;
    d.nSys = 3;
    d.eqRows = 2;
    d.jac(0, 0);
    d.jac(0, 2);
    d.jac(1, 1);
    d.flagMissingDiagonals();
    for (int64_t shift : {-1, 1}) {
        EXPECT_EQ(buildPattern(ctx, d.view(), false, kFormFull, kSolverMa57, shift).rc, TX_RC_INTERNAL_ERROR);
        EXPECT_EQ(buildPattern(ctx, d.view(), true, kFormFull, kSolverPardiso, shift).rc, TX_RC_INTERNAL_ERROR);
    }
}

}  // namespace
