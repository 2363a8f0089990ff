// What the reductions share: fixing a variable and removing the rows it
// empties, bound changes with their records, the records of the row
// reductions, the post-solve handlers, the infeasibility reports and the
// debug printers of presolve.
//
// Bound routines: side 1 is the lower bound, anything else the upper bound;
// a row side of 1 is printed "LO", anything else "UP".
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/timers.h"

struct PresolveData;
struct SparseRowStore;
struct FixedVarRecord;
struct ForcingRecord;
struct ImpliedCompRecord;
struct VarBoundRecord;

// A row with at most one remaining variable turned into bounds on it.
struct SingletonConRecord {
    int32_t cIndex;  // the removed constraint
    int32_t xIndex;  // its variable
    double coef;
    int32_t uselo;  // the row raised the variable's lower bound
    int32_t useup;  // the row lowered its upper bound
    double lo;      // lower bound deduced from the row (the old one when it gives none)
    double up;
    int32_t mayShift;  // presolve may move the variable's start value
};

// A one-sided row `kept` made an equality and the parallel row `dropped`
// removed.
struct ImpliedEqRecord {
    int32_t dropped;
    int32_t kept;
    int32_t droppedSide;  // RowSideType: 1 lower side only, 2 upper side only
    int32_t keptSide;
    int32_t sameSign;  // the rows' leading coefficients had the same sign
};

// A big-M coefficient of a binary replaced in the presolve copy of a row; the
// mapping subtracts delta times the binary's value from every evaluated value
// of the row.
struct CoefStrengthRecord {
    int64_t position;  // the binary's entry in the row store
    double delta;      // old coefficient minus new
    int32_t con;
    int32_t var;
};

// Tolerance below which two bounds count as one value (fixing and forcing).
inline double presolveFixTol(const TX_context* ctx) {
    return std::min(1e-6, std::max(0x1p-51, ctx->options.presolve_tol));
}
// relNearlyEqual with this tolerance holds only for equal values (and for 0
// only for an exact 0).
constexpr double kPresolveExactTol = 0x1p-51;

// Accumulates the wall-clock time of one operation in its timer slot.
class PresolveTimer {
public:
    PresolveTimer(TX_context* ctx, int slot) : ctx_(ctx), slot_(slot) {
        if (ctx_->timers) startTimer(ctx_->timers, slot_);
    }
    ~PresolveTimer() {
        if (ctx_->timers) stopTimer(ctx_->timers, slot_);
    }
    PresolveTimer(const PresolveTimer&) = delete;
    PresolveTimer& operator=(const PresolveTimer&) = delete;

private:
    TX_context* ctx_;
    int slot_;
};

// ---- fixing and empty rows ----

// Removes the variable at `value` (record, stack entry and column snapshot;
// with one variable left only its bounds collapse), then fixes its
// complementarity partner at 0 when the value is clearly positive. 0 or a
// negative ReturnCode.
int presolveFixVar(TX_context* ctx, PresolveData* pd, int32_t var, double value);
// Sets the four bounds of the variable to `value`, marks it removed with
// `kind`, removes the linear rows it leaves without variables (checking
// their sides) and appends its column snapshot. 0 or -204.
int fixVarAndCheckRows(TX_context* ctx, PresolveData* pd, int32_t var, double value, int32_t kind);
// Checks one row without remaining variables against its sides and removes
// it (kind 5). 0 or -204.
int presolveRemoveEmptyCon(TX_context* ctx, PresolveData* pd, int32_t row);
// Removes a forcing (boundType 2 at the lower side, 3 at the upper side) or
// implied-free (4) row and fixes the forced variables. 0 or a negative code.
int applyForcingCon(TX_context* ctx, PresolveData* pd, int32_t row, int32_t boundType);
// The constant of the row plus the activity of its variables fixed by
// bounds, doubletons, singletons or forcing (kinds 1 to 3).
double fixedRowActivity(const TX_context* ctx, const PresolveData* pd, int32_t row);

// Removes the singleton row of the record, raises or lowers its variable's
// presolve bounds, records it (stack type 2) and fixes the variable when its
// bounds met (unless its start value must stay). 0 or a negative code.
int applySingletonCon(TX_context* ctx, PresolveData* pd, const SingletonConRecord& rec);

