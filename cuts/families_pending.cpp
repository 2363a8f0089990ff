// Cut families not in this build yet: zero-half cuts and the pooling of
// Gomory and lift-and-project rows. Each entry keeps the family's skip
// counters as its separator will, and derives no cut, so the rounds, logs and reports read as for families that found nothing.
#include "cuts/lincons_store.h"
#include "cuts/separation.h"

void CUTSderiveRootZeroHalf(TX_context*, const double*, LinConsStore*, int32_t* examined, int32_t* derived) {
    *examined = 0;
    *derived = 0;
}

int CUTSzeroHalf(TX_context* ctx, TX_context*, const double* x, MipCutPool* pool, const SeparationRowList*,
                 int forced) {
    if (!cutFamilySkips(ctx, kCutStatsZeroHalf, forced)) cutFamilyAfterRun(ctx, kCutStatsZeroHalf, false, pool, x);
    return 0;
}

void CUTSpoolGomoryRows(TX_context*, TX_context*, MipCutPool*) {}

void CUTSpoolLiftProjectRows(TX_context*, TX_context*, MipCutPool*) {}
