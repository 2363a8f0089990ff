// Steps of the presolve driver that the tests and the reductions reach.
#pragma once

#include "core/context.h"

struct PresolveData;

// Marks every constraint whose bound kind is free as removed (kind 0) and
// rebuilds the maps when one was; returns 0.
int removeFreeConstraints(TX_context* ctx);
// Models without constraints: a linear, unpaired variable whose objective
// coefficient pushes it towards an infinite bound makes the model unbounded.
// 0, -300, or -301 when the model has complementarity pairs.
int checkUnbounded(TX_context* ctx, PresolveData* pd);
// Compacts the stores that were asked for room; 1 when neither was.
int presolveResetJacobianBuffers(TX_context* ctx, PresolveData* pd);
// Counter lines by presolve_dbg: the pass summary shows the positive ones only.
void printPresolvePassSummary(TX_context* ctx);
void printPresolveSummary(TX_context* ctx);
