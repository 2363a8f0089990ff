// Node rounding rules and heuristic-only rounding, the heuristic launcher's
// decisions, the heuristic task frame (trace line and publication), the cut
// round's selection and probing sign, and the reference solution readers.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include <OsiClpSolverInterface.hpp>
#include <OsiRowCut.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/lp/clp_model_handle.h"
#include "bnb/cut_round.h"
#include "bnb/heuristic_launcher.h"
#include "bnb/node_task.h"
#include "bnb/rounding.h"
#include "heuristics/heuristic_task.h"
#include "machine_core_fixture.h"

namespace {

using bnbfixture::TestMachine;
using tarvex::ContextPtr;
using tarvex::HeuristicClass;
using tarvex::HeuristicLaunch;
using tarvex::LaunchSite;
using tarvex::TarvexTask;

// n variables of one type with the bounds [lo, up].
ContextPtr variables(int n, int type, double lo, double up) {
    // Handed to the owning pointer right after creation, so the context is released on every path.
    // Checks are EXPECT because a function returning a value cannot use ASSERT.
    TX_context* raw = nullptr;
    EXPECT_EQ(TX_new(&raw), 0);
    ContextPtr ctx(raw);
    EXPECT_EQ(TX_add_vars(raw, n, nullptr), 0);
    EXPECT_EQ(TX_set_int_param(raw, TX_PARAM_OUTLEV, 0), 0);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(TX_set_var_type(raw, j, type), 0);
        EXPECT_EQ(TX_set_var_lobnd(raw, j, lo), 0);
        EXPECT_EQ(TX_set_var_upbnd(raw, j, up), 0);
    }
    return ctx;
}

// ---- rounding rules ----

TEST(NodeRounding, EachRuleRoundsOneVariableAsItsTableSays) {
    // One variable per case: the point, its box and the rounded value. The expected values are
    // compared exactly, as a result is an integer, a bound or the untouched input.
    struct Case {
        const char* code;
        int type;
        double lo, up, x, expected;
    };
    // The TRV0 rows show a rule that ignores x: it takes the point of the box nearest to zero, so
    // [2, 7] gives 2, [-7, -2] gives -2 and [-3, 4] gives 0. The FRDG rows go to the nearest
    // integer, a half going up, and then into the box: 12.4 becomes 12 and is cut to 5.
    const Case cases[] = {
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, 2.5, 3},
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, -0.5, 0},  // below the box by less than one
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, 5 - 5e-10, 5},
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, 5.3, 5},
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, -7.5, 0},  // far outside: still into the box
        {"FRDG", TX_VARTYPE_INTEGER, 0, 5, 12.4, 5},
        {"FRDG", TX_VARTYPE_CONTINUOUS, 0, 5, 2.5, 2.5},
        {"DRDG", TX_VARTYPE_INTEGER, 0, 5, 3 - 1e-10, 2},  // no tolerance in the default
        {"URDG", TX_VARTYPE_INTEGER, 0, 5, 3 + 1e-10, 4},
        {"DRDG", TX_VARTYPE_INTEGER, 0, 5, 7.2, 5},
        {"TRV0", TX_VARTYPE_INTEGER, 2, 7, 4.5, 2},
        {"TRV0", TX_VARTYPE_INTEGER, -7, -2, -4.5, -2},
        {"TRV0", TX_VARTYPE_INTEGER, -3, 4, 1.5, 0},
        {"TRV0", TX_VARTYPE_CONTINUOUS, -3, 4, 1.7, 0},  // continuous ones too
        {"TRV1", TX_VARTYPE_INTEGER, 2, 7, 4.5, 2},
        {"TRVL", TX_VARTYPE_INTEGER, 2, 7, 4.5, 2},
        {"TRVU", TX_VARTYPE_INTEGER, 2, 7, 4.5, 7},
        {"FCRD", TX_VARTYPE_INTEGER, 0, 5, 2.15, 2},  // within 0.2
    };
    for (const Case& c : cases) {
        ContextPtr ctx = variables(1, c.type, c.lo, c.up);
        // Code and number must map to each other both ways; a negative number would mean an
        // unknown code. None of these rules needs the root point, so null is passed for it below.
        const int number = tarvex::rounding_code_number(c.code);
        ASSERT_GE(number, 0) << c.code;
        EXPECT_STREQ(tarvex::rounding_code_name(number), c.code);
        const auto y = tarvex::round_point(ctx.get(), number, &c.x, nullptr);
        ASSERT_TRUE(y.has_value()) << c.code;
        EXPECT_EQ((*y)[0], c.expected) << c.code << " at " << c.x << " in [" << c.lo << ", " << c.up << "]";
    }
}

TEST(NodeRounding, CodesWithoutARuleGiveNoPoint) {
    ContextPtr ctx = variables(1, TX_VARTYPE_INTEGER, 0, 5);
    const double x = 2.5;
    for (const char* code : {"PRDG", "GRDG"})
        EXPECT_FALSE(tarvex::round_point(ctx.get(), tarvex::rounding_code_number(code), &x, nullptr)) << code;
    // A number outside the table must be refused just like a code without a rule: no point, rather
    // than an unrounded copy of x.
    EXPECT_FALSE(tarvex::round_point(ctx.get(), 15, &x, nullptr));
    EXPECT_EQ(tarvex::rounding_code_number("XXXX"), -1);
    // The name of an unknown number is an empty string and not null, so callers can print it.
    EXPECT_STREQ(tarvex::rounding_code_name(15), "");
}

