// MINLPcreate, MINLPrun and MINLPfree: the resumable driver of a
// mixed-integer solve.
//
// The driver evaluates the start point and its first derivatives, hands
// mip_method 1 to the parallel branch and bound, and runs mixed-integer SQP
// (mip_method 3) without root work. For the sequential methods (mip_method 2
// and 4) it does the root work: GUB detection, the rows derived from the
// linear constraints, the node tree with its root, the start point as a first
// incumbent, the root relaxation with its cutting-plane loop, the
// fixed-integer root of an integral relaxation point, the diving and the
// root integer-feasibility heuristics; then it creates and runs the
// sequential branch and bound (mip_method 4) or the hybrid method (2).
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "api/linear_structure.h"
#include "api/model_instance.h"
#include "bnb/nlpbb.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/timers.h"
#include "core/vector_kernels.h"
#include "cuts/knapsack.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "cuts/cut_pool.h"
#include "mip/bb_solver.h"
#include "mip/branching.h"
#include "mip/gub_list.h"
#include "mip/hqg_solver.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/misqp.h"
#include "mip/node_tree.h"
#include "mip/primal_heuristics.h"

namespace {

// Status classes of a sub-problem solve.
bool goodStatus(int rc) { return rc == 0 || (rc <= -100 && rc >= -199); }
// Codes from -400 to -499. solveRoot keeps searching after such a status, because a stopped solve
// says nothing about the problem itself.
bool limitStatus(int rc) { return rc <= -400 && rc >= -499; }

// What a sub-problem solve reports besides its point.
struct SubsolveReport {
    // The errors go on to updateIncumbent, the iterations and evaluation time to
    // recordSubproblemResult. One report can serve several solves in turn, each overwriting the
    // last.
    int32_t iterations = 0;
    double absFeas = 0.0, relFeas = 0.0, absOpt = 0.0, relOpt = 0.0;
    float evalSeconds = 0.0f;
};

// With `proof`, the relaxation may bound or prune the node: a solve that
// proved nothing is repeated by the other family of methods.
int solveNode(MinlpNode* node, double* x, double* lambda, double* obj, double* c, SubsolveReport* r,
              tarvex::RelaxationProof* proof = nullptr) {
    if (proof)
        return NODEsolveProvedRelaxation(node, x, lambda, obj, c, &r->iterations, &r->absFeas, &r->relFeas,
                                         &r->absOpt, &r->relOpt, &r->evalSeconds, proof);
    return NODEsolveRelaxation(node, x, lambda, obj, c, nullptr, &r->iterations, &r->absFeas, &r->relFeas,
                               &r->absOpt, &r->relOpt, &r->evalSeconds);
}

// A root solve, timed into the node sub-problem slot and its own with the
// debug log on.
int solveRootNode(MinlpSolver* s, int slot, double* x, double* lambda, double* obj, double* c, SubsolveReport* r,
                  tarvex::RelaxationProof* proof = nullptr) {
    // The two timers are nested: the slot's own starts last and stops first, so its time is part
    // of the general node sub-problem time.
    TimerBlock* timers = s->context->timers;
    const bool timed = s->debugLevel == 1 && timers;
    if (timed) {
        startTimer(timers, kMipTimerNodeSubproblems);
        startTimer(timers, slot);
    }
    const int status = solveNode(TREEgetRoot(s->nodeTree), x, lambda, obj, c, r, proof);
    if (timed) {
        stopTimer(timers, slot);
        stopTimer(timers, kMipTimerNodeSubproblems);
    }
    return status;
}

// True for linear models with mip_lpalg 3 under method 1 or 4, as long as the cut options stay
// low: knapsack, zero-half and clique cuts may be at most 1, while MIR and lift-and-project must
// be off. So mip_knapsack 1 passes but mip_mir 1 does not. MINLPcreate evaluates this once, and
// later changes to the options do not alter the stored answer.
bool activeSetNodeLps(const TX_context* ctx, int linear) {
    const OptionsBlock& o = ctx->options;
    return linear == 1 && o.mip_lpalg == 3 && (o.mip_method == 1 || o.mip_method == 4) && o.mip_knapsack <= 1 &&
           o.mip_zerohalf <= 1 && o.mip_clique <= 1 && o.mip_mir <= 0 && o.mip_liftproject == 0;
}

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// After an evaluation error at the start the derivatives come from the
// linear structure alone.
void linearDerivativesOnly(TX_context* ctx, const double* x, double* objGrad, double* jac) {
    // Clearing comes first so that entries the linear structure does not cover end as 0. With a
    // nonzero eval_fcga the arrays are not cleared.
    if (ctx->options.eval_fcga == 0) {
        fillDoubleArray(ctx, ctx->app_n, 0.0, objGrad, 1);
        fillDoubleArrayN(ctx, ctx->app_nnzJ, 0.0, jac, 1);
    }
    if (ctx->modelInstance && ctx->modelInstance->linear)
        linearStructEvalGA(ctx->modelInstance->linear, x, objGrad, jac);
}

// Root preparation of the sequential methods: GUB detection, the cut
// families' statistics, and the rows derived from the linear constraints
// into the root cut store.
void prepareSequentialRoot(MinlpSolver* s) {
    TX_context* ctx = s->context;
    GUBfree(ctx->mipGubList);
    // The pointer is cleared before detection so that it does not point to the freed list if
    // GUBdetect fails to return; MINLPfree also frees through it.
    ctx->mipGubList = nullptr;
    ctx->mipGubList = GUBdetect(ctx);
    printMessage(ctx, "Tarvex detected %d GUB constraints\n", GUBcount(ctx->mipGubList));
    if (s->debugLevel == 1) GUBdump(s->debugLog, ctx->mipGubList, "GUBs in the application");
    for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
    // The store must exist before the derivation fills it. rootCutsDerived, set below, is then
    // handed to the node tree, the relaxation builds and the freeing calls, so this step has to
    // come before all of them.
    s->rootCuts = linConsCreate(ctx->app_n, ctx->app_m, ctx);
    // The constraint Jacobian at the start point, also for a least-squares
    // model (whose jac argument holds the residuals').
    CUTSderiveRootCuts(ctx->app_n, ctx->app_m, ctx, ctx->jacValues, s->rootCuts, s->debugLevel, s->debugLog,
                       &s->rootCutsDerived);
}

// The rows derived at the root become global cuts of the root's pool, the
// last group first; an equal cut already there only takes a tighter upper
// side.
void copyRootCutsToPool(MinlpSolver* s, MipCutPool* pool) {
    const LinConsStore* store = s->rootCuts;
    if (!store) return;
    // The groups are linked backwards through prevId, and a negative id ends the walk.
    for (const LinConsGroup* g = store->lastGroup; g;
         g = g->prevId >= 0 ? linConsGetGroup(store, g->prevId) : nullptr) {
        // The group's columns and values are slices of the store's arrays starting at nzStart with
        // nnz entries; its bounds are read from firstRow.
        const int32_t* cols = store->nzCol + g->nzStart;
        const double* values = store->nzVal + g->nzStart;
        const double lower = store->rowLo[g->firstRow];
        const double upper = store->rowUp[g->firstRow];
        int32_t isNew = 1, tighter = 0, index = -1;
        // An unused hash bucket shows that no equal cut is in the pool, so the comparison is run
        // for used buckets only. There isNew starts at 0 and the search settles whether the cut is
        // new, a duplicate, or a duplicate with a tighter upper side.
        if (poolHashBucketUsed(pool, g->hash)) {
            isNew = 0;
            poolFindDuplicateCut(pool, s->context->app_n, &isNew, &tighter, &index, g->nnz, cols, values, lower,
                                 upper, g->hash);
        }
        if (isNew) {
            int32_t slot = -1;
            poolNewCutHashed(pool, &slot, g->hash);
            if (poolSetCut(pool, g->nnz, slot, lower, upper, cols, values) != 0) {
                std::printf("Error when adding linear structure to cut %d in root node pool of generated cuts.\n",
                            slot);
                // A cut that cannot be stored is reported and skipped, and the remaining groups
                // are still copied.
                continue;
            }
            poolSetCutScope(pool, slot, 2);
        } else if (tighter) {
            poolSetCutUpper(pool, index, upper);
        }
    }
}

// Sums over all cut families. The root loop compares this total before and after a round to see
// whether separation found more cuts.
int32_t treeCutTotal(const TX_context* ctx) {
    int32_t total = 0;
    for (const CutFamilyStats& f : ctx->cutFamilyStats) total += f.treeCuts;
    return total;
}

void debugFamilyCounts(const MinlpSolver* s) {
    const CutFamilyStats* f = s->context->cutFamilyStats;
    mipDebugLog(s, "\t# of knapsack cuts                = %8d\n", f[kCutStatsKnapsack].treeCuts);
    mipDebugLog(s, "\t# of zerohalf cuts                = %8d\n", f[kCutStatsZeroHalf].treeCuts);
    mipDebugLog(s, "\t# of clique cuts                  = %8d\n", f[kCutStatsClique].treeCuts);
    mipDebugLog(s, "\t# of mixed integer rounding cuts  = %8d\n", f[kCutStatsMir].treeCuts);
    mipDebugLog(s, "\t# of lift and project cuts        = %8d\n", f[kCutStatsLiftProject].treeCuts);
}

// The node holds copies of the pool's counts, so this is called again after a separation that may
// have changed the pool.
void storeRootPoolCounts(MinlpNode* root) {
    const MipCutPool* pool = NODEgetCutPool(root);
    NODEsetInheritedCutCount(root, poolNumGlobalCuts(pool));
    NODEsetGeneratedCutCount(root, poolNumCuts(pool));
    NODEsetGeneratedLocalCutCount(root, poolNumLocalCuts(pool));
}

// State 3: the node tree with its root, the start point as a first
// incumbent, and the root relaxation built.
int buildTreeAndRoot(MinlpSolver* s, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = s->context;
    OptionsBlock& o = ctx->options;
    // The tree takes rootCutsDerived, which prepareSequentialRoot has set one state earlier.
    s->nodeTree = TREEcreate(ctx, o.mip_selectrule, s->debugLevel, s->debugLog, ctx->objectiveGoal, o.mip_outsub,
                             s->activeSetNodeLps, s->linear, s->rootCutsDerived);
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    const auto inUse = [](int32_t v) { return v == 1 || v == 2; };
    // Values 1 and 2 switch a family on. If one of these three is on but the root has no pool,
    // there is nowhere to keep cuts, and all five families are switched off.
    if (inUse(o.mip_knapsack) || inUse(o.mip_zerohalf) || inUse(o.mip_clique)) {
        if (MipCutPool* pool = NODEgetCutPool(root))
            copyRootCutsToPool(s, pool);
        else
            o.mip_knapsack = o.mip_zerohalf = o.mip_mir = o.mip_clique = o.mip_liftproject = 0;
    }

    const size_t n = countOf(ctx->app_n), m = countOf(ctx->app_m);
    SubsolveReport r;
    // A start point that qualifies becomes the incumbent as it stands. Its integers are then fixed
    // and the remaining variables optimised, which may give a better incumbent with the same
    // integer values.
    if (startPointIsIncumbentCandidate(s, x, *obj, c, &r.absFeas, &r.relFeas, &r.absOpt, &r.relOpt)) {
        updateIncumbent(s, *obj, x, lambda, c, r.absFeas, r.relFeas, r.absOpt, r.relOpt);
        std::vector<int32_t> values(n);
        fixIntegersFromPoint(ctx, x, values.data());
        int rc = beginSubproblemSolve(s, "Initial point MINLP(y_k)");
        if (rc < 0) {
            s->state = kMinlpFinished;
            return rc;
        }
        // The root node is borrowed for this fixed-integer sub-problem. It must be freed again
        // below before the root relaxation is built in the same node.
        rc = NODEinitAppFixedInt(ctx, s->rootCuts, s->lowerBounds, s->upperBounds, values.data(), root);
        if (rc < 0) {
            if (s->debugLevel == 1) printMessage(ctx, "ERROR: NODEinitAppFixedInt failed at initial point.\n");
            s->state = kMinlpFinished;
            return rc;
        }
        // The result goes into separate arrays so that x, lambda, obj and c still hold the start
        // point when the root relaxation is solved.
        std::vector<double> fx(n), fLambda(n + m), fc(m);
        double fObj = 0.0;
        const int status = solveNode(root, fx.data(), fLambda.data(), &fObj, fc.data(), &r);
        // Every outcome is recorded, but only a good status may change the incumbent.
        recordSubproblemResult(status, s, root, fObj, r.evalSeconds, r.iterations);
        if (goodStatus(status))
            updateIncumbent(s, fObj, fx.data(), fLambda.data(), fc.data(), r.absFeas, r.relFeas, r.absOpt, r.relOpt);
        NODEfreeSubproblem(root);
    }
    // For the other branching rules no table is created, which is why solveRoot tests the pointer
    // before using it.
    if (o.mip_branchrule == 2 || o.mip_branchrule == 3) s->pseudoCosts = PCcreate(ctx);
    int rc = beginSubproblemSolve(s, "Root MINLP-R");
    if (rc < 0) {
        s->state = kMinlpFinished;
        return rc;
    }
    // The relaxation is built here but solved in the next state, so a solve that has to be
    // repeated does not build it again.
    rc = NODEinitAppRelaxation(ctx, s->rootCuts, s->lowerBounds, s->upperBounds, root, s->rootCutsDerived);
    if (rc < 0) {
        if (s->debugLevel == 1) printMessage(ctx, "ERROR: NODEinitAppRelaxation failed at root.\n");
        // Both this state and kMinlpFinished make a further MINLPrun call end in cannotCallIn.
        s->state = kMinlpFailed;
        return rc;
    }
    // With active-set node LPs the tree's nodes work on the root's sub-problem, so it must be
    // shared as soon as it is built and again after each rebuild.
    if (s->activeSetNodeLps) TREEshareRootSubproblem(root, s->nodeTree);
    countNode(s);
    printMessage(ctx, "Tarvex solving root node relaxation\n");
    s->state = kMinlpRootRelaxation;
    return 0;
}

// The root cutting-plane loop after the first root solve; `status` is that
// solve's and, after rounds, the last one's. Returns the objective of the
// last solve that proved its optimum (NaN when none did): cuts only tighten
// the relaxation, so that value still bounds the root when a later round's
// solve proves nothing. No round starts, and no separated round is solved,
// once the time limit is reached.
double rootCuttingPlanes(MinlpSolver* s, double* x, double* lambda, double* obj, double* c, int* status,
                         SubsolveReport* r, tarvex::RelaxationProof* proof) {
    TX_context* ctx = s->context;
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    printMessage(ctx, "Tarvex performing root node cutting plane algorithm\n");
    // This first separation works at the point of the root solve, and its cut total decides
    // whether the loop starts at all.
    CUTSseparate(ctx, root->context, 1, NODEgetCutPool(root), x, lambda, nullptr, 0);
    int32_t total = treeCutTotal(ctx);
    if (s->debugLevel == 1) {
        const MipCutPool* pool = NODEgetCutPool(root);
        mipDebugLog(s, "Launching root cutting plane. obj = %e\n", *obj);
        mipDebugLog(s, "\tInitial # global cuts = %i.\n", poolNumGlobalCuts(pool));
        mipDebugLog(s, "\tInitial # gen cuts = %i.\n", poolNumCuts(pool));
        mipDebugLog(s, "\tInitial # local cuts = %i.\n", poolNumLocalCuts(pool));
        debugFamilyCounts(s);
    }
    // NaN marks that no solve has proved a bound yet; solveRoot tests for it with isnan before
    // using the value.
    double proven = *proof == tarvex::RelaxationProof::kOptimal ? *obj : NAN;
    int32_t k = 1;
    // The loop needs at least one cut and a root status of exactly 0. A status such as -100, which
    // goodStatus accepts, is not enough here.
    if (total == 0 || *status != 0) {
        if (s->debugLevel == 1)
            mipDebugLog(s,
                        "Root cutting plane has not been launched. %i cuts deduced from root node relaxation "
                        "(return code=%i)\n",
                        total, *status);
    } else {
        // One round separates at the latest point, rebuilds the relaxation with the pool's cuts
        // and solves it again. The new point is then the one the next round separates at.
        for (;;) {
            if (mipTimeLimitReached(ctx)) break;
            const double previous = *obj;
            CUTSseparate(ctx, root->context, 1, NODEgetCutPool(root), x, lambda, nullptr, 0);
            storeRootPoolCounts(root);
            ctx->gomoryRequest = 0;
            ctx->liftProjectRequest = 0;
            // Separation can itself use up the time. Its cuts still enter the reported total, but
            // the relaxation is not solved again, so status and proof stay those of the last
            // finished solve.
            if (mipTimeLimitReached(ctx)) {
                total = treeCutTotal(ctx);
                break;
            }
            NODEinitAppRelaxation(ctx, s->rootCuts, s->lowerBounds, s->upperBounds, root, s->rootCutsDerived);
            // The rebuild makes the root a new child: the nodes that share the
            // root's sub-problem must share this one, not the freed one.
            if (s->activeSetNodeLps) TREEshareRootSubproblem(root, s->nodeTree);
            *status = solveRootNode(s, kMipTimerRootSubproblem, x, lambda, obj, c, r, proof);
            // The last round's point is kept even when its solve proved nothing.
            // createBranchAndBound and createHybridMethod later restore x from it.
            copyDoubleArray(ctx, ctx->app_n, x, 1, s->rootRelaxationX, 1);
            // A round without a proof leaves the earlier value, which still holds because the
            // rounds only add rows.
            if (*proof == tarvex::RelaxationProof::kOptimal) proven = *obj;
            const double improvement = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE
                                           ? (*obj - previous) / std::fmax(std::fabs(previous), 1e-8)
                                           : 0.0;
            if (s->debugLevel == 1) {
                mipDebugLog(s, "Iteration %i obj = %e, improvement = %e, \n", k, *obj, improvement);
                mipDebugLog(s, "\t# cuts = %i.\n", poolNumCuts(NODEgetCutPool(root)));
                debugFamilyCounts(s);
            }
            const int32_t newTotal = treeCutTotal(ctx);
            // k counts the round just finished plus one. After the 21st round it is 22, which ends
            // the loop, and the closing message prints k - 1 = 21.
            ++k;
            const bool goOn = newTotal > total && improvement >= ctx->options.mip_cutting_plane_reltol;
            total = newTotal;
            // Any nonzero status ends the loop, because its point is no sound basis for another
            // separation. The status goes back to solveRoot, which decides what follows.
            if (*status != 0) {
                if (s->debugLevel == 1)
                    mipDebugLog(s,
                                "Root cutting plane stopped at iteration %i from non-zero return code from "
                                "relaxation (%i)\n",
                                k, *status);
                break;
            }
            if (!goOn || k > 21) break;
        }
    }
    // A loop that never started, or that met the time limit before its first solve, leaves k at 1
    // and reports 0 iterations.
    printMessage(ctx, "Root node cutting plane deduced %i cuts in %i iterations\n", total, k - 1);
    return proven;
}

// State 4: the root relaxation and what its outcome leads to.
int solveRoot(MinlpSolver* s, double* x, double* lambda, double* obj, double* c, const double* objGrad) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    SubsolveReport r;
    tarvex::RelaxationProof proof = tarvex::RelaxationProof::kNone;
    int status = solveRootNode(s, kMipTimerRootSubproblem, x, lambda, obj, c, &r, &proof);
    copyDoubleArray(ctx, ctx->app_n, x, 1, s->rootRelaxationX, 1);
    double proven = proof == tarvex::RelaxationProof::kOptimal ? *obj : NAN;
    // createBranchAndBound repeats this test to learn whether the loop has run, so the two must
    // change together. Knapsack option 2 blocks the loop for every method but 4.
    if ((o.mip_cutting_plane == 1 || o.mip_cutting_plane == 2) && !(o.mip_knapsack == 2 && o.mip_method != 4))
        proven = rootCuttingPlanes(s, x, lambda, obj, c, &status, &r, &proof);
    // After cut rounds this records the last round's status and counts, as the earlier reports
    // have been overwritten.
    recordSubproblemResult(status, s, root, *obj, r.evalSeconds, r.iterations);
    // Only a proof bounds the root or ends the search (treesearch/subsolve.h);
    // a root relaxation that proved nothing is searched without a bound.
    if (proof == tarvex::RelaxationProof::kOptimal) {
        // The root needs its solution and bound before it enters the active nodes.
        NODEstoreSolution(*obj, x, root);
        NODEsetBound(root, *obj);
        TREEpushActive(root, s->nodeTree);
        if (s->pseudoCosts) PCinitFromVector(objGrad, s->pseudoCosts);
        // With no integer infeasibility, only the continuous variables remain to be settled, so
        // the heuristics are skipped and the integers are fixed at this point. Otherwise the
        // search needs the heuristics and a method.
        s->state = countIntInfeasibilities(ctx, x) != 0 ? kMinlpRootHeuristics : kMinlpBuildFixedRoot;
        return 0;
    }
    // The state is left unchanged, so the next MINLPrun call repeats this step with the relaxation
    // already built.
    if (status > 0) return status;
    const bool unproven = proof == tarvex::RelaxationProof::kNone && tarvex::relaxation_worth_resolving(status);
    // Three outcomes still lead to a search: a limit was hit, the solve proved nothing but is
    // worth repeating, or the relaxation was found infeasible for a model not known to be convex.
    // In the last case an infeasible local result does not rule out a feasible point elsewhere.
    if (limitStatus(status) || unproven || (proof == tarvex::RelaxationProof::kInfeasible && s->convex != 1)) {
        // A cut round that proved nothing leaves the bound of the round
        // before it.
        if (!std::isnan(proven)) NODEsetBound(root, proven);
        TREEpushActive(root, s->nodeTree);
        s->state = kMinlpRootHeuristics;
        return 0;
    }
    // With active-set node LPs the sub-problem is shared with the tree's nodes and is left alone
    // here.
    if (!s->activeSetNodeLps) NODEfreeSubproblem(root);
    s->state = kMinlpFinished;
    return status;
}

