// The parallel branch and bound is not part of this build yet. A solve handed
// to it ends at once with its own message, so that no host takes the start
// point of an integer problem for its solution.
#include "bnb/nlpbb.h"
#include "core/print.h"

int nlpbbSolve(TX_context* ctx) {
    printMessage(ctx, "ERROR: The parallel branch and bound is not available in this build.\n");
    return TX_RC_CALL_NOT_ALLOWED;
}
