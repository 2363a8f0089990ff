// The solver context: the one record that carries a solver instance.
//
// The record is allocated zero-filled and released field by field, so it holds
// only trivial members: owned arrays are raw pointers sized by the tracked
// helpers (core/memory.h), subsystem states are pointers to their own records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/options_block.h"
#include "tarvex.h"

namespace platform {
class RecursiveMutex;
}
struct TimerBlock;
struct ModelInstance;
struct BlasFunctionTable;
struct CpuInfo;
struct PresolveData;
struct BarrierState;
struct ActiveSetState;
struct BarrierStepHooks;
struct ActiveSetStepHooks;
struct AugSystem;
struct KKTSystem;
struct cJSON;
struct CallbackStructure;
struct TunerOptionSet;
struct MinlpSolver;
struct GubList;
struct IntVarTransform;
struct KnapsackItem;

// Tag written into the first word of every live context.
constexpr uint32_t kContextMagic = 0x4aec329au;

// Capacity of the limited-memory quasi-Newton store: the largest lmsize. The
// small matrices of the store and the pivots of its KKT correction have this
// fixed size, so that an update allocates nothing for them.
constexpr int32_t kLbfgsMaxPairs = 100;

// The effective hessopt of a least-squares model solved with the Gauss-Newton
// Hessian J'J; no option value selects it (the others are TX_HESSOPT_*).
constexpr int32_t kHessoptGaussNewton = 7;

// Why a child context exists.
enum ContextRole : int32_t {
    kRoleTopLevel = 0,
    kRoleMipSubsolve = 1,
    kRoleMultistart = 2,
    kRoleMultiAlgorithm = 3,
    kRoleTuner = 4,
    kRoleActiveSetQp = 5,
    kRoleIntvarTransform = 6,
    kRoleNcvxStart = 7,
    kRoleMipSubsolve8 = 8,
    kRoleMipSubsolve9 = 9,
    kRoleMultiplierEstimate = 10,
    kRoleFlag11 = 11,
};

// Status word values (RequestCode).
enum RequestCode : int32_t {
    kStatusReady = 0,
    kStatusEvalFC = 1,
    kStatusEvalGA = 2,
    kStatusEvalH = 3,
    kStatusRunning = 4,
    kStatusFinished = 5,
    kStatusNewPoint = 6,
    kStatusEvalHV = 7,
    kStatusEvalHNoF = 8,
    kStatusEvalHVNoF = 9,
};

// Counts and results of the last solve.
struct SolveCounters {
    int32_t iterations;
    int32_t minorIterations;
    int32_t cgIterations;
    int32_t funcEvals;
    int32_t gradEvals;
    int32_t hessEvals;
    int32_t hessVecEvals;
    int32_t gaussNewtonEvals;  // J'J formed for a least-squares model
    int32_t hessPerturbations;  // perturbed KKT factorisations of the barrier's direct steps
    int64_t blasCalls;    // BLAS wrappers and vector kernels, debug = 1 only (updated atomically)
    int64_t lapackCalls;  // dense factorisations, debug = 1 only
    int32_t lpSolves;      // linear sub-problems solved by the active-set method
    int32_t lpIterations;  // their simplex iterations
    // Counts only the profile reports of the debug files print (debug = 1).
    int32_t matVecProducts;       // A v, timer slot 34
    int32_t matTransVecProducts;  // A' v, slot 35
    int32_t symMatVecProducts;    // H v, slot 36
    int32_t ataProducts;          // A'A, slot 40
    // The barrier's two linear systems (the active-set method's systems use
    // the AUG analyses and factorisations).
    int32_t augAssemblies;
    int32_t augAnalyses;
    int32_t augFactorisations;
    int32_t augSolves;
    int32_t kktAssemblies;
    int32_t kktAnalyses;
    int32_t kktFactorisations;
    int32_t kktSolves;
    int32_t globalPhases;           // barrier: switches into the monotone mode
    int32_t globalIterations;       // barrier: accepted iterations in the monotone mode
    int32_t restorationIterations;  // barrier: accepted iterations of the feasibility phase
    int32_t eqpSolves;              // active set: EQP subproblems
    int32_t iqpSolves;              // active set: QP subproblems of the SQP method
    int32_t iqpIterations;
    int32_t extraLpSolvesPenalty;   // active set: LP re-solves after the first of an iteration
    int32_t extraLpItersPenalty;
    int32_t extraLpSolvesCauchy;    // active set: LP solves of the parametric (Cauchy) search
    int32_t extraLpItersCauchy;
};

// Classification of the model by bound kinds and structure, recomputed at each
// algorithm run (printProblemCharacteristics) and reported by the CSV row and
// the JSON model objects.
struct ProblemStats {
    int32_t varsLowerOnly;  // bounded below only
    int32_t varsUpperOnly;  // bounded above only
    int32_t varsBoth;       // bounded on both sides, not fixed
    int32_t varsFixed;
    int32_t varsFree;
    int32_t linearEqs;
    int32_t linearIneqs;  // one-sided and two-sided
    int32_t quadEqs;
    int32_t quadIneqs;
    int32_t generalEqs;
    int32_t generalIneqs;
    int32_t nonlinearEqs;        // quadratic and general
    int32_t nonlinearIneqs;      // quadratic and general
    int32_t allEqs;              // linear and nonlinear
    int32_t twoSidedIneqs;       // of every kind
    int32_t nonlinearTwoSided;   // quadratic and general
    int32_t intVars;
    int32_t binVars;
};

// Tail of the context, zeroed before each algorithm run.
struct PerSolveWorkArea {
    int32_t returnCode;  // ReturnCode of the last call or solve
    int32_t statusWord;  // RequestCode
};

