// Implied complementarity: a quadratic row that is one bilinear product of
// two variables bounded below by zero, confined to one sign by a side equal
// to its constant, says that one of them is zero.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"

namespace {

// relNearlyEqual with 0 holds only for an exact zero.
bool exactlyZero(double value) { return relNearlyEqual(value, 0.0, kPresolveExactTol) != 0; }

bool hasHostPartner(const TX_context* ctx, int32_t var) {
    return ctx->numCompPairs > 0 && ctx->varCompPartner && ctx->varCompPartner[var] >= 0;
}

}  // namespace

int presolveImpliedComp(TX_context* ctx, PresolveData* pd, QuadraticStructure* quadratic, LinearStructure* linear) {
    const int32_t m = ctx->app_m;
    const ModelInstance* model = ctx->modelInstance;
    if (m == 0 || !quadratic || !quadratic->conTermStarts || quadratic->termCount == 0 || !model) return 0;
    if (std::none_of(ctx->conType, ctx->conType + m, [](int32_t t) { return t == 2; })) return 0;
    PresolveTimer timer(ctx, kTimerPresolveImpliedComp);

    std::vector<int32_t> linearTerms(static_cast<size_t>(m), 0);
    if (linear) {
        const LinearTermView view = linearConTerms(linear);
        for (int64_t t = 0; t < view.count; ++t) ++linearTerms[static_cast<size_t>(view.items[t])];
    }
    // A variable takes part in one pair at most, also among the pairs found here.
    std::vector<char> paired(static_cast<size_t>(ctx->app_n), 0);
    for (int32_t j = 0; j < m; ++j) {
        if (ctx->removedCon[j] || ctx->conType[j] != 2 || linearTerms[static_cast<size_t>(j)] != 0) continue;
        const int64_t t0 = quadratic->conTermStarts[j];
        if (quadratic->conTermStarts[j + 1] - t0 != 1) continue;
        const int32_t i = model->hessIndexVars1[t0];
        const int32_t k = model->hessIndexVars2[t0];
        const double a = model->hessValues[t0];
        if (i == k || ctx->removedVar[i] || ctx->removedVar[k]) continue;
        if (hasHostPartner(ctx, i) || hasHostPartner(ctx, k) || paired[i] || paired[k]) continue;
        if (!exactlyZero(ctx->app_xLoBnds[i]) || !exactlyZero(ctx->app_xLoBnds[k])) continue;
        const double constant = ctx->conConstants ? ctx->conConstants[j] : 0.0;
        const bool accepted = (a > 0.0 && exactlyZero(ctx->app_cUpBnds[j] - constant)) ||
                              (a < 0.0 && exactlyZero(ctx->app_cLoBnds[j] - constant));
        if (!accepted) continue;
        // m_pre is recounted when the maps are built.
        ctx->removedCon[j] = 1;
        ctx->conRemovalKind[j] = kConImpliedComp;
        if (!pd->impliedCompRecords || pd->nImpliedComp >= m) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        ImpliedCompRecord* rec = &pd->impliedCompRecords[pd->nImpliedComp];
        *rec = ImpliedCompRecord{j, i, k, a};
        presolveStackPush(pd->stack, kOpImpliedComp, pd->nImpliedComp, rec);
        ++pd->nImpliedComp;
        paired[i] = paired[k] = 1;
    }
    return 0;
}

void pImpliedComp(TX_context* ctx, PresolveData*, const ImpliedCompRecord& rec, double* residual, double* lambda) {
    const double xi = ctx->app_x[rec.firstVar];
    const double xk = ctx->app_x[rec.secondVar];
    // Both at zero: the row's multiplier stays as it is.
    if (std::max(std::max(xi, xk), 0.0) <= 1e-8) return;
    const int32_t s = xi >= xk ? rec.secondVar : rec.firstVar;
    const double other = xi >= xk ? xi : xk;
    // The row's derivative in the variable at zero is coef * other.
    const double slope = rec.coef * other;
    const double e = -residual[s] / slope;
    lambda[rec.con] = e;
    residual[s] += e * slope;
}
