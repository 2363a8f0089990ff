// The presolve driver: set-up, the pass loop, the final operations, the
// summary and the presolved problem's maps.
#include "presolve/presolve_driver.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "api/l2norm_structure.h"
#include "api/model_instance.h"
#include "core/bound_kinds.h"
#include "core/error_measures.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "presolve/owned.h"
#include "presolve/presolve.h"
#include "presolve/presolve_data.h"
#include "presolve/presolved_problem.h"
#include "presolve/reduction_support.h"
#include "presolve/reductions.h"
#include "presolve/row_store.h"

namespace {

// Tests nothing but the solved flag. A value of 1 keeps presolveAnalyze off the short path that
// reuses the previous removals and maps.
bool structureChanged(const TX_context* ctx) { return ctx->solved == 1; }

// Shared by the pass summary and the final summary: with positiveOnly a line whose count is zero
// is left out, without it each line is printed. Times are wall seconds from the timer belonging to
// that reduction.
void printSummaryLines(TX_context* ctx, const PresolveData* pd, bool positiveOnly) {
    const float* t = ctx->timers->wallSeconds;
    const auto show = [&](int32_t count) { return !positiveOnly || count > 0; };
    if (show(pd->nFixed))
        printMessage(ctx, "  Fixed variables:         %d (%.2fs)\n", pd->nFixed, t[kTimerPresolveFixedVars]);
    if (show(pd->nSingletonCons))
        printMessage(ctx, "  Singleton constraints:   %d (%.2fs)\n", pd->nSingletonCons,
                     t[kTimerPresolveSingletonCons]);
    if (show(pd->nForcing))
        printMessage(ctx, "  Forcing:                 %d (%.2fs)\n", pd->nForcing, t[kTimerPresolveForcingCons]);
    // The sum is tested so that a run that found doubletons alone still gets its line, then with 0
    // singleton variables.
    if (show(pd->nSingletonVars + pd->nDoubleton))
        printMessage(ctx, "  Singleton variables:     %d (%.2fs) (doubleton: %d)\n", pd->nSingletonVars,
                     t[kTimerPresolveSingletonVars], pd->nDoubleton);
    // The two numbers in brackets are reset at the start of each pass while nBoundStrengthened
    // keeps growing, so they need not add up to it.
    if (show(pd->nBoundStrengthened))
        printMessage(ctx, "  Var bound strengthening: %d (%.2fs) (Redundant: %d / Tightened: %d)\n",
                     pd->nBoundStrengthened, t[kTimerPresolveBounds], pd->nRedundantBounds, pd->nTightenedBounds);
    if (show(pd->nCoefStrengthened))
        printMessage(ctx, "  Var coeff strengthening: %d (%.2fs)\n", pd->nCoefStrengthened,
                     t[kTimerPresolveCoefStrength]);
    if (show(pd->nImpliedComp))
        printMessage(ctx, "  Implied comp:            %d (%.2fs)\n", pd->nImpliedComp, t[kTimerPresolveImpliedComp]);
    if (show(pd->nSimpleSubst))
        printMessage(ctx, "  Simple substitution:     %d (%.2fs)\n", pd->nSimpleSubst, t[kTimerPresolveSimpleSubst]);
    if (show(pd->nNarySubst))
        printMessage(ctx, "  N-ary substitution:      %d (%.2fs) (No implied-free: %d / Too large fillin: %d)\n",
                     pd->nNarySubst, t[kTimerPresolveSubst], static_cast<int>(pd->nNoImpliedFree),
                     static_cast<int>(pd->nTooLargeFillin));
    if (show(pd->nDuplicate))
        printMessage(ctx, "  Duplicate constraints:   %d (%.2fs)\n", pd->nDuplicate, t[kTimerPresolveDuplicateRows]);
    if (show(pd->nImpliedEq))
        printMessage(ctx, "  Implied equalities:      %d (%.2fs)\n", pd->nImpliedEq, t[kTimerPresolveImpliedEq]);
}

// Working bounds take every bound presolve derived.
void tightenWorkingBounds(TX_context* ctx) {
    // Without presolve bounds there is nothing to merge. Otherwise each working interval is
    // intersected with the presolve interval: working [0, 10] and presolve [2, 20] give [2, 10].
    // Bounds can only get tighter here, so repeated calls do no harm, and crossing bounds are not
    // detected.
    if (!ctx->presolveVarLo) return;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        ctx->workVarLo[j] = std::max(ctx->workVarLo[j], ctx->presolveVarLo[j]);
        ctx->workVarUp[j] = std::min(ctx->workVarUp[j], ctx->presolveVarUp[j]);
    }
}

