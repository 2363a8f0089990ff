// Small services the algorithms share: the hash of a cut for the cut pool's
// duplicate detection, the map from internal constraints back to the host's,
// and the lookup of a value in the debug-options document.
#pragma once

#include <cstdint>

#include "core/context.h"

// Hash of the cut sum coefficients[j] x[indices[j]], j < count. Cuts that
// differ by a positive factor hash alike (the coefficients are divided by the
// largest one, taken as a signed value), and coefficients are reduced to 15
// bits of mantissa, so nearly equal cuts collide. A count of 0 or less is
// returned as it is; a largest coefficient of 0 prints
// "ERROR : Max value in cut data is 0.\n" on standard output and gives -1.
int64_t hashCutData(int32_t count, const int32_t* indices, const double* coefficients);

// Replaces *map (tracked memory) by pre_m entries: the host constraint each
// internal constraint comes from, -1 where none. Both rows of a split range
// constraint map to it; a constraint presolve removed is no entry's value.
void invertConMap(TX_context* ctx, int32_t** map);

// The string stored under section and key in the debug-options document, NULL
// when that member is not a string, or fallback when the document, the
// section or the key is missing.
const char* getDebugOption(const TX_context* ctx, const char* section, const char* key, const char* fallback);