// The class of the problem an algorithm run solves: presolve's analysis of the
// internal problem, or the host's model while presolve has none. The automatic
// option values are chosen from it.
struct ProblemClass {
    int32_t numVars;  // of the internal problem
    int32_t numCons;
    int32_t numEqualities;    // constraints with equal bounds
    int32_t numInequalities;  // every other constraint
    int32_t numBounds;        // finite variable bounds: one per one-sided, two per two-sided variable
    int32_t numFixedVars;     // variables with equal bounds
    int32_t numL2Structures;
    int32_t numCallbackStructures;
    int32_t unconstrained;     // no constraints, no complementarity pair, every variable free
    int32_t boundConstrained;  // no constraints, some variable bounded
    int32_t isLP;              // at most one of isLP, isQP, isQCQP
    int32_t isQP;
    int32_t isQCQP;
    int32_t isMPEC;       // complementarity pairs exist
    int32_t convexity;    // 1 convex, -1 non-convex, 0 undetermined
    int32_t linearlyConstrained;
    int32_t equalityHeavy;  // equalities plus fixed variables outnumber the variables
    int32_t leastSquares;
    int32_t allResidualsLinear;
    int32_t hasIntegerVars;
    int32_t startPointGiven;  // the host gave a start point
};

// The host's values of the mixed-integer options that the solve resolves, as
// they stood before the resolution: QP sub-problems of the active-set method
// are given these rather than the resolved ones.
struct UserMipSettings {
    int32_t mipMethod;
    int32_t mipBranchrule;
    int32_t mipSelectrule;
    int32_t mipRounding;
    int32_t mipRootalg;
    int32_t mipLpalg;
    int32_t mipNodealg;
    int32_t mipHeuristic;
    int32_t mipPseudoinit;
    int32_t mipMir;
    int32_t mipClique;
    int32_t mipZerohalf;
    int32_t mipLiftproject;
    int32_t mipKnapsack;
    int32_t mipHeuristicStrategy;
    int32_t mipHeuristicFeaspump;
    int32_t mipHeuristicMpec;
    int32_t mipHeuristicDiving;
    int32_t mipHeuristicLns;
    int32_t mipOutinterval;
    int32_t mipHeuristicMisqp;
    int32_t mipGomory;
};

// Counts of one cut family over a mixed-integer solve (cuts/). The node
// tasks of the parallel search separate concurrently on one solve context, so
// the cut code updates these through std::atomic_ref only.
struct CutFamilyStats {
    int32_t rootCuts;     // derived before the root solve into the store of derived rows
    int32_t treeCuts;     // added to node pools
    int32_t calls;        // separation calls that ran
    int32_t skipCounter;  // rounds skipped since the family last ran
    int32_t skipPeriod;   // rounds to skip between two runs
};
// The families, in the order the context keeps their statistics.
enum CutFamilyStatsSlot : int32_t {
    kCutStatsKnapsack = 0,
    kCutStatsZeroHalf = 1,
    kCutStatsClique = 2,
    kCutStatsMir = 3,
    kCutStatsLiftProject = 4,
    kCutStatsGomory = 5,
    kCutStatsCount = 6,
};

// Scratch of the knapsack cover separator at nodes (cuts/): made once per
// mixed-integer solve with mip_knapsack 2, freed with the solve's solver
// object. Every array holds n entries except `single`.
struct KnapsackWorkArrays {
    int32_t* ints[13];
    double* doubles[11];
    int32_t* single;      // one entry
    KnapsackItem* items;  // n records
};

// Rows a node sub-solve prepares for its cut pool (cuts/): row r is
// sum coefs[r n + j] x_j <= rhs[r] over the host's n variables, dense.
// The arrays are resized per call and freed with the context.
struct CutRowStore {
    int32_t count;  // rows prepared
    int32_t rows;   // rows the arrays hold
    int32_t n;
    double* rhs;    // [rows]
    double* coefs;  // [rows x n]
};

struct TX_context {
    uint32_t magic;  // must stay the first member
    OptionsBlock options;
    // Last contextChecksum stored at debug 2 (0: none). The checksum covers the
    // record ahead of this field (the options, which only the run set-up
    // changes) and the internal problem's iterates.
    int32_t storedChecksum;

    TX_context* topContext;
    int32_t isTopLevel;
    int32_t isMip;

    // Role flags; at most one is set, in a child only.
    int32_t roleMipSubsolve;
    int32_t roleIntvarTransform;
    int32_t roleFlag11;
    int32_t roleMultistart;
    int32_t roleMultiAlgorithm;
    int32_t roleTuner;
    int32_t roleActiveSetQp;
    int32_t roleNcvxStart;
    int32_t role;

    int32_t problemLoaded;
    int32_t isLeastSquares;
    int32_t solving;
    int32_t errorState;   // sticky: never cleared once set
    int32_t restartMode;  // 0 none, 1 older-interface restart, 2 re-solve after bound changes
    int32_t solved;       // 0 new, -1 solved or updated, 1 changed by linear terms after a solve

    int32_t effectiveAlgorithm;
    int32_t effectiveHessopt;
    int32_t effectiveHonorbnds;
    int32_t effectiveLinsolver;
    int32_t effectiveBlas;
    // Reset with effectiveAlgorithm when a context is made (resetAlgorithmChoice).
    int32_t effectiveBarMurule;
    int32_t effectiveBarInitpt;
    double crossoverPenalty;  // from initpenalty; 10.0 on a new context

    platform::RecursiveMutex* lock;

