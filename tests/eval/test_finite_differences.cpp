// Finite-difference first derivatives: the columns and their cost, the step
// rule, integer steps, the host's -502 at perturbed points, parallel columns,
// the older interface's step setter, and solves whose gradients are differenced.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/model_instance.h"
#include "core/guard.h"
#include "core/memory.h"
#include "eval/evaluation.h"
#include "eval/first_derivatives.h"
#include "hs_problems.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// The step is a power of two, so scaling it by a whole number such as 3, or halving it as the
// failure test expects, adds no rounding. That lets expected steps be written as exact products.
constexpr double kForwardStep = 1.4901161193847656e-8;  // 2^-26
constexpr double kCentralStep = 6.055527206397526e-6;

// A host routine whose values come from a function; counts its calls, keeps
// the points it was asked at, and may refuse some of them.
struct Host {
    // Writes the objective through f and the constraint values through c. A function may leave
    // either argument untouched, as the objective-only and constraint-only hosts below do.
    std::function<void(const double* x, double* f, double* c)> values;
    // Consulted after the values have been written, so a refused point has filled results as well
    // as a nonzero return code. Left empty, every point is accepted with 0.
    std::function<int(const double* x)> answer;
    int n = 0;
    // The counters are atomic because several column threads may enter the routine of one host at
    // the same time.
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    bool record = true;  // keep the points (serial evaluations only)
    // The vector has no lock, so two threads appending at once would race. Tests that difference
    // on several threads must set record to false first.
    std::vector<std::vector<double>> points;

    // Serves function values and nothing else: a request of another type is an error, so a test
    // that gets derivatives through this routine got them by differencing. The user parameter must
    // be the Host, and its n must already hold the number of variables.
    static int routine(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
        auto* h = static_cast<Host*>(params);
        if (rq->type != TX_EVALFC) return TX_RC_CALLBACK_ERROR;
        // The incremented value is kept in a local because another thread may change the counter
        // before it is compared.
        const int now = ++h->inside;
        int seen = h->maxInside.load();
        // Raises the high-water mark without a lock. When the exchange fails, seen is reloaded
        // with the current mark: a call with now = 3 that finds 4 already stored leaves the loop,
        // while one that finds 2 tries again.
        while (now > seen && !h->maxInside.compare_exchange_weak(seen, now)) {
        }
        ++h->calls;
        if (h->record) h->points.emplace_back(rq->x, rq->x + h->n);
        h->values(rq->x, res->objValue, res->conValues);
        // Leaving is counted before the answer function runs, so maxInside measures overlap of the
        // value computation and not of the refusal check.
        --h->inside;
        return h->answer ? h->answer(rq->x) : 0;
    }
};

// A model of one structure (objective and every constraint) with no gradient
// routine, assembled by TX_update so that derivatives can be asked directly.
struct FdModel {
    // The context keeps the addresses of puts and host. The destructor body frees it before the
    // members are destroyed, so both are still alive during TX_free.
    TX_context* ctx = nullptr;
    PutsCapture puts;
    Host host;
    TX_callback* cb = nullptr;

    FdModel() {
        // EXPECT is used because the fatal ASSERT macros return from the enclosing function, which
        // GoogleTest does not allow in a constructor.
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    ~FdModel() { TX_free(&ctx); }
    // A copy would free the same context a second time, and the addresses registered with the
    // context would still point into the original object.
    FdModel(const FdModel&) = delete;
    FdModel& operator=(const FdModel&) = delete;

    // gradVars: the objective-gradient pattern; jac: (constraint, variable) pairs.
    void build(const std::vector<double>& lo, const std::vector<double>& up, int m, const std::vector<int>& gradVars,
               const std::vector<std::pair<int, int>>& jac, int gradopt) {
        // The number of variables comes from lo, and up must have the same length. A failing
        // ASSERT in this helper returns from build alone, so the calling test carries on with a
        // half-built model.
        const int n = static_cast<int>(lo.size());
        // Must be set before the first evaluation, since the routine uses it as the length of the
        // point it records.
        host.n = n;
        ASSERT_EQ(TX_add_vars(ctx, n, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo.data()), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, up.data()), 0);
        if (m > 0) {
            ASSERT_EQ(TX_add_cons(ctx, m, nullptr), 0);
        }
        std::vector<int> cons(static_cast<size_t>(m)), jc, jv;
        for (int i = 0; i < m; ++i) cons[i] = i;
        // Splits the pairs into the two parallel index arrays that TX_set_cb_grad takes; entry k
        // of jc and entry k of jv describe one nonzero.
        for (const auto& [i, j] : jac) jc.push_back(i), jv.push_back(j);
        ASSERT_EQ(TX_add_eval_callback(ctx, 1, m, cons.data(), &Host::routine, &cb), 0);
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, static_cast<int>(gradVars.size()), gradVars.data(),
                                 static_cast<int64_t>(jc.size()), jc.data(), jv.data(), nullptr),
                  0);
        ASSERT_EQ(TX_set_cb_gradopt(ctx, cb, gradopt), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
    }
    void update() { ASSERT_EQ(TX_update(ctx), 0); }

    // First derivatives at x into the context's gradient and Jacobian.
    int derivatives(const std::vector<double>& x, double* bestX = nullptr, double* bestF = nullptr) {
        // The point is placed in the context's own buffer and differenced there, so a test can
        // check app_x afterwards to see that the perturbed variable was put back. x must have one
        // entry per variable, as its length sets how much is copied.
        std::copy(x.begin(), x.end(), ctx->app_x);
        // The results land in the context's arrays, where objGrad and jacobian() read them. bestX
        // and bestF are passed straight through and may stay null when no best point is wanted.
        return evalFirstDerivs(ctx, ctx->app_x, ctx->initLambda, &ctx->objValue, ctx->app_c, ctx->objGrad,
                               ctx->jacValues, nullptr, nullptr, bestX, bestF, nullptr, nullptr);
    }
    // The Jacobian value of (constraint i, variable j) in the assembled order.
    double jacobian(int i, int j) const {
        // Searches by index pair, so a test does not depend on the order in which the assembled
        // Jacobian stores its entries.
        for (int64_t k = 0; k < ctx->app_nnzJ; ++k)
            if (ctx->jacIndexCons[k] == i && ctx->jacIndexVars[k] == j) return ctx->jacValues[k];
        // A missing entry fails the test without ending it; the 0.0 merely gives the caller
        // something to compare.
        ADD_FAILURE() << "no entry (" << i << ", " << j << ")";
        return 0.0;
    }
};

