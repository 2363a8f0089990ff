// MINLPcreate, MINLPrun and MINLPfree: the resumable driver of a
// mixed-integer solve.
//
// The driver evaluates the start point and its first derivatives, hands
// mip_method 1 to the parallel branch and bound, and runs mixed-integer SQP
// (mip_method 3) without root work. For the sequential methods (mip_method 2
// and 4) it prepares the root: the cut families' statistics and the rows
// derived from the linear constraints before the root solve. The rest of
// their root work (the node tree, the root relaxation and its heuristics) is
// not in this build: their run ends there.
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "bnb/nlpbb.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "mip/minlp_solver.h"

namespace {

bool activeSetNodeLps(const TX_context* ctx, int linear) {
    const OptionsBlock& o = ctx->options;
    return linear == 1 && o.mip_lpalg == 3 && (o.mip_method == 1 || o.mip_method == 4) && o.mip_knapsack <= 1 &&
           o.mip_zerohalf <= 1 && o.mip_clique <= 1 && o.mip_mir <= 0 && o.mip_liftproject == 0;
}

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// After an evaluation error at the start the derivatives come from the
// linear structure alone.
void linearDerivativesOnly(TX_context* ctx, const double* x, double* objGrad, double* jac) {
    if (ctx->options.eval_fcga == 0) {
        fillDoubleArray(ctx, ctx->app_n, 0.0, objGrad, 1);
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, jac, 1);
    }
    if (ctx->modelInstance && ctx->modelInstance->linear)
        linearStructEvalGA(ctx->modelInstance->linear, x, objGrad, jac);
}

// Root preparation of the sequential methods: GUB detection, the cut
// families' statistics, and the rows derived from the linear constraints
// into the root cut store.
void prepareSequentialRoot(MinlpSolver* s) {
    TX_context* ctx = s->context;
    printMessage(ctx, "Tarvex detected %d GUB constraints\n", detectGubConstraints(s));
    for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
    s->rootCuts = linConsCreate(ctx->app_n, ctx->app_m, ctx);
    // The constraint Jacobian at the start point, also for a least-squares
    // model (whose jac argument holds the residuals').
    CUTSderiveRootCuts(ctx->app_n, ctx->app_m, ctx, ctx->jacValues, s->rootCuts, s->debugLevel, s->debugLog,
                       &s->rootCutsDerived);
}

int cannotCallIn(MinlpSolver* s) {
    printMessage(s->context, "*** ERROR Cannot call MINLPrun when state is %d\n", s->state);
    s->state = kMinlpFailed;
    return TX_RC_INTERNAL_ERROR;
}

}  // namespace

MinlpSolver* MINLPcreate(TX_context* ctx, int linear, int convex) {
    MinlpSolver* s = nullptr;
    resizeByteArray(ctx, &s, sizeof(MinlpSolver));
    s->context = ctx;
    ctx->lastEvalSucceeded = 1;
    s->linear = linear;
    s->convex = convex;
    s->activeSetNodeLps = activeSetNodeLps(ctx, linear) ? 1 : 0;
    s->incumbentValue = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // The record is reachable from the context from here on, so that an
    // allocation failure below leaves nothing behind.
    ctx->minlpSolver = s;
    resizeDoubleArray(ctx, &s->incumbentX, countOf(n));
    resizeDoubleArray(ctx, &s->incumbentLambda, countOf(static_cast<int64_t>(n) + m));
    resizeDoubleArray(ctx, &s->incumbentC, countOf(m));
    resizeDoubleArray(ctx, &s->rootRelaxationX, countOf(n));
    resizeDoubleArray(ctx, &s->lowerBounds, countOf(n));
    resizeDoubleArray(ctx, &s->upperBounds, countOf(n));
    copyDoubleArray(ctx, n, ctx->app_xLoBnds, 1, s->lowerBounds, 1);
    copyDoubleArray(ctx, n, ctx->app_xUpBnds, 1, s->upperBounds, 1);
    for (int32_t j = 0; j < n; ++j) {
        if (ctx->varTypes[j] == TX_VARTYPE_BINARY) ++s->binaryCount;
        if (ctx->varTypes[j] == TX_VARTYPE_INTEGER) ++s->integerCount;
    }
    s->debugLevel = ctx->options.mip_debug;
    if (s->debugLevel > 0) {
        s->debugLog = openOutputFile(ctx, "tdbg_mip.log");
        if (!s->debugLog) {
            printMessage(ctx, "*** Could not open 'tdbg_mip.log' for output.\n");
            s->debugLevel = 0;
        }
    }
    return s;
}

