// The hybrid Quesada-Grossman method: HQGcreate, HQGrun, the master's rows
// and the node log.
//
// Each call of HQGrun outside the root linearisation first tests the gap and
// the time limits, then runs its state; the states of one node (4 to 15)
// follow one another directly.
#include "mip/hqg_solver.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/memory.h"
#include "core/print.h"
#include "core/timers.h"
#include "cuts/lincons_store.h"
#include "cuts/separation.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "mip/bb_solver.h"
#include "mip/branching.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/node_tree.h"
#include "mip/primal_heuristics.h"

namespace {

// Runs a branch and bound as a state machine around one master LP that all nodes share and that
// only gains rows once built. A node's master solution goes to rounding and branching when it is
// fractional; when it is integer, the nonlinear problem is solved with those integers fixed, or a
// feasibility problem if that one is infeasible. The point found there is linearised into new
// master rows, and the node may be queued again to be solved against them. The place in this cycle
// is kept in the record, while points, multipliers and derivatives pass from state to state in the
// caller's arrays.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Codes from -100 to -199 count as usable solutions alongside 0. Anything outside this band and
// the infeasible one below is a failure, an unbounded problem or, when positive, a code for the
// caller.
bool goodStatus(int rc) { return rc == 0 || (rc <= -100 && rc >= -199); }
bool infeasibleStatus(int rc) { return rc <= -200 && rc >= -299; }
// Both types are treated as linear: such constraints enter the master once, when it is built, and
// are skipped by the later linearisations.
bool linearType(int32_t type) { return type == -1 || type == 1; }

// The rows of one kind for the master, gathered before one append.
struct Rows {
    std::vector<double> lo, up, values;
    std::vector<int32_t> rowNumbers, cols;
    void add(double lower, double upper) {
        lo.push_back(lower);
        up.push_back(upper);
    }
    // Belongs to the row added last, so add must come first; with no row yet the row number would
    // be -1. Numbers count from 0 within this batch.
    void term(int32_t col, double value) {
        rowNumbers.push_back(static_cast<int32_t>(lo.size()) - 1);
        cols.push_back(col);
        values.push_back(value);
    }
    void appendTo(LinConsStore* master) const {
        if (lo.empty()) return;
        linConsAppend(static_cast<int32_t>(lo.size()), lo.data(), up.data(), static_cast<int64_t>(values.size()),
                      rowNumbers.data(), cols.data(), values.data(), master);
    }
};

// The Jacobian non-zeros of each constraint, in non-zero order.
std::vector<std::vector<int64_t>> nonzerosByRow(const TX_context* ctx) {
    // One pass over the non-zeros serves all rows, where searching the Jacobian for each
    // constraint would cost a full pass per row.
    std::vector<std::vector<int64_t>> rows(countOf(ctx->app_m));
    for (int64_t k = 0; k < ctx->app_nnzJ; ++k) rows[countOf(ctx->jacIndexCons[k])].push_back(k);
    return rows;
}

// The objective row z >= f + g (y - x) (<= when maximising) over column n.
void addObjectiveRow(const TX_context* ctx, const double* x, double f, const double* objGrad, Rows* rows) {
    // The row is stored as g y - z <= g x - f. For f = x^2 at x = 3, a = -9 + 6 * 3 = 9, so 6y - z
    // <= 9, which gives z >= 9 at y = 3. For a linear objective a does not depend on x.
    double a = -f;
    for (int32_t j = 0; j < ctx->app_n; ++j) a += objGrad[j] * x[j];
    if (ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE)
        rows->add(a, DBL_MAX);
    else
        rows->add(-DBL_MAX, a);
    for (int32_t j = 0; j < ctx->app_n; ++j)
        if (objGrad[j] != 0.0) rows->term(j, objGrad[j]);
    // z is the extra column after the application's variables, which is why the master has n + 1
    // columns.
    rows->term(ctx->app_n, -1.0);
}

// lo - c + J x <= J y <= up - c + J x for constraint k.
void addConstraintRow(const TX_context* ctx, int32_t k, const std::vector<int64_t>& nonzeros, const double* x,
                      const double* c, const double* jac, Rows* rows) {
    const double range = ctx->options.bndrange;
    double jx = 0.0;
    for (const int64_t p : nonzeros) jx += jac[p] * x[ctx->jacIndexVars[p]];
    const double lo = ctx->app_cLoBnds[k];
    const double up = ctx->app_cUpBnds[k];
    // Infinite sides become DBL_MAX and are not shifted. For x^2 <= 4 at x = 3, c = 9, J = 6 and
    // jx = 18, so the row is 6y <= 4 - 9 + 18 = 13: it cuts off y = 3 but keeps y = 2.
    rows->add(lo > -range ? lo - c[k] + jx : -DBL_MAX, up < range ? up - c[k] + jx : DBL_MAX);
    for (const int64_t p : nonzeros) rows->term(ctx->jacIndexVars[p], jac[p]);
}

// Terminal: HQGrun answers a call made after this with an internal error. Returning the code lets
// a state end the run and report in one statement.
int finish(HqgSolver* h, int code) {
    h->state = kHqgFinished;
    return code;
}

int withIncumbent(const HqgSolver* h, int feasibleCode, int infeasibleCode) {
    return hasIncumbent(h->solver) ? feasibleCode : infeasibleCode;
}

// In this mode the nodes take turns with a single subproblem kept by the tree, so releaseCurrent
// must not free it with the node.
bool sharedSubproblem(const HqgSolver* h) { return h->solver->activeSetNodeLps != 0; }

void releaseCurrent(HqgSolver* h) {
    if (h->current && !sharedSubproblem(h)) NODEfreeSubproblem(h->current);
}

void timeNodeSolve(HqgSolver* h, int slot, bool start) { timeNodeSubproblem(h->context, h->mipDebug, slot, start); }

// Call this after the node's own bound has been set; the history gets an entry only when the
// propagation reports a change.
void propagate(HqgSolver* h) {
    if (NODEpropagateBound(h->current)) recordBoundHistory(h->solver);
}

void dumpMaster(const HqgSolver* h, const char* title) {
    if (h->mipDebug == 1 && h->debugLog) linConsDump(h->debugLog, h->master, title);
}

struct Arrays {
    double* x;
    double* lambda;
    double* obj;
    double* c;
    double* objGrad;
    double* jac;
    double* hess;
    double* hessVector;
};

// Values (derivatives false) or first derivatives at x; 0, else the run ends
// with -502 or the context's code after `failure`.
int evaluate(HqgSolver* h, const Arrays& a, bool derivatives, const char* failure) {
    // The state that calls this sets its successor first, because a failure here overwrites the
    // state with finished.
    TX_context* ctx = h->context;
    const int rc = derivatives ? evalFirstDerivs(ctx, a.x, a.lambda, a.obj, a.c, a.objGrad, a.jac, a.hess,
                                                 a.hessVector, nullptr, nullptr, nullptr, ctx->ownerLink)
                               : callbackForFC(ctx, a.x, a.lambda, a.obj, a.c, nullptr, nullptr, nullptr, nullptr,
                                               ctx->ownerLink);
    if (rc >= 0) return 0;
    printMessage(ctx, "%s", failure);
    return finish(h, rc == TX_RC_EVAL_ERROR ? TX_RC_EVAL_ERROR : ctx->work.returnCode);
}

int solveCurrent(HqgSolver* h, const Arrays& a, int32_t* iterations, float* evalSeconds) {
    return NODEsolveRelaxation(h->current, a.x, a.lambda, a.obj, a.c, nullptr, iterations, &h->lastAbsFeas,
                               &h->lastRelFeas, &h->lastAbsOpt, &h->lastRelOpt, evalSeconds);
}

// The master's solve, which may bound or prune the node.
int solveMasterRelaxation(HqgSolver* h, const Arrays& a, int32_t* iterations, float* evalSeconds,
                          tarvex::RelaxationProof* proof) {
    return NODEsolveProvedRelaxation(h->current, a.x, a.lambda, a.obj, a.c, iterations, &h->lastAbsFeas,
                                     &h->lastRelFeas, &h->lastAbsOpt, &h->lastRelOpt, evalSeconds, proof);
}

// -503 and -504 end the search, a positive code is passed up; 1 for the
// rest, which the caller settles.
int hardFailure(HqgSolver* h, int st) {
    if (st == TX_RC_NO_MEMORY || st == TX_RC_USER_STOP) {
        NODEfreeSubproblem(h->current);
        return finish(h, st);
    }
    // A positive code goes back with the state untouched, so the next HQGrun call enters the same
    // solve state again.
    return st > 0 ? st : 1;
}

// The worst bound goes in before it is propagated, so that the tree's bound no longer counts this
// node. The -1 in the log line means that no integer infeasibilities were counted.
void infeasibleNode(HqgSolver* h, int st, double f) {
    NODEsetBoundWorst(h->current);
    propagate(h);
    NODEsetStatus(kNodeInfeasible, h->current, h->withPools);
    HQGprintNodeLine(h, -1, st, f, kHqgLinePruned);
}

// Used when a solve gave neither a usable point nor a proof: the node is split rather than
// dropped, since nothing shows its region to be empty. The step number only tells the log which
// solve it was.
void toBranching(HqgSolver* h, int32_t iinf, int st, double f, int step) {
    NODEsetStatus(kNodeBranched, h->current, h->withPools);
    HQGprintNodeLine(h, iinf, st, f, kHqgLinePlain);
    if (h->mipDebug == 1) mipDebugLog(h->solver, "%d. NODEsolveRelaxation returned rc=%d\n", step, st);
    h->state = kHqgBranch;
}

// ---- states ----

int start(HqgSolver* h, const Arrays& a) {
    // Needs a solved root, whose stored point and objective are loaded here. objGrad and jac are
    // read as the caller passed them, before any evaluation, so their linear entries must already
    // be filled in.
    TX_context* ctx = h->context;
    MinlpNode* root = TREEgetRoot(h->tree);
    *a.obj = NODEgetSolutionObj(root);
    NODEgetStoredX(root, a.x);
    HQGbuildInitialMaster(h, a.x, *a.obj, a.objGrad, a.jac);
    h->roundingActive = 0;
    // A fully linear problem is already exact in the initial master, so the root linearisation is
    // skipped.
    if (ctx->isLP || isLinearProblem(h->solver)) {
        h->state = kHqgSelect;
        return 0;
    }
    h->state = kHqgRootValues;
    return evaluate(h, a, false, "*** Error evaluating functions.\n");
}

int selectNode(HqgSolver* h, const Arrays& a) {
    MinlpSolver* s = h->solver;
    const OptionsBlock& o = h->context->options;
    // On the first pass nothing has been selected yet, so the root stands in as the current node
    // for the statistics and the selection.
    if (getNodeCount(s) == 1 && !h->current) h->current = TREEgetRoot(h->tree);
    const int r = publishMipStats(s, h->current);
    // Comes after the statistics, which still take the current node, and before the test of r, so
    // that the subproblem is released even when the run ends here.
    releaseCurrent(h);
    if (r < 0) return finish(h, r);
    // Tested before the next node is counted: with a limit of 5 the run ends once the count has
    // reached 5, and a limit of 0 means none.
    if (o.mip_maxnodes > 0 && getNodeCount(s) >= o.mip_maxnodes)
        return finish(h, withIncumbent(h, TX_RC_NODELIMIT_FEAS, TX_RC_NODELIMIT_INFEAS));
    h->current = TREEselectNode(h->current, selectionCutoff(s), h->tree);
    if (h->mipDebug == 1) {
        mipDebugLog(s, "Selected the next node for MINLP HQG to be (%p).\n", static_cast<void*>(h->current));
        if (h->current) NODEdump(h->debugLog, h->current, "Next selected node");
    }
    if (!h->current) {
        if (h->mipDebug == 1) mipDebugLog(s, "No more nodes in the tree, all done.\n");
        // The caller's arrays still hold the last subproblem's point, so the incumbent is copied
        // over them before the run ends.
        getIncumbent(s, a.obj, a.x, a.lambda, a.c);
        return finish(h, withIncumbent(h, TX_RC_MIP_EXPLORED_FEAS, TX_RC_MIP_EXPLORED_INFEAS));
    }
    countNode(s);
    h->state = kHqgBuildMaster;
    return 0;
}

int buildMaster(HqgSolver* h) {
    TX_context* ctx = h->context;
    const int rc = beginSubproblemSolve(h->solver, "HQG Master-R");
    if (rc < 0) return finish(h, rc);
    // The node borrows the tree's one subproblem with its work arrays before the relaxation is
    // built into it.
    if (sharedSubproblem(h)) {
        NodeSubsolveRecord* record = nullptr;
        double *sx, *sl, *sc, *w1, *w2, *w3, *w4, *px, *pl;
        TX_context* shared = TREEgetSharedSubproblem(h->tree, &record, &sx, &sl, &sc, &w1, &w2, &w3, &w4, &px, &pl);
        NODEadoptSubproblem(shared, record, sx, sl, sc, w1, w2, w3, w4, px, pl, h->current);
    }
    const int built =
        NODEinitHQGRelaxation(ctx, h->master, h->rootCuts, h->lowerBounds, h->upperBounds, h->current);
    // Forgets the previous node's count, so that lines printed before this node's integrality test
    // do not show it.
    h->lastIinf = -1;
    // Crossed bounds settle the node without a solve. Any other negative code is an error and ends
    // the whole run.
    if (built == TX_RC_INFEAS_CON_BOUNDS || built == TX_RC_INFEAS_VAR_BOUNDS) {
        infeasibleNode(h, built, 0.0);
        h->state = kHqgSelect;
        return 0;
    }
    if (built < 0) {
        if (h->mipDebug == 1) printMessage(ctx, "ERROR: NODEinitHQGRelaxation failed.\n");
        return finish(h, built);
    }
    // The timer starts only once the subproblem is built, and solveMaster stops it.
    timeNodeSolve(h, kMipTimerHqgMaster, true);
    h->state = kHqgSolveMaster;
    return 0;
}

int solveMaster(HqgSolver* h, const Arrays& a) {
    MinlpSolver* s = h->solver;
    int32_t iterations = 0;
    float evalSeconds = 0.0f;
    tarvex::RelaxationProof proof = tarvex::RelaxationProof::kNone;
    const int st = solveMasterRelaxation(h, a, &iterations, &evalSeconds, &proof);
    const double f = *a.obj;
    h->masterObjective = f;
    recordSubproblemResult(st, s, h->current, f, evalSeconds, iterations);
    // A positive code means that the solve will be entered again, so the clock keeps running until
    // it ends.
    if (st <= 0) timeNodeSolve(h, kMipTimerHqgMaster, false);
    // Only a proof prunes or bounds the node (treesearch/subsolve.h).
    if (proof == tarvex::RelaxationProof::kInfeasible) {
        infeasibleNode(h, st, f);
        h->state = kHqgSelect;
        return 0;
    }
    // Without a proof of optimality f must not become the node's bound, as it could prune a region
    // that still holds better points. The node is branched instead, unless the code is one the
    // caller has to see.
    if (proof != tarvex::RelaxationProof::kOptimal) {
        if (const int hard = hardFailure(h, st); hard != 1) return hard;
        toBranching(h, -1, st, f, 1);
        return 0;
    }
    NODEsetBound(h->current, f);
    propagate(h);
    // The master objective bounds what this node can still give, so a value that does not beat the
    // incumbent closes the node before any nonlinear solve.
    if (!improvesIncumbent(s, f)) {
        if (h->mipDebug == 1) mipDebugLog(s, "Does not beat incumbent, fathoming the node.\n");
        NODEsetStatus(kNodeBoundNotGoodEnough, h->current, h->withPools);
        HQGprintNodeLine(h, -1, st, f, kHqgLinePruned);
        h->state = kHqgSelect;
        return 0;
    }
    h->state = kHqgIntegrality;
    return 0;
}

int integrality(HqgSolver* h, const Arrays& a) {
    TX_context* ctx = h->context;
    h->lastIinf = countIntInfeasibilities(ctx, a.x);
    // A fractional point skips the nonlinear solves and goes through rounding to branching; only
    // an integer point is worth fixing.
    if (h->lastIinf != 0) {
        HQGprintNodeLine(h, h->lastIinf, 0, h->masterObjective, kHqgLinePlain);
        h->state = kHqgRounding;
        return 0;
    }
    std::vector<int32_t> values(countOf(ctx->app_n));
    fixIntegersFromPoint(ctx, a.x, values.data());
    const int rc = beginSubproblemSolve(h->solver, "HQG MINLP(y_k)");
    if (rc < 0) return finish(h, rc);
    // Fixes the integers on the application's own problem, not on the master, so that the solve
    // returns a true objective and a point to linearise at.
    const int built =
        NODEinitAppFixedInt(ctx, h->rootCuts, h->lowerBounds, h->upperBounds, values.data(), h->current);
    if (built < 0) {
        NODEsetStatus(kNodeSubproblemError, h->current, h->withPools);
        if (h->mipDebug == 1) printMessage(ctx, "ERROR: NODEinitAppFixedInt failed.\n");
        return finish(h, built);
    }
    timeNodeSolve(h, kMipTimerFixedIntSubproblems, true);
    h->state = kHqgFixedIntSolve;
    return 0;
}

int fixedIntSolve(HqgSolver* h, const Arrays& a) {
    TX_context* ctx = h->context;
    MinlpSolver* s = h->solver;
    int32_t iterations = 0;
    float evalSeconds = 0.0f;
    const int st = solveCurrent(h, a, &iterations, &evalSeconds);
    const double f = *a.obj;
    recordSubproblemResult(st, s, h->current, f, evalSeconds, iterations);
    if (st <= 0) timeNodeSolve(h, kMipTimerFixedIntSubproblems, false);
    // Infeasible with these integers does not close the node, since other integer values may
    // remain. The feasibility problem supplies a point whose cuts tell the master about the
    // violation.
    if (infeasibleStatus(st)) {
        HQGprintNodeLine(h, h->lastIinf, st, f, kHqgLineInfeasible);
        std::vector<int32_t> values(countOf(ctx->app_n));
        // Read again from x, because the array filled in the integrality state is gone; states
        // share only the record and the caller's arrays.
        fixIntegersFromPoint(ctx, a.x, values.data());
        const int rc = beginSubproblemSolve(s, "HQG MINLP-F(y_k)");
        if (rc < 0) {
            NODEfreeSubproblem(h->current);
            return finish(h, rc);
        }
        const int built =
            NODEinitFeasFixedInt(ctx, h->rootCuts, h->lowerBounds, h->upperBounds, values.data(), h->current);
        if (built < 0) {
            NODEfreeSubproblem(h->current);
            if (h->mipDebug == 1) printMessage(ctx, "ERROR: NODEinitFeasFixedInt failed.\n");
            return finish(h, built);
        }
        timeNodeSolve(h, kMipTimerHqgFeasibility, true);
        h->state = kHqgFeasibilitySolve;
        return 0;
    }
    if (!goodStatus(st)) {
        if (const int hard = hardFailure(h, st); hard != 1) return hard;
        toBranching(h, h->lastIinf, st, f, 2);
        return 0;
    }
    // Must be asked before the update: afterwards f would be compared with itself. The answer is
    // kept in the record because linearizeAtFixedIntPoint needs it two states later.
    h->improved = improvesIncumbent(s, f);
    updateIncumbent(s, f, a.x, a.lambda, a.c, h->lastAbsFeas, h->lastRelFeas, h->lastAbsOpt, h->lastRelOpt);
    h->state = kHqgFixedIntValues;
    return evaluate(h, a, false, "*** Error evaluating FC.\n");
}

int linearizeAtFixedIntPoint(HqgSolver* h, const Arrays& a) {
    TX_context* ctx = h->context;
    MinlpNode* node = h->current;
    // The rows are added whether or not the node survives, since the other nodes solve the same
    // master.
    HQGaddLinearization(h, a.x, a.lambda, *a.obj, a.c, a.objGrad, a.jac, h->master);
    // The node goes back to the active nodes when it improved the incumbent or reached integers it
    // had not seen, as the new rows can move its master solution. Repeating the saved integers
    // without an improvement would only cycle, so the node is closed.
    if (h->improved || NODEsameIntegerPoint(node, ctx->app_n, a.x) != 1) {
        HQGprintNodeLine(h, h->lastIinf, 0, *a.obj, kHqgLineResolve);
        NODEsavePoint(node, ctx->app_n, a.x);
        TREEpushActive(node, h->tree);
    } else {
        if (h->mipDebug == 1)
            mipDebugLog(h->solver, "Integers fixed does not beat incumbent, fathoming the node.\n");
        NODEsetStatus(kNodeIntegerFeasible, node, h->withPools);
        HQGprintNodeLine(h, h->lastIinf, 0, *a.obj, kHqgLineFeasible);
    }
    dumpMaster(h, "TBD updated HQG master with MINLP-R");
    // The incumbent was stored in fixedIntSolve, so there is a feasible point to report by now.
    if (ctx->options.mip_terminate == 1) return finish(h, TX_RC_MIP_FIRST_FEAS);
    h->state = kHqgSelect;
    return 0;
}

int feasibilitySolve(HqgSolver* h, const Arrays& a) {
    int32_t iterations = 0;
    float evalSeconds = 0.0f;
    const int st = solveCurrent(h, a, &iterations, &evalSeconds);
    const double f = *a.obj;
    recordSubproblemResult(st, h->solver, h->current, f, evalSeconds, iterations);
    if (st <= 0) timeNodeSolve(h, kMipTimerHqgFeasibility, false);
    // Both failure paths branch and differ only in the step number logged. hardFailure is needed
    // just for the second, where memory, user stop and positive codes can turn up.
    if (infeasibleStatus(st)) {
        toBranching(h, h->lastIinf, st, f, 3);
        return 0;
    }
    if (!goodStatus(st)) {
        if (const int hard = hardFailure(h, st); hard != 1) return hard;
        toBranching(h, h->lastIinf, st, f, 4);
        return 0;
    }
    h->state = kHqgFeasibilityValues;
    return evaluate(h, a, false, "*** Error evaluating FC.\n");
}

void linearizeAtFeasibilityPoint(HqgSolver* h, const Arrays& a) {
    const int32_t n = h->context->app_n;
    HQGprintNodeLine(h, h->lastIinf, 0, *a.obj, kHqgLineResolve);
    // Added before the node is queued again, so that its next master solve already sees the
    // violated constraints.
    HQGaddFeasibilityCuts(h, a.x, a.c, a.jac, h->master);
    dumpMaster(h, "TBD updated HQG master with MINLP-FR");
    // A point the node has seen ends it without a status: it is not solved
    // again.
    if (NODEsameIntegerPoint(h->current, n, a.x) != 1) {
        NODEsavePoint(h->current, n, a.x);
        TREEpushActive(h->current, h->tree);
    }
    h->state = kHqgSelect;
}

int rounding(HqgSolver* h, const Arrays& a) {
    if (h->context->options.mip_rounding != 0) {
        // roundingActive goes in by address, so the heuristic can carry its state from one node to
        // the next; start resets it.
        const NodeRounding r{h->solver, h->rounding, h->current, h->rootCuts, h->tree, &h->roundingActive};
        if (roundNode(r, a.x, a.lambda, a.obj, a.c)) return finish(h, TX_RC_MIP_FIRST_FEAS);
    }
    h->state = kHqgBranch;
    return 0;
}

void branch(HqgSolver* h, const Arrays& a) {
    // Nodes coming through rounding have no status yet, while those sent by toBranching get the
    // same one again.
    NODEsetStatus(kNodeBranched, h->current, h->withPools);
    // x must still hold the point to split at, so no state between the solve and this one may
    // reuse the array for anything else.
    BRANCHnode(h->solver, a.x, h->current);
    h->state = kHqgSelect;
}

// The gap test, then the time limits (the only test on entry in states 8
// and 9). True when the run ends (with *code).
bool stopTests(HqgSolver* h, const Arrays& a, bool gapToo, int* code) {
    TX_context* ctx = h->context;
    const OptionsBlock& o = ctx->options;
    MinlpSolver* s = h->solver;
    if (gapToo && mipGapClosed(s)) {
        const int pr = publishMipStats(s, h->current);
        releaseCurrent(h);
        if (h->mipDebug == 1) mipDebugLog(s, "Stopping because optimality gap is small enough.\n");
        // The closing line is printed only if the interval kept this node quiet: with interval 10,
        // node 7 gets it and node 20 does not.
        if (o.mip_outlevel != 0 && o.mip_outinterval > 0 && getNodeCount(s) % o.mip_outinterval != 0)
            HQGprintNodeLine(h, h->lastIinf, 0, *a.obj, kHqgLineClosing);
        getIncumbent(s, a.obj, a.x, a.lambda, a.c);
        *code = finish(h, pr < 0 ? pr : 0);
        return true;
    }
    if (mipTimeLimitReached(ctx)) {
        releaseCurrent(h);
        *code = finish(h, withIncumbent(h, TX_RC_TIMELIMIT_FEAS, TX_RC_TIMELIMIT_INFEAS));
        return true;
    }
    return false;
}

}  // namespace

