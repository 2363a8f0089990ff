// The sparse symmetric indefinite factorisation layer: one SparseLdlt object
// per linear system, backed by our multifrontal engine or a dense LAPACK LDL'
// (rook pivoting). It reports what the interior-point and active-set methods
// read after every call: inertia, null pivots, rank, perturbed pivots and
// predicted operations.
//
// Life of one system:
//   SparseLdlt sys;                       // or ldltCreate/ldltFree for a record slot
//   sys.controls = ...;                   // may change between calls
//   sys.analyse(ctx, pattern, values);    // once per sparsity pattern
//   sys.factorise(ctx, values);           // every time the values change
//   sys.solve(ctx, rhs, nrhs);            // in place, rhs leading dimension = dim
//   sys.release();                        // or the destructor
//
// Failures: every call returns an LdltStatus and leaves it in info().status.
// With controls.raiseFailures set (the default) and a context given, an
// out-of-memory status is reported through reportOutOfMemory (-503) and every
// other failure abandons the call with TX_RC_LINSOLVER_FAILURE (-522); numerical
// outcomes (singular, zero pivot) are always returned, never raised. A solve
// never runs on factors that are not valid.
//
// Threads: one object never runs two calls at once (it locks itself). The
// engines share nothing between objects: separate systems factorise in
// parallel, and one sparse factorisation or solve spreads over
// controls.threads threads with the same bits at every count. Both back ends
// solve concurrently on one factorisation (solve takes a shared lock), which
// is what parallel solves with one factor need. Orderings come from
// SuiteSparse's AMD and from METIS; only the METIS calls of the process are
// serialised (see ordering.cpp), once per analysed pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/context.h"

