// The branch-and-bound's task manager: the RENS and RINS reserve slots and
// the hold on tasks of a later restart phase, alone and in a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bnb/task_manager.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using tarvex::MachineTaskManager;
using DynamicData = tarvex::TarvexTask::DynamicData;

// Drives the task manager first by hand and then through a machine. The fixture pushes tasks
// marked for the queue, the RENS slot or the RINS slot, and pops them while the tests set
// open_nodes and restart_count in stamp 0, the state that decides whether a later phase is held.
// The run tests let tasks publish those two counts instead, and check that a hold either lifts or
// ends the run.
enum class Kind { kQueue, kRens, kRins };

// A task of the given kind and restart phase that counts its destruction.
class TaskManager : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and the machine needs the context just as the
    // manager needs the machine, so these three must keep their order.
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine{ctx.get(), bnbfixture::parameters(1)};
    MachineTaskManager manager{&machine};
    int64_t next_id = 0;
    int destroyed = 0;

    void SetUp() override {
        // No run advances the machine in these tests, so the current stamp is set by hand.
        machine.set_current(0);
        stamp();
    }
    bnbfixture::TimeStampData& stamp() { return machine.stamp(0); }

    std::unique_ptr<treesearch::AbstractTask> task(Kind kind, int64_t restart_id = 0, double priority = 0.0) {
        struct Counted : FnTask {
            int* destroyed;
            // AbstractTask is a virtual base, so this most derived class has to construct it
            // itself; FnTask's own initialiser for it is ignored.
            Counted(TestMachine* m, int* d, double p) : AbstractTask(m), FnTask(m, nullptr, nullptr, -1, 1, {p}),
                                                        destroyed(d) {}
            ~Counted() override { ++*destroyed; }
        };
        auto t = std::make_unique<Counted>(&machine, &destroyed, priority);
        // Gives each task its own tree node number, so that tasks of equal priority still differ.
        t->set_tree_node(next_id++);
        t->task_info().restart_id = restart_id;
        t->task_info().rens_reserved = kind == Kind::kRens;
        t->task_info().rins_reserved = kind == Kind::kRins;
        return t;
    }
    static Kind kindOf(const treesearch::AbstractTask& t) {
        // Casting to a reference throws on a task of another type. The argument must not come from
        // a null pop.
        const auto& info = dynamic_cast<const tarvex::TarvexTask&>(t).task_info();
        return info.rens_reserved ? Kind::kRens : info.rins_reserved ? Kind::kRins : Kind::kQueue;
    }
};

TEST_F(TaskManager, ASecondRensTaskReplacesTheWaitingOneUnrun) {
    manager.push(task(Kind::kRens));
    // The raw pointer is kept so that the popped task can be identified after ownership has passed
    // to the manager.
    treesearch::AbstractTask* second = task(Kind::kRens).release();
    manager.push(std::unique_ptr<treesearch::AbstractTask>(second));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(manager.size(), 1);
    auto served = manager.pop();
    EXPECT_EQ(served.get(), second);
}

// The queue starts with 1000 tasks and gives up 512 between the two services, so 488 remain and
// the second service comes from the period, not from an empty queue. Draining those 488 leaves the
// next pop only the 489th since that service, so there the empty queue is the reason.
TEST_F(TaskManager, ASlotIsServedOncePer513PopsOrWhenTheQueueRunsDry) {
    for (int k = 0; k < 1000; ++k) manager.push(task(Kind::kQueue));
    manager.push(task(Kind::kRens));
    ASSERT_EQ(kindOf(*manager.pop()), Kind::kRens) << "the first service is due at once";
    const int64_t served_at = manager.pop_count;
    for (int k = 0; k < 99; ++k) ASSERT_EQ(kindOf(*manager.pop()), Kind::kQueue);
    manager.push(task(Kind::kRens));  // 100 pops after the last service
    while (manager.pop_count < served_at + 512) ASSERT_EQ(kindOf(*manager.pop()), Kind::kQueue) << manager.pop_count;
    EXPECT_EQ(kindOf(*manager.pop()), Kind::kRens);
    EXPECT_EQ(manager.pop_count, served_at + 513);

    // With an empty queue the slot is served at the next pop.
    while (manager.size() > 0) manager.pop();
    // RINS is pushed first, so the order of the two pops comes from the slots and not from
    // arrival.
    manager.push(task(Kind::kRins));
    manager.push(task(Kind::kRens));
    EXPECT_EQ(kindOf(*manager.pop()), Kind::kRens) << "RENS before RINS";
    EXPECT_EQ(kindOf(*manager.pop()), Kind::kRins);
    EXPECT_EQ(manager.pop(), nullptr);
}

