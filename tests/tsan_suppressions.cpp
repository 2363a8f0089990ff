// ThreadSanitizer settings of every test of a thread-sanitized build, read by
// the runtime at start-up (exported: the library's builds hide symbols).
//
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
