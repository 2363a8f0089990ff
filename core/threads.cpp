#include "core/threads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/memory.h"
#include "core/print.h"
#include "linalg/blas.h"
#include "platform/cpu_id.h"

namespace {

std::atomic<int> gProcessorCountOverride{0};

int processorCount() {
    const int injected = gProcessorCountOverride.load(std::memory_order_relaxed);
    return std::max(injected > 0 ? injected : omp_get_num_procs(), 1);
}

bool bit(uint32_t word, int n) { return ((word >> n) & 1u) != 0; }

// The branch the processor's features support; other vendors than Intel get
// the automatic branch 2, which the cpuplatform rule resolves from features.
int32_t automaticBranch(const CpuInfo& info) {
    if (!info.isIntel) return 2;
    if (info.avx2) return 10;
    if (info.avx) return 9;
    if (info.sse42) return 8;
    if (info.sse41) return 7;
    if (info.sse3) return 5;
    if (info.sse2) return 4;
    return 3;
}

void queryProcessor(CpuInfo& info) {
    uint32_t r[4];
    if (platform::cpuIdLeaf(0, 0, r)) {
        std::memcpy(info.vendor, &r[1], 4);
        std::memcpy(info.vendor + 4, &r[3], 4);
        std::memcpy(info.vendor + 8, &r[2], 4);
    }
    info.vendor[12] = '\0';
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
        if (platform::cpuIdLeaf(0x80000002u + leaf, 0, r)) std::memcpy(info.brand + 16 * leaf, r, 16);
    }
    info.brand[48] = '\0';
    info.isIntel = std::strcmp(info.vendor + 8, "ntel") == 0;
    info.isAMD = std::strcmp(info.vendor + 8, "cAMD") == 0;
    if (platform::cpuIdLeaf(1, 0, r)) {
        const uint32_t ecx = r[2], edx = r[3];
        info.hyperThreading = bit(edx, 28);
        info.sse = bit(edx, 25);
        info.sse2 = bit(edx, 26);
        info.sse3 = bit(ecx, 0);
        info.sse41 = bit(ecx, 19);
        info.sse42 = bit(ecx, 20);
        info.avx = bit(ecx, 28);
    }
    if (platform::cpuIdLeaf(7, 0, r)) info.avx2 = bit(r[1], 5);
}

// The processor's identity is asked once per process: under a hypervisor
// every cpuid instruction traps, and each sub-solve of a branch and bound
// makes a context of its own.
void readCpuInfo(CpuInfo& info) {
    static const CpuInfo processor = [] {
        CpuInfo read{};
        queryProcessor(read);
        return read;
    }();
    info = processor;
    info.processorCount = processorCount();
}

// The branch cpuplatform asks for, given the automatic branch b.
int32_t chosenBranch(const CpuInfo& info, int32_t cpuplatform, int32_t b) {
    switch (cpuplatform) {
        case 1: return 3;
        case 2: return 4;
        case 3: return 9;
        case 4: return 10;
        case 5: return 12;
        default: break;
    }
    if (cpuplatform == -1 && info.isAMD && b == 2) return info.avx2 ? 10 : info.avx ? 9 : 4;
    return std::min(b, 10);
}

bool multistartInUse(const OptionsBlock& o) {
    if (o.ms_enable != 0) return true;
    return o.mip_multistart != 0 && (o.mip_method == 3 || (o.mip_method == 0 && o.mip_relaxable == 0));
}

bool parallelDriverOn(const OptionsBlock& o) { return o.tuner == 1 || o.algorithm == 5 || o.ms_enable == 1; }

bool automaticParallelism(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (parallelDriverOn(o)) {
        // A thread count given for one feature keeps the drivers from
        // spreading over every processor.
        const bool pinned =
            (o.blas_numthreads != 0 && ctx->effectiveBlas != 0) || (o.linsolver_numthreads != 0 && o.linsolver >= 6) ||
            (o.ms_numthreads != 0 && o.ms_enable != 0) || (o.conic_numthreads != 0 && o.bar_conic_enable != 0);
        return !pinned;
    }
    return static_cast<int64_t>(ctx->app_n) + ctx->app_m >= 10000;
}

bool parallelBranchAndBound(const TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    return ctx->isMip && (o.mip_method == 1 || (o.mip_method == 0 && o.mip_relaxable != 0));
}

}  // namespace

void threadsSetProcessorCount(int count) { gProcessorCountOverride.store(count, std::memory_order_relaxed); }

int getNumThreads(TX_context*) {
    int threads = 1;
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) threads = omp_get_num_threads();
    }
    return std::max(threads, 1);
}

void initThreading(TX_context* ctx, int32_t* once) {
    if (!ctx->cpuInfo) {
        CpuInfo* info = nullptr;
        resizeByteArray(ctx, &info, sizeof(CpuInfo));
        readCpuInfo(*info);
        ctx->cpuInfo = info;
    }
    if (*once == 1) return;
    *once = 1;

    const OptionsBlock& o = ctx->options;
    const bool multistart = multistartInUse(o);

    CpuInfo& info = *ctx->cpuInfo;
    const int32_t automaticB = automaticBranch(info);
    info.mklBranch = std::min(automaticB, 10);
    info.reproBranch = chosenBranch(info, o.cpuplatform, automaticB);

    if (ctx->topContext != ctx) {
        // A sub-solve runs inside its parent's parallel work, often on a task
        // machine's worker: the process-wide settings belong to the top solve
        // (a change here would race with the other workers and outlive the
        // sub-solve). It takes one thread, except the team of a multistart it
        // runs itself.
        ctx->threadCount = multistart && o.ms_numthreads > 0 ? o.ms_numthreads : 1;
        return;
    }

    const bool automatic = o.numthreads < 0 && automaticParallelism(ctx);
    const int processors = processorCount();
    // One active level: a parallel region inside another runs on one thread,
    // so nested features never multiply the threads.
    omp_set_max_active_levels(1);
    omp_set_dynamic(0);

    int threads = 1;
    if (parallelBranchAndBound(ctx)) {
        // The tree search spreads over the runtime's threads; each sub-solve
        // runs single-threaded.
        const int searchThreads = o.mip_numthreads > 0 ? o.mip_numthreads
                                  : o.numthreads > 0   ? o.numthreads
                                                       : std::min(processors, 8);
        omp_set_num_threads(searchThreads);
        threads = 1;
    } else {
        if (multistart && o.ms_numthreads > 0) {
            threads = o.ms_numthreads;
        } else if (o.numthreads > 0) {
            threads = o.numthreads;
        } else if (o.numthreads == 0) {
            threads = getNumThreads(ctx);
        } else if (automatic) {
            threads = std::min(processors, 16);
            if (threads > 1)
                printMessage(ctx, "Tarvex using up to %d threads.\n", threads);
            else
                printMessage(ctx, "Tarvex using 1 thread.\n");
        }
        omp_set_num_threads(threads);
    }

    // The platform BLAS pool: blas_numthreads when given, else one thread.
    // The solve's count T stays with our own parallel regions: the BLAS work
    // of a solve here is the small dense blocks of sparse factorisations, on
    // which the pool's workers cost more than they give and then spin while
    // idle (dfl001: 38 s wall and 604 s processor time with a pool of 16
    // against 27 s and 31 s with one). The factorisation engines of this build
    // have no pool of their own, so linsolver_numthreads sets nothing here.
    setPlatformBlasThreads(o.blas_numthreads > 0 ? o.blas_numthreads : 1);

    ctx->threadCount = threads;
}
