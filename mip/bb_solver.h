// The sequential branch and bound (mip_method 4): BbSolver and its resumable
// loop BBrun, which takes the root the driver left in the active list and
// processes one node after another (select, relax, prune, test integrality,
// solve with integers fixed, round, branch, separate) until the gap closes,
// the tree is empty or a limit is reached.
//
// BBrun returns 0 or a negative ReturnCode when the search ends, or the
// positive code of a sub-solve; it is then called again with the same
// arguments and goes on in the step where it stopped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct MinlpSolver;
struct MinlpNode;
struct MinlpNodeTree;
struct PseudoCostTable;
struct StrongBranchData;
struct RoundingHeuristic;
struct LinConsStore;

enum BbState : int32_t {
    kBbNotStarted = 0,
    kBbSelect = 1,
    kBbBuildRelaxation = 2,
    kBbSolveRelaxation = 3,
    kBbIntegrality = 4,
    kBbFixedIntSolve = 5,
    kBbHeuristics = 6,
    kBbBranch = 7,
    kBbSeparate = 8,
    kBbFinished = 10,
};

// Node-log line kinds of BBprintNodeLine.
enum BbLineKind : int32_t {
    kBbLinePlain = 0,
    kBbLinePruned = 1,
    kBbLineFeasible = 2,
    kBbLineClosing = 3,
};

struct BbSolver {
    TX_context* context;  // not owned
    MinlpSolver* solver;  // not owned
    int32_t state;        // BbState
    int32_t mipDebug;
    FILE* debugLog;
    MinlpNodeTree* tree;  // not owned
    MinlpNode* current;
    LinConsStore* rootCuts;        // not owned
    PseudoCostTable* pseudoCosts;  // not owned; mip_branchrule 2 and 3
    StrongBranchData* strongBranching;
    RoundingHeuristic* rounding;
    double* lowerBounds;  // the solver's bound copies (not owned)
    double* upperBounds;
    int32_t roundingActive;  // the rounding heuristic holds a saved point
    int32_t lastIinf;        // -1 when the current relaxation was not counted
    int32_t sbActive;
    int32_t sbDone;
    int32_t withPools;       // nodes carry cut pools
    int32_t leafNodeCount;   // node count at the first leaf (mip_terminate 2); -1 before
    // Feasibility error and status of the last sub-solve of the current node.
    double lastAbsFeas;
    double lastRelFeas;
    double lastAbsOpt;
    double lastRelOpt;
    int32_t lastStatus;
};

BbSolver* BBcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, MinlpSolver* solver, MinlpNodeTree* tree,
                   PseudoCostTable* pseudoCosts, LinConsStore* rootCuts, double* lowerBounds, double* upperBounds);
// Nothing for NULL; *slot becomes NULL.
void BBfree(BbSolver** slot);
int BBrun(BbSolver* bb, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
          double* jac, double* hess, double* hessVector, void* userParams);
// One line of the node log; kind is a BbLineKind.
void BBprintNodeLine(BbSolver* bb, int32_t iinf, int status, double objective, int kind);

// ---- shared with the hybrid method ----

// Timers 24 and slot around a node sub-solve, with mip_debug 1 only.
void timeNodeSubproblem(TX_context* ctx, int32_t mipDebug, int slot, bool start);
// An incumbent exists and its gap to the root bound is within mip_opt_gap_abs
// or, relative to max(1, |incumbent|), mip_opt_gap_rel.
bool mipGapClosed(const MinlpSolver* s);

// The node-log fields every line shows: node and active counts (na), the
// spacer of lines without a count (sp), the time (tm, mip_outlevel above 1)
// and the root bound with the incumbent (bd).
struct NodeLineFields {
    char na[64];
    const char* sp;
    char tm[32];
    char bd[96];
    double bound;
    double incumbent;
    bool hasIncumbent;
};
NodeLineFields nodeLineFields(MinlpSolver* s, MinlpNodeTree* tree);
// The warning line that follows a node line when the incumbent is better
// than the bound by more than mip_opt_gap_abs.
void printNegativeGapWarning(MinlpSolver* s, const NodeLineFields& p);

// The rounding heuristic at a node with a fractional relaxation point x; the
// node's outputs are kept. True when the solve ends at the first
// integer-feasible point (mip_terminate 1).
struct NodeRounding {
    MinlpSolver* solver;
    RoundingHeuristic* heuristic;
    MinlpNode* node;
    const LinConsStore* rootCuts;
    MinlpNodeTree* tree;
    int32_t* active;  // the heuristic holds a saved point
};
bool roundNode(const NodeRounding& r, double* x, double* lambda, double* obj, double* c);
