// The internal LP solver's model behind a small handle. The active-set LP
// layer, the cut generators and the child-context copy reach the simplex code
// only through these operations, and none of them lets an exception out: a
// load, patch or solve turns running out of memory into kClpOutOfMemory and
// any other failure into kClpFailure; the tableau reads answer 0. A solve
// also refuses with kClpFailure a model holding a NaN or a misplaced infinity
// (the simplex code would end the process on it) and clamps objective
// coefficients beyond 1e20. The caller decides what a failure means (the
// recovery point is only ever reached after the simplex code has returned); a
// model the solver threw out of is never destroyed, only kept, when its handle
// is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class ClpSimplex;
class ClpSolve;
class CoinMessageHandler;

constexpr int kClpOutOfMemory = -99;
constexpr int kClpFailure = -100;

// Basis codes of the LP solver, for columns and rows alike.
enum ClpBasisCode : int32_t {
    kClpFree = 0,
    kClpBasic = 1,
    kClpAtUpper = 2,
    kClpAtLower = 3,
    kClpSuperbasic = 4,
    kClpFixed = 5,
};

// Problem status of the last solve.
enum ClpModelStatus : int32_t {
    kClpOptimal = 0,
    kClpPrimalInfeasible = 1,
    kClpDualInfeasible = 2,
    kClpStoppedOnLimits = 3,
    kClpStoppedOnErrors = 4,
};

struct ClpModelHandle {
    // Must stay first: the branch-and-bound wraps this model in a solver
    // interface reached through the handle's own address.
    ClpSimplex* model;
    CoinMessageHandler* handler;  // none is installed here; freed with the handle
    int32_t startFinishOptions;   // passed to every plain primal and dual simplex call
    // 1 once the solver threw out of a call on the model: later guarded calls
    // answer kClpFailure, a copy is refused, and freeing the handle keeps the
    // model undestroyed (keepUndestroyed).
    int32_t abandoned;
};
static_assert(std::is_standard_layout_v<ClpModelHandle> && offsetof(ClpModelHandle, model) == 0,
              "the LP model is the handle's first field");

// ---- life ----

// A new handle with an empty model; NULL when it could not be made.
ClpModelHandle* clpModelCreate();
// A new handle whose model copies the source's data (matrix, bounds,
// objective, basis, solution and scaling), not its factorisation or simplex
// work arrays; NULL when the source is NULL or abandoned, or the copy failed.
ClpModelHandle* clpModelCopy(const ClpModelHandle* source);
// Frees the model, the handler and the handle; NULL is ignored.
void clpModelFree(ClpModelHandle* h);

// Keeps an object of the LP and cut libraries that threw half-way through a
// call (a model, a solver interface): it may hold pointers to arrays it had
// already freed, and destroying it could free them twice. It stays reachable
// from here for the rest of the process, so leak checkers do not count it.
void keepUndestroyed(void* object);

// ---- data ----

// The whole LP from column-ordered arrays (32-bit starts, starts[columns]
// elements). Bounds beyond 1e20 in magnitude become infinite. 0, or a failure code.
int clpModelLoad(ClpModelHandle* h, int32_t columns, int32_t rows, const int32_t* starts, const int32_t* rowIndex,
                 const double* values, const double* columnLower, const double* columnUpper,
                 const double* objective, const double* rowLower, const double* rowUpper);
// Appends rows given by row-ordered arrays; the new rows start basic. 0, or a
// failure code (the model is then as before or must be rebuilt).
int clpModelAddRows(ClpModelHandle* h, int32_t count, const double* rowLower, const double* rowUpper,
                    const int32_t* rowStarts, const int32_t* columnIndex, const double* values);
// Bound setters: a value beyond 1e20 in magnitude on its infinite side
// becomes the largest finite double; NULL sets every bound so (column lower
// bounds: 0). Each clears the model's record of what changed since its last
// solve, so that the next solve takes every array afresh.
void clpModelSetRowLower(ClpModelHandle* h, const double* values);
void clpModelSetRowUpper(ClpModelHandle* h, const double* values);
void clpModelSetColLower(ClpModelHandle* h, const double* values);
void clpModelSetColUpper(ClpModelHandle* h, const double* values);
void clpModelSetObjective(ClpModelHandle* h, const double* values);
// Drops the matrix and builds a new column-ordered one of starts[columns]
// elements, unless the model holds exactly these entries already; the basis
// is kept, and the next solve takes every array afresh. 0, or a failure code.
int clpModelReplaceMatrix(ClpModelHandle* h, int32_t columns, int32_t rows, const int32_t* starts,
                          const int32_t* rowIndex, const double* values);

