// Node sub-problem contexts: the problem copied from the nearest stored node
// and the path below it replayed, solved through the C API on T2
// (max x + 2.1y, 2x + 4y <= 5, x, y integer in [0, 3]); the settings of a
// node sub-solve; the refusals; bit-identical node solves at every team size.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/child_context.h"
#include "core/services.h"
#include "bnb/branching_decision.h"
#include "bnb/node_context.h"
#include "core/timers.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::FnTask;
using bnbfixture::SolveResult;
using bnbfixture::TestMachine;
using tarvex::BranchingDecisionVariable;
using tarvex::ContextPtr;
using tarvex::NodeNLPBB;
using DynamicData = tarvex::TarvexTask::DynamicData;

constexpr double kTol = 1e-6;  // the interior point's accuracy on these LPs

// The bounds are the whole interval the variable keeps, not a change to one side: with y in [0, 3]
// and the value 1.25, the lower branch is passed as (0, 1) and the upper one as (2, 3).
std::unique_ptr<BranchingDecisionVariable> branch(int64_t var, double value, double lower, double upper) {
    return std::make_unique<BranchingDecisionVariable>(var, value, lower, upper, 0.0);
}

// Links a child to its parent by hand, without a branching task. The child starts with the
// parent's current bound, and the parent's child_bounds gains one entry for it, so the order of
// the calls fixes the children's indexes.
std::shared_ptr<NodeNLPBB> childOf(const std::shared_ptr<NodeNLPBB>& parent,
                                   std::unique_ptr<tarvex::AbstractBranchingDecision> decision) {
    auto node = std::make_shared<NodeNLPBB>();
    node->parent = parent;
    node->depth = parent->depth + 1;
    // Read before the push_back below: the first child gets index 0, the second 1. Taken
    // afterwards, each index would point one entry past the child's own bound.
    node->index = static_cast<int64_t>(parent->child_bounds.size());
    node->bound = parent->bound;
    node->decision = std::move(decision);
    parent->child_bounds.push_back(parent->bound);
    return node;
}

// T2's tree: the root with a solved stored context, its children y <= 1 and
// y >= 2, and below y <= 1 the grandchildren x >= 1 and x <= 0.
struct T2Tree {
    // Declared first because the machine keeps working on the raw pointer. Members are destroyed
    // in reverse order, so nodes and machine go before the context.
    ContextPtr ctx = bnbfixture::mipContext("T2");
    std::unique_ptr<TestMachine> machine;
    std::shared_ptr<NodeNLPBB> root, down, up, downUp, downDown;
    SolveResult rootSolve;

    // Variable 0 is x and variable 1 is y. The branching values are the relaxations' own: the root
    // has y = 1.25, and with y = 1 the row leaves 2x <= 1, so x = 0.5.
    explicit T2Tree(int64_t width = 1) {
        machine = std::make_unique<TestMachine>(ctx.get(), bnbfixture::parameters(width));
        root = machine->create_node(1);
        down = childOf(root, branch(1, 1.25, 0, 1));
        up = childOf(root, branch(1, 1.25, 2, 3));
        downUp = childOf(down, branch(0, 0.5, 1, 3));
        downDown = childOf(down, branch(0, 0.5, 0, 0));
    }
    // Solves the root's first sub-problem in a task and keeps the solved child
    // as the root's stored context.
    void storeRoot() {
        // This only queues the task; rootSolve and the stored context are filled when the machine
        // runs. The task writes through this object, which must therefore outlive the run.
        machine->add_root([&](FnTask& task, DynamicData& data) {
            ContextPtr child = task.build_context(data);
            rootSolve = bnbfixture::solveRelaxation(child.get());
            // The move comes last: the solve needs the context, and what the root keeps is meant
            // to be a solved one.
            root->stored_context = std::move(child);
        }, root, -1);
    }
};

