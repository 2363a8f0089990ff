// The node tree of the sequential methods: blocks of node records, the active
// list and node selection.
#include "mip/node_tree.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/guard.h"
#include "core/memory.h"
#include "core/print.h"
#include "mip/minlp_node.h"

namespace {

// Keeps the nodes of one branch and bound run and decides which open one is processed next.
// TREEcreate makes the root, TREEnewNode supplies further records from the block table, and
// TREEpushActive lists a node by its id. TREEselectNode later turns listed ids back into records
// through TREEnodeOfId, compares their bounds with the incumbent and takes the chosen entry off
// the list. Every comparison depends on the goal, and a goal other than TX_OBJGOAL_MAXIMIZE counts
// as minimising. TREEfree releases the root, the blocks and the list together, so no node pointer
// may be used after it.
bool minimising(const MinlpNodeTree* tree) { return tree->objGoal != TX_OBJGOAL_MAXIMIZE; }

// A node without its own bound is ranked by its parent's; a node with one by
// the better of the two for the goal.
double selectionBound(const MinlpNodeTree* tree, const MinlpNode* node) {
    // Starts from the node's own bound; the root has no parent to compare with, so its bound is
    // returned even when it is still infinite.
    double b = NODEgetBound(node);
    if (!node->parent) return b;
    const double p = NODEgetBound(node->parent);
    // Either infinity means the node has no bound of its own yet, whatever the goal, so the
    // parent's value stands in.
    if (b == DBL_MAX || b == -DBL_MAX) return p;
    // When minimising, an own bound of 12 under a parent bound of 10 ranks the node at 10; when
    // maximising the same pair gives 12.
    return minimising(tree) ? std::fmin(b, p) : std::fmax(b, p);
}

// The comparison is strict, so a node whose bound only equals the incumbent is not worth
// processing. Without an incumbent the value is the worst possible one, and every finite bound
// better than that passes.
bool boundBeatsIncumbent(const MinlpNodeTree* tree, double b, double incumbentValue) {
    return minimising(tree) ? b < incumbentValue : b > incumbentValue;
}

// Closes the gap by shifting later entries down one place, which keeps the push order that
// depth-first selection relies on. Removing the last entry moves nothing. The caller must pass an
// index below activeSize.
void removeActive(MinlpNodeTree* tree, int32_t k) {
    for (int32_t i = k; i + 1 < tree->activeSize; ++i) {
        tree->activeIds[i] = tree->activeIds[i + 1];
        // Each entry holds the index of the one before it, so a moved entry needs its value
        // lowered by one. Removing slot 1 from -1, 0, 1, 2 leaves -1, 0, 1.
        tree->activePrev[i] = tree->activePrev[i + 1] - 1;
    }
    --tree->activeSize;
    --tree->activeCount;
}

void flushDebug(const MinlpNodeTree* tree) {
    if (tree->debugLog) std::fflush(tree->debugLog);
}

// Takes the most recently pushed node first, which makes the search dive. Entries whose bound
// cannot beat the incumbent are dropped for good on the way, until one qualifies or the list is
// empty.
MinlpNode* selectDepthFirst(double incumbentValue, MinlpNodeTree* tree) {
    while (tree->activeSize > 0) {
        const int32_t k = tree->activeSize - 1;
        MinlpNode* node = TREEnodeOfId(tree, tree->activeIds[k]);
        // Removal comes before the tests, so each pass shortens the list and the loop ends even
        // when an id yields no node.
        removeActive(tree, k);
        if (!node) continue;
        const double b = selectionBound(tree, node);
        if (boundBeatsIncumbent(tree, b, incumbentValue)) return node;
        if (tree->mipDebug == 1 && tree->debugLog) {
            std::fprintf(tree->debugLog, "Select is pruning node %p, relax bound = %24.16e.\n",
                         static_cast<void*>(node), b);
            flushDebug(tree);
        }
    }
    return nullptr;
}

// Scans the whole list for the best ranking bound, so the cost of a call grows with the number of
// open nodes.
MinlpNode* selectBestBound(double incumbentValue, MinlpNodeTree* tree) {
    if (tree->activeSize == 0) return nullptr;
    const bool minimise = minimising(tree);
    double best = minimise ? DBL_MAX : -DBL_MAX;
    int32_t chosen = -1;
    // Going from the newest entry down with a strict comparison gives ties to the node pushed
    // last: bounds 5, 3, 3 when minimising select slot 2.
    for (int32_t k = tree->activeSize - 1; k >= 0; --k) {
        const MinlpNode* node = TREEnodeOfId(tree, tree->activeIds[k]);
        if (!node) continue;
        const double b = selectionBound(tree, node);
        if (minimise ? b < best : b > best) {
            best = b;
            chosen = k;
        }
    }
    // Nothing is chosen when no id resolves or when every bound is still at the worst value for
    // the goal.
    if (chosen < 0) return nullptr;
    // No other listed node ranks better than this one, so if it fails against the incumbent they
    // all do. The entries stay in the list and NULL tells the caller that there is nothing to
    // process.
    if (!boundBeatsIncumbent(tree, best, incumbentValue)) {
        if (tree->mipDebug == 1 && tree->debugLog) {
            std::fprintf(tree->debugLog, "Select is pruning remaining nodes, best relax bound = %24.16e.\n", best);
            flushDebug(tree);
        }
        return nullptr;
    }
    MinlpNode* node = TREEnodeOfId(tree, tree->activeIds[chosen]);
    removeActive(tree, chosen);
    return node;
}

// Reachable only by setting the option's number 4 directly: the search the
// dive's guide scores order.
MinlpNode* selectGuided(double incumbentValue, MinlpNodeTree* tree) {
    // Each pass takes out the node with the lowest score and returns it if its bound beats the
    // incumbent; otherwise that node is discarded and the scan starts again. The list shrinks
    // every time, so the loop ends.
    for (;;) {
        double bestScore = DBL_MAX;
        int32_t chosen = -1;
        for (int32_t k = tree->activeSize - 1; k >= 0; --k) {
            const MinlpNode* node = TREEnodeOfId(tree, tree->activeIds[k]);
            if (!node) continue;
            // Scores are compared in whole thousandths, so near-equal ones tie and the newest
            // entry wins: 0.1234 and 0.1231 both become 123.
            const double g = std::round(1000.0 * NODEgetHeuristicScore(node));
            if (g < bestScore) {
                bestScore = g;
                chosen = k;
            }
        }
        std::printf("dGuideBest: %e\n", bestScore);
        if (chosen < 0) return nullptr;
        MinlpNode* node = TREEnodeOfId(tree, tree->activeIds[chosen]);
        removeActive(tree, chosen);
        if (boundBeatsIncumbent(tree, selectionBound(tree, node), incumbentValue)) return node;
    }
}

// A missing child counts as not branched, so a parent with a single child never passes.
bool allChildrenBranched(const MinlpNode* p) {
    for (const MinlpNode* c : p->child)
        if (!c || NODEgetStatus(c) != kNodeBranched) return false;
    return true;
}

}  // namespace