// State 5: the fixed-integer sub-problem of an integral root point.
int buildFixedRoot(MinlpSolver* s, const double* x) {
    TX_context* ctx = s->context;
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    std::vector<int32_t> values(countOf(ctx->app_n));
    // The integers are fixed at the values of the root point, which is integral within the
    // tolerance used by countIntInfeasibilities.
    fixIntegersFromPoint(ctx, x, values.data());
    int rc = beginSubproblemSolve(s, "Root MINLP(y_k)");
    if (rc < 0) {
        s->state = kMinlpFinished;
        return rc;
    }
    if (s->activeSetNodeLps) NODEsetReuseContext(root, 1);
    rc = NODEinitAppFixedInt(ctx, s->rootCuts, s->lowerBounds, s->upperBounds, values.data(), root);
    if (rc < 0) {
        if (s->debugLevel == 1) printMessage(ctx, "ERROR: NODEinitAppFixedInt failed at root.\n");
        s->state = kMinlpFinished;
        return rc;
    }
    // The solve is a state of its own, so a positive code from it can be resumed without building
    // the sub-problem again.
    s->state = kMinlpSolveFixedRoot;
    return 0;
}

// State 6: its solve; a good one solves the problem at the root.
int solveFixedRoot(MinlpSolver* s, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = s->context;
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    SubsolveReport r;
    const int status = solveRootNode(s, kMipTimerFixedIntSubproblems, x, lambda, obj, c, &r);
    recordSubproblemResult(status, s, root, *obj, r.evalSeconds, r.iterations);
    // The state and the sub-problem stay as they are, so the next call solves again.
    if (status > 0) return status;
    if (goodStatus(status)) {
        // The incumbent is updated before the log line is printed, so that the line can show it.
        updateIncumbent(s, *obj, x, lambda, c, r.absFeas, r.relFeas, r.absOpt, r.relOpt);
        printNodeLogHeader(ctx, ctx->options.mip_outlevel);
        printIntegerNodeLine(s, ctx->options.mip_outlevel, 0, rootBound(s));
    }
    if (!s->activeSetNodeLps) NODEfreeSubproblem(root);
    s->state = kMinlpFinished;
    // Codes such as -101 count as solved and become 0; a failed solve returns its own code. No
    // tree search follows in either case.
    return goodStatus(status) ? 0 : status;
}

