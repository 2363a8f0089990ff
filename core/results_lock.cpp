#include "core/results_lock.h"

namespace {

// One for the process: the copies it guards are short, and a context needs
// no state of its own for them.
std::mutex& resultsMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

MipResultsLock::MipResultsLock() : held_(resultsMutex()) {}