// The phase-1 task has priority 0 and stands ahead of the phase-0 task with priority 1. While a
// node is open the manager does not look past that head, although the task behind it could run.
TEST_F(TaskManager, OpenNodesHoldBackTheWholeQueueBehindATaskOfALaterPhase) {
    manager.push(task(Kind::kQueue, 1, 0.0));
    manager.push(task(Kind::kQueue, 0, 1.0));  // behind the phase-1 task
    stamp().restart_count = 0;
    stamp().open_nodes = 1;
    const int64_t pops = manager.pop_count;
    EXPECT_EQ(manager.pop(), nullptr);
    EXPECT_EQ(manager.pop_count, pops + 1) << "a pop that returns nothing counts";
    EXPECT_EQ(manager.size(), 2);
    stamp().open_nodes = 0;
    auto first = manager.pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dynamic_cast<tarvex::TarvexTask&>(*first).task_info().restart_id, 1);
    stamp().restart_count = 1;
    stamp().open_nodes = 3;
    // The task left has restart_id 0, which is not later than restart_count 1, so the three open
    // nodes do not hold it.
    EXPECT_NE(manager.pop(), nullptr) << "the phase is current now";
}

// Nodes that stay open while the next phase waits leave nothing to run: the
// run ends as after a task's exception rather than waiting for ever.
TEST(TaskManagerRun, APhaseHeldByOpenNodesThatNoTaskWillCloseEndsTheRun) {
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T2");
    for (int64_t width : {1, 4}) {
        TestMachine machine(ctx.get(), bnbfixture::parameters(width));
        bool ran = false;
        machine.add_root([&](FnTask& self, DynamicData& data) {
            FnTask* held = self.add_child([&](FnTask&, DynamicData&) { ran = true; });
            held->task_info().restart_id = 1;
            self.publish(data, [](bnbfixture::TimeStampData& s) {
                // No task takes this node off the count again, so the hold on the child cannot
                // lift.
                s.open_nodes += 1;
                s.restart_count = 0;
            });
        });
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(machine.run(width), 1) << "width " << width;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("Internal error:"), std::string::npos) << printed;
        EXPECT_NE(printed.find("1 are held by the task manager"), std::string::npos) << printed;
        EXPECT_FALSE(ran);
    }
}

// The root opens one node and the phase-0 task closes it, bringing the count from 1 to 0, which
// releases the phase-1 task. This works only because the phase-0 task is ahead in the queue;
// behind the held one it would be held too.
TEST(TaskManagerRun, TheHeldPhaseStartsOnceNoNodeIsOpen) {
    tarvex::ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    std::vector<std::string> order;
    machine.add_root([&](FnTask& self, DynamicData& data) {
        // The phase-0 task comes first in the manager's order.
        self.add_child([&](FnTask& node, DynamicData& d) {
            order.push_back("phase 0");
            node.publish(d, [](bnbfixture::TimeStampData& s) { s.open_nodes -= 1; });
        });
        FnTask* later = self.add_child([&](FnTask&, DynamicData&) { order.push_back("phase 1"); });
        later->task_info().restart_id = 1;
        self.publish(data, [](bnbfixture::TimeStampData& s) {
            s.open_nodes += 1;
            s.restart_count = 0;
        });
    });
    ASSERT_EQ(machine.run(1), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"phase 0", "phase 1"}));
}

}  // namespace
