// The new-point file: each new iterate (option newpoint 1 keeps the latest,
// 2 all of them) or mixed-integer incumbent, as text. Opened and closed on
// every call; a file that cannot be written never fails the solve.
#include <cstdio>

#include "core/print.h"
#include "core/services.h"
#include "tarvex.h"

namespace {

const char* const kNewPointFile = "tarvex_newpoint.log";
constexpr int kReleaseChars = 14;

void writeRecord(const TX_context* ctx, FILE* f, int incumbent) {
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    const int32_t iteration = ctx->counters.iterations;
    if (ctx->options.newpoint == 2 && iteration == 0) {
        char release[kReleaseChars + 1];
        TXR_get_release(kReleaseChars, release);
        std::fprintf(f, "%s, n=%d, m=%d\n", release, n, m);
    }
    const double objective = incumbent ? ctx->mipIncumbentObj : ctx->objValue;
    const double* x = incumbent ? ctx->mipIncumbentX : ctx->app_x;
    std::fprintf(f, "Iter=%d, obj=%19.11e\n", iteration, objective);
    for (int32_t i = 0; i < n && x; ++i) {
        // A variable the host left unnamed among named ones takes the index form.
        const char* name = ctx->varNames ? ctx->varNames[i] : nullptr;
        if (name)
            std::fprintf(f, "%15s=%19.11e\n", name, x[i]);
        else
            std::fprintf(f, "X[%d]=%19.11e\n", i, x[i]);
    }
    if (incumbent || !ctx->initLambda) return;
    for (int64_t j = 0; j < int64_t{n} + m; ++j)
        std::fprintf(f, "L[%lld]=%19.11e\n", static_cast<long long>(j), ctx->initLambda[j]);
}

}  // namespace

void saveNewPoint(TX_context* ctx, int incumbent) {
    FILE* f = openOutputFileMode(ctx, kNewPointFile, ctx->options.newpoint == 2);
    if (f) {
        writeRecord(ctx, f, incumbent);
        std::fclose(f);
    } else if (ctx->counters.iterations == 0) {
        printMessage(ctx, "WARNING: Could not open '%s' for writing\n", kNewPointFile);
    }
}
