// Singleton columns: empty columns fixed by their objective term, columns of
// one row eliminated through it when the row implies their bounds, and the
// multiplier of such a row after the solve.
#include "presolve/singleton_cols.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/print.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"
#include "presolve/substitution.h"

namespace {

// Without a varHonorBnds array no variable counts as honoured, so impliedSide may then drop
// bounds.
bool boundsHonoured(const TX_context* ctx, int32_t var) { return ctx->varHonorBnds && ctx->varHonorBnds[var] == 1; }

// Without conBoundKinds each row counts as a range. rowSideQualifies refuses ranges, so no column
// is then eliminated through a row.
int32_t rowBoundKind(const TX_context* ctx, int32_t row) {
    return ctx->conBoundKinds ? ctx->conBoundKinds[row] : kBoundRange;
}

// The side of a row that an objective term c x with coefficient a in it
// pushes against: only then is the row active wherever x is optimal.
bool rowSideQualifies(int32_t kind, double c, double a, bool maximise) {
    // An equality is active at every feasible point, so it qualifies whatever the objective term
    // is, even with c = 0.
    if (kind == kBoundFixed) return true;
    if (c == 0.0 || (kind != kBoundLowerOnly && kind != kBoundUpperOnly)) return false;
    // Maximising exchanges the roles of c > 0 and c < 0.
    const bool rises = maximise ? c < 0.0 : c > 0.0;
    const bool lowerSide = kind == kBoundLowerOnly;
    // Example: minimising with c = 1 pushes x down. In 2x + y >= 4 the lower side stops it (a > 0,
    // lower side: true). In -2x + y >= 4 the lower side bounds x from above, so nothing holds the
    // row active and the answer is false.
    return rises ? (a > 0.0) == lowerSide : (a < 0.0) == lowerSide;
}

// The extreme of row r without var: the other variables at the presolve
// bounds that make it smallest (useUpperSide: the row's upper side bounds
// var) or largest.
double impliedFromRow(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double a, int32_t* marks,
                      bool wantUpper) {
    const double b = ctx->options.bndrange;
    const SparseRowStore* store = pd->rowStore;
    // Which side bounds var depends on the sign of a, so the division at the end needs no swap of
    // sides. Example: the upper bound of x from 2x + y <= 10 with y in [2, 4] takes the upper side
    // and y = 2, giving (10 - 2) / 2 = 4. From -2x + y >= -6 with y in [0, 4] it takes the lower
    // side and y = 4, giving (-6 - 4) / -2 = 5.
    const bool useUpperSide = wantUpper == (a > 0.0);
    const double side = useUpperSide ? ctx->presolveConUp[row] : ctx->presolveConLo[row];
    // The sides bound the row with its constant included, so the constant goes before the variable
    // terms are subtracted.
    double value = side - (ctx->conConstants ? ctx->conConstants[row] : 0.0);
    // An infinite side does not end the call early: the loop still has to reset the marks of the
    // row's variables.
    bool infinite = !isFiniteBound(ctx, side);
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        if (k == var) continue;
        // marks is shared by all columns of a pass, so each other variable of the row is reset
        // here, even once the result is known to be infinite. Afterwards 0 means not used, 1 the
        // lower and 2 the upper presolve bound.
        marks[k] = 0;
        const double ak = store->values[p];
        if (ak == 0.0 || infinite) continue;
        // The upper side leaves the most room when the others are smallest.
        const bool useLower = (ak > 0.0) == useUpperSide;
        const double bound = useLower ? ctx->presolveVarLo[k] : ctx->presolveVarUp[k];
        marks[k] = useLower ? 1 : 2;
        if (!isFiniteBound(ctx, bound)) {
            infinite = true;
            continue;
        }
        value -= ak * bound;
        // A sum that reaches bndrange counts as no bound at all, just like an infinite bound of
        // one variable.
        if (std::fabs(value) >= b) infinite = true;
    }
    // The value for "no bound" is the one impliedSide starts from, so its finiteness test treats
    // both alike.
    if (infinite) return wantUpper ? b : -b;
    const double result = value / a;
    if (!isIntegerVariable(ctx, var)) return result;
    const double tol = ctx->options.presolve_tol;
    // An integer variable gets the nearest integer inside the bound. The tolerance keeps rounding
    // noise from costing a whole unit: with a tolerance of 1e-6, an upper bound of 2.9999999
    // becomes 3 and not 2.
    return wantUpper ? std::floor(result + tol) : std::ceil(result - tol);
}

