// The quasi-Newton updates and the limited-memory products (the KKT
// correction is in lbfgs_correction.cpp).
#include "barrier/quasi_newton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "barrier/barrier_problem.h"
#include "barrier/barrier_state.h"
#include "core/error_measures.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/vector_kernels.h"
#include "linalg/blas.h"
#include "linalg/dense_factor.h"
#include "barrier/quasi_newton_internal.h"

namespace {

// Builds an approximate Hessian of the Lagrangian from steps s and gradient differences y.
// quasiNewtonUpdate resets the approximation at a start; otherwise it forms y and either changes
// the packed dense matrix in place or passes the pair to lbfgsUpdate. That function keeps the
// pairs in a ring of slots, while its small matrices and the factor R are ordered by age, oldest
// first. lbfgsHessVec walks the ring in the same age order and calls lbfgsMiddleSolve with R, so
// slots, small matrices and R must always change together.
constexpr double kEps = 0x1p-52;
// Floors of the tests, and the curvature a linear variable keeps in the dense
// modes (a zero would leave its KKT diagonal to the perturbation alone).
constexpr double kTiny = 1e-15;
constexpr int32_t kSmallLd = kLbfgsMaxPairs;  // leading dimension of ssUpper and syLower

// A null mask means that no variable is linear.
inline bool linearVar(const int32_t* mask, int32_t j) { return mask && mask[j] != 0; }

// The objective as the barrier's Lagrangian takes it: weighted, or left out
// while the feasibility phase ignores it. Other algorithms take it as it is.
double objectiveFactor(const TX_context* ctx) {
    const BarrierState* b = ctx->barrier;
    if (!b || !interiorPointRuns(ctx)) return 1.0;
    // Being ignored takes precedence over any weight.
    if (b->objectiveIgnored) return 0.0;
    return b->objWeightOn ? b->objWeight : 1.0;
}

// The first update of each barrier phase starts afresh.
bool barrierPhaseStarts(const TX_context* ctx) {
    const BarrierState* b = ctx->barrier;
    if (!b || !interiorPointRuns(ctx)) return false;
    // Tests the counter of the running phase, so a later phase resets too although the overall
    // iteration count is no longer 0.
    return (b->barrierRunKind == kRunOptimality && b->optPhaseIterations == 0) ||
           (b->barrierRunKind == kRunFeasibility && b->feasPhaseIterations == 0);
}

// out = factor * objGrad + J' lambda + the bound multipliers, with the current
// multipliers of the internal problem.
void lagrangianGradient(TX_context* ctx, int32_t n, const BarrierProblem& P, const double* objGrad,
                        const double* jacValues, double factor, double* out) {
    TrackedArray<double> g(ctx, static_cast<size_t>(n));
    // With factor 0 the objective gradient is not even read, since 0 times an infinite or
    // undefined entry would still be undefined. The sum then rests on g starting as zeros.
    if (factor != 0.0) copyDoubleArray(ctx, n, objGrad, 1, g.data(), 1);
    if (factor != 0.0 && factor != 1.0)
        for (int32_t j = 0; j < n; ++j) g[j] *= factor;
    const JacobianEntries jac{P.nnzJ, jacValues, P.jacVar, P.jacCon};
    lagrangianGradNorm(ctx, n, P.m, jac, g.data(), P.lambda, out);
}

// Packed lower triangle, column by column: column i holds rows i .. n-1.
template <class Entry>
void forEachPacked(int32_t n, double* hess, Entry&& entry) {
    // For n = 3 the (column, row) order is (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). The position
    // is 64-bit because n(n+1)/2 passes the 32-bit range from n = 65536 on.
    int64_t k = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i; j < n; ++j, ++k) entry(i, j, hess[k]);
}

// Rows and columns of the linear variables: 1e-15 on the diagonal, 0 off it.
void maskLinearVariables(int32_t n, const int32_t* mask, double* hess) {
    if (!mask) return;
    forEachPacked(n, hess, [mask](int32_t i, int32_t j, double& h) {
        if (mask[i] || mask[j]) h = i == j ? kTiny : 0.0;
    });
}

