// The records of the two systems and the arrays their patterns live in.
#include <limits>

#include "core/guard.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_schur.h"
#include "barrier/linsys/linsys_internal.h"

// Creates, sizes and frees the storage of the two linear systems hung on the context. The solver
// code in a system decides which index arrays it gets, and systemPattern makes the same choice
// again when it describes them to the factorisation, so the two must change together. The
// augmented and the KKT record share one base and its helpers; the KKT record owns further arrays.
// At the end a record's contents go before the record, because the pointers to them live inside
// it.
void ensureLinearSystems(TX_context* ctx) {
    if (!ctx->augSystem) resizeByteArray(ctx, &ctx->augSystem, sizeof(AugSystem));
    if (!ctx->kktSystem) resizeByteArray(ctx, &ctx->kktSystem, sizeof(KKTSystem));
}

void resizePatternArrays(TX_context* ctx, LinearSystem* sys) {
    // Checked before the counts are used as array lengths or in dim + 1.
    if (sys->dim < 0 || sys->nnz < 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    const int64_t dim = sys->dim;
    const int64_t nnz = sys->nnz;
    const int32_t code = sys->code;
    const bool wide = code == kSolverPardiso;
    const bool triplets = code == kSolverMa27 || code == kSolverMa57;
    const bool columns32 = code == kSolverMa97 || code == kSolverMa86;
    // Codes 4 and 5 describe their triplets to the solver by 32-bit row
    // starts, a few bytes a row instead of a row index an entry; only
    // starts beyond 32 bits need the row indices.
    const bool rowIndices = triplets && nnz >= std::numeric_limits<int32_t>::max();
    sizeExactly(ctx, &sys->colIndex64, wide ? nnz : 0);
    sizeExactly(ctx, &sys->sortPerm, wide ? nnz : 0);
    sizeExactly(ctx, &sys->colIndex, wide ? 0 : nnz);
    // systemPattern tells the two triplet layouts apart by whether this pointer is null, so a
    // length of 0 has to leave it null.
    sizeExactly(ctx, &sys->rowIndex, rowIndices ? nnz : 0);
    // One start a row plus the end of the last row, hence dim + 1. With 2147483646 entries the
    // starts are still used; from 2147483647 the row indices replace them.
    sizeExactly(ctx, &sys->rowStart32, columns32 || (triplets && !rowIndices) ? dim + 1 : 0);
    sizeExactly(ctx, &sys->order, columns32 ? dim : 0);
    sizeExactly(ctx, &sys->rowFill, dim);
    sizeExactly(ctx, &sys->rowStart, dim + 1);
    // The first assembly allocates the values: until then the other
    // system's factorisation may be running.
    freeArray(&sys->values);
}

void resizePatternArrays(TX_context* ctx, KKTSystem* kkt, int32_t nFull) {
    resizePatternArrays(ctx, static_cast<LinearSystem*>(kkt));
    // Sized by nFull, which is passed separately and need not equal dim.
    sizeExactly(ctx, &kkt->diagPos, nFull);
}

// Expects arrays sized by resizePatternArrays under the same code; a changed code needs a resize
// first.
ldlt::LdltPattern systemPattern(const LinearSystem& sys) {
    switch (sys.code) {
        case kSolverMa27:
        case kSolverMa57:
            if (sys.rowIndex) return ldlt::LdltPattern::triplets(sys.dim, sys.nnz, sys.rowIndex, sys.colIndex);
            return ldlt::LdltPattern::rows32(sys.dim, sys.rowStart32, sys.colIndex);
        case kSolverPardiso: return ldlt::LdltPattern::rows64(sys.dim, sys.rowStart, sys.colIndex64);
        default: return ldlt::LdltPattern::rows32(sys.dim, sys.rowStart32, sys.colIndex);
    }
}

// Leaves order and elimScale in place; freeShared adds them for a full release.
void freeValuesAndPattern(LinearSystem* s) {
    freeArray(&s->values);
    freeArray(&s->colIndex);
    freeArray(&s->rowIndex);
    freeArray(&s->colIndex64);
    freeArray(&s->sortPerm);
    freeArray(&s->rowFill);
    freeArray(&s->rowStart);
    freeArray(&s->rowStart32);
}

namespace {

void freeShared(LinearSystem* s) {
    freeValuesAndPattern(s);
    freeArray(&s->elimScale);
    freeArray(&s->order);
}

}  // namespace

void freeSystemArrays(AugSystem* aug) { freeShared(aug); }

void freeSystemArrays(KKTSystem* kkt) {
    freeShared(kkt);
    // Needs the record itself, so it runs while the record still exists.
    releaseRowSchur(kkt);
    freeArray(&kkt->diagPos);
    freeArray(&kkt->rowRegularization);
    freeArray(&kkt->mergedRowStart);
    freeArray(&kkt->mergedCol);
    freeArray(&kkt->mergedLacksDiag);
}

// Separate from the arrays: freeing a system's arrays does not drop its solver.
void releaseSystemSolver(LinearSystem* sys) { ldlt::ldltFree(&sys->solver); }

void freeLinearSystemRecords(TX_context* ctx) {
    if (ctx->augSystem) {
        freeSystemArrays(ctx->augSystem);
        releaseSystemSolver(ctx->augSystem);
    }
    if (ctx->kktSystem) {
        freeSystemArrays(ctx->kktSystem);
        releaseSystemSolver(ctx->kktSystem);
        // freeSystemArrays leaves the dense QR store and the reduced Hessian factor alone; they go
        // only here, with the record.
        denseQRStoreFree(&ctx->kktSystem->denseQr);
        freeArray(&ctx->kktSystem->reducedHessFactor);
    }
    freeArray(&ctx->augSystem);
    freeArray(&ctx->kktSystem);
}
