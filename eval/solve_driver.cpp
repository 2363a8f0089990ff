// The continuous solve driver (TXR_solve) and its restart (TXR_restart).
//
// TXR_solve holds the context lock from its first check to its return, through
// every host routine, and never returns in the middle of a solve: every exit
// leaves the status word at 5 (the tuner, multi-algorithm and multistart
// drivers set it themselves) and `solving` at 0.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "api/model_instance.h"
#include "api/solve.h"
#include "core/banner.h"
#include "core/call_table.h"
#include "core/error_measures.h"
#include "core/final_report.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/option_checks.h"
#include "core/print.h"
#include "core/problem_characteristics.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "core/threads.h"
#include "core/timers.h"
#include "eval/algorithm_run.h"
#include "eval/auto_options.h"
#include "eval/evaluation.h"
#include "eval/solve_driver.h"
#include "linalg/blas.h"
#include "presolve/presolve.h"

namespace {

// Carries one continuous solve from the state checks to the returned code, and readies a context
// for the next one. TXR_solve passes the host's pointers as one argument bundle to runSolve, which
// sets up bounds and start point, evaluates, presolves, and hands over to dispatch for the tuner,
// the multi-algorithm driver, multistart or a single algorithm run. The context is the shared
// state: each step reads what earlier ones left there, so bounds come before the start point, the
// first evaluation before the feasibility tolerance, and the saved best iterate before presolve.
// TXR_restart only resets fields and sets restartMode to 1; the old arrays are freed when the next
// solve begins.
constexpr double kMachineEpsilon = 2.220446049250313e-16;

// True for a context that is itself one start of a multistart run. Such a context may still carry
// ms_enable = 1, so dispatch and endAfterPresolve ask this before treating the solve as a
// multistart driver; otherwise multistart would start itself again.
bool multistartChild(const TX_context* ctx) { return ctx->roleFlag11 || ctx->roleMultistart; }

void writeObjective(TX_context* ctx, double* obj) {
    // obj is optional for the host, and a null pointer skips the write.
    if (obj) *obj = ctx->objValue;
}

// The final point, its multipliers and objective into the host's arrays.
void copyResults(TX_context* ctx, const SolveArguments& a) {
    // copyValues does nothing when the host passed no array or passed the context's own one, so
    // neither case needs a test here.
    copyValues(a.x, ctx->app_x, ctx->app_n);
    // One multiplier per constraint and one per variable, n + m in total. The sum is formed in 64
    // bits because two int32 sizes can exceed the int32 range together.
    copyValues(a.lambda, ctx->initLambda, static_cast<int64_t>(ctx->app_n) + ctx->app_m);
    writeObjective(ctx, a.obj);
}

bool allFinite(const double* v, int32_t count) {
    // A missing array counts as finite, because the loop condition stops at once on null; a model
    // without constraint values therefore isn't marked undefined.
    for (int32_t k = 0; v && k < count; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// What the final report, the result getters and the JSON file read. A point
// where some value is undefined is as infeasible as can be.
void recordFinalResults(TX_context* ctx) {
    ctx->finalObjective = ctx->objValue;
    // A NaN could slip through the comparisons of an error measure unnoticed, so x and c are
    // tested first and DBL_MAX stands for the error when either holds a NaN or an infinity.
    ctx->finalFeasError = allFinite(ctx->app_x, ctx->app_n) && allFinite(ctx->app_c, ctx->app_m)
                              ? computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr)
                              : DBL_MAX;
    // The scale factor is fixed only after the first evaluation. While it is still zero, 1.0 keeps
    // the reported relative error equal to the absolute one.
    ctx->finalFeasScale = ctx->feasScaleFactor > 0.0 ? ctx->feasScaleFactor : 1.0;
    // Needs finalFeasError from the step above, and judges against the host's bounds rather than
    // the tightened working bounds.
    ctx->finalFeasible =
        isFeasibleByTolerances(ctx, ctx->app_n, ctx->app_m, ctx->app_x, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_c,
                               ctx->app_cLoBnds, ctx->app_cUpBnds, ctx->finalFeasError, ctx->effectiveFeasTol);
}

void reportFinal(TX_context* ctx, int32_t csvRow, int32_t code, double optError, double optScale) {
    // Models with integer variables get no final report from this driver, although
    // recordFinalResults has still filled the final fields for them.
    if (ctx->hasIntegerVars) return;
    printFinal(ctx, csvRow, code, ctx->app_n, ctx->app_m, ctx->objValue, ctx->app_x, ctx->app_c, ctx->initLambda,
               ctx->finalFeasError, ctx->finalFeasScale, optError, optScale, 1);
}

void openCsvWithHeader(TX_context* ctx) {
    // Does nothing unless out_csvinfo is exactly 1. The header has to follow the opening of the
    // file.
    if (ctx->options.out_csvinfo != 1) return;
    openCsvFile(ctx);
    writeCsvHeader(ctx);
}

// Ends the solve where it stands.
int endSolve(TX_context* ctx) {
    // The return code must be set before this is called: the function closes the state and hands
    // back whatever code the context holds, leaving results and report alone.
    ctx->work.statusWord = kStatusFinished;
    ctx->solving = 0;
    return ctx->work.returnCode;
}

void warnZeroTolerances(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const struct {
        double value;
        const char* line;
    } tolerances[] = {
        {o.feastol, "         Setting feastol=0, enforces a zero feasibility error tolerance.\n\n"},
        {o.feastol_abs, "         Setting feastol_abs=0, enforces a zero feasibility error tolerance.\n\n"},
        {o.opttol, "         Setting opttol=0, enforces a zero optimality error tolerance.\n\n"},
        {o.opttol_abs, "         Setting opttol_abs=0, enforces a zero optimality error tolerance.\n\n"},
    };
    for (const auto& t : tolerances) {
        // The comparison is exact, so 1e-300 draws no warning. Each zero tolerance prints its own
        // pair of lines; with feastol = 0 and opttol = 0 the first line appears twice.
        if (t.value != 0.0) continue;
        printMessage(ctx, "WARNING: Tarvex termination test changed in version 9.0.\n");
        printMessage(ctx, "%s", t.line);
    }
}

bool workingBoundsExist(const TX_context* ctx) {
    // The view starts zeroed, so workLo is null unless presolveRunView fills it; both its result
    // and the pointer have to confirm that bounds exist.
    PresolveRunView view{};
    return presolveRunView(ctx, &view) && view.workLo != nullptr;
}

void clampHonoured(TX_context* ctx, const double* lo, const double* up, bool integersOnly) {
    const int32_t* honour = ctx->varHonorBnds;
    // The per-variable array is filled by resolveHonorBounds, which is why runSolve calls that
    // before the first clamp. Without the array nothing is moved.
    if (!honour) return;
    double* x = ctx->app_x;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        // Only the value 1 counts here. A variable with value 2, which varHonorsBounds accepts at
        // the initial point alone, isn't clamped.
        if (honour[j] != 1) continue;
        if (integersOnly && ctx->varTypes[j] != TX_VARTYPE_INTEGER && ctx->varTypes[j] != TX_VARTYPE_BINARY) continue;
        // The upper bound is applied first and the lower one last, so lo wins if the two cross.
        // With lo = 0 and up = 10, x = 12 becomes 10 and x = -3 becomes 0.
        x[j] = std::fmax(lo[j], std::fmin(up[j], x[j]));
    }
}

// The options list, the problem class and the characteristics table that
// open a run of the tuner, the multi-algorithm driver or multistart.
void announceDriverRun(TX_context* ctx) {
    // TXR_restart clears quietCharacteristics, so the options and the problem class can be printed
    // again after a restart. The characteristics table below is requested whatever this condition
    // says.
    if (!ctx->quietCharacteristics && ctx->options.outlev > 0) {
        printNonDefaultOptions(ctx, ctx->options);
        classifyProblem(ctx, &ctx->problemClass);
        printProblemClass(ctx, ctx->problemClass);
    }
    printProblemCharacteristics(ctx);
}

int finishDriverRun(TX_context* ctx, const SolveArguments& a, int code, bool report) {
    // The driver has already run when this function is entered, since its result is passed in as
    // code. The steps left are to store that code, hand out the results and close the solve.
    setReturnCode(ctx, code);
    copyResults(ctx, a);
    if (report) {
        recordFinalResults(ctx);
        reportFinal(ctx, 0, code, ctx->finalOptError, ctx->finalOptScale);
    }
    ctx->solving = 0;
    // Taken last, after the final fields and `solving` have been written, so that the stored
    // checksum matches the context as the host gets it back.
    storeContextChecksum(ctx);
    return code;
}

int dispatch(TX_context* ctx, const SolveArguments& a) {
    // A reference to the context's own options, so the change to ms_enable below lasts beyond this
    // call.
    OptionsBlock& o = ctx->options;
    // The order of the tests sets the precedence: the tuner goes before the multi-algorithm
    // driver, and that one before multistart. With tuner = 1 and ms_enable = 1, tunerSolve is what
    // runs.
    if (o.tuner == 1) {
        announceDriverRun(ctx);
        // The tuner passes false and so records no final results and prints no final report here;
        // the two other drivers pass true.
        return finishDriverRun(ctx, a, tunerSolve(ctx, a), false);
    }
    if (o.algorithm == 5) {
        ctx->effectiveAlgorithm = 5;
        announceDriverRun(ctx);
        if (o.ms_enable == 1) {
            printMessage(ctx, "WARNING: Option mutistart not valid when algorithm=%d (multi algorithms).\n", 5);
            printMessage(ctx, "         Turning off multistart.\n");
            // Multistart must be off before multiAlgSolve runs, because the warning above has just
            // told the host that it is.
            o.ms_enable = 0;
        }
        return finishDriverRun(ctx, a, multiAlgSolve(ctx, a), true);
    }
    // A context that plays the part of one start falls through to the single algorithm run below.
    if (o.ms_enable == 1 && !multistartChild(ctx)) {
        announceDriverRun(ctx);
        return finishDriverRun(ctx, a, TX_ms_solve(ctx), true);
    }
    const int result =
        initAndRunAlgorithm(ctx, a.x, a.lambda, a.evalStatus, a.obj, a.c, a.objGrad, a.jac, a.hess, a.hessVector);
    ctx->work.statusWord = kStatusFinished;
    // A negative result puts the context in the error state, in which both TXR_solve and
    // TXR_restart refuse to work on it.
    if (result < 0) ctx->errorState = 1;
    writeObjective(ctx, a.obj);
    // Both clocks stop before the results are recorded and printed, so the solve time excludes the
    // report.
    stopTimer(ctx->timers, kTimerSolve);
    stopCpuTimer(ctx->timers, kCpuTimerSolve);
    recordFinalResults(ctx);
    // The csvRow argument is 1 for a single algorithm run, while finishDriverRun passes 0 for a
    // run made of several solves.
    reportFinal(ctx, 1, ctx->work.returnCode, ctx->finalOptError, ctx->finalOptScale);
    releaseConeData(ctx);
    ctx->solving = 0;
    storeContextChecksum(ctx);
    return ctx->work.returnCode;
}

// Presolve ended the solve (or algorithm -1 asked to stop after it).
int endAfterPresolve(TX_context* ctx, int r) {
    const OptionsBlock& o = ctx->options;
    // With algorithm -1 the solve is meant to end after presolve, so the positive "go on" result,
    // 1, becomes 0, a normal end. Zero and negative results keep their value.
    if (o.algorithm == -1 && r > 0) r = 0;
    ctx->work.statusWord = kStatusFinished;
    // Measured again from the current x and c, because presolve has run since the infeasibility
    // was last computed.
    ctx->infeasibility = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
    ctx->solving = 0;
    setReturnCode(ctx, r);
    // The CSV file is normally opened just before dispatch, which this path never reaches, so it
    // is opened here for the report and closed again below.
    openCsvWithHeader(ctx);
    // Repeats the choices of dispatch to find out whether a driver would have run, so that the
    // report gets the same csvRow value as it would have had there.
    const bool driverRun = o.tuner == 1 || o.algorithm == 5 || (o.ms_enable == 1 && !multistartChild(ctx));
    recordFinalResults(ctx);
    // No optimality error exists before an algorithm has run; DBL_MAX with a scale of 1 stands in
    // for it.
    reportFinal(ctx, driverRun ? 0 : 1, r, DBL_MAX, 1.0);
    if (o.out_csvinfo == 1) closeCsvFile(ctx);
    return r;
}

// Steps of TXR_solve after the state checks, under the lock and the recovery
// point.
int runSolve(TX_context* ctx, const SolveArguments& a) {
    OptionsBlock& o = ctx->options;
    // The arrays of the previous solve are released here, not in TXR_restart. The test has to come
    // before `solving` is set to 1, or it would never hold.
    if (ctx->restartMode == 1 && ctx->solving == 0) freeSolveArrays(ctx);
    ctx->solving = 1;
    ctx->solvePhase = kPhaseSetUp;
    // Comes before the first evaluation, so that routines set through the older interface are
    // already in their slots when they are needed.
    bindOlderRoutines(ctx);
    if (!ctx->inSolveCall) {
        // TX_solve starts the solve's clocks; a solve started here does it itself.
        ctx->timers->wallSeconds[kTimerSolve] = 0.0f;
        ctx->timers->cpuSeconds[kCpuTimerSolve] = 0.0f;
        startTimer(ctx->timers, kTimerSolve);
        startCpuTimer(ctx->timers, kCpuTimerSolve);
    }

    if (isLoadedModel(ctx)) {
        // Routines and options may have changed since the load or the last solve.
        syncLoadedStructure(ctx);
        // The structure has to be synchronised first, since the derivative and Hessian modes are
        // resolved from the routines the slots hold now.
        prepareLoadedModel(ctx);
    }
    if (ctx->isLeastSquares && setupGaussNewtonHessian(ctx, &ctx->gnProductOnly) != 0) {
        setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
        return endSolve(ctx);
    }
    // The array that receives the evaluated values: residuals for a least-squares model,
    // constraint values otherwise. Fetched once the model is prepared, and used for the evaluation
    // and both saves of the best iterate.
    double* out = evaluationOutput(ctx);

    if (o.outlev > 0 && !ctx->hasIntegerVars && !ctx->roleMipSubsolve) printBanner(ctx);
    ctx->counters = SolveCounters{};
    ctx->feasiblePointFound = 0;

    // The check has already set the code and printed its lines when it returns 0. A subsolve of a
    // mixed-integer run replaces that code by "locally infeasible" and stays usable, as crossed
    // bounds are an ordinary outcome of branching; a solve of the host's own model enters the
    // error state instead.
    if (!checkInfeasibleBounds(ctx, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_cLoBnds, ctx->app_cUpBnds)) {
        if (ctx->roleMipSubsolve)
            setReturnCode(ctx, TX_RC_LOCALLY_INFEASIBLE);
        else
            ctx->errorState = 1;
        return endSolve(ctx);
    }
    warnZeroTolerances(ctx);

    resolveHonorBounds(ctx);
    ctx->fdErrEstActive = 0;
    ctx->objErrBound = kMachineEpsilon;
    ctx->objCurvFactor = 1.0;
    ctx->lastNoiseEstimateIteration = 0;

    // Mode 2 keeps working bounds that are already there; if none exist they are built even in
    // that mode, because the steps below read them.
    if (!(ctx->restartMode == 2 && workingBoundsExist(ctx))) initPresolveVarBounds(ctx);
    if (ctx->modelInstance && ctx->modelInstance->numL2norms > 0) tightenConicVarBounds(ctx);
    const double* workLo = nullptr;
    const double* workUp = nullptr;
    // Fetched after the conic tightening, so that the random start point and the integer clamp
    // below see the tightened bounds.
    workingBounds(ctx, &workLo, &workUp);

    initThreading(ctx, &ctx->threadingDone);
    // The option value -1 leaves the choice to the solver, which takes 1.
    ctx->effectiveBlas = o.blasoption == -1 ? 1 : o.blasoption;
    loadBlasLibrary(ctx, &ctx->effectiveBlas, o.blasoptionlib, &ctx->blasLibraryUsable, &ctx->blasFunctions);

    if (ctx->noInitX == 1 && !ctx->hasIntegerVars) {
        if (o.outlev > 1) {
            printMessage(ctx, "No start point provided -- Tarvex computing one.\n");
            printMessage(ctx, "\n");
        }
        // Mode 3 differs from mode 1 only in two-sided boxes wider than 10, where randomValue
        // prefers a point next to the middle. For bounds 0 and 100 and u = 0.4, mode 1 gives 1.6
        // and mode 3 gives 50.4.
        const int mode = o.bar_initpt == 1 || o.bar_initpt == 2 ? 1 : 3;
        randomStartPoint(ctx, &ctx->randomSeed, 1, 0, mode, workLo, workUp, ctx->app_x);
    }
    // Must precede the derivative check and the first evaluation, since honoured bounds forbid
    // calling the host's routines outside them.
    clampHonoured(ctx, ctx->app_xLoBnds, ctx->app_xUpBnds, false);

    if (o.derivcheck != 0) {
        if (const int rc = runStartDerivativeCheck(ctx)) {
            setReturnCode(ctx, rc);
            return endSolve(ctx);
        }
    }

    // First evaluation.
    resizeDoubleArray(ctx, &ctx->startX, static_cast<size_t>(ctx->app_n));
    // Keeps the start point as first evaluated; later steps may overwrite app_x.
    copyValues(ctx->startX, ctx->app_x, ctx->app_n);
    // Cleared before the call, so a failed evaluation leaves 0 and checkInitialTermination can't
    // take its values for a satisfactory objective.
    ctx->startEvalState = 0;
    const int first = callbackForFC(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, out, nullptr, nullptr, nullptr,
                                    nullptr, ctx->ownerLink);
    // Read again by randomStartSearch: after a failed first evaluation there is no baseline, and
    // it accepts the drawn point without comparing.
    ctx->firstEvalResult = first;
    if (first == 0) ctx->startEvalState = 1;
    ctx->initialObjective = ctx->objValue;
    ctx->infeasibility = computeFeasError(ctx, ctx->app_x, ctx->app_c, nullptr, nullptr, nullptr);
    writeObjective(ctx, a.obj);

    // Has to stand between the infeasibility above and the termination check below, which relies
    // on the effective tolerance and on startFeasible.
    settleFeasibilityTolerance(ctx, first == 0);
    // The check sets the return code and the status word itself, so only `solving` is left to
    // clear.
    if (checkInitialTermination(ctx)) {
        ctx->solving = 0;
        return ctx->work.returnCode;
    }
    // Together with initialObjective this gives randomStartSearch the merit that its points have
    // to match or beat.
    ctx->initialInfeasibility = ctx->infeasibility;
    resolvePresolveAuto(ctx);

    // Every presolve level needs the start point's derivatives: the fixed
    // variables removed at set-up keep their Jacobian columns for post-solve.
    if (!ctx->hasIntegerVars &&
        (ctx->effectivePresolveLevel > 0 || (ctx->numCompPairs > 0 && ctx->numLinearCons > 0))) {
        ctx->solvePhase = kPhasePresolveEvaluation;
        // A failure here isn't fatal unless the evaluation limit was reached: the limit ends the
        // solve with the code already set, while other failures switch presolve off and go on with
        // bounds honoured.
        const int rc = callbackEvalFCGAatX0(ctx, &ctx->work.statusWord, 1);
        if (rc < 0) {
            const int code = ctx->work.returnCode;
            if (code == TX_RC_EVALLIMIT_INFEAS || code == TX_RC_EVALLIMIT_FEAS) return endSolve(ctx);
            printMessage(ctx, "WARNING: Evaluation error in Tarvex presolver.\n");
            printMessage(ctx, "         No presolve will be applied.\n");
            o.presolve = 0;
            ctx->effectiveHonorbnds = 1;
        } else {
            ctx->startEvalState = 3;
        }
    }
    ctx->solvePhase = kPhasePresolve;

    allocateBestIterate(ctx);
    const double* jac = jacobianValues(ctx);
    // Stored ahead of presolve so that later steps have a point to fall back on. The optimality
    // error is DBL_MAX because none has been computed yet.
    saveBestIterate(ctx, ctx->infeasibility, DBL_MAX, ctx->objValue, ctx->app_x, ctx->initLambda, out, ctx->objGrad,
                    jac);

    startTimer(ctx->timers, kTimerPresolve);
    const int presolved = presolveAnalyze(ctx);
    releaseReductionArrays(ctx);
    addPresolvedModelJson(ctx);
    // Integer and binary variables are brought inside the working bounds, which may be tighter
    // than the host's bounds used by the earlier clamp.
    clampHonoured(ctx, workLo, workUp, true);
    stopTimer(ctx->timers, kTimerPresolve);
    if (o.presolve_dbg > 0)
        printMessage(ctx, "Presolve time: %f seconds\n", static_cast<double>(elapsedTime(ctx->timers, kTimerPresolve)));
    // Only the result 1 lets the solve continue; algorithm -1 stops here even then.
    if (presolved != 1 || o.algorithm == -1) return endAfterPresolve(ctx, presolved);
    ctx->solvePhase = kPhasePresolved;

    // The random point drawn before presolve served for the first evaluation and the analysis. The
    // search now looks for one to start the algorithm from, using the bounds as presolve left
    // them.
    if (ctx->noInitX == 1 && !ctx->hasIntegerVars) {
        randomStartSearch(ctx);
        saveBestIterate(ctx, ctx->infeasibility, DBL_MAX, ctx->objValue, ctx->app_x, ctx->initLambda, out, ctx->objGrad,
                        jac);
        // Point and infeasibility may have changed, so startFeasible is settled again; the scale
        // factor keeps the value it was first given.
        settleFeasibilityTolerance(ctx, true);
        copyValues(a.x, ctx->app_x, ctx->app_n);
        writeObjective(ctx, a.obj);
        if (checkInitialTermination(ctx)) {
            ctx->solving = 0;
            return ctx->work.returnCode;
        }
    }

    ctx->solvePhase = kPhaseDispatch;
    // The run begins from the ready status and dispatch sets it to finished afterwards.
    ctx->work.statusWord = kStatusReady;
    openCsvWithHeader(ctx);
    return dispatch(ctx, a);
}

}  // namespace

