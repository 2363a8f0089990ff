// The MinlpNode record: life cycle, bound propagation and plain accessors.
#include "mip/minlp_node.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/older_getters.h"
#include "cuts/cut_pool.h"

namespace {

// Clamps negative counts to 0, since casting -1 straight to size_t would ask for an enormous
// allocation or copy.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Any goal other than TX_OBJGOAL_MAXIMIZE counts as minimising here, while NODEpropagateBound
// accepts only the two named goals.
bool minimising(const MinlpNode* node) { return node->objGoal != TX_OBJGOAL_MAXIMIZE; }

// The bound of a node that holds none.
double boundDefault(const MinlpNode* node) { return minimising(node) ? -DBL_MAX : DBL_MAX; }

// The pool is released through poolRelease while its own memory still exists, and the struct
// itself goes afterwards. An empty slot is left alone.
void freePool(MipCutPool** slot) {
    if (!*slot) return;
    poolRelease(*slot);
    freePointer(slot);
}

// Counts the constraints marked 1 in conType whose two bounds differ; a row with equal bounds is
// an equality and is skipped. A null conType gives 0.
int32_t linearInequalityCount(const TX_context* ctx) {
    int32_t count = 0;
    for (int32_t i = 0; i < ctx->app_m; ++i)
        if (ctx->conType && ctx->conType[i] == 1 && ctx->app_cLoBnds[i] != ctx->app_cUpBnds[i]) ++count;
    return count;
}

}  // namespace

// ---- life cycle ----

MinlpNode* NODEcreate(TX_context* ctx, int32_t id, int32_t mipDebug, FILE* debugLog, int32_t linearProblem) {
    // The new record stays marked unused until NODEinit puts it into the tree. The values set
    // here, apart from the unused mark, are among those NODEclear preserves, so a record can be
    // recycled without creating it again.
    MinlpNode* node = nullptr;
    resizeByteArray(ctx, &node, sizeof(MinlpNode));
    node->id = id;
    node->mipDebug = mipDebug;
    node->debugLog = debugLog;
    node->linearProblem = linearProblem;
    node->owner = ctx;
    node->unused = 1;
    return node;
}

// Prepares a record for a place in the tree, whether new or recycled. It starts with NODEclear,
// which frees through the record's pointers, so each must be null or own its memory on entry. The
// parent's child slot is not filled here; that takes NODEsetChild1 to NODEsetChild3.
void NODEinit(TX_context* ctx, MinlpNode* node, MinlpNode* parent, int32_t objGoal, int32_t mipOutsub, int withPools) {
    NODEclear(node, withPools);
    node->owner = ctx;
    node->unused = 0;
    node->parent = parent;
    node->objGoal = objGoal;
    // Starts at the worst value for the goal, so any ordinary objective found later compares as
    // better.
    node->solutionObj = minimising(node) ? DBL_MAX : -DBL_MAX;
    node->mipOutsub = mipOutsub;
    node->status = kNodeNone;
    node->level = parent ? parent->level + 1 : 0;
    node->decisionType = kDecisionNone;
    node->branchVar = -1;
    node->branchLower = -DBL_MAX;
    node->branchUpper = DBL_MAX;
    node->gubIndex = -1;
    node->gubRow = -1;
    node->isNlp = -1;
    if (withPools) {
        node->inheritedPool = nullptr;
        node->generatedPool = nullptr;
        // The root's pool holds the tree's global cuts.
        if (!parent) {
            const int32_t ineq = linearInequalityCount(ctx);
            // The size hint is held between 2 and 100: 0 inequalities give 2, 37 give 37 and 250
            // give 100.
            const int32_t hint = ineq < 2 ? 2 : (ineq > 100 ? 100 : ineq);
            node->generatedPool = poolCreate(ctx, node, kCutPoolGenerated, hint);
        }
    }
    // The node keeps its own copy of the variable types, which NODEsameIntegerPoint later reads
    // instead of the context's array.
    resizeIntArray(ctx, &node->varTypes, countOf(ctx->app_n));
    if (ctx->app_n > 0) std::memcpy(node->varTypes, ctx->varTypes, sizeof(int32_t) * countOf(ctx->app_n));
    node->mAtInit = ctx->app_m;
}

