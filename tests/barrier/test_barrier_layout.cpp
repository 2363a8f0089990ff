#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "barrier/barrier_state.h"
#include "core/guard.h"
#include "core/memory.h"
#include "tarvex.h"

namespace {

// HS71: min x1 x4 (x1 + x2 + x3) + x3 s.t. x1 x2 x3 x4 >= 25, sum xi^2 = 40, 1 <= xi <= 5.
BarrierLayout hs71() {
    BarrierLayout L{};
    L.n = 4;
    L.m = 2;
    L.mEq = 1;
    L.mIneq = 1;
    L.nBounds = 8;
    L.eqJacCount = 4;
    L.ineqJacCount = 4;
    return L;
}

TEST(BarrierLayout, Hs71SizesAndOffsets) {
    BarrierLayout L = hs71();
    ASSERT_EQ(computeBarrierSizes(&L), 0);
    EXPECT_EQ(L.boundPairs, 8);
    EXPECT_EQ(L.ineqRows, 1);
    EXPECT_EQ(L.slackCount, 9);
    EXPECT_EQ(L.nSys, 4);
    EXPECT_EQ(L.conRows, 2);
    EXPECT_EQ(L.primalLength, 13);
    EXPECT_EQ(L.mSys, 10);
    EXPECT_EQ(L.trueViolationLength, 10);
    // 8 model entries, one per bound row, one slack entry per inequality and bound row.
    EXPECT_EQ(L.jacNnz, 25);
    EXPECT_EQ(L.tailLength(), 9);

    // Primal vector: x1..x4, the inequality slack, the eight bound slacks.
    EXPECT_EQ(L.ineqSlackStart(), 4);
    EXPECT_EQ(L.coneEntryStart(), 5);
    EXPECT_EQ(L.boundSlackStart(), 5);
    // Rows: the equality, the inequality, then the eight bound rows.
    const std::vector<BarrierRowKind> kinds = {kRowEquality, kRowInequality, kRowBound, kRowBound, kRowBound,
                                               kRowBound,    kRowBound,      kRowBound, kRowBound, kRowBound};
    for (int32_t r = 0; r < L.mSys; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(L.rowKind(r), kinds[r]);
        const int32_t slack = L.slackOfRow(r);
        const int32_t index = L.slackIndexOfRow(r);
        if (r == 0) {
            EXPECT_EQ(slack, -1);
            EXPECT_EQ(index, -1);
        } else {
            // Slacks follow the row order: primal 4 .. 12, per-slack index 0 .. 8.
            EXPECT_EQ(slack, 3 + r);
            EXPECT_EQ(index, r - 1);
        }
    }
    EXPECT_EQ(L.slackOfRow(L.mSys), -1);
    EXPECT_EQ(L.nFull(), 13);
    EXPECT_EQ(L.generalRows(), 2);
}

struct SizeCase {
    const char* name;
    BarrierLayout counts;
    // boundPairs, ineqRows, slackCount, nSys, conRows, primalLength, mSys, trueViolation
    int32_t sizes[8];
    int64_t jacNnz;
};

BarrierLayout counts(int32_t n, int32_t m, int32_t mEq, int32_t mIneq, int32_t nBounds, int32_t nFixed,
                     int32_t coneCount, int32_t coneEntries, int32_t coneAux, int32_t coneExtra, int32_t penalty,
                     int32_t relaxed, int32_t penOneSided, int32_t penEqs, int64_t eqJac, int64_t ineqJac,
                     int64_t coneJac) {
    BarrierLayout L{};
    L.n = n;
    L.m = m;
    L.mEq = mEq;
    L.mIneq = mIneq;
    L.nBounds = nBounds;
    L.nFixed = nFixed;
    L.coneCount = coneCount;
    L.coneEntries = coneEntries;
    L.coneAuxCount = coneAux;
    L.coneExtraCount = coneExtra;
    L.penaltyVars = penalty;
    L.relaxedEqs = relaxed;
    L.penalizedOneSided = penOneSided;
    L.penalizedEqs = penEqs;
    L.eqJacCount = eqJac;
    L.ineqJacCount = ineqJac;
    L.coneJacCount = coneJac;
    return L;
}

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class BarrierSizes : public ::testing::TestWithParam<SizeCase> {};

// Every group present: the sizes, and the groups tile the primal vector, the rows
// and the bound list without gaps.
TEST_P(BarrierSizes, SizesAndContiguousGroups) {
    const SizeCase& c = GetParam();
    BarrierLayout L = c.counts;
    ASSERT_EQ(computeBarrierSizes(&L), 0);
    const int32_t got[8] = {L.boundPairs, L.ineqRows,     L.slackCount, L.nSys,
                            L.conRows,    L.primalLength, L.mSys,       L.trueViolationLength};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], c.sizes[k]) << "size " << k;
    EXPECT_EQ(L.jacNnz, c.jacNnz);

    EXPECT_EQ(L.relaxVarStart() - L.penaltyVarStart(), L.penaltyVars);
    EXPECT_EQ(L.coneAuxStart() - L.relaxVarStart(), L.relaxedEqs);
    EXPECT_EQ(L.ineqSlackStart() - L.coneAuxStart(), L.coneExtraCount);
    EXPECT_EQ(L.coneEntryStart() - L.ineqSlackStart(), L.ineqRows);
    EXPECT_EQ(L.boundSlackStart() - L.coneEntryStart(), L.coneEntries);
    EXPECT_EQ(L.primalLength - L.boundSlackStart(), L.boundPairs);

    EXPECT_EQ(L.penaltyBoundStart() - L.coneAuxBoundStart(), L.coneAuxCount);
    EXPECT_EQ(L.relaxBoundStart() - L.penaltyBoundStart(), L.penaltyVars);
    EXPECT_EQ(L.boundPairs - L.relaxBoundStart(), 2 * L.relaxedEqs);

    int32_t perKind[6] = {};
    for (int32_t r = 0; r < L.mSys; ++r) ++perKind[L.rowKind(r)];
    EXPECT_EQ(perKind[kRowEquality], L.mEq);
    EXPECT_EQ(perKind[kRowInequality], L.ineqRows);
    EXPECT_EQ(perKind[kRowCone], L.coneEntries);
    EXPECT_EQ(perKind[kRowLink], L.coneExtraCount);
    EXPECT_EQ(perKind[kRowFixed], L.nFixed);
    EXPECT_EQ(perKind[kRowBound], L.boundPairs);

    // Each slack belongs to exactly one row, in row order.
    std::vector<int32_t> owner;
    for (int32_t r = 0; r < L.mSys; ++r)
        if (L.slackIndexOfRow(r) >= 0) {
            EXPECT_EQ(L.slackIndexOfRow(r), static_cast<int32_t>(owner.size()));
            owner.push_back(r);
        }
    EXPECT_EQ(static_cast<int32_t>(owner.size()), L.slackCount);
    EXPECT_EQ(L.tailLength(), L.slackCount + L.coneEntries);
}

