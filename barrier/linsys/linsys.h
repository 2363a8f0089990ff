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
#include <vector>

#include "api/linsolver_callback.h"
#include "core/context.h"
#include "core/linsolver_failure.h"
#include "core/print.h"
#include "linalg/ldlt/personalities.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "barrier/linsys/linsys_pattern.h"
#include "linalg/qr.h"

// Which solver serves a system (the codes of the factorisation layer's personalities):
// -1 the host's routine, 3 dense QR (no sparse matrix), 4 and 5 triplets, 6 compressed
// rows with 64-bit starts and columns and sorted rows, 7 and 8 compressed rows read
// as lower-triangle columns with 32-bit starts.
using ldlt::LinearSolverCode;
using enum ldlt::LinearSolverCode;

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

// Work sizes of codes 4 and 5. The factorisation layer allocates for itself, so
// they are bookkeeping only.
struct TripletWorkSizes {
    int64_t keepLength;
    int64_t workLength;
    int64_t ifactLength;
    int64_t factLength;
};

// ---- the systems ----

// Members both systems have. Index arrays hold 1-based values once the pattern
// is built; rowStart[0] = 1 and rowStart[dim] = nnz + 1.
struct LinearSystem {
    int32_t regularizeRound;  // regularize_aug / regularize_kkt in the messages
    int32_t regularizeNow;
    int32_t analysisNeeded;  // the pattern changed: analyse before the next factorisation
    int32_t parked;          // factors dropped to make room; values still hold what they were made from

    int32_t* colIndex;    // [nnz] all codes but 6
    int32_t* rowIndex;    // [nnz] codes 4, 5
    int32_t* rowFill;     // [dim] per-row placement counters
    int64_t* colIndex64;  // [nnz] code 6
    int64_t* rowStart;    // [dim + 1]
    int64_t* sortPerm;    // [nnz] code 6: per sorted position, the entry's place in its row before sorting
    double* values;       // [nnz] in pattern order
    double* elimScale;    // forms 2, 3: scalings of the eliminated rows

    int64_t nnz;
    int32_t dim;
    int32_t form;  // SystemForm
    int32_t formUpdateRequested;
    int32_t code;  // LinearSolverCode

    TripletWorkSizes tripletWork;  // codes 4, 5
    int32_t* order;        // [dim] codes 7, 8: the pivot order used (debug record)
    int32_t* rowStart32;   // [dim + 1] codes 7, 8: 32-bit copy of rowStart

    // Codes 4 to 8: the control and status words of the code (ICNTL/CNTL/INFO,
    // iparm, the MA97/MA86/MC68 fields, the MA57 retry count) and the
    // factorisation object they steer, created by the set-up.
    ldlt::SolverWords words;
    ldlt::SparseLdlt* solver;

    double eqRegularization;  // placed, negated, on the equality rows at the last assembly
    int64_t assemblyCount;    // assemblies so far, counted with debug = 1

    // Factorisation and solves.
    int32_t negPivotBound;       // negative pivots the last factorisation was told to expect at most
    int64_t analysisCount;       // analyses, factorisations and solves so far, counted with debug = 1
    int64_t factorisationCount;
    int64_t solveCount;
};

struct AugSystem : LinearSystem {
    int32_t solvedThroughKkt;  // the AUG solves use the KKT factors: no AUG matrix exists
    int32_t factorsCurrent;
    int32_t patternReleased;  // the pattern arrays went with the factors: the next assembly builds them again
};

struct RowSchur;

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
    int32_t secondRegularizeRound;  // regularisation rounds that followed another round in one factorisation

    // Factorisation and solves.
    int32_t scalingReuse;  // the factorisation may keep the previous scaling (copied from scalingActive)
    // The low-rank part of an L-BFGS Hessian (effective hessopt 6), installed by
    // the quasi-Newton code: `lowRankUpdate` refreshes it after every KKT
    // factorisation, `lowRankCorrection` applies it to a solution in the full
    // layout (nFull + mSys entries, constraint part negated). A KKT factorisation
    // or solve that needs a hook that is not installed ends the call with -600.
    void (*lowRankUpdate)(TX_context* ctx);
    void (*lowRankCorrection)(TX_context* ctx, double* rhs);
    // Dense QR solver (code 3), kept by the direct step: the pivoted QR of the
    // transposed barrier Jacobian (nFull rows, one column per constraint row;
    // explicit Q) and the upper Cholesky factor of the reduced Hessian
    // Q2' W Q2 (of W itself without constraint rows), column-major with leading
    // dimension reducedHessLd, order nFull - rank.
    DenseQRStore denseQr;
    double* reducedHessFactor;
    int32_t reducedHessLd;
    // An LP's system factorised through its rows' Schur complement (linsys_schur.h).
    RowSchur* rowSchur;
};

