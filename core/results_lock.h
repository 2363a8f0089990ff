// The mixed-integer results of a context (incumbent point, objective and
// flag, bound, gaps, last node's objective, node and sub-solve counts) while
// a parallel search runs on it: its progress output publishes them at every
// stamp pass, on whichever worker makes the pass, while other workers copy
// them into the children they build and the host's routines read them
// through the getters. The writers and the readers of such a run hold this
// lock around their copy, so that each sees one incumbent whole. Nothing under
// it allocates, prints or calls the host: memory is taken before it.
#pragma once

#include <mutex>

class MipResultsLock {
public:
    MipResultsLock();
    ~MipResultsLock() = default;
    MipResultsLock(const MipResultsLock&) = delete;
    MipResultsLock& operator=(const MipResultsLock&) = delete;

private:
    std::lock_guard<std::mutex> held_;
};
