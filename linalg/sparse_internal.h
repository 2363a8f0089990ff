// Shared by the sparse kernel files only; other folders include linalg/sparse.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/context.h"
#include "core/memory.h"

// Debug timer slots of the sparse kernels (the linear-algebra timer slots).
enum SparseTimerSlot : int32_t {
    kSlotSparseProduct = 34,       // products with A
    kSlotSparseTransProduct = 35,  // products with A'
    kSlotSparseSymProduct = 36,    // symmetric products
    kSlotAtaProduct = 40,
    kSlotAtaCount = 41,
};

// The one place the sparse kernels reach the debug timers: with debug = 1 the
// slot is stamped on entry, and on exit the elapsed time is added and the
// slot's call counter raised.
void sparseTimerEdge(TX_context* ctx, SparseTimerSlot slot, bool atExit);

// Times one kernel call over every way out of it, an abandoned call included.
class SparseTimerScope {
public:
    SparseTimerScope(TX_context* ctx, SparseTimerSlot slot) : ctx_(ctx), slot_(slot) {
        sparseTimerEdge(ctx_, slot_, false);
    }
    ~SparseTimerScope() { sparseTimerEdge(ctx_, slot_, true); }
    SparseTimerScope(const SparseTimerScope&) = delete;
    SparseTimerScope& operator=(const SparseTimerScope&) = delete;

private:
    TX_context* ctx_;
    SparseTimerSlot slot_;
};

