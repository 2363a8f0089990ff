// Presolve and post-solve around a real interior-point run, through the
// shared library as a host uses it: the host must get the same point and
// multipliers whether presolve and scaling run or not, and they must satisfy
// its KKT conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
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

// solves > 1 solves the context again that many times; out is the last log.
Solved solve(const HostProblem& p, int presolve, int scale, int level = -1, const Options& options = {},
             int solves = 1) {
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
    for (int r = 0; r < solves; ++r) {
        puts.take();
        s.rc = TX_solve(ctx);
    }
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
    // Simple substitution: y's upper bound, moved onto x, is active; its
    // multiplier goes back to y through c0. c1, left with x alone, becomes
    // a bound.
    {"SimpleSubstitution", [] { return simpleSubstitutionModel(0); }, {{TX_PARAM_PRESOLVEDEBUG, 2}}, 5.0, {1, 3},
     {-2, 0, 0, 1}, "    ->Substitution from c0: x1 := (4 - 1 * x0) / 1\n"},
    {"SimpleSubstitutionMaximised", [] { return simpleSubstitutionModel(1); }, {}, -5.0, {1, 3}, {2, 0, 0, -1},
     "Tarvex presolve eliminated 1 variable and 2 constraints.\n"},
    {"NarySubstitution", narySubstitutionModel, {{TX_PARAM_PRESOLVEDEBUG, 2}}, 1.0, {1, 0, 0, 0},
     {-1, 0, 0, -1, -2, -1}, "    ->Substitution from c0: x0 := (1 -1 x1 -1 x2) / 1 (involved constraints=1)\n"},
    {"ChainedSubstitutions", chainedSubstitutionModel, {}, 2.0, {2, 1, 1, 0}, {1, -1, -1, 0, 0, 0, 0, -1},
     "Tarvex presolve eliminated 2 variables and 2 constraints.\n"},
};

struct ReductionSolve : ::testing::TestWithParam<ReductionCase> {};

