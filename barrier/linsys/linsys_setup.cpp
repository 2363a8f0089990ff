// Pattern construction of the AUG and KKT systems: count each row by walking
// the pattern, form the row starts, walk again to place the column indices.
#include <algorithm>
#include <limits>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "linalg/sparse.h"
#include "linalg/sparse_internal.h"

SystemShape barrierSystemShape(const TX_context* ctx) {
    const BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    SystemShape s{};
    s.nSys = L.nSys;
    s.eqRows = L.eqRows();
    s.ineqRows = L.ineqRows;
    s.coneRows = L.coneRows();
    s.l2Rows = L.l2Rows();
    s.fixedRows = L.fixedRows();
    s.boundRows = L.boundRows();
    s.hessopt = ctx->effectiveHessopt;

    s.jacNnz = L.jacNnz;
    s.jacRows = b.jac.rowIndex;
    s.jacCols = b.jac.colIndex;

    const IneqElimination& e = b.elim;
    s.eliminated = e.eliminated;
    s.shift = e.shift;
    s.nElimRows = e.nElimRows;
    s.nElimNnz = e.nElimNnz;
    s.ataNnz = e.ataNnz;
    s.ataDiag = e.ataDiag;
    s.ataRows = e.ataRows;
    s.ataCols = e.ataCols;
    s.mergedNnz = e.mergedHessNnz;
    s.mergedDiag = e.mergedHessDiag;

    s.hessNnz = b.hessNnz;
    s.hessRows = b.hessRows;
    s.hessCols = b.hessCols;
    s.hessLacksDiag = b.hessLacksDiag;

    s.compCount = b.compPairCount;
    s.compFirst = b.compFirst;
    s.compSecond = b.compSecond;
    s.compHessPos = b.compHessPos;

    s.nCones = L.nCones();
    s.coneSize = b.cones.coneSize;
    s.coneLowRank = b.cones.coneBlocksExpanded;
    return s;
}

void mergedHessianCounts(TX_context* ctx, const SystemShape& s, int64_t* merged, int64_t* mergedDiag) {
    countMergedNnz(ctx, s.nSys, s.hessNnz, s.hessRows, s.hessCols, s.ataNnz, s.ataRows, s.ataCols, merged);
    TrackedArray<int8_t> hasDiag(ctx, static_cast<size_t>(s.nSys));
    int64_t diag = 0;
    auto mark = [&](int32_t r, int32_t c) {
        if (r == c && !hasDiag[r]) {
            hasDiag[r] = 1;
            ++diag;
        }
    };
    for (int64_t k = 0; k < s.hessNnz; ++k) mark(s.hessRows[k], s.hessCols[k]);
    for (int64_t k = 0; k < s.ataNnz; ++k) mark(s.ataRows[k], s.ataCols[k]);
    *mergedDiag = diag;
}

namespace {

// Code 6 takes every row in nondecreasing column order; sortPerm keeps, for each
// sorted position, where the entry stood in its row before, so the assemblies can
// write values in pattern order and permute them afterwards. A stable sort of the
// row gives the order a counting sort over the column keys would, without
// clearing dim counters for every unsorted row.
void sortRowsByColumn(TX_context* ctx, LinearSystem& sys) {
    int64_t longest = 0;
    for (int32_t r = 0; r < sys.dim; ++r) longest = std::max(longest, sys.rowStart[r + 1] - sys.rowStart[r]);
    TrackedArray<int64_t> keys(ctx, static_cast<size_t>(longest));
    TrackedArray<int64_t> perm(ctx, static_cast<size_t>(longest));
    for (int32_t r = 0; r < sys.dim; ++r) {
        const int64_t first = sys.rowStart[r];
        const int64_t len = sys.rowStart[r + 1] - first;
        int64_t* cols = sys.colIndex64 + first;
        int64_t* place = sys.sortPerm + first;
        for (int64_t t = 0; t < len; ++t) place[t] = t;
        if (std::is_sorted(cols, cols + len)) continue;
        for (int64_t t = 0; t < len; ++t) {
            keys[t] = cols[t];
            perm[t] = t;
        }
        std::stable_sort(perm.data(), perm.data() + len, [&](int64_t a, int64_t b) { return keys[a] < keys[b]; });
        for (int64_t t = 0; t < len; ++t) {
            cols[t] = keys[perm[t]];
            place[t] = perm[t];
        }
    }
}

// Diagonal entries of the primal rows the KKT assembly adds to through diagPos.
bool recordsDiagonal(const PatternEntry& e) {
    switch (e.block) {
        case kBlockPrimalDiag:
        case kBlockCreatedDiag:
        case kBlockSlackRowDiag: return true;
        case kBlockHessian:
        case kBlockMergedHessian: return e.sub == 1;
        default: return false;
    }
}

// The shared steps of both set-ups. `walk(visit)` runs the system's walker.
template <class Walk>
void placePattern(TX_context* ctx, LinearSystem& sys, KKTSystem* kkt, int64_t diagPosLength, Walk&& walk) {
    const int32_t dim = sys.dim;
    const bool wide = sys.code == kSolverPardiso;
    const bool triplets = sys.code == kSolverMa27 || sys.code == kSolverMa57;
    if (dim < 0 || sys.nnz < 0 || !sys.rowStart || (dim > 0 && !sys.rowFill) ||
        (sys.nnz > 0 && (wide ? !sys.colIndex64 || !sys.sortPerm : !sys.colIndex)) ||
        (sys.nnz > 0 && triplets && !sys.rowIndex && !sys.rowStart32))
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);

