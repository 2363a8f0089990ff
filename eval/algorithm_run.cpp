// One algorithm run of the continuous solve: the start point made evaluable,
// the chosen method run (with restarts and an active-set crossover after the
// interior point), the result mapped back, and the run's data released.
#include "eval/algorithm_run.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "api/linsolver_callback.h"
#include "api/model_instance.h"
#include "barrier/barrier_state.h"
#include "core/error_measures.h"
#include "core/print.h"
#include "core/problem_characteristics.h"
#include "core/services.h"
#include "core/vector_kernels.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"
#include "eval/ncvx_start.h"
#include "eval/run_preparation.h"
#include "eval/solve_driver.h"
#include "eval/start_point.h"
#include "barrier/linsys/linsys.h"
#include "presolve/presolve.h"

namespace {

constexpr int kPerturbedStarts = 10;
constexpr double kMaxCrossoverPenalty = 1e10;

bool activeSetAlgorithm(int32_t algorithm) { return algorithm == 3 || algorithm == 4; }

// The evaluation layer, the best-iterate store, the feasibility test and the
// start strategy of ncvx_qcqp_init for the run's preparation.
class DriverRunServices : public RunServices {
public:
    int32_t shiftStartPoint(TX_context* ctx, double* x, const double* lo, const double* up) override {
        return ::shiftStartPoint(ctx, ctx->app_n, x, lo, up);
    }
    double evaluateFeasError(TX_context* ctx, const double* x) override {
        const int rc = callbackForFC(ctx, x, ctx->initLambda, &ctx->objValue, evaluationOutput(ctx), nullptr, nullptr,
                                     nullptr, nullptr, ctx->ownerLink);
        if (rc != 0) return std::nan("");
        return computeFeasError(ctx, x, ctx->app_c, nullptr, nullptr, nullptr);
    }
    void saveBestIterate(TX_context* ctx, const double* x, double feasError) override {
        ::saveBestIterate(ctx, feasError, DBL_MAX, ctx->objValue, x, ctx->initLambda, evaluationOutput(ctx),
                          ctx->objGrad, jacobianValues(ctx));
    }
    double restoreBestIterate(TX_context* ctx, double* x) override {
        double feasError = ctx->infeasibility;
        if (ctx->bestSaved)
            ::restoreBestIterate(ctx, &feasError, nullptr, &ctx->objValue, x, nullptr, evaluationOutput(ctx),
                                 ctx->objGrad, jacobianValues(ctx));
        return feasError;
    }
    int32_t startFeasible(TX_context* ctx, const double* x, double feasError) override {
        return isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, x, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_c,
                                      ctx->app_cLoBnds, ctx->app_cUpBnds, feasError, ctx->effectiveFeasTol);
    }
    bool ncvxQcqpInitStart(TX_context* ctx, double* x) override { return ::ncvxQcqpInitStart(ctx, x) == 1; }
    // The start point is the context's current point (app_x).
    void saveNewPoint(TX_context* ctx, const double*) override { ::saveNewPoint(ctx, 0); }
};

// The start-point evaluation by what is already known there: 0 (status set
// to 2), -2 when the functions cannot be evaluated here, -1 otherwise.
int evaluateStart(TX_context* ctx) {
    switch (ctx->startEvalState) {
        case 0: return callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1);
        case 1: return callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 0);
        default: return 0;
    }
}

// Perturbed points are tried only when the host could not evaluate at this
// point (-502); a stop, a failure or the evaluation limit ends the run.
bool retryable(const TX_context* ctx, int result) {
    return result == -2 || (result == -1 && ctx->work.returnCode == TX_RC_EVAL_ERROR);
}

