/*
 * Decides whether and through which variable an equality row can serve a substitution, and gathers
 * the entries and values that step needs. Row activity bounds are kept in pd->rowActivity and
 * reused: each linear row in a variable's column turns its activity into an implied bound, those
 * bounds settle whether the variable is implied free, and chooseSubstitutionVar combines that
 * answer with fill-in, integrality and pivot stability. The activities are shared state, so after
 * a change to a row or to the working bounds they must be refreshed before the next implied-bound
 * test. The merge loops rely on ascending indices in the stores and in vars.
 */
#include "presolve/substitution_support.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/bound_kinds.h"
#include "core/error_measures.h"
#include "core/memory.h"
#include "core/vector_kernels.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"

namespace {

// Limit on the magnitude of a pivot and of what it multiplies.
constexpr double kStabilityLimit = 1e8;

bool isLinearRow(const TX_context* ctx, int32_t row) { return ctx->conType[row] == 1; }

// Sum over the row without `excluded`: sign +1 is the smallest activity,
// -1 the largest.
double activityExcluding(const TX_context* ctx, int32_t row, int32_t excluded, const double* lo, const double* up,
                         const SparseRowStore* store, int32_t* marks, int32_t* singleInf, int sign) {
    // Both a bound and the running sum are measured against this range; a sum that reaches it
    // counts as infinite.
    const double b = ctx->options.bndrange;
    double sum = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    bool infinite = false;
    int32_t infinites = 0;
    int32_t single = -1;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        // The excluded variable is skipped before its mark is touched, so that mark keeps whatever
        // the caller had there.
        if (k == excluded) continue;
        const double a = store->values[p];
        if (marks) marks[k] = 0;
        if (a == 0.0) continue;
        // The smallest activity takes the lower bound of a positive term.
        const bool useLower = (a > 0.0) == (sign > 0);
        // For 2x - 3y with x in [1, 4] and y in [0, 5], the smallest activity takes x at 1 (mark
        // 1) and y at 5 (mark 2), giving 2 - 15 = -13. The mark is set before the finiteness test,
        // so a variable with an infinite bound is marked as well.
        if (marks) marks[k] = useLower ? 1 : 2;
        const double bound = useLower ? lo[k] : up[k];
        if (!isFiniteBound(ctx, bound)) {
            // The first infinite term records its variable; a second one resets it to -1, and
            // later ones keep it there.
            single = infinites++ == 0 ? k : -1;
            infinite = true;
            continue;
        }
        // The sum no longer matters once the result is infinite, but the loop runs on because the
        // marks and the count of infinite terms must cover the whole row.
        if (infinite) continue;
        sum += a * bound;
        // Reaching the range is final: later terms of the opposite sign do not bring the sum back.
        // If no single bound was infinite, the result is infinite while the single variable stays
        // -1.
        if (sign * sum <= -b) infinite = true;
    }
    // With an excluded variable the count would describe a shortened row, so the output is left
    // untouched in that case.
    if (singleInf && excluded < 0) *singleInf = single;
    if (infinite) return sign > 0 ? -DBL_MAX : DBL_MAX;
    return sum;
}

RowActivityBounds rowActivityBounds(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    // The linear entries alone do not bound a row that is not linear, so it gets the widest pair
    // and yields no implied bound.
    if (!isLinearRow(ctx, row)) return RowActivityBounds{-DBL_MAX, DBL_MAX, -1, -1};
    RowActivityBounds r{};
    // Excluding nothing (-1) is what makes the call report the single infinite variable, which
    // activityWithout needs later.
    r.minAct = minActivityExcluding(ctx, row, -1, ctx->workVarLo, ctx->workVarUp, pd->rowStore, nullptr, &r.minInfVar);
    r.maxAct = maxActivityExcluding(ctx, row, -1, ctx->workVarLo, ctx->workVarUp, pd->rowStore, nullptr, &r.maxInfVar);
    return r;
}

