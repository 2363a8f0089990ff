// Residuals of a least-squares model: adding them, their constants and their count.
#include <cmath>
#include <limits>

#include "api/call_checks.h"
#include "api/model_instance.h"

namespace {

// Grows a least-squares model by residuals, each starting with value 0, constant 0 and type -1,
// and adds to their constants. The singular and _all forms go through the list forms, which check
// the call before touching any array. The arrays and app_nR live in the context, beside a count in
// the model instance that must stay equal to app_nR. Residuals can be added only before a solve,
// while constants are accepted at any time.
constexpr char kAddRsds[] = "TX_add_rsds";
constexpr char kAddConstants[] = "TX_add_rsd_constants";

// Every array is resized before the count changes, so a failure part way
// leaves nR describing arrays that are all at least nR long.
int addResiduals(TX_context* ctx, int nR, int* indexRsds) {
    // Subtracting keeps the test itself from overflowing: with app_nR at 2147483640 the room left
    // is 7, so nR = 8 is refused.
    if (nR < 0 || nR > std::numeric_limits<int32_t>::max() - ctx->app_nR)
        return failCall(ctx, TX_RC_BAD_COUNT, "ERROR: TX_add_rsds given a bad problem size.\n");
    return runModelChange(ctx, [&] {
        ModelInstance* model = ctx->modelInstance;
        // Kept from before the count changes, since the new indices start here: with 3 residuals
        // present, nR = 2 hands out 3 and 4.
        const int oldR = ctx->app_nR;
        const size_t newR = static_cast<size_t>(oldR) + static_cast<size_t>(nR);
        resizeDoubleArray(ctx, &ctx->rsdValues, newR);
        resizeDoubleArray(ctx, &ctx->rsdConstants, newR);
        resizeIntArray(ctx, &ctx->rsdTypes, newR);
        // Only the new tail is initialised, so constants already added to earlier residuals
        // survive.
        for (size_t i = static_cast<size_t>(oldR); i < newR; ++i) {
            ctx->rsdValues[i] = 0.0;
            ctx->rsdConstants[i] = 0.0;
            ctx->rsdTypes[i] = -1;
        }
        model->rsdsAdded = 1;
        model->numRsds += nR;
        ctx->app_nR = model->numRsds;
        // The index output is optional; NULL just skips it.
        if (indexRsds)
            for (int k = 0; k < nR; ++k) indexRsds[k] = oldR + k;
        return 0;
    });
}

// Adds constant k of the list; position is printed in the message.
int addConstant(TX_context* ctx, int position, int index, double constant) {
    const int nR = ctx->app_nR;
    if (index < 0 || index >= nR) return reportIndexRange(ctx, FailureKind::ModelCall, ItemKind::Residual, index, nR);
    // Refuses NaN and both infinities. Entries earlier in the list have been added by then and
    // stay added.
    if (!std::isfinite(constant))
        return failCall(ctx, TX_RC_RSD_VALUE_UNDEFINED,
                        "ERROR: constants[%d] corresponding to residual %d is undefined.\n", position, index);
    // Accumulates rather than replaces: 1.5 and then 2.0 for the same index, even within one list,
    // add 3.5.
    ctx->rsdConstants[index] += constant;
    return 0;
}

}  // namespace

extern "C" TX_API int TX_add_rsds(TX_context* ctx, int nR, int* indexRsds) {
    if (int rc = checkModelCall(ctx, kAddRsds, kNeedsNewContext, SolveRule::BeforeSolve)) return rc;
    // An empty addition still marks residuals as added, but resizes nothing and leaves indexRsds
    // unread.
    if (nR == 0) {
        ctx->modelInstance->rsdsAdded = 1;
        return 0;
    }
    return addResiduals(ctx, nR, indexRsds);
}

extern "C" TX_API int TX_add_rsd(TX_context* ctx, int* indexRsd) { return TX_add_rsds(ctx, 1, indexRsd); }

extern "C" TX_API int TX_add_rsd_constants(TX_context* ctx, int nR, const int* indexRsds, const double* constants) {
    const int rc = checkListedModelCall(ctx, ItemKind::Residual, kNeedsRsds, kAddConstants, SolveRule::Any, nR,
                                        indexRsds, constants, "constants");
    if (rc == kEmptyList) return 0;
    if (rc) return rc;
    ContextLock held(ctx);
    for (int k = 0; k < nR; ++k)
        if (int bad = addConstant(ctx, k, indexRsds[k], constants[k])) return bad;
    return 0;
}

extern "C" TX_API int TX_add_rsd_constants_all(TX_context* ctx, const double* constants) {
    return runAllForm(ctx, "TX_add_rsd_constants_all", kAddConstants, kNeedsRsds, ItemKind::Residual,
                      [&](int nR, const int* list) { return TX_add_rsd_constants(ctx, nR, list, constants); });
}

extern "C" TX_API int TX_add_rsd_constant(TX_context* ctx, int indexRsd, double constant) {
    // The by-value parameters serve as one-entry lists, valid until the call returns.
    return TX_add_rsd_constants(ctx, 1, &indexRsd, &constant);
}

extern "C" TX_API int TX_get_number_rsds(TX_context* ctx, int* nR) {
    if (checkContext(ctx, 0, "TX_get_number_rsds")) return TX_RC_BAD_CONTEXT;
    if (!nR) return reportNullArgument(ctx, FailureKind::Getter, "nR", "TX_get_number_rsds");
    *nR = ctx->app_nR;
    return 0;
}
