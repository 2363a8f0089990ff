#include "linalg/ldlt/sparse_ldlt.h"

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
    p.nnz = (rowStart && dim >= 0 && dim <= std::numeric_limits<int32_t>::max()) ? rowStart[dim] - base : -1;
    return p;
}

namespace {

// Copies the pattern into 1-based triplets; false when it is malformed.
bool normalisePattern(const LdltPattern& p, std::vector<int32_t>& irn, std::vector<int32_t>& jcn) {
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
    if (nnz > 0 && !(p.kind == LdltPattern::kRows32 ? static_cast<const void*>(p.colIndex)
                                                    : static_cast<const void*>(p.colIndex64)))
        return false;
    for (int64_t r = 0; r < n; ++r) {
        const int64_t b = start(r) - p.base, e = start(r + 1) - p.base;
        for (int64_t k = b; k < e; ++k) {
            const int64_t c = p.kind == LdltPattern::kRows32 ? p.colIndex[k] : p.colIndex64[k];
            if (!inRange(c)) return false;
            irn[static_cast<size_t>(k)] = static_cast<int32_t>(r + 1);
            jcn[static_cast<size_t>(k)] = static_cast<int32_t>(c + shift);
        }
    }
    return true;
}

bool isFailure(int status) { return status < 0 && status != kLdltZeroPivot; }

std::atomic<bool> gForceNative{false};

}  // namespace

int32_t sparseEngineFor(const TX_context* ctx) {
    if (gForceNative.load(std::memory_order_relaxed)) return kBackendNative;
    return ctx && ctx->topContext && ctx->topContext != ctx ? kBackendNative : kBackendNativeOrdered;
}

void ldltForceNativeEngine(bool on) { gForceNative.store(on, std::memory_order_relaxed); }

SparseLdlt::SparseLdlt() = default;
SparseLdlt::~SparseLdlt() = default;

int SparseLdlt::finish(TX_context* ctx, int status) {
    info_.status = status;
    if (isFailure(status) && controls.raiseFailures && ctx) {
        if (status == kLdltOutOfMemory) reportOutOfMemory(ctx);
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    }
    return status;
}

int SparseLdlt::loadValues(const double* values) {
    const size_t given = static_cast<size_t>(givenNnz_);
    if (given > 0 && !values) return kLdltBadInput;
    values_.assign(irn_.size(), 0.0);
    double maxAbs = 0.0;
    for (size_t k = 0; k < given; ++k) {
        const double v = values[k];
        if (!std::isfinite(v)) return kLdltBadInput;
        values_[k] = v;
        maxAbs = std::fmax(maxAbs, std::fabs(v));
    }
    maxAbs_ = maxAbs;
    return kLdltOk;
}

int SparseLdlt::analyse(TX_context* ctx, const LdltPattern& pattern, const double* values) {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    int status;
    try {
        status = analyseLocked(ctx, pattern, values);
    } catch (const std::bad_alloc&) {
        status = kLdltOutOfMemory;
    } catch (const std::length_error&) {
        status = kLdltOutOfMemory;
    }
    if (status >= 0) ++info_.analyses;
    return finish(ctx, status);
}

