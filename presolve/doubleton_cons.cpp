// Doubleton equalities a_s s + a_o o = b whose s is a singleton column: a
// bounded s hands its bounds to o and is eliminated through the row; the
// singleton of a complementarity pair is only marked, and fixed when the row
// fixes it.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/singleton_cols.h"

namespace {

// Filled by the scan in presolveDoubletonCons. s stays -1 until a singleton is met, and a
// Doubleton is handed on only when exactly two nonzero entries remain, so the helpers may divide
// by aS and aO.
struct Doubleton {
    int32_t row;
    int32_t s;  // the singleton
    int32_t o;  // the other variable
    double aS;
    double aO;
};

// Right-hand side left for the two variables: the row's side less its
// constant and the variables already fixed in it.
double doubletonRhs(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    return ctx->presolveConLo[row] - fixedRowActivity(ctx, pd, row);
}

// deduced and bound are printf formats that each take one double, value and limit. The error is
// stored in pd and its code returned, so a caller can return the result directly.
int reportMpecBound(TX_context* ctx, PresolveData* pd, int32_t var, const char* deduced, double value,
                    const char* bound, double limit, double violation) {
    printMessage(ctx, "ERROR: Infeasible variable bound deduced from presolve.\n");
    if (const char* name = ctx->varNames ? ctx->varNames[var] : nullptr)
        printMessage(ctx, "       Variable: %s\n", name);
    else
        printMessage(ctx, "       Variable: x[%d]\n", var);
    printMessage(ctx, deduced, value);
    printMessage(ctx, bound, limit);
    setPresolveError(pd, kErrComponentVariable, var, TX_RC_INFEAS_VAR_BOUNDS, violation);
    return TX_RC_INFEAS_VAR_BOUNDS;
}

// Hands out the next slot without claiming it: the caller raises nSingletonVars only once its
// stack push has succeeded, so a failed push leaves the slot to be used again.
SingletonColRecord* nextSingletonRecord(TX_context* ctx, PresolveData* pd) {
    if (pd->nSingletonVars >= ctx->app_n) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return &pd->singletonColRecords[pd->nSingletonVars];
}

// The singleton of a complementarity pair: its start value will come from
// the row; when the other variable's host bounds pin it, it is fixed.
int markMpecSingleton(TX_context* ctx, PresolveData* pd, const Doubleton& d) {
    const OptionsBlock& o = ctx->options;
    const int32_t s = d.s;
    const double b = doubletonRhs(ctx, pd, d.row);
    if (o.presolve_dbg >= 2) {
        printMessage(ctx, "      Found a singleton comp variable %s in doubleton equality %s: ",
                     presolveVarLabel(ctx, s).c_str(), presolveConLabel(ctx, d.row).c_str());
        printMessage(ctx, "%g*%s + %g*%s + %g = %g\n", d.aS, presolveVarLabel(ctx, s).c_str(), d.aO,
                     presolveVarLabel(ctx, d.o).c_str(), ctx->conConstants ? ctx->conConstants[d.row] : 0.0,
                     ctx->presolveConLo[d.row]);
        printMessage(ctx, "        (%s in [%g, %g], objcoeff=%g) \t (%s in [%g, %g])\n",
                     presolveVarLabel(ctx, s).c_str(), ctx->app_xLoBnds[s], ctx->app_xUpBnds[s], pd->objCoef[s],
                     presolveVarLabel(ctx, d.o).c_str(), ctx->app_xLoBnds[d.o], ctx->app_xUpBnds[d.o]);
    }
    // The interval of s starts from its host bounds and is cut below by what the row implies from
    // the host bounds of o.
    double lower = ctx->app_xLoBnds[s];
    double upper = ctx->app_xUpBnds[s];
    const double loO = ctx->app_xLoBnds[d.o];
    const double upO = ctx->app_xUpBnds[d.o];
    // s = (b - a_o o) / a_s rises with o when a_o / a_s < 0.
    const bool rising = d.aO / d.aS < 0.0;
    // With a_s = 2, a_o = 1, b = 10 and o in [2, 6], fromLo is 4 and fromUp is 2. The ratio is
    // positive, so s falls as o rises and the row confines s to [2, 4].
    const double fromLo = (b - loO * d.aO) / d.aS;
    const double fromUp = (b - d.aO * upO) / d.aS;
    // The finiteness test looks at the end of o that the bound comes from: an infinite end makes
    // fromLo or fromUp meaningless, and then the bound of s stays as it was.
    if (isFiniteBound(ctx, rising ? loO : upO)) lower = std::max(lower, rising ? fromLo : fromUp);
    if (isFiniteBound(ctx, rising ? upO : loO)) upper = std::min(upper, rising ? fromUp : fromLo);
    const double tol = o.presolve_tol;
    // The tolerance keeps rounding noise from costing a whole unit: with 1e-6, a lower bound of
    // 3.0000001 rounds to 3, not 4.
    if (isIntegerVariable(ctx, s)) {
        upper = std::floor(upper + tol);
        lower = std::ceil(lower - tol);
    }
    bool fixed = false;
    if (relNearlyEqual(lower, upper, presolveFixTol(ctx))) {
        // Near equality allows lower to lie slightly above upper, hence the maximum.
        const double hi = std::max(lower, upper);
        if (hi < ctx->app_xLoBnds[s] - tol)
            return reportMpecBound(ctx, pd, s, "       deduced upper bound = %24.14e is less than\n", hi,
                                   "       lower bound = %24.14e\n", ctx->app_xLoBnds[s], ctx->app_xLoBnds[s] - hi);
        if (lower > ctx->app_xUpBnds[s] + tol)
            return reportMpecBound(ctx, pd, s, "       deduced lower bound = %24.14e is greater than\n", lower,
                                   "       upper bound = %24.14e\n", ctx->app_xUpBnds[s], lower - ctx->app_xUpBnds[s]);
        // Fixed like any other variable: its record restores its bound
        // multiplier, emptied rows are checked and a partner that must be 0
        // is fixed there.
        if (int rc = presolveFixVar(ctx, pd, s, lower); rc != 0) return rc;
        // The flag is read back because s gets its singleton mark below whenever the fixing did
        // not take it out.
        fixed = ctx->removedVar[s] != 0;
    }
    // Only removal kinds are set here, not the removed flags, so a merely marked s and its row
    // stay in the problem. The kind also stops the caller from marking s or its partner a second
    // time.
    if (!fixed) ctx->varRemovalKind[s] = kVarMpecSingleton;
    ctx->conRemovalKind[d.row] = kConMpecSingletonRow;
    // The record keeps the row's side as it stands, without taking off the constant or fixed
    // variables. The -1 sits where transferDoubletonBounds puts the index of its DoubletonRecord:
    // there is none here.
    SingletonColRecord* rec = nextSingletonRecord(ctx, pd);
    *rec = SingletonColRecord{d.row, s, pd->objCoef[s], d.aS, ctx->presolveConLo[d.row], -1, 0, nullptr};
    if (presolveStackPush(pd->stack, kOpMpecSingleton, pd->nSingletonVars, rec) == 0) ++pd->nSingletonVars;
    return 0;
}

// A bounded singleton s: its bounds move onto o, and s, now free, is
// eliminated through the row.
int transferDoubletonBounds(TX_context* ctx, PresolveData* pd, const Doubleton& d) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    const int32_t s = d.s;
    const int32_t other = d.o;
    // A free s has no bounds to hand over, so its row is left untouched here.
    if (!isFiniteBound(ctx, ctx->presolveVarLo[s]) && !isFiniteBound(ctx, ctx->presolveVarUp[s])) return 0;
    if (dbg)
        printMessage(ctx, "  Constraint %s (%d) is doubleton equality row containing singleton var %s (%d)\n",
                     presolveConLabel(ctx, d.row).c_str(), d.row, presolveVarLabel(ctx, s).c_str(), s);
    const double b = doubletonRhs(ctx, pd, d.row);
    const double t1 = boundThroughDoubleton(ctx, d.aS, d.aO, other, b, ctx->presolveVarLo[s], true);
    const double t2 = boundThroughDoubleton(ctx, d.aS, d.aO, other, b, ctx->presolveVarUp[s], false);
    // References into the presolve arrays: an assignment tightens o at once, and the record
    // written further down sees whatever the settling of crossed bounds leaves in them.
    double& lo = ctx->presolveVarLo[other];
    double& up = ctx->presolveVarUp[other];
    if (dbg) printMessage(ctx, "    OLD bounds on %s: Lo=%e Up=%e\n", presolveVarLabel(ctx, other).c_str(), lo, up);
    // o = (b - a_s s) / a_o falls as s rises when a_s a_o > 0.
    const bool falling = d.aS * d.aO > 0.0;
    // t1 comes from the lower bound of s and t2 from its upper one. With a_s = 2, a_o = 1, b = 10
    // and s in [1, 4], the row gives o = 8 and o = 2; o falls as s rises, so the new interval is
    // [2, 8].
    const double newLo = falling ? t2 : t1;
    const double newUp = falling ? t1 : t2;
    int32_t bndInfo = 0;
    // Bit 1 of bndInfo stands for a moved lower bound, bit 2 for a moved upper one. The comparison
    // is strict: on a tie the bound counts as o's own, and pDoubleton then leaves its multiplier
    // there.
    if (newLo > lo) {
        lo = newLo;
        bndInfo |= 1;
    }
    if (newUp < up) {
        up = newUp;
        bndInfo |= 2;
    }
    if (dbg)
        printMessage(ctx, "    NEW bounds on %s: Lo=%e Up=%e (bndInfo=%d)\n", presolveVarLabel(ctx, other).c_str(), lo,
                     up, bndInfo);
    if (int rc = settleCrossedPresolveBounds(ctx, pd, other); rc != 0) return rc;
    // With pre_n below 2, o is not fixed and just keeps its nearly equal bounds.
    if (relNearlyEqual(lo, up, presolveFixTol(ctx)) && ctx->pre_n >= 2) {
        if (dbg) printMessage(ctx, "Non-singleton variable in doubleton equality fixed!\n");
        if (int rc = presolveFixVar(ctx, pd, other, lo); rc != 0) return rc;
    }
    if (pd->nDoubleton >= ctx->app_m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    DoubletonRecord* rec = &pd->doubletonRecords[pd->nDoubleton];
    *rec = DoubletonRecord{d.row, s, other, bndInfo, lo, up, d.aO};

    // The bounds of s now live on o, so s can take whatever value the row gives it. That is what
    // allows s and the row to leave together.
    ctx->presolveVarLo[s] = -DBL_MAX;
    ctx->presolveVarUp[s] = DBL_MAX;
    markVarRemoved(ctx, s, kVarSingletonCol);
    markConRemoved(ctx, d.row, kConSingletonColRow);
    const double c = pd->objCoef[s];
    const double rowSide = ctx->presolveConLo[d.row];
    SingletonColRecord* sing = nextSingletonRecord(ctx, pd);
    *sing = SingletonColRecord{d.row, s, c, d.aS, rowSide, pd->nDoubleton, 0, nullptr};
    // Substituting s = (b - a_o o) / a_s into the cost c s changes the cost of o by -c a_o / a_s:
    // with c = 6, a_s = 2 and a_o = 1 it drops by 3. The record above already holds the original
    // c.
    if (c != 0.0) {
        const SparseRowStore* store = pd->rowStore;
        for (int64_t p = rowStart(store, d.row); p < rowEnd(store, d.row); ++p)
            if (store->indices[p] != s) pd->objCoef[store->indices[p]] -= (c / d.aS) * store->values[p];
    }
    // Both counters move together or not at all, because the singleton record refers to the
    // doubleton record by the index nDoubleton has before this step.
    if (presolveStackPush(pd->stack, kOpSingletonCol, pd->nSingletonVars, sing) == 0) {
        ++pd->nSingletonVars;
        ++pd->nDoubleton;
    }
    return 0;
}

// Asked afresh for each row, since the handling of an earlier row can remove later ones or change
// their state. The bound kind alone is not enough: the current presolve sides must agree as well.
bool isDoubletonCandidate(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    if (pd->rowUsed[row] || ctx->conType[row] != 1 || ctx->removedCon[row]) return false;
    if (!ctx->conBoundKinds || ctx->conBoundKinds[row] != kBoundFixed) return false;
    return relNearlyEqual(ctx->presolveConLo[row], ctx->presolveConUp[row], kPresolveExactTol) != 0;
}

}  // namespace