HqgSolver* HQGcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, MinlpSolver* solver, MinlpNodeTree* tree,
                     PseudoCostTable* pseudoCosts, LinConsStore* rootCuts, double* lowerBounds, double* upperBounds) {
    HqgSolver* h = nullptr;
    resizeByteArray(ctx, &h, sizeof(HqgSolver));
    // The pointers stored here are borrowed; HQGfree releases only the rounding record, the master
    // and the record itself.
    h->context = ctx;
    h->solver = solver;
    h->mipDebug = mipDebug;
    h->debugLog = debugLog;
    h->tree = tree;
    h->pseudoCosts = pseudoCosts;
    h->rootCuts = rootCuts;
    h->lowerBounds = lowerBounds;
    h->upperBounds = upperBounds;
    h->state = kHqgStart;
    h->lastIinf = -1;
    // Copied once, so a later change of the solver's flag does not reach this run.
    h->withPools = solver->rootCutsDerived;
    // Reachable from the solver before the next allocation, so that running
    // out of memory leaves nothing behind.
    solver->hqg = h;
    ROUNDcreate(ctx, mipDebug, debugLog, &h->rounding);
    return h;
}

void HQGfree(HqgSolver** slot) {
    HqgSolver* h = *slot;
    if (!h) return;
    ROUNDfree(h->rounding);
    linConsFree(h->master);
    *slot = nullptr;
    freeArray(&h);
}

