// Branching rules of the sequential methods, GUB branching and pseudo-costs.
#include "mip/branching.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/mip_variable_attributes.h"
#include "core/memory.h"
#include "core/vector_kernels.h"
#include "mip/gub_list.h"
#include "mip/minlp_node.h"
#include "mip/minlp_solver.h"
#include "mip/node_tree.h"

namespace {

// A zero or negative count gives 0, so the cast to an unsigned size can't turn -1 into a huge
// length.
size_t countOf(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

bool isIntegerType(int32_t type) { return type == TX_VARTYPE_INTEGER || type == TX_VARTYPE_BINARY; }

bool integral(double tol, double value) {
    int32_t rounded = 0;
    return roundToIntegerWithin(tol, value, &rounded) != 0;
}

// Integrality of the less-fractional rule's domain ends.
constexpr double kDomainTol = 1e-5;
// The pseudo-cost rule leaves variables this close to an integer alone.
constexpr double kPseudoCostIntTol = 1e-4;

// Refreshes the pooled mean and hands it to the integer variables that have no recorded gain. Down
// and up averages share one mean, and each observed direction weighs the same however many gains
// it holds: a down average of 2 from five gains and an up average of 4 from one give 3. It has to
// run after each recorded gain, or the unobserved entries keep an outdated mean.
void recomputeMean(PseudoCostTable* t) {
    const TX_context* ctx = t->context;
    const int32_t n = ctx->app_n;
    double sum = 0.0;
    int32_t terms = 0;
    for (int32_t j = 0; j < n; ++j) {
        if (t->downCount[j] > 0) {
            sum += t->downAvg[j];
            ++terms;
        }
        if (t->upCount[j] > 0) {
            sum += t->upAvg[j];
            ++terms;
        }
    }
    // Without a recorded gain the averages stay as they are, so the values set by PCinitFromVector
    // survive until the first gain arrives.
    if (terms == 0) {
        t->mean = -1.0;
        return;
    }
    t->mean = sum / terms;
    if (t->mean < 0.0) return;
    for (int32_t j = 0; j < n; ++j) {
        if (!isIntegerType(ctx->varTypes[j])) continue;
        if (t->downCount[j] == 0) t->downAvg[j] = t->mean;
        if (t->upCount[j] == 0) t->upAvg[j] = t->mean;
    }
}

// Tag 1 records a gain for the down branch and tag 2 for the up branch; with another tag the table
// is left unchanged.
void addOneGain(PseudoCostTable* t, int32_t j, int32_t tag, double gain) {
    double* sum = tag == 1 ? t->downSum : tag == 2 ? t->upSum : nullptr;
    if (!sum) return;
    int32_t* count = tag == 1 ? t->downCount : t->upCount;
    double* avg = tag == 1 ? t->downAvg : t->upAvg;
    sum[j] += gain;
    count[j] += 1;
    // The first gain replaces the seed or mean that stood here. Neither of those is ever added to
    // the sum, so they don't weigh on later averages.
    avg[j] = count[j] == 1 ? gain : sum[j] / count[j];
}

// The guide points a dive hands its child: its mixed-integer start point.
struct GuidePoints {
    // Borrowed pointers: the arrays must outlive this object. The list is empty when there is no
    // start point, and candidateDistance then measures from the root relaxation.
    std::vector<const double*> points;
    explicit GuidePoints(const TX_context* ctx) {
        if (const double* start = mipStartPoint(ctx)) points.push_back(start);
    }
};

// Sums the distance of value v from each guide point's entry for variable j. Without guide points
// the root relaxation serves as the only reference, so its point must be filled in by then.
double candidateDistance(const MinlpSolver* s, const GuidePoints& guides, int32_t j, double v) {
    if (guides.points.empty()) return std::fabs(s->rootRelaxationX[j] - v);
    double d = 0.0;
    for (const double* g : guides.points) d += std::fabs(g[j] - v);
    return d;
}

void debugChildren(const MinlpSolver* s, const MinlpNode* node, const char* line) {
    if (s->debugLevel != 1 || !s->debugLog) return;
    std::fputs(line, s->debugLog);
    NODEdump(s->debugLog, node->child[0], "New child 1");
    NODEdump(s->debugLog, node->child[1], "New child 2");
    NODEdump(s->debugLog, node->child[2], "New child 3");
}

// Creates a child that restricts variable j to [lower, upper] and puts it on the active list. The
// slot picks the parent's child pointer and is independent of the push order, which the callers
// control. The decision is set before the push, so the list receives a complete node.
MinlpNode* newVarChild(MinlpSolver* s, MinlpNode* node, int32_t j, int32_t tag, double lower, double upper,
                       int slot) {
    TX_context* ctx = s->context;
    MinlpNode* child = TREEnewNode(s->nodeTree, node, s->rootCutsDerived);
    NODEsetVarDecision(child, ctx, j, tag, lower, upper, s->lowerBounds, s->upperBounds, ctx->mipGubList);
    if (slot == 1) NODEsetChild1(child, node);
    if (slot == 2) NODEsetChild2(child, node);
    if (slot == 3) NODEsetChild3(child, node);
    TREEpushActive(child, s->nodeTree);
    return child;
}

// The candidate of the less-fractional rule: the binary variable (else
// integer) and value closest to the guide points.
void branchLessFractional(MinlpSolver* s, MinlpNode* node) {
    const TX_context* ctx = s->context;
    const GuidePoints guides(ctx);
    int32_t keptVar = -1;
    double keptValue = 0.0;
    double keptDistance = 0.0;
    // A binary variable displaces an integer one at whatever distance, and an integer never
    // displaces a binary. Within one type only a strictly smaller distance wins, so ties keep the
    // earlier variable and value.
    const auto offer = [&](int32_t j, double v) {
        const double d = candidateDistance(s, guides, j, v);
        bool take = keptVar < 0;
        if (!take) {
            const int32_t keptType = ctx->varTypes[keptVar];
            const int32_t type = ctx->varTypes[j];
            take = (keptType == TX_VARTYPE_INTEGER && type == TX_VARTYPE_BINARY) ||
                   (keptType == type && d < keptDistance);
        }
        if (!take) return;
        keptVar = j;
        keptValue = v;
        keptDistance = d;
    };
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        if (!isIntegerType(ctx->varTypes[j]) || NODEisVarFixedOnPath(node, j)) continue;
        // The tolerance keeps bound noise from cutting off an integer: a lower bound of 2.000001
        // becomes ceil(1.999991) = 2 instead of 3.
        const double lo = std::ceil(NODElowerBoundOnPath(node, s->lowerBounds, j) - kDomainTol);
        const double hi = std::floor(NODEupperBoundOnPath(node, s->upperBounds, j) + kDomainTol);
        const auto consider = [&](double v) {
            // Zero is never offered, so a free binary variable competes only with the value 1.
            if (v == 0.0 || v < lo || v > hi) return;
            offer(j, v);
        };
        // Spans up to 8, meaning at most nine integers, are tried value by value; crossed bounds
        // make the loop run zero times. Wider domains offer just the guide points' roundings and
        // the two ends, which keeps the work per variable small.
        if (hi - lo <= 8.0) {
            for (double v = lo; v <= hi; v += 1.0) consider(v);
        } else {
            for (const double* g : guides.points) {
                consider(std::ceil(g[j] - kDomainTol));
                consider(std::floor(g[j] + kDomainTol));
            }
            consider(lo);
            consider(hi);
        }
    }
    if (keptVar >= 0) BRANCHonVariable(s, keptVar, keptValue, node);
}

// Distance to the nearest integer, between 0 and 0.5: 2.3 gives min(0.7, 0.3) = 0.3.
double fractionality(double v) { return std::fmin(std::ceil(v) - v, v - std::floor(v)); }

}  // namespace

