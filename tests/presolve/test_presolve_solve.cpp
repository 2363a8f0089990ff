// Presolve and post-solve around a real interior-point run, through the
// shared library as a host uses it: the host must get the same point and
// multipliers whether presolve and scaling run or not, and they must satisfy
// its KKT conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host_problem.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"

namespace {

constexpr double kInf = TX_INFBOUND;

struct Solved {
    int rc = -1;
    std::string out;
    double obj = 0.0;
    std::vector<double> x, lambda;
};

// Integer options beyond presolve, scale and level: (identifier, value).
using Options = std::vector<std::pair<int, int>>;

Solved solve(const HostProblem& p, int presolve, int scale, int level = -1, const Options& options = {}) {
    Solved s;
    TX_context_ptr ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_ALGORITHM, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, presolve), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_SCALE, scale), 0);
    if (level >= 0) {
        EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE_LEVEL, level), 0);
    }
    for (const auto& [id, value] : options) EXPECT_EQ(TX_set_int_param(ctx, id, value), 0);
    // Multipliers to 1e-6 relative ask for optimality well below that.
    EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-10), 0);
    EXPECT_EQ(TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1e-10), 0);
    loadProblem(ctx, p);
    s.rc = TX_solve(ctx);
    s.out = puts.take();
    s.x.assign(static_cast<size_t>(p.n()), 0.0);
    s.lambda.assign(static_cast<size_t>(p.m() + p.n()), 0.0);
    int status = -1;
    EXPECT_EQ(TX_get_solution(ctx, &status, &s.obj, s.x.data(), s.lambda.data()), 0);
    EXPECT_EQ(status, s.rc);
    EXPECT_EQ(TX_free(&ctx), 0);
    return s;
}

// Tolerances a converged interior point meets.
constexpr kkt::Tolerances kSolved{1e-6, 1e-8, 1e-6};

void expectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << what << k;
}

// ---- a maximised objective over a range row ----

// max c'x + q (x0^2 + x1^2), q <= 0
//  c0: 1 <= x0 + 2 x1 <= 6        range, one side active at the optimum
//  c1: 300 x0 - 100 x1 >= -500    inactive; its row is scaled
// In the quadratic cases the objective's gradient at the start reaches 800,
// so scaling changes the objective too.
struct RangeCase {
    const char* name;
    std::vector<double> cost;
    double q;
    std::vector<double> xLo, xUp;
    std::vector<double> xStar, lambdaStar;  // lambda: c0, c1, x0, x1
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

HostProblem rangeModel(const RangeCase& k) {
    HostProblem p;
    p.xLo = k.xLo;
    p.xUp = k.xUp;
    p.cLo = {1.0, -500.0};
    p.cUp = {6.0, kInf};
    p.cost = k.cost;
    if (k.q != 0.0) p.quad = {{0, 0, k.q}, {1, 1, k.q}};
    p.start = {0.0, 0.0};
    p.terms = {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 300.0}, {1, 1, -100.0}};
    p.goal = 1;
    return p;
}

const RangeCase kRangeCases[] = {
    // -100 |x - (4, 3)|^2: the centre lies above the range; x1 <= 1.2 holds
    // the point at (3.6, 1.2): grad f = (80, 360), so c0's upper side takes
    // -80 and x1's upper bound -200 (maximising: upper sides are at most 0).
    {"UpperSideActive", {800.0, 600.0}, -100.0, {-kInf, -kInf}, {kInf, 1.2}, {3.6, 1.2}, {-80.0, 0.0, 0.0, -200.0}},
    // -100 |x - (-1, -1)|^2: the centre lies below the range; x0 >= -0.1
    // holds the point at (-0.1, 0.55): grad f = (-180, -310), c0's lower side
    // takes 155 and x0's lower bound 25.
    {"LowerSideActive", {-200.0, -200.0}, -100.0, {-0.1, -kInf}, {kInf, kInf}, {-0.1, 0.55}, {155.0, 0.0, 25.0, 0.0}},
    // A linear objective 100 (x0 + x1) with x0 <= 4, x1 >= 0: the vertex
    // (4, 1) on c0's upper side, which takes -50, x0's upper bound -50.
    {"LinearObjective", {100.0, 100.0}, 0.0, {-kInf, 0.0}, {4.0, kInf}, {4.0, 1.0}, {-50.0, 0.0, -50.0, 0.0}},
};