TEST(NodeContext, T2NodesReplayTheirPathFromTheStoredRoot) {
    T2Tree t;
    t.storeRoot();
    std::map<std::string, SolveResult> solved;
    // Queued after storeRoot's task, whose stored context is the start of the four replays. Two of
    // the nodes lie two decisions below the root, so both decisions have to be applied to the
    // copy.
    t.machine->add_root([&](FnTask& self, DynamicData&) {
        for (const auto& node : {t.down, t.up, t.downUp, t.downDown}) {
            // The node is captured by value because the loop variable is gone when the child task
            // runs. The result map is shared by reference and written without a lock, so these
            // tasks must not overlap.
            self.add_child([&, node](FnTask& task, DynamicData& data) {
                ContextPtr child = task.build_context(data);
                solved[node->get_name()] = bnbfixture::solveRelaxation(child.get());
            }, node, -1);
        }
    }, nullptr, -1, 1, {1.0});
    ASSERT_EQ(t.machine->run(1), 0);

    EXPECT_EQ(t.rootSolve.code, 0);
    // y earns 2.1 / 4 = 0.525 per unit of the row and x only 1 / 2 = 0.5, so the whole row goes to
    // y: y = 1.25 and 2.1 * 1.25 = 2.625.
    EXPECT_NEAR(t.rootSolve.objective, 2.625, kTol);
    ASSERT_EQ(solved.size(), 4u);
    // A node's name is its path from the root, one (variable, lower, upper) per decision, joined
    // by underscores. This one is y in [0, 1].
    const SolveResult& d = solved.at("(1,0,1)");
    EXPECT_EQ(d.code, 0);
    // y = 1 uses 4 of the 5 units, the last one gives x = 0.5: 0.5 + 2.1 = 2.6.
    EXPECT_NEAR(d.objective, 2.6, kTol);
    // No point. Which code says so is the solver's: the interior point needs
    // its conjugate-gradient step to prove this LP infeasible, and this build
    // lacks it (-515); presolve, which would see it, keeps its reductions off
    // in a re-solve after bound changes.
    const SolveResult& u = solved.at("(1,2,3)");
    // With y >= 2 the row is at least 8 while its limit is 5, whatever x is.
    EXPECT_FALSE(tarvex::relaxation_has_point(u.code)) << u.code;
    const SolveResult& du = solved.at("(1,0,1)_(0,1,3)");
    EXPECT_EQ(du.code, 0);
    // x >= 1 leaves 4y <= 3, so y = 0.75 and the objective is 1 + 2.1 * 0.75 = 2.575. Without the
    // inherited y <= 1 the value would be the same; the next node is the one that needs both
    // decisions.
    EXPECT_NEAR(du.objective, 2.575, kTol);
    EXPECT_NEAR(du.x[0], 1.0, kTol);
    EXPECT_NEAR(du.x[1], 0.75, kTol);
    const SolveResult& dd = solved.at("(1,0,1)_(0,0,0)");
    EXPECT_EQ(dd.code, 0);
    // x is fixed at 0 and y stops at its inherited bound 1. If the replay dropped the parent's
    // decision, y would reach 1.25 and the objective 2.625.
    EXPECT_NEAR(dd.objective, 2.1, kTol);
}

// ---- the settings of a node sub-solve ----

// What build_context made of one task's sub-problem.
struct Built {
    // Plain copies, since the sub-problem is released or moved away before the checks run. The
    // zero defaults also make a task that did not run show up: the common checks expect several
    // nonzero values.
    int algorithm = 0, maxcrossit = 0, refinement = 0, cgMaxit = 0, jsoninfo = 0, newpoint = 0, mipThreads = 0,
        msThreads = 0, msEnable = 0, debug = 0, mipDebug = 0, outsub = 0, substitution = 0;
    int rootRelaxation = 0, linearSubproblem = 0, mipNodeSubsolve = 0, restartMode = 0, feasScaleSet = 0;
    double ftol = 0.0, feasScale = 0.0;
    bool workCallback = false, lpHook = false, typesKept = false;
    std::vector<double> varFeasTols;
};