// ---- pseudo-costs ----

PseudoCostTable* PCcreate(TX_context* ctx) {
    PseudoCostTable* t = nullptr;
    resizeByteArray(ctx, &t, sizeof(PseudoCostTable));
    t->context = ctx;
    t->mean = -1.0;
    const size_t n = countOf(ctx->app_n);
    try {
        resizeDoubleArray(ctx, &t->downAvg, n);
        resizeDoubleArray(ctx, &t->upAvg, n);
        resizeDoubleArray(ctx, &t->downSum, n);
        resizeDoubleArray(ctx, &t->upSum, n);
        resizeIntArray(ctx, &t->downCount, n);
        resizeIntArray(ctx, &t->upCount, n);
    } catch (...) {
        // Releases the table and the arrays obtained so far before the exception goes on to the
        // caller.
        PCfree(t);
        throw;
    }
    return t;
}

// The pointer comes by value, so the caller's own copy is not cleared and must not be used
// afterwards.
void PCfree(PseudoCostTable* t) {
    if (!t) return;
    freeArray(&t->downAvg);
    freeArray(&t->upAvg);
    freeArray(&t->downSum);
    freeArray(&t->upSum);
    freeArray(&t->downCount);
    freeArray(&t->upCount);
    freePointer(&t);
}

// Seeds both directions with the absolute values; variables that are not integer get -1. The
// counts are not touched, so the seeds don't count as observations, and recomputeMean overwrites
// the unobserved ones once there is a gain.
void PCinitFromVector(const double* values, PseudoCostTable* t) {
    const TX_context* ctx = t->context;
    for (int32_t j = 0; j < ctx->app_n; ++j) {
        const double v = isIntegerType(ctx->varTypes[j]) ? std::fabs(values[j]) : -1.0;
        t->downAvg[j] = t->upAvg[j] = v;
    }
    t->initialised = 1;
}

