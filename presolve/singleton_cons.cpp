// Singleton constraints: linear rows with one remaining variable become
// bounds on it; rows with none are checked against their sides and removed.
#include <cfloat>
#include <cmath>

#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"

namespace {

bool isIntegerType(int32_t type) { return type == 1 || type == 2; }

// Whether presolve may move the start values of the row's variables.
int32_t rowMayShift(const TX_context* ctx, const SparseRowStore* store, int32_t row) {
    // The scan covers the row's stored entries, removed variables included, and stops at the first
    // given start that has to stay. With initpt 0 a given start is enough; with initpt 1 the
    // variable's class must also be something other than -1 and 1. Other settings block nothing.
    const int32_t initpt = ctx->effectivePresolveInitpt;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t var = store->indices[p];
        const bool given = ctx->noInitX == 0 && ctx->initXGiven && ctx->initXGiven[var];
        if (!given) continue;
        const int32_t cls = ctx->varConClass ? ctx->varConClass[var] : -1;
        if (initpt == 0 || (initpt == 1 && cls != -1 && cls != 1)) return 0;
    }
    return 1;
}

bool touchesCone(const SparseRowStore* store, int32_t row, const int32_t* coneMarks) {
    if (!coneMarks) return false;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p)
        if (coneMarks[store->indices[p]]) return true;
    return false;
}

// Value of a row whose variables are all fixed.
double emptyRowValue(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    const SparseRowStore* store = pd->rowStore;
    double h = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    // A fixed variable's value is read from its lower presolve bound. Zero entries are skipped
    // because zero times an infinite bound is NaN, and a NaN sum would pass both side checks in
    // the caller.
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p)
        if (store->values[p] != 0.0) h += store->values[p] * ctx->presolveVarLo[store->indices[p]];
    return h;
}

// Bounds the row gives to its variable at `at`; the other entries belong to
// fixed variables.
int processSingleton(TX_context* ctx, PresolveData* pd, int32_t row, int64_t at, int32_t mayShift) {
    const SparseRowStore* store = pd->rowStore;
    const double b = ctx->options.bndrange;
    const double tol = ctx->options.presolve_tol;
    const int32_t t = store->indices[at];
    const double a = store->values[at];
    const double N = ctx->presolveVarLo[t];
    const double O = ctx->presolveVarUp[t];
    const double cl = ctx->presolveConLo[row];
    const double cu = ctx->presolveConUp[row];
    const double k = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    double maxOther = 0.0;
    double minOther = 0.0;
    // The row must hold for the most lenient values of the other entries, so the lower side is
    // paired with their largest sum and the upper side with their smallest. The sign of c decides
    // which bound gives which. For variables with equal bounds the two sums agree.
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const double c = store->values[p];
        if (p == at || c == 0.0) continue;
        const int32_t v = store->indices[p];
        maxOther += c * (c > 0.0 ? ctx->presolveVarUp[v] : ctx->presolveVarLo[v]);
        minOther += c * (c > 0.0 ? ctx->presolveVarLo[v] : ctx->presolveVarUp[v]);
    }
    if (ctx->options.presolve_dbg >= 2) {
        printMessage(ctx, "    ->Constraint is singleton: ");
        printPresolveCon(ctx, row, false);
    }
    double L = N;
    double M = O;
    bool computedL = false;
    bool computedM = false;
    if (!std::isnan(a)) {
        const bool hasLo = cl > -b;
        const bool hasUp = cu < b;
        // Dividing by a negative coefficient swaps the roles of the sides. For -2 x + 3 between 1
        // and 7, with the 3 coming from a fixed variable, L = (7 - 3) / -2 = -2 and M = (1 - 3) /
        // -2 = 1. An infinite side derives nothing, and L or M stays at the variable's own bound.
        if (a > 0.0) {
            if (hasLo) L = (cl - k - maxOther) / a, computedL = true;
            if (hasUp) M = (cu - k - minOther) / a, computedM = true;
        } else {
            if (hasUp) L = (cu - k - minOther) / a, computedL = true;
            if (hasLo) M = (cl - k - maxOther) / a, computedM = true;
        }
        // Only bounds derived from the row are rounded. The tolerance keeps numerical noise from
        // cutting off an integer: with tol 1e-6, L = 2.0000001 rounds to 2, not 3.
        if (ctx->varTypes && isIntegerType(ctx->varTypes[t])) {
            if (computedL) L = std::ceil(L - tol);
            if (computedM) M = std::floor(M + tol);
        }
    }
    SingletonConRecord rec{};
    rec.cIndex = row;
    rec.xIndex = t;
    rec.coef = a;
    // A flag is set only where the row strictly tightens the bound. The values lo and up are
    // stored either way, because pSingCon compares the solution with them to find the active side.
    rec.uselo = computedL && L > N ? 1 : 0;
    rec.useup = computedM && M < O ? 1 : 0;
    rec.lo = L;
    rec.up = M;
    rec.mayShift = mayShift;
    const double lower = std::max(N, L);
    const double upper = std::min(O, M);
    // A crossing wider than tol ends here; a smaller one, such as 3.0000005 over 3 with tol 1e-6,
    // goes on to applySingletonCon, which merges the two bounds.
    if (lower - tol > upper) return reportCrossingBounds(ctx, pd, t, lower, upper);
    return applySingletonCon(ctx, pd, rec);
}

}  // namespace

