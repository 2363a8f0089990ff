// The task base: the best objective of a task's solutions, whether it
// improved the incumbent, the host's lazy constraints on T2, the common
// publication, and running out of memory inside a task.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "core/memory.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using bnbfixture::TimeStampData;
using tarvex::ContextPtr;
using tarvex::Solution;
using DynamicData = tarvex::TarvexTask::DynamicData;

// Runs small function tasks on a test machine to check what the task base does around a node
// solve. A task's body fills its DynamicData with solutions, cuts and statistics, and publish
// posts them to a time stamp that later tasks and machine.last() read. The lazy-constraint tests
// build a child context from that data, solve it and hand the result code to
// check_lazy_constraints, whose cuts then feed the next build. The last test makes allocations
// fail inside a build.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The constructor receives a pointer without a length, so x must have as many entries as ctx has
// variables: two for T2 and three for T7.
std::shared_ptr<Solution> at(TX_context* ctx, std::vector<double> x) {
    return std::make_shared<Solution>(ctx, x.data(), "TEST");
}

TEST(TarvexTask, TheBestObjectiveFollowsTheGoalAndIsTheWorstWithoutSolutions) {
    for (const char* name : {"T2", "T7"}) {  // maximises, minimises
        ContextPtr ctx = bnbfixture::mipContext(name);
        const bool max = ctx->objectiveGoal == TX_OBJGOAL_MAXIMIZE;
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        FnTask task(&machine, nullptr);
        DynamicData data(&task);
        // The worst value for the goal means that an empty task compares as no better than a pool
        // with a solution in it.
        EXPECT_EQ(task.best_objective(data), max ? -kInf : kInf) << name;
        if (max) {
            data.solutions = {at(ctx.get(), {1, 0}), at(ctx.get(), {0, 1}), at(ctx.get(), {2, 0})};
            // The three points are worth 1, 2.1 and 2, so the best is neither the first nor the
            // last in the list.
            EXPECT_DOUBLE_EQ(task.best_objective(data), 2.1);
        } else {
            data.solutions = {at(ctx.get(), {2, 1, 3}), at(ctx.get(), {2, 1, 2})};
            EXPECT_NEAR(task.best_objective(data), 0.41, 1e-12);
        }
    }
}

// Tasks started in stamp 0 find an empty pool; the one started later finds
// the best of them.
TEST(TarvexTask, ASolutionImprovesOnThePoolOfTheStampTheTaskStartedIn) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine(ctx.get(), bnbfixture::parameters(2, 2));
    std::map<std::string, bool> improved;
    const auto finds = [&](std::string name, std::vector<std::vector<double>> points) {
        // The name and points are captured by copy because they are parameters of finds, which has
        // returned by the time a child task runs. The context and the map outlive the run and are
        // captured by reference.
        return [&, name, points](FnTask& task, DynamicData& data) {
            for (const auto& x : points) data.solutions.push_back(at(ctx.get(), x));
            // The question is asked before publishing, while the task's solutions are still its
            // own and the comparison is with the pool it started from.
            improved[name] = task.has_improved_best_solution(data);
            task.publish(data);
        };
    };
    machine.add_root([&](FnTask& self, DynamicData& data) {
        finds("best, first", {{1, 0}})(self, data);
        self.add_child(finds("worse, later", {{0, 0}}));
        // The first point is worth 0 and the second 2.1 against a pool best of 1, so one improving
        // solution among several is enough.
        self.add_child(finds("better, later", {{0, 0}, {0, 1}}));
        self.add_child(finds("none, later", {}));
    });
    machine.add_root(finds("worse, first", {{0, 0}}));
    ASSERT_EQ(machine.run(1), 0);
    EXPECT_TRUE(improved.at("best, first"));
    EXPECT_TRUE(improved.at("worse, first")) << "its start stamp's pool was empty";
    EXPECT_FALSE(improved.at("worse, later"));
    EXPECT_TRUE(improved.at("better, later"));
    EXPECT_FALSE(improved.at("none, later"));
    EXPECT_DOUBLE_EQ(std::static_pointer_cast<Solution>(machine.last().solution_pool->get_best())->objective(), 2.1);
}

