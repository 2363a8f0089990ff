// Dispatch of the step routines: the context's scripted entry when set, else
// the built-in body.
#include "barrier/barrier_steps.h"

void setBarrierStepHooks(TX_context* ctx, const BarrierStepHooks* hooks) { ctx->barrierStepHooks = hooks; }

#define BARRIER_STEP(ret, name, field, params, args)           \
    ret name params {                                          \
        const BarrierStepHooks* hooks = ctx->barrierStepHooks; \
        if (hooks && hooks->field) return hooks->field args;   \
        return barrier_body::name args;                        \
    }
#include "barrier/barrier_step_list.inc"
#undef BARRIER_STEP
