// Internal scaling of the presolved problem and the sign convention of
// maximisation: the services the mapping applies around every evaluation.
//
// With constraint factors F_i (i < m), objective factor F_m, variable factors
// s_j and centres c_j (absent arrays mean 1 and 0): x -> (x - c) / s, f ->
// F_m f, c_i -> F_i c_i, gradient_j -> F_m s_j g_j, Jacobian (i, j) -> F_i s_j
// J_ij, Hessian (j, k) -> F_m s_j s_k H_jk, constraint multiplier i -> F_m
// lambda_i / F_i, bound multiplier -> F_m lambda. With option scale 0 nothing
// changes.
#pragma once

#include <cstdint>

#include "core/context.h"

// Fills F (m + 1) from the unscaled Jacobian values and gradient and, when
// internal variable scaling applies, the presolved variable factors and
// centres; prints the scaling summary by presolve_dbg.
void computeScaleFactors(TX_context* ctx, double* F, int32_t m, int64_t nnzJ, const double* jacValues,
                         const int32_t* jacCons, int32_t n, const double* gradient, const double* hostConFactors);
// Scales the presolved arrays of the context after an evaluation was mapped
// into them; the first call after scaleFactorsComputed was cleared computes
// the factors and scales the presolved bounds once.
void scaleProblem(TX_context* ctx);
// Undoes the scaling of x (n) and the multipliers (m + n) before an
// evaluation; nothing while no factors were computed.
void unscaleSolution(TX_context* ctx, const double* F, int32_t m, int32_t n, double* x, double* lambda);
// v = (v - c) / s and its inverse v = v s + c.
void scaleVector(TX_context* ctx, int32_t n, const double* s, const double* c, double* v);
void unscaleVector(TX_context* ctx, int32_t n, const double* s, const double* c, double* v);
// Finite bounds only.
void scaleBounds(TX_context* ctx, int32_t n, const double* s, const double* c, double* lo, double* up);
// H_k = s_row s_col H_k, then F_m H_k when F is given and F_m differs from 1.
void scaleHessianValues(TX_context* ctx, const double* s, int32_t m, const double* F, int64_t count, double* values,
                        const int32_t* rows, const int32_t* cols);

// Maximisation: the algorithms minimise -f. Each flips sign bits in place
// (m', n' are the sizes of the problem the algorithm solves): the objective,
// the gradient when the request computed first derivatives, the Hessian
// values or products when it computed them, and the m' + n' multipliers.
void negateForMaximize(TX_context* ctx, int32_t m, int32_t n, double* objective, double* gradient, int64_t nnzH,
                       double* hessValues, double* lambda, int32_t hessMode, double* hessVector);
void negateMultipliers(TX_context* ctx, int32_t m, int32_t n, double* lambda);

// Whether the request under way (the status word) computed first derivatives.
bool requestHasFirstDerivs(const TX_context* ctx);
