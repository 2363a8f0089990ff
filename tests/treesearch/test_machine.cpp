// The run loop: stamps, targets, predecessors, failures, traces and errors of
// use.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>

#include "failing_allocator.h"
#include "machine_fixture.h"

namespace {

using fixture::FnTask;
using fixture::TestMachine;
using treesearch::MachineParameters;

// Builds small machines from tasks whose bodies are lambdas, runs them with a chosen team size and
// compares the stamps in the trace with values worked out by hand. The braces give the tasks per
// stamp, the time limit in seconds, the width and the trace prefix. A task that starts in stamp s
// with offset k targets s + k, and its children can start from that target on; with width 1 the
// target is s + 1 whatever the offset. The trace stays empty without a prefix, so cases that read
// it pass one.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

TEST(Machine, OneWorkerRunsOneTaskPerStampInTheManagersOrder) {
    fixture::TempDir dir;
    TestMachine machine({8, kNoLimit, 1, dir.prefix("w1")});
    std::vector<std::string> started;
    std::vector<int> levels;
    // Shared by all five tasks. It notes the order of starts and the OpenMP nesting level, then
    // asks for a move that must have no effect.
    auto body = [&](FnTask& self) {
        started.push_back(self.get_name());
        levels.push_back(omp_get_level());
        self.get_machine()->change_targeted_time_stamp(self, 3);  // changes nothing with one worker
    };
    // Priorities chosen so that the manager's order differs from the order of
    // adding: [0] first, then [1] and the [1] child it adds, then [2].
    machine.add_root(4, [&](FnTask& self) {
        body(self);
        // Names follow the order of adding and starts follow the priority, lowest first: this
        // child is 0_0 but runs last.
        self.add_child(2, body, {2});
        self.add_child(3, [&](FnTask& me) {
            body(me);
            me.add_child(1, body, {1});
        }, {1});
        self.add_child(1, body, {0});
    });
    EXPECT_EQ(machine.run(1), 0);
    EXPECT_EQ(started, (std::vector<std::string>{"0", "0_2", "0_1", "0_1_0", "0_0"}));
    // The level is 0 outside any parallel region.
    EXPECT_EQ(levels, std::vector<int>(5, 0)) << "no parallel region";
    ASSERT_EQ(machine.trace().size(), 5u);
    // The offsets 4, 2, 3 and 1 and the requested moves by 3 must all vanish: each task has a
    // stamp to itself and targets the next one.
    for (const auto& e : machine.trace()) {
        EXPECT_EQ(e.time_stamp, e.position) << e.node_id;
        EXPECT_EQ(e.targeted_time_stamp, e.time_stamp + 1) << e.node_id;
        EXPECT_EQ(e.thread, 0);
    }
    // Five tasks make five passes, from stamp 0 to 5.
    EXPECT_EQ(machine.get_current_time_stamp(), 5);
}

TEST(Machine, AMachineWithoutTasksEndsAtOnce) {
    for (int64_t width : {1, 4}) {
        TestMachine machine({4, kNoLimit, width, ""});
        EXPECT_EQ(machine.run(width), 0);
        // With nothing to run the machine makes no pass, so it stays in stamp 0.
        EXPECT_EQ(machine.get_current_time_stamp(), 0);
        EXPECT_TRUE(machine.passes.empty());
    }
}

TEST(Machine, ATaskWaitsForThePassToItsLastPredecessorsTarget) {
    fixture::TempDir dir;
    MachineParameters p{4, kNoLimit, 4, dir.prefix("pred")};
    TestMachine m(p);
    m.add_root(3, [](FnTask& father) {
        // Started in stamp 0, the father targets 3: its children start there
        // and finish with targets 3 + 1 and 3 + 3.
        auto a = std::make_unique<FnTask>(father.get_machine(), 1, nullptr);
        auto b = std::make_unique<FnTask>(father.get_machine(), 3, nullptr);
        // The priority of -1 would put this task ahead of the others if it were available, so its
        // late start can only come from its predecessors.
        auto waiter = std::make_unique<FnTask>(father.get_machine(), 1, nullptr, std::vector<double>{-1});
        waiter->add_predecessor(*a);
        waiter->add_predecessor(*b);
        // Predecessors count from the moment they are linked, before any of the three tasks has
        // been added.
        EXPECT_EQ(waiter->get_pending_predecessors(), 2);
        // The waiter goes in before the tasks it waits for, which must be allowed. Being added
        // first also makes it 0_0, with its predecessors 0_1 and 0_2.
        father.get_machine()->add_task(&father, std::move(waiter));
        father.get_machine()->add_task(&father, std::move(a));
        father.get_machine()->add_task(&father, std::move(b));
    });
    EXPECT_EQ(m.run(4), 0);
    std::map<std::string, std::pair<int64_t, int64_t>> stamps;  // started, targeted
    for (const auto& e : m.trace()) stamps[e.node_id] = {e.time_stamp, e.targeted_time_stamp};
    EXPECT_EQ(stamps["0_1"], std::make_pair(int64_t{3}, int64_t{4}));
    EXPECT_EQ(stamps["0_2"], std::make_pair(int64_t{3}, int64_t{6}));
    EXPECT_EQ(stamps["0_0"], std::make_pair(int64_t{6}, int64_t{7})) << "available at the pass to 6, not 3 or 4";
    // Every pass was made by a task update, in stamp order.
    std::vector<int64_t> changed;
    for (const auto& c : m.changes()) changed.push_back(c.time_stamp);
    // Stamps without a start, such as 1 and 2, are passed one by one, not skipped. The last is 7,
    // the waiter's start at 6 plus its offset 1.
    EXPECT_EQ(changed, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(Machine, ATaskThatTargetsALaterStampDoesNotHoldBackTheEarlierPasses) {
    // A targets stamp 3 and runs until a task of stamp 2 has started: the
    // machine must pass to 1 and 2 while A runs.
    fixture::TempDir dir;
    TestMachine machine({2, kNoLimit, 2, dir.prefix("late")});
    // Atomic because one task writes it while another, on a second thread, polls it.
    std::atomic<bool> stampTwoStarted{false};
    bool waitedInVain = false;
    machine.add_root(3, [&](FnTask&) {
        // The wait is bounded, so a machine that holds back its passes fails the test after 20
        // seconds instead of hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stampTwoStarted.load() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waitedInVain = !stampTwoStarted.load();
    });
    machine.add_root(1, [&](FnTask& self) {
        // The chain advances one stamp per task: the second root runs in 0, its child in 1, and
        // the grandchild, which sets the flag, in 2.
        self.add_child(1, [&](FnTask& me) { me.add_child(1, [&](FnTask&) { stampTwoStarted = true; }); });
    });
    EXPECT_EQ(machine.run(2), 0);
    EXPECT_FALSE(waitedInVain);
    ASSERT_EQ(machine.trace().size(), 4u);
    // The grandchild is the fourth task to start, so its row is the last.
    EXPECT_EQ(machine.trace()[3].time_stamp, 2);
    EXPECT_EQ(machine.trace()[0].targeted_time_stamp, 3);
}

TEST(Machine, MovingATargetLeavesTheOldStampOneStartFewer) {
    // Width 2, two tasks per stamp. The first root adds two children (their
    // earliest stamp is its target then, 1) and moves its target from 1 to 2:
    // stamp 1 may start only one of them.
    fixture::TempDir dir;
    TestMachine machine({2, kNoLimit, 2, dir.prefix("cap")});
    machine.add_root(1, [](FnTask& self) {
        // The priorities settle which child gets the single start that stamp 1 has left: 0_0 with
        // priority 0.
        self.add_child(1, nullptr, {0});
        self.add_child(1, nullptr, {1});
        // The move comes after the children are added, so they keep 1 as their earliest stamp
        // although their father ends up targeting 2.
        self.get_machine()->change_targeted_time_stamp(self, 1);
    });
    machine.add_root(1, nullptr);
    EXPECT_EQ(machine.run(2), 0);
    std::map<std::string, std::pair<int64_t, int64_t>> stamps;
    for (const auto& e : machine.trace()) stamps[e.node_id] = {e.time_stamp, e.targeted_time_stamp};
    EXPECT_EQ(stamps["0"], std::make_pair(int64_t{0}, int64_t{2}));
    EXPECT_EQ(stamps["1"], std::make_pair(int64_t{0}, int64_t{1}));
    // Stamp 1 has two starts, less one for the father still running towards stamp 2. That leaves
    // one for 0_0, and 0_1 starts in stamp 2.
    EXPECT_EQ(stamps["0_0"], std::make_pair(int64_t{1}, int64_t{2}));
    EXPECT_EQ(stamps["0_1"], std::make_pair(int64_t{2}, int64_t{3})) << "the second waits for the next stamp";
}

TEST(Machine, WhatATaskPostsAndAddsBeforeItMovesOnStaysWithTheStampItWasMadeFor) {
    // Width 2. The first root posts 1 and adds a child while it targets stamp
    // 1, moves to 2, then posts 10 and adds a second child. The children read
    // the counts of the stamp they start in.
    for (int64_t team : {1, 2}) {
        // Both team sizes must give the same stamps and counts, since the width stays at 2.
        fixture::TempDir dir;
        TestMachine machine({2, kNoLimit, 2, dir.prefix("posts")});
        std::map<std::string, int64_t> seen;  // the processed count of the start stamp
        const auto reader = [&](FnTask& me) {
            // Reads the data of the stamp in which the task started, not of the one it targets.
            seen[me.get_name()] = me.get_machine()->get_task_dynamic_data(me).time_stamp_data->processed_node_count;
        };
        // A post goes to the stamp that the task targets at the moment of the call.
        const auto post = [](FnTask& self, int64_t count) {
            self.get_machine()->apply_to_time_stamp_data(
                self, [count](treesearch::AbstractMachineGlobalData::AbstractTimeStampData& d) {
                    d.processed_node_count += count;
                });
        };
        machine.add_root(1, [&](FnTask& self) {
            // The order of these calls is the point of the test: one post and one child on each
            // side of the move, so that each pair belongs to a different stamp.
            post(self, 1);
            self.add_child(1, reader, {0});
            self.get_machine()->change_targeted_time_stamp(self, 1);
            post(self, 10);
            self.add_child(1, reader, {1});
        });
        machine.add_root(1, nullptr);
        EXPECT_EQ(machine.run(team), 0);
        std::map<std::string, std::pair<int64_t, int64_t>> stamps;
        for (const auto& e : machine.trace()) stamps[e.node_id] = {e.time_stamp, e.targeted_time_stamp};
        EXPECT_EQ(stamps["0_0"].first, 1) << team;
        EXPECT_EQ(stamps["0_1"].first, 2) << team;
        EXPECT_EQ(seen["0_0"], 1) << "stamp 1 holds the post made while it was the target; team " << team;
        // Merging carries the counts forward, so stamp 2 holds 1 from stamp 1 plus the later 10.
        EXPECT_EQ(seen["0_1"], 11) << team;
        // The final data still says 11: passing on to later stamps must not count a post twice.
        EXPECT_EQ(machine.get_time_stamp_data().processed_node_count, 11) << team;
    }
}

TEST(Machine, AMoveThatRunsOutOfMemoryLeavesTheTasksTarget) {
    // The new stamps' records cannot be made: the call throws, the task keeps
    // its target, and it finishes in its stamp as if it had never asked. Two
    // worker numbers on one thread: the failure is armed for the whole
    // process, and a second thread starting up could take it.
    fixture::TempDir dir;
    TestMachine machine({2, kNoLimit, 2, dir.prefix("oom")});
    bool refused = false;
    machine.add_root(1, [&](FnTask& self) {
        // Allocation fails from here until the scope ends with the lambda, so the body does little
        // else while it is armed.
        failing_allocator::Scope failing(0, false);
        try {
            // Had it worked, the target would have gone from 1 to 4, which needs stamps that do
            // not exist yet.
            self.get_machine()->change_targeted_time_stamp(self, 3);
        } catch (const std::bad_alloc&) {
            refused = true;
        }
    });
    // The exception is caught in the task, so for the machine the task ended normally and run
    // returns 0.
    EXPECT_EQ(machine.run(1), 0);
    EXPECT_TRUE(refused);
    ASSERT_EQ(machine.trace().size(), 1u);
    EXPECT_EQ(machine.trace()[0].targeted_time_stamp, 1);
}

TEST(Machine, AThrowingTaskStopsTheMachineAndIsFinishedLikeAnyOther) {
    // What is thrown, and the text that must then appear on stderr.
    struct Case {
        const char* what;
        std::function<void()> thrower;
        const char* text;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("node solve failed"); }, "node solve failed"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        for (int64_t width : {1, 4}) {
            fixture::TempDir dir;
            TestMachine machine({4, kNoLimit, width, dir.prefix("throw")});
            machine.add_root(2, [&](FnTask& self) {
                auto thrower = std::make_unique<FnTask>(self.get_machine(), 2, [&](FnTask&) { c.thrower(); },
                                                        std::vector<double>{}, "RECORD");
                // The successor depends on the failing task, so the case also shows that a task
                // that throws still releases those waiting for it.
                auto successor = std::make_unique<FnTask>(self.get_machine(), 1, nullptr);
                successor->add_predecessor(*thrower);
                self.get_machine()->add_task(&self, std::move(thrower));
                self.get_machine()->add_task(&self, std::move(successor));
            });
            // The error text goes to stderr, so it is captured around run alone and exactly this
            // text is expected.
            testing::internal::CaptureStderr();
            const int32_t result = machine.run(width);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, 1) << c.what;
            EXPECT_EQ(err, std::string("\nInternal error:\n===============\n") + c.text + "\n\n") << c.what;
            EXPECT_TRUE(machine.is_stopped());
            // Two rows: the root and the task that threw.
            ASSERT_EQ(machine.trace().size(), 2u) << "the successor never starts";
            const auto& row = machine.trace()[1];
            EXPECT_EQ(row.node_id, "0_0");
            EXPECT_EQ(row.extra, "RECORD") << "its trace row is closed";
            // With width 4 the root targets 2, so the task starts there and targets 2 + 2 = 4.
            // With width 1 it starts in stamp 1 and targets 2.
            EXPECT_EQ(row.targeted_time_stamp, width == 1 ? 2 : 4);
            EXPECT_GE(row.end, row.start);
            EXPECT_EQ(machine.waiting_count(), 0u) << "its successor was released (made available)";
        }
    }
}

TEST(Machine, AMachineThatCanNeverStartItsTasksEndsWithAnInternalError) {
    // A task waits for one that is never added: nothing could ever run.
    TestMachine machine({2, kNoLimit, 2, ""});
    machine.add_root(1, [](FnTask& self) {
        auto lonely = std::make_unique<FnTask>(self.get_machine(), 1, nullptr);
        // It is linked but never handed to the machine, so it cannot finish and the count of
        // `lonely` never reaches 0.
        FnTask never(self.get_machine(), 1, nullptr);
        lonely->add_predecessor(never);
        self.get_machine()->add_task(&self, std::move(lonely));
    });
    testing::internal::CaptureStderr();
    // The root itself finishes. Only then, after the pass to its target 1, does the machine find
    // that nothing runs and nothing can start, and it must report this instead of waiting forever.
    EXPECT_EQ(machine.run(2), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Internal error:\n===============\nThe task machine cannot go on: no task runs or may start "
                       "in time stamp 1, yet 1 tasks wait"),
              std::string::npos)
        << err;
}

