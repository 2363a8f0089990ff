// Measures of the barrier iterate, the barrier-parameter rules, the multiplier
// estimates with their safeguards, and the termination test. The step routines
// the loop calls (barrierUpdateMu, barrierLSMultipliers, improveBoundMultipliers,
// barrierTerminationTest) and the two rules the direct step calls
// (adaptiveMuRule, probingMuRule) are declared in barrier_steps.h.
//
// Scalar complementarity pairs: the inequality rows, then the bound rows; pair
// i has its slack in the primal vector and its multiplier in the multiplier
// vector (BarrierLayout::slackOfRow). Cone blocks are the cone entries.
#pragma once

#include <cstdint>

#include "barrier/barrier_state.h"
#include "core/context.h"

// ---- statistics of the iterate (read only) ----

// Smallest multiplier-sized entry over the inequality and bound rows; 1e99 when
// both ranges are empty; 0 when there are no rows or no slacks.
double minSlackValue(TX_context* ctx, const double* v);
// max(0, largest penalty variable); 0 without penalty variables.
double maxExtraBlockValue(TX_context* ctx, const double* x);
// Smallest of the inequality slacks, the bound slacks and the leading entry of
// every cone, over the slack part of the primal vector; 0 without any.
double minCompBlockValue(TX_context* ctx, const double* slackPart);
// Complementarity products of x (primal vector) and z (multipliers): one per
// cone, then one per scalar pair, max(0, z) max(0, s), each capped by
// max(0, s) unless `uncapped`. Returns their sum; min, max (floored at 0) and
// the average over cones and pairs (any may be null).
double complementarityStats(TX_context* ctx, const double* x, const double* z, int32_t uncapped, double* minimum,
                            double* maximum, double* average);

// ---- barrier parameter ----

// The uncapped products of complementarityStats.
double complementaritySums(TX_context* ctx, const double* x, const double* lambda, double* minimum, double* maximum,
                           double* average);
// mu kept within max(min(1e-8 m0, m0^2), 3e-16) .. min(max(sqrt(m0), 1e8 m0), 1e16).
double muChangeBounds(double mu, double m0);
// mu raised to the floor of the rules (3e-16 in monotone settings, else a
// fraction of the current residuals).
double muLowerSafeguard(TX_context* ctx, double mu);
// The floor, bar_maxmu and muMin in this order.
double muSafeguards(TX_context* ctx, double mu);
// The first mu after the convex start's shift, from the dual residual of the
// shifted point; stores mu and the logged mu.
void initialBarrierMu(TX_context* ctx);
// Switches the adaptive rules into the monotone mode and back (KKT quality or
// filter by bar_globalize).
void muProgressMonitor(TX_context* ctx);

// ---- multiplier estimates and safeguards ----

// Negative pair multipliers of lambdaIn become 0 in lambdaOut; both arrays end
// equal (they may be the same).
void replaceNegByZero(TX_context* ctx, double* lambdaIn, double* lambdaOut);
// Pair multipliers below a threshold become their primal estimate mu / s.
void replaceNegByPrimal(TX_context* ctx, double mu, const double* x, double* lambda);
// max(0, -smallest pair multiplier); 0 without pairs.
double maxNegativeMultiplier(TX_context* ctx, const double* lambda);
// The least-squares pair multipliers blended towards mu / s so that none is
// negative ("alphaL"); flag set: the blend keeps a fraction tau and the result
// is at least 2^-52.
void blendLSMultipliers(TX_context* ctx, double mu, const double* x, const double* lambdaLS, double tau, double* out,
                        int flag);
// r = g - A' lambda over the primal vector.
void barrierDualResidual(TX_context* ctx, const double* g, const double* lambda, double* r);
// Complementarity part of the barrier's optimality measure; r holds the dual
// residual of lambda (its slack entries are lambda s - mu).
double complementarityError(TX_context* ctx, const double* x, const double* lambda, const double* r, double mu);
// The bound multipliers of lambda raised towards the value that zeroes their
// variable's entry of r (updated). `checkRule`: the optimality check's form.
void improveBoundMultipliersOf(TX_context* ctx, double* lambda, double* r, bool checkRule);

// ---- termination ----

// Measures feasibility and optimality with the best multipliers available,
// keeps or restores the best iterate and decides whether the barrier
// subproblem is solved.
void barrierOptimalityCheck(TX_context* ctx);

// Calls f(row, slack) for every scalar pair: the multiplier row and the
// primal index of its slack, inequality rows first.
template <class F>
void forEachPair(const BarrierLayout& L, F f) {
    for (int32_t k = 0; k < L.ineqRows; ++k) f(L.ineqRowStart() + k, L.ineqSlackStart() + k);
    for (int32_t k = 0; k < L.boundPairs; ++k) f(L.boundRowStart() + k, L.boundSlackStart() + k);
}
