// The step routines the barrier's main loop and initialisation call.
//
// Each routine is listed once, with its arguments, in barrier_step_list.inc;
// everything else it reads or writes lives in the barrier state
// (ctx->barrier). A call runs the entry of the context's hook record when one
// is installed and the entry is set (tests script the loop that way), else the
// built-in body of the same name in namespace barrier_body. The built-in bodies live by group in
// barrier_steps_<group>.cpp (linsys, direct, accept, mu, quasi_newton,
// cg), those of the cone kernels in barrier/cones, so a group is replaced
// by rewriting its own file; the preconditioner's two are in barrier_precond.cpp,
// the restarts, switching and penalty routines in barrier_restarts.cpp.
#pragma once

#include <cstdint>

#include "core/context.h"

struct BarrierStepHooks {
#define BARRIER_STEP(ret, name, field, params, args) ret(*field) params;
#include "barrier/barrier_step_list.inc"
#undef BARRIER_STEP
    // ---- observer, not a step: told each phase the loop enters ----
    void (*phaseEntered)(TX_context* ctx, int32_t phase);
    // ---- observer, not a step: told when the direct step has solved for the
    // predictor of its predictor-corrector phase (dx and dlambda hold it) ----
    void (*predictorSolved)(TX_context* ctx);
    // ---- test double, not a step: the negative-eigenvalue count the direct
    // step takes from each KKT factorisation of its inertia loop, given the
    // count the factorisation reported (the factors themselves are real) ----
    int64_t (*kktInertia)(TX_context* ctx, int64_t reported);
};

// Installs a hook record on the context (null removes it). The record must
// outlive every barrier run on the context.
void setBarrierStepHooks(TX_context* ctx, const BarrierStepHooks* hooks);

// The step routines (described in the list).
#define BARRIER_STEP(ret, name, field, params, args) ret name params;
#include "barrier/barrier_step_list.inc"
#undef BARRIER_STEP

// The built-in bodies, one per routine, with the same arguments.
namespace barrier_body {
#define BARRIER_STEP(ret, name, field, params, args) ret name params;
#include "barrier/barrier_step_list.inc"
#undef BARRIER_STEP
}  // namespace barrier_body

// The vectors of the normal and tangential steps (dn, dt, hDn, gBarHDn),
// allocated with the first such step of a run (plain function, no hook entry):
// a run of direct steps never holds them.
void ensureTrustRegionVectors(TX_context* ctx);

// The rules the direct step chooses mu by (plain functions, no hook entry).
// Both end with the change bounds around muPrev and the safeguards.
// adaptiveMuRule: sigma x the average complementarity product at (x, lambda),
// sigma from the spread of the products; into *outMu and as the result.
double adaptiveMuRule(TX_context* ctx, const double* x, const double* lambda, double* outMu, double muPrev);
// probingMuRule: muDYN from the complementarity after the affine step (dx,
// dlambda) to the boundary; sumAtIterate is the complementarity sum at the
// iterate. The affine primal and dual step lengths go to alphaPAff and
// alphaDAff (either may be null). The affine point is formed in xWork
// (primalLength) and zWork (mSys) when given, else in arrays of its own.
double probingMuRule(TX_context* ctx, const double* x, const double* lambda, const double* dx, const double* dlambda,
                     double muPrev, double sumAtIterate, double* alphaPAff, double* alphaDAff,
                     double* xWork = nullptr, double* zWork = nullptr);