void resetDense(int32_t n, const int32_t* mask, double* hess) {
    forEachPacked(n, hess, [mask](int32_t i, int32_t j, double& h) {
        // The identity, except for the small diagonal of linear variables.
        h = i != j ? 0.0 : linearVar(mask, i) ? kTiny : 1.0;
    });
}

// Entries whose new value is not finite keep the old one.
template <class Value>
void updatePacked(int32_t n, double* hess, Value&& value) {
    forEachPacked(n, hess, [&value](int32_t i, int32_t j, double& h) {
        // The new value may depend on the old value of this entry only, not on other entries of
        // hess, since those before it are already overwritten.
        const double v = value(i, j, h);
        if (std::isfinite(v)) h = v;
    });
}

}  // namespace

void quasiNewtonUpdate(TX_context* ctx, int32_t n, const double* prevJacValues, double* gradLagNew,
                       double* gradLagOld, const double* s, double* hess, const int32_t* iterationCount, double* y,
                       double* hs, double* e, int32_t lmsize, double* sStore, double* yStore, double* middleFactor,
                       int32_t middleLd, int32_t hessopt, double* theta, int32_t* updateCount) {
    const OptionsBlock& o = ctx->options;
    const int32_t* mask = ctx->linearVarMask;
    const bool dense = hessopt == TX_HESSOPT_BFGS || hessopt == TX_HESSOPT_SR1;
    const bool limited = hessopt == TX_HESSOPT_LBFGS;
    const int32_t iteration = *iterationCount;

    // At iteration 0 there is no previous point to take a difference with. The reset returns
    // before y and the two gradients are written, so callers find nothing new in them.
    if (iteration == 0 || barrierPhaseStarts(ctx)) {
        if (limited) {
            *theta = 1.0;
            *updateCount = 0;
            ctx->storedCount = 0;
            // Computed in 64 bits, as n * lmsize may not fit in 32.
            const int64_t entries = int64_t{n} * lmsize;
            fillDoubleArrayN(ctx, entries, 0.0, sStore, 1);
            fillDoubleArrayN(ctx, entries, 0.0, yStore, 1);
        } else if (dense) {
            resetDense(n, mask, hess);
        }
        return;
    }

    const BarrierProblem P = barrierProblem(ctx);
    const double factor = objectiveFactor(ctx);
    // Both gradients use the same multipliers and the same objective factor. Their difference y
    // then reflects the change of the derivatives along s and not a change of multipliers or
    // weight.
    lagrangianGradient(ctx, n, P, P.objGrad, P.jac, factor, gradLagNew);
    lagrangianGradient(ctx, n, P, ctx->prevObjGrad, prevJacValues, factor, gradLagOld);

    for (int32_t j = 0; j < n; ++j) y[j] = gradLagNew[j] - gradLagOld[j];
    const double sy = blasDdot(ctx, n, s, 1, y, 1);
    const double yy = blasDdot(ctx, n, y, 1, y, 1);
    const double ss = blasDdot(ctx, n, s, 1, s, 1);
    // A difference that overflowed or was undefined says nothing about the
    // curvature: the pair is skipped.
    const bool finitePair = std::isfinite(sy) && std::isfinite(yy) && std::isfinite(ss);
    const double normY = std::sqrt(yy), normS = std::sqrt(ss);

    if (finitePair) {
        if (hessopt == TX_HESSOPT_BFGS) {
            // Replaces the starting identity by a multiple of it before the first update. With sy
            // = 1, ss = 4 and yy = 0.5, scaling 1 gives 0.5 and the other settings 0.25; the cap
            // holds the diagonal at 1 or below. The test on sy keeps the multiple positive. A
            // reset at a later iteration goes on from the plain identity.
            if (iteration == 1 && sy > 1e-8 * blasDnrm2(ctx, n, s, 1) * blasDnrm2(ctx, n, y, 1)) {
                const double gamma = o.bfgs_scaling == 1 ? yy / sy : sy / ss;
                const double d = std::min(1.0, gamma);
                forEachPacked(n, hess, [d](int32_t i, int32_t j, double& h) { h = i == j ? d : 0.0; });
            }
            const int32_t one = 1;
            const double unit = 1.0, zero = 0.0;
            // hs = B s, taken after the rescaling so that it belongs to the matrix being updated.
            // The lower packed form matches the order of forEachPacked.
            blasDspmv(ctx, kBlasLower, &n, &unit, hess, s, &one, &zero, hs, &one);
            // s'Bs is the divisor of the term taken away; the floor keeps it positive.
            const double c = std::max(blasDdot(ctx, n, s, 1, hs, 1), kEps);
            if (normY > 0.0 && normS > 0.0) {
                // Without clearly positive curvature y'y replaces s'y, so the added term stays
                // positive semidefinite. For s = 1 and y = -2, sy is -2 but q is 4, and the term
                // adds 1 instead of taking 2 away.
                const double q = sy > kEps * normY * normS ? sy : yy;
                updatePacked(n, hess, [hs, y, c, q](int32_t i, int32_t j, double h) {
                    return h - hs[i] * hs[j] / c + y[i] * y[j] / q;
                });
            }
        } else if (hessopt == TX_HESSOPT_SR1) {
            const int32_t one = 1;
            const double unit = 1.0, zero = 0.0;
            blasDspmv(ctx, kBlasLower, &n, &unit, hess, s, &one, &zero, hs, &one);
            for (int32_t j = 0; j < n; ++j) e[j] = y[j] - hs[j];
            // rho = (y - Bs)'s may be negative, and the matrix may then become indefinite. With B
            // = 1, s = 1 and y = -1, e and rho are both -2 and the new entry is 1 + 4 / -2 = -1,
            // which maps s to y.
            const double rho = blasDdot(ctx, n, e, 1, s, 1);
            const double normE = blasDnrm2(ctx, n, e, 1);
            // The update divides by rho, so the pair is dropped when e is nearly orthogonal to s
            // or rho is tiny. With both norms 1, rho = 5e-5 is rejected.
            if (std::fabs(rho) >= 1e-4 * normE * normS && std::fabs(rho) >= kTiny)
                updatePacked(n, hess, [e, rho](int32_t i, int32_t j, double h) { return h + e[i] * e[j] / rho; });
        } else if (limited) {
            // Only a zero step or zero difference is turned away here; a pair with negative s'y
            // goes on, and lbfgsUpdate substitutes its curvature.
            if (normY > 0.0 && normS > 0.0) {
                const int32_t info = lbfgsUpdate(ctx, n, lmsize, middleLd, s, y, sy, yy, ss, sStore, yStore,
                                                 middleFactor, theta, updateCount, &ctx->storedCount,
                                                 &ctx->oldestSlot, &ctx->newestSlot, ctx->curvDiag, ctx->ssUpper,
                                                 ctx->syLower, iteration);
                if (info != 0 && o.debug == 1) printMessage(ctx, "Skipping L-BFGS update: Cholesky=%d\n", info);
            }
        } else if (o.debug == 1) {
            printMessage(ctx, "ERROR: undefined Quasi-Newton method!\n");
        }
    }
    // The updates write to all rows, so the linear ones are restored each time, also after a
    // skipped pair.
    if (dense) maskLinearVariables(n, mask, hess);
}

