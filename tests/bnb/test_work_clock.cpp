// The work clock of node sub-solves: the new-point routine that counts
// iterate work and moves the task's target by whole work quanta, the simplex
// event handler that moves it by counted iterations, their stop on a stopped
// machine, the root relaxation's log line, and the multistart-process routine.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/lp/clp_model_handle.h"
#include "barrier/linsys/linsys.h"
#include "bnb/event_handler.h"
#include "bnb/node_context.h"
#include "core/guard.h"
#include "failing_allocator.h"
#include "machine_core_fixture.h"
#include "puts_capture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::TestMachine;
using bnbfixture::TimeStampData;
using tarvex::ContextPtr;
using DynamicData = tarvex::TarvexTask::DynamicData;

class StoppableMachine : public TestMachine {
public:
    using TestMachine::TestMachine;
    void stop() { stopped_.store(true); }
};

// A child whose algorithm works on 3 variables, 5 Jacobian entries and one
// complementarity pair: 10 units of work per iterate.
ContextPtr sizedChild() {
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    raw->pre_n = 3;
    raw->pre_nnzJ = 5;
    raw->preNumCompPairs = 1;
    return ContextPtr(raw);
}

// Runs `body` in a task that starts in stamp 1 of a machine of width 4,
// after a first task posted `setUp` into that stamp.
void inStampOne(TX_context* ctx, const std::function<void(TimeStampData&)>& setUp,
                const std::function<void(StoppableMachine&, FnTask&, DynamicData&)>& body) {
    StoppableMachine machine(ctx, bnbfixture::parameters(4));
    machine.add_root([&](FnTask& first, DynamicData& data) {
        first.add_child([&](FnTask& task, DynamicData& d) { body(machine, task, d); });
        first.publish(data, setUp);
    });
    EXPECT_EQ(machine.run(1), 0);
}

int callback(TX_context* child, DynamicData& data) {
    return tarvex::subsolve_work_callback(child, nullptr, nullptr, &data);
}

TEST(WorkClock, IterateWorkMovesTheTargetByWholeQuanta) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    ContextPtr child = sizedChild();
    inStampOne(ctx.get(), [](TimeStampData& s) { s.work_quantum = 25.0; },
               [&](StoppableMachine& m, FnTask& task, DynamicData& data) {
                   const int64_t target = m.target_of(task);
                   for (int k = 0; k < 2; ++k) EXPECT_EQ(callback(child.get(), data), 0);
                   EXPECT_EQ(m.target_of(task), target) << "20 units of 25";
                   EXPECT_EQ(callback(child.get(), data), 0);
                   EXPECT_EQ(m.target_of(task), target + 1);
                   EXPECT_EQ(data.work, 5.0);
                   for (int k = 0; k < 5; ++k) callback(child.get(), data);  // 55: two quanta, 5 left
                   EXPECT_EQ(m.target_of(task), target + 3);
                   EXPECT_EQ(data.work, 5.0);
                   data.keep_target = true;
                   for (int k = 0; k < 10; ++k) callback(child.get(), data);
                   EXPECT_EQ(m.target_of(task), target + 3) << "a root's clock keeps its target";
                   EXPECT_EQ(data.work, 105.0);
               });
}

TEST(WorkClock, WithoutAQuantumTheTargetStaysAndANullQuantumMovesItEveryIterate) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    ContextPtr child = sizedChild();
    inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine& m, FnTask& task, DynamicData& data) {
        const int64_t target = m.target_of(task);
        for (int k = 0; k < 50; ++k) callback(child.get(), data);
        EXPECT_EQ(m.target_of(task), target) << "work_quantum -1";
        EXPECT_EQ(data.work, 500.0);
    });
    // The first relaxation may have taken no iterate at all.
    inStampOne(ctx.get(), [](TimeStampData& s) { s.work_quantum = 0.0; },
               [&](StoppableMachine& m, FnTask& task, DynamicData& data) {
                   const int64_t target = m.target_of(task);
                   for (int k = 0; k < 3; ++k) EXPECT_EQ(callback(child.get(), data), 0);
                   EXPECT_EQ(m.target_of(task), target + 3);
               });
}

