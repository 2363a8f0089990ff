// Shifted row sides and the grouping of parallel linear rows.
#include "presolve/parallel_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/bound_kinds.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/owned.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/row_store.h"

namespace {

// A coefficient at or below this in magnitude proves no proportionality.
constexpr double kSmallCoef = 1e-6;
// Normalised values closer than this are the same value.
constexpr double kSameValue = 1e-10;

// The test is strict, so a coefficient of exactly 1e-6 does not count, and NaN fails it too.
// groupParallelRows asks it before it compares quotients.
bool counts(double coef) { return std::fabs(coef) > kSmallCoef; }

// An upper limit for the transposed copy: entries of removed variables and of rows that are no
// candidates are counted too, so entryCand and entryCoef have room for whatever the constructor
// writes.
int64_t storedEntries(const PresolveData* pd) {
    const SparseRowStore* store = pd->rowStore;
    int64_t total = 0;
    for (int32_t r = 0; r < store->nRows; ++r) total += rowLength(store, r);
    return total;
}

// The current bound kind and the side type found by prepareRowSides must both fit. A row with two
// different finite sides has side type kRowSideNone and is refused in either mode.
bool candidateRow(const TX_context* ctx, int32_t i, int32_t side, bool equalities) {
    if (!ctx->conBoundKinds || ctx->conType[i] != 1 || ctx->removedCon[i]) return false;
    const int32_t kind = ctx->conBoundKinds[i];
    // Rows are compared by the sides they have now: a side presolve dropped
    // leaves nothing to compare.
    if (equalities) return kind == kBoundFixed && side == kRowSideEqual;
    return (kind == kBoundLowerOnly || kind == kBoundUpperOnly) && (side == kRowSideLower || side == kRowSideUpper);
}

// The side a row of this type bounds its normalised form with.
double sideValue(ParallelRows& rows, int32_t cand) {
    const int32_t con = rows.candCon.data()[cand];
    // An equality row takes the U branch; its two sides agree to rounding, so either would do.
    return rows.sides.data()[con] == kRowSideLower ? rows.L.data()[con] : rows.U.data()[con];
}

}  // namespace

// The side type is decided on the unshifted sides and only finite sides are shifted, so an
// infinite side keeps its value. If the constant and the fixed terms of a row <= 10 sum to 6, its
// U becomes 4. A removed row keeps its unshifted sides and type kRowSideNone.
void prepareRowSides(TX_context* ctx, PresolveData* pd, double* U, double* L, int32_t* types) {
    const double b = ctx->options.bndrange;
    for (int32_t i = 0; i < ctx->app_m; ++i) {
        U[i] = ctx->presolveConUp[i];
        L[i] = ctx->presolveConLo[i];
        types[i] = kRowSideNone;
        if (ctx->removedCon[i]) continue;
        int32_t type = kRowSideNone;
        // A finite U with a finite L that differs from it leaves the type at kRowSideNone.
        if (U[i] < b) {
            if (L[i] <= -b)
                type = kRowSideUpper;
            else if (relNearlyEqual(L[i], U[i], 0x1p-52))
                type = kRowSideEqual;
        }
        if (L[i] > -b && U[i] >= b) type = kRowSideLower;
        types[i] = type;
        // The constant and the fixed variables' terms move to the sides.
        const double shift = fixedRowActivity(ctx, pd, i);
        if (U[i] < b) U[i] -= shift;
        if (L[i] > -b) L[i] -= shift;
    }
}

double firstRemainingCoef(const TX_context* ctx, const PresolveData* pd, int32_t row) {
    const SparseRowStore* store = pd->rowStore;
    for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p)
        if (!ctx->removedVar[store->indices[p]]) return store->values[p];
    return 0.0;
}

