// The active-set and SQP methods' state in the context (ctx->activeSet): the
// sizes of a solve, the row form of the constraints, the working set, the two
// linear systems, the LP subproblem's data and the scalars of the main loop.
//
// The record is trivial and zero-filled when allocated. Its arrays lie in
// tracked blocks, one per length, that only grow (allocActsetWork): a later
// solve of the same context reuses them, and a re-solve after bound changes
// reuses the sizes as well.
// Parts of the method that come later add their fields to the group they
// belong to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "activeset/lp/outside_lp.h"
#include "activeset/working_set.h"
#include "core/context.h"
#include "core/debug_files.h"
#include "linalg/ldlt/personalities.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "linalg/qr.h"

struct ClpModelHandle;

// Linear solver of both of the method's systems (actsetLinsolver). The host's
// linear-solver routine never serves them: the option resolution keeps the
// internal solvers for algorithms 3 and 4.
enum ActsetLinsolver : int32_t {
    kActsetMa27Default = 1,  // linsolver 1 (internal), served by MA27
    kActsetDenseQr = 3,
    kActsetMa27 = 4,
    kActsetMa57 = 5,
    kActsetPardiso = 6,
};

// Which rows of the LP subproblem carry elastic columns (lpPenaltyMode).
enum LpPenaltyMode : int32_t {
    kLpPenaltyNone = 0,
    kLpPenaltyAll = 1,
    kLpPenaltyNonlinear = 2,  // rows of nonlinear constraints and complementarity rows
};

// What made up the full step of an iteration (stepType).
enum ActiveSetStepType : int32_t {
    kStepFullEqp = 1,     // alpha = 1
    kStepCauchyOnly = 2,  // alpha = 0
    kStepSoc = 3,         // second-order correction
    kStepPartialEqp = 4,  // 0 < alpha < 1
    kStepSubproblem = 5,  // the LP or QP step after the EQP part was dropped
    kStepBacktrack = 6,   // SQP backtracking along the QP step
};

// What the sizes are computed from. Counts of the internal problem, kept in 64
// bits so that no sum below can wrap.
struct ActiveSetCounts {
    int64_t n;
    int64_t m;
    int64_t equalities;       // E: constraints of bound kind 4
    int64_t inequalities;     // constraints of bound kinds 1, 2 and 3 (free constraints have no row)
    int64_t ranges;           // bound kind 3
    int64_t pairs;            // P: complementarity pairs
    int64_t rowJacEntries;    // Jacobian entries of constraints that have a row
    int64_t rangeJacEntries;  // Jacobian entries of range constraints
    int64_t hessEntries;      // stored Hessian entries
    int64_t hessLacksDiag;    // variables that get an explicit diagonal entry in the KKT system
    int64_t penalizedEqualities;    // E' of the LP penalty mode
    int64_t penalizedInequalities;  // I'
};

// Workspace lengths the MA27 and MA57 packages would ask for. Bookkeeping only:
// the factorisation layer sizes its own workspace.
struct ActsetWorkspace {
    int64_t keep;
    int64_t intWork;
    int64_t iw;  // IW / IFACT
    int64_t a;   // A / FACT
};

// Sizes computed once per solve. Every count a consumer takes as a 32-bit int
// (rows, LP columns, the systems' dimension) has been checked to fit.
struct ActiveSetSizes {
    int32_t valid;  // the arrays are sized for these values
    int32_t n;
    int32_t m;
    int32_t equalities;         // E
    int32_t rowCount;           // R
    int32_t ineqRows;           // I = R - E
    int32_t ranges;
    int32_t pairs;              // P
    int32_t penalizedEqualities;    // E'
    int32_t penalizedInequalities;  // I'
    int32_t lpColumnCapacity;   // n + 2E + I: room for every penalty mode the loop may switch to
    int64_t rangeJacEntries;
    int64_t rowJacobianNonzeros;  // Jacobian entries with a row + range entries + 2P
    int64_t lpNonzeros;           // of the current penalty mode
    int64_t lpNonzeroCapacity;    // rowJacobianNonzeros + 2E + I
    int64_t systemDimBound;       // D = R + 2n
    int64_t augCapacity;          // rowJacobianNonzeros + 3n
    int64_t kktCapacity;          // rowJacobianNonzeros + nnzH + flagged diagonals + 2n
    int64_t hessLacksDiag;
    int64_t qrMaxDim;             // max(R, n)
    int64_t qrWorkLength;         // 66 max(R, n) + 64
    int64_t ma57RealWork;         // D
    int64_t workLength;           // max(R + 3n + 4, n + E + R + 1)
    ActsetWorkspace augWorkspace;
    ActsetWorkspace kktWorkspace;
};

