// The constraint preconditioner of the projected conjugate gradients: its
// structure once per run (precondSetup), its values and incomplete factor once
// per iterate (precondProjection), and its application.
#include "barrier/barrier_precond.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "barrier/barrier_internal.h"
#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/memory.h"
#include "core/sparse_convert.h"
#include "linalg/blas.h"
#include "linalg/incomplete_cholesky.h"
#include "linalg/sparse.h"

using namespace barrier_detail;

namespace {

// The factor's counts are 32-bit (incompleteCholeskyFactor refuses others).
constexpr int64_t kFactorCountLimit = std::numeric_limits<int32_t>::max();
// Rank tolerance of G until the barrier's dense QR factorisation sets its own.
constexpr double kGramRankTol = 1e-14;

// Lists the barrier Jacobian's entries over the variables by the kind of their
// row, and numbers the rows of C.
void classifyJacobian(TX_context* ctx, const BarrierState& b, CgPreconditioner& P) {
    const BarrierLayout& L = b.layout;
    std::vector<int32_t> eqRowOf(static_cast<size_t>(L.mSys), -1);
    int32_t eqRows = 0;
    for (int32_t row = 0; row < L.mSys; ++row)
        if (L.slackIndexOfRow(row) < 0) eqRowOf[static_cast<size_t>(row)] = eqRows++;
    int64_t eqNnz = 0, slackNnz = 0;
    for (int64_t k = 0; k < L.jacNnz; ++k) {
        if (b.jac.colIndex[k] >= L.nSys) continue;  // slack and cone-entry columns
        if (L.slackIndexOfRow(b.jac.rowIndex[k]) >= 0)
            ++slackNnz;
        else
            ++eqNnz;
    }

    P.eqRows = eqRows;
    P.eqNnz = eqNnz;
    P.slackRows = L.slackCount;
    P.slackNnz = slackNnz;
    allocExactly(ctx, &P.eqBarrierRow, eqRows);
    allocExactly(ctx, &P.eqRow, eqNnz);
    allocExactly(ctx, &P.eqCol, eqNnz);
    allocExactly(ctx, &P.eqJacPos, eqNnz);
    allocExactly(ctx, &P.eqValues, eqNnz);
    allocExactly(ctx, &P.slackBarrierRow, P.slackRows);
    allocExactly(ctx, &P.slackRow, slackNnz);
    allocExactly(ctx, &P.slackCol, slackNnz);
    allocExactly(ctx, &P.slackJacPos, slackNnz);
    allocExactly(ctx, &P.slackB, slackNnz);

    for (int32_t row = 0; row < L.mSys; ++row) {
        const int32_t e = eqRowOf[static_cast<size_t>(row)];
        if (e >= 0) P.eqBarrierRow[e] = row;
        const int32_t s = L.slackIndexOfRow(row);
        if (s >= 0) P.slackBarrierRow[s] = row;
    }
    int64_t e = 0, s = 0;
    for (int64_t k = 0; k < L.jacNnz; ++k) {
        const int32_t row = b.jac.rowIndex[k];
        const int32_t col = b.jac.colIndex[k];
        if (col >= L.nSys) continue;
        const int32_t slack = L.slackIndexOfRow(row);
        if (slack >= 0) {
            P.slackRow[s] = slack;
            P.slackCol[s] = col;
            P.slackJacPos[s] = k;
            P.slackB[s] = 1.0;
            ++s;
        } else {
            P.eqRow[e] = eqRowOf[static_cast<size_t>(row)];
            P.eqCol[e] = col;
            P.eqJacPos[e] = k;
            ++e;
        }
    }
    P.densePart = eqRows >= 1 && eqNnz >= 1 ? 1 : 0;
}

// Compressed rows of the slack block and the pattern of W'W. 0 or the
// kernel's negative status.
int slackBlockProduct(TX_context* ctx, CgPreconditioner& P) {
    const size_t nnz = static_cast<size_t>(P.slackNnz);
    std::vector<int64_t> rows(nnz), cols(nnz);
    std::vector<int32_t> cols32(nnz);
    for (size_t k = 0; k < nnz; ++k) rows[k] = P.slackRow[k], cols[k] = P.slackCol[k];
    allocExactly(ctx, &P.wRowStart, int64_t{P.slackRows} + 1);
    allocExactly(ctx, &P.wCol, P.slackNnz);
    allocExactly(ctx, &P.wEntry, P.slackNnz);
    allocExactly(ctx, &P.wValues, P.slackNnz);
    int64_t count = 0;
    cooToCsr(ctx, 1, P.slackRows, P.nSys, P.slackNnz, rows.data(), cols.data(), &count, P.wRowStart, cols32.data(),
             P.wEntry);
    for (size_t k = 0; k < nnz; ++k) {
        P.wCol[k] = cols32[k];
        P.wValues[k] = P.slackB[P.wEntry[k]];
    }
    int rc = sparseATAnnz(ctx, P.slackRows, P.nSys, P.slackNnz, P.wRowStart, P.wCol, &P.wwNnz);
    if (rc != 0) return rc;
    allocExactly(ctx, &P.wwRows, P.wwNnz);
    allocExactly(ctx, &P.wwCols, P.wwNnz);
    allocExactly(ctx, &P.wwValues, P.wwNnz);
    return sparseATA(ctx, kAtaStructure, P.slackRows, P.nSys, P.slackNnz, P.wValues, P.wRowStart, P.wCol, P.wwRows,
                     P.wwCols, nullptr);
}

// The barrier Hessian may hold either triangle in any order; the merge wants
// one triangle grouped by ascending row.
void sortedHessianPattern(TX_context* ctx, const BarrierState& b, CgPreconditioner& P) {
    const int64_t nnz = b.hessNnz;
    P.hessNnz = nnz;
    allocExactly(ctx, &P.hessRows, nnz);
    allocExactly(ctx, &P.hessCols, nnz);
    allocExactly(ctx, &P.hessEntry, nnz);
    allocExactly(ctx, &P.hessValues, nnz);
    std::vector<int64_t> start(static_cast<size_t>(P.nSys) + 1, 0);
    for (int64_t k = 0; k < nnz; ++k) ++start[static_cast<size_t>(std::min(b.hessRows[k], b.hessCols[k])) + 1];
    for (size_t i = 0; i < static_cast<size_t>(P.nSys); ++i) start[i + 1] += start[i];
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t r = std::min(b.hessRows[k], b.hessCols[k]);
        const int64_t at = start[static_cast<size_t>(r)]++;
        P.hessRows[at] = r;
        P.hessCols[at] = std::max(b.hessRows[k], b.hessCols[k]);
        P.hessEntry[at] = k;
    }
}

