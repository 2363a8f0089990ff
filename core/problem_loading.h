// The older interface's problem loading: a whole model in one call, with the
// checks of the loaded patterns.
#pragma once

#include <cstdint>

#include "core/context.h"

// Loads a model into a context made by TXR_new; called with the context lock
// held, arms the recovery point itself. mip selects the mixed-integer
// messages and the copies of varTypes, objFnType and cFnType (which may be
// NULL otherwise). A negative nnzJ with gradopt other than 1 asks for a dense
// Jacobian. Returns 0 or the code of the first failure, which (the refusal of
// a second load aside) also leaves the context in the error state.
int loadProblem(TX_context* ctx, int mip, int n, int objGoal, int objType, int objFnType, const int* varTypes,
                const double* xLoBnds, const double* xUpBnds, int m, const int* cType, const int* cFnType,
                const double* cLoBnds, const double* cUpBnds, int64_t nnzJ, const int* jacIndexVars,
                const int* jacIndexCons, int64_t nnzH, const int* hessIndexRows, const int* hessIndexCols,
                const double* xInitial, const double* lambdaInitial);

// Loads a least-squares model of nR residuals; the Jacobian is sparse when
// nnzJ is not 0 and both index arrays are given, else dense (nR x n, residual
// by residual). rsdTypes is not read.
int loadLsqProblem(TX_context* ctx, int n, const double* xLoBnds, const double* xUpBnds, int nR, const int* rsdTypes,
                   int64_t nnzJ, const int* jacIndexVars, const int* jacIndexRsds, const double* xInitial,
                   const double* lambdaInitial);

// 0, or -511 after the two lines naming the first entry whose variable lies
// outside [0, n) or whose constraint lies outside [0, m).
int checkJacobianIndices(TX_context* ctx, int n, int m, int64_t count, const int* jacIndexCons,
                         const int* jacIndexVars);
// 0, or -512 after the two lines naming the first entry outside [0, n) or in
// the lower triangle.
int checkHessianIndices(TX_context* ctx, int n, int64_t count, const int* hessIndexRows, const int* hessIndexCols);
// 0 when no (row, column) pair repeats, else -1 with the first repeated pair
// in row order (then input order) in *outRow, *outCol. Indices must lie in
// range; scratch holds count entries.
int findDuplicateJacobianEntry(TX_context* ctx, int columns, int rows, int64_t count, const int* rowIndex,
                               const int* colIndex, int64_t* scratch, int* outRow, int* outCol);