TEST(NodeRounding, TheParityRuleAlternatesByTheSumOfUndecidedIndexes) {
    ContextPtr ctx = variables(5, TX_VARTYPE_INTEGER, 0, 10);
    // Variables 0 and 3 are integral: 1, 2 and 4 are undecided, s = 7.
    const double x[] = {1.0, 1.5, 2.5, 3.0, 4.5};
    const auto y = tarvex::round_point(ctx.get(), tarvex::rounding_code_number("RRDG"), x, nullptr);
    ASSERT_TRUE(y);
    // The index plus s is 8, 9 and 11 for the variables 1, 2 and 4. The even one goes down, 1.5 to
    // 1, the odd ones go up, 2.5 to 3 and 4.5 to 5. The integral variables 0 and 3 keep their
    // values and do not count in s.
    EXPECT_EQ(*y, (std::vector<double>{1, 1, 3, 3, 5}));
}

TEST(NodeRounding, TheLineRuleRoundsAwayFromTheRootPoint) {
    ContextPtr ctx = variables(3, TX_VARTYPE_INTEGER, 0, 10);
    const double x[] = {2.5, 2.5, 2.5};
    const double root[] = {3.0, 2.0, 2.5};
    const auto y = tarvex::round_point(ctx.get(), tarvex::rounding_code_number("LRDG"), x, root);
    ASSERT_TRUE(y);
    // The rounding continues the way from the root to the node: 3.0 to 2.5 was a fall, so 2; 2.0
    // to 2.5 was a rise, so 3. Without a move the third variable goes up.
    EXPECT_EQ(*y, (std::vector<double>{2, 3, 3}));
}

TEST(NodeRounding, ThresholdRoundingsGoToTheNearIntegerElseOneWay) {
    ContextPtr ctx = variables(3, TX_VARTYPE_INTEGER, 0, 10);
    const double x[] = {2.1, 2.5, 2.9};
    // 2.1 and 2.9 lie within 0.2 of an integer and go there in both directions. Only 2.5 is far
    // from both, and there the two functions differ: 3 here, 2 in the next line.
    EXPECT_EQ(tarvex::round_point_up(ctx.get(), x, 0.2), (std::vector<double>{2, 3, 3}));
    EXPECT_EQ(tarvex::round_point_down(ctx.get(), x, 0.2), (std::vector<double>{2, 2, 3}));
    EXPECT_EQ(tarvex::round_point_nearest(ctx.get(), x), (std::vector<double>{2, 3, 3}));
}

// ---- the launcher ----

struct LaunchCase {
    // One call of the launcher: the problem is ten variables of one type, the site says where in
    // the search the call happens, and the options function selects the heuristics.
    const char* what;
    int types;                 // TX_VARTYPE_* of every variable
    int near;                  // variables 0 .. near-1 near-integral, the rest at .5
    LaunchSite site;
    void (*options)(TX_context*);
    std::vector<std::pair<HeuristicClass, int>> expected;
};

std::vector<std::pair<HeuristicClass, int>> plan(const LaunchCase& c, const tarvex::Solution* incumbent = nullptr) {
    ContextPtr ctx = variables(10, c.types, 0, 10);
    // 3.005 is meant to count as near-integral and 3.5 not, so `near` sets the share of
    // near-integral variables in tenths.
    for (int j = 0; j < 10; ++j) ctx->app_x[j] = j < c.near ? 3.005 : 3.5;
    c.options(ctx.get());
    std::vector<std::pair<HeuristicClass, int>> kinds;
    // The same context serves as the problem and as the solved relaxation. The order of the
    // launches is kept, so the expected lists fix it too.
    for (const HeuristicLaunch& l : tarvex::plan_heuristic_tasks(ctx.get(), ctx.get(), incumbent, c.site))
        kinds.emplace_back(l.kind, l.argument);
    return kinds;
}

LaunchSite at(bool root, int64_t restart, int64_t round, int64_t position, bool finishing) {
    LaunchSite s;
    s.root = root;
    s.restart_id = restart;
    s.round = round;
    s.position = position;
    s.finishing = finishing;
    return s;
}

// The base of the option sets below. Each of them starts from it and then switches heuristics off,
// so a heuristic option added here must also be cleared in rensOnly.
void allOn(TX_context* c) {
    c->options.mip_rounding = 3;
    c->options.mip_heuristic_feaspump = 1;
    c->options.mip_heuristic_mpec = 1;
    c->options.mip_heuristic_localsearch = 1;
    c->options.mip_heuristic_diving = 31;
    c->options.mip_heuristic_lns = 3;
    c->options.mip_restart = 0;
}
// Also the starting point of the three functions that follow. They have to clear mip_heuristic_lns
// again, the one heuristic this function leaves on.
void rensOnly(TX_context* c) {
    allOn(c);
    c->options.mip_rounding = 0, c->options.mip_heuristic_feaspump = 0, c->options.mip_heuristic_mpec = 0;
    c->options.mip_heuristic_localsearch = 0, c->options.mip_heuristic_diving = 0, c->options.mip_heuristic_lns = 1;
}
void mpecOnly(TX_context* c) {
    rensOnly(c);
    c->options.mip_heuristic_lns = 0, c->options.mip_heuristic_mpec = 1;
}
void localSearchOnly(TX_context* c) {
    rensOnly(c);
    c->options.mip_heuristic_lns = 0, c->options.mip_heuristic_localsearch = 1;
}
// The two families are on together, so their conditions are seen side by side in one list of
// launches.
void divingAndDichotomic(TX_context* c) {
    rensOnly(c);
    c->options.mip_heuristic_lns = 0, c->options.mip_heuristic_diving = 31, c->options.mip_rounding = 3;
}

