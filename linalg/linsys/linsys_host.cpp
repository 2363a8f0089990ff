// The host's linear-solver routine as the linear systems call it.
#include "core/guard.h"
#include "core/print.h"
#include "linalg/linsys/linsys.h"

// Until the call of the host's routine with its request and result records is
// built, only the init phase (which hands over no arrays) is served; any other
// phase is refused.
int invokeLinsolverCallback(TX_context* ctx, int32_t, int32_t phase, int32_t, int32_t, const int32_t*, int64_t*,
                            double*, double*, int64_t*, double*) {
    if (!ctx->linsolverRoutine) {
        printMessage(ctx, "ERROR: User routine for linsolver callback undefined.\n");
        return TX_RC_CALLBACK_ERROR;
    }
    return phase == 0 ? 0 : TX_RC_CALLBACK_ERROR;
}

void linsolverCallbackFailure(TX_context* ctx, int32_t linsysID) {
    printMessage(ctx, "ERROR: Fatal failure from linear solver callback routine (linsysID=%d).\n", linsysID);
    abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}