// One of the method's two sparse symmetric systems: ActsetAugSystem, the
// augmented system [I, A_w'; A_w, -delta I] of the working set, and
// ActsetKKTSystem, [H + sigma I, A_w'; A_w, -delta I] of the direct EQP step.
struct ActsetSystem {
    int32_t code;  // ldlt::LinearSolverCode of the selector; 0 without a sparse solver (dense QR)
    ldlt::SolverWords words;  // controls and status words of that solver
    ActsetWorkspace workspace;
    int32_t dim;
    int64_t nnz;                // entries of the stored upper triangle
    int64_t hessianBlockCount;  // KKT: entries before the Jacobian block
    int64_t negEig;             // KKT: kktNegEig of the last factorisation
    int32_t regularizeCount;    // regularize_aug / regularize_kkt: at most 3 per solve
    int32_t regularizingNow;
    int32_t base;               // index base of the stored entries (the KKT may be 0-based for the QP)
    int32_t mode;               // AUG: the mode of the last assembly (its regularised reassembly repeats it)
    ldlt::SparseLdlt* solver;   // the factorisation; NULL until the first one
    // Calls on the factors (the context's AUG counters follow them with debug = 1).
    int64_t analysisCount;
    int64_t factorisationCount;
    int64_t solveCount;  // refinement solves included
    // Storage, capacity entries: 1-based coordinates with row <= column
    // (selectors 1, 4, 5), or compressed rows of the upper triangle (selector 6).
    int32_t* rowIndex;
    int32_t* colIndex;
    int64_t* rowStart;  // n + max(n, R) + 1
    int64_t* colIndex64;
    double* values;
};
using ActsetAugSystem = ActsetSystem;
using ActsetKKTSystem = ActsetSystem;

// The lengths work arrays are sized by; each array belongs to one.
enum ActsetLength : int32_t {
    kLenN,
    kLenNPlus1,
    kLenM,
    kLenMPlusN,
    kLenRows,
    kLenNPlusRows,
    kLenRowJac,
    kLenRowJacPlusN,
    kLenLpColumns,
    kLenLpColumnsPlus1,
    kLenLpNonzeros,
    kLenLpStep,   // LP columns + R + 1
    kLenLpBasis,  // LP columns + R
    kLenWork,
    kLenIncumbentN,  // mixed-integer SQP mode only
    kLenIncumbentM,
    // The linear systems' storage (released with the systems).
    kLenAugCoords,
    kLenAugValues,
    kLenAugColumns64,
    kLenKktCoords,
    kLenKktValues,
    kLenKktColumns64,
    kLenRowStarts64,
    kActsetLengths,
};
constexpr ActsetLength kFirstSystemLength = kLenAugCoords;

// The termination test's bookkeeping over a run (activeset_termination.cpp).
constexpr int32_t kObjectiveHistoryLength = 100;
struct ActiveSetTermination {
    double feasMeasure;  // feasibility error with the pairs, internal space: what the optimality test compares
    double internalFeasError;        // the internal part of feasMeasure
    int32_t feasibleWithinRounding;  // a linear problem's LP optimum, feasible up to its rows' rounding
    double dualPart;     // the parts of optError
    double complPart;
    double startGradScale;  // gradientInfNorm at the start
    int32_t previousFeasible;
    int32_t consecutiveFeasible;
    int32_t multiplierSource;  // 0 result, 3 LP-based, 4 EQP, 5 zero (feasibility problem)
    int32_t fstopvalReached;
    int32_t xtolCount;
    int32_t ftolCount;
    int32_t historyCount;                          // entries of the history in use
    double objHistory[kObjectiveHistoryLength];  // internal objective of the accepted iterations, newest first
    double objHistoryMax;                          // largest magnitude, after 100 major iterations
    int32_t gradientUpdateAllowed;
    int32_t finalLpAllowed;
    int32_t calls;  // k of the last test within the iteration
    // Mixed-integer SQP continuations.
    int32_t worseThanBest;
    int32_t jumpBacks;
    int32_t hessianRescales;
    int32_t restarts;
    double restartObjective;  // host's sign; the incumbent at the last restart
    int32_t hasRestartObjective;
};

