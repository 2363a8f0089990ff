// Allocation helpers of presolve: 64-bit tracked arrays and records that are
// released again when a later allocation abandons their construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory.h"

// A tracked int64 array of exactly `count` elements (the rules of
// resizeIntArray: new memory zero-filled, a count of 0 keeps the slot).
inline void resizeInt64Array(TX_context* ctx, int64_t** slot, int64_t count) {
    resizeByteArray(ctx, slot, checkedSizeProduct(ctx, static_cast<size_t>(count < 0 ? 0 : count), sizeof(int64_t)));
}

// Sizes from 32- or 64-bit counts; negative counts are empty.
inline size_t countOf(int64_t count) { return count < 0 ? 0 : static_cast<size_t>(count); }

// A zero-filled record under construction: freed with `Free` (which releases
// whatever arrays it already holds) unless released to its owner.
template <class T, void (*Free)(T*)>
class RecordUnderConstruction {
public:
    explicit RecordUnderConstruction(TX_context* ctx) { resizeByteArray(ctx, &record_, sizeof(T)); }
    ~RecordUnderConstruction() {
        if (record_) Free(record_);
    }
    RecordUnderConstruction(const RecordUnderConstruction&) = delete;
    RecordUnderConstruction& operator=(const RecordUnderConstruction&) = delete;

    T* operator->() { return record_; }
    T* get() { return record_; }
    T* release() {
        T* r = record_;
        record_ = nullptr;
        return r;
    }

private:
    T* record_ = nullptr;
};

// Record arrays of PresolveData: count zero-filled records from the tracked
// byte buffers. One routine serves the singleton-constraint and
// singleton-column arrays, the other the doubleton, bound- and
// coefficient-strengthening arrays.
template <class Record>
Record* newSingletonRecords(TX_context* ctx, int32_t count) {
    Record* records = nullptr;
    resizeByteArray(ctx, &records, checkedSizeProduct(ctx, countOf(count), sizeof(Record)));
    return records;
}
template <class Record>
Record* newBoundRecords(TX_context* ctx, int32_t count) {
    return newSingletonRecords<Record>(ctx, count);
}
// Releases a record array; nothing when there is none.
template <class Record>
void freeRecordArray(Record** slot) {
    if (*slot) freePointer(slot);
}
