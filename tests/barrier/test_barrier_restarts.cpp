// Recovery of stuck interior-point runs through the C API: restarts after an
// infeasible stop and after restarts_maxit iterations, the switch into the
// feasibility phase, penalised constraints, and the MPEC heuristic.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "hs_problems.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

// The params pointer must be the std::string given at registration, and that string has to outlive
// the context. Text is appended, so output of several solves accumulates until a test clears the
// log.
int collect(const char* text, void* params) {
    static_cast<std::string*>(params)->append(text);
    return 0;
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t k = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
    return k;
}

// min (x - 2)^2 s.t. x^3 - 3x + 4 = 0 from x0 = 1, where the violation is
// stationary: the run stops infeasible.
const hs::Problem kCubic = {
    "CUBIC", 1, 1, {-hs::kInf}, {hs::kInf}, {0.0}, {0.0}, {1.0}, 0.0,
    [](const double* x, double* f, double* c) {
        *f = (x[0] - 2) * (x[0] - 2);
        // At the start x = 1 this is 1 - 3 + 4 = 2, a local minimum of the cubic. A root does
        // exist, between x = -3 (value -14) and x = -2 (value 2), but the violation first has to
        // grow on the way there.
        c[0] = x[0] * x[0] * x[0] - 3 * x[0] + 4;
    },
    [](const double* x, double* g, double* J) {
        g[0] = 2 * (x[0] - 2);
        // At x = 1 the derivative is 3 - 3 = 0, so the linearised constraint shows no direction
        // that reduces the violation.
        J[0] = 3 * x[0] * x[0] - 3;
    },
    [](const double* x, const double* l, double s, double* h) { h[0] = 2 * s + 6 * x[0] * l[0]; }};

// No model is loaded here; each test loads its own into the fresh context.
struct Host : ::testing::Test {
    TX_context_ptr ctx = nullptr;
    std::string log;
    void SetUp() override {
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &collect, &log), 0);
    }
    void TearDown() override { EXPECT_EQ(TX_free(&ctx), 0); }
    // A failed ASSERT returns from this helper alone: the failure is recorded, but the calling
    // test goes on.
    void setInt(int id, int value) { ASSERT_EQ(TX_set_int_param(ctx, id, value), 0); }
};

// Either code counts as an infeasible end, so the tests do not depend on which of the two tests in
// the solver fires first.
bool infeasibleStop(int rc) { return rc == TX_RC_LOCALLY_INFEASIBLE || rc == TX_RC_INFEAS_STALLED; }

TEST_F(Host, CubicWithoutRestarts) {
    ASSERT_EQ(hs::load(ctx, kCubic), 0);
    setInt(TX_PARAM_RESTARTS, 0);
    // Restart messages appear with debug on, so it is set here to make their absence below mean
    // that no restart took place.
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
    EXPECT_EQ(count(log, "Performing restart"), 0u);
}

TEST_F(Host, CubicRestartsThreeTimes) {
    ASSERT_EQ(hs::load(ctx, kCubic), 0);
    setInt(TX_PARAM_RESTARTS, 3);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
    // Each numbered message must appear exactly once, which catches skipped, repeated and wrongly
    // numbered restarts.
    for (const char* line : {"Performing restart 1 of 3...\n", "Performing restart 2 of 3...\n",
                             "Performing restart 3 of 3...\n"})
        EXPECT_EQ(count(log, line), 1u) << line << log;
    // The restarts are made without debug too, silently.
    TearDown();
    // The new context writes to the same string, so messages of the debug run would otherwise be
    // counted again below.
    log.clear();
    // SetUp overwrites ctx, which is why TearDown has to free the old context first. Model and
    // options went with it and are set again, this time without debug.
    SetUp();
    ASSERT_EQ(hs::load(ctx, kCubic), 0);
    setInt(TX_PARAM_RESTARTS, 3);
    setInt(TX_PARAM_OUTLEV, 2);
    EXPECT_TRUE(infeasibleStop(TX_solve(ctx))) << log;
    EXPECT_EQ(count(log, "Performing restart"), 0u);
}


TEST_F(Host, Hs71RestartsAfterThreeIterations) {
    ASSERT_EQ(hs::load(ctx, *hs::find("HS71")), 0);
    setInt(TX_PARAM_RESTARTS, 1);
    // The limit of three iterations comes before HS71 converges, so the single permitted restart
    // is used and the second run has to finish the solve.
    setInt(TX_PARAM_RESTARTS_MAXIT, 3);
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    EXPECT_EQ(count(log, "Performing restart 1 of 1...\n"), 1u) << log;
    double obj = 0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, 17.0140173, 1e-6);
}

}  // namespace

