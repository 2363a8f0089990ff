// Stand-in for the linear-structure adders until the linear store lands.
#include "api/call_checks.h"

extern "C" TX_API int TX_add_con_linear_struct(TX_context* ctx, int64_t, const int*, const int*, const double*) {
    return failCall(ctx, TX_RC_INTERNAL_ERROR, "ERROR: Linear structure is not available.\n");
}

extern "C" TX_API int TX_add_obj_linear_struct(TX_context* ctx, int, const int*, const double*) {
    return failCall(ctx, TX_RC_INTERNAL_ERROR, "ERROR: Linear structure is not available.\n");
}
