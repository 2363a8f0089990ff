/*
 * Sizes, carves and releases the memory behind the active-set state held in the context. Arrays of
 * equal length share one block, and a single visitor lists each array with its length, so growth
 * and release walk the same list. A solve first ensures the record exists, then fills in its
 * sizes, mode flags and linear-solver selector, and then calls allocActsetWork, which grows only
 * the lengths that are too short. Release runs the other way: the LP solver, the linear systems,
 * the remaining arrays and last the record that points to them.
 */
#include "activeset/activeset_state.h"

#include <algorithm>
#include <cstddef>

#include "activeset/activeset_internal.h"
#include "core/memory.h"
#include "core/services.h"

namespace {

// Every tracked array of the state with the length it is sized by: one list
// serves the growth and both releases.
template <class Visit>
void forEachWorkArray(ActiveSetState& s, Visit&& visit) {
    // An array missing from this list would get no memory in allocActsetWork and keep a stale
    // pointer after a release. The visit order also fixes each array's place within its block.
    for (double** a : {&s.gradient, &s.x, &s.xTrial, &s.xSaved, &s.cauchyStep, &s.normalStep, &s.eqpStep,
                       &s.eqpDirection, &s.fullStep, &s.socStep, &s.modelGradient, &s.eqpGradient,
                       &s.wsRowSquaredNorms, &s.cgFirstIterate, &s.cgHv, &s.cgResidual, &s.cgProjected,
                       &s.cgDirection, &s.cgMultipliers})
        visit(a, kLenN);
    for (int32_t** a : {&s.columnFill, &s.ws.boundSide, &s.lpSideFlag, &s.hessLacksDiag, &s.blockingBound})
        visit(a, kLenN);
    visit(&s.rowJacColumnStart, kLenNPlus1);
    visit(&s.rowOfConstraint, kLenM);
    visit(&s.conSaved, kLenM);
    visit(&s.conCurrent, kLenM);
    for (double** a : {&s.lambdaSaved, &s.userMultipliers, &s.unsubstitutedMultipliers, &s.lpUserMultipliers})
        visit(a, kLenMPlusN);
    for (double** a : {&s.rowValue, &s.rowValueTrial, &s.rowNorm, &s.lpRowLower, &s.lpRowUpper, &s.lpRowDuals})
        visit(a, kLenRows);
    for (int32_t** a : {&s.constraintOfRow, &s.rowEntryCount, &s.ws.rowPosition}) visit(a, kLenRows);
    visit(&s.rowMultipliers, kLenNPlusRows);
    visit(&s.eqpMultipliers, kLenNPlusRows);
    visit(&s.rowJacRows, kLenRowJac);
    visit(&s.rowJacCols, kLenRowJac);
    visit(&s.rowJacValues, kLenRowJac);
    visit(&s.wsJacRows, kLenRowJacPlusN);
    visit(&s.wsJacCols, kLenRowJacPlusN);
    visit(&s.wsJacValues, kLenRowJacPlusN);
    for (double** a : {&s.lpColumnLower, &s.lpColumnUpper, &s.lpObjective, &s.lpReducedCosts}) visit(a, kLenLpColumns);
    visit(&s.lpColumnStarts, kLenLpColumnsPlus1);
    visit(&s.lpRowIndex, kLenLpNonzeros);
    visit(&s.lpColumnIndex, kLenLpNonzeros);
    visit(&s.lpValues, kLenLpNonzeros);
    for (double** a : {&s.lpStep, &s.savedLpStep, &s.bestLpStep}) visit(a, kLenLpStep);
    for (int32_t** a : {&s.lpBasisStatus, &s.savedLpBasis, &s.bestLpBasis}) visit(a, kLenLpBasis);
    for (double** a : {&s.work1, &s.work2, &s.work3}) visit(a, kLenWork);
    // Shares a block with the double arrays above. Offsets are counted in bytes, so element types
    // can mix within one length.
    visit(&s.iwork, kLenWork);
    visit(&s.incumbentX, kLenIncumbentN);
    visit(&s.incumbentC, kLenIncumbentM);

    visit(&s.aug.rowIndex, kLenAugCoords);
    visit(&s.aug.colIndex, kLenAugCoords);
    visit(&s.aug.values, kLenAugValues);
    visit(&s.aug.colIndex64, kLenAugColumns64);
    visit(&s.kkt.rowIndex, kLenKktCoords);
    visit(&s.kkt.colIndex, kLenKktCoords);
    visit(&s.kkt.values, kLenKktValues);
    visit(&s.kkt.colIndex64, kLenKktColumns64);
    visit(&s.aug.rowStart, kLenRowStarts64);
    visit(&s.kkt.rowStart, kLenRowStarts64);
}

// Frees the arrays whose length passes `which`, and forgets what they held.
template <class Which>
void freeWorkArrays(ActiveSetState& s, Which which) {
    // The arrays own no memory themselves: their pointers are cleared here, and the shared block
    // is freed once below.
    forEachWorkArray(s, [&](auto** slot, ActsetLength length) {
        if (which(length)) *slot = nullptr;
    });
    for (int32_t k = 0; k < kActsetLengths; ++k)
        if (which(static_cast<ActsetLength>(k))) {
            freeArray(&s.lengthBlock[k]);
            // A held length of zero makes the next allocActsetWork grow this length again for any
            // non-zero need.
            s.lengthHeld[k] = 0;
        }
    s.sizes.valid = 0;
}

// Each array starts at a 64-byte offset of its block.
constexpr size_t kArrayAlignment = 64;

// Rounds an array's byte size up to a multiple of 64: five int32_t take 20 bytes, (20 + 63) / 64 =
// 1, so 64 bytes; 128 bytes stay 128 and zero stays zero. Both the product and the sum go through
// the checked helpers.
size_t alignedBytes(TX_context* ctx, int64_t count, size_t elementSize) {
    const size_t bytes = checkedSizeProduct(ctx, static_cast<size_t>(count), elementSize);
    return checkedSizeSum(ctx, bytes, kArrayAlignment - 1) / kArrayAlignment * kArrayAlignment;
}

// Relies on the enum's order: every length from kFirstSystemLength on belongs to the linear
// systems. A new length must be added on the proper side of that boundary.
bool systemLength(ActsetLength length) { return length >= kFirstSystemLength; }

bool coordinateSelector(int32_t selector) {
    return selector == kActsetMa27Default || selector == kActsetMa27 || selector == kActsetMa57;
}

// Elements each length needs for the current sizes and selector; 0 for the
// arrays the selector and the method do without.
void lengthsNeeded(const ActiveSetState& s, int64_t need[kActsetLengths]) {
    const ActiveSetSizes& z = s.sizes;
    // Widened to 64 bits before the sums below, so that n + R or m + n cannot wrap as a 32-bit
    // int.
    const int64_t n = z.n, m = z.m, R = z.rowCount;
    const int64_t lpColumns = z.lpColumnCapacity;
    const int32_t selector = s.actsetLinsolver;
    const bool coordinates = coordinateSelector(selector);
    const bool compressed = selector == kActsetPardiso;
    need[kLenN] = n;
    need[kLenNPlus1] = n + 1;
    need[kLenM] = m;
    need[kLenMPlusN] = m + n;
    need[kLenRows] = R;
    need[kLenNPlusRows] = n + R;
    need[kLenRowJac] = z.rowJacobianNonzeros;
    need[kLenRowJacPlusN] = z.rowJacobianNonzeros + n;
    need[kLenLpColumns] = lpColumns;
    need[kLenLpColumnsPlus1] = lpColumns + 1;
    need[kLenLpNonzeros] = z.lpNonzeroCapacity;
    // With n = 3, one equality row and two inequality rows, lpColumns is 3 + 2 + 2 = 7 and R is 3,
    // which gives 11 step entries and 10 basis entries.
    need[kLenLpStep] = lpColumns + R + 1;
    need[kLenLpBasis] = lpColumns + R;
    need[kLenWork] = z.workLength;
    need[kLenIncumbentN] = s.misqpMode ? n : 0;
    need[kLenIncumbentM] = s.misqpMode ? m : 0;
    // Coordinate selectors store 32-bit row and column indices; the compressed one stores 64-bit
    // columns plus row starts. Both use the values array, hence its wider condition.
    need[kLenAugCoords] = coordinates ? z.augCapacity : 0;
    need[kLenAugValues] = coordinates || compressed ? z.augCapacity : 0;
    need[kLenAugColumns64] = compressed ? z.augCapacity : 0;
    // The dense-QR selector factorises its KKT system densely, from coordinates.
    const bool kktCoordinates = coordinates || selector == kActsetDenseQr;
    need[kLenKktCoords] = kktCoordinates && s.sqp ? z.kktCapacity : 0;
    need[kLenKktValues] = (kktCoordinates || compressed) && s.sqp ? z.kktCapacity : 0;
    need[kLenKktColumns64] = compressed ? z.kktCapacity : 0;
    need[kLenRowStarts64] = compressed ? n + std::max(n, R) + 1 : 0;
}

}  // namespace