LinConsStore* HQGbuildInitialMaster(HqgSolver* h, const double* x, double f, const double* objGrad,
                                    const double* jac) {
    TX_context* ctx = h->context;
    const int32_t n = ctx->app_n;
    const int32_t m = ctx->app_m;
    linConsFree(h->master);
    // Cleared before the new store is created: if that allocation throws, HQGfree would otherwise
    // free the old master twice.
    h->master = nullptr;
    // Owned by the record from the start: running out of memory below leaves
    // it to HQGfree.
    h->master = linConsCreate(n + 1, m, ctx);
    Rows rows;
    // Only an objective of type 1 gets its row here. HQGaddLinearization skips both linear types,
    // so this row is never added a second time.
    if (ctx->objectiveType == 1) addObjectiveRow(ctx, x, f, objGrad, &rows);
    const double range = ctx->options.bndrange;
    const std::vector<std::vector<int64_t>> byRow = nonzerosByRow(ctx);
    int32_t linearRows = 0;
    int64_t linearNonzeros = 0;
    for (int32_t k = 0; k < m; ++k) {
        if (!linearType(ctx->conType[k])) continue;
        ++linearRows;
        linearNonzeros += static_cast<int64_t>(byRow[countOf(k)].size());
        const double constant = ctx->conConstants ? ctx->conConstants[k] : 0.0;
        const double lo = ctx->app_cLoBnds[k];
        const double up = ctx->app_cUpBnds[k];
        // The master's rows hold J y without the constant, so finite bounds are shifted by it: a
        // constant of 2 with lower bound 5 gives 3. Infinite bounds stay as they are.
        rows.add(std::fabs(lo) >= range ? lo : lo - constant, std::fabs(up) >= range ? up : up - constant);
        for (const int64_t p : byRow[countOf(k)]) rows.term(ctx->jacIndexVars[p], jac[p]);
    }
    rows.appendTo(h->master);
    // Kept so that the later cut routines can skip sorting the Jacobian by row when there is
    // nothing nonlinear.
    h->nonlinearRows = m - linearRows;
    h->nonlinearNonzeros = static_cast<int32_t>(ctx->app_nnzJ - linearNonzeros);
    dumpMaster(h, "TBD here is the initial HQG master LP");
    return h->master;
}

