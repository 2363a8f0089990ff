// Results of the last mixed-integer solve, read by the result getters, the
// CSV row and the older-interface getters.
#include "core/guard.h"
#include "core/services.h"

// The gaps, the incumbent flag and point are what the solve call of an
// integer problem reset them to; the incumbent and the sub-solve count are
// what the parallel search's progress passes wrote. The bounds and the node
// count come with the mixed-integer methods, which keep none yet.
void mipResults(const TX_context* ctx, MipResults* out) {
    *out = MipResults{};
    out->hasIncumbent = ctx->mipHasIncumbent;
    out->incumbentX = ctx->mipHasIncumbent ? ctx->mipIncumbentX : nullptr;
    out->incumbentObjective = ctx->mipIncumbentObjective;
    out->absGap = ctx->mipAbsGap;
    out->relGap = ctx->mipRelGap;
    out->subproblemSolves = ctx->mipSubproblemSolves;
}

namespace {

// The older getters: -516 (as a double for the gaps) for a bad context.
template <class T>
T mipField(TX_context* ctx, const char* name, T MipResults::*field) {
    if (checkContext(ctx, 0, name)) return TX_RC_BAD_CONTEXT;
    MipResults r;
    mipResults(ctx, &r);
    return r.*field;
}

}  // namespace

extern "C" TX_API int TXR_get_mip_num_nodes(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_num_nodes", &MipResults::nodes);
}

extern "C" TX_API int TXR_get_mip_num_solves(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_num_solves", &MipResults::subproblemSolves);
}

extern "C" TX_API double TXR_get_mip_abs_gap(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_abs_gap", &MipResults::absGap);
}

extern "C" TX_API double TXR_get_mip_rel_gap(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_rel_gap", &MipResults::relGap);
}
