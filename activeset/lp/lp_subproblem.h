// The LP subproblem of each active-set iteration: built from the constraint
// rows linearised at x, kept in the selected LP solver between solves and
// patched by start mode, steered towards feasibility by raising the penalty
// parameter, optionally searched over its radius, and handed back as the
// step d_LP with its multipliers and basis (the fields of ActiveSetState).
//
// Columns: the n step columns d (for a linear problem x itself), then per
// penalised equality row a positive-part column, then per penalised equality
// row a negative-part column, then one column per penalised inequality row.
// Rows, in constraint-row order: a_i'd - p_i + q_i = -c_i for equality rows,
// a_k'd + t_k >= -c_k for inequality rows.
#pragma once

#include <cstdint>
#include <limits>

#include "core/context.h"

struct ActiveSetState;

enum LpSolveStatus : int32_t {
    kLpOptimal = 0,
    kLpUnbounded = 1,  // internal solver; CPLEX: stopped for another reason
    kLpLimit = 2,      // iteration or time limit
    kLpError = 3,
    kLpInfeasible = 4,
    kLpUnboundedOutside = 5,  // CPLEX and Xpress
};

enum LpBasisCode : int32_t {
    kLpAtLower = 0,
    kLpAtUpper = 1,
    kLpSuperbasic = 2,
    kLpBasic = 3,  // or free
};

// What changed since the last solve.
enum LpStartMode : int32_t {
    kLpLoadAll = 0,
    kLpObjectiveAndColumnBounds = 1,
    kLpObjectiveOnly = 2,
    kLpAllButBasis = 3,  // matrix, rows, bounds and objective; the solver keeps its basis
};

enum LpObjectiveMode : int32_t {
    kLpPenaltyObjective = 1,
    kLpFeasibilityObjective = 2,
};

// How the steering loop ended.
enum SteeringResult : int32_t {
    kSteeringNone = 0,
    kSteeringFeasibleFirst = 1,      // the first LP was linearly feasible
    kSteeringFeasibilityLpFeasible = 2,
    kSteeringFirstAsGood = 3,        // the first LP reached what the feasibility LP could
    kSteeringFeasibilityLpInfeasible = 4,
    kSteeringStopped = 5,            // nu at its largest, or an LP that was not optimal
};

// The internal solver's stand-ins for infinite bounds and its step-column clip.
constexpr double kLpSolverInfinity = std::numeric_limits<double>::max();
constexpr double kOutsideLpInfinity = 1e20;
constexpr double kLpStepClip = 9.99e14;

// ---- models of act_lpsolver (lp_models.cpp) ----

// Creates the LP solver's models of a solve. 1, or 0 with returnCode -501
// after the failure's debug line.
int createLpSolverModels(TX_context* ctx);
// Replaces the main LP handle by an empty one and marks a reload. False when
// no handle could be made (the old one is gone).
bool replaceLpModel(TX_context* ctx);
// Penalty mode 2 for the dynamic rule: new counts and matrix structure; the
// solver's model drops the linear rows' elastic columns. 0, or -1 with
// returnCode -501 and status word 5.
int switchToNonlinearPenalty(TX_context* ctx);

// ---- formulation (lp_formulation.cpp) ----

// Every basis code 0 (at lower bound) and the row duals (R + 1) 0.
void resetLpSolution(TX_context* ctx);
// The penalty mode with its counts: E', I', the column and entry counts.
void setLpPenaltyMode(TX_context* ctx, int32_t penaltyMode);
// The penalty mode, counts and per-iteration state, then bounds, objective
// and matrix of the LP at the current linearisation.
void setupLpSubproblem(TX_context* ctx, int32_t penaltyMode);
// Column bounds of the step columns for the radius, and [0, inf] for the
// elastic ones (columnLower, columnUpper: the LP's column count).
void setLpColumnBounds(TX_context* ctx, const double* x, const double* lo, const double* up, double radius,
                       double* columnLower, double* columnUpper, int32_t lpSolver, int32_t penaltyMode,
                       int32_t qpMode);
