// The local search of the parallel branch and bound through the C API: the
// four searches at the start of a solve, their statistics and JSON objects,
// the optimum they must not change, and the same run at every thread count.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mip/mip_models.h"
#include "public_data.h"
#include "puts_capture.h"
#include "temp_folder.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A set-cover MILP from a fixed seed: 40 sets with integer costs, 25
// elements, each covered by at least two sets.
TX_context* newSetCover() {
    // The seed and the order of draws (matrix first, then costs) fix the instance. The first test
    // relies on it: the 397 it looks for is the sum of the 40 costs, so a change of seed, size or
    // draw order changes that number.
    std::mt19937 engine(20261218);
    const int sets = 40, elements = 25;
    std::vector<std::vector<double>> rows(elements, std::vector<double>(sets, 0.0));
    std::uniform_int_distribution<int> pick(0, sets - 1);
    std::bernoulli_distribution member(0.15);
    // Each entry is set with probability 0.15, which can leave a row with no set or just one. The
    // while loop then adds random sets until the row has two; a pick that hits an entry already
    // set leaves the count unchanged and the loop draws again.
    for (int e = 0; e < elements; ++e) {
        for (int s = 0; s < sets; ++s)
            if (member(engine)) rows[e][s] = 1.0;
        while (std::count(rows[e].begin(), rows[e].end(), 1.0) < 2) rows[e][pick(engine)] = 1.0;
    }
    std::uniform_int_distribution<int> cost(1, 20);
    std::vector<double> costs;
    for (int s = 0; s < sets; ++s) costs.push_back(cost(engine));
    TX_context* ctx = nullptr;
    // The helpers that return a value use EXPECT: a failing ASSERT returns without a value, which
    // compiles only in void functions.
    EXPECT_EQ(TX_new(&ctx), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(ctx, std::vector<double>(sets, 0.0), std::vector<double>(sets, 1.0),
                      std::vector<int>(sets, kBin), false),
              0);
    // One row per element: the chosen sets that contain it must sum to at least 1, with no upper
    // limit. Taking all 40 sets therefore satisfies each row.
    EXPECT_EQ(addCons(ctx, std::vector<double>(elements, 1.0), std::vector<double>(elements, kInf), denseRows(rows)),
              0);
    EXPECT_EQ(linearObjective(ctx, TX_OBJGOAL_MINIMIZE, costs), 0);
    return ctx;
}

// Result of one solve, copied out so that the context can be freed before the checks. The defaults
// read as failure: a nonzero code and a NaN objective, which no comparison accepts by accident.
struct SearchRun {
    int code = 1;
    double objective = NAN;
    std::vector<double> x;
    std::string log;
    std::string json;   // the whole document
    std::string tasks;  // the task trace without its timing columns
};

// Returns an empty string when the file cannot be opened, so a missing output file shows up later
// as a failed parse or a failed search in the text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the trace columns that do not depend on timing (task, position,
// stamps, nodes, restart record).
std::string stableColumns(const std::string& text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        size_t k = 0;
        // Columns count from zero and 2, 3 and 4 are dropped: "a;b;1;2;3;c" becomes "a;b;c;". Each
        // kept field ends in a semicolon, the last one too, and the first test uses that semicolon
        // to match whole task names.
        for (std::string field; std::getline(fields, field, ';'); ++k)
            if (k != 2 && k != 3 && k != 4) out += field + ";";
        out += "\n";
    }
    return out;
}

// Runs one solve in a temporary working directory and gathers code, values, log and files. The
// context stays with the caller, who frees it. The working directory belongs to the whole process,
// so two calls must not overlap in one process.
SearchRun solve(TX_context* ctx, int threads, bool localSearch) {
    TempFolder dir("tx_local_search_");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_METHOD, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NUMTHREADS, threads), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_LPALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_NODEALG, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_HEUR_LOCALSEARCH, localSearch ? 1 : 0), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_OUT_JSONINFO, 1), 0);
    EXPECT_EQ(TX_set_int_param(ctx, TX_PARAM_MIP_DEBUG, 1), 0);
    // The name is relative, so the document lands in the temporary directory, where it is read
    // back below before the old directory is restored.
    EXPECT_EQ(TX_set_char_param_by_name(ctx, "out_jsonname", "solve.json"), 0);
    SearchRun r;
    PutsCapture puts;
    EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
    r.code = TX_solve(ctx);
    // The callback holds the address of the local capture object, while the context outlives this
    // function. It has to be unset before returning, or later output would reach a dead object.
    TX_set_puts_callback(ctx, nullptr, nullptr);
    r.log = puts.take();
    int n = 0;
    EXPECT_EQ(TX_get_number_vars(ctx, &n), 0);
    // The vector is sized from the context and filled with NaN, so an entry that is never written
    // cannot pass for a real value. The two getters below go unchecked because this function also
    // serves the infeasible model, whose test reads only code, log and document.
    r.x.assign(static_cast<size_t>(n), NAN);
    TX_get_obj_value(ctx, &r.objective);
    TX_get_var_primal_values_all(ctx, r.x.data());
    r.json = readText("solve.json");
    r.tasks = stableColumns(readText("tdbg_mip_gantt_tasks.csv"));
    // Both files must be read before this line, since their names are relative. It also leaves the
    // temporary directory before its TempFolder object is destroyed at the return.
    std::filesystem::current_path(previous);
    return r;
}

