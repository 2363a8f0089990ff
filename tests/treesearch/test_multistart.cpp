// The parallel multistart through TX_solve: the global optimum of a small
// non-convex problem, the same rows and result at every team size, the stop
// rules, the host's routines, and the tables behind the start points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/child_context.h"
#include "core/services.h"
#include "core/timers.h"
#include "hs_problems.h"
#include "puts_capture.h"
#include "temp_folder.h"
#include "treesearch/multistart.h"

namespace {

using tarvex::multistart::MachineGlobalData;
using tarvex::multistart::MultiStartStatistics;

// The callbacks and the checks share this one expression, so a test can recompute the objective
// from the reported point. One test compares the two for exact equality, which holds only while
// both go through this function.
double quarticValue(double x) { return x * x * x * x - 3 * x * x + x; }

// f(x) = x^4 - 3 x^2 + x on [-3, 3] from 2: local minima at 1.13090 (-1.07023)
// and -1.30084 (-3.51391, the global one).
const hs::Problem& quartic() {
    // A function-local static gives the problem one address for the whole program.
    // TaskTraceDescribesEachSolve compares against &quartic() to tell its two passes apart, so
    // returning a copy here would break it.
    static const hs::Problem p = {"quartic", 1, 0, {-3.0}, {3.0}, {}, {}, {2.0}, -3.51391,
                                  [](const double* x, double* f, double*) { *f = quarticValue(x[0]); },
                                  [](const double* x, double* g, double*) { g[0] = 4 * std::pow(x[0], 3) - 6 * x[0] + 1; },
                                  [](const double* x, const double*, double s, double* h) {
                                      // The second derivative 12 x^2 - 6, times the objective
                                      // factor s. It is -6 s at x = 0 and negative for |x| below
                                      // about 0.707, the hump that separates the two minima.
                                      h[0] = s * (12 * x[0] * x[0] - 6);
                                  }};
    return p;
}

// min (x - 1)^2 on [-5, 5]: every solve finds the one minimum.
const hs::Problem& parabola() {
    static const hs::Problem p = {"parabola", 1, 0, {-5.0}, {5.0}, {}, {}, {3.0}, 0.0,
                                  [](const double* x, double* f, double*) { *f = (x[0] - 1) * (x[0] - 1); },
                                  [](const double* x, double* g, double*) { g[0] = 2 * (x[0] - 1); },
                                  [](const double*, const double*, double s, double* h) { h[0] = 2 * s; }};
    return p;
}

// min x + y subject to x^2 + y^2 <= 1 and x + y >= 3: no point is feasible.
const hs::Problem& infeasible() {
    // On the line x + y = 3 the smallest value of x^2 + y^2 is 4.5, at (1.5, 1.5), far above the
    // limit of 1. The gap is wide enough that no feasibility tolerance near 1e-6 can make a point
    // pass.
    static const hs::Problem p = {"infeasible", 2, 2, {-5.0, -5.0}, {5.0, 5.0}, {-hs::kInf, 3.0}, {1.0, hs::kInf},
                                  {0.5, 0.5}, 0.0,
                                  [](const double* x, double* f, double* c) {
                                      *f = x[0] + x[1];
                                      c[0] = x[0] * x[0] + x[1] * x[1];
                                      c[1] = x[0] + x[1];
                                  },
                                  [](const double* x, double* g, double* J) {
                                      g[0] = g[1] = 1;
                                      // The Jacobian is dense and stored row by row: J[0] and J[1]
                                      // belong to the circle, J[2] and J[3] to the line.
                                      J[0] = 2 * x[0];
                                      J[1] = 2 * x[1];
                                      J[2] = J[3] = 1;
                                  },
                                  [](const double*, const double* l, double, double* h) {
                                      // Three entries for a symmetric 2 x 2 matrix: xx, xy, yy.
                                      // The objective and the second constraint are linear, so
                                      // only the circle's multiplier l[0] appears and the
                                      // objective factor is left unnamed.
                                      h[0] = h[2] = 2 * l[0];
                                      h[1] = 0;
                                  }};
    return p;
}

// The quartic, each evaluation delayed 0-2 ms at random: the threads finish
// their solves in a different order every run.
int sleepyQuartic(TX_context_ptr ctx, TX_callback* cb, TX_eval_request* rq, TX_eval_result* res, void* params) {
    // One generator per thread, so concurrent evaluations need no lock and share no state. The
    // random seed is wanted here: the delays must differ between runs, while the results must not.
    thread_local std::mt19937 generator(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(generator)));
    return hs::evaluate(ctx, cb, rq, res, params);
}

