// TX_solve and TX_update: the model checks, the assembled structures with the
// places every linear term, quadratic term and callback entry lands on, the
// lock phases and the hand-off. The drivers are replaced by recorders so that
// the solve call is seen on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cJSON.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "api/child_context.h"
#include "api/eval_invoke.h"
#include "api/linear_structure.h"
#include "api/solve.h"
#include "platform/mutex.h"
#include "structure_fixture.h"

namespace {

// ---- recording drivers ----

struct HandOff {
    // The two counters tell which entry a solve took; a refused model or a plain update must leave
    // both at 0.
    int calls = 0;
    int mipCalls = 0;
    // Taken from another thread while the driver runs; false means that the solve still holds the
    // context lock at that moment.
    bool lockFree = false;
    bool ownArrays = false;      // x, lambda and obj are the context's, the rest NULL
    bool sawDebugOptions = false;
    std::function<void(TX_context*)> act;  // runs inside the driver
    // Returned by either driver, so a test can let the solve end with a code of its choice and
    // follow that code out of TX_solve.
    int result = 0;
};
// The drivers are plain function pointers without a user argument of the test's own, so what they
// record has to live in a global; each test resets it before it solves.
HandOff g_handOff;

// Whether another thread can take the context lock now.
bool lockFreeElsewhere(TX_context* ctx) {
    // The launch policy forces a real second thread: a try from the calling thread would not show
    // whether others are shut out. The get() waits for the answer, and a lock that was taken is
    // released again at once.
    return std::async(std::launch::async, [ctx] {
               if (!ctx->lock->tryLock()) return false;
               ctx->lock->unlock();
               return true;
           })
        .get();
}

int record(TX_context* ctx, double* x, double* lambda, int evalStatus, double* obj, double* c, double* objGrad,
           double* jac, double* hess, double* hv, void* userParams) {
    // All observations are made before act runs, so whatever act changes in the context cannot
    // alter what was recorded about the hand-off.
    g_handOff.lockFree = lockFreeElsewhere(ctx);
    // The solve hands over the context's own arrays for the point, the multipliers and the
    // objective value; the evaluation arrays stay null because the callbacks deliver those values.
    g_handOff.ownArrays = x == ctx->app_x && lambda == ctx->initLambda && evalStatus == 0 && obj == &ctx->objValue &&
                          !c && !objGrad && !jac && !hess && !hv && !userParams;
    g_handOff.sawDebugOptions = ctx->debugOptions != nullptr;
    if (g_handOff.act) g_handOff.act(ctx);
    return g_handOff.result;
}
int recordContinuous(TX_context* ctx, double* x, double* l, int s, double* o, double* c, double* g, double* j,
                     double* h, double* hv) {
    // The continuous entry has no user parameter, so null is passed on to keep the common
    // ownArrays check valid for both entries.
    ++g_handOff.calls;
    return record(ctx, x, l, s, o, c, g, j, h, hv, nullptr);
}
int recordMip(TX_context* ctx, double* x, double* l, int s, double* o, double* c, double* g, double* j, double* h,
              double* hv, void* u) {
    ++g_handOff.mipCalls;
    return record(ctx, x, l, s, o, c, g, j, h, hv, u);
}

// ---- host routines ----

int evalNothing(TX_context*, TX_callback*, TX_eval_request*, TX_eval_result*, void*) { return 0; }
// Jacobian entry k gets 10 (k + 1).
int gradTens(TX_context* ctx, TX_callback* cb, TX_eval_request*, TX_eval_result* result, void*) {
    int64_t nnz = 0;
    // The entry count is asked of the callback itself, so one routine serves patterns of any
    // length. The values follow the order in which the pattern was given, not the assembled order,
    // which makes a misplaced entry visible.
    TX_get_cb_jacobian_nnz(ctx, cb, &nnz);
    for (int64_t k = 0; k < nnz; ++k) result->jacValues[k] = 10.0 * static_cast<double>(k + 1);
    return 0;
}
// Hessian entry k gets k + 1.
int hessCount(TX_context* ctx, TX_callback* cb, TX_eval_request*, TX_eval_result* result, void*) {
    int64_t nnz = 0;
    TX_get_cb_hessian_nnz(ctx, cb, &nnz);
    // The multipliers are ignored, so these values come out the same even when a test passes
    // all-zero multipliers.
    for (int64_t k = 0; k < nnz; ++k) result->hessValues[k] = static_cast<double>(k + 1);
    return 0;
}
int rsdJacTens(TX_context* ctx, TX_callback* cb, TX_eval_request*, TX_eval_result* result, void*) {
    int64_t nnz = 0;
    // Works as the Jacobian routine above, but on the residual pattern: entry 0 gets 10, entry 1
    // gets 20.
    TX_get_cb_rsd_jacobian_nnz(ctx, cb, &nnz);
    for (int64_t k = 0; k < nnz; ++k) result->rsdJac[k] = 10.0 * static_cast<double>(k + 1);
    return 0;
}

using Entry = std::tuple<int, int, int>;  // row, column, source

struct Solve : StructureFixture {
    void SetUp() override {
        StructureFixture::SetUp();
        // Clears the counts and the act of the test before, which would otherwise run inside this
        // test's driver with captured references that no longer exist.
        g_handOff = HandOff{};
        setSolveDrivers(&recordContinuous, &recordMip);
    }
    void TearDown() override {
        // Null pointers put the built-in drivers back, so that later tests do not end in the
        // recorders.
        setSolveDrivers(nullptr, nullptr);
        StructureFixture::TearDown();
    }

    // A callback on the given constraints (and the objective) with a Jacobian
    // pattern and gradient routine.
    TX_callback* callback(std::vector<int> cons, bool objective, std::vector<std::pair<int, int>> jac,
                          TX_eval_callback* grad = &gradTens) {
        TX_callback* cb = nullptr;
        EXPECT_EQ(TX_add_eval_callback(ctx, objective, static_cast<int>(cons.size()), cons.data(), &evalNothing, &cb),
                  0);
        std::vector<int> jc, jv;
        // The pairs are split into the two parallel index arrays the call expects; their order is
        // kept, because the tests check places by entry number.
        for (auto [c, v] : jac) {
            jc.push_back(c);
            jv.push_back(v);
        }
        // With an objective the gradient pattern is passed as -1 with no index array, otherwise as
        // 0; the Jacobian pattern is listed either way, possibly with no entries.
        EXPECT_EQ(TX_set_cb_grad(ctx, cb, objective ? -1 : 0, nullptr, static_cast<int64_t>(jac.size()), jc.data(),
                                 jv.data(), grad),
                  0);
        return cb;
    }
    void bounds(int con, double lo, double up) {
        // ASSERT_EQ returns from this helper only, not from the test that called it, which goes on
        // after a failed bound.
        ASSERT_EQ(TX_set_con_lobnd(ctx, con, lo), 0);
        ASSERT_EQ(TX_set_con_upbnd(ctx, con, up), 0);
    }

