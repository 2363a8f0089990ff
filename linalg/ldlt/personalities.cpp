/*
 * Translates between the control and result words of five solver packages and the engine's own
 * controls and results. Setup fills the words of one package from the caller's options, a second
 * step derives engine controls from those words, and after an engine call its results are written
 * back into the same words. The queries at the end read singularity, inertia and scaling from the
 * words alone. All of this state lives in SolverWords, whose code picks the package in each
 * switch, so setup must come first and results must be stored before they are queried.
 */
#include "linalg/ldlt/personalities.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ldlt {

namespace {

// 1-based accessors in the packages' own numbering.
int64_t& icntl(int64_t* words, int k) { return words[k - 1]; }
double& cntl(double* words, int k) { return words[k - 1]; }
int64_t getIcntl(const int64_t* words, int k) { return words[k - 1]; }
double getCntl(const double* words, int k) { return words[k - 1]; }

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// The threshold is floored at 2^-52, so a pivottol of 0 still leaves a positive value, while 1e-8
// passes unchanged. CNTL(3) stays zero from the memset, which leaves the engine's null pivot
// tolerance at 0.
void setupMa27(Ma27Words& m, const SolverSetup& s) {
    std::memset(&m, 0, sizeof m);
    cntl(m.cntl, 2) = 1.0;  // package defaults of the words read here
    icntl(m.icntl, 1) = 0;  // no messages
    icntl(m.icntl, 2) = 0;
    cntl(m.cntl, 1) = std::max(s.pivottol, kEpsilon);
}

// Defaults are written first and options override them, so the order matters: CNTL(1) ends as
// pivottol, not 0.01. CNTL(4) stays zero, which keeps static pivoting off in ldltControlsFor.
void setupMa57(Ma57Words& m, const SolverSetup& s) {
    std::memset(&m, 0, sizeof m);
    cntl(m.cntl, 1) = 0.01;
    cntl(m.cntl, 2) = 1e-20;
    cntl(m.cntl, 3) = 0.5;
    icntl(m.icntl, 7) = 1;
    icntl(m.icntl, 9) = 10;
    icntl(m.icntl, 12) = 16;
    icntl(m.icntl, 1) = -1;
    icntl(m.icntl, 2) = -1;
    icntl(m.icntl, 6) = 2;
    icntl(m.icntl, 8) = 1;
    icntl(m.icntl, 16) = 0;
    cntl(m.cntl, 1) = s.pivottol;
    if (s.activeSet) {
        icntl(m.icntl, 15) = 0;
    } else {
        // Any ICNTL(7) other than 1 makes ldltControlsFor use a zero threshold and the sparse
        // backend, so pivottol has no effect for these problems.
        if (s.isLpOrQp) icntl(m.icntl, 7) = 3;
        if (s.isKkt) icntl(m.icntl, 9) = 3;
        if (s.nodeamalg > 0) icntl(m.icntl, 12) = s.nodeamalg;
        icntl(m.icntl, 15) = s.scaling == 1 ? 1 : 0;
    }
    m.retryCount = 0;
}

void setupPardiso(PardisoWords& p, const SolverSetup& s) {
    std::memset(&p, 0, sizeof p);
    p.mtype = -2;
    p.nrhs = 1;
    p.maxfct = 1;
    p.mnum = 1;
    p.msglvl = 0;
    p.memoryHeld = 1;
    p.phase = 11;
    // Indices here are zero-based, unlike the 1-based icntl and cntl accessors.
    int64_t* ip = p.iparm;
    ip[0] = 1;
    ip[12] = 1;
    ip[20] = 3;
    ip[24] = 1;
    // Active-set systems return early, so the ordering, scaling and inexact options never reach
    // their words.
    if (s.activeSet) {
        ip[1] = 2;
        ip[9] = 12;
        ip[10] = 0;
        ip[23] = s.linsolverThreads > 8 ? 1 : 0;
        ip[59] = s.isKkt ? s.ooc : 0;
        return;
    }
    ip[1] = s.ordering == 1 ? 0 : 2;
    // This is the exponent of the null pivot tolerance: 8 becomes 1e-8 and 12 becomes 1e-12,
    // relative to max|A|.
    ip[9] = s.isKkt ? 8 : 12;
    ip[10] = s.scaling == 1 ? 1 : 0;
    ip[18] = 0;
    ip[59] = s.ooc;
    if (s.inexact == 1) {
        ip[3] = pardisoInexactDigits(s.inexactTol);
        ip[33] = 1;
    }
}

void setupMa97(Ma97Words& m, const SolverSetup& s) {
    std::memset(&m, 0, sizeof m);
    m.ordering = 5;
    m.nemin = 8;
    m.small = 1e-20;
    m.f_arrays = 1;
    m.solve_blas3 = 1;
    m.u = s.pivottol;
    // ldltControlsFor reads 1 as AMD, 3 as METIS and anything else as the automatic choice, with 6
    // also asking for the compressed ordering. An ordering option of 0 keeps 5 here, but
    // bestOrdering then takes precedence over the word.
    if (s.ordering == -1) m.ordering = s.contextThreads < 2 ? 6 : 5;
    if (s.ordering == 1) m.ordering = 1;
    if (s.ordering == 2) m.ordering = 3;
    m.scaling = s.scaling == 1 ? 2 : 0;
    if (s.nodeamalg > 0) m.nemin = s.nodeamalg;
    m.print_level = -1;
}

void setupMa86(Ma86Words& m, const SolverSetup& s) {
    std::memset(&m, 0, sizeof m);
    m.nemin = 32;
    m.small = 1e-20;
    m.f_arrays = 1;
    m.diagnostics_level = -1;
    m.u = s.pivottol;
    if (s.nodeamalg > 0) m.nemin = s.nodeamalg;
    m.scaling = s.scaling == 1 ? 1 : 0;
    m.mc68_f_array_in = 1;
    m.mc68_f_array_out = 1;
    m.mc68Ordering = s.ordering == 1 ? 1 : 3;
}

// The singular code is a parameter because the packages differ: MA27 passes 3 and MA57 passes 4.
// Statuses without a case of their own all become -1.
int64_t hslStatus(int32_t status, int64_t singularWarning) {
    switch (status) {
        case kLdltOk: return 0;
        case kLdltSingular: return singularWarning;
        case kLdltZeroPivot: return -5;
        case kLdltOutOfMemory: return -3;
        default: return -1;
    }
}

}  // namespace

