// Solutions of a context: how they are judged, the order the solution pools
// keep them in (which the parallel runs' results depend on), their three
// sources and how they are written back into a context.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "hs_problems.h"
#include "treesearch/solution.h"
#include "treesearch/subsolve.h"

namespace {

using tarvex::ContextPtr;
using tarvex::Solution;

const double kNan = std::nan("");

ContextPtr newContext() {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    return ContextPtr(raw);
}

// Two continuous variables in [0, 10] and one constraint x0 + x1 <= 4.
ContextPtr smallModel() {
    ContextPtr ctx = newContext();
    TX_context* c = ctx.get();
    EXPECT_EQ(TX_add_vars(c, 2, nullptr), 0);
    const double lo[] = {0, 0};
    const double up[] = {10, 10};
    EXPECT_EQ(TX_set_var_lobnds_all(c, lo), 0);
    EXPECT_EQ(TX_set_var_upbnds_all(c, up), 0);
    int con = 0;
    EXPECT_EQ(TX_add_con(c, &con), 0);
    const int vars[] = {0, 1};
    const double coefs[] = {1, 1};
    EXPECT_EQ(TX_add_con_linear_struct_one(c, 2, con, vars, coefs), 0);
    EXPECT_EQ(TX_set_con_upbnd(c, con, 4.0), 0);
    EXPECT_EQ(TX_add_obj_linear_struct(c, 2, vars, coefs), 0);
    return ctx;
}

ContextPtr solvedHS071() {
    ContextPtr ctx = newContext();
    EXPECT_EQ(hs::load(ctx.get(), *hs::find("HS71")), 0);
    EXPECT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_solve(ctx.get()), 0);
    return ctx;
}

// A solution of the small model with the given objective and point; its
// constraint value is the point's, its feasibility error the one given.
std::shared_ptr<Solution> made(TX_context* c, double objective, std::vector<double> x, double feasError = 0.0) {
    const double value = x.size() == 2 ? x[0] + x[1] : 0.0;
    return std::make_shared<Solution>(c, std::move(x), &value, objective, feasError, 0.0, 1.0, "TEST");
}

std::vector<double> pooledObjectives(const treesearch::SolutionPool& pool) {
    std::vector<double> out;
    for (const auto& s : pool) out.push_back(static_cast<const Solution&>(*s).objective());
    return out;
}

// ---- the order of the pools ----

TEST(SolutionOrder, FeasibleFirstThenObjectiveThenPointAndNaNLast) {
    ContextPtr ctx = smallModel();
    TX_context* c = ctx.get();
    const auto a = made(c, 3.0, {0, 1});
    const auto b = made(c, 3.0, {0, 2});
    EXPECT_TRUE(a->is_better_than(*b));
    EXPECT_FALSE(b->is_better_than(*a));

    // A feasible point before a better infeasible one.
    const auto feasible = made(c, 5.0, {2, 2});
    const auto infeasible = made(c, 1.0, {1, 0}, 0.5);
    ASSERT_TRUE(feasible->feasible());
    ASSERT_FALSE(infeasible->feasible());
    EXPECT_TRUE(feasible->is_better_than(*infeasible));
    EXPECT_FALSE(infeasible->is_better_than(*feasible));

    // A NaN objective ranks below every number; two NaNs order by x.
    const auto nan1 = made(c, kNan, {1, 1});
    const auto nan2 = made(c, kNan, {1, 2});
    EXPECT_TRUE(b->is_better_than(*nan1));
    EXPECT_FALSE(nan1->is_better_than(*b));
    EXPECT_TRUE(nan1->is_better_than(*nan2));
    EXPECT_FALSE(nan2->is_better_than(*nan1));
    EXPECT_FALSE(nan1->is_better_than(*nan1));

    // A NaN inside x still orders strictly: after every number.
    const auto xNan = made(c, 3.0, {0, kNan});
    EXPECT_TRUE(a->is_better_than(*xNan));
    EXPECT_FALSE(xNan->is_better_than(*a));
    EXPECT_FALSE(xNan->is_better_than(*xNan));

    ASSERT_EQ(TX_set_obj_goal(c, TX_OBJGOAL_MAXIMIZE), 0);
    EXPECT_TRUE(made(c, 4.0, {1, 1})->is_better_than(*made(c, 3.0, {0, 0})));
    EXPECT_TRUE(made(c, 4.0, {1, 1})->is_better_than(*made(c, kNan, {0, 0})));
}