TEST(HeuristicLauncher, StartsTheTasksItsConditionsAllow) {
    using K = HeuristicClass;
    // Cases mostly come in pairs that differ in one condition. RENS starts with 6 near-integral
    // variables of 10 and not with 5. MPEC starts with binaries and not with general integers.
    // Local search starts in the root's round 0 and when the root is finished, but not in round 2
    // before that. Below the root, the diving 8 starts at position 1301 and not at 1300.
    const LaunchCase cases[] = {
        {"non-root node in phase 0", TX_VARTYPE_BINARY, 10, at(false, 0, 0, 0, true), &allOn, {}},
        {"6 of 10 near-integral", TX_VARTYPE_INTEGER, 6, at(true, 1, 0, 7, true), &rensOnly, {{K::kRens, 0}}},
        {"5 of 10 near-integral", TX_VARTYPE_INTEGER, 5, at(true, 1, 0, 7, true), &rensOnly, {}},
        {"general integer", TX_VARTYPE_INTEGER, 0, at(true, 1, 0, 7, true), &mpecOnly, {}},
        {"binaries only", TX_VARTYPE_BINARY, 0, at(true, 1, 0, 7, true), &mpecOnly, {{K::kMpec, 0}}},
        {"root, first call", TX_VARTYPE_BINARY, 0, at(true, 1, 0, 7, false), &localSearchOnly, {{K::kLocalSearch, 0}}},
        {"root, cut round", TX_VARTYPE_BINARY, 0, at(true, 1, 2, 7, false), &localSearchOnly, {}},
        {"root, finished", TX_VARTYPE_BINARY, 0, at(true, 1, 2, 7, true), &localSearchOnly, {{K::kLocalSearch, 0}}},
        {"root: dichotomic and divings, no line search",
         TX_VARTYPE_BINARY,
         0,
         at(true, 1, 0, 1301, false),
         &divingAndDichotomic,
         {{K::kDichotomicRounding, 0}, {K::kDichotomicRounding, 1}, {K::kDiving, 4}, {K::kDiving, 5}, {K::kDiving, 6}}},
        {"below the root: line search only at its period",
         TX_VARTYPE_BINARY,
         0,
         at(false, 1, 0, 1301, true),
         &divingAndDichotomic,
         {{K::kDiving, 8}}},
        {"below the root, off period", TX_VARTYPE_BINARY, 0, at(false, 1, 0, 1300, true), &divingAndDichotomic, {}},
    };
    // Each case gets a problem of its own, so no option or point carries over. No incumbent is
    // passed, hence all the launches are those of a search without a solution.
    for (const LaunchCase& c : cases) EXPECT_EQ(plan(c), c.expected) << c.what;
}

TEST(HeuristicLauncher, EveryLaunchHasItsTaskClass) {
    // The list is written out by hand: a further class is covered only once it is entered here.
    for (HeuristicClass k : {HeuristicClass::kDichotomicRounding, HeuristicClass::kFeasibilityPump,
                             HeuristicClass::kMpec, HeuristicClass::kLocalSearch, HeuristicClass::kDiving,
                             HeuristicClass::kRens, HeuristicClass::kRins})
        EXPECT_TRUE(tarvex::heuristic_class_in_build(k)) << tarvex::heuristic_class_name(k);
}

// ---- the trace line and the family codes ----

TEST(HeuristicTask, TheTraceLineCarriesTheRestartIdOnlyWhenGiven) {
    const double inf = std::numeric_limits<double>::infinity();
    // The value is written as a quoted string because JSON has no number for infinity.
    EXPECT_EQ(tarvex::heuristic_restart_record(nullptr, inf, "REPAIR"),
              "{\"SOLUTION_VALUE\": \"inf\", \"TYPE\": \"HEURISTIC\", \"NAME\": \"REPAIR\"}");
    // The id goes in by pointer so that "none" and -1 differ: null leaves the field out, while -1
    // is printed like another id.
    const int64_t id = -1;
    // The last argument puts a blank before the name, which is part of the expected text. A finite
    // value is printed with six decimals.
    EXPECT_EQ(tarvex::heuristic_restart_record(&id, 2.5, "DURD", true),
              "{\"RESTART_ID\": -1, \"SOLUTION_VALUE\": \"2.500000\", \"TYPE\": \"HEURISTIC\", \"NAME\": \" DURD\"}");
}

