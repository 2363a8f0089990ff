// The interior-point method's state in the context (ctx->barrier): the sizes and
// layout of the barrier problem, its row and bound lists, and the quantities the
// linear systems read to build, assemble and solve their matrices.
//
// The record is trivial and zero-filled when allocated; every array is a tracked
// block owned here and released by freeBarrierState. Fields of later parts of the
// method are added in groups at the end.
#pragma once

#include <cstdint>
#include <cstdio>

#include "api/complementarity.h"
#include "barrier/barrier_precond.h"
#include "core/context.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"

// The loop's own phase: what the dispatcher of the main loop runs next.
enum BarrierPhase : int32_t {
    kPhaseFactor = 1,
    kPhaseMultipliers = 2,
    kPhaseTermination = 3,
    kPhaseNormalStep = 4,
    kPhaseNormalProduct = 5,
    kPhaseTangentialStep = 6,
    kPhaseCompositeStep = 7,
    kPhaseStepAcceptance = 9,
    kPhaseSlackShift = 10,
    kPhaseDirectStep = 11,
    kPhaseAccounting = 12,
    kPhaseRejectedStep = 15,
    kPhaseAcceptedStep = 16,
    kPhaseTrialProduct = 17,
    kPhaseEndOfIteration = 18,
};

// Outcome of an iteration (stepOutcome, previousOutcome).
enum BarrierStepOutcome : int32_t {
    kOutcomeAccepted = 1,
    kOutcomeRejected = 2,
    kOutcomeError = 3,       // stop after an error
    kOutcomeMuLowered = 4,   // the termination test lowered mu; counts as accepted
    kOutcomeRestored = 5,    // the termination test restored the best iterate
};

// How a run begins and which side of the feasibility switching it runs on; the
// driver and other subsystems read it across runs.
enum BarrierRunKind : int32_t {
    kRunStart = 1,               // first run of a solve (also after the MPEC heuristic)
    kRunOptimality = 2,          // optimality phase running
    kRunFeasibility = 3,         // feasibility phase running
    kRunEnterFeasibility = 4,    // next run starts the feasibility phase
    kRunLeaveFeasibility = 5,    // next run switches back to the optimality phase
    kRunNewStartPoint = 7,       // next run starts from a new point (stays 7 during it)
};

// Kinds of the barrier rows, in the order the rows are laid out.
enum BarrierRowKind : int32_t {
    kRowEquality = 0,
    kRowInequality = 1,
    kRowCone = 2,
    kRowLink = 3,  // defining row of an auxiliary of a reformulated L2-norm constraint
    kRowFixed = 4,
    kRowBound = 5,
};

// Side of a bound row (the values the bound list stores).
enum BoundSide : int32_t {
    kSideUpper = 0,
    kSideLower = 1,
};

// Sizes and offsets of the barrier problem.
//
// Primal vector (primalLength = nSys + slackCount + coneEntries):
//   [model variables n | penalty | relaxation | cone auxiliaries]  = nSys unknowns
//   [inequality slacks | cone entries | bound slacks]
// Barrier rows, one multiplier each (mSys = conRows + nFixed + boundPairs):
//   [equality | inequality | cone | linking]  = conRows
//   [fixed variables | bounds]
// Bound rows: [finite model bounds (lower before upper) | lower bounds of the
//   leading cone auxiliaries | penalty variables | relaxation variables (two each)];
//   the bound slacks follow the same order.
// Per-slack arrays (slack weights, step ratios) hold the inequality slacks, then
// the bound slacks: slackCount entries, the cone entries are not slacks.
struct BarrierLayout {
    // Model counts, set before computeBarrierSizes.
    int32_t n;
    int32_t m;
    int32_t mEq;
    int32_t mIneq;           // inequality constraints, one per cone included
    int32_t nBounds;         // finite variable bounds; a two-sided variable counts twice, fixed ones not at all
    int32_t nFixed;
    int32_t coneCount;       // cones handled natively (SOConeData), set by identification
    int32_t coneEntries;     // sum of their sizes
    int32_t coneAuxCount;    // L2-norm constraints reformulated as quadratic ones
    int32_t coneExtraCount;  // auxiliary variables (and their linking rows) of that reformulation
    int32_t penaltyVars;
    int32_t relaxedEqs;
    int32_t penalizedOneSided;  // penalized inequality constraints
    int32_t penalizedEqs;       // penalized equality constraints (two penalty variables each)
    int64_t eqJacCount;         // model Jacobian entries of the equality rows
    int64_t ineqJacCount;       // model Jacobian entries of the inequality rows
    int64_t coneJacCount;       // terms of the cone rows or of the reformulation's linking rows (SOConeData)

    // Sizes, set by computeBarrierSizes.
    int32_t boundPairs;
    int32_t ineqRows;
    int32_t slackCount;
    int32_t nSys;
    int32_t conRows;
    int32_t primalLength;
    int32_t mSys;
    int32_t trueViolationLength;
    int64_t jacNnz;

    // ---- primal vector ----
    int32_t penaltyVarStart() const { return n; }
    int32_t relaxVarStart() const { return n + penaltyVars; }
    int32_t coneAuxStart() const { return n + penaltyVars + relaxedEqs; }
    int32_t ineqSlackStart() const { return nSys; }
    int32_t coneEntryStart() const { return nSys + ineqRows; }
    int32_t boundSlackStart() const { return nSys + ineqRows + coneEntries; }

