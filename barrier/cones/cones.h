// Second-order cone kernels: the Jordan algebra of the second-order cone
// applied to every cone block of a vector at once, the Nesterov-Todd scaling
// point with its four scaling transforms, the step rules and repairs that keep
// cone blocks strictly inside their cones, and the cone measures of the
// termination test. The cone description is SOConeData (barrier_state.h).
//
// A cone-entry vector holds coneEntries values, cone i at coneStart[i] with its
// leading entry x0 first and its coordinates xbar after it; per-cone results
// hold coneCount values. Notation for a block: det(x) = x0^2 - xbar'xbar,
// x o y = (x'y, y0 xbar + x0 ybar), x^-1 = (x0, -xbar) / det(x), and the
// quadratic representation P(y) q = 2 (y'q) y - det(y) (q0, -qbar).
//
// Outputs never overlap inputs. With no cones every kernel changes nothing.
// The kernels have no error returns: the inverse, square-root, scaling and
// step kernels need their inputs strictly inside the cones, which the barrier
// keeps so through its step rules and repairs. Work arrays are tracked: running
// out of memory abandons the call with -503.
//
// SOConeInv, SOConeScalingPoint and SOConeShiftByMargin are step routines
// (barrier_steps.h), which tests may replace.
#pragma once

#include <cstdint>

#include "barrier/barrier_state.h"
#include "core/context.h"

// ---- Jordan algebra ----

// out = x o y per cone.
void SOConeProduct(TX_context* ctx, const double* x, const double* y, double* out);
// out[i] = det of cone i of x (coneCount values).
void SOConeDet(TX_context* ctx, const double* x, double* out);
// out = x^(1/2), or x^(-1/2) with `inverse` (x strictly inside then).
void SOConeSqrt(TX_context* ctx, const double* x, double* out, bool inverse);

// ---- scaling transforms; SOConeScalingPoint must have run for the iterate ----
// In this naming P is the scaling P(w^(-1/2)).

// out = P(w) q: the inverse of the squared scaling, the block the KKT matrix
// carries negated on its cone rows.
void SOConeMultiplyToP2Inv(TX_context* ctx, const double* q, double* out);
// out = P(w)^-1 q = P(w^-1) q: the cone slacks' block of the barrier Hessian.
void SOConeMultiplyToP2(TX_context* ctx, const double* q, double* out);
// out = P(w^(1/2)) q.
void SOConeMultiplyToPInv(TX_context* ctx, const double* q, double* out);
// out = P(w^(-1/2)) q.
void SOConeMultiplyToP(TX_context* ctx, const double* q, double* out);

// ---- steps and repairs ----

// Largest step in (0, 1] along dx from x (x strictly inside every cone) that
// keeps each cone of x + alpha dx inside, damped by tau.
double SOConeMaxSteplength(TX_context* ctx, const double* x, const double* dx, double tau);
// Shortens the primal and dual step lengths together by 1, 1/2 or 1/4 so that
// every cone keeps sqrt(det(s + alphaP ds) det(z + alphaD dz)) at least
// 0.01 (1 - min(alphaP, alphaD)) mu (mu of the barrier state).
void SOConeSteplengthCenterCut(TX_context* ctx, const double* s, const double* ds, double* alphaP, const double* z,
                               const double* dz, double* alphaD);
// Puts every block that is not inside its cone (x0 < 0 or det(x) < 0) on the
// boundary: x0 becomes ||xbar||.
void SOConeSetInfeasibleToZero(TX_context* ctx, double* x);

// The cone rows of a corrector right-hand side (rhs of primalLength + mSys
// entries; x, lambda, dx, dlambda whole barrier vectors): the targets of the
// scalar pairs formed in each cone's Jordan algebra. Gondzio mode measures each
// cone's centrality sqrt(det det) at the point damped by G and H and aims it
// into [0.1 mu, 10 mu]; a cone outside clears *allInside and sets *outside.
void SOConeCorrectorRhs(TX_context* ctx, bool gondzio, int32_t correctorFlag, const double* x, const double* lambda,
                        const double* dx, const double* dlambda, double* rhs, double mu, int32_t rule, double stepP,
                        double stepD, double G, double H, int32_t* allInside, bool* outside);

// ---- measures of the termination test ----

// *err = max(*err, largest |s_i'z_i| over the cones): s the cone slacks of the
// iterate, z the cone block of the multiplier vector (mSys entries).
void updateSOConeCompErr(TX_context* ctx, const double* multipliers, double* err);
// *err = max(*err, largest |s_i'z_i - mu| over the cones), s the cone block of
// the primal vector and z that of the multiplier vector.
void coneCompResidual(TX_context* ctx, const double* multipliers, const double* primal, double mu, double* err);

// ---- the cone description ----

// out (coneEntries values) = the linear part of every cone vector at the
// barrier point x, constants not added.
void coneLinearPart(TX_context* ctx, const double* x, double* out);
// 0 when the cone description holds together for a problem of n variables and
// m constraints whose constraint kinds are conKind: each cone's constraint of
// kind 5 and no other (none without cones), cone blocks that tile the cone
// entries, terms on variables and entries that exist. Else -1.
int checkSOConeData(const TX_context* ctx, int32_t n, int32_t m, const int32_t* conKind);
// The expanded-block decision for cones of the given sizes: 1 when the KKT
// matrix is to hold each cone block through two extra rows.
int32_t coneBlocksExpandedFor(const int32_t* sizes, int32_t count);
// How the loops over cones run: serially, or as a team of `threads`. option
// is conic_numthreads, defaultTeam the size of a default parallel team, and
// nestedAllowed whether a team may form where the call is made.
struct ConeThreads {
    int32_t parallel;
    int32_t threads;
};
ConeThreads decideConeThreads(int32_t coneCount, int32_t option, int32_t defaultTeam, bool nestedAllowed);
// The option values a run with cones uses in place of the effective ones:
// bar_directinterval 10 -> 0, soc "maybe" -> "no", bar_switchrule 3 -> 2,
// and the automatic bar_murule and bar_maxcorrectors -> 5.
void adjustOptionsForCones(TX_context* ctx);
// Releases every cone array and clears the views; the layout's counts stay.
void freeSOConeArrays(SOConeData* cones);
