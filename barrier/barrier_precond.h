// The constraint preconditioner of the projected conjugate gradients (cg_precond
// 1): a projection in the metric of an incomplete-Cholesky approximation
// M = L L' of H + W'W instead of the Euclidean one.
//
// Rows with a slack (inequality and bound rows) are eliminated: the scaled
// slack part of a null-space vector is B g_x with b = a / s, and their
// curvature lambda s in that scaling enters M as W'W, w = sqrt(lambda / s) a.
// The rows without one (equality, linking and fixed-variable rows) form C and
// are handled by the small dense system G = (L^-1 C')'(L^-1 C'), factorised by
// pivoted QR. Vectors split at nSys: the barrier variables (model, penalty,
// relaxation and cone-auxiliary variables), then the slacks, one per slack row
// in the order of the per-slack arrays.
//
// precondSetup and precondProjection are barrier step routines
// (barrier_steps.h); the record lives in the barrier state and its arrays are
// freed with the barrier data.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/context.h"
#include "linalg/qr.h"

struct CgPreconditioner {
    int32_t built;       // the structure of this run exists
    int32_t factorFits;  // the factor's entry counts fit its 32-bit counts; else every iterate goes without
    int32_t nSys;        // order of M
    int32_t memory;      // cg_pmem

    // ---- C: rows without a slack (0-based, in barrier row order) ----
    int32_t eqRows;
    int32_t* eqBarrierRow;  // [eqRows] barrier row of each row of C
    int64_t eqNnz;
    int32_t* eqRow;       // [eqNnz] row of C
    int32_t* eqCol;       // [eqNnz] variable
    int64_t* eqJacPos;    // [eqNnz] Jacobian entry
    double* eqValues;     // [eqNnz] values of the current iterate
    int32_t densePart;    // C has rows and entries: the dense system exists

    // ---- B and W: Jacobian entries of the slack rows over the variables ----
    int32_t slackRows;    // slackCount; slack k sits at nSys + k
    int32_t* slackBarrierRow;  // [slackRows]
    int64_t slackNnz;
    int32_t* slackRow;    // [slackNnz] slack row of each entry
    int32_t* slackCol;    // [slackNnz] variable
    int64_t* slackJacPos; // [slackNnz] Jacobian entry
    double* slackB;       // [slackNnz] b = a / s, coordinate order
    int64_t* wRowStart;   // [slackRows + 1] compressed rows of the same pattern, 0-based
    int64_t* wCol;        // [slackNnz]
    int64_t* wEntry;      // [slackNnz] coordinate entry of each compressed place
    double* wValues;      // [slackNnz] w = sqrt(lambda / s) a, compressed order

    // ---- M = H + W'W: upper triangles, grouped by row ----
    int64_t wwNnz;
    int32_t* wwRows;
    int32_t* wwCols;
    double* wwValues;
    int64_t hessNnz;      // the barrier Hessian's entries, turned upper and sorted by row
    int32_t* hessRows;
    int32_t* hessCols;
    int64_t* hessEntry;   // [hessNnz] entry of the barrier Hessian
    double* hessValues;
    int64_t mergedNnz;
    int32_t* mergedRows;
    int32_t* mergedCols;
    double* mergedValues;
    int64_t* mergedSlot;  // [mergedNnz] place among the off-diagonal entries, or -1 - j for diagonal j

    // ---- M as the factorisation takes it (1-based compressed columns of the strict lower triangle) ----
    double* diag;         // [nSys]
    int64_t offDiagCount;
    int64_t* colStart;    // [nSys + 1], first start 1
    int32_t* offRow;      // [offDiagCount]
    double* offValues;    // [offDiagCount]

    // ---- the incomplete factor L ----
    int64_t factorCapacity;  // offDiagCount + nSys x memory entries
    int64_t* lColStart;   // [nSys + 1]
    int32_t* lRow;        // [factorCapacity]
    double* lValues;      // [factorCapacity]
    double* lDiag;        // [nSys]
    int32_t* factorIwork; // [3 nSys]
    double* factorWork1;  // [nSys]
    double* factorWork2;  // [nSys]
    double shift;         // diagonal shift the last factorisation used

    // ---- dense part ----
    double* eqDense;      // [nSys x eqRows] L^-1 C', column j (row j of C) contiguous
    DenseQRStore gram;    // G, eqRows x eqRows, and its pivoted QR factors
    double* eqSaved;      // [nSys]
    double* eqT;          // [eqRows]
};
static_assert(std::is_trivial_v<CgPreconditioner>, "CgPreconditioner lives in the zero-filled barrier state");

// Frees every array and zeroes the record.
void freeCgPreconditioner(CgPreconditioner* p);

// The preconditioned projection of r (primalLength entries): g = the
// preconditioned null-space vector over the variables and slacks; y (mSys)
// gets the multipliers of C's rows and 0 elsewhere. Needs precondReady.
void applyCgPreconditioner(TX_context* ctx, const double* r, double* g, double* y);

// v := G+ v, the minimum-norm solution of G u = v within G's computed rank,
// in place (eqRows entries).
void denseQRSolve(TX_context* ctx, double* v);