    // Counting first proves that the walk fits the arrays sized for it.
    std::fill(sys.rowFill, sys.rowFill + dim, 0);
    int64_t total = 0;
    bool outside = false;
    walk([&](const PatternEntry& e) {
        if (e.row < 0 || e.row >= dim || e.col < e.row || e.col >= dim) {
            outside = true;
            return;
        }
        ++sys.rowFill[e.row];
        ++total;
    });
    if (outside || total != sys.nnz) abandonCall(ctx, TX_RC_INTERNAL_ERROR);

    sys.rowStart[0] = 0;
    for (int32_t r = 0; r < dim; ++r) sys.rowStart[r + 1] = sys.rowStart[r] + sys.rowFill[r];
    std::fill(sys.rowFill, sys.rowFill + dim, 0);
    if (kkt && kkt->diagPos) std::fill(kkt->diagPos, kkt->diagPos + diagPosLength, int64_t{-1});

    RowPlacer placer{sys.rowStart, sys.rowFill, 0};
    walk([&](const PatternEntry& e) {
        const int64_t p = placer.next(e.row);
        if (wide)
            sys.colIndex64[p] = int64_t{e.col} + 1;
        else
            sys.colIndex[p] = e.col + 1;
        if (triplets && sys.rowIndex) sys.rowIndex[p] = e.row + 1;
        if (kkt && kkt->diagPos && e.row < diagPosLength && recordsDiagonal(e) && kkt->diagPos[e.row] < 0)
            kkt->diagPos[e.row] = p;
    });

    if (wide) sortRowsByColumn(ctx, sys);
    for (int32_t r = 0; r <= dim; ++r) ++sys.rowStart[r];
    if (sys.code == kSolverMa97 || sys.code == kSolverMa86 || (triplets && sys.rowStart32)) {
        // Codes 7 and 8 index with 32 bits throughout (the assemblies refresh
        // the copy); codes 4 and 5 hand their rows over by these starts.
        if (sys.rowStart[dim] > std::numeric_limits<int32_t>::max() || !sys.rowStart32)
            abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
        for (int32_t r = 0; r <= dim; ++r) sys.rowStart32[r] = static_cast<int32_t>(sys.rowStart[r]);
    }
}

// KKT form 3: the Hessian pattern and the coupling pairs merged without
// duplicates, kept row by row; a row whose merged entries lack the diagonal gets
// one created in front of them.
void buildMergedHessian(TX_context* ctx, KKTSystem& kkt, SystemShape& s) {
    const int32_t nSys = s.nSys;
    int64_t merged = 0;
    countMergedNnz(ctx, nSys, s.hessNnz, s.hessRows, s.hessCols, s.ataNnz, s.ataRows, s.ataCols, &merged);
    sizeExactly(ctx, &kkt.mergedCol, merged);
    sizeExactly(ctx, &kkt.mergedRowStart, int64_t{nSys} + 1);
    sizeExactly(ctx, &kkt.mergedLacksDiag, nSys);
    kkt.mergedNnz = merged;
    {
        TrackedArray<int32_t> rows(ctx, static_cast<size_t>(merged));
        mergeCoordPatterns(ctx, kMergePattern, nSys, s.hessNnz, s.hessRows, s.hessCols, nullptr, s.ataNnz, s.ataRows,
                           s.ataCols, nullptr, merged, rows.data(), kkt.mergedCol, nullptr);
        for (int64_t m = 0; m < merged; ++m) ++kkt.mergedRowStart[rows[m] + 1];
    }
    for (int32_t j = 0; j < nSys; ++j) kkt.mergedRowStart[j + 1] += kkt.mergedRowStart[j];
    int64_t diag = 0;
    for (int32_t j = 0; j < nSys; ++j) {
        bool has = false;
        for (int64_t m = kkt.mergedRowStart[j]; m < kkt.mergedRowStart[j + 1]; ++m) has = has || kkt.mergedCol[m] == j;
        kkt.mergedLacksDiag[j] = has ? 0 : 1;
        diag += has ? 1 : 0;
    }
    s.mergedNnz = merged;
    s.mergedDiag = diag;
    s.mergedRowStart = kkt.mergedRowStart;
    s.mergedCol = kkt.mergedCol;
    s.mergedLacksDiag = kkt.mergedLacksDiag;
}

