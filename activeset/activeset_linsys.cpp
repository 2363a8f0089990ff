// The active-set method's own linear systems on the factorisation layer: the
// augmented system [I, A_w'; A_w, -delta I] of the working set (projections,
// normal steps, least-squares multipliers) and the KKT system
// [H + sigma I, A_w'; A_w, -delta I] of the direct EQP step, with the dense QR
// of A_w' standing in for the augmented system under the dense-QR selector.
//
// Both systems keep one triangle, 1-based (the KKT of the QP may be 0-based),
// as coordinates for the MA27 and MA57 personalities and as compressed rows
// with increasing columns for the PARDISO one. A singular matrix gets one
// regularised reassembly per factorisation call and at most three per solve;
// after the third every assembly of that system carries -delta.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "activeset/activeset_internal.h"
#include "activeset/activeset_steps.h"
#include "core/guard.h"
#include "core/linsolver_failure.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/services.h"
#include "core/timers.h"
#include "linalg/blas.h"
#include "linalg/ldlt/personalities.h"
#include "linalg/qr.h"
#include "linalg/sparse.h"
#include "presolve/presolve.h"

namespace {

constexpr double kRegularization = 1e-8;
constexpr double kNegligibleRegularization = 1e-15;
constexpr int32_t kMaxRegularizations = 3;
// A pivot threshold that is not positive becomes this for a regularised retry.
constexpr double kSmallestPivotTolerance = 1e-15;
// Refinement stops once the residual is this small relative to max(1, ||b||).
constexpr double kRefinedResidual = 1e-6;
constexpr double kNoResidual = 1e20;
// Workspace lengths grow to need + need / this.
constexpr int64_t kGrowthDivisor = 4;

ActiveSetState& stateOf(TX_context* ctx) {
    if (!ctx->activeSet || !ctx->activeSet->sizes.valid) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return *ctx->activeSet;
}

bool debugOn(const TX_context* ctx) { return ctx->options.debug == 1; }

bool denseQr(const ActiveSetState& s) { return s.actsetLinsolver == kActsetDenseQr; }
bool compressed(const ActiveSetState& s) { return s.actsetLinsolver == kActsetPardiso; }

// One debug timer slot around a scope.
class SlotTimer {
public:
    SlotTimer(TX_context* ctx, int slot) : ctx_(ctx), slot_(slot), on_(debugOn(ctx) && ctx->timers) {
        if (on_) startTimer(ctx_->timers, slot_);
    }
    ~SlotTimer() {
        if (on_) stopTimer(ctx_->timers, slot_);
    }
    SlotTimer(const SlotTimer&) = delete;
    SlotTimer& operator=(const SlotTimer&) = delete;

private:
    TX_context* ctx_;
    int slot_;
    bool on_;
};

// delta of the next assembly of a system: 0 until the system had to be
// regularised three times (or is being regularised now), then 1e-8 of the
// larger error, at most 1e-8 (1e-8 itself before the first minor iteration
// when that is negligible).
void setRegularization(TX_context* ctx, ActiveSetState& s, const ActsetSystem& sys, bool kkt) {
    if (sys.regularizeCount < kMaxRegularizations && !sys.regularizingNow) {
        s.augRegValue = 0.0;
        return;
    }
    double v = kRegularization * std::max(s.feasError, s.optError);
    if (s.minorIterations == 0 && v <= kNegligibleRegularization) v = kRegularization;
    // Also catches errors that are not finite.
    if (!(v <= kRegularization)) v = kRegularization;
    s.augRegValue = v;
    if (debugOn(ctx) && ctx->options.outlev > 0)
        activeSetDebugLine(ctx, kDebugSummary, kkt ? "*** KKT regvalue = %e\n" : "*** AUG regvalue = %e\n", v);
}

// Stores the entries a walk emits (1-based (row, column) with row <= column)
// into the system's storage for the selector: coordinates in walk order, or
// compressed rows with each row's columns increasing. A walk calls
// emit(row, column, value) and is run twice for compressed rows.
template <class Walk>
void storeEntries(TX_context* ctx, ActiveSetState& s, ActsetSystem& sys, ActsetLength valuesLength, int32_t dim,
                  int32_t base, Walk&& walk) {
    int64_t count = 0;
    walk([&](int32_t, int32_t, double) { ++count; });
    // The sizes bound every working set; more entries mean corrupted data.
    if (count > s.lengthHeld[valuesLength] || (count > 0 && !sys.values)) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    sys.dim = dim;
    sys.nnz = count;
    sys.base = base;
    const int32_t shift = 1 - base;
    if (!compressed(s)) {
        if (count > 0 && (!sys.rowIndex || !sys.colIndex)) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        int64_t k = 0;
        walk([&](int32_t i, int32_t j, double v) {
            sys.rowIndex[k] = i - shift;
            sys.colIndex[k] = j - shift;
            sys.values[k] = v;
            ++k;
        });
        return;
    }
    if (!sys.rowStart || (count > 0 && !sys.colIndex64) || s.lengthHeld[kLenRowStarts64] < dim + 1)
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    int64_t* start = sys.rowStart;
    std::fill(start, start + dim + 1, 0);
    walk([&](int32_t i, int32_t, double) { ++start[i]; });
    // start[i - 1] becomes the 1-based start of row i.
    start[0] = 1;
    for (int32_t r = 1; r <= dim; ++r) start[r] += start[r - 1];
    std::vector<int64_t> next(start, start + dim);
    walk([&](int32_t i, int32_t j, double v) {
        const int64_t at = next[static_cast<size_t>(i - 1)]++ - 1;
        sys.colIndex64[at] = j;
        sys.values[at] = v;
    });
    std::vector<int64_t> order;
    std::vector<int64_t> cols;
    std::vector<double> vals;
    for (int32_t r = 0; r < dim; ++r) {
        const int64_t a = start[r] - 1, b = start[r + 1] - 1;
        if (std::is_sorted(sys.colIndex64 + a, sys.colIndex64 + b)) continue;
        order.resize(static_cast<size_t>(b - a));
        std::iota(order.begin(), order.end(), a);
        std::stable_sort(order.begin(), order.end(),
                         [&](int64_t p, int64_t q) { return sys.colIndex64[p] < sys.colIndex64[q]; });
        cols.clear();
        vals.clear();
        for (int64_t p : order) {
            cols.push_back(sys.colIndex64[p]);
            vals.push_back(sys.values[p]);
        }
        std::copy(cols.begin(), cols.end(), sys.colIndex64 + a);
        std::copy(vals.begin(), vals.end(), sys.values + a);
    }
    if (shift != 0) {
        for (int32_t r = 0; r <= dim; ++r) start[r] -= shift;
        for (int64_t k = 0; k < count; ++k) sys.colIndex64[k] -= shift;
    }
}

// ---- assemblies ----

void assembleAug(TX_context* ctx, int32_t mode) {
    ActiveSetState& s = stateOf(ctx);
    ActsetSystem& sys = s.aug;
    sys.mode = mode;
    setRegularization(ctx, s, sys, false);
    const int32_t n = s.sizes.n;
    const int32_t mw = s.ws.wsCount;
    // Mixed-integer SQP iterations in mode 1 leave the integer columns out and
    // renumber the others.
    std::vector<int32_t> column;
    int32_t nx = n;
    if (mode == 1 && s.misqpMode && ctx->preVarTypes) {
        column.assign(static_cast<size_t>(n), 0);
        nx = 0;
        for (int32_t j = 0; j < n; ++j)
            if (ctx->preVarTypes[j] == 0) column[static_cast<size_t>(j)] = ++nx;
    }
    if (denseQr(s)) {
        // The dense QR of A_w' stands in for this system.
        sys.dim = nx + mw;
        sys.nnz = 0;
        return;
    }
    const double diagonal = -s.augRegValue;
    storeEntries(ctx, s, sys, kLenAugValues, nx + mw, 1, [&](auto&& emit) {
        for (int32_t k = 1; k <= nx; ++k) emit(k, k, 1.0);
        for (int64_t e = 0; e < s.wsJacCount; ++e) {
            int32_t v = s.wsJacCols[e];
            if (!column.empty()) v = column[static_cast<size_t>(v - 1)];
            if (v > 0) emit(v, nx + s.wsJacRows[e], s.wsJacValues[e]);
        }
        for (int32_t r = 1; r <= mw; ++r) emit(nx + r, nx + r, diagonal);
    });
}

void assembleKkt(TX_context* ctx, double sigma, bool hessianOnly, bool zeroBased) {
    ActiveSetState& s = stateOf(ctx);
    ActsetSystem& sys = s.kkt;
    sys.nnz = 0;
    sys.hessianBlockCount = 0;
    setRegularization(ctx, s, sys, true);
    const int32_t n = s.sizes.n;
    const int32_t mw = hessianOnly ? 0 : s.ws.wsCount;
    const int64_t hessNnz = presolvedHessRows(ctx) && ctx->preHessValues ? ctx->pre_nnzH : 0;
    const int32_t hessopt = ctx->effectiveHessopt;
    const bool addDiagonals = (hessopt == TX_HESSOPT_EXACT || hessopt == kHessoptGaussNewton) && s.hessLacksDiag;
    const double diagonal = -s.augRegValue;
    storeEntries(ctx, s, sys, kLenKktValues, n + mw, zeroBased ? 0 : 1, [&](auto&& emit) {
        for (int64_t k = 0; k < hessNnz; ++k) {
            const int32_t i = presolvedHessRows(ctx)[k] + 1, j = presolvedHessCols(ctx)[k] + 1;
            emit(std::min(i, j), std::max(i, j), ctx->preHessValues[k] + (i == j ? sigma : 0.0));
        }
        if (addDiagonals)
            for (int32_t k = 0; k < n; ++k)
                if (s.hessLacksDiag[k]) emit(k + 1, k + 1, sigma);
        for (int64_t e = 0; e < s.wsJacCount && mw > 0; ++e)
            emit(s.wsJacCols[e], n + s.wsJacRows[e], s.wsJacValues[e]);
        for (int32_t r = 1; r <= mw; ++r) emit(n + r, n + r, diagonal);
    });
    sys.hessianBlockCount = hessNnz;
    if (addDiagonals)
        for (int32_t k = 0; k < n; ++k) sys.hessianBlockCount += s.hessLacksDiag[k] ? 1 : 0;
}

// ---- factorisation ----

// The KKT system under the dense-QR selector is factorised densely, which
// reports exact inertia.
bool denseKkt(const ActiveSetState& s, bool kkt) { return kkt && denseQr(s); }

ldlt::LdltPattern patternOf(const ActiveSetState& s, const ActsetSystem& sys) {
    if (compressed(s)) return ldlt::LdltPattern::rows64(sys.dim, sys.rowStart, sys.colIndex64, sys.base);
    return ldlt::LdltPattern::triplets(sys.dim, sys.nnz, sys.rowIndex, sys.colIndex, sys.base);
}

ldlt::SparseLdlt& solverOf(TX_context* ctx, ActiveSetState& s, ActsetSystem& sys, bool kkt) {
    if (!sys.solver) sys.solver = ldlt::ldltCreate();
    ldlt::SparseLdlt& solver = *sys.solver;
    if (denseKkt(s, kkt)) {
        solver.controls = ldlt::LdltControls{};
        solver.controls.backend = ldlt::kBackendDense;
    } else {
        if (sys.code == 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
        ldlt::attachPersonality(solver, sys.words);
    }
    // Failures are turned into the selector's messages and codes here.
    solver.controls.raiseFailures = 0;
    return solver;
}

// MA27 and MA57 workspace forecasts of the analysis: the lengths kept for the
// system grow to need + need / 4 (the layer allocates its own).
void growWorkspace(ActsetSystem& sys) {
    if (sys.code != ldlt::kSolverMa27 && sys.code != ldlt::kSolverMa57) return;
    const bool ma57 = sys.code == ldlt::kSolverMa57;
    const int64_t realNeed = sys.words.info[ma57 ? 8 : 4];
    const int64_t intNeed = sys.words.info[ma57 ? 9 : 5];
    if (intNeed > sys.workspace.iw) sys.workspace.iw = intNeed + intNeed / kGrowthDivisor;
    if (realNeed > sys.workspace.a) sys.workspace.a = realNeed + realNeed / kGrowthDivisor;
}

void failedCall(TX_context* ctx, int status) {
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}

// Analyses and factorises once; returns whether the selector's test finds
// the matrix singular.
bool analyseAndFactorise(TX_context* ctx, ActiveSetState& s, ActsetSystem& sys, bool kkt) {
    ldlt::SparseLdlt& solver = solverOf(ctx, s, sys, kkt);
    const bool dense = denseKkt(s, kkt);
    const bool debug = debugOn(ctx);
    const char* which = kkt ? "KKT" : "AUG";
    int status;
    {
        SlotTimer timer(ctx, kkt ? kTimerNewtonAnalyse : kTimerAugAnalyse);
        status = solver.analyse(ctx, patternOf(s, sys), sys.values);
    }
    ++sys.analysisCount;
    if (debug) ++ctx->counters.augAnalyses;
    if (!dense) {
        ldlt::wordsFromInfo(sys.words, ldlt::kCallAnalyse, solver.info());
        if (sys.code == ldlt::kSolverMa57 && sys.words.info[0] != 0)
            activeSetDebugLine(ctx, kDebugSummary, "MA57AD: %s INFO[0]=%lld\n", which,
                               static_cast<long long>(sys.words.info[0]));
        if (sys.code == ldlt::kSolverPardiso && sys.words.pardiso.error != 0) {
            const int32_t err = static_cast<int32_t>(sys.words.pardiso.error);
            if (debug) printMessage(ctx, "Error detected during PARDISO ordering: %d\n", err);
            checkPardisoError(ctx, err);
        }
    }
    // Factorising without an analysis of this pattern would use no factors or another pattern's.
    if (status < 0 || !solver.analysed()) failedCall(ctx, status);
    if (!dense) growWorkspace(sys);

    {
        SlotTimer timer(ctx, kkt ? kTimerNewtonFactor : kTimerAugFactor);
        status = solver.factorise(ctx, sys.values);
    }
    ++sys.factorisationCount;
    if (debug) ++ctx->counters.augFactorisations;
    const ldlt::LdltInfo info = solver.info();
    if (dense) {
        sys.negEig = info.negEig;
    } else {
        ldlt::wordsFromInfo(sys.words, ldlt::kCallFactorise, info);
        if (sys.code == ldlt::kSolverMa57 && sys.words.info[0] != 0)
            activeSetDebugLine(ctx, kDebugSummary, "MA57BD: %s INFO[0]=%lld\n", which,
                               static_cast<long long>(sys.words.info[0]));
        if (sys.code == ldlt::kSolverPardiso && sys.words.pardiso.error != 0) {
            const int32_t err = static_cast<int32_t>(sys.words.pardiso.error);
            if (debug) printMessage(ctx, "Error detected during PARDISO factorization: %d\n", err);
            checkPardisoError(ctx, err);
        }
        sys.negEig = ldlt::solverNegEig(sys.words);
    }
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    if (status < 0 && status != ldlt::kLdltZeroPivot) failedCall(ctx, status);
    if (dense) return info.nullPivots > 0 || status == ldlt::kLdltZeroPivot;
    return ldlt::solverReportsSingular(sys.words, !kkt);
}

// MA27 and MA57 CNTL(1); the other selectors have no pivot threshold here.
double* pivotThreshold(ActsetSystem& sys) {
    if (sys.code == ldlt::kSolverMa27) return &sys.words.ma27.cntl[0];
    if (sys.code == ldlt::kSolverMa57) return &sys.words.ma57.cntl[0];
    return nullptr;
}

void factorSystem(TX_context* ctx, bool kkt) {
    ActiveSetState& s = stateOf(ctx);
    if (!kkt && denseQr(s)) {
        actsetDenseQRFactor(ctx);
        return;
    }
    ActsetSystem& sys = kkt ? s.kkt : s.aug;
    bool firstPass = true;
    for (;;) {
        const bool singular = analyseAndFactorise(ctx, s, sys, kkt);
        if (!singular || !firstPass || sys.regularizeCount >= kMaxRegularizations) break;
        ++sys.regularizeCount;
        sys.regularizingNow = 1;
        double* threshold = pivotThreshold(sys);
        if (threshold && *threshold <= 0.0) *threshold = kSmallestPivotTolerance;
        if (debugOn(ctx) && ctx->options.outlev >= 1)
            activeSetDebugLine(ctx, kDebugSummary,
                               kkt ? "*** Singular KKT matrix: pivot = %e, regularize_kkt = %d\n"
                                   : "*** Singular AUG matrix: pivot = %e, regularize_aug = %d\n",
                               threshold ? *threshold : 0.0, sys.regularizeCount);
        if (kkt)
            assembleKkt(ctx, s.eqpShift, false, false);
        else
            assembleAug(ctx, sys.mode);
        sys.regularizingNow = 0;
        firstPass = false;
    }
    // A singular matrix stays factorised; a failed factorisation leaves
    // nothing a solve could use.
    if (!sys.solver->factorsValid()) abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}

// ---- solves ----

void solveOnce(TX_context* ctx, ActiveSetState& s, ActsetSystem& sys, bool kkt, double* rhs) {
    int status;
    {
        SlotTimer timer(ctx, kkt ? kTimerNewtonSolve : kTimerAugSolve);
        status = sys.solver->solve(ctx, rhs, 1);
    }
    ++sys.solveCount;
    if (!denseKkt(s, kkt) && status != ldlt::kLdltOk) {
        if (sys.code == ldlt::kSolverMa57)
            activeSetDebugLine(ctx, kDebugSummary, "MA57CDa: %s INFO[0]=%lld\n", kkt ? "KKT" : "AUG",
                               static_cast<long long>(status == ldlt::kLdltOutOfMemory ? -3 : -1));
        if (sys.code == ldlt::kSolverPardiso) {
            const int32_t err = static_cast<int32_t>(ldlt::pardisoErrorFor(status));
            if (debugOn(ctx)) printMessage(ctx, "Error detected during PARDISO backsolve: %d\n", err);
            checkPardisoError(ctx, err);
        }
    }
    if (status < 0) failedCall(ctx, status);
    for (int32_t k = 0; k < sys.dim; ++k)
        if (!std::isfinite(rhs[k])) rhs[k] = 0.0;
}

// r = b - K x with the stored triangle.
void residual(TX_context* ctx, const ActiveSetState& s, const ActsetSystem& sys, const double* b, const double* x,
              double* r) {
    if (compressed(s))
        symSparseMatVecMkl(ctx, sys.base, sys.dim, sys.values, sys.rowStart, sys.colIndex64, x, r);
    else
        symCoordMatVec(ctx, sys.base, sys.dim, sys.nnz, sys.values, sys.rowIndex, sys.colIndex, x, r);
    for (int32_t k = 0; k < sys.dim; ++k) r[k] = b[k] - r[k];
}

double norm2(TX_context* ctx, int32_t n, const double* v) { return n > 0 ? blasDnrm2(ctx, n, v, 1) : 0.0; }

// Solves in place; with maxRefine >= 1 refines on the residual of the stored
// matrix and returns the best of at most maxRefine + 1 solves.
void solveSystem(TX_context* ctx, bool kkt, double* rhs, int32_t maxRefine) {
    ActiveSetState& s = stateOf(ctx);
    if (!kkt && denseQr(s)) return;
    ActsetSystem& sys = kkt ? s.kkt : s.aug;
    // Never a solve on factors that are missing or of another matrix order.
    if (!sys.solver || !sys.solver->factorsValid() || sys.solver->dim() != sys.dim)
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    const int32_t dim = sys.dim;
    if (maxRefine < 1) {
        solveOnce(ctx, s, sys, kkt, rhs);
        return;
    }
    const size_t len = static_cast<size_t>(dim);
    std::vector<double> b(rhs, rhs + dim), x(len, 0.0), best(len, 0.0), r(len, 0.0);
    const double bNorm = std::max(1.0, norm2(ctx, dim, b.data()));
    double bestRho = kNoResidual;
    for (int32_t k = 0; k <= maxRefine; ++k) {
        solveOnce(ctx, s, sys, kkt, rhs);
        for (size_t j = 0; j < len; ++j) x[j] = k == 0 ? rhs[j] : x[j] + rhs[j];
        residual(ctx, s, sys, b.data(), x.data(), r.data());
        const double rho = norm2(ctx, dim, r.data()) / bNorm;
        if (rho <= kRefinedResidual) {
            std::copy(x.begin(), x.end(), rhs);
            return;
        }
        if (k == 0 || rho < bestRho) {
            best = x;
            bestRho = rho;
        }
        std::copy(r.begin(), r.end(), rhs);
    }
    std::copy(best.begin(), best.end(), rhs);
}

}  // namespace

namespace activeset_body {

void actsetAssembleAug(TX_context* ctx, int32_t mode) { assembleAug(ctx, mode); }
void actsetFactorAug(TX_context* ctx, int32_t) { factorSystem(ctx, false); }
void actsetAssembleKKT(TX_context* ctx, double sigma, int32_t hessianOnly, int32_t zeroBased) {
    assembleKkt(ctx, sigma, hessianOnly != 0, zeroBased != 0);
}
void actsetFactorKKT(TX_context* ctx) { factorSystem(ctx, true); }
void actsetSolveAug(TX_context* ctx, double* rhs, int32_t maxRefine) { solveSystem(ctx, false, rhs, maxRefine); }
void actsetSolveKKT(TX_context* ctx, double* rhs, int32_t maxRefine) { solveSystem(ctx, true, rhs, maxRefine); }

void actsetDenseQRFactor(TX_context* ctx) {
    ActiveSetState& s = stateOf(ctx);
    const int32_t n = s.sizes.n;
    const int32_t mw = s.ws.wsCount;
    if (mw == 0) {
        s.qr.rank = 0;
        return;
    }
    if (!s.qr.a || n > s.qrRowsHeld || mw > s.qrColsHeld) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    // A_w' by columns: working row r is column r, variable v row v.
    double* a = s.qr.a;
    std::fill(a, a + static_cast<int64_t>(n) * mw, 0.0);
    for (int64_t e = 0; e < s.wsJacCount; ++e)
        a[static_cast<int64_t>(s.wsJacRows[e] - 1) * n + (s.wsJacCols[e] - 1)] += s.wsJacValues[e];
    const double tol = std::min(kRegularization, kRegularization * std::max(s.feasError, s.optError));
    denseQRStoreFactor(ctx, &s.qr, n, mw, tol);
}

}  // namespace activeset_body
