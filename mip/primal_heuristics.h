// Primal heuristics of the sequential methods.
//
// IntFeasHeuristic: the root integer-feasibility heuristic, a feasibility pump
// (round, then pull the continuous point towards the rounded one) or, for
// models whose integers are all binary, a complementarity reformulation;
// every candidate is completed by a solve with the integers fixed.
//
// RoundingHeuristic: at each node, rounds the relaxation point in the
// direction the nearly active constraints point to, and accepts the point as
// it is or completes it with the integers fixed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"

struct MinlpSolver;
struct MinlpNode;
struct LinConsStore;

constexpr int32_t kHeuristicHistory = 100;

struct IntFeasHeuristic {
    TX_context* context;  // not owned
    int32_t state;        // 0 .. 7, see primal_heuristics.cpp
    double* point;        // n: the current continuous point
    double* history[kHeuristicHistory];  // rounded points, allocated on first use
    int32_t historyIndex;
    int32_t historyCapacity;
    double* conValues;  // m: constraint values at the rounded point
    double* rsdValues;  // residuals of a least-squares model
    double roundedObjective;
    int32_t integerCount;
    int32_t binaryCount;
    int32_t iinf;
    int32_t iterations;
    MinlpNode* node;  // private, owns the sub-problems
    int32_t mipOutlevel;
    int32_t mipDebug;
    FILE* debugLog;
    // Cycle breaking: flip order and where the last flip of a check stopped.
    double* flipCost;
    int32_t* flipOrder;
    int32_t flipPosition;
};

struct RoundingHeuristic {
    TX_context* context;  // not owned
    int32_t state;
    int32_t mipDebug;
    FILE* debugLog;
    double* savedPoint;  // n: the node's relaxation point
    int32_t savedIinf;
    double* direction;  // n: work
};

// The four error values of a heuristic's integer-feasible point, as
// updateIncumbent stores them.
struct PointErrors {
    double absFeas;
    double relFeas;
    double absOpt;
    double relOpt;
};

// The creators store the record in *slot before its arrays are made, so
// that running out of memory leaves it with its owner, to be freed there.
void intFeasHeuristicCreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, int32_t mipOutlevel, int32_t objGoal,
                            int32_t mipOutsub, int32_t activeSetFlag, int32_t linearFlag, int32_t integerCount,
                            int32_t binaryCount, int32_t rootCutsFlag, IntFeasHeuristic** slot);
void intFeasHeuristicFree(IntFeasHeuristic* h, int32_t rootCutsFlag);
// One iteration: 0 with an integer-feasible point in x, *obj, lambda and c;
// -1 to go on; -2 when the heuristic failed.
int intFeasHeuristicIterate(IntFeasHeuristic* h, MinlpSolver* solver, const LinConsStore* rootCuts, double* x,
                            double* lambda, double* obj, double* c, PointErrors* errors);
int32_t intFeasHeuristicIterations(const IntFeasHeuristic* h);

void ROUNDcreate(TX_context* ctx, int32_t mipDebug, FILE* debugLog, RoundingHeuristic** slot);
void ROUNDfree(RoundingHeuristic* r);
void ROUNDsave(const double* x, RoundingHeuristic* r);
void ROUNDrestore(const RoundingHeuristic* r, double* x);
// 0 with an integer-feasible point in x and *obj (and lambda, c); -1
// otherwise. node's sub-problem is used for the completion.
int ROUNDrun(RoundingHeuristic* r, MinlpSolver* solver, MinlpNode* node, const LinConsStore* rootCuts, double* x,
             double* lambda, double* obj, double* c, PointErrors* errors);

// The rounded point of ROUNDrun from s (n), the constraint values c at s and
// the Jacobian values jac at s (the context's structure) into x.
void roundingPoint(TX_context* ctx, const double* s, const double* c, const double* jac, double* direction,
                   double* x);