    // ---- barrier rows ----
    int32_t eqRowStart() const { return 0; }
    int32_t ineqRowStart() const { return mEq; }
    int32_t coneRowStart() const { return mEq + ineqRows; }
    int32_t linkRowStart() const { return mEq + ineqRows + coneEntries; }
    int32_t fixedRowStart() const { return conRows; }
    int32_t boundRowStart() const { return conRows + nFixed; }

    // ---- bound rows, as indices into the bound list (0 .. boundPairs - 1) ----
    int32_t modelBoundStart() const { return 0; }
    int32_t coneAuxBoundStart() const { return nBounds; }
    int32_t penaltyBoundStart() const { return nBounds + coneAuxCount; }
    int32_t relaxBoundStart() const { return nBounds + coneAuxCount + penaltyVars; }

    BarrierRowKind rowKind(int32_t row) const {
        if (row < ineqRowStart()) return kRowEquality;
        if (row < coneRowStart()) return kRowInequality;
        if (row < linkRowStart()) return kRowCone;
        if (row < fixedRowStart()) return kRowLink;
        if (row < boundRowStart()) return kRowFixed;
        return kRowBound;
    }
    // Primal index of the slack of an inequality or bound row; -1 for other rows.
    int32_t slackOfRow(int32_t row) const {
        if (row >= ineqRowStart() && row < coneRowStart()) return ineqSlackStart() + (row - ineqRowStart());
        if (row >= boundRowStart() && row < mSys) return boundSlackStart() + (row - boundRowStart());
        return -1;
    }
    // Index into the per-slack arrays of an inequality or bound row; -1 otherwise.
    int32_t slackIndexOfRow(int32_t row) const {
        if (row >= ineqRowStart() && row < coneRowStart()) return row - ineqRowStart();
        if (row >= boundRowStart() && row < mSys) return ineqRows + (row - boundRowStart());
        return -1;
    }

    // ---- the names under which the linear systems know these counts ----
    int32_t nFull() const { return primalLength; }
    int32_t eqRows() const { return mEq; }
    int32_t coneRows() const { return coneEntries; }
    int32_t l2Rows() const { return coneExtraCount; }
    int32_t generalRows() const { return conRows; }
    int32_t fixedRows() const { return nFixed; }
    int32_t boundRows() const { return boundPairs; }
    int32_t nBoundSides() const { return nBounds; }
    int32_t nElasticBoundRows() const { return penaltyVars; }
    int32_t nCones() const { return coneCount; }
    // Slack entries closing the barrier Jacobian, one per inequality, cone and bound row.
    int32_t tailLength() const { return ineqRows + coneEntries + boundPairs; }
};

// Sets the sizes of `layout` from its model counts. Returns 0, or -1 when a count
// is negative, the cones outnumber the inequalities or a size leaves int32 (the
// Jacobian count int64); the sizes are then left unchanged.
int computeBarrierSizes(BarrierLayout* layout);

// Form-3 data: the inequality and bound rows folded into the primal block.
struct IneqElimination {
    int32_t* eliminated;  // [mSys] 1 for an eliminated row
    int32_t* shift;       // [mSys] eliminated rows before the row: a kept row i sits at nSys + i - shift[i]
    int32_t nElimRows;
    int64_t nElimNnz;
    CsrMatrix64 elimRows;  // E: nElimRows x nSys, 0-based; values overwritten by the assemblies
    int64_t* elimPos;      // [jacNnz] position in E of a Jacobian entry of an eliminated row, -1 elsewhere
    // Coupling pairs: upper triangle of E'E, rows ascending, columns ascending in a row.
    int64_t ataNnz;
    int64_t ataDiag;  // pairs on the diagonal
    int32_t* ataRows;
    int32_t* ataCols;
    double* ataValues;
    // Merged Hessian-and-coupling pattern of the KKT system: entries and rows holding a diagonal.
    int64_t mergedHessNnz;
    int64_t mergedHessDiag;
};

// Origin of a second-order cone (SOConeData::coneKind).
enum ConeKind : int32_t {
    kConeQuadratic = 0,         // sum z_i^2 - t^2 <= 0 with unit coefficients
    kConeQuadraticScaled = 1,   // the same with other coefficients
    kConeQuadraticRotated = 2,  // sum a_i z_i^2 + c x y <= 0, c < 0
    kConeL2Norm = 3,            // ||A x + b|| + (linear terms) <= u
};