    std::vector<Entry> jacobian() {
        std::vector<Entry> out;
        // In the expected lists source 1 marks an entry from linear terms alone, and 3 one that a
        // callback writes, whether or not other terms share it.
        for (int64_t p = 0; p < ctx->app_nnzJ; ++p)
            out.emplace_back(ctx->jacIndexCons[p], ctx->jacIndexVars[p], ctx->jacSources[p]);
        return out;
    }
    std::vector<double> jacValues() { return {ctx->jacValues, ctx->jacValues + ctx->app_nnzJ}; }
    std::vector<int64_t> jacPositions(const TX_callback* cb) {
        std::vector<int64_t> p;
        // The place is asked for through the function because the stored map is dropped when a
        // callback's entries already lie in assembled order; reading the array directly would then
        // meet a null pointer.
        for (int64_t k = 0; k < cb->nnzJ; ++k) p.push_back(jacAssembledPlace(cb, k));
        return p;
    }
    std::vector<double> hessValues() { return {ctx->hessValues, ctx->hessValues + ctx->app_nnzH}; }
    // (constraint, variable, coefficient, position) of the linear section.
    std::vector<std::tuple<int, int, double, int64_t>> linearTerms() {
        std::vector<std::tuple<int, int, double, int64_t>> out;
        const LinearTermView t = linearConTerms(model()->linear);
        for (int64_t i = 0; i < t.count; ++i) out.emplace_back(t.items[i], t.vars[i], t.coefs[i], t.positions[i]);
        return out;
    }
    // Adds each structure's gradient answers into zeroed Jacobian values.
    std::vector<double> evaluateJacobian() {
        // Both evaluations add to what they find, so the values must start at zero. The linear
        // structure puts its coefficients in first, then the callbacks add theirs. Quadratic terms
        // are not evaluated here, so an entry they alone own stays 0.
        std::vector<double> values(static_cast<size_t>(ctx->app_nnzJ), 0.0);
        std::vector<double> grad(static_cast<size_t>(ctx->app_n), 0.0);
        linearStructEvalGA(model()->linear, ctx->app_x, grad.data(), values.data());
        EXPECT_EQ(invokeGradCallbacks(ctx, model(), ctx->app_x, grad.data(), values.data()), 0);
        return values;
    }
};

// ---- model checks ----

// ||x_0|| on constraint con.
int addNorm(TX_context* ctx, int con) {
    const int coords[] = {0};
    const int vars[] = {0};
    const double coefs[] = {1.0};
    return TX_add_con_L2norm(ctx, con, 1, 1, coords, vars, coefs, nullptr);
}

TEST(SolveChecks, RefusedModelsGiveTheirCodeAndMessage) {
    // This is a plain test without the fixture, so the recorders are installed by hand and have to
    // be taken out again at the end.
    setSolveDrivers(&recordContinuous, &recordMip);
    struct Case {
        const char* name;
        std::function<void(TX_context*)> build;
        int code;
        std::string printed;
        // Whether the refusal is lasting: in the error state later solves are refused too, while
        // crossed bounds leave the context usable.
        bool errorState;
    };
    const auto vars = [](TX_context* c, int n) { ASSERT_EQ(TX_add_vars(c, n, nullptr), 0); };
    const Case cases[] = {
        {"no variables", [](TX_context*) {}, TX_RC_CALL_NOT_ALLOWED,
         "ERROR: TX_add_var*() must be called before TX_solve().\n", true},
        {"zero variables", [&](TX_context* c) { vars(c, 0); }, TX_RC_CALL_NOT_ALLOWED,
         "ERROR: Specify at least 1 variable before calling TX_solve.\n", true},
        {"residuals and constraints",
         [&](TX_context* c) {
             vars(c, 1);
             ASSERT_EQ(TX_add_cons(c, 1, nullptr), 0);
             ASSERT_EQ(TX_add_rsds(c, 1, nullptr), 0);
         },
         TX_RC_BAD_CON_DATA,
         "ERROR: Both residuals and constraints have been added to the model.\n"
         "       The current version of Tarvex does not support this.\n",
         true},
        {"residuals and an objective",
         [&](TX_context* c) {
             vars(c, 1);
             ASSERT_EQ(TX_add_rsds(c, 1, nullptr), 0);
             ASSERT_EQ(TX_add_obj_linear_term(c, 0, 1.0), 0);
         },
         TX_RC_BAD_OBJ_DATA,
         "ERROR: Both residuals and an objective function have been added to the model.\n"
         "       The current version of Tarvex does not support this.\n",
         true},
        {"user gradients without a routine",
         [&](TX_context* c) {
             vars(c, 1);
             TX_callback* cb = nullptr;
             ASSERT_EQ(TX_add_eval_callback(c, 1, 0, nullptr, &evalNothing, &cb), 0);
             ASSERT_EQ(TX_set_cb_gradopt(c, cb, TX_GRADOPT_USER_CENTRAL), 0);
         },
         TX_RC_BAD_PARAM, "ERROR: A callback was added with gradopt=5, but user routine gradCallback is undefined.\n",
         true},
        {"an L2 norm constraint with a finite lower bound",
         [&](TX_context* c) {
             vars(c, 1);
             ASSERT_EQ(TX_add_cons(c, 1, nullptr), 0);
             ASSERT_EQ(addNorm(c, 0), 0);
             // A finite lower bound is enough for the refusal, even though the upper bound set
             // next is finite as required.
             ASSERT_EQ(TX_set_con_lobnd(c, 0, 0.0), 0);
             ASSERT_EQ(TX_set_con_upbnd(c, 0, 1.0), 0);
         },
         TX_RC_BAD_CON_DATA,
         "ERROR: Currently L2 norm structure may only be added to one-sided\n"
         "       inequality constraints with a finite upper bound.\n",
         true},
        {"an L2 norm constraint with quadratic terms",
         [&](TX_context* c) {
             vars(c, 1);
             ASSERT_EQ(TX_add_cons(c, 1, nullptr), 0);
             ASSERT_EQ(addNorm(c, 0), 0);
             ASSERT_EQ(TX_add_con_quadratic_term(c, 0, 0, 0, 1.0), 0);
             // The name given here appears in the message in place of the default c[0] form that
             // the bound cases show.
             ASSERT_EQ(TX_set_con_name(c, 0, "cone"), 0);
         },
         TX_RC_BAD_CON_DATA,
         "ERROR: Constraint cone has L2 norm structure, but also has\n"
         "       quadratic structure or is involved in a callback. Only additional\n"
         "       linear structure is allowed in constraints with L2 norm structure.\n",
         true},
        {"crossed variable bounds",
         [&](TX_context* c) {
             vars(c, 1);
             // Written straight into the context's arrays, the crossed pair is first judged by the
             // solve itself.
             c->app_xLoBnds[0] = 3.0;
             c->app_xUpBnds[0] = 1.0;
         },
         TX_RC_INFEAS_VAR_BOUNDS,
         "ERROR: Infeasible variable bound specified.\n       Variable: x[0]\n"
         "       upper bound =     1.00000000000000e+00 is less than\n"
         "       lower bound =     3.00000000000000e+00\n",
         false},
        {"crossed constraint bounds",
         [&](TX_context* c) {
             vars(c, 1);
             ASSERT_EQ(TX_add_cons(c, 1, nullptr), 0);
             // Without this term the constraint would count as constant and be judged by another
             // check with another message, though with the same code.
             ASSERT_EQ(TX_add_con_linear_term(c, 0, 0, 1.0), 0);
             c->app_cLoBnds[0] = 2.0;
             c->app_cUpBnds[0] = 1.0;
         },
         TX_RC_INFEAS_CON_BOUNDS,
         "ERROR: Infeasible constraint bound specified.\n       Constraint: c[0]\n"
         "       upper bound =     1.00000000000000e+00 is less than\n"
         "       lower bound =     2.00000000000000e+00\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StructureModel host;
        host.open();
        g_handOff = HandOff{};
        c.build(host.ctx);
        // Drops whatever building the model printed, so that the comparison below sees the solve's
        // message alone.
        host.puts.take();
        EXPECT_EQ(TX_solve(host.ctx), c.code);
        EXPECT_EQ(host.puts.take(), c.printed);
        EXPECT_EQ(host.ctx->errorState, c.errorState ? 1 : 0);
        EXPECT_EQ(host.ctx->work.statusWord, kStatusFinished);
        // The code is kept in the context as well as returned, and the status word reads finished
        // even though no driver ran.
        EXPECT_EQ(host.ctx->work.returnCode, c.code);
        EXPECT_EQ(g_handOff.calls, 0);
        if (c.errorState) {
            // The second call gives the general refusal instead of the first code, and prints
            // nothing since the reason was already given.
            EXPECT_EQ(TX_solve(host.ctx), TX_RC_CALL_NOT_ALLOWED);
            EXPECT_EQ(host.puts.take(), "") << "the error state refuses silently";
        }
        host.close();
    }
    setSolveDrivers(nullptr, nullptr);
}

TEST_F(Solve, AnL2NormConstraintBoundedAboveWithLinearTermsIsAccepted) {
    build(2, 1);
    // Linear terms are the only structure allowed beside a norm, and they may use a different
    // variable: here x_1 next to the norm of x_0.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 1, 1.0), 0);
    ASSERT_EQ(addNorm(ctx, 0), 0);
    // Only the upper bound is set, which leaves the constraint one-sided as the norm requires.
    ASSERT_EQ(TX_set_con_upbnd(ctx, 0, 1.0), 0);
    EXPECT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(ctx->conType[0], 3);
}

TEST_F(Solve, ConstantConstraintsAreIgnoredOrRejectedWithoutTheErrorState) {
    build(1, 2);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    // Constraint 1 has no terms, so its value is the constant 0. That lies within [-1, 1], and the
    // solve only warns and goes on.
    bounds(1, -1.0, 1.0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(puts.take(), "WARNING: 1 constraint is constant or undefined and will be ignored.\n");
    EXPECT_EQ(ctx->conType[1], 1) << "an empty linear constraint now";
    EXPECT_EQ(g_handOff.calls, 1);

    StructureModel other;
    other.open();
    ASSERT_EQ(TX_add_vars(other.ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_cons(other.ctx, 3, nullptr), 0);
    // The lower bounds become -1, -1 and 1. The constants 0.5 and 0 satisfy the first two, but
    // constraint 2 has the constant 0 below its bound 1 and stops the solve.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(TX_set_con_lobnd(other.ctx, i, i == 2 ? 1.0 : -1.0), 0);
    ASSERT_EQ(TX_set_con_upbnd(other.ctx, 2, 2.0), 0);
    other.ctx->conConstants[0] = 0.5;
    EXPECT_EQ(TX_solve(other.ctx), TX_RC_INFEAS_CON_BOUNDS);
    EXPECT_EQ(other.puts.take(),
              "ERROR: Constraint c[2] is constant and\n"
              "       violates the constraint lower bound =     1.00000000000000e+00\n");
    EXPECT_EQ(other.ctx->errorState, 0);
    EXPECT_EQ(other.ctx->work.statusWord, kStatusFinished);
    // The count is still the one from the first model; the refused solve added nothing to it.
    EXPECT_EQ(g_handOff.calls, 1) << "no hand-off";

    // Within the tolerance the constant counts as feasible. The constraints
    // before it became empty linear ones in the failed solve already.
    ASSERT_EQ(TX_set_con_lobnd(other.ctx, 2, 1e-7), 0);
    // The value 0 misses the bound by 1e-7 only. The warning then counts one constraint, not
    // three, because the other two already have their type.
    EXPECT_EQ(TX_solve(other.ctx), 0);
    EXPECT_EQ(other.puts.take(), "WARNING: 1 constraint is constant or undefined and will be ignored.\n");
    EXPECT_EQ(std::vector<int32_t>(other.ctx->conType, other.ctx->conType + 3), (std::vector<int32_t>{1, 1, 1}));
    other.close();
}

// ---- the assembly ----

TEST_F(Solve, LinearAndCallbackEntriesOnOnePairShareOneMergedEntry) {
    build(3, 2);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 1, 3.0), 0);
    // Given out of order and with (1, 2) twice on purpose. Sorted by row and column, the merged
    // entries are (0,0), (0,1), (1,0), (1,2), so the four callback entries land at 3, 1, 0 and 3.
    TX_callback* cb = callback({0, 1}, false, {{1, 2}, {0, 1}, {0, 0}, {1, 2}});
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 5.0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 0, 2.0), 0);  // the same pair again
    ASSERT_EQ(TX_update(ctx), 0);

    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 3}, {0, 1, 3}, {1, 0, 1}, {1, 2, 3}}));
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{3, 1, 0, 3})) << "a repeated callback pair shares its place";
    EXPECT_EQ(linearTerms(), (std::vector<std::tuple<int, int, double, int64_t>>{
                                 {0, 1, 3.0, 1}, {1, 0, 5.0, 2}, {1, 0, 2.0, 2}}));
    // There is one start more than there are rows: row 0 holds places 0 and 1, row 1 places 2 and
    // 3, and the last number is the total.
    EXPECT_EQ(std::vector<int64_t>(ctx->jacRowStarts, ctx->jacRowStarts + 3), (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(std::vector<int32_t>(ctx->conJacCounts, ctx->conJacCounts + 2), (std::vector<int32_t>{2, 2}));
    // The update leaves the constant entries in place, callback entries 0.
    EXPECT_EQ(jacValues(), (std::vector<double>{0.0, 3.0, 7.0, 0.0}));
    // Place 0 gets the third callback entry, 30. Place 1 gets 3 + 20 = 23, and place 2 the two
    // linear terms 5 + 2 = 7. Place 3 gets the first and fourth callback entries, 10 + 40 = 50.
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{30.0, 23.0, 7.0, 50.0}));
    EXPECT_EQ(ctx->solved, -1);
    EXPECT_EQ(g_handOff.calls, 0) << "an update runs no algorithm";
}

