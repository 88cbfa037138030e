// The X server killed while the program makes its window (Irrlicht's createDeviceEx), in the
// program and in the development program, 30 rounds each. A preloaded gate
// (window_making_gate.cpp) stops the program at a point of the making; the test SIGKILLs the
// server and lets the program go on from there. Every other round stops at the GL driver's load
// inside glXChooseFBConfig: Mesa's GLX then reads, through XCB, replies that the dead server
// never sent, where no IO-error handler sees the loss, and the process got SIGSEGV every time.
// The other rounds stop before the making's other GLX calls, which meet the loss in Xlib: the
// development program, whose handler came only after its start, aborted there (Xlib's exit
// under its running threads). Every end must be the loss's own: status 1 and no signal, the
// line once, what the exit saves saved. And a crash inside the making while the server lives
// stays a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitLimit.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 30;

// The points of the making where the gate stops the program, in the order the making passes
// them after the driver's load: "driver" is inside glXChooseFBConfig, past its first requests.
const char* const kDriverLoad = "driver";
const char* const kGlxCalls[] = {"glXQueryExtension",        "glXQueryVersion", "glXChooseFBConfig",
                                 "glXGetVisualFromFBConfig", "glXCreateWindow", "glXCreateNewContext",
                                 "glXMakeContextCurrent"};

const char* GateOfRound(int round) {
    return round % 2 == 1 ? kDriverLoad : kGlxCalls[(round / 2 - 1) % std::size(kGlxCalls)];
}

// The program under test: where it runs from and with what.
struct Program {
    const char* name;
    fs::path folder, path;
    std::vector<std::string> args;
};

Program TheProgram() {
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-making", true);
    return {"tolvex", folder, folder / "tolvex", {}};
}

Program TheDevelopmentProgram() {
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-making-game", false);
    return {"offline-game",
            folder,
            testsupport::kDevelopmentProgram,
            {"--folder", folder.string(), "--rom", "kof98", "--seconds", "600"}};
}

// Starts `program` on `display`, to stop at (or, with `crash`, crash at) the gate `point`; its
// stderr into `err`. No core file of a crash is written, wherever the user's limit allows one.
pid_t StartAtGate(const Program& program, const testsupport::OwnXServer& display, const std::string& point,
                  const std::string& crash, const fs::path& err) {
    std::vector<std::string> env{"DISPLAY=" + display.Name(), "TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1",
                                 std::string("LD_PRELOAD=") + TOLVEX_MAKING_GATE, "WINDOW_MAKING_GATE=" + point};
    if (!crash.empty()) env.push_back("WINDOW_MAKING_CRASH=" + crash);
    rlimit cores{}, none{};
    getrlimit(RLIMIT_CORE, &cores);
    none.rlim_max = cores.rlim_max;
    setrlimit(RLIMIT_CORE, &none);
    const pid_t pid = testsupport::StartProgram(program.path, program.args, env, err);
    setrlimit(RLIMIT_CORE, &cores);
    return pid;
}

// Waits until `pid` stopped itself at the gate. False when it ended first (*ended then holds
// its status as WaitExit gives it) or had not stopped within the wait limit (it is then killed).
bool AwaitGate(pid_t pid, int* ended) {
    int status = 0;
    bool stopped = false, gone = false;
    testsupport::PollUntil(
        [&] {
            const pid_t got = waitpid(pid, &status, WUNTRACED | WNOHANG);
            stopped = got == pid && WIFSTOPPED(status);
            gone = got == pid && !stopped;
            return stopped || gone;
        },
        testsupport::kWaitLimit, std::chrono::milliseconds(2));
    if (gone) *ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!stopped && !gone) *ended = testsupport::WaitExit(pid, std::chrono::milliseconds(0));
    return stopped;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string LostLine(const testsupport::OwnXServer& display) {
    return "tolvex: the display " + display.Name() + " was lost; ending\n";
}

