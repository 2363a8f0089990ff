// The derivative checker and the noise estimate are later parts of this
// folder. Until they exist the check is skipped with a warning (a silent pass
// would tell the host its derivatives were checked) and the noise level keeps
// its default.
#include "core/print.h"
#include "core/services.h"

int derivativeCheck(TX_context* ctx, const double*, const double*, int, double, double, void*) {
    printMessage(ctx, "WARNING: Derivative checks are not available in this build.\n");
    printMessage(ctx, "         Skipping the derivative check.\n");
    return 0;
}
int estimateObjNoise(TX_context*, const double*, int32_t* evaluations) {
    if (evaluations) *evaluations = 0;
    return 0;
}
