// TX_solve and TX_update: the checks of a complete model, its assembly, the
// per-solve arrays and the hand-off to the continuous or mixed-integer driver.
//
// The context lock is held from the checks to the return, so that a TX_free
// from another thread waits for the whole call. Inside it the phases take it
// again (it is re-entrant): the checks and option fixes, then the assembly and
// the per-solve arrays; between them the default derivative patterns are
// registered through TX_set_cb_grad and TX_set_cb_rsd_jac, and the drivers
// take it for the whole solve.
#include "api/solve.h"

#include <cJSON.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "api/call_checks.h"
#include "api/constraints.h"
#include "api/json_solve_file.h"
#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/model_assembly.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/bound_kinds.h"
#include "core/codes.h"
#include "core/option_checks.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "core/timers.h"
#include "core/vector_kernels.h"

namespace {

constexpr char kSolveName[] = "TX_solve";

std::atomic<SolveDriver> gContinuousDriver{nullptr};
std::atomic<MipSolveDriver> gMixedIntegerDriver{nullptr};

// The number of variables up to which a missing Hessian routine is made up
// for by dense BFGS rather than L-BFGS.
constexpr int32_t kDenseQuasiNewtonMaxVars = 1000;

// A model the solve cannot take: status finished and the error state.
int refuseModel(TX_context* ctx, int code) { return markFailure(ctx, FailureKind::ModelCall, code); }

// ---- checks and option fixes (first phase) ----

void markIntegerProblem(TX_context* ctx) {
    int32_t integer = 0;
    for (int32_t j = 0; j < ctx->app_n && !integer; ++j)
        integer = ctx->varTypes[j] == TX_VARTYPE_INTEGER || ctx->varTypes[j] == TX_VARTYPE_BINARY;
    ctx->isMip = integer;
    ctx->hasIntegerVars = integer;
    if (!integer) return;
    OptionsBlock& o = ctx->options;
    const bool misqp = o.mip_method == 3 || (o.mip_method == 0 && o.mip_relaxable == 0);
    if (misqp && o.mip_multistart == 1 && !ctx->roleMultistart && !ctx->roleFlag11) o.ms_enable = 1;
}

void startSolveTimers(TX_context* ctx) {
    TimerBlock* t = ctx->timers;
    const OptionsBlock& o = ctx->options;
    std::fill(std::begin(t->wallSeconds), std::end(t->wallSeconds), 0.0f);
    std::fill(std::begin(t->cpuSeconds), std::end(t->cpuSeconds), 0.0f);
    startTimer(t, kTimerSolve);
    startCpuTimer(t, kCpuTimerSolve);
    if (ctx->isMip) {
        startCpuTimer(t, kCpuTimerMip);
        startTimer(t, kTimerMipSolve);
    }
    if (o.tuner == 1) {
        startCpuTimer(t, kCpuTimerTuner);
        startTimer(t, kTimerTuner);
    }
    if (o.algorithm == 5) {
        startCpuTimer(t, kCpuTimerMultiAlgorithm);
        startTimer(t, kTimerMultiAlgorithm);
    }
    if (o.ms_enable == 1 && !ctx->roleMultistart && !ctx->roleFlag11) {
        startCpuTimer(t, kCpuTimerMultistart);
        startTimer(t, kTimerMultistart);
    }
    if (o.debug == 1) startTimer(t, kTimerModelLoad);
}

void resolveHessianMode(TX_context* ctx) {
    if (ctx->restartMode != 2) ctx->effectiveHessopt = ctx->options.hessopt;
    const int32_t mode = ctx->effectiveHessopt;
    if (mode < 0 || mode > kHessoptGaussNewton || (mode == kHessoptGaussNewton && ctx->app_nR == 0)) {
        printMessage(ctx, "WARNING:  Detected an illegal value for a user option.\n");
        printMessage(ctx, "          Changing 'hessopt' from %d to auto.\n", mode);
        ctx->effectiveHessopt = TX_HESSOPT_AUTO;
    }
    if (ctx->app_nR > 0 && (ctx->effectiveHessopt == TX_HESSOPT_AUTO || ctx->effectiveHessopt == TX_HESSOPT_EXACT))
        ctx->effectiveHessopt = kHessoptGaussNewton;
}

// Finite bounds at or beyond bndrange, which the solve treats as infinite.
int32_t countLargeBounds(const TX_context* ctx, int32_t count, const double* lo, const double* up) {
    const double bndrange = ctx->options.bndrange;
    int32_t large = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (lo[k] > -DBL_MAX && lo[k] <= -bndrange) ++large;
        if (up[k] < DBL_MAX && up[k] >= bndrange) ++large;
    }
    return large;
}

