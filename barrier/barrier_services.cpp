#include "barrier/barrier_state.h"
#include "core/services.h"
#include "linalg/linsys/linsys.h"

// The low-memory storage is the AUG system solved through the KKT factors.
bool barrierUsesLowMemoryStorage(const TX_context* ctx) {
    return ctx->augSystem != nullptr && ctx->augSystem->solvedThroughKkt != 0;
}

// No cone data exists: no cones are identified or reformulated yet.
bool coneTerms(const TX_context*, ConeTerms*) { return false; }
