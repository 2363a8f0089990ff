// Singleton columns: linear variables with at most one row. An empty column
// is fixed at the bound its objective term prefers; a variable whose only row
// implies its bounds is eliminated through that row, and the mapping keeps it
// at the value the row gives on every evaluation. Doubleton equalities with
// a bounded singleton first move the singleton's bounds onto the row's other
// variable; in complementarity models a singleton of a pair is only marked,
// so that its start value can come from its row.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/memory.h"

struct PresolveData;
struct IndexValueList;

struct SingletonColRecord {
    int32_t row;
    int32_t var;
    double objCoef;         // the variable's presolve objective coefficient when eliminated
    double coef;            // its coefficient in the row
    double rowSide;         // the row's active side (presolve bound)
    int32_t doubletonIndex;  // the DoubletonRecord made with it, -1 none
    int32_t jacCount;        // entries of jacPositions, filled after the passes
    int64_t* jacPositions;   // the variable's entries in the host's Jacobian
};

// An equality row a_s s + a_o o = b whose singleton s was eliminated after
// its bounds moved onto o.
struct DoubletonRecord {
    int32_t row;
    int32_t singletonVar;
    int32_t otherVar;
    int32_t bndInfo;  // bit 1: o's lower presolve bound came from s, bit 2: its upper
    double otherLo;   // o's presolve bounds after the transfer
    double otherUp;
    double otherCoef;
};

// Per variable, over the entries still in the problem: the column count (the
// caller's array), and for a column of one entry its row, coefficient and
// presolve objective coefficient (-1, 0, 0 otherwise).
struct SingletonScan {
    int32_t* counts;
    TrackedArray<int32_t> rowOf;
    TrackedArray<double> coef;
    TrackedArray<double> objCoef;
    SingletonScan(TX_context* ctx, PresolveData* pd, int32_t* colCounts);
};

// Capacity n; the release frees the Jacobian positions of the records.
SingletonColRecord* allocSingletonColRecords(TX_context* ctx, int32_t count);
void freeSingletonColRecords(PresolveData* pd);

// Doubleton equalities of the scanned rows; in the first pass (pass <= 1)
// the singletons of complementarity pairs are marked. 0 or a negative code.
int presolveDoubletonCons(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                          SingletonScan& scan);

// The bound that row r (coefficient a of var) implies for var from the
// presolve bounds of its other variables, written to *out; -bndrange
// (bndrange) when there is none; a = 0 leaves *out. marks (n): 1 or 2 for
// the other variables whose lower or upper bound entered it.
void impliedLowerFromRow(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double a, int32_t* marks,
                         double* out);
void impliedUpperFromRow(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double a, int32_t* marks,
                         double* out);

// ---- values, contributions and gradients of eliminated singletons ----

// Subtracts (subtract) or adds the variable's terms in the host's objective
// value and constraint values.
void applySingletonContribution(TX_context* ctx, const SingletonColRecord& rec, bool subtract);
// The variable from its row, whose value holds everything but its own term;
// with push, kept pushAmount inside its host bounds. 1 when x changed. With
// add, the terms are added back.
int32_t recomputeSingletonValue(TX_context* ctx, const SingletonColRecord& rec, bool push, double pushAmount,
                                bool add);
// A variable eliminated through a linear row, from the row's other terms at
// the current point (no evaluation needed); 1 when x changed. Rows that are
// not linear are left to the recomputation after the evaluation.
int32_t recomputeSingletonAtPoint(TX_context* ctx, const SingletonColRecord& rec);
// Moves the objective term c x_var onto the other variables of the row:
// their gradient loses (c / a) times their coefficient. 0 without a gradient.
int32_t adjustSingletonGradient(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double c, double a,
                                double* grad);

// ---- post-solve ----

// Stack type 5.
void pSingVar(TX_context* ctx, PresolveData* pd, const SingletonColRecord& rec, double* residual, double* lambda);
// The multiplier of the row that defined var (objective coefficient c,
// coefficient a) that makes var stationary without a bound multiplier;
// others: var's other rows with its coefficients there (or NULL). Keeps the
// residual (the Lagrangian gradient) up to date and puts var back.
void recoverRowMultiplier(TX_context* ctx, double* residual, double* lambda, int32_t row, int32_t var, double c,
                          double a, const IndexValueList* others);
// Moves the multiplier of an active bound that the doubleton gave o back to
// the singleton s through the row.
void pDoubleton(TX_context* ctx, double* residual, double* lambda, const DoubletonRecord& rec, double singletonCoef);
