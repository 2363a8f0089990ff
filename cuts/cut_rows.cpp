// The stores of prepared rows, the helpers every producer shares and the
// pooling of the rows by the separation round.
#include "cuts/cut_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"

namespace {

// Pooling treats a coefficient at or below this magnitude as zero, and the Gomory step treats a
// fraction this close to 0 or 1 as integral.
constexpr double kEpsilon = 0x1p-52;
constexpr double kTinyCoefficient = 1e-8;
constexpr double kFractionalDistance = 0.01;
constexpr double kMaxDynamism = 1e6;
constexpr double kMaxDensity = 0.35;

}  // namespace

bool isFractionalCandidate(int32_t type, double value) {
    if (!cuts_detail::isIntegerType(type)) return false;
    // At an integral value floor and ceil coincide, so both distances are 0 and the test fails.
    // 2.5 passes, while 2.995 fails on its distance of 0.005 to 3.
    return std::fabs(value - std::floor(value)) > kFractionalDistance &&
           std::fabs(value - std::ceil(value)) > kFractionalDistance;
}

// `out` needs room for n entries, since every variable may qualify.
int32_t listFractionalCandidates(int32_t n, const int32_t* types, const double* x, int32_t* out) {
    int32_t k = 0;
    if (!types) return 0;
    for (int32_t j = 0; j < n; ++j)
        if (isFractionalCandidate(types[j], x[j])) out[k++] = j;
    return k;
}

std::vector<int32_t> solvedProblemTypes(const TX_context* ctx, int32_t n) {
    // A sub-solve whose type array was relaxed keeps the model's types apart.
    const int32_t* kept = ctx->varIntegrality ? ctx->varIntegrality : ctx->savedVarTypes;
    const int32_t* host = kept ? kept : ctx->varTypes;
    std::vector<int32_t> types;
    if (ctx->appToPreVar) {
        // With a map but no kept types, the presolved types are already indexed by the solved
        // problem's columns, so they are copied without mapping. If they are absent the result
        // stays empty.
        if (!kept) {
            if (ctx->preVarTypes) types.assign(ctx->preVarTypes, ctx->preVarTypes + n);
            return types;
        }
        // Starting from continuous means a column that no host variable maps to is never taken for
        // an integer one.
        types.assign(static_cast<size_t>(n), TX_VARTYPE_CONTINUOUS);
        for (int32_t j = 0; j < ctx->app_n; ++j) {
            const int32_t k = ctx->appToPreVar[j];
            if (k >= 0 && k < n) types[static_cast<size_t>(k)] = host[j];
        }
        return types;
    }
    // Without a map the columns are the host's own, so an n above app_n would read past the host's
    // types; the result is then empty.
    if (host && n <= ctx->app_n) types.assign(host, host + n);
    return types;
}

int32_t cutRowStoreReset(TX_context* ctx, CutRowStore* store, int32_t rows) {
    // At least 1, so that the division below is defined for a model without variables; the store
    // still records the true app_n.
    const int32_t n = std::max(ctx->app_n, 1);
    int32_t held = std::max(rows, 0);
    // With 3,000,000 variables 10,000,000 / 3,000,000 gives 3, so a request for 5 rows is cut to
    // 3. Above 10,000,000 variables no row fits.
    const int64_t fit = kCutStoreMaxDoubles / n;
    if (held > fit) {
        if (ctx->options.debug == 1)
            printMessage(ctx, "Cut rows: %d of %d candidates skipped (dense store limit).\n",
                         static_cast<int>(held - fit), static_cast<int>(held));
        held = static_cast<int32_t>(fit);
    }
    resizeDoubleArray(ctx, &store->rhs, static_cast<size_t>(held));
    resizeDoubleArray(ctx, &store->coefs, checkedSizeProduct(ctx, static_cast<size_t>(held), static_cast<size_t>(n)));
    store->rows = held;
    store->n = ctx->app_n;
    store->count = 0;
    return held;
}

void cutRowStoreFree(CutRowStore* store) {
    freeArray(&store->rhs);
    freeArray(&store->coefs);
    *store = CutRowStore{};
}