// A context with a problem loaded, its output captured and multistart switched on; each test then
// adds its own parameters. The context holds the address of puts, which is still alive when the
// destructor frees the context, because members are destroyed only after the destructor's body has
// run.
struct Host {
    TX_context* ctx = nullptr;
    PutsCapture puts;
    explicit Host(const hs::Problem& p = quartic(), TX_eval_callback* routine = &hs::evaluate) {
        // EXPECT rather than ASSERT: a fatal assertion returns from the enclosing function, which
        // googletest does not allow in a constructor.
        EXPECT_EQ(TX_new(&ctx), 0);
        EXPECT_EQ(TX_set_puts_callback(ctx, &PutsCapture::routine, &puts), 0);
        EXPECT_EQ(hs::load(ctx, p, routine), 0);
        set(TX_PARAM_MULTISTART, 1);
    }
    ~Host() { TX_free(&ctx); }
    // A copy would free the same context twice, and its callback would still write into the first
    // object's puts.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    void set(int id, int value) { EXPECT_EQ(TX_set_int_param(ctx, id, value), 0) << id; }
    // The literal's type picks the overload, so a real-valued parameter needs a decimal point:
    // 100.0 reaches this one, 100 would go to the integer setter.
    void set(int id, double value) { EXPECT_EQ(TX_set_double_param(ctx, id, value), 0) << id; }
    // Fits one-variable problems only, since the getter is handed the address of a single double.
    // The NAN start makes a comparison fail if the getter writes nothing.
    double x() const {
        double v = NAN;
        EXPECT_EQ(TX_get_var_primal_values_all(ctx, &v), 0);
        return v;
    }
    double objective() const {
        double v = NAN;
        EXPECT_EQ(TX_get_obj_value(ctx, &v), 0);
        return v;
    }
};

// The table rows of a log, by solve number, without the thread and time
// columns (which depend on the schedule).
std::map<int, std::string> tableRows(const std::string& log) {
    std::map<int, std::string> rows;
    // The dashed rule under the column titles marks where the table begins. A log without it gives
    // an empty map, and so does a table without rows; tests that care about the difference look
    // for the rule themselves.
    const size_t header = log.find("--------  --------");
    if (header == std::string::npos) return rows;
    std::istringstream in(log.substr(log.find('\n', header) + 1));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int k = 0, thread = 0;
        std::string status, objective, feas, opt;
        // The first line that does not parse as a row ends the table, be it blank or a closing
        // message. Numbers stay as printed text, so comparing two rows compares their printed
        // digits.
        if (!(fields >> k >> thread >> status >> objective >> feas >> opt)) break;
        rows[k] = status + " " + objective + " " + feas + " " + opt;
    }
    return rows;
}

// ---- the main road ----

TEST(Multistart, FindsTheGlobalMinimumThatOneSolveMisses) {
    // The control case: one plain solve from the host's point 2 runs into the nearer minimum.
    // Without it, the multistart result below would not show that the extra solves were needed.
    Host single;
    single.set(TX_PARAM_MULTISTART, 0);
    EXPECT_EQ(TX_solve(single.ctx), 0);
    EXPECT_NEAR(single.x(), 1.13090, 1e-5);
    EXPECT_NEAR(single.objective(), -1.07023, 1e-5);

    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, 20);
    h.set(TX_PARAM_MSTERMINATE, 0);
    h.set(TX_PARAM_MS_NUMTHREADS, 4);
    ASSERT_EQ(TX_solve(h.ctx), 0);
    EXPECT_NEAR(h.x(), -1.30084, 1e-5);
    EXPECT_NEAR(h.objective(), -3.51391, 1e-5);
    EXPECT_NEAR(quarticValue(h.x()), h.objective(), 1e-12) << "the objective is the point's";
    double lambda = NAN, f = NAN, x = NAN;
    int status = -1;
    ASSERT_EQ(TX_get_solution(h.ctx, &status, &f, &x, &lambda), 0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(lambda, 0.0, 1e-6) << "an interior minimum has no active bound";
    int solves = 0;
    // Every solve's work is the run's.
    ASSERT_EQ(TX_get_number_iters(h.ctx, &solves), 0);
    // The variable holds an iteration count, not a number of solves. More than 20 iterations over
    // 20 solves is what a sum over the run gives, as the solves average more than one iteration
    // each.
    EXPECT_GT(solves, 20);

    const std::string& log = h.puts.text;
    EXPECT_NE(log.find("\nTarvex parallel multistart will run with 4 threads.\n\n"
                       " Solve #  ThreadID  Status     Objective      FeasError    OptError    Real Time \n"
                       "--------  --------  ------  --------------   ----------   ----------  ----------\n"),
              std::string::npos);
    const auto rows = tableRows(log);
    EXPECT_EQ(rows.size(), 20u);
    // Twenty distinct keys with 0 as the smallest and 19 as the largest leave no gap, so these
    // checks together show that each solve number was printed.
    EXPECT_EQ(rows.begin()->first, 0);
    EXPECT_EQ(rows.rbegin()->first, 19);
    // Eleven characters cover the status, the whole objective field and the space after it, so a
    // longer number such as -1.070231 would not match.
    EXPECT_EQ(rows.at(0).substr(0, 11), "0 -1.07023 ") << "the first solve starts at the host's point";
    EXPECT_NE(log.find("MULTISTART: Best locally optimal solution is returned.\n"), std::string::npos);
}