int SparseLdlt::analyseLocked(TX_context*, const LdltPattern& pattern, const double* values) {
    analysed_ = false;
    factorsValid_ = false;
    const int64_t analyses = info_.analyses, factorisations = info_.factorisations;
    const int32_t retries = info_.workspaceRetries;
    info_ = LdltInfo{};
    info_.analyses = analyses;
    info_.factorisations = factorisations;
    info_.workspaceRetries = retries;

    if (!normalisePattern(pattern, irn_, jcn_)) return kLdltBadInput;
    const int32_t n = static_cast<int32_t>(pattern.dim);
    dim_ = n;
    givenNnz_ = pattern.nnz;
    // Every row gets a stored diagonal, so that no variable is absent from the
    // engine's graph; the added entries carry zeros.
    {
        std::vector<char> hasDiagonal(static_cast<size_t>(n), 0);
        for (size_t k = 0; k < irn_.size(); ++k)
            if (irn_[k] == jcn_[k]) hasDiagonal[static_cast<size_t>(irn_[k] - 1)] = 1;
        for (int32_t i = 0; i < n; ++i) {
            if (hasDiagonal[static_cast<size_t>(i)]) continue;
            irn_.push_back(i + 1);
            jcn_.push_back(i + 1);
        }
    }
    info_.dim = n;
    info_.nnz = givenNnz_;
    // The test hook reaches the small systems too, so that small problems run the native engine.
    const bool forced = gForceNative.load(std::memory_order_relaxed);
    dense_ = controls.backend == kBackendDense || n == 0 ||
             (controls.backend == kBackendAuto && n <= controls.denseMaxDim && !forced);
    const bool orderedNative = controls.sparseEngine == kBackendNativeOrdered && controls.backend != kBackendNative && !forced;
    native_ = !dense_ && (controls.backend == kBackendNative || controls.sparseEngine == kBackendNative ||
                          orderedNative || forced);
    double* analysisValues = nullptr;
    if (values && controls.compressedOrdering && !dense_) {
        const int st = loadValues(values);
        if (st != kLdltOk) return st;
        analysisValues = values_.data();
    }
    if (dense_ || native_) {
        engine_.reset();
        denseFactor_.reset();
        nativeFactor_.reset();
    }
    if (native_) {
        info_.backend = kBackendNative;
        // A failed analysis is tried once more when the controls retry.
        int failed = kLdltOk;
        for (int attempt = 0; attempt < (controls.retryOtherOrdering ? 2 : 1); ++attempt) {
            int32_t injected = 0;
            if (!takeInjectedStatus(1, injected) || injected >= 0) {
                failed = kLdltOk;
                break;
            }
            info_.engineStatus = injected;
            failed = statusFromEngine(injected);
            if (failed == kLdltOutOfMemory) break;
        }
        if (failed != kLdltOk) return failed;
        // The order the controls name comes from the sequential engine's
        // analysis (nested dissection is ours); its instance is not kept.
        std::vector<int32_t> order;
        if (orderedNative && controls.ordering != kOrderMetis) {
            const int st = engineAnalysis(n, analysisValues);
            if (st == kLdltOutOfMemory) return st;
            if (st == kLdltOk) engine_->pivotOrder(order);
            else info_.ordering = kOrderMetis;  // ours stands in when the engine's analysis failed
            engine_.reset();
        }
        nativeFactor_ = std::make_unique<NativeLdlt>();
        const int st = nativeFactor_->analyse(n, irn_, jcn_, info_, order);
        if (st < 0) {
            nativeFactor_.reset();
            return st;
        }
        info_.backend = kBackendNative;
        analysed_ = true;
        return kLdltOk;
    }
    if (dense_) {
        info_.backend = kBackendDense;
        info_.ordering = kOrderAuto;
        info_.predictedFlops = static_cast<double>(n) * n * n / 3.0;
        info_.predictedFactorEntries = static_cast<int64_t>(n) * (n + 1) / 2;
        analysed_ = true;
        return kLdltOk;
    }
    denseFactor_.reset();
    nativeFactor_.reset();
    const int status = engineAnalysis(n, analysisValues);
    if (status < 0) {
        engine_.reset();
        return status;
    }
    info_.backend = kBackendSparse;
    analysed_ = true;
    return kLdltOk;
}

int SparseLdlt::engineAnalysis(int32_t n, double* analysisValues) {
    const int64_t nnz = static_cast<int64_t>(irn_.size());

    std::vector<int32_t> metisPerm;
    bool metisTried = false;
    int metisStatus = kLdltOk;
    auto runOne = [&](MumpsEngine& engine, int32_t ordering, LdltInfo& out) -> int {
        if (ordering == kOrderMetis) {
            if (!metisTried) {
                metisTried = true;
                metisStatus = metisOrder(n, nnz, irn_.data(), jcn_.data(), metisPerm);
            }
            if (metisStatus == kLdltOutOfMemory) return metisStatus;
            // The engine's own nested dissection stands in when ours failed.
            if (metisStatus != kLdltOk) ordering = kOrderScotch;
        }
        out.ordering = ordering;
        return engine.analyse(n, nnz, irn_.data(), jcn_.data(), analysisValues, controls, ordering,
                              ordering == kOrderMetis ? metisPerm.data() : nullptr, out);
    };

    if (!engine_) engine_ = std::make_unique<MumpsEngine>();
    int status;
    if (controls.ordering == kOrderBest) {
        LdltInfo amdInfo = info_, ndInfo = info_;
        auto nd = std::make_unique<MumpsEngine>();
        const int amdStatus = runOne(*engine_, kOrderAmd, amdInfo);
        const int ndStatus = runOne(*nd, kOrderMetis, ndInfo);
        const bool amdOk = amdStatus == kLdltOk, ndOk = ndStatus == kLdltOk;
        // Minimum degree is kept only when it predicts strictly fewer operations.
        const bool keepAmd = amdOk && (!ndOk || amdInfo.predictedFlops < ndInfo.predictedFlops);
        if (keepAmd) {
            info_ = amdInfo;
            status = amdStatus;
        } else {
            engine_ = std::move(nd);
            info_ = ndInfo;
            status = ndOk ? ndStatus : (amdStatus == kLdltOutOfMemory ? amdStatus : ndStatus);
        }
        info_.trialFlops[0] = amdOk ? amdInfo.predictedFlops : -1.0;
        info_.trialFlops[1] = ndOk ? ndInfo.predictedFlops : -1.0;
    } else {
        status = runOne(*engine_, controls.ordering, info_);
        if (status < 0 && status != kLdltOutOfMemory && controls.retryOtherOrdering) {
            const int32_t other = controls.ordering == kOrderMetis ? kOrderAmd : kOrderMetis;
            status = runOne(*engine_, other, info_);
        }
    }
    return status;
}

