// The branch-and-bound machine's global data: construction from the context,
// the node table and node names, the order of cut sets, and the merge of one
// stamp's data into the next.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "bnb/branching_decision.h"
#include "machine_core_fixture.h"
#include "puts_capture.h"

namespace {

using bnbfixture::TestMachine;
using bnbfixture::TimeStampData;
using tarvex::ContextPtr;
using tarvex::Cut;
using tarvex::CutPtr;
using tarvex::NodeNLPBB;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The pointer takes ownership straight after creation, so the context is released on every later
// path. The checks are EXPECT rather than ASSERT because gtest's fatal assertions only compile in
// functions that return void.
ContextPtr withVariables(int n) {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_add_vars(raw, n, nullptr), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    return ctx;
}

// ---- construction ----

TEST(GlobalData, TheOutputIntervalFollowsTheProblemSizeUnlessTheOptionSetsIt) {
    // An option of 0 leaves the choice to the variable count; a positive one wins over it.
    struct Case {
        int n, option;
        int64_t interval;
    };
    // The sizes come in pairs on either side of each threshold: 100 variables still give 1000
    // while 101 give 100, and the steps at 1000 and 10000 work the same way. The last two cases
    // share the size 10001, so only the option 7 can explain the change from 1 to 7.
    for (const Case& k : {Case{100, 0, 1000}, Case{101, 0, 100}, Case{1000, 0, 100}, Case{1001, 0, 10},
                          Case{10000, 0, 10}, Case{10001, 0, 1}, Case{10001, 7, 7}}) {
        ContextPtr ctx = withVariables(k.n);
        ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_OUTINTERVAL, k.option), 0);
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        EXPECT_EQ(machine.output_interval, k.interval) << k.n << " variables, option " << k.option;
    }
}

TEST(GlobalData, BoundsStartAtTheGoalsWorstValue) {
    for (int goal : {TX_OBJGOAL_MINIMIZE, TX_OBJGOAL_MAXIMIZE}) {
        ContextPtr ctx = withVariables(2);
        ASSERT_EQ(TX_set_obj_goal(ctx.get(), goal), 0);
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        // The worst bound is the one any finite value improves on: minus infinity when minimising,
        // where bounds rise, and plus infinity when maximising, where they fall.
        const double worst = goal == TX_OBJGOAL_MAXIMIZE ? kInf : -kInf;
        EXPECT_EQ(machine.best_bound, worst);
        auto node = machine.create_node(1);
        EXPECT_EQ(node->bound, worst);
        EXPECT_EQ(node->relaxation_value, worst);
        // The -1 in both fields marks a value not yet set. The merge relies on it: a next stamp
        // still holding -1 takes over the current stamp's value.
        EXPECT_EQ(machine.stamp(0).restart_count, -1);
        EXPECT_EQ(machine.stamp(0).work_quantum, -1.0);
        EXPECT_EQ(machine.stamp(0).pseudo_costs.size(), 2u);
    }
}

TEST(GlobalData, WithJsonInfoTheDocumentGetsTheSearchsArraysAndObjects) {
    ContextPtr ctx = withVariables(1);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUT_JSONINFO, 1), 0);
    // The document has to be attached before the machine is built, since construction is what adds
    // the arrays and objects to it. The machine's own scope ends before the text is printed.
    ctx->solveJson = cJSON_CreateObject();
    { TestMachine machine(ctx.get(), bnbfixture::parameters(1)); }
    char* text = cJSON_PrintUnformatted(ctx->solveJson);
    EXPECT_STREQ(text, R"({"IntermediaryOutputs":[],"NLPBB":{"Heuristics":)"
                       R"({"LocalSearch":[],"FeasibilityPump":[],"MPEC":[]}}})");
    cJSON_free(text);
    cJSON_Delete(ctx->solveJson);
    // The test has deleted the document itself, so the pointer is cleared to keep the context from
    // holding a dangling one when it is destroyed.
    ctx->solveJson = nullptr;
}

