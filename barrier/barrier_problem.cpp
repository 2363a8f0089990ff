/*
 * Gives the barrier method a single view of the problem, whichever source holds it: presolve's
 * internal problem when appToPreVar is set, the host's model otherwise. The view points into the
 * context's own arrays, so values written there by an evaluation show through it. Evaluations run
 * on the host's arrays: the current point is mapped out first, then the callback runs. Of the
 * evaluation routines here, only barrierEvalFC maps the results back itself.
 */
#include "barrier/barrier_problem.h"

#include "barrier/barrier_state.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "presolve/presolve.h"
#include "presolve/scaling.h"

BarrierProblem barrierProblem(TX_context* ctx) {
    // The braces matter: linearVar is set only for presolve's problem and keeps its initial value
    // for the host's.
    BarrierProblem p{};
    if (ctx->appToPreVar) {
        // Presolve's internal problem: minimised, two-sided rows split, scaled.
        p.n = ctx->pre_n;
        p.m = ctx->pre_m;
        p.varLo = ctx->preVarLo;
        p.varUp = ctx->preVarUp;
        p.conLo = ctx->preConLo;
        p.conUp = ctx->preConUp;
        p.varKind = ctx->preVarBoundKinds;
        p.conKind = ctx->preConBoundKinds;
        p.nnzJ = ctx->pre_nnzJ;
        p.jacCon = presolvedJacCons(ctx);
        p.jacVar = presolvedJacVars(ctx);
        p.hessRow = presolvedHessRows(ctx);
        p.hessCol = presolvedHessCols(ctx);
        // Without a row pattern the count is 0, so a loop over nnzH entries never touches the
        // missing index arrays.
        p.nnzH = p.hessRow ? ctx->pre_nnzH : 0;
        p.numPairs = ctx->preNumCompPairs;
        p.pairFirst = ctx->preCompIndex1;
        p.pairSecond = ctx->preCompIndex2;
        p.linearVar = ctx->preVarLinear;
        p.x = ctx->preX;
        p.lambda = ctx->preLambda;
        p.objValue = &ctx->preObjValue;
        p.c = ctx->preC;
        p.objGrad = ctx->preObjGrad;
        p.jac = ctx->preJacValues;
        p.hess = ctx->preHessValues;
        p.hessVec = ctx->preHessVec;
        return p;
    }
    // No presolved problem: the host's model as the solve call assembled it.
    p.n = ctx->app_n;
    p.m = ctx->app_m;
    p.varLo = ctx->app_xLoBnds;
    p.varUp = ctx->app_xUpBnds;
    p.conLo = ctx->app_cLoBnds;
    p.conUp = ctx->app_cUpBnds;
    p.varKind = ctx->varBoundKinds;
    p.conKind = ctx->conBoundKinds;
    // A missing index array forces a zero count here, and likewise for the Hessian below, whatever
    // app_nnzJ says.
    p.nnzJ = ctx->jacIndexCons ? ctx->app_nnzJ : 0;
    p.jacCon = ctx->jacIndexCons;
    p.jacVar = ctx->jacIndexVars;
    p.nnzH = ctx->hessIndexRows ? ctx->app_nnzH : 0;
    p.hessRow = ctx->hessIndexRows;
    p.hessCol = ctx->hessIndexCols;
    p.numPairs = ctx->numCompPairs;
    p.pairFirst = ctx->compIndex1;
    p.pairSecond = ctx->compIndex2;
    p.x = ctx->app_x;
    p.lambda = ctx->initLambda;
    p.objValue = &ctx->objValue;
    p.c = ctx->app_c;
    p.objGrad = ctx->objGrad;
    p.jac = ctx->jacValues;
    p.hess = ctx->hessValues;
    p.hessVec = ctx->hessVecProd;
    return p;
}

// Takes a host index, checked against app_n and not pre_n: with app_n = 3, j = 3 yields null.
// Callers must cope with null, which also means the model has no names.
const char* barrierVarName(const TX_context* ctx, int32_t j) {
    if (!ctx->varNames || j < 0 || j >= ctx->app_n) return nullptr;
    return ctx->varNames[j];
}

const char* barrierConName(const TX_context* ctx, int32_t i) {
    if (!ctx->conNames || i < 0 || i >= ctx->app_m) return nullptr;
    return ctx->conNames[i];
}

// Without a presolved problem the mappings leave everything as it is.
void barrierPointToHost(TX_context* ctx) { preToAppEvalPoint(ctx, ctx->presolve); }
void barrierResultsFromHost(TX_context* ctx) { appToPreEvalResults(ctx, ctx->presolve); }
// The copy takes the same sign and scaling an evaluation mapped through
// appToPreEvalResults gets, or a reused QP Hessian would not belong to the
// gradient the algorithm sees.
void barrierHessValuesFromHost(TX_context* ctx) {
    // With no presolved problem the barrier's view points straight at hessValues, so there is
    // nothing to copy.
    if (!ctx->appToPreVar || !ctx->preHessValues) return;
    appToPreHessValues(ctx);
    const int64_t count = ctx->pre_nnzH;
    // The internal problem is minimised, so this goal flips signs: an entry of 4 becomes -4.
    if (ctx->objectiveGoal == 1)
        for (int64_t k = 0; k < count; ++k) ctx->preHessValues[k] = -ctx->preHessValues[k];
    // Scaling must be switched on and its factors both present and computed; otherwise the values
    // stay unscaled.
    if (ctx->options.scale != 0 && ctx->scaleFactors && ctx->scaleFactorsComputed)
        scaleHessianValues(ctx, ctx->preVarScaleFactors, ctx->pre_m, ctx->scaleFactors, count, ctx->preHessValues,
                           presolvedHessRows(ctx), presolvedHessCols(ctx));
}

namespace {

// A least-squares model evaluates its residuals and their Jacobian, from
// which the evaluation forms the objective and its gradient.
double* hostValues(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdValues : ctx->app_c; }
double* hostJacobian(TX_context* ctx) { return ctx->isLeastSquares ? ctx->rsdJacValues : ctx->jacValues; }

}  // namespace

int barrierEvalFC(TX_context* ctx) {
    ctx->work.statusWord = kStatusEvalFC;
    barrierPointToHost(ctx);
    const int rc = callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, hostValues(ctx), nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    // Runs even when the callback failed, so the caller must check the returned status before
    // using the values.
    barrierResultsFromHost(ctx);
    return rc;
}

int barrierEvalFirstDerivs(TX_context* ctx) {
    ctx->work.statusWord = kStatusEvalGA;
    barrierPointToHost(ctx);
    const int rc = evalFirstDerivs(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, hostValues(ctx), ctx->objGrad,
                                   hostJacobian(ctx), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Every nonzero status becomes 1, so a caller can tell failure from success but not which
    // failure it was.
    return rc == 0 ? 0 : 1;
}

int barrierEvalSecondDerivs(TX_context* ctx, int request) {
    // The request serves twice, as the status word and as the argument telling callbackForH what
    // to compute.
    ctx->work.statusWord = request;
    barrierPointToHost(ctx);
    return callbackForH(ctx, request, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, ctx->objGrad,
                        ctx->jacValues, ctx->hessValues, ctx->hessVecProd, nullptr);
}

// Does not map the point itself: app_x goes out as the last mapping left it.
int barrierEvalNewPoint(TX_context* ctx) { return callbackForNewPoint(ctx, ctx, ctx->app_x, ctx->initLambda); }