void CUTSfreeRowStores(TX_context* ctx) {
    cutRowStoreFree(&ctx->gomoryRows);
    cutRowStoreFree(&ctx->liftProjectRows);
}

// Works in place: when it returns 1, earlier coefficients may already be zeroed and the right-hand
// side shifted, so the row cannot be used any more.
int dropTinyCutCoefficients(int32_t n, double* coefs, double* rhs, const double* lo, const double* up,
                            double bndrange) {
    for (int32_t j = 0; j < n; ++j) {
        const double c = coefs[j];
        const double a = std::fabs(c);
        if (!(a > kEpsilon && a < kTinyCoefficient)) continue;
        // Dropping c x_j relaxes the row by its least value over the bounds,
        // which moves into the right-hand side.
        const double bound = c > 0 ? lo[j] : up[j];
        // For c = 1e-9 and a lower bound of 2, c x_j is at least 2e-9, so the remaining terms are
        // at most rhs - 2e-9. Without a finite bound there is no such least value.
        if (!(std::fabs(bound) < bndrange)) return 1;
        *rhs -= c * bound;
        coefs[j] = 0.0;
    }
    return 0;
}

void expandToModelSpace(const TX_context* ctx, const double* pre, double* app) {
    const int32_t n = ctx->app_n;
    if (!ctx->appToPreVar) {
        std::copy(pre, pre + n, app);
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = ctx->appToPreVar[j];
        app[j] = k >= 0 ? pre[k] : 0.0;
    }
}

void storeCutRow(TX_context* ctx, CutRowStore* store, const double* pre, double rhs) {
    if (store->count >= store->rows) return;
    const int32_t r = store->count++;
    // Rows lie one after another, store->n entries each. The expansion writes app_n entries, so
    // the store must have been sized by cutRowStoreReset for the same app_n.
    expandToModelSpace(ctx, pre, store->coefs + static_cast<size_t>(r) * static_cast<size_t>(store->n));
    store->rhs[r] = rhs;
}

// The cut is derived in shifted nonnegative variables and then substituted back. `pi` holds the
// shifted coefficients in between, so it may be overwritten even when 1 is returned; `rhs` is
// written only with a cut.
int gomoryRowFromTableau(int32_t columns, int32_t modelColumns, const double* a, double beta, const int32_t* types,
                         const double* lo, const double* up, double bndrange, double* pi, double* rhs) {
    // Shift every column to a nonnegative variable: x' = x - l, or x' = u - x
    // (coefficient negated) when only the upper bound is finite.
    std::copy(a, a + columns, pi);
    double b = beta;
    bool anyInteger = false;
    for (int32_t j = 0; j < columns; ++j) {
        // Zero entries are passed over first, so a free variable rejects the row only if it really
        // occurs in it.
        if (pi[j] == 0.0) continue;
        if (lo[j] > -bndrange) {
            b -= pi[j] * lo[j];
        } else if (up[j] < bndrange) {
            b -= pi[j] * up[j];
            pi[j] = -pi[j];
        } else {
            return 1;
        }
        if (j < modelColumns && cuts_detail::isIntegerType(types[j])) anyInteger = true;
    }
    if (!anyInteger) return 1;
    const double f0 = b - std::floor(b);
    // f0 scales the whole cut, and a beta that is integral after the shift cuts nothing off.
    if (f0 < kEpsilon || 1.0 - f0 < kEpsilon) return 1;
    // In shifted variables the cut reads sum(g_j x'_j) >= f0 ceil(b); it is negated here to get
    // the <= form. For b = 2.5, f0 is 0.5 and r starts at -1.5.
    double r = -f0 * std::ceil(b);
    for (int32_t j = 0; j < columns; ++j) {
        const double v = pi[j];
        if (v == 0.0) continue;
        double p;
        if (j < modelColumns && cuts_detail::isIntegerType(types[j])) {
            const double fj = v - std::floor(v);
            // With f0 = 0.5, v = 1.25 gives -(0.5 * 1 + 0.25) = -0.75, and v = 1.75 gives -(0.5 *
            // 1 + 0.5) = -1, as the fraction is capped at f0.
            p = -(f0 * std::floor(v) + std::min(fj, f0));
        } else {
            p = -std::max(v, 0.0);
        }
        // Back to the original variables.
        if (lo[j] > -bndrange) {
            // p (x - l) = p x - p l, so p l moves to the right-hand side. The lower bound must be
            // preferred here just as in the first loop, or the shift would be undone with the
            // wrong bound.
            r += p * lo[j];
            pi[j] = p;
        } else {
            // p (u - x) = -p x + p u, hence the flipped sign and the subtraction.
            r -= p * up[j];
            pi[j] = -p;
        }
    }
    *rhs = r;
    return 0;
}

