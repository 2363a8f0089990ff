// Leaks the sanitizer reports inside CoinUtils' own presolve: blocks it
// allocates and never frees whatever the caller does, so they are not ours.
// Exported: the sanitizer runtime looks the hook up by name, and the
// library's builds hide symbols by default.
//
// Tests that make allocations fail inside the LP and cut libraries (built
// with TX_OUT_OF_MEMORY_TESTS) also skip the blocks those libraries allocate:
// they are not exception-safe, and what they held in locals when a failure
// crossed them is lost. A block the library itself allocates (a model, its
// arrays) is still reported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:implied_free_action::presolve\n"
           "leak:presolve_dupmajor\n"
#if defined(TX_OUT_OF_MEMORY_TESTS)
           "leak:libClp.so\n"
           "leak:libOsi.so\n"
           "leak:libOsiClp.so\n"
           "leak:libCgl.so\n"
           "leak:libCoinUtils.so\n"
#endif
        ;
}