// Builds a tree with a root and an empty active list. If a later step throws, the partly built
// tree is freed before the exception goes on, so the caller has nothing to clean up.
MinlpNodeTree* TREEcreate(TX_context* ctx, int32_t selectRule, int32_t mipDebug, FILE* debugLog, int32_t objGoal,
                          int32_t mipOutsub, int32_t shareSubproblem, int32_t linearProblem, int withPools) {
    MinlpNodeTree* tree = nullptr;
    resizeByteArray(ctx, &tree, sizeof(MinlpNodeTree));
    tree->context = ctx;
    tree->selectRule = selectRule;
    tree->mipDebug = mipDebug;
    tree->debugLog = debugLog;
    tree->objGoal = objGoal;
    tree->mipOutsub = mipOutsub;
    tree->shareSubproblem = shareSubproblem;
    tree->linearProblem = linearProblem;
    tree->blockCount = 0;
    // These fields are set before anything else is allocated, because TREEfree reads blockCount if
    // a step below fails. The -1 makes the first TREEnewNode call open a block.
    tree->blockFill = -1;
    tree->blockLimit = kTreeMaxBlocks;
    try {
        // The whole table at once: its zero pages cost nothing until used,
        // and a growing table could lose its blocks on a failed resize.
        resizeByteArray(ctx, &tree->blocks, sizeof(MinlpNode**) * static_cast<size_t>(kTreeMaxBlocks));
        tree->root = NODEcreate(ctx, -1, mipDebug, debugLog, linearProblem);
        NODEinit(ctx, tree->root, nullptr, objGoal, mipOutsub, withPools);
    } catch (...) {
        TREEfree(tree, withPools);
        throw;
    }
    return tree;
}

