#include "core/services.h"
int tunerSolve(TX_context* ctx, const SolveArguments&) { return ctx->work.returnCode = -515; }
int tunerCheckTimeLimit(TX_context*) { return 0; }
