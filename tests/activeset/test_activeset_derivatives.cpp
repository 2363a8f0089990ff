// The active-set method's evaluations, Hessian-vector products and
// multipliers, called directly inside a solve whose run the test scripts:
// models loaded through the C API, the method initialised as the driver
// leaves it, then the routines under test.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "activeset/activeset_multipliers.h"
#include "activeset/activeset_steps.h"
#include "activeset_fixture.h"
#include "host_kkt.h"
#include "linalg/ldlt/sparse_ldlt.h"
#include "linalg/qr.h"
#include "presolve/presolve.h"

namespace activeset_test {
namespace {

const char kNoProgress[] = "       No further progress can be made.\n";
const char kUndefined[] = "       is undefined at the current point.\n";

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

// HS71 (min x0 x3 (x0 + x1 + x2) + x2, x0 x1 x2 x3 >= 25, sum x^2 = 40,
// 1 <= x <= 5) with every request answered, knobs for undefined values, and
// the multipliers of the last Hessian request recorded. `productUpper` makes
// the product constraint the range 25 <= c0 <= productUpper.
struct Hs71 {
    double productUpper = TX_INFBOUND;
    int nanCon = -1, nanGrad = -1, nanJac = -1, nanHess = -1, nanHv = -1;
    int valuesResult = 0, derivativesResult = 0, hessianResult = 0;
    std::vector<double> lambdaSeen;

