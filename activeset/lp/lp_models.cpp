// The LP solver's models of a solve: created at the initialisation, replaced
// after a failure or a change of penalty mode, copied into child contexts and
// released with the solve's linear solvers.
#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "activeset/lp/clp_model_handle.h"
#include "activeset/lp/lp_subproblem.h"
#include "activeset/lp/outside_lp.h"
#include "core/services.h"

namespace {

int cannotCreateModel(TX_context* ctx) {
    if (ctx->options.outlev > 0) activeSetDebugLine(ctx, kDebugSummary, "\nCould not create CLP model.\n");
    ctx->work.returnCode = TX_RC_LPSOLVER_ERROR;
    return 0;
}

}  // namespace

int createLpSolverModels(TX_context* ctx) {
    if (ctx->options.act_lpsolver == 2 || ctx->options.act_lpsolver == 3) return createOutsideLpModels(ctx);
    ActiveSetState& s = *ctx->activeSet;
    // A re-solve after bound changes keeps its model with its basis.
    if (!(ctx->restartMode == 2 && s.lpModel)) {
        clpModelFree(s.lpModel);
        s.lpModel = clpModelCreate();
    }
    // The final LP's model is made when a final LP is solved: most solves
    // (every branch-and-bound node) never solve one.
    clpModelFree(s.lpModel2);
    s.lpModel2 = nullptr;
    return s.lpModel ? 1 : cannotCreateModel(ctx);
}

bool replaceLpModel(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    clpModelFree(s.lpModel);
    s.lpModel = clpModelCreate();
    s.lpReloadNeeded = 1;
    return s.lpModel != nullptr;
}

int switchToNonlinearPenalty(TX_context* ctx) {
    ActiveSetState& s = *ctx->activeSet;
    activeSetDebugLine(ctx, kDebugSummary, "Switch to no longer penalize linear constraints!\n");
    setLpPenaltyMode(ctx, kLpPenaltyNonlinear);
    buildLpMatrixStructure(ctx);
    if (s.lpReloadNeeded) return 0;
    if (ctx->options.act_lpsolver != 1) return dropOutsideElasticColumns(ctx);
    // The model loses columns: the next solve loads it whole.
    if (replaceLpModel(ctx)) return 0;
    cannotCreateModel(ctx);
    ctx->work.statusWord = kStatusFinished;
    return -1;
}

void releaseActiveSetLpSolver(TX_context* ctx) {
    ActiveSetState* s = ctx->activeSet;
    if (!s) return;
    clpModelFree(s->lpModel);
    clpModelFree(s->lpModel2);
    s->lpModel = s->lpModel2 = nullptr;
    releaseOutsideLpModels(ctx);
}

void copyLpSolverState(const TX_context* parent, TX_context* child) {
    copyOutsideLpState(parent, child);
    const ActiveSetState* from = parent->activeSet;
    if (!from || !from->lpModel) return;
    ActiveSetState& to = *ensureActiveSetState(child);
    // Without a copy the child simply loads its own model.
    ClpModelHandle* copy = clpModelCopy(from->lpModel);
    if (!copy) return;
    clpModelFree(to.lpModel);
    to.lpModel = copy;
    to.lpSolvedBefore = from->lpSolvedBefore;
}
