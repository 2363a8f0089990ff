// The continuous solve driver's entry. Until the driver is built it accepts
// exactly the calls the driver would accept and then declines to solve, so
// that the solve call runs end to end and no host takes the start point for
// a solution.
#include "core/guard.h"
#include "core/print.h"

extern "C" TX_API int TXR_solve(TX_context* ctx, double* /*x*/, double* /*lambda*/, int /*evalStatus*/,
                                double* /*obj*/, double* /*c*/, double* /*objGrad*/, double* /*jac*/,
                                double* /*hess*/, double* /*hessVector*/, void* /*userParams*/) {
    if (checkContext(ctx, 0, "TXR_solve")) return TX_RC_BAD_CONTEXT;
    if (ctx->errorState || !ctx->problemLoaded || ctx->work.statusWord != kStatusReady)
        return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
    printMessage(ctx, "ERROR: Continuous solves are not available in this build.\n");
    ctx->work.statusWord = kStatusFinished;
    return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
}
