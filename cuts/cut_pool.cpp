/*
 * Stores cuts as sparse rows with a lower and an upper bound, finds possible duplicates by hash
 * and ranks the cuts against a point. A cut takes the next slot first and then gets its row,
 * before another slot is taken, because the rows lie end to end in shared arrays. Hashed cuts hang
 * on bucket chains, which are rebuilt when the pool grows. Sorting changes only the entries kept
 * by position and their inverse, so slot numbers and rows stay put. Violated candidates of a
 * separator enter through the same slot and row steps.
 */
#include "cuts/cut_pool.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/memory.h"
#include "core/solver_utilities.h"
#include "cuts/cut_internal.h"
#include "cuts/separation.h"
#include "linalg/blas.h"

namespace {

using cuts_detail::countOf;

// This limits only the hint given to poolCreate; growth goes past it.
constexpr int32_t kMaxBuckets = 100;
constexpr int32_t kSlotsPerBucket = 10;
constexpr int32_t kSlotGrowth = 1000;
constexpr int32_t kBucketGrowth = 100;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Doubles of magnitude 0.5 or more are spaced wider than this, so for them the test means exact
// equality.
constexpr double kDuplicateTol = 1e-16;
constexpr double kCandidateViolation = 0.001;
// Below this many cuts the scores are computed without a parallel region.
constexpr int32_t kParallelSortMin = 256;

// Resizes every per-cut array to `capacity` slots (rowStart one more),
// keeping the contents.
void resizeCutArrays(MipCutPool* pool, int32_t capacity) {
    TX_context* ctx = pool->ctx;
    const size_t cap = countOf(capacity);
    // The extra entry holds the end of the last row. It is sized before the early return, so a
    // pool without slots has it too.
    resizeIntArray(ctx, &pool->rowStart, cap + 1);
    if (cap == 0) return;
    resizeIntArray(ctx, &pool->order, cap);
    resizeIntArray(ctx, &pool->position, cap);
    resizeIntArray(ctx, &pool->status, cap);
    resizeIntArray(ctx, &pool->family, cap);
    resizeIntArray(ctx, &pool->scope, cap);
    resizeIntArray(ctx, &pool->chainNext, cap);
    // The hashes are 64-bit words sized in bytes, so the product is checked for overflow.
    resizeByteArray(ctx, &pool->hash, checkedSizeProduct(ctx, cap, sizeof(uint64_t)));
    resizeDoubleArray(ctx, &pool->lower, cap);
    resizeDoubleArray(ctx, &pool->upper, cap);
    resizeDoubleArray(ctx, &pool->score, cap);
}

// Appends `cut` to the bucket of `hash`.
void enterCut(MipCutPool* pool, int32_t cut, uint64_t hash) {
    CutBucket& bucket = pool->buckets[hash % static_cast<uint64_t>(pool->numBuckets)];
    // -1 ends a chain, while kNotHashed in the same field marks a cut that is on none. This store
    // is what makes rehash pick the cut up later.
    pool->chainNext[cut] = -1;
    if (bucket.first == -1)
        bucket.first = cut;
    else
        pool->chainNext[bucket.last] = cut;
    bucket.last = cut;
}

// A new table of `count` empty buckets.
void makeBuckets(MipCutPool* pool, int32_t count) {
    // The count stays 0 until the new buckets are filled, so if the allocation throws, lookups see
    // a pool without buckets.
    pool->numBuckets = 0;
    resizeByteArray(pool->ctx, &pool->buckets, checkedSizeProduct(pool->ctx, countOf(count), sizeof(CutBucket)));
    for (int32_t b = 0; b < count; ++b) pool->buckets[b] = CutBucket{-1, -1};
    pool->numBuckets = count;
}

// Re-enters every hashed cut into `count` buckets by its stored hash, in
// increasing cut index, so that each chain keeps the order of entry.
void rehash(MipCutPool* pool, int32_t count) {
    // The old table has no use after a change of count: hash 350 sits in bucket 50 of 100 but in
    // bucket 150 of 200.
    freeArray(&pool->buckets);
    makeBuckets(pool, count);
    // The stored hash comes from poolSetCut, while the first bucket came from the hash given to
    // poolNewCutHashed. The two must agree for a cut to be found again after growth.
    for (int32_t c = 0; c < pool->numCuts; ++c)
        if (pool->chainNext[c] != kNotHashed) enterCut(pool, c, pool->hash[c]);
}

// A full pool grows by 1,000 slots and 100 buckets.
void growPool(MipCutPool* pool) {
    // With 50 cuts in 50 slots and 5 buckets, k is 1 and the pool goes to 1050 slots and 105
    // buckets.
    const int64_t k = (static_cast<int64_t>(pool->numCuts) - pool->rowCapacity + kSlotGrowth) / kSlotGrowth;
    const int64_t capacity = pool->rowCapacity + kSlotGrowth * k;
    const int64_t buckets = static_cast<int64_t>(pool->numBuckets) + kBucketGrowth * k;
    // The sizes are computed in 64 bits so that this test sees the true value before the narrowing
    // casts.
    if (capacity >= kInt32Max) reportOutOfMemory(pool->ctx);
    // The capacity is raised only after the arrays have grown, so a failed resize does not leave
    // it promising slots that are not there.
    resizeCutArrays(pool, static_cast<int32_t>(capacity));
    pool->rowCapacity = static_cast<int32_t>(capacity);
    rehash(pool, static_cast<int32_t>(buckets));
}

// Room for `needed` nonzeros, growing geometrically; counts beyond int32 are
// refused.
void reserveNonzeros(MipCutPool* pool, int64_t needed) {
    if (needed <= pool->nzCapacity) return;
    if (needed > kInt32Max) reportOutOfMemory(pool->ctx);
    // From capacity 1024, a need of 1025 gives 2048 and a need of 5000 gives 5000. Doubling keeps
    // the number of reallocations small as cuts are added one by one.
    const int64_t grown = std::max<int64_t>({needed, 2 * pool->nzCapacity, 1024});
    const int64_t capacity = std::min<int64_t>(grown, kInt32Max);
    resizeIntArray(pool->ctx, &pool->colIdx, countOf(capacity));
    resizeDoubleArray(pool->ctx, &pool->coefs, countOf(capacity));
    pool->nzCapacity = capacity;
}

bool boundsMatch(double a, double b, double infinity) {
    const bool aInfinite = std::fabs(a) >= infinity;
    const bool bInfinite = std::fabs(b) >= infinity;
    // An infinite bound matches another infinite one without a subtraction, so -DBL_MAX and -1e20
    // agree when infinity is 1e20.
    if (aInfinite || bInfinite) return aInfinite && bInfinite;
    return std::fabs(a - b) < kDuplicateTol;
}

// Status and score of the cut at position p. Writes only entries of p.
void scoreCut(MipCutPool* pool, int32_t p, const double* x, double infinity) noexcept {
    const int32_t c = pool->order[p];
    const int32_t start = pool->rowStart[c];
    // A slot whose row is not set yet has start -1; it is scored as an empty row with activity 0.
    const int32_t end = start < 0 ? start : pool->rowStart[c + 1];
    const int32_t length = end > start ? end - start : 0;
    double s = 0.0;
    for (int32_t k = start; k < start + length; ++k) s += pool->coefs[k] * x[pool->colIdx[k]];
    const double lo = pool->lower[c];
    const double up = pool->upper[c];
    const bool loFinite = lo > -infinity;
    const bool upFinite = up < infinity;
    bool violated;
    double d;
    // A one-sided cut is measured against its finite bound only. With both bounds finite, or
    // neither, the nearer one counts.
    if (loFinite && !upFinite) {
        violated = s < lo;
        d = std::fabs(s - lo);
    } else if (!loFinite && upFinite) {
        violated = s > up;
        d = std::fabs(s - up);
    } else {
        violated = s > up || s < lo;
        d = std::fmin(std::fabs(s - up), std::fabs(s - lo));
    }
    const double norm = length > 0 ? blasDnrm2(pool->ctx, length, pool->coefs + start, 1) : 0.0;
    // The score is the distance from the point to the bounding hyperplane: coefficients 3 and 4, x
    // = (1, 1) and upper bound 10 give activity 7, distance 3, norm 5 and score 0.6. The floor on
    // the norm avoids dividing by zero for an empty row.
    const double score = d / std::fmax(norm, 1e-6);
    // A NaN activity fails both comparisons, so such a cut counts as satisfied and is placed by
    // its score.
    pool->status[p] = violated ? -1 : 1;
    // A point with NaN entries has no distance; such cuts go last.
    pool->score[p] = std::isnan(score) ? DBL_MAX : score;
}

template <class T>
void swapEntries(T* a, int32_t i, int32_t j) {
    const T t = a[i];
    a[i] = a[j];
    a[j] = t;
}

}  // namespace

