#include "core/services.h"

// Presolve analyses nothing and prepares no internal problem yet: runs see the
// host's model.
bool presolveProblemClass(const TX_context*, ProblemClass*) { return false; }

const int32_t* presolveLinearVarMarks(const TX_context*) { return nullptr; }

bool presolveRunView(const TX_context*, PresolveRunView*) { return false; }