TEST_F(Solve, AJacobianOfOneEntryAssemblesAndEvaluates) {
    // The smallest possible structure: a single entry, once from a callback and, in the second
    // model, once from a linear term.
    build(1, 1);
    TX_callback* cb = callback({0}, false, {{0, 0}});
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 3}}));
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{0}));
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{10.0}));

    StructureModel linear;
    linear.open();
    ASSERT_EQ(TX_add_vars(linear.ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_cons(linear.ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_con_linear_term(linear.ctx, 0, 0, 4.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(linear.ctx, 0, 0, 1.5), 0);
    ASSERT_EQ(TX_update(linear.ctx), 0);
    EXPECT_EQ(linear.ctx->app_nnzJ, 1);
    EXPECT_EQ(linear.ctx->jacValues[0], 4.0);
    EXPECT_EQ(linear.ctx->app_nnzH, 1);
    EXPECT_EQ(linear.ctx->modelInstance->hessPositions[0], 0);
    // Variable 0 enters the objective through the square alone, so its gradient entry is marked as
    // coming from the quadratic store.
    EXPECT_EQ(linear.ctx->modelInstance->objGradSources[0], kSourceQuadratic);
    linear.close();
}

TEST_F(Solve, QuadraticTermsOnOnePairAreSummedInTheExactMode) {
    build(3, 1);
    TX_callback* cb = callback({}, true, {});
    // The pairs are given as (1, 0) and (2, 1), below the diagonal; the assembled Hessian lists
    // them as (0, 1) and (1, 2), above it.
    const int v1[] = {1, 2};
    const int v2[] = {0, 1};
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, v1, v2, &hessCount), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 0, 1, 2.0), 0);
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 0, 2, 2, 1.0), 0);
    // The order of the two variables does not matter for a product, so 2 x_0 x_1 and 3 x_1 x_0
    // merge into one term with the value 5.
    ASSERT_EQ(TX_add_obj_quadratic_term(ctx, 1, 0, 3.0), 0);  // same pair as the first
    ASSERT_EQ(TX_update(ctx), 0);

    EXPECT_EQ(ctx->effectiveHessopt, TX_HESSOPT_EXACT);
    ASSERT_EQ(ctx->app_nnzH, 3);
    EXPECT_EQ(std::vector<int32_t>(ctx->hessIndexRows, ctx->hessIndexRows + 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(ctx->hessIndexCols, ctx->hessIndexCols + 3), (std::vector<int32_t>{1, 2, 2}));
    EXPECT_EQ(hessAssembledPlace(cb, 0), 0);
    EXPECT_EQ(hessAssembledPlace(cb, 1), 1);
    const QuadraticStructure* q = quad();
    // Three terms were added and two remain: the merged objective term first, then the term of
    // constraint 0 on x_2 squared.
    EXPECT_EQ(q->termCount, 2);
    EXPECT_EQ(q->objTermCount, 1);
    EXPECT_EQ(model()->hessValues[0], 5.0);
    EXPECT_EQ(model()->hessPositions[0], 0);
    EXPECT_EQ(model()->hessOwners[1], 0);
    EXPECT_EQ(model()->hessPositions[1], 2);

    // The quadratic store and the callback add at the shared places.
    std::vector<double> h(3, 0.0);
    // One constraint and three variables make four multipliers, the constraint's first; the
    // objective's own weight is passed separately as one.
    const double lambda[4] = {2.0, 0.0, 0.0, 0.0};
    const double one = 1.0;
    quadStructEvalH(model()->quadratic, TX_EVALH, ctx->app_x, lambda, &one, nullptr, h.data(), nullptr);
    ASSERT_EQ(invokeHessCallbacks(ctx, model(), TX_EVALH, ctx->app_x, lambda, &one, nullptr, h.data(), nullptr), 0);
    // Place 0 holds 5 from the merged term plus 1 from the callback, 6 in all. Place 1 holds the
    // callback's 2. Place 2 holds the second derivative of x_2 squared, 2, times the multiplier 2,
    // which is 4.
    EXPECT_EQ(h, (std::vector<double>{6.0, 2.0, 4.0}));

    StructureModel qn;
    qn.open();
    ASSERT_EQ(TX_add_vars(qn.ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_set_int_param(qn.ctx, TX_PARAM_HESSOPT, TX_HESSOPT_BFGS), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(qn.ctx, 0, 1, 2.0), 0);
    ASSERT_EQ(TX_add_obj_quadratic_term(qn.ctx, 0, 1, 3.0), 0);
    ASSERT_EQ(TX_update(qn.ctx), 0);
    // A quasi-Newton mode needs no exact Hessian entries, so none are assembled and both terms on
    // the pair stay separate in the store.
    EXPECT_EQ(qn.ctx->app_nnzH, 0);
    EXPECT_EQ(qn.ctx->modelInstance->quadratic->termCount, 2) << "quasi-Newton modes merge nothing";
    qn.close();
}

TEST_F(Solve, AnUpdateKeepsTheModelAssembledAndClosesItToNewStructure) {
    build(2, 1);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 2.0), 0);
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 1, 0.5), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(ctx->solved, -1);
    // The flag that made this call stop short of a driver must not linger, or the next TX_solve
    // would run no algorithm either.
    EXPECT_EQ(ctx->updateOnly, 0);
    EXPECT_EQ(ctx->objGrad[0], 0.0);
    // The two linear terms on variable 1 are summed, 2 + 0.5 = 2.5, and count as a single entry of
    // the objective gradient.
    EXPECT_EQ(ctx->objGrad[1], 2.5);
    EXPECT_EQ(model()->objGradCount, 1);
    EXPECT_EQ(ctx->solvedN, 2);
    EXPECT_EQ(ctx->solvedNnzJ, 1);
    puts.take();

    // An update closes the model to new quadratic terms in the same way as a solve does, which is
    // why the message speaks of a solve although no driver ran.
    EXPECT_EQ(TX_add_obj_quadratic_term(ctx, 0, 0, 1.0), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(),
              "ERROR: TX_add_obj_quadratic_struct() cannot be called to modify the existing problem\n"
              "       after a solve.\n");
}