    static void hessian(const double* x, const double* l, double s, double* h) {
        // Upper triangle by rows: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3).
        h[0] = s * 2.0 * x[3] + 2.0 * l[1];
        h[1] = s * x[3] + l[0] * x[2] * x[3];
        h[2] = s * x[3] + l[0] * x[1] * x[3];
        h[3] = s * (2.0 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
        h[4] = 2.0 * l[1];
        h[5] = l[0] * x[0] * x[3];
        h[6] = s * x[0] + l[0] * x[0] * x[2];
        h[7] = 2.0 * l[1];
        h[8] = s * x[0] + l[0] * x[0] * x[1];
        h[9] = 2.0 * l[1];
    }
    static constexpr int kHessRows[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3};
    static constexpr int kHessCols[] = {0, 1, 2, 3, 1, 2, 3, 2, 3, 3};

    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto& h = *static_cast<Hs71*>(params);
        const double* x = rq->x;
        switch (rq->type) {
            case TX_EVALFC:
                res->objValue[0] = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
                res->conValues[0] = x[0] * x[1] * x[2] * x[3];
                res->conValues[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
                if (h.nanCon >= 0) res->conValues[h.nanCon] = kNaN;
                return h.valuesResult;
            case TX_EVALGA: {
                double* g = res->objGrad;
                g[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
                g[1] = x[0] * x[3];
                g[2] = x[0] * x[3] + 1.0;
                g[3] = x[0] * (x[0] + x[1] + x[2]);
                double* j = res->jacValues;
                j[0] = x[1] * x[2] * x[3];
                j[1] = x[0] * x[2] * x[3];
                j[2] = x[0] * x[1] * x[3];
                j[3] = x[0] * x[1] * x[2];
                for (int k = 0; k < 4; ++k) j[4 + k] = 2.0 * x[k];
                if (h.nanGrad >= 0) g[h.nanGrad] = kNaN;
                if (h.nanJac >= 0) j[h.nanJac] = kNaN;
                return h.derivativesResult;
            }
            default: {
                double hv[10];
                hessian(x, rq->lambda, *rq->objFactor, hv);
                h.lambdaSeen.assign(rq->lambda, rq->lambda + 2);
                if (rq->type == TX_EVALH || rq->type == TX_EVALH_NO_F) {
                    std::copy(hv, hv + 10, res->hessValues);
                    if (h.nanHess >= 0) res->hessValues[h.nanHess] = kNaN;
                    return h.hessianResult;
                }
                const double* v = rq->hvDirection;
                std::fill(res->hessVector, res->hessVector + 4, 0.0);
                for (int k = 0; k < 10; ++k) {
                    const int r = kHessRows[k], c = kHessCols[k];
                    res->hessVector[r] += hv[k] * v[c];
                    if (r != c) res->hessVector[c] += hv[k] * v[r];
                }
                if (h.nanHv >= 0) res->hessVector[h.nanHv] = kNaN;
                return 0;
            }
        }
    }

    int load(TX_context* ctx, bool names) {
        const double lo[] = {1, 1, 1, 1}, up[] = {5, 5, 5, 5}, x0[] = {1, 5, 5, 1};
        const double clo[] = {25, 40}, cup[] = {productUpper, 40};
        const int cons[] = {0, 1}, vars[] = {0, 1, 2, 3};
        const int jacCons[] = {0, 0, 0, 0, 1, 1, 1, 1}, jacVars[] = {0, 1, 2, 3, 0, 1, 2, 3};
        TX_callback* cb = nullptr;
        int rc = TX_add_vars(ctx, 4, nullptr);
        if (rc == 0) rc = TX_set_var_lobnds_all(ctx, lo);
        if (rc == 0) rc = TX_set_var_upbnds_all(ctx, up);
        if (rc == 0) rc = TX_set_var_primal_init_values_all(ctx, x0);
        if (rc == 0) rc = TX_add_cons(ctx, 2, nullptr);
        if (rc == 0) rc = TX_set_con_lobnds_all(ctx, clo);
        if (rc == 0) rc = TX_set_con_upbnds_all(ctx, cup);
        if (rc == 0) rc = TX_add_eval_callback(ctx, 1, 2, cons, &routine, &cb);
        if (rc == 0) rc = TX_set_cb_grad(ctx, cb, 4, vars, 8, jacCons, jacVars, &routine);
        if (rc == 0) rc = TX_set_cb_hess(ctx, cb, 10, kHessRows, kHessCols, &routine);
        if (rc == 0) rc = TX_set_cb_user_params(ctx, cb, this);
        if (rc == 0 && names) {
            const char* xn[] = {"alpha", "beta", "gamma", "delta"};
            const char* cn[] = {"product", "sphere"};
            rc = TX_set_var_names_all(ctx, xn);
            if (rc == 0) rc = TX_set_con_names_all(ctx, cn);
        }
        return rc;
    }
};

struct DerivativesTest : ActiveSetTest {
    Hs71 host;

    // Solves with the active-set algorithm, whose run is the initialisation
    // followed by `body` (inside the solve, so failures take the recovery
    // path). Returns TX_solve's code.
    int solveWith(const std::function<void(TX_context*)>& body) {
        setInt(TX_PARAM_ALGORITHM, 3);
        script.activeSet = [body](TX_context* c) {
            ASSERT_EQ(activeSetInit(c), 1);
            ASSERT_NE(c->work.statusWord, kStatusFinished);
            body(c);
            if (c->work.statusWord != kStatusFinished) {
                c->work.returnCode = 0;
                c->work.statusWord = kStatusFinished;
            }
        };
        return TX_solve(ctx);
    }
};

std::vector<double> hessVec(TX_context* c, int hessopt, const std::vector<double>& v) {
    ActiveSetState& s = *c->activeSet;
    c->effectiveHessopt = hessopt;
    std::vector<double> y(v.size(), -7.0);
    EXPECT_EQ(actsetHessVec(c, TX_EVALHV, s.sizes.n, c->pre_nnzH, c->preHessValues, presolvedHessRows(c),
                            c->preHessRowStarts, presolvedHessCols(c), s.x, s.rowMultipliers, v.data(), y.data()),
              0);
    return y;
}

// At the start of HS71 the stored Hessian's product and the host's agree to
// rounding and finite differences of the gradients to 1e-6, also when presolve
// splits the product constraint into a lower row and an upper-only row (whose
// row-Jacobian sign is -1).
TEST_F(DerivativesTest, ProductsAgreeAcrossHessianModes) {
    for (double upper : {TX_INFBOUND, 1000.0}) {
        SCOPED_TRACE(upper);
        renew();
        host.productUpper = upper;
        ASSERT_EQ(host.load(ctx, false), 0);
        const int rc = solveWith([&](TX_context* c) {
            ActiveSetState& s = *c->activeSet;
            const int32_t R = s.sizes.rowCount;
            ASSERT_EQ(R, upper < TX_INFBOUND ? 3 : 2);
            for (int32_t i = 0; i < R; ++i) s.rowMultipliers[i] = 0.4 + 0.3 * i;
            c->effectiveHessopt = TX_HESSOPT_EXACT;
            ASSERT_EQ(actsetEvalH(c, 0, TX_EVALH, s.x, s.rowMultipliers), 0);
            const std::vector<double> v = {0.3, -1.1, 0.7, 2.0};
            const std::vector<double> exact = hessVec(c, TX_HESSOPT_EXACT, v);
            const std::vector<double> host = hessVec(c, TX_HESSOPT_PRODUCT, v);
            const std::vector<double> differences = hessVec(c, TX_HESSOPT_PRODUCT_FINDIFF, v);
            for (int j = 0; j < 4; ++j) {
                EXPECT_NEAR(host[j], exact[j], 1e-14 * std::max(1.0, std::fabs(exact[j]))) << j;
                EXPECT_NEAR(differences[j], exact[j], 1e-6 * std::max(1.0, std::fabs(exact[j]))) << j;
            }
            // The products of the stored Hessian: the same without evaluating.
            std::vector<double> stored(4), sum(4);
            c->effectiveHessopt = TX_HESSOPT_EXACT;
            storedHessVec(c, v.data(), stored.data());
            EXPECT_EQ(stored, exact);
            const std::vector<double> z = {1, 2, 3, 4};
            ASSERT_EQ(actsetHessVecAdd(c, v.data(), z.data(), sum.data()), 0);
            for (int j = 0; j < 4; ++j) EXPECT_EQ(sum[j], exact[j] + z[j]);
            // The finite differences put the point's derivatives back.
            const double* x = s.x;
            EXPECT_EQ(c->preObjGrad[1], x[0] * x[3]);
        });
        EXPECT_EQ(rc, 0);
    }
}

// A linear program: mode 4 gives the zero vector without evaluating, and
// first derivatives are never evaluated again (a model marked linear with a
// host routine shows it in the count).
TEST_F(DerivativesTest, LinearProgramsEvaluateFirstDerivativesOnce) {
    ASSERT_EQ(loadWyndor(ctx), 0);
    int before = -1, after = -2;
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  ASSERT_EQ(s.linearProgram, 1);
                  ASSERT_EQ(TX_get_number_GA_evals(c, &before), 0);
                  const std::vector<double> v = {1.0, -2.0};
                  EXPECT_EQ(hessVec(c, TX_HESSOPT_PRODUCT_FINDIFF, v), std::vector<double>(2, 0.0));
                  EXPECT_EQ(c->work.statusWord, kStatusEvalGA);
                  ASSERT_EQ(TX_get_number_GA_evals(c, &after), 0);
              }),
              0);
    EXPECT_EQ(before, after);