int reportUnboundedColumn(TX_context* ctx, PresolveData* pd, int32_t var) {
    return reportUnboundedVar(ctx, pd, var, TX_RC_UNBOUNDED_OR_INFEASIBLE);
}

// An empty linear column: its objective term alone decides its value.
int fixEmptyColumn(TX_context* ctx, PresolveData* pd, int32_t i) {
    // This reads the current coefficient, which earlier eliminations may have changed. With c = 0
    // every value is equally good, and the variable keeps its bounds.
    const double c = pd->objCoef[i];
    if (c == 0.0) return 0;
    const bool maximise = ctx->objectiveGoal == 1;
    // Example with bounds [2, 7] and c = 3: minimising fixes the variable at 2, maximising at 7.
    const bool toLower = maximise ? c < 0.0 : c > 0.0;
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (toLower) {
        // Without a finite bound on this side the objective improves without limit, provided that
        // the remaining rows can be satisfied at all; hence the combined return code.
        if (!isFiniteBound(ctx, ctx->workVarLo[i])) return reportUnboundedColumn(ctx, pd, i);
        const double v = ctx->workVarLo[i];
        // The working lower bound already holds v, so these three assignments make all four bounds
        // equal. The variable is fixed by its bounds and not marked as removed here.
        ctx->presolveVarLo[i] = ctx->presolveVarUp[i] = ctx->workVarUp[i] = v;
        if (dbg)
            printMessage(ctx, "    Fixing unconstrained linear variable at lower bound %s=%e\n",
                         presolveVarLabel(ctx, i).c_str(), v);
        return 0;
    }
    if (!isFiniteBound(ctx, ctx->workVarUp[i])) return reportUnboundedColumn(ctx, pd, i);
    const double v = ctx->workVarUp[i];
    ctx->presolveVarLo[i] = ctx->presolveVarUp[i] = ctx->workVarLo[i] = v;
    if (dbg) printMessage(ctx, "    Fixing unconstrained linear variable at upper bound x[%d]=%e\n", i, v);
    return 0;
}

// bound is plus or minus bndrange while the row implies nothing. tightened says that the implied
// bound is stricter than the presolve bound left after a possible drop, which is what allows the
// side to be treated as free.
struct ImpliedSide {
    double bound;
    bool tightened;
};

// Step of one side of a singleton column: the bound its row implies, the own
// presolve bound dropped when the row implies it, and the working bound
// tightened to the implied one.
ImpliedSide impliedSide(TX_context* ctx, PresolveData* pd, int32_t i, int32_t r, double a, int32_t* marks, bool upper) {
    const double b = ctx->options.bndrange;
    ImpliedSide side{upper ? b : -b, false};
    // A reference, so that dropping the bound below writes straight into the presolved problem.
    double& own = upper ? ctx->presolveVarUp[i] : ctx->presolveVarLo[i];
    // A side that is already infinite needs no help from the row: presolveSingletonColumn accepts
    // it by its own finiteness test.
    if (!isFiniteBound(ctx, own)) return side;
    if (upper)
        impliedUpperFromRow(ctx, pd, i, r, a, marks, &side.bound);
    else
        impliedLowerFromRow(ctx, pd, i, r, a, marks, &side.bound);
    if (!isFiniteBound(ctx, side.bound)) return side;
    const bool implied = upper ? side.bound <= own : side.bound >= own;
    const int32_t dropMark = upper ? ctx->varBoundDropUp[i] : ctx->varBoundDropLo[i];
    // Dropping must come before the comparison below. Example for an upper side with own bound 5
    // and implied bound 5: the drop sets own to DBL_MAX, so the side counts as tightened. If the
    // bound must be honoured it stays 5, 5 > 5 fails, and the column is not implied free on this
    // side.
    if (implied && !boundsHonoured(ctx, i) && !isIntegerVariable(ctx, i) && dropMark == 0)
        own = upper ? DBL_MAX : -DBL_MAX;
    if (upper ? own > side.bound : own < side.bound) {
        double& work = upper ? ctx->workVarUp[i] : ctx->workVarLo[i];
        // Taking the min or max means the working bound can only become narrower, even if it was
        // already stricter than the implied one.
        work = upper ? std::min(work, side.bound) : std::max(work, side.bound);
        side.tightened = true;
        // The marks still describe this side's implied bound. The computation for the other side
        // overwrites them, so they have to be used here.
        markActivityBoundVars(ctx, pd->rowStore, r, i, marks);
    }
    return side;
}

