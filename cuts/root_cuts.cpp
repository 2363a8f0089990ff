// CUTSderiveRootCuts: the cuts derived from the linear constraints alone
// before the root relaxation is solved.
#include "core/print.h"
#include "cuts/lincons_store.h"

namespace {

bool enabled(int32_t option) { return option == 1 || option == 2; }

// "Tarvex derived %d <what> after examining %d constraint(s)\n", singular
// for exactly one.
void reportDerived(TX_context* ctx, int32_t derived, const char* one, const char* many, int32_t examined) {
    printMessage(ctx, "Tarvex derived %d %s after examining %d %s\n", derived, derived == 1 ? one : many, examined,
                 examined == 1 ? "constraint" : "constraints");
}

bool hasLinearRow(const TX_context* ctx, int32_t m) {
    for (int32_t i = 0; i < m && i < ctx->app_m; ++i)
        if (ctx->conType[i] == 1) return true;
    return false;
}

}  // namespace

int CUTSderiveRootCuts(int32_t, int32_t m, TX_context* ctx, const double* jacValues, LinConsStore* store,
                       int debugFlag, FILE* debugFile, int32_t* cutsInUse) {
    const OptionsBlock& o = ctx->options;
    *cutsInUse = 0;
    int32_t examined = 0;
    int32_t derived = 0;
    if (enabled(o.mip_knapsack)) {
        CUTSaddKnapsack(ctx, jacValues, debugFlag, debugFile, store, &examined, &derived);
        if (derived > 0) *cutsInUse = 1;
        reportDerived(ctx, derived, "knapsack cover", "knapsack covers", examined);
    }
    if (enabled(o.mip_clique)) {
        CUTSrootClique(ctx, jacValues, debugFlag, debugFile, store, &examined, &derived);
        if (derived > 0) *cutsInUse = 1;
        reportDerived(ctx, derived, "clique cut", "clique cuts", examined);
    }
    if (enabled(o.mip_zerohalf)) {
        CUTSderiveRootZeroHalf(ctx, jacValues, store, &examined, &derived);
        reportDerived(ctx, derived, "zero-half cut", "zero-half cuts", examined);
    }
    // A family working in the tree needs the node pools even without root rows.
    const bool inTree = o.mip_zerohalf == 2 || o.mip_knapsack == 2 || o.mip_mir == 2 || o.mip_clique == 2;
    if (*cutsInUse == 0 && inTree && hasLinearRow(ctx, m)) *cutsInUse = 1;
    if (o.mip_gomory == 1 || o.mip_gomory == 2 || o.mip_liftproject == 1) *cutsInUse = 1;
    return 0;
}