// The end of a root heuristic at the first integer-feasible point
// (mip_terminate 1).
int stopAtFirstPoint(MinlpSolver* s, const double* x, double obj) {
    TX_context* ctx = s->context;
    printNodeLogHeader(ctx, ctx->options.mip_outlevel);
    printNodeLine(s, ctx->options.mip_outlevel, countIntInfeasibilities(ctx, x), obj);
    s->state = kMinlpFinished;
    return TX_RC_MIP_FIRST_FEAS;
}

// Every way out of rootIntFeasHeuristic passes through here once, which pairs the timer start and
// leaves no heuristic behind. The pointer is cleared so that MINLPfree does not free it again.
void endRootHeuristic(MinlpSolver* s) {
    intFeasHeuristicFree(s->rootHeuristic, s->rootCutsDerived);
    s->rootHeuristic = nullptr;
    if (s->context->timers) stopTimer(s->context->timers, kMipTimerHeuristics);
}

// The root integer-feasibility heuristic: iterations while there is no
// incumbent (or, with mip_heuristic_terminate 2, up to its iteration limit).
// 0 to go on with the method, or the code the solve ends with.
int rootIntFeasHeuristic(MinlpSolver* s, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    if (!s->heuristicMade) {
        if (ctx->timers) startTimer(ctx->timers, kMipTimerHeuristics);
        intFeasHeuristicCreate(ctx, s->debugLevel, s->debugLog, o.mip_outlevel, ctx->objectiveGoal, o.mip_outsub,
                               s->activeSetNodeLps, s->linear, s->integerCount, s->binaryCount, s->rootCutsDerived,
                               &s->rootHeuristic);
        s->heuristicMade = 1;
    }
    // The heuristic's sub-problems separate no cuts.
    const int32_t gomory = ctx->gomoryRequest, liftProject = ctx->liftProjectRequest;
    ctx->gomoryRequest = 0;
    ctx->liftProjectRequest = 0;
    IntFeasHeuristic* h = s->rootHeuristic;
    // An incumbent from the start point or from diving already keeps the loop from running, unless
    // mip_heuristic_terminate is 2, which uses all the allowed iterations to look for better
    // points.
    while (h && (!s->hasIncumbent || o.mip_heuristic_terminate == 2)) {
        if (intFeasHeuristicIterations(h) >= o.mip_heuristic_maxit) break;
        PointErrors e{};
        const int rc = intFeasHeuristicIterate(h, s, s->rootCuts, x, lambda, obj, c, &e);
        // Code -2 ends the heuristic but not the solve. Other nonzero codes only mean that this
        // iteration gave no point, and the next one is tried after the time check.
        if (rc == -2) {
            printMessage(ctx, "Tarvex heuristic failed; terminating heuristic.\n");
            break;
        }
        if (rc == 0) {
            updateIncumbent(s, *obj, x, lambda, c, e.absFeas, e.relFeas, e.absOpt, e.relOpt);
            if (o.mip_terminate == 1) {
                endRootHeuristic(s);
                return stopAtFirstPoint(s, x, *obj);
            }
            if (o.mip_heuristic_terminate == 1) s->state = kMinlpCreateMethod;
        }
        const TimerBlock* t = ctx->timers;
        // CPU time and real time are checked against their own limits, and without timers neither
        // applies. The return code tells whether an incumbent exists at that moment.
        if ((t && elapsedCpuTime(t, kCpuTimerMip) >= o.mip_maxtime_cpu) ||
            (t && elapsedTime(t, kTimerMipSolve) >= o.mip_maxtime_real)) {
            s->state = kMinlpFinished;
            endRootHeuristic(s);
            return s->hasIncumbent ? TX_RC_TIMELIMIT_FEAS : TX_RC_TIMELIMIT_INFEAS;
        }
    }
    // The iteration count is read here because endRootHeuristic frees the object.
    if (h && intFeasHeuristicIterations(h) >= o.mip_heuristic_maxit)
        printMessage(ctx, "Tarvex heuristic terminating at iteration limit.\n");
    if (o.mip_heuristic_terminate == 2 && s->hasIncumbent)
        printMessage(ctx, "Tarvex heuristic found an integer feasible point.\n");
    endRootHeuristic(s);
    // The saved requests are put back on the path that goes on to the chosen method; the two
    // earlier returns end the solve.
    ctx->gomoryRequest = gomory;
    ctx->liftProjectRequest = liftProject;
    return 0;
}