// Reads the built sub-problem `c`; `ctx` is the problem it was built from and serves only for
// comparing the variable types.
Built inspect(TX_context* ctx, TX_context* c) {
    const OptionsBlock& o = c->options;
    Built b;
    b.algorithm = o.algorithm;
    b.maxcrossit = o.bar_maxcrossit;
    b.refinement = o.bar_refinement;
    b.cgMaxit = o.cg_maxit;
    b.jsoninfo = o.out_jsoninfo;
    b.newpoint = o.newpoint;
    b.mipThreads = o.mip_numthreads;
    b.msThreads = o.ms_numthreads;
    b.msEnable = o.ms_enable;
    b.debug = o.debug;
    b.mipDebug = o.mip_debug;
    b.outsub = o.mip_outsub;
    b.substitution = o.presolveop_substitution;
    b.ftol = o.ftol;
    b.rootRelaxation = c->rootRelaxation;
    b.linearSubproblem = c->linearSubproblem;
    b.mipNodeSubsolve = c->mipNodeSubsolve;
    b.restartMode = c->restartMode;
    b.feasScaleSet = c->feasScaleSet;
    b.feasScale = c->feasScaleFactor;
    // Which routine is installed is told by comparing function addresses, so the callbacks need
    // not be called.
    b.workCallback = c->newptRoutine == &tarvex::subsolve_work_callback;
    b.lpHook = c->lpSolveHook == &tarvex::attach_event_handler;
    // Both the types in force and the saved copy must equal the original's: building a sub-problem
    // must not have relaxed the integers yet. The null test comes first, as a missing saved copy
    // must give false and not be read.
    b.typesKept = c->savedVarTypes && std::equal(ctx->varTypes, ctx->varTypes + ctx->app_n, c->varTypes) &&
                  std::equal(ctx->varTypes, ctx->varTypes + ctx->app_n, c->savedVarTypes);
    // Without an array the vector stays empty, which the linear test reads as "no tolerances of
    // its own were set".
    if (c->varFeasTols) b.varFeasTols.assign(c->varFeasTols, c->varFeasTols + c->app_n);
    return b;
}

// Builds the sub-problems of a task without node and of a child of a stored
// root on `ctx`, in a machine whose node sub-solves may use 3 threads for
// their multistart.
std::pair<Built, Built> buildBoth(TX_context* ctx) {
    auto p = bnbfixture::parameters(1);
    // Differs from the width 1 of the machine and from the single thread expected of
    // mip_numthreads, so the check on ms_numthreads shows which setting it came from.
    p.node_ms_threads = 3;
    TestMachine machine(ctx, p);
    auto root = machine.create_node(1);
    auto child = childOf(root, branch(1, 1.25, 0, 1));
    std::pair<Built, Built> built;
    machine.add_root([&](FnTask& task, DynamicData& data) {
        ContextPtr c = task.build_context(data);
        built.first = inspect(ctx, c.get());
        // Inspected first, since the move empties `c`. The context is stored although unsolved:
        // the second task needs only a stored ancestor to start from.
        root->stored_context = std::move(c);
    });
    machine.add_root([&](FnTask& task, DynamicData& data) {
        // The temporary context lives until the end of this full expression, long enough for
        // inspect to copy its values, and is then released.
        built.second = inspect(ctx, task.build_context(data).get());
    }, child, -1, 1, {1.0});
    EXPECT_EQ(machine.run(1), 0);
    return built;
}