void HQGaddLinearization(HqgSolver* h, const double* x, const double* lambda, double f, const double* c,
                         const double* objGrad, const double* jac, LinConsStore* master) {
    const TX_context* ctx = h->context;
    Rows rows;
    if (!linearType(ctx->objectiveType)) addObjectiveRow(ctx, x, f, objGrad, &rows);
    if (h->nonlinearRows > 0) {
        // Of the nonlinear constraints only those with a non-zero multiplier are linearised, which
        // keeps the master small. lambda must therefore belong to the same point as x, c and jac.
        const std::vector<std::vector<int64_t>> byRow = nonzerosByRow(ctx);
        for (int32_t k = 0; k < ctx->app_m; ++k)
            if (!linearType(ctx->conType[k]) && lambda[k] != 0.0)
                addConstraintRow(ctx, k, byRow[countOf(k)], x, c, jac, &rows);
    }
    rows.appendTo(master);
}

void HQGaddFeasibilityCuts(HqgSolver* h, const double* x, const double* c, const double* jac, LinConsStore* master) {
    const TX_context* ctx = h->context;
    if (h->nonlinearRows <= 0) return;
    Rows rows;
    const std::vector<std::vector<int64_t>> byRow = nonzerosByRow(ctx);
    for (int32_t k = 0; k < ctx->app_m; ++k) {
        if (linearType(ctx->conType[k])) continue;
        // Compared with no tolerance, so even a tiny violation yields a row; constraints met at x
        // add nothing. c and jac must have been evaluated at this x.
        if (c[k] > ctx->app_cUpBnds[k] || c[k] < ctx->app_cLoBnds[k])
            addConstraintRow(ctx, k, byRow[countOf(k)], x, c, jac, &rows);
    }
    rows.appendTo(master);
}

