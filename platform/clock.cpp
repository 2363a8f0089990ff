#include "platform/clock.h"

#include <sys/resource.h>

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

void processTimes100ns(uint64_t* kernel, uint64_t* user) {
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        *kernel = *user = 0;
        return;
    }
    auto units = [](const timeval& tv) {
        return static_cast<uint64_t>(tv.tv_sec) * 10000000u + static_cast<uint64_t>(tv.tv_usec) * 10u;
    };
    *kernel = units(ru.ru_stime);
    *user = units(ru.ru_utime);
}

uint32_t timerMinPeriodMs() { return 1; }
void timerBeginPeriod(uint32_t) {}
void timerEndPeriod(uint32_t) {}

}  // namespace platform
