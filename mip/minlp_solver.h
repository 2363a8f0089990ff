// The object of one mixed-integer solve, its resumable driver MINLPrun, and
// the incumbent, node and sub-problem accounting that the driver and the
// sequential methods share.
//
// MINLPrun is a state machine: a sub-problem solve that answers with a
// positive (evaluation-request) code makes it return that code, and calling
// it again with the same arguments goes on in the state where it stopped.
// 0 or a negative ReturnCode ends the run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"
#include "core/print.h"
#include "mip/objective_grid.h"

struct MinlpNode;
struct MinlpNodeTree;
struct BbSolver;
struct HqgSolver;
struct MisqpSolver;
struct PseudoCostTable;
struct IntFeasHeuristic;
struct LinConsStore;

enum MinlpState : int32_t {
    kMinlpCreated = 0,
    kMinlpStartEvaluated = 1,   // start point evaluated, to be checked
    kMinlpRootPreparation = 2,  // first derivatives evaluated
    kMinlpBuildTree = 3,        // node tree, root and first incumbent
    kMinlpRootRelaxation = 4,   // root relaxation and its cutting-plane loop
    kMinlpBuildFixedRoot = 5,   // fixed-integer sub-problem of an integral root
    kMinlpSolveFixedRoot = 6,
    kMinlpRootHeuristics = 7,
    kMinlpCreateMethod = 8,
    kMinlpRunMethod = 9,
    kMinlpFinished = 10,
    kMinlpFailed = 11,
};

// Zero-filled at creation; owned by the solve call (the context's
// minlpSolver while it runs).
struct MinlpSolver {
    TX_context* context;      // not owned
    int32_t state;            // MinlpState
    MinlpNodeTree* nodeTree;  // sequential methods only
    BbSolver* bb;             // mip_method 4
    HqgSolver* hqg;           // mip_method 2
    MisqpSolver* misqp;       // mip_method 3
    int32_t nodeCount;        // nodes processed, the root included
    int32_t binaryCount;
    int32_t integerCount;
    int32_t linear;  // objective and every constraint linear
    int32_t convex;  // the problem counts as convex
    // Node sub-problems are LPs solved by the active-set method with no cuts
    // in the tree: they can share one sub-problem context.
    int32_t activeSetNodeLps;
    int32_t hasIncumbent;
    int32_t heuristicMade;    // the root integer-feasibility heuristic exists
    double incumbentValue;    // +/- DBL_MAX by the goal until an incumbent exists
    ObjectiveGrid objectiveGrid;  // the objective's integrality, found at creation
    double* incumbentX;       // n
    double* incumbentLambda;  // n + m, constraints first
    double* incumbentC;       // m
    double* rootRelaxationX;  // n, the point of the last root relaxation solve
    PseudoCostTable* pseudoCosts;
    IntFeasHeuristic* rootHeuristic;
    LinConsStore* masterRows;  // rows of the hybrid method's master problem
    LinConsStore* rootCuts;    // rows derived at the root
    double* lowerBounds;       // n, the variable bounds at creation
    double* upperBounds;
    int32_t debugLevel;      // mip_debug
    FILE* debugLog;          // "tdbg_mip.log" while debugLevel > 0
    int32_t solveCount;      // continuous sub-problems started
    int32_t iterationTotal;  // iterations of every sub-problem solve
    int32_t rootCutsDerived;
    int32_t jsonBoundCount;     // numbers the "Bound%d" entries of the JSON document
    int32_t jsonSolutionCount;  // numbers the "Solution%d" entries
};

// ---- the driver ----

// A new solver for the context's model; running out of memory abandons the
// call. Opens the debug log when mip_debug is above 0.
MinlpSolver* MINLPcreate(TX_context* ctx, int linear, int convex);
// x, lambda, c, objGrad, jac, hess and hessVector are the context's own
// arrays (c and jac the residual arrays of a least-squares model) and obj its
// objective value. Returns 0, a negative ReturnCode, or a positive code of a
// sub-problem solve (call again to go on).
int MINLPrun(MinlpSolver* s, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
             double* jac, double* hess, double* hessVector, void* userParams);
// Writes the final statistics of the sequential methods into the context and
// frees everything; *slot becomes NULL. Nothing for NULL.
void MINLPfree(MinlpSolver** slot);

