/*
 * Measures wall time in milliseconds and process time in 100 ns units, each as a fresh clock
 * reading minus a stamp kept in a slot. A start call writes the stamp. A stop call adds the
 * difference to the slot's accumulator and leaves the stamp in place, so a second stop without a
 * new start counts the first span again. The elapsed calls only return the difference. Both clocks
 * are reached through process-wide pointers that timerSetClock swaps, and slot numbers index the
 * arrays unchecked.
 */
#include "core/timers.h"

#include <atomic>

#include "platform/clock.h"

namespace {

std::atomic<uint32_t (*)()> gTick{&platform::tickMilliseconds};
std::atomic<void (*)(uint64_t*, uint64_t*)> gProcessTimes{&platform::processTimes100ns};

uint32_t now() { return gTick.load(std::memory_order_relaxed)(); }

// Stamps and accumulators are shared by the threads that stop one slot.
template <class T>
std::atomic_ref<T> shared(T& field) {
    return std::atomic_ref<T>(field);
}
// atomic_ref needs a non-const object, hence the cast; only a load is made through it.
template <class T>
T readShared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Halves {5, 1} join to 4294967301, that is 2^32 + 5.
uint64_t joinHalves(const uint32_t (&halves)[2]) { return (static_cast<uint64_t>(halves[1]) << 32) | halves[0]; }

void splitHalves(uint64_t value, uint32_t (&halves)[2]) {
    halves[0] = static_cast<uint32_t>(value);
    halves[1] = static_cast<uint32_t>(value >> 32);
}

// The subtraction stays in 64-bit integers and only the difference is rounded to float: 25,000,000
// units give 2.5 s.
float cpuSecondsSince(const TimerBlock* timers, int slot) {
    uint64_t kernel = 0, user = 0;
    gProcessTimes.load(std::memory_order_relaxed)(&kernel, &user);
    const uint64_t stamp = joinHalves(timers->kernelStamps[slot]) + joinHalves(timers->userStamps[slot]);
    // Another thread's stamp may be a little newer than this thread's read
    // of the clock: no time has passed then, rather than nearly 2^64 units.
    const uint64_t total = kernel + user;
    return total > stamp ? static_cast<float>(static_cast<double>(total - stamp) / 10000000.0) : 0.0f;
}

}  // namespace

uint32_t startTimer(TimerBlock* timers, int slot) {
    uint32_t stamp = now();
    shared(timers->wallStamps[slot]).store(stamp, std::memory_order_relaxed);
    return stamp;
}

// With a stamp of 4294967290 and a tick of 4 the result is 10 ms. A span of 2^32 ms or more loses
// its whole turns.
uint32_t stopTimer(TimerBlock* timers, int slot) {
    // Unsigned difference: a wrap of the 32-bit counter since the stamp still
    // gives the right count.
    uint32_t ms = now() - readShared(timers->wallStamps[slot]);
    shared(timers->wallSeconds[slot]).fetch_add(static_cast<float>(ms) / 1000.0f, std::memory_order_relaxed);
    return ms;
}

float elapsedTime(const TimerBlock* timers, int slot) {
    uint32_t ms = now() - readShared(timers->wallStamps[slot]);
    return static_cast<float>(ms) / 1000.0f;
}

void setTimerSeconds(TimerBlock* timers, int slot, float seconds) {
    shared(timers->wallSeconds[slot]).store(seconds, std::memory_order_relaxed);
}

float timerSeconds(const TimerBlock* timers, int slot) { return readShared(timers->wallSeconds[slot]); }

void startCpuTimer(TimerBlock* timers, int slot) {
    uint64_t kernel = 0, user = 0;
    gProcessTimes.load(std::memory_order_relaxed)(&kernel, &user);
    splitHalves(kernel, timers->kernelStamps[slot]);
    splitHalves(user, timers->userStamps[slot]);
}

void stopCpuTimer(TimerBlock* timers, int slot) {
    shared(timers->cpuSeconds[slot]).fetch_add(cpuSecondsSince(timers, slot), std::memory_order_relaxed);
}

float elapsedCpuTime(const TimerBlock* timers, int slot) { return cpuSecondsSince(timers, slot); }

// Each null member falls back to its platform clock separately. Stamps already taken are not
// converted, so a span running across a swap mixes two time bases.
void timerSetClock(const TimerClock* clock) {
    gTick.store(clock && clock->tickMilliseconds ? clock->tickMilliseconds : &platform::tickMilliseconds,
                std::memory_order_relaxed);
    gProcessTimes.store(clock && clock->processTimes ? clock->processTimes : &platform::processTimes100ns,
                        std::memory_order_relaxed);
}