// State 7: the diving heuristic from the root, then the root
// integer-feasibility heuristic.
int rootHeuristics(MinlpSolver* s, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    if (o.mip_heuristic_diving > 0) {
        const size_t n = countOf(ctx->app_n), m = countOf(ctx->app_m);
        // Diving writes into its own arrays, so x and obj keep the root's values when it finds
        // nothing.
        std::vector<double> dx(n), dLambda(n + m), dc(m);
        double dObj = 0.0;
        SubsolveReport r;
        if (NODErunDiving(ctx, TREEgetRoot(s->nodeTree), dx.data(), dLambda.data(), &dObj, dc.data(), &r.absFeas,
                          &r.relFeas, &r.absOpt, &r.relOpt, &r.evalSeconds)) {
            updateIncumbent(s, dObj, dx.data(), dLambda.data(), dc.data(), r.absFeas, r.relFeas, r.absOpt,
                            r.relOpt);
            if (o.mip_terminate == 1) return stopAtFirstPoint(s, dx.data(), dObj);
        }
    }
    // The MPEC heuristic needs at least one binary and no general integer variable, whereas the
    // feasibility pump has no such condition.
    if (o.mip_heuristic_feaspump == 1 || (o.mip_heuristic_mpec == 1 && s->integerCount == 0 && s->binaryCount > 0)) {
        const int rc = rootIntFeasHeuristic(s, x, lambda, obj, c);
        if (rc != 0) return rc;
    }
    // This state is reached whether or not a heuristic found a point, since an incumbent alone
    // does not prove optimality.
    s->state = kMinlpCreateMethod;
    return 0;
}