// The "LocalSearch" objects of a run's document, each printed without "Time".
std::vector<std::string> localSearchObjects(const std::string& json, std::vector<std::vector<std::string>>* keys) {
    std::vector<std::string> out;
    cJSON* doc = cJSON_Parse(json.c_str());
    EXPECT_NE(doc, nullptr) << json;
    if (!doc) return out;
    // A missing level is harmless here: cJSON lookups on a null object give null, the array check
    // then fails the test, and the loop over a null array does nothing.
    const cJSON* array =
        cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "NLPBB"), "Heuristics"), "LocalSearch");
    EXPECT_TRUE(cJSON_IsArray(array)) << json;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        // The deep copy keeps the parsed document intact while "Time" is removed. The wall time
        // differs from run to run, so without this the printed objects could not be compared
        // between runs.
        cJSON* copy = cJSON_Duplicate(item, 1);
        // The key names are collected before "Time" is deleted, so a caller that passes a list
        // sees it in its place. Callers that need no names pass null.
        if (keys) {
            keys->emplace_back();
            const cJSON* field = nullptr;
            cJSON_ArrayForEach(field, copy) keys->back().push_back(field->string);
        }
        cJSON_DeleteItemFromObject(copy, "Time");
        char* text = cJSON_PrintUnformatted(copy);
        out.push_back(text);
        cJSON_free(text);
        cJSON_Delete(copy);
    }
    cJSON_Delete(doc);
    return out;
}

TEST(LocalSearch, TheFourStartSearchesReportAndLeaveTheOptimumAlone) {
    TX_context* plain = newSetCover();
    // The run without local search supplies the reference optimum for the same instance.
    const SearchRun without = solve(plain, 4, false);
    EXPECT_EQ(TX_free(&plain), 0);
    ASSERT_EQ(without.code, 0) << without.log;

    TX_context* ctx = newSetCover();
    const SearchRun with = solve(ctx, 4, true);
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(with.code, 0) << with.log;
    EXPECT_DOUBLE_EQ(with.objective, without.objective);

    // The tasks, in the order the initial task adds them.
    size_t at = 0;
    // Each search begins where the previous name was found, so the loop checks the order of the
    // four tasks as well as their presence.
    for (const char* rule : {"lb;", "ub;", "random1;", "random2;"}) {
        const size_t found = with.tasks.find(std::string("initial_local_search_") + rule, at);
        ASSERT_NE(found, std::string::npos) << rule << "\n" << with.tasks;
        at = found;
    }
    // The "ub" search found the all-ones cover: its cost is its best value.
    EXPECT_TRUE(std::regex_search(with.tasks, std::regex("initial_local_search_ub;[^\n]*\\{\"RESTART_ID\": -1, "
                                                         "\"SOLUTION_VALUE\": \"397.000000\", \"TYPE\": "
                                                         "\"HEURISTIC\", \"NAME\": \"LOCAL_SEARCH\"\\}")))
        << with.tasks;

    std::smatch row;
    // The first number counts the searches and must be exactly 4; the captured one counts the
    // successes. The match object points into the log string, which therefore has to outlive it.
    ASSERT_TRUE(std::regex_search(with.log, row,
                                  std::regex("Local search heuristic              =  4 / ([0-9]+) / [0-9.]+s\n")))
        << with.log;
    EXPECT_GE(std::stoi(row[1]), 1) << "the all-ones start covers every element";

    std::vector<std::vector<std::string>> keys;
    const std::vector<std::string> objects = localSearchObjects(with.json, &keys);
    ASSERT_EQ(objects.size(), 4u) << with.json;
    bool found = false;
    // The comparison covers the order of the keys as well as their names. The third key depends on
    // the outcome: a search that found a point reports its objective value, the others a reason
    // for stopping.
    for (size_t k = 0; k < keys.size(); ++k) {
        const bool feasible = contains(objects[k], "\"Status\":\"Found feasible solution\"");
        found = found || feasible;
        const std::vector<std::string> expected = {"Name",
                                                   "Status",
                                                   feasible ? "ObjectiveValue" : "TerminationReason",
                                                   "NumberOfIterations",
                                                   "TotalEffort",
                                                   "Time",
                                                   "InitialNumberViolatedConstraint",
                                                   "FinalNumberViolatedConstraint",
                                                   "FeasibilityError"};
        EXPECT_EQ(keys[k], expected) << objects[k];
    }
    EXPECT_TRUE(found) << with.json;
    EXPECT_TRUE(contains(objects[1], "\"Name\":\"initial_local_search_ub\"")) << objects[1];
    // The upper-bound start takes every set: feasible at once.
    EXPECT_TRUE(contains(objects[1], "\"NumberOfIterations\":0")) << objects[1];
    EXPECT_TRUE(contains(objects[1], "\"InitialNumberViolatedConstraint\":0")) << objects[1];
}