// Empties the record for reuse but keeps its identity and its subproblem. With withPools zero,
// both cut pools and varTypes survive as well. The links to parent and children are dropped, so
// neighbours that still point here must be updated by the caller.
void NODEclear(MinlpNode* node, int withPools) {
    if (withPools) {
        freePool(&node->inheritedPool);
        freePool(&node->generatedPool);
        freeArray(&node->varTypes);
    }
    // The stored solution's arrays are kept for reuse while the record lives;
    // here they go whether or not a solution is held.
    freeArray(&node->solutionX);
    freeArray(&node->varStatus);
    freeArray(&node->conStatus);
    freeArray(&node->gubZeroVars);
    freeArray(&node->gubOneVars);
    freeArray(&node->fixedVars);
    freeArray(&node->fixedValues);
    freeArray(&node->boundVars);
    freeArray(&node->boundKinds);
    freeArray(&node->boundValues);
    freeArray(&node->savedPoint);
    if (node->pointWork && node->subsolve) {
        // The record must not keep pointing at the freed target.
        node->subsolve->targetPoint = nullptr;
        node->subsolve->evaluation.binaryReference = nullptr;
    }
    freeArray(&node->pointWork);

    // Whatever is not copied into this zeroed record is reset, including status, bound,
    // hasSolution and reuseContext. A new field that must outlive a clear, or that owns memory not
    // freed above, has to be added to this list.
    MinlpNode kept{};
    kept.id = node->id;
    kept.mipDebug = node->mipDebug;
    kept.debugLog = node->debugLog;
    kept.linearProblem = node->linearProblem;
    kept.owner = node->owner;
    kept.subsolve = node->subsolve;
    kept.context = node->context;
    kept.subX = node->subX;
    kept.subLambda = node->subLambda;
    kept.subC = node->subC;
    kept.subWork1 = node->subWork1;
    kept.subWork2 = node->subWork2;
    kept.subWork3 = node->subWork3;
    kept.subWork4 = node->subWork4;
    kept.parentSizedX = node->parentSizedX;
    kept.parentSizedXLambda = node->parentSizedXLambda;
    if (!withPools) {
        // Not released here: they stay reachable so that nothing leaks.
        kept.inheritedPool = node->inheritedPool;
        kept.generatedPool = node->generatedPool;
        kept.varTypes = node->varTypes;
    }
    *node = kept;
    node->unused = 1;
}

void NODEfreeSubproblem(MinlpNode* node) {
    // The child first: its last messages still go through the record.
    if (node->context) TX_free(&node->context);
    node->context = nullptr;
    for (double** array : {&node->subX, &node->subLambda, &node->subC, &node->subWork1, &node->subWork2,
                           &node->subWork3, &node->subWork4, &node->parentSizedX, &node->parentSizedXLambda})
        freeArray(array);
    freePointer(&node->subsolve);
    node->reuseContext = 0;
}

// Destroys the record. With freeContext zero the subproblem's pointers vanish with it, so they
// must already have been handed to another node or be held elsewhere. The parent's child slot is
// not reset, and the caller's own pointer dangles afterwards.
void NODEfree(MinlpNode* node, int freeContext, int withPools) {
    if (!node) return;
    if (freeContext) NODEfreeSubproblem(node);
    NODEclear(node, withPools);
    // NODEclear keeps the pools and varTypes when withPools is zero, so they are released here in
    // either case before the record goes.
    freePool(&node->inheritedPool);
    freePool(&node->generatedPool);
    freeArray(&node->varTypes);
    freePointer(&node);
}

// Forgets the subproblem without freeing it. Fetch the pointers with NODEgetSubproblem and pass
// them to NODEadoptSubproblem on the new owner, or they are lost.
int NODEdetachSubproblem(TX_context* ctx, MinlpNode* node, int newPool) {
    node->context = nullptr;
    node->subsolve = nullptr;
    node->subX = node->subLambda = node->subC = nullptr;
    node->subWork1 = node->subWork2 = node->subWork3 = node->subWork4 = nullptr;
    node->parentSizedX = node->parentSizedXLambda = nullptr;
    node->reuseContext = 0;
    // The replacement pool takes its size hint from the parent's local cut count, so a root keeps
    // the pool it has.
    if (newPool && node->parent) {
        freePool(&node->generatedPool);
        node->generatedPool = poolCreate(ctx, node, kCutPoolGenerated, node->parent->generatedLocalCutCount);
    }
    return 0;
}

void NODEsetStatus(int32_t status, MinlpNode* node, int withPools) {
    node->status = status;
    // Only statuses from kNodeIntegerFeasible to kNodeSubproblemError close a node, so the order
    // of that enum matters. A root just records its status and keeps its data.
    if (status < kNodeIntegerFeasible || status > kNodeSubproblemError || !node->parent) return;
    MinlpNode* parent = node->parent;
    for (int k = 0; k < 3; ++k) {
        if (parent->child[k] != node) continue;
        // Status and bound are copied to the parent before NODEclear wipes them; from then on
        // NODEpropagateBound reads these copies in place of the child.
        parent->childStatus[k] = status;
        parent->childBound[k] = NODEgetBound(node);
        parent->child[k] = nullptr;
    }
    NODEclear(node, withPools);
}