// Returns 0 or a negative error code; the number of transfers shows only in pd->nDoubleton. The
// scan is not updated in the loop, so a variable that becomes a singleton through a removal here
// needs a new scan to be seen as one. coneMarks may be null.
int presolveDoubletonCons(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                          SingletonScan& scan) {
    const OptionsBlock& o = ctx->options;
    const bool dbg = o.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "    ->Entering presolveDoubletonCons...\n");
    if (!pd->doubletonRecords || !pd->singletonColRecords || ctx->numLinearCons <= 0) return 0;
    const SparseRowStore* store = pd->rowStore;
    const int32_t before = pd->nDoubleton;
    int32_t examined = 0;
    for (int32_t u = 0; u < ctx->app_m; ++u) {
        if (!isDoubletonCandidate(ctx, pd, u)) continue;
        ++examined;
        int32_t nnz = 0;
        bool excluded = false;
        Doubleton d{u, -1, -1, 0.0, 0.0};
        for (int64_t p = rowStart(store, u); p < rowEnd(store, u); ++p) {
            const int32_t k = store->indices[p];
            const double a = store->values[p];
            // Fixed variables are already accounted for in doubletonRhs. So 2s + o + 3f = 16 with
            // f fixed at 2 counts as a doubleton with b = 10. A stored zero must not count as a
            // third entry.
            if (ctx->removedVar[k] || a == 0.0) continue;
            ++nnz;
            if (coneMarks && coneMarks[k]) excluded = true;
            // The first qualifying entry becomes s, so when both variables are singletons the
            // second serves as o. In longer rows o is overwritten repeatedly, which does not
            // matter because the count rejects them.
            if (d.s < 0 && isLinearVariable(ctx, k) && scan.rowOf[static_cast<size_t>(k)] >= 0) {
                d.s = k;
                d.aS = a;
            } else {
                d.o = k;
                d.aO = a;
            }
        }
        if (nnz <= 1) {
            if (dbg)
                printMessage(ctx, "TBD: CONSTRAINT %s IS SINGLETON OR EMPTY EQUALITY ROW!\n",
                             presolveConLabel(ctx, u).c_str());
            continue;
        }
        if (nnz != 2 || d.s < 0 || excluded) continue;
        // This branch comes before the test of option presolve, so complementarity singletons are
        // marked even when the option is 0 and no bounds are transferred.
        if (inComplementarityPair(ctx, d.s)) {
            // Marked once, in the first pass, and only in the form the start
            // value computation reads: s + (1) o = b.
            if (pass > 1 || d.aO != 1.0 || ctx->varRemovalKind[d.o] != 0 || ctx->varRemovalKind[d.s] != 0) continue;
            if (int rc = markMpecSingleton(ctx, pd, d); rc < 0) return rc;
            continue;
        }
        if (o.presolve == 0) continue;
        if (int rc = transferDoubletonBounds(ctx, pd, d); rc < 0) return rc;
    }
    // The fixings above may have removed a member of a pair; one removed member is enough to flag
    // the pair.
    for (int32_t p = 0; p < ctx->numCompPairs && ctx->removedCompPair; ++p)
        if (ctx->removedVar[ctx->compIndex1[p]] || ctx->removedVar[ctx->compIndex2[p]]) ctx->removedCompPair[p] = 1;
    if (examined > 0 && pd->nDoubleton > before && dbg)
        printMessage(ctx, "      Found %d doubleton rows with bounded singleton vars.\n", pd->nDoubleton - before);
    return 0;
}