// x, y integer in [0, 10] with x + y + 3 <= 5 (the 3 a row constant);
// maximise x + 2 y + 100 (the 100 the objective constant).
TX_context* newWithConstants() {
    TX_context* ctx = nullptr;
    EXPECT_EQ(TX_new(&ctx), 0);
    using namespace mipmodels;
    EXPECT_EQ(addVars(ctx, {0.0, 0.0}, {10.0, 10.0}, {kInt, kInt}, false), 0);
    EXPECT_EQ(addCons(ctx, {-kInf}, {5.0}, denseRows({{1.0, 1.0}})), 0);
    EXPECT_EQ(TX_add_con_constant(ctx, 0, 3.0), 0);
    EXPECT_EQ(linearObjective(ctx, TX_OBJGOAL_MAXIMIZE, {1.0, 2.0}), 0);
    EXPECT_EQ(TX_add_obj_constant(ctx, 100.0), 0);
    return ctx;
}

// Returns the number of successful searches, or -1 when the log has no such row. A check for 0 or
// for at least 0 thus also proves that the row was printed.
int localSearchSuccesses(const std::string& log) {
    std::smatch row;
    // Four searches at the start, and one more at a root that is not integral.
    if (!std::regex_search(log, row, std::regex("Local search heuristic += +[45] / ([0-9]+) /"))) return -1;
    return std::stoi(row[1]);
}

TEST(LocalSearch, ConstantsOfRowsAndObjectiveAreHonoured) {
    // The points the searches find satisfy the row with its constant (a
    // copy without it would call x + y = 5 feasible), and the cutoff row
    // from the start point's value 100 asks for x + 2 y >= 2, not >= 102.
    TX_context* ctx = newWithConstants();
    const double start[] = {0.0, 0.0};
    ASSERT_EQ(TX_set_mip_var_primal_init_values_all(ctx, start), 0);
    const SearchRun r = solve(ctx, 2, true);
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(r.code, 0) << r.log;
    // With its constant the row leaves x + y <= 2, so the best point is x = 0, y = 2 with value 0
    // + 4 + 100 = 104. Ignoring the row constant would allow y = 5 and give 110.
    EXPECT_NEAR(r.objective, 104.0, 1e-6);
    EXPECT_NEAR(r.x[0], 0.0, 1e-6);
    EXPECT_NEAR(r.x[1], 2.0, 1e-6);
    EXPECT_GE(localSearchSuccesses(r.log), 1) << r.log;
    // The count above needs just one success, whereas this asks for a zero error in each object.
    for (const std::string& object : localSearchObjects(r.json, nullptr))
        EXPECT_TRUE(contains(object, "\"FeasibilityError\":0")) << object;
}

TEST(LocalSearch, AnInfeasibleModelGivesNoSolutionAndItsReasons) {
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    using namespace mipmodels;
    ASSERT_EQ(addVars(ctx, {0.0, 0.0}, {1.0, 1.0}, {kBin, kBin}, false), 0);
    // Two binaries sum to at most 2, so the row x + y >= 3 is violated at each point. That is why
    // the searches below all end with one violated constraint.
    ASSERT_EQ(addCons(ctx, {3.0}, {kInf}, denseRows({{1.0, 1.0}})), 0);
    ASSERT_EQ(linearObjective(ctx, TX_OBJGOAL_MINIMIZE, {1.0, 1.0}), 0);
    const SearchRun r = solve(ctx, 2, true);
    EXPECT_EQ(TX_free(&ctx), 0);
    EXPECT_NE(r.code, 0) << r.log;
    EXPECT_EQ(localSearchSuccesses(r.log), 0) << r.log;
    const std::vector<std::string> objects = localSearchObjects(r.json, nullptr);
    ASSERT_EQ(objects.size(), 4u) << r.json;
    for (const std::string& object : objects) {
        EXPECT_TRUE(contains(object, "\"Status\":\"No feasible solution\",\"TerminationReason\":\"total effort too big\""))
            << object;
        EXPECT_TRUE(contains(object, "\"FinalNumberViolatedConstraint\":1,\"FeasibilityError\":-1}")) << object;
    }
}