    renew();
    ASSERT_EQ(host.load(ctx, false), 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  s.linearProgram = 1;
                  const int32_t evaluated = c->counters.gradEvals;
                  const std::vector<double> rowJac(s.rowJacValues, s.rowJacValues + 8);
                  const double x[] = {2, 2, 2, 2};
                  ASSERT_EQ(actsetEvalGA(c, x), 0);
                  ASSERT_EQ(actsetEvalGA(c, x), 0);
                  EXPECT_EQ(c->counters.gradEvals, evaluated);
                  EXPECT_EQ(std::vector<double>(s.rowJacValues, s.rowJacValues + 8), rowJac);
                  // A nonlinear model evaluates at the new point.
                  s.linearProgram = 0;
                  ASSERT_EQ(actsetEvalGA(c, x), 0);
                  EXPECT_EQ(c->counters.gradEvals, evaluated + 1);
                  EXPECT_EQ(s.gradient[1], 4.0);
              }),
              0);
}

// With the host's multipliers at iteration 0 and none given by the host, a
// lower-only constraint takes at least unit weight; later iterations take
// the multiplier as it is.
TEST_F(DerivativesTest, FirstHessianStrengthensOneSidedMultipliers) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  ASSERT_EQ(c->noInitLambda, 1);
                  for (int32_t iteration : {0, 1}) {
                      s.majorIterations = iteration;
                      c->preLambda[0] = -0.2;
                      c->preLambda[1] = 0.5;
                      ASSERT_EQ(actsetEvalH(c, 1, TX_EVALH, s.x, s.rowMultipliers), 0);
                      ASSERT_EQ(host.lambdaSeen.size(), 2u);
                      EXPECT_EQ(host.lambdaSeen[0], iteration == 0 ? -1.0 : -0.2);
                      EXPECT_EQ(host.lambdaSeen[1], 0.5) << "the equality keeps its multiplier";
                  }
                  s.majorIterations = 0;
              }),
              0);
}

// The row multipliers reach the host as its multipliers: -mu for the
// lower-only row and the equality; rows violated at the LP step take the
// penalty instead.
TEST_F(DerivativesTest, HessianEvaluationTranslatesRowMultipliers) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  // Rows: the equality (sphere) first, then the product.
                  s.rowMultipliers[0] = 0.25;
                  s.rowMultipliers[1] = 0.75;
                  ASSERT_EQ(actsetEvalH(c, 0, TX_EVALH, s.x, s.rowMultipliers), 0);
                  EXPECT_EQ(host.lambdaSeen, (std::vector<double>{-0.75, -0.25}));
                  EXPECT_EQ(s.unsubstitutedMultipliers[1], -0.25);
              }),
              0);
}

struct UndefinedCase {
    const char* name;
    bool names;
    int nanGrad, nanJac, nanHv;
    std::string text;
};
void PrintTo(const UndefinedCase& c, std::ostream* os) { *os << c.name; }

class UndefinedDerivatives : public DerivativesTest, public ::testing::WithParamInterface<UndefinedCase> {};