// Learns from a solved child: the objective change against its parent, divided by how far the
// branching bound moved the variable from the parent's point. With parent value 2.6, a down child
// bounded by 2 and objectives 10 and 13, the gain is 3 / 0.6 = 5. The child's objective must
// therefore be stored before the call.
void PCupdateFromNode(TX_context* ctx, const MinlpNode* node, PseudoCostTable* t) {
    const int32_t j = NODEgetBranchVar(node);
    const int32_t tag = NODEgetBranchTag(node);
    // The root, nodes without a branching variable and nodes with another tag have no distance to
    // divide by.
    if (j < 0 || (tag != 1 && tag != 2) || !node->parent) return;
    std::vector<double> parentX(countOf(ctx->app_n));
    if (!NODEgetStoredX(node->parent, parentX.data())) return;
    const double xp = parentX[j];
    const double d = NODEgetSolutionObj(node) - NODEgetSolutionObj(node->parent);
    const double range = ctx->options.bndrange;
    if (tag == 1) {
        // A positive distance rules out division by zero and skips bounds the parent's point
        // already met. Bounds at or beyond bndrange are skipped too.
        const double u = NODEgetBranchUpper(node);
        if (xp - u > 0.0 && u < range) addOneGain(t, j, 1, std::fabs(d) / (xp - u));
    } else {
        const double l = NODEgetBranchLower(node);
        if (l - xp > 0.0 && l > -range) addOneGain(t, j, 2, std::fabs(d) / (l - xp));
    }
    recomputeMean(t);
}

// The gain must be per unit of distance, as in PCupdateFromNode, because PCscore multiplies the
// averages by distances. Each call rescans all variables to refresh the mean.
void PCaddGain(TX_context*, int32_t j, int32_t tag, double gain, PseudoCostTable* t) {
    addOneGain(t, j, tag, gain);
    recomputeMean(t);
}

int32_t PCgetCount(const PseudoCostTable* t, int32_t j, int32_t tag) {
    return tag == 1 ? t->downCount[j] : t->upCount[j];
}

// Estimates the objective change on each side and counts the smaller one double, which favours
// variables that move the objective both ways. Down distance 0.3 with average 10 and up distance
// 0.7 with average 2 give 3 and 1.4, so the score is 2.8 + 3 = 5.8. The up distance comes first in
// the argument list.
double PCscore(const PseudoCostTable* t, int32_t j, double upDist, double downDist) {
    const double qd = downDist * t->downAvg[j];
    const double qu = upDist * t->upAvg[j];
    return 2.0 * std::fmin(qd, qu) + std::fmax(qd, qu);
}

// ---- branching ----