// Removes column i together with row r, records what the post-solve needs for the row's
// multiplier, and moves the column's objective term onto the other variables of the row. The
// caller has checked that a is nonzero and that the row qualifies.
void eliminateSingletonColumn(TX_context* ctx, PresolveData* pd, int32_t i, int32_t r, double c, double a) {
    markVarRemoved(ctx, i, kVarSingletonCol);
    markConRemoved(ctx, r, kConSingletonColRow);
    if (pd->nSingletonVars >= ctx->app_n) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    const int32_t kind = rowBoundKind(ctx, r);
    // The side on which the row is active: the upper one for an upper-only row, otherwise the
    // lower one, which also serves equalities.
    const double rowSide = kind == kBoundUpperOnly ? ctx->presolveConUp[r] : ctx->presolveConLo[r];
    SingletonColRecord* rec = &pd->singletonColRecords[pd->nSingletonVars];
    *rec = SingletonColRecord{r, i, c, a, rowSide, -1, 0, nullptr};
    // On the active side x_i = (side - sum a_k x_k) / a, so c x_i adds -(c / a) a_k to each other
    // coefficient. Example: c = 4, a = 2, a_k = 3 lowers the coefficient of x_k by 6. The entry of
    // i itself is left as it was.
    if (c != 0.0) {
        const SparseRowStore* store = pd->rowStore;
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p)
            if (store->indices[p] != i) pd->objCoef[store->indices[p]] -= (c / a) * store->values[p];
    }
    // The slot counts only once its record is on the stack; after a failed push the next
    // elimination would write to the same slot.
    if (presolveStackPush(pd->stack, kOpSingletonCol, pd->nSingletonVars, rec) == 0) ++pd->nSingletonVars;
    if (ctx->options.presolve_dbg >= 2) {
        printMessage(ctx, "    Substituting SINGLETON linear column %s ", presolveVarLabel(ctx, i).c_str());
        printMessage(ctx, "in constraint %s (type %s)\n", presolveConLabel(ctx, r).c_str(), conBoundKindName(kind));
    }
}

// A column with one entry (row r, coefficient a).
void presolveSingletonColumn(TX_context* ctx, PresolveData* pd, int32_t i, int32_t r, double a, int32_t* marks) {
    // The scan was taken before this loop, so its row may be gone by now: of two singleton columns
    // in one row, the first can eliminate the row and the second then stops here. A zero
    // coefficient could not be divided by.
    if (!isLinearVariable(ctx, i) || inComplementarityPair(ctx, i) || ctx->removedVar[i] || ctx->removedCon[r] ||
        a == 0.0)
        return;
    const double b = ctx->options.bndrange;
    // Kept because impliedSide may overwrite the presolve bounds with infinite ones; the old
    // values serve the debug output only.
    const double loBefore = ctx->presolveVarLo[i];
    const double upBefore = ctx->presolveVarUp[i];
    ImpliedSide lower{-b, false};
    ImpliedSide upper{b, false};
    // Implied bounds come only from rows of conType 1. With any other row, only a column without
    // finite bounds can pass the test below. What impliedSide changes remains in force even if the
    // column is not eliminated afterwards.
    if (ctx->conType[r] == 1) {
        lower = impliedSide(ctx, pd, i, r, a, marks, false);
        upper = impliedSide(ctx, pd, i, r, a, marks, true);
    }
    // Each side must be infinite, by nature or after a drop, or be enforced more strictly by the
    // row. Only then can the column go without its own bounds being lost.
    const bool impliedFree = (!isFiniteBound(ctx, ctx->presolveVarLo[i]) || lower.tightened) &&
                             (!isFiniteBound(ctx, ctx->presolveVarUp[i]) || upper.tightened);
    const bool bounded = isFiniteBound(ctx, loBefore) || isFiniteBound(ctx, upBefore);
    if (impliedFree && bounded && ctx->options.presolve_dbg >= 2) {
        printMessage(ctx, "SINGLETON linear column %s: ", presolveVarLabel(ctx, i).c_str());
        printMessage(ctx, "implied free (dImpliedLo=%e, dImpliedUp=%e)\n", lower.bound, upper.bound);
        printMessage(ctx, "             (xLoPresolve=%e,   xUpPresolve=%e)\n", loBefore, upBefore);
    }
    const double c = pd->objCoef[i];
    if (!impliedFree || !rowSideQualifies(rowBoundKind(ctx, r), c, a, ctx->objectiveGoal == 1) || ctx->pre_n < 2)
        return;
    eliminateSingletonColumn(ctx, pd, i, r, c, a);
}

}  // namespace

