// Built-in bodies of the pieces of the interior-point method that are not
// built: conjugate-gradient steps, restarts and feasibility-phase switching,
// and penalised constraints. Each answers "not used".
#include <algorithm>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"

namespace barrier_body {

// ---- conjugate-gradient path: a zero normal step, and no tangential step ----

void barrierNormalStep(TX_context* ctx, int32_t variant) {
    if (variant != 0) return;
    BarrierState& b = *ctx->barrier;
    std::fill(b.dn, b.dn + b.layout.primalLength, 0.0);
    b.normalStepSquaredNorm = 0.0;
}

void barrierNormalStepPlain(TX_context* ctx) { barrier_body::barrierNormalStep(ctx, 0); }

void truncateCompositeStep(TX_context*) {}

int barrierCGStep(TX_context* ctx) {
    printMessage(ctx, "ERROR: Conjugate-gradient steps are not available in this build.\n");
    ctx->work.returnCode = TX_RC_CALL_NOT_ALLOWED;
    return 1;
}

// ---- restarts and feasibility-phase switching: never decided ----

int barrierRestartCheck(TX_context*) { return 0; }
int switchToFeasibilityTest(TX_context*) { return 0; }
int switchBackTest(TX_context*) { return 0; }
void switchToFeasibilityPhase(TX_context*) {}
void switchBackToOptimality(TX_context*) {}
void computeTrueViolation(TX_context*, const double*, const double*, double*) {}
void computeLinearizedViolation(TX_context*, const double*, double* outNorm) {
    if (outNorm) *outNorm = 0.0;
}

// ---- penalised constraints: none ----

void selectPenalizedConstraints(TX_context* ctx) {
    BarrierState& b = *ctx->barrier;
    b.penalizedCount = 0;
    b.layout.penaltyVars = 0;
    b.layout.penalizedOneSided = 0;
    b.layout.penalizedEqs = 0;
}

void updatePenaltyWeights(TX_context*, const double*, double*, double*) {}

}  // namespace barrier_body
