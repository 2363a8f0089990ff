// Branching rules: the divers' roundings and scores, guided branching and the
// dive's size, the dispatch of the first restart pass, reliability
// branching's candidate filters and task list, and its final choice.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bnb/branching_rules.h"
#include "bnb/node_task.h"
#include "api/child_context.h"
#include "bnb/strong_branching.h"
#include "machine_core_fixture.h"
#include "mip/gub_list.h"
#include "platform/interrupt.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using tarvex::BranchingDecisionList;
using tarvex::BranchingDecisionVariable;
using tarvex::BranchingEstimate;
using tarvex::ContextPtr;
using tarvex::NodeNLPBB;

// Stands for an endless score or a closed node's bound in the expectations below. The model
// builders write mipmodels::kInf for their open row sides instead.
constexpr double kInf = std::numeric_limits<double>::infinity();

// n variables of the given types (integer by default) in [0, 10] (binaries
// [0, 1]), the point x; nothing printed.
ContextPtr box(const std::vector<double>& x, std::vector<int> types = {}) {
    const int n = static_cast<int>(x.size());
    if (types.empty()) types.assign(x.size(), TX_VARTYPE_INTEGER);
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(TX_add_vars(raw, n, nullptr), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(TX_set_var_lobnd(raw, j, 0.0), 0);
        EXPECT_EQ(TX_set_var_upbnd(raw, j, 10.0), 0);
    }
    EXPECT_EQ(TX_set_var_types_all(raw, types.data()), 0);
    // The point is written straight into app_x without any solve, so the rules under test see
    // exactly these values, fractional or not. x must hold one entry per variable, as n is taken
    // from its size.
    std::copy(x.begin(), x.end(), raw->app_x);
    return ctx;
}

// Both steps are checked: at() throws on a position past the end, and the cast to a reference
// throws std::bad_cast when the decision is of another kind. A wrong list therefore fails the test
// instead of being misread.
const BranchingDecisionVariable& variableAt(const BranchingDecisionList& list, size_t k) {
    return dynamic_cast<const BranchingDecisionVariable&>(*list.at(k));
}

// (index, lower, upper, rank) of each child.
std::vector<std::vector<double>> children(const BranchingDecisionList& list) {
    std::vector<std::vector<double>> out;
    for (size_t k = 0; k < list.size(); ++k) {
        const BranchingDecisionVariable& d = variableAt(list, k);
        // The index is widened to double so that a whole child is one plain row and a test can
        // compare the complete list, order included, with a single equality.
        out.push_back({static_cast<double>(d.variable_index), d.new_lower_bound, d.new_upper_bound, d.child_rank});
    }
    return out;
}

// A node whose relaxation proved nothing at an integral point is split on its
// widest free integer domain, the two children disjoint; with every integer
// fixed there is nothing to split.
TEST(SplitUnfixedInteger, TheWidestFreeDomainIsSplitBesideThePointOrNothing) {
    ContextPtr ctx = box({3.0, 1.0, 10.0}, {TX_VARTYPE_INTEGER, TX_VARTYPE_BINARY, TX_VARTYPE_INTEGER});
    ctx->app_xUpBnds[0] = 4.0;
    ctx->app_xUpBnds[1] = 1.0;
    tarvex::BranchingDecisionList list = tarvex::split_unfixed_integer(ctx.get());
    // The domains are [0, 4], [0, 1] and [0, 10], so variable 2 is the widest. Its point 10 lies
    // on the upper bound, hence the cut falls just below it: [0, 9] and [10, 10], with 9.5 as the
    // value between them.
    EXPECT_EQ(children(list), (std::vector<std::vector<double>>{{2, 0, 9, 0}, {2, 10, 10, 1}}));
    EXPECT_EQ(variableAt(list, 0).value, 9.5);
    // Fixed integers are skipped, continuous variables never split.
    ctx->app_xLoBnds[2] = ctx->app_xUpBnds[2] = 10.0;
    // With variables 2 and 0 fixed, only the binary of width 1 is left. Its two children each hold
    // a single value, so neither can be split again.
    ctx->app_xLoBnds[0] = ctx->app_xUpBnds[0] = 3.0;
    list = tarvex::split_unfixed_integer(ctx.get());
    EXPECT_EQ(children(list), (std::vector<std::vector<double>>{{1, 0, 0, 0}, {1, 1, 1, 1}}));
    // Fixing the last free integer must give an empty list rather than an exception; the caller
    // has to read it as nothing left to split.
    ctx->app_xUpBnds[1] = 0.0;
    EXPECT_TRUE(tarvex::split_unfixed_integer(ctx.get()).empty());
    ContextPtr continuous = box({0.5}, {TX_VARTYPE_CONTINUOUS});
    EXPECT_TRUE(tarvex::split_unfixed_integer(continuous.get()).empty());
}

