// The cut hash, the map from internal constraints back to the host's, and the
// debug-options lookup.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <vector>

#include "core/bound_kinds.h"
#include "core/guard.h"
#include "core/memory.h"
#include "core/solver_utilities.h"
#include "tarvex.h"

namespace {

TEST(HashCutData, ScaledCutsCollideAndAZeroMaximumIsRefused) {
    const int32_t vars[] = {3, 7};
    const int32_t others[] = {3, 8};
    const double a[] = {2.0, 4.0};
    const double b[] = {1.0, 2.0};
    // Both cuts are divided by their largest coefficient, 4 and 2, which gives 0.5 and 1 each
    // time, so a scaled copy gets the same hash.
    EXPECT_EQ(hashCutData(2, vars, a), hashCutData(2, vars, b));
    EXPECT_NE(hashCutData(2, vars, a), hashCutData(2, others, a));
    const double flipped[] = {-2.0, -4.0};
    const double flippedHalf[] = {-1.0, -2.0};
    EXPECT_EQ(hashCutData(2, vars, flipped), hashCutData(2, vars, flippedHalf))
        << "scaled by the largest (least negative) coefficient";
    // Dividing by -2 turns the flipped pair into 1 and 2, not the 0.5 and 1 of a, so a cut and its
    // negation hash apart.
    EXPECT_NE(hashCutData(2, vars, flipped), hashCutData(2, vars, a));
    EXPECT_EQ(hashCutData(0, vars, a), 0);

    const double zeroMax[] = {-1.0, 0.0};
    testing::internal::CaptureStdout();
    // The larger of -1 and 0 is 0, which cannot serve as a divisor. The refusal is -1, distinct
    // from the 0 of an empty cut.
    EXPECT_EQ(hashCutData(2, vars, zeroMax), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR : Max value in cut data is 0.\n");
    // A coefficient that scales to infinity hashes without undefined conversions.
    const double huge[] = {1e-300, -1e300};
    // -1e300 over the maximum 1e-300 overflows to minus infinity; two calls must still agree.
    EXPECT_EQ(hashCutData(2, vars, huge), hashCutData(2, vars, huge));
}

struct ContextFixture : ::testing::Test {
    TX_context* ctx = nullptr;
    void SetUp() override { ASSERT_EQ(TX_new(&ctx), 0); }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
};

using InvertConMap = ContextFixture;

TEST_F(InvertConMap, RemovedRowsAreNoEntryAndSplitRangesMapBothRows) {
    // Host constraints 0..3: 2 removed by presolve, 1 a range split into the
    // internal rows 1 and 3.
    std::vector<int32_t> appToPre = {0, 1, -1, 2};
    // Indexed by internal row: rows 1 and 3 name each other and the others have no partner. The
    // vectors are only lent to the context.
    std::vector<int32_t> partner = {-1, 3, -1, 1};
    std::vector<int32_t> kinds = {kBoundFixed, kBoundRange, kBoundLowerOnly, kBoundUpperOnly};
    ctx->app_m = 4;
    ctx->pre_m = 4;
    ctx->appToPreCon = appToPre.data();
    ctx->splitPartner = partner.data();
    ctx->conBoundKinds = kinds.data();
    int32_t* map = nullptr;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           invertConMap(ctx, &map);
                           invertConMap(ctx, &map);  // the old array is replaced
                           return 0;
                       }),
              0);
    // Row 2 comes from host 3 through appToPre. Row 3 has no host there and takes host 1 from its
    // partner, row 1.
    EXPECT_EQ(std::vector<int32_t>(map, map + 4), (std::vector<int32_t>{0, 1, 3, 1}));
    freeArray(&map);

    // Without presolve's map, every internal row maps to no constraint.
    ctx->appToPreCon = nullptr;
    ctx->pre_m = 2;
    ASSERT_EQ(runArmed(ctx, false,
                       [&] {
                           invertConMap(ctx, &map);
                           return 0;
                       }),
              0);
    EXPECT_EQ(std::vector<int32_t>(map, map + 2), (std::vector<int32_t>{-1, -1}));
    freeArray(&map);
    // The lent vectors die with this test body, so the context lets go of them before TearDown
    // calls TX_free; appToPreCon is already null.
    ctx->splitPartner = nullptr;
    ctx->conBoundKinds = nullptr;
    ctx->app_m = 0;
    ctx->pre_m = 0;
}

using DebugOption = ContextFixture;

TEST_F(DebugOption, StringsBySectionAndKeyElseTheDefault) {
    EXPECT_STREQ(getDebugOption(ctx, "bnb", "refsol", "none"), "none") << "no document";
    ctx->debugOptions = cJSON_Parse(R"({"bnb": {"refsol": "ref.sol", "depth": 3}})");
    ASSERT_NE(ctx->debugOptions, nullptr);
    EXPECT_STREQ(getDebugOption(ctx, "bnb", "refsol", "none"), "ref.sol");
    // An entry that exists with another type gives null, not the default, so a caller has to
    // expect both.
    EXPECT_EQ(getDebugOption(ctx, "bnb", "depth", "none"), nullptr) << "not a string";
    EXPECT_STREQ(getDebugOption(ctx, "bnb", "missing", "none"), "none");
    EXPECT_STREQ(getDebugOption(ctx, "other", "refsol", "none"), "none");
    // The test made the document, so it deletes it and clears the pointer before TX_free runs.
    cJSON_Delete(ctx->debugOptions);
    ctx->debugOptions = nullptr;
}

}  // namespace