// Codes 4 to 8: a new pattern drops the previous analysis of the system's
// factorisation object, which from now on follows the new words.
void handOverToSolver(LinearSystem& sys) {
    sys.parked = 0;
    if (sys.code < kSolverMa27 || sys.code > kSolverMa86) return;
    if (sys.solver)
        sys.solver->release();
    else
        sys.solver = ldlt::ldltCreate();
    ldlt::attachPersonality(*sys.solver, sys.words);
    // The system keeps its pattern until the next set-up and the values of
    // each factorisation until the next assembly, which is followed by a
    // factorisation before any solve: the solver reads both in place. The
    // inexact mode solves with the factors of earlier values, and tells a
    // change of the values from its own copy.
    sys.solver->readInPlace(true, !(sys.code == kSolverPardiso && sys.words.inexact));
}

void initHostRoutine(TX_context* ctx, const LinearSystem& sys, int32_t linsysID) {
    if (sys.code != kSolverHostRoutine) return;
    const int rc = invokeLinsolverCallback(ctx, linsysID, TX_LINSOLVER_PHASE_INIT, sys.dim, 0, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) linsolverCallbackFailure(ctx, linsysID, rc);
}

}  // namespace

void buildAugPattern(TX_context* ctx, AugSystem* aug, const SystemShape& s) {
    const int32_t form = aug->form;
    placePattern(ctx, *aug, nullptr, 0, [&](auto&& visit) { walkAugPattern(s, form, visit); });
    aug->patternReleased = 0;
}

void rebuildReleasedAugPattern(TX_context* ctx, AugSystem* aug) {
    if (!aug->patternReleased) return;
    // The walk that built them at the set-up, on the same shape and form:
    // the same arrays, so the analysis finds the same order again.
    resizePatternArrays(ctx, aug);
    buildAugPattern(ctx, aug, barrierSystemShape(ctx));
}

void buildKktPattern(TX_context* ctx, KKTSystem* kkt, SystemShape s) {
    const int32_t form = kkt->form;
    if (form == kFormIneqs && !s.lbfgs()) buildMergedHessian(ctx, *kkt, s);
    placePattern(ctx, *kkt, kkt, s.nFull(), [&](auto&& visit) { walkKktPattern(s, form, visit); });
}

void setupaug(TX_context* ctx) {
    AugSystem* aug = ctx->augSystem;
    if (!aug || !ctx->barrier) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    if (aug->code == kSolverDenseQr || aug->solvedThroughKkt) return;
    setSolverControls(ctx, aug, false, ctx->barrier->problemIsLpOrQp != 0);
    buildAugPattern(ctx, aug, barrierSystemShape(ctx));
    handOverToSolver(*aug);
    initHostRoutine(ctx, *aug, kLinsysAug);
}

void barrierKKTsetup(TX_context* ctx) {
    KKTSystem* kkt = ctx->kktSystem;
    if (!kkt || !ctx->barrier || !ctx->augSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    kkt->pivotFloor = 0.0;
    if (kkt->code == kSolverDenseQr) return;
    setSolverControls(ctx, kkt, true, ctx->barrier->problemIsLpOrQp != 0);
    buildKktPattern(ctx, kkt, barrierSystemShape(ctx));
    handOverToSolver(*kkt);
    // Standing in for the AUG system, the KKT system answers to the AUG's id.
    initHostRoutine(ctx, *kkt, ctx->augSystem->solvedThroughKkt ? kLinsysAug : kLinsysKkt);
}
