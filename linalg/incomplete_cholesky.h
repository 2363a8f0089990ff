// Limited-memory incomplete Cholesky factor L L' of a sparse symmetric matrix,
// the preconditioner of the conjugate-gradient steps, and its triangular
// solves.
//
// Matrices are given by their diagonal and their strictly lower triangle in
// compressed columns, 1-based: column j holds positions colPtr[j-1] ..
// colPtr[j] - 1 of the row indices and values, every row greater than j. L
// uses the same layout; its row indices come out ascending in each column.
// The routines need no context and allocate nothing: every array, the
// workspaces too, is the caller's; scalars are passed by address. They touch
// only their arguments and may run in several threads on distinct arrays.
#pragma once

#include <cstdint>

// L with L L' close to A + alpha D, D the diagonal of the Euclidean norms of
// A's columns (diagonal included), keeping in each column of L the largest
// entries up to that column's entry count in A plus p. alpha: in, a lower
// bound for the shift (0 or less: 1e-3); out, the shift used, raised until
// every pivot is positive. The caller sizes L's row indices and values for
// nnz + n p entries, L's column pointers for n + 1 and its diagonal for n;
// iwork holds 3n, wa1 and wa2 n each.
// Returns 0 with the factor (n = 0: nothing to do), or -1 without one when
// nnz or nnz + n p does not fit in 32 bits: the caller then does without
// preconditioning.
int incompleteCholeskyFactor(const int32_t* n, const int64_t* nnz, const double* aValues, const double* aDiag,
                             const int64_t* aColPtr, const int32_t* aRowInd, double* lValues, double* lDiag,
                             int64_t* lColPtr, int32_t* lRowInd, const int32_t* p, double* alpha, int32_t* iwork,
                             double* wa1, double* wa2);

// r (n) := L^-1 r (task 1) or L'^-1 r (task 2); any other task leaves r.
void incompleteCholeskySolve(const int32_t* n, const double* lValues, const double* lDiag, const int64_t* lColPtr,
                             const int32_t* lRowInd, double* r, const int32_t* task);

// One factorisation attempt, in place, on a matrix already scaled and
// shifted, whose arrays are sized as L's above (the matrix in the first nnz
// places). info: 0, or -j when pivot j is not positive. iw1, iw2, iw3 and w
// hold n entries each.
void incompleteCholeskyCore(const int32_t* n, const int64_t* nnz, double* values, double* diag, int64_t* colPtr,
                            int32_t* rowInd, const int32_t* p, int32_t* info, int32_t* iw1, int32_t* iw2,
                            int32_t* iw3, double* w);

// Reorders keys[0 .. m-1] (indices into x, 1-based) so that keys[0 .. k-1]
// index the k smallest values of |x| and keys[k-1] the k-th smallest.
// Nothing when m <= 1, k <= 0 or k > m.
void partialSelectAbs(const int32_t* m, const double* x, int32_t* keys, const int32_t* k);

// Ascending order of m integers.
void insertionSortInt(const int32_t* m, int32_t* a);
void heapSortInt(const int32_t* m, int32_t* a);
