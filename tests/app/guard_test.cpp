// The single-instance guard between processes, and a second start of the program itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/WaitLimit.h"
#include "tests/support/ProgramFolder.h"
#include "base/LaunchCommandLine.h"

namespace {

TEST(InstanceGuard, ASecondProcessFindsTheFirst) {
    // A display name of our own: the guard is per user and display.
    const std::string display = ":guard-test-" + std::to_string(getpid());
    setenv("DISPLAY", display.c_str(), 1);

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        char c = ActivateRunningInstance() ? '1' : '0';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '0') << "the first copy must find no other";

    // This process is now a second copy...
    EXPECT_TRUE(ActivateRunningInstance());
    char line[] = "/G:0 /S:abc /M:1";
    EXPECT_EQ(ParseCommandLine(line), 2u);

    // ...and so is the program started now: it ends with 1 before starting anything.
    const std::filesystem::path folder = testsupport::MakeProgramFolder("guard", true);
    const auto errFile = folder / "guard.err";
    const pid_t program = testsupport::StartProgram(folder / "tolvex", {"/G:9"}, {"TOLVEX_DEBUG=1"}, errFile);
    ASSERT_GT(program, 0);
    EXPECT_EQ(testsupport::WaitExit(program, testsupport::kWaitLimit), 1);
    EXPECT_TRUE(testsupport::StepLines(testsupport::ReadText(errFile)).empty());
    std::filesystem::remove_all(folder);

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The first copy has ended: the guard is free again.
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_EQ(ParseCommandLine(line), 0u);
}

}  // namespace