void warnLargeBounds(TX_context* ctx, int32_t large, bool variables) {
    if (large == 1) {
        if (variables)
            printMessage(ctx, "WARNING: %d finite variable bound is >= bndrange in magnitude.\n", large);
        else
            printMessage(ctx, "WARNING: %d finite constraint bound is >= bndrange in magnitude.\n", large);
        printMessage(ctx, "         This bound will be treated as infinite in Tarvex.\n");
        printMessage(ctx, "         To impose as a finite bound, increase bndrange user option.\n");
    } else if (large > 1) {
        if (variables)
            printMessage(ctx, "WARNING: %d finite variable bounds are >= bndrange in magnitude.\n", large);
        else
            printMessage(ctx, "WARNING: %d finite constraint bounds are >= bndrange in magnitude.\n", large);
        printMessage(ctx, "         These bounds will be treated as infinite in Tarvex.\n");
        printMessage(ctx, "         To impose as finite bounds, increase bndrange user option.\n");
    }
}

// A norm term may share its constraint with linear terms only, and bounds
// the constraint from above.
int checkL2normCons(TX_context* ctx) {
    const ModelInstance* model = ctx->modelInstance;
    const int32_t* hasQuadratic = model->quadratic->conHasQuadratic;
    const double bndrange = ctx->options.bndrange;
    for (int32_t r = 0; r < model->numL2norms; ++r) {
        const int32_t i = model->l2norms[r]->indexCon;
        if (i < 0) continue;  // left incomplete by a refused addition, which set the error state
        if (ctx->conType[i] == 0 || (hasQuadratic && hasQuadratic[i])) {
            const char* name = ctx->conNames ? ctx->conNames[i] : nullptr;
            if (name)
                printMessage(ctx, "ERROR: Constraint %s has L2 norm structure, but also has\n", name);
            else
                printMessage(ctx, "ERROR: Constraint c[%d] has L2 norm structure, but also has\n", i);
            printMessage(ctx, "       quadratic structure or is involved in a callback. Only additional\n");
            printMessage(ctx, "       linear structure is allowed in constraints with L2 norm structure.\n");
            return refuseModel(ctx, TX_RC_BAD_CON_DATA);
        }
        if (ctx->app_cLoBnds[i] > -bndrange || ctx->app_cUpBnds[i] >= bndrange) {
            printMessage(ctx, "ERROR: Currently L2 norm structure may only be added to one-sided\n");
            printMessage(ctx, "       inequality constraints with a finite upper bound.\n");
            return refuseModel(ctx, TX_RC_BAD_CON_DATA);
        }
    }
    return 0;
}

int checkResiduals(TX_context* ctx) {
    if (ctx->app_nR == 0) {
        ctx->isLeastSquares = 0;
        return 0;
    }
    ctx->isLeastSquares = 1;
    if (ctx->app_m > 0) {
        printMessage(ctx, "ERROR: Both residuals and constraints have been added to the model.\n");
        printMessage(ctx, "       The current version of Tarvex does not support this.\n");
        return refuseModel(ctx, TX_RC_BAD_CON_DATA);
    }
    // The first solve makes the objective type 0 (the sum of squares); after
    // it, only linear objective terms can still have been added.
    const bool objectiveGiven =
        ctx->solved == 0 ? ctx->objectiveType != -1 : ctx->modelInstance->linear->objTermCount > 0;
    if (objectiveGiven && !ctx->roleMipSubsolve && !ctx->roleIntvarTransform) {
        printMessage(ctx, "ERROR: Both residuals and an objective function have been added to the model.\n");
        printMessage(ctx, "       The current version of Tarvex does not support this.\n");
        return refuseModel(ctx, TX_RC_BAD_OBJ_DATA);
    }
    ctx->objectiveType = 0;
    return 0;
}

