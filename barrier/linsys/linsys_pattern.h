// The entry order of the AUG and KKT matrices, written once.
//
// walkAugPattern and walkKktPattern visit every stored entry of a system in
// placement order: block after block, and inside each block in the order of its
// source. The set-up counts and places the pattern with them; the assemblies
// replay them and place a value for each entry, so the three always agree. Only
// the order inside a row is observable (each entry goes to the next free slot of
// its row), but the visit order is fixed as a whole.
//
// Entries are 0-based and in the upper triangle (row <= col). Matrix rows: the
// primal rows (nFull in form 0, nSys otherwise), then the constraint rows in the
// order equality, inequality, cone, L2, fixed-variable and (forms 0, 1) bound
// rows; form 2 drops the bound rows, form 3 the eliminated rows; the KKT system
// with low-rank cones has two more rows per cone at the very end.
#pragma once

#include <cstdint>

// What the patterns are built from: the counts and structures of the barrier
// problem, as views. Arrays a form or Hessian mode does not use may be null.
struct SystemShape {
    int32_t nSys;  // primal unknowns of forms 1 to 3
    int32_t eqRows;
    int32_t ineqRows;
    int32_t coneRows;
    int32_t l2Rows;
    int32_t fixedRows;
    int32_t boundRows;
    int32_t hessopt;  // effective Hessian mode

    // Barrier Jacobian: model entries, then the tail (one slack entry per
    // inequality, cone and bound row, in row order).
    int64_t jacNnz;
    const int32_t* jacRows;
    const int32_t* jacCols;

    // Form 3.
    const int32_t* eliminated;  // [mSys]
    const int32_t* shift;       // [mSys] eliminated rows before each row
    int32_t nElimRows;
    int64_t nElimNnz;  // Jacobian entries of the eliminated rows
    int64_t ataNnz;    // coupling pairs (upper triangle of E'E)
    int64_t ataDiag;
    const int32_t* ataRows;
    const int32_t* ataCols;

    // Hessian pattern (either triangle; row <= column and rows ascending in form 3).
    int64_t hessNnz;
    const int32_t* hessRows;
    const int32_t* hessCols;
    const int32_t* hessLacksDiag;  // [nSys]

    // Complementarity penalty pairs.
    int32_t compCount;
    const int32_t* compFirst;
    const int32_t* compSecond;
    const int64_t* compHessPos;  // >= hessNnz: the pair is not in the Hessian pattern

    // Second-order cones.
    int32_t nCones;
    const int32_t* coneSize;
    int32_t coneLowRank;

    // KKT form 3: the merged Hessian-and-coupling pattern (built by the set-up).
    int64_t mergedNnz;
    int64_t mergedDiag;  // rows whose merged entries hold their diagonal
    const int64_t* mergedRowStart;  // [nSys + 1] 0-based
    const int32_t* mergedCol;
    const int32_t* mergedLacksDiag;  // [nSys]

    int32_t nFull() const { return nSys + ineqRows + coneRows + boundRows; }
    int32_t generalRows() const { return eqRows + ineqRows + coneRows + l2Rows; }
    int32_t mSys() const { return generalRows() + fixedRows + boundRows; }
    int32_t tailLength() const { return ineqRows + coneRows + boundRows; }
    int64_t tailStart() const { return jacNnz - tailLength(); }
    // Primal rows of a form.
    int32_t primalRows(int32_t form) const { return form == 0 ? nFull() : nSys; }
    // Matrix row of constraint row i (kept rows only in form 3).
    int32_t constraintRow(int32_t form, int32_t i) const {
        if (form == 0) return nFull() + i;
        if (form == 3) return nSys + i - shift[i];
        return nSys + i;
    }
    bool lbfgs() const { return hessopt == 6; }
    // Whether the complementarity pairs enter the KKT primal block.
    bool compInKkt() const { return compCount > 0 && (hessopt == 1 || hessopt == 6 || hessopt == 7); }
};

// Where an entry comes from; `item` and `sub` say which source item.
enum PatternBlock : int32_t {
    kBlockPrimalDiag = 0,        // AUG identity / KKT L-BFGS diagonal; item = primal row
    kBlockCoupling = 1,          // off-diagonal coupling pair; item = pair
    kBlockJacobian = 2,          // model Jacobian entry; item = entry of the barrier Jacobian
    kBlockSlackDiag = 3,         // diagonal of a slack-carrying row; item = tail index (0 .. tailLength - 1)
    kBlockConstraintDiag = 4,    // item = constraint row
    kBlockHessian = 5,           // KKT forms 0-2; item = Hessian pair, sub = 1 on the diagonal
    kBlockCreatedDiag = 6,       // KKT diagonal the Hessian pattern lacks; item = primal row
    kBlockMergedHessian = 7,     // KKT form 3; item = position in the merged pattern, sub = 1 on the diagonal
    kBlockCompPair = 8,          // KKT; item = complementarity pair
    kBlockSlackRowDiag = 9,      // KKT form 0 slack unknown; item = slack index (inequality, then bound)
    kBlockConeDense = 10,        // item = cone, sub = offset of the row inside the cone
    kBlockConeDiag = 11,         // low-rank; item = cone, sub = offset of the row
    kBlockConeFirstLink = 12,    // low-rank, column of the first extra row; item = cone, sub = row offset
    kBlockConeSecondLink = 13,   // low-rank, the cone's first row with its second extra row; item = cone
    kBlockConeExtraDiag = 14,    // low-rank; item = cone, sub = 0 first extra row, 1 second
};

