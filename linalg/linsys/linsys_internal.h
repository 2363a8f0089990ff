// Shared by the linear-system files only.
#pragma once

#include <cstdint>

#include "core/memory.h"

// A fresh zero-filled tracked block of exactly `count` elements (none for 0).
template <class T>
void sizeExactly(TX_context* ctx, T** slot, int64_t count) {
    freeArray(slot);
    if (count > 0) resizeByteArray(ctx, slot, checkedSizeProduct(ctx, static_cast<size_t>(count), sizeof(T)));
}
