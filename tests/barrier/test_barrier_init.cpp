// The barrier initialisation: sizes, structure and start values on HS71, the
// solver codes and system forms, the slack push, the trust radius and the
// start-point check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/barrier_init.h"
#include "barrier_fixture.h"
#include "core/services.h"
#include "barrier/linsys/linsys.h"
#include "tarvex_params.h"

namespace {

TEST_F(Hs71Barrier, InitialisationLaysOutTheProblemAndItsStartValues) {
    build();
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(init(), 0);
    const BarrierState& b = state();
    const BarrierLayout& L = b.layout;
    EXPECT_EQ(L.boundPairs, 8);
    EXPECT_EQ(L.ineqRows, 1);
    EXPECT_EQ(L.slackCount, 9);
    EXPECT_EQ(L.nSys, 4);
    EXPECT_EQ(L.conRows, 2);
    EXPECT_EQ(L.primalLength, 13);
    EXPECT_EQ(L.mSys, 10);
    EXPECT_EQ(L.jacNnz, 25);

    // The equality (constraint 1) is row 0, the inequality row 1.
    EXPECT_EQ(b.rowOfConstraint[0], 1);
    EXPECT_EQ(b.rowOfConstraint[1], 0);

    // Jacobian at (1, 5, 5, 1): 2x on the equality row, the products on the
    // inequality row, +1 / -1 on lower / upper bound rows, -s on the slacks.
    const double x0[] = {1, 5, 5, 1};
    const double slacks[] = {0.1, 0.1, 4, 4, 0.1, 4, 0.1, 0.1, 4};
    std::vector<double> expected;
    for (double v : x0) expected.push_back(2.0 * v);
    for (double v : {25.0, 5.0, 5.0, 25.0}) expected.push_back(v);
    for (int k = 0; k < 8; ++k) expected.push_back(k % 2 == 0 ? 1.0 : -1.0);
    for (double s : slacks) expected.push_back(-s);
    for (int64_t k = 0; k < L.jacNnz; ++k) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(b.jac.values[k], expected[static_cast<size_t>(k)]);
        const int32_t row = static_cast<int32_t>(k < 4    ? 0
                                                 : k < 8  ? 1
                                                 : k < 16 ? 2 + (k - 8)
                                                 : k < 17 ? 1
                                                          : 2 + (k - 17));
        EXPECT_EQ(b.jac.rowIndex[k], row);
    }
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(b.x[j], x0[j]);
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b.x[4 + k], slacks[k]) << k;

    // Barrier gradient: the objective gradient, -mu on the slacks.
    EXPECT_DOUBLE_EQ(b.mu, 0.1);
    const double grad[] = {12, 1, 2, 11};
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(b.gBar[j], grad[j]);
    for (int j = 4; j < 13; ++j) EXPECT_DOUBLE_EQ(b.gBar[j], -0.1);

    // Residuals: the sphere 52 - 40; the product 25 - 25 less its slack, its
    // bound relaxed by the inequality relaxation; the bounds met with equality
    // less their pushed slacks.
    const OptionsBlock& o = ctx->options;
    const double relax = o.bar_relaxcons == 2 || o.bar_relaxcons == 3
                             ? std::max(0x1p-52, std::min(1e-10, 0.01 * std::min(o.feastol, o.feastol_abs)))
                             : 0.0;
    EXPECT_DOUBLE_EQ(b.ineqRelaxation, relax);
    EXPECT_DOUBLE_EQ(b.rowLo[1], 25.0 - relax);
    EXPECT_DOUBLE_EQ(b.residual[0], 12.0);
    EXPECT_DOUBLE_EQ(b.residual[1], (25.0 - b.rowLo[1]) - 0.1);
    EXPECT_DOUBLE_EQ(b.residual[2], -0.1);
    EXPECT_DOUBLE_EQ(b.residual[3], 0.0);
    // Barrier value: the objective less mu ln s over the nine slacks.
    double value = 1 * 1 * (1 + 5 + 5) + 5;
    for (double s : slacks) value -= 0.1 * std::log(s);
    EXPECT_NEAR(b.barrierValue, value, 1e-12);

    EXPECT_DOUBLE_EQ(b.barrierRadius, 2.0 * ctx->options.delta);
    EXPECT_EQ(b.barrierRunKind, kRunOptimality);
    EXPECT_EQ(ctx->work.returnCode, 0);
}

// Through the solve driver the barrier lays out presolve's problem: the same
// sizes, and the start values the driver evaluated.
BarrierLayout gSeenLayout;
double gSeenSlack = 0.0;
void initOnly(TX_context* ctx) {
    barrierInit(ctx);
    gSeenLayout = ctx->barrier->layout;
    gSeenSlack = ctx->barrier->x[gSeenLayout.boundSlackStart() + 2];
    ctx->work.statusWord = kStatusFinished;
}