void matchHessianModeToCallbacks(TX_context* ctx) {
    const int32_t mode = ctx->effectiveHessopt;
    if (ctx->isLeastSquares || (mode != TX_HESSOPT_AUTO && mode != TX_HESSOPT_EXACT)) return;
    const ModelInstance* model = ctx->modelInstance;
    bool missing = false;
    // The exact mode needs each structure's routine and pattern.
    for (int32_t s = 0; s < model->numCallbacks && !missing; ++s)
        missing = !model->callbacks[s]->hess_callback || !model->callbacks[s]->hessStructureGiven;
    if (!missing) {
        ctx->effectiveHessopt = TX_HESSOPT_EXACT;
        return;
    }
    const bool dense = ctx->app_n <= kDenseQuasiNewtonMaxVars;
    ctx->effectiveHessopt = dense ? TX_HESSOPT_BFGS : TX_HESSOPT_LBFGS;
    if (mode != TX_HESSOPT_EXACT) return;
    printMessage(ctx, "WARNING: Hessian option is hessopt=TX_HESSOPT_EXACT, but not all Hessian\n");
    if (dense)
        printMessage(ctx, "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_BFGS.\n");
    else
        printMessage(ctx, "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_LBFGS.\n");
}

// Everything up to the derivative patterns. Sets *skip when the model comes
// assembled (copied children, re-solves after bound changes only).
int checkModelAndOptions(TX_context* ctx, bool* skip) {
    ctx->solving = 0;
    // The final report reads this solve's analysis only: a presolve that ends
    // the solve before its analysis must not be taken for the last one's.
    ctx->modelAnalysed = 0;
    ctx->work.statusWord = kStatusReady;
    if (ctx->restartMode != 2) ctx->restartMode = 1;
    markIntegerProblem(ctx);
    startSolveTimers(ctx);
    resolveHessianMode(ctx);

    *skip = ctx->roleMultiAlgorithm || ctx->roleTuner || ctx->roleFlag11 ||
            (ctx->restartMode == 2 && (ctx->solved == 0 || ctx->solved == -1));
    if (*skip) return 0;

    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    if (ctx->solved == 0 || ctx->solved == 1) copyDoubleArray(ctx, n, ctx->varInitLambda, 1, ctx->initLambda + m, 1);
    warnLargeBounds(ctx, countLargeBounds(ctx, n, ctx->app_xLoBnds, ctx->app_xUpBnds), true);
    warnLargeBounds(ctx, countLargeBounds(ctx, m, ctx->app_cLoBnds, ctx->app_cUpBnds), false);
    if (int rc = checkL2normCons(ctx)) return rc;
    if (int rc = checkResiduals(ctx)) return rc;
    matchHessianModeToCallbacks(ctx);
    return 0;
}

// ---- default derivative patterns (between the phases) ----

// Structures whose patterns were never given get the dense ones. Their
// results are not examined: a failure leaves the error state, which the
// driver refuses.
void registerDefaultPatterns(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        if (!ctx->isLeastSquares && !cb->gradStructureGiven)
            TX_set_cb_grad(ctx, cb, -1, nullptr, -2, nullptr, nullptr, nullptr);
        if (ctx->isLeastSquares && !cb->rsdJacStructureGiven) TX_set_cb_rsd_jac(ctx, cb, -2, nullptr, nullptr, nullptr);
    }
}

// ---- assembly and per-solve arrays (second phase) ----

void assembleModel(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    // Variables and constraints may be added after a solve: structures sized
    // for the model this context last solved must be built again.
    if (ctx->solved == -1 && ctx->solvedN > 0 && (ctx->app_n != ctx->solvedN || ctx->app_m != ctx->solvedM))
        ctx->solved = 1;
    const bool keep = keepsParentStructures(ctx);
    const bool rebuild = ctx->solved == 0 || ctx->solved == 1;
    if (ctx->solved != 0) addModelConstants(ctx, model);
    if (!keep && ctx->solved == 0) buildHessianStructure(ctx, model);
    if (rebuild) buildJacobianStructure(ctx, model, !keep);
    if (rebuild && ctx->isLeastSquares && !keep) buildRsdJacobianStructure(ctx, model);
    if (rebuild && !ctx->isLeastSquares) buildObjGradStructure(ctx, model);
    ctx->modelAssembled = 1;
}

