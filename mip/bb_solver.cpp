// The sequential branch and bound: BBcreate, BBrun and its node log.
//
// Each call of BBrun first tests the gap and the time limits, then runs the
// step of its state; steps 2 to 8 of one node follow one another directly,
// so that a selected node is processed to its end (or to a return) before a
// closed gap or a time limit is noticed.
#include "mip/bb_solver.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/memory.h"
#include "core/print.h"
#include "core/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"
#include "mip/branching.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/node_tree.h"
#include "mip/primal_heuristics.h"
#include "mip/strong_branching.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }
bool goodStatus(int rc) { return rc == 0 || (rc <= -100 && rc >= -199); }
bool infeasibleStatus(int rc) { return rc <= -200 && rc >= -299; }

// Node cut rounds stop after as many rounds as the root loop allows.
constexpr int32_t kMaxNodeCutRounds = 21;
// Diving runs at nodes whose count plus one is a multiple of this.
constexpr int32_t kDivingInterval = 1000;

struct SubsolveOut {
    int32_t iterations = 0;
    float evalSeconds = 0.0f;
};

int solveCurrent(BbSolver* bb, double* x, double* lambda, double* obj, double* c, SubsolveOut* r) {
    return NODEsolveRelaxation(bb->current, x, lambda, obj, c, nullptr, &r->iterations, &bb->lastAbsFeas,
                               &bb->lastRelFeas, &bb->lastAbsOpt, &bb->lastRelOpt, &r->evalSeconds);
}

// The solve of a relaxation that may bound or prune the node.
int solveCurrentRelaxation(BbSolver* bb, double* x, double* lambda, double* obj, double* c, SubsolveOut* r,
                           tarvex::RelaxationProof* proof) {
    return NODEsolveProvedRelaxation(bb->current, x, lambda, obj, c, &r->iterations, &bb->lastAbsFeas,
                                     &bb->lastRelFeas, &bb->lastAbsOpt, &bb->lastRelOpt, &r->evalSeconds, proof);
}

bool sharedSubproblem(const BbSolver* bb) { return bb->solver->activeSetNodeLps != 0; }

void releaseCurrent(BbSolver* bb) {
    if (bb->current && !sharedSubproblem(bb)) NODEfreeSubproblem(bb->current);
}

int finish(BbSolver* bb, int code) {
    bb->state = kBbFinished;
    return code;
}

int withIncumbent(const BbSolver* bb, int feasibleCode, int infeasibleCode) {
    return hasIncumbent(bb->solver) ? feasibleCode : infeasibleCode;
}

void timeNodeSolve(BbSolver* bb, int slot, bool start) { timeNodeSubproblem(bb->context, bb->mipDebug, slot, start); }

void propagate(BbSolver* bb) {
    if (NODEpropagateBound(bb->current)) recordBoundHistory(bb->solver);
}

void markLeaf(BbSolver* bb) {
    if (bb->context->options.mip_terminate == 2 && bb->leafNodeCount < 0)
        bb->leafNodeCount = getNodeCount(bb->solver);
}

// Integer variables to the middle of their bounds at the node, so that a
// node without a usable relaxation is still split.
void integersToMidpoints(BbSolver* bb, double* x) {
    const TX_context* ctx = bb->context;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerType(ctx->varTypes[j])) continue;
        const double lo = NODElowerBoundOnPath(bb->current, bb->lowerBounds, j);
        const double up = NODEupperBoundOnPath(bb->current, bb->upperBounds, j);
        x[j] = 0.5 * (lo + up);
    }
}

// A sub-solve whose method is not in this build ends the search: branching
// on it would explore the tree and report a feasible model as infeasible.
int methodNotBuilt(BbSolver* bb) {
    printMessage(bb->context, "ERROR: A node sub-problem needs a method that is not available in this build.\n");
    releaseCurrent(bb);
    return finish(bb, TX_RC_CALL_NOT_ALLOWED);
}

