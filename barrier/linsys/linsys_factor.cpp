// Analysis and factorisation of the AUG and KKT systems: the solver's analysis
// once per pattern (or the host's routine), the factorisation, the singularity
// test, the regularisation rounds and the switch of MA57 to threshold pivoting.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "core/memory.h"
#include "core/timers.h"
#include "barrier/linsys/linsys.h"
#include "barrier/linsys/linsys_internal.h"
#include "barrier/linsys/linsys_schur.h"

namespace {

constexpr double kSmallestPivotTolerance = 1e-15;
constexpr int32_t kBfgsHessopt = 2;  // its KKT matrices are not checked for inertia
// Systems of this many entries and more return the heap's free pages before
// they are analysed or factorised: small systems (most of them in a branch
// and bound's nodes) would pay the walk of the heap for nothing.
constexpr int64_t kReturnHeapFromEntries = int64_t{1} << 17;

// One factorisation call of one system: which system, whose counters, what the
// call has done so far.
struct FactorCall {
    TX_context* ctx;
    LinearSystem* sys;
    bool kkt;
    int32_t linsysId;
    LinearSystem* counted;  // whose debug counters count the call (the AUG's while the KKT stands in for it)
    bool declined = false;  // the host's routine left the system to the internal solver in this call
};

// The system's form kept, everything else rebuilt (host routine fallback).
void resetSystem(FactorCall& c) {
    if (c.kkt)
        barrierKKTreset(c.ctx, c.sys->form);
    else
        resetaug(c.ctx, c.sys->form);
}

void reassemble(FactorCall& c) {
    if (c.kkt)
        barrierKKTassemble(c.ctx, 1);
    else
        assembleaug(c.ctx);
}

// The internal code that serves a system the host's routine declined.
int32_t declinedCode(const TX_context* ctx, bool kkt) {
    const int32_t effective = ctx->effectiveLinsolver;
    if (effective >= kSolverMa27 && effective <= kSolverMa86) return effective;
    if (kkt) return kSolverMa57;
    const BarrierLayout& L = ctx->barrier->layout;
    return hybridSolverRule(int64_t{L.n} + L.m);
}

// The host's analysis phase. Returns false when the internal solver must
// analyse instead (no routine, or the routine declined in this call).
bool hostAnalysis(FactorCall& c) {
    TX_context* ctx = c.ctx;
    if (!ctx->linsolverRoutine || c.declined) return false;
    if (c.sys->code != kSolverHostRoutine) {
        c.sys->code = kSolverHostRoutine;
        resetSystem(c);
        reassemble(c);
    }
    LinearSystem& sys = *c.sys;
    const int rc =
        invokeLinsolverCallback(ctx, c.linsysId, TX_LINSOLVER_PHASE_ANALYZE, sys.dim, ctx->barrier->layout.nSys,
                                sys.colIndex, sys.rowStart, sys.values, nullptr, nullptr, nullptr);
    if (rc == TX_RC_LINSOLVER_FAILURE) {
        c.declined = true;
        c.sys->code = declinedCode(ctx, c.kkt);
        resetSystem(c);
        reassemble(c);
        return false;
    }
    if (rc < 0) linsolverCallbackFailure(ctx, c.linsysId, rc);
    sys.analysisNeeded = 0;
    return true;
}

// Codes 4 and 5 keep their factor space sizes as the solver predicts them,
// with a quarter to spare.
void growTripletSpaces(LinearSystem& sys) {
    if (sys.code != kSolverMa27 && sys.code != kSolverMa57) return;
    const bool ma57 = sys.code == kSolverMa57;
    const int64_t realNeed = sys.words.info[ma57 ? 8 : 4];
    const int64_t intNeed = sys.words.info[ma57 ? 9 : 5];
    TripletWorkSizes& w = sys.tripletWork;
    if (intNeed > w.ifactLength) w.ifactLength = intNeed + intNeed / 4;
    if (realNeed > w.factLength) w.factLength = realNeed + realNeed / 4;
}

void analyse(FactorCall& c) {
    TX_context* ctx = c.ctx;
    if (hostAnalysis(c)) return;
    LinearSystem& sys = *c.sys;
    const bool debug = ctx->options.debug == 1;
    if (sys.code == kSolverHostRoutine) {
        // No routine to serve the system: the bridge reports it and the call ends.
        const int rc =
            invokeLinsolverCallback(ctx, c.linsysId, TX_LINSOLVER_PHASE_ANALYZE, sys.dim, ctx->barrier->layout.nSys,
                                    sys.colIndex, sys.rowStart, sys.values, nullptr, nullptr, nullptr);
        if (rc < 0) linsolverCallbackFailure(ctx, c.linsysId, rc);
        sys.analysisNeeded = 0;
        return;
    }
    ldlt::SparseLdlt& solver = systemSolver(ctx, sys);
    int status;
    {
        LinsysTimer timer(ctx, c.kkt ? kTimerNewtonAnalyse : kTimerAugAnalyse);
        if (sys.nnz >= kReturnHeapFromEntries) returnFreedHeapPages();
        status = solver.analyse(ctx, systemPattern(sys), sys.values);
    }
    ldlt::wordsFromInfo(sys.words, ldlt::kCallAnalyse, solver.info());
    if (debug) ++c.counted->analysisCount;

    switch (sys.code) {
        case kSolverMa57:
            if (sys.words.info[0] != 0) {
                if (c.kkt)
                    linsysDebugLine(ctx, "MA57AD: KKT INFO[0]=%lld\n", static_cast<long long>(sys.words.info[0]));
                else
                    linsysDebugLine(ctx, "MA57AD: AUG INFO[0]=%lldd\n", static_cast<long long>(sys.words.info[0]));
            }
            break;
        case kSolverPardiso: {
            const int64_t err = sys.words.pardiso.error;
            if (err != 0) {
                if (debug) {
                    if (c.kkt)
                        printMessage(ctx, "Error detected during PARDISO ordering (WA): %d\n", static_cast<int>(err));
                    else
                        printMessage(ctx, "Error detected during PARDISO ordering: %d\n", static_cast<int>(err));
                }
                checkPardisoError(ctx, static_cast<int32_t>(err));
            }
            break;
        }
        case kSolverMa97:
        case kSolverMa86: {
            const int32_t flag = sys.code == kSolverMa97 ? sys.words.ma97.flag : sys.words.ma86.flag;
            if (flag < 0 && debug) printMessage(ctx, "Failure during analyse with info.flag = %i\n", flag);
            break;
        }
        default: break;
    }
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);

