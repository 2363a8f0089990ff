// Second derivatives: the Hessian of the Lagrangian or its product with a
// vector from the host's routines and the quadratic structure, or the
// Gauss-Newton matrix J'J of a least-squares model.
#include <algorithm>
#include <optional>

#include "api/eval_invoke.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/shared_values.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/evaluation_internal.h"
#include "linalg/sparse.h"

using eval_detail::feasibilityRecord;
using eval_detail::invokeSerialised;
using eval_detail::sumEvaluationTimes;

namespace {

// A feasibility sub-solve amplifies the multipliers by this factor around the
// host's call, so that the objective's part, which the host's routines always
// include, ends up damped by its inverse.
constexpr double kConstraintPartScale = 1e20;

int finishWith(TX_context* ctx, int code) {
    ctx->work.statusWord = kStatusFinished;
    return setReturnCode(ctx, code);
}

int failSecondDerivatives(TX_context* ctx, int result) {
    // The host's stop ends the solve as a value routine's does: no error
    // lines, and the final report's host-stop EXIT line.
    if (result == TX_RC_USER_STOP) {
        finishWith(ctx, TX_RC_USER_STOP);
        return 0;
    }
    printMessage(ctx, "ERROR: User routine for hess_callback returned %d.\n", result);
    printMessage(ctx, "       Could not evaluate second derivatives at the current point.\n");
    printMessage(ctx, "       No further progress can be made.\n");
    finishWith(ctx, result == TX_RC_EVAL_ERROR ? TX_RC_EVAL_ERROR : TX_RC_CALLBACK_ERROR);
    return 0;
}

int gaussNewtonHessian(TX_context* ctx, double* hess) {
    if (ctx->gnProductOnly) return 1;
    int rc = -1;
    // Without the least-squares set-up there is no J to form J'J from.
    if (ctx->gnJacRowPtr) {
        const int64_t nnz = ctx->rsdJacCount;
        for (int64_t k = 0; k < nnz; ++k) ctx->gnJacValues[k] = ctx->rsdJacValues[ctx->gnPermutation[k]];
        rc = sparseATA(ctx, kAtaValues, ctx->app_nR, ctx->gnColumns, nnz, ctx->gnJacValues, ctx->gnJacRowPtr,
                       ctx->gnJacColIndex, nullptr, nullptr, hess);
    }
    ++ctx->counters.gaussNewtonEvals;
    if (rc != 0) {
        printMessage(ctx, "ERROR: Could not evaluate Gauss-Newton Hessian at the current point.\n");
        printMessage(ctx, "       No further progress can be made.\n");
        finishWith(ctx, TX_RC_EVAL_ERROR);
        return 0;
    }
    return 1;
}

void printRequest(TX_context* ctx, int type) {
    switch (type) {
        case TX_EVALH:
            printMessage(ctx, "--- Debug: calling back, requesting EVALH\n");
            break;
        case TX_EVALHV:
            printMessage(ctx, "--- Debug: calling back, requesting EVALHV\n");
            break;
        case TX_EVALH_NO_F:
            printMessage(ctx, "--- Debug: calling back, requesting EVALH_NO_F\n");
            break;
        default:
            printMessage(ctx, "--- Debug: calling back, requesting EVALHV_NO_F\n");
            break;
    }
}

// The multipliers the host and the quadratic structure see in a feasibility
// sub-solve, and how the result is put right afterwards. The caller's
// multipliers are never written: the host gets a scaled copy.
class FeasibilityAdjustment {
public:
    FeasibilityAdjustment(TX_context* ctx, double sigma, const double* lambda) : lambda_(lambda) {
        record_ = feasibilityRecord(ctx);
        // Without the objective, or with a linear one, nothing is to be removed.
        if (record_ && (sigma == 0.0 || record_->parent->objectiveType == 1)) record_ = nullptr;
        if (!record_) return;
        const TX_context* parent = record_->parent;
        const int32_t mOrig = std::clamp(record_->parentM, 0, std::min(ctx->app_m, parent->app_m));
        bool nonlinearRow = false;
        for (int32_t i = 0; i < mOrig && !nonlinearRow; ++i) nonlinearRow = lambda[i] != 0.0 && parent->conType[i] != 1;
        if (!nonlinearRow) return;
        const size_t count = static_cast<size_t>(ctx->app_m) + static_cast<size_t>(ctx->app_n);
        scaled_.emplace(ctx, count);
        copyDoubleArray(ctx, static_cast<int64_t>(count), lambda, 1, scaled_->data(), 1);
        for (int32_t i = 0; i < mOrig; ++i) (*scaled_)[static_cast<size_t>(i)] *= kConstraintPartScale;
    }

