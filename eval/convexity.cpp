#include "eval/convexity.h"

#include <cmath>

#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/vector_kernels.h"
#include "eval/evaluation.h"
#include "eval/quadratic_model.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "presolve/presolve.h"
#include "presolve/reductions.h"

namespace {

// Added to every diagonal entry: a positive semidefinite singular matrix then
// factorises with positive pivots only.
constexpr double kDiagonalShift = 1e-8;

int detectionFailed(TX_context* ctx) {
    printMessage(ctx, "WARNING: Error in automatic convexity detection.\n");
    printMessage(ctx, "         The model will be treated as non-convex.\n");
    printMessage(ctx, "         If your model is convex, set option 'convex=1'.\n");
    return 0;
}

// The controls of the one-shot factorisation. A matrix stored by rows under
// a nested-dissection capable solver is ordered by nested dissection when
// threads are at hand; every other matrix by minimum degree. Null pivots stay
// undetected: with the shift, a zero pivot means the matrix is indefinite or
// the factorisation failed.
ldlt::LdltControls oneShotControls(const TX_context* ctx, bool storedByRows) {
    const OptionsBlock& o = ctx->options;
    const bool threads = o.linsolver_numthreads >= 2 || ctx->threadCount >= 2;
    ldlt::LdltControls c;
    c.ordering = storedByRows && ctx->effectiveLinsolver >= TX_LINSOLVER_MKLPARDISO && threads ? ldlt::kOrderMetis
                                                                                               : ldlt::kOrderAmd;
    c.pivotThreshold = o.linsolver_pivottol;
    c.detectNullPivots = 0;
    c.raiseFailures = 0;
    c.threads = ldlt::ldltThreadsFor(ctx);
    return c;
}

// The QP path: the Hessian of the Lagrangian at the current point, mapped
// into the internal problem's Hessian and tested there.
int internalHessianConvexity(TX_context* ctx, int concave, int32_t* mark, int32_t* position) {
    const int32_t m = ctx->app_m;
    const int64_t slots = static_cast<int64_t>(m) + ctx->app_n;
    // Rows presolve removed take no part in the internal problem, except those
    // that define eliminated variables: their multipliers are set here.
    TrackedArray<double> lambda(ctx, static_cast<size_t>(slots));
    if (ctx->initLambda) copyDoubleArray(ctx, slots, ctx->initLambda, 1, lambda.data(), 1);
    for (int32_t i = 0; i < m && ctx->removedCon; ++i)
        if (ctx->removedCon[i]) lambda[static_cast<size_t>(i)] = 0.0;
    setEliminatedConMultipliers(ctx, ctx->presolve, kStatusEvalH, lambda.data());

    if (ctx->hessValues) {
        if (ctx->roleActiveSetQp) {
            if (!callbackForH(ctx, TX_EVALH, ctx->app_x, lambda.data(), nullptr, nullptr, nullptr, nullptr,
                              ctx->hessValues, nullptr, ctx->ownerLink))
                return 0;
        } else {
            // The structure's evaluation adds: a Hessian left by an earlier
            // evaluation would be counted twice.
            fillDoubleArrayN(ctx, ctx->app_nnzH, 0.0, ctx->hessValues, 1);
            const double objFactor = 1.0;
            quadStructEvalH(ctx->modelInstance->quadratic, TX_EVALH, ctx->app_x, lambda.data(), &objFactor, nullptr,
                            ctx->hessValues, nullptr);
        }
        appToPreHessValues(ctx);
    }
    if (ctx->pre_nnzH > 0 && !ctx->preHessValues) return 1;
    return testMatrixConvexity(ctx, concave, ctx->pre_n, ctx->pre_nnzH, ctx->preHessValues, ctx->preHessRowStarts,
                               presolvedHessRows(ctx), presolvedHessCols(ctx), mark, position);
}

}  // namespace

