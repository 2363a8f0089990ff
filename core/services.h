// What the core uses of the other subsystems. Each is defined in the folder
// that owns it; the core only calls.
#pragma once

#include "core/context.h"

// Solve driver (eval/): releases the arrays of the last solve and closes the
// context's per-solve files.
void freeSolveArrays(TX_context* ctx);
// Solve driver (eval/): clears the algorithm chosen for the current solve.
void resetAlgorithmChoice(TX_context* ctx);
// Frees every algorithm work array the context holds (barrier, active set,
// quasi-Newton, cones, mixed-integer).
void freeAlgorithmArrays(TX_context* ctx);

// Linear algebra (linalg/): unloads a host-named BLAS library.
void freeBlasLibrary(uint32_t usable, BlasFunctionTable** table);
// Linear algebra (linalg/): releases the platform library's internal buffers.
void releasePlatformBuffers();

// Interior point (barrier/): whether the linear systems already use the
// low-memory storage.
bool barrierUsesLowMemoryStorage(const TX_context* ctx);
// Interior point (barrier/): the internal restarts of the current run so far
// (0 without a run).
int32_t barrierRestartCount(const TX_context* ctx);

// Presolve (presolve/): frees the presolve record with its stacks.
void presolveFree(TX_context* ctx, PresolveData** record);
// Presolve (presolve/): frees the removal state, working bounds, presolved
// problem and maps the context holds.
void freePresolveArrays(TX_context* ctx);

// Public model API (api/): frees the host model's arrays, names and saved points.
void freeModelArrays(TX_context* ctx);
// Public model API (api/): the model instance of a problem loaded in one call
// (core/problem_loading.h), from what the loader stored in the context: one
// callback structure for the objective and every constraint, with the loaded
// Jacobian pattern (app_nnzJ, jacIndexCons, jacIndexVars) and, with
// withHessian, the Hessian pattern (app_nnzH, hessIndexRows, hessIndexCols);
// for a least-squares model one structure for every residual with the
// residual-Jacobian pattern (rsdJacCount, rsdJacIndexRsds, rsdJacIndexVars).
// The structure's routines stay NULL: the older interface's routine slots
// serve it (eval/older_callbacks.cpp). Running out of memory abandons the call.
CallbackStructure* newLoadedModelInstance(TX_context* ctx, int withHessian);
// Least-squares residual and work arrays.
void freeLsqArrays(TX_context* ctx);

// ---- final report, iteration log and JSON solve file ----

// Presolve (presolve/): the counters of the presolve record, in the order the
// JSON solve file lists them. False when presolve left no record.
struct PresolveReportCounts {
    int32_t passes;
    int32_t fixedVars;
    int32_t singletonCons;
    int32_t forcingCons;
    int32_t doubletonSingletonVars;
    int32_t singletonVars;
    int32_t varBoundStrengthenings;
    int32_t coefStrengthenings;
    int32_t redundantCons;
    int32_t impliedComps;
    int32_t simpleSubstitutions;
};
bool presolveReportCounts(const TX_context* ctx, PresolveReportCounts* counts);

// Presolve (presolve/): the shape of the model the convexity check analysed.
// False when no analysis is at hand.
struct AnalysedModelShape {
    int32_t objectiveType;  // -1 constant
    int32_t numEqualities;
    int32_t numInequalities;
};
bool analysedModelShape(const TX_context* ctx, AnalysedModelShape* shape);

// ---- automatic option resolution and run preparation (eval/) ----

// Presolve (presolve/): the class of the internal problem from presolve's
// structure analysis and convexity check. False when presolve analysed
// nothing: the class then comes from the host's model.
bool presolveProblemClass(const TX_context* ctx, ProblemClass* pc);

// Presolve (presolve/): per host variable 1 where presolve's structure
// analysis found that the variable appears only linearly. NULL when no
// analysis ran.
const int32_t* presolveLinearVarMarks(const TX_context* ctx);

// Presolve (presolve/): what a run's preparation reads of the presolved
// problem. False when presolve prepared none: the internal problem is then the
// host's model itself.
struct PresolveRunView {
    int32_t n_pre;
    int32_t m_pre;
    int64_t nnzJ_pre;
    const int32_t* varIndex;  // per host variable: its internal index, -1 when removed
    const int32_t* conIndex;  // per host constraint: its internal index, -1 when removed
    // Working variable bounds in the host's variable order, tightened by presolve.
    const double* workLo;
    const double* workUp;
    int32_t tightenedCount;  // variables whose working bounds are tighter than the host's
    const int32_t* removalFlags;  // per host variable: 1 removed
    const int32_t* removalKinds;  // per host variable: why it was removed
    const int32_t* compPartner;   // per internal variable: complementarity partner, -1 none
};
bool presolveRunView(const TX_context* ctx, PresolveRunView* view);