TEST(GlobalData, TheDebugLogIsOpenedEmptyOrReportedWhenItCannotBe) {
    // Declared first and so destroyed last, after the context and the machines that work with
    // files in this directory.
    bnbfixture::InTempDir here;
    ContextPtr ctx = withVariables(1);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx.get(), &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUTLEV, 1), 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_DEBUG, 1), 0);
    {
        // The temporary stream closes at the end of this statement, so the old text is on disk
        // before the machine opens the same file. The size of 0 checked below therefore proves
        // that opening truncates it.
        std::ofstream("tdbg_mip.log") << "an earlier run";
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        EXPECT_TRUE(machine.debug_log.is_open());
    }
    EXPECT_EQ(std::filesystem::file_size("tdbg_mip.log"), 0u);
    EXPECT_EQ(puts.take(), "");

    std::filesystem::remove("tdbg_mip.log");
    // A directory of that name makes opening the log for output fail. The regular file has to be
    // removed first, or the directory could not be created. Construction still succeeds: the
    // failure is only reported through the puts callback.
    std::filesystem::create_directory("tdbg_mip.log");
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    EXPECT_FALSE(machine.debug_log.is_open());
    EXPECT_EQ(puts.take(), "*** Could not open 'tdbg_mip.log' for output.\n");
}

TEST(GlobalData, ADebugReferenceFileIsReadBeforeTheSearch) {
    ContextPtr ctx = withVariables(1);
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx.get(), &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUTLEV, 1), 0);
    ctx->debugOptions = cJSON_Parse(R"({"MIP": {"SolutionPathMiplib": "", "SolutionPathTarvex": "ref.sol"}})");
    ASSERT_NE(ctx->debugOptions, nullptr);
    // Caught by hand instead of with EXPECT_THROW so that the message can be checked too: it has
    // to name the file, in quotes. Nothing in this test creates ref.sol, so reading it must fail.
    try {
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        ADD_FAILURE() << "a missing reference file ends the construction";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"ref.sol\""), std::string::npos) << e.what();
    }
    // The heading is printed before the file is read, so it appears even though construction then
    // throws.
    EXPECT_EQ(puts.take(), "\nRead Tarvex solution file...\n") << "an empty path is no file";
    cJSON_Delete(ctx->debugOptions);
    ctx->debugOptions = nullptr;
}

// ---- nodes ----

TEST(GlobalData, TheNodeTableGrowsOnCreationAndRefusesIndexesOutsideIt) {
    ContextPtr ctx = withVariables(2);
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    EXPECT_THROW(machine.node_at(0), std::out_of_range) << "empty table";
    // Creating index 1 in an empty table grows it to two slots; slot 0 exists but holds null. A
    // null result from node_at thus means an empty slot, while an index outside the table throws.
    auto root = machine.create_node(1);
    ASSERT_EQ(machine.nodes.size(), 2u);
    EXPECT_EQ(machine.node_at(0), nullptr);
    EXPECT_EQ(machine.node_at(1), root);
    EXPECT_THROW(machine.node_at(2), std::out_of_range);
    EXPECT_THROW(machine.node_at(-1), std::out_of_range);
    EXPECT_THROW(machine.create_node(-1), std::out_of_range);
    // The variable root still owns the first node, so its address cannot be reused and the
    // inequality below really shows a new object.
    auto again = machine.create_node(1);
    EXPECT_NE(again, root);
    EXPECT_EQ(machine.node_at(1), again) << "the node there is replaced";
}

TEST(GlobalData, NodesAreNamedByTheDecisionsBelowTheRoot) {
    auto root = std::make_shared<NodeNLPBB>();
    auto child = std::make_shared<NodeNLPBB>();
    child->parent = root;
    // The name takes the first, third and fourth arguments: (1, 1.25, 0, 1, 0.0) becomes
    // "(1,0,1)". The 1.25 and the last 0.0 do not appear in it.
    child->decision = std::make_unique<tarvex::BranchingDecisionVariable>(1, 1.25, 0, 1, 0.0);
    auto grandchild = std::make_shared<NodeNLPBB>();
    grandchild->parent = child;
    grandchild->decision = std::make_unique<tarvex::BranchingDecisionVariable>(0, 0.5, 1, 3, 0.0);
    EXPECT_EQ(root->get_name(), "root");
    EXPECT_EQ(child->get_name(), "(1,0,1)");
    // Parts run from the top of the tree downwards, joined by underscores. The root adds no part
    // of its own and is called "root" only when asked directly.
    EXPECT_EQ(grandchild->get_name(), "(1,0,1)_(0,1,3)");
}