    // ---- host routine slots (routine, then the user pointer passed back) ----
    TX_puts* putsRoutine;
    void* putsUserParams;
    TX_newpt_callback* newptRoutine;
    void* newptUserParams;
    TX_mip_node_callback* mipNodeRoutine;
    void* mipNodeUserParams;
    TX_mip_usercuts_callback* userCutsRoutine;
    void* userCutsUserParams;
    TX_mip_lazyconstraints_callback* lazyConstraintsRoutine;
    void* lazyConstraintsUserParams;
    TX_ms_process_callback* msProcessRoutine;
    void* msProcessUserParams;
    TX_ms_initpt_callback* msInitptRoutine;
    void* msInitptUserParams;
    TX_linsolver_callback* linsolverRoutine;
    void* linsolverUserParams;

    void* ownerLink;
    // Nesting depth of armed exported calls on this context (the recovery point).
    int32_t armedDepth;
    int32_t createdByNew;
    ModelInstance* modelInstance;

    // ---- model of the host ----
    int32_t app_n;  // variables
    int32_t app_m;  // constraints
    // Residuals of a least-squares model (app_nR entries each; TX_add_rsds
    // grows them and rsdTypes below).
    int32_t app_nR;
    double* rsdValues;     // at the last evaluated point
    double* rsdConstants;  // constant part of each residual

    // Objective attributes (the constant lives in the model instance).
    int32_t objectiveType;       // -1 constant (no terms yet), 0 general, 1 linear, 2 quadratic
    int32_t objectiveGoal;       // 0 minimise, 1 maximise
    int32_t objectiveCurvature;  // 0 unknown, 1 convex, -1 concave
    int32_t objectiveScaleGiven;
    double objectiveScale;  // 1.0 until the host gives a positive factor
    char* objectiveName;

    int32_t noInitX;       // 1 while no initial primal value was given
    int32_t noInitLambda;  // 1 while no initial multiplier was given
    int32_t numCompPairs;

    // Given-flags of the optional per-item settings.
    int32_t namesGiven;
    int32_t feasTolsGiven;
    int32_t varScalingsGiven;
    int32_t conScalingsGiven;
    int32_t varHonorBndsGiven;
    int32_t linearVarsGiven;

    // Per-variable arrays that exist from the first addition on; TX_add_vars
    // grows them all. initLambda holds m + n entries, constraints first.
    double* app_xLoBnds;
    double* app_xUpBnds;
    int32_t* varTypes;  // 0 continuous, 1 integer, 2 binary
    // The types as the model set them, kept by sub-solve children whose type
    // array may be relaxed; NULL until a child is given them. TX_add_vars
    // grows it once it exists.
    int32_t* savedVarTypes;
    double* app_x;      // initial point before a solve, solution after it
    int32_t* initXGiven;
    double* initLambda;
    double* varInitLambda;
    double* objGrad;      // dense objective gradient, filled by evaluation
    double* hessVecProd;  // result of a Hessian-vector product

    // Optional per-variable arrays: NULL until their first setter; from then
    // on TX_add_vars grows them too (new entries in brackets).
    int32_t* varIntegrality;   // [0]
    double* origVarLoBnds;     // [-max double]
    double* origVarUpBnds;     // [+max double]
    int32_t* varCompPartner;   // [-1] complementarity partner, -1 none
    int32_t* varPropertyFlags; // [0]
    double* varFeasTols;       // [0]
    double* varScaleFactors;   // [1.0]
    double* varScaleCenters;   // [0]
    char** varNames;           // [NULL] each name an owned string
    int32_t* varHonorBnds;     // [0]
    double* mipInitX;          // [0]
    int32_t* branchPriorities; // [0]
    int32_t* intVarStrategies; // [-1]
    int32_t* varAuxFlags;      // [0] continuous variables marked for the integer-variable transform

    // Assignments made through the mixed-integer setters, never lowered: a
    // positive priority count tells the branching that priorities exist.
    int32_t branchPriorityCount;
    int32_t relaxStrategyCount;  // strategy 1 stored
    int32_t mpecStrategyCount;   // strategy 2 stored
    // The divers' guide points: guidePointCount points of guidePointLength
    // doubles, one after another. The diving heuristic sets them on its
    // sub-problem; every node's child inherits them.
    double* guidePoints;
    int32_t guidePointCount;
    int64_t guidePointLength;

    // ---- constraints of the host's model ----
    // Per-constraint arrays (app_m entries) that exist from the first addition
    // on; TX_add_cons grows them all (new entries in brackets). The constraint
    // multipliers are the first app_m entries of initLambda.
    double* app_cLoBnds;    // [-max double]
    double* app_cUpBnds;    // [+max double]
    int32_t* conType;       // [-1] -1 constant, 0 callback, 1 linear, 2 quadratic, 3 L2 norm
    int32_t* conCurvature;  // [0] +1 declared convex, -1 declared concave, 0 not declared
    double* conConstants;   // [0] constant term added to the constraint's value
    int32_t* conRangeFlags; // [0] 1 for two finite, different bounds; recomputed at each solve
    double* app_c;          // [not set] constraint values at the last evaluated point

    // Optional per-constraint arrays: NULL until their first setter; from then
    // on TX_add_cons grows them too.
    double* conFeasTols;      // [0] 0 or less: the options' tolerance applies
    double* conScaleFactors;  // [1.0]
    char** conNames;          // [NULL] each name an owned string
    int32_t* conHonorBnds;    // [0]

    // Per-residual structure type (number of residuals of the model instance):
    // -1 constant, 0 callback, 1 linear. NULL until residuals are added.
    int32_t* rsdTypes;

    int32_t isLinearProblem;

