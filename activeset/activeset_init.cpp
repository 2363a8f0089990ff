// The first step of every active-set, SQP and crossover run: the row form of
// the constraints, the sizes and work arrays, the linear solver and its
// controls, the starting scalars, the checks of the start point (whose values
// and first derivatives the solve driver has evaluated) and, after an
// interior-point run, the crossover start.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/working_set.h"
#include "core/error_measures.h"
#include "core/iteration_log.h"
#include "core/print.h"
#include "core/timers.h"
#include "eval/evaluation.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// mip_method of the mixed-integer SQP method, whose re-solves after bound
// changes reuse the sizes, LP models and arrays of the last solve.
constexpr int32_t kMipMethodMisqp = 4;
constexpr double kMaxPenalty = 1e20;
constexpr double kLinearProgramRadius = 1e100;
constexpr double kLpRadiusScale = 0.8;
// Crossover after an infeasible interior point or in a node: the smallest LP radius.
constexpr double kMinCrossoverLpRadius = 1e-5;

int failInit(TX_context* ctx) {
    ctx->work.statusWord = kStatusFinished;
    closeActiveSetDebugFiles(ctx);
    return 0;
}

// The host's constraint of an internal one, for messages: the upper half of a
// split range constraint is reported as its constraint.
int32_t hostConstraintOf(const TX_context* ctx, int32_t k) {
    if (!ctx->appToPreCon) return k;
    if (ctx->splitPartner && k >= ctx->keptCons && ctx->splitPartner[k] >= 0) k = ctx->splitPartner[k];
    for (int32_t j = 0; j < ctx->app_m; ++j)
        if (ctx->appToPreCon[j] == k) return j;
    return k;
}

bool reusesLastSolve(const TX_context* ctx, const ActiveSetState& s, const ActiveSetProblem& p) {
    return ctx->restartMode == 2 && ctx->options.mip_method == kMipMethodMisqp && s.sizes.valid && s.sizes.n == p.n &&
           s.sizes.m == p.m;
}

// Steps 4 and 5 of a fresh start: penalisation, sizes and the LP models.
// False after an LP model could not be created.
bool sizeTheSolve(TX_context* ctx, ActiveSetState& s, const ActiveSetProblem& p, std::vector<int32_t>& lacksDiag) {
    s.penalizeConstraints = chooseConstraintPenalty(ctx, s.misqpMode);
    s.lpPenaltyMode = chooseLpPenaltyMode(ctx, s.penalizeConstraints, s.linearProgram);
    lacksDiag.assign(static_cast<size_t>(p.n), 0);
    const int64_t lacking = flagHessLacksDiag(p, ctx->effectiveHessopt, s.sqp, lacksDiag.data());
    computeActiveSetSizes(ctx, countActiveSetProblem(p, s.lpPenaltyMode, lacking), s.actsetLinsolver,
                          s.lpPenaltyMode, &s.sizes);
    const ActiveSetSizes& z = s.sizes;
    s.lpRowCount = z.rowCount;
    s.lpColumnCount = z.n + 2 * z.penalizedEqualities + z.penalizedInequalities;
    return s.unconstrained || createLpSolverModels(ctx);
}

