// MinlpNode: a node of the sequential branch and bound and of the hybrid
// Quesada-Grossman method. A node records its place in the tree, the
// branching decision that created it, its status and bound, its last
// relaxation solution, and owns the child context in which its continuous
// sub-problem is built and solved, with two cut pools.
//
// The bounds that hold at a node are the problem's bounds tightened by every
// decision on the path to the root; the path queries below walk that path.
// Node arrays come from the tracked memory of the mixed-integer context; the
// arrays sized for a sub-solve from the child's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/context.h"
#include "core/services.h"
#include "treesearch/subsolve.h"

struct MipCutPool;
struct GubList;
struct LinConsStore;

enum NodeStatus : int32_t {
    kNodeNone = 0,
    kNodeBranched = 1,
    kNodeIntegerFeasible = 2,
    kNodeBoundNotGoodEnough = 3,
    kNodeInfeasible = 4,
    kNodeSubproblemError = 5,
};

enum BranchDecisionType : int32_t {
    kDecisionNone = 0,      // the fixed and bound lists are ignored
    kDecisionVariable = 1,
    kDecisionGub = 2,
    kDecisionListsOnly = 3,  // no decision of its own, but the lists apply
};

// Describes the current sub-problem to the child context: the user pointer of
// its print routine. `evaluation` is the child's creation pointer, which the
// evaluation layer reads for roles 8 and 9.
struct NodeSubsolveRecord {
    MipSubsolveRecord evaluation;
    int32_t isNlp;
    int32_t isFeasibilityNlp;
    int32_t integersFixed;
    int32_t isFeasPumpNlp;
    int32_t isMpec;
    int32_t n;  // the problem's sizes
    int32_t m;
    int64_t nnzJ;
    int64_t nnzH;
    int32_t nSub;  // the child's
    int32_t mSub;
    int64_t nnzJSub;
    int64_t nnzHSub;
    int32_t gubRowCount;  // two per GUB decision on the path
    int64_t gubNonzeros;
    struct MinlpNode* node;
    TX_context* parentContext;  // target of echoed output
    double* parentSizedX;
    double* parentSizedXLambda;
    double* targetPoint;  // the distance sub-problem's target (the node's pointWork)
    LinConsStore* masterStore;    // the hybrid method's master rows
    LinConsStore* appendedStore;  // rows appended to the sub-problem
    int32_t mipDebug;
    int32_t mipOutsub;
    int32_t mipOutlevel;
    int32_t echoToParent;
    FILE* debugLog;
    void* solveTag;
};

struct MinlpNode {
    int32_t id;      // -1 for the root and for a heuristic's private node
    int32_t unused;  // 1 while the record is free for reuse
    MinlpNode* parent;
    MinlpNode* child[3];  // NULL: none, or finished
    int32_t status;       // NodeStatus
    int32_t level;
    int32_t hasSolution;
    double solutionObj;  // worst value for the goal until a solution is stored
    double* solutionX;
    int32_t* varStatus;
    int32_t* conStatus;
    int32_t solutionN;
    int32_t solutionM;
    int32_t objGoal;
    int32_t hasBound;
    double bound;
    int32_t childStatus[3];
    double childBound[3];
    int32_t decisionType;  // BranchDecisionType
    int32_t branchVar;
    int32_t branchTag;  // 1 down, 2 up
    double branchLower;
    double branchUpper;
    int32_t gubIndex;
    int32_t gubRow;
    int32_t gubZeroCount;
    int32_t* gubZeroVars;
    int32_t gubOneCount;
    int32_t* gubOneVars;
    int32_t fixedCount;
    int32_t fixedCapacity;
    int32_t* fixedVars;
    double* fixedValues;
    int32_t boundCount;
    int32_t boundCapacity;
    int32_t* boundVars;
    int32_t* boundKinds;  // 1 lower, 2 upper
    double* boundValues;
    int32_t isNlp;  // 1 nonlinear sub-problem, 0 the hybrid method's master, -1 after initialisation
    int32_t isFeasibilityNlp;
    int32_t integersFixed;
    int32_t isFeasPumpNlp;
    int32_t isStrongBranching;
    int32_t isMpec;
    int32_t hasSavedPoint;
    double* savedPoint;
    int32_t reuseContext;
    int32_t mipDebug;
    int32_t mipOutsub;
    FILE* debugLog;
    int32_t linearProblem;
    NodeSubsolveRecord* subsolve;
    TX_context* context;  // the child, owned
    double* subX;
    double* subLambda;
    double* subC;
    double* subWork1;
    double* subWork2;
    double* subWork3;
    double* subWork4;
    double* parentSizedX;
    double* parentSizedXLambda;
    double* pointWork;
    MipCutPool* inheritedPool;
    MipCutPool* generatedPool;
    int32_t* varTypes;
    int32_t mAtInit;
    int32_t inheritedCutCount;
    int32_t generatedCutCount;
    int32_t generatedLocalCutCount;
    double heuristicScore;
    TX_context* owner;  // the mixed-integer context whose tracked memory the node uses
};

