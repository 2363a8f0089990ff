// MinlpNodeTree: the node store of the sequential branch and bound and of the
// hybrid method. It owns the root and every other node of one mixed-integer
// solve, hands records out in blocks and reuses finished ones, keeps the
// active (open) list, and selects the next node by mip_selectrule.
//
// Node ids: the root is -1; the node in slot s of block b is 10,000 b + s.
// Records are never moved or freed during the search.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct MinlpNode;
struct NodeSubsolveRecord;

constexpr int32_t kTreeBlockSize = 10000;
constexpr int32_t kTreeMaxBlocks = 100000;
constexpr int32_t kTreeNodesPerBatch = 100;
constexpr int32_t kTreeActiveGrowth = 1000;

struct MinlpNodeTree {
    TX_context* context;  // not owned
    // The shared sub-problem of linear searches whose node LPs all run in the
    // root's child context.
    TX_context* sharedContext;
    NodeSubsolveRecord* sharedRecord;
    double* sharedX;
    double* sharedLambda;
    double* sharedC;
    double* sharedWork1;
    double* sharedWork2;
    double* sharedWork3;
    double* sharedWork4;
    double* sharedParentX;
    double* sharedParentXLambda;
    int32_t sharedPresent;
    int32_t shareSubproblem;
    int32_t selectRule;
    int32_t mipDebug;
    FILE* debugLog;
    int32_t mipOutsub;
    int32_t objGoal;
    int32_t linearProblem;
    MinlpNode* root;
    MinlpNode*** blocks;  // kTreeMaxBlocks entries; block b holds kTreeBlockSize node pointers
    int32_t blockCount;
    int32_t blockFill;  // slots of the last block holding a node; -1 before the first block
    int32_t activeCount;
    int32_t* activeIds;
    int32_t* activePrev;
    int32_t activeSize;
    int32_t activeCapacity;
    // Blocks allowed; kTreeMaxBlocks except in tests of the limit.
    int32_t blockLimit;
};

MinlpNodeTree* TREEcreate(TX_context* ctx, int32_t selectRule, int32_t mipDebug, FILE* debugLog, int32_t objGoal,
                          int32_t mipOutsub, int32_t shareSubproblem, int32_t linearProblem, int withPools);
void TREEfree(MinlpNodeTree* tree, int withPools);
MinlpNode* TREEgetRoot(const MinlpNodeTree* tree);
// A record initialised as a child of parent: a finished one of the last block,
// else a new one (made 100 at a time). Past the block limit the call is
// abandoned with -503.
MinlpNode* TREEnewNode(MinlpNodeTree* tree, MinlpNode* parent, int withPools);
// The node of an id, NULL for an id no block holds.
MinlpNode* TREEnodeOfId(const MinlpNodeTree* tree, int32_t id);
void TREEshareRootSubproblem(MinlpNode* root, MinlpNodeTree* tree);
TX_context* TREEgetSharedSubproblem(const MinlpNodeTree* tree, NodeSubsolveRecord** record, double** x,
                                    double** lambda, double** c, double** work1, double** work2, double** work3,
                                    double** work4, double** parentX, double** parentXLambda);
void TREEpushActive(MinlpNode* node, MinlpNodeTree* tree);
// Removes and returns the next node to process, or NULL. incumbentValue is
// +DBL_MAX (minimising) or -DBL_MAX (maximising) without an incumbent.
MinlpNode* TREEselectNode(MinlpNode* current, double incumbentValue, MinlpNodeTree* tree);
int32_t TREEnumActive(const MinlpNodeTree* tree);
void TREEdump(FILE* stream, const MinlpNodeTree* tree, const char* title);
