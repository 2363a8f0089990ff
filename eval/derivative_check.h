// The derivative checker: the host's first derivatives (objective gradient
// and Jacobian) and second derivatives (Hessian of the Lagrangian or its
// products) against finite differences of its functions and gradients.
// derivativeCheck (core/services.h) runs it before a solve; the older
// interface exports TXR_check_first_ders.
#pragma once

#include <cstdint>

#include "core/context.h"

// Steps of the differences that ignore findiff_relstepsize and the bounds
// (second derivatives, the reverse communication of TXR_check_first_ders),
// relative to max(1, |x_i|): 2^-26 forward, (2^-52)^(1/3) central.
inline constexpr double kCheckForwardStep = 0x1p-26;
inline constexpr double kCheckCentralStep = 6.055527206397526e-6;

// Sizes the context's three work arrays for rows constraint values, n
// gradient entries and nnz Jacobian values; freeCheckArrays releases them and
// ends a reverse communication in progress.
void sizeCheckArrays(TX_context* ctx, int32_t rows, int32_t n, int64_t nnz);
// The same for what the model's evaluations fill: m constraint values (nR
// residuals for least squares), n and the Jacobian's (residual Jacobian's)
// nonzeros.
void sizeCheckArraysForModel(TX_context* ctx);
void freeCheckArrays(TX_context* ctx);

// Compares the host's first derivatives at x with forward (type 1) or central
// (type 2) differences; x is perturbed and restored. printFlag 1 also reports
// elements above the absolute tolerance. The largest relative differences go
// to *maxGradDiff and *maxJacDiff. 1 when some element disagrees, 0 when none
// does, or the negative code of a failed evaluation. The work arrays must be
// sized.
int checkFirstDerivs(TX_context* ctx, double* x, int type, int printFlag, double absTol, double relTol,
                     double* maxGradDiff, double* maxJacDiff, void* creationPointer);

// Reports the elements of column i that disagree: d = (B - A) / divisor
// against the analytic gradient element and the Jacobian entries at the
// positions jacPositions[0 .. count - 1] (rows jacRows, by position; a
// least-squares model compares none), then the constraints without an entry
// in the column whose difference is not zero. Non-zero when it reported.
int reportFirstDerivDiscrepancies(TX_context* ctx, int32_t i, int printFlag, double absTol, double relTol,
                                  double divisor, double fA, double fB, const double* grad, const double* cA,
                                  const double* cB, const double* jac, const int64_t* jacPositions, int64_t count,
                                  const int32_t* jacRows, double* maxGradDiff, double* maxJacDiff);

// Compares the exact Hessian (effective hessopt 1) or its product with a
// random direction (5) at x and lambda with differences of the gradient of the
// Lagrangian. 1 or 0, or the negative code of a failed evaluation.
int checkSecondDerivs(TX_context* ctx, const double* x, const double* lambda, int type, double relTol,
                      double* maxDiff, void* creationPointer);

// requestType TX_EVALH: column i of the upper triangle (entries at
// hessPositions[0 .. count - 1]), then its rows r <= i without an entry;
// TX_EVALHV: every entry of the product. d_r = (gB[r] - gA[r]) / divisor.
// 1 when it reported something.
int reportSecondDerivDiscrepancies(TX_context* ctx, int32_t i, int requestType, double relTol, double divisor,
                                   const double* gA, const double* gB, const double* analytic,
                                   const int64_t* hessPositions, int64_t count, double* maxDiff);