    const int64_t word = solverStatusWord(sys);
    const bool statusCode = sys.code != kSolverPardiso;
    if ((statusCode && word < 0) || !solver.analysed()) {
        if (statusCode) {
            if (c.kkt)
                linsysDebugLine(ctx, "*** KKT analyze failed with status %d (barrierKKTfactor))\n",
                                static_cast<int>(word));
            else
                linsysDebugLine(ctx, "*** AUG analyze failed with status %d (factoraug)\n", static_cast<int>(word));
        }
        // Factorising or solving without an analysis of this pattern would use
        // no factors or those of another pattern.
        abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
    }
    if (statusCode && word > 0) {
        if (c.kkt)
            linsysDebugLine(ctx, "*** KKT analyze warning status %d (barrierKKTfactor)\n", static_cast<int>(word));
        else
            linsysDebugLine(ctx, "*** AUG analyze warning status %d (factoraug)\n", static_cast<int>(word));
    }
    sys.analysisNeeded = 0;
    growTripletSpaces(sys);
    if (c.kkt) prepareRowSchur(ctx, *ctx->kktSystem);
}

// PARDISO's perturbation exponent for the KKT system from the pivot floor
// (8 for a floor of 1e-8; 8 as well without a floor).
int64_t perturbationExponent(double pivotFloor) {
    if (!(pivotFloor > 0.0)) return 8;
    const double e = std::ceil(-std::log10(pivotFloor) - 1e-12);
    return static_cast<int64_t>(std::clamp(e, 1.0, 300.0));
}

