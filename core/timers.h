// Wall-clock and processor-time slots of a context.
#pragma once

#include <cstdint>

struct TimerBlock {
    uint32_t timerPeriod;  // ms, at least 1
};