int evaluateStartWithRetries(TX_context* ctx) {
    int result = evaluateStart(ctx);
    if (!retryable(ctx, result) && !(result == 0 && ctx->work.returnCode == TX_RC_EVAL_ERROR)) return result;
    if (result == -2)
        printMessage(ctx, "WARNING: Could not evaluate objective or constraints at the initial point.\n");
    else
        printMessage(ctx, "WARNING: Could not evaluate first derivatives at the initial point.\n");
    printMessage(ctx, "         Trying perturbed initial points.\n");
    const double* lo = nullptr;
    const double* up = nullptr;
    workingBounds(ctx, &lo, &up);
    for (int k = 0; k < kPerturbedStarts && retryable(ctx, result); ++k) {
        randomStartPoint(ctx, &ctx->randomSeed, 0, 1, 3, lo, up, ctx->app_x);
        result = callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1);
    }
    // A point that evaluated keeps no code of the attempts before it.
    if (result == 0 && ctx->work.returnCode == TX_RC_EVAL_ERROR) setReturnCode(ctx, 0);
    return result;
}

// The start point cannot be evaluated: what is undefined there.
void reportUndefinedStart(TX_context* ctx, double* x, double* obj) {
    printMessage(ctx, "ERROR: Could not evaluate objective or constraints at the initial point.\n");
    if (!std::isfinite(ctx->objValue)) {
        printMessage(ctx, "       Objective function undefined at the initial point.\n");
        ctx->objValue = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
    }
    const double* c = ctx->app_c;
    for (int32_t i = 0; c && i < ctx->app_m; ++i) {
        if (std::isfinite(c[i])) continue;
        const char* name = ctx->conNames ? ctx->conNames[i] : nullptr;
        if (name)
            printMessage(ctx, "       Constraint %s is undefined at the initial point.\n", name);
        else
            printMessage(ctx, "       Constraint c[%d] is undefined at the initial point.\n", i);
        ctx->infeasibility = DBL_MAX;
    }
    printMessage(ctx, "       Please try a different initial point.\n");
    ctx->work.statusWord = kStatusFinished;
    setReturnCode(ctx, TX_RC_EVAL_ERROR);
    copyValues(x, ctx->app_x, ctx->app_n);
    *obj = ctx->objValue;
}

void reportReinitialised(TX_context* ctx, int k1, int k2) {
    if (ctx->quietCharacteristics) return;
    if (k1 == 1)
        printMessage(ctx, "Tarvex reinitializing 1 variable from a complementarity constraint.\n\n");
    else if (k1 >= 2)
        printMessage(ctx, "Tarvex reinitializing %d variables from complementarity constraints.\n", k1);
    if (k2 == 1)
        printMessage(ctx, "Tarvex reinitializing 1 variable eliminated from the presolve after evaluation.\n");
    else if (k2 >= 2)
        printMessage(ctx, "Tarvex reinitializing %d variables eliminated from the presolve after evaluation.\n", k2);
}

// Stops at the start point that print nothing: a satisfactory objective, or
// the evaluation limit. True when the run ends here. Values a failing or
// stopping host left behind (evaluated < 0) are no satisfactory point.
bool silentStartStop(TX_context* ctx, int evaluated) {
    const OptionsBlock& o = ctx->options;
    const double f = ctx->objValue;
    const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    if (evaluated == 0 && ctx->startFeasible && std::fabs(o.fstopval) < o.objrange &&
        (maximise ? f >= o.fstopval : f <= o.fstopval)) {
        setReturnCode(ctx, TX_RC_SOLVED);
        ctx->satisfactorySolution = 1;
        ctx->stoppedAtFstopval = 1;
    } else if (o.maxfevals > 0 && ctx->counters.funcEvals >= o.maxfevals) {
        setReturnCode(ctx, ctx->startFeasible ? TX_RC_EVALLIMIT_FEAS : TX_RC_EVALLIMIT_INFEAS);
    } else {
        return false;
    }
    ctx->work.statusWord = kStatusFinished;
    return true;
}

void printAlgorithmLine(TX_context* ctx) {
    if (ctx->quietCharacteristics || ctx->options.outlev <= 0) return;
    printMessage(ctx, "\nTarvex using the ");
    switch (ctx->effectiveAlgorithm) {
        case 1: printMessage(ctx, "Interior-Point/Barrier Direct algorithm.\n"); break;
        case 2: printMessage(ctx, "Interior-Point/Barrier Conjugate Gradient algorithm.\n"); break;
        case 3: printMessage(ctx, "Active-Set Conjugate Gradient algorithm.\n"); break;
        case 4: printMessage(ctx, "Sequential Quadratic Programming (SQP) algorithm.\n"); break;
        case 5: printMessage(ctx, "Multi-Algorithm approach.\n"); break;
        default: printMessage(ctx, "AUTO algorithm option.\n"); break;
    }
}