// Builds its own scan from colCounts and runs the same pass, so with option presolve nonzero it
// also transfers bounds and eliminates ordinary singletons. Without singleton records it does
// nothing.
int detectMpecSingletonVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                            int32_t* colCounts) {
    if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "Entering detectMpecSingletonVars...\n");
    if (!pd || !pd->singletonColRecords) return 0;
    SingletonScan scan(ctx, pd, colCounts);
    return presolveDoubletonCons(ctx, pd, pass, coneMarks, scan);
}

// ---------------------------------------------------------------- post-solve

void pDoubleton(TX_context* ctx, double* residual, double* lambda, const DoubletonRecord& rec, double singletonCoef) {
    const int32_t m = ctx->app_m;
    const int32_t o = rec.otherVar;
    const int32_t s = rec.singletonVar;
    const int32_t r = rec.row;
    // These are the bounds of o after the transfer, not the host's. Which one is active decides
    // whether its multiplier belongs to s.
    const bool finiteLo = isFiniteBound(ctx, rec.otherLo);
    const bool finiteUp = isFiniteBound(ctx, rec.otherUp);
    bool fixed = false;
    bool atLower = false;
    bool atUpper = false;
    if (finiteLo && finiteUp) {
        // Between two finite bounds the nearer one counts as active, a tie going to the upper.
        // This needs x of o to be in place already.
        const double x = ctx->app_x[o];
        if (relNearlyEqual(rec.otherLo, rec.otherUp, kPresolveExactTol))
            fixed = true;
        else if (x - rec.otherLo < rec.otherUp - x)
            atLower = true;
        else
            atUpper = true;
    } else {
        atLower = finiteLo;
        atUpper = finiteUp;
    }
    const double z = lambda[m + o];
    // g turns the sign so that z * g < 0 points to the lower bound and z * g > 0 to the upper,
    // whatever the goal.
    const double g = ctx->objectiveGoal == 1 ? -1.0 : 1.0;
    const bool lowerMoved = rec.bndInfo == 1 || rec.bndInfo == 3;
    const bool upperMoved = rec.bndInfo == 2 || rec.bndInfo == 3;
    // A multiplier on a side whose host bound is infinite can only be the
    // transferred bound's.
    const bool actLower =
        lowerMoved && (fixed || atLower || (z * g < 0.0 && !isFiniteBound(ctx, ctx->app_xLoBnds[o])));
    const bool actUpper =
        upperMoved && (fixed || atUpper || (z * g > 0.0 && !isFiniteBound(ctx, ctx->app_xUpBnds[o])));
    // The active bound is o's own, so all multipliers and residuals stay as they are.
    if (!actLower && !actUpper) return;

    // lambda is read at the time of the call: the first use takes out the old row multiplier's
    // share, the second puts in the new one's. Every variable in the row is updated, not just s
    // and o.
    const auto rowTerms = [&](double factor) {
        if (!ctx->jacValues) return;
        for (int64_t e = ctx->jacRowStarts[r]; e < ctx->jacRowStarts[r + 1]; ++e)
            residual[ctx->jacIndexVars[e]] += factor * lambda[r] * ctx->jacValues[e];
    };
    // The old contributions must come out before new multipliers are derived, since those are
    // computed from what is left in the residuals of o and s.
    rowTerms(-1.0);
    residual[o] -= z;
    residual[s] -= lambda[m + s];
    lambda[m + o] = 0.0;
    // The row multiplier alone now balances o, and the bound multiplier of s takes up the rest.
    // With a_s = 2, a_o = 1 and residuals 3 for o and 0 for s, the row gets -3 and s gets 6, which
    // brings both residuals to 0.
    lambda[r] = -residual[o] / rec.otherCoef;
    lambda[m + s] = -residual[s] - lambda[r] * singletonCoef;
    rowTerms(1.0);
    residual[s] += lambda[m + s];
}
