// The cut pool through its API: slots and buckets, duplicates, the
// activity sort at several thread counts, a separator's candidates, and the
// refusals (sizes beyond int32, running out of memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "core/guard.h"
#include "core/memory.h"
#include "core/solver_utilities.h"
#include "cuts/cut_pool.h"
#include "cuts/separation.h"

namespace {

// One sparse row, lower <= sum of vals[k] * x[cols[k]] <= upper. A side left at its DBL_MAX
// default is absent.
struct Cut {
    std::vector<int32_t> cols;
    std::vector<double> vals;
    double lower = -DBL_MAX;
    double upper = DBL_MAX;
};

// Frees a pool on every way out of a test body.
struct PoolHolder {
    MipCutPool* pool = nullptr;
    // In the fixture, TearDown frees the same pool before this destructor runs, so the pair of
    // calls has to cope with a pool that is already gone, or that a test did not create.
    ~PoolHolder() {
        poolRelease(pool);
        freePointer(&pool);
    }
};

struct Pool : ::testing::Test {
    TX_context* ctx = nullptr;
    PoolHolder held;

    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        // These 50 variables fix pool->n at 50, which the column arithmetic of distinct() and the
        // dense points x below depend on.
        ASSERT_EQ(TX_add_vars(ctx, 50, nullptr), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    }
    // The pool was created from ctx, so it goes first. Passing -1 switches off injected allocation
    // failures, so a test that stopped halfway does not spoil the ones after it.
    void TearDown() override {
        poolRelease(held.pool);
        freePointer(&held.pool);
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    // Overwrites held.pool without freeing it. A test that needs a second pool must release the
    // first one itself, as the thread-count test does.
    MipCutPool* make(int32_t hint) {
        held.pool = poolCreate(ctx, nullptr, kCutPoolGenerated, hint);
        return held.pool;
    }
    // Reserves a slot and fills it at once, because poolSetCut accepts only the slot reserved
    // last. With hashed set, the hash is handed over at reservation, which enters the cut in a
    // bucket; the bucket tests use this form.
    static int32_t add(MipCutPool* pool, const Cut& c, bool hashed = false) {
        int32_t slot = -1;
        const int32_t n = static_cast<int32_t>(c.cols.size());
        if (hashed)
            EXPECT_EQ(poolNewCutHashed(pool, &slot, static_cast<uint64_t>(hashCutData(n, c.cols.data(), c.vals.data()))),
                      0);
        else
            EXPECT_EQ(poolNewCut(pool, &slot), 0);
        EXPECT_EQ(poolSetCut(pool, n, slot, c.lower, c.upper, c.cols.data(), c.vals.data()), 0);
        return slot;
    }
    // Cut i of a family of distinct cuts: x_(i mod 50) + (i + 2) x_((i + 7) mod 50) <= 1.
    static Cut distinct(int32_t i) {
        // The second coefficient keeps cuts apart when the columns repeat: i = 3 and i = 53 both
        // use columns 3 and 10, but with coefficients 5 and 55.
        return Cut{{i % 50, (i + 7) % 50}, {1.0, static_cast<double>(i + 2)}, -DBL_MAX, 1.0};
    }
    // The caller owns the list that poolHashBucketCuts returns, so it is copied and freed here. An
    // empty bucket gives a null list with count 0, which makes an empty vector.
    static std::vector<int32_t> bucketOf(MipCutPool* pool, uint64_t hash) {
        int32_t count = 0;
        int32_t* list = poolHashBucketCuts(pool, hash, &count);
        std::vector<int32_t> out(list, list + count);
        freeArray(&list);
        return out;
    }
};

// ---- slots and buckets ----

TEST_F(Pool, TheHintGivesBucketsAndTenSlotsEach) {
    // A hint above 100 is cut to 100 buckets, and a negative one counts as 0. Slots are ten per
    // bucket, so 7 gives 70.
    const struct {
        int32_t hint, buckets, slots;
    } cases[] = {{1024, 100, 1000}, {100, 100, 1000}, {7, 7, 70}, {0, 0, 0}, {-3, 0, 0}};
    for (const auto& c : cases) {
        MipCutPool* pool = poolCreate(ctx, nullptr, kCutPoolGenerated, c.hint);
        EXPECT_EQ(pool->numBuckets, c.buckets) << c.hint;
        EXPECT_EQ(pool->rowCapacity, c.slots) << c.hint;
        EXPECT_EQ(pool->n, 50);
        EXPECT_EQ(poolNumCuts(pool), 0);
        // The start array has its first entry even when the pool has no slots yet.
        EXPECT_EQ(poolGetRowStarts(pool)[0], 0);
        poolRelease(pool);
        freePointer(&pool);
    }
    EXPECT_EQ(poolMaxBuckets(), 100);
}

TEST_F(Pool, TheThousandAndFirstSlotGrowsTheTableAndKeepsEveryHashedCutFindable) {
    MipCutPool* pool = make(1024);
    std::vector<uint64_t> hashes;
    for (int32_t i = 0; i < 1000; ++i) {
        add(pool, distinct(i), true);
        hashes.push_back(poolGetCutHash(pool, i));
    }
    EXPECT_EQ(pool->rowCapacity, 1000);
    EXPECT_EQ(pool->numBuckets, 100);
    // Slot 1000 is one past the capacity. Both tables double, and the buckets thereby pass the
    // limit of 100 that holds only at creation.
    add(pool, distinct(1000), true);
    EXPECT_EQ(pool->rowCapacity, 2000);
    EXPECT_EQ(pool->numBuckets, 200);
    for (int32_t i = 0; i < 1000; ++i) {
        // With twice the buckets a hash can belong to another bucket than before, so growth must
        // place the old cuts again. A bucket may also hold cuts with other hashes, hence the
        // search for slot i.
        const std::vector<int32_t> bucket = bucketOf(pool, hashes[i]);
        EXPECT_NE(std::find(bucket.begin(), bucket.end(), i), bucket.end()) << i;
        EXPECT_TRUE(std::is_sorted(bucket.begin(), bucket.end())) << "chains keep the order of entry";
    }
    // The cuts lie contiguously in slot order.
    const int32_t* starts = poolGetRowStarts(pool);
    // Each cut has two nonzeros, so cut i starts at 2i. The last start checked, 2000, belongs to
    // the cut that caused the growth, and its second column is 1007 mod 50 = 7.
    for (int32_t i = 0; i <= 1000; ++i) EXPECT_EQ(starts[i], 2 * i);
    EXPECT_EQ(poolGetColIndices(pool)[2 * 1000 + 1], (1000 + 7) % 50);
}

TEST_F(Pool, APoolWithoutBucketsAnswersEmptyUntilItsFirstSlot) {
    MipCutPool* pool = make(0);
    const Cut c = distinct(3);
    const uint64_t h = static_cast<uint64_t>(hashCutData(2, c.cols.data(), c.vals.data()));
    EXPECT_FALSE(poolHashBucketUsed(pool, h));
    EXPECT_FALSE(poolHashBucketUsed(pool, kCutHashUnset));
    // Starting at -1 shows that the call really writes the 0.
    int32_t count = -1;
    EXPECT_EQ(poolHashBucketCuts(pool, h, &count), nullptr);
    EXPECT_EQ(count, 0);
    add(pool, c, true);
    // The first slot of an empty pool brings the full 1000 slots and 100 buckets, not a size
    // derived from the hint of 0.
    EXPECT_EQ(pool->rowCapacity, 1000);
    EXPECT_EQ(pool->numBuckets, 100);
    EXPECT_EQ(bucketOf(pool, h), std::vector<int32_t>{0});
}

TEST_F(Pool, ANullPoolAnswersZeroAndNull) {
    int32_t slot = 7;
    EXPECT_EQ(poolNewCut(nullptr, &slot), -1);
    EXPECT_EQ(poolNewCutHashed(nullptr, &slot, 5), -1);
    // A refused reservation leaves the caller's slot number as it was.
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(poolNumCuts(nullptr), 0);
    EXPECT_EQ(poolNumLocalCuts(nullptr), 0);
    EXPECT_EQ(poolNumGlobalCuts(nullptr), 0);
    EXPECT_EQ(poolGetColIndices(nullptr), nullptr);
    EXPECT_EQ(poolGetRowStarts(nullptr), nullptr);
    EXPECT_EQ(poolGetCoefs(nullptr), nullptr);
    EXPECT_EQ(poolGetLowerBounds(nullptr), nullptr);
    EXPECT_EQ(poolGetUpperBounds(nullptr), nullptr);
    EXPECT_FALSE(poolHashBucketUsed(nullptr, 5));
}

// ---- writing and tagging ----

TEST_F(Pool, OnlyTheSlotJustReservedIsWrittenAndTagsAreCounted) {
    MipCutPool* pool = make(10);
    const Cut c = distinct(1);
    int32_t slot = -1;
    ASSERT_EQ(poolNewCut(pool, &slot), 0);
    EXPECT_EQ(poolGetCutHash(pool, slot), kCutHashUnset);
    // Neither a slot that was not reserved nor a negative length is accepted, and both refusals
    // leave the reservation open for the valid write that follows.
    EXPECT_EQ(poolSetCut(pool, 2, slot + 1, 0, 1, c.cols.data(), c.vals.data()), -1);
    EXPECT_EQ(poolSetCut(pool, -1, slot, 0, 1, c.cols.data(), c.vals.data()), -1);
    EXPECT_EQ(poolSetCut(pool, 2, slot, 0, 1, c.cols.data(), c.vals.data()), 0);
    EXPECT_EQ(poolSetCut(pool, 2, slot, 0, 1, c.cols.data(), c.vals.data()), -1) << "written already";
    // The slot was reserved without a hash, so poolSetCut has worked it out from the data.
    EXPECT_EQ(poolGetCutHash(pool, slot), static_cast<uint64_t>(hashCutData(2, c.cols.data(), c.vals.data())));
    EXPECT_EQ(pool->nnzTotal, 2);
    // The counters add up taggings and do not follow a slot's present scope: one slot tagged local
    // once and global twice counts 1 and 2. The unknown scope 5 is stored, but it changes neither
    // counter.
    poolSetCutScope(pool, slot, kCutScopeLocal);
    poolSetCutScope(pool, slot, kCutScopeGlobal);
    poolSetCutScope(pool, slot, kCutScopeGlobal);
    ::testing::internal::CaptureStdout();
    poolSetCutScope(pool, slot, 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: scope 5 of cut 0 is unknown.\n");
    EXPECT_EQ(poolGetCutScope(pool, slot), 5);
    EXPECT_EQ(poolNumLocalCuts(pool), 1);
    EXPECT_EQ(poolNumGlobalCuts(pool), 2);
    poolSetCutFamily(pool, slot, kCutFamilyClique);
    poolSetCutUpper(pool, slot, 0.5);
    EXPECT_EQ(poolGetCutFamilies(pool)[slot], kCutFamilyClique);
    EXPECT_EQ(poolGetCutUpper(pool, slot), 0.5);
    EXPECT_EQ(poolGetCutLower(pool, slot), 0.0);
}

TEST_F(Pool, ACutOfZerosGetsTheHashWithAllBitsSet) {
    MipCutPool* pool = make(10);
    ::testing::internal::CaptureStdout();
    const int32_t slot = add(pool, Cut{{1, 2}, {0.0, 0.0}, -DBL_MAX, 1.0});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR : Max value in cut data is 0.\n");
    // The result equals the marker of a slot without a hash, so the hash alone cannot tell a cut
    // of zeros from an unwritten slot.
    EXPECT_EQ(poolGetCutHash(pool, slot), kCutHashUnset);
}

TEST_F(Pool, CutsAreCopiedIntoASubproblemsArraysAtTheirOffsets) {
    MipCutPool* pool = make(10);
    add(pool, Cut{{4, 9}, {1.5, -2}, 0.0, 3.0});
    add(pool, Cut{{7}, {6}, -DBL_MAX, 1.0});
    // The filler -9 shows which entries the copies leave alone.
    std::vector<int32_t> types(3, -9), nzRows(5, -9), nzCols(5, -9);
    std::vector<double> lo(3, -9), up(3, -9), values(5, -9);
    // Cut 1 becomes row 12 at row offset 0 and nonzero offset 0. Cut 0 becomes row 13 at offsets 2
    // and 2. Row entry 1 and nonzero entries 1 and 4 lie outside both and must keep -9.
    poolCopyCutStructure(pool, 1, 12, 0, 0, types.data(), lo.data(), up.data(), nzRows.data(), nzCols.data());
    poolCopyCutStructure(pool, 0, 13, 2, 2, types.data(), lo.data(), up.data(), nzRows.data(), nzCols.data());
    poolCopyCutCoefs(pool, 1, 0, values.data());
    poolCopyCutCoefs(pool, 0, 2, values.data());
    EXPECT_EQ(types, (std::vector<int32_t>{1, -9, 1}));
    EXPECT_EQ(lo, (std::vector<double>{-DBL_MAX, -9, 0.0}));
    EXPECT_EQ(up, (std::vector<double>{1.0, -9, 3.0}));
    EXPECT_EQ(nzRows, (std::vector<int32_t>{12, -9, 13, 13, -9}));
    EXPECT_EQ(nzCols, (std::vector<int32_t>{7, -9, 4, 9, -9}));
    EXPECT_EQ(values, (std::vector<double>{6, -9, 1.5, -2, -9}));
}

// ---- duplicates ----

TEST_F(Pool, DuplicatesNeedEqualLengthsBoundsAndValues) {
    MipCutPool* pool = make(10);
    // Bounds beyond this value count as infinite, which makes uppers of 1e30 and DBL_MAX equal.
    const double inf = ctx->options.bndrange;
    // Values and finite bounds are compared exactly: 5 and 5 + 1e-12 differ. The order of the
    // entries does not matter. Columns run from 0 to 49, so a cut with column 50 is unequal even
    // to an identical one.
    const struct {
        const char* what;
        Cut a, b;
        int equal;
    } cases[] = {
        {"same cut", {{1, 4}, {2, 3}, -DBL_MAX, 5}, {{4, 1}, {3, 2}, -DBL_MAX, 5}, 1},
        {"both uppers beyond bndrange", {{1, 4}, {2, 3}, -DBL_MAX, 1e30}, {{1, 4}, {2, 3}, -DBL_MAX, DBL_MAX}, 1},
        {"uppers 1e-12 apart", {{1, 4}, {2, 3}, -DBL_MAX, 5}, {{1, 4}, {2, 3}, -DBL_MAX, 5 + 1e-12}, 0},
        {"finite against infinite", {{1, 4}, {2, 3}, 0, 5}, {{1, 4}, {2, 3}, -DBL_MAX, 5}, 0},
        {"other lengths", {{1, 4}, {2, 3}, -DBL_MAX, 5}, {{1}, {2}, -DBL_MAX, 5}, 0},
        {"a value 1e-12 apart", {{1, 4}, {2, 3}, -DBL_MAX, 5}, {{1, 4}, {2, 3 + 1e-12}, -DBL_MAX, 5}, 0},
        {"another column", {{1, 4}, {2, 3}, -DBL_MAX, 5}, {{1, 5}, {2, 3}, -DBL_MAX, 5}, 0},
        {"a column beyond n", {{1, 50}, {2, 3}, -DBL_MAX, 5}, {{1, 50}, {2, 3}, -DBL_MAX, 5}, 0},
    };
    for (const auto& c : cases) {
        const int32_t na = static_cast<int32_t>(c.a.cols.size());
        const int32_t nb = static_cast<int32_t>(c.b.cols.size());
        EXPECT_EQ(poolCutsEqual(pool, ctx, pool->n, na, nb, c.a.cols.data(), c.b.cols.data(), c.a.lower, c.b.lower,
                                c.a.upper, c.b.upper, c.a.vals.data(), c.b.vals.data(), inf),
                  c.equal)
            << c.what;
        // The dense scratch vector must be all zeros after every comparison, including one that
        // ends early on a mismatch, or the next comparison would read leftovers.
        for (int32_t j = 0; j < pool->n; ++j) ASSERT_EQ(pool->scratch[j], 0.0) << "scratch left clean: " << c.what;
    }
}

// ---- activity sort ----

TEST_F(Pool, ViolatedCutsLeadInTheirOrderAndAFreeCutIsNeverViolated) {
    MipCutPool* pool = make(10);
    std::vector<double> x(50, 0.0);
    x[0] = 1.0;
    x[1] = 2.0;
    add(pool, Cut{{0}, {1}, -DBL_MAX, 3});         // 0: satisfied, distance 2
    add(pool, Cut{{1}, {1}, -DBL_MAX, -8});        // 1: violated by 10
    add(pool, Cut{{0, 1}, {1, 1}, -DBL_MAX, DBL_MAX});  // 2: free
    add(pool, Cut{{0}, {2}, 2.5, DBL_MAX});        // 3: violated by 0.5, norm 2
    add(pool, Cut{{1}, {1}, 1.5, 2.5});            // 4: satisfied, distance 0.5
    poolSortCutsByActivity(pool, pool->n, x.data(), ctx->options.bndrange);
    const int32_t* order = poolGetCutOrder(pool);
    // Violated cuts 1 and 3 come first. The satisfied ones follow by growing distance to their
    // nearest side, cut 4 at 0.5 before cut 0 at 2, and the free cut ends the list.
    EXPECT_EQ(std::vector<int32_t>(order, order + 5), (std::vector<int32_t>{1, 3, 4, 0, 2}));
    EXPECT_EQ(std::vector<int32_t>(pool->status, pool->status + 5), (std::vector<int32_t>{-1, -1, 1, 1, 1}));
    // Scores and status are indexed by position in the order, not by slot. Position 1 holds cut 3,
    // whose violation 2.5 - 2 = 0.5 is divided by its norm 2.
    EXPECT_DOUBLE_EQ(pool->score[0], 10.0);
    EXPECT_DOUBLE_EQ(pool->score[1], 0.25);
    EXPECT_DOUBLE_EQ(pool->score[2], 0.5);
    // position is the inverse of order, from slot to place.
    for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(pool->position[order[p]], p);
}

// Scores repeat every seven cuts, so most are equal to others; violated
// and satisfied cuts alternate irregularly.
TEST_F(Pool, TheSortGivesOneOrderAtEveryThreadCount) {
    const auto sorted = [&](int threads) {
        ctx->threadCount = threads;
        MipCutPool* pool = make(1024);
        std::vector<double> x(50, 1.0);
        for (int32_t i = 0; i < 3000; ++i) {
            // The activity is 1, so side is the distance to the upper bound. Cut 5 gets 5 - 10 =
            // -5 and is violated by 5; cut 1 gets 1 + 1 = 2 and is satisfied.
            const double side = (i % 7) + ((i % 5 == 0) ? -10.0 : 1.0);
            add(pool, Cut{{i % 50}, {1.0}, -DBL_MAX, 1.0 + side});
        }
        poolSortCutsByActivity(pool, pool->n, x.data(), ctx->options.bndrange);
        std::vector<int32_t> order(pool->order, pool->order + 3000);
        // make() would otherwise overwrite this pool on the next call.
        poolRelease(held.pool);
        freePointer(&held.pool);
        return order;
    };
    const std::vector<int32_t> one = sorted(1);
    // Most cuts share their score with others, so the results agree only if ties are settled by
    // index and not by which thread finishes first.
    EXPECT_EQ(sorted(4), one);
    EXPECT_EQ(sorted(8), one);
    // Violated cuts first by index, then equal scores by index.
    std::vector<int32_t> expected;
    // i % 7 is at most 6, so each multiple of 5 has a distance of -4 or less. All 600 of them lead
    // in index order, whatever their violation.
    for (int32_t i = 0; i < 3000; ++i)
        if (i % 5 == 0 && (i % 7) - 10.0 < 0.0) expected.push_back(i);
    std::vector<std::pair<double, int32_t>> rest;
    for (int32_t i = 0; i < 3000; ++i)
        if (i % 5 != 0) rest.emplace_back((i % 7) + 1.0, i);
    // Pairs compare by distance first and then by index, which is the expected tie rule.
    std::sort(rest.begin(), rest.end());
    for (const auto& r : rest) expected.push_back(r.second);
    EXPECT_EQ(one, expected);
}

// ---- a separator's candidates ----

TEST_F(Pool, OnlyCandidatesViolatedByMoreThanAThousandthEnter) {
    MipCutPool* pool = make(10);
    for (CutFamilyStats& f : ctx->cutFamilyStats) CUTSinitFamilyStats(ctx, &f);
    std::vector<double> x(50, 0.0);
    x[2] = 0.001;
    x[3] = 0.0011;
    // The same candidates go in once with double and once with int32 data. Each pass adds two cuts
    // to the one pool, so slots 0 and 2 hold x3 <= 0, and slots 1 and 3 hold the longer row.
    for (int form = 0; form < 2; ++form) {
        CutCandidateList list;
        candidateListInit(&list);
        // x2 <= 0, x3 <= 0, 1000 x2 + x3 <= 1 (violated by 0.0011 in double form)
        const int32_t cols[] = {2, 3, 2, 3};
        if (form == 0) {
            candidateListAlloc(ctx, &list, 3, 4, 50);
            const double vals[] = {1, 1, 1000, 1};
            std::copy(vals, vals + 4, list.candVals);
            list.candRhs[0] = list.candRhs[1] = 0.0;
            list.candRhs[2] = 1.0;
        } else {
            candidateListAllocInt(ctx, &list, 3, 4, 50);
            const int32_t vals[] = {1, 1, 1000, 1};
            std::copy(vals, vals + 4, list.candValsInt);
            list.candRhsInt[0] = list.candRhsInt[1] = 0;
            list.candRhsInt[2] = 1;
        }
        std::copy(cols, cols + 4, list.candCols);
        // The third candidate takes entries 2 and 3 of the shared column and value arrays.
        const int32_t starts[] = {0, 1, 2};
        const int32_t lengths[] = {1, 1, 2};
        std::copy(starts, starts + 3, list.candStart);
        std::copy(lengths, lengths + 3, list.candLength);
        // The test does not set the sense; allocation has already made each candidate a <= row.
        EXPECT_EQ(list.candSense[2], 'L');
        poolAddViolatedCandidates(ctx, ctx, pool, kCutFamilyZeroHalf, &list, x.data());
        candidateListFree(&list);
        EXPECT_EQ(list.candCols, nullptr);
    }
    ASSERT_EQ(poolNumCuts(pool), 4) << "x2 <= 0 is missed by exactly 0.001";
    EXPECT_EQ(ctx->cutFamilyStats[kCutStatsZeroHalf].treeCuts, 4);
    EXPECT_EQ(poolNumLocalCuts(pool), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(poolGetCutScope(pool, i), kCutScopeLocal);
        EXPECT_EQ(poolGetCutFamilies(pool)[i], kCutFamilyZeroHalf);
        EXPECT_EQ(poolGetCutLower(pool, i), -DBL_MAX);
    }
    EXPECT_EQ(poolGetCutUpper(pool, 1), 1.0);
    EXPECT_EQ(std::vector<int32_t>(pool->colIdx, pool->colIdx + 3), (std::vector<int32_t>{3, 2, 3}));
    EXPECT_EQ(pool->coefs[1], 1000.0);
}

// ---- refusals ----

TEST_F(Pool, NonzerosBeyondInt32AreRefusedWithMinus503) {
    MipCutPool* pool = make(10);
    add(pool, distinct(0));
    const int32_t saved = pool->nextNz;
    // Two more nonzeros would bring the total to INT32_MAX + 1. Reserving the slot still works, as
    // it adds no nonzeros.
    pool->nextNz = pool->nnzTotal = std::numeric_limits<int32_t>::max() - 1;
    const Cut c = distinct(1);
    int32_t slot = -1;
    ASSERT_EQ(poolNewCut(pool, &slot), 0);
    const int rc = runArmed(ctx, false, [&] { return poolSetCut(pool, 2, slot, 0, 1, c.cols.data(), c.vals.data()); });
    EXPECT_EQ(rc, TX_RC_NO_MEMORY);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_NO_MEMORY);
    // A reserved slot keeps -1 as its start until its data is written.
    EXPECT_EQ(poolGetRowStarts(pool)[slot], -1) << "nothing written";
    // The true counts must return before the pool is used or released, because its arrays have not
    // grown with the pretended ones.
    pool->nextNz = pool->nnzTotal = saved;

    // A full pool whose next growth would pass int32 slots.
    const int32_t cuts = pool->numCuts, capacity = pool->rowCapacity;
    // Equal count and capacity make the pool look full, while only 10 more slots would fit below
    // the int32 limit.
    pool->numCuts = pool->rowCapacity = std::numeric_limits<int32_t>::max() - 10;
    EXPECT_EQ(runArmed(ctx, false, [&] { return poolNewCut(pool, &slot); }), TX_RC_NO_MEMORY);
    EXPECT_EQ(pool->numBuckets, 10) << "nothing grown";
    pool->numCuts = cuts;
    pool->rowCapacity = capacity;
}

// Every allocation of the pool may fail: the call ends with -503 and
// releasing the pool frees everything it holds (the sanitizer build checks).
TEST_F(Pool, RunningOutOfMemoryAnywhereAbandonsCleanly) {
    std::vector<double> x(50, 0.5);
    int rc = TX_RC_NO_MEMORY;
    long successes = 0;
    // Each pass lets one more allocation succeed than the one before, so the failure moves through
    // the pool's code until a pass completes. The limit of 5000 stops a run that would not get
    // there.
    for (; rc != 0 && successes < 5000; ++successes) {
        memorySetFailAfter(successes);
        rc = runArmed(ctx, false, [&] {
            // The holder lives inside the armed call, so its destructor frees the pool both on
            // success and when the call is abandoned.
            PoolHolder local;
            local.pool = poolCreate(ctx, nullptr, kCutPoolGenerated, 3);
            // A hint of 3 gives 30 slots, so 300 cuts also take the failure through the growth of
            // the tables.
            for (int32_t i = 0; i < 300; ++i) add(local.pool, distinct(i), true);
            poolSortCutsByActivity(local.pool, 50, x.data(), ctx->options.bndrange);
            int32_t count = 0;
            int32_t* list = poolHashBucketCuts(local.pool, poolGetCutHash(local.pool, 0), &count);
            freeArray(&list);
            return 0;
        });
        memorySetFailAfter(-1);
        ASSERT_TRUE(rc == 0 || rc == TX_RC_NO_MEMORY) << rc;
    }
    EXPECT_EQ(rc, 0);
    // Guards against a pass that succeeds because hardly any allocation was counted.
    EXPECT_GT(successes, 20);
}

}  // namespace
