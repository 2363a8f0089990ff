// The records of the two systems and the arrays their patterns live in.
#include <algorithm>
#include <limits>

#include "core/guard.h"
#include "linalg/linsys/linsys.h"
#include "linalg/linsys/linsys_internal.h"

// Creates, sizes and releases the memory behind the two linear systems, and reads their stored
// patterns back as row and column pairs. The records must exist before anything is sized, and dim,
// nnz and code must be set in a record first, because the solver code decides which index arrays
// get a length. storageTriplets then reads the pattern in the form that same code selected.
// Teardown runs in the opposite order, arrays before the records that hold their pointers.
void ensureLinearSystems(TX_context* ctx) {
    // A record is allocated while its pointer is null, so a repeated call keeps existing records
    // and the arrays they own.
    if (!ctx->augSystem) resizeByteArray(ctx, &ctx->augSystem, sizeof(AugSystem));
    if (!ctx->kktSystem) resizeByteArray(ctx, &ctx->kktSystem, sizeof(KKTSystem));
    if (!ctx->linsysShared) resizeByteArray(ctx, &ctx->linsysShared, sizeof(LinsysShared));
}

// An index array the code does not use is sized to 0. With dim 3, nnz 5 and kSolverMa97, colIndex
// gets 5, rowStart32 and rowStart 4, order 3, and rowIndex 0.
void resizePatternArrays(TX_context* ctx, LinearSystem* sys) {
    if (sys->dim < 0 || sys->nnz < 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    const int64_t dim = sys->dim;
    const int64_t nnz = sys->nnz;
    const int32_t code = sys->code;
    const bool wide = code == kSolverPardiso;
    const bool triplets = code == kSolverMa27 || code == kSolverMa57;
    const bool columns32 = code == kSolverMa97 || code == kSolverMa86;
    sizeExactly(ctx, &sys->colIndex64, wide ? nnz : 0);
    sizeExactly(ctx, &sys->sortPerm, wide ? nnz : 0);
    sizeExactly(ctx, &sys->colIndex, wide ? 0 : nnz);
    sizeExactly(ctx, &sys->rowIndex, triplets ? nnz : 0);
    sizeExactly(ctx, &sys->rowStart32, columns32 ? dim + 1 : 0);
    sizeExactly(ctx, &sys->order, columns32 ? dim : 0);
    sizeExactly(ctx, &sys->rowFill, dim);
    sizeExactly(ctx, &sys->rowStart, dim + 1);
    sizeExactly(ctx, &sys->values, nnz);
}

// diagPos follows nFull, which the caller passes separately from the record's own dim.
void resizePatternArrays(TX_context* ctx, KKTSystem* kkt, int32_t nFull) {
    resizePatternArrays(ctx, static_cast<LinearSystem*>(kkt));
    sizeExactly(ctx, &kkt->diagPos, nFull);
}

// rows and cols must each have room for nnz entries; both come back 1-based.
void storageTriplets(TX_context* ctx, const LinearSystem& sys, int32_t* rows, int32_t* cols) {
    const int64_t nnz = sys.nnz;
    switch (sys.code) {
        case kSolverMa27:
        case kSolverMa57:
            std::copy(sys.rowIndex, sys.rowIndex + nnz, rows);
            std::copy(sys.colIndex, sys.colIndex + nnz, cols);
            return;
        case kSolverPardiso:
        case kSolverMa97:
        case kSolverMa86:
            // rowStart is 1-based, hence the -1 on both bounds: {1, 3, 4} gives rows 1, 1, 2. An
            // empty row has equal bounds and writes nothing.
            for (int32_t r = 0; r < sys.dim; ++r)
                for (int64_t p = sys.rowStart[r] - 1; p < sys.rowStart[r + 1] - 1; ++p) rows[p] = r + 1;
            if (sys.code != kSolverPardiso) {
                std::copy(sys.colIndex, sys.colIndex + nnz, cols);
                return;
            }
            for (int64_t p = 0; p < nnz; ++p) {
                // Columns are at most dim, so narrowing fails only on a corrupted pattern.
                if (sys.colIndex64[p] < 1 || sys.colIndex64[p] > std::numeric_limits<int32_t>::max())
                    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
                cols[p] = static_cast<int32_t>(sys.colIndex64[p]);
            }
            return;
        default: abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    }
}

namespace {

// Also covers arrays that resizePatternArrays does not size, such as the elimination and hsl ones.
// An array added to LinearSystem has to be released here too.
void freeShared(LinearSystem* s) {
    freeArray(&s->colIndex);
    freeArray(&s->rowIndex);
    freeArray(&s->rowFill);
    freeArray(&s->colIndex64);
    freeArray(&s->rowStart);
    freeArray(&s->sortPerm);
    freeArray(&s->values);
    freeArray(&s->elimScale);
    freeArray(&s->elimRhs);
    freeArray(&s->hsl.keep);
    freeArray(&s->hsl.work);
    freeArray(&s->hsl.ifact);
    freeArray(&s->hsl.fact);
    freeArray(&s->order);
    freeArray(&s->trialOrder[0]);
    freeArray(&s->trialOrder[1]);
    freeArray(&s->rowStart32);
}

}  // namespace

void freeSystemArrays(AugSystem* aug) { freeShared(aug); }

void freeSystemArrays(KKTSystem* kkt) {
    freeShared(kkt);
    freeArray(&kkt->diagPos);
    freeArray(&kkt->rowRegularization);
    freeArray(&kkt->mergedRowStart);
    freeArray(&kkt->mergedCol);
    freeArray(&kkt->mergedLacksDiag);
}

// The array pointers live inside the records, so freeing a record first would lose them. The tests
// cover records that were not allocated.
void freeLinearSystemRecords(TX_context* ctx) {
    if (ctx->augSystem) freeSystemArrays(ctx->augSystem);
    if (ctx->kktSystem) freeSystemArrays(ctx->kktSystem);
    freeArray(&ctx->augSystem);
    freeArray(&ctx->kktSystem);
    freeArray(&ctx->linsysShared);
}