// ---- the divers ----

// min 2 x0 + x1 over 3 x0 + 4 x1 >= 1, x0 - x1 <= 2, x0 <= 10, solved
// continuous so that the gradient and the Jacobian are known.
ContextPtr linearModel() {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(raw, {0, 0}, {5, 5}, {}, true), 0);
    EXPECT_EQ(addCons(raw, {1, -mipmodels::kInf, -mipmodels::kInf}, {mipmodels::kInf, 2, 10}, denseRows({{3, 4}, {1, -1}, {1, 0}})), 0);
    EXPECT_EQ(linearObjective(raw, TX_OBJGOAL_MINIMIZE, {2, 1}), 0);
    EXPECT_EQ(TX_solve(raw), 0);
    return ctx;
}

TEST(Divers, RoundingsAndScores) {
    ContextPtr ctx = linearModel();
    TX_context* c = ctx.get();
    // The solved point is replaced by a fractional one. In a linear model the gradient and the row
    // entries do not depend on the point, so what the solve left is still right for these values.
    c->app_x[0] = 1.5;
    c->app_x[1] = 2.3;

    const tarvex::VectorlengthDiver vectorlength(c);
    // Variable 0 has an entry in all three rows, variable 1 only in the first two.
    EXPECT_EQ(vectorlength.column_counts, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(vectorlength.get_rounded_value(0), 1.0) << "minimising with a positive gradient rounds down";
    // Going from 1.5 to 1 changes the objective by -0.5 x 2 = -1. The small 1e-5 is added and the
    // sum is divided by the column count plus one, 3 + 1 = 4, which gives about -0.25.
    EXPECT_DOUBLE_EQ(vectorlength.get_score(0, 1.0), ((1 - 1.5) * 2 + 1e-5) / 4);

    // Locks scaled by the row norms 5, sqrt(2) and 1.
    const tarvex::CoefficientDiver coefficient(c);
    // A lock is the size of the coefficient over its row's norm, on the side where moving hurts
    // the row. Lowering variable 0 hurts only 3 x0 + 4 x1 >= 1, so its down locks are 3 / 5;
    // raising it hurts the two rows with an upper bound.
    EXPECT_DOUBLE_EQ(coefficient.down_locks[0], 0.6);
    EXPECT_DOUBLE_EQ(coefficient.up_locks[0], 1 / std::sqrt(2.0) + 1);
    // Variable 1 has coefficient -1 in the second row, so lowering it raises that row's activity
    // towards its upper bound. This adds to the 4 / 5 of the first row, and nothing is left to
    // lock the way up.
    EXPECT_DOUBLE_EQ(coefficient.down_locks[1], 0.8 + 1 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(coefficient.up_locks[1], 0.0);
    // The side with fewer locks wins: 0.6 down against about 1.71 up sends 1.5 to 1, and the score
    // checked below is the locks of the side taken, 0.6.
    EXPECT_EQ(coefficient.get_rounded_value(0), 1.0);
    EXPECT_EQ(coefficient.get_rounded_value(1), 3.0) << "more down locks: up";
    EXPECT_DOUBLE_EQ(coefficient.get_score(0, 1.0), 0.6);

    const double guide[] = {1.5, 2.0};
    const tarvex::GuidedDiver guided(c, guide);
    EXPECT_EQ(guided.get_rounded_value(0), 2.0) << "floor and ceil equally near: up";
    EXPECT_EQ(guided.get_rounded_value(1), 2.0);
    // The score is the distance of the rounded value from the guide, |3 - 2| = 1, whatever the
    // current value 2.3 is.
    EXPECT_DOUBLE_EQ(guided.get_score(1, 3.0), 1.0);

    // Variable 0 equals its reference and so shows no direction. Variable 1 has come down from 4
    // to 2.3, so the line is followed further down to 2.
    const double reference[] = {1.5, 4.0};
    const tarvex::LineSearchDiver lineSearch(c, reference);
    EXPECT_EQ(lineSearch.get_rounded_value(0), 2.0) << "at the reference: the nearest integer";
    EXPECT_EQ(lineSearch.get_score(0, 2.0), kInf);
    EXPECT_EQ(lineSearch.get_rounded_value(1), 2.0) << "away from the reference";
    // What is still to go over what has been covered: (2.3 - 2) / (4 - 2.3), about 0.18. It is
    // compared with a tolerance because these differences are not exact in binary.
    EXPECT_NEAR(lineSearch.get_score(1, 2.0), 0.3 / 1.7, 1e-12);
}

// ---- guided branching ----

TEST(GuidedBranching, TheFixingComesFirstAndTheSidesAreRankedByDistance) {
    struct Row {
        std::vector<double> x;
        std::vector<std::vector<double>> want;  // index, lower, upper, rank
    };
    // The child fixing the variable has rank 0 although it is listed last. The lower side gets
    // rank 1 and the upper 2 where the value is nearer its floor (3.2 is 0.2 from 3 and 0.8 from
    // 4); at 3.5 the two distances tie and so do the ranks. The value 5.004 is passed over for
    // 3.2, and when it is the only choice it is fixed at 6, not at 5.
    const Row rows[] = {
        {{3.2}, {{0, 0, 2, 1}, {0, 4, 10, 2}, {0, 3, 3, 0}}},
        {{3.5}, {{0, 0, 3, 1}, {0, 5, 10, 1}, {0, 4, 4, 0}}},
        // Near-integral: the far side, and only when nothing is farther.
        {{5.004, 3.2}, {{1, 0, 2, 1}, {1, 4, 10, 2}, {1, 3, 3, 0}}},
        {{5.004, 7.0}, {{0, 0, 5, 1}, {0, 7, 10, 2}, {0, 6, 6, 0}}},
        {{0.0, 10.0}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x.front());
        ContextPtr ctx = box(r.x);
        NodeNLPBB node;
        // The guide is the current point itself, so the diver rounds to the nearest integer, and
        // 3.5 goes up to 4.
        const tarvex::GuidedDiver diver(ctx.get(), ctx->app_x);
        // An empty row stands for a point that is integral throughout, where the call has to
        // throw. ADD_FAILURE is reached only if it returned, and the loop then goes on, as there
        // are no children to compare.
        if (r.want.empty()) {
            try {
                tarvex::guided_branching(node, ctx.get(), diver);
                ADD_FAILURE() << "no candidate";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "No variable found to branch on in guided branching.");
            }
            continue;
        }
        EXPECT_EQ(children(tarvex::guided_branching(node, ctx.get(), diver)), r.want);
    }
}

TEST(GuidedBranching, LargeProblemsFixManyCandidatesAtOnceUntilTheDiveIsTooDeep) {
    constexpr int kN = 100;
    struct Row {
        int fractional;
        int64_t depth;
        size_t fixed;  // 0: no child
    };
    // R = 100 unfixed at the root halves to 50 at depth 0; once it passes 0
    // it falls by one a level and the dive ends below -32.
    const Row rows[] = {{20, 0, 20}, {70, 0, 50}, {70, 1, 70}, {70, 38, 70}, {70, 39, 0}};
    // In whole numbers the target runs 50, 25, 12, 6, 3, 1, 0 over depths 0 to 6 and then -1, -2
    // and so on, reaching -32 at depth 38 and -33 at depth 39. With 100 variables unfixed in ctx,
    // coming down to 50 takes 50 fixings, and coming down to 25 takes 75, more than the 70
    // fractional ones there are.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.fractional) + " at depth " + std::to_string(r.depth));
        std::vector<double> x(kN, 2.0);
        // The values rise from 2.011 and stay at or below 2.287, so each rounds to 2 and a smaller
        // index means less fractional. They also lie more than 0.01 from an integer, clear of the
        // near-integral case; the remaining variables sit exactly on 2 and are no candidates.
        for (int j = 0; j < r.fractional; ++j) x[static_cast<size_t>(j)] = 2.011 + 0.004 * j;
        ContextPtr ctx = box(x);
        auto root = std::make_shared<NodeNLPBB>();
        // The stored context of the root tells how many variables were unfixed when the search
        // began, here all 100. Its point plays no part in that count.
        root->stored_context = box(std::vector<double>(kN, 0.0));
        auto node = root;
        // The chain is built one level at a time because only the deepest node is passed on: the
        // root and its stored context can be found from there only through the parent links.
        for (int64_t d = 1; d <= r.depth; ++d) {
            auto child = std::make_shared<NodeNLPBB>();
            child->parent = node;
            child->depth = d;
            node = child;
        }
        const tarvex::GuidedDiver diver(ctx.get(), ctx->app_x);
        const BranchingDecisionList list = tarvex::guided_branching(*node, ctx.get(), diver);
        if (r.fixed == 0) {
            EXPECT_TRUE(list.empty());
            continue;
        }
        // Unlike the small problems above, which get a fixing and two sides, a large one gets a
        // single child that holds all the fixings together.
        ASSERT_EQ(list.size(), 1u);
        const auto& dive = dynamic_cast<const tarvex::BranchingDecisionVariables&>(*list[0]);
        ASSERT_EQ(dive.decisions.size(), r.fixed);
        // The least fractional first, each fixed at its nearest integer.
        EXPECT_EQ(dive.decisions.front().variable_index, 0);
        for (const BranchingDecisionVariable& d : dive.decisions) {
            EXPECT_EQ(d.new_lower_bound, 2.0);
            EXPECT_EQ(d.new_upper_bound, 2.0);
        }
    }
}