TEST_F(Solve, ChangedLinearTermsRebuildTheJacobianAroundTheCallbackEntries) {
    build(3, 2);
    const int cons[] = {0, 0};
    const int vars[] = {0, 1};
    const double coefs[] = {1.0, 2.0};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 2, cons, vars, coefs), 0);
    // The square of x_2 depends on x_2 alone and so brings one Jacobian entry, (1, 2), which the
    // callback added next also lists.
    ASSERT_EQ(TX_add_con_quadratic_term(ctx, 1, 2, 2, 1.0), 0);
    TX_callback* cb = callback({1}, false, {{1, 0}, {1, 2}});
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 1}, {0, 1, 1}, {1, 0, 3}, {1, 2, 3}}));

    // Row 0 loses one entry and gains another while row 1 gains one in its middle, so the
    // callback's two entries have to move apart.
    ASSERT_EQ(TX_del_con_linear_term(ctx, 0, 0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 2, 7.0), 0);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 4.0), 0);
    // After the edit solved reads 1 instead of -1: the structures exist but no longer match the
    // model, so the next update rebuilds them.
    EXPECT_EQ(ctx->solved, 1);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 1, 1}, {0, 2, 1}, {1, 0, 3}, {1, 1, 1}, {1, 2, 3}}));
    // Row 0 still has two entries, so (1, 0) stays at place 2; the new linear entry (1, 1) takes
    // place 3 and pushes (1, 2) on to 4.
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{2, 4}));
    // The linear coefficients 2, 7 and 4 go to places 0, 1 and 3, the callback's 10 and 20 to
    // places 2 and 4. The quadratic share of place 4 is not part of this evaluation.
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{2.0, 7.0, 10.0, 4.0, 20.0}));
    EXPECT_EQ(quad()->jacEntryCount, 1);
    EXPECT_EQ(model()->jacPositions[quad()->jacEntryBegin], 4) << "the quadratic entry (1, 2)";

    // An unchanged model rebuilds the same structure.
    ASSERT_EQ(TX_del_obj_linear_term(ctx, 0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(ctx->app_nnzJ, 5);
    EXPECT_EQ(model()->jacEntryCount, 4);
}

// A structure whose entries are the assembled Jacobian in order (every
// callback-only sparse model) keeps no place map; an edit that moves its
// entries gives it one back, and undoing the edit drops it again.
TEST_F(Solve, AStructureInAssembledOrderKeepsNoPlaceMapAcrossEdits) {
    build(3, 2);
    // The pairs are already sorted by row and then column, and no other term adds entries, so
    // entry k lies at place k and a map would hold nothing but 0, 1, 2.
    TX_callback* cb = callback({0, 1}, false, {{0, 0}, {0, 2}, {1, 1}});
    const int v1[] = {0, 1};
    const int v2[] = {0, 2};
    ASSERT_EQ(TX_set_cb_hess(ctx, cb, 2, v1, v2, &hessCount), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    const auto implicit = [&](const char* when) {
        EXPECT_EQ(cb->jacPosIdentity, 1) << when;
        EXPECT_EQ(cb->jacAssembledPos, nullptr) << when;
        EXPECT_EQ(cb->jacListPos, nullptr) << when << ": no list places are kept between assemblies";
    };
    implicit("first assembly");
    EXPECT_EQ(cb->hessPosIdentity, 1);
    EXPECT_EQ(cb->hessListPos, nullptr);
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{10.0, 20.0, 30.0}));
    std::vector<double> h(2, 0.0);
    // All multipliers are zero, two for constraints and three for variables; the Hessian routine
    // ignores them and still answers 1 and 2.
    const double lambda[5] = {};
    const double one = 1.0;
    ASSERT_EQ(invokeHessCallbacks(ctx, model(), TX_EVALH, ctx->app_x, lambda, &one, nullptr, h.data(), nullptr), 0);
    EXPECT_EQ(h, (std::vector<double>{1.0, 2.0}));

    // The linear entry (0, 1) falls between the callback's first two entries: the places 0, 1, 2
    // become 0, 2, 3, and a stored map is needed again.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 1, 4.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 3}, {0, 1, 1}, {0, 2, 3}, {1, 1, 3}}));
    EXPECT_EQ(cb->jacPosIdentity, 0);
    EXPECT_EQ(jacPositions(cb), (std::vector<int64_t>{0, 2, 3}));
    EXPECT_EQ(cb->jacListPos, nullptr);
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{10.0, 4.0, 20.0, 30.0}));

    ASSERT_EQ(TX_del_con_linear_term(ctx, 0, 1), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    implicit("after the edit is undone");
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 3}, {0, 2, 3}, {1, 1, 3}}));
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{10.0, 20.0, 30.0}));

    // A child going on from these structures adds at the same places.
    TX_context* child = newChildContext(ctx, nullptr, nullptr, nullptr, kRoleMipSubsolve);
    ASSERT_NE(child, nullptr);
    // The child takes over the assembled structures instead of assembling its own, so its callback
    // places must hold without a map just as the parent's do.
    ASSERT_EQ(copyProblemToChild(ctx, child, 0, 0), 0);
    std::vector<double> values(3, 0.0), grad(3, 0.0);
    EXPECT_EQ(invokeGradCallbacks(child, child->modelInstance, ctx->app_x, grad.data(), values.data()), 0);
    EXPECT_EQ(values, (std::vector<double>{10.0, 20.0, 30.0}));
    // The child is released before the fixture tears down the parent it was made from.
    EXPECT_EQ(TX_free(&child), 0);
}

