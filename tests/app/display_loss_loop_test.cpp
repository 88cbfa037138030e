// The X server killed while the program draws, again and again, with the pointer sweeping
// over the window. At the login window (each hover change redraws it), the server is
// SIGKILLed 1.1 to 1.6 s after the first frame, with the stand-in platform server behind
// the window; during a game session and during a replay of the development program, 1.2 to
// 3.1 s after the session starts. Mesa's software renderer, called after the loss, sized
// its buffers from what the dead server never answered: some ends damaged the heap (a
// signal in the exit path), and some cleared gigabytes for many seconds, in a frame or in
// the release of a session's textures and render targets. Every end must be the loss's own:
// status 1, no signal, its memory no larger than at the loss, what the exit saves saved, and
// no size query left unanswered by the lost server (geometry_query_watch.cpp), which the few
// ends that grew had and many harmless-looking ones have too.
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

constexpr int kLoginRounds = 20;
// While sessions' ends still called the renderer after the loss, about one end in eight grew
// and more showed the unanswered query, most of them in replays: 30 rounds caught it in every
// run, on two cores too, mostly within the first four.
constexpr int kGameRounds = 30;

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

// The log without CEGUI's own lines, which bury the program's at the end of a game.
std::string ProgramLines(const std::string& log) {
    std::istringstream in(log);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("CEGUI: ", 0) != 0) kept += line + "\n";
    return kept;
}

// Moves the pointer back and forth across the window every 10 ms, for longer than a round
// lasts; it ends with the server.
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

// Waits for `line` on the program's stderr; the program is killed when it does not come.
bool AwaitLine(pid_t pid, const fs::path& err, const std::string& line) {
    const bool seen =
        testsupport::WaitFor([&] { return testsupport::ReadText(err).find(line) != std::string::npos; }, 120);
    if (!seen) kill(pid, SIGKILL);
    return seen;
}

// The environment of a program the loop ends the server under, besides its own entries.
std::vector<std::string> WatchedEnvironment(const testsupport::OwnXServer& display, std::vector<std::string> own) {
    own.insert(own.end(), {"DISPLAY=" + display.Name(), "TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1",
                           std::string("LD_PRELOAD=") + TOLVEX_GEOMETRY_WATCH});
    return own;
}

struct LossEnd {
    int exit = -1;
    long atLossKiB = 0, mostKiB = 0, tookMs = 0;
    std::string logAtLoss, log;
};

// One loss under the program `pid`: the pointer sweeps over its window, the server is
// SIGKILLed `delay` later, and the program's end is awaited with its memory sampled until
// it is gone (a zombie has no resident size).
LossEnd KillServerUnder(pid_t pid, testsupport::OwnXServer& display, const fs::path& err,
                        std::chrono::milliseconds delay, const std::string& round) {
    LossEnd end;
    const pid_t sweep = StartPointerSweep(display.Name());
    if (sweep <= 0) ADD_FAILURE() << "xdotool could not start";
    std::this_thread::sleep_for(delay);
    end.atLossKiB = ResidentKiB(pid);
    end.logAtLoss = testsupport::ReadText(err);
    display.Stop(SIGKILL);

    end.mostKiB = end.atLossKiB;
    const auto killed = std::chrono::steady_clock::now();
    testsupport::PollUntil(
        [&] {
            const long now = ResidentKiB(pid);
            end.mostKiB = std::max(end.mostKiB, now);
            return now == 0;
        },
        testsupport::kWaitLimit, std::chrono::milliseconds(10));
    end.exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
    end.tookMs =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count());
    if (sweep > 0) testsupport::WaitExit(sweep, testsupport::kWaitLimit);
    end.log = ProgramLines(testsupport::ReadText(err));
    std::printf("%s: status %d, ended %ld ms after the kill, %ld KiB at the loss, %ld KiB at most after\n",
                round.c_str(), end.exit, end.tookMs, end.atLossKiB, end.mostKiB);
    return end;
}