// Merges H and W'W, and lays the merged entries out as the factorisation
// takes them: diagonal, and the strict lower triangle by 1-based columns.
void mergedLayout(TX_context* ctx, CgPreconditioner& P) {
    countMergedNnz(ctx, P.nSys, P.hessNnz, P.hessRows, P.hessCols, P.wwNnz, P.wwRows, P.wwCols, &P.mergedNnz);
    allocExactly(ctx, &P.mergedRows, P.mergedNnz);
    allocExactly(ctx, &P.mergedCols, P.mergedNnz);
    allocExactly(ctx, &P.mergedValues, P.mergedNnz);
    allocExactly(ctx, &P.mergedSlot, P.mergedNnz);
    mergeCoordPatterns(ctx, kMergePattern, P.nSys, P.hessNnz, P.hessRows, P.hessCols, nullptr, P.wwNnz, P.wwRows,
                       P.wwCols, nullptr, P.mergedNnz, P.mergedRows, P.mergedCols, nullptr);

    // Upper entry (i, j), i < j, is entry (j, i) of the lower triangle: column i.
    allocExactly(ctx, &P.colStart, int64_t{P.nSys} + 1);
    int64_t off = 0;
    for (int64_t k = 0; k < P.mergedNnz; ++k)
        if (P.mergedRows[k] != P.mergedCols[k]) ++P.colStart[P.mergedRows[k] + 1], ++off;
    P.offDiagCount = off;
    P.colStart[0] = 1;
    for (int32_t j = 0; j < P.nSys; ++j) P.colStart[j + 1] += P.colStart[j];
    allocExactly(ctx, &P.offRow, off);
    allocExactly(ctx, &P.offValues, off);
    std::vector<int64_t> next(P.colStart, P.colStart + P.nSys);
    for (int64_t k = 0; k < P.mergedNnz; ++k) {
        const int32_t i = P.mergedRows[k], j = P.mergedCols[k];
        if (i == j) {
            P.mergedSlot[k] = -1 - int64_t{i};
            continue;
        }
        const int64_t at = next[static_cast<size_t>(i)]++ - 1;
        P.offRow[at] = j + 1;
        P.mergedSlot[k] = at;
    }
}