// f = x0^2 x1 + sin(x2), c0 = x0 x1 x2, c1 = x0 + x2^2; x3 occurs nowhere.
void threeVariableValues(const double* x, double* f, double* c) {
    *f = x[0] * x[0] * x[1] + std::sin(x[2]);
    c[0] = x[0] * x[1] * x[2];
    c[1] = x[0] + x[2] * x[2];
}

// The pattern leaves out (1, 1) because c1 does not depend on x1, and leaves out x3 altogether.
// Three variables are therefore differenced out of four, which the evaluation counts below rely
// on.
void buildThreeVariables(FdModel& model, int gradopt) {
    model.host.values = &threeVariableValues;
    model.build({-10, -10, -10, -10}, {10, 10, 10, 10}, 2, {0, 1, 2}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}},
                gradopt);
}

TEST(FiniteDifferences, ColumnsMatchTheDerivativesAtOneOrTwoEvaluationsPerVariable) {
    struct Case {
        int gradopt;
        int evaluations;  // the base point and one or two per variable of the pattern (x3 is in none)
        double tol;
    };
    // Forward costs 1 + 3 = 4 evaluations and central 1 + 6 = 7. The central tolerance is a
    // thousand times tighter because its truncation error falls with the square of the step rather
    // than with the step itself.
    for (const Case& t : {Case{TX_GRADOPT_FORWARD, 1 + 3, 1e-6}, Case{TX_GRADOPT_CENTRAL, 1 + 2 * 3, 1e-9}}) {
        SCOPED_TRACE(t.gradopt);
        FdModel model;
        buildThreeVariables(model, t.gradopt);
        model.update();
        TX_context* ctx = model.ctx;
        const std::vector<double> x{1.5, -2.0, 0.5, 7.0};
        const int before = ctx->counters.funcEvals;
        ASSERT_EQ(model.derivatives(x), 0);
        // The cost is checked on both sides: the context's own counter and the calls the host
        // really received must agree.
        EXPECT_EQ(ctx->counters.funcEvals - before, t.evaluations);
        EXPECT_EQ(model.host.calls, t.evaluations);
        // At this point the gradient is (-6, 2.25, cos 0.5, 0), row 0 of the Jacobian is (-1,
        // 0.75, -3) and row 1 has 1 for both x0 and x2.
        EXPECT_NEAR(ctx->objGrad[0], 2 * x[0] * x[1], t.tol);
        EXPECT_NEAR(ctx->objGrad[1], x[0] * x[0], t.tol);
        EXPECT_NEAR(ctx->objGrad[2], std::cos(x[2]), t.tol);
        // Compared exactly: a variable outside the pattern must have a true zero and not the small
        // noise of a difference.
        EXPECT_EQ(ctx->objGrad[3], 0.0);
        EXPECT_NEAR(model.jacobian(0, 0), x[1] * x[2], t.tol);
        EXPECT_NEAR(model.jacobian(0, 1), x[0] * x[2], t.tol);
        EXPECT_NEAR(model.jacobian(0, 2), x[0] * x[1], t.tol);
        EXPECT_NEAR(model.jacobian(1, 0), 1.0, t.tol);
        EXPECT_NEAR(model.jacobian(1, 2), 2 * x[2], t.tol);
        // No perturbed point moves x3 or more than one variable.
        for (const auto& p : model.host.points) {
            EXPECT_EQ(p[3], x[3]);
            int moved = 0;
            for (int j = 0; j < 4; ++j) moved += p[j] != x[j];
            // At most one and not exactly one, because the base point is among the recorded points
            // and moves nothing.
            EXPECT_LE(moved, 1);
        }
    }
}

// Two differenced structures: the count grows by one structure's evaluations.
TEST(FiniteDifferences, TwoStructuresCountAsOne) {
    FdModel model;
    TX_context* ctx = model.ctx;
    // Each structure gets its own host so that its calls can be counted apart; the host inside the
    // model is not used here.
    Host objective, constraint;
    objective.n = constraint.n = 3;
    objective.values = [](const double* x, double* f, double*) { *f = x[0] * x[0] + x[1] * x[2]; };
    constraint.values = [](const double* x, double*, double* c) { c[0] = x[0] * x[1] * x[2]; };
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    const int vars[] = {0, 1, 2};
    const int cons[] = {0, 0, 0};
    const int con0 = 0;
    TX_callback* a = nullptr;
    TX_callback* b = nullptr;
    // The first structure evaluates the objective and no constraint, the second the constraint and
    // no objective, so neither can supply the other's derivatives.
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 0, nullptr, &Host::routine, &a), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, a, 3, vars, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 1, &con0, &Host::routine, &b), 0);
    ASSERT_EQ(TX_set_cb_grad(ctx, b, 0, nullptr, 3, cons, vars, nullptr), 0);
    for (TX_callback* cb : {a, b}) {
        ASSERT_EQ(TX_set_cb_gradopt(ctx, cb, TX_GRADOPT_FORWARD), 0);
    }
    ASSERT_EQ(TX_set_cb_user_params(ctx, a, &objective), 0);
    ASSERT_EQ(TX_set_cb_user_params(ctx, b, &constraint), 0);
    model.update();

    const std::vector<double> x{2.0, 3.0, -1.0};
    const int before = ctx->counters.funcEvals;
    ASSERT_EQ(model.derivatives(x), 0);
    EXPECT_EQ(objective.calls, 4);
    EXPECT_EQ(constraint.calls, 4);
    // Each host is called 1 + 3 = 4 times, eight calls in all, yet the context's counter rises by
    // 4: one evaluation stands for a pass over both structures at one point.
    EXPECT_EQ(ctx->counters.funcEvals - before, 4);
    EXPECT_NEAR(ctx->objGrad[0], 4.0, 1e-6);
    EXPECT_NEAR(ctx->objGrad[1], -1.0, 1e-6);
    EXPECT_NEAR(ctx->objGrad[2], 3.0, 1e-6);
    EXPECT_NEAR(model.jacobian(0, 0), -3.0, 1e-6);
    EXPECT_NEAR(model.jacobian(0, 1), -2.0, 1e-6);
    EXPECT_NEAR(model.jacobian(0, 2), 6.0, 1e-6);
}

