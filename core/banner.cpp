#include "core/banner.h"

#include "core/print.h"

namespace {

const char* const kRule = "=======================================\n";

}  // namespace

void printBanner(TX_context* ctx) {
    // The release text as it is asked for with 14 characters.
    char release[15];
    TXR_get_release(14, release);
    printMessage(ctx, "\n");
    printMessage(ctx, "%s", kRule);
    printMessage(ctx, "         Dovenal %s\n", release);
    printMessage(ctx, "%s", kRule);
    printMessage(ctx, "\n");
}
