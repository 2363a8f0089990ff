// TXR_mip_solve: the solve call of problems with integer or binary variables.
// TX_solve hands such models to it; the older interface calls it after
// TXR_mip_init_problem.
//
// The call holds the context lock from its state checks to its return, host
// routines included, and ends every solve it starts with the status word at
// 5; a further call then returns 5 until the context is made ready again.
#include "mip/mip_entry.h"

#include <cJSON.h>

#include <cfloat>
#include <cmath>

#include "api/model_instance.h"
#include "api/solve.h"
#include "core/banner.h"
#include "core/bound_kinds.h"
#include "core/call_table.h"
#include "core/error_measures.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/option_checks.h"
#include "core/print.h"
#include "core/stats_files.h"
#include "core/threads.h"
#include "core/timers.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "mip/intvar_transform.h"
#include "mip/minlp_solver.h"
#include "presolve/presolve.h"

namespace {

constexpr char kName[] = "TXR_mip_solve";
constexpr double kMachineEpsilon = 2.220446049250313e-16;

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

bool nonlinearType(int32_t conType) { return conType != -1 && conType != 1; }

// The caller's arrays receive what the solve leaves in the context's own
// (they are the same arrays when TX_solve called); NULL receives nothing.
void copyOut(TX_context* ctx, double* x, double* lambda, double* obj) {
    copyValues(x, ctx->app_x, ctx->app_n);
    copyValues(lambda, ctx->initLambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
    if (obj) *obj = ctx->objValue;
}

// The clocks and counters of a new solve.
void resetSolveClocks(TX_context* ctx) {
    TimerBlock* t = ctx->timers;
    ctx->counters = SolveCounters{};
    for (int slot = 0; slot < kWallTimerSlots; ++slot)
        if (slot != 7) t->wallSeconds[slot] = 0.0f;
    for (float& seconds : t->cpuSeconds) seconds = 0.0f;
    startCpuTimer(t, kCpuTimerMip);
    startTimer(t, kTimerMipSolve);
}

// The mixed-integer results a solve starts from: no incumbent, no bound, no
// counts, so that a solve that ends early reports none of an earlier one's.
void resetMipResults(TX_context* ctx) {
    ctx->mipAbsGap = DBL_MAX;
    ctx->mipRelGap = DBL_MAX;
    ctx->mipIncumbentObj = DBL_MAX;
    ctx->mipHasIncumbent = 0;
    ctx->mipRelaxationBound = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? DBL_MAX : -DBL_MAX;
    ctx->mipNodeCount = 0;
    ctx->mipSolveCount = 0;
    // The errors of the final point are those of the incumbent, once there is one.
    ctx->finalFeasError = DBL_MAX;
    ctx->finalFeasScale = 1.0;
    ctx->finalOptError = DBL_MAX;
    ctx->finalOptScale = 1.0;
}

// Integer variables are never scaled.
void unscaleIntegerVars(TX_context* ctx) {
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerType(ctx->varTypes[j])) continue;
        if (ctx->varScaleFactors) ctx->varScaleFactors[j] = 1.0;
        if (ctx->varScaleCenters) ctx->varScaleCenters[j] = 0.0;
    }
}

// Clips x into the bounds that are finite within bndrange; returns how many
// entries moved. With roundIntegers, integer and binary variables are also
// rounded to the nearer integer (ties down) that stays inside their bounds;
// roundings are not counted.
int32_t clipStartPoint(TX_context* ctx, double* x, bool roundIntegers) {
    const double bndrange = ctx->options.bndrange;
    const double* lo = ctx->app_xLoBnds;
    const double* up = ctx->app_xUpBnds;
    int32_t moved = 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (up[j] < bndrange && x[j] > up[j]) {
            x[j] = up[j];
            ++moved;
        }
        if (lo[j] > -bndrange && x[j] < lo[j]) {
            x[j] = lo[j];
            ++moved;
        }
        if (!roundIntegers || !isIntegerType(ctx->varTypes[j])) continue;
        const double below = std::floor(x[j]);
        const double above = std::ceil(x[j]);
        if (x[j] - below <= above - x[j])
            x[j] = below < lo[j] ? above : below;
        else
            x[j] = above > up[j] ? below : above;
    }
    return moved;
}

