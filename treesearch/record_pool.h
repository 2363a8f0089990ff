// The memory of the records a search makes by the hundred thousand: tasks,
// their tree nodes and infos, branch-and-bound nodes and their decisions.
//
// Each machine owns one pool. Records are carved from large blocks and
// recycled through free lists of their size, so that a record made on one
// worker and freed on another never goes through the C heap's arenas, and
// the records still open when a search ends are not freed one by one: the
// machine stops recycling before it releases its tasks, and the pool frees
// its blocks when it goes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace treesearch {

class RecordPool {
public:
    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    // Frees every block, with the records still in them.
    ~RecordPool();

    // Larger requests go to the heap. std::bad_alloc when memory runs out.
    void* allocate(size_t bytes);
    void deallocate(void* record, size_t bytes) noexcept;
    // From here on freed records are not recycled: what remains dies with the
    // blocks. For the end of a search, whose records go all at once.
    void stop_recycling() noexcept { recycling_.store(false, std::memory_order_relaxed); }

    // Blocks held; for tests.
    size_t block_count() const;

    static constexpr size_t kLargestRecord = 4096;

private:
    static constexpr size_t kGrain = 16;
    static constexpr size_t kClasses = kLargestRecord / kGrain;
    // Blocks grow from small (a nested search makes few records) to large: a
    // big tree frees few blocks, and blocks this large are mapped by the C
    // heap on their own, so freeing one returns its pages without touching
    // the heap's other chunks.
    static constexpr size_t kFirstBlockBytes = size_t{1} << 16;
    static constexpr size_t kLargestBlockBytes = size_t{1} << 25;
    struct FreeRecord {
        FreeRecord* next;
    };
    static size_t class_of(size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }

    mutable std::mutex mutex_;
    std::array<FreeRecord*, kClasses> free_{};
    std::vector<void*> blocks_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    size_t next_block_bytes_ = kFirstBlockBytes;
    std::atomic<bool> recycling_{true};
};

// The pool of the machine whose worker loop runs on this thread (null
// outside any). Nested searches run their own loops and restore the outer
// pool when they leave.
RecordPool* current_record_pool() noexcept;

class RecordPoolScope {
public:
    explicit RecordPoolScope(RecordPool* pool) noexcept;
    ~RecordPoolScope();
    RecordPoolScope(const RecordPoolScope&) = delete;
    RecordPoolScope& operator=(const RecordPoolScope&) = delete;

private:
    RecordPool* outer_;
};

// Base of record classes made with plain `new`: inside a worker loop they
// come from the machine's pool, elsewhere from the heap; each carries a
// small header naming where it came from, so any thread may delete it.
struct PooledRecord {
    static void* operator new(size_t bytes);
    static void operator delete(void* record) noexcept;
};

// For the lists inside records: the same place and header as PooledRecord,
// and no state, so an empty list costs nothing beyond a plain vector and
// lists made in different pools may be moved or swapped freely.
template <class T>
class PooledAllocator {
public:
    using value_type = T;
    PooledAllocator() noexcept = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        return static_cast<T*>(PooledRecord::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) noexcept { PooledRecord::operator delete(p); }
    template <class U>
    bool operator==(const PooledAllocator<U>&) const noexcept {
        return true;
    }
};

// For std::allocate_shared: the record and its control block in one record of
// the given pool (the heap when null).
template <class T>
class RecordAllocator {
public:
    using value_type = T;
    explicit RecordAllocator(RecordPool* pool) noexcept : pool_(pool) {}
    template <class U>
    RecordAllocator(const RecordAllocator<U>& other) noexcept : pool_(other.pool()) {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        static_assert(alignof(T) <= alignof(std::max_align_t));
        return static_cast<T*>(pool_ ? pool_->allocate(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (pool_)
            pool_->deallocate(p, n * sizeof(T));
        else
            ::operator delete(p);
    }
    RecordPool* pool() const noexcept { return pool_; }
    template <class U>
    bool operator==(const RecordAllocator<U>& other) const noexcept {
        return pool_ == other.pool();
    }

private:
    RecordPool* pool_;
};

}  // namespace treesearch
