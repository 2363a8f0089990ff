// The rows of a separation round: built from the node problem's linear
// constraints and the pool's cuts, projected onto the integer variables,
// and tested for use by a separator; and the gcd helpers of the separators.
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "core/sort.h"
#include "core/vector_kernels.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"
#include "eval/solve_driver.h"

namespace {

using cuts_detail::countOf;
using cuts_detail::isIntegerType;

constexpr double kEps = 0x1p-52;

// The type of variable j of the node problem, as the mixed-integer model
// gives it: node sub-problems carry their variables as continuous.
int32_t modelVarType(const TX_context* ctx, int32_t j) {
    return ctx->varTypes && j < ctx->app_n ? ctx->varTypes[j] : TX_VARTYPE_CONTINUOUS;
}

// Room for `count` rows; the per-row pointers start NULL.
void allocRows(TX_context* node, SeparationRowList* rows, int64_t count) {
    if (count > std::numeric_limits<int32_t>::max()) reportOutOfMemory(node);
    const size_t c = countOf(count);
    resizeIntArray(node, &rows->rowLength, c);
    resizeByteArray(node, &rows->rowCols, checkedSizeProduct(node, c, sizeof(int32_t*)));
    resizeByteArray(node, &rows->rowVals, checkedSizeProduct(node, c, sizeof(double*)));
    resizeDoubleArray(node, &rows->rowLower, c);
    resizeDoubleArray(node, &rows->rowUpper, c);
    rows->allocated = static_cast<int32_t>(count);
}

// Row r as a copy of `length` nonzeros at `offset` of the list's blocks;
// `sign` -1 negates the values.
void setRow(SeparationRowList* rows, int32_t r, int64_t offset, int32_t length, const int32_t* cols,
            const double* values, double sign, double lower, double upper) {
    rows->rowLength[r] = length;
    rows->rowCols[r] = length > 0 ? rows->colBlock + offset : nullptr;
    rows->rowVals[r] = length > 0 ? rows->valBlock + offset : nullptr;
    if (length > 0) std::memcpy(rows->rowCols[r], cols, sizeof(int32_t) * static_cast<size_t>(length));
    for (int32_t k = 0; k < length; ++k) rows->rowVals[r][k] = sign * values[k];
    rows->rowLower[r] = lower;
    rows->rowUpper[r] = upper;
}

// The linear constraints of the problem among the first m of the node
// problem, ordered by the distance of the node's point to their bounds.
int32_t orderConstraints(const TX_context* node, int32_t m, double* distance, int32_t* order) {
    for (int32_t j = 0; j < m; ++j) {
        const double v = node->app_c ? node->app_c[j] : 0.0;
        const double d = std::fmin(std::fabs(v - node->app_cUpBnds[j]), std::fabs(v - node->app_cLoBnds[j]));
        // An undefined value sorts last rather than upsetting the sort.
        distance[j] = std::isnan(d) ? DBL_MAX : d;
        order[j] = j;
    }
    if (m > 1) quickSortDoubleIdx(distance, order, 0, m - 1);
    return m;
}

bool isLinearRow(const TX_context* node, int32_t j) { return node->conType && node->conType[j] == 1; }

// The node problem's sides of linear constraint j, net of its constant part.
void rowSides(const TX_context* node, int32_t j, double infinity, double* lower, double* upper) {
    const double constant = node->conConstants ? node->conConstants[j] : 0.0;
    *lower = node->app_cLoBnds[j];
    *upper = node->app_cUpBnds[j];
    if (*lower > -infinity) *lower -= constant;
    if (*upper < infinity) *upper -= constant;
}

// Projection of one row (see projectSeparationRowsNode).
void projectRow(const TX_context* ctx, const TX_context* node, SeparationRowList* rows, int32_t r, const double* x) {
    const double inf = ctx->options.bndrange;
    double lo = rows->rowLower[r];
    double up = rows->rowUpper[r];
    if (!(up < inf || lo > -inf) || rows->rowLength[r] <= 0) return;
    const int32_t* cols = rows->rowCols[r];
    double* vals = rows->rowVals[r];
    for (int32_t k = 0; k < rows->rowLength[r]; ++k) {
        const int32_t j = cols[k];
        const double c = vals[k];
        if (!isIntegerType(modelVarType(ctx, j))) {
            // A zero coefficient moves nothing into the sides.
            if (c == 0.0) continue;
            const TX_context* owner = j < ctx->app_n ? ctx : node;
            const double l = owner->app_xLoBnds[j];
            const double u = owner->app_xUpBnds[j];
            const bool upFinite = up < inf;
            const bool loFinite = lo > -inf;
            if (c > 0.0) {
                if (upFinite) up = l <= -inf ? inf : up - c * l;
                if (loFinite) lo = u >= inf ? -inf : lo - c * u;
            } else {
                if (upFinite) up = u >= inf ? inf : up - c * u;
                if (loFinite) lo = l <= -inf ? -inf : lo - c * l;
            }
            vals[k] = 0.0;
            continue;
        }
        const double l = node->app_xLoBnds[j];
        const double u = node->app_xUpBnds[j];
        if (relNearlyEqual(l, u, kEps) && relNearlyEqual(x[j], l, kEps)) {
            if (up < inf) up -= c * x[j];
            if (lo > -inf) lo -= c * x[j];
            vals[k] = 0.0;
        }
    }
    rows->rowLower[r] = lo;
    rows->rowUpper[r] = up;
}

}  // namespace