void warnBoundViolations(TX_context* ctx) {
    const int32_t* honour = ctx->varHonorBnds;
    if (ctx->options.debug != 1 || ctx->effectiveHonorbnds != 1 || !honour) return;
    const double* x = ctx->app_x;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (honour[j] != 1 || (x[j] >= ctx->app_xLoBnds[j] && x[j] <= ctx->app_xUpBnds[j])) continue;
        const char* name = ctx->varNames ? ctx->varNames[j] : nullptr;
        if (name)
            printMessage(ctx, "--- WARNING: new %s=%19.11e violates bound constraint\n", name, x[j]);
        else
            printMessage(ctx, "--- WARNING: new x[%d]=%19.11e violates bound constraint\n", j, x[j]);
    }
}

// The internal problem's point and multipliers: the interior point's own
// while it holds them, else the host's (presolve prepares no other yet).
double largestPrimal(TX_context* ctx) {
    const BarrierState* b = ctx->barrier;
    if (b && b->x && b->layout.n > 0) return maxAbsElement(ctx, b->layout.n, b->x, 1);
    return maxAbsElement(ctx, ctx->app_n, ctx->app_x, 1);
}

double largestMultiplier(TX_context* ctx) { return maxAbsElement(ctx, ctx->app_n + ctx->app_m, ctx->initLambda, 1); }

// A restart from a random point around the best iterate; false when the
// evaluation there ended the solve (a stop, a failure or the limit).
bool restartFromRandomPoint(TX_context* ctx) {
    bool placed = randomPointInBounds(ctx, 1, ctx->bestX, ctx->app_x) == 0;
    if (placed) placed = callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1) == 0;
    if (placed) return true;
    if (ctx->work.statusWord == kStatusFinished) return false;
    if (ctx->bestSaved)
        restoreBestIterate(ctx, &ctx->infeasibility, nullptr, &ctx->objValue, ctx->app_x, ctx->initLambda,
                           evaluationOutput(ctx), ctx->objGrad, jacobianValues(ctx));
    return true;
}

// The MPEC heuristic restarts (kind 1) from the point it changed: a member of
// every complementarity pair moved to 0, so the values and derivatives the
// run would start from belong to the point before. A failed evaluation ends
// the solve with its code.
bool restartAtFixedPairs(TX_context* ctx) {
    if (callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1) == 0) return true;
    ctx->work.statusWord = kStatusFinished;
    return false;
}

void generateNodeCuts(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    const int32_t algorithm = ctx->effectiveAlgorithm;
    const bool finished = ctx->work.statusWord == kStatusFinished;
    const int32_t rc = ctx->work.returnCode;
    if ((algorithm == 1 || algorithm == 2) && finished && rc <= -200 && rc >= -299 &&
        computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr) <= 0.01)
        o.bar_maxcrossit = std::max(o.bar_maxcrossit, 5);
    if (ctx->gomoryRequest && !ctx->problemClass.isLP && algorithm == 1 && rc == 0 && finished)
        ctx->gomoryResult = CUTSgomory(ctx);
    if (ctx->liftProjectRequest && algorithm == 1 && rc == 0 && finished)
        ctx->liftProjectResult = CUTSliftAndProject(ctx);
}

void startCrossover(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (o.newpoint == 1 || o.newpoint == 2) saveNewPoint(ctx, 0);
    ctx->savedBarrierReturnCode = ctx->work.returnCode;
    ctx->stepBoundMemory = largestPrimal(ctx);
    freeAlgorithmData(ctx);
    ctx->effectiveAlgorithm = 3;
    ctx->work.statusWord = kStatusRunning;
    ctx->crossoverPenalty =
        std::min(std::max(ctx->crossoverPenalty, 10.0 * largestMultiplier(ctx)), kMaxCrossoverPenalty);
    ctx->crossoverMode = 1;
    ctx->satisfactorySolution = 0;
    if (o.outlev > 1) printMessage(ctx, "Starting crossover mode...\n");
}

}  // namespace