int testMatrixConvexity(TX_context* ctx, int concave, int32_t order, int64_t count, const double* values,
                        const int64_t* rowStarts, const int32_t* rows, const int32_t* cols, int32_t* mark,
                        int32_t* position) {
    if (order < 0 || count < 0) return detectionFailed(ctx);
    bool diagonal = true;
    bool rightSign = true;
    for (int64_t k = 0; k < count; ++k) {
        const double v = values[k];
        if (!std::isfinite(v) || rows[k] < 0 || rows[k] >= order || cols[k] < 0 || cols[k] >= order)
            return detectionFailed(ctx);
        if (rows[k] != cols[k])
            diagonal = false;
        else if (concave ? v > 0.0 : v < 0.0)
            rightSign = false;
    }
    if (diagonal && rightSign) return 1;

    // A part of a QCQP is factorised over its own variables only.
    const bool compress = !rowStarts && !ctx->isQP;
    int32_t dim = order;
    if (compress) {
        fillIntArray(ctx, order, 0, mark, 1);
        for (int64_t k = 0; k < count; ++k) mark[rows[k]] = mark[cols[k]] = 1;
        dim = 0;
        for (int32_t v = 0; v < order; ++v) position[v] = mark[v] ? dim++ : -1;
    }
    auto index = [&](int32_t v) { return compress ? position[v] : v; };

    // Private 1-based triplets; one shift entry per diagonal gives every row
    // its diagonal and adds the shift to those present (repeats add up).
    const size_t total = checkedSizeSum(ctx, static_cast<size_t>(count), static_cast<size_t>(dim));
    TrackedArray<int32_t> irn(ctx, total);
    TrackedArray<int32_t> jcn(ctx, total);
    TrackedArray<double> a(ctx, total);
    const double sign = concave ? -1.0 : 1.0;
    for (int64_t k = 0; k < count; ++k) {
        const size_t at = static_cast<size_t>(k);
        irn[at] = index(rows[k]) + 1;
        jcn[at] = index(cols[k]) + 1;
        a[at] = sign * values[k];
    }
    for (int32_t d = 0; d < dim; ++d) {
        const size_t at = static_cast<size_t>(count) + static_cast<size_t>(d);
        irn[at] = jcn[at] = d + 1;
        a[at] = kDiagonalShift;
    }

    ldlt::LdltInfo info;
    const int status = ldlt::ldltOneShotInertia(
        ctx, ldlt::LdltPattern::triplets(dim, static_cast<int64_t>(total), irn.data(), jcn.data()), a.data(),
        oneShotControls(ctx, rowStarts != nullptr), &info);
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    if (status < 0) return detectionFailed(ctx);
    return info.negEig == 0 ? 1 : 0;
}

int detectConvexity(TX_context* ctx, int, int32_t* secondary) {
    int32_t ignored = 0;
    int32_t& second = secondary ? *secondary : ignored;
    second = 1;
    QuadModelView v;
    if (!quadModelView(ctx, &v)) {
        second = 0;
        return 0;
    }
    const int concave = v.maximise ? 1 : 0;
    TrackedArray<int32_t> mark(ctx, static_cast<size_t>(v.n));
    TrackedArray<int32_t> position(ctx, static_cast<size_t>(v.n));

    if (ctx->isQP && ctx->effectiveHessopt == TX_HESSOPT_EXACT)
        return internalHessianConvexity(ctx, concave, mark.data(), position.data());
    if (!ctx->isQP && !ctx->isQCQP) {
        second = 0;
        return 0;
    }

    if (v.objectiveType == 0) {
        second = 0;
        return 0;
    }
    if (v.objectiveType == 2 && v.objTerms() > 0) {
        const int64_t b = v.objBegin;
        ctx->objConvexResult = testMatrixConvexity(ctx, concave, v.n, v.objTerms(), v.termCoef + b, nullptr,
                                                   v.termRow + b, v.termCol + b, mark.data(), position.data());
        if (ctx->objConvexResult == 0) {
            second = 0;
            return 0;
        }
    }

    if (!ctx->conConvexResults || ctx->conConvexCount != v.m) {
        resizeIntArray(ctx, &ctx->conConvexResults, static_cast<size_t>(v.m));
        ctx->conConvexCount = v.m;
        fillIntArray(ctx, v.m, -1, ctx->conConvexResults, 1);
    }
    for (int32_t c = 0; c < v.m; ++c) {
        if (v.conType[c] != 2) continue;
        const bool lower = v.conHasLo(c);
        const bool upper = v.conHasUp(c);
        if (!lower && !upper) continue;
        if (ctx->removedCon && ctx->removedCon[c]) {
            second = 0;
            return 0;
        }
        // Bounded on both sides, a quadratic row is not convex: the model is
        // known to be non-convex.
        if (lower && upper) return 0;
        if (v.conTerms(c) == 0) continue;
        const int64_t b = v.conBegin(c);
        const int r = testMatrixConvexity(ctx, lower ? 1 : 0, v.n, v.conTerms(c), v.termCoef + b, nullptr,
                                          v.termRow + b, v.termCol + b, mark.data(), position.data());
        ctx->conConvexResults[c] = r;
        if (r == 0) {
            second = 0;
            return 0;
        }
    }
    return 1;
}