TEST_F(Hs71Barrier, InitialisationOnPresolvesProblem) {
    build();
    setBarrierSolveHook(&initOnly);
    const int rc = TX_solve(ctx);
    setBarrierSolveHook(nullptr);
    EXPECT_EQ(rc, 0);
    ASSERT_NE(ctx->appToPreVar, nullptr);
    EXPECT_EQ(gSeenLayout.n, 4);
    EXPECT_EQ(gSeenLayout.mSys, 10);
    EXPECT_EQ(gSeenLayout.primalLength, 13);
    EXPECT_EQ(gSeenLayout.jacNnz, 25);
    // x1 = 5 starts on its upper bound; shifted 0.99 inside, it is 3.01
    // above its lower bound.
    EXPECT_DOUBLE_EQ(gSeenSlack, 3.01);
}

// Every start slack is at least the push, also on a start point at its bounds.
TEST_F(Hs71Barrier, StartSlacksAreNeverBelowTheBoundPush) {
    for (double push : {0.0, 0.5, 3.0}) {
        SCOPED_TRACE(push);
        TearDown();
        SetUp();
        build();
        setDouble(TX_PARAM_BAR_SLACKBOUNDPUSH, push);
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        const BarrierState& b = state();
        const double expectPush = push > 0.0 ? push : 0.1;
        double smallest = 1e300;
        for (int32_t k = 0; k < b.layout.slackCount; ++k) smallest = std::min(smallest, b.x[4 + k]);
        EXPECT_DOUBLE_EQ(smallest, expectPush);
        // Slacks with room keep their distance: x1 = 5 is 4 above its lower bound.
        EXPECT_DOUBLE_EQ(b.x[b.layout.boundSlackStart() + 2], std::max(4.0, expectPush));
    }
}