    // ---- constraint attributes and complementarity pairs ----
    int32_t conHonorBndsGiven;  // 1 once per-constraint honour-bounds settings were given
    // Pairs (x_a, x_b) with x_a, x_b >= 0 and x_a * x_b = 0; numCompPairs entries
    // each. The partner map is varCompPartner.
    int32_t* compIndex1;
    int32_t* compIndex2;
    // Optional per-pair arrays: NULL until their first setter; from then on
    // every addition of pairs grows them too (new entries in brackets).
    double* compFeasTols;      // [0] 0 or less: the options' tolerance applies
    double* compScaleFactors;  // [1.0]
    char** compNames;          // [NULL] each name an owned string
    // Set whenever pairs are added: presolve must read the model again.
    int32_t presolveModelChanged;

    // ---- output ----
    FILE* logFile;
    FILE* csvFile;
    // Root of the JSON solve document while a solve with out_jsoninfo builds
    // it; writeSolveJson writes and deletes it.
    cJSON* solveJson;

    // ---- counters, timers, platform services ----
    SolveCounters counters;
    TimerBlock* timers;
    // The BLAS-prepared flag: 0 until loadBlasLibrary ran for the context, then
    // 1; cleared whenever blasoptionlib is set. The wrappers leave their
    // built-in loops only while it is set.
    uint32_t blasLibraryUsable;
    BlasFunctionTable* blasFunctions;  // host-named BLAS library, owned (linalg/blas.h)
    CpuInfo* cpuInfo;
    int32_t threadCount;
    int32_t threadingDone;

    // ---- automatic option resolution and run preparation (eval/) ----
    // Values in effect for one algorithm run, resolved from the options at its
    // start (with effectiveAlgorithm and the fields above); the algorithms read
    // these, never the automatic options.
    int32_t effectiveBarFeasible;
    int32_t effectiveBarPenaltyrule;
    int32_t effectiveBarPenaltycons;
    int32_t effectiveMaxit;
    int32_t effectiveBarSwitchrule;
    int32_t effectiveActQpalg;
    int32_t effectiveLinesearch;
    int32_t effectiveBarMaxcorrectors;
    int32_t effectiveBarDirectinterval;
    int32_t effectiveBarLinsys;  // -1 stays: the barrier initialisation picks the form
    int32_t effectiveRestarts;
    int32_t effectiveInitptStrategy;
    double effectiveBarInitmu;
    double effectiveBarSlackboundpush;
    // Presolve options in effect for one solve (resolvePresolveAuto).
    int32_t effectivePresolveLevel;
    int32_t effectivePresolveTighten;
    int32_t effectivePresolveSubstitution;
    int32_t effectivePresolveInitpt;
    ProblemClass problemClass;  // of the problem the current run solves
    int32_t rootRelaxation;  // set by the mixed-integer code on the root relaxation's context
    // Per-run flags the algorithm run reads; cleared when a run starts.
    int32_t satisfactorySolution;
    int32_t crossoverMode;
    int32_t restartRequest;
    int32_t restartKind;  // 1 after the reset
    // Start point of the run.
    int32_t startEvalState;  // 0 not evaluated, 1 objective and constraints, 3 first derivatives too
    int32_t startFeasible;   // the start point meets the feasibility tolerances
    double infeasibility;    // feasibility error at the current start point
    // Honour-bounds values of the internal problem's variables (n_pre) and,
    // when the host set constraint values, constraints (m_pre).
    int32_t* preVarHonorBnds;
    int32_t* preConHonorBnds;
    // Quasi-Newton storage of the run (effective hessopt 2, 3 and 6); the
    // limited-memory arrays only for 6. Sizes n_pre, the internal Jacobian's
    // nonzeros, lmsize x n_pre and middleLd^2.
    int32_t qnActive;
    int32_t middleLd;  // 2 x lmsize for hessopt 6, else 1
    double* prevObjGrad;
    double* prevJacValues;
    double* gradLagNew;
    double* gradLagOld;
    double* middleFactor;
    double* sStore;
    double* yStore;
    // 1 for a variable of the internal problem that enters only linearly
    // (n_pre, set by the barrier for hessopt 2, 3 and 6); NULL: none is linear.
    int32_t* linearVarMask;
    // The rest of the limited-memory store. Age index 0 is the oldest pair;
    // the small matrices hold their leading storedCount rows and columns.
    int32_t updateCount;  // pairs accepted since the last reset
    int32_t storedCount;  // pairs held: min(updateCount, lmsize)
    int32_t oldestSlot;   // 1-based slots of sStore and yStore
    int32_t newestSlot;
    // Allocated with sStore for hessopt 6 only: inline they made every
    // context 160 KB larger, and a node sub-solve never uses them.
    double* curvDiag;  // [kLbfgsMaxPairs] D: s'y of each pair, floored
    double* ssUpper;   // [kLbfgsMaxPairs^2] S'S: (i, j), i <= j, at i * 100 + j
    double* syLower;   // [kLbfgsMaxPairs^2] L: s_i'y_j, i > j, at i * 100 + j
    // Low-rank correction of the barrier's KKT solves (hessopt 6, direct
    // algorithm; both sizes 1 otherwise), valid for the current KKT factors.
    int32_t corrLd;         // 2 x lmsize
    int32_t kktDim;         // primal length plus constraint rows
    int32_t corrPairCount;  // pairs the correction was built with; 0: no correction
    int32_t corrPivots[2 * kLbfgsMaxPairs];  // of corrLU, 1-based
    double* rhsTemplate;  // [kktDim] zeros: each column solve starts from it
    double* corrLU;       // [corrLd^2] T = I - M^-1 W'Z by rows, factorised
    double* zt;           // [corrLd x kktDim] Z' = (K0^-1 W)', column-major
    double* negMinvWt;    // [corrLd x n_pre] -M^-1 W', column-major (the rest of W is 0)
    int32_t cgPmem;  // cg_pmem recorded for the projected CG of algorithms 1 to 3
    // Projected CG (activeset/projected_cg.h): state kept between its calls
    // so that a resumed solve (code 7) goes on where it stopped.
    double cgRho;            // inner product that scales the step length
    double cgRhoPrevious;    // the previous r'g, denominator of beta
    double cgStopTolerance;  // absolute stopping tolerance of the current solve
    int32_t cgAddMultiplierTerm;  // 1: the initial residual received A'lambda
    // Finite-difference error estimation (gradopt 2 or 4 with findiff_terminate
    // 1): saved point (n) and multipliers (m); per callback structure the
    // samples (n + 1) and steps (n), only for gradopt 2; per-variable estimates.
    int32_t fdErrEstActive;
    double* fdErrSavedX;
    double* fdErrSavedLambda;
    double* fdErrSamples;
    double* fdErrSteps;
    double* fdErrEstimates;
    int32_t fdErrEstimatesDone;  // the estimates of this run exist; cleared when a run starts
    // Iteration count of the last noise estimate (estimateObjNoise); 0 at each solve.
    int32_t lastNoiseEstimateIteration;
    // Derivative checker: its work arrays, sized at the start of a check
    // (constraint values at a perturbed point: m, or nR for least squares; a
    // gradient: n; Jacobian values), and what TXR_check_first_ders keeps
    // between the calls of its reverse communication.
    double* checkConValues;
    double* checkGrad;
    double* checkJac;
    int32_t checkState;   // 0 idle, 1 to 3 waiting for the host's values
    int32_t checkMethod;  // 1 forward, 2 central differences, as the check began
    int32_t checkIndex;   // variable perturbed now
    double checkSavedX;   // its value before the perturbation
    double checkObjValue; // the objective kept for the current difference
    double checkDivisor;
    // Sizes the reverse communication started with: a model changed in
    // between ends it rather than overrun the arrays.
    int32_t checkN;
    int32_t checkM;
    int64_t checkNnzJ;
    // The active-set method's remembered step bound: 0 at a normal start, set
    // by the algorithm run when crossover starts.
    double stepBoundMemory;