int initAndRunAlgorithm(TX_context* ctx, double* x, double* lambda, int, double* obj, double*, double*, double*,
                        double*, double*) {
    const char* missing = !x ? "x" : !lambda ? "lambda" : !obj ? "obj" : nullptr;
    if (missing) {
        printMessage(ctx, "ERROR: TXR_solve given a null pointer for '%s'.\n", missing);
        setReturnCode(ctx, TX_RC_NULL_ARGUMENT);
        ctx->work.statusWord = kStatusFinished;
        return -1;
    }
    const OptionsBlock& o = ctx->options;

    const int32_t startFeasible = ctx->startFeasible;
    const double infeasibility = ctx->infeasibility;
    const double feasScale = ctx->feasScaleFactor;
    if (!ctx->restartMode) clearSolveWorkArea(ctx);
    ctx->startFeasible = startFeasible;
    ctx->infeasibility = infeasibility;
    ctx->feasScaleFactor = feasScale;

    DriverRunServices services;
    resolveAutoOptions(ctx, services);
    ctx->work.statusWord = kStatusRunning;

    if (ctx->effectiveInitptStrategy == 2 && !ctx->hasIntegerVars && ctx->infeasibility > 0.01) {
        if (o.outlev > 0)
            printMessage(ctx, "Tarvex running advanced initialization strategy specified by initpt_strategy.\n");
        replaceStartPoint(ctx, ctx->app_x);
        ctx->startEvalState = 0;
    }
    // The active-set methods start on their bounds; the barrier needs the
    // start strictly inside.
    const double push = activeSetAlgorithm(ctx->effectiveAlgorithm) ? 0.0 : 1e-12;
    const int k1 = presolveInitEliminatedVarStart(ctx, ctx->presolve, 1, true, push);
    if (k1 > 0) ctx->startEvalState = 0;
    const bool differences = ctx->modelInstance && ctx->modelInstance->fdKinds != 0;
    if (o.findiff_estnoise > 0 && (o.gradopt != 1 || differences)) {
        int32_t evaluations = 0;
        estimateObjNoise(ctx, ctx->app_x, &evaluations);
    }

    const int evaluated = evaluateStartWithRetries(ctx);
    ctx->startEvalState = 3;
    const int k2 = presolveRecomputeEliminatedVars(ctx, ctx->presolve);
    if (k2 > 0) ctx->startEvalState = 0;
    if (evaluated == -2) {
        reportUndefinedStart(ctx, x, obj);
        return 0;
    }
    reportReinitialised(ctx, k1, k2);

    ctx->infeasibility = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
    settleFeasibilityTolerance(ctx, true);
    copyValues(x, ctx->app_x, ctx->app_n);
    *obj = ctx->objValue;

    if (silentStartStop(ctx, evaluated)) return 0;
    if (evaluated < 0) {
        ctx->work.statusWord = kStatusFinished;
        return ctx->work.returnCode == TX_RC_EVAL_ERROR ? 0 : -1;
    }
    if (o.algorithm == -2) {
        if (ctx->work.returnCode > 0) setReturnCode(ctx, 0);
        ctx->work.statusWord = kStatusFinished;
        ctx->solving = 0;
        return 0;
    }

    printProblemCharacteristics(ctx);
    printAlgorithmLine(ctx);
    if (!runAlgorithms(ctx)) return -1;

    const bool trace = o.debug == 2;
    const int32_t before = trace ? contextChecksum(ctx) : 0;
    copyValues(x, ctx->app_x, ctx->app_n);
    copyValues(lambda, ctx->initLambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
    if (trace && contextChecksum(ctx) != before) {
        printMessage(ctx, "---   WARNING: TXR_context corrupted by application!\n");
        printMessage(ctx, "---            Check the allocated length of x, lambda, and hessVector.\n");
    }
    warnBoundViolations(ctx);
    return 0;
}

int runAlgorithms(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    for (;;) {
        appToPreEvalResults(ctx, ctx->presolve);
        // The finite-difference error estimates belong to one run of a method.
        ctx->fdErrEstimatesDone = 0;
        if (activeSetAlgorithm(ctx->effectiveAlgorithm)) {
            if (o.debug == 2)
                printMessage(ctx, "--- Debug: start active-set/SQP alg (status=%d)\n", ctx->work.statusWord);
            activeSetSolve(ctx);
        } else {
            if (o.debug == 2) printMessage(ctx, "--- Debug: start barrier alg (status=%d)\n", ctx->work.statusWord);
            barrierSolve(ctx);
        }
        const bool finished = ctx->work.statusWord == kStatusFinished;
        const int32_t rc = ctx->work.returnCode;
        if (finished && (rc == TX_RC_FILE_OPEN_ERROR || rc == TX_RC_NO_MEMORY)) return 0;
        preToAppEvalPoint(ctx, ctx->presolve);

        if (ctx->restartRequest) {
            freeAlgorithmData(ctx);
            // The request stays for the next run's initialisation to read.
            ctx->work.statusWord = kStatusRunning;
            const bool placed = ctx->restartKind == 7   ? restartFromRandomPoint(ctx)
                                : ctx->restartKind == 1 ? restartAtFixedPairs(ctx)
                                                        : true;
            if (!placed) {
                ctx->restartRequest = 0;
                break;
            }
            continue;
        }
        if (ctx->roleMipSubsolve) generateNodeCuts(ctx);

        if (activeSetAlgorithm(ctx->effectiveAlgorithm)) {
            if (finished) break;
            return 1;
        }
        if (o.bar_maxcrossit <= 0 || !finished) {
            if (finished) break;
            return 1;
        }
        const int32_t mSys = ctx->barrier ? ctx->barrier->layout.mSys : 0;
        if ((rc != 0 && !ctx->roleMipSubsolve) || mSys < 1) break;
        startCrossover(ctx);
    }
    // The point handed back keeps the bounds the host asked to honour,
    // whatever the run's outcome; the post-solve then sees that point.
    clampEliminatedVarsToHonouredBounds(ctx);
    if (presolvePostSolveDue(ctx)) presolvePostProcess(ctx, ctx->presolve);
    return 1;
}

void freeAlgorithmData(TX_context* ctx) {
    // Between the runs of a restart the MPEC heuristic's fixings stay; after
    // the last run (or an abandoned solve) the host's bounds come back.
    if (!ctx->restartRequest) undoMpecFixings(ctx);
    // The cone marks and relaxed bounds go back before the arrays naming them go.
    releaseConeData(ctx);
    if (ctx->barrier) freeBarrierArrays(ctx->barrier);
    freeActiveSetWorkArrays(ctx);
    // The host's linear-solver routine releases what it holds for the systems
    // it served.
    const AugSystem* aug = ctx->augSystem;
    const KKTSystem* kkt = ctx->kktSystem;
    const bool augHost = aug && aug->code == kSolverHostRoutine;
    const bool kktHost = kkt && kkt->code == kSolverHostRoutine;
    if (ctx->linsolverRoutine && (augHost || kktHost)) {
        invokeLinsolverCallback(ctx, kLinsysAug, TX_LINSOLVER_PHASE_FREE, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
        if (ctx->effectiveAlgorithm == 1 && kktHost && !(aug && aug->solvedThroughKkt))
            invokeLinsolverCallback(ctx, kLinsysKkt, TX_LINSOLVER_PHASE_FREE, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    }
    freeLinearSystemRecords(ctx);
    ctx->stallStepCount = 0;
    ctx->stallObjCount = 0;
}

void releaseLinearSolvers(TX_context* ctx) {
    releaseActiveSetSystems(ctx);
    const int32_t algorithm = ctx->effectiveAlgorithm;
    if ((algorithm == 0 || activeSetAlgorithm(algorithm)) && !ctx->problemClass.unconstrained)
        releaseActiveSetLpSolver(ctx);
}