void reportShift(TX_context* ctx, const char* solver, int32_t moved) {
    if (moved <= 0) return;
    printMessage(ctx, "%s solver shifted start point to satisfy bounds (%d %s).\n", solver, moved,
                 moved == 1 ? "variable" : "variables");
}

// Restores the option presolve on every way out of the call: the solve turns
// it off for the methods that do not presolve and after an evaluation error.
class PresolveOptionScope {
public:
    explicit PresolveOptionScope(TX_context* ctx) : ctx_(ctx), saved_(ctx->options.presolve) {}
    ~PresolveOptionScope() { ctx_->options.presolve = saved_; }
    // The options with the host's presolve, as listings show them.
    int hostPresolve() const { return saved_; }
    OptionsBlock hostOptions() const {
        OptionsBlock o = ctx_->options;
        o.presolve = saved_;
        return o;
    }
    PresolveOptionScope(const PresolveOptionScope&) = delete;
    PresolveOptionScope& operator=(const PresolveOptionScope&) = delete;

private:
    TX_context* ctx_;
    int32_t saved_;
};

// The user pointer the older routines receive while the call runs.
class OlderUserParamsScope {
public:
    OlderUserParamsScope(TX_context* ctx, void* userParams) : ctx_(ctx), saved_(ctx->olderUserParams) {
        ctx->olderUserParams = userParams;
    }
    ~OlderUserParamsScope() { ctx_->olderUserParams = saved_; }
    OlderUserParamsScope(const OlderUserParamsScope&) = delete;
    OlderUserParamsScope& operator=(const OlderUserParamsScope&) = delete;

private:
    TX_context* ctx_;
    void* saved_;
};

int endBeforeMethods(TX_context* ctx, int code) {
    ctx->work.statusWord = kStatusFinished;
    ctx->solving = 0;
    return setReturnCode(ctx, code);
}

// The per-solve state, the start point, the derivative check and the first
// evaluation. 0 to go on, else the code the solve ends with.
int prepareStart(TX_context* ctx, double* x, MipProblemFlags* flags) {
    OptionsBlock& o = ctx->options;
    resetSolveClocks(ctx);
    unscaleIntegerVars(ctx);
    ctx->mipIncumbentAbsTol = o.opttol_abs;
    ctx->mipIncumbentRelTol = o.opttol;
    *flags = mipProblemFlags(ctx);
    resetMipResults(ctx);
    ctx->satisfactorySolution = 0;
    ctx->feasiblePointFound = 0;
    resolveHonorBounds(ctx);
    ctx->objErrBound = kMachineEpsilon;
    ctx->objCurvFactor = 1.0;
    initPresolveVarBounds(ctx);
    if (ctx->modelInstance && ctx->modelInstance->numL2norms > 0) tightenConicVarBounds(ctx);
    initThreading(ctx, &ctx->threadingDone);
    ctx->effectiveBlas = o.blasoption == -1 ? 1 : o.blasoption;
    loadBlasLibrary(ctx, &ctx->effectiveBlas, o.blasoptionlib, &ctx->blasLibraryUsable, &ctx->blasFunctions);

    if (ctx->noInitX == 1) {
        printMessage(ctx, "No start point provided -- Tarvex computing one.\n");
        printMessage(ctx, "\n");
        const double* lo = nullptr;
        const double* up = nullptr;
        workingBounds(ctx, &lo, &up);
        const int mode = o.bar_initpt == 1 || o.bar_initpt == 2 ? 1 : 3;
        randomStartPoint(ctx, &ctx->randomSeed, 1, 0, mode, lo, up, ctx->app_x);
        copyValues(x, ctx->app_x, ctx->app_n);
    } else if (ctx->effectiveHonorbnds != 0) {
        shiftStartPointIntoBounds(ctx, ctx->app_x);
    }
    if (o.mip_method == 3 || o.mip_relaxable == 0) shiftMisqpStartPoint(ctx, ctx->app_x);

    if (o.derivcheck != 0)
        if (const int rc = runStartDerivativeCheck(ctx)) return rc;

    ctx->startEvalState = 0;
    const int first = callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, evaluationOutput(ctx), nullptr,
                                    nullptr, nullptr, nullptr, ctx->ownerLink);
    // A point where the model could not be evaluated is as infeasible as can be.
    ctx->infeasibility = DBL_MAX;
    if (first == 0) {
        ctx->startEvalState = 1;
        ctx->infeasibility = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
    }
    settleFeasibilityTolerance(ctx, first == 0);
    return 0;
}