// Counts the entries of each column over the rows and variables still present, and keeps row,
// coefficient and objective term of those with exactly one. The counts go into the caller's array,
// whose old contents are overwritten. Stored zeros count as entries too.
SingletonScan::SingletonScan(TX_context* ctx, PresolveData* pd, int32_t* colCounts)
    : counts(colCounts),
      rowOf(ctx, countOf(ctx->app_n)),
      coef(ctx, countOf(ctx->app_n)),
      objCoef(ctx, countOf(ctx->app_n)) {
    const int32_t n = ctx->app_n;
    std::fill(counts, counts + n, 0);
    std::fill(rowOf.data(), rowOf.data() + n, -1);
    const SparseRowStore* store = pd->rowStore;
    for (int32_t r = 0; r < ctx->app_m; ++r) {
        if (ctx->removedCon[r]) continue;
        for (int64_t p = rowStart(store, r); p < rowEnd(store, r); ++p) {
            const int32_t k = store->indices[p];
            if (ctx->removedVar[k]) continue;
            const size_t at = static_cast<size_t>(k);
            // The first entry is noted and a second one cancels it. From then on the count stays
            // above 1, so further entries leave the row at -1.
            if (++counts[k] == 1) {
                rowOf[at] = r;
                coef[at] = store->values[p];
                objCoef[at] = pd->objCoef[k];
            } else {
                rowOf[at] = -1;
                coef[at] = 0.0;
                objCoef[at] = 0.0;
            }
        }
    }
}

SingletonColRecord* allocSingletonColRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<SingletonColRecord>(ctx, count);
}

void freeSingletonColRecords(PresolveData* pd) {
    if (!pd->singletonColRecords) return;
    // Records beyond the count were never given positions: zero-filled.
    for (int32_t k = 0; k < pd->nSingletonVars; ++k) freeArray(&pd->singletonColRecords[k].jacPositions);
    freeArray(&pd->singletonColRecords);
}

// Counts candidates on the full Jacobian structure, before looking at any removal. An empty column
// counts whether linear or not, a column with one entry only if it is linear. A mixed-integer
// problem gives 0.
int32_t presolveCountSingletonVars(TX_context* ctx, PresolveData*) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (dbg) printMessage(ctx, "  ->Entering presolveCountSingletonVars...\n");
    if (ctx->isMip) return 0;
    const int32_t n = ctx->app_n;
    TrackedArray<int32_t> entries(ctx, countOf(n));
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) ++entries[static_cast<size_t>(ctx->jacIndexVars[e])];
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = entries[static_cast<size_t>(j)];
        if (k == 0 || (k == 1 && isLinearVariable(ctx, j))) ++count;
    }
    if (count > 0 && dbg) printMessage(ctx, "numSingletonVars=%d\n", count);
    return count;
}

