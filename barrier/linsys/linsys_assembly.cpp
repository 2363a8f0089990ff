// What the AUG and KKT assemblies share: the storage finish, the guarded
// reciprocals of the eliminations, the regularisation rules and the products
// of the eliminated rows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/timers.h"
#include "core/vector_kernels.h"
#include "barrier/linsys/linsys_internal.h"
#include "linalg/sparse.h"

void finishStorage(TX_context* ctx, LinearSystem& sys) {
    const int32_t dim = sys.dim;
    if (sys.code == kSolverPardiso) {
        int64_t longest = 0;
        for (int32_t r = 0; r < dim; ++r) longest = std::max(longest, sys.rowStart[r + 1] - sys.rowStart[r]);
        TrackedArray<double> saved(ctx, static_cast<size_t>(longest));
        for (int32_t r = 0; r < dim; ++r) {
            const int64_t first = sys.rowStart[r] - 1;
            const int64_t len = sys.rowStart[r + 1] - sys.rowStart[r];
            if (len < 2) continue;
            double* row = sys.values + first;
            const int64_t* perm = sys.sortPerm + first;
            copyDoubleArray(ctx, len, row, 1, saved.data(), 1);
            for (int64_t q = 0; q < len; ++q) row[q] = saved[static_cast<size_t>(perm[q])];
        }
    } else if (sys.code == kSolverMa97 || sys.code == kSolverMa86) {
        if (!sys.rowStart32 || sys.rowStart[dim] > std::numeric_limits<int32_t>::max())
            abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
        for (int32_t r = 0; r <= dim; ++r) sys.rowStart32[r] = static_cast<int32_t>(sys.rowStart[r]);
    }
}

double guardedReciprocal(double d) {
    constexpr double kCap = 1e20;
    if (!(d > 0.0)) return kCap;
    const double inv = 1.0 / d;
    return std::isfinite(inv) ? inv : kCap;
}

double augRegularizationRule(const BarrierState& b, const LinearSystem& aug) {
    if (aug.regularizeRound <= 2 && !aug.regularizeNow) return 0.0;
    const double e = std::max(b.feasError, b.optError);
    double r = b.mu > 0.0 ? 1e-8 * std::min(e, b.mu) : 1e-8 * e;
    // A negligible regularisation at the start would leave a singular first matrix singular.
    if (b.iterationCount == 0 && r <= 5e-16) r = 1e-8;
    return std::min(r, 1e-8);
}

double pivotingFloor(const TX_context* ctx, const LinearSystem& sys, double r) {
    const int64_t pivoting = sys.words.ma57.icntl[6];
    const bool noThreshold = sys.code == kSolverMa57 && (pivoting == 2 || pivoting == 3);
    if (noThreshold || ctx->options.linsolver_pivottol <= 0.0) return std::max(r, 1e-15);
    return r;
}

bool ineqRegularizationOff(const TX_context* ctx) {
    const BarrierState& b = *ctx->barrier;
    return b.feasibleMode && (b.stayFeasible || ctx->conHonorBnds != nullptr);
}

bool skipsBoundRegularization(const BarrierState& b, int32_t k) {
    const BarrierLayout& L = b.layout;
    // The elastic rows follow the bounds of the cone auxiliaries, not the model bounds directly.
    const int32_t elastic = L.penaltyBoundStart();
    if (k >= elastic && k < elastic + L.nElasticBoundRows()) return true;
    if (k < L.nBoundSides() && b.honourBounds) {
        const int32_t var = b.boundVar[k];
        return var < L.n && b.honourBounds[var] == 1;
    }
    return false;
}

void eliminationProducts(TX_context* ctx, const double* scale) {
    BarrierState& b = *ctx->barrier;
    IneqElimination& e = b.elim;
    const BarrierLayout& L = b.layout;
    const int64_t model = L.jacNnz - L.tailLength();
    const int32_t* rows = b.jac.rowIndex;
    const double* jv = b.jac.values;
    double* ev = e.elimRows.values;
    if (e.nElimRows == 0 && e.ataNnz == 0) return;
    if (!e.elimPos || !ev || !e.elimRows.rowPtr || !e.elimRows.colIndex || (e.ataNnz > 0 && !e.ataValues))
        abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    for (int64_t k = 0; k < model; ++k) {
        const int64_t at = e.elimPos[k];
        if (at >= 0) ev[at] = std::sqrt(scale[rows[k] - L.eqRows()]) * jv[k];
    }
    const int rc = sparseATA(ctx, kAtaValues, e.nElimRows, L.nSys, e.nElimNnz, ev, e.elimRows.rowPtr,
                             e.elimRows.colIndex, nullptr, nullptr, e.ataValues);
    // The solves read E unscaled.
    for (int64_t k = 0; k < model; ++k) {
        const int64_t at = e.elimPos[k];
        if (at >= 0) ev[at] = jv[k];
    }
    // A malformed E is a fault of the form-3 data: no matrix is assembled from stale couplings.
    if (rc != 0) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
}

AssemblyTimer::AssemblyTimer(TX_context* ctx, LinearSystem& sys, int slot)
    : ctx_(ctx), slot_(slot), on_(ctx->options.debug == 1 && ctx->timers != nullptr) {
    if (!on_) return;
    ++sys.assemblyCount;
    startTimer(ctx_->timers, slot_);
}

AssemblyTimer::~AssemblyTimer() {
    if (on_) stopTimer(ctx_->timers, slot_);
}

ldlt::SparseLdlt& systemSolver(TX_context* ctx, LinearSystem& sys) {
    if (!sys.solver || sys.code < kSolverMa27 || sys.code > kSolverMa86) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    ldlt::attachPersonality(*sys.solver, sys.words);
    sys.solver->controls.raiseFailures = 0;
    // The AUG matrix holds 1 + 1/s^2 on the diagonal of variables whose
    // bounds it eliminates: near a degenerate optimum its entries span some
    // 26 orders and, unequilibrated, threshold pivoting delays hundreds of
    // pivots to the root front. The engine equilibrates it whatever the
    // solver's own scaling word says. Its zero-diagonal constraint rows are
    // ordered beside a partner (the matched order): minimum degree alone
    // leaves each of them a tiny pivot delayed up the tree, which doubled a
    // control problem's factors. Minimum degree stays where the matched
    // order would split the tree into a front per pair.
    if (static_cast<LinearSystem*>(ctx->augSystem) == &sys) {
        sys.solver->controls.scaling = 1;
        sys.solver->controls.compressedOrdering = 2;
    }
    return *sys.solver;
}

int64_t solverStatusWord(const LinearSystem& sys) {
    switch (sys.code) {
        case kSolverMa27:
        case kSolverMa57: return sys.words.info[0];
        case kSolverPardiso: return sys.words.pardiso.error;
        case kSolverMa97: return sys.words.ma97.flag;
        case kSolverMa86: return sys.words.ma86.flag;
        default: return 0;
    }
}

LinsysTimer::LinsysTimer(TX_context* ctx, int slot)
    : ctx_(ctx), slot_(slot), on_(ctx->options.debug == 1 && ctx->timers != nullptr) {
    if (on_) startTimer(ctx_->timers, slot_);
}

LinsysTimer::~LinsysTimer() {
    if (on_) stopTimer(ctx_->timers, slot_);
}