// The start point's first derivatives, which presolve and the
// non-relaxable methods need. 0 to go on, else the evaluation limit's code.
int evaluateStartDerivatives(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    const bool needed = o.mip_method == 3 || o.mip_relaxable == 0 || (o.mip_method == 1 && o.presolve != 0);
    if (!needed) return 0;
    if (callbackEvalFCGAatX0(ctx, nullptr, ctx->startEvalState != 1) == 0) {
        ctx->startEvalState = 3;
        return 0;
    }
    const int code = ctx->work.returnCode;
    if (code == TX_RC_EVALLIMIT_INFEAS || code == TX_RC_EVALLIMIT_FEAS) return code;
    printMessage(ctx, "WARNING: Evaluation error in Tarvex presolver.\n");
    printMessage(ctx, "         No presolve will be applied.\n");
    o.presolve = 0;
    return 0;
}

// Presolve runs only for an explicit method 1 or 3 (the option is
// off for the rest of the call otherwise); its analysis runs for every
// method. 1, or the code the solve ends with.
int runPresolve(TX_context* ctx, MipProblemFlags* flags) {
    OptionsBlock& o = ctx->options;
    if (o.mip_method != 1 && o.mip_method != 3) o.presolve = 0;
    resolvePresolveAuto(ctx);
    startTimer(ctx->timers, kTimerPresolve);
    const int presolved = presolveAnalyze(ctx);
    addPresolvedModelJson(ctx);
    stopTimer(ctx->timers, kTimerPresolve);
    if (ctx->convexityStatus == 1) flags->convex = 1;
    return presolved;
}

void addJsonValue(cJSON* entry, double value, int objectiveGoal, bool known) {
    const char* text = nullptr;
    if (!known)
        text = objectiveGoal == TX_OBJGOAL_MAXIMIZE ? "-inf" : "+inf";
    else if (value == DBL_MAX)
        text = "+inf";
    else if (value == -DBL_MAX)
        text = "-inf";
    if (text)
        cJSON_AddItemToObject(entry, "Value", cJSON_CreateString(text));
    else
        cJSON_AddItemToObject(entry, "Value", cJSON_CreateNumber(value));
}

// The JSON entries of the bound and the incumbent as the methods last published them.
void addResultJson(TX_context* ctx) {
    if (ctx->options.out_jsoninfo != 1 || !ctx->solveJson) return;
    const double seconds = elapsedTime(ctx->timers, kTimerSolve);
    cJSON* bound = cJSON_CreateObject();
    addJsonValue(bound, ctx->mipRelaxationBound, ctx->objectiveGoal, true);
    cJSON_AddItemToObject(bound, "Time", cJSON_CreateNumber(seconds));
    cJSON_AddItemToObject(ctx->solveJson, "Bound", bound);
    cJSON* solution = cJSON_CreateObject();
    addJsonValue(solution, ctx->mipIncumbentObj, ctx->objectiveGoal, ctx->mipHasIncumbent == 1);
    cJSON_AddItemToObject(solution, "Time", cJSON_CreateNumber(seconds));
    cJSON_AddItemToObject(ctx->solveJson, "Solution", solution);
}