TEST(Machine, ErrorsOfUseRaiseTheirTexts) {
    TestMachine machine({2, kNoLimit, 1, ""});
    // The inner catch checks the text and throws again, so that the outer macro can check the
    // type. A call that does not throw at all also fails there.
    EXPECT_THROW(
        {
            try {
                machine.add_task(nullptr, nullptr);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Input task must not be 'nullptr'.");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_THROW(
        {
            try {
                // The refused root takes no number: the next root added is again task 0, and the
                // one after it is task 1.
                machine.add_root(0, nullptr);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(),
                             "A task can only target time stamps greater or equal to its starting time stamp + 1. "
                             "Added task '0' targets its starting time stamp + 0.");
                throw;
            }
        },
        std::invalid_argument);

    // Errors raised inside a task are caught there and recorded.
    std::vector<std::string> caught;
    // Returns normally after each error, so one task body can try several wrong calls in a row.
    auto record = [&](const std::function<void()>& f) {
        try {
            f();
            caught.emplace_back("no exception");
        } catch (const std::bad_function_call&) {
            caught.emplace_back("bad_function_call");
        } catch (const std::exception& e) {
            caught.emplace_back(e.what());
        }
    };
    // A task that was never added has id -1 and an empty name, as the expected messages show.
    FnTask stranger(&machine, 1, nullptr);  // never added
    // Has priority 0, so it runs before the recording task and leaves it the number 1.
    machine.add_root(1, nullptr, {0});
    machine.add_root(2, [&](FnTask& self) {
        auto* m = self.get_machine();
        record([&] { m->change_targeted_time_stamp(self, 0); });
        // A null function is refused with the exception that calling an empty std::function
        // raises.
        record([&] { m->apply_to_time_stamp_data(self, nullptr); });
        record([&] { m->get_task_position(stranger); });
        // The new task already has its number, 2 after the two roots, when its father is refused,
        // so the message can name it.
        record([&] { m->add_task(&stranger, std::make_unique<FnTask>(m, 1, nullptr)); });
        record([&] { self.add_child(0, nullptr); });
        EXPECT_EQ(self.get_node()->children, 0) << "a refused child leaves no trace in the tree";
    }, {1});
    EXPECT_EQ(machine.run(1), 0);
    EXPECT_EQ(caught, (std::vector<std::string>{
                          "A task can only change for a targeted time stamps greater or equal to its current "
                          "targeted time stamp + 1. Task 1 changed its targeted time stamp to its current time "
                          "stamp + 0.",
                          "bad_function_call",
                          "'get_running_task_data' called for task with id '-1' and string id '' which is not running.",
                          "The father of a task must be a currently running task. Task '2', id: '2'. Father: '' id "
                          "'-1'.",
                          "A task can only target time stamps greater or equal to its starting time stamp + 1. Added "
                          "task '1_0' targets its starting time stamp + 0.",
                      }));
    EXPECT_THROW(
        {
            try {
                // The run has made two passes, so no stamp 99 exists.
                machine.get_time_stamp_data(99);
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "'get_time_stamp_data' called for time stamp '99' but doesn't contain it.");
                throw;
            }
        },
        std::out_of_range);
    // The run above used the machine up, so a second call must throw and not start again.
    EXPECT_THROW(machine.run(1), std::logic_error) << "a machine runs once";
}