// The host cannot evaluate at any perturbed point: the forward step is halved
// down to 2^-52 (a central difference first falls back to it), then the pass
// ends with -502 before any other column.
TEST(FiniteDifferences, StepHalvesToTheSmallestThenTheDerivativesFail) {
    for (int gradopt : {TX_GRADOPT_FORWARD, TX_GRADOPT_CENTRAL}) {
        SCOPED_TRACE(gradopt);
        FdModel model;
        buildThreeVariables(model, gradopt);
        model.update();
        // Every |x| is below 1, so the step is not scaled and the expected steps are plain powers
        // of two. Near 0.5 doubles are 2^-53 apart, so even 0.5 + 2^-52 is exact and subtracting
        // x0 recovers the step.
        const std::vector<double> x{0.5, 0.25, 0.75, 0.0};
        // Accepts the base point alone, by exact comparison, so that the failure comes from the
        // perturbed points and not from the first evaluation.
        model.host.answer = [&](const double* p) {
            return std::equal(x.begin(), x.end(), p) ? 0 : TX_RC_EVAL_ERROR;
        };
        TX_context* ctx = model.ctx;
        // Set to another status beforehand, so that finding kStatusFinished afterwards shows that
        // the failing pass wrote it.
        ctx->work.statusWord = kStatusEvalGA;
        EXPECT_EQ(model.derivatives(x), -1);
        EXPECT_EQ(ctx->work.returnCode, TX_RC_EVAL_ERROR);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);

        std::vector<double> steps;
        // Starts at 1 because point 0 is the base point. The check on x1 shows that column 0 used
        // up all its steps and that the pass then stopped.
        for (size_t k = 1; k < model.host.points.size(); ++k) {
            EXPECT_EQ(model.host.points[k][1], x[1]) << "another column was tried";
            steps.push_back(model.host.points[k][0] - x[0]);
        }
        const size_t central = gradopt == TX_GRADOPT_CENTRAL ? 1 : 0;
        // From 2^-26 down to 2^-52 there are 27 steps, counting both ends. A central run has one
        // more, its first plus-side attempt, before it falls back to the forward steps.
        ASSERT_EQ(steps.size(), central + 27);
        if (central) {
            // The central step is not a multiple of the spacing of doubles near 0.5, so the
            // recovered step carries a rounding error of up to 2^-54; hence a tolerance here and
            // none needed for the powers of two.
            EXPECT_NEAR(steps[0], kCentralStep, 1e-16);
        }
        for (size_t k = 0; k < 27; ++k) EXPECT_DOUBLE_EQ(steps[central + k], std::ldexp(1.0, -26 - int(k)));
    }
}

// A difference that overflows goes the way of the host's -502 rather than
// into the gradient as an infinity or a NaN.
TEST(FiniteDifferences, OverflowingDifferenceFailsLikeAnUnevaluablePoint) {
    for (int gradopt : {TX_GRADOPT_FORWARD, TX_GRADOPT_CENTRAL}) {
        SCOPED_TRACE(gradopt);
        FdModel model;
        // The jump sits right at the base point x0 = 1, so any step upward gives DBL_MAX -
        // (-DBL_MAX), which is infinite. Halving cannot help: 1 + 2^-52 is still greater than 1.
        model.host.values = [](const double* x, double* f, double*) { *f = x[0] > 1.0 ? DBL_MAX : -DBL_MAX; };
        model.build({-10}, {10}, 0, {0}, {}, gradopt);
        model.update();
        EXPECT_EQ(model.derivatives({1.0}), -1);
        EXPECT_EQ(model.ctx->work.returnCode, TX_RC_EVAL_ERROR);
        EXPECT_FALSE(std::isnan(model.ctx->objGrad[0]));
        EXPECT_FALSE(std::isinf(model.ctx->objGrad[0]));
    }
}

// ---- the step rule ----