// The pool keeps the ten best in that order, whatever order they come in.
TEST(SolutionOrder, APoolKeepsTheTenBestInOneStrictOrder) {
    ContextPtr ctx = smallModel();
    TX_context* c = ctx.get();
    treesearch::SolutionPool pool(nullptr);
    // Objectives 1 to 10 in a scrambled order, a repeat, NaN and infeasible ones.
    for (int k : {7, 3, 10, 1, 9, 2, 8, 5, 4, 6}) pool.add(made(c, k, {1, 1}));
    pool.add(made(c, 4.0, {1, 1}));  // equal to a pooled one: not kept twice
    EXPECT_EQ(pooledObjectives(pool), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    pool.add(made(c, 11.0, {1, 1}));  // worse than a full pool's worst
    pool.add(made(c, kNan, {0, 0}));
    pool.add(made(c, -5.0, {0, 0}, 1.0));  // infeasible
    EXPECT_EQ(pool.size(), 10u);
    EXPECT_EQ(pooledObjectives(pool).back(), 10.0);
    pool.add(made(c, 0.5, {1, 1}));
    EXPECT_EQ(pooledObjectives(pool), (std::vector<double>{0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Same objective and x: neither is better, so only the first is kept.
    treesearch::SolutionPool twins(nullptr);
    const auto first = made(c, 2.0, {1, 1});
    twins.add(first);
    twins.add(made(c, 2.0, {1, 1}));
    ASSERT_EQ(twins.size(), 1u);
    EXPECT_EQ(twins.get_best(), first);

    // Without any feasible point the best infeasible one is the best.
    treesearch::SolutionPool none(nullptr);
    none.add(made(c, kNan, {0, 0}, 1.0));
    none.add(made(c, 3.0, {0, 0}, 1.0));
    none.add(made(c, 1.0, {0, 0}, 1.0));
    EXPECT_EQ(pooledObjectives(none)[0], 1.0);
}

// ---- judging ----

TEST(SolutionJudging, IntegralityWithinItsBoundsThenTheBoundTest) {
    ContextPtr ctx = newContext();
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_add_vars(c, 2, nullptr), 0);
    const int types[] = {TX_VARTYPE_INTEGER, TX_VARTYPE_CONTINUOUS};
    ASSERT_EQ(TX_set_var_types_all(c, types), 0);
    const double lo[] = {0, 0};
    const double up[] = {5, 5};
    ASSERT_EQ(TX_set_var_lobnds_all(c, lo), 0);
    ASSERT_EQ(TX_set_var_upbnds_all(c, up), 0);
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_MIP_INTEGERTOL, 1e-6), 0);
    const auto judged = [&](double x0) {
        return Solution(c, std::vector<double>{x0, 0.3}, nullptr, 0.0, 0.0, 0.0, 1.0, "TEST").feasible();
    };
    EXPECT_FALSE(judged(2.4999999));
    EXPECT_TRUE(judged(2.0000001));
    EXPECT_FALSE(judged(kNan));

    // Outside its bounds the value is left to the bound test, which the
    // variable's own tolerance decides.
    ASSERT_EQ(TX_set_var_upbnd(c, 0, 2.0), 0);
    ASSERT_EQ(TX_set_var_feastol(c, 0, 1.0), 0);
    ASSERT_EQ(TX_set_var_feastol(c, 1, 1e-6), 0);
    EXPECT_TRUE(judged(2.4999999));
    ASSERT_EQ(TX_set_var_feastol(c, 0, 0.1), 0);
    EXPECT_FALSE(judged(2.4999999));
}

// A solution shorter than its problem would be read past its end.
TEST(SolutionJudging, APointShorterThanTheProblemIsRefused) {
    ContextPtr ctx = smallModel();
    const double c0 = 1.0;
    EXPECT_THROW(Solution(ctx.get(), std::vector<double>{1.0}, &c0, 0.0, 0.0, 0.0, 1.0, "TEST"),
                 std::invalid_argument);
    EXPECT_THROW(Solution(ctx.get(), std::vector<double>{1.0, 1.0}, nullptr, 0.0, 0.0, 0.0, 1.0, "TEST"),
                 std::invalid_argument);
}

// ---- the three sources ----

TEST(SolutionSources, FromASolvedContextTheSameOnSixteenThreadsAtOnce) {
    ContextPtr solved = solvedHS071();
    const Solution reference(solved.get(), solved.get(), "MS");
    EXPECT_NEAR(reference.objective(), 17.0140171, 1e-6);
    EXPECT_TRUE(reference.feasible());
    EXPECT_EQ(reference.source(), "MS");
    ASSERT_EQ(reference.x().size(), 4u);
    ASSERT_EQ(reference.c().size(), 2u);
    EXPECT_EQ(reference.optimality_scale(), solved->finalOptScale);

    std::vector<std::unique_ptr<Solution>> built(16);
    std::vector<std::thread> threads;
    for (auto& slot : built)
        threads.emplace_back([&slot, &solved] { slot = std::make_unique<Solution>(solved.get(), solved.get(), "MS"); });
    for (std::thread& t : threads) t.join();
    const auto bits = [](const Solution& s) {
        std::vector<uint64_t> out;
        for (double v : s.x()) out.push_back(std::bit_cast<uint64_t>(v));
        for (double v : s.c()) out.push_back(std::bit_cast<uint64_t>(v));
        for (double v : {s.objective(), s.feasibility_error(), s.optimality_error(), s.optimality_scale()})
            out.push_back(std::bit_cast<uint64_t>(v));
        return out;
    };
    for (const auto& s : built) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(bits(*s), bits(reference));
        EXPECT_TRUE(s->feasible());
    }
}

