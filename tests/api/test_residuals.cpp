// Residuals: adding them, their constants and their count.
#include <cmath>
#include <functional>
#include <vector>

#include "api/call_checks.h"
#include "structure_fixture.h"

namespace {

using Residuals = StructureFixture;

// Adds residuals in four calls of 0, 2, 3 and 1, then checks the indices handed out, the starting
// state of each residual and how constants add up. New indices continue from the current count.
TEST_F(Residuals, AddedResidualsAreConstantUntilGivenStructure) {
    // Adding none still counts as having added residuals. That is what allows later calls which
    // require TX_add_rsd*() to have come first.
    ASSERT_EQ(TX_add_rsds(ctx, 0, nullptr), 0);
    EXPECT_EQ(model()->rsdsAdded, 1);
    ASSERT_EQ(TX_add_rsds(ctx, 2, nullptr), 0);
    int idx[3] = {};
    ASSERT_EQ(TX_add_rsds(ctx, 3, idx), 0);
    int last = -1;
    ASSERT_EQ(TX_add_rsd(ctx, &last), 0);
    EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(last, 5);
    int nR = 0;
    EXPECT_EQ(TX_get_number_rsds(ctx, &nR), 0);
    EXPECT_EQ(nR, 6);
    EXPECT_EQ(model()->numRsds, 6);
    for (int i = 0; i < 6; ++i) {
        // Type -1 marks a residual that has no structure yet and is just its constant, which
        // starts at 0.
        EXPECT_EQ(ctx->rsdTypes[i], -1) << i;
        EXPECT_EQ(ctx->rsdConstants[i], 0.0) << i;
    }

    // Constants add up, also after a solve.
    const int three[] = {3};
    const double half[] = {1.5};
    EXPECT_EQ(TX_add_rsd_constants(ctx, 1, three, half), 0);
    EXPECT_EQ(TX_add_rsd_constant(ctx, 3, 1.5), 0);
    // Set by hand in place of a real solve. From here on constants may still change, but adding
    // residuals is refused, as the last call shows.
    ctx->solved = -1;
    const double all[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(TX_add_rsd_constants_all(ctx, all), 0);
    // Residual 3 received 1.5 twice and then 4 from the full list, which makes 7. Residual 5
    // received only its 6.
    EXPECT_EQ(ctx->rsdConstants[3], 7.0);
    EXPECT_EQ(ctx->rsdConstants[5], 6.0);
    // With a count of 0 the arrays are not needed and may be null.
    EXPECT_EQ(TX_add_rsd_constants(ctx, 0, nullptr, nullptr), 0);
    EXPECT_EQ(puts.take(), "");
    EXPECT_EQ(TX_add_rsds(ctx, 1, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_add_rsds() cannot be called to modify the existing problem\n       after a solve.\n");
}

// Checks each refusal on a new context, since a failed call leaves the error state set. The call
// for one constant reports like a list of length one, as constants[0].
TEST(ResidualErrors, BadArgumentsGiveTheirCodesAndMessages) {
    const int one[] = {1};
    const int bad[] = {0, 2};
    const double values[] = {1.0, 2.0};
    struct Case {
        const char* what;
        // The difference between -1 and 0 matters: without any TX_add_rsds call the failure is one
        // of call order, whereas after adding zero residuals the same kind of call fails on its
        // index.
        int residuals;  // added first; -1 adds none
        std::function<int(TX_context*)> call;
        int code;
        const char* message;
    } cases[] = {
        {"negative count", -1, [](TX_context* c) { return TX_add_rsds(c, -1, nullptr); }, TX_RC_BAD_COUNT,
         "ERROR: TX_add_rsds given a bad problem size.\n"},
        {"constants before residuals", -1, [&](TX_context* c) { return TX_add_rsd_constants(c, 1, one, values); },
         TX_RC_CALL_NOT_ALLOWED, "ERROR: TX_add_rsd*() must be called before TX_add_rsd_constants().\n"},
        {"no residual yet", 0, [](TX_context* c) { return TX_add_rsd_constant(c, 0, 1.0); }, TX_RC_RSD_INDEX_RANGE,
         "ERROR: Residual index 0 outside of range.\n"
         "       The index should be less than 0 and non-negative.\n"},
        {"negative number of constants", 2, [&](TX_context* c) { return TX_add_rsd_constants(c, -1, one, values); },
         TX_RC_BAD_COUNT, "ERROR: The number of residuals passed to TX_add_rsd_constants() must be non-negative.\n"},
        {"no indices", 2, [&](TX_context* c) { return TX_add_rsd_constants(c, 1, nullptr, values); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter indexRsds passed to TX_add_rsd_constants() is NULL.\n"},
        {"no constants", 2, [&](TX_context* c) { return TX_add_rsd_constants(c, 1, one, nullptr); },
         TX_RC_NULL_ARGUMENT, "ERROR: Parameter constants passed to TX_add_rsd_constants() is NULL.\n"},
        {"index out of range", 2, [&](TX_context* c) { return TX_add_rsd_constants(c, 2, bad, values); },
         TX_RC_RSD_INDEX_RANGE,
         "ERROR: Residual index 2 outside of range.\n"
         "       The index should be less than 2 and non-negative.\n"},
        {"infinite constant", 2, [](TX_context* c) { return TX_add_rsd_constant(c, 1, INFINITY); },
         TX_RC_RSD_VALUE_UNDEFINED, "ERROR: constants[0] corresponding to residual 1 is undefined.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StructureModel f;
        f.open();
        if (c.residuals >= 0) {
            ASSERT_EQ(TX_add_rsds(f.ctx, c.residuals, nullptr), 0);
        }
        EXPECT_EQ(c.call(f.ctx), c.code);
        EXPECT_EQ(f.puts.take(), c.message);
        EXPECT_EQ(f.ctx->errorState, 1);
        if (c.residuals == 2) {
            // Items are checked and applied one at a time. With indices 0 and 2 and values 1 and
            // 2, residual 0 already holds 1 when index 2 is refused. The other cases fail before
            // they touch residual 0.
            EXPECT_EQ(f.ctx->rsdConstants[0], c.code == TX_RC_RSD_INDEX_RANGE ? 1.0 : 0.0)
                << "items before a bad one keep their effect";
        }
        int nR = -1;
        // Starting from -1 is harmless here because only the return code is checked, including for
        // the cases where no residuals were added.
        EXPECT_EQ(TX_get_number_rsds(f.ctx, &nR), 0) << "the count is read in the error state too";
        f.close();
    }
}

}  // namespace