struct PatternEntry {
    int32_t row;
    int32_t col;
    PatternBlock block;
    int32_t sub;
    int64_t item;
};

// Places entries row by row: the next free position of row r. `base` is 0 while
// rowStart is 0-based (the set-up) and 1 once it is 1-based (the assemblies).
struct RowPlacer {
    const int64_t* rowStart;
    int32_t* rowFill;
    int64_t base;
    int64_t next(int32_t r) { return rowStart[r] - base + rowFill[r]++; }
};

struct SystemSize {
    int64_t dim;
    int64_t nnz;
};

// Dimension and stored entries of each form (dim 0, nnz 0 for another form).
SystemSize augSystemSize(const SystemShape& s, int32_t form);
SystemSize kktSystemSize(const SystemShape& s, int32_t form);
// Entries of the KKT cone blocks: s(s + 1)/2 per dense cone; 2s + 3 per low-rank
// cone (its rows, their links, and the two extra diagonals).
int64_t coneBlockEntries(const SystemShape& s);
// First of the two extra KKT rows per low-rank cone (forms 1 and 2).
int32_t kktExtraRowStart(const SystemShape& s, int32_t form);

namespace pattern_detail {

// Model Jacobian entries (row i, unknown j) as (j, column of row i). Form 0 keeps
// the tail (the slack unknowns' entries); form 2 leaves out the bound rows'
// entries, forms 1-3 the tail; form 3 skips eliminated rows.
template <class Visit>
void jacobian(const SystemShape& s, int32_t form, Visit& visit) {
    int64_t end = form == 0 ? s.jacNnz : s.tailStart();
    if (form == 2) end -= s.boundRows;
    const int32_t P = s.primalRows(form);
    for (int64_t k = 0; k < end; ++k) {
        const int32_t i = s.jacRows[k];
        const int32_t j = s.jacCols[k];
        if (form == 3) {
            if (s.eliminated[i]) continue;
            visit(PatternEntry{j, s.nSys + i - s.shift[i], kBlockJacobian, 0, k});
        } else {
            visit(PatternEntry{j, P + i, kBlockJacobian, 0, k});
        }
    }
}

// Diagonals of the slack-carrying constraint rows; the AUG includes the cone
// rows, the KKT leaves them to the cone blocks.
template <class Visit>
void slackDiagonals(const SystemShape& s, int32_t form, bool withCones, Visit& visit) {
    const int32_t leading = s.ineqRows + (withCones ? s.coneRows : 0);
    const int64_t tail = s.tailStart();
    auto diag = [&](int32_t r, int64_t t) { visit(PatternEntry{r, r, kBlockSlackDiag, 0, t}); };
    if (form == 1) {
        for (int32_t t = 0; t < leading; ++t) diag(s.nSys + s.jacRows[tail + t], t);
        for (int32_t k = 0; k < s.boundRows; ++k) {
            const int32_t t = s.ineqRows + s.coneRows + k;
            diag(s.nSys + s.jacRows[tail + t], t);
        }
    } else if (form == 2) {
        const int32_t g = s.nSys + s.eqRows;
        for (int32_t t = 0; t < leading; ++t) diag(g + t, t);
    } else if (form == 3) {
        for (int32_t q = s.eqRows; q < s.eqRows + leading; ++q)
            if (!s.eliminated[q]) diag(s.nSys + q - s.shift[q], q - s.eqRows);
    }
}

// Form 0: every constraint row; forms 1-3: the equality rows, then the
// fixed-variable rows.
template <class Visit>
void constraintDiagonals(const SystemShape& s, int32_t form, Visit& visit) {
    auto diag = [&](int32_t i) {
        const int32_t r = s.constraintRow(form, i);
        visit(PatternEntry{r, r, kBlockConstraintDiag, 0, i});
    };
    if (form == 0) {
        for (int32_t i = 0; i < s.mSys(); ++i) diag(i);
        return;
    }
    for (int32_t i = 0; i < s.eqRows; ++i) diag(i);
    for (int32_t k = 0; k < s.fixedRows; ++k) diag(s.generalRows() + k);
}

template <class Visit>
void coneBlocks(const SystemShape& s, int32_t form, Visit& visit) {
    const int32_t c = s.nSys + s.eqRows + s.ineqRows;
    if (!s.coneLowRank) {
        int32_t first = c;
        for (int32_t j = 0; j < s.nCones; ++j) {
            const int32_t size = s.coneSize[j];
            for (int32_t k = 0; k < size; ++k)
                for (int32_t col = first + k; col < first + size; ++col)
                    visit(PatternEntry{first + k, col, kBlockConeDense, k, j});
            first += size;
        }
        return;
    }
    const int32_t extra = kktExtraRowStart(s, form);
    int32_t first = c;
    for (int32_t j = 0; j < s.nCones; ++j) {
        for (int32_t k = 0; k < s.coneSize[j]; ++k) visit(PatternEntry{first + k, first + k, kBlockConeDiag, k, j});
        first += s.coneSize[j];
    }
    first = c;
    for (int32_t j = 0; j < s.nCones; ++j) {
        const int32_t e1 = extra + 2 * j;
        for (int32_t k = 0; k < s.coneSize[j]; ++k) visit(PatternEntry{first + k, e1, kBlockConeFirstLink, k, j});
        visit(PatternEntry{first, e1 + 1, kBlockConeSecondLink, 0, j});
        first += s.coneSize[j];
    }
    for (int32_t j = 0; j < s.nCones; ++j)
        for (int32_t e = 0; e < 2; ++e)
            visit(PatternEntry{extra + 2 * j + e, extra + 2 * j + e, kBlockConeExtraDiag, e, j});
}

}  // namespace pattern_detail

