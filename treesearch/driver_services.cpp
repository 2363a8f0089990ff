#include "core/services.h"

// The multistart, multi-algorithm and tuner drivers are not part of this
// build yet; a solve handed to one ends with the internal-error code.
int tunerSolve(TX_context*) { return TX_RC_INTERNAL_ERROR; }
int multiAlgSolve(TX_context*) { return TX_RC_INTERNAL_ERROR; }
int multistartSolve(TX_context*) { return TX_RC_INTERNAL_ERROR; }

// No driver runs children yet, so no driver time limit can be reached.
int tunerCheckTimeLimit(TX_context*) { return 0; }
int multiAlgCheckTimeLimit(TX_context*) { return 0; }
int msCheckTimeLimit(TX_context*) { return 0; }
