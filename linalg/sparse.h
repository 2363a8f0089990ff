// Sparse formats and the serial kernels every subsystem multiplies, merges and
// forms A'A with.
//
// The index base is a property of whoever holds a matrix and is passed to each
// kernel as a flag (0 or 1). Row and column counts travel separately. All
// outputs are allocated by the caller; the kernels keep no state between calls.
#pragma once

#include <cstdint>

#include "core/context.h"

// ---- formats -------------------------------------------------------------
// Records of raw arrays so that the records owning them (the linear systems,
// the model) stay trivial; the holder sizes and frees the arrays.

// Coordinate triplets. A symmetric matrix stores each off-diagonal pair once,
// in either triangle, and each diagonal entry once. Duplicates add up in the
// products; the merges need the entries grouped by row in ascending order.
struct CoordMatrix {
    int64_t nnz;
    int32_t* rowIndex;
    int32_t* colIndex;
    double* values;
};

// Compressed rows with 64-bit pointers and indices. With base 1 both the
// pointers and the column indices are 1-based; the entry count is
// rowPtr[rows] - base. A symmetric matrix stores its upper triangle.
struct CsrMatrix64 {
    int32_t rows;
    int32_t columns;
    int64_t* rowPtr;    // rows + 1
    int64_t* colIndex;
    double* values;
};

// One triangle of a symmetric matrix, compressed: an entry of segment i with
// index j stands for both (i, j) and (j, i).
struct SymCompressedMatrix {
    int32_t n;
    int64_t* ptr;  // n + 1
    int32_t* index;
    double* values;
};

// ---- products ----------------------------------------------------------------
// Each sets y to zero over its length first (symCoordMatVecAdd adds to y) and
// never fails. Note the argument order of the general kernels: columns, then rows.

// The three *Mkl products keep the names under which callers know them; no
// platform sparse library is bound, so they take no library handle and always
// run their own loops.

// y[rows] = A x, A in CsrMatrix64.
void sparseMatVecMkl(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                     const double* values, const int64_t* rowPtr, const int64_t* colIndex, const double* x,
                     double* y);
// y[columns] = A' x, A in CsrMatrix64.
void sparseMatTransVecMkl(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                          const double* values, const int64_t* rowPtr, const int64_t* colIndex, const double* x,
                          double* y);
// y[n] = S x, S symmetric with its upper triangle in CsrMatrix64.
void symSparseMatVecMkl(TX_context* ctx, int32_t base, int32_t n, const double* values, const int64_t* rowPtr,
                        const int64_t* colIndex, const double* x, double* y);
// y[n] = S x, S a SymCompressedMatrix.
void symCsrMatVec(TX_context* ctx, int32_t base, int32_t n, const double* values, const int64_t* ptr,
                  const int32_t* index, const double* x, double* y);

// y[rows] = A x, A in CoordMatrix. Entries whose row lies outside 0 .. rows - 1
// (after removing the base) are skipped, so a smaller row count multiplies only
// the leading rows; column indices are not tested.
void coordMatVec(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz, const double* values,
                 const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y);
// y[columns] = A' x, with the same row test.
void coordMatTransVec(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                      const double* values, const int32_t* rowIndex, const int32_t* colIndex, const double* x,
                      double* y);
// As coordMatTransVec with 64-bit index arrays.
void coordMatTransVec64(TX_context* ctx, int32_t base, int32_t columns, int32_t rows, int64_t nnz,
                        const double* values, const int64_t* rowIndex, const int64_t* colIndex, const double* x,
                        double* y);
// y[n] = S x, S one triangle in CoordMatrix.
void symCoordMatVec(TX_context* ctx, int32_t base, int32_t n, int64_t nnz, const double* values,
                    const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y);
// y += S x; n is not used.
void symCoordMatVecAdd(TX_context* ctx, int32_t base, int32_t n, int64_t nnz, const double* values,
                       const int32_t* rowIndex, const int32_t* colIndex, const double* x, double* y);

// ---- pattern merges ------------------------------------------------------------
// A and B are 0-based coordinate patterns of an n x n matrix, each grouped by row
// in ascending row order. The merged pattern lists each row by first appearance:
// A's columns in input order, then B's new columns in input order. Duplicate
// positions (within A, within B or across them) become one entry holding their
// sum, so a values-only call fills a pattern built earlier in exactly its order.

enum PatternMergeMode : int32_t {
    kMergePattern = 0,  // positions only
    kMergeValues = 1,   // summed values only
    kMergeBoth = 2,
};

// Number of distinct positions of the union of A and B; returns 0.
int countMergedNnz(TX_context* ctx, int32_t n, int64_t nnzA, const int32_t* rowsA, const int32_t* colsA,
                   int64_t nnzB, const int32_t* rowsB, const int32_t* colsB, int64_t* result);

// Merged coordinate pattern and summed values; other modes write nothing.
// outLength is the count from countMergedNnz (the values are cleared over it).
// Work arrays are tracked: running out of memory abandons the call. Returns 0.
int mergeCoordPatterns(TX_context* ctx, PatternMergeMode mode, int32_t n, int64_t nnzA, const int32_t* rowsA,
                       const int32_t* colsA, const double* valuesA, int64_t nnzB, const int32_t* rowsB,
                       const int32_t* colsB, const double* valuesB, int64_t outLength, int32_t* outRows,
                       int32_t* outCols, double* outValues);

// The same merge written as a 0-based CsrMatrix64 (outRowPtr has n + 1 entries).
int mergeCoordPatternsCsr(TX_context* ctx, PatternMergeMode mode, int32_t n, int64_t nnzA, const int32_t* rowsA,
                          const int32_t* colsA, const double* valuesA, int64_t nnzB, const int32_t* rowsB,
                          const int32_t* colsB, const double* valuesB, int64_t outLength, int64_t* outRowPtr,
                          int64_t* outCols, double* outValues);

// ---- A'A -----------------------------------------------------------------------
// A is a 0-based CsrMatrix64 of rows x columns. The result is the upper triangle
// of the columns x columns matrix A'A, one entry per position (diagonal included),
// rows ascending and columns ascending within a row, so the structure and the
// values of separate calls line up entry by entry.
//
// Both return 0, or -1 when A is malformed (negative sizes, row pointers that
// decrease or leave 0 .. nnz, a column index outside 0 .. columns - 1); running
// out of memory abandons the call.

// Number of entries of the upper triangle of A'A; result untouched on failure.
int sparseATAnnz(TX_context* ctx, int32_t rows, int32_t columns, int64_t nnz, const int64_t* rowPtr,
                 const int64_t* colIndex, int64_t* result);

enum AtaPart : int32_t {
    kAtaStructure = 0,  // writes outRows and outCols (values may be null)
    kAtaValues = 1,     // writes outValues (the output indices may be null)
};

// Upper triangle of A'A as 0-based triplets; the outputs hold the count that
// sparseATAnnz gave. Other parts write nothing.
int sparseATA(TX_context* ctx, AtaPart part, int32_t rows, int32_t columns, int64_t nnz, const double* values,
              const int64_t* rowPtr, const int64_t* colIndex, int32_t* outRows, int32_t* outCols,
              double* outValues);