namespace ldlt {

// Fill-reducing orderings of the analysis.
enum Ordering : int32_t {
    kOrderAuto = -1,   // minimum degree for small systems, nested dissection for large ones
    kOrderBest = 0,    // both analysed; minimum degree kept only when it predicts strictly fewer operations
    kOrderAmd = 1,     // approximate minimum degree (SuiteSparse AMD)
    kOrderMetis = 2,   // METIS nested dissection
};

enum Backend : int32_t {
    kBackendAuto = 0,    // dense when dim <= controls.denseMaxDim, else sparse
    kBackendSparse = 1,  // our multifrontal engine
    kBackendDense = 2,   // LAPACK dsytrf_rook / dsytrs_rook
};

// Status of the last call (info().status and every result).
enum LdltStatus : int32_t {
    kLdltOk = 0,
    kLdltSingular = 1,        // factorised; null pivots found and fixed, rank < dim; solves are allowed
    kLdltBadInput = -1,       // index out of range, NaN or infinite value, size beyond 32-bit engine indices
    kLdltOutOfMemory = -2,    // allocation failure in the engine or the layer, or the workspace ladder exhausted
    kLdltFailure = -3,        // any other engine failure
    kLdltNotReady = -4,       // factorise before analyse, solve without valid factors
    kLdltZeroPivot = -5,      // a zero pivot that neither pivoting nor null-pivot detection handled; no factors
};

// Controls, set by a personality or a caller; read at the next call.
struct LdltControls {
    int32_t backend = kBackendAuto;
    int32_t denseMaxDim = 100;       // kBackendAuto: dense up to this order
    int32_t ordering = kOrderAuto;   // read by analyse
    int32_t retryOtherOrdering = 0;  // a failed ordering is replaced once by the other of AMD / METIS
    // Ordering on the graph compressed by a matching (needs values at
    // analyse); 2: unless it splits the tree into many more fronts than
    // minimum degree alone.
    int32_t compressedOrdering = 0;
    double pivotThreshold = 0.01;    // relative threshold pivoting; 0 = no threshold pivoting (sparse only)
    int32_t detectNullPivots = 1;    // find and fix null pivots instead of failing on them
    double nullPivotTol = 0.0;       // > 0 relative to max|A|, < 0 absolute, 0 = kDefaultNullPivotTol relative
    double staticPivot = -1.0;       // < 0 off; 0 engine's choice; > 0 tiny pivots replaced by this (sparse only)
    int32_t staticPivotRelative = 0; // staticPivot > 0 is relative to max|A|
    int32_t scaling = 0;             // 0 none, 1 automatic scaling (sparse only)
    int32_t refineSteps = 0;         // the engine's own refinement steps inside each solve (sparse only)
    int32_t memoryLimitMb = 0;       // working memory cap of the engine in MB (0 = none); exceeding it is out of memory
    int32_t threads = 1;             // threads of one sparse factorisation or solve (one inside a parallel region)
    double parallelFrom = 2e6;       // predicted operations from which a factorisation, solve or front uses them
    int32_t raiseFailures = 1;       // failures go through the recovery point (see the top of this file)
};

constexpr double kDefaultNullPivotTol = 1e-14;

struct LdltInfo {
    int32_t status = kLdltOk;
    int32_t engineStatus = 0;        // engine status of the last call (numbering of the test hook), LAPACK info
    int32_t engineDetail = 0;
    int32_t backend = kBackendAuto;  // back end of the current analysis
    int32_t ordering = kOrderAuto;   // ordering kept by the last analysis
    int32_t dim = 0;
    int64_t nnz = 0;                 // entries as given (one triangle)
    int64_t negEig = 0;              // negative eigenvalues (pivots) of the last factorisation
    int64_t nullPivots = 0;          // null pivots found (and fixed) by the last factorisation
    int32_t rank = 0;                // dim - nullPivots; pivots eliminated when a zero pivot stopped the engine
    int64_t perturbed = 0;           // pivots replaced by static pivoting
    double predictedFlops = 0.0;     // operations predicted by the last analysis
    double trialFlops[2] = {0.0, 0.0};     // kOrderBest: AMD, nested dissection (-1 when that trial failed)
    int64_t predictedFactorEntries = 0;
    int64_t predictedStackEntries = 0;     // peak entries of the contribution blocks awaiting their parents (native)
    int64_t factorEntries = 0;       // entries in the factors after the last factorisation (the fill)
    int64_t predictedRealSpace = 0;  // engine's predicted real / integer factor space (entries)
    int64_t predictedIntSpace = 0;
    int64_t realSpaceUsed = 0;       // after the last factorisation
    int64_t intSpaceUsed = 0;
    int32_t threads = 1;             // threads the last factorisation was spread over
    int64_t analyses = 0;
    int64_t factorisations = 0;
};

// One triangle of a symmetric matrix in one of the storages the systems keep.
// Entries (i, j) and (j, i) name the same matrix entry; repeated entries are summed.
// Values passed with a pattern are always in its storage order (nnz entries).
struct LdltPattern {
    enum Kind : int32_t { kTriplets, kRows32, kRows64 };
    Kind kind = kTriplets;
    int64_t dim = 0;
    int64_t nnz = 0;
    int32_t base = 1;                       // 1-based or 0-based indices and row starts
    const int32_t* rowIndex = nullptr;      // kTriplets
    const int32_t* colIndex = nullptr;      // kTriplets, kRows32
    const int32_t* rowStart32 = nullptr;    // kRows32: dim + 1 starts
    const int64_t* rowStart64 = nullptr;    // kRows64: dim + 1 starts
    const int64_t* colIndex64 = nullptr;    // kRows64

    static LdltPattern triplets(int64_t dim, int64_t nnz, const int32_t* row, const int32_t* col, int32_t base = 1);
    static LdltPattern rows32(int64_t dim, const int32_t* rowStart, const int32_t* col, int32_t base = 1);
    static LdltPattern rows64(int64_t dim, const int64_t* rowStart, const int64_t* col, int32_t base = 1);
};

class DenseLdlt;
class NativeLdlt;

class SparseLdlt {
public:
    SparseLdlt();
    ~SparseLdlt();
    SparseLdlt(const SparseLdlt&) = delete;
    SparseLdlt& operator=(const SparseLdlt&) = delete;

    LdltControls controls;

