// The measures of complementarity pairs and the interior-point penalty terms,
// on small hand-computed pair sets, Hessians and penalty states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/complementarity.h"
#include "barrier/barrier_state.h"
#include "core/context.h"
#include "core/guard.h"
#include "core/memory.h"

namespace {

// Fixture for the measures: SetUp gives a test its own context, and TearDown switches allocation
// failures off with memorySetFailAfter(-1) before TX_free. Tests that arm a failure can therefore
// stop at any point without disturbing the release or the next test.
struct Measures : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override {
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
    }
};

// Pairs (0, 1) and (3, 2) of four variables.
const int32_t kFirst[2] = {0, 3};
const int32_t kSecond[2] = {1, 2};
// The second pair lists the higher index first, so code that took first < second for granted would
// fail with this set.
const CompPairSet kPairs{2, kFirst, kSecond};
const CompPairSet kNoPairs{0, nullptr, nullptr};

// The product sum keeps its signs: 2 * 3 + 0.5 * -1 = 5.5. All inputs are exact in binary, which
// is why exact comparison works here.
TEST_F(Measures, SumsViolationsAndErrorsOfThePairs) {
    const double x[4] = {2.0, 3.0, -1.0, 0.5};
    EXPECT_EQ(compProductSum(ctx, kPairs, x), 6.0 - 0.5);
    // The measure takes the smaller variable of a pair and then the largest of these: min(2, 3) =
    // 2 and min(0.5, -1) = -1 give 2.
    EXPECT_EQ(compInfeasibility(ctx, 2, kFirst, kSecond, x), 2.0);
    // min(-1, 2) is below 0: the maximum starts at 0.
    const double y[4] = {-1.0, 2.0, 0.0, 0.0};
    EXPECT_EQ(compInfeasibility(ctx, 2, kFirst, kSecond, y), 0.0);
    // Multipliers: two others, then one per pair.
    const double l[4] = {9.0, 9.0, 0.5, -4.0};
    // Pair 0: min(0.5, 6, 3) = 0.5; pair 1: min(4, 0.5, 2) = 0.5.
    EXPECT_EQ(compErrorWithMultipliers(ctx, kPairs, x, l, 4), 0.5);

    // A count of 0 must come before any access, because the index lists of kNoPairs are null.
    EXPECT_EQ(compProductSum(ctx, kNoPairs, x), 0.0);
    EXPECT_EQ(compInfeasibility(ctx, 0, nullptr, nullptr, x), 0.0);
    EXPECT_EQ(compErrorWithMultipliers(ctx, kNoPairs, x, l, 4), 0.0);
}