bool modelAssembledForDriver(const TX_context* ctx) {
    // These three cases need no earlier assembly by a direct caller: there is no model instance,
    // TX_solve is the caller, or the driver assembles a loaded model itself.
    if (!ctx->modelInstance || ctx->inSolveCall || isLoadedModel(ctx)) return true;
    // Otherwise the sizes of the last solve must match the present ones. If 10 variables were
    // assembled and the host has since added 2, solvedN = 10 differs from app_n = 12 and the solve
    // is refused.
    return ctx->solved != 0 && ctx->solvedN == ctx->app_n && ctx->solvedM == ctx->app_m;
}

int runStartDerivativeCheck(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const ModelInstance* model = ctx->modelInstance;
    const int32_t structures = model ? model->numCallbacks : 0;
    const int32_t fdMask = model ? model->fdKinds : 0;
    const int pairs = olderDerivativePairs(ctx);
    // The checker compares the host's derivatives with differences, so it needs host routines for
    // all of them: a matching older pair, or callback structures with no kind of derivative left
    // to finite differences.
    if (pairs == 1 || (structures >= 1 && fdMask == 0)) {
        const double* x = ctx->noInitX == 1 ? nullptr : ctx->app_x;
        const int result =
            derivativeCheck(ctx, x, ctx->initLambda, o.derivcheck_type, 1e-6, o.derivcheck_tol, ctx->ownerLink);
        // A host error ends the solve with its own code: the check said
        // neither passed nor failed.
        if (result < 0) return result;
        if (result > 0) {
            printMessage(ctx, "EXIT: Derivative check failed.\n");
            return TX_RC_DERIVCHECK_FAILED;
        }
    } else if (structures >= 1) {
        printMessage(ctx, "WARNING: Tarvex derivative checker currently only works when ALL derivatives\n");
        printMessage(ctx, "         are user provided. Some derivatives are not user provided.\n");
        printMessage(ctx, "         Skipping the derivative check.\n");
    } else {
        printMessage(ctx, "WARNING: Tarvex derivative checker enabled, but no callback routine\n");
        if (pairs < 0)
            printMessage(ctx, "         was provided for function evaluations.\n");
        else
            printMessage(ctx, "         was provided for gradient (first derivative) evaluations.\n");
        printMessage(ctx, "         Skipping the derivative check.\n");
    }
    // Reached after a passed check and after a skipped one alike, so derivcheck_terminate = 2 ends
    // the solve in both cases.
    if (o.derivcheck_terminate == 2) {
        printMessage(ctx, "EXIT: Derivative check finished.\n");
        return TX_RC_DERIVCHECK_DONE;
    }
    return 0;
}


