/*
 * Turns failures into return codes: abandonCall throws from deep code, and the catch clauses of
 * runArmed and runArmedValue call the record functions, which leave the code in the context.
 */
#include "core/guard.h"

#include "core/memory.h"
#include "core/shared_values.h"

void abandonCall(TX_context* ctx, int code) {
    ctx->work.returnCode = code;
    ctx->work.statusWord = kStatusFinished;
    throw Abandon{code};
}

namespace guard_detail {

void changeArmedDepth(TX_context* ctx, int32_t delta) { addShared(ctx->armedDepth, delta); }

// The status word needs no store here: abandonCall and reportOutOfMemory set it before they throw.
int recordAbandoned(TX_context* ctx, const Abandon& a) {
    ctx->work.returnCode = a.code;
    return a.code;
}

int recordOutOfMemory(TX_context* ctx) {
    // A standard container ran out of memory: report as the tracked helpers do.
    printOutOfMemoryReport(ctx);
    return TX_RC_NO_MEMORY;
}

int recordInternalError(TX_context* ctx) {
    ctx->work.returnCode = TX_RC_INTERNAL_ERROR;
    ctx->work.statusWord = kStatusFinished;
    return TX_RC_INTERNAL_ERROR;
}

}  // namespace guard_detail