TEST_P(ReductionSolve, PresolvedRunMatchesTheFullRunAndMeetsTheHostsConditions) {
    const ReductionCase& k = GetParam();
    const HostProblem p = k.model();
    const Solved full = solve(p, 0, 0);
    ASSERT_EQ(full.rc, 0) << full.out;
    const Solved reduced = solve(p, 1, 0, -1, k.options);
    ASSERT_EQ(reduced.rc, 0) << reduced.out;
    EXPECT_NE(withTimesZeroed(reduced.out).find(k.line), std::string::npos) << reduced.out;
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

// What only the reductions read is freed after each analysis: a second solve
// of the context builds it again and reduces as the first did.
TEST_P(ReductionSolve, ASecondSolveOfTheContextReducesAgain) {
    const ReductionCase& k = GetParam();
    const HostProblem p = k.model();
    const Solved again = solve(p, 1, 0, -1, k.options, 2);
    ASSERT_EQ(again.rc, 0) << again.out;
    EXPECT_NE(withTimesZeroed(again.out).find(k.line), std::string::npos) << again.out;
    EXPECT_NEAR(again.obj, k.fStar, 1e-6 * std::max(1.0, std::fabs(k.fStar)));
    expectNear(again.x, k.xStar, "x");
    expectNear(again.lambda, k.lambdaStar, "lambda");
    expectKkt(p, again.x, again.lambda, kSolved);
}

INSTANTIATE_TEST_SUITE_P(Columns, ReductionSolve, ::testing::ValuesIn(kReductionCases),
                         [](const ::testing::TestParamInfo<ReductionCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- models presolve proves unbounded or infeasible ----

struct FailureCase {
    const char* name;
    HostProblem (*model)();
    int rc;
    const char* message;
    int component, index;
    double violation;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    // min x + y s.t. c0: y >= 1, with x free and in no row: x's objective
    // term drives it to -infinity.
    {"FreeEmptyColumnInTheObjective",
     [] {
         HostProblem p;
         p.xLo = {-kInf, 0};
         p.xUp = {kInf, 10};
         p.cLo = {1};
         p.cUp = {kInf};
         p.cost = {1, 1};
         p.terms = {{0, 1, 1}};
         return p;
     },
     TX_RC_UNBOUNDED_OR_INFEASIBLE,
     "ERROR: Unbounded variable deduced from presolve.\n"
     "       Variable x[0] appearing linearly in the objective is unbounded.\n"
     "       Problem is unbounded if feasible.\n",
     1, 0, 0.0},
    // c0: x + y = 4 and c1: x + 2 z = 1 with y, z in [0, 1] hand x the
    // bounds [3, 4] and [-1, 1]; c2: y - z + w <= 0.5 (w free) keeps y and z
    // from being singletons and c2 from proving anything.
    {"SubstitutionsHandingCrossedBounds",
     [] {
         HostProblem p;
         p.xLo = {-kInf, 0, 0, -kInf};
         p.xUp = {kInf, 1, 1, kInf};
         p.cLo = {4, 1, -kInf};
         p.cUp = {4, 1, 0.5};
         p.cost = {1, 2, 1, 0};
         p.terms = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 2}, {2, 1, 1}, {2, 2, -1}, {2, 3, 1}};
         return p;
     },
     TX_RC_INFEAS_VAR_BOUNDS,
     "ERROR: Infeasible variable bound deduced from presolve.\n"
     "       Variable: x[0]\n"
     "       deduced upper bound =     1.00000000000000e+00 is less than\n"
     "       deduced lower bound =     3.00000000000000e+00\n",
     1, 0, 2.0},
    // c0: x + y >= 3 and c1: x + y <= 2 bound the same row from opposite
    // sides with nothing in between.
    {"ContradictingParallelRows",
     [] { return parallelPairModel(3.0); },
     TX_RC_INFEAS_CON_BOUNDS, "ERROR: Inconsistent constraint bounds deduced from presolve.\n", 3, 1, 0.0},
};

struct PresolveFailure : ::testing::TestWithParam<FailureCase> {};

TEST_P(PresolveFailure, EndsTheSolveWithItsCodeMessageAndErrorRecord) {
    const FailureCase& k = GetParam();
    TX_context_ptr ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    loadProblem(ctx, k.model());
    EXPECT_EQ(TX_solve(ctx), k.rc);
    const std::string out = puts.take();
    EXPECT_NE(out.find(k.message), std::string::npos) << out;
    int component = 9, index = 9, error = 9;
    double viol = 9.0;
    EXPECT_EQ(TX_get_presolve_error(ctx, &component, &index, &error, &viol), 1);
    EXPECT_EQ(std::make_tuple(component, index, error, viol), std::make_tuple(k.component, k.index, k.rc, k.violation));
    EXPECT_EQ(TX_free(&ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, PresolveFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- row reductions ----

// Each model solved with presolve off and on: the same objective, point
// where it is unique, and multipliers that meet the host's conditions; the
// reduction's line is in the presolved run's log. lambdaStar holds the
// presolved run's multipliers, which the full run shares except within
// `family`: rows active at one point whose multipliers only have a unique sum
// (post-solve gives the dropped row the whole of it or nothing).
struct RowReductionCase {
    const char* name;
    HostProblem (*model)();
    Options options;  // of both runs
    double fStar;
    std::vector<double> xStar;       // empty: not unique
    std::vector<double> lambdaStar;  // empty: not unique
    std::vector<size_t> family;
    const char* line;
};

void PrintTo(const RowReductionCase& c, std::ostream* os) { *os << c.name; }

const Options kDependentRowOptions = {{TX_PARAM_PRESOLVEOP_REDUNDANT, TX_PRESOLVEOP_REDUNDANT_DEPCON},
                                      {TX_PARAM_PRESOLVEOP_SUBSTITUTION, 0}};

const RowReductionCase kRowReductionCases[] = {
    // c1 becomes x + y = 2 and c0 leaves: its multiplier -1 is of c0's side.
    {"ImpliedEquality", [] { return parallelPairModel(2.0); }, {{TX_PARAM_PRESOLVEDEBUG, 1}}, 2.0, {2, 0},
     {-1, 0, 0, -1}, {0, 1}, "  Implied equalities:      1 ("},
    {"DuplicateRows", duplicateRowsModel, {}, -3.0, {}, {0, 0.5, 0, 0}, {},
     "Tarvex presolve eliminated 0 variables and 1 constraint.\n"},
    {"DependentRows", dependentRowsModel, kDependentRowOptions, 0.0, {0, 1, 0}, {}, {},
     "Tarvex presolve eliminated 0 variables and 1 constraint.\n"},
};

struct RowReductionSolve : ::testing::TestWithParam<RowReductionCase> {};

TEST_P(RowReductionSolve, PresolvedRunMatchesTheFullRunAndMeetsTheHostsConditions) {
    const RowReductionCase& k = GetParam();
    const HostProblem p = k.model();
    const Solved full = solve(p, 0, 0, -1, k.options);
    ASSERT_EQ(full.rc, 0) << full.out;
    const Solved reduced = solve(p, 1, 0, -1, k.options);
    ASSERT_EQ(reduced.rc, 0) << reduced.out;
    EXPECT_NE(reduced.out.find(k.line), std::string::npos) << reduced.out;
    for (const Solved* s : {&full, &reduced}) {
        SCOPED_TRACE(s == &full ? "presolve 0" : "presolve 1");
        EXPECT_NEAR(s->obj, k.fStar, 1e-6 * std::max(1.0, std::fabs(k.fStar)));
        if (!k.xStar.empty()) expectNear(s->x, k.xStar, "x");
        expectKkt(p, s->x, s->lambda, kSolved);
    }
    if (k.lambdaStar.empty()) return;
    expectNear(reduced.lambda, k.lambdaStar, "lambda");
    double familySum = 0.0;
    for (size_t i = 0; i < k.lambdaStar.size(); ++i) {
        const bool inFamily = std::find(k.family.begin(), k.family.end(), i) != k.family.end();
        if (inFamily)
            familySum += full.lambda[i] - reduced.lambda[i];
        else
            EXPECT_NEAR(full.lambda[i], reduced.lambda[i], 1e-6 * std::max(1.0, std::fabs(k.lambdaStar[i])))
                << "lambda" << i;
    }
    EXPECT_NEAR(familySum, 0.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowReductionSolve, ::testing::ValuesIn(kRowReductionCases),
                         [](const ::testing::TestParamInfo<RowReductionCase>& info) {
                             return std::string(info.param.name);
                         });

// The dependent-row check on a model a fixed variable makes infeasible: the
// rows differ in their shifted right-hand sides, so neither is dropped, and
// the solve never reports the model solved.
TEST(RowReductionSolve, AFixedVariablesShiftKeepsAnInconsistentPairApart) {
    const Solved s = solve(fixedShiftedPairModel(), 1, 0, -1, kDependentRowOptions);
    EXPECT_NE(s.rc, 0) << s.out;
    EXPECT_NE(s.out.find("Tarvex presolve eliminated 1 variable and 0 constraints.\n"), std::string::npos) << s.out;
    EXPECT_TRUE(s.rc <= -200 && s.rc >= -299) << s.rc << "\n" << s.out;
}

// ---- substitutions beyond the table ----

// min -x s.t. c0: x + y1 + y2 = 1, ck: x + zk <= 2 (k = 1..6); x free, y and
// z in [0, 10]. Taking x through c0 puts y1 and y2 into the six rows: 12
// new entries. Any z in [0, 1] is optimal, so only the objective and the
// conditions are compared.
HostProblem fillinModel() {
    HostProblem p;
    p.xLo = {-kInf, 0, 0, 0, 0, 0, 0, 0, 0};
    p.xUp = {kInf, 10, 10, 10, 10, 10, 10, 10, 10};
    p.cLo = {1};
    p.cUp = {1};
    p.cost = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
    p.terms = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}};
    for (int k = 1; k <= 6; ++k) {
        p.cLo.push_back(-kInf);
        p.cUp.push_back(2);
        p.terms.push_back({k, 0, 1});
        p.terms.push_back({k, 2 + k, 1});
    }
    return p;
}

TEST(SubstitutionSolve, TheFillinLimitDecidesWhetherTheFreeVariableLeaves) {
    const HostProblem p = fillinModel();
    const Solved full = solve(p, 0, 0);
    ASSERT_EQ(full.rc, 0) << full.out;
    EXPECT_NEAR(full.obj, -1.0, 1e-8);
    struct Case {
        int limit;
        const char* line;
    };
    for (const Case& k : {Case{10, "Tarvex presolve eliminated 0 variables and 0 constraints.\n"},
                          Case{12, "Tarvex presolve eliminated 1 variable and 1 constraint.\n"}}) {
        SCOPED_TRACE(k.limit);
        const Solved s =
            solve(p, 1, 0, -1, {{TX_PARAM_PRESOLVEOP_SUBSTITUTION_FILLIN, k.limit}, {TX_PARAM_PRESOLVEDEBUG, 2}});
        ASSERT_EQ(s.rc, 0) << s.out;
        EXPECT_NE(s.out.find(k.line), std::string::npos) << s.out;
        const size_t firstPass = s.out.find("Presolve pass 0/10 starting");
        const size_t leaving =
            s.out.find("  ->Leaving presolveSubstitution: No implied-free: 0 / Too large fillin: 1 \n");
        const size_t secondPass = s.out.find("Presolve pass 1/10 starting");
        if (k.limit == 10) {
            EXPECT_TRUE(firstPass < leaving && leaving < secondPass) << s.out;
        } else {
            // y1's and y2's columns lack room for the six rows at first: one
            // more scan after the column view grew, and no third.
            EXPECT_NE(s.out.find("Resetting CW-jacobian buffers: "), std::string::npos) << s.out;
            EXPECT_EQ(leaving, std::string::npos) << s.out;
        }
        EXPECT_NEAR(s.obj, -1.0, 1e-8);
        EXPECT_NEAR(s.x[0], 1.0, 1e-8);
        expectKkt(p, s.x, s.lambda, kSolved);
    }
}

// The n-ary model with its objective given by the host's routine: the four
// variables are declared linear, and every evaluation sees x = 1 - y - z.
struct RoutineHost {
    int calls = 0;
    double worst = 0.0;
    static int routine(TX_context_ptr, TX_callback*, TX_eval_request* request, TX_eval_result* result, void* params) {
        auto* h = static_cast<RoutineHost*>(params);
        const double* x = request->x;
        if (x) {
            ++h->calls;
            h->worst = std::max(h->worst, std::fabs(x[0] - (1.0 - x[1] - x[2])));
        }
        if (result->objValue) *result->objValue = x[0] + 2 * x[1] + 3 * x[2] + x[3];
        if (result->objGrad) {
            const double g[] = {1, 2, 3, 1};
            std::copy(g, g + 4, result->objGrad);
        }
        return 0;
    }
};

TEST(SubstitutionSolve, AHostRoutineSeesTheEliminatedVariableAtTheValueItsRowGives) {
    HostProblem p = narySubstitutionModel();
    for (int presolve : {0, 1}) {
        SCOPED_TRACE(presolve);
        TX_context_ptr ctx = nullptr;
        ASSERT_EQ(TX_new(&ctx), 0);
        PutsCapture puts;
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_PRESOLVE, presolve), 0);
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_OPTTOL, 1e-10), 0);
        ASSERT_EQ(TX_set_double_param(ctx, TX_PARAM_FEASTOL, 1e-10), 0);
        ASSERT_EQ(TX_add_vars(ctx, 4, nullptr), 0);
        ASSERT_EQ(TX_set_var_lobnds_all(ctx, p.xLo.data()), 0);
        ASSERT_EQ(TX_set_var_upbnds_all(ctx, p.xUp.data()), 0);
        // The start point is evaluated before presolve: it holds the row too.
        const double start[] = {0.4, 0.3, 0.3, 1.0};
        ASSERT_EQ(TX_set_var_primal_init_values_all(ctx, start), 0);
        for (int j = 0; j < 4; ++j) ASSERT_EQ(TX_set_var_property(ctx, j, TXR_LINEARVAR_YES), 0);
        ASSERT_EQ(TX_add_cons(ctx, 2, nullptr), 0);
        ASSERT_EQ(TX_set_con_lobnds_all(ctx, p.cLo.data()), 0);
        ASSERT_EQ(TX_set_con_upbnds_all(ctx, p.cUp.data()), 0);
        const int cons[] = {0, 0, 0, 1, 1};
        const int vars[] = {0, 1, 2, 0, 3};
        const double coefs[] = {1, 1, 1, 2, 1};
        ASSERT_EQ(TX_add_con_linear_struct(ctx, 5, cons, vars, coefs), 0);
        RoutineHost host;
        TX_callback* cb = nullptr;
        ASSERT_EQ(TX_add_eval_callback_one(ctx, -1, &RoutineHost::routine, &cb), 0);
        ASSERT_EQ(TX_set_cb_grad(ctx, cb, TX_DENSE, nullptr, 0, nullptr, nullptr, &RoutineHost::routine), 0);
        ASSERT_EQ(TX_set_cb_hess(ctx, cb, 0, nullptr, nullptr, &RoutineHost::routine), 0);
        ASSERT_EQ(TX_set_cb_user_params(ctx, cb, &host), 0);
        const int rc = TX_solve(ctx);
        const std::string out = puts.take();
        ASSERT_EQ(rc, 0) << out;
        if (presolve == 1) {
            EXPECT_NE(out.find("Tarvex presolve eliminated 1 variable and 1 constraint.\n"), std::string::npos) << out;
        }
        std::vector<double> x(4), lambda(6);
        int status = -1;
        double obj = 0.0;
        ASSERT_EQ(TX_get_solution(ctx, &status, &obj, x.data(), lambda.data()), 0);
        EXPECT_NEAR(obj, 1.0, 1e-8);
        expectNear(x, {1, 0, 0, 0}, "x");
        expectNear(lambda, {-1, 0, 0, -1, -2, -1}, "lambda");
        EXPECT_GT(host.calls, 5);
        if (presolve == 1) {
            EXPECT_LE(host.worst, 1e-12);
        }
        EXPECT_EQ(TX_free(&ctx), 0);
    }
}

}  // namespace
