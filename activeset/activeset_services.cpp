#include "core/guard.h"
#include "core/services.h"

// No outside LP library can be bound in this build: a caller that needs one
// meets the library-missing failure.
void bindXpressLibrary(TX_context* ctx) { abandonCall(ctx, TX_RC_LPSOLVER_ERROR); }