// Sets marks, indexed by variable, to 1 for the members of each norm structure that is tied to a
// constraint; a negative indexCon is skipped. Other entries are left as they are. The reductions
// receive these marks through PassWork::coneMarks.
void markConeMembers(TX_context* ctx, int32_t* marks) {
    const ModelInstance* model = ctx->modelInstance;
    if (!model) return;
    for (int32_t r = 0; r < model->numL2norms; ++r) {
        const L2normStructure* l2 = model->l2norms[r];
        if (l2->indexCon < 0) continue;
        for (int64_t k = 0; k < l2->nnz; ++k) marks[l2->indexVars[k]] = 1;
    }
}

// Cumulative count that runPasses compares between passes to see whether a pass achieved anything.
// Doubletons, coefficient strengthening and implied complementarity are left out, so they do not
// by themselves cause another pass; pd->total, set in runFinalOperations, does include them.
int32_t passTotal(const PresolveData* pd) {
    return pd->nFixed + pd->nSingletonCons + pd->nForcing + pd->nSingletonVars + pd->nBoundStrengthened +
           pd->nSimpleSubst + pd->nNarySubst;
}

// The n fixed-variable records of a run that fixed a few are cut to those
// few (they stay through the solve for the post-solve). The stack entries
// point into the array, so they move with it; a failed allocation leaves the
// old array in place.
void keepOnlyUsedFixedRecords(TX_context* ctx, PresolveData* pd) {
    // Nothing to do without an array, without fixed variables, or when the array is already
    // exactly full.
    if (!pd->fixedRecords || pd->nFixed <= 0 || pd->nFixed >= pd->fixedRecordCapacity) return;
    FixedVarRecord* kept = allocFixedVarRecords(ctx, pd->nFixed);
    std::copy(pd->fixedRecords, pd->fixedRecords + pd->nFixed, kept);
    const PresolveStack* stack = pd->stack;
    for (int32_t k = 0; stack && k <= stack->top; ++k) {
        PresolveStackEntry* entry = stack->entries[k];
        // The copy keeps the order, so recordIndex stays valid and only the raw pointer has to be
        // renewed. Entries of other types point into other arrays and must not be touched. An
        // entry missed here would dangle once the old array is freed below.
        if (entry->type == kOpFixedVar) entry->record = &kept[entry->recordIndex];
    }
    freeArray(&pd->fixedRecords);
    pd->fixedRecords = kept;
    pd->fixedRecordCapacity = pd->nFixed;
}

// Must run after the last reduction, because a later one would find its record array gone. A zero
// counter is the sign that no record of that kind is in use, so each counter has to agree with
// what was pushed on the stack.
void freeUnusedRecordArrays(TX_context* ctx, PresolveData* pd) {
    if (pd->nFixed == 0) {
        freeArray(&pd->fixedRecords);
        // The capacity goes to 0 together with the array, so that the two describe the same state;
        // boundRecordCapacity is treated likewise below.
        pd->fixedRecordCapacity = 0;
    }
    keepOnlyUsedFixedRecords(ctx, pd);
    if (pd->nSingletonCons == 0) freeArray(&pd->singletonConRecords);
    if (pd->nForcing == 0) freeArray(&pd->forcingRecords);
    if (pd->nDoubleton == 0) freeArray(&pd->doubletonRecords);
    if (pd->nSingletonVars == 0) freeArray(&pd->singletonColRecords);
    if (pd->nBoundStrengthened == 0) {
        freeArray(&pd->boundRecords);
        pd->boundRecordCapacity = 0;
    }
    if (pd->nCoefStrengthened == 0) freeArray(&pd->coefRecords);
    if (pd->nImpliedComp == 0) freeArray(&pd->impliedCompRecords);
    // One record per row each: on a model without substitutions these were
    // the largest of presolve's arrays kept through the solve.
    if (pd->nSimpleSubst == 0) freeArray(&pd->simpleSubstRecords);
    if (pd->nNarySubst == 0) freeArray(&pd->naryRecords);
}

