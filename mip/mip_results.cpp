// Results of the last mixed-integer solve, read by the result getters, the
// CSV row and the older-interface getters.
#include "core/guard.h"
#include "core/services.h"

// The gaps, the incumbent flag and point are what the solve call of an
// integer problem reset them to; the incumbent objective, the bounds and the
// counts come with the mixed-integer methods, which keep none yet.
void mipResults(const TX_context* ctx, MipResults* out) {
    *out = MipResults{};
    out->hasIncumbent = ctx->mipHasIncumbent;
    out->incumbentX = ctx->mipHasIncumbent ? ctx->mipIncumbentX : nullptr;
    out->absGap = ctx->mipAbsGap;
    out->relGap = ctx->mipRelGap;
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