TEST(FiniteDifferenceSteps, StepTable) {
    struct Case {
        const char* what;
        double lo, up;
        int honour;
        double x;
        int forward, d;
        // A zero in any of these three means that the setting is left alone, not that a step of
        // zero is set.
        double option, callbackStep, olderStep;
        double expected;
    };
    const double big = 1e30;
    // The order of precedence shows at x = 2: the callback's 1e-3 gives 2e-3 although the older
    // 1e-2 and the option 1e-4 are set too; without it the older step gives 2e-2. The scale is
    // max(1, |x|) without its sign, so x = -3 gives a positive step. With bounds [0, 1e-9]
    // honoured, the step is cut to the 5e-10 of room left.
    const Case cases[] = {
        {"forward, |x| < 1", -big, big, 0, 0.5, 1, 1, 0, 0, 0, kForwardStep},
        {"forward, |x| = 3", -big, big, 0, -3.0, 1, 1, 0, 0, 0, 3 * kForwardStep},
        {"central plus side", -big, big, 0, 2e3, 0, 1, 0, 0, 0, 2e3 * kCentralStep},
        {"central minus side", -big, big, 0, 0.2, 0, 2, 0, 0, 0, -kCentralStep},
        {"option, forward", -big, big, 0, 5.0, 1, 1, 1e-4, 0, 0, 5e-4},
        {"option, central", -big, big, 0, 0.5, 0, 1, 1e-4, 0, 0, 1e-4},
        {"callback's own step", -big, big, 0, 2.0, 1, 1, 1e-4, 1e-3, 1e-2, 2e-3},
        {"older step after the option", -big, big, 0, 2.0, 1, 1, 1e-4, 0, 1e-2, 2e-2},
        {"honours [0, 1e-9] at 5e-10", 0, 1e-9, 1, 5e-10, 1, 1, 0, 0, 0, 5e-10},
        {"honours its upper bound", 0, 1, 1, 1.0, 1, 1, 0, 0, 0, -kForwardStep},
        {"honours an upper bound only", -big, 1, 1, 1.0, 1, 1, 0, 0, 0, -kForwardStep},
        {"honours its lower bound with a negative step", 0, 1, 1, 0.0, 1, 1, -1e-3, 0, 0, 1e-3},
        {"does not honour bounds", 0, 1, 0, 1.0, 1, 1, 0, 0, 0, kForwardStep},
        {"central ignores bounds", 0, 1, 1, 1.0, 0, 1, 0, 0, 0, kCentralStep},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        FdModel model;
        model.host.values = [](const double* x, double* f, double*) { *f = x[0]; };
        // The model is built for forward differences in every row, including the central ones: the
        // kind of step is chosen by the arguments of the direct call below, not by this setting.
        model.build({t.lo}, {t.up}, 0, {0}, {}, TX_GRADOPT_FORWARD);
        TX_context* ctx = model.ctx;
        const int honour = t.honour;
        ASSERT_EQ(TX_set_var_honorbnds_all(ctx, &honour), 0);
        if (t.option != 0) {
            ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_FINDIFF_RELSTEPSIZE, t.option), 0);
        }
        if (t.callbackStep != 0) {
            ASSERT_EQ(TX_set_cb_relstepsize(ctx, model.cb, 0, t.callbackStep), 0);
        }
        if (t.olderStep != 0) {
            // The setter takes one step per variable. The model has a single variable, so the
            // address of one double is a whole array here.
            ASSERT_EQ(TXR_set_findiff_relstepsizes(ctx, &t.olderStep), 0);
        }
        model.update();
        // The step rule is called directly, without differencing, so a row fails on the step
        // itself and not on a gradient that hides it.
        EXPECT_DOUBLE_EQ(finiteDiffStepSize(ctx, model.cb, 0, &t.x, t.d, t.forward), t.expected);
    }
}

// ---- integer variables that may not be relaxed ----

TEST(FiniteDifferences, IntegerVariablesStepByOneInsideTheirBounds) {
    // Moving an integer by a tiny step would give the host a fractional value, so the neighbours
    // at distance one are used, even though the model asks for forward differences. At x = 3 the
    // result is (64 - 8) / 2 = 28, not the true slope 27; at the upper bound 10 it is 1000 - 729 =
    // 271.
    struct Case {
        const char* what;
        double lo, up, x;
        int relaxable;
        double gradient;
        int evaluations;
    };
    const Case cases[] = {
        {"inside: central, divisor -2", 0, 10, 3, 0, (64.0 - 8.0) / 2.0, 3},
        {"at its upper bound: one step back", 0, 10, 10, 0, 1000.0 - 729.0, 2},
        {"at its lower bound: one step up", 0, 10, 0, 0, 1.0, 2},
        {"held by both bounds: no difference", 3, 3, 3, 0, 0.0, 1},
        {"relaxable: a continuous difference", 0, 10, 3, 1, 27.0, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        FdModel model;
        model.host.values = [](const double* x, double* f, double*) { *f = x[0] * x[0] * x[0]; };
        model.build({t.lo}, {t.up}, 0, {0}, {}, TX_GRADOPT_FORWARD);
        ASSERT_EQ(TX_set_var_type(model.ctx, 0, TX_VARTYPE_INTEGER), 0);
        ASSERT_EQ(TX_set_int_param(model.ctx, TX_PARAM_MIP_RELAXABLE, t.relaxable), 0);
        model.update();
        ASSERT_EQ(model.derivatives({t.x}), 0);
        // The tolerance is zero for the integer rows because cubes of small whole numbers and
        // their differences are exact in doubles. The relaxable row is an ordinary forward
        // difference and needs room for its error.
        EXPECT_NEAR(model.ctx->objGrad[0], t.gradient, t.relaxable ? 1e-5 : 0.0);
        EXPECT_EQ(model.host.calls, t.evaluations);
    }
}

// Integral points met while differencing are offered as the caller's best
// point; the context's values at the point differenced stay as they were.
TEST(FiniteDifferences, IntegralPointsBecomeTheBestPoint) {
    FdModel model;
    model.host.values = [](const double* x, double* f, double*) { *f = (x[0] - 5) * (x[0] - 5); };
    model.build({0}, {10}, 0, {0}, {}, TX_GRADOPT_FORWARD);
    TX_context* ctx = model.ctx;
    ASSERT_EQ(TX_set_var_type(ctx, 0, TX_VARTYPE_INTEGER), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_RELAXABLE, 0), 0);
    model.update();
    // Given the value f(3) = 4 beforehand, so that a neighbour's value leaking into the context
    // would show up as 9 or 1.
    ctx->objValue = 4.0;
    double bestX = -1.0;
    // Starts at the largest double so that the first integral point offered is already better.
    double bestF = DBL_MAX;
    ASSERT_EQ(model.derivatives({3.0}, &bestX, &bestF), 0);
    // The neighbours of 3 are 2 with f = 9 and 4 with f = 1, so the best point must end at 4. The
    // gradient from the same two values is (9 - 1) / -2 = -4.
    EXPECT_EQ(bestX, 4.0);
    EXPECT_EQ(bestF, 1.0);
    EXPECT_EQ(ctx->objValue, 4.0);
    EXPECT_EQ(ctx->app_x[0], 3.0);
    EXPECT_EQ(ctx->objGrad[0], (9.0 - 1.0) / -2.0);
}