int32_t lbfgsUpdate(TX_context* ctx, int32_t n, int32_t lmsize, int32_t middleLd, const double* s, const double* y,
                    double sy, double yy, double ss, double* sStore, double* yStore, double* middleFactor,
                    double* theta, int32_t* updateCount, int32_t* storedCount, int32_t* oldestSlot,
                    int32_t* newestSlot, double* curvDiag, double* ssUpper, double* syLower, int32_t iterationCount) {
    const int32_t* mask = ctx->linearVarMask;
    const int32_t ld = middleLd;
    const size_t un = static_cast<size_t>(n);
    // The two small matrices are stored by rows with the fixed stride kSmallLd, whereas R is
    // stored by columns with stride ld, as the BLAS calls expect.
    auto SS = [ssUpper](int32_t i, int32_t j) -> double& { return ssUpper[i * kSmallLd + j]; };
    auto SY = [syLower](int32_t i, int32_t j) -> double& { return syLower[i * kSmallLd + j]; };
    auto R = [middleFactor, ld](int32_t i, int32_t j) -> double& {
        return middleFactor[i + static_cast<ptrdiff_t>(j) * ld];
    };

    // Everything a failed factorisation gives back is copied before anything
    // changes, so that running out of memory here leaves the store as it was.
    const int32_t counters[4] = {*updateCount, *storedCount, *oldestSlot, *newestSlot};
    const double oldTheta = *theta;
    // The number of pairs held after this update: with lmsize = 3 it runs 1, 2, 3 and then stays
    // 3.
    const int32_t l = std::min(*updateCount + 1, lmsize);
    TrackedArray<double> savedR(ctx, static_cast<size_t>(ld) * static_cast<size_t>(ld));
    TrackedArray<double> savedS(ctx, un), savedY(ctx, un);
    // Room for two l x l blocks and l curvatures, for instance 21 values for l = 3.
    TrackedArray<double> savedSmall(ctx, static_cast<size_t>(l) * (2 * static_cast<size_t>(l) + 1));
    copyDoubleArray(ctx, int64_t{ld} * ld, middleFactor, 1, savedR.data(), 1);
    double* savedSS = savedSmall.data();
    double* savedSY = savedSS + static_cast<size_t>(l) * l;
    double* savedD = savedSY + static_cast<size_t>(l) * l;
    for (int32_t r = 0; r < l; ++r)
        for (int32_t c = 0; c < l; ++c) {
            savedSS[r * l + c] = SS(r, c);
            savedSY[r * l + c] = SY(r, c);
        }
    std::copy(curvDiag, curvDiag + l, savedD);

    // The count keeps growing past lmsize, which is how a full ring is recognised. With lmsize = 3
    // the fourth update moves the newest slot from 3 to 1 and the oldest from 1 to 2.
    ++*updateCount;
    const bool replacesOldest = *updateCount > lmsize;
    if (!replacesOldest) {
        *storedCount = *newestSlot = *updateCount;
        *oldestSlot = 1;
    } else {
        *storedCount = lmsize;
        *newestSlot = *newestSlot % lmsize + 1;
        *oldestSlot = *oldestSlot % lmsize + 1;
    }
    // Turns an age (0 is the oldest) into a 0-based slot. With lmsize = 3 and oldest slot 2, ages
    // 0, 1, 2 lie in slots 1, 2, 0. The lambda copies the oldest slot, so it must be made after
    // the slots have moved.
    auto slotOfAge = [lmsize, oldest = *oldestSlot](int32_t a) { return (oldest - 1 + a) % lmsize; };

    const int32_t newest = *newestSlot - 1;
    for (int32_t j = 0; j < n; ++j) {
        // The pairs of one variable lie next to each other, so one stored vector is read from its
        // slot with stride lmsize.
        const size_t at = static_cast<size_t>(j) * static_cast<size_t>(lmsize) + static_cast<size_t>(newest);
        savedS[j] = sStore[at];
        savedY[j] = yStore[at];
        const bool lin = linearVar(mask, j);
        sStore[at] = lin ? 0.0 : s[j];
        yStore[at] = lin ? 0.0 : y[j];
    }

    // The age order moves up by one when the oldest pair was overwritten.
    if (replacesOldest && l > 1) {
        // Moves entries up and to the left in place; rising indices read each source before it is
        // overwritten. Only the upper triangle of S'S and the strict lower part of SY are kept up
        // to date.
        for (int32_t r = 0; r < l - 1; ++r)
            for (int32_t c = r; c < l - 1; ++c) SS(r, c) = SS(r + 1, c + 1);
        for (int32_t c = 0; c < l - 1; ++c) curvDiag[c] = curvDiag[c + 1];
        for (int32_t c = 0; c < l - 1; ++c)
            for (int32_t r = c + 1; r < l - 1; ++r) SY(r, c) = SY(r + 1, c + 1);
    }

    // The new pair's row of S'S and L, and its curvature.
    const int32_t a = l - 1;
    const bool curved = sy > kEps * std::sqrt(yy) * std::sqrt(ss);
    // The new pair must already be in the store, because j = a reads its own slot.
    for (int32_t j = 0; j <= a; ++j) {
        const int32_t slot = slotOfAge(j);
        SS(j, a) = blasDdot(ctx, n, s, 1, sStore + slot, lmsize);
        if (j < a) {
            SY(a, j) = blasDdot(ctx, n, s, 1, yStore + slot, lmsize);
        } else {
            // As in the dense BFGS update, y'y stands in for s'y when the curvature is not clearly
            // positive. The floor keeps every entry of D positive for the divisions and square
            // roots below.
            const double v = blasDdot(ctx, n, curved ? s : y, 1, yStore + slot, lmsize);
            curvDiag[a] = std::max(kEps, v);
        }
    }

    for (int32_t c = 0; c < 2 * l; ++c)
        for (int32_t r = 0; r < 2 * l; ++r) R(r, c) = 0.0;

    double th;
    const int32_t rule = ctx->options.bfgs_scaling;
    // Negative or zero curvature gives no usable scale, so theta returns to 1.
    if (sy <= 0.0) {
        th = 1.0;
    } else if (iterationCount <= lmsize) {
        // While the iteration count is within lmsize, theta is capped at 1.
        th = rule == 1 ? std::min(1.0, yy / sy) : std::min(1.0, sy / ss);
    } else if (rule == 2) {
        th = std::fabs(ss) >= kTiny ? sy / ss : 1.0;
    } else if (rule == 1) {
        th = std::fabs(sy) >= kTiny ? yy / sy : 1.0;
    } else {
        // The remaining rule holds theta steady: it follows the smaller ratio when that is no
        // lower than the old theta, or at every tenth iteration. With sy = 2, ss = 4, yy = 3 and
        // an old theta of 0.8 the ratios are 0.5 and 1.5: theta stays 0.8 at iteration 21 but
        // drops to 0.5 at iteration 20.
        const double a1 = std::fabs(ss) < kTiny ? 1.0 : sy / ss;
        const double b1 = std::fabs(sy) < kTiny ? 1.0 : yy / sy;
        const double mu = std::min(a1, b1);
        if (iterationCount % 10 == 0 || mu >= oldTheta)
            th = mu;
        else
            th = std::min(b1, oldTheta);
    }
    *theta = th;

    // Lower triangle of theta S'S + L D^-1 L'.
    for (int32_t i = 0; i < l; ++i)
        for (int32_t k = i; k < l; ++k) {
            double v = th * SS(i, k);
            // L is strictly lower triangular and k is at least i, so only the pairs older than i
            // contribute.
            for (int32_t t = 0; t < i; ++t)
                if (std::fabs(curvDiag[t]) >= kTiny) v += SY(i, t) * SY(k, t) / curvDiag[t];
            R(k, i) = v;
        }
    int32_t info = 0;
    // Overwrites the leading l x l block of middleFactor with J; the rest of the 2l square is
    // still zero.
    denseCholeskyFactor(ctx, kBlasLower, &l, middleFactor, &ld, &info);
    if (info != 0 && ctx->options.debug == 1) printMessage(ctx, "Cholesky info = %d\n", info);

    // Everything changed above is put back, theta and the counters included, so the previous
    // approximation remains usable.
    if (info != 0) {
        for (int32_t j = 0; j < n; ++j) {
            const size_t at = static_cast<size_t>(j) * static_cast<size_t>(lmsize) + static_cast<size_t>(newest);
            sStore[at] = savedS[j];
            yStore[at] = savedY[j];
        }
        copyDoubleArray(ctx, int64_t{ld} * ld, savedR.data(), 1, middleFactor, 1);
        for (int32_t r = 0; r < l; ++r)
            for (int32_t c = 0; c < l; ++c) {
                SS(r, c) = savedSS[r * l + c];
                SY(r, c) = savedSY[r * l + c];
            }
        std::copy(savedD, savedD + l, curvDiag);
        *updateCount = counters[0];
        *storedCount = counters[1];
        *oldestSlot = counters[2];
        *newestSlot = counters[3];
        *theta = oldTheta;
        return info;
    }

    // R = [[D^1/2, -D^-1/2 L'], [0, J']] from the factor J in the leading block.
    for (int32_t c = 0; c < l; ++c)
        for (int32_t r = c; r < l; ++r) R(l + c, l + r) = R(r, c);
    // The leading block may be cleared only now that J' has been copied to the lower right block;
    // D^1/2 takes its place.
    for (int32_t c = 0; c < l; ++c)
        for (int32_t r = 0; r < l; ++r) R(r, c) = 0.0;
    for (int32_t t = 0; t < l; ++t) R(t, t) = curvDiag[t] > 0.0 ? std::sqrt(curvDiag[t]) : kEps;
    // For two pairs with D = 4 and L = 6 for the older one, the diagonal is 2 and this entry -3.
    // In R'ER that gives -4 = -D, then 6 = L, and -9 in the last block, which cancels the L D^-1
    // L' part of JJ' and leaves theta S'S.
    for (int32_t k = 1; k < l; ++k)
        for (int32_t t = 0; t < k; ++t)
            if (std::fabs(R(t, t)) >= kTiny) R(t, l + k) = -SY(k, t) / R(t, t);
    return 0;
}

