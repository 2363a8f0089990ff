// Context fixture, hand-made barrier shapes and a one-call pattern build for the
// linear-system tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "barrier/linsys/linsys.h"
#include "tarvex.h"

struct LinsysFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override {
        ctx = TXR_new();
        ASSERT_NE(ctx, nullptr);
        ctx->options.outlev = 0;
    }
    void TearDown() override {
        memorySetFailAfter(-1);
        EXPECT_EQ(TXR_free(&ctx), 0);
    }
};

// Owning storage behind a SystemShape. Jacobian entries are (row, unknown),
// model entries first; addTail() appends one slack entry per inequality, cone and
// bound row in the column of its slack unknown.
struct ShapeData {
    int32_t nSys = 0, eqRows = 0, ineqRows = 0, coneRows = 0, l2Rows = 0, fixedRows = 0, boundRows = 0;
    int32_t hessopt = 1;
    std::vector<int32_t> jacRows, jacCols;
    std::vector<int32_t> eliminated, shift;
    int32_t nElimRows = 0;
    int64_t nElimNnz = 0;
    std::vector<int32_t> ataRows, ataCols;
    std::vector<int32_t> hessRows, hessCols, hessLacksDiag;
    std::vector<int32_t> compFirst, compSecond;
    std::vector<int64_t> compHessPos;
    std::vector<int32_t> coneSize;
    int32_t lowRank = 0;

    int32_t generalRows() const { return eqRows + ineqRows + coneRows + l2Rows; }
    int32_t mSys() const { return generalRows() + fixedRows + boundRows; }
    void jac(int32_t row, int32_t unknown) {
        jacRows.push_back(row);
        jacCols.push_back(unknown);
    }
    void hess(int32_t a, int32_t b) {
        hessRows.push_back(a);
        hessCols.push_back(b);
    }
    void addTail() {
        int32_t t = 0;
        for (int32_t i = 0; i < ineqRows + coneRows; ++i) jac(eqRows + i, nSys + t++);
        for (int32_t k = 0; k < boundRows; ++k) jac(mSys() - boundRows + k, nSys + t++);
    }
    // Flags every unknown below nSys without a diagonal Hessian pair.
    void flagMissingDiagonals() {
        hessLacksDiag.assign(static_cast<size_t>(nSys), 1);
        for (size_t k = 0; k < hessRows.size(); ++k)
            if (hessRows[k] == hessCols[k]) hessLacksDiag[static_cast<size_t>(hessRows[k])] = 0;
    }
    SystemShape view() const {
        SystemShape s{};
        s.nSys = nSys;
        s.eqRows = eqRows;
        s.ineqRows = ineqRows;
        s.coneRows = coneRows;
        s.l2Rows = l2Rows;
        s.fixedRows = fixedRows;
        s.boundRows = boundRows;
        s.hessopt = hessopt;
        s.jacNnz = static_cast<int64_t>(jacRows.size());
        s.jacRows = jacRows.data();
        s.jacCols = jacCols.data();
        s.eliminated = eliminated.data();
        s.shift = shift.data();
        s.nElimRows = nElimRows;
        s.nElimNnz = nElimNnz;
        s.ataNnz = static_cast<int64_t>(ataRows.size());
        for (size_t k = 0; k < ataRows.size(); ++k) s.ataDiag += ataRows[k] == ataCols[k] ? 1 : 0;
        s.ataRows = ataRows.data();
        s.ataCols = ataCols.data();
        s.hessNnz = static_cast<int64_t>(hessRows.size());
        s.hessRows = hessRows.data();
        s.hessCols = hessCols.data();
        s.hessLacksDiag = hessLacksDiag.data();
        s.compCount = static_cast<int32_t>(compFirst.size());
        s.compFirst = compFirst.data();
        s.compSecond = compSecond.data();
        s.compHessPos = compHessPos.data();
        s.nCones = static_cast<int32_t>(coneSize.size());
        s.coneSize = coneSize.data();
        s.coneLowRank = lowRank;
        return s;
    }
};

// A built pattern copied out of its system (which is freed again).
struct Built {
    int rc = 0;
    int32_t dim = 0;
    int64_t nnz = 0;
    std::vector<int64_t> rowStart;  // 1-based, as stored
    std::vector<int32_t> cols;      // 1-based (codes other than 6)
    std::vector<int32_t> rows;      // 1-based (codes 4, 5)
    std::vector<int64_t> cols64;    // 1-based (code 6)
    std::vector<int64_t> perm;      // code 6
    std::vector<int64_t> diagPos;   // KKT
    std::vector<std::pair<int32_t, int32_t>> triplets;  // as handed to the factorisation layer

