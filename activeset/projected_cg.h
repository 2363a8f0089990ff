// Projected preconditioned conjugate gradients: an approximate minimiser of
// q(x) = c'x + 0.5 x'Hx subject to A x = 0 and ||x|| <= Delta. It is the inner
// solver of the barrier's tangential step and of the active-set method's
// equality-constrained step.
//
// Every residual r is projected onto the null space of A: g = P r is the
// primal part of the solution of [I A'; A 0] [g; y] = [r; 0], y a multiplier
// estimate. The projection goes through the augmented system of the running
// method (solveaug, or actsetSolveAug under the active-set algorithms), the
// dense QR factors when the effective linear solver is 3, or, with cg_precond 1
// under the interior-point algorithms, the barrier's constraint preconditioner
// (barrier/barrier_precond.h), which replaces I by an approximation of H.
//
// Hessian products: lagrHessVecProduct at the barrier's iterate under the
// interior-point algorithms, actsetHessVec (request 7) otherwise.
#pragma once

#include <cstdint>

#include "core/context.h"

// Termination codes (ProjectedCGArgs::code).
enum ProjectedCGCode : int32_t {
    kCgFirstIterate = 0,    // the direct algorithm's first-iterate mode stopped after one iteration
    kCgZero = 1,            // "ZERO": the initial projected residual is zero, negative or unusable; x = 0
    kCgConverged = 2,       // "EXCT": the projected residual reached the stopping tolerance
    kCgNegCurvature = 3,    // "NCRV": non-positive curvature along p
    kCgBoundary = 4,        // "TRGN": the iterate reached the trust-region boundary
    kCgIterationLimit = 5,  // "MXIT"
    kCgIllConditioned = 6,  // "ILCD": the projected residual blew up; x = firstIterate
    kCgResume = 7,          // on entry only: continue the interrupted solve
    kCgTimeLimit = 8,       // "MXTM"
};

// The active-set method's Hessian as actsetHessVec takes it.
struct ProjectedCGHessian {
    int64_t nnz;
    const double* values;
    const int32_t* rows;
    const int64_t* rowStart;  // may be NULL
    const int32_t* cols;
    const double* x;               // the current point
    const double* rowMultipliers;  // rows, then bounds
};

// What both callers fill. n is the step's length and m the rows of A; vectors
// marked "kept" belong to the caller and carry a solve over to a resumed call.
struct ProjectedCGArgs {
    int32_t n;
    int32_t m;
    // A as coordinate triplets: 0-based under the interior-point algorithms
    // (the barrier Jacobian), 1-based under the active-set ones (the working set).
    int64_t nnzA;
    const double* aValues;
    const int32_t* aRows;
    const int32_t* aCols;
    const double* rowWeights;  // [m] weight of each row in the accuracy test (squared row norms)
    const double* c;           // [n] linear term of the model
    const double* lambda;      // [m] current multipliers (interior-point caller; NULL: none)
    double radiusSq;           // Delta^2
    ProjectedCGHessian hessian;  // active-set caller only

    double* x;             // [n] kept: the step
    double* firstIterate;  // [n] kept: the iterate after the first iteration
    double* hv;            // [n] H p of the last iteration
    double* r;             // [n] kept: residual
    double* g;             // [n] kept: projected residual
    double* p;             // [n] kept: search direction
    double* y;             // [m] multiplier part of the last projection
    int32_t* code;         // in: 7 resumes; out: ProjectedCGCode
    int32_t* iterations;   // in/out: iterations of this solve
    // Set to 1 when the projections show that the augmented system's
    // factorisation is not accurate enough: the barrier passes its AUG
    // system's analysisNeeded, the active-set method its ill-conditioning flag
    // (NULL: not asked for).
    int32_t* analysisRequest;
    // [n + m] scratch the caller has free for the whole solve, used as the
    // AUG solves' one work vector (NULL: the solve sizes its own).
    double* augWork;
};

// Runs the solve. 0 when it ended normally (the outcome is in *code), 1 when a
// Hessian product failed (the step so far stays in x), -1 at the time limit
// (code 8). cgRho, cgRhoPrevious and cgStopTolerance stay in the context. The
// barrier's projectionsUnreliable is set when projections or curvature show
// trouble under the interior-point algorithms.
int projectedCGStep(TX_context* ctx, const ProjectedCGArgs& args);

// g = P r with the accuracy test and up to seven refinement solves; y (m)
// receives the multiplier part. r, g and y are n, n and m long.
void projectResidual(TX_context* ctx, const ProjectedCGArgs& args, const double* r, double* g, double* y);
