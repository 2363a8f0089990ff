// The active-set method's row form of the constraints, its working set, and
// the first guess of both at the start point: which rows and bounds hold, and
// how long the first step may be.
#pragma once

#include <cstdint>

#include "core/context.h"

// Constraint bound kinds of the active-set method.
enum ConBoundKind : int32_t { kConFree = 0, kConLower = 1, kConUpper = 2, kConRanged = 3, kConEquality = 4 };
// Variable bound kinds.
enum VarBoundKind : int32_t { kVarFree = 0, kVarLower = 1, kVarUpper = 2, kVarBoth = 3, kVarFixed = 4 };
inline bool varHasLower(int32_t kind) { return kind == kVarLower || kind == kVarBoth || kind == kVarFixed; }
inline bool varHasUpper(int32_t kind) { return kind == kVarUpper || kind == kVarBoth || kind == kVarFixed; }

// Rows: the equality constraints first, in constraint order; then, in
// constraint order, one row per other constraint and two consecutive rows
// (lower side, then upper side) per ranged one.
struct ActiveSetRows {
    int32_t rowCount;
    int64_t nnz;
    double* values;     // nnz
    int32_t* rowIndex;  // nnz, 1-based row of each entry
    double* rowSlack;   // rowCount: slack of the row at the current point
    double* rowNorm;    // rowCount: sum of |coefficient| over the row (initWorkingSet)
};

struct WorkingSet {
    int32_t wsCount;  // never more than the number of variables
    int32_t wsEqualities;
    int32_t wsInequalities;
    int32_t wsBounds;
    // Per row: 0 outside, else the 1-based position (equality rows first).
    int32_t* rowPosition;
    // Per variable: 0 outside, -1 at its lower bound, +1 at its upper bound.
    // initWorkingSet puts a fixed variable at -1; the method itself marks a
    // fixed variable's bound -2 or +2.
    int32_t* boundSide;
};

// The active-set method's problem at its start point.
struct ActiveSetStart {
    int32_t n;
    int32_t m;
    int32_t numEqualities;
    const int32_t* conBoundKind;  // m
    const int32_t* varBoundKind;  // n
    const double* varLo;          // n
    const double* varUp;          // n
    const double* multipliers;    // m constraint multipliers, then n bound multipliers
    const double* x;              // n
};

// Fills rowNorm and the working set from the slacks, the distances to the
// bounds and the multipliers. rowNorm and rowPosition (rowCount entries) and
// boundSide (n) are the caller's arrays. A constraint of bound kind 0 has no row.
void initWorkingSet(TX_context* ctx, const ActiveSetStart& start, ActiveSetRows& rows, WorkingSet& ws);
// The largest step that keeps the start well inside every row and bound
// outside the working set, within [1e-10, 1e12], and at least 1.2 times the
// remembered bound.
double initialStepBound(const ActiveSetStart& start, const ActiveSetRows& rows, const WorkingSet& ws,
                        double stepBoundMemory);