// ---- the machine's part: dispatch and reliability branching ----

// n integer variables in [0, 10], one row, solved through the branch-and-bound
// so that a machine can run on it.
ContextPtr topContext(int n, int goal = TX_OBJGOAL_MINIMIZE) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(raw, std::vector<double>(n, 0.0), std::vector<double>(n, 10.0), std::vector<int>(n, kInt), false),
              0);
    // When minimising, the relaxation ends with the variables summing to 1.5, so at least one of
    // them is fractional and the problem does not end as a plain continuous one.
    EXPECT_EQ(addCons(raw, {1.5}, {mipmodels::kInf}, denseRows({std::vector<double>(n, 1.0)})), 0);
    EXPECT_EQ(linearObjective(raw, goal, std::vector<double>(n, 1.0)), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_NODEALG, 1), 0);
    TX_solve(raw);
    return ctx;
}

// Each member is built from the ones before it: the machine from top, father from the machine,
// task from father and data from task. Members are initialised in declaration order and destroyed
// in reverse, so the declarations must keep this order.
struct NodeFixture {
    ContextPtr top;
    TestMachine machine;
    FnTask father;
    tarvex::NodeTask task;
    tarvex::NodeTaskDynamicData data;

    // The restart id is written into father inside the initialiser of task, by a comma expression,
    // so that it is in place before task and then data are built from father. The default of 1
    // means a pass after the first; a test of the first pass gives 0.
    explicit NodeFixture(int n, int64_t restart_id = 1)
        : top(topContext(n)),
          machine(top.get(), bnbfixture::parameters(4)),
          father(&machine, nullptr),
          task((father.task_info().restart_id = restart_id, &father), std::make_shared<NodeNLPBB>(), -1, nullptr,
               0),
          data(&task) {
        // One entry per variable. Entries left as they are count as unobserved, which makes their
        // variables unreliable until observe is called.
        data.pseudo_costs.resize(static_cast<size_t>(n));
    }
    // One observation on either side with unit costs -1 down and 1 up is enough here to make a
    // variable reliable. The predicted changes then equal the distances to the neighbouring
    // integers, such as 0.4 and 0.6 at 1.4.
    void observe(int64_t j) { data.pseudo_costs[static_cast<size_t>(j)] = {1, 1, -1.0, 1.0}; }
};