namespace {

// x1 + x2 >= 3 and x1 + x2 <= 1 over free variables, min x1 + x2.
void loadInfeasibleLp(TX_context_ptr ctx) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    // Row 0 gets the range [3, infinity) and row 1 the range (-infinity, 1].
    const double lo[2] = {3, -TX_INFBOUND}, up[2] = {TX_INFBOUND, 1};
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, lo), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, up), 0);
    // Entry k places ones[k] in row cons[k] and column vars[k], which gives both rows the same
    // coefficients (1, 1).
    const int cons[4] = {0, 0, 1, 1}, vars[4] = {0, 1, 0, 1};
    const double ones[4] = {1, 1, 1, 1};
    ASSERT_EQ(TX_add_con_linear_struct(ctx, 4, cons, vars, ones), 0);
    // With a length of 2 the call reads just the first entries, variables 0 and 1 with coefficient
    // 1.
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, ones), 0);
}

// The run stops at a point between the two sides, with or without a switch
// into the feasibility phase.
TEST_F(Host, InfeasibleLpStopsBetweenTheTwoSides) {
    loadInfeasibleLp(ctx);
    setInt(TX_PARAM_BAR_SWITCHRULE, 3);
    // Presolve is off so that the contradiction between the rows is left for the interior-point
    // run to detect.
    setInt(TX_PARAM_PRESOLVE, 0);
    setInt(TX_PARAM_BAR_MURULE, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
    double x[2] = {0, 0};
    ASSERT_EQ(TX_get_var_primal_values_all(ctx, x), 0);
    // For a sum s between 1 and 3 the violations add up to (3 - s) + (s - 1) = 2, the least
    // possible. Outside they grow: s = 4 violates the second row by 3.
    EXPECT_GE(x[0] + x[1], 1 - 1e-6);
    EXPECT_LE(x[0] + x[1], 3 + 1e-6);
}

}  // namespace

namespace {

struct Penalised {
    const char* problem;
    int rule;  // bar_penaltycons
};

// Host supplies the context and the log, the parameter interface supplies GetParam; both are
// needed by the test body.
struct PenalisedConstraints : Host, ::testing::WithParamInterface<Penalised> {};

// The published optimum, and the multipliers of the unpenalised solve.
TEST_P(PenalisedConstraints, ReachTheOptimumWithUnpenalisedMultipliers) {
    const hs::Problem& p = *hs::find(GetParam().problem);
    // Declared outside the block below because it must survive the change of context. It holds p.m
    // constraint multipliers and p.n variable multipliers, 2 + 4 = 6 for HS71.
    std::vector<double> plainLambda(static_cast<size_t>(p.n + p.m));
    {
        ASSERT_EQ(hs::load(ctx, p), 0);
        // This first solve leaves bar_penaltycons untouched and provides the reference
        // multipliers.
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        int status = 0;
        double obj = 0;
        std::vector<double> x(static_cast<size_t>(p.n));
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), plainLambda.data()), 0);
    }
    TearDown();
    log.clear();
    // The second solve runs in a new context, so neither the solution nor the state of the first
    // can influence it.
    SetUp();
    ASSERT_EQ(hs::load(ctx, p), 0);
    setInt(TX_PARAM_BAR_PENCONS, GetParam().rule);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    int status = -1;
    double obj = 0;
    std::vector<double> x(static_cast<size_t>(p.n)), lambda(static_cast<size_t>(p.n + p.m));
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
    // The tolerance is relative for large optima and absolute for small ones: about 1.7e-5 for
    // HS71 with 17.014, and 1e-6 for HS6 with 0.
    EXPECT_NEAR(obj, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << log;
    double f = 0;
    // At least one entry is kept so that data() points to real storage even for a problem without
    // constraints.
    std::vector<double> c(static_cast<size_t>(std::max(p.m, 1)));
    // The problem's own routine recomputes the constraints, so feasibility is judged on the model
    // as posed and not on the solver's penalised form.
    p.fc(x.data(), &f, c.data());
    for (int i = 0; i < p.m; ++i) {
        EXPECT_GE(c[i], p.cLo[i] - 1e-6) << "c" << i;
        EXPECT_LE(c[i], p.cUp[i] + 1e-6) << "c" << i;
    }
    // Multipliers that still carried a contribution from the penalty terms would differ from those
    // of the plain solve.
    for (size_t k = 0; k < lambda.size(); ++k) EXPECT_NEAR(lambda[k], plainLambda[k], 1e-5) << "lambda" << k;
}