// AUG: identity, coupling pairs (form 3), Jacobian, slack diagonals, constraint diagonals.
template <class Visit>
void walkAugPattern(const SystemShape& s, int32_t form, Visit&& visit) {
    const int32_t P = s.primalRows(form);
    for (int32_t j = 0; j < P; ++j) visit(PatternEntry{j, j, kBlockPrimalDiag, 0, j});
    if (form == 3)
        for (int64_t k = 0; k < s.ataNnz; ++k)
            if (s.ataRows[k] != s.ataCols[k]) visit(PatternEntry{s.ataRows[k], s.ataCols[k], kBlockCoupling, 0, k});
    pattern_detail::jacobian(s, form, visit);
    pattern_detail::slackDiagonals(s, form, true, visit);
    pattern_detail::constraintDiagonals(s, form, visit);
}

// KKT: primal Hessian block, complementarity pairs, form-0 slack unknowns,
// Jacobian, slack diagonals, cone blocks (forms 1, 2), constraint diagonals.
template <class Visit>
void walkKktPattern(const SystemShape& s, int32_t form, Visit&& visit) {
    if (s.lbfgs()) {
        for (int32_t j = 0; j < s.nSys; ++j) visit(PatternEntry{j, j, kBlockPrimalDiag, 0, j});
    } else if (form == 3) {
        for (int32_t j = 0; j < s.nSys; ++j) {
            if (s.mergedLacksDiag[j]) visit(PatternEntry{j, j, kBlockCreatedDiag, 0, j});
            for (int64_t m = s.mergedRowStart[j]; m < s.mergedRowStart[j + 1]; ++m) {
                const int32_t col = s.mergedCol[m];
                visit(PatternEntry{j, col, kBlockMergedHessian, col == j ? 1 : 0, m});
            }
        }
    } else {
        for (int64_t k = 0; k < s.hessNnz; ++k) {
            const int32_t a = s.hessRows[k];
            const int32_t b = s.hessCols[k];
            const int32_t r = a < b ? a : b;
            visit(PatternEntry{r, a < b ? b : a, kBlockHessian, a == b ? 1 : 0, k});
        }
        if (s.hessopt == 1 || s.hessopt == 7)
            for (int32_t j = 0; j < s.nSys; ++j)
                if (s.hessLacksDiag[j]) visit(PatternEntry{j, j, kBlockCreatedDiag, 0, j});
    }
    if (s.compInKkt())
        for (int32_t k = 0; k < s.compCount; ++k) {
            if (s.compHessPos[k] < s.hessNnz) continue;
            const int32_t a = s.compFirst[k];
            const int32_t b = s.compSecond[k];
            visit(PatternEntry{a < b ? a : b, a < b ? b : a, kBlockCompPair, 0, k});
        }
    if (form == 0) {
        // Slack unknowns of the inequality rows, then of the bound rows.
        for (int32_t i = 0; i < s.ineqRows; ++i) {
            const int32_t r = s.nSys + i;
            visit(PatternEntry{r, r, kBlockSlackRowDiag, 0, i});
        }
        for (int32_t k = 0; k < s.boundRows; ++k) {
            const int32_t r = s.nSys + s.ineqRows + s.coneRows + k;
            visit(PatternEntry{r, r, kBlockSlackRowDiag, 0, s.ineqRows + k});
        }
    }
    pattern_detail::jacobian(s, form, visit);
    pattern_detail::slackDiagonals(s, form, false, visit);
    if ((form == 1 || form == 2) && s.coneRows > 0) pattern_detail::coneBlocks(s, form, visit);
    pattern_detail::constraintDiagonals(s, form, visit);
}