// A heuristic of the frame: fixes T7's integers at the optimum's values and
// solves for x.
class ProbeTask : public tarvex::HeuristicTask {
public:
    // AbstractTask is initialised here although it is not a direct base: it is a virtual base, and
    // the most derived class has to construct it.
    explicit ProbeTask(TarvexTask* father) : AbstractTask(&father->machine()), HeuristicTask(father, nullptr, -1) {}
    // This text reappears as "Name" in the JSON entry that the test reads.
    std::string get_name() const override { return "probe"; }
    void process_task() override {
        auto& data = static_cast<DynamicData&>(machine().get_task_dynamic_data(*this));
        ContextPtr child;
        // The lambda adjusts the sub-problem before it is solved, and `child` receives the
        // context, so that the point can still be read afterwards.
        const int rc = sub_solve(data, child, [](TX_context* ch) {
            // One entry per variable in the order x, y1, y2. Only the integers are fixed, at 1 and
            // 2; x stays free and the solve moves it from the 1.0 given here to sqrt 3.
            const double y[] = {1.0, 1.0, 2.0};
            tarvex::fix_integer_variables(ch, y);
            // With the integers fixed nothing is left to branch on, so the sub-problem can be
            // solved as a continuous one.
            tarvex::relax_integrality(ch);
        });
        // Without a point nothing is added, but the publication below still takes place, so the
        // call is counted either way.
        if (tarvex::relaxation_has_point(rc))
            data.solutions.push_back(std::make_shared<tarvex::Solution>(machine().context, child.get(), "PRB"));
        // Called after the solution was added, as success is judged from the task's data. The
        // counter and the JSON section are chosen separately: this call counts under
        // kHeuristicRens and writes under "MPEC".
        publish_heuristic(data, tarvex::kHeuristicRens, "MPEC",
                          [](cJSON* entry) { cJSON_AddNumberToObject(entry, "NumberOfIterations", 3); });
    }
};

TEST(HeuristicTask, APublicationCountsTheCallItsSuccessAndWritesItsJsonEntry) {
    ContextPtr ctx = bnbfixture::mipContext("T7");
    ASSERT_EQ(TX_set_int_param(ctx.get(), TX_PARAM_OUT_JSONINFO, 1), 0);
    // The test supplies its own empty tree for the run to fill. cJSON_Delete accepts null, so it
    // does not matter whether there was one before.
    cJSON_Delete(ctx->solveJson);
    ctx->solveJson = cJSON_CreateObject();
    {
        // The inner block ends the machine's life before the JSON tree is read and freed.
        TestMachine machine(ctx.get(), bnbfixture::parameters(2));
        machine.add_root([](bnbfixture::FnTask& task, TarvexTask::DynamicData& data) {
            // The probe is started from inside a running task, as it needs a father. The father
            // publishes its own data as well, apart from the probe's publication.
            task.machine().add_task(&task, std::make_unique<ProbeTask>(&task));
            task.publish(data);
        });
        ASSERT_EQ(machine.run(2), 0);
        // A reference into the machine's result, so it is valid only inside this block.
        const tarvex::HeuristicStatistics& rens = machine.last().heuristic_counters[tarvex::kHeuristicRens];
        EXPECT_EQ(rens.calls, 1);
        EXPECT_EQ(rens.successes, 1) << "the first solution beats an empty pool";
        const auto best = std::dynamic_pointer_cast<tarvex::Solution>(machine.last().solution_pool->get_best());
        ASSERT_TRUE(best);
        EXPECT_EQ(best->source(), "PRB");
        // The objective at (sqrt 3, 1, 2), T7's optimum.
        EXPECT_NEAR(best->objective(), 0.8817968, 1e-6);
    }
    // cJSON returns null for a missing item and accepts null as the parent. A missing level
    // therefore ends in array size 0 and a failed check, not in a crash.
    const cJSON* mpec = cJSON_GetObjectItem(
        cJSON_GetObjectItem(cJSON_GetObjectItem(ctx->solveJson, "NLPBB"), "Heuristics"), "MPEC");
    ASSERT_EQ(cJSON_GetArraySize(mpec), 1);
    const cJSON* entry = cJSON_GetArrayItem(mpec, 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(entry, "Name")), "probe");
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(entry, "Time")));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(entry, "HasImprovedBestSolution")), 1);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(entry, "NumberOfIterations")), 3);
    cJSON_Delete(ctx->solveJson);
    // The entries read above belonged to the tree just freed; the pointer is cleared so that the
    // context does not keep it.
    ctx->solveJson = nullptr;
}

TEST(CutRound, OnlyTheProbingGeneratorsEmptyRowSignsAnInfeasibleNode) {
    OsiRowCut sign;
    // A row without coefficients has the activity 0, which cannot reach a lower bound of DBL_MAX.
    // The two rows after it are empty as well, but 0 satisfies them: [-1, 0] contains it, and so
    // does a mere upper bound of 0.
    sign.setLb(DBL_MAX);
    sign.setUb(0.0);
    EXPECT_TRUE(tarvex::is_probing_infeasibility(sign));
    OsiRowCut range;
    range.setLb(-1.0);
    range.setUb(0.0);
    EXPECT_FALSE(tarvex::is_probing_infeasibility(range));
    OsiRowCut upper;
    upper.setUb(0.0);
    EXPECT_FALSE(tarvex::is_probing_infeasibility(upper));
}

TEST(CutRound, FamilyCodesOfTheCorePoolMapToCutTypes) {
    EXPECT_EQ(tarvex::cut_type_of_family(2), tarvex::kCutKnapsack);
    EXPECT_EQ(tarvex::cut_type_of_family(4), tarvex::kCutGomory);
    EXPECT_EQ(tarvex::cut_type_of_family(7), tarvex::kCutLiftAndProject);
    // Caught by hand because the text is checked too, with the unknown number in it; EXPECT_THROW
    // would only look at the type.
    try {
        tarvex::cut_type_of_family(9);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown cut family: '9'");
    }
}