// Second-order cones handled by the barrier, and L2-norm constraints
// reformulated as quadratic ones. Identification fills the cone description
// and sets the layout's counts (coneCount, coneEntries; coneAuxCount and
// coneExtraCount for the reformulation); the barrier set-up refuses a
// description that does not hold together. Every array is tracked and owned
// here; coneSlacks and coneMultipliers are views into the barrier iterate.
//
// Cone i occupies entries coneStart[i] .. coneStart[i] + coneSize[i] - 1 of
// every cone-entry vector (coneEntries values), its leading entry first. Its
// vector is coneConstant plus, for each of its terms k, coneTermCoef[k] x
// x[coneTermVar[k]] added into entry coneTermEntry[k]; a cone's terms are
// stored together, leading-entry terms first, cones in cone order.
struct SOConeData {
    int32_t identifiedConeCount;  // found by this run's identification, handled or not
    int64_t coneTermCount;        // length of the cone term lists (the cone rows' Jacobian entries)
    int64_t coneBlockNonzeros;    // KKT entries of the cone blocks
    int32_t conesParallel;        // 1: the loops over cones run as a team of conicThreads
    int32_t* coneKind;            // [coneCount] ConeKind
    int32_t* coneConstraint;      // [coneCount] constraint of the problem iterated on
    int32_t* coneSize;            // [coneCount] dimension, at least 2
    int32_t* coneStart;           // [coneCount + 1] first entry; coneStart[coneCount] = coneEntries
    int32_t* coneTermVar;         // [coneTermCount] model variable of each term
    int32_t* coneTermEntry;       // [coneTermCount] cone entry the term adds to
    int32_t* constraintCone;      // [m] cone of each constraint, -1 for none
    double* coneTermCoef;         // [coneTermCount]
    double* coneConstant;         // [coneEntries]
    double* coneIdentity;         // [coneEntries] e: 1 at every leading entry, 0 elsewhere
    double* coneSlacks;           // view: the cone block of the barrier point x
    double* coneSlackSqrt;        // [coneEntries] s^(1/2), work of the scaling point
    double* coneMultipliers;      // view: the cone block of the barrier multipliers
    double* coneScalingPoint;     // [coneEntries] Nesterov-Todd scaling point w, P(w) z = s
    double* scalingPointDet;      // [coneCount] det(w)
    double* scalingPointSqrt;     // [coneEntries] w^(1/2)
    int32_t* relaxedLeadBound;    // [n] 1: the variable's lower bound 0 was relaxed for a leading entry
    int32_t coneBlocksExpanded;   // 1: each cone block enters the KKT matrix through two extra rows
    int32_t conicThreads;         // team size of the parallel cone loops
    int32_t coneBlasThreads;      // platform BLAS threads while a parallel cone loop runs (1)
    // Reformulated L2-norm constraints: coneAuxCount of them, with coneExtraCount
    // auxiliary variables (the last barrier variables) and as many linking rows.
    int64_t reformTermCount;
    int32_t* reformConstraint;      // [coneAuxCount] constraint of the problem iterated on
    int32_t* reformUserConstraint;  // [coneAuxCount] the host's constraint
    int32_t* reformSize;            // [coneAuxCount] auxiliary entries, the leading one first
    int32_t* reformStart;           // [coneAuxCount + 1] first auxiliary entry
    int32_t* reformTermVar;         // [reformTermCount]
    int32_t* reformTermEntry;       // [reformTermCount] auxiliary entry the term adds to
    int32_t* constraintReform;      // [m] reformulation of each constraint, -1 for none
    double* reformTermCoef;         // [reformTermCount]
    double* reformConstant;         // [coneExtraCount]
};

// What a switch into the feasibility phase keeps for the runs that follow,
// and the complementarity fixings of the MPEC heuristic, which are undone when
// the solve's last barrier run ends.
struct BarrierSavedRun {
    double* x;  // [xLength] barrier point at the last switch
    int32_t xLength;
    int32_t n;  // model variables of that point
    double nu;
    double nuLow;
    double feasError;
    int32_t barFeasible;
    int32_t barPenaltycons;
    int32_t honorbnds;
    int32_t barMurule;
    int32_t barRelaxcons;
    int32_t relaxedEqs;
    // MPEC heuristic: the variables fixed at 0, with the bounds and kinds they had.
    int32_t fixedCount;
    int32_t* fixedVar;
    double* fixedLo;
    double* fixedUp;
    int32_t* fixedKind;
    int32_t warmStartSaved;  // strat_warm_start before the heuristic; -1 when not changed
};

struct BarrierState {
    BarrierLayout layout;

    int32_t barrierPhase;    // BarrierPhase
    int32_t barrierRunKind;  // BarrierRunKind
    int32_t restartRequest;

    // ---- rows and bounds ----
    int32_t* rowKind;          // [mSys] BarrierRowKind
    int32_t* rowOfConstraint;  // [m] barrier row of each model constraint
    int32_t* boundVar;         // [boundPairs] barrier variable each bound row bounds
    int32_t* boundSide;        // [boundPairs] BoundSide
    double* boundValue;        // [boundPairs]
    int32_t* fixedVar;         // [nFixed]
    double* fixedValue;        // [nFixed]
    double* conMinusBound;     // [mSys] constraint-minus-bound value of each row
    // LP variables with a lower bound only (their bound rows) and their
    // columns, for the groups that run away along a ray of zero cost.
    int32_t* driftCandidates;  // [driftCandidateCount]
    int32_t driftCandidateCount;
    int64_t* driftColumnStart;  // [n + 1]
    int32_t* driftColumnRow;
    double* driftColumnValue;
    int32_t* driftPairs;  // [2 driftPairCount] bound rows of candidates whose columns and costs are negatives
    int32_t driftPairCount;
    // A group was moved back: the values evaluated before the move are not
    // exactly those of the moved point.
    int32_t driftMoved;
    // LP: the model part of the last accepted step and the number of
    // accepted steps in a row that kept its direction (unboundedness test).
    double* rayStep;  // [n]
    int32_t rayRun;