    const double* multipliers() { return scaled_ ? scaled_->data() : lambda_; }

    // After the host and the quadratic structure: the parent's part of the
    // result loses the amplification, or, with no nonlinear constraint
    // active, its (objective-only) value.
    void finish(const TX_context* ctx, bool product, double* hess, double* hessVector) {
        if (!record_) return;
        double* values = product ? hessVector : hess;
        const int64_t count = product ? std::clamp<int64_t>(record_->subN, 0, ctx->app_n)
                                      : std::clamp<int64_t>(record_->parentNnzH, 0, ctx->app_nnzH);
        for (int64_t k = 0; k < count; ++k) values[k] = scaled_ ? values[k] / kConstraintPartScale : 0.0;
    }

private:
    const double* lambda_;
    const MipSubsolveRecord* record_ = nullptr;
    std::optional<TrackedArray<double>> scaled_;
};

int exactOrProduct(TX_context* ctx, int type, const double* x, const double* lambda, double* hess, double* hessVector) {
    const bool product = type == TX_EVALHV || type == TX_EVALHV_NO_F;
    if (!product && type != TX_EVALH && type != TX_EVALH_NO_F) return failSecondDerivatives(ctx, TX_RC_CALLBACK_ERROR);
    // The product mode has no Hessian structure to fill.
    if (!product && ctx->effectiveHessopt == TX_HESSOPT_PRODUCT) return 1;
    double sigma = type == TX_EVALH_NO_F || type == TX_EVALHV_NO_F ? 0.0 : 1.0;
    FeasibilityAdjustment feasibility(ctx, sigma, lambda);
    const double* multipliers = feasibility.multipliers();

    const int32_t n = ctx->app_n;
    std::optional<TrackedArray<double>> direction;
    if (product) {
        // hessVector brings the direction and takes the sum of the products.
        direction.emplace(ctx, static_cast<size_t>(n));
        copyDoubleArray(ctx, n, hessVector, 1, direction->data(), 1);
        fillDoubleArray(ctx, n, 0.0, hessVector, 1);
    } else {
        fillDoubleArrayN(ctx, ctx->app_nnzH, 0.0, hess, 1);
    }
    const double* v = direction ? direction->data() : nullptr;

    ModelInstance* model = ctx->modelInstance;
    int result = 0;
    if (model->numCallbacks > 0) {
        if (ctx->options.debug == 2) printRequest(ctx, type);
        startTimer(ctx->timers, kTimerEvalH);
        result = invokeSerialised(
            ctx, [&] { return invokeHessCallbacks(ctx, model, type, x, multipliers, &sigma, v, hess, hessVector); });
        stopTimer(ctx->timers, kTimerEvalH);
        sumEvaluationTimes(ctx->timers);
        addShared(product ? ctx->counters.hessVecEvals : ctx->counters.hessEvals, 1);
    }
    if (result < 0) return failSecondDerivatives(ctx, result);

    startTimer(ctx->timers, kTimerInternalEval);
    quadStructEvalH(model->quadratic, type, x, multipliers, &sigma, v, hess, hessVector);
    stopTimer(ctx->timers, kTimerInternalEval);
    feasibility.finish(ctx, product, hess, hessVector);
    return 1;
}

}  // namespace

int callbackForH(TX_context* ctx, int requestType, const double* x, const double* lambda, double* /*obj*/,
                 double* /*c*/, double* /*objGrad*/, double* /*jac*/, double* hess, double* hessVector,
                 void* /*creationPointer*/) {
    switch (ctx->effectiveHessopt) {
        case kHessoptGaussNewton:
            return gaussNewtonHessian(ctx, hess);
        case TX_HESSOPT_EXACT:
        case TX_HESSOPT_PRODUCT:
            return exactOrProduct(ctx, requestType, x, lambda, hess, hessVector);
        default:
            return 1;
    }
}