// Work arrays of one presolve call, freed on every exit.
struct PassWork {
    // One entry per variable, 1 for the variables set by markConeMembers.
    TrackedArray<int32_t> coneMarks;
    // One entry per constraint, filled by computeRowLengths before the first pass.
    TrackedArray<int32_t> rowLengths;
    TrackedArray<int32_t> colCounts;
    // Row activity bounds for presolveForcingCons, one pair per constraint. They start at -DBL_MAX
    // and DBL_MAX, meaning that nothing is implied yet.
    TrackedArray<double> impliedLo;
    TrackedArray<double> impliedUp;
    PassWork(TX_context* ctx, int32_t n, int32_t m)
        : coneMarks(ctx, countOf(n)),
          rowLengths(ctx, countOf(m)),
          colCounts(ctx, countOf(n)),
          impliedLo(ctx, countOf(m)),
          impliedUp(ctx, countOf(m)) {
        std::fill(impliedLo.data(), impliedLo.data() + m, -DBL_MAX);
        std::fill(impliedUp.data(), impliedUp.data() + m, DBL_MAX);
    }
};

// Steps 9 to 11: the passes. Returns 0 or the code of a failed operation.
int runPasses(TX_context* ctx, PresolveData* pd, PassWork& work) {
    const OptionsBlock& o = ctx->options;
    const int32_t m = ctx->app_m;
    const bool level2 = ctx->effectivePresolveLevel > 1;
    const bool integer = ctx->isMip != 0;
    // Integer models and diving subproblems skip the forcing, singleton column and substitution
    // reductions. Singleton constraints and fixed variables are still handled for them at level 2.
    const bool reducible = !integer && !ctx->divingSubproblem;
    const int32_t tighten = ctx->effectivePresolveTighten;
    const int32_t substitution = ctx->effectivePresolveSubstitution;
    const int32_t drop = o.presolveop_varbnd_drop_redundant;
    const int32_t limit = o.presolve_passes;

    // Computed once, ahead of the loop; the same array is then handed to the reductions of every
    // pass.
    if (m > 0) computeRowLengths(ctx, pd, work.rowLengths.data());
    if (o.presolveop_bigm == 1 && tighten < 2)
        if (int rc = presolveBigM(ctx, pd); rc < 0) return rc;

    // Total after the previous pass. Since it starts at 0, variables fixed before the loop count
    // towards pass 0: with 4 fixed by the starting operations and nothing found in pass 0, passOps
    // is still 4 and a second pass follows.
    int32_t previous = 0;
    pd->pass = 0;
    bool settled = false;
    for (int32_t p = 0; p < limit && !settled; ++p) {
        pd->pass = p;
        if (o.presolve_dbg > 0)
            printMessage(ctx, "Presolve pass %d/%d starting (n=%d, m=%d)\n", p, limit, ctx->pre_n, ctx->pre_m);
        // These four describe a single pass; the other counters accumulate over the run and must
        // not be reset, or the difference between passes would be wrong.
        pd->nNoImpliedFree = 0;
        pd->nTooLargeFillin = 0;
        pd->nRedundantBounds = 0;
        pd->nTightenedBounds = 0;
        if (level2)
            if (int rc = presolveSingletonCons(ctx, pd, work.rowLengths.data(), work.coneMarks.data()); rc < 0)
                return rc;
        if (level2 && reducible)
            if (int rc = presolveForcingCons(ctx, pd, work.coneMarks.data(), work.rowLengths.data(),
                                             work.impliedLo.data(), work.impliedUp.data());
                rc < 0)
                return rc;
        // The two reductions above may have tightened the presolve bounds; merging them now lets
        // the next steps work with the tighter interval.
        tightenWorkingBounds(ctx);
        int rc = 0;
        // The singleton column reduction takes a pass number counted from 1. Where it is not
        // allowed or level 2 is off, the first pass of a continuous model with complementarity
        // pairs and linear constraints runs the detection of MPEC singletons instead.
        if (level2 && reducible)
            rc = presolveSingletonVars(ctx, pd, p + 1, work.coneMarks.data(), work.colCounts.data());
        else if (p == 0 && ctx->numCompPairs > 0 && ctx->numLinearCons > 0 && !integer)
            rc = detectMpecSingletonVars(ctx, pd, 1, work.coneMarks.data(), work.colCounts.data());
        if (rc < 0) return rc;
        // Value 4 strengthens bounds in every pass, while 1 and 3 wait for the final operations.
        // The bounds are merged again first, because the singleton step above may have changed
        // them.
        if (tighten == 4) {
            tightenWorkingBounds(ctx);
            if (int r = presolveStrengthenVarBound(ctx, pd, drop == 2, drop == 3); r < 0) return r;
        }
        if (level2) {
            if (int r = presolveFixedVars(ctx, pd, p, work.coneMarks.data()); r != 0) return r;
            // Any positive setting enables the simple substitution; the n-ary one needs exactly 2
            // and runs after it, on the problem the simple one leaves.
            if (substitution > 0 && reducible)
                if (int r = presolveSimpleSubstitution(ctx, pd); r < 0) return r;
            if (substitution == 2 && reducible)
                if (int r = presolveSubstitution(ctx, pd); r < 0) return r;
        }
        // Totals of 12, 15 and 15 after passes 0, 1 and 2 give 12, 3 and 0 operations, so the loop
        // can stop after pass 2.
        const int32_t total = passTotal(pd);
        const int32_t passOps = total - previous;
        previous = total;
        if (o.presolve_dbg > 0) {
            printMessage(ctx, "Presolve pass %d/%d: Total Ops = %d / Pass Ops = %d\n", p, limit, total, passOps);
            printSummaryLines(ctx, pd, true);
        }
        // A pass that asked for room always gets another one.
        const int rebuilt = presolveResetJacobianBuffers(ctx, pd);
        // The loop ends only if no buffer had to be rebuilt (return value 1), since a reduction
        // that lacked room must get its chance again. Given that, it stops when the pass changed
        // nothing, and after one pass anyway for integer models or when the presolve option is 0.
        settled = rebuilt == 1 && (passOps == 0 || o.presolve == 0 || integer);
    }
    // Passes that all changed something count in full.
    if (!settled) pd->pass = limit;
    // Needed once after the loop, and only if a singleton column or substitution reduction took
    // place.
    if (pd->nSingletonVars > 0 || pd->nSimpleSubst > 0 || pd->nNarySubst > 0) presolveFinalizeSingletonVars(ctx, pd);
    return 0;
}

