// Built-in factorisation steps of the barrier loop. The factorisations of the
// linear-system layer are still to come: until then no factors are formed and
// the steps that would solve with them keep the iterate.
#include "barrier/barrier_steps.h"

namespace barrier_body {

void barrierFactorAug(TX_context*) {}

void barrierFactorKktForAug(TX_context*) {}

}  // namespace barrier_body
