// Leaks the sanitizer reports inside CoinUtils' own presolve: blocks it
// allocates and never frees whatever the caller does, so they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:implied_free_action::presolve\n"
           "leak:presolve_dupmajor\n";
}
