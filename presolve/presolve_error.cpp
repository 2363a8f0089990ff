// The error record of the last presolve for the host.
#include "api/call_checks.h"
#include "core/guard.h"
#include "presolve/presolve_data.h"

// Null arguments are reported in parameter order, before any output is written. The outputs then
// get defaults, so a context without a presolve record yields index -1 and zeros with a return of
// 0.
extern "C" TX_API int TX_get_presolve_error(TX_context* ctx, int* component, int* index, int* error, double* viol) {
    constexpr char kName[] = "TX_get_presolve_error";
    if (checkContext(ctx, 0, kName)) return TX_RC_BAD_CONTEXT;
    if (!component) return reportNullArgument(ctx, FailureKind::Getter, "component", kName);
    if (!index) return reportNullArgument(ctx, FailureKind::Getter, "index", kName);
    if (!error) return reportNullArgument(ctx, FailureKind::Getter, "error", kName);
    if (!viol) return reportNullArgument(ctx, FailureKind::Getter, "viol", kName);
    *component = 0;
    *index = -1;
    *error = 0;
    *viol = 0.0;
    const PresolveData* pd = ctx->presolve;
    if (!pd) return 0;
    *component = pd->errComponent;
    *index = pd->errIndex;
    *error = pd->errCode;
    *viol = pd->errViolation;
    // Only a negative code counts as an error; the record's values are copied out either way.
    return pd->errCode < 0 ? 1 : 0;
}