// Gives `child` a KKT system whose factorisation object has factorised an
// arrowhead matrix of order `order` (its last row full, so the factor costs
// far more than the matrix); returns the factorisation's operations and
// entries as the engine reports them.
double factoriseKkt(TX_context* child, int32_t order) {
    ensureLinearSystems(child);
    child->kktSystem->solver = ldlt::ldltCreate();
    ldlt::SparseLdlt& solver = *child->kktSystem->solver;
    solver.controls.backend = ldlt::kBackendSparse;
    solver.controls.raiseFailures = 0;
    std::vector<int32_t> rows, cols;
    std::vector<double> values;
    for (int32_t i = 1; i <= order; ++i) {
        rows.push_back(i), cols.push_back(i), values.push_back(order + 1.0);
        if (i < order) rows.push_back(order), cols.push_back(i), values.push_back(1.0);
    }
    const auto pattern = ldlt::LdltPattern::triplets(order, static_cast<int64_t>(values.size()), rows.data(), cols.data());
    EXPECT_EQ(solver.analyse(nullptr, pattern), ldlt::kLdltOk);
    EXPECT_EQ(solver.factorise(nullptr, values.data()), ldlt::kLdltOk);
    const ldlt::LdltInfo info = solver.info();
    EXPECT_GT(info.predictedFlops + info.factorEntries, 0.0);
    return info.predictedFlops + 2.0 * static_cast<double>(info.factorEntries);
}

// Against the root's quantum an iterate weighs the problem's size (the
// quantum's unit). In a linear tree whose root ended in the simplex (no
// quantum) it counts as the simplex iterations of the same work, its
// factorisation included, on the simplex clock's period (twice the mean
// iterations of an LP solve).
TEST(WorkClock, OnTheSimplexClockAnIterateWeighsItsFactorisation) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    ContextPtr factored = sizedChild();
    const double factor = factoriseKkt(factored.get(), 40);
    ASSERT_GT(factor, 100.0) << "the factorisation must outweigh the problem's 10 units";
    const double simplexIterations = std::round((10.0 + factor) / 10.0);
    struct Case {
        const char* name;
        double quantum;
        int64_t solves, iterations;  // the start stamp's LP statistics
        bool withFactor, keep;
        int iterates;
        int64_t moves;
        double work;
    };
    const Case cases[] = {
        {"quantum: the problem's size, factor or not", 25.0, 0, 0, true, false, 3, 1, 5.0},
        {"simplex clock, period 10: one iterate without a factor is one iteration", -1.0, 2, 10, false, false, 9, 0,
         9.0},
        {"simplex clock: the tenth iteration moves", -1.0, 2, 10, false, false, 10, 1, 10.0},
        {"simplex clock: a factored iterate is many iterations", -1.0, 2, 10, true, false, 2,
         static_cast<int64_t>(2 * simplexIterations / 10.0), 2 * simplexIterations},
        {"simplex clock, mean 0: every iterate moves", -1.0, 3, 2, true, false, 4, 4, 4 * simplexIterations},
        {"simplex clock: a root's clock keeps its target", -1.0, 2, 10, true, true, 2, 0, 2 * simplexIterations},
        {"neither clock", -1.0, 0, 0, true, false, 3, 0, 30.0},
    };
    for (const Case& c : cases) {
        ContextPtr plain = sizedChild();
        TX_context* child = c.withFactor ? factored.get() : plain.get();
        inStampOne(ctx.get(), [&](TimeStampData& s) {
            s.work_quantum = c.quantum;
            s.statistics.lp_solves = c.solves;
            s.statistics.lp_iterations = c.iterations;
        }, [&](StoppableMachine& m, FnTask& task, DynamicData& data) {
            data.keep_target = c.keep;
            const int64_t target = m.target_of(task);
            for (int k = 0; k < c.iterates; ++k) EXPECT_EQ(callback(child, data), 0) << c.name;
            EXPECT_EQ(m.target_of(task) - target, c.moves) << c.name;
            EXPECT_DOUBLE_EQ(data.work, c.work) << c.name;
        });
    }
}

// A re-solve that changes the child's algorithm changes its clock with it.
TEST(WorkClock, TheClockFollowsTheChildsAlgorithm) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine&, FnTask&, DynamicData& data) {
        ContextPtr child = sizedChild();
        TX_context* ch = child.get();
        struct Case {
            int linear, algorithm;
            bool handler;
        };
        for (const Case& c : {Case{1, 3, true}, Case{1, 1, false}, Case{0, 3, false}, Case{1, 3, true}}) {
            ch->linearSubproblem = c.linear;
            ASSERT_EQ(TX_set_int_param(ch, TX_PARAM_ALGORITHM, c.algorithm), 0);
            tarvex::attach_work_clock(ch, data);
            EXPECT_EQ(ch->lpSolveHook != nullptr, c.handler) << c.linear << " " << c.algorithm;
            EXPECT_EQ(ch->newptRoutine != nullptr, !c.handler) << c.linear << " " << c.algorithm;
            EXPECT_EQ(c.handler ? ch->lpSolveHookUserParams : ch->newptUserParams, &data);
        }
    });
}

struct NewPointHost {
    int calls = 0;
    bool withPoint = false;
    static int routine(TX_context*, const double* x, const double* lambda, void* user) {
        auto& self = *static_cast<NewPointHost*>(user);
        ++self.calls;
        self.withPoint = self.withPoint || x || lambda;
        return -1;  // not read
    }
};

