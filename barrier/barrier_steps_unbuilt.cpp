// Built-in bodies of the pieces of the interior-point method that are not
// built: restarts and feasibility-phase switching, penalised constraints, and
// second-order cone identification and reformulation. Each answers "not used".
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

// ---- second-order cones: none identified, none reformulated ----

int identifySOCones(TX_context*) { return 0; }
int coneToQuad(TX_context*) { return 0; }

void resetSOConeData(TX_context* ctx) {
    BarrierLayout& L = ctx->barrier->layout;
    L.coneCount = 0;
    L.coneEntries = 0;
    L.coneAuxCount = 0;
    L.coneExtraCount = 0;
    L.coneJacCount = 0;
    SOConeData& c = ctx->barrier->cones;
    c.coneTermCount = 0;
    c.reformTermCount = 0;
    c.coneBlockNonzeros = 0;
}

void countConeBlockNonzeros(TX_context*) {}

}  // namespace barrier_body
