// Branching decisions: the two-child split of a variable, the decisions'
// texts, their checks before any bound changes, GUB branching, and a child
// relaxation re-solved after a decision.
#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/child_context.h"
#include "bnb/branching_decision.h"
#include "core/memory.h"
#include "knapsacks.h"
#include "mip/gub_list.h"

namespace {

using tarvex::BranchingDecisionList;
using tarvex::BranchingDecisionVariable;
using tarvex::ContextPtr;

// The reference cast throws std::bad_cast if entry k is another kind of decision, so a wrong type
// fails the test at once. The result refers into the list, which must outlive it.
const BranchingDecisionVariable& variableDecision(const BranchingDecisionList& list, size_t k) {
    return dynamic_cast<const BranchingDecisionVariable&>(*list.at(k));
}

// n integer variables in [0, 10]; nothing printed.
ContextPtr integerBox(int n) {
    TX_context* raw = nullptr;
    // EXPECT is used here because ASSERT expands to a bare return, which does not compile in a
    // function that returns a value.
    EXPECT_EQ(TX_new(&raw), 0);
    // The smart pointer owns the context from here on; raw only serves the set-up calls below.
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_add_vars(raw, n, nullptr), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(TX_set_var_type(raw, j, TX_VARTYPE_INTEGER), 0);
        EXPECT_EQ(TX_set_var_lobnd(raw, j, 0.0), 0);
        EXPECT_EQ(TX_set_var_upbnd(raw, j, 10.0), 0);
    }
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    return ctx;
}

// Presolve's working bounds, as a solved node context keeps them.
void setWorkingBounds(TX_context* ctx, const std::vector<double>& lo, const std::vector<double>& up) {
    // The arrays are sized before the copies write into them. Callers pass one entry per variable
    // of the context in both vectors.
    resizeDoubleArray(ctx, &ctx->workVarLo, lo.size());
    resizeDoubleArray(ctx, &ctx->workVarUp, up.size());
    std::copy(lo.begin(), lo.end(), ctx->workVarLo);
    std::copy(up.begin(), up.end(), ctx->workVarUp);
}

