// The record pool of a machine: recycling by size, the end of recycling at
// teardown, records made with plain `new` inside and outside a worker loop,
// and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "failing_allocator.h"
#include "treesearch/record_pool.h"

namespace {

using treesearch::PooledRecord;
using treesearch::RecordAllocator;
using treesearch::RecordPool;
using treesearch::RecordPoolScope;

struct Record : PooledRecord {
    explicit Record(int v) : value(v) {}
    virtual ~Record() = default;
    int value;
};
struct BigRecord : Record {
    using Record::Record;
    char payload[200] = {};
};

TEST(RecordPool, RecyclesRecordsBySizeAndSendsLargeOnesToTheHeap) {
    RecordPool pool;
    struct Case {
        size_t first, second;
        bool same_place;
    };
    // Sizes round up to 16 bytes: 24 and 32 share a class, 24 and 48 do not.
    for (const Case& c : {Case{24, 32, true}, Case{24, 48, false}, Case{1, 16, true}, Case{0, 16, true}}) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        void* a = pool.allocate(c.first);
        pool.deallocate(a, c.first);
        void* b = pool.allocate(c.second);
        EXPECT_EQ(a == b, c.same_place);
        pool.deallocate(b, c.second);
    }
    const size_t blocks = pool.block_count();
    void* large = pool.allocate(RecordPool::kLargestRecord + 1);
    EXPECT_EQ(pool.block_count(), blocks);
    pool.deallocate(large, RecordPool::kLargestRecord + 1);
    // Many records of one class: distinct, aligned, written without overlap.
    std::vector<int64_t*> records;
    for (int k = 0; k < 20000; ++k) {
        auto* p = static_cast<int64_t*>(pool.allocate(40));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        for (int w = 0; w < 5; ++w) p[w] = k;
        records.push_back(p);
    }
    for (int k = 0; k < 20000; ++k) ASSERT_EQ(records[static_cast<size_t>(k)][4], k);
    for (int64_t* p : records) pool.deallocate(p, 40);
}

TEST(RecordPool, AfterRecyclingStopsFreedRecordsStayUntouched) {
    RecordPool pool;
    auto* a = static_cast<int*>(pool.allocate(32));
    *a = 7;
    pool.stop_recycling();
    pool.deallocate(a, 32);
    auto* b = static_cast<int*>(pool.allocate(32));
    EXPECT_NE(a, b);
    EXPECT_EQ(*a, 7) << "a freed record keeps its memory until the pool goes";
    pool.deallocate(b, 32);
}

TEST(RecordPool, PlainNewUsesThePoolOfTheRunningLoopAndAnyThreadMayDelete) {
    RecordPool outer_pool, inner_pool;
    EXPECT_EQ(treesearch::current_record_pool(), nullptr);
    std::unique_ptr<Record> on_heap(new Record(1));
    EXPECT_EQ(outer_pool.block_count(), 0u);

    std::unique_ptr<Record> outer_record, inner_record;
    {
        const RecordPoolScope outer(&outer_pool);
        outer_record.reset(new BigRecord(2));
        {
            const RecordPoolScope inner(&inner_pool);
            EXPECT_EQ(treesearch::current_record_pool(), &inner_pool);
            inner_record.reset(new Record(3));
        }
        EXPECT_EQ(treesearch::current_record_pool(), &outer_pool);
    }
    EXPECT_EQ(treesearch::current_record_pool(), nullptr);
    EXPECT_EQ(outer_pool.block_count(), 1u);
    EXPECT_EQ(inner_pool.block_count(), 1u);
    EXPECT_EQ(outer_record->value + inner_record->value + on_heap->value, 6);

    // Freed on another thread, the record goes back to its own pool: the next
    // record of its size there takes its place.
    Record* freed = outer_record.get();
    std::thread([&] { outer_record.reset(); }).join();
    {
        const RecordPoolScope outer(&outer_pool);
        std::unique_ptr<Record> again(new BigRecord(4));
        EXPECT_EQ(again.get(), freed);
    }

    // A list grown in the pool's scope and freed outside it goes back to its
    // pool; lists of two pools swap without copying.
    std::vector<double, treesearch::PooledAllocator<double>> in_outer, in_heap(3, 1.0);
    {
        const RecordPoolScope outer(&outer_pool);
        in_outer.assign(8, 2.0);
    }
    const double* storage = in_outer.data();
    in_outer.swap(in_heap);
    EXPECT_EQ(in_heap.data(), storage);
    decltype(in_heap)().swap(in_heap);
    {
        const RecordPoolScope outer(&outer_pool);
        std::vector<double, treesearch::PooledAllocator<double>> again(8, 3.0);
        EXPECT_EQ(again.data(), storage);
    }

    // A shared record and its control block in one pool record.
    const size_t before = inner_pool.block_count();
    auto shared = std::allocate_shared<int>(RecordAllocator<int>(&inner_pool), 5);
    EXPECT_EQ(*shared, 5);
    EXPECT_EQ(inner_pool.block_count(), before);
}

TEST(RecordPool, AFailedBlockAllocationThrowsAndThePoolGoesOn) {
    RecordPool pool;
    {
        const failing_allocator::Scope failing(0, false);
        EXPECT_THROW(pool.allocate(64), std::bad_alloc);
    }
    EXPECT_EQ(pool.block_count(), 0u);
    void* p = pool.allocate(64);
    EXPECT_NE(p, nullptr);
    pool.deallocate(p, 64);
    {
        const RecordPoolScope scope(&pool);
        const failing_allocator::Scope failing(0, false);
        // The pool has room: no block, no failure.
        std::unique_ptr<Record> record(new Record(1));
        EXPECT_EQ(failing_allocator::failures(), 0);
    }
}

}  // namespace
