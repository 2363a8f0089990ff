// What the sub-solving tasks share: the owning handle of a child, the
// classifiers of a sub-solve's code, integer-variable operations, random start
// points, the log's number format, the statistics of finished sub-solves and
// the gaps of a mixed-integer run.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory.h"
#include "hs_problems.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"

namespace {

using tarvex::ContextPtr;

constexpr double kInf = std::numeric_limits<double>::infinity();

// n variables in the given bounds with the given types, no constraint, the
// objective sum x; nothing printed.
ContextPtr boxModel(const std::vector<double>& lo, const std::vector<double>& up, const std::vector<int>& types = {}) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    const int n = static_cast<int>(lo.size());
    EXPECT_EQ(TX_add_vars(raw, n, nullptr), 0);
    EXPECT_EQ(TX_set_var_lobnds_all(raw, lo.data()), 0);
    EXPECT_EQ(TX_set_var_upbnds_all(raw, up.data()), 0);
    if (!types.empty()) {
        EXPECT_EQ(TX_set_var_types_all(raw, types.data()), 0);
    }
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    return ctx;
}

// HS071 solved on its own context.
ContextPtr solvedHS071() {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(hs::load(raw, *hs::find("HS71")), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_solve(raw), 0);
    return ctx;
}

// ---- owning handle ----

// A freed handle stays valid to destroy; a record that is no context makes
// TX_free fail: the deleter swallows that (it runs during unwinding), the
// explicit reset reports it.
TEST(ContextHandle, TheDeleterNeverThrowsAndAnExplicitResetReportsAFailedFree) {
    auto fake = std::make_unique<TX_context>();  // zeroed: no context's tag
    EXPECT_NO_THROW({ ContextPtr owner(fake.get()); });

    ContextPtr owner(fake.get());
    TX_context* replacement = nullptr;
    ASSERT_EQ(TX_new(&replacement), 0);
    try {
        tarvex::reset_context(owner, replacement);
        FAIL() << "freeing a record that is no context must be reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed in TX_free");
    }
    EXPECT_EQ(owner.get(), replacement);  // held in any case, freed by the owner
    tarvex::reset_context(owner, replacement);  // the held context is kept, not freed
    EXPECT_EQ(TX_set_int_param(owner.get(), TX_PARAM_OUTLEV, 0), 0);
    EXPECT_NO_THROW(tarvex::reset_context(owner));
    EXPECT_EQ(owner.get(), nullptr);
}

// ---- return codes ----

TEST(RelaxationCodes, EveryBandIsClassifiedAndOthersRaise) {
    struct Row {
        int code;
        bool has_point;
        bool conclusive;
    };
    const Row rows[] = {
        {0, true, true},       {-100, true, true},    {-103, true, true},    {-200, false, true},
        {-205, false, true},   {-300, false, true},   {-301, false, true},   {-400, true, false},
        {-401, true, false},   {-402, true, false},   {-410, false, false},  {-412, false, false},
        {-500, false, false},  {-518, false, false},  {-520, false, false},  {-532, false, false},
        {-600, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(tarvex::relaxation_has_point(r.code), r.has_point);
        EXPECT_EQ(tarvex::relaxation_is_conclusive(r.code), r.conclusive);
    }
    for (int code : {-519, -405, -403, -409, -413, -416, -104, -206, -302, -533, -599, 1}) {
        SCOPED_TRACE(code);
        const std::string text = "Unhandled return code after relaxation: '" + std::to_string(code) + "'.";
        try {
            tarvex::relaxation_has_point(code);
            FAIL();
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), text);
        }
        EXPECT_THROW(tarvex::relaxation_is_conclusive(code), std::logic_error);
    }
}

