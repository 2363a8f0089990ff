// Pieces of the active-set method that are not built yet: the built-in
// bodies of the step routines still to come.
// A routine the main loop cannot do without ends the run with one line naming
// it and -515, so that no host takes the iterate for a solution; a few answer
// with a value that is safe to go on from (said where they stand).
#include <algorithm>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/print.h"
#include "core/services.h"

namespace {

// The run ends at once: the loop reads missingRoutine after every call. Only
// the first missing routine of a run is named.
void routineUnavailable(TX_context* ctx, const char* name) {
    ActiveSetState& s = *ctx->activeSet;
    if (!s.missingRoutine)
        printMessage(ctx, "ERROR: The active-set routine %s is not available in this build.\n", name);
    s.missingRoutine = 1;
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
}

int stopWithout(TX_context* ctx, const char* name) {
    routineUnavailable(ctx, name);
    return 1;
}

}  // namespace

namespace activeset_body {


// ---- termination and final multipliers ----

// The start point is never taken as stationary; every later test comes
// through computeFinalMultipliers.
int activeSetTerminationTest(TX_context*, int32_t) { return 0; }
void computeFinalMultipliers(TX_context* ctx) { routineUnavailable(ctx, "computeFinalMultipliers"); }
// Leaves the multipliers as they are.
int solveFinalLp(TX_context*) { return 0; }

// ---- mixed-integer SQP ----

int roundIntegerVariables(TX_context* ctx, int32_t, double*) { return stopWithout(ctx, "roundIntegerVariables"); }
int rescaleHessianValues(TX_context* ctx, double) {
    routineUnavailable(ctx, "rescaleHessianValues");
    return 0;
}
void updateMisqpIncumbent(TX_context* ctx, double, const double*, const double*) {
    routineUnavailable(ctx, "updateMisqpIncumbent");
}
void printMisqpIterLine(TX_context* ctx) { routineUnavailable(ctx, "printMisqpIterLine"); }

// ---- working set ----

int32_t workingSetFromLpSolution(TX_context* ctx) {
    routineUnavailable(ctx, "workingSetFromLpSolution");
    return 0;
}
int64_t buildWorkingSetJacobian(TX_context* ctx) {
    routineUnavailable(ctx, "buildWorkingSetJacobian");
    return 0;
}
// No warm-start basis, and the slack basis for a crash: both valid starts.
int32_t initialWorkingSet(TX_context*) { return 0; }
void crashLpBasis(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    // Columns rest on a finite bound; a free one keeps the solver's own status.
    for (int32_t j = 0; j < s.lpColumnCount; ++j)
        s.lpBasisStatus[j] = s.lpColumnLower[j] > -kLpStepClip ? kLpAtLower
                             : s.lpColumnUpper[j] < kLpStepClip ? kLpAtUpper
                                                                : kLpSuperbasic;
    std::fill(s.lpBasisStatus + s.lpColumnCount, s.lpBasisStatus + s.lpColumnCount + s.lpRowCount,
              static_cast<int32_t>(kLpBasic));
}

// ---- QP subproblem: a zero step, which the LP then replaces ----

int solveQpSubproblem(TX_context* ctx, int32_t) {
    ActiveSetState& s = *ctx->activeSet;
    std::fill(s.lpStep, s.lpStep + s.lpColumnCount + s.lpRowCount + 1, 0.0);
    s.lpIterations = 0;
    return 0;
}

// ---- LP dump: nothing written ----

void dumpLpSubproblemMps(TX_context*) {}

}  // namespace activeset_body
