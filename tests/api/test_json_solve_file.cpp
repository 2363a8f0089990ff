/*
 * Checks the JSON document that writeSolveJson leaves on disk after a solve, without running a
 * solver. The fixture fills a context by hand with the sizes, counters and timer state of a
 * finished solve, under a fake clock, and gives it an empty JSON root. A test then sets the return
 * code or options, calls writeSolveJson and parses the file again through written(). Writing uses
 * up the root, so a test that writes twice must attach a new one in between. TearDown frees the
 * context, so a test must leave a live one behind.
 */
#include <cJSON.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/json_solve_file.h"
#include "core/memory.h"
#include "core/timers.h"

namespace {

// Time in milliseconds as the timers see it; it moves only when a test stores a new value, which
// makes elapsed times exact.
std::atomic<uint32_t> gTickMs{0};
uint32_t fakeTick() { return gTickMs.load(); }

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

struct SolveJson : ::testing::Test {
    TX_context* ctx = nullptr;
    std::string dir;
    std::string path;

    void SetUp() override {
        // Static, so that the address handed to timerSetClock stays valid after SetUp returns. The
        // clock is installed before newContext starts a timer, since start and end must be read
        // from the same source.
        static const TimerClock clock{&fakeTick, nullptr};
        timerSetClock(&clock);
        std::string tmpl = testing::TempDir() + "txjsonXXXXXX";
        // mkdtemp replaces the trailing X characters in place, so dir may take the string only
        // after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir + "/solve.json";
        newContext();
    }
    void TearDown() override {
        // A handle that is already NULL would fail here, which is why a test that frees the
        // context itself has to build another.
        EXPECT_EQ(TX_free(&ctx), 0);
        timerSetClock(nullptr);
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    // A finished solve of 3 variables and 2 constraints that took 1.5 s.
    void newContext() {
        ASSERT_EQ(TX_new(&ctx), 0);
        // The name is allocated for the context; a test that replaces it releases the old one with
        // freePointer first.
        ctx->options.out_jsonname = duplicateString(ctx, path.c_str());
        ctx->app_n = 3;
        ctx->app_m = 2;
        ctx->app_nnzJ = 5;
        ctx->app_nnzH = 4;
        ctx->pre_n = 2;
        ctx->pre_m = 1;
        ctx->pre_nnzJ = 2;
        ctx->pre_nnzH = 3;
        ctx->counters.iterations = 9;
        ctx->finalObjective = 1.5;
        ctx->timers->wallSeconds[kTimerPresolve] = 0.25f;
        gTickMs = 1000;
        // Started at tick 1000 and left running while the clock moves to 2500, so the writer finds
        // (2500 - 1000) / 1000 = 1.5 s.
        startTimer(ctx->timers, kTimerSolve);
        gTickMs = 2500;
        ctx->solveJson = cJSON_CreateObject();
    }
    // A missing or unparsable file gives an empty pointer rather than a failure, so callers assert
    // on the result before reading from it.
    Json written() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return Json(cJSON_Parse(text.str().c_str()), &cJSON_Delete);
    }
};

// A missing key is reported as a failure and yields -1, so the remaining checks of the test can
// still run.
double number(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    EXPECT_TRUE(cJSON_IsNumber(item)) << key;
    return item ? item->valuedouble : -1;
}

// cJSON links the members in document order, so comparing this list checks the order of the keys
// as well as their presence. A NULL object gives an empty list.
std::vector<std::string> keys(const cJSON* object) {
    std::vector<std::string> out;
    for (const cJSON* item = object ? object->child : nullptr; item; item = item->next) out.emplace_back(item->string);
    return out;
}

TEST_F(SolveJson, FinishedSolveHoldsTheModelOutcomeAndPresolveSizes) {
    // Added before the write to show that members already in the root are kept and stay ahead of
    // those the writer appends.
    cJSON_AddItemToObject(ctx->solveJson, "ApplicationModel", cJSON_CreateObject());
    ctx->work.returnCode = 0;
    writeSolveJson(ctx);
    EXPECT_EQ(ctx->solveJson, nullptr) << "the root is deleted once written";

    Json doc = written();
    ASSERT_TRUE(doc);
    EXPECT_EQ(keys(doc.get()),
              (std::vector<std::string>{"ApplicationModel", "Problem", "Output", "Algorithm", "Presolve"}));
    const cJSON* problem = cJSON_GetObjectItemCaseSensitive(doc.get(), "Problem");
    EXPECT_EQ(keys(problem), (std::vector<std::string>{"NbVariables", "NbConstraints", "NbJacobianNZ", "NbHessianNZ"}));
    EXPECT_EQ(number(problem, "NbVariables"), 3);
    EXPECT_EQ(number(problem, "NbConstraints"), 2);
    EXPECT_EQ(number(problem, "NbJacobianNZ"), 5);
    EXPECT_EQ(number(problem, "NbHessianNZ"), 4);

    const cJSON* output = cJSON_GetObjectItemCaseSensitive(doc.get(), "Output");
    // The value is a string because JSON numbers cannot express the infinities that an
    // unsuccessful solve reports here.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(output, "Value")), "1.500000e+00");
    // Compared at float precision, as the timers hold wall times as floats.
    EXPECT_FLOAT_EQ(number(output, "Time"), 1.5);

    const cJSON* algorithm = cJSON_GetObjectItemCaseSensitive(doc.get(), "Algorithm");
    EXPECT_EQ(number(algorithm, "Status"), 0);
    EXPECT_EQ(number(algorithm, "NumberOfIterations"), 9);

    // Without a presolve record only the sizes and the time.
    const cJSON* presolve = cJSON_GetObjectItemCaseSensitive(doc.get(), "Presolve");
    EXPECT_EQ(keys(presolve),
              (std::vector<std::string>{"NbVariables", "NbConstraints", "NbJacobianNZ", "NbHessianNZ", "Time"}));
    EXPECT_EQ(number(presolve, "NbVariables"), 2);
    EXPECT_EQ(number(presolve, "NbConstraints"), 1);
    EXPECT_EQ(number(presolve, "NbJacobianNZ"), 2);
    EXPECT_EQ(number(presolve, "NbHessianNZ"), 3);
    EXPECT_FLOAT_EQ(number(presolve, "Time"), 0.25);
}

TEST_F(SolveJson, ValueIsTheObjectiveOnlyAtAFeasibleEnd) {
    struct Case {
        int code;
        int goal;
        const char* value;
    };
    // The codes sit on both sides of the limits: -103 keeps the objective and -104 does not, -402
    // keeps it and -403 does not. Where it is dropped, goal 0 gives +inf and goal 1 gives -inf, as
    // both rows for -200 show.
    const Case cases[] = {
        {0, 0, "1.500000e+00"},    {-100, 0, "1.500000e+00"}, {-103, 1, "1.500000e+00"}, {-400, 0, "1.500000e+00"},
        {-402, 1, "1.500000e+00"}, {-200, 0, "+inf"},         {-200, 1, "-inf"},         {-104, 0, "+inf"},
        {-410, 0, "+inf"},         {-410, 1, "-inf"},         {-403, 0, "+inf"},         {-503, 0, "+inf"},
    };
    for (const Case& k : cases) {
        ctx->work.returnCode = k.code;
        ctx->objectiveGoal = k.goal;
        // Each round writes over the same file, so the status is compared too, tying the document
        // to the current code.
        writeSolveJson(ctx);
        Json doc = written();
        ASSERT_TRUE(doc) << k.code;
        const cJSON* output = cJSON_GetObjectItemCaseSensitive(doc.get(), "Output");
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(output, "Value")), k.value)
            << "code " << k.code << " goal " << k.goal;
        EXPECT_EQ(number(cJSON_GetObjectItemCaseSensitive(doc.get(), "Algorithm"), "Status"), k.code);
        ctx->solveJson = cJSON_CreateObject();  // each solve builds a new root
    }
}