// Only an optimum or a certificate of infeasibility bounds or prunes: a
// feasible point that was not improved, a stall, an interior point's -200, an
// unbounded ray, a limit or an error prove nothing.
TEST(RelaxationProof, OnlyAnOptimumOrACertificateProves) {
    using tarvex::RelaxationProof;
    ContextPtr ctx = boxModel({0.0, 0.0}, {1.0, 1.0});
    struct Row {
        int code;
        int algorithm;  // the method the solve ended in
        int crossover;
        bool linear;
        RelaxationProof proof;
    };
    const RelaxationProof optimal = RelaxationProof::kOptimal, infeasible = RelaxationProof::kInfeasible,
                          none = RelaxationProof::kNone;
    const Row rows[] = {
        {0, 1, 0, true, optimal},        {0, 3, 0, false, optimal},      {-204, 1, 0, false, infeasible},
        {-205, 0, 0, true, infeasible},  {-200, 3, 0, true, infeasible}, {-200, 3, 1, true, none},
        {-200, 1, 0, true, none},        {-200, 3, 0, false, none},      {-100, 3, 0, true, none},
        {-103, 1, 0, false, none},       {-201, 3, 0, true, none},       {-202, 3, 0, true, none},
        {-203, 1, 0, false, none},       {-300, 3, 0, true, none},       {-301, 1, 0, true, none},
        {-400, 3, 0, true, none},        {-410, 3, 0, true, none},       {-501, 3, 0, true, none},
        {-600, 1, 0, false, none},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ctx->effectiveAlgorithm = r.algorithm;
        ctx->crossoverMode = r.crossover;
        EXPECT_EQ(tarvex::relaxation_proof(ctx.get(), r.code, r.linear), r.proof);
    }
    // Crossed bounds are a certificate whatever ended the solve.
    ctx->effectiveAlgorithm = 1;
    ctx->crossoverMode = 0;
    ctx->app_xLoBnds[1] = 2.0;
    EXPECT_EQ(tarvex::relaxation_proof(ctx.get(), -200, false), infeasible);
    ctx->app_xLoBnds[1] = 0.0;
    // Two families that both end -200 agree on infeasibility; a stall
    // followed by -200 does not.
    EXPECT_EQ(tarvex::resolved_relaxation_proof(-200, ctx.get(), -200, false), infeasible);
    EXPECT_EQ(tarvex::resolved_relaxation_proof(-202, ctx.get(), -200, false), none);
    EXPECT_EQ(tarvex::resolved_relaxation_proof(-200, ctx.get(), 0, false), optimal);
    EXPECT_EQ(tarvex::resolved_relaxation_proof(-100, ctx.get(), -100, false), none);
}

TEST(RelaxationProof, TheResolveUsesTheOtherFamilyAndLimitsEndTheSearchInstead) {
    ContextPtr ctx = boxModel({0.0}, {1.0});
    const struct {
        int effective, option, crossover, expected;
    } rows[] = {{1, 1, 0, 3}, {2, 2, 0, 3}, {3, 3, 0, 1}, {4, 4, 0, 1}, {3, 1, 1, 3}, {0, 0, 0, 3}, {0, 3, 0, 1}};
    for (const auto& r : rows) {
        ctx->effectiveAlgorithm = r.effective;
        ctx->options.algorithm = r.option;
        ctx->crossoverMode = r.crossover;
        EXPECT_EQ(tarvex::relaxation_resolve_algorithm(ctx.get()), r.expected) << r.effective << " " << r.option;
    }
    for (const int code : {-100, -200, -202, -300, -400, -410, -501, -502, -600})
        EXPECT_TRUE(tarvex::relaxation_worth_resolving(code)) << code;
    for (const int code : {0, 1, -401, -411, -503, -504, -515}) EXPECT_FALSE(tarvex::relaxation_worth_resolving(code)) << code;
    // A solve that used up its own limit is not repeated: the second would
    // start past the search's.
    ASSERT_EQ(TX_solve(ctx.get()), 0);
    EXPECT_FALSE(tarvex::relaxation_out_of_time(ctx.get()));
    ctx->options.maxtime_real = 0.0;
    EXPECT_TRUE(tarvex::relaxation_out_of_time(ctx.get()));
    // The plan of a relaxation's solves holds to it too.
    for (const double limit : {1e8, 0.0}) {
        ctx->options.maxtime_real = limit;
        tarvex::RelaxationSolves solves(false);
        solves.record(ctx.get(), -202);
        EXPECT_EQ(solves.resolve_due(), limit > 0.0) << limit;
    }
}