    // ---- barrier Jacobian ----
    // 0-based triplets over the rows and the primal unknowns: the model entries
    // (equality rows, inequality rows, the others; the last boundPairs of them one
    // per bound row in bound-row order), then the tail: one slack entry per
    // inequality row, per cone row and per bound row, in row order.
    CoordMatrix jac;

    // ---- Hessian pattern of the barrier problem ----
    int64_t hessNnz;
    int32_t* hessRows;       // 0-based pairs, either triangle (row <= column in form 3)
    int32_t* hessCols;
    int32_t* hessLacksDiag;  // [nSys] 1 for a row whose diagonal is not in the pattern
    int32_t hessLacksDiagCount;
    double* hessValues;  // [hessNnz] Hessian of the barrier's Lagrangian at the current iterate

    // ---- complementarity penalty pairs ----
    int32_t compPairCount;
    int32_t* compFirst;
    int32_t* compSecond;
    int64_t* compHessPos;  // position of the pair in the Hessian pattern; >= hessNnz when absent
    CompPenaltyState compPenalty;  // the penalty rho x_a x_b of the pairs

    IneqElimination elim;
    SOConeData cones;

    // ---- iterate and barrier terms ----
    double* x;               // [primalLength]
    double* lambda;          // [mSys]
    double* slackWeight;     // [slackCount] multiplier x slack, at least 2^-52
    double* slackWeightInv;  // [slackCount] slack / multiplier (2^52 x slack for a non-positive multiplier)
    double mu;
    double feasError;
    double optError;
    double pertH;  // Hessian perturbation of the inertia correction

    // ---- flags the linear systems read ----
    int32_t stayFeasible;
    int32_t feasibleMode;
    int32_t proximalOn;
    int32_t kktStandsInForAug;
    int32_t wrongInertia;
    int32_t problemIsLpOrQp;  // the model was identified as an LP or a QP
    int32_t* honourBounds;    // [n] 1 = the variable's bounds hold at every iterate
    int32_t optPhaseIterations;
    int32_t feasPhaseIterations;
    int32_t objWeightOn;
    int32_t objectiveIgnored;
    double objWeight;
    int32_t unconstrained;   // no constraints, no complementarity pairs, every variable free
    int32_t iterationCount;  // accepted iterations of the running algorithm; 0 before the first
    int32_t earlierRunIterations;  // accepted iterations of the runs a restart ended in this solve
    // Set by the projected CG step when its projections proved unreliable;
    // cleared at the start of a run. The AUG factorisation then leaves form 2.
    int32_t projectionsUnreliable;

    // ---- the L-BFGS approximation as the KKT primal block reads it ----
    // Scaling theta of the limited-memory store (the only copy); 1 after a
    // reset. The linear variables are ctx->linearVarMask.
    double lbfgsTheta;

    // ---- structure of the barrier problem (set by the initialisation) ----
    int32_t* constraintOfRow;  // [conRows] model constraint of each row, -1 for rows of none
    int32_t* ineqUpperOnly;    // [ineqRows] 1: the row's constraint is bounded above only (its sign is flipped)
    double* rowLo;             // [conRows] bounds of the constraint rows
    double* rowUp;
    double* varLo;  // [nSys] bounds of the barrier variables
    double* varUp;
    int32_t* varKind;       // [n] BoundKind of the model variables
    int64_t* modelJacPos;   // [model Jacobian entries] position in jac, -1 for an entry of no row
    int64_t modelJacCount;  // model Jacobian entries
    int64_t modelHessCount; // model Hessian entries at the front of the pattern
    int32_t modelN;         // variables and constraints of the problem iterated on
    int32_t modelM;
    int32_t systemForm[2];  // SystemForm of the AUG and the KKT system this run
    int32_t augThroughKkt;  // the AUG system is solved with the KKT factors
    int32_t savedSystemForm[2];  // forms kept by a switch into the feasibility phase, 0 for none
    int32_t hasRun;              // a barrier run began on this context
    int32_t pureSocp;            // the model was identified as a pure second-order cone program
    int32_t socRule;             // option soc as this run applies it (cones turn "maybe" off)

    // ---- iterate of the main loop ----
    double* xTrial;         // [primalLength]
    double* residual;       // [mSys] barrier constraint residuals at x
    double* trialResidual;  // [mSys] at xTrial
    double* lambdaTrial;    // [mSys] multipliers of the last direct step or least-squares estimate
    double* dx;             // [primalLength] step; slack entries relative
    double* dlambda;        // [mSys]
    double* dn;             // [primalLength] normal step of the CG path
    double* dt;             // [primalLength] tangential step
    double* gBar;           // [primalLength] gradient of the barrier function
    double* hDn;            // [primalLength] Hessian times the normal step
    double* gBarHDn;        // [primalLength] gBar + hDn
    double* hDx;            // [primalLength] Hessian times the trial step
    double* cgWork;         // [kCgSlots x primalLength] work of the CG path, allocated by its first step
    double* slackStepRatio;      // [slackCount] primal step ratio of each slack in the last step, 1 where none
    double* jacRowSquaredNorms;  // [mSys]
    double* residualSquares;     // [mSys] squares of the residual entries, kept with residualSquareSum
    double residualSquareSum;
    double* cCurrent;    // [m] model constraint values at x (the evaluations write the trial values)
    double* userLambda;  // [m + n] multipliers in the host's layout (constraints, then variables)
    double* testLambda;  // [m + n] host-layout multipliers of the last termination test
    int32_t testLambdaSet;  // the termination test filled testLambda
    int32_t lastTestFeasible;  // the last termination test found the point feasible
    double* qnStep;      // [nSys] scaled step kept for a quasi-Newton update