// With isMip set the writer adds no Problem, Output, Algorithm or Presolve member, although the
// context still holds all the numbers for them.
TEST_F(SolveJson, MixedIntegerFileHoldsOnlyWhatTheRootHolds) {
    ctx->isMip = 1;
    cJSON_AddItemToObject(ctx->solveJson, "ApplicationModel", cJSON_CreateObject());
    cJSON_AddItemToObject(ctx->solveJson, "MIP", cJSON_CreateObject());
    writeSolveJson(ctx);
    Json doc = written();
    ASSERT_TRUE(doc);
    EXPECT_EQ(keys(doc.get()), (std::vector<std::string>{"ApplicationModel", "MIP"}));
}

TEST_F(SolveJson, UnwritableNameIsSkippedSilently) {
    // The old name must be released before the pointer is overwritten, or its memory would be
    // lost.
    freePointer(&ctx->options.out_jsonname);
    const std::string missing = dir + "/no/such/dir/solve.json";
    ctx->options.out_jsonname = duplicateString(ctx, missing.c_str());
    // A distinctive code, so that the check after the write shows that a file that cannot be
    // opened does not change the outcome of the solve.
    ctx->work.returnCode = -200;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    writeSolveJson(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The root is deleted even though nothing could be written.
    EXPECT_EQ(ctx->solveJson, nullptr);
    EXPECT_EQ(ctx->work.returnCode, -200);
    // Also shows that the writer does not create the missing directories.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST_F(SolveJson, DefaultNameInTheCurrentDirectory) {
    // With no name set the writer uses kDefaultSolveJsonName relative to the working directory,
    // hence the move into the test's own directory, which TearDown removes.
    freePointer(&ctx->options.out_jsonname);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    writeSolveJson(ctx);
    // Looked up before moving back, because the name is relative. The result is kept so that the
    // working directory is restored before it is judged.
    const bool written = access(kDefaultSolveJsonName, F_OK) == 0;
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(written);
}

TEST_F(SolveJson, UnwrittenRootIsReleasedWithTheContext) {
    // The sanitizer build reports a leak if freeing forgets the document.
    cJSON_AddItemToObject(ctx->solveJson, "ApplicationModel", cJSON_CreateObject());
    EXPECT_EQ(TX_free(&ctx), 0);
    // TearDown expects a context it can free, so the one released above is replaced.
    newContext();
}

}  // namespace