TEST_F(Solve, AFailureAfterTheAssemblyLeavesTheListsForTheNextSolve) {
    // The reference: the same model solved at once.
    auto shape = [](TX_context* c, double lo) {
        ASSERT_EQ(TX_add_vars(c, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(c, 3, nullptr), 0);
        ASSERT_EQ(TX_add_con_linear_term(c, 0, 1, 2.0), 0);
        ASSERT_EQ(TX_add_con_quadratic_term(c, 1, 0, 2, 1.0), 0);
        TX_callback* cb = nullptr;
        const int con = 0;
        ASSERT_EQ(TX_add_eval_callback(c, 0, 1, &con, &evalNothing, &cb), 0);
        // The pairs are listed as (0, 2) before (0, 1), against the assembled order, so a wrong
        // place after the failed solve would show up in the values.
        const int jc[] = {0, 0};
        const int jv[] = {2, 1};
        ASSERT_EQ(TX_set_cb_grad(c, cb, 0, nullptr, 2, jc, jv, &gradTens), 0);
        // The empty constraint has the value 0: a lower bound of -1 lets the model through, one of
        // 1 makes the solve fail after its structures were gathered.
        ASSERT_EQ(TX_set_con_lobnd(c, 2, lo), 0);  // constraint 2 stays empty
    };
    StructureModel reference;
    reference.open();
    shape(reference.ctx, -1.0);
    ASSERT_EQ(TX_update(reference.ctx), 0);

    shape(ctx, 1.0);
    EXPECT_EQ(TX_solve(ctx), TX_RC_INFEAS_CON_BOUNDS);
    // Taken after the failed solve, whose gathered entries remain; gathering them again in the
    // next solve would raise this count.
    const int64_t listCount = model()->jacEntryCount;
    ASSERT_EQ(TX_set_con_lobnd(ctx, 2, -1.0), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(model()->jacEntryCount, listCount) << "nothing gathered twice";
    // The product x_0 x_2 depends on two variables, so it brings the two Jacobian entries (1, 0)
    // and (1, 2).
    EXPECT_EQ(quad()->jacEntryCount, 2);
    const auto entries = [](TX_context* c) {
        std::vector<Entry> out;
        for (int64_t p = 0; p < c->app_nnzJ; ++p) out.emplace_back(c->jacIndexCons[p], c->jacIndexVars[p], c->jacSources[p]);
        return out;
    };
    EXPECT_EQ(entries(ctx), entries(reference.ctx));
    EXPECT_EQ(jacPositions(model()->callbacks[0]), jacPositions(reference.ctx->modelInstance->callbacks[0]));
    // Place 0 is (0, 1) with the linear 2 plus the callback's second answer 20; place 1 is (0, 2)
    // with its first answer 10. The last two belong to the quadratic term, which is not evaluated
    // here.
    EXPECT_EQ(evaluateJacobian(), (std::vector<double>{22.0, 10.0, 0.0, 0.0}));
    reference.close();

    // A pending constant is applied once, even when the solve that applied it failed.
    ASSERT_EQ(TX_add_con_constant(ctx, 0, 2.0), 0);
    // Crossed bounds make this solve fail after the constant has been taken in; they are put right
    // again before the next one.
    ctx->app_xLoBnds[0] = 1.0;
    ctx->app_xUpBnds[0] = 0.0;
    EXPECT_EQ(TX_solve(ctx), TX_RC_INFEAS_VAR_BOUNDS);
    ctx->app_xUpBnds[0] = 1.0;
    EXPECT_EQ(TX_solve(ctx), 0);
    // Applied a second time, the constant would read 4.
    EXPECT_EQ(ctx->conConstants[0], 2.0);
}

TEST_F(Solve, VariablesAndConstraintsAddedAfterASolveResizeTheStructures) {
    build(1, 1);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    // The additions come after an assembly, so arrays sized for one variable and one constraint
    // have to grow with them.
    ASSERT_EQ(TX_add_vars(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    // Constraint 1 has no entries yet: its start and its end are both 1.
    EXPECT_EQ(std::vector<int64_t>(ctx->jacRowStarts, ctx->jacRowStarts + 3), (std::vector<int64_t>{0, 1, 1}));
    EXPECT_EQ(std::vector<uint8_t>(model()->objGradSources, model()->objGradSources + 2),
              (std::vector<uint8_t>{0, 0}));
    ASSERT_EQ(TX_add_con_linear_term(ctx, 1, 1, 3.0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{0, 0, 1}, {1, 1, 1}}));
    // With the entry (1, 1) in place, row 1 now covers place 1 and the total rises to 2.
    EXPECT_EQ(std::vector<int64_t>(ctx->jacRowStarts, ctx->jacRowStarts + 3), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(jacValues(), (std::vector<double>{1.0, 3.0}));
}

TEST_F(Solve, LeastSquaresModelsMergeTheResidualJacobianOnce) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_rsds(ctx, 2, nullptr), 0);
    const int rsds[] = {0, 1};
    const int vars[] = {0, 1};
    const double coefs[] = {2.0, 3.0};
    ASSERT_EQ(TX_add_rsd_linear_struct(ctx, 2, rsds, vars, coefs), 0);
    TX_callback* cb = nullptr;
    const int one = 1;
    ASSERT_EQ(TX_add_lsq_eval_callback(ctx, 1, &one, &evalNothing, &cb), 0);
    // The callback lists (1, 1) before (1, 0) and shares (1, 1) with the linear term 3. The merged
    // order is (0, 0), (1, 0), (1, 1), so its entries go to places 2 and 1.
    const int jr[] = {1, 1};
    const int jv[] = {1, 0};
    ASSERT_EQ(TX_set_cb_rsd_jac(ctx, cb, 2, jr, jv, &rsdJacTens), 0);
    ASSERT_EQ(TX_update(ctx), 0);

    EXPECT_EQ(ctx->isLeastSquares, 1);
    EXPECT_EQ(ctx->effectiveHessopt, 7);
    EXPECT_EQ(ctx->objectiveType, 0);
    ASSERT_EQ(ctx->rsdJacCount, 3);
    EXPECT_EQ(std::vector<int64_t>(ctx->rsdJacIndexRsds, ctx->rsdJacIndexRsds + 3), (std::vector<int64_t>{0, 1, 1}));
    EXPECT_EQ(std::vector<int64_t>(ctx->rsdJacIndexVars, ctx->rsdJacIndexVars + 3), (std::vector<int64_t>{0, 0, 1}));
    EXPECT_EQ(std::vector<int64_t>(cb->rsdJacListPos, cb->rsdJacListPos + 2), (std::vector<int64_t>{2, 1}));
    // The linear coefficients stand ready at their places, while the entry that only the callback
    // fills starts at 0.
    EXPECT_EQ(std::vector<double>(ctx->rsdJacValues, ctx->rsdJacValues + 3), (std::vector<double>{2.0, 0.0, 3.0}));

    // A later change marks the model changed; the residual Jacobian stays as merged.
    ASSERT_EQ(TX_del_obj_linear_term(ctx, 0), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(std::vector<int64_t>(cb->rsdJacListPos, cb->rsdJacListPos + 2), (std::vector<int64_t>{2, 1}));
    std::vector<double> values(3, 0.0);
    linearStructEvalRsdJac(model()->linear, ctx->app_x, values.data());
    ASSERT_EQ(invokeRsdJacCallbacks(ctx, model(), ctx->app_x, values.data()), 0);
    // Place 0 is the linear 2, place 1 the callback's second answer 20, and place 2 the linear 3
    // plus its first answer, 3 + 10 = 13.
    EXPECT_EQ(values, (std::vector<double>{2.0, 20.0, 13.0}));

    // An objective given after the first solve is still refused.
    ASSERT_EQ(TX_add_obj_linear_term(ctx, 0, 1.0), 0);
    EXPECT_EQ(TX_update(ctx), TX_RC_BAD_OBJ_DATA);
}

// ---- options the solve settles ----

TEST_F(Solve, HessianModeFollowsTheCallbacksRoutines) {
    struct Case {
        int hessopt, n;
        // When set, the model gets an objective callback with no Hessian routine, which rules out
        // the exact mode.
        bool callbackWithoutHessian;
        // Without a Hessian routine, exact and auto fall back by size: 1000 variables still give
        // BFGS, 1001 give L-BFGS. An explicit choice such as SR1 is kept.
        int mode;
        const char* printed;
    };
    const Case cases[] = {
        {TX_HESSOPT_EXACT, 1000, true, TX_HESSOPT_BFGS,
         "WARNING: Hessian option is hessopt=TX_HESSOPT_EXACT, but not all Hessian\n"
         "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_BFGS.\n"},
        {TX_HESSOPT_EXACT, 1001, true, TX_HESSOPT_LBFGS,
         "WARNING: Hessian option is hessopt=TX_HESSOPT_EXACT, but not all Hessian\n"
         "         callbacks have been set.  Switching to hessopt=TX_HESSOPT_LBFGS.\n"},
        {TX_HESSOPT_AUTO, 1001, true, TX_HESSOPT_LBFGS, ""},
        {TX_HESSOPT_AUTO, 3, false, TX_HESSOPT_EXACT, ""},
        {TX_HESSOPT_SR1, 3, true, TX_HESSOPT_SR1, ""},
        {9, 3, false, TX_HESSOPT_EXACT,
         "WARNING:  Detected an illegal value for a user option.\n"
         "          Changing 'hessopt' from 9 to auto.\n"},
    };
    for (const Case& c : cases) {
        StructureModel host;
        host.open();
        ASSERT_EQ(TX_add_vars(host.ctx, c.n, nullptr), 0);
        // Written straight into the options, so that the illegal value 9 reaches the solve and is
        // treated there as auto.
        host.ctx->options.hessopt = c.hessopt;
        if (c.callbackWithoutHessian) {
            TX_callback* cb = nullptr;
            ASSERT_EQ(TX_add_eval_callback(host.ctx, 1, 0, nullptr, &evalNothing, &cb), 0);
        }
        ASSERT_EQ(TX_update(host.ctx), 0);
        EXPECT_EQ(host.ctx->effectiveHessopt, c.mode) << c.hessopt << " " << c.n;
        // The illegal option value itself is left to the option checks.
        const std::string printed = host.puts.take();
        // Only the front of the output is compared, because the option checks may print more after
        // it.
        EXPECT_EQ(printed.substr(0, std::string(c.printed).size()), c.printed) << c.hessopt << " " << c.n;
        host.close();
    }
}

TEST_F(Solve, FiniteBoundsBeyondBndrangeAreCountedNotChanged) {
    build(3, 1);
    // The term keeps the constraint from being constant, whose warning would otherwise join the
    // expected text.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    // A magnitude equal to the limit already counts, so this bound and the 2e20 below make the two
    // in the message.
    ctx->app_xLoBnds[0] = -1e20;  // exactly bndrange
    ctx->app_xUpBnds[1] = 2e20;
    ctx->app_xUpBnds[2] = DBL_MAX;  // infinite, not counted
    ctx->app_cUpBnds[0] = 1e21;
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: 2 finite variable bounds are >= bndrange in magnitude.\n"
              "         These bounds will be treated as infinite in Tarvex.\n"
              "         To impose as finite bounds, increase bndrange user option.\n"
              "WARNING: 1 finite constraint bound is >= bndrange in magnitude.\n"
              "         This bound will be treated as infinite in Tarvex.\n"
              "         To impose as a finite bound, increase bndrange user option.\n");
    EXPECT_EQ(ctx->app_xUpBnds[1], 2e20);
    // The stored numbers stay as given, yet each variable is classed as one without bounds.
    EXPECT_EQ(std::vector<int32_t>(ctx->varBoundKinds, ctx->varBoundKinds + 3),
              (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(Solve, DerivativeModesAndFiniteDifferenceMasks) {
    build(4, 2);
    // No gradient routine is given here, so this callback's derivatives have to come from finite
    // differences; the next one has a routine and is taken as exact.
    TX_callback* fd = callback({0}, false, {{0, 2}, {0, 1}}, nullptr);
    TX_callback* exact = callback({1}, false, {{1, 3}});
    // This callback covers neither the objective nor a constraint, and still has to end up with a
    // pattern.
    TX_callback* defaults = nullptr;
    ASSERT_EQ(TX_add_eval_callback(ctx, 0, 0, nullptr, &evalNothing, &defaults), 0);
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(fd->gradopt, TX_GRADOPT_FORWARD);
    EXPECT_EQ(exact->gradopt, TX_GRADOPT_EXACT);
    EXPECT_EQ(model()->fdKinds, 1);
    EXPECT_EQ(model()->userDerivatives, 1);
    // One flag for each variable of the model, set where the callback's pattern has an entry:
    // variables 1 and 2 out of four. An exact callback needs no such mask.
    EXPECT_EQ(std::vector<int32_t>(fd->fdFlags, fd->fdFlags + 4), (std::vector<int32_t>{0, 1, 1, 0}));
    EXPECT_EQ(exact->fdFlags, nullptr);
    EXPECT_NE(ctx->fdWorkValues, nullptr);
    EXPECT_EQ(defaults->gradStructureGiven, 1) << "given its default pattern";
}

TEST_F(Solve, DefaultPatternsAreDenseOverAllVariables) {
    build(3, 2);
    TX_callback* cb = nullptr;
    // The callback covers the objective and constraint 1 without giving any pattern, so row 1 and
    // the objective gradient become dense over all three variables, while row 0 stays empty.
    const int con = 1;
    ASSERT_EQ(TX_add_eval_callback(ctx, 1, 1, &con, &evalNothing, &cb), 0);
    ctx->options.gradopt = TX_GRADOPT_CENTRAL;
    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_EQ(cb->nV, 3);
    EXPECT_EQ(jacobian(), (std::vector<Entry>{{1, 0, 3}, {1, 1, 3}, {1, 2, 3}}));
    // With no gradient routine the callback takes the difference scheme of the option, central
    // here; fdKinds then reads 2, where forward differences gave 1.
    EXPECT_EQ(cb->gradopt, TX_GRADOPT_CENTRAL);
    EXPECT_EQ(model()->fdKinds, 2);
    EXPECT_EQ(model()->objGradCount, 3);
}

// ---- the lock and the hand-off ----

// Held through the driver too: a TX_free waiting on another thread must not
// get the context while the call still reads it.
TEST_F(Solve, TheLockIsHeldFromTheChecksToTheReturn) {
    build(1, 2);
    // Constraint 1 stays without terms on purpose: its warning comes from the second phase, after
    // the assembly.
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    ctx->app_xUpBnds[0] = 1e30;  // a warning of the first phase
    // A routine that records, for every line, whether the lock was held.
    struct Witness {
        TX_context* ctx;
        std::vector<std::pair<std::string, bool>> lines;
        static int routine(const char* text, void* self) {
            auto* w = static_cast<Witness*>(self);
            // The text is copied into a string at once and the lock is probed during the call
            // itself, so each line is paired with the lock state at the moment it was printed.
            w->lines.emplace_back(text, !lockFreeElsewhere(w->ctx));
            return 0;
        }
    } witness{ctx, {}};
    ASSERT_EQ(TX_set_puts_callback(ctx, &Witness::routine, &witness), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    ASSERT_FALSE(witness.lines.empty());
    for (const auto& [text, held] : witness.lines) EXPECT_TRUE(held) << text;
    // Shows that the lines seen reach into the second phase; otherwise the loop above would prove
    // the lock for the first one only.
    EXPECT_NE(witness.lines.back().first.find("constraint is constant"), std::string::npos) << "second phase";
    EXPECT_EQ(g_handOff.calls, 1);
    EXPECT_FALSE(g_handOff.lockFree);
    EXPECT_TRUE(g_handOff.ownArrays);
    EXPECT_TRUE(lockFreeElsewhere(ctx));
}

TEST_F(Solve, TheFinalBoundMultipliersStartTheNextSolve) {
    build(2, 1);
    ASSERT_EQ(TX_add_con_linear_term(ctx, 0, 0, 1.0), 0);
    const double start[] = {4.0, 5.0};
    ASSERT_EQ(TX_set_var_dual_init_values_all(ctx, start), 0);
    std::vector<double> seen;
    g_handOff.act = [&](TX_context* c) {
        // Three multipliers, the constraint's first: it starts at 0, and the two starting values
        // for the variables follow as 4 and 5.
        seen.assign(c->initLambda, c->initLambda + 3);
        // Stands in for the multipliers a real algorithm would leave behind; the solve must copy
        // them to the variables' starting values after the driver returns.
        c->initLambda[1] = -1.0;
        c->initLambda[2] = -2.0;
    };
    g_handOff.result = TX_RC_ITERLIMIT_FEAS;
    EXPECT_EQ(TX_solve(ctx), TX_RC_ITERLIMIT_FEAS);
    // A result other than 0 does not cut the return path short: the code is stored and the
    // multipliers are still copied back.
    EXPECT_EQ(ctx->work.returnCode, TX_RC_ITERLIMIT_FEAS);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 4.0, 5.0}));
    EXPECT_EQ(std::vector<double>(ctx->varInitLambda, ctx->varInitLambda + 2), (std::vector<double>{-1.0, -2.0}));
    EXPECT_EQ(ctx->solved, -1);
    EXPECT_EQ(ctx->randomSeed, 0);
}

TEST_F(Solve, EverySolveStartsWithoutTheLastOnesAnalysis) {
    build(1, 0);
    std::vector<int> seen;
    g_handOff.act = [&](TX_context* c) {
        // The driver notes the flag and then sets it as an analysis would; the second solve must
        // find it cleared again.
        seen.push_back(c->modelAnalysed);
        c->modelAnalysed = 1;
    };
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 0}));
}