TEST(Machine, AFatherThatFinishedCannotAddChildren) {
    TestMachine machine({2, kNoLimit, 2, ""});
    // A stand-in carrying the node of task 0 after task 0 finished.
    auto standIn = std::make_unique<FnTask>(&machine, 1, nullptr);
    // Shared ownership keeps the node after its task has finished.
    std::shared_ptr<treesearch::AbstractTask::TaskNode> firstNode;
    machine.add_root(1, [&](FnTask& self) { firstNode = self.get_node(); });
    std::string message;
    // Priority 1 puts this task after task 0, and with a team of one their bodies do not overlap,
    // so task 0 has finished when this body runs.
    machine.add_root(2, [&](FnTask& self) {
        standIn->set_node(firstNode);
        try {
            // The node is a real one of this machine. It is refused because its task no longer
            // runs, not because it is unknown.
            self.get_machine()->add_task(standIn.get(), std::make_unique<FnTask>(self.get_machine(), 1, nullptr));
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
    }, {1});
    EXPECT_EQ(machine.run(1), 0);
    EXPECT_EQ(message,
              "The father of a task must be a currently running task. Task '0_0', id: '2'. Father: '0' id '0'.");
}

TEST(Machine, TheBaseProgressLinesShowTheCounts) {
    // Derives from the base directly and not from TestMachine, so that the base's own progress
    // lines are printed.
    struct Printing : treesearch::AbstractMachineGlobalData {
        using AbstractMachineGlobalData::AbstractMachineGlobalData;
    } machine({2, kNoLimit, 2, ""});
    machine.add_task(nullptr, std::make_unique<FnTask>(&machine, 1, [](FnTask& self) {
                         self.get_machine()->apply_to_time_stamp_data(self, [](auto& data) {
                             // Three created and one processed node must show up as 2 unprocessed
                             // nodes.
                             data.created_node_count += 3;
                             data.processed_node_count += 1;
                         });
                     }));
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    const int32_t result = machine.run(2);
    // The old buffer goes back before any check can leave the test; otherwise std::cout would keep
    // pointing at a destroyed stream.
    std::cout.rdbuf(saved);
    EXPECT_EQ(result, 0);
    const std::string text = out.str();
    const std::string head = "Pass to time stamp 1; Time: ";
    const std::string rest =
        "Tasks - Not yet: 0; Task manager: 0; Current: 0; Running: 0; Finished: 1.\n"
        "Nodes - Created nodes: 3; Processed nodes: 1; Unprocessed nodes: 2.\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // Looks for the full stop with its line break, since the seconds may contain a decimal point.
    const size_t firstEnd = text.find(".\n", head.size());
    ASSERT_NE(firstEnd, std::string::npos) << text;
    const std::string seconds = text.substr(head.size(), firstEnd - head.size());
    // The time itself varies, so only its characters are checked.
    EXPECT_EQ(seconds.find_first_not_of("0123456789.e+-"), std::string::npos) << seconds;
    // Comparing up to the end of the text also shows that exactly one pass was printed.
    EXPECT_EQ(text.substr(firstEnd + 2), rest);
}

TEST(MachineTrace, ThreeTasksWriteBothFilesWithTheirHeaders) {
    fixture::TempDir dir;
    const auto saved = std::filesystem::current_path();
    // The prefix below has no directory, so the files land in the current one; the old one is
    // restored before the first ASSERT that could return early.
    std::filesystem::current_path(dir.path);
    {
        // The block ends the machine's life before its files are read.
        TestMachine machine({4, kNoLimit, 4, "tdbg_mip_gantt"});
        machine.add_root(2, [](FnTask& self) {
            self.add_child(1, nullptr, {}, "INITIAL");
            self.add_child(3, nullptr);
        });
        EXPECT_EQ(machine.run(2), 0);
    }
    const auto tasks = fixture::read_rows("tdbg_mip_gantt_tasks.csv");
    const auto changes = fixture::read_rows("tdbg_mip_gantt_time_stamp_changes.csv");
    std::filesystem::current_path(saved);

    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0], (std::vector<std::string>{"TASK", "POSITION", "START", "END", "THREAD", "TIME_STAMP",
                                                  "TARGETED_TIME_STAMP", "NODE_ID", "FATHER_NODE_ID", "EXTRA"}));
    // The columns START, END and THREAD depend on the run and are not compared.
    const std::vector<std::string>& first = tasks[1];
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first[0], "0");
    EXPECT_EQ(first[1], "0");
    EXPECT_EQ(first[5], "0");
    EXPECT_EQ(first[6], "2");
    EXPECT_EQ(first[8], "") << "a root has no father";
    EXPECT_EQ(tasks[2][7], "0_0");
    EXPECT_EQ(tasks[2][8], "0");
    EXPECT_EQ(tasks[2][9], "INITIAL");
    EXPECT_EQ(tasks[3][1], "2");
    // The root targets 2, where both children start; the second has offset 3, so it targets 5.
    EXPECT_EQ(tasks[3][6], "5");
    // The header and the passes to stamps 1 to 5.
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[0], (std::vector<std::string>{"TIME_STAMP", "START"}));
    for (size_t row = 1; row < changes.size(); ++row) EXPECT_EQ(changes[row][0], std::to_string(row));
}