// The activity of row d without var (coefficient e), from the row's bounds:
// sign +1 the smallest, -1 the largest; infinite when it stays unbounded.
double activityWithout(TX_context* ctx, PresolveData* pd, int32_t d, int32_t var, double e, int sign) {
    // The stored bounds must match the current working bounds: the shortcut below subtracts the
    // term of var at today's bound, and a stale total would leave a wrong remainder.
    const RowActivityBounds& act = pd->rowActivity[d];
    const double total = sign > 0 ? act.minAct : act.maxAct;
    const int32_t single = sign > 0 ? act.minInfVar : act.maxInfVar;
    // A finite total means every nonzero term had a finite bound, so taking out one term is enough
    // and the row need not be walked. For 2x + y with x in [1, 4] and y in [3, 5], the smallest
    // activity is 5, and without x it is 5 - 2 * 1 = 3.
    if (isFiniteBound(ctx, total)) {
        const bool useLower = (e > 0.0) == (sign > 0);
        return total - e * (useLower ? ctx->workVarLo[var] : ctx->workVarUp[var]);
    }
    // Unless var is the only infinite term, something else keeps the rest unbounded. When it is
    // the only one, there is no finite total to subtract from, so the row is summed again without
    // it.
    if (single != var) return sign > 0 ? -DBL_MAX : DBL_MAX;
    return sign > 0 ? minActivityExcluding(ctx, d, var, ctx->workVarLo, ctx->workVarUp, pd->rowStore, nullptr, nullptr)
                    : maxActivityExcluding(ctx, d, var, ctx->workVarLo, ctx->workVarUp, pd->rowStore, nullptr, nullptr);
}

// A row of -1 means the bound is still the starting range and no row gave it.
struct ImpliedBounds {
    double lower;
    double upper;
    int32_t lowerRow = -1;
    int32_t lowerSide = 0;
    int32_t upperRow = -1;
    int32_t upperSide = 0;
};

// The bounds the variable's linear rows imply through their activities;
// only a strictly tighter bound replaces the one so far.
ImpliedBounds impliedBounds(TX_context* ctx, PresolveData* pd, int32_t var) {
    if (!pd->rowActivity) computeRowActivityBounds(ctx, pd);
    const double b = ctx->options.bndrange;
    ImpliedBounds ib{-b, b};
    const SparseRowStore* column = pd->columnView;
    // The strict comparison means that of two rows implying the same bound, the one met first in
    // the column is recorded.
    const auto offer = [&](double l, bool upper, int32_t row, int32_t side) {
        if (upper && l < ib.upper) {
            ib.upper = l;
            ib.upperRow = row;
            ib.upperSide = side;
        } else if (!upper && l > ib.lower) {
            ib.lower = l;
            ib.lowerRow = row;
            ib.lowerSide = side;
        }
    };
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var); ++p) {
        const int32_t d = column->indices[p];
        const double e = column->values[p];
        // A zero coefficient must be skipped here because the bounds below divide by it.
        if (ctx->removedCon[d] || !isLinearRow(ctx, d) || e == 0.0) continue;
        if (isFiniteBound(ctx, ctx->presolveConUp[d])) {
            const double h = activityWithout(ctx, pd, d, var, e, 1);
            // For 2x + y <= 10 with y in [1, 4], the rest is at least 1, so x <= (10 - 1) / 2 =
            // 4.5. With -2x + y <= 10 the division flips the inequality and gives x >= -4.5, hence
            // the test on the sign of e.
            if (isFiniteBound(ctx, h)) offer((ctx->presolveConUp[d] - h) / e, e > 0.0, d, -1);
        }
        if (isFiniteBound(ctx, ctx->presolveConLo[d])) {
            const double h = activityWithout(ctx, pd, d, var, e, -1);
            // The row's lower side pairs with the largest rest: 2x + y >= 10 with y at most 4
            // gives x >= (10 - 4) / 2 = 3.
            if (isFiniteBound(ctx, h)) offer((ctx->presolveConLo[d] - h) / e, e < 0.0, d, 1);
        }
    }
    return ib;
}

