// The initialisation of the active-set method on models loaded through the C
// API, with the start point the solve driver evaluated.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "activeset_fixture.h"

namespace activeset_test {
namespace {

template <class T>
std::vector<T> values(const T* a, int64_t count) {
    return std::vector<T>(a, a + count);
}

// The iteration-0 line of an output: the line after the header's ruler.
std::string iterationZeroLine(const std::string& out) {
    const size_t ruler = out.find("--------  --------------");
    if (ruler == std::string::npos) return "";
    const size_t start = out.find('\n', ruler) + 1;
    return out.substr(start, out.find('\n', start) - start + 1);
}

TEST_F(ActiveSetTest, RowFormOfEveryBoundKindAndAPair) {
    ASSERT_EQ(RowModel::load(ctx), 0);
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_SCALE, 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    stopAfterInit();
    TX_solve(ctx);
    const ActiveSetState& s = state();
    const ActiveSetSizes& z = s.sizes;

    // Presolve split the range constraint: its lower half stays in place
    // (constraint 3), its upper half is constraint 4 at the end.
    ASSERT_EQ(z.m, 5);
    EXPECT_EQ(z.equalities, 1);
    EXPECT_EQ(z.rowCount, 6);
    EXPECT_EQ(z.ineqRows, 5);
    EXPECT_EQ(values(s.rowOfConstraint, 5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(values(s.constraintOfRow, 6), (std::vector<int32_t>{0, 1, 2, 3, 4, -1}));
    // c0 - 5, c1 + 5, 3 - c2, c3 + 1, 20 - c3, -x2 x3.
    EXPECT_EQ(values(s.rowValue, 6), (std::vector<double>{0, 7, 2.5, 12, 9, -1.5}));

    // Ten presolved Jacobian entries (the split row repeats c3's two) and the
    // pair's two.
    EXPECT_EQ(ctx->pre_nnzJ, 10);
    EXPECT_EQ(z.rowJacobianNonzeros, 12);
    EXPECT_EQ(values(s.rowJacColumnStart, 5), (std::vector<int64_t>{1, 4, 8, 10, 13}));
    EXPECT_EQ(values(s.rowJacRows, 12), (std::vector<int32_t>{1, 2, 3, 1, 2, 4, 5, 3, 6, 4, 5, 6}));
    EXPECT_EQ(values(s.rowJacCols, 12), (std::vector<int32_t>{1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 4}));
    // Upper-only rows change the sign; the pair row holds -x3 for x2 and -x2 for x3.
    EXPECT_EQ(values(s.rowJacValues, 12), (std::vector<double>{1, 2, -1, 4, 1, 1, -1, 1, -3, 6, -6, -0.5}));
    EXPECT_EQ(values(s.rowEntryCount, 6), (std::vector<int32_t>{2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(values(s.gradient, 4), (std::vector<double>{2, -3, 0, 1}));
    EXPECT_EQ(s.gradientInfNorm, 3.0);
    EXPECT_EQ(s.iterateInfeasibility, 1.5);
}

// The active-set method starts from the host's point as given (the interior
// point method shifts a start on its bounds inside first), then iterates.
TEST_F(ActiveSetTest, IterationZeroLineIsTheHostsStart) {
    renew();
    loadHs("HS71");
    setInt(TX_PARAM_OUTLEV, 2);
    setInt(TX_PARAM_ALGORITHM, 3);
    const int rc = TX_solve(ctx);
    const std::string out = puts.take();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(iterationZeroLine(out), "       0    1.600000e+01   1.200e+01\n");
    EXPECT_GE(state().lpSolvesRun, 1);
    EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
}

TEST_F(ActiveSetTest, UndefinedStartValuesAndDerivatives) {
    const std::string tail = "       Please choose an initial point where all functions are defined.\n";
    const struct Case {
        const char* name;
        bool names;
        std::function<void(TX_context*)> spoil;
        std::string expected;
    } cases[] = {
        {"constraints 2 and 5: the last is reported", false,
         [](TX_context* c) { c->preC[2] = c->preC[5] = kNaN; },
         "\nERROR: Constraint c[5] is undefined at the initial point.\n" + tail},
        {"by name", true, [](TX_context* c) { c->preC[2] = c->preC[5] = kNaN; },
         "\nERROR: Constraint link5 is undefined at the initial point.\n" + tail},
        {"objective", false, [](TX_context* c) { c->preObjValue = kNaN; },
         "ERROR: Objective function undefined at the initial point.\n"
         "       Please choose an initial point where the objective is defined.\n"},
        {"gradient", false, [](TX_context* c) { c->preObjGrad[3] = INFINITY; },
         "\nERROR: Objective gradient undefined at current point.\n       No further progress can be made.\n"},
        {"Jacobian", false, [](TX_context* c) { c->preJacValues[4] = kNaN; },
         "\nERROR: Jacobian undefined at current point.\n       No further progress can be made.\n"},
    };
    const hs::Chain chain(7);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        renew();
        ASSERT_EQ(chain.load(ctx), 0);
        if (k.names) {
            const char* names[] = {"link0", "link1", "link2", "link3", "link4", "link5"};
            ASSERT_EQ(TX_set_con_names_all(ctx, names), 0);
        }
        setInt(TX_PARAM_ALGORITHM, 3);
        setInt(TX_PARAM_OUTLEV, 2);
        size_t runStart = 0;
        script.activeSet = [&](TX_context* c) {
            runStart = puts.text.size();
            k.spoil(c);
            runActiveSet(c);
        };
        EXPECT_EQ(TX_solve(ctx), TX_RC_EVAL_ERROR);
        const std::string run = puts.take().substr(runStart);
        // Only these lines: the run ends before the iteration log.
        EXPECT_EQ(run.substr(0, k.expected.size()), k.expected);
        EXPECT_EQ(run.find("c[2]"), std::string::npos);
        EXPECT_EQ(run.find("Iter"), std::string::npos);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
    }
}

// HS35 with x2 fixed at its optimal value by its bounds, presolve off, and an
// interior-point run that ends at the optimum (4/3, 7/9, 4/9).
struct CrossoverStart : ActiveSetTest {
    int barrierCode = 0;

    void build() {
        loadHs("HS35");
        const int fixed[] = {2};
        const double value[] = {4.0 / 9.0};
        ASSERT_EQ(TX_set_var_lobnds(ctx, 1, fixed, value), 0);
        ASSERT_EQ(TX_set_var_upbnds(ctx, 1, fixed, value), 0);
        setInt(TX_PARAM_PRESOLVE, 0);
        setInt(TX_PARAM_ALGORITHM, 1);
        setInt(TX_PARAM_BAR_MAXCROSSIT, 3);
        barrierEndsAtHs35Optimum(&barrierCode);
    }
};

TEST_F(CrossoverStart, WorkingSetAndRadiiFromTheInteriorPoint) {
    build();
    stopAfterInit();
    EXPECT_EQ(TX_solve(ctx), 0);
    ASSERT_EQ(ctx->crossoverMode, 1);
    const ActiveSetState& s = state();
    // The row is active; of the bounds only the fixed variable's, marked -2.
    EXPECT_EQ(s.ws.wsCount, 2);
    EXPECT_EQ(s.ws.wsInequalities, 1);
    EXPECT_EQ(s.ws.wsBounds, 1);
    EXPECT_EQ(values(s.ws.rowPosition, 1), (std::vector<int32_t>{1}));
    EXPECT_EQ(values(s.ws.boundSide, 3), (std::vector<int32_t>{0, 0, -2}));
    // The nearest inactive bound allows 0.9 x 7/9; the remembered bound (the
    // largest |x|, 4/3) asks for at least 1.2 x 4/3.
    EXPECT_DOUBLE_EQ(ctx->stepBoundMemory, 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.lpTrustRadius, 1.6);
    EXPECT_DOUBLE_EQ(s.trustRadius, std::sqrt(3.0) * 1.6 / 0.8);
    EXPECT_EQ(s.eqpUsesResiduals, 1);
    EXPECT_EQ(ctx->bestSaved, 1);
    EXPECT_DOUBLE_EQ(ctx->bestX[0], 4.0 / 3.0);
}

TEST_F(CrossoverStart, InfeasibleMipSubsolveNeedsTheLp) {
    build();
    barrierCode = TX_RC_LOCALLY_INFEASIBLE;
    ASSERT_EQ(TX_update(ctx), 0);
    ctx->roleMipSubsolve = 1;
    stopAfterInit();
    EXPECT_NE(TXR_solve(ctx, ctx->app_x, ctx->initLambda, 0, &ctx->objValue, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
              TX_RC_CALL_NOT_ALLOWED);
    ASSERT_EQ(ctx->crossoverMode, 1);
    const ActiveSetState& s = state();
    EXPECT_EQ(s.eqpUsesResiduals, 0);
    EXPECT_DOUBLE_EQ(s.lpTrustRadius, std::max(1.6, 1e-5));
}

TEST_F(ActiveSetTest, LinearAndUnconstrainedProblems) {
    // A linear program: no trust region, no penalised rows.
    ASSERT_EQ(loadWyndor(ctx), 0);
    setInt(TX_PARAM_ALGORITHM, 3);
    stopAfterInit();
    EXPECT_EQ(TX_solve(ctx), 0);
    EXPECT_EQ(state().linearProgram, 1);
    EXPECT_EQ(state().trustRadius, 1e100);
    EXPECT_EQ(state().lpPenaltyMode, kLpPenaltyNone);
    EXPECT_EQ(state().lpColumnCount, 2);
    EXPECT_DOUBLE_EQ(state().lpTrustRadius, 0.8e100 / std::sqrt(2.0));

    // No constraints and free variables: no LP, so no LP radius.
    renew();
    ASSERT_EQ(loadQuadratic(ctx, false), 0);
    setInt(TX_PARAM_ALGORITHM, 4);
    TX_solve(ctx);
    EXPECT_EQ(state().unconstrained, 1);
    EXPECT_EQ(state().lpTrustRadius, 0.0);
    // The radius starts at sqrt(n) delta; the run's first step has moved it.
    EXPECT_EQ(state().sizes.n, 2);
    EXPECT_EQ(state().sizes.rowCount, 0);
}

TEST_F(ActiveSetTest, ParametricSearchByOptionAndProblem) {
    const struct {
        int parametric;
        bool bounded;
        int32_t enabled;
    } cases[] = {{0, true, 0}, {1, true, 1}, {1, false, 0}, {2, false, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.parametric * 10 + k.bounded);
        renew();
        ASSERT_EQ(loadQuadratic(ctx, k.bounded), 0);
        setInt(TX_PARAM_ACT_PARAMETRIC, k.parametric);
        setInt(TX_PARAM_ALGORITHM, 3);
        stopAfterInit();
        EXPECT_EQ(TX_solve(ctx), 0);
        EXPECT_EQ(state().parametricEnabled, k.enabled);
    }
}

TEST_F(ActiveSetTest, MixedIntegerSqpKeepsTheStartAsIncumbentWhenFeasible) {
    const struct {
        const char* problem;
        int goal;
        bool feasible;
        double objective;
    } cases[] = {
        {"HS35", TX_OBJGOAL_MINIMIZE, true, 2.25},
        {"HS71", TX_OBJGOAL_MINIMIZE, false, DBL_MAX},
        {"HS71", TX_OBJGOAL_MAXIMIZE, false, -DBL_MAX},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.problem + std::to_string(k.goal));
        renew();
        loadHs(k.problem);
        ASSERT_EQ(TX_set_obj_goal(ctx, k.goal), 0);
        setInt(TX_PARAM_ALGORITHM, 4);
        setInt(TX_PARAM_OUTLEV, 2);
        // The mixed-integer entry point runs the method on a relaxation of the
        // integer problem: here the continuous model stands for it.
        script.activeSet = [](TX_context* c) {
            c->problemClass.hasIntegerVars = 1;
            if (activeSetInit(c)) closeActiveSetDebugFiles(c);
            c->work.statusWord = kStatusFinished;
        };
        TX_solve(ctx);
        const ActiveSetState& s = state();
        ASSERT_EQ(s.misqpMode, 1);
        EXPECT_EQ(ctx->mipHasIncumbent, k.feasible ? 1 : 0);
        EXPECT_EQ(s.incumbentObjective, k.objective);
        EXPECT_EQ(values(s.incumbentX, s.sizes.n), values(ctx->preX, s.sizes.n));
        EXPECT_EQ(values(s.incumbentC, s.sizes.m), values(ctx->preC, s.sizes.m));
        EXPECT_EQ(puts.take().find("Iter"), std::string::npos) << "no iteration-0 line in this mode";
    }
}

TEST_F(ActiveSetTest, ResolveOfTheMixedIntegerSqpMethodReusesSizesAndArrays) {
    loadHs("HS71");
    setInt(TX_PARAM_ALGORITHM, 4);
    script.activeSet = [](TX_context* c) {
        runActiveSet(c);
        ActiveSetState& s = *c->activeSet;
        const double* arrays = s.x;
        const auto again = [&](int32_t mipMethod, int32_t lpSolvedBefore) {
            c->restartMode = 2;
            c->options.mip_method = mipMethod;
            s.lpPenaltyMode = 99;  // what a fresh start would recompute
            s.lpSolvedBefore = lpSolvedBefore;
            s.lpReloadNeeded = 0;
            c->work.statusWord = kStatusRunning;
            EXPECT_EQ(activeSetInit(c), 1);
        };
        again(4, 1);
        EXPECT_EQ(s.lpPenaltyMode, 99);
        EXPECT_EQ(s.x, arrays);
        EXPECT_EQ(c->restartMode, 2) << "the LP models of the last solve stay loaded";
        EXPECT_EQ(s.lpReloadNeeded, 0);

        again(4, 0);
        EXPECT_EQ(c->restartMode, 1);
        EXPECT_EQ(s.lpReloadNeeded, 1);

        again(3, 1);
        EXPECT_EQ(s.lpPenaltyMode, kLpPenaltyAll);
        EXPECT_EQ(s.x, arrays) << "the arrays only grow";
        EXPECT_EQ(c->restartMode, 2);
        activeSetLoop(c);
    };
    EXPECT_EQ(TX_solve(ctx), 0);
}

TEST_F(ActiveSetTest, AllocationFailuresLeaveAFreeableContext) {
    const struct {
        int algorithm;
        int linsolver;
    } configs[] = {{4, TX_LINSOLVER_MKLPARDISO}, {3, TX_LINSOLVER_DENSEQR}};
    for (const auto& k : configs) {
        long failures = 0;
        for (;; ++failures) {
            SCOPED_TRACE(failures);
            renew();
            loadHs("HS71");
            setInt(TX_PARAM_ALGORITHM, k.algorithm);
            setInt(TX_PARAM_LINSOLVER, k.linsolver);
            script.activeSet = [&](TX_context* c) {
                memorySetFailAfter(failures);
                runActiveSet(c);
                memorySetFailAfter(-1);
            };
            const int rc = TX_solve(ctx);
            memorySetFailAfter(-1);
            if (rc == 0) break;
            ASSERT_EQ(rc, TX_RC_NO_MEMORY);
            ASSERT_LT(failures, 2000);
        }
        EXPECT_GT(failures, 10) << "the run allocates its state and work arrays";
    }
}

}  // namespace
}  // namespace activeset_test