TEST_F(Solve, IntegerProblemsGoToTheMixedIntegerEntry) {
    build(2, 0);
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_INTEGER), 0);
    // An integer variable cannot take 0.5, so the solve raises this lower bound to 1; the upper
    // bound 4 is whole already.
    ctx->app_xLoBnds[1] = 0.5;
    ctx->app_xUpBnds[1] = 4.0;
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(g_handOff.mipCalls, 1);
    EXPECT_EQ(g_handOff.calls, 0);
    EXPECT_EQ(ctx->isMip, 1);
    EXPECT_EQ(ctx->hasIntegerVars, 1);
    EXPECT_EQ(ctx->app_xLoBnds[1], 1.0) << "integer bounds rounded";
    // The recorder found no solution, so the gap still has its starting value, while the array for
    // the best point is already there.
    EXPECT_EQ(ctx->mipAbsGap, DBL_MAX);
    EXPECT_NE(ctx->mipIncumbentX, nullptr);

    // The default method is the parallel branch and bound; its node LPs run
    // the interior point here. Without an objective any integer point is
    // optimal.
    setSolveDrivers(nullptr, nullptr);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    puts.take();
    EXPECT_EQ(TX_solve(ctx), 0);
    const std::string log = puts.take();
    EXPECT_NE(log.find("Tarvex using Branch and Bound method with "), std::string::npos) << log;
    EXPECT_NE(log.find("EXIT: Optimal solution found"), std::string::npos) << log;
    // The point comes from the real mixed-integer solve, so the integer variable must hold a whole
    // number exactly.
    EXPECT_EQ(ctx->app_x[1], std::round(ctx->app_x[1]));
    EXPECT_EQ(ctx->errorState, 0);
    // Without integer variables the continuous driver solves it: without an
    // objective any feasible point is optimal.
    ASSERT_EQ(TX_set_var_type(ctx, 1, TX_VARTYPE_CONTINUOUS), 0);
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(puts.take().find("not available"), std::string::npos);
}

