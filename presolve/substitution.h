// Substitutions: a variable x_j of a linear equality row is eliminated
// through it, x_j := (b - sum of a_k x_k over the row's other variables) / a_j.
// Simple substitution takes every two-variable equality and moves the
// eliminated variable's bounds onto the other one; n-ary substitution takes
// an implied-free variable of a longer equality, within the fill-in and
// stability limits. The other rows of x_j receive the row's other
// variables, its objective term moves onto them, and the row goes.
//
// x_j stays in the host's space: around every evaluation the mapping
// recomputes it from its record, takes its terms out of the host's values
// and maps the gradient and the constraint values into those of the
// presolved problem; post-solve gives its row the multiplier that makes
// x_j stationary.
#pragma once

#include <cstdint>

#include "core/context.h"

struct PresolveData;
struct IndexValueList;

// t x_h + o x_g = b with x_g eliminated (stack type 13).
struct SimpleSubstRecord {
    int32_t row;      // removed with kind 11
    int32_t elimVar;  // x_g, removed with kind 10
    int32_t keptVar;  // x_h
    double keptLo;    // x_h's presolve bounds after the bound transfer
    double keptUp;
    double elimCoef;         // o
    double elimObjCoef;      // x_g's presolve objective coefficient when eliminated
    double keptCoef;         // t
    double rhs;              // b: the row's side less its constant and fixed terms
    int32_t jacCount;        // entries of jacPositions, filled after the passes
    int64_t* jacPositions;   // x_g's entries in the host's Jacobian
    IndexValueList* column;  // x_g's other rows (still in the problem) with its coefficients
};

// An equality of three or more variables with rowEntries[position]
// eliminated (stack type 14).
struct NarySubstRecord {
    int32_t row;       // removed with kind 12
    int32_t position;  // of x_w in rowEntries; x_w removed with kind 11
    double objCoef;    // x_w's presolve objective coefficient when eliminated
    double rhs;
    IndexValueList* rowEntries;     // the row's variables, x_w included
    IndexValueList* columnEntries;  // x_w's other rows with its coefficients
    int32_t jacCount;
    int64_t* jacPositions;
};

// Capacity count (the number of rows); zero-filled.
SimpleSubstRecord* allocSimpleSubstRecords(TX_context* ctx, int32_t count);
NarySubstRecord* allocNarySubstRecords(TX_context* ctx, int32_t count);
// Release the nested arrays of the records in use, then the array.
void freeSimpleSubstRecords(PresolveData* pd);
void freeNarySubstRecords(PresolveData* pd);

// Before x_w's bounds go: the bounds of row's other variables that implied
// them (side -1: through the row's upper bound, 1: its lower bound) become
// presolve bounds where the working ones are tighter.
void restoreImpliedBounds(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, int32_t side);

// ---- mapping (host-space values of the context) ----

// Takes x_j's terms out of (subtract) or back into the objective value and
// constraint values: its own terms at its Jacobian positions, and for the
// partners still in the problem the terms e_i (a_k / a_j) x_k the
// substitution gave x_j's other rows (column entries (i, e_i)).
void applySubstContribution(TX_context* ctx, int32_t j, double aj, int32_t jacCount, const int64_t* jacPositions,
                            int32_t partners, const int32_t* partnerVars, const double* partnerCoefs,
                            const IndexValueList* column, bool subtract);
// x_j from its row at the current point; 1 when it changed.
int32_t recomputeSubstValue(TX_context* ctx, int32_t j, double aj, int32_t partners, const int32_t* partnerVars,
                            const double* partnerCoefs, double rhs);
// The presolved gradient (x_j's objective term c_j moved onto the partners)
// and constraint values (x_j's other rows shifted by e_i rhs / a_j, as their
// bounds were). 0 without a gradient (the shift is still applied), else 1.
int32_t mapSubstGradient(TX_context* ctx, int32_t j, double aj, double cj, int32_t partners, const int32_t* partnerVars,
                         const double* partnerCoefs, double rhs, const IndexValueList* column, double* grad,
                         double* shift);

// The same for one record; nothing for a variable no longer eliminated.
void removeSimpleSubstContribution(TX_context* ctx, const SimpleSubstRecord& rec, bool subtract);
void removeNarySubstContribution(TX_context* ctx, const NarySubstRecord& rec, bool subtract);
// With add, the terms go back in afterwards.
int32_t recomputeSimpleSubstValue(TX_context* ctx, const SimpleSubstRecord& rec, bool add);
int32_t recomputeNarySubstValue(TX_context* ctx, const NarySubstRecord& rec, bool add);
int32_t mapSimpleSubstGradient(TX_context* ctx, const SimpleSubstRecord& rec, double* grad, double* shift);
int32_t mapNarySubstGradient(TX_context* ctx, const NarySubstRecord& rec, double* grad, double* shift);

// ---- post-solve (NULL records do nothing) ----

// Stack type 13.
void pSimpleSubstitution(TX_context* ctx, const SimpleSubstRecord* rec, double* residual, double* lambda);
// Stack type 14.
void pSubstitution(TX_context* ctx, const NarySubstRecord* rec, double* residual, double* lambda);
