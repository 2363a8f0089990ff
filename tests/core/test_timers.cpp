#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/timers.h"
#include "platform/clock.h"

namespace {

std::atomic<uint32_t> gTickMs{0};
std::atomic<uint64_t> gKernel{0};
std::atomic<uint64_t> gUser{0};

uint32_t fakeTick() { return gTickMs.load(); }
void fakeProcessTimes(uint64_t* kernel, uint64_t* user) {
    *kernel = gKernel.load();
    *user = gUser.load();
}

struct Timers : ::testing::Test {
    TimerBlock block{};
    void SetUp() override {
        static const TimerClock clock{&fakeTick, &fakeProcessTimes};
        timerSetClock(&clock);
    }
    void TearDown() override { timerSetClock(nullptr); }
};

TEST_F(Timers, ElapsedSurvivesTheMillisecondWrap) {
    gTickMs = 0xFFFFFFF0u;
    EXPECT_EQ(startTimer(&block, kTimerSolve), 0xFFFFFFF0u);
    gTickMs = 0x10u;  // the 32-bit counter wrapped
    EXPECT_FLOAT_EQ(elapsedTime(&block, kTimerSolve), 0.032f);
    EXPECT_EQ(stopTimer(&block, kTimerSolve), 32u);
    EXPECT_FLOAT_EQ(block.wallSeconds[kTimerSolve], 0.032f);
}

TEST_F(Timers, ReadingChangesNothingAndEachStopAddsSinceTheSameStamp) {
    gTickMs = 1000;
    startTimer(&block, kTimerEvalFC);
    gTickMs = 1250;
    EXPECT_FLOAT_EQ(elapsedTime(&block, kTimerEvalFC), 0.25f);
    EXPECT_FLOAT_EQ(elapsedTime(&block, kTimerEvalFC), 0.25f);
    EXPECT_EQ(block.wallSeconds[kTimerEvalFC], 0.0f);
    stopTimer(&block, kTimerEvalFC);
    gTickMs = 1500;
    stopTimer(&block, kTimerEvalFC);
    EXPECT_FLOAT_EQ(block.wallSeconds[kTimerEvalFC], 0.75f);
    // Other slots are untouched.
    for (int s = 0; s < kWallTimerSlots; ++s) {
        if (s != kTimerEvalFC) {
            EXPECT_EQ(block.wallSeconds[s], 0.0f) << s;
        }
    }
}

TEST_F(Timers, ProcessorTimeAddsKernelAndUserAcrossTheHalfBoundary) {
    gKernel = 0xFFFFFFFFull;
    gUser = 5;
    startCpuTimer(&block, kCpuTimerMip);
    EXPECT_EQ(block.kernelStamps[kCpuTimerMip][0], 0xFFFFFFFFu);
    EXPECT_EQ(block.kernelStamps[kCpuTimerMip][1], 0u);
    gKernel = 0x1'0000'0000ull + 4'999'999ull;  // +0.5 s across the low half's wrap
    gUser = 5 + 10'000'000ull;                  // +1 s
    EXPECT_FLOAT_EQ(elapsedCpuTime(&block, kCpuTimerMip), 1.5f);
    stopCpuTimer(&block, kCpuTimerMip);
    stopCpuTimer(&block, kCpuTimerMip);
    EXPECT_FLOAT_EQ(block.cpuSeconds[kCpuTimerMip], 3.0f);
}

// Threads read the process clock a little apart: a stamp newer than the
// reading counts as no time, never as a wrapped difference (which would stop
// every search at once on its processor-time limit).
TEST_F(Timers, AStampNewerThanTheReadingCountsAsNoTime) {
    gKernel = 0;
    gUser = 20'000'000;
    startCpuTimer(&block, kCpuTimerMip);
    gUser = 19'990'000;
    EXPECT_EQ(elapsedCpuTime(&block, kCpuTimerMip), 0.0f);
    stopCpuTimer(&block, kCpuTimerMip);
    EXPECT_EQ(block.cpuSeconds[kCpuTimerMip], 0.0f);
    gUser = 25'000'000;
    EXPECT_FLOAT_EQ(elapsedCpuTime(&block, kCpuTimerMip), 0.5f);
}

TEST_F(Timers, ConcurrentStopsOfOneSlotLoseNoTime) {
    gTickMs = 0;
    startTimer(&block, kTimerEvalAll);
    gTickMs = 1000;  // every stop adds exactly one second
    constexpr int kThreads = 8, kStops = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kStops; ++i) stopTimer(&block, kTimerEvalAll);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(block.wallSeconds[kTimerEvalAll], static_cast<float>(kThreads * kStops));
}

}  // namespace

namespace {

// The platform's process clock: a thread's reads never go back, and busy work
// moves it although repeated reads within one tick answer the same value.
TEST(ProcessClock, AdvancesWithWorkAndNeverGoesBack) {
    uint64_t kernel = 0, user = 0;
    platform::processTimes100ns(&kernel, &user);
    const uint64_t first = kernel + user;
    uint64_t last = first;
    volatile double sink = 0.0;
    const uint32_t start = platform::tickMilliseconds();
    // Ends once the clock moved; the wall-clock cap only bounds a broken clock.
    while (last == first && static_cast<uint32_t>(platform::tickMilliseconds() - start) < 10'000u) {
        for (int i = 0; i < 1000; ++i) sink = sink + 1e-9 * i;
        platform::processTimes100ns(&kernel, &user);
        ASSERT_GE(kernel + user, last);
        last = kernel + user;
    }
    EXPECT_GT(last, first);
}

}  // namespace
