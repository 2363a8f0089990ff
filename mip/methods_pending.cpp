// Mixed-integer methods that are not part of this build yet. A solve that
// reaches a missing method ends with -515 and a line naming it, so that no
// host takes a start point for an integer solution.
#include "core/print.h"
#include "mip/minlp_solver.h"

namespace {

int notAvailable(TX_context* ctx, const char* what) {
    printMessage(ctx, "ERROR: %s is not available in this build.\n", what);
    return TX_RC_CALL_NOT_ALLOWED;
}

}  // namespace

int hybridMethodUnavailable(MinlpSolver* s) {
    return notAvailable(s->context, "The hybrid Quesada-Grossman method");
}