// The final code, and the incumbent as the result of a solve that
// stopped early.
int settleFinalCode(TX_context* ctx, MinlpSolver* s, int rc, double* x, double* lambda, double* obj) {
    const bool misqp = ctx->options.mip_method == 3;
    if (misqp && ((rc == 0 && !ctx->satisfactorySolution) || rc == TX_RC_FEAS_DUAL_INACCURATE))
        rc = ctx->mipHasIncumbent == 1 ? TX_RC_MIP_EXPLORED_FEAS : TX_RC_MIP_EXPLORED_INFEAS;
    ctx->work.returnCode = rc;
    ctx->work.statusWord = kStatusFinished;
    if (rc == TX_RC_FILE_OPEN_ERROR || rc == TX_RC_NO_MEMORY) ctx->errorState = 1;
    double value = 0.0;
    if (rc != 0 && !misqp && getIncumbent(s, &value, ctx->app_x, ctx->initLambda, ctx->app_c)) {
        ctx->objValue = value;
        copyOut(ctx, x, lambda, obj);
    } else if (rc != 0 && !misqp && ctx->mipHasIncumbent != 1) {
        // Without an integer point there is no objective to report: the
        // objective reads as the incumbent objective does without one (the
        // largest finite double when minimising, its negative when
        // maximising), never as the value of the start point or of a
        // relaxation.
        ctx->objValue = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
        if (obj) *obj = ctx->objValue;
    }
    return rc;
}

// The solve under the lock and the recovery point.
int runMipSolve(TX_context* ctx, const PresolveOptionScope& presolveOption, double* x, double* lambda, int evalStatus,
                double* obj, void* userParams, double* c, double* objGrad, double* jac, double* hess,
                double* hessVector) {
    OptionsBlock& o = ctx->options;
    bindOlderRoutines(ctx);
    if (isLoadedModel(ctx)) {
        syncLoadedStructure(ctx);
        prepareLoadedModel(ctx);
    }
    MipProblemFlags flags{};
    if (const int rc = prepareStart(ctx, x, &flags)) return endBeforeMethods(ctx, rc);
    if (const int rc = evaluateStartDerivatives(ctx)) return endBeforeMethods(ctx, rc);
    allocateBestIterate(ctx);
    const bool methodSkipsPresolve = o.mip_method != 1 && o.mip_method != 3 && o.presolve != 0;
    if (const int presolved = runPresolve(ctx, &flags); presolved != 1) return endBeforeMethods(ctx, presolved);
    printConvexityWarnings(ctx);

    if (o.tuner == 1) {
        if (!ctx->quietCharacteristics && o.outlev > 0) printNonDefaultOptions(ctx, presolveOption.hostOptions());
        const int rc = tunerSolve(ctx, SolveArguments{x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector});
        copyValues(x, ctx->app_x, ctx->app_n);
        copyValues(lambda, ctx->initLambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
        if (obj) *obj = ctx->objValue;
        // The tuner settles the status word; the solve is over either way.
        ctx->solving = 0;
        return setReturnCode(ctx, rc);
    }

    resolveMipAutoOptions(ctx, flags.linear, flags.convex, presolveOption.hostOptions());
    // The problem itself is presolved only for an explicit method, but the
    // branch and bound's node relaxations of a nonlinear problem are
    // continuous solves of the host's model and presolve as the host asked:
    // without it badly scaled relaxations (objectives near 1e8, as in fac1)
    // diverge in the tree that converge when solved alone.
    if (methodSkipsPresolve && !flags.linear && o.mip_method == 1) o.presolve = presolveOption.hostPresolve();
    ctx->gomoryRequest = o.mip_gomory == 1 || o.mip_gomory == 2 ? 1 : 0;
    ctx->liftProjectRequest = o.mip_liftproject == 1 ? 1 : 0;
    if (o.mip_method == 3 && o.mip_multistart == 1) o.ms_enable = 1;

    MinlpSolver* s = MINLPcreate(ctx, flags.linear, flags.convex);
    int rc = MINLPrun(s, ctx->app_x, ctx->initLambda, evalStatus, &ctx->objValue, evaluationOutput(ctx), ctx->objGrad,
                      jacobianValues(ctx), ctx->hessValues, ctx->hessVecProd, userParams);
    copyOut(ctx, x, lambda, obj);
    addResultJson(ctx);
    rc = settleFinalCode(ctx, s, rc, x, lambda, obj);
    if (o.mip_method != 1) printFinalStats(ctx, s, ctx->objValue, rc, ctx->app_x, ctx->initLambda, ctx->app_c);
    ctx->solving = 0;
    MINLPfree(&ctx->minlpSolver);
    storeContextChecksum(ctx);
    return rc;
}

// The integer-variable strategy transform, run without the lock.
int runIntVarTransform(TX_context* ctx, double* x, double* lambda, double* obj, void* userParams) {
    return runArmed(ctx, false, [&] {
        struct Release {
            TX_context* ctx;
            ~Release() { intVarTransformFree(&ctx->intVarTransform); }
        } release{ctx};
        ctx->intVarTransform = intVarTransformCreate(ctx);
        int rc = intVarTransformBuild(ctx->intVarTransform);
        if (rc == 0) rc = intVarTransformSolve(ctx->intVarTransform, x, lambda, obj, userParams);
        return rc;
    });
}

}  // namespace