// What the last working-set analysis counted, for the debug log.
struct WorkingSetChanges {
    int32_t members;    // membership changes of rows and bounds
    int32_t lpSide;     // LP-side flag changes
    int32_t lpSideSet;  // non-zero LP-side flags
    int32_t degenerateRows;
    int32_t degenerateInequalities;
    int32_t degenerateBounds;
};

struct ActiveSetState {
    // ---- the run ----
    int32_t misqpMode;  // integer variables and algorithm 4: the mixed-integer SQP iterations
    int32_t sqp;        // effective algorithm 4
    int32_t actsetLinsolver;
    int32_t penalizeConstraints;  // the QP-penalise flag
    int32_t qpSubproblemEnabled;  // the SQP method solves QP subproblems (the SQP-QP-enabled flag)
    int32_t linearProgram;
    int32_t unconstrained;        // no constraints and every variable free: no LP is solved
    int32_t finishedAtStart;      // the start point passed the termination test
    int32_t crossoverStopped;     // the crossover start gave up at once
    ActiveSetSizes sizes;
    int64_t lengthHeld[kActsetLengths];  // elements each length's arrays hold
    // All arrays of one length live in one tracked block: a node's LP solve
    // sizes about ninety of them, in a fresh context at every node.
    void* lengthBlock[kActsetLengths];

    // ---- row form of the constraints (equality rows, inequality rows, pair rows) ----
    int32_t* rowOfConstraint;  // m: 1-based first row of each constraint, 0 for none
    int32_t* constraintOfRow;  // R: 0-based constraint of each row, -1 for pair rows
    double* rowValue;          // R: c, rows at x
    double* rowValueTrial;     // R: rows at xTrial
    int32_t* rowEntryCount;    // R: row Jacobian entries of each row
    // Row Jacobian grouped by variable: 1-based column starts (n + 1), and per
    // entry the 1-based row and variable and the value.
    int64_t* rowJacColumnStart;
    int32_t* rowJacRows;
    int32_t* rowJacCols;
    double* rowJacValues;
    int32_t* columnFill;  // n: entries placed in each column
    double* gradient;     // n: objective gradient at x (g)
    double gradientInfNorm;
    double* rowNorm;      // R: sum of |coefficient| of each row

    // ---- working set: rowPosition is workingRowFlag, boundSide is boundStatus
    // (-2/+2 for a fixed variable) ----
    WorkingSet ws;
    int32_t* lpSideFlag;   // n
    int32_t* wsJacRows;    // working-set Jacobian, rowJacobianNonzeros + n entries
    int32_t* wsJacCols;
    double* wsJacValues;
    int64_t wsJacCount;
    double* wsRowSquaredNorms;  // n: per working row, the row weights of the projected CG
    int32_t degenerateCount;    // rows and bounds outside the working set at zero at the LP step
    int32_t unchangedWorkingSetCount;

    // ---- iterate ----
    double* x;
    double* xTrial;
    double* xSaved;
    double* conSaved;     // m: constraint values at the saved iterate
    double* lambdaSaved;  // m + n
    // m: constraint values of the current iterate. The internal problem's
    // array (preC) holds those of the last point evaluated, often a trial.
    double* conCurrent;
    double* rowMultipliers;  // R + n: row form, rows then bounds
    // The latest translation of row multipliers (rowToUserMultipliers), m + n
    // each: with the penalty, unsubstituted, and from the LP's duals.
    double* userMultipliers;
    double* unsubstitutedMultipliers;
    double* lpUserMultipliers;
    double objValue;
    double objTrial;
    double objReference;
    double norm2X;
    double feasError;
    double optError;
    double feasErrorReference;
    double optErrorReference;
    double iterateInfeasibility;  // l1 violation of the rows at x
    double trialInfeasibility;