// The re-solve plan of one relaxation and what its solves prove: a row is a
// sequence of solves (the method each ran and its code), with the algorithm
// the rule asks for after each (and its iteration limit) and the verdict at
// the end. The model has no rows, so no outer approximation certifies
// anything: a nonlinear method's -200 proves nothing, whichever methods claim
// it.
TEST(RelaxationProof, TheSolvesOfOneRelaxationFollowThePlan) {
    using tarvex::RelaxationProof;
    ContextPtr ctx = boxModel({0.0}, {1.0});
    const RelaxationProof optimal = RelaxationProof::kOptimal, infeasible = RelaxationProof::kInfeasible,
                          none = RelaxationProof::kNone;
    struct Solve {
        int method;  // effective algorithm of the solve
        int code;
    };
    struct Row {
        const char* name;
        bool linear;
        bool ownStart;  // the first solve started from its own point
        std::vector<Solve> solves;
        std::vector<int> next;  // the algorithm asked for after each solve; 0: none
        RelaxationProof proof;
    };
    const Row rows[] = {
        {"an interior point's stalls are re-solved afresh, then by SQP and the active set", false, false,
         {{1, -202}, {1, -202}, {4, -201}, {3, -410}}, {1, 4, 3, 0}, none},
        {"claims of every method are no proof", false, false, {{1, -200}, {1, -200}, {4, -200}, {3, -200}},
         {1, 4, 3, 0}, none},
        {"an optimum of any re-solve bounds the node", false, false, {{1, -202}, {1, 0}}, {1, 0}, optimal},
        {"a first solve from its own point is not repeated", false, true, {{1, -202}, {4, -201}, {3, -200}},
         {4, 3, 0}, none},
        {"after the active set: the interior point, then SQP", false, false, {{3, -200}, {1, -200}, {4, -202}},
         {1, 4, 0}, none},
        {"after SQP: the interior point, then the active set", false, false, {{4, -201}, {1, -202}, {3, 0}},
         {1, 3, 0}, optimal},
        {"presolve's bound arithmetic is a certificate", false, false, {{1, -202}, {1, -204}}, {1, 0}, infeasible},
        {"a time limit ends the plan", false, false, {{1, -411}}, {0}, none},
        {"a linear program is re-solved once by the other family", true, false, {{1, -202}, {3, -100}},
         {3, 0}, none},
        {"the simplex's -200 is a certificate", true, false, {{1, -202}, {3, -200}}, {3, 0}, infeasible},
        {"the active set's stall on an LP, then the interior point's claim, proves nothing", true, false,
         {{3, -202}, {1, -200}}, {1, 0}, none},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tarvex::RelaxationSolves solves(r.linear);
        EXPECT_EQ(solves.next_algorithm(), 0);
        RelaxationProof proof = none;
        for (size_t k = 0; k < r.solves.size(); ++k) {
            ctx->effectiveAlgorithm = r.solves[k].method;
            ctx->options.algorithm = k == 0 ? 0 : r.next[k - 1];
            ctx->crossoverMode = 0;
            ctx->noInitX = k == 0 ? (r.ownStart ? 1 : 0) : 1;
            proof = solves.record(ctx.get(), r.solves[k].code);
            EXPECT_EQ(solves.resolve_due() ? solves.next_algorithm() : 0, r.next[k]) << "after solve " << k + 1;
            if (solves.resolve_due()) {
                EXPECT_EQ(solves.next_starts_afresh(), !r.linear);
                // SQP and the active set re-solve a nonlinear relaxation
                // within their cap; a host's tighter limit holds.
                const int next = solves.next_algorithm();
                const int32_t cap = !r.linear && (next == 3 || next == 4)
                                        ? tarvex::RelaxationSolves::kSecondOpinionIterations
                                        : 0;
                EXPECT_EQ(solves.next_iteration_limit(0), cap);
                EXPECT_EQ(solves.next_iteration_limit(40), 40);
                EXPECT_EQ(solves.next_iteration_limit(5000), cap ? cap : 5000);
            }
        }
        EXPECT_EQ(proof, r.proof);
        EXPECT_EQ(solves.proof(), r.proof);
        EXPECT_EQ(solves.solves(), static_cast<int>(r.solves.size()));
    }
}