void lbfgsMiddleSolve(TX_context* ctx, const double* r, int32_t ld, double* b, int32_t l) {
    if (l < 1) return;
    const int32_t m = 2 * l, one = 1;
    const double unit = 1.0;
    // M = R' E R with E = diag(-I, I): R' z = b, then (E R) x = z, which is
    // R x = E z.
    blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasTrans, kBlasNonUnit, &m, &one, &unit, r, &ld, b, &m);
    // E is its own inverse, so applying it is a change of sign in the first half. It has to happen
    // between the two triangular solves.
    for (int32_t i = 0; i < l; ++i) b[i] = -b[i];
    blasDtrsm(ctx, kBlasLeft, kBlasUpper, kBlasNoTrans, kBlasNonUnit, &m, &one, &unit, r, &ld, b, &m);
}

void lbfgsHessVec(TX_context* ctx, int32_t n, int32_t lmsize, int32_t middleLd, const double* v, const double* sStore,
                  const double* yStore, const double* middleFactor, double* out, const double* theta,
                  int32_t storedCount, int32_t oldestSlot) {
    const int32_t l = storedCount;
    // Without pairs B is the identity, and linear variables are passed through as well.
    if (l <= 0) {
        copyDoubleArray(ctx, n, v, 1, out, 1);
        return;
    }
    const double th = *theta;
    // Fixed size, so the number of stored pairs must not exceed kLbfgsMaxPairs.
    double b[2 * kLbfgsMaxPairs];
    for (int32_t i = 0; i < l; ++i) {
        // Oldest first, the order in which R was built; any other order would pair the products
        // with the wrong rows.
        const int32_t slot = (oldestSlot - 1 + i) % lmsize;
        b[i] = blasDdot(ctx, n, yStore + slot, lmsize, v, 1);
        // b = W'v, with theta applied to the S half as in W = [Y, theta S].
        b[l + i] = th * blasDdot(ctx, n, sStore + slot, lmsize, v, 1);
    }
    lbfgsMiddleSolve(ctx, middleFactor, middleLd, b, l);
    const int32_t* mask = ctx->linearVarMask;
    // The store holds zeros for linear variables, so the additions below leave their entries at 0.
    for (int32_t j = 0; j < n; ++j) out[j] = linearVar(mask, j) ? 0.0 : th * v[j];
    for (int32_t i = 0; i < l; ++i) {
        const int32_t slot = (oldestSlot - 1 + i) % lmsize;
        // Subtracts W times the solved b. With one variable and one pair s = 1, y = 2, theta = 1
        // and v = 1, b goes from (2, 1) to (-1, 1), and out = 1 + 2 - 1 = 2, so B maps s to y.
        blasDaxpy(ctx, n, -b[i], yStore + slot, lmsize, out, 1);
        blasDaxpy(ctx, n, -th * b[l + i], sStore + slot, lmsize, out, 1);
    }
}