int32_t poolPreparedRows(TX_context* ctx, TX_context* node, MipCutPool* pool, const CutRowStore* store,
                         int32_t family, int32_t scope) {
    const int32_t n = store->n;
    const double* x = node->app_x;
    if (!x || n <= 0 || n > node->app_n) return 0;
    TrackedArray<int32_t> cols(node, static_cast<size_t>(n));
    TrackedArray<double> vals(node, static_cast<size_t>(n));
    int32_t taken = 0;
    for (int32_t r = 0; r < store->count; ++r) {
        const double* c = store->coefs + static_cast<size_t>(r) * static_cast<size_t>(n);
        const double rhs = store->rhs[r];
        int32_t nz = 0;
        // v starts at -rhs and gathers the activity, so it ends as the violation at x, positive
        // when the row is broken.
        double v = -rhs, largest = 0.0, smallest = DBL_MAX;
        for (int32_t j = 0; j < n; ++j) {
            const double a = std::fabs(c[j]);
            if (!(a > kEpsilon)) continue;
            cols[nz] = j;
            vals[nz++] = c[j];
            v += c[j] * x[j];
            largest = std::max(largest, a);
            smallest = std::min(smallest, a);
        }
        if (nz == 0) continue;
        // The tolerance grows with the right-hand side: with feastol_abs at 1e-6 and rhs = 200 the
        // violation must exceed 2e-4. The negated comparison also drops a row whose violation is
        // NaN.
        if (!(v > ctx->options.feastol_abs * std::max(1.0, std::fabs(rhs)))) continue;
        if (!(largest < kMaxDynamism * smallest)) continue;
        // With 30 columns the limit is 10.5, so 10 nonzeros pass and 11 do not. Below 10 columns
        // density is not tested.
        if (n >= 10 && nz > kMaxDensity * n) continue;
        int32_t slot = -1;
        // The slot is reserved only after all tests have passed, because the pool has no way to
        // give one back.
        if (poolNewCut(pool, &slot) != 0) break;
        poolSetCutScope(pool, slot, scope);
        poolSetCutFamily(pool, slot, family);
        // The row has only an upper side. It must be written before the next reservation, since
        // the pool keeps its cuts contiguous in slot order.
        poolSetCut(pool, nz, slot, -DBL_MAX, rhs, cols.data(), vals.data());
        ++taken;
    }
    return taken;
}

void CUTSpoolGomoryRows(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t scope) {
    const int32_t taken = poolPreparedRows(ctx, node, pool, &node->gomoryRows, kCutFamilyGomory, scope);
    // The rows and the result flag belong to the node, but the statistics go to `ctx`; a call
    // counts even when it takes no row.
    CutFamilyStats& f = ctx->cutFamilyStats[kCutStatsGomory];
    cutStatAdd(f.calls, 1);
    cutStatAdd(f.treeCuts, taken);
    node->gomoryResult = 1;
}

void CUTSpoolLiftProjectRows(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t scope) {
    const int32_t taken =
        poolPreparedRows(ctx, node, pool, &node->liftProjectRows, kCutFamilyLiftProject, scope);
    CutFamilyStats& f = ctx->cutFamilyStats[kCutStatsLiftProject];
    cutStatAdd(f.calls, 1);
    cutStatAdd(f.treeCuts, taken);
    // Set whatever the number of rows taken, zero included.
    node->liftProjectResult = 1;
}
