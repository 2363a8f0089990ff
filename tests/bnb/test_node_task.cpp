// The node task's slots (priority, targeted stamp, name), its cutoff, the
// pseudo-cost update and most-fractional branching.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bnb/node_task.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using tarvex::NodeNLPBB;
using tarvex::NodeTask;

// Checks the values a node task derives from its node and its machine, and the free functions for
// the cutoff, the pseudo-costs and the branching choice. No task is run here: the tests set depth,
// bound and parent on nodes by hand, wrap them in tasks under a father that supplies the machine,
// and read the getters directly. The context's parameters and its app_x array are the shared
// state, so later expectations in a test depend on what earlier lines set.
constexpr double kInf = std::numeric_limits<double>::infinity();

std::shared_ptr<NodeNLPBB> nodeAt(int64_t depth, double bound, std::shared_ptr<NodeNLPBB> parent = nullptr) {
    auto node = std::make_shared<NodeNLPBB>();
    node->depth = depth;
    node->bound = bound;
    node->parent = parent;
    return node;
}

// The width 8 row is the width 1 row delayed by three depths, and 2^3 = 8: depth 4 at width 8
// gives 2, as depth 1 does at width 1. The wider the machine, the deeper a node must lie before
// its stamp moves further out.
TEST(NodeTask, TheTargetedStampFollowsDepthAndWidth) {
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T7");
    const struct {
        int64_t width;
        std::vector<int64_t> offsets;  // by depth 0, 1, ...
    } cases[] = {
        {8, {1, 1, 1, 1, 2, 2, 3, 4, 4}},
        {1, {1, 2, 2, 3, 4, 4}},
    };
    for (const auto& c : cases) {
        TestMachine machine(ctx.get(), bnbfixture::parameters(c.width));
        FnTask father(&machine, nullptr);
        for (size_t d = 0; d < c.offsets.size(); ++d) {
            NodeTask task(&father, nodeAt(static_cast<int64_t>(d), 0.0), -1, nullptr, 0);
            EXPECT_EQ(task.get_targeted_time_stamp_offset(), c.offsets[d]) << "width " << c.width << " depth " << d;
        }
        // Depth 16 lies far past both tables and still gives 4, so the offset has levelled off
        // rather than grown with depth.
        NodeTask deep(&father, nodeAt(16, 0.0), -1, nullptr, 0);
        EXPECT_EQ(deep.get_targeted_time_stamp_offset(), 4);
    }
}

TEST(NodeTask, NamesAndPrioritiesOfRootsAndChildren) {
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T7");
    TestMachine machine(ctx.get(), bnbfixture::parameters(4));
    FnTask father(&machine, nullptr);
    father.task_info().restart_id = 0;
    auto root = nodeAt(0, 1.0);
    NodeTask first(&father, root, -1, nullptr, 0);
    EXPECT_EQ(first.get_name(), "0_root_0_0");
    // Priorities compare lexicographically and the smaller vector goes first. The -3.0 in second
    // place puts this root ahead of the children below, which have 0.0 there.
    EXPECT_EQ(first.get_priority(), (std::vector<double>{0.0, -3.0}));
    NodeTask followUp(&father, root, 2, nullptr, 3);
    EXPECT_EQ(followUp.get_name(), "0_root_3_3");

    // Best bound: the smaller bound first, depth breaks ties; depth first:
    // the deeper node whatever its bound.
    auto shallow = nodeAt(1, 5.0, root);
    auto deep = nodeAt(3, 9.0, root);
    NodeTask a(&father, shallow, -1, nullptr, 0);
    NodeTask b(&father, deep, -1, nullptr, 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_SELECTRULE, 2), 0);
    EXPECT_LT(a.get_priority(), b.get_priority());
    EXPECT_EQ(a.get_priority(), (std::vector<double>{0.0, 0.0, 5.0, -1.0, 0.0}));
    // The same two task objects swap order after the parameter changes, so the priority follows
    // the rule in force at the call and not the one at construction.
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_SELECTRULE, 1), 0);
    EXPECT_LT(b.get_priority(), a.get_priority());
}

