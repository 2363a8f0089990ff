#include "api/child_context.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>

#include "api/call_checks.h"
#include "api/context_api.h"
#include "api/model_instance.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/option_copy.h"
#include "core/results_lock.h"
#include "core/services.h"

namespace {

size_t length(int64_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

// A copy of the parent's array at count entries; an array the parent does not
// hold stays absent in the child.
template <class T>
void copyArray(TX_context* child, T** slot, const T* source, int64_t count) {
    duplicateTrackedArray(child, slot, source, length(count));
}

// A zero-filled array of count entries (none for 0): arrays the child's
// evaluations fill.
void sizeArray(TX_context* child, double** slot, int64_t count) { resizeDoubleArray(child, slot, length(count)); }

// Variables, their bounds and the arrays the adders keep at n entries.
void copyVariables(const TX_context* parent, TX_context* child, bool keepIntegrality) {
    const int64_t n = parent->app_n;
    if (keepIntegrality)
        copyArray(child, &child->varTypes, parent->varTypes, n);
    else if (parent->varTypes)
        resizeIntArray(child, &child->varTypes, length(n));  // zero: every variable continuous
    copyArray(child, &child->varIntegrality, parent->varIntegrality, n);
    copyArray(child, &child->initXGiven, parent->initXGiven, n);
    copyArray(child, &child->varCompPartner, parent->varCompPartner, n);
    copyArray(child, &child->app_xLoBnds, parent->app_xLoBnds, n);
    copyArray(child, &child->app_xUpBnds, parent->app_xUpBnds, n);
    if (parent->objGrad) sizeArray(child, &child->objGrad, n);
    if (parent->hessVecProd) sizeArray(child, &child->hessVecProd, n);
}

void copyConstraints(const TX_context* parent, TX_context* child) {
    const int64_t m = parent->app_m;
    copyArray(child, &child->conConstants, parent->conConstants, m);
    copyArray(child, &child->conType, parent->conType, m);
    copyArray(child, &child->conCurvature, parent->conCurvature, m);
    copyArray(child, &child->conRangeFlags, parent->conRangeFlags, m);
    copyArray(child, &child->app_cLoBnds, parent->app_cLoBnds, m);
    copyArray(child, &child->app_cUpBnds, parent->app_cUpBnds, m);
    if (parent->app_c) sizeArray(child, &child->app_c, m);
}

// The merged Jacobian and Hessian the parent's solve assembled. Children that
// keep their parent's structures, or skip the assembly, address them as they
// are; the value arrays only need their size.
void copyMergedStructures(const TX_context* parent, TX_context* child) {
    const int64_t m = parent->app_m;
    const int64_t nnzJ = parent->app_nnzJ;
    const int64_t nnzH = parent->app_nnzH;
    copyArray(child, &child->jacIndexCons, parent->jacIndexCons, nnzJ);
    copyArray(child, &child->jacIndexVars, parent->jacIndexVars, nnzJ);
    copyArray(child, &child->jacRowStarts, parent->jacRowStarts, m + 1);
    copyArray(child, &child->conJacCounts, parent->conJacCounts, m);
    copyArray(child, &child->jacSources, parent->jacSources, nnzJ);
    if (parent->jacValues) sizeArray(child, &child->jacValues, nnzJ);
    if (parent->fcgaJacValues) sizeArray(child, &child->fcgaJacValues, nnzJ);
    copyArray(child, &child->hessIndexRows, parent->hessIndexRows, nnzH);
    copyArray(child, &child->hessIndexCols, parent->hessIndexCols, nnzH);
    if (parent->hessValues) sizeArray(child, &child->hessValues, nnzH);
}

// The initial point and multipliers, the bounds saved before a change, and
// what the parent's solve prepared per variable and per constraint (a child
// that skips the assembly runs on these).
void copyInitialPoint(const TX_context* parent, TX_context* child) {
    const int64_t n = parent->app_n;
    const int64_t m = parent->app_m;
    copyArray(child, &child->app_x, parent->app_x, n);
    copyArray(child, &child->initLambda, parent->initLambda, n + m);
    copyArray(child, &child->varInitLambda, parent->varInitLambda, n);
    copyArray(child, &child->origVarLoBnds, parent->origVarLoBnds, n);
    copyArray(child, &child->origVarUpBnds, parent->origVarUpBnds, n);
    child->noInitX = parent->noInitX;
    child->noInitLambda = parent->noInitLambda;

    copyArray(child, &child->conBoundKinds, parent->conBoundKinds, m);
    copyArray(child, &child->varBoundKinds, parent->varBoundKinds, n);
    child->numRangeCons = parent->numRangeCons;
    child->numRangeJacNz = parent->numRangeJacNz;
    child->numLinearCons = parent->numLinearCons;
    copyArray(child, &child->conStatus, parent->conStatus, m);
    copyArray(child, &child->varStatus, parent->varStatus, n);
    // One finite-difference slot per row: residuals in a least-squares model.
    const int64_t rows = parent->isLeastSquares ? parent->app_nR : m;
    copyArray(child, &child->fdWorkValues, parent->fdWorkValues, rows);
    copyArray(child, &child->fdWorkFlags, parent->fdWorkFlags, rows);
    if (parent->fcgaObjGrad) sizeArray(child, &child->fcgaObjGrad, n);
}

// A relaxed child is no integer problem: it gets none of the settings that
// only branching reads.
void copyMipState(const TX_context* parent, TX_context* child, bool keepIntegrality) {
    // A child made as a mixed-integer sub-solve keeps that role: clearing it
    // would make the child assemble again a model whose assembly it copied.
    if (parent->options.mip_method == 1 && parent->roleMipSubsolve) child->roleMipSubsolve = 1;
    if (!keepIntegrality) {
        child->isMip = 0;
        child->branchPriorityCount = 0;
        child->relaxStrategyCount = 0;
        child->mpecStrategyCount = 0;
        child->mipAbsGap = DBL_MAX;
        child->mipRelGap = DBL_MAX;
        child->mipHasIncumbent = 0;
        return;
    }
    const int64_t n = parent->app_n;
    child->isMip = parent->isMip;
    child->branchPriorityCount = parent->branchPriorityCount;
    child->relaxStrategyCount = parent->relaxStrategyCount;
    child->mpecStrategyCount = parent->mpecStrategyCount;
    copyArray(child, &child->branchPriorities, parent->branchPriorities, n);
    copyArray(child, &child->intVarStrategies, parent->intVarStrategies, n);
    copyArray(child, &child->mipInitX, parent->mipInitX, n);
    copyArray(child, &child->guidePoints, parent->guidePoints,
              static_cast<int64_t>(parent->guidePointCount) * parent->guidePointLength);
    child->guidePointCount = parent->guidePoints ? parent->guidePointCount : 0;
    child->guidePointLength = parent->guidePoints ? parent->guidePointLength : 0;
    // A parallel search may be publishing the parent's incumbent meanwhile:
    // copied whole under its lock, into an array taken before.
    if (n > 0) sizeArray(child, &child->mipIncumbentX, n);
    bool parentHasPoint = false;
    {
        MipResultsLock held;
        child->mipAbsGap = parent->mipAbsGap;
        child->mipRelGap = parent->mipRelGap;
        child->mipHasIncumbent = parent->mipHasIncumbent;
        child->mipIncumbentObj = parent->mipIncumbentObj;
        parentHasPoint = parent->mipIncumbentX != nullptr;
        if (parentHasPoint && n > 0) std::copy_n(parent->mipIncumbentX, n, child->mipIncumbentX);
    }
    // An array the parent does not hold stays absent in the child.
    if (!parentHasPoint) freeArray(&child->mipIncumbentX);
}

// Residuals exist from their first addition on, before any solve has marked
// the model as least squares: they are copied whenever the parent holds them.
void copyResiduals(const TX_context* parent, TX_context* child) {
    child->isLeastSquares = parent->isLeastSquares;
    child->app_nR = parent->app_nR;
    const int64_t nR = parent->app_nR;
    copyArray(child, &child->rsdConstants, parent->rsdConstants, nR);
    copyArray(child, &child->rsdTypes, parent->rsdTypes, nR);
    if (parent->rsdValues) sizeArray(child, &child->rsdValues, nR);
    // The merged residual Jacobian: its values are what the assembly left.
    const int64_t nnz = parent->rsdJacCount;
    child->rsdJacCount = parent->rsdJacCount;
    copyArray(child, &child->rsdJacIndexRsds, parent->rsdJacIndexRsds, nnz);
    copyArray(child, &child->rsdJacIndexVars, parent->rsdJacIndexVars, nnz);
    copyArray(child, &child->rsdJacValues, parent->rsdJacValues, nnz);
}

void copyComplementarity(const TX_context* parent, TX_context* child) {
    const int64_t pairs = parent->numCompPairs;
    child->numCompPairs = parent->numCompPairs;
    // A child of a parent whose threads are set up does not set them up again.
    child->threadingDone = parent->threadingDone;
    child->presolveModelChanged = parent->presolveModelChanged;
    if (pairs <= 0) return;
    copyArray(child, &child->compIndex1, parent->compIndex1, pairs);
    copyArray(child, &child->compIndex2, parent->compIndex2, pairs);
    copyArray(child, &child->compFeasTols, parent->compFeasTols, pairs);
    copyArray(child, &child->compScaleFactors, parent->compScaleFactors, pairs);
}

// The optional per-item settings with their given-flags. Names are not
// copied: a child has no objective, variable, constraint or pair names.
void copyItemSettings(const TX_context* parent, TX_context* child) {
    const int64_t n = parent->app_n;
    const int64_t m = parent->app_m;
    child->linearVarsGiven = parent->linearVarsGiven;
    copyArray(child, &child->varPropertyFlags, parent->varPropertyFlags, n);
    child->varHonorBndsGiven = parent->varHonorBndsGiven;
    copyArray(child, &child->varHonorBnds, parent->varHonorBnds, n);
    child->conHonorBndsGiven = parent->conHonorBndsGiven;
    copyArray(child, &child->conHonorBnds, parent->conHonorBnds, m);
    child->feasTolsGiven = parent->feasTolsGiven;
    copyArray(child, &child->varFeasTols, parent->varFeasTols, n);
    copyArray(child, &child->conFeasTols, parent->conFeasTols, m);
    child->varScalingsGiven = parent->varScalingsGiven;
    copyArray(child, &child->varScaleFactors, parent->varScaleFactors, n);
    copyArray(child, &child->varScaleCenters, parent->varScaleCenters, n);
    child->conScalingsGiven = parent->conScalingsGiven;
    copyArray(child, &child->conScaleFactors, parent->conScaleFactors, m);
    child->objectiveScaleGiven = parent->objectiveScaleGiven;
    child->objectiveScale = parent->objectiveScale;
    child->olderRelStepCount = parent->olderRelStepSizes ? parent->olderRelStepCount : 0;
    copyArray(child, &child->olderRelStepSizes, parent->olderRelStepSizes, child->olderRelStepCount);
}

// What the parent's solve built, for branch-and-bound nodes that go on from
// their parent's state.
void copyParentSolverState(const TX_context* parent, TX_context* child) {
    child->solved = -1;
    // The sizes the structures were built for: a child that grows its model
    // rebuilds them.
    child->solvedN = parent->solvedN;
    child->solvedM = parent->solvedM;
    child->solvedNnzJ = parent->solvedNnzJ;
    copyLpSolverState(parent, child);
}

}  // namespace

TX_context* newChildContext(const TX_context* parent, TX_puts* printRoutine, void* printUserParams, void* ownerLink,
                            int role) {
    TX_context* child = allocRoleContext(printRoutine, printUserParams, ownerLink, role);
    if (!child) return nullptr;
    child->topContext = parent->topContext;
    bool ready = initModelState(child) == 0;
    if (ready && printRoutine) ready = TX_set_puts_callback(child, printRoutine, printUserParams) == 0;
    if (!ready) {
        TX_free(&child);
        return nullptr;
    }
    return child;
}

int copyProblemToChild(const TX_context* parent, TX_context* child, int keepIntegrality, int copySolverState) {
    if (!parent || !child || !child->modelInstance || child->errorState) return TX_RC_INTERNAL_ERROR;
    const ModelInstance* childModel = child->modelInstance;
    // Copying over a model would orphan its records.
    if (child->app_n != 0 || child->app_m != 0 || child->app_nR != 0 || childModel->numCallbacks != 0 ||
        childModel->numL2norms != 0)
        return TX_RC_INTERNAL_ERROR;

    // The setters on the child arm themselves: one that ran out of memory
    // leaves its code in the child and the child without the option.
    child->work.returnCode = 0;
    int code = TXR_reset_params_to_defaults(child);
    if (code == 0) {
        copyOptionsToChild(parent, child);
        code = child->work.returnCode == TX_RC_NO_MEMORY ? TX_RC_NO_MEMORY : 0;
    }
    if (code == 0) {
        code = runArmed(child, true, [&] {
            const bool keep = keepIntegrality != 0;
            child->effectiveHessopt = parent->effectiveHessopt;
            child->options.hessopt = parent->options.hessopt;
            child->options.gradopt = parent->options.gradopt;
            child->options.concurrent_evals = parent->options.concurrent_evals;
            child->app_n = parent->app_n;
            child->app_m = parent->app_m;
            child->objectiveType = parent->objectiveType;
            child->objectiveGoal = parent->objectiveGoal;
            child->objectiveCurvature = parent->objectiveCurvature;
            child->app_nnzJ = parent->app_nnzJ;
            child->app_nnzH = parent->app_nnzH;

            copyVariables(parent, child, keep);
            copyConstraints(parent, child);
            copyMergedStructures(parent, child);
            child->modelAssembled = parent->modelAssembled;
            copyInitialPoint(parent, child);
            copyMipState(parent, child, keep);
            copyResiduals(parent, child);
            copyComplementarity(parent, child);
            copyItemSettings(parent, child);
            child->newptRoutine = parent->newptRoutine;
            child->newptUserParams = parent->newptUserParams;
            child->linsolverRoutine = parent->linsolverRoutine;
            child->linsolverUserParams = parent->linsolverUserParams;
            if (copySolverState) copyParentSolverState(parent, child);

            // The child's sizes equal the parent's now, so the child's own
            // context sizes the copy and receives its records and reports.
            if (parent->modelInstance && copyModelInstance(child, parent->modelInstance, child->modelInstance) != 0)
                reportOutOfMemory(child);
            return 0;
        });
    }
    // Arrays may be missing that the counts describe: the child can only be freed.
    if (code != 0) markFailure(child, FailureKind::ModelCall, code);
    return code;
}
