// The recovery point and the guard every exported function runs its body in.
//
// Deep code that cannot report a failure upward calls abandonCall(), which
// records the code and throws Abandon. The innermost armed exported call catches
// it, leaves the lock it took (RAII) and returns the code. Nothing escapes an
// exported function: host frames never see an exception.
#pragma once

#include <new>
#include <utility>

#include "core/context.h"
#include "platform/mutex.h"

struct Abandon {
    int code;
};

// Sets returnCode and statusWord = 5 and abandons the current exported call.
[[noreturn]] void abandonCall(TX_context* ctx, int code);

// The context check run first by every exported function; 0 when the pointer is
// a live context, 1 otherwise (after its message). Writes nothing into the context.
int checkContext(TX_context* ctx, int quietWhenNull, const char* name);

// Holds the context lock for a scope. A null context takes nothing.
class ContextLock {
public:
    explicit ContextLock(TX_context* ctx) : ctx_(ctx) {
        if (ctx_) ctx_->lock->lock();
    }
    ~ContextLock() {
        if (ctx_) ctx_->lock->unlock();
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    TX_context* ctx_;
};

namespace guard_detail {
// Turns an escaping exception into a code on the context. Returns the code.
int recordAbandoned(TX_context* ctx, const Abandon& a);
int recordOutOfMemory(TX_context* ctx);
int recordInternalError(TX_context* ctx);

// Getters arm too, and several threads may read one context at once.
void changeArmedDepth(TX_context* ctx, int32_t delta);

class ArmScope {
public:
    explicit ArmScope(TX_context* ctx) : ctx_(ctx) { changeArmedDepth(ctx_, 1); }
    ~ArmScope() { changeArmedDepth(ctx_, -1); }
    ArmScope(const ArmScope&) = delete;
    ArmScope& operator=(const ArmScope&) = delete;

private:
    TX_context* ctx_;
};
}  // namespace guard_detail

// Runs body() with the recovery point armed; takes the lock first when asked.
// body returns the function's int result; an abandoned call returns its code.
template <class Body>
int runArmed(TX_context* ctx, bool takeLock, Body&& body) noexcept {
    ContextLock held(takeLock ? ctx : nullptr);
    guard_detail::ArmScope armed(ctx);
    try {
        return std::forward<Body>(body)();
    } catch (const Abandon& a) {
        return guard_detail::recordAbandoned(ctx, a);
    } catch (const std::bad_alloc&) {
        return guard_detail::recordOutOfMemory(ctx);
    } catch (...) {
        return guard_detail::recordInternalError(ctx);
    }
}

// As runArmed for functions whose result is not a code: an abandoned call
// returns onFailure (the code stays in returnCode).
template <class R, class Body>
R runArmedValue(TX_context* ctx, bool takeLock, R onFailure, Body&& body) noexcept {
    ContextLock held(takeLock ? ctx : nullptr);
    guard_detail::ArmScope armed(ctx);
    try {
        return std::forward<Body>(body)();
    } catch (const Abandon& a) {
        guard_detail::recordAbandoned(ctx, a);
    } catch (const std::bad_alloc&) {
        guard_detail::recordOutOfMemory(ctx);
    } catch (...) {
        guard_detail::recordInternalError(ctx);
    }
    return onFailure;
}