TEST(WorkClock, EachIterateReachesTheHostsNewPointRoutineAndAStopEndsTheSubSolve) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    NewPointHost host;
    ASSERT_EQ(TX_set_newpt_callback(ctx.get(), &NewPointHost::routine, &host), 0);
    ContextPtr child = sizedChild();
    inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine& m, FnTask&, DynamicData& data) {
        EXPECT_EQ(callback(child.get(), data), 0);
        EXPECT_EQ(callback(child.get(), data), 0);
        m.stop();
        EXPECT_EQ(callback(child.get(), data), TX_RC_USER_STOP);
        EXPECT_EQ(data.work, 20.0) << "a stopped clock counts nothing";
    });
    EXPECT_EQ(host.calls, 2);
    EXPECT_FALSE(host.withPoint) << "the host gets an empty point and empty multipliers";
}

TEST(WorkClock, AFailureInsideTheCallbackStopsTheSubSolveAndIsRaisedAfterIt) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine(ctx.get(), bnbfixture::parameters(4));
    ContextPtr child = sizedChild();
    // A task that is not running cannot move a target.
    FnTask idle(&machine, nullptr);
    DynamicData data(&idle);
    machine.set_current(0);
    machine.stamp(0).work_quantum = 5.0;
    data.time_stamp_data = &machine.stamp(0);
    EXPECT_EQ(callback(child.get(), data), TX_RC_USER_STOP);
    ASSERT_TRUE(data.callback_failure);
    EXPECT_THROW(tarvex::TarvexTask::add_solve_statistics(data, child.get()), std::invalid_argument);
    EXPECT_FALSE(data.callback_failure) << "raised once";
}

TEST(WorkClock, TheRootRelaxationLogsOneLinePerIterate) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    PutsCapture puts;
    ASSERT_EQ(TX_set_puts_callback(ctx.get(), &PutsCapture::routine, &puts), 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUTLEV, 1), 0);
    ContextPtr child = sizedChild();
    child->counters.iterations = 4;
    child->objValue = 12.5;
    child->finalFeasError = 0.05;
    child->finalOptError = 2e6;
    struct Case {
        int outlevel, msEnable;
        bool logIterations;
        std::string line;  // the time column is checked by its width
    };
    const std::string values = "    4        12.5000      5.00000e-02       2.00000e+06";
    for (const Case& k : {Case{1, 0, true, values + "\n"}, Case{2, 0, true, values + "  " + "##########\n"},
                          Case{0, 0, true, ""}, Case{1, 1, true, ""},
                          Case{1, 0, false, ""}}) {
        ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_OUTLEVEL, k.outlevel), 0);
        ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MULTISTART, k.msEnable), 0);
        inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine&, FnTask&, DynamicData& data) {
            data.log_iterations = k.logIterations;
            callback(child.get(), data);
        });
        std::string printed = puts.take();
        // The stamp passes print the phase's header first.
        if (const size_t rule = printed.find(" ----      ---------"); rule != std::string::npos)
            printed.erase(0, printed.find('\n', rule) + 1);
        if (k.line.find('#') != std::string::npos && printed.size() == k.line.size())
            for (size_t i = k.line.find('#'); i < k.line.size() - 1; ++i) printed[i] = '#';
        EXPECT_EQ(printed, k.line) << "mip_outlevel " << k.outlevel << ", ms_enable " << k.msEnable;
    }
}

// ---- simplex events ----

// Runs `events` events of a handler in a task of stamp 1 whose start stamp
// records `solves` LP solves with `iterations` iterations; returns the moves.
int64_t movesAfter(TX_context* ctx, int64_t solves, int64_t iterations, int events, bool keep = false) {
    int64_t moves = -1;
    inStampOne(ctx, [=](TimeStampData& s) {
        s.statistics.lp_solves = solves;
        s.statistics.lp_iterations = iterations;
    }, [&](StoppableMachine& m, FnTask& task, DynamicData& data) {
        data.keep_target = keep;
        const int64_t target = m.target_of(task);
        tarvex::EventHandler handler(&data, &data.work);
        std::unique_ptr<ClpEventHandler> clone(handler.clone());
        for (int k = 0; k < events; ++k)
            EXPECT_EQ((k % 2 ? *clone : static_cast<ClpEventHandler&>(handler)).event(ClpEventHandler::endOfIteration),
                      -1);
        EXPECT_EQ(data.work, events) << "a clone counts into the task's work";
        moves = m.target_of(task) - target;
    });
    return moves;
}

