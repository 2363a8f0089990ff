// The OpenMP runtime hands work to its pooled threads and joins them through
// futexes that ThreadSanitizer cannot see. Code that opens a region marks the
// fork and the join with these, so that a sanitizer build sees the order the
// runtime guarantees; elsewhere they compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TX_THREAD_SANITIZER 1
#endif
#endif

#if defined(TX_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

// Everything before handoffRelease(token) on one thread happens before
// everything after a later handoffAcquire(token) on another.
inline void handoffRelease([[maybe_unused]] void* token) {
#if defined(TX_THREAD_SANITIZER)
    __tsan_release(token);
#endif
}

inline void handoffAcquire([[maybe_unused]] void* token) {
#if defined(TX_THREAD_SANITIZER)
    __tsan_acquire(token);
#endif
}

}  // namespace platform