// Both records, allocated zero-filled on first use (tracked: running out of
// memory abandons the call).
void ensureLinearSystems(TX_context* ctx);
// Frees every array and factorisation object of both systems and the records.
void freeLinearSystemRecords(TX_context* ctx);

// ---- solver choice ----

// AUG code of the hybrid choice by the size of the internal problem.
int32_t hybridSolverRule(int64_t rowsPlusColumns);
// Codes of both systems from the effective linsolver, the host's routine and
// the size n + m of the internal problem.
void chooseLinearSolverCodes(const TX_context* ctx, int32_t n, int32_t m, int32_t* augCode, int32_t* kktCode);

// Sets the control words of the system's code from the options; other codes'
// words are left alone. `kkt` selects the KKT-only settings, `lpOrQp` the
// settings of a problem identified as an LP or a QP.
void setSolverControls(TX_context* ctx, LinearSystem* sys, bool kkt, bool lpOrQp);

// ---- storage ----

// Resizes the pattern arrays of a system for its code, dim and nnz (exact
// lengths, zero-filled); the KKT form also sizes diagPos to nFull entries.
// The values are freed: the first assembly allocates them.
void resizePatternArrays(TX_context* ctx, LinearSystem* sys);
void resizePatternArrays(TX_context* ctx, KKTSystem* kkt, int32_t nFull);
// The stored triangle as the factorisation layer reads it, entry for entry in
// the order of the system's values (code 6: the sorted order). Only for codes 4
// to 8 once the pattern is built.
ldlt::LdltPattern systemPattern(const LinearSystem& sys);
// Frees every array a system holds (the records and factorisation objects stay).
void freeSystemArrays(AugSystem* aug);
void freeSystemArrays(KKTSystem* kkt);
// Frees the system's factorisation object (nothing when there is none).
void releaseSystemSolver(LinearSystem* sys);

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
// The pattern arrays of an AUG system that released them, sized and built
// again for its dim, nnz and form (nothing when it holds them).
void rebuildReleasedAugPattern(TX_context* ctx, AugSystem* aug);
void buildKktPattern(TX_context* ctx, KKTSystem* kkt, SystemShape s);

// ---- set-up: controls, the pattern, the hand-over to the solver ----
// For codes 4 to 8 the factorisation object is created (or its previous analysis
// dropped) and steered by the new words; code -1 ends with the host routine's
// init call. Neither builds anything for the dense QR; setupaug nothing while
// the AUG is solved through the KKT factors.
void setupaug(TX_context* ctx);
void barrierKKTsetup(TX_context* ctx);

// ---- sizing, reset and release ----
// Whether a system has a matrix: none for the dense QR, for an AUG solved
// through the KKT factors, and for a KKT outside the direct algorithm.
bool augMatrixExists(const TX_context* ctx);
bool kktMatrixExists(const TX_context* ctx);
// Dimension, entries and work sizes of the system's current form; every array
// is resized to exactly its new length (zero-filled). Without a matrix dim and
// nnz are 0 and nothing is allocated. KKT form 3 first counts the merged
// Hessian-and-coupling pattern into ctx->barrier->elim.
void sizeaug(TX_context* ctx);
void barrierKKTsize(TX_context* ctx);
// Rebuild a system in another form: free, size, set up, MA57 threshold
// pivoting back on, analyse before the next factorisation.
void resetaug(TX_context* ctx, int32_t form);
void barrierKKTreset(TX_context* ctx, int32_t form);
// Free the arrays (the KKT also releases a live code-6 factorisation); nothing
// when the system has no matrix.
void freeaug(TX_context* ctx);
void barrierKKTfree(TX_context* ctx);