// Undefined first derivatives or product entries end the solve with -502,
// the status word 5 and messages naming the element.
TEST_P(UndefinedDerivatives, EndTheSolveWithTheirMessages) {
    const UndefinedCase& k = GetParam();
    ASSERT_EQ(host.load(ctx, k.names), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_OUTLEV, 1);
    size_t start = 0;
    const int rc = solveWith([&](TX_context* c) {
        ActiveSetState& s = *c->activeSet;
        start = puts.text.size();
        host.nanGrad = k.nanGrad;
        host.nanJac = k.nanJac;
        host.nanHv = k.nanHv;
        const double x[] = {1.5, 4.5, 4.0, 1.5};
        int result;
        if (k.nanHv >= 0) {
            const std::vector<double> v = {1, 1, 1, 1};
            std::vector<double> y(4);
            c->effectiveHessopt = TX_HESSOPT_PRODUCT;
            result = actsetHessVec(c, TX_EVALHV, 4, 0, nullptr, nullptr, nullptr, nullptr, x, s.rowMultipliers,
                                   v.data(), y.data());
        } else {
            result = actsetEvalGA(c, x);
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(c->work.returnCode, TX_RC_EVAL_ERROR);
        EXPECT_EQ(c->work.statusWord, kStatusFinished);
    });
    EXPECT_EQ(rc, TX_RC_EVAL_ERROR);
    EXPECT_EQ(puts.text.substr(start, k.text.size()), k.text);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UndefinedDerivatives,
    ::testing::Values(
        UndefinedCase{"gradient_named", true, 3, -1, -1,
                      std::string("\nERROR: Objective gradient element objGrad[3]\n") +
                          "       (corresponding to named variable delta)\n" + kUndefined + kNoProgress},
        UndefinedCase{"gradient_unnamed", false, 3, -1, -1,
                      std::string("\nERROR: Objective gradient element objGrad[3]\n") + kUndefined + kNoProgress},
        UndefinedCase{"jacobian_named", true, -1, 5, -1,
                      std::string("\nERROR: Jacobian element jac[5] corresponding to\n") +
                          rowColumn("sphere", 1, "beta", 1) + kUndefined + kNoProgress},
        UndefinedCase{"jacobian_unnamed", false, -1, 5, -1,
                      std::string("\nERROR: Jacobian element jac[5] corresponding to\n") +
                          rowColumn(nullptr, 1, nullptr, 1) + kUndefined + kNoProgress},
        UndefinedCase{"product", false, -1, -1, 2,
                      std::string("ERROR: Hessian-vector element Hv[2] undefined at current point.\n") +
                          kNoProgress}),
    [](const ::testing::TestParamInfo<UndefinedCase>& info) { return std::string(info.param.name); });

// Undefined derivatives at the perturbed point of a finite-difference product:
// -502 and the status word 5, without a product.
TEST_F(DerivativesTest, UndefinedPerturbedDerivativesGiveNoProduct) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_OUTLEV, 1);
    size_t start = 0;
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  start = puts.text.size();
                  host.nanJac = 6;
                  const std::vector<double> y = hessVec(c, TX_HESSOPT_PRODUCT_FINDIFF, {1, 1, 1, 1});
                  EXPECT_EQ(y, std::vector<double>(4, -7.0));
                  EXPECT_EQ(c->work.returnCode, TX_RC_EVAL_ERROR);
                  EXPECT_EQ(c->work.statusWord, kStatusFinished);
              }),
              TX_RC_EVAL_ERROR);
    const std::string expected =
        std::string("ERROR: Jacobian element jac[6] undefined at perturbed point.\n") + kNoProgress;
    EXPECT_EQ(puts.text.substr(start, expected.size()), expected);
}

// An undefined Hessian entry becomes 0, silently at outlev 3 and with the
// five-line warning at outlev 4; the solve goes on.
TEST_F(DerivativesTest, UndefinedHessianEntriesBecomeZero) {
    for (int outlev : {3, 4}) {
        SCOPED_TRACE(outlev);
        renew();
        ASSERT_EQ(host.load(ctx, true), 0);
        setInt(TX_PARAM_PRESOLVE, 0);
        size_t start = 0, end = 0;
        EXPECT_EQ(solveWith([&](TX_context* c) {
                      ActiveSetState& s = *c->activeSet;
                      c->options.outlev = outlev;
                      host.nanHess = 6;  // (1, 3): beta, delta
                      start = puts.text.size();
                      ASSERT_EQ(actsetEvalH(c, 0, TX_EVALH, s.x, s.rowMultipliers), 0);
                      end = puts.text.size();
                      EXPECT_EQ(c->preHessValues[6], 0.0);
                      EXPECT_NE(c->work.statusWord, kStatusFinished);
                  }),
                  0);
        const std::string warning = std::string("\nWARNING: Hessian element hess[6] corresponding to\n") +
                                    rowColumn("beta", 1, "delta", 3) + kUndefined +
                                    "       Setting this Hessian component to 0.\n";
        EXPECT_EQ(puts.text.substr(start, end - start), outlev > 3 ? warning : "");
    }
}