// Factorises; returns the host routine's negative-eigenvalue count (code -1).
int32_t factorise(FactorCall& c) {
    TX_context* ctx = c.ctx;
    LinearSystem& sys = *c.sys;
    const bool debug = ctx->options.debug == 1;
    KKTSystem* kkt = c.kkt ? ctx->kktSystem : nullptr;
    if (sys.code == kSolverHostRoutine) {
        int32_t negeig = 0;
        const int rc =
            invokeLinsolverCallback(ctx, c.linsysId, TX_LINSOLVER_PHASE_FACTORIZE, sys.dim, ctx->barrier->layout.nSys,
                                    sys.colIndex, sys.rowStart, sys.values, nullptr, &negeig, nullptr);
        if (rc < 0) linsolverCallbackFailure(ctx, c.linsysId, rc);
        if (debug) ++c.counted->factorisationCount;
        return negeig;
    }
    // In inexact mode the solves factorise.
    if (sys.code == kSolverPardiso && sys.words.inexact) return 0;
    if (kkt && sys.code == kSolverPardiso) sys.words.pardiso.iparm[9] = perturbationExponent(kkt->pivotFloor);
    if (kkt && sys.code == kSolverMa57) kkt->scalingReuse = kkt->scalingActive;

    ldlt::SparseLdlt& solver = systemSolver(ctx, sys);
    int status;
    bool throughRows = false;
    {
        LinsysTimer timer(ctx, c.kkt ? kTimerNewtonFactor : kTimerAugFactor);
        if (kkt) throughRows = rowSchurFactorise(ctx, *kkt, &status);
        // Factors of an earlier full factorisation are stale now: their room goes.
        if (throughRows && solver.factorsValid()) solver.releaseFactors();
        if (!throughRows) {
            if (sys.nnz >= kReturnHeapFromEntries) returnFreedHeapPages();
            status = solver.factorise(ctx, sys.values);
        }
    }
    if (!throughRows) ldlt::wordsFromInfo(sys.words, ldlt::kCallFactorise, solver.info());
    if (debug) ++c.counted->factorisationCount;

    switch (sys.code) {
        case kSolverPardiso: {
            const ldlt::PardisoWords& p = sys.words.pardiso;
            if (p.error != 0) {
                const char* which = c.kkt ? "WA" : "AA";
                if (p.iparm[29] > 0)
                    linsysDebugLine(ctx, " WARNING: %lld zero or negative pivots found in %s Pardiso factorization\n",
                                    static_cast<long long>(p.iparm[29]), which);
                if (p.iparm[13] > 0)
                    linsysDebugLine(ctx, " WARNING: %lld perturbed pivots found in %s Pardiso factorization\n",
                                    static_cast<long long>(p.iparm[13]), which);
                if (c.kkt)
                    linsysDebugLine(ctx, "Error detected during PARDISO factorization (WA): %lld\n",
                                    static_cast<long long>(p.error));
                else
                    linsysDebugLine(ctx, "Error detected during PARDISO factorization: %lld\n",
                                    static_cast<long long>(p.error));
                checkPardisoError(ctx, static_cast<int32_t>(p.error));
            }
            break;
        }
        case kSolverMa97:
        case kSolverMa86: {
            const int32_t flag = sys.code == kSolverMa97 ? sys.words.ma97.flag : sys.words.ma86.flag;
            if (flag < 0 && debug) printMessage(ctx, "Failure during factor with info.flag = %i\n", flag);
            break;
        }
        default: break;
    }
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    if (kkt && ldlt::solverScalingOn(sys.words)) kkt->scalingActive = 1;
    return 0;
}