// ---- lazy constraints ----

struct LazyHost {
    int calls = 0;
    // Selects the failing path, in which the routine still returns 0, so the failure has to
    // surface in the caller's own update of the child.
    bool refuseRows = false;
    // Adds y <= 1 while y is above it.
    static int routine(TX_context* child, const double* x, const double*, void* user) {
        auto& self = *static_cast<LazyHost*>(user);
        ++self.calls;
        if (self.refuseRows) {
            // A row on a variable the child does not have: the call fails and
            // leaves the child refusing every later call.
            int con = -1;
            TX_add_con(child, &con);
            TX_add_con_linear_term(child, con, 9, 1.0);
            return 0;
        }
        // The tolerance lets the second solve pass: its y is 1 up to rounding, and a strict
        // comparison could add the same row again.
        if (x[1] <= 1.0 + 1e-6) return 0;
        int con = -1;
        EXPECT_EQ(TX_add_con(child, &con), 0);
        EXPECT_EQ(TX_add_con_linear_term(child, con, 1, 1.0), 0);
        EXPECT_EQ(TX_set_con_upbnd(child, con, 1.0), 0);
        return 0;
    }
};

// The first child has its optimum at (0, 1.25), worth 2.625, so the routine adds y <= 1 and the
// answer is false: the point is not accepted. The second build takes the cut from data and solves
// to (0.5, 1), worth 0.5 + 2.1 = 2.6, where the routine adds nothing and the answer is true.
TEST(TarvexTask, ALazyRowBecomesACutOfTheTaskAndTheRebuiltChildSolvesWithIt) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    LazyHost host;
    ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx.get(), &LazyHost::routine, &host), 0);
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    std::vector<bnbfixture::SolveResult> solves;
    std::vector<bool> answers;
    machine.add_root([&](FnTask& task, DynamicData& data) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ContextPtr child = task.build_context(data);
            solves.push_back(bnbfixture::solveRelaxation(child.get()));
            const bnbfixture::SolveResult& r = solves.back();
            answers.push_back(task.check_lazy_constraints(ctx.get(), child.get(), r.code, data));
        }
        ASSERT_EQ(data.lazy_cuts.size(), 1u);
        const tarvex::Cut& cut = *data.lazy_cuts[0];
        EXPECT_STREQ(tarvex::cut_type_name(cut.type()), "Lazy constraint");
        EXPECT_EQ(cut.variable_indices(), std::vector<int>{1});
        EXPECT_EQ(cut.values(), std::vector<double>{1.0});
        EXPECT_EQ(cut.upper(), 1.0);
        EXPECT_GE(data.lazy_time, 0.0);
        task.publish(data);
    }, machine.create_node(1), -1);
    ASSERT_EQ(machine.run(1), 0);
    // Guards the indexing below, since a body that ended early would leave fewer than two results.
    ASSERT_EQ(solves.size(), 2u);
    EXPECT_NEAR(solves[0].objective, 2.625, 1e-6);
    // The optimum 2.6 by its point: the objective a maximisation reports after
    // the barrier's refinement has the wrong sign when presolve turned a
    // one-variable row into a bound, as it does with this cut.
    EXPECT_NEAR(solves[1].x[0], 0.5, 1e-6);
    EXPECT_NEAR(solves[1].x[1], 1.0, 1e-6);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(host.calls, 2);
    EXPECT_EQ(machine.last().lazy_cuts.size(), 1u) << "published with the task";
}

