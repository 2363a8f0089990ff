// The interior-point and active-set debug file sets: opening and its
// failures, titles, iteration-0 lines and rows from scripted records, and the
// profile reports with a scripted processor and clock. Formats are compared
// with the files in golden/.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/debug_files.h"
#include "core/memory.h"
#include "core/timers.h"
#include "golden_file.h"
#include "puts_capture.h"
#include "tarvex.h"
#include "tarvex_params.h"
#include "temp_folder.h"

namespace {

// The order matters to callers that pass a count: the first five are the files compared row by
// row, with the direct and profile files left at the end.
const char* const kBarrierFiles[] = {"tdbg_summIP.log",   "tdbg_stepIP.log", "tdbg_barrierIP.log",
                                     "tdbg_normalIP.log", "tdbg_tangIP.log", "tdbg_directIP.log",
                                     "tdbg_profileIP.log"};
const char* const kActiveSetFiles[] = {"tdbg_summAS.log", "tdbg_stepAS.log",   "tdbg_lpAS.log",
                                       "tdbg_eqpAS.log",  "tdbg_actsetAS.log", "tdbg_profileAS.log"};
// 72 characters: a line of 70 equals signs with a newline on both sides.
const std::string kSeparator = "\n" + std::string(70, '=') + "\n";

// The scripted time, in milliseconds and in units of 100 ns. It is global because the clock
// functions are plain function pointers and get no context.
std::atomic<uint32_t> gTickMs{0};
std::atomic<uint64_t> gUser100ns{0};
uint32_t fakeTick() { return gTickMs.load(); }
// Kernel time stays 0, so the whole processor time is what a test puts into gUser100ns.
void fakeProcessTimes(uint64_t* kernel, uint64_t* user) {
    *kernel = 0;
    *user = gUser100ns.load();
}

std::string releaseText() {
    char release[15];
    TXR_get_release(14, release);
    return release;
}

// Gives each test a context that writes into its own temporary folder and runs on the scripted
// clock. No solve takes place: tests set options, counters and timers in the context by hand, then
// call the open, print and close functions.
struct DebugFiles : ::testing::Test {
    TempFolder dir{"tx_debug_"};
    PutsCapture puts;
    TX_context* ctx = nullptr;

    void SetUp() override {
        // Static, so the address handed over stays valid after SetUp returns, until TearDown puts
        // null in its place.
        static const TimerClock clock{&fakeTick, &fakeProcessTimes};
        timerSetClock(&clock);
        ASSERT_EQ(TX_new(&ctx), 0);
        ASSERT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        ASSERT_EQ(TX_set_char_param(ctx, TX_PARAM_OUTDIR, dir.path().c_str()), 0);
        // With debug 1 and an outlev above 0 the files open, and algorithm 1 adds the direct file.
        // The effective values are set here because no solve runs that would settle them.
        ctx->options.debug = 1;
        ctx->options.outlev = 3;
        ctx->effectiveAlgorithm = 1;
        ctx->effectiveHessopt = TX_HESSOPT_EXACT;
    }
    void TearDown() override {
        // Comes first, so a test that stopped early at a failed assertion does not leave
        // allocations failing for the free below or for the next test.
        memorySetFailAfter(-1);
        EXPECT_EQ(TX_free(&ctx), 0);
        timerSetClock(nullptr);
    }