// MA27/MA57 CNTL(1), MA97/MA86 u; none for the other codes.
double* pivotTolerance(LinearSystem& sys) {
    switch (sys.code) {
        case kSolverMa27: return &sys.words.ma27.cntl[0];
        case kSolverMa57: return &sys.words.ma57.cntl[0];
        case kSolverMa97: return &sys.words.ma97.u;
        case kSolverMa86: return &sys.words.ma86.u;
        default: return nullptr;
    }
}

// A round factorises with a small positive pivot tolerance at least.
double raisePivotTolerance(LinearSystem& sys) {
    double* tol = pivotTolerance(sys);
    if (!tol) return 0.0;
    if (*tol <= 0.0) *tol = kSmallestPivotTolerance;
    return *tol;
}

bool ma57AsksForPivoting(const LinearSystem& sys) {
    return sys.code == kSolverMa57 && (sys.words.info[0] == -5 || sys.words.info[0] == -6);
}

// Our engine's analysis of the system's pattern is the one a new analysis
// under the present controls would make: pivot thresholds, regularisation
// and scaling are read at factorisation only, so a retry after a zero pivot
// or a singular matrix needs no second analysis of the same pattern (a few
// milliseconds on each interior-point LP whose first factorisation without
// pivoting met a zero pivot). Orderings that read the values do need one.
bool analysisStands(TX_context* ctx, LinearSystem& sys) {
    const bool internal = sys.solver && sys.code >= kSolverMa27 && sys.code <= kSolverMa86 && !sys.analysisNeeded;
    return internal && systemSolver(ctx, sys).analysisHolds();
}

// MA57 threshold pivoting on; true when it was off and the pattern must be
// analysed again for it.
bool enablePivoting(TX_context* ctx, LinearSystem& sys) {
    ldlt::Ma57Words& m = sys.words.ma57;
    const bool wasOff = m.icntl[6] != 1;
    m.icntl[6] = 1;
    m.cntl[0] = std::max(m.cntl[0], kSmallestPivotTolerance);
    return wasOff && !analysisStands(ctx, sys);
}

// The status line of a factorisation that ends the passes.
void statusLine(TX_context* ctx, const LinearSystem& sys, bool kkt) {
    if (sys.code == kSolverPardiso || sys.code == kSolverHostRoutine) return;
    const int status = static_cast<int>(solverStatusWord(sys));
    if (status < 0) {
        if (kkt)
            linsysDebugLine(ctx, "*** KKT factorization failed with status %d (barrierKKTfactor)\n", status);
        else
            linsysDebugLine(ctx, "*** AUG factorization failed with status %d (factoraug)\n", status);
    } else if (status > 0) {
        if (kkt)
            linsysDebugLine(ctx, "*** KKT factorization warning status %d (barrierKKTfactor)\n", status);
        else
            linsysDebugLine(ctx, "*** AUG factorization warning status %d (factoraug)\n", status);
    }
}

// A failed factorisation leaves nothing a solve could use: the run ends here
// rather than solving with missing or stale factors.
void requireFactors(TX_context* ctx, const LinearSystem& sys) {
    if (sys.code < kSolverMa27 || sys.code > kSolverMa86) return;
    if (sys.code == kSolverPardiso && sys.words.inexact) return;
    if (throughRowSchur(ctx, sys)) return;
    if (!sys.solver || !sys.solver->factorsValid()) abandonCall(ctx, TX_RC_LINSOLVER_FAILURE);
}

bool internalFactors(const LinearSystem& sys) {
    return sys.solver && sys.code >= kSolverMa27 && sys.code <= kSolverMa86 &&
           !(sys.code == kSolverPardiso && sys.words.inexact);
}

// The analysis stays: a system factorised anew after parking needs none, and
// a parked one is rebuilt by its factorisation alone.
void park(LinearSystem& sys) {
    if (!internalFactors(sys) || !sys.solver->factorsValid()) return;
    sys.solver->releaseFactors();
    sys.parked = 1;
}

