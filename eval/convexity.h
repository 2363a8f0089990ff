// Convexity of quadratic models. detectConvexity (declared in
// core/services.h, called by presolve) classifies a QP or QCQP;
// testMatrixConvexity decides one symmetric matrix by the inertia of a
// factorisation.
#pragma once

#include <cstdint>

#include "core/context.h"

// 1 when the symmetric matrix of `count` entries (one triangle; repeated
// entries add up; rows[k], cols[k] in 0..order-1), negated when concave is 1,
// has no negative pivot once 1e-8 is added to its diagonal; 0 otherwise.
// rowStarts (order + 1) are given for a matrix stored by rows, the internal
// Hessian: only its factorisation may use a nested-dissection ordering. A QCQP
// part (no rowStarts, not a QP) is factorised over the variables that occur in
// it; mark and position (order entries each) are the caller's work arrays for
// that. The arrays given are only read. A non-finite entry, an index out of
// range or a failed factorisation prints the detection's warning and gives 0;
// running out of memory abandons the call with -503.
int testMatrixConvexity(TX_context* ctx, int concave, int32_t order, int64_t count, const double* values,
                        const int64_t* rowStarts, const int32_t* rows, const int32_t* cols, int32_t* mark,
                        int32_t* position);
