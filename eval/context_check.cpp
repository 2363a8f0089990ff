/*
 * Guards entry to the library's calls and, in debug mode, watches the context for changes made
 * between calls. checkContext tests the pointer, then the magic number, and reads options only
 * once both hold. Under debug 2, storeContextChecksum saves a checksum of the record's leading
 * bytes, the current point and the barrier's x, and a later checkContext compares it while solving
 * is 1. A mismatch only prints a warning: the call still returns 0.
 */
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/services.h"
#include "eval/solve_driver.h"

namespace {

// C remainder: the sign follows the sum.
int64_t reduce(int64_t s, int64_t modulus) { return s % modulus; }

// A point value truncated toward zero to an int32; values outside that range
// saturate and NaN counts as 0.
int64_t truncatedValue(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483648LL;
    return static_cast<int64_t>(static_cast<int32_t>(v));
}

int64_t addValues(int64_t s, const double* values, int64_t count) {
    if (!values) return s;
    for (int64_t k = 0; k < count; ++k) s = reduce(s + truncatedValue(values[k]), 65536);
    return s;
}

}  // namespace

int32_t contextChecksum(const TX_context* ctx) {
    static_assert(std::is_standard_layout_v<TX_context>, "the checksum reads the record's leading bytes");
    const auto* bytes = reinterpret_cast<const signed char*>(ctx);
    int64_t s = 0;
    // The sum stops short of storedChecksum, so storing the result does not change what is summed.
    // Bytes are signed, so the final value lies between -255 and 255; a stored 0 makes
    // checkContext skip the comparison.
    for (size_t k = 0; k < offsetof(TX_context, storedChecksum); ++k) s = reduce(s + bytes[k], 65536);
    s = addValues(s, presolveCurrentPoint(ctx), ctx->pre_n);
    if (const BarrierState* barrier = ctx->barrier) s = addValues(s, barrier->x, barrier->layout.primalLength);
    return static_cast<int32_t>(reduce(s, 256));
}

void storeContextChecksum(TX_context* ctx) {
    if (ctx->options.debug == 2) ctx->storedChecksum = contextChecksum(ctx);
}

int checkContext(TX_context* ctx, int quietWhenNull, const char* name) {
    if (!ctx) {
        if (!quietWhenNull) std::fprintf(stderr, "Fatal: %s() passed NULL for tarvex context pointer.\n", name);
        return 1;
    }
    if (ctx->magic != kContextMagic) {
        std::fprintf(stderr, "Fatal: %s() passed tarvex context pointer with bad magic number.\n", name);
        return 1;
    }
    if (ctx->options.debug == 2) {
        printMessage(ctx, "--- Debug: entered %s, status=%d\n", name, ctx->work.statusWord);
        if (ctx->solving == 1 && ctx->storedChecksum != 0 && ctx->storedChecksum != contextChecksum(ctx))
            printMessage(ctx, "---   WARNING: TXR_context corrupted by application!\n");
    }
    return 0;
}