// Trial values: an undefined constraint marks the point undefined and the
// loop goes on; a host that asks to stop ends the solve with its code.
TEST_F(DerivativesTest, TrialValuesMarkUndefinedPointsAndStopRequests) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  const double x[] = {1.5, 4.5, 4.0, 1.5};
                  double f = 0.0;
                  ASSERT_EQ(actsetEvalFC(c, x, &f, s.rowValueTrial), 0);
                  EXPECT_EQ(s.trialDefined, 1);
                  EXPECT_DOUBLE_EQ(f, 1.5 * 1.5 * 10.0 + 4.0);
                  // Equality row c1 - 40, then the product row c0 - 25.
                  EXPECT_DOUBLE_EQ(s.rowValueTrial[0], 1.5 * 1.5 * 2 + 4.5 * 4.5 + 16.0 - 40.0);
                  EXPECT_DOUBLE_EQ(s.rowValueTrial[1], 1.5 * 4.5 * 4.0 * 1.5 - 25.0);
                  EXPECT_EQ(c->work.statusWord, kStatusEvalFC);
                  host.nanCon = 1;
                  ASSERT_EQ(actsetEvalFC(c, x, &f, s.rowValueTrial), 0);
                  EXPECT_EQ(s.trialDefined, 0);
                  host.nanCon = -1;
                  host.valuesResult = TX_RC_USER_STOP;
                  EXPECT_EQ(actsetEvalFC(c, x, &f, s.rowValueTrial), 1);
                  EXPECT_EQ(c->work.statusWord, kStatusFinished);
              }),
              TX_RC_USER_STOP);
}

// Quasi-Newton modes: the first Hessian evaluation of a run starts the
// approximation afresh; after an accepted step it is updated once, so that
// B s = y for the step and the change of the Lagrangian gradient, and a
// second evaluation in the same iteration leaves it as it is.
TEST_F(DerivativesTest, QuasiNewtonUpdatesOncePerAcceptedStep) {
    for (int hessopt : {TX_HESSOPT_BFGS, TX_HESSOPT_LBFGS}) {
        SCOPED_TRACE(hessopt);
        renew();
        ASSERT_EQ(host.load(ctx, false), 0);
        setInt(TX_PARAM_HESSOPT, hessopt);
        EXPECT_EQ(solveWith([&](TX_context* c) {
                      ActiveSetState& s = *c->activeSet;
                      ASSERT_EQ(c->effectiveHessopt, hessopt);
                      ASSERT_EQ(c->qnActive, 1);
                      const std::vector<double> d = {0.1, -0.2, -0.1, 0.3};
                      std::vector<double> bd(4);
                      const auto product = [&] {
                          return hessVec(c, hessopt, d);
                      };
                      s.majorIterations = 0;
                      ASSERT_EQ(actsetEvalH(c, 1, TX_EVALH, s.x, s.rowMultipliers), 0);
                      EXPECT_EQ(product(), d) << "a fresh approximation is the identity";

                      // The step taken, its derivatives evaluated and the
                      // step accepted, as the loop leaves them.
                      std::copy(d.begin(), d.end(), s.fullStep);
                      s.stepType = kStepFullEqp;
                      for (int j = 0; j < 4; ++j) s.x[j] += d[j];
                      ASSERT_EQ(actsetEvalGA(c, s.x), 0);
                      s.majorIterations = 1;
                      s.stepAccepted = 1;
                      ASSERT_EQ(actsetEvalH(c, 1, TX_EVALH, s.x, s.rowMultipliers), 0);
                      const std::vector<double> once = product();
                      for (int j = 0; j < 4; ++j)
                          EXPECT_NEAR(once[j], c->gradLagNew[j] - c->gradLagOld[j], 1e-10) << j;
                      ASSERT_EQ(actsetEvalH(c, 1, TX_EVALH, s.x, s.rowMultipliers), 0);
                      EXPECT_EQ(product(), once);
                      s.majorIterations = 0;
                  }),
                  0);
    }
}

// The pair rows' curvature: mu on the (i, j) entry, in the exact and
// Gauss-Newton modes only.
TEST_F(ActiveSetTest, PairRowsAddTheirCurvatureInTheExactModes) {
    ASSERT_EQ(RowModel::load(ctx), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    script.activeSet = [](TX_context* c) {
        ASSERT_EQ(activeSetInit(c), 1);
        ActiveSetState& s = *c->activeSet;
        const int32_t R = s.sizes.rowCount;
        s.rowMultipliers[R - 1] = 3.0;
        const double v[] = {1, 2, 4, 8};
        const auto product = [&](int hessopt) {
            c->effectiveHessopt = hessopt;
            std::vector<double> y(4);
            storedHessVec(c, v, y.data());
            return y;
        };
        const std::vector<double> plain = product(TX_HESSOPT_SR1);
        for (int mode : {TX_HESSOPT_EXACT, kHessoptGaussNewton}) {
            const std::vector<double> y = product(mode);
            EXPECT_EQ(y[0] - plain[0], 0.0);
            EXPECT_EQ(y[1] - plain[1], 0.0);
            EXPECT_EQ(y[2] - plain[2], 3.0 * 8);
            EXPECT_EQ(y[3] - plain[3], 3.0 * 4);
        }
        c->work.returnCode = 0;
        c->work.statusWord = kStatusFinished;
    };
    EXPECT_EQ(TX_solve(ctx), 0);
}

// The rows violated at the LP step, read off its elastic columns (the
// equality rows' positive parts, their negative parts, then the inequality
// rows'), take the penalty in the host's multipliers; values within the row
// activity tolerance count as zero.
TEST_F(DerivativesTest, RowsViolatedAtTheLpStepTakeThePenalty) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  ASSERT_EQ(s.sizes.rowCount, 2);
                  s.lpPenaltyMode = kLpPenaltyAll;
                  s.lpColumnCount = 4 + 2 + 1;
                  s.lpRowCount = 2;
                  s.penaltyParameter = 10.0;
                  s.rowMultipliers[0] = 0.25;
                  s.rowMultipliers[1] = 0.75;
                  const auto user = [&](double positive, double negative, double inequality) {
                      std::fill(s.lpStep, s.lpStep + 8, 0.0);
                      s.lpStep[4] = positive;
                      s.lpStep[5] = negative;
                      s.lpStep[6] = inequality;
                      rowToUserMultipliers(c, s.x, 1, s.rowMultipliers, s.userMultipliers,
                                           s.unsubstitutedMultipliers, s.lpUserMultipliers);
                      // Host order: the product constraint, then the sphere.
                      return std::vector<double>{s.userMultipliers[0], s.userMultipliers[1]};
                  };
                  EXPECT_EQ(user(0.0, 0.0, 0.0), (std::vector<double>{-0.75, -0.25}));
                  EXPECT_EQ(user(0.5, 0.0, 0.3), (std::vector<double>{-10.0, 10.0}));
                  EXPECT_EQ(user(0.0, 0.5, 0.0), (std::vector<double>{-0.75, -10.0}));
                  EXPECT_EQ(user(1e-9, 0.0, 1e-9), (std::vector<double>{-0.75, -0.25}));
              }),
              0);
}

