// Re-entrant lock standing in for a Windows critical section.
#pragma once

#include <mutex>

namespace platform {

class RecursiveMutex {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool tryLock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

}  // namespace platform