// The samples of the error estimate: the partial Lagrangian at the base and
// at each forward point, with the steps taken.
TEST(FiniteDifferences, ForwardPassRecordsTheErrorSamples) {
    FdModel model;
    buildThreeVariables(model, TX_GRADOPT_FORWARD);
    ASSERT_EQ(TX_set_int_param(model.ctx, TX_PARAM_GRADOPT, TX_GRADOPT_FORWARD), 0);
    model.update();
    TX_context* ctx = model.ctx;
    const size_t n = 4;
    // One sample per variable plus one: slots 0 to n - 1 hold the forward points and slot n the
    // base point. The test sizes these arrays itself because it asks for derivatives directly,
    // without a solve.
    resizeDoubleArray(ctx, &ctx->fdErrSamples, n + 1);
    resizeDoubleArray(ctx, &ctx->fdErrSteps, n);
    resizeDoubleArray(ctx, &ctx->fdErrSavedX, n);
    resizeDoubleArray(ctx, &ctx->fdErrSavedLambda, 2);
    ctx->fdErrEstActive = 1;
    ctx->problemClass.numCallbackStructures = 1;
    // Unequal multipliers of opposite sign make a swapped or dropped constraint visible. They give
    // the Lagrangian f + 2 c0 - c1 that is recomputed below.
    ctx->initLambda[0] = 2.0;
    ctx->initLambda[1] = -1.0;
    const std::vector<double> x{1.5, -2.0, 0.5, 7.0};
    ASSERT_EQ(model.derivatives(x), 0);

    // Takes the point by value and calls the model's own function, so the expected samples do not
    // pass through the context.
    auto lagrangian = [&](std::vector<double> p) {
        double f = 0.0, c[2];
        threeVariableValues(p.data(), &f, c);
        return f + 2.0 * c[0] - c[1];
    };
    EXPECT_DOUBLE_EQ(ctx->fdErrSamples[n], lagrangian(x));
    // Stops before x3, which is in no pattern and so is not perturbed.
    for (size_t j = 0; j < 3; ++j) {
        std::vector<double> p = x;
        // The step grows with |x| once that exceeds 1: x0 = 1.5 and x1 = -2 scale it by 1.5 and 2,
        // while x2 = 0.5 leaves it at 2^-26.
        const double h = kForwardStep * std::max(1.0, std::fabs(x[j]));
        p[j] += h;
        EXPECT_DOUBLE_EQ(ctx->fdErrSteps[j], h);
        EXPECT_DOUBLE_EQ(ctx->fdErrSamples[j], lagrangian(p));
    }
    EXPECT_EQ(std::vector<double>(ctx->fdErrSavedX, ctx->fdErrSavedX + n), x);
    EXPECT_EQ(ctx->fdErrSavedLambda[0], 2.0);
}

// ---- solves with differenced gradients ----

struct SolveResult {
    int rc = 0;
    double obj = 0.0;
    // Must be given its full length before the solve, because recordIterate takes the number of
    // values to copy from it.
    std::vector<double> x;
    int fc = 0, ga = 0;
    std::string log;
    std::vector<std::vector<double>> iterates;
};

// Copies each point it is handed, since the results outlive the solve and are compared after the
// context is freed.
int recordIterate(TX_context*, const double* x, const double*, void* params) {
    auto* r = static_cast<SolveResult*>(params);
    r->iterates.emplace_back(x, x + r->x.size());
    return 0;
}

// HS71 with the host's Hessian and the given gradopt.
SolveResult solveHs71(int gradopt, int threads = 0) {
    const hs::Problem& p = *hs::find("HS71");
    SolveResult r;
    r.x.assign(static_cast<size_t>(p.n), 0.0);
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    // The default of 0 threads runs the differencing on one thread, as the log line expected in
    // Hs71ForwardAndCentral shows.
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_FINDIFF_NUMTHREADS, threads), 0);
    hs::LoadOptions how;
    how.gradopt = gradopt;
    EXPECT_EQ(hs::load(ctx, p, how), 0);
    EXPECT_EQ(TX_set_newpt_callback(ctx, &recordIterate, &r), 0);
    r.rc = TX_solve(ctx);
    int status = 0;
    std::vector<double> lambda(static_cast<size_t>(p.n + p.m));
    EXPECT_EQ(TX_get_solution(ctx, &status, &r.obj, r.x.data(), lambda.data()), 0);
    // The counters belong to the context, so they are read before it is freed. The log is taken
    // only after TX_free, so text printed while freeing is included.
    r.fc = TXR_get_number_FC_evals(ctx);
    r.ga = TXR_get_number_GA_evals(ctx);
    EXPECT_EQ(TX_free(&ctx), 0);
    r.log = puts.take();
    return r;
}

size_t occurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    // The search resumes one character after the last match, so matches that overlap would be
    // counted too.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

