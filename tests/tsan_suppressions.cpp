// ThreadSanitizer settings of every test of a thread-sanitized build, read by
// the runtime at start-up (exported: the library's builds hide symbols).
#include <cstdlib>

// The OpenMP runtime passes a region's shared variables to its pooled threads
// in a block written before the fork; the outlined function reads it before
// any code of ours can mark the fork, through futexes the sanitizer does not
// see. Only reports whose innermost frame is the region's own prologue in run
// are suppressed: anything a worker or a task does has deeper frames.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race_top:treesearch::AbstractMachineGlobalData::run\n";
}

// Calls into the sanitizer's interceptors from code it did not instrument (the
// OpenMP runtime, the LP and BLAS libraries) are not checked: their own
// synchronisation is invisible to it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

// The OpenMP runtime's sanitizer tool reads that option from the environment
// only, when the first parallel region starts, and warns on every run without
// it. An option the developer set is left alone.
__attribute__((constructor)) static void setOpenMpToolOptions() {
    setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1", 0);
}
