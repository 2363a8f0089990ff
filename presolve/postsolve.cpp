// Post-solve: replays the stack of the last presolve from the top down so
// that the multipliers of removed constraints and the bound multipliers of
// removed variables make the host's Lagrangian stationary.
#include <algorithm>
#include <vector>

#include "core/error_measures.h"
#include "core/guard.h"
#include "core/print.h"
#include "presolve/owned.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/singleton_cols.h"
#include "presolve/snapshots.h"
#include "presolve/substitution.h"

namespace {

// The values pImpliedEq expects in keptSide, the same numbers as kRowSideLower and kRowSideUpper.
constexpr int32_t kLowerSideOnly = 1;
constexpr int32_t kUpperSideOnly = 2;

}  // namespace

bool presolvePostSolveDue(const TX_context* ctx) { return ctx->presolveApplied != 0; }

// The kept row stood for both sides of an implied equality, so its multiplier may have the sign
// that belongs to the dropped row's side. In that case the multiplier moves over and the kept row
// gets 0. With goal 0, the kept row on its upper side and a multiplier of -3, the dropped row gets
// -3 if sameSign is set, else 3. Any goal other than 0 or 1 leaves both multipliers as they are.
void pImpliedEq(TX_context* ctx, const ImpliedEqRecord& rec, double*, double* lambda) {
    const int32_t goal = ctx->objectiveGoal;
    if (goal != 0 && goal != 1) return;
    // A maximisation exchanges the sides' multiplier signs.
    const int32_t upperSide = goal == 0 ? kUpperSideOnly : kLowerSideOnly;
    const int32_t lowerSide = goal == 0 ? kLowerSideOnly : kUpperSideOnly;
    const double x = lambda[rec.kept];
    const bool moves = (rec.keptSide == upperSide && x < 0.0) || (rec.keptSide == lowerSide && x > 0.0);
    // An unknown side also leaves both multipliers alone, so this must come before the dropped row
    // is set to 0.
    if (rec.keptSide != upperSide && rec.keptSide != lowerSide) return;
    if (!moves) {
        lambda[rec.dropped] = 0.0;
        return;
    }
    lambda[rec.dropped] = rec.sameSign ? x : -x;
    lambda[rec.kept] = 0.0;
}

void postSolveEntry(TX_context* ctx, PresolveData* pd, const PresolveStackEntry* entry, double* residual,
                    double* appLambda) {
    // The record is an untyped pointer and only the type pushed with it tells what it points to,
    // so each case must cast to the record type its reduction pushed.
    switch (entry->type) {
        case kOpFixedVar:
            pFixed(ctx, pd, *static_cast<const FixedVarRecord*>(entry->record), residual, appLambda);
            return;
        case kOpSingletonCon:
            pSingCon(ctx, *static_cast<const SingletonConRecord*>(entry->record), residual, appLambda);
            return;
        case kOpForcingCon:
            pForcing(ctx, pd, *static_cast<const ForcingRecord*>(entry->record), residual, appLambda);
            return;
        case kOpSingletonCol:
            pSingVar(ctx, pd, *static_cast<const SingletonColRecord*>(entry->record), residual, appLambda);
            return;
        case kOpVarBound:
            pVarBound(ctx, pd, *static_cast<const VarBoundRecord*>(entry->record), appLambda);
            return;
        case kOpImpliedComp:
            pImpliedComp(ctx, pd, *static_cast<const ImpliedCompRecord*>(entry->record), residual, appLambda);
            return;
        case kOpImpliedEq:
            pImpliedEq(ctx, *static_cast<const ImpliedEqRecord*>(entry->record), residual, appLambda);
            return;
        case kOpSimpleSubst:
            pSimpleSubstitution(ctx, static_cast<const SimpleSubstRecord*>(entry->record), residual, appLambda);
            return;
        case kOpNarySubst:
            pSubstitution(ctx, static_cast<const NarySubstRecord*>(entry->record), residual, appLambda);
            return;
        case kOpMpecSingleton: return;  // marked only: nothing to restore
        // Nothing pushes any other type: a corrupted stack, not a reduction to skip.
        default: abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    }
}

// The order is fixed: save the flags, compute the residual for the incoming multipliers, replay
// the stack, then measure again. The handlers change initLambda in place, and each one works on
// what the handlers before it left.
void presolvePostProcess(TX_context* ctx, PresolveData* pd) {
    if (ctx->divingSubproblem || ctx->roleMipSubsolve) return;
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // Handlers clear the removed flags of what they restore; the flags are
    // the same after the call as before it, however it ends.
    struct SavedFlags {
        TX_context* ctx;
        std::vector<int32_t> vars;
        std::vector<int32_t> cons;
        ~SavedFlags() {
            // An empty copy means there was no array or no element, so nothing is written back
            // through a null pointer.
            if (!vars.empty()) std::copy(vars.begin(), vars.end(), ctx->removedVar);
            if (!cons.empty()) std::copy(cons.begin(), cons.end(), ctx->removedCon);
        }
    } saved{ctx, {}, {}};
    if (ctx->removedVar) saved.vars.assign(ctx->removedVar, ctx->removedVar + n);
    if (ctx->removedCon) saved.cons.assign(ctx->removedCon, ctx->removedCon + m);
    std::vector<double> residual(countOf(n), 0.0);
    double* lambda = ctx->initLambda;
    const JacobianEntries jac{ctx->app_nnzJ, ctx->jacValues, ctx->jacIndexVars, ctx->jacIndexCons};
    // Missing Jacobian values matter only if there are entries. When this is false but lambda
    // exists, the stack is still replayed, with a residual that starts as zeros.
    const bool measurable = lambda && ctx->objGrad && (jac.nnz == 0 || jac.values);

    if (o.presolve_dbg > 0) printMessage(ctx, "Enter Presolve Post-Process phase...\n");
    double dualFeas = measurable ? lagrangianGradNorm(ctx, n, m, jac, ctx->objGrad, lambda, residual.data()) : 0.0;
    if (o.presolve_dbg > 0) printMessage(ctx, "->BEFORE: dualFeas=%e\n", dualFeas);
    int32_t popped = 0;
    if (pd && pd->stack) {
        PresolveStack* stack = pd->stack;
        // The last reduction is undone first, because it was made on the problem that the earlier
        // ones had left. The loop empties the stack, so a second call without a new presolve
        // replays nothing.
        while (stack->top >= 0) {
            const PresolveStackEntry* entry = stack->entries[stack->top];
            // Lowered before the handler runs, so an entry whose handler abandons the call is not
            // replayed later. The entry's memory stays with the stack.
            --stack->top;
            if (o.presolve_dbg >= 2)
                printMessage(ctx, "  PSV ID=%d: type=%d; type_index=%d\n", entry->id, entry->type, entry->recordIndex);
            // Without multipliers the entries are still popped and counted, but nothing is
            // restored.
            if (lambda) postSolveEntry(ctx, pd, entry, residual.data(), lambda);
            ++popped;
        }
    }
    // If nothing was popped, the multipliers are unchanged and the first measurement still holds.
    if (popped > 0 && measurable) {
        dualFeas = lagrangianGradNorm(ctx, n, m, jac, ctx->objGrad, lambda, residual.data());
        const double compErr = computeComplError(ctx);
        const int dualSignErr = countWrongSignMultipliers(ctx);
        if (o.presolve_dbg > 0)
            printMessage(ctx, "->AFTER POST-SOLVE UPDATES: dualFeas=%e compErr=%e dualSignErr=%d\n", dualFeas, compErr,
                         dualSignErr);
    }
}