// Holds for linear and nonlinear problems, with and without a node. Settings that depend on either
// are checked in the tests themselves.
void expectCommonSettings(const Built& b, const TX_context* ctx) {
    EXPECT_EQ(b.refinement, 1);
    EXPECT_EQ(b.cgMaxit, 10);
    EXPECT_EQ(b.jsoninfo, 0);
    EXPECT_EQ(b.newpoint, 0);
    EXPECT_EQ(b.mipThreads, 1);
    EXPECT_EQ(b.msThreads, 3);
    EXPECT_EQ(b.debug, 0);
    EXPECT_EQ(b.mipDebug, 0) << "nested searches keep off the outer run's debug files";
    EXPECT_EQ(b.outsub, 0);
    EXPECT_EQ(b.substitution, 0);
    EXPECT_EQ(b.mipNodeSubsolve, 1);
    EXPECT_EQ(b.feasScaleSet, 1);
    // An exact comparison on purpose: the factor has to be carried over from the original problem,
    // not computed again.
    EXPECT_EQ(b.feasScale, ctx->feasScaleFactor);
    EXPECT_TRUE(b.typesKept);
}

TEST(NodeContext, ALinearNodeSubSolveIsAnLpReSolveAndTheTaskWithoutNodeTheRoot) {
    bnbfixture::InTempDir here;
    ContextPtr ctx = bnbfixture::mipContext("T2");
    // Switched on in the outer problem so that the 0 expected in the sub-problems proves a reset
    // and not just a default.
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_DEBUG, 1), 0);
    // Unlike the algorithm 1 expected at the node, so a task that took the wrong one of the two
    // options is noticed.
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_ROOTALG, 2), 0);
    const auto [top, node] = buildBoth(ctx.get());
    for (const Built* b : {&top, &node}) {
        expectCommonSettings(*b, ctx.get());
        EXPECT_EQ(b->maxcrossit, 5) << "a linear node finishes with a longer crossover";
        EXPECT_EQ(b->msEnable, 0);
        EXPECT_EQ(b->linearSubproblem, 1);
        EXPECT_TRUE(b->workCallback) << "mip_lpalg 1 is no active-set LP";
        EXPECT_FALSE(b->lpHook);
        EXPECT_TRUE(b->varFeasTols.empty()) << "an LP's integer variables keep their tolerances";
    }
    EXPECT_EQ(top.algorithm, 2) << "mip_rootalg";
    // The task without node gets the much tighter 1e-15, the node 1e-8. Together with
    // rootRelaxation these values tell the two kinds of task apart.
    EXPECT_EQ(top.ftol, 1e-15);
    EXPECT_EQ(top.rootRelaxation, 1);
    EXPECT_NE(top.restartMode, 2);
    EXPECT_EQ(node.algorithm, 1) << "mip_lpalg";
    EXPECT_EQ(node.ftol, 1e-8);
    EXPECT_EQ(node.rootRelaxation, 0);
    EXPECT_NE(node.restartMode, 2) << "the interior point re-solves a node afresh";
}

TEST(NodeContext, AnLpSolvedByTheActiveSetCountsSimplexEventsInsteadOfIterates) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    // Both options are needed: the task without node takes its algorithm from mip_rootalg, the
    // linear node from mip_lpalg.
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_LPALG, 3), 0);
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_ROOTALG, 3), 0);
    const auto [top, node] = buildBoth(ctx.get());
    for (const Built* b : {&top, &node}) {
        // The hook and the work callback exclude each other here; the test before this one expects
        // the opposite pair.
        EXPECT_TRUE(b->lpHook);
        EXPECT_FALSE(b->workCallback);
    }
    EXPECT_EQ(node.restartMode, 2) << "presolve keeps its reductions off below a stored node";
}

