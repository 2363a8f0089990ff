// The shared models themselves, checked against their table through the
// continuous solver: the relaxation reaches its recorded optimum, and with the
// integer variables fixed at their recorded values the rest of the model
// reaches the recorded mixed-integer optimum.
#include <gtest/gtest.h>

#include <cmath>

#include "mip/mip_models.h"

namespace {

using mipmodels::Model;

class Models : public ::testing::TestWithParam<Model> {};

double solveRelaxed(const Model& m, bool fixIntegers, int* code) {
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    EXPECT_EQ(m.build(ctx, true), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUTLEV, 0), 0);
    for (int j = 0; fixIntegers && j < static_cast<int>(m.integerPart.size()); ++j)
        if (!std::isnan(m.integerPart[j])) EXPECT_EQ(TX_set_var_fxbnd(ctx, j, m.integerPart[j]), 0);
    *code = TX_solve(ctx);
    double obj = NAN;
    EXPECT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_EQ(TX_free(&ctx), 0);
    return obj;
}

TEST_P(Models, TheRelaxationReachesItsRecordedOptimum) {
    const Model& m = GetParam();
    if (std::isnan(m.relaxation)) GTEST_SKIP() << "no relaxation recorded";
    int code = -1;
    EXPECT_NEAR(solveRelaxed(m, false, &code), m.relaxation, 1e-5);
    EXPECT_EQ(code, 0);
}

TEST_P(Models, TheRecordedIntegerPartGivesTheOptimum) {
    const Model& m = GetParam();
    if (m.integerPart.empty()) GTEST_SKIP() << "no optimum";
    int code = -1;
    EXPECT_NEAR(solveRelaxed(m, true, &code), m.optimum, 1e-5);
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixture, Models, ::testing::ValuesIn(mipmodels::models()),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

}  // namespace
