// Placeholder of the evaluation layer's convexity detection until it is
// built: it cannot tell, so a quadratic model counts as convex only when
// option convex says so.
#include "core/services.h"

int detectConvexity(TX_context*, int, int32_t* detail) {
    if (detail) *detail = 0;
    return 0;
}