INSTANTIATE_TEST_SUITE_P(Barrier, PenalisedConstraints,
                         ::testing::Values(Penalised{"HS71", 2}, Penalised{"HS14", 2}, Penalised{"HS6", 3}),
                         [](const ::testing::TestParamInfo<Penalised>& info) {
                             // Yields names such as HS71_rule2. They must be unique within the
                             // suite and consist of letters, digits and underscores.
                             return std::string(info.param.problem) + "_rule" + std::to_string(info.param.rule);
                         });

}  // namespace

namespace {

int iterationsOf(TX_context_ptr ctx) {
    // Starts at -1, so a getter that writes nothing cannot pass for a valid count.
    int k = -1;
    EXPECT_EQ(TX_get_number_iters(ctx, &k), 0);
    return k;
}

// Without equalities, penalising the equalities changes nothing.
TEST_F(Host, Hs35PenalisesNoInequality) {
    const hs::Problem& p = *hs::find("HS35");
    ASSERT_EQ(hs::load(ctx, p), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    const int plain = iterationsOf(ctx);
    // The context is replaced directly and not through SetUp, so the second one has no output
    // callback and log keeps the text of the first solve. TearDown later frees the second context.
    ASSERT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(TX_new(&ctx), 0);
    ASSERT_EQ(hs::load(ctx, p), 0);
    setInt(TX_PARAM_BAR_PENCONS, TX_BAR_PENCONS_EQUALITIES);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    // HS35 has one inequality and no equality, so equal iteration counts show that the option left
    // the run as it was.
    EXPECT_EQ(iterationsOf(ctx), plain);
    double obj = 0;
    ASSERT_EQ(TX_get_obj_value(ctx, &obj), 0);
    EXPECT_NEAR(obj, p.fStar, 1e-6);
}

// min x1^2 - 2 x1 + x2^2 - 2 x2 with 0 <= x1 _|_ x2 >= 0: f* = -1 at (1, 0) or (0, 1).
void loadMpec1(TX_context_ptr ctx) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    const double zero[2] = {0, 0}, inf[2] = {TX_INFBOUND, TX_INFBOUND};
    ASSERT_EQ(TX_set_var_lobnds_all(ctx, zero), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(ctx, inf), 0);
    const int vars[2] = {0, 1};
    const double lin[2] = {-2, -2}, quad[2] = {1, 1};
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, lin), 0);
    // Passing vars for both index lists gives the squares x1^2 and x2^2. Each variable then
    // contributes x^2 - 2x, which is -1 at x = 1; without the complementarity both would sit at 1
    // and the objective would be -2.
    ASSERT_EQ(TX_add_obj_quadratic_struct(ctx, 2, vars, vars, quad), 0);
    const int type = TX_CCTYPE_VAR, first = 0, second = 1;
    // Registers one pair, variable 0 with variable 1; type, first and second each hold one entry
    // per pair.
    ASSERT_EQ(TX_set_compcons(ctx, 1, &type, &first, &second), 0);
}

TEST_F(Host, MpecHeuristicFixesThePairForThisSolveOnly) {
    loadMpec1(ctx);
    setInt(TX_PARAM_BAR_MPEC_HEURISTIC, 1);
    const double x0[2] = {30, 20};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    setInt(TX_PARAM_BAR_MURULE, 1);
    // Debug makes restart messages visible, so the zero count below carries weight.
    setInt(TX_PARAM_DEBUG, 1);
    setInt(TX_PARAM_OUTLEV, 2);
    // The second pass solves in the same context, where a bound or option left changed by the
    // first solve would show up.
    for (int solve = 0; solve < 2; ++solve) {
        SCOPED_TRACE(solve);
        log.clear();
        ASSERT_EQ(TX_solve(ctx), 0) << log;
        EXPECT_EQ(count(log, "Performing restart"), 0u);
        int status = -1;
        double obj = 0, x[2] = {0, 0}, lambda[4] = {0, 0, 0, 0};
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
        EXPECT_NEAR(obj, -1.0, 1e-6) << log;
        // The problem is symmetric in its two variables, so (1, 0) and (0, 1) are equally good and
        // either is accepted.
        const bool atFirst = std::fabs(x[0] - 1.0) < 1e-4 && std::fabs(x[1]) < 1e-4;
        const bool atSecond = std::fabs(x[0]) < 1e-4 && std::fabs(x[1] - 1.0) < 1e-4;
        EXPECT_TRUE(atFirst || atSecond) << x[0] << " " << x[1];
        // The starting values differ from the expected ones, 0 below and infinity above, so a
        // getter that writes nothing fails the checks. The checks themselves show that a member
        // fixed by the heuristic has its own bounds back.
        double lo[2] = {-1, -1}, up[2] = {0, 0};
        ASSERT_EQ(TX_get_var_lobnds_all(ctx, lo), 0);
        ASSERT_EQ(TX_get_var_upbnds_all(ctx, up), 0);
        EXPECT_EQ(lo[0], 0.0);
        EXPECT_EQ(lo[1], 0.0);
        EXPECT_GE(up[0], TX_INFBOUND);
        EXPECT_GE(up[1], TX_INFBOUND);
        int warm = -1;
        // The warm-start option a host reads must still be 0 after the solve.
        ASSERT_EQ(TX_get_int_param(ctx, TX_PARAM_STRAT_WARM_START, &warm), 0);
        EXPECT_EQ(warm, 0);
    }
}