TEST(NodeContext, ANonlinearNodeSubSolveTightensIntegerTolerancesAndRunsTheNodeAlgorithm) {
    ContextPtr ctx = bnbfixture::mipContext("T7");
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_NODEALG, 2), 0);
    // Turned on so that the 1 expected below is visibly kept, where the linear test expects 0.
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MULTISTART, 1), 0);
    ASSERT_EQ(TX_set_double_param(ctx.get(), TX_PARAM_MIP_INTEGERTOL, 1e-7), 0);
    const auto [top, node] = buildBoth(ctx.get());
    for (const Built* b : {&top, &node}) {
        expectCommonSettings(*b, ctx.get());
        EXPECT_EQ(b->maxcrossit, 0) << "no crossover after a nonlinear node's interior point";
        EXPECT_EQ(b->msEnable, 1) << "only LPs switch the multistart off";
        EXPECT_EQ(b->linearSubproblem, 0);
        EXPECT_NE(b->restartMode, 2);
        EXPECT_TRUE(b->workCallback);
        // One entry per variable in the order x, y1, y2; the integers get the mip_integertol set
        // above.
        EXPECT_EQ(b->varFeasTols, (std::vector<double>{0.0, 1e-7, 1e-7})) << "x is continuous";
    }
    EXPECT_EQ(top.algorithm, 1) << "mip_rootalg";
    EXPECT_EQ(top.ftol, 1e-15);
    EXPECT_EQ(node.algorithm, 2) << "mip_nodealg";
    EXPECT_EQ(node.ftol, 1e-8);
}

TEST(NodeContext, ASearchOnASubProblemGetsNoRootSettings) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine outer(ctx.get(), bnbfixture::parameters(1));
    Built inner;
    outer.add_root([&](FnTask& task, DynamicData& data) {
        // A sub-problem solved by a search of its own, as a dive's is.
        ContextPtr sub = task.build_context(data);
        // Built on the sub-problem, not on the outer context. Its first task has no node either,
        // yet must get the node values 1e-8 and 0 instead of the 1e-15 and 1 of an outermost
        // search. Declared after `sub`, it is destroyed before it.
        TestMachine nested(sub.get(), bnbfixture::parameters(1));
        nested.add_root([&](FnTask& t, DynamicData& d) { inner = inspect(sub.get(), t.build_context(d).get()); });
        EXPECT_EQ(nested.run(1), 0);
    });
    ASSERT_EQ(outer.run(1), 0);
    EXPECT_EQ(inner.ftol, 1e-8);
    EXPECT_EQ(inner.rootRelaxation, 0);
    EXPECT_EQ(inner.algorithm, 1) << "mip_lpalg";
}

// The limits left to a sub-solve: the mixed-integer limit less the total
// clocks, at least 1 ms.
TEST(NodeContext, TheSubSolveGetsWhatIsLeftOfTheTimeLimits) {
    // Static because the clock takes plain functions: a lambda can reach static variables without
    // a capture, and only captureless lambdas convert to function pointers.
    static uint32_t tick = 0;
    static uint64_t user100ns = 0;
    TimerClock clock{[] { return tick; }, [](uint64_t* kernel, uint64_t* user) {
                         *kernel = 0;
                         *user = user100ns;
                     }};
    timerSetClock(&clock);
    ContextPtr ctx = bnbfixture::mipContext("T2");
    ASSERT_EQ(TX_set_double_param(ctx.get(), TX_PARAM_MIP_MAXTIMEREAL, 10.0), 0);
    ASSERT_EQ(TX_set_double_param(ctx.get(), TX_PARAM_MIP_MAXTIMECPU, 20.0), 0);
    struct Case {
        uint32_t elapsedMs;
        uint64_t cpu100ns;
        double real, cpu;
    };
    // The CPU clock counts units of 100 ns. First case: 10 - 4 = 6 s real, and 50000000 units are
    // 5 s, so 20 - 5 = 15 s. Second: exactly nothing is left. Third: 2 s and 10 s overdrawn. Both
    // of the latter are raised to 0.001 s, so a sub-solve is not handed a zero or negative limit.
    for (const Case& k : {Case{4000, 50000000, 6.0, 15.0}, Case{10000, 200000000, 0.001, 0.001},
                          Case{12000, 300000000, 0.001, 0.001}}) {
        // The clocks are set back before the timers start and moved on afterwards, so only the
        // case's own time counts as elapsed. The start at 1000 shows that a difference is used,
        // not the raw tick.
        tick = 1000;
        user100ns = 0;
        startTimer(ctx->timers, kTimerMipSolve);
        startCpuTimer(ctx->timers, kCpuTimerMip);
        tick += k.elapsedMs;
        user100ns = k.cpu100ns;
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        double real = 0, cpu = 0;
        machine.add_root([&](FnTask& task, DynamicData& data) {
            ContextPtr c = task.build_context(data);
            real = c->options.maxtime_real;
            cpu = c->options.maxtime_cpu;
        });
        ASSERT_EQ(machine.run(1), 0);
        EXPECT_NEAR(real, k.real, 1e-6) << k.elapsedMs;
        EXPECT_NEAR(cpu, k.cpu, 1e-6) << k.elapsedMs;
    }
    // The clock is a local object whose address was handed over, so it must be withdrawn before
    // the function returns.
    timerSetClock(nullptr);
}