// ---- the order of cut sets ----

CutPtr cut(double lower, double upper, std::vector<int> indices, std::vector<double> values,
           tarvex::CutType type = tarvex::kCutLazyConstraint) {
    // The cut is const because sets share it by pointer and order it by its contents; a change
    // after insertion would corrupt that order.
    return std::make_shared<const Cut>(type, lower, upper, std::move(indices), std::move(values));
}

TEST(GlobalData, CutSetsOrderBySizeBoundsAndEntriesAndKeepOneOfEqualCuts) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        CutPtr first, second;  // first strictly before second
    };
    // In the first five rows every criterion after the deciding one is tied or points the other
    // way. In "smaller index", for example, 0 < 1 decides although the coefficients 9 and 9 exceed
    // 1 and 1. Reordering the comparisons would therefore make a row fail.
    const std::vector<Case> ordered = {
        {"more non-zeros", cut(0, 9, {3, 4}, {1, 1}), cut(-5, 1, {0}, {1})},
        {"smaller lower bound", cut(-1, 9, {5}, {2}), cut(0, 1, {0}, {1})},
        {"smaller upper bound", cut(0, 1, {5}, {2}), cut(0, 2, {0}, {1})},
        {"smaller index", cut(0, 1, {0, 5}, {9, 9}), cut(0, 1, {1, 2}, {1, 1})},
        {"smaller coefficient", cut(0, 1, {0, 5}, {1, 9}), cut(0, 1, {0, 5}, {2, 1})},
        {"later position decides", cut(0, 1, {0, 5}, {1, 1}), cut(0, 1, {0, 6}, {1, 1})},
    };
    const tarvex::CutLess less;
    for (const Case& k : ordered) {
        EXPECT_TRUE(less(k.first, k.second)) << k.what;
        // Checked in both directions because std::set needs a strict order; if each cut came
        // before the other, lookups and insertions would be undefined.
        EXPECT_FALSE(less(k.second, k.first)) << k.what;
    }
    // Equal rows are one cut to a set, whatever their family.
    tarvex::CutSet set{cut(0, 1, {0, 1}, {1, 2}, tarvex::kCutUser)};
    // The second cut has the default lazy constraint type, the first the user type. The insertion
    // is refused and the first object stays, which the type check below confirms.
    EXPECT_FALSE(set.insert(cut(0, 1, {0, 1}, {1, 2})).second);
    EXPECT_EQ((*set.begin())->type(), tarvex::kCutUser);
    // A NaN stops the comparison where it stands.
    EXPECT_FALSE(less(cut(nan, 1, {0}, {1}), cut(0, 1, {0}, {1})));
    EXPECT_FALSE(less(cut(0, 1, {0}, {1}), cut(nan, 1, {0}, {1})));
    // Entries are compared position by position, index and then coefficient, not all indices
    // first. Here the indices at position 0 tie, the NaN coefficient there ends the comparison,
    // and position 1 is never looked at.
    EXPECT_FALSE(less(cut(0, 1, {0, 1}, {nan, 1}), cut(0, 1, {0, 2}, {1, 1}))) << "index 1 < 2 is not reached";
}

// ---- the merge of stamp 0 (q) into stamp 1 (r) ----

std::shared_ptr<NodeNLPBB> childOf(const std::shared_ptr<NodeNLPBB>& parent) {
    auto node = std::make_shared<NodeNLPBB>();
    node->parent = parent;
    // The index is the child's slot in its parent's child_bounds, so it must be read before the
    // push_back below: the first child gets 0, the second 1. The merge uses it to find the slot to
    // update.
    node->index = static_cast<int64_t>(parent->child_bounds.size());
    node->bound = parent->bound;
    parent->child_bounds.push_back(parent->bound);
    return node;
}

// Drives the merge for the tests below, with q always the current stamp and r the one after it.
// The machine is declared after the context it was built on, so it is destroyed first. q and r
// point into the machine and own nothing.
struct Merge {
    ContextPtr ctx;
    std::unique_ptr<TestMachine> machine;
    TimeStampData* q;
    TimeStampData* r;