    int64_t rowLength(int32_t r) const { return rowStart[r + 1] - rowStart[r]; }
    // 0-based columns of row r in stored order.
    std::vector<int64_t> row(int32_t r) const {
        std::vector<int64_t> out;
        for (int64_t p = rowStart[r] - 1; p < rowStart[r + 1] - 1; ++p)
            out.push_back(cols64.empty() ? cols[p] - 1 : cols64[p] - 1);
        return out;
    }
};

// The 1-based (row, column) pairs a layer pattern describes, in storage order.
inline std::vector<std::pair<int32_t, int32_t>> patternEntries(const ldlt::LdltPattern& p) {
    std::vector<std::pair<int32_t, int32_t>> out;
    if (p.kind == ldlt::LdltPattern::kTriplets) {
        for (int64_t k = 0; k < p.nnz; ++k) out.emplace_back(p.rowIndex[k], p.colIndex[k]);
        return out;
    }
    for (int64_t r = 0; r < p.dim; ++r) {
        const int64_t first = p.kind == ldlt::LdltPattern::kRows32 ? p.rowStart32[r] : p.rowStart64[r];
        const int64_t last = p.kind == ldlt::LdltPattern::kRows32 ? p.rowStart32[r + 1] : p.rowStart64[r + 1];
        for (int64_t q = first - 1; q < last - 1; ++q)
            out.emplace_back(static_cast<int32_t>(r + 1),
                             static_cast<int32_t>(p.kind == ldlt::LdltPattern::kRows32 ? p.colIndex[q] : p.colIndex64[q]));
    }
    return out;
}

// Sizes the system by the formulas (nnz shifted by `nnzShift` to provoke a
// mismatch), builds its pattern and copies it out.
inline Built buildPattern(TX_context* ctx, const SystemShape& shape, bool kkt, int32_t form, int32_t code,
                          int64_t nnzShift = 0) {
    Built b;
    SystemShape s = shape;
    AugSystem aug{};
    KKTSystem kktSys{};
    LinearSystem& sys = kkt ? static_cast<LinearSystem&>(kktSys) : static_cast<LinearSystem&>(aug);
    sys.code = code;
    sys.form = form;
    b.rc = runArmed(ctx, false, [&] {
        if (kkt && form == kFormIneqs && !s.lbfgs()) mergedHessianCounts(ctx, s, &s.mergedNnz, &s.mergedDiag);
        const SystemSize size = kkt ? kktSystemSize(s, form) : augSystemSize(s, form);
        sys.dim = static_cast<int32_t>(size.dim);
        sys.nnz = size.nnz + nnzShift;
        if (kkt) {
            resizePatternArrays(ctx, &kktSys, s.nFull());
            buildKktPattern(ctx, &kktSys, s);
        } else {
            resizePatternArrays(ctx, &aug);
            buildAugPattern(ctx, &aug, s);
        }
        return 0;
    });
    if (b.rc == 0) {
        b.dim = sys.dim;
        b.nnz = sys.nnz;
        b.rowStart.assign(sys.rowStart, sys.rowStart + sys.dim + 1);
        const size_t nnz = static_cast<size_t>(sys.nnz);
        if (sys.colIndex) b.cols.assign(sys.colIndex, sys.colIndex + nnz);
        if (sys.rowIndex) b.rows.assign(sys.rowIndex, sys.rowIndex + nnz);
        if (sys.colIndex64) b.cols64.assign(sys.colIndex64, sys.colIndex64 + nnz);
        if (sys.sortPerm) b.perm.assign(sys.sortPerm, sys.sortPerm + nnz);
        if (kkt && kktSys.diagPos) b.diagPos.assign(kktSys.diagPos, kktSys.diagPos + s.nFull());
        if (code >= kSolverMa27) b.triplets = patternEntries(systemPattern(sys));
        // Codes 4 and 5 keep no row per entry: their triplets' rows are the solver's view.
        if (!sys.rowIndex && (code == kSolverMa27 || code == kSolverMa57))
            for (const auto& entry : b.triplets) b.rows.push_back(entry.first);
    }
    freeSystemArrays(&aug);
    freeSystemArrays(&kktSys);
    return b;
}
