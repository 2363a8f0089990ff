// Pieces of the active-set method that are not built yet: the termination
// test, the main loop, and the built-in bodies of the step routines still to
// come (the working-set starts, the merit models, the QP subproblem, the LP
// dump, the augmented-system solve, the Hessian products and the outside LP
// libraries).
// The loop ends the run with its own message, so that no host takes the
// start point for a solution.
#include <algorithm>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/guard.h"
#include "core/print.h"
#include "core/services.h"

// ---- termination: no start point is taken as stationary ----

int activeSetTerminationTest(TX_context*) { return 0; }

// ---- main loop ----

void activeSetLoop(TX_context* ctx) {
    printMessage(ctx, "ERROR: The active-set algorithms are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    ctx->work.statusWord = kStatusFinished;
    closeActiveSetDebugFiles(ctx);
}

namespace activeset_body {

// ---- working set: no warm-start basis, and the slack basis for a crash
// (both valid starts) ----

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

// ---- merit models: none to evaluate, so no QP step counts as descent ----

int evalPenaltyModel(TX_context* ctx, const double*, double*, double*, double*) {
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    return 1;
}
double meritDirectionalDerivative(TX_context*, double, const double*, double*) { return 0.0; }
void storedHessVec(TX_context* ctx, const double*, double* y) {
    std::fill(y, y + ctx->activeSet->sizes.n, 0.0);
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

// ---- the augmented system and Hessian products: no factors to solve with
// and no product, so a projected CG never takes a step here ----

void actsetSolveAug(TX_context* ctx, double*, int32_t) { abandonCall(ctx, TX_RC_CALL_NOT_ALLOWED); }
int actsetHessVec(TX_context* ctx, int32_t, int32_t, int64_t, const double*, const int32_t*, const int64_t*,
                  const int32_t*, const double*, const double*, const double*, double*) {
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    return 1;
}

// ---- outside LP libraries: never bound in this build ----

int solveLpCplex(TX_context* ctx) { abandonCall(ctx, TX_RC_LPSOLVER_ERROR); }
int solveLpXpress(TX_context* ctx) { abandonCall(ctx, TX_RC_LPSOLVER_ERROR); }
int dropOutsideElasticColumns(TX_context* ctx) {
    ctx->work.returnCode = TX_RC_LPSOLVER_ERROR;
    ctx->work.statusWord = kStatusFinished;
    return -1;
}

}  // namespace activeset_body
