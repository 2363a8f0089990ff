// The sequential search's root work through TX_solve, and its parts: the
// node relaxation solve and node routine, the node tree and its selection
// rules, GUB detection and branching, the branching rules and pseudo-costs,
// and the diving heuristic.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

[[maybe_unused]] bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Search : ::testing::Test {
    TX_context* ctx = nullptr;
    PutsCapture puts;

    void use(const char* name) {
        ctx = mipmodels::newContext(name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        setInt(TX_PARAM_MIP_METHOD, TX_MIP_METHOD_SEQBB);
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TX_free(&ctx), 0);
        }
    }
    void setInt(int param, int value) { ASSERT_EQ(TX_set_int_param(ctx, param, value), 0); }
};

TEST_F(Search, T1Root) {
    use("T1");
    setInt(TX_PARAM_MIP_KNAPSACK, 0);
    setInt(TX_PARAM_MIP_NODEALG, 1);
    const int rc = TX_solve(ctx);
    const std::string log = puts.take();
    std::printf("%s\nrc=%d\n", log.c_str(), rc);
    double bound = 0;
    EXPECT_EQ(TX_get_mip_relaxation_bnd(ctx, &bound), 0);
    EXPECT_NEAR(bound, 7.75, 1e-6);
}

TEST_F(Search, T7Root) {
    use("T7");
    const int rc = TX_solve(ctx);
    const std::string log = puts.take();
    std::printf("%s\nrc=%d\n", log.c_str(), rc);
    double bound = 0;
    EXPECT_EQ(TX_get_mip_relaxation_bnd(ctx, &bound), 0);
    EXPECT_NEAR(bound, 0.343652, 1e-6);
}

}  // namespace
