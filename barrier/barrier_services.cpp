#include "core/services.h"

bool barrierUsesLowMemoryStorage(const TX_context*) { return false; }
