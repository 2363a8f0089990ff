// Pieces of the active-set method that are not built yet: the built-in
// bodies of the step routines still to come. Each answers with a value that
// is safe to go on from (said where they stand).
#include <algorithm>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/services.h"

namespace activeset_body {

// ---- final LP: the multipliers stay as they are ----

int solveFinalLp(TX_context*) { return 0; }

// ---- LP dump: nothing written ----

void dumpLpSubproblemMps(TX_context*) {}

}  // namespace activeset_body