// Arrays are sized for the worst case, every row a candidate and every variable a column, because
// both numbers are known only after the scans below.
ParallelRows::ParallelRows(TX_context* ctx, PresolveData* pd, bool equalities)
    : U(ctx, countOf(ctx->app_m)),
      L(ctx, countOf(ctx->app_m)),
      sides(ctx, countOf(ctx->app_m)),
      candCon(ctx, countOf(ctx->app_m)),
      conCand(ctx, countOf(ctx->app_m)),
      colStarts(ctx, countOf(static_cast<int64_t>(ctx->app_n) + 1)),
      entryCand(ctx, countOf(storedEntries(pd))),
      entryCoef(ctx, countOf(storedEntries(pd))) {
    const int32_t m = ctx->app_m;
    const int32_t n = ctx->app_n;
    const SparseRowStore* store = pd->rowStore;
    prepareRowSides(ctx, pd, U.data(), L.data(), sides.data());
    int32_t* toCand = conCand.data();
    int32_t* toCon = candCon.data();
    for (int32_t i = 0; i < m; ++i) {
        toCand[i] = -1;
        if (!candidateRow(ctx, i, sides.data()[i], equalities)) continue;
        toCand[i] = candidates;
        toCon[candidates++] = i;
    }
    // With fewer than two candidates there is nothing to compare. columns stays 0, so
    // groupParallelRows skips its column phase and gives a lone candidate -1.
    if (candidates < 2) return;

    // Columns in order of first occurrence, counted into starts[c + 1].
    TrackedArray<int32_t> colOfVarArray(ctx, countOf(n));
    int32_t* colOfVar = colOfVarArray.data();
    int64_t* starts = colStarts.data();
    std::fill(colOfVar, colOfVar + n, -1);
    for (int32_t c = 0; c < candidates; ++c) {
        const int32_t row = toCon[c];
        for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
            const int32_t var = store->indices[p];
            if (ctx->removedVar[var]) continue;
            if (colOfVar[var] < 0) colOfVar[var] = columns++;
            ++starts[colOfVar[var] + 1];
        }
    }
    // Running sums turn the counts into start positions: columns with 2, 1 and 3 entries give
    // starts 0, 2, 3, 6.
    for (int32_t c = 0; c < columns; ++c) starts[c + 1] += starts[c];
    TrackedArray<int64_t> nextArray(ctx, countOf(columns));
    int64_t* next = nextArray.data();
    // The fill advances a copy of the starts, since colStarts must still mark the column limits
    // afterwards.
    std::copy(starts, starts + columns, next);
    // This pass must skip the same entries as the counting pass, or columns would run into each
    // other. Going through candidates in ascending order sorts each column by candidate, which the
    // forward searches in groupParallelRows need.
    for (int32_t c = 0; c < candidates; ++c) {
        const int32_t row = toCon[c];
        for (int64_t p = rowStart(store, row); p < rowEnd(store, row); ++p) {
            const int32_t var = store->indices[p];
            if (ctx->removedVar[var]) continue;
            const int64_t at = next[colOfVar[var]]++;
            entryCand.data()[at] = c;
            entryCoef.data()[at] = store->values[p];
        }
    }
}