    // ---- continuous solve driver and algorithm run (eval/) ----
    int32_t solvePhase;         // SolvePhase of the running solve
    // Set by presolve once it ran on the current start (and its evaluation);
    // TX_solve and TXR_restart clear them so that it runs again.
    int32_t presolveDone;
    int32_t presolveEvalDone;
    int32_t inSolveCall;        // 1 while TX_solve hands its assembled model to a driver
    int32_t feasScaleSet;       // feasScaleFactor is fixed for every later solve of the context
    double effectiveFeasTol;    // min(feasScaleFactor x feastol, feastol_abs)
    double objErrBound;         // relative error bound of the objective; 2^-52 at each solve
    double objCurvFactor;       // curvature factor of the objective; 1.0 at each solve
    double initialObjective;    // at the start point, for the random start search
    double initialInfeasibility;
    int32_t firstEvalResult;  // result of the solve's first objective and constraint evaluation
    double* startX;           // copy of the start point (n) taken before the first evaluation
    // Best iterate (saveBestIterate): x (n), multipliers (m + n), c (m),
    // objective gradient (n), Jacobian values (nnzJ); allocated by the driver.
    int32_t bestSaved;
    double bestFeasError;
    double bestOptError;
    double bestObjective;
    double* bestX;
    double* bestLambda;
    double* bestC;
    double* bestObjGrad;
    double* bestJac;
    // One algorithm run.
    int32_t savedBarrierReturnCode;  // the interior-point result a crossover continues
    int32_t stallStepCount;          // per-run stall counters of both methods
    int32_t stallObjCount;
    int32_t gomoryRequest;  // set by the mixed-integer code on node contexts
    int32_t mipNodeSubsolve;  // set by the mixed-integer code on the context of a node sub-problem
    // Set by the mixed-integer code on sub-solves that must not give up early:
    // the barrier's 100-iteration feasibility rules then stay off.
    int32_t mipSecondSubsolve;
    int32_t linearSubproblem;  // set by the mixed-integer code on node sub-solves of linear problems
    int32_t liftProjectRequest;
    int32_t gomoryResult;
    int32_t liftProjectResult;
    CutRowStore gomoryRows;
    CutRowStore liftProjectRows;
    // Older interface: one routine per slot (eval/older_callbacks.cpp) and the
    // callback structures through which they are evaluated.
    TXR_callback* olderFunc;
    TXR_callback64* olderFunc64;
    TXR_callback* olderGrad;
    TXR_callback64* olderGrad64;
    TXR_callback* olderHess;
    TXR_callback64* olderHess64;
    TXR_callback* olderNewpoint;
    TXR_newpt_callback* olderNewpt;
    TXR_newpt_callback64* olderNewpt64;
    TXR_callback* olderMipNode;
    TXR_callback64* olderMipNode64;
    TXR_callback* olderMsProcess;
    TXR_callback64* olderMsProcess64;
    TXR_ms_initpt_callback* olderMsInitpt;
    TXR_lsq_callback_nvec* olderResNvec;
    TXR_lsq_callback_nvec* olderJacNvec;
    TXR_lsq_callback* olderRes;
    TXR_lsq_callback* olderJac;
    TXR_lsq_callback64* olderRes64;
    TXR_lsq_callback64* olderJac64;
    CallbackStructure* olderFcStructure;
    CallbackStructure* olderLsqStructure;
    // The user pointer of the running TXR_mip_solve, which the older routines
    // receive; NULL otherwise.
    void* olderUserParams;