// Accepts NULL and a tree whose creation stopped part-way, where the block table may not exist.
void TREEfree(MinlpNodeTree* tree, int withPools) {
    if (!tree) return;
    NODEfree(tree->root, 1, withPools);
    tree->root = nullptr;
    // With a shared sub-problem the nodes use the root's child context, which goes with the root
    // above; the other nodes must then not free it a second time.
    const int freeContext = tree->shareSubproblem ? 0 : 1;
    for (int32_t b = 0; tree->blocks && b < tree->blockCount; ++b) {
        MinlpNode** block = tree->blocks[b];
        // Visits all slots of a block, not just the filled ones, so it counts on unfilled slots
        // reading as null.
        for (int32_t s = 0; block && s < kTreeBlockSize; ++s) NODEfree(block[s], freeContext, withPools);
        freeArray(&tree->blocks[b]);
    }
    freeArray(&tree->blocks);
    freeArray(&tree->activeIds);
    freeArray(&tree->activePrev);
    // This clears the local copy of the pointer only; the caller's own pointer still holds the old
    // address.
    freePointer(&tree);
}

MinlpNode* TREEgetRoot(const MinlpNodeTree* tree) { return tree->root; }

MinlpNode* TREEnodeOfId(const MinlpNodeTree* tree, int32_t id) {
    if (id == -1) return tree->root;
    if (id < 0) return nullptr;
    // Splits the id into block and slot: 25,007 is slot 5,007 of block 2, and gives NULL unless at
    // least three blocks exist. A slot not yet filled can also give NULL, hence the checks in the
    // selection loops.
    const int32_t b = id / kTreeBlockSize;
    if (b >= tree->blockCount) return nullptr;
    return tree->blocks[b][id % kTreeBlockSize];
}