// The node's multipliers, objective and constraint values, kept across the
// sub-solves of a heuristic or of strong branching, which write the same
// arrays: the node's separation needs its own.
struct NodeOutputs {
    std::vector<double> lambda, c;
    double obj;
    NodeOutputs(const TX_context* ctx, const double* l, const double* o, const double* cv)
        : lambda(l, l + countOf(static_cast<int64_t>(ctx->app_n) + ctx->app_m)),
          c(cv, cv + countOf(ctx->app_m)),
          obj(*o) {}
    void restore(double* l, double* o, double* cv) const {
        std::copy(lambda.begin(), lambda.end(), l);
        std::copy(c.begin(), c.end(), cv);
        *o = obj;
    }
};

void incumbentOut(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    getIncumbent(bb->solver, obj, x, lambda, c);
}

// A sub-solve that neither settled the node nor proved it infeasible: out of
// memory, a stop by the user and a method not built end the search, a
// positive code is passed up, and anything else sends the node to branching
// (a relaxation's integers then at the middle of their bounds, given x).
int unsettledSolve(BbSolver* bb, int st, int32_t iinf, double f, double* x) {
    if (st == TX_RC_NO_MEMORY || st == TX_RC_USER_STOP) {
        NODEfreeSubproblem(bb->current);
        return finish(bb, st);
    }
    if (st == TX_RC_CALL_NOT_ALLOWED) return methodNotBuilt(bb);
    if (st > 0) return st;
    BBprintNodeLine(bb, iinf, st, f, kBbLinePlain);
    if (x) integersToMidpoints(bb, x);
    bb->state = kBbBranch;
    return 0;
}

// ---- steps ----

int selectNode(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    MinlpSolver* s = bb->solver;
    const OptionsBlock& o = bb->context->options;
    const int r = publishMipStats(s, bb->current);
    releaseCurrent(bb);
    if (r < 0) return finish(bb, r);
    const int32_t nodes = getNodeCount(s);
    if ((o.mip_maxnodes > 0 && nodes >= o.mip_maxnodes) || (bb->leafNodeCount > 0 && nodes >= 2 * bb->leafNodeCount))
        return finish(bb, withIncumbent(bb, TX_RC_NODELIMIT_FEAS, TX_RC_NODELIMIT_INFEAS));
    bb->current = TREEselectNode(bb->current, selectionCutoff(s), bb->tree);
    if (bb->mipDebug == 1) {
        mipDebugLog(s, "Selected the next node for MINLP BB to be (%p).\n", static_cast<void*>(bb->current));
        if (bb->current) NODEdump(bb->debugLog, bb->current, "Next selected node");
    }
    if (!bb->current) {
        if (bb->mipDebug == 1) mipDebugLog(s, "No more nodes in the tree, all done.\n");
        incumbentOut(bb, x, lambda, obj, c);
        return finish(bb, withIncumbent(bb, TX_RC_MIP_EXPLORED_FEAS, TX_RC_MIP_EXPLORED_INFEAS));
    }
    countNode(s);
    bb->roundingActive = 0;
    bb->sbActive = 0;
    bb->sbDone = 0;
    bb->lastIinf = -1;
    if (NODEheuristicStopTest(bb->context, bb->current) == 1) {
        NODEdetachSubproblem(bb->context, bb->current, bb->withPools);
        bb->state = kBbBranch;
    } else {
        bb->state = kBbBuildRelaxation;
    }
    return 0;
}