// Each case gives the thread count, the output level, the expected opening line and the expected
// number of rows. The last case shows that level 0 drops the rows but keeps the opening line and
// the table's header.
TEST(Multistart, ThreadLineAndOutputLevels) {
    const struct {
        int threads, outlevel;
        const char* line;
        size_t rows;
    } cases[] = {
        {1, 1, "\nTarvex multistart will run with 1 thread.\n\n", 5},
        {2, 2, "\nTarvex parallel multistart will run with 2 threads.\n\n", 5},
        {1, 0, "\nTarvex multistart will run with 1 thread.\n\n", 0},
    };
    for (const auto& k : cases) {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 5);
        h.set(TX_PARAM_MS_NUMTHREADS, k.threads);
        h.set(TX_PARAM_MIP_OUTLEVEL, k.outlevel);
        ASSERT_EQ(TX_solve(h.ctx), 0);
        // The opening line and the header are searched as one string, so nothing may be printed
        // between them.
        EXPECT_NE(h.puts.text.find(std::string(k.line) + " Solve #  ThreadID"), std::string::npos) << k.line;
        EXPECT_NE(h.puts.text.find("--------  --------  ------"), std::string::npos);
        EXPECT_EQ(tableRows(h.puts.text).size(), k.rows) << "mip_outlevel " << k.outlevel;
    }
}

// ---- the same run at every team size ----

struct Recorded {
    std::map<int, std::string> rows;
    std::map<int, uint64_t> startPoints;  // bits of the start point by solve number
    std::vector<uint64_t> objectiveBits;  // sorted: the process routine's order depends on the schedule
    // Doubles are kept as bit patterns so that equality is exact: 0.0 and -0.0 count as different,
    // and a NaN equals itself, which it would not as a double.
    uint64_t x = 0, objective = 0;
    int iterations = 0, fcEvals = 0, gaEvals = 0, hEvals = 0;
    // The defaulted comparison covers each field, so a field added here joins the check at once.
    // Anything that depends on the schedule, such as times or thread numbers, must stay out or be
    // put in a fixed order first.
    bool operator==(const Recorded&) const = default;
};

// Host routines that only watch: both return 0 and change nothing in the solve. Solves on several
// threads may call them at the same time, so writes to the shared record go through the mutex. The
// pointer into must be set before the solve starts.
struct Recorder {
    std::mutex mutex;
    Recorded* into = nullptr;
    static int start(TX_context_ptr, int k, double* x, double*, void* self) {
        auto& r = *static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> hold(r.mutex);
        // Keyed by solve number, so the order in which threads ask for their start points leaves
        // no trace in the record.
        r.into->startPoints[k] = std::bit_cast<uint64_t>(x[0]);
        return 0;
    }
    static int process(TX_context_ptr child, const double*, const double*, void* self) {
        auto& r = *static_cast<Recorder*>(self);
        double f = 0.0;
        TX_get_obj_value(child, &f);
        // The objective is read from the child before the lock is taken, so the lock covers just
        // the append to the shared list.
        std::lock_guard<std::mutex> hold(r.mutex);
        r.into->objectiveBits.push_back(std::bit_cast<uint64_t>(f));
        return 0;
    }
};

// Runs the quartic with 30 solves and collects what must not depend on the team size: table rows,
// result bits and work counters, plus start points and per-solve objectives when the recording
// routines are installed.
Recorded runQuartic(int threads, TX_eval_callback* routine, bool withRoutines) {
    Host h(quartic(), routine);
    h.set(TX_PARAM_MSMAXSOLVES, 30);
    h.set(TX_PARAM_MSTERMINATE, 0);
    h.set(TX_PARAM_MS_NUMTHREADS, threads);
    // With clustering on, the choice of a start point draws on the statistics of earlier solves.
    // That makes this the harder case for equal results: a start chosen from whichever solves
    // happened to finish first would show up as a difference.
    h.set(TX_PARAM_MS_INITPT_CLUSTER, 1);
    h.set(TX_PARAM_CONCURRENT_EVALS, 1);
    Recorded out;
    Recorder recorder;
    recorder.into = &out;
    if (withRoutines) {
        EXPECT_EQ(TX_set_ms_initpt_callback(h.ctx, &Recorder::start, &recorder), 0);
        EXPECT_EQ(TX_set_ms_process_callback(h.ctx, &Recorder::process, &recorder), 0);
    }
    EXPECT_EQ(TX_solve(h.ctx), 0);
    out.rows = tableRows(h.puts.text);
    // Sorting the bit patterns does not give numeric order, and need not: any fixed order makes
    // two runs comparable.
    std::sort(out.objectiveBits.begin(), out.objectiveBits.end());
    out.x = std::bit_cast<uint64_t>(h.x());
    out.objective = std::bit_cast<uint64_t>(h.objective());
    TX_get_number_iters(h.ctx, &out.iterations);
    TX_get_number_FC_evals(h.ctx, &out.fcEvals);
    TX_get_number_GA_evals(h.ctx, &out.gaEvals);
    TX_get_number_H_evals(h.ctx, &out.hEvals);
    return out;
}

