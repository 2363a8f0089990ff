// First derivatives at a point, the one way the algorithms obtain the
// objective gradient and the Jacobian (least squares: the residual Jacobian):
// the host's derivatives, then finite differences for every callback
// structure whose gradopt is forward (2) or central (3).
#pragma once

#include <cstdint>

#include "core/context.h"

struct CallbackStructure;
struct FinDiffPass;
struct FinDiffWork;

// obj and c hold the values at x (least squares: c holds the residuals);
// objGrad (n) and jac receive the derivatives. bestX, bestF and bestC are the
// caller's best-point arrays, NULL when it tracks none. 0, or -1 with the code
// in the context.
int evalFirstDerivs(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, double* bestX, double* bestF, double* bestC,
                    void* creationPointer);

// Adds the finite-difference derivatives of one structure to objGrad and jac
// (least squares: jac holds the residual-Jacobian values). 1, or 0 with the
// code in the context and the status word 5.
int computeFinDiffGACallback(TX_context* ctx, CallbackStructure* cb, const double* x, double* objGrad, double* jac,
                             double* bestX, double* bestF, double* bestC, void* creationPointer);

// One column (variable i) of a pass; failures are reported through the pass's
// shared stop and evaluation-error flags. Returns 1.
int finiteDiffOnePass(TX_context* ctx, CallbackStructure* cb, int32_t i, FinDiffPass& pass, FinDiffWork& work);

// The structure's objective value f (when it evaluates the objective) plus its
// constraint values c weighted by the constraint multipliers lambda (NULL:
// none).
double partialLagrangian(const CallbackStructure* cb, double f, const double* c, const double* lambda);

// The step for variable i at x (may be negative). forward 1: one-sided, kept
// inside the bounds of a variable that must honour them; forward 0: central,
// d = 1 the plus side and any other d the minus side. cb may be NULL (no
// per-variable steps of a structure).
double finiteDiffStepSize(TX_context* ctx, const CallbackStructure* cb, int32_t i, const double* x, int d,
                          int forward);

// The step of finite-difference Hessian-vector products: *h = (1 + ||x||_2)
// 1e-7 and out = x + h d (n entries).
void perturbPoint(TX_context* ctx, int32_t n, const double* x, const double* d, double* out, double* h);

// The closing line of a derivative message that ends the solve.
void printNoProgress(TX_context* ctx);
// The row and column lines of the element messages: names where the host gave
// them, else indices.
void printRowColumn(TX_context* ctx, const char* rowName, int32_t row, const char* colName, int32_t col);
