// The problem changes of the improvement heuristics on small contexts: the
// RENS, RINS and mutation fixings, the local-branching rows, the pump's
// distance rows and moves, and the presolve test of a fixed rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "api/model_instance.h"
#include "heuristics/neighbourhoods.h"
#include "mip/mip_models.h"
#include "tarvex.h"
#include "treesearch/subsolve.h"

namespace {

using tarvex::ContextPtr;
using namespace mipmodels;
using Term = std::tuple<int, int, double>;  // constraint, variable, coefficient

// Variables of the given bounds and types at the point x; nothing printed.
ContextPtr box(const std::vector<double>& lo, const std::vector<double>& up, const std::vector<int>& types,
               const std::vector<double>& x = {}) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(addVars(raw, lo, up, types, false), 0);
    std::copy(x.begin(), x.end(), raw->app_x);
    return ctx;
}

std::vector<double> bounds(const TX_context* ctx, int64_t j) { return {ctx->app_xLoBnds[j], ctx->app_xUpBnds[j]}; }

// The linear constraint terms added so far (the entries of the Jacobian list
// that come from linear terms).
std::vector<Term> terms(const TX_context* ctx) {
    const ModelInstance* model = ctx->modelInstance;
    std::vector<Term> out;
    for (int64_t k = 0; k < model->jacEntryCount; ++k)
        if (model->jacSources[k] == 1) out.emplace_back(model->jacIndexCons[k], model->jacIndexVars[k], model->jacValues[k]);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// RENS tightens the bounds of integer variables whose node value is integral
// within 0.01; RINS fixes those whose root value is integral within 0.01 and
// agrees with the guide after rounding, replacing the node's bounds.
TEST(Neighbourhoods, RensAndRinsFixings) {
    struct Case {
        const char* what;
        bool rins;
        double x;      // RENS: the node point; RINS: the child's (root) point
        double guide;  // RINS only
        std::vector<double> start, want;  // bounds before and after
    };
    const std::vector<Case> cases = {
        {"RENS 2.995", false, 2.995, 0, {0, 10}, {3, 3}},
        {"RENS 3.009", false, 3.009, 0, {0, 10}, {3, 3}},
        {"RENS 2.98", false, 2.98, 0, {0, 10}, {0, 10}},
        {"RINS 2.995 guide 3", true, 2.995, 3.0, {0, 10}, {3, 3}},
        {"RINS 2.7 guide 3", true, 2.7, 3.0, {0, 10}, {0, 10}},
        {"RINS guide rounds elsewhere", true, 3.0, 3.6, {0, 10}, {0, 10}},
        {"RINS replaces the node's bounds", true, 2.995, 3.0, {4, 10}, {3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The integer and, at the same value, a continuous variable that
        // never changes.
        ContextPtr ctx = box({c.start[0], c.start[0]}, {c.start[1], c.start[1]}, {kInt, kCont}, {c.x, c.x});
        const double point[] = {c.x, c.x}, guide[] = {c.guide, c.guide};
        if (c.rins)
            tarvex::fix_agreeing_values(ctx.get(), ctx.get(), guide);
        else
            tarvex::fix_integral_values(ctx.get(), ctx.get(), point);
        EXPECT_EQ(bounds(ctx.get(), 0), c.want);
        EXPECT_EQ(bounds(ctx.get(), 1), c.start);
    }
}

// The fixed subset depends on the seed alone; fixed values are rounded and
// continuous variables are never fixed.
TEST(Neighbourhoods, MutationFixesAHalfDrawnFromTheTaskPosition) {
    constexpr int n = 24;
    std::vector<int> types(n, kInt);
    types[5] = kCont;
    types[6] = kBin;
    std::vector<double> x(n, 2.5);
    x[6] = 0.6;
    std::vector<double> up(n, 10.0);
    up[6] = 1.0;
    auto fixedSet = [&](uint64_t seed) {
        ContextPtr ctx = box(std::vector<double>(n, 0.0), up, types);
        tarvex::fix_random_half(ctx.get(), ctx.get(), x.data(), seed);
        std::vector<int> fixed;
        for (int j = 0; j < n; ++j) {
            if (ctx->app_xLoBnds[j] == 0.0 && ctx->app_xUpBnds[j] == up[j]) continue;
            EXPECT_EQ(bounds(ctx.get(), j), std::vector<double>(2, j == 6 ? 1.0 : 3.0)) << j;
            fixed.push_back(j);
        }
        EXPECT_EQ(std::count(fixed.begin(), fixed.end(), 5), 0);
        return fixed;
    };
    const std::vector<int> first = fixedSet(7);
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), static_cast<size_t>(n - 1));
    EXPECT_EQ(fixedSet(7), first);
    EXPECT_NE(fixedSet(8), first);
}

// The local-branching row: values at a bound enter it directly (scaled by the
// range of a general integer), values inside get two extra variables and a
// linking row; integers that cannot move are left out.
TEST(Neighbourhoods, LocalBranchingRows) {
    // All binaries at 0/1: 1 - m <= sum(zeros) - sum(ones) <= 10 - m.
    {
        ContextPtr ctx = box({0, 0, 0, 0}, {1, 1, 1, 1}, {kBin, kBin, kBin, kBin});
        std::vector<double> reference = {0, 1, 1, 0};
        tarvex::add_local_branching_constraint(ctx.get(), ctx.get(), reference, 10, true);
        EXPECT_EQ(ctx->app_n, 4);
        ASSERT_EQ(ctx->app_m, 1);
        EXPECT_EQ(reference.size(), 4u);
        EXPECT_EQ(ctx->app_cLoBnds[0], -1.0);
        EXPECT_EQ(ctx->app_cUpBnds[0], 8.0);
        EXPECT_EQ(terms(ctx.get()), (std::vector<Term>{{0, 0, 1.0}, {0, 1, -1.0}, {0, 2, -1.0}, {0, 3, 1.0}}));
    }
    // A binary at 0.4, a general integer at its upper bound 4 of [0, 4], a
    // fixed general integer, a continuous variable, and a binary 1e-9 above
    // its lower bound (inside mip_integer_tol).
    {
        ContextPtr ctx = box({0, 0, 3, 0, 0}, {1, 4, 3, 5, 1}, {kBin, kInt, kInt, kCont, kBin});
        std::vector<double> reference = {0.4, 4, 3, 2.5, 1e-9};
        tarvex::add_local_branching_constraint(ctx.get(), ctx.get(), reference, 10, true);
        ASSERT_EQ(ctx->app_n, 7);
        ASSERT_EQ(ctx->app_m, 2);
        EXPECT_EQ(reference, (std::vector<double>{0.4, 4, 3, 2.5, 1e-9, 0, 0}));
        EXPECT_DOUBLE_EQ(ctx->app_xUpBnds[5], 0.6);  // d_up
        EXPECT_DOUBLE_EQ(ctx->app_xUpBnds[6], 0.4);  // d_down
        EXPECT_EQ(bounds(ctx.get(), 5)[0], 0.0);
        EXPECT_EQ(ctx->app_cLoBnds[0], 0.0);
        EXPECT_EQ(ctx->app_cUpBnds[0], 9.0);
        EXPECT_EQ(ctx->app_cLoBnds[1], 0.4);
        EXPECT_EQ(ctx->app_cUpBnds[1], 0.4);
        EXPECT_EQ(terms(ctx.get()), (std::vector<Term>{{0, 1, -0.25},
                                                       {0, 4, 1.0},
                                                       {0, 5, 1.0},
                                                       {0, 6, 1.0},
                                                       {1, 0, 1.0},
                                                       {1, 5, -1.0},
                                                       {1, 6, 1.0}}));
    }
    // Without general integers only binaries count.
    {
        ContextPtr ctx = box({0, 0}, {1, 4}, {kBin, kInt});
        std::vector<double> reference = {1, 0};
        tarvex::add_local_branching_constraint(ctx.get(), ctx.get(), reference, 10, false);
        EXPECT_EQ(terms(ctx.get()), (std::vector<Term>{{0, 0, -1.0}}));
    }
}

// Each general integer gets e1, e2 >= 0 and x_i - e1 + e2 = rounded_i; the
// summed range ends after them. Binaries and continuous variables get none.
TEST(Neighbourhoods, PumpDistanceRowsCoverGeneralIntegers) {
    ContextPtr ctx = box({0, 0, 0}, {1, 9, 5}, {kBin, kInt, kCont});
    const double rounded[] = {1, 4, 2.5};
    EXPECT_EQ(tarvex::add_pump_distance_rows(ctx.get(), ctx.get(), rounded), 5);
    ASSERT_EQ(ctx->app_m, 1);
    EXPECT_EQ(ctx->app_cLoBnds[0], 4.0);
    EXPECT_EQ(ctx->app_cUpBnds[0], 4.0);
    EXPECT_EQ(ctx->app_xLoBnds[3], 0.0);
    EXPECT_EQ(ctx->app_xLoBnds[4], 0.0);
    EXPECT_EQ(terms(ctx.get()), (std::vector<Term>{{0, 1, 1.0}, {0, 3, -1.0}, {0, 4, 1.0}}));
}

// The stall move prefers a binary over a farther general integer; a value
// that would leave its range does not move.
TEST(Neighbourhoods, PumpStallMove) {
    struct Case {
        const char* what;
        std::vector<double> rounded, x, want;
        int64_t moved;
    };
    // Variables: general integer in [0, 10], binary, general integer in [2, 10].
    const std::vector<Case> cases = {
        {"binary first", {3, 0, 5}, {2.1, 0.3, 5}, {3, 1, 5}, 1},
        {"largest distance", {3, 1, 5}, {2.6, 1, 4.2}, {3, 1, 4}, 2},
        {"lowest index on a tie", {3, 1, 5}, {2.5, 1, 5.5}, {2, 1, 5}, 0},
        {"range ends block", {0, 1, 2}, {-0.4, 1, 1.6}, {0, 1, 2}, -1},
        {"equal values never move", {3, 1, 5}, {3, 1, 5}, {3, 1, 5}, -1},
    };
    ContextPtr ctx = box({0, 0, 2}, {10, 1, 10}, {kInt, kBin, kInt});
    const tarvex::PumpMoveRange range = tarvex::pump_move_range(ctx.get(), ctx.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> rounded = c.rounded;
        EXPECT_EQ(tarvex::pump_stall_move(ctx.get(), range, c.x.data(), rounded), c.moved);
        EXPECT_EQ(rounded, c.want);
    }
}

// Cycle moves come from a generator seeded with 0: the same every run; a
// coordinate farther than 0.5 always moves, and one that cannot move takes no
// draw.
TEST(Neighbourhoods, PumpCycleMoveIsReproducible) {
    constexpr int n = 12;
    ContextPtr ctx = box(std::vector<double>(n, 0.0), std::vector<double>(n, 10.0), std::vector<int>(n, kInt));
    const tarvex::PumpMoveRange range = tarvex::pump_move_range(ctx.get(), ctx.get());
    std::vector<double> x(n), start(n, 5.0);
    for (int j = 0; j < n; ++j) x[j] = 5.0 - 0.05 * j;  // distances 0 .. 0.55
    auto run = [&](std::vector<double> rounded) {
        std::mt19937_64 generator(0);
        tarvex::pump_cycle_move(ctx.get(), range, x.data(), rounded, generator);
        return rounded;
    };
    const std::vector<double> first = run(start);
    EXPECT_EQ(run(start), first);
    EXPECT_EQ(first[0], 5.0) << "no distance: no move";
    EXPECT_EQ(first[11], 4.0) << "farther than 0.5";
    EXPECT_NE(first, start);
    // Variable 0 sits at x and draws nothing: a continuous variable in its
    // place, which draws nothing either, leaves every move the same.
    std::vector<int> types(n, kInt);
    types[0] = kCont;
    ContextPtr other = box(std::vector<double>(n, 0.0), std::vector<double>(n, 10.0), types);
    std::vector<double> rounded = start;
    std::mt19937_64 generator(0);
    tarvex::pump_cycle_move(other.get(), range, x.data(), rounded, generator);
    EXPECT_EQ(rounded, first);
}

// Rounding T7's relaxation (1.17, 2.33) up breaks y1 + y2 <= 3.5: presolve
// proves the fixed problem infeasible; rounding down passes.
TEST(Neighbourhoods, PresolveTestOfAFixedRounding) {
    struct Case {
        std::vector<double> rounded;
        bool passes;
    };
    for (const Case& c : std::vector<Case>{{{1.7, 2, 3}, false}, {{1.7, 1, 2}, true}}) {
        TX_context* raw = nullptr;
        ASSERT_EQ(TX_new(&raw), 0);
        ContextPtr ctx(raw);
        ASSERT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
        ASSERT_EQ(buildT7(raw, false), 0);
        EXPECT_EQ(tarvex::fixed_rounding_passes_presolve(raw, c.rounded.data()), c.passes);
    }
}

// The pool's best value becomes the child's cutoff unless a cutoff in force
// is at least as good.
TEST(Neighbourhoods, CutoffOfTheSubSolves) {
    struct Case {
        int goal;
        double cutoff;  // NaN: none set
        double v, want;
    };
    const double none = std::nan("");
    for (const Case& c : std::vector<Case>{{TX_OBJGOAL_MINIMIZE, none, 5, 5},
                                           {TX_OBJGOAL_MINIMIZE, 3, 5, 3},
                                           {TX_OBJGOAL_MINIMIZE, 7, 5, 5},
                                           {TX_OBJGOAL_MAXIMIZE, 7, 5, 7},
                                           {TX_OBJGOAL_MAXIMIZE, 3, 5, 5},
                                           {TX_OBJGOAL_MAXIMIZE, none, -5, -5}}) {
        SCOPED_TRACE(testing::Message() << "goal " << c.goal << " cutoff " << c.cutoff << " v " << c.v);
        ContextPtr ctx = box({0}, {1}, {kBin});
        ASSERT_EQ(TX_set_obj_goal(ctx.get(), c.goal), 0);
        if (!std::isnan(c.cutoff)) {
            ASSERT_EQ(TX_set_double_param(ctx.get(), TX_PARAM_MIP_CUTOFF, c.cutoff), 0);
        }
        tarvex::tighten_cutoff(ctx.get(), c.v, "unused");
        EXPECT_EQ(ctx->options.mip_cutoff, c.want);
    }
}

// The bisection on a rounding-down of fractional values: feasible when the
// rounded values sum to at most `limit`. The sub-solves, in order, and never
// the same rounding twice.
TEST(Neighbourhoods, DichotomicBisection) {
    struct Case {
        const char* what;
        std::vector<double> point;
        double limit;
        std::vector<tarvex::Rounding> solved;
    };
    const std::vector<Case> cases = {
        {"all integral, feasible: once more at nearest", {1, 2}, 3, {{1, 2}, {1, 2}}},
        {"all integral, infeasible: one solve", {1, 2}, 2, {{1, 2}}},
        {"nearest feasible", {0.7, 0.8}, 2, {{0, 0}, {1, 1}}},
        {"a middle rounding", {0.7, 0.8}, 1, {{0, 0}, {1, 1}, {0, 1}}},
        {"ends apart but no new rounding in between", {0.2, 0.4, 0.7}, 0, {{0, 0, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tarvex::Rounding> solved;
        auto round = [&](double t) {
            tarvex::Rounding v;
            for (double x : c.point) v.push_back(std::fabs(x - std::round(x)) <= t ? std::round(x) : std::floor(x));
            return v;
        };
        auto solve = [&](const tarvex::Rounding& v) {
            solved.push_back(v);
            double sum = 0;
            for (double x : v) sum += x;
            return sum <= c.limit;
        };
        auto same = [](const tarvex::Rounding& a, const tarvex::Rounding& b) { return a == b; };
        EXPECT_EQ(tarvex::dichotomic_bisection(round, solve, same), static_cast<int64_t>(c.solved.size()));
        EXPECT_EQ(solved, c.solved);
    }
}