// ---- documents ----

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tx_solve_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        // rmdir takes only an empty directory, so the files a test may have left go first;
        // removing one that is not there does no harm.
        std::remove((path + "/solve.json").c_str());
        std::remove((path + "/debug.json").c_str());
        rmdir(path.c_str());
    }
    bool exists(const std::string& name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
};

TEST_F(Solve, TheJsonDocumentIsWrittenAfterASolveAndDroppedOtherwise) {
    TempDir dir;
    build(1, 0);
    const std::string file = dir.path + "/solve.json";
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_OUT_JSONINFO, 1), 0);
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUT_JSONNAME, file.c_str()), 0);
    bool rootDuringSolve = false;
    // The document exists only while the solve runs, so its presence has to be noted from inside
    // the driver.
    g_handOff.act = [&](TX_context* c) { rootDuringSolve = c->solveJson != nullptr; };

    ASSERT_EQ(TX_update(ctx), 0);
    EXPECT_FALSE(dir.exists("solve.json")) << "an update writes no file";
    EXPECT_EQ(ctx->solveJson, nullptr);

    ASSERT_EQ(TX_solve(ctx), 0);
    EXPECT_TRUE(rootDuringSolve);
    EXPECT_EQ(ctx->solveJson, nullptr);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cJSON* doc = cJSON_Parse(text.c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(cJSON_GetObjectItem(doc, "Problem"), nullptr);
    cJSON_Delete(doc);
    // Removed so that the check after the next solve speaks of that solve alone.
    std::remove(file.c_str());

    // A mixed-integer solve that only relaxes its integer variables writes none.
    ASSERT_EQ(TX_set_var_type(ctx, 0, TX_VARTYPE_BINARY), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_INTVAR_STRATEGY, 1), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    // The document was built during this solve as well; it is dropped at the end instead of being
    // written.
    EXPECT_TRUE(rootDuringSolve);
    EXPECT_FALSE(dir.exists("solve.json"));
    EXPECT_EQ(ctx->solveJson, nullptr);
}