    // Symbolic analysis of a new pattern (drops earlier factors). values are
    // optional: only a compressed ordering reads them.
    int analyse(TX_context* ctx, const LdltPattern& pattern, const double* values = nullptr);
    // Numerical factorisation on the analysed pattern; values are copied.
    int factorise(TX_context* ctx, const double* values);
    // Factorises only when the values differ from those of the valid factors.
    int factoriseIfChanged(TX_context* ctx, const double* values);
    // Solves in place for nrhs right-hand sides stored one after another (dim each).
    int solve(TX_context* ctx, double* rhs, int32_t nrhs = 1);
    // Frees the engine and the factors; a released or fresh object is a no-op.
    void release();
    // Frees the factors and the stored values but keeps the analysis: the
    // next factorise on this pattern needs no analysis.
    void releaseFactors();
    // For a caller that keeps the matrix anyway: the sparse engine then reads
    // the caller's arrays where they are instead of keeping copies beside
    // its own maps. pattern: the arrays of the pattern stay unchanged from
    // analyse until the next analyse or release. values: the values stay
    // unchanged from a factorise until the last solve on its factors (then
    // factoriseIfChanged cannot tell a change and always factorises). Read
    // at analyse; the dense back end keeps its copies, and so do the values
    // of a pattern lacking diagonals (the engine's added zeros need a place).
    // Kept through release.
    void readInPlace(bool pattern, bool values);

    LdltInfo info() const;
    bool analysed() const;
    // True when the current analysis is the one analyse would make again on
    // its pattern under the present controls: the pivoting controls are read
    // by factorise alone, so a switch to threshold pivoting after a zero
    // pivot needs no second analysis of the same pattern.
    bool analysisHolds() const;
    bool factorsValid() const;
    int32_t dim() const;
    // True when solve may run from several threads on these factors at once.
    bool concurrentSolves() const;
    // max |a_ij| of the factorised values.
    double maxAbsValue() const;

private:
    int finish(TX_context* ctx, int status);
    int analyseLocked(TX_context* ctx, const LdltPattern& pattern, const double* values);
    int sparseAnalysis(const double* analysisValues);
    int factoriseLocked(TX_context* ctx, const double* values);
    int loadValues(const double* values);
    const double* factorValues() const;
    void subtractProduct(const double* x, double* r) const;

    mutable std::shared_mutex mutex_;
    LdltInfo info_;
    int32_t dim_ = 0;
    int64_t givenNnz_ = 0;
    bool analysed_ = false;
    bool factorsValid_ = false;
    bool dense_ = false;
    LdltControls analysedWith_;     // the controls the current analysis read
    double maxAbs_ = 0.0;
    bool keepPattern_ = false;      // readInPlace settings
    bool keepValues_ = false;
    bool patternInPlace_ = false;   // this analysis reads callerPattern_ (arrays_ holds no irn/jcn)
    bool valuesInPlace_ = false;    // this analysis's factorisations read callerValues_
    int64_t entries_ = 0;           // given entries and the added diagonals
    LdltPattern callerPattern_;
    const double* callerValues_ = nullptr;  // the values of the current factors, read in place
    // 1-based entries (given ones, then a zero diagonal per row that had
    // none), the rows of those added diagonals, and the values.
    struct Arrays;
    std::unique_ptr<Arrays> arrays_;
    std::unique_ptr<DenseLdlt> denseFactor_;
    std::unique_ptr<NativeLdlt> nativeFactor_;
};

// For a record slot in the context: NULL until created; ldltFree releases and
// sets it back to NULL (a no-op on NULL).
SparseLdlt* ldltCreate();
void ldltFree(SparseLdlt** slot);

// Factorises once and reports the inertia: the convexity test's one-shot use.
// The object is temporary; info receives what factorise reported.
int ldltOneShotInertia(TX_context* ctx, const LdltPattern& pattern, const double* values,
                       const LdltControls& controls, LdltInfo* info);

// Threads of one factorisation of a context's systems: linsolver_numthreads
// when set, else the context's thread count.
int32_t ldltThreadsFor(const TX_context* ctx);

// Test hook: while on, every system that is not explicitly dense uses the
// sparse engine, the small ones included.
void ldltForceNativeEngine(bool on);

// Test hook: the next `count` engine calls of the given job (1 analyse,
// 2 factorise, 3 solve) do not run and report engineStatus instead. count 0 clears.
void ldltInjectEngineStatus(int32_t job, int32_t engineStatus, int32_t count);

}  // namespace ldlt