TEST(SolutionSources, AFailingGetterNamesItselfAndTheSource) {
    ContextPtr solved = solvedHS071();
    // An argument error leaves the context in its error state, which the
    // objective getter refuses.
    EXPECT_NE(TX_set_var_lobnd(solved.get(), 99, 0.0), 0);
    try {
        Solution s(solved.get(), solved.get(), "LEAF");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to construct solution (TX_get_obj_value) (LEAF)");
    }
}

// A getter that runs out of memory (its index list is a tracked block) is
// the machines' out-of-memory case, which they end with -503.
TEST(SolutionSources, AGetterOutOfMemoryIsAnAllocationFailure) {
    ContextPtr solved = solvedHS071();
    memorySetFailAfter(0);
    EXPECT_THROW(Solution(solved.get(), solved.get(), "LEAF"), std::bad_alloc);
    memorySetFailAfter(-1);
    Solution s(solved.get(), solved.get(), "LEAF");
    EXPECT_TRUE(s.feasible());
}

// Routine of HS071 that refuses to evaluate anywhere.
int refuseEvaluation(TX_context_ptr, TX_callback*, TX_eval_request*, TX_eval_result*, void*) {
    return TX_RC_EVAL_ERROR;
}

TEST(SolutionSources, FromAPointEvaluatedOnTheContext) {
    ContextPtr ctx = newContext();
    const hs::Problem& p = *hs::find("HS71");
    ASSERT_EQ(hs::load(ctx.get(), p), 0);
    ASSERT_EQ(TX_update(ctx.get()), 0);
    const double optimum[] = {1.0, 4.74299963, 3.82114998, 1.37940829};
    const Solution at(ctx.get(), optimum, "INIT");
    double f = 0;
    double c[2];
    p.fc(optimum, &f, c);
    EXPECT_EQ(at.objective(), f);
    EXPECT_EQ(at.c(), std::vector<double>(c, c + 2));
    EXPECT_TRUE(at.feasible());
    EXPECT_EQ(at.optimality_error(), 0.0);
    EXPECT_EQ(at.optimality_scale(), 1.0);
    const double start[] = {1, 5, 5, 1};  // violates the equality by 12
    const Solution away(ctx.get(), start, "INIT");
    EXPECT_DOUBLE_EQ(away.feasibility_error(), 12.0);
    EXPECT_FALSE(away.feasible());

    // Values of a point the host could not evaluate are not judged feasible.
    ContextPtr refusing = newContext();
    ASSERT_EQ(hs::load(refusing.get(), p, &refuseEvaluation), 0);
    ASSERT_EQ(TX_update(refusing.get()), 0);
    EXPECT_FALSE(Solution(refusing.get(), optimum, "INIT").feasible());
}