// The record is pushed before the variable is fixed, so whatever presolveFixVar pushes lies above
// it and is undone first when the stack is popped from the top. Returns 0, or the code of
// presolveFixVar.
int applySingletonCon(TX_context* ctx, PresolveData* pd, const SingletonConRecord& rec) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    const int32_t t = rec.xIndex;
    markConRemoved(ctx, rec.cIndex, kConSingleton);
    double& lo = ctx->presolveVarLo[t];
    double& up = ctx->presolveVarUp[t];
    if (rec.uselo) {
        if (dbg) printMessage(ctx, "      Inf raised: %s: %e -> %e\n", presolveVarLabel(ctx, t).c_str(), lo, rec.lo);
        lo = rec.lo;
    }
    if (rec.useup) {
        if (dbg) printMessage(ctx, "      Sup lowered: %s: %e -> %e\n", presolveVarLabel(ctx, t).c_str(), up, rec.up);
        up = rec.up;
    }
    // Bounds crossed within the tolerance meet inside the host's bounds.
    if (up < lo) {
        // The upper bound, clamped to the host's range, becomes the value of both, so the equality
        // test further down succeeds. The record still holds the values from before this merge.
        up = std::min(std::max(up, ctx->app_xLoBnds[t]), ctx->app_xUpBnds[t]);
        lo = up;
    }
    // The stack receives a pointer into this array, so stored records must not move afterwards.
    if (!pd->singletonConRecords || pd->nSingletonCons >= ctx->app_m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    SingletonConRecord* stored = &pd->singletonConRecords[pd->nSingletonCons];
    *stored = rec;
    presolveStackPush(pd->stack, kOpSingletonCon, pd->nSingletonCons, stored);
    ++pd->nSingletonCons;
    if (!nearlyEqual(lo, up, presolveFixTol(ctx))) return 0;
    // A variable whose start must stay keeps its equal bounds in the problem.
    if (rec.mayShift == 0 && !relNearlyEqual(lo, ctx->app_x[t], kPresolveExactTol)) return 0;
    if (dbg) printMessage(ctx, "      Removing fixed variable %s=%g\n", presolveVarLabel(ctx, t).c_str(), lo);
    return presolveFixVar(ctx, pd, t, lo);
}

