// The outer-approximation certificate of a nonlinear relaxation without a
// point, which the rule of subsolve.h takes as its proof of infeasibility.
#include <ClpSimplex.hpp>
#include <ClpSolve.hpp>
#include <CoinPackedMatrix.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "treesearch/subsolve.h"

namespace tarvex {

namespace {

constexpr int32_t kConstantRow = -1;
constexpr int32_t kLinearRow = 1;

bool allFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

}  // namespace

bool outer_approximation_infeasible(TX_context* ctx) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const int64_t nnz = ctx->app_nnzJ;
    if (n <= 0 || m <= 0 || nnz < 0 || !ctx->app_x || !ctx->conType || !ctx->app_xLoBnds || !ctx->app_xUpBnds ||
        !ctx->app_cLoBnds || !ctx->app_cUpBnds || (nnz > 0 && (!ctx->jacIndexCons || !ctx->jacIndexVars)))
        return false;
    // The evaluation may write into the point it is given: it works on a copy.
    std::vector<double> x(ctx->app_x, ctx->app_x + n);
    std::vector<double> c(static_cast<size_t>(m)), gradient(static_cast<size_t>(n)), jac(static_cast<size_t>(nnz));
    double f = 0.0;
    if (callbackForFC(ctx, x.data(), nullptr, &f, c.data(), nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return false;
    if (evalFirstDerivs(ctx, x.data(), nullptr, &f, c.data(), gradient.data(), jac.data(), nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr) < 0)
        return false;
    if (!allFinite(c) || !allFinite(jac)) return false;

    const double range = ctx->options.bndrange;
    const double tol = ctx->options.feastol;
    // A problem known to be non-convex keeps its linear rows only.
    const bool tangentsInvalid = ctx->convexityStatus == -1;
    // Every kept row becomes J x + (c(x) - J x) within its bounds: a linear
    // row exactly, a nonlinear row bounded on one side only by its tangent at
    // x, which every point of the row's side satisfies when the row is convex
    // there (the branch and bound's assumption). Nonlinear equalities and
    // ranges are left out, which only weakens the model. Bounds are widened by
    // the feasibility tolerance, so that a relaxation feasible within it is
    // never certified.
    std::vector<double> activity(static_cast<size_t>(m), 0.0);
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = ctx->jacIndexCons[k];
        const int32_t j = ctx->jacIndexVars[k];
        if (i >= 0 && i < m && j >= 0 && j < n) activity[i] += jac[k] * x[j];
    }
    std::vector<double> rowLo(static_cast<size_t>(m), -COIN_DBL_MAX), rowUp(static_cast<size_t>(m), COIN_DBL_MAX);
    std::vector<char> kept(static_cast<size_t>(m), 0);
    for (int32_t i = 0; i < m; ++i) {
        const double lo = ctx->app_cLoBnds[i];
        const double up = ctx->app_cUpBnds[i];
        const bool hasLo = lo > -range;
        const bool hasUp = up < range;
        const int32_t type = ctx->conType[i];
        if (type == kConstantRow || (!hasLo && !hasUp)) continue;
        if (type != kLinearRow && (tangentsInvalid || (hasLo && hasUp))) continue;
        kept[i] = 1;
        const double constant = c[i] - activity[i];
        if (hasLo) rowLo[i] = lo - tol * std::max(1.0, std::fabs(lo)) - constant;
        if (hasUp) rowUp[i] = up + tol * std::max(1.0, std::fabs(up)) - constant;
        if (rowLo[i] > rowUp[i]) return true;
    }
    std::vector<int> rows, cols;
    std::vector<double> values;
    for (int64_t k = 0; k < nnz; ++k) {
        const int32_t i = ctx->jacIndexCons[k];
        const int32_t j = ctx->jacIndexVars[k];
        if (i < 0 || i >= m || j < 0 || j >= n || !kept[i] || jac[k] == 0.0) continue;
        rows.push_back(i);
        cols.push_back(j);
        values.push_back(jac[k]);
    }
    std::vector<double> colLo(static_cast<size_t>(n)), colUp(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        colLo[j] = ctx->app_xLoBnds[j] <= -range ? -COIN_DBL_MAX : ctx->app_xLoBnds[j];
        colUp[j] = ctx->app_xUpBnds[j] >= range ? COIN_DBL_MAX : ctx->app_xUpBnds[j];
        if (colLo[j] > colUp[j]) return true;
    }

    if (values.empty()) {
        for (int32_t i = 0; i < m; ++i)
            if (kept[i] && (rowLo[i] > 0.0 || rowUp[i] < 0.0)) return true;
        return false;
    }
    const CoinPackedMatrix matrix(false, rows.data(), cols.data(), values.data(),
                                  static_cast<CoinBigIndex>(values.size()));
    ClpSimplex lp;
    lp.setLogLevel(0);
    // The matrix spans the rows and columns its entries name: empty trailing
    // ones are added by the bounds' sizes.
    CoinPackedMatrix full(matrix);
    full.setDimensions(m, n);
    const std::vector<double> objective(static_cast<size_t>(n), 0.0);
    lp.loadProblem(full, colLo.data(), colUp.data(), objective.data(), rowLo.data(), rowUp.data());
    ClpSolve options;
    options.setPresolveType(ClpSolve::presolveOff);
    lp.initialSolve(options);
    return lp.isProvenPrimalInfeasible();
}

}  // namespace tarvex
