// Branching decisions of a node and the bounds, fixings and GUB sides that
// hold along the path from a node to the root.
#include <cfloat>
#include <cstring>

#include "core/memory.h"
#include "mip/gub_list.h"
#include "mip/minlp_node.h"

namespace {

constexpr int32_t kListStep = 8;

size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

void appendFixed(MinlpNode* node, TX_context* ctx, int32_t var, double value) {
    if (node->fixedCount >= node->fixedCapacity) {
        const int32_t capacity = node->fixedCapacity + kListStep;
        resizeIntArray(ctx, &node->fixedVars, countOf(capacity));
        resizeDoubleArray(ctx, &node->fixedValues, countOf(capacity));
        node->fixedCapacity = capacity;
    }
    node->fixedVars[node->fixedCount] = var;
    node->fixedValues[node->fixedCount] = value;
    ++node->fixedCount;
}

bool listHolds(int32_t count, const int32_t* list, int32_t var) {
    for (int32_t k = 0; k < count; ++k)
        if (list[k] == var) return true;
    return false;
}

bool mentions(const MinlpNode* node, int32_t var) {
    if (node->decisionType == kDecisionNone) return false;
    if (node->decisionType == kDecisionVariable && node->branchVar == var) return true;
    return listHolds(node->fixedCount, node->fixedVars, var) || listHolds(node->boundCount, node->boundVars, var);
}

bool gubHolds(const GubList* list, int32_t g, int32_t var) {
    int32_t cursor = -1;
    for (int32_t k = GUBnextMember(list, g, &cursor); k != -1; k = GUBnextMember(list, g, &cursor))
        if (k == var) return true;
    return false;
}

// In the zero list of a GUB decision on g somewhere on the path.
bool forcedToZeroOnPath(const MinlpNode* node, int32_t g, int32_t var) {
    return NODEgubSideOnPath(node, g, var) == 0;
}

// Fixing `var` at 1 in GUB g: every other free member goes to 0.
void implyZeros(MinlpNode* node, TX_context* ctx, int32_t var, const double* lb, const GubList* list, int32_t g) {
    int32_t cursor = -1;
    for (int32_t k = GUBnextMember(list, g, &cursor); k != -1; k = GUBnextMember(list, g, &cursor)) {
        if (k == var || NODEisVarFixedOnPath(node, k) || forcedToZeroOnPath(node, g, k)) continue;
        if (NODElowerBoundOnPath(node, lb, k) > 0.0) continue;
        appendFixed(node, ctx, k, 0.0);
    }
}

// Fixing `var` at 0 in an equality GUB: a single free member left on var's
// side must take the 1.
void implyLastMember(MinlpNode* node, TX_context* ctx, int32_t var, const double* lb, const double* ub,
                     const GubList* list, int32_t g) {
    const int side = NODEgubSideOnPath(node, g, var) == 0 ? 0 : 1;
    int32_t only = -1;
    int32_t found = 0;
    int32_t cursor = -1;
    for (int32_t k = GUBnextMember(list, g, &cursor); k != -1; k = GUBnextMember(list, g, &cursor)) {
        if (k == var || NODEisVarFixedOnPath(node, k)) continue;
        const int kSide = NODEgubSideOnPath(node, g, k) == 0 ? 0 : 1;
        if (kSide != side) continue;
        only = k;
        ++found;
    }
    if (found != 1) return;
    if (side == 1) {
        if (NODEupperBoundOnPath(node, ub, only) >= 1.0) appendFixed(node, ctx, only, 1.0);
    } else if (NODElowerBoundOnPath(node, lb, only) <= 0.0) {
        appendFixed(node, ctx, only, 0.0);
    }
}

}  // namespace

void NODEsetVarDecision(MinlpNode* node, TX_context* ctx, int32_t var, int32_t tag, double lower, double upper,
                        const double* lb, const double* ub, const GubList* gubList) {
    node->decisionType = kDecisionVariable;
    node->branchVar = var;
    node->branchTag = tag;
    node->branchLower = lower;
    node->branchUpper = upper;
    if (ctx->options.mip_implications != 1 || lower != upper || !gubList) return;
    for (int32_t g = 0; g < gubList->count; ++g) {
        if (!gubHolds(gubList, g, var)) continue;
        if (lower == 1.0)
            implyZeros(node, ctx, var, lb, gubList, g);
        else if (lower == 0.0 && GUBisEquality(gubList, g))
            implyLastMember(node, ctx, var, lb, ub, gubList, g);
    }
}

