// Entry of the active-set and SQP methods; tests of the driver replace a whole
// run through the hook.
#include <atomic>

#include "activeset/activeset_internal.h"
#include "core/services.h"

namespace {

std::atomic<AlgorithmEntry> gActiveSetHook{nullptr};

}  // namespace

void setActiveSetSolveHook(AlgorithmEntry entry) { gActiveSetHook.store(entry); }

void activeSetSolve(TX_context* ctx) {
    if (AlgorithmEntry hook = gActiveSetHook.load()) {
        hook(ctx);
        return;
    }
    runActiveSet(ctx);
}

void runActiveSet(TX_context* ctx) {
    if (ctx->work.statusWord == kStatusFinished) return;
    if (!activeSetInit(ctx) || ctx->work.statusWord == kStatusFinished) return;
    activeSetLoop(ctx);
}
