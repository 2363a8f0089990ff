// How far a point is from feasibility and from optimality: the measures every
// termination test, the final report and the result getters share.
//
// Bounds at or beyond bndrange in magnitude count as absent. Multipliers are
// the m constraint multipliers followed by the n bound multipliers (cone
// multipliers after them); when minimising a lower-bound multiplier is at most
// 0 and an upper-bound multiplier at least 0. Bound kinds: 0 free, 1 lower
// only, 2 upper only, 3 range, 4 fixed; the internal problem's constraint
// kinds 5 and 6 are left out of the optimality error. No measure allocates.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/services.h"

// The feasibility tolerance of a point: min(feastol * feasibility scale,
// feastol_abs), the scale read as 1 until a solve fixes it.
double optionsFeasTol(const TX_context* ctx);
// Tolerance of constraint i and of variable j: the per-item tolerance when
// one was given and is positive, else min(feastol * feasibility scale,
// feastol_abs).
double conFeasTol(const TX_context* ctx, int32_t i);
double varFeasTol(const TX_context* ctx, int32_t j);

// Largest bound violation of the constraints (conError) and of the variables
// (varError), and the largest min(x_a, x_b) over the pairs (complError), each
// at least 0; returns the largest of the three. The outputs may be NULL.
double feasErrorOf(TX_context* ctx, const BoundedProblem& problem, const double* x, const double* c, double* varError,
                   double* conError, double* complError);
// feasErrorOf over the host's model, and over the internal problem (all 0
// while presolve has prepared none).
double computeFeasError(TX_context* ctx, const double* x, const double* c, double* varError, double* conError,
                        double* complError);
double computeFeasErrorCompl(TX_context* ctx, const double* x, const double* c, double* varError, double* conError,
                             double* complError);

// The 1-norm of the bound violations: conSum + varSum.
double sumBoundViolations(TX_context* ctx, int32_t m, int32_t n, const double* c, const double* cLo, const double* cUp,
                          const double* x, const double* xLo, const double* xUp, double* conSum, double* varSum);

// 1 when the point passes the feasibility test. Without per-item tolerances
// that is feasError <= tol; with them each constraint, variable and model pair
// is tested against its own positive tolerance, or tol.
int isFeasibleByTolerances(TX_context* ctx, int32_t n, int32_t m, const double* x, const double* xLo, const double* xUp,
                           const double* c, const double* cLo, const double* cUp, double feasError, double tol);

// The Jacobian of the internal problem as the optimality measures read it.
struct JacobianEntries {
    int64_t nnz;
    const double* values;
    const int32_t* indexVars;
    const int32_t* indexCons;
};

// The internal problem's bounds and kinds for the multiplier measures.
struct KindedBounds {
    int32_t n;
    int32_t m;
    const int32_t* conKinds;
    const double* cLo;
    const double* cUp;
    const int32_t* varKinds;
    const double* xLo;
    const double* xUp;
};

// Fits the bound multipliers to the point (in place), writes the gradient of
// the Lagrangian to r (n) and returns max(optError, complError). goal 1:
// maximise.
double computeOptError(TX_context* ctx, int32_t goal, const KindedBounds& b, const JacobianEntries& jac,
                       double* multipliers, const double* objGrad, const double* x, const double* c, double* r,
                       double* optError, double* complError);

// Scaling of the presolved problem multiplies the Lagrangian-gradient entry
// of variable j by the objective factor times j's variable factor, and each
// complementarity product by the objective factor. HostUnits divides them
// out: the errors a host measures with the multipliers it is handed back.
struct HostUnits {
    double objective = 1.0;              // the objective factor, 1 without scaling
    const double* variables = nullptr;   // the variable factors of the presolved problem, or none
    explicit HostUnits(const TX_context* ctx);
    double gradient(int32_t j) const { return objective * (variables ? variables[j] : 1.0); }
    // The largest |v_j| over n entries of a gradient in the host's units.
    double largest(const double* v, int32_t n) const;
};

// Largest complementarity error of a constraint or variable that is not fixed.
double computeComplErrorOf(TX_context* ctx, const KindedBounds& b, const double* multipliers, const double* x,
                           const double* c);

// computeComplErrorOf over the host's model as last solved: its multipliers,
// bound kinds, bounds, point and constraint values (0 before a solve).
double computeComplError(TX_context* ctx);
// The model's items whose multiplier has the wrong sign for the bound they
// sit at by more than feastol (sign flipped when maximising); a range counts
// only at a bound it touches.
int countWrongSignMultipliers(TX_context* ctx);

// Infinity norm of r = gradient + J' multipliers + bound multipliers.
double lagrangianGradNorm(TX_context* ctx, int32_t n, int32_t m, const JacobianEntries& jac, const double* objGrad,
                          const double* multipliers, double* r);

// Clips the multipliers to the sign their bound kinds allow, constraints
// first; a range item counts as at its lower bound when that is no farther.
void fixMultiplierSigns(TX_context* ctx, const KindedBounds& b, const double* x, const double* c, double* multipliers);