// ---- written back ----

TEST(SolutionCopy, AnIntegerContextGetsAnIncumbentAndOnAskTheResult) {
    ContextPtr ctx = smallModel();
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_set_var_type(c, 0, TX_VARTYPE_INTEGER), 0);
    ASSERT_EQ(TX_update(c), 0);
    ASSERT_EQ(c->hasIntegerVars, 1);
    double objective = 0;
    EXPECT_EQ(TX_get_mip_incumbent_obj(c, &objective), 1);
    const std::vector<double> before(c->app_x, c->app_x + 2);

    const auto s = made(c, 3.0, {1, 2});
    s->copy_to_context(c, false);
    EXPECT_EQ(TX_get_mip_incumbent_obj(c, &objective), 0);
    EXPECT_EQ(objective, 3.0);
    double incumbent[2];
    EXPECT_EQ(TX_get_mip_incumbent_x(c, incumbent), 0);
    EXPECT_EQ(std::vector<double>(incumbent, incumbent + 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(std::vector<double>(c->app_x, c->app_x + 2), before);

    s->copy_to_context(c, true);
    double x[2];
    ASSERT_EQ(TX_get_var_primal_values_all(c, x), 0);
    EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{1, 2}));
    ASSERT_EQ(TX_get_obj_value(c, &objective), 0);
    EXPECT_EQ(objective, 3.0);
    double value = 0;
    ASSERT_EQ(TX_get_con_value(c, 0, &value), 0);
    EXPECT_EQ(value, 3.0);
}

TEST(SolutionCopy, AContinuousContextGetsTheResultAndAFeasibleMarkOnlyForAFeasiblePoint) {
    ContextPtr ctx = smallModel();
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_update(c), 0);
    made(c, 9.0, {4, 5}, 5.0)->copy_to_context(c, false);
    EXPECT_EQ(c->msFeasibleFound, 0);
    double error = 0;
    ASSERT_EQ(TX_get_abs_feas_error(c, &error), 0);
    EXPECT_EQ(error, 5.0);

    const double value = 3.0;
    Solution(c, {1, 2}, &value, 3.0, 0.0, 1e-9, 2.0, "MS").copy_to_context(c, false);
    EXPECT_EQ(c->msFeasibleFound, 1);
    double x[2];
    ASSERT_EQ(TX_get_var_primal_values_all(c, x), 0);
    EXPECT_EQ(std::vector<double>(x, x + 2), (std::vector<double>{1, 2}));
    ASSERT_EQ(TX_get_abs_opt_error(c, &error), 0);
    EXPECT_EQ(error, 1e-9);
    ASSERT_EQ(TX_get_rel_opt_error(c, &error), 0);
    EXPECT_EQ(error, 1e-9 / 2.0);
}

}  // namespace
