// Built-in bodies of the pieces of the interior-point method that are not
// built: restarts and feasibility-phase switching, and penalised constraints.
// Each answers "not used".
#include <algorithm>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"

namespace barrier_body {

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