int buildRelaxation(BbSolver* bb) {
    TX_context* ctx = bb->context;
    MinlpSolver* s = bb->solver;
    const int rc = beginSubproblemSolve(s, "BB MINLP-R");
    if (rc < 0) return finish(bb, rc);
    if (sharedSubproblem(bb)) {
        NodeSubsolveRecord* record = nullptr;
        double *sx, *sl, *sc, *w1, *w2, *w3, *w4, *px, *pl;
        TX_context* shared = TREEgetSharedSubproblem(bb->tree, &record, &sx, &sl, &sc, &w1, &w2, &w3, &w4, &px, &pl);
        NODEadoptSubproblem(shared, record, sx, sl, sc, w1, w2, w3, w4, px, pl, bb->current);
        // The root's child keeps the root's requests for Gomory and
        // lift-and-project rows; a node's solve must not prepare them (they
        // would hold only under its bounds), as a node's own child does not.
        shared->gomoryRequest = 0;
        shared->liftProjectRequest = 0;
    }
    const int built = NODEinitAppRelaxation(ctx, bb->rootCuts, bb->lowerBounds, bb->upperBounds, bb->current,
                                            bb->withPools);
    bb->lastIinf = -1;
    if (built == TX_RC_INFEAS_CON_BOUNDS || built == TX_RC_INFEAS_VAR_BOUNDS) {
        markLeaf(bb);
        NODEsetBoundWorst(bb->current);
        propagate(bb);
        NODEsetStatus(kNodeInfeasible, bb->current, bb->withPools);
        BBprintNodeLine(bb, -1, built, 0.0, kBbLinePruned);
        bb->state = kBbSelect;
        return 0;
    }
    if (built < 0) {
        if (bb->mipDebug == 1) printMessage(ctx, "ERROR: NODEinitAppRelaxation failed.\n");
        return finish(bb, built);
    }
    timeNodeSolve(bb, kMipTimerRelaxedSubproblems, true);
    bb->state = kBbSolveRelaxation;
    return 0;
}

int solveRelaxation(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = bb->context;
    MinlpSolver* s = bb->solver;
    MinlpNode* node = bb->current;
    SubsolveOut r;
    tarvex::RelaxationProof proof = tarvex::RelaxationProof::kNone;
    int st = solveCurrentRelaxation(bb, x, lambda, obj, c, &r, &proof);
    double f = *obj;
    // The objective of the last solve that proved its optimum: cuts only
    // tighten the relaxation, so it bounds the node even when a later
    // round's solve proves nothing.
    double proven = proof == tarvex::RelaxationProof::kOptimal ? f : NAN;
    // Node cut rounds: while the objective moves by at least 1, and none
    // past the time limit. The node is then judged by the status of the last
    // solve of the rounds.
    if (ctx->options.mip_cutting_plane == 2 && proof == tarvex::RelaxationProof::kOptimal &&
        std::trunc(std::fabs(f)) != 0.0) {
        for (int32_t round = 0; round < kMaxNodeCutRounds; ++round) {
            if (mipTimeLimitReached(ctx)) break;
            const double previous = f;
            MipCutPool* pool = NODEgetCutPool(node);
            CUTSseparate(ctx, node->context, NODEisRoot(node), pool, x, lambda, nullptr, 0);
            NODEsetInheritedCutCount(node, poolNumGlobalCuts(pool));
            NODEsetGeneratedCutCount(node, poolNumCuts(pool));
            NODEsetGeneratedLocalCutCount(node, poolNumLocalCuts(pool));
            if (mipTimeLimitReached(ctx)) break;
            const int built =
                NODEinitAppRelaxation(ctx, bb->rootCuts, bb->lowerBounds, bb->upperBounds, node, bb->withPools);
            if (built < 0) break;
            SubsolveOut more;
            st = solveCurrentRelaxation(bb, x, lambda, obj, c, &more, &proof);
            r.iterations += more.iterations;
            r.evalSeconds += more.evalSeconds;
            f = *obj;
            if (proof == tarvex::RelaxationProof::kOptimal) proven = f;
            if (proof != tarvex::RelaxationProof::kOptimal || std::trunc(previous - f) == 0.0) break;
        }
    }
    recordSubproblemResult(st, s, node, f, r.evalSeconds, r.iterations);
    NODEsetInheritedCutCount(node, poolNumCuts(NODEgetInheritedCutPool(node)));
    if (!NODEisRoot(node)) NODEreleaseInheritedCutPool(node);
    if (st <= 0) timeNodeSolve(bb, kMipTimerRelaxedSubproblems, false);
    bb->lastStatus = st;
    if (proof == tarvex::RelaxationProof::kNone && !std::isnan(proven)) {
        NODEsetBound(node, proven);
        propagate(bb);
    }
    // Only a proof prunes or bounds the node (treesearch/subsolve.h); a
    // relaxation that proved nothing, twice, is branched.
    if (proof == tarvex::RelaxationProof::kNone && (infeasibleStatus(st) || goodStatus(st))) {
        if (infeasibleStatus(st)) markLeaf(bb);
        BBprintNodeLine(bb, -1, st, f, kBbLinePlain);
        integersToMidpoints(bb, x);
        bb->state = kBbBranch;
        return 0;
    }
    if (proof == tarvex::RelaxationProof::kInfeasible) {
        markLeaf(bb);
        NODEsetBoundWorst(node);
        propagate(bb);
        NODEsetStatus(kNodeInfeasible, node, bb->withPools);
        BBprintNodeLine(bb, -1, st, f, kBbLinePruned);
        bb->state = kBbSelect;
        return 0;
    }
    if (proof == tarvex::RelaxationProof::kOptimal) {
        NODEstoreSolution(f, x, node);
        NODEsetBound(node, f);
        propagate(bb);
        if (bb->pseudoCosts) PCupdateFromNode(ctx, node, bb->pseudoCosts);
        if (improvesIncumbent(s, f)) {
            bb->state = kBbIntegrality;
            return 0;
        }
        NODEsetStatus(kNodeBoundNotGoodEnough, node, bb->withPools);
        BBprintNodeLine(bb, -1, st, f, kBbLinePruned);
        bb->state = kBbSelect;
        return 0;
    }
    return unsettledSolve(bb, st, -1, f, x);
}