// Two variables in their bounds and one row lo <= q x^2 + q y^2 + a x + b y
// <= up, assembled; the point x is then where the certificate linearises.
ContextPtr oneRowModel(const std::vector<double>& lo, const std::vector<double>& up, double q, double a, double b,
                       double rowLo, double rowUp) {
    ContextPtr ctx = boxModel(lo, up);
    TX_context* raw = ctx.get();
    EXPECT_EQ(TX_add_cons(raw, 1, nullptr), 0);
    const int rows[2] = {0, 0};
    const int vars[2] = {0, 1};
    const double linear[2] = {a, b};
    EXPECT_EQ(TX_add_con_linear_struct(raw, 2, rows, vars, linear), 0);
    if (q != 0.0) {
        const double quad[2] = {q, q};
        EXPECT_EQ(TX_add_con_quadratic_struct(raw, 2, rows, vars, vars, quad), 0);
    }
    EXPECT_EQ(TX_set_con_lobnd(raw, 0, rowLo), 0);
    EXPECT_EQ(TX_set_con_upbnd(raw, 0, rowUp), 0);
    EXPECT_EQ(TX_update(raw), 0);
    return ctx;
}

// The outer approximation proves infeasibility only where the tangents of
// the rows in their bounded direction, or the linear rows, leave no point;
// equalities of nonlinear rows are left out, and a row feasible within the
// feasibility tolerance is no certificate.
TEST(RelaxationProof, TheOuterApproximationCertifiesOnlyWhatItsTangentsExclude) {
    const double inf = TX_INFBOUND;
    struct Row {
        const char* name;
        std::vector<double> lo, up;
        double q, a, b, rowLo, rowUp;
        std::vector<double> at;
        bool certified;
        bool nonconvex = false;  // a detection proved the problem non-convex
    };
    const Row rows[] = {
        {"the unit disc beyond x = 2", {2, -1}, {3, 1}, 1, 0, 0, -inf, 1, {2, 0}, true},
        {"the unit disc beyond x = 1/2: its tangent at (2, 0) leaves room", {0.5, -1}, {3, 1}, 1, 0, 0, -inf, 1,
         {2, 0}, false},
        {"a concave row bounded below", {2, -1}, {3, 1}, -1, 0, 0, -1, inf, {2, 0}, true},
        {"a nonlinear equality is left out", {3, -1}, {5, 1}, 1, 0, 0, 4, 4, {3, 0}, false},
        {"linear rows are exact at any point", {0, 0}, {1, 1}, 0, 1, 1, 3, inf, {0.5, 0.5}, true},
        {"a linear row feasible within the tolerance", {0, 0}, {1, 1}, 0, 1, 1, 2 + 1e-7, inf, {1, 1}, false},
        {"a problem known to be non-convex keeps its linear rows only", {2, -1}, {3, 1}, 1, 0, 0, -inf, 1, {2, 0},
         false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ContextPtr ctx = oneRowModel(r.lo, r.up, r.q, r.a, r.b, r.rowLo, r.rowUp);
        std::copy(r.at.begin(), r.at.end(), ctx->app_x);
        ctx->convexityStatus = r.nonconvex ? -1 : 0;
        EXPECT_EQ(tarvex::outer_approximation_infeasible(ctx.get()), r.certified);
    }
}

// ---- numbers ----

TEST(FormatNumber, FixedBetweenATenthAndAMillionElseExponent) {
    const std::pair<double, const char*> rows[] = {
        {0.05, "5.00000e-02"}, {0.5, "0.500000"},  {12.5, "12.5000"},      {1e6, "1.00000e+06"},
        {0.1, "1.00000e-01"},  {-3.0, "-3.00000"}, {0.0, "0.00000e+00"},   {-kInf, "-inf"},
        {999999.0, "999999."},
    };
    for (const auto& [x, text] : rows) {
        char buffer[tarvex::kNumberBufferSize];
        tarvex::format_number(x, buffer);
        EXPECT_STREQ(buffer, text) << x;
    }
}

TEST(MultistartSolves, TheOptionElseTenPerVariableUpToOneHundred) {
    ContextPtr five = boxModel(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0));
    EXPECT_EQ(tarvex::number_of_multistart_solves(five.get()), 50);
    ContextPtr twenty = boxModel(std::vector<double>(20, 0.0), std::vector<double>(20, 1.0));
    EXPECT_EQ(tarvex::number_of_multistart_solves(twenty.get()), 100);
    ASSERT_EQ(TX_set_int_param(twenty.get(), TX_PARAM_MSMAXSOLVES, 7), 0);
    EXPECT_EQ(tarvex::number_of_multistart_solves(twenty.get()), 7);
}