// The factorisation of the stored values with the current controls, as the
// last factorisation of these values left them.
void rebuildParked(TX_context* ctx, LinearSystem& sys, bool kkt, LinearSystem& counted) {
    sys.parked = 0;
    ldlt::SparseLdlt& solver = systemSolver(ctx, sys);
    if (!solver.analysed()) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    int status;
    {
        LinsysTimer timer(ctx, kkt ? kTimerNewtonFactor : kTimerAugFactor);
        status = solver.factorise(ctx, sys.values);
    }
    ldlt::wordsFromInfo(sys.words, ldlt::kCallFactorise, solver.info());
    if (ctx->options.debug == 1) ++counted.factorisationCount;
    if (status == ldlt::kLdltOutOfMemory) reportOutOfMemory(ctx);
    requireFactors(ctx, sys);
}

BarrierState& barrierFor(TX_context* ctx) {
    if (!ctx->barrier || !ctx->augSystem || !ctx->kktSystem) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    return *ctx->barrier;
}

void requireLowRankUpdate(TX_context* ctx) {
    KKTSystem& kkt = *ctx->kktSystem;
    if (!kkt.lowRankUpdate) abandonCall(ctx, TX_RC_INTERNAL_ERROR);
    kkt.lowRankUpdate(ctx);
}

}  // namespace

void linsysDebugLine(TX_context* ctx, const char* format, ...) {
    if (ctx->options.debug != 1 || !ctx->barrierDebugFiles || !ctx->barrierDebugFiles[0]) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(ctx->barrierDebugFiles[0], format, args);
    va_end(args);
}

void factoraug(TX_context* ctx) {
    BarrierState& b = barrierFor(ctx);
    AugSystem& aug = *ctx->augSystem;
    if (b.layout.mSys == 0 || aug.code == kSolverDenseQr) return;

    if (aug.form == kFormBounds && (aug.formUpdateRequested || b.projectionsUnreliable)) {
        resetaug(ctx, kFormSlacks);
        if (ctx->options.outlev > 0) linsysDebugLine(ctx, "***Updated AUG linear system...\n");
    }
    // Solved through the KKT factors, the AUG system has no matrix of its own.
    if (!augMatrixExists(ctx)) return;
    assembleaug(ctx);
    if (aug.code == kSolverMa57) aug.words.ma57.cntl[1] = std::min(1e-8 * std::max(b.feasError, b.optError), 1e-12);

    aug.parked = 0;
    parkKktFactors(ctx);
    FactorCall c{ctx, &aug, false, kLinsysAug, &aug};
    bool analyseNow = aug.analysisNeeded != 0;
    bool mayRegularize = true;
    bool pivotingSwitched = false;
    for (;;) {
        if (analyseNow) analyse(c);
        LinearSystem& sys = *c.sys;
        sys.negPivotBound = sys.dim + 1;
        factorise(c);
        if (sys.code == kSolverHostRoutine) break;

        const bool singular = ldlt::solverReportsSingular(sys.words, true);
        if (singular && sys.regularizeRound <= 2 && sys.eqRegularization <= 0.0 && mayRegularize) {
            ++sys.regularizeRound;
            sys.regularizeNow = 1;
            if (pivotTolerance(sys)) {
                const double tol = raisePivotTolerance(sys);
                if (ctx->options.outlev > 0)
                    linsysDebugLine(ctx, "*** Singular AUG matrix: pivot = %e, regularize_aug = %d\n", tol,
                                    sys.regularizeRound);
            }
            assembleaug(ctx);
            sys.regularizeNow = 0;
            mayRegularize = false;
            continue;
        }
        if (ma57AsksForPivoting(sys) && !pivotingSwitched) {
            pivotingSwitched = true;
            if (enablePivoting(ctx, sys)) analyseNow = true;
            mayRegularize = false;
            sys.regularizeNow = 0;
            linsysDebugLine(ctx, "Enable pivoting for AA: # of sign changes=%lld, status=%lld, pivot=%e\n",
                            static_cast<long long>(sys.words.info[25]), static_cast<long long>(sys.words.info[0]),
                            sys.words.ma57.cntl[0]);
            continue;
        }
        statusLine(ctx, sys, false);
        break;
    }
    requireFactors(ctx, *c.sys);
    ctx->augSystem->factorsCurrent = 1;
}