    // ---- values at the iterate ----
    double objValue;          // model objective at x
    double trialObjValue;     // at xTrial
    double barrierValue;      // barrier function at x
    double objPart;           // the part of it before the slack terms
    double trialBarrierValue;
    double trialObjPart;
    double compValue;         // penalised complementarity sum at x
    double trialCompValue;
    double compProducts;      // unpenalised sum of the pair products at the last evaluation
    int32_t rowsAtBound;      // rows at or beyond a finite bound at the last evaluation
    double residualNorm;
    double prevResidualNorm;
    double maxAbsResidual;
    double xNorm;             // norm of the barrier variables
    double boundViolation;    // sum of the bound violations of the model point
    double multiplierScale;   // largest absolute objective-gradient entry
    double* compGradTerms;    // [n] pair terms of the gradient, penalised (for quasi-Newton updates)
    double* compGradPlain;    // [primalLength] unpenalised pair terms while the switching checks are on
    double hessVecStep;       // h of the last finite-difference product
    double objNoiseLevel;     // reserved for the noise estimate of the objective
    double maxAbsJacobian;    // debug log
    double maxAbsHessian;

    // ---- barrier parameter and fraction to the boundary ----
    double muPrev;
    double muStep;     // mu the step is computed for
    double muLogged;
    double muPow04;    // mu^0.4
    double muMin;      // smallest mu
    double slackFloor; // trial slacks never fall below it
    double tau;        // fraction-to-the-boundary factor
    double refinementTol;
    double muLimitHigh;
    double muLimitLow;
    double savedMu;    // mu kept by a feasibility switch
    int32_t muHistoryLength;
    int32_t itersAtMuAccepted;   // accepted iterations since mu last changed
    int32_t itersAtMuAccounted;  // accounted iterations since mu last changed
    int32_t monotoneMode;
    int32_t monotoneCount;
    int32_t qualityRuleState;
    int32_t finalMuReductions;
    int32_t nearOptimal;

    // ---- main loop ----
    int32_t stepOutcome;     // BarrierStepOutcome of the current iteration
    int32_t previousOutcome;
    int32_t directStepInUse;
    int32_t stepKind;        // 2 direct, 1 CG, 3 CG with the alternate normal step
    int32_t alternateNormalStep;
    int32_t iterationKind;   // 2 direct, 1 CG: kind of the last accepted iteration
    int32_t consecutiveCgSteps;
    int32_t cgIterationsOfStep;
    double barrierRadius;
    double radiusAtIterationStart;
    double initialRadius;
    double stepLength;
    double primalStepLength;  // alpha_P of the last step
    double stepNorm;
    double scaledStepNorm;
    double scaledVariableStepNorm;
    int32_t normalStepReused;
    double normalStepSquaredNorm;
    int32_t rejectionsInRow;
    int32_t afterRejection;
    int32_t refinementCount;
    int32_t converged;
    int32_t muUpdateDue;
    int32_t remultiplyRequest;
    int32_t restartFlag;
    int32_t switchBackRequest;
    int32_t augFactored;
    int32_t watchdogState;  // 0 none, 1 a watchdog step was taken, 2 the iteration after it
    int32_t restoredStep;
    int32_t directStepRepeat;
    int32_t correctorCount;
    int32_t correctorCountLogged;
    int32_t smallStepCount;
    double stepLengthHistory[10];  // primal step lengths of the last accepted iterations, newest first
    int32_t printPending;
    int32_t lineSkipped;  // the last accepted iteration's line was left out by the every-tenth rule
    int32_t newPointDone;
    int32_t totalIterations;
    int32_t itersSinceRestart;
    int32_t cgIterationsTotal;
    int32_t cgIterationsThisIteration;
    int32_t multipliersFromStep;
    int32_t firstIterateOnly;
    int32_t shiftPending;     // the convex start's slack shift is to come, or was made in this iteration
    int32_t shiftTaken;       // the shift was made; the next iteration clears both flags
    int32_t precondDisabled;  // the preconditioner is off for this iterate
    int32_t precondReady;     // built for the current iterate (the loop clears it for each new one)
    int32_t kktRegularizedLast;  // the last KKT assembly added regularisation
    int32_t augRegularizedLast;  // the last AUG assembly added regularisation
    int32_t stallCount;
    int32_t freshStart;       // this run is the first of its solve
    int32_t evaluatedDerivs;  // first derivatives were evaluated in this solve (LPs evaluate them once)
    int32_t hessEvaluated;    // the model Hessian was evaluated in this solve (QPs evaluate it once)
    double startFeasError;    // feasibility error of the start point
    double refFeasError[2];   // the two reference values the feasibility switching compares with

