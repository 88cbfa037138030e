// An Xvfb server of the test's own (a second display, another colour depth, one to end
// under a running program), started with the settings every test X server shares
// (tools/xvfb-options) and ended with the object or by Stop.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"

extern char** environ;

namespace testsupport {

// The arguments of tools/xvfb-options, one a line, without its comments.
inline std::vector<std::string> XServerOptions() {
    std::vector<std::string> options;
    std::ifstream in(std::string(TOLVEX_SOURCE_DIR) + "/tools/xvfb-options");
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') options.push_back(line);
    return options;
}

class OwnXServer {
public:
    OwnXServer() = default;
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    ~OwnXServer() { Stop(); }

    // Starts the server with one screen of `screen` (WIDTHxHEIGHTxDEPTH) and the `extra`
    // arguments (e.g. "-extension NAME" to leave one out); false when it did not name its
    // display within the wait limit (Xvfb compiles its keymap first, which takes seconds on
    // a busy machine); it is then ended.
    bool Start(const std::string& screen = "1024x768x24", const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", screen};
        for (auto& option : XServerOptions()) args.push_back(option);
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);  // first: it may be descriptor 3
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            return false;
        }
        std::string number;
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        char c = 0;
        while (ReadWithin(fds[0], &c, 1, until) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty() || c != '\n') {
            kill(pid_, SIGKILL);
            WaitExit(pid_, kWaitLimit);
            pid_ = -1;
            return false;
        }
        name_ = ":" + number;
        return true;
    }

    // Ends the server with `signal` (its clients lose their connections) and waits for it.
    void Stop(int signal = SIGTERM) {
        if (pid_ > 0) {
            kill(pid_, signal);
            WaitExit(pid_, kWaitLimit);  // killed should it not end
        }
        pid_ = -1;
    }

    // The display's name (":N"), empty until Start succeeded.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace testsupport