// ---- presolve's analysis (presolve/ calls) ----

// Convexity detection (eval/convexity.cpp): 1 when the presolved quadratic or
// quadratically constrained problem is convex (its objective concave when
// maximised), else 0. *detail is 1 on entry and drops to 0 where the answer 0
// is not to be read as proof of non-convexity (a general objective, neither
// QP nor QCQP, a bounded quadratic row removed by presolve, a part of the
// wrong curvature in the QCQP test). Leaves the per-part results in
// objConvexResult and conConvexResults. `flag` is not read (callers pass 0).
int detectConvexity(TX_context* ctx, int flag, int32_t* detail);

// Public model API (api/): deletes a JSON solve document that no solve wrote.
void freeSolveJson(TX_context* ctx);

// ---- active set and SQP (activeset/) ----

// Handle of the internal LP solver's model (activeset/lp/clp_model_handle.h).
struct ClpModelHandle;
// A new handle holding a copy of the model; NULL when there is none to copy
// or the copy failed.
ClpModelHandle* clpModelCopy(const ClpModelHandle* source);
// Binds the outside LP library named by xpresslibname for the context; a
// library that cannot be loaded abandons the call with -501.
void bindXpressLibrary(TX_context* ctx);
// Gives a child that goes on from its parent's solver state copies of the
// parent's internal LP model and outside LP problem (Xpress: the library bound
// and initialised for the child, the problem and its controls copied).
void copyLpSolverState(const TX_context* parent, TX_context* child);

// ---- multistart, multi-algorithm driver and tuner (treesearch/) ----

// The arguments of TXR_solve, which the tuner and the multi-algorithm driver
// hand on to their runs.
struct SolveArguments {
    double* x;
    double* lambda;
    int evalStatus;
    double* obj;
    double* c;
    double* objGrad;
    double* jac;
    double* hess;
    double* hessVector;
};

// The drivers the continuous solve hands a run to; each sets the status word
// to 5 itself, returns the run's ReturnCode and leaves the results in the
// context.
int tunerSolve(TX_context* ctx, const SolveArguments& args);
int multiAlgSolve(TX_context* ctx, const SolveArguments& args);
// The multistart (treesearch/multistart_driver.cpp).
int TX_ms_solve(TX_context* ctx);

// ---- what the continuous solve driver and the algorithm run call ----

// Presolve (presolve/): the working bounds, the analysis, the evaluation
// mapping and the post-solve are declared in presolve/presolve.h.
// Presolve (presolve/): the internal problem's current point (pre_n values);
// NULL while presolve prepares no internal problem.
const double* presolveCurrentPoint(const TX_context* ctx);

// Interior point (barrier/) and active set or SQP (activeset/): one run of the
// method on the internal problem, until the status word is 5 with returnCode
// set (the interior point may instead set restartRequest; its result, which
// the driver need not read, is its initialisation's negative result, else 1
// when it asks for a restart and 0 otherwise).
int barrierSolve(TX_context* ctx);
void activeSetSolve(TX_context* ctx);
// Test hooks, process-wide: replace a method's run while set (NULL restores it).
using AlgorithmEntry = void (*)(TX_context* ctx);
void setBarrierSolveHook(AlgorithmEntry entry);
void setActiveSetSolveHook(AlgorithmEntry entry);
// Interior point (barrier/): restores the constraint marks of cones
// reformulated or identified, and releases the cone data of a run.
void undoConeToQuad(TX_context* ctx);
void freeSOConeData(TX_context* ctx);
// Both of the above, in that order; nothing without cone data. Never throws.
void releaseConeData(TX_context* ctx);
// Active set (activeset/): the work arrays of a run; the linear-system states
// of the method (dense QR, PARDISO); the LP solver of act_lpsolver; all of
// these and the method's state record (at the release of the context).
void freeActiveSetWorkArrays(TX_context* ctx);
void releaseActiveSetSystems(TX_context* ctx);
void releaseActiveSetLpSolver(TX_context* ctx);
void freeActiveSetState(TX_context* ctx);

