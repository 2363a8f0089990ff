// The model instance of a problem the older interface loads in one call, and
// its Hessian structure at each solve.
//
// The loaded problem is one callback structure: the objective with every
// constraint, or every residual, with the patterns the host loaded. Its
// entries go to the model's lists as a registration through the current
// interface would put them, so that the assembly treats them alike. The
// Hessian entries stay in the list for the life of the model: the Hessian
// mode may change between solves, and each solve in the exact mode merges
// them again.
#include <vector>

#include "api/linear_structure.h"
#include "api/model_assembly.h"
#include "api/model_instance.h"
#include "api/quadratic_structure.h"
#include "core/guard.h"
#include "core/services.h"
#include "core/sort.h"
#include "core/vector_kernels.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void resizeInt64s(TX_context* ctx, int64_t** slot, int64_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, countOf(count), sizeof(int64_t)));
}

// The stores grow from an empty model to the loaded m constraints: their
// growth reads the old count from the context.
void growStoresToLoadedCons(TX_context* ctx, ModelInstance* model) {
    const int32_t m = ctx->app_m;
    struct Restore {
        TX_context* ctx;
        int32_t m;
        ~Restore() { ctx->app_m = m; }
    } restore{ctx, m};
    ctx->app_m = 0;
    linearStructGrowCons(ctx, model->linear, m);
    quadStructGrowCons(model->quadratic, m);
}

CallbackStructure* appendLoadedStructure(TX_context* ctx, ModelInstance* model) {
    resizeByteArray(ctx, &model->callbacks, sizeof(CallbackStructure*));
    CallbackStructure* cb = newCallbackStructure(ctx, model);
    if (!cb) reportOutOfMemory(ctx);
    model->callbacks[0] = cb;
    model->numCallbacks = 1;
    return cb;
}

void listItems(TX_context* ctx, int32_t** list, int32_t count) {
    resizeIntArray(ctx, list, countOf(count));
    for (int32_t i = 0; i < count; ++i) (*list)[i] = i;
}

// The objective with every constraint: the dense objective gradient of the
// older routines, the loaded Jacobian and, when given, Hessian patterns.
void registerObjectiveAndConstraints(TX_context* ctx, ModelInstance* model, CallbackStructure* cb, int withHessian) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    cb->isFcCallback = 1;
    cb->evalObj = 1;
    listItems(ctx, &cb->indexCons, m);
    cb->nC = m;
    // Unlike a registration, the constraints keep the types the host loaded.
    cb->consGiven = m > 0;
    listItems(ctx, &cb->objGradIndexVars, n);
    cb->nV = n;

    const int64_t nnzJ = ctx->app_nnzJ;
    resizeInt64s(ctx, &cb->jacListPos, nnzJ);
    resizeInt64s(ctx, &cb->jacAssembledPos, nnzJ);
    const int64_t first = appendJacobianEntries(ctx, model, nnzJ, kSourceCallback);
    for (int64_t k = 0; k < nnzJ; ++k) {
        const int64_t at = first + k;
        model->jacIndexCons[at] = ctx->jacIndexCons[k];
        model->jacIndexVars[at] = ctx->jacIndexVars[k];
        model->jacValues[at] = 0.0;
        cb->jacListPos[k] = at;
        cb->jacAssembledPos[k] = at;
    }
    cb->jacPosIdentity = 0;
    cb->nnzJ = nnzJ;
    cb->gradStructureGiven = 1;

    if (!withHessian) return;
    const int64_t nnzH = ctx->app_nnzH;
    resizeInt64s(ctx, &cb->hessListPos, nnzH);
    // Owner m orders callback entries after every quadratic term.
    const int64_t firstH = appendHessianEntries(ctx, model, nnzH, kSourceCallback, m);
    for (int64_t k = 0; k < nnzH; ++k) {
        const int64_t at = firstH + k;
        model->hessIndexVars1[at] = ctx->hessIndexRows[k];
        model->hessIndexVars2[at] = ctx->hessIndexCols[k];
        model->hessValues[at] = 0.0;
        cb->hessListPos[k] = at;
    }
    cb->hessPosIdentity = 0;
    cb->nnzH = nnzH;
    cb->hessStructureGiven = 1;
}