    // ---- step acceptance and merit function ----
    double reductionRatio;  // actual over predicted merit reduction of the last trial
    double meritPenalty;    // penalty chosen for the last trial
    double barrierPenalty;  // penalty carried between iterations
    double penaltyLow;
    double penaltyHigh;
    double penaltyResetValue;
    double penaltyNeeded;          // penalty that would just have accepted the last trial; -1 unset
    double directionalDerivative;  // merit slope along the unscaled direction
    int32_t backtrackCount;
    int32_t socTried;
    int32_t socTaken;
    int32_t directionOk;

    // ---- feasible mode, relaxations, penalised constraints and switching ----
    int32_t getFeasible;       // effective bar_feasible 2 or 3
    int32_t feasibleModeShown; // "Starting feasible mode..." was printed in this solve
    int32_t lastFeasTestFailed;
    const int32_t* conHonour;  // [m] 1 = the constraint's bounds must hold; NULL: none
    int32_t someConHonoured;   // some entry of conHonour is 1
    double eqRelaxation;
    double ineqRelaxation;
    int32_t* penalizedCon;     // [penalized constraints] model constraint of each
    int32_t penalizedCount;
    double penaltyWeight;      // pi of the penalty variables
    int32_t feasibilityPhase;
    int32_t feasibilityPhaseEntered;
    int32_t feasibilitySwitches;
    int32_t switchChecksOn;
    double switchWeight[2];
    int32_t switchStallThreshold;
    int32_t switchStallCount;
    int32_t restartCount;
    double proximalWeight;  // w_p of the feasibility phase's proximal term
    double proximalRho;     // scale rho of the scalar proximal term
    double* proximalD;      // [n] weights of the diagonal proximal term
    double* proximalRef;    // [n] reference point

    // ---- dense-QR linear solver (effective linsolver 3) ----
    DenseQRStore qr;  // the transposed barrier Jacobian (one row per unknown) and its factors

    // ---- constraint preconditioner of the projected CG (cg_precond 1) ----
    CgPreconditioner precond;

