// Values of the AUG matrix: the identity primal block bordered by the barrier
// Jacobian, the slack terms -v^2 of the rows kept with a slack, the
// eliminations of forms 2 and 3 on the primal diagonal, and the regularisation
// of the constraint rows.
#include "core/timers.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"

namespace {

// Form 3: the scales 1/s^2 of the eliminated rows (slack s) and the coupling
// values of E'S^-2E.
void augCouplingValues(TX_context* ctx, AugSystem& aug) {
    const BarrierState& b = *ctx->barrier;
    const BarrierLayout& L = b.layout;
    for (int32_t i = L.eqRows(); i < L.mSys; ++i) {
        if (!b.elim.eliminated[i]) continue;
        const int32_t slack = L.slackOfRow(i);
        if (slack < 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        const double s = b.x[slack];
        aug.elimScale[i - L.eqRows()] = guardedReciprocal(s * s);
    }
    eliminationProducts(ctx, aug.elimScale);
}

}  // namespace

void assembleaug(TX_context* ctx) {
    AugSystem* augPtr = ctx->augSystem;
    BarrierState* bPtr = ctx->barrier;
    if (!augPtr || !bPtr) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    if (!augMatrixExists(ctx) || augPtr->dim == 0) return;
    AugSystem& aug = *augPtr;
    const BarrierState& b = *bPtr;
    AssemblyTimer timer(ctx, aug, kTimerAugAssembly);
    rebuildReleasedAugPattern(ctx, &aug);

    aug.eqRegularization = pivotingFloor(ctx, aug, augRegularizationRule(b, aug));
    ctx->ineqRegularization = ineqRegularizationOff(ctx) ? 0.0 : aug.eqRegularization;
    const double q = aug.eqRegularization;
    const double reg = ctx->ineqRegularization;

    const SystemShape s = barrierSystemShape(ctx);
    const int32_t form = aug.form;
    const double* jv = b.jac.values;
    const int64_t tail = s.tailStart();
    const int32_t firstBoundTail = s.ineqRows + s.coneRows;
    if (form == kFormIneqs) augCouplingValues(ctx, aug);

    placeValues(ctx, aug, [&](auto&& visit) { walkAugPattern(s, form, visit); },
                [&](const PatternEntry& e, int64_t) -> double {
                    switch (e.block) {
                        case kBlockPrimalDiag: return 1.0;
                        case kBlockCoupling: return b.elim.ataValues[e.item];
                        case kBlockJacobian: return jv[e.item];
                        case kBlockSlackDiag: {
                            const int32_t t = static_cast<int32_t>(e.item);
                            const double v = jv[tail + t];
                            if (t >= firstBoundTail && skipsBoundRegularization(b, t - firstBoundTail))
                                return -(v * v);
                            return -(v * v) - reg;
                        }
                        case kBlockConstraintDiag: return e.item < s.eqRows ? -q : -reg;
                        default: abandonCall(ctx, TX_RC_INTERNAL_ERROR);
                    }
                });

    // The eliminations land on the identity, the first entry of each primal row.
    if (form == kFormIneqs) {
        for (int64_t k = 0; k < s.ataNnz; ++k)
            if (s.ataRows[k] == s.ataCols[k]) aug.values[aug.rowStart[s.ataRows[k]] - 1] += b.elim.ataValues[k];
    } else if (form == kFormBounds) {
        for (int32_t k = 0; k < s.boundRows; ++k) {
            const double v = jv[tail + firstBoundTail + k];
            aug.elimScale[k] = guardedReciprocal(v * v);
            aug.values[aug.rowStart[b.boundVar[k]] - 1] += aug.elimScale[k];
        }
    }
    finishStorage(ctx, aug);
}
