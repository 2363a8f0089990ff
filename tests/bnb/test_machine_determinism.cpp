// What the branch-and-bound's machine publishes does not depend on the
// threads that run it: stamp merges of pseudo-costs, last node values and
// equal cuts, and node sub-solves built and solved side by side, are bitwise
// the same at every team size.
#include <gtest/gtest.h>

#include <chrono>
#include <cfloat>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bnb/branching_decision.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using bnbfixture::TimeStampData;
using tarvex::ContextPtr;
using DynamicData = tarvex::TarvexTask::DynamicData;

// A team of 1 is listed too, although the reference run also uses one thread: its tasks sleep for
// other times, so even the serial run is compared under changed timing.
constexpr int64_t kTeams[] = {1, 2, 4, 8, 16};

// Sleeps 0 to 2 ms at random, so that tasks finish in another order each run.
class Jitter {
public:
    // Shared by the tasks of every worker. The engine changes state on each draw, so the draw
    // needs the lock; the sleep comes after its release, otherwise the tasks would wait for each
    // other and not overlap.
    void sleep() {
        int ms;
        {
            std::lock_guard<std::mutex> held(mutex_);
            ms = static_cast<int>(engine_() % 3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    std::mutex mutex_;
    std::mt19937 engine_{std::random_device{}()};
};

// Copied out of the machine's last stamp, because the machine ends with the run that made it.
struct Published {
    std::vector<tarvex::PseudoCostEntry> pseudo_costs;
    double last_node_value = 0.0;
    std::vector<tarvex::CutType> lazy_types;
    double node_time = 0.0;
    int64_t open_nodes = 0;
};

bool operator==(const Published& a, const Published& b) {
    // Checked first, since the loop indexes both vectors by the length of a.
    if (a.pseudo_costs.size() != b.pseudo_costs.size()) return false;
    for (size_t j = 0; j < a.pseudo_costs.size(); ++j) {
        const auto& p = a.pseudo_costs[j];
        const auto& q = b.pseudo_costs[j];
        // Bitwise: == on doubles.
        if (p.down_count != q.down_count || p.up_count != q.up_count || !(p.down_sum == q.down_sum) ||
            !(p.up_sum == q.up_sum))
            return false;
    }
    return a.last_node_value == b.last_node_value && a.lazy_types == b.lazy_types && a.node_time == b.node_time &&
           a.open_nodes == b.open_nodes;
}

// Eight tasks, two generations of four, post pseudo-cost observations whose
// sums depend on their order, node values and node times, and two equal lazy
// cuts of different families.
Published runEightTasks(TX_context* ctx, int64_t team, Jitter& jitter) {
    TestMachine machine(ctx, bnbfixture::parameters(16, 4));
    // Makes the body of task k. k is held by value, as the parameter is gone when the task runs;
    // the jitter is held by reference.
    const auto post = [&](int k) {
        return [&, k](FnTask& task, DynamicData& data) {
            jitter.sleep();
            // Task 2 is in the first generation and task 5 in the second, as the child of root 1.
            // Both post the row with coefficient 1 on variable 1 and upper side 1, so only the
            // type differs.
            if (k == 2 || k == 5) {
                const auto type = k == 2 ? tarvex::kCutUser : tarvex::kCutLazyConstraint;
                data.lazy_cuts.push_back(std::make_shared<const tarvex::Cut>(type, -DBL_MAX, 1.0, std::vector<int>{1},
                                                                             std::vector<double>{1.0}));
            }
            task.publish(data, [k](TimeStampData& s) {
                for (size_t j = 1; j < s.pseudo_costs.size(); ++j) {  // the integer variables
                    s.pseudo_costs[j].down_count += 1;
                    // Terms such as 0.1 / 3 are rounded, so adding them in another order can
                    // change the last bits of the sum.
                    s.pseudo_costs[j].down_sum += 0.1 * (k + 1) / 3.0 + 1e-17 * static_cast<double>(j);
                    s.pseudo_costs[j].up_sum -= 1.0 / (7.0 + k);
                }
                s.has_last_node_value = true;
                // Different for each task, from 1/3 for k = 0 to 1/10 for k = 7, so the value left
                // at the end tells whose was kept.
                s.last_node_value = 1.0 / (k + 3.0);
                s.node_time += 0.1 * k + 1.0 / 3.0;
                s.open_nodes += k % 3 - 1;
            });
        };
    };
    for (int k = 0; k < 4; ++k) {
        // Root k adds task 4 + k as its child and then runs body k itself. k is copied because the
        // loop has ended before the machine runs.
        machine.add_root([&, k](FnTask& self, DynamicData& data) {
            self.add_child(post(4 + k), nullptr, -1, 1 + k % 2);
            post(k)(self, data);
        }, nullptr, -1, 1 + k % 3);
    }
    EXPECT_EQ(machine.run(team), 0);
    const TimeStampData& last = machine.last();
    Published p{last.pseudo_costs, last.last_node_value, {}, last.node_time, last.open_nodes};
    // Types are kept, not pointers: each run creates its own cut objects, so pointers would differ
    // between equal runs.
    for (const auto& cut : last.lazy_cuts) p.lazy_types.push_back(cut->type());
    return p;
}

TEST(MachineDeterminism, MergedStampDataIsBitwiseTheSameAtEveryTeamSize) {
    ContextPtr ctx = bnbfixture::mipContext("T7");  // x continuous, y1 and y2 integer
    Jitter jitter;
    const Published reference = runEightTasks(ctx.get(), 1, jitter);
    ASSERT_EQ(reference.pseudo_costs.size(), 3u);
    // Each of the eight tasks adds 1.
    EXPECT_EQ(reference.pseudo_costs[1].down_count, 8);
    EXPECT_EQ(reference.lazy_types.size(), 1u) << "equal cuts are one";
    // Five team sizes, three times each: fifteen runs, each with new sleeps.
    for (int64_t team : kTeams)
        for (int repeat = 0; repeat < 3; ++repeat)
            EXPECT_TRUE(runEightTasks(ctx.get(), team, jitter) == reference) << "team " << team;
}

// ---- node sub-solves side by side ----

struct NodeSolve {
    // Starts as a failure, so a slot that no task filled does not pass for a solved node.
    int code = 1;
    double objective = 0.0;
    std::vector<double> x;
    bool operator==(const NodeSolve&) const = default;  // bitwise on doubles
};

// Solves eight nodes twice each in sixteen tasks, and returns the results by task number, whatever
// order they finish in.
std::vector<NodeSolve> solveSixteenNodes(TX_context* ctx, int64_t width, int64_t team) {
    TestMachine machine(ctx, bnbfixture::parameters(width, 16));
    auto root = machine.create_node(1);
    using Bound = tarvex::BranchingDecisionVariable;
    // Decisions below the root, each a feasible node of T2; the last two one
    // level further down.
    const std::vector<std::vector<Bound>> paths = {
        {Bound(1, 1.25, 0, 1, 0)},  {Bound(1, 1.25, 0, 0, 0)}, {Bound(0, 0.0, 1, 3, 0)},
        {Bound(0, 0.0, 0, 0, 0)},   {Bound(0, 0.0, 2, 3, 0)},  {Bound(0, 0.0, 0, 1, 0)},
        {Bound(1, 1.25, 0, 1, 0), Bound(0, 0.5, 1, 3, 0)},     {Bound(1, 1.25, 0, 1, 0), Bound(0, 0.5, 0, 0, 0)},
    };
    std::vector<std::shared_ptr<tarvex::NodeNLPBB>> nodes;
    for (const auto& path : paths) {
        // Each path builds its own chain from the root and shares no node with another path. Only
        // the last node is kept in the list; its parent pointers keep the rest alive.
        std::shared_ptr<tarvex::NodeNLPBB> parent = root;
        for (const Bound& decision : path) {
            auto node = std::make_shared<tarvex::NodeNLPBB>();
            node->parent = parent;
            node->depth = parent->depth + 1;
            // Read before the push below, so a first child gets index 0; the eight paths give the
            // root children 0 to 7.
            node->index = static_cast<int64_t>(parent->child_bounds.size());
            parent->child_bounds.push_back(parent->bound);
            node->decision = std::make_unique<Bound>(decision);
            parent = node;
        }
        nodes.push_back(parent);
    }
    // Full size from the start: the tasks write at the same time without a lock, so the vector
    // must not grow.
    std::vector<NodeSolve> results(16);
    machine.add_root([&](FnTask& self, DynamicData& data) {
        ContextPtr stored = self.build_context(data);
        bnbfixture::solveRelaxation(stored.get());
        // Stored before any child is added, so that a child which starts at once finds its
        // ancestor's context in place.
        root->stored_context = std::move(stored);
        for (int k = 0; k < 16; ++k) {
            self.add_child([&, k](FnTask& task, DynamicData& d) {
                ContextPtr child = task.build_context(d);
                const bnbfixture::SolveResult r = bnbfixture::solveRelaxation(child.get());
                results[k] = {r.code, r.objective, r.x};  // each task its own slot
            }, nodes[static_cast<size_t>(k) % nodes.size()], -1);
        }
    }, root, -1);
    EXPECT_EQ(machine.run(team), 0);
    return results;
}

TEST(MachineDeterminism, NodeSubSolvesSideBySideGiveTheSerialResultsBitwise) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    const std::vector<NodeSolve> serial = solveSixteenNodes(ctx.get(), 1, 1);
    // One value per path, in the order of the paths; task 14 solves path 6 and is held to 2.575.
    const double optimum[] = {2.6, 2.5, 2.575, 2.625, 2.525, 2.625, 2.575, 2.1};
    for (size_t k = 0; k < serial.size(); ++k) {
        EXPECT_EQ(serial[k].code, 0) << k;
        // A tolerance here, since the solver only comes close to the optimum; repeats and other
        // team sizes must match exactly.
        EXPECT_NEAR(serial[k].objective, optimum[k % 8], 1e-6) << k;
        if (k >= 8) {
            EXPECT_TRUE(serial[k] == serial[k - 8]) << k << ": the same node twice";
        }
    }
    // Team 1 at width 16 shows that the width alone changes nothing, and team 16 adds the threads.
    for (int64_t team : {1, 16}) EXPECT_TRUE(solveSixteenNodes(ctx.get(), 16, team) == serial) << "team " << team;
}

}  // namespace
