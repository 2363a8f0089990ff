// Shared by the linear-system files only.
#pragma once

#include <cstdint>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "core/memory.h"
#include "barrier/linsys/linsys.h"

// A fresh zero-filled tracked block of exactly `count` elements (none for 0).
template <class T>
void sizeExactly(TX_context* ctx, T** slot, int64_t count) {
    freeArray(slot);
    if (count > 0) resizeByteArray(ctx, slot, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(T)));
}

// ---- assembly helpers ----

// Replays a system's pattern walk and writes value(entry, position) into the
// next slot of each entry's row (positions 0-based, before the code-6 sort).
// A walk that leaves a row over- or under-filled is an internal error: the
// barrier data no longer match the pattern the set-up built.
template <class Walk, class Value>
void placeValues(TX_context* ctx, LinearSystem& sys, Walk&& walk, Value&& value) {
    const int32_t dim = sys.dim;
    // Every entry is written below: values freed with the factors come back here.
    if (!sys.values) sizeExactly(ctx, &sys.values, sys.nnz);
    for (int32_t r = 0; r < dim; ++r) sys.rowFill[r] = 0;
    RowPlacer placer{sys.rowStart, sys.rowFill, 1};
    walk([&](const PatternEntry& e) {
        if (e.row < 0 || e.row >= dim || sys.rowFill[e.row] >= sys.rowStart[e.row + 1] - sys.rowStart[e.row])
            abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        const int64_t p = placer.next(e.row);
        sys.values[p] = value(e, p);
    });
    for (int32_t r = 0; r < dim; ++r)
        if (sys.rowFill[r] != sys.rowStart[r + 1] - sys.rowStart[r]) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

// Code 6: each row's values follow its sorted columns; codes 7 and 8: the
// 32-bit row starts.
void finishStorage(TX_context* ctx, LinearSystem& sys);

// Frees a system's values and the pattern arrays its storage code builds;
// the next assembly builds them again.
void freeValuesAndPattern(LinearSystem* s);

// 1/d, or 1e20 where d is not positive or 1/d does not stay finite.
double guardedReciprocal(double d);

// First regularisation rule of the AUG system (also the KKT's while it holds
// the AUG matrix): 1e-8 min(e, mu) while rounds ask for it, 1e-8 at iteration 0
// when that is negligible, never above 1e-8; 0 otherwise.
double augRegularizationRule(const BarrierState& b, const LinearSystem& aug);
// At least 1e-15 when the solver factorises without threshold pivoting (MA57
// ICNTL(7) 2 or 3) or linsolver_pivottol <= 0.
double pivotingFloor(const TX_context* ctx, const LinearSystem& sys, double r);
// In feasible mode, with stay-feasible or constraints that honour their bounds,
// the constraint rows other than equalities get no regularisation.
bool ineqRegularizationOff(const TX_context* ctx);
// Bound rows k whose regularisation is skipped: bounds of variables honoured
// at every iterate, and the rows of the elastic (penalty) variables.
bool skipsBoundRegularization(const BarrierState& b, int32_t k);

// Form 3: scales the Jacobian entries of each eliminated row i in E by
// sqrt(scale[i - eqRows]), forms the coupling values of E'E into
// elim.ataValues and puts the plain Jacobian values back into E.
void eliminationProducts(TX_context* ctx, const double* scale);

// Debug timing and count of one assembly, over every way out of it.
class AssemblyTimer {
public:
    AssemblyTimer(TX_context* ctx, LinearSystem& sys, int slot);
    ~AssemblyTimer();
    AssemblyTimer(const AssemblyTimer&) = delete;
    AssemblyTimer& operator=(const AssemblyTimer&) = delete;

private:
    TX_context* ctx_;
    int slot_;
    bool on_;
};

// ---- factorisation and solves ----

// The system's factorisation object steered by its current words, with
// failures returned rather than raised (the callers report them as their
// solver would). A code 4 to 8 system without one is an internal error.
ldlt::SparseLdlt& systemSolver(TX_context* ctx, LinearSystem& sys);
// Status word of the code as its messages print it: MA27/MA57 INFO(1),
// PARDISO error, MA97/MA86 info flag; 0 for the other codes.
int64_t solverStatusWord(const LinearSystem& sys);

// y = M x with M the system's stored matrix (dim entries each).
void systemProduct(TX_context* ctx, const LinearSystem& sys, const double* x, double* y);

// Debug timing of one analysis, factorisation or solve, over every way out.
class LinsysTimer {
public:
    LinsysTimer(TX_context* ctx, int slot);
    ~LinsysTimer();
    LinsysTimer(const LinsysTimer&) = delete;
    LinsysTimer& operator=(const LinsysTimer&) = delete;

private:
    TX_context* ctx_;
    int slot_;
    bool on_;
};
