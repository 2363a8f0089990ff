// MipCutPool: the linear cuts of one mixed-integer node (or of one separation
// round of the parallel search), kept as compressed rows with a hash table
// over their data for duplicate lookups.
//
// Each cut is a row lower <= a.x <= upper over the variables of the context
// the pool was made on (its n); only the nonzeros are stored. Slots are
// reserved one at a time and written before the next is reserved, so the
// cuts lie contiguously in slot order and rowStart has numCuts + 1 meaningful
// entries. Cuts are never removed. A pool is used by one thread at a time.
//
// Memory comes from the tracked helpers of the pool's context: running out,
// or a count beyond int32, abandons the call with -503.
#pragma once

#include <cstdint>

#include "core/context.h"

struct MinlpNode;
struct CutCandidateList;

// The family tag stored with every cut; 0 means none is set.
enum CutFamilyCode : int32_t {
    kCutFamilyNone = 0,
    kCutFamilyKnapsack = 2,
    kCutFamilyZeroHalf = 3,
    kCutFamilyGomory = 4,
    kCutFamilyClique = 5,
    kCutFamilyMir = 6,
    kCutFamilyLiftProject = 7,
};

// Scope of a cut: where it is valid.
enum CutScope : int32_t {
    kCutScopeUnset = 0,
    kCutScopeLocal = 1,
    kCutScopeGlobal = 2,
};

// Kind of a node's pool.
enum CutPoolKind : int32_t {
    kCutPoolInherited = 1,
    kCutPoolGenerated = 2,
};

// The hash of a slot that holds no cut data yet.
constexpr uint64_t kCutHashUnset = ~uint64_t{0};
// chainNext of a slot reserved without a hash.
constexpr int32_t kNotHashed = -2;

// A bucket's cuts: `first`, then through chainNext (per cut) the further
// ones in the order they were entered, up to `last`; -1 when empty.
struct CutBucket {
    int32_t first;
    int32_t last;
};

// Zero-filled at creation by poolCreate.
struct MipCutPool {
    TX_context* ctx;       // whose tracked memory the pool uses; not owned
    MinlpNode* ownerNode;  // may be NULL
    int32_t kind;          // CutPoolKind
    int32_t numCuts;       // slots reserved
    int32_t numGlobal;     // scope assignments to global
    int32_t numLocal;      // scope assignments to local
    int32_t nnzTotal;      // nonzeros stored; always equal to nextNz
    int32_t rowCapacity;   // cut slots allocated
    int32_t n;             // columns, the context's variables at creation
    int32_t nextNz;
    int32_t* order;     // rowCapacity: cut indices in activity order, identity until sorted
    int32_t* position;  // rowCapacity: place of each cut in order
    int32_t* colIdx;    // nzCapacity
    int32_t* rowStart;  // rowCapacity + 1; -1 for a reserved slot not yet written
    int32_t* status;    // rowCapacity: 0 until sorted, then 1 satisfied or -1 violated
    uint64_t* hash;     // rowCapacity
    int32_t* family;    // rowCapacity: CutFamilyCode
    int32_t* scope;     // rowCapacity: CutScope
    double* coefs;      // nzCapacity
    double* lower;      // rowCapacity: -DBL_MAX when none
    double* upper;      // rowCapacity: +DBL_MAX when none
    double* score;      // rowCapacity: normalised distance once sorted, +DBL_MAX before
    int32_t numBuckets;
    CutBucket* buckets;  // numBuckets; a cut with hash h lives in bucket h mod numBuckets
    // rowCapacity: the next cut of the same bucket, -1 after the last, and
    // kNotHashed for a slot never entered into the table.
    int32_t* chainNext;
    double* scratch;     // n: all zero between duplicate tests
    // Nonzero slots allocated: they grow by need, not n per cut slot.
    int64_t nzCapacity;
};

// ---- creation and release ----

// A new pool: min(hint, poolMaxBuckets()) buckets and ten cut slots per
// bucket. Hint 0 gives a pool without slots or buckets until the first
// reservation grows it.
MipCutPool* poolCreate(TX_context* ctx, MinlpNode* ownerNode, int32_t kind, int32_t bucketHint);
int32_t poolMaxBuckets();
// Frees every array; the record itself is the creator's to free.
void poolRelease(MipCutPool* pool);

// ---- adding cuts: reserve, write, then tag ----