void barrierKKTfactor(TX_context* ctx, int32_t expectedNegEig) {
    BarrierState& b = barrierFor(ctx);
    const bool lbfgs = ctx->effectiveHessopt == 6;
    // The unconstrained L-BFGS matrix is diagonal: only the correction is refreshed.
    if (b.unconstrained && lbfgs) {
        requireLowRankUpdate(ctx);
        return;
    }
    KKTSystem& kkt = *ctx->kktSystem;
    AugSystem& aug = *ctx->augSystem;
    const bool augRole = b.kktStandsInForAug != 0;
    FactorCall c{ctx, &kkt, true, aug.solvedThroughKkt ? kLinsysAug : kLinsysKkt,
                 augRole ? static_cast<LinearSystem*>(&aug) : static_cast<LinearSystem*>(&kkt)};
    int32_t negeig = 0;

    kkt.parked = 0;
    if (!augRole && !aug.solvedThroughKkt) park(aug);
    if (kkt.code != kSolverDenseQr) {
        int32_t local = 0;
        bool analyseNow = kkt.analysisNeeded != 0;
        bool pivotingSwitched = false;
        const bool fewerRows = b.unconstrained || ctx->problemClass.boundConstrained;
        for (;;) {
            if (analyseNow) {
                kkt.scalingActive = 0;
                analyse(c);
                analyseNow = !analysisStands(ctx, kkt);
            }
            kkt.negPivotBound = ctx->problemClass.isLP || ctx->effectiveHessopt == kBfgsHessopt
                                    ? kkt.dim + 1
                                    : expectedNegEig;
            negeig = factorise(c);
            if (kkt.code == kSolverHostRoutine) break;

            const bool singular = ldlt::solverReportsSingular(kkt.words, augRole);
            bool allowed;
            if (augRole)
                allowed = singular && aug.regularizeRound <= 2 && aug.eqRegularization <= 0.0 && local == 0;
            else
                allowed = singular && !(kkt.regularizeRound > 2 && kkt.secondRegularizeRound > 2) &&
                          !(kkt.eqRegularization > 0.0 && b.pertH > 0.0) && local <= 1;
            if (allowed) {
                if (fewerRows) {
                    ++kkt.regularizeRound;
                    ++local;
                }
                if (!augRole) {
                    if (local > 0) {
                        ++kkt.secondRegularizeRound;
                        local = 0;
                    } else {
                        ++local;
                        ++kkt.regularizeRound;
                    }
                    kkt.regularizeNow = 1;
                } else {
                    ++local;
                    ++aug.regularizeRound;
                    aug.regularizeNow = 1;
                }
                if (pivotTolerance(kkt)) {
                    const double tol = raisePivotTolerance(kkt);
                    if (ctx->options.outlev > 0)
                        linsysDebugLine(ctx, "*** Singular KKT matrix: pivot = %e, regularize_kkt = %d\n", tol,
                                        kkt.regularizeRound);
                }
                if (kkt.code == kSolverMa57 && kkt.words.ma57.icntl[6] > 1) {
                    linsysDebugLine(ctx, "Enable pivoting for WA: KKT singular\n");
                    if (enablePivoting(ctx, kkt)) analyseNow = true;
                }
                barrierKKTassemble(ctx, 1);
                (augRole ? static_cast<LinearSystem&>(aug) : static_cast<LinearSystem&>(kkt)).regularizeNow = 0;
                continue;
            }
            if (ma57AsksForPivoting(kkt) && !pivotingSwitched) {
                pivotingSwitched = true;
                if (enablePivoting(ctx, kkt)) analyseNow = true;
                local = 0;
                (augRole ? static_cast<LinearSystem&>(aug) : static_cast<LinearSystem&>(kkt)).regularizeNow = 0;
                linsysDebugLine(ctx, "Enable pivoting for WA: # of sign changes=%lld, status=%lld, pivot=%e\n",
                                static_cast<long long>(kkt.words.info[25]), static_cast<long long>(kkt.words.info[0]),
                                kkt.words.ma57.cntl[0]);
                continue;
            }
            statusLine(ctx, kkt, true);
            break;
        }
        requireFactors(ctx, kkt);
        kkt.negEig = kkt.code == kSolverHostRoutine ? negeig : ldlt::solverNegEig(kkt.words);
    }
    if (lbfgs) requireLowRankUpdate(ctx);
}