// Returns the number of rows taken, empty ones included, or the first nonzero code a reduction
// gives. rowLengths is the caller's array and is refilled here; the loop then sets the entry of
// each row it takes to 0.
int presolveSingletonCons(TX_context* ctx, PresolveData* pd, int32_t* rowLengths, const int32_t* coneMarks) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering presolveSingletonCons...\n");
    const int32_t m = ctx->app_m;
    if (m == 0) return 0;
    PresolveTimer timer(ctx, kTimerPresolveSingletonCons);
    computeRowLengths(ctx, pd, rowLengths);
    const SparseRowStore* store = pd->rowStore;
    const double tol = o.presolve_tol;
    int32_t count = 0;
    for (int32_t i = 0; i < m; ++i) {
        if (ctx->conType[i] != 1 || ctx->removedCon[i] || rowLengths[i] > 1) continue;
        if (touchesCone(store, i, coneMarks)) continue;
        const int32_t mayShift = rowMayShift(ctx, store, i);
        ++count;
        if (rowLengths[i] == 0) {
            const double cLo = ctx->presolveConLo[i];
            const double cUp = ctx->presolveConUp[i];
            if (dbg)
                printMessage(ctx, "    ->Constraint %s is empty: cLo=%e, cUp=%e\n", presolveConLabel(ctx, i).c_str(),
                             cLo, cUp);
            // An empty row is a constant that either meets its sides within tol or proves the
            // problem infeasible. With coefficient 2, the variable fixed at 1.5 and a constant of
            // 1, h = 4 satisfies sides 4 and 4.
            const double h = emptyRowValue(ctx, pd, i);
            if ((isFiniteBound(ctx, cLo) && h < cLo - tol) || (isFiniteBound(ctx, cUp) && h > cUp + tol))
                return reportInfeasibleRow(ctx, pd, i, h);
        }
        rowLengths[i] = 0;
        int64_t at = -1;
        // The store still lists entries of removed variables, so the surviving one has to be
        // searched for; at stays -1 when there is none.
        for (int64_t p = rowStart(store, i); p < rowEnd(store, i) && at < 0; ++p)
            if (!ctx->removedVar[store->indices[p]] && store->values[p] != 0.0) at = p;
        if (at >= 0) {
            if (int rc = processSingleton(ctx, pd, i, at, mayShift); rc != 0) return rc;
            continue;
        }
        if (ctx->conJacCounts && ctx->conJacCounts[i] > 0)
            if (int rc = presolveRemoveEmptyCon(ctx, pd, i); rc != 0) return rc;
    }
    if (dbg) printMessage(ctx, "      numSingletonCons=%d\n", count);
    return count;
}

// The multiplier z of the variable's bound lies behind the m row multipliers in lambda. When the
// active bound came from the row, z moves there divided by the coefficient: z = 6 with coef 2
// gives the row 3, and 2 * 3 takes the place of z in the variable's stationarity condition.
void pSingCon(TX_context* ctx, const SingletonConRecord& rec, double* residual, double* lambda) {
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "  ->pSingCon: cIndex=%d, xIndex=%d, coef=%e, uselo=%d, useup=%d, lo=%e, up=%e\n", rec.cIndex,
                     rec.xIndex, rec.coef, rec.uselo, rec.useup, rec.lo, rec.up);
    const int32_t t = rec.xIndex;
    if (t < 0) return;
    const int32_t m = ctx->app_m;
    double& z = lambda[m + t];
    // This has to come before the transfer below, which reads z. Choosing z as minus the residual
    // brings the variable's residual to zero, and the variable counts as present again.
    if (ctx->removedVar[t] && ctx->varRemovalKind[t] == kVarFixedByDoubleton) {
        z = -residual[t];
        residual[t] += z;
        ctx->removedVar[t] = 0;
    }
    const double b = ctx->options.bndrange;
    const double x = ctx->app_x[t];
    const bool hasLo = rec.lo > -b;
    const bool hasUp = rec.up < b;
    bool lowerActive = false;
    bool upperActive = false;
    // Of two finite bounds the nearer one is active, and a tie goes to the upper: between 0 and
    // 10, x = 3 picks the lower and x = 5 the upper. Equal bounds are both active, so either flag
    // allows the transfer. A single finite bound is active at whatever distance.
    if (hasLo && hasUp) {
        if (relNearlyEqual(rec.lo, rec.up, kPresolveExactTol)) {
            lowerActive = upperActive = true;
        } else if (x - rec.lo < rec.up - x) {
            lowerActive = true;
        } else {
            upperActive = true;
        }
    } else {
        lowerActive = hasLo;
        upperActive = hasUp;
    }
    // If the active bound was the variable's own, its multiplier stays in z and the row gets 0.
    if ((lowerActive && rec.uselo) || (upperActive && rec.useup)) {
        lambda[rec.cIndex] = z / rec.coef;
        z = 0.0;
    } else {
        lambda[rec.cIndex] = 0.0;
    }
}