void separationRowListFree(SeparationRowList* rows) {
    freeArray(&rows->colBlock);
    freeArray(&rows->valBlock);
    freeArray(&rows->rowLength);
    freeArray(&rows->rowCols);
    freeArray(&rows->rowVals);
    freeArray(&rows->rowLower);
    freeArray(&rows->rowUpper);
    freeArray(&rows->rowMarks);
    freeArray(&rows->rowWeights);
    std::memset(rows, 0, sizeof(*rows));
}

int prepareSeparationRows(TX_context* ctx, TX_context* node, SeparationRowList* rows, const MipCutPool* pool,
                          const double*, int mode) {
    const OptionsBlock& o = ctx->options;
    // Node tasks of the parallel search share the context: only the solve's
    // own thread, outside any parallel region, writes its checksum.
    if (o.debug == 2 && !omp_in_parallel()) storeContextChecksum(ctx);
    const double inf = o.bndrange;
    const int64_t maxRows = o.mip_maxsepcons;
    const bool constraints = mode == kSepRowsConstraints || mode == kSepRowsBoth;
    const bool cuts = mode == kSepRowsPoolCuts || mode == kSepRowsBoth;
    // Rows of the problem only: what the node problem adds beyond them are
    // cut rows.
    const int32_t m = constraints ? std::max(0, std::min(ctx->app_m, node->app_m)) : 0;

    TrackedArray<double> distance(node, countOf(m));
    TrackedArray<int32_t> order(node, countOf(m));
    orderConstraints(node, m, distance.data(), order.data());

    int64_t count = 0;
    for (int32_t k = 0; k < m && count < maxRows; ++k) {
        const int32_t j = order[k];
        if (!isLinearRow(node, j)) continue;
        count += node->app_cUpBnds[j] < inf && node->app_cLoBnds[j] >= -inf ? 2 : 1;
    }
    // The constraint rows never pass what was counted for them: a side made
    // infinite by a constant drops a mirror, which must not let the loop
    // below reach further constraints than the count did.
    const int64_t constraintRows = count;
    if (cuts) count += poolNumCuts(pool);
    allocRows(node, rows, count);

    // Each row gets its own stretch of two blocks, sized by a first pass
    // over the same rows: a round builds hundreds of rows at every node.
    const bool haveJacobian = node->jacRowStarts && node->jacIndexVars && node->jacValues;
    // The building pass stops at the time limit, before a constraint's rows
    // or a cut's, and keeps the rows built so far.
    const auto forEachRow = [&](bool building, auto&& emit) {
        int32_t built = 0;
        const auto stopped = [&] {
            if (!building || !mipTimeLimitReached(ctx)) return false;
            rows->numRows = built;
            return true;
        };
        for (int32_t k = 0; k < m && built < maxRows && built < constraintRows; ++k) {
            const int32_t j = order[k];
            if (!isLinearRow(node, j)) continue;
            if (stopped()) return false;
            const int64_t start = haveJacobian ? node->jacRowStarts[j] : 0;
            const int64_t length = haveJacobian ? node->jacRowStarts[j + 1] - start : 0;
            if (length > std::numeric_limits<int32_t>::max()) reportOutOfMemory(node);
            const int32_t len = static_cast<int32_t>(length);
            const int32_t* cols = haveJacobian ? node->jacIndexVars + start : nullptr;
            const double* vals = haveJacobian ? node->jacValues + start : nullptr;
            double lo = 0.0, up = 0.0;
            rowSides(node, j, inf, &lo, &up);
            if (up < inf && lo > -inf && built + 1 < constraintRows) {
                emit(built++, len, cols, vals, 1.0, lo, up);
                emit(built++, len, cols, vals, -1.0, -inf, -lo);
            } else if (up >= inf) {
                emit(built++, len, cols, vals, -1.0, -inf, -lo);
            } else {
                emit(built++, len, cols, vals, 1.0, lo, up);
            }
        }
        for (int32_t i = 0; cuts && i < poolNumCuts(pool); ++i) {
            if (stopped()) return false;
            const int32_t start = pool->rowStart[i];
            emit(built++, pool->rowStart[i + 1] - start, pool->colIdx + start, pool->coefs + start, 1.0,
                 pool->lower[i], pool->upper[i]);
        }
        if (building) rows->numRows = built;
        return true;
    };
    size_t nonzeros = 0;
    forEachRow(false, [&](int32_t, int32_t length, const int32_t*, const double*, double, double, double) {
        nonzeros = checkedSizeSum(node, nonzeros, countOf(length));
    });
    resizeIntArray(node, &rows->colBlock, nonzeros);
    resizeDoubleArray(node, &rows->valBlock, nonzeros);

    int64_t offset = 0;
    const bool complete = forEachRow(true, [&](int32_t r, int32_t length, const int32_t* cols, const double* vals,
                                               double sign, double lo, double up) {
        setRow(rows, r, offset, length, cols, vals, sign, lo, up);
        offset += std::max(length, 0);
    });
    return complete ? 0 : -1;
}