INSTANTIATE_TEST_SUITE_P(
    Models, BarrierSizes,
    ::testing::Values(
        // One three-entry cone among three inequalities; penalty and relaxation variables.
        SizeCase{"cones_penalty_relax", counts(5, 6, 2, 3, 4, 1, 1, 3, 0, 0, 2, 1, 1, 0, 6, 5, 4),
                 {8, 2, 10, 8, 7, 21, 16, 13}, 39},
        // One L2-norm constraint reformulated with three auxiliaries.
        SizeCase{"reformulated_l2", counts(3, 2, 0, 2, 2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 4, 0),
                 {3, 2, 5, 6, 5, 11, 8, 8}, 18},
        // Penalized equalities count twice in the Jacobian.
        SizeCase{"penalized_equalities", counts(2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 2, 0, 0),
                 {2, 0, 2, 4, 1, 6, 3, 1}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarrierLayout, RejectedCountsLeaveSizesAlone) {
    struct Bad {
        const char* name;
        void (*spoil)(BarrierLayout&);
    };
    const Bad cases[] = {
        {"negative count", [](BarrierLayout& L) { L.nFixed = -1; }},
        {"more cones than inequalities", [](BarrierLayout& L) { L.coneCount = 2; }},
        {"nSys beyond int32", [](BarrierLayout& L) { L.n = INT32_MAX; }},
        {"jacobian count overflow", [](BarrierLayout& L) { L.ineqJacCount = INT64_MAX; }},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        BarrierLayout L = hs71();
        L.nSys = -7;  // a marker the failed call must not touch
        b.spoil(L);
        EXPECT_EQ(computeBarrierSizes(&L), -1);
        EXPECT_EQ(L.nSys, -7);
    }
}

// The record and its arrays go with the context.
TEST(BarrierLayout, RecordLivesWithTheContext) {
    TX_context* ctx = TXR_new();
    ASSERT_NE(ctx, nullptr);
    int rc = runArmed(ctx, false, [&] {
        BarrierState* b = ensureBarrierState(ctx);
        EXPECT_EQ(ensureBarrierState(ctx), b);
        b->layout = hs71();
        EXPECT_EQ(computeBarrierSizes(&b->layout), 0);
        resizeIntArray(ctx, &b->rowKind, static_cast<size_t>(b->layout.mSys));
        resizeDoubleArray(ctx, &b->x, static_cast<size_t>(b->layout.primalLength));
        b->barrierRunKind = kRunStart;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(TXR_free(&ctx), 0);  // the sanitizer build reports anything left behind
}

}  // namespace
