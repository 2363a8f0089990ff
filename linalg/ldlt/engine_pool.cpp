#include "linalg/ldlt/engine_pool.h"

namespace ldlt {

namespace {

// A worker spins this long for the next tasks before it parks, longer while
// a caller holds the pool (its tasks follow one another closely: the panels
// and tiles of one front). The caller waits for the last task the short way.
constexpr int kSpins = 256;
constexpr int kHeldSpins = 4000;

inline void pause() { __builtin_ia32_pause(); }

}  // namespace

EnginePool::EnginePool(int32_t threads) : threads_(threads > 1 ? threads : 1) {
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    try {
        for (int32_t t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { work(t); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_.store(true);
            generation_.fetch_add(1);
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
        throw;
    }
}

EnginePool::~EnginePool() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_.store(true);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (std::thread& w : workers_) w.join();
}

// Runs tasks until none is left.
void EnginePool::take(int32_t thread) {
    for (int32_t k = next_.fetch_add(1); k < count_; k = next_.fetch_add(1)) {
        try {
            (*task_)(thread, k);
        } catch (...) {
            if (!failed_.exchange(true)) failure_ = std::current_exception();
        }
        if (finished_.fetch_add(1) + 1 == count_) {
            std::lock_guard<std::mutex> hold(mutex_);
            done_.notify_one();
        }
    }
}

bool EnginePool::tryAcquire() {
    if (!busy_.try_lock()) return false;
    held_.store(true);
    return true;
}

void EnginePool::release() {
    held_.store(false);
    busy_.unlock();
}

void EnginePool::work(int32_t thread) {
    uint64_t seen = 0;
    for (;;) {
        for (int spin = 0; generation_.load() == seen && spin < (held_.load() ? kHeldSpins : kSpins); ++spin) pause();
        if (generation_.load() == seen) {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [&] { return stop_.load() || generation_.load() != seen; });
        }
        if (stop_.load()) return;
        seen = generation_.load();
        // A worker only touches the call while it is open; the caller closes
        // it before it returns and then waits for those inside to leave.
        inside_.fetch_add(1);
        if (open_.load()) take(thread);
        inside_.fetch_sub(1);
    }
}

void EnginePool::run(int32_t count, const Task& task) {
    if (count <= 0) return;
    failure_ = nullptr;
    failed_.store(false);
    task_ = &task;
    count_ = count;
    next_.store(0);
    finished_.store(0);
    open_.store(true);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        generation_.fetch_add(1);
    }
    if (count > 1) wake_.notify_all();
    take(0);
    for (int spin = 0; spin < kSpins && finished_.load() != count; ++spin) pause();
    if (finished_.load() != count) {
        std::unique_lock<std::mutex> hold(mutex_);
        done_.wait(hold, [&] { return finished_.load() == count; });
    }
    open_.store(false);
    while (inside_.load() != 0) pause();
    task_ = nullptr;
    if (failure_) std::rethrow_exception(failure_);
}

}  // namespace ldlt