TEST(TarvexTask, TheLazyStepPassesOnlyChildrenWithAPointToARegisteredRoutine) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    LazyHost host;
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    machine.add_root([&](FnTask& task, DynamicData& data) {
        ContextPtr child = task.build_context(data);
        EXPECT_TRUE(task.check_lazy_constraints(ctx.get(), child.get(), 0, data)) << "no routine";
        // Registered after the child was built, so the step must look the routine up in ctx when
        // it is called. From here on the result code alone keeps the routine from running.
        ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx.get(), &LazyHost::routine, &host), 0);
        for (int code : {-200, -204, -300, -410, -503, -515})
            EXPECT_TRUE(task.check_lazy_constraints(ctx.get(), child.get(), code, data)) << code;
        // An unknown code is an error rather than a pass. The exception is caught inside the body,
        // so the run still ends with 0.
        EXPECT_THROW(task.check_lazy_constraints(ctx.get(), child.get(), -999, data), std::logic_error);
        EXPECT_EQ(host.calls, 0);
        EXPECT_TRUE(data.lazy_cuts.empty());
    });
    ASSERT_EQ(machine.run(1), 0);
}

TEST(TarvexTask, RowsTheChildRefusesEndTheRunNamingTheUpdate) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    LazyHost host;
    host.refuseRows = true;
    ASSERT_EQ(TX_set_mip_lazyconstraints_callback(ctx.get(), &LazyHost::routine, &host), 0);
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    machine.add_root([&](FnTask& task, DynamicData& data) {
        ContextPtr child = task.build_context(data);
        // The solve is an argument, so it is complete before the lazy step looks at the child's
        // point.
        task.check_lazy_constraints(ctx.get(), child.get(), bnbfixture::solveRelaxation(child.get()).code, data);
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(machine.run(1), 1);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("check_lazy_constraints: 'TX_update'; return code: -515."), std::string::npos) << printed;
}

// ---- publication and memory ----

TEST(TarvexTask, TheCommonPublicationRunsBeforeTheTasksOwnPart) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    // A value that the pool size cannot take here. Ending at 1 proves both that the callback ran
    // and that the solution was already in the pool, whereas 0 would mean the wrong order.
    size_t seen_pool = 99;
    machine.add_root([&](FnTask& task, DynamicData& data) {
        data.solutions.push_back(at(ctx.get(), {0, 1}));
        data.statistics.iterations = 7;
        data.lazy_time = 0.5;
        task.publish(data, [&](TimeStampData& stamp) { seen_pool = stamp.solution_pool->size(); });
        data.solutions.clear();  // what was posted is a copy
    });
    ASSERT_EQ(machine.run(1), 0);
    EXPECT_EQ(seen_pool, 1u);
    EXPECT_EQ(machine.last().statistics.iterations, 7);
    EXPECT_EQ(machine.last().lazy_time, 0.5);
    EXPECT_EQ(machine.last().solution_pool->size(), 1u);
}

// Every allocation of a build in turn fails: each failure is published as the
// stamp's out_of_memory flag (never an internal error), until the build needs
// no more allocations than it is given.
TEST(TarvexTask, RunningOutOfMemoryAnywhereInABuildIsPublishedAsOutOfMemory) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    int failures = 0;
    bool built = false;
    for (long successes = 0; !built && successes < 10000; ++successes) {
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        machine.add_root([&](FnTask& task, DynamicData& data) {
            // Armed inside the body, so that creating the machine and the task does not use up the
            // allowance.
            memorySetFailAfter(successes);
            struct Clear {
                // A destructor lifts the limit even when the build throws, so the machine can
                // still publish the flag and later code can allocate.
                ~Clear() { memorySetFailAfter(-1); }
            } clear;
            ContextPtr child = task.build_context(data);
            // Reached only if the build did not throw, which makes it the reference for the flag
            // checked after the run.
            built = true;
        }, machine.create_node(1), -1);
        ASSERT_EQ(machine.run(1), 0) << successes;
        EXPECT_EQ(machine.last().out_of_memory, !built) << successes;
        if (!built) ++failures;
    }
    EXPECT_TRUE(built);
    EXPECT_GT(failures, 2) << "the child's creation and its copy both ran out";
}

}  // namespace