// ---- selection of a cut round ----

tarvex::CutPtr row(std::vector<int> indices, std::vector<double> values, double upper) {
    // A row with an upper bound only. Its efficacy at x is (activity - upper) / norm of the
    // coefficients.
    return std::make_shared<const tarvex::Cut>(tarvex::kCutKnapsack, -DBL_MAX, upper, std::move(indices),
                                               std::move(values));
}

TEST(CutRound, SelectionSkipsNearlyParallelCutsAndStopsPastTheBudget) {
    // With all values at 1 a row's activity is the sum of its coefficients. For `a` that gives (2
    // - 1) / sqrt 2 = 0.707, for `nearA` (2.1 - 1) / 1.487 = 0.74, so the near copy ranks first.
    const double x[] = {1, 1, 1, 1};
    const auto a = row({0, 1}, {1, 1}, 1);           // efficacy 1/sqrt 2
    const auto nearA = row({0, 1}, {1, 1.1}, 1);  // cosine 0.999 with a, efficacy 0.74
    const auto b = row({2}, {1}, 0.5);               // efficacy 0.5
    const auto c = row({3}, {1}, 0.8);               // efficacy 0.2
    const auto zero = row({3}, {0}, -1);              // no coefficients: never a candidate
    {
        std::vector<tarvex::CutPtr> cuts;
        // The candidates are passed out of order to show that they are ranked: 0.74, 0.707, 0.5,
        // 0.2. Only `a` is dropped, for its cosine with the better `nearA`.
        const auto taken = tarvex::select_cuts({c, b, nearA, a, zero}, x, 10, cuts);
        EXPECT_EQ(taken, (std::vector<tarvex::CutPtr>{nearA, b, c})) << "a follows its near twin, later ones are taken";
        // The function both returns the newly taken cuts and appends them to the list passed in;
        // with an empty list the two are equal.
        EXPECT_EQ(cuts, taken);
    }
    {
        // A cut of an earlier round in the set blocks its near-copies too.
        std::vector<tarvex::CutPtr> cuts{a};
        // The earlier cut blocks although its efficacy is lower than the candidate's: being in the
        // list counts, not the rank. The result names only the new cut, the list then holds both.
        EXPECT_EQ(tarvex::select_cuts({nearA, b}, x, 10, cuts), (std::vector<tarvex::CutPtr>{b}));
        EXPECT_EQ(cuts.size(), 2u);
    }
    {
        // Cosine 0.986 (the root passes' rule skips earlier near-copies
        // only): blocked by a cut taken in the same call, and by an earlier
        // one under the wide rule only; a near-copy is blocked under both.
        const auto tilted = row({0, 1}, {1, 1.4}, 1);
        std::vector<tarvex::CutPtr> cuts;
        // `tilted` has the efficacy (2.4 - 1) / 1.72 = 0.81 and is taken before `a`. The 0.99 does
        // not save `a`: it applies to cuts that were in the list before the call, while cuts of
        // the same call are held to 0.9.
        EXPECT_EQ(tarvex::select_cuts({a, tilted}, x, 10, cuts, 0.99), (std::vector<tarvex::CutPtr>{tilted}));
        cuts = {a};
        // Now `a` is an earlier cut, and 0.986 does not exceed 0.99. The list is reset before each
        // call because a call extends it.
        EXPECT_EQ(tarvex::select_cuts({tilted}, x, 10, cuts, 0.99), (std::vector<tarvex::CutPtr>{tilted}));
        cuts = {a};
        EXPECT_TRUE(tarvex::select_cuts({tilted}, x, 10, cuts).empty());
        cuts = {a};
        // The cosine 0.999 exceeds even 0.99.
        EXPECT_TRUE(tarvex::select_cuts({nearA}, x, 10, cuts, 0.99).empty());
    }
    {
        // The first is always taken; the one that carries the sum past the
        // budget is the last.
        std::vector<tarvex::CutPtr> cuts;
        // The budget is tested before a cut is added and counts coefficients. With 0 the sum 0 is
        // not yet past it, so `a` is taken; the sum 2 then stops the selection.
        EXPECT_EQ(tarvex::select_cuts({a, b, c}, x, 0, cuts), (std::vector<tarvex::CutPtr>{a}));
        cuts.clear();
        // After `a` the sum is 2, which does not exceed 2, so `b` still enters and brings it to 3.
        // `c` comes too late.
        EXPECT_EQ(tarvex::select_cuts({a, b, c}, x, 2, cuts), (std::vector<tarvex::CutPtr>{a, b}));
    }
    {
        std::vector<tarvex::CutPtr> cuts;
        EXPECT_TRUE(tarvex::select_cuts({}, x, 10, cuts).empty());
    }
}