int integrality(BbSolver* bb, const double* x, double* obj) {
    TX_context* ctx = bb->context;
    MinlpSolver* s = bb->solver;
    bb->lastIinf = countIntInfeasibilities(ctx, x);
    if (bb->lastIinf != 0) {
        BBprintNodeLine(bb, bb->lastIinf, bb->lastStatus, *obj, kBbLinePlain);
        bb->state = kBbHeuristics;
        return 0;
    }
    markLeaf(bb);
    std::vector<int32_t> values(countOf(ctx->app_n));
    fixIntegersFromPoint(ctx, x, values.data());
    const int rc = beginSubproblemSolve(s, "BB MINLP(y_k)");
    if (rc < 0) return finish(bb, rc);
    const int built =
        NODEinitAppFixedInt(ctx, bb->rootCuts, bb->lowerBounds, bb->upperBounds, values.data(), bb->current);
    if (built < 0) {
        releaseCurrent(bb);
        NODEsetStatus(kNodeSubproblemError, bb->current, bb->withPools);
        if (bb->mipDebug == 1) printMessage(ctx, "ERROR: NODEinitAppFixedInt failed.\n");
        return finish(bb, built);
    }
    timeNodeSolve(bb, kMipTimerFixedIntSubproblems, true);
    bb->state = kBbFixedIntSolve;
    return 0;
}

int fixedIntSolve(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    MinlpSolver* s = bb->solver;
    MinlpNode* node = bb->current;
    SubsolveOut r;
    const int st = solveCurrent(bb, x, lambda, obj, c, &r);
    const double f = *obj;
    if (!NODEisRoot(node)) NODEreleaseInheritedCutPool(node);
    recordSubproblemResult(st, s, node, f, r.evalSeconds, r.iterations);
    if (st <= 0) timeNodeSolve(bb, kMipTimerFixedIntSubproblems, false);
    if (infeasibleStatus(st)) {
        BBprintNodeLine(bb, -1, st, f, kBbLinePlain);
        bb->state = kBbBranch;
        return 0;
    }
    if (goodStatus(st)) {
        NODEstoreSolution(f, x, node);
        NODEsetBound(node, f);
        propagate(bb);
        updateIncumbent(s, f, x, lambda, c, bb->lastAbsFeas, bb->lastRelFeas, bb->lastAbsOpt, bb->lastRelOpt);
        BBprintNodeLine(bb, bb->lastIinf, st, f, kBbLineFeasible);
        if (NODEisRoot(node)) {
            const int pr = publishMipStats(s, node);
            releaseCurrent(bb);
            return finish(bb, pr < 0 ? pr : 0);
        }
        NODEsetStatus(kNodeIntegerFeasible, node, bb->withPools);
        if (bb->context->options.mip_terminate == 1) {
            const int pr = publishMipStats(s, node);
            releaseCurrent(bb);
            return finish(bb, pr < 0 ? pr : TX_RC_MIP_FIRST_FEAS);
        }
        bb->state = kBbSeparate;
        return 0;
    }
    return unsettledSolve(bb, st, bb->lastIinf, f, nullptr);
}

