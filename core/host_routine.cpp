#include "core/host_routine.h"

namespace {

const TX_context* treeOf(const TX_context* ctx) { return ctx->topContext ? ctx->topContext : ctx; }

// The innermost routine this thread runs; each scope links to the one it
// interrupted (a routine may solve another model whose routines run inside).
thread_local const HostRoutineScope* tInnermost = nullptr;

}  // namespace

HostRoutineScope::HostRoutineScope(const TX_context* ctx) noexcept : top_(treeOf(ctx)), outer_(tInnermost) {
    tInnermost = this;
}

HostRoutineScope::~HostRoutineScope() { tInnermost = outer_; }

bool insideHostRoutineOf(const TX_context* ctx) noexcept {
    const TX_context* tree = treeOf(ctx);
    for (const HostRoutineScope* s = tInnermost; s; s = s->outer_)
        if (s->top_ == tree) return true;
    return false;
}