// Runs the doubleton rows first and then visits each column once: empty ones are fixed, those with
// one entry are tried for elimination. Without a record array nothing happens, not even the
// fixing. A negative return code ends the pass at once.
int presolveSingletonVars(TX_context* ctx, PresolveData* pd, int32_t pass, const int32_t* coneMarks,
                          int32_t* colCounts) {
    if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "  ->Entering presolveSingletonVars...\n");
    if (!pd->singletonColRecords) return 0;
    PresolveTimer timer(ctx, kTimerPresolveSingletonVars);
    if (!anyLinearVariable(ctx)) return 0;
    const int32_t n = ctx->app_n;
    SingletonScan scan(ctx, pd, colCounts);
    if (int rc = presolveDoubletonCons(ctx, pd, pass, coneMarks, scan); rc < 0) return rc;
    TrackedArray<int32_t> marks(ctx, countOf(n));
    // This loop does not update colCounts, so a column that loses its only row to an elimination
    // is not treated as empty later in the same loop.
    for (int32_t i = 0; i < n; ++i) {
        if (coneMarks && coneMarks[i]) continue;
        if (colCounts[i] == 0) {
            if (ctx->removedVar[i] || !isLinearVariable(ctx, i) || inComplementarityPair(ctx, i)) continue;
            if (int rc = fixEmptyColumn(ctx, pd, i); rc < 0) return rc;
        } else if (colCounts[i] == 1) {
            const int32_t r = scan.rowOf[static_cast<size_t>(i)];
            // rewriteRow of the simple substitution, for one, sets rowUsed for the rows it
            // changes; a marked row is not used to eliminate a column here.
            if (r < 0 || pd->rowUsed[r]) continue;
            presolveSingletonColumn(ctx, pd, i, r, scan.coef[static_cast<size_t>(i)], marks.data());
        }
    }
    return 0;
}

// Gives each eliminated variable's record the positions of its column's entries in the full
// Jacobian. One pass over the entries finds the sizes and a second one fills the lists. Example:
// entries at 3 and 8 give a list of length 2 holding 3, 8, in ascending order.
void presolveFinalizeSingletonVars(TX_context* ctx, PresolveData* pd) {
    if (ctx->options.presolve_dbg >= 2) printMessage(ctx, "Entering presolveFinalizeSingletonVars...\n");
    const int32_t n = ctx->app_n;
    // The position list of the record that eliminated each variable (none:
    // null), whichever of the three eliminations it was.
    struct PositionList {
        // Both point into the record itself, so the filling below updates it directly; the record
        // arrays must not move meanwhile.
        int32_t* count;
        int64_t** positions;
    };
    TrackedArray<PositionList> listOf(ctx, countOf(n));
    // A record is used only if its variable is still removed, and by the same kind of reduction.
    const auto own = [&](int32_t var, int32_t kind, int32_t& count, int64_t*& positions) {
        if (ctx->removedVar[var] && ctx->varRemovalKind[var] == kind)
            listOf[static_cast<size_t>(var)] = PositionList{&count, &positions};
    };
    if (pd->singletonColRecords)
        for (int32_t k = 0; k < pd->nSingletonVars; ++k) {
            SingletonColRecord& rec = pd->singletonColRecords[k];
            own(rec.var, kVarSingletonCol, rec.jacCount, rec.jacPositions);
        }
    if (pd->simpleSubstRecords)
        for (int32_t k = 0; k < pd->nSimpleSubst; ++k) {
            SimpleSubstRecord& rec = pd->simpleSubstRecords[k];
            own(rec.elimVar, kVarSimpleSubst, rec.jacCount, rec.jacPositions);
        }
    if (pd->naryRecords)
        for (int32_t k = 0; k < pd->nNarySubst; ++k) {
            NarySubstRecord& rec = pd->naryRecords[k];
            own(rec.rowEntries->indices[rec.position], kVarNarySubst, rec.jacCount, rec.jacPositions);
        }
    TrackedArray<int32_t> entries(ctx, countOf(n));
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) ++entries[static_cast<size_t>(ctx->jacIndexVars[e])];
    for (int32_t j = 0; j < n; ++j) {
        const PositionList& list = listOf[static_cast<size_t>(j)];
        if (!list.count) continue;
        // The length is the column's full entry count. The record's count restarts at zero because
        // the last loop uses it as the write position.
        resizeInt64Array(ctx, list.positions, entries[static_cast<size_t>(j)]);
        *list.count = 0;
    }
    for (int64_t e = 0; e < ctx->app_nnzJ; ++e) {
        const PositionList& list = listOf[static_cast<size_t>(ctx->jacIndexVars[e])];
        if (list.count) (*list.positions)[(*list.count)++] = e;
    }
}

