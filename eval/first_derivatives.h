// First derivatives at a point, the one way the algorithms obtain the
// objective gradient and the Jacobian (least squares: the residual Jacobian).
#pragma once

#include "core/context.h"

// obj and c hold the values at x (least squares: c holds the residuals);
// objGrad (n) and jac receive the derivatives. bestX, bestF and bestC are the
// caller's best-point arrays, NULL when it tracks none. 0, or -1 with the code
// in the context.
int evalFirstDerivs(TX_context* ctx, const double* x, const double* lambda, double* obj, double* c, double* objGrad,
                    double* jac, double* hess, double* hessVector, double* bestX, double* bestF, double* bestC,
                    void* creationPointer);
