// Node cut pools: the inherited pool filled from the ancestors' generated
// pools, the count and selection of the cuts a relaxation takes, single-
// nonzero cuts as variable bounds, and the duplicate search used when root
// cuts enter the root's pool.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/memory.h"
#include "core/print.h"
#include "cuts/cut_pool.h"
#include "mip/minlp_node.h"

namespace {

int32_t cutLength(const MipCutPool* pool, int32_t c) {
    const int32_t start = pool->rowStart[c];
    return start < 0 ? 0 : pool->rowStart[c + 1] - start;
}

const int32_t* cutCols(const MipCutPool* pool, int32_t c) { return pool->colIdx + pool->rowStart[c]; }
const double* cutValues(const MipCutPool* pool, int32_t c) { return pool->coefs + pool->rowStart[c]; }

// The first cut of `pool`'s bucket of `hash` equal to the given row, or -1;
// *last becomes the last cut examined (-1 for an empty bucket).
int32_t findEqualCut(MipCutPool* pool, TX_context* ctx, int32_t n, int32_t length, const int32_t* cols,
                     const double* values, double lower, double upper, uint64_t hash, int32_t* last) {
    *last = -1;
    int32_t count = 0;
    int32_t* bucket = poolHashBucketCuts(pool, hash, &count);
    int32_t found = -1;
    const double infinity = ctx->options.bndrange;
    for (int32_t k = 0; k < count && found < 0; ++k) {
        const int32_t d = bucket[k];
        *last = d;
        if (poolCutsEqual(pool, ctx, n, length, cutLength(pool, d), cols, cutLength(pool, d) ? cutCols(pool, d) : cols,
                          lower, pool->lower[d], upper, pool->upper[d], values,
                          cutLength(pool, d) ? cutValues(pool, d) : values, infinity))
            found = d;
    }
    freeArray(&bucket);
    return found;
}

}  // namespace

void NODEloadCutsFromPool(TX_context* ctx, MipCutPool* sourcePool, MipCutPool* inheritedPool, const double*,
                          int* errorState) {
    if (*errorState != 0 || !sourcePool || !inheritedPool) return;
    const int32_t* order = poolGetCutOrder(sourcePool);
    for (int32_t p = 0; p < sourcePool->numCuts; ++p) {
        const int32_t c = order[p];
        if (poolGetCutScope(sourcePool, c) == kCutScopeGlobal) continue;
        const int32_t length = cutLength(sourcePool, c);
        const int32_t* cols = length ? cutCols(sourcePool, c) : nullptr;
        const double* values = length ? cutValues(sourcePool, c) : nullptr;
        const double lower = sourcePool->lower[c];
        const double upper = sourcePool->upper[c];
        const uint64_t hash = poolGetCutHash(sourcePool, c);
        int32_t equal = -1;
        if (poolHashBucketUsed(inheritedPool, hash)) {
            int32_t last = -1;
            equal = findEqualCut(inheritedPool, ctx, inheritedPool->n, length, cols, values, lower, upper, hash, &last);
        }
        if (equal >= 0 && !(upper < inheritedPool->upper[equal])) continue;
        int32_t slot = -1;
        if (poolNewCutHashed(inheritedPool, &slot, hash) != 0) {
            printMessage(ctx, "ERROR when adding cuts when loading from ancestor nodes.\n");
            *errorState = 2;
            return;
        }
        poolSetCutScope(inheritedPool, slot, poolGetCutScope(sourcePool, c));
        if (poolSetCut(inheritedPool, length, slot, lower, upper, cols, values) != 0) {
            printMessage(ctx, "ERROR when adding cut linear structure when loading from ancestor nodes.\n");
            *errorState = 3;
            return;
        }
        if (equal >= 0) poolSetCutUpper(inheritedPool, equal, upper);
    }
}