MipProblemFlags mipProblemFlags(const TX_context* ctx) {
    const int32_t m = ctx->app_m;
    const int32_t objType = ctx->objectiveType;
    bool linear = objType == -1 || objType == 1;
    for (int32_t i = 0; i < m && linear; ++i) linear = !nonlinearType(ctx->conType[i]);
    if (ctx->numCompPairs > 0) return {0, 0};
    if (linear) return {1, 1};

    // A nonlinear part must be declared convex in the direction its goal or
    // bound needs; an undeclared or non-convex declaration objects.
    bool convex = true;
    if (objType != -1 && objType != 1) {
        const int32_t c = ctx->objectiveCurvature;
        const bool maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
        convex = maximise ? c == -1 : c == 1;
    }
    for (int32_t i = 0; i < m && convex; ++i) {
        if (!nonlinearType(ctx->conType[i])) continue;
        const int32_t c = ctx->conCurvature ? ctx->conCurvature[i] : 0;
        const int32_t kind = ctx->conBoundKinds ? ctx->conBoundKinds[i] : kBoundRange;
        if (c != 1 && c != -1) convex = false;
        if (kind == kBoundRange || kind == kBoundFixed) convex = false;
        if ((c == 1 && kind == kBoundLowerOnly) || (c == -1 && kind == kBoundUpperOnly)) convex = false;
    }
    return {0, convex ? 1 : 0};
}

int checkIntVarStrategy(TX_context* ctx) {
    OptionsBlock& o = ctx->options;
    const int32_t strategy = o.mip_intvar_strategy;
    if (ctx->relaxStrategyCount == 0 && ctx->mpecStrategyCount == 0 && strategy != 1 && strategy != 2) return 0;
    if (!ctx->isLeastSquares || strategy != 2) return 1;
    printMessage(ctx, "WARNING: Option mip_intvar_strategy=%d is not valid when solving a least-squares model.\n", 2);
    printMessage(ctx, "         This option setting will be ignored.\n");
    o.mip_intvar_strategy = 0;
    return 0;
}

void shiftStartPointIntoBounds(TX_context* ctx, double* x) { reportShift(ctx, "MINLP", clipStartPoint(ctx, x, false)); }

void shiftMisqpStartPoint(TX_context* ctx, double* x) { reportShift(ctx, "MISQP", clipStartPoint(ctx, x, true)); }