// Step 12 up to the maps. Returns 0 or the code of a failed operation.
int runFinalOperations(TX_context* ctx, PresolveData* pd, PassWork& work) {
    const OptionsBlock& o = ctx->options;
    if (o.presolve_dbg > 0) printMessage(ctx, "Presolve final operations:\n");
    // On a restart with mode 2 the final operations are skipped as a whole, and pd may be null
    // there because presolveAnalyze creates no record in that mode. pd->total keeps its old value.
    if (ctx->restartMode == 2 || !pd) return 0;
    const bool level2 = ctx->effectivePresolveLevel > 1;
    const bool integer = ctx->isMip != 0;
    const int32_t tighten = ctx->effectivePresolveTighten;
    const int32_t drop = o.presolveop_varbnd_drop_redundant;

    tightenWorkingBounds(ctx);
    // Duplicate rows go first, then implied equalities. The search for dependent constraints is
    // added from setting 2 on.
    if (level2 && o.presolveop_redundant > 0) {
        presolveDuplicateRows(ctx, pd);
        if (int rc = presolveImpliedEqualities(ctx, pd); rc < 0) return rc;
        if (o.presolveop_redundant >= 2) presolveDependentCons(ctx, pd);
    }
    // Settings 1 and 3 strengthen bounds here for the first time. Setting 4 has already done so in
    // each pass and repeats it only with drop equal to 1, which postpones the dropping of
    // redundant bounds to this point: the passes hand over drop == 2, this call accepts 1 or 2.
    if ((tighten == 1 || tighten == 3 || (tighten == 4 && drop == 1)) && !integer)
        if (int rc = presolveStrengthenVarBound(ctx, pd, drop == 1 || drop == 2, drop == 3); rc < 0) return rc;
    if (level2) {
        if (!integer && !ctx->divingSubproblem) {
            const ModelInstance* model = ctx->modelInstance;
            if (int rc = presolveImpliedComp(ctx, pd, model ? model->quadratic : nullptr,
                                             model ? model->linear : nullptr);
                rc < 0)
                return rc;
        }
        // Comes after the other reductions so that it sees the bounds they leave behind.
        if (int rc = presolveFixedVars(ctx, pd, 1, work.coneMarks.data()); rc != 0) return rc;
    }
    if (o.presolve_dbg > 0) {
        printMessage(ctx, "Presolve Summary:\n");
        printPresolveSummary(ctx);
    }
    // No reduction follows, so the record arrays can now be released or cut to size.
    freeUnusedRecordArrays(ctx, pd);
    // Wider than passTotal: doubletons, coefficient strengthening and implied complementarity are
    // added. Duplicate constraints and implied equalities are reported separately and are not part
    // of it.
    pd->total = pd->nFixed + pd->nSingletonCons + pd->nForcing + pd->nDoubleton + pd->nSingletonVars +
                pd->nBoundStrengthened + pd->nCoefStrengthened + pd->nImpliedComp + pd->nSimpleSubst + pd->nNarySubst;
    return 0;
}

