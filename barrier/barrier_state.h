// The interior-point method's state in the context (ctx->barrier): the sizes and
// layout of the barrier problem, its row and bound lists, and the quantities the
// linear systems read to build, assemble and solve their matrices.
//
// The record is trivial and zero-filled when allocated; every array is a tracked
// block owned here and released by freeBarrierState. Fields of later parts of the
// method are added in groups at the end.
#pragma once

#include <cstdint>

#include "api/complementarity.h"
#include "core/context.h"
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
    int32_t coneCount;
    int32_t coneEntries;
    int32_t coneAuxCount;    // L2-norm constraints reformulated as quadratic ones
    int32_t coneExtraCount;  // auxiliary variables (and their linking rows) of that reformulation
    int32_t penaltyVars;
    int32_t relaxedEqs;
    int32_t penalizedOneSided;  // penalized inequality constraints
    int32_t penalizedEqs;       // penalized equality constraints (two penalty variables each)
    int64_t eqJacCount;         // model Jacobian entries of the equality rows
    int64_t ineqJacCount;       // model Jacobian entries of the inequality rows
    int64_t coneJacCount;       // Jacobian entries of the cone rows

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

// Second-order cone data the linear systems read.
struct BarrierConeData {
    int32_t* coneSize;  // [coneCount]; cone blocks are contiguous, the leading entry first
    double* coneW;      // [coneCount] scalar of each cone's scaling point
    double* coneU;      // [coneEntries] vector of the scaling points
    int32_t lowRank;    // 1: two extra KKT rows per cone instead of a dense block
    // Reformulated L2-norm constraints (coneAuxCount of them).
    int32_t* l2Constraint;
    int32_t* l2AuxOffset;  // first auxiliary among the last coneExtraCount barrier variables
    int32_t* l2AuxCount;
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

    // ---- barrier Jacobian ----
    // 0-based triplets over the rows and the primal unknowns: the model entries
    // (equality rows, inequality rows, the others; the last boundPairs of them one
    // per bound row in bound-row order), then the tail: one slack entry per
    // inequality row, per cone row and per bound row, in row order.
    CoordMatrix jac;
    int32_t* jacColCount;  // [primalLength] entries per primal unknown

    // ---- Hessian pattern of the barrier problem ----
    int64_t hessNnz;
    int32_t* hessRows;       // 0-based pairs, either triangle (row <= column in form 3)
    int32_t* hessCols;
    int32_t* hessRowCount;   // [primalLength] upper-triangle entries per unknown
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
    BarrierConeData cones;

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

    // ---- the L-BFGS approximation as the KKT primal block reads it ----
    double lbfgsTheta;       // scaling of the approximation, 1 after a reset
    int32_t* linearVarMask;  // [n] 1 for a variable that enters the problem only linearly; NULL: none
};

// The context's barrier record, allocated zero-filled on first use (tracked:
// running out of memory abandons the call).
BarrierState* ensureBarrierState(TX_context* ctx);
// Frees every array of the record; the sizes, flags and run kind stay.
void freeBarrierArrays(BarrierState* state);
// Releases the record with every array it holds; nothing when there is none.
void freeBarrierState(TX_context* ctx);

// Adds the proximal term of bar_switchobj to the KKT diagonal of each model
// variable through diagPos (Hessian modes 1 and 7; no effect otherwise).
void kktAddProximalDiag(TX_context* ctx);
