// Hooks of the KKT assembly into other parts of the library that are not built yet.
#include "linalg/linsys/linsys.h"

// The complementarity penalty (its weight and the pair terms) belongs to the
// model's complementarity store; until that store's Hessian hook is linked
// here, the pair entries keep the values the assembly placed.
void kktAddCompPenalty(TX_context*, const int64_t*, double*) {}
