/*
 * Turns a first SIGINT into a flag and a second into process exit. Scopes are counted under one
 * mutex, so overlapping ones share the handler and the saved action returns only with the last.
 */
#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace platform {

std::atomic<int> interrupt_flag{0};

void on_interrupt_signal(int) {
    // Test and set in one step: only the interrupt that finds 0 returns quietly.
    if (interrupt_flag.exchange(1) == 1) {
        const ssize_t written = write(1, "\n", 1);
        (void)written;
        _exit(1);
    }
}

namespace {

std::mutex gHandlerMutex;
int gHolders = 0;
struct sigaction gSaved;

bool handlerIsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == &on_interrupt_signal;
}

}  // namespace

InterruptHandlerScope::InterruptHandlerScope() {
    std::lock_guard<std::mutex> held(gHandlerMutex);
    struct sigaction ours {};
    ours.sa_handler = &on_interrupt_signal;
    sigemptyset(&ours.sa_mask);
    // No SA_RESETHAND: a second interrupt during the same run must reach the
    // handler, which ends the process itself.
    ours.sa_flags = SA_RESTART;
    struct sigaction previous {};
    if (sigaction(SIGINT, &ours, &previous) != 0) return;
    // Saving our own handler would make the last scope restore it instead of the host's.
    if (gHolders == 0 || !handlerIsOurs(previous)) gSaved = previous;
    ++gHolders;
    installed_ = true;
}

InterruptHandlerScope::~InterruptHandlerScope() {
    std::lock_guard<std::mutex> held(gHandlerMutex);
    // A scope whose install failed was never counted, so it must not decrement.
    if (!installed_ || --gHolders > 0) return;
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) == 0 && handlerIsOurs(current)) sigaction(SIGINT, &gSaved, nullptr);
}

}  // namespace platform