    // ---- steps ----
    double* cauchyStep;
    double* normalStep;
    double* eqpStep;
    double* eqpDirection;
    double* fullStep;
    double* socStep;
    double* modelGradient;  // gradient of the penalty model (penaltyGradient)
    double* eqpGradient;    // H (normal step) + modelGradient: the EQP's linear term
    double* eqpMultipliers;  // R + n: the EQP's multipliers of the working set, rows then bounds
    int32_t* blockingBound;  // n: +1 / -1 where the upper / lower bound blocks the EQP direction
    // Kept by the projected CG of the EQP step between a stop and its resumption.
    double* cgFirstIterate;
    double* cgHv;
    double* cgResidual;
    double* cgProjected;
    double* cgDirection;
    double* cgMultipliers;  // working rows (at most n)
    double* work1;  // workLength each
    double* work2;
    double* work3;
    int32_t* iwork;

    // ---- radii, penalty and step controls ----
    double trustRadius;         // Delta
    double lpTrustRadius;       // DeltaLP
    double lpRadiusScale;       // DeltaLP / (Delta / sqrt(n)) at the start: 0.8
    double minLpTrustRadius;
    double integerTrustRadius;  // mixed-integer SQP mode
    double savedIntegerTrustRadius;
    double penaltyParameter;    // nu
    double maxPenaltyParameter;
    int32_t penaltyDecreaseLimit;
    int32_t penaltyDecreases;
    int32_t penaltyTooLargeCount;  // accepted iterations in a row with nu above 100 x the multiplier estimate
    double eqpBoundSlack;       // bound slack of the EQP step fraction
    double lpReductionRatio;    // eta of the LP phase
    double eqpStartStep;
    double lineSearchStep;
    int32_t meritReductionByRadius;  // the first merit reduction uses trustRadius / norm2(step)
    double rowActivityTol;
    int32_t stepAccepted;
    double eqpShift;
    double eqpLastShift;
    // The EQP line searches: the model value qd of the chosen step, the
    // linear-model value of the last trial and of the first trial (the
    // reference), the sufficient-decrease factor eta, the trials of the last
    // search and plain backtracking asked for by the main loop.
    double qd;
    double eqpLinearModelValue;
    double eqpReferenceLinearValue;
    double eqpDecreaseFactor;
    int32_t eqpLineSearchTrials;
    int32_t eqpPlainBacktracking;
    // The merit-function backtracking of the SQP method (reduceMeritStep):
    // the step length of the latest trial, the one before it and its merit
    // value, the first reduction factor.
    double meritStepLength;
    double meritPrevStepLength;
    double meritPrevValue;
    double meritFirstFactor;
    int32_t eqpDirect;
    int32_t eqpUsesResiduals;
    int32_t parametricEnabled;
    int32_t parametricLimit;
    int32_t parametricDirection;
    int32_t parametricCount;
    int32_t parametricContinue;
    int32_t multipleLpCount;
    int32_t multipleLpLimit;

    // ---- linear systems ----
    ActsetAugSystem aug;
    ActsetKKTSystem kkt;
    double augRegValue;
    int32_t* hessLacksDiag;  // n: 1 for a variable without a diagonal Hessian entry
    DenseQRStore qr;         // selector 3: QR of A_w'
    int32_t qrRowsHeld;
    int32_t qrColsHeld;