// ---- assembly ----
// Fill the values of the current form in pattern order, then the storage
// finish of the code (code 6 rows into column order, codes 7 and 8 the 32-bit
// row starts). assembleaug recomputes the AUG regularisation every time;
// barrierKKTassemble recomputes the KKT regularisation when `regularize` is 1
// and reuses the stored values when it is 0. With kktHoldsAug set the KKT
// storage receives the AUG matrix.
void assembleaug(TX_context* ctx);
void barrierKKTassemble(TX_context* ctx, int32_t regularize);
// KKT form 3: the elimination scales lambda/s of the eliminated rows and the
// coupling-pair values E' diag(lambda/s) E for the current iterate.
void kktCouplingValues(TX_context* ctx);

// ---- factorisation ----
// Analyse (once per pattern), factorise, test for singularity and regularise
// or switch MA57 to threshold pivoting as the rounds allow. factoraug switches
// a form-2 AUG system to form 1 first when a solve or the projected CG step
// asked for it, and assembles the values itself; barrierKKTfactor factorises
// the values its caller assembled and leaves the inertia in negEig (the
// callers that do not check it pass dim + 1). A failed analysis or
// factorisation leaves no factors to solve with: the call is abandoned with
// -522 (-503 when memory ran out). Developer lines go to the summary debug log.
void factoraug(TX_context* ctx);
void barrierKKTfactor(TX_context* ctx, int32_t expectedNegEig);

// Frees the AUG system's factors, analysis, values and pattern arrays once
// they no longer match the iterate and may not be solved with again: the next
// factoraug builds the same pattern again, assembles, analyses and
// factorises afresh. No-op without an internal AUG solver of its own.
void releaseAugFactors(TX_context* ctx);
// The same for the KKT system while it holds a true KKT matrix: a step that
// factorises the AUG system and never solves with the KKT factors frees them
// first, so that the two factorisations are not held at once. The values go
// too: the next barrierKKTassemble allocates them again, and the next
// barrierKKTfactor analyses afresh. No-op while the KKT factors serve the AUG.
void releaseKktFactors(TX_context* ctx);

// The dogleg step solves with the AUG and the KKT factors of one iterate in
// turn. Holding both doubles the factor memory, so a factorisation of one
// parks the other: its factors are freed while its analysis and its stored
// values, the ones last factorised, stay. The next solve with a parked system
// parks the other one and factorises those values again (same analysis,
// values and controls: the solves give what they gave before). Parking is a
// no-op where the system has no internal factors of its own, or (for the
// KKT) while the L-BFGS hooks may solve from several threads; a
// factorisation or a release clears the mark.
void parkKktFactors(TX_context* ctx);
// Called at the start of solveaug and barrierKKTsolve(Columns): rebuilds the
// system's factors when they are parked.
void unparkAugFactors(TX_context* ctx);
void unparkKktFactors(TX_context* ctx);
// What solveaug would rebuild first, for a caller about to size the work of
// an AUG solve: the factorisation then does not run beside those arrays.
void unparkForAugSolve(TX_context* ctx);

// ---- solves ----
// Right-hand sides and solutions in the full layout: nFull primal entries
// (variables, then the inequality, cone and bound slacks) and mSys constraint
// entries. For [A B'; B -D] [u; w] = [rhsPrimal; rhsCons] both give
// outPrimal = u; solveaug gives outCons = w, barrierKKTsolve outCons = -w.
// W1 to W4 hold at least nFull + mSys entries each (solveaug:
// augSolveWorkLength entries). Refinement runs against the
// stored matrix; a refinement that stays poor asks for form 1 or switches the
// solver's scaling on for the next factorisation. Besides its arguments a
// solve writes only counters and requests, atomically or under a lock: AUG
// solves too may run in several threads on factors that allow it.
// Entries each of solveaug's W1 to W4 must hold: the larger of the AUG's
// dimension and nSys + mSys while it has a reduced matrix of its own, else
// nFull + mSys.
int64_t augSolveWorkLength(const TX_context* ctx);
void solveaug(TX_context* ctx, double* outPrimal, double* outCons, const double* rhsPrimal, const double* rhsCons,
              double* W1, double* W2, double* W3, double* W4, int32_t maxRefine);