// Reserves the next slot (not entered into the hash table); -1 for a NULL
// pool, else 0. A full pool first grows by 1,000 slots and 100 buckets.
int poolNewCut(MipCutPool* pool, int32_t* slot);
// The same, and enters the slot into the bucket of `hash`. Returns 0.
int poolNewCutHashed(MipCutPool* pool, int32_t* slot, uint64_t hash);
// Writes the nonzeros and bounds of the slot just reserved and stores the
// hash of its data (hashCutData). 0, or -1 when `slot` is not the reserved,
// unwritten slot or the count is negative (nothing is written).
int poolSetCut(MipCutPool* pool, int32_t count, int32_t slot, double lower, double upper, const int32_t* cols,
               const double* values);
// Stores the scope; 1 and 2 are counted, any other value is stored and
// reported on standard output.
void poolSetCutScope(MipCutPool* pool, int32_t slot, int32_t scope);
void poolSetCutFamily(MipCutPool* pool, int32_t slot, int32_t code);
void poolSetCutUpper(MipCutPool* pool, int32_t slot, double value);

// ---- accessors ----
// The counters and the array getters answer 0 / NULL for a NULL pool; the
// family and order getters and the per-cut getters need a pool.

int32_t poolNumCuts(const MipCutPool* pool);
int32_t poolNumLocalCuts(const MipCutPool* pool);
int32_t poolNumGlobalCuts(const MipCutPool* pool);
const int32_t* poolGetColIndices(const MipCutPool* pool);
const int32_t* poolGetRowStarts(const MipCutPool* pool);
const double* poolGetCoefs(const MipCutPool* pool);
const double* poolGetLowerBounds(const MipCutPool* pool);
const double* poolGetUpperBounds(const MipCutPool* pool);
const int32_t* poolGetCutFamilies(const MipCutPool* pool);
const int32_t* poolGetCutOrder(const MipCutPool* pool);
double poolGetCutLower(const MipCutPool* pool, int32_t slot);
double poolGetCutUpper(const MipCutPool* pool, int32_t slot);
int32_t poolGetCutScope(const MipCutPool* pool, int32_t slot);
uint64_t poolGetCutHash(const MipCutPool* pool, int32_t slot);

// ---- duplicate lookup ----

// True when the bucket of `hash` holds a cut (never for a pool without buckets).
bool poolHashBucketUsed(const MipCutPool* pool, uint64_t hash);
// The cuts of the bucket of `hash`, first place then chain order, in a new
// tracked int32 array of the pool's context (the caller frees it); NULL and
// 0 for an empty bucket.
int32_t* poolHashBucketCuts(const MipCutPool* pool, uint64_t hash, int32_t* count);
// 1 when cuts A and B are duplicates: equal lengths, each bound pair alike
// (both at or beyond `infinity` in magnitude, or both finite and less than
// 1e-16 apart) and every value of B within 1e-16 of A's value at its column.
// Callers pass the lower bounds as one pair and the upper bounds as the
// other. Uses the pool's scratch vector; columns must lie below the pool's n.
int poolCutsEqual(MipCutPool* pool, TX_context* ctx, int32_t n, int32_t lengthA, int32_t lengthB, const int32_t* colsA,
                  const int32_t* colsB, double boundA, double boundB, double otherA, double otherB,
                  const double* valuesA, const double* valuesB, double infinity);

// ---- copying into a sub-problem's arrays ----

// Row type 1 and the cut's bounds at rowSlot; for its k-th nonzero the row id
// at nzRows[nzOffset + k] and its column at nzCols[nzOffset + k].
void poolCopyCutStructure(const MipCutPool* pool, int32_t slot, int32_t rowId, int32_t rowSlot, int64_t nzOffset,
                          int32_t* rowTypes, double* rowLower, double* rowUpper, int32_t* nzRows, int32_t* nzCols);
void poolCopyCutCoefs(const MipCutPool* pool, int32_t slot, int64_t nzOffset, double* values);

// ---- ordering ----

// Orders the cuts by how close x is to them: violated cuts first in their
// earlier order, then the others by increasing distance over the norm, equal
// distances by cut index. The scores are computed in parallel on the
// context's thread count; the order is the same at every thread count.
// Callers pass the option bndrange as infinity. Afterwards order, status and
// score are indexed by position.
void poolSortCutsByActivity(MipCutPool* pool, int32_t n, const double* x, double infinity);

// ---- a separator's candidates ----

// Adds every candidate that x violates by more than 0.001 as a local cut of
// `family`, counting it in the family's treeCuts of ctx's statistics; the
// node context gives the scratch memory.
void poolAddViolatedCandidates(TX_context* ctx, TX_context* node, MipCutPool* pool, int32_t family,
                               const CutCandidateList* list, const double* x);