int32_t columnLength(const TX_context* ctx, const SparseRowStore* column, int32_t var) {
    int32_t count = 0;
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var); ++p)
        if (!ctx->removedCon[column->indices[p]]) ++count;
    return count;
}

// Variables of vars (sorted) other than skipped and still in the problem that
// row h of the row store lacks.
int32_t missingFromRow(const TX_context* ctx, const SparseRowStore* store, int32_t h, int32_t skipped, int32_t count,
                       const int32_t* vars) {
    int32_t missing = 0;
    // The position in the row is not reset between variables, so one pass serves the whole list;
    // this works only while both sequences ascend. For vars 1, 3, 5 with 3 skipped and a row
    // holding 3 and 5, only 1 is missing and the result is 1.
    int64_t p = rowStart(store, h);
    const int64_t end = rowEnd(store, h);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t v = vars[k];
        if (v == skipped || ctx->removedVar[v]) continue;
        while (p < end && store->indices[p] < v) ++p;
        if (p == end || store->indices[p] != v) ++missing;
    }
    return missing;
}

// Entries the elimination of var through row adds to var's other rows;
// stops counting once above limit.
int64_t fillinOf(const TX_context* ctx, const PresolveData* pd, int32_t row, int32_t var, int32_t count,
                 const int32_t* vars, const SparseRowStore* column, int64_t limit) {
    int64_t total = 0;
    // A result above limit only tells that the limit was passed, since the remaining rows are not
    // counted.
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var) && total <= limit; ++p) {
        const int32_t h = column->indices[p];
        if (h == row || ctx->removedCon[h]) continue;
        total += missingFromRow(ctx, pd->rowStore, h, var, count, vars);
    }
    return total;
}

double largestOtherCoef(int32_t count, const int32_t* vars, const double* coefs, int32_t var) {
    double r = 0.0;
    for (int32_t k = 0; k < count; ++k)
        if (vars[k] != var) r = std::max(r, std::fabs(coefs[k]));
    return r;
}

// Leaves out the pivot row and removed rows, as elimination changes neither.
double largestColumnCoef(const TX_context* ctx, const SparseRowStore* column, int32_t var, int32_t row) {
    double c = 0.0;
    for (int64_t p = rowStart(column, var); p < rowEnd(column, var); ++p) {
        const int32_t h = column->indices[p];
        if (h != row && !ctx->removedCon[h]) c = std::max(c, std::fabs(column->values[p]));
    }
    return c;
}

}  // namespace

// ---------------------------------------------------------------- activity bounds

double minActivityExcluding(const TX_context* ctx, int32_t row, int32_t excluded, const double* lo, const double* up,
                            const SparseRowStore* store, int32_t* marks, int32_t* singleInf) {
    return activityExcluding(ctx, row, excluded, lo, up, store, marks, singleInf, 1);
}

double maxActivityExcluding(const TX_context* ctx, int32_t row, int32_t excluded, const double* lo, const double* up,
                            const SparseRowStore* store, int32_t* marks, int32_t* singleInf) {
    return activityExcluding(ctx, row, excluded, lo, up, store, marks, singleInf, -1);
}

void computeRowActivityBounds(TX_context* ctx, PresolveData* pd) {
    const int32_t m = ctx->app_m;
    // The array is allocated once for all app_m rows; later calls refill it in place.
    if (!pd->rowActivity)
        resizeByteArray(ctx, &pd->rowActivity, checkedSizeProduct(ctx, countOf(m), sizeof(RowActivityBounds)));
    for (int32_t r = 0; r < m; ++r) pd->rowActivity[r] = rowActivityBounds(ctx, pd, r);
}