    // ---- barrier parameter, multiplier estimates and termination test ----
    // Scales and tolerances, fixed at the first termination test of a solve.
    int32_t testCalls;    // termination tests made in this solve
    double feasScale;     // Sf = max(1, feasibility error of the start point)
    double optScale;      // So = max(1, largest start objective-gradient entry)
    double hostOptScale;  // So in the host's units (scaling undone)
    double ruleOptScale;  // So' of the mu rules: max(So, gradient, min(largest multiplier, 1e6))
    double feasTol;       // min(Sf feastol, feastol_abs)
    double optTol;        // min(So opttol, opttol_abs)
    // Measures of the last optimality check (scaled, presolved problem).
    double hostOptError;       // the optimality error of the chosen multipliers in the host's units
    double dualInfeas;         // dual part of the optimality error of the chosen multipliers
    double complPart;          // its complementarity part
    double complSum;           // sum of |multiplier| x distance to its bound: the duality gap of an LP or QP
    int32_t chosenMultipliers; // 2 current, 0 least squares, 1 of the step, 5 zero (no objective)
    double conResidual;        // largest barrier constraint residual
    double barrierDualInf;     // largest Lagrangian-gradient entry over the variables, current multipliers
    double barrierComplError;  // complementarityError of the current multipliers
    double barrierKktError;    // max of the two above
    double barrierKktResidual; // max(conResidual, barrierKktError)
    double feasErrorCompl;     // feasibility error of the presolved problem, pairs included
    double bestFeasError;
    double maxMultiplier;      // largest multiplier magnitude, for the log
    double kktError;           // max(feasError, optError)
    double prevKktError;
    double prevFeasError;
    double prevOptError;
    double initialDualInfeas;
    double feasStationarity;   // stationarity of the feasibility problem (feasibility phase)
    double feasPhaseResidual;  // constraint residual recorded beside it
    int32_t prevTestFeasible;
    int32_t everFeasible;
    int32_t feasibleRun;       // consecutive feasible iterations
    int32_t subproblemSolved;  // the barrier subproblem is solved: mu must go down
    int32_t bestRestored;      // the termination test put the best iterate back
    int32_t remultiplyPending; // the test asked for new multipliers; the next check estimates them
    // Objective history: the internal objective of the last 100 iterations.
    double objHistory[100];
    double maxAbsObjHistory;   // over the last 100; -largest double before iteration 101
    double prevUserObjective;  // host-space objective of the previous test
    // Stall counters of the termination test.
    int32_t xtolCount;          // accepted steps below xtol in a row
    int32_t ftolCount;          // feasible iterations with objective change below ftol
    int32_t tinyObjCount;       // the same below 1e-15
    int32_t infeasStallCount;   // infeasible iterations whose feasibility error stalled
    int32_t failedInfeasTests;  // stationary points of the infeasibility measure
    double jtcNorm;             // ||J' r|| over the primal vector, r the barrier residual
    double weightedMaxResidual; // max (1 + ||row||^2) |r_i|
    // Globalisation of the adaptive rules.
    int32_t itersSinceMonotoneLeft;  // accepted iterations since the monotone mode was last left
    int32_t monotoneSwitches;        // switches into the monotone mode
    double qualityHistory[10];       // KKT quality measures, newest first
    int32_t qualityCount;
    double* filterPhi;     // [muHistoryLength] objective of each filter pair
    double* filterTheta;   // [muHistoryLength] infeasibility of each pair
    int32_t filterCount;
    int32_t filterRejections;  // consecutive iterations the filter did not accept
    // The best iterate in the barrier's own layout (the driver keeps its host
    // form): restoring it brings back slacks and barrier multipliers too.
    double* bestBarrierX;       // [primalLength]
    double* bestBarrierLambda;  // [mSys]
    double* bestResidual;       // [mSys]
    double* bestGBar;           // [primalLength]
    double* bestJacValues;      // [jacNnz]
    double* bestCCurrent;       // [m]
    double* bestTestLambda;     // [m + n]
    double bestObjValue;
    double bestBarrierValue;
    double bestObjPart;
    double bestOptError;
    double bestHostOptError;
    int32_t bestBarrierSaved;
    // The feasible iterate of this run with the smallest optimality error, as
    // the hand-over needs it: a run that ends at an infeasible point returns
    // this one instead (a step can lose feasibility the run had).
    double* feasibleBestX;       // [n]
    double* feasibleBestLambda;  // [m + n], host layout of the presolved problem
    double feasibleBestObjValue;
    double feasibleBestFeasError;
    double feasibleBestOptError;
    double feasibleBestHostOptError;
    int32_t feasibleBestSaved;
    // ---- step acceptance ----
    // Merit values of the last trial: merit = barrier value + penalty x residual norm.
    double meritCurrent;
    double meritTrial;
    double predictedReduction;
    double actualReduction;
    double modelReduction;   // reduction of the quadratic model of the barrier value
    double infeasReduction;  // predicted drop of the residual norm; a CG step leaves its own here
    double objectiveDrop;    // current minus trial barrier value
    double residualDrop;     // current minus trial residual norm
    double trialResidualNorm;
    double reductionLow;     // the reduction with penaltyLow, penaltyHigh and the single penalty
    double reductionHigh;
    double reductionSingle;
    double ratioLow;
    double ratioHigh;
    double ratioSingle;
    int32_t tinyReductionCount;  // reductions below 2.22e-15 taken as ratio 1 in this solve, at most 5
    int32_t flexStallCount;      // consecutive flexible-rule trials whose residual grew
    double flexStallSum;         // their accumulated growth
    // The termination test leaves optScale and everFeasible for the merit rules.
    // The search.
    int32_t socFailed;
    int32_t relaxedAcceptFlag;   // the last trial was accepted by the relaxed rule
    int32_t relaxedAcceptCount;  // in this solve, at most 5
    int32_t backtrackStreak;     // accepted iterations in a row that backtracked or were no direct step
    int32_t watchdogCount;       // watchdog steps begun in this solve, at most 10
    int32_t trialEvaluated;      // the last trial was evaluated and the host could evaluate it
    // One block: secondDlambda follows secondStep, so that between searches
    // the pair also holds a right-hand side of the KKT system.
    double* secondStep;          // [primalLength + mSys] second-order correction; step work between searches
    double* secondDlambda;       // secondStep + primalLength, not owned
    double socNorm;              // norm of the last second-order correction of this run (debug row)
    double* trialResidualSaved;  // [mSys] trialResidual as the evaluation left it, before any slack reset
    double* trialGradient;       // [primalLength] barrier gradient at xTrial (weak-Wolfe search)
    // The point saved when a watchdog step begins.
    double* wdX;        // [primalLength]
    double* wdGBar;     // [primalLength]
    double* wdHDx;      // [primalLength]
    double* wdDx;       // [primalLength]
    double* wdLambda;   // [mSys]
    double* wdDlambda;  // [mSys]
    double* wdResidual; // [mSys]
    double* wdC;        // [m] model constraint values
    double wdBarrierValue;
    double wdObjPart;
    double wdObjValue;
    double wdResidualNorm;
    double wdXNorm;
    double wdBoundViolation;
    double wdPrimalStepLength;
    double wdMeritPenalty;
    double wdBarrierRadius;
    double wdStepNorm;
    int32_t wdStepKind;

    // ---- direct step ----
    double lastPerturbation;    // pertH that ended the last inertia loop; it steers the next schedule
    int32_t lastInertiaGood;    // the last inertia loop ended with an accepted factorisation
    double combinedStepLength;  // min(alpha_P, alpha_D) of the last direct step
    double dualStepLength;      // alpha_D of the last direct step
    int32_t predictorCorrectorActive;  // this call runs the predictor-corrector phase
    double muDyn;               // mu the predictor-corrector phase chose for the step
    // The predictor of the predictor-corrector phase, copied only when a
    // correction is added to dx while the quality search may still read the
    // predictor; otherwise dx itself is the predictor the search reads.
    double* predictorDx;        // [primalLength]
    double* predictorDlambda;   // [mSys]
    int32_t predictorSaved;     // this step's predictor is in predictorDx
    double* centringDx;         // [primalLength] the centring direction the quality search combines with it
    double* centringDlambda;    // [mSys]