MinlpNode* TREEnewNode(MinlpNodeTree* tree, MinlpNode* parent, int withPools) {
    TX_context* ctx = tree->context;
    // Only the last block is searched for a record to reuse, which limits the scan to 10,000
    // slots. An id names a slot, so an entry still listed for a finished node would then lead to
    // the slot's new occupant.
    if (tree->blockCount > 0) {
        MinlpNode** last = tree->blocks[tree->blockCount - 1];
        for (int32_t s = 0; s < tree->blockFill; ++s) {
            if (last[s] && NODEisUnused(last[s])) {
                NODEinit(ctx, last[s], parent, tree->objGoal, tree->mipOutsub, withPools);
                return last[s];
            }
        }
    }
    // A new block is opened only once the last one is full, so all earlier blocks are full;
    // TREEdump counts on this.
    if (tree->blockFill == -1 || tree->blockFill == kTreeBlockSize) {
        if (tree->blockCount >= tree->blockLimit) {
            printMessage(ctx, "ERROR: Too many nodes created, maximum number is %d.\n",
                         kTreeMaxBlocks * kTreeBlockSize);
            abandonCall(ctx, TX_RC_NO_MEMORY);
        }
        resizeByteArray(ctx, &tree->blocks[tree->blockCount], sizeof(MinlpNode*) * kTreeBlockSize);
        // The count goes up only after the allocation succeeds, so a failure leaves no counted
        // block without its array.
        ++tree->blockCount;
        tree->blockFill = 0;
    }
    const int32_t b = tree->blockCount - 1;
    MinlpNode** block = tree->blocks[b];
    const int32_t first = tree->blockFill;
    // The batch is cut at the end of the block. If an earlier batch stopped after 37 records,
    // later ones start at 137, 237 and so on, and the one from 9,937 makes only 63.
    const int32_t end = first + kTreeNodesPerBatch < kTreeBlockSize ? first + kTreeNodesPerBatch : kTreeBlockSize;
    for (int32_t s = first; s < end; ++s) {
        block[s] = NODEcreate(ctx, b * kTreeBlockSize + s, tree->mipDebug, tree->debugLog, tree->linearProblem);
        // Counted as it is made, so that a failure part-way leaves no record
        // outside the filled slots.
        tree->blockFill = s + 1;
    }
    // Only the first record of the batch is initialised and handed out; the others wait for the
    // scan at the top of later calls.
    NODEinit(ctx, block[first], parent, tree->objGoal, tree->mipOutsub, withPools);
    return block[first];
}

void TREEshareRootSubproblem(MinlpNode* root, MinlpNodeTree* tree) {
    // The tree merely borrows these pointers: TREEfree does not release them, and they are no
    // longer valid once the root's sub-problem is gone.
    tree->sharedContext =
        NODEgetSubproblem(root, &tree->sharedRecord, &tree->sharedX, &tree->sharedLambda, &tree->sharedC,
                          &tree->sharedWork1, &tree->sharedWork2, &tree->sharedWork3, &tree->sharedWork4,
                          &tree->sharedParentX, &tree->sharedParentXLambda);
    tree->sharedPresent = 1;
}

// Hands back what TREEshareRootSubproblem stored, so that must run first. Every output pointer is
// written without a check and none may be NULL.
TX_context* TREEgetSharedSubproblem(const MinlpNodeTree* tree, NodeSubsolveRecord** record, double** x,
                                    double** lambda, double** c, double** work1, double** work2, double** work3,
                                    double** work4, double** parentX, double** parentXLambda) {
    *record = tree->sharedRecord;
    *x = tree->sharedX;
    *lambda = tree->sharedLambda;
    *c = tree->sharedC;
    *work1 = tree->sharedWork1;
    *work2 = tree->sharedWork2;
    *work3 = tree->sharedWork3;
    *work4 = tree->sharedWork4;
    *parentX = tree->sharedParentX;
    *parentXLambda = tree->sharedParentXLambda;
    return tree->sharedContext;
}

// Appends the node's id rather than its address, at the end where depth-first selection looks
// first. Nothing checks for duplicates, so a node pushed twice is listed twice.
void TREEpushActive(MinlpNode* node, MinlpNodeTree* tree) {
    if (tree->activeSize == tree->activeCapacity) {
        const size_t grown = static_cast<size_t>(tree->activeCapacity) + kTreeActiveGrowth;
        try {
            resizeIntArray(tree->context, &tree->activeIds, grown);
            resizeIntArray(tree->context, &tree->activePrev, grown);
        } catch (...) {
            // A failed resize leaves a slot empty: the list is lost, not
            // left pointing nowhere.
            freeArray(&tree->activeIds);
            freeArray(&tree->activePrev);
            tree->activeSize = tree->activeCount = tree->activeCapacity = 0;
            throw;
        }
        // The capacity changes only after both arrays have grown, so it never exceeds the length
        // of either.
        tree->activeCapacity = static_cast<int32_t>(grown);
    }
    tree->activeIds[tree->activeSize] = node->id;
    // Links to the entry just below; the first entry gets -1.
    tree->activePrev[tree->activeSize] = tree->activeSize - 1;
    ++tree->activeSize;
    ++tree->activeCount;
}