TEST(ChooseBranching, TheFirstRestartPassBranchesOnTheMostFractionalVariable) {
    // Restart id 0 marks the first pass. A branching rule is set on the child as well, yet the
    // expected split is that of the most fractional variable: 3.5 is 0.5 from an integer, 2.2 only
    // 0.2.
    NodeFixture f(2, 0);
    ContextPtr child = box({3.5, 2.2});
    ASSERT_EQ(TX_set_int_param(child.get(), TX_PARAM_MIP_BRANCHRULE, 5), 0);
    const BranchingDecisionList list = tarvex::choose_branching(f.task, f.data, child.get());
    EXPECT_EQ(children(list), (std::vector<std::vector<double>>{{0, 4, 10, 0}, {0, 0, 3, 1}}));
}

// Rules 7 and 8 dive towards the first guide point of the context; without
// one they branch on the most fractional variable. The list reaches a node's
// child, but not a relaxed copy.
TEST(ChooseBranching, GuidedAndLineSearchRulesReadTheGuidePointList) {
    NodeFixture f(2);
    const double guide[] = {3.4, 2.0};
    struct Case {
        int rule;
        bool withGuide;
        int64_t variable;  // branched on
        double fixedAt;    // the value a child fixes it at; NaN: no such child
    };
    const double none = std::nan("");
    // Rule 7 scores by distance from the guide: 3.5 goes to 3, which is 0.4 from 3.4, while 2.2
    // goes to 2, which is on the guide, so variable 1 is fixed at 2. Rule 8 follows the move from
    // the guide upwards: 0.5 / 0.1 = 5 for variable 0 against 0.8 / 0.2 = 4 for variable 1, which
    // is fixed at 3.
    for (const Case& c : std::vector<Case>{{7, false, 0, none}, {8, false, 0, none}, {7, true, 1, 2.0}, {8, true, 1, 3.0}}) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << (c.withGuide ? " with guide" : ""));
        ContextPtr child = box({3.5, 2.2});
        ASSERT_EQ(TX_set_int_param(child.get(), TX_PARAM_MIP_BRANCHRULE, c.rule), 0);
        if (c.withGuide) tarvex::set_guide_point(child.get(), guide);
        const BranchingDecisionList list = tarvex::choose_branching(f.task, f.data, child.get());
        ASSERT_FALSE(list.empty());
        bool fixing = false;
        for (const std::vector<double>& d : children(list)) {
            EXPECT_EQ(d[0], static_cast<double>(c.variable));
            // A comparison with NaN is false, so in the cases without a guide no child can set the
            // flag, and the check after the loop then demands that it stayed unset.
            fixing = fixing || (d[1] == d[2] && d[1] == c.fixedAt);
        }
        EXPECT_EQ(fixing, !std::isnan(c.fixedAt));
    }

    ContextPtr parent = box({3.5, 2.2});
    tarvex::set_guide_point(parent.get(), guide);
    // The first copy keeps the variable types, as a node's child does, and must carry the guide
    // point; the second is the relaxed one and must come without it.
    for (int keepTypes : {1, 0}) {
        TX_context* raw = nullptr;
        ASSERT_EQ(TX_new(&raw), 0);
        ContextPtr copy(raw);
        ASSERT_EQ(copyProblemToChild(parent.get(), raw, keepTypes, 0), 0);
        const double* got = tarvex::first_guide_point(raw);
        if (keepTypes == 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<double>(got, got + 2), std::vector<double>(guide, guide + 2));
        // A point that no longer matches the variables is not read.
        ASSERT_EQ(TX_add_vars(raw, 1, nullptr), 0);
        EXPECT_EQ(tarvex::first_guide_point(raw), nullptr);
    }
}

