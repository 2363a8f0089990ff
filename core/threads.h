// Thread set-up: how many threads a context's parallel work may use, told to
// the OpenMP runtime and the platform BLAS once per model.
//
// The runtime and BLAS settings are process-wide: the top context that ran
// initThreading last decides them for every context of the process. A
// sub-solve's context (topContext not itself) changes none of them.
#pragma once

#include <cstdint>

#include "core/context.h"

// Identity and features of the processor, recorded by the first
// initThreading of a context (owned by the context, released with it).
struct CpuInfo {
    char vendor[13];  // identification leaf 0: EBX, EDX, ECX
    char brand[49];   // brand string of the extended leaves
    // Code-path branch the processor supports (3 compatible, 4 SSE2, 5 SSE3,
    // 7 SSE4.1, 8 SSE4.2, 9 AVX, 10 AVX2; 2 automatic for vendors other than
    // Intel), capped at 10.
    int32_t mklBranch;
    int32_t processorCount;
    int32_t isIntel;
    int32_t isAMD;
    int32_t hyperThreading;
    int32_t sse;
    int32_t sse2;
    int32_t sse3;
    int32_t sse41;
    int32_t sse42;
    int32_t avx;
    int32_t avx2;
    // The branch that cpuplatform selects. No platform math library of this
    // build follows it; it is kept for the processor report.
    int32_t reproBranch;
};

// Sets the thread counts once per model: returns at once when *once is 1, else
// sets it. Runs on the solving thread under the context lock, before any
// parallel region of the solve. Stores the count in ctx->threadCount.
void initThreading(TX_context* ctx, int32_t* once);

// Threads a parallel region started now would get; at least 1.
int getNumThreads(TX_context* ctx);

// Test hook: the processor count the thread set-up sees (0 restores the
// runtime's count). Process-wide.
void threadsSetProcessorCount(int count);
