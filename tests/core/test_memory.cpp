/*
 * Tests the context's tracked arrays and the way a failed allocation ends a call. The resize
 * functions report failure not by a return value but by abandoning the enclosing runArmed call,
 * which then returns the error code. The tests force such failures with memorySetFailAfter, a
 * setting outside the context that stays in force until it is set back to -1. They then check the
 * code, the slot, the printed text and the lock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "core/guard.h"
#include "core/memory.h"
#include "platform/mutex.h"

namespace {

struct ContextFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override {
        ctx = TXR_new();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        // Turns forced failures off even when a test stopped early, so that the setting does not
        // carry over into the next test's allocations.
        memorySetFailAfter(-1);
        EXPECT_EQ(TXR_free(&ctx), 0);
    }
    // Tries the lock from a second thread, so the answer does not depend on how the mutex treats a
    // thread that already holds it. The join comes before got is read, and a lock that was
    // obtained is released by the thread that took it.
    bool lockIsFree() {
        bool got = false;
        std::thread other([&] {
            got = ctx->lock->tryLock();
            if (got) ctx->lock->unlock();
        });
        other.join();
        return got;
    }
};

using TrackedMemory = ContextFixture;

TEST_F(TrackedMemory, FirstAllocationIsZeroedAndGrowthKeepsValues) {
    int32_t* slot = nullptr;
    resizeIntArray(ctx, &slot, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(slot[i], 0);
    for (int i = 0; i < 5; ++i) slot[i] = i + 1;
    resizeIntArray(ctx, &slot, 10);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(slot[i], i + 1);
    freeArray(&slot);
    EXPECT_EQ(slot, nullptr);
}

// Returning the heap's free pages, with holes left in the main arena and in
// the arenas of other threads, leaves every live block as it was.
TEST_F(TrackedMemory, ReturningFreePagesKeepsLiveBlocks) {
    constexpr size_t kBlocks = 64, kCount = size_t{1} << 12;  // 32 KB: heap blocks, not mappings
    double* live[kBlocks] = {};
    // Allocates and frees on another thread, so that the later return of free pages does not
    // concern the main thread's heap alone.
    std::thread worker([&] {
        double* hole = nullptr;
        resizeDoubleArray(ctx, &hole, kCount);
        hole[0] = 1.0;
        freeArray(&hole);
    });
    worker.join();
    for (size_t b = 0; b < kBlocks; ++b) {
        double* hole = nullptr;
        resizeDoubleArray(ctx, &hole, kCount);
        resizeDoubleArray(ctx, &live[b], kCount);
        // Each element of each block gets its own value, for instance 4096 for the first element
        // of block 1, so lost, zeroed or exchanged contents all show up in the check below.
        for (size_t i = 0; i < kCount; ++i) live[b][i] = static_cast<double>(b * kCount + i);
        freeArray(&hole);
    }
    returnFreedHeapPages();
    for (size_t b = 0; b < kBlocks; ++b) {
        bool same = true;
        for (size_t i = 0; i < kCount; ++i) same = same && live[b][i] == static_cast<double>(b * kCount + i);
        EXPECT_TRUE(same) << "block " << b;
        freeArray(&live[b]);
    }
}

// A resize to zero neither allocates nor frees: an empty slot stays NULL and a filled one keeps
// the same address. Releasing is left to freeArray, which also returns 0 for a slot that is
// already NULL.
TEST_F(TrackedMemory, SizeZeroKeepsBlockAndFreeOfNullIsHarmless) {
    double* slot = nullptr;
    resizeDoubleArray(ctx, &slot, 0);
    EXPECT_EQ(slot, nullptr);
    resizeDoubleArray(ctx, &slot, 3);
    double* block = slot;
    resizeDoubleArray(ctx, &slot, 0);
    EXPECT_EQ(slot, block);
    EXPECT_EQ(freeArray(&slot), 0);
    EXPECT_EQ(freeArray(&slot), 0);
    freePointer(&slot);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(TrackedMemory, FailureInsideArmedCallReturnsNoMemoryAndFreesLock) {
    double* slot = nullptr;
    testing::internal::CaptureStdout();
    int rc = runArmed(ctx, true, [&] {
        resizeDoubleArray(ctx, &slot, 4);
        // The countdown starts after the first allocation has succeeded, so it is the growth from
        // 4 to 400 that fails, with a live block in the slot. The return 0 below is then not
        // reached.
        memorySetFailAfter(0);
        resizeDoubleArray(ctx, &slot, 400);
        return 0;
    });
    memorySetFailAfter(-1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_NO_MEMORY);
    EXPECT_EQ(ctx->work.statusWord, 5);
    EXPECT_EQ(slot, nullptr) << "the failed slot holds NULL";
    EXPECT_EQ(out, "ERROR: Not enough memory.\n");
    EXPECT_TRUE(lockIsFree());
}

TEST_F(TrackedMemory, OverflowingSizeIsOutOfMemory) {
    double* slot = nullptr;
    testing::internal::CaptureStdout();
    int rc = runArmed(ctx, true, [&] {
        // The element count itself fits in size_t; its product with the 8 bytes of a double is
        // about twice the largest size_t. The multiplication must be checked, since a wrapped
        // product would pass for an ordinary size.
        resizeDoubleArray(ctx, &slot, std::numeric_limits<size_t>::max() / 4);
        return 0;
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_EQ(slot, nullptr);
    rc = runArmed(ctx, false, [&] {
        checkedSizeProduct(ctx, std::numeric_limits<size_t>::max() / 2, 3);
        return 0;
    });
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
}

TEST_F(TrackedMemory, SilentAtOutlevZeroAndHintsFollowTheAlgorithm) {
    double* slot = nullptr;
    ctx->options.outlev = 0;
    testing::internal::CaptureStdout();
    memorySetFailAfter(0);
    EXPECT_EQ(runArmed(ctx, false, [&] { resizeDoubleArray(ctx, &slot, 8); return 0; }), TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ctx->options.outlev = 2;
    // These fields are set by hand because no solve has run to choose them; with this combination
    // both hints are expected after the error line.
    ctx->effectiveAlgorithm = 2;
    ctx->effectiveHessopt = 1;
    ctx->isLinearProblem = 0;
    testing::internal::CaptureStdout();
    memorySetFailAfter(0);
    EXPECT_EQ(runArmed(ctx, false, [&] { resizeDoubleArray(ctx, &slot, 8); return 0; }), TX_RC_NO_MEMORY);
    memorySetFailAfter(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Not enough memory.\n"
              "HINT: Setting bar_linsys_storage=1 may use much less memory.\n"
              "HINT: Setting hessopt=4 or hessopt=6 may use much less memory.\n");
}

TEST(Recovery, NestedArmedCallsReturnToTheInnermost) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    int inner = 0;
    int outer = runArmed(ctx, true, [&] {
        // abandonCall does not come back, so the lambda has no return statement and must name its
        // result type; it would otherwise be deduced as void.
        inner = runArmed(ctx, true, [&]() -> int { abandonCall(ctx, TX_RC_LINSOLVER_FAILURE); });
        // The outer arming is back in force after the inner call returned.
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        return 0;
    });
    EXPECT_EQ(inner, TX_RC_LINSOLVER_FAILURE);
    EXPECT_EQ(outer, TX_RC_INTERNAL_ERROR);
    EXPECT_EQ(ctx->armedDepth, 0);
    EXPECT_EQ(TXR_free(&ctx), 0);
}

// With the first allocation failing there is no context to hold the error, so the reason comes
// back through the code argument and the message goes to standard output.
TEST(Recovery, ConstructorFailureLeavesNothingAllocated) {
    testing::internal::CaptureStdout();
    memorySetFailAfter(0);
    int code = 0;
    TX_context* ctx = allocContext(nullptr, nullptr, &code);
    memorySetFailAfter(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Out of memory -- cannot create Tarvex solver instance.\n");
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(code, TX_RC_NO_MEMORY);
}

}  // namespace
