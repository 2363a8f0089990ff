// Bound kinds, range and linear counts, and the bound checks a solve runs
// (crossed bounds, integer bounds rounded inwards, binary types settled).
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "api/structure_fixture.h"
#include "core/bound_kinds.h"

namespace {

// Fills the context's bound and type arrays directly, so a test can hand crossed or fractional
// bounds to the checks and read back what became of them.
struct Bounds : StructureFixture {
    // n variables of the given type with the given bounds.
    void variables(const std::vector<std::pair<double, double>>& bounds, int type) {
        ASSERT_EQ(TX_add_vars(ctx, static_cast<int>(bounds.size()), nullptr), 0);
        // The index starts at 0, so this fits a context that has no variables yet; a second call
        // in one test would write over the first variables.
        for (size_t j = 0; j < bounds.size(); ++j) {
            ctx->app_xLoBnds[j] = bounds[j].first;
            ctx->app_xUpBnds[j] = bounds[j].second;
            ctx->varTypes[j] = type;
        }
    }
    std::vector<double> lower() { return {ctx->app_xLoBnds, ctx->app_xLoBnds + ctx->app_n}; }
    std::vector<double> upper() { return {ctx->app_xUpBnds, ctx->app_xUpBnds + ctx->app_n}; }
};

TEST_F(Bounds, KindsFollowTheFiniteBoundsWithBndrangeAndARelativeFixingTolerance) {
    const double r = 1e20;  // bndrange
    struct Case {
        double lo, up;
        int32_t kind;
    };
    // 1.0 + 0x1p-52 is the next double above 1.0 and still counts as fixed, while a gap of 1e-12
    // already makes a range. A bound of exactly 1e20 counts as infinite, as DBL_MAX does.
    const Case cases[] = {
        {-r, r, kBoundFree},           {-DBL_MAX, DBL_MAX, kBoundFree},   {1.0, 1.0, kBoundFixed},
        {1.0, 1.0 + 0x1p-52, kBoundFixed}, {1.0, 1.0 + 1e-12, kBoundRange}, {0.0, r, kBoundLowerOnly},
        {-r, 0.0, kBoundUpperOnly},    {-1.0, 1.0, kBoundRange},          {0.0, 0.0, kBoundFixed},
    };
    std::vector<double> lo, up;
    for (const Case& c : cases) {
        lo.push_back(c.lo);
        up.push_back(c.up);
    }
    const int32_t count = static_cast<int32_t>(lo.size());
    std::vector<int32_t> varKinds(lo.size(), -1), conKinds(lo.size(), -1);
    // The same bounds serve as variable and as constraint bounds.
    classifyBounds(ctx, count, count, lo.data(), up.data(), lo.data(), up.data(), conKinds.data(), varKinds.data());
    for (int32_t k = 0; k < count; ++k) {
        EXPECT_EQ(varKinds[k], cases[k].kind) << "case " << k;
        EXPECT_EQ(conKinds[k], cases[k].kind) << "case " << k;
    }
}

TEST_F(Bounds, RangeConstraintsCountWithTheirJacobianEntries) {
    // Constraints 0 and 2 are ranges. Index 0 stands three times in jacCons and index 2 not at
    // all, hence 2 ranges with 3 entries.
    const int32_t kinds[] = {kBoundRange, kBoundFixed, kBoundRange, kBoundLowerOnly};
    const int32_t jacCons[] = {0, 1, 0, 3, 0, 1};
    int32_t ranges = -1;
    int64_t entries = -1;
    countRangeCons(ctx, 4, kinds, 6, jacCons, &ranges, &entries);
    EXPECT_EQ(ranges, 2);
    EXPECT_EQ(entries, 3);  // constraint 2 is a range without entries
    // With no entries the index array may be null, and the 3 left from the call before must be
    // replaced by 0.
    countRangeCons(ctx, 4, kinds, 0, nullptr, &ranges, &entries);
    EXPECT_EQ(entries, 0);

    // Type 1 is counted, here three times; 0, -1 and 2 are not.
    const int32_t types[] = {1, 0, 1, -1, 2, 1};
    EXPECT_EQ(countLinearCons(6, types), 3);
}

TEST_F(Bounds, CrossedBoundsAreRefusedVariablesFirst) {
    // x[1] and c[0] are both crossed before the first check, so its answer shows which kind is
    // looked at first.
    variables({{0.0, 1.0}, {3.0, 1.0}}, TX_VARTYPE_CONTINUOUS);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ctx->app_cLoBnds[0] = 5.0;
    ctx->app_cUpBnds[0] = 4.0;
    EXPECT_EQ(checkBoundsAndIntTypes(ctx, 0), TX_RC_INFEAS_VAR_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible variable bound specified.\n"
              "       Variable: x[1]\n"
              "       upper bound =     1.00000000000000e+00 is less than\n"
              "       lower bound =     3.00000000000000e+00\n");
    // Equal bounds are not crossed: with x[1] at [3, 3] the variables pass and the check gets as
    // far as the constraint.
    ctx->app_xUpBnds[1] = 3.0;
    EXPECT_EQ(checkBoundsAndIntTypes(ctx, 0), TX_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(puts.take(),
              "ERROR: Infeasible constraint bound specified.\n"
              "       Constraint: c[0]\n"
              "       upper bound =     4.00000000000000e+00 is less than\n"
              "       lower bound =     5.00000000000000e+00\n");
    EXPECT_EQ(ctx->errorState, 0) << "the caller decides about the error state";
}

TEST_F(Bounds, IntegerBoundsAreRoundedInwardsOnlyForAnIntegerProblem) {
    variables({{0.5, 3.7}, {-2e9, 2.5}, {0.2, 0.8}}, TX_VARTYPE_INTEGER);
    // The output is not taken after this call, so the text compared at the end would also show a
    // warning printed without the flag.
    EXPECT_EQ(checkBoundsAndIntTypes(ctx, 0), 0);
    EXPECT_EQ(lower()[0], 0.5) << "without the flag nothing is rounded";

    EXPECT_EQ(checkBoundsAndIntTypes(ctx, 1), 0);
    // Lower bounds go up and upper bounds go down: [0.5, 3.7] becomes [1, 3], and [0.2, 0.8]
    // becomes [1, 0].
    EXPECT_EQ(lower(), (std::vector<double>{1.0, -2e9, 1.0}));
    EXPECT_EQ(upper(), (std::vector<double>{3.0, 2.0, 0.0})) << "[0.2, 0.8] crosses without an error here";
    // -2e9 lies outside the range where bounds are rounded.
    EXPECT_EQ(puts.take(),
              "WARNING: Variable x[0] lower bound is not an integer.\n"
              "         Tightening from   5.0000000000000000e-01 to   1.0000000000000000e+00\n"
              "WARNING: Variable x[0] upper bound is not an integer.\n"
              "         Tightening from   3.7000000000000002e+00 to   3.0000000000000000e+00\n"
              "WARNING: Variable x[1] upper bound is not an integer.\n"
              "         Tightening from   2.5000000000000000e+00 to   2.0000000000000000e+00\n"
              "WARNING: Variable x[2] lower bound is not an integer.\n"
              "         Tightening from   2.0000000000000001e-01 to   1.0000000000000000e+00\n"
              "WARNING: Variable x[2] upper bound is not an integer.\n"
              "         Tightening from   8.0000000000000004e-01 to   0.0000000000000000e+00\n");
}

TEST_F(Bounds, BinaryTypesFollowTheBounds) {
    variables({{0.0, 2.0}, {0.0, 1.0}, {0.0, 1.0}}, TX_VARTYPE_BINARY);
    // x[1] is an integer variable within [0, 1] and turns binary without a message; x[0] is binary
    // with an upper bound of 2 and turns integer with a warning.
    ctx->varTypes[1] = TX_VARTYPE_INTEGER;
    EXPECT_EQ(checkBoundsAndIntTypes(ctx, 1), 0);
    EXPECT_EQ(std::vector<int32_t>(ctx->varTypes, ctx->varTypes + 3),
              (std::vector<int32_t>{TX_VARTYPE_INTEGER, TX_VARTYPE_BINARY, TX_VARTYPE_BINARY}));
    EXPECT_EQ(puts.take(),
              "WARNING: Variable x[0] passed with the wrong type.\n"
              "         Changing from TXR_VARTYPE_BINARY to TXR_VARTYPE_INTEGER\n");
}

}  // namespace
