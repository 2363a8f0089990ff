// The constraint rows every part of the active-set method works on, oriented so
// that feasibility means row value = 0 for the E equality rows (first) and
// row value >= 0 for the inequality rows:
//   1. one row per equality constraint, in constraint order: c - cl;
//   2. in constraint order, lower-only c - cl, upper-only cu - c, and two rows
//      for a range constraint, c - cl then cu - c;
//   3. one row per complementarity pair (i, j): -x_i x_j.
// A constraint without a finite bound (bound kind 0) has no row. Presolve
// splits range constraints into two one-sided constraints, so the range rows
// appear only when these routines are given unsplit ones.
#pragma once

#include <cstdint>

#include "core/context.h"

// The internal problem as the method reads it: presolve's presolved problem.
struct ActiveSetProblem {
    int32_t n;
    int32_t m;
    const double* varLo;     // [n]
    const double* varUp;
    const int32_t* varKind;  // [n] 0 free, 1 lower, 2 upper, 3 both, 4 fixed
    const double* conLo;     // [m]
    const double* conUp;
    const int32_t* conKind;  // [m] 0 free, 1 lower, 2 upper, 3 range, 4 equality
    const int32_t* conType;  // [m] structure: -1 constant, 0 general, 1 linear, 2 quadratic, 3 L2 norm
    int64_t nnzJ;
    const int32_t* jacVar;  // [nnzJ] 0-based
    const int32_t* jacCon;
    int64_t nnzH;  // stored Hessian entries (0 when none is held)
    const int32_t* hessRow;
    const int32_t* hessCol;
    int32_t numPairs;
    const int32_t* pairFirst;  // [numPairs]
    const int32_t* pairSecond;
    // Evaluation arrays: the point, multipliers (m, then n) and the values and
    // first derivatives there.
    double* x;
    double* lambda;
    double* objValue;
    double* c;
    double* objGrad;
    double* jac;
};

ActiveSetProblem activeSetProblem(TX_context* ctx);

// Linear or constant constraints: their rows get no elastic columns in LP
// penalty mode 2.
inline bool isLinearConstraint(const ActiveSetProblem& p, int32_t i) {
    return p.conType && (p.conType[i] == 1 || p.conType[i] == -1);
}

// The row Jacobian, grouped by variable: column k holds the entries
// columnStart[k] - 1 .. columnStart[k + 1] - 2 (the starts are 1-based).
struct RowJacobian {
    int64_t* columnStart;  // n + 1
    int32_t* rows;         // 1-based row of each entry
    int32_t* cols;         // 1-based variable of each entry
    double* values;
};

// rowOfConstraint (m): the 1-based first row of each constraint, 0 for none;
// constraintOfRow (R): the 0-based constraint of each row, -1 for pair rows.
void mapConstraintRows(int32_t m, int32_t rowCount, int32_t equalities, const int32_t* conKind,
                       int32_t* rowOfConstraint, int32_t* constraintOfRow);

// Row values at x from the constraint values c. Returns the largest index of
// a constraint whose value is not finite, or -1. A constraint of another bound
// kind than 1 to 4 gets no row (and a debug line).
int32_t computeRowValues(TX_context* ctx, const ActiveSetProblem& p, int32_t equalities, const double* c,
                         const double* x, double* rowValue);

// Entries per column (columnCount, n) and per row (rowEntryCount, R): two in
// the column of a range constraint's Jacobian entry, one in each column of a
// pair; and the 1-based column starts.
void countRowJacobianColumns(const ActiveSetProblem& p, int32_t rowCount, const int32_t* rowOfConstraint,
                             int32_t* columnCount, int64_t* columnStart, int32_t* rowEntryCount);

// Fills the row Jacobian at x from the problem's Jacobian values (signs as the
// rows: + for equality, lower-only and the first range row, - for upper-only
// and the second range row), then the pair entries -x_j in column i and -x_i
// in column j; within a column the problem's entry order, pair entries last.
// Copies the gradient and gives its largest magnitude. 0, or -502 after the
// message when a gradient or Jacobian value is not finite. `fill` (n) is work.
int buildRowJacobian(TX_context* ctx, const ActiveSetProblem& p, int32_t rowCount, const int32_t* rowOfConstraint,
                     const double* jacValues, const double* gradient, const double* x, int32_t* fill,
                     const RowJacobian& out, double* gradientCopy, double* gradientInfNorm);

// l1 violation of the rows: |c_i| over the equality rows plus max(0, -c_i)
// over the inequality rows.
double l1ConstraintViolation(int32_t equalities, int32_t rowCount, const double* rowValue);
