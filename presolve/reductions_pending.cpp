// Placeholders of the reductions not yet in the library: they reduce nothing
// and push no post-solve entry. Each moves to the file of its operation when
// that is built.
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/reductions.h"

int presolveBigM(TX_context*, PresolveData*) { return 0; }

int presolveDuplicateRows(TX_context*, PresolveData*) { return 0; }

int presolveImpliedEqualities(TX_context*, PresolveData*) { return 0; }

int presolveDependentCons(TX_context*, PresolveData*) { return 0; }

void applyBigMCorrection(TX_context*, PresolveData*) {}
