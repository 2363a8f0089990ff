// Bound changes the bound-strengthening and substitution operations share:
// each tightening leaves a record with the row it came from.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/print.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/row_store.h"
#include "presolve/snapshots.h"

namespace {

// Any other side value is taken as the upper side.
constexpr int kLowerSide = 1;

const char* rowSideName(int rowSide) { return rowSide == 1 ? "LO" : "UP"; }
const char* changeName(int side) { return side == kLowerSide ? "Inf raised" : "Sup lowered"; }

void printChange(TX_context* ctx, const char* what, int side, int32_t var, double from, double to, int32_t row,
                 int rowSide) {
    if (ctx->options.presolve_dbg < 2) return;
    printMessage(ctx, "    ->From %s %s on %s: %s%s: %g -> %g\n", presolveConLabel(ctx, row).c_str(),
                 rowSideName(rowSide), presolveVarLabel(ctx, var).c_str(), what, changeName(side), from, to);
}

}  // namespace

// Moves only the working bound; the presolve bound stays as it was. A value that is not strictly
// tighter changes nothing, leaves no record and returns 0, though the debug trace has already
// printed it.
int tightenWorkingBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, double value, int32_t row,
                        int rowSide, double extra) {
    const bool lower = side == kLowerSide;
    printChange(ctx, "tight ", side, var, lower ? ctx->workVarLo[var] : ctx->workVarUp[var], value, row, rowSide);
    int32_t dir;
    if (lower && value > ctx->workVarLo[var]) {
        ctx->workVarLo[var] = value;
        dir = -1;
    } else if (!lower && value < ctx->workVarUp[var]) {
        ctx->workVarUp[var] = value;
        dir = 1;
    } else {
        return 0;
    }
    ++pd->nTightenedBounds;
    // The direction and extra are what pVarBound reads back: -1 marks a lower bound, and extra is
    // the row coefficient it divides the multiplier by.
    pushVarBoundRecord(ctx, pd, var, row, dir, value, extra);
    return 1;
}

// Moves the presolve bound and carries the working bound along, so the working bound is never the
// looser of the two on that side afterwards.
int tightenPresolveBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, double value, int32_t row,
                         int rowSide, double extra) {
    const bool lower = side == kLowerSide;
    printChange(ctx, "", side, var, lower ? ctx->presolveVarLo[var] : ctx->presolveVarUp[var], value, row, rowSide);
    int32_t dir;
    if (lower && value > ctx->presolveVarLo[var]) {
        ctx->presolveVarLo[var] = value;
        // The working bound may already be tighter: with presolve 0, working 3 and value 2,
        // presolve becomes 2 and working stays 3.
        ctx->workVarLo[var] = std::max(ctx->workVarLo[var], value);
        dir = -1;
    } else if (!lower && value < ctx->presolveVarUp[var]) {
        ctx->presolveVarUp[var] = value;
        ctx->workVarUp[var] = std::min(ctx->workVarUp[var], value);
        dir = 1;
    } else {
        return 0;
    }
    pushVarBoundRecord(ctx, pd, var, row, dir, value, extra);
    return 1;
}

// Solves aS*s + aO*o = b for o with s at its bound; aO must not be zero. For continuous o, 2s + 4o
// = 10 with s >= 1 gives o <= 2.
double boundThroughDoubleton(const TX_context* ctx, double aS, double aO, int32_t o, double b, double boundS,
                             bool lowerOfS) {
    const double p = aS * aO;
    // Coefficients of equal sign make o fall as s rises, so a missing lower bound of s leaves o
    // without an upper one (DBL_MAX); opposite signs give -DBL_MAX.
    if (!isFiniteBound(ctx, boundS)) return (p > 0.0) == lowerOfS ? DBL_MAX : -DBL_MAX;
    const double t = (b - aS * boundS) / aO;
    if (!isIntegerVariable(ctx, o)) return t;
    const double tol = ctx->options.presolve_tol;
    return lowerOfS ? std::ceil(t - tol) : std::floor(t + tol);
}

// A crossing beyond presolve_tol is reported and its code returned; a smaller one counts as
// rounding and fixes the variable at one point.
int settleCrossedPresolveBounds(TX_context* ctx, PresolveData* pd, int32_t var) {
    double& lo = ctx->presolveVarLo[var];
    double& up = ctx->presolveVarUp[var];
    if (up < lo - ctx->options.presolve_tol) return reportCrossingBounds(ctx, pd, var, lo, up);
    if (up < lo) {
        // The common point is clamped into the host's bounds: lo = 0 and up = -1e-9 under host
        // bounds [0, 5] both become 0.
        up = std::min(std::max(up, ctx->app_xLoBnds[var]), ctx->app_xUpBnds[var]);
        lo = up;
    }
    return 0;
}

// Does not test redundancy: the caller must know that the row implies the bound. The working bound
// is kept, and the -1 mark stops the strengthening from dropping this side again.
int dropRedundantBound(TX_context* ctx, PresolveData* pd, int side, int32_t var, int32_t row, int rowSide,
                       const int32_t* marks) {
    const bool lower = side == kLowerSide;
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "    ->From %s %s on %s: Drop redundant %s bound: %g -> %cinf\n",
                     presolveConLabel(ctx, row).c_str(), rowSideName(rowSide), presolveVarLabel(ctx, var).c_str(),
                     lower ? "lower" : "upper", lower ? ctx->presolveVarLo[var] : ctx->presolveVarUp[var],
                     lower ? '-' : '+');
    ++pd->nRedundantBounds;
    if (lower) {
        ctx->presolveVarLo[var] = -DBL_MAX;
        ctx->varBoundDropLo[var] = -1;
    } else {
        ctx->presolveVarUp[var] = DBL_MAX;
        ctx->varBoundDropUp[var] = -1;
    }
    // The row implies the dropped bound only through the other variables' bounds, so these are
    // marked as needed; otherwise two bounds could each be dropped on the strength of the other.
    markActivityBoundVars(ctx, pd->rowStore, row, var, marks);
    return 1;
}

// A mark of 1 says the row's activity used the variable's lower bound, 2 the upper. That side gets
// a non-zero drop mark, which keeps it from being dropped later.
void markActivityBoundVars(TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t skipped,
                           const int32_t* marks) {
    if (!marks) return;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        if (k == skipped) continue;
        if (marks[k] == 1)
            ctx->varBoundDropLo[k] = 1;
        else if (marks[k] == 2)
            ctx->varBoundDropUp[k] = 1;
    }
}