TEST(FiniteDifferenceSolve, Hs71ForwardAndCentral) {
    // Serves as the reference for both the solution and the cost of the differenced solves.
    const SolveResult exact = solveHs71(TX_GRADOPT_EXACT);
    ASSERT_EQ(exact.rc, 0) << exact.log;
    const int n = 4;
    for (int gradopt : {TX_GRADOPT_FORWARD, TX_GRADOPT_CENTRAL}) {
        SCOPED_TRACE(gradopt);
        const SolveResult r = solveHs71(gradopt);
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_NEAR(r.obj, 17.0140173, 1e-6 * 17.0140173);
        for (int j = 0; j < n; ++j) EXPECT_NEAR(r.x[j], exact.x[j], 1e-5) << "x" << j;
        // Every gradient the exact solve took costs n + 1 or 2n + 1 values here.
        const int perGradient = gradopt == TX_GRADOPT_FORWARD ? n + 1 : 2 * n + 1;
        // Differenced gradients are charged as function evaluations; the gradient counter must not
        // move.
        EXPECT_EQ(r.ga, 0);
        // Each gradient pays for its own base point on top of the perturbed ones, so it costs 5
        // values forward and 9 central. An exact solve with 10 gradients would thus add 50 or 90.
        // The equality also requires the differenced solve to take as many iterations as the exact
        // one.
        EXPECT_EQ(r.fc, exact.fc + exact.ga * perGradient);
        EXPECT_EQ(occurrences(r.log, "Tarvex performing finite-difference gradient computation with 1 thread.\n"), 1u);
    }
}

// The chain problem differenced on 1, 2 and 4 threads takes the same iterates
// to the same point; the thread line is printed once per context however
// often the context solves.
TEST(FiniteDifferenceSolve, ThreadCountsGiveTheSameIterates) {
    const hs::Chain chain(40);
    struct Run {
        int threads;
        int concurrent;
        const char* line;
    };
    const Run runs[] = {
        {1, 1, "Tarvex performing finite-difference gradient computation with 1 thread.\n"},
        {2, 1, "Tarvex performing finite-difference gradient computation in parallel with 2 threads.\n"},
        {4, 1, "Tarvex performing finite-difference gradient computation in parallel with 4 threads.\n"},
        {4, 0, "Tarvex performing finite-difference gradient computation in parallel with 4 threads.\n"},
    };
    std::vector<SolveResult> results;
    for (const Run& run : runs) {
        SCOPED_TRACE(::testing::Message() << run.threads << " threads, concurrent_evals " << run.concurrent);
        SolveResult r;
        r.x.assign(static_cast<size_t>(chain.n), 0.0);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_FINDIFF_NUMTHREADS, run.threads), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_CONCURRENT_EVALS, run.concurrent), 0);
        ASSERT_EQ(chain.load(ctx, TX_GRADOPT_FORWARD), 0);
        ASSERT_EQ(TX_set_newpt_callback(ctx, &recordIterate, &r), 0);
        r.rc = TX_solve(ctx);
        // Read before the second solve so that the comparison between runs covers the first solve
        // alone.
        r.fc = TXR_get_number_FC_evals(ctx);
        double obj = 0.0;
        int status = 0;
        // TX_get_solution is given room for n + m multipliers, as in solveHs71; the chain has n -
        // 1 constraints.
        std::vector<double> lambda(static_cast<size_t>(2 * chain.n - 1));
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, r.x.data(), lambda.data()), 0);
        r.obj = obj;
        // A second solve of the same context prints no second line.
        const std::vector<std::vector<double>> iterates = r.iterates;
        ASSERT_EQ(TX_solve(ctx), 0);
        // The second solve appended its own points through the same callback, so the copy from the
        // first solve is put back.
        r.iterates = iterates;
        EXPECT_GT(r.iterates.size(), 5u);
        ASSERT_EQ(TX_free(&ctx), 0);
        r.log = puts.take();
        ASSERT_EQ(r.rc, 0) << r.log;
        // The chain is flat along alternating moves: opttol 1e-6 leaves the
        // point about 1e-3 from 1/sqrt(2), with exact derivatives too.
        EXPECT_NEAR(r.obj, chain.optimum(), 1e-5 * chain.optimum());
        for (double xj : r.x) EXPECT_NEAR(xj, 1.0 / std::sqrt(2.0), 2e-3);
        EXPECT_EQ(occurrences(r.log, run.line), 1u);
        // Counts the part common to all the thread lines, so a second line naming a different
        // number of threads is caught as well.
        EXPECT_EQ(occurrences(r.log, "finite-difference gradient computation"), 1u);
        results.push_back(std::move(r));
    }
    for (size_t k = 1; k < results.size(); ++k) {
        // The vectors are compared for exact equality, without a tolerance: sharing the columns
        // among threads may not change even the last bit of a derivative, or the iterates would
        // drift apart.
        EXPECT_EQ(results[k].iterates, results[0].iterates) << "run " << k;
        EXPECT_EQ(results[k].x, results[0].x) << "run " << k;
        EXPECT_EQ(results[k].fc, results[0].fc) << "run " << k;
    }
}