// ---- integer variables ----

TEST(IntegerVariables, FixednessEqualityRelaxationAndFixing) {
    // x0 integer [1.5, 2.5], x1 integer [1.5, 3.2], x2 continuous [4, 4],
    // x3 continuous [0, 1], x4 binary.
    ContextPtr ctx = boxModel({1.5, 1.5, 4.0, 0.0, 0.0}, {2.5, 3.2, 4.0, 1.0, 1.0}, {1, 1, 0, 0, 2});
    TX_context* c = ctx.get();
    EXPECT_TRUE(tarvex::is_variable_fixed(c, 0));
    EXPECT_FALSE(tarvex::is_variable_fixed(c, 1));
    EXPECT_TRUE(tarvex::is_variable_fixed(c, 2));
    EXPECT_FALSE(tarvex::is_variable_fixed(c, 3));

    const double a[] = {2, 3, 0.1, 0.7, 1};
    const double b[] = {2, 3, 9.9, 0.2, 1};  // differs on continuous variables only
    const double nan = std::nan("");
    const double withNan[] = {nan, 3, 0.1, 0.7, 1};
    EXPECT_TRUE(tarvex::integer_values_equal(c, a, b));
    EXPECT_FALSE(tarvex::integer_values_equal(c, withNan, withNan));
    const double other[] = {2, 3, 0.1, 0.7, 0};
    EXPECT_FALSE(tarvex::integer_values_equal(c, a, other));

    // Relaxation leaves the saved types; without them it cannot be undone.
    EXPECT_THROW(tarvex::restore_variable_types(c), std::logic_error);
    resizeIntArray(c, &c->savedVarTypes, 5);
    std::copy(c->varTypes, c->varTypes + 5, c->savedVarTypes);
    tarvex::relax_integrality(c);
    EXPECT_EQ(std::vector<int>(c->varTypes, c->varTypes + 5), std::vector<int>(5, 0));
    EXPECT_TRUE(tarvex::integer_values_equal(c, a, other));
    tarvex::restore_variable_types(c);
    EXPECT_EQ(std::vector<int>(c->varTypes, c->varTypes + 5), (std::vector<int>{1, 1, 0, 0, 2}));

    // Integer variables are fixed, every variable starts at x.
    const double x[] = {2, 3, 4, 0.25, 1};
    tarvex::fix_integer_variables(c, x);
    for (int j : {0, 1, 4}) {
        EXPECT_EQ(c->app_xLoBnds[j], x[j]) << j;
        EXPECT_EQ(c->app_xUpBnds[j], x[j]) << j;
    }
    EXPECT_EQ(c->app_xLoBnds[3], 0.0);
    EXPECT_EQ(c->app_xUpBnds[3], 1.0);
    EXPECT_EQ(std::vector<double>(c->app_x, c->app_x + 5), std::vector<double>(x, x + 5));
}

TEST(PointCopies, NValuesOrNone) {
    ContextPtr ctx = boxModel({0, 0, 0}, {1, 1, 1});
    const double x[] = {0.25, -1.5, 3.0, 99.0};
    EXPECT_EQ(tarvex::copy_primal_point(ctx.get(), x), (std::vector<double>{0.25, -1.5, 3.0}));
    EXPECT_TRUE(tarvex::copy_primal_point(ctx.get(), nullptr).empty());
    EXPECT_EQ(tarvex::copy_double_array(ctx.get(), x, 4), (std::vector<double>{0.25, -1.5, 3.0, 99.0}));
}

// ---- random start points ----