int HQGrun(HqgSolver* h, double* x, double* lambda, int /*evalStatus*/, double* obj, double* c, double* objGrad,
           double* jac, double* hess, double* hessVector, void* /*userParams*/) {
    if (h->state == kHqgFinished) return TX_RC_INTERNAL_ERROR;
    const Arrays a{x, lambda, obj, c, objGrad, jac, hess, hessVector};
    int code = 0;
    const int entry = h->state;
    // Entry tests apply only past the root linearisation. Calls that resume a search come in at a
    // solve state, because positive solve codes are the one way out that leaves the run
    // unfinished.
    if (entry > kHqgRootDerivatives &&
        stopTests(h, a, entry != kHqgFixedIntValues && entry != kHqgFixedIntDerivatives, &code))
        return code;
    for (;;) {
        int rc = 0;
        switch (h->state) {
            case kHqgStart: rc = start(h, a); break;
            case kHqgRootValues:
                // The next state is set before the evaluation, so that a failure can still replace
                // it with finished.
                h->state = kHqgRootDerivatives;
                rc = evaluate(h, a, true, "*** Error evaluating gradients.\n");
                break;
            case kHqgRootDerivatives:
                HQGaddLinearization(h, x, lambda, *obj, c, objGrad, jac, h->master);
                dumpMaster(h, "TBD updated HQG master with MINLP-R 0");
                h->state = kHqgSelect;
                break;
            case kHqgSelect: rc = selectNode(h, a); break;
            case kHqgBuildMaster: rc = buildMaster(h); break;
            case kHqgSolveMaster: rc = solveMaster(h, a); break;
            case kHqgIntegrality: rc = integrality(h, a); break;
            case kHqgFixedIntSolve: rc = fixedIntSolve(h, a); break;
            case kHqgFixedIntValues:
                h->state = kHqgFixedIntDerivatives;
                rc = evaluate(h, a, true, "*** Error evaluating gradients.\n");
                break;
            case kHqgFixedIntDerivatives: rc = linearizeAtFixedIntPoint(h, a); break;
            case kHqgFeasibilitySolve: rc = feasibilitySolve(h, a); break;
            case kHqgFeasibilityValues:
                h->state = kHqgFeasibilityDerivatives;
                rc = evaluate(h, a, true, "*** Error evaluating gradients.\n");
                break;
            case kHqgFeasibilityDerivatives: linearizeAtFeasibilityPoint(h, a); break;
            case kHqgRounding: rc = rounding(h, a); break;
            case kHqgBranch: branch(h, a); break;
            case kHqgToSelect: h->state = kHqgSelect; break;
            default: return finish(h, TX_RC_INTERNAL_ERROR);
        }
        // Both tests are needed: a run can finish with code 0, and a positive code must leave the
        // loop although the state is not finished.
        if (rc != 0 || h->state == kHqgFinished) return rc;
        // The stop tests also run between nodes, since the loop can work through many of them
        // within a single call.
        if (h->state == kHqgSelect && stopTests(h, a, true, &code)) return code;
    }
}

