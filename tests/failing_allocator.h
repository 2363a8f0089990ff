// Allocation failure on demand for a whole test binary: linking
// tests/failing_allocator.cpp replaces the global operator new, so that the
// library, the LP and cut libraries and the standard containers all meet a
// std::bad_alloc at a chosen allocation, on whichever thread makes it.
#pragma once

namespace failing_allocator {

// After `successes` more allocations through operator new, the next one
// fails; with `persistent` every later one fails too, until clear().
void failAfter(long successes, bool persistent);
void clear();
// Allocations that failed since the last failAfter.
long failures();

// Arms the failure for a scope.
class Scope {
public:
    Scope(long successes, bool persistent) { failAfter(successes, persistent); }
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace failing_allocator