TEST(RandomStartPoint, AnUnboundedVariableStaysWithinHalfTheWindowOfTheReference) {
    // x0 in [0, +inf), x1 fixed at 2, x2 in [-1, 1].
    ContextPtr ctx = boxModel({0.0, 2.0, -1.0}, {DBL_MAX, 2.0, 1.0});
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_MSMAXBNDRANGE, 1000.0), 0);
    ASSERT_EQ(c->options.bndrange, 1e20);
    ASSERT_EQ(c->options.ms_startptrange, 1e20);
    const double r[] = {3.0, 0.0, 0.0};
    std::mt19937_64 generator(12345);
    double lowest = kInf;
    double highest = -kInf;
    for (int draw = 0; draw < 10000; ++draw) {
        const std::vector<double> x = tarvex::random_start_point(c, r, generator);
        ASSERT_EQ(x.size(), 3u);
        lowest = std::min(lowest, x[0]);
        highest = std::max(highest, x[0]);
        ASSERT_EQ(x[1], 2.0);
        ASSERT_GE(x[2], -1.0);
        ASSERT_LE(x[2], 1.0);
    }
    EXPECT_GE(lowest, 0.0);
    EXPECT_LE(highest, 503.0);
    EXPECT_GT(highest - lowest, 450.0);  // the whole window is drawn from

    // The point depends only on the generator's state.
    std::mt19937_64 first(99);
    std::mt19937_64 second(99);
    EXPECT_EQ(tarvex::random_start_point(c, r, first), tarvex::random_start_point(c, r, second));
    EXPECT_EQ(first(), second());
}

// With the box range below the bound range, a wide variable is narrowed
// around the reference by half of the smaller of the two ranges.
TEST(RandomStartPoint, AWideBoxIsNarrowedAroundTheReference) {
    ContextPtr ctx = boxModel({-500.0}, {500.0});
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_MSSTARTPTRANGE, 100.0), 0);
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_MSMAXBNDRANGE, 40.0), 0);
    const double r[] = {490.0};
    std::mt19937_64 generator(7);
    for (int draw = 0; draw < 1000; ++draw) {
        const double x = tarvex::random_start_point(c, r, generator)[0];
        ASSERT_GE(x, 470.0);
        ASSERT_LE(x, 500.0);
    }
}

// ---- statistics ----

TEST(NlpStatistics, ASolvedChildsCountsAddUpAndReachTheParentsGetters) {
    ContextPtr solved = solvedHS071();
    const tarvex::TarvexNlpStatistics one(solved.get());
    int iters = 0, fc = 0, ga = 0, h = 0, hv = 0;
    ASSERT_EQ(TX_get_number_iters(solved.get(), &iters), 0);
    ASSERT_EQ(TX_get_number_FC_evals(solved.get(), &fc), 0);
    ASSERT_EQ(TX_get_number_GA_evals(solved.get(), &ga), 0);
    ASSERT_EQ(TX_get_number_H_evals(solved.get(), &h), 0);
    ASSERT_EQ(TX_get_number_HV_evals(solved.get(), &hv), 0);
    EXPECT_EQ(one.solves, 1);
    EXPECT_EQ(one.lp_solves, 0);
    EXPECT_EQ(one.iterations, iters);
    EXPECT_GT(one.iterations, 0);
    EXPECT_EQ(one.fc_evals, fc);
    EXPECT_EQ(one.ga_evals, ga);
    EXPECT_EQ(one.h_evals, h);
    EXPECT_EQ(one.hv_evals, hv);

    tarvex::TarvexNlpStatistics sum;
    sum += one;
    sum += one;
    sum.real_time = 1.5;
    sum.fc_time = 0.25;
    sum.ga_time = 0.5;
    sum.h_time = 0.125;
    sum.lp_solves = 4;
    sum.lp_iterations = 40;

    ContextPtr parent = solvedHS071();
    sum.store_in_context(parent.get());
    int value = 0;
    ASSERT_EQ(TX_get_mip_number_solves(parent.get(), &value), 0);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(TX_get_number_iters(parent.get(), &value), 0);
    EXPECT_EQ(value, 2 * iters);
    ASSERT_EQ(TX_get_number_FC_evals(parent.get(), &value), 0);
    EXPECT_EQ(value, 2 * fc);
    ASSERT_EQ(TX_get_number_H_evals(parent.get(), &value), 0);
    EXPECT_EQ(value, 2 * h);
    EXPECT_EQ(TXR_get_number_minor_iters(parent.get()), 2 * (fc + ga + h + hv));
    const float* wall = parent->timers->wallSeconds;
    EXPECT_EQ(wall[tarvex::kSubproblemTimeSlot], 1.5f);
    EXPECT_EQ(wall[kTimerEvalAll], 0.875f);
    EXPECT_EQ(parent->counters.lpSolves, 4);
    EXPECT_EQ(parent->counters.lpIterations, 40);

    // The parent's own sub-solve time now stands for its solve time.
    EXPECT_EQ(tarvex::TarvexNlpStatistics(parent.get()).real_time, 1.5);
}