// ---- life cycle ----

MinlpNode* NODEcreate(TX_context* ctx, int32_t id, int32_t mipDebug, FILE* debugLog, int32_t linearProblem);
void NODEinit(TX_context* ctx, MinlpNode* node, MinlpNode* parent, int32_t objGoal, int32_t mipOutsub, int withPools);
// Returns the record to the store: everything but its identity and its
// current sub-problem is released. Without withPools the pools and the type
// copy stay with the record.
void NODEclear(MinlpNode* node, int withPools);
void NODEfree(MinlpNode* node, int freeContext, int withPools);
void NODEfreeSubproblem(MinlpNode* node);
int NODEdetachSubproblem(TX_context* ctx, MinlpNode* node, int newPool);
void NODEsetStatus(int32_t status, MinlpNode* node, int withPools);
// Called after a node's bound changed; 1 when the change reached the root.
int NODEpropagateBound(MinlpNode* node);

// ---- accessors ----

void NODEsetInheritedCutCount(MinlpNode* node, int32_t count);
void NODEsetGeneratedCutCount(MinlpNode* node, int32_t count);
void NODEsetGeneratedLocalCutCount(MinlpNode* node, int32_t count);
MipCutPool* NODEgetInheritedCutPool(const MinlpNode* node);
MipCutPool* NODEgetCutPool(const MinlpNode* node);
void NODEreleaseInheritedCutPool(MinlpNode* node);
int NODEisUnused(const MinlpNode* node);
TX_context* NODEgetSubproblem(const MinlpNode* node, NodeSubsolveRecord** record, double** subX, double** subLambda,
                              double** subC, double** work1, double** work2, double** work3, double** work4,
                              double** parentSizedX, double** parentSizedXLambda);
void NODEadoptSubproblem(TX_context* context, NodeSubsolveRecord* record, double* subX, double* subLambda,
                         double* subC, double* work1, double* work2, double* work3, double* work4,
                         double* parentSizedX, double* parentSizedXLambda, MinlpNode* node);
void NODEsetReuseContext(MinlpNode* node, int32_t value);
void NODEsetChild1(MinlpNode* child, MinlpNode* parent);
void NODEsetChild2(MinlpNode* child, MinlpNode* parent);
void NODEsetChild3(MinlpNode* child, MinlpNode* parent);
MinlpNode* NODEgetChild1(const MinlpNode* node);
int NODEisRoot(const MinlpNode* node);
int32_t NODEgetStatus(const MinlpNode* node);
int NODEgetStoredX(const MinlpNode* node, double* x);
void NODEsavePoint(MinlpNode* node, int32_t n, const double* x);
int NODEsameIntegerPoint(const MinlpNode* node, int32_t n, const double* x);
double NODEgetSolutionObj(const MinlpNode* node);
// The bound, or -DBL_MAX (minimising) / +DBL_MAX (maximising) without one.
double NODEgetBound(const MinlpNode* node);
void NODEsetBound(MinlpNode* node, double value);
void NODEsetBoundWorst(MinlpNode* node);
void NODEsetHeuristicScore(MinlpNode* node, double value);
double NODEgetHeuristicScore(const MinlpNode* node);
// Stores the point (the problem's n values) with the child's statuses.
void NODEstoreSolution(double objective, const double* x, MinlpNode* node);

// ---- decisions and bounds along the path ----

void NODEsetVarDecision(MinlpNode* node, TX_context* ctx, int32_t var, int32_t tag, double lower, double upper,
                        const double* lb, const double* ub, const GubList* gubList);
void NODEsetGubDecision(MinlpNode* node, TX_context* ctx, int32_t gub, int32_t row, int32_t zeroCount,
                        const int32_t* zeroVars, int32_t oneCount, const int32_t* oneVars);
void NODEmarkNoDecision(MinlpNode* node);
void NODEaddVarBound(MinlpNode* node, TX_context* ctx, int32_t var, int32_t kind, double value);
int32_t NODEgetBranchVar(const MinlpNode* node);
int32_t NODEgetBranchTag(const MinlpNode* node);
double NODEgetBranchLower(const MinlpNode* node);
double NODEgetBranchUpper(const MinlpNode* node);
double NODElocalUpperBound(const MinlpNode* node, int32_t var);
double NODElocalLowerBound(const MinlpNode* node, int32_t var);
double NODEupperBoundOnPath(const MinlpNode* node, const double* bounds, int32_t var);
double NODElowerBoundOnPath(const MinlpNode* node, const double* bounds, int32_t var);
int NODEisVarFixedOnPath(const MinlpNode* node, int32_t var);
int NODEgubSideOnPath(const MinlpNode* node, int32_t gub, int32_t var);

// ---- cut pools ----

void NODEloadAncestorCuts(TX_context* ctx, MipCutPool* inheritedPool, MinlpNode* node, const double* parentX);
void NODEloadCutsFromPool(TX_context* ctx, MipCutPool* sourcePool, MipCutPool* inheritedPool, const double* parentX,
                          int* errorState);
