// A program folder of a test's own, laid out like build/bin from the shipped files: the
// settings with their servers pointed at silence (or at a stand-in), the GUI data linked,
// and (for tests that start the program or the development program) the program itself,
// started with a process table of its own. Its window on the display: XWindows.h.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"

namespace testsupport {

namespace fs = std::filesystem;

// A loopback UDP port of this process that never answers: the shipped settings' servers
// point there, so a program under test meets silence, never whatever else runs here.
inline uint16_t SilentUdpPort() {
    static const uint16_t port = [] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return uint16_t(0);
        return ntohs(a.sin_port);  // the socket stays open for the life of the test program
    }();
    return port;
}

// The shipped settings with every server at silence: the login server and the proxy (one
// candidate port) at SilentUdpPort(), the web addresses at port 1, where nothing listens.
inline std::string IsolatedSettings(std::string text) {
    const std::string silent = std::to_string(SilentUdpPort());
    const auto set = [&](const std::string& pattern, const std::string& value) {
        text = std::regex_replace(text, std::regex(pattern), "$01" + value + "$02");
    };
    set(R"((<server>[\s\S]*?<port dt:dt="int">)\d+(</port>))", silent);
    set(R"((<portbase dt:dt="int">)\d+(</portbase>))", silent);
    set(R"((<scancount dt:dt="int">)\d+(</scancount>))", "1");
    set(R"((http://127\.0\.0\.1:)\d+(/))", "1");
    return text;
}

// A folder made from what the build ships: the settings from the source tree (build/bin's
// copies are saved over by a local run), the built libraries, the games' files and the GUI
// data; nothing a run of the laid-out program wrote (a saved login, the proxy lists, the
// block list, replays, per-game settings) comes along.
inline fs::path MakeProgramFolder(const std::string& name, bool withProgram) {
    const fs::path bin(TOLVEX_BIN_DIR), source(TOLVEX_SOURCE_DIR);
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* sub : {"ROMs", "Init"}) {
        if (fs::exists(bin / sub))
            fs::copy(bin / sub, folder / sub, fs::copy_options::recursive);
        else
            fs::create_directories(folder / sub);
    }
    fs::create_directories(folder / "Config");
    fs::create_directories(folder / "Replay");
    fs::copy_file(source / "base/data/Empty.xml", folder / "Config/Empty.xml");
    std::ifstream settings(source / "base/data/config.xml"), library(source / "scorewire/config.ini");
    std::stringstream settingsText, libraryText;
    settingsText << settings.rdbuf();
    libraryText << library.rdbuf();
    std::ofstream(folder / "config.xml") << IsolatedSettings(settingsText.str());
    std::ofstream(folder / "config.ini") << IsolatedSettings(libraryText.str());
    for (auto& entry : fs::directory_iterator(bin))
        if (entry.is_regular_file() && entry.path().extension() == ".so")
            fs::copy_file(entry.path(), folder / entry.path().filename());
    fs::create_directory_symlink(bin / "guidata", folder / "guidata");
    if (withProgram) {
        // The program finds its folder through /proc/self/exe, so it must be a real file here.
        std::error_code ec;
        fs::create_hard_link(bin / "tolvex", folder / "tolvex", ec);
        if (ec) fs::copy_file(bin / "tolvex", folder / "tolvex");
    }
    return folder;
}

