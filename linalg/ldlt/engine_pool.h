// Worker threads of one factorisation object. Between calls they park on a
// condition variable, so an idle pool takes no processor time from the host,
// other solves or other processes. A call hands out numbered tasks to
// whichever threads are awake (the caller included) and returns once every
// task is done: a worker that wakes late finds nothing left and keeps
// nobody waiting. The engine's own, and the branch and bound's for its
// root cut generators.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ldlt {

class EnginePool {
public:
    // threads counts the caller: threads - 1 workers are started.
    explicit EnginePool(int32_t threads);
    ~EnginePool();
    EnginePool(const EnginePool&) = delete;
    EnginePool& operator=(const EnginePool&) = delete;

    int32_t threads() const { return threads_; }
    // One call at a time: false when another thread's call holds the pool
    // (that caller then works alone). While it is held the workers wait for
    // the next tasks spinning for longer before they park: the tasks of one
    // factorisation come in quick succession.
    bool tryAcquire();
    void release();
    // task(thread, k) for k = 0 .. count - 1, each on one thread (0 is the
    // caller, the workers 1 .. threads() - 1). An exception thrown by a task
    // is rethrown here once every task has run. Needs the pool acquired.
    using Task = std::function<void(int32_t, int32_t)>;
    void run(int32_t count, const Task& task);

private:
    void work(int32_t thread);
    void take(int32_t thread);

    const int32_t threads_;
    std::vector<std::thread> workers_;
    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    // The call in progress.
    const Task* task_ = nullptr;
    int32_t count_ = 0;
    std::atomic<int32_t> next_{0}, finished_{0}, inside_{0};
    std::atomic<bool> open_{false};
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

}  // namespace ldlt
