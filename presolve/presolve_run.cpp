// What the solve driver calls of presolve. Presolve prepares no internal
// problem yet: the host's model is the internal problem, so the mappings have
// nothing to do, no variable is eliminated and the analysis lets the solve go
// on.
#include "core/services.h"

void initPresolveVarBounds(TX_context*) {}
void tightenConicVarBounds(TX_context*) {}
int presolveAnalyze(TX_context*) { return 1; }
void appToPreEvalResults(TX_context*) {}
void preToAppEvalPoint(TX_context*) {}
void presolvePostProcess(TX_context*) {}
int presolveInitEliminatedVarStart(TX_context*, const double*, const double*, const double*, double, double*, double) {
    return 0;
}
int presolveRecomputeEliminatedVars(TX_context*) { return 0; }
const double* presolveCurrentPoint(const TX_context*) { return nullptr; }
