// Dispatch of the step routines: the context's scripted entry when set, else
// the built-in body.
#include "activeset/activeset_steps.h"

void setActiveSetStepHooks(TX_context* ctx, const ActiveSetStepHooks* hooks) { ctx->activeSetStepHooks = hooks; }

#define ACTSET_STEP(ret, name, field, params, args)               \
    ret name params {                                             \
        const ActiveSetStepHooks* hooks = ctx->activeSetStepHooks; \
        if (hooks && hooks->field) return hooks->field args;      \
        return activeset_body::name args;                         \
    }
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
