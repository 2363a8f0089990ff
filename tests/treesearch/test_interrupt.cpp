// The interrupt signal. The flag is process-wide and never reset, so every
// case runs in a child process of its own (death tests re-run the binary).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <limits>

#include "machine_fixture.h"

namespace {

using fixture::FnTask;
using fixture::TestMachine;

// Raises SIGINT in child processes and checks how machines and the process's signal handler
// respond. The checks run inside the child, so each case folds them into an exit code that
// EXPECT_EXIT compares in the parent. A machine that exists has the platform handler installed,
// and that handler sets the flag which machines read to stop starting tasks.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// Passing a null new action makes sigaction report the installed handler without changing it.
void (*currentHandler())(int) {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
}

// A signal handler may portably write an object of this type.
volatile sig_atomic_t gHostSaw = 0;
void hostHandler(int) { gHostSaw = 1; }

struct Interrupt : testing::Test {
    // In this style the child starts the binary afresh instead of going on from a fork, so it does
    // not inherit the parent's threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exit code 0 when every check holds, else the number of the first that failed.
TEST_F(Interrupt, AnInterruptBeforeRunStartsNoTask) {
    EXPECT_EXIT(
        {
            int failed = 0;
            for (int64_t width : {1, 4}) {
                TestMachine machine({4, kNoLimit, width, ""});
                bool started = false;
                machine.add_root(1, [&](FnTask&) { started = true; });
                if (width == 1) raise(SIGINT);  // the second machine finds the flag already set
                if (!machine.is_interrupted()) failed = failed ? failed : 1;
                if (!machine.is_stopped()) failed = failed ? failed : 2;
                // An interrupt is no failure: run still returns 0.
                if (machine.run(width) != 0) failed = failed ? failed : 3;
                if (started) failed = failed ? failed : 4;
            }
            std::_Exit(failed);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Interrupt, AnInterruptDuringARunStartsNoFurtherTask) {
    EXPECT_EXIT(
        {
            TestMachine machine({1, kNoLimit, 2, ""});
            int started = 0;
            bool stoppedSeen = false;
            machine.add_root(1, [&](FnTask& self) {
                ++started;
                // raise returns only after the handler has run on this thread, so the next
                // statement must already see the stop.
                raise(SIGINT);
                stoppedSeen = self.get_machine()->is_stopped();
                // Adding a child after the stop is still allowed, but it must not start: `started`
                // stays at 1.
                self.add_child(1, [&](FnTask&) { ++started; });
            });
            const int32_t result = machine.run(2);
            std::_Exit(result == 0 && started == 1 && stoppedSeen && machine.is_interrupted() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Interrupt, TheHostsHandlerIsBackAfterTheLastMachine) {
    // The handler is checked with two machines alive, after the inner one ends, and after the
    // outer one ends. Only the last end may bring the host's handler back, and the final SIGINT
    // must then reach the host and leave the platform flag at 0.
    EXPECT_EXIT(
        {
            struct sigaction host {};
            host.sa_handler = &hostHandler;
            sigemptyset(&host.sa_mask);
            sigaction(SIGINT, &host, nullptr);
            int failed = 0;
            {
                TestMachine outer({1, kNoLimit, 1, ""});
                if (currentHandler() != &platform::on_interrupt_signal) failed = 1;
                {
                    TestMachine inner({1, kNoLimit, 1, ""});
                }
                if (!failed && currentHandler() != &platform::on_interrupt_signal) failed = 2;
            }
            if (!failed && currentHandler() != &hostHandler) failed = 3;
            raise(SIGINT);
            if (!failed && (gHostSaw != 1 || platform::interrupt_flag.load() != 0)) failed = 4;
            std::_Exit(failed);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Interrupt, ASecondInterruptEndsTheProcess) {
    EXPECT_EXIT(
        {
            TestMachine machine({1, kNoLimit, 4, ""});
            machine.add_root(1, [](FnTask&) {
                // The first signal only asks for a stop. The second ends the process with code 1,
                // so the 7 below would show that it came back.
                raise(SIGINT);
                raise(SIGINT);
            });
            machine.run(4);
            std::_Exit(7);  // not reached
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