TEST(CutRound, SelectionOverManyOverlappingRowsEqualsComparingEveryPair) {
    // Rows over a few variables of 18, some listed out of order or with a
    // repeated variable, many near-copies of each other, after earlier cuts
    // (one of them null, one far outside the candidates' variables): the
    // taken list must be the one comparing every candidate with every cut.
    std::mt19937 random(7);
    // Long enough for the variables 4000 and 4001 of the far earlier cut, as efficacy reads x at a
    // row's indexes.
    std::vector<double> x(5000);
    for (double& v : x) v = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    // Indexes run from base to base + 11, so the bases 0 and 6 together cover 18 variables and
    // share 6 to 11. The coefficients 1.0 to 1.45 are close together, which makes many rows nearly
    // parallel.
    const auto randomRow = [&](int base) {
        const int count = 1 + static_cast<int>(random() % 4);
        std::vector<int> indices;
        std::vector<double> values;
        for (int k = 0; k < count; ++k) {
            indices.push_back(base + static_cast<int>(random() % 12));
            values.push_back(1.0 + 0.15 * static_cast<double>(random() % 4));
        }
        if (random() % 5 == 0) std::reverse(indices.begin(), indices.end());
        // Repeats the first variable with a second coefficient. The cosine has to treat such a row
        // the same way however the overlapping pairs are found.
        if (random() % 7 == 0) {
            indices.push_back(indices.front());
            values.push_back(0.5);
        }
        return row(std::move(indices), std::move(values), 0.1);
    };
    // The plain quadratic version of the rule. Candidates come by value; `cuts` comes by reference
    // and is extended, as in select_cuts.
    const auto reference = [&](std::vector<tarvex::CutPtr> candidates, std::vector<tarvex::CutPtr>& cuts,
                               double earlierCosine) {
        // The selection's own ranking, ties included.
        std::vector<std::pair<double, tarvex::CutPtr>> ranked;
        for (const auto& c : candidates) ranked.emplace_back(c->efficacy(x.data()), c);
        // std::sort does not keep the order of equal elements. Ties agree with the selection only
        // if the same sequence is sorted by the same comparison, so a change of the ranking there
        // has to be repeated here.
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Fixed before the loop adds anything: the entries below this count are the earlier cuts
        // and get their own limit.
        const size_t earlier = cuts.size();
        std::vector<tarvex::CutPtr> added;
        int64_t sum = 0;
        for (const auto& [efficacy, c] : ranked) {
            bool parallel = false;
            for (size_t k = 0; k < cuts.size(); ++k)
                if (cuts[k] && c->parallelism(*cuts[k]) > (k < earlier ? earlierCosine : 0.9)) parallel = true;
            // The parallel test precedes the budget test. A blocked candidate is merely skipped,
            // and the cut that takes the sum past the budget is still kept.
            if (parallel) continue;
            // Must be the budget given to select_cuts below, 150.
            if (sum > 150) break;
            cuts.push_back(c);
            added.push_back(c);
            sum += static_cast<int64_t>(c->variable_indices().size());
        }
        return added;
    };
    for (const double earlierCosine : {0.9, 0.99}) {
        // The null entry has to be passed over without shifting the count of earlier cuts. The far
        // row shares no variable with the candidates and so blocks nothing.
        std::vector<tarvex::CutPtr> earlierCuts{nullptr, row({4000, 4001}, {1, 1}, 0.1)};
        for (int k = 0; k < 6; ++k) earlierCuts.push_back(randomRow(0));
        std::vector<tarvex::CutPtr> candidates;
        for (int k = 0; k < 400; ++k) candidates.push_back(randomRow(k % 2 == 0 ? 0 : 6));
        // Each selection extends its list, so each gets a copy of the same earlier cuts.
        std::vector<tarvex::CutPtr> cuts = earlierCuts;
        std::vector<tarvex::CutPtr> expectedCuts = earlierCuts;
        const auto taken = tarvex::select_cuts(candidates, x.data(), 150, cuts, earlierCosine);
        const auto expected = reference(candidates, expectedCuts, earlierCosine);
        // Keeps the comparison meaningful: enough rows are taken, yet fewer than 100 of the 400,
        // so blocking and budget really shape the result.
        EXPECT_GT(expected.size(), 10u);
        EXPECT_LT(expected.size(), candidates.size() / 4) << "the rows should block each other often";
        EXPECT_EQ(taken, expected) << "earlier cosine " << earlierCosine;
        EXPECT_EQ(cuts, expectedCuts);
    }
}

// ---- a round and a rounding at K's root ----

struct RootOfK {
    // The order of the members is the order of construction, and each one uses those before it:
    // the machine the context, the father the machine, the task the father and the root, the data
    // the task. Destruction runs backwards, so the child goes first.
    ContextPtr ctx = bnbfixture::mipContext("K");
    TestMachine machine{ctx.get(), bnbfixture::parameters(1)};
    bnbfixture::FnTask father{&machine, nullptr};
    std::shared_ptr<tarvex::NodeNLPBB> root = machine.create_node(1);
    tarvex::NodeTask task{&father, root, -1, nullptr, 0};
    tarvex::NodeTaskDynamicData data{&task};
    ContextPtr child;

    // The root relaxation (1, 2/3, 1) with the options of the round.
    explicit RootOfK(void (*options)(OptionsBlock&)) {
        // Set before the build, so that the sub-problem is made from a problem that already has
        // them. Options changed later must be set in both contexts.
        options(ctx->options);
        child = task.build_context(data);
        EXPECT_EQ(bnbfixture::solveRelaxation(child.get()).code, 0);
    }
};

