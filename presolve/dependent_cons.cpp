// Dependent constraints: linear equality rows that are combinations of the
// others, right-hand sides included, leave the problem, so that the
// remaining equalities have full row rank.
//
// The rank test factorises the bordered matrix K = [I M'; M 0] with the
// sparse symmetric indefinite engine, M = [A | b]: one row per equality,
// its coefficients on the remaining variables and its side shifted by the
// constant and the fixed variables (a host side would pair reduced
// coefficients with an unreduced right-hand side and make an inconsistent
// pair look dependent). Every row of M is scaled to unit length, so that the
// test weighs every row alike however the host scaled it. The unit block
// keeps the columns of M from null pivots (which would also wait in every
// front for a partner row): the rows' part of K is -MM', so the null pivots
// are exactly the rows that depend on the rows pivoted before them. A second
// factorisation without them must find full rank, or nothing is removed. A
// removed row only gets its flag in the problem: its multiplier in the
// host's solution is 0.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bound_kinds.h"
#include "core/memory.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "presolve/owned.h"
#include "presolve/parallel_rows.h"
#include "presolve/presolve_data.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"

namespace {

// Linear-solver codes from which on the dependent-row check is skipped.
constexpr int32_t kFirstSkippedLinsolver = 6;

// K = [I M'; M 0] over the rows of M that take part: the lower triangle, the
// unit diagonal first, then (nc + 1 + r, c) for entry c of row r.
struct Bordered {
    int32_t dim = 0;
    std::vector<int32_t> row, col;  // 0-based
    std::vector<double> val;

    Bordered(int32_t columns, int32_t rows) : dim(columns + rows) {
        for (int32_t c = 0; c < columns; ++c) add(c, c, 1.0);
    }
    void add(int32_t i, int32_t j, double v) {
        row.push_back(i);
        col.push_back(j);
        val.push_back(v);
    }
    void multiply(const std::vector<double>& x, std::vector<double>& y) const {
        std::fill(y.begin(), y.end(), 0.0);
        for (size_t k = 0; k < val.size(); ++k) {
            const size_t i = static_cast<size_t>(row[k]), j = static_cast<size_t>(col[k]);
            y[i] += val[k] * x[j];
            if (i != j) y[j] += val[k] * x[i];
        }
    }
};

// Factorises K with null-pivot detection on the native engine: kLdltOk at
// full rank, kLdltSingular with null pivots, anything else a failure.
int factoriseBordered(TX_context* ctx, ldlt::SparseLdlt& factor, const Bordered& k) {
    factor.controls.backend = ldlt::kBackendSparse;
    factor.controls.pivotThreshold = ctx->options.linsolver_pivottol;
    factor.controls.detectNullPivots = 1;
    factor.controls.scaling = 0;
    factor.controls.raiseFailures = 0;
    const ldlt::LdltPattern pattern =
        ldlt::LdltPattern::triplets(k.dim, static_cast<int64_t>(k.val.size()), k.row.data(), k.col.data(), 0);
    int status = factor.analyse(ctx, pattern);
    if (status >= 0) status = factor.factorise(ctx, k.val.data());
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    return status;
}

// The `count` indices of K that the factorisation left at null pivots. The
// engine fixes a null pivot to one and leaves its column out, so the factors
// are those of K plus the unit diagonal of the null indices: the residual
// z - K y of their solution y = F\z is y on the null indices and (up to
// rounding) zero elsewhere. z takes distinct irrational values, so that no
// dependency cancels out in y. Empty when the solve fails.
std::vector<int32_t> nullPivotIndices(TX_context* ctx, ldlt::SparseLdlt& factor, const Bordered& k, int64_t count) {
    const size_t n = static_cast<size_t>(k.dim);
    std::vector<double> z(n), y(n), r(n);
    for (size_t i = 0; i < n; ++i) z[i] = 1.0 + std::fmod(0.6180339887498949 * static_cast<double>(i + 1), 1.0);
    y = z;
    if (count <= 0 || static_cast<size_t>(count) > n || factor.solve(ctx, y.data()) < 0) return {};
    k.multiply(y, r);
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        r[i] = std::fabs(z[i] - r[i]);
        order[i] = static_cast<int32_t>(i);
    }
    const auto larger = [&r](int32_t a, int32_t b) {
        const double ra = r[static_cast<size_t>(a)], rb = r[static_cast<size_t>(b)];
        return ra > rb || (ra == rb && a < b);
    };
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(count);
    std::partial_sort(order.begin(), end, order.end(), larger);
    return std::vector<int32_t>(order.begin(), end);
}

}  // namespace