    std::string read(const char* name) const { return readText(dir.file(name)); }
    bool exists(const char* name) const { return std::filesystem::exists(dir.file(name)); }
    // The files of a set, one after the other under their names.
    std::string concatenated(const char* const* names, size_t count) const {
        std::string all;
        for (size_t k = 0; k < count; ++k) all += "==== " + std::string(names[k]) + "\n" + read(names[k]);
        return all;
    }
    // The build date of the library stands as "@DATE@" in the golden files.
    void expectGolden(const std::string& name, std::string actual) const {
        // Replaces what stands between the two markers, so "Built <date> for Linux" becomes "Built
        // @DATE@ for Linux". The loop goes on after each match because joined files can hold the
        // line several times. A "Built " with no platform text after it is left alone.
        const std::string built = "Built ", platform = " for Linux";
        for (size_t at = actual.find(built); at != std::string::npos; at = actual.find(built, at + 1)) {
            const size_t end = actual.find(platform, at);
            if (end != std::string::npos) actual.replace(at + built.size(), end - at - built.size(), "@DATE@");
        }
        golden::expectFile(TX_GOLDEN_DIR, name, actual, {{releaseText(), "@RELEASE@"}});
    }
    // A solve of 2 s real and 1.5 s processor time, with accumulated slots.
    void scriptClock() {
        // From tick 1000 to 3000 are 2000 ms, the 2 s of real time; 15000000 units of 100 ns are
        // the 1.5 s of processor time. Both timers must start before the values move, or the
        // difference would be lost.
        gTickMs = 1000;
        gUser100ns = 0;
        startTimer(ctx->timers, kTimerSolve);
        startCpuTimer(ctx->timers, kCpuTimerSolve);
        gTickMs = 3000;
        gUser100ns = 15000000;
        float* wall = ctx->timers->wallSeconds;
        // The parts add up to the total: 0.25 + 0.125 + 0.125 = 0.5. These fractions are exact in
        // a float.
        wall[kTimerEvalAll] = 0.5f;
        wall[kTimerEvalFC] = 0.25f;
        wall[kTimerEvalGA] = 0.125f;
        wall[kTimerEvalH] = 0.125f;
        wall[kTimerBlas] = 0.2f;
        wall[kTimerAugFactor] = 0.1f;
        wall[kTimerNewtonFactor] = 0.3f;
        wall[kTimerLpSubproblems] = 0.4f;
    }
    void scriptProcessor(bool intel) {
        // Allocated with calloc to match the std::free used on ctx->cpuInfo below; the zeroed
        // memory also leaves the flags not set here at 0. The context holds the block from then
        // on.
        auto* cpu = static_cast<CpuInfo*>(std::calloc(1, sizeof(CpuInfo)));
        std::snprintf(cpu->vendor, sizeof cpu->vendor, "%s", intel ? "GenuineIntel" : "SomeVendor");
        std::snprintf(cpu->brand, sizeof cpu->brand, "%s", "Scripted Processor @ 1.00GHz");
        // Code 9 is printed as AVX and code 2 as auto, so the two golden profiles show different
        // branch lines.
        cpu->mklBranch = intel ? 9 : 2;
        cpu->processorCount = 8;
        cpu->isIntel = intel ? 1 : 0;
        cpu->hyperThreading = 1;
        cpu->sse = cpu->sse2 = cpu->sse3 = 1;
        std::free(ctx->cpuInfo);
        ctx->cpuInfo = cpu;
    }
};

// A row with fixed values apart from the step kind, the step mode and what follows from the
// iteration: for iteration 2 the objective is 8 and the feasibility error 0.05. The iteration must
// be at least 1, since the error is divided by it.
BarrierDebugRow barrierRow(int32_t iteration, int32_t stepKind, int32_t stepMode) {
    // Zeroes the fields not set below, so flags such as watchdog or socComputed are off until a
    // test turns them on.
    BarrierDebugRow r{};
    r.iteration = iteration;
    r.stepKind = stepKind;
    r.stepMode = stepMode;
    r.objective = 10.0 - iteration;
    r.feasError = 1e-1 / iteration;
    r.dualInfeas = 2e-2;
    r.complementarity = 3e-3;
    r.minComp = 1e-4;
    r.maxComp = 5e-2;
    r.aveComp = 1e-2;
    r.maxLambda = 4.0;
    r.minPairLambda = 1e-3;
    r.minSlack = 2e-3;
    r.maxSlack = 7.0;
    r.maxJacobian = 12.0;
    r.maxHessian = 3.5;
    r.mu = 1e-2;
    r.theta = 0.5;
    r.radius = 2.0;
    r.stepNorm = 0.75;
    r.normalStepNorm = 0.25;
    r.tangentialStepNorm = 0.5;
    r.socNorm = 0.0625;
    r.alphaS = 0.995;
    r.alphaLS = 0.5;
    r.backtracks = 1;
    r.correctors = 2;
    r.pertH = 1e-4;
    r.kktRegularization = 1e-8;
    r.augRegularization = 0.0;
    r.objWeight = 1.0;
    r.penaltyWeight = 10.0;
    r.penaltyLow = 1e-5;
    r.penalty = 60.0;
    r.actualReduction = 7.9e-2;
    r.actualConReduction = 0.47;
    r.predictedReduction = 4.8e-3;
    r.predictedConReduction = 0.56;
    r.penaltyError = 0.0;
    r.vNorm = 0.25;
    r.vCauchyNorm = 0.125;
    r.vInteriorNorm = 0.0;
    r.vNewtonNorm = 0.375;
    r.conReduction = 0.2;
    r.conNorm = 1.5;
    r.linearizedConNorm = 1.25;
    r.normalStepType = 2;
    r.cgIterations = 7;
    r.tangentialStepType = 3;
    return r;
}

// ---- opening ----

TEST_F(DebugFiles, NothingOpensBelowOutlevOneOrWithoutDebugOne) {
    // The pairs are debug on with outlev 0, debug off, and a debug value other than 1; each of
    // them alone keeps the files closed.
    for (auto [debug, outlev] : {std::pair{1, 0}, std::pair{0, 3}, std::pair{2, 3}}) {
        ctx->options.debug = debug;
        ctx->options.outlev = outlev;
        // The answer is 1 although nothing was opened: 0 is kept for failures, so a caller must
        // look at the pointer to know whether there are files.
        EXPECT_EQ(openBarrierDebugFiles(ctx), 1);
        EXPECT_EQ(openActiveSetDebugFiles(ctx), 1);
        EXPECT_EQ(ctx->barrierDebugFiles, nullptr);
        EXPECT_EQ(ctx->activeSetDebugFiles, nullptr);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DebugFiles, TheDirectFileOpensUnderTheDirectAlgorithmOnly) {
    for (int32_t algorithm : {1, 2}) {
        ctx->effectiveAlgorithm = algorithm;
        ASSERT_EQ(openBarrierDebugFiles(ctx), 1);
        closeBarrierDebugFiles(ctx);
        EXPECT_EQ(ctx->barrierDebugFiles, nullptr);
        // Under algorithm 2 the other six files must still be there; the direct file alone depends
        // on the algorithm.
        for (const char* name : kBarrierFiles)
            EXPECT_EQ(exists(name), algorithm == 1 || std::string(name) != "tdbg_directIP.log") << name;
        // Otherwise the file left by the round with algorithm 1 would still be found in the round
        // with algorithm 2.
        std::filesystem::remove(dir.file("tdbg_directIP.log"));
    }
}

TEST_F(DebugFiles, AFailedAllocationEndsWithNoMemory) {
    // With 0 the first allocation of the open call already fails.
    memorySetFailAfter(0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(openBarrierDebugFiles(ctx), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error allocating space for fpdebug struct.\n");
    memorySetFailAfter(-1);
    EXPECT_EQ(ctx->work.returnCode, TX_RC_NO_MEMORY);
    EXPECT_EQ(ctx->barrierDebugFiles, nullptr);
    // The set is allocated before the first file is opened, so a failure here leaves no file
    // behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DebugFiles, AFileThatCannotBeOpenedEndsWithFileOpenErrorAndTheOthersCloseWithTheSet) {
    // A folder of the file's name cannot be opened for writing.
    std::filesystem::create_directory(dir.file("tdbg_barrierIP.log"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(openBarrierDebugFiles(ctx), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error opening " + dir.file("tdbg_barrierIP.log") + ".\n");
    EXPECT_EQ(ctx->work.returnCode, TX_RC_FILE_OPEN_ERROR);
    // Unlike after a failed allocation, the set stays in the context with the files opened so far.
    // It has to be closed all the same, or those files stay open.
    ASSERT_NE(ctx->barrierDebugFiles, nullptr);
    EXPECT_NE(ctx->barrierDebugFiles[kBarrierDebugSummary], nullptr);
    EXPECT_NE(ctx->barrierDebugFiles[kBarrierDebugStep], nullptr);
    EXPECT_EQ(ctx->barrierDebugFiles[kBarrierDebugNormal], nullptr) << "opening stops at the first failure";
    closeBarrierDebugFiles(ctx);
    EXPECT_EQ(ctx->barrierDebugFiles, nullptr);
    // The profile is neither reached by the opening that stopped early nor written when the
    // partial set is closed.
    EXPECT_FALSE(exists("tdbg_profileIP.log"));
}

TEST_F(DebugFiles, AppendedFilesStartEachPartWithTheSeparator) {
    ctx->options.outappend = 1;
    for (int part = 0; part < 2; ++part) {
        ASSERT_EQ(openActiveSetDebugFiles(ctx), 1);
        // Both rounds pass the same start values and the scripted clock stands still between them,
        // so the two parts can be compared as equal text.
        printActiveSetDebugHeader(ctx, ctx->activeSetDebugFiles, ActiveSetDebugStart{0, 1.0, 0.5, 10.0, 0});
        closeActiveSetDebugFiles(ctx);
    }
    for (const char* name : kActiveSetFiles) {
        const std::string text = read(name);
        // rfind with position 0 can match at the very start alone, so this is a prefix test. The
        // first part has the separator too, although the file was new.
        EXPECT_EQ(text.rfind(kSeparator, 0), 0u) << name;
        // The search starts behind the first separator, so it finds the start of the second part.
        const size_t second = text.find(kSeparator, kSeparator.size());
        ASSERT_NE(second, std::string::npos) << name;
        EXPECT_EQ(text.substr(0, second), text.substr(second)) << name << ": both parts alike";
    }
}

// ---- interior point ----

TEST_F(DebugFiles, BarrierTitlesAndRows) {
    ctx->effectiveHessopt = TX_HESSOPT_LBFGS;  // adds the theta column
    ASSERT_EQ(openBarrierDebugFiles(ctx), 1);
    const double residual[] = {0.5, -2.5, 1.0};
    printBarrierDebugHeader(ctx, ctx->barrierDebugFiles, BarrierDebugStart{0, 43.65, 8.04e-2, 2.0, 10.0, 0.1, 3, residual});
    // The four rows go through step kinds 1 to 4 and differ in mode and flags, so the golden file
    // shows the marks for each.
    BarrierDebugRow accepted = barrierRow(1, 1, 2);
    accepted.monotoneMode = accepted.watchdog = 1;
    BarrierDebugRow rejected = barrierRow(2, 2, 1);
    rejected.socComputed = 1;
    rejected.feasibleMode = 1;
    rejected.feasibilityPhase = 1;
    BarrierDebugRow failed = barrierRow(3, 3, 3);
    BarrierDebugRow muLowered = barrierRow(4, 4, 2);
    // The repeat of the titles follows this counter in the context, not the iteration in the row,
    // so a test must move it by hand. 19 is the last value before the repeat at 20.
    ctx->counters.minorIterations = 19;
    printBarrierDebugIter(ctx, ctx->barrierDebugFiles, accepted);
    ctx->counters.minorIterations = 20;  // the titles come again above outlev 2
    printBarrierDebugIter(ctx, ctx->barrierDebugFiles, rejected);
    ctx->counters.minorIterations = 21;
    printBarrierDebugIter(ctx, ctx->barrierDebugFiles, failed);
    printBarrierDebugIter(ctx, ctx->barrierDebugFiles, muLowered);
    // The direct step writes its own file; the profile is checked below.
    const std::string rows = concatenated(kBarrierFiles, 5);
    // The rows were read before this call, so the comparison covers what the printers had already
    // passed on to the files, without anything that closing may add.
    closeBarrierDebugFiles(ctx);
    expectGolden("debug_barrier_rows.txt", rows);
}

TEST_F(DebugFiles, TitlesComeOnceAtOutlevTwo) {
    ctx->options.outlev = 2;
    ASSERT_EQ(openBarrierDebugFiles(ctx), 1);
    printBarrierDebugHeader(ctx, ctx->barrierDebugFiles, BarrierDebugStart{0, 1.0, 0.0, 1.0, 1.0, 0.1, 0, nullptr});
    // 41 rows carry the counter past 20, where outlev 3 brings the titles again, and past 40, so a
    // repeat at outlev 2 would be counted below.
    for (int32_t k = 1; k <= 41; ++k) {
        ctx->counters.minorIterations = k;
        printBarrierDebugIter(ctx, ctx->barrierDebugFiles, barrierRow(k, 1, 2));
    }
    closeBarrierDebugFiles(ctx);
    const std::string summary = read("tdbg_summIP.log");
    size_t titles = 0;
    // Counts the places where the title line begins; the search goes on one character after each
    // match.
    for (size_t at = summary.find("  Iter    Res"); at != std::string::npos; at = summary.find("  Iter    Res", at + 1))
        ++titles;
    EXPECT_EQ(titles, 1u);
}

TEST_F(DebugFiles, BarrierProfileReport) {
    scriptClock();
    scriptProcessor(true);
    // The counters stand for a finished solve and are filled before the files open and close, so
    // the report finds them in place.
    SolveCounters& k = ctx->counters;
    k.iterations = 8;
    k.minorIterations = 10;
    k.funcEvals = 12;
    k.gradEvals = 9;
    k.hessEvals = 8;  // no Hessian-vector products: that line shows 0 time and share
    k.lapackCalls = 3;
    k.symMatVecProducts = 16;
    k.augFactorisations = 1;
    k.kktFactorisations = 8;
    k.globalPhases = 1;
    k.globalIterations = 2;
    k.restorationIterations = 1;
    k.hessPerturbations = 4;
    ASSERT_EQ(openBarrierDebugFiles(ctx), 1);
    closeBarrierDebugFiles(ctx);
    expectGolden("debug_barrier_profile.txt", read("tdbg_profileIP.log"));
}

TEST_F(DebugFiles, ARunWithoutMajorIterationsPrintsTheRatiosAsTheRuntimeDividesByZero) {
    // The counters of the new context are still 0, so the ratios are 0/0, which is NaN in floating
    // point.
    ASSERT_EQ(openBarrierDebugFiles(ctx), 1);
    closeBarrierDebugFiles(ctx);
    const std::string profile = read("tdbg_profileIP.log");
    for (const char* line : {"% Global Iterations (barrier) .........", "% Restoration Iterations (barrier) ...."}) {
        const size_t at = profile.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // Looks from the label to the end of its line, so a NaN in another line does not count.
        // Searching for "nan" also accepts a printed "-nan".
        EXPECT_NE(profile.substr(at, profile.find('\n', at) - at).find("nan"), std::string::npos) << line;
    }
}

// ---- processor report ----

TEST_F(DebugFiles, ProcessorReportShowsTheVendorFlagsOnlyWhenSet) {
    struct Case {
        bool intel, amd;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        CpuInfo cpu{};
        cpu.isIntel = c.intel;
        cpu.isAMD = c.amd;
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        printCpuInfo(ctx, &cpu, f);
        // The stream was written and is now read, which in C needs a repositioning in between; the
        // rewind also goes back to the first byte.
        std::rewind(f);
        std::string text(4096, '\0');
        // The string starts with 4096 bytes as a read buffer and is cut to the number of bytes
        // read, so no zero bytes stay at its end.
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        // The line must be there exactly when its flag is set. The two checks after these make
        // sure that a cleared flag drops the line instead of printing it with 0.
        EXPECT_EQ(text.find("isIntel: 1\n") != std::string::npos, c.intel);
        EXPECT_EQ(text.find("isAMD:   1\n") != std::string::npos, c.amd);
        EXPECT_EQ(text.find("isIntel: 0"), std::string::npos);
        EXPECT_EQ(text.find("isAMD:   0"), std::string::npos);
    }
}

TEST_F(DebugFiles, BranchLineNamesEachCode) {
    // Codes 1 to 14 have names. The values 0, 15 and -3 lie outside and are printed as the bare
    // number without brackets.
    const std::vector<std::pair<int32_t, std::string>> table = {
        {1, "branch: off (1)\n"},           {2, "branch: auto (2)\n"},     {3, "branch: compatible (3)\n"},
        {4, "branch: SSE2 (4)\n"},          {5, "branch: SSE3 (5)\n"},     {6, "branch: SSSE3 (6)\n"},
        {7, "branch: SSE41 (7)\n"},         {8, "branch: SSE42 (8)\n"},    {9, "branch: AVX (9)\n"},
        {10, "branch: AVX2 (10)\n"},        {11, "branch: AVX512_MIC (11)\n"}, {12, "branch: AVX512 (12)\n"},
        {13, "branch: AVX512_MIC_E1 (13)\n"}, {14, "branch: AVX512_E1 (14)\n"}, {0, "branch: 0\n"},
        {15, "branch: 15\n"},               {-3, "branch: -3\n"},
    };
    for (const auto& [code, line] : table) {
        CpuInfo cpu{};
        cpu.mklBranch = code;
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        printCpuInfo(ctx, &cpu, f);
        std::rewind(f);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        // Ties the branch line to its place, right after the AVX2 flag and before an empty line.
        // The AVX2 flag is 0 for each code, as the line comes from mklBranch and not from the
        // flags.
        EXPECT_NE(text.find("AVX2:   0\n" + line + "\n"), std::string::npos) << code;
    }
}

// ---- active set ----

ActiveSetDebugRow activeSetRow(int32_t iteration, bool accepted) {
    // Zeroes what is not set below, among it the mixed-integer fields, which one test fills in
    // itself.
    ActiveSetDebugRow r{};
    r.iteration = iteration;
    r.stepAccepted = accepted;
    r.objective = 5.0 + iteration;
    r.feasError = 1e-2;
    r.dualInfeas = 2e-3;
    r.complementarity = 4e-4;
    r.cgIterations = 3;
    r.actualReduction = 0.25;
    r.predictedReduction = 0.5;
    r.stepNorm = 1.25;
    r.lambdaNorm = 8.0;
    r.penalty = 10.0;
    // A rejected step comes with a raised penalty, so the two kinds of row differ in more than the
    // accepted mark.
    r.penaltyIncrease = accepted ? 0 : 1;
    r.lpRadius = 0.8;
    r.lpStepLength = 1.0;
    r.lpStepNorm = 0.75;
    r.normalStepNorm = 0.5;
    r.eqpRadius = 1.5;
    r.eqpStepLength = 0.9;
    r.eqpStepNorm = 0.625;
    r.radius = 2.0;
    r.socStepNorm = 0.0;
    r.tauPlp = 1.0;
    r.lpObjective = -3.5;
    r.lpInfeasibility = 0.0;
    r.lpSolves = 1;
    r.qpSolves = 0;
    r.lpIterations = 4;
    r.lpStatus = 0;
    r.eqpObjective = -1.25;
    r.eqpTolerance = 1e-6;
    r.eqpSolves = 1;
    r.eqpCgIterations = 5;
    r.relCgNumerator = 5;
    r.relCgDenominator = 3;
    r.eqpStatus = 0;
    r.tauEqp = 1.0;
    r.eqpTermination = 2;
    r.newViolations = 0;
    r.maxViolation = 1e-9;
    r.distViolation = 0.0;
    // The working set is the sum of its parts: 2 equalities + 1 inequality + 3 bounds + 0 at the
    // trust region = 6. The degenerate count below adds up likewise: 0 + 1 + 0 = 1.
    r.working = 6;
    r.equalities = 2;
    r.inequalities = 1;
    r.bounds = 3;
    r.trustRegion = 0;
    r.workingChanges = 1;
    r.trustRegionChanges = 0;
    r.degenerate = 1;
    r.degenerateEq = 0;
    r.degenerateIneq = 1;
    r.degenerateBounds = 0;
    r.boundsAtTrustRegion = 0;
    return r;
}

TEST_F(DebugFiles, ActiveSetTitlesRowsAndLpTotals) {
    scriptClock();
    scriptProcessor(false);
    ASSERT_EQ(openActiveSetDebugFiles(ctx), 1);
    printActiveSetDebugHeader(ctx, ctx->activeSetDebugFiles, ActiveSetDebugStart{0, 16.0, 12.0, 10.0, 0});
    // Each type label of the step file: direct kinds, then CG kinds.
    int32_t iteration = 0;
    // Two rounds of seven kinds give 14 rows, numbered 1 to 14. Kind 4 is the rejected step and
    // kind 3 the flagged one in both rounds.
    for (int32_t byCg : {0, 1})
        for (int32_t kind : {1, 2, 3, 4, 5, 6, 9}) {
            ActiveSetDebugRow r = activeSetRow(++iteration, kind != 4);
            r.eqpByCg = byCg;
            r.eqpKind = kind;
            r.stepFlagged = kind == 3;
            r.relCgDenominator = kind == 9 ? 0 : 3;  // relCG 0 without a divisor
            r.eqpTermination = kind;
            ctx->counters.minorIterations = iteration;
            printActiveSetDebugIter(ctx, ctx->activeSetDebugFiles, r);
        }
    // Filled after the rows and before closing, since closing the set writes the totals from these
    // counters.
    SolveCounters& k = ctx->counters;
    k.funcEvals = 15;
    k.gradEvals = 14;
    // 20 solves less the 4 and 2 extra ones below leave 14, one for each row printed above.
    k.lpSolves = 20;
    k.lpIterations = 80;
    k.eqpSolves = 14;
    k.iqpSolves = 2;
    k.iqpIterations = 9;
    k.augAnalyses = 1;
    k.augFactorisations = 14;
    k.extraLpSolvesPenalty = 4;
    k.extraLpItersPenalty = 12;
    k.extraLpSolvesCauchy = 2;
    k.extraLpItersCauchy = 20;
    closeActiveSetDebugFiles(ctx);
    EXPECT_EQ(ctx->activeSetDebugFiles, nullptr);
    expectGolden("debug_active_set.txt", concatenated(kActiveSetFiles, 6));
}

TEST_F(DebugFiles, MixedIntegerSqpStepFile) {
    ASSERT_EQ(openActiveSetDebugFiles(ctx), 1);
    // The last start value is 1 here and 0 in the other tests, in step with misqpMode in the rows
    // below.
    printActiveSetDebugHeader(ctx, ctx->activeSetDebugFiles, ActiveSetDebugStart{0, 16.0, 12.0, 10.0, 1});
    struct Flags {
        int32_t restart, rescale, relax;
    };
    // At most one note per row: the first whose flag is set.
    int32_t iteration = 0;
    // The rows should show no note, then restart, rescale and relax in turn. The second row has
    // all three flags set, so it tests the order between them.
    for (const Flags f : {Flags{0, 0, 0}, Flags{1, 1, 1}, Flags{0, 1, 1}, Flags{0, 0, 1}}) {
        ActiveSetDebugRow r = activeSetRow(++iteration, true);
        r.misqpMode = 1;
        r.continuousRadius = 2.0;
        r.integerRadius = 3.0;
        r.integerStepNorm = 1.0;
        r.restartFromBetter = f.restart;
        r.hessianRescaled = f.rescale;
        r.miqpRelaxed = f.relax;
        ctx->counters.minorIterations = iteration;
        printActiveSetDebugIter(ctx, ctx->activeSetDebugFiles, r);
    }
    // Read while the set is still open, so the text ends with the last row printed.
    const std::string step = read("tdbg_stepAS.log");
    closeActiveSetDebugFiles(ctx);
    expectGolden("debug_misqp_step.txt", step);
}

}  // namespace