    explicit Merge(ContextPtr context) : ctx(std::move(context)) {
        machine = std::make_unique<TestMachine>(ctx.get(), bnbfixture::parameters(1));
        machine->set_current(0);
        q = &machine->stamp(0);
        r = &machine->stamp(1);
    }
    // The next pass: the old next stamp becomes current.
    void next() {
        machine->set_current(machine->get_current_time_stamp() + 1);
        // q has to take the old r before r moves on to the following stamp.
        q = r;
        r = &machine->stamp(machine->get_current_time_stamp() + 1);
    }
    void run() { machine->merge_time_stamp_data(); }

    // A root over one parent of two children a and b that post 3 and 5.
    std::array<std::shared_ptr<NodeNLPBB>, 4> boundsThreeAndFive() {
        // All four nodes start at the goal's worst bound. Setting a and b afterwards does not
        // touch the parent's child_bounds; only the merge, reading the nodes listed in the next
        // stamp, copies 3 and 5 there and recomputes the parents.
        auto top = machine->create_node(1);
        auto parent = childOf(top);
        auto a = childOf(parent);
        auto b = childOf(parent);
        a->bound = 3.0;
        b->bound = 5.0;
        r->updated_nodes = {a, b};
        run();
        return {top, parent, a, b};
    }
};

TEST(GlobalData, ChildBoundsTravelUpWhileTheyChangeTheParent) {
    Merge m(withVariables(1));  // minimising
    auto [top, parent, a, b] = m.boundsThreeAndFive();
    EXPECT_EQ(std::vector<double>(parent->child_bounds.begin(), parent->child_bounds.end()), (std::vector<double>{3.0, 5.0}));
    EXPECT_EQ(parent->bound, 3.0);
    EXPECT_EQ(top->bound, 3.0);

    // The same bound again changes nothing above the parent.
    top->bound = 99.0;
    m.next();
    m.r->updated_nodes = {a};
    m.run();
    EXPECT_EQ(parent->bound, 3.0);
    EXPECT_EQ(top->bound, 99.0);

    top->bound = 3.0;
    // Now the parent moves from 3 to min(4, 5) = 4, and because it changed, top is updated as
    // well.
    a->bound = 4.0;
    m.next();
    m.r->updated_nodes = {a};
    m.run();
    EXPECT_EQ(parent->bound, 4.0);
    EXPECT_EQ(top->bound, 4.0) << "the change travels up";
    EXPECT_TRUE(m.q->updated_nodes.size() == 1 && m.r->updated_nodes.size() == 1) << "lists stay with their stamps";
}

TEST(GlobalData, WhenMaximisingTheParentTakesTheLargestChildBound) {
    ContextPtr ctx = withVariables(1);
    ASSERT_EQ(TX_set_obj_goal(ctx.get(), TX_OBJGOAL_MAXIMIZE), 0);
    Merge m(std::move(ctx));
    auto [top, parent, a, b] = m.boundsThreeAndFive();
    EXPECT_EQ(parent->bound, 5.0);
    EXPECT_EQ(top->bound, 5.0);
    // Only b is listed again; the 3 of a comes from the parent's child_bounds. The parent falls
    // from 5 to max(3, 4) = 4, and top follows.
    b->bound = 4.0;
    m.next();
    m.r->updated_nodes = {b};
    m.run();
    EXPECT_EQ(top->bound, 4.0);
}

TEST(GlobalData, ANodeWhoseParentDoesNotKnowItIsRefusedNotReadPastTheEnd) {
    Merge m(withVariables(1));
    auto top = m.machine->create_node(1);
    auto stray = std::make_shared<NodeNLPBB>();
    stray->parent = top;
    // Index 0 is already out of range here, because top's child_bounds is empty.
    stray->index = 0;  // top records no child
    m.r->updated_nodes = {stray};
    EXPECT_THROW(m.run(), std::logic_error);
}