void printEliminationReport(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (o.presolve == 0) return;
    const int32_t vars = ctx->app_n - ctx->pre_n;
    // Each range constraint counts twice on the original side to match the way pre_m is counted.
    // With app_m = 10, 2 range constraints and pre_m = 9 the report says 3 eliminated.
    const int32_t cons = ctx->app_m + (ctx->app_m > 0 ? ctx->numRangeCons : 0) - ctx->pre_m;
    // This part ends without a line break; the constraint count below completes the sentence.
    if (vars == 1)
        printMessage(ctx, "Tarvex presolve eliminated 1 variable ");
    else
        printMessage(ctx, "Tarvex presolve eliminated %d variables ", vars);
    if (cons == 1)
        printMessage(ctx, "and 1 constraint.\n");
    else
        printMessage(ctx, "and %d constraints.\n", cons);
    const PresolveData* pd = ctx->presolve;
    if (pd && pd->nImpliedComp == 1)
        printMessage(ctx, "Tarvex presolve detected %d implied complementarity constraint.\n", 1);
    else if (pd && pd->nImpliedComp > 1)
        printMessage(ctx, "Tarvex presolve detected %d implied complementarity constraints.\n", pd->nImpliedComp);
    printMessage(ctx, "\n");
    if (o.presolve_dbg >= 2) {
        printMessage(ctx, "  app_n=%d, pre_n=%d\n", ctx->app_n, ctx->pre_n);
        printMessage(ctx, "  app_m=%d, pre_m=%d\n", ctx->app_m, ctx->pre_m);
        printMessage(ctx, "  app_nnzJ=%lld, pre_nnzJ=%lld\n", static_cast<long long>(ctx->app_nnzJ),
                     static_cast<long long>(ctx->pre_nnzJ));
        printMessage(ctx, "  app_nnzH=%lld, pre_nnzH=%lld\n", static_cast<long long>(ctx->app_nnzH),
                     static_cast<long long>(ctx->pre_nnzH));
    }
}

