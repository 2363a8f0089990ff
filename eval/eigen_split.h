// Eigenvalue split of quadratic rows for the cvxquad start strategy: the form
// x'Ax of a non-convex objective or inequality row becomes its convex part
// x'A+x plus, per negative eigenvalue lambda with eigenvector v, lambda y with
// a new variable y held above (v'x)^2 by a rotated cone written as an
// L2-norm row. Everything goes into the child through the exported model
// functions.
#pragma once

#include <cstdint>

#include "core/context.h"

// A model call the child refused (its code). The strategy ends there: its
// start point is not used.
struct ChildRefused {
    int code;
};
inline void childCall(int code) {
    if (code != 0) throw ChildRefused{code};
}

// Splits the objective into the child (not when it is convex, not quadratic,
// or has no term or more than termLimit terms). 1 when split: *nv and *nc
// then count the cone variables and rows added. t is the squared box radius,
// h the objective scale of the start strategy.
int convexifyQuadObj(TX_context* ctx, TX_context* child, int objConvex, int64_t termLimit, int32_t* nv, int32_t* nc,
                     double t, double h);
// Splits constraint con (a quadratic inequality row) into the child the same
// way; 1 when split.
int convexifyQuadCon(TX_context* ctx, TX_context* child, int32_t con, int32_t* nv, int32_t* nc, double t, double h);
// The r cone variables y_l (numbered from firstVar) and rows (from firstCon)
// of the r most negative eigenvalues w[0..r-1], with eigenvectors the first r
// columns of vectors (k x k, column-major) over the involved variables;
// target -1 is the objective, else the constraint that gets sigma w_l y_l.
void addNegCurvatureCones(TX_context* ctx, TX_context* child, int32_t r, int32_t k, const int32_t* involved,
                          int32_t firstVar, int32_t firstCon, const double* w, const double* vectors, double sigma,
                          int32_t target, double t, double h);
