// Quasi-Newton approximations of the Hessian of the Lagrangian, updated from
// first derivatives after every iteration, and the low-rank correction that
// makes solves with the barrier's KKT matrix exact for the limited-memory one.
//
// Dense modes (hessopt 2 BFGS, 3 SR1): a symmetric n x n matrix, the lower
// triangle packed column by column (column i holds rows i .. n-1), in place of
// the Hessian values over the dense Hessian pattern.
//
// Limited memory (hessopt 6): at most lmsize pairs (s, y) in the compact form
//   B = theta I - W M^-1 W',  W = [Y, theta S],  M = [[-D, L'], [L, theta S'S]]
// with the upper triangular R of M = R' diag(-I, I) R kept in middleFactor
// (leading dimension middleLd = 2 lmsize). The pair of slot t (1-based) holds
// variable j at j * lmsize + t - 1 of sStore and yStore; the counters, slots
// and the small matrices (curvDiag, ssUpper, syLower) live in the context.
// Variables flagged in ctx->linearVarMask are stored as 0.
//
// The KKT correction: K0 is the KKT matrix assembled with theta I in place of
// the Hessian; with Z = K0^-1 W (W padded with zeros to the KKT length) and
// T = I - M^-1 W'Z, the solution of K = K0 - W M^-1 W' is
//   K^-1 b = x0 - Z T^-1 (-M^-1 W' x0),  x0 = K0^-1 b.
#pragma once

#include <cstdint>

#include "core/context.h"

// Updates the approximation of the effective hessopt after a step s (n values)
// from the Lagrangian gradients at the current and the previous iterate, both
// with the current multipliers. Reads from the context the internal problem's
// objective gradient, Jacobian and multipliers, prevObjGrad, linearVarMask,
// bfgs_scaling, debug and, while an interior-point algorithm runs, the
// barrier's phase counters and objective weight. The first update of a solve
// and of each barrier phase resets instead. A pair whose differences are not
// finite, or that its tests reject, is skipped: the approximation stays.
// hess: the packed matrix (modes 2, 3); y, hs, e: n values of work each.
void quasiNewtonUpdate(TX_context* ctx, int32_t n, const double* prevJacValues, double* gradLagNew,
                       double* gradLagOld, const double* s, double* hess, const int32_t* iterationCount, double* y,
                       double* hs, double* e, int32_t lmsize, double* sStore, double* yStore, double* middleFactor,
                       int32_t middleLd, int32_t hessopt, double* theta, int32_t* updateCount);

// Adds the pair (s, y) with s'y, y'y, s's to the limited-memory store and
// rebuilds theta and R; iterationCount is the running algorithm's counter.
// Returns 0, or the positive index at which the Cholesky factorisation of
// theta S'S + L D^-1 L' failed: the store is then bit for bit as before.
int32_t lbfgsUpdate(TX_context* ctx, int32_t n, int32_t lmsize, int32_t middleLd, const double* s, const double* y,
                    double sy, double yy, double ss, double* sStore, double* yStore, double* middleFactor,
                    double* theta, int32_t* updateCount, int32_t* storedCount, int32_t* oldestSlot,
                    int32_t* newestSlot, double* curvDiag, double* ssUpper, double* syLower, int32_t iterationCount);

// out = B v (n values). Without stored pairs out = v.
void lbfgsHessVec(TX_context* ctx, int32_t n, int32_t lmsize, int32_t middleLd, const double* v, const double* sStore,
                  const double* yStore, const double* middleFactor, double* out, const double* theta,
                  int32_t storedCount, int32_t oldestSlot);

// b (2l values) = M^-1 b with the factor R (leading dimension ld) of l pairs.
void lbfgsMiddleSolve(TX_context* ctx, const double* r, int32_t ld, double* b, int32_t l);

// Rebuilds the correction for the current factors of K0 (after each KKT
// factorisation): Z' into zt, -M^-1 W' into negMinvWt (corrLd x n) and T into
// corrLU with its LU factors and pivots (ctx->corrPivots). Unconstrained
// problems take K0^-1 = I / theta without a solve; otherwise the 2l columns
// are solved with barrierKKTsolve (no refinement, no correction), on several
// threads when the factors allow concurrent solves. Returns 0 (also with no
// stored pair: nothing is built), or the 1-based index of a zero pivot of T.
int32_t lmKKTupdate(TX_context* ctx, const int32_t* n, const int32_t* lmsize, const int32_t* middleLd,
                    const int32_t* corrLd, const int32_t* kktDim, const double* sStore, const double* yStore,
                    const double* middleFactor, double* corrLU, double* zt, double* negMinvWt, double* rhsTemplate,
                    const double* theta, int32_t storedCount, int32_t oldestSlot);

// x (kktDim values) = K^-1 b when it holds K0^-1 b on entry, with the
// correction lmKKTupdate built from `pairs` stored pairs (0: x stays). Safe
// to run from several threads on one correction.
void lmKKTcorrection(TX_context* ctx, const int32_t* corrLd, const int32_t* kktDim, const int32_t* n,
                     const double* corrLU, const double* zt, const double* negMinvWt, double* x, int32_t pairs);

// ---- the barrier's use ----

// Sizes the correction arrays for this run (corrLd = 2 lmsize and kktDim =
// kktDimension for the direct algorithm, both 1 otherwise) and installs
// the KKT system's low-rank hooks. Effective hessopt 6 only.
void prepareLbfgsCorrection(TX_context* ctx, bool direct, int32_t n, int32_t kktDimension);
// Releases the correction arrays.
void freeLbfgsCorrection(TX_context* ctx);