TEST(NodeContext, WithMipOutsubTheTasksSubSolvesWriteItsOwnLog) {
    bnbfixture::InTempDir here;
    ContextPtr ctx = bnbfixture::mipContext("T2");
    // The order matters: 0 runs first, while no log exists. After the run with 1 the file stays in
    // the directory and the check for its absence would fail.
    for (int outsub : {0, 1}) {
        ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_MIP_OUTSUB, outsub), 0);
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        // Does no sub-solve, so no log 0 may appear. It also moves the next task to position 1,
        // which shows that the file name carries the task's position.
        machine.add_root([](FnTask&, DynamicData&) {});  // position 0
        machine.add_root([&](FnTask& task, DynamicData& data) {
            for (int solve = 0; solve < 2; ++solve) {
                ContextPtr child = task.build_context(data);
                EXPECT_EQ(child->options.outlev, outsub ? 6 : 0);
                bnbfixture::solveRelaxation(child.get());
            }
        }, nullptr, -1, 1, {1.0});
        ASSERT_EQ(machine.run(1), 0);
        EXPECT_FALSE(std::filesystem::exists("tdbg_mip_0.log"));
        EXPECT_EQ(std::filesystem::exists("tdbg_mip_1.log"), outsub == 1);
    }
    std::ifstream log("tdbg_mip_1.log");
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    size_t exits = 0;
    // One "EXIT: " is expected per solve. A second solve that truncated the file would leave 1,
    // and a file of its own would too.
    for (size_t at = text.find("EXIT: "); at != std::string::npos; at = text.find("EXIT: ", at + 1)) ++exits;
    EXPECT_EQ(exits, 2u) << "both sub-solves of the task, one file";
}

// ---- refusals ----

std::string failureOf(TestMachine& machine) {
    // EXPECT and not ASSERT while stderr is captured: the capture has to be ended before the next
    // one starts, and a fatal assertion is not allowed in a function that returns a value.
    std::string text;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(machine.run(1), 1);
    text = ::testing::internal::GetCapturedStderr();
    return text;
}

TEST(NodeContext, RefusedBuildsEndTheRunWithTheirTexts) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    const auto expectFailure = [&](const std::function<void(TestMachine&, std::shared_ptr<NodeNLPBB>)>& setUp,
                                   const std::string& text) {
        // A new machine and root for each refusal, since a failed run and the damaged node must
        // not carry over. Only the context is shared.
        TestMachine machine(ctx.get(), bnbfixture::parameters(1));
        auto root = machine.create_node(1);
        setUp(machine, root);
        const std::string printed = failureOf(machine);
        EXPECT_NE(printed.find("Internal error:"), std::string::npos) << printed;
        EXPECT_NE(printed.find(text), std::string::npos) << printed;
    };
    const auto build = [](FnTask& task, DynamicData& data) { task.build_context(data); };

    // A task on a node must say which cut round it stands for; -1 is accepted elsewhere in these
    // tests, kUnsetRound is not.
    expectFailure([&](TestMachine& m, auto root) { m.add_root(build, root, tarvex::TarvexTask::kUnsetRound); },
                  "'build_context': 'parameters.cutting_plane_round' must be set");
    expectFailure([&](TestMachine& m, auto root) {
        // Two empty rounds make 0 and 1 the valid numbers, so 2 is the first one refused.
        root->cuts.resize(2);
        m.add_root(build, root, 2);
    }, "0: cutting_plane_round 2 >= (Counter)node->cuts.size() 2.");
    expectFailure([&](TestMachine& m, auto root) {
        root->reduced_cost_fixings.emplace_back(7, 1.0);  // T2 has two variables
        m.add_root(build, root, -1);
    }, "Failed to apply reduced cost fixing (TX_set_var_lobnd)");
    // This flag belongs to the shared context, hence this case comes last and the flag is put back
    // after it.
    ctx->feasScaleSet = 0;
    expectFailure([&](TestMachine& m, auto) { m.add_root(build); },
                  "build_context: tarvex_context_orig->bHaveSetFeasScale is FALSE.");
    ctx->feasScaleSet = 1;
}

