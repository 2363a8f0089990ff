// The evaluation layer: function values and first derivatives through the
// host's routines, with the model's data parts added after every host call.
#include "eval/evaluation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "api/eval_invoke.h"
#include "api/l2norm_structure.h"
#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/host_routine.h"
#include "core/print.h"
#include "core/shared_values.h"
#include "core/vector_kernels.h"
#include "eval/evaluation_internal.h"
#include "eval/first_derivatives.h"
#include "linalg/sparse.h"

using eval_detail::feasibilityRecord;
using eval_detail::invokeSerialised;
using eval_detail::sumEvaluationTimes;

namespace {

// The codes of a failed evaluation. Finite-difference threads may fail on
// one context at once: the stores are atomic.
int storeReturnCode(TX_context* ctx, int code) {
    std::atomic_ref<int32_t>(ctx->work.returnCode).store(code, std::memory_order_relaxed);
    return code;
}

// Ends the solve: status finished with the code.
int finishWith(TX_context* ctx, int code) {
    std::atomic_ref<int32_t>(ctx->work.statusWord).store(kStatusFinished, std::memory_order_relaxed);
    return storeReturnCode(ctx, code);
}

// Finite-difference threads evaluate on one context at once.
void setLastEvalSucceeded(TX_context* ctx, int32_t value) {
    std::atomic_ref<int32_t>(ctx->lastEvalSucceeded).store(value, std::memory_order_relaxed);
}

// Rows of c: the residuals of a least-squares model, else the constraints.
int32_t valueRows(const TX_context* ctx) { return ctx->isLeastSquares ? ctx->app_nR : ctx->app_m; }

// The solve call makes the EVALFCGA buffers for models with an objective
// only, so a least-squares model always takes its derivatives separately.
bool valuesCarryDerivatives(const TX_context* ctx) {
    return ctx->options.eval_fcga == 1 && !ctx->isLeastSquares && ctx->fcgaObjGrad;
}

// ---- parent stop check ----

// A tuner or multi-algorithm child stops as soon as its driver reached its limit.
int driverChildCheck(TX_context* ctx, int (*checkTimeLimit)(TX_context*)) {
    const auto* link = static_cast<const ChildLinkRecord*>(ctx->ownerLink);
    if (!link || !link->parent) return TX_RC_CALLBACK_ERROR;
    if (std::atomic_ref<int32_t>(link->parent->limitReached).load(std::memory_order_relaxed)) return TX_RC_USER_STOP;
    return checkTimeLimit(link->parent);
}

int parentStopCheck(TX_context* ctx) {
    if (ctx->roleTuner) return driverChildCheck(ctx, &tunerCheckTimeLimit);
    if (ctx->roleMultistart) return msCheckTimeLimit(ctx->topContext ? ctx->topContext : ctx);
    if (ctx->roleMultiAlgorithm) return driverChildCheck(ctx, &multiAlgCheckTimeLimit);
    return 0;
}

// ---- counting and the evaluation limit ----

// Counts one function evaluation (and a gradient one when the values came with
// derivatives); returns the function count it reached.
int32_t countFunctionEvaluation(TX_context* ctx, bool withGradient) {
    int32_t reached = 0;
#pragma omp critical(evalCounters)
    {
        sumEvaluationTimes(ctx->timers);
        // Atomic too: a parallel run's progress output stores the counts of
        // its sub-solves here meanwhile, and the getters read them.
        reached = addShared(ctx->counters.funcEvals, 1);
        if (withGradient) addShared(ctx->counters.gradEvals, 1);
    }
    return reached;
}

// The drivers that run many solves (mixed-integer, multi-algorithm,
// multistart, tuner) count for the whole run in their children instead.
bool evaluationLimitApplies(const TX_context* ctx) {
    if (ctx->roleTuner || ctx->roleMultiAlgorithm || ctx->roleMultistart) return true;
    const OptionsBlock& o = ctx->options;
    return !((ctx->isMip && o.mip_method != 3) || o.algorithm == 5 || o.ms_enable == 1 || o.tuner == 1);
}

bool evaluationLimitReached(const TX_context* ctx, int32_t count) {
    const int32_t limit = ctx->options.maxfevals;
    return limit > 0 && count >= limit && evaluationLimitApplies(ctx);
}

bool valuesFinite(double obj, const double* c, int32_t rows) {
    if (!std::isfinite(obj)) return false;
    for (int32_t i = 0; i < rows; ++i)
        if (!std::isfinite(c[i])) return false;
    return true;
}

// The host's values through invoke(), timed, counted and limited; a success
// with a non-finite value is -502.
template <class Invoke>
int hostValues(TX_context* ctx, const double* obj, const double* c, bool withGradient, Invoke&& invoke) {
    startTimer(ctx->timers, kTimerEvalFC);
    int result = invokeSerialised(ctx, invoke);
    stopTimer(ctx->timers, kTimerEvalFC);
    if (evaluationLimitReached(ctx, countFunctionEvaluation(ctx, withGradient)))
        return ctx->feasiblePointFound ? TX_RC_EVALLIMIT_FEAS : TX_RC_EVALLIMIT_INFEAS;
    if (result == 0 && !valuesFinite(*obj, c, valueRows(ctx))) result = TX_RC_EVAL_ERROR;
    return result;
}

// ---- the whole model's values ----

void addDataParts(TX_context* ctx, const double* x, double* obj, double* c) {
    startTimer(ctx->timers, kTimerInternalEval);
    if (ctx->isLeastSquares) {
        const int32_t nR = ctx->app_nR;
        for (int32_t i = 0; i < nR; ++i) c[i] += ctx->rsdConstants[i];
        linearStructEvalRsd(ctx->modelInstance->linear, x, c);
        double sum = 0.0;
        for (int32_t i = 0; i < nR; ++i) sum += c[i] * c[i];
        *obj = 0.5 * sum;
    } else {
        addStructureFC(ctx, x, obj, c);
    }
    feasibilitySubproblemObjective(ctx, x, obj);
    stopTimer(ctx->timers, kTimerInternalEval);
}

// Everything of a function evaluation after the parent stop check, up to the
// mapping of the result.
int evaluateModelValues(TX_context* ctx, const double* x, double* obj, double* c) {
    setLastEvalSucceeded(ctx, 1);
    *obj = 0.0;
    fillDoubleArray(ctx, valueRows(ctx), 0.0, c, 1);
    const bool withDerivatives = valuesCarryDerivatives(ctx);
    if (withDerivatives) {
        fillDoubleArray(ctx, ctx->app_n, 0.0, ctx->fcgaObjGrad, 1);
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, ctx->fcgaJacValues, 1);
    }
    ModelInstance* model = ctx->modelInstance;
    int result = 0;
    // A model given wholly as data is neither counted nor limited.
    if (model->numCallbacks > 0) {
        if (ctx->options.debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALFC\n");
        result = hostValues(ctx, obj, c, withDerivatives, [&] {
            if (ctx->isLeastSquares) return invokeRsdCallbacks(ctx, model, x, c);
            return invokeFuncCallbacks(ctx, model, x, obj, c, ctx->fcgaObjGrad, ctx->fcgaJacValues);
        });
    }
    if (result == 0) addDataParts(ctx, x, obj, c);
    return result;
}

// The result of a function evaluation as the algorithms see it. The one-
// structure entry of the finite differences has its own wording and never
// meets a time limit.
int mapFunctionResult(TX_context* ctx, int result, bool oneStructure) {
    if (result >= 0) return 0;
    switch (result) {
        case TX_RC_EVAL_ERROR:
            // The caller decides: other start points, a shorter step, a stop.
            if (ctx->options.debug == 1) {
                if (oneStructure)
                    printMessage(ctx, "WARNING: Evaluation error occurred in user routine for funcCallback.\n");
                else
                    printMessage(ctx, "WARNING: Evaluation error occurred in user routine for func_callback.\n");
            }
            setLastEvalSucceeded(ctx, 0);
            return result;
        case TX_RC_USER_STOP:
            return finishWith(ctx, result);
        case TX_RC_EVALLIMIT_FEAS:
        case TX_RC_EVALLIMIT_INFEAS:
            return storeReturnCode(ctx, result);
        case TX_RC_TIMELIMIT_FEAS:
        case TX_RC_TIMELIMIT_INFEAS:
            if (!oneStructure) return storeReturnCode(ctx, result);
            break;
        default:
            break;
    }
    if (oneStructure)
        printMessage(ctx, "ERROR: User routine for funcCallback returned %d.\n", result);
    else
        printMessage(ctx, "ERROR: User routine for func_callback returned %d.\n", result);
    printMessage(ctx, "       Could not evaluate objective or constraints at the current point.\n");
    finishWith(ctx, TX_RC_CALLBACK_ERROR);
    return result;
}

int failStructure(TX_context* ctx, const char* message) {
    printMessage(ctx, "%s", message);
    return finishWith(ctx, TX_RC_CALLBACK_ERROR);
}

// ---- first derivatives ----

int failFirstDerivatives(TX_context* ctx, int result) {
    printMessage(ctx, "ERROR: User routine for grad_callback returned %d.\n", result);
    printMessage(ctx, "       Could not evaluate first derivatives at the current point.\n");
    finishWith(ctx, result == TX_RC_EVAL_ERROR ? TX_RC_EVAL_ERROR : TX_RC_CALLBACK_ERROR);
    return 0;
}

// The host's routines count by the kind of derivative they give: user
// differences cost the host n or 2n function evaluations.
void countGradientEvaluation(TX_context* ctx) {
    SolveCounters& counts = ctx->counters;
    const int32_t n = ctx->app_n;
    switch (ctx->options.gradopt) {
        case TX_GRADOPT_EXACT:
            ++counts.gradEvals;
            break;
        case TX_GRADOPT_USER_FORWARD:
            counts.funcEvals += n;
            break;
        case TX_GRADOPT_USER_CENTRAL:
            counts.funcEvals += 2 * n;
            break;
        default:
            break;
    }
}

// Reference values at (numerically) zero mark binaries that the distance
// objective pulls towards 0.
bool referenceIsZero(const MipSubsolveRecord* record, int32_t j) {
    return relNearlyEqual(record->binaryReference[j], 0.0, 0x1p-52) != 0;
}

bool isBinaryMark(const TX_context* ctx, int32_t j) {
    return ctx->varIntegrality && ctx->varIntegrality[j] == TX_VARTYPE_BINARY;
}

}  // namespace