void printRoundingLine(MinlpSolver* s, MinlpNodeTree* tree, double objective) {
    TX_context* ctx = s->context;
    const int outlevel = ctx->options.mip_outlevel;
    const int32_t nodes = getNodeCount(s);
    const int32_t active = TREEnumActive(tree);
    if (outlevel == 1)
        printMessage(ctx, "* %6d  %6d  %6s  %14s  r  %14s  %14.6e\n", nodes, active, "", "", "", objective);
    else
        printMessage(ctx, "* %6d  %6d  %6s  %10s  r  %10s  %10.2e  %10.3f\n", nodes, active, "", "", "", objective,
                     static_cast<double>(elapsedTime(ctx->timers, kTimerMipSolve)));
}

int nodeHeuristics(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = bb->context;
    const OptionsBlock& o = ctx->options;
    MinlpSolver* s = bb->solver;
    if (o.mip_heuristic_diving > 0 && !hasIncumbent(s) && (getNodeCount(s) + 1) % kDivingInterval == 0) {
        PointErrors e{};
        float evalSeconds = 0.0f;
        const size_t n = countOf(ctx->app_n), m = countOf(ctx->app_m);
        std::vector<double> dx(n), dl(n + m), dc(m);
        double dObj = 0.0;
        if (NODErunDiving(ctx, bb->current, dx.data(), dl.data(), &dObj, dc.data(), &e.absFeas, &e.relFeas,
                          &e.absOpt, &e.relOpt, &evalSeconds) == 1) {
            updateIncumbent(s, dObj, dx.data(), dl.data(), dc.data(), e.absFeas, e.relFeas, e.absOpt, e.relOpt);
            if (o.mip_terminate == 1) {
                const int pr = publishMipStats(s, bb->current);
                releaseCurrent(bb);
                getIncumbent(s, obj, x, lambda, c);
                return finish(bb, pr < 0 ? pr : TX_RC_MIP_FIRST_FEAS);
            }
        }
    }
    if (o.mip_rounding != 0) {
        const NodeRounding rounding{s, bb->rounding, bb->current, bb->rootCuts, bb->tree, &bb->roundingActive};
        if (roundNode(rounding, x, lambda, obj, c)) return finish(bb, TX_RC_MIP_FIRST_FEAS);
    }
    bb->state = kBbBranch;
    return 0;
}

int branch(BbSolver* bb, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = bb->context;
    const OptionsBlock& o = ctx->options;
    MinlpNode* node = bb->current;
    const bool strong = bb->strongBranching && bb->pseudoCosts &&
                        (o.mip_branchrule == 3 || (o.mip_branchrule == 2 && o.mip_pseudoinit == 2)) &&
                        node->level <= o.mip_strong_level;
    if (strong) {
        TimerBlock* timers = ctx->timers;
        if (timers) startTimer(timers, kMipTimerStrongBranching);
        int setUp = 1;
        if (bb->sbActive == 0) {
            setUp = SBsetup(bb->pseudoCosts, node, bb->strongBranching);
            if (setUp == 0) {
                bb->sbActive = 0;
                bb->sbDone = 1;
            } else {
                bb->sbActive = 1;
                bb->sbDone = 0;
                const NodeOutputs saved(ctx, lambda, obj, c);
                while (SBstep(bb->strongBranching, bb->solver, bb->pseudoCosts, node, bb->rootCuts, x, lambda, obj,
                              c) >= 0) {
                }
                saved.restore(lambda, obj, c);
                bb->sbActive = 0;
                bb->sbDone = 1;
            }
        }
        if (setUp) SBrestorePoint(bb->strongBranching, x);
        if (setUp && SBnodeInfeasible(bb->strongBranching)) {
            NODEsetBoundWorst(node);
            propagate(bb);
            NODEsetStatus(kNodeInfeasible, node, bb->withPools);
            BBprintNodeLine(bb, -1, TX_RC_LOCALLY_INFEASIBLE, *obj, kBbLinePruned);
            bb->state = kBbSelect;
        } else if (setUp && SBboundsChanged(bb->strongBranching)) {
            // Solved again with the tightened bounds before it is split.
            TREEpushActive(node, bb->tree);
            bb->state = kBbSelect;
        } else {
            NODEsetStatus(kNodeBranched, node, bb->withPools);
            BRANCHnode(bb->solver, x, node);
            bb->state = kBbSeparate;
        }
        if (timers) stopTimer(timers, kMipTimerStrongBranching);
        return 0;
    }
    NODEsetStatus(kNodeBranched, node, bb->withPools);
    BRANCHnode(bb->solver, x, node);
    bb->state = kBbSeparate;
    return 0;
}

