// Preparing the BLAS choice of a solve: the host-named library of blasoption 2,
// its binding and release, and the platform BLAS's thread count.
#include <cblas.h>

#include <mutex>
#include <type_traits>

#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "linalg/blas.h"
#include "platform/dynlib.h"

void freeBlasLibrary(uint32_t /*prepared*/, BlasFunctionTable** table) {
    // Released whenever a table exists, whatever the flag says: setting
    // blasoptionlib clears the flag, and a context freed before its next solve
    // would otherwise keep the library loaded and the table allocated.
    if (!table || !*table) return;
    if ((*table)->module) {
        platform::dynClose((*table)->module);
        (*table)->module = nullptr;
    }
    freePointer(table);
}

// OpenBLAS keeps its buffers for the life of the process; nothing to release.
void releasePlatformBuffers() {}

int bindBlasFunctions(TX_context* ctx, const char* libraryName, BlasFunctionTable* table) {
    const bool trace = ctx->options.debug == 2;
    int all = 1;
    // Every look-up is made whatever the earlier ones gave.
    auto bind = [&](const char* exportName, auto& slot, bool required) {
        void* symbol = platform::dynSymbol(table->module, exportName);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        if (!symbol && required) {
            all = 0;
            if (trace) printMessage(ctx, "--- Debug: failed to find '%s' in '%s'\n", exportName, libraryName);
        }
    };
    bind("TX_dasum", table->dasum, true);
    bind("TX_daxpy", table->daxpy, true);
    bind("TX_dcopy", table->dcopy, true);
    bind("TX_ddot", table->ddot, true);
    bind("TX_dnrm2", table->dnrm2, true);
    bind("TX_dscal", table->dscal, true);
    bind("TX_dswap", table->dswap, true);
    bind("TX_idamax", table->idamax, false);  // blasIdamax never calls it
    bind("TX_dgemv", table->dgemv, true);
    bind("TX_dtpsv", table->dtpsv, true);
    bind("TX_dtrmv", table->dtrmv, true);
    bind("TX_dger", table->dger, true);
    bind("TX_dspmv", table->dspmv, true);
    bind("TX_dsbmv", table->dsbmv, true);
    bind("TX_dgemm", table->dgemm, true);
    bind("TX_dtrmm", table->dtrmm, true);
    bind("TX_dtrsm", table->dtrsm, true);
    bind("TX_dsyrk", table->dsyrk, true);
    return all;
}

void loadBlasLibrary(TX_context* ctx, int32_t* effectiveOption, const char* libraryName, uint32_t* prepared,
                     BlasFunctionTable** table) {
    if (*prepared) return;
    *prepared = 1;
    // A library of an earlier preparation (blasoptionlib changed since) goes first.
    freeBlasLibrary(*prepared, table);

    if (*effectiveOption == 4) {
        printMessage(ctx, "WARNING: Apple Accelerate not available on this platform (blasoption=%d).\n", 4);
        printMessage(ctx, "         Changing blasoption to %d.\n", 1);
        *effectiveOption = 1;
    }
    // The platform CBLAS needs no preparation; 0 and 3 run the built-in loops.
    if (*effectiveOption != 2) return;

    resizeByteArray(ctx, table, sizeof(BlasFunctionTable));
    if (!libraryName || !*libraryName) {
        printMessage(ctx, "WARNING: Option blasoption=%d but blasoptionlib not specified.\n", 2);
        printMessage(ctx, "         Changing blasoption to %d.\n", 0);
        *effectiveOption = 0;
        return;
    }
    const bool trace = ctx->options.debug == 2;
    if (trace) printMessage(ctx, "--- Debug: dynamically loading library '%s'\n", libraryName);
    // The host names the library to load; a name without a slash is searched
    // on the system's library path only, never in the working directory.
    (*table)->module = platform::dynOpen(libraryName);
    if (!(*table)->module) {
        if (trace) {
            // The loader's error number under the usual words, then its own text.
            printMessage(ctx, "--- Debug: GetLastError() = %d\n", platform::dynLastErrorCode());
            printMessage(ctx, "--- Debug: %s\n", platform::dynLastError());
        }
        printMessage(ctx, "WARNING: Failed to load BLAS library '%s'.\n", libraryName);
        printMessage(ctx, "         Changing blasoption to %d.\n", 0);
        *effectiveOption = 0;
        return;  // the table stays, with every routine null
    }
    if (trace) printMessage(ctx, "--- Debug: loaded '%s'\n", libraryName);
    if (!bindBlasFunctions(ctx, libraryName, *table)) {
        printMessage(ctx, "WARNING: Failed to load all BLAS functions in library '%s'.\n", libraryName);
        printMessage(ctx, "         Missing BLAS functions will use Tarvex internal BLAS.\n");
    }
}

// ---------------------------------------------------------------- threads

namespace {
std::mutex gThreadsMutex;
int gConfiguredThreads = 0;  // from blas_numthreads; 0 = the library's default
int gSerialDepth = 0;        // open serial regions, all contexts together
int gThreadsBeforeRegions = 1;
}  // namespace

void setPlatformBlasThreads(int32_t blasNumThreads) {
    if (blasNumThreads < 1) return;
    std::lock_guard<std::mutex> held(gThreadsMutex);
    gConfiguredThreads = blasNumThreads;
    if (gSerialDepth == 0) openblas_set_num_threads(blasNumThreads);
}

PlatformBlasSerialRegion::PlatformBlasSerialRegion() {
    std::lock_guard<std::mutex> held(gThreadsMutex);
    if (gSerialDepth++ == 0) {
        gThreadsBeforeRegions = openblas_get_num_threads();
        if (gThreadsBeforeRegions != 1) openblas_set_num_threads(1);
    }
}

PlatformBlasSerialRegion::~PlatformBlasSerialRegion() {
    std::lock_guard<std::mutex> held(gThreadsMutex);
    if (--gSerialDepth == 0) {
        const int restore = gConfiguredThreads > 0 ? gConfiguredThreads : gThreadsBeforeRegions;
        if (restore != 1) openblas_set_num_threads(restore);
    }
}
