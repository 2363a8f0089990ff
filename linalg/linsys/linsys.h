// The two sparse symmetric systems of the interior-point method: the augmented
// system (ctx->augSystem) and the primal-dual Newton system (ctx->kktSystem), the
// solver serving each, the controls handed to it, the storage it takes, and the
// construction of their patterns.
//
// A matrix is stored as its upper triangle row by row (entry (r, c), r <= c, in
// row r); read by columns the same arrays are the lower triangle. The order of
// the entries inside a row is fixed by the pattern walker (linsys_pattern.h),
// which the set-up and the assemblies share.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "linalg/linsys/linsys_pattern.h"

struct SparseLdlt;

// Which solver serves a system.
enum LinearSolverCode : int32_t {
    kSolverHostCallback = -1,  // the host's linear-solver routine
    kSolverDenseQr = 3,        // no sparse matrix exists
    kSolverMa27 = 4,           // triplets
    kSolverMa57 = 5,           // triplets
    kSolverPardiso = 6,        // compressed rows, 64-bit starts and columns, rows sorted
    kSolverMa97 = 7,           // compressed rows read as lower-triangle columns, 32-bit starts
    kSolverMa86 = 8,           // as 7, ordered by MC68
};

// How much of the barrier problem stays in the matrix (numbered as bar_linsys).
enum SystemForm : int32_t {
    kFormFull = 0,    // primal unknowns with their slack variables, all rows
    kFormSlacks = 1,  // slack variables eliminated
    kFormBounds = 2,  // bound rows eliminated too
    kFormIneqs = 3,   // flagged inequality and bound rows folded into the primal block
};

// Identifies a system to the host's routine.
enum LinsysId : int32_t {
    kLinsysAug = 0,
    kLinsysKkt = 1,
};

// ---- controls of the solver personalities (1-based names: icntl[k - 1]) ----

// Integer and real controls of codes 4 and 5, with the lengths of their work arrays.
struct HslWork {
    int64_t keepLength;
    int64_t workLength;
    int64_t ifactLength;
    int64_t factLength;
    int64_t* keep;
    int64_t* work;
    int64_t* ifact;
    double* fact;
    int64_t icntl[30];
    double cntl[5];
};

// Code 6. Every word is 64-bit; iparm indices are 0-based.
struct PardisoState {
    int64_t pt[64];
    int64_t trialPt[2][64];
    int64_t phase;
    int32_t memoryHeld;
    int64_t iparm[64];
    int64_t trialIparm[2][64];
};

// Code 7.
struct Ma97Control {
    int32_t action;
    int32_t f_arrays;
    int32_t nemin;
    int32_t ordering;
    int32_t print_level;
    int32_t scaling;
    int32_t solve_blas3;
    double multiplier;
    double small;
    double u;
};
struct Ma97Info {
    int32_t flag;
    int32_t matrix_rank;
    int32_t num_neg;
    int64_t num_flops;
};

// Code 8 and its ordering.
struct Ma86Control {
    int32_t action;
    int32_t diagnostics_level;
    int32_t f_arrays;
    int32_t nemin;
    int32_t scaling;
    double small;
    double u;
};
struct Ma86Info {
    int32_t flag;
    int32_t matrix_rank;
    int32_t num_neg;
    double num_flops;
};
struct Mc68Control {
    int32_t f_array_in;
    int32_t f_array_out;
};
struct Mc68Info {
    int32_t flag;
};

// ---- the systems ----

// Members both systems have. Index arrays hold 1-based values once the pattern
// is built; rowStart[0] = 1 and rowStart[dim] = nnz + 1.
struct LinearSystem {
    int32_t regularizeRound;  // regularize_aug / regularize_kkt in the messages
    int32_t regularizeNow;
    int32_t analysisNeeded;  // the pattern changed: analyse before the next factorisation

    int32_t* colIndex;    // [nnz] all codes but 6
    int32_t* rowIndex;    // [nnz] codes 4, 5
    int32_t* rowFill;     // [dim] per-row placement counters
    int64_t* colIndex64;  // [nnz] code 6
    int64_t* rowStart;    // [dim + 1]
    int64_t* sortPerm;    // [nnz] code 6: per sorted position, the entry's place in its row before sorting
    double* values;       // [nnz] in pattern order
    double* elimScale;    // forms 2, 3
    double* elimRhs;      // forms 2, 3

    int64_t nnz;
    int32_t dim;
    int32_t form;  // SystemForm
    int32_t formUpdateRequested;
    int32_t code;  // LinearSolverCode
    int32_t ma57RetryCount;

    HslWork hsl;  // codes 4, 5

    int32_t analysisHandleValid;  // codes 7, 8
    int32_t mc68Ordering;         // code 8: 1 approximate minimum degree, 3 nested dissection
    int32_t* order;               // [dim] codes 7, 8
    int32_t* trialOrder[2];
    int32_t* rowStart32;  // [dim + 1] codes 7, 8: copy of rowStart made by the assemblies
    Ma97Control ma97Control;
    Ma97Info ma97Info;
    Ma97Control trialMa97Control[2];
    Ma97Info trialMa97Info[2];
    Ma86Control ma86Control;
    Ma86Info ma86Info;
    Mc68Control mc68Control;
    Mc68Info mc68Info;
    Mc68Control trialMc68Control[2];
    Mc68Info trialMc68Info[2];

