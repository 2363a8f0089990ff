// The older interface's mixed-integer functions as a host calls them: loading
// with variable types, priorities and strategies with their refusals, the
// result getters, and TXR_mip_solve on loaded models.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "puts_capture.h"

namespace {

// Drives the older interface's mixed-integer calls as a host program would and checks return
// codes, printed text and results. A test obtains a context from fresh() or loadT1(), which also
// route the library's output into the fixture's capture, and then calls the setters, the solve and
// the getters on it. Order matters throughout: setters need a loaded problem, a finished solve
// needs a restart, and a refused call may leave the context in an error state, so such tests begin
// again with a new context.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct OlderMip : ::testing::Test {
    TX_context* ctx = nullptr;
    // The context is given the address of this member as its callback data, so it has to outlive
    // the context; TearDown frees the context while the fixture still exists.
    PutsCapture puts;
    // Replaces the current context with an empty one. A failed ASSERT in here leaves this helper
    // and not the calling test.
    void fresh() {
        if (ctx) {
            EXPECT_EQ(TXR_free(&ctx), 0);
        }
        ctx = TXR_new();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    }
    void loadT1() {
        fresh();
        ASSERT_EQ(mipmodels::loadOlderT1(ctx), 0);
        // Drops whatever loading printed, so that a test compares just the text of its own calls.
        puts.take();
    }
    void TearDown() override {
        if (ctx) {
            EXPECT_EQ(TXR_free(&ctx), 0);
        }
    }
    // Passes null for the five pointers between the objective and the user pointer. The remaining
    // outputs may be null too, in which case nothing is copied.
    int solve(double* x, double* lambda, double* obj, void* userParams = nullptr) {
        return TXR_mip_solve(ctx, x, lambda, 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr, userParams);
    }
};

TEST_F(OlderMip, ALoadedProblemStartsWithTheLoadersGapsAndNoIncumbent) {
    loadT1();
    EXPECT_EQ(TXR_get_mip_abs_gap(ctx), 1e20);
    EXPECT_EQ(TXR_get_mip_rel_gap(ctx), 1e20);
    // The value -1 cannot come from a 0-1 point, so finding it unchanged shows that the getter
    // returns 0 without writing when there is no incumbent.
    std::vector<double> x(3, -1.0);
    EXPECT_EQ(TXR_get_mip_incumbent_x(ctx, x.data()), 0);
    EXPECT_EQ(x, (std::vector<double>(3, -1.0)));
    EXPECT_EQ(TXR_get_mip_incumbent_x(ctx, nullptr), TX_RC_NULL_ARGUMENT);
    EXPECT_EQ(TXR_get_mip_num_nodes(ctx), 0);

    // The solve hands method 1 to the parallel search (node LPs by the
    // interior point); the results then hold its optimum, 6 at (0, 1, 0).
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    // T1 has one row and three variables, and the multipliers take one entry for each: 1 + 3 = 4.
    std::vector<double> lambda(4);
    double obj = 0.0;
    EXPECT_EQ(solve(x.data(), lambda.data(), &obj), 0);
    EXPECT_TRUE(contains(puts.take(), "Tarvex using Branch and Bound method with "));
    EXPECT_LE(TXR_get_mip_abs_gap(ctx), 1e-6);
    EXPECT_NEAR(TXR_get_mip_incumbent_obj(ctx), 6.0, 1e-9);
    EXPECT_NEAR(TXR_get_mip_relaxation_bnd(ctx), 6.0, 1e-6);
    EXPECT_GT(TXR_get_mip_num_nodes(ctx), 0);
    EXPECT_NEAR(obj, 6.0, 1e-9);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
    // A solve that has ended is not run again: the call returns 5 until TXR_restart makes the
    // problem solvable once more.
    EXPECT_EQ(solve(x.data(), lambda.data(), &obj), 5) << "finished";
    ASSERT_EQ(TXR_restart(ctx, nullptr, nullptr), 0);
    EXPECT_EQ(solve(nullptr, nullptr, nullptr), 0) << "no arrays: nothing copied";
}