// Encodes the tolerance as 10 * L + 2 with L = ceil(-log10(tol)): 0.05 gives 1.30, so L = 2 and
// the result is 22; 1e-3 gives 32. Subtracting 1e-12 stops rounding in log10 from lifting an exact
// power of ten to the next L.
int64_t pardisoInexactDigits(double tol) {
    if (tol <= 0.0) return 32;
    if (tol >= 1.0) return 12;
    return 10 * static_cast<int64_t>(std::ceil(-std::log10(tol) - 1e-12)) + 2;
}

// A singular matrix is not an error here; it shows through the null pivot count in iparm[29]
// instead.
int64_t pardisoErrorFor(int32_t status) {
    switch (status) {
        case kLdltOk:
        case kLdltSingular: return 0;
        case kLdltOutOfMemory: return -2;
        case kLdltZeroPivot: return -4;
        case kLdltBadInput: return -1;
        default: return -11;
    }
}

// Only the words of the chosen package are reset and filled; those of the others keep their
// contents.
void setupSolverWords(SolverWords& w, int32_t code, const SolverSetup& s) {
    w.code = code;
    w.isKkt = s.isKkt;
    w.threads = s.engineThreads > 1 ? s.engineThreads : 1;
    // The active-set systems keep their fixed ordering (PARDISO: METIS) whatever linsolver_ordering says.
    w.bestOrdering = !s.activeSet && s.ordering == 0 && code != kSolverMa27 && code != kSolverMa57 ? 1 : 0;
    w.inexact = code == kSolverPardiso && !s.activeSet && s.inexact == 1 ? 1 : 0;
    switch (code) {
        case kSolverMa27: setupMa27(w.ma27, s); break;
        case kSolverMa57: setupMa57(w.ma57, s); break;
        case kSolverPardiso: setupPardiso(w.pardiso, s); break;
        case kSolverMa97: setupMa97(w.ma97, s); break;
        case kSolverMa86: setupMa86(w.ma86, s); break;
        default: break;
    }
}