    PardisoState pardiso;  // code 6

    // The factorisation object serving codes 4 to 8, and the two of an ordering trial.
    SparseLdlt* solver;
    SparseLdlt* trialSolver[2];

    double eqRegularization;  // placed, negated, on the equality rows at the last assembly
};

struct AugSystem : LinearSystem {
    int32_t solvedThroughKkt;  // the AUG solves use the KKT factors: no AUG matrix exists
    int32_t factorsCurrent;
};

struct KKTSystem : LinearSystem {
    int64_t* diagPos;  // [nFull] 0-based position of each primal row's diagonal, -1 for none
    int64_t negEig;    // negative eigenvalues of the last factorisation
    double pivotFloor;
    int32_t kktHoldsAug;
    int32_t scalingActive;
    double* rowRegularization;  // [mSys]
    // Form 3: the merged Hessian-and-coupling pattern, row by row over nSys.
    int64_t mergedNnz;
    int64_t* mergedRowStart;  // [nSys + 1] 0-based
    int32_t* mergedCol;       // [mergedNnz]
    int32_t* mergedLacksDiag;  // [nSys] 1: the row's diagonal is created in front of its merged entries
};

// Values shared by both systems.
struct PardisoShared {
    int64_t mtype;
    int64_t nrhs;
    int64_t maxfct;
    int64_t mnum;
    int64_t msglvl;
    int64_t error;
    int64_t trialError[2];
};
struct LinsysShared {
    PardisoShared pardiso;
    int64_t hslInfo[40];  // INFO of codes 4 and 5; each call overwrites it
    double hslRinfo[20];
    double ineqRegularization;  // placed on the other constraint rows by both assemblies
};

// The three records, allocated zero-filled on first use (tracked: running out of
// memory abandons the call).
void ensureLinearSystems(TX_context* ctx);
// Frees every array of both systems and the records themselves.
void freeLinearSystemRecords(TX_context* ctx);

// ---- solver choice ----

// AUG code of the hybrid choice by the size of the internal problem.
int32_t hybridSolverRule(int64_t rowsPlusColumns);
// Codes of both systems from the effective linsolver, the host's routine and
// the size n + m of the internal problem.
void chooseLinearSolverCodes(const TX_context* ctx, int32_t n, int32_t m, int32_t* augCode, int32_t* kktCode);

// Sets the controls of the system's solver from the options; other solvers'
// controls are left alone. `kkt` selects the KKT-only settings.
void setSolverControls(TX_context* ctx, LinearSystem* sys, bool kkt, bool lpOrQp);

// ---- storage ----

// Resizes the pattern arrays of a system for its code, dim and nnz (exact
// lengths, zero-filled); the KKT form also sizes diagPos to nFull entries.
void resizePatternArrays(TX_context* ctx, LinearSystem* sys);
void resizePatternArrays(TX_context* ctx, KKTSystem* kkt, int32_t nFull);
// The stored triangle as the factorisation layer takes it: 1-based row and
// column indices of every entry, in the order of the system's values (for code 6
// the sorted order). rows and cols hold nnz entries. Codes without a sparse
// matrix (-1 is served by the host, 3 has none) abandon with -600.
void storageTriplets(TX_context* ctx, const LinearSystem& sys, int32_t* rows, int32_t* cols);
// Frees every array a system holds (the records stay).
void freeSystemArrays(AugSystem* aug);
void freeSystemArrays(KKTSystem* kkt);

// ---- patterns ----

// The shape of the barrier problem held by ctx->barrier, for the effective Hessian mode.
SystemShape barrierSystemShape(const TX_context* ctx);

// Entries M of the merged Hessian-and-coupling pattern and the rows Mdiag whose
// diagonal it holds (KKT form 3).
void mergedHessianCounts(TX_context* ctx, const SystemShape& s, int64_t* merged, int64_t* mergedDiag);

// Build the pattern of the system's form into its sized arrays: rowStart
// (1-based), the column (and for codes 4, 5 row) indices, code 6's sorted rows
// with sortPerm, and for the KKT diagPos; KKT form 3 first builds its merged
// Hessian block. A walk that does not fit the sized dim and nnz abandons with -600.
void buildAugPattern(TX_context* ctx, AugSystem* aug, const SystemShape& s);
void buildKktPattern(TX_context* ctx, KKTSystem* kkt, SystemShape s);

// ---- set-up: controls, the pattern, and the host routine's init call ----
// Neither builds anything for the dense QR; setupaug nothing while the AUG is
// solved through the KKT factors.
void setupaug(TX_context* ctx);
void barrierKKTsetup(TX_context* ctx);

// ---- the host's linear-solver routine ----

// One call of the host's routine for a system (phase 0 init, 1 analyse,
// 2 factorise, 3 solve, 4 free). Returns 0, -522 (declined at analysis) or -500.
int invokeLinsolverCallback(TX_context* ctx, int32_t linsysID, int32_t phase, int32_t n, int32_t leadingBlock,
                            const int32_t* colIndex, int64_t* rowStart, double* values, double* rhs,
                            int64_t* negeig, double* solution);
// Reports the failed routine and abandons the call with -522.
[[noreturn]] void linsolverCallbackFailure(TX_context* ctx, int32_t linsysID);