// concurrent_evals 0: the host's routine never runs on two threads at once,
// even when only the columns are parallel.
TEST(FiniteDifferences, SerialisedHostWithParallelColumns) {
    for (int concurrent : {0, 1}) {
        SCOPED_TRACE(concurrent);
        FdModel model;
        // Four threads may be in the routine together, and the list of points is not protected.
        model.host.record = false;
        model.host.values = [](const double* x, double* f, double*) {
            // Keeps each call busy long enough for calls on different threads to overlap if they
            // are allowed to. The volatile variable stops the compiler from removing the loop.
            volatile double sink = 0.0;
            for (int k = 0; k < 20000; ++k) sink = sink + 1.0;
            double s = 0.0;
            for (int j = 0; j < 16; ++j) s += (j + 1) * x[j] * x[j];
            *f = s;
        };
        std::vector<int> vars(16);
        for (int j = 0; j < 16; ++j) vars[j] = j;
        model.build(std::vector<double>(16, -5.0), std::vector<double>(16, 5.0), 0, vars, {}, TX_GRADOPT_CENTRAL);
        ASSERT_EQ(TX_set_int_param(model.ctx, TX_PARAM_FINDIFF_NUMTHREADS, 4), 0);
        ASSERT_EQ(TX_set_int_param(model.ctx, TX_PARAM_CONCURRENT_EVALS, concurrent), 0);
        model.update();
        std::vector<double> x(16);
        for (int j = 0; j < 16; ++j) x[j] = 0.1 * j;
        ASSERT_EQ(model.derivatives(x), 0);
        for (int j = 0; j < 16; ++j) EXPECT_NEAR(model.ctx->objGrad[j], 2.0 * (j + 1) * x[j], 1e-7) << j;
        // One base point and two points for each of 16 variables make 33 calls, whether or not
        // they are serialised.
        EXPECT_EQ(model.host.calls, 1 + 2 * 16);
        // Asserted for the serialised run alone. With concurrent calls allowed, whether two really
        // overlap depends on how the threads are scheduled, so no figure could be required.
        if (concurrent == 0) {
            EXPECT_EQ(model.host.maxInside, 1);
        }
    }
}

// ---- TXR_set_findiff_relstepsizes ----

std::string gOlderPrinted;
int olderPuts(const char* text, void*) {
    gOlderPrinted += text;
    return 0;
}

