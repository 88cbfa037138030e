// The X server killed while the program draws, again and again: the pointer sweeps over the
// login window (each hover change redraws it) and the server is SIGKILLed 1.1 to 1.6 s
// after the first frame, with the stand-in platform server behind the login window. Mesa's
// software renderer, let back into a frame after the loss, drew with a window size it never
// got: some ends damaged the heap (a signal in the exit path) and some cleared gigabytes for
// many seconds. Every end must be the loss's own: status 1, no signal, its memory no larger
// than at the loss, the settings saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitLimit.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 20;

// The resident size of a process in KiB, 0 once it is gone.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

size_t FrameLines(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("tolvex: frame "); at != std::string::npos; at = log.find("tolvex: frame ", at + 1)) ++n;
    return n;
}

// Moves the pointer back and forth across the login window every 10 ms, for longer than a
// round lasts; it ends with the server.
pid_t StartPointerSweep(const std::string& display) {
    std::vector<std::string> args{"xdotool"};
    for (int i = 0; i < 500; ++i)
        for (const char* x : {"250", "420", "600"})
            args.insert(args.end(), {"mousemove", x, "330", "sleep", "0.01"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string displayEntry = "DISPLAY=" + display;
    char* envp[] = {displayEntry.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(ProgramDisplayLoss, KilledWhileFramesAreDrawnEveryEndIsTheLosss) {
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-loop", true);
    testsupport::PointSettingsAt(folder, server.SlotPort(0), server.SlotPort(3));
    std::mt19937 random(std::random_device{}());

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(testsupport::DropNodeSavedAtExit(folder));
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        const fs::path err = folder / "run.err";
        const pid_t pid = testsupport::StartProgram(
            folder / "tolvex", {},
            {"DISPLAY=" + display.Name(), "TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1", "TOLVEX_FRAME_LOG=1"}, err);
        ASSERT_GT(pid, 0);
        const bool up = testsupport::WaitFor(
            [&] { return testsupport::ReadText(err).find("tolvex: first frame drawn") != std::string::npos; }, 120);
        if (!up) kill(pid, SIGKILL);
        ASSERT_TRUE(up) << "the login window's first frame:\n" << testsupport::ReadText(err);

        const size_t framesAtFirst = FrameLines(testsupport::ReadText(err));
        const pid_t sweep = StartPointerSweep(display.Name());
        ASSERT_GT(sweep, 0) << "xdotool";
        std::this_thread::sleep_for(std::chrono::milliseconds(1100 + random() % 500));
        const long atLoss = ResidentKiB(pid);
        const size_t framesAtLoss = FrameLines(testsupport::ReadText(err));
        display.Stop(SIGKILL);

        // Sampled until the program is gone (a zombie has no resident size).
        long most = atLoss;
        const auto killed = std::chrono::steady_clock::now();
        testsupport::PollUntil(
            [&] {
                const long now = ResidentKiB(pid);
                most = std::max(most, now);
                return now == 0;
            },
            testsupport::kWaitLimit, std::chrono::milliseconds(10));
        const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
        const long tookMs =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count());
        testsupport::WaitExit(sweep, testsupport::kWaitLimit);

        const std::string log = testsupport::ReadText(err);
        std::printf("round %d: status %d, ended %ld ms after the kill, %ld KiB at the loss, %ld KiB at most after\n",
                    round, exit, tookMs, atLoss, most);
        EXPECT_EQ(exit, 1) << "the loss's own status, not a signal (128 + N) nor a hang (-1)\n" << log;
        EXPECT_LE(most, atLoss + 64 * 1024) << "the memory grew after the loss\n" << log;
        EXPECT_EQ(log.find("tolvex: the display " + display.Name() + " was lost; ending"), log.rfind("tolvex: the display"))
            << log;
        EXPECT_GT(framesAtLoss, framesAtFirst + 5) << "the sweep redraws the window\n" << log;
        EXPECT_TRUE(testsupport::NodeSavedAtExitIsBack(folder)) << "the settings are saved at exit\n" << log;
        if (HasFailure()) break;
    }
    fs::remove_all(folder);
}

}  // namespace