TEST(Multistart, SameSolvesAndResultAtEveryTeamSize) {
    // The single-thread run is the yardstick. The two size checks are fatal because comparing
    // against an incomplete record would prove little.
    const Recorded reference = runQuartic(1, &hs::evaluate, true);
    ASSERT_EQ(reference.rows.size(), 30u);
    ASSERT_EQ(reference.startPoints.size(), 30u);
    for (int threads : {2, 4, 8, 16}) EXPECT_TRUE(runQuartic(threads, &hs::evaluate, true) == reference) << threads;
    for (int run = 0; run < 10; ++run)
        EXPECT_TRUE(runQuartic(4, &sleepyQuartic, true) == reference) << "slow evaluations, run " << run;
    // Routines that change nothing change nothing.
    Recorded plain = runQuartic(4, &hs::evaluate, false);
    // A run without the routines records neither of these lists, so they are filled from the
    // reference. The comparison then rests on the rows, the result and the counters.
    plain.startPoints = reference.startPoints;
    plain.objectiveBits = reference.objectiveBits;
    EXPECT_TRUE(plain == reference);
}

// ---- stop rules ----

TEST(Multistart, TerminateOptimalStartsNothingAfterThePassThatShowsOneOptimalRow) {
    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, 100);
    h.set(TX_PARAM_MSTERMINATE, 1);
    h.set(TX_PARAM_MS_NUMTHREADS, 2);
    ASSERT_EQ(TX_solve(h.ctx), 0);
    const auto rows = tableRows(h.puts.text);
    EXPECT_LT(rows.size(), 100u);
    EXPECT_GE(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->second.substr(0, 2), "0 ");
}

// Every solve of the parabola ends at x = 1, so after two solves no solution has been seen just
// once. This is the situation in which the chance of finding something new is rated low, well
// before 50 solves.
TEST(Multistart, RuleBasedStopPrintsItsHint) {
    Host h(parabola());
    h.set(TX_PARAM_MSMAXSOLVES, 50);
    h.set(TX_PARAM_MSTERMINATE, 4);
    ASSERT_EQ(TX_solve(h.ctx), 0);
    EXPECT_NEAR(h.x(), 1.0, 1e-6);
    EXPECT_NE(h.puts.text.find("\nHINT: Multi-start stopped because of a low estimated probability of finding\n"),
              std::string::npos);
}

// The clock the timers read, moved on by the test.
std::atomic<uint32_t> gTick{1000};
// Ticks are milliseconds. The counter is atomic because solver threads may read the clock while a
// test moves it.
uint32_t fakeTick() { return gTick.load(); }
void noProcessTime(uint64_t* kernel, uint64_t* user) { *kernel = *user = 0; }

int jumpClockOnFirstResult(TX_context_ptr, const double*, const double*, void*) {
    // Each call moves the clock, not just the first; one jump already exceeds the 100 s limit
    // tenfold. The separate load and store do not form an atomic increment, so the routine suits a
    // test with one solver thread.
    gTick.store(gTick.load() + 1000000);  // 1000 s
    return 0;
}

TEST(Multistart, TimeLimitWithAFeasibleBestEndsWithZero) {
    const TimerClock clock{&fakeTick, &noProcessTime};
    // The fake clock goes in before the context is created, so that no timer starts on the real
    // clock and is later read on the fake one.
    timerSetClock(&clock);
    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, 20);
    h.set(TX_PARAM_MS_NUMTHREADS, 1);
    h.set(TX_PARAM_MSMAXTIMEREAL, 100.0);
    ASSERT_EQ(TX_set_ms_process_callback(h.ctx, &jumpClockOnFirstResult, nullptr), 0);
    const int rc = TX_solve(h.ctx);
    timerSetClock(nullptr);
    EXPECT_EQ(rc, 0);
    // The solves after the first meet the limit in their first evaluation.
    for (const auto& [k, row] : tableRows(h.puts.text))
        if (k > 0) {
            EXPECT_EQ(row.substr(0, 5), "-411 ") << k;
        }
    // Only the solve from the host's point 2 finished, so the result is the local minimum near
    // 1.13 and not the global one.
    EXPECT_NEAR(h.objective(), -1.07023, 1e-5) << "the one solve that finished in time";
}

// ---- host routines ----

