// The sparse symmetric indefinite factorisation layer: one SparseLdlt object
// per linear system, backed by our multifrontal engine, the sequential MUMPS
// engine or a dense LAPACK LDL' (rook pivoting). It reports what the interior-point and
// active-set methods read after every call: inertia, null pivots, rank,
// perturbed pivots and predicted operations.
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
// Threads: one object never runs two calls at once (it locks itself). Every
// MUMPS call of the process is serialised by one mutex, because separate
// instances are not safe in separate threads with the library we link. The
// native engine shares nothing between objects: separate systems factorise in
// parallel. The dense and native back ends solve concurrently on one
// factorisation (solve takes a shared lock there), which is what parallel
// solves with one factor need.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/context.h"

namespace ldlt {

// Fill-reducing orderings of the analysis.
enum Ordering : int32_t {
    kOrderAuto = -1,   // the engine chooses among its own orderings
    kOrderBest = 0,    // AMD and nested dissection both analysed; fewer predicted flops kept (ties: nested dissection)
    kOrderAmd = 1,     // approximate minimum degree
    kOrderMetis = 2,   // METIS nested dissection, computed here and handed over as the pivot order
    kOrderScotch = 3,  // the engine's SCOTCH ordering
};

enum Backend : int32_t {
    kBackendAuto = 0,    // dense when dim <= controls.denseMaxDim, else sparse
    kBackendSparse = 1,  // the sparse engine of controls.sparseEngine (MUMPS by default)
    kBackendDense = 2,   // LAPACK dsytrf_rook / dsytrs_rook
    kBackendNative = 3,  // our multifrontal engine: no global state, systems factorise in parallel
    // The native engine on the pivot order that controls.ordering names: nested
    // dissection computed here, any other order (AMD, SCOTCH, automatic, the
    // best of two) taken from one MUMPS analysis (serialised process-wide) whose
    // instance is freed at once. Only sparseEngine takes this value.
    kBackendNativeOrdered = 4,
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
    int32_t sparseEngine = kBackendSparse;  // what kBackendSparse means: kBackendSparse (MUMPS), kBackendNative
                                            // or kBackendNativeOrdered
    int32_t ordering = kOrderAuto;   // read by analyse
    int32_t retryOtherOrdering = 0;  // a failed analysis is tried once more with the other of AMD / METIS
    int32_t compressedOrdering = 0;  // ordering on the graph compressed by a matching (needs values at analyse)
    double pivotThreshold = 0.01;    // relative threshold pivoting; 0 = no threshold pivoting (sparse only)
    int32_t detectNullPivots = 1;    // find and fix null pivots instead of failing on them
    double nullPivotTol = 0.0;       // > 0 relative to max|A|, < 0 absolute, 0 = kDefaultNullPivotTol relative
    double staticPivot = -1.0;       // < 0 off; 0 engine's choice; > 0 tiny pivots replaced by this (sparse only)
    int32_t staticPivotRelative = 0; // staticPivot > 0 is relative to max|A|
    int32_t scaling = 0;             // 0 none, 1 automatic scaling (sparse only)
    int32_t refineSteps = 0;         // the engine's own refinement steps inside each solve (sparse only)
    int32_t workspacePct = 0;        // starting extra workspace in percent (0 = engine default); grown by the ladder
    int32_t maxWorkspaceRetries = 20;
    int32_t memoryLimitMb = 0;       // working memory cap of the engine in MB (0 = none); exceeding it is out of memory
    int32_t raiseFailures = 1;       // failures go through the recovery point (see the top of this file)
};

constexpr double kDefaultNullPivotTol = 1e-14;

struct LdltInfo {
    int32_t status = kLdltOk;
    int32_t engineStatus = 0;        // MUMPS INFOG(1) or LAPACK info of the last engine call
    int32_t engineDetail = 0;        // MUMPS INFOG(2)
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
    int64_t factorEntries = 0;       // entries in the factors after the last factorisation (the fill)
    int64_t predictedRealSpace = 0;  // engine's predicted real / integer factor space (entries)
    int64_t predictedIntSpace = 0;
    int64_t realSpaceUsed = 0;       // after the last factorisation
    int64_t intSpaceUsed = 0;
    int32_t workspacePct = 0;        // extra workspace in force after the ladder
    int32_t workspaceRetries = 0;    // ladder steps since the object was created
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

class MumpsEngine;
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

    LdltInfo info() const;
    bool analysed() const;
    bool factorsValid() const;
    int32_t dim() const;
    // True when solve may run from several threads on these factors at once.
    bool concurrentSolves() const;
    // max |a_ij| of the factorised values.
    double maxAbsValue() const;

private:
    int finish(TX_context* ctx, int status);
    int analyseLocked(TX_context* ctx, const LdltPattern& pattern, const double* values);
    int engineAnalysis(int32_t n, double* analysisValues);  // MUMPS analysis by controls.ordering into engine_
    int factoriseLocked(TX_context* ctx, const double* values);
    int loadValues(const double* values);

    mutable std::shared_mutex mutex_;
    LdltInfo info_;
    int32_t dim_ = 0;
    int64_t givenNnz_ = 0;
    bool analysed_ = false;
    bool factorsValid_ = false;
    bool dense_ = false;
    bool native_ = false;
    double maxAbs_ = 0.0;
    std::vector<int32_t> irn_, jcn_;  // 1-based, given entries then one zero diagonal per row that had none
    std::vector<double> values_;
    std::unique_ptr<MumpsEngine> engine_;
    std::unique_ptr<DenseLdlt> denseFactor_;
    std::unique_ptr<NativeLdlt> nativeFactor_;

public:
    // Called before each workspace retry with the retry count so far (all
    // factorisations since creation) and the controls it may change. It runs
    // inside factorise and must not call back into this object.
    void (*workspaceRetryHook)(void* user, int32_t retries, LdltControls& controls) = nullptr;
    void* workspaceRetryUser = nullptr;
};

// For a record slot in the context: NULL until created; ldltFree releases and
// sets it back to NULL (a no-op on NULL).
SparseLdlt* ldltCreate();
void ldltFree(SparseLdlt** slot);

// Factorises once and reports the inertia: the convexity test's one-shot use.
// The object is temporary; info receives what factorise reported.
int ldltOneShotInertia(TX_context* ctx, const LdltPattern& pattern, const double* values,
                       const LdltControls& controls, LdltInfo* info);

// The sparse engine for a context's systems: every sub-solve (a context whose
// top context is another one) uses the native engine on its own nested
// dissection, so that its systems factorise in parallel without any
// process-wide lock; the top context uses the native engine on the ordering
// its solver asks for. The choice never depends on the thread count, so
// results are the same at every thread count.
int32_t sparseEngineFor(const TX_context* ctx);

// Test hook: while on, every system of every context that is not explicitly
// dense uses the native engine, the small ones included.
void ldltForceNativeEngine(bool on);

// Test hook: the next `count` engine calls of the given job (1 analyse,
// 2 factorise, 3 solve) do not run and report engineStatus instead. count 0 clears.
void ldltInjectEngineStatus(int32_t job, int32_t engineStatus, int32_t count);

}  // namespace ldlt
