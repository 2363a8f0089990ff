// Variable bound strengthening: the activity bounds of a linear row without
// one of its variables bound that variable; a clearly tighter bound is
// applied (with a record and the row's snapshot), and the variable's own
// bound that the row now implies may be dropped. Post-solve moves the
// multiplier of an active derived bound onto its row.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/snapshots.h"
#include "presolve/substitution_support.h"

namespace {

constexpr int kLowerSide = 1;
constexpr int kUpperSide = 2;
// A coefficient below this bounds nothing reliably.
constexpr double kSmallestCoef = 1e-6;
// Row side code of the bound records: 1 the lower side, 2 the upper.
constexpr int kRowSideLower = 1;
constexpr int kRowSideUpper = 2;

struct Strengthening {
    TX_context* ctx;
    PresolveData* pd;
    bool dropFlag;
    bool dropTight;
    double snapTol;
    double minChange;
    TrackedArray<int32_t> minMarks;
    TrackedArray<int32_t> maxMarks;
    int32_t made = 0;

    Strengthening(TX_context* c, PresolveData* p, bool drop, bool tight)
        : ctx(c),
          pd(p),
          dropFlag(drop),
          dropTight(tight),
          snapTol(std::min(1e-6, std::max(0x1p-51, c->options.presolve_tol))),
          minChange(c->options.presolveop_varbnd_rel_min_change * c->options.feastol),
          minMarks(c, countOf(c->app_n)),
          maxMarks(c, countOf(c->app_n)) {}

    bool full() const { return pd->nBoundStrengthened >= 2 * static_cast<int64_t>(ctx->app_n); }

    // One side of row i: upper (cu, through the smallest activity) or lower
    // (cl, through the largest). 0 or -205.
    int side(int32_t i, bool upperSide) {
        const SparseRowStore* store = pd->rowStore;
        const double* lo = ctx->workVarLo;
        const double* up = ctx->workVarUp;
        int32_t* marks = upperSide ? minMarks.data() : maxMarks.data();
        const double rhs = upperSide ? ctx->presolveConUp[i] : ctx->presolveConLo[i];
        int32_t single = -1;
        const double Z = upperSide ? minActivityExcluding(ctx, i, -1, lo, up, store, marks, &single)
                                   : maxActivityExcluding(ctx, i, -1, lo, up, store, marks, &single);
        for (int64_t p = rowStart(store, i); p < rowEnd(store, i); ++p) {
            const int32_t t = store->indices[p];
            const double a = store->values[p];
            // A removed variable keeps its fixed value: no bound to derive.
            if (a == 0.0 || ctx->removedVar[t]) continue;
            double u;
            if (isFiniteBound(ctx, Z)) {
                // The term of t in Z is at the bound the activity used.
                const bool usedLower = (a > 0.0) == upperSide;
                u = Z - a * (usedLower ? lo[t] : up[t]);
            } else if (t == single) {
                u = upperSide ? minActivityExcluding(ctx, i, t, lo, up, store, marks, nullptr)
                              : maxActivityExcluding(ctx, i, t, lo, up, store, marks, nullptr);
            } else {
                continue;
            }
            if (!isFiniteBound(ctx, u) || full()) continue;
            double K = (rhs - u) / a;
            if (std::fabs(a) < kSmallestCoef || std::fabs(K) > ctx->options.presolveop_varbnd_abs_max_val) {
                if (int rc = check(t, 0); rc < 0) return rc;
                continue;
            }
            // The upper side bounds t from above when a > 0, the lower side when a < 0.
            const bool upperBound = (a > 0.0) == upperSide;
            const bool integer = isIntegerVariable(ctx, t);
            int tightened = 0;
            if (upperBound) {
                if (integer) K = std::floor(K + 1e-6);
                if (K + minChange < up[t]) tightened = tighten(t, kUpperSide, K, i, upperSide, a, marks);
            } else {
                if (integer) K = std::ceil(K - 1e-6);
                if (K > lo[t] + minChange) tightened = tighten(t, kLowerSide, K, i, upperSide, a, marks);
            }
            if (int rc = check(t, tightened); rc < 0) return rc;
        }
        return 0;
    }