// A host routine that fails ends the solve with the evaluation layer's code;
// the derivative evaluations take a stop there as a failure.
TEST_F(DerivativesTest, HostFailuresEndTheSolve) {
    struct Case {
        int derivatives, hessian, expected;
    };
    for (const Case k : {Case{TX_RC_CALLBACK_ERROR, 0, TX_RC_CALLBACK_ERROR},
                         Case{TX_RC_USER_STOP, 0, TX_RC_CALLBACK_ERROR},
                         Case{0, TX_RC_CALLBACK_ERROR, TX_RC_CALLBACK_ERROR},
                         Case{0, TX_RC_USER_STOP, TX_RC_CALLBACK_ERROR}}) {
        SCOPED_TRACE(k.derivatives + k.hessian);
        renew();
        ASSERT_EQ(host.load(ctx, false), 0);
        EXPECT_EQ(solveWith([&](TX_context* c) {
                      ActiveSetState& s = *c->activeSet;
                      host.derivativesResult = k.derivatives;
                      host.hessianResult = k.hessian;
                      const int rc = k.hessian ? actsetEvalH(c, 0, TX_EVALH, s.x, s.rowMultipliers)
                                               : actsetEvalGA(c, s.x);
                      EXPECT_EQ(rc, 1);
                      EXPECT_EQ(c->work.statusWord, kStatusFinished);
                  }),
                  k.expected);
    }
}

// ---- multiplier tables ----

// Constraints: equality, lower only, upper only, range (rows 0, 1, 2, 3-4);
// variables with every bound status.
struct Tables {
    std::vector<int32_t> conKind{kConEquality, kConLower, kConUpper, kConRanged};
    std::vector<int32_t> rowOf{1, 2, 3, 4};
    std::vector<int32_t> varKind{kVarLower, kVarFixed, kVarUpper, kVarFixed, kVarBoth, kVarBoth, kVarFixed, kVarFree};
    std::vector<double> lo{0, 1, -1e20, 2, 0, 0, 3, -1e20}, up{1e20, 1, 5, 2, 4, 4, 3, 1e20};
    std::vector<int32_t> status{-1, -2, 1, 2, 0, 0, 0, 0};
    std::vector<int32_t> penalty{0, 0, 0, 0, 0};
    std::vector<double> duals{1, 2, 3, 4, 6};
    std::vector<double> reduced{1, 1, -1, 1, -3, -3, 2, 5};
    RowMultiplierTables tables() {
        return {8, 4, 5, conKind.data(), rowOf.data(), varKind.data(), lo.data(), up.data(), status.data(),
                penalty.data(), duals.data(), reduced.data(), 10.0};
    }
};

