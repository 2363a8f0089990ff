// Branching of the sequential methods: how a BRANCHED node is split (GUB
// branching first, then the host's priorities, then mip_branchrule) and the
// pseudo-cost table the pseudo-cost and strong-branching rules learn from.
#pragma once

#include <cstdint>

#include "core/context.h"

struct MinlpSolver;
struct MinlpNode;

// Average objective gains per unit of change of each variable, learnt from
// solved children; `mean` stands in for variables not observed yet (-1 while
// nothing was observed).
struct PseudoCostTable {
    TX_context* context;  // not owned
    int32_t initialised;
    double* downAvg;
    double* upAvg;
    double* downSum;
    double* upSum;
    int32_t* downCount;
    int32_t* upCount;
    double mean;
};

PseudoCostTable* PCcreate(TX_context* ctx);
void PCfree(PseudoCostTable* table);
// Both averages of every integer variable from |values_j|; -1 for the others.
void PCinitFromVector(const double* values, PseudoCostTable* table);
// Learns from a child whose relaxation ended good.
void PCupdateFromNode(TX_context* ctx, const MinlpNode* node, PseudoCostTable* table);
// tag 1 adds the gain to j's down side, 2 to its up side.
void PCaddGain(TX_context* ctx, int32_t j, int32_t tag, double gain, PseudoCostTable* table);
int32_t PCgetCount(const PseudoCostTable* table, int32_t j, int32_t tag);
double PCscore(const PseudoCostTable* table, int32_t j, double upDist, double downDist);

// Chooses the split of a node at the point x and creates its children in the
// solver's tree; returns 0.
int BRANCHnode(MinlpSolver* s, const double* x, MinlpNode* node);
// The children of a split of node on variable j at value v (none when j's
// bounds on the path meet or cross).
void BRANCHonVariable(MinlpSolver* s, int32_t j, double v, MinlpNode* node);
// GUB branching with mip_gub_branch 1: 1 when it created children.
int GUBbranch(MinlpSolver* s, const double* x, MinlpNode* node);
