#include "core/services.h"

bool barrierUsesLowMemoryStorage(const TX_context*) { return false; }

// No cone data exists yet.
bool coneTerms(const TX_context*, ConeTerms*) { return false; }
