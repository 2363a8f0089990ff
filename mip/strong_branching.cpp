// Strong branching: SBsetup ranks the single branching directions of the
// node's fractional variables by pseudo-cost score, and SBstep solves one
// direction per call from the highest score down.
#include "mip/strong_branching.h"

#include <cmath>
#include <vector>

#include "core/memory.h"
#include "core/sort.h"
#include "cuts/separation.h"
#include "mip/branching.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

// A point component this close to an integer is no candidate.
constexpr double kCandidateTol = 1e-4;
// Limit on directions in a row that bring no better score; a better one resets the count.
constexpr int32_t kNoImproveLimit = 4;

// State 3 makes further SBstep calls return at once. The -1 from here is therefore the one signal
// that the search has ended.
int finish(StrongBranchData* sb) {
    sb->state = 3;
    return -1;
}

}  // namespace

void SBcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, StrongBranchData** slot) {
    resizeByteArray(ctx, slot, sizeof(StrongBranchData));
    StrongBranchData* sb = *slot;
    sb->context = ctx;
    sb->mipDebug = mipDebug;
    sb->debugLog = debugLog;
    const size_t n = countOf(ctx->app_n);
    resizeDoubleArray(ctx, &sb->point, n);
    // Each variable has two entries: 2j for the down direction with tag 1, and 2j + 1 for the up
    // direction with tag 2.
    resizeDoubleArray(ctx, &sb->scores, 2 * n);
    resizeDoubleArray(ctx, &sb->sortKeys, 2 * n);
    resizeIntArray(ctx, &sb->candVar, 2 * n);
    resizeIntArray(ctx, &sb->candTag, 2 * n);
    resizeIntArray(ctx, &sb->order, 2 * n);
    sb->position = -1;
    sb->noImproveLimit = kNoImproveLimit;
    sb->bestScore = -1.0;
    sb->strongMaxit = ctx->options.mip_strong_maxit;
    sb->candLimit = ctx->options.mip_strong_candlim;
}

void SBfree(StrongBranchData* sb) {
    if (!sb) return;
    freeArray(&sb->point);
    freeArray(&sb->scores);
    freeArray(&sb->sortKeys);
    freeArray(&sb->candVar);
    freeArray(&sb->candTag);
    freeArray(&sb->order);
    freeArray(&sb);
}

// The flags are cleared first, so they are valid even when the node has no stored point and the
// result is 0. In that case the ranking still belongs to an earlier node, and SBstep must not
// follow.
int SBsetup(PseudoCostTable* table, MinlpNode* node, StrongBranchData* sb) {
    TX_context* ctx = sb->context;
    sb->boundsChanged = 0;
    sb->nodeInfeasible = 0;
    sb->nodeObjective = NODEgetSolutionObj(node);
    if (!NODEgetStoredX(node, sb->point)) return 0;
    const int32_t n = ctx->app_n;
    const int rule = ctx->options.mip_branchrule;
    for (int32_t j = 0; j < n; ++j) {
        const double p = sb->point[j];
        for (int32_t t = 0; t < 2; ++t) {
            sb->candVar[2 * j + t] = j;
            sb->candTag[2 * j + t] = t + 1;
            // A score of -1 marks an entry that is not to be solved; such entries stay in the
            // arrays and sort to the low end.
            sb->scores[2 * j + t] = -1.0;
        }
        const double nearest = std::round(p);
        if (!isIntegerType(ctx->varTypes[j]) || NODEisVarFixedOnPath(node, j) ||
            std::fabs(p - nearest) <= kCandidateTol)
            continue;
        // These are the distances to the next integers: p = 2.3 gives up 0.7 and down 0.3.
        const double up = std::ceil(p) - p;
        const double down = p - std::floor(p);
        const double score = PCscore(table, j, up, down);
        // Under rule 2 a direction that already has pseudo-cost data is not solved again; its
        // opposite may still be.
        for (int32_t t = 0; t < 2; ++t)
            sb->scores[2 * j + t] = (rule == 2 && PCgetCount(table, j, t + 1) > 0) ? -1.0 : score;
    }
    for (int32_t k = 0; k < 2 * n; ++k) {
        sb->order[k] = k;
        // The sort works on a copy, because scores must stay indexed by entry while order carries
        // the ranking.
        sb->sortKeys[k] = sb->scores[k];
    }
    if (n > 0) quickSortDoubleIdx(sb->sortKeys, sb->order, 0, 2 * static_cast<int64_t>(n) - 1);
    // The sort is ascending, so the search starts at the end: with 3 variables there are 6 entries
    // and the first one tried is at position 5.
    sb->position = 2 * n - 1;
    sb->tried = 0;
    sb->noImprove = 0;
    sb->bestScore = -1.0;
    sb->state = 0;
    return 1;
}

