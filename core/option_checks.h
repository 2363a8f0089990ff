// Checks of the option settings before an algorithm runs: illegal values are
// reset to their defaults, the non-default settings are listed, and
// combinations that cannot work together for the problem at hand are settled.
#pragma once

#include "core/context.h"

// Resets every integer, double and enumerated option that breaks its bounds
// or value list (a double that is not a number included) to its default with
// a two-line warning, then caps the per-solve time limits by the
// multi-algorithm, tuner and multistart limits.
void validateOptions(TX_context* ctx);
// One line per option of block that differs from its default; ctx gives the
// print target and the run-time default of feastol_abs.
void printNonDefaultOptions(TX_context* ctx, const OptionsBlock& block);
// Settles the working values of the solve (effectiveAlgorithm,
// effectiveHessopt, effectiveLinsolver, effectiveBarFeasible,
// effectiveHonorbnds, effectiveBarPenaltycons) and a few options against each
// other and the model.
void checkOptionConflicts(TX_context* ctx);
// For a mixed-integer problem that is not linear (problemIsLinear 0): Gomory
// cuts need the root relaxation solved by the interior/direct algorithm.
void checkMipGomory(TX_context* ctx, int problemIsLinear);