void allocateFactor(TX_context* ctx, CgPreconditioner& P) {
    allocExactly(ctx, &P.diag, P.nSys);
    // nnz + n p in 64 bits: a factor beyond 32-bit counts is refused, so its
    // arrays are not taken either.
    P.factorCapacity = P.offDiagCount + int64_t{P.nSys} * P.memory;
    P.factorFits = P.offDiagCount <= kFactorCountLimit && P.factorCapacity <= kFactorCountLimit ? 1 : 0;
    if (!P.factorFits) return;
    allocExactly(ctx, &P.lColStart, int64_t{P.nSys} + 1);
    allocExactly(ctx, &P.lRow, P.factorCapacity);
    allocExactly(ctx, &P.lValues, P.factorCapacity);
    allocExactly(ctx, &P.lDiag, P.nSys);
    allocExactly(ctx, &P.factorIwork, 3 * int64_t{P.nSys});
    allocExactly(ctx, &P.factorWork1, P.nSys);
    allocExactly(ctx, &P.factorWork2, P.nSys);
}

void allocateDensePart(TX_context* ctx, CgPreconditioner& P) {
    if (!P.densePart) return;
    allocExactly(ctx, &P.eqDense, int64_t{P.nSys} * P.eqRows);
    denseQRStoreAllocate(ctx, &P.gram, P.eqRows, P.eqRows);
    allocExactly(ctx, &P.eqSaved, P.nSys);
    allocExactly(ctx, &P.eqT, P.eqRows);
}

void solveWithFactor(const CgPreconditioner& P, double* v, int32_t task) {
    incompleteCholeskySolve(&P.nSys, P.lValues, P.lDiag, P.lColStart, P.lRow, v, &task);
}

// L^-1 C' column by column, G = D'D (D read by rows: row j is column j of
// L^-1 C') and its pivoted QR. False when the factorisation refused G.
bool factorDensePart(TX_context* ctx, const BarrierState& b, CgPreconditioner& P) {
    const size_t n = static_cast<size_t>(P.nSys);
    std::fill(P.eqDense, P.eqDense + n * static_cast<size_t>(P.eqRows), 0.0);
    for (int64_t k = 0; k < P.eqNnz; ++k) P.eqDense[static_cast<size_t>(P.eqCol[k]) + n * P.eqRow[k]] += P.eqValues[k];
    for (int32_t j = 0; j < P.eqRows; ++j) solveWithFactor(P, P.eqDense + n * static_cast<size_t>(j), 1);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, P.eqRows, P.eqRows, P.nSys, 1.0, P.eqDense, P.nSys,
                P.eqDense, P.nSys, 0.0, P.gram.a, P.eqRows);
    const double tol = b.qr.rankTol > 0.0 ? b.qr.rankTol : kGramRankTol;
    return denseQRStoreFactor(ctx, &P.gram, P.eqRows, P.eqRows, tol) >= 0;
}

}  // namespace

void freeCgPreconditioner(CgPreconditioner* P) {
    for (int32_t** a : {&P->eqBarrierRow, &P->eqRow, &P->eqCol, &P->slackBarrierRow, &P->slackRow, &P->slackCol,
                        &P->wwRows, &P->wwCols, &P->hessRows, &P->hessCols, &P->mergedRows, &P->mergedCols,
                        &P->offRow, &P->lRow, &P->factorIwork})
        freeArray(a);
    for (int64_t** a : {&P->eqJacPos, &P->slackJacPos, &P->wRowStart, &P->wCol, &P->wEntry, &P->hessEntry,
                        &P->mergedSlot, &P->colStart, &P->lColStart})
        freeArray(a);
    for (double** a : {&P->eqValues, &P->slackB, &P->wValues, &P->wwValues, &P->hessValues, &P->mergedValues,
                       &P->diag, &P->offValues, &P->lValues, &P->lDiag, &P->factorWork1, &P->factorWork2,
                       &P->eqDense, &P->eqSaved, &P->eqT})
        freeArray(a);
    denseQRStoreFree(&P->gram);
    *P = CgPreconditioner{};
}

void denseQRSolve(TX_context* ctx, double* v) {
    CgPreconditioner& P = stateOf(ctx).precond;
    qrMinNormSolve(ctx, P.eqRows, P.eqRows, P.gram.rank, P.gram.a, P.gram.q, P.eqRows, P.gram.invPerm, v, v);
}