TEST(MachineTrace, NoPrefixWritesNothingAndAnUnopenableFileRaises) {
    fixture::TempDir dir;
    const auto saved = std::filesystem::current_path();
    // In an empty current directory, a file written by mistake would be noticed.
    std::filesystem::current_path(dir.path);
    {
        TestMachine machine({4, kNoLimit, 4, ""});
        machine.add_root(1, nullptr);
        EXPECT_EQ(machine.run(4), 0);
        EXPECT_TRUE(machine.trace().empty());
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::filesystem::current_path(saved);

    // The directory "missing" does not exist, so the trace file cannot be created there.
    const std::string prefix = (dir.path / "missing" / "trace").string();
    TestMachine machine({4, kNoLimit, 4, prefix});
    machine.add_root(1, nullptr);
    EXPECT_THROW(
        {
            try {
                // The error comes from run: building the machine with this prefix and adding a
                // task must still work.
                machine.run(4);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + prefix + "_tasks.csv\".");
                throw;
            }
        },
        std::runtime_error);
}

// A task that counts its destruction.
struct Counted : FnTask {
    using FnTask::FnTask;
    // Atomic because tasks may be freed on several threads at once.
    ~Counted() override { destroyed.fetch_add(1); }
    static inline std::atomic<int64_t> destroyed{0};
};