    // ---- iteration statistics ----
    int32_t monotoneIterations;  // accepted iterations made in the monotone mode (statistics only)

    // ---- trust-region (CG) steps: the normal and the tangential step ----
    // cgWork holds what a rejected step's retry reads again, primalLength
    // entries each: the saved Newton step of the normal step, the first CG
    // iterate and the saved tangential step of the dogleg mode (CgWorkSlot).
    // The CG's own vectors belong to the tangential step (NormalStepType codes).
    int32_t normalStepType;
    double normalPredictedReduction;  // ||c|| - ||c + A dn||
    double normalResidualNorm;        // ||c + A dn||
    double normalStepAngle;           // largest angle (degrees) of the Newton and Cauchy directions this iteration
    // The variant with the complementarity row z'v + U (the switching tests read them).
    double* complNormalStep;    // [primalLength]
    double* complNewtonStep;    // [primalLength] kept for a rejected step's retry
    int32_t complNormalStepType;
    double complNormalStepSquaredNorm;
    double complNormalPredictedReduction;
    double complNormalResidualNorm;  // sqrt(||c + A v||^2 + (z'v + U)^2)
    double complResidualNorm;        // sqrt(c'c + U^2)
    double compositeTruncation;      // factor of the last truncateCompositeStep
    // The tangential step.
    double tangentialRadiusSq;  // radius^2 - ||dn||^2, at least 0
    int32_t cgTerminationCode;  // ProjectedCGCode of the last projected CG
    int32_t truncationKind;     // 0 none, 1 scaled step or cut first iterate, 2 step scaled to the slack bounds, 3 segment point
    double tangentialFraction;
    double firstIterateFraction;
    double truncationModelValue;  // model value of the cut first iterate
    double segmentModelValue;     // model value of the point on the segment from the first iterate
    double tangentialPredictedReduction;  // dogleg mode: residual reduction of the composite step

    // ---- restarts, feasibility-phase switching and penalised constraints ----
    // Kept across the runs of a solve; the arrays of `saved` survive
    // freeBarrierArrays and go with freeBarrierSaved.
    BarrierSavedRun saved;
    int32_t runStartIteration;     // iterationCount when this run began
    int32_t relaxcons;             // effective bar_relaxcons of this run (0 in the feasibility phase)
    double* trueViolation;         // [trueViolationLength] residuals without the penalty variables
    double trueViolationComp;      // complementarity value beside it
    double violationHistory[3];    // true violation of the last accepted trial points, newest first
    double linearizedViolation;    // ||trueViolation + J dx|| at the last accepted step
    double linearizedComp;         // complementarity value linearised along that step
    int32_t switchBackStallCount;  // feasibility-phase iterations whose violation did not fall
    double switchBackPrevViolation;
    double switchBackPrevFeasError;
    double penaltySumHistory[100];  // sum of the positive penalty variables per update, newest first
    int32_t objectiveLeftOutUpdates;  // updates made with pi at its cap and w at 2^-52
    double leftOutNu;                 // merit penalty and mu when the objective was left out
    double leftOutMu;
};

// How the normal step was made (normalStepType).
enum NormalStepType : int32_t {
    kNormalZero = 1,          // the gradient of the residual vanishes
    kNormalNoReduction = 2,   // no step reduces the residual
    kNormalCauchy = 3,
    kNormalCauchyCut = 4,     // cut by the slack bounds
    kNormalCauchyFallback = 5,
    kNormalDogleg = 6,
    kNormalDoglegCut = 7,
    kNormalNewton = 8,
    kNormalNewtonScaled = 10,  // scaled to the radius and the slack bounds
};

// The vectors of cgWork, primalLength entries each.
enum CgWorkSlot : int32_t {
    kCgSlotSavedNewton = 0,
    kCgSlotFirstIterate = 1,
    kCgSlotSavedTangential = 2,
    kCgSlots = 3,
};

// The context's barrier record, allocated zero-filled on first use (tracked:
// running out of memory abandons the call).
BarrierState* ensureBarrierState(TX_context* ctx);
// Frees every array of the record; the sizes, flags and run kind stay.
void freeBarrierArrays(BarrierState* state);
// Releases the record with every array it holds; nothing when there is none.
void freeBarrierState(TX_context* ctx);
// Frees the arrays kept across runs (BarrierSavedRun), undoing the MPEC
// heuristic's fixings first.
void freeBarrierSaved(TX_context* ctx);
// Puts back the bounds and the option the MPEC heuristic changed; nothing
// when it changed none.
void undoMpecFixings(TX_context* ctx);

// Adds the proximal term of bar_switchobj to the KKT diagonal of each model
// variable through diagPos (Hessian modes 1 and 7; no effect otherwise).
void kktAddProximalDiag(TX_context* ctx);

// Largest magnitude of the multipliers over the constraint rows; 0 without rows.
double conInfNorm(TX_context* ctx, const double* multipliers);
// Largest entry of a vector over the slack part of the primal vector
// (primalLength - nSys entries), at least 0.
double maxCompBlockValue(TX_context* ctx, const double* slackPart);
