// What TXR_mip_solve is made of: the problem flags, the start-point shifts,
// the convexity warnings, the resolution of the automatic mixed-integer
// options and the final report.
#pragma once

#include "core/context.h"

struct MinlpSolver;

// Linear: the objective and every constraint are linear or constant.
// Convex: linear, or no objection from the declared curvatures (nonlinear
// parts whose curvature is unknown or points the wrong way, nonlinear range
// or equality rows, complementarity pairs).
struct MipProblemFlags {
    int linear;
    int convex;
};
MipProblemFlags mipProblemFlags(const TX_context* ctx);

// 1 when the integer-variable strategy transform must run instead of the
// mixed-integer methods.
int checkIntVarStrategy(TX_context* ctx);
// Clip x into the variable bounds (finite within bndrange), printing the
// count; the second also rounds integer and binary variables, ties down,
// keeping the rounded value inside the bounds.
void shiftStartPointIntoBounds(TX_context* ctx, double* x);
void shiftMisqpStartPoint(TX_context* ctx, double* x);
void printConvexityWarnings(TX_context* ctx);

// Records the host's settings and lists hostOptions' non-default values (the
// options as the host set them: the solve may have turned presolve off), then
// resolves every automatic mixed-integer option for the problem with a line
// per change and corrects method choices that cannot work; ends with the
// problem characteristics.
void resolveMipAutoOptions(TX_context* ctx, int linear, int convex, const OptionsBlock& hostOptions);

// The report of a solve run by the MinlpSolver (mip_method 2, 3 and 4): EXIT
// line, hints, statistics, times, the vectors at outlev 5 and 6, the timing
// block of the debug log and the CSV row.
void printFinalStats(TX_context* ctx, MinlpSolver* s, double objective, int code, const double* x, const double* lambda,
                     const double* c);
