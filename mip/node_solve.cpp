// Solving a node's sub-problem and handing its results back in the parent
// problem's shape, the statistics of a sub-solve for the debug log, the
// host's node routine, and the node dump.
#include <cstring>
#include <string>

#include "core/host_routine.h"
#include "core/print.h"
#include "core/timers.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"

namespace {

const std::string kStars(79, '*');

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

const char* childStatusText(int32_t status) {
    switch (status) {
        case kNodeNone: return " NONE (not defined yet)\n";
        case kNodeBranched: return " BRANCHED\n";
        case kNodeIntegerFeasible: return " INTEGER FEASIBLE\n";
        case kNodeBoundNotGoodEnough: return " RELAXATION BOUND NOT GOOD ENOUGH\n";
        case kNodeInfeasible: return " INFEASIBLE\n";
        case kNodeSubproblemError: return " TARVEX ERROR ON SUBPROBLEM\n";
        default: return nullptr;
    }
}

const char* nodeStatusText(int32_t status) {
    switch (status) {
        case kNodeNone: return "  Node status = NONE (not finished yet)\n";
        case kNodeBranched: return "  Node status = BRANCHED\n";
        case kNodeIntegerFeasible: return "  Node status = INTEGER FEASIBLE\n";
        case kNodeBoundNotGoodEnough: return "  Node status = RELAXATION BOUND NOT GOOD ENOUGH\n";
        case kNodeInfeasible: return "  Node status = INFEASIBLE\n";
        case kNodeSubproblemError: return "  Node status = TARVEX ERROR ON SUBPROBLEM\n";
        default: return nullptr;
    }
}

void dumpMembers(FILE* file, const char* label, int32_t count, const int32_t* vars) {
    std::fputs(label, file);
    for (int32_t k = 0; k < count; ++k) std::fprintf(file, " %2d", vars[k]);
    std::fputs("\n", file);
}

}  // namespace

void nodeOutputsFromChild(MinlpNode* node, TX_context* source, double* x, double* lambda, double* c) {
    const NodeSubsolveRecord* record = node->subsolve;
    const int32_t n = record->n;
    const int32_t m = record->m;
    if (x && n > 0) std::memcpy(x, node->subX, sizeof(double) * countOf(n));
    if (record->isNlp != 1) return;
    if (lambda) {
        if (m > 0) std::memcpy(lambda, node->subLambda, sizeof(double) * countOf(m));
        // The multipliers of appended rows (cuts, GUB rows) sit between the
        // problem's rows and the bounds: they never reach the caller.
        for (int32_t j = 0; j < n; ++j) lambda[m + j] = node->subLambda[record->mSub + j];
    }
    if (c && m > 0 && node->subC) {
        TXR_get_constraint_values(source, node->subC);
        std::memcpy(c, node->subC, sizeof(double) * countOf(m));
    }
}

int NODEsolveRelaxation(MinlpNode* node, double* x, double* lambda, double* objective, double* c, void* solveTag,
                        int32_t* lpIterations, double* absFeasError, double* relFeasError, double* absOptError,
                        double* relOptError, float* evalSeconds) {
    TX_context* child = node->context;
    NodeSubsolveRecord* record = node->subsolve;
    if (!child || !record) return TX_RC_INTERNAL_ERROR;
    const bool root = node->parent == nullptr;
    if (root) {
        printMessage(child, "\n");
        printMessage(child, "%s\n", kStars.c_str());
    }
    record->solveTag = solveTag;
    child->ownerLink = &record->evaluation;
    const int rc = TX_solve(child);
    int status = 0;
    TX_get_solution(child, &status, objective, node->subX, node->subLambda);
    *absFeasError = TXR_get_abs_feas_error(child);
    *absOptError = TXR_get_abs_opt_error(child);
    *relFeasError = TXR_get_rel_feas_error(child);
    *relOptError = TXR_get_rel_opt_error(child);
    *evalSeconds = child->timers ? child->timers->wallSeconds[kTimerEvalAll] : 0.0f;
    *lpIterations = child->counters.lpIterations;
    nodeOutputsFromChild(node, child, x, lambda, c);
    if (root) {
        printMessage(child, "Tarvex finished solve of root node relaxation\n");
    } else {
        printMessage(child, "%s\n", kStars.c_str());
        printMessage(child, "**  Ended solve of a continuous subproblem\n");
    }
    printMessage(child, "%s\n", kStars.c_str());
    printMessage(child, "\n");
    return rc;
}

