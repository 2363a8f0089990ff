// Strong branching of the sequential branch and bound: single branching
// directions of the most promising fractional variables are solved from the
// node's sub-problem; the results teach the pseudo-costs, and an infeasible
// direction tightens the node's bounds (both directions of one variable
// infeasible: the node is infeasible).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct MinlpSolver;
struct MinlpNode;
struct PseudoCostTable;
struct LinConsStore;

struct StrongBranchData {
    TX_context* context;  // not owned
    int32_t state;        // 0 next candidate, 1 build, 2 solve, 3 finished
    int32_t mipDebug;
    FILE* debugLog;
    double nodeObjective;
    double* point;  // n: the node's stored relaxation point
    int32_t boundsChanged;
    int32_t nodeInfeasible;
    double* scores;    // 2n: entry 2j down, 2j + 1 up; -1 no candidate
    int32_t* candVar;  // 2n
    int32_t* candTag;  // 2n: 1 down, 2 up
    int32_t* order;    // 2n: entries by increasing score
    int32_t position;  // next entry of order; -1 before the first node
    int32_t strongMaxit;
    int32_t tried;
    int32_t candLimit;
    int32_t noImprove;
    int32_t noImproveLimit;
    double bestScore;
    double* sortKeys;  // 2n: the sorted copy of the scores
};

// Stores the record in *slot before its arrays are made (out of memory leaves
// it with its owner).
void SBcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, StrongBranchData** slot);
void SBfree(StrongBranchData* sb);
// 0 when the node has no stored point, else 1 with the candidates ready.
int SBsetup(PseudoCostTable* table, MinlpNode* node, StrongBranchData* sb);
// Tries one candidate direction: 0 to go on, -1 when strong branching at the
// node has ended. Failed solves only give no score.
int SBstep(StrongBranchData* sb, MinlpSolver* solver, PseudoCostTable* table, MinlpNode* node,
           const LinConsStore* rootCuts, double* x, double* lambda, double* obj, double* c);
void SBrestorePoint(const StrongBranchData* sb, double* x);
int SBnodeInfeasible(const StrongBranchData* sb);
int SBboundsChanged(const StrongBranchData* sb);
