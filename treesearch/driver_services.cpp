// The multistart driver is not part of this build yet; a solve handed to it
// ends at once with its own message, so that no host takes the start point
// for a solution.
#include "core/print.h"
#include "core/services.h"

namespace {

int notAvailable(TX_context* ctx, const char* what) {
    printMessage(ctx, "ERROR: %s is not available in this build.\n", what);
    ctx->work.statusWord = kStatusFinished;
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    return TX_RC_CALL_NOT_ALLOWED;
}

}  // namespace

int multistartSolve(TX_context* ctx) { return notAvailable(ctx, "Multistart"); }

// No multistart runs children yet, so its time limit cannot be reached.
int msCheckTimeLimit(TX_context*) { return 0; }