void registerResiduals(TX_context* ctx, ModelInstance* model, CallbackStructure* cb) {
    const int32_t nR = ctx->app_nR;
    listItems(ctx, &cb->indexRsds, nR);
    cb->nR = nR;
    cb->rsdsGiven = nR > 0;
    const int64_t nnz = ctx->rsdJacCount;
    resizeInt64s(ctx, &cb->rsdJacListPos, nnz);
    const int64_t first = appendRsdJacobianEntries(ctx, model, nnz, kSourceCallback);
    for (int64_t k = 0; k < nnz; ++k) {
        const int64_t at = first + k;
        model->rsdJacIndexRsds[at] = static_cast<int32_t>(ctx->rsdJacIndexRsds[k]);
        model->rsdJacIndexVars[at] = static_cast<int32_t>(ctx->rsdJacIndexVars[k]);
        model->rsdJacValues[at] = 0.0;
        cb->rsdJacListPos[k] = at;
    }
    cb->nnzRsdJ = nnz;
    cb->rsdJacStructureGiven = 1;
}

}  // namespace

CallbackStructure* newLoadedModelInstance(TX_context* ctx, int withHessian) {
    ModelInstance* model = newModelInstance(ctx, ctx->putsRoutine, ctx->putsUserParams);
    if (!model) {
        freeModelInstance(ctx->modelInstance);
        ctx->modelInstance = nullptr;
        abandonCall(ctx, TX_RC_NO_MEMORY);
    }
    growStoresToLoadedCons(ctx, model);
    model->varsAdded = 1;
    model->numVars = ctx->app_n;
    model->consAdded = 1;
    model->numCons = ctx->app_m;
    CallbackStructure* cb = appendLoadedStructure(ctx, model);
    if (ctx->isLeastSquares) {
        model->rsdsAdded = 1;
        model->numRsds = ctx->app_nR;
        registerResiduals(ctx, model, cb);
    } else {
        model->objAdded = 1;
        registerObjectiveAndConstraints(ctx, model, cb, withHessian);
    }
    return cb;
}

void buildLoadedHessianStructure(TX_context* ctx, ModelInstance* model) {
    CallbackStructure* cb = model->numCallbacks > 0 ? model->callbacks[0] : nullptr;
    if (ctx->effectiveHessopt != TX_HESSOPT_EXACT || !cb || !cb->hessStructureGiven) {
        // Quasi-Newton and product modes keep no merged Hessian; the
        // Gauss-Newton structure is made by the solve.
        freePointer(&ctx->hessIndexRows);
        freePointer(&ctx->hessIndexCols);
        freePointer(&ctx->hessValues);
        ctx->app_nnzH = 0;
        return;
    }
    // The list keeps the loaded order, entry k of the structure at list place
    // k; the merge runs on a sorted copy.
    const int64_t count = cb->nnzH;
    std::vector<int32_t> rows(model->hessIndexVars1, model->hessIndexVars1 + count);
    std::vector<int32_t> cols(model->hessIndexVars2, model->hessIndexVars2 + count);
    std::vector<int64_t> places(countOf(count));
    for (int64_t e = 0; e < count; ++e) places[static_cast<size_t>(e)] = e;
    int64_t sorted = count;
    if (count >= 2)
        sortSparseTriplets(ctx, ctx->app_n, ctx->app_n, &sorted, rows.data(), cols.data(), nullptr, places.data());
    std::vector<int64_t> merged(countOf(count));
    int64_t nnzH = 0;
    for (int64_t q = 0; q < count; ++q) {
        const size_t at = static_cast<size_t>(q);
        if (q > 0 && (rows[at] != rows[at - 1] || cols[at] != cols[at - 1])) ++nnzH;
        merged[at] = nnzH;
    }
    if (count > 0) ++nnzH;
    resizeIntArray(ctx, &ctx->hessIndexRows, countOf(nnzH));
    resizeIntArray(ctx, &ctx->hessIndexCols, countOf(nnzH));
    resizeDoubleArray(ctx, &ctx->hessValues, countOf(nnzH));
    fillDoubleArrayN(ctx, nnzH, 0.0, ctx->hessValues, 1);
    for (int64_t q = 0; q < count; ++q) {
        const size_t at = static_cast<size_t>(q);
        ctx->hessIndexRows[merged[at]] = rows[at];
        ctx->hessIndexCols[merged[at]] = cols[at];
    }
    if (cb->hessPosIdentity) {
        resizeInt64s(ctx, &cb->hessListPos, count);
        cb->hessPosIdentity = 0;
    }
    for (int64_t k = 0; k < count; ++k) cb->hessListPos[k] = merged[static_cast<size_t>(places[static_cast<size_t>(k)])];
    ctx->app_nnzH = nnzH;
}
