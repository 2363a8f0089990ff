// Finite-difference steps: the rule every first-derivative difference uses
// (the passes, the derivative checker, the error estimate), the step of
// Hessian-vector products, and the older interface's per-variable steps.
#include <algorithm>
#include <cmath>

#include "api/model_instance.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "eval/first_derivatives.h"
#include "linalg/blas.h"

namespace {

// The values a solve starts with; a context that never solved holds zeros.
constexpr double kDefaultErrBound = 0x1p-52;
constexpr double kDefaultCurvFactor = 1.0;

// The relative step of variable i before the magnitude of x: a callback's
// own step, else the older interface's, else the option or the rule of the
// objective's error bound and curvature.
double relativeStep(const TX_context* ctx, const CallbackStructure* cb, int32_t i, int forward) {
    if (cb && cb->relStepSizes && cb->relStepSizes[i] != 0.0) return cb->relStepSizes[i];
    if (ctx->olderRelStepSizes && i < ctx->olderRelStepCount && ctx->olderRelStepSizes[i] != 0.0)
        return ctx->olderRelStepSizes[i];
    const double option = ctx->options.findiff_relstepsize;
    if (option != 0.0) return option;
    const double errBound = ctx->objErrBound > 0.0 ? ctx->objErrBound : kDefaultErrBound;
    const double curvature = ctx->objCurvFactor > 0.0 ? ctx->objCurvFactor : kDefaultCurvFactor;
    return forward ? std::sqrt(errBound / curvature) : std::pow(errBound, 0.333333);
}

int32_t honourValue(const TX_context* ctx, int32_t i) {
    return ctx->varHonorBnds ? ctx->varHonorBnds[i] : ctx->effectiveHonorbnds;
}

// A one-sided step h > 0 that would leave the upper bound: backward when that
// stays above the lower bound, else the largest halving of min(h, up - lo)
// that fits on one side.
double stepBelowUpper(double x, double h, double lo, double up) {
    if (x - h >= lo) return -h;
    h = std::fmin(h, up - lo);
    while (h > 0.0) {
        if (x + h <= up) return h;
        if (x - h >= lo) return -h;
        h *= 0.5;
    }
    return h;
}

// The mirror image for a step h < 0 that would leave the lower bound.
double stepAboveLower(double x, double h, double lo, double up) {
    if (x - h <= up) return -h;
    h = std::fmax(h, lo - up);
    while (h < 0.0) {
        if (x - h <= up) return -h;
        if (x + h >= lo) return h;
        h *= 0.5;
    }
    return h;
}

}  // namespace

double finiteDiffStepSize(TX_context* ctx, const CallbackStructure* cb, int32_t i, const double* x, int d,
                          int forward) {
    const double xi = x[i];
    double h = relativeStep(ctx, cb, i, forward);
    if (std::fabs(xi) > 1.0) h *= std::fabs(xi);
    if (!forward) return d == 1 ? h : -h;
    if (honourValue(ctx, i) != 1 || !ctx->varBoundKinds) return h;

    const int32_t kind = ctx->varBoundKinds[i];
    const double lo = ctx->app_xLoBnds[i];
    const double up = ctx->app_xUpBnds[i];
    // A fixed kind whose bounds still differ is stepped like a two-sided one.
    const bool openFixed = kind == 4 && relNearlyEqual(lo, up, 0x1p-51) == 0;
    if ((kind == 2 || kind == 3 || openFixed) && h > 0.0 && xi + h > up)
        h = kind == 2 ? -h : stepBelowUpper(xi, h, lo, up);
    if ((kind == 1 || kind == 3 || openFixed) && h < 0.0 && xi + h < lo)
        h = kind == 1 ? -h : stepAboveLower(xi, h, lo, up);
    return h;
}

void perturbPoint(TX_context* ctx, int32_t n, const double* x, const double* d, double* out, double* h) {
    const double step = (1.0 + blasDnrm2(ctx, n, x, 1)) * 1e-7;
    for (int32_t j = 0; j < n; ++j) out[j] = x[j] + step * d[j];
    *h = step;
}

extern "C" TX_API int TXR_set_findiff_relstepsizes(TX_context* ctx, const double* relStepSizes) {
    static const char kName[] = "TXR_set_findiff_relstepsizes";
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    // None of the refusals changes the codes or the error state: a corrected
    // call is accepted.
    if (ctx->errorState) return TX_RC_CALL_NOT_ALLOWED;
    if (!ctx->problemLoaded) {
        printMessage(ctx, "ERROR: Cannot call %s before TXR_init_problem/TXR_mip_init_problem.\n", kName);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    if (ctx->solving) {
        printMessage(ctx, "ERROR: Cannot call %s while solving.\n", kName);
        return TX_RC_CALL_NOT_ALLOWED;
    }
    const int32_t n = ctx->app_n;
    // A step that is not finite would make every derivative of its column NaN.
    for (int32_t j = 0; relStepSizes && j < n; ++j) {
        if (std::isfinite(relStepSizes[j])) continue;
        printMessage(ctx, "ERROR: Parameter xRelStepSizes[%d] corresponding to variable %d.\n", j, j);
        printMessage(ctx, "       is undefined.\n");
        return TX_RC_BAD_PARAM;
    }
    return runArmed(ctx, true, [&] {
        if (!relStepSizes || n == 0) {
            freeArray(&ctx->olderRelStepSizes);
            ctx->olderRelStepCount = 0;
            return 0;
        }
        resizeDoubleArray(ctx, &ctx->olderRelStepSizes, static_cast<size_t>(n));
        std::copy(relStepSizes, relStepSizes + n, ctx->olderRelStepSizes);
        ctx->olderRelStepCount = n;
        return 0;
    });
}
