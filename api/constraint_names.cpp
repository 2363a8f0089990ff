#include "core/services.h"

// Constraint names arrive with the constraint attributes; until then no
// constraint has one.
char* const* constraintNames(const TX_context*) { return nullptr; }
