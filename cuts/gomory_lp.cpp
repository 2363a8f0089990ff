// Gomory rows from the simplex basis of a linear node's LP.
//
// The tableau row of a basic position comes from its row w of the inverse
// basis: w'(A x - r) = 0 holds for every x with r = A x, so the row over the
// columns and the row activities is (A'w, -w) with value 0 whatever the
// solver's sign and scaling conventions. Each row activity is a continuous
// column with the row's bounds; the Gomory formula shifts it to a
// nonnegative slack (activity minus lower bound, or upper bound minus
// activity for a row bounded above only), and r = A x takes it back to the
// columns afterwards.
#include <algorithm>
#include <cmath>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/lp/clp_model_handle.h"
#include "core/services.h"
#include "cuts/cut_internal.h"
#include "cuts/cut_rows.h"

namespace {

// Tableau entries below this are rounding noise of the inverse basis.
constexpr double kTableauNoise = 1e-11;

}  // namespace

int gomoryRowsFromLpBasis(TX_context* ctx, ClpModelHandle* lp, int32_t modelColumns, const int32_t* types,
                          const double* lo, const double* up, int32_t firstRow) {
    const int32_t columns = clpModelNumColumns(lp);
    const int32_t rows = clpModelNumRows(lp);
    if (modelColumns > columns || rows < 1 || firstRow < 0 || firstRow >= rows) return 2;
    const double* x = clpModelPrimalSolution(lp);
    std::vector<int32_t> candidate(static_cast<size_t>(modelColumns));
    const int32_t k = listFractionalCandidates(modelColumns, types, x, candidate.data());
    if (k == 0) return -1;
    std::vector<int32_t> basics(static_cast<size_t>(rows));
    if (clpModelGetBasics(lp, basics.data()) != 1) return 2;
    std::vector<char> isCandidate(static_cast<size_t>(modelColumns), 0);
    for (int32_t i = 0; i < k; ++i) isCandidate[static_cast<size_t>(candidate[static_cast<size_t>(i)])] = 1;

    const int32_t total = columns + rows;
    const double bndrange = ctx->options.bndrange;
    // Bounds of every column of the row: the model's own for its variables,
    // the LP's for the extra columns, the row bounds for the activities.
    std::vector<double> colLo(static_cast<size_t>(total)), colUp(static_cast<size_t>(total));
    const double* lpLo = clpModelColLower(lp);
    const double* lpUp = clpModelColUpper(lp);
    const double* rowLo = clpModelRowLower(lp);
    const double* rowUp = clpModelRowUpper(lp);
    for (int32_t j = 0; j < columns; ++j) {
        colLo[j] = j < modelColumns ? lo[j] : lpLo[j];
        colUp[j] = j < modelColumns ? up[j] : lpUp[j];
    }
    for (int32_t i = 0; i < rows; ++i) {
        // Rows before the first constraint row take no part in the cut.
        colLo[columns + i] = i < firstRow ? 0.0 : rowLo[i];
        colUp[columns + i] = i < firstRow ? 0.0 : rowUp[i];
    }

    CutRowStore* store = &ctx->gomoryRows;
    cutRowStoreReset(ctx, store, k);
    std::vector<double> z(static_cast<size_t>(columns)), w(static_cast<size_t>(rows));
    std::vector<double> a(static_cast<size_t>(total)), pi(static_cast<size_t>(total)), back(static_cast<size_t>(columns));
    std::vector<double> cut(static_cast<size_t>(std::max(modelColumns, ctx->app_n)));
    for (int32_t g = 0; g < rows; ++g) {
        const int32_t var = basics[static_cast<size_t>(g)];
        if (var < 0 || var >= modelColumns || !isCandidate[static_cast<size_t>(var)]) continue;
        if (clpModelGetBInvARow(lp, g, z.data(), w.data()) != 1) continue;
        for (int32_t i = 0; i < firstRow; ++i) w[i] = 0.0;
        if (clpModelTransposeTimes(lp, w.data(), z.data()) != 1) continue;
        // The basic column's entry sets the row's sign.
        const double pivot = z[static_cast<size_t>(var)];
        if (!(std::fabs(pivot) > kTableauNoise)) continue;
        const double scale = 1.0 / pivot;
        for (int32_t j = 0; j < columns; ++j) a[j] = z[j] * scale;
        for (int32_t i = 0; i < rows; ++i) a[columns + i] = -w[i] * scale;
        for (double& v : a)
            if (std::fabs(v) < kTableauNoise) v = 0.0;
        a[static_cast<size_t>(var)] = 1.0;
        // The row's value at the solution: 0 up to rounding of r = A x.
        double rhs = 0.0;
        if (gomoryRowFromTableau(total, modelColumns, a.data(), 0.0, types, colLo.data(), colUp.data(), bndrange,
                                 pi.data(), &rhs) != 0)
            continue;
        // Activities back to the columns: pi_r r = pi_r (A x).
        if (clpModelTransposeTimes(lp, pi.data() + columns, back.data()) != 1) continue;
        bool usable = true;
        for (int32_t j = 0; j < columns; ++j) {
            const double v = pi[j] + back[j];
            if (j < modelColumns) {
                cut[j] = v;
            } else if (v != 0.0) {
                // Extra columns are 0 at every point of the model.
                if (!(colLo[j] <= 0.0 && colUp[j] >= 0.0)) usable = false;
            }
        }
        if (!usable) continue;
        if (dropTinyCutCoefficients(modelColumns, cut.data(), &rhs, lo, up, bndrange) != 0) continue;
        storeCutRow(ctx, store, cut.data(), rhs);
    }
    return 0;
}

int CUTSgomoryLPBasis(TX_context* ctx) {
    const ActiveSetState* s = ctx->activeSet;
    if (!s || !s->lpModel || !s->linearProgram || ctx->options.act_lpsolver != 1 || s->lpStatus != 0) return 2;
    if (ctx->varScalingsGiven) return -1;
    const bool presolved = ctx->appToPreVar != nullptr;
    const std::vector<int32_t> types = solvedProblemTypes(ctx, s->sizes.n);
    const double* lo = presolved ? ctx->preVarLo : ctx->app_xLoBnds;
    const double* up = presolved ? ctx->preVarUp : ctx->app_xUpBnds;
    if (types.empty()) return -1;
    return gomoryRowsFromLpBasis(ctx, s->lpModel, s->sizes.n, types.data(), lo, up, 0);
}