// ---- creation and release ----

MipCutPool* poolCreate(TX_context* ctx, MinlpNode* ownerNode, int32_t kind, int32_t bucketHint) {
    MipCutPool* pool = nullptr;
    // numCuts and the array pointers are not set below, so this block has to arrive zeroed.
    resizeByteArray(ctx, &pool, sizeof(MipCutPool));
    try {
        pool->ctx = ctx;
        pool->ownerNode = ownerNode;
        pool->kind = kind;
        pool->n = std::max<int32_t>(ctx->app_n, 0);
        // A hint of 5 gives 5 buckets and 50 slots. A hint of 0 or less gives none, and the first
        // poolNewCut grows the pool to 1000 slots and 100 buckets.
        const int32_t buckets = std::clamp<int32_t>(bucketHint, 0, kMaxBuckets);
        resizeCutArrays(pool, kSlotsPerBucket * buckets);
        pool->rowCapacity = kSlotsPerBucket * buckets;
        makeBuckets(pool, buckets);
        resizeDoubleArray(ctx, &pool->scratch, countOf(pool->n));
    } catch (...) {
        // The caller never receives the pointer when construction throws, so the arrays and then
        // the pool block are released here.
        poolRelease(pool);
        freePointer(&pool);
        throw;
    }
    return pool;
}