    // ---- LP subproblem (activeset/lp/lp_subproblem.h). Its penalised rows
    // are sizes.penalizedEqualities (E') and sizes.penalizedInequalities
    // (I'), its entries sizes.lpNonzeros, all of the current penalty mode ----
    int32_t lpPenaltyMode;
    int32_t lpColumnCount;  // n + 2E' + I'
    int32_t lpRowCount;     // R
    int32_t lpReloadNeeded;  // the solver's model must be loaded from scratch
    int32_t lpSolvedBefore;  // an LP was solved in an earlier solve of this context
    ClpModelHandle* lpModel;   // internal LP solver: the LP of the iterations
    ClpModelHandle* lpModel2;  // and the final LP
    // Outside libraries (act_lpsolver 2, 3): the routine tables, bound once
    // per context, and the models of the iterations and of the final LP.
    CplexFunctionTable cplex;
    void* cplexEnv;
    void* cplexLp;
    void* cplexEnv2;
    void* cplexLp2;
    XpressFunctionTable xpress;
    void* xpressProb;
    void* xpressProb2;
    int32_t xpressInitialised;  // XPRSinit calls not yet matched by XPRSfree
    // The LP by columns: 0-based starts (columns + 1), per entry the 0-based
    // row, the column and the value.
    int64_t* lpColumnStarts;
    int32_t* lpRowIndex;
    int32_t* lpColumnIndex;
    double* lpValues;
    double* lpColumnLower;
    double* lpColumnUpper;
    double* lpObjective;
    double* lpRowLower;
    double* lpRowUpper;
    double* lpStep;  // columns + R + 1: the step d, then the elastic values
    double* savedLpStep;  // kept by the steering loop, then the parametric search's previous step
    double* bestLpStep;   // the parametric search's best step
    double* lpRowDuals;
    double* lpReducedCosts;
    int32_t* lpBasisStatus;  // LpBasisCode, columns then rows
    int32_t* savedLpBasis;
    int32_t* bestLpBasis;
    // The last solve.
    int32_t lpStartMode;  // LpStartMode
    int32_t lpStatus;     // LpSolveStatus
    double lpObjectiveValue;
    int32_t lpIterations;  // simplex (or QP) iterations
    int32_t lpUnbounded;   // a linear problem's LP stayed unbounded after the primal retry
    // The steering loop and its step.
    int32_t lpObjectiveMode;  // 1 penalty objective, 2 feasibility objective
    int32_t steeringResult;   // SteeringResult
    int32_t lpLocallyInfeasible;
    int32_t lpStepLinearFeasible;
    double linearizedInfeasibility;  // viol(c + J d) at the step
    double lpStepInfeasibility;      // the same, recorded for the step handed on
    double currentInfeasibility;     // viol(c): iterateInfeasibility at set-up
    double bestInfeasibilityReduction;
    double lpStepNorm2;
    double lpStepNormInf;
    double stepScaleToTrustRadius;  // min(1, Delta / norm2(d)); qpMode: not clipped at 1
    // What the main loop tells the LP layer.
    int32_t qpMode;         // the subproblem is the SQP method's QP
    int32_t redoLpAfterQp;  // the last iteration solved a QP and this one goes back to the LP
    int32_t lpIterateChanged;   // x moved since the last LP solve
    int32_t integerRelaxation;  // mixed-integer SQP: the termination test relaxed the integers
    double penaltyAtIterationStart;
    // The parametric search: the reference value q(0) and the linear model
    // value at d_LP kept by the Cauchy search, the radius ratio, and the
    // previous (savedLp*) and best (bestLp*) steps with their model values.
    double modelReferenceValue;
    double lpLinearModelValue;
    double parametricRadiusRatio;
    double parametricRadiusLow;  // the search's radius bounds
    double parametricRadiusHigh;
    double parametricPrevValue;
    double parametricPrevRatio;
    double parametricPrevRadius;
    int32_t parametricHasBest;
    double parametricBestValue;
    double parametricBestRatio;
    double parametricBestRadius;
    // Counts of the iteration and of the run.
    int32_t lpSolvesIteration;  // passes of the LP phase this iteration (the start mode reads it)
    int32_t simplexItersIteration;
    int32_t qpSolvesIteration;
    int32_t qpItersIteration;
    int32_t qpReturnCode;
    int64_t lpSolvesRun;
    int64_t simplexItersRun;
    int64_t lpResolvesRun;  // solves after the first of an iteration
    int64_t lpResolveItersRun;
    int64_t parametricSolvesRun;
    int64_t parametricItersRun;
    int64_t qpSolvesRun;
    int64_t qpItersRun;