// From the origin the run approaches (0, 0) until the heuristic fixes the
// smaller member and restarts from that changed point, a convex problem in
// the other member: the restarted run counts its iterations from 1 again
// (the solve's count goes on) and must reach -1.
struct MpecStart {
    double x0, x1;
    int murule;
    bool restarts;  // the heuristic fires before the solve converges
};

// Combines the context handling of Host with one start point and barrier rule per test instance.
class MpecHeuristic : public Host, public ::testing::WithParamInterface<MpecStart> {};

TEST_P(MpecHeuristic, SolvesToMinusOne) {
    const MpecStart& s = GetParam();
    loadMpec1(ctx);
    setInt(TX_PARAM_BAR_MPEC_HEURISTIC, 1);
    setInt(TX_PARAM_BAR_MURULE, s.murule);
    // The count of iteration lines below relies on this output level. Its search text includes the
    // newline, the padding and a trailing space, so iteration 10 or a 1 in another column does not
    // match.
    setInt(TX_PARAM_OUTLEV, 3);
    const double x0[2] = {s.x0, s.x1};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_solve(ctx), 0) << log;
    int status = -1;
    double obj = 0, x[2] = {0, 0}, lambda[4] = {0, 0, 0, 0};
    ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x, lambda), 0);
    EXPECT_NEAR(obj, -1.0, 1e-6) << log;
    // Comparing the smaller and the larger member accepts both solutions without asking which
    // variable was fixed.
    EXPECT_NEAR(std::min(x[0], x[1]), 0.0, 1e-6);
    EXPECT_NEAR(std::max(x[0], x[1]), 1.0, 1e-4);
    // One line for iteration 1 per run.
    EXPECT_EQ(count(log, "\n       1 "), s.restarts ? 2u : 1u) << log;
    int iterations = 0;
    ASSERT_EQ(TX_get_number_iters(ctx, &iterations), 0);
    // The total covers both runs; more than 10 shows that the restart did not reset it along with
    // the printed numbering.
    if (s.restarts) EXPECT_GT(iterations, 10);
}

// The two starts at the origin and the one at (0.5, 0.5) must show two runs in the log; the
// distant (30, 20) must converge in one.
INSTANTIATE_TEST_SUITE_P(Starts, MpecHeuristic,
                         ::testing::Values(MpecStart{0, 0, 0, true}, MpecStart{0, 0, 1, true},
                                           MpecStart{0.5, 0.5, 2, true}, MpecStart{30, 20, 0, false}));

}  // namespace

namespace {

// x1^2 + x2^2 = 1 and x1^2 + x2^2 = 4: no point satisfies both.
TEST_F(Host, InconsistentCirclesStopInfeasible) {
    ASSERT_EQ(TX_add_vars(ctx, 2, nullptr), 0);
    // The squares sum to 0.25 + 0.49 = 0.74, so the start misses the first circle by 0.26 and the
    // second by 3.26.
    const double x0[2] = {0.5, 0.7};
    ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, x0), 0);
    ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
    const double rhs[2] = {1, 4};
    // The same array serves as lower and upper bounds, which turns both rows into equalities with
    // right-hand sides 1 and 4.
    ASSERT_EQ(TX_set_con_lobnds_all(ctx, rhs), 0);
    ASSERT_EQ(TX_set_con_upbnds_all(ctx, rhs), 0);
    const int cons[4] = {0, 0, 1, 1}, vars[4] = {0, 1, 0, 1};
    const double ones[4] = {1, 1, 1, 1};
    // Repeating vars as the second index list makes each entry a square, so both rows hold the
    // same x1^2 + x2^2.
    ASSERT_EQ(TX_add_con_quadratic_struct(ctx, 4, cons, vars, vars, ones), 0);
    ASSERT_EQ(TX_add_obj_linear_struct(ctx, 2, vars, ones), 0);
    const int rc = TX_solve(ctx);
    EXPECT_TRUE(infeasibleStop(rc)) << rc << log;
}

}  // namespace