// A linear problem the active-set method solved counts as an LP solve.
TEST(NlpStatistics, AnActiveSetLinearSolveCountsAsAnLpSolve) {
    ContextPtr solved = solvedHS071();
    solved->isLinearProblem = 1;
    solved->effectiveAlgorithm = 3;
    solved->counters.lpIterations = 17;
    const tarvex::TarvexNlpStatistics s(solved.get());
    EXPECT_EQ(s.solves, 0);
    EXPECT_EQ(s.iterations, 0);
    EXPECT_EQ(s.lp_solves, 1);
    EXPECT_EQ(s.lp_iterations, 17);
}

// Long runs overflow 32-bit counts: they stay at the largest value rather than
// wrapping to negative counts.
TEST(NlpStatistics, CountsBeyondThe32BitRangeSaturate) {
    tarvex::TarvexNlpStatistics s;
    s.solves = 3'000'000'000;
    s.iterations = int64_t{1} << 40;
    s.fc_evals = INT32_MAX;
    s.ga_evals = 1;
    ContextPtr parent = solvedHS071();
    s.store_in_context(parent.get());
    int value = 0;
    ASSERT_EQ(TX_get_mip_number_solves(parent.get(), &value), 0);
    EXPECT_EQ(value, INT32_MAX);
    ASSERT_EQ(TX_get_number_iters(parent.get(), &value), 0);
    EXPECT_EQ(value, INT32_MAX);
    EXPECT_EQ(TXR_get_number_minor_iters(parent.get()), INT32_MAX);
}

// ---- gaps ----

TEST(Gaps, AbsoluteAndRelativeGapsByGoal) {
    ContextPtr ctx = boxModel({0.0}, {100.0});
    TX_context* c = ctx.get();
    const auto solution = [&](double objective) {
        return tarvex::Solution(c, std::vector<double>{1.0}, nullptr, objective, 0.0, 0.0, 1.0, "TEST");
    };
    const tarvex::Solution ten = solution(10.0);
    const tarvex::Solution half = solution(0.5);
    EXPECT_DOUBLE_EQ(tarvex::relative_gap(c, &ten, 9.0), 0.1);
    EXPECT_DOUBLE_EQ(tarvex::relative_gap(c, &half, 0.0), 0.5);
    EXPECT_EQ(tarvex::relative_gap(c, nullptr, 9.0), kInf);
    EXPECT_EQ(tarvex::relative_gap(c, &ten, 10.0), 0.0);
    EXPECT_EQ(tarvex::relative_gap(c, &ten, DBL_MAX), 0.0);  // an infinite bound while minimising
    EXPECT_EQ(tarvex::relative_gap(c, &ten, -DBL_MAX), kInf);
    EXPECT_EQ(tarvex::absolute_gap(c, nullptr, 9.0), DBL_MAX);
    EXPECT_DOUBLE_EQ(tarvex::absolute_gap(c, &ten, 9.0), 1.0);

    ASSERT_EQ(TX_set_obj_goal(c, TX_OBJGOAL_MAXIMIZE), 0);
    EXPECT_DOUBLE_EQ(tarvex::absolute_gap(c, &ten, 12.0), 2.0);
    EXPECT_DOUBLE_EQ(tarvex::relative_gap(c, &ten, 12.0), 0.2);
    EXPECT_EQ(tarvex::relative_gap(c, &ten, -DBL_MAX), 0.0);
    EXPECT_EQ(tarvex::relative_gap(c, &ten, DBL_MAX), kInf);
}

}  // namespace