int32_t poolMaxBuckets() { return kMaxBuckets; }

void poolRelease(MipCutPool* pool) {
    if (!pool) return;
    // Only the arrays are released; the pool block itself stays with whoever holds it.
    freeArray(&pool->buckets);
    pool->numBuckets = 0;
    for (int32_t** a : {&pool->order, &pool->position, &pool->colIdx, &pool->rowStart, &pool->status, &pool->family,
                        &pool->scope, &pool->chainNext})
        freeArray(a);
    for (double** a : {&pool->coefs, &pool->lower, &pool->upper, &pool->score, &pool->scratch}) freeArray(a);
    freeArray(&pool->hash);
    pool->numCuts = pool->rowCapacity = pool->nnzTotal = pool->nextNz = 0;
    pool->nzCapacity = 0;
}

// ---- adding cuts ----

int poolNewCut(MipCutPool* pool, int32_t* slot) {
    if (!pool) return -1;
    // Growth comes before the slot is read and written. It may move the arrays, so pointers taken
    // earlier from the accessors must be fetched again.
    if (pool->numCuts >= pool->rowCapacity) growPool(pool);
    const int32_t i = pool->numCuts;
    pool->order[i] = i;
    pool->position[i] = i;
    // -1 marks a row that is not set. This entry is also the end of the previous row, so that row
    // cannot be measured until poolSetCut writes the offset back.
    pool->rowStart[i] = -1;
    pool->family[i] = kCutFamilyNone;
    pool->scope[i] = kCutScopeUnset;
    pool->lower[i] = -DBL_MAX;
    pool->upper[i] = DBL_MAX;
    pool->hash[i] = kCutHashUnset;
    pool->chainNext[i] = kNotHashed;
    pool->score[i] = DBL_MAX;
    pool->status[i] = 0;
    pool->numCuts = i + 1;
    *slot = i;
    return 0;
}

int poolNewCutHashed(MipCutPool* pool, int32_t* slot, uint64_t hash) {
    if (poolNewCut(pool, slot) != 0) return -1;
    // The bucket is chosen after poolNewCut, since growth there changes the number of buckets and
    // guarantees at least one.
    enterCut(pool, *slot, hash);
    return 0;
}

