// The interrupt signal (SIGINT) of the task machines: the first interrupt asks
// every machine of the process to stop, a second one ends the process.
#pragma once

#include <atomic>

namespace platform {

// 0 when the process starts, 1 from the first interrupt on; never reset. Written
// only by the handler, read without a lock by the machines and their tasks.
extern std::atomic<int> interrupt_flag;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free flag");

// The handler: sets the flag, or, when it is already set, writes an end of line
// to standard output and ends the process with exit code 1. Async-signal-safe.
void on_interrupt_signal(int signal_number);

// Holds the handler installed while it lives. The first holder saves the action
// in force (the host's) and the last one restores it, unless the host has put
// its own in place meanwhile. Every new holder installs the handler again, as
// the host may have replaced it between two machines.
class InterruptHandlerScope {
public:
    InterruptHandlerScope();
    ~InterruptHandlerScope();
    InterruptHandlerScope(const InterruptHandlerScope&) = delete;
    InterruptHandlerScope& operator=(const InterruptHandlerScope&) = delete;

private:
    bool installed_ = false;
};

}  // namespace platform