// With mip_gub_branch 1 a qualifying GUB of the problem is split before the
// rule is asked; without one the rule branches.
TEST(ChooseBranching, GubBranchingComesBeforeTheRule) {
    NodeFixture f(4);
    // A single GUB that holds all four variables. The struct is given the addresses of these local
    // arrays, so they have to live as long as the list is in use.
    int32_t inequality[] = {0}, row[] = {0}, length[] = {4}, order[] = {0}, start[] = {0, 4}, members[] = {0, 1, 2, 3};
    GubList gubs{1, inequality, row, length, order, start, members};
    ContextPtr child = box({0.5, 0.0, 0.5, 0.0}, std::vector<int>(4, TX_VARTYPE_BINARY));
    ASSERT_EQ(TX_set_int_param(child.get(), TX_PARAM_MIP_BRANCHRULE, 1), 0);
    ASSERT_EQ(TX_set_int_param(child.get(), TX_PARAM_MIP_GUB_BRANCH, 1), 0);
    EXPECT_EQ(children(tarvex::choose_branching(f.task, f.data, child.get())).size(), 2u) << "no GUB list";
    // The list is read from the top context, while the parameter that asks for GUB branching sits
    // on the child.
    f.top->mipGubList = &gubs;
    const BranchingDecisionList list = tarvex::choose_branching(f.task, f.data, child.get());
    // gubs was declared after f and is destroyed before it, so the pointer is taken out of the top
    // context first. This comes ahead of the ASSERT below, which may leave the test early.
    f.top->mipGubList = nullptr;
    ASSERT_EQ(list.size(), 2u);
    // The split separates the two fractional members, 0 and 2, and each side carries a sum of 0.5
    // at the current point.
    EXPECT_EQ(dynamic_cast<const tarvex::BranchingDecisionGub&>(*list[0]).members, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(dynamic_cast<const tarvex::BranchingDecisionGub&>(*list[1]).members, (std::vector<int64_t>{1, 2}));
}

// The variables each evaluation task measures, in task order, and the
// candidates handed to the strong-branching task (last).
struct Selection {
    std::vector<int64_t> evaluated;
    std::vector<int64_t> candidates;
    // Points into the BranchingResult it was read from. A test that uses it has to keep that
    // result in a variable; one that passes a temporary may read only the two lists.
    const tarvex::StrongBranchingTask* owner = nullptr;
};

// Expects tasks instead of decisions: a result holds one or the other. The last task must be the
// strong-branching one and those before it evaluations that name it as their owner; a task of
// another kind makes the cast throw.
Selection selectionOf(const tarvex::BranchingResult& r) {
    Selection s;
    EXPECT_TRUE(r.decisions.empty());
    for (size_t k = 0; k < r.tasks.size(); ++k) {
        if (k + 1 < r.tasks.size()) {
            const auto& e = dynamic_cast<const tarvex::StrongBranchingEvaluationTask&>(*r.tasks[k]);
            s.evaluated.push_back(e.variable_index);
            EXPECT_EQ(e.owner, r.tasks.back().get());
        } else {
            s.owner = &dynamic_cast<const tarvex::StrongBranchingTask&>(*r.tasks[k]);
            s.candidates = s.owner->candidates;
        }
    }
    return s;
}

TEST(ReliabilityBranching, FiltersSortAndTheCandidateLimit) {
    const int kBin = TX_VARTYPE_BINARY, kInt = TX_VARTYPE_INTEGER;
    struct Row {
        std::vector<double> x;
        std::vector<int> types;
        std::vector<int64_t> evaluated;
    };
    // In the first row the integer at 2.5 is the most fractional of all but gives way to the
    // binaries, and 0.3 comes before 0.9, which is only 0.1 from 1. In the last row 0.0008 beats
    // 0.0005, so variable 1 leads. The value 0.0 is integral and is no candidate in any row.
    const Row rows[] = {
        // Binaries only, the more fractional first.
        {{2.5, 0.9, 0.3}, {kInt, kBin, kBin}, {2, 1}},
        // A value within 0.001 of an integer goes when another is farther...
        {{4.0005, 2.2, 0.0}, {kInt, kInt, kInt}, {1}},
        // ...and stays when none is.
        {{4.0005, 3.0008, 0.0}, {kInt, kInt, kInt}, {1, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x.front());
        NodeFixture f(3);
        ContextPtr child = box(r.x, r.types);
        const Selection s = selectionOf(tarvex::select_strong_branching_candidates(f.task, f.data, child.get()));
        EXPECT_EQ(s.evaluated, r.evaluated);
        // Nothing has been observed in this fixture, so each candidate needs a measurement and the
        // two lists agree.
        EXPECT_EQ(s.candidates, r.evaluated);
    }
    NodeFixture f(3);
    ContextPtr child = box({1.0, 2.0, 3.0});
    try {
        tarvex::select_strong_branching_candidates(f.task, f.data, child.get());
        ADD_FAILURE() << "no candidate";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No candidates found to reliability branching.");
    }
}

TEST(ReliabilityBranching, UnreliableCandidatesBeyondTheLimitAreDropped) {
    // A, B, C, D by decreasing fractionality; B and D observed on both sides.
    NodeFixture f(4);
    // The distances are 0.45, 0.4, 0.35 and 0.3. B takes the second of the two places although it
    // needs no measurement, so the unreliable C falls beyond the limit and goes; D lies beyond it
    // too but is reliable and stays.
    ASSERT_EQ(TX_set_int_param(f.top.get(), TX_PARAM_MIP_STRONG_CANDLIM, 2), 0);
    f.observe(1);
    f.observe(3);
    ContextPtr child = box({0.45, 1.4, 2.35, 3.3});
    const tarvex::BranchingResult r = tarvex::select_strong_branching_candidates(f.task, f.data, child.get());
    const Selection s = selectionOf(r);
    EXPECT_EQ(s.evaluated, (std::vector<int64_t>{0}));
    EXPECT_EQ(s.candidates, (std::vector<int64_t>{0, 1, 3}));
    ASSERT_NE(s.owner, nullptr);
    // The strong-branching task waits for one predecessor, the single evaluation. The estimates
    // have a slot for each variable of the problem, not for each candidate, so B is found at index
    // 1.
    EXPECT_EQ(s.owner->get_pending_predecessors(), 1);
    EXPECT_EQ(s.owner->estimates.size(), 4u);
    // B's changes from its pseudo-costs: -0.4 x (-1) down, 0.6 x 1 up.
    EXPECT_FALSE(s.owner->estimates[1].evaluated);
    EXPECT_DOUBLE_EQ(s.owner->estimates[1].down_change, 0.4);
    EXPECT_DOUBLE_EQ(s.owner->estimates[1].up_change, 0.6);
    EXPECT_EQ(s.owner->get_priority(), (std::vector<double>{1.0, -3.0}));
    EXPECT_EQ(r.tasks[0]->get_priority(), (std::vector<double>{1.0, -0.5}));
    EXPECT_EQ(r.tasks[0]->get_targeted_time_stamp_offset(), 4) << "at the root";
    EXPECT_EQ(r.tasks[0]->get_name(), "1_root_0_strong_branching_0");

    // All reliable: no task, the split of the best-scored variable.
    NodeFixture g(4);
    for (int64_t j = 0; j < 4; ++j) g.observe(j);
    // The same point is used again, but now pseudo-costs exist for all four. No measurement is
    // needed and the result carries the children at once instead of tasks.
    const tarvex::BranchingResult all = tarvex::select_strong_branching_candidates(g.task, g.data, child.get());
    EXPECT_TRUE(all.tasks.empty());
    EXPECT_EQ(all.decisions.size(), 2u);
    // Strong branching (rule 3) measures them all the same.
    const Selection strong = selectionOf(tarvex::select_strong_branching_candidates(g.task, g.data, child.get(), true));
    EXPECT_EQ(strong.evaluated, (std::vector<int64_t>{0, 1, 2, 3}));

    // A limit of 0 with nothing reliable still branches, on the most
    // fractional candidate.
    NodeFixture h(4);
    ASSERT_EQ(TX_set_int_param(h.top.get(), TX_PARAM_MIP_STRONG_CANDLIM, 0), 0);
    const tarvex::BranchingResult none = tarvex::select_strong_branching_candidates(h.task, h.data, child.get());
    EXPECT_TRUE(none.tasks.empty());
    EXPECT_EQ(children(none.decisions), (std::vector<std::vector<double>>{{0, 0, 0, 0}, {0, 1, 10, 0}}));
}

TEST(ReliabilityBranching, TheFinalChoice) {
    NodeFixture f(2);
    const tarvex::TarvexTask::DynamicData data(&f.father);
    const std::vector<double> lower = {0, 0}, upper = {5, 5}, x = {1.4, 0.6};
    const std::vector<int64_t> both = {0, 1};
    // Takes the estimates by value, so each call starts from the unchanged a, b and the others.
    // The candidates are variable indices into the estimates, bounds and point, and default to
    // both variables.
    const auto choose = [&](std::vector<BranchingEstimate> e, const std::vector<int64_t>& c = {0, 1}) {
        return tarvex::reliability_branching(data, lower.data(), upper.data(), x.data(), c, e);
    };
    BranchingEstimate a, b;
    a.down_change = 1.0;
    a.up_change = 9.0;
    b.down_change = 4.0;
    b.up_change = 4.0;
    // Neither the largest change nor the sum decides: the first has 9.0 and a sum of 10 against 8,
    // yet its weak side of 1.0 lets the second win. That variable stands at 0.6 and is split into
    // [1, 5] and [0, 0].
    EXPECT_EQ(children(choose({a, b})), (std::vector<std::vector<double>>{{1, 1, 5, 0}, {1, 0, 0, 1}}))
        << "scores 1.8 and 4.0: the second";
    // The second estimate is still the better one, but a variable that is not among the candidates
    // must not be chosen, so the first is split around 1.4.
    EXPECT_EQ(children(choose({a, b}, {0})), (std::vector<std::vector<double>>{{0, 0, 1, 0}, {0, 2, 5, 0}}));

    BranchingEstimate down, up, none;
    down.evaluated = up.evaluated = none.evaluated = true;
    down.down_infeasible = true;
    up.up_infeasible = true;
    none.down_infeasible = none.up_infeasible = true;
    // The first variable at 1.4 cannot go down, so its lower bound rises to 2; the second at 0.6
    // cannot go up, so its upper bound falls to 0. Both changes go into one child, since there is
    // no alternative left to branch on.
    const BranchingDecisionList tightened = choose({down, up});
    ASSERT_EQ(tightened.size(), 1u);
    EXPECT_EQ(tightened[0]->to_string(), "((0,2,5)(1,0,0))");
    // One candidate with both sides infeasible closes the node, even though the other could still
    // be tightened. This empty list is an answer, unlike the empty candidate list below, which is
    // a misuse and throws.
    EXPECT_TRUE(choose({down, none}).empty()) << "a candidate without a feasible child";

    try {
        choose({a, b}, {});
        ADD_FAILURE() << "no candidate";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No candidates given to reliability branching.");
    }
}

// ---- strong branching ----

// One integer variable x in [0, 5] with 1.4 <= x <= hi, minimised: its down
// child is infeasible; its up child x = 2 is integral below hi = 10 and
// infeasible below hi = 1.6.
ContextPtr oneVariable(double hi) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(raw, {0}, {5}, {kInt}, false), 0);
    EXPECT_EQ(addCons(raw, {1.4}, {hi}, denseRows({{1}})), 0);
    EXPECT_EQ(linearObjective(raw, TX_OBJGOAL_MINIMIZE, {1}), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_MIP_NODEALG, 1), 0);
    TX_solve(raw);
    return ctx;
}

