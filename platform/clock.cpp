#include "platform/clock.h"

#include <ctime>

namespace platform {

uint32_t tickMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

double processCpuSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The process's clock is summed over all its threads by the kernel, and the
// searches read it thousands of times a second on every worker (limit checks
// in the LP, cut and node loops): a thread answers the value it read last
// while the millisecond tick has not moved. The process cannot have used
// more than a millisecond per processor since, and no limit is that fine.
// The split into kernel and user time is not kept: every reader adds them.
void processTimes100ns(uint64_t* kernel, uint64_t* user) {
    thread_local uint64_t lastTick = 0;
    thread_local uint64_t lastTotal = 0;
    thread_local bool read = false;
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &wall);
    const uint64_t tick = static_cast<uint64_t>(wall.tv_sec) * 1000u + static_cast<uint64_t>(wall.tv_nsec) / 1000000u;
    if (!read || tick != lastTick) {
        // A failed read keeps the last value: the clock never goes back.
        timespec ts{};
        if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
            lastTotal = static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
        lastTick = tick;
        read = true;
    }
    *kernel = 0;
    *user = lastTotal;
}

uint32_t timerMinPeriodMs() { return 1; }
void timerBeginPeriod(uint32_t) {}
void timerEndPeriod(uint32_t) {}

}  // namespace platform