// Runs a solve in three layers: refusals that leave a running solve untouched, state checks under
// the lock, and runSolve inside runArmed, which catches failures deep in the solve. Null result
// pointers are accepted by the copying helpers. After a finished solve the status is no longer
// ready, so a second call needs TXR_restart first.
extern "C" TX_API int TXR_solve(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c,
                                double* objGrad, double* jac, double* hess, double* hessVector) {
    if (checkContext(ctx, 0, "TXR_solve")) return TX_RC_BAD_CONTEXT;
    // A solve started from inside the host's routines of a running one would
    // free the arrays that solve works on: the call table refuses it.
    if (int rc = refuseWhileSolving(ctx, "TXR_solve")) return rc;
    // The state is read under the lock: a solve running on another thread
    // holds it, and its codes must not be overwritten by this refusal.
    ContextLock held(ctx);
    if (ctx->errorState || !ctx->problemLoaded || ctx->work.statusWord != kStatusReady)
        return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
    if (!modelAssembledForDriver(ctx)) {
        printMessage(ctx, "ERROR: TXR_solve needs the model assembled by TX_solve for its current sizes.\n");
        return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
    }
    const SolveArguments args{x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector};
    // Tells a code that runSolve returned itself from one produced by the recovery. Only the
    // second case needs the clean-up below, because a normal exit has already cleared `solving`.
    bool completed = false;
    const int rc = runArmed(ctx, false, [&] {
        const int code = runSolve(ctx, args);
        completed = true;
        return code;
    });
    if (!completed) {
        // The recovery point: out of memory, a linear or LP solver failure or
        // an internal error. The context must accept setters and a restart
        // afterwards, so the solve no longer counts as running.
        writeObjective(ctx, obj);
        releaseConeData(ctx);
        ctx->solving = 0;
    }
    return rc;
}

