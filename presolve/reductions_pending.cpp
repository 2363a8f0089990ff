// Placeholders of the reductions not yet in the library: they reduce nothing
// and push no post-solve entry. Each moves to the file of its operation when
// that is built. The entry handlers are never reached while nothing pushes
// their entries; reaching one is an internal error rather than a silently
// wrong result.
#include "core/guard.h"
#include "core/memory.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/reductions.h"

int presolveBigM(TX_context*, PresolveData*) { return 0; }

int presolveDuplicateRows(TX_context*, PresolveData*) { return 0; }

int presolveImpliedEqualities(TX_context*, PresolveData*) { return 0; }

int presolveDependentCons(TX_context*, PresolveData*) { return 0; }

int presolveSimpleSubstitution(TX_context*, PresolveData*) { return 0; }

int presolveSubstitution(TX_context*, PresolveData*) { return 0; }

void applyBigMCorrection(TX_context*, PresolveData*) {}

void postSolvePendingEntry(TX_context* ctx, PresolveData*, const PresolveStackEntry*, double*, double*) {
    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}
