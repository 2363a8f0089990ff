// Leaks the sanitizer reports inside CoinUtils' own presolve: blocks it
// allocates and never frees whatever the caller does, so they are not ours.
// Exported: the sanitizer runtime looks the hook up by name, and the
// library's builds hide symbols by default.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:implied_free_action::presolve\n"
           "leak:presolve_dupmajor\n";
}