MinlpNode* TREEselectNode(MinlpNode* current, double incumbentValue, MinlpNodeTree* tree) {
    switch (tree->selectRule) {
        case 1: return selectDepthFirst(incumbentValue, tree);
        case 2: return selectBestBound(incumbentValue, tree);
        case 3:
            // Keeps diving until all children of the current node's parent have been branched,
            // then jumps to the best bound in the whole list. Without a current node, or at the
            // root, it dives.
            if (current && current->parent && allChildrenBranched(current->parent))
                return selectBestBound(incumbentValue, tree);
            return selectDepthFirst(incumbentValue, tree);
        case 4: return selectGuided(incumbentValue, tree);
        // Rule 0 and unknown values select nothing, so an automatic choice must be turned into a
        // concrete rule before the search.
        default: return nullptr;
    }
}

int32_t TREEnumActive(const MinlpNodeTree* tree) { return tree->activeCount; }

void TREEdump(FILE* stream, const MinlpNodeTree* tree, const char* title) {
    if (!stream || !tree) return;
    std::fputs("--- BEGIN DUMP of MINLP tree -------------------------\n", stream);
    if (title && title[0]) std::fprintf(stream, "%s\n", title);
    static const char* const kRules[] = {"  Select rule: AUTO (%d)\n", "  Select rule: DEPTH FIRST (%d)\n",
                                         "  Select rule: BEST BOUND (%d)\n", "  Select rule: COMBINATION_1 (%d)\n"};
    const int32_t rule = tree->selectRule;
    // The range test guards the table lookup; rule 4, though selectable, is reported as unknown.
    std::fprintf(stream, rule >= 0 && rule <= 3 ? kRules[rule] : "  Select rule: UNKNOWN! (%d)\n", rule);
    if (tree->objGoal == TX_OBJGOAL_MINIMIZE)
        std::fputs("  Objective: MINIMIZE.\n", stream);
    else if (tree->objGoal == TX_OBJGOAL_MAXIMIZE)
        std::fputs("  Objective: MAXIMIZE.\n", stream);
    else
        std::fprintf(stream, "  Objective: UNKNOWN! (%d)\n", tree->objGoal);
    int32_t inUse = 0;
    if (tree->blockFill == -1) {
        std::fputs("  Number of allocated nodes = 0 + root\n", stream);
    } else {
        // Only the last block can be partly filled: two blocks with a fill of 300 make 10,300
        // nodes.
        std::fprintf(stream, "  Number of allocated nodes = %d + root\n",
                     kTreeBlockSize * (tree->blockCount - 1) + tree->blockFill);
        for (int32_t b = 0; b < tree->blockCount; ++b) {
            const int32_t filled = b + 1 < tree->blockCount ? kTreeBlockSize : tree->blockFill;
            for (int32_t s = 0; s < filled; ++s)
                if (tree->blocks[b][s] && !NODEisUnused(tree->blocks[b][s])) ++inUse;
        }
    }
    std::fprintf(stream, "    Number allocated still in use = %d + root\n", inUse);
    std::fprintf(stream, "  Number active nodes = %d\n", tree->activeCount);
    std::fputs("  Depth-first active list:\n", stream);
    std::fprintf(stream, "    Number slots allocated = %d\n", tree->activeCapacity);
    std::fprintf(stream, "    Next free slot         = %d\n", tree->activeSize);
    std::fputs("---   END DUMP of MINLP tree -------------------------\n", stream);
    std::fflush(stream);
}

// Without a tree or root it returns the bound that claims nothing: +DBL_MAX when maximising,
// -DBL_MAX otherwise.
double treeRootBound(const MinlpNodeTree* tree, int objectiveGoal) {
    if (tree && tree->root) return NODEgetBound(tree->root);
    return objectiveGoal == TX_OBJGOAL_MAXIMIZE ? DBL_MAX : -DBL_MAX;
}