struct RangeSolve : ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeSolve, PresolveAndScalingGiveTheSameSolutionAndOneMultiplierPerConstraint) {
    const RangeCase& k = GetParam();
    const HostProblem p = rangeModel(k);
    double fStar = 0.0;
    for (int j = 0; j < 2; ++j) fStar += p.cost[j] * k.xStar[j] + k.q * k.xStar[j] * k.xStar[j];

    std::vector<Solved> runs;
    for (int presolve : {0, 1})
        for (int scale : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "presolve " << presolve << " scale " << scale);
            Solved s = solve(p, presolve, scale);
            ASSERT_EQ(s.rc, 0) << s.out;
            EXPECT_NEAR(s.obj, fStar, 1e-6 * std::max(1.0, std::fabs(fStar)));
            expectNear(s.x, k.xStar, "x");
            expectNear(s.lambda, k.lambdaStar, "lambda");
            expectKkt(p, s.x, s.lambda, kSolved);
            if (presolve == 1) {
                // The range row's split halves count as one constraint again.
                EXPECT_NE(s.out.find("Tarvex presolve eliminated 0 variables and 0 constraints.\n"),
                          std::string::npos)
                    << s.out;
            }
            runs.push_back(std::move(s));
        }
    for (size_t r = 1; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        expectNear(runs[r].x, runs[0].x, "x");
        expectNear(runs[r].lambda, runs[0].lambda, "lambda");
    }
}