// A model known to mipmodels::newContext by name, with its optimal value. The name also becomes
// the suffix of the test name, where GoogleTest accepts only letters, digits and underscores.
struct KnownModel {
    const char* name;
    double objective;
};

class LocalSearchOnModel : public ::testing::TestWithParam<KnownModel> {};

// Quadratic rows go through the search's exact handling of squares; rows
// with a callback part are left out of its copy, so its points may fail
// them: such a point is dropped with a debug line, never an error.
TEST_P(LocalSearchOnModel, KeepsTheKnownOptimum) {
    const KnownModel& k = GetParam();
    TX_context* ctx = mipmodels::newContext(k.name);
    ASSERT_NE(ctx, nullptr);
    // Set here because solve() switches on only the separate MIP debug parameter; the check for T6
    // below looks for a debug line in the log.
    ASSERT_EQ(TX_set_int_param(ctx, TX_PARAM_DEBUG, 1), 0);
    const SearchRun r = solve(ctx, 4, true);
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(r.code, 0) << r.log;
    // The reference values are rounded, 7.66718 to five decimals, so the tolerance must be wider
    // than that rounding of up to 0.000005.
    EXPECT_NEAR(r.objective, k.objective, 1e-5);
    // At least four, not exactly four: a root that is not integral adds a fifth search.
    EXPECT_GE(localSearchObjects(r.json, nullptr).size(), 4u);
    // Success is not required on these models. The bound of 0 only rules out the -1 of a missing
    // statistics row.
    EXPECT_GE(localSearchSuccesses(r.log), 0) << r.log;
    if (std::string(k.name) == "T6")
        EXPECT_TRUE(contains(r.log, "--- Debug: initial_local_search_lb: the local-search point violates the model"))
            << r.log;
}

INSTANTIATE_TEST_SUITE_P(Models, LocalSearchOnModel,
                         ::testing::Values(KnownModel{"T6", 7.66718}, KnownModel{"T7", 0.8817968}),
                         [](const ::testing::TestParamInfo<KnownModel>& info) { return std::string(info.param.name); });

// The run with one thread is the reference, and each other run is compared with it. A fresh
// context per run keeps state of one solve out of the next, and the fixed seed makes the models
// identical.
TEST(LocalSearch, EveryThreadCountGivesTheSameRun) {
    std::vector<SearchRun> runs;
    for (const int threads : {1, 2, 4, 8, 16}) {
        TX_context* ctx = newSetCover();
        runs.push_back(solve(ctx, threads, true));
        EXPECT_EQ(TX_free(&ctx), 0);
    }
    ASSERT_EQ(runs[0].code, 0) << runs[0].log;
    // Keeps the counts and drops the time: "4 / 1 / 0.02s" gives "4 / 1". Without a match the
    // result is an empty string, and the separate check for emptiness below stops two missing rows
    // from passing as equal.
    const auto statistics = [](const std::string& log) {
        std::smatch row;
        std::regex_search(log, row, std::regex("Local search heuristic += +([0-9]+ / [0-9]+) /"));
        return row.size() > 1 ? row[1].str() : std::string();
    };
    const std::vector<std::string> first = localSearchObjects(runs[0].json, nullptr);
    for (size_t k = 1; k < runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k));
        EXPECT_EQ(runs[k].code, runs[0].code);
        // Compares the bits of the two objectives, so even a difference in the last digit, as from
        // another order of summation, fails.
        EXPECT_EQ(std::memcmp(&runs[k].objective, &runs[0].objective, sizeof(double)), 0);
        EXPECT_EQ(runs[k].x, runs[0].x);
        EXPECT_EQ(statistics(runs[k].log), statistics(runs[0].log));
        EXPECT_FALSE(statistics(runs[k].log).empty());
        EXPECT_EQ(localSearchObjects(runs[k].json, nullptr), first);
        EXPECT_EQ(runs[k].tasks, runs[0].tasks);
    }
}

TEST(LocalSearch, P0033WithLocalSearchSolvesToItsOptimum) {
    // The instance is read from a shared folder that may be absent, in which case the test is
    // skipped rather than failed.
    if (!publicDataPresent()) GTEST_SKIP() << "no shared data folder at " << TX_PUBLIC_DATA_DIR;
    TX_context* ctx = nullptr;
    ASSERT_EQ(TX_new(&ctx), 0);
    // Loading reports success as TX_MPS_READ, unlike the other calls here, which are compared with
    // 0.
    ASSERT_EQ(TX_load_mps_file(ctx, publicDataFile("miplib3", "p0033").c_str()), TX_MPS_READ);
    const SearchRun r = solve(ctx, 8, true);
    EXPECT_EQ(TX_free(&ctx), 0);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_NEAR(r.objective, 3089.0, 1e-6);
    EXPECT_GE(localSearchObjects(r.json, nullptr).size(), 4u);
}

}  // namespace
