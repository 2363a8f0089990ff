// Built-in bodies of the pieces of the interior-point method that are not
// built: second-order cone identification and reformulation. Each answers
// "not used".
#include <algorithm>

#include "barrier/barrier_state.h"
#include "barrier/barrier_steps.h"
#include "core/print.h"

namespace barrier_body {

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
