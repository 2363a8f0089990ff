// The hybrid Quesada-Grossman method (mip_method 2): a branch and bound over a
// linear master problem. Each node solves the master (the linear rows, the
// objective through an epigraph column n, and the linearisations gathered so
// far) under its bounds; an integral master point fixes the integers of a
// nonlinear sub-problem whose solution (or, when it is infeasible, that of a
// feasibility sub-problem) adds linearisations, and the node is solved again
// while that yields new integer assignments or better incumbents.
//
// HQGrun returns 0 or a negative ReturnCode when the search ends, or the
// positive code of a sub-solve; it is then called again with the same
// arguments and goes on in the state where it stopped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct MinlpSolver;
struct MinlpNode;
struct MinlpNodeTree;
struct PseudoCostTable;
struct RoundingHeuristic;
struct LinConsStore;

enum HqgState : int32_t {
    kHqgStart = 0,
    kHqgRootValues = 1,  // objective and constraints at the root point evaluated
    kHqgRootDerivatives = 2,
    kHqgSelect = 3,
    kHqgBuildMaster = 4,
    kHqgSolveMaster = 5,
    kHqgIntegrality = 6,
    kHqgFixedIntSolve = 7,
    kHqgFixedIntValues = 8,
    kHqgFixedIntDerivatives = 9,
    kHqgFeasibilitySolve = 10,
    kHqgFeasibilityValues = 11,
    kHqgFeasibilityDerivatives = 12,
    kHqgRounding = 14,
    kHqgBranch = 15,
    kHqgToSelect = 16,
    kHqgFinished = 17,
};

// Node-log line kinds of HQGprintNodeLine.
enum HqgLineKind : int32_t {
    kHqgLinePlain = 0,
    kHqgLinePruned = 1,      // "pr"
    kHqgLineFeasible = 2,    // " f"
    kHqgLineResolve = 3,     // "re": the node is solved again with new rows
    kHqgLineInfeasible = 4,  // "ri": the fixed-integer sub-problem is infeasible
    kHqgLineClosing = 5,
};

struct HqgSolver {
    TX_context* context;  // not owned
    MinlpSolver* solver;  // not owned
    int32_t state;        // HqgState
    int32_t mipDebug;
    FILE* debugLog;
    MinlpNodeTree* tree;  // not owned
    MinlpNode* current;
    LinConsStore* rootCuts;        // not owned
    PseudoCostTable* pseudoCosts;  // not owned; may be NULL
    RoundingHeuristic* rounding;
    double* lowerBounds;  // the solver's bound copies (not owned)
    double* upperBounds;
    int32_t roundingActive;
    int32_t lastIinf;  // -1 when the current master point was not counted
    LinConsStore* master;
    int32_t nonlinearRows;
    int32_t nonlinearNonzeros;
    int32_t improved;  // the last fixed-integer solution improved the incumbent
    int32_t withPools;
    // Errors of the last sub-solve of the current node.
    double lastAbsFeas;
    double lastRelFeas;
    double lastAbsOpt;
    double lastRelOpt;
    double masterObjective;  // of the current node's last master solve
};

HqgSolver* HQGcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, MinlpSolver* solver, MinlpNodeTree* tree,
                     PseudoCostTable* pseudoCosts, LinConsStore* rootCuts, double* lowerBounds, double* upperBounds);
// Nothing for NULL; *slot becomes NULL.
void HQGfree(HqgSolver** slot);
int HQGrun(HqgSolver* hqg, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
           double* jac, double* hess, double* hessVector, void* userParams);

// The master over n + 1 columns: the objective row at x when the objective
// is linear, then every linear constraint with its constant moved to the
// bounds. f is the objective at x, objGrad and jac the derivatives there.
LinConsStore* HQGbuildInitialMaster(HqgSolver* hqg, const double* x, double f, const double* objGrad,
                                    const double* jac);
// Appends the objective row (nonlinear objectives only) and the rows of the
// nonlinear constraints whose multiplier is not 0, in constraint order.
void HQGaddLinearization(HqgSolver* hqg, const double* x, const double* lambda, double f, const double* c,
                         const double* objGrad, const double* jac, LinConsStore* master);
// Appends the rows of the nonlinear constraints that c violates.
void HQGaddFeasibilityCuts(HqgSolver* hqg, const double* x, const double* c, const double* jac, LinConsStore* master);
// One line of the node log; kind is an HqgLineKind.
void HQGprintNodeLine(HqgSolver* hqg, int32_t iinf, int status, double objective, int kind);
