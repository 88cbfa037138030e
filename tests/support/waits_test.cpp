// The support's waits report only what they saw: WaitExit a child's status, and a failure
// where it saw none (it once gave 0, a clean exit, for a child already waited for and for a
// process that is no child); StepClock::Beside ends, saying so, when its work never returns.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StepClock.h"
#include "tests/support/WaitLimit.h"

namespace {

using testsupport::WaitExit;
using std::chrono::milliseconds;

// A child of this process that ends at once with `code`, or, given -1, runs until killed.
pid_t StartChild(int code) {
    const pid_t pid = fork();
    if (pid == 0) {
        while (code < 0) pause();
        _exit(code);
    }
    return pid;
}

TEST(WaitExit, GivesTheStatusOfItsChild) {
    struct Case {
        int code;  // the child's; -1: runs past the limit
        milliseconds limit;
        int status;
    };
    for (const Case& c : {Case{0, testsupport::kWaitLimit, 0}, Case{3, testsupport::kWaitLimit, 3},
                          Case{-1, milliseconds(50), -1}}) {
        SCOPED_TRACE(c.code);
        const pid_t pid = StartChild(c.code);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, c.limit), c.status);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the child is left unreaped";
    }
}

TEST(WaitExit, AnEndItCannotSeeFailsTheTest) {
    int status = 0;
    // The status of a child that was waited for already is gone: no second wait sees it.
    const pid_t reaped = StartChild(3);
    ASSERT_GT(reaped, 0);
    ASSERT_EQ(WaitExit(reaped, testsupport::kWaitLimit), 3);
    EXPECT_NONFATAL_FAILURE(status = WaitExit(reaped, testsupport::kWaitLimit), "could not be seen");
    EXPECT_EQ(status, -1);

    // The process that started the test is none of its children (and is never signalled).
    status = 0;
    EXPECT_NONFATAL_FAILURE(status = WaitExit(getppid(), testsupport::kWaitLimit), "no child of this process");
    EXPECT_EQ(status, -1);

    // For waitpid and kill, 0 and -1 are groups of processes. With no child running, a wait
    // that took them would signal none.
    ASSERT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of this test still runs";
    for (const pid_t group : {0, -1}) {
        status = 0;
        EXPECT_NONFATAL_FAILURE(status = WaitExit(group, milliseconds(0)), "no process to wait for");
        EXPECT_EQ(status, -1) << group;
    }
}

TEST(StepClockBeside, WorkThatNeverReturnsEndsTheProgramSayingSo) {
    platform::FakeClock clock(1000);
    EXPECT_EXIT(testsupport::StepClock::Beside(
                    clock, [] { for (;;) std::this_thread::sleep_for(milliseconds(10)); }, nullptr, milliseconds(200)),
                ::testing::ExitedWithCode(1), "the work run beside the moving clock had not returned within 0.2 s");
}

}  // namespace