// The LP matrix by columns from the row Jacobian: structure (starts, rows,
// columns of the entries) and values, by one traversal each.
void buildLpMatrixStructure(TX_context* ctx);
void fillLpMatrixValues(TX_context* ctx);
// r = c + J d: the rows linearised at x + d (d: n entries, r: R).
void linearizedRows(TX_context* ctx, const double* d, double* r);
// viol(c + J d) over the rows.
double linearizedRowViolation(TX_context* ctx, const double* d);
// Whether row i carries elastic columns in the penalty mode.
bool lpRowPenalized(const TX_context* ctx, int32_t penaltyMode, int32_t row);

// True when the host point x with constraint values c of a linear problem
// meets every bound within its feasibility tolerance plus the rounding of its
// row (or variable) in double precision, each value taken at least at unit
// size; false when the Jacobian is not at hand or a value is not finite.
bool linearPointFeasibleWithinRounding(const TX_context* ctx, const double* x, const double* c);

// ---- the internal back end (lp_backend_clp.cpp) ----

// Entries of magnitude below 5e-16 become 0; then every upper bound becomes
// at least its lower bound.
void cleanLpData(int32_t columns, int32_t rows, int64_t elements, double* objective, double* values,
                 double* columnLower, double* columnUpper, double* rowLower, double* rowUpper);
// The solver's outcome in the LP layer's terms: model status 0..4 gives
// optimal, infeasible, unbounded, limit, error (anything else: error); basis
// codes of columns (free and basic: basic; at upper; superbasic; at lower and
// fixed: at lower) and of rows (free, basic and superbasic: basic; else at lower).
int32_t lpStatusOfClp(int32_t modelStatus);
int32_t lpColumnCodeOfClp(int32_t code);
int32_t lpRowCodeOfClp(int32_t code);
// The solver's code for a warm start from an LpBasisCode: at lower, at upper,
// basic; a superbasic code sets nothing (kNoClpCode, which the setters ignore).
constexpr int32_t kNoClpCode = 6;
int32_t clpCodeOfLpBasis(int32_t code);
// "Not enough memory (LP solver).\n", then -503 through the recovery point.
[[noreturn]] void lpSolverOutOfMemory(TX_context* ctx);

// ---- the final LP (final_lp.cpp) ----

// The side of variable j's bound multiplier in the final LP, from its bound
// kind at x: 0 none, 1 upper, -1 lower, -2 fixed; a two-sided bound goes to
// the nearer side, to the lower one at equal distance.
int32_t finalLpBoundSide(int32_t kind, double x, double lo, double up);
// The final LP's column values (R multipliers, then n bound multipliers) as
// row multipliers, with the sides written into the working set's bound
// sides: a bound without side gets 0, and values below -opttol become 0
// except on equality rows and fixed variables.
void storeFinalLpSolution(TX_context* ctx, const int32_t* sides, const double* solution);

// ---- the MPS dump (lp_dump_mps.cpp) ----

// The name field of row (letter C) or column (letter X) `index`: the name
// left-justified in 10 characters, or the name and 3 blanks from 7
// characters on. field holds kMpsNameFieldSize characters.
constexpr int kMpsNameFieldSize = 32;
void mpsNameField(char letter, int32_t index, char* field);

// ---- the phase (lp_phase.cpp) ----

// The LP layer's state at the start of a run: the model was loaded (if at
// all) for other data, no QP was solved, nothing is counted yet.
void startLpRun(TX_context* ctx);

// One LP (or QP) solve with its bookkeeping; 0.
int solveLpSubproblem(TX_context* ctx);
// The LP of the parametric search's next solve at the current
// lpTrustRadius: the column bounds rebuilt, the steering state reset.
void setupParametricLp(TX_context* ctx);
// The steering loop, then the parametric search. 0: the step is ready; 1:
// the solve stops (time limit or failed evaluation; returnCode set).
int solveLpPhase(TX_context* ctx);
