// Sizing of both systems for their form, and the paths that rebuild a system
// in another form or release it.
#include <algorithm>
#include <limits>

#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"

namespace {

constexpr int32_t kDirectAlgorithm = 1;

// Work sizes of codes 4 and 5, one rule for both systems.
TripletWorkSizes tripletWorkSizes(int32_t code, int64_t dim, int64_t nnz) {
    TripletWorkSizes w{};
    if (code != kSolverMa27 && code != kSolverMa57) return w;
    const int64_t g = 2 * nnz + 3 * dim + 1;
    w.keepLength = code == kSolverMa27 ? 3 * dim : 2 * nnz + 6 * dim + 42;
    w.workLength = code == kSolverMa27 ? 2 * dim : 5 * dim;
    w.ifactLength = std::max<int64_t>(g + g / 2, 100000);
    w.factLength = std::max<int64_t>(g, 100000);
    return w;
}

// Length of elimScale: the bound rows in form 2, the rows after the
// equalities in form 3.
int64_t eliminationLength(const SystemShape& s, int32_t form) {
    if (form == kFormBounds) return s.boundRows;
    if (form == kFormIneqs) return int64_t{s.mSys()} - s.eqRows;
    return 0;
}

// Takes the sizes of a form; a dimension beyond 32 bits, which only sizes from
// a huge model reach, is out of memory.
void applySize(TX_context* ctx, LinearSystem& sys, const SystemSize& z) {
    if (z.dim > std::numeric_limits<int32_t>::max() || z.dim < 0 || z.nnz < 0) reportOutOfMemory(ctx);
    sys.dim = static_cast<int32_t>(z.dim);
    sys.nnz = z.nnz;
    sys.tripletWork = tripletWorkSizes(sys.code, sys.dim, sys.nnz);
}

void clearSize(LinearSystem& sys) {
    sys.dim = 0;
    sys.nnz = 0;
    sys.tripletWork = TripletWorkSizes{};
}

// MA57 goes back to threshold pivoting with a new pattern; the factorisation
// object follows the words at once.
void thresholdPivotingOn(LinearSystem& sys) {
    if (sys.code != kSolverMa57) return;
    sys.words.ma57.icntl[6] = 1;
    if (sys.solver) ldlt::attachPersonality(*sys.solver, sys.words);
}

BarrierState& barrierOf(TX_context* ctx) {
    if (!ctx->barrier || !ctx->augSystem || !ctx->kktSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return *ctx->barrier;
}

}  // namespace

bool augMatrixExists(const TX_context* ctx) {
    const AugSystem* aug = ctx->augSystem;
    return aug && aug->code != kSolverDenseQr && !aug->solvedThroughKkt;
}

bool kktMatrixExists(const TX_context* ctx) {
    const KKTSystem* kkt = ctx->kktSystem;
    return kkt && kkt->code != kSolverDenseQr && ctx->effectiveAlgorithm == kDirectAlgorithm;
}

void sizeaug(TX_context* ctx) {
    barrierOf(ctx);
    AugSystem& aug = *ctx->augSystem;
    if (!augMatrixExists(ctx)) {
        clearSize(aug);
        return;
    }
    const SystemShape s = barrierSystemShape(ctx);
    applySize(ctx, aug, augSystemSize(s, aug.form));
    resizePatternArrays(ctx, &aug);
    const int64_t elim = eliminationLength(s, aug.form);
    sizeExactly(ctx, &aug.elimScale, elim);
}

void barrierKKTsize(TX_context* ctx) {
    BarrierState& b = barrierOf(ctx);
    KKTSystem& kkt = *ctx->kktSystem;
    if (!kktMatrixExists(ctx)) {
        clearSize(kkt);
        return;
    }
    SystemShape s = barrierSystemShape(ctx);
    if (kkt.form == kFormIneqs && !s.lbfgs()) {
        mergedHessianCounts(ctx, s, &b.elim.mergedHessNnz, &b.elim.mergedHessDiag);
        s.mergedNnz = b.elim.mergedHessNnz;
        s.mergedDiag = b.elim.mergedHessDiag;
    }
    applySize(ctx, kkt, kktSystemSize(s, kkt.form));
    resizePatternArrays(ctx, &kkt, s.nFull());
    const int64_t elim = eliminationLength(s, kkt.form);
    sizeExactly(ctx, &kkt.elimScale, elim);
    sizeExactly(ctx, &kkt.rowRegularization, s.mSys());
}

void resetaug(TX_context* ctx, int32_t form) {
    barrierOf(ctx);
    AugSystem& aug = *ctx->augSystem;
    if (augMatrixExists(ctx)) freeSystemArrays(&aug);
    aug.form = form;
    sizeaug(ctx);
    setupaug(ctx);
    thresholdPivotingOn(aug);
    aug.analysisNeeded = 1;
    aug.factorsCurrent = 0;
    aug.formUpdateRequested = 0;
}

void barrierKKTreset(TX_context* ctx, int32_t form) {
    barrierOf(ctx);
    KKTSystem& kkt = *ctx->kktSystem;
    barrierKKTfree(ctx);
    kkt.form = form;
    barrierKKTsize(ctx);
    barrierKKTsetup(ctx);
    thresholdPivotingOn(kkt);
    kkt.analysisNeeded = 1;
    kkt.formUpdateRequested = 0;
}

void freeaug(TX_context* ctx) {
    if (!augMatrixExists(ctx)) return;
    freeSystemArrays(ctx->augSystem);
}

void barrierKKTfree(TX_context* ctx) {
    if (!kktMatrixExists(ctx)) return;
    KKTSystem& kkt = *ctx->kktSystem;
    if (kkt.code == kSolverPardiso && kkt.words.pardiso.memoryHeld) {
        // The factorisation layer's release cannot fail; the live flag follows it.
        if (kkt.solver) kkt.solver->release();
        kkt.words.pardiso.memoryHeld = 0;
    }
    freeSystemArrays(&kkt);
}