// Cutting planes (cuts/): rows a node sub-solve prepares after an optimal
// interior-point solve into the context's stores (gomoryRows,
// liftProjectRows) for the separation round to pool. Gomory: 0 (the last
// candidate gave a row), 1 (no valid row), 2 (a free variable), -1 (host
// scalings, nothing fractional), -2 (not applicable). Lift-and-project: 0,
// 1 (an LP failed, or nothing is active), -1, -3 (not applicable).
int CUTSgomory(TX_context* ctx);
int CUTSliftAndProject(TX_context* ctx);
// Cutting planes (cuts/): Gomory rows from the basis and tableau of the
// context's internal LP model after an optimal LP solve of a linear node
// problem; 2 when not applicable, -1 when nothing is fractional, else 0.
int CUTSgomoryLPBasis(TX_context* ctx);
// Cutting planes (cuts/): frees the context's stores of prepared Gomory and
// lift-and-project rows.
void CUTSfreeRowStores(TX_context* ctx);

// Start point (eval/): a random point, or the current point perturbed, inside
// lo and up (mode 1, 2 or 3, as option bar_initpt selects); the search over up
// to two random points after presolve; the advanced start strategy; the
// restart point around the best iterate (0 when accepted).
void randomStartPoint(TX_context* ctx, int32_t* state, int fresh, int keepInterior, int mode, const double* lo,
                      const double* up, double* p);
int randomStartSearch(TX_context* ctx);
int replaceStartPoint(TX_context* ctx, double* x);
int randomPointInBounds(TX_context* ctx, int perturb, double* cur, double* out);
// Derivative checker (eval/): 0 when the check passed or was not possible,
// else the discrepancies found or a failing code. x NULL: the checker draws
// its own point.
int derivativeCheck(TX_context* ctx, const double* x, const double* lambda, int type, double absTol, double relTol,
                    void* creationPointer);
// Noise estimate (eval/): sets objErrBound and objCurvFactor; 1 on success.
int estimateObjNoise(TX_context* ctx, const double* x, int32_t* evaluations);

// Least squares (core/): the Gauss-Newton Hessian structure J'J into the
// model's Hessian (app_nnzH, hessIndexRows, hessIndexCols, hessValues) and
// the compressed rows of J kept for the solve's products. *productOnly is set
// when the algorithm option (2 or 3) takes J'(J v) and J'J is not formed.
// 0, or the status of the product kernel; running out of memory abandons the
// call.
int setupGaussNewtonHessian(TX_context* ctx, int32_t* productOnly);
// Output (core/): the new-point file, for callers that run only when option
// newpoint is 1 or 2: the current iterate (app_x, its objective and the m + n
// multipliers) with incumbent 0, the mixed-integer incumbent without
// multipliers with incumbent 1.
void saveNewPoint(TX_context* ctx, int incumbent);

// ---- option checks before a solve ----

// Public model API (api/): what the option checks need of the model. A
// context without a model instance answers from the option gradopt.
struct ModelGradientFacts {
    int32_t numL2norms;    // L2-norm constraints
    int32_t centralDiffs;  // some callback takes central finite differences
    int32_t findiffOnly;   // every first derivative comes from internal finite differences
};
ModelGradientFacts modelGradientFacts(const TX_context* ctx);

// ---- result getters, reports, statistics files and error measures ----

// Public model API (api/): the merged structures of the last assembly as the
// result getters read them. Counts are 0 and arrays NULL until a solve or
// TX_update built them.
struct AssembledStructures {
    int64_t nnzJ;
    const int32_t* jacIndexCons;  // by constraint, then variable
    const int32_t* jacIndexVars;
    const int64_t* jacRowStarts;  // m + 1, from 0
    const double* jacValues;
    int64_t nnzRsdJ;
    const int64_t* rsdJacIndexRsds;
    const int64_t* rsdJacIndexVars;
    const double* rsdJacValues;
    int64_t nnzH;
    const int32_t* hessIndexVars1;  // upper triangle: row <= column
    const int32_t* hessIndexVars2;
    const double* hessValues;
    const uint8_t* objGradSources;  // n: 0 none, else the EntrySource of the variable's gradient entry
    int64_t objGradCount;           // variables with a non-zero source
};
void assembledStructures(const TX_context* ctx, AssembledStructures* out);

// Solve driver (eval/): the dense quasi-Newton matrix of Hessian modes 2 and
// 3 at the final point. False when none is held.
struct SymmetricEntries {
    int64_t count;
    const int32_t* rows;
    const int32_t* cols;
    const double* values;
};
bool quasiNewtonMatrix(const TX_context* ctx, SymmetricEntries* out);