void NODEsetGubDecision(MinlpNode* node, TX_context* ctx, int32_t gub, int32_t row, int32_t zeroCount,
                        const int32_t* zeroVars, int32_t oneCount, const int32_t* oneVars) {
    node->decisionType = kDecisionGub;
    node->gubIndex = gub;
    node->gubRow = row;
    resizeIntArray(ctx, &node->gubZeroVars, countOf(zeroCount));
    resizeIntArray(ctx, &node->gubOneVars, countOf(oneCount));
    if (zeroCount > 0) std::memcpy(node->gubZeroVars, zeroVars, sizeof(int32_t) * countOf(zeroCount));
    if (oneCount > 0) std::memcpy(node->gubOneVars, oneVars, sizeof(int32_t) * countOf(oneCount));
    node->gubZeroCount = zeroCount > 0 ? zeroCount : 0;
    node->gubOneCount = oneCount > 0 ? oneCount : 0;
}

void NODEmarkNoDecision(MinlpNode* node) {
    if (node->decisionType == kDecisionNone) node->decisionType = kDecisionListsOnly;
}

void NODEaddVarBound(MinlpNode* node, TX_context* ctx, int32_t var, int32_t kind, double value) {
    if (node->boundCount >= node->boundCapacity) {
        const int32_t capacity = node->boundCapacity + kListStep;
        resizeIntArray(ctx, &node->boundVars, countOf(capacity));
        resizeIntArray(ctx, &node->boundKinds, countOf(capacity));
        resizeDoubleArray(ctx, &node->boundValues, countOf(capacity));
        node->boundCapacity = capacity;
    }
    node->boundVars[node->boundCount] = var;
    node->boundKinds[node->boundCount] = kind;
    node->boundValues[node->boundCount] = value;
    ++node->boundCount;
}

int32_t NODEgetBranchVar(const MinlpNode* node) {
    return node->decisionType == kDecisionVariable ? node->branchVar : -1;
}

int32_t NODEgetBranchTag(const MinlpNode* node) {
    return node->decisionType == kDecisionVariable ? node->branchTag : -1;
}

double NODEgetBranchLower(const MinlpNode* node) {
    return node->decisionType == kDecisionVariable ? node->branchLower : -DBL_MAX;
}

double NODEgetBranchUpper(const MinlpNode* node) {
    return node->decisionType == kDecisionVariable ? node->branchUpper : DBL_MAX;
}

double NODElocalUpperBound(const MinlpNode* node, int32_t var) {
    if (node->decisionType == kDecisionNone) return DBL_MAX;
    double v = node->decisionType == kDecisionVariable && node->branchVar == var ? node->branchUpper : DBL_MAX;
    for (int32_t k = 0; k < node->fixedCount; ++k)
        if (node->fixedVars[k] == var && node->fixedValues[k] < v) v = node->fixedValues[k];
    for (int32_t k = 0; k < node->boundCount; ++k)
        if (node->boundVars[k] == var && node->boundKinds[k] == 2 && node->boundValues[k] < v)
            v = node->boundValues[k];
    return v;
}

double NODElocalLowerBound(const MinlpNode* node, int32_t var) {
    if (node->decisionType == kDecisionNone) return -DBL_MAX;
    double v = node->decisionType == kDecisionVariable && node->branchVar == var ? node->branchLower : -DBL_MAX;
    for (int32_t k = 0; k < node->fixedCount; ++k)
        if (node->fixedVars[k] == var && node->fixedValues[k] > v) v = node->fixedValues[k];
    for (int32_t k = 0; k < node->boundCount; ++k)
        if (node->boundVars[k] == var && node->boundKinds[k] == 1 && node->boundValues[k] > v)
            v = node->boundValues[k];
    return v;
}

double NODEupperBoundOnPath(const MinlpNode* node, const double* bounds, int32_t var) {
    double v = bounds[var];
    for (const MinlpNode* p = node; p; p = p->parent) {
        if (!mentions(p, var)) continue;
        const double local = NODElocalUpperBound(p, var);
        if (local <= v) v = local;
    }
    return v;
}

double NODElowerBoundOnPath(const MinlpNode* node, const double* bounds, int32_t var) {
    double v = bounds[var];
    for (const MinlpNode* p = node; p; p = p->parent) {
        if (!mentions(p, var)) continue;
        const double local = NODElocalLowerBound(p, var);
        if (local >= v) v = local;
    }
    return v;
}

int NODEisVarFixedOnPath(const MinlpNode* node, int32_t var) {
    for (const MinlpNode* p = node; p; p = p->parent)
        if (mentions(p, var) && NODElocalLowerBound(p, var) == NODElocalUpperBound(p, var)) return 1;
    return 0;
}

int NODEgubSideOnPath(const MinlpNode* node, int32_t gub, int32_t var) {
    for (const MinlpNode* p = node; p; p = p->parent) {
        if (p->decisionType != kDecisionGub || p->gubIndex != gub) continue;
        if (listHolds(p->gubZeroCount, p->gubZeroVars, var)) return 0;
        if (listHolds(p->gubOneCount, p->gubOneVars, var)) return 1;
    }
    return -1;
}
