/*
 * Checks how initThreading turns model size, options and processor count into thread counts. A
 * test typically fakes a processor count, fills in a fresh context and calls initThreading, then
 * compares the count stored in the context, the OpenMP and OpenBLAS settings and the printed
 * message. The context's threadingDone flag marks the work as done, so the context is renewed, or
 * the flag cleared, before the next case. OpenMP and OpenBLAS settings outlive a context, which is
 * why the BLAS test depends on the order of its blocks and the subsolve test takes readings
 * beforehand.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <string>

#include "api/child_context.h"
#include "core/threads.h"
#include "puts_capture.h"

extern "C" int openblas_get_num_threads(void);

namespace {

// ctx is given a pointer to puts as its callback target, so TearDown frees the context while puts
// still exists.
struct Threads : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    // The processor count is set without a context, so renewing one does not undo it; the 0 keeps
    // a test's figure from reaching the next test.
    void TearDown() override {
        EXPECT_EQ(TX_free(&ctx), 0);
        threadsSetProcessorCount(0);
    }
    // Starts over with a new context and its initial options, while the processor count stays as
    // set.
    void renew() {
        EXPECT_EQ(TX_free(&ctx), 0);
        SetUp();
    }
};

TEST_F(Threads, CountAndMessageByModelSizeAndOptions) {
    struct Case {
        const char* what;
        int processors;
        int size;  // n + m
        void (*setup)(OptionsBlock&);
        int threadCount;
        const char* message;
    };
    auto defaults = [](OptionsBlock&) {};
    // From n + m = 10000 up the automatic count follows the processors, at most 16, and is
    // announced; multistart and algorithm 5 do this even at size 10. Counts given in the options
    // are used without a message.
    const Case cases[] = {
        {"below the size threshold", 8, 9999, defaults, 1, ""},
        {"at the size threshold", 8, 10000, defaults, 8, "Tarvex using up to 8 threads.\n"},
        {"capped at 16", 40, 50000, defaults, 16, "Tarvex using up to 16 threads.\n"},
        {"one processor", 1, 10000, defaults, 1, "Tarvex using 1 thread.\n"},
        {"explicit numthreads", 8, 50000, [](OptionsBlock& o) { o.numthreads = 3; }, 3, ""},
        {"multistart on a small model", 8, 10, [](OptionsBlock& o) { o.ms_enable = 1; }, 8,
         "Tarvex using up to 8 threads.\n"},
        {"multistart with its own count", 8, 10,
         [](OptionsBlock& o) {
             o.ms_enable = 1;
             o.ms_numthreads = 2;
         },
         2, ""},
        {"tuner with a cone thread count", 8, 10,
         [](OptionsBlock& o) {
             o.tuner = 1;
             o.conic_numthreads = 2;
             o.bar_conic_enable = 1;
         },
         1, ""},
        {"multi-algorithm", 6, 10, [](OptionsBlock& o) { o.algorithm = 5; }, 6, "Tarvex using up to 6 threads.\n"},
    };
    for (const Case& k : cases) {
        threadsSetProcessorCount(k.processors);
        ctx->app_n = k.size / 2;
        // Subtracting the half keeps odd sizes exact: 9999 becomes 4999 + 5000, one short of the
        // threshold.
        ctx->app_m = k.size - k.size / 2;
        k.setup(ctx->options);
        initThreading(ctx, &ctx->threadingDone);
        EXPECT_EQ(ctx->threadCount, k.threadCount) << k.what;
        EXPECT_EQ(puts.take(), k.message) << k.what;
        EXPECT_EQ(ctx->threadingDone, 1);
        if (k.threadCount > 1) {
            EXPECT_EQ(omp_get_max_threads(), k.threadCount) << k.what;
        }
        renew();
    }
}

TEST_F(Threads, ParallelBranchAndBoundSpreadsTheSearchNotTheSubsolves) {
    struct Case {
        int mipMethod;
        int mipNumthreads;
        int numthreads;
        int runtimeThreads;
    };
    // With 12 processors and no count given the search gets 8 threads under either method.
    // mip_numthreads sets it directly, and numthreads serves when mip_numthreads is 0.
    const Case cases[] = {{1, 0, -1, 8}, {0, 0, -1, 8}, {1, 3, -1, 3}, {1, 0, 5, 5}};
    for (const Case& k : cases) {
        threadsSetProcessorCount(12);
        ctx->isMip = 1;
        ctx->options.mip_method = k.mipMethod;
        ctx->options.mip_numthreads = k.mipNumthreads;
        ctx->options.numthreads = k.numthreads;
        initThreading(ctx, &ctx->threadingDone);
        EXPECT_EQ(ctx->threadCount, 1);
        EXPECT_EQ(omp_get_max_threads(), k.runtimeThreads) << "mip_method " << k.mipMethod;
        EXPECT_EQ(puts.take(), "");
        renew();
    }
}

TEST_F(Threads, OncePerModel) {
    threadsSetProcessorCount(4);
    ctx->app_n = 20000;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(puts.take(), "Tarvex using up to 4 threads.\n");
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(puts.take(), "") << "a second solve of the same model";
    ctx->threadingDone = 0;  // a new model
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(puts.take(), "Tarvex using up to 4 threads.\n");
}

TEST_F(Threads, RuntimeDefaultAndNestedRegions) {
    omp_set_num_threads(3);
    ctx->options.numthreads = 0;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(ctx->threadCount, 3);
    EXPECT_EQ(getNumThreads(ctx), 3);
    // A region inside a region runs on one thread.
    int inner = 0;
#pragma omp parallel num_threads(2)
    {
        // Only thread 0 writes the shared variable, and the barrier that ends the region makes the
        // value visible to the check.
        if (omp_get_thread_num() == 0) inner = getNumThreads(ctx);
    }
    EXPECT_EQ(inner, 1);
}

TEST_F(Threads, BlasPoolFollowsBlasNumthreadsOnly) {
    ctx->options.blas_numthreads = 2;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(openblas_get_num_threads(), 2);
    renew();
    // The solve's own count goes to our parallel regions, not to the pool.
    threadsSetProcessorCount(4);
    ctx->app_n = 20000;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(ctx->threadCount, 4);
    // The first block left the pool at 2, so a 1 here shows it was set back, not merely left
    // alone.
    EXPECT_EQ(openblas_get_num_threads(), 1);
    renew();
    ctx->options.numthreads = 3;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(ctx->threadCount, 3);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    renew();
    // The drivers' runs each take one thread.
    threadsSetProcessorCount(4);
    ctx->options.ms_enable = 1;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(ctx->threadCount, 4);
    EXPECT_EQ(openblas_get_num_threads(), 1);
}

TEST_F(Threads, ProcessorIdentityAndBranch) {
    threadsSetProcessorCount(6);
    ctx->options.cpuplatform = 4;
    initThreading(ctx, &ctx->threadingDone);
    const CpuInfo* info = ctx->cpuInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->processorCount, 6);
    EXPECT_EQ(info->reproBranch, 10) << "avx2 asked for on any processor";
    EXPECT_LE(info->mklBranch, 10);
    EXPECT_EQ(std::strlen(info->vendor) <= 12, true);
#if defined(__x86_64__)
    // CPUID returns the vendor as 12 characters, so a shorter string means it was not read in
    // full.
    EXPECT_EQ(std::strlen(info->vendor), 12u);
    EXPECT_EQ(info->sse2, 1) << "every x86-64 processor has SSE2";
    // Both flags may be 0 on another vendor's processor.
    EXPECT_EQ(info->isIntel + info->isAMD <= 1, true);
#endif
    // The record is kept for the life of the context.
    const CpuInfo* first = ctx->cpuInfo;
    // Clearing the flag makes the second call do its work again; otherwise the unchanged pointer
    // could come from an early return.
    ctx->threadingDone = 0;
    initThreading(ctx, &ctx->threadingDone);
    EXPECT_EQ(ctx->cpuInfo, first);
}

TEST_F(Threads, ASubsolveChangesNoProcessWideSetting) {
    struct Case {
        const char* what;
        int isMip;
        void (*setup)(OptionsBlock&);
        int threadCount;
    };
    const Case cases[] = {
        {"an explicit count", 0, [](OptionsBlock& o) { o.numthreads = 6; }, 1},
        {"a large model's automatic count", 0, [](OptionsBlock&) {}, 1},
        {"the branch-and-bound's search threads", 1,
         [](OptionsBlock& o) {
             o.mip_method = 1;
             o.mip_numthreads = 5;
         },
         1},
        {"the blas pool", 0, [](OptionsBlock& o) { o.blas_numthreads = 3; }, 1},
        {"a multistart it runs", 0,
         [](OptionsBlock& o) {
             o.ms_enable = 1;
             o.ms_numthreads = 3;
         },
         3},
    };
    threadsSetProcessorCount(12);
    // A baseline of 2 differs from the counts the cases ask for, 6, 5 and 3, so a leak into the
    // runtime shows.
    omp_set_num_threads(2);
    const int blasBefore = openblas_get_num_threads();
    const int levelsBefore = omp_get_max_active_levels();
    for (const Case& k : cases) {
        TX_context* child = newChildContext(ctx, &PutsCapture::routine, &puts, nullptr, kRoleMipSubsolve);
        ASSERT_NE(child, nullptr);
        child->app_n = 20000;
        child->isMip = k.isMip;
        k.setup(child->options);
        initThreading(child, &child->threadingDone);
        // In the multistart case the child records 3 for itself while the OpenMP runtime stays at
        // 2.
        EXPECT_EQ(child->threadCount, k.threadCount) << k.what;
        EXPECT_EQ(omp_get_max_threads(), 2) << k.what;
        EXPECT_EQ(omp_get_max_active_levels(), levelsBefore) << k.what;
        EXPECT_EQ(openblas_get_num_threads(), blasBefore) << k.what;
        EXPECT_EQ(puts.take(), "") << k.what;
        EXPECT_EQ(TX_free(&child), 0);
    }
}

}  // namespace
