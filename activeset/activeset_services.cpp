#include "core/guard.h"
#include "core/services.h"

// No internal LP solver model exists yet, so there is nothing to copy.
LpSolverModel* clpModelCopy(const LpSolverModel*) { return nullptr; }

// No outside LP library can be bound in this build: a caller that needs one
// meets the library-missing failure.
void bindXpressLibrary(TX_context* ctx) { abandonCall(ctx, TX_RC_LPSOLVER_ERROR); }

// The context holds neither an internal LP model nor an outside LP problem
// yet, so a child has nothing to receive.
void copyLpSolverState(const TX_context*, TX_context*) {}