// State 8 for the sequential branch and bound: the method object, the root's
// cuts when the root loop did not run, and the first node-log line.
void createBranchAndBound(MinlpSolver* s, double* x, double* obj, double* lambda) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    printMessage(ctx, "Tarvex using Branch and Bound method.\n");
    // MINLPrun reads the method through s->bb, which is not assigned here, so BBcreate has to
    // store the object in the solver it is given.
    BBcreate(ctx, s->debugLevel, s->debugLog, s, s->nodeTree, s->pseudoCosts, s->rootCuts, s->lowerBounds,
             s->upperBounds);
    MinlpNode* root = TREEgetRoot(s->nodeTree);
    // The same condition as in solveRoot.
    const bool rootLoopRan =
        (o.mip_cutting_plane == 1 || o.mip_cutting_plane == 2) && !(o.mip_knapsack == 2 && o.mip_method != 4);
    // Without the root loop no cuts have been separated at the root point yet, so one separation
    // is done here, after the knapsack work space is allocated.
    if (!rootLoopRan) {
        CUTSallocKnapsackWork(ctx);
        CUTSseparate(ctx, root->context, 1, NODEgetCutPool(root), s->rootRelaxationX, lambda, nullptr, 0);
    }
    storeRootPoolCounts(root);
    printNodeLogHeader(ctx, o.mip_outlevel);
    *obj = rootBound(s);
    // The heuristics may have left another point in x. The root relaxation point is restored so
    // that the first log line shows the root's own infeasibility count.
    copyDoubleArray(ctx, ctx->app_n, s->rootRelaxationX, 1, x, 1);
    printNodeLine(s, o.mip_outlevel, countIntInfeasibilities(ctx, x), *obj);
}