// rhs (nFull + mSys) is overwritten. noCorrection = 1 leaves out the L-BFGS
// correction (the correction's own solves); such solves may run in several
// threads on the same factors.
void barrierKKTsolve(TX_context* ctx, double* outPrimal, double* outCons, double* rhs, double* W2, double* W3,
                     double* W4, int32_t maxRefine, int32_t noCorrection);
// Entries each of barrierKKTsolve's W2 to W4 must hold while the KKT system
// keeps its present form: for a reduced matrix factorised by the library's
// engine its dimension or nSys + mSys, the larger; else at least nFull + mSys.
int64_t kktSolveWorkLength(const TX_context* ctx);

// barrierKKTsolve without the L-BFGS correction for `count` right-hand sides
// at once (the columns of the correction): column k (nFull + mSys entries at
// rhs + k * stride) is replaced by its solution in the full layout, the
// constraint part as solved (not negated). The solver solves them in one
// call where it takes several right-hand sides; refinement and recovery go
// column by column. work holds (3 count + 2) (nFull + mSys) entries. Safe
// from several threads on one factorisation, like barrierKKTsolve.
void barrierKKTsolveColumns(TX_context* ctx, int32_t count, double* rhs, int64_t stride, double* work);

// Reduction of a full-layout right-hand side to the system's form (out: dim
// entries) and recovery of the full-layout solution from the reduced one. The
// reduction returns the reduced entries of the eliminated rows (form 2: one per
// bound row; form 3: one per row after the equalities, 0 for kept rows), which
// the recovery of the same solve takes back. They belong to that one solve, so
// solves on one factorisation may run in several threads.
using EliminationValues = std::vector<double>;
[[nodiscard]] EliminationValues reduceAugRhs(TX_context* ctx, const double* rhsPrimal, const double* rhsCons,
                                             double* out);
void recoverAugSolution(TX_context* ctx, double* solution, const double* rhsPrimal, const double* rhsCons,
                        const EliminationValues& elimRhs, double* outPrimal, double* outCons);
[[nodiscard]] EliminationValues reduceKktRhs(TX_context* ctx, const double* rhs, double* out);
// out = rhs - K solution over `count` entries, K the stored KKT matrix.
void kktResidual(TX_context* ctx, int32_t count, const double* rhs, const double* solution, double* out);
// scratch: nFull entries; savedSlackRhs: the slack part of the right-hand
// side (entries nSys to nFull, the only ones the recovery reads); solution is
// rewritten in the full layout.
void recoverKktSolution(TX_context* ctx, double* scratch, const double* savedSlackRhs, const EliminationValues& elimRhs,
                        double* solution);

// Dense QR solver: [W J'; J 0] [x; y] = [rhsPrimal; rhsCons] by the null space
// of J, from J' P = [Q1 Q2] [R; 0] (Q: n x n with leading dimension n, R in
// the upper triangle of rFactor, leading dimension n) and the upper Cholesky
// factor of Q2' W Q2. Gives outPrimal = x and outCons = -y. work1 and work2
// hold max(n, m) entries each.
void kktNullSpaceSolve(TX_context* ctx, int32_t n, int32_t m, int32_t rank, double* work1, double* work2,
                       const double* q, const double* rFactor, const int32_t* jpvt, const double* hessFactor,
                       int32_t hessLd, const double* rhsPrimal, const double* rhsCons, double* outPrimal,
                       double* outCons);
// y = W x over the nFull primal entries: the stored Hessian (theta x with the
// L-BFGS Hessian) on the variables, the slack weights on the inequality and
// bound slacks (left unweighted while the KKT holds the AUG matrix). Cone
// entries carry no weight here.
void denseQrHessianProduct(TX_context* ctx, const double* x, double* y);

// ---- developer output ----
// A line for the interior-point summary debug log (debug = 1, log open).
void linsysDebugLine(TX_context* ctx, const char* format, ...) TX_PRINTF(2, 3);

// ---- the host's linear-solver routine ----
// invokeLinsolverCallback (api/linsolver_callback.h) serves each phase;
// linsolverCallbackFailure (core/linsolver_failure.h) ends the call when a
// phase fails.