void updateRowActivityBounds(TX_context* ctx, PresolveData* pd, int32_t row) {
    // One row cannot be refreshed in an array that does not exist yet, so the first call computes
    // them all.
    if (!pd->rowActivity) {
        computeRowActivityBounds(ctx, pd);
        return;
    }
    pd->rowActivity[row] = rowActivityBounds(ctx, pd, row);
}

int isImpliedFree(TX_context* ctx, PresolveData* pd, int32_t var) {
    const double L = ctx->presolveVarLo[var];
    const double U = ctx->presolveVarUp[var];
    const bool finiteL = isFiniteBound(ctx, L);
    const bool finiteU = isFiniteBound(ctx, U);
    if (!finiteL && !finiteU) return 1;
    const ImpliedBounds ib = impliedBounds(ctx, pd, var);
    // An implied bound equal to the variable's own bound is enough. If no row implies a side, its
    // value is still the end of the range, which fails against a finite bound inside that range.
    if ((finiteL && ib.lower < L) || (finiteU && ib.upper > U)) return 0;
    return 1;
}

void impliedBoundsWithRows(TX_context* ctx, PresolveData* pd, int32_t var, double* lower, double* upper,
                           int32_t* lowerRow, int32_t* lowerSide, int32_t* upperRow, int32_t* upperSide) {
    const ImpliedBounds ib = impliedBounds(ctx, pd, var);
    *lower = ib.lower;
    *upper = ib.upper;
    *lowerRow = ib.lowerRow;
    *lowerSide = ib.lowerSide;
    *upperRow = ib.upperRow;
    *upperSide = ib.upperSide;
}

// ---------------------------------------------------------------- substitution choice

int32_t chooseSubstitutionVar(TX_context* ctx, PresolveData* pd, int32_t row, int32_t count, const int32_t* vars,
                              const double* coefs, const SparseRowStore* columnView, bool needImpliedFree,
                              bool checkFillin, int32_t* notImpliedFree) {
    if (count <= 0) {
        ++pd->nNoImpliedFree;
        return -1;
    }
    const int64_t limit = ctx->options.presolveop_substitution_fillin;
    // Takes a position in vars, not a variable index.
    const auto fits = [&](int32_t k) {
        return !checkFillin || fillinOf(ctx, pd, row, vars[k], count, vars, columnView, limit) <= limit;
    };
    bool someImpliedFree = false;
    int32_t best = -1;
    // The first pass stops at the first candidate that qualifies; the second pass compares only
    // later positions with it.
    for (int32_t k = 0; k < count && best < 0; ++k) {
        const int32_t v = vars[k];
        if (needImpliedFree) {
            if (notImpliedFree && notImpliedFree[v] == 1) continue;
            if (!isImpliedFree(ctx, pd, v)) {
                if (notImpliedFree) notImpliedFree[v] = 1;
                continue;
            }
        }
        // Also set when implied freeness is not asked for, so a failure is then counted as too
        // much fill-in.
        someImpliedFree = true;
        if (fits(k)) best = k;
    }
    if (best < 0) {
        if (someImpliedFree)
            ++pd->nTooLargeFillin;
        else
            ++pd->nNoImpliedFree;
        return -1;
    }
    for (int32_t k = best + 1; k < count; ++k) {
        const int32_t v = vars[k];
        const int32_t w = vars[best];
        if (needImpliedFree && !isImpliedFree(ctx, pd, v)) continue;
        if (!fits(k)) continue;
        const bool intV = isIntegerVariable(ctx, v);
        const bool intW = isIntegerVariable(ctx, w);
        if (intV != intW) {
            // A continuous variable beats an integer one: an integer variable written in terms of
            // continuous ones would lose its integrality requirement.
            if (intW) best = k;
            continue;
        }
        if (intV) {
            const double a = std::fabs(coefs[k]);
            const double bw = std::fabs(coefs[best]);
            if (a != bw) {
                // Among integers the smaller coefficient wins. In 2i + j = 7, j = 7 - 2i is
                // integral for every integer i, whereas i = (7 - j) / 2 is not for every integer
                // j.
                if (a < bw) best = k;
                continue;
            }
        } else {
            const bool stableV = substitutionStable(ctx, row, count, vars, coefs, v, coefs[k], columnView) != 0;
            const bool stableW = substitutionStable(ctx, row, count, vars, coefs, w, coefs[best], columnView) != 0;
            // Stability outranks column length, so a stable pivot wins even if its column is
            // longer.
            if (stableV != stableW) {
                if (stableV) best = k;
                continue;
            }
        }
        const int32_t lenV = columnLength(ctx, columnView, v);
        const int32_t lenW = columnLength(ctx, columnView, w);
        // A shorter active column means fewer rows to rewrite; at equal length a variable absent
        // from the objective wins, and a full tie keeps the earlier position.
        if (lenV < lenW || (lenV == lenW && pd->objCoef[w] != 0.0 && pd->objCoef[v] == 0.0)) best = k;
    }
    return best;
}

