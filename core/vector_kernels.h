// Strided copies and fills of the system's arrays, and small numeric checks.
// The kernels take the context so that debug = 1 counts and times them as BLAS
// work; a count below 1 does nothing, untimed. Copies accept negative strides
// (the array is walked from its far end, as in the BLAS); fills need a positive
// stride and store nothing otherwise.
#pragma once

#include <cstdint>

#include "core/context.h"

void copyIntArray(TX_context* ctx, int32_t count, const int32_t* src, int32_t srcStride, int32_t* dst,
                  int32_t dstStride);
void copyIntArrayN(TX_context* ctx, int64_t count, const int32_t* src, int32_t srcStride, int32_t* dst,
                   int32_t dstStride);
void copyInt64Array(TX_context* ctx, int64_t count, const int64_t* src, int32_t srcStride, int64_t* dst,
                    int32_t dstStride);
void copyPointerArray(TX_context* ctx, int64_t count, void* const* src, int32_t srcStride, void** dst,
                      int32_t dstStride);
// Dispatches like blasDcopy while the count fits 32 bits.
void copyDoubleArray(TX_context* ctx, int64_t count, const double* src, int32_t srcStride, double* dst,
                     int32_t dstStride);

void fillDoubleArray(TX_context* ctx, int32_t count, double value, double* array, int32_t stride);
void fillDoubleArrayN(TX_context* ctx, int64_t count, double value, double* array, int32_t stride);
void fillIntArray(TX_context* ctx, int32_t count, int32_t value, int32_t* array, int32_t stride);
void fillInt64Array(TX_context* ctx, int64_t count, int64_t value, int64_t* array, int32_t stride);
void fillWordArray(TX_context* ctx, int64_t count, uint64_t value, uint64_t* array, int32_t stride);
// Stores the low 8 bits of value.
void fillByteArray(TX_context* ctx, int32_t count, int32_t value, unsigned char* array, int32_t stride);

// 1 when count < 2 or the indices never decrease, else 0.
int checkRowOrder(int32_t count, const int64_t* indices);
// |x[i]| for the index blasIdamax picks; 0 for count < 1.
double maxAbsElement(TX_context* ctx, int32_t count, const double* x, int32_t stride);
// Number (0, 1, 2) of |a-b| <= |a| t and |a-b| <= |b| t that hold, t = max(tol, 2^-52).
int relNearlyEqual(double a, double b, double tol);
// As relNearlyEqual with max(1,|a|) and max(1,|b|): absolute near zero.
int nearlyEqual(double a, double b, double tol);
// Stores floor(x) (tried first) or ceil(x) in *out when within tol of x and
// returns 1; else 0 with *out untouched (also when the integer does not fit).
int roundToIntegerWithin(double tol, double x, int32_t* out);
// Nearest integer, ties to the even neighbour; saturates outside the int range,
// NaN gives 0.
int roundHalfEven(double x);