TEST(NodeTask, TheCutoffIsTheFeasibleIncumbentTightenedByTheOption) {
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T7");  // minimising
    TX_context* c = ctx.get();
    EXPECT_EQ(tarvex::node_cutoff(c, nullptr), kInf) << "the default mip_cutoff is not in force";
    ASSERT_EQ(TX_set_double_param(c, TX_PARAM_MIP_CUTOFF, 10.0), 0);
    EXPECT_EQ(tarvex::node_cutoff(c, nullptr), 10.0);
    const double good[] = {std::sqrt(3.0), 1.0, 2.0};
    const tarvex::Solution feasible(c, good, "LEAF");
    ASSERT_TRUE(feasible.feasible());
    // In a minimisation the smaller value wins: the incumbent's 0.8817968 against the option's 10.
    EXPECT_NEAR(tarvex::node_cutoff(c, &feasible), 0.8817968, 1e-6);
    const double outside[] = {0.0, 4.0, 4.0};  // breaks both rows
    const tarvex::Solution infeasible(c, outside, "LEAF");
    ASSERT_FALSE(infeasible.feasible());
    EXPECT_EQ(tarvex::node_cutoff(c, &infeasible), 10.0) << "an infeasible best is no incumbent";
}

// The objective change is divided by the signed distance to the rounded value. From 2.5 the down
// branch gives (12 - 10) / (2 - 2.5) = -4 and the up branch (12 - 10) / (3 - 2.5) = 4. Branch
// index 2 is neither, so both counts stay at 1.
TEST(NodeOperations, PseudoCostObservationsHaveOppositeSigns) {
    tarvex::PseudoCostEntry e;
    tarvex::update_pseudo_costs(e, 10.0, 12.0, 2.5, 0);
    EXPECT_EQ(e.down_count, 1);
    EXPECT_DOUBLE_EQ(e.down_sum, -4.0);
    tarvex::update_pseudo_costs(e, 10.0, 12.0, 2.5, 1);
    EXPECT_EQ(e.up_count, 1);
    EXPECT_DOUBLE_EQ(e.up_sum, 4.0);
    tarvex::update_pseudo_costs(e, 10.0, 12.0, 2.5, 2);
    EXPECT_EQ(e.down_count + e.up_count, 2);
}

TEST(NodeOperations, MostFractionalBranchingPicksByPriorityBinaryAndDistance) {
    TX_context* raw = nullptr;
    ASSERT_EQ(TX_new(&raw), 0);
    tarvex::ContextPtr ctx(raw);
    ASSERT_EQ(TX_add_vars(raw, 4, nullptr), 0);
    const int types[] = {TX_VARTYPE_INTEGER, TX_VARTYPE_INTEGER, TX_VARTYPE_INTEGER, TX_VARTYPE_BINARY};
    ASSERT_EQ(TX_set_var_types_all(raw, types), 0);
    for (int j = 0; j < 4; ++j) {
        ASSERT_EQ(TX_set_var_lobnd(raw, j, 0.0), 0);
        ASSERT_EQ(TX_set_var_upbnd(raw, j, j == 3 ? 1.0 : 10.0), 0);
    }
    const auto branched = [&](std::vector<double> x) {
        // The branching reads the point from app_x, so x must hold exactly one value for each of
        // the four variables.
        std::copy(x.begin(), x.end(), raw->app_x);
        const tarvex::BranchingDecisionList list = tarvex::most_fractional_branching(raw);
        EXPECT_EQ(list.size(), 2u);
        return dynamic_cast<const tarvex::BranchingDecisionVariable&>(*list.at(0)).variable_index;
    };
    EXPECT_EQ(branched({0.5, 0.7, 2.0, 0.0}), 0) << "distance 0.5 against 0.3";
    // Variable 0 is 0.4 from an integer and the binary just 0.1, yet the binary is chosen: the
    // type is compared before the distance.
    EXPECT_EQ(branched({0.4, 2.0, 2.0, 0.1}), 3) << "a binary beats a farther integer";
    const int priorities[] = {1, 5, 0, 0};
    ASSERT_EQ(TX_set_mip_branching_priorities_all(raw, priorities), 0);
    EXPECT_EQ(branched({0.5, 0.7, 2.0, 0.0}), 1) << "the higher priority first";
    // The priorities set above still hold here, so this also shows that a priority of 5 does not
    // make an integral variable a candidate.
    std::copy_n(std::vector<double>{1.0, 2.0, 3.0, 1.0}.begin(), 4, raw->app_x);
    try {
        tarvex::most_fractional_branching(raw);
        ADD_FAILURE() << "no candidate";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No variable found to branch on in variable branching.");
    }
}

}  // namespace