void eval_detail::leastSquaresGradient(TX_context* ctx, const double* rsdJacValues, const double* r, double* objGrad) {
    coordMatTransVec64(ctx, 0, ctx->app_n, ctx->app_nR, ctx->rsdJacCount, rsdJacValues, ctx->rsdJacIndexRsds,
                       ctx->rsdJacIndexVars, r, objGrad);
}

bool solveStopRequested(TX_context* ctx) {
    if (std::atomic_ref<int32_t>(ctx->limitReached).load(std::memory_order_relaxed)) return true;
    return parentStopCheck(ctx) != 0;
}

int callbackForFC(TX_context* ctx, const double* x, const double* /*lambda*/, double* obj, double* c,
                  double* /*objGrad*/, double* /*jac*/, double* /*hess*/, double* /*hessVector*/,
                  void* /*creationPointer*/) {
    if (const int stop = parentStopCheck(ctx)) return finishWith(ctx, stop);
    return mapFunctionResult(ctx, evaluateModelValues(ctx, x, obj, c), false);
}

int callbackEvalFCGAatX0(TX_context* ctx, int32_t* statusOut, int evaluateFunctions) {
    const bool lsq = ctx->isLeastSquares;
    double* c = lsq ? ctx->rsdValues : ctx->app_c;
    double* jac = lsq ? ctx->rsdJacValues : ctx->jacValues;
    if (evaluateFunctions) {
        if (const int stop = parentStopCheck(ctx)) {
            finishWith(ctx, stop);
            return -1;
        }
        const int result = mapFunctionResult(ctx, evaluateModelValues(ctx, ctx->app_x, &ctx->objValue, c), false);
        if (result == TX_RC_EVAL_ERROR) return -2;
        if (result != 0) return -1;
    }
    if (evalFirstDerivs(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, c, ctx->objGrad, jac, nullptr, nullptr,
                        nullptr, nullptr, nullptr, ctx->ownerLink) != 0)
        return -1;
    if (statusOut) *statusOut = kStatusEvalGA;
    return 0;
}

