// Dependent constraints: linear equality rows that are combinations of the
// others, right-hand sides included, leave the problem, so that the
// remaining equalities have full row rank.
//
// The rank test is a pivoted QR of M' = [A | b]': one column per equality
// row, holding its coefficients on the remaining variables and its side
// shifted by the constant and the fixed variables (a host side would pair
// reduced coefficients with an unreduced right-hand side and make an
// inconsistent pair look dependent). Columns beyond the numerical rank are
// the dependent rows. A removed row only loses its flag in the problem: its
// multiplier in the host's solution is 0.
#include <algorithm>
#include <cmath>

#include "core/bound_kinds.h"
#include "linalg/qr.h"
#include "presolve/owned.h"
#include "presolve/parallel_rows.h"
#include "presolve/presolve_data.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"

namespace {

// Largest M' factorised densely; beyond it nothing is removed.
constexpr int64_t kMaxDenseEntries = 10000000;
// A diagonal entry of R at or below this fraction of the first one ends the rank.
constexpr double kRankTol = 1e-9;
// Linear-solver codes from which on the dependent-row check is skipped.
constexpr int32_t kFirstSkippedLinsolver = 6;

}  // namespace

int presolveDependentCons(TX_context* ctx, PresolveData* pd) {
    const int32_t m = ctx->app_m;
    const int32_t n = ctx->app_n;
    if (m < 2 || !ctx->conBoundKinds || ctx->effectiveLinsolver >= kFirstSkippedLinsolver) return 0;
    const SparseRowStore* store = pd->rowStore;

    TrackedArray<double> upArray(ctx, countOf(m));
    TrackedArray<double> loArray(ctx, countOf(m));
    TrackedArray<int32_t> sideArray(ctx, countOf(m));
    prepareRowSides(ctx, pd, upArray.data(), loArray.data(), sideArray.data());
    const double* U = upArray.data();
    const int32_t* sides = sideArray.data();

    TrackedArray<int32_t> rowConArray(ctx, countOf(m));
    int32_t* rowCon = rowConArray.data();
    int32_t ne = 0;
    for (int32_t i = 0; i < m; ++i)
        if (ctx->conType[i] == 1 && !ctx->removedCon[i] && ctx->conBoundKinds[i] == kBoundFixed &&
            sides[i] == kRowSideEqual)
            rowCon[ne++] = i;
    if (ne < 2) return 0;

    TrackedArray<int32_t> colArray(ctx, countOf(n));
    int32_t* colOfVar = colArray.data();
    std::fill(colOfVar, colOfVar + n, -1);
    int32_t nc = 0;
    for (int32_t r = 0; r < ne; ++r)
        for (int64_t p = rowStart(store, rowCon[r]); p < rowEnd(store, rowCon[r]); ++p) {
            const int32_t var = store->indices[p];
            if (!ctx->removedVar[var] && colOfVar[var] < 0) colOfVar[var] = nc++;
        }
    const int64_t ld = static_cast<int64_t>(nc) + 1;
    if (nc == 0 || ld * ne > kMaxDenseEntries) return 0;

    // Column r of M' is row r of M scaled to unit length: the rank test then
    // weighs every row alike, however the host scaled it.
    TrackedArray<double> aArray(ctx, countOf(ld * ne));
    double* a = aArray.data();
    for (int32_t r = 0; r < ne; ++r) {
        double* column = a + ld * r;
        const int32_t con = rowCon[r];
        for (int64_t p = rowStart(store, con); p < rowEnd(store, con); ++p) {
            const int32_t var = store->indices[p];
            if (!ctx->removedVar[var]) column[colOfVar[var]] += store->values[p];
        }
        column[nc] = U[con];
        double norm = 0.0;
        for (int64_t k = 0; k < ld; ++k) norm = std::hypot(norm, column[k]);
        if (norm > 0.0)
            for (int64_t k = 0; k < ld; ++k) column[k] /= norm;
    }

    const int32_t rows = static_cast<int32_t>(ld);
    const int32_t lwork = 34 * ne + 32;
    TrackedArray<int32_t> jpvtArray(ctx, countOf(ne));
    TrackedArray<double> tauArray(ctx, countOf(std::min(rows, ne)));
    TrackedArray<double> workArray(ctx, countOf(lwork));
    int32_t* jpvt = jpvtArray.data();
    int32_t info = 0;
    qrPivotedFactor(ctx, rows, ne, a, rows, jpvt, tauArray.data(), workArray.data(), lwork, &info);
    if (info != 0) return 0;

    const int32_t diagonal = std::min(rows, ne);
    const double first = std::fabs(a[0]);
    int32_t rank = 0;
    while (rank < diagonal && std::fabs(a[ld * rank + rank]) > kRankTol * first) ++rank;
    int32_t removed = 0;
    for (int32_t k = rank; k < ne; ++k) {
        // No removal kind: the presolved row count is recounted from the flags.
        ctx->removedCon[rowCon[jpvt[k] - 1]] = 1;
        ++removed;
    }
    return removed;
}