// Makes a context ready for another solve of the same model from a new or a computed start point.
// Nothing is freed or evaluated here; the work is left to the next TXR_solve. The error state
// isn't cleared but refused.
extern "C" TX_API int TXR_restart(TX_context* ctx, const double* x, const double* lambda) {
    if (checkContext(ctx, 0, "TXR_restart")) return TX_RC_BAD_CONTEXT;
    // A restart from inside the host's routines of a running solve would make
    // the context ready in the middle of it: the call table refuses it.
    if (int rc = refuseWhileSolving(ctx, "TXR_restart")) return rc;
    ContextLock held(ctx);
    if (ctx->errorState || !ctx->problemLoaded) return TX_RC_CALL_NOT_ALLOWED;
    return runArmed(ctx, false, [&] {
        openLogFile(ctx);
        if (ctx->options.debug == 2)
            printMessage(ctx, "--- Debug: entered TXR_restart, status=%d\n", ctx->work.statusWord);
        const int32_t n = ctx->app_n;
        const int32_t m = ctx->app_m;
        // Given a point, the next solve starts from it; without one, noInitX = 1 makes runSolve
        // compute a random start and search again after presolve.
        if (x) {
            copyValues(ctx->app_x, x, n);
            ctx->noInitX = 0;
        } else {
            ctx->noInitX = 1;
        }
        // Widened before adding: n = m = 1500000000 gives 3000000000, which is beyond the int32
        // maximum of 2147483647.
        const int64_t multipliers = static_cast<int64_t>(n) + m;
        // Without given multipliers the old ones are zeroed, so the last solve's values don't
        // carry over to the new start.
        if (lambda)
            copyValues(ctx->initLambda, lambda, multipliers);
        else if (ctx->initLambda && multipliers > 0)
            std::memset(ctx->initLambda, 0, sizeof(double) * static_cast<size_t>(multipliers));
        ctx->solving = 0;
        ctx->modelAnalysed = 0;
        ctx->quietCharacteristics = 0;
        ctx->solvePhase = kPhaseSetUp;
        ctx->presolveDone = 0;
        ctx->presolveEvalDone = 0;
        // The ready status is what TXR_solve demands on entry; a finished solve leaves another
        // value.
        ctx->work.statusWord = kStatusReady;
        // Tells the next runSolve to free the arrays of the previous solve, which it does only
        // while `solving` is 0.
        ctx->restartMode = 1;
        return 0;
    });
}
