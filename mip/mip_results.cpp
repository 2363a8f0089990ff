// Results of the last mixed-integer solve, read by the result getters, the
// CSV row and the older-interface getters.
#include <cfloat>

#include "core/guard.h"
#include "core/services.h"

// No mixed-integer solve has run on any context yet.
void mipResults(const TX_context*, MipResults* out) {
    *out = MipResults{};
    out->absGap = DBL_MAX;
    out->relGap = DBL_MAX;
}

extern "C" TX_API int TXR_get_mip_num_nodes(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_mip_num_nodes")) return TX_RC_BAD_CONTEXT;
    MipResults r;
    mipResults(ctx, &r);
    return r.nodes;
}

extern "C" TX_API int TXR_get_mip_num_solves(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_mip_num_solves")) return TX_RC_BAD_CONTEXT;
    MipResults r;
    mipResults(ctx, &r);
    return r.subproblemSolves;
}

extern "C" TX_API double TXR_get_mip_abs_gap(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_mip_abs_gap")) return TX_RC_BAD_CONTEXT;
    MipResults r;
    mipResults(ctx, &r);
    return r.absGap;
}

extern "C" TX_API double TXR_get_mip_rel_gap(TX_context* ctx) {
    if (checkContext(ctx, 0, "TXR_get_mip_rel_gap")) return TX_RC_BAD_CONTEXT;
    MipResults r;
    mipResults(ctx, &r);
    return r.relGap;
}