int substitutionStable(TX_context* ctx, int32_t row, int32_t count, const int32_t* vars, const double* coefs,
                       int32_t var, double coef, const SparseRowStore* columnView) {
    const double a = std::fabs(coef);
    if (a > kStabilityLimit) return 0;
    const double R = largestOtherCoef(count, vars, coefs, var);
    const double C = largestColumnCoef(ctx, columnView, var, row);
    // Eliminating the variable adds products of up to R * C / a to other rows. With R = 1e5, C =
    // 1e4 and a = 1 that is 1e9, above the limit, although each factor alone passes.
    if (R > kStabilityLimit || C > kStabilityLimit || R * C / a > kStabilityLimit) return 0;
    const double tol = ctx->options.presolveop_substitution_tol;
    // Being large enough relative to either the row or the column is sufficient.
    return a >= R * tol || a >= C * tol ? 1 : 0;
}

int columnFillinFits(TX_context* ctx, PresolveData* pd, int32_t row, int32_t kept, int32_t eliminated,
                     const SparseRowStore* columnView, bool request) {
    int32_t missing = 0;
    // Merges the two columns by ascending row index. If the eliminated variable is in rows 0, 2
    // and 5 with pivot row 0, and the kept one in 0 and 5, only row 2 needs a new entry.
    int64_t q = rowStart(columnView, kept);
    const int64_t qEnd = rowEnd(columnView, kept);
    for (int64_t p = rowStart(columnView, eliminated); p < rowEnd(columnView, eliminated); ++p) {
        const int32_t h = columnView->indices[p];
        if (h == row || ctx->removedCon[h]) continue;
        while (q < qEnd && columnView->indices[q] < h) ++q;
        if (q == qEnd || columnView->indices[q] != h) ++missing;
    }
    if (rowFreeRoom(columnView, kept) >= missing) return 1;
    if (request) requestColumnRoom(ctx, pd, kept, missing);
    // The answer is 0 even when room was just requested, so the caller must not substitute on this
    // call.
    return 0;
}

int rowFillinFits(TX_context* ctx, PresolveData* pd, int32_t row, int32_t eliminated, int32_t count,
                  const int32_t* vars, bool request) {
    const SparseRowStore* column = pd->columnView;
    const int64_t limit = ctx->options.presolveop_substitution_fillin;
    int64_t total = 0;
    bool roomShort = false;
    for (int64_t p = rowStart(column, eliminated); p < rowEnd(column, eliminated); ++p) {
        const int32_t h = column->indices[p];
        if (h == row || ctx->removedCon[h]) continue;
        const int32_t b = missingFromRow(ctx, pd->rowStore, h, eliminated, count, vars);
        // The loop goes on after a short row so that one call can ask for room in several rows.
        if (request && rowFreeRoom(pd->rowStore, h) < b) {
            requestRowRoom(ctx, pd, h, b);
            roomShort = true;
        }
        total += b;
        // With a limit of 10, rows adding 6 and then 5 entries reach 11 and end the check;
        // requests made before that point are not withdrawn here.
        if (total > limit) return 0;
    }
    return roomShort ? 0 : 1;
}