int projectSeparationRowsRoot(TX_context* ctx, TX_context* node, SeparationRowList* rows, const double* x) {
    for (int32_t r = 0; r < rows->numRows; ++r) projectRow(ctx, node, rows, r, x);
    return 0;
}

int projectSeparationRowsNode(TX_context* ctx, TX_context* node, SeparationRowList* rows, const double* x) {
    return projectSeparationRowsRoot(ctx, node, rows, x);
}

int sepRowEligible(const TX_context* ctx, const SeparationRowList* rows, const double* x, int32_t r) {
    const int32_t length = rows->rowLength[r];
    const int32_t* cols = rows->rowCols[r];
    const double* vals = rows->rowVals[r];
    bool nonzero = false;
    double s = 0.0;
    for (int32_t k = 0; k < length; ++k) {
        nonzero = nonzero || vals[k] != 0.0;
        s += vals[k] * x[cols[k]];
    }
    if (!nonzero) return 0;
    if (s < rows->rowLower[r] - kEps || s > rows->rowUpper[r] + kEps) return 0;
    // A row on a first variable fixed at 0 with no weight on it.
    const double c = vals[0];
    const int32_t j = cols[0];
    const bool fixedAtZero =
        j < ctx->app_n && ctx->app_xLoBnds[j] >= 0.0 && ctx->app_xUpBnds[j] <= kEps;
    if (c >= 0.0 && c <= kEps && fixedAtZero && rows->rowUpper[r] >= -kEps) return 0;
    return 1;
}

double gcdOfTwo(double a, double b) {
    if (a < kEps && b < kEps) return 1.0;
    if (a < kEps) return b;
    if (b < kEps) return a;
    for (;;) {
        const double r = std::fmod(a, b);
        // NaN (from an infinite value) ends the loop too.
        if (!(r >= kEps)) return b;
        a = b;
        b = r;
    }
}

double gcdOfValues(const double* values, int32_t count) {
    if (count <= 0) return 1.0;
    if (count == 1) {
        const double v = std::fabs(values[0]);
        return v < kEps ? 1.0 : v;
    }
    if (count == 2) return gcdOfTwo(std::fabs(values[0]), std::fabs(values[1]));
    double g = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double v = std::fabs(values[k]);
        if (!(v > kEps)) continue;
        g = g < kEps ? v : gcdOfTwo(g, v);
    }
    return g < kEps ? 1.0 : g;
}