TEST(StrongBranching, InfeasibleSidesTightenTheNodeOrCloseIt) {
    for (const double hi : {10.0, 1.6}) {
        SCOPED_TRACE(hi);
        ContextPtr top = oneVariable(hi);
        TestMachine machine(top.get(), bnbfixture::parameters(2));
        auto root = machine.create_node(1);
        ContextPtr nodeContext = box({1.4});
        // box gives an upper bound of 10, while the model of this test ends at 5. The node's
        // context has to agree with the machine's problem.
        nodeContext->app_xUpBnds[0] = 5.0;
        BranchingEstimate estimate;
        std::vector<std::string> sources;
        // The lambda runs later, inside machine.run, and writes its results through references.
        // The estimate and the sources must therefore be declared outside it and are read only
        // after the run.
        machine.add_root([&](FnTask& task, tarvex::TarvexTask::DynamicData& data) {
            task.task_info().restart_id = 1;
            // The objective changes are measured from this value: the up child reaches 2, so its
            // change is 2 - 1.4 = 0.6.
            root->relaxation_value = 1.4;
            estimate = tarvex::evaluate_candidate(data, {1.4}, 0);
            for (const auto& s : data.solutions) sources.push_back(s->source());
            auto owner = std::make_unique<tarvex::StrongBranchingTask>(&task, root, -1, nodeContext.get(),
                                                                       std::vector<int64_t>{0});
            // The estimate is filled in by hand, as no evaluation task was made for this owner.
            // The name is read before the move below, after which owner is empty.
            owner->estimates[0] = estimate;
            EXPECT_EQ(owner->get_name(), "1_root_0_strong_branching");
            machine.add_task(&task, std::move(owner));
            // The second pass, as the initial task starts it.
            task.publish(data, [](bnbfixture::TimeStampData& r) { r.restart_count = 1; });
        }, root);
        ASSERT_EQ(machine.run(2), 0);
        EXPECT_TRUE(estimate.evaluated);
        EXPECT_TRUE(estimate.down_infeasible);
        EXPECT_EQ(estimate.down_objective, 1e20) << "objrange when minimising";
        if (hi == 10.0) {
            EXPECT_FALSE(estimate.up_infeasible);
            EXPECT_NEAR(estimate.up_objective, 2.0, 1e-6);
            EXPECT_NEAR(estimate.up_change, 0.6, 1e-6);
            EXPECT_EQ(sources, (std::vector<std::string>{"SB"})) << "the integral up child";
            // One child with the raised lower bound, which finds x = 2.
            EXPECT_EQ(root->child_bounds.size(), 1u);
            // The node's only child has the lower bound raised to 2, so the second pass finds the
            // integral optimum there and puts it into the pool.
            const auto best = std::dynamic_pointer_cast<tarvex::Solution>(machine.last().solution_pool->get_best());
            ASSERT_NE(best, nullptr);
            EXPECT_NEAR(best->objective(), 2.0, 1e-6);
        } else {
            // Below 1.6 the up child fails as well, since x = 2 breaks the row. Without a feasible
            // side the node gets no child and its bound becomes infinite.
            EXPECT_TRUE(estimate.up_infeasible);
            EXPECT_TRUE(sources.empty());
            EXPECT_TRUE(root->child_bounds.empty()) << "no feasible child";
            EXPECT_EQ(root->bound, kInf);
        }
    }
}