// Covers two ways to end up without integers: types that name none, and no type array at all. Each
// gives its own warning and still loads with 0.
TEST_F(OlderMip, AModelWithoutIntegersIsLoadedAndSolvedAsContinuous) {
    fresh();
    EXPECT_EQ(mipmodels::loadOlderT10(ctx), 0);
    EXPECT_EQ(puts.take(), "WARNING: There are no integer variables.  Switching to continuous solver.\n");
    // The objective starts at 1 because the expected result is 0; an output left unwritten would
    // otherwise pass.
    double x = 0.0, lambda = 0.0, obj = 1.0;
    EXPECT_EQ(solve(&x, &lambda, &obj), 0);
    EXPECT_NEAR(x, 1.0, 1e-6);
    EXPECT_NEAR(obj, 0.0, 1e-10);
    EXPECT_FALSE(contains(puts.take(), "MIP"));

    fresh();
    // One variable with a lower bound and a null type array; this part stops at the load and its
    // message.
    const double lo[] = {0.0};
    EXPECT_EQ(
        TXR_mip_init_problem(ctx, 1, TX_OBJGOAL_MINIMIZE, TXR_OBJTYPE_LINEAR, 1, nullptr, lo, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        0);
    EXPECT_EQ(puts.take(), "xType is set to NULL.  Solving the relaxed continuous problem.\n");
}

TEST_F(OlderMip, TheOlderRoutinesReceiveTheSolvesUserPointer) {
    fresh();
    ASSERT_EQ(mipmodels::loadOlderT10(ctx), 0);
    // A lambda converted to a plain function pointer cannot capture locals, so the pointer it
    // receives is handed out through a static.
    static void* seen = nullptr;
    ASSERT_EQ(TXR_set_func_callback(ctx,
                                    [](int, int, int, int, int, const double* x, const double*, double* obj, double*,
                                       double*, double*, double*, double*, void* user) {
                                        seen = user;
                                        *obj = (x[0] - 1) * (x[0] - 1);
                                        return 0;
                                    }),
              0);
    // Its address alone matters: the test compares pointers and does not read the value.
    int marker = 0;
    double x = 0.0, lambda = 0.0, obj = 0.0;
    EXPECT_EQ(solve(&x, &lambda, &obj, &marker), 0);
    EXPECT_EQ(seen, &marker);
}

TEST_F(OlderMip, LoadingRefusals) {
    EXPECT_EQ(TXR_mip_init_problem(nullptr, 1, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                   nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              TX_RC_BAD_CONTEXT);
    // A null context has no state to spoil, but the second load below does spoil this one, which
    // is why the bad type further down is tried on a fresh context.
    loadT1();
    EXPECT_EQ(mipmodels::loadOlderT1(ctx), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: TXR_mip_init_problem has already been called.\n");
    // The second load left the error state: everything but freeing is refused.
    EXPECT_EQ(mipmodels::loadOlderT1(ctx), TX_RC_CALL_NOT_ALLOWED);
    // Once in the error state a call is refused without any text, hence the empty capture after
    // two refused calls.
    EXPECT_EQ(solve(nullptr, nullptr, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "");

    fresh();
    // The second entry is the bad one, and the message must name it by its zero-based index, [1].
    const int types[] = {TX_VARTYPE_BINARY, 5};
    EXPECT_EQ(
        TXR_mip_init_problem(ctx, 2, TX_OBJGOAL_MINIMIZE, TXR_OBJTYPE_LINEAR, 1, types, nullptr, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        TX_RC_BAD_VAR_TYPE);
    EXPECT_EQ(puts.take(), "ERROR: Bad value 5 for variable type [1].\n");
}

TEST_F(OlderMip, StrategyRefusalsLeaveNoArrayAndTheErrorState) {
    struct Case {
        int index;
        int strategy;
        const char* text;
    };
    // T1 has three variables, so the valid indices are 0 to 2 and the first two cases lie just
    // outside at either end. The third has a valid index, so its refusal comes from the strategy
    // value.
    const Case cases[] = {
        {-1, 1,
         "ERROR: A negative variable index was passed to TXR_mip_set_intvar_strategy.\n"
         "       xIndex=-1.\n"},
        {3, 1,
         "ERROR: Variable index passed to TXR_mip_set_intvar_strategy is out of bounds\n"
         "       xIndex=3 (must be less than 3).\n"},
        {0, 3,
         "ERROR: Invalid strategy value passed to TXR_mip_set_intvar_strategy.\n"
         "       xStrategy=3.\n"},
    };
    // A refusal disables the context, so each case loads its own.
    for (const Case& c : cases) {
        loadT1();
        EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, c.index, c.strategy), TX_RC_CALL_NOT_ALLOWED);
        EXPECT_EQ(puts.take(), c.text);
        // No strategy was stored: a solve would not take the transform. The
        // context refuses everything now.
        EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 0, 1), TX_RC_CALL_NOT_ALLOWED);
        EXPECT_EQ(puts.take(), "");
    }
}

TEST_F(OlderMip, ASetStrategyTakesTheTransformAndAContinuousVariableIsSkipped) {
    fresh();
    ASSERT_EQ(mipmodels::loadOlderT10(ctx), 0);  // one continuous variable
    puts.take();
    // Naming a continuous variable is a warning and not a refusal: the call returns 0 and the
    // context stays usable, as the solve below shows.
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 0, 1), 0);
    EXPECT_EQ(puts.take(),
              "WARNING: Index 0 passed to TXR_mip_set_intvar_strategy does not\n"
              "         correspond to an integer variable, ignoring.\n");
    double x = 0.0, lambda = 0.0, obj = 0.0;
    EXPECT_EQ(solve(&x, &lambda, &obj), 0) << "nothing was stored: the continuous solve";

    // T1 with b continuous: a = 1, b = 3/5, c = 0 gives 7.6.
    loadT1();
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 1, TX_MIP_INTVAR_STRATEGY_RELAX), 0);
    std::vector<double> point(3, -1.0), multipliers(4, 0.0);
    obj = 0.0;
    EXPECT_EQ(solve(point.data(), multipliers.data(), &obj), 0);
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "\nModel with integer variables has been modified.\nRelaxing 1 integer variable.\n"));
    // The point weighs 3 x 1 + 5 x 0.6 = 6, the whole capacity, and is worth 4 x 1 + 6 x 0.6 =
    // 7.6. With all three integer the optimum is 6, so the value itself shows that b was relaxed.
    EXPECT_NEAR(obj, 7.6, 1e-6);
    EXPECT_NEAR(point[0], 1.0, 1e-6);
    EXPECT_NEAR(point[1], 0.6, 1e-6);
    EXPECT_NEAR(point[2], 0.0, 1e-6);
}