TEST_F(Solve, TheDebugOptionsLiveForOneSolve) {
    TempDir dir;
    build(1, 0);
    const std::string file = dir.path + "/debug.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the solve reads it.
    std::ofstream(file) << "{\"eval\": {\"trace\": 1}}";
    ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_DEBUGOPTIONSNAME, file.c_str()), 0);
    ASSERT_EQ(TX_solve(ctx), 0);
    EXPECT_TRUE(g_handOff.sawDebugOptions);
    // The options are released with the solve, so the next one reads the file afresh and notices
    // when it is gone.
    EXPECT_EQ(ctx->debugOptions, nullptr);

    std::remove(file.c_str());  // a missing file leaves the solve without them
    ASSERT_EQ(TX_solve(ctx), 0);
    EXPECT_FALSE(g_handOff.sawDebugOptions);
}

// ---- running out of memory ----

TEST_F(Solve, RunningOutOfMemoryAnywhereEndsInTheErrorState) {
    int failures = 0;
    // Each round lets the allocations fail a little later, until an update gets through all of
    // them. The loop has no other end than that success or a failed assertion.
    for (long k = 0;; ++k) {
        // A fresh model for every round, since the error state of the failed one would refuse any
        // further solve.
        StructureModel host;
        host.open();
        ASSERT_EQ(TX_add_vars(host.ctx, 3, nullptr), 0);
        ASSERT_EQ(TX_add_cons(host.ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_add_con_linear_term(host.ctx, 0, 1, 2.0), 0);
        ASSERT_EQ(TX_add_con_quadratic_term(host.ctx, 1, 0, 2, 1.0), 0);
        ASSERT_EQ(TX_add_obj_quadratic_term(host.ctx, 0, 1, 1.0), 0);
        TX_callback* cb = nullptr;
        const int con = 0;
        // No pattern is given, so the update must also register the default one, which adds
        // further places to run out of memory.
        ASSERT_EQ(TX_add_eval_callback(host.ctx, 1, 1, &con, &evalNothing, &cb), 0);
        // Armed around the update alone: building the model before it and closing it after it must
        // not run into the failure.
        memorySetFailAfter(k);
        const int rc = TX_update(host.ctx);
        memorySetFailAfter(-1);
        if (rc == 0) {
            host.close();
            break;
        }
        ++failures;
        // A default pattern that could not be registered ends the solve as
        // the driver would: refused.
        EXPECT_TRUE(rc == TX_RC_NO_MEMORY || rc == TX_RC_CALL_NOT_ALLOWED) << k << " " << rc;
        EXPECT_EQ(host.ctx->errorState, 1) << k;
        EXPECT_EQ(TX_solve(host.ctx), TX_RC_CALL_NOT_ALLOWED);
        // An early return on a failed allocation must release the lock too, or the next caller
        // from another thread would wait forever.
        EXPECT_TRUE(lockFreeElsewhere(host.ctx)) << k;
        host.close();
    }
    // Guards against an empty test: if the failures were never triggered, the first round would
    // succeed and end the loop with nothing checked.
    EXPECT_GT(failures, 10);
}

}  // namespace
