// Result getters of the older interface: they read the last solve's results
// straight out of the context. None takes the lock, looks at the error state
// or touches the codes of the last call.
#include "core/older_getters.h"

#include "core/guard.h"
#include "core/print.h"
#include "core/services.h"
#include "core/shared_values.h"
#include "core/vector_kernels.h"

namespace {

// A parallel run's workers and its progress output may be updating them.
int readCounter(TX_context* ctx, const char* name, int32_t SolveCounters::*counter) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    return loadShared(ctx->counters.*counter);
}

// Copies count values when the context holds them.
int copyHeld(TX_context* ctx, int64_t count, const double* held, double* out) {
    if (!out) return TX_RC_NULL_ARGUMENT;
    if (held) copyDoubleArray(ctx, count, held, 1, out, 1);
    return 0;
}

// The scale factors are at least 1 once a solve set them; before that the
// relative error is the absolute one rather than 0/0.
double scaledError(double absolute, double scale) { return scale > 0.0 ? absolute / scale : absolute; }

}  // namespace

HessianValues hessianValuesSource(const TX_context* ctx) {
    switch (ctx->effectiveHessopt) {
        case 1: return HessianValues::Merged;
        case 7: {
            // The first-order methods form no Gauss-Newton structure, nor does a
            // run that applies J'(J v) as products. The algorithm is the one the
            // solve ran (the option may have said "auto").
            const int32_t algorithm = ctx->effectiveAlgorithm != 0 ? ctx->effectiveAlgorithm : ctx->options.algorithm;
            return ctx->gnProductOnly || algorithm == 2 || algorithm == 3 ? HessianValues::Unavailable
                                                                          : HessianValues::Merged;
        }
        case 2:
        case 3: return ctx->options.presolve ? HessianValues::Unavailable : HessianValues::QuasiNewton;
        case 4:
        case 5:
        case 6: return HessianValues::Unavailable;
        default: return HessianValues::None;
    }
}

extern "C" TX_API int TXR_get_number_FC_evals(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_FC_evals", &SolveCounters::funcEvals);
}
extern "C" TX_API int TXR_get_number_GA_evals(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_GA_evals", &SolveCounters::gradEvals);
}
extern "C" TX_API int TXR_get_number_H_evals(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_H_evals", &SolveCounters::hessEvals);
}
extern "C" TX_API int TXR_get_number_HV_evals(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_HV_evals", &SolveCounters::hessVecEvals);
}
extern "C" TX_API int TXR_get_number_iters(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_iters", &SolveCounters::iterations);
}
// Major iterations are the iterations.
extern "C" TX_API int TXR_get_number_major_iters(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_major_iters", &SolveCounters::iterations);
}
extern "C" TX_API int TXR_get_number_minor_iters(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_minor_iters", &SolveCounters::minorIterations);
}
extern "C" TX_API int TXR_get_number_cg_iters(TX_context* ctx) {
    return readCounter(ctx, "TXR_get_number_cg_iters", &SolveCounters::cgIterations);
}

extern "C" TX_API int TXR_get_solution(TX_context* ctx, int* status, double* obj, double* x, double* lambda) {
    if (checkContext(ctx, 0, "TXR_get_solution")) return TX_RC_BAD_CONTEXT;
    if (!status || !obj) return TX_RC_NULL_ARGUMENT;
    *status = ctx->work.returnCode;
    *obj = ctx->objValue;
    const int64_t n = ctx->app_n;
    if (x && ctx->app_x) copyDoubleArray(ctx, n, ctx->app_x, 1, x, 1);
    if (lambda && ctx->initLambda) copyDoubleArray(ctx, n + ctx->app_m, ctx->initLambda, 1, lambda, 1);
    return 0;
}

extern "C" TX_API int TXR_get_constraint_values(TX_context* ctx, double* c) {
    if (checkContext(ctx, 0, "TXR_get_constraint_values")) return TX_RC_BAD_CONTEXT;
    return copyHeld(ctx, ctx->app_m, ctx->app_c, c);
}

