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

int presolveStrengthenVarBound(TX_context*, PresolveData*, bool, bool) { return 0; }

int presolveDuplicateRows(TX_context*, PresolveData*) { return 0; }

int presolveImpliedEqualities(TX_context*, PresolveData*) { return 0; }

int presolveDependentCons(TX_context*, PresolveData*) { return 0; }

int32_t presolveCountSingletonVars(TX_context*, PresolveData*) { return 0; }

int presolveSingletonVars(TX_context*, PresolveData*, int32_t, const int32_t*, int32_t*) { return 0; }

void presolveFinalizeSingletonVars(TX_context*, PresolveData*) {}

int detectMpecSingletonVars(TX_context*, PresolveData*, int32_t, const int32_t*, int32_t*) { return 0; }

int presolveSimpleSubstitution(TX_context*, PresolveData*) { return 0; }

int presolveSubstitution(TX_context*, PresolveData*) { return 0; }

void eliminatedVarContribution(TX_context* ctx, PresolveData*, const PresolveStackEntry*, bool) {
    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

int32_t recomputeEliminatedVar(TX_context* ctx, PresolveData*, const PresolveStackEntry*, bool) {
    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

void mapEliminatedGradient(TX_context* ctx, PresolveData*, const PresolveStackEntry*, double*, double*) {
    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

int32_t presolveInitEliminatedVarStart(TX_context*, PresolveData*) { return 0; }

void setEliminatedConMultipliers(TX_context*, PresolveData*, int32_t, double*) {}

void applyBigMCorrection(TX_context*, PresolveData*) {}

void postSolvePendingEntry(TX_context* ctx, PresolveData*, const PresolveStackEntry*, double*, double*) {
    abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}
