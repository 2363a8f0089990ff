// The Gauss-Newton structure J'J of a least-squares model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/guard.h"
#include "core/services.h"

namespace {

using I32 = std::vector<int32_t>;
using I64 = std::vector<int64_t>;

// A least-squares context whose residual Jacobian holds the given entries
// (residual, variable) in that order, as the solve call would have merged it.
struct GaussNewton : ::testing::Test {
    TX_context* ctx = TXR_new();
    int32_t productOnly = -1;

    void SetUp() override {
        ctx->isLeastSquares = 1;
        ctx->effectiveHessopt = kHessoptGaussNewton;
    }
    ~GaussNewton() override { TXR_free(&ctx); }

    void residualJacobian(int32_t nR, int32_t n, const I64& rsds, const I64& vars) {
        ctx->app_nR = nR;
        ctx->app_n = n;
        const int64_t count = static_cast<int64_t>(rsds.size());
        ctx->rsdJacCount = count;
        resizeByteArray(ctx, &ctx->rsdJacIndexRsds, rsds.size() * sizeof(int64_t));
        resizeByteArray(ctx, &ctx->rsdJacIndexVars, vars.size() * sizeof(int64_t));
        resizeDoubleArray(ctx, &ctx->rsdJacValues, rsds.size());
        std::memcpy(ctx->rsdJacIndexRsds, rsds.data(), rsds.size() * sizeof(int64_t));
        std::memcpy(ctx->rsdJacIndexVars, vars.data(), vars.size() * sizeof(int64_t));
        for (int64_t k = 0; k < count; ++k) ctx->rsdJacValues[k] = 7.0;
    }

    // A Hessian structure the set-up must leave alone when it forms none.
    void placeholderHessian() {
        ctx->app_nnzH = 1;
        resizeIntArray(ctx, &ctx->hessIndexRows, 1);
        resizeIntArray(ctx, &ctx->hessIndexCols, 1);
        ctx->hessIndexRows[0] = 0;
        ctx->hessIndexCols[0] = 0;
    }

    int setup() { return setupGaussNewtonHessian(ctx, &productOnly); }
    I32 hessRows() const { return I32(ctx->hessIndexRows, ctx->hessIndexRows + ctx->app_nnzH); }
    I32 hessCols() const { return I32(ctx->hessIndexCols, ctx->hessIndexCols + ctx->app_nnzH); }
};

TEST_F(GaussNewton, TheStructureOfJtJBecomesTheModelsHessian) {
    // J (2 x 3): row 0 holds columns 2 and 0 (out of order), row 1 column 1.
    residualJacobian(2, 3, {0, 1, 0}, {2, 1, 0});
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(productOnly, 0);
    // J'J couples x0 and x2; x1 stands alone.
    EXPECT_EQ(hessRows(), (I32{0, 0, 1, 2}));
    EXPECT_EQ(hessCols(), (I32{0, 2, 1, 2}));
    EXPECT_EQ(I64(ctx->gnJacRowPtr, ctx->gnJacRowPtr + 3), (I64{0, 2, 3}));
    EXPECT_EQ(I64(ctx->gnJacColIndex, ctx->gnJacColIndex + 3), (I64{0, 2, 1}));
    EXPECT_EQ(I64(ctx->gnPermutation, ctx->gnPermutation + 3), (I64{2, 0, 1}));
    // Every residual-Jacobian value was made 1 so that no entry cancels.
    EXPECT_EQ(std::vector<double>(ctx->gnJacValues, ctx->gnJacValues + 3), (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(ctx->gnColumns, 3);

    // A second set-up starts from nothing and gives the same.
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(hessRows(), (I32{0, 0, 1, 2}));
}

TEST_F(GaussNewton, NoStructureOutsideTheGaussNewtonModeOrForTheProductAlgorithms) {
    residualJacobian(2, 3, {0, 1, 0}, {2, 1, 0});
    ASSERT_EQ(setup(), 0);
    placeholderHessian();

    ctx->effectiveHessopt = TX_HESSOPT_BFGS;
    EXPECT_EQ(setup(), 0);
    EXPECT_EQ(productOnly, 0);
    EXPECT_EQ(ctx->gnJacRowPtr, nullptr);  // the last set-up's arrays are released
    EXPECT_EQ(ctx->gnPermutation, nullptr);
    EXPECT_EQ(hessRows(), (I32{0}));

    ctx->effectiveHessopt = kHessoptGaussNewton;
    for (int algorithm : {2, 3}) {
        ctx->options.algorithm = algorithm;
        EXPECT_EQ(setup(), 0);
        EXPECT_EQ(productOnly, 1) << algorithm;
        EXPECT_EQ(ctx->gnJacRowPtr, nullptr);
        EXPECT_EQ(hessRows(), (I32{0})) << algorithm;
    }
}

TEST_F(GaussNewton, AMalformedJacobianGivesTheKernelsStatusAndKeepsNothing) {
    residualJacobian(1, 2, {0}, {5});  // variable 5 of 2
    EXPECT_EQ(setup(), -1);
    EXPECT_EQ(ctx->gnJacRowPtr, nullptr);
    EXPECT_EQ(ctx->gnJacValues, nullptr);
}

TEST_F(GaussNewton, RunningOutOfMemoryAbandonsTheCall) {
    residualJacobian(2, 3, {0, 1, 0}, {2, 1, 0});
    for (long failAfter = 0;; ++failAfter) {
        memorySetFailAfter(failAfter);
        const int rc = runArmed(ctx, true, [&] { return setup(); });
        memorySetFailAfter(-1);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << failAfter;
        ASSERT_LT(failAfter, 50);
    }
    EXPECT_EQ(hessRows(), (I32{0, 0, 1, 2}));
}

}  // namespace