TEST(WorkClock, SimplexEventsMoveTheTargetEveryTwiceTheAverageIterationsOfAnLpSolve) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    EXPECT_EQ(movesAfter(ctx.get(), 0, 0, 20), 0) << "no LP solve recorded yet";
    EXPECT_EQ(movesAfter(ctx.get(), 3, 2, 7), 7) << "an average of 0 moves at every event";
    EXPECT_EQ(movesAfter(ctx.get(), 2, 5, 9), 2) << "average 2: at work 4 and 8";
    EXPECT_EQ(movesAfter(ctx.get(), 3, 2, 7, true), 0) << "a kept target";
}

// max x + 2.1y, 2x + 4y <= 5, 0 <= x, y <= 3, as a minimisation.
ClpModelHandle* smallLpModel(int logLevel) {
    ClpModelHandle* h = clpModelCreate();
    if (!h) return nullptr;
    const int32_t starts[] = {0, 1, 2};
    const int32_t rows[] = {0, 0};
    const double values[] = {2, 4}, lower[] = {0, 0}, upper[] = {3, 3}, cost[] = {-1, -2.1};
    const double rowLower[] = {-1e30}, rowUpper[] = {5};
    EXPECT_EQ(clpModelLoad(h, 2, 1, starts, rows, values, lower, upper, cost, rowLower, rowUpper), 0);
    clpModelSetLogLevel(h, logLevel);
    return h;
}

TEST(WorkClock, TheHandlerRidesOnTheChildsLpModelAndStopsItWhenTheMachineStops) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    for (bool stop : {false, true}) {
        inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine& m, FnTask&, DynamicData& data) {
            ContextPtr child = sizedChild();
            tarvex::attach_event_handler(child.get(), nullptr, nullptr, &data);  // no LP model: nothing to do
            ActiveSetState* s = ensureActiveSetState(child.get());
            ClpModelHandle* h = smallLpModel(0);
            ASSERT_NE(h, nullptr);
            s->lpModel = h;
            tarvex::attach_event_handler(child.get(), nullptr, nullptr, &data);
            if (stop) m.stop();
            clpModelPrimal(h, 0);
            if (stop) {
                EXPECT_NE(clpModelStatus(h), kClpOptimal);
                EXPECT_EQ(data.work, 0.0);
            } else {
                EXPECT_EQ(clpModelStatus(h), kClpOptimal);
                EXPECT_GT(data.work, 0.0);
            }
            s->lpModel = nullptr;
            clpModelFree(h);
        });
    }
}

// Clp deletes the handler it holds before it asks for the new one's clone: a
// clone that could not allocate would leave it holding freed memory. Out of
// memory, the attach abandons with -503 before Clp is touched, the model
// solves with its own handler, and a later attach works.
TEST(WorkClock, AHandlerThatCannotBeAllocatedLeavesTheLpModelItsOwn) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine&, FnTask&, DynamicData& data) {
        ContextPtr child = sizedChild();
        ActiveSetState* s = ensureActiveSetState(child.get());
        ClpModelHandle* h = smallLpModel(-1);
        ASSERT_NE(h, nullptr);
        s->lpModel = h;
        const auto attach = [&] {
            return runArmed(child.get(), false, [&] {
                tarvex::attach_event_handler(child.get(), nullptr, nullptr, &data);
                return 0;
            });
        };
        {
            failing_allocator::Scope failing(0, false);
            EXPECT_EQ(attach(), TX_RC_NO_MEMORY);
        }
        EXPECT_EQ(clpModelPrimal(h, 0), 0);
        EXPECT_EQ(clpModelStatus(h), kClpOptimal);
        EXPECT_EQ(data.work, 0.0) << "no handler of the task's was attached";
        EXPECT_EQ(attach(), 0);
        EXPECT_EQ(clpModelPrimal(h, 0), 0);
        s->lpModel = nullptr;
        clpModelFree(h);
    });
}

// ---- the multistart-process routine ----

TEST(WorkClock, AFeasibleMultistartPointBecomesAnMsSolutionOfTheTask) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    ContextPtr child = sizedChild();
    inStampOne(ctx.get(), [](TimeStampData&) {}, [&](StoppableMachine& m, FnTask&, DynamicData& data) {
        tarvex::NodeSolveCallbackRecord record;
        record.machine = &m;
        record.data = &data;
        const double feasible[] = {0, 1}, fractional[] = {0.5, 1}, outside[] = {3, 3};
        for (const double* x : {feasible, fractional, outside})
            EXPECT_EQ(tarvex::node_subsolve_callback(child.get(), x, nullptr, &record), 0);
        ASSERT_EQ(data.solutions.size(), 1u);
        EXPECT_EQ(data.solutions[0]->source(), "MS");
        EXPECT_DOUBLE_EQ(data.solutions[0]->objective(), 2.1);
        m.stop();
        EXPECT_EQ(tarvex::node_subsolve_callback(child.get(), feasible, nullptr, &record), TX_RC_USER_STOP);
        EXPECT_EQ(data.solutions.size(), 2u) << "kept before the stop is seen";
    });
}

}  // namespace
