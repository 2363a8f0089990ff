// The task tree's names, the order in which managers serve tasks, and the
// solution pool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "machine_fixture.h"

namespace {

using fixture::FnTask;
using fixture::TestMachine;
using treesearch::AbstractTask;
using treesearch::BfsMachineTaskManager;
using Node = AbstractTask::TaskNode;
using NodePtr = std::shared_ptr<Node>;

// Parent, depth and index keep their defaults, so two roots with equal priorities can be told
// apart only by id.
NodePtr root(int64_t id) {
    auto n = std::make_shared<Node>();
    n->id = id;
    return n;
}

// Does not touch the parent's child count, so the caller must hand out distinct indices. The
// shared default id of 100 means an id cannot separate siblings; only index and ancestry can.
NodePtr child(const NodePtr& parent, int64_t index, int64_t id = 100) {
    auto n = std::make_shared<Node>();
    n->id = id;
    n->parent = parent;
    n->depth = parent->depth + 1;
    n->index = index;
    return n;
}

TEST(TaskTree, ChildrenAreNamedByTheirFatherAndIndex) {
    fixture::TempDir dir;
    TestMachine machine({2, std::numeric_limits<double>::infinity(), 2, dir.prefix("t")});
    std::vector<FnTask*> children;
    // Filled while the root task runs inside machine.run and captured by reference there, so it
    // has to outlive that call.
    FnTask* first = machine.add_root(1, [&](FnTask& self) {
        for (int k = 0; k < 3; ++k)
            children.push_back(self.add_child(1, [k](FnTask& me) {
                // Only the middle child gets a child of its own, which puts 0_1_0 in competition
                // with the waiting 0_2.
                if (k == 1) me.add_child(1, nullptr);
            }));
        for (FnTask* c : children) EXPECT_EQ(c->get_node()->depth, 1);
        EXPECT_EQ(self.get_node()->children, 3);
        EXPECT_EQ(children[0]->get_name(), "0_0");
        EXPECT_EQ(children[2]->get_name(), "0_2");
    });
    EXPECT_EQ(first->get_node()->id, 0);
    EXPECT_EQ(first->get_name(), "0");
    EXPECT_EQ(machine.run(2), 0);
    std::vector<std::string> names;
    for (const auto& e : machine.trace()) names.push_back(e.node_id);
    // The grandchild is deeper than 0_2, which waits in the manager with it.
    EXPECT_EQ(names, (std::vector<std::string>{"0", "0_0", "0_1", "0_1_0", "0_2"}));
    EXPECT_EQ(machine.trace()[3].father_node_id, "0_1");
}

TEST(TaskTree, SearchNodesNameThemselvesWithCommas) {
    auto top = std::make_shared<treesearch::AbstractNode>();
    auto second = std::make_shared<treesearch::AbstractNode>();
    second->parent = top;
    second->index = 2;
    auto third = std::make_shared<treesearch::AbstractNode>();
    // The index is left at its default and shows up as the last 0 of "0,2,0"; the 2 comes from
    // second and the leading 0 from top.
    third->parent = second;
    EXPECT_EQ(top->get_name(), "0");
    EXPECT_EQ(third->get_name(), "0,2,0");
    EXPECT_EQ(third->get_value(), 0.0);
}

TEST(TaskOrder, TheManagerServesByPriorityThenDepthThenTreePosition) {
    const NodePtr r0 = root(0), r3 = root(3), r5 = root(5);
    // The tree is r0 over c0 and c1, c0 over g00 and g01, c1 over g10, and g00 over deep. All
    // these descendants share id 100, so their ids cannot decide a case.
    const NodePtr c0 = child(r0, 0), c1 = child(r0, 1);
    const NodePtr g00 = child(c0, 0), g01 = child(c0, 1), g10 = child(c1, 0);
    const NodePtr deep = child(g00, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<double> firstPriority;
        NodePtr firstNode;
        std::vector<double> secondPriority;
        NodePtr secondNode;
    };
    // In each case `first` is served before `second`.
    const Case cases[] = {
        {"a proper prefix is smaller", {1}, r5, {1, 0}, r3},
        {"the first differing element decides", {2, 5}, r5, {3}, r3},
        {"a NaN position decides nothing", {nan, 1}, r5, {nan, 2}, r3},
        {"equal priorities: deeper first", {4}, deep, {4}, g10},
        {"siblings by index", {}, c0, {}, c1},
        {"cousins by the index where the ancestries part", {}, g01, {}, g10},
        {"roots by id", {7}, r3, {7}, r5},
    };
    fixture::TestMachine machine({});
    for (const Case& c : cases) {
        FnTask first(&machine, 1, nullptr, c.firstPriority);
        FnTask second(&machine, 1, nullptr, c.secondPriority);
        first.set_node(c.firstNode);
        second.set_node(c.secondNode);
        // The task served first is the greater one under `less`, hence the swapped arguments.
        // Checking both directions also rules out a tie.
        EXPECT_TRUE(treesearch::less(second, first)) << c.what;
        EXPECT_FALSE(treesearch::less(first, second)) << c.what;
    }
}

TEST(TaskOrder, PopsDoNotDependOnTheOrderOfPushes) {
    fixture::TestMachine machine({});
    const NodePtr r0 = root(0), r1 = root(1);
    const std::vector<std::pair<std::vector<double>, NodePtr>> spec = {
        {{2}, r1}, {{1, 5}, child(r0, 1)}, {{1}, child(r0, 0)}, {{1}, child(child(r0, 2), 0)}, {{}, r0}};
    // The order to expect: empty first (a prefix of all), then [1] deepest
    // first, then [1, 5], then [2].
    const std::vector<size_t> expected = {4, 3, 2, 1, 0};
    for (const std::vector<size_t>& pushOrder : {std::vector<size_t>{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}}) {
        std::vector<std::unique_ptr<AbstractTask>> tasks;
        // Raw pointers identify the tasks after their owners have been moved into the manager.
        std::vector<const AbstractTask*> made;
        for (const auto& [priority, node] : spec) {
            auto task = std::make_unique<FnTask>(&machine, 1, nullptr, priority);
            task->set_node(node);
            made.push_back(task.get());
            tasks.push_back(std::move(task));
        }
        BfsMachineTaskManager manager(&machine);
        for (size_t i : pushOrder) manager.push(std::move(tasks[i]));
        ASSERT_EQ(manager.size(), 5);
        for (size_t want : expected) {
            // top has to be compared before pop, because the popped task is owned by a temporary
            // and destroyed at the end of the next statement.
            EXPECT_EQ(manager.top(), made[want]);
            EXPECT_EQ(manager.pop().get(), made[want]);
        }
        EXPECT_EQ(manager.size(), 0);
        EXPECT_EQ(manager.pop(), nullptr);
        EXPECT_EQ(manager.top(), nullptr);
    }
}

// A queue of thousands, pushed and popped in turn, serves exactly the order
// of `less`: ties on the priority go to the tree, long keys spill, and the
// heap's levels below the first are exercised.
TEST(TaskOrder, ALargeQueueServesTheOrderOfLessThroughInterleavedPushesAndPops) {
    fixture::TestMachine machine({});
    std::vector<NodePtr> nodes = {root(0), root(1)};
    // A fixed seed makes every run build the same tree and the same push and pop sequence.
    uint64_t state = 12345;
    auto next = [&state](uint64_t range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper bits are used because the low bits of a generator modulo 2^64 repeat after
        // short periods. The range must not be zero; nodes starts with two entries for that
        // reason.
        return (state >> 33) % range;
    };
    std::vector<std::unique_ptr<AbstractTask>> pending;
    for (int k = 0; k < 3000; ++k) {
        const NodePtr& parent = nodes[next(nodes.size())];
        // The reference `parent` points into nodes, and push_back may reallocate it, so it must
        // not be used after this line.
        nodes.push_back(child(parent, parent->children++, 2 + k));
        // Few distinct values, so that whole keys often tie; lengths 0 to 8.
        std::vector<double> priority(next(9));
        for (double& v : priority) v = static_cast<double>(next(3)) - 1.0;
        auto task = std::make_unique<FnTask>(&machine, 1, nullptr, priority);
        task->set_node(nodes.back());
        pending.push_back(std::move(task));
    }
    BfsMachineTaskManager manager(&machine);
    std::vector<const AbstractTask*> held;  // the reference: every waiting task
    size_t pushed = 0;
    while (pushed < pending.size() || manager.size() > 0) {
        // An empty manager forces a push, so held is never empty when a pop is due. Otherwise
        // about two turns in three push, until pending runs out and the rest is drained.
        const bool push = pushed < pending.size() && (manager.size() == 0 || next(3) != 0);
        if (push) {
            held.push_back(pending[pushed].get());
            manager.push(std::move(pending[pushed++]));
            continue;
        }
        // A linear scan for the greatest task under `less` gives the expected answer without
        // relying on the heap.
        size_t best = 0;
        for (size_t i = 1; i < held.size(); ++i)
            if (treesearch::less(*held[best], *held[i])) best = i;
        // These are ASSERTs because after one mismatch held would no longer mirror the manager and
        // could point to a destroyed task.
        ASSERT_EQ(manager.top(), held[best]);
        ASSERT_EQ(manager.pop().get(), held[best]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(best));
    }
    EXPECT_TRUE(held.empty());
}

// ---------------------------------------------------------------- pool

using Valued = fixture::KeyedSolution;

// Keeps the pool's own iteration order, so comparisons also check the sorting. The cast requires
// that every solution in the pool is a Valued.
std::vector<double> objectives(const treesearch::SolutionPool& pool) {
    std::vector<double> out;
    for (const auto& s : pool) out.push_back(static_cast<const Valued&>(*s).objective);
    return out;
}

TEST(SolutionPool, KeepsTheTenBestDistinctSolutionsBestFirst) {
    treesearch::SolutionPool pool(nullptr);
    EXPECT_EQ(pool.get_best(), nullptr);
    pool.add(nullptr);
    EXPECT_TRUE(pool.empty());
    // Added from worst to best, so each new solution must go in front of those already there.
    for (int k = 10; k >= 1; --k) pool.add(std::make_shared<Valued>(k, 0));
    EXPECT_EQ(pool.size(), 10u);
    pool.add(std::make_shared<Valued>(11, 0));
    EXPECT_EQ(objectives(pool).back(), 10) << "an 11th worse than the worst is not added";
    pool.add(std::make_shared<Valued>(10, 0));
    EXPECT_EQ(pool.size(), 10u) << "the same solution again is not added";
    // Unlike the repeated 10, this 4 beats the worst entry, so only the check for duplicates keeps
    // it out.
    pool.add(std::make_shared<Valued>(4, 0));
    EXPECT_EQ(pool.size(), 10u);
    // 4.5 belongs between 4 and 5, and the 10 drops out to keep the size at ten.
    pool.add(std::make_shared<Valued>(4.5, 0));
    EXPECT_EQ(objectives(pool), (std::vector<double>{1, 2, 3, 4, 4.5, 5, 6, 7, 8, 9}))
        << "one better than the worst is added and the worst removed";
    pool.add(nullptr);
    EXPECT_EQ(pool.size(), 10u);
    EXPECT_EQ(static_cast<const Valued&>(*pool.get_best()).objective, 1);
}

}  // namespace
