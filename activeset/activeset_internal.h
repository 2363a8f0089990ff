// What the parts of the active-set and SQP methods call of each other. The
// state they share is activeset/activeset_state.h; the row form is
// activeset/constraint_rows.h; the LP subproblem layer is
// activeset/lp/lp_subproblem.h.
#pragma once

#include <cstdint>

#include "activeset/activeset_state.h"
#include "activeset/constraint_rows.h"
#include "activeset/lp/lp_subproblem.h"
#include "core/context.h"
#include "core/print.h"

// ---- the run ----

// One run of the method: the initialisation, then the main loop. Does nothing
// when the status word is already 5.
void runActiveSet(TX_context* ctx);

// The initialisation of every active-set, SQP and crossover run: row form,
// sizes, work arrays, selector and controls, starting scalars, the checks of
// the start point and the crossover start. 1 when the main loop may start (or
// the start point already passed the termination test, status word 5), 0 on
// failure with the codes set.
int activeSetInit(TX_context* ctx);

// The termination test's counters, history and refinement allowances at the
// start of a run (after the start point's derivatives are in the state).
void resetActiveSetTermination(TX_context* ctx);

// The main loop after the initialisation: iterations until the status word
// is 5, then finishActiveSetSolve. Does nothing when the status word is 5.
void activeSetLoop(TX_context* ctx);

// ---- set-up choices (activeset_setup.cpp) ----

// actsetLinsolver from the effective linear solver; MA97 and MA86 first turn
// the effective solver into hybrid, which gives MA27 below 10000 variables.
int32_t chooseActsetLinsolver(TX_context* ctx, int32_t n);
// Whether the LP subproblem penalises the constraints (the QP-penalise flag).
bool chooseConstraintPenalty(const TX_context* ctx, bool misqpMode);
// lpPenaltyMode: 0 without penalisation or for a linear program; act_lppenalty
// 2 gives 2 (outside crossover), anything else 1.
int32_t chooseLpPenaltyMode(const TX_context* ctx, bool penalize, bool linearProgram);
// Flags (n) the variables without a diagonal entry in the Hessian structure
// when the SQP method's KKT system needs them (Hessian modes 1, 6, 7), else
// clears them all; returns how many are flagged.
int64_t flagHessLacksDiag(const ActiveSetProblem& p, int32_t hessopt, bool sqp, int32_t* flags);
// The counts the sizes are computed from.
ActiveSetCounts countActiveSetProblem(const ActiveSetProblem& p, int32_t lpPenaltyMode, int64_t hessLacksDiag);
// The sizes of a solve for the selector and penalty mode. A size a consumer
// takes as a 32-bit int that does not fit abandons the call with -503.
void computeActiveSetSizes(TX_context* ctx, const ActiveSetCounts& c, int32_t selector, int32_t lpPenaltyMode,
                           ActiveSetSizes* out);
// The control words of the AUG system and, for the SQP method, of the KKT
// system for the selector.
void setupActsetSolverControls(TX_context* ctx, ActiveSetState& s);

// ---- developer debug files (debug = 1; the set is the context's, opened,
// closed and written row by row through core/debug_files.h) ----

// The row of the current iteration, from the method's state.
void printActiveSetDebugIter(TX_context* ctx);
// One formatted line into an open debug file; nothing when it is closed or
// debug is not 1. The format is the system's own, never host text.
void activeSetDebugLine(TX_context* ctx, ActiveSetDebugFile file, const char* format, ...) TX_PRINTF(3, 4);