// The log without CEGUI's own lines.
std::string ProgramLines(const std::string& log) {
    std::string kept;
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, 7, "CEGUI: ") != 0) kept += log.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return kept;
}

// Rounds of `program`, each on a server of its own, which the round kills at the gate.
void KillTheServerAtEachGate(const Program& program) {
    std::vector<long> ends;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string point = GateOfRound(round);
        const std::string name = std::string(program.name) + " round " + std::to_string(round) + " at " + point;
        SCOPED_TRACE(name);
        ASSERT_TRUE(testsupport::DropNodeSavedAtExit(program.folder));
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        const fs::path err = program.folder / "run.err";
        const pid_t pid = StartAtGate(program, display, point, "", err);
        ASSERT_GT(pid, 0);
        int ended = -1;
        ASSERT_TRUE(AwaitGate(pid, &ended)) << "the program never stopped at the gate (status " << ended << ")\n"
                                            << ProgramLines(testsupport::ReadText(err));

        display.Stop(SIGKILL);
        const auto killed = std::chrono::steady_clock::now();
        kill(pid, SIGCONT);
        const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
        const long took =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed)
                     .count());
        ends.push_back(took);
        const std::string log = ProgramLines(testsupport::ReadText(err));
        std::printf("%s: status %d, ended %ld ms after the kill\n", name.c_str(), exit, took);

        EXPECT_NE(log.find("making gate: " + point + "\n"), std::string::npos) << log;
        EXPECT_EQ(exit, 1) << "the loss's own status, not a signal (128 + N) nor a hang (-1)\n" << log;
        EXPECT_EQ(Count(log, LostLine(display)), 1u) << "one line says the display was lost\n" << log;
        EXPECT_EQ(Count(log, "tolvex: the display "), 1u) << log;
        EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
        EXPECT_EQ(log.find("X connection to"), std::string::npos) << "Xlib ended it:\n" << log;
        EXPECT_TRUE(testsupport::NodeSavedAtExitIsBack(program.folder)) << "the settings are saved at exit\n" << log;
        if (::testing::Test::HasFailure()) break;
    }
    std::sort(ends.begin(), ends.end());
    if (!ends.empty())
        std::printf("%s: ends %ld to %ld ms after the kill, median %ld ms\n", program.name, ends.front(), ends.back(),
                    ends[ends.size() / 2]);
    fs::remove_all(program.folder);
}

TEST(ProgramDisplayLoss, KilledWhileTheProgramMakesItsWindowEveryEndIsTheLosss) {
    KillTheServerAtEachGate(TheProgram());
}

TEST(ProgramDisplayLoss, KilledWhileTheDevelopmentProgramMakesItsWindowEveryEndIsTheLosss) {
    KillTheServerAtEachGate(TheDevelopmentProgram());
}

// Inside Mesa's making of the window, at the GL driver's load, with the server alive: a SIGSEGV
// raised, and a write to an unmapped address. Neither is the loss: the program ends by the
// signal, as it would without a handler, and says nothing of a loss.
TEST(ProgramDisplayLoss, ACrashWhileTheWindowIsMadeOnALiveServerStaysACrash) {
    const Program program = TheProgram();
    for (const char* crash : {"raise", "fault"}) {
        SCOPED_TRACE(crash);
        testsupport::OwnXServer display;
        ASSERT_TRUE(display.Start());
        const fs::path err = program.folder / "run.err";
        const pid_t pid = StartAtGate(program, display, kDriverLoad, crash, err);
        ASSERT_GT(pid, 0);
        const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
        const std::string log = ProgramLines(testsupport::ReadText(err));
        EXPECT_NE(log.find("making gate: driver\n"), std::string::npos) << log;
        EXPECT_EQ(exit, 128 + SIGSEGV) << log;
        EXPECT_EQ(log.find("tolvex: the display "), std::string::npos) << log;
    }
    fs::remove_all(program.folder);
}

}  // namespace