// Step 14: the rest of the presolved problem and the classification.
int finishPresolvedProblem(TX_context* ctx) {
    buildPresolvedHessianStructure(ctx);
    if (ctx->isLeastSquares) buildPresolvedResidualJacobian(ctx);
    // The reduction records and the post-solve stack survive this call, because the post-solve
    // needs them after the solve; only the working stores go.
    freePresolveStores(ctx->presolve);
    resizeIntArray(ctx, &ctx->preVarBoundKinds, countOf(ctx->pre_n));
    resizeIntArray(ctx, &ctx->preConBoundKinds, countOf(ctx->pre_m));
    presolveConvexityCheck(ctx);
    // Held in 64 bits so that adding 1 below cannot overflow.
    const int64_t mPre = ctx->pre_m;
    if (ctx->options.scale != 0) {
        // One factor per presolved constraint plus one more, all neutral at 1.0: pre_m = 3 gives 4
        // entries.
        resizeDoubleArray(ctx, &ctx->scaleFactors, countOf(mPre + 1));
        std::fill(ctx->scaleFactors, ctx->scaleFactors + mPre + 1, 1.0);
    }
    // With presolveDone at 1 and this flag at 0, the next presolveAnalyze returns early until one
    // of them is changed.
    ctx->presolveModelChanged = 0;
    ctx->presolveDone = 1;
    ctx->modelAnalysed = 1;
    return 1;
}

// The presolve bounds of an earlier solve may be sized for another model.
void dropStalePresolveBounds(TX_context* ctx) {
    // Freed before the new set-up so that bounds of the wrong length cannot be indexed with the
    // new n and m. initPresolveBounds runs later, when reductions are applied.
    freeArray(&ctx->presolveVarLo);
    freeArray(&ctx->presolveVarUp);
    freeArray(&ctx->presolveConLo);
    freeArray(&ctx->presolveConUp);
}

}  // namespace

// Takes out constraints without any finite side, whether or not the other reductions apply. It
// sets the removed flag and lowers pre_m itself, writes no record for the post-solve, and returns
// 0 in every case.
int removeFreeConstraints(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    if (!ctx->conBoundKinds) return 0;
    int32_t removed = 0;
    for (int32_t j = 0; j < ctx->app_m; ++j) {
        // Skipping rows already removed keeps pre_m from being lowered twice for the same
        // constraint.
        if (ctx->conBoundKinds[j] != kBoundFree || ctx->removedCon[j]) continue;
        if (o.presolve_dbg >= 2) {
            const char* name = ctx->conNames ? ctx->conNames[j] : nullptr;
            if (name)
                printMessage(ctx, "  -> Removing free constraint %.15s\n", name);
            else
                printMessage(ctx, "  -> Removing free constraint c%d\n", j);
        }
        ctx->removedCon[j] = 1;
        --ctx->pre_m;
        ++removed;
    }
    if (removed > 0) {
        if (o.presolve_dbg > 0) printMessage(ctx, "Removed %d free constraints.", removed);
        // The maps depend on the removed flags, so they are rebuilt as soon as one has changed. If
        // reductions follow, presolveAnalyze builds them once more from the presolve bounds.
        buildPresolveMaps(ctx, ctx->app_cLoBnds, ctx->app_cUpBnds);
    }
    return 0;
}