int processReturns7(TX_context_ptr, const double*, const double*, void*) { return 7; }

int startWritesNaN(TX_context_ptr, int, double* x, double*, void*) {
    x[0] = NAN;
    return 0;
}

// Solves 0 to 2 get their start points as usual; the request for solve 3 asks for the stop.
int startFails(TX_context_ptr, int k, double*, double*, void*) { return k == 3 ? -1 : 0; }

int processThrows(TX_context_ptr, const double*, const double*, void*) {
    static std::atomic<int> calls{0};
    // The post-increment lets calls 0 and 1 pass and throws on the third. The counter lives as
    // long as the process and is not reset, so the routine throws once and serves a single test.
    if (calls++ == 2) throw std::runtime_error("host routine failed");
    return 0;
}

TEST(Multistart, HostRoutinesThatAskToStopOrFail) {
    {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 20);
        ASSERT_EQ(TX_set_ms_process_callback(h.ctx, &processReturns7, nullptr), 0);
        // The host's wish to stop decides the return code even though a solution exists, and the
        // next check shows that the point and objective left in the context still belong together.
        EXPECT_EQ(TX_solve(h.ctx), TX_RC_USER_STOP) << "although a feasible point was found";
        EXPECT_NEAR(h.objective(), quarticValue(h.x()), 1e-12);
    }
    {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 20);
        h.set(TX_PARAM_MS_NUMTHREADS, 1);
        ASSERT_EQ(TX_set_ms_initpt_callback(h.ctx, &startFails, nullptr), 0);
        EXPECT_EQ(TX_solve(h.ctx), TX_RC_USER_STOP);
    }
    {
        // An undefined start value is skipped: the solve starts where it would have.
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 10);
        ASSERT_EQ(TX_set_ms_initpt_callback(h.ctx, &startWritesNaN, nullptr), 0);
        EXPECT_EQ(TX_solve(h.ctx), 0);
        EXPECT_NEAR(h.objective(), -3.51391, 1e-5);
    }
    {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 20);
        h.set(TX_PARAM_MS_NUMTHREADS, 1);
        ASSERT_EQ(TX_set_ms_process_callback(h.ctx, &processThrows, nullptr), 0);
        // The capture has to start before the solve and is ended by fetching the text, so nothing
        // that prints diagnostics for the reader should sit between the two.
        testing::internal::CaptureStderr();
        EXPECT_EQ(TX_solve(h.ctx), TX_RC_INTERNAL_ERROR);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Internal error:"), std::string::npos);
        // The best of the solves before the failure is the context's.
        EXPECT_NEAR(h.objective(), -1.07023, 1e-5);
        EXPECT_NEAR(h.x(), 1.13090, 1e-5);
    }
}

TEST(Multistart, SubSolveLogsOnlyWithMsOutsub) {
    TempFolder folder("tx_ms_");
    const auto here = std::filesystem::current_path();
    // The logs are written under relative names, so the test moves into an empty folder. The
    // working directory belongs to the whole process and is put back at the end, before the folder
    // object goes out of scope.
    std::filesystem::current_path(folder.path());
    for (int outsub : {0, 1}) {
        // Emptied before each pass, so that the count for one setting cannot include files left by
        // the other.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) std::filesystem::remove(entry);
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 4);
        h.set(TX_PARAM_MS_OUTSUB, outsub);
        EXPECT_EQ(TX_solve(h.ctx), 0);
        int logs = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.rfind("tarvex_ms_", 0), 0u) << name;
            // Only files with content count; with ms_outsub 0 an empty log file would be accepted.
            if (std::filesystem::file_size(entry.path()) > 0) ++logs;
        }
        // The initial task and four solves.
        EXPECT_EQ(logs, outsub == 1 ? 5 : 0) << "ms_outsub " << outsub;
        if (outsub == 1) {
            EXPECT_TRUE(std::filesystem::exists(folder.file("tarvex_ms_0.log")));
        }
    }
    std::filesystem::current_path(here);
}

TEST(Multistart, TaskTraceDescribesEachSolve) {
    TempFolder folder("tx_ms_trace_");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    std::string quarticTrace, infeasibleTrace;
    for (const hs::Problem* p : {&quartic(), &infeasible()}) {
        Host h(*p);
        h.set(TX_PARAM_MSMAXSOLVES, 4);
        h.set(TX_PARAM_MIP_DEBUG, 1);
        // The return code is ignored because the infeasible problem ends with an error code by
        // design. Both passes write the same file name, so the trace must be read before the next
        // pass starts.
        TX_solve(h.ctx);
        (p == &quartic() ? quarticTrace : infeasibleTrace) = readText(folder.file("tdbg_mip_gantt_tasks.csv"));
    }
    std::filesystem::current_path(here);
    EXPECT_NE(quarticTrace.find("{\"TYPE\": \"INITIAL\"}"), std::string::npos) << quarticTrace;
    EXPECT_NE(quarticTrace.find("{\"SOLUTION_VALUE\": \"-1.070230\", \"TYPE\": \"MULTI_START_EVALUATION\", "
                                "\"MULTI_START_SOLVE_ID\": 0}"),
              std::string::npos)
        << quarticTrace;
    // A solve that found nothing has the goal's worst value.
    EXPECT_NE(infeasibleTrace.find("{\"SOLUTION_VALUE\": \"inf\", \"TYPE\": \"MULTI_START_EVALUATION\", "
                                   "\"MULTI_START_SOLVE_ID\": 3}"),
              std::string::npos)
        << infeasibleTrace;
}