void noFamilies(OptionsBlock& o) {
    // With all families off a round has nothing to separate, and the rounding tests can use the
    // same root without cuts.
    o.mip_knapsack = o.mip_mir = o.mip_clique = o.mip_zerohalf = o.mip_gomory = o.mip_liftproject = 0;
    o.mip_cut_flowcover = o.mip_cut_probing = 0;
}
TEST(CutRound, ARoundWithoutCutsCountsTheRootRoundAndLetsTheNodeBranch) {
    RootOfK k(&noFamilies);
    tarvex::CutModel model = tarvex::build_cut_model(k.task, k.child.get());
    ASSERT_TRUE(model.usable());
    EXPECT_TRUE(model.is_exact) << "K is linear";
    std::vector<tarvex::CutPtr> cuts;
    // False means that no cuts were found. The round still counts, no empty round is appended to
    // the node, and the node is marked finished so that it can branch.
    EXPECT_FALSE(tarvex::run_cutting_plane_round(k.task, k.data, k.child.get(), &model, cuts, nullptr));
    EXPECT_EQ(k.data.root_cut_rounds, 1);
    EXPECT_TRUE(cuts.empty());
    EXPECT_TRUE(k.root->cuts.empty());
    EXPECT_TRUE(k.data.node_finished);
}

// The outer approximation of T7's root, x^2 + y1 <= 4 and y1 + y2 <= 3.5:
// the nonlinear row's tangent at the relaxation's point is a row of the
// model whether or not a detection proved the problem convex, but not when
// it proved it non-convex.
TEST(CutRound, TheOuterApproximationTakesTheTangentsOfOneSidedNonlinearRows) {
    // 1 stands for proved convex, -1 for proved non-convex and 0 for undecided.
    for (const int status : {1, 0, -1}) {
        SCOPED_TRACE(status);
        ContextPtr ctx = bnbfixture::mipContext("T7");
        TestMachine machine{ctx.get(), bnbfixture::parameters(1)};
        bnbfixture::FnTask father{&machine, nullptr};
        tarvex::NodeTask task{&father, machine.create_node(1), -1, nullptr, 0};
        tarvex::NodeTaskDynamicData data{&task};
        ContextPtr child = task.build_context(data);
        ASSERT_EQ(bnbfixture::solveRelaxation(child.get()).code, 0);
        // Set in the original context, after the child was built and solved: the model must look
        // at the original's detection result.
        ctx->isConvex = status == 1 ? 1 : 0;
        ctx->convexityStatus = status;
        const tarvex::CutModel model = tarvex::build_cut_model(task, child.get());
        ASSERT_TRUE(model.usable());
        EXPECT_FALSE(model.is_exact);
        // With a proof of convexity the objective's tangent is a row too.
        const int rows = status == 1 ? 3 : status == 0 ? 2 : 1;
        EXPECT_EQ(model.solver->getNumRows(), rows);
        // Every row holds at the optimum (sqrt 3, 1, 2) (and t at its value).
        std::vector<double> optimum = {std::sqrt(3.0), 1.0, 2.0};
        // The objective's tangent brings an extra column t. It is appended behind the three
        // variables, so its value goes at the end of the point.
        if (model.objective_column >= 0) optimum.push_back(0.8817968);
        const CoinPackedMatrix* byRow = model.solver->getMatrixByRow();
        for (int i = 0; i < model.solver->getNumRows(); ++i) {
            const CoinShallowPackedVector r = byRow->getVector(i);
            double activity = 0.0;
            for (int k = 0; k < r.getNumElements(); ++k) activity += r.getElements()[k] * optimum[r.getIndices()[k]];
            // The optimum has x^2 + y1 = 4, so the nonlinear row is tight there. A tangent placed
            // wrongly would cut the point off; the 1e-9 only absorbs rounding.
            EXPECT_LE(activity, model.solver->getRowUpper()[i] + 1e-9) << "row " << i;
            EXPECT_GE(activity, model.solver->getRowLower()[i] - 1e-9) << "row " << i;
        }
    }
}

// A linear node solved by the active set gives the generators its own LP at
// the relaxation's vertex, with that LP's basis: no model is built and
// solved anew. A node LP the interior point solved without crossover leaves
// no LP model: then one is built from the rows and solved.
TEST(CutRound, ALinearNodeCutsOnItsOwnLp) {
    for (const int algorithm : {3, 1}) {
        SCOPED_TRACE(algorithm);
        RootOfK k(&noFamilies);
        // The constructor's child was solved with the default algorithm. A fresh one is built so
        // that the algorithm set below is the only one that has run on it.
        k.child = k.task.build_context(k.data);
        ASSERT_EQ(TX_set_int_param(k.child.get(), TX_PARAM_ALGORITHM, algorithm), 0);
        const bnbfixture::SolveResult r = bnbfixture::solveRelaxation(k.child.get());
        ASSERT_EQ(r.code, 0);
        const tarvex::CutModel model = tarvex::build_cut_model(k.task, k.child.get());
        ASSERT_TRUE(model.usable());
        EXPECT_TRUE(model.is_exact);
        EXPECT_TRUE(model.solver->isProvenOptimal());
        const double* x = model.solver->getColSolution();
        // The model may number its columns differently; `columns` leads from a variable of the
        // problem to its column.
        for (size_t j = 0; j < r.x.size(); ++j) EXPECT_NEAR(x[model.columns[j]], r.x[j], 1e-9) << j;
        if (algorithm == 3) {
            EXPECT_EQ(model.outer_model, nullptr);
            // The same model object, not a copy. The child owns the LP, so it must outlive the cut
            // model; here `k` is declared before `model`.
            EXPECT_EQ(model.solver->getModelPtr(), k.child->activeSet->lpModel->model);
        } else {
            EXPECT_NE(model.outer_model, nullptr);
        }
        // The generators need the integer marks, also on the LP taken over from a relaxation.
        for (int j = 0; j < 3; ++j) EXPECT_TRUE(model.solver->isInteger(j)) << j;
    }
}

