/*
 * Fills a view that borrows the context's bound, type and term arrays without copying them, so it
 * is usable only while those arrays stay in place; without both a quadratic and a linear part it
 * returns false and leaves the output untouched.
 */
#include "eval/quadratic_model.h"

#include "api/model_instance.h"
#include "api/quadratic_structure.h"

bool quadModelView(const TX_context* ctx, QuadModelView* view) {
    const ModelInstance* model = ctx->modelInstance;
    if (!model || !model->quadratic || !model->linear) return false;
    *view = QuadModelView{};
    QuadModelView& v = *view;
    v.n = ctx->app_n;
    v.m = ctx->app_m;
    v.varLo = ctx->app_xLoBnds;
    v.varUp = ctx->app_xUpBnds;
    v.conLo = ctx->app_cLoBnds;
    v.conUp = ctx->app_cUpBnds;
    v.conType = ctx->conType;
    v.objectiveType = ctx->objectiveType;
    v.maximise = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
    v.bndrange = ctx->options.bndrange;

    const QuadraticStructure* quad = model->quadratic;
    v.termCount = quad->termCount;
    v.termRow = model->hessIndexVars1;
    v.termCol = model->hessIndexVars2;
    v.termCoef = model->hessValues;
    // Without terms objBegin and objEnd keep the 0 of the fresh view, so the objective's range is
    // empty and objRange is not read.
    if (quad->termCount > 0) {
        v.objBegin = quad->objRange[0];
        v.objEnd = quad->objRange[1];
    }
    if (quad->conTermCount > 0 && v.m > 0) v.conStarts = quad->conTermStarts;

    const LinearStructure* linear = model->linear;
    v.objLinearCount = linear->objTermCount;
    v.objLinearCoefs = linear->objCoefs;
    v.objLinearVars = linear->objVars;
    v.conLinear = linearConTerms(linear);
    return true;
}
