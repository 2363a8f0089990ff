/*
 * Hashes cuts by their normalised coefficients and indices, inverts the host-to-internal
 * constraint map, and looks up strings in a two-level JSON document. The functions do not call one
 * another and keep no state between calls; the last two work from the context they are given.
 */
#include "core/solver_utilities.h"

#include <cJSON.h>

#include <cmath>
#include <cstdio>

#include "core/bound_kinds.h"
#include "core/memory.h"
#include "core/vector_kernels.h"

int64_t hashCutData(int32_t count, const int32_t* indices, const double* coefficients) {
    if (count <= 0) return count;
    double largest = coefficients[0];
    for (int32_t j = 1; j < count; ++j)
        if (coefficients[j] > largest) largest = coefficients[j];
    if (largest == 0.0) {
        std::fputs("ERROR : Max value in cut data is 0.\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    const double scale = 1.0 / largest;
    // Unsigned arithmetic: the sum wraps around by design.
    uint64_t h = static_cast<uint64_t>(count);
    // Each entry adds its own term, so the order of the entries does not change the hash. For
    // coefficients {2, 4} the scale is 0.25; the scaled 0.5 and 1.0 both give k = 16384, and their
    // exponents 0 and 1 tell them apart.
    for (int32_t j = 0; j < count; ++j) {
        int exponent = 0;
        const double mantissa = std::frexp(coefficients[j] * scale, &exponent);
        // |mantissa| < 1, so the 15-bit reduction fits; a coefficient that
        // scaled to infinity or NaN has no mantissa to keep.
        const int32_t k = std::isfinite(mantissa) ? static_cast<int32_t>(mantissa * 32768.0) : 0;
        const uint32_t key = (static_cast<uint32_t>(k) << 16) | (static_cast<uint32_t>(exponent) & 0xffffu);
        const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(indices[j]));
        h += ((key + 0xd37e9a1ce2148403ull) * (index + 0xe5fcc163aef32782ull)) >> 32;
    }
    return static_cast<int64_t>(h);
}

void invertConMap(TX_context* ctx, int32_t** map) {
    const int32_t mInt = ctx->pre_m > 0 ? ctx->pre_m : 0;
    freeArray(map);
    resizeIntArray(ctx, map, static_cast<size_t>(mInt));
    fillIntArray(ctx, mInt, -1, *map, 1);
    if (!ctx->appToPreCon) return;
    int32_t* host = *map;
    for (int32_t i = 0; i < ctx->app_m; ++i) {
        const int32_t j = ctx->appToPreCon[i];
        // Skipping a target outside 0..pre_m-1 keeps the write below inside the array.
        if (j < 0 || j >= mInt) continue;
        host[j] = i;
        // The upper half of a split range row is a second internal row.
        if (ctx->conBoundKinds && ctx->conBoundKinds[i] == kBoundRange && ctx->splitPartner) {
            // With appToPreCon[2] = 5 and splitPartner[5] = 7, both host[5] and host[7] become 2.
            const int32_t k = ctx->splitPartner[j];
            if (k >= 0 && k < mInt) host[k] = i;
        }
    }
}

const char* getDebugOption(const TX_context* ctx, const char* section, const char* key, const char* fallback) {
    if (!ctx->debugOptions) return fallback;
    const cJSON* group = cJSON_GetObjectItemCaseSensitive(ctx->debugOptions, section);
    const cJSON* item = group ? cJSON_GetObjectItemCaseSensitive(group, key) : nullptr;
    if (!item) return fallback;
    // The string belongs to the document, so the caller must not free it or use it after the
    // document is deleted.
    return cJSON_GetStringValue(item);
}