// Unlike createBranchAndBound, this separates no cuts of its own; the hybrid method receives the
// root cut store and builds its linear master from there.
void createHybridMethod(MinlpSolver* s, double* x, double* obj) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    printMessage(ctx, "Tarvex using Hybrid QG method.\n");
    HQGcreate(ctx, s->debugLevel, s->debugLog, s, s->nodeTree, s->pseudoCosts, s->rootCuts, s->lowerBounds,
              s->upperBounds);
    printNodeLogHeader(ctx, o.mip_outlevel);
    *obj = rootBound(s);
    copyDoubleArray(ctx, ctx->app_n, s->rootRelaxationX, 1, x, 1);
    printNodeLine(s, o.mip_outlevel, countIntInfeasibilities(ctx, x), *obj);
}

// Also turns a finished solver into a failed one. A solver that has ended cannot be run again; the
// caller has to free it and create a new one.
int cannotCallIn(MinlpSolver* s) {
    printMessage(s->context, "*** ERROR Cannot call MINLPrun when state is %d\n", s->state);
    s->state = kMinlpFailed;
    return TX_RC_INTERNAL_ERROR;
}

}  // namespace

MinlpSolver* MINLPcreate(TX_context* ctx, int linear, int convex) {
    MinlpSolver* s = nullptr;
    // The code relies on zeroed memory here: the variable counts below are only incremented, and
    // state and several pointers are not set in this function.
    resizeByteArray(ctx, &s, sizeof(MinlpSolver));
    s->context = ctx;
    ctx->lastEvalSucceeded = 1;
    s->linear = linear;
    s->convex = convex;
    s->activeSetNodeLps = activeSetNodeLps(ctx, linear) ? 1 : 0;
    // The worst possible value for the goal, so that the first integer-feasible point counts as an
    // improvement.
    s->incumbentValue = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? -DBL_MAX : DBL_MAX;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    // The record is reachable from the context from here on, so that an
    // allocation failure below leaves nothing behind.
    ctx->minlpSolver = s;
    s->objectiveGrid = detectObjectiveGrid(ctx);
    resizeDoubleArray(ctx, &s->incumbentX, countOf(n));
    resizeDoubleArray(ctx, &s->incumbentLambda, countOf(static_cast<int64_t>(n) + m));
    resizeDoubleArray(ctx, &s->incumbentC, countOf(m));
    resizeDoubleArray(ctx, &s->rootRelaxationX, countOf(n));
    resizeDoubleArray(ctx, &s->lowerBounds, countOf(n));
    resizeDoubleArray(ctx, &s->upperBounds, countOf(n));
    // Sub-problems are built from these copies, which keeps the bounds of the user's model
    // separate from those of the search.
    copyDoubleArray(ctx, n, ctx->app_xLoBnds, 1, s->lowerBounds, 1);
    copyDoubleArray(ctx, n, ctx->app_xUpBnds, 1, s->upperBounds, 1);
    // The two kinds are counted separately because the MPEC heuristic runs only for models whose
    // integer variables are all binary.
    for (int32_t j = 0; j < n; ++j) {
        if (ctx->varTypes[j] == TX_VARTYPE_BINARY) ++s->binaryCount;
        if (ctx->varTypes[j] == TX_VARTYPE_INTEGER) ++s->integerCount;
    }
    s->debugLevel = ctx->options.mip_debug;
    if (s->debugLevel > 0) {
        s->debugLog = openOutputFile(ctx, "tdbg_mip.log");
        if (!s->debugLog) {
            printMessage(ctx, "*** Could not open 'tdbg_mip.log' for output.\n");
            // A log that cannot be opened turns debugging off instead of ending the solve, so
            // later code that tests debugLevel does not write to a null file.
            s->debugLevel = 0;
        }
    }
    return s;
}