// Walks from the node's parent towards the root, tightening each ancestor to the weaker of its
// first two children's bounds. When minimising, an ancestor at 5 with children at 7 and 9 moves to
// 7. Returns 1 if the walk passes the root, or if there is nothing above the node, and 0 once an
// ancestor cannot be improved.
int NODEpropagateBound(MinlpNode* node) {
    for (MinlpNode* p = node ? node->parent : nullptr; p; p = p->parent) {
        const double b = NODEgetBound(p);
        double e[2];
        for (int k = 0; k < 2; ++k) {
            // A live child gives its current bound, a closed one the bound saved by NODEsetStatus.
            // A child that is neither counts as unbounded, which makes the combined value the
            // default and ends the walk.
            if (p->child[k])
                e[k] = NODEgetBound(p->child[k]);
            else if (p->childStatus[k] != 0)
                e[k] = p->childBound[k];
            else
                e[k] = boundDefault(p);
        }
        if (p->objGoal == TX_OBJGOAL_MINIMIZE) {
            const double v = e[0] < e[1] ? e[0] : e[1];
            // Written as a negation so that a NaN also stops the walk.
            if (!(v > b)) return 0;
            // With both children at the worst value, the root keeps its last bound instead of
            // taking DBL_MAX; inner nodes do take it and pass it up.
            if (v >= DBL_MAX && !p->parent) return 0;
            NODEsetBound(p, v);
        } else if (p->objGoal == TX_OBJGOAL_MAXIMIZE) {
            const double v = e[0] > e[1] ? e[0] : e[1];
            if (!(v < b)) return 0;
            if (v <= -DBL_MAX && !p->parent) return 0;
            NODEsetBound(p, v);
        } else {
            return 0;
        }
    }
    return 1;
}

// ---- accessors ----

void NODEsetInheritedCutCount(MinlpNode* node, int32_t count) { node->inheritedCutCount = count; }
void NODEsetGeneratedCutCount(MinlpNode* node, int32_t count) { node->generatedCutCount = count; }
void NODEsetGeneratedLocalCutCount(MinlpNode* node, int32_t count) { node->generatedLocalCutCount = count; }
MipCutPool* NODEgetInheritedCutPool(const MinlpNode* node) { return node->inheritedPool; }
MipCutPool* NODEgetCutPool(const MinlpNode* node) { return node->generatedPool; }
void NODEreleaseInheritedCutPool(MinlpNode* node) { freePool(&node->inheritedPool); }
int NODEisUnused(const MinlpNode* node) { return node->unused; }

// Each output is optional and may be null. The pointers are only lent: the node still owns them
// until NODEdetachSubproblem is called.
TX_context* NODEgetSubproblem(const MinlpNode* node, NodeSubsolveRecord** record, double** subX, double** subLambda,
                              double** subC, double** work1, double** work2, double** work3, double** work4,
                              double** parentSizedX, double** parentSizedXLambda) {
    if (record) *record = node->subsolve;
    if (subX) *subX = node->subX;
    if (subLambda) *subLambda = node->subLambda;
    if (subC) *subC = node->subC;
    if (work1) *work1 = node->subWork1;
    if (work2) *work2 = node->subWork2;
    if (work3) *work3 = node->subWork3;
    if (work4) *work4 = node->subWork4;
    if (parentSizedX) *parentSizedX = node->parentSizedX;
    if (parentSizedXLambda) *parentSizedXLambda = node->parentSizedXLambda;
    return node->context;
}

// Takes over the pointers without freeing what the node held, so it should hold no subproblem
// beforehand. reuseContext is set last to mark the context as carried over.
void NODEadoptSubproblem(TX_context* context, NodeSubsolveRecord* record, double* subX, double* subLambda,
                         double* subC, double* work1, double* work2, double* work3, double* work4,
                         double* parentSizedX, double* parentSizedXLambda, MinlpNode* node) {
    node->context = context;
    node->subsolve = record;
    node->subX = subX;
    node->subLambda = subLambda;
    node->subC = subC;
    node->subWork1 = work1;
    node->subWork2 = work2;
    node->subWork3 = work3;
    node->subWork4 = work4;
    node->parentSizedX = parentSizedX;
    node->parentSizedXLambda = parentSizedXLambda;
    node->reuseContext = 1;
}