void setStartingScalars(TX_context* ctx, ActiveSetState& s, const ActiveSetProblem& p) {
    const OptionsBlock& o = ctx->options;
    const double rootN = std::sqrt(static_cast<double>(p.n));
    s.maxPenaltyParameter = kMaxPenalty;
    s.penaltyParameter = ctx->crossoverPenalty;
    s.eqpBoundSlack = 1e-8;
    s.lpReductionRatio = 0.1;
    s.trustRadius = s.linearProgram ? kLinearProgramRadius : rootN * o.delta;
    s.lpRadiusScale = kLpRadiusScale;
    s.lpTrustRadius = 0.0;
    s.integerTrustRadius = s.savedIntegerTrustRadius = std::floor(s.trustRadius);
    s.eqpStartStep = 1.0;
    s.lineSearchStep = 1.0;
    s.meritReductionByRadius = 1;
    s.parametricEnabled =
        o.act_parametric == 2 || (o.act_parametric == 1 && ctx->problemClass.boundConstrained && !s.unconstrained);
    s.parametricLimit = 5;
    s.parametricDirection = -1;
    s.parametricCount = 0;
    s.parametricContinue = 0;
    s.minLpTrustRadius = 1e-6;
    s.multipleLpCount = 0;
    s.multipleLpLimit = 10;
    s.penaltyDecreaseLimit = 3;
    s.penaltyDecreases = 0;
    s.penaltyTooLargeCount = 0;
    s.qpSubproblemEnabled = s.sqp && !s.linearProgram && !ctx->roleActiveSetQp;
    s.eqpShift = s.eqpLastShift = 0.0;
    s.eqpDirect = s.eqpUsesResiduals = 0;
    s.aug.regularizeCount = 0;
    s.aug.regularizingNow = s.kkt.regularizingNow = 0;
    s.rowActivityTol = 1e-8;
    s.stepAccepted = 1;
    s.hessianEvaluated = 0;
    s.qnUpdatedAtIteration = 0;
    s.lbfgsTheta = 1.0;
    s.norm2X = blasDnrm2(ctx, p.n, p.x, 1);
    if (!ctx->crossoverMode) {
        s.feasError = s.optError = DBL_MAX;
        s.feasErrorReference = s.optErrorReference = DBL_MAX;
    } else {
        // Crossover goes on from the interior point's errors.
        s.optError = s.optErrorReference = ctx->measuredOptError;
    }
    s.objValue = s.objReference = *p.objValue;

    // Re-solve mode 2 keeps the LP models only when the LP layer solved one in
    // an earlier solve; every other start reloads them.
    if (!(ctx->restartMode == 2 && o.act_lpsolver != 2 && s.lpSolvedBefore)) {
        s.lpSolvedBefore = 0;
        ctx->restartMode = 1;
        s.lpReloadNeeded = 1;
    }
}

// Step 12: the objective and constraint values at x. False after the messages.
bool startValuesDefined(TX_context* ctx, const ActiveSetState& s, const ActiveSetProblem& p) {
    bool defined = true;
    if (!std::isfinite(*p.objValue)) {
        printMessage(ctx, "ERROR: Objective function undefined at the initial point.\n");
        printMessage(ctx, "       Please choose an initial point where the objective is defined.\n");
        defined = false;
    }
    const ActiveSetSizes& z = s.sizes;
    mapConstraintRows(p.m, z.rowCount, z.equalities, p.conKind, s.rowOfConstraint, s.constraintOfRow);
    const int32_t undefined = computeRowValues(ctx, p, z.equalities, p.c, p.x, s.rowValue);
    if (undefined >= 0) {
        const int32_t k = hostConstraintOf(ctx, undefined);
        const char* name = ctx->conNames && k < ctx->app_m ? ctx->conNames[k] : nullptr;
        if (name)
            printMessage(ctx, "\nERROR: Constraint %s is undefined at the initial point.\n", name);
        else
            printMessage(ctx, "\nERROR: Constraint c[%d] is undefined at the initial point.\n", k);
        printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
        defined = false;
    }
    return defined;
}

void keepIncumbentStart(TX_context* ctx, ActiveSetState& s, const ActiveSetProblem& p) {
    const bool feasible = s.feasError <= ctx->options.feastol;
    const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    s.incumbentObjective = feasible ? preToAppObjValue(ctx, s.objValue) : (maximise ? -DBL_MAX : DBL_MAX);
    ctx->mipHasIncumbent = feasible ? 1 : 0;
    std::copy(p.x, p.x + p.n, s.incumbentX);
    std::copy(p.c, p.c + p.m, s.incumbentC);
}

