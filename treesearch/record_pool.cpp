/*
 * Allocates small records from blocks and reuses them through one free list per size class. A
 * RecordPoolScope sets the pool of its thread, and PooledRecord's operator new draws from it, or
 * from the heap when none is set. A header in front of the record keeps the pool and the size, so
 * a delete works on another thread or outside the scope. The pool must therefore outlive its
 * records.
 */
#include "treesearch/record_pool.h"

#include <cstdint>

namespace treesearch {

namespace {

thread_local RecordPool* current_pool = nullptr;

// In front of every PooledRecord; keeps the record's alignment.
struct alignas(std::max_align_t) RecordHeader {
    RecordPool* pool;
    size_t bytes;
};

}  // namespace

RecordPool::~RecordPool() {
    for (void* block : blocks_) ::operator delete(block);
}

void* RecordPool::allocate(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > kLargestRecord) return ::operator new(bytes);
    const size_t c = class_of(bytes);
    const size_t size = (c + 1) * kGrain;
    std::lock_guard<std::mutex> held(mutex_);
    if (FreeRecord* record = free_[c]) {
        free_[c] = record->next;
        return record;
    }
    if (static_cast<size_t>(end_ - cursor_) < size) {
        // The tail of the old block is left unused: at most one record.
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 16);
        const size_t bytes = next_block_bytes_;
        char* block = static_cast<char*>(::operator new(bytes));
        // The reserve above has made room, so push_back cannot throw here and lose the new block.
        blocks_.push_back(block);
        cursor_ = block;
        end_ = block + bytes;
        if (next_block_bytes_ < kLargestBlockBytes) next_block_bytes_ *= 2;
    }
    void* record = cursor_;
    cursor_ += size;
    return record;
}

void RecordPool::deallocate(void* record, size_t bytes) noexcept {
    if (!record) return;
    if (bytes == 0) bytes = 1;
    if (bytes > kLargestRecord) {
        ::operator delete(record);
        return;
    }
    // With recycling off the record is left where it is, without taking the lock; its block is
    // released by the destructor.
    if (!recycling_.load(std::memory_order_relaxed)) return;
    auto* free_record = static_cast<FreeRecord*>(record);
    const size_t c = class_of(bytes);
    std::lock_guard<std::mutex> held(mutex_);
    free_record->next = free_[c];
    free_[c] = free_record;
}

size_t RecordPool::block_count() const {
    std::lock_guard<std::mutex> held(mutex_);
    return blocks_.size();
}

RecordPool* current_record_pool() noexcept { return current_pool; }

RecordPoolScope::RecordPoolScope(RecordPool* pool) noexcept : outer_(current_pool) { current_pool = pool; }

RecordPoolScope::~RecordPoolScope() { current_pool = outer_; }

void* PooledRecord::operator new(size_t bytes) {
    RecordPool* pool = current_pool;
    const size_t total = bytes + sizeof(RecordHeader);
    void* memory = pool ? pool->allocate(total) : ::operator new(total);
    auto* header = new (memory) RecordHeader{pool, total};
    return header + 1;
}

void PooledRecord::operator delete(void* record) noexcept {
    if (!record) return;
    RecordHeader* header = static_cast<RecordHeader*>(record) - 1;
    RecordPool* pool = header->pool;
    // Both fields are read before the memory is given back, because the free list's link is
    // written over the header.
    const size_t total = header->bytes;
    if (pool)
        pool->deallocate(header, total);
    else
        ::operator delete(header);
}

}  // namespace treesearch