TEST(NodeRounding, HeuristicOnlyRoundingAcceptsAFeasibilityErrorUpTo1e8) {
    // FCRD takes (1, 2/3, 1) to (1, 0, 1), whose row value is 3.
    for (const auto& [upper, accepted] : {std::pair{3.0 - 2e-8, false}, std::pair{3.0 - 1e-8, true}}) {
        RootOfK k(&noFamilies);
        k.ctx->options.mip_rounding = 2;
        // The child was built in the constructor with its own options, so the mode is set in both
        // contexts.
        k.child->options.mip_rounding = 2;
        // Only the sub-problem's row is tightened. The relaxation's point stays as it was solved,
        // so the same rounding is judged against two limits.
        k.child->app_cUpBnds[0] = upper;
        const auto found = tarvex::apply_node_rounding(k.task, k.data, k.child.get(), "FCRD");
        EXPECT_EQ(found != nullptr, accepted) << upper;
        EXPECT_EQ(k.data.solutions.size(), accepted ? 1u : 0u);
        EXPECT_EQ(k.data.rounding_calls, 0) << "no sub-solve";
        if (!found) continue;
        // Compared exactly: without a sub-solve the rounded integers are the solution as they
        // stand.
        EXPECT_EQ(found->x(), (std::vector<double>{1, 0, 1}));
        EXPECT_EQ(found->source(), "FCRD");
        EXPECT_EQ(found->objective(), 8.0);
    }
}

// A node's sub-problem lies within its parent's and its own earlier rounds':
// integer values already re-solved there with a proof are not re-solved, a
// point with other integer values is.
TEST(NodeRounding, IntegerValuesAlreadyReSolvedWithAProofAreNotReSolvedAgain) {
    RootOfK k(&noFamilies);
    // In this mode a rounding is followed by a sub-solve, which rounding_calls counts.
    k.ctx->options.mip_rounding = 4;
    k.child->options.mip_rounding = 4;
    tarvex::apply_node_rounding(k.task, k.data, k.child.get(), "FCRD");
    ASSERT_EQ(k.data.rounding_calls, 1);
    ASSERT_TRUE(k.root->has_rounded_key) << "the re-solve of (1, 0, 1) ends with a proof";
    const size_t kept = k.data.solutions.size();
    // Repeats the call on an unchanged point. The integer values (1, 0, 1) match the key kept at
    // the node, so neither a sub-solve nor a second solution results.
    EXPECT_EQ(tarvex::apply_node_rounding(k.task, k.data, k.child.get(), "FCRD"), nullptr);
    EXPECT_EQ(k.data.rounding_calls, 1) << "the same integer values";
    EXPECT_EQ(k.data.solutions.size(), kept);
    // Changes the relaxation's point directly instead of solving again; the key depends on the
    // rounded integers alone.
    k.child->app_x[0] = 0.0;  // FCRD now gives x1 = 0
    tarvex::apply_node_rounding(k.task, k.data, k.child.get(), "FCRD");
    EXPECT_EQ(k.data.rounding_calls, 2) << "other integer values";
}

// ---- reference solution files ----

TEST(ReferenceSolution, BothFormatsGiveTheValuesByNameOrOrder) {
    bnbfixture::InTempDir dir;
    ContextPtr ctx = variables(3, TX_VARTYPE_CONTINUOUS, -10, 10);
    const char* names[] = {"x1", "x2", "x3"};
    ASSERT_EQ(TX_set_var_names_all(ctx.get(), names), 0);
    TestMachine machine(ctx.get(), bnbfixture::parameters(1));
    // The temporary stream is closed at the end of the statement, so the file is complete when it
    // is read.
    std::ofstream("ref.miplib") << "=obj= 12.5\n\nx2 0.5 rest of line\nnot_a_name 7\nx1 1\n";
    const auto miplib = machine.read_reference_solution_miplib("ref.miplib");
    // Values are matched by name, so x2 may stand before x1. The objective line, the empty line,
    // the unknown name and the text after a value are skipped, and x3, which is not listed, stays
    // 0.
    EXPECT_EQ(miplib->x(), (std::vector<double>{1, 0.5, 0}));
    EXPECT_EQ(miplib->source(), "DBG");
    std::ofstream("ref.values") << "h1 h2 h3 a 1.5 b 2 c 3\n";
    // This format goes by position: after three leading words come pairs of name and value. The
    // names a, b and c match no variable, yet the values land in order.
    EXPECT_EQ(machine.read_reference_solution("ref.values")->x(), (std::vector<double>{1.5, 2, 3}));
    for (const char* missing : {"", "no/such/file"}) {
        try {
            machine.read_reference_solution(missing);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The message has to quote the path as it was given. The other reader is only checked
            // for the type of its error.
            EXPECT_EQ(std::string(e.what()), std::string("Unable to open file \"") + missing + "\".");
        }
        EXPECT_THROW(machine.read_reference_solution_miplib(missing), std::runtime_error);
    }
}

}  // namespace