// After a failure that leaves the error state clear, the assembled lists stay
// what the next solve starts from: pending changes count as applied (they
// are in the lists now) and the model counts as changed rather than new, so
// that nothing is gathered a second time.
void keepAssembledModel(TX_context* ctx) {
    clearPendingModelChanges(ctx, ctx->modelInstance);
    if (ctx->solved == 0) ctx->solved = 1;
}

int resolveDerivativeModes(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    const bool lsq = ctx->isLeastSquares;
    const bool fcga = ctx->options.eval_fcga == 1;
    int32_t kinds = 0;
    int32_t user = model->numCallbacks == 0 ? 1 : 0;
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        if (cb->gradopt == 0) {
            const bool delivers = lsq ? cb->rsdJacCallback != nullptr : (cb->gradCallback || (cb->funcCallback && fcga));
            const int32_t option = ctx->options.gradopt;
            if (option == TX_GRADOPT_FORWARD || option == TX_GRADOPT_CENTRAL)
                cb->gradopt = option;
            else
                cb->gradopt = delivers ? TX_GRADOPT_EXACT : TX_GRADOPT_FORWARD;
        } else if (cb->gradopt == TX_GRADOPT_EXACT || cb->gradopt == TX_GRADOPT_USER_FORWARD ||
                   cb->gradopt == TX_GRADOPT_USER_CENTRAL) {
            if (lsq && !cb->rsdJacCallback) {
                printMessage(ctx,
                             "ERROR: A callback was added with gradopt=%d, but user routine rsdJacCallback is "
                             "undefined.\n",
                             cb->gradopt);
                return refuseModel(ctx, TX_RC_BAD_PARAM);
            }
            if (!lsq && !cb->gradCallback && !fcga) {
                printMessage(ctx,
                             "ERROR: A callback was added with gradopt=%d, but user routine gradCallback is "
                             "undefined.\n",
                             cb->gradopt);
                return refuseModel(ctx, TX_RC_BAD_PARAM);
            }
        }
        if (cb->gradopt == TX_GRADOPT_FORWARD)
            kinds |= 1;
        else if (cb->gradopt == TX_GRADOPT_CENTRAL)
            kinds |= 2;
        else
            user = 1;
    }
    model->fdKinds = kinds;
    model->userDerivatives = user;
    return 0;
}

// Host Hessian-vector products are taken in the host's own variables.
void dropScalingsForProducts(TX_context* ctx) {
    if (ctx->effectiveHessopt != TX_HESSOPT_PRODUCT) return;
    if (ctx->varScaleFactors) fillDoubleArray(ctx, ctx->app_n, 1.0, ctx->varScaleFactors, 1);
    if (ctx->varScaleCenters) fillDoubleArray(ctx, ctx->app_n, 0.0, ctx->varScaleCenters, 1);
}

void fillTrackedInts(TX_context* ctx, int32_t** slot, int32_t count, int32_t value) {
    resizeIntArray(ctx, slot, static_cast<size_t>(count));
    fillIntArray(ctx, count, value, *slot, 1);
}

// The variables each finite-difference callback perturbs: those of its
// objective-gradient pattern and of its (residual-)Jacobian entries.
void prepareFiniteDifferences(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    if (model->fdKinds == 0) return;
    const int32_t n = ctx->app_n;
    const int32_t rows = ctx->isLeastSquares ? ctx->app_nR : ctx->app_m;
    resizeDoubleArray(ctx, &ctx->fdWorkValues, static_cast<size_t>(rows));
    resizeIntArray(ctx, &ctx->fdWorkFlags, static_cast<size_t>(rows));
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        if (cb->gradopt != TX_GRADOPT_FORWARD && cb->gradopt != TX_GRADOPT_CENTRAL) continue;
        fillTrackedInts(ctx, &cb->fdFlags, n, 0);
        for (int64_t k = 0; k < cb->nV; ++k) cb->fdFlags[cb->objGradIndexVars[k]] = 1;
        if (ctx->isLeastSquares) {
            for (int64_t k = 0; k < cb->nnzRsdJ; ++k) cb->fdFlags[ctx->rsdJacIndexVars[cb->rsdJacListPos[k]]] = 1;
        } else {
            for (int64_t k = 0; k < cb->nnzJ; ++k) cb->fdFlags[ctx->jacIndexVars[jacAssembledPlace(cb, k)]] = 1;
        }
    }
}