// Returns 0 or a negative code when the solve has ended. A positive code comes from a sub-solve
// that wants another call; the state is kept in the solver, so the caller passes the same
// arguments again and the loop continues from there.
int MINLPrun(MinlpSolver* s, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
             double* jac, double* hess, double* hessVector, void* userParams) {
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    const bool misqp = o.mip_method == 3;
    // Each case runs its state's step and either returns or moves on to the
    // next state, which the loop then runs within the same call.
    for (;;) {
        switch (s->state) {
            case kMinlpCreated: {
                // The next state is set before the callback, so that a later call goes on to check
                // the evaluation instead of repeating it.
                s->state = kMinlpStartEvaluated;
                if (misqp) break;
                const int rc =
                    callbackForFC(ctx, x, lambda, obj, c, nullptr, nullptr, nullptr, nullptr, ctx->ownerLink);
                // An evaluation error is let through on purpose, since the next state reports it
                // with advice on the start point. Other negative codes end the call here.
                if (rc < 0 && rc != TX_RC_EVAL_ERROR) return ctx->work.returnCode;
                break;
            }
            case kMinlpStartEvaluated: {
                // Without function values at the start there is nothing to build on, so this
                // failure is final. Mixed-integer SQP skips both root evaluations and therefore
                // this check.
                if (!misqp && (evalStatus != 0 || ctx->lastEvalSucceeded == 0)) {
                    printMessage(ctx, "ERROR: Could not evaluate objective or constraints at the initial point.\n");
                    printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
                    s->state = kMinlpFailed;
                    return TX_RC_EVAL_ERROR;
                }
                s->state = kMinlpRootPreparation;
                if (misqp) break;
                const int rc = evalFirstDerivs(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVector, nullptr, nullptr,
                                               nullptr, ctx->ownerLink);
                // Missing derivatives are less serious than missing function values: an evaluation
                // error goes on to the next state, which falls back on the linear structure.
                if (rc != 0 && ctx->work.returnCode != TX_RC_EVAL_ERROR) return ctx->work.returnCode;
                break;
            }
            case kMinlpRootPreparation: {
                // For a least-squares model jac holds the derivatives of the residuals, so the
                // constraints' linear coefficients must not be written into it.
                const bool residuals = ctx->isLeastSquares && ctx->app_nR > 0;
                if (!misqp && !residuals && (evalStatus != 0 || ctx->work.returnCode == TX_RC_EVAL_ERROR))
                    linearDerivativesOnly(ctx, x, objGrad, jac);
                // The parallel branch and bound does its own root work, so nothing of the tree or
                // the root cuts is created for it.
                if (o.mip_method == 1) return nlpbbSolve(ctx);
                if (misqp) {
                    // Mixed-integer SQP jumps over the tree, the root relaxation and the
                    // heuristics, so nodeTree stays unset; MINLPfree uses that to tell it from the
                    // sequential methods.
                    s->state = kMinlpCreateMethod;
                    break;
                }
                prepareSequentialRoot(s);
                s->state = kMinlpBuildTree;
                break;
            }
            case kMinlpBuildTree: {
                const int rc = buildTreeAndRoot(s, x, lambda, obj, c);
                if (rc != 0) return rc;
                break;
            }
            case kMinlpRootRelaxation: {
                const int rc = solveRoot(s, x, lambda, obj, c, objGrad);
                if (rc != 0) return rc;
                break;
            }
            case kMinlpBuildFixedRoot: {
                const int rc = buildFixedRoot(s, x);
                if (rc != 0) return rc;
                break;
            }
            // An integral root point settles the solve without a tree search, so this state
            // returns whatever its outcome.
            case kMinlpSolveFixedRoot: return solveFixedRoot(s, x, lambda, obj, c);
            case kMinlpRootHeuristics: {
                const int rc = rootHeuristics(s, x, lambda, obj, c);
                if (rc != 0) return rc;
                break;
            }
            case kMinlpCreateMethod: {
                if (o.mip_method == 4) {
                    createBranchAndBound(s, x, obj, lambda);
                    s->state = kMinlpRunMethod;
                    break;
                }
                if (o.mip_method == 2) {
                    createHybridMethod(s, x, obj);
                    s->state = kMinlpRunMethod;
                    break;
                }
                // Only method 3 gets this far: method 1 has returned in an earlier state, and 4
                // and 2 are handled above.
                printMessage(ctx, "Tarvex using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n");
                s->misqp = MISQPcreate(s->debugLevel, s->debugLog, s, s->lowerBounds, s->upperBounds);
                // Multistart prints its own log.
                if (o.ms_enable != 1) printNodeLogHeader(ctx, o.mip_outlevel);
                s->state = kMinlpRunMethod;
                break;
            }
            case kMinlpRunMethod: {
                if (o.mip_method == 4) {
                    const int rc = BBrun(s->bb, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector, userParams);
                    // A positive code means that the search will be resumed, so the tree is dumped
                    // only once it has ended.
                    if (s->debugLevel == 1 && rc <= 0) TREEdump(s->debugLog, s->nodeTree, "Finished optimizing");
                    return rc;
                }
                if (o.mip_method == 2) {
                    const int rc =
                        HQGrun(s->hqg, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector, userParams);
                    if (s->debugLevel == 1 && rc <= 0) TREEdump(s->debugLog, s->nodeTree, "Finished optimizing");
                    return rc;
                }
                const int rc =
                    MISQPrun(s->misqp, x, lambda, evalStatus, obj, c, objGrad, jac, hess, hessVector, userParams);
                // The method reports its incumbent through the context, so the flag is copied back
                // into the solver here, the reverse of what MINLPfree does for the tree methods.
                s->hasIncumbent = ctx->mipHasIncumbent;
                return rc;
            }
            case kMinlpFinished:
            case kMinlpFailed: return cannotCallIn(s);
            default:
                printMessage(ctx, "*** Reached unknown state %d  <MINLPrun>.\n", s->state);
                s->state = kMinlpFailed;
                return TX_RC_INTERNAL_ERROR;
        }
    }
}