void BRANCHonVariable(MinlpSolver* s, int32_t j, double v, MinlpNode* node) {
    // The bounds come from the decisions on the path, not just the solver's copies, so the
    // children narrow the node's own domain.
    const double a = NODElowerBoundOnPath(node, s->lowerBounds, j);
    const double b = NODEupperBoundOnPath(node, s->upperBounds, j);
    // A single value, or bounds crossed on the path (an infeasible node):
    // nothing to split.
    if (!(a < b)) return;
    // Splits three ways: v = 3 in [0, 5] gives [0, 2], [4, 5] and the fixed child [3, 3]. A side
    // child is left out when v lies less than 1 from that bound. Scores add up along the path,
    // each child adding its distance to the parent's score.
    if (s->context->options.mip_branchrule == 4) {
        const GuidePoints guides(s->context);
        const double score = NODEgetHeuristicScore(node);
        if (v - 1.0 >= a) {
            MinlpNode* c = newVarChild(s, node, j, 1, a, v - 1.0, 1);
            NODEsetHeuristicScore(c, score + candidateDistance(s, guides, j, v - 1.0));
        }
        if (v + 1.0 <= b) {
            MinlpNode* c = newVarChild(s, node, j, 2, v + 1.0, b, 2);
            NODEsetHeuristicScore(c, score + candidateDistance(s, guides, j, v + 1.0));
        }
        // Pushed last, so a depth-first search dives into the fixed child before the side
        // children.
        MinlpNode* fixed = newVarChild(s, node, j, 2, v, v, 3);
        NODEsetHeuristicScore(fixed, score + candidateDistance(s, guides, j, v));
        return;
    }
    double lo = std::fmax(a, std::floor(v));
    double hi = std::fmin(b, std::ceil(v));
    // An integral v would leave its value in both children, so one end moves by 1. In [2, 5], v =
    // 2 gives [2, 2] and [3, 5], v = 5 gives [2, 4] and [5, 5], and v = 3 gives [2, 3] and [4, 5].
    if (lo == hi) {
        if (lo == a)
            hi += 1.0;
        else if (hi == b)
            lo -= 1.0;
        else
            hi += 1.0;
        lo = std::fmax(a, lo);
        hi = std::fmin(b, hi);
    }
    // The child pushed last is the one a depth-first search takes first.
    if (s->context->options.mip_selectdir == 0) {
        newVarChild(s, node, j, 2, hi, b, 2);
        newVarChild(s, node, j, 1, a, lo, 1);
    } else {
        newVarChild(s, node, j, 1, a, lo, 1);
        newVarChild(s, node, j, 2, hi, b, 2);
    }
    debugChildren(s, node, "Added two new child nodes.\n");
}

// Tries the rules in a fixed order: GUB, user priorities, rule 4, pseudo-costs, then largest
// fractionality. Priorities and pseudo-costs fall through when they find no candidate, but rule 4
// ends the search either way. The result is 0 even when no child was added.
int BRANCHnode(MinlpSolver* s, const double* x, MinlpNode* node) {
    if (GUBbranch(s, x, node)) return 0;
    const TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    const int32_t n = ctx->app_n;
    const auto candidate = [&](int32_t j) { return isIntegerType(ctx->varTypes[j]) && !NODEisVarFixedOnPath(node, j); };

    if (const int32_t* priority = activeBranchPriorities(ctx)) {
        int32_t best = -1;
        for (int32_t j = 0; j < n; ++j) {
            // Only positive priorities on fractional variables count; among equal priorities the
            // lowest index wins.
            if (priority[j] <= 0 || !candidate(j) || integral(o.mip_integer_tol, x[j])) continue;
            if (best < 0 || priority[j] > priority[best]) best = j;
        }
        if (best >= 0) {
            BRANCHonVariable(s, best, x[best], node);
            return 0;
        }
    }
    if (o.mip_branchrule == 4) {
        branchLessFractional(s, node);
        return 0;
    }
    if ((o.mip_branchrule == 2 || o.mip_branchrule == 3) && s->pseudoCosts) {
        int32_t best = -1;
        double bestScore = -1.0;
        for (int32_t j = 0; j < n; ++j) {
            if (!candidate(j) || integral(kPseudoCostIntTol, x[j])) continue;
            const double score = PCscore(s->pseudoCosts, j, std::ceil(x[j]) - x[j], x[j] - std::floor(x[j]));
            if (score > bestScore) {
                bestScore = score;
                best = j;
            }
        }
        if (best >= 0) {
            BRANCHonVariable(s, best, x[best], node);
            return 0;
        }
    }
    // Starting below zero lets a variable with an integral value win when nothing is fractional.
    // BRANCHonVariable can still split it, so a node with unfixed integer variables is not left
    // without a candidate.
    int32_t best = -1;
    double bestFrac = -1.0;
    for (int32_t j = 0; j < n; ++j) {
        if (!candidate(j)) continue;
        const double f = fractionality(x[j]);
        if (f > bestFrac) {
            bestFrac = f;
            best = j;
        }
    }
    if (best >= 0) BRANCHonVariable(s, best, x[best], node);
    return 0;
}

// ---- GUB branching ----

