// Tracked memory: arrays in pointer slots that hold NULL or a block of exactly
// the size last asked for. A failure never returns: it reports and abandons the
// exported call with -503.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/context.h"

void resizeIntArray(TX_context* ctx, int32_t** slot, size_t count);
void resizeDoubleArray(TX_context* ctx, double** slot, size_t count);
void resizeByteArraySlot(TX_context* ctx, void** slot, size_t count);

// Byte arrays hold records and strings of any type.
template <class T>
void resizeByteArray(TX_context* ctx, T** slot, size_t count) {
    static_assert(sizeof(T*) == sizeof(void*));
    void* p = *slot;
    try {
        resizeByteArraySlot(ctx, &p, count);
    } catch (...) {
        *slot = nullptr;
        throw;
    }
    *slot = static_cast<T*>(p);
}

// Frees the block in the slot and sets it to NULL.
int freeArray(void* slotAddress);
template <class T>
int freeArray(T** slot) {
    return freeArray(static_cast<void*>(slot));
}
template <class T>
void freePointer(T** slot) {
    freeArray(static_cast<void*>(slot));
}

// Out of memory found by other means: report and abandon with -503.
[[noreturn]] void reportOutOfMemory(TX_context* ctx);

// Sets the codes and prints the message and hints, without abandoning.
void printOutOfMemoryReport(TX_context* ctx);

// a * b for sizes computed from host input; an overflow is out of memory.
size_t checkedSizeProduct(TX_context* ctx, size_t a, size_t b);
size_t checkedSizeSum(TX_context* ctx, size_t a, size_t b);

// Duplicates a text into a tracked byte array (NULL stays NULL).
char* duplicateString(TX_context* ctx, const char* text);

// Gives the free pages of the process's heap back to the system. The heap
// keeps the blocks a solve frees (in every thread's arena), and a large
// factorisation's own peak would land on top of them; its callers return
// them first. The heap's settings are the host's and stay as they are.
void returnFreedHeapPages();

// True when the test hook asks the next allocation to fail.
bool memoryInjectedFailure();

// Test hook: the next `successes` tracked allocations succeed, then every one
// fails until the hook is cleared with -1. Not exported.
void memorySetFailAfter(long successes);

// A zero-filled work array from the tracked helpers, freed when the scope ends,
// so that a later allocation failure (which abandons the call) leaks nothing.
template <class T>
class TrackedArray {
    static_assert(std::is_trivial_v<T>);

public:
    TrackedArray(TX_context* ctx, size_t count) {
        resizeByteArray(ctx, &data_, checkedSizeProduct(ctx, count, sizeof(T)));
    }
    ~TrackedArray() { freeArray(&data_); }
    TrackedArray(const TrackedArray&) = delete;
    TrackedArray& operator=(const TrackedArray&) = delete;

    T* data() { return data_; }
    T& operator[](size_t i) { return data_[i]; }

private:
    T* data_ = nullptr;
};