void NODEloadAncestorCuts(TX_context* ctx, MipCutPool* inheritedPool, MinlpNode* node, const double* parentX) {
    if (!node->parent) return;
    const MinlpNode* root = node;
    while (root->parent) root = root->parent;
    int errorState = 0;
    NODEloadCutsFromPool(ctx, root->generatedPool, inheritedPool, parentX, &errorState);
    for (const MinlpNode* p = node->parent; p && p->parent; p = p->parent)
        NODEloadCutsFromPool(ctx, p->generatedPool, inheritedPool, parentX, &errorState);
    if (parentX) poolSortCutsByActivity(inheritedPool, inheritedPool->n, parentX, ctx->options.bndrange);
}

void NODEcountPoolCuts(TX_context*, const MipCutPool* pool, int32_t scope, int32_t limit, int32_t* rows,
                       int64_t* nonzeros, int32_t* rows2, int64_t* nonzeros2, int32_t* taken) {
    *taken = 0;
    if (!pool) return;
    for (int32_t p = 0; p < pool->numCuts; ++p) {
        const int32_t c = pool->order[p];
        const int32_t length = cutLength(pool, c);
        if (pool->scope[c] != scope || *taken >= limit || length < 2) continue;
        ++*taken;
        ++*rows;
        ++*rows2;
        *nonzeros += length;
        *nonzeros2 += length;
    }
}

void NODEaddPoolCutRows(TX_context* ctx, const MipCutPool* pool, int32_t scope, int32_t limit, int32_t rowBase,
                        int32_t* row, int64_t* nonzeroPos, int32_t* rowFlags, int32_t* rowIndex, int32_t* colIndex,
                        double* rowLower, double* rowUpper, double* varLower, double* varUpper, double* coefs,
                        int32_t* taken) {
    *taken = 0;
    if (!pool) return;
    const double scale = std::fmax(ctx->feasScaleFactor, 1.0);
    const double tol = std::fmin(scale * ctx->options.feastol, ctx->options.feastol_abs);
    for (int32_t p = 0; p < pool->numCuts; ++p) {
        const int32_t c = pool->order[p];
        if (pool->scope[c] != scope) continue;
        const int32_t length = cutLength(pool, c);
        if (length >= 2 && *taken < limit) {
            poolCopyCutStructure(pool, c, rowBase + *row, *row, *nonzeroPos, rowFlags, rowLower, rowUpper, rowIndex,
                                 colIndex);
            if (coefs) poolCopyCutCoefs(pool, c, *nonzeroPos, coefs);
            ++*row;
            *nonzeroPos += length;
            ++*taken;
        } else if (length == 1) {
            const double a = cutValues(pool, c)[0];
            if (a == 0.0) continue;
            const int32_t j = cutCols(pool, c)[0];
            const double l = pool->lower[c];
            const double u = pool->upper[c];
            const double t = std::fmin(varUpper[j], a > 0.0 ? u / a : l / a);
            const double s = std::fmax(varLower[j], a > 0.0 ? l / a : u / a);
            // A bound just below the lower bound fixes the variable there
            // rather than crossing; a pair still crossed leaves the
            // sub-problem infeasible.
            const double upper = t >= varLower[j] - tol && t < varLower[j] ? varLower[j] : t;
            const double lower = s > upper && s <= upper + tol ? upper : s;
            varUpper[j] = upper;
            varLower[j] = lower;
        }
    }
}

void poolFindDuplicateCut(MipCutPool* pool, int32_t n, int32_t* isNew, int32_t* tighter, int32_t* index,
                          int32_t length, const int32_t* cols, const double* values, double lower, double upper,
                          uint64_t hash) {
    int32_t last = -1;
    const int32_t equal = findEqualCut(pool, pool->ctx, n, length, cols, values, lower, upper, hash, &last);
    if (equal < 0) {
        *isNew = 1;
        *index = last;
        return;
    }
    *index = equal;
    if (upper < pool->upper[equal])
        *tighter = 1;
    else
        *isNew = 0;
}
