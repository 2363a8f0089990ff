#include "core/linsolver_failure.h"

#include "core/guard.h"
#include "core/print.h"

void checkPardisoError(TX_context* ctx, int32_t err) {
    if (err >= 0 || err == -4 || err == -7) return;
    if (err == -2 || err == -9) {
        // Its own message: the memory hints of the tracked helpers do not
        // apply to the solver's internal allocations.
        printMessage(ctx, "ERROR: MKL PARDISO linear solver ran out of memory.\n");
        abandonCall(ctx, TX_RC_NO_MEMORY);
    }
    if (err == -11)
        printMessage(ctx, "ERROR: Fatal failure from MKL PARDISO routine.\n");
    else
        printMessage(ctx, "ERROR: Fatal failure from MKL PARDISO routine. (%d)\n", err);
    abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}

void linsolverCallbackFailure(TX_context* ctx, int32_t linsysID, int32_t) {
    printMessage(ctx, "ERROR: Fatal failure from linear solver callback routine (linsysID=%d).\n", linsysID);
    abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}