void NODEsetReuseContext(MinlpNode* node, int32_t value) { node->reuseContext = value; }
void NODEsetChild1(MinlpNode* child, MinlpNode* parent) { parent->child[0] = child; }
void NODEsetChild2(MinlpNode* child, MinlpNode* parent) { parent->child[1] = child; }
void NODEsetChild3(MinlpNode* child, MinlpNode* parent) { parent->child[2] = child; }
MinlpNode* NODEgetChild1(const MinlpNode* node) { return node->child[0]; }
// A record emptied by NODEclear has no parent either, so it also answers 1.
int NODEisRoot(const MinlpNode* node) { return node->parent ? 0 : 1; }
// After a closing status on a node with a parent, the record has been cleared and the result is
// found in the parent's childStatus instead.
int32_t NODEgetStatus(const MinlpNode* node) { return node->status; }

// x needs room for solutionN values, and is left untouched when 0 is returned.
int NODEgetStoredX(const MinlpNode* node, double* x) {
    if (!node->hasSolution || !node->solutionX) return 0;
    std::memcpy(x, node->solutionX, sizeof(double) * countOf(node->solutionN));
    return 1;
}

// The buffer is allocated on the first save and reused until NODEclear, so a later n must not
// exceed the first one.
void NODEsavePoint(MinlpNode* node, int32_t n, const double* x) {
    if (!node->savedPoint) resizeDoubleArray(node->owner, &node->savedPoint, countOf(n));
    if (n > 0) std::memcpy(node->savedPoint, x, sizeof(double) * countOf(n));
    node->hasSavedPoint = 1;
}

// Returns 1 when all integer and binary entries match the saved point; continuous ones are
// ignored. The comparison is exact, so 1.0 and 0.9999999 count as different. n must not exceed the
// length of the saved point or of varTypes.
int NODEsameIntegerPoint(const MinlpNode* node, int32_t n, const double* x) {
    if (!node->hasSavedPoint || !node->savedPoint || !node->varTypes) return 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t type = node->varTypes[j];
        if ((type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY) && x[j] != node->savedPoint[j]) return 0;
    }
    return 1;
}

double NODEgetSolutionObj(const MinlpNode* node) { return node->solutionObj; }
double NODEgetBound(const MinlpNode* node) { return node->hasBound ? node->bound : boundDefault(node); }

void NODEsetBound(MinlpNode* node, double value) {
    node->hasBound = 1;
    node->bound = value;
}

// The opposite end from boundDefault: when minimising, a child at DBL_MAX drops out of the
// minimum, so siblings at DBL_MAX and 4 give their parent 4.
void NODEsetBoundWorst(MinlpNode* node) { NODEsetBound(node, minimising(node) ? DBL_MAX : -DBL_MAX); }
void NODEsetHeuristicScore(MinlpNode* node, double value) { node->heuristicScore = value; }
double NODEgetHeuristicScore(const MinlpNode* node) { return node->heuristicScore; }

// Copies a solution and its statuses into the node, where they outlast further solves of the
// subproblem. x must hold as many values as the subsolve record's n, or the owner's app_n when
// there is no record.
void NODEstoreSolution(double objective, const double* x, MinlpNode* node) {
    const NodeSubsolveRecord* record = node->subsolve;
    TX_context* ctx = node->owner;
    node->solutionObj = objective;
    node->hasSolution = 1;
    node->solutionN = record ? record->n : ctx->app_n;
    node->solutionM = record ? record->m : ctx->app_m;
    const int32_t n = node->solutionN;
    const int32_t m = node->solutionM;
    // Arrays left from an earlier solution are reused without resizing, so the dimensions must not
    // grow between two calls to NODEclear.
    if (!node->solutionX) resizeDoubleArray(ctx, &node->solutionX, countOf(n));
    if (!node->varStatus) resizeIntArray(ctx, &node->varStatus, countOf(n));
    if (!node->conStatus) resizeIntArray(ctx, &node->conStatus, countOf(m));
    if (n > 0) std::memcpy(node->solutionX, x, sizeof(double) * countOf(n));
    TX_context* child = node->context;
    // The child context can have fewer variables than the stored solution. With n at 12 and app_n
    // at 10, entries 10 and 11 get status 0; without a child all entries do. The constraints below
    // follow the same rule.
    for (int32_t j = 0; j < n; ++j)
        node->varStatus[j] = child && j < child->app_n ? TXR_getVarStatus(child, j) : 0;
    for (int32_t i = 0; i < m; ++i)
        node->conStatus[i] = child && i < child->app_m ? TXR_getConStatus(child, i) : 0;
}