int callbackForFinDiffFC(TX_context* ctx, CallbackStructure* cb, int wholeModel, const double* x, const double* lambda,
                         double* obj, double* c, double* objGrad, double* jac, double* hess, double* hessVector,
                         void* creationPointer) {
    if (wholeModel) return callbackForFC(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, creationPointer);
    const bool lsq = ctx->isLeastSquares;
    if (!cb) return failStructure(ctx, "ERROR: Callback structure undefined.\n");
    if (lsq && !cb->rsdCallback) return failStructure(ctx, "ERROR: User routine for rsdCallback undefined.\n");
    if (!lsq && !cb->funcCallback) return failStructure(ctx, "ERROR: User routine for funcCallback undefined.\n");

    *obj = 0.0;
    fillDoubleArray(ctx, valueRows(ctx), 0.0, c, 1);
    setLastEvalSucceeded(ctx, 1);
    const int result = hostValues(ctx, obj, c, false, [&] {
        if (lsq) return invokeRsdCallback(ctx, cb, x, c);
        return invokeFuncCallback(ctx, cb, x, obj, c);
    });
    return mapFunctionResult(ctx, result, true);
}

int callbackForGA(TX_context* ctx, const double* x, const double* /*lambda*/, double* /*obj*/, double* /*c*/,
                  double* objGrad, double* jac, double* /*hess*/, double* /*hessVector*/, void* /*creationPointer*/) {
    const bool lsq = ctx->isLeastSquares;
    const int32_t n = ctx->app_n;
    const int64_t jacCount = lsq ? ctx->rsdJacCount : ctx->app_nnzJ;
    ModelInstance* model = ctx->modelInstance;

    if (valuesCarryDerivatives(ctx)) {
        // The host gave them with the last function values.
        copyDoubleArray(ctx, n, ctx->fcgaObjGrad, 1, objGrad, 1);
        copyDoubleArray(ctx, jacCount, ctx->fcgaJacValues, 1, jac, 1);
    } else {
        if (objGrad) fillDoubleArray(ctx, n, 0.0, objGrad, 1);
        fillDoubleArrayN(ctx, jacCount, 0.0, jac, 1);
        if (model->numCallbacks > 0 && model->userDerivatives) {
            if (ctx->options.debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALGA\n");
            startTimer(ctx->timers, kTimerEvalGA);
            const int result = invokeSerialised(ctx, [&] {
                if (lsq) return invokeRsdJacCallbacks(ctx, model, x, jac);
                return invokeGradCallbacks(ctx, model, x, objGrad, jac);
            });
            stopTimer(ctx->timers, kTimerEvalGA);
            sumEvaluationTimes(ctx->timers);
            countGradientEvaluation(ctx);
            if (result < 0) return failFirstDerivatives(ctx, result);
        }
    }

    startTimer(ctx->timers, kTimerInternalEval);
    if (lsq) {
        linearStructEvalRsdJac(model->linear, x, jac);
    } else {
        linearStructEvalGA(model->linear, x, objGrad, jac);
        quadStructEvalGA(model->quadratic, x, objGrad, jac);
        feasibilitySubproblemGradient(ctx, objGrad);
    }
    stopTimer(ctx->timers, kTimerInternalEval);
    return 1;
}

int callbackForFCGA(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, void* creationPointer) {
    if (callbackForFC(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, creationPointer) != 0) return 0;
    if (!callbackForGA(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, creationPointer)) return 0;
    if (ctx->isLeastSquares) eval_detail::leastSquaresGradient(ctx, jac, c, objGrad);
    return 1;
}

int callbackForNewPoint(TX_context* ctx, void* hostHandle, const double* x, const double* lambda) {
    if (!ctx->newptRoutine) return 1;
    if (ctx->options.debug == 2) printMessage(ctx, "--- Debug: calling back, requesting user NEWPOINT routine\n");
    int result = 0;
    {
        HostRoutineScope inRoutine(ctx);
        result = ctx->newptRoutine(static_cast<TX_context*>(hostHandle), x, lambda, ctx->newptUserParams);
    }
    if (result >= 0) return 1;
    if (result == TX_RC_USER_STOP) {
        if (ctx->options.debug == 1) printMessage(ctx, "\nEXIT: User routine for newptCallback returned %d.\n", result);
        finishWith(ctx, TX_RC_USER_STOP);
    } else {
        printMessage(ctx, "ERROR: User routine for newptCallback returned %d.\n", result);
        printMessage(ctx, "       User's newpoint operation failed.\n");
        finishWith(ctx, TX_RC_CALLBACK_ERROR);
    }
    return 0;
}

int addStructureFC(TX_context* ctx, const double* x, double* obj, double* c) {
    ModelInstance* model = ctx->modelInstance;
    *obj += model->objConstant;
    for (int32_t i = 0; i < ctx->app_m; ++i) c[i] += ctx->conConstants[i];
    linearStructEvalFC(model->linear, x, obj, c);
    quadStructEvalFC(model->quadratic, x, obj, c);
    evalL2normCons(ctx, x, obj, c);
    return 0;
}

void feasibilitySubproblemObjective(const TX_context* ctx, const double* x, double* obj) {
    const MipSubsolveRecord* record = feasibilityRecord(ctx);
    if (!record) return;
    const int32_t nOrig = std::clamp(record->parentN, 0, ctx->app_n);
    const int32_t nSub = std::clamp(record->subN, nOrig, ctx->app_n);
    double value = 0.0;
    for (int32_t j = nOrig; j < nSub; ++j) value += x[j];
    if (record->distanceObjective != 0 && record->binaryReference)
        for (int32_t j = 0; j < nOrig; ++j)
            if (isBinaryMark(ctx, j)) value += referenceIsZero(record, j) ? x[j] : 1.0 - x[j];
    *obj = value;
}

// The distance terms enter the gradient whenever they enter the objective
// (with the slack objective too), so that the two always agree.
void feasibilitySubproblemGradient(const TX_context* ctx, double* objGrad) {
    const MipSubsolveRecord* record = feasibilityRecord(ctx);
    if (!record) return;
    const int32_t nOrig = std::clamp(record->parentN, 0, ctx->app_n);
    const int32_t nSub = std::clamp(record->subN, nOrig, ctx->app_n);
    const bool distance = record->distanceObjective != 0 && record->binaryReference;
    for (int32_t j = 0; j < nOrig; ++j)
        objGrad[j] = distance && isBinaryMark(ctx, j) ? (referenceIsZero(record, j) ? 1.0 : -1.0) : 0.0;
    for (int32_t j = nOrig; j < nSub; ++j) objGrad[j] = 1.0;
}
