// Solver choice, and the options that steer the chosen solver's words.
#include "barrier/linsys/linsys.h"

// Callers widen the sum to 64 bits before adding, so two large int32 counts cannot overflow. A sum
// of 9999 still gives MA27, 10000 gives MA57.
int32_t hybridSolverRule(int64_t rowsPlusColumns) { return rowsPlusColumns > 9999 ? kSolverMa57 : kSolverMa27; }

void chooseLinearSolverCodes(const TX_context* ctx, int32_t n, int32_t m, int32_t* augCode, int32_t* kktCode) {
    // A host routine takes both systems whatever the solver setting; declinedCode picks the
    // internal code if it later declines one.
    if (ctx->linsolverRoutine) {
        *augCode = *kktCode = kSolverHostRoutine;
    } else if (ctx->effectiveLinsolver == 2) {
        *kktCode = kSolverMa57;
        *augCode = hybridSolverRule(int64_t{n} + m);
    } else {
        *augCode = *kktCode = ctx->effectiveLinsolver;
    }
}

// The words are set up for sys->code as it stands, so the code must be chosen first.
void setSolverControls(TX_context* ctx, LinearSystem* sys, bool kkt, bool lpOrQp) {
    const OptionsBlock& o = ctx->options;
    ldlt::SolverSetup setup;
    setup.pivottol = o.linsolver_pivottol;
    setup.ordering = o.linsolver_ordering;
    setup.scaling = o.linsolver_scaling;
    setup.nodeamalg = o.linsolver_nodeamalg;
    setup.inexact = o.linsolver_inexact;
    setup.inexactTol = o.linsolver_inexacttol;
    setup.ooc = o.linsolver_ooc;
    setup.linsolverThreads = o.linsolver_numthreads;
    setup.contextThreads = ctx->threadCount;
    setup.isKkt = kkt ? 1 : 0;
    setup.isLpOrQp = lpOrQp ? 1 : 0;
    setup.engineThreads = ldlt::ldltThreadsFor(ctx);
    ldlt::setupSolverWords(sys->words, sys->code, setup);
}