int poolSetCut(MipCutPool* pool, int32_t count, int32_t slot, double lower, double upper, const int32_t* cols,
               const double* values) {
    // Only the newest slot is accepted, and only once, because its row is appended directly behind
    // the previous one.
    if (!pool || count < 0 || slot < 0 || slot != pool->numCuts - 1 || pool->rowStart[slot] != -1) return -1;
    const int64_t end = static_cast<int64_t>(pool->nextNz) + count;
    reserveNonzeros(pool, end);
    if (count > 0) {
        std::memcpy(pool->colIdx + pool->nextNz, cols, sizeof(int32_t) * static_cast<size_t>(count));
        std::memcpy(pool->coefs + pool->nextNz, values, sizeof(double) * static_cast<size_t>(count));
    }
    // nextNz is where the previous row ended, so this restores that row's end as well as setting
    // the new start. An empty row gets equal start and end.
    pool->rowStart[slot] = pool->nextNz;
    pool->rowStart[slot + 1] = static_cast<int32_t>(end);
    pool->lower[slot] = lower;
    pool->upper[slot] = upper;
    // This records the hash but puts the cut on no chain; poolNewCutHashed does that.
    pool->hash[slot] = static_cast<uint64_t>(hashCutData(count, cols, values));
    pool->nnzTotal = static_cast<int32_t>(end);
    pool->nextNz = pool->nnzTotal;
    return 0;
}

void poolSetCutScope(MipCutPool* pool, int32_t slot, int32_t scope) {
    // The counters below go up on each call, so a cut should get its scope once. An unknown scope
    // is stored too, but counted nowhere.
    pool->scope[slot] = scope;
    if (scope == kCutScopeLocal) {
        ++pool->numLocal;
    } else if (scope == kCutScopeGlobal) {
        ++pool->numGlobal;
    } else {
        std::printf("ERROR: scope %d of cut %d is unknown.\n", scope, slot);
        std::fflush(stdout);
    }
}

void poolSetCutFamily(MipCutPool* pool, int32_t slot, int32_t code) { pool->family[slot] = code; }

void poolSetCutUpper(MipCutPool* pool, int32_t slot, double value) { pool->upper[slot] = value; }

// ---- accessors ----

int32_t poolNumCuts(const MipCutPool* pool) { return pool ? pool->numCuts : 0; }
int32_t poolNumLocalCuts(const MipCutPool* pool) { return pool ? pool->numLocal : 0; }
int32_t poolNumGlobalCuts(const MipCutPool* pool) { return pool ? pool->numGlobal : 0; }
const int32_t* poolGetColIndices(const MipCutPool* pool) { return pool ? pool->colIdx : nullptr; }
const int32_t* poolGetRowStarts(const MipCutPool* pool) { return pool ? pool->rowStart : nullptr; }
const double* poolGetCoefs(const MipCutPool* pool) { return pool ? pool->coefs : nullptr; }
const double* poolGetLowerBounds(const MipCutPool* pool) { return pool ? pool->lower : nullptr; }
const double* poolGetUpperBounds(const MipCutPool* pool) { return pool ? pool->upper : nullptr; }
// From here on the accessors read the pool directly and need a valid one, and those that take a
// slot need one below numCuts.
const int32_t* poolGetCutFamilies(const MipCutPool* pool) { return pool->family; }
const int32_t* poolGetCutOrder(const MipCutPool* pool) { return pool->order; }
double poolGetCutLower(const MipCutPool* pool, int32_t slot) { return pool->lower[slot]; }
double poolGetCutUpper(const MipCutPool* pool, int32_t slot) { return pool->upper[slot]; }
int32_t poolGetCutScope(const MipCutPool* pool, int32_t slot) { return pool->scope[slot]; }
uint64_t poolGetCutHash(const MipCutPool* pool, int32_t slot) { return pool->hash[slot]; }

// ---- duplicate lookup ----

bool poolHashBucketUsed(const MipCutPool* pool, uint64_t hash) {
    // The bucket count is tested first because the modulus below needs a nonzero divisor.
    if (!pool || pool->numBuckets <= 0) return false;
    return pool->buckets[hash % static_cast<uint64_t>(pool->numBuckets)].first != -1;
}

