// Solver choice and the controls each solver personality takes from the options.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "linalg/linsys/linsys.h"

// The switch comes at 10000: a size of 9999 still gets code 4, 10000 gets code 5.
int32_t hybridSolverRule(int64_t rowsPlusColumns) { return rowsPlusColumns > 9999 ? kSolverMa57 : kSolverMa27; }

// The host's routine takes precedence over the option. Setting 2 always gives the KKT code 5 and
// picks the AUG code by size; any other setting is used unchanged as the code of both. The sum n +
// m is formed in 64 bits so that it cannot overflow.
void chooseLinearSolverCodes(const TX_context* ctx, int32_t n, int32_t m, int32_t* augCode, int32_t* kktCode) {
    if (ctx->linsolverRoutine) {
        *augCode = *kktCode = kSolverHostCallback;
    } else if (ctx->effectiveLinsolver == 2) {
        *kktCode = kSolverMa57;
        *augCode = hybridSolverRule(int64_t{n} + m);
    } else {
        *augCode = *kktCode = ctx->effectiveLinsolver;
    }
}

namespace {

constexpr double kEps = 0x1p-52;

// Package defaults of the two triplet solvers; only the documented controls are
// given values, the rest stay 0.
void ma27Defaults(HslWork& w) {
    std::memset(w.icntl, 0, sizeof w.icntl);
    std::memset(w.cntl, 0, sizeof w.cntl);
    w.icntl[0] = 6;  // error stream
    w.icntl[1] = 6;  // diagnostics stream
    w.icntl[2] = 0;  // print level
    w.cntl[0] = 0.1;  // pivot threshold
    w.cntl[1] = 1.0;  // front growth ratio
    w.cntl[2] = 0.0;  // zero-pivot tolerance
}

void ma57Defaults(HslWork& w) {
    std::memset(w.icntl, 0, sizeof w.icntl);
    std::memset(w.cntl, 0, sizeof w.cntl);
    // Covers the first 16 of the 30 controls; the others keep the zeros written above.
    const int64_t icntl[16] = {6, 6, 6, -1, 2, 5, 1, 0, 10, 0, 16, 16, 10, 100, 1, 0};
    std::copy(icntl, icntl + 16, w.icntl);
    const double cntl[5] = {0.01, 1e-20, 0.5, 0.0, 0.0};
    std::copy(cntl, cntl + 5, w.cntl);
}

Ma97Control ma97Defaults() {
    // Value-initialisation zeroes the members not assigned here, such as scaling and print_level.
    Ma97Control c{};
    c.action = 1;
    c.nemin = 8;
    c.ordering = 5;
    c.multiplier = 1.1;
    c.small = 1e-20;
    c.u = 0.01;
    return c;
}

Ma86Control ma86Defaults() {
    Ma86Control c{};
    c.action = 1;
    c.nemin = 32;
    c.small = 1e-20;
    c.u = 0.01;
    return c;
}

// Relative tolerance t of the inexact solves as a PARDISO convergence exponent.
int64_t inexactExponent(double t) {
    // Written as a negated test so that NaN takes this exit along with zero and negative values,
    // before the logarithm.
    if (!(t > 0.0)) return 32;
    // From 1 upwards the logarithm gives no positive exponent, so one decade is used. Below 1 the
    // decades are rounded up: 1e-6 gives 62, and 3e-4 (3.52 decades) gives 42.
    if (t >= 1.0) return 12;
    // The tolerance is usually a power of ten; the tiny shift keeps a log10 that
    // lands a rounding step above the integer from adding a whole decade.
    return 10 * static_cast<int64_t>(std::ceil(-std::log10(t) - 1e-9)) + 2;
}

}  // namespace