void impliedLowerFromRow(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double a, int32_t* marks,
                         double* out) {
    // With a = 0 the output stays untouched, so the caller must set it beforehand, as impliedSide
    // does.
    if (a == 0.0) return;
    *out = impliedFromRow(ctx, pd, var, row, a, marks, false);
}

void impliedUpperFromRow(TX_context* ctx, PresolveData* pd, int32_t var, int32_t row, double a, int32_t* marks,
                         double* out) {
    if (a == 0.0) return;
    *out = impliedFromRow(ctx, pd, var, row, a, marks, true);
}

// ---------------------------------------------------------------- post-solve

void pSingVar(TX_context* ctx, PresolveData* pd, const SingletonColRecord& rec, double* residual, double* lambda) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    if (dbg)
        printMessage(ctx, "  ->pSingVar: cIndex=%d, xIndex=%d xObjCoef=%e, xJacCoef=%e\n", rec.row, rec.var,
                     rec.objCoef, rec.coef);
    // recoverRowMultiplier clears removedVar, so the row's multiplier is recovered once. No list
    // of other rows is passed because the column had its single entry in this row. The doubleton
    // part below follows independently of this test.
    if (ctx->removedVar[rec.var] && ctx->varRemovalKind[rec.var] == kVarSingletonCol)
        recoverRowMultiplier(ctx, residual, lambda, rec.row, rec.var, rec.objCoef, rec.coef, nullptr);
    if (rec.doubletonIndex < 0 || !pd->doubletonRecords) return;
    const DoubletonRecord& d = pd->doubletonRecords[rec.doubletonIndex];
    if (dbg)
        printMessage(ctx, "->pDoubleton: cIndex=%d, xIndexSing=%d xIndexOther=%d, bndInfo=%d\n", d.row, d.singletonVar,
                     d.otherVar, d.bndInfo);
    pDoubleton(ctx, residual, lambda, d, rec.coef);
}

// Chooses the row's multiplier so that the stationarity condition of var holds: c + a lambda_row +
// sum v_k lambda_k = 0. Example: c = 4, a = 2 and one other entry 3 with multiplier 1 give (-4 -
// 3) / 2 = -3.5. The multipliers of the other rows must already be in place, and a must be
// nonzero.
void recoverRowMultiplier(TX_context* ctx, double* residual, double* lambda, int32_t row, int32_t var, double c,
                          double a, const IndexValueList* others) {
    const int32_t m = ctx->app_m;
    // Bound multipliers follow the m row multipliers. The one of var is taken out of the residual
    // before it is cleared, so that the two stay consistent.
    residual[var] -= lambda[m + var];
    lambda[m + var] = 0.0;
    double s = -c;
    if (others)
        for (int32_t k = 0; k < others->count; ++k) s -= others->values[k] * lambda[others->indices[k]];
    // The row's old contribution has to leave the residual while lambda[row] still holds the old
    // value; the same loop after the assignment adds the new one. Without Jacobian values only the
    // multiplier is set.
    if (ctx->jacValues) {
        for (int64_t e = ctx->jacRowStarts[row]; e < ctx->jacRowStarts[row + 1]; ++e)
            residual[ctx->jacIndexVars[e]] -= lambda[row] * ctx->jacValues[e];
    }
    lambda[row] = s / a;
    if (ctx->jacValues) {
        for (int64_t e = ctx->jacRowStarts[row]; e < ctx->jacRowStarts[row + 1]; ++e)
            residual[ctx->jacIndexVars[e]] += lambda[row] * ctx->jacValues[e];
    }
    // The variable counts as present again for the post-solve steps that follow.
    ctx->removedVar[var] = 0;
}