// Looks for a linear variable that can improve the objective without limit. This proves
// unboundedness only when no constraint can stop the variable, which is why presolveAnalyze calls
// it for m == 0. The first such variable ends the search and is reported; otherwise the result is
// 0.
int checkUnbounded(TX_context* ctx, PresolveData* pd) {
    const OptionsBlock& o = ctx->options;
    if (o.presolve_dbg >= 2) printMessage(ctx, "Entering checkUnbounded...\n");
    // Bounds of at least this size count as infinite.
    const double b = o.bndrange;
    const bool maximise = ctx->objectiveGoal == 1;
    const bool pairs = ctx->numCompPairs > 0;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (ctx->removedVar[j]) continue;
        const bool linear = (ctx->varPropertyFlags && ctx->varPropertyFlags[j] == 1) ||
                            (ctx->linearVar && ctx->linearVar[j] == 1);
        // A variable in a complementarity pair is passed over, since its partner may hold it back
        // even though its own bounds do not.
        const bool unpaired = !pairs || !ctx->varCompPartner || ctx->varCompPartner[j] < 0;
        if (!linear || !unpaired) continue;
        const double c = pd->objCoef[j];
        const bool downward = ctx->presolveVarLo[j] <= -b;  // no finite lower bound
        const bool upward = ctx->presolveVarUp[j] >= b;
        // The sign of the cost picks the improving direction. Minimising with c = -3 improves as
        // the variable grows, so a missing upper bound makes it unbounded; maximising with the
        // same cost needs a missing lower bound. A zero cost matches neither case.
        const bool unbounded = maximise ? (c > 0.0 && upward) || (c < 0.0 && downward)
                                        : (c > 0.0 && downward) || (c < 0.0 && upward);
        if (!unbounded) continue;
        // With pairs in the model the remaining problem might have no feasible point at all, so
        // the weaker code is returned.
        return reportUnboundedVar(ctx, pd, j, pairs ? TX_RC_UNBOUNDED_OR_INFEASIBLE : TX_RC_UNBOUNDED);
    }
    return 0;
}

// Carries out the requests for room that reductions made during a pass. The growth arrays exist
// only once something was requested, so a non-null array is itself the request. Returns 1 if there
// was nothing to do and 0 if a store was rebuilt, which makes runPasses go round again while
// passes remain.
int presolveResetJacobianBuffers(TX_context* ctx, PresolveData* pd) {
    const bool dbg = ctx->options.presolve_dbg >= 2;
    int result = 1;
    if (pd->columnGrowth && pd->columnView) {
        const int64_t before = pd->columnView->capacity;
        compactRows(ctx, pd->columnView, pd->columnGrowth);
        if (dbg)
            printMessage(ctx, "Resetting CW-jacobian buffers: %lld -> %lld\n", static_cast<long long>(before),
                         static_cast<long long>(pd->columnView->capacity));
        // Freeing the array withdraws the request; if it stayed, every later pass would rebuild
        // the store and the loop would run to its limit.
        freeArray(&pd->columnGrowth);
        result = 0;
    }
    if (pd->rowGrowth && pd->rowStore) {
        const int64_t before = pd->rowStore->capacity;
        compactRows(ctx, pd->rowStore, pd->rowGrowth);
        if (dbg)
            printMessage(ctx, "Resetting RW-jacobian buffers: %lld -> %lld\n", static_cast<long long>(before),
                         static_cast<long long>(pd->rowStore->capacity));
        freeArray(&pd->rowGrowth);
        result = 0;
    }
    return result;
}

// Leaves out reductions that found nothing, unlike printPresolveSummary, which shows zero counts
// too. Both stay silent without debug output or without a record.
void printPresolvePassSummary(TX_context* ctx) {
    if (ctx->options.presolve_dbg > 0 && ctx->presolve) printSummaryLines(ctx, ctx->presolve, true);
}

void printPresolveSummary(TX_context* ctx) {
    if (ctx->options.presolve_dbg > 0 && ctx->presolve) printSummaryLines(ctx, ctx->presolve, false);
}

// The presolve record itself stays; only its objective gradient goes. checkUnbounded reads objCoef
// and so must not be called on the record afterwards.
void releaseReductionArrays(TX_context* ctx) {
    if (ctx->presolve) freeArray(&ctx->presolve->objCoef);
    freeArray(&ctx->varBoundDropLo);
    freeArray(&ctx->varBoundDropUp);
    freeArray(&ctx->varConClass);
}

