#include <cstdio>

#include "core/guard.h"
#include "core/print.h"

int checkContext(TX_context* ctx, int quietWhenNull, const char* name) {
    if (!ctx) {
        if (!quietWhenNull) std::fprintf(stderr, "Fatal: %s() passed NULL for tarvex context pointer.\n", name);
        return 1;
    }
    if (ctx->magic != kContextMagic) {
        std::fprintf(stderr, "Fatal: %s() passed tarvex context pointer with bad magic number.\n", name);
        return 1;
    }
    if (ctx->options.debug == 2) printMessage(ctx, "--- Debug: entered %s, status=%d\n", name, ctx->work.statusWord);
    return 0;
}