TEST_F(OlderMip, SettersBeforeALoadAndWhileSolving) {
    fresh();
    EXPECT_EQ(TXR_mip_set_branching_priorities(ctx, nullptr), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TXR_mip_set_branching_priorities before TXR_mip_init_problem.\n");
    EXPECT_EQ(TXR_mip_set_intvar_strategy(ctx, 0, 0), TX_RC_CALL_NOT_ALLOWED);
    EXPECT_EQ(puts.take(), "ERROR: Cannot call TXR_mip_set_intvar_strategy before TXR_mip_init_problem.\n");

    // From the host's routine during a solve: refused, and the solve goes on.
    loadT1();
    // Both are static because the routine below captures nothing; they keep their values after the
    // test, so they are set anew before use.
    static TX_context* solving = nullptr;
    static std::vector<int> codes;
    solving = ctx;
    codes.clear();
    ASSERT_EQ(TXR_set_func_callback(
                  ctx,
                  [](int request, int n, int m, int nnzJ, int nnzH, const double* x, const double* lambda, double* obj,
                     double* c, double* objGrad, double* jac, double* hess, double* hv, void* user) {
                      // These arguments would be acceptable outside a solve, so the refusals can
                      // come just from the moment of the call.
                      const int priorities[] = {1, 1, 1};
                      codes.push_back(TXR_mip_set_branching_priorities(solving, priorities));
                      codes.push_back(TXR_mip_set_intvar_strategy(solving, 0, 1));
                      // Evaluation is passed on to T1's own routine, which lets the solve run to
                      // its normal end despite the refused setters.
                      return mipmodels::t1Routine(request, n, m, nnzJ, nnzH, x, lambda, obj, c, objGrad, jac, hess, hv,
                                                  user);
                  }),
              0);
    // One tree worker: the routine appends to the list from the search's threads.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(solve(nullptr, nullptr, nullptr), 0);
    // Each evaluation adds two codes, so this proves that the routine ran; on an empty list the
    // loop below would check nothing.
    ASSERT_GE(codes.size(), 2u);
    for (int code : codes) EXPECT_EQ(code, TX_RC_CALL_NOT_ALLOWED);
    const std::string log = puts.take();
    EXPECT_TRUE(contains(log, "ERROR: Cannot call TXR_mip_set_branching_priorities while solving.\n"));
    EXPECT_TRUE(contains(log, "ERROR: Cannot call TXR_mip_set_intvar_strategy while solving.\n"));
    EXPECT_TRUE(contains(log, "Tarvex using Branch and Bound method with 1 thread.\n"));
}

TEST_F(OlderMip, EveryGetterAnswersABadContext) {
    EXPECT_EQ(TXR_get_mip_num_nodes(nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_get_mip_num_solves(nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_get_mip_incumbent_x(nullptr, nullptr), TX_RC_BAD_CONTEXT);
    // These getters return a double and have no separate status, so a bad context comes back as
    // the value -516.0. They share one signature and can be checked in one loop.
    const std::vector<std::function<double(TX_context*)>> values = {
        TXR_get_mip_abs_gap, TXR_get_mip_rel_gap, TXR_get_mip_incumbent_obj, TXR_get_mip_relaxation_bnd,
        TXR_get_mip_lastnode_obj};
    for (const auto& get : values) EXPECT_EQ(get(nullptr), -516.0);
    EXPECT_EQ(TXR_mip_set_branching_priorities(nullptr, nullptr), TX_RC_BAD_CONTEXT);
    EXPECT_EQ(TXR_mip_set_intvar_strategy(nullptr, 0, 0), TX_RC_BAD_CONTEXT);
}

}  // namespace
