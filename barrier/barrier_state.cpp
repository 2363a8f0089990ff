/*
 * Derives the dimensions of the barrier's system from the basic counts, and creates and releases
 * the state that holds its arrays. The sizes must be computed after the penalised constraints are
 * chosen, since their penalty variables add columns, bounds and Jacobian entries. Releasing is
 * split in two: the working arrays can go on their own, while the saved run, which carries a point
 * and original bounds from one run to the next, goes with the whole state.
 */
#include "barrier/barrier_state.h"

#include <initializer_list>
#include <limits>

#include "barrier/cones/cones.h"
#include "core/memory.h"

int computeBarrierSizes(BarrierLayout* L) {
    const int64_t counts[] = {L->n,           L->m,           L->mEq,          L->mIneq,          L->nBounds,
                              L->nFixed,      L->coneCount,   L->coneEntries,  L->coneAuxCount,   L->coneExtraCount,
                              L->penaltyVars, L->relaxedEqs,  L->penalizedOneSided, L->penalizedEqs, L->eqJacCount,
                              L->ineqJacCount, L->coneJacCount};
    for (int64_t c : counts)
        if (c < 0) return -1;
    // A cone replaces one inequality row, so more cones than inequalities would make ineqRows
    // negative.
    if (L->coneCount > L->mIneq) return -1;

    // Every sum is formed in 64 bits from 32-bit counts, so none can wrap.
    const int64_t boundPairs = int64_t{L->nBounds} + L->penaltyVars + L->coneAuxCount + 2 * int64_t{L->relaxedEqs};
    const int64_t ineqRows = int64_t{L->mIneq} - L->coneCount;
    const int64_t slackCount = ineqRows + boundPairs;
    const int64_t nSys = int64_t{L->n} + L->penaltyVars + L->relaxedEqs + L->coneExtraCount;
    const int64_t conRows = ineqRows + L->mEq + L->coneEntries + L->coneExtraCount;
    // Continuing with 4 variables, 2 inequalities, 1 equality and no cones: nSys is 4 + 2 + 1 = 7,
    // slackCount 2 + 7 = 9, the primal length 16, and mSys 7 + 3 = 10.
    const int64_t primalLength = nSys + L->coneEntries + slackCount;
    const int64_t mSys = int64_t{L->nFixed} + boundPairs + conRows;
    int64_t trueViolation = int64_t{L->nBounds} + L->nFixed + L->mEq + L->mIneq + L->coneEntries;
    if (L->coneAuxCount > 0) trueViolation += int64_t{L->coneAuxCount} + L->coneExtraCount;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    for (int64_t s : {boundPairs, slackCount, nSys, conRows, primalLength, mSys, trueViolation})
        if (s > kMax) return -1;

    // The Jacobian counts are int64 already; bound them so the sum cannot wrap.
    constexpr int64_t kJacMax = std::numeric_limits<int64_t>::max() / 4;
    if (L->eqJacCount > kJacMax || L->ineqJacCount > kJacMax || L->coneJacCount > kJacMax) return -1;
    // Each slack adds one entry in its row. A penalised equality adds two, one for each of its
    // penalty variables, and a one-sided constraint adds one.
    const int64_t jacNnz = L->eqJacCount + L->ineqJacCount + L->nFixed + boundPairs + L->penalizedOneSided +
                           L->relaxedEqs + slackCount + L->coneEntries + L->coneJacCount +
                           2 * int64_t{L->penalizedEqs} + 2 * int64_t{L->coneExtraCount};

    // The layout is written only after all checks have passed, so a return of -1 leaves its
    // derived sizes as they were.
    L->boundPairs = static_cast<int32_t>(boundPairs);
    L->ineqRows = static_cast<int32_t>(ineqRows);
    L->slackCount = static_cast<int32_t>(slackCount);
    L->nSys = static_cast<int32_t>(nSys);
    L->conRows = static_cast<int32_t>(conRows);
    L->primalLength = static_cast<int32_t>(primalLength);
    L->mSys = static_cast<int32_t>(mSys);
    L->trueViolationLength = static_cast<int32_t>(trueViolation);
    L->jacNnz = jacNnz;
    return 0;
}

BarrierState* ensureBarrierState(TX_context* ctx) {
    // An existing state is returned as it is, which lets the saved run and the restart count
    // outlive a single run.
    if (!ctx->barrier) resizeByteArray(ctx, &ctx->barrier, sizeof(BarrierState));
    return ctx->barrier;
}

