#include "core/memory.h"
#include "core/services.h"

void freeLsqArrays(TX_context* ctx) {
    freePointer(&ctx->gnPermutation);
    freePointer(&ctx->gnJacValues);
    freePointer(&ctx->gnJacRowPtr);
    freePointer(&ctx->gnJacColIndex);
}

// The J'J structure is not built yet: the least-squares model keeps the
// Hessian structure its assembly gave it.
int setupGaussNewtonHessian(TX_context*, int64_t* nnzH) {
    if (nnzH) *nnzH = 0;
    return 0;
}
