// Attributes of the model's single objective: goal, property, constant,
// scaling and name. The constant lives in the model instance.
#include <cmath>
#include <cstring>

#include "api/call_checks.h"
#include "api/model_instance.h"

namespace {

// The caller passes its own exported name, so the message names the function the user called. The
// return value is the one failCall gives for TX_RC_BAD_OBJ_DATA.
int undefinedConstant(TX_context* ctx, const char* name) {
    return failCall(ctx, TX_RC_BAD_OBJ_DATA, "ERROR: Objective constant passed to %s() is undefined.\n", name);
}

}  // namespace

extern "C" TX_API int TX_set_obj_goal(TX_context* ctx, int goal) {
    if (int rc = checkModelCall(ctx, "TX_set_obj_goal", kNeedsNewContext)) return rc;
    // The check comes before the lock and the assignment, so a rejected value leaves the stored
    // goal as it was.
    if (goal != TX_OBJGOAL_MINIMIZE && goal != TX_OBJGOAL_MAXIMIZE)
        return failCall(ctx, TX_RC_BAD_OBJ_DATA, "ERROR: Bad value for objective goal.\n");
    ContextLock held(ctx);
    ctx->objectiveGoal = goal;
    return 0;
}

extern "C" TX_API int TX_set_obj_property(TX_context* ctx, int objProperty) {
    static const char kName[] = "TX_set_obj_property";
    if (int rc = checkModelCall(ctx, kName, kNeedsNewContext, SolveRule::BeforeSolve)) return rc;
    if (objProperty < 0 || objProperty > 127) {
        printMessage(ctx, "ERROR: Bad value for parameter objProperty passed to %s().\n", kName);
        return failCall(ctx, TX_RC_BAD_OBJ_DATA,
                        "       The value of objProperty should be less than 127 and non-negative.\n");
    }
    ContextLock held(ctx);
    // Convex wins when both bits are given; the other bits are ignored.
    if (objProperty & TX_PROP_CONVEX)
        ctx->objectiveCurvature = 1;
    else if (objProperty & TX_PROP_CONCAVE)
        ctx->objectiveCurvature = -1;
    return 0;
}

extern "C" TX_API int TX_add_obj_constant(TX_context* ctx, double constant) {
    static const char kName[] = "TX_add_obj_constant";
    if (int rc = checkModelCall(ctx, kName, kNeedsNewContext)) return rc;
    // A NaN or infinity must not reach the sum below, because no later finite addition could bring
    // it back to a finite value.
    if (!std::isfinite(constant)) return undefinedConstant(ctx, kName);
    // Constants accumulate and do not replace each other: adding 2 and then 3 before a solve
    // raises objConstant by 5. After a solve the same calls raise pendingObjConstant and leave
    // objConstant alone.
    return runArmed(ctx, true, [&] {
        ModelInstance* model = ctx->modelInstance;
        // After a solve the change waits for the next solve or update.
        if (ctx->solved == 0)
            model->objConstant += constant;
        else
            model->pendingObjConstant += constant;
        return 0;
    });
}

// Only raises a flag; objConstant keeps its value here.
extern "C" TX_API int TX_del_obj_constant(TX_context* ctx) {
    if (int rc = checkModelCall(ctx, "TX_del_obj_constant", kNeedsNewContext, SolveRule::AfterSolve)) return rc;
    return runArmed(ctx, true, [&] {
        // Changes already pending are kept: they become the next constant.
        ctx->modelInstance->dropObjConstant = 1;
        return 0;
    });
}

extern "C" TX_API int TX_chg_obj_constant(TX_context* ctx, double constant) {
    static const char kName[] = "TX_chg_obj_constant";
    if (int rc = checkModelCall(ctx, kName, kNeedsNewContext, SolveRule::AfterSolve)) return rc;
    // Tested before the deletion, since a bad value found later would leave the constant marked as
    // dropped with no replacement.
    if (!std::isfinite(constant)) return undefinedConstant(ctx, kName);
    // If the deletion fails, its code is returned and nothing is added.
    int rc = TX_del_obj_constant(ctx);
    if (rc == 0) rc = TX_add_obj_constant(ctx, constant);
    return rc;
}

extern "C" TX_API int TX_set_obj_scaling(TX_context* ctx, double objScaleFactor) {
    if (int rc = checkModelCall(ctx, "TX_set_obj_scaling", kNeedsNewContext)) return rc;
    // NaN needs its own test: NaN > 0.0 is false, so it would otherwise end in the default branch
    // with only a warning. Infinity would pass that comparison and be stored.
    if (!std::isfinite(objScaleFactor))
        return failCall(ctx, TX_RC_BAD_OBJ_DATA, "ERROR: objScaleFactor is undefined.\n");
    ContextLock held(ctx);
    // Zero and negative factors are not errors: -2 prints the warning, stores 1.0 and returns 0.
    if (objScaleFactor > 0.0) {
        ctx->objectiveScale = objScaleFactor;
        ctx->objectiveScaleGiven = 1;
    } else {
        printMessage(ctx, "WARNING: objScaleFactor is non-positive.  The default scaling will be used.\n");
        ctx->objectiveScale = 1.0;
    }
    return 0;
}

extern "C" TX_API int TX_set_obj_name(TX_context* ctx, const char* objName) {
    if (int rc = checkModelCall(ctx, "TX_set_obj_name", kNeedsNewContext)) return rc;
    // A NULL name succeeds without effect, so an earlier name stays in place.
    if (!objName) return 0;
    return runArmed(ctx, true, [&] {
        const size_t len = std::strlen(objName);
        // The context keeps its own copy, so the caller may release the string afterwards. The
        // extra byte holds the terminator, which memcpy copies too: "cost" takes 5 bytes.
        resizeByteArray(ctx, &ctx->objectiveName, checkedSizeSum(ctx, len, 1));
        std::memcpy(ctx->objectiveName, objName, len + 1);
        ctx->namesGiven = 1;
        return 0;
    });
}