// ---- controls ----

// Kept only when 0 < value < 1e10.
void clpModelSetPrimalTol(ClpModelHandle* h, double value);
void clpModelSetDualTol(ClpModelHandle* h, double value);
// Ignored when negative.
void clpModelSetMaxIter(ClpModelHandle* h, int32_t count);
// The solver's status codes of the columns and then the rows (numColumns +
// numRows bytes), and a copy of such an array into the model.
const unsigned char* clpModelStatusArray(const ClpModelHandle* h);
void clpModelCopyInStatus(ClpModelHandle* h, const unsigned char* status);
// Counted from the call, on the wall clock.
void clpModelSetMaxSeconds(ClpModelHandle* h, double seconds);
// The LP's wall-clock limit, in seconds from now.
void clpModelSetMaxWallSeconds(ClpModelHandle* h, double seconds);
// -1 silences the model.
void clpModelSetLogLevel(ClpModelHandle* h, int32_t level);
void clpModelSetStartFinish(ClpModelHandle* h, int32_t value);

// ---- solves: the solver's own code, or a failure code ----

// The solver's default solve options without its interrupt handling: around
// each initial solve it would install a handler of its own for the interrupt
// signal and put the previous one back after. Solves run on several threads
// at once, whose saves and restores interleave and can leave its handler in
// the host's place after the run; the task machines stop LP solves by their
// own handler and the simplex event handler instead. Every initial solve of
// the library, through a handle or a solver interface, takes these.
ClpSolve clpSolveOptions();

int clpModelDual(ClpModelHandle* h, int32_t valuesPass);
int clpModelPrimal(ClpModelHandle* h, int32_t valuesPass);
int clpModelInitialPrimal(ClpModelHandle* h);
int clpModelInitialDual(ClpModelHandle* h);

// ---- results (arrays owned by the model) ----

int32_t clpModelStatus(const ClpModelHandle* h);  // ClpModelStatus, or beyond for other stops
const double* clpModelPrimalSolution(const ClpModelHandle* h);
const double* clpModelDualSolution(const ClpModelHandle* h);
const double* clpModelReducedCosts(const ClpModelHandle* h);
// Objective x optimisation direction - objective offset.
double clpModelObjValue(const ClpModelHandle* h);
int32_t clpModelNumRows(const ClpModelHandle* h);
int32_t clpModelNumColumns(const ClpModelHandle* h);
int64_t clpModelNumElements(const ClpModelHandle* h);
int32_t clpModelIterCount(const ClpModelHandle* h);
void clpModelSetColSolution(ClpModelHandle* h, const double* values);

// ---- basis: rows follow the columns in the model's status array ----

int32_t clpModelColStatus(const ClpModelHandle* h, int32_t column);
int32_t clpModelRowStatus(const ClpModelHandle* h, int32_t row);
// Codes above 5 are ignored. The column value (row activity) moves to the
// upper bound for kClpAtUpper and to the lower bound for kClpAtLower and kClpFixed.
void clpModelSetColStatus(ClpModelHandle* h, int32_t column, int32_t code);
void clpModelSetRowStatus(ClpModelHandle* h, int32_t row, int32_t code);

// ---- tableau: need the factorisation a solve with startFinishOptions 1 keeps ----

// The variable of each basic position (columns, then numColumns + row). 1, or 0.
int clpModelGetBasics(ClpModelHandle* h, int32_t* index);
// Row of B^-1 A into z (columns) and of B^-1 into slack (rows; may be NULL). 1, or 0.
int clpModelGetBInvARow(ClpModelHandle* h, int32_t row, double* z, double* slack);

// ---- reads for the cut generators (arrays owned by the model) ----

const double* clpModelColLower(const ClpModelHandle* h);
const double* clpModelColUpper(const ClpModelHandle* h);
const double* clpModelRowLower(const ClpModelHandle* h);
const double* clpModelRowUpper(const ClpModelHandle* h);
// Row activities A x of the last solve.
const double* clpModelRowActivity(const ClpModelHandle* h);
// z = A' w over the model's columns (w: one entry per row). 1, or 0.
int clpModelTransposeTimes(const ClpModelHandle* h, const double* w, double* z);