TEST(StrongBranching, AStoppedMachineEvaluatesNothingAndMakesNoChild) {
    ContextPtr top = oneVariable(10.0);
    TestMachine machine(top.get(), bnbfixture::parameters(1));
    auto root = machine.create_node(1);
    const double bound = root->bound;
    ContextPtr nodeContext = box({1.4});
    BranchingEstimate estimate;
    // Set beforehand so that the check after the run means something: the flag can be false then
    // only because evaluate_candidate returned an estimate that was not evaluated.
    estimate.evaluated = true;
    machine.add_root([&](FnTask& task, tarvex::TarvexTask::DynamicData& data) {
        platform::interrupt_flag.store(1);
        estimate = tarvex::evaluate_candidate(data, {1.4}, 0);
        tarvex::StrongBranchingTask owner(&task, root, -1, nodeContext.get(), {0});
        owner.estimates[0].evaluated = true;
        // With both sides infeasible the task would otherwise close the node and raise its bound
        // to infinity. An unchanged bound therefore shows that the stop is looked at before the
        // estimates are acted on.
        owner.estimates[0].down_infeasible = owner.estimates[0].up_infeasible = true;
        owner.process_task();
    }, root);
    machine.run(1);
    // The flag is global to the process; left set, it would stop the machines of the tests that
    // run afterwards.
    platform::interrupt_flag.store(0);
    EXPECT_FALSE(estimate.evaluated);
    EXPECT_TRUE(root->child_bounds.empty());
    EXPECT_EQ(root->bound, bound) << "a stopped strong-branching task leaves the node as it is";
}

}  // namespace