    // ---- main loop (activeset_loop.cpp) ----
    // Counts of the run. The major and minor iterations also go into ctx->counters.
    int32_t majorIterations;  // accepted steps
    int32_t minorIterations;  // all iterations
    int32_t crossoverIterations;
    int32_t crossoverMinorIterations;
    int32_t restartCount;
    int32_t itersSinceRestart;  // major iterations since the last restart
    int32_t zeroReductionAcceptances;  // at most 5 per run
    int32_t nearSolutionAcceptances;   // at most 5 per run
    int32_t illConditionedCount;       // factorisations in a row flagged ill-conditioned
    int64_t cgIterationsRun;
    // Counts of the iteration.
    int32_t eqpSolvesIteration;
    int32_t sqpBacktrackTrials;
    int32_t cgIterationsOfStep;     // of the projected CG of the EQP step
    int32_t cgIterationsIteration;  // since the last accepted step (the log's column)
    int32_t cgResumeCode;           // 7: the projected CG stopped to be resumed
    int32_t violationChanges;       // rows whose violation state the Cauchy point changes
    int32_t eqpViolationCount;
    double eqpLargestViolation;
    double eqpViolationFraction;
    // Flags of the iteration.
    int32_t evaluateTrial;
    int32_t trialDefined;   // every value at xTrial is finite (actsetEvalFC)
    int32_t socAllowed;     // a second-order correction may still be tried
    int32_t eqpUsed;
    int32_t noEqp;          // the QP's solution had degenerate rows: no EQP step
    int32_t eqpFactorFailed;
    int32_t illConditioned;  // the last factorisation was flagged ill-conditioned
    double lastPivot;
    int32_t stepType;        // ActiveSetStepType
    int32_t stepLinearlyFeasible;  // the step meets the linearised rows (predictedMeritReduction)
    // Flags the termination test and the rules of the iteration's end share.
    int32_t terminateFlag;
    int32_t iterateFeasible;
    int32_t penaltyIncreaseFlag;
    int32_t crossoverFailed;
    int32_t restartFromBest;     // mixed-integer SQP: go on from the best point
    int32_t hessianRescaleFlag;  // mixed-integer SQP
    double optScale;
    double hostOptError;  // optError and optScale in the host's units (scaling undone)
    double hostOptScale;
    double multiplierPenaltyEstimate;  // the largest least-squares multiplier
    double qpHessianShift;             // the shift the QP needed to be convex
    int32_t qpShiftRaises;             // raises of the shift after a tried decrease, this QP
    int32_t qpShiftDecreaseTried;      // the last change of the shift was a decrease
    // Step lengths and norms.
    double cauchyStepLength;  // alpha_C
    double cauchyStepNormInf;
    double qCauchy;
    double normalStepNorm;
    double eqpStepNorm;
    double socStepNorm;
    double tauEqp;
    double alphaMax;
    double alpha;
    double fullStepNorm2;
    double fullStepNormInf;
    double integerStepSize;  // integerStepNorm of the full step
    double tangentialRadius;
    // The merit test of the trial.
    double predicted;
    double actual;
    double reductionRatio;
    double meritCurrent;
    double meritTrial;
    double meritSlope;  // along d_LP, for the SQP backtracking
    // The radii of the iteration, kept for the debug log before they change.
    double loggedTangentialRadius;
    double loggedLpTrustRadius;
    double loggedTrustRadius;

    // ---- derivatives (activeset_derivatives.cpp) ----
    int32_t hessianEvaluated;       // the Hessian (or J'J) was evaluated in this run: a constant one is kept
    int32_t qnUpdatedAtIteration;   // majorIterations of the last quasi-Newton update (one per accepted step)
    double lbfgsTheta;              // scaling of the limited-memory approximation

    // ---- mixed-integer SQP incumbent (the has-incumbent flag is ctx->mipHasIncumbent) ----
    double incumbentObjective;  // host's sign
    double* incumbentX;
    double* incumbentC;

    // ---- termination test and working-set analysis ----
    ActiveSetTermination term;
    WorkingSetChanges wsChanges;
};

static_assert(std::is_trivial_v<ActiveSetState>, "ActiveSetState is allocated zero-filled and must stay trivial");

// The context's state, allocated zero-filled on first use.
ActiveSetState* ensureActiveSetState(TX_context* ctx);

// Grows the work arrays to ctx->activeSet->sizes for the method's selector
// (never shrinking them) and marks the sizes valid. A grown array is
// zero-filled; an array kept keeps its values.
void allocActsetWork(TX_context* ctx);