    // ---- solve results ----
    // Left by the solve driver, presolve, the cone set-up and the multistart
    // driver for the final report, the JSON solve file and the result getters.
    double finalObjective;  // objective of the final point, in the host's sign
    double finalFeasError;  // absolute; relative = absolute / scale
    double finalFeasScale;
    double finalOptError;  // absolute; relative = absolute / scale
    double finalOptScale;
    // The last run's optimality error on the scaled problem it iterated on; a
    // crossover goes on from it.
    double measuredOptError;
    int32_t finalFeasible;    // 1 when the final point is feasible
    double objScaleFactor;    // internal objective scale (option scale != 0); 0 until set, read as 1
    int32_t stoppedAtFstopval;      // the objective reached fstopval
    int32_t findiffErrorStop;       // finite-difference gradient error beyond the optimality tolerance
    int32_t msFeasibleFound;        // multistart returned a feasible point
    int32_t msRuleStop;             // multistart stopped by its rule-based termination
    int32_t maFeasibleFound;        // a multi-algorithm run found a feasible point (time limits give -401)
    int32_t tunerFeasibleFound;     // a tuner solve found a feasible point (time limits give -401)
    int32_t modelAnalysed;          // presolve analysis ran in this solve call
    int32_t convexityStatus;        // 1 convex, -1 non-convex, other unknown
    int32_t isQpProblem;
    int32_t isQcqpProblem;
    int32_t isMpecProblem;
    int32_t numConesFound;          // second-order cones identified
    int32_t effectiveNcvxQcqpInit;  // ncvx_qcqp_init in effect for the solve
    // Entries of the merged Jacobian and Hessian of the host's model (the
    // Hessian count is 0 in the quasi-Newton and product modes).
    int64_t app_nnzJ;
    int64_t app_nnzH;
    // Sizes of the problem the algorithm solves after presolve; 0 until
    // presolve prepares it.
    int32_t pre_n;
    int32_t pre_m;
    int64_t pre_nnzJ;
    int64_t pre_nnzH;

    // ---- solve call: assembled structures and per-solve arrays ----
    // Built by TX_solve and TX_update; the evaluations and the algorithms
    // address every structure by position.
    int32_t updateOnly;      // 1 only while TX_update runs
    int32_t hasIntegerVars;  // the integer-problem flag the drivers read; equals isMip at the hand-off
    // The model as last solved or updated.
    int32_t solvedN;
    int32_t solvedM;
    int64_t solvedNnzJ;
    // 1 once an assembly built the merged structures the context holds;
    // copyProblemToChild hands it on with the structures it copies.
    int32_t modelAssembled;
    double objValue;     // objective at the current point; the drivers write it
    int32_t randomSeed;  // ms_seed at the solve call, 0 when negative
    // Merged Jacobian: app_nnzJ distinct (constraint, variable) pairs in
    // constraint-then-variable order.
    int32_t* jacIndexCons;
    int32_t* jacIndexVars;
    uint8_t* jacSources;    // EntrySource, the largest among the pair's entries
    double* jacValues;
    int32_t* conJacCounts;  // entries of each constraint (m)
    int64_t* jacRowStarts;  // m + 1 starts, the first 0
    // Merged Hessian of the Lagrangian, upper triangle (row <= column),
    // app_nnzH pairs in row-then-column order; built in the exact mode only.
    int32_t* hessIndexRows;
    int32_t* hessIndexCols;
    double* hessValues;
    // Merged residual Jacobian of a least-squares model, in residual-then-
    // variable order.
    int64_t rsdJacCount;
    int64_t* rsdJacIndexRsds;
    int64_t* rsdJacIndexVars;
    double* rsdJacValues;
    // Bound kinds (BoundKind) of the model as solved, and what they count.
    int32_t* conBoundKinds;
    int32_t* varBoundKinds;
    int32_t numRangeCons;
    int64_t numRangeJacNz;  // Jacobian entries of the range constraints
    int32_t numLinearCons;
    // Status of each constraint and variable (m and n), zeroed by each solve.
    int32_t* conStatus;
    int32_t* varStatus;
    // Finite-difference work: one of each per constraint (per residual in a
    // least-squares model); present while some callback takes differences.
    double* fdWorkValues;
    int32_t* fdWorkFlags;
    // Set when the finite-difference thread line was printed; never cleared.
    int32_t fdThreadMessageShown;
    // Relative finite-difference steps of TXR_set_findiff_relstepsizes, one
    // per variable of the model when they were stored (olderRelStepCount
    // entries; 0 means unset). Read after a callback's own steps.
    double* olderRelStepSizes;
    int32_t olderRelStepCount;
    // Function-and-gradient buffers while eval_fcga is 1: n and app_nnzJ.
    double* fcgaObjGrad;
    double* fcgaJacValues;
    // Mixed-integer results (mip/): reset by every mixed-integer solve, kept
    // current by its method while it runs, read by the result getters.
    double mipAbsGap;
    double mipRelGap;
    int32_t mipHasIncumbent;
    double* mipIncumbentX;  // n
    double mipIncumbentObj;
    double mipRelaxationBound;
    double mipLastNodeObj;  // objective of the last sub-problem solved
    int32_t mipNodeCount;
    int32_t mipSolveCount;  // continuous sub-problems started
    // A new incumbent must improve on the last by max(abs, rel x magnitude);
    // opttol_abs and opttol at the start of the solve.
    double mipIncumbentAbsTol;
    double mipIncumbentRelTol;
    // The mixed-integer solve and the integer-variable transform under way
    // (mip/); each lives for its solve call only.
    MinlpSolver* minlpSolver;
    IntVarTransform* intVarTransform;
    // GUB rows found at the start of a sequential search; freed with its
    // solver.
    GubList* mipGubList;
    UserMipSettings userMipSettings;
    CutFamilyStats cutFamilyStats[kCutStatsCount];
    KnapsackWorkArrays knapsackWork;
    // Parsed debug-options file while a solve with debugoptionsname runs.
    cJSON* debugOptions;

