// Placeholder bodies until the evaluation layer is built: every evaluation
// fails as an internal error, so nothing can mistake them for results.
#include "eval/evaluation.h"

#include "tarvex.h"

int callbackForFC(TX_context* ctx, const double*, const double*, double*, double*, double*, double*, double*,
                  double*, void*) {
    return setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
}

int callbackEvalFCGAatX0(TX_context* ctx, int32_t*, int) {
    setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    return -1;
}

int callbackForFinDiffFC(TX_context* ctx, CallbackStructure*, int, const double*, const double*, double*, double*,
                         double*, double*, double*, double*, void*) {
    return setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
}

int callbackForGA(TX_context* ctx, const double*, const double*, double*, double*, double*, double*, double*,
                  double*, void*) {
    setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    return 0;
}

int callbackForFCGA(TX_context* ctx, const double*, const double*, double*, double*, double*, double*, double*,
                    double*, void*) {
    setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    return 0;
}

int callbackForH(TX_context* ctx, int, const double*, const double*, double*, double*, double*, double*, double*,
                 double*, void*) {
    setReturnCode(ctx, TX_RC_INTERNAL_ERROR);
    return 0;
}

int callbackForNewPoint(TX_context*, void*, const double*, const double*) { return 1; }

int addStructureFC(TX_context*, const double*, double*, double*) { return 0; }