int presolveDependentCons(TX_context* ctx, PresolveData* pd, int32_t* marks) {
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
    if (nc == 0) return 0;

    // Row r of M: its entries summed per column (a row store may repeat a
    // variable), scaled to unit length; a zero side gives no entry.
    std::vector<std::vector<std::pair<int32_t, double>>> rowsOfM(static_cast<size_t>(ne));
    std::vector<double> dense(static_cast<size_t>(nc) + 1, 0.0);
    std::vector<int32_t> touched;
    for (int32_t r = 0; r < ne; ++r) {
        const int32_t con = rowCon[r];
        touched.clear();
        for (int64_t p = rowStart(store, con); p < rowEnd(store, con); ++p) {
            const int32_t var = store->indices[p];
            if (ctx->removedVar[var]) continue;
            const int32_t c = colOfVar[var];
            touched.push_back(c);
            dense[static_cast<size_t>(c)] += store->values[p];
        }
        if (U[con] != 0.0) {
            touched.push_back(nc);
            dense[static_cast<size_t>(nc)] = U[con];
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        double norm = 0.0;
        for (int32_t c : touched) norm = std::hypot(norm, dense[static_cast<size_t>(c)]);
        for (int32_t c : touched) {
            const double v = dense[static_cast<size_t>(c)];
            dense[static_cast<size_t>(c)] = 0.0;
            if (v != 0.0 && norm > 0.0) rowsOfM[static_cast<size_t>(r)].push_back({c, v / norm});
        }
    }
    // K over the rows not in `left`.
    const auto bordered = [&](const std::vector<char>& left) {
        int32_t kept = 0;
        for (int32_t r = 0; r < ne; ++r) kept += left[static_cast<size_t>(r)] ? 0 : 1;
        Bordered k(nc + 1, kept);
        int32_t at = nc + 1;
        for (int32_t r = 0; r < ne; ++r) {
            if (left[static_cast<size_t>(r)]) continue;
            for (const auto& [c, v] : rowsOfM[static_cast<size_t>(r)]) k.add(at, c, v);
            ++at;
        }
        return k;
    };

    std::vector<char> dependent(static_cast<size_t>(ne), 0);
    const Bordered k = bordered(dependent);
    ldlt::SparseLdlt factor;
    // Full rank, or a failure: nothing is removed.
    if (factoriseBordered(ctx, factor, k) != ldlt::kLdltSingular) return 0;
    if (marks) std::fill(marks, marks + m, 0);
    const int64_t nulls = factor.info().nullPivots;
    int32_t removed = 0;
    for (int32_t index : nullPivotIndices(ctx, factor, k, nulls)) {
        if (index <= nc) return 0;  // the columns' unit block has no null pivot: a misreading
        dependent[static_cast<size_t>(index - nc - 1)] = 1;
        ++removed;
    }
    // The rows kept must have full rank: then they span what all of them
    // span, and the ones left out depend on them.
    ldlt::SparseLdlt check;
    if (removed == 0 || factoriseBordered(ctx, check, bordered(dependent)) != ldlt::kLdltOk) return 0;
    for (int32_t r = 0; r < ne; ++r) {
        if (!dependent[static_cast<size_t>(r)]) continue;
        // No removal kind: the presolved row count is recounted from the flags.
        ctx->removedCon[rowCon[r]] = 1;
        if (marks) marks[rowCon[r]] = 1;
    }
    return removed;
}