TEST_F(ActiveSetTest, RowMultipliersTranslateByBoundKindAndStatus) {
    Tables t;
    // x4 exactly midway between its bounds, x5 just above.
    const std::vector<double> x{0, 1, 5, 2, 2, 2.0000001, 3, 0};
    const std::vector<double> mu{0.5, 1.5, 2.5, 3.0, 4.5, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> user(12), plain(12), lp(12);
    translateRowMultipliers(ctx, t.tables(), x.data(), 1, mu.data(), user.data(), plain.data(), lp.data());
    EXPECT_EQ(user, (std::vector<double>{-0.5, -1.5, 2.5, 1.5, -1, -2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(plain, user);
    // LP-based: -d, min(0, -d), max(0, d), d(r+1) - d(r); then the reduced-cost rules.
    EXPECT_EQ(lp, (std::vector<double>{-1, -2, 3, 2, -1, -1, 1, -1, 0, 3, -2, 0}));

    // Rows violated at the LP step take the penalty: a violated lower-only row
    // -nu whatever its multiplier, a range's upper row +nu, an equality below
    // its value -nu; without the penalty those entries are 0.
    t.penalty = {-1, 1, 0, 0, 1};
    translateRowMultipliers(ctx, t.tables(), x.data(), 1, mu.data(), user.data(), plain.data(), nullptr);
    EXPECT_EQ(std::vector<double>(user.begin(), user.begin() + 4), (std::vector<double>{-10, -10, 2.5, 10}));
    EXPECT_EQ(std::vector<double>(plain.begin(), plain.begin() + 4), (std::vector<double>{-0.5, -1.5, 2.5, 1.5}));
    translateRowMultipliers(ctx, t.tables(), x.data(), 0, mu.data(), user.data(), nullptr, nullptr);
    EXPECT_EQ(std::vector<double>(user.begin(), user.begin() + 4), (std::vector<double>{0, 0, 2.5, 0}));
    t.penalty = {1, 0, 1, 1, 0};
    translateRowMultipliers(ctx, t.tables(), x.data(), 1, mu.data(), user.data(), nullptr, nullptr);
    EXPECT_EQ(std::vector<double>(user.begin(), user.begin() + 4), (std::vector<double>{10, -1.5, 10, -10}));

    // Back to rows: a range multiplier -3 is 1.5 on its lower row and -1.5 on
    // its upper row; the pair row and the bounds are not written.
    std::vector<double> rows(7, 9.0);
    const std::vector<double> lambda{-2, -1, 4, -3};
    spreadConstraintMultipliers(ctx, 4, t.conKind.data(), t.rowOf.data(), lambda.data(), rows.data());
    EXPECT_EQ(rows, (std::vector<double>{2, 1, 4, 1.5, -1.5, 9, 9}));
}

// Least-squares multipliers scattered over the rows and bounds: noise below 0
// is cut from inequality rows and bounds, not from equality rows or a fixed
// variable's bound.
TEST_F(ActiveSetTest, LeastSquaresMultipliersKeepTheSignsThatMayBeNegative) {
    const double tol = 1e-6;
    // Rows: two equalities, three inequalities (the last one outside).
    const std::vector<int32_t> position{1, 0, 2, 3, 0};
    const std::vector<int32_t> bounds{0, -2, 1, -1};
    const std::vector<double> y{-2 * tol, -2 * tol, 0.5 * -tol, -2 * tol, -2 * tol, 3.0};
    std::vector<double> out(9, 7.0);
    const double norm = scatterWorkingSetMultipliers(4, 5, 2, position.data(), bounds.data(), y.data(), tol,
                                                     out.data());
    EXPECT_EQ(out, (std::vector<double>{-2 * tol, 0, 0, 0.5 * -tol, 0, 0, -2 * tol, 0, 3.0}));
    EXPECT_EQ(norm, 3.0);
}

// The AUG system [I, A_w'; A_w, 0] of the state's working set, solved densely
// in place of the linear-system layer.
void denseAugSolve(TX_context* c, double* rhs, int32_t) {
    const ActiveSetState& s = *c->activeSet;
    const int32_t n = s.sizes.n;
    const int32_t dim = n + s.ws.wsCount;
    std::vector<double> a(static_cast<size_t>(dim * dim), 0.0);
    for (int32_t j = 0; j < n; ++j) a[j * dim + j] = 1.0;
    int32_t rows = 0;
    for (int32_t i = 0; i < s.sizes.rowCount; ++i) rows += s.ws.rowPosition[i] != 0;
    for (int32_t j = 0; j < n; ++j)
        for (int64_t k = s.rowJacColumnStart[j] - 1; k < s.rowJacColumnStart[j + 1] - 1; ++k) {
            const int32_t p = s.ws.rowPosition[s.rowJacRows[k] - 1];
            if (p > 0) a[j * dim + n + p - 1] = s.rowJacValues[k];
        }
    for (int32_t j = 0, b = 0; j < n; ++j)
        if (s.ws.boundSide[j] != 0) a[j * dim + n + rows + b++] = s.ws.boundSide[j] < 0 ? 1.0 : -1.0;
    std::vector<int32_t> ri, ci;
    std::vector<double> vals;
    for (int32_t i = 0; i < dim; ++i)
        for (int32_t j = i; j < dim; ++j) ri.push_back(i + 1), ci.push_back(j + 1), vals.push_back(a[i * dim + j]);
    ldlt::SparseLdlt f;
    f.controls.backend = ldlt::kBackendDense;
    ASSERT_GE(f.analyse(c, ldlt::LdltPattern::triplets(dim, static_cast<int64_t>(vals.size()), ri.data(),
                                                       ci.data())),
              0);
    ASSERT_GE(f.factorise(c, vals.data()), 0);
    ASSERT_GE(f.solve(c, rhs), 0);
}

// HS35 started at its optimum (4/3, 7/9, 4/9) with its constraint as the
// working set: the penalty gradient is the gradient, the least-squares
// multiplier of the constraint row is 2/9, and the host receives -2/9 with 0
// for the bounds, which meet its first-order conditions. The dense QR path
// gives the same.
TEST_F(ActiveSetTest, LeastSquaresMultipliersMeetTheHostsConditionsOnHs35) {
    const hs::Problem& p = *hs::find("HS35");
    ASSERT_EQ(hs::load(ctx, p), 0);
    const std::vector<double> xStar{4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, xStar.data()), 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    ActiveSetStepHooks hooks{};
    hooks.actsetSolveAug = &denseAugSolve;
    std::vector<double> hostLambda;
    for (bool denseQr : {false, true}) {
        SCOPED_TRACE(denseQr);
        script.activeSet = [&](TX_context* c) {
            ASSERT_EQ(activeSetInit(c), 1);
            ActiveSetState& s = *c->activeSet;
            const int32_t n = s.sizes.n, R = s.sizes.rowCount;
            ASSERT_EQ(R, 1);
            setActiveSetStepHooks(c, &hooks);
            // An empty working set: nothing to estimate.
            std::vector<double> mu(static_cast<size_t>(R + n), 5.0);
            double norm = -1.0;
            computeLsqMultipliers(c, s.gradient, c->options.opttol, mu.data(), &norm);
            EXPECT_EQ(mu, std::vector<double>(static_cast<size_t>(R + n), 0.0));
            EXPECT_EQ(norm, 0.0);

            s.ws.rowPosition[0] = 1;
            s.ws.wsCount = s.ws.wsInequalities = 1;
            std::vector<int32_t> sigma(1, 0);
            std::vector<double> gp(static_cast<size_t>(n));
            penaltyGradient(c, s.gradient, sigma.data(), 10.0, gp.data());
            EXPECT_EQ(gp, std::vector<double>(s.gradient, s.gradient + n));
            if (denseQr) {
                // The factors of A_w' (n x 1) as the dense QR selector holds them.
                s.actsetLinsolver = kActsetDenseQr;
                denseQRStoreAllocate(c, &s.qr, n, 1);
                std::fill(s.qr.a, s.qr.a + n, 0.0);
                for (int32_t j = 0; j < n; ++j) s.qr.a[j] = s.rowJacValues[j];
                denseQRStoreFactor(c, &s.qr, n, 1, 1e-12);
            }
            computeLsqMultipliers(c, gp.data(), c->options.opttol, s.rowMultipliers, &norm);
            EXPECT_NEAR(norm, 2.0 / 9.0, 1e-12);
            rowToUserMultipliers(c, s.x, 1, s.rowMultipliers, s.userMultipliers, s.unsubstitutedMultipliers,
                                 s.lpUserMultipliers);
            std::copy(s.userMultipliers, s.userMultipliers + R + n, c->preLambda);
            preToAppEvalPoint(c, c->presolve);
            hostLambda.assign(c->initLambda, c->initLambda + 4);
            setActiveSetStepHooks(c, nullptr);
            c->work.returnCode = 0;
            c->work.statusWord = kStatusFinished;
        };
        EXPECT_EQ(TX_solve(ctx), 0);
        ASSERT_EQ(hostLambda.size(), 4u);
        EXPECT_NEAR(hostLambda[0], -2.0 / 9.0, 1e-12);
        for (int j = 1; j < 4; ++j) EXPECT_EQ(hostLambda[j], 0.0);
        std::vector<double> g(3), jac(3), c(1);
        double f = 0.0;
        p.fc(xStar.data(), &f, c.data());
        p.grad(xStar.data(), g.data(), jac.data());
        kkt::expectConditions({0, p.xLo, p.xUp, p.cLo, p.cUp}, xStar, c, g, jac, hostLambda);
    }
}

// The penalty gradient g + A'w on HS71's two rows at its start: the equality
// row violated above (sigma +1: w = nu), the product row violated (w = -nu).
TEST_F(DerivativesTest, PenaltyGradientAddsTheViolatedRowsGradients) {
    ASSERT_EQ(host.load(ctx, false), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    EXPECT_EQ(solveWith([&](TX_context* c) {
                  ActiveSetState& s = *c->activeSet;
                  const std::vector<int32_t> sigma{1, 1};
                  std::vector<double> out(4);
                  penaltyGradient(c, s.gradient, sigma.data(), 2.0, out.data());
                  // x = (1, 5, 5, 1): g = (12, 1, 2, 11), grad c1 = 2x, grad c0 = (25, 5, 5, 25).
                  EXPECT_EQ(out, (std::vector<double>{12 + 2 * 2 - 2 * 25, 1 + 2 * 10 - 2 * 5, 2 + 2 * 10 - 2 * 5,
                                                      11 + 2 * 2 - 2 * 25}));
              }),
              0);
}

}  // namespace
}  // namespace activeset_test