TEST(Multistart, NoFeasiblePointAnywhereEndsLocallyInfeasible) {
    Host h(infeasible());
    h.set(TX_PARAM_MSMAXSOLVES, 4);
    // Without restarts: each solve stops where it first finds itself infeasible.
    h.set(TX_PARAM_RESTARTS, 0);
    EXPECT_EQ(TX_solve(h.ctx), TX_RC_LOCALLY_INFEASIBLE);
    const auto rows = tableRows(h.puts.text);
    ASSERT_EQ(rows.size(), 4u);
    // Each solve ends infeasible (stopped or stalled there) and pools nothing.
    for (const auto& [k, row] : rows) {
        const std::string code = row.substr(0, 5);
        EXPECT_TRUE(code == "-200 " || code == "-202 ") << k << " " << row;
    }
    double c[2];
    ASSERT_EQ(TX_get_con_values_all(h.ctx, c), 0);
    // Solvers may stop at different points, so the test does not fix one. It asks only that the
    // returned point break at least one constraint by more than 1e-6.
    EXPECT_FALSE(c[0] <= 1.0 + 1e-6 && c[1] >= 3.0 - 1e-6);
}

// A scripted interior-point run: locally infeasible from a start left of
// zero, else done where it starts.
void infeasibleOnTheLeft(TX_context* c) {
    // The run leaves app_x as it found it, so a solve that succeeds ends exactly at its start
    // point. The sign of the start alone decides the outcome, whichever thread runs the solve.
    c->work.returnCode = c->app_x[0] < 0.0 ? TX_RC_LOCALLY_INFEASIBLE : 0;
    c->work.statusWord = kStatusFinished;
}

TEST(Multistart, ALocallyInfeasibleSolveShowsItsCodeAndPoolsNothing) {
    // The hook replaces the interior-point solver globally, so it is cleared straight after the
    // solve, before the checks.
    setBarrierSolveHook(&infeasibleOnTheLeft);
    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, 12);
    h.set(TX_PARAM_MS_NUMTHREADS, 4);
    const int rc = TX_solve(h.ctx);
    setBarrierSolveHook(nullptr);
    EXPECT_EQ(rc, 0);
    int infeasible = 0;
    for (const auto& [k, row] : tableRows(h.puts.text)) {
        if (row.substr(0, 5) == "-200 ") ++infeasible;
        else EXPECT_EQ(row.substr(0, 2), "0 ") << k;
    }
    // Guards the test itself: if no start fell left of zero, the checks on infeasible solves would
    // pass without having tested anything.
    EXPECT_GT(infeasible, 0);
    // The best pooled point is a start right of zero (where the run stopped).
    EXPECT_GE(h.x(), 0.0);
    // Exact equality is justified here: the point is an untouched start, and the evaluation
    // callback computes its objective with the same function.
    EXPECT_EQ(h.objective(), quarticValue(h.x()));
}

TEST(Multistart, TooManySolvesForMemoryIsRefusedUpFront) {
    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, INT_MAX);
    EXPECT_EQ(TX_solve(h.ctx), TX_RC_NO_MEMORY);
    EXPECT_NE(h.puts.text.find("ERROR: Not enough memory.\n"), std::string::npos);
}

// ---- the tables behind the start points and the rule-based stop ----

// A parent in its solve state (assembled and evaluated) and a machine on it
// that is never run.
struct Prepared {
    // The order of the members matters. The machine is built on the host's context, and members
    // are destroyed in reverse order, so the machine goes first while that context still exists.
    Host host;
    std::unique_ptr<MachineGlobalData> machine;
    explicit Prepared(const hs::Problem& p = quartic()) : host(p) {}
    TX_context* ctx() { return host.ctx; }
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // avoid going on with a null machine. The initial point has one entry, so this fits
    // one-variable problems.
    void make() {
        ASSERT_EQ(TX_update(ctx()), 0);
        ctx()->feasScaleSet = 1;
        machine = std::make_unique<MachineGlobalData>(ctx(), treesearch::MachineParameters{32, INFINITY, 16, ""}, 1);
        machine->set_initial_point({2.0});
    }
    tarvex::ContextPtr child() {
        tarvex::ContextPtr c(newChildContext(ctx(), nullptr, nullptr, nullptr, kRoleMultistart));
        // EXPECT again, as a fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(copyProblemToChild(ctx(), c.get(), 0, 0), 0);
        return c;
    }
};