// The caller owns the returned list. It holds the whole bucket in order of entry, and different
// hashes can share one: 7 and 107 both fall in bucket 7 of 100. Each cut must therefore still be
// compared.
int32_t* poolHashBucketCuts(const MipCutPool* pool, uint64_t hash, int32_t* count) {
    *count = 0;
    if (!poolHashBucketUsed(pool, hash)) return nullptr;
    const CutBucket& bucket = pool->buckets[hash % static_cast<uint64_t>(pool->numBuckets)];
    int32_t k = 0;
    for (int32_t c = bucket.first; c != -1; c = pool->chainNext[c]) ++k;
    int32_t* list = nullptr;
    resizeIntArray(pool->ctx, &list, countOf(k));
    k = 0;
    for (int32_t c = bucket.first; c != -1; c = pool->chainNext[c]) list[k++] = c;
    *count = k;
    return list;
}

int poolCutsEqual(MipCutPool* pool, TX_context*, int32_t, int32_t lengthA, int32_t lengthB, const int32_t* colsA,
                  const int32_t* colsB, double boundA, double boundB, double otherA, double otherB,
                  const double* valuesA, const double* valuesB, double infinity) {
    if (lengthA != lengthB) return 0;
    if (!boundsMatch(boundA, boundB, infinity) || !boundsMatch(otherA, otherB, infinity)) return 0;
    // The scratch vector has n entries, so a column outside that range makes the cuts unequal
    // before anything is written.
    const auto inRange = [pool](const int32_t* cols, int32_t length) {
        for (int32_t k = 0; k < length; ++k)
            if (cols[k] < 0 || cols[k] >= pool->n) return false;
        return true;
    };
    if (!inRange(colsA, lengthA) || !inRange(colsB, lengthB)) return 0;
    double* dense = pool->scratch;
    // Spreading A over the dense vector makes the order of columns irrelevant: columns 0, 2 with
    // values 1, 5 equal columns 2, 0 with values 5, 1. The vector belongs to the pool, so two
    // comparisons on one pool must not run at once.
    for (int32_t k = 0; k < lengthA; ++k) dense[colsA[k]] = valuesA[k];
    int equal = 1;
    // The negated comparison makes a NaN coefficient count as different.
    for (int32_t k = 0; k < lengthB && equal; ++k)
        if (!(std::fabs(valuesB[k] - dense[colsB[k]]) <= kDuplicateTol)) equal = 0;
    // The scratch vector is kept all zero between tests.
    for (int32_t k = 0; k < lengthA; ++k) dense[colsA[k]] = 0.0;
    return equal;
}

// ---- copying ----

void poolCopyCutStructure(const MipCutPool* pool, int32_t slot, int32_t rowId, int32_t rowSlot, int64_t nzOffset,
                          int32_t* rowTypes, double* rowLower, double* rowUpper, int32_t* nzRows, int32_t* nzCols) {
    rowTypes[rowSlot] = 1;
    rowLower[rowSlot] = pool->lower[slot];
    rowUpper[rowSlot] = pool->upper[slot];
    // The row must have been set, since its length is read from the next rowStart entry.
    const int32_t start = pool->rowStart[slot];
    const int32_t length = pool->rowStart[slot + 1] - start;
    for (int32_t k = 0; k < length; ++k) {
        nzRows[nzOffset + k] = rowId;
        nzCols[nzOffset + k] = pool->colIdx[start + k];
    }
}

void poolCopyCutCoefs(const MipCutPool* pool, int32_t slot, int64_t nzOffset, double* values) {
    // Use the nzOffset given to poolCopyCutStructure for this slot, so that each value lines up
    // with its row and column.
    const int32_t start = pool->rowStart[slot];
    const int32_t length = pool->rowStart[slot + 1] - start;
    if (length > 0)
        std::memcpy(values + nzOffset, pool->coefs + start, sizeof(double) * static_cast<size_t>(length));
}

// ---- ordering ----