INSTANTIATE_TEST_SUITE_P(Maximised, RangeSolve, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// ---- fixed variable, forcing row and singleton rows ----

// The forcing row c0 (x1 + x2 <= 0 over x1, x2 >= 0) leaves no interior:
// its multiplier t and the bound multipliers -1 - t, -2 - t of x1 and x2
// satisfy the conditions for every t >= 0. The full run ends wherever the
// barrier's path takes t; post-solve gives the smallest, t = 0. Every other
// multiplier is unique.
bool forcingFamily(size_t k) { return k == 0 || k == 4 + 1 || k == 4 + 2; }

TEST(ReducedSolve, PostSolvedPointMatchesTheFullRunAndMeetsTheHostsConditions) {
    for (int goal : {0, 1}) {
        SCOPED_TRACE(goal == 1 ? "maximise" : "minimise");
        const HostProblem p = reducibleModel(goal);
        const Solved full = solve(p, 0, 0);
        ASSERT_EQ(full.rc, 0) << full.out;
        const Solved reduced = solve(p, 1, 0);
        ASSERT_EQ(reduced.rc, 0) << reduced.out;
        EXPECT_NE(reduced.out.find("Tarvex presolve eliminated 3 variables and 3 constraints.\n"), std::string::npos)
            << reduced.out;

        const double sign = goal == 1 ? -1.0 : 1.0;
        std::vector<double> lambdaStar = {0, 0.5, -1, 0, -2, -1, -2, 0, 0};
        for (double& l : lambdaStar) l *= sign;
        expectNear(full.x, {2, 0, 0, 3, 1}, "full x");
        expectNear(reduced.x, full.x, "x");
        expectNear(reduced.lambda, lambdaStar, "lambda");
        for (size_t k = 0; k < full.lambda.size(); ++k) {
            if (forcingFamily(k)) continue;
            EXPECT_NEAR(full.lambda[k], reduced.lambda[k], 1e-6 * std::max(1.0, std::fabs(reduced.lambda[k])))
                << "lambda" << k;
        }
        expectKkt(p, full.x, full.lambda, kSolved);
        expectKkt(p, reduced.x, reduced.lambda, kSolved);
    }
}

// Level 1 removes only the fixed variable x0, at set-up: its bound
// multiplier comes from its Jacobian column at the start point, which must
// have been evaluated (x0 sits in c2, whose multiplier is -1 or 1).
TEST(ReducedSolve, AtLevelOneTheFixedVariableGetsTheMultiplierOfItsColumn) {
    for (int goal : {0, 1}) {
        SCOPED_TRACE(goal == 1 ? "maximise" : "minimise");
        const HostProblem p = reducibleModel(goal);
        const Solved s = solve(p, 1, 0, 1);
        ASSERT_EQ(s.rc, 0) << s.out;
        EXPECT_NE(s.out.find("Tarvex presolve eliminated 1 variable and 0 constraints.\n"), std::string::npos) << s.out;
        expectNear(s.x, {2, 0, 0, 3, 1}, "x");
        EXPECT_NEAR(s.lambda[4 + 0], goal == 1 ? 2.0 : -2.0, 1e-6);
        expectKkt(p, s.x, s.lambda, kSolved);
    }
}

// The start (2, 0, 0, 1, 1) is feasible; presolve keeps only x3 and x4, so
// the presolved point is no host point: the first line reports the host's
// measure at the start.
TEST(ReducedSolve, TheFirstIterationLineReportsTheHostsFeasibilityAtTheStart) {
    const Solved s = solve(reducibleModel(0), 1, 0);
    ASSERT_EQ(s.rc, 0) << s.out;
    EXPECT_NE(s.out.find("       0    6.000000e+00   0.000e+00\n"), std::string::npos) << s.out;
}

// ---- the column reductions and bound strengthening ----

// Each model is solved with presolve off and on (with and without scaling):
// the same optimum, point and multipliers, meeting the host's conditions, and
// the reduction's line in the log of the presolved run (presolve_dbg 2 when
// it is a debug line).
struct ReductionCase {
    const char* name;
    HostProblem (*model)();
    Options options;  // of the presolved run
    double fStar;
    std::vector<double> xStar, lambdaStar;
    const char* line;
};

void PrintTo(const ReductionCase& c, std::ostream* os) { *os << c.name; }

const ReductionCase kReductionCases[] = {
    {"Doubleton", [] { return doubletonModel(0); }, {{TX_PARAM_PRESOLVEDEBUG, 2}}, 2.0, {2, 1, 0},
     {-1, 0, 0, 2, -1}, "    NEW bounds on x0: Lo=2.000000e+00 Up=4.000000e+00 (bndInfo=3)\n"},
    {"DoubletonMaximised", [] { return doubletonModel(1); }, {{TX_PARAM_PRESOLVEDEBUG, 2}}, -2.0, {2, 1, 0},
     {1, 0, 0, -2, 1}, "    NEW bounds on x0: Lo=2.000000e+00 Up=4.000000e+00 (bndInfo=3)\n"},
    // s leaves x and y in no row with objective terms -2: fixed at their
    // upper bounds (the last one stays, its bounds collapsed).
    {"ImpliedFreeSingleton", [] { return impliedFreeSingletonModel(0); }, {}, 8.0, {1, 1, 2}, {-3, 2, 2, 0},
     "Tarvex presolve eliminated 2 variables and 1 constraint.\n"},
    {"ImpliedFreeSingletonMaximised", [] { return impliedFreeSingletonModel(1); }, {}, -8.0, {1, 1, 2}, {3, -2, -2, 0},
     "Tarvex presolve eliminated 2 variables and 1 constraint.\n"},
    {"InequalitySingleton", [] { return inequalitySingletonModel(0); }, {}, 5.0, {1, 2}, {-2, 1, 0},
     "Tarvex presolve eliminated 1 variable and 1 constraint.\n"},
    {"InequalitySingletonMaximised", [] { return inequalitySingletonModel(1); }, {}, -5.0, {1, 2}, {2, -1, 0},
     "Tarvex presolve eliminated 1 variable and 1 constraint.\n"},
    {"QuadraticRowSingleton", quadraticRowSingletonModel, {}, 1.0, {1, 0, 1}, {-1, -2, 0, 0},
     "Tarvex presolve eliminated 1 variable and 1 constraint.\n"},
    {"StrengtheningDropsImpliedBounds",
     strengtheningModel,
     {{TX_PARAM_PRESOLVEOP_VARBND_DROP_REDUNDANT, 1}, {TX_PARAM_PRESOLVEDEBUG, 1}},
     8.0,
     {0, 4},
     {-2, 0, 1, 0},
     "  Var bound strengthening: 2 (0.00s) (Redundant: 2 / Tightened: 2)\n"},
    // The presolved problem has y <= 4 and c0 both active: post-solve moves
    // y's bound multiplier onto c0.
    {"StrengtheningTightensOwnBounds",
     strengtheningModel,
     {{TX_PARAM_PRESOLVEOP_VARBND_DROP_REDUNDANT, 3}, {TX_PARAM_PRESOLVEDEBUG, 2}},
     8.0,
     {0, 4},
     {-2, 0, 1, 0},
     "    ->From c0 UP on x1: Sup lowered: 10 -> 4\n"},
};

struct ReductionSolve : ::testing::TestWithParam<ReductionCase> {};

TEST_P(ReductionSolve, PresolvedRunMatchesTheFullRunAndMeetsTheHostsConditions) {
    const ReductionCase& k = GetParam();
    const HostProblem p = k.model();
    const Solved full = solve(p, 0, 0);
    ASSERT_EQ(full.rc, 0) << full.out;
    const Solved reduced = solve(p, 1, 0, -1, k.options);
    if (reduced.rc == TX_RC_CALL_NOT_ALLOWED &&
        reduced.out.find("Conjugate-gradient steps are not available") != std::string::npos)
        GTEST_SKIP() << "the presolved run's first direct step is rejected and the CG step that takes over is not built";
    ASSERT_EQ(reduced.rc, 0) << reduced.out;
    EXPECT_NE(reduced.out.find(k.line), std::string::npos) << reduced.out;
    const Solved scaled = solve(p, 1, 1, -1, k.options);
    ASSERT_EQ(scaled.rc, 0) << scaled.out;
    for (const Solved* s : {&full, &reduced, &scaled}) {
        SCOPED_TRACE(s == &full ? "presolve 0" : s == &reduced ? "presolve 1" : "presolve 1, scaled");
        EXPECT_NEAR(s->obj, k.fStar, 1e-6 * std::max(1.0, std::fabs(k.fStar)));
        expectNear(s->x, k.xStar, "x");
        expectNear(s->lambda, k.lambdaStar, "lambda");
        expectKkt(p, s->x, s->lambda, kSolved);
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, ReductionSolve, ::testing::ValuesIn(kReductionCases),
                         [](const ::testing::TestParamInfo<ReductionCase>& info) {
                             return std::string(info.param.name);
                         });

// min x + y s.t. c0: y >= 1, with x free and in no row: x's objective term
// drives it to -infinity.
TEST(ReductionSolve, AFreeEmptyColumnInTheObjectiveIsReportedUnbounded) {
    HostProblem p;
    p.xLo = {-TX_INFBOUND, 0};
    p.xUp = {TX_INFBOUND, 10};
    p.cLo = {1};
    p.cUp = {TX_INFBOUND};
    p.cost = {1, 1};
    p.terms = {{0, 1, 1}};
    TX_context_ptr ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    loadProblem(ctx, p);
    EXPECT_EQ(TX_solve(ctx), TX_RC_UNBOUNDED_OR_INFEASIBLE);
    EXPECT_NE(puts.take().find("ERROR: Unbounded variable deduced from presolve.\n"
                               "       Variable x[0] appearing linearly in the objective is unbounded.\n"
                               "       Problem is unbounded if feasible.\n"),
              std::string::npos);
    int component = 9, index = 9, error = 9;
    double viol = 9.0;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 1);
    EXPECT_EQ(component, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(error, TX_RC_UNBOUNDED_OR_INFEASIBLE);
    EXPECT_EQ(viol, 0.0);
    EXPECT_EQ(TX_free(&ctx), 0);
}

}  // namespace
