// The finite-difference error test of findiff_terminate = errest: per
// variable, the error of the forward-difference gradient of each structure's
// part of the Lagrangian; the algorithm stops with success once its
// optimality error is no larger than that error.
#include "eval/findiff_error.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "api/model_instance.h"
#include "core/error_measures.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "presolve/presolve.h"

namespace {

constexpr double kEpsilon = 0x1p-52;

// The samples and steps the forward-difference pass recorded for structure
// cb (n + 1 and n values); NULL when it recorded none.
const double* recordedSamples(const TX_context* ctx, const CallbackStructure* cb) {
    if (ctx->options.gradopt != TX_GRADOPT_FORWARD || cb->gradopt != TX_GRADOPT_FORWARD || !ctx->fdErrSamples ||
        !ctx->fdErrSteps || cb->index >= ctx->problemClass.numCallbackStructures)
        return nullptr;
    return ctx->fdErrSamples + static_cast<size_t>(cb->index) * (static_cast<size_t>(ctx->app_n) + 1);
}

const double* recordedSteps(const TX_context* ctx, const CallbackStructure* cb) {
    return ctx->fdErrSteps + static_cast<size_t>(cb->index) * static_cast<size_t>(ctx->app_n);
}

// The objective's scaling factor when the internal scaling is in effect and
// moves it; 1 otherwise.
double objectiveScale(const TX_context* ctx) {
    if (ctx->options.scale == 0 || !ctx->scaleFactors || !ctx->scaleFactorsComputed) return 1.0;
    const double factor = ctx->scaleFactors[ctx->pre_m];
    return std::fabs(factor - 1.0) >= kEpsilon ? factor : 1.0;
}

// The gradient of the Lagrangian of the problem the algorithm iterates on, at
// its current point: the presolved problem, whose values are already scaled,
// or the host's model when presolve prepared none.
double lagrangianNormOfRun(TX_context* ctx) {
    const bool presolved = ctx->appToPreVar != nullptr;
    const int32_t n = presolved ? ctx->pre_n : ctx->app_n;
    const int32_t m = presolved ? ctx->pre_m : ctx->app_m;
    const JacobianEntries jac = presolved
                                    ? JacobianEntries{ctx->pre_nnzJ, ctx->preJacValues, presolvedJacVars(ctx),
                                                      presolvedJacCons(ctx)}
                                    : JacobianEntries{ctx->app_nnzJ, ctx->jacValues, ctx->jacIndexVars, ctx->jacIndexCons};
    const double* objGrad = presolved ? ctx->preObjGrad : ctx->objGrad;
    const double* lambda = presolved ? ctx->preLambda : ctx->initLambda;
    if (n <= 0 || !objGrad || !lambda) return 0.0;
    std::vector<double> r(static_cast<size_t>(n));
    return lagrangianGradNorm(ctx, n, m, jac, objGrad, lambda, r.data());
}

// Structure cb's part of the Lagrangian at x with the saved multipliers.
int partAt(TX_context* ctx, CallbackStructure* cb, const double* x, const double* lambda, FdErrorWork& work,
           double* value) {
    double f = 0.0;
    const int rc = callbackForFinDiffFC(ctx, cb, 0, x, nullptr, &f, work.c.data(), nullptr, nullptr, nullptr, nullptr,
                                        ctx->ownerLink);
    if (rc != 0) return rc;
    *value = partialLagrangian(cb, f, work.c.data(), lambda);
    return 0;
}

// A sample whose value differs from the base by more than ten times their
// magnitude is no difference of a smooth function.
bool inconsistent(double base, double sample) {
    return std::fabs(base - sample) > 10.0 * std::fmax(std::fabs(base), std::fabs(sample));
}

// Runs the estimate of every variable; 0 when all succeeded, else the first
// non-zero result in variable order.
int estimateAllVariables(TX_context* ctx, const double* base) {
    const int32_t n = ctx->app_n;
    const size_t rows = static_cast<size_t>(ctx->app_m > 0 ? ctx->app_m : 0);
    auto newWork = [&] {
        FdErrorWork w;
        w.point.assign(ctx->fdErrSavedX, ctx->fdErrSavedX + n);
        w.c.assign(rows, 0.0);
        return w;
    };
    if (ctx->options.concurrent_evals != 1) {
        FdErrorWork work = newWork();
        for (int32_t i = 0; i < n; ++i)
            if (const int rc = finiteDiffErrorOfVariable(ctx, ctx->fdErrSavedX, ctx->fdErrSavedLambda, base, i, work))
                return rc;
        return 0;
    }
    // Every thread's working point and arrays exist before the region.
    const int threads = std::max(omp_get_max_threads(), 1);
    std::vector<FdErrorWork> work;
    work.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) work.push_back(newWork());
    std::vector<int> status(static_cast<size_t>(n), 0);
    std::exception_ptr escaped;
#pragma omp parallel num_threads(threads)
    {
        FdErrorWork& own = work[static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
        for (int32_t i = 0; i < n; ++i) {
            try {
                status[static_cast<size_t>(i)] =
                    finiteDiffErrorOfVariable(ctx, ctx->fdErrSavedX, ctx->fdErrSavedLambda, base, i, own);
            } catch (...) {
#pragma omp critical(fdErrorEscaped)
                if (!escaped) escaped = std::current_exception();
                status[static_cast<size_t>(i)] = TX_RC_INTERNAL_ERROR;
            }
        }
    }
    // Out of memory in a host call, raised again where the recovery point
    // can take it.
    if (escaped) std::rethrow_exception(escaped);
    for (const int s : status)
        if (s != 0) return s;
    return 0;
}

}  // namespace