bool isSubstitutionEquality(const TX_context* ctx, int32_t row) {
    if (ctx->removedCon[row] || !isLinearRow(ctx, row)) return false;
    // Without bound kinds no row qualifies.
    if (!ctx->conBoundKinds || ctx->conBoundKinds[row] != kBoundFixed) return false;
    // A side presolve dropped (or moved) leaves no equality to substitute with.
    return relNearlyEqual(ctx->presolveConLo[row], ctx->presolveConUp[row], kPresolveExactTol) != 0;
}

bool isSubstitutionVar(const TX_context* ctx, int32_t var) {
    return isLinearVariable(ctx, var) && !inComplementarityPair(ctx, var);
}

bool storeGrowthRequested(const PresolveData* pd) { return pd->rowGrowth || pd->columnGrowth; }

// ---------------------------------------------------------------- entry lists

int32_t countActiveRowEntries(const TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t excluded) {
    int32_t count = 0;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t var = store->indices[p];
        if (var != excluded && !ctx->removedVar[var]) ++count;
    }
    return count;
}

OwnedIndexValueList collectRowEntries(TX_context* ctx, const SparseRowStore* store, int32_t row, int32_t excluded) {
    // Sizing the list relies on the count and the gathering applying the same filter: removed
    // variables and `excluded` are left out of both.
    OwnedIndexValueList list(newIndexValueList(ctx, countActiveRowEntries(ctx, store, row, excluded)));
    gatherRowEntries(ctx, store, row, list.get(), ctx->removedVar, excluded);
    return list;
}

// Same scheme as collectRowEntries, with the roles swapped: the indices are rows, so removedCon is
// the filter.
OwnedIndexValueList collectColumnEntries(TX_context* ctx, const SparseRowStore* columnView, int32_t var,
                                         int32_t excluded) {
    int32_t count = 0;
    for (int64_t p = rowStart(columnView, var); p < rowEnd(columnView, var); ++p) {
        const int32_t h = columnView->indices[p];
        if (h != excluded && !ctx->removedCon[h]) ++count;
    }
    OwnedIndexValueList list(newIndexValueList(ctx, count));
    gatherRowEntries(ctx, columnView, var, list.get(), ctx->removedCon, excluded);
    return list;
}

// ---------------------------------------------------------------- the current point

double rowActivityAtPoint(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    const SparseRowStore* store = pd->rowStore;
    double value = ctx->conConstants ? ctx->conConstants[row] : 0.0;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        if (!ctx->removedVar[k]) {
            value += store->values[p] * ctx->app_x[k];
            continue;
        }
        const int32_t kind = ctx->varRemovalKind[k];
        // With constant 1 and row 2x + 3y, x active at 4 and y fixed at 2, the value is 1 + 8 + 6
        // = 15. Variables removed in other ways add nothing.
        if (kind >= kVarFixedByBounds && kind <= kVarFixedByForcing) value += store->values[p] * ctx->presolveVarLo[k];
    }
    return value;
}

bool startPointForbidsRow(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    if (ctx->noInitX != 0 || !ctx->initXGiven || ctx->effectivePresolveInitpt != 0) return false;
    const SparseRowStore* store = pd->rowStore;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
        const int32_t k = store->indices[p];
        // One active variable without a given start value is enough to let the row be used.
        if (!ctx->removedVar[k] && !ctx->initXGiven[k]) return false;
    }
    // Comparing with the lower side alone suffices for an equality, whose two sides agree.
    return std::fabs(rowActivityAtPoint(ctx, pd, row) - ctx->presolveConLo[row]) > conFeasTol(ctx, row);
}