void prepareSolveArrays(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    resizeIntArray(ctx, &ctx->conBoundKinds, static_cast<size_t>(m));
    resizeIntArray(ctx, &ctx->varBoundKinds, static_cast<size_t>(n));
    classifyBounds(ctx, n, m, ctx->app_xLoBnds, ctx->app_xUpBnds, ctx->app_cLoBnds, ctx->app_cUpBnds,
                   ctx->conBoundKinds, ctx->varBoundKinds);
    countRangeCons(ctx, m, ctx->conBoundKinds, ctx->app_nnzJ, ctx->jacIndexCons, &ctx->numRangeCons,
                   &ctx->numRangeJacNz);
    ctx->numLinearCons = countLinearCons(m, ctx->conType);

    // Only the branch and bound's node builds look for the bounds as the
    // solve found them; a continuous solve keeps no copy.
    if (ctx->isMip || ctx->hasIntegerVars) {
        resizeDoubleArray(ctx, &ctx->origVarLoBnds, static_cast<size_t>(n));
        resizeDoubleArray(ctx, &ctx->origVarUpBnds, static_cast<size_t>(n));
        copyDoubleArray(ctx, n, ctx->app_xLoBnds, 1, ctx->origVarLoBnds, 1);
        copyDoubleArray(ctx, n, ctx->app_xUpBnds, 1, ctx->origVarUpBnds, 1);
    } else {
        freePointer(&ctx->origVarLoBnds);
        freePointer(&ctx->origVarUpBnds);
    }

    prepareFiniteDifferences(ctx);
    fillTrackedInts(ctx, &ctx->conStatus, m, 0);
    fillTrackedInts(ctx, &ctx->varStatus, n, 0);
    if (ctx->isMip) {
        ctx->mipAbsGap = DBL_MAX;
        ctx->mipRelGap = DBL_MAX;
        ctx->mipHasIncumbent = 0;
        ctx->mipIncumbentObj = 0.0;
        ctx->mipSolveCount = 0;
        resizeDoubleArray(ctx, &ctx->mipIncumbentX, static_cast<size_t>(n));
        fillDoubleArray(ctx, n, 0.0, ctx->mipIncumbentX, 1);
    }
}

// The assembly and everything the drivers read; returns 0 or the code of the
// first failure.
int assembleAndPrepare(TX_context* ctx, bool skip) {
    if (!skip) {
        assembleModel(ctx);
        if (int rc = dropConstantCons(ctx)) {
            keepAssembledModel(ctx);
            return rc;
        }
        if (int rc = resolveDerivativeModes(ctx)) return rc;
        if (!ctx->isLeastSquares && ctx->options.eval_fcga == 1) {
            resizeDoubleArray(ctx, &ctx->fcgaObjGrad, static_cast<size_t>(ctx->app_n));
            resizeDoubleArray(ctx, &ctx->fcgaJacValues, static_cast<size_t>(ctx->app_nnzJ));
        }
        validateOptions(ctx);
        dropScalingsForProducts(ctx);
        if (int rc = checkBoundsAndIntTypes(ctx, ctx->isMip)) {
            ctx->work.returnCode = rc;
            ctx->work.statusWord = kStatusFinished;
            if (isErrorCode(rc)) ctx->errorState = 1;
            keepAssembledModel(ctx);
            return rc;
        }
        prepareSolveArrays(ctx);
        if (ctx->options.debug == 1) stopTimer(ctx->timers, kTimerModelLoad);
    }
    ctx->randomSeed = ctx->options.ms_seed > 0 ? ctx->options.ms_seed : 0;
    return 0;
}

// ---- after the phases: documents, hand-off, results ----