// Applies the decision and hands back the exception's text. An empty string means that apply
// returned normally, so the decision took effect on ctx.
std::string failureOf(const tarvex::AbstractBranchingDecision& d, TX_context* ctx) {
    try {
        d.apply(ctx);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// ---- the two-child split ----

TEST(VariableChildren, UpChildFirstInsideTheBoundsAndTheViolatedBoundFirstOutside) {
    struct Row {
        double value, lower, upper;
        double first[3];  // lower, upper, rank
        double second[3];
    };
    // For 2.5 in [0, 10] the children are [3, 10] and [0, 2]. A value outside its bounds cannot be
    // split that way: -0.2 in [0, 5] gives the fixed child [0, 0] and the remainder [1, 5], and
    // 5.3 gives [0, 4] and [5, 5]. Rank 0 marks the child at the violated bound, even where it is
    // second in the list, as for 5.3.
    const Row rows[] = {
        {2.5, 0, 10, {3, 10, 0}, {0, 2, 1}},
        {-0.2, 0, 5, {0, 0, 0}, {1, 5, 1}},
        {5.3, 0, 5, {0, 4, 1}, {5, 5, 0}},
        {0.75, 0, 1, {1, 1, 0}, {0, 0, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        BranchingDecisionList list;
        list.push_back(std::make_unique<tarvex::BranchingDecisionGub>());  // appended after what is there
        tarvex::make_variable_children(list, 7, r.lower, r.upper, r.value);
        ASSERT_EQ(list.size(), 3u);
        // Entry 0 is the GUB decision put in beforehand, so the two new children sit at 1 and 2.
        for (size_t k = 1; k < 3; ++k) {
            const BranchingDecisionVariable& d = variableDecision(list, k);
            const double* want = k == 1 ? r.first : r.second;
            EXPECT_EQ(d.variable_index, 7);
            EXPECT_EQ(d.value, r.value);
            EXPECT_EQ(d.new_lower_bound, want[0]);
            EXPECT_EQ(d.new_upper_bound, want[1]);
            EXPECT_EQ(d.child_rank, want[2]);
        }
    }
}

// The text holds the index and the two new bounds; the branching value and the rank do not appear
// in it. Numbers keep the stream's six significant digits, so 1234567 prints as 1.23457e+06 and
// the text cannot be used to recover exact bounds.
TEST(DecisionText, DefaultStreamNumbersAndNesting) {
    EXPECT_EQ(BranchingDecisionVariable(3, 2.5, 0, 2, 1).to_string(), "(3,0,2)");
    EXPECT_EQ(BranchingDecisionVariable(5, 0.5, 0, 1e20, 0).to_string(), "(5,0,1e+20)");
    EXPECT_EQ(BranchingDecisionVariable(5, 0.5, -1.25, 1234567, 0).to_string(), "(5,-1.25,1.23457e+06)");
    tarvex::BranchingDecisionVariables several;
    EXPECT_EQ(several.to_string(), "()");
    several.decisions.emplace_back(3, 2.0, 2, 2, 0);
    several.decisions.emplace_back(7, 1.0, 1, 1, 0);
    EXPECT_EQ(several.to_string(), "((3,2,2)(7,1,1))");
    // A GUB decision prints as empty parentheses even with members set, so its text does not tell
    // two such decisions apart.
    tarvex::BranchingDecisionGub gub;
    gub.members = {1, 2};
    EXPECT_EQ(gub.to_string(), "()");
    // A default-made decision names no variable: its index -1 is one that apply refuses as out of
    // range, as the next test shows.
    const BranchingDecisionVariable made;
    EXPECT_EQ(made.variable_index, -1);
    EXPECT_EQ(made.child_rank, 0.0);
}

// ---- checks before any bound changes ----

TEST(DecisionApply, RefusedDecisionsChangeNoBoundAndSayWhy) {
    ContextPtr ctx = integerBox(4);
    TX_context* c = ctx.get();
    ASSERT_EQ(TX_set_var_lobnd(c, 0, 1.0), 0);
    struct Row {
        BranchingDecisionVariable decision;
        const char* text;
    };
    // Each row trips one check. Variable 3 gets back the bounds it already has, variable 1 gets a
    // fractional lower and then a fractional upper bound, variable 0 would fall from its raised
    // lower bound 1 to 0, and variable 2 would rise from 10 to 11.
    const Row rows[] = {
        {{3, 5.0, 0, 10, 0},
         "Useless branching decision on variable '3'. Bnds '[0.000000, 10.000000]'. New bounds '[0.000000, "
         "10.000000]'."},
        {{1, 2.5, 2.5, 10, 0}, "New lower bound '2.500000' of variable '1' is not an integer."},
        {{1, 2.5, 0, 2.5, 0}, "New upper bound '2.500000' of variable '1' is not an integer."},
        {{0, 0.5, 0, 0, 0}, "New lower bound '0.000000' of variable '0' is strictly lesser than current xLoBnd "
                            "1.000000."},
        {{2, 10.5, 0, 11, 0}, "New upper bound '11.000000' of variable '2' is strictly greater than current xUpBnd "
                              "10.000000."},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(failureOf(r.decision, c), r.text);
        // All four variables are compared, not just the one in the decision. The leading 1 is the
        // lower bound set on variable 0 before the loop.
        EXPECT_EQ(std::vector<double>(c->app_xLoBnds, c->app_xLoBnds + 4), (std::vector<double>{1, 0, 0, 0}));
        EXPECT_EQ(std::vector<double>(c->app_xUpBnds, c->app_xUpBnds + 4), std::vector<double>(4, 10.0));
    }
    // The indices just outside 0..3. The message must name both the bad index and the number of
    // variables, 4.
    for (int64_t index : {-1, 4}) {
        const BranchingDecisionVariable outside(index, 0.5, 0, 1, 0);
        EXPECT_THROW(outside.apply(c), std::out_of_range);
        const std::string text = failureOf(outside, c);
        EXPECT_NE(text.find("'" + std::to_string(index) + "'"), std::string::npos) << text;
        EXPECT_NE(text.find("4)"), std::string::npos) << text;
    }

    // Within mip_integer_tol a bound counts as integral; raising only the
    // lower bound is a decision.
    BranchingDecisionVariable(1, 2.5, 3.0 + 1e-9, 10, 0).apply(c);
    // The bound is stored exactly as given; the tolerance only decides whether it is accepted and
    // does not round it to 3.
    EXPECT_EQ(c->app_xLoBnds[1], 3.0 + 1e-9);
    EXPECT_EQ(c->app_xUpBnds[1], 10.0);
}

// The new bounds here lie within the model's [0, 10] but outside the tighter working ones, so only
// the second comparison can refuse them. For variable 1 the upper bound 10 equals the model's own,
// yet the message is about the working bound 6: that check comes before the one for useless
// decisions.
TEST(DecisionApply, PresolvesWorkingBoundsAreCheckedToo) {
    ContextPtr ctx = integerBox(2);
    TX_context* c = ctx.get();
    setWorkingBounds(c, {2, 0}, {10, 6});
    EXPECT_EQ(failureOf(BranchingDecisionVariable(0, 1.5, 1, 10, 0), c),
              "New lower bound '1.000000' of variable '0' is strictly lesser than current xLoTight 2.000000.");
    EXPECT_EQ(failureOf(BranchingDecisionVariable(1, 6.5, 0, 7, 0), c),
              "New upper bound '7.000000' of variable '1' is strictly greater than current xUpTight 6.000000.");
    EXPECT_EQ(failureOf(BranchingDecisionVariable(1, 6.5, 0, 10, 0), c),
              "New upper bound '10.000000' of variable '1' is strictly greater than current xUpTight 6.000000.");
    // Bringing the model's bound to the working one is a decision; once the
    // two agree the same decision tightens nothing.
    setWorkingBounds(c, {0, 0}, {10, 6});
    // The model's upper bound is still 10 while the working one is 6, so 6 tightens the model and
    // is accepted. The repeat below finds both at 6 and is refused.
    EXPECT_EQ(failureOf(BranchingDecisionVariable(1, 6.5, 0, 6, 0), c), "");
    EXPECT_EQ(c->app_xUpBnds[1], 6.0);
    EXPECT_EQ(failureOf(BranchingDecisionVariable(1, 6.5, 0, 6, 0), c),
              "Useless branching decision on variable '1'. Bnds '[0.000000, 6.000000]'. Tight '[0.000000, "
              "6.000000]'. New bounds '[0.000000, 6.000000]'.");
}

TEST(DecisionApply, SeveralInOrderUntilTheFirstFailureAndGubMembersToZero) {
    ContextPtr ctx = integerBox(4);
    TX_context* c = ctx.get();
    tarvex::BranchingDecisionVariables several;
    several.decisions.emplace_back(0, 2.5, 3, 10, 0);
    several.decisions.emplace_back(1, 2.5, 0, 2.5, 0);  // not integral
    several.decisions.emplace_back(2, 2.5, 0, 2, 0);
    EXPECT_EQ(failureOf(several, c), "New upper bound '2.500000' of variable '1' is not an integer.");
    // There is no rollback: the first decision's bound 3 stays after the second one throws, and
    // the third is not reached, so variable 2 keeps 10 instead of 2. A context on which apply
    // failed may therefore be partly changed.
    EXPECT_EQ(c->app_xLoBnds[0], 3.0);
    EXPECT_EQ(c->app_xUpBnds[2], 10.0);

    tarvex::BranchingDecisionGub gub;
    gub.members = {1, 3};
    gub.apply(c);
    EXPECT_EQ(std::vector<double>(c->app_xUpBnds, c->app_xUpBnds + 4), (std::vector<double>{10, 0, 10, 0}));
    // Index 9 does not exist among four variables. The error names the API call that failed, not
    // the member.
    gub.members = {9};
    EXPECT_EQ(failureOf(gub, c), "Failed to apply GUB branching decision (TX_set_var_upbnd)");
}

// ---- GUB branching ----

// A GUB list written by hand: GUBs in index order with their members and
// kinds, the walk order given.
struct HandGubs {
    // The members of all GUBs lie end to end, and start has one entry more than there are GUBs:
    // two GUBs of four members give 0, 4, 8. A kind of 0 is an equality, 1 an inequality.
    std::vector<int32_t> inequality, row, length, order, start, members;
    GubList list{};
    HandGubs(const std::vector<std::vector<int32_t>>& gubs, const std::vector<int32_t>& kinds,
             const std::vector<int32_t>& walk) {
        start.push_back(0);
        for (size_t g = 0; g < gubs.size(); ++g) {
            inequality.push_back(kinds[g]);
            row.push_back(static_cast<int32_t>(g));
            length.push_back(static_cast<int32_t>(gubs[g].size()));
            members.insert(members.end(), gubs[g].begin(), gubs[g].end());
            start.push_back(static_cast<int32_t>(members.size()));
        }
        order = walk;
        // The list only borrows the vectors' storage, so it is filled last, when they no longer
        // grow. A copy of this struct would still point into the original's vectors.
        list = {static_cast<int32_t>(gubs.size()), inequality.data(), row.data(), length.data(),
                order.data(), start.data(), members.data()};
    }
};

// Also checks that the child has rank 0: unlike the two children of a variable, neither GUB half
// is preferred by rank.
std::vector<int64_t> membersOf(const BranchingDecisionList& list, size_t k) {
    const auto& d = dynamic_cast<const tarvex::BranchingDecisionGub&>(*list.at(k));
    EXPECT_EQ(d.child_rank, 0.0);
    return d.members;
}

TEST(GubBranching, TheFirstTwoFractionalMembersOpenTheHalvesTheRestFillTheSmaller) {
    // a = 0 (fractional), b = 1, c = 2 (fractional), d = 3, e = 4.
    ContextPtr ctx = integerBox(5);
    TX_context* c = ctx.get();
    const double x[] = {0.5, 0.0, 0.5, 0.0, 0.0};
    // The point is written straight into the context with no solve, so the test decides which
    // members are fractional.
    std::copy(x, x + 5, c->app_x);
    HandGubs gubs({{0, 1, 2, 3, 4}}, {0}, {0});
    const BranchingDecisionList children = tarvex::gub_branching(c, &gubs.list);
    ASSERT_EQ(children.size(), 2u);
    // The expected halves follow one walk over the members: 0 opens the first half, 1 goes to the
    // still empty second, 2 as the second fractional member joins the second, 3 goes to the
    // smaller first, and 4 meets a tie of two each, which the first half takes.
    EXPECT_EQ(membersOf(children, 0), (std::vector<int64_t>{0, 3, 4}));
    EXPECT_EQ(membersOf(children, 1), (std::vector<int64_t>{1, 2}));

    // Fixed members take no part.
    setWorkingBounds(c, {0, 0, 0, 0, 0}, {10, 10, 10, 0, 10});
    // Working bounds [0, 0] fix variable 3. Without it the first half has one member against two,
    // so 4 still lands there.
    const BranchingDecisionList withFixed = tarvex::gub_branching(c, &gubs.list);
    EXPECT_EQ(membersOf(withFixed, 0), (std::vector<int64_t>{0, 4}));
    EXPECT_EQ(membersOf(withFixed, 1), (std::vector<int64_t>{1, 2}));
}

TEST(GubBranching, OnlyEqualityGubsWithTwoFractionalAndFourUnfixedMembersQualify) {
    ContextPtr ctx = integerBox(12);
    TX_context* c = ctx.get();
    // Variables 0..11: fractional at 0, 1, 4, 5, 8, 9, 10.
    const double x[] = {0.5, 0.5, 0, 0, 0.2, 0.8, 0, 0, 0.3, 0.3, 0.4, 0};
    std::copy(x, x + 12, c->app_x);
    EXPECT_TRUE(tarvex::gub_branching(c, nullptr).empty());
    struct Row {
        const char* what;
        std::vector<std::vector<int32_t>> gubs;
        std::vector<int32_t> kinds;
        std::vector<int32_t> walk;
        std::vector<int64_t> first;  // empty: no branching
    };
    // Where two GUBs compete, the expected first half tells which one won. In the row "more
    // fractional" both have five members, so three fractional ones against two decide; in "skip an
    // inequality" the GUB with the better counts loses because of its kind.
    const std::vector<Row> rows = {
        {"inequality", {{0, 1, 2, 3}}, {1}, {0}, {}},
        {"three unfixed", {{0, 1, 2}}, {0}, {0}, {}},
        {"one fractional", {{0, 2, 3, 6}}, {0}, {0}, {}},
        {"the earliest of equals", {{4, 5, 6, 7}, {0, 1, 2, 3}}, {0, 0}, {0, 1}, {4, 6}},
        {"more unfixed", {{0, 1, 2, 3}, {4, 5, 6, 7, 11}}, {0, 0}, {0, 1}, {4, 6, 11}},
        {"more fractional", {{0, 2, 3, 6, 1}, {8, 9, 10, 7, 11}}, {0, 0}, {0, 1}, {8, 10, 11}},
        {"skip an inequality", {{8, 9, 10, 7, 11}, {0, 1, 2, 3}}, {1, 0}, {0, 1}, {0, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HandGubs gubs(r.gubs, r.kinds, r.walk);
        const BranchingDecisionList children = tarvex::gub_branching(c, &gubs.list);
        if (r.first.empty()) {
            EXPECT_TRUE(children.empty());
            continue;
        }
        ASSERT_EQ(children.size(), 2u);
        EXPECT_EQ(membersOf(children, 0), r.first);
    }

    // With the host's priorities the highest priority among the fractional
    // members decides before the counts.
    ASSERT_EQ(TX_set_mip_branching_priority(c, 1, 5), 0);
    HandGubs gubs({{8, 9, 10, 7, 11}, {0, 1, 2, 3}}, {0, 0}, {0, 1});
    EXPECT_EQ(membersOf(tarvex::gub_branching(c, &gubs.list), 0), (std::vector<int64_t>{0, 2}));
}

// ---- a child relaxation after a decision ----

TEST(DecisionApply, T1sDownChildOnX3ReSolvesTo7Point6) {
    // Per unit of weight x1 earns 4/3, x3 5/4 and x2 6/5. So x1 = 1 uses 3 of the capacity 6 and
    // x3 takes the other 3 as 0.75, which gives 4 + 3.75 = 7.75.
    ContextPtr parent = knapsacks::T1();
    knapsacks::expectSolution(knapsacks::solve(parent.get()), 7.75, {1, 0, 0.75});

    BranchingDecisionList children;
    double lo = 0;
    double up = 0;
    ASSERT_EQ(TX_get_var_lobnd(parent.get(), 2, &lo), 0);
    ASSERT_EQ(TX_get_var_upbnd(parent.get(), 2, &up), 0);
    // The interior point returns 0.75 only approximately, but rounding up and down still gives
    // exactly 1 and 0, so the texts below can be compared exactly.
    tarvex::make_variable_children(children, 2, lo, up, parent->app_x[2]);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->to_string(), "(2,1,1)");
    EXPECT_EQ(children[0]->child_rank, 0.0);
    EXPECT_EQ(children[1]->to_string(), "(2,0,0)");
    EXPECT_EQ(children[1]->child_rank, 1.0);

    ContextPtr child(newChildContext(parent.get(), nullptr, nullptr, nullptr, kRoleMipSubsolve));
    ASSERT_NE(child, nullptr);
    // The copy must come before the decision, which is checked against the bounds of the context
    // it is applied to.
    ASSERT_EQ(copyProblemToChild(parent.get(), child.get(), 1, 0), 0);
    children[1]->apply(child.get());
    // With x3 held at 0 the 3 units left after x1 go to x2 as 3/5, so the objective is 4 + 6 * 0.6
    // = 7.6, below the parent's 7.75 as a tightened maximisation must be.
    knapsacks::expectSolution(knapsacks::solve(child.get()), 7.6, {1, 0.6, 0});
}

}  // namespace
