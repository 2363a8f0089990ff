/*
 * Allocates and frees the arrays held in pointer slots. The typed resize functions work on a local
 * copy of the slot and pass it to resizeSlot, which picks calloc, realloc or nothing. A failure
 * frees the old block, prints the report and throws Abandon, and each level on the way out clears
 * its own slot, so no pointer to freed memory remains. The allocations also consult a process-wide
 * countdown that can force a failure.
 */
#include "core/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/guard.h"
#include "core/print.h"
#include "core/services.h"
#include "core/shared_values.h"

namespace {

// Negative means the hook is off, 0 that every attempt fails, and a positive value is the number
// of successes left.
std::atomic<long> gFailAfter{-1};

// Worker threads allocate too: the count goes down by compare-and-swap, so
// two threads can never both take the last success and switch the hook off.
bool injectedFailureImpl() {
    long left = gFailAfter.load(std::memory_order_relaxed);
    for (;;) {
        if (left < 0) return false;
        if (left == 0) return true;
        // A failed exchange reloads left, so the loop tests the new count again. Starting from 2,
        // two calls succeed and the count then stays at 0.
        if (gFailAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
}

void resizeSlot(TX_context* ctx, void** slot, size_t count, size_t elementSize) {
    if (*slot && count == 0) return;  // a block is kept; freeArray releases it
    // Dividing the limit keeps the test itself from wrapping.
    if (count > std::numeric_limits<size_t>::max() / elementSize) {
        std::free(*slot);
        *slot = nullptr;
        reportOutOfMemory(ctx);
    }
    void* p;
    if (*slot == nullptr) {
        if (count == 0) return;
        p = injectedFailureImpl() ? nullptr : std::calloc(count, elementSize);
    } else {
        // Unlike the calloc branch, growth here leaves the added bytes unset, so a caller that
        // needs zeros must fill them.
        p = injectedFailureImpl() ? nullptr : std::realloc(*slot, count * elementSize);
    }
    if (!p) {
        // A failed realloc leaves the old block allocated, so it must be freed here or it would
        // leak.
        std::free(*slot);
        *slot = nullptr;
        reportOutOfMemory(ctx);
    }
    *slot = p;
}

// The slot is updated on every path: a failure leaves it NULL before abandoning.
template <class T>
void resizeTyped(TX_context* ctx, T** slot, size_t count) {
    void* p = *slot;
    try {
        resizeSlot(ctx, &p, count, sizeof(T));
    } catch (...) {
        *slot = nullptr;
        throw;
    }
    *slot = static_cast<T*>(p);
}

}  // namespace

void resizeIntArray(TX_context* ctx, int32_t** slot, size_t count) { resizeTyped(ctx, slot, count); }

void resizeDoubleArray(TX_context* ctx, double** slot, size_t count) { resizeTyped(ctx, slot, count); }

void resizeByteArraySlot(TX_context* ctx, void** slot, size_t count) {
    void* p = *slot;
    try {
        resizeSlot(ctx, &p, count, 1);
    } catch (...) {
        *slot = nullptr;
        throw;
    }
    *slot = p;
}

int freeArray(void* slotAddress) {
    // The argument is the address of the pointer, not the block; passing the block would treat its
    // first bytes as a pointer to free.
    void** slot = static_cast<void**>(slotAddress);
    if (slot && *slot) {
        std::free(*slot);
        *slot = nullptr;
    }
    return 0;
}

void printOutOfMemoryReport(TX_context* ctx) {
    // Workers of one solve (finite differences) may run out at once.
    storeShared(ctx->work.returnCode, static_cast<decltype(ctx->work.returnCode)>(TX_RC_NO_MEMORY));
    storeShared(ctx->work.statusWord, static_cast<decltype(ctx->work.statusWord)>(kStatusFinished));
    // The codes are stored before this test, so a silent run still ends with the right result.
    if (ctx->options.outlev <= 0) return;
    const OptionsBlock& o = ctx->options;
    const int alg = ctx->effectiveAlgorithm;
    printMessage(ctx, "ERROR: Not enough memory.\n");
    if ((alg == 1 || alg == 2) && !barrierUsesLowMemoryStorage(ctx))
        printMessage(ctx, "HINT: Setting bar_linsys_storage=%d may use much less memory.\n", 1);
    if (!ctx->isLinearProblem && ctx->effectiveHessopt >= 1 && ctx->effectiveHessopt <= 3) {
        if (alg == 2 || alg == 3 || o.algorithm == 2 || o.algorithm == 3)
            printMessage(ctx, "HINT: Setting hessopt=%d or hessopt=%d may use much less memory.\n", 4, 6);
        else
            printMessage(ctx, "HINT: Setting hessopt=%d may use much less memory.\n", 6);
    }
    if (ctx->effectiveLinsolver == 3 || o.linsolver == 3)
        printMessage(ctx, "HINT: Setting something other than linsolver=%d may use much less memory.\n", 3);
    if (o.cg_precond == 1) printMessage(ctx, "HINT: Setting cg_precond=%d may use much less memory.\n", 0);
    if (alg == 1 && !ctx->isLinearProblem) printMessage(ctx, "HINT: Using algorithm=%d may use much less memory.\n", 2);
}

void reportOutOfMemory(TX_context* ctx) {
    printOutOfMemoryReport(ctx);
    // Thrown directly, not through abandonCall, because the report has already stored both codes.
    throw Abandon{TX_RC_NO_MEMORY};
}

size_t checkedSizeProduct(TX_context* ctx, size_t a, size_t b) {
    // With a 64-bit size_t and b = 8, a = 2^61 is refused and 2^61 - 1 passes; b = 0 skips the
    // division and gives 0.
    if (b != 0 && a > std::numeric_limits<size_t>::max() / b) reportOutOfMemory(ctx);
    return a * b;
}

size_t checkedSizeSum(TX_context* ctx, size_t a, size_t b) {
    if (a > std::numeric_limits<size_t>::max() - b) reportOutOfMemory(ctx);
    return a + b;
}

char* duplicateString(TX_context* ctx, const char* text) {
    if (!text) return nullptr;
    size_t len = std::strlen(text);
    char* copy = nullptr;
    // The extra byte holds the terminator, so an empty text still gets a block of its own, not
    // NULL.
    resizeByteArray(ctx, &copy, len + 1);
    std::memcpy(copy, text, len + 1);
    return copy;
}

bool memoryInjectedFailure() { return injectedFailureImpl(); }

void memorySetFailAfter(long successes) { gFailAfter.store(successes, std::memory_order_relaxed); }

void returnFreedHeapPages() {
#if defined(__GLIBC__)
    // The argument 0 asks for no spare space to be kept at the top of the heap; without glibc the
    // function does nothing.
    malloc_trim(0);
#endif
}