TEST(GlobalData, AStampWithoutPostsCarriesTheCumulativeStateOn) {
    Merge m(bnbfixture::mipContext("T7"));  // x continuous, y1 and y2 integer
    TimeStampData& q = *m.q;
    q.convexity_status = -1;
    q.out_of_memory = true;
    // The order is down count, up count, down sum, up sum. The continuous variable's entry is
    // filled as well, so that the zeros expected for it in r show that the merge skipped it.
    for (auto& e : q.pseudo_costs) e = {1, 2, 0.5, -0.25};
    q.shared_cuts.insert(cut(0, 1, {0}, {1}, tarvex::kCutGomory));
    q.lazy_cuts.insert(cut(0, 2, {1}, {1}));
    q.lazy_time = 1.5;
    q.work_quantum = 40.0;
    q.statistics.lp_solves = 3;
    q.has_last_node_value = true;
    q.last_node_value = 7.25;
    q.root_cut_rounds = 2;
    q.processed_nodes = 11;
    q.open_nodes = 4;
    q.max_node_depth = 6;
    q.restart_count = 1;
    q.strong_branching_time = 0.5;
    q.cut_counters[tarvex::kCutZeroHalf].tree_added = 5;
    q.cut_counters[tarvex::kCutZeroHalf].accumulator = 0.75;
    // The first two values are the seconds and the number of calls.
    q.heuristic_counters[tarvex::kHeuristicRins] = {2.0, 3, 1};
    m.run();

    const TimeStampData& r = *m.r;
    EXPECT_EQ(r.convexity_status, -1);
    EXPECT_TRUE(r.out_of_memory);
    EXPECT_EQ(r.pseudo_costs[0].down_count, 0) << "continuous entries are never merged";
    EXPECT_EQ(r.pseudo_costs[0].up_sum, 0.0);
    for (size_t j : {1u, 2u}) {
        EXPECT_EQ(r.pseudo_costs[j].down_count, 1);
        EXPECT_EQ(r.pseudo_costs[j].up_count, 2);
        EXPECT_EQ(r.pseudo_costs[j].down_sum, 0.5);
        EXPECT_EQ(r.pseudo_costs[j].up_sum, -0.25);
    }
    EXPECT_EQ(r.shared_cuts.size(), 1u);
    EXPECT_EQ(r.lazy_cuts.size(), 1u);
    EXPECT_EQ(r.lazy_time, 1.5);
    EXPECT_EQ(r.work_quantum, 40.0);
    EXPECT_EQ(r.statistics.lp_solves, 3);
    EXPECT_FALSE(r.has_last_node_value) << "only the value is carried";
    EXPECT_EQ(r.last_node_value, 7.25);
    EXPECT_EQ(r.root_cut_rounds, 2);
    EXPECT_EQ(r.processed_nodes, 11);
    EXPECT_EQ(r.open_nodes, 4);
    EXPECT_EQ(r.max_node_depth, 6);
    EXPECT_EQ(r.restart_count, 1);
    EXPECT_EQ(r.strong_branching_time, 0.5);
    EXPECT_EQ(r.cut_counters[tarvex::kCutZeroHalf].tree_added, 5);
    EXPECT_EQ(r.cut_counters[tarvex::kCutZeroHalf].accumulator, 0.75);
    EXPECT_EQ(r.heuristic_counters[tarvex::kHeuristicRins].calls, 3);
    EXPECT_EQ(r.heuristic_counters[tarvex::kHeuristicRins].seconds, 2.0);
}

TEST(GlobalData, ATasksPseudoCostTableAddsItsIntegerEntriesOnly) {
    const ContextPtr ctx = bnbfixture::mipContext("T7");  // x continuous, y1 and y2 integer
    std::vector<tarvex::PseudoCostEntry> table(3);
    table[0] = {1, 1, 2.0, 3.0};  // continuous: never merged
    // Only the up side has observations: the stamp's up count goes from 1 to 1 + 2 = 3 and its up
    // sum from 0.75 to 0.75 - 0.5 = 0.25. Entry 1 keeps its default zeros and so adds nothing.
    table[2] = {0, 2, 0.0, -0.5};
    std::vector<tarvex::PseudoCostEntry> stamp(3, tarvex::PseudoCostEntry{1, 1, 0.25, 0.75});
    tarvex::PseudoCostObservations(ctx.get(), table).add_to(stamp);
    EXPECT_EQ(stamp[0].down_count, 1);
    EXPECT_EQ(stamp[0].down_sum, 0.25);
    EXPECT_EQ(stamp[1].up_count, 1) << "an entry nothing observed";
    EXPECT_EQ(stamp[1].up_sum, 0.75);
    EXPECT_EQ(stamp[2].down_count, 1);
    EXPECT_EQ(stamp[2].up_count, 3);
    EXPECT_EQ(stamp[2].up_sum, 0.25);
    EXPECT_EQ(stamp[2].down_sum, 0.25);
}

