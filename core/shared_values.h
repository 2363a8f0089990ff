// Fields of a context that threads of one solve share while a parallel run
// works on it: the evaluations its workers make on the context add to the
// counters and timer slots, its progress output stores there what the
// finished sub-solves counted, and the host's routines read them through the
// getters on whatever thread calls them. Every access that may run beside
// another goes through these (relaxed: each field is a count of its own).
#pragma once

#include <atomic>

template <class T>
T loadShared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T>
void storeShared(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Returns the value reached.
template <class T>
T addShared(T& field, T delta) {
    return std::atomic_ref<T>(field).fetch_add(delta, std::memory_order_relaxed) + delta;
}