void NODEcountPoolCuts(TX_context* ctx, const MipCutPool* pool, int32_t scope, int32_t limit, int32_t* rows,
                       int64_t* nonzeros, int32_t* rows2, int64_t* nonzeros2, int32_t* taken);
// Rows go to the appended-row arrays at *row (child row rowBase + *row) and
// their nonzeros (with their coefficients, when coefs is given) at
// *nonzeroPos; single-nonzero cuts tighten varLower and varUpper instead.
void NODEaddPoolCutRows(TX_context* ctx, const MipCutPool* pool, int32_t scope, int32_t limit, int32_t rowBase,
                        int32_t* row, int64_t* nonzeroPos, int32_t* rowFlags, int32_t* rowIndex, int32_t* colIndex,
                        double* rowLower, double* rowUpper, double* varLower, double* varUpper, double* coefs,
                        int32_t* taken);
void poolFindDuplicateCut(MipCutPool* pool, int32_t n, int32_t* isNew, int32_t* tighter, int32_t* index,
                          int32_t length, const int32_t* cols, const double* values, double lower, double upper,
                          uint64_t hash);

// ---- sub-problem builders ----
// Each returns 1, or -600 on failure (-503 where a model call ran out of
// memory, for the relaxation, fixed-integer, strong-branching and MPEC
// builders). lb and ub are the caller's variable bounds; store holds rows to
// append (may be NULL).

int NODEinitAppRelaxation(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                          MinlpNode* node, int loadCuts);
int NODEinitAppFixedInt(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                        const int32_t* intValues, MinlpNode* node);
int NODEinitFeasFixedInt(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                         const int32_t* intValues, MinlpNode* node);
// Tightens lb and ub in place along the path.
int NODEinitSBranch(TX_context* ctx, const LinConsStore* store, double* lb, double* ub, MinlpNode* node);
int NODEinitMPEC(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub, MinlpNode* node);
int NODEinitFeasPump(TX_context* ctx, const LinConsStore* store, const double* lb, const double* ub,
                     const double* startX, const double* target, MinlpNode* node);
int NODEinitHQGRelaxation(TX_context* ctx, const LinConsStore* masterStore, const LinConsStore* cutStore,
                          const double* lb, const double* ub, MinlpNode* node);
// The common set-up: creates (or keeps) the child and sets its options. 1, or
// 0 when the child could not be made.
int NODEsetupSubproblem(TX_context* ctx, int32_t nSub, int32_t mSub, int64_t nnzJSub, int64_t nnzHSub,
                        int32_t echoToParent, MinlpNode* node);
// The print routine of every child: record is its NodeSubsolveRecord.
int NODEprintToParent(const char* text, void* record);

// ---- solving a node ----

// Solves the node's sub-problem in its child context and hands the results
// back in the problem's shape: x (n), lambda (m + n, may be NULL) without the
// multipliers of appended rows, c (m). Multipliers and constraint values are
// copied only for nonlinear sub-problems. Returns the child's solve code.
int NODEsolveRelaxation(MinlpNode* node, double* x, double* lambda, double* objective, double* c, void* solveTag,
                        int32_t* lpIterations, double* absFeasError, double* relFeasError, double* absOptError,
                        double* relOptError, float* evalSeconds);
// NODEsolveRelaxation for a relaxation whose result may bound or prune the
// node: a solve that proved nothing (treesearch/subsolve.h) is repeated once
// by the other family of methods, and *proof tells what the last one proved.
// The outputs are the last solve's, its iterations and evaluation time added
// to the first's.
int NODEsolveProvedRelaxation(MinlpNode* node, double* x, double* lambda, double* objective, double* c,
                              int32_t* lpIterations, double* absFeasError, double* relFeasError, double* absOptError,
                              double* relOptError, float* evalSeconds, tarvex::RelaxationProof* proof);

// Copies the node's last sub-solve (subX, subLambda, and from `source` the
// constraint values) into the problem-shaped outputs.
void nodeOutputsFromChild(MinlpNode* node, TX_context* source, double* x, double* lambda, double* c);
// The statistics of the node's last sub-solve, for the debug log.
void NODEprintSubsolveStats(const MinlpNode* node, FILE* file);
// Calls the host's node routine with the node's child context (NULL when it
// has none): 0, or -504 / -500 when the routine asked to stop or failed; the
// context is then finished.
int NODEcallHostNodeCallback(TX_context* ctx, MinlpNode* node);
void NODEdump(FILE* file, const MinlpNode* node, const char* title);

// ---- diving ----

// Searches for an integer-feasible point below the node by a depth-first
// search of its relaxation in a fresh child. 1 with the outputs filled, 0
// when the dive gave nothing.
int NODErunDiving(TX_context* ctx, MinlpNode* node, double* x, double* lambda, double* objective, double* c,
                  double* absFeasError, double* relFeasError, double* absOptError, double* relOptError,
                  float* evalSeconds);
// In a dive's search: 1 when the dive stops at this node.
int NODEheuristicStopTest(TX_context* ctx, MinlpNode* node);
