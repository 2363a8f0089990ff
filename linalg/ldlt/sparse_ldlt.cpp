/*
 * Runs one symmetric sparse system through analyse, factorise and solve, on either a dense or a
 * sparse back end. The analysis turns the caller's pattern into 1-based triplets with a full
 * diagonal, then fixes the back end and pivot order; each factorisation checks new values and runs
 * on that analysis, and solves only read the result. analysed_ and factorsValid_ enforce this
 * order: a step taken too early returns kLdltNotReady. Public methods lock mutex_, exclusively to
 * change state and shared to read or solve, and the Locked methods expect it held. Memory
 * exceptions become status codes here, and controls.raiseFailures decides whether a failure also
 * abandons the call.
 */
#include "linalg/ldlt/sparse_ldlt.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "core/guard.h"
#include "core/memory.h"
#include "linalg/ldlt/backends.h"

namespace ldlt {

// Only the pointers are stored, so the caller's arrays must live as long as the pattern is used.
// After readInPlace with a pattern, that lasts through the solves, whose refinement reads them
// again.
LdltPattern LdltPattern::triplets(int64_t dim, int64_t nnz, const int32_t* row, const int32_t* col, int32_t base) {
    LdltPattern p;
    p.kind = kTriplets;
    p.dim = dim;
    p.nnz = nnz;
    p.base = base;
    p.rowIndex = row;
    p.colIndex = col;
    return p;
}

LdltPattern LdltPattern::rows32(int64_t dim, const int32_t* rowStart, const int32_t* col, int32_t base) {
    LdltPattern p;
    p.kind = kRows32;
    p.dim = dim;
    p.base = base;
    p.rowStart32 = rowStart;
    p.colIndex = col;
    // The last row start gives the entry count: base 1 with starts 1, 3, 4, 6 for three rows gives
    // 6 - 1 = 5. A null array or an order out of range gives -1, which normalisePattern rejects.
    p.nnz = (rowStart && dim >= 0 && dim <= std::numeric_limits<int32_t>::max()) ? static_cast<int64_t>(rowStart[dim]) - base : -1;
    return p;
}

LdltPattern LdltPattern::rows64(int64_t dim, const int64_t* rowStart, const int64_t* col, int32_t base) {
    LdltPattern p;
    p.kind = kRows64;
    p.dim = dim;
    p.base = base;
    p.rowStart64 = rowStart;
    p.colIndex64 = col;
    // The entry count may need 64 bits, but the order may not, because the triplets built from
    // this store their indices as int32_t.
    p.nnz = (rowStart && dim >= 0 && dim <= std::numeric_limits<int32_t>::max()) ? rowStart[dim] - base : -1;
    return p;
}

struct SparseLdlt::Arrays {
    Vec<int32_t> irn, jcn;
    Vec<int32_t> addedRows;  // 0-based, while the pattern is read in place
    Vec<double> values;
    // Minimum degree's order of the last pattern weighed against a matched
    // one, and its front count: the pattern stays from one barrier
    // iteration to the next, the matched order (by values) does not.
    Vec<int32_t> plainPerm;
    // Hash of the pattern that plainPerm and plainFronts belong to; it means something only while
    // plainFronts is not negative.
    uint64_t plainKey = 0;
    // Negative means that no usable order and count are held.
    int32_t plainFronts = -1;
};

namespace {

// A matched order with more than this many times minimum degree's fronts
// gives way to minimum degree (compressedOrdering 2).
constexpr int32_t kSplitFronts = 2;

// Copies the pattern into 1-based triplets; false when it is malformed.
bool normalisePattern(const LdltPattern& p, Vec<int32_t>& irn, Vec<int32_t>& jcn) {
    // An order within int32_t keeps the 1-based indices, which reach n, within int32_t too.
    if (p.dim < 0 || p.dim > std::numeric_limits<int32_t>::max() || p.nnz < 0) return false;
    if (p.base != 0 && p.base != 1) return false;
    const int64_t n = p.dim;
    const size_t nnz = static_cast<size_t>(p.nnz);
    auto inRange = [&](int64_t idx) { return idx >= p.base && idx < n + p.base; };
    const bool rows = p.kind != LdltPattern::kTriplets;
    if (rows) {
        // Row starts are checked before anything is sized by them: they must
        // begin at the base, never decrease and end at nnz.
        if ((p.kind == LdltPattern::kRows32 && !p.rowStart32) || (p.kind == LdltPattern::kRows64 && !p.rowStart64))
            return false;
        int64_t previous = p.base;
        for (int64_t r = 0; r <= n; ++r) {
            const int64_t s = p.kind == LdltPattern::kRows32 ? static_cast<int64_t>(p.rowStart32[r]) : p.rowStart64[r];
            if ((r == 0 && s != p.base) || s < previous || s - p.base > p.nnz) return false;
            previous = s;
        }
        if (previous - p.base != p.nnz) return false;
    }
    irn.resize(nnz);
    jcn.resize(nnz);
    // Base 0 shifts indices up by one, base 1 leaves them as they are.
    const int32_t shift = 1 - p.base;
    if (p.kind == LdltPattern::kTriplets) {
        if (nnz > 0 && (!p.rowIndex || !p.colIndex)) return false;
        for (size_t k = 0; k < nnz; ++k) {
            if (!inRange(p.rowIndex[k]) || !inRange(p.colIndex[k])) return false;
            irn[k] = p.rowIndex[k] + shift;
            jcn[k] = p.colIndex[k] + shift;
        }
        return true;
    }
    auto start = [&](int64_t r) -> int64_t {
        return p.kind == LdltPattern::kRows32 ? static_cast<int64_t>(p.rowStart32[r]) : p.rowStart64[r];
    };
    // A null column array is accepted only when there are no entries to read.
    if (nnz > 0 && !(p.kind == LdltPattern::kRows32 ? static_cast<const void*>(p.colIndex)
                                                    : static_cast<const void*>(p.colIndex64)))
        return false;
    for (int64_t r = 0; r < n; ++r) {
        const int64_t b = start(r) - p.base, e = start(r + 1) - p.base;
        for (int64_t k = b; k < e; ++k) {
            // Widened to 64 bits so that the range check comes before the narrowing below; a large
            // 64-bit column would otherwise wrap into a valid-looking index.
            const int64_t c = p.kind == LdltPattern::kRows32 ? p.colIndex[k] : p.colIndex64[k];
            if (!inRange(c)) return false;
            irn[static_cast<size_t>(k)] = static_cast<int32_t>(r + 1);
            jcn[static_cast<size_t>(k)] = static_cast<int32_t>(c + shift);
        }
    }
    return true;
}

// A zero pivot is negative but is an answer about the matrix, so it goes back to the caller and
// never abandons the call.
bool isFailure(int status) { return status < 0 && status != kLdltZeroPivot; }

std::atomic<bool> gForceNative{false};

// Test hook state.
std::mutex gInjectionMutex;
// The next `count` calls of kind `job` report `status`; the callers below use job 1 for the
// analysis, 2 for the factorisation and 3 for the solve.
struct Injection {
    int32_t job = 0;
    int32_t status = 0;
    int32_t count = 0;
} gInjection;
std::atomic<bool> gInjectionArmed{false};  // read without the mutex on every call

// An injected memory failure throws the same exception as a real one, so tests run the same
// recovery path as an exhausted heap.
template <class T>
std::unique_ptr<T> makeTracked() {
    if (memoryInjectedFailure()) throw std::bad_alloc();
    return std::make_unique<T>();
}

}  // namespace

// Anonymous pages arrive filled with zeros. mmap signals failure with MAP_FAILED, which is not
// null, hence the explicit test and the exception that operator new would throw.
void* mapBlock(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

// `bytes` must be the size given to mapBlock; a smaller one would leave the remaining pages
// mapped.
void unmapBlock(void* p, size_t bytes) noexcept { munmap(p, bytes); }

// Folds engine codes into the few statuses callers act on. Zero and positive codes all become
// success, and a negative code not listed becomes the general failure: -7 gives out of memory, -10
// a zero pivot, -99 kLdltFailure.
int statusFromEngine(int st) {
    if (st >= 0) return kLdltOk;
    switch (st) {
        case -5:   // real workspace allocation
        case -7:   // integer workspace allocation
        case -13:  // allocation failure
        case -19:  // working memory cap too small
            return kLdltOutOfMemory;
        case -6:   // structurally singular
        case -10:  // numerically singular
            return kLdltZeroPivot;
        case -2:   // nnz out of range
        case -4:   // bad pivot order
        case -16:  // n out of range
            return kLdltBadInput;
        default:
            return kLdltFailure;
    }
}

// A new injection replaces the previous one, and a count of zero or less disarms the hook.
void ldltInjectEngineStatus(int32_t job, int32_t engineStatus, int32_t count) {
    std::lock_guard<std::mutex> hold(gInjectionMutex);
    gInjection = {job, engineStatus, count > 0 ? count : 0};
    gInjectionArmed.store(gInjection.count > 0, std::memory_order_relaxed);
}

bool takeInjectedStatus(int32_t job, int32_t& engineStatus) {
    // The usual call leaves here without touching the mutex. The count is tested again under the
    // lock, since another thread may have used up the last injection in between.
    if (!gInjectionArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> hold(gInjectionMutex);
    // A call of another kind leaves the count alone, so an injection for solves survives the
    // analysis and factorisation before it.
    if (gInjection.count <= 0 || gInjection.job != job) return false;
    if (--gInjection.count == 0) gInjectionArmed.store(false, std::memory_order_relaxed);
    engineStatus = gInjection.status;
    return true;
}

// A negative tolerance is an absolute threshold, a positive one is relative to the largest entry,
// and zero takes the default, also relative. With maxAbs 1000, -1e-10 gives 1e-10 while 1e-12
// gives 1e-9.
double nullPivotThreshold(const LdltControls& c, double maxAbs) {
    if (c.nullPivotTol < 0) return -c.nullPivotTol;
    return (c.nullPivotTol > 0 ? c.nullPivotTol : kDefaultNullPivotTol) * maxAbs;
}

// A positive option wins over the context's own count, and the result is at least 1, even without
// a context.
int32_t ldltThreadsFor(const TX_context* ctx) {
    if (!ctx) return 1;
    const int32_t t = ctx->options.linsolver_numthreads > 0 ? ctx->options.linsolver_numthreads : ctx->threadCount;
    return t > 1 ? t : 1;
}

void ldltForceNativeEngine(bool on) { gForceNative.store(on, std::memory_order_relaxed); }

SparseLdlt::SparseLdlt() = default;
SparseLdlt::~SparseLdlt() = default;

namespace {

// The back end an analysis under these controls takes for order n. The test
// hook reaches the small systems too, so that small problems run the sparse engine.
bool denseFor(const LdltControls& c, int32_t n) {
    const bool forced = gForceNative.load(std::memory_order_relaxed);
    // An empty system always goes dense, so the sparse engine never sees n = 0. The hook changes
    // only the automatic choice; an explicit request for the dense back end still holds.
    return c.backend == kBackendDense || n == 0 || (c.backend == kBackendAuto && n <= c.denseMaxDim && !forced);
}

}  // namespace

// The status is stored before the call may be abandoned, so info() can still report the failure.
// Called with mutex_ held exclusively.
int SparseLdlt::finish(TX_context* ctx, int status) {
    info_.status = status;
    if (isFailure(status) && controls.raiseFailures && ctx) {
        if (status == kLdltOutOfMemory) reportOutOfMemory(ctx);
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    }
    return status;
}

// Checks every value before storing any, so a NaN or an infinity leaves the previous values and
// maxAbs_ as they were.
int SparseLdlt::loadValues(const double* values) {
    const size_t given = static_cast<size_t>(givenNnz_);
    if (given > 0 && !values) return kLdltBadInput;
    double maxAbs = 0.0;
    for (size_t k = 0; k < given; ++k) {
        const double x = values[k];
        if (!std::isfinite(x)) return kLdltBadInput;
        maxAbs = std::fmax(maxAbs, std::fabs(x));
    }
    if (valuesInPlace_) {
        // Only the pointer is kept: the array must stay alive and unchanged until the last solve
        // on these factors, because the refinement reads it.
        callerValues_ = values;
    } else {
        Vec<double>& v = arrays_->values;
        // Zeros beyond the caller's values belong to the diagonals added by the analysis. With 5
        // given values and 7 entries, positions 5 and 6 stay zero.
        v.assign(static_cast<size_t>(entries_), 0.0);
        if (given > 0) std::copy(values, values + given, v.begin());
    }
    maxAbs_ = maxAbs;
    return kLdltOk;
}

const double* SparseLdlt::factorValues() const { return valuesInPlace_ ? callerValues_ : arrays_->values.data(); }

// The refinement's residual, entry for entry in the order the engine's own
// loop over the copies had, so that reading in place changes no bits.
void SparseLdlt::subtractProduct(const double* x, double* r) const {
    const double* v = factorValues();
    const auto entry = [&](size_t q, size_t i, size_t j) {
        // One triangle entry stands for both halves of the symmetric matrix, so an off-diagonal is
        // applied twice and a diagonal once. For value 2 at (0,1) and x = (1, 3), r[0] loses 6 and
        // r[1] loses 2. Repeated entries simply add up.
        r[i] -= v[q] * x[j];
        if (i != j) r[j] -= v[q] * x[i];
    };
    const auto at = [](int64_t index) { return static_cast<size_t>(index); };
    if (!patternInPlace_) {
        const Vec<int32_t>& irn = arrays_->irn;
        const Vec<int32_t>& jcn = arrays_->jcn;
        for (size_t q = 0; q < static_cast<size_t>(entries_); ++q) entry(q, at(irn[q] - 1), at(jcn[q] - 1));
        return;
    }
    const LdltPattern& p = callerPattern_;
    const int64_t base = p.base;
    if (p.kind == LdltPattern::kTriplets) {
        for (int64_t q = 0; q < p.nnz; ++q) entry(at(q), at(p.rowIndex[q] - base), at(p.colIndex[q] - base));
    } else {
        const bool narrow = p.kind == LdltPattern::kRows32;
        for (int64_t row = 0; row < p.dim; ++row) {
            const int64_t b = (narrow ? p.rowStart32[row] : p.rowStart64[row]) - base;
            const int64_t e = (narrow ? p.rowStart32[row + 1] : p.rowStart64[row + 1]) - base;
            for (int64_t q = b; q < e; ++q)
                entry(at(q), at(row), at((narrow ? p.colIndex[q] : p.colIndex64[q]) - base));
        }
    }
    // The added diagonals come last, as they do in the engine's entries.
    const Vec<int32_t>& added = arrays_->addedRows;
    // The t-th added diagonal has its value at givenNnz_ + t. This cannot run past a caller's
    // array, since values are read in place only when no diagonal was added.
    for (size_t t = 0; t < added.size(); ++t)
        entry(at(givenNnz_) + t, at(added[t]), at(added[t]));
}

// Takes effect at the next analysis, which decides what is really read in place; the current
// factors keep their present arrangement.
void SparseLdlt::readInPlace(bool pattern, bool values) {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    keepPattern_ = pattern;
    keepValues_ = values;
}

int SparseLdlt::analyse(TX_context* ctx, const LdltPattern& pattern, const double* values) {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    int status;
    try {
        status = analyseLocked(ctx, pattern, values);
    } catch (const std::bad_alloc&) {
        status = kLdltOutOfMemory;
    } catch (const std::length_error&) {
        // A size beyond what a vector can hold throws length_error and is treated as a lack of
        // memory.
        status = kLdltOutOfMemory;
    }
    // sparseAnalysis may fail after creating the native engine, so a half-built one is dropped
    // here.
    if (status < 0) {
        analysed_ = false;
        nativeFactor_.reset();
    }
    if (status >= 0) ++info_.analyses;
    return finish(ctx, status);
}

int SparseLdlt::analyseLocked(TX_context*, const LdltPattern& pattern, const double* values) {
    // State is cleared before anything can fail, so an early return leaves a system that refuses
    // to factorise or solve.
    analysed_ = false;
    factorsValid_ = false;
    patternInPlace_ = false;
    valuesInPlace_ = false;
    callerValues_ = nullptr;
    // The two call counters run over the object's whole life and are carried across the reset of
    // info_.
    const int64_t analyses = info_.analyses, factorisations = info_.factorisations;
    info_ = LdltInfo{};
    info_.analyses = analyses;
    info_.factorisations = factorisations;
    denseFactor_.reset();
    nativeFactor_.reset();
    // Kept from one analysis to the next, so that the stored minimum degree order in it can be
    // used again.
    if (!arrays_) arrays_ = makeTracked<Arrays>();
    Vec<int32_t>& irn = arrays_->irn;
    Vec<int32_t>& jcn = arrays_->jcn;

    Vec<int32_t>& added = arrays_->addedRows;
    added.clear();
    if (!normalisePattern(pattern, irn, jcn)) return kLdltBadInput;
    const int32_t n = static_cast<int32_t>(pattern.dim);
    dim_ = n;
    givenNnz_ = pattern.nnz;
    // Every row gets a stored diagonal, so that no variable is absent from the
    // engine's graph; the added entries carry zeros.
    {
        // For n = 3 with only diagonals 1 and 3 present, this appends the triplet (2, 2) and
        // records the 0-based row 1 in `added`.
        Vec<char> hasDiagonal(static_cast<size_t>(n), 0);
        for (size_t k = 0; k < irn.size(); ++k)
            if (irn[k] == jcn[k]) hasDiagonal[static_cast<size_t>(irn[k] - 1)] = 1;
        for (int32_t i = 0; i < n; ++i) {
            if (hasDiagonal[static_cast<size_t>(i)]) continue;
            irn.push_back(i + 1);
            jcn.push_back(i + 1);
            added.push_back(i);
        }
    }
    entries_ = static_cast<int64_t>(irn.size());
    info_.dim = n;
    info_.nnz = givenNnz_;
    // Copy of the controls that analysisHolds later compares with the current ones.
    analysedWith_ = controls;
    dense_ = denseFor(controls, n);
    // The dense path returns before the in-place switches below, so it always works from its own
    // copies of the pattern and values.
    if (dense_) {
        info_.backend = kBackendDense;
        info_.ordering = kOrderAuto;
        // The product starts in double, as n cubed would overflow 32 bits from n = 1291. For n =
        // 300 the predictions are 9e6 operations and 45150 entries.
        info_.predictedFlops = static_cast<double>(n) * n * n / 3.0;
        info_.predictedFactorEntries = static_cast<int64_t>(n) * (n + 1) / 2;
        analysed_ = true;
        return kLdltOk;
    }
    info_.backend = kBackendSparse;
    // A failed analysis is tried once more when the controls retry.
    int failed = kLdltOk;
    // Only injected statuses fail in this loop. With the retry on, a count of 1 is used up by the
    // first attempt and the second succeeds, while a count of 2 fails the analysis.
    for (int attempt = 0; attempt < (controls.retryOtherOrdering ? 2 : 1); ++attempt) {
        int32_t injected = 0;
        if (!takeInjectedStatus(1, injected) || injected >= 0) {
            failed = kLdltOk;
            break;
        }
        info_.engineStatus = injected;
        failed = statusFromEngine(injected);
        // Another attempt would need the same memory, so this failure is final.
        if (failed == kLdltOutOfMemory) break;
    }
    if (failed != kLdltOk) return failed;
    const double* analysisValues = nullptr;
    if (values && controls.compressedOrdering) {
        const int st = loadValues(values);
        if (st != kLdltOk) return st;
        // valuesInPlace_ is still false at this point, so loadValues has made a copy and this
        // pointer is good, with zeros for the added diagonals.
        analysisValues = arrays_->values.data();
    }
    const int st = sparseAnalysis(analysisValues);
    if (st < 0) return st;
    // The engine keeps its own maps of the entries: what the caller keeps
    // need not be copied beside them.
    if (keepPattern_) {
        // Copies the pattern's pointers, not its arrays. Swapping with an empty vector then gives
        // the memory back, which clear() would not do.
        callerPattern_ = pattern;
        patternInPlace_ = true;
        Vec<int32_t>().swap(irn);
        Vec<int32_t>().swap(jcn);
    } else {
        // irn and jcn already contain the added diagonals when they are kept, so the separate list
        // is not needed.
        Vec<int32_t>().swap(added);
    }
    // The engine reads entries_ values from one array, so the caller's array will do only when no
    // diagonal had to be added.
    valuesInPlace_ = keepValues_ && entries_ == givenNnz_;
    if (valuesInPlace_) Vec<double>().swap(arrays_->values);
    analysed_ = true;
    return kLdltOk;
}

// The pivot order the controls ask for, then the engine's symbolic analysis
// on it. "Best" analyses both candidates and keeps minimum degree only when
// it predicts strictly fewer operations.
int SparseLdlt::sparseAnalysis(const double* analysisValues) {
    const Vec<int32_t>& irn = arrays_->irn;
    const Vec<int32_t>& jcn = arrays_->jcn;
    const int32_t n = dim_;
    const int64_t nnz = static_cast<int64_t>(irn.size());
    Graph g;
    int st = buildGraph(n, nnz, irn.data(), jcn.data(), g);
    if (st != kLdltOk) return st;
    // One ordering, with METIS replaced by minimum degree when it fails and
    // the controls allow the other ordering.
    auto order = [&](int32_t ordering, Vec<int32_t>& permIn, int32_t& kept) -> int {
        // `kept` tells the caller which ordering was really used, after the automatic choice and
        // any fallback.
        if (ordering == kOrderAuto) ordering = automaticOrdering(g);
        kept = ordering;
        if (ordering == kOrderMetis) {
            const int rc = metisOrder(g, permIn);
            // Running out of memory is returned at once; only other METIS failures go on to the
            // orderings below.
            if (rc == kLdltOk || rc == kLdltOutOfMemory || !controls.retryOtherOrdering) return rc;
            kept = kOrderAmd;
        }
        if (analysisValues) return matchedOrder(g, nnz, irn.data(), jcn.data(), analysisValues, permIn);
        return amdOrder(g, permIn);
    };
    if (controls.ordering != kOrderBest) {
        Vec<int32_t> permIn;
        int32_t kept = kOrderAmd;
        st = order(controls.ordering, permIn, kept);
        if (st != kLdltOk) return st;
        // True when the order came from matchedOrder; METIS orders ignore the values, so they
        // carry no pairs.
        bool paired = analysisValues && kept != kOrderMetis;
        if (paired && controls.compressedOrdering == 2) {
            // Where minimum degree already keeps each pair close, the matched
            // order only splits its tree into a front per pair (chained
            // constraints: eight times the fronts for a third of the fill),
            // and the fronts' records then outweigh the factors they save.
            // The fronts are counted before any is built.
            // Any order is a valid one, so a key shared by two patterns
            // costs fill at worst.
            uint64_t key = 1469598103934665603ull ^ static_cast<uint64_t>(n);
            // Packs each entry into one 64-bit word before mixing, so (2, 3) and (3, 2) differ.
            // The order of the entries counts too: the same pattern listed differently gets a new
            // key.
            for (size_t k = 0; k < irn.size(); ++k)
                key = (key ^ (static_cast<uint64_t>(irn[k]) << 32 ^ static_cast<uint32_t>(jcn[k]))) * 1099511628211ull;
            Arrays& a = *arrays_;
            // The trial counts go to a throwaway engine and a copy of the info, leaving info_ for
            // the analysis that is kept.
            NativeLdlt counter;
            LdltInfo scratch = info_;
            // The size test ensures that even when two keys collide, the stored order has exactly
            // n positions.
            if (a.plainFronts < 0 || a.plainKey != key || a.plainPerm.size() != static_cast<size_t>(n)) {
                // Marked unusable before plainPerm is overwritten, so an exception in between
                // cannot leave an old count beside a new order.
                a.plainFronts = -1;
                st = amdOrder(g, a.plainPerm);
                if (st == kLdltOk) st = counter.analyse(n, irn, jcn, a.plainPerm, scratch, false, &a.plainFronts);
                if (st != kLdltOk) {
                    a.plainFronts = -1;
                    return st;
                }
                a.plainKey = key;
            }
            int32_t matchedFronts = 0;
            st = counter.analyse(n, irn, jcn, permIn, scratch, true, &matchedFronts);
            if (st != kLdltOk) return st;
            // With 40 fronts from minimum degree, a matched order with 80 is kept and one with 81
            // gives way.
            if (matchedFronts > kSplitFronts * a.plainFronts) {
                // Copied rather than moved, since the stored order serves later analyses.
                permIn = a.plainPerm;
                paired = false;
            }
        }
        // The `order` lambda refers to g, so it must not be called after this point.
        g = Graph{};  // the symbolic analysis needs the memory more
        nativeFactor_ = makeTracked<NativeLdlt>();
        st = nativeFactor_->analyse(n, irn, jcn, permIn, info_, paired);
        if (st != kLdltOk) return st;
        info_.ordering = kept;
        return kLdltOk;
    }
    Vec<int32_t> amdPerm, ndPerm;
    int32_t keptAmd = kOrderAmd, keptNd = kOrderMetis;
    const int amdStatus = order(kOrderAmd, amdPerm, keptAmd);
    // Lack of memory ends the trial, whereas another failure only drops that candidate.
    if (amdStatus == kLdltOutOfMemory) return amdStatus;
    const int ndStatus = order(kOrderMetis, ndPerm, keptNd);
    if (ndStatus == kLdltOutOfMemory) return ndStatus;
    // Each candidate writes its predictions to its own copy, and the winner's copy becomes info_.
    LdltInfo amdInfo = info_, ndInfo = info_;
    std::unique_ptr<NativeLdlt> amd, nd;
    if (amdStatus == kLdltOk) {
        amd = makeTracked<NativeLdlt>();
        st = amd->analyse(n, irn, jcn, amdPerm, amdInfo, analysisValues != nullptr);
        if (st != kLdltOk) return st;
    }
    if (ndStatus == kLdltOk) {
        nd = makeTracked<NativeLdlt>();
        st = nd->analyse(n, irn, jcn, ndPerm, ndInfo);
        if (st != kLdltOk) return st;
    }
    if (!amd && !nd) return ndStatus;
    // A tie keeps the METIS candidate; a candidate without a rival wins whatever it predicts.
    const bool keepAmd = amd && (!nd || amdInfo.predictedFlops < ndInfo.predictedFlops);
    info_ = keepAmd ? amdInfo : ndInfo;
    info_.ordering = keepAmd ? kOrderAmd : kOrderMetis;
    // A prediction of -1 marks a candidate that could not be ordered.
    info_.trialFlops[0] = amd ? amdInfo.predictedFlops : -1.0;
    info_.trialFlops[1] = nd ? ndInfo.predictedFlops : -1.0;
    // Both analyses exist up to here, so the trial's peak memory includes the two together; the
    // loser is freed on return.
    nativeFactor_ = std::move(keepAmd ? amd : nd);
    return kLdltOk;
}

int SparseLdlt::factorise(TX_context* ctx, const double* values) {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    int status;
    try {
        status = factoriseLocked(ctx, values);
    } catch (const std::bad_alloc&) {
        status = kLdltOutOfMemory;
    } catch (const std::length_error&) {
        status = kLdltOutOfMemory;
    }
    if (status != kLdltOk && status != kLdltSingular) factorsValid_ = false;
    return finish(ctx, status);
}

int SparseLdlt::factoriseLocked(TX_context*, const double* values) {
    // Old factors and their inertia are dropped first, so a call that fails early cannot leave
    // results from earlier values.
    factorsValid_ = false;
    info_.negEig = 0;
    info_.nullPivots = 0;
    info_.rank = 0;
    info_.perturbed = 0;
    info_.engineStatus = 0;
    info_.engineDetail = 0;
    info_.threads = 1;
    if (!analysed_) return kLdltNotReady;
    int status = loadValues(values);
    if (status != kLdltOk) return status;
    // Counted once the values are accepted, so a factorisation that then fails still counts, but
    // rejected values do not.
    ++info_.factorisations;
    int32_t injected = 0;
    if (takeInjectedStatus(2, injected) && injected < 0) {
        info_.engineStatus = injected;
        status = statusFromEngine(injected);
    } else if (dense_) {
        // Created on first use, and again after releaseFactors; the sparse engine already exists
        // from the analysis.
        if (!denseFactor_) denseFactor_ = makeTracked<DenseLdlt>();
        status = denseFactor_->factorise(dim_, arrays_->irn, arrays_->jcn, arrays_->values, controls, maxAbs_, info_);
    } else {
        status = nativeFactor_->factorise(factorValues(), controls, maxAbs_, info_);
    }
    // A singular outcome still leaves factors that solves may use.
    factorsValid_ = status == kLdltOk || status == kLdltSingular;
    return status;
}

// Skips the work when the values match those of the valid factors bit for bit, returning the
// earlier status, which may be kLdltSingular. Even 0.0 against -0.0 counts as a change.
int SparseLdlt::factoriseIfChanged(TX_context* ctx, const double* values) {
    {
        std::shared_lock<std::shared_mutex> hold(mutex_);
        const size_t given = static_cast<size_t>(givenNnz_);
        // Values read in place are always factorised again: the caller may have changed the same
        // array, and no earlier copy exists to compare with.
        if (factorsValid_ && !valuesInPlace_ &&
            (given == 0 || (values && std::memcmp(values, arrays_->values.data(), given * sizeof(double)) == 0)))
            return info_.status;
    }
    // The shared lock is released by the block above, because factorise takes the same mutex
    // exclusively and would otherwise deadlock.
    return factorise(ctx, values);
}

int SparseLdlt::solve(TX_context* ctx, double* rhs, int32_t nrhs) {
    // Factors are only read: solves share them.
    std::shared_lock<std::shared_mutex> hold(mutex_);
    int status = kLdltOk;
    int32_t injected = 0;
    try {
        // Missing factors are reported before bad arguments, and an empty solve succeeds without
        // using up an injected status. An injected zero pivot becomes the general failure, as a
        // solve does no pivoting.
        if (!factorsValid_) status = kLdltNotReady;
        else if (nrhs < 0 || (nrhs > 0 && dim_ > 0 && !rhs)) status = kLdltBadInput;
        else if (nrhs == 0 || dim_ == 0) status = kLdltOk;
        else if (takeInjectedStatus(3, injected) && injected < 0)
            status = statusFromEngine(injected) == kLdltOutOfMemory ? kLdltOutOfMemory : kLdltFailure;
        else if (dense_) status = denseFactor_->solve(rhs, nrhs);
        else
            status = nativeFactor_->solve(rhs, nrhs, controls,
                                          [this](const double* x, double* r) { subtractProduct(x, r); });
    } catch (const std::bad_alloc&) {
        status = kLdltOutOfMemory;
    } catch (const std::length_error&) {
        status = kLdltOutOfMemory;
    }
    // The status is not kept: other threads may be solving on the same factors.
    if (isFailure(status) && controls.raiseFailures && ctx) {
        // The lock is dropped first, so that none is held while the failure is reported and the
        // call abandoned.
        hold.unlock();
        if (status == kLdltOutOfMemory) reportOutOfMemory(ctx);
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    }
    return status;
}

// Frees the numbers but keeps the analysis, so factorise can follow directly with new values;
// solves return kLdltNotReady until then.
void SparseLdlt::releaseFactors() {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    factorsValid_ = false;
    denseFactor_.reset();
    if (nativeFactor_) nativeFactor_->releaseNumbers();
    if (arrays_) Vec<double>().swap(arrays_->values);
    callerValues_ = nullptr;
}

// Drops everything, including the stored minimum degree order, so a new analysis must come first.
// The controls and the readInPlace choices stay.
void SparseLdlt::release() {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    denseFactor_.reset();
    nativeFactor_.reset();
    arrays_.reset();
    analysed_ = false;
    factorsValid_ = false;
    patternInPlace_ = false;
    valuesInPlace_ = false;
    callerPattern_ = LdltPattern{};
    callerValues_ = nullptr;
    entries_ = 0;
    dense_ = false;
    dim_ = 0;
    givenNnz_ = 0;
    maxAbs_ = 0.0;
    info_ = LdltInfo{};
}

// Returns a copy, so the caller can read it after another thread starts a new factorisation.
LdltInfo SparseLdlt::info() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return info_;
}

bool SparseLdlt::analysed() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return analysed_;
}

// Tells whether the analysis still suits the current controls. The pattern is not compared, so the
// caller must know that it is unchanged. Lowering denseMaxDim from 200 to 100 for n = 150 under
// the automatic choice asks for a new analysis; a new pivot tolerance alone does not.
bool SparseLdlt::analysisHolds() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    if (!analysed_) return false;
    const LdltControls& a = analysedWith_;
    // A compressed ordering reads the values it was given, which change.
    return denseFor(controls, dim_) == dense_ && controls.ordering == a.ordering &&
           controls.retryOtherOrdering == a.retryOtherOrdering && controls.compressedOrdering == 0 &&
           a.compressedOrdering == 0;
}

bool SparseLdlt::factorsValid() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return factorsValid_;
}

int32_t SparseLdlt::dim() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return dim_;
}

// Solves take the lock shared, so valid factors are all that several threads need to solve at
// once.
bool SparseLdlt::concurrentSolves() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return factorsValid_;
}

double SparseLdlt::maxAbsValue() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return maxAbs_;
}

SparseLdlt* ldltCreate() { return new SparseLdlt(); }

// Takes the address of the pointer and clears it, so freeing the same slot twice does nothing the
// second time.
void ldltFree(SparseLdlt** slot) {
    if (!slot || !*slot) return;
    delete *slot;
    *slot = nullptr;
}

// Analyses and factorises in a temporary system whose factors are freed on return. A failed
// analysis skips the factorisation, and `info`, which may be null, is filled for failed statuses
// too.
int ldltOneShotInertia(TX_context* ctx, const LdltPattern& pattern, const double* values, const LdltControls& controls,
                       LdltInfo* info) {
    SparseLdlt once;
    once.controls = controls;
    int status = once.analyse(ctx, pattern, values);
    if (status >= 0) status = once.factorise(ctx, values);
    if (info) *info = once.info();
    return status;
}

}  // namespace ldlt