TEST(MultistartTables, WindowAndThreshold) {
    Host h;
    // The window is a tenth of the solve count, held between 10 and 20: 150 gives 15, 209 gives 20
    // after integer division, 99 would give 9 and is raised to 10, and 500 would give 50 and is
    // cut to 20.
    for (const auto& [solves, window] : {std::pair{0, 10}, {150, 15}, {500, 20}, {99, 10}, {209, 20}}) {
        h.set(TX_PARAM_MSMAXSOLVES, solves);
        EXPECT_EQ(MultiStartStatistics(h.ctx).window, window) << solves;
    }
    EXPECT_EQ(MultiStartStatistics::rule_based_stop_threshold(h.ctx), 0.05) << "n + m = 1";
    h.set(TX_PARAM_MS_TERMINATERULE_TOL, 0.3);
    EXPECT_EQ(MultiStartStatistics::rule_based_stop_threshold(h.ctx), 0.3);
}

TEST(MultistartTables, ClustersByObjective) {
    Host h;
    MultiStartStatistics s(h.ctx);
    const double p = 0.0;
    // Before any solve the estimate is 1, its highest value, so an empty record cannot look like a
    // reason to stop.
    EXPECT_EQ(s.unseen_solution_estimate(), 1.0);
    for (double f : {-1.0, -3.0, -1.0 + 1e-9, 5.0}) s.add_solve(f, 0.0, 0, &p, &p, 0);
    s.add_solve(7.0, 0.0, -515, &p, &p, 0);
    EXPECT_EQ(s.solves, 4);
    EXPECT_EQ(s.failures, 1);
    EXPECT_EQ(s.distinct, 3);
    // Clusters are numbered in order of first appearance, and -1 + 1e-9 joins the cluster of -1.
    // Multiplicity is stored per solve, not per cluster, so both members of that cluster show 2.
    EXPECT_EQ(s.cluster_id, (std::vector<int32_t>{0, 1, 0, 2}));
    EXPECT_EQ(s.multiplicity, (std::vector<int32_t>{2, 1, 2, 1}));
    EXPECT_EQ(s.singletons, 2);
    // Two solutions, -3 and 5, were seen once among four successful solves: 2 / 4. The ratio below
    // also counts the failed solve, on both sides: (3 + 1) / (4 + 1).
    EXPECT_EQ(s.unseen_solution_estimate(), 0.5);
    EXPECT_EQ(s.distinct_or_failed_ratio(), 4.0 / 5.0);
}

TEST(MultistartTables, StartTypes) {
    {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 1);
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{1})) << "host point";
    }
    {
        Host h;
        // The Host constructor has already loaded a start point, so its context is replaced by a
        // fresh one loaded without it. The new context is stored in h.ctx, and the destructor
        // frees it as usual.
        TX_free(&h.ctx);
        ASSERT_EQ(TX_new(&h.ctx), 0);
        hs::LoadOptions how;
        how.startPoint = false;
        ASSERT_EQ(hs::load(h.ctx, quartic(), how), 0);
        ASSERT_EQ(TX_set_int_param(h.ctx, TX_PARAM_MSMAXSOLVES, 1), 0);
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{0})) << "no host point";
    }
    {
        Host h;
        h.set(TX_PARAM_MSMAXSOLVES, 5);
        // A non-convex quadratically constrained problem, as presolve classes it.
        h.ctx->isQCQP = 1;
        h.ctx->isConvex = 0;
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{1, 3, 4, 5, 6}));
        h.set(TX_PARAM_MSMAXSOLVES, 3);
        // The list always matches the solve count: the special types are cut short when there are
        // fewer solves and filled up with type 2 when there are more. Switching the option off
        // leaves the first entry and type 2.
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{1, 3, 4}));
        h.set(TX_PARAM_MSMAXSOLVES, 7);
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{1, 3, 4, 5, 6, 2, 2}));
        h.set(TX_PARAM_NCVX_QCQP_INIT, 0);
        EXPECT_EQ(tarvex::multistart::start_point_types(h.ctx), (std::vector<int32_t>{1, 2, 2, 2, 2, 2, 2}));
    }
}