// The smaller variable's residual is driven to zero by d = -r / (larger variable), and a negative
// d becomes 0. The new d replaces the stored multiplier, as the 7 in the first case shows; only
// equal variables fall back on the stored one.
TEST_F(Measures, TheMultiplierEstimateZeroesTheSmallerVariablesResidual) {
    struct Case {
        const char* what;
        double x[4];
        double l1;  // multiplier of pair 1 before
        double r[4];
        double l0After, l1After;
        double rAfter[4];
    };
    const Case cases[] = {
        // Pair 0: x0 > x1, d = -r1 / x0 = 1; r0 += x1, r1 += x0. Pair 1: x3 < x2, d = -r3 / x2 = -1 -> 0.
        {"larger first variable", {2, 1, 4, 0}, 7.0, {0.5, -2, 0, 4}, 1.0, 0.0, {1.5, 0, 0, 4}},
        // Equal variables keep the old multiplier, clipped at 0.
        {"equal variables", {1, 1, 0, 0}, -3.0, {0, 0, 0, -0.25}, 0.0, 0.0, {0, 0, 0, -0.25}},
        {"equal variables, positive multiplier", {0, 0, 1, 1}, 2.0, {0, 0, -1, 0}, 0.0, 2.0, {0, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double l[3] = {5.0, 0.0, c.l1};  // one other multiplier first
        // The estimate updates the residuals in place, so a copy is passed and the case keeps its
        // input.
        double r[4];
        std::copy(c.r, c.r + 4, r);
        const double largest = compMultiplierEstimate(ctx, kPairs, 4, c.x, l, 3, r);
        EXPECT_EQ(l[0], 5.0);
        EXPECT_EQ(l[1], c.l0After);
        EXPECT_EQ(l[2], c.l1After);
        EXPECT_EQ(std::vector<double>(r, r + 4), std::vector<double>(c.rAfter, c.rAfter + 4));
        double expect = 0.0;
        // The return value must be the largest absolute residual after the update, not before it:
        // 4 in the first case, from the entry that the clipped multiplier left alone.
        for (double v : c.rAfter) expect = std::max(expect, std::fabs(v));
        EXPECT_EQ(largest, expect);
    }
    double r[2] = {1.0, -3.0};
    const double x[2] = {0, 0};
    // Without pairs no multiplier is read, so the list may be null, and the result is simply
    // max(|1|, |-3|) = 3.
    EXPECT_EQ(compMultiplierEstimate(ctx, kNoPairs, 2, x, nullptr, 0, r), 3.0);
}

struct PenaltyCase {
    const char* what;
    CompPenaltyState before;
    double x[2];  // the pair (0, 1)
    double rho;
    int stalledUpdates;
    double threshold;
};

// Builds a state in which growth is possible; the cases then vary what allows or blocks it.
// Initialization comes first so that the values assigned after it have the last word.
CompPenaltyState state(double rho, int iteration, int stalled, double progress, double threshold, double prevSum = 0.0,
                       double muPow04 = 0.1) {
    CompPenaltyState s{};
    initCompPenaltyState(&s, rho);
    s.penaltyOn = 1;
    s.objectiveType = 1;
    s.feasScale = 1.0;
    s.muPow04 = muPow04;
    // An error of 1.0 is far above the tolerance of 1e-6, so satisfied pairs do not let rho grow
    // unless a test lowers this field.
    s.otherFeasError = 1.0;
    s.iteration = iteration;
    s.stalled = stalled;
    s.progress = progress;
    s.threshold = threshold;
    s.prevProductSum = prevSum;
    // Starting at 3 separates the outcomes: 0 means rho grew, 4 means an update without growth,
    // and 3 means the update did nothing.
    s.stalledUpdates = 3;
    return s;
}

// Growth needs a later iteration than 0, violated pairs, rho below 1e20, and either the stalled
// flag or a product sum that hardly fell while progress is within the threshold. It multiplies rho
// by 10, so 3e19 stops at 1e20, and moves the threshold to the progress value, here with a floor
// of 1e-7.
TEST_F(Measures, ThePenaltyGrowsTenfoldAtMostOncePerCallAndNeverBeyondTheCap) {
    ctx->options.feastol = 1e-6;
    ctx->options.feastol_abs = 1e-3;
    CompPenaltyState noObjective = state(1.0, 5, 1, 0.0, 1e300);
    noObjective.objectiveType = -1;
    const PenaltyCase cases[] = {
        {"stalled and violated", state(1.0, 1, 1, 0.5, 1e300), {1, 1}, 10.0, 0, 0.5},
        {"threshold has a floor", state(2.0, 1, 1, 0.0, 1e300), {1, 1}, 20.0, 0, 1e-7},
        {"product sum did not fall", state(1.0, 2, 0, 0.5, 1.0, 1.05), {1, 1}, 10.0, 0, 0.5},
        {"product sum fell enough", state(1.0, 2, 0, 0.5, 1.0, 2.0), {1, 1}, 1.0, 4, 1.0},
        {"progress above the threshold", state(1.0, 2, 0, 5.0, 1.0, 1.0), {1, 1}, 1.0, 4, 1.0},
        {"first iteration", state(1.0, 0, 1, 0.5, 1e300), {1, 1}, 1.0, 4, 1e300},
        {"pairs satisfied", state(1.0, 3, 1, 0.5, 1e300), {0, 1}, 1.0, 4, 1e300},
        {"capped", state(3e19, 4, 1, 0.5, 1e300), {1, 1}, 1e20, 0, 0.5},
        {"at the cap", state(1e20, 4, 1, 0.5, 1e300), {1, 1}, 1e20, 4, 1e300},
        {"no objective", noObjective, {1, 1}, 1.0, 3, 1e300},
    };
    const int32_t a[1] = {0};
    const int32_t b[1] = {1};
    const CompPairSet pair{1, a, b};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompPenaltyState s = c.before;
        updateCompPenalty(ctx, pair, &s, c.x);
        EXPECT_EQ(s.rho, c.rho);
        EXPECT_EQ(s.stalledUpdates, c.stalledUpdates);
        EXPECT_EQ(s.threshold, c.threshold);
        // With objectiveType -1 the update leaves even the remembered sum alone; otherwise it
        // stores the new sum whether or not rho grew.
        const double sum = c.before.objectiveType == -1 ? c.before.prevProductSum : c.x[0] * c.x[1];
        EXPECT_EQ(s.prevProductSum, sum);
    }
    // Satisfied pairs: rho grows only while the other constraints are within
    // the absolute tolerance (min(feastol, feastol_abs) = 1e-6) and the
    // iterate is not flagged feasible.
    CompPenaltyState s = state(1.0, 3, 1, 0.5, 1e300);
    const double x[2] = {0, 1};
    s.otherFeasError = 1e-4;
    // 1e-4 lies between the two tolerances, so the refusal shows that the smaller one decides.
    updateCompPenalty(ctx, pair, &s, x);
    EXPECT_EQ(s.rho, 1.0);
    s.otherFeasError = 1e-7;
    updateCompPenalty(ctx, pair, &s, x);
    EXPECT_EQ(s.rho, 10.0);
    // The state carries over from the previous call, so the flag alone now holds rho at 10.
    s.iterateFeasible = 1;
    updateCompPenalty(ctx, pair, &s, x);
    EXPECT_EQ(s.rho, 10.0);
}

TEST_F(Measures, PairsMapToTheDensePackedTriangle) {
    ctx->effectiveHessopt = 2;
    const int32_t a[2] = {3, 0};
    const int32_t b[2] = {1, 2};
    const CompPairSet pairs{2, a, b};
    std::vector<int64_t> pairSlot(2);
    // The filler 7 shows that the mapping must write all ten slots, with -1 where no pair sits.
    std::vector<int32_t> slotPair(10, 7);
    CompHessian h{};
    h.n = 4;
    h.nnz = 10;
    h.pairSlot = pairSlot.data();
    h.slotPair = slotPair.data();
    EXPECT_EQ(mapCompPairsToHessian(ctx, pairs, &h), 0);
    // (1, 3): row 1 starts at 4, column 3 is two further; (0, 2) is slot 2.
    EXPECT_EQ(pairSlot, (std::vector<int64_t>{6, 2}));
    EXPECT_EQ(slotPair, (std::vector<int32_t>{-1, -1, 1, -1, -1, -1, 0, -1, -1, -1}));
    EXPECT_EQ(h.appendedCount, 0);
}

// Nothing is looked up in this mode: pair k gets slot base + k, here 5 and 6, and slotPair may
// stay unset.
TEST_F(Measures, TheLimitedMemoryHessianAppendsEveryPair) {
    ctx->effectiveHessopt = 6;
    std::vector<int64_t> pairSlot(2);
    CompHessian h{};
    h.n = 4;
    h.base = 5;
    h.pairSlot = pairSlot.data();
    EXPECT_EQ(mapCompPairsToHessian(ctx, kPairs, &h), 0);
    EXPECT_EQ(pairSlot, (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(h.appendedCount, 2);
}

// Upper-triangle structure (0,0), (2,0), (1,1), (3,3) with an extra diagonal
// entry in row 1; the pairs (0, 2) and (3, 1) of kPairs' kind.
struct SparseHessian {
    std::vector<int32_t> rows{0, 2, 1, 3};
    std::vector<int32_t> cols{0, 0, 1, 3};
    std::vector<int32_t> extra{0, 1, 0, 0};
    // Row 0: (0,0), (0,2); row 1: (1,1), extra, appended (1,3); row 3: (3,3).
    std::vector<int64_t> rowStarts{1, 3, 6, 6, 7};
    // Row starts count from 1, so position p is values[p - 1]: row 1 covers positions 3 to 5, and
    // its appended entry is values[4] = 14.
    std::vector<double> values{10, 11, 12, 13, 14, 15};
    std::vector<int64_t> pairSlot = std::vector<int64_t>(2);
    std::vector<int32_t> slotPair = std::vector<int32_t>(4);
    CompHessian h{};
    // The view h points into this object's own vectors, so a copied SparseHessian would still
    // refer to the arrays of the one it came from.
    SparseHessian() {
        h.n = 4;
        h.nnz = 4;
        h.rows = rows.data();
        h.cols = cols.data();
        h.rowStarts = rowStarts.data();
        h.extraDiag = extra.data();
        h.values = values.data();
        h.pairSlot = pairSlot.data();
        h.slotPair = slotPair.data();
    }
};

TEST_F(Measures, ThePenaltyHessianAddsToFoundEntriesAndSetsAppendedOnes) {
    const int32_t a[2] = {0, 3};
    const int32_t b[2] = {2, 1};
    const CompPairSet pairs{2, a, b};
    ctx->effectiveHessopt = 1;
    SparseHessian s;
    ASSERT_EQ(mapCompPairsToHessian(ctx, pairs, &s.h), 0);
    // Pair (0, 2) matches pattern entry 1, stored as (2, 0), so orientation does not matter. Pair
    // (3, 1) has no entry and gets slot nnz + 0 = 4.
    EXPECT_EQ(s.pairSlot, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(s.slotPair, (std::vector<int32_t>{-1, 0, -1, -1}));
    EXPECT_EQ(s.h.appendedCount, 1);

    CompPenaltyState penalty{};
    initCompPenaltyState(&penalty, 2.0);
    penalty.penaltyOn = 1;
    addCompPenaltyHessian(ctx, pairs, penalty, &s.h);
    // With rho = 2 the found entry becomes 11 + 2 = 13, while the appended entry is overwritten:
    // 14 becomes 2.
    EXPECT_EQ(s.values, (std::vector<double>{10, 13, 12, 13, 2, 15}));
    penalty.unitWeight = 1;
    addCompPenaltyHessian(ctx, pairs, penalty, &s.h);
    // The unit weight replaces rho by 1. A second call adds to the found entry again, 13 + 1 = 14,
    // but resets the appended one to 1, so callers must refill the pattern values before adding
    // anew.
    EXPECT_EQ(s.values, (std::vector<double>{10, 14, 12, 13, 1, 15}));

    // Off, or under a Hessian option without entries: nothing changes.
    penalty.penaltyOn = 0;
    addCompPenaltyHessian(ctx, pairs, penalty, &s.h);
    penalty.penaltyOn = 1;
    ctx->effectiveHessopt = 4;
    addCompPenaltyHessian(ctx, pairs, penalty, &s.h);
    EXPECT_EQ(s.values, (std::vector<double>{10, 14, 12, 13, 1, 15}));

    // The row counters come from tracked memory.
    ctx->effectiveHessopt = 1;
    memorySetFailAfter(0);
    // An allocation failure leaves this function as a thrown Abandon, not as a return code.
    EXPECT_THROW(addCompPenaltyHessian(ctx, pairs, penalty, &s.h), Abandon);
}

TEST_F(Measures, TheInteriorPointStatesPairsMapIntoItsOwnPositions) {
    // Pattern (0,0), (1,2) over four unknowns; pairs (2, 1) and (0, 3).
    std::vector<int32_t> rows{0, 1}, cols{0, 2}, lacks{0, 1, 1, 1}, first{2, 0}, second{1, 3};
    std::vector<int64_t> positions(2, -5);
    std::vector<int32_t> slotPair(2);
    BarrierState b{};
    b.layout.nSys = 4;
    b.hessNnz = 2;
    b.hessRows = rows.data();
    b.hessCols = cols.data();
    b.hessLacksDiag = lacks.data();
    b.compPairCount = 2;
    b.compFirst = first.data();
    b.compSecond = second.data();
    b.compHessPos = positions.data();
    // The view shares the state's arrays, so the mapping below writes straight into compHessPos;
    // slotPair is supplied by the test.
    CompHessian h = barrierCompHessian(b);
    h.slotPair = slotPair.data();
    EXPECT_EQ(h.n, 4);
    EXPECT_EQ(h.extraDiag, lacks.data());
    ctx->effectiveHessopt = 1;
    ASSERT_EQ(mapCompPairsToHessian(ctx, barrierCompPairs(b), &h), 0);
    // The first pair holds entry 1; the second is appended after the pattern.
    EXPECT_EQ(positions, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(slotPair, (std::vector<int32_t>{-1, 0}));
}

// The gradient gives a variable rho times its partner's value. Option 4 adds nothing, in step with
// the Hessian function, which also leaves its values alone under that option.
TEST_F(Measures, ThePenaltyGradientCrossesThePairs) {
    CompPenaltyState penalty{};
    initCompPenaltyState(&penalty, 3.0);
    penalty.penaltyOn = 1;
    const double v[4] = {1, 2, 3, 4};
    for (int hessopt : {1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(hessopt);
        ctx->effectiveHessopt = hessopt;
        double out[4] = {1, 1, 1, 1};
        addCompPenaltyGradient(ctx, kPairs, penalty, v, out);
        // Pair (0, 1): out0 += 3 * 2, out1 += 3 * 1; pair (3, 2): out3 += 3 * 3, out2 += 3 * 4.
        const std::vector<double> expect =
            hessopt == 4 ? std::vector<double>{1, 1, 1, 1} : std::vector<double>{7, 4, 13, 10};
        EXPECT_EQ(std::vector<double>(out, out + 4), expect);
    }
}

}  // namespace
