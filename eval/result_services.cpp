#include "core/services.h"

// The algorithms keep no quasi-Newton matrix yet.
bool quasiNewtonMatrix(const TX_context*, SymmetricEntries*) { return false; }