// Step 19: the working set and radii from the interior-point solution.
void startCrossover(TX_context* ctx, ActiveSetState& s, const ActiveSetProblem& p) {
    saveBestIterate(ctx, s.feasError, s.optError, ctx->objValue, ctx->app_x, ctx->initLambda, ctx->app_c,
                    ctx->objGrad, ctx->jacValues);
    const ActiveSetStart start{p.n, p.m, s.sizes.equalities, p.conKind, p.varKind, p.varLo, p.varUp, p.lambda, s.x};
    ActiveSetRows rows{s.sizes.rowCount, s.sizes.rowJacobianNonzeros, s.rowJacValues, s.rowJacRows, s.rowValue,
                       s.rowNorm};
    initWorkingSet(ctx, start, rows, s.ws);
    // The working set marks a fixed variable's bound as its own kind.
    for (int32_t j = 0; j < p.n; ++j)
        if (p.varKind[j] == kVarFixed && s.ws.boundSide[j] == -1) s.ws.boundSide[j] = -2;
    const double r = initialStepBound(start, rows, s.ws, ctx->stepBoundMemory);

    const bool infeasibleSubsolve = ctx->roleMipSubsolve && ctx->savedBarrierReturnCode <= TX_RC_LOCALLY_INFEASIBLE;
    if (infeasibleSubsolve || ctx->mipNodeSubsolve) {
        s.eqpUsesResiduals = 0;
        s.lpTrustRadius = std::max(r, kMinCrossoverLpRadius);
    } else {
        s.lpTrustRadius = r;
        // The working set never holds more than n members, so residual mode
        // is always open here.
        if (p.n < s.ws.wsCount) {
            s.eqpUsesResiduals = 0;
            if (ctx->options.bar_maxcrossit < 2) {
                s.crossoverStopped = 1;
                if (ctx->options.outlev > 1) printMessage(ctx, "Crossover mode unable to improve solution\n");
                failInit(ctx);
            }
        } else {
            s.eqpUsesResiduals = 1;
        }
    }
    s.trustRadius = std::sqrt(static_cast<double>(p.n)) * s.lpTrustRadius / s.lpRadiusScale;
}

}  // namespace

