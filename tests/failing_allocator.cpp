/*
 * Replaces the global operator new and delete with malloc and free behind a shared countdown that
 * makes a chosen allocation fail. The throwing forms call allocate and the nothrow forms reach it
 * through allocateOrNull, so both draw on the same count. failAfter arms the countdown, failNow
 * takes one step per allocation, and clear disarms it.
 */
#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gLeft{-1};  // -1: nothing armed
std::atomic<bool> gPersistent{false};
std::atomic<long> gFailures{0};

// Counted down by compare-and-swap: two threads never both take the last success.
bool failNow() {
    long left = gLeft.load(std::memory_order_relaxed);
    for (;;) {
        if (left < 0) return false;
        if (left == 0) {
            // A single failure swaps 0 for -1 and so disarms itself; a thread that loses the swap
            // reloads left and looks again. A persistent one leaves 0 in place.
            if (!gPersistent.load(std::memory_order_relaxed) &&
                !gLeft.compare_exchange_weak(left, -1, std::memory_order_relaxed))
                continue;
            gFailures.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (gLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
}

void* allocate(std::size_t size) {
    if (failNow()) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

namespace failing_allocator {

void failAfter(long successes, bool persistent) {
    gFailures.store(0, std::memory_order_relaxed);
    gPersistent.store(persistent, std::memory_order_relaxed);
    // Negative counts become 0, as -1 would disarm: failAfter(-5, false) fails the next
    // allocation.
    gLeft.store(successes < 0 ? 0 : successes, std::memory_order_relaxed);
}

void clear() { gLeft.store(-1, std::memory_order_relaxed); }

long failures() { return gFailures.load(std::memory_order_relaxed); }

}  // namespace failing_allocator

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
