// Waits on a child process that a test started, each within a limit: its end (waitpid with
// WNOHANG against a deadline) and what it writes to a pipe (poll against the same kind of
// deadline). A child that does not end in time is killed: only the child the test started,
// by its process id.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

#include "tests/support/WaitLimit.h"

namespace testsupport {

// Waits for a child; -1 when it has not ended within the limit (it is then killed).
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads `size` bytes from `fd` (a pipe or socket from a child) by `until`; the count read,
// less than `size` when the writer closed its end, the read failed or the time ran out
// (then *late is set, when given).
inline size_t ReadWithin(int fd, void* buffer, size_t size, std::chrono::steady_clock::time_point until,
                         bool* late = nullptr) {
    if (late) *late = false;
    size_t got = 0;
    while (got < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, int(std::min<long long>(left, 1000))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            if (left > 0) continue;  // a look of at most a second; the deadline is what counts
            if (late) *late = true;
            break;
        }
        const ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}
inline size_t ReadWithin(int fd, void* buffer, size_t size, std::chrono::milliseconds limit = kWaitLimit,
                         bool* late = nullptr) {
    return ReadWithin(fd, buffer, size, std::chrono::steady_clock::now() + limit, late);
}

}  // namespace testsupport
