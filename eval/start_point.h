// Start-point rules of a continuous solve, on the host's variables. The
// operations the drivers of other folders call (the random start point, the
// search after presolve, the advanced strategy and the restart point) are
// declared in core/services.h; these are the ones the evaluation folder
// shares within itself.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/services.h"

// Non-zero when variable i must stay inside its bounds: honour-bounds value 1,
// or 2 at the initial point, or a member of a complementarity pair of an MPEC.
int varHonorsBounds(const TX_context* ctx, int32_t i, int atInitialPoint);

// Puts p (n) back inside the host's bounds for the active-set and SQP methods
// (all methods when force is set) and strictly inside the working bounds for
// the interior-point methods (variables that honour their bounds, all when
// force is set); every value ends within bndrange.
void clipStartToBounds(TX_context* ctx, int force, double* p);

// Moves values of p (n) on or near their bounds L, U further inside, in the
// host's scaled units; returns the number of variables moved.
int32_t shiftStartPoint(TX_context* ctx, int32_t n, double* p, const double* L, const double* U);

// Constraint-consensus iterations from in toward feasibility, evaluating at
// each point; the result goes to out (which may be the context's x). 0, the
// failing evaluation's code, or -1 for a least-squares model or when the
// evaluation at the clipped input fails (out then not written).
int improveStartPoint(TX_context* ctx, const double* in, double* out);

// The start merit: 1e6 times the feasibility error, plus the objective when
// minimising or minus it when maximising; smaller is better.
double startMerit(const TX_context* ctx, double feasError, double objective);