// Presolve (presolve/): the presolved model as the characteristics table and
// the JSON model object describe it. False when presolve prepared none.
struct PresolvedModel {
    int32_t objectiveGoal;  // 0 minimise, 1 maximise
    int32_t objectiveType;  // -1 constant, 0 general, 1 linear, 2 quadratic
    int32_t n;
    int32_t m;
    const double* xLoBnds;  // n
    const double* xUpBnds;
    const double* cLoBnds;  // m
    const double* cUpBnds;
    const int32_t* conTypes;  // m, the type codes of conType
    int64_t nnzJ;
    int64_t nnzH;
    int32_t numRsds;
    int64_t nnzRsdJ;
    const int32_t* varRemoved;  // one per variable of the host's model: 1 removed by presolve
    int32_t numCompPairs;       // pairs in the algorithm's lists
};
bool presolvedModel(const TX_context* ctx, PresolvedModel* out);

// Presolve (presolve/): why presolve rejected the model. False when presolve
// left no record.
struct PresolveErrorRecord {
    int32_t component;  // 1 variable, 3 constraint
    int32_t index;      // -1 none
    int32_t error;      // -204, -205, -301 or 0
    double violation;
};
bool presolveErrorRecord(const TX_context* ctx, PresolveErrorRecord* out);

// The bounds, pairs and sizes a feasibility measure runs over: the host's
// model or the internal problem presolve prepares.
struct BoundedProblem {
    int32_t n;
    int32_t m;
    const double* xLoBnds;
    const double* xUpBnds;
    const double* cLoBnds;
    const double* cUpBnds;
    int32_t numPairs;
    const int32_t* pairFirst;
    const int32_t* pairSecond;
};
// Presolve (presolve/): the internal problem. False when none is prepared.
bool internalProblem(const TX_context* ctx, BoundedProblem* out);

// Interior point (barrier/): the cone term lists the optimality error adds.
// List 1 serves algorithm 1 while the cone data holds cones and entries; list
// 2 serves algorithms 1 and 2 while in use. False when neither exists.
struct ConeTermList {
    int64_t count;
    const int32_t* vars;          // variable index
    const int32_t* multipliers;   // index among the multipliers after the m + n ordinary ones
    const double* coefficients;
};
struct ConeTerms {
    int32_t numCones;
    ConeTermList list1;
    int32_t list2InUse;
    ConeTermList list2;
};
bool coneTerms(const TX_context* ctx, ConeTerms* out);

// Mixed-integer solver (mip/): the results of the last mixed-integer solve.
// The solve call of an integer problem starts it with no incumbent and gaps
// of the largest finite double; a context that ran none holds zeros.
// Both read under MipResultsLock (core/results_lock.h): a parallel search may
// be publishing them meanwhile.
struct MipResults {
    int32_t hasIncumbent;
    double incumbentObjective;
    double relaxationBound;
    double lastNodeObjective;
    double absGap;
    double relGap;
    int32_t nodes;
    int32_t subproblemSolves;
};
void mipResults(const TX_context* ctx, MipResults* out);
// Copies the incumbent's n values into x; false (x untouched) without one.
bool mipIncumbentPoint(const TX_context* ctx, double* x);
// ---- records children are created with; driver time limits ----
// The evaluation layer reads these through a child context's ownerLink (the
// creation pointer) and its role.

// Tuner and multi-algorithm children: the driver's record, whose first field
// is the driver's context.
struct ChildLinkRecord {
    TX_context* parent;
};

// Mixed-integer core (mip/): the record a feasibility sub-solve (role 8 or 9)
// is created with. The sub-problem appends slack variables to the parent's:
// variables parentN .. subN - 1.
struct MipSubsolveRecord {
    int32_t slackObjective;     // 1: minimise the sum of the slacks
    int32_t distanceObjective;  // 1: also the distance of the binaries from binaryReference
    int32_t parentN;
    int32_t parentM;
    int32_t subN;
    int64_t parentNnzH;  // Hessian entries of the parent's problem, the leading ones of the sub-problem's
    TX_context* parent;
    const double* binaryReference;  // parentN values; entries of non-binary variables are not read
};

// Multistart, multi-algorithm driver and tuner (treesearch/): when the
// driver's time limit is reached, set the context's limitReached flag and
// return -401 with a feasible point known, else -411; otherwise 0.
int tunerCheckTimeLimit(TX_context* parent);
int multiAlgCheckTimeLimit(TX_context* parent);
int msCheckTimeLimit(TX_context* root);
