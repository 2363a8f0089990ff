/*
 * Sorts pairs of bounds into kinds, counts what depends on those kinds, and checks a model's
 * bounds before a solve. The range counts read kinds that are already written, so classifyBounds
 * has to fill conKinds before countRangeCons runs. The model check edits the context's bounds and
 * variable types in place, so kinds computed ahead of it can be out of date for integer variables.
 * Both sorts of crossed bound go through one printer and differ only in wording and return code.
 */
#include "core/bound_kinds.h"

#include <cmath>

#include "core/print.h"
#include "core/vector_kernels.h"

namespace {

// Relative tolerance under which two finite bounds make a fixed item.
constexpr double kFixedTolerance = 0x1p-51;

struct CrossedWords {
    const char* kind;    // variable, constraint
    const char* item;    // Variable, Constraint
    const char* symbol;  // x, c
};
const CrossedWords kVariableWords{"variable", "Variable", "x"};
const CrossedWords kConstraintWords{"constraint", "Constraint", "c"};

// Hands code back unchanged, so that a caller can report and return in one statement.
int reportCrossed(TX_context* ctx, const CrossedWords& w, int index, double lo, double up, int code) {
    printMessage(ctx, "ERROR: Infeasible %s bound specified.\n", w.kind);
    printMessage(ctx, "       %s: %s[%d]\n", w.item, w.symbol, index);
    printMessage(ctx, "       upper bound = %24.14e is less than\n", up);
    printMessage(ctx, "       lower bound = %24.14e\n", lo);
    return code;
}

// Fractional bounds inside this magnitude are rounded for integer variables.
constexpr double kRoundableBound = 1e9;

// Both limits are inclusive. Larger magnitudes, infinite bounds among them, fail the test and keep
// their value.
bool roundable(double bound) { return bound >= -kRoundableBound && bound <= kRoundableBound; }

bool zeroOrOne(double bound) { return bound == 0.0 || bound == 1.0; }

}  // namespace

// A bound that equals the range counts as infinite. With bndrange 1e20, the pair (0, 1e20) is
// lower-only, (-1e20, 5) is upper-only and (2, 2) is fixed.
int32_t boundKindOf(double lo, double up, double bndrange) {
    if (lo > -bndrange) {
        if (up >= bndrange) return kBoundLowerOnly;
        return relNearlyEqual(lo, up, kFixedTolerance) ? kBoundFixed : kBoundRange;
    }
    return up < bndrange ? kBoundUpperOnly : kBoundFree;
}

int reportCrossedVarBound(TX_context* ctx, int index, double lo, double up) {
    return reportCrossed(ctx, kVariableWords, index, lo, up, TX_RC_INFEAS_VAR_BOUNDS);
}

void classifyBounds(TX_context* ctx, int32_t n, int32_t m, const double* varLo, const double* varUp,
                    const double* conLo, const double* conUp, int32_t* conKinds, int32_t* varKinds) {
    const double bndrange = ctx->options.bndrange;
    for (int32_t j = 0; j < n; ++j) varKinds[j] = boundKindOf(varLo[j], varUp[j], bndrange);
    for (int32_t i = 0; i < m; ++i) conKinds[i] = boundKindOf(conLo[i], conUp[i], bndrange);
}

void countRangeCons(TX_context*, int32_t m, const int32_t* conKinds, int64_t nnzJ, const int32_t* jacCons,
                    int32_t* numRangeCons, int64_t* numRangeJacNz) {
    int32_t ranges = 0;
    for (int32_t i = 0; i < m; ++i)
        if (conKinds[i] == kBoundRange) ++ranges;
    // Without a range constraint the scan over the entries is skipped and jacCons is not read.
    int64_t entries = 0;
    if (ranges > 0 && nnzJ > 0)
        for (int64_t e = 0; e < nnzJ; ++e)
            if (conKinds[jacCons[e]] == kBoundRange) ++entries;
    *numRangeCons = ranges;
    *numRangeJacNz = entries;
}

int32_t countLinearCons(int32_t m, const int32_t* conTypes) {
    int32_t count = 0;
    for (int32_t i = 0; i < m; ++i)
        if (conTypes[i] == 1) ++count;
    return count;
}

int checkBoundsAndIntTypes(TX_context* ctx, int integerProblem) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    double* lo = ctx->app_xLoBnds;
    double* up = ctx->app_xUpBnds;
    for (int32_t j = 0; j < n; ++j)
        if (lo[j] > up[j])
            return reportCrossed(ctx, kVariableWords, j, lo[j], up[j], TX_RC_INFEAS_VAR_BOUNDS);
    for (int32_t i = 0; i < m; ++i)
        if (ctx->app_cLoBnds[i] > ctx->app_cUpBnds[i])
            return reportCrossed(ctx, kConstraintWords, i, ctx->app_cLoBnds[i], ctx->app_cUpBnds[i],
                                 TX_RC_INFEAS_CON_BOUNDS);
    // A continuous model ends here, with its bounds as given and its types unread.
    if (!integerProblem || n <= 0) return 0;

    int32_t* types = ctx->varTypes;
    for (int32_t j = 0; j < n; ++j) {
        if (types[j] != TX_VARTYPE_INTEGER && types[j] != TX_VARTYPE_BINARY) continue;
        // Rounding a lower bound up and an upper bound down loses no integer point: [0.3, 2.7]
        // becomes [1, 2].
        if (roundable(lo[j]) && lo[j] != std::floor(lo[j])) {
            const double tightened = std::ceil(lo[j]);
            printMessage(ctx, "WARNING: Variable x[%d] lower bound is not an integer.\n", j);
            printMessage(ctx, "         Tightening from %24.16e to %24.16e\n", lo[j], tightened);
            lo[j] = tightened;
        }
        if (roundable(up[j]) && up[j] != std::floor(up[j])) {
            const double tightened = std::floor(up[j]);
            printMessage(ctx, "WARNING: Variable x[%d] upper bound is not an integer.\n", j);
            printMessage(ctx, "         Tightening from %24.16e to %24.16e\n", up[j], tightened);
            up[j] = tightened;
        }
    }
    // This pass has to follow the rounding because it compares with exactly 0 and 1: an integer
    // variable given [-0.4, 1.6] now has [0, 1] and turns binary.
    for (int32_t j = 0; j < n; ++j) {
        // A binary variable may be fixed, so [1, 1] keeps its type, while [0, 5] makes it integer.
        if (types[j] == TX_VARTYPE_BINARY && (!zeroOrOne(lo[j]) || !zeroOrOne(up[j]))) {
            printMessage(ctx, "WARNING: Variable x[%d] passed with the wrong type.\n", j);
            printMessage(ctx, "         Changing from TXR_VARTYPE_BINARY to TXR_VARTYPE_INTEGER\n");
            types[j] = TX_VARTYPE_INTEGER;
        } else if (types[j] == TX_VARTYPE_INTEGER && lo[j] == 0.0 && up[j] == 1.0) {
            // This change is silent and needs exactly [0, 1]; an integer variable fixed at 1 stays
            // integer.
            types[j] = TX_VARTYPE_BINARY;
        }
    }
    return 0;
}