extern "C" TX_API int TXR_get_objgrad_values(TX_context* ctx, double* objGrad) {
    if (checkContext(ctx, 0, "TXR_get_objgrad_values")) return TX_RC_BAD_CONTEXT;
    return copyHeld(ctx, ctx->app_n, ctx->objGrad, objGrad);
}

extern "C" TX_API int TXR_get_jacobian_values(TX_context* ctx, double* jac) {
    if (checkContext(ctx, 0, "TXR_get_jacobian_values")) return TX_RC_BAD_CONTEXT;
    AssembledStructures s;
    assembledStructures(ctx, &s);
    return copyHeld(ctx, s.nnzJ, s.jacValues, jac);
}

extern "C" TX_API int TXR_lsq_get_jacobian_values(TX_context* ctx, double* rsdJac) {
    if (checkContext(ctx, 0, "TXR_lsq_get_jacobian_values")) return TX_RC_BAD_CONTEXT;
    AssembledStructures s;
    assembledStructures(ctx, &s);
    return copyHeld(ctx, s.nnzRsdJ, s.rsdJacValues, rsdJac);
}

extern "C" TX_API int TXR_get_hessian_values(TX_context* ctx, double* hess) {
    if (checkContext(ctx, 0, "TXR_get_hessian_values")) return TX_RC_BAD_CONTEXT;
    if (!hess) return TX_RC_NULL_ARGUMENT;
    switch (hessianValuesSource(ctx)) {
        case HessianValues::Unavailable: return 1;
        case HessianValues::Merged: {
            AssembledStructures s;
            assembledStructures(ctx, &s);
            return copyHeld(ctx, s.nnzH, s.hessValues, hess);
        }
        case HessianValues::QuasiNewton: {
            SymmetricEntries q{};
            if (quasiNewtonMatrix(ctx, &q)) return copyHeld(ctx, q.count, q.values, hess);
            return 0;
        }
        case HessianValues::None: break;
    }
    return 0;
}

// The user pointer of the slot stays as it was.
extern "C" TX_API int TXR_set_puts_callback(TX_context* ctx, TX_puts* fnPtr) {
    if (checkContext(ctx, 0, "TXR_set_puts_callback")) return TX_RC_BAD_CONTEXT;
    setPrintRoutine(ctx, fnPtr, nullptr);
    return 0;
}

int TXR_getConStatus(TX_context* ctx, int index) {
    if (checkContext(ctx, 0, "TXR_getConStatus")) return TX_RC_BAD_CONTEXT;
    return ctx->conStatus ? ctx->conStatus[index] : 0;
}

int TXR_getVarStatus(TX_context* ctx, int index) {
    if (checkContext(ctx, 0, "TXR_getVarStatus")) return TX_RC_BAD_CONTEXT;
    return ctx->varStatus ? ctx->varStatus[index] : 0;
}

int TXR_setConStatus(TX_context* ctx, int index, int value) {
    if (checkContext(ctx, 0, "TXR_setConStatus")) return TX_RC_BAD_CONTEXT;
    if (ctx->conStatus) ctx->conStatus[index] = value;
    return 0;
}

int TXR_setVarStatus(TX_context* ctx, int index, int value) {
    if (checkContext(ctx, 0, "TXR_setVarStatus")) return TX_RC_BAD_CONTEXT;
    if (ctx->varStatus) ctx->varStatus[index] = value;
    return 0;
}

extern "C" TX_API double TXR_get_abs_opt_error(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_abs_opt_error")) return TX_RC_BAD_CONTEXT;
    return ctx->finalOptError;
}
extern "C" TX_API double TXR_get_rel_opt_error(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_rel_opt_error")) return TX_RC_BAD_CONTEXT;
    return scaledError(ctx->finalOptError, ctx->finalOptScale);
}
extern "C" TX_API double TXR_get_abs_feas_error(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_abs_feas_error")) return TX_RC_BAD_CONTEXT;
    return ctx->finalFeasError;
}
extern "C" TX_API double TXR_get_rel_feas_error(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_rel_feas_error")) return TX_RC_BAD_CONTEXT;
    return scaledError(ctx->finalFeasError, ctx->finalFeasScale);
}
