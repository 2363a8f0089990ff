// The common set-up of every node sub-problem: the child context, its
// NodeSubsolveRecord and options, and the print routine that echoes the
// child's output to the parent and the debug log.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "api/child_context.h"
#include "core/memory.h"
#include "core/option_copy.h"
#include "core/print.h"
#include "core/timers.h"
#include "mip/minlp_node.h"
#include "tarvex_params.h"

namespace {

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

bool isFeasibilityKind(const MinlpNode* node) {
    return node->isFeasPumpNlp || node->isMpec || (node->isFeasibilityNlp && node->isNlp != 0);
}

// The role the evaluation layer reads: 9 replaces the objective by the sum of
// the elastic variables, 8 by the distance to the pump's target.
// The hybrid method's master leaves isFeasibilityNlp as it was: it is an LP
// of role 1 whatever that flag holds.
int childRole(const MinlpNode* node) {
    if (node->isNlp == 0) return kRoleMipSubsolve;
    if (node->isFeasibilityNlp) return kRoleMipSubsolve9;
    if (node->isFeasPumpNlp) return kRoleMipSubsolve8;
    return kRoleMipSubsolve;
}

// Options through the public setters, so that the child's own after-effects
// happen; the first refusal fails the set-up.
struct OptionWriter {
    TX_context* child;
    bool ok = true;
    void integer(int id, int value) {
        if (ok) ok = TX_set_int_param(child, id, value) == 0;
    }
    void real(int id, double value) {
        if (ok) ok = TX_set_double_param(child, id, value) == 0;
    }
};

// Linear and small root sub-problems finish with a crossover.
int crossoverIterations(const OptionsBlock& o) { return std::max(5, o.bar_maxcrossit); }

// A time limit never runs past the mixed-integer solve's own; once that is
// used up the child gets 0 and stops at once (a negative value would be
// replaced by the default).
double remainingTime(double own, double mipLimit, double used) { return std::max(0.0, std::min(own, mipLimit - used)); }

bool setChildOptions(TX_context* ctx, MinlpNode* node, TX_context* child, int32_t nSub, int32_t mSub,
                     int32_t echoToParent) {
    const OptionsBlock& o = ctx->options;
    const bool root = node->parent == nullptr;
    const bool reuse = node->reuseContext != 0;
    const bool linear = node->linearProblem != 0;
    OptionWriter w{child};
    w.integer(TX_PARAM_CONVEX, ctx->convexityStatus == 1 ? 1 : 0);
    if (node->integersFixed && !node->isFeasibilityNlp) w.integer(TX_PARAM_STRAT_WARM_START, 1);
    const bool rootOwnRelaxation =
        root && node->isNlp != 0 && !node->integersFixed && !node->isFeasPumpNlp && !node->isFeasibilityNlp;
    w.integer(TX_PARAM_RESTARTS, rootOwnRelaxation ? o.restarts : 0);
    w.integer(TX_PARAM_ACT_LPDUMPMPS, rootOwnRelaxation ? o.act_lpdumpmps : 0);
    if (linear) {
        w.integer(TX_PARAM_BAR_MAXCROSSIT, crossoverIterations(o));
        if (root) child->linearSubproblem = 1;
    }
    if (root && static_cast<int64_t>(nSub) + mSub < 3000)
        w.integer(TX_PARAM_BAR_MAXCROSSIT, crossoverIterations(o));
    if (node->isMpec) {
        w.integer(TX_PARAM_CONVEX, 0);
        w.integer(TX_PARAM_ALGORITHM, 1);
        w.integer(TX_PARAM_BAR_PENCONS, 0);
        w.integer(TX_PARAM_MULTISTART, 1);
        w.integer(TX_PARAM_MSMAXSOLVES, 1);
        w.integer(TX_PARAM_MSTERMINATE, 2);
        w.integer(TX_PARAM_MAXIT, 1000);
        child->linearSubproblem = 0;
    }
    if (node->isStrongBranching) {
        const int strongMaxit = std::max(1, o.mip_strong_maxit);
        w.integer(TX_PARAM_SIMPLEX_MAXIT, linear ? strongMaxit : 0);
        w.integer(TX_PARAM_MAXIT, linear ? 10 : strongMaxit);
    } else {
        w.integer(TX_PARAM_SIMPLEX_MAXIT, 0);
    }
    w.integer(TX_PARAM_BAR_REFINEMENT, 1);
    w.integer(TX_PARAM_DATACHECK, 0);
    w.integer(TX_PARAM_DERIVCHECK, 0);
    w.integer(TX_PARAM_OUT_CSVINFO, 0);
    if (!linear || node->isFeasPumpNlp) {
        w.integer(TX_PARAM_PRESOLVE, o.presolve);
        child->linearSubproblem = 0;
    } else {
        w.integer(TX_PARAM_PRESOLVE, reuse ? 0 : o.presolve);
    }
    if (root && node->isNlp == 1)
        w.integer(TX_PARAM_ALGORITHM, o.mip_rootalg);
    else if (node->isNlp == 0)
        w.integer(TX_PARAM_ALGORITHM, o.mip_lpalg);
    else
        w.integer(TX_PARAM_ALGORITHM, o.mip_nodealg);

    const bool echoed = echoToParent && o.mip_outlevel >= 3;
    if (o.mip_outsub == 0) {
        if (!echoed) w.integer(TX_PARAM_OUTLEV, 0);
        w.integer(TX_PARAM_DEBUG, 0);
    }
    child->quietCharacteristics = o.mip_outsub == 2 || echoed ? 0 : 1;

    const float cpuUsed = ctx->timers ? elapsedCpuTime(ctx->timers, kCpuTimerMip) : 0.0f;
    const float wallUsed = ctx->timers ? elapsedTime(ctx->timers, kTimerMipSolve) : 0.0f;
    w.real(TX_PARAM_MAXTIMECPU, remainingTime(o.maxtime_cpu, o.mip_maxtime_cpu, cpuUsed));
    w.real(TX_PARAM_MSMAXTIMECPU, remainingTime(o.ms_maxtime_cpu, o.mip_maxtime_cpu, cpuUsed));
    w.real(TX_PARAM_MAXTIMEREAL, remainingTime(o.maxtime_real, o.mip_maxtime_real, wallUsed));
    w.real(TX_PARAM_MSMAXTIMEREAL, remainingTime(o.ms_maxtime_real, o.mip_maxtime_real, wallUsed));
    child->rootRelaxation = root ? 1 : 0;
    if (node->isFeasPumpNlp) {
        w.integer(TX_PARAM_HONORBNDS, 1);
        w.integer(TX_PARAM_PRESOLVE, 1);
    }
    return w.ok;
}

void printBanner(TX_context* child) {
    static const char kStars[] = "*************************************************************************";
    printMessage(child, "\n");
    printMessage(child, "%s\n", kStars);
    printMessage(child, "**  Beginning solve of a continuous subproblem\n");
    printMessage(child, "%s\n", kStars);
    printMessage(child, "\n");
}

// Makes the child with its record; false when it cannot be made.
bool makeChild(TX_context* ctx, MinlpNode* node, int32_t nSub, int32_t mSub, int64_t nnzJSub, int64_t nnzHSub,
               int32_t echoToParent) {
    NODEfreeSubproblem(node);
    NodeSubsolveRecord* record = nullptr;
    resizeByteArray(ctx, &record, sizeof(NodeSubsolveRecord));
    node->subsolve = record;
    record->isNlp = node->isNlp;
    record->isFeasibilityNlp = node->isFeasibilityNlp;
    record->integersFixed = node->integersFixed;
    record->isFeasPumpNlp = node->isFeasPumpNlp;
    record->isMpec = node->isMpec;
    record->n = ctx->app_n;
    record->m = ctx->app_m;
    record->nnzJ = ctx->app_nnzJ;
    record->nnzH = ctx->app_nnzH;
    record->nSub = nSub;
    record->mSub = mSub;
    record->nnzJSub = nnzJSub;
    record->nnzHSub = nnzHSub;
    record->mipDebug = node->mipDebug;
    record->mipOutsub = ctx->options.mip_outsub;
    record->mipOutlevel = ctx->options.mip_outlevel;
    record->echoToParent = echoToParent;
    record->debugLog = node->debugLog;
    record->node = node;
    record->parentContext = ctx;
    MipSubsolveRecord& e = record->evaluation;
    e.slackObjective = node->isNlp != 0 ? node->isFeasibilityNlp : 0;
    e.distanceObjective = node->isFeasPumpNlp;
    e.parentN = ctx->app_n;
    e.parentM = ctx->app_m;
    e.subN = nSub;
    e.parentNnzH = ctx->app_nnzH;
    e.parent = ctx;

    node->context = newChildContext(ctx, &NODEprintToParent, record, &record->evaluation, childRole(node));
    if (!node->context) return false;
    if (node->isNlp != 0 && copyProblemToChild(ctx, node->context, 0, 0) != 0) return false;
    return true;
}

// The integer types the child reads (its own types stay continuous).
void copyIntegerTypes(TX_context* ctx, TX_context* child) {
    const int32_t n = ctx->app_n;
    resizeIntArray(child, &child->varIntegrality, countOf(n));
    if (n > 0) std::memcpy(child->varIntegrality, ctx->varTypes, sizeof(int32_t) * countOf(n));
}

void allocateSubsolveArrays(TX_context* ctx, MinlpNode* node, int32_t nSub, int32_t mSub, int64_t nnzJSub,
                            int64_t nnzHSub) {
    TX_context* child = node->context;
    resizeDoubleArray(child, &node->subX, countOf(nSub));
    resizeDoubleArray(child, &node->subLambda, countOf(static_cast<int64_t>(nSub) + mSub));
    if (mSub > 0) resizeDoubleArray(child, &node->subC, countOf(mSub));
    resizeDoubleArray(child, &node->subWork1, countOf(nSub));
    if (nnzJSub > 0) resizeDoubleArray(child, &node->subWork2, countOf(nnzJSub));
    if (nnzHSub > 0) resizeDoubleArray(child, &node->subWork3, countOf(nnzHSub));
    resizeDoubleArray(child, &node->subWork4, countOf(nSub));
    resizeDoubleArray(child, &node->parentSizedX, countOf(ctx->app_n));
    resizeDoubleArray(child, &node->parentSizedXLambda, countOf(static_cast<int64_t>(ctx->app_n) + ctx->app_m));
    if (node->isFeasPumpNlp) resizeDoubleArray(ctx, &node->pointWork, countOf(ctx->app_n));
}

}  // namespace