    // ---- tuner options file (core/tuner_file.h) ----
    // The options the tuner varies and their values; created by the first
    // tuner file read, kept until the next one (resetting the options leaves
    // it), owned.
    TunerOptionSet* tunerOptions;
    int32_t tunerFileRead;  // 1 once a tuner options file was read

    // ---- problem characteristics ----
    ProblemStats problemStats;
    // Set on mixed-integer node sub-solves: the characteristics table is
    // counted, not printed, and the run prints no option list, problem class,
    // automatic choices or algorithm line.
    int32_t quietCharacteristics;

    // ---- error measures ----
    // max(1, infeasibility at the first start point of the context), fixed by
    // the solve driver (feasScaleSet); 0 until then, read as 1.
    double feasScaleFactor;

    // ---- evaluation ----
    // 1 at the start of every function evaluation, 0 when it ended with -502
    // (the host could not evaluate there, or a value was not finite).
    int32_t lastEvalSucceeded;
    // A point within the feasibility tolerances is known in this solve: the
    // evaluation limit then ends it with -402 rather than -412.
    int32_t feasiblePointFound;
    // Set on a tuner, multi-algorithm or multistart driver's context once its
    // time limit is reached; its children's evaluations then stop with -504.
    int32_t limitReached;
    // Gauss-Newton Hessian J'J of a least-squares model (effective hessopt 7),
    // prepared by the least-squares set-up. Its structure is the Hessian's
    // (hessIndexRows, hessIndexCols, app_nnzH entries).
    int32_t gnProductOnly;   // the algorithm takes J'(J v) itself: J'J is never formed
    int32_t gnColumns;       // variables of the least-squares part (columns of J)
    // J as 0-based compressed rows (rsdJacCount entries, app_nR + 1 row
    // starts); entry k holds residual-Jacobian value gnPermutation[k].
    int64_t* gnPermutation;
    double* gnJacValues;
    int64_t* gnJacRowPtr;
    int64_t* gnJacColIndex;

    // ---- subsystem states ----
    PresolveData* presolve;

    // ---- presolve (presolve/): removal state, working bounds, the presolved
    // problem the algorithms iterate on and the maps between it and the host's
    // model. "app" arrays are indexed by the host's variables (app_n) or
    // constraints (app_m), "pre" arrays by the presolved ones (pre_n, pre_m
    // above). Owned; freed by freePresolveArrays.
    int32_t presolveApplied;     // reductions ran in the last presolve (also for complementarity)
    int32_t lastPresolveM;       // app_m at the last full presolve
    int32_t divingSubproblem;    // set by the mixed-integer code on its diving sub-problems
    int32_t subsolveFixesIntegers;  // set with divingSubproblem when presolve may fix integer variables
    // Removal state (app-indexed; removedCompPair per host pair).
    int32_t* removedVar;
    int32_t* varRemovalKind;  // VarRemovalKind
    int32_t* removedCon;
    int32_t* conRemovalKind;  // ConRemovalKind
    int32_t* removedCompPair;
    // Bounds the reductions derive; for a removed fixed variable both hold its value.
    double* presolveVarLo;
    double* presolveVarUp;
    double* presolveConLo;
    double* presolveConUp;
    // Working bounds: the host's bounds before presolve, tightened by every
    // implied bound it finds.
    double* workVarLo;
    double* workVarUp;
    int32_t* varBoundDropLo;  // 0 normal, -1 dropped as redundant, 1 to be examined again
    int32_t* varBoundDropUp;
    int32_t tightenedVarCount;  // variables whose working bounds are tighter than the host's
    int32_t* linearVar;         // 1: the variable occurs only linearly in the whole model
    int32_t* varConClass;       // -1 in no constraint, 0 in a general one, else the largest type
    int32_t qpStructure;        // quadratic objective, every constraint linear or constant
    // Maps. appToPreJac and preToAppJac are -1 where an entry has no partner
    // (removed, or created or changed by presolve), and both NULL once built
    // when each is the identity; preToAppJac is NULL too once every presolved
    // entry has a partner (only the scaling reads it, for the entries without
    // one). splitJacMap (nnzJKept) gives the duplicate of each kept entry of
    // a split row.
    int32_t* appToPreVar;
    int32_t* appToPreCon;
    int64_t* appToPreJac;
    int64_t* preToAppJac;
    int64_t* splitJacMap;
    int32_t* splitPartner;  // pre-indexed: the other half of a split range row, -1 none
    int32_t* rangeSplit;    // 1 while a host range constraint is represented by two rows
    int32_t* varShift;      // removed variables up to and including each one
    int32_t* conShift;
    // The presolved problem: it always minimises; rows keptCons..pre_m-1 are
    // the upper halves of split range constraints.
    int32_t keptCons;
    int32_t preObjGoal;
    int32_t preObjType;
    double preObjValue;
    double* preX;
    int32_t* preVarTypes;
    int32_t preNumContinuous;
    int32_t preNumBinary;
    int32_t preNumInteger;
    double* preVarLo;
    double* preVarUp;
    double* preObjGrad;
    double* preC;
    int32_t* preConType;
    double* preConLo;
    double* preConUp;
    double* preLambda;  // pre_m constraint multipliers, then pre_n bound multipliers
    int64_t nnzJKept;   // presolved Jacobian entries before the split-row duplicates
    // The presolved Jacobian's pattern. Both NULL with preJacPatternIsHost set
    // while it is the host's merged pattern entry for entry (nothing removed,
    // no split row): then it is read from jacIndexVars and jacIndexCons
    // (presolvedJacVars and presolvedJacCons in presolve/presolve.h).
    int32_t* preJacVars;
    int32_t* preJacCons;
    int32_t preJacPatternIsHost;
    double* preJacValues;
    int64_t* preHessRowStarts;  // pre_n + 1; the Hessian is row-compressed, upper triangle
    // Its pattern: both NULL with preHessPatternIsHost set while it is the
    // host's merged exact Hessian entry for entry (nothing removed); then read
    // from hessIndexRows and hessIndexCols (presolvedHessRows/Cols).
    int32_t* preHessRows;
    int32_t* preHessCols;
    int32_t preHessPatternIsHost;
    double* preHessValues;
    double* preHessVec;  // direction before a product, the product after it
    int32_t preNumCompPairs;
    int32_t* preCompIndex1;
    int32_t* preCompIndex2;
    int32_t* preCompPartner;  // pre_n entries, -1 none
    double* preVarScaleFactors;
    double* preVarScaleCenters;
    double* preConScaleFactors;
    double* preCompScaleFactors;
    int32_t* preVarLinear;  // the host's linear-variable property
    int32_t preNumRsds;
    int64_t preRsdJacCount;
    int64_t* preRsdJacRowStarts;
    int64_t* preRsdJacCols;
    double* preRsdJacValues;
    int32_t* preVarBoundKinds;  // BoundKind of the presolved variables and rows
    int32_t* preConBoundKinds;
    // Internal scaling: pre_m constraint factors, then the objective's.
    double* scaleFactors;
    int32_t scaleFactorsComputed;  // cleared at each presolve; set by the first scaleProblem
    // Class of the presolved problem (presolveConvexityCheck).
    int32_t isLP;
    int32_t isQP;
    int32_t isQCQP;
    int32_t hasComplementarity;
    int32_t isUnconstrained;
    int32_t isBoundConstrained;
    int32_t manyEqualities;
    int32_t linearResiduals;
    int32_t isConvex;
    int32_t convexObjective;
    // Per-part results of the convexity detection, reset by every presolve:
    // -1 untested, 0 not convex, 1 convex (concave where the part must be).
    // The objective's, and one per constraint of the host's model
    // (conConvexCount entries, NULL until a constraint is tested).
    int32_t objConvexResult;
    int32_t* conConvexResults;
    int32_t conConvexCount;
    int32_t linearlyConstrained;
    int32_t allConsLinOrQuad;
    int32_t preNumEq;
    int32_t preNumIneq;
    int32_t preNumLinEq;
    int32_t preNumNonlinEq;
    int32_t preNumLinIneq;
    int32_t preNumNonlinIneq;
    int32_t preNumRange;
    int64_t preNnzJEq;
    int64_t preNnzJIneq;
    int32_t preNumFixedVars;
    int32_t preNumBounds;  // finite bounds: two per two-sided variable
    int32_t preNumFreeVars;