TEST(MultistartTables, RadiusRules) {
    Host h;
    h.set(TX_PARAM_MSMAXSOLVES, 100);  // window 10
    const double start = 0.0, end = 2.0;
    const struct {
        int32_t rejections, solves;
        double factor;
    } cases[] = {{6, 10, 0.5}, {5, 10, 0.9}, {1, 10, 0.9}, {0, 10, 10.0}, {0, 60, 1.0}};
    // Starting from radius 2, more than half a window of rejections halves it to 1.0, and one to
    // five shrink it to 1.8. No rejections widen it to 20 after 10 solves but leave it at 2 after
    // 60.
    for (const auto& k : cases) {
        MultiStartStatistics s(h.ctx);
        s.add_solve(0.0, 0.0, 0, &start, &end, 0);
        s.adjust_radius();
        EXPECT_EQ(s.radius, 2.0) << "the first solve's distance, at least 0.1 sqrt(n)";
        for (int32_t j = 1; j < k.solves; ++j) s.add_solve(j, 0.0, 0, &start, &end, 0);
        // The counters are set by hand to make a full window appear to have passed; the adjustment
        // then reads them and sets both back to zero.
        s.since_adjustment = s.window;
        s.rejections = k.rejections;
        s.adjust_radius();
        EXPECT_EQ(s.radius, 2.0 * k.factor) << k.rejections << " rejections, " << k.solves << " solves";
        EXPECT_EQ(s.rejections, 0);
        EXPECT_EQ(s.since_adjustment, 0);
    }
}

TEST(MultistartTables, ClusteringRejectsWithinTheRadiusAtMostWindowPlusOneTimes) {
    Prepared p;
    ASSERT_NO_FATAL_FAILURE(p.make());
    tarvex::ContextPtr child = p.child();
    MachineGlobalData::TimeStampData stamp(p.machine.get(), 1);
    MultiStartStatistics& s = stamp.multistart_statistics;
    const double start = 0.5, end = 1.1309;
    s.add_solve(-1.07023, 0.0, 0, &start, &end, 0);
    std::vector<double> point;
    std::mt19937_64 generator(7);

    // The box is only 6 wide, so every candidate lies within this radius of the recorded solve.
    // With clustering off none is tested; with it on, the search gives up rejecting after window +
    // 1 tries and takes a candidate anyway, so it always ends.
    s.radius = 100.0;  // beyond the box
    p.host.set(TX_PARAM_MS_INITPT_CLUSTER, 0);
    EXPECT_EQ(tarvex::multistart::make_start_point(*p.machine, stamp, 2, point, generator, child.get()), 0);
    p.host.set(TX_PARAM_MS_INITPT_CLUSTER, 1);
    EXPECT_EQ(tarvex::multistart::make_start_point(*p.machine, stamp, 2, point, generator, child.get()),
              s.window + 1);
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(child->app_x[0], point[0]) << "the accepted candidate is the child's start";

    // Near the final point only a worse candidate is rejected: its objective
    // is evaluated.
    s.radius = 0.2;
    const double far = -2.0, better = 1.1309, worse = 1.25;
    // Moving the recorded start to -2 puts both candidates more than 3 away from it, so only the
    // rule for the final point 1.1309 can reject. The candidate 1.25 is about 0.12 from that
    // point, inside the radius of 0.2.
    s.start_points[0] = &far;
    s.objectives[0] = -1.0;  // f(better) = -1.07023, f(worse) = -0.99634
    EXPECT_FALSE(s.rejects_start_point(&better, child.get()));
    EXPECT_TRUE(s.rejects_start_point(&worse, child.get()));
    // The goal is changed on the parent alone, yet the verdicts for the child's candidates swap:
    // the test follows the parent's goal.
    ASSERT_EQ(TX_set_obj_goal(p.ctx(), TX_OBJGOAL_MAXIMIZE), 0);
    EXPECT_TRUE(s.rejects_start_point(&better, child.get())) << "maximising, the lower value is worse";
    EXPECT_FALSE(s.rejects_start_point(&worse, child.get()));
}

}  // namespace

namespace {

TEST(MultistartTables, TimeTestOfTheSubSolvesReadsTheWholeRunsClock) {
    const TimerClock clock{&fakeTick, &noProcessTime};
    timerSetClock(&clock);
    Host h;
    h.set(TX_PARAM_MSMAXTIMEREAL, 10.0);
    // Started before the clock moves, so only the ticks added below count, whatever value earlier
    // tests left in the counter. At 5 s the test passes; at exactly 10 s the limit already counts
    // as reached.
    startTimer(h.ctx->timers, kTimerMultistart);
    gTick.store(gTick.load() + 5000);
    EXPECT_EQ(msCheckTimeLimit(h.ctx), 0);
    EXPECT_EQ(h.ctx->limitReached, 0);
    gTick.store(gTick.load() + 5000);
    EXPECT_EQ(msCheckTimeLimit(h.ctx), TX_RC_TIMELIMIT_INFEAS);
    EXPECT_EQ(h.ctx->limitReached, 1);
    // The same elapsed time now gives the other code: whether a feasible point was found decides
    // which time-limit code is returned.
    h.ctx->msFeasibleFound = 1;
    EXPECT_EQ(msCheckTimeLimit(h.ctx), TX_RC_TIMELIMIT_FEAS);
    timerSetClock(nullptr);
}

}  // namespace
