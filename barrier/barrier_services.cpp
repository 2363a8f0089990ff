#include "barrier/barrier_state.h"
#include "core/services.h"

bool barrierUsesLowMemoryStorage(const TX_context*) { return false; }

// The feasibility phase's proximal term is not built yet: it adds nothing.
void kktAddProximalDiag(TX_context*) {}

// No cone data exists yet.
bool coneTerms(const TX_context*, ConeTerms*) { return false; }
