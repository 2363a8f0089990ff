/*
 * Releases the arrays a context owns, in groups: variables, constraints, complementarity pairs,
 * the arrays of a solve call and last the model instance. The name tables own their strings, so
 * each string goes before its table, and app_n, app_m and numCompPairs must still match the tables
 * when this runs.
 */
#include <initializer_list>

#include "api/model_assembly.h"
#include "api/model_instance.h"
#include "core/memory.h"
#include "core/services.h"

void freeModelArrays(TX_context* ctx) {
    for (double** slot : {&ctx->app_xLoBnds, &ctx->app_xUpBnds, &ctx->app_x, &ctx->initLambda, &ctx->varInitLambda,
                          &ctx->objGrad, &ctx->hessVecProd, &ctx->origVarLoBnds, &ctx->origVarUpBnds, &ctx->varFeasTols,
                          &ctx->varScaleFactors, &ctx->varScaleCenters, &ctx->mipInitX, &ctx->rsdValues,
                          &ctx->rsdConstants, &ctx->olderRelStepSizes, &ctx->guidePoints})
        freePointer(slot);
    for (int32_t** slot : {&ctx->varTypes, &ctx->initXGiven, &ctx->varIntegrality, &ctx->varCompPartner,
                           &ctx->varPropertyFlags, &ctx->varHonorBnds, &ctx->branchPriorities, &ctx->intVarStrategies,
                           &ctx->varAuxFlags, &ctx->savedVarTypes})
        freePointer(slot);
    // The table may be absent while app_n is positive, hence the test before the loop.
    if (ctx->varNames)
        for (int32_t j = 0; j < ctx->app_n; ++j) freePointer(&ctx->varNames[j]);
    freePointer(&ctx->varNames);
    freePointer(&ctx->objectiveName);

    for (double** slot : {&ctx->app_cLoBnds, &ctx->app_cUpBnds, &ctx->conConstants, &ctx->app_c, &ctx->conFeasTols,
                          &ctx->conScaleFactors})
        freePointer(slot);
    for (int32_t** slot : {&ctx->conType, &ctx->conCurvature, &ctx->conRangeFlags, &ctx->conHonorBnds, &ctx->rsdTypes})
        freePointer(slot);
    if (ctx->conNames)
        for (int32_t i = 0; i < ctx->app_m; ++i) freePointer(&ctx->conNames[i]);
    freePointer(&ctx->conNames);

    for (int32_t** slot : {&ctx->compIndex1, &ctx->compIndex2}) freePointer(slot);
    for (double** slot : {&ctx->compFeasTols, &ctx->compScaleFactors}) freePointer(slot);
    if (ctx->compNames)
        for (int32_t p = 0; p < ctx->numCompPairs; ++p) freePointer(&ctx->compNames[p]);
    freePointer(&ctx->compNames);

    // Takes the merged Jacobian and Hessian, which the assembly built on the context and not in
    // the model.
    freeSolveCallArrays(ctx);

    // A context of the current interface released through TXR_free alone still
    // owns its model instance; TX_free has released it already.
    freeModelInstance(ctx->modelInstance);
    // Cleared so that code testing modelInstance, such as modelGradientFacts, does not follow a
    // released pointer.
    ctx->modelInstance = nullptr;
}
