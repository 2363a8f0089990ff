// The translations between the active-set method's row multipliers (one per
// constraint row, then one per variable bound; >= 0 for an active inequality)
// and the multipliers of the internal problem (m constraints, then n
// variables; a lower side's <= 0, an upper side's >= 0), as plain tables on
// explicit arrays. The step routines rowToUserMultipliers,
// userToRowMultipliers and computeLsqMultipliers apply them to the state.
#pragma once

#include <cstdint>

#include "core/context.h"

// What the translation of row multipliers reads.
struct RowMultiplierTables {
    int32_t n;
    int32_t m;
    int32_t rowCount;                // R
    const int32_t* conKind;          // m: ConBoundKind
    const int32_t* rowOfConstraint;  // m: 1-based first row, 0 for none
    const int32_t* varKind;          // n: VarBoundKind
    const double* varLo;             // n
    const double* varUp;             // n
    const int32_t* boundStatus;      // n: -2, -1, 0, +1, +2
    // R: +1 the row is violated at the LP step on its penalised side (an
    // equality row above its value, an inequality row below 0), -1 an
    // equality row violated below its value, 0 satisfied.
    const int32_t* rowPenaltyStatus;
    const double* lpRowDuals;      // R
    const double* lpReducedCosts;  // n (the step columns)
    double nu;
};

// user: with the penalty nu on the violated rows (0 there when usePenalty is
// 0); unsubstituted: from the row multipliers alone; lpBased: from the LP's
// row duals and reduced costs. Each m + n; any may be NULL.
void translateRowMultipliers(TX_context* ctx, const RowMultiplierTables& t, const double* x, int32_t usePenalty,
                             const double* rowMultipliers, double* user, double* unsubstituted, double* lpBased);

// Constraint multipliers (m) spread over the constraint rows of rowMultipliers;
// pair rows and bound entries are left as they are.
void spreadConstraintMultipliers(TX_context* ctx, int32_t m, const int32_t* conKind, const int32_t* rowOfConstraint,
                                 const double* constraintMultipliers, double* rowMultipliers);

// The least-squares solution y of the working set (its rows by position, then
// its bounds in variable order) scattered into rowMultipliers (R + n, zeroed
// first); inequality rows and bounds below -tol become 0, except a fixed
// variable's bound (status +-2). Returns the largest magnitude.
double scatterWorkingSetMultipliers(int32_t n, int32_t rowCount, int32_t equalities, const int32_t* rowPosition,
                                    const int32_t* boundStatus, const double* y, double tol, double* rowMultipliers);

// Row penalty status (R) of the last LP step, read off its elastic columns.
void lpRowPenaltyStatus(const TX_context* ctx, int32_t* status);