int finiteDiffErrorOfVariable(TX_context* ctx, const double* savedX, const double* savedLambda, const double* base,
                              int32_t i, FdErrorWork& work) {
    const double eps = ctx->options.findiff_estnoise == 1 ? ctx->objErrBound : kEpsilon;
    const double limit = 0.01 * std::sqrt(eps);
    const double scale = objectiveScale(ctx);
    const ModelInstance* model = ctx->modelInstance;
    double* point = work.point.data();
    for (int32_t s = 0; s < model->numCallbacks; ++s) {
        CallbackStructure* cb = model->callbacks[s];
        // A variable the structure does not depend on has no error in it.
        if (cb->fdFlags && cb->fdFlags[i] == 0) continue;
        const double b0 = base[s];
        double u = 0.0;
        double v = 0.0;
        double s1 = 0.0;
        bool shorter = true;
        if (const double* samples = recordedSamples(ctx, cb)) {
            u = recordedSteps(ctx, cb)[i];
            s1 = samples[i];
            v = u;
            shorter = !(std::fabs(b0 - s1) < 10.0 * std::fmax(std::fabs(b0), std::fabs(s1)));
            if (shorter) u = u > 0.0 ? std::fmin(0.1 * u, limit) : std::fmax(0.1 * u, -limit);
        } else {
            v = finiteDiffStepSize(ctx, cb, i, savedX, 1, 1);
            u = v > 0.0 ? std::fmin(v, limit) : std::fmax(v, -limit);
        }
        if (u == 0.0) continue;
        if (shorter) {
            point[i] = savedX[i] + u;
            const int rc = partAt(ctx, cb, point, savedLambda, work, &s1);
            point[i] = savedX[i];
            if (rc != 0) return rc;
        }
        if (inconsistent(b0, s1)) return 1;
        double s2 = 0.0;
        point[i] = savedX[i] - u;
        const int rc = partAt(ctx, cb, point, savedLambda, work, &s2);
        point[i] = savedX[i];
        if (rc != 0) return rc;
        if (inconsistent(b0, s2)) return 1;
        const double curvature = std::fabs(s1 - 2.0 * b0 + s2) / (u * u) * scale;
        // The bound holds for the step's length whichever side it went.
        const double h = std::fabs(v);
        ctx->fdErrEstimates[i] += 2.0 * eps / h + 0.5 * h * curvature;
    }
    return 0;
}

int terminateOnFDError(TX_context* ctx, double threshold, double optError) {
    const double d = lagrangianNormOfRun(ctx);
    if (!ctx->fdErrEstimatesDone) {
        if (!ctx->fdErrEstActive) return 0;
        if (!((ctx->stallStepCount == 2 || ctx->stallObjCount == 2) && optError <= d)) return 0;
        if (ctx->isLeastSquares || ctx->work.returnCode == TX_RC_EVAL_ERROR) {
            ctx->stallStepCount = ctx->stallObjCount = 0;
            return 0;
        }
        const int32_t n = ctx->app_n;
        std::fill(ctx->fdErrEstimates, ctx->fdErrEstimates + n, 0.0);
        const int32_t start = ctx->counters.funcEvals;
        const ModelInstance* model = ctx->modelInstance;
        const int32_t structures = model->numCallbacks;

        // Each structure's part of the Lagrangian at the saved point: the
        // forward pass recorded it, or it is evaluated now.
        std::vector<double> base(static_cast<size_t>(structures), 0.0);
        FdErrorWork work;
        work.c.assign(static_cast<size_t>(ctx->app_m > 0 ? ctx->app_m : 0), 0.0);
        int outcome = 0;
        for (int32_t s = 0; s < structures && outcome == 0; ++s) {
            CallbackStructure* cb = model->callbacks[s];
            if (const double* samples = recordedSamples(ctx, cb))
                base[static_cast<size_t>(s)] = samples[n];
            else
                outcome = partAt(ctx, cb, ctx->fdErrSavedX, ctx->fdErrSavedLambda, work, &base[static_cast<size_t>(s)]);
        }
        if (outcome == 0) outcome = estimateAllVariables(ctx, base.data());
        if (outcome == 0)
            ctx->fdErrEstimatesDone = 1;
        else
            ctx->fdErrEstActive = 0;
        if (structures > 1) ctx->counters.funcEvals = start + (ctx->counters.funcEvals - start) / structures;
        ctx->stallStepCount = ctx->stallObjCount = 0;
        if (!ctx->fdErrEstimatesDone) return 0;
    }
    const double e = maxAbsElement(ctx, ctx->app_n, ctx->fdErrEstimates, 1);
    return e >= 0.5 * threshold && d <= 0.5 * threshold + e && optError <= d ? 1 : 0;
}