int NODEsolveProvedRelaxation(MinlpNode* node, double* x, double* lambda, double* objective, double* c,
                              int32_t* lpIterations, double* absFeasError, double* relFeasError, double* absOptError,
                              double* relOptError, float* evalSeconds, tarvex::RelaxationProof* proof) {
    int rc = NODEsolveRelaxation(node, x, lambda, objective, c, nullptr, lpIterations, absFeasError, relFeasError,
                                 absOptError, relOptError, evalSeconds);
    TX_context* child = node->context;
    *proof = tarvex::RelaxationProof::kNone;
    if (!child || rc > 0) return rc;
    const bool linear = child->isLP != 0;
    tarvex::RelaxationSolves solves(linear);
    *proof = solves.record(child, rc);
    if (!solves.resolve_due()) return rc;
    // The node's context may be the tree's shared one: its method, warm
    // start and start point are restored after the re-solves.
    const int32_t algorithm = child->options.algorithm;
    const int32_t restartMode = child->restartMode;
    const int32_t noInitX = child->noInitX;
    const int32_t maxit = child->options.maxit;
    while (solves.resolve_due()) {
        const int other = solves.next_algorithm();
        if (TX_set_int_param(child, TX_PARAM_ALGORITHM, other) != 0) break;
        if (TX_set_int_param(child, TX_PARAM_MAXIT, solves.next_iteration_limit(maxit)) != 0) break;
        if (other != 3) child->restartMode = 0;
        if (solves.next_starts_afresh()) child->noInitX = 1;
        int32_t iterations = 0;
        float seconds = 0.0f;
        rc = NODEsolveRelaxation(node, x, lambda, objective, c, nullptr, &iterations, absFeasError, relFeasError,
                                 absOptError, relOptError, &seconds);
        *lpIterations += iterations;
        *evalSeconds += seconds;
        if (rc > 0) break;
        *proof = solves.record(child, rc);
    }
    TX_set_int_param(child, TX_PARAM_ALGORITHM, algorithm);
    TX_set_int_param(child, TX_PARAM_MAXIT, maxit);
    child->restartMode = restartMode;
    child->noInitX = noInitX;
    return rc;
}

void NODEprintSubsolveStats(const MinlpNode* node, FILE* file) {
    TX_context* child = node ? node->context : nullptr;
    if (!child || !file) return;
    std::fprintf(file, "  Final abs feas error = %10.5e\n", TXR_get_abs_feas_error(child));
    std::fprintf(file, "  Final abs opt error  = %10.5e\n", TXR_get_abs_opt_error(child));
    std::fprintf(file, "  # of iterations      = %8d\n", child->counters.iterations);
    std::fprintf(file, "  # of function evals  = %8d\n", child->counters.funcEvals);
    std::fprintf(file, "  # of gradient evals  = %8d\n", child->counters.gradEvals);
    std::fprintf(file, "  # of Hessian evals   = %8d\n", child->counters.hessEvals);
    std::fprintf(file, "  # of Hessian-vector  = %8d\n", child->counters.hessVecEvals);
}

int NODEcallHostNodeCallback(TX_context* ctx, MinlpNode* node) {
    TX_mip_node_callback* routine = ctx->mipNodeRoutine;
    if (!routine) return 0;
    TX_context* child = node->context;
    if (child) {
        int status = 0;
        double obj = 0.0;
        TXR_get_solution(child, &status, &obj, node->subX, node->subLambda);
        if (node->subC) TXR_get_constraint_values(child, node->subC);
    }
    int rc = 0;
    {
        HostRoutineScope inRoutine(ctx);
        rc = routine(child, node->subX, node->subLambda, ctx->mipNodeUserParams);
    }
    if (rc >= 0) return 0;
    ctx->work.statusWord = kStatusFinished;
    if (rc == TX_RC_USER_STOP) {
        printMessage(ctx, "\nEXIT: User routine for node_callback returned %d.\n", rc);
        return setReturnCode(ctx, TX_RC_USER_STOP);
    }
    printMessage(ctx, "\nERROR: User routine for node_callback returned %d.\n", rc);
    printMessage(ctx, "       User's node operation apparently failed.\n");
    return setReturnCode(ctx, TX_RC_CALLBACK_ERROR);
}