int activeSetInit(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    ctx->work.statusWord = kStatusRunning;
    // The debug files are the state's.
    ActiveSetState& s = *ensureActiveSetState(ctx);
    if (o.debug == 1 && !openActiveSetDebugFiles(ctx)) {
        // The files opened before the failure are closed with the set.
        closeActiveSetDebugFiles(ctx);
        ctx->work.statusWord = kStatusFinished;
        return 0;
    }
    const ActiveSetProblem p = activeSetProblem(ctx);
    const ProblemClass& pc = ctx->problemClass;
    const bool crossover = ctx->crossoverMode != 0;
    // Variables that presolve eliminated are recomputed after the driver's
    // evaluation of the start; its values then belong to another point, and
    // the method builds its first linearisation on them: evaluate again.
    if (!crossover && ctx->startEvalState == 0) {
        preToAppEvalPoint(ctx, ctx->presolve);
        const int evaluated = callbackEvalFCGAatX0(ctx, nullptr, 1);
        appToPreEvalResults(ctx, ctx->presolve);
        if (evaluated != 0) {
            if (ctx->work.returnCode >= 0) ctx->work.returnCode = TX_RC_EVAL_ERROR;
            return failInit(ctx);
        }
        ctx->startEvalState = 3;
    }
    s.sqp = ctx->effectiveAlgorithm == 4;
    s.misqpMode = pc.hasIntegerVars && s.sqp;
    s.linearProgram = pc.isLP;
    s.unconstrained = pc.unconstrained;
    s.finishedAtStart = 0;
    s.crossoverStopped = 0;
    s.actsetLinsolver = chooseActsetLinsolver(ctx, p.n);

    std::vector<int32_t> lacksDiag;
    const bool reuse = reusesLastSolve(ctx, s, p);
    if (!reuse && !sizeTheSolve(ctx, s, p, lacksDiag)) return failInit(ctx);
    allocActsetWork(ctx);
    if (!reuse) std::copy(lacksDiag.begin(), lacksDiag.end(), s.hessLacksDiag);

    setStartingScalars(ctx, s, p);
    startLpRun(ctx);
    setupActsetSolverControls(ctx, s);
    if (!s.unconstrained) {
        resetLpSolution(ctx);
        s.lpTrustRadius = s.lpRadiusScale * s.trustRadius / std::sqrt(static_cast<double>(p.n));
    }
    if (o.debug == 1 && ctx->timers) stopTimer(ctx->timers, kTimerAlgorithmSetup);

    const int64_t multipliers = static_cast<int64_t>(p.m) + p.n;
    std::copy(p.x, p.x + p.n, s.x);
    std::copy(p.x, p.x + p.n, s.xSaved);
    std::copy(p.c, p.c + p.m, s.conSaved);
    std::copy(p.lambda, p.lambda + multipliers, s.lambdaSaved);

    if (!startValuesDefined(ctx, s, p)) {
        ctx->work.returnCode = TX_RC_EVAL_ERROR;
        return failInit(ctx);
    }
    const ActiveSetSizes& z = s.sizes;
    countRowJacobianColumns(p, z.rowCount, s.rowOfConstraint, s.columnFill, s.rowJacColumnStart, s.rowEntryCount);
    const RowJacobian jac{s.rowJacColumnStart, s.rowJacRows, s.rowJacCols, s.rowJacValues};
    ctx->work.returnCode = buildRowJacobian(ctx, p, z.rowCount, s.rowOfConstraint, p.jac, p.objGrad, p.x,
                                            s.columnFill, jac, s.gradient, &s.gradientInfNorm);
    if (ctx->work.returnCode == TX_RC_EVAL_ERROR) return failInit(ctx);

    if (ctx->qnActive) {
        if (ctx->prevObjGrad) std::copy(p.objGrad, p.objGrad + p.n, ctx->prevObjGrad);
        if (ctx->prevJacValues) std::copy(p.jac, p.jac + p.nnzJ, ctx->prevJacValues);
    }
    if (!s.unconstrained) buildLpMatrixStructure(ctx);
    // The termination test at the start sees the start's values and no iteration.
    s.majorIterations = s.minorIterations = 0;
    s.crossoverIterations = s.crossoverMinorIterations = 0;
    std::copy(p.c, p.c + p.m, s.conCurrent);
    resetActiveSetTermination(ctx);
    s.iterateInfeasibility = l1ConstraintViolation(z.equalities, z.rowCount, s.rowValue);

    s.feasError = computeFeasErrorCompl(ctx, p.x, p.c, nullptr, nullptr, nullptr);
    if (crossover) s.feasErrorReference = s.feasError;
    if (!ctx->feasScaleSet && !crossover) {
        ctx->feasScaleFactor = std::max(1.0, s.feasError);
        ctx->feasScaleSet = 1;
    }
    if (s.misqpMode) keepIncumbentStart(ctx, s, p);

    if (o.outlev > 1) {
        if (!crossover && !s.misqpMode) printIterHeader(ctx, o.outlev, 0, s.objValue, s.feasError);
        if (o.debug == 1) {
            const ActiveSetDebugStart start{0, s.objValue, s.feasError, s.penaltyParameter, s.misqpMode};
            printActiveSetDebugHeader(ctx, ctx->activeSetDebugFiles, start);
        }
    }

    if (!crossover) {
        ctx->stepBoundMemory = 0.0;
        const KindedBounds bounds{p.n, p.m, p.conKind, p.conLo, p.conUp, p.varKind, p.varLo, p.varUp};
        fixMultiplierSigns(ctx, bounds, p.x, p.c, p.lambda);
        if (activeSetTerminationTest(ctx, 1)) {
            if (!s.linearProgram) {
                printMessage(ctx, "\nWARNING: The initial point is a stationary point and only the first order\n");
                printMessage(ctx, "         optimality conditions have been verified.\n");
            }
            s.finishedAtStart = 1;
            ctx->work.statusWord = kStatusFinished;
            closeActiveSetDebugFiles(ctx);
        }
        return 1;
    }
    startCrossover(ctx, s, p);
    return 1;
}
