#include "barrier/barrier_state.h"
#include "core/print.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "linalg/linsys/linsys.h"

void resetAlgorithmChoice(TX_context* ctx) {
    ctx->effectiveAlgorithm = 0;
    ctx->algorithmChoiceState1 = 0;
    ctx->algorithmChoiceState2 = 0;
    ctx->algorithmChoiceValue = 10.0;
}

void freeSolveArrays(TX_context* ctx) {
    if (ctx->restartMode == 1) return;
    closeCsvFile(ctx);
    closeLogFile(ctx);
}

void freeAlgorithmArrays(TX_context* ctx) {
    freeLinearSystemRecords(ctx);
    freeBarrierState(ctx);
}
