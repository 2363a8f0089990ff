// The reduction operations the presolve pass loop runs, and what the mapping
// asks of the records of eliminated variables. Each operation lives in a file
// of its own.
//
// Every operation returns 0, or a negative ReturnCode (-204, -205, -300,
// -301) after setting the error fields of PresolveData; a failure ends
// presolve with that code.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/timers.h"

struct PresolveData;
struct PresolveStackEntry;
struct QuadraticStructure;
struct LinearStructure;

// Wall-clock slot of coefficient strengthening (the slots of the other
// operations are named in core/timers.h).
constexpr int kTimerPresolveCoefStrength = 55;

// ---- reductions (their counters are fields of PresolveData) ----

// Fixed variables; pass -1 at set-up, the pass number in the loop, 1 at the
// end. coneMarks: variables of L2-norm terms, never fixed.
int presolveFixedVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks);
// Entries per row of the row store into rowLengths (m): in a linear row
// those of variables still in the problem with a non-zero coefficient, in
// any other row every entry.
void computeRowLengths(TX_context* ctx, PresolveData* pd, int32_t* rowLengths);
// Rows with at most one remaining variable; returns how many it examined, or
// -204 / -205.
int presolveSingletonCons(TX_context* ctx, PresolveData* pd, int32_t* rowLengths, const int32_t* coneMarks);
// Forcing, implied-free and emptied rows; returns how many it removed, or
// -204. The implied activity bounds are work space (m each).
int presolveForcingCons(TX_context* ctx, PresolveData* pd, const int32_t* coneMarks, int32_t* rowLengths,
                        double* impliedLo, double* impliedUp);
int presolveImpliedComp(TX_context* ctx, PresolveData* pd, QuadraticStructure* quadratic, LinearStructure* linear);
// Big-M coefficients of binaries linked to the row's other variables drop to
// the row's value at x = 0, with a record per row for the mapping; always 0.
int presolveBigM(TX_context* ctx, PresolveData* pd);
// Parallel linear rows: redundant copies removed (no record; their
// multipliers are 0). Returns the count of the inequality pass.
int presolveDuplicateRows(TX_context* ctx, PresolveData* pd);
// Opposite parallel inequalities at one value become an equality (records of
// stack type 15); the count, or -204 when two of them contradict each other.
int presolveImpliedEqualities(TX_context* ctx, PresolveData* pd);
// Linear equalities that depend on the others (right-hand sides included)
// removed; returns how many. No record: their multipliers are 0. marks
// (optional, one per constraint): cleared when the rows are rank deficient,
// then 1 for every removed row.
int presolveDependentCons(TX_context* ctx, PresolveData* pd, int32_t* marks = nullptr);
// Variables bounded by linear rows get the bounds the rows imply; returns
// how many it tightened, or -205.
int presolveStrengthenVarBound(TX_context* ctx, PresolveData* pd, bool dropRedundant, bool dropOnTight);
// Number of singleton columns: variables in no row, and linear ones in one.
int32_t presolveCountSingletonVars(TX_context* ctx, PresolveData* pd);
// Empty columns fixed (or -301 when unbounded), doubleton equalities and
// implied-free singleton columns eliminated; pass counts from 1 and only the
// first marks the singletons of complementarity pairs. colCounts (n): the
// columns' entry counts, filled.
int presolveSingletonVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                          int32_t* colCounts);
// After the passes: the host Jacobian positions of every eliminated variable.
void presolveFinalizeSingletonVars(TX_context* ctx, PresolveData* pd);
// Only the complementarity singletons of doubleton equalities (and, with
// presolve on, the doubleton bound transfer), for runs without the
// singleton-column operation.
int detectMpecSingletonVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                            int32_t* colCounts);
// Two-variable linear equalities lose one variable; 0, or -205 when the
// bounds one variable hands the other leave it no value.
int presolveSimpleSubstitution(TX_context* ctx, PresolveData* pd);
// Implied-free variables of longer linear equalities leave through them,
// within the fill-in and stability limits; always 0.
int presolveSubstitution(TX_context* ctx, PresolveData* pd);

// ---- eliminated variables (stack entries of types 5, 13 and 14) ----

// Removes (remove true) or adds back the contributions of the eliminated
// variable of one entry to the host-space objective and constraint values.
void eliminatedVarContribution(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, bool remove);
// Recomputes the eliminated variable of one entry from its row, adding its
// contributions back when `add`; 1 when its value changed.
int32_t recomputeEliminatedVar(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, bool add);
// Maps the host's gradient g and constraint values c of one entry's
// elimination into those the presolved problem sees.
void mapEliminatedGradient(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, double* g,
                           double* c);
// Multipliers of the rows that define eliminated variables, by request.
void setEliminatedConMultipliers(TX_context* ctx, PresolveData* pd, int32_t request, double* appLambda);
// Presolved constraint values of rows whose coefficients presolve
// strengthened: reduced by (change x the variable's value).
void applyBigMCorrection(TX_context* ctx, PresolveData* pd);

// ---- post-solve ----

// Restores the multipliers of one entry's reduction; residual (n) is the
// Lagrangian gradient, appLambda the host-space multipliers. An entry of a
// type nothing pushes abandons the call with -600.
void postSolveEntry(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, double* residual,
                    double* appLambda);