// What every end shares: the loss's own, and the exit saved the settings of `folder`.
void ExpectTheLosssEnd(const LossEnd& end, const testsupport::OwnXServer& display, const fs::path& folder) {
    EXPECT_GT(end.atLossKiB, 0) << "the program had ended before the server was killed\n" << end.log;
    EXPECT_EQ(end.exit, 1) << "the loss's own status, not a signal (128 + N) nor a hang (-1)\n" << end.log;
    EXPECT_LE(end.mostKiB, end.atLossKiB + 64 * 1024) << "the memory grew after the loss\n" << end.log;
    const size_t lost = end.log.find("tolvex: the display " + display.Name() + " was lost; ending\n");
    EXPECT_TRUE(lost != std::string::npos && lost == end.log.rfind("tolvex: the display "))
        << "one line says the display was lost\n" << end.log;
    EXPECT_TRUE(end.log.find("geometry watch: ") == std::string::npos)
        << "the renderer was called after the loss and sized the window from a query the lost server never "
           "answered\n"
        << end.log;
    EXPECT_TRUE(testsupport::NodeSavedAtExitIsBack(folder)) << "the settings are saved at exit\n" << end.log;
}

TEST(ProgramDisplayLoss, KilledWhileFramesAreDrawnEveryEndIsTheLosss) {
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-loop", true);
    testsupport::PointSettingsAt(folder, server.SlotPort(0), server.SlotPort(3));
    std::mt19937 random(std::random_device{}());

    for (int round = 1; round <= kLoginRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(testsupport::DropNodeSavedAtExit(folder));
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        const fs::path err = folder / "run.err";
        const pid_t pid = testsupport::StartProgram(folder / "tolvex", {},
                                                    WatchedEnvironment(display, {"TOLVEX_FRAME_LOG=1"}), err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(AwaitLine(pid, err, "tolvex: first frame drawn"))
            << "the login window's first frame:\n" << testsupport::ReadText(err);

        const size_t framesAtFirst = FrameLines(testsupport::ReadText(err));
        const LossEnd end = KillServerUnder(pid, display, err, std::chrono::milliseconds(1100 + random() % 500),
                                            "round " + std::to_string(round));
        ExpectTheLosssEnd(end, display, folder);
        EXPECT_GT(FrameLines(end.logAtLoss), framesAtFirst + 5) << "the sweep redraws the window\n" << end.log;
        if (HasFailure()) break;
    }
    fs::remove_all(folder);
}

// Odd rounds play a game, even ones a replay that a game played first recorded. A session
// ended by the loss ends as its own end would: a match writes its replay, then the exit
// saves the settings.
TEST(ProgramDisplayLoss, KilledDuringGamesAndReplaysEveryEndIsTheLosss) {
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-game-loop", false);
    const fs::path replays = folder / "Replay" / "kof98", err = folder / "run.err";
    const std::string replay = "Loop.evp";  // a name no match round writes over
    {
        // 300 frames: 5 s of play, which outlast the latest kill.
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        const pid_t pid = testsupport::StartProgram(testsupport::kDevelopmentProgram,
                                                    {"--folder", folder.string(), "--rom", "kof98", "--frames", "300"},
                                                    {"DISPLAY=" + display.Name(), "TOLVEX_NO_MSGBOX=1"}, err);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(testsupport::WaitExit(pid, testsupport::kWaitLimit), 0)
            << "the game that records the replay\n" << ProgramLines(testsupport::ReadText(err));
        std::error_code ec;
        fs::rename(replays / "LastReplay.evp", replays / replay, ec);
        ASSERT_FALSE(ec) << "the recorded replay: " << ec.message();
    }
    std::mt19937 random(std::random_device{}());

    for (int round = 1; round <= kGameRounds; ++round) {
        const bool match = round % 2 == 1;
        const std::string name = "round " + std::to_string(round) + (match ? " (a game)" : " (a replay)");
        SCOPED_TRACE(name);
        ASSERT_TRUE(testsupport::DropNodeSavedAtExit(folder));
        fs::remove(replays / "LastReplay.evp");
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        std::vector<std::string> args{"--folder", folder.string(), "--rom", "kof98"};
        if (match)
            args.insert(args.end(), {"--seconds", "600"});
        else
            args.insert(args.end(), {"--replay", replay});
        const pid_t pid =
            testsupport::StartProgram(testsupport::kDevelopmentProgram, args, WatchedEnvironment(display, {}), err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(AwaitLine(pid, err, "tolvex: game session starts"))
            << "the session's start:\n" << ProgramLines(testsupport::ReadText(err));

        const LossEnd end =
            KillServerUnder(pid, display, err, std::chrono::milliseconds(1200 + random() % 1901), name);
        ExpectTheLosssEnd(end, display, folder);
        if (match) {
            EXPECT_TRUE(fs::exists(replays / "LastReplay.evp")) << "the game's replay is written\n" << end.log;
        }
        if (HasFailure()) break;
    }
    fs::remove_all(folder);
}

}  // namespace