void printConvexityWarnings(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    bool warned = false;
    if (o.convex == 0) {
        printMessage(ctx, "WARNING: Problem marked as non-convex by user.\n");
        warned = true;
    }
    if (o.convex == -1 && (ctx->isQP || ctx->isQCQP) && ctx->convexityStatus == -1) {
        printMessage(ctx, "WARNING: Tarvex convexity checker identified that the \n");
        printMessage(ctx, "%s", ctx->isQP ? "QP " : "QCQP ");
        printMessage(ctx, "appears to be non-convex.\n");
        warned = true;
    }
    if (ctx->preNumNonlinEq > 0) {
        printMessage(ctx, "WARNING: Problem appears to have nonlinear equalities and be non-convex.\n");
        warned = true;
    }
    if (ctx->numCompPairs > 0) {
        printMessage(ctx, "WARNING: Problem has complementarity constraints and is non-convex.\n");
        warned = true;
    }
    if (!warned) return;
    printMessage(ctx, "         The Tarvex mixed integer solver is designed for convex problems.\n");
    printMessage(ctx, "         For non-convex problems it is only a heuristic, and the reported\n");
    printMessage(ctx, "         bounds and optimality claims cannot be verified.\n\n");
}

extern "C" TX_API int TXR_mip_solve(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                                    double* objGrad, double* jac, double* hess, double* hessVector, void* userParams) {
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    if (int rc = refuseWhileSolving(ctx, kName)) return rc;
    bool transform = false;
    {
        // Read under the lock: a solve running on another thread holds it.
        ContextLock held(ctx);
        if (ctx->errorState || !ctx->problemLoaded) return TX_RC_CALL_NOT_ALLOWED;
        transform = checkIntVarStrategy(ctx) != 0;
    }
    if (transform) {
        const OlderUserParamsScope user(ctx, userParams);
        return runIntVarTransform(ctx, x, lambda, obj, userParams);
    }

    ContextLock held(ctx);
    const OlderUserParamsScope user(ctx, userParams);
    if (!ctx->hasIntegerVars) {
        ctx->isMip = 0;
        return TXR_solve(ctx, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector);
    }
    // These refusals leave the last solve's codes as they are.
    if (!ctx->isMip) return TX_RC_CALL_NOT_ALLOWED;
    // A finished solve answers 5 (its status word) until the context is made
    // ready again.
    if (ctx->work.statusWord == kStatusFinished) return kStatusFinished;
    if (ctx->work.statusWord != kStatusReady) return TX_RC_CALL_NOT_ALLOWED;
    if (!modelAssembledForDriver(ctx)) {
        printMessage(ctx, "ERROR: TXR_mip_solve needs the model assembled by TX_solve for its current sizes.\n");
        return TX_RC_CALL_NOT_ALLOWED;
    }

    const PresolveOptionScope presolveOption(ctx);
    bool completed = false;
    const int rc = runArmed(ctx, false, [&] {
        ctx->solving = 1;
        if (ctx->options.outlev > 0) printBanner(ctx);
        const int code =
            runMipSolve(ctx, presolveOption, x, lambda, evalStatus, obj, userParams, c, objGrad, jac, hess, hessVector);
        completed = true;
        return code;
    });
    if (!completed) {
        // The recovery point: the solve object goes, and the context must
        // accept setters and a restart afterwards; running out of memory
        // leaves it in the error state, as a solve that returns -503 does.
        if (obj) *obj = ctx->objValue;
        MINLPfree(&ctx->minlpSolver);
        ctx->solving = 0;
        if (rc == TX_RC_NO_MEMORY) ctx->errorState = 1;
    }
    if (!ctx->inSolveCall) {
        // TX_solve stops the mixed-integer clocks itself.
        stopTimer(ctx->timers, kTimerMipSolve);
        stopCpuTimer(ctx->timers, kCpuTimerMip);
    }
    return rc;
}