int NODEsetupSubproblem(TX_context* ctx, int32_t nSub, int32_t mSub, int64_t nnzJSub, int64_t nnzHSub,
                        int32_t echoToParent, MinlpNode* node) {
    // Nothing to keep without a child.
    if (!node->context) node->reuseContext = 0;
    const bool reuse = node->reuseContext != 0;
    TX_context* child = nullptr;
    if (reuse) {
        child = node->context;
        if (node->linearProblem) child->linearSubproblem = 1;
    } else {
        if (!makeChild(ctx, node, nSub, mSub, nnzJSub, nnzHSub, echoToParent)) return 0;
        child = node->context;
        copyOptionsToChild(ctx, child);
        copyThreadOptions(ctx, child);
        if (!isFeasibilityKind(node)) copyIntegerTypes(ctx, child);
        const bool cutsAtRoot = !node->parent && !node->isFeasPumpNlp && !node->isMpec;
        child->gomoryRequest = cutsAtRoot ? ctx->gomoryRequest : 0;
        child->liftProjectRequest = cutsAtRoot ? ctx->liftProjectRequest : 0;
    }
    if (!setChildOptions(ctx, node, child, nSub, mSub, echoToParent)) return 0;
    printBanner(child);
    if (reuse) return 1;
    allocateSubsolveArrays(ctx, node, nSub, mSub, nnzJSub, nnzHSub);
    return 1;
}

int NODEprintToParent(const char* text, void* user) {
    const auto* record = static_cast<const NodeSubsolveRecord*>(user);
    if (!record || !text) return 0;
    if (record->mipOutlevel == 3 && record->echoToParent && record->parentContext)
        printMessage(record->parentContext, "%s", text);
    if (record->mipDebug && record->mipOutsub && record->debugLog) {
        std::fputs(text, record->debugLog);
        std::fflush(record->debugLog);
    }
    return 0;
}