void NODEdump(FILE* file, const MinlpNode* node, const char* title) {
    if (!node || !file) return;
    std::fputs("--- BEGIN DUMP of MINLP node -------------------------\n", file);
    if (title && title[0]) std::fprintf(file, "%s\n", title);
    std::fprintf(file, "  Node address = %p.\n", static_cast<const void*>(node));
    std::fprintf(file, "  Node is unused = %d.\n", node->unused);
    if (node->parent)
        std::fprintf(file, "  Parent node address = %p.\n", static_cast<const void*>(node->parent));
    else
        std::fputs("  Parent node is NULL (must be root node).\n", file);
    for (int k = 0; k < 3; ++k) {
        if (node->child[k]) {
            std::fprintf(file, "    Child %d address = %p.\n", k + 1, static_cast<const void*>(node->child[k]));
            continue;
        }
        std::fprintf(file, "    Child %d is NULL, status = ", k + 1);
        if (const char* text = childStatusText(node->childStatus[k]))
            std::fputs(text, file);
        else
            std::fprintf(file, " *** unknown value %d\n", node->childStatus[k]);
    }
    if (const char* text = nodeStatusText(node->status))
        std::fputs(text, file);
    else
        std::fprintf(file, "  *** Node status = unknown value %d\n", node->status);
    std::fprintf(file, "  Node level = %d\n", node->level);
    if (node->objGoal == TX_OBJGOAL_MINIMIZE)
        std::fputs("  Objective: MINIMIZE.\n", file);
    else if (node->objGoal == TX_OBJGOAL_MAXIMIZE)
        std::fputs("  Objective: MAXIMIZE.\n", file);
    else
        std::fprintf(file, "  Objective: UNKNOWN! (%d)\n", node->objGoal);
    std::fprintf(file, "  Is current subproblem NLP (vs HQG LP) = %d.", node->isNlp);
    if (node->isNlp == 1) std::fprintf(file, "  NLP-F = %d.", node->isFeasibilityNlp);
    std::fputs("\n", file);
    if (node->hasSolution)
        std::fprintf(file, "  Relaxed subproblem solution is stored, obj = %24.16e.\n", node->solutionObj);
    else
        std::fputs("  Relaxed subproblem solution not found yet.\n", file);
    if (node->hasBound) {
        std::fprintf(file, "  Relaxation bound = %24.16e.\n", node->bound);
    } else {
        std::fputs("  No relaxation bound yet", file);
        if (node->parent)
            std::fprintf(file, ", parent bound = %24.16e\n", NODEgetBound(node->parent));
        else
            std::fputs(".\n", file);
    }
    switch (node->decisionType) {
        case kDecisionNone: std::fputs("  No branching decision defined.\n", file); break;
        case kDecisionVariable:
            std::fprintf(file, "  Branching on var %6.1f <= x[%d] <= %6.1f\n", node->branchLower, node->branchVar,
                         node->branchUpper);
            break;
        case kDecisionGub:
            std::fprintf(file, "  Branching on GUB %d (constraint %d)\n", node->gubIndex, node->gubRow);
            dumpMembers(file, "    Vars that sum to zero: ", node->gubZeroCount, node->gubZeroVars);
            dumpMembers(file, "    Vars that sum to one:  ", node->gubOneCount, node->gubOneVars);
            break;
        default: std::fprintf(file, "  *** Unknown value nBranchDecType = %d\n", node->decisionType); break;
    }
    if (node->decisionType != kDecisionNone) {
        if (node->fixedCount > 0) {
            std::fprintf(file, "  Additional fixed variables: (allocated space for %d)\n", node->fixedCapacity);
            for (int32_t k = 0; k < node->fixedCount; ++k)
                std::fprintf(file, "    %8lld.  x[%d] = %6.1f\n", static_cast<long long>(k), node->fixedVars[k],
                             node->fixedValues[k]);
        }
        if (node->boundCount > 0) {
            std::fprintf(file, "  Additional variable bounds: (allocated space for %d)\n", node->boundCapacity);
            for (int32_t k = 0; k < node->boundCount; ++k) {
                const char* format = node->boundKinds[k] == 1   ? "    %8lld.  xLoBnd[%d] = %6.1f\n"
                                     : node->boundKinds[k] == 2 ? "    %8lld.  xUpBnd[%d] = %6.1f\n"
                                                                : nullptr;
                if (format)
                    std::fprintf(file, format, static_cast<long long>(k), node->boundVars[k], node->boundValues[k]);
            }
        }
    }
    std::fputs("---   END DUMP of MINLP node -------------------------\n", file);
    std::fflush(file);
}