void poolSortCutsByActivity(MipCutPool* pool, int32_t, const double* x, double infinity) {
    if (!pool || pool->numCuts <= 0) return;
    const int32_t count = pool->numCuts;
    // The scores below are the only parallel work: each iteration writes its
    // own entries and allocates nothing, so nothing can throw inside.
    const int threads = std::max(1, pool->ctx->threadCount);
#pragma omp parallel for schedule(static) num_threads(threads) if (count >= kParallelSortMin)
    for (int32_t p = 0; p < count; ++p) scoreCut(pool, p, x, infinity);

    // Violated cuts to the front, keeping their order.
    int32_t front = 0;
    // Swapping disturbs the satisfied cuts: with cuts 1 and 3 of 0 to 3 violated, the order
    // becomes 1, 3, 2, 0. That is why only the tail is sorted afterwards.
    for (int32_t j = 0; j < count; ++j) {
        if (pool->status[j] != -1) continue;
        if (j != front) {
            // Status, score and order are all indexed by position and must move together.
            swapEntries(pool->status, j, front);
            swapEntries(pool->score, j, front);
            swapEntries(pool->order, j, front);
        }
        ++front;
    }

    // The rest by increasing score, equal scores by cut index.
    struct Scored {
        double score;
        int32_t cut;
    };
    const int32_t rest = count - front;
    if (rest > 1) {
        TrackedArray<Scored> keys(pool->ctx, countOf(rest));
        for (int32_t k = 0; k < rest; ++k) keys[k] = Scored{pool->score[front + k], pool->order[front + k]};
        // Comparing cut indices on ties gives one possible result although std::sort is not
        // stable. The comparison needs scores without NaN, which scoreCut replaces by DBL_MAX.
        std::sort(keys.data(), keys.data() + rest, [](const Scored& a, const Scored& b) {
            return a.score < b.score || (a.score == b.score && a.cut < b.cut);
        });
        for (int32_t k = 0; k < rest; ++k) {
            // Status needs no copy, because every cut left in the tail has status 1.
            pool->score[front + k] = keys[k].score;
            pool->order[front + k] = keys[k].cut;
        }
    }
    // position is the inverse of order, so it is rebuilt once the order is final.
    for (int32_t p = 0; p < count; ++p) pool->position[pool->order[p]] = p;
}

// ---- a separator's candidates ----

void poolAddViolatedCandidates(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t family,
                               const CutCandidateList* list, const double* x) {
    if (!pool || !list || list->numCands <= 0) return;
    int32_t longest = 0;
    // The buffers are sized once for the longest candidate and reused for each one.
    for (int32_t i = 0; i < list->numCands; ++i) longest = std::max(longest, list->candLength[i]);
    TrackedArray<int32_t> cols(node, countOf(longest));
    TrackedArray<double> values(node, countOf(longest));
    const int32_t statsSlot = cutStatsSlotOfFamily(family);
    for (int32_t i = 0; i < list->numCands; ++i) {
        const int32_t start = list->candStart[i];
        const int32_t length = list->candLength[i];
        double s = 0.0;
        for (int32_t k = 0; k < length; ++k) {
            cols[k] = list->candCols[start + k];
            // candidateValue hides which form the list has, so integer candidates reach the pool
            // as doubles.
            values[k] = candidateValue(list, start + k);
            s += values[k] * x[cols[k]];
        }
        const double rhs = candidateRhs(list, i);
        // With a right-hand side of 1, an activity of 1.002 enters and 1.0005 does not. The
        // negated test also drops a candidate whose activity is NaN.
        if (!(rhs - s < -kCandidateViolation)) continue;
        // A negative statistics slot means there is no counter to raise for this family.
        if (statsSlot >= 0) cutStatAdd(ctx->cutFamilyStats[statsSlot].treeCuts, 1);
        int32_t slot = -1;
        // The cut joins no bucket chain, so lookups by hash do not find it.
        poolNewCut(pool, &slot);
        poolSetCutScope(pool, slot, kCutScopeLocal);
        poolSetCutFamily(pool, slot, family);
        // The row goes in before the next candidate takes a slot, with only its upper side
        // bounded.
        poolSetCut(pool, length, slot, -DBL_MAX, rhs, cols.data(), values.data());
    }
}
