// Pieces of the active-set method that are not built yet: the LP layer with
// its solver models, the termination test, the main loop and the opening of
// the debug files. The loop ends the run with its own message, so that no host
// takes the start point for a solution.
#include "activeset/activeset_internal.h"
#include "core/print.h"
#include "core/services.h"

// ---- LP layer: no model to create, load or release ----

int createLpSolverModels(TX_context*) { return 1; }
void resetLpSolution(TX_context*) {}
void buildLpMatrixStructure(TX_context*) {}
void releaseActiveSetLpSolver(TX_context*) {}

// ---- termination: no start point is taken as stationary ----

int activeSetTerminationTest(TX_context*) { return 0; }

// ---- main loop ----

void activeSetLoop(TX_context* ctx) {
    printMessage(ctx, "ERROR: The active-set algorithms are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
    closeActiveSetDebugFiles(ctx);
}

// ---- debug files: none opened, so no line is written ----

int openActiveSetDebugFiles(TX_context*) { return 1; }
void printActiveSetDebugHeader(TX_context*) {}
