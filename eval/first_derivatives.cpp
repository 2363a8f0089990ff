#include "eval/first_derivatives.h"

#include "api/model_instance.h"
#include "core/print.h"
#include "eval/evaluation.h"
#include "eval/evaluation_internal.h"

int evalFirstDerivs(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, double* /*bestX*/, double* /*bestF*/,
                    double* /*bestC*/, void* creationPointer) {
    if (!callbackForGA(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, creationPointer)) return -1;
    // The finite-difference columns are not part of this build: a structure
    // that asks for them must not be given zero derivatives.
    if (ctx->modelInstance->fdKinds != 0) {
        printMessage(ctx, "ERROR: Finite-difference derivatives are not available in this build.\n");
        ctx->work.statusWord = kStatusFinished;
        setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
        return -1;
    }
    if (ctx->isLeastSquares) eval_detail::leastSquaresGradient(ctx, jac, c, objGrad);
    return 0;
}
