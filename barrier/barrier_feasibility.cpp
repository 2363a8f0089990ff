// The feasibility test of the feasible mode: is a point strictly inside the
// bounds the mode must keep?
#include "barrier/barrier.h"
#include "barrier/barrier_internal.h"
#include "barrier/barrier_problem.h"

using namespace barrier_detail;

namespace {

// Kinds: 1 lower only, 2 upper only, 3 both; fixed (4) and free (0) pass.
bool varOutside(const TX_context* ctx, int32_t kind, double x, double lo, double up, double margin) {
    if (kind == 4 || kind == 0) return false;
    const bool lower = (kind == 1 || kind == 3) && finiteBound(ctx, lo);
    const bool upper = (kind == 2 || kind == 3) && finiteBound(ctx, up);
    // The comparison is <=, so a point lying on a bound counts as outside even with margin 0: x =
    // lo = 2 gives 0 <= 0. A larger margin demands that much extra distance from each finite
    // bound.
    return (lower && x - lo <= margin) || (upper && up - x <= margin);
}

}  // namespace

// Takes the answers as 1 and only ever clears them, so a model without bounds or rows passes. x
// must cover the model's variables and the penalty variables behind them, up to relaxVarStart().
FeasibilityTestResult barrierFeasibilityTest(TX_context* ctx, const double* x, const double* c, double varMargin,
                                             double conMargin, int varsKnownFeasible) {
    BarrierState& b = stateOf(ctx);
    const BarrierLayout& L = b.layout;
    const BarrierProblem P = barrierProblem(ctx);
    FeasibilityTestResult r{1, 1, 1};
    // The caller's word that the variables are inside counts only while stayFeasible is set;
    // otherwise variables and penalty variables are all tested again.
    if (!(b.stayFeasible && varsKnownFeasible)) {
        for (int32_t j = 0; j < L.n; ++j) {
            if (!varOutside(ctx, P.varKind[j], x[j], P.varLo[j], P.varUp[j], varMargin)) continue;
            r.allInside = 0;
            if (b.feasibleMode || (b.honourBounds && b.honourBounds[j] == 1)) r.honouredVarsInside = 0;
        }
        // Penalty variables must stay positive.
        for (int32_t j = L.n; j < L.relaxVarStart(); ++j)
            if (!(x[j] > 0.0)) {
                r.allInside = 0;
                if (b.feasibleMode) r.honouredVarsInside = 0;
            }
    }
    bool someHonoured = false;
    if (b.conHonour)
        for (int32_t i = 0; i < P.m && !someHonoured; ++i) someHonoured = b.conHonour[i] == 1;
    // The first row outside settles allInside. The scan goes on only to learn whether an honoured
    // constraint fails as well, and in feasible mode that same first row clears both answers, so
    // it stops there.
    for (int32_t i = 0; i < P.m; ++i) {
        const int32_t kind = P.conKind[i];
        const bool lower = (kind == 1 || kind == 3) && c[i] - P.conLo[i] <= conMargin;
        const bool upper = (kind == 2 || kind == 3) && P.conUp[i] - c[i] <= conMargin;
        if (!lower && !upper) continue;
        r.allInside = 0;
        const bool honoured = b.conHonour && b.conHonour[i] == 1;
        if (honoured || b.feasibleMode) r.honouredConsInside = 0;
        // Scanning on only pays while an honoured constraint may still fail.
        if (!(someHonoured && r.honouredConsInside)) break;
    }
    return r;
}

// The same test on arrays the caller supplies, stopping at the first failure. kinds, lo and up are
// read for the first count entries only; those from count to penaltyEnd must be strictly positive
// and ignore the margin.
int barrierVarFeasibilityTest(TX_context* ctx, int32_t count, int32_t penaltyEnd, const double* x, const double* lo,
                              const double* up, const int32_t* kinds, double margin) {
    for (int32_t j = 0; j < count; ++j)
        if (varOutside(ctx, kinds[j], x[j], lo[j], up[j], margin)) return 0;
    for (int32_t j = count; j < penaltyEnd; ++j)
        if (!(x[j] > 0.0)) return 0;
    return 1;
}