// Takes one of three ways: a restart that keeps the previous removals and refreshes bounds, an
// immediate return when nothing has changed, or a new set-up with or without reductions. Returns 1
// on success and the code of the failed operation otherwise.
int presolveAnalyze(TX_context* ctx) {
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    if (o.debug == 2 && o.presolve_dbg >= 2) printMessage(ctx, "--- Debug: entered presolveAnalyze\n");
    if (!ctx->workVarLo || !ctx->workVarUp) initPresolveVarBounds(ctx);

    // Re-solve after bound changes: the removals and maps of the last presolve stay.
    if (ctx->restartMode == 2 && !structureChanged(ctx) && ctx->appToPreVar && ctx->removedVar) {
        // Variables and constraint bounds are renewed from the existing maps, and the convexity
        // check is repeated on the result. Scale factors have to be computed again.
        rebuildPresolvedVars(ctx);
        refreshPresolvedConBounds(ctx);
        presolveConvexityCheck(ctx);
        ctx->scaleFactorsComputed = 0;
        ctx->presolveDone = 1;
        return 1;
    }
    if (ctx->presolveDone == 1 && ctx->presolveModelChanged == 0) return 1;

    ctx->scaleFactorsComputed = 0;
    ctx->presolveApplied = presolveReductionsApply(ctx) ? 1 : 0;
    if (ctx->restartMode != 2) {
        // The records of an earlier run describe reductions this solve does
        // not make (a full presolve creates its own): nothing may replay them.
        presolveFree(ctx, &ctx->presolve);
        dropStalePresolveBounds(ctx);
    } else if (!ctx->presolveApplied) {
        // A restart that applies reductions keeps the old record, which still describes its
        // removals; one that applies none must not keep it.
        presolveFree(ctx, &ctx->presolve);
    }
    resizeIntArray(ctx, &ctx->varShift, countOf(n));
    resizeIntArray(ctx, &ctx->conShift, countOf(m));
    std::fill(ctx->varShift, ctx->varShift + n, 0);
    std::fill(ctx->conShift, ctx->conShift + m, 0);
    // The second argument is the growth in constraints since the last applied presolve, not below
    // 0: m = 12 after 10 gives 2, m = 8 after 10 gives 0.
    initPresolvedProblem(ctx, std::max(0, m - ctx->lastPresolveM));
    removeFreeConstraints(ctx);

    if (!ctx->presolveApplied) {
        buildPresolveMaps(ctx, ctx->app_cLoBnds, ctx->app_cUpBnds);
    } else {
        initPresolveBounds(ctx);
        PassWork work(ctx, n, m);
        PresolveData* pd = ctx->presolve;
        // Frees the stores but keeps the record, whose error fields TX_get_presolve_error still
        // has to read. Returning here also skips the maps and finishPresolvedProblem.
        const auto fail = [&](int rc) {
            freePresolveStores(ctx->presolve);
            return rc;
        };
        // Mode 2 skips the new record and the passes, so pd remains the one of the earlier run.
        if (ctx->restartMode != 2) {
            markConeMembers(ctx, work.coneMarks.data());
            // presolveCreate requires that no earlier record is left in the slot.
            presolveFree(ctx, &ctx->presolve);
            pd = presolveCreate(ctx);
            if (o.presolve_dbg > 0) printMessage(ctx, "Presolve starting operations:\n");
            // The argument -1 distinguishes this call from those of the passes, which are numbered
            // from 0.
            if (int rc = presolveFixedVars(ctx, pd, -1, work.coneMarks.data()); rc != 0) return fail(rc);
            if (m == 0)
                if (int rc = checkUnbounded(ctx, pd); rc < 0) return fail(rc);
            const int32_t singletonCols = presolveCountSingletonVars(ctx, pd);
            // The passes work on linear rows and singleton columns, so with neither present they
            // are skipped and the final operations follow directly.
            if (ctx->numLinearCons > 0 || singletonCols > 0)
                if (int rc = runPasses(ctx, pd, work); rc < 0) return fail(rc);
        }
        if (int rc = runFinalOperations(ctx, pd, work); rc != 0) return fail(rc);
        // Built after the last reduction, because each removal shifts the positions of what
        // remains, and from the presolve bounds instead of the original ones.
        buildPresolveMaps(ctx, ctx->presolveConLo, ctx->presolveConUp);
        ctx->lastPresolveM = m;
        printEliminationReport(ctx);
    }
    return finishPresolvedProblem(ctx);
}
