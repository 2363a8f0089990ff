#include "core/services.h"

// The solve call does not assemble merged structures yet: every getter sees
// none.
void assembledStructures(const TX_context*, AssembledStructures* out) { *out = AssembledStructures{}; }
