/*
 * Copies and fills arrays with a stride and offers a few numeric checks. The typed entries pass
 * their arguments to two templates, which return at once on an empty count and otherwise hold a
 * BlasTiming object while they work. Only copies of doubles may go to the BLAS layer instead. The
 * checks after them keep no state and work from their arguments alone.
 */
#include "core/vector_kernels.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "linalg/blas.h"

namespace {

// dst[k*ds] := src[k*ss], counted and timed as BLAS work; a negative stride
// starts (count-1)|stride| places in. Unit strides are one block move (overlap
// allowed in its sense).
template <class T>
void timedCopy(TX_context* ctx, int64_t count, const T* src, int32_t ss, T* dst, int32_t ds) {
    if (count < 1) return;
    BlasTiming timing(ctx);
    if (ss == 1 && ds == 1) {
        std::memmove(dst, src, static_cast<size_t>(count) * sizeof(T));
        return;
    }
    // A negative stride moves the base forward so that the walk ends on the first element: count 4
    // and ss -2 give s = src + 6, and k = 3 reads s[-6], which is src[0].
    const T* s = src + (ss < 0 ? (1 - count) * ss : 0);
    T* d = dst + (ds < 0 ? (1 - count) * ds : 0);
    for (int64_t k = 0; k < count; ++k) d[k * ds] = s[k * ss];
}

// array[k*stride] := value, counted and timed as BLAS work. A zero value on a
// unit stride is one block clear (so -0.0 is stored as +0.0).
template <class T>
void timedFill(TX_context* ctx, int64_t count, T value, T* array, int32_t stride) {
    if (count < 1) return;
    BlasTiming timing(ctx);
    // This test follows the timing object, so a refused stride is still timed, unlike an empty
    // count.
    if (stride < 1) return;
    if (stride == 1) {
        // NaN compares unequal to zero and takes the loop.
        if (value == T{}) {
            std::memset(array, 0, static_cast<size_t>(count) * sizeof(T));
        } else {
            for (int64_t k = 0; k < count; ++k) array[k] = value;
        }
        return;
    }
    for (int64_t k = 0; k < count; ++k) array[k * stride] = value;
}

}  // namespace

void copyIntArray(TX_context* ctx, int32_t count, const int32_t* src, int32_t srcStride, int32_t* dst,
                  int32_t dstStride) {
    timedCopy(ctx, count, src, srcStride, dst, dstStride);
}

void copyIntArrayN(TX_context* ctx, int64_t count, const int32_t* src, int32_t srcStride, int32_t* dst,
                   int32_t dstStride) {
    timedCopy(ctx, count, src, srcStride, dst, dstStride);
}

void copyInt64Array(TX_context* ctx, int64_t count, const int64_t* src, int32_t srcStride, int64_t* dst,
                    int32_t dstStride) {
    timedCopy(ctx, count, src, srcStride, dst, dstStride);
}

void copyPointerArray(TX_context* ctx, int64_t count, void* const* src, int32_t srcStride, void** dst,
                      int32_t dstStride) {
    timedCopy(ctx, count, src, srcStride, dst, dstStride);
}

void copyDoubleArray(TX_context* ctx, int64_t count, const double* src, int32_t srcStride, double* dst,
                     int32_t dstStride) {
    if (count < 1) return;
    // The count is narrowed to 32 bits for blasDcopy, hence the bound. The early return keeps the
    // copy from being timed twice.
    if (count < INT32_MAX && blasPathFor(ctx, BlasRoutine::kDcopy) != BlasPath::kBuiltin) {
        blasDcopy(ctx, static_cast<int32_t>(count), src, srcStride, dst, dstStride);  // counts itself
        return;
    }
    timedCopy(ctx, count, src, srcStride, dst, dstStride);
}

void fillDoubleArray(TX_context* ctx, int32_t count, double value, double* array, int32_t stride) {
    timedFill(ctx, count, value, array, stride);
}

void fillDoubleArrayN(TX_context* ctx, int64_t count, double value, double* array, int32_t stride) {
    timedFill(ctx, count, value, array, stride);
}