int GUBbranch(MinlpSolver* s, const double* x, MinlpNode* node) {
    // Returns 1 once two children are on the active list, which tells BRANCHnode to stop, and 0 to
    // leave the node to the other rules.
    TX_context* ctx = s->context;
    const OptionsBlock& o = ctx->options;
    const GubList* list = ctx->mipGubList;
    if (o.mip_gub_branch != 1 || !list || list->count == 0) return 0;
    const int32_t* priority = activeBranchPriorities(ctx);
    const int32_t count = list->count;
    std::vector<int32_t> included(countOf(count), 0), fractional(countOf(count), 0), gubPriority(countOf(count), 0);
    int32_t topPriority = 0;
    const bool debug = s->debugLevel == 1 && s->debugLog;
    // Counting and splitting use this same test, so the two halves together hold exactly the
    // included members of the chosen GUB.
    const auto takesPart = [&](int32_t g, int32_t v) {
        return !NODEisVarFixedOnPath(node, v) && NODEgubSideOnPath(node, g, v) != 0;
    };

    int32_t pos = -1;
    for (int32_t g = GUBnextInOrder(list, &pos); g != -1; g = GUBnextInOrder(list, &pos)) {
        if (!GUBisEquality(list, g)) continue;
        if (debug) std::fprintf(s->debugLog, "TBD counting GUB %d\n", g);
        int32_t cursor = -1;
        for (int32_t v = GUBnextMember(list, g, &cursor); v != -1; v = GUBnextMember(list, g, &cursor)) {
            if (debug) std::fprintf(s->debugLog, "TBD   testing var %d\n", v);
            if (!takesPart(g, v)) continue;
            if (debug) std::fprintf(s->debugLog, "TBD     yes its included (var %d)\n", v);
            ++included[g];
            if (integral(o.mip_integer_tol, x[v])) continue;
            ++fractional[g];
            if (priority) {
                gubPriority[g] = std::max(gubPriority[g], priority[v]);
                topPriority = std::max(topPriority, priority[v]);
            }
        }
    }
    int32_t chosen = -1;
    for (int32_t g = 0; g < count; ++g) {
        if (debug)
            std::fprintf(s->debugLog, "TBD considering GUB %d, num frac %d, length %d\n", g, fractional[g],
                         included[g]);
        // Two fractional members are needed so that each half can receive one.
        if (fractional[g] < 2) continue;
        if (chosen < 0) {
            chosen = g;
        } else if (topPriority > 0) {
            if (gubPriority[g] > gubPriority[chosen]) chosen = g;
        } else if (included[g] > included[chosen] ||
                   (included[g] == included[chosen] && fractional[g] > fractional[chosen])) {
            chosen = g;
        }
    }
    // The size test looks at the chosen GUB only; with three or fewer members the node goes to
    // variable branching.
    if (chosen < 0 || included[chosen] <= 3) return 0;

    // Each half gets one fractional member first; the rest balance the sizes.
    std::vector<int32_t> a, b;
    bool aFractional = false, bFractional = false;
    int32_t cursor = -1;
    for (int32_t v = GUBnextMember(list, chosen, &cursor); v != -1; v = GUBnextMember(list, chosen, &cursor)) {
        if (!takesPart(chosen, v)) continue;
        const bool frac = !integral(o.mip_integer_tol, x[v]);
        if (frac && !aFractional) {
            a.push_back(v);
            aFractional = true;
        } else if (frac && !bFractional) {
            b.push_back(v);
            bFractional = true;
        } else if (a.size() <= b.size()) {
            a.push_back(v);
        } else {
            b.push_back(v);
        }
    }
    const int32_t row = GUBrow(list, chosen);
    const auto size = [](const std::vector<int32_t>& v) { return static_cast<int32_t>(v.size()); };
    // Both children carry the same GUB and row with the two halves swapped. The second is pushed
    // last, so a depth-first search takes it first, although it is child 1.
    MinlpNode* first = TREEnewNode(s->nodeTree, node, s->rootCutsDerived);
    NODEsetGubDecision(first, ctx, chosen, row, size(b), b.data(), size(a), a.data());
    NODEsetChild2(first, node);
    TREEpushActive(first, s->nodeTree);
    MinlpNode* second = TREEnewNode(s->nodeTree, node, s->rootCutsDerived);
    NODEsetGubDecision(second, ctx, chosen, row, size(a), a.data(), size(b), b.data());
    NODEsetChild1(second, node);
    TREEpushActive(second, s->nodeTree);
    debugChildren(s, node, "Added two new child nodes using GUB rule.\n");
    return 1;
}
