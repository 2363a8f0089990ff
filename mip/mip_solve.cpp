// The mixed-integer entry point. Until the mixed-integer methods are built it
// accepts the calls the entry point would accept and declines to solve with
// its own message, so that an integer problem never comes back with the
// continuous relaxation's point as if it were an integer solution.
#include "core/call_table.h"
#include "core/guard.h"
#include "core/print.h"

extern "C" TX_API int TXR_mip_solve(TX_context* ctx, double* /*x*/, double* /*lambda*/, int /*evalStatus*/,
                                    double* /*obj*/, double* /*c*/, double* /*objGrad*/, double* /*jac*/,
                                    double* /*hess*/, double* /*hessVector*/, void* /*userParams*/) {
    if (checkContext(ctx, 0, "TXR_mip_solve")) return TX_RC_BAD_CONTEXT;
    if (int rc = refuseWhileSolving(ctx, "TXR_mip_solve")) return rc;
    if (ctx->errorState || !ctx->problemLoaded || ctx->work.statusWord != kStatusReady)
        return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
    printMessage(ctx, "ERROR: Mixed-integer solves are not available in this build.\n");
    ctx->work.statusWord = kStatusFinished;
    return setReturnCode(ctx, TX_RC_CALL_NOT_ALLOWED);
}
