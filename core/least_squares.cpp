#include "core/memory.h"
#include "core/services.h"

void freeLsqArrays(TX_context* ctx) {
    freePointer(&ctx->gnPermutation);
    freePointer(&ctx->gnJacValues);
    freePointer(&ctx->gnJacRowPtr);
    freePointer(&ctx->gnJacColIndex);
}