// A stop leaves the tasks the manager holds; the machine's end frees them on
// its team when there are many. Every one must go exactly once.
TEST(Machine, TheTasksAStopLeavesHeldAreFreedOnceEachAtEveryTeamSize) {
    constexpr int64_t kChildren = 10000;
    for (int64_t team : {1, 4}) {
        // The counter is static and would otherwise carry over from the previous team size.
        Counted::destroyed = 0;
        std::atomic<int64_t> started{0};
        {
            TestMachine machine({4, 0.3, 4, ""});
            auto root = std::make_unique<Counted>(&machine, 1, [&](FnTask& self) {
                for (int64_t k = 0; k < kChildren; ++k)
                    machine.add_task(&self, std::make_unique<Counted>(&machine, 1, [&](FnTask&) {
                        // The first stamp's children outlast the limit: the
                        // rest stay held.
                        started.fetch_add(1);
                        // One child sleeps 0.4 seconds against a limit of 0.3, so the time is up
                        // before the first of them ends.
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    }));
            });
            machine.add_task(nullptr, std::move(root));
            EXPECT_EQ(machine.run(team), 0);
            EXPECT_EQ(machine.team(), team);
            EXPECT_GE(started.load(), 1) << team;
            // A stamp has four starts, so at most four children run and at least 9996 are left for
            // the machine to free.
            EXPECT_LE(started.load(), 4) << team;
        }
        // Checked after the machine is gone: 10000 children and the root. A lower count would mean
        // a leak, a higher one a task destroyed twice.
        EXPECT_EQ(Counted::destroyed.load(), kChildren + 1) << team;
    }
}

}  // namespace