void HQGprintNodeLine(HqgSolver* h, int32_t iinf, int status, double objective, int kind) {
    TX_context* ctx = h->context;
    const OptionsBlock& o = ctx->options;
    MinlpSolver* s = h->solver;
    const int outlevel = o.mip_outlevel;
    if (outlevel == 0) return;
    const int32_t nodes = getNodeCount(s);
    const int32_t interval = o.mip_outinterval > 0 ? o.mip_outinterval : 1;
    // Integer points, with iinf 0, print whatever the interval: with interval 10, node 7 stays
    // quiet at iinf 3 but prints at iinf 0. An iinf of -1 means not counted and obeys the
    // interval.
    if (nodes % interval != 0 && iinf != 0 && kind != kHqgLineClosing) return;
    const NodeLineFields p = nodeLineFields(s, h->tree);
    const char* mk = kind == kHqgLinePlain || kind == kHqgLineClosing ? "  "
                     : kind == kHqgLinePruned                         ? "pr"
                     : kind == kHqgLineFeasible                       ? " f"
                     : kind == kHqgLineResolve                        ? "re"
                     : kind == kHqgLineInfeasible                     ? "ri"
                                                                      : "??";
    const bool one = outlevel == 1;
    const char mark = iinf == 0 ? '*' : ' ';
    char line[320];
    // Before any node has been counted the line describes the root: it always shows the objective,
    // ignores the status and leaves out the gap warning.
    if (nodes == 0) {
        if (one)
            std::snprintf(line, sizeof line, "  %s        %14.6e %s  %s\n", p.na, objective, mk, p.bd);
        else
            std::snprintf(line, sizeof line, "  %s        %14.6e %s  %s %s\n", p.na, objective, mk, p.bd, p.tm);
        printNodeLogText(s, line);
        return;
    }
    if (iinf > 0) {
        // The objective is left blank here, because the point is not integer feasible.
        if (goodStatus(status)) {
            if (one)
                std::snprintf(line, sizeof line, "%c %s  %6d                 %s  %s\n", mark, p.na, iinf, mk, p.bd);
            else
                std::snprintf(line, sizeof line, "%c %s  %6d             %s  %s %s\n", mark, p.na, iinf, mk, p.bd,
                              p.tm);
        } else if (infeasibleStatus(status)) {
            std::snprintf(line, sizeof line, "  %s  %6d     INFEASIBLE  %s  %s %s\n", p.na, iinf, mk, p.bd, p.tm);
        } else if (status == TX_RC_UNBOUNDED) {
            std::snprintf(line, sizeof line, "  %s  %6d      UNBOUNDED  %s  %s %s\n", p.na, iinf, mk, p.bd, p.tm);
        } else {
            std::snprintf(line, sizeof line, "  %s  %6d      FAILED %3d %s  %s %s\n", p.na, iinf, status, mk, p.bd,
                          p.tm);
        }
    } else if (goodStatus(status)) {
        // The infeasibility column stays blank when nothing was counted, so that the line does not
        // pass for an integer point.
        if (iinf < 0) {
            if (one)
                std::snprintf(line, sizeof line, "  %s          %14.6e %s  %s\n", p.na, objective, mk, p.bd);
            else
                std::snprintf(line, sizeof line, "  %s          %10.2e %s  %s %s\n", p.na, objective, mk, p.bd, p.tm);
        } else if (one) {
            std::snprintf(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", mark, p.na, iinf, objective, mk, p.bd);
        } else {
            std::snprintf(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %s\n", mark, p.na, iinf, objective, mk, p.bd,
                          p.tm);
        }
    } else if (infeasibleStatus(status)) {
        std::snprintf(line, sizeof line, "  %s %s   INFEASIBLE  %s  %s %s\n", p.na, p.sp, mk, p.bd, p.tm);
    } else if (status == TX_RC_UNBOUNDED) {
        std::snprintf(line, sizeof line, "  %s %s    UNBOUNDED  %s  %s %s\n", p.na, p.sp, mk, p.bd, p.tm);
    } else {
        std::snprintf(line, sizeof line, "  %s %s   FAILED %3d %s  %s %s\n", p.na, p.sp, status, mk, p.bd, p.tm);
    }
    printNodeLogText(s, line);
    printNegativeGapWarning(s, p);
}