// ---- incumbent ----

// Accepts the point as the new incumbent when there is none, or when it
// improves the incumbent by more than max(abs, rel x max(1, |value|, |I|)).
void updateIncumbent(MinlpSolver* s, double value, const double* x, const double* lambda, const double* c,
                     double absFeasError, double relFeasError, double absOptError, double relOptError);
// 1 when x (objective obj, constraint values c) can be the first incumbent:
// integral within mip_integer_tol and within 1e-8 of every bound; the error
// outputs are then set.
int startPointIsIncumbentCandidate(MinlpSolver* s, const double* x, double obj, const double* c, double* absFeasError,
                                   double* relFeasError, double* absOptError, double* relOptError);
int hasIncumbent(const MinlpSolver* s);
// The incumbent's value; without one the worst value for the goal.
double incumbentValueOrWorst(const MinlpSolver* s);
// 1 when f would be accepted as a better incumbent (always without one);
// on an objective grid, f must be at least one step better.
int improvesIncumbent(const MinlpSolver* s, double f);
// The value a node's bound must beat to be selected: the incumbent's value
// (worst without one), moved one grid step when the objective has a grid.
double selectionCutoff(const MinlpSolver* s);
// 0 without an incumbent; else writes its value and copies its point,
// multipliers and constraint values into the arrays given (NULL skipped).
int getIncumbent(const MinlpSolver* s, double* value, double* x, double* lambda, double* c);

// ---- integrality ----

// Variables of type integer or binary.
int32_t countIntegerVars(const TX_context* ctx);
// Integer and binary variables not within mip_integer_tol of an integer.
int32_t countIntInfeasibilities(const TX_context* ctx, const double* x);
// Per variable: the integer x[j] is within mip_integer_tol of, or
// kNotIntegral; 0 for continuous variables.
constexpr int32_t kNotIntegral = -999999999;
void fixIntegersFromPoint(const TX_context* ctx, const double* x, int32_t* values);

// ---- sub-problems and nodes ----

// 0 after counting a new sub-problem solve named `name`; -405 (an incumbent
// exists) or -415 once mip_maxsolves solves were started.
int beginSubproblemSolve(MinlpSolver* s, const char* name);
// After a sub-problem solve: its evaluation time joins the solve's, its
// iterations the total, its objective becomes the last-node objective.
void recordSubproblemResult(int status, MinlpSolver* s, MinlpNode* node, double objective, float evalSeconds,
                            int32_t iterations);
void countNode(MinlpSolver* s);
int32_t getNodeCount(const MinlpSolver* s);
int32_t getSolveCount(const MinlpSolver* s);
int32_t getLpIterationCount(const MinlpSolver* s);
// The best relaxation bound: the root node's, or -/+ DBL_MAX by the goal
// while there is none; on an objective grid rounded onto it, never past the
// incumbent.
double rootBound(const MinlpSolver* s);
// |incumbent - root bound|; DBL_MAX without incumbent (or solver).
double getAbsGap(const MinlpSolver* s);
int isLinearProblem(const MinlpSolver* s);
int useActiveSetForNodeLps(const MinlpSolver* s);
// Writes the running statistics into the context's results, then calls the
// host's node routine for `node` (when given and set). 0, or that routine's
// negative result.
int publishMipStats(MinlpSolver* s, MinlpNode* node);

// ---- node log ----

void printNodeLogHeader(TX_context* ctx, int outlevel);
void printNodeLine(MinlpSolver* s, int outlevel, int32_t intInfeasibilities, double objective);
void printIntegerNodeLine(MinlpSolver* s, int outlevel, int unused, double value);

// One node-log text through the context's output, framed in the debug log
// too when mip_debug is on.
void printNodeLogText(MinlpSolver* s, const char* text);
// Appends the root bound as a "Bound%d" entry of the JSON history (convex
// models with out_jsoninfo on).
void recordBoundHistory(MinlpSolver* s);

// ---- debug log ----

// Formatted text into the solver's debug log when one is open.
void mipDebugLog(const MinlpSolver* s, const char* format, ...) TX_PRINTF(2, 3);

// The bound stored in the root of a node tree; -/+ DBL_MAX by the goal without
// one.
double treeRootBound(const MinlpNodeTree* tree, int objectiveGoal);