void separate(BbSolver* bb, const double* x, const double* lambda) {
    MinlpNode* node = bb->current;
    if (node->context) {
        MipCutPool* pool = NODEgetCutPool(node);
        CUTSseparate(bb->context, node->context, NODEisRoot(node), pool, x, lambda, nullptr, 0);
        if (node->parent) {
            NODEsetGeneratedCutCount(node, poolNumCuts(pool));
            NODEsetGeneratedLocalCutCount(node, poolNumLocalCuts(pool));
        }
    }
    bb->state = kBbSelect;
}

// The gap and time tests that run on every entry and before each selection.
// 1 when the run ends (with *code).
bool stopTests(BbSolver* bb, double* x, double* lambda, double* obj, double* c, int* code) {
    TX_context* ctx = bb->context;
    const OptionsBlock& o = ctx->options;
    MinlpSolver* s = bb->solver;
    if (mipGapClosed(s)) {
        const int pr = publishMipStats(s, bb->current);
        releaseCurrent(bb);
        if (bb->mipDebug == 1) mipDebugLog(s, "Stopping because optimality gap is small enough.\n");
        if (o.mip_outlevel != 0 && o.mip_outinterval > 0 && getNodeCount(s) % o.mip_outinterval != 0)
            BBprintNodeLine(bb, bb->lastIinf, 0, *obj, kBbLineClosing);
        getIncumbent(s, obj, x, lambda, c);
        *code = finish(bb, pr < 0 ? pr : 0);
        return true;
    }
    if (mipTimeLimitReached(ctx)) {
        releaseCurrent(bb);
        *code = finish(bb, withIncumbent(bb, TX_RC_TIMELIMIT_FEAS, TX_RC_TIMELIMIT_INFEAS));
        return true;
    }
    return false;
}

}  // namespace

void timeNodeSubproblem(TX_context* ctx, int32_t mipDebug, int slot, bool start) {
    TimerBlock* t = ctx->timers;
    if (mipDebug != 1 || !t) return;
    if (start) {
        startTimer(t, kMipTimerNodeSubproblems);
        startTimer(t, slot);
    } else {
        stopTimer(t, slot);
        stopTimer(t, kMipTimerNodeSubproblems);
    }
}

bool mipGapClosed(const MinlpSolver* s) {
    const OptionsBlock& o = s->context->options;
    double incumbent = 0.0;
    if (!getIncumbent(s, &incumbent, nullptr, nullptr, nullptr)) return false;
    const double g = getAbsGap(s);
    return g <= o.mip_opt_gap_abs || g / std::fmax(1.0, std::fabs(incumbent)) <= o.mip_opt_gap_rel;
}

bool roundNode(const NodeRounding& r, double* x, double* lambda, double* obj, double* c) {
    MinlpSolver* s = r.solver;
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    TimerBlock* timers = ctx->timers;
    if (!*r.active) {
        if (timers) startTimer(timers, kMipTimerRounding);
        ROUNDsave(x, r.heuristic);
        *r.active = 1;
    }
    PointErrors e{};
    const NodeOutputs saved(ctx, lambda, obj, c);
    const int run = ROUNDrun(r.heuristic, s, r.node, r.rootCuts, x, lambda, obj, c, &e);
    *r.active = 0;
    if (run == 0) {
        if (improvesIncumbent(s, *obj) && o.mip_outlevel != 0) printRoundingLine(s, r.tree, *obj);
        updateIncumbent(s, *obj, x, lambda, c, e.absFeas, e.relFeas, e.absOpt, e.relOpt);
        if (o.mip_terminate == 1) {
            if (timers) stopTimer(timers, kMipTimerRounding);
            return true;
        }
    }
    ROUNDrestore(r.heuristic, x);
    saved.restore(lambda, obj, c);
    if (timers) stopTimer(timers, kMipTimerRounding);
    return false;
}

