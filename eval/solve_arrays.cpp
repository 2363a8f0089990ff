/*
 * Clears the algorithm choices of a solve and releases its memory at two depths. freeSolveArrays
 * also drops the start point, the best iterate and, outside a restart, the open files;
 * freeAlgorithmArrays leaves those three alone and releases the linear-system, barrier,
 * active-set, cut-row and run-preparation storage.
 */
#include "barrier/barrier_state.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/stats_files.h"
#include "eval/algorithm_run.h"
#include "eval/derivative_check.h"
#include "eval/run_preparation.h"
#include "eval/solve_driver.h"
#include "barrier/linsys/linsys.h"

void resetAlgorithmChoice(TX_context* ctx) {
    ctx->effectiveAlgorithm = 0;
    ctx->effectiveBarMurule = 0;
    ctx->effectiveBarInitpt = 0;
    ctx->crossoverPenalty = 10.0;
}

void freeSolveArrays(TX_context* ctx) {
    // Also ends a reverse-communication derivative check left unfinished.
    freeCheckArrays(ctx);
    freeRunPreparationArrays(ctx);
    freeArray(&ctx->startX);
    freeBestIterate(ctx);
    freeAlgorithmData(ctx);
    releaseLinearSolvers(ctx);
    // A restarted solve keeps writing to the files the last one opened.
    if (ctx->restartMode == 1) return;
    // The releases above run in a restart too; just the files are spared.
    closeCsvFile(ctx);
    closeLogFile(ctx);
}

void freeAlgorithmArrays(TX_context* ctx) {
    freeLinearSystemRecords(ctx);
    freeBarrierState(ctx);
    freeActiveSetState(ctx);
    CUTSfreeRowStores(ctx);
    freeRunPreparationArrays(ctx);
}