int MINLPrun(MinlpSolver* s, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
             double* jac, double* hess, double* hessVector, void* userParams) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    const bool misqp = o.mip_method == 3;
    // Each case runs its state's step and either returns or moves on to the
    // next state, which the loop then runs within the same call.
    for (;;) {
        switch (s->state) {
            case kMinlpCreated: {
                s->state = kMinlpStartEvaluated;
                if (misqp) break;
                const int rc =
                    callbackForFC(ctx, x, lambda, obj, c, nullptr, nullptr, nullptr, nullptr, ctx->ownerLink);
                if (rc < 0 && rc != TX_RC_EVAL_ERROR) return ctx->work.returnCode;
                break;
            }
            case kMinlpStartEvaluated: {
                if (!misqp && (evalStatus != 0 || ctx->lastEvalSucceeded == 0)) {
                    printMessage(ctx, "ERROR: Could not evaluate objective or constraints at the initial point.\n");
                    printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
                    s->state = kMinlpFailed;
                    return TX_RC_EVAL_ERROR;
                }
                s->state = kMinlpRootPreparation;
                if (misqp) break;
                const int rc = evalFirstDerivs(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, nullptr, nullptr,
                                               nullptr, ctx->ownerLink);
                if (rc != 0 && ctx->work.returnCode != TX_RC_EVAL_ERROR) return ctx->work.returnCode;
                break;
            }
            case kMinlpRootPreparation: {
                const bool residuals = ctx->isLeastSquares && ctx->app_nR > 0;
                if (!misqp && !residuals && (evalStatus != 0 || ctx->work.returnCode == TX_RC_EVAL_ERROR))
                    linearDerivativesOnly(ctx, x, objGrad, jac);
                if (o.mip_method == 1) return nlpbbSolve(ctx);
                if (misqp) {
                    s->state = kMinlpCreateMethod;
                    break;
                }
                prepareSequentialRoot(s);
                s->state = kMinlpBuildTree;
                break;
            }
            case kMinlpBuildTree:
            case kMinlpRootRelaxation:
            case kMinlpBuildFixedRoot:
            case kMinlpSolveFixedRoot:
            case kMinlpRootHeuristics: return sequentialRootWorkUnavailable(s);
            case kMinlpCreateMethod: {
                if (!misqp) return sequentialRootWorkUnavailable(s);
                printMessage(ctx, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n");
                s->misqp = MISQPcreate(s->debugLevel, s->debugLog, s, s->lowerBounds, s->upperBounds);
                // Multistart prints its own log.
                if (o.ms_enable != 1) printNodeLogHeader(ctx, o.mip_outlevel);
                s->state = kMinlpRunMethod;
                break;
            }
            case kMinlpRunMethod: {
                if (!misqp) return sequentialRootWorkUnavailable(s);
                const int rc =
                    MISQPrun(s->misqp, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector, userParams);
                s->hasIncumbent = ctx->mipHasIncumbent;
                return rc;
            }
            case kMinlpFinished:
            case kMinlpFailed: return cannotCallIn(s);
            default:
                printMessage(ctx, "*** Reached unknown state %d  <MINLPrun>.\n", s->state);
                s->state = kMinlpFailed;
                return TX_RC_INTERNAL_ERROR;
        }
    }
}

void MINLPfree(MinlpSolver** slot) {
    MinlpSolver* s = *slot;
    if (!s) return;
    TX_context* ctx = s->context;
    // Methods without a node tree publish their statistics themselves.
    if (s->nodeTree) {
        ctx->mipNodeCount = s->nodeCount;
        ctx->mipSolveCount = s->solveCount;
        ctx->mipAbsGap = getAbsGap(s);
        ctx->mipHasIncumbent = s->hasIncumbent;
        if (s->hasIncumbent) {
            ctx->mipRelGap = ctx->mipAbsGap / std::fmax(1.0, std::fabs(s->incumbentValue));
            copyDoubleArray(ctx, ctx->app_n, s->incumbentX, 1, ctx->mipIncumbentX, 1);
        } else {
            ctx->mipRelGap = DBL_MAX;
        }
        ctx->mipIncumbentObj = s->incumbentValue;
        ctx->mipRelaxationBound = rootBound(s);
    }
    MISQPfree(&s->misqp);
    linConsFree(s->masterRows);
    linConsFree(s->rootCuts);
    s->masterRows = s->rootCuts = nullptr;
    CUTSfreeKnapsackWork(ctx);
    for (double** array :
         {&s->incumbentX, &s->incumbentLambda, &s->incumbentC, &s->rootRelaxationX, &s->lowerBounds, &s->upperBounds})
        freeArray(array);
    if (s->debugLog) std::fclose(s->debugLog);
    if (ctx->minlpSolver == s) ctx->minlpSolver = nullptr;
    *slot = nullptr;
    freeArray(&s);
}