    // Returns the side tightened (kLowerSide or kUpperSide).
    int tighten(int32_t t, int s, double K, int32_t i, bool upperSide, double a, const int32_t* marks) {
        ++made;
        const int rowSide = upperSide ? kRowSideUpper : kRowSideLower;
        const bool integer = isIntegerVariable(ctx, t);
        if (!integer && !dropTight && !ctx->divingSubproblem)
            tightenWorkingBound(ctx, pd, s, t, K, i, rowSide, a);
        else
            tightenPresolveBound(ctx, pd, s, t, K, i, rowSide, a);
        markActivityBoundVars(ctx, pd->rowStore, i, t, marks);
        const bool honoured = ctx->varHonorBnds && ctx->varHonorBnds[t] == 1;
        const int32_t dropMark = s == kLowerSide ? ctx->varBoundDropLo[t] : ctx->varBoundDropUp[t];
        const double own = s == kLowerSide ? ctx->presolveVarLo[t] : ctx->presolveVarUp[t];
        if (dropFlag && !honoured && !integer && dropMark == 0 && !ctx->divingSubproblem && isFiniteBound(ctx, own))
            dropRedundantBound(ctx, pd, s, t, i, rowSide, marks);
        return s;
    }

    // Bounds of t that met are made equal; bounds that cross by more than
    // presolve_tol make the model infeasible.
    int check(int32_t t, int tightened) {
        double& lo = ctx->workVarLo[t];
        double& up = ctx->workVarUp[t];
        const bool met = relNearlyEqual(lo, up, snapTol) != 0;
        if (!met && up + ctx->options.presolve_tol < lo) return reportCrossingBounds(ctx, pd, t, lo, up);
        if (!met && up >= lo) return 0;
        // A presolve bound set with the working one never lies beyond it.
        if (tightened == kUpperSide) {
            up = lo;
            ctx->presolveVarUp[t] = std::max(ctx->presolveVarUp[t], up);
        } else if (tightened == kLowerSide) {
            lo = up;
            ctx->presolveVarLo[t] = std::min(ctx->presolveVarLo[t], lo);
        }
        return 0;
    }
};

}  // namespace

int presolveStrengthenVarBound(TX_context* ctx, PresolveData* pd, bool dropRedundant, bool dropOnTight) {
    const OptionsBlock& o = ctx->options;
    if (o.presolve_dbg >= 2) printMessage(ctx, "  ->Entering presolveStrengthenVarBound...\n");
    if (ctx->app_m == 0) return 0;
    PresolveTimer timer(ctx, kTimerPresolveBounds);
    Strengthening run(ctx, pd, dropRedundant, dropOnTight);
    for (int32_t i = 0; i < ctx->app_m && !run.full(); ++i) {
        if (ctx->conType[i] != 1 || ctx->removedCon[i]) continue;
        if (isFiniteBound(ctx, ctx->presolveConUp[i]))
            if (int rc = run.side(i, true); rc < 0) return rc;
        if (isFiniteBound(ctx, ctx->presolveConLo[i]))
            if (int rc = run.side(i, false); rc < 0) return rc;
    }
    if (o.presolve_dbg >= 2 && pd->nBoundStrengthened > 0)
        printMessage(ctx, "    ->Tarvex presolve strengthened %d (%d) variable bounds.\n", pd->nBoundStrengthened,
                     run.made);
    return run.made;
}

void pVarBound(TX_context* ctx, PresolveData* pd, const VarBoundRecord& rec, double* lambda) {
    const int32_t m = ctx->app_m;
    const int32_t t = rec.var;
    const double a = rec.extra;
    double& z = lambda[m + t];
    if (ctx->options.presolve_dbg >= 2)
        printMessage(ctx, "  ->%s bound update: %s from %s: %g (a=%g x=%g l=%g)\n", rec.dir == -1 ? "Lower" : "Upper",
                     presolveVarLabel(ctx, t).c_str(), presolveConLabel(ctx, rec.row).c_str(), rec.newBound, a,
                     ctx->app_x[t], z);
    const bool maximise = ctx->objectiveGoal == 1;
    // Only the part of the multiplier whose sign belongs to the derived side.
    const bool takeNegative = (rec.dir == -1) != maximise;
    const double d = (takeNegative ? std::min(0.0, z) : std::max(0.0, z)) / a;
    if (d == 0.0) return;
    lambda[rec.row] += d;
    z = 0.0;
    if (rec.snapshot < 0) return;
    const SnapshotStore* snap = pd->snapshots;
    int64_t p = snapshotStart(snap, rec.snapshot);
    const int64_t count = snapshotWordInt(snap, p);
    for (int64_t k = 0; k < count; ++k) {
        ++p;
        const int32_t var = snapshotInt(snap, p);
        if (var != t) lambda[m + var] -= d * snapshotWordDouble(snap, p);
    }
}