    // ---- interior point: the barrier state and its two linear systems ----
    BarrierState* barrier;
    AugSystem* augSystem;
    KKTSystem* kktSystem;
    double ineqRegularization;  // placed on the non-equality constraint rows by both assemblies
    // Scripted step routines of the barrier loop (tests); NULL: the built-in bodies.
    const BarrierStepHooks* barrierStepHooks;
    // The same for the active-set method (activeset/activeset_steps.h).
    const ActiveSetStepHooks* activeSetStepHooks;
    // Installed by the multistart driver on its sub-solves: both main loops call
    // it after every iteration with the point and multipliers in the host's
    // space; its result is not used. NULL otherwise.
    void (*iterationHook)(TX_context* ctx, const double* x, const double* lambda, void* userParams);
    void* iterationHookUserParams;
    // Installed by the branch-and-bound on node sub-solves of linear problems:
    // the internal LP back end calls it before each LP solve with (context,
    // NULL, NULL, user pointer); it may attach an event handler to the LP
    // model. Its result is not used. NULL otherwise.
    void (*lpSolveHook)(TX_context* ctx, const double* x, const double* lambda, void* userParams);
    void* lpSolveHookUserParams;
    // A start basis for the first LP solve of a re-solve (restart mode 2):
    // the solver's status codes of the LP's columns and then its rows, taken
    // by the branch-and-bound from the solved LP of a node's parent. Used only
    // on a model of that shape; not owned; NULL otherwise.
    const unsigned char* lpStartStatus;
    int32_t lpStartColumns;
    int32_t lpStartRows;
    // Developer debug files of the interior-point run (debug = 1), by
    // BarrierDebugFile slot (core/debug_files.h); slot 0 is the summary log the
    // linear systems write to. NULL while none is open.
    FILE** barrierDebugFiles;
    // The same for the active-set run, by ActiveSetDebugFile slot.
    FILE** activeSetDebugFiles;

    // ---- active set and SQP: the method's state, kept across solves so that a
    // re-solve reuses its arrays (activeset/activeset_state.h) ----
    ActiveSetState* activeSet;

    // Must stay last: zeroed by clearSolveWorkArea.
    PerSolveWorkArea work;
};

static_assert(std::is_trivial_v<TX_context>, "TX_context is allocated zero-filled and must stay trivial");

// Constructors and the per-run reset (the release is TXR_free).
TX_context* allocContext(TX_puts* printRoutine, void* ownerLink, int* code);
TX_context* allocRoleContext(TX_puts* printRoutine, void* printUserParams, void* ownerLink, int role);
void clearSolveWorkArea(TX_context* ctx);

// Sets or reads the codes of the last call.
inline int setReturnCode(TX_context* ctx, int code) {
    ctx->work.returnCode = code;
    return code;
}