void applyCgPreconditioner(TX_context* ctx, const double* r, double* g, double* y) {
    BarrierState& b = stateOf(ctx);
    CgPreconditioner& P = b.precond;
    const int32_t n = P.nSys;
    double* gx = g;
    double* gs = g + n;

    // z = r_x + B' r_s: the slack part folded into the variables.
    coordMatTransVec(ctx, 0, n, P.slackRows, P.slackNnz, P.slackB, P.slackRow, P.slackCol, r + n, gx);
    for (int32_t j = 0; j < n; ++j) gx[j] += r[j];
    solveWithFactor(P, gx, 1);
    if (P.densePart) std::copy(gx, gx + n, P.eqSaved);
    solveWithFactor(P, gx, 2);

    std::fill(y, y + b.layout.mSys, 0.0);
    if (P.densePart) {
        // t = G+ C M^-1 z are C's multipliers; g_x = L'^-1 (L^-1 z - (L^-1 C') t).
        coordMatVec(ctx, 0, n, P.eqRows, P.eqNnz, P.eqValues, P.eqRow, P.eqCol, gx, P.eqT);
        denseQRSolve(ctx, P.eqT);
        blasDgemv(ctx, kBlasTrans, P.eqRows, n, -1.0, P.eqDense, P.eqRows, n, P.eqT, 1, 1.0, P.eqSaved, 1);
        std::copy(P.eqSaved, P.eqSaved + n, gx);
        solveWithFactor(P, gx, 2);
        for (int32_t i = 0; i < P.eqRows; ++i) y[P.eqBarrierRow[i]] = P.eqT[i];
    }
    coordMatVec(ctx, 0, n, P.slackRows, P.slackNnz, P.slackB, P.slackRow, P.slackCol, gx, gs);
}

namespace barrier_body {

int precondSetup(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    CgPreconditioner& P = b.precond;
    freeCgPreconditioner(&P);
    b.precondReady = 0;
    // A model with cones never takes a CG step (the loop restarts without
    // them), and the slack split below assumes slacks right after nSys.
    if (L.coneEntries > 0) return 0;
    P.nSys = L.nSys;
    P.memory = ctx->options.cg_pmem;

    classifyJacobian(ctx, b, P);
    const int rc = slackBlockProduct(ctx, P);
    if (rc != 0) return rc;
    sortedHessianPattern(ctx, b, P);
    mergedLayout(ctx, P);
    allocateFactor(ctx, P);
    allocateDensePart(ctx, P);
    P.built = 1;
    return 0;
}

void precondProjection(TX_context* ctx) {
    BarrierState& b = stateOf(ctx);
    CgPreconditioner& P = b.precond;
    if (b.precondReady) return;
    if (!P.built || !P.factorFits) {
        b.precondDisabled = 1;
        return;
    }
    const BarrierLayout& L = b.layout;
    const double* a = b.jac.values;
    const double* s = b.x + L.nSys;  // slack k of the slack rows

    for (int64_t k = 0; k < P.slackNnz; ++k) P.slackB[k] = a[P.slackJacPos[k]] / s[P.slackRow[k]];
    for (int64_t q = 0; q < P.slackNnz; ++q) {
        const int64_t k = P.wEntry[q];
        const int32_t row = P.slackRow[k];
        // A multiplier that is not positive counts as 2^-52, as in the slack weights.
        const double l = b.lambda[P.slackBarrierRow[row]];
        P.wValues[q] = std::sqrt((l > 0.0 ? l : kUnitRoundoff) / s[row]) * a[P.slackJacPos[k]];
    }
    for (int64_t k = 0; k < P.eqNnz; ++k) P.eqValues[k] = a[P.eqJacPos[k]];
    sparseATA(ctx, kAtaValues, P.slackRows, P.nSys, P.slackNnz, P.wValues, P.wRowStart, P.wCol, nullptr, nullptr,
              P.wwValues);
    for (int64_t k = 0; k < P.hessNnz; ++k) P.hessValues[k] = b.hessValues[P.hessEntry[k]];
    mergeCoordPatterns(ctx, kMergeValues, P.nSys, P.hessNnz, P.hessRows, P.hessCols, P.hessValues, P.wwNnz,
                       P.wwRows, P.wwCols, P.wwValues, P.mergedNnz, nullptr, nullptr, P.mergedValues);

    std::fill(P.diag, P.diag + P.nSys, 0.0);
    for (int64_t k = 0; k < P.mergedNnz; ++k) {
        const int64_t slot = P.mergedSlot[k];
        if (slot < 0)
            P.diag[-1 - slot] = P.mergedValues[k];
        else
            P.offValues[slot] = P.mergedValues[k];
    }

    P.shift = 0.0;
    std::fill(P.factorWork1, P.factorWork1 + P.nSys, 0.0);
    std::fill(P.factorWork2, P.factorWork2 + P.nSys, 0.0);
    const int rc = incompleteCholeskyFactor(&P.nSys, &P.offDiagCount, P.offValues, P.diag, P.colStart, P.offRow,
                                            P.lValues, P.lDiag, P.lColStart, P.lRow, &P.memory, &P.shift,
                                            P.factorIwork, P.factorWork1, P.factorWork2);
    if (rc != 0 || (P.densePart && !factorDensePart(ctx, b, P))) {
        b.precondDisabled = 1;
        return;
    }
    b.precondReady = 1;
}

}  // namespace barrier_body
