// Barrier derivatives on HS71: the messages of undefined derivatives with and
// without names, undefined Hessian entries, the barrier diagonal, and
// Hessian-vector products in the exact, product and finite-difference modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "barrier_fixture.h"
#include "tarvex_params.h"

namespace {

std::string rowColumn(const char* rowName, int row, const char* colName, int col) {
    char buf[200];
    if (rowName)
        std::snprintf(buf, sizeof buf, "       Row Index    %15s,", rowName);
    else
        std::snprintf(buf, sizeof buf, "       Row Index    %8d,", row);
    std::string out = buf;
    if (colName)
        std::snprintf(buf, sizeof buf, " Column Index  %15s,\n", colName);
    else
        std::snprintf(buf, sizeof buf, " Column Index  %8d,\n", col);
    return out + buf;
}

const char kNoProgress[] = "       No further progress can be made.\n";
const char kUndefined[] = "       is undefined at the current point.\n";

struct DerivCase {
    const char* name;
    int hessopt;
    bool names;
    int nanGrad;
    int nanJac;
    int nanHv;
    int result;      // of the routine that meets the undefined value
    std::string text;
};

void PrintTo(const DerivCase& c, std::ostream* os) { *os << c.name; }

class UndefinedDerivatives : public Hs71Barrier, public ::testing::WithParamInterface<DerivCase> {};

// The first derivatives at a new point, or a Hessian-vector product, meet an
// undefined value: -502 and the messages.
TEST_P(UndefinedDerivatives, StopTheSolveWithTheirMessages) {
    const DerivCase& c = GetParam();
    build(c.names);
    setInt(TX_PARAM_HESSOPT, c.hessopt);
    setInt(TX_PARAM_OUTLEV, 1);
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(init(), 0);
    puts.take();
    host.nanGrad = c.nanGrad;
    host.nanJac = c.nanJac;
    host.nanHv = c.nanHv;
    BarrierState& b = state();
    std::vector<double> v(13, 1.0), hv(13, 0.0);
    const int rc = runArmed(ctx, false, [&] {
        if (c.nanHv >= 0 || c.hessopt == TX_HESSOPT_PRODUCT_FINDIFF)
            return lagrHessVecProduct(ctx, b.x, v.data(), hv.data(), b.lambda);
        return barrierFirstDerivs(ctx, b.x, b.gBar, &b.multiplierScale, b.jac.values);
    });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.take(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UndefinedDerivatives,
    ::testing::Values(
        DerivCase{"gradient_named", 1, true, 3, -1, -1, 1,
                  std::string("\nERROR: Objective gradient element objGrad[3]\n") +
                      "       (corresponding to named variable delta)\n" + kUndefined + kNoProgress},
        DerivCase{"gradient_unnamed", 1, false, 3, -1, -1, 1,
                  std::string("\nERROR: Objective gradient element objGrad[3]\n") + kUndefined + kNoProgress},
        DerivCase{"jacobian_named", 1, true, -1, 5, -1, 1,
                  std::string("\nERROR: Jacobian element jac[5] corresponding to\n") +
                      rowColumn("sphere", 1, "beta", 1) + kUndefined + kNoProgress},
        DerivCase{"jacobian_unnamed", 1, false, -1, 5, -1, 1,
                  std::string("\nERROR: Jacobian element jac[5] corresponding to\n") +
                      rowColumn(nullptr, 1, nullptr, 1) + kUndefined + kNoProgress},
        DerivCase{"product", TX_HESSOPT_PRODUCT, false, -1, -1, 2, 1,
                  std::string("ERROR: Hessian-vector element Hv[2] undefined at current point.\n") + kNoProgress},
        DerivCase{
            "perturbed_gradient", TX_HESSOPT_PRODUCT_FINDIFF, true, 0, -1, -1, 0,
            std::string("ERROR: Objective gradient element objGrad[0] undefined at perturbed point.\n") + kNoProgress},
        DerivCase{"perturbed_jacobian", TX_HESSOPT_PRODUCT_FINDIFF, true, -1, 6, -1, 0,
                  std::string("ERROR: Jacobian element jac[6] undefined at perturbed point.\n") + kNoProgress}),
    [](const ::testing::TestParamInfo<DerivCase>& info) { return std::string(info.param.name); });

// The start point's derivatives come from the driver: an undefined one ends
// the initialisation.
TEST_F(Hs71Barrier, UndefinedStartDerivativesEndTheInitialisation) {
    build(true);
    setInt(TX_PARAM_OUTLEV, 1);
    host.nanJac = 2;
    ASSERT_EQ(prepare(), 0);
    puts.take();
    EXPECT_EQ(init(), -1);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.take(), std::string("\nERROR: Jacobian undefined at current point.\n") + kNoProgress);
}

// An undefined Hessian entry becomes 0; only outlev above 3 warns.
TEST_F(Hs71Barrier, UndefinedHessianEntriesBecomeZero) {
    for (int outlev : {3, 4}) {
        SCOPED_TRACE(outlev);
        TearDown();
        SetUp();
        build(true);
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        setInt(TX_PARAM_OUTLEV, outlev);
        puts.take();
        host.nanHess = 6;  // (1, 3): beta, delta
        BarrierState& b = state();
        ASSERT_EQ(runArmed(ctx, false, [&] { return barrierEvalHessian(ctx, TX_EVALH, b.x, b.lambda); }), 0);
        EXPECT_EQ(b.hessValues[6], 0.0);
        const std::string warning = std::string("\nWARNING: Hessian element hess[6] corresponding to\n") +
                                    rowColumn("beta", 1, "delta", 3) + kUndefined +
                                    "       Setting this Hessian component to 0.\n";
        EXPECT_EQ(puts.take(), outlev > 3 ? warning : "");
    }
}

// The product of the evaluated Hessian equals the host's product; finite
// differences of the gradient agree to 1e-6. The slack part is the barrier
// diagonal times v, a multiplier that is not positive counting as 2^-52.
TEST_F(Hs71Barrier, HessianVectorProductsAgreeAcrossModes) {
    build();
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(init(), 0);
    BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    const double x[] = {1.2, 4.3, 3.7, 1.6};
    std::copy(x, x + 4, b.x);
    for (int32_t i = 0; i < L.mSys; ++i) b.lambda[i] = 0.3 + 0.1 * i;
    b.lambda[0] = -0.7;  // the equality
    b.lambda[3] = 0.0;   // the upper bound of x0
    std::vector<double> v(static_cast<size_t>(L.primalLength));
    for (int32_t j = 0; j < L.primalLength; ++j) v[j] = std::sin(1.0 + j);

    // The derivatives at x, as the loop has them before a product.
    ASSERT_EQ(
        runArmed(ctx, false, [&] { return barrierFirstDerivs(ctx, b.x, b.gBar, &b.multiplierScale, b.jac.values); }),
        0);
    ASSERT_EQ(runArmed(ctx, false, [&] { return barrierEvalHessian(ctx, TX_EVALH, b.x, b.lambda); }), 0);
    // A multiplier that is not positive counts as 2^-52; the diagonal and its
    // reciprocal form s / l stay one pair (the KKT solve eliminates the slack
    // with one and recovers its step with the other).
    const int32_t slack3 = L.slackIndexOfRow(3);
    const double s3 = b.x[L.slackOfRow(3)];
    EXPECT_EQ(b.slackWeight[slack3], 0x1p-52 * s3);
    EXPECT_EQ(b.slackWeightInv[slack3], s3 * 0x1p52);
    for (int32_t k = 0; k < L.slackCount; ++k) {
        const int32_t row = k < L.ineqRows ? L.ineqRowStart() + k : L.boundRowStart() + (k - L.ineqRows);
        const double s = b.x[L.slackOfRow(row)];
        EXPECT_NEAR(b.slackWeight[k] * b.slackWeightInv[k], s * s, 1e-12 * s * s) << "slack " << k;
    }

    auto product = [&](int hessopt) {
        ctx->effectiveHessopt = hessopt;
        std::vector<double> hv(static_cast<size_t>(L.primalLength), -1.0);
        EXPECT_EQ(runArmed(ctx, false, [&] { return lagrHessVecProduct(ctx, b.x, v.data(), hv.data(), b.lambda); }), 0);
        return hv;
    };
    const std::vector<double> exact = product(TX_HESSOPT_EXACT);
    const std::vector<double> host = product(TX_HESSOPT_PRODUCT);
    const std::vector<double> differences = product(TX_HESSOPT_PRODUCT_FINDIFF);
    ctx->effectiveHessopt = TX_HESSOPT_EXACT;

    // The Hessian of the host's Lagrangian f + y'c with y = (-lambda_1, -lambda_0).
    double hess[10];
    const double y[] = {-b.lambda[1], -b.lambda[0]};
    Hs71Host::hessian(x, y, 1.0, hess);
    std::vector<double> want(4, 0.0);
    for (int k = 0; k < 10; ++k) {
        const int r = Hs71Host::hessRows()[k], c = Hs71Host::hessCols()[k];
        want[r] += hess[k] * v[c];
        if (r != c) want[c] += hess[k] * v[r];
    }
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(exact[j], want[j], 1e-12 * (1.0 + std::fabs(want[j])));
        EXPECT_EQ(exact[j], host[j]);
        EXPECT_NEAR(differences[j], exact[j], 1e-6 * (1.0 + std::fabs(exact[j])));
    }
    for (int32_t k = 0; k < L.slackCount; ++k) {
        const int32_t j = k < L.ineqRows ? L.ineqSlackStart() + k : L.boundSlackStart() + k - L.ineqRows;
        EXPECT_DOUBLE_EQ(exact[j], b.slackWeight[k] * v[j]);
        EXPECT_EQ(host[j], exact[j]);
        EXPECT_EQ(differences[j], exact[j]);
    }
    // The finite differences leave the point's derivatives as they were.
    const double grad[] = {x[3] * (2 * x[0] + x[1] + x[2]), x[0] * x[3], x[0] * x[3] + 1, x[0] * (x[0] + x[1] + x[2])};
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(ctx->objGrad[j], grad[j]);
    EXPECT_DOUBLE_EQ(ctx->jacValues[4], 2 * x[0]);
    EXPECT_DOUBLE_EQ(ctx->app_x[0], x[0]);
}

}  // namespace