// first holds each row's coefficient in the first column it occurs in, and dividing by it
// normalises the row. For x+2y, 2x+4y and x+3y, column x labels all three 1. In column y the
// quotients are 2, 2 and 3, so the first two move to label 3 and the last gets -1. A row without
// an entry in a column keeps its old label while the rows that have one leave it, which separates
// different patterns.
int32_t groupParallelRows(TX_context* ctx, ParallelRows& rows, int mode, int32_t* labels) {
    const int32_t count = rows.candidates;
    const int64_t* starts = rows.colStarts.data();
    const int32_t* cands = rows.entryCand.data();
    const double* coefs = rows.entryCoef.data();
    const int32_t* sides = rows.sides.data();
    TrackedArray<double> firstArray(ctx, countOf(count));
    double* first = firstArray.data();
    const int32_t* toCon = rows.candCon.data();
    std::fill(labels, labels + count, 0);

    // Column phase: rows first seen in a column share label u; a row seen
    // before stays with the later rows of its label that are proportional to
    // it in this column too, under a new label.
    int32_t u = 1;
    int32_t r = 2;
    for (int32_t c = 0; c < rows.columns; ++c) {
        const int64_t end = starts[c + 1];
        for (int64_t k = starts[c]; k < end; ++k) {
            const int32_t o = cands[k];
            const int32_t label = labels[o];
            if (label == 0) {
                labels[o] = u;
                first[o] = coefs[k];
                continue;
            }
            // Skips rows that already dropped out and rows an earlier entry of this column has
            // relabelled; labels from earlier columns are below u.
            if (label < 0 || label >= u) continue;
            const double fo = first[o];
            bool match = false;
            for (int64_t q = k + 1; q < end; ++q) {
                const int32_t R = cands[q];
                if (labels[R] != label) continue;
                const double fR = first[R];
                // A small coefficient in either row leaves the pair unjoined, and this also keeps
                // tiny divisors out of the quotients.
                if (!counts(fR) || !counts(fo) || !counts(coefs[q]) || !counts(coefs[k])) continue;
                if (std::fabs(coefs[q] / fR - coefs[k] / fo) < kSameValue) {
                    labels[R] = r;
                    match = true;
                }
            }
            if (match)
                labels[o] = r++;
            else
                labels[o] = -1;
        }
        // The next column's new rows get a label nobody has used, and all labels given so far fall
        // below u, so they are examined again there.
        u = r;
        ++r;
    }

    // Final phase: a row J and the later rows of its label that bound the
    // normalised row as the mode asks.
    const double tol = ctx->options.presolve_tol;
    for (int32_t J = 0; J < count; ++J) {
        const int32_t label = labels[J];
        // Label 0 is left on a candidate that had no entry in the column phase.
        if (label == 0) {
            labels[J] = -1;
            continue;
        }
        if (label < 0 || label >= u) continue;
        const double fJ = first[J];
        const int32_t Y = sides[toCon[J]];
        const double l = sideValue(rows, J) / fJ;
        bool joined = false;
        for (int32_t j = J + 1; j < count; ++j) {
            if (labels[j] != label) continue;
            const double fj = first[j];
            // l was divided by fJ before this test, but it is used only once fJ has passed it.
            if (!counts(fj) || !counts(fJ)) continue;
            const int32_t X = sides[toCon[j]];
            const double mj = sideValue(rows, j) / fj;
            const bool opposite =
                (X == kRowSideLower && Y == kRowSideUpper) || (X == kRowSideUpper && Y == kRowSideLower);
            // Dividing by a negative coefficient turns the side around: 2x <= 4 gives x <= 2 and
            // -x >= -3 gives x <= 3, so this lower and this upper row bound in the same direction.
            const bool sameDirection = (X == Y && (X == kRowSideEqual || fJ * fj > 0.0)) || (opposite && fJ * fj < 0.0);
            const bool sameSide = std::fabs(mj - l) < kSameValue;
            if (mode == kGroupDuplicates) {
                // Inequalities join whatever their side values, while equalities must also agree
                // in value.
                if (sameDirection && (sameSide || (X != kRowSideEqual && Y != kRowSideEqual))) {
                    labels[j] = r;
                    joined = true;
                }
                continue;
            }
            if (sameDirection) continue;
            if (sameSide) {
                labels[j] = r;
                joined = true;
            }
            // The pair bounds the normalised row from both sides.
            double lo = -DBL_MAX;
            double hi = DBL_MAX;
            if (X == kRowSideLower && Y == kRowSideUpper) {
                if (fj > 0.0 && fJ > 0.0) lo = mj, hi = l;
                if (fj < 0.0 && fJ < 0.0) lo = l, hi = mj;
            } else if (X == kRowSideUpper && Y == kRowSideLower) {
                if (fj > 0.0 && fJ > 0.0) lo = l, hi = mj;
                if (fj < 0.0 && fJ < 0.0) lo = mj, hi = l;
            } else if (X == kRowSideLower && Y == kRowSideLower) {
                if (fj < 0.0)
                    lo = l, hi = mj;
                else
                    lo = mj, hi = l;
            } else if (X == kRowSideUpper && Y == kRowSideUpper) {
                if (fj < 0.0)
                    lo = mj, hi = l;
                else
                    lo = l, hi = mj;
            }
            // For example, lo = 5 and hi = 3 cannot both hold. Since j is at least 1 and
            // candidates ascend, the constraint index is at least 1 and the result is truly
            // negative. The labels are then only partly final.
            if (lo >= hi + tol) {
                printMessage(ctx, "ERROR: Inconsistent constraint bounds deduced from presolve.\n");
                return -toCon[j];
            }
        }
        if (joined)
            labels[J] = r++;
        else
            labels[J] = -1;
    }
    // Every label given is below r, so r can serve as the length of an array indexed by label.
    return r;
}

// The members depend on their declaration order: labels must exist before the grouping fills it,
// and sizes needs next. A negative next gives an empty sizes array, and the loop below does not
// run.
ParallelGroups::ParallelGroups(TX_context* ctx, ParallelRows& rows, int mode)
    : labels(ctx, countOf(rows.candidates)),
      next(groupParallelRows(ctx, rows, mode, labels.data())),
      sizes(ctx, countOf(next)) {
    const int32_t* label = labels.data();
    for (int32_t c = 0; c < rows.candidates && next > 0; ++c)
        if (label[c] > 0) ++sizes.data()[label[c]];
}