// The saved run is deliberately untouched: a restart still needs its point, and the fixed bounds
// must be restored before their copies go.
void freeBarrierArrays(BarrierState* b) {
    freeArray(&b->rowKind);
    freeArray(&b->rowOfConstraint);
    freeArray(&b->boundVar);
    freeArray(&b->boundSide);
    freeArray(&b->boundValue);
    freeArray(&b->fixedVar);
    freeArray(&b->fixedValue);
    freeArray(&b->conMinusBound);
    freeArray(&b->driftCandidates);
    freeArray(&b->driftColumnStart);
    freeArray(&b->driftColumnRow);
    freeArray(&b->driftColumnValue);
    freeArray(&b->driftPairs);
    freeArray(&b->rayStep);

    freeArray(&b->jac.rowIndex);
    freeArray(&b->jac.colIndex);
    freeArray(&b->jac.values);

    freeArray(&b->hessRows);
    freeArray(&b->hessCols);
    freeArray(&b->hessLacksDiag);
    freeArray(&b->hessValues);

    freeArray(&b->compFirst);
    freeArray(&b->compSecond);
    freeArray(&b->compHessPos);

    IneqElimination& e = b->elim;
    freeArray(&e.eliminated);
    freeArray(&e.shift);
    freeArray(&e.elimRows.rowPtr);
    freeArray(&e.elimRows.colIndex);
    freeArray(&e.elimRows.values);
    freeArray(&e.elimPos);
    freeArray(&e.ataRows);
    freeArray(&e.ataCols);
    freeArray(&e.ataValues);

    freeSOConeArrays(&b->cones);

    freeArray(&b->x);
    freeArray(&b->lambda);
    freeArray(&b->slackWeight);
    freeArray(&b->slackWeightInv);
    freeArray(&b->honourBounds);

    for (int32_t** a : {&b->constraintOfRow, &b->ineqUpperOnly, &b->varKind, &b->penalizedCon}) freeArray(a);
    for (double** a : {&b->rowLo, &b->rowUp, &b->varLo, &b->varUp, &b->xTrial, &b->residual, &b->trialResidual,
                       &b->lambdaTrial, &b->dx, &b->dlambda, &b->dn, &b->dt, &b->gBar, &b->hDn, &b->gBarHDn, &b->hDx,
                       &b->cgWork, &b->slackStepRatio, &b->jacRowSquaredNorms, &b->residualSquares, &b->cCurrent,
                       &b->userLambda, &b->testLambda, &b->qnStep, &b->compGradTerms, &b->compGradPlain,
                       &b->proximalD, &b->proximalRef, &b->trueViolation})
        freeArray(a);
    freeArray(&b->modelJacPos);
    denseQRStoreFree(&b->qr);
    freeCgPreconditioner(&b->precond);

    // ---- step acceptance ----
    for (double** a : {&b->secondStep, &b->trialResidualSaved, &b->trialGradient, &b->wdX, &b->wdGBar, &b->wdHDx,
                       &b->wdDx, &b->wdLambda, &b->wdDlambda, &b->wdResidual, &b->wdC})
        freeArray(a);
    // It is cleared without being freed, since its memory went with secondStep; freeing it too
    // would release the same block twice.
    b->secondDlambda = nullptr;  // inside secondStep's block
    freeArray(&b->complNormalStep);
    freeArray(&b->complNewtonStep);
    // direct step
    for (double** a : {&b->predictorDx, &b->predictorDlambda, &b->centringDx, &b->centringDlambda})
        freeArray(a);
    // ---- barrier parameter, multiplier estimates and termination test ----
    for (double** a : {&b->filterPhi, &b->filterTheta, &b->bestBarrierX,
                       &b->bestBarrierLambda, &b->bestResidual, &b->bestGBar, &b->bestJacValues, &b->bestCCurrent,
                       &b->bestTestLambda, &b->feasibleBestX, &b->feasibleBestLambda})
        freeArray(a);
    // The counts and flags describe arrays that are now gone, so they are reset to keep later code
    // from reading through them.
    b->filterCount = 0;
    b->bestBarrierSaved = 0;
    b->feasibleBestSaved = 0;
}

void freeBarrierState(TX_context* ctx) {
    if (!ctx->barrier) return;
    // This must run while the state exists, because it restores the original bounds and option
    // from it and returns at once when the pointer is null.
    freeBarrierSaved(ctx);
    freeBarrierArrays(ctx->barrier);
    freeArray(&ctx->barrier);
}
