// A program folder of a test's own, laid out like build/bin: the settings files copied,
// the GUI data linked, and (for tests that start the program) the program itself.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testapp {

namespace fs = std::filesystem;

inline fs::path MakeProgramFolder(const std::string& name, bool withProgram) {
    const fs::path bin(TOLVEX_BIN_DIR);
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* sub : {"Config", "ROMs", "Init", "Replay"}) {
        if (fs::exists(bin / sub))
            fs::copy(bin / sub, folder / sub, fs::copy_options::recursive);
        else
            fs::create_directories(folder / sub);
    }
    // Files that a run of the laid-out program writes (a saved login, the proxy lists, the block list) would
    // carry one run's state into a test.
    const std::set<std::string> runState = {"User.dat", "proxycfg.xml", "proxyscanned.xml", "Favor.dat",
                                            "CustomGame.csv", "gup.xml", "BlackList.dat", "p1Hero.txt",
                                            "p2Hero.txt"};
    for (auto& entry : fs::directory_iterator(bin))
        if (entry.is_regular_file() && entry.path().extension() != "" &&
            entry.path().filename() != "tolvex" && !runState.count(entry.path().filename().string()))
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

// Waits for a child; -1 when it has not ended within the limit (it is then killed).
inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the program from `/` (it must find its own folder) with extra environment
// entries, its stderr into `errFile`; -1 when it cannot be started.
inline pid_t StartProgram(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const fs::path& errFile) {
    std::vector<std::string> envText(env);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program.filename().string();
    std::vector<std::string> argText(args);
    argv.push_back(name.data());
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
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
bool WaitFor(Done done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The started program's window once the program logged its first frame (into `errFile`,
// with TOLVEX_DEBUG=1) and `find` names the window; 0 when that did not come within 60 s,
// and the program is then killed.
template <typename Find>
auto WaitForFirstFrame(pid_t pid, const fs::path& errFile, Find find) -> decltype(find()) {
    decltype(find()) window = 0;
    const bool up = WaitFor(
        [&] {
            if (ReadText(errFile).find("tolvex: first frame drawn") == std::string::npos) return false;
            window = find();
            return window != 0;
        },
        60);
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
    return WaitExit(pid, std::chrono::seconds(20));
}

}  // namespace testapp