// Fields reset here cannot carry over from base, but the backend is kept unless MA57 runs without
// pivoting, and PARDISO keeps the pivot threshold of base.
LdltControls ldltControlsFor(const SolverWords& w, const LdltControls& base) {
    LdltControls c = base;
    c.ordering = kOrderAmd;
    c.retryOtherOrdering = 0;
    c.compressedOrdering = 0;
    c.detectNullPivots = 1;
    c.nullPivotTol = 0.0;
    c.staticPivot = -1.0;
    c.staticPivotRelative = 0;
    c.scaling = 0;
    c.refineSteps = 0;
    c.threads = w.threads > 1 ? w.threads : 1;
    switch (w.code) {
        case kSolverMa27: {
            c.pivotThreshold = getCntl(w.ma27.cntl, 1);
            const double zero = getCntl(w.ma27.cntl, 3);
            // The tolerances of the MA packages are handed over negated, whereas PARDISO's is
            // positive and relative to max|A|; the sign must be kept.
            if (zero > 0) c.nullPivotTol = -zero;
            break;
        }
        case kSolverMa57: {
            const Ma57Words& m = w.ma57;
            // ICNTL(7) 2 and 3 factorise without pivoting; the zero pivot
            // that ends such a run only shows in the sparse engine.
            const bool noPivoting = getIcntl(m.icntl, 7) != 1;
            c.pivotThreshold = noPivoting ? 0.0 : getCntl(m.cntl, 1);
            if (noPivoting) c.backend = kBackendSparse;
            if (getCntl(m.cntl, 2) > 0) c.nullPivotTol = -getCntl(m.cntl, 2);
            if (getCntl(m.cntl, 4) > 0) {
                c.staticPivot = getCntl(m.cntl, 4);
                c.staticPivotRelative = 1;
            }
            c.scaling = getIcntl(m.icntl, 15) == 1 ? 1 : 0;
            break;
        }
        case kSolverPardiso: {
            const int64_t* ip = w.pardiso.iparm;
            c.ordering = w.bestOrdering ? kOrderBest : (ip[1] == 0 ? kOrderAmd : kOrderMetis);
            c.retryOtherOrdering = w.bestOrdering ? 0 : 1;
            c.compressedOrdering = ip[12] != 0 ? 1 : 0;
            c.scaling = ip[10] != 0 ? 1 : 0;
            // Pivot perturbation: pivots below 10^-iparm[9] max|A| are fixed as
            // null pivots and counted as perturbed. The engine's static pivoting
            // is no stand-in: it stops delaying pivots and loses the inertia of
            // zero-diagonal constraint blocks.
            c.nullPivotTol = std::pow(10.0, -static_cast<double>(ip[9] > 0 ? ip[9] : 8));
            // Setup leaves iparm[7] at zero, so refinement steps appear only if that word is
            // raised before the controls are derived.
            c.refineSteps = w.inexact ? 0 : static_cast<int32_t>(ip[7]);
            break;
        }
        case kSolverMa97: {
            const Ma97Words& m = w.ma97;
            c.pivotThreshold = m.u;
            if (w.bestOrdering) c.ordering = kOrderBest;
            else if (m.ordering == 1) c.ordering = kOrderAmd;
            else if (m.ordering == 3) c.ordering = kOrderMetis;
            else c.ordering = kOrderAuto;
            c.compressedOrdering = !w.bestOrdering && m.ordering == 6 ? 1 : 0;
            c.scaling = m.scaling > 0 ? 1 : 0;
            if (m.small > 0) c.nullPivotTol = -m.small;
            break;
        }
        case kSolverMa86: {
            const Ma86Words& m = w.ma86;
            c.pivotThreshold = m.u;
            c.ordering = w.bestOrdering ? kOrderBest : (m.mc68Ordering == 1 ? kOrderAmd : kOrderMetis);
            c.scaling = m.scaling > 0 ? 1 : 0;
            if (m.small > 0) c.nullPivotTol = -m.small;
            break;
        }
        default: break;
    }
    return c;
}

// The controls are a snapshot: a word changed later takes effect only after another call. The
// current controls serve as base, so fields that are not reset persist.
void attachPersonality(SparseLdlt& sys, SolverWords& w) { sys.controls = ldltControlsFor(w, sys.controls); }

