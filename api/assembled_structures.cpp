/*
 * Gathers the context's counts, index fields and value fields for the Jacobian, the residual
 * Jacobian and the Hessian into one struct for the caller.
 */
#include "api/model_instance.h"
#include "core/services.h"

void assembledStructures(const TX_context* ctx, AssembledStructures* out) {
    const ModelInstance* model = ctx->modelInstance;
    *out = AssembledStructures{};
    out->nnzJ = ctx->app_nnzJ;
    out->jacIndexCons = ctx->jacIndexCons;
    out->jacIndexVars = ctx->jacIndexVars;
    out->jacRowStarts = ctx->jacRowStarts;
    out->jacValues = ctx->jacValues;
    out->nnzRsdJ = ctx->rsdJacCount;
    out->rsdJacIndexRsds = ctx->rsdJacIndexRsds;
    out->rsdJacIndexVars = ctx->rsdJacIndexVars;
    out->rsdJacValues = ctx->rsdJacValues;
    out->nnzH = ctx->app_nnzH;
    out->hessIndexVars1 = ctx->hessIndexRows;
    out->hessIndexVars2 = ctx->hessIndexCols;
    out->hessValues = ctx->hessValues;
    // Without a model instance the objective-gradient fields keep the defaults given by the reset
    // above.
    if (model) {
        out->objGradSources = model->objGradSources;
        out->objGradCount = model->objGradCount;
    }
}
