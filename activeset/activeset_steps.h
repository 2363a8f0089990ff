// The step routines of the active-set method that tests may script.
//
// Each routine is listed once, with its arguments, in activeset_step_list.inc;
// everything else it reads or writes lives in the method's state
// (ctx->activeSet). A call runs the entry of the context's hook record when
// one is installed and the entry is set, else the built-in body of the same
// name in namespace activeset_body.
#pragma once

#include <cstdint>

#include "core/context.h"

struct ActiveSetStepHooks {
#define ACTSET_STEP(ret, name, field, params, args) ret(*field) params;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
};

// Installs a hook record on the context (NULL removes it). The record must
// outlive every active-set run on the context.
void setActiveSetStepHooks(TX_context* ctx, const ActiveSetStepHooks* hooks);

// The step routines (described in the list).
#define ACTSET_STEP(ret, name, field, params, args) ret name params;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP

// The built-in bodies, one per routine, with the same arguments.
namespace activeset_body {
#define ACTSET_STEP(ret, name, field, params, args) ret name params;
#include "activeset/activeset_step_list.inc"
#undef ACTSET_STEP
}  // namespace activeset_body