// Stamps share the cut sets of the stamps before them: a cut posted later
// reaches only its own stamp, and a stamp with a few cuts of its own keeps its
// copy of a cut the older set also holds, whichever set is larger.
TEST(GlobalData, AStampsCutsReachTheStampsAfterItAndNoStampBefore) {
    Merge m(withVariables(3));
    const CutPtr a = cut(0, 1, {0}, {1}), b = cut(0, 1, {1}, {1}), c = cut(0, 1, {2}, {1});
    // Equal to b in the set order but a different object, so comparing pointers later tells which
    // of the two copies survived.
    const CutPtr bAgain = cut(0, 1, {1}, {1}, tarvex::kCutUser);
    m.q->shared_cuts.insert(a);
    m.q->shared_cuts.insert(b);
    m.q->shared_cuts.insert(c);
    m.run();
    EXPECT_EQ(m.r->shared_cuts.size(), 3u);
    // Keeps hold of stamp 0, since next() moves q on to stamp 1.
    const TimeStampData& first = *m.q;
    m.next();
    m.r->shared_cuts.insert(bAgain);  // posted into the next stamp: equal to b
    // The upper bound 2 makes this a different cut from a. The merged set therefore has 3 + 2 - 1
    // = 4 cuts, with b and bAgain counted once.
    m.r->shared_cuts.insert(cut(0, 2, {0}, {1}));
    m.run();
    EXPECT_EQ(first.shared_cuts.size(), 3u) << "an older stamp never sees a later cut";
    EXPECT_EQ(m.q->shared_cuts.size(), 3u);
    ASSERT_EQ(m.r->shared_cuts.size(), 4u);
    // Searched by equivalence, neither cut being less than the other, because a search by pointer
    // would already assume which copy was kept.
    const auto kept = std::find_if(m.r->shared_cuts.begin(), m.r->shared_cuts.end(),
                                   [&](const CutPtr& k) { return !tarvex::CutLess()(k, b) && !tarvex::CutLess()(b, k); });
    ASSERT_NE(kept, m.r->shared_cuts.end());
    EXPECT_EQ(*kept, bAgain) << "the copy already there stays";
    m.next();
    m.run();
    EXPECT_EQ(m.r->shared_cuts.size(), 4u) << "carried on unchanged";
}

TEST(GlobalData, WhatTheNextStampPostedItselfStandsWhereTheMergeKeepsIt) {
    Merge m(withVariables(1));
    TimeStampData& q = *m.q;
    TimeStampData& r = *m.r;
    // Both stamps hold a value here, so each field shows its own rule. The status and last node
    // value of r stand, the -1 in quantum and restart count gives way to q's 10 and 0, the depth
    // stays at the larger 5, and processed nodes add up to 2 + 1 = 3.
    q.convexity_status = 1;
    r.convexity_status = -1;
    q.has_last_node_value = true;
    q.last_node_value = 1.0;
    r.has_last_node_value = true;
    r.last_node_value = 2.0;
    q.work_quantum = 10.0;
    r.work_quantum = -1.0;
    q.max_node_depth = 3;
    r.max_node_depth = 5;
    q.restart_count = 0;
    r.restart_count = -1;
    q.processed_nodes = 2;
    r.processed_nodes = 1;
    // A separate object with the same row as the one q gets below, so the pointer check at the end
    // can tell them apart.
    auto equal = cut(0, 1, {0}, {2});
    r.lazy_cuts.insert(equal);
    q.lazy_cuts.insert(cut(0, 1, {0}, {2}));
    m.run();
    EXPECT_EQ(r.convexity_status, -1);
    EXPECT_EQ(r.last_node_value, 2.0);
    EXPECT_EQ(r.work_quantum, 10.0);
    EXPECT_EQ(r.max_node_depth, 5);
    EXPECT_EQ(r.restart_count, 0);
    EXPECT_EQ(r.processed_nodes, 3);
    ASSERT_EQ(r.lazy_cuts.size(), 1u);
    EXPECT_EQ(*r.lazy_cuts.begin(), equal) << "the copy already there stays";
}

}  // namespace