// The debug-options file parsed whole; NULL when it cannot be read.
cJSON* readDebugOptions(const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    const long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    std::vector<char> text;
    try {
        text.assign(static_cast<size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (std::fread(text.data(), 1, static_cast<size_t>(length), file.get()) != static_cast<size_t>(length)) {
        std::fputs("Error reading file", stderr);
        return nullptr;
    }
    return cJSON_Parse(text.data());
}

// Marks the context as handed over by TX_solve while a driver runs: the
// continuous driver takes a model of this interface only from here.
struct HandOffScope {
    TX_context* ctx;
    explicit HandOffScope(TX_context* c) : ctx(c) { ctx->inSolveCall = 1; }
    ~HandOffScope() { ctx->inSolveCall = 0; }
    HandOffScope(const HandOffScope&) = delete;
    HandOffScope& operator=(const HandOffScope&) = delete;
};

int handOff(TX_context* ctx) {
    double* x = ctx->app_x;
    double* lambda = ctx->initLambda;
    // A fresh solve: presolve from the start, and not quiet unless the
    // mixed-integer code built this child to be.
    if (!ctx->roleMipSubsolve) ctx->quietCharacteristics = 0;
    ctx->solvePhase = 0;
    ctx->presolveDone = 0;
    ctx->presolveEvalDone = 0;
    const HandOffScope scope(ctx);
    if (ctx->isMip) {
        const MipSolveDriver driver = gMixedIntegerDriver.load();
        const int rc = (driver ? driver : &TXR_mip_solve)(ctx, x, lambda, 0, &ctx->objValue, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr);
        stopTimer(ctx->timers, kTimerMipSolve);
        stopCpuTimer(ctx->timers, kCpuTimerMip);
        return rc;
    }
    const SolveDriver driver = gContinuousDriver.load();
    return (driver ? driver : &TXR_solve)(ctx, x, lambda, 0, &ctx->objValue, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
}

// The constant derivative entries at their positions, for the getters of an
// updated model.
void placeConstantDerivatives(TX_context* ctx) {
    const LinearStructure* linear = ctx->modelInstance->linear;
    if (ctx->isLeastSquares) {
        fillDoubleArrayN(ctx, ctx->rsdJacCount, 0.0, ctx->rsdJacValues, 1);
        linearStructEvalRsdJac(linear, ctx->app_x, ctx->rsdJacValues);
    } else {
        fillDoubleArray(ctx, ctx->app_n, 0.0, ctx->objGrad, 1);
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, ctx->jacValues, 1);
        linearStructEvalGA(linear, ctx->app_x, ctx->objGrad, ctx->jacValues);
    }
}

int finishSolve(TX_context* ctx) {
    const bool integerProblem = ctx->isMip;
    if (ctx->options.out_jsoninfo == 1) {
        freeSolveJson(ctx);
        ctx->solveJson = cJSON_CreateObject();
        addModelJson(ctx);
    }
    // The parsed debug options live for this solve only, however it ends.
    struct DebugOptionsScope {
        TX_context* ctx;
        ~DebugOptionsScope() {
            cJSON_Delete(ctx->debugOptions);
            ctx->debugOptions = nullptr;
        }
    } debugScope{ctx};
    if (ctx->options.debugoptionsname) ctx->debugOptions = readDebugOptions(ctx->options.debugoptionsname);
    clearPendingModelChanges(ctx, ctx->modelInstance);

    const int result = ctx->updateOnly ? 0 : handOff(ctx);

    ctx->solved = -1;
    ctx->solvedN = ctx->app_n;
    ctx->solvedM = ctx->app_m;
    ctx->solvedNnzJ = ctx->app_nnzJ;
    if (!ctx->updateOnly) {
        copyDoubleArray(ctx, ctx->app_n, ctx->initLambda + ctx->app_m, 1, ctx->varInitLambda, 1);
        const bool relaxedOnly = integerProblem && ctx->options.mip_intvar_strategy == 1;
        if (ctx->options.out_jsoninfo == 1 && !relaxedOnly) writeSolveJson(ctx);
    } else {
        placeConstantDerivatives(ctx);
    }
    // A document no file took is not kept for a later solve.
    freeSolveJson(ctx);
    return result;
}

void assembleLoadedModel(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    // The gradient structure takes a linear objective without stored terms
    // for a constant one; a loaded objective comes from the host's routine
    // whatever type the host declared.
    const int32_t objectiveType = ctx->objectiveType;
    quadStructBuildTermRanges(ctx, model->quadratic);
    if (ctx->isLeastSquares) {
        buildRsdJacobianStructure(ctx, model);
    } else {
        buildJacobianStructure(ctx, model, 1);
        buildObjGradStructure(ctx, model);
    }
    ctx->objectiveType = objectiveType;
    ctx->modelAssembled = 1;
    ctx->solved = -1;
    ctx->solvedN = ctx->app_n;
    ctx->solvedM = ctx->app_m;
    ctx->solvedNnzJ = ctx->app_nnzJ;
}

}  // namespace

bool isLoadedModel(const TX_context* ctx) { return ctx->modelInstance && !ctx->createdByNew; }

void prepareLoadedModel(TX_context* ctx) {
    ModelInstance* model = ctx->modelInstance;
    try {
        resolveHessianMode(ctx);
        matchHessianModeToCallbacks(ctx);
        if (ctx->solved == 0) assembleLoadedModel(ctx);
        buildLoadedHessianStructure(ctx, model);
        // The loaded structure takes the option's gradopt at every solve.
        for (int32_t s = 0; s < model->numCallbacks; ++s) model->callbacks[s]->gradopt = 0;
        resolveDerivativeModes(ctx);
        if (!ctx->isLeastSquares && ctx->options.eval_fcga == 1) {
            resizeDoubleArray(ctx, &ctx->fcgaObjGrad, static_cast<size_t>(ctx->app_n));
            resizeDoubleArray(ctx, &ctx->fcgaJacValues, static_cast<size_t>(ctx->app_nnzJ));
        }
        dropScalingsForProducts(ctx);
        prepareFiniteDifferences(ctx);
        fillTrackedInts(ctx, &ctx->conStatus, ctx->app_m, 0);
        fillTrackedInts(ctx, &ctx->varStatus, ctx->app_n, 0);
    } catch (const Abandon&) {
        // Structures may be half built: the model can only be freed now.
        ctx->errorState = 1;
        throw;
    }
}

void setSolveDrivers(SolveDriver continuous, MipSolveDriver mixedInteger) {
    gContinuousDriver.store(continuous);
    gMixedIntegerDriver.store(mixedInteger);
}

extern "C" TX_API int TX_solve(TX_context* ctx) {
    // A solve started from a host routine of a running one would rebuild and
    // free what that solve works on: the call table refuses it.
    if (int rc = checkContextUsable(ctx, kSolveName)) return rc;
    if (checkCallOrder(ctx, 1, 0, 0, 0, kSolveName)) return TX_RC_CALL_NOT_ALLOWED;
    if (ctx->app_n < 1) {
        printMessage(ctx, "ERROR: Specify at least 1 variable before calling TX_solve.\n");
        return refuseModel(ctx, TX_RC_CALL_NOT_ALLOWED);
    }

    // Held to the last access: a TX_free waiting on another thread must not
    // find the lock free while this call still reads the context.
    ContextLock held(ctx);
    bool skip = false;
    int rc = runArmed(ctx, true, [&] { return checkModelAndOptions(ctx, &skip); });
    if (rc == 0 && !skip) {
        registerDefaultPatterns(ctx);
        // A registration that failed reported itself and left the error
        // state; the driver would refuse the model, and an update must not
        // assemble it and report success.
        if (ctx->errorState) rc = TX_RC_CALL_NOT_ALLOWED;
    }
    if (rc == 0) rc = runArmed(ctx, true, [&] { return assembleAndPrepare(ctx, skip); });
    // Running out of memory leaves the lists half built: the model is done for.
    if (rc == TX_RC_NO_MEMORY) refuseModel(ctx, rc);
    if (rc != 0) return rc;
    rc = runArmed(ctx, false, [&] { return finishSolve(ctx); });
    // Cone marks and relaxed bounds never outlive the solve, however it
    // ended: the next call may change the model they name.
    releaseConeData(ctx);
    return setReturnCode(ctx, rc);
}

extern "C" TX_API int TX_update(TX_context* ctx) {
    if (int rc = checkContextUsable(ctx, "TX_update")) return rc;
    ContextLock held(ctx);
    ctx->updateOnly = 1;
    const int rc = TX_solve(ctx);
    ctx->updateOnly = 0;
    return rc;
}
