#include "core/services.h"

// The algorithms keep no quasi-Newton matrix yet.
bool quasiNewtonMatrix(const TX_context*, SymmetricEntries*) { return false; }

// No run resolves automatic option values yet: the options hold as set.
bool optionValueInEffect(const TX_context*, int32_t, int32_t*) { return false; }