NodeLineFields nodeLineFields(MinlpSolver* s, MinlpNodeTree* tree) {
    TX_context* ctx = s->context;
    const int outlevel = ctx->options.mip_outlevel;
    NodeLineFields p{};
    std::snprintf(p.na, sizeof p.na, "%6d  %6d", getNodeCount(s), TREEnumActive(tree));
    p.sp = outlevel == 1 ? "         " : "     ";
    if (outlevel != 1)
        std::snprintf(p.tm, sizeof p.tm, "%10.3f", static_cast<double>(elapsedTime(ctx->timers, kTimerMipSolve)));
    p.bound = rootBound(s);
    p.hasIncumbent = getIncumbent(s, &p.incumbent, nullptr, nullptr, nullptr) != 0;
    if (outlevel == 1) {
        if (p.hasIncumbent)
            std::snprintf(p.bd, sizeof p.bd, "%14.6e  %14.6e", p.bound, p.incumbent);
        else
            std::snprintf(p.bd, sizeof p.bd, "%14.6e                ", p.bound);
    } else {
        if (p.hasIncumbent)
            std::snprintf(p.bd, sizeof p.bd, "%10.2e  %10.2e ", p.bound, p.incumbent);
        else
            std::snprintf(p.bd, sizeof p.bd, "%10.2e             ", p.bound);
    }
    return p;
}

void printNegativeGapWarning(MinlpSolver* s, const NodeLineFields& p) {
    if (!p.hasIncumbent) return;
    const TX_context* ctx = s->context;
    const double gap = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE ? p.bound - p.incumbent : p.incumbent - p.bound;
    if (gap < -ctx->options.mip_opt_gap_abs) printNodeLogText(s, "  WARNING -- optimality gap is negative\n");
}

BbSolver* BBcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, MinlpSolver* solver, MinlpNodeTree* tree,
                   PseudoCostTable* pseudoCosts, LinConsStore* rootCuts, double* lowerBounds, double* upperBounds) {
    BbSolver* bb = nullptr;
    resizeByteArray(ctx, &bb, sizeof(BbSolver));
    bb->context = ctx;
    bb->solver = solver;
    bb->mipDebug = mipDebug;
    bb->debugLog = debugLog;
    bb->tree = tree;
    bb->pseudoCosts = pseudoCosts;
    bb->rootCuts = rootCuts;
    bb->lowerBounds = lowerBounds;
    bb->upperBounds = upperBounds;
    bb->state = kBbNotStarted;
    bb->lastIinf = -1;
    bb->withPools = solver->rootCutsDerived;
    bb->leafNodeCount = -1;
    // Reachable from the solver before the next allocation, so that running
    // out of memory leaves nothing behind.
    solver->bb = bb;
    ROUNDcreate(ctx, mipDebug, debugLog, &bb->rounding);
    const int rule = ctx->options.mip_branchrule;
    if (rule == 2 || rule == 3) SBcreate(ctx, mipDebug, debugLog, &bb->strongBranching);
    return bb;
}

void BBfree(BbSolver** slot) {
    BbSolver* bb = *slot;
    if (!bb) return;
    ROUNDfree(bb->rounding);
    SBfree(bb->strongBranching);
    if (bb->context->options.mip_knapsack == 2) CUTSfreeKnapsackWork(bb->context);
    *slot = nullptr;
    freeArray(&bb);
}