// The runtime folder of the programs this test process starts, in place of the user's:
// their single-instance guard is kept there. One for the whole test process, as a user's
// session has one; removed when the test process ends.
inline const fs::path& TestRuntimeFolder() {
    struct Folder {
        pid_t owner = getpid();
        fs::path path = fs::path(TOLVEX_TEST_TMP) / ("runtime-" + std::to_string(owner));
        Folder() {
            fs::remove_all(path);
            fs::create_directories(path);
            chmod(path.c_str(), 0700);
        }
        ~Folder() {
            std::error_code ec;
            if (getpid() == owner) fs::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Starts the program from `/` (it must find its own folder) with extra environment
// entries, its stderr into `errFile`; -1 when it cannot be started. The program gets no
// switch the test does not give (ChildEnvironment.h), and the test's runtime folder, also
// for the places its single-instance guard looks at whatever the environment, unless the
// test names others.
inline pid_t StartProgram(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const fs::path& errFile) {
    // A process table of its own (empty): its start-up search for download programs sees
    // nothing that runs on this machine, and so never offers to end any of it.
    const fs::path procTable = errFile.parent_path() / "proc-table";
    std::error_code ec;
    fs::create_directories(procTable, ec);
    std::vector<std::string> envText(env);
    envText.push_back("TOLVEX_PROC_ROOT=" + procTable.string());
    // The guard's fixed places (/run/user, /tmp) too: the test's folder stands for "/".
    for (const char* name : {"XDG_RUNTIME_DIR=", "TOLVEX_GUARD_ROOT="})
        if (std::none_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
            envText.push_back(name + TestRuntimeFolder().string());
    const ChildEnvironment childEnv(envText);
    std::string name = program.filename().string();
    std::vector<std::string> argText(args);
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), childEnv.envp()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The "tolvex: step NAME" lines of a debug run, in order.
inline std::vector<std::string> StepLines(const std::string& text) {
    std::vector<std::string> steps;
    std::istringstream in(text);
    const std::string prefix = "tolvex: step ";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) steps.push_back(line.substr(prefix.size()));
    return steps;
}

inline size_t ThreadCount() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// Polls `done` every 50 ms of real time (a separately running program has no stepped
// clock); false when it did not hold within `seconds`.
template <typename Done>
bool WaitFor(Done done, int seconds = kWaitLimitSeconds) {
    return PollUntil(done, std::chrono::seconds(seconds), std::chrono::milliseconds(50));
}

// The started program's window once the program logged its first frame (into `errFile`,
// with TOLVEX_DEBUG=1) and `find` names the window; 0 when that did not come within 120 s
// (a start on a busy machine, software GL included, can take a minute), and the program
// is then killed.
template <typename Find>
auto WaitForFirstFrame(pid_t pid, const fs::path& errFile, Find find) -> decltype(find()) {
    decltype(find()) window = 0;
    const bool up = WaitFor(
        [&] {
            if (ReadText(errFile).find("tolvex: first frame drawn") == std::string::npos) return false;
            window = find();
            return window != 0;
        },
        120);
    if (!up) kill(pid, SIGKILL);
    return up ? window : 0;
}

// The first match of `pattern` in `text` with its group 1 replaced by `with`.
inline std::string ReplaceGroup(const std::string& text, const std::string& pattern, const std::string& with) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return text;
    const size_t at = size_t(m.position(1));
    return text.substr(0, at) + with + text.substr(at + size_t(m.length(1)));
}

// The folder's settings with the login server at `loginPort` and the settings' proxy (its
// one candidate port) at `proxyPort`: a stand-in's login and relay slots. The web
// addresses stay where MakeProgramFolder put them (port 1).
inline void PointSettingsAt(const fs::path& folder, uint16_t loginPort, uint16_t proxyPort) {
    std::string config = ReadText(folder / "config.xml");
    config = ReplaceGroup(config, R"(<server>[\s\S]*?<port dt:dt="int">(\d+)</port>)", std::to_string(loginPort));
    config = ReplaceGroup(config, R"(<proxyserver>[\s\S]*?<port dt:dt="int">(-?\d+)</port>)",
                          std::to_string(proxyPort));
    std::ofstream(folder / "config.xml") << config;
}

// A node of the folder's settings that only the program's save at exit writes back: taken
// out before a run, it shows whether that run's exit saved them. False when there was none
// to take out.
inline bool DropNodeSavedAtExit(const fs::path& folder) {
    const std::string settings = ReadText(folder / "config.xml");
    const std::string trimmed =
        std::regex_replace(settings, std::regex(R"(\s*<disablewinscale[^>]*>[^<]*</disablewinscale>)"), "");
    std::ofstream(folder / "config.xml") << trimmed;
    return trimmed != settings;
}
inline bool NodeSavedAtExitIsBack(const fs::path& folder) {
    return ReadText(folder / "config.xml").find("<disablewinscale") != std::string::npos;
}

// The development program: one stand-in game played offline, without the lobby.
inline const fs::path kDevelopmentProgram = fs::path(TOLVEX_BIN_DIR).parent_path() / "stubs" / "bin" / "offline-game";

// One run of the development program from a program folder of its own (MakeProgramFolder
// `name`): `frames` frames of `rom`, the last one written to `shot`, stderr into `err`.
struct DevelopmentRun {
    fs::path folder, shot, err;
    bool started = false;
    int exit = -1;  // WaitExit's: -1 when it did not end within 60 s
};
inline DevelopmentRun RunDevelopmentProgram(const std::string& name, const std::string& rom, int frames) {
    DevelopmentRun run;
    run.folder = MakeProgramFolder(name, false);
    run.shot = run.folder / "shot.png";
    run.err = run.folder / "run.err";
    const pid_t pid = StartProgram(kDevelopmentProgram,
                                   {"--folder", run.folder.string(), "--rom", rom, "--frames", std::to_string(frames),
                                    "--screenshot", run.shot.string()},
                                   {"TOLVEX_NO_MSGBOX=1"}, run.err);
    run.started = pid > 0;
    if (run.started) run.exit = WaitExit(pid, std::chrono::seconds(60));
    return run;
}

// Runs xdotool (X key and mouse events for a program's window) with these arguments and
// waits for it; its exit code, -1 when it could not run or hung.
inline int XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> text{"xdotool"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return WaitExit(pid, kWaitLimit);
}

}  // namespace testsupport