void MINLPfree(MinlpSolver** slot) {
    MinlpSolver* s = *slot;
    if (!s) return;
    TX_context* ctx = s->context;
    // Methods without a node tree publish their statistics themselves.
    if (s->nodeTree) {
        // The statistics are published before anything is freed, because the gap and the root
        // bound are computed from the solver.
        ctx->mipNodeCount = s->nodeCount;
        ctx->mipSolveCount = s->solveCount;
        ctx->mipAbsGap = getAbsGap(s);
        ctx->mipHasIncumbent = s->hasIncumbent;
        if (s->hasIncumbent) {
            // The gap is divided by the incumbent's size but by no less than 1: a gap of 3 gives
            // 0.015 at an incumbent of 200 and stays 3 at 0.5. Without an incumbent the relative
            // gap is DBL_MAX.
            ctx->mipRelGap = ctx->mipAbsGap / std::fmax(1.0, std::fabs(s->incumbentValue));
            copyDoubleArray(ctx, ctx->app_n, s->incumbentX, 1, ctx->mipIncumbentX, 1);
        } else {
            ctx->mipRelGap = DBL_MAX;
        }
        ctx->mipIncumbentObj = s->incumbentValue;
        ctx->mipRelaxationBound = rootBound(s);
    }
    // The method objects go first, since they were given the tree, the pseudo-costs and the root
    // cuts, which are freed after them.
    BBfree(&s->bb);
    HQGfree(&s->hqg);
    // Usually already NULL through endRootHeuristic; this covers a solve that was broken off
    // inside the heuristic.
    intFeasHeuristicFree(s->rootHeuristic, s->rootCutsDerived);
    s->rootHeuristic = nullptr;
    MISQPfree(&s->misqp);
    PCfree(s->pseudoCosts);
    s->pseudoCosts = nullptr;
    TREEfree(s->nodeTree, s->rootCutsDerived);
    s->nodeTree = nullptr;
    GUBfree(ctx->mipGubList);
    ctx->mipGubList = nullptr;
    linConsFree(s->masterRows);
    linConsFree(s->rootCuts);
    s->masterRows = s->rootCuts = nullptr;
    CUTSfreeKnapsackWork(ctx);
    for (double** array :
         {&s->incumbentX, &s->incumbentLambda, &s->incumbentC, &s->rootRelaxationX, &s->lowerBounds, &s->upperBounds})
        freeArray(array);
    if (s->debugLog) std::fclose(s->debugLog);
    // The context's pointer is cleared only if it still refers to this solver, so that another one
    // registered there is not lost.
    if (ctx->minlpSolver == s) ctx->minlpSolver = nullptr;
    *slot = nullptr;
    // Frees through the local copy, as the caller's slot has already been cleared.
    freeArray(&s);
}