void fillIntArray(TX_context* ctx, int32_t count, int32_t value, int32_t* array, int32_t stride) {
    timedFill(ctx, count, value, array, stride);
}

void fillInt64Array(TX_context* ctx, int64_t count, int64_t value, int64_t* array, int32_t stride) {
    timedFill(ctx, count, value, array, stride);
}

void fillWordArray(TX_context* ctx, int64_t count, uint64_t value, uint64_t* array, int32_t stride) {
    timedFill(ctx, count, value, array, stride);
}

void fillByteArray(TX_context* ctx, int32_t count, int32_t value, unsigned char* array, int32_t stride) {
    // Masking comes first, so 256 stores 0 and -1 stores 255.
    timedFill(ctx, count, static_cast<unsigned char>(value & 0xff), array, stride);
}

int checkRowOrder(int32_t count, const int64_t* indices) {
    // Equal neighbours pass: 3, 3, 7 gives 1 and 3, 7, 5 gives 0.
    for (int32_t i = 1; i < count; ++i) {
        if (indices[i] < indices[i - 1]) return 0;
    }
    return 1;
}

double maxAbsElement(TX_context* ctx, int32_t count, const double* x, int32_t stride) {
    if (count < 1) return 0.0;
    const int32_t i = blasIdamax(ctx, count, x, stride);
    // The index is widened first so that its product with the stride cannot overflow 32 bits.
    return std::fabs(x[static_cast<ptrdiff_t>(i) * stride]);
}

int relNearlyEqual(double a, double b, double tol) {
    // Dividing by r stands for multiplying by the tolerance. With a = 100, b = 101.005 and tol =
    // 0.01, r is 100 and d is 1.005: the limit from a is 1, the limit from b is 1.01005, so the
    // result is 1. A NaN difference, as from two equal infinities, gives 0.
    const double r = 1.0 / std::fmax(tol, DBL_EPSILON);
    const double d = std::fabs(a - b);
    return (d <= std::fabs(a) / r ? 1 : 0) + (d <= std::fabs(b) / r ? 1 : 0);
}

int nearlyEqual(double a, double b, double tol) {
    const double r = 1.0 / std::fmax(tol, DBL_EPSILON);
    const double d = std::fabs(a - b);
    // For a = 0, b = 1e-9 and tol = 1e-6 both limits are 1e-6 and the result is 2, where
    // relNearlyEqual gives 0.
    return (d <= std::fmax(1.0, std::fabs(a)) / r ? 1 : 0) + (d <= std::fmax(1.0, std::fabs(b)) / r ? 1 : 0);
}

namespace {
// Whole numbers outside the int range cannot be stored (the cast would be undefined).
inline bool fitsInt(double v) { return v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX); }
}  // namespace

int roundToIntegerWithin(double tol, double x, int32_t* out) {
    // For x = 2.9999999 and tol = 1e-6 the floor is too far away and the ceiling gives 3. NaN and
    // infinities fail both distance tests and return 0.
    const double f = std::floor(x);
    if (x - f <= tol) {
        if (!fitsInt(f)) return 0;
        *out = static_cast<int32_t>(f);
        return 1;
    }
    const double c = std::ceil(x);
    if (c - x <= tol) {
        if (!fitsInt(c)) return 0;
        *out = static_cast<int32_t>(c);
        return 1;
    }
    return 0;
}

int roundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    const double up = x + 0.5;
    double r = std::floor(up);
    // 2.5 gives up = 3 and the floor 2 is even, so the result is 2; 3.5 has the odd floor 3 and
    // goes to 4. The largest double below 0.5 also lands here, since adding 0.5 rounds to 1, and
    // correctly gives 0.
    if (up == r) {
        // Halfway (or x + 0.5 rounded onto a whole number): the even neighbour.
        const double f = std::floor(x);
        const double c = std::ceil(x);
        r = std::fmod(f, 2.0) == 0.0 ? f : c;
    }
    // Clamping precedes the cast, which is undefined outside the int range. NaN would slip through
    // both comparisons, which is why it is dropped at the top.
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(r);
}