void releaseAugFactors(TX_context* ctx) {
    AugSystem* aug = ctx->augSystem;
    if (!aug || !aug->solver || aug->solvedThroughKkt) return;
    if (aug->code < kSolverMa27 || aug->code > kSolverMa86) return;
    // The analysis goes too: on the same pattern it finds the same order again.
    aug->solver->release();
    // So do the values and the pattern: nothing reads them before factoraug
    // assembles them again, and the KKT factorisation that follows has their
    // room. The walk builds the pattern again in a fraction of the analysis
    // that follows it anyway.
    freeValuesAndPattern(aug);
    aug->patternReleased = 1;
    aug->parked = 0;
    aug->analysisNeeded = 1;
    aug->factorsCurrent = 0;
}

void releaseKktFactors(TX_context* ctx) {
    KKTSystem* kkt = ctx->kktSystem;
    if (!kkt || !kkt->solver || kkt->kktHoldsAug) return;
    if (ctx->augSystem && ctx->augSystem->solvedThroughKkt) return;
    if (kkt->code < kSolverMa27 || kkt->code > kSolverMa86) return;
    kkt->solver->release();
    releaseRowSchur(kkt);
    // The next KKT factorisation follows an assembly, which allocates the
    // values again: the AUG factorisation that follows has their room.
    freeArray(&kkt->values);
    if (kkt->code == kSolverPardiso) kkt->words.pardiso.memoryHeld = 0;
    kkt->parked = 0;
    kkt->analysisNeeded = 1;
}

void parkKktFactors(TX_context* ctx) {
    KKTSystem* kkt = ctx->kktSystem;
    AugSystem* aug = ctx->augSystem;
    if (!kkt || !aug || kkt->kktHoldsAug || aug->solvedThroughKkt || kkt->lowRankUpdate) return;
    // The rows' factors are small; the full ones are not current then.
    if (rowSchurFactorsValid(*kkt)) return;
    park(*kkt);
}

void unparkAugFactors(TX_context* ctx) {
    AugSystem* aug = ctx->augSystem;
    if (!aug || !aug->parked) return;
    parkKktFactors(ctx);
    rebuildParked(ctx, *aug, false, *aug);
}

void unparkForAugSolve(TX_context* ctx) {
    const AugSystem* aug = ctx->augSystem;
    if (!aug || !ctx->kktSystem) return;
    if (aug->solvedThroughKkt)
        unparkKktFactors(ctx);
    else if (augMatrixExists(ctx))
        unparkAugFactors(ctx);
}

void unparkKktFactors(TX_context* ctx) {
    KKTSystem* kkt = ctx->kktSystem;
    AugSystem* aug = ctx->augSystem;
    if (!kkt || !kkt->parked) return;
    if (aug && !aug->solvedThroughKkt) park(*aug);
    rebuildParked(ctx, *kkt, true, *kkt);
}