TEST(OlderStepSetter, RefusalsLeaveTheContextUsable) {
    // With no context there is no puts callback to receive the message, so it is caught on the
    // standard error stream.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TXR_set_findiff_relstepsizes(nullptr, nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fatal: TXR_set_findiff_relstepsizes() passed NULL for tarvex context pointer.\n");

    // Before the older interface loaded a problem.
    TX_context* older = TXR_new();
    ASSERT_NE(older, nullptr);
    ASSERT_EQ(TXR_set_puts_callback(older, &olderPuts), 0);
    // Drops whatever was printed so far, so the comparison below sees the refusal's message and
    // nothing else.
    gOlderPrinted.clear();
    const double steps[] = {1e-3};
    EXPECT_EQ(TXR_set_findiff_relstepsizes(older, steps), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(gOlderPrinted,
              "ERROR: Cannot call TXR_set_findiff_relstepsizes before TXR_init_problem/TXR_mip_init_problem.\n");
    // The refusal is reported through the return value and the message; the context keeps neither
    // an error state nor a return code from it.
    EXPECT_EQ(older->errorState, 0);
    EXPECT_EQ(older->work.returnCode, 0);
    EXPECT_EQ(older->olderRelStepSizes, nullptr);
    EXPECT_EQ(TXR_free(&older), 0);

    // A value that is not finite: nothing stored, no error state.
    FdModel model;
    buildThreeVariables(model, TX_GRADOPT_FORWARD);
    TX_context* ctx = model.ctx;
    model.puts.take();
    // The first entry is valid and the second is not, so a setter that stored values as it checked
    // them would leave an array behind.
    const double bad[] = {1e-3, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
    EXPECT_EQ(TXR_set_findiff_relstepsizes(ctx, bad), TX_RC_BAD_PARAM);
    EXPECT_EQ(model.puts.take(),
              "ERROR: Parameter xRelStepSizes[1] corresponding to variable 1.\n       is undefined.\n");
    EXPECT_EQ(ctx->olderRelStepSizes, nullptr);
    EXPECT_EQ(ctx->errorState, 0);

    // Zeros are legal entries and are stored as given along with the real steps.
    const double good[] = {1e-3, 0.0, 2e-3, 0.0};
    ASSERT_EQ(TXR_set_findiff_relstepsizes(ctx, good), 0);
    ASSERT_NE(ctx->olderRelStepSizes, nullptr);
    EXPECT_EQ(std::vector<double>(ctx->olderRelStepSizes, ctx->olderRelStepSizes + 4),
              std::vector<double>(good, good + 4));
    // A null array is not an error: it removes the steps stored by the previous call.
    EXPECT_EQ(TXR_set_findiff_relstepsizes(ctx, nullptr), 0);
    EXPECT_EQ(ctx->olderRelStepSizes, nullptr);

    // Forces the error state by hand. In that state the setter refuses with a return code and
    // prints nothing, and the state is reset before the model is destroyed.
    ctx->errorState = 1;
    EXPECT_EQ(TXR_set_findiff_relstepsizes(ctx, good), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(model.puts.take(), "");
    ctx->errorState = 0;
}

// Called from the host's routine of a running solve.
TEST(OlderStepSetter, RefusedWhileSolving) {
    const hs::Problem& p = *hs::find("HS71");
    struct Probe {
        const hs::Problem* problem;
        // The value 1 marks that the setter has not been tried yet, so that it is called from the
        // first evaluation and not from every later one.
        int result = 1;
    };
    // Static because the routine is a lambda converted to a plain function pointer: it cannot
    // capture anything and can reach only objects with static storage.
    static Probe probe{&p};
    TX_eval_callback* routine = [](TX_context* c, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res,
                                   void*) {
        if (probe.result == 1) {
            const double steps[] = {1e-3, 1e-3, 1e-3, 1e-3};
            probe.result = TXR_set_findiff_relstepsizes(c, steps);
        }
        // The evaluation then goes on as usual, so the solve must still end with 0 and shows that
        // the refused call did not disturb it.
        return hs::evaluate(c, cb, rq, res, const_cast<hs::Problem*>(probe.problem));
    };
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(hs::load(ctx, p, routine), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(probe.result, TX_RC_CALL_NOT_ALLOWED);
    EXPECT_NE(puts.take().find("ERROR: Cannot call TXR_set_findiff_relstepsizes while solving.\n"),
              std::string::npos);
    EXPECT_EQ(ctx->errorState, 0);
    EXPECT_EQ(ctx->olderRelStepSizes, nullptr);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace

namespace {

// Residuals r0 = x0 - 1, r1 = 10 (x1 - x0^2): the residual Jacobian is
// differenced and the objective gradient is J'r.
int rosenbrockResiduals(TX_context*, TX_callback*, TX_eval_request* rq, TX_eval_result* res, void* params) {
    // Any request but residual values is an error, so the residual Jacobian cannot have come from
    // the host.
    if (rq->type != TX_EVALRSD) return TX_RC_CALLBACK_ERROR;
    ++*static_cast<int*>(params);
    const double* x = rq->x;
    res->rsdValues[0] = x[0] - 1.0;
    res->rsdValues[1] = 10.0 * (x[1] - x[0] * x[0]);
    return 0;
}

TEST(FiniteDifferences, LeastSquaresResidualJacobian) {
    for (int gradopt : {TX_GRADOPT_FORWARD, TX_GRADOPT_CENTRAL}) {
        SCOPED_TRACE(gradopt);
        TX_context* ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        int calls = 0;
        ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_rsds(ctx, 2, nullptr), 0);
        TX_callback* cb = nullptr;
        ASSERT_EQ(TX_add_lsq_eval_callback_all(ctx, &rosenbrockResiduals, &cb), 0);
        // Three nonzeros: r0 depends on x0, and r1 on both variables. The pair (r0, x1) is left
        // out because that derivative is always zero.
        const int rsds[] = {0, 1, 1};
        const int vars[] = {0, 0, 1};
        ASSERT_EQ(TX_set_cb_rsd_jac(ctx, cb, 3, rsds, vars, nullptr), 0);
        ASSERT_EQ(TX_set_cb_gradopt(ctx, cb, gradopt), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &calls), 0);
        ASSERT_EQ(TX_update(ctx), 0);
        ASSERT_TRUE(ctx->isLeastSquares);

        const double x[] = {-1.2, 1.0};
        double obj = 0.0;
        ASSERT_EQ(callbackForFC(ctx, x, nullptr, &obj, ctx->rsdValues, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        // The evaluation just made is not part of the differencing cost, so the counter starts
        // again here.
        calls = 0;
        ASSERT_EQ(evalFirstDerivs(ctx, x, nullptr, &obj, ctx->rsdValues, ctx->objGrad, ctx->rsdJacValues, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        // Two variables cost 1 + 2 = 3 calls forward and 1 + 2 * 2 = 5 central.
        EXPECT_EQ(calls, gradopt == TX_GRADOPT_FORWARD ? 3 : 5);
        const double tol = gradopt == TX_GRADOPT_FORWARD ? 1e-6 : 1e-9;
        // At (-1.2, 1) the residuals are -2.2 and -4.4 and the second row of J is (24, 10). J'r is
        // therefore (-2.2 - 105.6, -44) = (-107.8, -44).
        const double r[] = {x[0] - 1.0, 10.0 * (x[1] - x[0] * x[0])};
        const double J[2][2] = {{1.0, 0.0}, {-20.0 * x[0], 10.0}};
        for (int64_t k = 0; k < ctx->rsdJacCount; ++k)
            EXPECT_NEAR(ctx->rsdJacValues[k], J[ctx->rsdJacIndexRsds[k]][ctx->rsdJacIndexVars[k]], tol) << k;
        // Errors in J are multiplied by the residuals, whose sizes add up to 6.6, so the gradient
        // is allowed ten times the tolerance of a single entry.
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(ctx->objGrad[j], J[0][j] * r[0] + J[1][j] * r[1], 10 * tol) << j;
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace

namespace {

// Memory runs out at each allocation in turn while the columns run on four
// threads: every such pass ends with -503 through the recovery point of the
// call, never inside a worker, until a pass meets no failure.
TEST(FiniteDifferences, OutOfMemoryInAWorkerReachesTheRecoveryPoint) {
    FdModel model;
    buildThreeVariables(model, TX_GRADOPT_CENTRAL);
    model.host.record = false;
    ASSERT_EQ(TX_set_int_param(model.ctx, TX_PARAM_FINDIFF_NUMTHREADS, 4), 0);
    // Assembled before the failures start, so that the allocations made to fail belong to the
    // derivative pass.
    model.update();
    TX_context* ctx = model.ctx;
    const std::vector<double> x{1.5, -2.0, 0.5, 7.0};
    int rc = 0;
    long failures = 0;
    // Each round lets one more allocation succeed than the last. The limit of 200 keeps the loop
    // finite; reaching it leaves rc nonzero and the check after the loop fails.
    for (; failures < 200; ++failures) {
        memorySetFailAfter(failures);
        // runArmed sets the recovery point that a failed allocation returns to; its result is then
        // TX_RC_NO_MEMORY instead of the value of derivatives.
        rc = runArmed(ctx, false, [&] { return model.derivatives(x); });
        // Switched off at once, so that the checks and the next round's preparation are not hit by
        // a forced failure.
        memorySetFailAfter(-1);
        if (rc == 0) break;
        ASSERT_EQ(rc, TX_RC_NO_MEMORY) << failures;
    }
    EXPECT_EQ(rc, 0);
    // A central pass makes 1 + 2 * 3 = 7 host calls, so more than seven failing rounds are
    // required as a sign that the allocations made for those calls were reached.
    EXPECT_GT(failures, 7) << "the host calls' result arrays were among the failures";
    // The pass that succeeds follows many interrupted ones on the same context, so a correct -6
    // shows that they left nothing behind that spoils the result.
    EXPECT_NEAR(ctx->objGrad[0], 2 * x[0] * x[1], 1e-9);
}

}  // namespace