// The kind of call decides which words change; the others keep the values of earlier calls. The
// dimension is stored at analysis because the MA97 and MA86 singularity tests compare the rank
// with it.
void wordsFromInfo(SolverWords& w, int32_t call, const LdltInfo& info) {
    const int32_t s = info.status;
    if (call == kCallAnalyse) w.dim = info.dim;
    const bool keptAmd = info.ordering == kOrderAmd;
    switch (w.code) {
        case kSolverMa27:
        case kSolverMa57: {
            const bool ma57 = w.code == kSolverMa57;
            w.info[0] = hslStatus(s, ma57 ? 4 : 3);
            w.info[1] = info.engineDetail;
            if (call == kCallAnalyse && s >= 0) {
                // Predicted real and integer factor space: INFO(5)/(6) and INFO(9)/(10).
                w.info[ma57 ? 8 : 4] = info.predictedRealSpace;
                w.info[ma57 ? 9 : 5] = info.predictedIntSpace;
            }
            if (call != kCallFactorise) break;
            if (!ma57) {
                w.info[8] = info.realSpaceUsed;
                w.info[9] = info.intSpaceUsed;
                w.info[14] = info.negEig;
                break;
            }
            // The ICNTL(7) = 2 check below compares these two counts: 3 negative of rank 5 means
            // mixed signs and gives -6, while 0 or 5 leaves the status alone.
            w.info[23] = info.negEig;
            w.info[24] = info.rank;
            w.info[25] = 0;  // sign changes: not reported by the engine
            // ICNTL(7) = 2 asks for an error when pivot signs change.
            if (getIcntl(w.ma57.icntl, 7) == 2 && s >= 0 && info.negEig > 0 && info.negEig < info.rank) w.info[0] = -6;
            break;
        }
        case kSolverPardiso: {
            PardisoWords& p = w.pardiso;
            p.error = pardisoErrorFor(s);
            if (call == kCallAnalyse && s >= 0) {
                p.iparm[1] = keptAmd ? 0 : 2;
                // Counted in millions and rounded up, so 2.5e6 operations are stored as 3.
                p.iparm[18] = static_cast<int64_t>(std::ceil(info.predictedFlops / 1e6));
            }
            if (call == kCallFactorise) {
                // Null pivots count as perturbed too, so this word is never below iparm[29] as
                // long as info.perturbed is not negative.
                p.iparm[13] = info.perturbed + info.nullPivots;
                // Positive pivots are what remains of the rank: rank 10 with 3 negative gives 7.
                p.iparm[21] = info.rank - info.negEig;
                p.iparm[22] = info.negEig;
                p.iparm[29] = info.nullPivots;
            }
            break;
        }
        case kSolverMa97:
        case kSolverMa86: {
            const bool ma97 = w.code == kSolverMa97;
            // A singular status leaves the flag at 0, so rank deficiency is recognised only by
            // matrix_rank falling below the dimension.
            int32_t flag = 0;
            if (s == kLdltZeroPivot) flag = ma97 ? 7 : 3;
            else if (s == kLdltOutOfMemory) flag = ma97 ? -16 : -1;
            else if (s < 0) flag = ma97 ? -1 : -2;
            int32_t& outFlag = ma97 ? w.ma97.flag : w.ma86.flag;
            outFlag = flag;
            if (call == kCallAnalyse && s >= 0) {
                const int64_t flops = static_cast<int64_t>(info.predictedFlops);
                if (ma97) {
                    w.ma97.num_flops = flops;
                    // Records which ordering won. bestOrdering stays set, so controls derived
                    // again still ask for the best of both.
                    if (w.bestOrdering) w.ma97.ordering = keptAmd ? 1 : 3;
                } else {
                    w.ma86.num_flops = flops;
                    w.ma86.mc68Flag = 0;
                    if (w.bestOrdering) w.ma86.mc68Ordering = keptAmd ? 1 : 3;
                }
            }
            if (call == kCallFactorise) {
                (ma97 ? w.ma97.matrix_rank : w.ma86.matrix_rank) = info.rank;
                (ma97 ? w.ma97.num_neg : w.ma86.num_neg) = static_cast<int32_t>(info.negEig);
            }
            break;
        }
        default: break;
    }
}

// Meaningful only after a factorisation: setup zeroes matrix_rank, so an analysed, non-empty MA97
// or MA86 system would read as singular before one.
bool solverReportsSingular(const SolverWords& w, bool augRole) {
    switch (w.code) {
        case kSolverMa27: return w.info[0] == 3 || w.info[0] == -5;
        case kSolverMa57: return w.info[0] == 4 || w.info[0] == -5;
        case kSolverPardiso: {
            if (w.inexact) return false;
            const PardisoWords& p = w.pardiso;
            // Perturbed pivots alone count as singular only in the augRole case; null pivots count
            // in both.
            return p.iparm[29] > 0 || p.error == -4 || p.error == -7 || (augRole && p.iparm[13] > 0);
        }
        case kSolverMa97: return w.ma97.matrix_rank < w.dim || w.ma97.flag == 6 || w.ma97.flag == 7;
        case kSolverMa86: return w.ma86.matrix_rank < w.dim || w.ma86.flag == 2 || w.ma86.flag == 3;
        default: return false;
    }
}

// Returns the count stored by the last factorise call, whatever its status, so check the status
// first. It is 0 after setup.
int64_t solverNegEig(const SolverWords& w) {
    switch (w.code) {
        case kSolverMa27: return w.info[14];
        case kSolverMa57: return w.info[23];
        case kSolverPardiso: return w.pardiso.iparm[22];
        case kSolverMa97: return w.ma97.num_neg;
        case kSolverMa86: return w.ma86.num_neg;
        default: return 0;
    }
}

// MA27 has no scaling word here and falls to false, matching the zero scaling that ldltControlsFor
// gives it.
bool solverScalingOn(const SolverWords& w) {
    switch (w.code) {
        case kSolverMa57: return getIcntl(w.ma57.icntl, 15) == 1;
        case kSolverPardiso: return w.pardiso.iparm[10] != 0;
        case kSolverMa97: return w.ma97.scaling > 0;
        case kSolverMa86: return w.ma86.scaling > 0;
        default: return false;
    }
}

}  // namespace ldlt