// Each call solves at most one direction. States 1 and 2 are passed within a call, so between
// calls the state is 0 or 3.
int SBstep(StrongBranchData* sb, MinlpSolver* solver, PseudoCostTable* table, MinlpNode* node,
           const LinConsStore* rootCuts, double* x, double* lambda, double* obj, double* c) {
    TX_context* ctx = sb->context;
    if (sb->state == 3) return 0;
    if (ctx->options.mip_branchrule == 1 || !sb->point || sb->position < 0) return finish(sb);
    // The position leads through order to the entry, and the entry gives the variable and its
    // direction.
    const int32_t k = sb->order[sb->position];
    const int32_t e = sb->candVar[k];
    const int32_t t = sb->candTag[k];
    const double pe = sb->point[e];
    if (sb->state == 0) {
        // Past the time limit no candidate is solved: the search stops
        // before the next node anyway.
        if (sb->scores[k] < 0.0 || sb->tried >= 2 * sb->candLimit || sb->noImprove >= sb->noImproveLimit ||
            mipTimeLimitReached(ctx))
            return finish(sb);
        // The candidate has passed the limits. A negative score ended the search above because all
        // the entries left rank no higher; tried is compared with twice the candidate limit since
        // each candidate has two directions.
        sb->state = 1;
    }
    if (sb->state == 1) {
        const int32_t n = ctx->app_n;
        // The branch bound goes into copies, so the solver's global bounds stay valid for the rest
        // of the tree.
        std::vector<double> lower(solver->lowerBounds, solver->lowerBounds + n);
        std::vector<double> upper(solver->upperBounds, solver->upperBounds + n);
        if (t == 1)
            upper[e] = std::fmin(upper[e], std::floor(pe));
        else
            lower[e] = std::fmax(lower[e], std::ceil(pe));
        // Bounds set on the way to this node, including those added by earlier steps here, can be
        // tighter than the global ones and must hold as well.
        lower[e] = std::fmax(lower[e], NODElowerBoundOnPath(node, solver->lowerBounds, e));
        upper[e] = std::fmin(upper[e], NODEupperBoundOnPath(node, solver->upperBounds, e));
        if (lower[e] > upper[e]) return finish(sb);
        if (solver->activeSetNodeLps) NODEsetReuseContext(node, 1);
        if (beginSubproblemSolve(solver, "BB strong branching MINLP(y_k)") < 0) return finish(sb);
        if (NODEinitSBranch(ctx, rootCuts, lower.data(), upper.data(), node) < 0) return finish(sb);
        sb->state = 2;
    }
    // State 2: the solve of the direction.
    int32_t iterations = 0;
    double absFeas = 0.0, relFeas = 0.0, absOpt = 0.0, relOpt = 0.0;
    float evalSeconds = 0.0f;
    tarvex::RelaxationProof proof = tarvex::RelaxationProof::kNone;
    const int s = NODEsolveProvedRelaxation(node, x, lambda, obj, c, &iterations, &absFeas, &relFeas, &absOpt, &relOpt,
                                            &evalSeconds, &proof);
    recordSubproblemResult(s, solver, node, *obj, evalSeconds, iterations);
    double score = -1.0;
    // Only a proof cuts a side off, and only an optimum teaches the
    // pseudo-costs (treesearch/subsolve.h).
    if (proof == tarvex::RelaxationProof::kInfeasible) {
        // If one side has no solution, the other side's bound holds for the whole node: with pe =
        // 2.3, an infeasible down direction raises the lower bound to 3, and an infeasible up
        // direction lowers the upper bound to 2.
        NODEmarkNoDecision(node);
        if (t == 1)
            NODEaddVarBound(node, ctx, e, 1, std::ceil(pe));
        else
            NODEaddVarBound(node, ctx, e, 2, std::floor(pe));
        sb->boundsChanged = 1;
        // Once both directions are ruled out the bounds cross, as with 3 above 2, and the node
        // itself has no solution.
        if (NODElowerBoundOnPath(node, solver->lowerBounds, e) > NODEupperBoundOnPath(node, solver->upperBounds, e)) {
            sb->nodeInfeasible = 1;
            return finish(sb);
        }
    } else if (proof == tarvex::RelaxationProof::kOptimal) {
        // The gain is the objective change per unit moved: going down from 2.3 moves 0.3, so a
        // change of 6 counts as 20. The guard prevents a division by zero.
        const double f = t == 1 ? pe - std::floor(pe) : std::ceil(pe) - pe;
        if (f > 0.0) PCaddGain(ctx, e, t, std::fabs(*obj - sb->nodeObjective) / f, table);
        // Computed after the new gain is stored, so the score reflects this solve.
        score = PCscore(table, e, std::ceil(pe) - pe, pe - std::floor(pe));
    }
    sb->state = 0;
    // Progress is judged only when both directions have data. A solve without a proven optimum
    // keeps the score at -1 and then counts as no improvement.
    if (PCgetCount(table, e, 1) > 0 && PCgetCount(table, e, 2) > 0) {
        if (score > sb->bestScore) {
            sb->bestScore = score;
            sb->noImprove = 0;
        } else {
            ++sb->noImprove;
        }
    }
    ++sb->tried;
    --sb->position;
    return sb->position >= 0 ? 0 : finish(sb);
}

// SBstep leaves the solution of its last direction in x; this brings back the node's own point.
void SBrestorePoint(const StrongBranchData* sb, double* x) {
    for (int32_t j = 0; j < sb->context->app_n; ++j) x[j] = sb->point[j];
}

int SBnodeInfeasible(const StrongBranchData* sb) { return sb->nodeInfeasible; }
// Set as soon as one direction was ruled out, also when the node then turned out infeasible.
int SBboundsChanged(const StrongBranchData* sb) { return sb->boundsChanged; }