int SparseLdlt::factorise(TX_context* ctx, const double* values) {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    int status;
    try {
        status = factoriseLocked(ctx, values);
    } catch (const std::bad_alloc&) {
        factorsValid_ = false;
        status = kLdltOutOfMemory;
    } catch (const std::length_error&) {
        factorsValid_ = false;
        status = kLdltOutOfMemory;
    }
    return finish(ctx, status);
}

int SparseLdlt::factoriseLocked(TX_context*, const double* values) {
    factorsValid_ = false;
    info_.negEig = 0;
    info_.nullPivots = 0;
    info_.rank = 0;
    info_.perturbed = 0;
    info_.engineStatus = 0;
    info_.engineDetail = 0;
    if (!analysed_) return kLdltNotReady;
    int status = loadValues(values);
    if (status != kLdltOk) return status;
    ++info_.factorisations;
    if (dense_) {
        if (!denseFactor_) denseFactor_ = std::make_unique<DenseLdlt>();
        status = denseFactor_->factorise(dim_, irn_, jcn_, values_, controls, maxAbs_, info_);
    } else if (native_) {
        int32_t injected = 0;
        if (takeInjectedStatus(2, injected) && injected < 0) {
            info_.engineStatus = injected;
            status = statusFromEngine(injected);
        } else {
            status = nativeFactor_->factorise(values_, controls, maxAbs_, info_);
        }
    } else {
        status = engine_->factorise(values_.data(), controls, maxAbs_, info_, workspaceRetryHook, workspaceRetryUser);
    }
    factorsValid_ = status == kLdltOk || status == kLdltSingular;
    return status;
}

int SparseLdlt::factoriseIfChanged(TX_context* ctx, const double* values) {
    {
        std::shared_lock<std::shared_mutex> hold(mutex_);
        const size_t given = static_cast<size_t>(givenNnz_);
        if (factorsValid_ && (given == 0 || (values && std::memcmp(values, values_.data(), given * sizeof(double)) == 0)))
            return info_.status;
    }
    return factorise(ctx, values);
}

int SparseLdlt::solve(TX_context* ctx, double* rhs, int32_t nrhs) {
    {
        // Dense and native factors are only read: solves share them.
        std::shared_lock<std::shared_mutex> hold(mutex_);
        if ((dense_ || native_) && factorsValid_) {
            int status = kLdltOk;
            int32_t injected = 0;
            if (nrhs < 0 || (nrhs > 0 && dim_ > 0 && !rhs)) status = kLdltBadInput;
            else if (native_ && takeInjectedStatus(3, injected) && injected < 0)
                status = statusFromEngine(injected) == kLdltOutOfMemory ? kLdltOutOfMemory : kLdltFailure;
            else if (dense_) status = denseFactor_->solve(rhs, nrhs);
            else status = nativeFactor_->solve(rhs, nrhs, controls, irn_, jcn_, values_);
            if (isFailure(status) && controls.raiseFailures && ctx) abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
            return status;
        }
    }
    std::unique_lock<std::shared_mutex> hold(mutex_);
    int status;
    if (!factorsValid_) {
        status = kLdltNotReady;
    } else if (nrhs < 0 || (nrhs > 0 && dim_ > 0 && !rhs)) {
        status = kLdltBadInput;
    } else if (nrhs == 0 || dim_ == 0) {
        status = kLdltOk;
    } else if (dense_) {
        status = denseFactor_->solve(rhs, nrhs);
    } else if (native_) {
        status = nativeFactor_->solve(rhs, nrhs, controls, irn_, jcn_, values_);
    } else {
        status = engine_->solve(rhs, nrhs, controls, info_);
    }
    return finish(ctx, status);
}

void SparseLdlt::release() {
    std::unique_lock<std::shared_mutex> hold(mutex_);
    engine_.reset();
    denseFactor_.reset();
    nativeFactor_.reset();
    std::vector<int32_t>().swap(irn_);
    std::vector<int32_t>().swap(jcn_);
    std::vector<double>().swap(values_);
    analysed_ = false;
    factorsValid_ = false;
    dense_ = false;
    native_ = false;
    dim_ = 0;
    givenNnz_ = 0;
    maxAbs_ = 0.0;
    info_ = LdltInfo{};
}

LdltInfo SparseLdlt::info() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return info_;
}

bool SparseLdlt::analysed() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return analysed_;
}

bool SparseLdlt::factorsValid() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return factorsValid_;
}

int32_t SparseLdlt::dim() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return dim_;
}

bool SparseLdlt::concurrentSolves() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return (dense_ || native_) && factorsValid_;
}

double SparseLdlt::maxAbsValue() const {
    std::shared_lock<std::shared_mutex> hold(mutex_);
    return maxAbs_;
}

SparseLdlt* ldltCreate() { return new SparseLdlt(); }

void ldltFree(SparseLdlt** slot) {
    if (!slot || !*slot) return;
    delete *slot;
    *slot = nullptr;
}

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