struct FormCase {
    const char* name;
    SystemFormFacts facts;
    int32_t form;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

SystemFormFacts facts(int32_t barLinsys, int32_t boundPairs, int32_t ineqRows) {
    SystemFormFacts f{};
    f.barLinsys = barLinsys;
    f.boundPairs = boundPairs;
    f.ineqRows = ineqRows;
    f.directAlgorithm = 1;
    f.linsolver = 4;
    return f;
}

template <class Edit>
SystemFormFacts with(SystemFormFacts f, Edit edit) {
    edit(f);
    return f;
}

class SystemFormRules : public ::testing::TestWithParam<FormCase> {};

TEST_P(SystemFormRules, FormFollowsTheOptionAndTheModel) {
    EXPECT_EQ(chooseSystemForm(GetParam().facts), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SystemFormRules,
    ::testing::Values(
        FormCase{"auto_general", facts(-1, 8, 1), 1},
        FormCase{"auto_bound_constrained", with(facts(-1, 8, 0), [](auto& f) { f.boundConstrainedOnly = 1; }), 2},
        FormCase{"auto_bound_constrained_cg", with(facts(-1, 8, 0),
                                                   [](auto& f) {
                                                       f.boundConstrainedOnly = 1;
                                                       f.directAlgorithm = 0;
                                                   }),
                 1},
        FormCase{"auto_complementarity", with(facts(-1, 4, 1), [](auto& f) { f.complementarity = 1; }), 2},
        FormCase{"auto_many_bounds", facts(-1, 10000, 1), 2},
        FormCase{"auto_many_bounds_reformulated", with(facts(-1, 10000, 1), [](auto& f) { f.reformulatedCones = 1; }),
                 1},
        FormCase{"auto_feasibility_exact", with(facts(-1, 8, 1), [](auto& f) { f.feasibilityWithExactHessian = 1; }),
                 2},
        FormCase{"full_is_slacks", facts(0, 8, 1), 1},
        FormCase{"slacks", facts(1, 8, 1), 1},
        FormCase{"bounds", facts(2, 8, 1), 2},
        FormCase{"bounds_without_bounds", facts(2, 0, 1), 1},
        FormCase{"bounds_reformulated", with(facts(2, 8, 1), [](auto& f) { f.reformulatedCones = 1; }), 1},
        FormCase{"ineqs", facts(3, 8, 1), 3},
        FormCase{"ineqs_without_inequalities", facts(3, 8, 0), 2},
        FormCase{"ineqs_fixed_fallback", with(facts(3, 8, 1), [](auto& f) { f.fixedVars = 1; }), 1},
        FormCase{"ineqs_fixed_many_bounds", with(facts(3, 10001, 1), [](auto& f) { f.fixedVars = 1; }), 2},
        FormCase{"ineqs_reformulated", with(facts(3, 8, 1), [](auto& f) { f.reformulatedCones = 1; }), 1},
        FormCase{"ineqs_lbfgs", with(facts(3, 8, 1), [](auto& f) { f.lbfgs = 1; }), 1},
        FormCase{"ineqs_ma86", with(facts(3, 8, 1), [](auto& f) { f.linsolver = 8; }), 1},
        FormCase{"ineqs_pardiso", with(facts(3, 8, 1), [](auto& f) { f.linsolver = 6; }), 3},
        FormCase{"ineqs_host_routine", with(facts(3, 20000, 1), [](auto& f) { f.hostRoutine = 1; }), 2}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

int hostSolver(TX_context*, TX_linsolver_request*, TX_linsolver_result*, void*) { return 0; }

// The codes and forms barrierInit hands to the two systems.
TEST_F(Hs71Barrier, InitialisationSetsTheSolverCodesAndFormsOfBothSystems) {
    struct Case {
        int barLinsys;
        int linsolver;
        bool host;
        int32_t form;
        int32_t augCode;
        int32_t kktCode;
    };
    const Case cases[] = {
        {-1, 2, false, 1, kSolverMa27, kSolverMa57}, {0, 4, false, 1, kSolverMa27, kSolverMa27},
        {2, 5, false, 2, kSolverMa57, kSolverMa57},  {3, 4, false, 3, kSolverMa27, kSolverMa27},
        {3, 4, true, 1, kSolverHostRoutine, kSolverHostRoutine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.barLinsys);
        TearDown();
        SetUp();
        build();
        setInt(TX_PARAM_BAR_LINSYS, c.barLinsys);
        setInt(TX_PARAM_LINSOLVER, c.linsolver);
        setInt(TX_PARAM_ALGORITHM, 1);
        setInt(TX_PARAM_BAR_LINSYS_STORAGE, 2);
        if (c.host) {
            ASSERT_EQ(TX_set_linsolver_callback(ctx, &hostSolver, nullptr), 0);
        }
        ASSERT_EQ(prepare(), 0);
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(ctx->augSystem->code, c.augCode);
        EXPECT_EQ(ctx->kktSystem->code, c.kktCode);
        EXPECT_EQ(ctx->augSystem->form, c.form);
        EXPECT_EQ(ctx->kktSystem->form, c.form);
        EXPECT_EQ(ctx->effectiveBarLinsys, c.form);
        // Form 3 folds every bound row and the one short inequality into the primal block.
        if (c.form == 3) {
            EXPECT_EQ(state().elim.nElimRows, 9);
        }
        EXPECT_GT(ctx->kktSystem->dim, 0);
    }
}

// The trust radius starts at sqrt(n) delta, and at 1e10 for an LP.
TEST_F(Hs71Barrier, TrustRadiusOfAnLinearProgramStartsAt1e10) {
    ASSERT_EQ(TX_add_vars(ctx, 3, nullptr), 0);
    const double lo[] = {0, 0, 0};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_add_cons(ctx, 1, nullptr), 0);
    ASSERT_EQ(TX_set_con_lobnd(ctx, 0, 1.0), 0);
    const int cons[] = {0, 0, 0}, vars[] = {0, 1, 2};
    const double coefs[] = {1, 1, 1};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 3, cons, vars, coefs), 0);
    const double objCoefs[] = {1, 2, 3};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 3, vars, objCoefs), 0);
    ASSERT_EQ(prepare(), 0);
    ASSERT_TRUE(ctx->problemClass.isLP);
    ASSERT_EQ(init(), 0);
    EXPECT_DOUBLE_EQ(state().barrierRadius, 1e10);
    EXPECT_DOUBLE_EQ(state().initialRadius, 1e10);
}

// An undefined constraint at the start: the first one only, by name when names
// exist; the run does not start.
TEST_F(Hs71Barrier, UndefinedStartConstraintIsReportedAndStopsTheRun) {
    for (bool names : {false, true}) {
        SCOPED_TRACE(names);
        TearDown();
        SetUp();
        build(names);
        setInt(TX_PARAM_OUTLEV, 1);
        host.nanCons = true;
        ASSERT_EQ(prepare(), 0);
        puts.take();
        EXPECT_EQ(solve(), -1);
        EXPECT_EQ(ctx->work.returnCode, TX_RC_EVAL_ERROR);
        EXPECT_EQ(ctx->work.statusWord, kStatusFinished);
        const std::string first = names ? "\nERROR: Constraint product is undefined at the initial point.\n"
                                        : "\nERROR: Constraint c[0] is undefined at the initial point.\n";
        EXPECT_EQ(puts.take(), first + "       Please choose an initial point where all functions are defined.\n");
    }
}

}  // namespace
