// Small helpers the files of cuts/ share; not part of the folder's face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvex.h"

namespace cuts_detail {

// An element count for the tracked helpers; negative counts give 0.
inline size_t countOf(int64_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

inline bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

}  // namespace cuts_detail
