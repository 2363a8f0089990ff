// Results of the last mixed-integer solve, read by the result getters, the
// CSV row and the older-interface getters. The getters take no lock, do not
// look at the error state and change nothing.
#include <algorithm>

#include "core/guard.h"
#include "core/results_lock.h"
#include "core/services.h"
#include "core/shared_values.h"

void mipResults(const TX_context* ctx, MipResults* out) {
    *out = MipResults{};
    MipResultsLock held;
    out->hasIncumbent = ctx->mipHasIncumbent;
    out->incumbentObjective = ctx->mipIncumbentObj;
    out->relaxationBound = ctx->mipRelaxationBound;
    out->lastNodeObjective = ctx->mipLastNodeObj;
    out->absGap = ctx->mipAbsGap;
    out->relGap = ctx->mipRelGap;
    // Stored with the statistics, which need not take the lock.
    out->nodes = loadShared(ctx->mipNodeCount);
    out->subproblemSolves = loadShared(ctx->mipSolveCount);
}

bool mipIncumbentPoint(const TX_context* ctx, double* x) {
    MipResultsLock held;
    if (!ctx->mipHasIncumbent || !ctx->mipIncumbentX || ctx->app_n <= 0) return false;
    std::copy_n(ctx->mipIncumbentX, ctx->app_n, x);
    return true;
}

namespace {

// The older getters: -516 (as a double for the values) for a bad context.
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

extern "C" TX_API double TXR_get_mip_incumbent_obj(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_incumbent_obj", &MipResults::incumbentObjective);
}

extern "C" TX_API double TXR_get_mip_relaxation_bnd(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_relaxation_bnd", &MipResults::relaxationBound);
}

extern "C" TX_API double TXR_get_mip_lastnode_obj(TX_context* ctx) {
    return mipField(ctx, "TXR_get_mip_lastnode_obj", &MipResults::lastNodeObjective);
}

extern "C" TX_API int TXR_get_mip_incumbent_x(TX_context* ctx, double* x) {
    if (checkContext(ctx, 0, "TXR_get_mip_incumbent_x")) return TX_RC_BAD_CONTEXT;
    if (!x) return TX_RC_NULL_ARGUMENT;
    return mipIncumbentPoint(ctx, x) ? 1 : 0;
}
