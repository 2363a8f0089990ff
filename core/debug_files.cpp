// Opening and closing of the two debug file sets.
#include <cstdio>
#include <cstdlib>

#include "core/debug_files.h"
#include "core/memory.h"
#include "core/print.h"

namespace {

const char* const kBarrierNames[kBarrierDebugFiles] = {
    "tdbg_summIP.log", "tdbg_stepIP.log",   "tdbg_barrierIP.log", "tdbg_normalIP.log",
    "tdbg_tangIP.log", "tdbg_directIP.log", "tdbg_profileIP.log",
};

const char* const kActiveSetNames[kActiveSetDebugFiles] = {
    "tdbg_summAS.log", "tdbg_stepAS.log", "tdbg_lpAS.log", "tdbg_eqpAS.log", "tdbg_actsetAS.log", "tdbg_profileAS.log",
};

bool debugFilesWanted(const TX_context* ctx) { return ctx->options.debug == 1 && ctx->options.outlev >= 1; }

// Closes whatever is open and releases the handle array.
void releaseSet(FILE**& files, int count) {
    if (!files) return;
    for (int k = 0; k < count; ++k)
        if (files[k]) std::fclose(files[k]);
    freeArray(&files);
}

// Opens every slot but `skip` (-1: none) in slot order, then writes the build
// line into the profile slot. A failed allocation is reported here rather
// than through the tracked helpers' recovery point: the run ends with -503
// through its own path.
int openSet(TX_context* ctx, FILE**& files, const char* const* names, int count, int skip, int profile) {
    if (!debugFilesWanted(ctx)) return 1;
    releaseSet(files, count);  // left open by an abandoned run
    void* block = memoryInjectedFailure() ? nullptr : std::calloc(static_cast<size_t>(count), sizeof(FILE*));
    if (!block) {
        std::fputs("Error allocating space for fpdebug struct.\n", stderr);
        ctx->work.returnCode = TX_RC_NO_MEMORY;
        return 0;
    }
    files = static_cast<FILE**>(block);
    for (int k = 0; k < count; ++k) {
        if (k == skip) continue;
        files[k] = openOutputFile(ctx, names[k]);  // reports "Error opening %s." itself
        if (!files[k]) {
            ctx->work.returnCode = TX_RC_FILE_OPEN_ERROR;
            return 0;
        }
    }
    std::fprintf(files[profile], "Built %s", __DATE__);
    std::fputs(" for Linux (x86_64 64-bit)", files[profile]);
    std::fputs(", unknown compiler", files[profile]);
    std::fputs("\n", files[profile]);
    std::fflush(files[profile]);
    return 1;
}

FILE* openSlot(const TX_context* ctx, FILE** files, int slot, int count) {
    if (!files || slot < 0 || slot >= count || !debugFilesWanted(ctx)) return nullptr;
    return files[slot];
}

}  // namespace

int openBarrierDebugFiles(TX_context* ctx) {
    const int skip = ctx->effectiveAlgorithm == 1 ? -1 : kBarrierDebugDirect;
    return openSet(ctx, ctx->barrierDebugFiles, kBarrierNames, kBarrierDebugFiles, skip, kBarrierDebugProfile);
}

int openActiveSetDebugFiles(TX_context* ctx) {
    return openSet(ctx, ctx->activeSetDebugFiles, kActiveSetNames, kActiveSetDebugFiles, -1, kDebugProfile);
}

void closeBarrierDebugFiles(TX_context* ctx) {
    FILE** files = ctx->barrierDebugFiles;
    if (!files) return;
    if (debugFilesWanted(ctx) && files[kBarrierDebugProfile]) printBarrierProfile(ctx, files[kBarrierDebugProfile]);
    releaseSet(ctx->barrierDebugFiles, kBarrierDebugFiles);
}

void closeActiveSetDebugFiles(TX_context* ctx) {
    FILE** files = ctx->activeSetDebugFiles;
    if (!files) return;
    if (debugFilesWanted(ctx) && files[kDebugProfile]) printActiveSetProfile(ctx, files[kDebugProfile], files[kDebugLp]);
    releaseSet(ctx->activeSetDebugFiles, kActiveSetDebugFiles);
}

FILE* barrierDebugFile(const TX_context* ctx, BarrierDebugFile slot) {
    return openSlot(ctx, ctx->barrierDebugFiles, slot, kBarrierDebugFiles);
}

FILE* activeSetDebugFile(const TX_context* ctx, ActiveSetDebugFile slot) {
    return openSlot(ctx, ctx->activeSetDebugFiles, slot, kActiveSetDebugFiles);
}

void discardDebugFiles(TX_context* ctx) {
    releaseSet(ctx->barrierDebugFiles, kBarrierDebugFiles);
    releaseSet(ctx->activeSetDebugFiles, kActiveSetDebugFiles);
}