// Needs sys->code chosen beforehand, and for code 6 also ctx->linsysShared allocated. Each case
// first restores defaults or zeros, then overrides, so settings of an earlier call do not linger.
void setSolverControls(TX_context* ctx, LinearSystem* sys, bool kkt, bool lpOrQp) {
    const OptionsBlock& o = ctx->options;
    const double pivottol = o.linsolver_pivottol;
    const int32_t ordering = o.linsolver_ordering;
    const int32_t scaling = o.linsolver_scaling;
    const int32_t nodeamalg = o.linsolver_nodeamalg;

    switch (sys->code) {
        case kSolverMa27: {
            HslWork& w = sys->hsl;
            ma27Defaults(w);
            w.icntl[0] = w.icntl[1] = 0;
            // The floor keeps a pivottol of 0 from becoming a zero threshold; code 5 below takes
            // pivottol as it is.
            w.cntl[0] = std::max(pivottol, kEps);
            break;
        }
        case kSolverMa57: {
            HslWork& w = sys->hsl;
            ma57Defaults(w);
            w.icntl[0] = w.icntl[1] = -1;
            w.icntl[5] = 2;
            w.icntl[6] = lpOrQp ? 3 : 1;
            w.icntl[7] = 1;
            if (kkt) w.icntl[8] = 3;
            // Zero or a negative option keeps the default of 16.
            if (nodeamalg > 0) w.icntl[11] = nodeamalg;
            w.icntl[14] = scaling == 1 ? 1 : 0;
            w.icntl[15] = 0;
            w.cntl[0] = pivottol;
            sys->ma57RetryCount = 0;
            break;
        }
        case kSolverPardiso: {
            PardisoShared& shared = ctx->linsysShared->pardiso;
            shared.mtype = -2;
            shared.nrhs = 1;
            shared.maxfct = 1;
            shared.mnum = 1;
            shared.msglvl = 0;
            PardisoState& p = sys->pardiso;
            p.memoryHeld = 1;
            // PARDISO expects an all-zero handle before its first call. Memory still owned through
            // the old handle must be released before this point, since the handle is lost here.
            std::memset(p.pt, 0, sizeof p.pt);
            if (ordering == 0) std::memset(p.trialPt, 0, sizeof p.trialPt);
            std::memset(p.iparm, 0, sizeof p.iparm);
            // A nonzero first entry makes PARDISO read the entries below instead of filling in its
            // own defaults.
            p.iparm[0] = 1;
            p.iparm[1] = ordering == 1 ? 0 : 2;
            // Tiny pivots are perturbed relative to 1e-8 for the KKT and 1e-12 for the AUG.
            p.iparm[9] = kkt ? 8 : 12;
            p.iparm[10] = scaling == 1 ? 1 : 0;
            p.iparm[12] = 1;
            p.iparm[18] = 0;
            p.iparm[20] = 3;
            p.iparm[24] = 1;
            p.iparm[59] = o.linsolver_ooc;
            // Otherwise iparm[3] stays 0 from the clearing above, and solves are direct.
            if (o.linsolver_inexact == 1) {
                p.iparm[3] = inexactExponent(o.linsolver_inexacttol);
                p.iparm[33] = 1;
            }
            p.phase = 11;
            break;
        }
        case kSolverMa97: {
            Ma97Control& c = sys->ma97Control;
            c = ma97Defaults();
            c.f_arrays = 1;
            c.solve_blas3 = 1;
            c.u = pivottol;
            // Ordering 0 matches none of these three tests and keeps the default 5.
            if (ordering == -1) c.ordering = ctx->threadCount < 2 ? 6 : 5;
            if (ordering == 1) c.ordering = 1;
            if (ordering == 2) c.ordering = 3;
            c.scaling = scaling == 1 ? 2 : 0;
            if (nodeamalg > 0) c.nemin = nodeamalg;
            c.print_level = -1;
            break;
        }
        case kSolverMa86: {
            Ma86Control& c = sys->ma86Control;
            c = ma86Defaults();
            c.f_arrays = 1;
            c.diagnostics_level = -1;
            c.u = pivottol;
            if (nodeamalg > 0) c.nemin = nodeamalg;
            c.scaling = scaling == 1 ? 1 : 0;
            // Both flags announce 1-based arrays, as the stored patterns are.
            sys->mc68Control = Mc68Control{1, 1};
            // Only option 1 selects minimum degree; -1, 0 and 2 all give nested dissection.
            sys->mc68Ordering = ordering == 1 ? 1 : 3;
            break;
        }
        default: break;  // the host's routine and the dense QR take no controls
    }
}
