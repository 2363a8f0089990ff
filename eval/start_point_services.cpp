// The start-point rules, the derivative checker and the noise estimate are
// later parts of this folder. Until they exist the start point stays the one
// the host gave (the zero point when none was given), the check is skipped
// with a warning (a silent pass would tell the host its derivatives were
// checked) and the noise level keeps its default.
#include "core/print.h"
#include "core/services.h"

void randomStartPoint(TX_context*, int32_t*, int, int, int, const double*, const double*, double*) {}
int randomStartSearch(TX_context*) { return 0; }
int replaceStartPoint(TX_context*, double*) { return 0; }
// No restart point is made: the caller goes back to the best iterate.
int randomPointInBounds(TX_context*, int, double*, double*) { return -1; }
int derivativeCheck(TX_context* ctx, const double*, const double*, int, double, double, void*) {
    printMessage(ctx, "WARNING: Derivative checks are not available in this build.\n");
    printMessage(ctx, "         Skipping the derivative check.\n");
    return 0;
}
int estimateObjNoise(TX_context*, const double*, int32_t* evaluations) {
    if (evaluations) *evaluations = 0;
    return 0;
}