int BBrun(BbSolver* bb, double* x, double* lambda, int /*evalStatus*/, double* obj, double* c, double* /*objGrad*/,
          double* /*jac*/, double* /*hess*/, double* /*hessVector*/, void* /*userParams*/) {
    if (bb->state == kBbFinished) return TX_RC_INTERNAL_ERROR;
    if (bb->state == kBbNotStarted) {
        bb->current = TREEselectNode(nullptr, selectionCutoff(bb->solver), bb->tree);
        bb->roundingActive = 0;
        bb->sbActive = 0;
        bb->state = bb->current ? kBbBranch : kBbSelect;
    }
    int code = 0;
    if (stopTests(bb, x, lambda, obj, c, &code)) return code;
    for (;;) {
        int rc = 0;
        switch (bb->state) {
            case kBbSelect:
                rc = selectNode(bb, x, lambda, obj, c);
                break;
            case kBbBuildRelaxation: rc = buildRelaxation(bb); break;
            case kBbSolveRelaxation: rc = solveRelaxation(bb, x, lambda, obj, c); break;
            case kBbIntegrality: rc = integrality(bb, x, obj); break;
            case kBbFixedIntSolve: rc = fixedIntSolve(bb, x, lambda, obj, c); break;
            case kBbHeuristics: rc = nodeHeuristics(bb, x, lambda, obj, c); break;
            case kBbBranch: rc = branch(bb, x, lambda, obj, c); break;
            case kBbSeparate: separate(bb, x, lambda); break;
            default: return finish(bb, TX_RC_INTERNAL_ERROR);
        }
        if (rc != 0 || bb->state == kBbFinished) return rc;
        // A step that goes back to selection meets the gap and time tests
        // first.
        if (bb->state == kBbSelect && stopTests(bb, x, lambda, obj, c, &code)) return code;
    }
}

void BBprintNodeLine(BbSolver* bb, int32_t iinf, int status, double objective, int kind) {
    TX_context* ctx = bb->context;
    const OptionsBlock& o = ctx->options;
    MinlpSolver* s = bb->solver;
    const int outlevel = o.mip_outlevel;
    if (outlevel == 0) return;
    const int32_t nodes = getNodeCount(s);
    const int32_t interval = o.mip_outinterval > 0 ? o.mip_outinterval : 1;
    if (nodes % interval != 0 && iinf != 0 && kind != kBbLineClosing) return;
    const NodeLineFields p = nodeLineFields(s, bb->tree);
    const char* na = p.na;
    const char* sp = p.sp;
    const char* tm = p.tm;
    const char* bd = p.bd;
    const char* mk = kind == kBbLinePlain || kind == kBbLineClosing ? "  "
                     : kind == kBbLinePruned                        ? "pr"
                     : kind == kBbLineFeasible                      ? " f"
                                                                    : "??";
    char line[320];
    if (goodStatus(status) && iinf >= 0) {
        const char mark = iinf == 0 ? '*' : ' ';
        if (outlevel == 1)
            std::snprintf(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", mark, na, iinf, objective, mk, bd);
        else
            std::snprintf(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %s\n", mark, na, iinf, objective, mk, bd, tm);
    } else if (goodStatus(status)) {
        if (outlevel == 1)
            std::snprintf(line, sizeof line, "%c %s          %14.6e %s  %s\n", ' ', na, objective, mk, bd);
        else
            std::snprintf(line, sizeof line, "%c %s          %10.2e %s  %s %s\n", ' ', na, objective, mk, bd, tm);
    } else if (infeasibleStatus(status)) {
        std::snprintf(line, sizeof line, "  %s %s   INFEASIBLE  %s  %s %s\n", na, sp, mk, bd, tm);
    } else if (status == TX_RC_UNBOUNDED) {
        std::snprintf(line, sizeof line, "  %s %s    UNBOUNDED  %s  %s %s\n", na, sp, mk, bd, tm);
    } else if (status == -999) {
        std::snprintf(line, sizeof line, "  %s %s  NORELAX %3d %s  %s %s\n", na, sp, status, mk, bd, tm);
    } else {
        std::snprintf(line, sizeof line, "  %s %s   FAILED %3d %s  %s %s\n", na, sp, status, mk, bd, tm);
    }
    printNodeLogText(s, line);
    printNegativeGapWarning(s, p);
}
