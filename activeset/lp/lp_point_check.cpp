// The feasibility test of a linear problem's LP point in the host's terms,
// with the rounding of double precision allowed for. The simplex computes
// each value to within a few units of roundoff of the values around it (1
// for a binary variable, not its own 1e-15), and a row with coefficients of
// 6e8 turns that noise into violations near 1e-6: an absolute tolerance of
// 1e-6 alone cannot tell such a point from an infeasible one, and every
// re-solve lands on the same noise.
#include <cmath>
#include <limits>
#include <vector>

#include "activeset/lp/lp_subproblem.h"
#include "core/error_measures.h"

namespace {

constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() / 2.0;

// The allowance of one evaluated sum of `terms` products of total magnitude
// `magnitude`: twice the error bound of a floating-point dot product over the
// terms, with the rounding of each value and of the host's unscaling.
double roundingAllowance(int64_t terms, double magnitude) {
    return 2.0 * (static_cast<double>(terms) + 3.0) * kUnitRoundoff * magnitude;
}

bool beyond(double v, double lo, double up, double bndrange, double allowed) {
    return (up < bndrange && v - up > allowed) || (lo > -bndrange && lo - v > allowed);
}

}  // namespace

bool linearPointFeasibleWithinRounding(const TX_context* ctx, const double* x, const double* c) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    if (!x || (m > 0 && (!c || !ctx->jacValues || !ctx->jacIndexCons || !ctx->jacIndexVars))) return false;
    if (ctx->numCompPairs > 0) return false;
    const double bndrange = ctx->options.bndrange;
    std::vector<double> magnitude(static_cast<size_t>(m), 0.0);
    std::vector<int64_t> terms(static_cast<size_t>(m), 0);
    for (int64_t k = 0; k < ctx->app_nnzJ; ++k) {
        const int32_t i = ctx->jacIndexCons[k];
        const int32_t j = ctx->jacIndexVars[k];
        if (i < 0 || i >= m || j < 0 || j >= n) return false;
        magnitude[static_cast<size_t>(i)] += std::fabs(ctx->jacValues[k]) * std::fmax(1.0, std::fabs(x[j]));
        ++terms[static_cast<size_t>(i)];
    }
    for (int32_t i = 0; i < m; ++i) {
        const double mag = magnitude[static_cast<size_t>(i)] + std::fabs(c[i]);
        if (!std::isfinite(c[i]) ||
            beyond(c[i], ctx->app_cLoBnds[i], ctx->app_cUpBnds[i], bndrange,
                   conFeasTol(ctx, i) + roundingAllowance(terms[static_cast<size_t>(i)], mag)))
            return false;
    }
    for (int32_t j = 0; j < n; ++j)
        if (!std::isfinite(x[j]) || beyond(x[j], ctx->app_xLoBnds[j], ctx->app_xUpBnds[j], bndrange,
                                           varFeasTol(ctx, j) + roundingAllowance(1, std::fmax(1.0, std::fabs(x[j])))))
            return false;
    return true;
}