// ---- bound changes (records of stack type 9) ----

// 1 when the working (presolve) bound moved, with a bound-change record; 0
// otherwise.
int tightenWorkingBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, double value, int32_t row,
                        int rowSide, double extra);
int tightenPresolveBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, double value, int32_t row,
                         int rowSide, double extra);
// The bound of o that one bound of s gives through a_s s + a_o o = b
// (lowerOfS: s's lower bound); infinite where s has none, rounded inwards
// for an integer o.
double boundThroughDoubleton(const TX_context* ctx, double aS, double aO, int32_t o, double b, double boundS,
                             bool lowerOfS);
// Presolve bounds of var that a transfer made cross: by more than
// presolve_tol the model is infeasible (-205, reported); by less they meet
// at the upper one, kept within the host's bounds. 0 otherwise.
int settleCrossedPresolveBounds(TX_context* ctx, PresolveData* pd, int32_t var);
// Drops the presolve bound as redundant and marks the row's other variables
// by `marks` for another look; returns 1.
int dropRedundantBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, int32_t row, int rowSide,
                       const int32_t* marks);
// For each entry of the row but `skipped`: a mark of 1 flags its lower, 2
// its upper bound to be examined again.
void markActivityBoundVars(TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t skipped,
                           const int32_t* marks);

// ---- post-solve ----

// The Lagrangian gradient component of the variable without its bound
// multiplier, from the column snapshot at *position (advanced past it) and
// the current multipliers and host derivatives.
double lagrangianGradFromColumn(TX_context* ctx, const PresolveData* pd, int32_t var, int64_t* position,
                                const double* multipliers);
// Handlers by stack type: residual (n) is the Lagrangian gradient, lambda the
// host-space multipliers (m constraint multipliers, then n bound ones).
void pFixed(TX_context* ctx, PresolveData* pd, const FixedVarRecord& rec, double* residual, double* lambda);
void pForcing(TX_context* ctx, PresolveData* pd, const ForcingRecord& rec, double* residual, double* lambda);
void pSingCon(TX_context* ctx, const SingletonConRecord& rec, double* residual, double* lambda);
void pImpliedComp(TX_context* ctx, PresolveData* pd, const ImpliedCompRecord& rec, double* residual, double* lambda);
void pImpliedEq(TX_context* ctx, const ImpliedEqRecord& rec, double* residual, double* lambda);
// The multiplier of an active bound that a row implied moves onto the row.
void pVarBound(TX_context* ctx, PresolveData* pd, const VarBoundRecord& rec, double* lambda);

// ---- messages ----

// Names for debug lines: the host's name cut to 15 characters, or x<j> / c<i>.
std::string presolveVarLabel(const TX_context* ctx, int32_t var);
std::string presolveConLabel(const TX_context* ctx, int32_t con);
// "ERROR: Infeasible constraint deduced from presolve." with the value and
// the side it violates (by more than presolve_tol); sets the error fields
// and returns -204.
int reportInfeasibleRow(TX_context* ctx, PresolveData* pd, int32_t row, double value);
// "ERROR: Infeasible variable bound deduced from presolve." with the crossing
// bounds; sets the error fields and returns -205.
int reportCrossingBounds(TX_context* ctx, PresolveData* pd, int32_t var, double lower, double upper);
// "ERROR: Unbounded variable deduced from presolve." for a linear variable
// the objective drives to an infinite bound, with the line that the problem
// is unbounded if feasible when code is -301; sets the error fields and
// returns code.
int reportUnboundedVar(TX_context* ctx, PresolveData* pd, int32_t var, int32_t code);
// One constraint as presolve sees it: its remaining terms with the bounds
// shifted by the fixed variables; with the type label ("#lin" ...).
void printPresolveCon(TX_context* ctx, int32_t row, bool withType);
// The quadratic terms of a row in brackets (diagonal terms halved and
// multiplied by scale when it is not 0), then the linear terms of its
// variables that also occur quadratically.
void printQuadTerms(TX_context* ctx, int32_t row, bool names, double scale);