ActiveSetState* ensureActiveSetState(TX_context* ctx) {
    if (!ctx->activeSet) resizeByteArray(ctx, &ctx->activeSet, sizeof(ActiveSetState));
    return ctx->activeSet;
}

// Needs an existing record whose sizes, selector and mode flags are already set, since the lengths
// are derived from them.
void allocActsetWork(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    int64_t need[kActsetLengths];
    lengthsNeeded(s, need);
    // A length about to grow holds nothing until all of its arrays have grown:
    // a failure half-way then makes the next call grow them all again.
    bool grows[kActsetLengths];
    for (int32_t k = 0; k < kActsetLengths; ++k) {
        // Growth is per length: holding 10 with a need of 12 replaces every array of that length
        // and loses its contents, while a need of 8 leaves all of them untouched, old values
        // included.
        grows[k] = need[k] > s.lengthHeld[k];
        if (grows[k]) s.lengthHeld[k] = 0;
    }
    s.sizes.valid = 0;
    size_t bytes[kActsetLengths] = {};
    // First pass: adds up each growing block's bytes and drops the pointers into the old block
    // before it is freed.
    forEachWorkArray(s, [&](auto** slot, ActsetLength length) {
        if (!grows[length]) return;
        *slot = nullptr;
        bytes[length] = checkedSizeSum(ctx, bytes[length], alignedBytes(ctx, need[length], sizeof(**slot)));
    });
    for (int32_t k = 0; k < kActsetLengths; ++k) {
        if (!grows[k]) continue;
        // Freed before the new request, so old contents are not carried over and the two blocks
        // need not exist together.
        freeArray(&s.lengthBlock[k]);
        resizeByteArray(ctx, &s.lengthBlock[k], bytes[k]);
    }
    // Zero-filled, as arrays of their own were.
    size_t used[kActsetLengths] = {};
    // Second pass: hands out consecutive slices. It must visit the same arrays with the same
    // rounding as the first pass, or the slices would overrun the block. With n = 5, a double
    // array takes 64 bytes, so the next one starts at offset 64.
    forEachWorkArray(s, [&](auto** slot, ActsetLength length) {
        if (!grows[length]) return;
        using T = std::remove_reference_t<decltype(**slot)>;
        *slot = reinterpret_cast<T*>(static_cast<char*>(s.lengthBlock[length]) + used[length]);
        used[length] += alignedBytes(ctx, need[length], sizeof(T));
    });
    for (int32_t k = 0; k < kActsetLengths; ++k)
        if (grows[k]) s.lengthHeld[k] = need[k];

    if (s.actsetLinsolver == kActsetDenseQr) {
        // Each dimension keeps the larger of held and needed: a 10 by 20 store asked for 15 by 12
        // becomes 15 by 20.
        const int32_t rows = std::max(s.qrRowsHeld, s.sizes.n);
        const int32_t cols = std::max<int32_t>(s.qrColsHeld, static_cast<int32_t>(s.sizes.qrMaxDim));
        if (rows > s.qrRowsHeld || cols > s.qrColsHeld) {
            // Cleared first so that an allocation that fails does not leave the old dimensions
            // recorded as available.
            s.qrRowsHeld = s.qrColsHeld = 0;
            denseQRStoreAllocate(ctx, &s.qr, rows, cols);
            s.qrRowsHeld = rows;
            s.qrColsHeld = cols;
        }
    }
    s.sizes.valid = 1;
}

void freeActiveSetWorkArrays(TX_context* ctx) {
    if (!ctx->activeSet) return;
    // Leaves the linear systems' storage and factorisations in place, but the sizes still become
    // invalid, so allocActsetWork must run before the arrays are used again.
    freeWorkArrays(*ctx->activeSet, [](ActsetLength length) { return !systemLength(length); });
}

void releaseActiveSetSystems(TX_context* ctx) {
    if (!ctx->activeSet) return;
    ActiveSetState& s = *ctx->activeSet;
    freeWorkArrays(s, systemLength);
    // The factorisations and the QR store live outside the length blocks and need their own
    // release.
    ldlt::ldltFree(&s.aug.solver);
    ldlt::ldltFree(&s.kkt.solver);
    denseQRStoreFree(&s.qr);
    s.qrRowsHeld = s.qrColsHeld = 0;
}

void freeActiveSetState(TX_context* ctx) {
    if (!ctx->activeSet) return;
    releaseActiveSetLpSolver(ctx);
    releaseActiveSetSystems(ctx);
    freeActiveSetWorkArrays(ctx);
    // Goes last, because the calls above reach their pointers through this record.
    freeArray(&ctx->activeSet);
}
