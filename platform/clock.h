// Clocks and timer-resolution services standing in for the Windows multimedia
// timer and process times.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like a 32-bit tick
// counter; monotonic.
uint32_t tickMilliseconds();

// Processor time used by the whole process, in seconds.
double processCpuSeconds();

// Processor time of the whole process, in 100-nanosecond units, as kernel
// and user parts whose sum is what counts (the kernel part may be 0). A
// thread's reads within one millisecond may answer its previous value.
void processTimes100ns(uint64_t* kernel, uint64_t* user);

// Minimum period of the multimedia timer in ms (POSIX clocks need no setup).
uint32_t timerMinPeriodMs();
void timerBeginPeriod(uint32_t periodMs);
void timerEndPeriod(uint32_t periodMs);

}  // namespace platform