TEST(NodeContext, RoundsAndFixingsReachTheChildAndTheCutList) {
    ContextPtr ctx = bnbfixture::mipContext("T2");
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    auto root = machine.create_node(1);
    auto child = childOf(root, branch(1, 1.25, 0, 1));
    // Round 0 of the root: x + y <= 2; round 1: x <= 1.
    auto sum = std::make_shared<const tarvex::Cut>(tarvex::kCutGomory, -DBL_MAX, 2.0, std::vector<int>{0, 1},
                                                   std::vector<double>{1, 1});
    auto single = std::make_shared<const tarvex::Cut>(tarvex::kCutKnapsack, -DBL_MAX, 1.0, std::vector<int>{0},
                                                      std::vector<double>{1});
    // The outer index is the round, the inner list holds that round's cuts.
    root->cuts = {{sum}, {single}};
    // Fixes variable 0, x, at 0.
    root->reduced_cost_fixings.emplace_back(0, 0.0);
    struct Seen {
        int m = 0;
        double xLo = 0, xUp = 0, yUp = 0;
        std::vector<tarvex::CutPtr> applied;
    };
    std::map<int64_t, Seen> seen;  // by round, -1 the child's first task
    // Makes the task body for one key. The key is captured by value because the parameter ends
    // with this call, long before the task runs.
    const auto look = [&](int64_t key) {
        return [&, key](FnTask& task, DynamicData& data) {
            Seen s;
            // The second argument asks for the list of cuts that were put into the sub-problem.
            ContextPtr c = task.build_context(data, {nullptr, &s.applied});
            s.m = c->app_m;
            s.xLo = c->app_xLoBnds[0];
            s.xUp = c->app_xUpBnds[0];
            s.yUp = c->app_xUpBnds[1];
            seen[key] = s;
        };
    };
    machine.add_root(look(0), root, 0);
    machine.add_root(look(1), root, 1);
    machine.add_root(look(-1), child, -1);
    ASSERT_EQ(machine.run(1), 0);
    // T2's own row plus the single cut of round 0.
    EXPECT_EQ(seen[0].m, 2);
    EXPECT_EQ(seen[0].applied, std::vector<tarvex::CutPtr>{sum});
    // Round 1 replaces round 0 and is not added to it. The comparison is between pointers: the
    // very same cut objects are reported.
    EXPECT_EQ(seen[1].applied, std::vector<tarvex::CutPtr>{single});
    EXPECT_EQ(seen[-1].applied, std::vector<tarvex::CutPtr>{single}) << "the parent's last round";
    EXPECT_EQ(seen[-1].m, 2);
    // y's upper bound falls from 3 to 1, and only in the child.
    EXPECT_EQ(seen[-1].yUp, 1.0) << "the decision";
    for (const auto& [round, s] : seen) {
        EXPECT_EQ(s.xLo, 0.0) << round;
        EXPECT_EQ(s.xUp, 0.0) << "the root's fixing holds below it; round " << round;
    }
}

}  // namespace
