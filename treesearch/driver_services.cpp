// The multi-algorithm and tuner drivers are not part of this build
// yet; a solve handed to one ends at once with its own message, so that no
// host takes the start point for a solution.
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

int tunerSolve(TX_context* ctx, const SolveArguments&) { return notAvailable(ctx, "The tuner"); }
int multiAlgSolve(TX_context* ctx, const SolveArguments&) { return notAvailable(ctx, "The multi-algorithm driver"); }

// No driver runs children yet, so no driver time limit can be reached.
int tunerCheckTimeLimit(TX_context*) { return 0; }
int multiAlgCheckTimeLimit(TX_context*) { return 0; }
